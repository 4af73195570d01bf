// The one NEON header of vistrel. On AArch64 it is the compiler's own
// <arm_neon.h>; elsewhere SIMDe provides the same intrinsics under their ARM
// names, and this header supplies what SIMDe lacks or computes differently from
// the ARM instructions, so that every kernel gives the same bits on both builds.
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>
#define VISTREL_NATIVE_NEON 1
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#define VISTREL_NATIVE_NEON 0

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vistrel_neon_detail {

// Float to int32 with the saturation of the ARM FCVT* instructions (NaN gives 0).
inline int32_t SaturateToInt32(float rounded) {
  if (std::isnan(rounded)) return 0;
  if (rounded >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (rounded < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

template <typename F>
inline int32x4_t ConvertLanes(float32x4_t a, F round) {
  float in[4];
  int32_t out[4];
  vst1q_f32(in, a);
  for (int i = 0; i < 4; ++i) out[i] = SaturateToInt32(round(in[i]));
  return vld1q_s32(out);
}

template <typename F>
inline float32x4_t MapLanes(float32x4_t a, float32x4_t b, F f) {
  float x[4], y[4], r[4];
  vst1q_f32(x, a);
  vst1q_f32(y, b);
  for (int i = 0; i < 4; ++i) r[i] = f(x[i], y[i]);
  return vld1q_f32(r);
}

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

inline float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// NaN operand handling of the ARM FMAX/FMIN family with default-NaN mode off:
// the first NaN operand is returned, quietened.
inline float PropagateNaN(float a, float b) {
  return FromBits((std::isnan(a) ? Bits(a) : Bits(b)) | 0x00400000u);
}

inline float ArmMax(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return PropagateNaN(a, b);
  if (a == b) return FromBits(Bits(a) & Bits(b));  // max(+0, -0) is +0
  return a > b ? a : b;
}

inline float ArmMin(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return PropagateNaN(a, b);
  if (a == b) return FromBits(Bits(a) | Bits(b));  // min(+0, -0) is -0
  return a < b ? a : b;
}

// The 8-bit reciprocal estimate of ARM FRECPE (single precision, flush-to-zero off).
inline float ArmRecipEstimate(float x) {
  const uint32_t bits = Bits(x);
  const uint32_t sign = bits & 0x80000000u;
  if (std::isnan(x)) return FromBits(bits | 0x00400000u);
  if (std::isinf(x)) return FromBits(sign);
  if (x == 0.0f) return FromBits(sign | 0x7F800000u);
  if (std::fabs(x) < 0x1p-128f) return FromBits(sign | 0x7F800000u);
  int32_t exp = static_cast<int32_t>((bits >> 23) & 0xFF);
  uint32_t fraction = bits & 0x007FFFFFu;
  if (exp == 0) {
    if ((fraction & 0x00400000u) == 0) {
      exp = -1;
      fraction = (fraction & 0x001FFFFFu) << 2;
    } else {
      fraction = (fraction & 0x003FFFFFu) << 1;
    }
  }
  uint32_t scaled = 0x100u | (fraction >> 15);  // 256..511
  uint32_t a = scaled * 2 + 1;
  uint32_t b = (1u << 19) / a;
  uint32_t estimate = (b + 1) / 2;  // 256..511
  int32_t result_exp = 253 - exp;
  uint32_t out_fraction = (estimate & 0xFFu) << 15;
  if (result_exp == 0) {
    out_fraction = 0x00400000u | (out_fraction >> 1);
  } else if (result_exp == -1) {
    out_fraction = 0x00200000u | (out_fraction >> 2);
    result_exp = 0;
  }
  return FromBits(sign | (static_cast<uint32_t>(result_exp & 0xFF) << 23) | out_fraction);
}

// ARM FRECPS: 2 - a * b, fused; infinity times zero gives 2.
inline float ArmRecipStep(float a, float b) {
  if ((std::isinf(a) && b == 0.0f) || (a == 0.0f && std::isinf(b))) return 2.0f;
  return std::fma(-a, b, 2.0f);
}

}  // namespace vistrel_neon_detail

// --- Missing from SIMDe 0.7.4 ---

// Round to nearest with ties away from zero (roundf is exact: 0.49999997 stays 0).
static inline int32x4_t vcvtaq_s32_f32(float32x4_t a) {
  return vistrel_neon_detail::ConvertLanes(a, [](float v) { return std::round(v); });
}
static inline int32x4_t vcvtnq_s32_f32(float32x4_t a) {
  return vistrel_neon_detail::ConvertLanes(a, [](float v) { return std::nearbyint(v); });
}
static inline int32x4_t vcvtmq_s32_f32(float32x4_t a) {
  return vistrel_neon_detail::ConvertLanes(a, [](float v) { return std::floor(v); });
}
static inline int32x4_t vcvtpq_s32_f32(float32x4_t a) {
  return vistrel_neon_detail::ConvertLanes(a, [](float v) { return std::ceil(v); });
}
static inline float32x4_t vrndaq_f32(float32x4_t a) {
  return vistrel_neon_detail::MapLanes(a, a, [](float v, float) { return std::round(v); });
}
// a - b * c, fused.
static inline float32x4_t vfmsq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
  return vfmaq_f32(a, vnegq_f32(b), c);
}
static inline float32x4_t vdivq_f32(float32x4_t a, float32x4_t b) {
  return vistrel_neon_detail::MapLanes(a, b, [](float x, float y) { return x / y; });
}
static inline void vst1q_f32_x4(float* p, float32x4x4_t v) {
  vst1q_f32(p, v.val[0]);
  vst1q_f32(p + 4, v.val[1]);
  vst1q_f32(p + 8, v.val[2]);
  vst1q_f32(p + 12, v.val[3]);
}

// --- Computed differently by SIMDe on x86: replaced by ARM's behaviour ---
#undef vmaxq_f32
#undef vminq_f32
#undef vrecpeq_f32
#undef vrecpsq_f32
static inline float32x4_t vmaxq_f32(float32x4_t a, float32x4_t b) {
  return vistrel_neon_detail::MapLanes(a, b, vistrel_neon_detail::ArmMax);
}
static inline float32x4_t vminq_f32(float32x4_t a, float32x4_t b) {
  return vistrel_neon_detail::MapLanes(a, b, vistrel_neon_detail::ArmMin);
}
static inline float32x4_t vrecpeq_f32(float32x4_t a) {
  return vistrel_neon_detail::MapLanes(
      a, a, [](float x, float) { return vistrel_neon_detail::ArmRecipEstimate(x); });
}
static inline float32x4_t vrecpsq_f32(float32x4_t a, float32x4_t b) {
  return vistrel_neon_detail::MapLanes(a, b, vistrel_neon_detail::ArmRecipStep);
}

// --- Slow in SIMDe 0.7.4 on x86: byte (de)interleaving ---
// SIMDe moves the bytes of vld2/vld3/vld4 and vst2/vst3/vst4 one at a time. With SSSE3
// each output vector is an OR of byte shuffles of the input vectors, with tables built
// at compile time, the loops over blocks and registers unrolled. The results are the
// instructions' own, byte for byte.
#if defined(__SSSE3__)
#include <tmmintrin.h>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace vistrel_neon_detail {

// N channels of L bytes each (L = 16 for the q forms, 8 for the d forms) interleaved
// in memory as N x L bytes, i.e. Blocks 16-byte blocks. In registers the q forms hold
// one channel per register; the d forms two channels per register (low, high half).
template <int N, int L>
struct ByteInterleave {
  static constexpr int kBlocks = (N * L + 15) / 16;
  static constexpr int kRegs = L == 16 ? N : (N + 1) / 2;
  // Channel and lane of register r, byte t (channel N or more: unused).
  static constexpr int ChannelOf(int r, int t) { return L == 16 ? r : 2 * r + t / 8; }
  static constexpr int LaneOf(int t) { return L == 16 ? t : t % 8; }
  // toRegs[r][j]: the bytes of block j that go to register r; toBlocks[j][r] the reverse.
  // -128 marks a byte the shuffle zeroes.
  alignas(16) int8_t toRegs[kRegs][kBlocks][16];
  alignas(16) int8_t toBlocks[kBlocks][kRegs][16];
  constexpr ByteInterleave() : toRegs{}, toBlocks{} {
    for (int r = 0; r < kRegs; ++r)
      for (int j = 0; j < kBlocks; ++j)
        for (int t = 0; t < 16; ++t) {
          const int k = ChannelOf(r, t), g = N * LaneOf(t) + k;
          toRegs[r][j][t] = static_cast<int8_t>(k < N && g / 16 == j ? g % 16 : -128);
        }
    for (int j = 0; j < kBlocks; ++j)
      for (int r = 0; r < kRegs; ++r)
        for (int t = 0; t < 16; ++t) {
          const int g = 16 * j + t, k = g % N, lane = g / N;
          const int reg = L == 16 ? k : k / 2, off = L == 16 ? 0 : (k % 2) * 8;
          toBlocks[j][r][t] = static_cast<int8_t>(g < N * L && reg == r ? off + lane : -128);
        }
  }
  static void Load(const uint8_t* p, __m128i* regs) {
    static constexpr ByteInterleave kTable{};
    __m128i blocks[kBlocks];
    #pragma GCC unroll 4
    for (int j = 0; j < kBlocks; ++j)
      blocks[j] = 16 * j + 16 <= N * L
                      ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j))
                      : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16 * j));
    #pragma GCC unroll 4
    for (int r = 0; r < kRegs; ++r) {
      __m128i acc = _mm_setzero_si128();
      #pragma GCC unroll 4
      for (int j = 0; j < kBlocks; ++j)
        acc = _mm_or_si128(acc, _mm_shuffle_epi8(blocks[j], _mm_load_si128(
                                    reinterpret_cast<const __m128i*>(kTable.toRegs[r][j]))));
      regs[r] = acc;
    }
  }
  static void Store(uint8_t* p, const __m128i* regs) {
    static constexpr ByteInterleave kTable{};
    #pragma GCC unroll 4
    for (int j = 0; j < kBlocks; ++j) {
      __m128i acc = _mm_setzero_si128();
      #pragma GCC unroll 4
      for (int r = 0; r < kRegs; ++r)
        acc = _mm_or_si128(acc, _mm_shuffle_epi8(regs[r], _mm_load_si128(
                                    reinterpret_cast<const __m128i*>(kTable.toBlocks[j][r]))));
      if (16 * j + 16 <= N * L)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * j), acc);
      else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16 * j), acc);
    }
  }
};

// Four channels of 16 bytes: one shuffle gathers each block's bytes by channel into
// 32-bit lanes, and a 4 x 4 transpose of those lanes gives the planes (and back).
inline void Transpose4x32(__m128i* v) {
  const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]), t1 = _mm_unpackhi_epi32(v[0], v[1]);
  const __m128i t2 = _mm_unpacklo_epi32(v[2], v[3]), t3 = _mm_unpackhi_epi32(v[2], v[3]);
  v[0] = _mm_unpacklo_epi64(t0, t2);
  v[1] = _mm_unpackhi_epi64(t0, t2);
  v[2] = _mm_unpacklo_epi64(t1, t3);
  v[3] = _mm_unpackhi_epi64(t1, t3);
}

template <>
inline void ByteInterleave<4, 16>::Load(const uint8_t* p, __m128i* regs) {
  const __m128i byChannel = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j)
    regs[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)),
                               byChannel);
  Transpose4x32(regs);
}

template <>
inline void ByteInterleave<4, 16>::Store(uint8_t* p, const __m128i* regs) {
  // The gathering shuffle is its own inverse.
  const __m128i byPixel = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m128i v[4] = {regs[0], regs[1], regs[2], regs[3]};
  Transpose4x32(v);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * j), _mm_shuffle_epi8(v[j], byPixel));
}

#if defined(__SSE4_1__)
// Three channels of 16 bytes: plane k's byte at block offset t lies in block
// (k - t) mod 3 (as 16 = 1 mod 3), so a plane is two blends of the three blocks and
// one shuffle, and a block two blends of the three planes, each shuffled once.
struct ByteInterleave3 {
  alignas(16) int8_t select[3][3][16];  // [block][plane][offset]: all ones where they meet
  alignas(16) int8_t toPlane[3][16];    // offset of lane i of plane k: (3i + k) % 16
  alignas(16) int8_t toBlock[3][16];    // the lane of plane k that lands at offset t
  constexpr ByteInterleave3() : select{}, toPlane{}, toBlock{} {
    for (int k = 0; k < 3; ++k)
      for (int t = 0; t < 16; ++t) {
        for (int j = 0; j < 3; ++j)
          select[j][k][t] = static_cast<int8_t>((k - t - j + 48) % 3 == 0 ? -1 : 0);
        toPlane[k][t] = static_cast<int8_t>((3 * t + k) % 16);
        toBlock[k][(3 * t + k) % 16] = static_cast<int8_t>(t);
      }
  }
};
inline constexpr ByteInterleave3 kInterleave3{};
inline __m128i Table16(const int8_t* t) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

template <>
inline void ByteInterleave<3, 16>::Load(const uint8_t* p, __m128i* regs) {
  __m128i blocks[3];
#pragma GCC unroll 3
  for (int j = 0; j < 3; ++j)
    blocks[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    __m128i m = _mm_blendv_epi8(blocks[0], blocks[1], Table16(kInterleave3.select[1][k]));
    m = _mm_blendv_epi8(m, blocks[2], Table16(kInterleave3.select[2][k]));
    regs[k] = _mm_shuffle_epi8(m, Table16(kInterleave3.toPlane[k]));
  }
}

template <>
inline void ByteInterleave<3, 16>::Store(uint8_t* p, const __m128i* regs) {
  __m128i placed[3];
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k)
    placed[k] = _mm_shuffle_epi8(regs[k], Table16(kInterleave3.toBlock[k]));
#pragma GCC unroll 3
  for (int j = 0; j < 3; ++j) {
    __m128i m = _mm_blendv_epi8(placed[0], placed[1], Table16(kInterleave3.select[j][1]));
    m = _mm_blendv_epi8(m, placed[2], Table16(kInterleave3.select[j][2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * j), m);
  }
}

#endif  // __SSE4_1__

template <int N, typename X>
inline X LoadQ(const uint8_t* p) {
  __m128i regs[N];
  ByteInterleave<N, 16>::Load(p, regs);
  X x;
  for (int k = 0; k < N; ++k) x.val[k] = simde_uint8x16_from_m128i(regs[k]);
  return x;
}
template <int N, typename X>
inline void StoreQ(uint8_t* p, const X& x) {
  __m128i regs[N];
  for (int k = 0; k < N; ++k) regs[k] = simde_uint8x16_to_m128i(x.val[k]);
  ByteInterleave<N, 16>::Store(p, regs);
}
template <int N, typename X>
inline X LoadD(const uint8_t* p) {
  __m128i regs[(N + 1) / 2];
  ByteInterleave<N, 8>::Load(p, regs);
  X x;
  for (int k = 0; k < N; ++k) {
    const simde_uint8x16_t r = simde_uint8x16_from_m128i(regs[k / 2]);
    x.val[k] = k % 2 ? simde_vget_high_u8(r) : simde_vget_low_u8(r);
  }
  return x;
}
template <int N, typename X>
inline void StoreD(uint8_t* p, const X& x) {
  __m128i regs[(N + 1) / 2];
  for (int r = 0; r < (N + 1) / 2; ++r)
    regs[r] = simde_uint8x16_to_m128i(simde_vcombine_u8(
        x.val[2 * r], 2 * r + 1 < N ? x.val[2 * r + 1] : simde_vdup_n_u8(0)));
  ByteInterleave<N, 8>::Store(p, regs);
}

}  // namespace vistrel_neon_detail

#undef vld2q_u8
#undef vld3q_u8
#undef vld4q_u8
#undef vst2q_u8
#undef vst3q_u8
#undef vst4q_u8
#undef vld2_u8
#undef vld3_u8
#undef vld4_u8
#undef vst2_u8
#undef vst3_u8
#undef vst4_u8
static inline uint8x16x2_t vld2q_u8(const uint8_t* p) {
  return vistrel_neon_detail::LoadQ<2, uint8x16x2_t>(p);
}
static inline uint8x16x3_t vld3q_u8(const uint8_t* p) {
  return vistrel_neon_detail::LoadQ<3, uint8x16x3_t>(p);
}
static inline uint8x16x4_t vld4q_u8(const uint8_t* p) {
  return vistrel_neon_detail::LoadQ<4, uint8x16x4_t>(p);
}
static inline void vst2q_u8(uint8_t* p, uint8x16x2_t x) { vistrel_neon_detail::StoreQ<2>(p, x); }
static inline void vst3q_u8(uint8_t* p, uint8x16x3_t x) { vistrel_neon_detail::StoreQ<3>(p, x); }
static inline void vst4q_u8(uint8_t* p, uint8x16x4_t x) { vistrel_neon_detail::StoreQ<4>(p, x); }
static inline uint8x8x2_t vld2_u8(const uint8_t* p) {
  return vistrel_neon_detail::LoadD<2, uint8x8x2_t>(p);
}
static inline uint8x8x3_t vld3_u8(const uint8_t* p) {
  return vistrel_neon_detail::LoadD<3, uint8x8x3_t>(p);
}
static inline uint8x8x4_t vld4_u8(const uint8_t* p) {
  return vistrel_neon_detail::LoadD<4, uint8x8x4_t>(p);
}
static inline void vst2_u8(uint8_t* p, uint8x8x2_t x) { vistrel_neon_detail::StoreD<2>(p, x); }
static inline void vst3_u8(uint8_t* p, uint8x8x3_t x) { vistrel_neon_detail::StoreD<3>(p, x); }
static inline void vst4_u8(uint8_t* p, uint8x8x4_t x) { vistrel_neon_detail::StoreD<4>(p, x); }
#endif  // __SSSE3__

// The narrowing shims below end on the same SSE2 pack.
namespace vistrel_neon_detail {
// The low 8 bytes of v as a d register.
inline uint8x8_t LowBytes(__m128i v) {
  uint8x8_t r;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&r), v);
  return r;
}
// Signed 16-bit lanes narrowed to bytes with unsigned saturation.
inline uint8x8_t SaturateToBytes(__m128i v) { return LowBytes(_mm_packus_epi16(v, v)); }
}  // namespace vistrel_neon_detail

// --- Slow in SIMDe 0.7.4 on x86: byte widening and narrowing, widening multiplies ---
// SIMDe widens the 8-byte operands of vmovl_u8, vmull_u8 and its multiply-add forms
// through general registers and half-vector conversions, and saturates vqshrun_n_s16
// by a minimum, a maximum and a narrowing. With SSE4.1 each is one zero-extension per
// operand, then a 16-bit multiply (exact modulo 2^16, as the instruction) and an add;
// the narrowing an arithmetic shift and one saturating pack.
#if defined(__SSE4_1__)
#include <smmintrin.h>

namespace vistrel_neon_detail {

inline __m128i Widen(uint8x8_t v) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v)));
}
inline __m128i WidenHigh(uint8x16_t v) {
  return _mm_unpackhi_epi8(simde_uint8x16_to_m128i(v), _mm_setzero_si128());
}
inline __m128i Bits16(uint16x8_t v) { return simde_uint16x8_to_m128i(v); }
inline uint16x8_t FromBits16(__m128i v) { return simde_uint16x8_from_m128i(v); }

}  // namespace vistrel_neon_detail

#undef vmovl_u8
#undef vmovl_high_u8
static inline uint16x8_t vmovl_u8(uint8x8_t a) {
  return vistrel_neon_detail::FromBits16(vistrel_neon_detail::Widen(a));
}
static inline uint16x8_t vmovl_high_u8(uint8x16_t a) {
  return vistrel_neon_detail::FromBits16(vistrel_neon_detail::WidenHigh(a));
}
#undef vqshrun_n_s16
#define vqshrun_n_s16(a, n) \
  vistrel_neon_detail::SaturateToBytes(_mm_srai_epi16(simde_int16x8_to_m128i(a), (n)))
#undef vmull_u8
#undef vmlal_u8
#undef vmlsl_u8
#undef vmull_high_u8
#undef vmlal_high_u8
#undef vmlsl_high_u8
// vmull, vmlal and vmlsl of one operand form (T and the widening of its used half).
#define VISTREL_WIDENING_BYTE_MULTIPLIES(SUFFIX, T, WIDEN)                                 \
  static inline uint16x8_t vmull##SUFFIX(T a, T b) {                                       \
    using namespace vistrel_neon_detail;                                                   \
    return FromBits16(_mm_mullo_epi16(WIDEN(a), WIDEN(b)));                                \
  }                                                                                        \
  static inline uint16x8_t vmlal##SUFFIX(uint16x8_t acc, T a, T b) {                       \
    using namespace vistrel_neon_detail;                                                   \
    return FromBits16(_mm_add_epi16(Bits16(acc), _mm_mullo_epi16(WIDEN(a), WIDEN(b))));    \
  }                                                                                        \
  static inline uint16x8_t vmlsl##SUFFIX(uint16x8_t acc, T a, T b) {                       \
    using namespace vistrel_neon_detail;                                                   \
    return FromBits16(_mm_sub_epi16(Bits16(acc), _mm_mullo_epi16(WIDEN(a), WIDEN(b))));    \
  }
VISTREL_WIDENING_BYTE_MULTIPLIES(_u8, uint8x8_t, Widen)
VISTREL_WIDENING_BYTE_MULTIPLIES(_high_u8, uint8x16_t, WidenHigh)
#undef VISTREL_WIDENING_BYTE_MULTIPLIES
#endif  // __SSE4_1__

// --- Slow in SIMDe 0.7.4 on x86: widening subtraction, saturating narrow ---
// SIMDe widens vsubl_u8's operands as it does vmull_u8's and saturates vqmovun_s16 with
// a clamp and a generic narrowing. These are one zero-extension per operand and a 16-bit
// subtraction, and one saturating pack.
#if defined(__SSE4_1__)
#undef vsubl_u8
#undef vsubl_high_u8
#undef vqmovun_s16
static inline uint16x8_t vsubl_u8(uint8x8_t a, uint8x8_t b) {
  using namespace vistrel_neon_detail;
  return FromBits16(_mm_sub_epi16(Widen(a), Widen(b)));
}
static inline uint16x8_t vsubl_high_u8(uint8x16_t a, uint8x16_t b) {
  using namespace vistrel_neon_detail;
  return FromBits16(_mm_sub_epi16(WidenHigh(a), WidenHigh(b)));
}
static inline uint8x8_t vqmovun_s16(int16x8_t a) {
  return vistrel_neon_detail::SaturateToBytes(simde_int16x8_to_m128i(a));
}
#endif  // __SSE4_1__

// --- Slow in SIMDe 0.7.4 on x86: the four-register byte load ---
// SIMDe reads the 64 bytes of vld1q_u8_x4 one at a time; four 16-byte loads fill the same
// registers.
#undef vld1q_u8_x4
static inline uint8x16x4_t vld1q_u8_x4(const uint8_t* p) {
  const uint8x16x4_t r = {{vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32), vld1q_u8(p + 48)}};
  return r;
}

#endif  // !__aarch64__

#if !defined(__aarch64__)
// SIMDe computes the by-lane multiply-adds as a multiply and a separate add; the ARM
// FMLA (by element) rounds once. Route them through the fused vfmaq_f32.
#undef vfmaq_laneq_f32
#undef vfmaq_lane_f32
#define vfmaq_laneq_f32(a, b, v, lane) vfmaq_f32((a), (b), vdupq_laneq_f32((v), (lane)))
#define vfmaq_lane_f32(a, b, v, lane) vfmaq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#endif

// --- Bilinear resize: 16-bit products and narrowing shifts ---
// Pairs of 16-bit products.
// Lane i: a[2i] x b[2i] + a[2i+1] x b[2i+1], in 32 bits with wrap-around (only four
// -32768 operands overflow, to -2^31, in both forms). On ARM two widening multiplies and
// a pairwise add; on x86 the one instruction that does exactly this, which SIMDe does not
// form from those three.
static inline int32x4_t vistrel_pmaddq_s16(int16x8_t a, int16x8_t b) {
#if defined(__aarch64__)
  return vpaddq_s32(vmull_s16(vget_low_s16(a), vget_low_s16(b)), vmull_high_s16(a, b));
#else
  return simde_int32x4_from_m128i(
      _mm_madd_epi16(simde_int16x8_to_m128i(a), simde_int16x8_to_m128i(b)));
#endif
}

// (a x b) >> 16 as ARM computes it in one instruction and a shift: SQDMULH, that is
// (2 a b) >> 16 saturated, halved. The result differs from the plain (a b) >> 16 only for
// a = b = -32768 (16383, not 16384). x86: PMULHW, with that one lane mended.
static inline int16x8_t vistrel_qdmulh_half_s16(int16x8_t a, int16x8_t b) {
#if defined(__aarch64__)
  return vshrq_n_s16(vqdmulhq_s16(a, b), 1);
#else
  const __m128i r = _mm_mulhi_epi16(simde_int16x8_to_m128i(a), simde_int16x8_to_m128i(b));
  return simde_int16x8_from_m128i(_mm_add_epi16(r, _mm_cmpeq_epi16(r, _mm_set1_epi16(16384))));
#endif
}

#if !defined(__aarch64__)
// SQRSHRUN (rounding shift right, then narrow with saturation) goes through a generic
// narrowing in SIMDe 0.7.4; x86 has the saturating packs. The rounding adds bit n - 1
// after the shift, which cannot overflow 16 bits.
#undef vqrshrun_n_s16
namespace vistrel_neon_detail {
inline __m128i ShiftS32(int32x4_t a, int n) {
  return _mm_sra_epi32(simde_int32x4_to_m128i(a), _mm_cvtsi32_si128(n));
}
inline __m128i RoundingShiftS16(int16x8_t a, int n) {
  const __m128i x = simde_int16x8_to_m128i(a);
  return _mm_add_epi16(_mm_sra_epi16(x, _mm_cvtsi32_si128(n)),
                       _mm_and_si128(_mm_srl_epi16(x, _mm_cvtsi32_si128(n - 1)),
                                     _mm_set1_epi16(1)));
}
}  // namespace vistrel_neon_detail
static inline uint8x8_t vistrel_qrshrun_s16(int16x8_t a, int n) {
  return vistrel_neon_detail::SaturateToBytes(vistrel_neon_detail::RoundingShiftS16(a, n));
}
// RSHRN of 16-bit lanes, (a + 2^(n-1)) >> n kept to its low 8 bits: the rounding average
// with zero of a >> (n - 1) is exactly that, without overflow.
#undef vrshrn_n_u16
static inline uint8x8_t vistrel_rshrn_u16(uint16x8_t a, int n) {
  const __m128i h = _mm_srl_epi16(simde_uint16x8_to_m128i(a), _mm_cvtsi32_si128(n - 1));
  return vistrel_neon_detail::SaturateToBytes(
      _mm_and_si128(_mm_avg_epu16(h, _mm_setzero_si128()), _mm_set1_epi16(0xFF)));
}
#define vqrshrun_n_s16(a, n) vistrel_qrshrun_s16((a), (n))
#define vrshrn_n_u16(a, n) vistrel_rshrn_u16((a), (n))
// Two-register loads, byte by byte in SIMDe 0.7.4: two plain loads.
#undef vld1q_u8_x2
#undef vld1q_s16_x2
static inline uint8x16x2_t vld1q_u8_x2(const uint8_t* p) {
  return uint8x16x2_t{{vld1q_u8(p), vld1q_u8(p + 16)}};
}
static inline int16x8x2_t vld1q_s16_x2(const int16_t* p) {
  return int16x8x2_t{{vld1q_s16(p), vld1q_s16(p + 8)}};
}
#endif

// SQSHRN then SQSHRN2, and SQRSHRUN then SQRSHRUN2: two vectors shifted right by n and
// narrowed with saturation into one. On x86 one pack takes both halves, where the
// 64-bit halves of SIMDe cost moves of their own.
template <int n>
inline int16x8_t vistrel_qshrn_pair_s32(int32x4_t a, int32x4_t b) {
#if defined(__aarch64__)
  return vqshrn_high_n_s32(vqshrn_n_s32(a, n), b, n);
#else
  return simde_int16x8_from_m128i(_mm_packs_epi32(vistrel_neon_detail::ShiftS32(a, n),
                                                  vistrel_neon_detail::ShiftS32(b, n)));
#endif
}
template <int n>
inline uint8x16_t vistrel_qrshrun_pair_s16(int16x8_t a, int16x8_t b) {
#if defined(__aarch64__)
  return vqrshrun_high_n_s16(vqrshrun_n_s16(a, n), b, n);
#else
  return simde_uint8x16_from_m128i(_mm_packus_epi16(vistrel_neon_detail::RoundingShiftS16(a, n),
                                                    vistrel_neon_detail::RoundingShiftS16(b, n)));
#endif
}
