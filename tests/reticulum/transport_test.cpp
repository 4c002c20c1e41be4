// Two and three stacks on memory interfaces: announces and paths, path
// requests, duplicate suppression, our own echo, hostile input and
// interfaces going down and up.
#include "reticulum/transport.h"

#include <gtest/gtest.h>

#include "mesh.h"
#include "reticulum/announce.h"
#include "reticulum/crypto.h"

namespace reticulum {
namespace {

using testing::connect;
using testing::handled;
using testing::Node;
using testing::wait_until;

std::shared_ptr<Destination> serve(Node& node, const Identity& identity) {
  return node.rns->register_destination(std::make_shared<Destination>(
      identity, Direction::IN, DestinationType::SINGLE, "moorlet", std::vector<std::string>{"server"}));
}

TEST(TransportTest, AnnounceTeachesPathIdentityAndAppData) {
  Node a, b;
  connect(a, b);
  Identity id = Identity::create();
  auto dest = serve(b, id);
  std::atomic<int> heard{0};
  a.rns->set_announce_callback([&](const Bytes& hash, const Identity& who, const Bytes& app_data, const Bytes& name) {
    EXPECT_EQ(hash, dest->hash());
    EXPECT_EQ(who.public_key(), id.public_key());
    EXPECT_EQ(app_data, to_bytes("hello"));
    EXPECT_EQ(name, dest->name_hash());
    ++heard;
  });
  b.rns->announce(*dest, to_bytes("hello"));
  ASSERT_TRUE(wait_until([&] { return a.rns->has_path(dest->hash()); }));
  EXPECT_EQ(a.rns->hops_to(dest->hash()), 1);
  EXPECT_EQ(a.rns->recall_identity(dest->hash())->public_key(), id.public_key());
  EXPECT_EQ(a.rns->recall_app_data(dest->hash()), to_bytes("hello"));
  // The interface coming online may add a second announce; one is enough.
  EXPECT_TRUE(wait_until([&] { return heard >= 1; }));
  // The announcing node learns no path to itself from echoes.
  EXPECT_FALSE(b.rns->has_path(dest->hash()));
  EXPECT_FALSE(a.rns->recall_identity(Bytes(16, 1)));
  EXPECT_THROW(b.rns->announce(*dest, Bytes(400, 0)), std::invalid_argument);
}

TEST(TransportTest, PathRequestIsAnsweredByTheOwnerOnly) {
  Node a, b, c;
  auto [a_to_b, b_to_a] = connect(a, b);
  auto [a_to_c, c_to_a] = connect(a, c);
  Identity id = Identity::create();
  auto dest = serve(b, id);  // registered, never announced
  std::atomic<int> announces_seen_by_c{0};
  c.rns->set_announce_callback([&](auto&&...) { ++announces_seen_by_c; });

  a.rns->request_path(dest->hash());
  // The wait ends with the answer; for a destination nobody serves, at its bound.
  ASSERT_TRUE(a.rns->wait_for_path(dest->hash(), 10));
  EXPECT_EQ(a.rns->recall_identity(dest->hash())->hash(), id.hash());
  EXPECT_FALSE(a.rns->wait_for_path(Bytes(16, 7), 0.05));
  // The answer went back on the requesting interface only, and a leaf
  // forwards neither requests nor answers: once a has handled the answer
  // and c everything a sent it, c has learned nothing.
  ASSERT_TRUE(handled(a, b_to_a->sent()));
  ASSERT_TRUE(handled(c, a_to_c->sent()));
  EXPECT_FALSE(c.rns->has_path(dest->hash()));
  EXPECT_EQ(announces_seen_by_c, 0);

  // No second request for the same destination within the interval.
  size_t sent = a_to_b->sent();
  a.rns->request_path(dest->hash());
  EXPECT_EQ(a_to_b->sent(), sent);
  EXPECT_THROW(a.rns->request_path(Bytes(15, 0)), std::invalid_argument);
}

TEST(TransportTest, PathRequestMadeBeforeTheUplinkIsUpStillGoesOut) {
  Node a, b;
  auto [a_to_b, b_to_a] = testing::MemoryInterface::pair();
  a.rns->transport().add_interface(a_to_b);  // hooked up, not yet connected
  b.rns->add_interface(b_to_a);
  auto dest = serve(b, Identity::create());
  a.rns->request_path(dest->hash());
  EXPECT_EQ(a_to_b->sent(), 0u);
  a_to_b->start();  // the uplink connects
  ASSERT_TRUE(wait_until([&] { return a.rns->has_path(dest->hash()); }));
}

TEST(TransportTest, RepeatedPathRequestsWithOneTagGetOneAnswer) {
  Node a, b;
  auto [a_to_b, b_to_a] = connect(a, b);
  auto dest = serve(b, Identity::create());
  Packet request;
  request.destination_type = DestinationType::PLAIN;
  request.destination = PATH_REQUEST_DESTINATION;
  request.data = dest->hash();
  Bytes tag(16, 0x42);
  request.data.insert(request.data.end(), tag.begin(), tag.end());
  // The same target and tag in the form a transport node sends, with its id
  // between them: another packet hash, still the same request.
  Packet same_tag_other_bytes = request;
  same_tag_other_bytes.data = dest->hash();
  same_tag_other_bytes.data.insert(same_tag_other_bytes.data.end(), 16, 0x99);
  same_tag_other_bytes.data.insert(same_tag_other_bytes.data.end(), tag.begin(), tag.end());

  size_t before = b_to_a->sent();
  a_to_b->send(request.pack());
  a_to_b->send(same_tag_other_bytes.pack());
  ASSERT_TRUE(handled(b, 2));
  EXPECT_EQ(b.rns->stats().packets_received, 2u);
  EXPECT_EQ(b_to_a->sent() - before, 1u);

  // A request carrying only the target has no tag and is refused.
  Packet untagged = request;
  untagged.data.resize(16);
  a_to_b->send(untagged.pack());
  ASSERT_TRUE(wait_until([&] { return b.rns->stats().dropped_malformed == 1; }));
}

TEST(TransportTest, HostileInputIsCountedAndDropped) {
  Node a, b;
  auto [a_to_b, b_to_a] = connect(a, b);
  auto dest = serve(b, Identity::create());
  b.rns->announce(*dest);
  ASSERT_TRUE(wait_until([&] { return a.rns->has_path(dest->hash()); }));
  Stats before = a.rns->stats();

  std::vector<Bytes> garbage = {
      Bytes{}, Bytes(5, 0xFF), Bytes(18, 0), Bytes(600, 0x01),
      from_hex("8000" + std::string(64, '0')),                        // IFAC flag
      from_hex("0080" + std::string(64, '0')),                        // hops 128
      from_hex("0400" + std::string(64, '0')),                        // unsupported destination type
      from_hex("4100" + std::string(40, '0')),                        // HEADER_2 too short
  };
  for (const auto& raw : garbage) b_to_a->send(raw);
  // Well-formed headers with bodies that do not check out.
  Packet bad_announce;
  bad_announce.packet_type = PacketType::ANNOUNCE;
  bad_announce.destination = Bytes(16, 9);
  bad_announce.data = random_bytes(ANNOUNCE_MIN_BODY);
  b_to_a->send(bad_announce.pack());  // bad signature
  bad_announce.data.resize(100);
  b_to_a->send(bad_announce.pack());  // too short
  Packet to_transport = bad_announce;
  to_transport.packet_type = PacketType::DATA;
  b_to_a->send(to_header_2(to_transport, Bytes(16, 3)).pack());  // not for a leaf
  Packet to_nowhere;
  to_nowhere.destination_type = DestinationType::LINK;
  to_nowhere.destination = Bytes(16, 7);
  to_nowhere.data = Bytes(64, 1);
  b_to_a->send(to_nowhere.pack());  // no such link

  auto drops = [&] {
    Stats now = a.rns->stats();
    return std::make_tuple(now.dropped_malformed - before.dropped_malformed,
                           now.dropped_invalid - before.dropped_invalid,
                           now.dropped_not_for_us - before.dropped_not_for_us);
  };
  ASSERT_TRUE(wait_until([&] { return drops() == std::make_tuple(9u, 1u, 2u); }))
      << std::get<0>(drops()) << " " << std::get<1>(drops()) << " " << std::get<2>(drops());
  // The stack still works.
  b.rns->announce(*dest);
  ASSERT_TRUE(wait_until([&] { return a.rns->stats().announces_accepted > before.announces_accepted; }));
}

TEST(TransportTest, DuplicatesAndReplaysAreIgnored) {
  Node a, b;
  auto [a_to_b, b_to_a] = connect(a, b);
  Identity id = Identity::create();
  auto dest = serve(b, id);
  Packet announce = build_announce(id, dest->name_hash(), make_random_hash(1700000000), {}, std::nullopt, false);
  b_to_a->send(announce.pack());
  Packet relayed = announce;
  relayed.hops = 3;  // the same announce over a longer route: same packet hash
  b_to_a->send(relayed.pack());
  ASSERT_TRUE(wait_until([&] { return a.rns->stats().packets_received == 2; }));
  ASSERT_TRUE(wait_until([&] { return a.rns->stats().dropped_duplicate == 1; }));
  EXPECT_EQ(a.rns->stats().announces_accepted, 1u);
}

TEST(TransportTest, InterfaceDropForgetsPathsAndReconnectReannounces) {
  Node a, b;
  auto [a_to_b, b_to_a] = connect(a, b);
  auto dest = serve(b, Identity::create());
  b.rns->announce(*dest);
  ASSERT_TRUE(wait_until([&] { return a.rns->has_path(dest->hash()); }));
  // Let the announce that b's interface start may add arrive first: b has
  // handled its interface report, and a all that b sent.
  ASSERT_TRUE(handled(b, 0));
  ASSERT_TRUE(handled(a, b_to_a->sent()));
  size_t announced = a.rns->stats().announces_accepted;

  a_to_b->report_status(false);
  ASSERT_TRUE(wait_until([&] { return !a.rns->has_path(dest->hash()); }));
  b_to_a->report_status(false);
  b_to_a->report_status(true);  // b is back: it announces again unasked
  ASSERT_TRUE(wait_until([&] { return a.rns->stats().announces_accepted > announced; }));
  EXPECT_TRUE(wait_until([&] { return a.rns->has_path(dest->hash()); }));
}

}  // namespace
}  // namespace reticulum
