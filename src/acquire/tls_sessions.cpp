// TLS session caches (see tls_sessions.h).
#include "acquire/tls_sessions.h"

#include <functional>
#include <string>

#include "base/curl_library.h"
#include "base/errors.h"

namespace moorlet {

void TlsSessionCache::lock(CURL*, curl_lock_data data, curl_lock_access, void* share) {
  static_cast<Share*>(share)->locks.at(static_cast<std::size_t>(data)).lock();
}

void TlsSessionCache::unlock(CURL*, curl_lock_data data, void* share) {
  static_cast<Share*>(share)->locks.at(static_cast<std::size_t>(data)).unlock();
}

TlsSessionCache::TlsSessionCache() {
  const CurlFunctions& curl = curl_functions();
  for (Share& s : shares_) {
    s.handle = curl.share_init();
    if (s.handle == nullptr) continue;  // that slot's sites go without resumption
    if (curl.share_setopt(s.handle, CURLSHOPT_LOCKFUNC, lock) != CURLSHE_OK ||
        curl.share_setopt(s.handle, CURLSHOPT_UNLOCKFUNC, unlock) != CURLSHE_OK ||
        curl.share_setopt(s.handle, CURLSHOPT_USERDATA, &s) != CURLSHE_OK ||
        curl.share_setopt(s.handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      curl.share_cleanup(s.handle);
      s.handle = nullptr;
    }
  }
}

TlsSessionCache::~TlsSessionCache() {
  for (Share& s : shares_) {
    if (s.handle != nullptr) curl_functions().share_cleanup(s.handle);
  }
}

void TlsSessionCache::attach(CURL* handle, std::string_view host, int port) const {
  std::string key(host);
  key += ':' + std::to_string(port);
  const Share& s = shares_[std::hash<std::string>{}(key) % SHARES];
  if (s.handle == nullptr) return;
  if (CURLcode rc = curl_functions().easy_setopt(handle, CURLOPT_SHARE, s.handle); rc != CURLE_OK) {
    throw ConnectionFailure(std::string("HTTP client set-up failed: ") + curl_functions().easy_strerror(rc));
  }
}

}  // namespace moorlet
