// The CSRF scheme: a double submit. Each browser holds a random token in the
// `_csrf` cookie, every form that posts carries the same token in a hidden
// `_csrf` field, and a POST is served only when the two agree. A page from
// another site can make the browser send the cookie but cannot read it, so
// it cannot fill in the field.
//
// The token of the request being served lives in a per-thread slot, set by
// dispatch_request before routing; handlers running on that thread read it
// to build their forms. It is the one piece of request state not passed as
// a value: every form of every page carries it, and a request is served on
// one thread from routing to answer, so the slot spares threading the token
// through each page builder. The HTTP server thread and the mesh threads each see
// only their own request's token. All functions are safe to call from any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "web/records.h"

namespace moorlet {

// Bytes of randomness in a token; it is written as twice as many hex digits.
inline constexpr size_t CSRF_TOKEN_BYTES = 32;

// A fresh token: 64 lowercase hexadecimal digits from the secure source.
std::string new_csrf_token();

// Puts `token` in this thread's slot (dispatch_request does this for every
// request; it replaces whatever the thread served before).
void set_csrf_token(std::string token);

// The token in this thread's slot, or "" on a thread that never dispatched.
const std::string& get_csrf_token();

// The hidden form field carrying this thread's token (escaped). Every form
// that posts puts it first inside the form element.
std::string csrf_field();

// True when the first `_csrf` value of `body` and this thread's token are
// both non-empty and equal (compared in constant time); false otherwise,
// also when either holds characters outside ASCII.
bool check_csrf(const FormValues& body);

}  // namespace moorlet
