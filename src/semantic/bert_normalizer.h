// The BERT text normaliser: the first stage of WordPiece tokenization.
//
// In order, each switchable: cleaning (drop NUL, U+FFFD and control
// characters, turn every whitespace character into a plain space), spacing
// around CJK ideographs so that each becomes a word of its own, accent
// stripping (canonical decomposition, then removal of non-spacing marks), and
// lower-casing (full Unicode lower case, so U+0130 becomes "i" and a combining
// dot above).
//
// Thread-safety: immutable after construction; normalize() may run on many
// threads at once.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

class BertNormalizer {
 public:
  struct Options {
    bool clean_text = true;
    bool handle_chinese_chars = true;
    bool strip_accents = true;
    bool lowercase = true;
  };

  explicit BertNormalizer(Options options) : options_(options) {}

  // Replaces `text` by its normalised form. `scratch` is working space that a
  // caller can keep between calls to avoid reallocating; its content on entry
  // does not matter.
  void normalize(std::u32string& text, std::u32string& scratch) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
};

}  // namespace moorlet
