// The main program's HTTP front end (see browser_server.h).
#include "app/browser_server.h"

#include <utility>

#include "web/site/dispatcher.h"

namespace moorlet {

// The closure takes over this function's share of the context, so the context lives as long as the
// handler does. An exception from start() destroys the server before it propagates.
std::unique_ptr<HttpServer> start_browser_server(const std::string& host, int port,
                                          std::shared_ptr<const WebContext> context) {
  DispatchFunction dispatch = [context = std::move(context)](const Request& request) {
    return dispatch_request(*context, request);
  };
  auto server = std::make_unique<HttpServer>(host, port, FrontEnd{std::move(dispatch), nullptr});
  server->start();
  return server;
}

}  // namespace moorlet
