// IEEE 754 binary16 ("half precision") conversion, written out so that it
// behaves the same with every compiler: round to nearest, ties to even;
// overflow to infinity; subnormals kept; NaN stays NaN.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

namespace moorlet {

// The half-precision value nearest to `value`, as its bit pattern.
std::uint16_t float_to_half(float value);

// The exact 32-bit float of a half-precision bit pattern.
float half_to_float(std::uint16_t bits);

}  // namespace moorlet
