// The persistent identities of this machine on the mesh: the node's (the
// destination friends subscribe to) and the remote gateway's (the one it
// proves on its links). Both are 64-byte private key files readable by the
// owner only.
#pragma once

#include <string>

#include "reticulum/identity.h"

namespace moorlet {

// Loads the identity in `path`, first setting the file's permission bits to
// 0600 when they differ (a file already at 0600 is not touched); or, when
// there is no such file, creates a new identity and saves it there with bits
// 0600. Creates the parent directory when missing.
// Throws std::runtime_error (or std::filesystem::filesystem_error) when the
// directory, the mode change, the load or the save fails.
reticulum::Identity load_or_create_identity_at(const std::string& path);

// The node identity: IDENTITY_FILE in the data directory.
reticulum::Identity load_or_create_identity();

}  // namespace moorlet
