// Starting the main program's HTTP front end (the web application served
// to the browser on this machine).
#pragma once

#include <string>

#include "gateway/gateway_state.h"

namespace moorlet {

// Points the process-wide GatewayState at the running mesh stack and at the
// local dispatcher, opens the listening socket on `host`:GATEWAY_PORT on the
// calling thread, and serves on a thread that lives as long as the process.
// Returns the port the server listens on.
// Throws std::system_error when the port cannot be bound, InvalidValue when
// `host` is unusable.
// REQUIRES: called once, at start-up.
int start_gateway(MeshHandle reticulum, const std::string& host);

}  // namespace moorlet
