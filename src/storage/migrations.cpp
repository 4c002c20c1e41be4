// Migrations of index.db. Each step looks at a table's current columns and
// changes only a file that lacks what it adds, so running them on a current
// file does nothing. Each is committed on its own: a file interrupted half-way
// is left at a state from which the next start carries on.

#include "storage/migrations.h"

#include <algorithm>
#include <string>
#include <vector>

#include "storage/database.h"

namespace moorlet {

namespace {

std::vector<std::string> column_names(Connection& db, const char* table) {
  Statement info = db.prepare(std::string("PRAGMA table_info(") + table + ")");
  std::vector<std::string> names;
  while (info.step()) names.push_back(info.text("name"));
  return names;
}

bool has(const std::vector<std::string>& columns, const char* name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// Early files named the peer by the address it was typed as.
void rename_subscription_url(Connection& db) {
  std::vector<std::string> columns = column_names(db, "subscriptions");
  if (has(columns, "url") && !has(columns, "dest_hash")) {
    db.exec("ALTER TABLE subscriptions RENAME COLUMN url TO dest_hash");
    db.commit();
  }
}

void add_remote_page_tags(Connection& db) {
  if (!has(column_names(db, "remote_pages"), "tags")) {
    db.exec("ALTER TABLE remote_pages ADD COLUMN tags TEXT DEFAULT ''");
    db.commit();
  }
}

// The three page columns, decided on one reading of the column list.
void add_page_columns(Connection& db) {
  std::vector<std::string> columns = column_names(db, "pages");
  if (!has(columns, "last_modified")) {
    // SQLite refuses an expression default on an added column, so existing
    // pages get the migration's UTC time by an update (which rewrites their
    // full-text entries with the same values through pages_au).
    db.exec("ALTER TABLE pages ADD COLUMN last_modified TEXT DEFAULT ''");
    db.exec(
        "UPDATE pages SET last_modified = strftime('%Y-%m-%dT%H:%M:%S', 'now') "
        "WHERE last_modified = ''");
    db.commit();
  }
  if (!has(columns, "summary")) {
    db.exec("ALTER TABLE pages ADD COLUMN summary TEXT DEFAULT ''");
    db.commit();
  }
  if (!has(columns, "reticulum_dest")) {
    db.exec("ALTER TABLE pages ADD COLUMN reticulum_dest TEXT DEFAULT ''");
    db.commit();
  }
}

// What kind of document a page was read from: '' for a web page (every page
// saved before documents were told apart), 'pdf', 'text' or 'file'
// (doc_type_name in acquire/fetched_page.h).
void add_page_doc_type(Connection& db) {
  if (!has(column_names(db, "pages"), "doc_type")) {
    db.exec("ALTER TABLE pages ADD COLUMN doc_type TEXT NOT NULL DEFAULT ''");
    db.commit();
  }
}

}  // namespace

void run_migrations(Connection& db) {
  rename_subscription_url(db);
  add_remote_page_tags(db);
  add_page_columns(db);
  add_page_doc_type(db);
}

}  // namespace moorlet
