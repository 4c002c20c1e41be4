// Configuration file reader (see config.h). The parser walks the text line by
// line keeping a stack of open sections: a heading with n brackets closes
// every section at depth n or deeper and opens a child of the one at depth
// n - 1. Every rejected line is reported with its number so that a user can
// find it; nothing is guessed.
#include "reticulum/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace reticulum {

namespace {

// Neither a carriage return nor a line feed counts as blank here. Config::parse has already cut
// the text at line feeds, and trim handles the carriage return itself.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the caller's characters and copies nothing, so the result lives only as long
// as that text. Stripping '\r' lets files with CRLF line ends parse like LF ones, because the
// split at '\n' leaves the '\r' on the line.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holding a non-ASCII byte can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// True when what follows a value or heading is nothing or a comment.
bool only_comment(std::string_view rest) {
  rest = trim(rest);
  return rest.empty() || rest.front() == '#';
}

}  // namespace

// Case and outer blanks are ignored, so " YES " gives true. Any other text, the empty string
// included, gives nullopt, which get_bool turns into an error.
std::optional<bool> parse_config_bool(std::string_view text) {
  const std::string word = lower(trim(text));
  if (word == "yes" || word == "true" || word == "on" || word == "1") return true;
  if (word == "no" || word == "false" || word == "off" || word == "0") return false;
  return std::nullopt;
}

// Compares keys exactly, in file order. The parser rejects repeated keys, so the first match is
// the only one in a parsed section. The pointer refers into entries_, so it must not outlive the
// section.
const std::string* ConfigSection::find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<std::string> ConfigSection::get(std::string_view key) const {
  const std::string* value = find(key);
  if (!value) return std::nullopt;
  return *value;
}

// The fallback stands in only for an absent key. A line "key =" stores an empty value, and that
// empty string is returned.
std::string ConfigSection::get_string(std::string_view key, std::string_view fallback) const {
  const std::string* value = find(key);
  return value ? *value : std::string(fallback);
}

// A value that is present but not a boolean word throws rather than falling back, so a typing
// error cannot silently select the default.
bool ConfigSection::get_bool(std::string_view key, bool fallback) const {
  const std::string* value = find(key);
  if (!value) return fallback;
  if (auto flag = parse_config_bool(*value)) return *flag;
  throw ConfigError(path_ + ": " + std::string(key) + " = \"" + *value +
                    "\" is not Yes/No or True/False");
}

long long ConfigSection::get_int(std::string_view key, long long fallback, long long min,
                                 long long max) const {
  const std::string* value = find(key);
  // The fallback is returned as given; min and max apply only to a value found in the section.
  if (!value) return fallback;
  long long number = 0;
  const char* begin = value->data();
  const char* end = begin + value->size();
  auto [ptr, ec] = std::from_chars(begin, end, number);
  // from_chars stops at the first character that does not fit, so "42x" yields 42 with ptr short
  // of the end, and only the ptr test rejects it. A number too large for long long is reported
  // through ec. Leading blanks and a plus sign are refused too.
  if (ec != std::errc() || ptr != end || value->empty() || number < min || number > max) {
    throw ConfigError(path_ + ": " + std::string(key) + " = \"" + *value +
                      "\" is not a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max));
  }
  return number;
}

std::vector<std::string> ConfigSection::get_list(std::string_view key) const {
  std::vector<std::string> items;
  const std::string* value = find(key);
  if (!value) return items;
  std::string_view rest = *value;
  // For "a, ,b," the rounds see "a", a blank item, "b" and an empty rest, giving {a, b}. Without a
  // comma, substr(0, npos) takes all that remains and the loop ends after that item.
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

// Searches direct children only, not deeper levels. The pointer refers into subsections_ and is
// valid while this section lives unchanged.
const ConfigSection* ConfigSection::subsection(std::string_view name) const {
  for (const auto& section : subsections_) {
    if (section.name_ == name) return &section;
  }
  return nullptr;
}

// Fills the caller's Config in place, one line at a time. open_[d] is the open section at depth d,
// with the root at 0, so open_.back() is where the next entry goes.
class ConfigParser {
 public:
  explicit ConfigParser(Config& root) : root_(root) { open_.push_back(&root_); }

  void line(std::string_view text) {
    // Blank and comment lines are counted as well, and before anything can fail, so that the
    // number in a message matches the one an editor shows.
    ++number_;
    text = trim(text);
    if (text.empty() || text.front() == '#') return;
    if (text.front() == '[') {
      heading(text);
    } else {
      entry(text);
    }
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw ConfigError("line " + std::to_string(number_) + ": " + why);
  }

  // For "[[TCP Transport]] # x", depth is 2, close is 15 and closing is 2, which leaves " # x" to
  // be accepted as a comment. The name ends at the first ']', so it cannot contain one.
  void heading(std::string_view text) {
    size_t depth = 0;
    while (depth < text.size() && text[depth] == '[') ++depth;
    size_t close = text.find(']', depth);
    if (close == std::string_view::npos) fail("heading \"" + std::string(text) + "\" has no closing ]");
    std::string_view name = trim(text.substr(depth, close - depth));
    size_t closing = 0;
    while (close + closing < text.size() && text[close + closing] == ']') ++closing;
    if (closing != depth) fail("heading \"" + std::string(text) + "\" has unbalanced brackets");
    if (!only_comment(text.substr(close + closing))) {
      fail("unexpected text after heading \"" + std::string(text.substr(0, close + closing)) + "\"");
    }
    if (name.empty()) fail("heading with an empty name");
    // With only the root open the size is 1, so "[a]" is accepted and "[[a]]" is not. Passing this
    // test also means that the resize below can only shrink the stack, never add null pointers.
    if (depth > open_.size()) {
      fail("\"" + std::string(text.substr(0, close + closing)) + "\" is not inside a section with one bracket less");
    }
    // With the root, [interfaces] and [[A]] open, "[[B]]" cuts the stack to two, which makes
    // [interfaces] the parent. Depth is at least 1 here, so the root always stays.
    open_.resize(depth);
    ConfigSection& parent = *open_.back();
    // Only siblings are compared; the same name may appear under different parents.
    if (parent.subsection(name)) fail("section \"" + std::string(name) + "\" appears twice");
    std::string path = parent.path_.empty() ? "" : parent.path_ + " ";
    path += std::string(depth, '[') + std::string(name) + std::string(depth, ']');
    parent.subsections_.emplace_back(std::string(name), path);
    // The address is taken after emplace_back, which may move the earlier siblings to new storage.
    open_.push_back(&parent.subsections_.back());
  }

  void entry(std::string_view text) {
    // The first "=" splits the line, so later ones belong to the value: "a = b=c" stores "b=c"
    // under "a".
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      fail("expected \"key = value\" or a [section] heading, found \"" + std::string(text) + "\"");
    }
    std::string key(trim(text.substr(0, equals)));
    if (key.empty()) fail("a value without a key");
    std::string value = parse_value(trim(text.substr(equals + 1)));
    ConfigSection& section = *open_.back();
    // This test must come before the next line, which moves key away.
    if (section.find(key)) fail("key \"" + key + "\" appears twice in the same section");
    section.entries_.emplace_back(std::move(key), std::move(value));
  }

  // Expects text already trimmed. A quoted value runs to the next quote of the same kind, with no
  // escapes, and keeps its inner blanks and "#": "a # b" in quotes yields those five characters.
  std::string parse_value(std::string_view text) const {
    if (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
      size_t end = text.find(text.front(), 1);
      if (end == std::string_view::npos) fail("unterminated quote in " + std::string(text));
      if (!only_comment(text.substr(end + 1))) fail("unexpected text after the quoted value " + std::string(text));
      return std::string(text.substr(1, end - 1));
    }
    // An unquoted value ends where a comment starts: a "#" at its start or
    // after white space. "#" inside a word (a passphrase, say) stays.
    for (size_t i = 0; i < text.size(); ++i) {
      // In "pass#1 # note" the first "#" follows an "s" and stays; the second follows a space, so
      // the result is "pass#1".
      if (text[i] == '#' && (i == 0 || is_blank(text[i - 1]))) return std::string(trim(text.substr(0, i)));
    }
    return std::string(text);
  }

  Config& root_;
  // Currently open sections, root first. Pointers stay valid because a
  // section's subsection list only grows while it is the last one open at
  // its depth, and nothing deeper is open then.
  std::vector<ConfigSection*> open_;
  size_t number_ = 0;
};

Config Config::parse(std::string_view text) {
  static constexpr std::string_view BOM = "\xEF\xBB\xBF";
  // A byte order mark left in place would become part of the first line, and a heading there would
  // no longer start with "[".
  if (text.substr(0, BOM.size()) == BOM) text.remove_prefix(BOM.size());
  Config config;
  ConfigParser parser(config);
  while (!text.empty()) {
    size_t end = text.find('\n');
    parser.line(text.substr(0, end));
    // This break is what ends a text without a final newline: npos + 1 wraps to 0, so
    // remove_prefix would take nothing off and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return config;
}

// An empty file gives a Config without entries or sections, not an error.
Config Config::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ConfigError("cannot read " + path);
  try {
    return parse(text.str());
  } catch (const ConfigError& e) {
    throw ConfigError(path + ": " + e.what());
  }
}

}  // namespace reticulum
