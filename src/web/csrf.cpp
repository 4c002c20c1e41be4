// CSRF token slot, form field and check (see csrf.h).
#include "web/csrf.h"

#include "web/escape.h"
#include "web/secure_token.h"

namespace moorlet {

namespace {

// The token of the request this thread is serving or served last.
thread_local std::string request_csrf_token;

}  // namespace

std::string new_csrf_token() { return random_hex_token(CSRF_TOKEN_BYTES); }

void set_csrf_token(std::string token) { request_csrf_token = std::move(token); }

const std::string& get_csrf_token() { return request_csrf_token; }

std::string csrf_field() {
  return "<input type=\"hidden\" name=\"_csrf\" value=\"" + esc(request_csrf_token) + "\">";
}

bool check_csrf(const FormValues& body) {
  const std::string* sent = body.first("_csrf");
  if (sent == nullptr || sent->empty() || request_csrf_token.empty()) return false;
  return tokens_equal(*sent, request_csrf_token);
}

}  // namespace moorlet
