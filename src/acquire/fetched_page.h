// What the fetcher makes of one answer: the four values the index stores,
// and what kind of document they came from.
#pragma once

#include <string>
#include <vector>

namespace moorlet {

// A same-site link found on a page.
struct PageLink {
  std::string url;    // absolute, without fragment
  std::string label;  // the link's own text, or its URL when it has none; at most 200 characters

  bool operator==(const PageLink&) const = default;
};

// What an answer held, as document_kind.h decides it.
enum class DocumentKind {
  html,        // a web page
  pdf,         // a PDF, its text read by the PDF reader (pdf_text.h)
  text,        // plain text or markdown, stored as it is
  unreadable,  // something with no text Moorlet reads (an image, an archive)
};

// The stored name of a kind (pages.doc_type): "" for a web page, "pdf",
// "text", "file".
const char* doc_type_name(DocumentKind kind);

// The result of fetch_page, in the order the indexer stores it.
struct FetchedPage {
  std::string title;             // the page's title, or the URL finally fetched when it has none
  std::string body;              // visible text, text nodes joined by single spaces; for a
                                 // PDF its pages' texts, separated by form feeds ('\f')
  std::vector<PageLink> links;   // same-site links in document order, without repeats
  std::string description;       // the best meta description, or ""
  DocumentKind kind = DocumentKind::html;
  // Why the document was saved without text ("the PDF could not be read",
  // "not a document Moorlet can read (image/png)"); "" when its text was read.
  std::string without_text = "";
};

}  // namespace moorlet
