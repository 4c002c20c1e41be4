// Packet parser: any bytes either parse into a packet that packs back to
// exactly the same bytes (and hashes the same after a relay's header
// rewrite), or are refused with a reason.
#include <cstdlib>

#include "reticulum/packet.h"

using namespace reticulum;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParseError error = ParseError::NONE;
  std::optional<Packet> packet = parse_packet(data, size, &error);
  if (!packet) {
    if (error == ParseError::NONE) std::abort();
    return 0;
  }
  Bytes packed = packet->pack();
  if (packed != Bytes(data, data + size)) std::abort();
  if (packet->header_type == HeaderType::HEADER_1 && size + 16 <= MTU) {
    if (to_header_2(*packet, Bytes(16, 0xAB)).hash() != packet->hash()) std::abort();
  }
  (void)describe(*packet);
  return 0;
}
