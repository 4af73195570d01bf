// The NEON header must give ARM's results on both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "vistrel_neon.h"

namespace {

// The raw bit pattern of a float, used where == cannot tell results apart, as with +0 and -0.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Inverse of Bits.
float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Loads four lanes in the order a, b, c, d, for tests that need a different value in each lane.
float32x4_t Splat4(float a, float b, float c, float d) {
  const float v[4] = {a, b, c, d};
  return vld1q_f32(v);
}

// Spills a vector to consecutive elements so its lanes can be read by index.
void Store(float32x4_t v, float out[4]) { vst1q_f32(out, v); }
void Store(int32x4_t v, int32_t out[4]) { vst1q_s32(out, v); }

// vcvtaq rounds halfway cases away from zero (2.5 to 3, -2.5 to -3), saturates out-of-range input
// to the int32 limits and turns NaN into 0; 0.49999997f is the largest float below 0.5 and must
// give 0.
TEST(NeonShims, ConvertTiesAwayFromZero) {
  struct Case {
    float in;
    int32_t out;
  } cases[] = {
      {0.49999997f, 0}, {0.5f, 1},   {-0.5f, -1}, {1.5f, 2},         {2.5f, 3},
      {-2.5f, -3},      {-1.49f, -1}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    int32_t out[4];
    Store(vcvtaq_s32_f32(vdupq_n_f32(c.in)), out);
    EXPECT_EQ(out[0], c.out) << c.in;
    float r[4];
    Store(vrndaq_f32(vdupq_n_f32(c.in)), r);
    // vrndaq is compared only where the integer result is exact as a float, which leaves out NaN
    // and ±3e9.
    if (!std::isnan(c.in) && std::fabs(c.in) < 1e9f) {
      EXPECT_EQ(r[0], static_cast<float>(c.out)) << c.in;
    }
  }
}

// Ties go to even for nearest (0.5 to 0, 1.5 to 2, 2.5 to 2), while floor and ceil round toward
// minus and plus infinity.
TEST(NeonShims, ConvertNearestFloorCeil) {
  struct Case {
    float in;
    int32_t nearest, floor, ceil;
  } cases[] = {
      {0.5f, 0, 0, 1}, {1.5f, 2, 1, 2}, {2.5f, 2, 2, 3}, {-2.5f, -2, -3, -2},
      {-0.2f, 0, -1, 0}, {0.49999997f, 0, 0, 1}, {7.0f, 7, 7, 7},
  };
  for (const auto& c : cases) {
    int32_t n[4], m[4], p[4];
    Store(vcvtnq_s32_f32(vdupq_n_f32(c.in)), n);
    Store(vcvtmq_s32_f32(vdupq_n_f32(c.in)), m);
    Store(vcvtpq_s32_f32(vdupq_n_f32(c.in)), p);
    EXPECT_EQ(n[0], c.nearest) << c.in;
    EXPECT_EQ(m[0], c.floor) << c.in;
    EXPECT_EQ(p[0], c.ceil) << c.in;
  }
}

// +0 and -0 compare equal, so the sign is checked through the bits: max must give +0 and min -0,
// in either operand order.
TEST(NeonShims, MaxMinOfSignedZeros) {
  float out[4];
  Store(vmaxq_f32(Splat4(0.0f, -0.0f, 1.0f, -1.0f), Splat4(-0.0f, 0.0f, 2.0f, -3.0f)), out);
  EXPECT_EQ(Bits(out[0]), 0u);
  EXPECT_EQ(Bits(out[1]), 0u);
  EXPECT_EQ(out[2], 2.0f);
  EXPECT_EQ(out[3], -1.0f);
  Store(vminq_f32(Splat4(0.0f, -0.0f, 1.0f, -1.0f), Splat4(-0.0f, 0.0f, 2.0f, -3.0f)), out);
  EXPECT_EQ(Bits(out[0]), 0x80000000u);
  EXPECT_EQ(Bits(out[1]), 0x80000000u);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[3], -3.0f);
}

// A NaN in either operand, or in both, gives NaN; the remaining lanes check ordinary values
// alongside.
TEST(NeonShims, MaxMinPropagateNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float out[4];
  Store(vmaxq_f32(Splat4(nan, 1.0f, nan, 0.0f), Splat4(1.0f, nan, nan, 0.0f)), out);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_TRUE(std::isnan(out[2]));
  Store(vminq_f32(Splat4(nan, 1.0f, 2.0f, 0.0f), Splat4(1.0f, nan, 3.0f, 0.0f)), out);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_EQ(out[2], 2.0f);
}

TEST(NeonShims, FusedMultiplyAddRoundsOnce) {
  // (1 + 2^-12)^2 - (1 + 2^-11) is 2^-24 exactly only when the product is not rounded.
  const float x = 1.0f + 0x1p-12f;
  float out[4];
  // vfmaq computes a + b * c, here -(1 + 2^-11) + x * x; x * x is 1 + 2^-11 + 2^-24, and 2^-24 is
  // half a unit in the last place at 1, so a separately rounded product would lose it.
  Store(vfmaq_f32(vdupq_n_f32(-(1.0f + 0x1p-11f)), vdupq_n_f32(x), vdupq_n_f32(x)), out);
  EXPECT_EQ(out[0], 0x1p-24f);
  // vfmsq computes a - b * c, so the same exact product gives the negated residue.
  Store(vfmsq_f32(vdupq_n_f32(1.0f + 0x1p-11f), vdupq_n_f32(x), vdupq_n_f32(x)), out);
  EXPECT_EQ(out[0], -0x1p-24f);
}

// Division follows IEEE: 1 / 0 is infinity, 0 / 0 is NaN, and 1 / 3 must equal scalar division.
TEST(NeonShims, DivideAndStoreFour) {
  float out[4];
  Store(vdivq_f32(Splat4(1.0f, -6.0f, 1.0f, 0.0f), Splat4(3.0f, 2.0f, 0.0f, 0.0f)), out);
  EXPECT_EQ(out[0], 1.0f / 3.0f);
  EXPECT_EQ(out[1], -3.0f);
  EXPECT_TRUE(std::isinf(out[2]));
  EXPECT_TRUE(std::isnan(out[3]));

  float32x4x4_t quad;
  for (int i = 0; i < 4; ++i) quad.val[i] = vdupq_n_f32(static_cast<float>(i));
  float dst[17];
  dst[16] = 99.0f;
  // Writes the four registers back to back, 16 floats, and dst[16] catches a write beyond them.
  vst1q_f32_x4(dst, quad);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], static_cast<float>(i / 4));
  EXPECT_EQ(dst[16], 99.0f);
}

// ARM's FRECPE estimate for a table of inputs: these bit patterns are what the
// hardware instruction returns.
TEST(NeonShims, ReciprocalEstimateFollowsArmTable) {
  struct Case {
    float in;
    uint32_t out;
  } cases[] = {
      {1.0f, 0x3F7F8000u},  {2.0f, 0x3EFF8000u},  {3.0f, 0x3EAA8000u},  {-0.75f, 0xBFAA8000u},
      {0.0f, 0x7F800000u},  {-0.0f, 0xFF800000u}, {INFINITY, 0x00000000u},
      {1e-39f, 0x7F800000u},
  };
  for (const auto& c : cases) {
    float out[4];
    Store(vrecpeq_f32(vdupq_n_f32(c.in)), out);
    EXPECT_EQ(Bits(out[0]), c.out) << c.in;
  }
  // Newton step with the estimate reaches full precision after two steps.
  float32x4_t d = vdupq_n_f32(7.0f);
  float32x4_t r = vrecpeq_f32(d);
  // vrecpsq returns 2 - d * r, so r * (2 - d * r) is one Newton step toward 1 / d.
  r = vmulq_f32(r, vrecpsq_f32(d, r));
  r = vmulq_f32(r, vrecpsq_f32(d, r));
  float out[4];
  Store(r, out);
  EXPECT_NEAR(out[0], 1.0f / 7.0f, 1e-7f);
  // Infinity times zero counts as 2 here, where plain 2 - inf * 0 would give NaN.
  Store(vrecpsq_f32(vdupq_n_f32(INFINITY), vdupq_n_f32(0.0f)), out);
  EXPECT_EQ(out[0], 2.0f);
  (void)FromBits;
}

}  // namespace

// The de/interleaving loads and stores, byte for byte, with a guard after the bytes a
// store may write and a source that ends where a load must stop reading.
template <int N, int L, typename X, typename Load, typename Store, typename Get, typename Set>
void CheckInterleave(Load load, Store store, Get get, Set set) {
  // i * 7 + 3 gives distinct bytes for the at most 64 bytes used, so each byte identifies its
  // source position.
  std::vector<uint8_t> src(N * L);
  for (int i = 0; i < N * L; ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
  // A de-interleaving load puts byte N * t + k into lane t of register k; e.g. for N = 3, lane 2
  // of register 1 is byte 7.
  const X x = load(src.data());
  for (int k = 0; k < N; ++k)
    for (int t = 0; t < L; ++t)
      ASSERT_EQ(get(x, k, t), src[N * t + k]) << N << "x" << L << " channel " << k << " lane " << t;
  X y = x;
  // Lane t of register k gets 100 + 10 * k + t, so the interleaved output at index i must be
  // channel i % N, lane i / N.
  for (int k = 0; k < N; ++k)
    for (int t = 0; t < L; ++t) set(&y, k, t, static_cast<uint8_t>(100 + 10 * k + t));
  // 16 guard bytes of 0xEE follow the N * L bytes the store may write.
  std::vector<uint8_t> out(N * L + 16, 0xEE);
  store(out.data(), y);
  for (int i = 0; i < N * L; ++i) ASSERT_EQ(out[i], 100 + 10 * (i % N) + i / N) << N << "x" << L;
  for (int i = N * L; i < N * L + 16; ++i) ASSERT_EQ(out[i], 0xEE) << "wrote past the end";
}

// A lane is read or written by spilling register k to memory, because the lane intrinsics take
// only constant indices and k and t are run-time values here.
template <typename X>
uint8_t GetQ(const X& x, int k, int t) {
  uint8_t b[16];
  vst1q_u8(b, x.val[k]);
  return b[t];
}
template <typename X>
void SetQ(X* x, int k, int t, uint8_t v) {
  uint8_t b[16];
  vst1q_u8(b, x->val[k]);
  b[t] = v;
  x->val[k] = vld1q_u8(b);
}
// The same access for the 8-byte register groups.
template <typename X>
uint8_t GetD(const X& x, int k, int t) {
  uint8_t b[8];
  vst1_u8(b, x.val[k]);
  return b[t];
}
template <typename X>
void SetD(X* x, int k, int t, uint8_t v) {
  uint8_t b[8];
  vst1_u8(b, x->val[k]);
  b[t] = v;
  x->val[k] = vld1_u8(b);
}

// All six shapes: 2, 3 and 4 channels over 16-byte and 8-byte registers.
TEST(NeonShims, InterleavingLoadsAndStores) {
  CheckInterleave<2, 16, uint8x16x2_t>([](const uint8_t* p) { return vld2q_u8(p); },
                                       [](uint8_t* p, uint8x16x2_t x) { vst2q_u8(p, x); },
                                       GetQ<uint8x16x2_t>, SetQ<uint8x16x2_t>);
  CheckInterleave<3, 16, uint8x16x3_t>([](const uint8_t* p) { return vld3q_u8(p); },
                                       [](uint8_t* p, uint8x16x3_t x) { vst3q_u8(p, x); },
                                       GetQ<uint8x16x3_t>, SetQ<uint8x16x3_t>);
  CheckInterleave<4, 16, uint8x16x4_t>([](const uint8_t* p) { return vld4q_u8(p); },
                                       [](uint8_t* p, uint8x16x4_t x) { vst4q_u8(p, x); },
                                       GetQ<uint8x16x4_t>, SetQ<uint8x16x4_t>);
  CheckInterleave<2, 8, uint8x8x2_t>([](const uint8_t* p) { return vld2_u8(p); },
                                     [](uint8_t* p, uint8x8x2_t x) { vst2_u8(p, x); },
                                     GetD<uint8x8x2_t>, SetD<uint8x8x2_t>);
  CheckInterleave<3, 8, uint8x8x3_t>([](const uint8_t* p) { return vld3_u8(p); },
                                     [](uint8_t* p, uint8x8x3_t x) { vst3_u8(p, x); },
                                     GetD<uint8x8x3_t>, SetD<uint8x8x3_t>);
  CheckInterleave<4, 8, uint8x8x4_t>([](const uint8_t* p) { return vld4_u8(p); },
                                     [](uint8_t* p, uint8x8x4_t x) { vst4_u8(p, x); },
                                     GetD<uint8x8x4_t>, SetD<uint8x8x4_t>);
}

// The widening byte multiplies, low and high halves, against their lane definitions:
// products modulo 2^16 added to or taken from the accumulator.
TEST(NeonShims, WideningByteMultiplies) {
  uint8_t a[16], b[16];
  uint16_t acc[8];
  for (int i = 0; i < 16; ++i) {
    // Products reach close to 255 * 255 = 65025 and the accumulator reaches 63003, so sums wrap
    // past 65535 and differences drop below 0.
    a[i] = static_cast<uint8_t>(i * 37 + (i % 3 == 0 ? 255 : 0));
    b[i] = static_cast<uint8_t>(255 - i * 11);
  }
  for (int i = 0; i < 8; ++i) acc[i] = static_cast<uint16_t>(i * 9000 + 3);
  const uint8x16_t qa = vld1q_u8(a), qb = vld1q_u8(b);
  const uint16x8_t qacc = vld1q_u16(acc);
  struct Case {
    const char* name;
    uint16x8_t got;
    int half, sign;  // sign 0: product alone
  };
  const Case cases[] = {
      {"vmull_u8", vmull_u8(vget_low_u8(qa), vget_low_u8(qb)), 0, 0},
      {"vmlal_u8", vmlal_u8(qacc, vget_low_u8(qa), vget_low_u8(qb)), 0, 1},
      {"vmlsl_u8", vmlsl_u8(qacc, vget_low_u8(qa), vget_low_u8(qb)), 0, -1},
      {"vmull_high_u8", vmull_high_u8(qa, qb), 8, 0},
      {"vmlal_high_u8", vmlal_high_u8(qacc, qa, qb), 8, 1},
      {"vmlsl_high_u8", vmlsl_high_u8(qacc, qa, qb), 8, -1},
  };
  for (const Case& c : cases) {
    uint16_t got[8];
    vst1q_u16(got, c.got);
    for (int i = 0; i < 8; ++i) {
      // half picks input lanes 0-7 or 8-15, while the accumulator lane is always i.
      const int product = a[c.half + i] * b[c.half + i];
      const int want = c.sign == 0 ? product : acc[i] + c.sign * product;
      // Casting to uint16_t applies the modulo 2^16 that the instructions use.
      EXPECT_EQ(got[i], static_cast<uint16_t>(want)) << c.name << " lane " << i;
    }
  }
}

// RSHRN rounds without losing the carry out of 16 bits and keeps the low byte.
template <int N>
void CheckRoundingNarrow() {
  // Covers every 16-bit input, eight lanes per step.
  for (int first = 0; first < 65536; first += 8) {
    uint16_t x[8];
    for (int t = 0; t < 8; ++t) x[t] = static_cast<uint16_t>(first + t);
    uint8_t out[8];
    vst1_u8(out, vrshrn_n_u16(vld1q_u16(x), N));
    // The reference adds the rounding bit in int, so 65535 with N = 8 gives (65535 + 128) >> 8 =
    // 256, whose low byte is 0.
    for (int t = 0; t < 8; ++t)
      ASSERT_EQ(out[t], static_cast<uint8_t>((x[t] + (1 << (N - 1))) >> N)) << N << " " << x[t];
  }
}

// Shifts 1 and 2, 6 and 7, and the largest, 8, for narrowing to bytes.
TEST(NeonShims, RoundingNarrowingShift) {
  CheckRoundingNarrow<1>();
  CheckRoundingNarrow<2>();
  CheckRoundingNarrow<6>();
  CheckRoundingNarrow<7>();
  CheckRoundingNarrow<8>();
}

// The widening subtractions wrap modulo 2^16; SQXTUN clamps signed lanes to 0..255.
TEST(NeonShims, WideningSubtractAndSaturatingNarrow) {
  // a covers 16 starting values; b0 runs through 256 * 16 values, with b0 % 256 setting the base
  // of b and b0 / 256 rotating its lane pattern through all 16 offsets.
  for (int a0 = 0; a0 < 256; a0 += 16)
    for (int b0 = 0; b0 < 256 * 16; b0 += 16) {
      uint8_t a[16], b[16];
      for (int t = 0; t < 16; ++t) {
        a[t] = static_cast<uint8_t>(a0 + t);
        b[t] = static_cast<uint8_t>(b0 % 256 + (t + b0 / 256) % 16);
      }
      uint16_t lo[8], hi[8];
      vst1q_u16(lo, vsubl_u8(vget_low_u8(vld1q_u8(a)), vget_low_u8(vld1q_u8(b))));
      vst1q_u16(hi, vsubl_high_u8(vld1q_u8(a), vld1q_u8(b)));
      for (int t = 0; t < 8; ++t) {
        // a - b is computed in int and then cast, so 0 - 1 must read as 65535.
        ASSERT_EQ(lo[t], static_cast<uint16_t>(a[t] - b[t])) << +a[t] << " " << +b[t];
        ASSERT_EQ(hi[t], static_cast<uint16_t>(a[8 + t] - b[8 + t])) << +a[8 + t];
      }
    }
  // Every int16 value, eight lanes per step, through the signed-to-unsigned saturating narrow.
  for (int first = -32768; first < 32768; first += 8) {
    int16_t x[8];
    for (int t = 0; t < 8; ++t) x[t] = static_cast<int16_t>(first + t);
    uint8_t out[8];
    vst1_u8(out, vqmovun_s16(vld1q_s16(x)));
    for (int t = 0; t < 8; ++t)
      ASSERT_EQ(out[t], x[t] < 0 ? 0 : x[t] > 255 ? 255 : x[t]) << x[t];
  }
}

// Byte widening of either half, and the saturating narrowing shift (negative lanes give
// 0, lanes above 255 after the shift give 255).
TEST(NeonShims, ByteWideningAndSaturatingNarrowing) {
  uint8_t a[16];
  // 250 - i * 17 wraps below zero, which spreads the bytes across the whole range.
  for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(250 - i * 17);
  const uint8x16_t qa = vld1q_u8(a);
  uint16_t lo[8], hi[8];
  vst1q_u16(lo, vmovl_u8(vget_low_u8(qa)));
  vst1q_u16(hi, vmovl_high_u8(qa));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(lo[i], a[i]) << i;
    EXPECT_EQ(hi[i], a[8 + i]) << i;
  }
  // The inputs sit on both sides of each limit: 16383 >> 6 is 255, 16384 >> 6 is 256 and
  // saturates, and -1 >> 6 is -1, which becomes 0.
  const int16_t in[8] = {-32768, -1, 0, 63, 64, 16383, 16384, 32767};
  uint8_t got[8];
  vst1_u8(got, vqshrun_n_s16(vld1q_s16(in), 6));
  for (int i = 0; i < 8; ++i) {
    const int want = in[i] >> 6;
    EXPECT_EQ(got[i], want < 0 ? 0 : (want > 255 ? 255 : want)) << in[i];
  }
}

// With 65 bytes, a 64-byte load starting at offset 1 ends exactly on the last byte.
TEST(NeonShims, FourRegisterLoadTakesConsecutiveBytes) {
  uint8_t src[65];
  for (int i = 0; i < 65; ++i) src[i] = static_cast<uint8_t>(i * 13 + 5);
  for (int offset : {0, 1}) {  // aligned and not
    const uint8x16x4_t x = vld1q_u8_x4(src + offset);
    for (int k = 0; k < 4; ++k)
      for (int t = 0; t < 16; ++t)
        ASSERT_EQ(GetQ(x, k, t), src[offset + 16 * k + t]) << "register " << k << " lane " << t;
  }
}

namespace {

// Inputs of the 16-bit shims: every extreme and sign, then a spread of values.
std::vector<int16_t> Int16Samples() {
  std::vector<int16_t> v = {-32768, -32767, -16384, -2, -1, 0, 1, 2, 255, 2048, 16383, 32767};
  // i * 40503 - 20000 wraps when cast, giving 52 scattered values.
  for (int i = 0; i < 52; ++i) v.push_back(static_cast<int16_t>(i * 40503 - 20000));
  return v;
}

// Loads the eight lanes starting at p; callers keep p + 8 within the samples.
int16x8_t Lanes8(const int16_t* p) { return vld1q_s16(p); }

// The reference adds the products of adjacent lane pairs in 64 bits and wraps to 32, so a sum of
// 2^31, from two products of -32768 * -32768, must come out as INT32_MIN.
TEST(NeonShims, PairwiseProductsOfInt16) {
  const std::vector<int16_t> v = Int16Samples();
  for (size_t i = 0; i + 8 <= v.size(); ++i)
    for (size_t j = 0; j + 8 <= v.size(); j += 3) {
      int32_t got[4];
      vst1q_s32(got, vistrel_pmaddq_s16(Lanes8(&v[i]), Lanes8(&v[j])));
      for (int k = 0; k < 4; ++k) {
        const int64_t want = int64_t{v[i + 2 * k]} * v[j + 2 * k] +
                             int64_t{v[i + 2 * k + 1]} * v[j + 2 * k + 1];
        ASSERT_EQ(got[k], static_cast<int32_t>(static_cast<uint32_t>(want))) << i << " " << j;
      }
    }
}

// Two-register loads must equal the 32 bytes starting at the pointer, whether aligned or one
// element off; each array holds one spare element for that offset.
TEST(NeonShims, TwoRegisterLoadsTakeConsecutiveElements) {
  uint8_t bytes[33];
  int16_t halves[17];
  for (int i = 0; i < 33; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  for (int i = 0; i < 17; ++i) halves[i] = static_cast<int16_t>(i * 4099 - 30000);
  for (int offset : {0, 1}) {  // aligned and not
    const uint8x16x2_t b = vld1q_u8_x2(bytes + offset);
    const int16x8x2_t h = vld1q_s16_x2(halves + offset);
    uint8_t gotB[32];
    int16_t gotH[16];
    vst1q_u8(gotB, b.val[0]);
    vst1q_u8(gotB + 16, b.val[1]);
    vst1q_s16(gotH, h.val[0]);
    vst1q_s16(gotH + 8, h.val[1]);
    EXPECT_EQ(0, std::memcmp(gotB, bytes + offset, 32)) << offset;
    EXPECT_EQ(0, std::memcmp(gotH, halves + offset, 32)) << offset;
  }
}

// The reference is SQDMULH, the doubled product's high 16 bits saturated, followed by an
// arithmetic halving; e.g. -32768 * -32768 gives 2^31 >> 16 = 32768, clamped to 32767, then 16383.
TEST(NeonShims, HalvedSaturatingDoublingHighHalf) {
  const std::vector<int16_t> v = Int16Samples();
  for (size_t i = 0; i + 8 <= v.size(); ++i)
    for (size_t j = 0; j + 8 <= v.size(); ++j) {
      int16_t got[8];
      vst1q_s16(got, vistrel_qdmulh_half_s16(Lanes8(&v[i]), Lanes8(&v[j])));
      for (int k = 0; k < 8; ++k) {
        const int64_t sqdmulh = std::min<int64_t>((2 * int64_t{v[i + k]} * v[j + k]) >> 16, 32767);
        ASSERT_EQ(got[k], sqdmulh >> 1) << v[i + k] << " x " << v[j + k];
      }
    }
}

// Two 4-lane int32 vectors become eight int16 lanes after an arithmetic shift by 4, with
// saturation; e.g. 1048576 >> 4 = 65536 clamps to 32767, and INT32_MIN gives -32768.
TEST(NeonShims, SaturatingNarrowingShifts) {
  const std::vector<int32_t> wide = {INT32_MIN, -1048577, -524288, -16, -15, -1, 0, 1, 15, 16,
                                     524287, 524288, 1048576, INT32_MAX, 522495, -7, 40503, 3};
  for (size_t i = 0; i + 8 <= wide.size(); ++i) {
    int16_t got[8];
    vst1q_s16(got, vistrel_qshrn_pair_s32<4>(vld1q_s32(&wide[i]), vld1q_s32(&wide[i + 4])));
    for (int k = 0; k < 8; ++k)
      ASSERT_EQ(got[k], std::clamp<int64_t>(wide[i + k] >> 4, -32768, 32767)) << wide[i + k];
  }
  const std::vector<int16_t> v = Int16Samples();
  // The rounding bit is added before the shift and the result clamped to 0..255: (255 + 1) >> 1 is
  // 128, 32767 saturates to 255, and negative lanes give 0.
  for (size_t i = 0; i + 16 <= v.size(); ++i) {
    uint8_t got1[8], got2[16];
    vst1_u8(got1, vqrshrun_n_s16(Lanes8(&v[i]), 1));
    // The pair form's 16 bytes come from the first vector's lanes, then the second's.
    vst1q_u8(got2, vistrel_qrshrun_pair_s16<2>(Lanes8(&v[i]), Lanes8(&v[i + 8])));
    for (int k = 0; k < 8; ++k)
      ASSERT_EQ(got1[k], std::clamp((v[i + k] + 1) >> 1, 0, 255)) << v[i + k];
    for (int k = 0; k < 16; ++k)
      ASSERT_EQ(got2[k], std::clamp((v[i + k] + 2) >> 2, 0, 255)) << v[i + k];
  }
  // RSHRN keeps the low 8 bits of the rounded shift, computed without overflow.
  for (size_t i = 0; i + 8 <= v.size(); ++i) {
    uint8_t got1[8], got2[8];
    const uint16x8_t u = vreinterpretq_u16_s16(Lanes8(&v[i]));
    vst1_u8(got1, vrshrn_n_u16(u, 1));
    vst1_u8(got2, vrshrn_n_u16(u, 2));
    for (int k = 0; k < 8; ++k) {
      // The sample is taken as its unsigned bit pattern, e.g. -1 as 65535, where (65535 + 1) >> 1
      // = 32768 keeps low byte 0.
      const uint32_t a = static_cast<uint16_t>(v[i + k]);
      ASSERT_EQ(got1[k], static_cast<uint8_t>((a + 1) >> 1)) << a;
      ASSERT_EQ(got2[k], static_cast<uint8_t>((a + 2) >> 2)) << a;
    }
  }
}

}  // namespace
