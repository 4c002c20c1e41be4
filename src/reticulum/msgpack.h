// MessagePack for the values the mesh stack carries (requests, responses,
// resource advertisements, RTT reports), with the encoding choices other
// nodes on the network make and hash:
//
//   byte strings -> bin 8/16/32        text   -> fixstr/str 8/16/32
//   integers     -> smallest encoding  floats -> always float64
//   maps         -> insertion order    nested values packed in place
//
// Values are nlohmann::ordered_json (so map order survives a round trip);
// byte strings are json::binary values. nlohmann's own to_msgpack is not used
// because it shrinks floats that fit to float32 and writes binary values with
// a subtype as ext; from_msgpack is not used because its recursion depth is
// unbounded, which a hostile packet could turn into a stack overflow.
//
// Thread-safety: plain functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "reticulum/bytes.h"

namespace reticulum {

using Value = nlohmann::ordered_json;

// Malformed or unsupported msgpack input.
class MsgpackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nesting deeper than this is refused when decoding.
constexpr int MSGPACK_MAX_DEPTH = 64;

Bytes msgpack_pack(const Value& value);

// Decodes exactly one value that spans all of `data`. Throws MsgpackError on
// truncated input, trailing bytes, nesting beyond MSGPACK_MAX_DEPTH, ext
// types, or map keys that are neither str nor bin (bin keys become text).
Value msgpack_unpack(const uint8_t* data, size_t size);
inline Value msgpack_unpack(const Bytes& data) { return msgpack_unpack(data.data(), data.size()); }

// A byte-string value (packed as bin).
inline Value binary_value(const Bytes& bytes) { return Value::binary(bytes); }
// The bytes of a bin or str value; nullopt for any other kind.
std::optional<Bytes> bytes_of(const Value& value);

}  // namespace reticulum
