// The main program's HTTP front end (see start_gateway.h).
#include "gateway/start_gateway.h"

#include "gateway/http_server.h"
#include "web/dispatcher.h"

namespace moorlet {

int start_gateway(MeshHandle reticulum, const std::string& host) {
  GatewayState& state = gateway_state();
  state.reticulum = std::move(reticulum);
  state.local_dispatch = dispatch_request;
  // The server serves until the process ends and is never destroyed: there
  // is no shutdown step, and the thread must not be joined at exit.
  auto* server = new HttpServer(host, GATEWAY_PORT, state);
  server->start();
  return server->port();
}

}  // namespace moorlet
