// The certificates TLS connections trust, read once per process instead of
// once per connection.
//
// Left to itself, libcurl on OpenSSL 3 reads the whole CA bundle (some 140
// certificates in PEM) for every new easy handle; OpenSSL 3's decoders make
// that about 40 ms of CPU, many times the cost of the rest of a small page's
// fetch. Here the bundle is parsed once into an immutable set that every
// connection, from any thread, verifies against; the file is looked at again
// (its identity, not its contents) at most once a second and read anew only
// when it changed.
//
// Each parse also carries the TLS sessions made while it was the trust
// (tls_sessions.h), so that a session verified under an older bundle is never
// resumed once the bundle changed.
//
// Verification is as strict as libcurl's own: the same bundle file (libcurl's
// built-in default), the same certificates parsed by the same OpenSSL call,
// the same verification flags (libcurl still sets them on each connection's
// own store) and libcurl's host name check after the handshake. Certificates
// in the hashed directory beside the bundle are not consulted; on Debian that
// directory holds the bundle's certificates.
//
// Thread-safe.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace moorlet {

// One parse of a bundle file and its TLS sessions. Opaque.
class TrustedCertificates;

// A CA bundle file and its parsed certificates.
class TrustBundle {
 public:
  explicit TrustBundle(std::string path);
  ~TrustBundle();
  TrustBundle(const TrustBundle&) = delete;
  TrustBundle& operator=(const TrustBundle&) = delete;

  // The certificates as the file holds them now: the last parse, unless the
  // file's device, inode, size or modification time changed since (looked at
  // no more than once a second), in which case it is read again.
  // Throws ConnectionFailure "error setting certificate file: {path}" when the
  // file cannot be read or holds no certificate; the next call tries again.
  std::shared_ptr<const TrustedCertificates> current();

  // Points the bundle at another file, read on the next current(), and
  // returns the one used before. For tests.
  std::string use_file(std::string path);

  // Moves the clock current() reads forward by `by`, as if that much time
  // had passed. For tests, which need not wait out the once-a-second look.
  void move_clock(std::chrono::steady_clock::duration by);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The bundle every fetch verifies against: libcurl's built-in CA file.
TrustBundle& process_trust_bundle();

// Whether connections can verify against a shared TrustBundle: libcurl's TLS
// is OpenSSL 3, and the environment does not hold MOORLET_FETCH_OLD_TRUST=1.
// That variable exists for the fetch benchmark alone, which sets it to measure
// the old way (libcurl reading the bundle per handle) side by side; read once.
bool shared_trust_available();

// Makes `handle`'s TLS connections verify server certificates against
// `certificates` instead of reading a CA file, and resume sessions made under
// them with `host`:`port`. `certificates` must outlive the handle.
// REQUIRES: shared_trust_available().
// Throws ConnectionFailure when libcurl refuses the options.
void verify_against(CURL* handle, const TrustedCertificates& certificates, std::string_view host, int port);

}  // namespace moorlet
