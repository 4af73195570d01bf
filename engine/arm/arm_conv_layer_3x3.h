// 3x3 float convolution by Winograd F(2,3) or F(4,3), chosen by a cost model per layer:
// transformed filter points multiplied by transformed input tiles with the 12 x 8 tile
// kernel, 12 tiles at a time; bias and activation follow over the output.
#pragma once

#include "engine/arm/arm_conv_layer_common.h"
#include "engine/arm/winograd_transforms.h"

namespace vekliveness {

class ArmConvLayer3x3 : public ArmConvLayerCommon {
 public:
  ArmConvLayer3x3() = default;
  ~ArmConvLayer3x3() override = default;

  // Group 1, stride and dilation 1, a square kernel, round_up(oc, 4) a multiple of 8 and
  // a tile size the cost model accepts.
  static bool Accepts(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                      const std::vector<Blob*>& outputs);
  // 0 (no Winograd: no param, the key "arm_fp32_gemm", a kernel other than 3 or no size
  // winning by 10 %), else 2 or 4; the key "arm_fp32_winograd_unit2" turns 4 into 2.
  static int WinogradTileSize(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                              const std::vector<Blob*>& outputs);

  // Common Init (with this class's weights), then the transforms of the tile size.
  Status Init(Context* context, LayerParam* param, LayerResource* resource,
              const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  // The transformed filter, once; a tile size other than 2 or 4 leaves it zero.
  Status allocateBufferWeight(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;

  int dst_unit() const { return dst_unit_; }

 protected:
  Status ComputeFloat(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;

 private:
  int src_unit_ = 0;
  int dst_unit_ = 0;
  WinogradSourceTransformFn src_transform_ = nullptr;
  WinogradDestTransformFn dst_transform_ = nullptr;
};

}  // namespace vekliveness
