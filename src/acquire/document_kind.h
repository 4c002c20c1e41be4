// What kind of document an answer holds, decided by what arrived: the
// Content-Type header and, where that is missing or generic or contradicts
// the bytes, the first bytes. A web page is read as HTML (everything the
// fetcher read before documents counted as pages still is); a PDF goes to the
// PDF reader; text/plain and markdown are stored as their text; anything
// else (images, archives, audio, video, executables, fonts) is saved without
// text, its raw bytes never becoming a page's text.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "acquire/fetched_page.h"

namespace moorlet {

// How many leading bytes the decision looks at. A PDF may have some junk
// before its "%PDF-" header, as readers allow.
inline constexpr std::size_t SNIFF_BYTES = 1024;

struct DocumentType {
  DocumentKind kind = DocumentKind::html;
  // The media type the decision rests on, lower case without parameters:
  // the bytes' own type when they contradict the header ("image/png" for a
  // PNG served as text/html), else the header's; "" for a page without one.
  std::string media_type;
};

// Decides on the answer's Content-Type value (as received, parameters and
// all; "" when absent) and its first bytes (at most SNIFF_BYTES are read).
DocumentType classify_document(std::string_view content_type, std::string_view first_bytes);

// The reason a document of `media_type` is saved without text:
// "not a document Moorlet can read ({media_type})".
std::string unreadable_reason(std::string_view media_type);

}  // namespace moorlet
