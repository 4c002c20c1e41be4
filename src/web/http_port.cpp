// The served HTTP port, kept where every page can read it without reaching
// into the front end (which sits above the web pages).
#include "web/http_port.h"

#include <atomic>

namespace moorlet {

namespace {

std::atomic<int> served_port{DEFAULT_HTTP_PORT};

}  // namespace

void set_http_port(int port) { served_port.store(port, std::memory_order_relaxed); }

int http_port() { return served_port.load(std::memory_order_relaxed); }

}  // namespace moorlet
