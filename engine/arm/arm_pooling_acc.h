// ARM accelerator of the pooling layer: max and average pooling of float NC4HW4
// planes, four channels per step.
#pragma once

#include <cstdint>

#include "engine/arm/arm_layer_acc.h"

namespace vekliveness {

class ArmPoolingLayerAcc : public ArmLayerAcc {
 public:
  Status Reshape(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  Status DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;

  int corner_l() const { return corner_l_; }
  int corner_r() const { return corner_r_; }
  int corner_t() const { return corner_t_; }
  int corner_b() const { return corner_b_; }

 private:
  int corner_l_ = 0;
  int corner_r_ = 0;
  int corner_t_ = 0;
  int corner_b_ = 0;
};

// One plane each; [l, r) x [t, b) is the output rectangle whose windows lie wholly
// inside the input.
void PoolingMax(const float* src, int64_t iw, int64_t ih, float* dst, int64_t ow, int64_t oh,
                int64_t kw, int64_t kh, int64_t sw, int64_t sh, int64_t pad_l, int64_t pad_t,
                int64_t l, int64_t r, int64_t t, int64_t b);
void PoolingAvg(const float* src, int64_t iw, int64_t ih, float* dst, int64_t ow, int64_t oh,
                int64_t kw, int64_t kh, int64_t sw, int64_t sh, int64_t pad_l, int64_t pad_t);
// Adaptive pooling of one plane: output cell (oy, ox) pools input rows
// floor(oy x ih / oh) up to ceil((oy + 1) x ih / oh) and columns likewise, the
// largest value or the average (summed in window order, scaled by 1/count).
void PoolingAdaptive(const float* src, int64_t iw, int64_t ih, float* dst, int64_t ow, int64_t oh,
                     bool average);

}  // namespace vekliveness
