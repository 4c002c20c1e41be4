// Subscriptions and their sync. A sync asks the friend for the pages changed
// since the previous sync (the first time, for the full listing), then
// writes everything in one transaction on the connection it holds: pruning
// by `all_urls`, the upserts, and the subscription's new last_sync and name.
// Only the embedding step commits earlier, site by site, because the vector
// store commits the connection it is handed.
#include "mesh/subscription_sync.h"

#include <exception>
#include <unordered_set>

#include "base/text.h"
#include "base/timestamp.h"
#include "mesh/site_list_client.h"
#include "semantic/vector_store.h"
#include "storage/database.h"
#include "storage/settings.h"

namespace moorlet {

namespace {

using json = nlohmann::ordered_json;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

Subscription read_subscription(const Statement& row) {
  Subscription s;
  s.id = row.integer(0);
  s.dest_hash = row.text(1);
  s.name = row.text(2);
  s.auto_sync = row.integer(3);
  s.last_sync = row.text(4);
  return s;
}

constexpr const char* SUBSCRIPTION_COLUMNS = "SELECT id, dest_hash, name, auto_sync, last_sync ";

// Deletes the subscription's remote pages whose URL the full listing no
// longer names. Compared in C++ rather than in SQL so that URLs are matched
// byte for byte whatever they hold.
void prune(int64_t subscription_id, const json& all_urls, Connection& db) {
  std::unordered_set<std::string> keep;
  for (const json& url : all_urls) {
    if (url.is_string()) keep.insert(url.get<std::string>());
  }
  std::vector<int64_t> gone;
  Statement select = db.prepare("SELECT id, url FROM remote_pages WHERE subscription_id = ?");
  select.bind(1, subscription_id);
  while (select.step()) {
    if (!keep.contains(select.text(1))) gone.push_back(select.integer(0));
  }
  Statement remove = db.prepare("DELETE FROM remote_pages WHERE id = ?");
  for (int64_t id : gone) remove.bind(1, id).run();
}

// Upserts one site; returns its remote page id.
int64_t store_site(int64_t subscription_id, const RemoteSite& site, Connection& db) {
  Statement upsert = db.prepare(
      "INSERT INTO remote_pages (subscription_id, url, title, note, tags) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT(subscription_id, url) DO UPDATE SET title = excluded.title, "
      "note = excluded.note, tags = excluded.tags");
  upsert.bind(1, subscription_id).bind(2, site.url);
  if (site.title) {
    upsert.bind(3, *site.title);
  } else {
    upsert.bind_null(3);
  }
  upsert.bind(4, site.note).bind(5, join_strings(site.tags, ","));
  upsert.run();
  Statement select = db.prepare("SELECT id FROM remote_pages WHERE subscription_id = ? AND url = ?");
  select.bind_all(subscription_id, site.url);
  select.step();
  return select.integer(0);
}

}  // namespace

bool is_shareable_address(std::string_view url) {
  return starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://") ||
         starts_with_ignoring_case(url, "reticulum:");
}

std::optional<RemoteSite> read_remote_site(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto url = entry.find("url");
  if (url == entry.end() || !url->is_string()) return std::nullopt;
  RemoteSite site;
  site.url = url->get<std::string>();
  if (!is_shareable_address(site.url)) return std::nullopt;
  if (auto title = entry.find("title"); title != entry.end()) {
    if (title->is_string()) {
      site.title = title->get<std::string>();
      site.has_title = true;
    } else if (title->is_null()) {
      site.has_title = true;
    }
  }
  if (auto note = entry.find("note"); note != entry.end() && note->is_string()) {
    site.note = note->get<std::string>();
  }
  if (auto tags = entry.find("tags"); tags != entry.end() && tags->is_array()) {
    for (const json& tag : *tags) {
      if (tag.is_string()) site.tags.push_back(tag.get<std::string>());
    }
  }
  return site;
}

std::vector<RemoteSite> read_remote_sites(const json& document) {
  std::vector<RemoteSite> sites;
  if (!document.is_object()) return sites;
  auto list = document.find("sites");
  if (list == document.end() || !list->is_array()) return sites;
  for (const json& entry : *list) {
    if (std::optional<RemoteSite> site = read_remote_site(entry)) sites.push_back(std::move(*site));
  }
  return sites;
}

std::string document_name(const json& document, std::string_view fallback) {
  if (document.is_object()) {
    auto name = document.find("name");
    if (name != document.end() && name->is_string()) return name->get<std::string>();
  }
  return std::string(fallback);
}

std::optional<Subscription> find_subscription(int64_t id, Connection& db) {
  Statement select =
      db.prepare(std::string(SUBSCRIPTION_COLUMNS) + "FROM subscriptions WHERE id = ?");
  select.bind(1, id);
  if (!select.step()) return std::nullopt;
  return read_subscription(select);
}

std::vector<Subscription> list_subscriptions(Connection& db) {
  Statement select =
      db.prepare(std::string(SUBSCRIPTION_COLUMNS) + "FROM subscriptions ORDER BY id DESC");
  std::vector<Subscription> all;
  while (select.step()) all.push_back(read_subscription(select));
  return all;
}

std::vector<Subscription> auto_sync_subscriptions(Connection& db) {
  Statement select = db.prepare(std::string(SUBSCRIPTION_COLUMNS) +
                                "FROM subscriptions WHERE auto_sync = 1 ORDER BY id");
  std::vector<Subscription> all;
  while (select.step()) all.push_back(read_subscription(select));
  return all;
}

void save_subscription(std::string_view dest_hash, std::string_view name, Connection& db) {
  db.prepare(
        "INSERT INTO subscriptions (dest_hash, name) VALUES (?, ?) "
        "ON CONFLICT(dest_hash) DO UPDATE SET name = excluded.name")
      .bind_all(dest_hash, name)
      .run();
}

void toggle_auto_sync(int64_t id, Connection& db) {
  db.prepare("UPDATE subscriptions SET auto_sync = 1 - auto_sync WHERE id = ?").bind(1, id).run();
}

void delete_subscription(int64_t id, Connection& db) {
  // The remote pages go first and explicitly: their delete trigger keeps
  // the full-text table in step, and their chunk rows follow by cascade.
  db.prepare("DELETE FROM remote_pages WHERE subscription_id = ?").bind(1, id).run();
  db.prepare("DELETE FROM subscriptions WHERE id = ?").bind(1, id).run();
}

std::vector<StoredRemotePage> stored_remote_pages(int64_t subscription_id, int64_t limit,
                                                  Connection& db) {
  Statement select = db.prepare(
      "SELECT id, url, title, note, tags FROM remote_pages WHERE subscription_id = ? "
      "ORDER BY id LIMIT ?");
  select.bind_all(subscription_id, limit);
  std::vector<StoredRemotePage> pages;
  while (select.step()) {
    pages.push_back({select.integer(0), select.text(1), select.text(2), select.text(3),
                     select.text(4)});
  }
  return pages;
}

std::string sync_since(const Subscription& subscription) {
  std::string since = subscription.last_sync;
  for (char& c : since) {
    if (c == ' ') c = 'T';
  }
  return since;
}

StoredListing store_listing(const Subscription& subscription, const json& document,
                            Connection& db) {
  StoredListing result;
  result.name = document_name(document, subscription.name);

  if (document.is_object()) {
    auto all_urls = document.find("all_urls");
    if (all_urls != document.end() && all_urls->is_array()) prune(subscription.id, *all_urls, db);
  }

  const bool embed = semantic_search_enabled();
  for (const RemoteSite& site : read_remote_sites(document)) {
    if (!site.has_title) continue;  // an entry without a title is no site
    int64_t remote_page_id = 0;
    try {
      remote_page_id = store_site(subscription.id, site, db);
    } catch (const DatabaseError&) {
      continue;  // this row could not be written; the others still can
    }
    if (embed) {
      try {
        store_remote_embeddings(remote_page_id, site.title.value_or(""), site.note, db);
      } catch (const std::exception&) {
        // Search works without the vector; the next sync embeds it again.
      }
    }
    ++result.synced;
  }

  db.prepare("UPDATE subscriptions SET last_sync = ?, name = ? WHERE id = ?")
      .bind_all(local_timestamp(), result.name, subscription.id)
      .run();
  db.commit();
  return result;
}

std::optional<StoredListing> sync_subscription(const SiteListFetcher& fetch, int64_t id) {
  PooledConnection db = get_db();
  std::optional<Subscription> subscription = find_subscription(id, *db);
  if (!subscription) return std::nullopt;
  const json document = fetch(subscription->dest_hash, sync_since(*subscription));
  return store_listing(*subscription, document, *db);
}

SyncAllResult sync_auto_subscriptions(const SiteListFetcher& fetch) {
  std::vector<Subscription> subscriptions;
  {
    PooledConnection db = get_db();
    subscriptions = auto_sync_subscriptions(*db);
  }
  SyncAllResult result;
  result.enabled = static_cast<int>(subscriptions.size());
  for (const Subscription& subscription : subscriptions) {
    try {
      const json document = fetch(subscription.dest_hash, sync_since(subscription));
      PooledConnection db = get_db();
      store_listing(subscription, document, *db);
      ++result.synced;
    } catch (const std::exception&) {
      // An unreachable friend, one with sharing off or a failed write: the
      // others are still worth syncing, and this one keeps its last_sync.
    }
  }
  return result;
}

}  // namespace moorlet
