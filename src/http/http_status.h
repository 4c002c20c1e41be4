// The standard texts of HTTP status codes: the reason phrase for status lines
// and a one-line explanation for the server's own error pages. Thread-safe.
#pragma once

#include <string_view>

namespace moorlet {

// "Not Found" for 404; "" for a code without a registered phrase.
std::string_view reason_phrase(int status);

// A sentence explaining the code to a person ("Nothing matches the given
// URI"); "" when the code has none.
std::string_view status_explanation(int status);

}  // namespace moorlet
