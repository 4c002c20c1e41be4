// CSRF tokens, form field and checks (see csrf.h). A token is 16
// random bytes followed by the first 16 bytes of their HMAC-SHA256 under the
// secret: 128 bits each way are out of reach of guessing, and the token
// keeps the length and form of the purely random tokens of earlier
// versions, so the cookie looks as it always has.
#include "web/kit/csrf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <stdexcept>

#include "base/escape.h"
#include "base/text.h"
#include "web/kit/secure_token.h"

namespace moorlet {

namespace {

constexpr size_t NONCE_BYTES = CSRF_TOKEN_BYTES / 2;
constexpr size_t MAC_BYTES = CSRF_TOKEN_BYTES - NONCE_BYTES;
constexpr size_t NONCE_DIGITS = NONCE_BYTES * 2;

// The MAC of the nonce `nonce_hex` (its hex digits, as they stand in the
// token), as hex digits.
std::string mac_hex(const CsrfSecret& secret, std::string_view nonce_hex) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.bytes.data(), static_cast<int>(secret.bytes.size()),
           reinterpret_cast<const unsigned char*>(nonce_hex.data()), nonce_hex.size(), mac.data(),
           &length) == nullptr ||
      length < MAC_BYTES) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return lower_hex(mac.data(), MAC_BYTES);
}

bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The Host header's host and port as an origin compares them: lower case,
// and without ":80", which an origin of the default port leaves out.
std::string origin_host(std::string_view host) {
  std::string lowered = lower_ascii(host);
  if (lowered.ends_with(":80")) lowered.resize(lowered.size() - 3);
  return lowered;
}

}  // namespace

std::string new_csrf_token(const CsrfSecret& secret) {
  const std::string nonce = random_hex_token(NONCE_BYTES);
  return nonce + mac_hex(secret, nonce);
}

bool is_own_csrf_token(const CsrfSecret& secret, std::string_view token) {
  if (token.size() != CSRF_TOKEN_BYTES * 2 || !is_lower_hex(token)) return false;
  const std::string expected = mac_hex(secret, token.substr(0, NONCE_DIGITS));
  return CRYPTO_memcmp(expected.data(), token.data() + NONCE_DIGITS, expected.size()) == 0;
}

std::optional<std::string> own_cookie_token(const CsrfSecret& secret, const Request& request) {
  auto cookie = request.cookies.find("_csrf");
  if (cookie == request.cookies.end() || !is_own_csrf_token(secret, cookie->second)) return std::nullopt;
  return cookie->second;
}

std::string csrf_field(const CsrfToken& token) {
  return "<input type=\"hidden\" name=\"_csrf\" value=\"" + esc(token.value) + "\">";
}

bool check_csrf(const CsrfToken& token, const FormValues& body) {
  const std::string* sent = body.first("_csrf");
  if (sent == nullptr || sent->empty() || token.value.empty()) return false;
  return tokens_equal(*sent, token.value);
}

bool same_origin_request(const Request& request) {
  if (request.fetch_site && *request.fetch_site != "same-origin" && *request.fetch_site != "none") return false;
  if (!request.origin) return true;
  if (*request.origin == "null") return request.fetch_site.has_value();
  const std::string origin = lower_ascii(*request.origin);
  return !request.gateway_host.empty() && origin.starts_with("http://") &&
         origin_host(origin.substr(7)) == origin_host(request.gateway_host);
}

}  // namespace moorlet
