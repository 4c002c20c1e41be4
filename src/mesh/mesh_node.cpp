// Bringing the node onto the mesh and the gate in front of the web
// application (see mesh_node.h). The stack's own request policy is
// ALLOW_ALL because the stack can only allow or drop: an unlisted peer must
// still get an answer (its shared site list, or a refusal page), so the
// decision is passed to the answer function rather than enforced here.
#include "mesh/mesh_node.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "mesh/allowed_identities.h"
#include "mesh/mesh_constants.h"
#include "mesh/node_identity.h"
#include "mesh/rns_config.h"
#include "reticulum/bytes.h"
#include "storage/settings.h"

namespace moorlet {

reticulum::RequestHandler make_mesh_request_handler(MeshAnswer answer) {
  return [answer = std::move(answer)](const std::string& /*path*/, const reticulum::Value& data,
                                      const reticulum::Bytes& /*request_id*/, const reticulum::Bytes& /*link_id*/,
                                      const std::optional<reticulum::Identity>& remote_identity,
                                      double /*requested_at*/) -> std::optional<reticulum::Value> {
    // Read per request: the owner may change the list while we run. An
    // unidentified peer needs no database read.
    const bool allowed =
        remote_identity.has_value() &&
        is_allowed_identity(remote_identity, get_setting(ALLOWED_IDENTITIES_SETTING, ""));
    return answer(data, allowed);
  };
}

MeshNode open_mesh_node(std::shared_ptr<reticulum::Reticulum> stack, const reticulum::Identity& identity,
                        MeshAnswer answer) {
  MeshNode node;
  node.stack = std::move(stack);
  node.destination = node.stack->register_destination(std::make_shared<reticulum::Destination>(
      identity, reticulum::Direction::IN, reticulum::DestinationType::SINGLE, MESH_APP_NAME,
      std::vector<std::string>{MESH_ASPECT}));
  node.destination->register_request_handler(MESH_REQUEST_PATH, make_mesh_request_handler(std::move(answer)),
                                             reticulum::RequestPolicy::ALLOW_ALL);
  node.dest_hash = reticulum::to_hex(node.destination->hash());
  return node;
}

void announce_mesh_node(const MeshNode& node) {
  node.stack->announce(*node.destination);
  set_setting("dest_hash", node.dest_hash);
}

std::shared_ptr<reticulum::Reticulum> start_mesh_stack(const std::optional<std::string>& config_dir,
                                                       const std::string& transport_host, int transport_port,
                                                       std::ostream& console) {
  ensure_rns_config(config_dir, transport_host, transport_port, console);
  reticulum::ReticulumOptions options;
  options.config_dir = resolve_rns_config_dir(config_dir);
  return std::make_shared<reticulum::Reticulum>(options);
}

MeshNode start_mesh_node(std::shared_ptr<reticulum::Reticulum> stack, MeshAnswer answer) {
  reticulum::Identity identity = load_or_create_identity();
  MeshNode node = open_mesh_node(std::move(stack), identity, std::move(answer));
  std::this_thread::sleep_for(std::chrono::duration<double>(ANNOUNCE_DELAY));
  announce_mesh_node(node);
  return node;
}

std::string destination_banner_line(const MeshNode& node) {
  return "Destination hash: " + node.destination->pretty_hash() + " (share this so friends can subscribe)";
}

}  // namespace moorlet
