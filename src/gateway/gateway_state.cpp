// The standalone gateway's cached link (see gateway_state.h).
#include "gateway/gateway_state.h"

namespace moorlet {

void GatewayState::clear_link() {
  std::lock_guard<std::mutex> hold(link_lock);
  link.reset();
}

}  // namespace moorlet
