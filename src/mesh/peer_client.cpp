// The steps towards a mesh peer (see peer_client.h). The link wait listens
// to the link's own callbacks: established for the proof, closed for a
// handshake the stack gave up on, so that neither outcome waits out the
// bound.
#include "mesh/peer_client.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mesh/mesh_constants.h"

namespace moorlet {

namespace {

using reticulum::Link;

// Wakes a waiter from the stack's worker threads. Shared with the link's
// callbacks, which may outlive the wait.
class Wakeup {
 public:
  void notify() {
    // Taken so that a notification cannot fall between the waiter's test
    // and its sleep.
    { std::lock_guard<std::mutex> hold(mutex_); }
    changed_.notify_all();
  }

  template <typename Done>
  void wait(double seconds, Done done) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, std::chrono::duration<double>(seconds), done);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

PeerClient::PeerClient(std::shared_ptr<reticulum::Reticulum> stack) : stack_(std::move(stack)) {}

bool PeerClient::find_path(const reticulum::Bytes& hash, double seconds, const std::function<void()>& on_request) {
  if (stack_->has_path(hash)) return true;
  stack_->request_path(hash);
  if (on_request) on_request();
  return stack_->wait_for_path(hash, seconds);
}

std::shared_ptr<reticulum::Destination> PeerClient::recall_server(const reticulum::Bytes& hash) {
  std::optional<reticulum::Identity> identity = stack_->recall_identity(hash);
  if (!identity) return nullptr;
  return std::make_shared<reticulum::Destination>(*identity, reticulum::Direction::OUT,
                                                  reticulum::DestinationType::SINGLE, MESH_APP_NAME,
                                                  std::vector<std::string>{MESH_ASPECT});
}

std::shared_ptr<Link> PeerClient::open_link(const reticulum::Destination& server, double seconds) {
  std::shared_ptr<Link> link = stack_->open_link(server);
  auto wakeup = std::make_shared<Wakeup>();
  auto wake = [wakeup](const std::shared_ptr<Link>&) { wakeup->notify(); };
  link->set_established_callback(wake);
  link->set_closed_callback(wake);
  wakeup->wait(seconds, [&] { return link->status() != Link::Status::PENDING; });
  return link;
}

std::shared_ptr<reticulum::RequestReceipt> PeerClient::request(Link& link, const reticulum::Value& record,
                                                               double timeout, double seconds) {
  std::shared_ptr<reticulum::RequestReceipt> receipt = link.request(MESH_REQUEST_PATH, record, timeout);
  receipt->wait(seconds);
  return receipt;
}

}  // namespace moorlet
