// Reaching a destination two hops away through a transport node. The relay
// role is not part of this test's subject, so a packet-level stand-in plays
// it: it rebroadcasts announces as HEADER_2 with its own id, turns HEADER_2
// packets addressed to it into HEADER_1 for the last hop, and carries link
// traffic by link id. What is checked is the leaf's side: learning the next
// hop, addressing it, and keeping link traffic HEADER_1.
#include <gtest/gtest.h>

#include <set>

#include "mesh.h"
#include "reticulum/link.h"
#include "reticulum/link_handshake.h"

namespace reticulum {
namespace {

using testing::MemoryInterface;
using testing::Node;
using testing::wait_until;

class StandInRelay {
 public:
  StandInRelay() {
    std::tie(to_a, a_end) = MemoryInterface::pair("relay to a", "a to relay");
    std::tie(to_b, b_end) = MemoryInterface::pair("relay to b", "b to relay");
    to_a->set_receive_callback([this](Interface&, Bytes raw) { handle(raw, *to_b); });
    to_b->set_receive_callback([this](Interface&, Bytes raw) { handle(raw, *to_a); });
    to_a->start();
    to_b->start();
  }

  const Bytes id = Bytes(16, 0x7E);
  std::shared_ptr<MemoryInterface> to_a, a_end, to_b, b_end;
  std::atomic<int> header_2_in{0};
  std::atomic<int> header_2_link_traffic{0};
  std::atomic<int> dropped{0};

 private:
  void handle(const Bytes& raw, MemoryInterface& onward) {
    std::optional<Packet> p = parse_packet(raw);
    if (!p) return;
    Packet out = *p;
    out.hops = static_cast<uint8_t>(p->hops + 1);
    if (p->packet_type == PacketType::ANNOUNCE) {
      out = to_header_2(out, id);
    } else if (p->header_type == HeaderType::HEADER_2) {
      if (p->destination_type == DestinationType::LINK) ++header_2_link_traffic;
      if (p->transport_id != id) {
        ++dropped;
        return;
      }
      ++header_2_in;
      out.header_type = HeaderType::HEADER_1;
      out.transport_type = TransportType::BROADCAST;
      out.transport_id.clear();
      if (p->packet_type == PacketType::LINKREQUEST) {
        std::lock_guard<std::mutex> lock(mutex_);
        links_.insert(link_id_of(out));
      }
    } else if (p->destination_type == DestinationType::LINK) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!links_.count(p->destination)) {
        ++dropped;
        return;
      }
    } else if (!(p->destination_type == DestinationType::PLAIN && p->packet_type == PacketType::DATA)) {
      ++dropped;  // a HEADER_1 packet for someone else: a relay does not carry it
      return;
    }
    onward.send(out.pack());
  }

  std::mutex mutex_;
  std::set<Bytes> links_;
};

TEST(RelayHopTest, LeafAddressesTheNextHopAndKeepsLinkTrafficHeaderOne) {
  // The relay outlives both nodes: their threads may still send through it
  // while the test ends.
  StandInRelay relay;
  Node a, b;
  a.rns->add_interface(relay.a_end);
  b.rns->add_interface(relay.b_end);
  auto server = b.rns->register_destination(std::make_shared<Destination>(
      Identity::create(), Direction::IN, DestinationType::SINGLE, "moorlet", std::vector<std::string>{"server"}));
  server->register_request_handler(
      "/hello", [](auto&&...) -> std::optional<Value> { return Value("hi from two hops"); },
      RequestPolicy::ALLOW_ALL);

  // Path discovery through the relay: the request passes, the answer comes
  // back rewritten by the relay.
  a.rns->request_path(server->hash());
  ASSERT_TRUE(wait_until([&] { return a.rns->has_path(server->hash()); }));
  EXPECT_EQ(a.rns->hops_to(server->hash()), 2);

  Destination peer(*a.rns->recall_identity(server->hash()), Direction::OUT, DestinationType::SINGLE, "moorlet",
                   {"server"});
  auto link = a.rns->open_link(peer);
  ASSERT_TRUE(wait_until([&] { return link->status() == Link::Status::ACTIVE; }));
  EXPECT_EQ(relay.header_2_in, 1) << "the link request must be addressed to the relay";

  auto receipt = link->request("/hello", nullptr, 10);
  ASSERT_TRUE(receipt->wait(10));
  ASSERT_EQ(receipt->status(), RequestReceipt::Status::READY);
  EXPECT_EQ(*receipt->response(), "hi from two hops");
  link->teardown();
  EXPECT_EQ(relay.header_2_link_traffic, 0);
  EXPECT_EQ(relay.dropped, 0);
}

}  // namespace
}  // namespace reticulum
