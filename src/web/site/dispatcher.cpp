// The dispatcher (see dispatcher.h): the CSRF token around the route table
// and the headers every answer carries. A browser that arrives without a
// token of ours (none, or one planted or from before the secret changed)
// gets a new one; the cookie goes out with every answer, without an expiry,
// so the browser keeps one token for its session and every form it is shown
// carries that token.
#include "web/site/dispatcher.h"

#include <optional>
#include <string>

#include "web/kit/csrf.h"
#include "web/kit/security_headers.h"
#include "web/site/routes.h"

namespace moorlet {

Response dispatch_request(const WebContext& context, const Request& request) {
  const std::optional<std::string> own = own_cookie_token(context.csrf_secret, request);
  const bool has_token = own.has_value();
  const CsrfToken token{has_token ? *own : new_csrf_token(context.csrf_secret)};

  Response response = dispatch_inner(context, token, request);
  // The bookmarklet's window is opened from another site, and such a
  // navigation carries no SameSite=Strict cookie even when the browser holds
  // one. A new token set there would replace the one the person's open
  // Moorlet tabs put in their forms, and those forms would then fail; the
  // bookmark answer has no form, so it sets none.
  const bool keep_browser_token = !has_token && request.path == "/bookmark";
  add_security_headers(response, keep_browser_token ? "" : token.value);
  return response;
}

}  // namespace moorlet
