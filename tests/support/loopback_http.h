// A bare HTTP client for tests that talk to a server on this machine.
#pragma once

#include <string>
#include <string_view>

namespace moorlet::testing {

// Sends `request` as it is to 127.0.0.1:`port` and reads until the server
// closes the connection. Returns everything read, or "" when the connection
// failed. A read that waits `timeout_seconds` without data ends the exchange,
// so a server that never answers fails the test, not the suite.
std::string loopback_http_exchange(int port, std::string_view request, int timeout_seconds);

}  // namespace moorlet::testing
