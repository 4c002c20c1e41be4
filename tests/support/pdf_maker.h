// Small PDFs made in tests, written out object by object with a correct
// cross-reference table, so every test states the text it expects and no
// file is shipped. Pages hold lines of Helvetica text; an optional Title
// field, and any content stream a test wants (to make a page heavy).
#pragma once

#include <string>
#include <vector>

namespace moorlet::testing {

struct PdfPage {
  std::vector<std::string> lines;  // drawn top to bottom, one text object each
  std::string raw_content;         // used instead of `lines` when set
  bool compress = false;           // FlateDecode the content stream
};

// A PDF of `pages`, with the Title field `title` when it is not empty.
std::string make_pdf(const std::vector<PdfPage>& pages, const std::string& title = "");

// `pages` copies of an empty page, sharing one content stream.
std::string make_empty_pages_pdf(int pages);

}  // namespace moorlet::testing
