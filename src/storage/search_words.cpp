// The side index for every script (see search_words.h): its schema, the
// queue its triggers fill, and the updater that empties the queue.

#include "storage/search_words.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/search_text.h"
#include "storage/database.h"

namespace moorlet {

namespace {

// One indexed table: its content table, its side index and its queue.
struct Source {
  const char* content;  // pages, remote_pages
  const char* words;    // its side index
  const char* queue;    // the ids waiting for it
  std::vector<const char*> columns;
};

// Never destroyed: the updater's detached thread may still use them while
// the process exits.
const Source& pages_source() {
  static const Source* source =
      new Source{"pages", "pages_words", "pages_words_queue", {"title", "body", "url", "note"}};
  return *source;
}

const Source& remote_source() {
  static const Source* source =
      new Source{"remote_pages", "remote_pages_words", "remote_pages_words_queue", {"title", "url", "note"}};
  return *source;
}

std::string column_list(const Source& source, const char* prefix = "") {
  std::string list;
  for (const char* column : source.columns) {
    if (!list.empty()) list += ", ";
    list += prefix;
    list += column;
  }
  return list;
}

// The side index keeps no copy of its text (content=''), so removing an
// entry takes the very text it was made from. The triggers therefore queue,
// with the id, the row's values as they were before the change (`indexed`
// 1), unless the row is queued already: then the values queued first are
// still those its entry was made from. An inserted row had no entry
// (`indexed` 0). Plain SQL that any SQLite runs. Updates queue only when an
// indexed column is named, so that a change of summary or last_modified
// costs nothing here. An id already queued is passed over by a test rather
// than by INSERT OR IGNORE: inside a trigger the conflict rule of the
// statement that fired it (an upsert, say) would take the place of IGNORE.
std::string schema_of(const Source& source) {
  const std::string s = source.content;
  const std::string q = source.queue;
  const std::string columns = column_list(source);
  const auto queue = [&](const std::string& values, const char* id) {
    return "  INSERT INTO " + q + "(id, indexed, " + columns + ") SELECT " + values + " WHERE NOT EXISTS (SELECT 1 FROM " +
           q + " WHERE id = " + id + ");\n";
  };
  const std::string old_values = "old.id, 1, " + column_list(source, "old.");
  std::string nulls;
  for (std::size_t i = 0; i < source.columns.size(); ++i) nulls += ", NULL";
  return "CREATE VIRTUAL TABLE IF NOT EXISTS " + std::string(source.words) + " USING fts5(" + columns +
         ", content='');\n"
         "CREATE TABLE IF NOT EXISTS " + q + " (id INTEGER PRIMARY KEY, indexed INTEGER NOT NULL DEFAULT 0, " + columns +
         ");\n"
         "CREATE TRIGGER IF NOT EXISTS " + s + "_words_ai AFTER INSERT ON " + s + " BEGIN\n" +
         queue("new.id, 0" + nulls, "new.id") + "END;\n"
         "CREATE TRIGGER IF NOT EXISTS " + s + "_words_ad AFTER DELETE ON " + s + " BEGIN\n" +
         queue(old_values, "old.id") + "END;\n"
         "CREATE TRIGGER IF NOT EXISTS " + s + "_words_au AFTER UPDATE OF " + columns + " ON " + s + " BEGIN\n" +
         queue(old_values, "old.id") + queue("new.id, 0" + nulls, "new.id") + "END;\n";
}

// What the side index holds for a row with these values: their search
// forms, or nothing when no value needs one.
std::optional<std::vector<std::string>> entry_of(const std::vector<std::string>& values) {
  if (std::none_of(values.begin(), values.end(), [](const std::string& v) { return needs_search_form(v); })) {
    return std::nullopt;
  }
  std::vector<std::string> forms;
  for (const std::string& value : values) forms.push_back(search_form(value, SearchSide::document));
  return forms;
}

constexpr const char* BUILD_TABLE = "CREATE TABLE IF NOT EXISTS search_words_build (total INTEGER NOT NULL)";
// The SEARCH_FORM_VERSION the entries were made with.
constexpr const char* FORMAT_TABLE = "CREATE TABLE IF NOT EXISTS search_words_format (version INTEGER NOT NULL)";

bool table_exists(Connection& db, const char* name) {
  Statement exists = db.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?");
  exists.bind(1, name);
  exists.step();
  return exists.integer(0) > 0;
}

int64_t queued(Connection& db) {
  return db.query_integer("SELECT (SELECT count(*) FROM pages_words_queue) + "
                          "(SELECT count(*) FROM remote_pages_words_queue)");
}

// Takes up to `limit` queued rows of one source; returns how many.
std::size_t update_source(Connection& db, const Source& source, std::size_t limit) {
  struct Queued {
    int64_t id;
    bool indexed;
    std::vector<std::string> old_values;
  };
  std::vector<Queued> rows;
  {
    Statement take = db.prepare("SELECT id, indexed, " + column_list(source) + " FROM " + source.queue +
                                " ORDER BY id LIMIT ?");
    take.bind(1, static_cast<int64_t>(limit));
    while (take.step()) {
      Queued row{take.integer(0), take.integer(1) == 1, {}};
      for (int i = 0; i < static_cast<int>(source.columns.size()); ++i) row.old_values.push_back(take.text(i + 2));
      rows.push_back(std::move(row));
    }
  }
  if (rows.empty()) return 0;
  Statement read = db.prepare("SELECT " + column_list(source) + " FROM " + source.content + " WHERE id = ?");
  std::string places = "?, ?";
  for (std::size_t i = 0; i < source.columns.size(); ++i) places += ", ?";
  const std::string words = source.words;
  Statement remove = db.prepare("INSERT INTO " + words + "(" + words + ", rowid, " + column_list(source) +
                                ") VALUES (" + places + ")");
  Statement insert = db.prepare("INSERT INTO " + words + "(rowid, " + column_list(source) + ") VALUES (" +
                                places.substr(3) + ")");
  Statement done = db.prepare(std::string("DELETE FROM ") + source.queue + " WHERE id = ?");
  for (const Queued& row : rows) {
    if (row.indexed) {
      if (const auto old_entry = entry_of(row.old_values)) {
        remove.bind(1, "delete").bind(2, row.id);
        for (std::size_t i = 0; i < old_entry->size(); ++i) remove.bind(static_cast<int>(i) + 3, (*old_entry)[i]);
        remove.run();
      }
    }
    std::vector<std::string> values;
    read.bind(1, row.id);
    if (read.step()) {
      for (int i = 0; i < static_cast<int>(source.columns.size()); ++i) values.push_back(read.text(i));
    }
    read.reset();
    if (const auto entry = values.empty() ? std::nullopt : entry_of(values)) {
      insert.bind(1, row.id);
      for (std::size_t i = 0; i < entry->size(); ++i) insert.bind(static_cast<int>(i) + 2, (*entry)[i]);
      insert.run();
    }
    done.bind(1, row.id);
    done.run();
  }
  return rows.size();
}

}  // namespace

void create_search_words_index(Connection& db) {
  const bool existed = table_exists(db, "pages_words");
  // All in one transaction: a start cut short here leaves the file as it
  // was, and the next start does it again.
  db.exec("BEGIN");
  db.exec(schema_of(pages_source()));
  db.exec(schema_of(remote_source()));
  db.exec(BUILD_TABLE);
  db.exec(FORMAT_TABLE);
  const int64_t format = db.query_integer("SELECT coalesce(max(version), 0) FROM search_words_format");
  if (existed && format == SEARCH_FORM_VERSION) {
    db.commit();
    return;
  }
  if (existed) {
    // Made by a version whose search form differed: its entries could not
    // be removed with today's forms, so the whole side index is made again.
    db.exec(
        "INSERT INTO pages_words(pages_words) VALUES ('delete-all');"
        "INSERT INTO remote_pages_words(remote_pages_words) VALUES ('delete-all');"
        "DELETE FROM pages_words_queue; DELETE FROM remote_pages_words_queue; DELETE FROM search_words_build;");
  }
  db.exec("INSERT INTO pages_words_queue(id) SELECT id FROM pages");
  db.exec("INSERT INTO remote_pages_words_queue(id) SELECT id FROM remote_pages");
  db.exec("DELETE FROM search_words_format");
  db.prepare("INSERT INTO search_words_format (version) VALUES (?)").bind(1, SEARCH_FORM_VERSION).run();
  // A new file has nothing to build: its side index is complete at once.
  if (const int64_t total = queued(db); total > 0) {
    Statement start = db.prepare("INSERT INTO search_words_build (total) VALUES (?)");
    start.bind(1, total);
    start.run();
  }
  db.commit();
}

std::size_t update_search_words(Connection& db, std::size_t limit) {
  // Immediate: the rows are read under the write lock, so no writer can
  // change one between its reading and its entry.
  db.exec("BEGIN IMMEDIATE");
  try {
    std::size_t taken = update_source(db, pages_source(), limit);
    if (taken < limit) taken += update_source(db, remote_source(), limit - taken);
    if (taken < limit && queued(db) == 0) db.exec("DELETE FROM search_words_build");
    db.commit();
    return taken;
  } catch (...) {
    db.rollback();
    throw;
  }
}

void update_all_search_words(Connection& db) {
  while (update_search_words(db) > 0) {
  }
}

SearchWordsProgress search_words_progress(Connection& db) {
  SearchWordsProgress progress;
  Statement build = db.prepare("SELECT total FROM search_words_build LIMIT 1");
  if (!build.step()) return progress;
  progress.building = true;
  progress.total = build.integer(0);
  build.reset();
  const int64_t left = queued(db);
  progress.done = progress.total > left ? progress.total - left : 0;
  return progress;
}

bool search_words_ready(Connection& db) {
  return db.query_integer(SEARCH_WORDS_READY) == 1;
}

std::unique_ptr<PeriodicLook> start_search_words_updater() {
  return std::make_unique<PeriodicLook>(std::chrono::milliseconds(0), [] {
    std::size_t taken = 0;
    try {
      PooledConnection db = get_db();
      taken = update_search_words(*db);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "moorlet: updating the index for every script failed: %s\n", error.what());
    }
    // Between batches a short pause lets other writers in; with nothing
    // queued, the next look is a while off.
    return taken > 0 ? std::chrono::milliseconds(2) : SEARCH_WORDS_LOOK_INTERVAL;
  });
}

}  // namespace moorlet
