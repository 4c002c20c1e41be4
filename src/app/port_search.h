// Choosing the HTTP port at start-up. Thread-safe.
#pragma once

#include <string>

namespace moorlet {

// The first port from `start` upwards (at most `max_attempts` ports, never
// past 65535) that a TCP socket can bind on `host` with address reuse, as
// the server binds it: a port another program listens on is skipped, one
// with only TIME_WAIT connections left from a restart is not. Nothing is
// held open. When no port binds, `start`
// itself. Throws InvalidValue when `host` cannot be resolved.
int find_available_port(int start = 8080, int max_attempts = 20,
                        const std::string& host = "0.0.0.0");

}  // namespace moorlet
