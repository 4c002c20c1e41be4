// The free-port search of start-up (see port_search.h). The probe binds the
// address the server will listen on: a port free on 0.0.0.0 may be taken on
// 127.0.0.1 and the other way round.
#include "app/port_search.h"

#include <system_error>

#include "gateway/socket.h"

namespace moorlet {

namespace {

constexpr int MAX_PORT = 65535;

}  // namespace

int find_available_port(int start, int max_attempts, const std::string& host) {
  for (int port = start; port < start + max_attempts && port <= MAX_PORT; ++port) {
    try {
      bind_tcp(resolve_listen_address(host, port), /*reuse_address=*/false);
      return port;
    } catch (const std::system_error&) {
      // In use, not permitted, ...: try the next one.
    }
  }
  return start;
}

}  // namespace moorlet
