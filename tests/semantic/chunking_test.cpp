// Chunking: the word budget, paragraph and sentence boundaries, windows of
// over-long sentences, and what a page with no usable text gives.
#include "semantic/chunking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moorlet {
namespace {

using Chunks = std::vector<std::string>;

// "{stem}0 {stem}1 ... {stem}{n-1}"
std::string words(std::size_t n, const std::string& stem = "w", std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < from + n; ++i) {
    if (!out.empty()) out += ' ';
    out += stem + std::to_string(i);
  }
  return out;
}

std::size_t word_count(const std::string& s) {
  std::size_t n = 0;
  bool in_word = false;
  for (char c : s) {
    bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

TEST(ChunkText, PagesWithoutUsableTextGiveTheTitleAloneOrNothing) {
  struct Case {
    std::string title, body;
    Chunks expected;
  };
  const Case cases[] = {
      {"Title", "", {"Title"}},
      {"Title", " \n\t\u00a0\n ", {"Title"}},
      {"", "", {}},
      {"", "  \n ", {}},
      // every paragraph shorter than 20 characters: the title, without ": "
      {"Title", "short one\n\nalso short\n\n\n  tiny  ", {"Title"}},
      {"", "short one\n\nalso short", {}},
      // 19 characters but 38 bytes: length is counted in characters
      {"T", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
            "\u00e9\u00e9\u00e9\u00e9\u00e9",
       {"T"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_text(c.title, c.body), c.expected) << "title=" << c.title << " body=" << c.body;
  }
}

TEST(ChunkText, ParagraphsWithinTheBudgetAreKeptAsTyped) {
  // Paragraph boundaries: a newline, any whitespace (more newlines too), a
  // newline. A single newline is not one, and inner whitespace stays.
  const std::string body =
      "  First paragraph, line one\nline two  with  gaps.\n\n"
      "Second paragraph is here.\n \t \n\n"
      "tiny\r\n\r\n"
      "Third paragraph after CRLF.\n\u00a0\nFourth one, after a no-break space.";
  EXPECT_EQ(chunk_text("Page", body),
            (Chunks{"Page: First paragraph, line one\nline two  with  gaps.",
                    "Page: Second paragraph is here.", "Page: Third paragraph after CRLF.",
                    "Page: Fourth one, after a no-break space."}));
  // Without a title there is no prefix at all.
  EXPECT_EQ(chunk_text("", "Only paragraph of this page."), Chunks{"Only paragraph of this page."});
}

TEST(ChunkText, BudgetIsMaxTokensLessThePrefixWords) {
  // A three-word title costs three words ("Three Word Title:" counts as such).
  const std::string title = "Three Word Title";
  const std::string exact = words(509);
  EXPECT_EQ(chunk_text(title, exact), Chunks{title + ": " + exact});

  // One word more sends the paragraph to sentence packing; with no sentence
  // boundary the whole paragraph is one over-long sentence, cut into
  // windows of 509 words starting every 459.
  const Chunks over = chunk_text(title, words(510));
  ASSERT_EQ(over.size(), 2u);
  EXPECT_EQ(over[0], title + ": " + words(509));
  EXPECT_EQ(over[1], title + ": " + words(51, "w", 459));
}

TEST(ChunkText, SentencesArePackedUpToTheBudget) {
  // One-word title: budget 511. Two 300-word sentences cannot share a chunk.
  const std::string first = words(299, "a") + " end.";
  const std::string second = words(299, "b") + " stop!";
  EXPECT_EQ(chunk_text("T", first + " " + second), (Chunks{"T: " + first, "T: " + second}));

  // Short sentences are grouped and joined by single spaces; the whitespace
  // run after ".", "!" or "?" is dropped, the punctuation kept. Whitespace
  // after other characters is not a boundary.
  const std::string s1 = words(200, "x") + ".";
  const std::string s2 = words(200, "y") + "?";
  const std::string s3 = words(200, "z") + " e.g" + " " + words(9, "v") + "!";
  const Chunks packed = chunk_text("T", s1 + "\n  " + s2 + "\t" + s3);
  EXPECT_EQ(packed, (Chunks{"T: " + s1 + " " + s2, "T: " + s3}));
}

TEST(ChunkText, OverLongSentencesAreCutIntoOverlappingWindows) {
  // Budget 511, step 461: windows at words 0, 461 and 922 of 1,200.
  const Chunks chunks = chunk_text("T", words(1200));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], "T: " + words(511, "w", 0));
  EXPECT_EQ(chunks[1], "T: " + words(511, "w", 461));
  EXPECT_EQ(chunks[2], "T: " + words(278, "w", 922));

  // A pending group is flushed before the windows and the long sentence
  // never joins a group; packing resumes after it.
  const std::string before = words(10, "a") + ".";
  const std::string after = words(10, "c") + ".";
  const Chunks mixed = chunk_text("T", before + " " + words(600, "b") + ". " + after);
  ASSERT_EQ(mixed.size(), 4u);
  EXPECT_EQ(mixed[0], "T: " + before);
  EXPECT_EQ(word_count(mixed[1]), 512u);  // prefix word + 511
  EXPECT_EQ(mixed[3], "T: " + after);
}

TEST(ChunkText, TitlesThatLeaveNoRoomForTheOverlapStillEnd) {
  // Budget 20 (a 492-word title): windows of 20 words without overlap.
  const std::string title = words(492, "t");
  const Chunks chunks = chunk_text(title, words(45));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2], title + ": " + words(5, "w", 40));

  // A title of more than 512 words: one-word windows, one per body word.
  const std::string huge = words(600, "t");
  EXPECT_EQ(chunk_text(huge, "alpha beta gamma delta epsilon").size(), 5u);
}

}  // namespace
}  // namespace moorlet
