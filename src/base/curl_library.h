// libcurl, loaded the first time a transfer needs it (the page fetcher, the
// model download). Linking it would load it and the thirty-odd libraries it
// pulls in (TLS, Kerberos, LDAP, SSH, ...) at every start-up, which costs
// more time and memory than the rest of the program's start together, while
// most runs fetch nothing for minutes.
//
// Thread-safety: curl_functions() may be called from any thread; the library
// is loaded and globally initialised once and stays loaded. Handles follow
// libcurl's rules (one thread at a time per handle).
#pragma once

#include <curl/curl.h>

#include <memory>

namespace moorlet {

// The libcurl entry points the program uses, with libcurl's signatures.
struct CurlFunctions {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  curl_version_info_data* (*version_info)(CURLversion age);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
  CURLSHcode (*share_cleanup)(CURLSH* share);
};

// Loads libcurl and runs its global initialisation on the first call.
// Throws ConnectionFailure when the library cannot be loaded; a later call
// tries again.
const CurlFunctions& curl_functions();

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_functions().easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_functions().slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// A new easy handle. Throws ConnectionFailure when libcurl cannot make one.
CurlHandle new_curl_handle();

}  // namespace moorlet
