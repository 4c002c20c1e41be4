// Documents that are not web pages (see documents.h).
#include "acquire/documents.h"

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "acquire/charset.h"
#include "acquire/document_kind.h"
#include "acquire/file_descriptor.h"
#include "acquire/url.h"
#include "base/url_codec.h"
#include "base/text.h"
#include "base/utf8.h"

namespace moorlet {
namespace {

// A title longer than this is a paragraph that happened to come first.
constexpr std::size_t MAX_TITLE_CHARS = 200;
// A first-page line longer than this is body text, not a heading.
constexpr std::size_t MAX_HEADING_CHARS = 120;

// Text as stored: valid UTF-8, "\n" line ends, no control characters but
// tab and line feed.
std::string clean_text(std::string_view text) {
  std::string crlf_free;
  crlf_free.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      crlf_free.push_back('\n');
    } else {
      crlf_free.push_back(text[i]);
    }
  }
  std::string out = remove_control_characters(repair_utf8(crlf_free));
  std::size_t kept = out.find_last_not_of(" \t\n");
  out.resize(kept == std::string::npos ? 0 : kept + 1);
  return out;
}

// Whether `text` holds a word: two letters or digits (any non-ASCII
// character counts as one; no title is made of punctuation alone).
bool holds_words(std::string_view text) {
  int letters = 0;
  for (unsigned char c : text) {
    if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) ++letters;
  }
  return letters >= 2;
}

// The first non-empty line of `text`, without the "#"s of a markdown heading.
std::string_view first_line(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim_white_space(text.substr(0, end));
    while (line.starts_with('#')) line = trim_white_space(line.substr(1));
    if (!line.empty()) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return "";
}

// A first page's heading: its first line, when that is short and holds words.
std::string first_heading(std::string_view page) {
  std::string_view line = first_line(page);
  return holds_words(line) && count_chars(line) <= MAX_HEADING_CHARS ? std::string(line) : "";
}

FetchedPage document_without_text(DocumentKind kind, std::string reason, std::string_view url) {
  FetchedPage page;
  page.kind = kind;
  page.title = file_name_title(url);
  page.without_text = std::move(reason);
  return page;
}

}  // namespace

std::string file_name_title(std::string_view url) {
  std::string path = split_url(url).path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string name = clean_text(percent_decode(path.substr(path.rfind('/') + 1)));
  return name.empty() ? std::string(url) : name;
}

FetchedPage read_text_document(std::string_view bytes, std::string_view content_type, std::string_view url) {
  FetchedPage page;
  page.kind = DocumentKind::text;
  page.body = clean_text(decode_body(bytes, content_type));
  page.title = std::string(first_chars(first_line(page.body), MAX_TITLE_CHARS));
  if (page.title.empty()) page.title = file_name_title(url);
  return page;
}

FetchedPage read_pdf_document(const PdfReader& reader, int fd, std::string_view url) {
  PdfText read = read_pdf_text(reader, fd);
  if (read.outcome == PdfText::Outcome::needs_password) {
    return document_without_text(DocumentKind::pdf, PDF_NEEDS_PASSWORD, url);
  }
  if (read.outcome != PdfText::Outcome::read) return document_without_text(DocumentKind::pdf, PDF_UNREADABLE, url);
  FetchedPage page;
  page.kind = DocumentKind::pdf;
  page.body.reserve(read.text.size());
  // Each page cleaned on its own, so the form feeds between them stay.
  std::string_view rest = read.text;
  for (bool first = true;; first = false) {
    std::size_t end = rest.find('\f');
    if (!first) page.body.push_back('\f');
    page.body += clean_text(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string().swap(read.text);  // the child's copy goes before the title is sought
  page.body.shrink_to_fit();
  const std::string field = std::string(trim_white_space(clean_text(read.title)));
  if (holds_words(field)) {
    page.title = std::string(first_chars(field, MAX_TITLE_CHARS));
  } else {
    std::string_view first_page = std::string_view(page.body).substr(0, page.body.find('\f'));
    page.title = first_heading(first_page);
  }
  if (page.title.empty()) page.title = file_name_title(url);
  return page;
}

FetchedPage read_pdf_document(const PdfReader& reader, std::string_view bytes, std::string_view url) {
  // Owned, so it is closed when the reader cannot be started either.
  const FileDescriptor fd(memfd_create("moorlet-pdf", MFD_CLOEXEC));
  if (fd.get() < 0) return document_without_text(DocumentKind::pdf, PDF_UNREADABLE, url);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = write(fd.get(), rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return rest.empty() ? read_pdf_document(reader, fd.get(), url)
                      : document_without_text(DocumentKind::pdf, PDF_UNREADABLE, url);
}

FetchedPage unreadable_document(std::string_view media_type, std::string_view url) {
  return document_without_text(DocumentKind::unreadable, unreadable_reason(media_type), url);
}

const char* doc_type_name(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::html: return "";
    case DocumentKind::pdf: return "pdf";
    case DocumentKind::text: return "text";
    case DocumentKind::unreadable: return "file";
  }
  return "";
}

}  // namespace moorlet
