// Resource advertisement codec (see resource_advertisement.h).
#include "reticulum/resource_advertisement.h"

#include "reticulum/msgpack.h"

namespace reticulum {

// Converts an advertisement to and from a msgpack map with one-letter keys. Writing stores the
// fields as they stand, while parsing first collects every required field, then checks sizes and
// ranges, and fills the result only at the end. A rejected input therefore yields a reason and no
// partial advertisement.
Bytes ResourceAdvertisement::pack() const {
  Value map = Value::object();
  map["t"] = transfer_size;
  map["d"] = data_size;
  map["n"] = parts;
  map["h"] = binary_value(hash);
  map["r"] = binary_value(random_hash);
  map["o"] = binary_value(original_hash);
  map["i"] = segment_index;
  map["l"] = segments;
  // The key is written even without a request, as nil; parse() treats nil and a missing key alike.
  map["q"] = request_id ? binary_value(*request_id) : Value(nullptr);
  map["f"] = flags;
  map["m"] = binary_value(hashmap);
  return msgpack_pack(map);
}

std::optional<ResourceAdvertisement> ResourceAdvertisement::parse(const Bytes& plaintext, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<ResourceAdvertisement> {
    if (error) *error = why;
    return std::nullopt;
  };
  Value map;
  try {
    map = msgpack_unpack(plaintext);
  } catch (const MsgpackError&) {
    return fail("not msgpack");
  }
  if (!map.is_object()) return fail("not a map");
  auto number = [&map](const char* key) -> std::optional<uint64_t> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    // A non-negative value held as a signed integer is accepted too; negative numbers and other
    // types count as missing.
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
  };
  auto bytes = [&map](const char* key) -> std::optional<Bytes> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return bytes_of(*it);
  };
  ResourceAdvertisement adv;
  auto t = number("t"), d = number("d"), n = number("n"), i = number("i"), l = number("l"), f = number("f");
  auto h = bytes("h"), r = bytes("r"), o = bytes("o"), m = bytes("m");
  // These two checks must precede the range checks below, which dereference the optionals.
  if (!t || !d || !n || !i || !l || !f) return fail("missing or negative number");
  if (!h || h->size() != 32 || !r || r->size() != RESOURCE_RANDOM_SIZE || !o || o->size() != 32 || !m) {
    return fail("missing or mis-sized hash");
  }
  auto q = map.find("q");
  if (q != map.end() && !q->is_null()) {
    std::optional<Bytes> id = bytes_of(*q);
    if (!id || id->size() != 16) return fail("bad request id");
    adv.request_id = id;
  }
  if (*t > RESOURCE_MAX_TRANSFER) return fail("transfer too large");
  // Zero parts would make ResourceReceiver::progress() divide by zero. Segments count from 1, so 2
  // of 2 passes and 3 of 2 fails.
  if (*n == 0 || *i == 0 || *l == 0 || *i > *l) return fail("bad part or segment count");
  // The piece may cover fewer than n parts, as the rest can follow in hashmap updates. With n = 2,
  // 4 or 8 bytes pass, 6 is not whole entries and 12 is too many.
  if (m->size() % MAP_HASH_SIZE != 0 || m->size() / MAP_HASH_SIZE > *n) return fail("bad hashmap");
  // Checked before the narrowing cast below, which would turn 0x101 into 0x01.
  if (*f > 0xFF) return fail("bad flags");
  adv.transfer_size = *t;
  adv.data_size = *d;
  adv.parts = *n;
  adv.hash = *h;
  adv.random_hash = *r;
  adv.original_hash = *o;
  adv.segment_index = *i;
  adv.segments = *l;
  adv.flags = static_cast<uint8_t>(*f);
  adv.hashmap = *m;
  return adv;
}

}  // namespace reticulum
