// Character classes for the tokenizer. Its UTF-8 comes and goes through
// base/utf8.h (replacement: malformed input is tokenized, never refused).
//
// BERT's tokenizer sorts every character into a few classes (whitespace,
// control, punctuation, CJK ideograph) and the token ids a model expects
// depend on drawing those lines exactly where the tokenizer that trained it
// drew them. The definitions here follow that tokenizer: they are not the
// usual C locale classes. Unicode data (categories, decompositions, case)
// comes from utf8proc.
//
// Thread-safety: stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

// Unicode White_Space: space, tab, line breaks and the other spacing
// characters such as U+00A0 and U+3000.
bool is_bert_whitespace(char32_t c);

// A character that cleaning removes: categories Cc, Cf, Co and Cs, except tab,
// line feed and carriage return, which count as whitespace. Unassigned code
// points are not controls: they stay and usually end up as the unknown token.
bool is_bert_control(char32_t c);

// ASCII punctuation and symbols (all of !"#$%&'()*+,-./:;<=>?@[\]^_`{|}~)
// plus every character of a Unicode punctuation category (P*).
bool is_bert_punctuation(char32_t c);

// CJK Unified Ideographs and their extensions and compatibility blocks; each
// such character becomes a word of its own.
bool is_cjk_ideograph(char32_t c);

// Unicode category Mn, the marks that accent stripping removes after
// canonical decomposition.
bool is_nonspacing_mark(char32_t c);

}  // namespace moorlet
