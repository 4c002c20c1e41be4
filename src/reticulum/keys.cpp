// X25519 and Ed25519 keys over OpenSSL's EVP_PKEY interface (see keys.h).
// Each operation builds a short-lived EVP_PKEY from the raw bytes; that costs
// microseconds and keeps the key objects plain, copyable values.
#include "reticulum/keys.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "reticulum/crypto.h"

namespace reticulum {
namespace {

// The deleters let unique_ptr release OpenSSL handles on every way out of a function, including
// the exceptions thrown by fail().
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// For failures of the library or of our own keys. Bad peer input is answered with nullopt or false
// instead, so a remote node's bytes do not raise this exception.
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("crypto library failure: ") + what); }

Pkey private_key(int type, const Bytes& raw) {
  Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, raw.data(), raw.size()));
  if (!key) fail("load private key");
  return key;
}

// Returns null on failure where private_key() throws: the bytes may come from a peer, and each
// caller turns null into its own refusal.
Pkey public_key(int type, const Bytes& raw) {
  return Pkey(EVP_PKEY_new_raw_public_key(type, nullptr, raw.data(), raw.size()));
}

Bytes raw_private(EVP_PKEY* key) {
  Bytes out(KEY_SIZE);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, so the check
  // below also rejects a key of another length.
  size_t size = out.size();
  if (EVP_PKEY_get_raw_private_key(key, out.data(), &size) != 1 || size != KEY_SIZE) fail("read private key");
  return out;
}

Bytes raw_public(EVP_PKEY* key) {
  Bytes out(KEY_SIZE);
  size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &size) != 1 || size != KEY_SIZE) fail("read public key");
  return out;
}

Pkey generate_key(int type) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(type, nullptr));
  // Stays a plain pointer because keygen allocates the key through it; ownership passes to Pkey
  // only once keygen has succeeded.
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) fail("keygen");
  return Pkey(key);
}

// Called before OpenSSL sees the bytes, so a caller's mistake gives invalid_argument rather than
// the runtime_error of fail().
void require_key_size(const Bytes& raw, const char* what) {
  if (raw.size() != KEY_SIZE) throw std::invalid_argument(std::string(what) + " must be 32 bytes");
}

}  // namespace

X25519PrivateKey X25519PrivateKey::generate() {
  Pkey key = generate_key(EVP_PKEY_X25519);
  return X25519PrivateKey(raw_private(key.get()), raw_public(key.get()));
}

// The public half is computed from the private bytes rather than passed in, so the two cannot
// disagree. private_bytes() later returns exactly what was given here.
X25519PrivateKey X25519PrivateKey::from_bytes(const Bytes& raw) {
  require_key_size(raw, "X25519 private key");
  Pkey key = private_key(EVP_PKEY_X25519, raw);
  return X25519PrivateKey(raw, raw_public(key.get()));
}

// Failures split by whose fault they are: a peer key that is refused at any step gives nullopt,
// while trouble with our own key or the derivation context throws.
std::optional<Bytes> X25519PrivateKey::exchange(const Bytes& peer_public) const {
  if (peer_public.size() != KEY_SIZE) return std::nullopt;
  Pkey own = private_key(EVP_PKEY_X25519, private_);
  Pkey peer = public_key(EVP_PKEY_X25519, peer_public);
  if (!peer) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) fail("derive init");
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) return std::nullopt;
  Bytes secret(KEY_SIZE);
  size_t size = secret.size();
  // OpenSSL refuses low-order peer points (all-zero result) here.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &size) != 1 || size != KEY_SIZE) return std::nullopt;
  return secret;
}

Ed25519PrivateKey Ed25519PrivateKey::generate() {
  Pkey key = generate_key(EVP_PKEY_ED25519);
  return Ed25519PrivateKey(raw_private(key.get()), raw_public(key.get()));
}

Ed25519PrivateKey Ed25519PrivateKey::from_bytes(const Bytes& seed) {
  require_key_size(seed, "Ed25519 private key");
  Pkey key = private_key(EVP_PKEY_ED25519, seed);
  return Ed25519PrivateKey(seed, raw_public(key.get()));
}

Bytes Ed25519PrivateKey::sign(const Bytes& message) const {
  Pkey key = private_key(EVP_PKEY_ED25519, seed_);
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing inside the algorithm. For the
  // same reason the whole message goes to the one-shot EVP_DigestSign, not through update calls.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) fail("sign init");
  Bytes signature(SIGNATURE_SIZE);
  size_t size = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1 ||
      size != SIGNATURE_SIZE) {
    fail("sign");
  }
  return signature;
}

// Does not throw for a key OpenSSL refuses or a failed setup; both count as "not verified".
bool ed25519_verify(const Bytes& public_key_bytes, const Bytes& message, const Bytes& signature) {
  if (public_key_bytes.size() != KEY_SIZE || signature.size() != SIGNATURE_SIZE) return false;
  Pkey key = public_key(EVP_PKEY_ED25519, public_key_bytes);
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL returns 0 or a negative value for failures, so the result must be compared with 1, not
  // used as a truth value.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace reticulum
