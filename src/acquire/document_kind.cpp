// Classifying an answer (see document_kind.h). The signatures are the file
// formats' own magic numbers; a format that has none and is declared as
// something unreadable is trusted by its header.
#include "acquire/document_kind.h"

#include <algorithm>
#include <array>

#include "acquire/charset.h"
#include "base/text.h"

namespace moorlet {
namespace {

using namespace std::string_view_literals;  // signatures hold NUL bytes

struct Signature {
  std::string_view bytes;
  std::size_t offset;
  std::string_view media_type;
};

// Binary formats by their leading bytes. "%PDF-" is looked for further in.
constexpr std::array<Signature, 22> SIGNATURES{{
    {"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    {"\xff\xd8\xff"sv, 0, "image/jpeg"},
    {"GIF87a"sv, 0, "image/gif"},
    {"GIF89a"sv, 0, "image/gif"},
    {"WEBP"sv, 8, "image/webp"},
    {"BM"sv, 0, "image/bmp"},
    {"\x00\x00\x01\x00"sv, 0, "image/x-icon"},
    {"II*\x00"sv, 0, "image/tiff"},
    {"MM\x00*"sv, 0, "image/tiff"},
    {"PK\x03\x04"sv, 0, "application/zip"},
    {"\x1f\x8b"sv, 0, "application/gzip"},
    {"BZh"sv, 0, "application/x-bzip2"},
    {"\xfd" "7zXZ\x00"sv, 0, "application/x-xz"},
    {"7z\xbc\xaf\x27\x1c"sv, 0, "application/x-7z-compressed"},
    {"Rar!\x1a\x07"sv, 0, "application/vnd.rar"},
    {"\x7f" "ELF"sv, 0, "application/x-executable"},
    {"MZ"sv, 0, "application/x-msdownload"},
    {"ID3"sv, 0, "audio/mpeg"},
    {"OggS"sv, 0, "application/ogg"},
    {"ftyp"sv, 4, "video/mp4"},
    {"wOFF"sv, 0, "font/woff"},
    {"wOF2"sv, 0, "font/woff2"},
}};

bool starts_with_at(std::string_view bytes, const Signature& s) {
  return bytes.size() >= s.offset + s.bytes.size() && bytes.substr(s.offset, s.bytes.size()) == s.bytes;
}

// The type the bytes themselves show, or "" when they show none. A PDF's
// header opens the file; a header further in counts only where nothing
// says the answer is text (readers accept junk before it, and so do we, but
// a page that quotes "%PDF-1.4" stays a page).
std::string_view sniffed_binary_type(std::string_view bytes, bool declared_text) {
  const std::size_t pdf_header = bytes.find("%PDF-");
  if (pdf_header == 0 || (pdf_header != std::string_view::npos && !declared_text)) return "application/pdf";
  const bool has_nul = bytes.find('\0') != std::string_view::npos;
  for (const Signature& s : SIGNATURES) {
    // A signature of letters alone ("MZ", "BM", "ID3", "OggS") may just as
    // well begin a text; only a NUL nearby, which these formats all have
    // early, makes it the format's.
    const bool letters_only = std::all_of(s.bytes.begin(), s.bytes.end(),
                                          [](char c) { return c >= 0x20 && c < 0x7f; });
    if (starts_with_at(bytes, s) && (!letters_only || has_nul)) return s.media_type;
  }
  return "";
}

// Bytes no text has: NULs and other controls, unless the answer is in UTF-16
// or UTF-32, whose ASCII letters come with NULs.
bool looks_binary(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff")) return false;
  if (auto charset = charset_from_content_type(content_type)) {
    if (charset->starts_with("utf-16") || charset->starts_with("utf-32")) return false;
  }
  std::size_t controls = 0;
  for (unsigned char c : bytes) {
    if (c == 0) return true;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) ++controls;
  }
  return controls * 10 > bytes.size();  // a stray control or two is a text's
}

// Markup at the start, after white space and a byte-order mark.
bool looks_like_markup(std::string_view bytes) {
  if (bytes.starts_with("\xef\xbb\xbf")) bytes.remove_prefix(3);
  std::string start = lower_ascii(trim_white_space(bytes.substr(0, 64)));
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<?xml", "<!--", "<title", "<meta"}) {
    if (start.starts_with(tag)) return true;
  }
  return false;
}

bool is_html_type(std::string_view type) {
  return type == "text/html" || type == "application/xhtml+xml";
}

bool is_text_type(std::string_view type) {
  return type == "text/plain" || type == "text/markdown" || type == "text/x-markdown";
}

// Types that carry no information on their own.
bool is_generic_type(std::string_view type) {
  return type.empty() || type == "application/octet-stream" || type == "binary/octet-stream" ||
         type == "application/unknown" || type == "unknown/unknown" || type == "application/x-download" ||
         type == "application/force-download";
}

// Declared types whose documents have no text Moorlet reads.
bool is_unreadable_type(std::string_view type) {
  if (is_generic_type(type)) return false;
  for (std::string_view prefix : {"image/", "audio/", "video/", "font/", "model/"}) {
    if (type.starts_with(prefix)) return true;
  }
  if (!type.starts_with("application/")) return false;
  std::string_view sub = type.substr(12);
  // Application types that are text underneath (JSON, XML, scripts) were
  // always read as pages and still are.
  for (std::string_view textual : {"json", "xml", "javascript", "ecmascript", "x-javascript", "x-sh",
                                   "x-httpd-php", "rss", "atom", "x-www-form-urlencoded"}) {
    if (sub == textual || sub.ends_with("+" + std::string(textual))) return false;
  }
  return sub != "pdf" && sub != "x-pdf";
}

}  // namespace

DocumentType classify_document(std::string_view content_type, std::string_view first_bytes) {
  first_bytes = first_bytes.substr(0, SNIFF_BYTES);
  const std::string type = lower_ascii(trim_white_space(content_type.substr(0, content_type.find(';'))));
  const std::string_view sniffed = sniffed_binary_type(first_bytes, is_html_type(type) || is_text_type(type));
  // The bytes' own signature wins over any header: a PNG served as
  // text/html is a PNG, a PDF served as anything is a PDF. An HTML page
  // served as application/pdf is a page.
  if (sniffed == "application/pdf") return {DocumentKind::pdf, "application/pdf"};
  if (!sniffed.empty()) return {DocumentKind::unreadable, std::string(sniffed)};
  if (type == "application/pdf" || type == "application/x-pdf") {
    if (looks_like_markup(first_bytes)) return {DocumentKind::html, "text/html"};
    return {DocumentKind::pdf, type};  // truncated or broken: the reader says so
  }
  if (looks_binary(first_bytes, content_type)) {
    return {DocumentKind::unreadable, is_generic_type(type) || is_html_type(type) || is_text_type(type)
                                          ? "application/octet-stream"
                                          : type};
  }
  if (is_text_type(type)) return {DocumentKind::text, type};
  if (is_unreadable_type(type)) return {DocumentKind::unreadable, type};
  return {DocumentKind::html, type};
}

std::string unreadable_reason(std::string_view media_type) {
  return "not a document Moorlet can read (" + std::string(media_type) + ")";
}

}  // namespace moorlet
