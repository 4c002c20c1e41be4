// Chunking: cuts a page's title and body into the texts that are embedded,
// each short enough (counted in words) for the embedding model's 512-token
// window and each starting with the page title, so that every chunk carries
// what the page is about.
//
// Thread-safety: pure functions; no shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

// Paragraphs shorter than this many characters (code points, after trimming)
// are navigation crumbs, captions and the like, and are skipped.
inline constexpr std::size_t SHORTEST_PARAGRAPH = 20;

// Words shared by consecutive windows of a sentence too long for one chunk,
// so that a phrase cut at a window edge is still whole in one of them.
inline constexpr std::size_t WINDOW_OVERLAP = 50;

// The chunk texts of a page, in page order; possibly empty.
//
// Every chunk is "{title}: " followed by a piece of the body (just the piece
// when the title is empty). Paragraphs (split at blank lines) that fit the word
// budget of MAX_TOKENS minus the prefix's words become one chunk each, their
// inner whitespace kept; longer ones are packed sentence by sentence, and a
// sentence longer than the budget is cut into overlapping windows. A body with
// nothing usable gives the title alone (without the colon), or nothing when
// the title is empty too. Whitespace is Unicode whitespace; the text is UTF-8.
std::vector<std::string> chunk_text(std::string_view title, std::string_view body);

// True when `text` is empty or holds only (Unicode) whitespace.
bool is_blank(std::string_view text);

}  // namespace moorlet
