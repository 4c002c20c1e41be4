// Secret tokens: the CSRF token of a browser and the bookmarklet's token.
// Both are drawn from the operating system's secure random source and are
// compared in constant time, so that response timing reveals nothing about
// how much of a guess was right.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace moorlet {

// `byte_count` bytes from the secure random source, as 2 * byte_count
// lowercase hexadecimal digits. Throws std::runtime_error when the source
// fails: a weak token would be worse than no answer.
std::string random_hex_token(size_t byte_count);

// `size` bytes as 2 * size lowercase hexadecimal digits, the form every
// token is handed out in.
std::string lower_hex(const unsigned char* bytes, size_t size);

// True when `a` and `b` are equal. For equal lengths the time taken does not
// depend on where they differ. Texts holding any byte outside ASCII are never
// equal to anything, so a token can only ever be the plain hex we hand out.
bool tokens_equal(std::string_view a, std::string_view b);

}  // namespace moorlet
