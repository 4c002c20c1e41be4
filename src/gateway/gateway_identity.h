// The standalone gateway's own mesh identity: kept in the data directory so
// that the remote instance's owner allows it once and it stays the same from
// start to start. The gateway proves it on every link it opens.
//
// Thread-safety: plain functions; call at start-up, before serving.
#pragma once

#include <string>
#include <vector>

#include "reticulum/identity.h"

namespace moorlet {

// File name inside the data directory (~/.moorlet), beside the node identity.
inline constexpr const char* GATEWAY_IDENTITY_FILE = "gateway_identity";

// The path of the gateway identity file.
std::string gateway_identity_path();

// Loads the identity from gateway_identity_path(), or creates and saves it
// there with permission bits 0600. Throws std::runtime_error (or
// std::filesystem::filesystem_error) when that fails.
reticulum::Identity load_gateway_identity();

// The lines a normal start opens with: "Gateway identity: <hash>" and the
// hint that tells the user where to allow it.
std::vector<std::string> gateway_identity_lines(const reticulum::Identity& identity);

}  // namespace moorlet
