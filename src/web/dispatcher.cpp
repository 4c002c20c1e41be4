// The dispatcher (see dispatcher.h): the CSRF token around the route table
// and the headers every answer carries. A browser that arrives without a
// token gets a new one; the cookie goes out with every answer, without an
// expiry, so the browser keeps one token for its session and every form it
// is shown carries that token.
#include "web/dispatcher.h"

#include "web/csrf.h"
#include "web/routes.h"
#include "web/security_headers.h"

namespace moorlet {

Response dispatch_request(const Request& request) {
  auto cookie = request.cookies.find("_csrf");
  std::string token = cookie != request.cookies.end() && !cookie->second.empty()
                          ? cookie->second
                          : new_csrf_token();
  set_csrf_token(token);

  Response response = dispatch_inner(request);
  add_security_headers(response, token);
  return response;
}

}  // namespace moorlet
