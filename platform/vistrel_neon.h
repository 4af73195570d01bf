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

#endif  // !__aarch64__

#if !defined(__aarch64__)
// SIMDe computes the by-lane multiply-adds as a multiply and a separate add; the ARM
// FMLA (by element) rounds once. Route them through the fused vfmaq_f32.
#undef vfmaq_laneq_f32
#undef vfmaq_lane_f32
#define vfmaq_laneq_f32(a, b, v, lane) vfmaq_f32((a), (b), vdupq_laneq_f32((v), (lane)))
#define vfmaq_lane_f32(a, b, v, lane) vfmaq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#endif
