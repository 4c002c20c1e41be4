#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "support/wait.h"

namespace moorlet::testing {

namespace {

// Runs a shell command line quietly; true when it exits with status 0. The
// command lines are made here, of names made here.
bool run_quietly(const std::string& command) {
  return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// What a shell command line prints on standard output.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    ::pclose(pipe);
  }
  return out;
}

}  // namespace

std::string network_namespaces_unavailable() {
  if (::geteuid() != 0) return "needs root to create network namespaces";
  if (!run_quietly("ip -V")) return "needs the ip command";
  return "";
}

NetNamespace::NetNamespace(const std::string& role) {
  static std::atomic<int> made{0};
  name_ = "moorlet-" + role + "-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
  run_quietly("ip netns del " + name_);
  if (!run_quietly("ip netns add " + name_) || !ip("link set lo up")) {
    why_ = "could not set up network namespace " + name_ + " (needs root and the ip command)";
    return;
  }
  fd_ = Fd(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
  if (!ready()) why_ = "could not open /run/netns/" + name_;
}

NetNamespace::~NetNamespace() { run_quietly("ip netns del " + name_); }

bool NetNamespace::ip(const std::string& arguments) const { return run_quietly("ip -n " + name_ + " " + arguments); }

bool NetNamespace::run(const std::string& command) const {
  return run_quietly("ip netns exec " + name_ + " " + command);
}

std::string NetNamespace::output(const std::string& command) const {
  return command_output("ip netns exec " + name_ + " " + command);
}

VethPair::VethPair(const std::string& role, const std::string& a_device, const std::string& b_device,
                   bool link_local)
    : a_(role + "-a"), b_(role + "-b") {
  why_ = join(a_device, b_device, link_local);
  ready_ = why_.empty();
}

std::string VethPair::join(const std::string& a_device, const std::string& b_device, bool link_local) {
  if (!a_.ready()) return a_.why();
  if (!b_.ready()) return b_.why();
  if (link_local) {
    // Without duplicate address detection the addresses are usable at once.
    for (const NetNamespace* ns : {&a_, &b_}) {
      if (!ns->run("sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0")) {
        return "cannot turn duplicate address detection off in " + ns->name();
      }
    }
  }
  if (!a_.ip("link add " + a_device + " type veth peer name " + b_device + " netns " + b_.name()) ||
      !a_.ip("link set " + a_device + " up") || !b_.ip("link set " + b_device + " up")) {
    return "cannot make the veth pair " + a_device + "/" + b_device;
  }
  if (!link_local) return "";
  const auto usable = [](const NetNamespace& ns, const std::string& device) {
    const std::string out = ns.output("ip -6 addr show dev " + device + " scope link 2>&1");
    return out.find("fe80") != std::string::npos && out.find("tentative") == std::string::npos;
  };
  if (!wait_until([&] { return usable(a_, a_device) && usable(b_, b_device); })) {
    return "the veth pair got no usable link-local addresses";
  }
  return "";
}

EnterNetns::EnterNetns(int ns_fd) : saved_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  if (saved_.get() < 0 || ::setns(ns_fd, CLONE_NEWNET) != 0) {
    throw std::runtime_error("setns into the test namespace failed");
  }
}

EnterNetns::~EnterNetns() { ::setns(saved_.get(), CLONE_NEWNET); }

void run_inside(const NetNamespace& ns, const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread([&] {
    try {
      EnterNetns inside(ns);
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
}

bool enter_private_network(std::string* why) {
  static bool entered = false;
  if (entered) return true;
  if (::geteuid() != 0) {
    *why = "needs root for a private network namespace";
    return false;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    *why = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
    return false;
  }
  if (!run_quietly("ip link set lo up")) {
    *why = "cannot bring lo up in the private network namespace";
    return false;
  }
  entered = true;
  return true;
}

}  // namespace moorlet::testing
