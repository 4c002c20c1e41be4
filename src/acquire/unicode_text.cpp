// UTF-8 text helpers for page acquisition (see unicode_text.h). Decoding here
// is deliberately forgiving: the callers work on text that came off the web,
// and one stray byte must not make a whole title or host name unusable.
#include "acquire/unicode_text.h"

#include <utf8proc.h>

namespace moorlet {
namespace {

// Decodes the character at text[i]. Sets `length` to the number of bytes it
// takes; returns -1 (with length 1) for a byte that starts no valid character.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  utf8proc_int32_t c = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                            static_cast<utf8proc_ssize_t>(text.size() - i), &c);
  if (n <= 0 || c < 0) {
    length = 1;
    return static_cast<char32_t>(-1);
  }
  length = static_cast<std::size_t>(n);
  return static_cast<char32_t>(c);
}

}  // namespace

std::string lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t n;
    char32_t c = decode_at(text, i, n);
    if (c == static_cast<char32_t>(-1)) {
      out.push_back(text[i]);
    } else {
      utf8proc_uint8_t buf[4];
      auto len = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
    i += n;
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return out;
}

bool is_space_char(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n;
    char32_t c = decode_at(text, begin, n);
    if (!is_space_char(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t n;
    char32_t c = decode_at(text, start, n);
    if (start + n != end) {  // not one whole character: a stray byte
      c = static_cast<char32_t>(-1);
    }
    if (!is_space_char(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      std::size_t n;
      decode_at(text, i, n);
      i += n;
    }
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < limit; ++count) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      std::size_t n;
      decode_at(text, i, n);
      i += n;
    }
  }
  return text.substr(0, i);
}

}  // namespace moorlet
