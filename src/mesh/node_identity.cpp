#include "mesh/node_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "mesh/mesh_constants.h"
#include "storage/database.h"

namespace moorlet {

namespace fs = std::filesystem;

namespace {

constexpr mode_t OWNER_ONLY = 0600;

void set_owner_only(const std::string& path) {
  if (::chmod(path.c_str(), OWNER_ONLY) != 0) {
    throw std::runtime_error("Cannot set permissions of " + path + ": " + std::strerror(errno));
  }
}

}  // namespace

reticulum::Identity load_or_create_identity_at(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if ((info.st_mode & 0777) != OWNER_ONLY) set_owner_only(path);
    return reticulum::Identity::load(path);
  }
  reticulum::Identity identity = reticulum::Identity::create();
  identity.save(path);
  set_owner_only(path);
  return identity;
}

reticulum::Identity load_or_create_identity() {
  return load_or_create_identity_at((fs::path(data_dir()) / IDENTITY_FILE).string());
}

}  // namespace moorlet
