// Start-up of the moorlet program (see startup.h). The order matters and is
// kept in one function so that it reads top to bottom: the port is chosen
// before the database exists, the database before anything reads settings,
// the mesh node is up before the HTTP server so that the banner can name its
// destination, and the banner comes last.
#include "app/startup.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

#include "app/command_line.h"
#include "app/port_search.h"
#include "app/version.h"
#include "gateway/gateway_state.h"
#include "gateway/start_gateway.h"
#include "storage/database.h"

namespace moorlet {

namespace {

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void idle_forever() {
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int run_moorlet(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLineResult parsed = parse_command_line(args, std::cout, std::cerr);
  if (!parsed.options) return parsed.exit_status;
  const CommandLine& options = *parsed.options;
  if (options.version) {
    print_line("Moorlet " + get_version());
    return 0;
  }
  // A browser that goes away mid-answer must not end the program.
  signal(SIGPIPE, SIG_IGN);

  try {
    int first_port = options.port != 0 ? options.port : DEFAULT_PORT;
    GATEWAY_PORT = find_available_port(first_port, 20, options.host);
    init_db();

    // Mesh node, first step: read the transport settings (transport_host,
    // transport_port) from the settings store.

    // Semantic warm-up: start the daemon thread that loads the embedding
    // model and builds the nearest-neighbour index; start-up does not wait.

    // Mesh node, remaining steps, in order: write the mesh configuration
    // unless it already names the transport node, start the mesh stack, load
    // or create the node identity, create the inbound destination and
    // register its request handler on "/moorlet", wait 2 seconds, announce,
    // store dest_hash. They yield the handle of the running stack.
    MeshHandle reticulum;

    int port = start_gateway(reticulum, options.host);
    print_line("Moorlet running!");
    print_line("Open http://localhost:" + std::to_string(port) + " in your browser");
    // Mesh node: the third banner line, naming the destination hash.
  } catch (const std::exception& error) {
    std::fprintf(stderr, "moorlet: error: %s\n", error.what());
    return 1;
  }
  idle_forever();
}

}  // namespace moorlet
