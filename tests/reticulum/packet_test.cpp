// Packet layout, receive-side checks, hashing, and destination naming.
#include "reticulum/packet.h"

#include <gtest/gtest.h>

#include "reticulum/crypto.h"
#include "reticulum/destination.h"

namespace reticulum {
namespace {

// Checks the packet format from both ends, packing and parsing, and then the naming rules that
// give destinations their hashes. This helper builds a small valid HEADER_1 packet with a fixed
// destination and a three-byte payload. The packet tests change one field or raw byte at a time,
// so that a mismatch points to a single rule. The destination tests compare hashes with known
// constants, try constructions that must be refused and look up request handlers by path and
// caller.
Packet sample(PacketType type, DestinationType dest_type, uint8_t ctx = context::NONE) {
  Packet p;
  p.packet_type = type;
  p.destination_type = dest_type;
  p.destination = Bytes(16, 0x11);
  p.context = ctx;
  p.data = {1, 2, 3};
  return p;
}

TEST(PacketTest, FlagBytesOfTheCommonPackets) {
  struct Case {
    Packet packet;
    uint8_t flags;
  };
  Packet ratchet_announce = sample(PacketType::ANNOUNCE, DestinationType::SINGLE);
  ratchet_announce.context_flag = true;
  // The packet type sits in the low two bits and the destination type in the next two, so PROOF
  // (3) to LINK (3) is 0x0F. The context flag adds 0x20, and HEADER_2 adds 0x50 for the header
  // type and transport bits. A ratchet announce in HEADER_2 form is thus 0x01 + 0x20 + 0x50 =
  // 0x71.
  const Case cases[] = {
      {sample(PacketType::ANNOUNCE, DestinationType::SINGLE), 0x01},
      {ratchet_announce, 0x21},
      {to_header_2(ratchet_announce, Bytes(16, 2)), 0x71},
      {sample(PacketType::DATA, DestinationType::PLAIN), 0x08},
      {sample(PacketType::DATA, DestinationType::SINGLE), 0x00},
      {to_header_2(sample(PacketType::DATA, DestinationType::SINGLE), Bytes(16, 2)), 0x50},
      {sample(PacketType::LINKREQUEST, DestinationType::SINGLE), 0x02},
      {to_header_2(sample(PacketType::LINKREQUEST, DestinationType::SINGLE), Bytes(16, 2)), 0x52},
      {sample(PacketType::DATA, DestinationType::LINK), 0x0C},
      {sample(PacketType::PROOF, DestinationType::LINK), 0x0F},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.packet.flags(), c.flags);
    std::optional<Packet> back = parse_packet(c.packet.pack());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pack(), c.packet.pack());
    EXPECT_EQ(back->transport_id, c.packet.transport_id);
  }
}

TEST(PacketTest, HeaderTwoKeepsTheHashAndAddsTheTransportId) {
  Packet p = sample(PacketType::DATA, DestinationType::SINGLE);
  p.hops = 3;
  Packet two = to_header_2(p, Bytes(16, 0xEE));
  Bytes raw = two.pack();
  ASSERT_EQ(raw.size(), HEADER_2_SIZE + 3);
  EXPECT_EQ(raw[1], 3);
  EXPECT_EQ(Bytes(raw.begin() + 2, raw.begin() + 18), Bytes(16, 0xEE));
  Bytes one = p.pack();
  // Past the inserted transport id, the destination, context and payload are the same bytes as in
  // HEADER_1 form.
  EXPECT_EQ(Bytes(raw.begin() + 18, raw.end()), Bytes(one.begin() + 2, one.end()));
  // The hash leaves out the hop count, the transport id and the header form, because relays change
  // them on the way. The context does count, as the REQUEST variant below shows.
  EXPECT_EQ(two.hash(), p.hash());
  Packet relayed = p;
  relayed.hops = 9;
  EXPECT_EQ(relayed.hash(), p.hash());
  Packet other = p;
  other.context = context::REQUEST;
  EXPECT_NE(other.hash(), p.hash());
  Bytes full = p.hash();
  EXPECT_EQ(p.short_hash(), Bytes(full.begin(), full.begin() + 16));
}

TEST(PacketTest, ReceiveChecksRefuseWhatALeafCannotUse) {
  Bytes good = sample(PacketType::DATA, DestinationType::SINGLE).pack();
  struct Case {
    Bytes raw;
    ParseError error;
  };
  // Changes one byte in a copy of a valid packet, so each case breaks a single rule. Setting byte
  // 0 to 0x40 claims HEADER_2, for which this 22-byte packet is too short.
  auto with = [&good](size_t i, uint8_t v) {
    Bytes b = good;
    b[i] = v;
    return b;
  };
  const Case cases[] = {
      {Bytes(good.begin(), good.begin() + 18), ParseError::TOO_SHORT},
      {Bytes{}, ParseError::TOO_SHORT},
      {with(0, 0x40), ParseError::TOO_SHORT},  // HEADER_2 needs 35 bytes
      {with(0, 0x80), ParseError::IFAC},
      {with(1, 128), ParseError::BAD_HOPS},
      {with(0, 0x04), ParseError::UNSUPPORTED_TYPE},
      {Bytes(MTU + 1, 0), ParseError::TOO_LONG},
  };
  for (const auto& c : cases) {
    // Starts as NONE so that a refusal which fails to report its reason does not pass.
    ParseError error = ParseError::NONE;
    EXPECT_FALSE(parse_packet(c.raw, &error));
    EXPECT_EQ(error, c.error) << to_hex(c.raw).substr(0, 8);
  }
  // 127 is the highest hop count accepted, one below the refused 128. The error argument may be
  // left out.
  EXPECT_TRUE(parse_packet(with(1, 127)));
  // A bare header with an empty payload is still a valid packet.
  EXPECT_TRUE(parse_packet(Bytes(good.begin(), good.begin() + HEADER_1_SIZE)));
  Packet big = sample(PacketType::DATA, DestinationType::SINGLE);
  // One byte more than fits behind a HEADER_1 header. pack() throws instead of truncating.
  big.data = Bytes(MTU - HEADER_1_SIZE + 1, 0);
  EXPECT_THROW(big.pack(), std::invalid_argument);
}

TEST(PacketTest, PayloadLimitsAtTheDefaultMtu) {
  EXPECT_EQ(MDU, 464u);
  // This limit and the link limit below are one short of a multiple of 16 (24 * 16 - 1 and 27 * 16
  // - 1), since block padding takes at least one byte.
  EXPECT_EQ(ENCRYPTED_MDU, 383u);
  EXPECT_EQ(link_mdu(500), 431u);
}

TEST(DestinationTest, WellKnownNamesAndHashes) {
  // A PLAIN destination has no identity, so its hash depends on the dotted name alone and is the
  // same on every node.
  Destination path_request(std::nullopt, Direction::IN, DestinationType::PLAIN, "rnstransport", {"path", "request"});
  EXPECT_EQ(to_hex(path_request.name_hash()), "7926bbe7dd7f9aba88b0");
  EXPECT_EQ(to_hex(path_request.hash()), "6b9f66014d9853faab220fba47d02761");
  EXPECT_EQ(to_hex(name_hash("rnstransport.broadcasts")), "9efb9c771eeb5ae90ea6");
  EXPECT_EQ(to_hex(name_hash("rnstransport.remote.management")), "4848a053c16415bed6c8");
  EXPECT_EQ(path_request.pretty_hash(), "<6b9f66014d9853faab220fba47d02761>");
}

TEST(DestinationTest, ConstructionRules) {
  Identity id = Identity::create();
  Identity public_only = Identity::from_public_key(id.public_key());
  EXPECT_NO_THROW(Destination(public_only, Direction::OUT, DestinationType::SINGLE, "moorlet", {"server"}));
  // Receiving on a SINGLE destination takes the private key, while sending to one needs just the
  // public key.
  EXPECT_THROW(Destination(public_only, Direction::IN, DestinationType::SINGLE, "moorlet", {"server"}),
               std::invalid_argument);
  EXPECT_THROW(Destination(std::nullopt, Direction::IN, DestinationType::SINGLE, "moorlet", {}),
               std::invalid_argument);
  // PLAIN must come without an identity, and LINK destinations cannot be constructed this way at
  // all.
  EXPECT_THROW(Destination(id, Direction::IN, DestinationType::PLAIN, "moorlet", {}), std::invalid_argument);
  EXPECT_THROW(Destination(id, Direction::IN, DestinationType::LINK, "moorlet", {}), std::invalid_argument);
  // Dots separate the parts of a full name, so a dot inside a part would make two different splits
  // hash alike.
  EXPECT_THROW(Destination(id, Direction::IN, DestinationType::SINGLE, "moor.let", {}), std::invalid_argument);
  EXPECT_THROW(Destination(id, Direction::IN, DestinationType::SINGLE, "moorlet", {""}), std::invalid_argument);
  Destination out(public_only, Direction::OUT, DestinationType::SINGLE, "moorlet", {"server"});
  EXPECT_THROW(out.register_request_handler("/x", nullptr, RequestPolicy::ALLOW_ALL), std::logic_error);
}

TEST(DestinationTest, ParsesTypedHashes) {
  const std::string hex = "6b9f66014d9853faab220fba47d02761";
  EXPECT_EQ(to_hex(parse_hash(hex)), hex);
  EXPECT_EQ(to_hex(parse_hash("<" + hex + ">")), hex);
  EXPECT_EQ(to_hex(parse_hash("6B9F66014D9853FAAB220FBA47D02761")), hex);
  // "zz" keeps the length at 32, so only the digit check can catch it. The colon case comes to 33
  // characters, and no more than one matching pair of brackets is stripped.
  for (std::string bad : {std::string(""), hex.substr(1), hex + "00", "<" + hex, "6b:9f" + hex.substr(4),
                          "zz" + hex.substr(2), "<<" + hex + ">>"}) {
    EXPECT_THROW(parse_hash(bad), std::invalid_argument) << bad;
  }
}

TEST(DestinationTest, HandlerPoliciesDecideWhoMayCall) {
  Identity id = Identity::create();
  Destination dest(id, Direction::IN, DestinationType::SINGLE, "moorlet", {"server"});
  Bytes friend_hash(16, 7);
  // Generic, so it fits whatever arguments the handler type passes. This test only looks handlers
  // up.
  auto handler = [](auto&&...) -> std::optional<Value> { return Value(1); };
  dest.register_request_handler("/all", handler, RequestPolicy::ALLOW_ALL);
  dest.register_request_handler("/list", handler, RequestPolicy::ALLOW_LIST, {friend_hash});
  dest.register_request_handler("/none", handler, RequestPolicy::ALLOW_NONE);
  // Handlers are found by the truncated hash of their path, not by its text.
  auto path = [](const char* p) { return Bytes(truncated_hash(to_bytes(p))); };
  struct Case {
    const char* path;
    std::optional<Bytes> caller;
    bool allowed;
  };
  const Case cases[] = {
      {"/all", std::nullopt, true},   {"/all", friend_hash, true},       {"/list", friend_hash, true},
      {"/list", std::nullopt, false}, {"/list", Bytes(16, 8), false},    {"/none", friend_hash, false},
      {"/missing", std::nullopt, false},
  };
  // A refused caller and an unknown path both give an empty result, so the lookup does not tell
  // them apart. An unidentified caller gets through only under ALLOW_ALL.
  for (const auto& c : cases) {
    EXPECT_EQ(dest.find_handler(path(c.path), c.caller).has_value(), c.allowed) << c.path;
  }
  EXPECT_EQ(dest.find_handler(path("/all"), std::nullopt)->path, "/all");
  dest.deregister_request_handler("/all");
  EXPECT_FALSE(dest.find_handler(path("/all"), std::nullopt));
}

}  // namespace
}  // namespace reticulum
