// moorlet-relay: a relay (transport) node of the mesh, run from a
// configuration directory in the mesh stack's format.
//
//   moorlet-relay --config DIR
//
// Reads DIR/config, which must say "enable_transport = Yes" under
// [reticulum]; keeps the relay's identity in DIR/transport_identity (made
// on first start), starts every interface the file names, prints them, and
// then prints one line for every announce it forwards, until SIGINT or
// SIGTERM. Exit status: 0 after a signal, 1 when the node cannot run, 2 on
// a usage error.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "cli/option_parser.h"
#include "reticulum/auto_interface.h"
#include "reticulum/config.h"
#include "reticulum/destination.h"
#include "reticulum/interface_factory.h"
#include "reticulum/log.h"
#include "reticulum/relay.h"
#include "reticulum/tcp_client_interface.h"
#include "reticulum/tcp_server_interface.h"
#include "reticulum/transport.h"

namespace {

using namespace reticulum;

constexpr const char* USAGE = "usage: moorlet-relay --config DIR\n";

std::mutex console;

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(console);
  std::cout << line << '\n' << std::flush;
}

// One line naming an interface and where it talks.
std::string describe_interface(const Interface& interface) {
  std::string line = "  [" + interface.name() + "] ";
  if (auto* client = dynamic_cast<const TcpClientInterface*>(&interface)) {
    return line + "TCPClientInterface to " + client->host() + ":" + std::to_string(client->port());
  }
  if (auto* server = dynamic_cast<const TcpServerInterface*>(&interface)) {
    return line + "TCPServerInterface listening on " + server->listen_ip() + ":" + std::to_string(server->port());
  }
  if (auto* lan = dynamic_cast<const AutoInterface*>(&interface)) {
    std::string devices;
    for (const auto& device : lan->options().devices) devices += (devices.empty() ? "" : ", ") + device;
    return line + "AutoInterface, group " + lan->multicast_address() + ", devices " +
           (devices.empty() ? "all" : devices);
  }
  return line + "interface";
}

int run(const std::string& config_dir) {
  const std::string path = config_dir + "/config";
  Config config;
  try {
    config = Config::load(path);
  } catch (const ConfigError& e) {
    std::cerr << "moorlet-relay: " << e.what() << '\n';
    return 1;
  }
  const ConfigSection* main = config.section("reticulum");
  try {
    if (!main || !main->get_bool("enable_transport", false)) {
      std::cerr << "moorlet-relay: " << path << " does not enable the relay role; set \"enable_transport = Yes\" "
                << "under [reticulum]\n";
      return 1;
    }
    if (const ConfigSection* logging = config.section("logging")) {
      set_log_level(static_cast<LogLevel>(logging->get_int("loglevel", 4, 0, 7)));
    }
  } catch (const ConfigError& e) {
    std::cerr << "moorlet-relay: " << e.what() << '\n';
    return 1;
  }
  set_log_sink(say);

  auto interfaces = build_interfaces(config);
  if (interfaces.empty()) {
    std::cerr << "moorlet-relay: " << path << " names no interface that can be used\n";
    return 1;
  }
  std::shared_ptr<Transport> transport;
  try {
    Identity identity = load_or_create_transport_identity(config_dir);
    transport = Transport::create();
    enable_relay(*transport, identity, [](const Bytes& destination, uint8_t hops, const std::string& from) {
      say("Forwarded announce for " + pretty_hash(destination) + " (" + std::to_string(hops) +
          (hops == 1 ? " hop" : " hops") + ") from [" + from + "]");
    });
    for (const auto& interface : interfaces) transport->add_interface(interface);
    transport->start();
    for (const auto& interface : interfaces) interface->start();
    say("Relay " + pretty_hash(identity.hash()) + " running from " + config_dir + " with " +
        std::to_string(interfaces.size()) + (interfaces.size() == 1 ? " interface:" : " interfaces:"));
    for (const auto& interface : interfaces) say(describe_interface(*interface));
  } catch (const std::runtime_error& e) {
    std::cerr << "moorlet-relay: " << e.what() << '\n';
    for (const auto& interface : interfaces) interface->stop();
    if (transport) transport->stop();
    return 1;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  int received = 0;
  sigwait(&signals, &received);
  say("Stopping (" + std::string(strsignal(received)) + ")");
  for (const auto& interface : interfaces) interface->stop();
  transport->stop();
  set_log_sink(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread inherits this mask, so the signals wait for sigwait() in
  // run() instead of killing the process mid-write.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A peer that vanishes mid-write must not kill the relay.
  signal(SIGPIPE, SIG_IGN);

  enum OptionId { HELP, CONFIG };
  static constexpr moorlet::OptionSpec OPTIONS[] = {
      {HELP, 'h', "--help", "-h/--help", false},
      {CONFIG, 0, "--config", "--config", true},
  };
  std::string config_dir;
  try {
    const bool read_all = moorlet::read_options(
        std::vector<std::string>(argv + 1, argv + argc), OPTIONS, moorlet::STRICT_HABITS,
        [&](const moorlet::OptionSpec& option, const std::string& value) {
          if (option.id == HELP) return false;
          config_dir = value;
          return true;
        },
        [](const std::string& operand) { throw moorlet::UsageError{"unexpected argument", operand}; });
    if (!read_all) {
      std::cout << USAGE;
      return 0;
    }
  } catch (const moorlet::UsageError& error) {
    std::cerr << "moorlet-relay: unexpected argument \"" << error.argument << "\"\n" << USAGE;
    return 2;
  }
  if (config_dir.empty()) {
    std::cerr << USAGE;
    return 2;
  }
  return run(config_dir);
}
