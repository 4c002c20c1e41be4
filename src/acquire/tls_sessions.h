// TLS sessions kept between requests, so that a request to a site fetched a
// moment ago resumes the earlier handshake instead of repeating it in full:
// no certificate chain to parse and verify again.
//
// Only libcurl's TLS session cache is shared (share handles with
// CURL_LOCK_DATA_SSL_SESSION and nothing else): no cookies, DNS answers or
// connections pass from one request to the next, so what a site sees of each
// request is what it saw before, a new connection with the same headers. A
// session is only resumed with the host name and port it was made for.
//
// A resumed session is not verified again, so a cache belongs to one set of
// trusted certificates (tls_trust.h): when the trust changes, its sessions go
// with it.
//
// Thread-safe.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string_view>

namespace moorlet {

class TlsSessionCache {
 public:
  // 32 share handles, a site's sessions in the one its host and port fall
  // in, each keeping libcurl's 8 most recent. Loads libcurl.
  TlsSessionCache();
  // REQUIRES: no easy handle still uses the cache.
  ~TlsSessionCache();
  TlsSessionCache(const TlsSessionCache&) = delete;
  TlsSessionCache& operator=(const TlsSessionCache&) = delete;

  // Lets `handle` take and leave TLS sessions for `host`:`port` here; the
  // handle must be cleaned up before the cache goes. Throws ConnectionFailure
  // when libcurl refuses.
  void attach(CURL* handle, std::string_view host, int port) const;

 private:
  // One share handle and the locks libcurl asks for, one per kind of data
  // it names.
  struct Share {
    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  };
  static constexpr std::size_t SHARES = 32;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* share);
  static void unlock(CURL*, curl_lock_data data, void* share);

  std::array<Share, SHARES> shares_;
};

}  // namespace moorlet
