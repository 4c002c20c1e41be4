// Trimming and cleaning of submitted text. Form fields and imported entries
// are trimmed of white space at both ends before use, the same white space
// the tag parser trims (the Unicode space separators and the characters whose
// bidirectional class is white space, segment or paragraph separator), so a
// note pasted with a no-break space or a trailing line separator is stored
// clean. What the user types for a page also loses its control characters.
//
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

// `text` without leading and trailing white space. Bytes that are not valid
// UTF-8 are not white space and stay as they are.
std::string strip_text(std::string_view text);

// Text the user typed for a page (title, summary, description, note, tags),
// as it is stored: without control characters other than tab, line feed and
// carriage return (remove_control_characters), then trimmed as strip_text
// does.
std::string clean_form_text(std::string_view text);

}  // namespace moorlet
