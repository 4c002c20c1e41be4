// The hook through which the relay (transport node) role plugs into the
// transport's inbound processing. A leaf runs without one; a node configured
// with transport enabled installs one with Transport::set_forwarder().
//
// Inbound order (transport.h) and where each hook is called:
//   1. header checks                                  (no hook)
//   2. before_filter()        before packet-hash de-duplication: lets the
//                             relay see copies of announces it queued
//   3. HEADER_2 non-announce: forward() when the transport id is ours,
//                             otherwise dropped
//   4. de-duplication         (no hook; link traffic and LRPROOFs exempt)
//   5. local dispatch; whatever is not for one of our destinations or
//      links goes to forward() (link-table traffic, reverse-table proofs)
//   6. announce_accepted()    after a valid announce updated our tables
//   7. path_request()         for a request whose target is not ours
// tick() runs on every housekeeping pass; interface_down() when an
// interface goes offline (after its paths were dropped).
//
// Thread-safety: every hook runs on the transport thread with the transport
// lock held. Hooks may call the transport's *_locked methods named in
// transport.h and must not block.
#pragma once

#include <memory>
#include <optional>

#include "reticulum/announce.h"
#include "reticulum/bytes.h"
#include "reticulum/interface.h"
#include "reticulum/packet.h"

namespace reticulum {

// One received packet on its way through the transport.
struct InboundPacket {
  Packet packet;
  Bytes raw;
  std::shared_ptr<Interface> interface;  // where it arrived
  uint8_t hops = 0;                      // wire hops + 1
  double received = 0;                   // clock time
};

class Forwarder {
 public:
  virtual ~Forwarder() = default;
  // Return true to consume the packet before de-duplication.
  virtual bool before_filter(const InboundPacket&) { return false; }
  // Return true when the packet was forwarded (or deliberately swallowed).
  virtual bool forward(const InboundPacket&) { return false; }
  // `path_changed`: the announce inserted or replaced a path table entry.
  virtual void announce_accepted(const InboundPacket&, const Announce&, bool /*path_changed*/) {}
  // A path request for a destination that is not ours. `requester` is the
  // requesting transport node's id from a 48-byte request.
  virtual void path_request(const InboundPacket&, const Bytes& /*target*/, const Bytes& /*tag*/,
                            const std::optional<Bytes>& /*requester*/) {}
  virtual void tick(double /*now*/) {}
  virtual void interface_down(const std::shared_ptr<Interface>&) {}
};

}  // namespace reticulum
