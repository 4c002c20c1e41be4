// The standalone gateway's identity file and the lines that show it (see
// gateway_identity.h). The file format and its 0600 mode are the node
// identity's; only the name differs, so a machine can run an instance and a
// gateway side by side with two distinct identities.
#include "gateway/gateway_identity.h"

#include <filesystem>

#include "mesh/node_identity.h"
#include "reticulum/destination.h"
#include "storage/database.h"

namespace moorlet {

std::string gateway_identity_path() {
  return (std::filesystem::path(data_dir()) / GATEWAY_IDENTITY_FILE).string();
}

reticulum::Identity load_gateway_identity() {
  return load_or_create_identity_at(gateway_identity_path());
}

std::vector<std::string> gateway_identity_lines(const reticulum::Identity& identity) {
  return {
      "Gateway identity: " + reticulum::pretty_hash(identity.hash()),
      "  Add it to \"allowed identities\" on the remote instance's settings page to use "
      "every page through this gateway.",
  };
}

}  // namespace moorlet
