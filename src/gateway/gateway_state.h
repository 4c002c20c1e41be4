// The standalone gateway's cached mesh link to the remote instance. Every
// browser request is forwarded over this one link; a failed request drops it
// so that the next one establishes a new link.
//
// Thread-safety: `link` is tested and replaced under `link_lock`, which the
// gateway holds through the establishment of a new link, so concurrent
// requests share one link and never open two.
#pragma once

#include <memory>
#include <mutex>

namespace moorlet {

// A handle of a mesh link. The state only stores and clears it; the gateway
// knows what it holds.
using MeshHandle = std::shared_ptr<void>;

struct GatewayState {
  MeshHandle link;       // the cached link, or empty
  std::mutex link_lock;  // guards testing and replacing `link`

  // Drops the cached link so that the next request establishes a new one.
  // Waits while another request is establishing a link.
  void clear_link();
};

}  // namespace moorlet
