// Identities: key composition, the identity file, signatures and encryption
// to an identity (see identity.h).
#include "reticulum/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "reticulum/crypto.h"
#include "reticulum/token.h"

namespace reticulum {
namespace {

// Builds identities from fresh keys, stored private bytes or a peer's public bytes, and uses them
// to sign, verify, encrypt and decrypt. Routes that have the private halves end in finish(), which
// derives the public key and hash; a public-only identity fills those two directly and leaves the
// key pairs empty, which is what has_private_key() tests. load() and save() move the 64 private
// bytes to and from disk. Encryption and decryption both derive the token key from an X25519
// shared secret salted with hash_, so the two sides must agree on that hash.
std::runtime_error file_error(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  int close() {
    int rc = ::close(fd_);
    // Marks the descriptor as gone even when close() failed, so the destructor cannot close a
    // number that may since belong to another file.
    fd_ = -1;
    return rc;
  }
  // Called once the rename has succeeded; with an empty path the destructor removes nothing.
  void release() { path_.clear(); }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

Identity Identity::create() {
  Identity identity;
  identity.x25519_ = X25519PrivateKey::generate();
  identity.ed25519_ = Ed25519PrivateKey::generate();
  identity.finish();
  return identity;
}

Identity Identity::from_private_key(const Bytes& private_key) {
  if (private_key.size() != IDENTITY_KEY_SIZE) throw std::invalid_argument("identity private key must be 64 bytes");
  Identity identity;
  identity.x25519_ = X25519PrivateKey::from_bytes(Bytes(private_key.begin(), private_key.begin() + 32));
  identity.ed25519_ = Ed25519PrivateKey::from_bytes(Bytes(private_key.begin() + 32, private_key.end()));
  identity.finish();
  return identity;
}

Identity Identity::from_public_key(const Bytes& public_key) {
  if (public_key.size() != IDENTITY_KEY_SIZE) throw std::invalid_argument("identity public key must be 64 bytes");
  Identity identity;
  identity.public_key_ = public_key;
  identity.hash_ = truncated_hash(public_key);
  return identity;
}

void Identity::finish() {
  public_key_ = x25519_->public_bytes();
  public_key_.insert(public_key_.end(), ed25519_->public_bytes().begin(), ed25519_->public_bytes().end());
  // Must come last: the hash covers both public halves, X25519 first, so hashing before the append
  // would give a different identity.
  hash_ = truncated_hash(public_key_);
}

Identity Identity::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw file_error("cannot read identity file", path);
  // Read one byte more than a key so that an oversized file is noticed
  // without reading all of it.
  Bytes data(IDENTITY_KEY_SIZE + 1);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Shrinks to what was really read: a 10-byte file leaves 10, a 64-byte file 64 and anything
  // longer 65, so one size check catches both short and long files.
  data.resize(static_cast<size_t>(in.gcount()));
  if (data.size() != IDENTITY_KEY_SIZE) {
    throw std::runtime_error("identity file " + path + " is not a 64-byte private key");
  }
  return from_private_key(data);
}

void Identity::save(const std::string& path) const {
  Bytes key = private_key();
  // The temporary file sits beside the target because rename() cannot move a file across file
  // systems.
  std::string temp_path = path + ".tmp-XXXXXX";
  // mkstemp creates the file with mode 0600, so the key is never readable by
  // others, not even for a moment.
  int fd = ::mkstemp(temp_path.data());
  if (fd < 0) throw file_error("cannot create identity file", path);
  // From here on a throw closes and deletes the temporary file. The error text is built before
  // that cleanup runs, so it still reports the errno of the failed call.
  TempFile temp(temp_path, fd);
  size_t written = 0;
  // write() may accept fewer bytes than asked, so the loop goes on from the first unwritten one.
  while (written < key.size()) {
    ssize_t n = ::write(temp.fd(), key.data() + written, key.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw file_error("cannot write identity file", path);
    written += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the final name does not come to point at contents
  // that are not on disk yet. close() is checked too, since it can report a late write error.
  if (::fchmod(temp.fd(), S_IRUSR | S_IWUSR) != 0 || ::fsync(temp.fd()) != 0 || temp.close() != 0) {
    throw file_error("cannot write identity file", path);
  }
  if (::rename(temp_path.c_str(), path.c_str()) != 0) throw file_error("cannot write identity file", path);
  temp.release();
}

Bytes Identity::private_key() const {
  if (!has_private_key()) throw std::logic_error("identity has no private key");
  Bytes out = x25519_->private_bytes();
  out.insert(out.end(), ed25519_->private_bytes().begin(), ed25519_->private_bytes().end());
  return out;
}

Bytes Identity::encryption_public_key() const { return Bytes(public_key_.begin(), public_key_.begin() + 32); }

Bytes Identity::signing_public_key() const { return Bytes(public_key_.begin() + 32, public_key_.end()); }

Bytes Identity::sign(const Bytes& message) const {
  if (!has_private_key()) throw std::logic_error("identity has no private key");
  return ed25519_->sign(message);
}

bool Identity::verify(const Bytes& signature, const Bytes& message) const {
  // The argument order differs from this method's: message comes before signature here. Both are
  // Bytes, so a swap would compile.
  return ed25519_verify(signing_public_key(), message, signature);
}

Bytes Identity::encrypt(const Bytes& plaintext, const std::optional<Bytes>& ratchet_public) const {
  // A new ephemeral key and IV for each call make two encryptions of the same plaintext differ.
  return encrypt_with(plaintext, ratchet_public, X25519PrivateKey::generate(), random_bytes(TOKEN_IV_SIZE));
}

Bytes Identity::encrypt_with(const Bytes& plaintext, const std::optional<Bytes>& ratchet_public,
                             const X25519PrivateKey& ephemeral, const Bytes& iv) const {
  const Bytes target = ratchet_public ? *ratchet_public : encryption_public_key();
  std::optional<Bytes> shared = ephemeral.exchange(target);
  // An unusable target is the caller's error and throws, whereas decrypt() returns nullopt for an
  // unusable key that arrived inside a ciphertext.
  if (!shared) throw std::invalid_argument("unusable encryption key");
  // The salt is the identity hash even when a ratchet key is the target.
  Token token(derive_token_key(*shared, hash_));
  Bytes out = ephemeral.public_bytes();
  Bytes body = token.encrypt_with_iv(plaintext, iv);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<Bytes> Identity::decrypt(const Bytes& ciphertext) const {
  if (!has_private_key()) throw std::logic_error("identity has no private key");
  if (ciphertext.size() <= KEY_SIZE) return std::nullopt;
  Bytes peer(ciphertext.begin(), ciphertext.begin() + KEY_SIZE);
  // The sender's ephemeral public key with our long-term private key gives the secret the sender
  // got from the opposite halves. A message encrypted to a ratchet key yields a different secret
  // here.
  std::optional<Bytes> shared = x25519_->exchange(peer);
  if (!shared) return std::nullopt;
  Token token(derive_token_key(*shared, hash_));
  return token.decrypt(ciphertext.data() + KEY_SIZE, ciphertext.size() - KEY_SIZE);
}

}  // namespace reticulum
