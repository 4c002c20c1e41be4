// The WordPiece model: splits one pre-tokenized word into vocabulary pieces.
//
// Greedy longest match from the left: the longest vocabulary entry that
// starts the word, then repeatedly the longest entry, written with the
// continuing-subword prefix ("##"), that continues it. A word that cannot be
// covered this way, or that has more than max_chars characters, becomes the
// single unknown token.
//
// Thread-safety: immutable after construction; tokenize() may run on many
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moorlet {

class WordPiece {
 public:
  // `vocab` maps each token to its id. Throws InvalidValue when the unknown
  // token is not in it (every word that does not split would have no id).
  WordPiece(std::vector<std::pair<std::string, std::int64_t>> vocab, std::string unk_token,
            std::string continuing_subword_prefix, std::size_t max_chars);

  // Appends the ids of `word` to `out`. REQUIRES: `word` is valid UTF-8 and
  // not empty.
  void tokenize(std::string_view word, std::vector<std::int64_t>& out) const;

  // The id of a token of the vocabulary, if it has one.
  std::optional<std::int64_t> token_id(std::string_view token) const;

  std::size_t vocab_size() const { return whole_.size(); }

 private:
  // Hashes std::string and std::string_view alike, so lookups of a slice of
  // the word need no temporary string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>>;

  // Longest match within `map` for the text starting at `start`, trying ends
  // from at most `longest` bytes away down to one character. Returns the end
  // and the id, or nothing.
  std::optional<std::pair<std::size_t, std::int64_t>> longest_match(const Map& map,
                                                                    std::size_t longest,
                                                                    std::string_view word,
                                                                    std::size_t start) const;

  Map whole_;       // every token as written: pieces that start a word
  Map continuing_;  // tokens that carry the prefix, stored without it
  // With an empty prefix a continuing piece is looked up as written, in whole_.
  bool empty_prefix_ = false;
  std::size_t longest_whole_ = 0;       // bytes of the longest key of whole_
  std::size_t longest_continuing_ = 0;  // bytes of the longest key of continuing_
  std::int64_t unk_id_ = 0;
  std::size_t max_chars_;
};

}  // namespace moorlet
