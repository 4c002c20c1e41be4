// rns_test_leaf: a small mesh node for tests and benchmarks that run the
// stack as separate processes. It serves one destination and is driven one
// command per line on stdin; it answers one line per event on stdout, so a
// driver can wait for lines with deadlines instead of sleeping.
//
//   rns_test_leaf --config DIR
//
// DIR/config is the stack's configuration file (interfaces, log level);
// DIR/leaf_identity keeps the node's identity across restarts, so a
// restarted leaf is reachable under the same destination hash.
//
// The destination is "rnstest.leaf" with two request paths:
//   /bytes   data N (integer) -> N bytes of a pattern derived from N that
//            bz2 cannot shrink, so the response size is the transfer size
//   /whoami  -> the caller's identity hash, or nil when it did not identify
//
// Commands (HASH is 32 hex digits, SECONDS a decimal number):
//   announce                  -> "announced HASH"
//   has_path HASH             -> "path HASH HOPS" | "path HASH none"
//   wait_path HASH SECONDS    -> the same, after waiting for a path
//   request_path HASH SECONDS -> asks the network first, then as wait_path
//   forget HASH               -> "forgot HASH"
//   link HASH SECONDS         -> "link up" | "link failed"
//   identify                  -> "identified yes|no"
//   request ID PATH N SECONDS -> "request ID sent", later "request ID receiving",
//                                then "request ID ready SIZE ok|bad|<hex>" or
//                                "request ID failed"
//   teardown                  -> "teardown done"
//   online SECONDS            -> "online yes|no" (every interface connected)
//   peers SECONDS             -> "peers N": LAN peers, after waiting for one
//   usage                     -> "usage RSS_KB CPU_MS" of this process
//   quit                      -> exits 0
// Unprompted: "ready HASH IDENTITY" at start, "baseline RSS_KB" before the
// stack starts, "inbound link up", "inbound link closed REASON", "link closed
// REASON", "served PATH from WHO", "log: ..." for the stack's log.
//
// Thread-safety: stdout lines are written whole under one lock.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reticulum/auto_interface.h"
#include "reticulum/destination.h"
#include "reticulum/identity.h"
#include "reticulum/link.h"
#include "reticulum/log.h"
#include "reticulum/msgpack.h"
#include "reticulum/reticulum.h"

namespace {

using namespace reticulum;

std::mutex output_mutex;

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(output_mutex);
  std::cout << line << '\n' << std::flush;
}

// N bytes from a xorshift generator seeded with N: incompressible, and the
// receiver can check every byte without being told more than N.
Bytes pattern(uint64_t size) {
  Bytes out(size);
  uint64_t state = size * 0x9E3779B97F4A7C15ull + 1;
  for (uint64_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<uint8_t>(state >> 24);
  }
  return out;
}

long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

const char* reason_name(Link::TeardownReason reason) {
  switch (reason) {
    case Link::TeardownReason::NONE: return "none";
    case Link::TeardownReason::TIMEOUT: return "timeout";
    case Link::TeardownReason::INITIATOR_CLOSED: return "initiator_closed";
    case Link::TeardownReason::DESTINATION_CLOSED: return "destination_closed";
  }
  return "?";
}

template <typename Condition>
bool wait_for(double seconds, Condition condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Leaf {
 public:
  explicit Leaf(const std::string& config_dir) {
    say("baseline " + std::to_string(rss_kb()));
    const std::string identity_path = config_dir + "/leaf_identity";
    identity_ = std::filesystem::exists(identity_path) ? Identity::load(identity_path) : Identity::create();
    if (!std::filesystem::exists(identity_path)) identity_.save(identity_path);
    ReticulumOptions options;
    options.config_dir = config_dir;
    rns_ = std::make_unique<Reticulum>(options);
    destination_ = rns_->register_destination(std::make_shared<Destination>(
        identity_, Direction::IN, DestinationType::SINGLE, "rnstest", std::vector<std::string>{"leaf"}));
    destination_->register_request_handler("/bytes", serve_bytes, RequestPolicy::ALLOW_ALL);
    destination_->register_request_handler("/whoami", serve_whoami, RequestPolicy::ALLOW_ALL);
    destination_->set_link_established_callback([](std::shared_ptr<Link> link) {
      say("inbound link up");
      link->set_closed_callback([](const std::shared_ptr<Link>& closed) {
        say(std::string("inbound link closed ") + reason_name(closed->teardown_reason()));
      });
    });
    rns_->announce(*destination_);
    say("ready " + to_hex(destination_->hash()) + " " + to_hex(identity_.hash()));
  }

  ~Leaf() {
    // Stop the stack first: it closes the link, which fails what is still
    // pending; watchers also give up once stopping_ is set.
    stopping_ = true;
    link_.reset();
    rns_.reset();
    for (auto& watcher : watchers_) watcher.join();
  }

  // Runs one command line; false after "quit".
  bool run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.empty()) return true;
    if (command == "quit") return false;
    try {
      if (command == "announce") {
        rns_->announce(*destination_);
        say("announced " + to_hex(destination_->hash()));
      } else if (command == "has_path" || command == "wait_path" || command == "request_path") {
        std::string hex;
        double seconds = 0;
        in >> hex >> seconds;
        Bytes hash = from_hex(hex);
        if (command == "request_path" && !rns_->has_path(hash)) rns_->request_path(hash);
        wait_for(seconds, [&] { return rns_->has_path(hash); });
        auto hops = rns_->hops_to(hash);
        say("path " + hex + " " + (hops ? std::to_string(*hops) : "none"));
      } else if (command == "forget") {
        std::string hex;
        in >> hex;
        rns_->transport().drop_path(from_hex(hex));
        say("forgot " + hex);
      } else if (command == "link") {
        open_link(in);
      } else if (command == "identify") {
        say(std::string("identified ") + (link_ && link_->identify(identity_) ? "yes" : "no"));
      } else if (command == "request") {
        request(in);
      } else if (command == "teardown") {
        if (link_) link_->teardown();
        say("teardown done");
      } else if (command == "online") {
        double seconds = 0;
        in >> seconds;
        bool online = wait_for(seconds, [&] {
          for (const auto& interface : rns_->transport().interfaces()) {
            if (!interface->online()) return false;
          }
          return true;
        });
        say(std::string("online ") + (online ? "yes" : "no"));
      } else if (command == "peers") {
        double seconds = 0;
        in >> seconds;
        size_t peers = 0;
        wait_for(seconds, [&] {
          peers = 0;
          for (const auto& interface : rns_->transport().interfaces()) {
            if (auto* lan = dynamic_cast<const AutoInterface*>(interface.get())) peers += lan->peers().size();
          }
          return peers > 0;
        });
        say("peers " + std::to_string(peers));
      } else if (command == "usage") {
        say("usage " + std::to_string(rss_kb()) + " " + std::to_string(cpu_ms()));
      } else {
        say("error unknown command " + command);
      }
    } catch (const std::exception& e) {
      say("error " + command + ": " + e.what());
    }
    return true;
  }

 private:
  static std::optional<Value> serve_bytes(const std::string& path, const Value& data, const Bytes&, const Bytes&,
                                          const std::optional<Identity>&, double) {
    // Nothing larger than the stack would accept anyway: a typo must not
    // make the node allocate without bound.
    if (!data.is_number_unsigned() || data.get<uint64_t>() > DEFAULT_MAX_RESOURCE_SIZE) return std::nullopt;
    say("served " + path + " " + std::to_string(data.get<uint64_t>()));
    return binary_value(pattern(data.get<uint64_t>()));
  }

  static std::optional<Value> serve_whoami(const std::string& path, const Value&, const Bytes&, const Bytes&,
                                           const std::optional<Identity>& remote, double) {
    say("served " + path + " from " + (remote ? to_hex(remote->hash()) : std::string("anonymous")));
    return remote ? binary_value(remote->hash()) : Value(nullptr);
  }

  void open_link(std::istringstream& in) {
    std::string hex;
    double seconds = 0;
    in >> hex >> seconds;
    Bytes hash = from_hex(hex);
    auto identity = rns_->recall_identity(hash);
    if (!identity) {
      say("link failed unknown destination");
      return;
    }
    Destination peer(*identity, Direction::OUT, DestinationType::SINGLE, "rnstest", {"leaf"});
    link_ = rns_->open_link(peer);
    link_->set_closed_callback([](const std::shared_ptr<Link>& closed) {
      say(std::string("link closed ") + reason_name(closed->teardown_reason()));
    });
    auto link = link_;
    bool up = wait_for(seconds, [&] {
      auto status = link->status();
      return status == Link::Status::ACTIVE || status == Link::Status::CLOSED;
    });
    say(up && link->status() == Link::Status::ACTIVE ? "link up" : "link failed");
  }

  void request(std::istringstream& in) {
    std::string id, path;
    uint64_t size = 0;
    double seconds = 0;
    in >> id >> path >> size >> seconds;
    if (!link_) {
      say("request " + id + " failed");
      return;
    }
    auto started = std::chrono::steady_clock::now();
    auto receipt = link_->request(path, Value(size), seconds);
    say("request " + id + " sent");
    watchers_.emplace_back([this, receipt, id, size, started] {
      bool receiving = false;
      while (!receipt->wait(0.02)) {
        if (stopping_) return;
        if (!receiving && receipt->status() == RequestReceipt::Status::RECEIVING) {
          receiving = true;
          say("request " + id + " receiving");
        }
      }
      double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      auto response = receipt->response();
      if (receipt->status() != RequestReceipt::Status::READY || !response) {
        say("request " + id + " failed " + std::to_string(elapsed));
        return;
      }
      auto bytes = bytes_of(*response);
      std::string verdict;
      if (!bytes) {
        verdict = "0 " + response->dump();
      } else if (bytes->size() == size) {
        verdict = std::to_string(bytes->size()) + (*bytes == pattern(size) ? " ok" : " bad");
      } else {
        verdict = std::to_string(bytes->size()) + " " + to_hex(*bytes);
      }
      say("request " + id + " ready " + verdict + " " + std::to_string(elapsed));
    });
  }

  Identity identity_ = Identity::create();
  std::unique_ptr<Reticulum> rns_;
  std::shared_ptr<Destination> destination_;
  std::shared_ptr<Link> link_;
  std::vector<std::thread> watchers_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

int main(int argc, char** argv) {
  std::string config_dir;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--config") config_dir = argv[++i];
  }
  if (config_dir.empty()) {
    std::cerr << "usage: rns_test_leaf --config DIR\n";
    return 2;
  }
  set_log_sink([](const std::string& line) { say("log: " + line); });
  try {
    Leaf leaf(config_dir);
    std::string line;
    while (std::getline(std::cin, line) && leaf.run(line)) {
    }
  } catch (const std::exception& e) {
    say(std::string("fatal ") + e.what());
    return 1;
  }
  set_log_sink(nullptr);
  return 0;
}
