// The mesh client's way to a Moorlet peer, step by step: find a path to its
// destination hash, recall its server destination, bring a link up, send a
// request record on the request path and wait for the answer. The site-list
// client and the standalone gateway are both built on it; each keeps its
// own failure texts, console lines and use of the link.
//
// Every wait ends the moment the stack reports the event it waits for (the
// path learned from an announce or path response, the link's proof or its
// close, the receipt's conclusion) and otherwise at its bound in seconds.
//
//   PeerClient peer(stack);
//   if (!peer.find_path(hash, 15)) ...                 // no path
//   auto server = peer.recall_server(hash);            // nullptr: no identity
//   auto link = peer.open_link(*server, 15);           // ACTIVE when it came up
//   auto receipt = PeerClient::request(*link, record, 30, 30);
//
// Thread-safety: a PeerClient holds only the stack, and its methods may run
// on any number of threads at once. open_link() takes the new link's
// established and closed callbacks for its wait; the link is then the
// caller's. Nothing here throws but what the stack throws.
#pragma once

#include <functional>
#include <memory>

#include "reticulum/bytes.h"
#include "reticulum/destination.h"
#include "reticulum/link.h"
#include "reticulum/msgpack.h"
#include "reticulum/request_receipt.h"
#include "reticulum/reticulum.h"

namespace moorlet {

class PeerClient {
 public:
  // `stack` is the running mesh stack.
  explicit PeerClient(std::shared_ptr<reticulum::Reticulum> stack);

  // True when the stack knows a path to `hash`. Otherwise asks the network
  // for one, calls `on_request` (when given), and waits up to `seconds` for
  // the answer; true when it came.
  bool find_path(const reticulum::Bytes& hash, double seconds, const std::function<void()>& on_request = {});

  // The peer's Moorlet server destination (outbound, single, named by
  // MESH_APP_NAME and MESH_ASPECT) for the identity the stack recalls for
  // `hash`; nullptr when it recalls none. Its hash differs from `hash` when
  // the identity announced something else under that hash.
  std::shared_ptr<reticulum::Destination> recall_server(const reticulum::Bytes& hash);

  // Opens a link to `server` and waits up to `seconds` while it is pending.
  // Returns the link whatever its status then: ACTIVE when it came up.
  std::shared_ptr<reticulum::Link> open_link(const reticulum::Destination& server, double seconds);

  // Sends `record` on `link` as a request on MESH_REQUEST_PATH, which the
  // stack fails after `timeout` seconds without an answer, and waits up to
  // `seconds` for it to end. Returns the receipt: READY with the response,
  // FAILED, or still under way when the wait ran out.
  static std::shared_ptr<reticulum::RequestReceipt> request(reticulum::Link& link, const reticulum::Value& record,
                                                            double timeout, double seconds);

 private:
  std::shared_ptr<reticulum::Reticulum> stack_;
};

}  // namespace moorlet
