// The site-list client: asks a friend's instance for its shared list over a
// mesh link (a GET /api/sites request record on the request path) and hands
// back the parsed document.
//
// Thread-safety: calls are independent (each opens and tears down its own
// link) and may run on any thread at the same time.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace reticulum {
class Reticulum;
}

namespace moorlet {

// The client's waits, in seconds. The defaults are the ones users get; tests
// shorten them so that a peer that never answers does not hold a test for a
// minute. Each wait ends early when the stack reports its event.
struct SiteListWaits {
  double path = 15;      // finding a path to the peer
  double link = 15;      // bringing the link up
  double response = 30;  // the response record (also the request's time-out)
};

// Returns the peer's shared-list document, asked for over `stack` within
// `waits`. `dest_hash_hex` is 32 hex digits; `since` empty asks for the full
// listing, else for pages changed after it.
// Throws PermissionFailure("That instance has sharing disabled.") when the
// peer refuses; ConnectionFailure with one of "The mesh network is not
// running" (no stack), "Could not find path to {hex}", "Could not recall
// identity for {hex}", "Could not establish link to {hex}", "Remote returned
// status {status}", "Request failed or timed out"; InvalidValue for hash
// text that is not hex or a body that is not JSON.
nlohmann::ordered_json fetch_remote_sites(const std::shared_ptr<reticulum::Reticulum>& stack,
                                          const std::string& dest_hash_hex, const std::string& since = "",
                                          const SiteListWaits& waits = {});

// How the code built on the client (subscriptions, their pages) fetches a
// friend's list: fetch_remote_sites's contract, with the stack and waits
// already chosen. Tests pass fetchers of their own.
using SiteListFetcher = std::function<nlohmann::ordered_json(const std::string& dest_hash_hex,
                                                             const std::string& since)>;

// fetch_remote_sites over `stack` (which may be null: every fetch then fails
// with ConnectionFailure) within `waits`.
SiteListFetcher mesh_site_list_fetcher(std::shared_ptr<reticulum::Reticulum> stack, SiteListWaits waits = {});

}  // namespace moorlet
