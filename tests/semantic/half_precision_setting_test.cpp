// Half precision and the stored vector format: the conversions themselves,
// the half-precision setting, and the embedding blob.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "base/errors.h"
#include "semantic/embedding_blob.h"
#include "semantic/half_float.h"
#include "semantic/half_precision_setting.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "support/temp_database.h"

namespace moorlet {
namespace {

TEST(HalfFloat, RoundsToNearestEven) {
  struct Case {
    float value;
    std::uint16_t half;
  };
  // Doubles as the sign check: -inf must become 0xFC00, the positive infinity pattern 0x7C00 with
  // the top bit set.
  const float inf = std::numeric_limits<float>::infinity();
  // The largest finite half is 65504 and the next step would be 65536, so the midpoint is 65520.
  // 65519 lies below it and rounds down to 0x7BFF, while 65520 is a tie whose even neighbour is
  // infinity, 0x7C00.
  const Case cases[] = {
      {0.0f, 0x0000},      {-0.0f, 0x8000},       {1.0f, 0x3C00},        {-2.0f, 0xC000},
      {0.1f, 0x2E66},      {65504.0f, 0x7BFF},    {65519.0f, 0x7BFF},    {65520.0f, 0x7C00},
      {1e9f, 0x7C00},      {-inf, 0xFC00},        {6.103515625e-05f, 0x0400},  // smallest normal
      {5.9604645e-08f, 0x0001},                   // smallest subnormal
      {2.9802322e-08f, 0x0000},                   // half of it: a tie, to even (zero)
      {4.4703484e-08f, 0x0001},                   // three quarters: up
      {1.0f + 1.0f / 2048, 0x3C00},               // tie between 1 and the next: to even
      {1.0f + 3.0f / 2048, 0x3C02},               // tie: to even, upwards
      {1.0f + 1.5f / 2048, 0x3C01},               // above the tie
  };
  for (const Case& c : cases) {
    // Comparing bit patterns rather than floats keeps 0.0 and -0.0 apart, which == on floats would
    // not.
    EXPECT_EQ(float_to_half(c.value), c.half) << c.value;
  }
  EXPECT_TRUE(std::isnan(half_to_float(float_to_half(std::numeric_limits<float>::quiet_NaN()))));
}

TEST(HalfFloat, EveryHalfValueSurvivesTheRoundTrip) {
  // The counter is wider than 16 bits on purpose: a uint16_t would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
    const auto half = static_cast<std::uint16_t>(bits);
    const float widened = half_to_float(half);
    // NaN has many bit patterns and its payload need not survive, so only the all-ones exponent is
    // checked.
    if (std::isnan(widened)) {
      EXPECT_EQ(half & 0x7C00, 0x7C00);
      continue;
    }
    ASSERT_EQ(float_to_half(widened), half) << std::hex << bits;
  }
  EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
  // 0x3555 has exponent field 13 and mantissa 341: (1 + 341/1024) * 2^(13-15) = 0.333251953125.
  EXPECT_EQ(half_to_float(0x3555), 0.333251953125f);
}

// 0.1 has no exact half value and 0.5 has one, so a trip through half precision must change the
// first element and keep the second.
EmbeddingMatrix one_row(float first) {
  EmbeddingMatrix m = zero_matrix(1);
  m.f32[0] = first;
  m.f32[1] = 0.5f;
  return m;
}

TEST(HalfPrecisionSetting, FollowsTheSettingAndWidensBack) {
  testing::TempDatabase db;
  const EmbeddingMatrix plain = one_row(0.1f);
  EXPECT_FALSE(apply_half_precision_setting(plain).half);  // setting absent: default "0"

  set_setting("compress_embeddings", "1");
  const EmbeddingMatrix half = apply_half_precision_setting(plain);
  ASSERT_TRUE(half.half);
  EXPECT_EQ(half.rows, 1u);
  EXPECT_EQ(half.f16[0], 0x2E66);

  const EmbeddingMatrix widened = widen_to_float32(half);
  ASSERT_FALSE(widened.half);
  EXPECT_EQ(widened.f32[0], half_to_float(0x2E66));
  EXPECT_EQ(widened.f32[1], 0.5f);
  EXPECT_EQ(widen_to_float32(plain).f32, plain.f32);  // 32-bit passes through

  set_setting("compress_embeddings", "yes");  // only "1" switches it on
  EXPECT_FALSE(apply_half_precision_setting(plain).half);
}

TEST(HalfPrecisionSetting, UnreadableSettingLeavesVectors32Bit) {
  testing::TempDatabase db;
  std::filesystem::remove(db.path());
  std::filesystem::create_directory(db.path());  // the database cannot be opened now
  // Drops pooled connections, so that the next settings read has to open the path that is now a
  // directory.
  clear_pool();
  EXPECT_FALSE(apply_half_precision_setting(one_row(0.1f)).half);
}

TEST(EmbeddingBlob, LittleEndianFloatsAndNothingElse) {
  std::vector<float> v(DIMS, 0.0f);
  v[0] = 1.0f;
  v[383] = -2.5f;
  const std::string blob = encode_embedding(v);
  ASSERT_EQ(blob.size(), 1536u);
  // The explicit length is needed because the literal starts with a zero byte and would otherwise
  // give an empty string. 1.0f is 0x3F800000, stored lowest byte first.
  EXPECT_EQ(blob.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));
  EXPECT_EQ(blob.substr(1532, 4), std::string("\x00\x00\x20\xc0", 4));

  std::vector<float> back(DIMS);
  decode_embedding(blob, back);
  EXPECT_EQ(back, v);
  // 768 bytes is what 384 half-precision values would take; 1535 and 1537 miss the right size by
  // one byte.
  for (std::size_t size : {0u, 768u, 1535u, 1537u}) {
    EXPECT_THROW(decode_embedding(std::string(size, '\0'), back), InvalidValue) << size;
  }
}

}  // namespace
}  // namespace moorlet
