// Where Moorlet keeps its state: ~/.moorlet, or a folder set by a test.

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "storage/database.h"

namespace moorlet {

namespace {

constexpr const char* DATA_DIR_NAME = ".moorlet";
constexpr const char* DATABASE_NAME = "index.db";

struct Location {
  std::mutex lock;
  std::optional<std::string> dir;  // set_data_dir's choice, if any
};

// Never destroyed: background threads may still ask while the process exits.
Location& location() {
  static Location* instance = new Location;
  return *instance;
}

// "~" as a shell expands it: $HOME, else the password database; failing
// both, "~" stays as it is (a relative path).
std::string home_dir() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "~";
}

}  // namespace

std::string data_dir() {
  {
    std::lock_guard<std::mutex> guard(location().lock);
    if (location().dir) return *location().dir;
  }
  return home_dir() + "/" + DATA_DIR_NAME;
}

std::string database_path() { return data_dir() + "/" + DATABASE_NAME; }

void set_data_dir(const std::string& dir) {
  std::lock_guard<std::mutex> guard(location().lock);
  location().dir = dir;
}

}  // namespace moorlet
