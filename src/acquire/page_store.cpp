// The one store of a page (see page_store.h). The row is written by one
// statement whose column list says what the page brings: a value the caller
// left out is neither inserted nor updated, so a saved page keeps its own and
// a new one gets the schema's default. The column names are this file's
// own; every value is bound.
#include "acquire/page_store.h"

#include <iostream>
#include <string_view>

#include "acquire/page_keys.h"
#include "base/timestamp.h"
#include "semantic/vector_store.h"
#include "storage/database.h"
#include "storage/saved_pages.h"
#include "storage/tags.h"

namespace moorlet {

namespace {

struct Column {
  std::string_view name;
  std::string_view value;
};

// The columns of `pages` a store writes besides the address, in the order
// every statement names them.
std::vector<Column> columns_of(const PageToStore& page, std::string_view now) {
  std::vector<Column> columns = {{"title", page.title}, {"body", page.body}};
  if (page.note) columns.push_back({"note", *page.note});
  columns.push_back({"last_modified", now});
  columns.push_back({"summary", page.summary});
  if (page.reticulum_dest) columns.push_back({"reticulum_dest", *page.reticulum_dest});
  if (page.doc_type) columns.push_back({"doc_type", *page.doc_type});
  return columns;
}

// INSERT of the address and `columns`; a saved address takes them
// (REPLACE) or is left alone (KEEP).
std::string insert_sql(const std::vector<Column>& columns, WhenSaved when_saved) {
  std::string names = "url", values = "?", updates;
  for (const Column& column : columns) {
    names += ", " + std::string(column.name);
    values += ", ?";
    if (!updates.empty()) updates += ", ";
    updates += std::string(column.name) + " = excluded." + std::string(column.name);
  }
  std::string sql = "INSERT INTO pages (" + names + ") VALUES (" + values + ") ON CONFLICT(url) DO ";
  sql += when_saved == WhenSaved::KEEP ? "NOTHING" : "UPDATE SET " + updates;
  return sql;
}

std::string update_sql(const std::vector<Column>& columns) {
  std::string sets;
  for (const Column& column : columns) {
    if (!sets.empty()) sets += ", ";
    sets += std::string(column.name) + " = ?";
  }
  return "UPDATE pages SET " + sets + " WHERE id = ? AND url = ?";
}

// Writes the row; returns its id and whether its text was written, or
// nothing when UPDATE_ONLY found no such saved page.
std::optional<StoredRow> write_row(const PageToStore& page, Connection& db) {
  const std::string now = local_timestamp();
  const std::vector<Column> columns = columns_of(page, now);
  if (page.when_saved == WhenSaved::UPDATE_ONLY) {
    Statement update = db.prepare(update_sql(columns));
    int index = 1;
    for (const Column& column : columns) update.bind(index++, column.value);
    update.bind(index, page.page_id);
    update.bind(index + 1, page.url);
    update.run();
    if (db.changes() == 0) return std::nullopt;
    return StoredRow{page.page_id, true};
  }
  Statement insert = db.prepare(insert_sql(columns, page.when_saved));
  insert.bind(1, page.url);
  int index = 2;
  for (const Column& column : columns) insert.bind(index++, column.value);
  insert.run();
  const bool written = page.when_saved == WhenSaved::REPLACE || db.changes() > 0;
  const std::optional<int64_t> id = page_id_of(page.url, db);
  if (!id) throw DatabaseError(0, "The page was not stored.");
  return StoredRow{*id, written};
}

// The page's links become `links`, in their order.
void replace_links(int64_t page_id, const std::vector<PageLink>& links, Connection& db) {
  db.prepare("DELETE FROM links WHERE page_id = ?").bind(1, page_id).run();
  Statement insert = db.prepare("INSERT INTO links (page_id, url, label) VALUES (?, ?, ?)");
  for (const PageLink& link : links) insert.bind_all(page_id, link.url, link.label).run();
}

void give_tags(int64_t page_id, const PageToStore& page, Connection& db) {
  if (page.tags.empty()) return;
  if (page.tag_use == TagUse::REPLACE) {
    set_page_tags(page_id, page.tags, db);
    return;
  }
  const std::vector<std::string> names = parse_tag_string(page.tags);
  if (!names.empty()) add_page_tags(page_id, names, db);
}

}  // namespace

std::optional<StoredRow> write_page(const PageToStore& page, Connection& db) {
  const std::optional<StoredRow> stored = write_row(page, db);
  if (!stored) return std::nullopt;
  if (stored->written) {
    // The keys and links go in the transaction of the text, so the
    // duplicates view never sees the text of one store with the hash of
    // another.
    store_page_keys(stored->id, page.url, page.body, db);
    if (page.links) replace_links(stored->id, *page.links, db);
  }
  give_tags(stored->id, page, db);
  return stored;
}

void embed_stored_page(const PageToStore& page, const StoredRow& stored, Connection& db) {
  if (!stored.written) return;
  switch (page.source) {
    case PageSource::FETCHED:
      embed_indexed_page(stored.id, page.title, page.body, db);
      return;
    case PageSource::TYPED:
      embed_manual_page(stored.id, page.title, page.body, db, std::cout);
      return;
    case PageSource::NO_TEXT:
      // Without text, what the person wrote about the page is all it says.
      embed_manual_page(stored.id, page.title, page.note.value_or(""), db, std::cout);
      return;
  }
}

std::optional<StoredRow> store_page(const PageToStore& page) {
  // An error rolls the open transaction back when the pooled connection goes
  // home, so the row, its links, keys and tags change together or not at all.
  PooledConnection db = get_db();
  const std::optional<StoredRow> stored = write_page(page, *db);
  if (!stored) return std::nullopt;
  db->commit();
  embed_stored_page(page, *stored, *db);
  return stored;
}

}  // namespace moorlet
