// The settings store. Every read goes to the table, so a change made by one
// thread is seen by the next reader anywhere; every write commits at once.

#include "storage/settings.h"

#include "storage/database.h"

namespace moorlet {

std::string read_setting(Connection& db, std::string_view key, std::string_view fallback) {
  CachedStatement query = db.cached("SELECT value FROM settings WHERE key = ?");
  query->bind(1, key);
  if (query->step()) return query->text(0);
  return std::string(fallback);
}

std::string get_setting(std::string_view key, std::string_view fallback) {
  PooledConnection db = get_db();
  return read_setting(*db, key, fallback);
}

void set_setting(std::string_view key, std::string_view value) {
  PooledConnection db = get_db();
  db->prepare(
        "INSERT INTO settings (key, value) VALUES (?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value")
      .bind_all(key, value)
      .run();
  db->commit();
}

std::string get_site_name() { return get_setting("site_name", "moorlet"); }

bool get_flag(std::string_view key, bool fallback) {
  return get_setting(key, fallback ? "1" : "0") == "1";
}

bool semantic_search_enabled() { return get_flag("semantic_search", false); }

bool semantic_search_enabled(Connection& db) { return read_setting(db, "semantic_search", "0") == "1"; }

}  // namespace moorlet
