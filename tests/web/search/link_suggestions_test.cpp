// The trusted-site suggestions against their plain definition (every link in
// id order, Python's lower case, exclusions, repeats, the limit), whichever
// way they are found: through the label trigram index or by reading every
// link. And the index itself: filled for an older file, kept in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "storage/database.h"
#include "support/temp_database.h"
#include "web/search/label_terms.h"
#include "web/search/link_suggestions.h"

namespace moorlet {
namespace {

int64_t column_count(const std::string& sql) {
  PooledConnection db = get_db();
  return db->query_integer(sql);
}

// Labels chosen where lower-casing and SQLite's case folding part ways, with
// plain ones around them; every label sits on two pages, under two URLs and
// once under a URL shared with another label.
const char* const LABELS[] = {
    "Garden tools",      "GARDENING weekly",   "the gardener's yard", "İstanbul by night", "istanbul cafés",
    "ISTANBUL",          "ΟΔΟΣ ΠΡΟΣ ΣΟΦΙΑ",     "οδοσ misspelt",       "ᏣᎳᎩ language",       "ꮳꮃꭹ lower",
    "\U00010400\U00010401\U00010402 deseret", "𐐨𐐩𐐪 deseret lower", "Ⴀ Georgian", "Straße", "STRASSE",
    "\u212Aelvin scale", "kelvin", "wiki", "WİKİ", "TAXİ rank", "quote \"marks\" here", "go", "Go far", "",
    "日本語のページ",    "ab",                 "x\u0307yz",           "Ωmega ohm",         "ωmega",
};

struct Link {
  int64_t id;
  std::string url, label, title;
};

class LinkSuggestions : public ::testing::Test {
 protected:
  void SetUp() override {
    PooledConnection db = get_db();
    db->exec("INSERT INTO pages (url, title) VALUES ('https://p1.example/', 'Page one'), "
             "('https://p2.example/', 'Page two')");
    Statement insert = db->prepare("INSERT INTO links (page_id, url, label) VALUES (?, ?, ?)");
    int n = 0;
    for (int page : {1, 2}) {
      for (const char* label : LABELS) {
        ++n;
        // Every seventh link shares its URL with the one before.
        const std::string url = "https://p.example/" + std::to_string(n % 7 == 0 ? n - 1 : n);
        insert.bind_all(page, url, std::string(label)).run();
      }
    }
    db->commit();
  }

  // The suggestions as defined: read every link, in id order.
  static std::vector<std::string> defined(const std::string& query, const std::unordered_set<std::string>& excluded) {
    std::vector<std::string> words = split_words(lower_for_search(query));
    PooledConnection db = get_db();
    Statement all = db->prepare("SELECT l.url, l.label FROM links l JOIN pages p ON p.id = l.page_id ORDER BY l.id");
    std::vector<std::string> taken;
    std::unordered_set<std::string> taken_urls;
    while (all.step()) {
      const std::string url = all.text(0);
      if (excluded.contains(url) || taken_urls.contains(url)) continue;
      const std::u32string label = utf8_to_code_points(lower_for_search(all.text(1)));
      const bool match = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
        return label.find(utf8_to_code_points(w)) != std::u32string::npos;
      });
      if (match) {
        taken_urls.insert(url);
        taken.push_back(url + " " + all.text(1));
      }
      if (taken.size() == SUGGESTION_LIMIT) break;
    }
    return taken;
  }

  static std::vector<std::string> found(const std::string& query, const std::unordered_set<std::string>& excluded) {
    PooledConnection db = get_db();
    std::vector<std::string> taken;
    for (const LinkSuggestion& s : find_link_suggestions(query, excluded, *db)) taken.push_back(s.url + " " + s.label);
    return taken;
  }

  testing::TempDatabase database_;
};

TEST_F(LinkSuggestions, SameAsReadingEveryLink) {
  const char* const queries[] = {
      "garden",     "GARDEN",    "istanbul",   "İstanbul",  "i̇st",       "ΟΔΟΣ",      "οδος",    "οδοσ",
      "ΣΟΦΊΑ σοφια", "ꮳꮃꭹ",       "ᏣᎳᎩ",         "𐐨𐐩𐐪",       "\U00010400\U00010401\U00010402", "ⴀ georgian",
      "straße",     "strasse",   "kelvin",     "\u212Aelvin", "wiki",      "wik",       "wi̇ki̇",   "taxi", "\"marks\"",
      "go",         "far go",    "日本語",      "のページ",    "ab",        "xy",         "x\u0307yz", "ωmega",
      "Ωmega",      "e",         "a",          "nothing-here"};
  for (const char* query : queries) {
    EXPECT_EQ(found(query, {}), defined(query, {})) << query;
  }
  const std::unordered_set<std::string> excluded = {"https://p.example/1", "https://p.example/6",
                                                    "https://p.example/31"};
  for (const char* query : {"garden", "e", "istanbul"}) {
    EXPECT_EQ(found(query, excluded), defined(query, excluded)) << query;
  }
  EXPECT_EQ(found("e", {}).size(), SUGGESTION_LIMIT);
}

TEST(LabelIndexTerm, LooksUpOnlyWhatFoldsLikeLowerCase) {
  const std::pair<std::u32string, std::optional<std::string>> cases[] = {
      {U"garden", "(\"gar\" AND \"ard\" AND \"den\")"},  // first, middle and last trigram
      {U"οδος", "(\"οδο\" AND \"δος\")"},                // both sigmas fold alike
      {U"go", std::nullopt},                                // too short for trigrams
      {U"wiki", "\"wik\""},  // may not end in "i": U+0130 lower-cases to "i" + U+0307
      {U"x\u0307yzw", "\"yzw\""},                          // U+0307 never
      {U"ꮳꮃꭹ", std::nullopt},  // SQLite does not fold Cherokee capitals to these
      {U"ab\"cd", "(\"ab\"\"\" AND \"b\"\"c\" AND \"\"\"cd\")"},   // quotes doubled
      {U"ab\uFFFDcdef", "(\"cde\" AND \"def\")"},           // U+FFFD stands for bad bytes
  };
  for (const auto& [word, term] : cases) {
    EXPECT_EQ(label_index_term(word), term) << code_points_to_utf8(word);
  }
}

// Words of one or two characters are looked up through the trigrams that
// begin with them once the first links are read: found alike whether the
// matches come early, late, at a label's very end, or not at all.
TEST_F(LinkSuggestions, ShortWordsPastThePrescan) {
  {
    PooledConnection db = get_db();
    Statement insert = db->prepare("INSERT INTO links (page_id, url, label) VALUES (1, ?, 'filler label')");
    for (int i = 0; i < SHORT_WORD_PRESCAN; ++i) insert.bind(1, "https://filler.example/" + std::to_string(i)).run();
    db->prepare("INSERT INTO links (page_id, url, label) VALUES (2, ?, ?)")
        .bind_all("https://late.example/1", "late label ends in qz")
        .run();
    db->prepare("INSERT INTO links (page_id, url, label) VALUES (2, ?, ?)").bind_all("https://late.example/2", "Q").run();
    db->commit();
  }
  for (const char* query : {"qz", "q", "Z", "go", "ab", "ẋ", "̇", "日本", "ß", "fi", "q1", "zz",
                            "filler", "lab qz", "e"}) {
    EXPECT_EQ(found(query, {}), defined(query, {})) << query;
  }
  EXPECT_EQ(found("qz", {}), (std::vector<std::string>{"https://late.example/1 late label ends in qz"}));
}

// A file made before the label index, or with the earlier one over the bare
// labels, gets it filled at the next start; from then on the triggers keep
// it in step with inserts, updates and the cascade from a deleted page.
TEST(LinkLabelIndex, FilledForOlderFileAndKeptInStep) {
  for (const bool earlier_index : {false, true}) {
    testing::TempDatabase database;
    {
      PooledConnection db = get_db();
      db->exec("DROP TRIGGER links_label_ai");
      db->exec("DROP TRIGGER links_label_ad");
      db->exec("DROP TRIGGER links_label_au");
      db->exec("DROP TABLE links_label_vocab");
      db->exec("DROP TABLE links_label_trigrams");
      if (earlier_index) {
        db->exec(
            "CREATE VIRTUAL TABLE links_label_fts USING fts5(label, content=links, content_rowid=id, "
            "tokenize='trigram', detail=none);"
            "CREATE TRIGGER links_ai AFTER INSERT ON links BEGIN "
            "INSERT INTO links_label_fts(rowid, label) VALUES (new.id, new.label); END;");
      }
      db->exec("INSERT INTO pages (url, title) VALUES ('https://a.example/', 'A'), ('https://b.example/', 'B')");
      db->exec("INSERT INTO links (page_id, url, label) VALUES (1, 'https://a.example/1', 'Old hedgehog'), "
               "(2, 'https://b.example/1', 'hedgehog two')");
      db->commit();
    }
    clear_pool();
    init_db();

    auto urls = [](const std::string& query) {
      PooledConnection db = get_db();
      std::vector<std::string> result;
      for (const LinkSuggestion& s : find_link_suggestions(query, {}, *db)) result.push_back(s.url);
      return result;
    };
    EXPECT_EQ(urls("hedgehog"), (std::vector<std::string>{"https://a.example/1", "https://b.example/1"}));
    EXPECT_EQ(column_count("SELECT count(*) FROM sqlite_schema WHERE name IN ('links_label_fts', 'links_ai')"), 0);

    {
      PooledConnection db = get_db();
      db->exec("UPDATE links SET label = 'badger' WHERE url = 'https://a.example/1'");
      db->exec("DELETE FROM pages WHERE id = 2");
      db->exec("INSERT INTO links (page_id, url, label) VALUES (1, 'https://a.example/2', 'HEDGEHOG three')");
      db->exec("INSERT INTO links (page_id, url, label) VALUES (1, 'https://a.example/3', NULL)");
      db->commit();
      db->exec("INSERT INTO links_label_trigrams(links_label_trigrams) VALUES ('integrity-check')");
    }
    EXPECT_EQ(urls("hedgehog"), (std::vector<std::string>{"https://a.example/2"}));
    EXPECT_EQ(urls("badger"), (std::vector<std::string>{"https://a.example/1"}));
    // What the index holds is exactly the current labels: the trigrams of
    // every label, padded, and nothing of the old ones.
    EXPECT_EQ(column_count("SELECT count(*) FROM links_label_vocab WHERE term IN ('hed', 'bad', 'er', 'r')"), 4);
    EXPECT_EQ(column_count("SELECT count(*) FROM links_label_vocab WHERE term IN ('old', 'two', 'wo')"), 0);
  }
}

}  // namespace
}  // namespace moorlet
