/*
 * Applies element-wise post-operations in place to NC4HW4 float buffers, in which each group is
 * `plane` pixels of four floats. The bias and ReLU entries pass a lane-wise lambda to
 * ForEachPixel, and the Swish entries pass a sigmoid to SwishEachPixel. Each walker loads a
 * group's four bias floats once and then rewrites every pixel of that group. The accurate sigmoid
 * is built on ExpFourLanes, and both sigmoids invert through Reciprocal. PostClampMax and
 * ApplyChannelScaleBias walk their buffers directly.
 */
#include "engine/arm/post_operation_kernels.h"
#include "engine/core/integer_utils.h"

#include <cstring>

#include "vistrel_neon.h"

namespace vekliveness {

namespace {

// Reinterprets a 32-bit pattern as a float through memcpy, which is the defined way in C++ to read
// one type's bytes as another; the constants below are built with it.
inline float FloatOfBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Walks the groups from the last to the first, four pixels at a time, then singly.
template <typename Op>
void ForEachPixel(float* data, const float* bias, int64_t plane, int64_t groups, Op op) {
  // Each group's base is g * plane * 4 floats. Every element is rewritten independently, so
  // walking the groups in reverse does not change the result.
  for (int64_t g = groups - 1; g >= 0; --g) {
    float* p = data + g * plane * 4;
    // A null bias gives a zero vector, so every op then works on v + 0.
    const FourLaneFloat b = bias ? FourLaneFloat::fromFloats(bias + g * 4) : FourLaneFloat(0.f);
    int64_t i = 0;
    // Loads four pixels before storing any of them. A plane of 6 pixels runs one block of 4 and
    // then 2 single pixels.
    for (; i + 3 < plane; i += 4) {
      FourLaneFloat v0 = FourLaneFloat::fromFloats(p + i * 4);
      FourLaneFloat v1 = FourLaneFloat::fromFloats(p + i * 4 + 4);
      FourLaneFloat v2 = FourLaneFloat::fromFloats(p + i * 4 + 8);
      FourLaneFloat v3 = FourLaneFloat::fromFloats(p + i * 4 + 12);
      FourLaneFloat::toFloats(p + i * 4, op(v0, b));
      FourLaneFloat::toFloats(p + i * 4 + 4, op(v1, b));
      FourLaneFloat::toFloats(p + i * 4 + 8, op(v2, b));
      FourLaneFloat::toFloats(p + i * 4 + 12, op(v3, b));
    }
    for (; i < plane; ++i) FourLaneFloat::toFloats(p + i * 4, op(FourLaneFloat::fromFloats(p + i * 4), b));
  }
}

// The reciprocal of d: hardware estimate refined by one fused Newton-Raphson step.
inline FourLaneFloat Reciprocal(const FourLaneFloat& d) {
  // vrecpsq_f32 returns 2 - d * r0, so r0 * (2 - d * r0) is one Newton-Raphson refinement of the
  // hardware estimate.
  const float32x4_t r0 = vrecpeq_f32(d.vector());
  return FourLaneFloat(vmulq_f32(r0, vrecpsq_f32(d.vector(), r0)));
}

// u * sigmoid(u) pixel by pixel, u = v + b (or v without bias).
void SwishEachPixel(float* data, const float* bias, int64_t plane, int64_t groups,
                    FourLaneFloat (*sigmoid)(const FourLaneFloat&)) {
  for (int64_t g = groups - 1; g >= 0; --g) {
    float* p = data + g * plane * 4;
    const FourLaneFloat b = bias ? FourLaneFloat::fromFloats(bias + g * 4) : FourLaneFloat(0.f);
    for (int64_t i = 0; i < plane; ++i) {
      FourLaneFloat u = FourLaneFloat::fromFloats(p + i * 4);
      // Without a bias the addition is skipped, so u is the stored value itself.
      if (bias) u = u + b;
      FourLaneFloat::toFloats(p + i * 4, u * sigmoid(u));
    }
  }
}

}  // namespace

void PostAddBias(float* data, const float* bias, int64_t plane, int64_t groups) {
  ForEachPixel(data, bias, plane, groups, [](const FourLaneFloat& v, const FourLaneFloat& b) { return v + b; });
}

void PostAddBiasRelu(float* data, const float* bias, int64_t plane, int64_t groups) {
  const FourLaneFloat zero(0.f);
  ForEachPixel(data, bias, plane, groups, [&](const FourLaneFloat& v, const FourLaneFloat& b) {
    return FourLaneFloat::larger(v + b, zero);
  });
}

void PostAddBiasRelu6(float* data, const float* bias, int64_t plane, int64_t groups) {
  const FourLaneFloat zero(0.f), six(6.f);
  ForEachPixel(data, bias, plane, groups, [&](const FourLaneFloat& v, const FourLaneFloat& b) {
    return FourLaneFloat::smaller(FourLaneFloat::larger(v + b, zero), six);
  });
}

void PostAddBiasSwish(float* data, const float* bias, int64_t plane, int64_t groups) {
  SwishEachPixel(data, bias, plane, groups, SigmoidFourLanes);
}

void PostAddBiasSwishFast(float* data, const float* bias, int64_t plane, int64_t groups) {
  SwishEachPixel(data, bias, plane, groups, SigmoidFastFourLanes);
}

void PostClampMax(float* data, int64_t count, float limit) {
  const FourLaneFloat top(limit);
  int64_t i = 0;
  // `count` counts four-float vectors, and each vector p is 4 floats past the previous one. A
  // count of 7 runs one unrolled block of 4 and then 3 single vectors.
  for (; i + 3 < count; i += 4) {
    for (int64_t k = 0; k < 4; ++k) {
      float* p = data + (i + k) * 4;
      FourLaneFloat::toFloats(p, FourLaneFloat::smaller(FourLaneFloat::fromFloats(p), top));
    }
  }
  for (; i < count; ++i) {
    float* p = data + i * 4;
    FourLaneFloat::toFloats(p, FourLaneFloat::smaller(FourLaneFloat::fromFloats(p), top));
  }
}

FourLaneFloat ExpFourLanes(const FourLaneFloat& in) {
  static const float kPoly[6] = {FloatOfBits(0x39506967), FloatOfBits(0x3AB743CE),
                                 FloatOfBits(0x3C088908), FloatOfBits(0x3D2AA9C1),
                                 FloatOfBits(0x3E2AAAAA), FloatOfBits(0x3F000000)};
  const float32x4_t bound = vdupq_n_f32(FloatOfBits(0x42B0C0A5));
  // Clamps x on both sides to the same bound constant, which limits the exponent t built below.
  float32x4_t x = vmaxq_f32(vminq_f32(in.vector(), bound), vnegq_f32(bound));
  // f = x * constant + 0.5 is computed fused; its floor is the integer t used for the power of
  // two.
  const float32x4_t f = vfmaq_f32(vdupq_n_f32(0.5f), x, vdupq_n_f32(FloatOfBits(0x3FB8AA3B)));
  float32x4_t t = vcvtq_f32_s32(vcvtq_s32_f32(f));
  // Truncation rounds negative values up: step back to the floor.
  const uint32x4_t above = vcgtq_f32(t, f);
  t = vsubq_f32(t, vreinterpretq_f32_u32(vandq_u32(above, vreinterpretq_u32_f32(vdupq_n_f32(1.f)))));
  // Subtracts t times a constant split into two parts, leaving a small remainder r for the
  // polynomial.
  float32x4_t r = vsubq_f32(x, vmulq_f32(t, vdupq_n_f32(FloatOfBits(0x3F318000))));
  r = vsubq_f32(r, vmulq_f32(t, vdupq_n_f32(FloatOfBits(0xB95E8083))));
  float32x4_t p = vmulq_f32(vdupq_n_f32(kPoly[0]), r);
  // Horner evaluation of the polynomial in r, using five coefficients before the last one is
  // added.
  for (int k = 1; k < 5; ++k) p = vmulq_f32(vaddq_f32(p, vdupq_n_f32(kPoly[k])), r);
  p = vaddq_f32(p, vdupq_n_f32(kPoly[5]));
  // y = 1 + r + r^2 * p(r).
  const float32x4_t y = vaddq_f32(vaddq_f32(vmulq_f32(p, vmulq_f32(r, r)), r), vdupq_n_f32(1.f));
  // Adding 127 and shifting into the exponent field builds the float 2^t directly from its bits,
  // for t + 127 in the normal exponent range.
  const int32x4_t e = vshlq_n_s32(vaddq_s32(vcvtq_s32_f32(t), vdupq_n_s32(127)), 23);
  return FourLaneFloat(vmulq_f32(y, vreinterpretq_f32_s32(e)));
}

FourLaneFloat SigmoidFourLanes(const FourLaneFloat& x) {
  const FourLaneFloat e = ExpFourLanes(FourLaneFloat(vnegq_f32(x.vector())));
  return Reciprocal(e + FourLaneFloat(1.f));
}

FourLaneFloat SigmoidFastFourLanes(const FourLaneFloat& x) {
  float32x4_t b = vfmsq_f32(vdupq_n_f32(1.f), x.vector(), vdupq_n_f32(FloatOfBits(0x3B800000)));
  // Eight squarings raise b to its 256th power.
  for (int k = 0; k < 8; ++k) b = vmulq_f32(b, b);
  const FourLaneFloat s = Reciprocal(FourLaneFloat(vaddq_f32(b, vdupq_n_f32(1.f))));
  // A bit select replaces the result with exactly 1 in every lane where x >= 256.
  const uint32x4_t saturated = vcgeq_f32(x.vector(), vdupq_n_f32(256.f));
  return FourLaneFloat(vbslq_f32(saturated, vdupq_n_f32(1.f), s.vector()));
}

void ApplyChannelScaleBias(const float* src, int channels, int64_t plane, const float* scale,
                           const float* bias, float* dst) {
  // A null dst writes the results back into src; the cast drops const for that.
  if (!dst) dst = const_cast<float*>(src);
  if (channels <= 0 || plane <= 0) return;
  // With channels = 6 there are 2 groups. Group 1 loads channels 4 and 5, and its lanes 2 and 3
  // keep scale 0 and bias 0.
  const int groups = CeilDiv(channels, 4);
  for (int g = 0; g < groups; ++g) {
    float s[4] = {0, 0, 0, 0};
    float b[4] = {0, 0, 0, 0};
    for (int l = 0; l < 4 && g * 4 + l < channels; ++l) {
      s[l] = scale[g * 4 + l];
      b[l] = bias[g * 4 + l];
    }
    const float32x4_t sv = vld1q_f32(s), bv = vld1q_f32(b);
    for (int64_t p = 0; p < plane; ++p) {
      // Float offset of pixel p in group g: groups are plane * 4 floats apart.
      const int64_t at = (g * plane + p) * 4;
      vst1q_f32(dst + at, vaddq_f32(vmulq_f32(vld1q_f32(src + at), sv), bv));
    }
  }
}

}  // namespace vekliveness
