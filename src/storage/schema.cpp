// The file format of index.db and its creation at start-up. Every statement
// is "if not exists", so each start repeats the whole of init_db and a current
// file comes out unchanged. Older files are brought up to date by the
// migrations in migrations.cpp, which run between the tables and the indexes
// because idx_pages_modified needs a column an old file may lack.

#include <filesystem>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "storage/database.h"
#include "storage/migrations.h"
#include "storage/search_words.h"

namespace moorlet {

namespace {

// init_db waits less than the pool does: at start-up nobody else should be
// holding the file, and a second instance fighting over it should fail soon.
constexpr int INIT_BUSY_TIMEOUT_MS = 5000;

// In creation order. `pages` ends with reticulum_dest; the migrations add
// summary behind it. A new file's last_modified defaults to the UTC time; a
// column added by migration cannot have an expression default.
constexpr const char* TABLES = R"sql(
CREATE TABLE IF NOT EXISTS pages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  url TEXT UNIQUE NOT NULL,
  title TEXT,
  body TEXT,
  note TEXT DEFAULT '',
  last_modified TEXT DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now')),
  reticulum_dest TEXT DEFAULT ''
);
CREATE VIRTUAL TABLE IF NOT EXISTS pages_fts USING fts5(
  title, body, url, note, content=pages, content_rowid=id
);
CREATE TABLE IF NOT EXISTS links (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  page_id INTEGER NOT NULL,
  url TEXT NOT NULL,
  label TEXT,
  FOREIGN KEY (page_id) REFERENCES pages(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE IF NOT EXISTS subscriptions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  dest_hash TEXT UNIQUE NOT NULL,
  name TEXT DEFAULT '',
  auto_sync INTEGER DEFAULT 0,
  last_sync TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS remote_pages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  subscription_id INTEGER NOT NULL,
  url TEXT NOT NULL,
  title TEXT,
  note TEXT DEFAULT '',
  tags TEXT DEFAULT '',
  FOREIGN KEY (subscription_id) REFERENCES subscriptions(id) ON DELETE CASCADE,
  UNIQUE (subscription_id, url)
);
CREATE VIRTUAL TABLE IF NOT EXISTS remote_pages_fts USING fts5(
  title, url, note, content=remote_pages, content_rowid=id
);
CREATE TABLE IF NOT EXISTS tags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT UNIQUE NOT NULL
);
CREATE TABLE IF NOT EXISTS page_tags (
  page_id INTEGER NOT NULL,
  tag_id INTEGER NOT NULL,
  PRIMARY KEY (page_id, tag_id),
  FOREIGN KEY (page_id) REFERENCES pages(id) ON DELETE CASCADE,
  FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE
);
)sql";

// The full-text tables hold external content, so a delete command must carry
// exactly the values that were indexed: the triggers take them from the old
// row. Updates replace the entry whatever columns changed.
constexpr const char* TRIGGERS = R"sql(
CREATE TRIGGER IF NOT EXISTS pages_ai AFTER INSERT ON pages BEGIN
  INSERT INTO pages_fts(rowid, title, body, url, note)
  VALUES (new.id, new.title, new.body, new.url, new.note);
END;
CREATE TRIGGER IF NOT EXISTS pages_ad AFTER DELETE ON pages BEGIN
  INSERT INTO pages_fts(pages_fts, rowid, title, body, url, note)
  VALUES ('delete', old.id, old.title, old.body, old.url, old.note);
END;
CREATE TRIGGER IF NOT EXISTS pages_au AFTER UPDATE ON pages BEGIN
  INSERT INTO pages_fts(pages_fts, rowid, title, body, url, note)
  VALUES ('delete', old.id, old.title, old.body, old.url, old.note);
  INSERT INTO pages_fts(rowid, title, body, url, note)
  VALUES (new.id, new.title, new.body, new.url, new.note);
END;
CREATE TRIGGER IF NOT EXISTS remote_pages_ai AFTER INSERT ON remote_pages BEGIN
  INSERT INTO remote_pages_fts(rowid, title, url, note)
  VALUES (new.id, new.title, new.url, new.note);
END;
CREATE TRIGGER IF NOT EXISTS remote_pages_ad AFTER DELETE ON remote_pages BEGIN
  INSERT INTO remote_pages_fts(remote_pages_fts, rowid, title, url, note)
  VALUES ('delete', old.id, old.title, old.url, old.note);
END;
CREATE TRIGGER IF NOT EXISTS remote_pages_au AFTER UPDATE ON remote_pages BEGIN
  INSERT INTO remote_pages_fts(remote_pages_fts, rowid, title, url, note)
  VALUES ('delete', old.id, old.title, old.url, old.note);
  INSERT INTO remote_pages_fts(rowid, title, url, note)
  VALUES (new.id, new.title, new.url, new.note);
END;
)sql";

// Two indexes serve the lists of saved pages (the library page, the export),
// which show a few narrow columns of a wide table in id order:
// - idx_pages_id repeats the row id on purpose: it is the one small structure
//   kept in id order. Lists are paged by position (page 900 of the library,
//   batch 9 of the export), and counting past a position in the table itself
//   reads every skipped row, body and all; in this index it reads a few
//   hundred small pages.
// - idx_pages_listing holds exactly the listed columns, so a list is read
//   from it without touching the rows: `note` comes after `body` in a row,
//   and reaching it there means reading the whole page text.
constexpr const char* CHUNKS_AND_INDEXES = R"sql(
CREATE TABLE IF NOT EXISTS chunks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  page_id INTEGER,
  remote_page_id INTEGER,
  chunk_index INTEGER NOT NULL,
  chunk_text TEXT NOT NULL,
  embedding BLOB NOT NULL,
  FOREIGN KEY (page_id) REFERENCES pages(id) ON DELETE CASCADE,
  FOREIGN KEY (remote_page_id) REFERENCES remote_pages(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_chunks_page ON chunks(page_id);
CREATE INDEX IF NOT EXISTS idx_chunks_remote ON chunks(remote_page_id);
CREATE INDEX IF NOT EXISTS idx_chunks_page_idx ON chunks(page_id, chunk_index);
CREATE INDEX IF NOT EXISTS idx_pages_url ON pages(url);
CREATE INDEX IF NOT EXISTS idx_pages_modified ON pages(last_modified);
CREATE INDEX IF NOT EXISTS idx_page_tags_page ON page_tags(page_id);
CREATE INDEX IF NOT EXISTS idx_page_tags_tag ON page_tags(tag_id);
CREATE INDEX IF NOT EXISTS idx_pages_id ON pages(id);
CREATE INDEX IF NOT EXISTS idx_pages_listing ON pages(id, url, title, note);
)sql";

// A trigram index over link labels, so that the search page finds the links
// whose label contains a word without reading every link. It records only
// which labels hold a trigram, not where (detail=none: less than half the
// size); the search page checks each label it finds anyway.
//
// Each label is indexed with two U+0001 characters after it. Then every one-
// and two-character piece of a label begins one of its trigrams, also at the
// label's end, so a short word is found through the trigrams that begin with
// it (listed by links_label_vocab) instead of by reading every label. The
// table keeps no copy of the text (content=''): the triggers hand the
// indexed text, made again from the old row, to every delete.
//
// Merging whenever two segments of a size exist (automerge 2, where FTS5
// waits for four) keeps the index in few segments, and the number of
// segments is what a lookup costs; links are written a page at a time, so
// the extra merging is small. A file that has no such index yet (new, or made
// before it existed, or holding the older index over the bare labels, which
// it replaces) gets it filled from its links once.
constexpr const char* LINK_LABEL_INDEX = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS links_label_trigrams USING fts5(
  label, content='', tokenize='trigram', detail=none
);
CREATE VIRTUAL TABLE IF NOT EXISTS links_label_vocab USING fts5vocab(links_label_trigrams, row);
CREATE TRIGGER IF NOT EXISTS links_label_ai AFTER INSERT ON links BEGIN
  INSERT INTO links_label_trigrams(rowid, label) VALUES (new.id, new.label || char(1, 1));
END;
CREATE TRIGGER IF NOT EXISTS links_label_ad AFTER DELETE ON links BEGIN
  INSERT INTO links_label_trigrams(links_label_trigrams, rowid, label)
  VALUES ('delete', old.id, old.label || char(1, 1));
END;
CREATE TRIGGER IF NOT EXISTS links_label_au AFTER UPDATE ON links BEGIN
  INSERT INTO links_label_trigrams(links_label_trigrams, rowid, label)
  VALUES ('delete', old.id, old.label || char(1, 1));
  INSERT INTO links_label_trigrams(rowid, label) VALUES (new.id, new.label || char(1, 1));
END;
)sql";

// The earlier label index, over the bare labels: replaced by the one above.
constexpr const char* OLD_LINK_LABEL_INDEX = R"sql(
DROP TRIGGER IF EXISTS links_ai;
DROP TRIGGER IF EXISTS links_ad;
DROP TRIGGER IF EXISTS links_au;
DROP TABLE IF EXISTS links_label_fts;
)sql";

bool schema_has(Connection& db, std::string_view name) {
  Statement exists = db.prepare("SELECT count(*) FROM sqlite_schema WHERE name = ?");
  exists.bind(1, name);
  exists.step();
  return exists.integer(0) > 0;
}

void create_link_label_index(Connection& db) {
  const bool existed = schema_has(db, "links_label_trigrams");
  if (!existed) db.exec(OLD_LINK_LABEL_INDEX);
  db.exec(LINK_LABEL_INDEX);
  if (!existed) {
    db.exec("INSERT INTO links_label_trigrams(links_label_trigrams, rank) VALUES ('automerge', 2)");
    db.exec("INSERT INTO links_label_trigrams(rowid, label) SELECT id, label || char(1, 1) FROM links");
    db.commit();
  }
}

// Titles in case-blind order, for the browser's search-bar suggestions, which
// list the pages whose title begins with what has been typed so far.
constexpr const char* TITLE_INDEX = R"sql(
CREATE INDEX IF NOT EXISTS idx_pages_title_nocase ON pages(title COLLATE NOCASE);
)sql";

// The number of saved pages, kept by triggers, so that a page that shows it
// (the search page, on every search) reads one row instead of counting a
// hundred thousand. Set from the table itself at every start, so a count
// that went wrong (a change made outside Moorlet without the triggers) is
// right again after a restart.
constexpr const char* PAGE_COUNT = R"sql(
CREATE TABLE IF NOT EXISTS page_count (n INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS page_count_ai AFTER INSERT ON pages BEGIN
  UPDATE page_count SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS page_count_ad AFTER DELETE ON pages BEGIN
  UPDATE page_count SET n = n - 1;
END;
DELETE FROM page_count;
INSERT INTO page_count (n) SELECT count(*) FROM pages;
)sql";

// Background jobs (an import of a bookmarks file, and the like): one row per
// job and one per thing it does, so that a job survives a restart and goes on
// where it stopped. An entry is pending while its outcome is ''; the runner
// reads pending entries in `seq` order and the progress page counts entries
// by outcome, both through idx_job_entries_outcome. idx_job_entries_url finds
// an entry of a job by its address (a bookmarks file that lists a page
// twice). See job_store.h.
constexpr const char* JOB_TABLES = R"sql(
CREATE TABLE IF NOT EXISTS jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  state TEXT NOT NULL,
  options TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL DEFAULT '',
  finished TEXT NOT NULL DEFAULT '',
  run_ms INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS job_entries (
  job_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  url TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  data TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (job_id, seq),
  FOREIGN KEY (job_id) REFERENCES jobs(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_job_entries_outcome ON job_entries(job_id, outcome, seq);
CREATE INDEX IF NOT EXISTS idx_job_entries_url ON job_entries(job_id, url, seq);
)sql";

// The last link check of each page (see page_checks.h): a table of its own
// rather than columns of `pages`, so that recording a check fires none of the
// triggers on `pages` (which would rewrite the page's full-text entry) and
// leaves `last_modified` alone. Removed with its page. The index serves the
// library's "broken" and "moved" filters.
constexpr const char* PAGE_CHECKS = R"sql(
CREATE TABLE IF NOT EXISTS page_checks (
  page_id INTEGER PRIMARY KEY,
  checked TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  moved_to TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  FOREIGN KEY (page_id) REFERENCES pages(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_page_checks_outcome ON page_checks(outcome, page_id);
)sql";

// The keys by which the duplicates view finds pages saved twice: one row per
// page with the "same page" key of its address and the hash of its text (NULL
// when it has none). They sit beside `pages` rather than in it because every
// update of a page row, whatever it changes, rewrites the page's full-text
// entry (pages_au), and filling a new column for every saved page would
// rewrite the whole full-text index for nothing.
//
// The keys are made in C++ (page acquisition, which owns URL forms), so the
// schema only keeps them honest: a page's row goes when the page goes, and
// when its address or text changes, so that a writer that does not make keys
// leaves the page without any rather than with stale ones. Missing rows are
// made again by fill_page_keys (acquire/page_keys.h). No foreign key: the
// delete trigger works whether or not the connection enforces them.
constexpr const char* PAGE_KEYS = R"sql(
CREATE TABLE IF NOT EXISTS page_keys (
  page_id INTEGER PRIMARY KEY,
  url_key TEXT NOT NULL,
  content_hash TEXT
);
CREATE INDEX IF NOT EXISTS idx_page_keys_url ON page_keys(url_key);
CREATE INDEX IF NOT EXISTS idx_page_keys_hash ON page_keys(content_hash)
  WHERE content_hash IS NOT NULL;
CREATE TRIGGER IF NOT EXISTS page_keys_ad AFTER DELETE ON pages BEGIN
  DELETE FROM page_keys WHERE page_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS page_keys_au AFTER UPDATE OF url, body ON pages
  WHEN old.url IS NOT new.url OR old.body IS NOT new.body BEGIN
  DELETE FROM page_keys WHERE page_id = old.id;
END;
)sql";

// Feed subscriptions and the items each has given (see feeds.h). Tables of
// their own: a feed is not a page, and the pages saved from it are ordinary
// pages that stay when the feed goes. idx_feeds_next finds the feeds whose
// check is due.
constexpr const char* FEED_TABLES = R"sql(
CREATE TABLE IF NOT EXISTS feeds (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  url TEXT UNIQUE NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  site TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '',
  save_items INTEGER NOT NULL DEFAULT 1,
  check_interval TEXT NOT NULL DEFAULT 'daily',
  etag TEXT NOT NULL DEFAULT '',
  http_last_modified TEXT NOT NULL DEFAULT '',
  checked TEXT NOT NULL DEFAULT '',
  result TEXT NOT NULL DEFAULT '',
  next_check TEXT NOT NULL DEFAULT '',
  items_saved INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_feeds_next ON feeds(next_check);
CREATE TABLE IF NOT EXISTS feed_items (
  feed_id INTEGER NOT NULL,
  item_key TEXT NOT NULL,
  url TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  seen TEXT NOT NULL DEFAULT '',
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (feed_id, item_key),
  FOREIGN KEY (feed_id) REFERENCES feeds(id) ON DELETE CASCADE
);
)sql";

// Reads the schema once so that a file that is no database (or is damaged
// past reading) fails here with its name in the message, before anything
// could write to it.
void check_readable(Connection& db, const std::string& path) {
  try {
    db.prepare("SELECT count(*) FROM sqlite_schema").run();
  } catch (const DatabaseError& e) {
    throw DatabaseError(e.code(), "Cannot open database " + path + ": " + e.what());
  }
}

}  // namespace

void init_db() {
  std::filesystem::create_directories(data_dir());
  const std::string path = database_path();
  Connection db(path, INIT_BUSY_TIMEOUT_MS);  // no foreign keys: schema work only
  check_readable(db, path);
  // The journal mode stays with the file; the other two serve this
  // connection only. They come first rather than last: every schema statement
  // commits on its own, and in the default rollback journal with full syncing
  // each one costs several disk flushes. The file ends up the same either
  // way, and each step is still atomic.
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("PRAGMA synchronous=NORMAL");
  db.exec("PRAGMA cache_size=-64000");
  // The pool's connections open the file next: closing this one need not copy
  // the new schema out of the write-ahead log first (and wait for the disk),
  // the first checkpoint after it does that in its own time.
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

  db.exec(TABLES);
  db.exec(TRIGGERS);
  run_migrations(db);
  db.exec(CHUNKS_AND_INDEXES);
  create_link_label_index(db);
  db.exec(TITLE_INDEX);
  db.exec(PAGE_COUNT);
  db.exec(JOB_TABLES);
  db.exec(PAGE_CHECKS);
  db.exec(PAGE_KEYS);
  db.exec(FEED_TABLES);
  db.commit();
  create_search_words_index(db);
}

}  // namespace moorlet
