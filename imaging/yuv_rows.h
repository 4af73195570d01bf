// Weighted sums of R, G, B samples, 16 pixels at a time, for the B, G, R -> YUV 4:2:0
// conversions: the 8-bit weights of GraphicsUtils and the 20-bit ones of cvtColor use
// the same sums of byte products.
#pragma once

#include <cstdint>

#include "vistrel_neon.h"

namespace vistrel_yuv {

// The kernels (and the steps of the row loops, VISTREL_YUV_STEP after a lambda's
// parameters) are inlined into their row loops, which keep the weights in registers.
#define VISTREL_YUV_INLINE inline __attribute__((always_inline))
#define VISTREL_YUV_STEP __attribute__((always_inline))

// Sixteen 16-bit lanes, computed modulo 2^16.
struct Sum16 {
  uint16x8_t lo, hi;
};

// v, opaque to the compiler: a loop then keeps the constant in a register instead of
// rematerializing it with a move-immediate at each use.
template <typename V>
inline V keep(V v) {
#if VISTREL_NATIVE_NEON
  __asm__("" : "+w"(v));
#endif
  return v;
}

inline Sum16 splat(uint16x8_t v) { return {v, v}; }

// acc + w x lane by lane, for a weight w in -255 .. 255 known at compile time (k holds
// its size): one widening byte multiply-add (or -subtract) per half.
template <int w>
VISTREL_YUV_INLINE Sum16 mac(Sum16 acc, uint8x16_t x, uint8x16_t k) {
  static_assert(w >= -255 && w <= 255, "byte weight");
  if constexpr (w > 0) {
    return {vmlal_u8(acc.lo, vget_low_u8(x), vget_low_u8(k)), vmlal_high_u8(acc.hi, x, k)};
  } else if constexpr (w < 0) {
    return {vmlsl_u8(acc.lo, vget_low_u8(x), vget_low_u8(k)), vmlsl_high_u8(acc.hi, x, k)};
  } else {
    return acc;
  }
}

// wr R + wg G + wb B of 16 pixels, with byte weights.
template <int wr, int wg, int wb>
struct Dot {
  static constexpr uint8_t size(int w) { return static_cast<uint8_t>(w < 0 ? -w : w); }
  uint8x16_t kr = keep(vdupq_n_u8(size(wr))), kg = keep(vdupq_n_u8(size(wg)));
  uint8x16_t kb = keep(vdupq_n_u8(size(wb)));
  VISTREL_YUV_INLINE Sum16 operator()(Sum16 acc, uint8x16_t r, uint8x16_t g,
                                      uint8x16_t b) const {
    return mac<wb>(mac<wg>(mac<wr>(acc, r, kr), g, kg), b, kb);
  }
  // The sum alone; wr must be positive (its product starts the sum).
  VISTREL_YUV_INLINE Sum16 operator()(uint8x16_t r, uint8x16_t g, uint8x16_t b) const {
    static_assert(wr > 0, "first weight");
    const Sum16 p = {vmull_u8(vget_low_u8(r), vget_low_u8(kr)), vmull_high_u8(r, kr)};
    return mac<wb>(mac<wg>(p, g, kg), b, kb);
  }
};

// block(c) for c = 0, m, 2 m, ... while c + m <= n, then, where a tail of fewer than m
// remains, once more for c = n - m (overlapping the step before; n must be m or more).
template <int64_t m, typename Block>
VISTREL_YUV_INLINE void overlappedSteps(int64_t n, const Block& block) {
  int64_t c = 0;
  for (; c + m <= n; c += m) block(c);
  if (c < n) block(n - m);
}

// The high byte of each lane: the sum shifted right by 8 and narrowed.
inline uint8x16_t highBytes(Sum16 s) {
  return vuzp2q_u8(vreinterpretq_u8_u16(s.lo), vreinterpretq_u8_u16(s.hi));
}

// ((wr R + wg G + wb B + add) >> 8) of 16 pixels, with byte weights; the true result
// must lie in 0 .. 255.
template <int wr, int wg, int wb, uint16_t add>
struct Weigh8 {
  Dot<wr, wg, wb> dot;
  uint16x8_t a = keep(vdupq_n_u16(add));
  VISTREL_YUV_INLINE uint8x16_t operator()(uint8x16_t r, uint8x16_t g, uint8x16_t b) const {
    return highBytes(dot(splat(a), r, g, b));
  }
};

// A weight of up to 20 bits as three digits, w = d0 + 2^L d1 + 4096 d2 for L low bits:
// d0 in 0 .. 2^L - 1, d1 in -2^(11 - L) .. 2^(11 - L) - 1, d2 what remains.
struct Digits {
  int d0, d1, d2;
};
constexpr Digits digitsOf(int w, int lowBits) {
  const int m0 = 1 << lowBits, m1 = 1 << (12 - lowBits);
  const int d0 = ((w % m0) + m0) % m0;
  const int q = (w - d0) / m0;
  const int d1 = ((q % m1) + m1 + m1 / 2) % m1 - m1 / 2;
  return {d0, d1, (q - d1) / m1};
}
constexpr int magnitude(int w) { return w < 0 ? -w : w; }
constexpr int positive(int w) { return w > 0 ? w : 0; }

// ((wr R + wg G + wb B + add) >> 20) of 16 pixels, exactly, for 20-bit weights and an
// add that is a multiple of 4096, in 16-bit lanes: S0 = sum d0 x (non-negative)
// carries S0 >> L into S1 = sum d1 x, which stays within a signed 16-bit lane and
// carries S1 >> (12 - L) (arithmetic) into add / 4096 + sum d2 x. Each carry is the
// floor of the lower sum in the upper sum's unit, so the top sum is floor(total / 4096)
// and its high byte the result. The caller guarantees that the result lies in 0 .. 255.
// L (lowBits) is chosen per weight set for the fewest non-zero digits.
template <int wr, int wg, int wb, int add, int lowBits>
struct Weigh20 {
  static constexpr Digits R = digitsOf(wr, lowBits), G = digitsOf(wg, lowBits),
                          B = digitsOf(wb, lowBits);
  static_assert(add % 4096 == 0 && add / 4096 < 65536, "add in units of the top digit");
  static_assert(magnitude(R.d1) <= 255 && magnitude(G.d1) <= 255 && magnitude(B.d1) <= 255 &&
                    magnitude(R.d2) <= 255 && magnitude(G.d2) <= 255 &&
                    magnitude(B.d2) <= 255,
                "middle and top digits are byte weights");
  // The low sum stays within uint16, the middle sum with its carry within int16.
  static_assert(255 * (R.d0 + G.d0 + B.d0) <= 65535, "low sum fits a 16-bit lane");
  static_assert(255 * (positive(R.d1) + positive(G.d1) + positive(B.d1)) +
                        (255 * (R.d0 + G.d0 + B.d0) >> lowBits) <= 32767 &&
                    255 * (positive(-R.d1) + positive(-G.d1) + positive(-B.d1)) <= 32768,
                "middle sum fits a signed 16-bit lane");
  Dot<R.d0, G.d0, B.d0> low;
  Dot<R.d1, G.d1, B.d1> middle;
  Weigh8<R.d2, G.d2, B.d2, static_cast<uint16_t>(add / 4096)> top;

  VISTREL_YUV_INLINE uint8x16_t operator()(uint8x16_t r, uint8x16_t g, uint8x16_t b) const {
    const Sum16 s0 = low(r, g, b);
    const Sum16 s1 =
        middle(Sum16{vshrq_n_u16(s0.lo, lowBits), vshrq_n_u16(s0.hi, lowBits)}, r, g, b);
    Sum16 s2 = top.dot(splat(top.a), r, g, b);
    s2.lo = vreinterpretq_u16_s16(vsraq_n_s16(vreinterpretq_s16_u16(s2.lo),
                                              vreinterpretq_s16_u16(s1.lo), 12 - lowBits));
    s2.hi = vreinterpretq_u16_s16(vsraq_n_s16(vreinterpretq_s16_u16(s2.hi),
                                              vreinterpretq_s16_u16(s1.hi), 12 - lowBits));
    return highBytes(s2);
  }
};

}  // namespace vistrel_yuv
