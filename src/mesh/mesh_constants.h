// Names and defaults shared by everything that puts Moorlet on the mesh: the
// node, the site-list client, the remote gateway and the settings page.
#pragma once

namespace moorlet {

// The destination every instance opens and every client addresses.
inline constexpr const char* MESH_APP_NAME = "moorlet";
inline constexpr const char* MESH_ASPECT = "server";
// Requests travel on this path of a link to that destination.
inline constexpr const char* MESH_REQUEST_PATH = "/moorlet";

// The transport node used when the user has set none: a public Reticulum
// node run by the community (see the README). Any node speaking the
// protocol over TCP will do; the settings page changes it.
inline constexpr const char* DEFAULT_TRANSPORT_HOST = "reticulum.betweentheborders.com";
inline constexpr int DEFAULT_TRANSPORT_PORT = 4242;

// A public directory of mesh nodes, linked from the settings page.
inline constexpr const char* MESH_NODE_DIRECTORY_URL = "https://rmap.world/";

// The node identity's file name inside the data directory.
inline constexpr const char* IDENTITY_FILE = "moorlet_identity";

// Most pages one shared listing draws on.
inline constexpr int MAX_API_SITES = 5000;

}  // namespace moorlet
