// Counters the transport keeps about the traffic it has seen. Every packet
// that is dropped is counted under exactly one reason, so a hostile or
// broken peer shows up here rather than in a crash or a silent loss.
#pragma once

#include <cstdint>

namespace reticulum {

struct Stats {
  uint64_t packets_received = 0;
  uint64_t packets_sent = 0;
  uint64_t dropped_malformed = 0;     // failed the header checks or a body layout
  uint64_t dropped_duplicate = 0;     // packet hash seen before
  uint64_t dropped_not_for_us = 0;    // addressed to a transport node, an unknown link or destination
  uint64_t dropped_invalid = 0;       // bad signature, MAC, proof or key conflict
  uint64_t dropped_queue_full = 0;    // arrived faster than the transport thread could take them
  uint64_t announces_accepted = 0;
  uint64_t links_established = 0;
};

}  // namespace reticulum
