// A small mesh of real processes for end-to-end tests: a moorlet-relay and
// moorlet instances, each with its own HOME, data directory and mesh
// configuration that joins the relay over TCP on 127.0.0.1, all inside a
// network namespace of the test's own with only loopback up. Nothing can
// leave the machine, and fixed ports are free.
//
// Usage: call enter_private_network() (support/netns.h) first (it needs
// root; skip the test when it returns false), then start_relay(), then
// start_instance() for each instance and start_gateway() for a
// moorlet-gateway pointed at one.
// stop_instance() and restart_instance() kill an instance and start it again
// on the same HOME (same identity, hash and database). Every process is
// killed when the MeshNetwork goes away.
//
// Not thread-safe; one per test. Entering the namespace is for good: the
// rest of the test process stays in it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/process.h"
#include "base/url_codec.h"
#include "http/socket.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "support/loopback_http.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace moorlet::testing {

// One HTTP exchange with 127.0.0.1:`port`; the whole reply, or "" when the
// connection failed.
inline std::string http_exchange(int port, const std::string& request) {
  return loopback_http_exchange(port, request, 90);  // a subscribe waits for the mesh
}

// The HTTP status of a reply from http_exchange(), or 0 when there is none.
inline int http_status(const std::string& reply) {
  std::smatch match;
  if (!std::regex_search(reply, match, std::regex("^HTTP/1\\.[01] (\\d{3})"))) return 0;
  return std::stoi(match[1]);
}

// What a browser does with one instance's (or gateway's) pages: keeps the
// CSRF cookie the answers set and sends it back, with the matching _csrf
// field in every form it posts. Values are form-encoded.
class Browser {
 public:
  explicit Browser(int port) : port_(port) {}

  std::string get(const std::string& target) {
    return remember(http_exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + cookie_line() + "\r\n"));
  }

  // Posts `fields`; fetches "/" first when no cookie is known yet.
  std::string post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    if (token_.empty()) get("/");
    std::string form = "_csrf=" + token_;
    for (const auto& [name, value] : fields) form += "&" + percent_encode(name) + "=" + percent_encode(value);
    return remember(http_exchange(port_, "POST " + target + " HTTP/1.1\r\nHost: localhost\r\n" + cookie_line() +
                                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                             std::to_string(form.size()) + "\r\n\r\n" + form));
  }

 private:
  std::string cookie_line() const { return token_.empty() ? "" : "Cookie: _csrf=" + token_ + "\r\n"; }

  std::string remember(std::string reply) {
    std::smatch match;
    if (std::regex_search(reply, match, std::regex("Set-Cookie: _csrf=([0-9a-f]+);"))) token_ = match[1];
    return reply;
  }


  int port_;
  std::string token_;
};

class MeshNetwork {
 public:
  static constexpr int RELAY_PORT = 4242;

  struct Instance {
    std::string home;
    std::string data_dir;  // HOME/.moorlet
    int http_port = 0;
    std::string dest_hash;  // 32 lowercase hex digits, from the banner
    std::unique_ptr<Child> process;
    int requested_port = 0;
    std::vector<std::string> launcher;  // put before the program's own command line
  };

  struct Gateway {
    static constexpr int PORT = 8080;  // fixed in moorlet-gateway
    std::string home;
    std::string identity_hash;  // 32 lowercase hex digits, from its first line
    std::unique_ptr<Child> process;
  };

  // Runs `change` against an instance's database (pages, settings) from
  // this process; the instance reads settings afresh on every request.
  static void with_database(const Instance& instance, const std::function<void()>& change) {
    set_data_dir(instance.data_dir);
    clear_pool();
    init_db();
    change();
    clear_pool();
  }

  // Starts the relay, listening on 127.0.0.1:RELAY_PORT. False when it does
  // not come up.
  bool start_relay() {
    const std::string dir = dir_.file("relay");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/config") << "[reticulum]\n  enable_transport = Yes\n\n[interfaces]\n"
                                      "  [[Relay Server]]\n    type = TCPServerInterface\n"
                                      "    listen_ip = 127.0.0.1\n    listen_port = "
                                   << RELAY_PORT << "\n";
    relay_ = std::make_unique<Child>(std::vector<std::string>{RELAY, "--config", dir}, dir, base_env(dir),
                                     dir + "/out.txt", dir + "/err.txt");
    return relay_->started() && relay_->wait_for_output("listening", std::chrono::seconds(10));
  }

  std::string relay_output() const { return relay_ ? relay_->out() + relay_->err() : ""; }

  // Starts an instance on HTTP port `http_port` after `prepare` has filled
  // its database (settings, pages). Its mesh configuration names the relay
  // only. `launcher`, when given, runs the program (e.g. a wrapper that
  // prepares a mount namespace and ends with exec "$@"). Returns nullptr
  // when it does not print its banner in time.
  Instance* start_instance(const std::string& name, int http_port, const std::function<void()>& prepare,
                           const std::vector<std::string>& launcher = {}) {
    auto instance = std::make_unique<Instance>();
    instance->home = dir_.file(name);
    instance->data_dir = instance->home + "/.moorlet";
    instance->requested_port = http_port;
    instance->launcher = launcher;
    write_relay_client_config(instance->home + "/rns");
    with_database(*instance, [&] {
      set_setting("transport_host", "127.0.0.1");
      set_setting("transport_port", std::to_string(RELAY_PORT));
      prepare();
    });
    if (!launch(*instance)) return nullptr;
    instances_.push_back(std::move(instance));
    return instances_.back().get();
  }

  // Kills a running instance (as a crash or power cut would).
  static void stop_instance(Instance& instance) { instance.process.reset(); }

  // Starts a stopped instance again on its HOME: same database, identity and
  // destination hash. False when it does not print its banner in time.
  static bool restart_instance(Instance& instance) { return launch(instance); }

  // Starts moorlet-gateway for `dest_hash` (any form the command accepts)
  // with a HOME of its own whose default mesh configuration (~/.reticulum)
  // joins the relay. Returns nullptr when it is not serving in time.
  Gateway* start_gateway(const std::string& dest_hash) {
    gateway_ = std::make_unique<Gateway>();
    gateway_->home = dir_.file("gateway");
    write_relay_client_config(gateway_->home + "/.reticulum");
    gateway_->process = std::make_unique<Child>(std::vector<std::string>{GATEWAY, dest_hash}, gateway_->home,
                                                base_env(gateway_->home), gateway_->home + "/out.txt",
                                                gateway_->home + "/err.txt");
    if (!gateway_->process->wait_for_output("Open http://localhost:8080 in your browser", std::chrono::seconds(30))) {
      return nullptr;
    }
    std::smatch match;
    const std::string out = gateway_->process->out();
    if (!std::regex_search(out, match, std::regex("Gateway identity: <([0-9a-f]{32})>"))) return nullptr;
    gateway_->identity_hash = match[1];
    return gateway_.get();
  }

  std::string gateway_output() const { return gateway_ ? gateway_->process->out() + gateway_->process->err() : ""; }

 private:
  static inline const std::string MOORLET = std::string(MOORLET_BINARY_DIR) + "/src/app/moorlet";
  static inline const std::string RELAY = std::string(MOORLET_BINARY_DIR) + "/src/relay/moorlet-relay";

  static inline const std::string GATEWAY = std::string(MOORLET_BINARY_DIR) + "/src/gateway/moorlet-gateway";

  static std::vector<std::string> base_env(const std::string& home) {
    return {"HOME=" + home, "PATH=/usr/bin:/bin"};
  }

  // A mesh configuration in `dir` that joins the relay and nothing else.
  static void write_relay_client_config(const std::string& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/config") << "[reticulum]\n  enable_transport = False\n  share_instance = No\n\n"
                                      "[interfaces]\n  [[TCP Transport]]\n    type = TCPClientInterface\n"
                                      "    enabled = yes\n    target_host = 127.0.0.1\n    target_port = "
                                   << RELAY_PORT << "\n";
  }

  // Runs the instance's program and reads its port and hash off the banner.
  static bool launch(Instance& instance) {
    std::vector<std::string> env = base_env(instance.home);
    env.push_back("RNS_CONFIG_DIR=" + instance.home + "/rns");
    std::vector<std::string> argv = instance.launcher;
    for (const std::string& arg : {MOORLET, std::string("--port"), std::to_string(instance.requested_port)}) {
      argv.push_back(arg);
    }
    instance.process = std::make_unique<Child>(argv, instance.home, env, instance.home + "/out.txt",
                                               instance.home + "/err.txt");
    if (!instance.process->wait_for_output("(share this so friends can subscribe)\n", std::chrono::seconds(30))) {
      return false;
    }
    const std::string out = instance.process->out();
    std::smatch match;
    if (!std::regex_search(out, match, std::regex("Open http://localhost:(\\d+) in your browser"))) return false;
    instance.http_port = std::stoi(match[1]);
    if (!std::regex_search(out, match, std::regex("Destination hash: <([0-9a-f]{32})>"))) return false;
    instance.dest_hash = match[1];
    return true;
  }

  TempDir dir_;
  std::unique_ptr<Child> relay_;
  std::unique_ptr<Gateway> gateway_;
  std::vector<std::unique_ptr<Instance>> instances_;
};

}  // namespace moorlet::testing
