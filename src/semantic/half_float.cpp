// Half-precision conversion (see half_float.h). Works on the bit patterns:
// every half value is exactly representable as a float, so widening is exact,
// and narrowing needs only the one rounding step done here.

#include "semantic/half_float.h"

#include <bit>

namespace moorlet {

std::uint16_t float_to_half(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;

  if (magnitude >= 0x7F800000u) {  // infinity or NaN
    const bool nan = magnitude > 0x7F800000u;
    // Keep the top payload bits and force a quiet-NaN bit so NaN stays NaN.
    return static_cast<std::uint16_t>(sign | 0x7C00u |
                                      (nan ? 0x0200u | ((magnitude >> 13) & 0x03FFu) : 0u));
  }
  // 65520 and above round to infinity (65504 is the largest finite half).
  if (magnitude >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u);

  if (magnitude < 0x38800000u) {  // below 2^-14: a subnormal half, or zero
    // The value in units of 2^-24 (the smallest subnormal), rounded to even.
    // Below 2^-25 everything rounds to zero.
    if (magnitude < 0x33000000u) return sign;
    const std::uint32_t exponent = magnitude >> 23;
    const std::uint32_t mantissa = (magnitude & 0x007FFFFFu) | 0x00800000u;
    const std::uint32_t shift = 126u - exponent;  // 14 .. 24 bits go
    const std::uint32_t kept = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1u);
    const std::uint32_t rounded = kept + ((rest > halfway || (rest == halfway && (kept & 1u))) ? 1u : 0u);
    return static_cast<std::uint16_t>(sign | rounded);
  }

  // Normal: re-bias the exponent (127 -> 15) and drop 13 mantissa bits,
  // rounding to even; a carry out of the mantissa bumps the exponent, which
  // is exactly right (and may reach infinity only above the check above).
  const std::uint32_t rebased = magnitude - 0x38000000u;
  const std::uint32_t kept = rebased >> 13;
  const std::uint32_t rest = rebased & 0x1FFFu;
  const std::uint32_t rounded = kept + ((rest > 0x1000u || (rest == 0x1000u && (kept & 1u))) ? 1u : 0u);
  return static_cast<std::uint16_t>(sign | rounded);
}

float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  std::uint32_t mantissa = half & 0x03FFu;

  if (exponent == 0x1Fu) {  // infinity or NaN
    return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  }
  if (exponent == 0) {
    if (mantissa == 0) return std::bit_cast<float>(sign);
    // Subnormal: shift the leading one up into the implicit position.
    std::uint32_t e = 113;  // 127 - 14
    while ((mantissa & 0x0400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    return std::bit_cast<float>(sign | (e << 23) | ((mantissa & 0x03FFu) << 13));
  }
  return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

}  // namespace moorlet
