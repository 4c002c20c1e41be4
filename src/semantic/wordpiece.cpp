// WordPiece, greedy longest-match-first (see wordpiece.h).
//
// Instead of gluing the prefix onto every candidate piece, the continuing
// pieces live in a second map without their prefix, so a candidate is always
// a slice of the word and a lookup allocates nothing. Candidates longer than
// the longest key of the map are skipped without a lookup; they could never
// match, so the result is the same as trying every end.
#include "semantic/wordpiece.h"

#include "base/errors.h"
#include "base/utf8.h"

namespace moorlet {

namespace {

bool is_continuation_byte(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

}  // namespace

WordPiece::WordPiece(std::vector<std::pair<std::string, std::int64_t>> vocab, std::string unk_token,
                     std::string continuing_subword_prefix, std::size_t max_chars)
    : max_chars_(max_chars) {
  whole_.reserve(vocab.size());
  for (auto& [token, id] : vocab) {
    if (!continuing_subword_prefix.empty() && token.size() > continuing_subword_prefix.size() &&
        token.starts_with(continuing_subword_prefix)) {
      std::string rest = token.substr(continuing_subword_prefix.size());
      longest_continuing_ = std::max(longest_continuing_, rest.size());
      continuing_.emplace(std::move(rest), id);
    }
    longest_whole_ = std::max(longest_whole_, token.size());
    whole_.emplace(std::move(token), id);
  }
  if (continuing_subword_prefix.empty()) {
    empty_prefix_ = true;
    longest_continuing_ = longest_whole_;
  }
  const auto unk = whole_.find(unk_token);
  if (unk == whole_.end()) {
    throw InvalidValue("the unknown token \"" + unk_token +
                       "\" is not in the WordPiece vocabulary");
  }
  unk_id_ = unk->second;
}

std::optional<std::int64_t> WordPiece::token_id(std::string_view token) const {
  const auto it = whole_.find(token);
  if (it == whole_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::pair<std::size_t, std::int64_t>> WordPiece::longest_match(
    const Map& map, std::size_t longest, std::string_view word, std::size_t start) const {
  std::size_t end = word.size();
  if (end - start > longest) {
    end = start + longest;
    while (end > start && is_continuation_byte(word[end])) --end;
  }
  while (end > start) {
    const auto it = map.find(word.substr(start, end - start));
    if (it != map.end()) return std::make_pair(end, it->second);
    do {
      --end;
    } while (end > start && is_continuation_byte(word[end]));
  }
  return std::nullopt;
}

void WordPiece::tokenize(std::string_view word, std::vector<std::int64_t>& out) const {
  if (count_chars(word) > max_chars_) {
    out.push_back(unk_id_);
    return;
  }
  const std::size_t first = out.size();
  std::size_t start = 0;
  while (start < word.size()) {
    const auto match = start == 0 ? longest_match(whole_, longest_whole_, word, start)
                                  : longest_match(empty_prefix_ ? whole_ : continuing_,
                                                  longest_continuing_, word, start);
    if (!match) {
      // One piece that cannot be matched makes the whole word unknown.
      out.resize(first);
      out.push_back(unk_id_);
      return;
    }
    out.push_back(match->second);
    start = match->first;
  }
}

}  // namespace moorlet
