// Percent-encoding (see url_codec.h).
#include "base/url_codec.h"

#include "base/utf8.h"

namespace moorlet {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// UTF-8 is repaired only once all escapes are bytes, since one character may span several:
// "%C3%A9" is a single "é".
std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return repair_utf8(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Without two hex digits after it, a percent sign is kept as it stands: "100%" and "%zz" come
    // out unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes.push_back(static_cast<char>(h * 16 + l));
        // Steps past both digits, so output is not decoded again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return repair_utf8(bytes);
}

std::string percent_encode(std::string_view text, std::string_view safe) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up are escaped even if `safe` lists them, which keeps the output ASCII.
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '.' || c == '-' || c == '~' ||
                (c < 0x80 && safe.find(ch) != std::string_view::npos);
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace moorlet
