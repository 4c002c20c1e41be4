// The HTTP front end with the real dispatcher over a fresh, empty database,
// for load tests from outside (scripts/bench_http.sh drives it with wrk
// beside nginx). Serves on 127.0.0.1 until killed. The mesh and the semantic
// warm-up are left out: they do not touch the request path being measured.
//
// With --fixed-body FILE every request is answered with that file's bytes
// instead of going to the dispatcher: the cost of the front end alone.
//
// usage: bench_http_server PORT DATA_DIR [--fixed-body FILE]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "http/http_server.h"
#include "http/stop_signals.h"
#include "storage/database.h"
#include "web/site/dispatcher.h"

int main(int argc, char** argv) {
  bool fixed = argc == 5 && std::string(argv[3]) == "--fixed-body";
  if (argc != 3 && !fixed) {
    std::fprintf(stderr, "usage: %s PORT DATA_DIR [--fixed-body FILE]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  moorlet::set_data_dir(argv[2]);
  moorlet::init_db();
  const moorlet::WebContext context;
  moorlet::FrontEnd front_end{
      [&context](const moorlet::Request& request) { return moorlet::dispatch_request(context, request); },
      nullptr};
  if (fixed) {
    std::ifstream file(argv[4], std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    moorlet::Response response;
    response.body = bytes.str();
    front_end.dispatch = [response](const moorlet::Request&) { return response; };
  }
  moorlet::block_stop_signals();
  moorlet::HttpServer server("127.0.0.1", std::atoi(argv[1]), front_end);
  server.start();
  std::fprintf(stderr, "listening on 127.0.0.1:%d\n", server.port());
  moorlet::wait_for_stop_signal();
  server.stop();
  return 0;
}
