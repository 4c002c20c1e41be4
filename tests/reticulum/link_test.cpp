// Links between two stacks: establishment, identify, packets and their
// proofs, teardown from either side, keepalive, staleness and a peer that
// never answers.
#include "reticulum/link.h"

#include <gtest/gtest.h>

#include "mesh.h"

namespace reticulum {
namespace {

using testing::connect;
using testing::MemoryInterface;
using testing::handled;
using testing::Node;
using testing::ticked;
using testing::wait_until;

struct LinkTest : ::testing::Test {
  void SetUp() override {
    std::tie(a_to_b, b_to_a) = connect(a, b);
    server = b.rns->register_destination(std::make_shared<Destination>(
        server_identity, Direction::IN, DestinationType::SINGLE, "moorlet", std::vector<std::string>{"server"}));
    server->set_link_established_callback([this](const std::shared_ptr<Link>& link) {
      std::lock_guard<std::mutex> lock(mutex);
      inbound = link;
    });
    b.rns->announce(*server);
    ASSERT_TRUE(wait_until([&] { return a.rns->has_path(server->hash()); }));
    peer = std::make_unique<Destination>(*a.rns->recall_identity(server->hash()), Direction::OUT,
                                         DestinationType::SINGLE, "moorlet", std::vector<std::string>{"server"});
  }
  std::shared_ptr<Link> open_active() {
    auto link = a.rns->open_link(*peer);
    EXPECT_TRUE(wait_until([&] { return link->status() == Link::Status::ACTIVE && responder(); }));
    return link;
  }
  std::shared_ptr<Link> responder() {
    std::lock_guard<std::mutex> lock(mutex);
    return inbound;
  }

  Node a, b;
  std::shared_ptr<MemoryInterface> a_to_b, b_to_a;
  Identity server_identity = Identity::create();
  std::shared_ptr<Destination> server;
  std::unique_ptr<Destination> peer;
  std::mutex mutex;
  std::shared_ptr<Link> inbound;
};

TEST_F(LinkTest, EstablishesOnBothSides) {
  auto link = a.rns->open_link(*peer);
  std::atomic<bool> established{false};
  link->set_established_callback([&](const std::shared_ptr<Link>& l) { established = l == link; });
  ASSERT_TRUE(wait_until([&] { return link->status() == Link::Status::ACTIVE; }));
  ASSERT_TRUE(wait_until([&] { return established && responder(); }));
  auto other = responder();
  EXPECT_EQ(other->link_id(), link->link_id());
  EXPECT_EQ(other->status(), Link::Status::ACTIVE);
  EXPECT_TRUE(link->is_initiator());
  EXPECT_FALSE(other->is_initiator());
  EXPECT_GT(link->rtt(), 0);
  EXPECT_EQ(link->mdu(), 431u);
  EXPECT_FALSE(other->remote_identity());
  // The count is taken just after the status turns ACTIVE, on the transport
  // thread, so it may trail what this thread has seen by a moment.
  EXPECT_TRUE(wait_until([&] { return a.rns->stats().links_established == 1u; }));
  EXPECT_TRUE(wait_until([&] { return b.rns->stats().links_established == 1u; }));
  // A callback set after activation still runs, once.
  std::atomic<int> late{0};
  link->set_established_callback([&](const std::shared_ptr<Link>&) { ++late; });
  EXPECT_TRUE(wait_until([&] { return late == 1; }));
}

TEST_F(LinkTest, IdentifyRevealsTheInitiatorToTheResponder) {
  auto link = open_active();
  Identity me = Identity::create();
  EXPECT_FALSE(responder()->identify(me)) << "only the initiator identifies";
  ASSERT_TRUE(link->identify(me));
  ASSERT_TRUE(wait_until([&] { return responder()->remote_identity().has_value(); }));
  EXPECT_EQ(responder()->remote_identity()->hash(), me.hash());
}

TEST_F(LinkTest, DataPacketsArriveAndAreProved) {
  auto link = open_active();
  std::mutex got_mutex;
  std::vector<Bytes> got;
  responder()->set_packet_callback([&](const std::shared_ptr<Link>&, const Bytes& data) {
    std::lock_guard<std::mutex> lock(got_mutex);
    got.push_back(data);
  });
  size_t proofs_before = b_to_a->sent();
  ASSERT_TRUE(link->send(to_bytes("ping")));
  EXPECT_FALSE(link->send(Bytes(link->mdu() + 1, 0)));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(got_mutex);
    return got.size() == 1;
  }));
  EXPECT_EQ(got[0], to_bytes("ping"));
  EXPECT_TRUE(wait_until([&] { return b_to_a->sent() > proofs_before; }));
  EXPECT_EQ(a.rns->stats().dropped_invalid, 0u);
}

TEST_F(LinkTest, TeardownClosesBothSidesOnce) {
  for (bool initiator_closes : {true, false}) {
    SCOPED_TRACE(initiator_closes ? "initiator closes" : "responder closes");
    {
      std::lock_guard<std::mutex> lock(mutex);
      inbound.reset();
    }
    auto link = open_active();
    auto other = responder();
    std::atomic<int> closed_a{0}, closed_b{0};
    link->set_closed_callback([&](const std::shared_ptr<Link>&) { ++closed_a; });
    other->set_closed_callback([&](const std::shared_ptr<Link>&) { ++closed_b; });
    (initiator_closes ? link : other)->teardown();
    (initiator_closes ? link : other)->teardown();
    ASSERT_TRUE(wait_until([&] { return closed_a == 1 && closed_b == 1; }));
    EXPECT_EQ(link->status(), Link::Status::CLOSED);
    EXPECT_EQ(other->status(), Link::Status::CLOSED);
    if (initiator_closes) {
      EXPECT_EQ(other->teardown_reason(), Link::TeardownReason::INITIATOR_CLOSED);
    } else {
      EXPECT_EQ(link->teardown_reason(), Link::TeardownReason::DESTINATION_CLOSED);
    }
    EXPECT_FALSE(link->send(to_bytes("late")));
    EXPECT_EQ(link->request("/x")->status(), RequestReceipt::Status::FAILED);
  }
}

TEST_F(LinkTest, KeepalivesHoldAQuietLinkAndSilenceClosesIt) {
  auto link = open_active();
  auto other = responder();
  // Quiet for a keepalive interval (5 s at an in-memory RTT): the initiator
  // sends a keepalive, the responder answers, both stay up.
  a.clock->advance(6);
  b.clock->advance(6);
  size_t b_sent = b_to_a->sent();
  ASSERT_TRUE(wait_until([&] { return b_to_a->sent() > b_sent; }));
  // Once A has handled the answer and both have run their timers since.
  ASSERT_TRUE(handled(a, b_to_a->sent()));
  ASSERT_TRUE(ticked(a) && ticked(b));
  EXPECT_EQ(link->status(), Link::Status::ACTIVE);
  EXPECT_EQ(other->status(), Link::Status::ACTIVE);

  // The peer vanishes: past the stale time the link closes by itself.
  a_to_b->cut();
  b_to_a->cut();
  a.clock->advance(11);
  ASSERT_TRUE(wait_until([&] { return link->status() == Link::Status::CLOSED; }));
  EXPECT_EQ(link->teardown_reason(), Link::TeardownReason::TIMEOUT);
}

TEST_F(LinkTest, UnansweredLinkRequestTimesOut) {
  a_to_b->cut();
  const size_t sent = a_to_b->sent();
  auto link = a.rns->open_link(*peer);
  std::atomic<bool> closed{false};
  link->set_closed_callback([&](const std::shared_ptr<Link>&) { closed = true; });
  // The request went into the cut wire: no proof can ever come back.
  ASSERT_GT(a_to_b->sent(), sent);
  EXPECT_EQ(link->status(), Link::Status::PENDING);
  EXPECT_EQ(link->request("/x")->status(), RequestReceipt::Status::FAILED);
  a.clock->advance(ESTABLISHMENT_TIMEOUT_BASE + ESTABLISHMENT_TIMEOUT_PER_HOP + 1);
  ASSERT_TRUE(wait_until([&] { return link->status() == Link::Status::CLOSED; }));
  EXPECT_TRUE(wait_until([&] { return closed.load(); }));
  EXPECT_EQ(link->teardown_reason(), Link::TeardownReason::TIMEOUT);
}

TEST_F(LinkTest, ResponderIgnoresTrafficBeforeTheRttReport) {
  // Lose the LRRTT: the responder must stay in HANDSHAKE and never see the
  // data the initiator sends after it.
  a_to_b->set_drop_filter([](const Bytes& raw) { return raw.size() > 18 && raw[18] == context::LRRTT; });
  auto link = a.rns->open_link(*peer);
  ASSERT_TRUE(wait_until([&] { return link->status() == Link::Status::ACTIVE; }));
  // Everything B takes in from here on is that data packet or, once B has
  // given the half-open link up, a packet for a link it no longer knows.
  const Stats before = b.rns->stats();
  ASSERT_TRUE(link->send(to_bytes("too early")));
  ASSERT_TRUE(wait_until([&] { return b.rns->stats().packets_received > before.packets_received; }));
  b.rns->has_path(server->hash());  // takes the transport lock: B is done with the packet
  EXPECT_EQ(b.rns->stats().links_established, before.links_established);

  b.clock->advance(ESTABLISHMENT_TIMEOUT_BASE + ESTABLISHMENT_TIMEOUT_PER_HOP + 1);
  ASSERT_TRUE(wait_until([&] {
    link->send(to_bytes("late"));
    return b.rns->stats().dropped_not_for_us > before.dropped_not_for_us;
  }));
  EXPECT_EQ(b.rns->stats().links_established, before.links_established);
  EXPECT_FALSE(responder());
}

}  // namespace
}  // namespace reticulum
