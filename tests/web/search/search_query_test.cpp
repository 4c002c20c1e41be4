// Reading the search box: which tokens are operators, what a malformed one
// becomes, and the FTS5 queries made of them (what was typed stays inside
// quoted strings).
#include "web/search/search_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web/search/fts_query.h"

namespace moorlet {
namespace {

using Strings = std::vector<std::string>;

// Pins down how typed text becomes a SearchQuery and how that becomes FTS5 match strings.
// parse_search_query sorts the text into words, phrases, excluded terms, sites and tags, and the
// match functions then build their queries from that result. An absent query means there is
// nothing to ask the index, which differs from a query that matches nothing. on_any_site and
// normalise_site are tested on their own, with addresses and site names as input.
TEST(SearchQuery, ReadsOperatorsBesidePlainWords) {
  struct Case {
    const char* typed;
    Strings words, phrases, excluded, sites, tags;
    bool prefix;
  };
  // Tags are lowered and split at commas, while quotes keep "deep reads" in one piece. Spaces
  // inside a phrase stay as typed, and a closing quote ends its token, so the c after "a b"
  // becomes a word of its own.
  const Case cases[] = {
      {"slow web gardening", {"slow", "web", "gardening"}, {}, {}, {}, {}, true},
      {"rust site:Example.org", {"rust"}, {}, {}, {"example.org"}, {}, false},
      {"site:https://www.docs.example.org/a?b", {}, {}, {}, {"docs.example.org"}, {}, false},
      {"tag:News TAG:\"Deep Reads\" tag:a,b", {}, {}, {}, {}, {"news", "deep reads", "a", "b"}, false},
      {"\"two words\" moss", {"moss"}, {"two words"}, {}, {}, {}, true},
      {"fern -spam -\"bad  phrase\"", {"fern"}, {}, {"spam", "bad  phrase"}, {}, {}, false},
      {"\"a b\"c", {"c"}, {"a b"}, {}, {}, {}, true},
      // Malformed operators are plain words.
      {"site: tag: - c++ -", {"site:", "tag:", "-", "c++", "-"}, {}, {}, {}, {}, true},
      {"site:/// site:.. tag:,", {"site:///", "site:..", "tag:,"}, {}, {}, {}, {}, true},
      {"\"unclosed quote here", {"\"unclosed", "quote", "here"}, {}, {}, {}, {}, true},
      {"\"\" -\"\" tag:\" \"", {"\"\"", "-\"\"", "tag:\"", "\""}, {}, {}, {}, {}, true},
      {"tag:\"\"a -\"\"b \"\"c", {"tag:\"\"a", "-\"\"b", "\"\"c"}, {}, {}, {}, {}, true},  // one word each
      {"-+ -* a", {"-+", "-*", "a"}, {}, {}, {}, {}, true},
      {"c-3po e-mail", {"c-3po", "e-mail"}, {}, {}, {}, {}, true},
  };
  for (const Case& c : cases) {
    const SearchQuery q = parse_search_query(c.typed);
    EXPECT_EQ(q.words, c.words) << c.typed;
    EXPECT_EQ(q.phrases, c.phrases) << c.typed;
    EXPECT_EQ(q.excluded, c.excluded) << c.typed;
    EXPECT_EQ(q.sites, c.sites) << c.typed;
    EXPECT_EQ(q.tags, c.tags) << c.typed;
    // The flag says whether the typed text ends in a plain word, which may still be unfinished:
    // true for "two words" followed by moss, false once an operator comes last. Without words it
    // has no meaning, so the values in those rows are not checked.
    if (!q.words.empty()) EXPECT_EQ(q.last_word_is_prefix, c.prefix) << c.typed;
  }
}

// Without operators the ranking query is the sanitiser's, character for
// character.
TEST(SearchQuery, PlainTextRanksAsTheSanitiserReadsIt) {
  for (const char* typed : {"Slow web gardening", "the art of war", "garden the", "the garden", "the a",
                            "don't panic", "c++ -", "example.com", "started docs.example.com", "(x) OR y*",
                            "café  crème", "unclosed \"quote"}) {
    const SearchQuery q = parse_search_query(typed);
    EXPECT_FALSE(q.has_operators()) << typed;
    EXPECT_EQ(ranking_match(q), sanitize_fts_query(typed)) << typed;
    // The text for the semantic search must come back untouched, down to the double space in "café
    // crème".
    EXPECT_EQ(semantic_text(q, typed), typed) << typed;
  }
}

TEST(SearchQuery, FullTextQueries) {
  struct Case {
    const char* typed;
    // An absent value means no such query is made, as for "tag:news". It must not be confused with
    // the empty string in quotes that "the -spam" gives: a word was typed there, so the search has
    // to find nothing and not list pages by filter alone.
    std::optional<std::string> ranking, required, excluded, sites;
  };
  const Case cases[] = {
      {"rust site:example.org", "\"rust\"", "\"rust\"", std::nullopt, "url : (\"example.org\")"},
      {"moss \"old stone\" -wall", "(\"moss\" \"old stone\") NOT (\"wall\")", "\"moss\" \"old stone\"",
       "\"wall\"", std::nullopt},
      {"tag:news", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"-spam site:a.example site:b.example", std::nullopt, std::nullopt, "\"spam\"",
       "url : (\"a.example\" OR \"b.example\")"},
      {"the -spam", "(\"\") NOT (\"spam\")", "\"\"", "\"spam\"", std::nullopt},  // only a stopword: nothing
      {"-a\"b", std::nullopt, std::nullopt, "\"a\"\"b\"", std::nullopt},  // a quote inside stays text
      {"site:bücher.example", std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // checked row by row
  };
  for (const Case& c : cases) {
    const SearchQuery q = parse_search_query(c.typed);
    EXPECT_EQ(ranking_match(q), c.ranking) << c.typed;
    EXPECT_EQ(required_match(q), c.required) << c.typed;
    EXPECT_EQ(excluded_match(q), c.excluded) << c.typed;
    EXPECT_EQ(site_candidates_match(q), c.sites) << c.typed;
  }
  // A NUL cannot end a quoted string early.
  const SearchQuery nul = parse_search_query(std::string("\"a\0b\"", 5));
  // The length 5 is passed because a plain literal would end at the NUL. The NUL is dropped, so a
  // and b join inside the quotes.
  EXPECT_EQ(required_match(nul), "\"ab\"");
}

TEST(SearchQuery, SitesAndHosts) {
  const std::vector<std::string> sites = {"example.org"};
  struct Case {
    const char* url;
    bool on_site;
  };
  const Case cases[] = {
      {"https://example.org/", true},
      {"https://blog.example.org/post", true},
      {"https://www.Example.ORG./x", true},
      {"https://user@deep.sub.example.org:8443/", true},
      {"https://badexample.org/", false},
      {"https://example.org.evil.example/", false},
      {"https://other.example/example.org", false},
      {"example.org/no-scheme", false},
      {"https://[::1]/", false},
      {"https://example.org:99999/", false},  // an address with no readable host
  };
  for (const Case& c : cases) EXPECT_EQ(on_any_site(c.url, sites), c.on_site) << c.url;

  EXPECT_EQ(normalise_site("*.Example.org"), "example.org");
  EXPECT_EQ(normalise_site("www.example.org:8080"), "example.org");
  EXPECT_EQ(normalise_site("ex\"ample"), std::nullopt);
  EXPECT_EQ(normalise_site(".-."), std::nullopt);
}

}  // namespace
}  // namespace moorlet
