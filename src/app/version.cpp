// Version lookup for `moorlet --version` (see version.h). git runs without a
// shell, with its error output and its input tied to /dev/null, so that it can
// neither print nor wait for anything.
#include "app/version.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/text.h"

extern char** environ;

namespace moorlet {

namespace {

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// The standard output of `git describe --tags --abbrev=0`, or nothing when
// git cannot be started or fails.
std::optional<std::string> latest_git_tag() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  FdCloser read_end{pipe_fds[0]};
  FdCloser write_end{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("git"), const_cast<char*>("describe"),
                  const_cast<char*>("--tags"), const_cast<char*>("--abbrev=0"), nullptr};
  pid_t child = 0;
  int rc = posix_spawnp(&child, "git", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  close(write_end.fd);
  write_end.fd = -1;

  std::string output;
  char chunk[4096];
  while (true) {
    ssize_t n = read(read_end.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(chunk, static_cast<size_t>(n));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace

std::string program_directory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

std::string get_version() {
  if (std::optional<std::string> tag = latest_git_tag()) {
    std::string version(trim_ascii_space(*tag));
    if (version.starts_with("v")) version.erase(0, 1);
    return version;
  }
  std::ifstream file(program_directory() + "/VERSION", std::ios::binary);
  if (file) {
    std::ostringstream contents;
    contents << file.rdbuf();
    return std::string(trim_ascii_space(contents.str()));
  }
  return "0.0.0";
}

}  // namespace moorlet
