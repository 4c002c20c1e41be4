// The UTF-8 reader and conversions (see utf8.h).
#include "base/utf8.h"

#include <utf8proc.h>

namespace moorlet {

namespace {

// The length of the maximal ill-formed subsequence at text[at]: its first
// byte and the bytes after it that a well-formed character could still have
// there (Unicode's table of well-formed byte sequences). utf8proc says only
// that a sequence is bad, not how much of it one replacement covers.
std::size_t ill_formed_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t need;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the next byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 1;
  }
  std::size_t length = 1;
  while (length <= need && at + length < text.size() && byte(at + length) >= low &&
         byte(at + length) <= high) {
    ++length;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

}  // namespace

Utf8Char read_utf8(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
  if (bytes[0] < 0x80) return {bytes[0], 1, true};
  utf8proc_int32_t code_point = -1;
  const utf8proc_ssize_t used =
      utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &code_point);
  if (used > 0 && code_point >= 0) {
    return {static_cast<char32_t>(code_point), static_cast<std::size_t>(used), true};
  }
  return {REPLACEMENT_CHARACTER, ill_formed_length(text, at), false};
}

std::u32string utf8_to_code_points(std::string_view text) {
  std::u32string code_points;
  append_code_points(text, code_points);
  return code_points;
}

void append_code_points(std::string_view text, std::u32string& out) {
  out.reserve(out.size() + text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = read_utf8(text, at);
    out.push_back(c.code_point);
    at += c.length;
  }
}

std::string code_points_to_utf8(std::u32string_view code_points) {
  std::string text;
  text.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(c, text);
  return text;
}

void append_utf8(char32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
    return;
  }
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t size = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t kept = 0;  // start of the well-formed run not yet copied
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Char c = read_utf8(bytes, at);
    if (!c.valid) {
      out.append(bytes.substr(kept, at - kept));
      append_utf8(REPLACEMENT_CHARACTER, out);
      kept = at + c.length;
    }
    at += c.length;
  }
  out.append(bytes.substr(kept));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Char c = read_utf8(bytes, at);
    if (!c.valid) return false;
    at += c.length;
  }
  return true;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const Utf8Char c = read_utf8(text, at);
    at += c.valid ? c.length : 1;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    const Utf8Char c = read_utf8(text, at);
    at += c.valid ? c.length : 1;
  }
  return text.substr(0, at);
}

std::string_view first_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return text.substr(0, limit);
}

}  // namespace moorlet
