// Destination hashes as people type them: 32 hexadecimal digits of either
// letter case. The pretty form an instance prints ("<" digits ">") may be
// pasted unchanged, so every "<" and ">" is removed before the digits are
// judged. The add page, the subscriptions page and the standalone gateway
// all read a typed hash here; the letter case is kept, since a subscription
// stores the hash as it was typed.
//
// Thread-safe (pure functions); nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace moorlet {

// Length of a destination hash in hexadecimal digits.
inline constexpr std::size_t DEST_HASH_DIGITS = 32;

// `text` with every "<" and ">" removed, wherever they stand. Nothing else
// changes: white space and letter case are kept.
std::string strip_hash_brackets(std::string_view text);

// What keeps a text from being a destination hash. The length is judged
// first, so 31 characters with a "g" among them are the wrong length.
enum class DestHashFault { NONE, WRONG_LENGTH, NOT_HEX };

// `digits` judged as they stand (no brackets removed).
DestHashFault dest_hash_fault(std::string_view digits);

// A hash as a person typed it.
struct TypedDestHash {
  std::string digits;  // the typed text without "<" and ">"
  DestHashFault fault = DestHashFault::NONE;
};

// Removes the brackets from `typed` and judges what is left.
TypedDestHash read_dest_hash(std::string_view typed);

}  // namespace moorlet
