// Character classes for the tokenizer (see unicode_chars.h). ASCII is
// decided by table-free tests because almost all text is ASCII; everything
// else asks utf8proc.
#include "semantic/unicode_chars.h"

#include <utf8proc.h>

#include <algorithm>
#include <iterator>

namespace moorlet {

namespace {

// The tokenizer that BERT models are trained with takes punctuation, controls
// and non-spacing marks from Unicode 8 era category tables. Characters that
// were added or recategorised since then would be cleaned, split or stripped
// differently here, giving the model ids it never saw in training. This table
// lists them, against the Unicode version of utf8proc (15.0), with the class
// that tokenizer gives them. It was found by encoding every code point with
// both; tests/semantic/tokenizer_test.cpp repeats the comparison, so a
// newer utf8proc that moves the lines again shows up there.
enum LegacyClass : unsigned char {
  NOT_PUNCTUATION,      // now P*, then unassigned or another category
  PUNCTUATION,          // then Po, now So or Mn
  NOT_CONTROL,          // now Cf, then unassigned
  NOT_NONSPACING_MARK,  // now Mn, then unassigned
  NONSPACING_MARK,      // then Mn, now Mc
};

struct LegacyRange {
  char32_t first;
  char32_t last;
  LegacyClass legacy;
};

// clang-format off
constexpr LegacyRange LEGACY_RANGES[] = {
    {0x061D, 0x061D, NOT_PUNCTUATION},
    {0x07FD, 0x07FD, NOT_NONSPACING_MARK},
    {0x0890, 0x0891, NOT_CONTROL},
    {0x0898, 0x089F, NOT_NONSPACING_MARK},
    {0x08CA, 0x08E1, NOT_NONSPACING_MARK},
    {0x08E2, 0x08E2, NOT_CONTROL},
    {0x09FD, 0x09FD, NOT_PUNCTUATION},
    {0x09FE, 0x09FE, NOT_NONSPACING_MARK},
    {0x0A76, 0x0A76, NOT_PUNCTUATION},
    {0x0AFA, 0x0AFF, NOT_NONSPACING_MARK},
    {0x0B55, 0x0B55, NOT_NONSPACING_MARK},
    {0x0C04, 0x0C04, NOT_NONSPACING_MARK},
    {0x0C3C, 0x0C3C, NOT_NONSPACING_MARK},
    {0x0C77, 0x0C77, NOT_PUNCTUATION},
    {0x0C84, 0x0C84, NOT_PUNCTUATION},
    {0x0D00, 0x0D00, NOT_NONSPACING_MARK},
    {0x0D3B, 0x0D3C, NOT_NONSPACING_MARK},
    {0x0D81, 0x0D81, NOT_NONSPACING_MARK},
    {0x0EBA, 0x0EBA, NOT_NONSPACING_MARK},
    {0x0ECE, 0x0ECE, NOT_NONSPACING_MARK},
    {0x166D, 0x166D, PUNCTUATION},
    {0x1734, 0x1734, NONSPACING_MARK},
    {0x180F, 0x180F, NOT_NONSPACING_MARK},
    {0x1885, 0x1886, NOT_NONSPACING_MARK},
    {0x1ABF, 0x1ACE, NOT_NONSPACING_MARK},
    {0x1B7D, 0x1B7E, NOT_PUNCTUATION},
    {0x1DF6, 0x1DFB, NOT_NONSPACING_MARK},
    {0x2E43, 0x2E4F, NOT_PUNCTUATION},
    {0x2E52, 0x2E5D, NOT_PUNCTUATION},
    {0xA82C, 0xA82C, NOT_NONSPACING_MARK},
    {0xA8C5, 0xA8C5, NOT_NONSPACING_MARK},
    {0xA8FF, 0xA8FF, NOT_NONSPACING_MARK},
    {0xA9BD, 0xA9BD, NOT_NONSPACING_MARK},
    {0x10D24, 0x10D27, NOT_NONSPACING_MARK},
    {0x10EAB, 0x10EAC, NOT_NONSPACING_MARK},
    {0x10EAD, 0x10EAD, NOT_PUNCTUATION},
    {0x10EFD, 0x10EFF, NOT_NONSPACING_MARK},
    {0x10F46, 0x10F50, NOT_NONSPACING_MARK},
    {0x10F55, 0x10F59, NOT_PUNCTUATION},
    {0x10F82, 0x10F85, NOT_NONSPACING_MARK},
    {0x10F86, 0x10F89, NOT_PUNCTUATION},
    {0x11070, 0x11070, NOT_NONSPACING_MARK},
    {0x11073, 0x11074, NOT_NONSPACING_MARK},
    {0x110C2, 0x110C2, NOT_NONSPACING_MARK},
    {0x110CD, 0x110CD, NOT_CONTROL},
    {0x111C9, 0x111C9, PUNCTUATION},
    {0x111CF, 0x111CF, NOT_NONSPACING_MARK},
    {0x1123E, 0x1123E, NOT_NONSPACING_MARK},
    {0x11241, 0x11241, NOT_NONSPACING_MARK},
    {0x1133B, 0x1133B, NOT_NONSPACING_MARK},
    {0x11438, 0x1143F, NOT_NONSPACING_MARK},
    {0x11442, 0x11444, NOT_NONSPACING_MARK},
    {0x11446, 0x11446, NOT_NONSPACING_MARK},
    {0x1144B, 0x1144F, NOT_PUNCTUATION},
    {0x1145A, 0x1145B, NOT_PUNCTUATION},
    {0x1145D, 0x1145D, NOT_PUNCTUATION},
    {0x1145E, 0x1145E, NOT_NONSPACING_MARK},
    {0x11660, 0x1166C, NOT_PUNCTUATION},
    {0x116B9, 0x116B9, NOT_PUNCTUATION},
    {0x1182F, 0x11837, NOT_NONSPACING_MARK},
    {0x11839, 0x1183A, NOT_NONSPACING_MARK},
    {0x1183B, 0x1183B, NOT_PUNCTUATION},
    {0x1193B, 0x1193C, NOT_NONSPACING_MARK},
    {0x1193E, 0x1193E, NOT_NONSPACING_MARK},
    {0x11943, 0x11943, NOT_NONSPACING_MARK},
    {0x11944, 0x11946, NOT_PUNCTUATION},
    {0x119D4, 0x119D7, NOT_NONSPACING_MARK},
    {0x119DA, 0x119DB, NOT_NONSPACING_MARK},
    {0x119E0, 0x119E0, NOT_NONSPACING_MARK},
    {0x119E2, 0x119E2, NOT_PUNCTUATION},
    {0x11A01, 0x11A0A, NOT_NONSPACING_MARK},
    {0x11A33, 0x11A38, NOT_NONSPACING_MARK},
    {0x11A3B, 0x11A3E, NOT_NONSPACING_MARK},
    {0x11A3F, 0x11A46, NOT_PUNCTUATION},
    {0x11A47, 0x11A47, NOT_NONSPACING_MARK},
    {0x11A51, 0x11A56, NOT_NONSPACING_MARK},
    {0x11A59, 0x11A5B, NOT_NONSPACING_MARK},
    {0x11A8A, 0x11A96, NOT_NONSPACING_MARK},
    {0x11A98, 0x11A99, NOT_NONSPACING_MARK},
    {0x11A9A, 0x11A9C, NOT_PUNCTUATION},
    {0x11A9E, 0x11AA2, NOT_PUNCTUATION},
    {0x11B00, 0x11B09, NOT_PUNCTUATION},
    {0x11C30, 0x11C36, NOT_NONSPACING_MARK},
    {0x11C38, 0x11C3D, NOT_NONSPACING_MARK},
    {0x11C3F, 0x11C3F, NOT_NONSPACING_MARK},
    {0x11C41, 0x11C45, NOT_PUNCTUATION},
    {0x11C70, 0x11C71, NOT_PUNCTUATION},
    {0x11C92, 0x11CA7, NOT_NONSPACING_MARK},
    {0x11CAA, 0x11CB0, NOT_NONSPACING_MARK},
    {0x11CB2, 0x11CB3, NOT_NONSPACING_MARK},
    {0x11CB5, 0x11CB6, NOT_NONSPACING_MARK},
    {0x11D31, 0x11D36, NOT_NONSPACING_MARK},
    {0x11D3A, 0x11D3A, NOT_NONSPACING_MARK},
    {0x11D3C, 0x11D3D, NOT_NONSPACING_MARK},
    {0x11D3F, 0x11D45, NOT_NONSPACING_MARK},
    {0x11D47, 0x11D47, NOT_NONSPACING_MARK},
    {0x11D90, 0x11D91, NOT_NONSPACING_MARK},
    {0x11D95, 0x11D95, NOT_NONSPACING_MARK},
    {0x11D97, 0x11D97, NOT_NONSPACING_MARK},
    {0x11EF3, 0x11EF4, NOT_NONSPACING_MARK},
    {0x11EF7, 0x11EF8, NOT_PUNCTUATION},
    {0x11F00, 0x11F01, NOT_NONSPACING_MARK},
    {0x11F36, 0x11F3A, NOT_NONSPACING_MARK},
    {0x11F40, 0x11F40, NOT_NONSPACING_MARK},
    {0x11F42, 0x11F42, NOT_NONSPACING_MARK},
    {0x11F43, 0x11F4F, NOT_PUNCTUATION},
    {0x11FFF, 0x11FFF, NOT_PUNCTUATION},
    {0x12FF1, 0x12FF2, NOT_PUNCTUATION},
    {0x13430, 0x1343F, NOT_CONTROL},
    {0x13440, 0x13440, NOT_NONSPACING_MARK},
    {0x13447, 0x13455, NOT_NONSPACING_MARK},
    {0x16E97, 0x16E9A, NOT_PUNCTUATION},
    {0x16F4F, 0x16F4F, NOT_NONSPACING_MARK},
    {0x16FE2, 0x16FE2, NOT_PUNCTUATION},
    {0x16FE4, 0x16FE4, NOT_NONSPACING_MARK},
    {0x1CF00, 0x1CF2D, NOT_NONSPACING_MARK},
    {0x1CF30, 0x1CF46, NOT_NONSPACING_MARK},
    {0x1E000, 0x1E006, NOT_NONSPACING_MARK},
    {0x1E008, 0x1E018, NOT_NONSPACING_MARK},
    {0x1E01B, 0x1E021, NOT_NONSPACING_MARK},
    {0x1E023, 0x1E024, NOT_NONSPACING_MARK},
    {0x1E026, 0x1E02A, NOT_NONSPACING_MARK},
    {0x1E08F, 0x1E08F, NOT_NONSPACING_MARK},
    {0x1E130, 0x1E136, NOT_NONSPACING_MARK},
    {0x1E2AE, 0x1E2AE, NOT_NONSPACING_MARK},
    {0x1E2EC, 0x1E2EF, NOT_NONSPACING_MARK},
    {0x1E4EC, 0x1E4EF, NOT_NONSPACING_MARK},
    {0x1E944, 0x1E94A, NOT_NONSPACING_MARK},
    {0x1E95E, 0x1E95F, NOT_PUNCTUATION},
};
// clang-format on

// Whether the table gives `c` the class `legacy`.
bool legacy_is(char32_t c, LegacyClass legacy) {
  const auto* it = std::upper_bound(std::begin(LEGACY_RANGES), std::end(LEGACY_RANGES), c,
                                    [](char32_t v, const LegacyRange& r) { return v < r.first; });
  if (it == std::begin(LEGACY_RANGES)) return false;
  --it;
  return c <= it->last && it->legacy == legacy;
}

}  // namespace

bool is_bert_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_bert_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CS:
      return !legacy_is(c, NOT_CONTROL);
    default:
      return false;
  }
}

bool is_bert_punctuation(char32_t c) {
  if (c < 0x80) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return !legacy_is(c, NOT_PUNCTUATION);
    default:
      return legacy_is(c, PUNCTUATION);
  }
}

// The first part of Extension E (U+2B820 to U+2B91F) is missing on purpose:
// the tokenizer that BERT models were trained with leaves it out, so its
// characters join the words around them.
bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_nonspacing_mark(char32_t c) {
  if (c < 0x300) return false;
  if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_MN) {
    return !legacy_is(c, NOT_NONSPACING_MARK) && !legacy_is(c, PUNCTUATION);
  }
  return legacy_is(c, NONSPACING_MARK);
}

}  // namespace moorlet
