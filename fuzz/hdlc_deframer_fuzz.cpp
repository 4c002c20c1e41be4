// Fuzzes the HDLC deframer with arbitrary byte streams cut into arbitrary
// pieces. Beyond memory safety (AddressSanitizer) it checks what a peer
// cannot be allowed to change: the packets found do not depend on how the
// stream was split into reads, each is within the size bounds, and framing
// them again and deframing gives them back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "reticulum/hdlc.h"

namespace {

// A small cap so that the fuzzer reaches the overflow path often.
constexpr size_t MAX_FRAME = 300;

std::vector<reticulum::Bytes> deframe(const uint8_t* data, size_t size, const uint8_t* cuts, size_t cut_count) {
  reticulum::HdlcDeframer deframer(MAX_FRAME);
  std::vector<reticulum::Bytes> out;
  auto keep = [&](reticulum::Bytes p) { out.push_back(std::move(p)); };
  size_t offset = 0;
  for (size_t i = 0; offset < size; ++i) {
    size_t piece = cut_count ? 1 + cuts[i % cut_count] % 64 : size;
    if (piece > size - offset) piece = size - offset;
    deframer.feed(data + offset, piece, keep);
    offset += piece;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte says how many of the following bytes choose read sizes.
  if (size == 0) return 0;
  size_t cut_count = data[0] % 16;
  if (cut_count > size - 1) cut_count = size - 1;
  const uint8_t* cuts = data + 1;
  const uint8_t* stream = data + 1 + cut_count;
  const size_t stream_size = size - 1 - cut_count;

  const auto whole = deframe(stream, stream_size, nullptr, 0);
  const auto pieces = deframe(stream, stream_size, cuts, cut_count);
  if (whole != pieces) std::abort();

  reticulum::Bytes again;
  for (const auto& packet : whole) {
    if (packet.size() < reticulum::HDLC_MIN_PACKET || packet.size() > MAX_FRAME) std::abort();
    auto frame = reticulum::hdlc_frame(packet);
    again.insert(again.end(), frame.begin(), frame.end());
  }
  if (deframe(again.data(), again.size(), nullptr, 0) != whole) std::abort();
  return 0;
}
