/*
 * Runs a 1x1 convolution as a blocked matrix product over NC4HW4 pixels. Conv1x1Compute sizes the
 * blocks and takes one scratch buffer holding an optional dense copy of the input followed by the
 * pack area. It then calls the driver once per batch. The driver cuts the plane into passes of
 * planeBlock pixels and packs each pass into 12-pixel tiles. For every group of ocBlock output
 * channels it calls the micro-kernel on each tile, reusing one pack for all groups.
 */
#include "engine/arm/packed_gemm.h"
#include "engine/core/integer_utils.h"

#include <algorithm>
#include <cstring>

#include "engine/arm/arm_context.h"
#include "engine/arm/float_gemm_kernel.h"
#include "engine/arm/transpose4x4.h"
#include "vistrel_neon.h"

namespace vekliveness {

void GemmBlockSizes(int& planeBlock, int& ocBlock, int secondBudget, int plane, int oc, int ic,
                    int elemBytes) {
  // Budgets are in elements. With ic = 64 and plane >= oc, planeBlock is 8192 / 64 - 8 = 120, and
  // with secondBudget 131072 ocBlock is 2048 - 120 = 1928, capped at oc.
  const int firstBudget = 0x8000 / elemBytes;
  if (plane >= oc) {
    planeBlock = firstBudget / ic - 8;
    if (planeBlock <= 1) planeBlock = 1;
    ocBlock = secondBudget / ic - planeBlock;
    if (ocBlock >= oc) ocBlock = oc;
  } else {
    // When outputs outnumber pixels, a plane that fits the second budget is taken whole, and
    // outputs go 8 at a time.
    if (plane < secondBudget / ic - 8) {
      planeBlock = plane;
    } else {
      planeBlock = secondBudget / ic - 8;
      if (planeBlock <= 1) planeBlock = 1;
    }
    ocBlock = 8;
  }
  // Very wide inputs would leave no output group to step by.
  if (ocBlock < 8) ocBlock = 8;
  ocBlock = (ocBlock + 7) / 8 * 8;
  planeBlock = (planeBlock + 11) / 12 * 12;
}

void GatherStridedInput(float* dst, const float* src, int64_t ih, int64_t iw, int64_t oh,
                        int64_t ow, int64_t channels, int64_t padTop, int64_t padLeft,
                        int64_t strideH, int64_t strideW) {
  const int64_t blocks = channels / 4;
  // Zeroing first leaves every skipped row and pixel as padding.
  std::memset(dst, 0, static_cast<size_t>(blocks * oh * ow * 4) * sizeof(float));
  for (int64_t k = 0; k < blocks; ++k) {
    const float* s = src + k * ih * iw * 4;
    float* d = dst + k * oh * ow * 4;
    for (int64_t y = 0; y < oh; ++y) {
      const int64_t sy = y * strideH - padTop;
      if (sy < 0 || sy >= ih) continue;
      if (strideW == 1) {
        // One contiguous run of input pixels per row.
        const int64_t x0 = std::max<int64_t>(0, padLeft);
        // Output x reads input x - padLeft, so the valid run is [max(0, padLeft), min(ow, iw +
        // padLeft)); padLeft 1, iw 5, ow 7 copies input pixels 0..4 to outputs 1..5.
        const int64_t x1 = std::min<int64_t>(ow, iw + padLeft);
        if (x1 > x0)
          std::memcpy(d + (y * ow + x0) * 4, s + (sy * iw + x0 - padLeft) * 4,
                      static_cast<size_t>((x1 - x0) * 4) * sizeof(float));
        continue;
      }
      for (int64_t x = 0; x < ow; ++x) {
        const int64_t sx = x * strideW - padLeft;
        if (sx < 0 || sx >= iw) continue;
        vst1q_f32(d + (y * ow + x) * 4, vld1q_f32(s + (sy * iw + sx) * 4));
      }
    }
  }
}

void PackGemmInputTiles(float* pack, const float* src, int64_t count, int64_t srcBlockStride,
                        int64_t ic4) {
  const int64_t full = count / 12;
  // t runs to full inclusive, so a last partial tile of count % 12 pixels is packed too.
  for (int64_t t = 0; t <= full; ++t) {
    const int64_t n = t < full ? 12 : count % 12;
    if (n == 0) continue;
    const float* tileSrc = src + t * 48;
    float* tile = pack + t * 48 * ic4;
    for (int64_t b = 0; b < ic4; ++b) {
      const float* s = tileSrc + b * srcBlockStride;
      if (n == 12) {
        // Three 4 x 4 transposes into [4 channels][12 pixels].
        for (int g = 0; g < 3; ++g) Transpose4x4(tile + b * 48 + g * 4, 12, s + g * 16, 4);
        continue;
      }
      // A partial tile keeps n x 4 floats per block, the region size the kernel sees for it. Full
      // groups of 4 are transposed in place to [4 channels][4 pixels], and the last n % 4 pixels
      // stay interleaved, the single-pixel form.
      float* d = tile + b * n * 4;
      std::memcpy(d, s, static_cast<size_t>(n * 4) * sizeof(float));
      for (int64_t g = 0; g + 4 <= n; g += 4) Transpose4x4(d + g * 4, 4, d + g * 4, 4);
    }
  }
}

void PackedGemmDriver(float* dst, const float* src, const float* weights, int64_t ic4,
                      int64_t oc4, int64_t plane, int64_t dstBlockStride, int64_t planeBlock,
                      int64_t ocBlock, float* pack, const float* bias, int activation) {
  const int64_t relu = (activation == 1 || activation == 2) ? 1 : 0;
  const int64_t passes = plane / planeBlock;
  const int64_t groups = (oc4 * 4 + ocBlock - 1) / ocBlock;
  // Passes cover the plane in planeBlock steps, the last one taking the remainder.
  for (int64_t i = 0; i <= passes; ++i) {
    const int64_t count = i < passes ? planeBlock : plane % planeBlock;
    if (count == 0) continue;
    const int64_t p0 = i * planeBlock;
    PackGemmInputTiles(pack, src + p0 * 4, count, plane * 4, ic4);
    for (int64_t j = 0; j < groups; ++j) {
      const int64_t width = std::min(ocBlock, oc4 * 4 - j * ocBlock);
      // ocBlock channels span ocBlock / 4 blocks of plane x 4 floats, hence j * ocBlock * plane;
      // one output channel's weights take ic4 x 4 floats.
      float* out = dst + j * ocBlock * plane + p0 * 4;
      const float* w = weights + j * ocBlock * ic4 * 4;
      const float* bj = bias + j * ocBlock;
      for (int64_t t = 0; t <= count / 12; ++t) {
        // When count is a multiple of 12, the last n is 0 and the kernel returns without writing.
        const int64_t n = t < count / 12 ? 12 : count % 12;
        FloatGemmMicroKernel(out + t * 48, pack + t * 12 * ic4 * 4, w, ic4, dstBlockStride,
                             width / 4, n, bj, relu);
      }
    }
  }
}

bool Conv1x1Compute(float* out, const float* in, const float* weights, const float* bias,
                    const ConvShape& shape, int activation, ArmContext* context) {
  const int64_t ic4 = CeilDiv(shape.ic, 4), oc4 = CeilDiv(shape.oc, 4);
  const int64_t plane = shape.oh * shape.ow;
  int planeBlock = 0, ocBlock = 0;
  GemmBlockSizes(planeBlock, ocBlock, 0x80000 / 4, int(plane), int(oc4 * 4), int(ic4 * 4), 4);
  const size_t packBytes = size_t(planeBlock) * size_t(ic4) * 16;
  // Any stride or pad changes which input pixel an output pixel reads, even where the
  // output happens to be as large as the input: gather whenever one is not trivial.
  const bool gather = shape.strideH != 1 || shape.strideW != 1 || shape.padTop != 0 ||
                      shape.padLeft != 0 || shape.ih != shape.oh || shape.iw != shape.ow;
  const size_t gatherBytes = gather ? size_t(shape.batch * ic4 * 4 * plane) * sizeof(float) : 0;
  // The gathered input comes first and the pack follows it; a null buffer makes the call return
  // false.
  auto* buffer = static_cast<float*>(context->ScratchBuffer(gatherBytes + packBytes + 64));
  if (buffer == nullptr) return false;
  float* pack = buffer + gatherBytes / sizeof(float);
  if (gather) {
    // Passing batch * ic4 * 4 as channels gathers every batch in one call, since batch images lie
    // one after another.
    GatherStridedInput(buffer, in, shape.ih, shape.iw, shape.oh, shape.ow, shape.batch * ic4 * 4,
                       shape.padTop, shape.padLeft, shape.strideH, shape.strideW);
    in = buffer;
  }
  for (int64_t n = 0; n < shape.batch; ++n)
    PackedGemmDriver(out + n * plane * oc4 * 4, in + n * plane * ic4 * 4, weights, ic4, oc4, plane,
                     plane * 4, planeBlock, ocBlock, pack, bias, activation);
  return true;
}

}  // namespace vekliveness
