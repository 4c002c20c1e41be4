// Running the built moorlet program from tests: a child process with its own
// working directory and environment, output captured in files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/wait.h"

namespace moorlet::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// A started child process; killed and reaped on destruction if still running.
class Child {
 public:
  // Starts `argv` (argv[0] a path, or a name looked up on PATH) in `cwd` with
  // exactly the variables `env`; standard output and error go to the files
  // `out_path` and `err_path`.
  Child(const std::vector<std::string>& argv, const std::string& cwd,
        const std::vector<std::string>& env, std::string out_path, std::string err_path)
      : out_path_(std::move(out_path)), err_path_(std::move(err_path)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args, vars;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), vars.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  // Asks the process to stop, as `kill` or a service manager does.
  void terminate() { send_signal(SIGTERM); }
  // Freezes the process where it is, and lets it go on again. pause()
  // returns once the process has stopped: a stop only takes effect when the
  // process next runs, and until then it may still take a connection waiting
  // in its listen queue.
  void pause() {
    send_signal(SIGSTOP);
    int status = 0;
    waitpid(pid_, &status, WUNTRACED);
  }
  void resume() { send_signal(SIGCONT); }

  // Waits for the exit; the exit status, or -1 when killed by a signal.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

  // Polls standard output until it holds `text`, for at most `limit`.
  bool wait_for_output(const std::string& text, std::chrono::seconds limit) const {
    return wait_until([&] { return out().find(text) != std::string::npos; }, limit);
  }

 private:
  void send_signal(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
  }

  pid_t pid_ = -1;
  std::string out_path_;
  std::string err_path_;
};

struct Finished {
  int status;
  std::string out;
  std::string err;
};

// Runs a command to its end.
inline Finished run_to_end(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::vector<std::string>& env, const std::string& scratch) {
  Child child(argv, cwd, env, scratch + "/out.txt", scratch + "/err.txt");
  if (!child.started()) return {-2, "", "could not start " + argv[0]};
  int status = child.wait();
  return {status, child.out(), child.err()};
}

}  // namespace moorlet::testing
