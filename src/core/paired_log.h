// The natural logarithm of two doubles at once, in the two lanes of an SSE2
// (x86-64) or NEON (arm64) register, for sums of many logarithms. The method
// of fdlibm's e_log.c (Sun Microsystems, 1993): x = 2^k (1 + f) with
// sqrt(2)/2 <= 1 + f < sqrt(2), s = f / (2 + f), and
//   ln(1 + f) = f - (f^2/2 - s (f^2/2 + R(s^2))),
// R a minimax polynomial of degree 14 in s (error below 2^-58.45), k ln 2 in two
// parts. The result is within one unit in the last place of the exact value;
// it may differ from the C library's log in the last bit. Lanes that are not
// positive normal doubles (0, subnormal, infinite, NaN or negative) go to std::log.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace hapdis {

using DoubleLanes = double __attribute__((vector_size(16)));
using WordLanes = std::uint64_t __attribute__((vector_size(16)));

// ln x in each lane.
inline DoubleLanes paired_log(DoubleLanes x) {
  constexpr std::uint64_t EXPONENT = std::uint64_t{0x7ff} << 52;
  const WordLanes bits = std::bit_cast<WordLanes>(x);
  const WordLanes biased = bits & EXPONENT;
  // Positive normal: the exponent field neither 0 nor all ones, the sign clear.
  if (!(biased[0] != 0 && biased[0] != EXPONENT && (bits[0] >> 63) == 0 && biased[1] != 0 &&
        biased[1] != EXPONENT && (bits[1] >> 63) == 0)) {
    return DoubleLanes{std::log(x[0]), std::log(x[1])};
  }
  constexpr double LN2_HI = 6.93147180369123816490e-01;  // 3fe62e42 fee00000
  constexpr double LN2_LO = 1.90821492927058770002e-10;  // 3dea39ef 35793c76
  constexpr double LG1 = 6.666666666666735130e-01;
  constexpr double LG2 = 3.999999999940941908e-01;
  constexpr double LG3 = 2.857142874366239149e-01;
  constexpr double LG4 = 2.222219843214978396e-01;
  constexpr double LG5 = 1.818357216161805012e-01;
  constexpr double LG6 = 1.531383769920937332e-01;
  constexpr double LG7 = 1.479819860511658591e-01;
  // The mantissa m in [1, 2) moved to [sqrt(2)/2, sqrt(2)): where m >= sqrt(2)
  // (mantissa bits at or above those of 0x3ff6a09e...), halve it and add one to k.
  constexpr std::uint64_t MANTISSA = (std::uint64_t{1} << 52) - 1;
  const WordLanes mantissa = bits & MANTISSA;
  const WordLanes high = (mantissa + std::uint64_t{0x95f64} * (std::uint64_t{1} << 32)) & (std::uint64_t{1} << 52);
  const WordLanes scaled = mantissa | ((std::uint64_t{0x3ff} << 52) ^ high);
  const WordLanes exponent = ((biased + high) >> 52);
  const DoubleLanes k = {static_cast<double>(static_cast<std::int64_t>(exponent[0]) - 1023),
                         static_cast<double>(static_cast<std::int64_t>(exponent[1]) - 1023)};
  const DoubleLanes f = std::bit_cast<DoubleLanes>(scaled) - 1.0;
  const DoubleLanes s = f / (2.0 + f);
  const DoubleLanes z = s * s;
  const DoubleLanes w = z * z;
  const DoubleLanes t1 = w * (LG2 + w * (LG4 + w * LG6));
  const DoubleLanes t2 = z * (LG1 + w * (LG3 + w * (LG5 + w * LG7)));
  const DoubleLanes r = t2 + t1;
  const DoubleLanes hfsq = 0.5 * f * f;
  return k * LN2_HI - ((hfsq - (s * (hfsq + r) + k * LN2_LO)) - f);
}

}  // namespace hapdis
