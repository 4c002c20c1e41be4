// The token: the stack's authenticated encryption format, AES-256-CBC with
// PKCS#7 padding followed by HMAC-SHA256 over IV and ciphertext
// (encrypt-then-MAC):
//
//   iv(16) || ciphertext(16*k) || hmac(32)
//
// A token key is 64 bytes derived with HKDF-SHA256 from a shared secret: the
// first half keys the HMAC, the second half keys AES. Single packets to an
// identity prefix the token with an ephemeral public key; that belongs to
// Identity, not here.
//
// Thread-safety: a Token is immutable; it may be used from several threads.
#pragma once

#include <optional>

#include "reticulum/bytes.h"

namespace reticulum {

constexpr size_t TOKEN_KEY_SIZE = 64;
constexpr size_t TOKEN_IV_SIZE = 16;
constexpr size_t TOKEN_HMAC_SIZE = 32;
// Bytes a token adds beyond the padded ciphertext.
constexpr size_t TOKEN_OVERHEAD = TOKEN_IV_SIZE + TOKEN_HMAC_SIZE;

// HKDF-SHA256(shared_secret, salt, empty info) -> 64-byte token key.
Bytes derive_token_key(const Bytes& shared_secret, const Bytes& salt);

class Token {
 public:
  // REQUIRES: key is 64 bytes (throws std::invalid_argument otherwise).
  explicit Token(const Bytes& key);

  // Encrypts under a fresh random IV.
  Bytes encrypt(const Bytes& plaintext) const;
  // Encrypts under the given 16-byte IV. Only for reproducing known tokens in
  // tests: reusing an IV with the same key leaks plaintext structure.
  Bytes encrypt_with_iv(const Bytes& plaintext, const Bytes& iv) const;
  // The plaintext, or nullopt when the token is too short, its HMAC does not
  // check out (wrong key or tampering) or its padding is invalid. The HMAC is
  // checked, in constant time, before anything is decrypted.
  std::optional<Bytes> decrypt(const Bytes& token) const { return decrypt(token.data(), token.size()); }
  std::optional<Bytes> decrypt(const uint8_t* token, size_t size) const;

  // Size of the token for a plaintext of `plaintext_size` bytes.
  static size_t token_size(size_t plaintext_size);

 private:
  Bytes signing_key_;
  Bytes encryption_key_;
};

}  // namespace reticulum
