// Merging a group of duplicate pages: the notes of the pages joined into one,
// and the merge handler (declared in duplicates_page.h).
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

// What joins two notes in a merged note.
inline constexpr std::string_view NOTE_SEPARATOR = " | ";

// The notes of a merged page: `notes` in the order given (the kept page's
// first), each trimmed, without the empty ones and without any that another
// note contains (the first of two equal notes stays; a note that contains an
// earlier one takes its place), joined by NOTE_SEPARATOR.
std::string join_notes(const std::vector<std::string>& notes);

}  // namespace moorlet
