// Turning an answer that is not a web page into what the index stores: the
// text of a plain-text or markdown answer, the text of a PDF (read in a
// child process, pdf_text.h), or nothing but a title for a document Moorlet
// cannot read. None of them has links or a description.
//
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "acquire/fetched_page.h"
#include "acquire/pdf_text.h"

namespace moorlet {

// The reasons a PDF is saved without text.
inline constexpr const char* PDF_UNREADABLE = "the PDF could not be read";
inline constexpr const char* PDF_NEEDS_PASSWORD = "the PDF needs a password";

// The title a document without one of its own gets: the last segment of the
// address's path, percent-decoded ("manual.pdf"), else the address itself.
std::string file_name_title(std::string_view url);

// Plain text or markdown: the text decoded by its character set (charset.h),
// control characters other than tab and line feed dropped, line ends made
// "\n"; the title is its first non-empty line (without a markdown heading's
// "#"s), cut to 200 characters, else the file name.
FetchedPage read_text_document(std::string_view bytes, std::string_view content_type, std::string_view url);

// A PDF in the regular file or memfd `fd`, read with `reader`. The body is
// the pages' texts in reading order separated by '\f', each cleaned as a
// text document's; the title is the Title field when it holds a word, else
// the first heading-like line of the first page, else the file name. A
// document that needs a password, or that the reader could not read, comes
// back with the file name as its title, no text, and the reason in
// without_text.
FetchedPage read_pdf_document(const PdfReader& reader, int fd, std::string_view url);

// The same for a PDF held in memory (handed to the child through a memfd).
FetchedPage read_pdf_document(const PdfReader& reader, std::string_view bytes, std::string_view url);

// A document Moorlet cannot read: titled by its file name, without text,
// with the reason (document_kind.h's unreadable_reason).
FetchedPage unreadable_document(std::string_view media_type, std::string_view url);

}  // namespace moorlet
