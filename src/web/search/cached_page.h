// The cached copy of a saved page (GET /page/{id}): what Moorlet saved of
// it, readable when the site is gone, with the saved pages most like it.
//
// The page shows the title, the address, when it was saved, its tags, note
// and summary, and the stored text cut into paragraphs; reached from a
// search result (?q=...), the words of that search are marked in the text.
// Everything shown is escaped text: nothing of the site is loaded, no image,
// no script, no style.
//
// Thread-safe: one pooled connection for the whole page; writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "web/kit/csrf.h"

namespace moorlet {

// Stored text is one line when it came from a web page (its text nodes
// joined by spaces). It is cut into paragraphs at the first sentence end
// after PARAGRAPH_BYTES (also the ideographic and full-width ones, which
// need no space after them), or at the first space after
// LONGEST_PARAGRAPH_BYTES when no sentence ends; text with line breaks is
// cut at them instead.
inline constexpr std::size_t PARAGRAPH_BYTES = 600;
inline constexpr std::size_t LONGEST_PARAGRAPH_BYTES = 2000;

// The page for `page_id`; the 404 page when there is no such page.
Response handle_cached_page(const CsrfToken& csrf, int64_t page_id, const FormValues& query);

// `text` cut into paragraphs (see above), each trimmed, none empty.
std::vector<std::string_view> text_paragraphs(std::string_view text);

// One page of a PDF's stored text (its pages are separated by form feeds).
struct DocumentPage {
  int number = 0;                          // from 1
  std::vector<std::string_view> paragraphs;  // each trimmed, none empty
};

// The pages of a PDF's text that hold any, cut into paragraphs: at blank
// lines, and after a line that ends a sentence well short of the page's
// longest line (the last line of a paragraph set as a block). The lines of
// a paragraph stay in it with their line breaks.
std::vector<DocumentPage> document_pages(std::string_view text);

}  // namespace moorlet
