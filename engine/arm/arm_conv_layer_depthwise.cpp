/*
 * Computes a float convolution whose group count equals both channel counts, so each channel is
 * filtered only by its own kernel. Accepts reports whether a layer fits that rule.
 * allocateBufferWeight packs the filter once into blocks of four channels, laid out like an NC4HW4
 * image. ComputeFloat walks each batch image and each block of four channels: it fills the border
 * strips with clipped windows and the inner rectangle with the sliding-line kernel, then runs the
 * base class's post-operation over the output.
 */
#include "engine/arm/arm_conv_layer_depthwise.h"

#include "engine/arm/depthwise_kernels.h"
#include "engine/arm/packers.h"
#include "engine/core/dims_utils.h"

namespace vekliveness {

bool ArmConvLayerDepthwise::Accepts(const ConvLayerParam* param, const std::vector<Blob*>& inputs,
                                    const std::vector<Blob*>& outputs) {
  if (!param || inputs.empty() || outputs.empty() || !inputs[0] || !outputs[0]) return false;
  return param->group == DimsFunctionUtils::GetDim(inputs[0]->GetBlobDesc().dims, 1) &&
         param->group == DimsFunctionUtils::GetDim(outputs[0]->GetBlobDesc().dims, 1);
}

Status ArmConvLayerDepthwise::allocateBufferWeight(const std::vector<Blob*>& inputs,
                                                   const std::vector<Blob*>& outputs) {
  ConvLayerParam* param = conv_param();
  ConvLayerResource* resource = conv_resource();
  if (!param || !resource) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  // Packing happens once: a buffer that already holds bytes is kept, and a later call returns
  // before any check or repacking.
  if (packed_weights_.StoredBytes() > 0) return Status(VEK_OK, "OK");
  const int64_t channels = param->group;
  if (channels != inputs[0]->GetBlobDesc().dims[1] || channels != outputs[0]->GetBlobDesc().dims[1]) {
    return Status(VEKERR_PARAM_ERR, "Error: depthwise convolution needs one group per channel");
  }
  const int64_t kw = param->kernel[0], kh = param->kernel[1];
  // RawBuffer sizes are in bytes, here RoundUp4(C) x kh x kw floats. Example: C = 6 with a 3x3
  // kernel gives 8 x 9 x 4 = 288 bytes, two blocks of 9 taps x 4 lanes.
  RawBuffer packed(static_cast<int>(RoundUp4(channels) * kh * kw * 4));
  if (!packed.GetData<float>()) return Status(VEKERR_PARAM_ERR, "Error: convolution weights cannot be allocated");
  // The filter is C planes of kh x kw taps: packed like one image of C channels.
  ToChannelBlocks(packed.GetData<float>(), resource->filter.GetData<float>(), static_cast<uint64_t>(kh * kw),
                  static_cast<uint64_t>(channels));
  packed.RelabelType(DATA_TYPE_FLOAT);
  packed_weights_ = packed;
  return Status(VEK_OK, "OK");
}

Status ArmConvLayerDepthwise::ComputeFloat(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  ConvLayerParam* param = conv_param();
  if (!param) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
  DepthwiseGeometry g;
  // Extents come from the kernel record, which CheckRunBlobs compares with the blobs. Index 0 of
  // kernel, stride and dilation feeds the x direction; pads[0] and pads[2] are the left and top
  // pads.
  g.ih = k_param_->ih;
  g.iw = k_param_->iw;
  g.ow = k_param_->ow;
  g.kw = param->kernel[0];
  g.kh = param->kernel[1];
  g.sx = param->stride[0];
  g.sy = param->stride[1];
  g.dx = param->dilation[0];
  g.dy = param->dilation[1];
  g.pad_l = param->pads[0];
  g.pad_t = param->pads[2];
  const int64_t oh = k_param_->oh, ow = k_param_->ow;
  // Inner rectangle [l, r) x [t, b): windows wholly inside the input. The right and
  // bottom tests use kw * dx, one dilation step more than the window's extent: a
  // few inner pixels go to the exact border pass.
  int64_t l = 0, t = 0, r = ow, b = oh;
  while (l < ow && l * g.sx - g.pad_l < 0) ++l;
  while (t < oh && t * g.sy - g.pad_t < 0) ++t;
  // Raising r and b to at least l and t keeps the rectangle empty rather than inverted when the
  // left or top search reaches the edge. Example: iw = ow = 8, 3x3, stride 1, dilation 1, pad 1
  // gives l = 1. r drops from 8 to 7 because 7 - 1 + 3 = 9 > 8, while 6 - 1 + 3 = 8 is not
  // greater, so columns 1 to 6 are inner.
  if (r < l) r = l;
  if (b < t) b = t;
  while (r > l && (r - 1) * g.sx - g.pad_l + g.kw * g.dx > g.iw) --r;
  while (b > t && (b - 1) * g.sy - g.pad_t + g.kh * g.dy > g.ih) --b;
  // Both line kernels take the same arguments; the 3x3 form is used only when both kernel sides
  // are 3.
  auto lines = g.kw == 3 && g.kh == 3 ? DepthwiseSlideLines3x3 : DepthwiseSlideLines;
  const int64_t batch = outputs[0]->GetBlobDesc().dims[0], c4 = k_param_->oc_r4;
  const float* weights = packed_weights_.GetData<float>();
  for (int64_t n = 0; n < batch; ++n) {
    for (int64_t c = 0; c < c4; c += 4) {
      // A block of four channels holds plane x 4 floats, so block (n x c4 + c) / 4 starts at (n x
      // c4 + c) x plane floats; the packed filter block for c likewise starts at c x kh x kw.
      float* dst = BlobFloats(outputs[0]) + (n * c4 + c) * oh * ow;
      const float* src = BlobFloats(inputs[0]) + (n * c4 + c) * g.ih * g.iw;
      const float* weight = weights + c * g.kh * g.kw;
      // Read as x and y bounds, the four passes cover the rows above t, the rows from b down, and
      // the left and right strips between t and b; with the inner rectangle they tile the whole
      // output plane.
      DepthwiseBorderPass(g, dst, src, weight, 0, 0, ow, t);
      DepthwiseBorderPass(g, dst, src, weight, 0, b, ow, oh);
      DepthwiseBorderPass(g, dst, src, weight, 0, t, l, b);
      DepthwiseBorderPass(g, dst, src, weight, r, t, ow, b);
      // Every step passed to the line kernel is in floats, four per pixel: 4 x sx per output
      // column, 4 x dx and 4 x iw x dy between taps, 4 x iw x sy per output row on the input side
      // and 4 x ow on the output side.
      if (l < r && t < b) {
        lines(dst + (t * ow + l) * 4, src + ((t * g.sy - g.pad_t) * g.iw + (l * g.sx - g.pad_l)) * 4, weight, r - l,
              4 * g.sx, g.kw, g.kh, 4 * g.dx, 4 * g.iw * g.dy, b - t, 4 * g.iw * g.sy, 4 * ow);
      }
    }
  }
  ApplyPostOperation(outputs);
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
