// Tags: reading tag strings and the three operations on tag assignments.
//
// Names are normalised once, on the way in: split at ",", trimmed of Unicode
// white space, lower-cased code point by code point. Everything stored in
// `tags.name` has been through parse_tag_string, so comparing names is
// comparing bytes, and SQLite's default collation sorts them in code-point
// order.

#include "storage/tags.h"

#include <utf8proc.h>

#include <algorithm>

#include "storage/database.h"

namespace moorlet {

namespace {

constexpr utf8proc_int32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Unicode white space for trimming: the space separators plus the characters
// whose bidirectional class is white space or a separator (tab, line feed,
// the information separators, U+0085, U+2028, ...).
bool is_white_space(utf8proc_int32_t code_point) {
  const utf8proc_property_t* property = utf8proc_get_property(code_point);
  return property->category == UTF8PROC_CATEGORY_ZS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_B ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

// The code points of `text`; a byte that does not start valid UTF-8 becomes
// U+FFFD, so a badly encoded name is kept (visibly) rather than dropped.
std::vector<utf8proc_int32_t> decode(std::string_view text) {
  std::vector<utf8proc_int32_t> code_points;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &code_point);
    if (used <= 0) {
      code_point = REPLACEMENT_CHARACTER;
      used = 1;
    }
    code_points.push_back(code_point);
    bytes += used;
    left -= used;
  }
  return code_points;
}

// One part of a tag string as a name: trimmed and lower-cased, UTF-8 encoded.
std::string normalise(const utf8proc_int32_t* begin, const utf8proc_int32_t* end) {
  while (begin < end && is_white_space(*begin)) ++begin;
  while (end > begin && is_white_space(end[-1])) --end;
  std::string name;
  utf8proc_uint8_t buffer[4];
  for (; begin < end; ++begin) {
    utf8proc_ssize_t size = utf8proc_encode_char(utf8proc_tolower(*begin), buffer);
    name.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
  }
  return name;
}

}  // namespace

std::vector<std::string> parse_tag_string(std::string_view tag_string) {
  std::vector<utf8proc_int32_t> code_points = decode(tag_string);
  std::vector<std::string> names;
  const utf8proc_int32_t* part = code_points.data();
  const utf8proc_int32_t* end = part + code_points.size();
  while (true) {
    const utf8proc_int32_t* comma = std::find(part, end, static_cast<utf8proc_int32_t>(','));
    std::string name = normalise(part, comma);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
    if (comma == end) break;
    part = comma + 1;
  }
  return names;
}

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
  Statement query = db.prepare(
      "SELECT pt.page_id, t.name FROM tags t JOIN page_tags pt ON pt.tag_id = t.id "
      "WHERE pt.page_id IN (SELECT value FROM json_each(?)) ORDER BY pt.page_id, t.name");
  query.bind(1, json_id_array(page_ids));
  while (query.step()) tags[query.integer(0)].push_back(query.text(1));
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

void cleanup_orphaned_tags(Connection& db) {
  db.exec("DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM page_tags)");
}

}  // namespace moorlet
