// Page ids from forms and page removal (see page_ids.h).
#include "web/kit/page_ids.h"

#include <charconv>
#include <string>

#include "storage/database.h"

namespace moorlet {

std::optional<int64_t> parse_integer(std::string_view text) {
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(SPACE) - first + 1);

  std::string digits;
  if (text.starts_with('+') || text.starts_with('-')) {
    if (text.front() == '-') digits = "-";
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  digits += text;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

void delete_page_rows(int64_t page_id, Connection& db) {
  db.prepare("DELETE FROM page_tags WHERE page_id = ?").bind(1, page_id).run();
  db.prepare("DELETE FROM links WHERE page_id = ?").bind(1, page_id).run();
  db.prepare("DELETE FROM pages WHERE id = ?").bind(1, page_id).run();
}

}  // namespace moorlet
