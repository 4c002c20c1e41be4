// Feed subscriptions and the items already seen in each feed: table `feeds`
// (one row per subscribed feed, with its settings, what the site answered
// last and when the next check is due) and table `feed_items` (one row per
// item of a feed that a check has dealt with, keyed by the item's id, GUID
// or link), removed with their feed. Pages saved from a feed are ordinary
// pages and stay when the feed goes.
//
// Because the next check's time is stored, scheduled checks survive a
// restart: whatever was due while the program was not running is due at
// the first look after start-up.
//
// Functions work on the caller's connection and leave committing to it. A
// Connection is used by one thread at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/database.h"

namespace moorlet {

// How often a feed is checked: the words stored in feeds.check_interval.
inline constexpr std::string_view FEED_HOURLY = "hourly";
inline constexpr std::string_view FEED_DAILY = "daily";
inline constexpr std::string_view FEED_WEEKLY = "weekly";
inline constexpr std::string_view FEED_OFF = "off";
inline constexpr std::array<std::string_view, 4> FEED_INTERVALS = {FEED_HOURLY, FEED_DAILY, FEED_WEEKLY,
                                                                   FEED_OFF};

// The time between checks for `interval`; nothing for "off" and for
// anything that is not one of the four words.
std::optional<std::chrono::seconds> feed_interval(std::string_view interval);

struct FeedSubscription {
  int64_t id = 0;
  std::string url;          // the feed's address, as subscribed (absolute http or https)
  std::string title;        // the person's name for it, at first the feed's own title
  std::string site;         // the site the feed stands for, from the feed; may be empty
  std::string tags;         // tag string the feed's items get
  bool save_items = true;   // false: checks only note new items
  std::string check_interval{FEED_DAILY};
  std::string etag;         // the ETag of the last full answer, sent back as If-None-Match
  std::string http_last_modified;  // its Last-Modified, sent back as If-Modified-Since
  std::string checked;      // local timestamp of the last check; "" before the first
  std::string result;       // what the last check came to, in words for the person
  std::string next_check;   // local timestamp when the next check is due; "" when none is
  int64_t items_saved = 0;  // pages saved from this feed, over all checks
  std::string created;      // local timestamp
};

// Adds a feed with the given values (id, checked and the check fields are
// ignored; next_check is taken as given, so the caller decides whether the
// first check is due at once). Returns its id and true, or the id of the
// feed already subscribed under that url and false, changing nothing.
std::pair<int64_t, bool> add_feed(Connection& db, const FeedSubscription& feed);

std::optional<FeedSubscription> load_feed(Connection& db, int64_t id);

// Every feed, by title (letter case ignored), then address.
std::vector<FeedSubscription> list_feeds(Connection& db);

// Replaces the person's settings of feed `id`: title, tags, save_items and
// check_interval; next_check becomes `next_check`. False when there is no
// such feed.
bool update_feed_settings(Connection& db, const FeedSubscription& feed, std::string_view next_check);

// What one check found out, stored on the feed.
struct FeedCheckRecord {
  std::string checked;
  std::string result;
  std::string next_check;
  std::optional<std::string> etag;                // nothing: keep the stored one
  std::optional<std::string> http_last_modified;  // nothing: keep the stored one
  std::string site;                               // "": keep the stored one
  std::string feed_title;                         // used when the feed has no title yet
  int64_t items_saved = 0;                        // added to the count
};
void record_feed_check(Connection& db, int64_t id, const FeedCheckRecord& record);

// Moves the next check of feed `id` to `next_check` ("" for none).
void set_next_feed_check(Connection& db, int64_t id, std::string_view next_check);

// Removes the feed and its seen items; pages saved from it stay. False when
// there was no such feed.
bool remove_feed(Connection& db, int64_t id);

// Ids of the feeds whose next check is due at `now` (a local timestamp), the
// longest overdue first.
std::vector<int64_t> due_feeds(Connection& db, std::string_view now);

// What became of one item of a feed.
inline constexpr std::string_view ITEM_SAVED = "saved";          // its page was fetched and saved
inline constexpr std::string_view ITEM_FROM_FEED = "from-feed";  // saved from the feed's own text
inline constexpr std::string_view ITEM_KNOWN = "known";          // its page was saved already
inline constexpr std::string_view ITEM_SKIPPED = "skipped";      // passed over on purpose (see reason)
inline constexpr std::string_view ITEM_FAILED = "failed";        // could be saved neither way

// Items whose failures are tried again at later checks, at most this often.
inline constexpr int64_t ITEM_ATTEMPTS = 3;

struct FeedItemRecord {
  std::string key;      // the item's id, GUID or link
  std::string url;      // the page it was saved as, or ""
  std::string outcome;  // one of the words above
  std::string reason;
};

// The keys among `keys` that need no further work for feed `id`: every
// item recorded with an outcome other than failed, and failed ones tried
// ITEM_ATTEMPTS times.
std::vector<std::string> settled_feed_items(Connection& db, int64_t id, std::span<const std::string> keys);

// Records (or, for an item tried before, updates) the item, counting the
// attempt.
void record_feed_item(Connection& db, int64_t id, const FeedItemRecord& item, std::string_view seen);

// True when any item of feed `id` has been recorded: a check has read the
// feed and dealt with its items before.
bool feed_has_items(Connection& db, int64_t id);

// How many items of feed `id` have each outcome.
std::unordered_map<std::string, int64_t> feed_item_counts(Connection& db, int64_t id);

}  // namespace moorlet
