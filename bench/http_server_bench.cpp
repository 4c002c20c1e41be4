// The HTTP front end with the real dispatcher over a fresh, empty database,
// for load tests from outside (scripts/bench_http.sh drives it with wrk
// beside nginx). Serves on 127.0.0.1 until killed. The mesh and the semantic
// warm-up are left out: they do not touch the request path being measured.
//
// usage: bench_http_server PORT DATA_DIR
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway/gateway_state.h"
#include "gateway/http_server.h"
#include "storage/database.h"
#include "web/dispatcher.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT DATA_DIR\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  moorlet::set_data_dir(argv[2]);
  moorlet::init_db();
  moorlet::GatewayState& state = moorlet::gateway_state();
  state.local_dispatch = moorlet::dispatch_request;
  moorlet::HttpServer server("127.0.0.1", std::atoi(argv[1]), state);
  std::fprintf(stderr, "listening on 127.0.0.1:%d\n", server.port());
  server.serve_forever();
  return 0;
}
