// Building, splitting and validating announces (see announce.h).
#include "reticulum/announce.h"

#include "reticulum/crypto.h"
#include "reticulum/destination.h"

namespace reticulum {
namespace {

void append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

}  // namespace

uint64_t Announce::emitted() const {
  uint64_t t = 0;
  for (size_t i = 5; i < RANDOM_HASH_SIZE && i < random_hash.size(); ++i) t = t << 8 | random_hash[i];
  return t;
}

Bytes Announce::signed_data() const {
  Bytes out = destination_hash;
  append(out, public_key);
  append(out, name_hash);
  append(out, random_hash);
  if (ratchet) append(out, *ratchet);
  append(out, app_data);
  return out;
}

Bytes make_random_hash(uint64_t unix_seconds) {
  Bytes out = random_bytes(5);
  for (int i = 4; i >= 0; --i) out.push_back(static_cast<uint8_t>(unix_seconds >> (8 * i)));
  return out;
}

Packet build_announce(const Identity& identity, const Bytes& name_hash, const Bytes& random_hash,
                      const Bytes& app_data, const std::optional<Bytes>& ratchet_public, bool path_response) {
  Announce a;
  a.destination_hash = destination_hash(name_hash, identity.hash());
  a.public_key = identity.public_key();
  a.name_hash = name_hash;
  a.random_hash = random_hash;
  a.ratchet = ratchet_public;
  a.app_data = app_data;
  a.signature = identity.sign(a.signed_data());

  Packet p;
  p.packet_type = PacketType::ANNOUNCE;
  p.destination_type = DestinationType::SINGLE;
  p.context_flag = ratchet_public.has_value();
  p.destination = a.destination_hash;
  p.context = path_response ? context::PATH_RESPONSE : context::NONE;
  append(p.data, a.public_key);
  append(p.data, a.name_hash);
  append(p.data, a.random_hash);
  if (a.ratchet) append(p.data, *a.ratchet);
  append(p.data, a.signature);
  append(p.data, a.app_data);
  return p;
}

std::optional<Announce> parse_announce(const Packet& packet) {
  if (packet.packet_type != PacketType::ANNOUNCE || packet.destination_type != DestinationType::SINGLE) {
    return std::nullopt;
  }
  const Bytes& d = packet.data;
  size_t need = ANNOUNCE_MIN_BODY + (packet.context_flag ? RATCHET_SIZE : 0);
  if (d.size() < need) return std::nullopt;
  Announce a;
  a.destination_hash = packet.destination;
  auto take = [&d, pos = size_t{0}](size_t n) mutable {
    Bytes out(d.begin() + pos, d.begin() + pos + n);
    pos += n;
    return out;
  };
  a.public_key = take(IDENTITY_KEY_SIZE);
  a.name_hash = take(NAME_HASH_SIZE);
  a.random_hash = take(RANDOM_HASH_SIZE);
  if (packet.context_flag) a.ratchet = take(RATCHET_SIZE);
  a.signature = take(SIGNATURE_SIZE);
  a.app_data.assign(d.begin() + need, d.end());
  return a;
}

bool validate_announce(const Announce& a) {
  Bytes signing_key(a.public_key.begin() + 32, a.public_key.end());
  if (!ed25519_verify(signing_key, a.signed_data(), a.signature)) return false;
  return destination_hash(a.name_hash, truncated_hash(a.public_key)) == a.destination_hash;
}

}  // namespace reticulum
