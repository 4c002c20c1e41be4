// HDLC-style framing for packets on a byte stream (TCP).
//
// Each frame is exactly one packet between two flag bytes, with no address,
// command or checksum:
//
//   frame  = 0x7E || escape(packet) || 0x7E
//   escape: 0x7D -> 0x7D 0x5D, 0x7E -> 0x7D 0x5E
//
// Every 0x7E is a frame boundary, so a closing flag may double as the next
// opening flag and empty frames between flags are normal. The deframer is
// incremental: a stream may be cut anywhere (inside an escape too) and fed in
// any number of pieces.
//
// Thread-safety: hdlc_frame() is pure. An HdlcDeframer holds per-stream state
// and must be used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "reticulum/bytes.h"

namespace reticulum {

constexpr uint8_t HDLC_FLAG = 0x7E;
constexpr uint8_t HDLC_ESCAPE = 0x7D;
constexpr uint8_t HDLC_ESCAPE_MASK = 0x20;

// The smallest packet worth passing on: a HEADER_1 header. Shorter frames
// cannot be packets and are dropped here rather than by every consumer.
constexpr size_t HDLC_MIN_PACKET = 19;
// The largest unescaped frame accepted. Packets are 500 bytes unless a link
// negotiated more, and stream interfaces are expected to carry no more than
// about 64 KiB; a longer run without a flag is a broken or hostile peer, and
// bounding it keeps one connection from holding unbounded memory.
constexpr size_t HDLC_MAX_FRAME = 65536;

// The frame for `packet`, both flags included.
Bytes hdlc_frame(const Bytes& packet);

class HdlcDeframer {
 public:
  using FrameCallback = std::function<void(Bytes packet)>;

  // REQUIRES: max_frame >= HDLC_MIN_PACKET.
  explicit HdlcDeframer(size_t max_frame = HDLC_MAX_FRAME) : max_frame_(max_frame) {}

  // Consumes `size` bytes and calls `on_packet` for every complete frame of
  // HDLC_MIN_PACKET to max_frame unescaped bytes, in stream order. Bytes
  // before the first flag, frames that grew beyond max_frame and frames whose
  // last escape was cut off by a flag are discarded. A frame still open at
  // the end of `data` is kept for the next call.
  void feed(const uint8_t* data, size_t size, const FrameCallback& on_packet);
  void feed(const Bytes& data, const FrameCallback& on_packet) { feed(data.data(), data.size(), on_packet); }

  // Frames discarded for exceeding max_frame since construction.
  size_t oversized() const { return oversized_; }

 private:
  size_t max_frame_;
  Bytes frame_;              // unescaped bytes of the frame being read
  bool in_frame_ = false;    // a flag has been seen; bytes belong to a frame
  bool escaped_ = false;     // the previous byte was HDLC_ESCAPE
  bool overflowed_ = false;  // the current frame passed max_frame; skip to the next flag
  size_t oversized_ = 0;
};

}  // namespace reticulum
