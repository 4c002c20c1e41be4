// Starting the main program's HTTP front end: the web application served to
// the browser, answered by the local dispatcher.
#pragma once

#include <memory>
#include <string>

#include "http/http_server.h"
#include "web/kit/web_context.h"

namespace moorlet {

// Opens the listening socket on `host`:`port` on the calling thread and
// serves requests with dispatch_request and `context` on the server's own
// threads until the returned server is shut down or destroyed; the server
// shares ownership of `context` until then.
// Throws std::system_error when the port cannot be bound, InvalidValue when
// `host` is unusable.
std::unique_ptr<HttpServer> start_browser_server(const std::string& host, int port,
                                          std::shared_ptr<const WebContext> context);

}  // namespace moorlet
