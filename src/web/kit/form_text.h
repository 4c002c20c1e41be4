// Cleaning of submitted text. Form fields and imported entries are trimmed of
// white space at both ends before use (trim_white_space, base/text.h: the
// same white space the tag parser trims), so a note pasted with a no-break
// space or a trailing line separator is stored clean. What the user types for
// a page also loses its control characters.
//
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

// Text the user typed for a page (title, summary, description, note, tags),
// as it is stored: without control characters other than tab, line feed and
// carriage return (remove_control_characters), then trimmed of white space
// (trim_white_space). Bytes that are not UTF-8 stay as they are.
std::string clean_form_text(std::string_view text);

}  // namespace moorlet
