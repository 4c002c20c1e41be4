// Feed subscriptions and their seen items (see feeds.h).
#include "storage/feeds.h"


namespace moorlet {

namespace {

// Turns feed subscriptions and the outcomes of their items into rows of two tables and back, one
// short-lived prepared statement per query. Loading and listing share this column list and
// read_feed, which picks the values by position, so a column added or moved here needs the same
// change there. The writes commit nothing; several of them can thus form one transaction of the
// caller. Failed items stay open to later checks through an attempt count that record_feed_item
// raises and settled_feed_items compares with its limit.
constexpr const char* FEED_COLUMNS =
    "id, url, title, site, tags, save_items, check_interval, etag, http_last_modified, checked, "
    "result, next_check, items_saved, created";

FeedSubscription read_feed(const Statement& row) {
  FeedSubscription f;
  f.id = row.integer(0);
  f.url = row.text(1);
  f.title = row.text(2);
  f.site = row.text(3);
  f.tags = row.text(4);
  f.save_items = row.integer(5) != 0;
  f.check_interval = row.text(6);
  f.etag = row.text(7);
  f.http_last_modified = row.text(8);
  f.checked = row.text(9);
  f.result = row.text(10);
  f.next_check = row.text(11);
  f.items_saved = row.integer(12);
  f.created = row.text(13);
  return f;
}

}  // namespace

std::optional<std::chrono::seconds> feed_interval(std::string_view interval) {
  using std::chrono::hours;
  if (interval == FEED_HOURLY) return hours(1);
  if (interval == FEED_DAILY) return hours(24);
  if (interval == FEED_WEEKLY) return hours(24 * 7);
  return std::nullopt;
}

// The insert skips a url already present, so the change count tells new from known. The id is then
// looked up by url, which works in both cases; the last inserted rowid would say nothing about a
// skipped insert.
std::pair<int64_t, bool> add_feed(Connection& db, const FeedSubscription& feed) {
  db.prepare(
        "INSERT INTO feeds (url, title, site, tags, save_items, check_interval, next_check, created) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(url) DO NOTHING")
      .bind_all(feed.url, feed.title, feed.site, feed.tags, static_cast<int64_t>(feed.save_items ? 1 : 0),
                feed.check_interval, feed.next_check, feed.created)
      .run();
  bool added = db.changes() > 0;
  Statement select = db.prepare("SELECT id FROM feeds WHERE url = ?");
  select.bind(1, feed.url);
  // The result needs no test: the row was either just inserted or caused the conflict.
  select.step();
  return {select.integer(0), added};
}

std::optional<FeedSubscription> load_feed(Connection& db, int64_t id) {
  Statement select = db.prepare(std::string("SELECT ") + FEED_COLUMNS + " FROM feeds WHERE id = ?");
  select.bind(1, id);
  if (!select.step()) return std::nullopt;
  return read_feed(select);
}

std::vector<FeedSubscription> list_feeds(Connection& db) {
  Statement select =
      db.prepare(std::string("SELECT ") + FEED_COLUMNS + " FROM feeds ORDER BY lower(title), url");
  std::vector<FeedSubscription> out;
  while (select.step()) out.push_back(read_feed(select));
  return out;
}

bool update_feed_settings(Connection& db, const FeedSubscription& feed, std::string_view next_check) {
  db.prepare(
        "UPDATE feeds SET title = ?, tags = ?, save_items = ?, check_interval = ?, next_check = ? "
        "WHERE id = ?")
      .bind_all(feed.title, feed.tags, static_cast<int64_t>(feed.save_items ? 1 : 0), feed.check_interval,
                next_check, feed.id)
      .run();
  // SQLite counts a matched row as changed even when the new values equal the old, so false means
  // only that the id is unknown.
  return db.changes() > 0;
}

// All values on the right of SET are those from before the update. With 12 items saved so far and
// 3 in this record, the count becomes 15; a title already present stays whatever the feed now
// calls itself.
void record_feed_check(Connection& db, int64_t id, const FeedCheckRecord& r) {
  // An absent etag or date is bound as NULL, so coalesce keeps the stored one.
  Statement update = db.prepare(
      "UPDATE feeds SET checked = ?, result = ?, next_check = ?, "
      "etag = coalesce(?, etag), http_last_modified = coalesce(?, http_last_modified), "
      "site = CASE WHEN ? = '' THEN site ELSE ? END, "
      "title = CASE WHEN title = '' THEN ? ELSE title END, "
      "items_saved = items_saved + ? WHERE id = ?");
  update.bind(1, r.checked).bind(2, r.result).bind(3, r.next_check);
  if (r.etag) update.bind(4, *r.etag); else update.bind_null(4);
  if (r.http_last_modified) update.bind(5, *r.http_last_modified); else update.bind_null(5);
  // The site is bound twice, once for the test against '' and once as the new value.
  update.bind(6, r.site).bind(7, r.site).bind(8, r.feed_title).bind(9, r.items_saved).bind(10, id);
  update.run();
}

void set_next_feed_check(Connection& db, int64_t id, std::string_view next_check) {
  db.prepare("UPDATE feeds SET next_check = ? WHERE id = ?").bind_all(next_check, id).run();
}

// The feed's own row goes last because the change count covers only the latest delete; in the
// other order the result would tell whether the feed had items.
bool remove_feed(Connection& db, int64_t id) {
  db.prepare("DELETE FROM feed_items WHERE feed_id = ?").bind(1, id).run();
  db.prepare("DELETE FROM feeds WHERE id = ?").bind(1, id).run();
  return db.changes() > 0;
}

// Times are compared as text, so `now` must have the same format as the stored values, one that
// sorts by time. The empty string sorts before everything and would count as overdue, hence its
// explicit exclusion.
std::vector<int64_t> due_feeds(Connection& db, std::string_view now) {
  Statement select = db.prepare(
      "SELECT id FROM feeds WHERE next_check != '' AND next_check <= ? AND check_interval != 'off' "
      "ORDER BY next_check, id");
  select.bind(1, now);
  std::vector<int64_t> out;
  while (select.step()) out.push_back(select.integer(0));
  return out;
}

std::vector<std::string> settled_feed_items(Connection& db, int64_t id, std::span<const std::string> keys) {
  std::vector<std::string> out;
  if (keys.empty()) return out;
  // One look-up on the primary key per item: a feed lists at most
  // MAX_FEED_ITEMS of them, while the table holds every item ever seen.
  Statement select = db.prepare(
      "SELECT 1 FROM feed_items WHERE feed_id = ? AND item_key = ? "
      "AND (outcome != 'failed' OR attempts >= ?)");
  // With a limit of 3, an item that failed twice is left out and one that failed three times is
  // returned. Results follow the order of `keys`, repeats included.
  for (const std::string& key : keys) {
    select.bind(1, id).bind(2, key).bind(3, ITEM_ATTEMPTS);
    if (select.step()) out.push_back(key);
    // A key that was found leaves the statement on its row, holding a read; this releases it
    // before the next key.
    select.reset();
  }
  return out;
}

// Selecting the id from feeds makes this a no-op when the feed no longer exists, so no item is
// left without its feed. Attempts start at 1 and grow with every later record of the same key,
// whatever its outcome.
void record_feed_item(Connection& db, int64_t id, const FeedItemRecord& item, std::string_view seen) {
  db.prepare(
        "INSERT INTO feed_items (feed_id, item_key, url, outcome, reason, seen, attempts) "
        "SELECT id, ?, ?, ?, ?, ?, 1 FROM feeds WHERE id = ? "
        "ON CONFLICT(feed_id, item_key) DO UPDATE SET url = excluded.url, outcome = excluded.outcome, "
        "reason = excluded.reason, seen = excluded.seen, attempts = feed_items.attempts + 1")
      .bind_all(item.key, item.url, item.outcome, item.reason, seen, id)
      .run();
}

bool feed_has_items(Connection& db, int64_t id) {
  Statement select = db.prepare("SELECT 1 FROM feed_items WHERE feed_id = ? LIMIT 1");
  select.bind(1, id);
  return select.step();
}

// An outcome that no item has is missing from the map, not present as 0.
std::unordered_map<std::string, int64_t> feed_item_counts(Connection& db, int64_t id) {
  Statement select = db.prepare("SELECT outcome, count(*) FROM feed_items WHERE feed_id = ? GROUP BY outcome");
  select.bind(1, id);
  std::unordered_map<std::string, int64_t> out;
  while (select.step()) out[select.text(0)] = select.integer(1);
  return out;
}

}  // namespace moorlet
