// Percent-encoding shared by URL normalisation, the HTTP
// front end's form decoding and the tag route. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

// Decodes %XX escapes into bytes, then repairs the result as UTF-8. A "%" not
// followed by two hexadecimal digits stays a literal "%". "+" is left alone.
// The repair is repair_utf8's (base/utf8.h): each ill-formed subsequence
// becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Percent-encodes every byte except ASCII letters, digits, "_.-~" and the
// characters in `safe`, with upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, std::string_view safe = "");

}  // namespace moorlet
