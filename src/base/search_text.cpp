// Folding and segmentation for search (see search_text.h). The text is read
// once, a character at a time: each character is folded, each folded
// character is sorted into a kind (word character, separator, or one of the
// unspaced scripts), and runs of one kind are cut into tokens as they end.
// Only ICU runs are held whole, up to ICU_RUN_LIMIT characters.

#include "base/search_text.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>
#include <utf8proc.h>

#include <array>
#include <memory>

#include "base/utf8.h"

namespace moorlet {

namespace {

enum class Kind { separator, word, han_kana, hangul, dictionary };

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

Kind kind_of(char32_t c) {
  if (c < 0x80) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alnum ? Kind::word : Kind::separator;
  }
  if (in(c, 0x3040, 0x30FF) || in(c, 0x31F0, 0x31FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
      in(c, 0xF900, 0xFAFF) || in(c, 0x20000, 0x3FFFF) || c == 0x3005 || c == 0x3006 || c == 0x3007 ||
      c == 0x303B || in(c, 0x1B000, 0x1B16F)) {
    return Kind::han_kana;
  }
  if (in(c, 0xAC00, 0xD7AF) || in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xA960, 0xA97F) ||
      in(c, 0xD7B0, 0xD7FF)) {
    return Kind::hangul;
  }
  if (in(c, 0x0E00, 0x0EFF) || in(c, 0x1000, 0x109F) || in(c, 0x1780, 0x17FF) || in(c, 0x19E0, 0x19FF) ||
      in(c, 0xA9E0, 0xA9FF) || in(c, 0xAA60, 0xAA7F)) {
    return Kind::dictionary;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_CO:
      return Kind::word;
    default:
      return Kind::separator;
  }
}

// The longest folding of one character (U+FDFA has 18 code points).
constexpr std::size_t FOLD_MAX = 32;

// Only chars[0, size) is ever written or read: the text's every character
// passes through here, and clearing the whole array each time cost more
// than folding most characters.
struct Folded {
  std::array<utf8proc_int32_t, FOLD_MAX> chars;
  std::size_t size = 0;
};

// NFKC_Casefold of one character. Characters with no decomposition and no
// case folding (most of them) are taken as they are.
Folded fold(char32_t c) {
  Folded out;
  if (c < 0x80) {
    out.chars[0] = (c >= 'A' && c <= 'Z') ? static_cast<utf8proc_int32_t>(c + 32) : static_cast<utf8proc_int32_t>(c);
    out.size = 1;
    return out;
  }
  const auto cp = static_cast<utf8proc_int32_t>(c);
  const utf8proc_property_t* property = utf8proc_get_property(cp);
  if (property->decomp_seqindex == UINT16_MAX && property->casefold_seqindex == UINT16_MAX) {
    out.chars[0] = cp;
    out.size = 1;
    return out;
  }
  int boundclass = 0;
  utf8proc_ssize_t n = utf8proc_decompose_char(cp, out.chars.data(), FOLD_MAX,
                                               static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD),
                                               &boundclass);
  if (n <= 0 || static_cast<std::size_t>(n) > FOLD_MAX) {
    out.chars[0] = cp;
    out.size = 1;
    return out;
  }
  n = utf8proc_normalize_utf32(out.chars.data(), n, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
  out.size = n > 0 ? static_cast<std::size_t>(n) : 0;
  return out;
}

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// This thread's word break iterator, or null when ICU cannot make one (the
// run is then one word).
UBreakIterator* word_breaker() {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* made = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    if (U_FAILURE(status)) made = nullptr;
    return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(made);
  }();
  return iterator.get();
}

using Emit = std::function<void(std::string_view, std::size_t, std::size_t)>;

// A folded character and the original bytes it came from.
struct Unit {
  char32_t c;
  std::size_t begin;
  std::size_t end;
};

class Cutter {
 public:
  Cutter(SearchSide side, CjkCut cut, const Emit& emit) : side_(side), cut_(cut), emit_(emit) {}

  // Every token goes out through here. A query's run that other tokens
  // follow ends with its last character, as in the document, so that the
  // phrase runs on into them ("入門python" is 入門 門 python there too).
  void emit(std::string_view token, std::size_t begin, std::size_t end) {
    if (have_tail_) {
      have_tail_ = false;
      emit_(tail_.text, tail_.begin, tail_.end);
    }
    emit_(token, begin, end);
  }

  void add(Unit unit) {
    Kind kind = kind_of(unit.c);
    if (kind != kind_ || (kind == Kind::dictionary && run_.size() >= ICU_RUN_LIMIT) ||
        (kind != Kind::word && kind != Kind::separator && cut_ == CjkCut::dictionary_words &&
         run_.size() >= ICU_RUN_LIMIT)) {
      finish();
      kind_ = kind;
    }
    switch (kind) {
      case Kind::separator:
        return;
      case Kind::word:
        if (word_.empty()) word_begin_ = unit.begin;
        append_utf8(unit.c, word_);
        word_end_ = unit.end;
        return;
      case Kind::han_kana:
      case Kind::hangul:
        if (cut_ != CjkCut::dictionary_words) {
          add_piece(unit);
        } else {
          run_.push_back(unit);
        }
        return;
      case Kind::dictionary:
        run_.push_back(unit);
        return;
    }
  }

  void finish() {
    if (!word_.empty()) {
      emit(word_, word_begin_, word_end_);
      word_.clear();
    }
    if (have_previous_) {
      // A run's last character: its own token when it is the whole run, and
      // in a document also after a longer run's last piece; in a query only
      // when more follows.
      if (run_length_ == 1 || side_ == SearchSide::document) {
        emit(previous_text_, previous_.begin, previous_.end);
      } else {
        tail_ = {previous_text_, previous_.begin, previous_.end};
        have_tail_ = true;
      }
      have_previous_ = false;
      run_length_ = 0;
    }
    if (!run_.empty()) {
      emit_dictionary_words();
      run_.clear();
    }
  }

 private:
  void add_piece(Unit unit) {
    std::string text;
    append_utf8(unit.c, text);
    if (cut_ == CjkCut::characters) {
      emit(text, unit.begin, unit.end);
      return;
    }
    if (have_previous_) emit(previous_text_ + text, previous_.begin, unit.end);
    previous_ = unit;
    previous_text_ = std::move(text);
    have_previous_ = true;
    ++run_length_;
  }

  void emit_dictionary_words() {
    std::u16string utf16;
    std::vector<std::size_t> unit_of;  // the run_ index of each UTF-16 unit
    for (std::size_t i = 0; i < run_.size(); ++i) {
      char32_t c = run_[i].c;
      if (c >= 0x10000) {
        utf16.push_back(static_cast<char16_t>(U16_LEAD(c)));
        utf16.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        unit_of.push_back(i);
        unit_of.push_back(i);
      } else {
        utf16.push_back(static_cast<char16_t>(c));
        unit_of.push_back(i);
      }
    }
    UBreakIterator* breaker = word_breaker();
    UErrorCode status = U_ZERO_ERROR;
    if (breaker != nullptr) ubrk_setText(breaker, reinterpret_cast<const UChar*>(utf16.data()),
                                         static_cast<int32_t>(utf16.size()), &status);
    if (breaker == nullptr || U_FAILURE(status)) {
      emit_units(0, run_.size());
      return;
    }
    int32_t start = ubrk_first(breaker);
    for (int32_t end = ubrk_next(breaker); end != UBRK_DONE; start = end, end = ubrk_next(breaker)) {
      const std::size_t first = unit_of[static_cast<std::size_t>(start)];
      const std::size_t last = static_cast<std::size_t>(end) < unit_of.size() ? unit_of[static_cast<std::size_t>(end)]
                                                                             : run_.size();
      if (first < last) emit_units(first, last);
    }
    ubrk_setText(breaker, nullptr, 0, &status);  // holds no pointer into this run
  }

  void emit_units(std::size_t first, std::size_t last) {
    std::string text;
    for (std::size_t i = first; i < last; ++i) append_utf8(run_[i].c, text);
    emit(text, run_[first].begin, run_[last - 1].end);
  }

  SearchSide side_;
  CjkCut cut_;
  const Emit& emit_;
  Kind kind_ = Kind::separator;
  std::string word_;  // the word being read
  std::size_t word_begin_ = 0;
  std::size_t word_end_ = 0;
  Unit previous_{};           // the last character of a run being cut into pieces
  std::string previous_text_;
  bool have_previous_ = false;
  std::size_t run_length_ = 0;
  std::vector<Unit> run_;  // a run for ICU
  SearchToken tail_;       // a query run's last character, out if more follows
  bool have_tail_ = false;
};

// Han, kana, Hangul or a script cut by dictionary: text the default
// tokenizer does not cut into words as the side index does.
bool is_unspaced(Kind kind) { return kind == Kind::han_kana || kind == Kind::hangul || kind == Kind::dictionary; }

// True when some character of `text` outside ASCII passes `test` (given its
// code point, U+FFFD for a byte that is not UTF-8).
template <typename Test>
bool any_non_ascii(std::string_view text, Test test) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Char read = read_utf8(text, at);
    at += read.length;
    if (test(read.code_point)) return true;
  }
  return false;
}

}  // namespace

void for_each_search_token(std::string_view text, SearchSide side, CjkCut cut, const Emit& emit) {
  Cutter cutter(side, cut, emit);
  for (std::size_t at = 0; at < text.size();) {
    // ASCII, most of nearly every text, folds to itself or its lower case.
    if (const auto byte = static_cast<unsigned char>(text[at]); byte < 0x80) {
      cutter.add({static_cast<char32_t>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte), at, at + 1});
      ++at;
      continue;
    }
    const Utf8Char read = read_utf8(text, at);
    const Folded folded = fold(read.code_point);
    for (std::size_t i = 0; i < folded.size; ++i) {
      cutter.add({static_cast<char32_t>(folded.chars[i]), at, at + read.length});
    }
    at += read.length;
  }
  cutter.finish();
}

std::vector<SearchToken> search_tokens(std::string_view text, SearchSide side, CjkCut cut) {
  std::vector<SearchToken> tokens;
  for_each_search_token(text, side, cut, [&](std::string_view token, std::size_t begin, std::size_t end) {
    tokens.push_back({std::string(token), begin, end});
  });
  return tokens;
}

std::string search_form(std::string_view text, SearchSide side, CjkCut cut) {
  std::string form;
  form.reserve(text.size() + text.size() / 2);
  for_each_search_token(text, side, cut, [&](std::string_view token, std::size_t, std::size_t) {
    if (!form.empty()) form += ' ';
    form += token;
  });
  return form;
}

bool needs_search_form(std::string_view text) {
  return any_non_ascii(text, [](char32_t c) {
    if (is_unspaced(kind_of(c))) return true;
    const Folded folded = fold(c);
    const auto lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    if (folded.size == 1 && static_cast<char32_t>(folded.chars[0]) == lower) return false;
    // A character the default tokenizer takes apart anyway (a mark that
    // only decomposes, "é" into "e" and its accent) folds to what it
    // already reads as, so it needs nothing here.
    const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    const bool canonical_only = property->decomp_type == 0 && property->casefold_seqindex == UINT16_MAX;
    return !canonical_only;
  });
}

bool has_unspaced_script(std::string_view text) {
  // Half-width katakana are kana once folded.
  return any_non_ascii(text, [](char32_t c) { return is_unspaced(kind_of(c)) || in(c, 0xFF65, 0xFFDC); });
}

}  // namespace moorlet
