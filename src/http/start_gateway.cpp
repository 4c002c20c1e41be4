// The main program's HTTP front end (see start_gateway.h).
#include "http/start_gateway.h"

#include <utility>

#include "web/dispatcher.h"

namespace moorlet {

std::unique_ptr<HttpServer> start_gateway(const std::string& host, int port,
                                          std::shared_ptr<const WebContext> context) {
  DispatchFunction dispatch = [context = std::move(context)](const Request& request) {
    return dispatch_request(*context, request);
  };
  auto server = std::make_unique<HttpServer>(host, port, FrontEnd{std::move(dispatch), nullptr});
  server->start();
  return server;
}

}  // namespace moorlet
