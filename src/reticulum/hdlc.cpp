// HDLC framing and deframing (see hdlc.h).
#include "reticulum/hdlc.h"

namespace reticulum {

Bytes hdlc_frame(const Bytes& packet) {
  Bytes out;
  out.reserve(packet.size() + packet.size() / 16 + 2);
  out.push_back(HDLC_FLAG);
  for (uint8_t byte : packet) {
    if (byte == HDLC_FLAG || byte == HDLC_ESCAPE) {
      out.push_back(HDLC_ESCAPE);
      out.push_back(byte ^ HDLC_ESCAPE_MASK);
    } else {
      out.push_back(byte);
    }
  }
  out.push_back(HDLC_FLAG);
  return out;
}

void HdlcDeframer::feed(const uint8_t* data, size_t size, const FrameCallback& on_packet) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    if (byte == HDLC_FLAG) {
      // An escape directly before a flag means the sender's frame was cut
      // short; its last byte is unknown, so the frame is dropped.
      if (in_frame_ && !overflowed_ && !escaped_ && frame_.size() >= HDLC_MIN_PACKET) {
        on_packet(std::move(frame_));
      }
      frame_.clear();
      in_frame_ = true;
      escaped_ = false;
      overflowed_ = false;
      continue;
    }
    if (!in_frame_ || overflowed_) continue;
    if (byte == HDLC_ESCAPE && !escaped_) {
      escaped_ = true;
      continue;
    }
    if (frame_.size() == max_frame_) {
      overflowed_ = true;
      ++oversized_;
      frame_.clear();
      frame_.shrink_to_fit();
      continue;
    }
    frame_.push_back(escaped_ ? byte ^ HDLC_ESCAPE_MASK : byte);
    escaped_ = false;
  }
}

}  // namespace reticulum
