// Whole nodes as separate processes over real sockets: two leaves
// (rns_test_leaf) talking through moorlet-relay over TCP on the loopback
// address of a network namespace made here, and two leaves in two
// namespaces joined by a veth pair finding each other with AutoInterface.
// Creating namespaces needs root; without it the tests are skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "processes.h"
#include "reticulum/relay.h"
#include "support/temp_dir.h"

namespace reticulum {
namespace {

using moorlet::testing::TempDir;
using testing::LEAF_PROGRAM;
using testing::NetNamespace;
using testing::Process;
using testing::RELAY_PROGRAM;
using testing::VethPair;
using ::testing::StartsWith;

// Any port is free inside a namespace of our own.
constexpr int RELAY_PORT = 4242;

void write_config(const TempDir& dir, const std::string& reticulum, const std::string& interfaces,
                  int loglevel = 4) {
  std::ofstream(dir.file("config")) << "[reticulum]\n" << reticulum << "[logging]\n  loglevel = " << loglevel
                                    << "\n[interfaces]\n" << interfaces;
}

// At log level 6 the relay reports each path it learns, which the tests
// wait for.
void write_relay_config(const TempDir& dir) {
  write_config(dir, "  enable_transport = Yes\n",
               "  [[Relay Port]]\n    type = TCPServerInterface\n    listen_ip = 127.0.0.1\n"
               "    listen_port = " + std::to_string(RELAY_PORT) + "\n",
               6);
}

void write_tcp_leaf_config(const TempDir& dir) {
  write_config(dir, "  enable_transport = No\n",
               "  [[Uplink]]\n    type = TCPClientInterface\n    target_host = 127.0.0.1\n"
               "    target_port = " + std::to_string(RELAY_PORT) + "\n");
}

void write_lan_leaf_config(const TempDir& dir, const std::string& device) {
  write_config(dir, "  enable_transport = No\n",
               "  [[LAN]]\n    type = AutoInterface\n    devices = " + device + "\n");
}

// A running leaf and the hashes it printed on start-up.
struct Leaf {
  std::unique_ptr<Process> process;
  std::string destination;  // 32 hex digits
  std::string identity;     // 32 hex digits

  Process* operator->() { return process.get(); }
};

// Starts a leaf from `dir` inside `netns`; destination stays empty when it
// did not come up.
Leaf start_leaf(const TempDir& dir, const std::string& netns) {
  Leaf leaf;
  leaf.process = std::make_unique<Process>(LEAF_PROGRAM, std::vector<std::string>{"--config", dir.path()}, netns);
  std::string ready = leaf.process->wait_line("ready ");
  if (ready.size() == 6 + 32 + 1 + 32) {
    leaf.destination = ready.substr(6, 32);
    leaf.identity = ready.substr(6 + 33);
  }
  return leaf;
}

// Sends request `id` for `path` with `size` and waits for how it ended:
// "ready SIZE ok", "ready ..." otherwise, "failed", or "" when nothing came
// within `seconds`.
std::string request(Leaf& leaf, const std::string& id, const std::string& path, size_t size, double seconds) {
  leaf->send("request " + id + " " + path + " " + std::to_string(size) + " " + std::to_string(seconds));
  const std::string prefix = "request " + id + " ";
  while (true) {
    std::string line = leaf->wait_line(prefix, seconds + 5);
    if (line.empty()) return "";
    std::string rest = line.substr(prefix.size());
    if (rest.rfind("ready ", 0) == 0 || rest.rfind("failed", 0) == 0) {
      // Drop the elapsed time at the end of the line.
      return rest.substr(0, rest.rfind(' '));
    }
  }
}

class RelayedLeavesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testing::network_namespaces_unavailable(); !why.empty()) GTEST_SKIP() << why;
    net_ = std::make_unique<NetNamespace>("rnse2e-tcp");
    if (!net_->ready()) GTEST_SKIP() << net_->why();
    write_relay_config(relay_dir_);
    write_tcp_leaf_config(a_dir_);
    write_tcp_leaf_config(b_dir_);
  }

  // Starts the relay (again); false when it did not come up listening.
  bool start_relay() {
    relay_ = std::make_unique<Process>(RELAY_PROGRAM, std::vector<std::string>{"--config", relay_dir_.path()},
                                       net_->name());
    return !relay_->wait_line("  [Relay Port] TCPServerInterface listening on 127.0.0.1:").empty();
  }
  // Starts a leaf and waits for its uplink; destination empty on failure.
  Leaf start_connected_leaf(const TempDir& dir) {
    Leaf leaf = start_leaf(dir, net_->name());
    if (!leaf.destination.empty() && leaf->ask("online 10", "online") != "online yes") leaf.destination.clear();
    return leaf;
  }
  bool relay_learned(const std::string& destination, int hops) {
    return !relay_->wait_line("path to <" + destination + "> is " + std::to_string(hops) + " hops").empty();
  }

  std::unique_ptr<NetNamespace> net_;
  TempDir relay_dir_, a_dir_, b_dir_;
  std::unique_ptr<Process> relay_;
};

TEST_F(RelayedLeavesTest, FindLinkIdentifyExchangeAndCloseThroughTheRelay) {
  ASSERT_TRUE(start_relay()) << relay_->output();
  Leaf a = start_connected_leaf(a_dir_);
  ASSERT_FALSE(a.destination.empty()) << a->output();
  ASSERT_TRUE(relay_learned(a.destination, 1)) << relay_->output();
  // Past the relay's hold-back, A's announce has gone to nobody.
  std::this_thread::sleep_for(std::chrono::duration<double>(RELAY_GRACE + 0.2));

  // B starts after A's announce went by: only a path request finds A.
  Leaf b = start_connected_leaf(b_dir_);
  ASSERT_FALSE(b.destination.empty()) << b->output();
  const std::string path_to_a = "path " + a.destination + " ";
  EXPECT_EQ(b->ask("has_path " + a.destination + " 0", "path "), path_to_a + "none");
  EXPECT_EQ(b->ask("request_path " + a.destination + " 10", "path "), path_to_a + "2") << b->output();
  // Forgotten, the path comes back with A's next announce.
  b->ask("forget " + a.destination, "forgot");
  EXPECT_EQ(b->ask("has_path " + a.destination + " 0", "path "), path_to_a + "none");
  a->ask("announce", "announced");
  EXPECT_EQ(b->ask("wait_path " + a.destination + " 10", "path "), path_to_a + "2") << b->output();

  ASSERT_EQ(b->ask("link " + a.destination + " 15", "link "), "link up") << b->output();
  EXPECT_NE(a->wait_line("inbound link up"), "") << a->output();

  // A's handler sees who asks only once B has identified itself.
  EXPECT_EQ(request(b, "anonymous", "/whoami", 0, 10), "ready 0 null") << b->output();
  EXPECT_NE(a->wait_line("served /whoami from anonymous"), "") << a->output();
  EXPECT_EQ(b->ask("identify", "identified"), "identified yes");
  EXPECT_EQ(request(b, "known", "/whoami", 0, 10), "ready 16 " + b.identity) << b->output();
  EXPECT_NE(a->wait_line("served /whoami from " + b.identity), "") << a->output();

  // One packet, one resource, and a resource of several segments.
  for (size_t size : {100, 200 * 1000, 5 * 1000 * 1000}) {
    const std::string id = "bytes" + std::to_string(size);
    EXPECT_EQ(request(b, id, "/bytes", size, 30), "ready " + std::to_string(size) + " ok") << b->output();
  }

  EXPECT_EQ(b->ask("teardown", "teardown"), "teardown done");
  EXPECT_EQ(b->find_line("link closed"), "link closed initiator_closed") << b->output();
  EXPECT_EQ(a->find_line("inbound link closed"), "inbound link closed initiator_closed") << a->output();

  for (Leaf* leaf : {&a, &b}) {
    (*leaf)->close_input();
    EXPECT_EQ((*leaf)->finish(), 0) << (*leaf)->output();
  }
  EXPECT_EQ(relay_->finish(SIGTERM), 0) << relay_->output();
}

TEST_F(RelayedLeavesTest, KilledResponderFailsTheTransferAndARestartedRelayJoinsThemAgain) {
  ASSERT_TRUE(start_relay()) << relay_->output();
  Leaf b = start_connected_leaf(b_dir_);
  ASSERT_FALSE(b.destination.empty()) << b->output();
  Leaf a = start_connected_leaf(a_dir_);
  ASSERT_FALSE(a.destination.empty()) << a->output();
  const std::string path_to_a = "path " + a.destination + " ";
  ASSERT_EQ(b->ask("wait_path " + a.destination + " 10", "path "), path_to_a + "2") << b->output();
  ASSERT_EQ(b->ask("link " + a.destination + " 15", "link "), "link up") << b->output();

  // A dies while its response is on the way: B's request fails, without
  // hanging, and B goes on answering.
  b->send("request big /bytes 30000000 60");
  ASSERT_NE(b->wait_line("request big receiving", 30), "") << b->output();
  EXPECT_EQ(a->finish(SIGKILL), 128 + SIGKILL);
  EXPECT_THAT(b->wait_line("request big ", 40), StartsWith("request big failed")) << b->output();
  // The link it ran on times out too (before or after the request).
  EXPECT_EQ(b->find_line("link closed", 30), "link closed timeout") << b->output();
  EXPECT_THAT(b->ask("usage", "usage"), StartsWith("usage "));

  // The relay restarts; both leaves (A started again under the same
  // identity) reconnect, and B reaches A once more.
  ASSERT_EQ(relay_->finish(SIGTERM), 0) << relay_->output();
  ASSERT_TRUE(start_relay()) << relay_->output();
  EXPECT_EQ(b->ask("online 20", "online"), "online yes") << b->output();
  Leaf again = start_connected_leaf(a_dir_);
  ASSERT_EQ(again.destination, a.destination) << again->output();
  EXPECT_EQ(b->ask("wait_path " + a.destination + " 10", "path "), path_to_a + "2") << b->output();
  ASSERT_EQ(b->ask("link " + a.destination + " 15", "link "), "link up") << b->output();
  EXPECT_EQ(request(b, "after", "/bytes", 200 * 1000, 30), "ready 200000 ok") << b->output();
  EXPECT_EQ(relay_->finish(SIGTERM), 0) << relay_->output();
}

TEST(LanLeavesTest, FindEachOtherWithoutARelayAndExchangeARequest) {
  if (std::string why = testing::network_namespaces_unavailable(); !why.empty()) GTEST_SKIP() << why;
  // Two namespaces joined by the veth pair "lan-a" / "lan-b", each end with
  // a usable IPv6 link-local address.
  VethPair net("rnse2e-lan", "lan-a", "lan-b", true);
  if (!net.ready()) GTEST_SKIP() << net.why();
  TempDir a_dir, b_dir;
  write_lan_leaf_config(a_dir, "lan-a");
  write_lan_leaf_config(b_dir, "lan-b");
  Leaf a = start_leaf(a_dir, net.a().name());
  Leaf b = start_leaf(b_dir, net.b().name());
  ASSERT_FALSE(a.destination.empty()) << a->output();
  ASSERT_FALSE(b.destination.empty()) << b->output();
  // A's first announce went out before the peers met and reached nobody;
  // finding B makes A tell it again, with no announce asked for here.
  ASSERT_EQ(a->ask("peers 15", "peers"), "peers 1") << a->output();
  ASSERT_EQ(b->ask("peers 15", "peers"), "peers 1") << b->output();
  ASSERT_EQ(b->ask("wait_path " + a.destination + " 10", "path "), "path " + a.destination + " 1") << b->output();
  ASSERT_EQ(b->ask("link " + a.destination + " 15", "link "), "link up") << b->output();
  EXPECT_EQ(b->ask("identify", "identified"), "identified yes");
  EXPECT_EQ(request(b, "known", "/whoami", 0, 10), "ready 16 " + b.identity) << b->output();
  EXPECT_EQ(request(b, "resource", "/bytes", 200 * 1000, 30), "ready 200000 ok") << b->output();
  for (Leaf* leaf : {&a, &b}) {
    (*leaf)->close_input();
    EXPECT_EQ((*leaf)->finish(), 0) << (*leaf)->output();
  }
}

}  // namespace
}  // namespace reticulum
