// The link handshake against the published vector: request, link id, proof,
// session keys and the RTT packet.
#include "reticulum/link_handshake.h"

#include <gtest/gtest.h>

#include "reticulum/crypto.h"
#include "reticulum/destination.h"
#include "reticulum/identity.h"
#include "reticulum/keys.h"
#include "reticulum/msgpack.h"
#include "reticulum/token.h"
#include "vectors.h"

namespace reticulum {
namespace {

using testing::hex;
using testing::load_vectors;

// Replays a link handshake from fixed keys and compares each result with the vector's "expected"
// values. The fixture takes the first link vector and the responder identity labelled "bob", and
// the tests then follow the protocol in order: the request and its link id, the responder's signed
// proof, the shared key and the encrypted RTT packet. Every private key comes from the vector, so
// the output can be compared byte for byte. Each test gets a freshly loaded fixture and takes the
// link id from the vector, so one failing step does not bring down the next. The signalling test
// needs no vector.
struct LinkVector : ::testing::Test {
  void SetUp() override {
    v = load_vectors("links.json")["vectors"][0];
    const nlohmann::json all_id = load_vectors("identities.json")["vectors"];
    for (const auto& id : all_id) {
      if (id["label"] == "bob") bob = Identity::from_private_key(hex(id["inputs"]["private_key_hex"]));
    }
    // A fatal failure in SetUp makes gtest skip the test body, which is why the tests dereference
    // bob without checking it.
    ASSERT_TRUE(bob);
  }
  nlohmann::json v;
  std::optional<Identity> bob;
  // Returns a reference into v, so it holds only while v is neither reassigned nor destroyed.
  const nlohmann::json& want() { return v["expected"]; }
};

TEST_F(LinkVector, BuildsTheRequestAndItsLinkId) {
  Destination dest(*bob, Direction::OUT, DestinationType::SINGLE, "vectors", {"link"});
  auto x = X25519PrivateKey::from_bytes(hex(v["inputs"]["initiator_x25519_priv_hex"]));
  auto ed = Ed25519PrivateKey::from_bytes(hex(v["inputs"]["initiator_ed25519_priv_hex"]));
  EXPECT_EQ(x.public_bytes(), hex(want()["linkrequest_fields"]["initiator_x25519_pub_hex"]));
  EXPECT_EQ(ed.public_bytes(), hex(want()["linkrequest_fields"]["initiator_ed25519_pub_hex"]));
  EXPECT_EQ(encode_signalling({1, 500}), hex(want()["linkrequest_fields"]["signalling_hex"]));

  Packet request = build_link_request(dest.hash(), x.public_bytes(), ed.public_bytes(), Signalling{1, 500});
  EXPECT_EQ(to_hex(request.pack()), want()["linkrequest_raw_hex"]);
  EXPECT_EQ(to_hex(link_id_of(request)), want()["link_id_hex"]);
  // Hashing with the trailer left on gives a wrong id.
  EXPECT_EQ(to_hex(truncated_hash(request.hashable_part())), "8f4e0fa958dd0fc4bd4fcaa4ec376540");
  // A relay's HEADER_2 form of the same request has the same id.
  EXPECT_EQ(to_hex(link_id_of(to_header_2(request, Bytes(16, 0xAB)))), want()["link_id_hex"]);
}

TEST_F(LinkVector, ResponderProofVerifiesAtTheInitiator) {
  Bytes link_id = hex(want()["link_id_hex"]);
  auto responder_x = X25519PrivateKey::from_bytes(hex(v["inputs"]["responder_x25519_priv_hex"]));
  Signalling s{1, 500};
  // The signature also covers the responder's signing key, which build_link_proof is not given.
  // The initiator has to supply that key from the identity it already knows.
  Bytes signed_data = link_proof_signed_data(link_id, responder_x.public_bytes(), bob->signing_public_key(), s);
  Packet proof = build_link_proof(link_id, bob->sign(signed_data), responder_x.public_bytes(), s);
  EXPECT_EQ(to_hex(proof.pack()), want()["lrproof_raw_hex"]);

  std::optional<LinkProof> parsed = parse_link_proof(hex(want()["lrproof_body_hex"]));
  ASSERT_TRUE(parsed && parsed->signalling);
  EXPECT_EQ(parsed->signalling->mode, 1);
  EXPECT_EQ(parsed->signalling->mtu, 500u);
  // Rebuilt from the public key alone, because that is all an initiator has to verify with.
  Identity bob_public = Identity::from_public_key(bob->public_key());
  EXPECT_TRUE(bob_public.verify(parsed->signature, link_proof_signed_data(link_id, parsed->responder_x25519_public,
                                                                          bob_public.signing_public_key(),
                                                                          parsed->signalling)));
  // Leaving the trailer out of the signed data is the classic mistake.
  EXPECT_FALSE(bob_public.verify(parsed->signature, link_proof_signed_data(link_id, parsed->responder_x25519_public,
                                                                           bob_public.signing_public_key(),
                                                                           std::nullopt)));
  Bytes body = hex(want()["lrproof_body_hex"]);
  // Just two lengths parse: 96 bytes (a 64-byte signature and a 32-byte X25519 key) and 99 with
  // the three signalling bytes. The sizes here sit around both, and resizing to 100 pads with a
  // zero byte.
  for (size_t size : {0, 64, 95, 97, 98, 100}) {
    Bytes resized = body;
    resized.resize(size);
    EXPECT_FALSE(parse_link_proof(resized)) << size;
  }
  Bytes without_trailer(body.begin(), body.begin() + LINK_PROOF_SIZE);
  ASSERT_TRUE(parse_link_proof(without_trailer));
  // A proof without the trailer is valid, and the missing signalling shows as an empty optional,
  // not as default values.
  EXPECT_FALSE(parse_link_proof(without_trailer)->signalling);
}

TEST_F(LinkVector, BothSidesDeriveTheSessionKeyAndTheRttPacket) {
  auto initiator = X25519PrivateKey::from_bytes(hex(v["inputs"]["initiator_x25519_priv_hex"]));
  auto responder = X25519PrivateKey::from_bytes(hex(v["inputs"]["responder_x25519_priv_hex"]));
  Bytes link_id = hex(want()["link_id_hex"]);
  std::optional<Bytes> a = initiator.exchange(responder.public_bytes());
  std::optional<Bytes> b = responder.exchange(initiator.public_bytes());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(to_hex(*a), want()["shared_secret_hex"]);
  EXPECT_EQ(*a, *b);
  // The link id goes into the derivation beside the shared secret, so both ends must agree on it
  // to get the same key.
  Bytes key = derive_token_key(*a, link_id);
  EXPECT_EQ(to_hex(key), want()["derived_key_hex"]);

  const auto& rtt = want()["lrrtt"];
  Bytes plaintext = msgpack_pack(Value(rtt["rtt_seconds"].get<double>()));
  EXPECT_EQ(to_hex(plaintext), rtt["plaintext_hex"]);
  Token token(key);
  // The IV is taken from the vector, since a different one would change the whole body and nothing
  // could be compared.
  Bytes body = token.encrypt_with_iv(plaintext, hex(rtt["iv_hex"]));
  EXPECT_EQ(to_hex(body), rtt["body_hex"]);
  Packet packet = link_packet(link_id, PacketType::DATA, context::LRRTT, body);
  EXPECT_EQ(to_hex(packet.pack()), rtt["raw_hex"]);
  EXPECT_EQ(token.decrypt(body), plaintext);
}

TEST(SignallingTest, EncodesModeAndMtu) {
  struct Case {
    uint8_t mode;
    uint32_t mtu;
    const char* hex;
  };
  // The mode fills the top 3 bits of a 24-bit big-endian number and the MTU the low 21. Mode 1
  // with MTU 500 is 0x200000 + 0x1F4 = 2001f4. 0x1FFFFF is the largest MTU that fits, and mode 7
  // sets all three top bits: 0xE00000 + 0x428 = e00428.
  const Case cases[] = {{1, 500, "2001f4"}, {1, 0x1FFFFF, "3fffff"}, {0, 500, "0001f4"}, {7, 1064, "e00428"}};
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(encode_signalling({c.mode, c.mtu})), c.hex);
    Bytes raw = from_hex(c.hex);
    // The decoder gets a bare pointer with no length, so the caller must make sure that three
    // bytes are there.
    Signalling s = decode_signalling(raw.data());
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.mtu, c.mtu);
  }
}

}  // namespace
}  // namespace reticulum
