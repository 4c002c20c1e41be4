// Tags: reading tag strings and the three operations on tag assignments.
//
// Names are normalised once, on the way in: control characters dropped,
// split at ",", trimmed of Unicode white space, lower-cased code point by
// code point (lower_for_names: a tag is a name, not a search word).
// Everything stored in `tags.name` has been through parse_tag_string, so
// comparing names is comparing bytes, and SQLite's default collation sorts
// them in code-point order.

#include "storage/tags.h"

#include <algorithm>

#include "base/text.h"
#include "storage/database.h"

namespace moorlet {

namespace {

// One part of a tag string as a name: trimmed and lower-cased, UTF-8 encoded.
std::string normalise(const char32_t* begin, const char32_t* end) {
  while (begin < end && is_white_space(*begin)) ++begin;
  while (end > begin && is_white_space(end[-1])) --end;
  return lower_for_names(code_points_to_utf8(std::u32string_view(begin, static_cast<size_t>(end - begin))));
}

}  // namespace

std::vector<std::string> parse_tag_string(std::string_view tag_string) {
  std::u32string code_points = utf8_to_code_points(remove_control_characters(tag_string));
  std::vector<std::string> names;
  const char32_t* part = code_points.data();
  const char32_t* end = part + code_points.size();
  while (true) {
    const char32_t* comma = std::find(part, end, U',');
    std::string name = normalise(part, comma);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
    if (comma == end) break;
    part = comma + 1;
  }
  return names;
}

std::string join_tag_names(const std::vector<std::string>& names) { return join_text(names, ", "); }

std::vector<std::string> get_page_tags(int64_t page_id, Connection& db) {
  Statement query = db.prepare(
      "SELECT t.name FROM tags t JOIN page_tags pt ON pt.tag_id = t.id "
      "WHERE pt.page_id = ? ORDER BY t.name");
  query.bind(1, page_id);
  std::vector<std::string> names;
  while (query.step()) names.push_back(query.text(0));
  return names;
}

std::unordered_map<int64_t, std::vector<std::string>> get_tags_of_pages(
    std::span<const int64_t> page_ids, Connection& db) {
  std::unordered_map<int64_t, std::vector<std::string>> tags;
  if (page_ids.empty()) return tags;
  CachedStatement query = db.cached(
      "SELECT pt.page_id, t.name FROM tags t JOIN page_tags pt ON pt.tag_id = t.id "
      "WHERE pt.page_id IN (SELECT value FROM json_each(?)) ORDER BY pt.page_id, t.name");
  query->bind(1, json_id_array(page_ids));
  while (query->step()) tags[query->integer(0)].push_back(query->text(1));
  return tags;
}

void set_page_tags(int64_t page_id, std::string_view tag_string, Connection& db) {
  db.prepare("DELETE FROM page_tags WHERE page_id = ?").bind(1, page_id).run();
  Statement add_tag = db.prepare("INSERT OR IGNORE INTO tags (name) VALUES (?)");
  Statement find_tag = db.prepare("SELECT id FROM tags WHERE name = ?");
  Statement assign = db.prepare("INSERT OR IGNORE INTO page_tags (page_id, tag_id) VALUES (?, ?)");
  for (const std::string& name : parse_tag_string(tag_string)) {
    add_tag.bind(1, name).run();
    find_tag.bind(1, name);
    find_tag.step();  // the row exists: it was there or was just inserted
    int64_t tag_id = find_tag.integer(0);
    find_tag.reset();
    assign.bind_all(page_id, tag_id).run();
  }
}

void add_page_tags(int64_t page_id, const std::vector<std::string>& new_names, Connection& db) {
  std::vector<std::string> names = get_page_tags(page_id, db);
  const size_t before = names.size();
  names.insert(names.end(), new_names.begin(), new_names.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() == before) return;  // nothing new: leave the assignments alone
  set_page_tags(page_id, join_tag_names(names), db);
}

void cleanup_orphaned_tags(Connection& db) {
  db.exec("DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM page_tags)");
}

}  // namespace moorlet
