// Post-operations of the float convolutions: bias plus activation applied in place
// over finished NC4HW4 output, the four-lane exp and sigmoid approximations they
// use, the clamp of the matrix-product path and the per-channel scale and bias of
// the blob converter. Each element is computed independently, lane by lane.
#pragma once

#include <cstdint>

#include "engine/arm/four_lane_float.h"

namespace vekliveness {

// data: `groups` consecutive planes of `plane` pixels x 4 floats; bias: 4 floats a
// group. Results: v + b; max(v + b, 0); min(max(v + b, 0), 6).
void PostAddBias(float* data, const float* bias, int64_t plane, int64_t groups);
void PostAddBiasRelu(float* data, const float* bias, int64_t plane, int64_t groups);
void PostAddBiasRelu6(float* data, const float* bias, int64_t plane, int64_t groups);
// u * sigmoid(u) with u = v + b, or u = v when bias is null; the accurate sigmoid
// (exp) and the fast one (eight squarings).
void PostAddBiasSwish(float* data, const float* bias, int64_t plane, int64_t groups);
void PostAddBiasSwishFast(float* data, const float* bias, int64_t plane, int64_t groups);
// min(v, limit) over `count` vectors of 4 floats.
void PostClampMax(float* data, int64_t count, float limit);

// exp(x), x clamped to +-88.37626: exp(-88.37626) is exactly 0.
FourLaneFloat ExpFourLanes(const FourLaneFloat& x);
// 1 / (1 + exp(-x)), the reciprocal as estimate plus one Newton-Raphson step.
FourLaneFloat SigmoidFourLanes(const FourLaneFloat& x);
// exp(-x) approximated by (1 - x / 256)^256; lanes with x >= 256 give exactly 1.
FourLaneFloat SigmoidFastFourLanes(const FourLaneFloat& x);

// dst (NC4HW4, one image) = src * scale[c] + bias[c], product and sum rounded
// separately; lanes past `channels` become 0. A null dst works in place.
void ApplyChannelScaleBias(const float* src, int channels, int64_t plane, const float* scale,
                           const float* bias, float* dst);

}  // namespace vekliveness
