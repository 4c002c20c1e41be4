// TCP client and server interfaces over loopback: packets both ways through
// spawned sub-interfaces, bursts, noise from a raw socket, and a client that
// outlives the node it talks to.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "reticulum/hdlc.h"
#include "reticulum/log.h"
#include "reticulum/tcp_client_interface.h"
#include "reticulum/tcp_server_interface.h"
#include "support/wait.h"

namespace reticulum {
namespace {

using moorlet::testing::wait_until;
using namespace std::chrono_literals;

// Collects what an interface delivers or reports, for any number of threads.
class Recorder {
 public:
  void attach(Interface& interface) {
    interface.set_receive_callback([this](Interface&, Bytes p) { add_packet(std::move(p)); });
    interface.set_status_callback([this](Interface&, bool up) {
      std::lock_guard<std::mutex> lock(mutex_);
      statuses_.push_back(up);
    });
  }
  void add_packet(Bytes p) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(std::move(p));
  }
  std::vector<Bytes> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<bool> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  bool wait_packets(size_t n) const {
    return wait_until([&] { return packets().size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Bytes> packets_;
  std::vector<bool> statuses_;
};

// Server plus the sub-interfaces it spawned, each with its own recorder.
struct ServerUnderTest {
  explicit ServerUnderTest(uint16_t port = 0) : server("Test Server", "127.0.0.1", port) {
    server.set_spawn_callback([this](std::shared_ptr<Interface> child) {
      std::lock_guard<std::mutex> lock(mutex);
      auto recorder = std::make_shared<Recorder>();
      recorder->attach(*child);
      children.push_back({child, recorder});
    });
    server.start();
  }
  // The children's recorders must outlive the children's threads.
  ~ServerUnderTest() { server.stop(); }
  size_t spawned() {
    std::lock_guard<std::mutex> lock(mutex);
    return children.size();
  }
  std::pair<std::shared_ptr<Interface>, std::shared_ptr<Recorder>> child(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return children.at(i);
  }

  TcpServerInterface server;
  std::mutex mutex;
  std::vector<std::pair<std::shared_ptr<Interface>, std::shared_ptr<Recorder>>> children;
};

Bytes numbered_packet(uint32_t n, size_t size = 40) {
  Bytes p(size, 0x7E);  // every byte needs escaping
  p[0] = static_cast<uint8_t>(n >> 24);
  p[1] = static_cast<uint8_t>(n >> 16);
  p[2] = static_cast<uint8_t>(n >> 8);
  p[3] = static_cast<uint8_t>(n);
  return p;
}

TcpClientInterface::Timing fast_retry() {
  TcpClientInterface::Timing timing;
  timing.connect_timeout = 2s;
  timing.reconnect_min = 20ms;
  timing.reconnect_max = 100ms;
  return timing;
}

class TcpInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { set_log_sink([](const std::string&) {}); }
  void TearDown() override { set_log_sink(nullptr); }
};

TEST_F(TcpInterfaceTest, ServerSpawnsOneInterfacePerClientAndCarriesPacketsBothWays) {
  ServerUnderTest s;
  ASSERT_TRUE(s.server.online());
  EXPECT_FALSE(s.server.outbound());

  Recorder alice_in, bob_in;  // before the interfaces, which call into them until they stop
  TcpClientInterface alice("alice", "127.0.0.1", s.server.port()), bob("bob", "127.0.0.1", s.server.port());
  alice_in.attach(alice);
  bob_in.attach(bob);
  alice.start();
  ASSERT_TRUE(wait_until([&] { return alice.online() && s.spawned() == 1; }));
  bob.start();
  ASSERT_TRUE(wait_until([&] { return bob.online() && s.spawned() == 2; }));
  EXPECT_EQ(s.server.client_count(), 2u);

  auto [alice_side, alice_side_in] = s.child(0);
  auto [bob_side, bob_side_in] = s.child(1);
  EXPECT_TRUE(alice_side->online());
  EXPECT_NE(alice_side->name(), bob_side->name());

  alice.send(numbered_packet(1));
  bob.send(numbered_packet(2));
  ASSERT_TRUE(alice_side_in->wait_packets(1));
  ASSERT_TRUE(bob_side_in->wait_packets(1));
  EXPECT_EQ(alice_side_in->packets(), std::vector<Bytes>{numbered_packet(1)});
  EXPECT_EQ(bob_side_in->packets(), std::vector<Bytes>{numbered_packet(2)});

  // Each spawned interface reaches only its own client.
  bob_side->send(numbered_packet(3));
  ASSERT_TRUE(bob_in.wait_packets(1));
  EXPECT_EQ(bob_in.packets(), std::vector<Bytes>{numbered_packet(3)});
  EXPECT_TRUE(alice_in.packets().empty());

  // A client that leaves takes its sub-interface down, for good.
  alice.stop();
  ASSERT_TRUE(wait_until([&] { return !alice_side->online() && s.server.client_count() == 1; }));
  EXPECT_EQ(alice_side_in->statuses(), (std::vector<bool>{true, false}));
  EXPECT_EQ(alice_in.statuses(), (std::vector<bool>{true, false}));

  // Stopping the server closes the remaining client's connection.
  s.server.stop();
  EXPECT_FALSE(s.server.online());
  EXPECT_TRUE(wait_until([&] { return !bob.online() && !bob_side->online(); }));
}

size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(TcpInterfaceTest, FinishedClientsKeepNoDescriptorsWhileStillHeld) {
  // The transport keeps spawned interfaces after they finish; a relay that
  // serves clients for months must not run out of descriptors because of it.
  ServerUnderTest s;
  const size_t baseline = open_descriptors();
  for (size_t i = 1; i <= 3; ++i) {
    {
      TcpClientInterface client("client", "127.0.0.1", s.server.port());
      client.start();
      ASSERT_TRUE(wait_until([&] { return client.online() && s.spawned() == i; }));
    }
    ASSERT_TRUE(wait_until([&] { return !s.child(i - 1).first->online(); }));
  }
  EXPECT_TRUE(wait_until([&] { return open_descriptors() == baseline; }))
      << open_descriptors() << " open, " << baseline << " before";
}

TEST_F(TcpInterfaceTest, BurstArrivesCompleteAndInOrder) {
  ServerUnderTest s;
  Recorder client_in;
  TcpClientInterface client("client", "127.0.0.1", s.server.port());
  client_in.attach(client);
  client.start();
  ASSERT_TRUE(wait_until([&] { return client.online() && s.spawned() == 1; }));
  auto [child, child_in] = s.child(0);

  // Enough to fill socket buffers, so writes and reads split frames.
  constexpr uint32_t COUNT = 1000;
  std::vector<Bytes> sent;
  for (uint32_t i = 0; i < COUNT; ++i) sent.push_back(numbered_packet(i, 19 + i % 480));
  for (const auto& p : sent) client.send(p);
  for (const auto& p : sent) child->send(p);
  ASSERT_TRUE(child_in->wait_packets(COUNT));
  ASSERT_TRUE(client_in.wait_packets(COUNT));
  EXPECT_EQ(child_in->packets(), sent);
  EXPECT_EQ(client_in.packets(), sent);
}

TEST_F(TcpInterfaceTest, ServerClientSurvivesNoiseFromARawSocket) {
  ServerUnderTest s;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s.server.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(wait_until([&] { return s.spawned() == 1; }));
  auto [child, child_in] = s.child(0);

  // Noise, a short frame, then a real frame written one byte at a time.
  Bytes noise = {0x00, 0x7D, 0xFF, 0x7E, 0x01, 0x02, 0x7E};
  ASSERT_EQ(::write(fd, noise.data(), noise.size()), static_cast<ssize_t>(noise.size()));
  Bytes frame = hdlc_frame(numbered_packet(7));
  for (uint8_t byte : frame) {
    ASSERT_EQ(::write(fd, &byte, 1), 1);
    std::this_thread::sleep_for(100us);
  }
  ASSERT_TRUE(child_in->wait_packets(1));
  EXPECT_EQ(child_in->packets(), std::vector<Bytes>{numbered_packet(7)});

  // What the server sends arrives framed.
  child->send(numbered_packet(8));
  Bytes expected = hdlc_frame(numbered_packet(8)), got(expected.size());
  size_t have = 0;
  while (have < got.size()) {
    ssize_t n = ::read(fd, got.data() + have, got.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, expected);
  ::close(fd);
  EXPECT_TRUE(wait_until([&] { return !child->online(); }));
}

TEST_F(TcpInterfaceTest, ClientWaitsForAnAbsentNodeAndReconnectsAfterARestart) {
  // Find a free port, then leave it closed: the node is "down" at start-up.
  uint16_t port;
  {
    TcpServerInterface probe("probe", "127.0.0.1", 0);
    probe.start();
    port = probe.port();
  }
  std::mutex log_mutex;
  std::vector<std::string> log_lines;
  set_log_sink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_lines.push_back(line);
  });
  const auto refused = [&] {
    std::lock_guard<std::mutex> lock(log_mutex);
    for (const std::string& line : log_lines) {
      if (line.find("[client] cannot connect to 127.0.0.1:" + std::to_string(port)) != std::string::npos) return true;
    }
    return false;
  };
  Recorder client_in;
  TcpClientInterface client("client", "127.0.0.1", port, fast_retry());
  client_in.attach(client);
  client.start();  // must neither throw nor block
  // Its first try has failed, and it has said so without going online.
  ASSERT_TRUE(wait_until(refused));
  EXPECT_FALSE(client.online());
  client.send(numbered_packet(0));  // dropped silently while offline

  auto first = std::make_unique<ServerUnderTest>(port);
  ASSERT_TRUE(wait_until([&] { return client.online() && first->spawned() == 1; }));
  client.send(numbered_packet(1));
  ASSERT_TRUE(first->child(0).second->wait_packets(1));
  EXPECT_EQ(first->child(0).second->packets(), std::vector<Bytes>{numbered_packet(1)});

  first.reset();  // the node goes away
  ASSERT_TRUE(wait_until([&] { return !client.online(); }));

  ServerUnderTest second(port);  // and comes back on the same port
  ASSERT_TRUE(wait_until([&] { return client.online() && second.spawned() == 1; }));
  client.send(numbered_packet(2));
  ASSERT_TRUE(second.child(0).second->wait_packets(1));
  EXPECT_EQ(second.child(0).second->packets(), std::vector<Bytes>{numbered_packet(2)});
  second.child(0).first->send(numbered_packet(3));
  ASSERT_TRUE(client_in.wait_packets(1));
  EXPECT_EQ(client_in.packets(), std::vector<Bytes>{numbered_packet(3)});

  // Up, down, up: the transport above learns of each change once.
  EXPECT_EQ(client_in.statuses(), (std::vector<bool>{true, false, true}));
}

TEST_F(TcpInterfaceTest, ServerReportsAnAddressItCannotUse) {
  ServerUnderTest taken;
  TcpServerInterface clash("clash", "127.0.0.1", taken.server.port());
  EXPECT_THROW(clash.start(), std::runtime_error);
  TcpServerInterface nonsense("nonsense", "not-an-address", 0);
  EXPECT_THROW(nonsense.start(), std::runtime_error);
}

}  // namespace
}  // namespace reticulum
