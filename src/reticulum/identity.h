// An identity: an X25519 key pair for encryption and an Ed25519 key pair for
// signatures, used together.
//
//   public key  = X25519 public (32) || Ed25519 public (32)      64 bytes
//   private key = X25519 private (32) || Ed25519 seed (32)       64 bytes
//   hash        = first 16 bytes of SHA-256(public key)
//
// The identity file holds exactly the 64-byte private key, nothing else, so
// it is interchangeable with other software on the network. Anyone who can
// read it can impersonate the identity: save() writes it with mode 0600.
//
// An Identity is a value: copies share nothing. A "public" identity (learned
// from a peer's announce) can verify and encrypt; only one with the private
// key can sign and decrypt.
//
// Thread-safety: an Identity is immutable after construction; const methods
// may be called from several threads at once.
#pragma once

#include <optional>
#include <string>

#include "reticulum/bytes.h"
#include "reticulum/keys.h"

namespace reticulum {

constexpr size_t IDENTITY_KEY_SIZE = 64;  // public or private key of an identity

class Identity {
 public:
  // A fresh identity from the crypto library's key generators.
  static Identity create();
  // From the 64-byte private key. Throws std::invalid_argument on a wrong size.
  static Identity from_private_key(const Bytes& private_key);
  // A public-only identity from a 64-byte public key. Throws
  // std::invalid_argument on a wrong size.
  static Identity from_public_key(const Bytes& public_key);
  // Reads an identity file. Throws std::runtime_error when the file cannot be
  // read or is not exactly 64 bytes.
  static Identity load(const std::string& path);

  // Writes the private key to `path` with permission bits 0600, atomically
  // (a temporary file in the same folder is renamed over the target, so a
  // crash never leaves half a key). Throws std::runtime_error on failure and
  // std::logic_error for a public-only identity.
  void save(const std::string& path) const;

  bool has_private_key() const { return x25519_.has_value(); }
  const Bytes& public_key() const { return public_key_; }
  const Bytes& hash() const { return hash_; }
  // REQUIRES: has_private_key() (throws std::logic_error otherwise).
  Bytes private_key() const;
  // The X25519 half of the public key (encryption target).
  Bytes encryption_public_key() const;
  // The Ed25519 half of the public key (signature check).
  Bytes signing_public_key() const;

  // REQUIRES: has_private_key().
  Bytes sign(const Bytes& message) const;
  bool verify(const Bytes& signature, const Bytes& message) const;

  // Encrypts for this identity: ephemeral X25519 public key (32) || token,
  // keyed with HKDF(ECDH, salt = this identity's hash). `ratchet_public`
  // replaces the long-term X25519 key as the ECDH target when given.
  Bytes encrypt(const Bytes& plaintext, const std::optional<Bytes>& ratchet_public = std::nullopt) const;
  // The same with a pinned ephemeral key and IV, to reproduce known bytes in
  // tests. Never reuse an ephemeral key in real traffic.
  Bytes encrypt_with(const Bytes& plaintext, const std::optional<Bytes>& ratchet_public,
                     const X25519PrivateKey& ephemeral, const Bytes& iv) const;
  // Decrypts what encrypt() made for this identity's long-term key; nullopt
  // when it is too short, not for us or tampered with. REQUIRES:
  // has_private_key().
  std::optional<Bytes> decrypt(const Bytes& ciphertext) const;

  bool operator==(const Identity& other) const { return public_key_ == other.public_key_; }

 private:
  Identity() = default;
  void finish();  // fills public_key_ and hash_ from the key halves

  std::optional<X25519PrivateKey> x25519_;
  std::optional<Ed25519PrivateKey> ed25519_;
  Bytes public_key_;
  Bytes hash_;
};

}  // namespace reticulum
