// Encoding with a loaded tokenizer (see tokenizer.h; tokenizer_json.cpp reads
// the file). The text goes through the same stages, in the same order, as in
// the tokenizer the models were trained with, because any difference in the
// order changes ids: added tokens are cut out of the raw text first, the rest
// is normalised piece by piece, split into words and run through WordPiece;
// truncation happens before the special tokens are put around the result.
#include "semantic/tokenizer.h"

#include <algorithm>

#include "base/utf8.h"
#include "semantic/unicode_chars.h"

namespace moorlet {

namespace {

// Cuts `text` at every occurrence of an added token: leftmost match first and,
// among matches at the same place, the longest. Calls on_text(piece) for the
// text between matches and on_token(id) for each match, in order. A token
// with lstrip or rstrip also takes the whitespace next to it out of the
// surrounding text.
template <typename Token, typename OnText, typename OnToken>
void split_on_added(std::u32string_view text, const std::vector<Token>& tokens, OnText on_text,
                    OnToken on_token) {
  if (tokens.empty()) {
    on_text(text);
    return;
  }
  std::size_t done = 0;  // end of what has been handed on
  std::size_t i = 0;
  while (i < text.size()) {
    const Token* best = nullptr;
    for (const Token& token : tokens) {
      if (token.content[0] == text[i] &&
          (best == nullptr || token.content.size() > best->content.size()) &&
          text.substr(i).starts_with(token.content)) {
        best = &token;
      }
    }
    if (best == nullptr) {
      ++i;
      continue;
    }
    std::size_t start = i;
    std::size_t stop = i + best->content.size();
    if (best->lstrip) {
      while (start > 0 && is_bert_whitespace(text[start - 1])) --start;
      start = std::max(start, done);
    }
    if (best->rstrip) {
      while (stop < text.size() && is_bert_whitespace(text[stop])) ++stop;
    }
    if (done < start) on_text(text.substr(done, start - done));
    on_token(best->id);
    done = std::max(done, stop);
    i += best->content.size();
  }
  if (done < text.size()) on_text(text.substr(done));
}

}  // namespace

Tokenizer::Tokenizer(std::optional<BertNormalizer> normalizer, WordPiece model)
    : normalizer_(std::move(normalizer)), model_(std::move(model)) {}

std::optional<std::int64_t> Tokenizer::token_to_id(std::string_view token) const {
  for (const auto& [content, id] : added_ids_) {
    if (content == token) return id;
  }
  return model_.token_id(token);
}

// BertPreTokenizer: whitespace ends a word and is dropped; each punctuation
// character is a word of its own. Every word goes straight to WordPiece.
void Tokenizer::tokenize_words(std::u32string_view text, std::vector<std::int64_t>& ids,
                               std::string& word) const {
  word.clear();
  auto flush = [&] {
    if (!word.empty()) {
      model_.tokenize(word, ids);
      word.clear();
    }
  };
  for (char32_t c : text) {
    if (is_bert_whitespace(c)) {
      flush();
    } else if (is_bert_punctuation(c)) {
      flush();
      append_utf8(c, word);
      flush();
    } else {
      append_utf8(c, word);
    }
  }
  flush();
}

void Tokenizer::encode_sequence(std::string_view text, std::vector<std::int64_t>& ids,
                                Scratch& s) const {
  s.text.clear();
  append_code_points(text, s.text);
  split_on_added(
      std::u32string_view(s.text), raw_added_,
      [&](std::u32string_view piece) {
        s.piece.assign(piece);
        if (normalizer_) normalizer_->normalize(s.piece, s.normalize_scratch);
        split_on_added(
            std::u32string_view(s.piece), normalized_added_,
            [&](std::u32string_view words) { tokenize_words(words, ids, s.word); },
            [&](std::int64_t id) { ids.push_back(id); });
      },
      [&](std::int64_t id) { ids.push_back(id); });
}

// Cuts the encodings to fit max_length with the template's special tokens,
// then lays them out in the template. For a pair the longer text gives way
// first; when both are too long each keeps half of the room and the longer
// one (the second, when they are equally long) gets the odd token.
Encoding Tokenizer::assemble(std::vector<std::int64_t>& first,
                             std::vector<std::int64_t>* second) const {
  const std::size_t room = max_length_ - (second ? added_pair_ : added_single_);
  if (second == nullptr) {
    if (first.size() > room) first.resize(room);
  } else if (first.size() + second->size() > room) {
    std::size_t n1 = first.size();
    std::size_t n2 = second->size();
    const bool swapped = n1 > n2;
    if (swapped) std::swap(n1, n2);  // n1 is now the shorter
    n2 = n1 > room ? n1 : std::max(n1, room - n1);
    if (n1 + n2 > room) {
      n1 = room / 2;
      n2 = n1 + room % 2;
    }
    if (swapped) std::swap(n1, n2);
    first.resize(std::min(first.size(), n1));
    second->resize(std::min(second->size(), n2));
  }

  Encoding out;
  const std::size_t total =
      first.size() + (second ? second->size() : 0) + (second ? added_pair_ : added_single_);
  out.input_ids.reserve(total);
  out.token_type_ids.reserve(total);
  for (const TemplatePiece& piece : second ? pair_ : single_) {
    const std::vector<std::int64_t>& ids =
        piece.sequence < 0 ? piece.special_ids : (piece.sequence == 0 ? first : *second);
    out.input_ids.insert(out.input_ids.end(), ids.begin(), ids.end());
    out.token_type_ids.insert(out.token_type_ids.end(), ids.size(), piece.type_id);
  }
  out.attention_mask.assign(out.input_ids.size(), 1);
  return out;
}

Encoding Tokenizer::encode(std::string_view text) const {
  Scratch scratch;
  std::vector<std::int64_t> ids;
  encode_sequence(text, ids, scratch);
  return assemble(ids, nullptr);
}

Encoding Tokenizer::encode_pair(std::string_view first, std::string_view second) const {
  Scratch scratch;
  std::vector<std::int64_t> a;
  std::vector<std::int64_t> b;
  encode_sequence(first, a, scratch);
  encode_sequence(second, b, scratch);
  return assemble(a, &b);
}

BatchEncoding Tokenizer::pad(std::vector<Encoding>& encodings) const {
  BatchEncoding batch;
  batch.rows = encodings.size();
  for (const Encoding& e : encodings) batch.columns = std::max(batch.columns, e.input_ids.size());
  const std::size_t cells = batch.rows * batch.columns;
  batch.input_ids.reserve(cells);
  batch.attention_mask.reserve(cells);
  batch.token_type_ids.reserve(cells);
  for (Encoding& e : encodings) {
    const std::size_t missing = batch.columns - e.input_ids.size();
    batch.input_ids.insert(batch.input_ids.end(), e.input_ids.begin(), e.input_ids.end());
    batch.input_ids.insert(batch.input_ids.end(), missing, pad_id_);
    batch.attention_mask.insert(batch.attention_mask.end(), e.attention_mask.begin(),
                                e.attention_mask.end());
    batch.attention_mask.insert(batch.attention_mask.end(), missing, 0);
    batch.token_type_ids.insert(batch.token_type_ids.end(), e.token_type_ids.begin(),
                                e.token_type_ids.end());
    batch.token_type_ids.insert(batch.token_type_ids.end(), missing, pad_type_id_);
  }
  return batch;
}

BatchEncoding Tokenizer::encode_batch(std::span<const std::string> texts) const {
  Scratch scratch;
  std::vector<Encoding> encodings;
  encodings.reserve(texts.size());
  std::vector<std::int64_t> ids;
  for (const std::string& text : texts) {
    ids.clear();
    encode_sequence(text, ids, scratch);
    encodings.push_back(assemble(ids, nullptr));
  }
  return pad(encodings);
}

BatchEncoding Tokenizer::encode_pair_batch(
    std::span<const std::pair<std::string, std::string>> pairs) const {
  Scratch scratch;
  std::vector<Encoding> encodings;
  encodings.reserve(pairs.size());
  std::vector<std::int64_t> a;
  std::vector<std::int64_t> b;
  for (const auto& [first, second] : pairs) {
    a.clear();
    b.clear();
    encode_sequence(first, a, scratch);
    encode_sequence(second, b, scratch);
    encodings.push_back(assemble(a, &b));
  }
  return pad(encodings);
}

}  // namespace moorlet
