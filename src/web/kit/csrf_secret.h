// The secret that makes this instance's CSRF tokens its own: each token is
// a random nonce with its HMAC under the secret (csrf.h), so a token
// planted in the browser by someone else (a page on another port of this
// machine can set cookies for it) is recognised as foreign even when the
// cookie and the form agree. The secret lives in a file of the data
// directory, readable by the owner only, so that tokens outlive a restart.
//
// Thread-safety: a secret is a plain value; the functions may run on any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace moorlet {

inline constexpr std::size_t CSRF_SECRET_BYTES = 32;

// File name inside the data directory.
inline constexpr const char* CSRF_SECRET_FILE = "csrf_secret";

struct CsrfSecret {
  std::array<unsigned char, CSRF_SECRET_BYTES> bytes{};
};

// A secret of fresh bytes from the secure random source, kept nowhere:
// tokens made with it are good for as long as the value lives. Throws
// std::runtime_error when the source fails.
CsrfSecret random_csrf_secret();

// The secret in `path`, first setting the file's permission bits to 0600
// when they differ; or, when there is no such file, a new random secret
// saved there, the file being private to the owner from its first byte. Two
// processes creating it at once end up with the same secret. Creates the
// parent directory when missing. Throws std::runtime_error (or
// std::filesystem::filesystem_error) when the file cannot be read, written
// or given its mode, or holds anything but CSRF_SECRET_BYTES bytes (the
// message names the file; deleting it makes a new secret).
CsrfSecret load_or_create_csrf_secret(const std::string& path);

}  // namespace moorlet
