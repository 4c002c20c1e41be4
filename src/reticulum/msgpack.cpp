// MessagePack encoder and bounded decoder (see msgpack.h).
#include "reticulum/msgpack.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace reticulum {
namespace {

// Converts a Value to MessagePack bytes and back. Packing is a recursive walk in which pack_into
// appends each node to one shared buffer: a type byte, then any big-endian length or number, then
// the payload. Unpacking runs a Reader whose cursor only moves forward over the caller's buffer;
// each read consumes one whole value, and containers call read again one level deeper. Both
// directions report failure by throwing MsgpackError, so a caller never gets a partial result.
void put_be(Bytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The range picks the shortest form: 127 is the single byte 7F, 128 becomes CC 80 and 256 becomes
// CD 01 00.
void pack_unsigned(Bytes& out, uint64_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v <= 0xFF) {
    out.push_back(0xCC);
    put_be(out, v, 1);
  } else if (v <= 0xFFFF) {
    out.push_back(0xCD);
    put_be(out, v, 2);
  } else if (v <= 0xFFFFFFFFull) {
    out.push_back(0xCE);
    put_be(out, v, 4);
  } else {
    out.push_back(0xCF);
    put_be(out, v, 8);
  }
}

// Non-negative values take the unsigned forms, so 5 packs the same whether the Value holds it as
// signed or unsigned. Negatives down to -32 fit in one byte (-1 is FF, -32 is E0), while -33 needs
// D0 DF.
void pack_signed(Bytes& out, int64_t v) {
  if (v >= 0) return pack_unsigned(out, static_cast<uint64_t>(v));
  if (v >= -32) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v >= std::numeric_limits<int8_t>::min()) {
    out.push_back(0xD0);
    // The cast keeps the two's complement bits and put_be writes only the low bytes asked for; the
    // reader sign-extends them again.
    put_be(out, static_cast<uint64_t>(v), 1);
  } else if (v >= std::numeric_limits<int16_t>::min()) {
    out.push_back(0xD1);
    put_be(out, static_cast<uint64_t>(v), 2);
  } else if (v >= std::numeric_limits<int32_t>::min()) {
    out.push_back(0xD2);
    put_be(out, static_cast<uint64_t>(v), 4);
  } else {
    out.push_back(0xD3);
    put_be(out, static_cast<uint64_t>(v), 8);
  }
}

// Writes the header of strings, binaries, arrays and maps. fix_limit is the first size too large
// for the one-byte form, and a zero op8 marks a type without an 8-bit length, so an array of 16
// items goes straight to DC 00 10.
void pack_length(Bytes& out, size_t size, uint8_t fix_base, size_t fix_limit, uint8_t op8, uint8_t op16,
                 uint8_t op32) {
  if (size < fix_limit) {
    out.push_back(static_cast<uint8_t>(fix_base | size));
  } else if (op8 != 0 && size <= 0xFF) {
    out.push_back(op8);
    put_be(out, size, 1);
  } else if (size <= 0xFFFF) {
    out.push_back(op16);
    put_be(out, size, 2);
  } else {
    // Without this check put_be would silently drop the high bits, and the length would no longer
    // match the payload that follows.
    if (size > 0xFFFFFFFFull) throw MsgpackError("value too large for msgpack");
    out.push_back(op32);
    put_be(out, size, 4);
  }
}

void pack_into(Bytes& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out.push_back(0xC0);
      break;
    case Value::value_t::boolean:
      out.push_back(v.get<bool>() ? 0xC3 : 0xC2);
      break;
    case Value::value_t::number_unsigned:
      pack_unsigned(out, v.get<uint64_t>());
      break;
    case Value::value_t::number_integer:
      pack_signed(out, v.get<int64_t>());
      break;
    case Value::value_t::number_float: {
      double d = v.get<double>();
      uint64_t bits;
      // Copying the bit pattern into an integer lets put_be emit it most significant byte first on
      // any host, without breaking the aliasing rules.
      std::memcpy(&bits, &d, sizeof bits);
      out.push_back(0xCB);
      put_be(out, bits, 8);
      break;
    }
    case Value::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      pack_length(out, s.size(), 0xA0, 32, 0xD9, 0xDA, 0xDB);
      out.insert(out.end(), s.begin(), s.end());
      break;
    }
    case Value::value_t::binary: {
      const auto& b = v.get_binary();
      // bin has no fix form: 0 as fix_limit never takes it.
      pack_length(out, b.size(), 0, 0, 0xC4, 0xC5, 0xC6);
      out.insert(out.end(), b.begin(), b.end());
      break;
    }
    case Value::value_t::array:
      pack_length(out, v.size(), 0x90, 16, 0, 0xDC, 0xDD);
      for (const auto& item : v) pack_into(out, item);
      break;
    case Value::value_t::object:
      pack_length(out, v.size(), 0x80, 16, 0, 0xDE, 0xDF);
      for (const auto& [key, item] : v.items()) {
        // Keys go out as str even if they arrived as bin, so unpacking and repacking such a map
        // changes its bytes.
        pack_length(out, key.size(), 0xA0, 32, 0xD9, 0xDA, 0xDB);
        out.insert(out.end(), key.begin(), key.end());
        pack_into(out, item);
      }
      break;
  }
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The fix ranges are tested before the switch because their low bits carry the value or length:
  // 93 is an array of 3, A5 a string of 5 bytes. The outermost value has depth 0, so one at depth
  // 65 is refused.
  Value read(int depth) {
    if (depth > MSGPACK_MAX_DEPTH) throw MsgpackError("msgpack nested too deeply");
    uint8_t op = byte();
    if (op <= 0x7F) return Value(static_cast<uint64_t>(op));
    // The int8_t step restores the sign: E0 becomes -32, where widening the byte directly would
    // give 224.
    if (op >= 0xE0) return Value(static_cast<int64_t>(static_cast<int8_t>(op)));
    if ((op & 0xF0) == 0x80) return map(op & 0x0F, depth);
    if ((op & 0xF0) == 0x90) return array(op & 0x0F, depth);
    if ((op & 0xE0) == 0xA0) return Value(text(op & 0x1F));
    switch (op) {
      case 0xC0: return Value(nullptr);
      case 0xC2: return Value(false);
      case 0xC3: return Value(true);
      case 0xC4: return Value::binary(bytes(be(1)));
      case 0xC5: return Value::binary(bytes(be(2)));
      case 0xC6: return Value::binary(bytes(be(4)));
      case 0xCA: {
        uint32_t bits = static_cast<uint32_t>(be(4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return Value(static_cast<double>(f));
      }
      case 0xCB: {
        uint64_t bits = be(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return Value(d);
      }
      case 0xCC: return Value(be(1));
      case 0xCD: return Value(be(2));
      case 0xCE: return Value(be(4));
      case 0xCF: return Value(be(8));
      // Narrowing to the encoded width comes first for the same reason: D0 DF yields 223 from be
      // and -33 here.
      case 0xD0: return Value(static_cast<int64_t>(static_cast<int8_t>(be(1))));
      case 0xD1: return Value(static_cast<int64_t>(static_cast<int16_t>(be(2))));
      case 0xD2: return Value(static_cast<int64_t>(static_cast<int32_t>(be(4))));
      case 0xD3: return Value(static_cast<int64_t>(be(8)));
      case 0xD9: return Value(text(be(1)));
      case 0xDA: return Value(text(be(2)));
      case 0xDB: return Value(text(be(4)));
      case 0xDC: return array(be(2), depth);
      case 0xDD: return array(be(4), depth);
      case 0xDE: return map(be(2), depth);
      case 0xDF: return map(be(4), depth);
      // C1, C7 to C9 and D4 to D8 end up here.
      default: throw MsgpackError("unsupported msgpack type");
    }
  }

  bool done() const { return pos_ == size_; }

 private:
  void need(uint64_t n) const {
    // pos_ never passes size_, so the subtraction cannot wrap. Each method that advances pos_ must
    // call this first.
    if (n > size_ - pos_) throw MsgpackError("truncated msgpack");
  }
  uint8_t byte() {
    need(1);
    return data_[pos_++];
  }
  uint64_t be(int n) {
    need(n);
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | data_[pos_++];
    return v;
  }
  std::vector<uint8_t> bytes(uint64_t n) {
    need(n);
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }
  std::string text(uint64_t n) {
    need(n);
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  Value array(uint64_t count, int depth) {
    // Every element takes at least one byte: a count beyond the input left
    // is a lie, refused before anything is reserved for it.
    need(count);
    Value out = Value::array();
    for (uint64_t i = 0; i < count; ++i) out.push_back(read(depth + 1));
    return out;
  }
  Value map(uint64_t count, int depth) {
    // The count is of pairs, which take at least two bytes each, so this is only a lower bound; a
    // smaller shortfall shows up as truncation while the pairs are read.
    need(count);
    Value out = Value::object();
    for (uint64_t i = 0; i < count; ++i) {
      Value key = read(depth + 1);
      std::string name;
      if (key.is_string()) {
        name = key.get<std::string>();
      } else if (key.is_binary()) {
        name.assign(key.get_binary().begin(), key.get_binary().end());
      } else {
        throw MsgpackError("msgpack map key is not a string");
      }
      // A repeated key overwrites the earlier value and keeps its first position, so the object
      // can end up with fewer entries than count.
      out[name] = read(depth + 1);
    }
    return out;
  }

  // Borrowed, so the buffer must outlive the Reader; decoded strings and binaries are copies.
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

Bytes msgpack_pack(const Value& value) {
  Bytes out;
  pack_into(out, value);
  return out;
}

// An empty buffer is an error, not a null value: the first byte read already throws.
Value msgpack_unpack(const uint8_t* data, size_t size) {
  Reader reader(data, size);
  Value value = reader.read(0);
  if (!reader.done()) throw MsgpackError("trailing bytes after msgpack value");
  return value;
}

std::optional<Bytes> bytes_of(const Value& value) {
  if (value.is_binary()) return Bytes(value.get_binary().begin(), value.get_binary().end());
  if (value.is_string()) return to_bytes(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace reticulum
