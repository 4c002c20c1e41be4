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
#include "mesh/mesh_node.h"
#include "mesh/rns_config.h"
#include "mesh/site_list_client.h"
#include "semantic/warm_up.h"
#include "storage/database.h"
#include "web/http_port.h"
#include "web/mesh_requests.h"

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

    // A transport_port that is no whole number stops start-up here, before
    // anything is written or started.
    TransportSettings transport = read_transport_settings();

    // The warm-up loads the models on its own thread; start-up does not wait.
    start_semantic_warm_up();

    // The node: configuration, stack, identity, destination with its request
    // handler (the web application behind the peer rule), announce, dest_hash.
    MeshNode node = start_mesh_node(rns_config_dir_from_env(), transport.host, transport.port,
                                    answer_mesh_request, std::cout);
    set_site_list_stack(node.stack);

    int port = start_gateway(MeshHandle(node.stack), options.host);
    // The settings page's bookmarklet names the port that really answers.
    set_http_port(port);
    print_line("Moorlet running!");
    print_line("Open http://localhost:" + std::to_string(port) + " in your browser");
    print_line(destination_banner_line(node));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "moorlet: error: %s\n", error.what());
    return 1;
  }
  idle_forever();
}

}  // namespace moorlet
