// The query sanitiser.
#include <gtest/gtest.h>

#include <string>

#include "storage/database.h"
#include "web/search/fts_query.h"

namespace moorlet {
namespace {

struct SanitizeCase {
  std::string typed;
  std::string query;
};

const SanitizeCase SANITIZE_CASES[] = {
    // The documented examples.
    {"Slow web gardening", "\"Slow\" \"web\" gardening*"},
    {"the art of war", "\"art\" war*"},
    {"garden the", "\"garden\""},
    {"the garden", "garden*"},
    {"the a", "\"\""},
    {"don't panic", "\"dont\" panic*"},
    {"c++ -", "\"c\""},
    {"", "\"\""},
    // White space, Python's kind: tabs, ideographic space, line separators.
    {" \t\n ", "\"\""},
    {"slow\u3000web\u2028garden", "\"slow\" \"web\" garden*"},
    {"slow\x1fweb", "\"slow\" web*"},
    // Stopwords are found in any case and dropped; other words keep theirs.
    {"THE Garden Of Eden", "\"Garden\" Eden*"},
    {"AND OR NOT", "\"\""},
    // Syntax characters go wherever they stand.
    {"(a+b)*c^~\"d\"", "abcd*"},
    {"-- \"\" ()", "\"\""},
    // A last word FTS5 would refuse bare is quoted before the asterisk.
    {"example.com", "\"example.com\"*"},
    {"docs on example.com", "\"docs\" \"example.com\"*"},
    {"https://example.com/a?b=c", "\"https://example.com/a?b=c\"*"},
    {"title:garden", "\"title:garden\"*"},
    {"node.js tips", "\"node.js\" tips*"},
    {"..", "\"..\"*"},
    // Bare terms may hold letters, digits, "_" and anything outside ASCII.
    {"snake_case 2024", "\"snake_case\" 2024*"},
    {"café crème", "\"café\" crème*"},
    {"日本語", "日本語*"},
    // NUL cannot stand in an FTS5 query at all.
    {std::string("a\0b c\0", 7), "\"ab\" c*"},
    // Bytes that are not UTF-8 come out as U+FFFD.
    {"\xff\xfe", "\uFFFD\uFFFD*"},
};

TEST(SanitizeFtsQuery, Table) {
  for (const SanitizeCase& c : SANITIZE_CASES) {
    EXPECT_EQ(sanitize_fts_query(c.typed), c.query) << "typed: " << c.typed;
  }
}

// Every query the sanitiser writes is one FTS5 reads.
TEST(SanitizeFtsQuery, EngineAcceptsEveryResult) {
  Connection db(":memory:", 0);
  db.exec("CREATE VIRTUAL TABLE t USING fts5(title, body, url, note)");
  db.exec("INSERT INTO t VALUES ('Slow gardening', 'text', 'https://example.com/docs', '')");
  db.commit();
  Statement match = db.prepare("SELECT count(*) FROM t WHERE t MATCH ?");
  for (const SanitizeCase& c : SANITIZE_CASES) {
    match.bind(1, sanitize_fts_query(c.typed));
    EXPECT_NO_THROW(match.step()) << "typed: " << c.typed;
    match.reset();
  }
  // The quoted prefix still finds what the bare one was meant to.
  for (const char* typed : {"example.com", "slow gard", "example.co"}) {
    match.bind(1, sanitize_fts_query(typed));
    ASSERT_TRUE(match.step());
    EXPECT_EQ(match.integer(0), 1) << typed;
    match.reset();
  }
}

}  // namespace
}  // namespace moorlet
