// Building interfaces from configuration subsections: the file Moorlet
// writes, switched-off entries, and entries that are reported and skipped.
#include "reticulum/interface_factory.h"

#include <gtest/gtest.h>

#include "reticulum/auto_interface.h"
#include "reticulum/log.h"
#include "reticulum/tcp_client_interface.h"
#include "reticulum/tcp_server_interface.h"

namespace reticulum {
namespace {

// Routes log output into lines_ for the length of each test, so tests can check both what was
// built and what was reported. An empty lines_ means that the factory stayed silent.
class InterfaceFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](const std::string& line) { lines_.push_back(line); });
  }
  // The sink captures this, so it has to be removed before the fixture is destroyed; otherwise
  // later log lines would be written to a dead object.
  void TearDown() override { set_log_sink(nullptr); }

  // The argument holds only [[...]] entries; the helper puts them under an [interfaces] heading.
  // Text that opened a new top-level section would end that list.
  std::vector<std::shared_ptr<Interface>> build(const std::string& interfaces) {
    return build_interfaces(Config::parse("[reticulum]\n  enable_transport = No\n[interfaces]\n" + interfaces));
  }

  std::vector<std::string> lines_;
};

TEST_F(InterfaceFactoryTest, BuildsTheInterfacesMoorletConfigures) {
  auto built = build(
      "  [[Default Interface]]\n"
      "    type = AutoInterface\n"
      "    enabled = Yes\n"
      "\n"
      "  [[TCP Transport]]\n"
      "    type = TCPClientInterface\n"
      "    enabled = yes\n"
      "    target_host = relay.example.org\n"
      "    target_port = 4242\n"
      "  [[Relay Port]]\n"
      "    type = TCPServerInterface\n"
      "    listen_ip = 127.0.0.1\n"
      "    listen_port = 4965\n");
  // The results follow the order of the entries, which the indexes below rely on. The third entry
  // has no enabled key and is built all the same.
  ASSERT_EQ(built.size(), 3u);
  EXPECT_TRUE(lines_.empty());

  // The factory returns base pointers, so the cast is what proves which type was chosen; it gives
  // null for the wrong one.
  auto* automatic = dynamic_cast<AutoInterface*>(built[0].get());
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(automatic->name(), "Default Interface");
  // The entry sets no options, so this address and the data port below pin the defaults.
  EXPECT_EQ(automatic->multicast_address(), "ff12:0:d70b:fb1c:16e4:5e39:485e:31e1");
  EXPECT_EQ(automatic->options().data_port, 42671);

  auto* client = dynamic_cast<TcpClientInterface*>(built[1].get());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->name(), "TCP Transport");
  EXPECT_EQ(client->host(), "relay.example.org");
  EXPECT_EQ(client->port(), 4242);
  // Building an interface does not bring it online.
  EXPECT_FALSE(client->online());

  auto* server = dynamic_cast<TcpServerInterface*>(built[2].get());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->listen_ip(), "127.0.0.1");
  EXPECT_EQ(server->port(), 4965);
}

TEST_F(InterfaceFactoryTest, ReadsAutoInterfaceOptions) {
  auto built = build(
      "  [[LAN]]\n"
      "    type = AutoInterface\n"
      "    group_id = moorlet-lab\n"
      "    discovery_scope = site\n"
      "    multicast_address_type = permanent\n"
      "    discovery_port = 30000\n"
      "    data_port = 30010\n"
      "    devices = veth0, veth1\n"
      "    ignored_devices = veth1\n");
  ASSERT_EQ(built.size(), 1u);
  // A cast to a reference throws on the wrong type, so no null check is needed. The options belong
  // to the interface, which built keeps alive.
  const auto& options = dynamic_cast<AutoInterface&>(*built[0]).options();
  EXPECT_EQ(options.group_id, "moorlet-lab");
  // The words in the file become single hex digits of the multicast address: "site" is 5 and
  // "permanent" is 0. They appear right after "ff", giving ff05 where the defaults give ff12.
  EXPECT_EQ(options.discovery_scope, '5');
  EXPECT_EQ(options.address_type, '0');
  EXPECT_EQ(options.discovery_port, 30000);
  // This port is not in the file; it is derived as the discovery port plus one, 30000 + 1.
  EXPECT_EQ(options.unicast_discovery_port, 30001);
  EXPECT_EQ(options.data_port, 30010);
  // veth1 is in both lists, and both are kept as written: the factory does not subtract one from
  // the other.
  EXPECT_EQ(options.devices, (std::vector<std::string>{"veth0", "veth1"}));
  EXPECT_EQ(options.ignored_devices, std::vector<std::string>{"veth1"});
  EXPECT_EQ(dynamic_cast<AutoInterface&>(*built[0]).multicast_address().substr(0, 7), "ff05:0:");
}

TEST_F(InterfaceFactoryTest, SkipsSwitchedOffEntriesSilently) {
  auto built = build(
      "  [[Off]]\n    type = TCPClientInterface\n    enabled = No\n    target_host = a\n    target_port = 1\n"
      "  [[Old Spelling Off]]\n    type = AutoInterface\n    interface_enabled = False\n"
      "  [[Half Written But Off]]\n    type = SomethingNew\n    enabled = no\n"
      "  [[On Without A Switch]]\n    type = TCPClientInterface\n    target_host = b\n    target_port = 2\n");
  // An entry without a switch counts as on. The half-written one has an unknown type yet causes no
  // log line, so the switch must be read before the type is judged; interface_enabled works as a
  // second name for it.
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0]->name(), "On Without A Switch");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(InterfaceFactoryTest, ReportsAndSkipsEntriesItCannotBuild) {
  const std::pair<const char*, const char*> cases[] = {
      {"  [[Radio]]\n    type = RNodeInterface\n", "unknown interface type \"RNodeInterface\""},
      {"  [[Typeless]]\n    enabled = yes\n", "[[Typeless]]: type is missing"},
      {"  [[No Host]]\n    type = TCPClientInterface\n    target_port = 4242\n", "target_host is missing"},
      {"  [[No Port]]\n    type = TCPClientInterface\n    target_host = a\n", "target_port is missing"},
      {"  [[Bad Port]]\n    type = TCPClientInterface\n    target_host = a\n    target_port = 70000\n",
       "target_port = \"70000\""},
      {"  [[Bad Switch]]\n    type = AutoInterface\n    enabled = sometimes\n", "enabled = \"sometimes\""},
      {"  [[Bad Scope]]\n    type = AutoInterface\n    discovery_scope = galaxy\n", "discovery_scope = \"galaxy\""},
      {"  [[Server]]\n    type = TCPServerInterface\n", "listen_port is missing"},
  };
  for (const auto& [section, message] : cases) {
    // All rows run in one fixture, so lines from the previous row must go before the count below
    // means anything.
    lines_.clear();
    // The good entry after the bad one is still built.
    auto built = build(std::string(section) +
                       "  [[Good]]\n    type = TCPClientInterface\n    target_host = b\n    target_port = 2\n");
    ASSERT_EQ(built.size(), 1u) << section;
    EXPECT_EQ(built[0]->name(), "Good");
    // One bad entry gives exactly one line, which also shows that the good entry logged nothing.
    ASSERT_EQ(lines_.size(), 1u) << section;
    EXPECT_NE(lines_[0].find(message), std::string::npos) << lines_[0];
    // Matches only at position 0, so the line must start with this text.
    EXPECT_EQ(lines_[0].rfind("Skipping interface: ", 0), 0u) << lines_[0];
  }
}

TEST_F(InterfaceFactoryTest, NoInterfacesSectionMeansNoInterfaces) {
  // This calls build_interfaces directly because the build() helper would add the [interfaces]
  // heading that has to be absent. The result is an empty list, not an error.
  EXPECT_TRUE(build_interfaces(Config::parse("[reticulum]\nenable_transport = No\n")).empty());
}

}  // namespace
}  // namespace reticulum
