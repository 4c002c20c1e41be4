// Response body decoding (see charset.h). UTF-8 is handled without iconv:
// it is by far the most common case, and repair_utf8 already replaces bad
// bytes the way the rest of the system expects.
#include "acquire/charset.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "base/text.h"

namespace moorlet {
namespace {

const std::string REPLACEMENT = "\xEF\xBF\xBD";

// Labels read the way browsers read them, mapped to iconv's names. The
// Latin-1 labels really mean windows-1252 on the web, and the Japanese,
// Chinese and Korean ones their Windows supersets.
const std::pair<std::string_view, std::string_view> ALIASES[] = {
    {"utf-8", "UTF-8"},          {"utf8", "UTF-8"},           {"unicode-1-1-utf-8", "UTF-8"},
    {"iso-8859-1", "WINDOWS-1252"}, {"iso8859-1", "WINDOWS-1252"}, {"iso_8859-1", "WINDOWS-1252"},
    {"latin1", "WINDOWS-1252"},  {"l1", "WINDOWS-1252"},      {"us-ascii", "WINDOWS-1252"},
    {"ascii", "WINDOWS-1252"},   {"cp819", "WINDOWS-1252"},   {"ibm819", "WINDOWS-1252"},
    {"windows-1252", "WINDOWS-1252"}, {"cp1252", "WINDOWS-1252"}, {"x-cp1252", "WINDOWS-1252"},
    {"shift_jis", "CP932"},      {"shift-jis", "CP932"},      {"sjis", "CP932"},
    {"x-sjis", "CP932"},         {"ms_kanji", "CP932"},       {"csshiftjis", "CP932"},
    {"windows-31j", "CP932"},    {"ms932", "CP932"},          {"cp932", "CP932"},
    {"gb2312", "GB18030"},       {"gbk", "GB18030"},          {"x-gbk", "GB18030"},
    {"chinese", "GB18030"},      {"csgb2312", "GB18030"},     {"gb18030", "GB18030"},
    {"euc-kr", "CP949"},         {"ks_c_5601-1987", "CP949"}, {"windows-949", "CP949"},
    {"big5", "BIG5-HKSCS"},      {"big5-hkscs", "BIG5-HKSCS"}, {"utf-16", "UTF-16LE"},
};

// The iconv name for a label, or nothing for text that cannot be a charset
// label (it comes from the outside and is handed to iconv_open).
std::optional<std::string> iconv_name(std::string_view label) {
  std::string lower = lower_ascii(trim_white_space(label));
  if (lower.empty() || lower.size() > 40) return std::nullopt;
  for (char c : lower) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == ':';
    if (!ok) return std::nullopt;
  }
  for (const auto& [alias, name] : ALIASES) {
    if (lower == alias) return std::string(name);
  }
  std::string upper = lower;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper;
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// The value after "charset" (then optional spaces, "=", spaces and a quote)
// starting at `at` in `text`, or nothing.
std::optional<std::string> value_after_charset(std::string_view text, std::size_t at) {
  std::size_t i = at + 7;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != '=') return std::nullopt;
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
  std::size_t end = text.find_first_of("\"'; \t\r\n>/", i);
  if (end == std::string_view::npos) end = text.size();
  if (end == i) return std::nullopt;
  return lower_ascii(text.substr(i, end - i));
}

}  // namespace

std::optional<std::string> charset_from_content_type(std::string_view content_type) {
  std::string lower = lower_ascii(content_type);
  for (std::size_t at = lower.find("charset"); at != std::string::npos;
       at = lower.find("charset", at + 1)) {
    if (auto value = value_after_charset(lower, at)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> charset_from_meta(std::string_view html) {
  std::string head = lower_ascii(html.substr(0, META_CHARSET_SCAN));
  for (std::size_t meta = head.find("<meta"); meta != std::string::npos;
       meta = head.find("<meta", meta + 5)) {
    std::size_t end = head.find('>', meta);
    std::string_view tag = std::string_view(head).substr(meta, end == std::string::npos ? end : end - meta);
    for (std::size_t at = tag.find("charset"); at != std::string_view::npos;
         at = tag.find("charset", at + 1)) {
      if (auto value = value_after_charset(tag, at)) return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset) {
  auto name = iconv_name(charset);
  if (!name) return std::nullopt;
  if (*name == "UTF-8") return repair_utf8(bytes);
  iconv_t cd = iconv_open("UTF-8", name->c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, IconvCloser> owner(cd);

  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());  // iconv's signature; it does not write
  std::size_t in_left = bytes.size();
  std::size_t used = 0;
  while (in_left > 0) {
    char* dst = out.data() + used;
    std::size_t out_left = out.size() - used;
    std::size_t rc = iconv(cd, &in, &in_left, &dst, &out_left);
    int error = errno;
    used = out.size() - out_left;
    if (rc != static_cast<std::size_t>(-1)) break;  // all input converted
    if (error == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ: a byte that starts no character; EINVAL: the input ends inside
    // one. Either way one U+FFFD stands for it and decoding goes on.
    out.resize(used);
    out.append(REPLACEMENT);
    used = out.size();
    std::size_t skip = error == EILSEQ ? 1 : in_left;
    in += skip;
    in_left -= skip;
    out.resize(used + in_left * 2 + 16);
  }
  out.resize(used);
  return out;
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return repair_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return *convert_to_utf8(bytes.substr(2), "utf-16le");
  if (bytes.starts_with("\xFE\xFF")) return *convert_to_utf8(bytes.substr(2), "utf-16be");
  if (auto declared = charset_from_content_type(content_type)) {
    if (auto text = convert_to_utf8(bytes, *declared)) return *text;
  }
  if (auto meta = charset_from_meta(bytes)) {
    // A page that can declare its charset in ASCII markup is not UTF-16,
    // whatever it says.
    std::string_view label = meta->starts_with("utf-16") ? "utf-8" : std::string_view(*meta);
    if (auto text = convert_to_utf8(bytes, label)) return *text;
  }
  return repair_utf8(bytes);
}

}  // namespace moorlet
