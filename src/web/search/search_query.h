// What a person typed into the search box, read into plain words and the
// operators beside them:
//
//   site:example.org   results whose address is on that host or one of its
//                      subdomains (several: any of them)
//   tag:name           results carrying that tag (several: all of them;
//                      tag:"two words" and tag:a,b work too)
//   "two words"        the words next to each other, in that order
//   -word, -"a phrase" results that do not hold the word or the phrase
//
// Everything else is a plain word and keeps exactly the meaning it had
// before operators existed (fts_query.h): a text without operators reads as
// sanitize_fts_query reads it. An operator that is not well formed ("site:"
// with nothing usable after it, a lone "-", a quote that is never closed) is
// no operator but plain words, so no query is ever an error.
//
// The FTS5 texts built here hold what was typed only inside double-quoted
// FTS5 strings (quotes removed or doubled), never as syntax.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

struct SearchQuery {
  std::vector<std::string> words;     // plain words, as typed
  bool last_word_is_prefix = false;   // the last thing typed was the last plain word
  std::vector<std::string> phrases;   // the text inside each pair of quotes
  std::vector<std::string> excluded;  // words and phrases after "-", as typed (quotes removed)
  std::vector<std::string> sites;     // hosts, normalised by normalise_site
  std::vector<std::string> tags;      // tag names, trimmed and lower-cased

  bool has_operators() const { return !phrases.empty() || !excluded.empty() || !sites.empty() || !tags.empty(); }
  // True when nothing but filters was typed (sites, tags, exclusions): such a
  // query lists the pages that pass them, newest first.
  bool filters_only() const { return words.empty() && phrases.empty(); }
  // True when a page must pass more than the full-text match: a site or a
  // tag to check.
  bool has_filters() const { return !sites.empty() || !tags.empty(); }
};

SearchQuery parse_search_query(std::string_view text);

// The FTS5 query for the words and phrases that a result must hold, the
// exclusions left out: the sanitised plain words (fts_word_terms) and one
// FTS5 string per phrase, side by side (FTS5 reads that as AND). The empty
// phrase, which matches nothing, when plain words were typed but none is
// left. Nothing for a query of filters only.
std::optional<std::string> required_match(const SearchQuery& query);

// The FTS5 query that matches any excluded word or phrase; nothing when
// there are none.
std::optional<std::string> excluded_match(const SearchQuery& query);

// required_match with the exclusions taken out by FTS5's NOT: the query that
// ranks results. Nothing for a query of filters only.
std::optional<std::string> ranking_match(const SearchQuery& query);

// The FTS5 query, over a table with a `url` column, that every page on one
// of the query's sites matches (the host's words in a row in the address):
// a superset, which site_matches then checks exactly. Nothing when there
// are no sites, or a site holds characters whose words the engine might
// read differently; the caller then checks every candidate.
std::optional<std::string> site_candidates_match(const SearchQuery& query);

// The text the semantic engine embeds: the plain words and the phrases'
// words, without operators. `typed` (trimmed) itself when there are no
// operators, so plain searches embed exactly what was typed.
std::string semantic_text(const SearchQuery& query, std::string_view typed);

// The same words for the trusted-site suggestions, which look for each word
// in link labels.
std::string suggestion_text(const SearchQuery& query, std::string_view typed);

// `operand` of site: as a host to compare with (lower case, without a
// scheme, path, port, leading "*." or "www.", or trailing dot); nothing when
// it does not look like a host name.
std::optional<std::string> normalise_site(std::string_view operand);

// True when the host of `url` (compared as normalise_site leaves hosts) is
// one of `sites` or a subdomain of one. A URL without a readable host is on
// no site.
bool on_any_site(std::string_view url, const std::vector<std::string>& sites);

}  // namespace moorlet
