// The CSRF scheme: a double submit with tokens of our own, plus the
// browser's word on where a POST comes from. Each browser holds a token in
// the `_csrf` cookie, every form that posts carries the same token in a
// hidden `_csrf` field, and a POST is served only when the two agree, the
// token is one this instance made (a random nonce with its HMAC under the
// instance's secret, csrf_secret.h), and the browser does not say the POST
// comes from another origin. A page from another site can make the browser
// send the cookie but cannot read it, so it cannot fill in the field.
// Cookies are not kept apart by port, though: a page served on another port
// of this machine can see or plant the cookie, which the HMAC (a planted
// token is not ours) and the origin check (a token it saw is posted from
// the wrong origin) both stop.
//
// The token of the request being served travels with it as a value
// (CsrfToken): dispatch_request takes it from the cookie or makes one, the
// route table hands it to every handler that asks for it (call<>), and each
// page builder that makes a form is given it. All functions are safe to
// call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/records.h"
#include "web/kit/csrf_secret.h"

namespace moorlet {

// Bytes of a token: a random nonce and as many bytes of its HMAC-SHA256
// under the secret. It is written as twice as many hex digits.
inline constexpr size_t CSRF_TOKEN_BYTES = 32;

// A fresh token made with `secret`: 64 lowercase hexadecimal digits.
std::string new_csrf_token(const CsrfSecret& secret);

// True when `token` is one new_csrf_token made with `secret`. Takes the same
// time wherever a wrong token differs from a right one.
bool is_own_csrf_token(const CsrfSecret& secret, std::string_view token);

// The `_csrf` cookie of `request` when it is a token of ours, else nothing.
std::optional<std::string> own_cookie_token(const CsrfSecret& secret, const Request& request);

// The CSRF token of the request being served, which its forms carry.
struct CsrfToken {
  std::string value;
};

// The hidden form field carrying `token` (escaped). Every form that posts
// puts it first inside the form element.
std::string csrf_field(const CsrfToken& token);

// True when the first `_csrf` value of `body` and `token` are both
// non-empty and equal (compared in constant time); false otherwise, also
// when either holds characters outside ASCII.
bool check_csrf(const CsrfToken& token, const FormValues& body);

// False when the browser says `request` comes from a page of another
// origin: a Sec-Fetch-Site other than "same-origin" or "none" (another port
// of this host is "same-site", and refused), or an Origin other than
// "http://" followed by the Host header (compared without regard to ASCII
// case, ":80" counting as no port). Browsers send "Origin: null" for a form
// of a page whose referrer policy is "no-referrer", as every page here
// has; that passes only beside a Sec-Fetch-Site that vouches for it. A
// request without either header (a mesh peer's own record, a tool) passes:
// the token alone guards it.
bool same_origin_request(const Request& request);

}  // namespace moorlet
