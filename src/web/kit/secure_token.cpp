// Secret tokens (see secure_token.h). The bytes come straight from the
// kernel's CSPRNG through getrandom, one call for each token (a browser
// without a token gets one on every page). CRYPTO_memcmp compares: it is
// written so that the compiler cannot turn it back into an early-exit
// comparison.
#include "web/kit/secure_token.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace moorlet {

namespace {

// Reads every byte, with no early exit, unlike the text library's test: it
// guards a comparison of secrets.
bool is_ascii(std::string_view s) {
  unsigned char seen = 0;
  for (char c : s) seen |= static_cast<unsigned char>(c);
  return seen < 0x80;
}

}  // namespace

std::string random_hex_token(size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  for (size_t filled = 0; filled < byte_count;) {
    ssize_t n = ::getrandom(bytes.data() + filled, byte_count - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("secure random source failed");
    filled += static_cast<size_t>(n);
  }
  return lower_hex(bytes.data(), byte_count);
}

std::string lower_hex(const unsigned char* bytes, size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    hex[2 * i] = DIGITS[bytes[i] >> 4];
    hex[2 * i + 1] = DIGITS[bytes[i] & 0x0F];
  }
  return hex;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (!is_ascii(a) || !is_ascii(b)) return false;
  // Length is not secret: every token we issue has the same length.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace moorlet
