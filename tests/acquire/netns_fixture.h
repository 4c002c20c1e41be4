// Test fixtures for real HTTP without touching the machine's own networks:
// two network namespaces joined by a veth pair, a client side (203.0.113.1)
// that the test thread enters, and a server side (203.0.113.2 and .3) where a
// small scripted HTTP server runs. The addresses are from TEST-NET-3, which
// the address guard allows, so the fetcher runs with its real guard.
//
// Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN) and the ip tool; NetnsLab::
// create says why it cannot, so tests can skip with that reason. EnterNetns
// and Fd come from support/netns.h.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"

namespace moorlet::testing {

inline constexpr const char* CLIENT_ADDRESS = "203.0.113.1";
inline constexpr const char* SITE_A = "203.0.113.2";
inline constexpr const char* SITE_B = "203.0.113.3";

// Two namespaces and the veth pair between them (support/netns.h), with
// the client and site addresses on its ends; removed on destruction.
class NetnsLab {
 public:
  // Returns the lab, or nullptr with `why` set when it cannot be built here.
  static std::unique_ptr<NetnsLab> create(std::string& why) {
    why = network_namespaces_unavailable();
    if (!why.empty()) return nullptr;
    std::unique_ptr<NetnsLab> lab(new NetnsLab);
    const NetNamespace& client = lab->pair_.a();
    const NetNamespace& server = lab->pair_.b();
    if (!lab->pair_.ready()) {
      why = lab->pair_.why();
      return nullptr;
    }
    if (!client.ip(std::string("addr add ") + CLIENT_ADDRESS + "/24 dev vc") ||
        !server.ip(std::string("addr add ") + SITE_A + "/24 dev vs") ||
        !server.ip(std::string("addr add ") + SITE_B + "/24 dev vs")) {
      why = "could not put the lab's addresses on its veth pair";
      return nullptr;
    }
    return lab;
  }

  int client_fd() const { return pair_.a().fd(); }
  int server_fd() const { return pair_.b().fd(); }

 private:
  NetnsLab() : pair_("acq", "vc", "vs") {}

  VethPair pair_;
};

struct FixtureRequest {
  std::string site;  // the server address the request arrived at
  std::string method, path;
  std::map<std::string, std::string> headers;  // names lower-cased
};

// What the server sends back, and how.
struct Reply {
  std::shared_ptr<const std::string> bytes;  // status line, headers and body; shared, as
                                             // some are many megabytes
  std::chrono::milliseconds delay{0};      // wait before sending anything
  std::size_t stall_at = std::string::npos;  // send this many bytes, then ...
  std::chrono::milliseconds stall{0};      // ... wait this long before the rest
};

// Exactly these bytes.
inline Reply raw_reply(std::string bytes) {
  Reply reply;
  reply.bytes = std::make_shared<const std::string>(std::move(bytes));
  return reply;
}

// An ordinary HTTP/1.1 answer with Content-Length and Connection: close.
inline Reply http_reply(const std::string& status, const std::string& body,
                        const std::vector<std::string>& headers = {}) {
  std::string out = "HTTP/1.1 " + status + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out.reserve(out.size() + body.size());
  out += body;
  return raw_reply(std::move(out));
}

inline Reply redirect_reply(int status, const std::string& location, const std::string& body = "") {
  return http_reply(std::to_string(status) + " Moved", body,
                    {"Location: " + location, "Content-Type: text/html"});
}

// One accepted connection's bytes: plain, or through TLS (tls_site.h).
class FixtureStream {
 public:
  virtual ~FixtureStream() = default;
  // Like recv: bytes read, 0 at the end, negative on failure.
  virtual ssize_t read(char* buf, std::size_t size) = 0;
  virtual bool write(std::string_view data) = 0;
  // Nothing more will be sent.
  virtual void finish() = 0;
};

class PlainStream : public FixtureStream {
 public:
  explicit PlainStream(Fd fd) : fd_(std::move(fd)) {}
  ssize_t read(char* buf, std::size_t size) override { return ::recv(fd_.get(), buf, size, 0); }
  bool write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void finish() override { ::shutdown(fd_.get(), SHUT_WR); }

 private:
  Fd fd_;
};

// Wraps the connections of a FixtureServer that serves TLS on port().
class FixtureTls {
 public:
  virtual ~FixtureTls() = default;
  virtual int port() const = 0;
  // The connection's stream, or nullptr when its handshake failed.
  virtual std::unique_ptr<FixtureStream> accept(Fd fd) const = 0;
};

// A scripted HTTP server on port 80 of both site addresses (with `tls`, on
// its port and through it), inside the lab's server namespace. Routes are
// keyed by "site path", e.g. "203.0.113.2 /a".
class FixtureServer {
 public:
  using Handler = std::function<Reply(const FixtureRequest&)>;

  FixtureServer(const NetnsLab& lab, std::map<std::string, Handler> routes,
                std::shared_ptr<const FixtureTls> tls = nullptr)
      : routes_(std::move(routes)), tls_(std::move(tls)) {
    std::promise<std::string> ready;  // "" once listening, else the reason it is not
    std::future<std::string> started = ready.get_future();
    accept_thread_ = std::thread([this, &lab, &ready] {
      try {
        EnterNetns in_server(lab.server_fd());
        for (const char* site : {SITE_A, SITE_B}) listeners_.push_back(listen_on(site, tls_ ? tls_->port() : 80));
      } catch (const std::exception& e) {
        ready.set_value(e.what());
        return;
      }
      ready.set_value("");
      serve();
    });
    std::string error = started.get();
    if (!error.empty()) {
      accept_thread_.join();
      throw std::runtime_error(error);
    }
  }

  ~FixtureServer() {
    stop_ = true;
    accept_thread_.join();
    for (auto& t : connections_) t.join();
  }

  std::vector<FixtureRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

 private:
  static Fd listen_on(const char* address, int port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 16) != 0) {
      throw std::runtime_error(std::string("fixture server cannot listen on ") + address);
    }
    return fd;
  }

  void serve() {
    while (!stop_) {
      pollfd fds[2] = {{listeners_[0].get(), POLLIN, 0}, {listeners_[1].get(), POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        int client = ::accept4(listeners_[i].get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        timeval limit{5, 0};  // no fixture connection outlives a stuck client for long
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string site = i == 0 ? SITE_A : SITE_B;
        connections_.emplace_back([this, client, site] { handle(Fd(client), site); });
      }
    }
  }

  void handle(Fd fd, const std::string& site) {
    std::unique_ptr<FixtureStream> stream =
        tls_ ? tls_->accept(std::move(fd)) : std::make_unique<PlainStream>(std::move(fd));
    if (!stream) return;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      ssize_t n = stream->read(buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    FixtureRequest request;
    request.site = site;
    std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    request.method = head.substr(0, sp1);
    request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t line = head.find("\r\n");
    while (line != std::string::npos) {
      std::size_t next = head.find("\r\n", line + 2);
      std::string h = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      std::size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t v = h.find_first_not_of(' ', colon + 1);
        request.headers[name] = v == std::string::npos ? "" : h.substr(v);
      }
      line = next;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(request);
    }
    auto route = routes_.find(site + " " + request.path);
    Reply reply = route == routes_.end() ? http_reply("404 Not Found", "<p>no such page</p>")
                                         : route->second(request);
    if (!sleep_unless_stopped(reply.delay)) return;
    std::string_view bytes = *reply.bytes;
    std::size_t first = std::min(reply.stall_at, bytes.size());
    if (!stream->write(bytes.substr(0, first))) return;
    if (first < bytes.size()) {
      if (!sleep_unless_stopped(reply.stall)) return;
      stream->write(bytes.substr(first));
    }
    stream->finish();
    // Let the client read to the end before the socket closes.
    while (stream->read(buf, sizeof buf) > 0) {
    }
  }

  bool sleep_unless_stopped(std::chrono::milliseconds total) {
    auto end = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < end) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::map<std::string, Handler> routes_;
  std::shared_ptr<const FixtureTls> tls_;
  std::vector<Fd> listeners_;
  std::thread accept_thread_;
  std::vector<std::thread> connections_;  // touched only by the accept thread until join
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<FixtureRequest> log_;
};

}  // namespace moorlet::testing
