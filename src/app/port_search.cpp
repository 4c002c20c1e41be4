// The free-port search of start-up (see port_search.h). The probe binds the
// address the server will listen on, the way the server binds it (with
// address reuse): a port free on 0.0.0.0 may be taken on 127.0.0.1 and the
// other way round, and a port left with connections in TIME_WAIT by the last
// run is free for the server, so it must be free for the probe too. Otherwise
// every restart within a minute of use would move the interface to another
// port, and the user's bookmarks and bookmarklet with it.
#include "app/port_search.h"

#include <system_error>

#include "http/socket.h"

namespace moorlet {

namespace {

constexpr int MAX_PORT = 65535;

}  // namespace

int find_available_port(int start, int max_attempts, const std::string& host) {
  for (int port = start; port < start + max_attempts && port <= MAX_PORT; ++port) {
    try {
      bind_tcp(resolve_listen_address(host, port), /*reuse_address=*/true);
      return port;
    } catch (const std::system_error&) {
      // In use, not permitted, ...: try the next one.
    }
  }
  return start;
}

}  // namespace moorlet
