// Reading the search box (see search_query.h).
//
// The text is read left to right in tokens separated by white space. A
// token that opens with a double quote (or with -" or tag:") runs to the
// next double quote, white space and all; when no quote closes it, or the
// quotes hold nothing usable, it is a plain word up to the next white space
// after all, exactly as if operators did not exist. Any other token is one
// word, which is an operator when it has the form of one and a plain word
// otherwise.

#include "web/search/search_query.h"

#include <algorithm>

#include "acquire/url.h"
#include "base/errors.h"
#include "base/text.h"
#include "storage/tags.h"
#include "web/search/fts_query.h"

namespace moorlet {

namespace {

constexpr char32_t QUOTE = U'"';
constexpr std::u32string_view SITE_PREFIX = U"site:";
constexpr std::u32string_view TAG_PREFIX = U"tag:";

// `text` as an FTS5 string: quoted, inner quotes doubled, NUL (which would
// end the query text in the middle of the string) removed.
std::string quoted(std::string_view text) {
  std::string fts = "\"";
  for (char c : text) {
    if (c == '\0') continue;
    fts += c;
    if (c == '"') fts += '"';
  }
  return fts + '"';
}

// True when `text` begins with `prefix`, ASCII letters compared without case.
bool starts_with_word(std::u32string_view text, std::u32string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char32_t c = text[i];
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    if (c != prefix[i]) return false;
  }
  return true;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(utf8_to_code_points(text)) {}

  SearchQuery read() {
    while (skip_white_space()) {
      if (!read_quoted()) read_word();
    }
    return std::move(query_);
  }

 private:
  bool skip_white_space() {
    while (at_ < text_.size() && is_white_space(text_[at_])) ++at_;
    return at_ < text_.size();
  }

  // A quoted span at the reading position: "...", -"..." or tag:"...".
  // False, reading nothing, when there is none, it is never closed, or it
  // holds nothing usable ("", tag:" "): the token is then read as a word.
  bool read_quoted() {
    const std::u32string_view rest = std::u32string_view(text_).substr(at_);
    const size_t open = quote_at(rest);
    if (open == std::u32string_view::npos) return false;
    const size_t close = rest.find(QUOTE, open + 1);
    if (close == std::u32string_view::npos) return false;

    const std::string inside = code_points_to_utf8(rest.substr(open + 1, close - open - 1));
    if (trim_white_space(inside).empty()) return false;
    if (open == 0) {
      query_.phrases.push_back(inside);
    } else if (open == 1) {
      query_.excluded.push_back(inside);
    } else if (!add_tags(inside)) {
      return false;
    }
    operator_read();
    at_ += close + 1;
    return true;
  }

  // Where the opening quote of an operator stands in `token` (0 for "...",
  // 1 for -"...", 4 for tag:"..."); npos when it opens none.
  static size_t quote_at(std::u32string_view token) {
    size_t open = 0;
    if (starts_with_word(token, TAG_PREFIX)) {
      open = TAG_PREFIX.size();
    } else if (token.starts_with(U'-')) {
      open = 1;
    }
    return open < token.size() && token[open] == QUOTE ? open : std::u32string_view::npos;
  }

  void read_word() {
    size_t end = at_;
    while (end < text_.size() && !is_white_space(text_[end])) ++end;
    const std::u32string_view word = std::u32string_view(text_).substr(at_, end - at_);
    at_ = end;
    const std::string utf8 = code_points_to_utf8(word);

    if (quote_at(word) != std::u32string_view::npos) {
      // A quote that opens nothing usable: the whole token is a plain word.
    } else if (starts_with_word(word, SITE_PREFIX)) {
      if (std::optional<std::string> site = normalise_site(code_points_to_utf8(word.substr(SITE_PREFIX.size())))) {
        query_.sites.push_back(std::move(*site));
        operator_read();
        return;
      }
    } else if (starts_with_word(word, TAG_PREFIX)) {
      if (add_tags(code_points_to_utf8(word.substr(TAG_PREFIX.size())))) {
        operator_read();
        return;
      }
    } else if (word.starts_with(U'-')) {
      const std::string excluded = code_points_to_utf8(word.substr(1));
      if (!strip_query_syntax(excluded).empty()) {
        query_.excluded.push_back(excluded);
        operator_read();
        return;
      }
    }
    query_.words.push_back(utf8);
    query_.last_word_is_prefix = true;
  }

  // Adds the tag names of `operand`; false, adding nothing, when it names
  // none.
  bool add_tags(std::string_view operand) {
    std::vector<std::string> names = parse_tag_string(operand);
    if (names.empty()) return false;
    for (std::string& name : names) {
      if (std::find(query_.tags.begin(), query_.tags.end(), name) == query_.tags.end()) {
        query_.tags.push_back(std::move(name));
      }
    }
    return true;
  }

  void operator_read() { query_.last_word_is_prefix = false; }

  std::u32string text_;
  size_t at_ = 0;
  SearchQuery query_;
};

// A host as sites are compared: lower case, without a trailing dot or one
// leading "www." (which canonical addresses drop too).
std::string comparable_host(std::string host) {
  host = lower_for_search(host);
  while (host.ends_with('.')) host.pop_back();
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

bool is_host_character(unsigned char c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_word_character(unsigned char c) { return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

SearchQuery parse_search_query(std::string_view text) { return Reader(text).read(); }

std::optional<std::string> required_match(const SearchQuery& query) {
  std::vector<std::string> terms = fts_word_terms(query.words, query.last_word_is_prefix);
  for (const std::string& phrase : query.phrases) terms.push_back(quoted(phrase));
  if (!terms.empty()) return join_strings(terms, " ");
  if (query.filters_only()) return std::nullopt;
  return std::string(EMPTY_PHRASE);
}

std::optional<std::string> excluded_match(const SearchQuery& query) {
  if (query.excluded.empty()) return std::nullopt;
  std::vector<std::string> terms;
  for (const std::string& excluded : query.excluded) terms.push_back(quoted(excluded));
  return join_strings(terms, " OR ");
}

std::optional<std::string> ranking_match(const SearchQuery& query) {
  std::optional<std::string> required = required_match(query);
  if (!required) return std::nullopt;
  std::optional<std::string> excluded = excluded_match(query);
  if (!excluded) return required;
  return "(" + *required + ") NOT (" + *excluded + ")";
}

std::optional<std::string> site_candidates_match(const SearchQuery& query) {
  if (query.sites.empty()) return std::nullopt;
  std::vector<std::string> hosts;
  for (const std::string& site : query.sites) {
    // Outside ASCII the engine's idea of a word character is its own.
    if (std::any_of(site.begin(), site.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return std::nullopt;
    }
    hosts.push_back(quoted(site));
  }
  return "url : (" + join_strings(hosts, " OR ") + ")";
}

std::string semantic_text(const SearchQuery& query, std::string_view typed) {
  if (!query.has_operators()) return std::string(trim_white_space(typed));
  std::vector<std::string> words = query.words;
  words.insert(words.end(), query.phrases.begin(), query.phrases.end());
  return join_strings(words, " ");
}

std::string suggestion_text(const SearchQuery& query, std::string_view typed) { return semantic_text(query, typed); }

std::optional<std::string> normalise_site(std::string_view operand) {
  std::string host = lower_for_search(operand);
  if (const size_t scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const size_t user = host.rfind('@'); user != std::string::npos) host.erase(0, user + 1);
  host = host.substr(0, host.find(':'));
  if (host.starts_with("*.")) host.erase(0, 2);
  while (host.starts_with('.')) host.erase(0, 1);
  host = comparable_host(std::move(host));
  if (host.empty()) return std::nullopt;
  bool host_characters = true, word_character = false;
  for (char c : host) {
    host_characters = host_characters && is_host_character(static_cast<unsigned char>(c));
    word_character = word_character || is_word_character(static_cast<unsigned char>(c));
  }
  if (!host_characters || !word_character) return std::nullopt;
  return host;
}

bool on_any_site(std::string_view url, const std::vector<std::string>& sites) {
  const UrlParts parts = split_url(url);
  if (!parts.has_netloc) return false;
  std::string host;
  try {
    host = comparable_host(split_host_port(parts.netloc, url).host);
  } catch (const InvalidValue&) {
    return false;
  }
  return std::any_of(sites.begin(), sites.end(), [&](const std::string& site) {
    return host == site || (host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.');
  });
}

}  // namespace moorlet
