// The HTML token reader (see markup_scanner.h). It follows the tokenizer
// states of the HTML standard where bookmark files and their hand-made
// cousins go: tag open, tag name, the attribute states, markup declarations
// (comments, the doctype, bogus comments), raw text and RCDATA. Named
// character references come from libxml2's table of HTML entities.
#include "web/transfer/markup_scanner.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/utf8.h"

namespace moorlet {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Elements whose contents are not markup: raw text, passed over, and
// RCDATA (<title>, <textarea>), read as text.
bool is_raw_text_element(std::string_view name) {
  return name == "script" || name == "style" || name == "xmp" || name == "iframe" ||
         name == "noembed" || name == "noframes";
}
bool is_rcdata_element(std::string_view name) { return name == "title" || name == "textarea"; }

// The code points the HTML standard puts in place of numeric references to
// the C1 controls 0x80..0x9F, as Windows-1252 has them (0: no replacement).
constexpr char32_t C1_REPLACEMENTS[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t numeric_reference(std::string_view digits, int base) {
  char32_t value = 0;
  for (char c : digits) {
    int digit = is_digit(c) ? c - '0' : lower(c) - 'a' + 10;
    value = value * base + digit;
    if (value > 0x10FFFF) return 0xFFFD;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F && C1_REPLACEMENTS[value - 0x80] != 0) {
    return C1_REPLACEMENTS[value - 0x80];
  }
  return value;
}

// A named reference's code point, or 0. "apos" is HTML's, not in the older
// table libxml2 keeps.
char32_t named_reference(std::string_view name) {
  if (name.empty() || name.size() > 31) return 0;
  if (name == "apos") return '\'';
  char key[32];
  std::memcpy(key, name.data(), name.size());
  key[name.size()] = '\0';
  const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(key));
  return entity != nullptr ? entity->value : 0;
}

// Decodes the reference at the start of `raw` ("&..."), appending it to
// `out`. Returns the bytes used, or 0 when it is no reference (the "&"
// stays as it is).
size_t append_reference(std::string& out, std::string_view raw, bool in_attribute) {
  if (raw.size() < 2) return 0;
  if (raw[1] == '#') {
    size_t pos = 2;
    int base = 10;
    if (pos < raw.size() && (raw[pos] == 'x' || raw[pos] == 'X')) {
      base = 16;
      ++pos;
    }
    const size_t start = pos;
    while (pos < raw.size() && (base == 16 ? std::isxdigit(static_cast<unsigned char>(raw[pos])) != 0
                                           : is_digit(raw[pos]))) {
      ++pos;
    }
    if (pos == start) return 0;
    append_utf8(numeric_reference(raw.substr(start, pos - start), base), out);
    if (pos < raw.size() && raw[pos] == ';') ++pos;
    return pos;
  }
  size_t end = 1;
  while (end < raw.size() && is_alnum(raw[end])) ++end;
  const std::string_view name = raw.substr(1, end - 1);
  if (end < raw.size() && raw[end] == ';') {
    if (char32_t value = named_reference(name)) {
      append_utf8(value, out);
      return end + 1;
    }
    return 0;
  }
  // Without ";", only the old Latin-1 names are references, and the longest
  // of them that begins the name counts: "&ampx" is "&x" in text. In a
  // value, a name followed by more of a name or "=" is left alone.
  for (size_t length = std::min<size_t>(name.size(), 6); length >= 2; --length) {
    const char32_t value = named_reference(name.substr(0, length));
    if (value == 0 || value > 0xFF) continue;
    const char after = 1 + length < raw.size() ? raw[1 + length] : '\0';
    if (in_attribute && (is_alnum(after) || after == '=')) return 0;
    append_utf8(value, out);
    return 1 + length;
  }
  return 0;
}

}  // namespace

const std::string_view* MarkupToken::attribute(std::string_view wanted) const {
  for (const MarkupAttribute& attribute : attributes) {
    if (attribute.name == wanted) return &attribute.raw_value;
  }
  return nullptr;
}

void append_markup_text(std::string& out, std::string_view raw, bool in_attribute) {
  size_t i = 0;
  while (i < raw.size()) {
    size_t special = i;
    while (special < raw.size() && raw[special] != '&' && raw[special] != '\r') ++special;
    out.append(raw.substr(i, special - i));
    i = special;
    if (i == raw.size()) break;
    if (raw[i] == '\r') {
      out += '\n';
      i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    const size_t used = append_reference(out, raw.substr(i), in_attribute);
    if (used == 0) {
      out += '&';
      ++i;
    } else {
      i += used;
    }
  }
}

void MarkupScanner::skip_past(std::string_view marker) {
  const size_t found = html_.find(marker, pos_);
  pos_ = found == std::string_view::npos ? html_.size() : found + marker.size();
}

void MarkupScanner::next(MarkupToken& token) {
  token.attributes.clear();
  token.name.clear();
  token.text = {};
  while (true) {
    if (pos_ >= html_.size()) {
      token.kind = MarkupToken::Kind::END;
      return;
    }
    if (!raw_until_.empty()) {
      // Up to the matching end tag, "</name" followed by a space, "/" or ">".
      size_t end = pos_;
      while (true) {
        end = html_.find("</", end);
        if (end == std::string_view::npos) {
          end = html_.size();
          break;
        }
        const std::string_view rest = html_.substr(end + 2);
        if (starts_with_nocase(rest, raw_until_) &&
            (rest.size() == raw_until_.size() || is_space(rest[raw_until_.size()]) ||
             rest[raw_until_.size()] == '/' || rest[raw_until_.size()] == '>')) {
          break;
        }
        end += 2;
      }
      const std::string_view contents = html_.substr(pos_, end - pos_);
      pos_ = end;
      raw_until_.clear();
      if (raw_is_text_ && !contents.empty()) {
        token.kind = MarkupToken::Kind::TEXT;
        token.text = contents;
        return;
      }
      continue;
    }
    const size_t open = html_.find('<', pos_);
    if (open != pos_) {
      const size_t end = open == std::string_view::npos ? html_.size() : open;
      token.kind = MarkupToken::Kind::TEXT;
      token.text = html_.substr(pos_, end - pos_);
      pos_ = end;
      return;
    }
    const std::string_view rest = html_.substr(pos_ + 1);
    if (!rest.empty() && is_alpha(rest[0])) {
      ++pos_;
      read_tag(token, false);
      if (token.kind == MarkupToken::Kind::END) return;
      if (is_raw_text_element(token.name) || is_rcdata_element(token.name)) {
        raw_until_ = token.name;
        raw_is_text_ = is_rcdata_element(token.name);
      }
      return;
    }
    if (rest.starts_with('/')) {
      if (rest.size() > 1 && is_alpha(rest[1])) {
        pos_ += 2;
        read_tag(token, true);
        return;
      }
      if (rest.size() > 1 && rest[1] == '>') {
        pos_ += 3;  // "</>" is nothing
        continue;
      }
      pos_ += 2;
      skip_past(">");  // a bogus comment
      continue;
    }
    if (rest.starts_with('!')) {
      if (rest.substr(1).starts_with("--")) {
        pos_ += 4;
        // "<!-->" and "<!--->" end at once; otherwise at "-->" or "--!>".
        if (html_.substr(pos_).starts_with(">")) {
          pos_ += 1;
        } else if (html_.substr(pos_).starts_with("->")) {
          pos_ += 2;
        } else {
          const size_t close = html_.find("--", pos_);
          size_t at = close;
          while (at != std::string_view::npos) {
            const std::string_view after = html_.substr(at + 2);
            if (after.starts_with(">")) {
              pos_ = at + 3;
              break;
            }
            if (after.starts_with("!>")) {
              pos_ = at + 4;
              break;
            }
            at = html_.find("--", at + 1);
          }
          if (at == std::string_view::npos) pos_ = html_.size();
        }
        continue;
      }
      if (starts_with_nocase(rest.substr(1), "doctype")) {
        pos_ += 9;
        while (pos_ < html_.size() && is_space(html_[pos_])) ++pos_;
        size_t end = pos_;
        while (end < html_.size() && !is_space(html_[end]) && html_[end] != '>') ++end;
        token.kind = MarkupToken::Kind::DOCTYPE;
        for (char c : html_.substr(pos_, end - pos_)) token.name += lower(c);
        pos_ = end;
        skip_past(">");
        return;
      }
      pos_ += 2;
      skip_past(">");
      continue;
    }
    if (rest.starts_with('?')) {
      pos_ += 2;
      skip_past(">");
      continue;
    }
    // A "<" that opens nothing is text.
    const size_t next_open = html_.find('<', pos_ + 1);
    const size_t end = next_open == std::string_view::npos ? html_.size() : next_open;
    token.kind = MarkupToken::Kind::TEXT;
    token.text = html_.substr(pos_, end - pos_);
    pos_ = end;
    return;
  }
}

// Reads a tag from its name (pos_ at its first letter) to its ">". A tag
// cut off by the end of the text is no tag: the scanner then gives END.
void MarkupScanner::read_tag(MarkupToken& token, bool end_tag) {
  const size_t size = html_.size();
  size_t pos = pos_;
  while (pos < size && !is_space(html_[pos]) && html_[pos] != '/' && html_[pos] != '>') {
    token.name += lower(html_[pos]);
    ++pos;
  }
  while (true) {
    while (pos < size && (is_space(html_[pos]) || html_[pos] == '/')) ++pos;
    if (pos >= size) break;
    if (html_[pos] == '>') {
      pos_ = pos + 1;
      token.kind = end_tag ? MarkupToken::Kind::END_TAG : MarkupToken::Kind::START_TAG;
      if (end_tag) token.attributes.clear();
      return;
    }
    // A name may begin with "=", and runs to a space, "/", ">" or "=".
    const size_t name_start = pos;
    ++pos;
    while (pos < size && !is_space(html_[pos]) && html_[pos] != '/' && html_[pos] != '>' &&
           html_[pos] != '=') {
      ++pos;
    }
    std::string name;
    name.reserve(pos - name_start);
    for (char c : html_.substr(name_start, pos - name_start)) name += lower(c);
    size_t after_name = pos;
    while (after_name < size && is_space(html_[after_name])) ++after_name;
    std::string_view value;
    if (after_name < size && html_[after_name] == '=') {
      pos = after_name + 1;
      while (pos < size && is_space(html_[pos])) ++pos;
      if (pos < size && (html_[pos] == '"' || html_[pos] == '\'')) {
        const size_t close = html_.find(html_[pos], pos + 1);
        if (close == std::string_view::npos) break;
        value = html_.substr(pos + 1, close - pos - 1);
        pos = close + 1;
      } else {
        const size_t start = pos;
        while (pos < size && !is_space(html_[pos]) && html_[pos] != '>') ++pos;
        value = html_.substr(start, pos - start);
      }
    } else {
      pos = after_name;
    }
    if (token.attribute(name) == nullptr) token.attributes.push_back({std::move(name), value});
  }
  pos_ = size;
  token.kind = MarkupToken::Kind::END;
  token.attributes.clear();
}

}  // namespace moorlet
