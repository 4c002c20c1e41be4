// Mesh requests into the dispatcher (see mesh_requests.h). The refusals are
// built here rather than in the route table because the route table cannot
// know where a request came from; they carry the same headers a dispatched
// answer carries, so a browser behind a remote gateway treats them alike.
#include "web/site/mesh_requests.h"

#include <optional>
#include <string>

#include "base/errors.h"
#include "base/escape.h"
#include "web/kit/csrf.h"
#include "web/kit/responses.h"
#include "web/kit/security_headers.h"
#include "web/site/dispatcher.h"

namespace moorlet {

namespace {

constexpr const char* BAD_RECORD_MESSAGE = "The request could not be read.";

bool open_to_every_peer(const Request& request) {
  return request.method == "GET" && request.path == "/api/sites";
}

// A page of ours with the headers dispatch_request would add; the peer's
// token is kept when it sent one of ours, as the dispatcher keeps it.
Response refusal(const WebContext& context, int status, const std::string& title, const std::string& message,
                 const Request* request) {
  std::optional<std::string> own;
  if (request != nullptr) own = own_cookie_token(context.csrf_secret, *request);
  const std::string token = own ? *own : new_csrf_token(context.csrf_secret);
  const std::string heading = std::to_string(status) + " " + title;
  Response response = respond(heading, "<h1>" + heading + "</h1><p>" + esc(message) + "</p>", status);
  add_security_headers(response, token);
  return response;
}

}  // namespace

RecordValue answer_mesh_request(const WebContext& context, const RecordValue& data, bool peer_allowed) {
  Request request;  // no data: GET "/" with nothing else, the search page
  if (!data.is_null()) {
    try {
      request = request_from_value(data);
    } catch (const InvalidValue&) {
      return response_to_value(refusal(context, 400, "Bad Request", BAD_RECORD_MESSAGE, nullptr));
    }
  }
  if (!peer_allowed && !open_to_every_peer(request)) {
    return response_to_value(refusal(context, 403, "Forbidden", UNTRUSTED_PEER_MESSAGE, &request));
  }
  return response_to_value(dispatch_request(context, request));
}

}  // namespace moorlet
