// Four single-precision lanes in one 128-bit SIMD value: the unit in which every
// float kernel of the ARM device computes.
#pragma once

#include "vistrel_neon.h"

namespace vekliveness {

class FourLaneFloat {
 public:
  // Lanes left uninitialised.
  FourLaneFloat() {}
  // All four lanes = x.
  explicit FourLaneFloat(float x) { v.value = vdupq_n_f32(x); }
  explicit FourLaneFloat(float32x4_t value) { v.value = value; }
  FourLaneFloat(const FourLaneFloat& other) { v.value = other.v.value; }
  FourLaneFloat& operator=(const FourLaneFloat& other) {
    v.value = other.v.value;
    return *this;
  }

  // Loads p[0..3] (no alignment required).
  static FourLaneFloat fromFloats(const float* p) { return FourLaneFloat(vld1q_f32(p)); }
  // Stores the lanes to p[0..3].
  static void toFloats(float* p, const FourLaneFloat& x) { vst1q_f32(p, x.v.value); }
  // a = a + b * c lane-wise, rounded once.
  static void accumulateProduct(FourLaneFloat& a, const FourLaneFloat& b, const FourLaneFloat& c) {
    a.v.value = vfmaq_f32(a.v.value, b.v.value, c.v.value);
  }
  // Lane-wise maximum and minimum; a NaN in either operand gives NaN.
  static FourLaneFloat larger(const FourLaneFloat& a, const FourLaneFloat& b) {
    return FourLaneFloat(vmaxq_f32(a.v.value, b.v.value));
  }
  static FourLaneFloat smaller(const FourLaneFloat& a, const FourLaneFloat& b) {
    return FourLaneFloat(vminq_f32(a.v.value, b.v.value));
  }

  FourLaneFloat operator+(const FourLaneFloat& b) const {
    return FourLaneFloat(vaddq_f32(v.value, b.v.value));
  }
  FourLaneFloat operator-(const FourLaneFloat& b) const {
    return FourLaneFloat(vsubq_f32(v.value, b.v.value));
  }
  FourLaneFloat operator*(const FourLaneFloat& b) const {
    return FourLaneFloat(vmulq_f32(v.value, b.v.value));
  }

  // Lane (i & 3), for reading or writing.
  float& operator[](int i) { return v.lanes[i & 3]; }
  float operator[](int i) const { return v.lanes[i & 3]; }

  float32x4_t vector() const { return v.value; }

 private:
  union Lanes {
    float32x4_t value;
    float lanes[4];
  } v;
};

}  // namespace vekliveness
