// The start-up free-port search, against ports this test holds itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <random>
#include <system_error>
#include <vector>

#include "app/port_search.h"
#include "http/socket.h"

namespace moorlet {
namespace {

// Listens on `count` consecutive ports from `first` on 127.0.0.1, as other
// servers would, or holds none when one of them is already in use (the
// caller then tries elsewhere).
std::vector<Socket> hold_ports(int first, int count) {
  std::vector<Socket> held;
  for (int port = first; port < first + count; ++port) {
    try {
      held.push_back(bind_tcp(resolve_listen_address("127.0.0.1", port), true));
      if (::listen(held.back().fd(), 1) != 0) return {};
    } catch (const std::system_error&) {
      return {};
    }
  }
  return held;
}

// A run of `count` free consecutive ports below the ephemeral range, held.
std::pair<int, std::vector<Socket>> hold_free_run(int count) {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 50; ++attempt) {
    int first = std::uniform_int_distribution<int>(20000, 30000)(random);
    std::vector<Socket> held = hold_ports(first, count);
    if (!held.empty()) return {first, std::move(held)};
  }
  return {0, std::vector<Socket>()};
}

TEST(FindAvailablePort, SkipsPortsInUse) {
  auto [first, held] = hold_free_run(2);
  ASSERT_NE(first, 0) << "no free ports to test with";
  // first and first+1 are held: the answer is the next one that binds.
  int port = find_available_port(first, 20, "127.0.0.1");
  EXPECT_GE(port, first + 2);
  EXPECT_LE(port, first + 19);
  // Only probed, never kept open.
  EXPECT_NO_THROW(bind_tcp(resolve_listen_address("127.0.0.1", port), false));
  // A free start port is its own answer.
  held.clear();
  EXPECT_EQ(find_available_port(first, 20, "127.0.0.1"), first);
}

TEST(FindAvailablePort, GivesTheStartPortWhenNoneBinds) {
  auto [first, held] = hold_free_run(20);
  ASSERT_NE(first, 0) << "no free ports to test with";
  EXPECT_EQ(find_available_port(first, 20, "127.0.0.1"), first);
}

TEST(FindAvailablePort, KeepsAPortStillInTheWaitStateAfterARestart) {
  // A server that closes its side of a connection first leaves its port in
  // TIME_WAIT once the client has closed too.
  Socket listener = bind_tcp(resolve_listen_address("127.0.0.1", 0), true);
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  SocketAddress address = local_address(listener.fd());
  int port = address.port();
  Socket client(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(::connect(client.fd(), address.get(), address.length), 0);
  Socket accepted(::accept(listener.fd(), nullptr, nullptr));
  accepted.reset();
  char scrap;
  ASSERT_EQ(::recv(client.fd(), &scrap, 1, 0), 0);
  client.reset();
  listener.reset();
  // Without address reuse the port cannot be bound now...
  EXPECT_THROW(bind_tcp(resolve_listen_address("127.0.0.1", port), false), std::system_error);
  // ...but the server sets it and can listen there at once, so a restart
  // keeps its port.
  EXPECT_EQ(find_available_port(port, 20, "127.0.0.1"), port);
}

TEST(FindAvailablePort, NeverRunsPastTheLastPort) {
  // Past 65535 a port number would wrap round to another port (0 binds any
  // free one), so the search must stop at the top.
  std::vector<Socket> held = hold_ports(65534, 2);
  if (held.empty()) GTEST_SKIP() << "ports 65534-65535 are in use on this machine";
  EXPECT_EQ(find_available_port(65534, 20, "127.0.0.1"), 65534);
}

}  // namespace
}  // namespace moorlet
