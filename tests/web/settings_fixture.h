// Shared helpers for the tests of the settings, about and reindex pages:
// form bodies built from name/value pairs, ordered fragment checks, and a
// log of every write to the settings table, kept by triggers so a test can
// see the order of the writes and every intermediate value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/url_codec.h"
#include "storage/database.h"
#include "web/library_fixture.h"

namespace moorlet::testing {

class SettingsTest : public LibraryTest {
 protected:
  // An encoded form body of `fields`, in order.
  static std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
      if (!body.empty()) body += "&";
      body += percent_encode(name) + "=" + percent_encode(value);
    }
    return body;
  }

  // Empty when every fragment occurs in `text`, each after the one before;
  // else the first fragment not found in order.
  static std::string missing_in_order(const std::string& text,
                                      const std::vector<std::string>& fragments) {
    size_t at = 0;
    for (const std::string& fragment : fragments) {
      const size_t found = text.find(fragment, at);
      if (found == std::string::npos) return fragment;
      at = found + fragment.size();
    }
    return "";
  }

  // From now on every insert or update of the settings table is logged as
  // "key=value", in order.
  static void log_setting_writes() {
    PooledConnection db = get_db();
    db->exec(
        "CREATE TABLE settings_log (entry TEXT);"
        "CREATE TRIGGER settings_log_insert AFTER INSERT ON settings BEGIN "
        "INSERT INTO settings_log VALUES (NEW.key || '=' || NEW.value); END;"
        "CREATE TRIGGER settings_log_update AFTER UPDATE ON settings BEGIN "
        "INSERT INTO settings_log VALUES (NEW.key || '=' || NEW.value); END;");
    db->commit();
  }

  // The logged writes, oldest first; only those of `key` when one is given.
  static std::vector<std::string> setting_writes(const std::string& key = "") {
    std::vector<std::string> writes;
    for (std::string entry : column("SELECT entry FROM settings_log ORDER BY rowid")) {
      if (key.empty() || entry.starts_with(key + "=")) writes.push_back(std::move(entry));
    }
    return writes;
  }
};

}  // namespace moorlet::testing
