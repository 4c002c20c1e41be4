// The tokenizer of the embedding model and the cross-encoder: reads a
// tokenizer.json of the BERT WordPiece family and turns texts, or pairs of
// texts, into the three integer inputs such a model takes.
//
// Understood: a BertNormalizer (or none), the BertPreTokenizer, a WordPiece
// model, added tokens (split out of the text before anything else, by exact
// match; with lstrip/rstrip and normalized honoured), and a TemplateProcessing
// or BertProcessing post-processor (or none). Anything else, such as a BPE or
// Unigram model or another pre-tokenizer, is refused with InvalidValue naming
// what was found: encoding it differently from the trained tokenizer would give
// a model wrong ids without any error.
//
// Encoding follows the reference tokenizer step for step: split out added
// tokens, normalise, split into words at whitespace and punctuation, WordPiece
// each word, truncate (at max_length including the special tokens; a pair
// loses tokens from its longer text first), then wrap in the special tokens of
// the template. Batches are padded on the right to their longest encoding.
//
// The file's own "truncation" section is ignored: the caller's max_length
// applies. Padding ids come from TokenizerOptions, else from the file's
// "padding" section, else 0.
//
// Thread-safety: a Tokenizer is immutable once built; every encode function is
// const and may run on many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/bert_normalizer.h"
#include "semantic/wordpiece.h"

namespace moorlet {

// The truncation length both models are run with.
inline constexpr std::size_t MAX_TOKENS = 512;

struct TokenizerOptions {
  std::size_t max_length = MAX_TOKENS;      // longest encoding, special tokens included
  std::optional<std::int64_t> pad_id;       // default: the file's padding pad_id, else 0
  std::optional<std::int64_t> pad_type_id;  // default: the file's padding pad_type_id, else 0
};

// How both models' inputs are encoded: truncation at MAX_TOKENS and padding
// with "[PAD]" (id 0), whatever the file's own padding section says.
inline TokenizerOptions model_input_options() {
  TokenizerOptions options;
  options.pad_id = 0;
  return options;
}

// One encoded text or pair, unpadded.
struct Encoding {
  std::vector<std::int64_t> input_ids;
  std::vector<std::int64_t> token_type_ids;  // 0 for the first text, 1 for the second
  std::vector<std::int64_t> attention_mask;  // all 1
};

// A padded batch laid out for a model: three rows x columns matrices in
// row-major order, row i belonging to input i. Pad positions carry the pad id,
// the pad type id and attention 0.
struct BatchEncoding {
  std::size_t rows = 0;
  std::size_t columns = 0;  // the longest encoding of the batch
  std::vector<std::int64_t> input_ids;
  std::vector<std::int64_t> attention_mask;
  std::vector<std::int64_t> token_type_ids;
};

class Tokenizer {
 public:
  // Reads and checks a tokenizer.json. Throws InvalidValue, with the path in
  // the message, when the file cannot be read, is not JSON, or describes a
  // tokenizer this reader does not understand.
  static Tokenizer from_file(const std::filesystem::path& path,
                             const TokenizerOptions& options = {});

  // The same from the text of a tokenizer.json; `name` starts error messages.
  static Tokenizer from_json(std::string_view json_text, const TokenizerOptions& options = {},
                             std::string_view name = "tokenizer.json");

  // Input text that is not valid UTF-8 is read with each bad sequence as
  // U+FFFD, which cleaning then drops; no input makes encoding fail.
  Encoding encode(std::string_view text) const;
  Encoding encode_pair(std::string_view first, std::string_view second) const;

  BatchEncoding encode_batch(std::span<const std::string> texts) const;
  BatchEncoding encode_pair_batch(std::span<const std::pair<std::string, std::string>> pairs) const;

  // The id of a vocabulary or added token, if it has one.
  std::optional<std::int64_t> token_to_id(std::string_view token) const;

  std::size_t max_length() const { return max_length_; }

 private:
  // A token of the file's added_tokens, matched in the text before the model
  // sees it.
  struct AddedToken {
    std::u32string content;  // as matched: normalised first when `normalized`
    std::int64_t id = 0;
    bool lstrip = false;  // also swallows whitespace on its left
    bool rstrip = false;  // also swallows whitespace on its right
  };

  // One element of a post-processing template: a run of special token ids, or
  // the tokens of the first (sequence 0) or second (sequence 1) text.
  struct TemplatePiece {
    int sequence = -1;  // -1 for special tokens
    std::vector<std::int64_t> special_ids;
    std::int64_t type_id = 0;
  };

  // Working buffers of one encode call, kept across the texts of a batch.
  struct Scratch {
    std::u32string text;
    std::u32string piece;
    std::u32string normalize_scratch;
    std::string word;
  };

  Tokenizer(std::optional<BertNormalizer> normalizer, WordPiece model);

  void encode_sequence(std::string_view text, std::vector<std::int64_t>& ids,
                       Scratch& scratch) const;
  void tokenize_words(std::u32string_view text, std::vector<std::int64_t>& ids,
                      std::string& word) const;
  Encoding assemble(std::vector<std::int64_t>& first, std::vector<std::int64_t>* second) const;
  BatchEncoding pad(std::vector<Encoding>& encodings) const;

  std::optional<BertNormalizer> normalizer_;
  WordPiece model_;
  std::vector<AddedToken> raw_added_;                            // matched in the text as given
  std::vector<AddedToken> normalized_added_;                     // matched in the normalised text
  std::vector<std::pair<std::string, std::int64_t>> added_ids_;  // content -> id
  std::vector<TemplatePiece> single_;
  std::vector<TemplatePiece> pair_;
  std::size_t added_single_ = 0;  // special tokens the single template adds
  std::size_t added_pair_ = 0;    // special tokens the pair template adds
  std::size_t max_length_ = MAX_TOKENS;
  std::int64_t pad_id_ = 0;
  std::int64_t pad_type_id_ = 0;

  friend class TokenizerReader;
};

}  // namespace moorlet
