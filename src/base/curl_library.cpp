#include "base/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "base/errors.h"

namespace moorlet {

namespace {

constexpr const char* LIBRARY = "libcurl.so.4";

template <typename Function>
void bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) throw ConnectionFailure(std::string("libcurl lacks ") + name);
}

CurlFunctions load() {
  // Never closed: handles may live until the process ends.
  void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    throw ConnectionFailure(std::string("Cannot load libcurl: ") + (error ? error : LIBRARY));
  }
  CurlFunctions f{};
  bind(library, "curl_easy_init", f.easy_init);
  bind(library, "curl_easy_setopt", f.easy_setopt);
  bind(library, "curl_easy_perform", f.easy_perform);
  bind(library, "curl_easy_getinfo", f.easy_getinfo);
  bind(library, "curl_easy_cleanup", f.easy_cleanup);
  bind(library, "curl_easy_strerror", f.easy_strerror);
  bind(library, "curl_slist_append", f.slist_append);
  bind(library, "curl_slist_free_all", f.slist_free_all);
  bind(library, "curl_version_info", f.version_info);
  bind(library, "curl_share_init", f.share_init);
  bind(library, "curl_share_setopt", f.share_setopt);
  bind(library, "curl_share_cleanup", f.share_cleanup);
  CURLcode (*global_init)(long flags) = nullptr;
  bind(library, "curl_global_init", global_init);
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    throw ConnectionFailure(std::string("libcurl cannot start: ") + f.easy_strerror(rc));
  }
  return f;
}

}  // namespace

const CurlFunctions& curl_functions() {
  static std::mutex mutex;
  static CurlFunctions functions{};
  static bool loaded = false;
  std::lock_guard lock(mutex);
  if (!loaded) {
    functions = load();
    loaded = true;
  }
  return functions;
}

CurlHandle new_curl_handle() {
  CurlHandle handle(curl_functions().easy_init());
  if (!handle) throw ConnectionFailure("Could not start a transfer (libcurl)");
  return handle;
}

}  // namespace moorlet
