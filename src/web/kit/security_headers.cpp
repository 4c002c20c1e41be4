// Security headers of every answer (see security_headers.h). The front end
// adds a policy of its own; the dispatcher's is the stricter one (no framing,
// forms and <base> only to this site), and a browser applies both.
#include "web/kit/security_headers.h"

#include <string>

namespace moorlet {

namespace {

constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src * data:; frame-ancestors 'none'; form-action 'self'; base-uri 'self'";

bool is_html(const Response& response) {
  return response.content_type.empty() || response.content_type.starts_with("text/html");
}

}  // namespace

void add_security_headers(Response& response, std::string_view csrf_token) {
  if (!csrf_token.empty()) {
    response.headers.set("Set-Cookie",
                         "_csrf=" + std::string(csrf_token) + "; SameSite=Strict; HttpOnly; Path=/");
  }
  response.headers.set("X-Frame-Options", "DENY");
  response.headers.set("X-Content-Type-Options", "nosniff");
  if (is_html(response)) {
    response.headers.set("Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY));
  }
}

}  // namespace moorlet
