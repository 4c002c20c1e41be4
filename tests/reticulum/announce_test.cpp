// Announces against the published vectors, in both directions.
#include "reticulum/announce.h"

#include <gtest/gtest.h>

#include "reticulum/destination.h"
#include "reticulum/keys.h"
#include "vectors.h"

namespace reticulum {
namespace {

using testing::hex;
using testing::load_vectors;

// Looks the key up by label, so the order of the vectors doesn't matter, and throws if it is
// absent so that no test runs with another identity.
Identity alice() {
  const nlohmann::json all_v = load_vectors("identities.json")["vectors"];
  for (const auto& v : all_v) {
    if (v["label"] == "alice") return Identity::from_private_key(hex(v["inputs"]["private_key_hex"]));
  }
  throw std::runtime_error("alice missing from vectors");
}

// Splits at each dot and keeps empty parts: "a.b.c" gives a, b, c, and a name without dots gives
// itself. The result has at least one part, which the caller relies on when it takes parts[0].
std::vector<std::string> split_name(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = name.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(name.substr(start, dot - start));
  }
  parts.push_back(name.substr(start));
  return parts;
}

TEST(AnnounceTest, ParsesAndValidatesPublishedAnnounces) {
  const nlohmann::json all_v = load_vectors("announces.json")["vectors"];
  for (const auto& v : all_v) {
    SCOPED_TRACE(v["label"].get<std::string>());
    const auto& fields = v["expected"]["fields"];
    std::optional<Packet> packet = parse_packet(hex(v["expected"]["wire_bytes_hex"]));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->flags(), hex(fields["header_flags_hex"])[0]);
    EXPECT_EQ(packet->hops, hex(fields["header_hops_hex"])[0]);
    EXPECT_EQ(packet->destination, hex(fields["header_dest_hash_hex"]));
    EXPECT_EQ(packet->context, hex(fields["header_context_hex"])[0]);

    // Parsing only cuts the body into fields; the signature is checked separately by
    // validate_announce further down.
    std::optional<Announce> a = parse_announce(*packet);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->public_key, hex(fields["body_public_key_hex"]));
    EXPECT_EQ(a->name_hash, hex(fields["body_name_hash_hex"]));
    EXPECT_EQ(a->random_hash, hex(fields["body_random_hash_hex"]));
    EXPECT_EQ(a->signature, hex(fields["body_signature_hex"]));
    EXPECT_EQ(a->app_data, hex(fields["body_app_data_hex"]));
    EXPECT_EQ(a->ratchet.has_value(), v["with_ratchet"].get<bool>());
    if (a->ratchet) {
      EXPECT_EQ(*a->ratchet, hex(fields["body_ratchet_pub_hex"]));
    }
    EXPECT_EQ(a->emitted(), v["inputs"]["random_hash_timestamp"].get<uint64_t>());
    EXPECT_TRUE(validate_announce(*a));

    // A flipped bit of app_data breaks the signature.
    Announce tampered = *a;
    // Changing the last byte needs app_data that isn't empty, so every vector in the file must
    // carry some.
    tampered.app_data.back() ^= 1;
    EXPECT_FALSE(validate_announce(tampered));
    // The signature does not vouch for another destination hash.
    tampered = *a;
    tampered.destination_hash[0] ^= 1;
    EXPECT_FALSE(validate_announce(tampered));
  }
}

// The reverse direction: the inputs of each vector are rebuilt into a packet. The comparison
// covers the signature too, so signing must give the same bytes for the same input.
TEST(AnnounceTest, BuildsPublishedAnnouncesByteForByte) {
  Identity id = alice();
  const nlohmann::json all_v = load_vectors("announces.json")["vectors"];
  for (const auto& v : all_v) {
    SCOPED_TRACE(v["label"].get<std::string>());
    const auto& in = v["inputs"];
    std::vector<std::string> parts = split_name(in["destination_full_name"]);
    // The first part is the application name, the rest are the aspects.
    Destination dest(id, Direction::IN, DestinationType::SINGLE, parts[0],
                     std::vector<std::string>(parts.begin() + 1, parts.end()));
    EXPECT_EQ(to_hex(dest.hash()), v["expected"]["destination_hash_hex"]);

    Bytes random_hash = hex(in["random_hash_prefix_hex"]);
    uint64_t t = in["random_hash_timestamp"];
    // Appends the time as five bytes, highest first. For 1700000000 (0x6553f100) the shifts by 32,
    // 24, 16, 8 and 0 give 00 65 53 f1 00. The shift by 32 needs the 64-bit type of `t`.
    for (int i = 4; i >= 0; --i) random_hash.push_back(static_cast<uint8_t>(t >> (8 * i)));
    std::optional<Bytes> ratchet;
    if (!in["ratchet_priv_hex"].is_null()) {
      // The vector holds the private half, while the announce carries the public one.
      ratchet = X25519PrivateKey::from_bytes(hex(in["ratchet_priv_hex"])).public_bytes();
    }
    Packet p = build_announce(id, dest.name_hash(), random_hash, hex(in["app_data_msgpack_hex"]), ratchet, false);
    EXPECT_EQ(to_hex(p.pack()), v["expected"]["wire_bytes_hex"]);
  }
}

TEST(AnnounceTest, RatchetAnnounceReadAtFixedOffsetsFails) {
  const nlohmann::json v = load_vectors("announces.json")["vectors"][1];
  // The test picks its vector by position, so this guards against a reordered file.
  ASSERT_TRUE(v["with_ratchet"].get<bool>());
  Packet packet = *parse_packet(hex(v["expected"]["wire_bytes_hex"]));
  // With the flag cleared the ratchet bytes are taken for the fields that follow. The body is long
  // enough to parse, so only the signature check can notice.
  packet.context_flag = false;  // a parser that ignores the flag
  std::optional<Announce> a = parse_announce(packet);
  ASSERT_TRUE(a);
  EXPECT_FALSE(validate_announce(*a));
}

TEST(AnnounceTest, RefusesShortBodiesAndOtherPacketKinds) {
  const nlohmann::json v = load_vectors("announces.json")["vectors"];
  Packet plain = *parse_packet(hex(v[0]["expected"]["wire_bytes_hex"]));
  Packet with_ratchet = *parse_packet(hex(v[1]["expected"]["wire_bytes_hex"]));
  // Exactly the minimum, which leaves no app_data, still parses; one byte less does not. Only the
  // length matters here, not the now broken signature.
  plain.data.resize(ANNOUNCE_MIN_BODY);
  EXPECT_TRUE(parse_announce(plain));
  plain.data.resize(ANNOUNCE_MIN_BODY - 1);
  EXPECT_FALSE(parse_announce(plain));
  // A ratchet adds 32 bytes to the minimum, so 31 extra is one short, though the same length would
  // do without the flag.
  with_ratchet.data.resize(ANNOUNCE_MIN_BODY + 31);
  EXPECT_FALSE(parse_announce(with_ratchet));
  Packet data = *parse_packet(hex(v[0]["expected"]["wire_bytes_hex"]));
  // The body is intact, so the packet type alone causes the refusal.
  data.packet_type = PacketType::DATA;
  EXPECT_FALSE(parse_announce(data));
}

TEST(AnnounceTest, RandomHashCarriesTheEmissionTime) {
  Bytes a = make_random_hash(1700000000);
  Bytes b = make_random_hash(1700000000);
  // Must stop the test on a wrong size, as the slices below assume at least five bytes.
  ASSERT_EQ(a.size(), RANDOM_HASH_SIZE);
  EXPECT_EQ(to_hex(Bytes(a.begin() + 5, a.end())), "006553f100");
  // The first five bytes are random, so two hashes made for the same second still differ.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 5), Bytes(b.begin(), b.begin() + 5));
}

}  // namespace
}  // namespace reticulum
