// White space, trimming, words and the two lower-casings.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace moorlet {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  \t\n\r\v\f ", ""},
      {" a b ", "a b"},
      {"\u00a0note\u2028", "note"},         // no-break space, line separator
      {"\u3000\u2003wide\u0085", "wide"},   // ideographic space, em space, next line
      {"\x1c" "sep\x1f", "sep"},            // information separators
      {"caf\u00e9 ", "caf\u00e9"},
      {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // not white space
      {" \xff\xfe ", "\xff\xfe"},           // invalid bytes are kept
      {"\xe2\x80 x", "\xe2\x80 x"},         // a cut-off sequence is no white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(Text, LowerForSearchAsPython) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello WORLD 42", "hello world 42"},
      {"ÀÉÎÕÜ Straße ẞ", "àéîõü straße ß"},
      {"ΟΔΟΣ ΣΑ Σ", "οδος σα σ"},            // final sigma only after a letter
      {"ΑΣ' ΑΣ'Β", "ας' ασ'β"},                // an apostrophe is skipped both ways
      {"İstanbul", "i\u0307stanbul"},          // full mapping: two characters
      {"\u212A\u2126\u2160\u24B6", "kωⅰⓐ"},  // Kelvin, Ohm, roman numeral, circled
      {"Ꭰ \U00010400", "ꭰ \U00010428"},        // Cherokee, Deseret
      {"\xff", "\uFFFD"},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(lower_for_search(text), lower) << text;
}

TEST(Text, WordsAndTrimming) {
  EXPECT_EQ(split_words("  one\ttwo\u00A0three\u0085four\x1c"),
            (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_TRUE(split_words(" \u3000\n").empty());
  EXPECT_EQ(trim_white_space("\u2003 slow  web \n"), "slow  web");
  EXPECT_EQ(trim_white_space("\u200Bx\u200B"), "\u200Bx\u200B");  // zero-width space is not white space
}

// Names take each character's own simple mapping and keep stray bytes; search
// words take Python's, with context, and replace them.
TEST(Text, NamesAndSearchWordsLowerDifferently) {
  struct {
    const char* text;
    const char* name;
    const char* search;
  } cases[] = {
      {"WWW.\u00DCn\u00EF.COM", "www.\u00FCn\u00EF.com", "www.\u00FCn\u00EF.com"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3", "\u03BF\u03B4\u03BF\u03C2"},  // sigma
      {"\u0130", "i", "i\u0307"},
      {"A\xFF", "a\xFF", "a\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower_for_names(c.text), c.name) << c.text;
    EXPECT_EQ(lower_for_search(c.text), c.search) << c.text;
  }
  EXPECT_EQ(lower_ascii("\u00C9T\xC9"), "\u00C9t\xC9");
}

TEST(Text, AsciiTrimJoinAndFtsStrings) {
  EXPECT_EQ(trim_ascii_space(" \t\r\n\f\va b\v"), "a b");
  EXPECT_EQ(trim_ascii_space("\u00a0a\u00a0"), "\u00a0a\u00a0");  // only ASCII white space goes
  EXPECT_EQ(trim_ascii_space(" \t "), "");

  EXPECT_EQ(join_text({}, ","), "");
  EXPECT_EQ(join_text({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join_text({"", "a", "", "b"}, ","), "a,,b");

  EXPECT_EQ(fts5_string(""), "\"\"");
  EXPECT_EQ(fts5_string("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(fts5_string(std::string("a\0b", 3)), "\"ab\"");  // NUL would end the query text
}

}  // namespace
}  // namespace moorlet
