// The two asymmetric key kinds of the mesh stack: X25519 for key agreement
// and Ed25519 for signatures, on OpenSSL's libcrypto.
//
// A private key object keeps its 32 raw private bytes and its public half.
// Fresh keys come from the library's key generator (which clamps X25519
// scalars as RFC 7748 asks), never from random bytes fed to from_bytes().
// from_bytes() exists to load stored keys and to pin keys in tests.
//
// Thread-safety: the objects are immutable after construction; const methods
// may be called from several threads at once.
#pragma once

#include <optional>

#include "reticulum/bytes.h"

namespace reticulum {

constexpr size_t KEY_SIZE = 32;        // every raw X25519/Ed25519 key, private or public
constexpr size_t SIGNATURE_SIZE = 64;  // Ed25519

class X25519PrivateKey {
 public:
  static X25519PrivateKey generate();
  // REQUIRES: raw is 32 bytes (throws std::invalid_argument otherwise).
  static X25519PrivateKey from_bytes(const Bytes& raw);

  const Bytes& private_bytes() const { return private_; }
  const Bytes& public_bytes() const { return public_; }
  // The shared secret with `peer_public`; nullopt when the peer key is not 32
  // bytes or is a low-order point that gives an all-zero secret.
  std::optional<Bytes> exchange(const Bytes& peer_public) const;

 private:
  X25519PrivateKey(Bytes private_bytes, Bytes public_bytes)
      : private_(std::move(private_bytes)), public_(std::move(public_bytes)) {}
  Bytes private_;
  Bytes public_;
};

class Ed25519PrivateKey {
 public:
  static Ed25519PrivateKey generate();
  // `seed` is the RFC 8032 32-byte private key. Throws std::invalid_argument
  // when it is not 32 bytes.
  static Ed25519PrivateKey from_bytes(const Bytes& seed);

  const Bytes& private_bytes() const { return seed_; }
  const Bytes& public_bytes() const { return public_; }
  // Deterministic 64-byte signature of `message`.
  Bytes sign(const Bytes& message) const;

 private:
  Ed25519PrivateKey(Bytes seed, Bytes public_bytes) : seed_(std::move(seed)), public_(std::move(public_bytes)) {}
  Bytes seed_;
  Bytes public_;
};

// True when `signature` is a valid Ed25519 signature of `message` by
// `public_key`. Wrong sizes give false.
bool ed25519_verify(const Bytes& public_key, const Bytes& message, const Bytes& signature);

}  // namespace reticulum
