// Text cut into tokens by the full-text engine's own tokenizers, so that code
// outside SQL can speak of words exactly as an FTS5 index holds them: folded
// to lower case and stripped of diacritics by "unicode61" (the tokenizer of
// pages_fts), or cut into case-folded three-character pieces by "trigram"
// (the link label index).
//
// Thread-safety: a tokenizer, like the Connection it came from, is used by
// one thread at a time.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

class Connection;

// One token and where it stands in the text it was cut from.
struct FtsToken {
  std::string text;   // as the index holds it
  size_t begin = 0;   // byte offset of its first byte in the text
  size_t end = 0;     // byte offset just past it
};

// An instance of the FTS5 tokenizer `name` (created without arguments),
// for cutting several texts. Throws DatabaseError when the connection has
// no FTS5 or no such tokenizer.
// REQUIRES: the connection stays open while the tokenizer is used.
class FtsTokenizer {
 public:
  FtsTokenizer(Connection& db, std::string_view name);
  ~FtsTokenizer();
  FtsTokenizer(const FtsTokenizer&) = delete;
  FtsTokenizer& operator=(const FtsTokenizer&) = delete;

  // The tokens of `text`, in order and with repeats, as the tokenizer gives
  // them for a document.
  std::vector<FtsToken> spans(std::string_view text) const;
  // The same tokens' texts only.
  std::vector<std::string> tokens(std::string_view text) const;

 private:
  std::string name_;
  fts5_tokenizer methods_{};
  Fts5Tokenizer* instance_ = nullptr;
};

// FtsTokenizer(db, tokenizer).tokens(text), for a single text.
std::vector<std::string> fts_tokens(Connection& db, std::string_view tokenizer, std::string_view text);

}  // namespace moorlet
