// PDF text with poppler's C++ interface (see pdf_extract.h).
#include "pdftext/pdf_extract.h"

#include <climits>
#include <memory>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

namespace {

// Poppler reports every oddity of a damaged file; none of it is ours to print.
void quiet(const std::string&, void*) {}

std::string utf8(const poppler::ustring& text) {
  poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

int extract_pdf_text(const char* data, std::size_t size, std::string& out) {
  out.clear();
  if (size == 0 || size > INT_MAX) return EXIT_NOT_A_PDF;
  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
  if (!doc) return EXIT_NOT_A_PDF;
  // An owner password only restricts what a reader may do; a document that
  // opens without a user password is read.
  if (doc->is_locked()) return EXIT_NEEDS_PASSWORD;
  std::string title = utf8(doc->get_title());
  for (char& c : title) {
    if (c == '\n' || c == '\r' || c == '\f') c = ' ';
  }
  out = title + "\n";
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::string text;
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (page) text = utf8(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
    for (char& c : text) {
      if (c == '\f') c = '\n';  // the form feed is ours: it separates pages
    }
    if (i > 0) out.push_back('\f');
    out += text;
  }
  return 0;
}
