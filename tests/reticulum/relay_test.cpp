// The relay role. First packet by packet, with a relay node whose three
// interfaces lead to probes the test drives and watches; then whole stacks
// talking through one and two relays; then the moorlet-relay command over
// loopback TCP.
//
// Ordering trick used throughout: the relay handles packets one at a time
// in arrival order and sends synchronously, so once a packet sent after a
// group of others has come out, every earlier one has been dealt with; a
// "nothing came out" check needs no waiting when a later packet did.
#include "reticulum/relay.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "mesh.h"
#include "processes.h"
#include "reticulum/announce.h"
#include "reticulum/crypto.h"
#include "reticulum/link.h"
#include "reticulum/link_handshake.h"
#include "reticulum/log.h"
#include "reticulum/tcp_client_interface.h"
#include "reticulum/tcp_server_interface.h"
#include "support/temp_dir.h"

namespace reticulum {
namespace {

using testing::MemoryInterface;
using testing::Node;
using testing::wait_until;

enum PortName { A, B, C };

// A relay node with three probes. Whatever the relay sends on port N is
// recorded in received(N); send(N, raw) makes the relay receive raw on N.
class RelayBench {
 public:
  RelayBench() {
    enable_relay(relay_.rns->transport(), identity_,
                 [this](const Bytes& destination, uint8_t hops, const std::string& from) {
                   std::lock_guard<std::mutex> lock(mutex_);
                   forwarded_.push_back(to_hex(destination) + " " + std::to_string(hops) + " " + from);
                 });
    for (const char* name : {"a", "b", "c"}) {
      auto [relay_end, probe] = MemoryInterface::pair(std::string("relay ") + name, std::string("probe ") + name);
      size_t index = ports_.size();
      probe->set_receive_callback([this, index](Interface&, Bytes raw) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_[index].push_back(std::move(raw));
      });
      probe->start();
      relay_.rns->add_interface(relay_end);
      ports_.push_back({relay_end, probe});
    }
  }

  const Bytes& id() const { return identity_.hash(); }
  void send(PortName port, const Bytes& raw) {
    ports_[port].second->send(raw);
    ++sent_;
  }
  std::vector<Bytes> received(PortName port) {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_[port];
  }
  bool wait_for(PortName port, size_t count) {
    return wait_until([&] { return received(port).size() >= count; });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& list : received_) list.clear();
  }
  std::vector<std::string> forwarded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return forwarded_;
  }
  // The relay's end of a port, to report it going down.
  MemoryInterface& relay_end(PortName port) { return *ports_[port].first; }
  // Moves the relay's clock past the grace before re-sending, once the relay
  // has taken in every packet sent to it so far: it takes them on a thread
  // of its own, and one still queued would miss the tick it belongs before.
  void pass_grace() {
    ASSERT_TRUE(wait_until([&] { return relay_.rns->transport().stats().packets_received >= sent_; }));
    relay_.clock->advance(RELAY_GRACE + 0.1);
  }
  // Waits until the relay has handled every packet sent to it and run its
  // timers on the clock as it is now: whatever it would send by then, it has.
  bool settled() { return testing::handled(relay_, sent_) && testing::ticked(relay_); }

 private:
  std::mutex mutex_;
  std::vector<Bytes> received_[3];
  std::vector<std::string> forwarded_;
  uint64_t sent_ = 0;
  Identity identity_ = Identity::create();
  std::vector<std::pair<std::shared_ptr<MemoryInterface>, std::shared_ptr<MemoryInterface>>> ports_;
  // Last, so that it stops first: its thread may still be sending when a
  // test ends (to one port after the one the test waited on), and the probes
  // record what it sends into the members above.
  Node relay_;
};

// A destination somewhere behind a probe, able to announce and prove.
struct Remote {
  Identity identity = Identity::create();
  Bytes name_hash = reticulum::name_hash("moorlet.server");
  Bytes hash = destination_hash(name_hash, identity.hash());

  Packet announce_packet(bool ratchet = false, bool path_response = false) const {
    std::optional<Bytes> ratchet_key;
    if (ratchet) ratchet_key = random_bytes(RATCHET_SIZE);
    return build_announce(identity, name_hash, make_random_hash(static_cast<uint64_t>(wall_time())), to_bytes("app"),
                          ratchet_key, path_response);
  }
  Bytes announce(bool ratchet = false, bool path_response = false) const {
    return announce_packet(ratchet, path_response).pack();
  }
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
Bytes slice(const Bytes& raw, size_t from) { return Bytes(raw.begin() + from, raw.end()); }

// An encrypted-looking DATA packet to a SINGLE destination.
Packet data_to(const Bytes& destination) {
  Packet p;
  p.packet_type = PacketType::DATA;
  p.destination = destination;
  p.data = random_bytes(80);
  return p;
}

Bytes via(const Packet& packet, const Bytes& transport_id) { return to_header_2(packet, transport_id).pack(); }

// What the relay sends on for an announce received as `raw`.
Bytes relayed(const Bytes& raw, const Bytes& relay_id, uint8_t hops) {
  const size_t from = (raw[0] & 0x40) ? 18 : 2;
  return concat({{static_cast<uint8_t>(0x50 | (raw[0] & 0x2F)), hops}, relay_id, slice(raw, from)});
}

Bytes path_request(const Bytes& target, const Bytes& tag, const std::optional<Bytes>& requester = std::nullopt) {
  Packet p;
  p.packet_type = PacketType::DATA;
  p.destination_type = DestinationType::PLAIN;
  p.destination = PATH_REQUEST_DESTINATION;
  p.data = requester ? concat({target, *requester, tag}) : concat({target, tag});
  return p.pack();
}

TEST(RelayTest, AnnouncesGoOnAsHeader2FromUsEverywhereButWhereTheyCameFrom) {
  RelayBench bench;
  Remote plain, ratcheted, answered, marker;
  const Bytes plain_raw = plain.announce(), ratcheted_raw = ratcheted.announce(true);
  bench.send(B, plain_raw);
  bench.send(B, ratcheted_raw);
  bench.pass_grace();
  ASSERT_TRUE(bench.wait_for(C, 2));
  // HEADER_2 with our id; hops as received plus one; context flag kept.
  const std::set<Bytes> expected = {relayed(plain_raw, bench.id(), 1), relayed(ratcheted_raw, bench.id(), 1)};
  EXPECT_EQ(relayed(plain_raw, bench.id(), 1)[0], 0x51);
  EXPECT_EQ(relayed(ratcheted_raw, bench.id(), 1)[0], 0x71);
  for (PortName port : {A, C}) {
    auto got = bench.received(port);
    EXPECT_EQ(std::set<Bytes>(got.begin(), got.end()), expected);
  }
  EXPECT_TRUE(bench.received(B).empty());
  ASSERT_TRUE(wait_until([&] { return bench.forwarded().size() == 2; }));
  auto forwarded = bench.forwarded();
  EXPECT_EQ(std::set<std::string>(forwarded.begin(), forwarded.end()),
            (std::set<std::string>{to_hex(plain.hash) + " 1 relay b", to_hex(ratcheted.hash) + " 1 relay b"}));

  // A replay, the same announce by another route, and a path answer nobody
  // here asked for all stop at the relay.
  bench.clear();
  bench.send(B, plain_raw);
  bench.send(C, via(*parse_packet(plain_raw), random_bytes(16)));
  bench.send(B, answered.announce(false, true));
  const Bytes marker_raw = marker.announce();
  bench.send(B, marker_raw);
  bench.pass_grace();
  ASSERT_TRUE(bench.wait_for(A, 1));
  EXPECT_EQ(bench.received(A), std::vector<Bytes>{relayed(marker_raw, bench.id(), 1)});
}

TEST(RelayTest, SkipsInterfacesWhereACopyArrivedFirst) {
  RelayBench bench;
  Remote remote;
  const Bytes raw = remote.announce();
  bench.send(B, raw);
  // A neighbour on c relayed the same announce before our turn came.
  Packet copy = *parse_packet(raw);
  copy.hops = 1;
  bench.send(C, via(copy, random_bytes(16)));
  bench.pass_grace();
  ASSERT_TRUE(bench.wait_for(A, 1));
  EXPECT_TRUE(bench.received(C).empty());
}

struct RoutedBench : ::testing::Test {
  void SetUp() override {
    // `near` is on b's side, one hop away; `far` two hops away behind the
    // relay `beyond`, also on b's side.
    bench.send(B, near.announce());
    Packet far_announce = far.announce_packet();
    far_announce.hops = 1;  // as `beyond` relayed it
    bench.send(B, via(far_announce, beyond));
    bench.pass_grace();
    ASSERT_TRUE(bench.wait_for(A, 2));
    bench.clear();
  }

  RelayBench bench;
  Remote near, far;
  Bytes beyond = random_bytes(16);
};

TEST_F(RoutedBench, PacketsAddressedToUsGoOnByPathAndTheirProofsComeBack) {
  const Packet to_near = data_to(near.hash), to_far = data_to(far.hash);
  const Bytes to_near_raw = via(to_near, bench.id()), to_far_raw = via(to_far, bench.id());
  // Not for us: another relay's id, a HEADER_1 packet for a distant
  // destination, a destination we know no path to.
  bench.send(A, via(data_to(near.hash), random_bytes(16)));
  bench.send(A, data_to(far.hash).pack());
  bench.send(A, via(data_to(random_bytes(16)), bench.id()));
  bench.send(A, to_far_raw);
  bench.send(A, to_far_raw);  // a repeat goes on once
  bench.send(A, to_near_raw);
  ASSERT_TRUE(bench.wait_for(B, 2));
  const auto onward = bench.received(B);
  ASSERT_EQ(onward.size(), 2u);
  // Toward the far one: still HEADER_2, now addressed to the next relay.
  EXPECT_EQ(onward[0], concat({{to_far_raw[0], 1}, beyond, slice(to_far_raw, 18)}));
  // To the neighbour: HEADER_1, the transport bits cleared.
  EXPECT_EQ(onward[1], concat({{0x00, 1}, slice(to_near_raw, 18)}));
  EXPECT_TRUE(bench.received(C).empty());

  // Proofs travel back by the proved packet's short hash, once, and only
  // from the side the packet went to.
  auto proof_for = [](const Packet& proved) {
    Packet proof;
    proof.packet_type = PacketType::PROOF;
    proof.destination = proved.short_hash();
    proof.data = random_bytes(64);
    return proof.pack();
  };
  const Bytes near_proof = proof_for(to_near), far_proof = proof_for(to_far);
  bench.send(C, far_proof);  // wrong side: dropped, and the entry is used up
  bench.send(B, far_proof);
  bench.send(B, near_proof);
  ASSERT_TRUE(bench.wait_for(A, 1));
  EXPECT_EQ(bench.received(A), std::vector<Bytes>{concat({{near_proof[0], 1}, slice(near_proof, 2)})});
}

TEST_F(RoutedBench, LinkTrafficPassesOnlyAfterAValidProofAndOnlyBetweenItsTwoSides) {
  Packet request = build_link_request(near.hash, random_bytes(32), random_bytes(32), Signalling{});
  const Bytes link_id = link_id_of(request);
  bench.send(A, via(request, bench.id()));
  ASSERT_TRUE(bench.wait_for(B, 1));
  EXPECT_EQ(bench.received(B)[0], concat({{0x02, 1}, slice(via(request, bench.id()), 18)}));

  auto link_data = [&](uint8_t context, size_t size) { return link_packet(link_id, PacketType::DATA, context, random_bytes(size)).pack(); };
  auto proof = [&](const Identity& signer, const Bytes& x25519) {
    Bytes signature = signer.sign(link_proof_signed_data(link_id, x25519, near.identity.signing_public_key(), Signalling{}));
    return build_link_proof(link_id, signature, x25519, Signalling{}).pack();
  };
  const Bytes responder_key = random_bytes(32);
  const Bytes good_proof = proof(near.identity, responder_key);
  bench.send(A, link_data(context::NONE, 48));                 // before the proof
  bench.send(B, proof(Identity::create(), responder_key));     // forged
  bench.send(C, good_proof);                                   // right proof, wrong side
  bench.send(B, good_proof);
  ASSERT_TRUE(bench.wait_for(A, 1));
  EXPECT_EQ(bench.received(A), std::vector<Bytes>{concat({{good_proof[0], 1}, slice(good_proof, 2)})});
  EXPECT_EQ(bench.received(B).size(), 1u);

  // Both ways once proved; identical keepalives both pass; nothing from a
  // third interface.
  bench.clear();
  const Bytes keepalive = link_packet(link_id, PacketType::DATA, context::KEEPALIVE, {0xFF}).pack();
  const Bytes reply = link_data(context::NONE, 64);
  bench.send(A, keepalive);
  bench.send(A, keepalive);
  bench.send(C, link_data(context::NONE, 64));
  bench.send(B, reply);
  ASSERT_TRUE(bench.wait_for(A, 1));
  EXPECT_EQ(bench.received(B), (std::vector<Bytes>{concat({{keepalive[0], 1}, slice(keepalive, 2)}),
                                                   concat({{keepalive[0], 1}, slice(keepalive, 2)})}));
  EXPECT_EQ(bench.received(A), std::vector<Bytes>{concat({{reply[0], 1}, slice(reply, 2)})});

  // When the responder's side goes away, so does the link.
  bench.clear();
  bench.relay_end(B).report_status(false);
  bench.send(A, link_data(context::NONE, 48));
  bench.send(A, path_request(random_bytes(16), random_bytes(16)));  // passed on to every other side
  ASSERT_TRUE(bench.wait_for(C, 1));
  EXPECT_TRUE(wait_until([&] { return bench.received(B).size() == 1; }));
  EXPECT_EQ(bench.received(B)[0][0], 0x08) << "only the path request may arrive";
}

TEST_F(RoutedBench, PathRequestsAreAnsweredFromCacheOrPassedOn) {
  const Bytes known_tag = random_bytes(16);
  bench.send(A, path_request(near.hash, known_tag));
  bench.send(A, path_request(near.hash, known_tag));             // a repeat
  bench.send(C, path_request(far.hash, random_bytes(16), beyond));  // asked by our own next hop
  bench.pass_grace();
  ASSERT_TRUE(bench.wait_for(A, 1));
  const auto answers = bench.received(A);
  ASSERT_EQ(answers.size(), 1u);
  std::optional<Packet> answer = parse_packet(answers[0]);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->packet_type, PacketType::ANNOUNCE);
  EXPECT_EQ(answer->header_type, HeaderType::HEADER_2);
  EXPECT_EQ(answer->transport_id, bench.id());
  EXPECT_EQ(answer->destination, near.hash);
  EXPECT_EQ(answer->context, context::PATH_RESPONSE);
  EXPECT_EQ(answer->hops, 1);
  ASSERT_TRUE(parse_announce(*answer));
  EXPECT_TRUE(validate_announce(*parse_announce(*answer)));

  // An unknown target: the request goes on with our id and the same tag,
  // and the answer comes back to the asker only.
  bench.clear();
  Remote unknown;
  const Bytes tag = random_bytes(16);
  bench.send(A, path_request(unknown.hash, tag));
  ASSERT_TRUE(bench.wait_for(B, 1) && bench.wait_for(C, 1));
  for (PortName port : {B, C}) {
    std::optional<Packet> passed = parse_packet(bench.received(port)[0]);
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->destination, PATH_REQUEST_DESTINATION);
    EXPECT_EQ(passed->data, concat({unknown.hash, bench.id(), tag}));
  }
  const Bytes response = unknown.announce(false, true);
  bench.send(B, response);
  ASSERT_TRUE(bench.wait_for(A, 1));
  EXPECT_EQ(bench.received(A), std::vector<Bytes>{relayed(response, bench.id(), 1)});
  bench.pass_grace();
  ASSERT_TRUE(bench.settled());
  EXPECT_EQ(bench.received(C).size(), 1u) << "a path answer is never flooded";

  // A relay remembers far more requests than a leaf: the same request
  // coming back by another route after hundreds of others is still not
  // passed on again.
  bench.clear();
  const Bytes first_target = random_bytes(16), first_tag = random_bytes(16);
  bench.send(A, path_request(first_target, first_tag));
  for (int i = 0; i < 400; ++i) bench.send(A, path_request(random_bytes(16), random_bytes(16)));
  bench.send(C, path_request(first_target, first_tag, random_bytes(16)));
  const Bytes last_target = random_bytes(16), last_tag = random_bytes(16);
  bench.send(A, path_request(last_target, last_tag));
  ASSERT_TRUE(wait_until([&] {
    auto got = bench.received(B);
    return !got.empty() && parse_packet(got.back())->data == concat({last_target, bench.id(), last_tag});
  }));
  EXPECT_EQ(bench.received(B).size(), 402u);
}

// Two leaves that reach each other only through the relays between them.
TEST(RelayTest, LeavesTalkThroughOneAndTwoRelays) {
  Node a, b, r1, r2;
  enable_relay(r1.rns->transport(), Identity::create());
  enable_relay(r2.rns->transport(), Identity::create());
  testing::connect(b, r2);
  auto server = b.rns->register_destination(std::make_shared<Destination>(
      Identity::create(), Direction::IN, DestinationType::SINGLE, "moorlet", std::vector<std::string>{"server"}));
  server->register_request_handler(
      "/hello", [](auto&&...) -> std::optional<Value> { return Value("hello through the mesh"); },
      RequestPolicy::ALLOW_ALL);
  b.rns->announce(*server);
  ASSERT_TRUE(wait_until([&] { return r2.rns->has_path(server->hash()); }));

  // r1 and a join after the announce went by: a's path request passes r1
  // (which knows nothing) and is answered by r2 from its cache.
  testing::connect(r1, r2);
  testing::connect(a, r1);
  a.rns->request_path(server->hash());
  ASSERT_TRUE(wait_until([&] { return a.rns->has_path(server->hash()); }));
  EXPECT_EQ(a.rns->hops_to(server->hash()), 3);

  Destination peer(*a.rns->recall_identity(server->hash()), Direction::OUT, DestinationType::SINGLE, "moorlet",
                   {"server"});
  auto link = a.rns->open_link(peer);
  ASSERT_TRUE(wait_until([&] { return link->status() == Link::Status::ACTIVE; }));
  auto receipt = link->request("/hello", nullptr, 10);
  ASSERT_TRUE(receipt->wait(10));
  ASSERT_EQ(receipt->status(), RequestReceipt::Status::READY);
  EXPECT_EQ(*receipt->response(), "hello through the mesh");
  link->teardown();

  // A fresh announce travels the whole chain by itself.
  Node c;
  testing::connect(c, r1);
  b.rns->announce(*server);
  ASSERT_TRUE(wait_until([&] { return c.rns->has_path(server->hash()); }));
  EXPECT_EQ(c.rns->hops_to(server->hash()), 3);
}

void write_config(const moorlet::testing::TempDir& dir, const std::string& transport, const std::string& interfaces) {
  std::ofstream(dir.file("config")) << "[reticulum]\n  enable_transport = " << transport
                                    << "\n\n[logging]\n  loglevel = 4\n\n[interfaces]\n"
                                    << interfaces;
}

constexpr const char* SERVER_ON_ANY_PORT =
    "  [[Relay Port]]\n    type = TCPServerInterface\n    listen_ip = 127.0.0.1\n    listen_port = 0\n";

// A node whose configuration enables the relay role serves TCP clients and
// forgets each one that leaves.
TEST(RelayTest, ConfiguredNodeRelaysBetweenClientsAndForgetsThoseThatLeave) {
  moorlet::testing::TempDir dir;
  write_config(dir, "Yes", SERVER_ON_ANY_PORT);
  ReticulumOptions options;
  options.config_dir = dir.path();
  Reticulum relay(options);
  set_log_level(LogLevel::WARNING);
  ASSERT_EQ(relay.transport().interfaces().size(), 1u);
  auto* server = dynamic_cast<TcpServerInterface*>(relay.transport().interfaces()[0].get());
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir.file("transport_identity")));

  Node a, b;
  a.rns->add_interface(std::make_shared<TcpClientInterface>("to relay", "127.0.0.1", server->port()));
  b.rns->add_interface(std::make_shared<TcpClientInterface>("to relay", "127.0.0.1", server->port()));
  ASSERT_TRUE(wait_until([&] { return relay.transport().interfaces().size() == 3; }));
  auto destination = b.rns->register_destination(std::make_shared<Destination>(
      Identity::create(), Direction::IN, DestinationType::SINGLE, "moorlet", std::vector<std::string>{"server"}));
  b.rns->announce(*destination);
  ASSERT_TRUE(wait_until([&] { return a.rns->has_path(destination->hash()); }));
  EXPECT_EQ(a.rns->hops_to(destination->hash()), 2);

  b.rns.reset();
  EXPECT_TRUE(wait_until([&] { return relay.transport().interfaces().size() == 2; }));
}

// ---- The moorlet-relay command ----

const std::string RELAY_BINARY = std::string(MOORLET_BINARY_DIR) + "/src/relay/moorlet-relay";

TEST(RelayCommandTest, RelaysBetweenTcpClientsAndKeepsItsIdentity) {
  if (::access(RELAY_BINARY.c_str(), X_OK) != 0) GTEST_FAIL() << RELAY_BINARY << " was not built";
  moorlet::testing::TempDir dir;
  write_config(dir, "Yes", SERVER_ON_ANY_PORT);

  std::string relay_id;
  {
    testing::Process relay(RELAY_BINARY, {"--config", dir.path()});
    std::string banner = relay.wait_line_containing("running from");
    ASSERT_NE(banner, "") << relay.output();
    relay_id = banner.substr(banner.find('<'), 34);
    std::string listening = relay.wait_line_containing("TCPServerInterface listening on 127.0.0.1:");
    ASSERT_NE(listening, "") << relay.output();
    EXPECT_NE(listening.find("[Relay Port]"), std::string::npos);
    uint16_t port = static_cast<uint16_t>(std::stoi(listening.substr(listening.rfind(':') + 1)));

    Node a, b;
    a.rns->add_interface(std::make_shared<TcpClientInterface>("to relay", "127.0.0.1", port));
    b.rns->add_interface(std::make_shared<TcpClientInterface>("to relay", "127.0.0.1", port));
    ASSERT_TRUE(wait_until([&] {
      return a.rns->transport().interfaces()[0]->online() && b.rns->transport().interfaces()[0]->online();
    }));
    auto server = b.rns->register_destination(std::make_shared<Destination>(
        Identity::create(), Direction::IN, DestinationType::SINGLE, "moorlet", std::vector<std::string>{"server"}));
    b.rns->announce(*server);
    ASSERT_TRUE(wait_until([&] { return a.rns->has_path(server->hash()); }));
    EXPECT_EQ(a.rns->hops_to(server->hash()), 2);
    EXPECT_NE(relay.wait_line_containing("Forwarded announce for " + server->pretty_hash() + " (1 hop)"), "") << relay.output();
    EXPECT_EQ(relay.finish(SIGTERM), 0) << relay.output();
  }

  struct stat info;
  ASSERT_EQ(::stat(dir.file("transport_identity").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  testing::Process again(RELAY_BINARY, {"--config", dir.path()});
  std::string banner = again.wait_line_containing("running from");
  ASSERT_NE(banner, "") << again.output();
  EXPECT_EQ(banner.substr(banner.find('<'), 34), relay_id) << "the transport id must survive a restart";
  EXPECT_EQ(again.finish(SIGINT), 0);
}

TEST(RelayCommandTest, RefusesToRunWithoutTheRelayRoleOrAUsableSetup) {
  if (::access(RELAY_BINARY.c_str(), X_OK) != 0) GTEST_FAIL() << RELAY_BINARY << " was not built";
  moorlet::testing::TempDir off, broken, empty, missing;
  write_config(off, "No", SERVER_ON_ANY_PORT);
  std::ofstream(broken.file("config")) << "[reticulum]\n  enable_transport = Yes\n[interfaces\n";
  write_config(empty, "Yes", "  [[Radio]]\n    type = RNodeInterface\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--config", off.path()}, 1, "set \"enable_transport = Yes\""},
      {{"--config", broken.path()}, 1, "line 3:"},
      {{"--config", empty.path()}, 1, "names no interface that can be used"},
      {{"--config", missing.path()}, 1, "cannot read"},
      {{}, 2, "usage: moorlet-relay --config DIR"},
      {{"--verbose"}, 2, "unexpected argument \"--verbose\""},
  };
  for (const auto& c : cases) {
    testing::Process relay(RELAY_BINARY, c.args);
    EXPECT_EQ(relay.finish(), c.status);
    std::string output = relay.output();
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_EQ(output.find("running from"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace reticulum
