// The headers the dispatcher puts on every answer, after whatever headers
// the handler set: the CSRF cookie, the framing and sniffing guards, and for
// HTML the content security policy. Pure function; thread-safe.
#pragma once

#include <string_view>

#include "records/records.h"

namespace moorlet {

// Appends, in this order: "Set-Cookie" carrying `csrf_token` (SameSite=Strict,
// HttpOnly, Path=/, no expiry; left out when `csrf_token` is empty),
// "X-Frame-Options", "X-Content-Type-Options",
// and, when the answer is HTML, "Content-Security-Policy". A record without
// a content type counts as HTML, since that is how the front end sends it.
void add_security_headers(Response& response, std::string_view csrf_token);

}  // namespace moorlet
