// Symmetric primitives of the mesh stack, on OpenSSL's libcrypto: SHA-256 and
// SHA-512, HMAC-SHA256, HKDF-SHA256, AES-256-CBC with PKCS#7 padding, a secure
// random source and a constant-time comparison.
//
// These are plain functions over byte strings. Failures inside the crypto
// library (which only happen when it is broken or out of memory) throw
// std::runtime_error; malformed inputs from the network never throw here —
// decryption reports them as nullopt.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <optional>

#include "reticulum/bytes.h"

namespace reticulum {

constexpr size_t FULL_HASH_SIZE = 32;       // SHA-256
constexpr size_t TRUNCATED_HASH_SIZE = 16;  // identities, destinations, link ids, packet short hashes
constexpr size_t NAME_HASH_SIZE = 10;       // hash of a destination's dotted name
constexpr size_t AES_BLOCK_SIZE = 16;

Bytes sha256(const uint8_t* data, size_t size);
inline Bytes sha256(const Bytes& data) { return sha256(data.data(), data.size()); }
Bytes sha512(const Bytes& data);
// The first 16 bytes of SHA-256: the width of every hash in a packet header.
Bytes truncated_hash(const Bytes& data);

Bytes hmac_sha256(const Bytes& key, const uint8_t* data, size_t size);
inline Bytes hmac_sha256(const Bytes& key, const Bytes& data) {
  return hmac_sha256(key, data.data(), data.size());
}

// RFC 5869 extract-and-expand with SHA-256. REQUIRES: length <= 255 * 32.
Bytes hkdf_sha256(const Bytes& input_key_material, const Bytes& salt, const Bytes& info,
                  size_t length);

// AES-256-CBC over PKCS#7-padded plaintext (always 1..16 bytes of padding).
// REQUIRES: key is 32 bytes, iv is 16 bytes.
Bytes aes256_cbc_encrypt(const Bytes& key, const Bytes& iv, const Bytes& plaintext);
// Decrypts and strips the padding; nullopt when the ciphertext is not a
// whole number of blocks or the padding is invalid.
std::optional<Bytes> aes256_cbc_decrypt(const Bytes& key, const Bytes& iv, const uint8_t* ciphertext,
                                        size_t size);

// `size` bytes from the operating system's secure random source.
Bytes random_bytes(size_t size);

// Compares without an early exit, so the time taken does not tell an attacker
// how many leading bytes of a MAC were right. Different lengths are unequal.
bool constant_time_equal(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size);
inline bool constant_time_equal(const Bytes& a, const Bytes& b) {
  return constant_time_equal(a.data(), a.size(), b.data(), b.size());
}

}  // namespace reticulum
