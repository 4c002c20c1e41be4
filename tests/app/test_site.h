// A web site at a public test address for end-to-end tests of the real
// program: HTTPS on SITE_ADDRESS, which the test puts on the loopback device
// of its private network namespace (see mesh_network.h), so that the guarded
// fetcher, which refuses loopback and private addresses, fetches from it.
//
// Not thread-safe; one per test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/process.h"
#include "http/socket.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace moorlet::testing {

// The public test address the web site sits on.
inline constexpr const char* SITE_ADDRESS = "203.0.113.5";

// A web site over HTTPS at SITE_ADDRESS, served by `openssl s_server` from a
// directory of files, with a self-signed certificate for that address. Every
// web address is saved and fetched in its https form, and the fetcher checks
// certificates, so an instance that imports from the site runs under
// launcher(): in a mount namespace of its own where that certificate stands
// in for the system's CA bundle. Nothing outside the process's namespaces
// changes.
class TestSite {
 public:
  bool start(const std::vector<std::pair<std::string, std::string>>& files, std::string* why) {
    const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    Finished address = run_to_end(
        {"ip", "addr", "replace", std::string(SITE_ADDRESS) + "/32", "dev", "lo"}, dir_.path(), env, dir_.path());
    if (address.status != 0) return fail(why, "cannot add the site address: " + address.err);
    Finished cert = run_to_end(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
         "-days", "2", "-subj", std::string("/CN=") + SITE_ADDRESS, "-addext",
         std::string("subjectAltName=IP:") + SITE_ADDRESS},
        dir_.path(), env, dir_.path());
    if (cert.status != 0) return fail(why, "openssl cannot make a certificate: " + cert.err);
    const std::string www = dir_.file("www");
    std::filesystem::create_directories(www);
    for (const auto& [name, contents] : files) std::ofstream(www + "/" + name) << contents;
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"openssl", "s_server", "-quiet", "-WWW", "-accept",
                                 std::string(SITE_ADDRESS) + ":443", "-cert", dir_.file("cert.pem"), "-key",
                                 dir_.file("key.pem")},
        www, env, dir_.file("server_out.txt"), dir_.file("server_err.txt"));
    const auto accepts = [] {
      Socket probe(::socket(AF_INET, SOCK_STREAM, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(443);
      inet_pton(AF_INET, SITE_ADDRESS, &address.sin_addr);
      return ::connect(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    };
    if (wait_until(accepts, std::chrono::seconds(5))) return true;
    return fail(why, "openssl s_server did not come up: " + read_file(dir_.file("server_err.txt")));
  }

  // Freezes the server: the kernel still takes new connections into the
  // listen queue, but nothing answers them until resume().
  void pause() { server_->pause(); }
  void resume() { server_->resume(); }

  // Connections the kernel has taken for the site and the frozen server has
  // not: fetches that have reached the site and wait for its answer.
  static int waiting_connections() {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    int count = 0;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      // The listening socket's receive queue counts connections not yet accepted.
      if (local == LOCAL_HEX && state == "0A") count += std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return count;
  }

  std::vector<std::string> launcher() const {
    return {"unshare", "-m", "sh", "-c",
            "mount --bind '" + dir_.file("cert.pem") + "' /etc/ssl/certs/ca-certificates.crt && exec \"$@\"", "sh"};
  }

 private:
  // SITE_ADDRESS:443 as /proc/net/tcp writes it: the address's bytes as
  // one little-endian word, then the port.
  static constexpr const char* LOCAL_HEX = "057100CB:01BB";

  static bool fail(std::string* why, const std::string& reason) {
    *why = reason;
    return false;
  }

  TempDir dir_;
  std::unique_ptr<Child> server_;
};

}  // namespace moorlet::testing
