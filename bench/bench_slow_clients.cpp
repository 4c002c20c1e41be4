// The HTTP front end under slow clients: GET /about asked again and again
// while
//   - 500 connections each send one byte of a request and nothing more
//     (each one the server drops comes back 100 ms later), and
//   - 20 clients ask for the bookmarks export of 100,000 saved pages (15 MB)
//     and never read it.
// Goal: GET /about p99 under 100 ms. The server is the real dispatcher over a
// fresh database in a temporary folder, on loopback: the slow clients come
// from 127.0.1.x, the exports from 127.0.2.x (so that neither stays under one
// address's limit by accident), /about from 127.0.0.1; a second run puts
// every client on 127.0.0.1. Nothing leaves loopback.
//
// usage: bench_slow_clients [--pages N] [--seconds S] [--slow N] [--exports N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "storage/tags.h"
#include "web/site/dispatcher.h"

namespace {

using namespace moorlet;
using Clock = std::chrono::steady_clock;

void make_library(int pages) {
  PooledConnection db = get_db();
  Statement insert = db->prepare(
      "INSERT INTO pages (url, title, body, note, last_modified) VALUES (?, ?, ?, ?, '2024-05-06T07:08:09')");
  for (int i = 0; i < pages; ++i) {
    insert.bind_all("https://site" + std::to_string(i % 997) + ".example/page/" + std::to_string(i),
                    "A saved page, number " + std::to_string(i), "Some text of the page.",
                    i % 3 == 0 ? "why I kept it" : "")
        .run();
    const int64_t id = db->last_insert_rowid();
    if (i % 2 == 0) set_page_tags(id, "topic" + std::to_string(i % 40), *db);
  }
  db->commit();
}

// A connected TCP socket from `source` to 127.0.0.1:`port`, or -1.
int connect_from(const char* source, int port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Clients that send `request` and then neither send nor read; each the
// server closes comes back after `comeback` (never, when zero).
class Lingerers {
 public:
  Lingerers(int port, std::vector<std::string> sources, std::string request, int receive_buffer,
            std::chrono::milliseconds comeback)
      : port_(port), sources_(std::move(sources)), request_(std::move(request)),
        receive_buffer_(receive_buffer), comeback_(comeback), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    for (size_t i = 0; i < sources_.size(); ++i) open(i);
    thread_ = std::thread([this] { watch(); });
  }
  ~Lingerers() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, source] : open_) ::close(fd);
    ::close(epoll_);
  }
  int dropped() const { return dropped_; }

 private:
  void open(size_t source) {
    int fd = connect_from(sources_[source].c_str(), port_, receive_buffer_);
    if (fd < 0) {
      later_.push_back({Clock::now() + comeback_, source});
      return;
    }
    [[maybe_unused]] ssize_t n = ::send(fd, request_.data(), request_.size(), MSG_NOSIGNAL);
    epoll_event event{};
    event.events = EPOLLRDHUP;
    event.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    open_[fd] = source;
  }
  void watch() {
    epoll_event events[64];
    while (!stop_) {
      int n = epoll_wait(epoll_, events, 64, 20);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        const size_t source = open_[fd];
        open_.erase(fd);
        ::close(fd);
        ++dropped_;
        if (comeback_.count() > 0) later_.push_back({Clock::now() + comeback_, source});
      }
      const Clock::time_point now = Clock::now();
      std::vector<std::pair<Clock::time_point, size_t>> waiting;
      for (const auto& [at, source] : later_) {
        if (at <= now) {
          open(source);
        } else {
          waiting.push_back({at, source});
        }
      }
      later_ = std::move(waiting);
    }
  }

  int port_;
  std::vector<std::string> sources_;
  std::string request_;
  int receive_buffer_;
  std::chrono::milliseconds comeback_;
  int epoll_;
  std::map<int, size_t> open_;
  std::vector<std::pair<Clock::time_point, size_t>> later_;
  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::thread thread_;
};

// Milliseconds for one GET /about, from connect to the server's close; -1
// when it failed.
double time_about(int port) {
  const Clock::time_point start = Clock::now();
  int fd = connect_from("127.0.0.1", port);
  if (fd < 0) return -1;
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request = "GET /about HTTP/1.1\r\nHost: localhost\r\n\r\n";
  [[maybe_unused]] ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[16384];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, n);
  ::close(fd);
  if (n < 0 || !answer.starts_with("HTTP/1.0 200")) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::vector<std::string> addresses(const char* prefix, int count, int per_address) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(1 + i / per_address));
  return out;
}

void measure(const char* label, int port, double seconds, std::vector<std::string> slow,
             std::vector<std::string> exports, const std::atomic<int>& reports) {
  const int reports_before = reports.load();
  std::vector<double> times;
  int failed = 0;
  {
    Lingerers one_byte(port, std::move(slow), "G", 0, std::chrono::milliseconds(100));
    Lingerers readers(port, std::move(exports), "GET /export/bookmarks HTTP/1.1\r\nHost: localhost\r\n\r\n",
                      4096, std::chrono::milliseconds(0));
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long peak_rss = 0;
    while (Clock::now() < end) {
      const double ms = time_about(port);
      if (ms < 0) {
        ++failed;
      } else {
        times.push_back(ms);
      }
      peak_rss = std::max(peak_rss, rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("%s\n  GET /about: %zu answered, %d failed; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", label,
                times.size(), failed, percentile(times, 0.5), percentile(times, 0.99),
                times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()));
    std::printf("  one-byte connections dropped by the server: %d; export clients cut off: %d; "
                "server reports: %d; peak RSS %.0f MiB\n",
                one_byte.dropped(), readers.dropped(), reports.load() - reports_before, peak_rss / 1024.0);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  int pages = 100000, slow = 500, exports = 20;
  double seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--pages") pages = std::atoi(argv[i + 1]);
    else if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (arg == "--slow") slow = std::atoi(argv[i + 1]);
    else if (arg == "--exports") exports = std::atoi(argv[i + 1]);
  }
  signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/moorlet-bench-slow-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  set_data_dir(dir);
  init_db();
  set_setting("semantic_search", "0");
  const Clock::time_point made = Clock::now();
  make_library(pages);
  std::printf("library of %d pages made in %.1f s\n", pages,
              std::chrono::duration<double>(Clock::now() - made).count());

  const WebContext context;
  FrontEnd front_end{[&context](const Request& request) { return dispatch_request(context, request); },
                     nullptr};
  std::atomic<int> reports{0};
  ServerOptions options;
  options.console = [](const std::string&) {};
  options.errors = [&reports](const std::string&) { reports.fetch_add(1); };
  {
    HttpServer server("127.0.0.1", 0, front_end, options);
    server.start();
    const int port = server.port();

    std::vector<double> quiet;
    for (int i = 0; i < 100; ++i) quiet.push_back(time_about(port));
    std::printf("GET /about alone: p50 %.1f ms, p99 %.1f ms\n", percentile(quiet, 0.5), percentile(quiet, 0.99));

    measure(("with " + std::to_string(slow) + " one-byte connections (127.0.1.x, 25 each) and " +
             std::to_string(exports) + " export clients that never read (127.0.2.x)")
                .c_str(),
            port, seconds, addresses("127.0.1.", slow, 25), addresses("127.0.2.", exports, 1), reports);
    measure("the same, every client on 127.0.0.1", port, seconds, addresses("127.0.0.", slow, slow),
            addresses("127.0.0.", exports, exports), reports);
    server.stop();
  }
  clear_pool();
  std::filesystem::remove_all(dir);
  return 0;
}
