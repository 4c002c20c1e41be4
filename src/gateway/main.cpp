// moorlet-gateway: lets a browser on this machine use a remote Moorlet
// instance over the mesh. Shows the gateway's identity, starts the mesh
// stack with its default configuration, finds the remote instance and
// serves the web interface on http://localhost:8080 until stopped.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/option_parser.h"
#include "gateway/gateway_identity.h"
#include "gateway/gateway_state.h"
#include "gateway/remote_gateway.h"
#include "http/stop_signals.h"
#include "mesh/dest_hash.h"
#include "reticulum/reticulum.h"

namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Whoever drives the gateway (a terminal, a script waiting for a line)
  // sees each line as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The command has no options: the first argument is the hash, and any
  // after it are ignored.
  std::vector<std::string> operands;
  moorlet::read_options(
      std::vector<std::string>(argv + 1, argv + argc), {}, moorlet::LENIENT_HABITS,
      [](const moorlet::OptionSpec&, const std::string&) { return true; },
      [&](const std::string& operand) { operands.push_back(operand); });
  if (operands.empty()) {
    print_line("Usage: moorlet-gateway <destination_hash>");
    print_line("  The destination hash is printed by moorlet on startup.");
    return 1;
  }
  const std::string dest_hash = moorlet::strip_hash_brackets(operands.front());
  // A browser that goes away mid-answer must not end the gateway.
  signal(SIGPIPE, SIG_IGN);
  // Before any thread starts, so that only the main thread takes them.
  moorlet::block_stop_signals();

  try {
    reticulum::Identity identity = moorlet::load_gateway_identity();
    for (const std::string& line : moorlet::gateway_identity_lines(identity)) print_line(line);

    // Lives as long as the process, which ends below without winding the
    // mesh stack down.
    auto stack = std::make_shared<reticulum::Reticulum>();
    moorlet::GatewayState state;
    moorlet::RemoteGateway gateway(state, stack, identity);
    gateway.resolve_destination(dest_hash);
    std::unique_ptr<moorlet::HttpServer> server = gateway.listen();
    server->start();
    moorlet::wait_for_stop_signal();
    // Requests under way get a moment to bring their answers back.
    server->shut_down(moorlet::STOP_GRACE);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "moorlet-gateway: error: %s\n", error.what());
    return 1;
  }
  std::fflush(stdout);
  std::_Exit(0);
}
