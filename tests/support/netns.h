// Network namespaces for tests that need real networking without touching
// the machine's own: named namespaces (ip netns) with only loopback up, a
// veth pair joining two of them, a thread or the whole process moved into
// one. Nothing sent inside a namespace made here can leave it.
//
// Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN) and the ip tool; tests skip
// with network_namespaces_unavailable() or a namespace's why().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "support/fd.h"

namespace moorlet::testing {

// Why network namespaces cannot be made here, or "" when they can.
std::string network_namespaces_unavailable();

// A named network namespace with only `lo` up, removed on destruction with
// every device in it. Its name, "moorlet-<role>-<pid>-<n>", is unique in
// this process; a leftover of that name (from a killed run that had our
// process id) is removed first.
class NetNamespace {
 public:
  explicit NetNamespace(const std::string& role);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool ready() const { return fd_.get() >= 0; }
  const std::string& why() const { return why_; }  // when not ready
  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }  // for setns

  // Runs `ip -n <name> <arguments>`; true when it succeeds.
  bool ip(const std::string& arguments) const;
  // Runs a shell command line inside the namespace; true on status 0.
  bool run(const std::string& command) const;
  // What a shell command line run inside the namespace prints.
  std::string output(const std::string& command) const;

 private:
  std::string name_, why_;
  Fd fd_;
};

// Two namespaces joined by a veth pair: `a_device` in a(), `b_device` in
// b(), both up. With link_local, duplicate address detection is off in both
// and the pair is ready once each end has a usable IPv6 link-local address.
// Deleting a namespace deletes its end, and with it the pair.
class VethPair {
 public:
  VethPair(const std::string& role, const std::string& a_device, const std::string& b_device,
           bool link_local = false);

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const NetNamespace& a() const { return a_; }
  const NetNamespace& b() const { return b_; }

 private:
  // Sets the pair up; why it cannot, or "".
  std::string join(const std::string& a_device, const std::string& b_device, bool link_local);

  NetNamespace a_, b_;
  bool ready_ = false;
  std::string why_;
};

// Moves the calling thread into a namespace for its lifetime; threads it
// starts meanwhile (and sockets it opens) stay there. Throws
// std::runtime_error when it cannot.
class EnterNetns {
 public:
  explicit EnterNetns(int ns_fd);
  explicit EnterNetns(const NetNamespace& ns) : EnterNetns(ns.fd()) {}
  ~EnterNetns();
  EnterNetns(const EnterNetns&) = delete;
  EnterNetns& operator=(const EnterNetns&) = delete;

 private:
  Fd saved_;
};

// Runs `work` on a thread of its own inside `ns` and waits for it; what
// it throws (or entering the namespace throws) is thrown here.
void run_inside(const NetNamespace& ns, const std::function<void()>& work);

// Moves this process (its calling thread, before any other is started) into
// a new network namespace with loopback up, for good; later calls do
// nothing. False with `why` when that is not possible, e.g. without root.
bool enter_private_network(std::string* why);

}  // namespace moorlet::testing
