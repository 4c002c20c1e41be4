// Resource pieces that can be checked without a link: the advertisement's
// limits and its fit in one packet, bounded bz2, and segment preparation.
#include "reticulum/resource.h"

#include <gtest/gtest.h>

#include <set>

#include "reticulum/compression.h"
#include "reticulum/crypto.h"
#include "reticulum/msgpack.h"
#include "reticulum/token.h"

namespace reticulum {
namespace {

ResourceAdvertisement sample() {
  ResourceAdvertisement adv;
  adv.transfer_size = 3000;
  adv.data_size = 2900;
  adv.parts = 7;
  adv.hash = Bytes(32, 1);
  adv.random_hash = Bytes(4, 2);
  adv.original_hash = Bytes(32, 1);
  adv.flags = resource_flag::ENCRYPTED | resource_flag::RESPONSE;
  adv.request_id = Bytes(16, 3);
  adv.hashmap = Bytes(7 * 4, 4);
  return adv;
}

TEST(ResourceAdvertisementTest, RoundTripsAndFitsOneLinkPacket) {
  ResourceAdvertisement adv = sample();
  std::optional<ResourceAdvertisement> back = ResourceAdvertisement::parse(adv.pack());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pack(), adv.pack());
  EXPECT_EQ(back->request_id, adv.request_id);
  EXPECT_TRUE(back->has(resource_flag::RESPONSE));

  // The largest advertisement this stack sends: a full hashmap piece, a
  // request id, the largest transfer and data sizes.
  const size_t mdu = link_mdu(MTU);
  EXPECT_EQ(hashmap_max_len(mdu), 74u);
  EXPECT_EQ(resource_sdu(MTU), 464u);
  ResourceAdvertisement big = sample();
  big.transfer_size = RESOURCE_MAX_TRANSFER;
  big.data_size = 64 * 1024 * 1024;
  big.parts = (big.transfer_size + 463) / 464;
  big.segment_index = 64;
  big.segments = 64;
  big.hashmap = Bytes(hashmap_max_len(mdu) * 4, 9);
  EXPECT_LE(big.pack().size(), mdu);
}

TEST(ResourceAdvertisementTest, RefusesFieldsOutsideTheirLimits) {
  struct Case {
    const char* what;
    std::function<void(Value&)> change;
  };
  const Case cases[] = {
      {"transfer too large", [](Value& m) { m["t"] = RESOURCE_MAX_TRANSFER + 1; }},
      {"negative size", [](Value& m) { m["d"] = -1; }},
      {"no parts", [](Value& m) { m["n"] = 0; }},
      {"segment beyond count", [](Value& m) { m["i"] = 3; }},
      {"segment zero", [](Value& m) { m["i"] = 0; }},
      {"short hash", [](Value& m) { m["h"] = binary_value(Bytes(31, 1)); }},
      {"long random hash", [](Value& m) { m["r"] = binary_value(Bytes(5, 1)); }},
      {"ragged hashmap", [](Value& m) { m["m"] = binary_value(Bytes(6, 1)); }},
      {"more map hashes than parts", [](Value& m) { m["m"] = binary_value(Bytes(8 * 4, 1)); }},
      {"bad request id", [](Value& m) { m["q"] = binary_value(Bytes(15, 1)); }},
      {"flags out of range", [](Value& m) { m["f"] = 256; }},
      {"hash of the wrong kind", [](Value& m) { m["h"] = 5; }},
      {"missing key", [](Value& m) { m.erase("o"); }},
  };
  for (const auto& c : cases) {
    Value map = msgpack_unpack(sample().pack());
    c.change(map);
    EXPECT_FALSE(ResourceAdvertisement::parse(msgpack_pack(map))) << c.what;
  }
  for (const char* hex : {"", "c0", "90", "81a174c0", "ff"}) {
    EXPECT_FALSE(ResourceAdvertisement::parse(from_hex(hex))) << hex;
  }
  // str keys and str byte strings from a lenient encoder are still read.
  Value map = msgpack_unpack(sample().pack());
  map["q"] = std::string(16, 'q');
  EXPECT_TRUE(ResourceAdvertisement::parse(msgpack_pack(map)));
}

TEST(CompressionTest, DecompressionIsBoundedAndStrict) {
  Bytes data(300 * 1024, 'a');
  Bytes packed = bz2_compress(data);
  ASSERT_LT(packed.size(), 1000u);
  EXPECT_EQ(bz2_decompress(packed.data(), packed.size(), data.size()), data);
  // A small input that would expand past the bound is stopped there.
  EXPECT_FALSE(bz2_decompress(packed.data(), packed.size(), data.size() - 1));
  EXPECT_FALSE(bz2_decompress(packed.data(), packed.size() - 10, data.size()));
  EXPECT_FALSE(bz2_decompress(packed.data(), 0, data.size()));
  Bytes junk = to_bytes("not bz2 at all");
  EXPECT_FALSE(bz2_decompress(junk.data(), junk.size(), 1000));
  // Two streams back to back read as one body; trailing junk after a whole
  // stream is ignored (the resource hash still checks the result).
  Bytes two = bz2_compress(to_bytes("left "));
  Bytes second = bz2_compress(to_bytes("right"));
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(bz2_decompress(two.data(), two.size(), 100), to_bytes("left right"));
  Bytes tail = bz2_compress(to_bytes("body"));
  tail.insert(tail.end(), junk.begin(), junk.end());
  EXPECT_EQ(bz2_decompress(tail.data(), tail.size(), 100), to_bytes("body"));
}

TEST(PrepareSegmentTest, HashesCoverThePlainDataAndMapHashesAreUnambiguous) {
  Token token(derive_token_key(Bytes(32, 5), Bytes(16, 6)));
  const size_t sdu = resource_sdu(MTU);
  const size_t hashmap_max = hashmap_max_len(link_mdu(MTU));
  for (bool compressible : {true, false}) {
    Bytes plain = compressible ? Bytes(200 * 1024, 'z') : random_bytes(200 * 1024);
    PreparedSegment seg = prepare_segment(token, plain, sdu, hashmap_max);
    EXPECT_EQ(seg.compressed, compressible);
    EXPECT_EQ(seg.parts, (seg.token.size() + sdu - 1) / sdu);
    EXPECT_EQ(seg.hashmap.size(), seg.parts * MAP_HASH_SIZE);
    Bytes with_r = plain;
    with_r.insert(with_r.end(), seg.random_hash.begin(), seg.random_hash.end());
    EXPECT_EQ(seg.hash, sha256(with_r));
    Bytes with_h = plain;
    with_h.insert(with_h.end(), seg.hash.begin(), seg.hash.end());
    EXPECT_EQ(seg.expected_proof, sha256(with_h));
    // The token opens to the throwaway prefix and the (compressed) body.
    std::optional<Bytes> opened = token.decrypt(seg.token);
    ASSERT_TRUE(opened);
    Bytes body(opened->begin() + RESOURCE_RANDOM_SIZE, opened->end());
    EXPECT_EQ(compressible ? *bz2_decompress(body.data(), body.size(), plain.size()) : body, plain);
    const size_t guard = collision_guard(hashmap_max);
    for (size_t i = 0; i < seg.parts; ++i) {
      for (size_t j = i + 1; j < std::min(seg.parts, i + guard); ++j) {
        ASSERT_NE(Bytes(seg.hashmap.begin() + i * 4, seg.hashmap.begin() + i * 4 + 4),
                  Bytes(seg.hashmap.begin() + j * 4, seg.hashmap.begin() + j * 4 + 4));
      }
    }
  }
}

}  // namespace
}  // namespace reticulum
