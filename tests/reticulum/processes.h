// Helpers for tests that run mesh nodes as separate processes: private
// network namespaces to run them in (support/netns.h), and a child process
// whose stdin takes commands and whose stdout lines the test waits for with
// a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"

namespace reticulum::testing {

const std::string RELAY_PROGRAM = std::string(MOORLET_BINARY_DIR) + "/src/relay/moorlet-relay";
const std::string LEAF_PROGRAM = std::string(MOORLET_BINARY_DIR) + "/tests/reticulum/rns_test_leaf";

using moorlet::testing::NetNamespace;
using moorlet::testing::network_namespaces_unavailable;
using moorlet::testing::VethPair;

// A child process (optionally inside a named namespace) with its stdin and
// stdout/stderr on pipes. Killed on destruction if still running. Closing
// its stdin (also on destruction) tells a leaf to quit.
class Process {
 public:
  Process(const std::string& program, std::vector<std::string> args, const std::string& netns = "") {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    // A child that died must not take the test down when we write to it.
    ::signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is built before fork: only async-signal-safe
    // calls run between fork and exec.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string ns_path = "/run/netns/" + netns;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!netns.empty()) {
        int fd = ::open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
      }
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Process() {
    close_input();
    if (pid_ > 0 && status_ < 0) {
      // A leaf given EOF quits by itself; anything else is killed.
      if (!exited_within(2)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Writes one command line to the child's stdin.
  void send(const std::string& line) {
    std::string text = line + "\n";
    if (in_ >= 0) (void)!::write(in_, text.data(), text.size());
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Waits for the next line starting with `prefix` (earlier lines are kept
  // for output() but skipped); returns it, or "" after `seconds` or at EOF.
  std::string wait_line(const std::string& prefix, double seconds = 10) {
    return wait_for([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, seconds);
  }

  // Like wait_line, for the next line holding `text` anywhere.
  std::string wait_line_containing(const std::string& text, double seconds = 10) {
    return wait_for([&](const std::string& line) { return line.find(text) != std::string::npos; }, seconds);
  }

  // Like wait_line, but a line already passed over by an earlier wait
  // counts too: for events whose order against others is not fixed.
  std::string find_line(const std::string& prefix, double seconds = 10) {
    for (const auto& line : lines_) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return wait_line(prefix, seconds);
  }

  // Sends a command and waits for its answer line.
  std::string ask(const std::string& command, const std::string& answer_prefix, double seconds = 10) {
    send(command);
    return wait_line(answer_prefix, seconds);
  }

  // Sends `signal` (0: none, just waits up to `seconds`) and returns the exit
  // status (128 + signal when killed by one), or -1 if still running.
  int finish(int signal = 0, double seconds = 10) {
    if (status_ >= 0) return status_;
    if (signal) ::kill(pid_, signal);
    exited_within(seconds);
    return status_;
  }

  // Every line read so far, for failure messages.
  std::string output() {
    wait_line("\x01", 0.1);
    std::string all;
    for (const auto& line : lines_) all += "  | " + line + "\n";
    return all + pending_;
  }

 private:
  template <typename Match>
  std::string wait_for(Match match, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      size_t at;
      while ((at = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, at);
        pending_.erase(0, at + 1);
        lines_.push_back(line);
        if (match(line)) return line;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0 || out_ < 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        return "";
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  bool exited_within(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace reticulum::testing
