// Reading typed destination hashes (see dest_hash.h).
#include "mesh/dest_hash.h"

namespace moorlet {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string strip_hash_brackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '<' && c != '>') out += c;
  }
  return out;
}

DestHashFault dest_hash_fault(std::string_view digits) {
  if (digits.size() != DEST_HASH_DIGITS) return DestHashFault::WRONG_LENGTH;
  for (char c : digits) {
    if (!is_hex_digit(c)) return DestHashFault::NOT_HEX;
  }
  return DestHashFault::NONE;
}

TypedDestHash read_dest_hash(std::string_view typed) {
  TypedDestHash hash;
  hash.digits = strip_hash_brackets(typed);
  hash.fault = dest_hash_fault(hash.digits);
  return hash;
}

}  // namespace moorlet
