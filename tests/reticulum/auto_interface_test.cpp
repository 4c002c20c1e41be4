// LAN discovery. The address arithmetic runs anywhere; discovery and data
// run only between two network namespaces made here and joined by a veth
// pair, never on this machine's own devices, and need root.
#include "reticulum/auto_interface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "reticulum/log.h"
#include "support/netns.h"
#include "support/wait.h"

namespace reticulum {
namespace {

using moorlet::testing::run_inside;
using moorlet::testing::wait_until;

using namespace std::chrono_literals;

TEST(AutoInterfaceTest, MulticastAddressFollowsGroupScopeAndType) {
  const struct {
    const char* group;
    char scope;
    char type;
    const char* address;
  } cases[] = {
      {"reticulum", '2', '1', "ff12:0:d70b:fb1c:16e4:5e39:485e:31e1"},
      {"reticulum", '5', '0', "ff05:0:d70b:fb1c:16e4:5e39:485e:31e1"},
      {"reticulum", 'e', '1', "ff1e:0:d70b:fb1c:16e4:5e39:485e:31e1"},
  };
  for (const auto& c : cases) {
    AutoInterfaceOptions options;
    options.group_id = c.group;
    options.discovery_scope = c.scope;
    options.address_type = c.type;
    EXPECT_EQ(AutoInterface("lan", options).multicast_address(), c.address);
  }
  AutoInterfaceOptions other;
  other.group_id = "another group";
  EXPECT_NE(AutoInterface("lan", other).multicast_address(), cases[0].address);
}

class Inbox {
 public:
  void attach(Interface& interface) {
    interface.set_receive_callback([this](Interface&, Bytes p) {
      std::lock_guard<std::mutex> lock(mutex_);
      packets_.push_back(std::move(p));
    });
  }
  std::vector<Bytes> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Bytes> packets_;
};

AutoInterfaceOptions on_device(const std::string& device) {
  AutoInterfaceOptions options;
  options.devices = {device};
  return options;
}

TEST(AutoInterfaceNamespaceTest, PeersInOneGroupFindEachOtherAndExchangePackets) {
  if (std::string why = moorlet::testing::network_namespaces_unavailable(); !why.empty()) GTEST_SKIP() << why;
  // Two namespaces joined by veth "va" (in the first) and "vb" (in the
  // second), each end with a ready link-local address.
  moorlet::testing::VethPair net("rnsio", "va", "vb", true);
  if (!net.ready()) GTEST_SKIP() << net.why();
  set_log_sink([](const std::string&) {});

  Inbox alice_in, bob_in, stranger_in;  // outlive the interfaces that fill them
  AutoInterface alice("alice", on_device("va"));
  AutoInterface bob("bob", on_device("vb"));
  // Same link, another group: must pair with nobody. Its own ports, since it
  // shares bob's address.
  AutoInterfaceOptions stranger_options = on_device("vb");
  stranger_options.group_id = "another group";
  stranger_options.discovery_port = 29800;
  stranger_options.unicast_discovery_port = 29801;
  stranger_options.data_port = 42800;
  AutoInterface stranger("stranger", stranger_options);
  // A device that is both wanted and ignored is not used.
  AutoInterfaceOptions ignoring_options = on_device("va");
  ignoring_options.ignored_devices = {"va"};
  ignoring_options.discovery_port = 29810;
  ignoring_options.unicast_discovery_port = 29811;
  ignoring_options.data_port = 42810;
  AutoInterface ignoring("ignoring", ignoring_options);

  alice_in.attach(alice);
  bob_in.attach(bob);
  stranger_in.attach(stranger);
  run_inside(net.a(), [&] {
    alice.start();
    ignoring.start();
  });
  run_inside(net.b(), [&] {
    bob.start();
    stranger.start();
  });

  ASSERT_TRUE(wait_until([&] { return alice.peers().size() == 1 && bob.peers().size() == 1; }, 15s))
      << "alice sees " << alice.peers().size() << ", bob sees " << bob.peers().size();
  EXPECT_TRUE(alice.online());
  EXPECT_EQ(alice.active_devices(), std::vector<std::string>{"va"});
  // Each sees the other on its own device, never itself.
  EXPECT_EQ(alice.peers()[0].substr(0, 4), "fe80");
  EXPECT_EQ(alice.peers()[0].substr(alice.peers()[0].size() - 3), "%va");
  EXPECT_EQ(bob.peers()[0].substr(bob.peers()[0].size() - 3), "%vb");

  const Bytes hello(40, 0x7E), reply(300, 0x42);
  alice.send(hello);
  ASSERT_TRUE(wait_until([&] { return !bob_in.packets().empty(); }));
  EXPECT_EQ(bob_in.packets(), std::vector<Bytes>{hello});
  bob.send(reply);
  ASSERT_TRUE(wait_until([&] { return !alice_in.packets().empty(); }));
  EXPECT_EQ(alice_in.packets(), std::vector<Bytes>{reply});

  // Alice and bob have each sent a discovery round since they paired, and
  // the stranger has gone round once more since, and still knows nobody.
  const uint64_t alice_rounds = alice.discovery_rounds(), bob_rounds = bob.discovery_rounds();
  ASSERT_TRUE(wait_until([&] { return alice.discovery_rounds() > alice_rounds && bob.discovery_rounds() > bob_rounds; }));
  const uint64_t stranger_rounds = stranger.discovery_rounds();
  ASSERT_TRUE(wait_until([&] { return stranger.discovery_rounds() > stranger_rounds; }));
  EXPECT_TRUE(stranger.peers().empty());
  EXPECT_TRUE(stranger_in.packets().empty());
  EXPECT_TRUE(ignoring.active_devices().empty());
  EXPECT_FALSE(ignoring.online());

  alice.stop();
  bob.stop();
  stranger.stop();
  ignoring.stop();
  set_log_sink(nullptr);
}

}  // namespace
}  // namespace reticulum
