// The front end's process-wide state (see gateway_state.h).
#include "gateway/gateway_state.h"

namespace moorlet {

void GatewayState::clear_link() {
  // The serving thread is the only one that establishes links, so this never
  // waits for a link set-up in progress.
  std::lock_guard<std::mutex> hold(link_lock);
  link.reset();
}

GatewayState& gateway_state() {
  static GatewayState state;
  return state;
}

}  // namespace moorlet
