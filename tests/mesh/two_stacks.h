// Two mesh stacks in this process joined by an in-memory wire: `client`
// (the side that asks) and `server` (a node that answers). Shared pointers,
// as the site-list client and the node keep them.
#pragma once

#include <memory>

#include "reticulum/mesh.h"  // MemoryInterface, wait_until
#include "reticulum/reticulum.h"

namespace moorlet::testing {

struct TwoStacks {
  TwoStacks() {
    reticulum::ReticulumOptions options;
    options.use_config = false;
    client = std::make_shared<reticulum::Reticulum>(options);
    server = std::make_shared<reticulum::Reticulum>(options);
    std::tie(client_end, server_end) = reticulum::testing::MemoryInterface::pair("to server", "to client");
    client->add_interface(client_end);
    server->add_interface(server_end);
  }

  std::shared_ptr<reticulum::Reticulum> client;
  std::shared_ptr<reticulum::Reticulum> server;
  std::shared_ptr<reticulum::testing::MemoryInterface> client_end;
  std::shared_ptr<reticulum::testing::MemoryInterface> server_end;
};

}  // namespace moorlet::testing
