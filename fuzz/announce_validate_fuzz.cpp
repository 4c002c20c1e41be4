// Announce validation on hostile packets: splitting by the context flag and
// checking signature and destination hash never read out of bounds, and a
// body that validates splits the same way again after packing.
#include <cstdlib>

#include "reticulum/announce.h"

using namespace reticulum;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<Packet> packet = parse_packet(data, size);
  if (!packet) return 0;
  // Judge every input as an announce, whatever its type bits say.
  packet->packet_type = PacketType::ANNOUNCE;
  packet->destination_type = DestinationType::SINGLE;
  std::optional<Announce> announce = parse_announce(*packet);
  if (!announce) {
    if (packet->data.size() >= ANNOUNCE_MIN_BODY + (packet->context_flag ? RATCHET_SIZE : 0)) std::abort();
    return 0;
  }
  if (validate_announce(*announce)) {
    // Only a real key holder gets here; the fuzzer should not.
    std::optional<Announce> again = parse_announce(*parse_packet(packet->pack()));
    if (!again || again->signature != announce->signature) std::abort();
  }
  (void)announce->emitted();
  return 0;
}
