// Byte strings and their hexadecimal form, used throughout the mesh stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reticulum {

using Bytes = std::vector<uint8_t>;

// Lower-case hexadecimal digits of `data`.
std::string to_hex(const uint8_t* data, size_t size);
inline std::string to_hex(const Bytes& data) { return to_hex(data.data(), data.size()); }

// Parses hexadecimal digits (either case). Throws std::invalid_argument on an
// odd length or a character that is not a hexadecimal digit.
Bytes from_hex(std::string_view hex);

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string to_string(const Bytes& data) { return std::string(data.begin(), data.end()); }

}  // namespace reticulum
