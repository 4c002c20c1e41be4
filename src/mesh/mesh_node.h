// This instance as a node of the mesh: the running stack, the node identity,
// the inbound destination "moorlet"/"server" and its request handler on the
// request path. Requests from peers are answered by a function the program
// supplies (the web application); this layer only decides whether the peer
// is one the owner trusts and hands that along.
//
// Who may do what: a peer that proved an identity listed in the setting
// `allowed_identities` is trusted (peer_allowed true); every other peer,
// identified or not, is not. The setting is read for every request, so an
// edit on the settings page applies to the next request.
//
// Thread-safety: the stack calls the request handler on its worker threads,
// several at once; the handler holds no lock and reads the setting through
// the connection pool. A MeshNode is written once at start-up and then only
// read.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "reticulum/destination.h"
#include "reticulum/identity.h"
#include "reticulum/reticulum.h"

namespace moorlet {

// Answers one peer request. `data` is the request's data as it arrived (a
// request record as a value, or null when the peer sent none);
// `peer_allowed` says whether the peer is trusted. Returns the response
// record as a value. An exception leaves the request unanswered (the peer's
// receipt fails or times out).
using MeshAnswer = std::function<nlohmann::ordered_json(const nlohmann::ordered_json& data, bool peer_allowed)>;

struct MeshNode {
  std::shared_ptr<reticulum::Reticulum> stack;
  std::shared_ptr<reticulum::Destination> destination;
  std::string dest_hash;  // 32 lowercase hex digits
};

// Seconds between registering the handler and the one announce, so that the
// interfaces have come up and the announce reaches the transport node.
inline constexpr double ANNOUNCE_DELAY = 2.0;

// The stack's handler for the request path: works out whether the peer is
// trusted and calls `answer`.
reticulum::RequestHandler make_mesh_request_handler(MeshAnswer answer);

// Creates the inbound destination from `identity` on `stack` and registers
// make_mesh_request_handler(answer) on MESH_REQUEST_PATH for every peer (the
// trust decision is ours, per request). Does not announce.
MeshNode open_mesh_node(std::shared_ptr<reticulum::Reticulum> stack, const reticulum::Identity& identity,
                        MeshAnswer answer);

// Announces the destination once and stores its hash in the setting
// `dest_hash`. REQUIRES: init_db() has run.
void announce_mesh_node(const MeshNode& node);

// The start-up sequence in two steps, so that what answers peers can be
// built with the running stack (the web application fetches friends' lists
// over it):
//  1. start_mesh_stack writes the configuration unless it names `transport`
//     already (printing on `console` when it writes) and starts the stack
//     with `config_dir` (default "~/.reticulum");
//  2. start_mesh_node loads or creates the node identity, opens the node on
//     `stack`, waits ANNOUNCE_DELAY seconds, announces and stores
//     `dest_hash`.
// Throw what the steps throw (configuration, identity file, stack start).
std::shared_ptr<reticulum::Reticulum> start_mesh_stack(const std::optional<std::string>& config_dir,
                                                       const std::string& transport_host, int transport_port,
                                                       std::ostream& console);
MeshNode start_mesh_node(std::shared_ptr<reticulum::Reticulum> stack, MeshAnswer answer);

// The banner's third line: "Destination hash: <hex> (share this so friends
// can subscribe)".
std::string destination_banner_line(const MeshNode& node);

}  // namespace moorlet
