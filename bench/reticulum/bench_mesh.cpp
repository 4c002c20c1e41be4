// The mesh stack as separate processes on the loopback address: leaf A and
// leaf B (rns_test_leaf's program) joined by moorlet-relay over TCP.
//
//   1. B asks A for a 1 MB response (incompressible) over a link through
//      the relay, several times: time from sending the request to holding
//      the checked response, throughput, and the CPU time each process
//      spent per transfer. Goal: delivery under 2 s.
//   2. A node with one TCP interface left idle: resident memory beyond the
//      process's own baseline (measured before the stack starts), and the
//      CPU time it uses while idle. Goals: under 5 MB; CPU not measurable.
//
// usage: bench_mesh [--rounds N] [--idle SECONDS] [--size BYTES]
// Sends nothing beyond 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reticulum/processes.h"

namespace {

using reticulum::testing::Process;

// A port nobody listens on right now, on the loopback address.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// User plus system CPU time of every thread of `pid`, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; fields are counted after its ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// A fresh folder under /tmp, removed on destruction.
struct Folder {
  Folder() {
    char pattern[] = "/tmp/moorlet-mesh-bench-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path;
};

struct Network {
  Network() {
    const std::string port = std::to_string(free_port());
    for (const char* name : {"relay", "a", "b"}) std::filesystem::create_directory(root.path + "/" + name);
    write_file(root.path + "/relay/config",
               "[reticulum]\n  enable_transport = Yes\n[logging]\n  loglevel = 3\n[interfaces]\n"
               "  [[Relay Port]]\n    type = TCPServerInterface\n    listen_ip = 127.0.0.1\n    listen_port = " +
                   port + "\n");
    for (const char* name : {"a", "b"}) {
      write_file(root.path + "/" + name + "/config",
                 "[reticulum]\n  enable_transport = No\n[logging]\n  loglevel = 3\n[interfaces]\n"
                 "  [[Uplink]]\n    type = TCPClientInterface\n    target_host = 127.0.0.1\n    target_port = " +
                     port + "\n");
    }
  }
  std::string dir(const char* name) const { return root.path + "/" + name; }
  Folder root;
};

std::unique_ptr<Process> start_leaf(const Network& net, const char* name, std::string* hash, long* baseline_kb) {
  auto leaf = std::make_unique<Process>(BENCH_LEAF_PROGRAM, std::vector<std::string>{"--config", net.dir(name)});
  std::string baseline = leaf->wait_line("baseline ");
  if (baseline_kb && !baseline.empty()) *baseline_kb = std::stol(baseline.substr(9));
  std::string ready = leaf->wait_line("ready ");
  if (ready.size() < 6 + 32 || leaf->ask("online 10", "online") != "online yes") return nullptr;
  if (hash) *hash = ready.substr(6, 32);
  return leaf;
}

// "usage RSS_KB CPU_MS" from a leaf.
std::pair<long, double> leaf_usage(Process& leaf) {
  std::istringstream in(leaf.ask("usage", "usage ").substr(6));
  long rss = -1;
  double cpu = -1;
  in >> rss >> cpu;
  return {rss, cpu};
}

int transfer(int rounds, size_t size) {
  Network net;
  Process relay(BENCH_RELAY_PROGRAM, {"--config", net.dir("relay")});
  if (relay.wait_line("  [Relay Port] TCPServerInterface listening").empty()) {
    std::fprintf(stderr, "relay did not start:\n%s", relay.output().c_str());
    return 1;
  }
  std::string a_hash;
  auto a = start_leaf(net, "a", &a_hash, nullptr);
  auto b = start_leaf(net, "b", nullptr, nullptr);
  if (!a || !b) {
    std::fprintf(stderr, "a leaf did not come up\n");
    return 1;
  }
  if (b->ask("request_path " + a_hash + " 10", "path ") != "path " + a_hash + " 2" ||
      b->ask("link " + a_hash + " 10", "link ") != "link up") {
    std::fprintf(stderr, "no link through the relay:\n%s", b->output().c_str());
    return 1;
  }
  // One small exchange first, so the link's RTT is measured.
  b->send("request warm /bytes 100 10");
  b->wait_line("request warm ready");

  std::vector<double> seconds;
  const double cpu_before[3] = {cpu_ms(a->pid()), cpu_ms(relay.pid()), cpu_ms(b->pid())};
  for (int i = 0; i < rounds; ++i) {
    const std::string id = "r" + std::to_string(i);
    b->send("request " + id + " /bytes " + std::to_string(size) + " 60");
    std::string line = b->wait_line("request " + id + " ready", 65);
    // "request ID ready SIZE ok ELAPSED"
    const std::string expected = "request " + id + " ready " + std::to_string(size) + " ok ";
    if (line.rfind(expected, 0) != 0) {
      std::fprintf(stderr, "transfer %d failed:\n%s", i, b->output().c_str());
      return 1;
    }
    seconds.push_back(std::stod(line.substr(expected.size())));
  }
  const double cpu_after[3] = {cpu_ms(a->pid()), cpu_ms(relay.pid()), cpu_ms(b->pid())};

  const double mb = static_cast<double>(size) / 1e6;
  const double typical = median(seconds);
  std::printf("%.1f MB response through a relay over loopback TCP, %d transfers:\n", mb, rounds);
  std::printf("  delivery time:  median %.3f s, best %.3f s, worst %.3f s (goal < 2 s)\n", typical,
              *std::min_element(seconds.begin(), seconds.end()), *std::max_element(seconds.begin(), seconds.end()));
  std::printf("  throughput:     %.2f MB/s at the median\n", mb / typical);
  const char* names[3] = {"responder A", "relay", "requester B"};
  for (int i = 0; i < 3; ++i) {
    std::printf("  CPU %-12s %.0f ms per transfer\n", names[i], (cpu_after[i] - cpu_before[i]) / rounds);
  }
  return 0;
}

int idle(int idle_seconds) {
  Network net;
  Process relay(BENCH_RELAY_PROGRAM, {"--config", net.dir("relay")});
  if (relay.wait_line("  [Relay Port] TCPServerInterface listening").empty()) return 1;
  long baseline_kb = -1;
  auto node = start_leaf(net, "a", nullptr, &baseline_kb);
  if (!node) return 1;
  // Let start-up work (the announce, the first housekeeping passes) finish.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto [rss_start, cpu_start] = leaf_usage(*node);
  const double relay_start = cpu_ms(relay.pid());
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  auto [rss_end, cpu_end] = leaf_usage(*node);
  const double relay_end = cpu_ms(relay.pid());
  std::printf("Idle node with one TCP interface, %d s:\n", idle_seconds);
  std::printf("  memory beyond the process baseline: %.2f MB (baseline %.1f MB, with the stack %.1f MB; goal < 5 MB)\n",
              (rss_end - baseline_kb) / 1024.0, baseline_kb / 1024.0, rss_end / 1024.0);
  std::printf("  growth while idle:                  %ld kB\n", rss_end - rss_start);
  std::printf("  CPU while idle:                     %.0f ms node, %.0f ms relay (%.3f%% of one core)\n",
              cpu_end - cpu_start, relay_end - relay_start, (cpu_end - cpu_start) / (idle_seconds * 10.0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, idle_seconds = 30;
  size_t size = 1000 * 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (arg == "--idle") idle_seconds = std::max(1, std::atoi(argv[i + 1]));
    else if (arg == "--size") size = std::strtoull(argv[i + 1], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--idle SECONDS] [--size BYTES]\n", argv[0]);
      return 2;
    }
  }
  if (int status = transfer(rounds, size)) return status;
  return idle(idle_seconds);
}
