// The search form: folding, pieces for Han, kana and Hangul, dictionary words
// for Thai, the offsets marks are drawn from, and hostile input.
#include "base/search_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace moorlet {
namespace {

TEST(SearchText, FoldsAndCutsPerScript) {
  const std::pair<std::string, std::string> cases[] = {
      // Spaced scripts: the words the default tokenizer reads, folded.
      {"Hello, world! foo-bar", "hello world foo bar"},
      {"Straßenbahn", "strassenbahn"},
      {"\xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3 \xef\xbc\x91\xef\xbc\x92", "abc 12"},  // full-width ABC 12
      {"\xef\xac\x81le", "file"},                                                    // the ligature fi
      {"ΛΌΓΟΣ λόγος", "λόγοσ λόγοσ"},
      {"Москва", "москва"},
      {"café résumé", "café résumé"},
      // Han, kana and Hangul: each character a token.
      {"明日の東京は晴れ", "明 日 の 東 京 は 晴 れ"},
      {"東", "東"},
      {"Android端末", "android 端 末"},
      {"학교에서 漢字", "학 교 에 서 漢 字"},
      // Half-width katakana become full-width first.
      {"\xef\xbd\xb6\xef\xbe\x80\xef\xbd\xb6\xef\xbe\x85", "カ タ カ ナ"},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(search_form(text), form) << text;
}

// The two-character pieces the quality benchmark measured against: a
// document holds each run's last character too, a query only when more
// follows.
TEST(SearchText, PiecesForTheBenchmark) {
  const CjkCut pieces = CjkCut::pieces;
  EXPECT_EQ(search_form("明日の東京は晴れ", SearchSide::document, pieces), "明日 日の の東 東京 京は は晴 晴れ れ");
  EXPECT_EQ(search_form("学교", SearchSide::document, pieces), "学 교");  // Han and Hangul are runs apart
  EXPECT_EQ(search_form("東京都", SearchSide::query, pieces), "東京 京都");
  EXPECT_EQ(search_form("京", SearchSide::query, pieces), "京");
  EXPECT_EQ(search_form("入門Python", SearchSide::query, pieces), "入門 門 python");
  EXPECT_EQ(search_form("入門Python", SearchSide::document, pieces), "入門 門 python");
}

TEST(SearchText, ThaiIsCutIntoDictionaryWords) {
  // "I like to eat Thai food": ICU's dictionary knows every word here.
  const std::string thai = "ฉันชอบกินอาหารไทย";
  EXPECT_EQ(search_form(thai), "ฉัน ชอบ กิน อาหาร ไทย");
  EXPECT_EQ(search_form("อาหาร", SearchSide::query), "อาหาร");
}

TEST(SearchText, DictionaryWordsForHanWhenAsked) {
  EXPECT_EQ(search_form("本文介绍机器学习", SearchSide::document, CjkCut::dictionary_words),
            "本文 介绍 机器 学习");
}

TEST(SearchText, TokensPointAtTheOriginalBytes) {
  const std::string text = "ＡＢ 東京は";  // full-width letters: 3 bytes each
  const auto tokens = search_tokens(text, SearchSide::document);
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].text, "ab");
  EXPECT_EQ(text.substr(tokens[0].begin, tokens[0].end - tokens[0].begin), "ＡＢ");
  EXPECT_EQ(tokens[1].text, "東");
  EXPECT_EQ(text.substr(tokens[2].begin, tokens[2].end - tokens[2].begin), "京");
  EXPECT_EQ(text.substr(tokens[3].begin, tokens[3].end - tokens[3].begin), "は");
  // One character folded into two ("ß" to "ss") keeps its own bytes.
  const auto folded = search_tokens("Fuß", SearchSide::document);
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0].text, "fuss");
  EXPECT_EQ(folded[0].end, 4u);
}

TEST(SearchText, TellsWhichTextNeedsTheSearchForm) {
  const std::pair<std::string, bool> cases[] = {
      {"plain ASCII text", false},
      {"Café, naïve, ÉTÉ", false},       // the default tokenizer folds these itself
      {"Москва и Ελλάδα", false},
      {"Straße", true},
      {"ﬁle", true},
      {"ＡＢＣ", true},
      {"東京", true},
      {"ภาษาไทย", true},
      {"한국어", true},
      {"λόγος", true},                    // final sigma folds to sigma
      {"bad \xff bytes", false},
  };
  for (const auto& [text, needs] : cases) EXPECT_EQ(needs_search_form(text), needs) << text;
  EXPECT_TRUE(has_unspaced_script("x東"));
  EXPECT_TRUE(has_unspaced_script("\xef\xbd\xb6"));  // half-width katakana
  EXPECT_FALSE(has_unspaced_script("ＡＢＣ straße"));
}

TEST(SearchText, HostileInputIsBoundedAndSafe) {
  // Invalid UTF-8, lone surrogates (encoded), combining marks without a
  // base, and ten scripts in one text.
  const std::string hostile = std::string("\xed\xa0\x80\xff\xc3") + "\xcc\x81\xcc\x81" +
                              "abc 東京 한국 ไทย ελ мо עב عر देव ລາວ ខ្មែរ မြန်";
  for (const SearchToken& token : search_tokens(hostile, SearchSide::document)) {
    EXPECT_FALSE(token.text.empty());
    EXPECT_LT(token.begin, token.end);
    EXPECT_LE(token.end, hostile.size());
  }
  // Unbroken Han, 16 MiB: linear output.
  std::string han;
  while (han.size() < (16u << 20)) han += "漢字仮名";
  const std::string form = search_form(han);
  EXPECT_LT(form.size(), han.size() * 3);
  // Unbroken Thai, longer than one ICU run.
  std::string thai;
  while (thai.size() < (1u << 20)) thai += "ภาษาไทย";
  EXPECT_FALSE(search_form(thai).empty());
}

}  // namespace
}  // namespace moorlet
