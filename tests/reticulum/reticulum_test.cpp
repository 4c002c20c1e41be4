// The stack object: configuration directory handling, and two stacks that
// find each other and talk over real TCP on the loopback address, with the
// interfaces built from their configuration files.
#include "reticulum/reticulum.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "mesh.h"
#include "reticulum/config.h"
#include "reticulum/crypto.h"
#include "support/temp_dir.h"

namespace reticulum {
namespace {

using testing::wait_until;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A port nobody listens on right now, on the loopback address.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(ReticulumTest, DefaultConfigIsWrittenOnlyWhenMissing) {
  moorlet::testing::TempDir dir;
  std::string nested = dir.path() + "/a/b";
  std::string path = ensure_config_file(nested);
  EXPECT_EQ(path, nested + "/config");
  EXPECT_EQ(read_file(path), DEFAULT_CONFIG);
  EXPECT_NO_THROW(Config::parse(DEFAULT_CONFIG));
  write_file(path, "[reticulum]\n  # mine\n");
  ensure_config_file(nested);
  EXPECT_EQ(read_file(path), "[reticulum]\n  # mine\n");
}

TEST(ReticulumTest, BrokenConfigStopsStartUp) {
  moorlet::testing::TempDir dir;
  write_file(dir.file("config"), "[interfaces\n");
  ReticulumOptions options;
  options.config_dir = dir.path();
  EXPECT_THROW(Reticulum{options}, ConfigError);
}

TEST(ReticulumTest, TwoStacksTalkOverTcpFromTheirConfigFiles) {
  moorlet::testing::TempDir server_dir, client_dir;
  const uint16_t port = free_port();
  write_file(server_dir.file("config"),
             "[logging]\n  loglevel = 2\n[interfaces]\n  [[Local]]\n    type = TCPServerInterface\n"
             "    listen_ip = 127.0.0.1\n    listen_port = " + std::to_string(port) + "\n");
  write_file(client_dir.file("config"),
             "[logging]\n  loglevel = 2\n[interfaces]\n  [[Uplink]]\n    type = TCPClientInterface\n"
             "    target_host = 127.0.0.1\n    target_port = " + std::to_string(port) + "\n");
  ReticulumOptions server_options;
  server_options.config_dir = server_dir.path();
  Reticulum server(server_options);
  auto dest = server.register_destination(std::make_shared<Destination>(
      Identity::create(), Direction::IN, DestinationType::SINGLE, "moorlet", std::vector<std::string>{"server"}));
  dest->register_request_handler(
      "/moorlet",
      [](const std::string&, const Value& data, auto&&...) -> std::optional<Value> {
        Value record = Value::object();
        record["status"] = 200;
        record["body"] = binary_value(Bytes(data["size"].get<size_t>(), 'x'));
        return record;
      },
      RequestPolicy::ALLOW_ALL);
  server.announce(*dest);  // before anyone listens: repeated when a client connects

  ReticulumOptions client_options;
  client_options.config_dir = client_dir.path();
  Reticulum client(client_options);
  ASSERT_TRUE(wait_until([&] { return client.has_path(dest->hash()); }, std::chrono::seconds(15)));
  Destination peer(*client.recall_identity(dest->hash()), Direction::OUT, DestinationType::SINGLE, "moorlet",
                   {"server"});
  auto link = client.open_link(peer);
  ASSERT_TRUE(wait_until([&] { return link->status() == Link::Status::ACTIVE; }, std::chrono::seconds(15)));
  for (size_t size : {10, 150 * 1024}) {
    Value request = Value::object();
    request["size"] = size;
    auto receipt = link->request("/moorlet", request, 30);
    ASSERT_TRUE(receipt->wait(30)) << size;
    ASSERT_EQ(receipt->status(), RequestReceipt::Status::READY) << size;
    EXPECT_EQ((*receipt->response())["body"].get_binary().size(), size);
  }
  link->teardown();
  EXPECT_EQ(client.stats().dropped_malformed + server.stats().dropped_malformed, 0u);
  set_log_level(LogLevel::INFO);
}

}  // namespace
}  // namespace reticulum
