// BERT text normalisation (see bert_normalizer.h). The steps run one after the
// other over the whole text, as the trained tokenizer runs them: canonical
// ordering of combining marks during decomposition can move a mark across
// what was a character boundary, so the steps cannot be fused per character.
#include "semantic/bert_normalizer.h"

#include <utf8proc.h>

#include <utility>

#include "base/utf8.h"
#include "semantic/unicode_chars.h"

namespace moorlet {

namespace {

// Canonical decomposition can produce at most this many code points from one
// (Unicode guarantees a much smaller bound; this leaves room to spare).
constexpr int MAX_DECOMPOSITION = 32;

void clean_and_space(std::u32string& text, std::u32string& out, const BertNormalizer::Options& o) {
  out.clear();
  for (char32_t c : text) {
    if (o.clean_text) {
      if (c == 0 || c == REPLACEMENT_CHARACTER || is_bert_control(c)) continue;
      if (is_bert_whitespace(c)) c = ' ';
    }
    if (o.handle_chinese_chars && c >= 0x3400 && is_cjk_ideograph(c)) {
      out.push_back(' ');
      out.push_back(c);
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  text.swap(out);
}

int combining_class(char32_t c) {
  return c < 0x300 ? 0 : utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->combining_class;
}

// NFD followed by removal of category Mn.
void strip_accents(std::u32string& text, std::u32string& out) {
  out.clear();
  utf8proc_int32_t parts[MAX_DECOMPOSITION];
  for (char32_t c : text) {
    if (c < 0xC0) {  // nothing below U+00C0 decomposes
      out.push_back(c);
      continue;
    }
    int boundclass = 0;
    const utf8proc_ssize_t n =
        utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), parts, MAX_DECOMPOSITION,
                                UTF8PROC_DECOMPOSE, &boundclass);
    if (n <= 0 || n > MAX_DECOMPOSITION) {
      out.push_back(c);
      continue;
    }
    for (utf8proc_ssize_t k = 0; k < n; ++k) out.push_back(static_cast<char32_t>(parts[k]));
  }
  // Canonical ordering: within each run of combining marks, a stable sort by
  // combining class. Runs are short, so insertion sort.
  for (std::size_t i = 1; i < out.size(); ++i) {
    const int cc = combining_class(out[i]);
    if (cc == 0) continue;
    std::size_t j = i;
    while (j > 0) {
      const int prev = combining_class(out[j - 1]);
      if (prev == 0 || prev <= cc) break;
      std::swap(out[j - 1], out[j]);
      --j;
    }
  }
  text.clear();
  for (char32_t c : out) {
    if (!is_nonspacing_mark(c)) text.push_back(c);
  }
}

void lowercase(std::u32string& text, std::u32string& out) {
  out.clear();
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (c == 0x130) {
      // The one unconditional full lower-case mapping longer than a
      // character: capital I with dot above keeps its dot as a mark.
      out.push_back('i');
      out.push_back(0x307);
    } else {
      out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  text.swap(out);
}

}  // namespace

void BertNormalizer::normalize(std::u32string& text, std::u32string& scratch) const {
  if (options_.clean_text || options_.handle_chinese_chars)
    clean_and_space(text, scratch, options_);
  if (options_.strip_accents) strip_accents(text, scratch);
  if (options_.lowercase) lowercase(text, scratch);
}

}  // namespace moorlet
