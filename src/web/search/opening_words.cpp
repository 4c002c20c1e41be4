// Opening words of semantic results (see opening_words.h).

#include "web/search/opening_words.h"

#include "base/escape.h"
#include "base/text.h"

namespace moorlet {

namespace {

// Turns a chunk into an escaped excerpt, dropping the title prefix before counting words, so the
// title uses up none of the limit.
constexpr std::string_view ELLIPSIS = "\u2026";

}  // namespace

std::string opening_words(std::string_view chunk, std::string_view title) {
  std::string_view text = chunk;
  // The separator must follow directly: with title "Moor", "Moor: wet" becomes "wet" but
  // "Moorland: wet" stays whole.
  if (!title.empty() && text.starts_with(title) && text.substr(title.size()).starts_with(": ")) {
    text.remove_prefix(title.size() + 2);
  }
  const std::vector<std::string> words = split_words(text);
  std::string shown;
  for (size_t i = 0; i < words.size() && i < OPENING_WORDS; ++i) {
    if (i > 0) shown += ' ';
    shown += words[i];
  }
  // Exactly 32 words get no ellipsis; 33 do.
  if (words.size() > OPENING_WORDS) shown += " " + std::string(ELLIPSIS);
  return esc(shown);
}

}  // namespace moorlet
