// The 1x1 convolution as a packed matrix product: block sizes, the strided gather and
// the whole computation against a direct double-accumulation convolution.
#include "engine/arm/packed_gemm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/arm/arm_context.h"
#include "engine/arm/packers.h"
#include "tests/engine/arm/conv_reference.h"
#include "tests/engine/arm/output_digest.h"

namespace vekliveness {
namespace {

using conv_ref::Conv;

TEST(GemmBlockSizes, WorkedValues) {
  struct Row {
    int plane, oc, ic, planeBlock, ocBlock;
  };
  const Row rows[] = {{3136, 128, 64, 120, 128},
                      {49, 1024, 512, 60, 8},
                      {196, 256, 256, 204, 8},
                      {100, 64, 1024, 12, 64},
                      // Inputs wider than the budget still leave a group of 8 channels.
                      {200, 8, 140000, 12, 8}};
  for (const Row& r : rows) {
    int planeBlock = 0, ocBlock = 0;
    GemmBlockSizes(planeBlock, ocBlock, 0x80000 / 4, r.plane, r.oc, r.ic, 4);
    EXPECT_EQ(planeBlock, r.planeBlock) << r.plane << " " << r.oc << " " << r.ic;
    EXPECT_EQ(ocBlock, r.ocBlock) << r.plane << " " << r.oc << " " << r.ic;
  }
}

TEST(GatherStridedInput, StrideTwoWithPadsTakesEveryOtherPixel) {
  // 3 x 3 input, stride 2, pads 1: the output is 3 x 3 too, yet pixel (y, x) reads
  // input (2y - 1, 2x - 1).
  std::vector<float> src(36);
  for (size_t i = 0; i < src.size(); ++i) src[i] = float(i / 4 + 1);
  std::vector<float> dst(36, -1.0f);
  GatherStridedInput(dst.data(), src.data(), 3, 3, 3, 3, 4, 1, 1, 2, 2);
  const float expect[9] = {0, 0, 0, 0, 5, 0, 0, 0, 0};
  for (int p = 0; p < 9; ++p)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[size_t(p * 4 + c)], expect[p]) << p;
}

struct Case {
  const char* name;
  Conv conv;
  int activation;
};

Conv Make(int64_t batch, int64_t ic, int64_t ih, int64_t iw, int64_t oc, int64_t stride,
          int64_t pt, int64_t pb, int64_t pl, int64_t pr) {
  Conv c;
  c.batch = batch;
  c.ic = ic;
  c.ih = ih;
  c.iw = iw;
  c.oc = oc;
  c.strideH = c.strideW = stride;
  c.padTop = pt;
  c.padBottom = pb;
  c.padLeft = pl;
  c.padRight = pr;
  return c;
}

class Conv1x1ComputeTest : public ::testing::TestWithParam<Case> {};

std::vector<float> Run1x1(const Conv& c, int activation, std::vector<double>* reference) {
  const int64_t oh = c.oh(), ow = c.ow(), ic4 = (c.ic + 3) / 4, oc4 = (c.oc + 3) / 4;
  const auto in = conv_ref::Values(size_t(c.batch * c.ic * c.ih * c.iw), 1);
  const auto filter = conv_ref::Values(size_t(c.oc * c.ic), 2);
  auto bias = conv_ref::Values(size_t(c.oc), 3);
  std::vector<float> weights(size_t(ic4 * oc4 * 16), 0.0f);
  PackConvWeightO4I4(filter.data(), weights.data(), 1, uint64_t(c.ic), uint64_t(c.oc), 1, 1);
  EXPECT_EQ(RepackWeightO8(weights.data(), uint64_t(c.ic), uint64_t(c.oc)), VEK_OK);
  std::vector<float> paddedBias(size_t(oc4 * 4), 0.0f);
  std::copy(bias.begin(), bias.end(), paddedBias.begin());
  const auto blocked = conv_ref::ToBlocks(in, c.batch, c.ic, c.ih * c.iw);
  std::vector<float> out(size_t(c.batch * oc4 * 4 * oh * ow), -7.0f);
  const ConvShape shape = conv_ref::ShapeOf(c);
  ArmContext context;
  EXPECT_TRUE(Conv1x1Compute(out.data(), blocked.data(), weights.data(), paddedBias.data(), shape,
                             activation, &context));
  if (reference) {
    *reference = conv_ref::Direct(c, in, filter, bias);
    if (activation == 1)
      for (double& v : *reference) v = std::max(v, 0.0);
  }
  return out;
}

TEST_P(Conv1x1ComputeTest, MatchesDirectConvolution) {
  const Case k = GetParam();
  std::vector<double> ref;
  const auto out = Run1x1(k.conv, k.activation, &ref);
  const auto planar = conv_ref::FromBlocks(out.data(), k.conv.batch, k.conv.oc, k.conv.oh() * k.conv.ow());
  EXPECT_LT(conv_ref::WorstError(planar, ref), conv_ref::Tolerance(k.conv));
  // Lanes past the last output channel hold bias 0 plus nothing.
  const int64_t oc4 = (k.conv.oc + 3) / 4, hw = k.conv.oh() * k.conv.ow();
  for (int64_t ch = k.conv.oc; ch < oc4 * 4; ++ch)
    for (int64_t p = 0; p < hw; ++p) EXPECT_EQ(out[size_t(((oc4 - 1) * hw + p) * 4 + ch % 4)], 0.0f);
}

const Case kCases[] = {
    {"Plane49", Make(1, 5, 7, 7, 8, 1, 0, 0, 0, 0), 0},      // 49 pixels: four tiles of 12 and one pixel
    {"OneTile", Make(1, 3, 1, 12, 16, 1, 0, 0, 0, 0), 1},    // one full tile
    {"Plane15", Make(1, 4, 3, 5, 8, 1, 0, 0, 0, 0), 1},      // 15 pixels: 12 + 3
    {"ThreeTiles", Make(1, 17, 6, 6, 24, 1, 0, 0, 0, 0), 0},    // three full tiles, odd input blocks
    {"Stride2", Make(1, 6, 9, 9, 8, 2, 0, 0, 0, 0), 0},      // stride 2: 5 x 5
    {"Stride2PadsSameSize", Make(1, 7, 3, 3, 8, 2, 1, 1, 1, 1), 0},      // stride 2 with pads, output as large as input
    {"PadsOnly", Make(1, 5, 5, 4, 8, 1, 1, 1, 1, 1), 1},      // pads only: the border ring is bias only
    {"EndPads", Make(1, 4, 4, 6, 16, 1, 0, 1, 0, 1), 0},     // end pads only
    {"TwoImages", Make(2, 9, 4, 5, 8, 1, 0, 0, 0, 0), 0},      // two images
    {"TwoPasses", Make(1, 64, 10, 13, 8, 1, 0, 0, 0, 0), 0},   // 130 pixels: a pass of 120 and one of 10
    {"EmptyLastPass", Make(1, 64, 10, 12, 8, 1, 0, 0, 0, 0), 1},   // 120 pixels: the last pass is empty
    {"Ic1024", Make(1, 1024, 4, 6, 8, 1, 0, 0, 0, 0), 0},   // passes of 12 pixels
    {"PlaneBelowOc", Make(1, 8, 2, 2, 32, 1, 0, 0, 0, 0), 0},     // plane below oc: groups of 8 channels
};

INSTANTIATE_TEST_SUITE_P(Shapes, Conv1x1ComputeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Conv1x1Compute, SameBitsOnEveryBuild) {
  const auto out = Run1x1(Make(2, 13, 5, 7, 24, 1, 0, 0, 0, 0), 1, nullptr);
  EXPECT_EQ(testing_util::Digest(out.data(), out.size() * 4), 15879784810421172230ull);
}

}  // namespace
}  // namespace vekliveness
