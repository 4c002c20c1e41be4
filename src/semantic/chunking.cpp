// Chunking of page text for the embedding model (see chunking.h).
//
// The word budget counts whitespace-separated words, not tokens: a chunk
// within the budget can still be longer than the model's window, and the
// tokenizer then cuts it. Whitespace means Unicode whitespace throughout
// (the same set for splitting words, trimming and the boundary patterns), so
// a no-break space separates words exactly as an ordinary space does.

#include "semantic/chunking.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "semantic/tokenizer.h"

namespace moorlet {

namespace {

// Byte length of the whitespace character starting at s[i], or 0 when the
// character there is not whitespace (or not valid UTF-8).
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) -> unsigned {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u;
  };
  const unsigned b0 = byte(i);
  if (b0 < 0x80) {
    // \t \n \v \f \r, the four information separators 0x1C-0x1F, space
    return ((b0 >= 0x09 && b0 <= 0x0D) || (b0 >= 0x1C && b0 <= 0x20)) ? 1 : 0;
  }
  if (b0 == 0xC2) {
    const unsigned b1 = byte(i + 1);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // NEL, no-break space
  }
  if (b0 == 0xE1) {
    return (byte(i + 1) == 0x9A && byte(i + 2) == 0x80) ? 3 : 0;  // U+1680 ogham space
  }
  if (b0 == 0xE2) {
    const unsigned b1 = byte(i + 1);
    const unsigned b2 = byte(i + 2);
    if (b1 == 0x80) {
      // U+2000-U+200A spaces, U+2028 line and U+2029 paragraph separator,
      // U+202F narrow no-break space
      return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
    }
    return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F medium mathematical space
  }
  if (b0 == 0xE3) {
    return (byte(i + 1) == 0x80 && byte(i + 2) == 0x80) ? 3 : 0;  // U+3000 ideographic space
  }
  return 0;
}

// Byte length of the (possibly invalid) UTF-8 sequence starting at s[i]:
// lets the scanners step over a character without splitting it.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = b0 < 0xC0 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

// Where the run of whitespace starting at s[i] ends.
std::size_t skip_spaces(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t n = space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::vector<std::string_view> word_views(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = skip_spaces(s, 0);
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && space_at(s, i) == 0) i += char_length(s, i);
    words.push_back(s.substr(start, i - start));
    i = skip_spaces(s, i);
  }
  return words;
}

std::size_t count_words(std::string_view s) { return word_views(s).size(); }

// Splits at every paragraph boundary: a newline, any whitespace, a newline.
// Like a greedy pattern, one boundary runs to the last newline of its
// whitespace run.
std::vector<std::string_view> split_paragraphs(std::string_view s) {
  std::vector<std::string_view> paragraphs;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\n') {
      i += char_length(s, i);
      continue;
    }
    std::size_t last_newline = std::string_view::npos;
    std::size_t j = i + 1;
    for (std::size_t n; j < s.size() && (n = space_at(s, j)) > 0; j += n) {
      if (s[j] == '\n') last_newline = j;
    }
    if (last_newline == std::string_view::npos) {
      i = j;
      continue;
    }
    paragraphs.push_back(s.substr(start, i - start));
    start = i = last_newline + 1;
  }
  paragraphs.push_back(s.substr(start));
  return paragraphs;
}

// Splits at every whitespace run that directly follows ".", "!" or "?"; the
// run is dropped, the punctuation stays with its sentence.
std::vector<std::string_view> split_sentences(std::string_view s) {
  std::vector<std::string_view> sentences;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (space_at(s, i) == 0) {
      i += char_length(s, i);
      continue;
    }
    std::size_t end = skip_spaces(s, i);
    if (i > 0 && (s[i - 1] == '.' || s[i - 1] == '!' || s[i - 1] == '?')) {
      sentences.push_back(s.substr(start, i - start));
      start = end;
    }
    i = end;
  }
  sentences.push_back(s.substr(start));
  return sentences;
}

std::string join(const std::string& prefix, const std::vector<std::string_view>& parts,
                 std::size_t begin, std::size_t end) {
  std::string out = prefix;
  for (std::size_t k = begin; k < end; ++k) {
    if (k > begin) out += ' ';
    out += parts[k];
  }
  return out;
}

// Cuts a sentence longer than the budget into windows of `budget` words that
// start every budget - 50 words. When the title leaves no room for the
// overlap (a budget of 50 words or fewer), windows follow each other without
// overlap, so that chunking still ends and makes no more chunks than needed.
void emit_windows(const std::string& prefix, std::string_view sentence, std::ptrdiff_t budget,
                  std::vector<std::string>& chunks) {
  const std::vector<std::string_view> words = word_views(sentence);
  const std::size_t window = static_cast<std::size_t>(std::max<std::ptrdiff_t>(budget, 1));
  const std::size_t step = budget > static_cast<std::ptrdiff_t>(WINDOW_OVERLAP)
                               ? static_cast<std::size_t>(budget) - WINDOW_OVERLAP
                               : window;
  for (std::size_t start = 0; start < words.size(); start += step) {
    chunks.push_back(join(prefix, words, start, std::min(start + window, words.size())));
  }
}

void pack_sentences(const std::string& prefix, std::string_view paragraph, std::ptrdiff_t budget,
                    std::vector<std::string>& chunks) {
  std::vector<std::string_view> group;
  std::ptrdiff_t count = 0;
  for (std::string_view sentence : split_sentences(paragraph)) {
    const auto words = static_cast<std::ptrdiff_t>(count_words(sentence));
    if (count + words > budget && !group.empty()) {
      chunks.push_back(join(prefix, group, 0, group.size()));
      group.clear();
      count = 0;
    }
    if (words > budget) {
      emit_windows(prefix, sentence, budget, chunks);
    } else {
      group.push_back(sentence);
      count += words;
    }
  }
  if (!group.empty()) chunks.push_back(join(prefix, group, 0, group.size()));
}

}  // namespace

bool is_blank(std::string_view text) { return skip_spaces(text, 0) == text.size(); }

std::vector<std::string> chunk_text(std::string_view title, std::string_view body) {
  std::vector<std::string> chunks;
  const std::string_view trimmed_body = trim_white_space(body);
  if (trimmed_body.empty()) {
    if (!title.empty()) chunks.emplace_back(title);
    return chunks;
  }
  const std::string prefix = title.empty() ? std::string() : std::string(title) + ": ";
  // May be zero or negative for an absurdly long title; every paragraph then
  // goes to sentence packing and is cut into one-word windows.
  const std::ptrdiff_t budget =
      static_cast<std::ptrdiff_t>(MAX_TOKENS) - static_cast<std::ptrdiff_t>(count_words(prefix));

  for (std::string_view raw : split_paragraphs(trimmed_body)) {
    const std::string_view paragraph = trim_white_space(raw);
    if (count_chars(paragraph) < SHORTEST_PARAGRAPH) continue;
    if (static_cast<std::ptrdiff_t>(count_words(paragraph)) <= budget) {
      chunks.push_back(prefix + std::string(paragraph));
    } else {
      pack_sentences(prefix, paragraph, budget, chunks);
    }
  }
  if (chunks.empty() && !title.empty()) chunks.emplace_back(title);
  return chunks;
}

}  // namespace moorlet
