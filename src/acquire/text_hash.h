// The content hash of a page's stored text, which tells pages saved under
// different addresses apart from pages that say exactly the same.
//
// Pure function; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moorlet {

// The SHA-256 of `text` with every run of white space made one space and the
// ends trimmed, as 64 lower-case hexadecimal digits; nothing when no text is
// left, so that pages without text (a bookmark saved without its page, a
// page whose text could not be extracted) are never taken for one another.
// Never throws but std::bad_alloc.
std::optional<std::string> text_hash(std::string_view text);

}  // namespace moorlet
