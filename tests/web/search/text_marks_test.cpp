// Marking a search's words in stored text: what matches (as the full-text
// index matches), which stretch a snippet shows, and where it is cut.
#include "web/search/text_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/database.h"
#include "storage/fts_tokens.h"
#include "support/temp_database.h"
#include "web/search/search_query.h"

namespace moorlet {
namespace {

class TextMarks : public ::testing::Test {
 protected:
  std::string snippet(const std::string& text, const std::string& q) {
    PooledConnection db = get_db();
    const FtsTokenizer tokenizer(*db, PAGE_TOKENIZER);
    return snippet_html(text, search_terms(parse_search_query(q), tokenizer), tokenizer);
  }

  std::string marked(const std::string& text, const std::string& q) {
    PooledConnection db = get_db();
    const FtsTokenizer tokenizer(*db, PAGE_TOKENIZER);
    const std::vector<Mark> marks = find_marks(text, search_terms(parse_search_query(q), tokenizer), tokenizer);
    return marked_html(text, 0, text.size(), marks);
  }

  testing::TempDatabase database_;
};

// Words numbered w0, w1, ... with some replaced.
std::string numbered(size_t count, const std::vector<std::pair<size_t, std::string>>& replaced) {
  std::vector<std::string> words;
  for (size_t i = 0; i < count; ++i) words.push_back("w" + std::to_string(i));
  for (const auto& [at, word] : replaced) words[at] = word;
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

TEST_F(TextMarks, MatchAsTheIndexDoes) {
  struct Case {
    const char* q;
    const char* text;
    const char* html;
  };
  const Case cases[] = {
      {"garden", "Gardening in the garden, GARDENS.",
       "<mark>Gardening</mark> in the <mark>garden</mark>, <mark>GARDENS</mark>."},  // the last word is a prefix
      {"garden site:x.example", "Gardening in the garden.", "Gardening in the <mark>garden</mark>."},
      {"cafe", "Café crème", "<mark>Café</mark> crème"},                       // diacritics folded
      {"\"stone walls\" moss", "stone walls, stone; walls. walls stone",
       "<mark>stone walls</mark>, <mark>stone; walls</mark>. walls stone"},  // a phrase across punctuation
      {"don't -panic", "don't panic, dont", "don&#x27;t panic, <mark>dont</mark>"},  // as the sanitiser reads it
      {"the of", "the art of war", "the art of war"},                           // stopwords are not searched
      {"a&b <b>", "a&b <b>bold</b>",
       "<mark>a&amp;b</mark> &lt;<mark>b</mark>&gt;<mark>bold</mark>&lt;/<mark>b</mark>&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(marked(c.text, c.q), c.html) << c.q;
}

TEST_F(TextMarks, SnippetShowsTheBestStretch) {
  // One match: from a few words before it, to the stretch's length.
  EXPECT_EQ(snippet(numbered(100, {{50, "hedgehog"}}), "hedgehog"),
            "\u2026" + numbered(76, {{50, "<mark>hedgehog</mark>"}}).substr(numbered(44, {}).size() + 1) + "\u2026");
  // The stretch with more different words wins over an earlier one with
  // more matches of one word.
  const std::string html =
      snippet(numbered(200, {{10, "moss"}, {12, "moss"}, {14, "moss"}, {120, "moss"}, {125, "lichen"}}), "moss lichen");
  EXPECT_TRUE(html.starts_with("\u2026w114 w115")) << html;
  EXPECT_NE(html.find("<mark>lichen</mark>"), std::string::npos) << html;
  // A match near the end: the stretch ends with the text, no ellipsis after.
  const std::string end = snippet(numbered(100, {{98, "badger"}}), "badger");
  EXPECT_TRUE(end.starts_with("\u2026w68 ")) << end;
  EXPECT_TRUE(end.ends_with("<mark>badger</mark> w99")) << end;
  // No match: the opening.
  EXPECT_EQ(snippet(numbered(40, {}), "otter"), numbered(32, {}) + "\u2026");
  EXPECT_EQ(snippet("short text", "otter"), "short text");
  EXPECT_EQ(snippet("  ...  ", "otter"), "");
}

TEST_F(TextMarks, LongTextsAreSearchedFromTheirOpening) {
  std::string filler;
  while (filler.size() < SNIPPET_TEXT_BYTES) filler += "x ";
  const std::string early = snippet("hedgehog " + filler + "hedgehog", "hedgehog");
  EXPECT_TRUE(early.starts_with("<mark>hedgehog</mark> x x")) << early.substr(0, 100);
  EXPECT_TRUE(early.ends_with("x\u2026"));
  EXPECT_EQ(early.find("<mark>", 1), std::string::npos);
  const std::string late = snippet(filler + "hedgehog", "hedgehog");
  EXPECT_EQ(late.find("<mark>"), std::string::npos);
  EXPECT_TRUE(late.ends_with("\u2026"));
}

}  // namespace
}  // namespace moorlet
