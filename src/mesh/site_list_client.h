// The site-list client: asks a friend's instance for its shared list over a
// mesh link (a GET /api/sites request record on the request path) and hands
// back the parsed document.
//
// Thread-safety: calls are independent (each opens and tears down its own
// link) and may run on any thread at the same time. The client stack and a
// test fetcher are set before any call.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace reticulum {
class Reticulum;
}

namespace moorlet {

// The running stack the client uses; set once at start-up. Without one every
// fetch fails with ConnectionFailure.
void set_site_list_stack(std::shared_ptr<reticulum::Reticulum> stack);

// Returns the peer's shared-list document. `dest_hash_hex` is 32 hex digits;
// `since` empty asks for the full listing, else for pages changed after it.
// Throws PermissionFailure("That instance has sharing disabled.") when the
// peer refuses; ConnectionFailure with one of "Could not find path to {hex}",
// "Could not recall identity for {hex}", "Could not establish link to {hex}",
// "Remote returned status {status}", "Request failed or timed out";
// InvalidValue for hash text that is not hex or a body that is not JSON.
nlohmann::ordered_json fetch_remote_sites(const std::string& dest_hash_hex, const std::string& since = "");

// For tests of the pages built on the client: while an object lives, every
// fetch_remote_sites call is answered by `fetcher` instead of the mesh.
using SiteListFetcher = std::function<nlohmann::ordered_json(const std::string& dest_hash_hex,
                                                             const std::string& since)>;
class ScopedSiteListFetcher {
 public:
  explicit ScopedSiteListFetcher(SiteListFetcher fetcher);
  ~ScopedSiteListFetcher();
  ScopedSiteListFetcher(const ScopedSiteListFetcher&) = delete;
  ScopedSiteListFetcher& operator=(const ScopedSiteListFetcher&) = delete;

 private:
  SiteListFetcher previous_;
};

// The client's waits, in seconds. The defaults are the ones users get; tests
// shorten them through ScopedSiteListWaits so that a peer that never answers
// does not hold a test for a minute. Each wait ends early when the stack
// reports its event.
struct SiteListWaits {
  double path = 15;      // finding a path to the peer
  double link = 15;      // bringing the link up
  double response = 30;  // the response record (also the request's time-out)
};

// For tests: while an object lives, fetches use `waits`.
class ScopedSiteListWaits {
 public:
  explicit ScopedSiteListWaits(SiteListWaits waits);
  ~ScopedSiteListWaits();
  ScopedSiteListWaits(const ScopedSiteListWaits&) = delete;
  ScopedSiteListWaits& operator=(const ScopedSiteListWaits&) = delete;

 private:
  SiteListWaits previous_;
};

}  // namespace moorlet
