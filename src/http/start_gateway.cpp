// The main program's HTTP front end (see start_gateway.h).
#include "http/start_gateway.h"

#include "web/dispatcher.h"

namespace moorlet {

std::unique_ptr<HttpServer> start_gateway(const std::string& host, int port) {
  auto server = std::make_unique<HttpServer>(host, port, FrontEnd{dispatch_request, nullptr});
  server->start();
  return server;
}

}  // namespace moorlet
