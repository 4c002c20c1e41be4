// Start-up time and idle memory of the moorlet program: the time from
// spawning it to the first accepted TCP connection on its port, with a new
// data directory (first start: the database is created) and again with the
// existing one; then its resident memory after a few requests and a pause.
// Goals: start-up under 50 ms, idle RSS under 15 MB.
//
// Start-up includes the mesh node, which pauses ANNOUNCE_DELAY (2 s) before
// its announce; the figures are given with and without that pause. The bench
// runs in a network namespace of its own holding only a loopback interface,
// so the mesh stack of the measured program (which joins the default
// transport node and the local network) sends nothing beyond this process
// tree. It needs root, or unprivileged user namespaces.
//
// usage: bench_startup PATH_TO_MOORLET [ROUNDS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mesh/mesh_node.h"

namespace {

using Clock = std::chrono::steady_clock;

// A port nobody listens on right now: bind port 0, read it, close.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool try_connect(int port, const char* request = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ok && request) {
    send(fd, request, std::char_traits<char>::length(request), MSG_NOSIGNAL);
    char scrap[4096];
    while (recv(fd, scrap, sizeof scrap, 0) > 0) {
    }
  }
  close(fd);
  return ok;
}

// Moves this process into a new network namespace with `lo` up.
bool enter_private_network() {
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
            (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  close(fd);
  return up;
}

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Run {
  double startup_ms = -1;
  long rss_kb = -1;
};

Run run_once(const std::string& program, const std::string& home, bool measure_rss) {
  int port = free_port();
  std::string port_text = std::to_string(port);
  std::vector<std::string> env_text = {"HOME=" + home, "RNS_CONFIG_DIR=" + home + "/rns",
                                       "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& v : env_text) env.push_back(v.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"),
                  port_text.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run run;
  pid_t pid = 0;
  auto start = Clock::now();
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  while (Clock::now() - start < std::chrono::seconds(10)) {
    if (try_connect(port)) {
      run.startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (measure_rss && run.startup_ms >= 0) {
    for (int i = 0; i < 20; ++i) try_connect(port, "GET / HTTP/1.0\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run.rss_kb = rss_kb(pid);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH_TO_MOORLET [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::string program = std::filesystem::absolute(argv[1]).string();
  if (!enter_private_network()) {
    std::fprintf(stderr, "cannot make a private network namespace (run as root)\n");
    return 1;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  std::vector<double> cold, warm;
  long rss = -1;
  for (int i = 0; i < rounds; ++i) {
    char pattern[] = "/tmp/moorlet-bench-XXXXXX";
    std::string home = mkdtemp(pattern);
    cold.push_back(run_once(program, home, false).startup_ms);
    Run again = run_once(program, home, i == 0);
    warm.push_back(again.startup_ms);
    if (i == 0) rss = again.rss_kb;
    std::filesystem::remove_all(home);
  }
  const double pause_ms = moorlet::ANNOUNCE_DELAY * 1000;
  std::printf("start-up to listening, new data dir:      median %.1f ms over %d runs, %.1f ms without "
              "the announce pause (goal < 50 ms)\n",
              median(cold), rounds, median(cold) - pause_ms);
  std::printf("start-up to listening, existing data dir: median %.1f ms over %d runs, %.1f ms without "
              "the announce pause (goal < 50 ms)\n",
              median(warm), rounds, median(warm) - pause_ms);
  std::printf("idle RSS after 20 requests:               %.1f MB (goal < 15 MB)\n", rss / 1024.0);
  return 0;
}
