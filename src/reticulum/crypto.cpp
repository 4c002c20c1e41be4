// Hashes, MACs, key derivation and block cipher for the mesh stack (see
// crypto.h). Everything goes through OpenSSL's EVP layer; the contexts are
// held in unique_ptrs so that an exception never leaks one.
#include "reticulum/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace reticulum {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Tests for exactly 1 because some OpenSSL calls report failure with a negative value as well as
// with 0.
void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("crypto library failure: ") + what);
}

// The buffer takes its size from the algorithm, 32 bytes for SHA-256 and 64 for SHA-512.
Bytes digest(const EVP_MD* md, const uint8_t* data, size_t size) {
  Bytes out(EVP_MD_size(md));
  unsigned int written = 0;
  check(EVP_Digest(data, size, out.data(), &written, md, nullptr), "digest");
  return out;
}

}  // namespace

Bytes sha256(const uint8_t* data, size_t size) { return digest(EVP_sha256(), data, size); }

Bytes sha512(const Bytes& data) { return digest(EVP_sha512(), data.data(), data.size()); }

// Destination uses this both for its own hash and for the keys of its handler map.
Bytes truncated_hash(const Bytes& data) {
  Bytes full = sha256(data);
  full.resize(TRUNCATED_HASH_SIZE);
  return full;
}

Bytes hmac_sha256(const Bytes& key, const uint8_t* data, size_t size) {
  Bytes out(FULL_HASH_SIZE);
  unsigned int written = 0;
  // HMAC() reads the key through a pointer even when it is empty.
  static const uint8_t kEmpty = 0;
  // HMAC() returns a pointer to the output, null on failure, so the result is tested here instead
  // of through check.
  if (!HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data,
            size, out.data(), &written)) {
    throw std::runtime_error("crypto library failure: hmac");
  }
  return out;
}

// The salt keys an HMAC over the input material to give prk, and prk then keys the HMAC that
// produces each output block.
Bytes hkdf_sha256(const Bytes& input_key_material, const Bytes& salt, const Bytes& info,
                  size_t length) {
  // The block counter is a single byte starting at 1, so at most 255 blocks of 32 bytes, 8160 in
  // all, can be produced. Without this limit the counter would wrap to 0 and blocks would continue
  // past that range.
  if (length > 255 * FULL_HASH_SIZE) throw std::invalid_argument("hkdf output too long");
  // An absent salt is a string of zeros as long as the hash (RFC 5869 2.2).
  Bytes effective_salt = salt.empty() ? Bytes(FULL_HASH_SIZE, 0) : salt;
  Bytes prk = hmac_sha256(effective_salt, input_key_material);
  Bytes out;
  Bytes block;
  // Each round hashes the previous block, which is empty at first, then info, then the counter. A
  // length of 40 takes two rounds, giving 64 bytes that are cut to 40 below; a length of 0 takes
  // none.
  for (uint8_t counter = 1; out.size() < length; ++counter) {
    Bytes input = block;
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(counter);
    block = hmac_sha256(prk, input);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

Bytes aes256_cbc_encrypt(const Bytes& key, const Bytes& iv, const Bytes& plaintext) {
  if (key.size() != 32 || iv.size() != AES_BLOCK_SIZE) throw std::invalid_argument("bad AES key or IV size");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::runtime_error("crypto library failure: cipher context");
  // OpenSSL adds the PKCS#7 padding itself; the plaintext is passed unpadded.
  check(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()), "encrypt init");
  // Padding adds at most one block. A 20-byte plaintext gets a 36-byte buffer and ends as 32
  // bytes; a 16-byte one also ends as 32, because a whole block of padding is added.
  Bytes out(plaintext.size() + AES_BLOCK_SIZE);
  int written = 0;
  int final_written = 0;
  check(EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                          static_cast<int>(plaintext.size())),
        "encrypt");
  // The final call writes the padded last block straight after what the update call wrote, so the
  // true length is the sum of both counts.
  check(EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &final_written), "encrypt final");
  out.resize(written + final_written);
  return out;
}

std::optional<Bytes> aes256_cbc_decrypt(const Bytes& key, const Bytes& iv, const uint8_t* ciphertext,
                                        size_t size) {
  // A wrong key or IV size is a caller's mistake and throws, while a bad ciphertext length is a
  // matter of input and gives nullopt.
  if (key.size() != 32 || iv.size() != AES_BLOCK_SIZE) throw std::invalid_argument("bad AES key or IV size");
  if (size == 0 || size % AES_BLOCK_SIZE != 0) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::runtime_error("crypto library failure: cipher context");
  check(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()), "decrypt init");
  // One block more than the input, the room OpenSSL asks for in a decrypting update.
  Bytes out(size + AES_BLOCK_SIZE);
  int written = 0;
  int final_written = 0;
  check(EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext, static_cast<int>(size)), "decrypt");
  // A final failure means the padding did not check out.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &final_written) != 1) return std::nullopt;
  // The update call holds back the last block until its padding can be examined. For 32 bytes of
  // ciphertext it writes 16, and the final call adds 0 to 15 more. A block of pure padding gives
  // an empty result, which is distinct from nullopt.
  out.resize(written + final_written);
  return out;
}

Bytes random_bytes(size_t size) {
  Bytes out(size);
  // A failure throws, so the caller never receives a buffer that was not filled with random bytes.
  if (size > 0) check(RAND_bytes(out.data(), static_cast<int>(size)), "random");
  return out;
}

bool constant_time_equal(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size) {
  if (a_size != b_size) return false;
  // Two empty inputs are equal without looking at the pointers, which may be null for empty
  // containers.
  if (a_size == 0) return true;
  return CRYPTO_memcmp(a, b, a_size) == 0;
}

}  // namespace reticulum
