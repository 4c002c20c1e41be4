// Subscriptions to friends' shared lists: the rows that name them, the
// reading of a friend's shared-list document, and the sync that stores a
// friend's sites as remote pages (which the search page lists beside the
// user's own pages and the vector store embeds when semantic search is on).
// The subscriptions pages of the web application are built on these
// functions; this module knows nothing of pages or messages.
//
// A friend's document is outside input. Every key is read with a fallback:
// a missing or mistyped `name` keeps the stored name, `sites` that is no list
// reads as empty, `all_urls` that is no list is treated as absent (so a
// malformed document never prunes), and a site entry is used only when it
// is an object whose `url` is text naming a web or mesh address.
//
// Thread-safety: every function may run on any thread; functions taking a
// Connection use the caller's, the others take pooled connections of their
// own. Two syncs of one subscription at once both write; the unique key of
// remote_pages keeps one row per URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mesh/site_list_client.h"

namespace moorlet {

class Connection;

// One row of `subscriptions`.
struct Subscription {
  int64_t id = 0;
  std::string dest_hash;  // as the user typed it, letter case kept
  std::string name;       // the friend's site name as last received; may be empty
  int64_t auto_sync = 0;  // non-zero: "sync all" visits it
  std::string last_sync;  // local time of the last successful sync; "" for never
};

// One site of a friend's list, as read from the document.
struct RemoteSite {
  std::string url;
  std::optional<std::string> title;  // empty when the peer sent null or no text
  bool has_title = false;            // the entry had a `title` of text or null
  std::string note;                  // "" when absent or no text
  std::vector<std::string> tags;     // the text entries of `tags`, in order
};

// One stored remote page of a subscription.
struct StoredRemotePage {
  int64_t id = 0;
  std::string url;
  std::string title;  // NULL reads as ""
  std::string note;
  std::string tags;   // tag names joined by ","
};

// True for the addresses a friend's site may carry: "http://", "https://"
// (scheme in any letter case) and "reticulum:" mesh addresses. Anything else
// ("javascript:", "data:", ...) would become a link on this instance's pages.
bool is_shareable_address(std::string_view url);

// The site of one entry of `sites`, or nothing when the entry is not an
// object or its `url` is not text naming a shareable address.
std::optional<RemoteSite> read_remote_site(const nlohmann::ordered_json& entry);

// The readable sites of `document`'s `sites`, in the friend's order; empty
// when `document` is no object or `sites` is no list.
std::vector<RemoteSite> read_remote_sites(const nlohmann::ordered_json& document);

// `document`'s `name` when it is text, else `fallback`.
std::string document_name(const nlohmann::ordered_json& document, std::string_view fallback);

// The subscription with `id`, or nothing.
std::optional<Subscription> find_subscription(int64_t id, Connection& db);

// Every subscription, highest id first.
std::vector<Subscription> list_subscriptions(Connection& db);

// The subscriptions whose auto_sync is 1, in id order.
std::vector<Subscription> auto_sync_subscriptions(Connection& db);

// Adds a subscription with auto-sync off and no last sync; when `dest_hash`
// (compared exactly) is subscribed already, replaces only its name. Does not
// commit.
void save_subscription(std::string_view dest_hash, std::string_view name, Connection& db);

// Flips auto_sync of `id` (1 minus its value); no subscription, no change.
// Does not commit.
void toggle_auto_sync(int64_t id, Connection& db);

// Deletes the remote pages of `id` (their full-text entries and chunk rows
// go with them), then the subscription. Does not commit.
void delete_subscription(int64_t id, Connection& db);

// The stored remote pages of `subscription_id` in id order, at most `limit`.
std::vector<StoredRemotePage> stored_remote_pages(int64_t subscription_id, int64_t limit,
                                                  Connection& db);

// The `since` of the next sync: last_sync with every space made "T", "" when
// the subscription was never synced (which asks for a full listing).
std::string sync_since(const Subscription& subscription);

struct StoredListing {
  int synced = 0;    // sites stored or updated
  std::string name;  // the name recorded for the subscription
};

// Stores a fetched listing for `subscription` on `db` and commits:
//  1. when `document` carries a list `all_urls` (a full listing), deletes the
//     subscription's remote pages whose URL is not in it (exact text);
//  2. upserts each readable site that has a `title` (text or null) on
//     (subscription, url), replacing title, note and tags of a known URL;
//     a site that fails is skipped and not counted;
//  3. when the setting semantic_search is "1", embeds each stored site
//     (store_remote_embeddings commits `db` as it goes); failures ignored;
//  4. sets last_sync to local_timestamp() and name to document_name(document,
//     stored name), and commits.
// Database errors outside the per-site step propagate; the caller's pooled
// connection then rolls back what was not committed.
StoredListing store_listing(const Subscription& subscription,
                            const nlohmann::ordered_json& document, Connection& db);

// Syncs subscription `id`: takes a pooled connection and holds it through
// the exchange, fetches the listing since the last sync with `fetch` and
// stores it. Nothing when there is no such subscription. Fetch failures
// propagate before anything is written: PermissionFailure when the friend
// has sharing off, any other exception otherwise.
std::optional<StoredListing> sync_subscription(const SiteListFetcher& fetch, int64_t id);

struct SyncAllResult {
  int enabled = 0;  // subscriptions with auto-sync on
  int synced = 0;   // of those, synced without failure
};

// Syncs every auto-sync subscription in turn, fetching with `fetch` and
// holding no connection during an exchange. A subscription whose exchange or
// writes fail is skipped without a trace; its last_sync stays.
SyncAllResult sync_auto_subscriptions(const SiteListFetcher& fetch);

}  // namespace moorlet
