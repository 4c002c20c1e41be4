// Mesh requests into the dispatcher (see mesh_requests.h). The refusals are
// built here rather than in the route table because the route table cannot
// know where a request came from; they carry the same headers a dispatched
// answer carries, so a browser behind a remote gateway treats them alike.
#include "web/mesh_requests.h"

#include <string>

#include "base/errors.h"
#include "web/csrf.h"
#include "web/dispatcher.h"
#include "web/escape.h"
#include "web/responses.h"
#include "web/security_headers.h"

namespace moorlet {

namespace {

constexpr const char* BAD_RECORD_MESSAGE = "The request could not be read.";

bool open_to_every_peer(const Request& request) {
  return request.method == "GET" && request.path == "/api/sites";
}

// A page of ours with the headers dispatch_request would add; the peer's
// token is kept when it sent one, as the dispatcher keeps it.
Response refusal(int status, const std::string& title, const std::string& message, const Request* request) {
  std::string token;
  if (request != nullptr) {
    auto cookie = request->cookies.find("_csrf");
    if (cookie != request->cookies.end()) token = cookie->second;
  }
  if (token.empty()) token = new_csrf_token();
  set_csrf_token(token);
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
      return response_to_value(refusal(400, "Bad Request", BAD_RECORD_MESSAGE, nullptr));
    }
  }
  if (!peer_allowed && !open_to_every_peer(request)) {
    return response_to_value(refusal(403, "Forbidden", UNTRUSTED_PEER_MESSAGE, &request));
  }
  return response_to_value(dispatch_request(context, request));
}

}  // namespace moorlet
