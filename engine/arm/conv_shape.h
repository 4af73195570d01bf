// Shape of one convolution run on NC4HW4 blobs, as the compute routines read it.
#pragma once

#include <cstdint>

#include "engine/arm/arm_layer_acc.h"
#include "engine/model/layer_param.h"

namespace vekliveness {

struct ConvShape {
  int64_t batch = 1;
  int64_t ic = 0, ih = 0, iw = 0;
  int64_t oc = 0, oh = 0, ow = 0;
  int64_t padTop = 0, padLeft = 0;
  int64_t strideH = 1, strideW = 1;
};

// The run shape of a convolution layer: sizes from its kernel record, begin pads and
// strides from its param (width first there), channel counts as its weights were packed.
inline ConvShape ConvShapeOf(const ArmKernelParam& k, const ConvLayerParam& param, int64_t batch,
                             int64_t ic, int64_t oc) {
  ConvShape shape;
  shape.batch = batch;
  shape.ic = ic;
  shape.oc = oc;
  shape.ih = k.ih;
  shape.iw = k.iw;
  shape.oh = k.oh;
  shape.ow = k.ow;
  shape.padLeft = param.pads[0];
  shape.padTop = param.pads[2];
  shape.strideW = param.stride[0];
  shape.strideH = param.stride[1];
  return shape;
}

}  // namespace vekliveness
