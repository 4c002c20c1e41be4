// Shared trusted certificates for libcurl's OpenSSL connections (see
// tls_trust.h).
//
// Why this way, of what libcurl 7.88 and OpenSSL 3 offer:
//  - libcurl's CA cache (CURLOPT_CA_CACHE_TIMEOUT) keeps the parsed bundle in
//    the multi handle, and curl_easy_perform makes one per easy handle: with a
//    fresh handle per request, as every request here is independent, it
//    never hits (measured with the CA directory unset, which it also needs
//    and Debian's build sets: 43-48 ms of CPU per small page, as without it).
//  - Installing one shared X509_STORE from CURLOPT_SSL_CTX_FUNCTION works for
//    the lookups, but libcurl then sets its verification flags on that shared
//    store during every handshake: writes to shared state, unsynchronised,
//    from every fetching thread.
//  - So each connection keeps its own (empty) store, on which libcurl sets its
//    flags as usual, and the verification step itself is given the shared,
//    read-only stack of certificates as its trusted set
//    (X509_STORE_CTX_set0_trusted_stack, OpenSSL's documented alternative to
//    a store) through SSL_CTX_set_cert_verify_callback, which replaces only
//    the call to X509_verify_cert. Nothing shared is written.
// libssl is not linked (libcurl, which brings it, is loaded on first use), so
// that one libssl function is looked up in the copy libcurl loaded.
#include "acquire/tls_trust.h"

#include <dlfcn.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "acquire/tls_sessions.h"
#include "base/curl_library.h"
#include "base/errors.h"

namespace moorlet {

class TrustedCertificates {
 public:
  explicit TrustedCertificates(STACK_OF(X509) * certificates) : certificates_(certificates) {}
  ~TrustedCertificates() { sk_X509_pop_free(certificates_, X509_free); }
  TrustedCertificates(const TrustedCertificates&) = delete;
  TrustedCertificates& operator=(const TrustedCertificates&) = delete;

  // OpenSSL's verifier only reads the stack, though its signature wants it
  // mutable.
  STACK_OF(X509) * stack() const { return certificates_; }
  const TlsSessionCache& sessions() const { return sessions_; }

 private:
  STACK_OF(X509) * certificates_;
  TlsSessionCache sessions_;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto RECHECK = std::chrono::seconds(1);

using SetVerifyCallback = void (*)(void* ssl_ctx, int (*callback)(X509_STORE_CTX*, void*), void* arg);

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

[[noreturn]] void bad_file(const std::string& path) {
  throw ConnectionFailure("error setting certificate file: " + path);
}

// Parses `path` with the call libcurl itself makes for a CA file.
std::shared_ptr<const TrustedCertificates> parse_bundle(const std::string& path) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  if (!store || X509_STORE_load_file(store.get(), path.c_str()) != 1) bad_file(path);
  STACK_OF(X509)* certificates = X509_STORE_get1_all_certs(store.get());
  if (certificates == nullptr) bad_file(path);
  if (sk_X509_num(certificates) == 0) {
    sk_X509_free(certificates);
    bad_file(path);
  }
  return std::make_shared<const TrustedCertificates>(certificates);
}

int verify_with_shared(X509_STORE_CTX* context, void* certificates) {
  X509_STORE_CTX_set0_trusted_stack(context, static_cast<STACK_OF(X509)*>(certificates));
  return X509_verify_cert(context);
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* certificates) {
  static const auto set_verify = reinterpret_cast<SetVerifyCallback>(
      dlsym(dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), "SSL_CTX_set_cert_verify_callback"));
  // Checked by shared_trust_available(). Should it be missing all the same,
  // no certificate could be verified: the connection fails here.
  if (set_verify == nullptr) return CURLE_SSL_CERTPROBLEM;
  set_verify(ssl_ctx, verify_with_shared, static_cast<const TrustedCertificates*>(certificates)->stack());
  return CURLE_OK;
}

// libcurl's TLS is OpenSSL 3 and its libssl is the one loaded here.
bool libcurl_uses_openssl3() {
  const curl_version_info_data* info = curl_functions().version_info(CURLVERSION_NOW);
  if (info == nullptr || info->ssl_version == nullptr ||
      std::strncmp(info->ssl_version, "OpenSSL/3.", 10) != 0) {
    return false;
  }
  void* libssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  return libssl != nullptr && dlsym(libssl, "SSL_CTX_set_cert_verify_callback") != nullptr;
}

std::string default_ca_file() {
  const curl_version_info_data* info = curl_functions().version_info(CURLVERSION_NOW);
  if (info != nullptr && info->age >= CURLVERSION_SEVENTH && info->cainfo != nullptr) return info->cainfo;
  return "/etc/ssl/certs/ca-certificates.crt";
}

}  // namespace

struct TrustBundle::State {
  std::mutex mutex;
  std::string path;
  std::shared_ptr<const TrustedCertificates> certificates;
  FileIdentity identity;
  Clock::time_point checked;
  Clock::duration moved{};  // added to the steady clock (move_clock)
};

TrustBundle::TrustBundle(std::string path) : state_(std::make_unique<State>()) {
  state_->path = std::move(path);
}

TrustBundle::~TrustBundle() = default;

std::string TrustBundle::use_file(std::string path) {
  std::lock_guard lock(state_->mutex);
  std::swap(state_->path, path);
  state_->certificates.reset();
  return path;
}

void TrustBundle::move_clock(Clock::duration by) {
  std::lock_guard lock(state_->mutex);
  state_->moved += by;
}

std::shared_ptr<const TrustedCertificates> TrustBundle::current() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const Clock::time_point now = Clock::now() + s.moved;
  if (s.certificates && now - s.checked < RECHECK) return s.certificates;
  std::optional<FileIdentity> identity = identity_of(s.path);
  if (!identity) bad_file(s.path);
  if (!s.certificates || !(*identity == s.identity)) {
    // Parsed under the lock: the rare reload makes the others wait for it
    // rather than parse the same file alongside.
    s.certificates = parse_bundle(s.path);
    s.identity = *identity;
  }
  s.checked = now;
  return s.certificates;
}

TrustBundle& process_trust_bundle() {
  // Never destroyed: a fetch may still run on another thread at exit.
  static TrustBundle& bundle = *new TrustBundle(default_ca_file());
  return bundle;
}

bool shared_trust_available() {
  static const bool available = [] {
    const char* old = std::getenv("MOORLET_FETCH_OLD_TRUST");
    if (old != nullptr && std::strcmp(old, "1") == 0) return false;
    return libcurl_uses_openssl3();
  }();
  return available;
}

void verify_against(CURL* handle, const TrustedCertificates& certificates, std::string_view host, int port) {
  const CurlFunctions& curl = curl_functions();
  // No CA file or directory for libcurl to read: the callback brings the
  // trusted set. Peer and host verification stay on, as by default.
  const CURLcode steps[] = {
      curl.easy_setopt(handle, CURLOPT_CAINFO, static_cast<char*>(nullptr)),
      curl.easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr)),
      curl.easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context),
      curl.easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<TrustedCertificates*>(&certificates)),
  };
  for (CURLcode rc : steps) {
    if (rc != CURLE_OK) {
      throw ConnectionFailure(std::string("HTTP client set-up failed: ") + curl.easy_strerror(rc));
    }
  }
  certificates.sessions().attach(handle, host, port);
}

}  // namespace moorlet
