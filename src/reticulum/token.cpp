// Token encryption (see token.h).
#include "reticulum/token.h"

#include <stdexcept>

#include "reticulum/crypto.h"

namespace reticulum {

// Seals and opens tokens with a key that the constructor splits in two. encrypt() draws an IV and
// hands over to encrypt_with_iv(), which grows one buffer so that the MAC covers all that precedes
// it; decrypt() takes that layout apart from the end.
Bytes derive_token_key(const Bytes& shared_secret, const Bytes& salt) {
  return hkdf_sha256(shared_secret, salt, {}, TOKEN_KEY_SIZE);
}

Token::Token(const Bytes& key) {
  if (key.size() != TOKEN_KEY_SIZE) throw std::invalid_argument("token key must be 64 bytes");
  signing_key_.assign(key.begin(), key.begin() + 32);
  encryption_key_.assign(key.begin() + 32, key.end());
}

Bytes Token::encrypt(const Bytes& plaintext) const {
  return encrypt_with_iv(plaintext, random_bytes(TOKEN_IV_SIZE));
}

Bytes Token::encrypt_with_iv(const Bytes& plaintext, const Bytes& iv) const {
  Bytes out = iv;
  Bytes ciphertext = aes256_cbc_encrypt(encryption_key_, iv, plaintext);
  out.insert(out.end(), ciphertext.begin(), ciphertext.end());
  Bytes mac = hmac_sha256(signing_key_, out);
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

std::optional<Bytes> Token::decrypt(const uint8_t* token, size_t size) const {
  // The shortest token is 16 + 32 + 16 = 64 bytes, as padding fills at least one block. The check
  // also keeps the subtractions below from wrapping.
  if (size < TOKEN_OVERHEAD + AES_BLOCK_SIZE) return std::nullopt;
  size_t signed_size = size - TOKEN_HMAC_SIZE;
  Bytes mac = hmac_sha256(signing_key_, token, signed_size);
  if (!constant_time_equal(mac.data(), mac.size(), token + signed_size, TOKEN_HMAC_SIZE)) return std::nullopt;
  Bytes iv(token, token + TOKEN_IV_SIZE);
  return aes256_cbc_decrypt(encryption_key_, iv, token + TOKEN_IV_SIZE, signed_size - TOKEN_IV_SIZE);
}

size_t Token::token_size(size_t plaintext_size) {
  // Padding adds 1 to 16 bytes: 15 bytes of plaintext give 48 + 16 = 64, 16 bytes give 48 + 32 =
  // 80.
  return TOKEN_OVERHEAD + (plaintext_size / AES_BLOCK_SIZE + 1) * AES_BLOCK_SIZE;
}

}  // namespace reticulum
