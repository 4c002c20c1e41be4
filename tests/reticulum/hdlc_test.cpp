// HDLC framing: exact bytes, round trips through any split of the stream,
// and recovery from everything a broken or hostile peer can send.
#include "reticulum/hdlc.h"

#include <gtest/gtest.h>

#include <numeric>

namespace reticulum {
namespace {

// A packet of `size` bytes; `fill` lets a test choose the awkward bytes.
Bytes packet(size_t size, uint8_t fill = 0x11) { return Bytes(size, fill); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<Bytes> deframe(const Bytes& stream, size_t chunk, size_t max_frame = HDLC_MAX_FRAME) {
  HdlcDeframer deframer(max_frame);
  std::vector<Bytes> out;
  for (size_t i = 0; i < stream.size(); i += chunk) {
    deframer.feed(stream.data() + i, std::min(chunk, stream.size() - i),
                  [&](Bytes p) { out.push_back(std::move(p)); });
  }
  return out;
}

TEST(HdlcTest, EscapesFlagAndEscapeBytes) {
  Bytes p = packet(HDLC_MIN_PACKET);
  p[0] = 0x7E;
  p[1] = 0x7D;
  p[2] = 0x5E;  // the escaped forms themselves pass unchanged
  p[3] = 0x5D;
  Bytes expected = {0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x5E, 0x5D};
  for (size_t i = 4; i < p.size(); ++i) expected.push_back(p[i]);
  expected.push_back(0x7E);
  EXPECT_EQ(hdlc_frame(p), expected);
}

TEST(HdlcTest, RoundTripsThroughEverySplit) {
  Bytes every_value(256);
  std::iota(every_value.begin(), every_value.end(), 0);
  const std::vector<Bytes> packets = {
      packet(HDLC_MIN_PACKET),
      every_value,
      packet(40, HDLC_FLAG),
      packet(40, HDLC_ESCAPE),
      packet(500, 0x00),
  };
  Bytes stream;
  for (const auto& p : packets) stream = concat({stream, hdlc_frame(p)});
  // Every chunk size from single bytes up cuts the stream inside escapes,
  // inside frames and between the two flags of adjacent frames.
  for (size_t chunk : {1, 2, 3, 5, 7, 64, 255, 4096}) {
    EXPECT_EQ(deframe(stream, chunk), packets) << "chunk " << chunk;
  }
}

TEST(HdlcTest, SkipsNoiseAroundFrames) {
  const Bytes a = packet(HDLC_MIN_PACKET, 0xAA), b = packet(30, 0xBB);
  const Bytes short_run = packet(HDLC_MIN_PACKET - 1, 0xCC);
  const struct {
    const char* what;
    Bytes stream;
    std::vector<Bytes> expected;
  } cases[] = {
      {"bytes before the first flag", concat({packet(50, 0x42), hdlc_frame(a)}), {a}},
      {"empty frames between flags", concat({{0x7E, 0x7E, 0x7E}, hdlc_frame(a), {0x7E, 0x7E}, hdlc_frame(b)}), {a, b}},
      {"a frame too short to be a packet", concat({hdlc_frame(short_run), hdlc_frame(a)}), {a}},
      {"short garbage between frames", concat({hdlc_frame(a), {0x01, 0x02, 0x7E}, hdlc_frame(b)}), {a, b}},
      {"an escape cut off by a flag", concat({{0x7E}, packet(25), {0x7D, 0x7E}, hdlc_frame(b)}), {b}},
      {"an unterminated frame at the end", concat({hdlc_frame(a), {0x7E}, packet(30)}), {a}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {1, 1000}) EXPECT_EQ(deframe(c.stream, chunk), c.expected) << c.what << ", chunk " << chunk;
  }
}

TEST(HdlcTest, DropsOversizedFramesAndRecovers) {
  constexpr size_t MAX = 64;
  const Bytes fits = packet(MAX, 0x7E);  // escaping doubles it on the wire; the cap is on packet bytes
  const Bytes too_big = packet(MAX + 1);
  const Bytes after = packet(HDLC_MIN_PACKET, 0x33);
  const Bytes stream = concat({hdlc_frame(too_big), hdlc_frame(fits), hdlc_frame(too_big), hdlc_frame(after)});
  for (size_t chunk : {1, 7, 1000}) {
    HdlcDeframer deframer(MAX);
    std::vector<Bytes> out;
    for (size_t i = 0; i < stream.size(); i += chunk) {
      deframer.feed(stream.data() + i, std::min(chunk, stream.size() - i), [&](Bytes p) { out.push_back(p); });
    }
    EXPECT_EQ(out, (std::vector<Bytes>{fits, after})) << "chunk " << chunk;
    EXPECT_EQ(deframer.oversized(), 2u);
  }
}

}  // namespace
}  // namespace reticulum
