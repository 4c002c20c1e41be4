// Trimming of submitted text. Form fields and imported entries are trimmed of
// white space at both ends before use, the same white space the tag parser
// trims (the Unicode space separators and the characters whose bidirectional
// class is white space, segment or paragraph separator), so a note pasted
// with a no-break space or a trailing line separator is stored clean.
//
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

// `text` without leading and trailing white space. Bytes that are not valid
// UTF-8 are not white space and stay as they are.
std::string strip_text(std::string_view text);

}  // namespace moorlet
