// Marks of the full-text engine made unambiguous and turned into HTML (see
// marked_text.h).

#include "web/marked_text.h"

#include <algorithm>

#include "storage/code_points.h"
#include "web/escape.h"

namespace moorlet {

namespace {

constexpr char32_t OPEN = 0xE000, CLOSE = 0xE001, SECOND_OPEN = 0xE002, SECOND_CLOSE = 0xE003;

bool is_mark(char32_t c) { return c == OPEN || c == CLOSE; }

}  // namespace

std::string without_marks(std::string_view text) {
  std::u32string kept;
  for (char32_t c : utf8_to_code_points(text)) {
    if (!is_mark(c)) kept.push_back(c);
  }
  return code_points_to_utf8(kept);
}

std::string own_marks(std::string_view marked, std::optional<std::string_view> second) {
  if (!second) return std::string(marked);
  const std::u32string first_text = utf8_to_code_points(marked);
  const std::u32string second_text = utf8_to_code_points(*second);
  if (first_text.size() != second_text.size()) return without_marks(marked);
  std::u32string own;
  own.reserve(first_text.size());
  for (size_t i = 0; i < first_text.size(); ++i) {
    const char32_t a = first_text[i], b = second_text[i];
    if (a == b) {
      if (!is_mark(a)) own.push_back(a);  // the page's own text
    } else if ((a == OPEN && b == SECOND_OPEN) || (a == CLOSE && b == SECOND_CLOSE)) {
      own.push_back(a);  // a mark the engine put here
    } else {
      return without_marks(marked);
    }
  }
  return code_points_to_utf8(own);
}

std::string marked_html(std::string_view marked, bool* carried) {
  bool open = carried != nullptr && *carried;
  std::string html = open ? "<mark>" : "";
  size_t from = 0;
  while (from <= marked.size()) {
    const size_t open_at = marked.find(MARK_OPEN, from);
    const size_t close_at = marked.find(MARK_CLOSE, from);
    const size_t at = std::min(open_at, close_at);
    html += esc(marked.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    const bool opens = at == open_at;
    if (opens && !open) html += "<mark>";
    if (!opens && open) html += "</mark>";
    open = opens;
    from = at + MARK_OPEN.size();  // both marks are three bytes long
  }
  if (open) html += "</mark>";
  if (carried != nullptr) *carried = open;
  return html;
}

}  // namespace moorlet
