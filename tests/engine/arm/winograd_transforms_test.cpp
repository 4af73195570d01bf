// Winograd F(2,3) and F(4,3): the tile-size cost model and the whole convolution against
// a direct double-accumulation convolution.
#include "engine/arm/winograd_transforms.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/arm/arm_context.h"
#include "tests/engine/arm/conv_reference.h"
#include "tests/engine/arm/output_digest.h"

namespace vekliveness {
namespace {

using conv_ref::Conv;

TEST(WinogradTileSize, CostModelWorkedValues) {
  struct Row {
    int64_t channels, size;
    int expect;
  };
  const Row rows[] = {{64, 56, 4}, {32, 10, 2}, {16, 6, 2}, {8, 6, 0}, {8, 4, 4}};
  for (const Row& r : rows)
    EXPECT_EQ(WinogradTileSizeFor(r.channels, r.channels, r.size, r.size, 3, false), r.expect)
        << r.channels << " " << r.size;
  // The unit-2 key turns a winning 4 into 2 but enables nothing the model refuses.
  EXPECT_EQ(WinogradTileSizeFor(64, 64, 56, 56, 3, true), 2);
  EXPECT_EQ(WinogradTileSizeFor(8, 8, 6, 6, 3, true), 0);
  EXPECT_EQ(WinogradTileSizeFor(64, 64, 56, 56, 5, false), 0);
}

struct Case {
  const char* name;
  int64_t batch, ic, ih, iw, oc, pad;
  int m;
};

std::vector<float> RunWinograd(const Case& k, std::vector<double>* reference, Conv* conv) {
  Conv c;
  c.batch = k.batch;
  c.ic = k.ic;
  c.ih = k.ih;
  c.iw = k.iw;
  c.oc = k.oc;
  c.kh = c.kw = 3;
  c.padTop = c.padBottom = c.padLeft = c.padRight = k.pad;
  *conv = c;
  const int64_t oh = c.oh(), ow = c.ow(), ic4 = (c.ic + 3) / 4, oc4 = (c.oc + 3) / 4;
  const int64_t s = k.m + 2;
  const auto in = conv_ref::Values(size_t(c.batch * c.ic * c.ih * c.iw), 11);
  const auto filter = conv_ref::Values(size_t(c.oc * c.ic * 9), 12);
  std::vector<float> weights(size_t(s * s * ic4 * oc4 * 16));
  WinogradPrepareWeights(filter.data(), weights.data(), c.ic, c.oc, k.m);
  const auto blocked = conv_ref::ToBlocks(in, c.batch, c.ic, c.ih * c.iw);
  std::vector<float> out(size_t(c.batch * oc4 * 4 * oh * ow), -7.0f);
  const ConvShape shape = conv_ref::ShapeOf(c);
  ArmContext context;
  EXPECT_TRUE(WinogradConvCompute(out.data(), blocked.data(), weights.data(), shape, k.m, &context));
  if (reference) *reference = conv_ref::Direct(c, in, filter, {});
  return out;
}

class WinogradConvTest : public ::testing::TestWithParam<Case> {};

TEST_P(WinogradConvTest, MatchesDirectConvolution) {
  std::vector<double> ref;
  Conv c;
  const auto out = RunWinograd(GetParam(), &ref, &c);
  const auto planar = conv_ref::FromBlocks(out.data(), c.batch, c.oc, c.oh() * c.ow());
  // The transforms add a few roundings per point on top of the direct sum's.
  EXPECT_LT(conv_ref::WorstError(planar, ref), 8 * conv_ref::Tolerance(c));
  const int64_t oc4 = (c.oc + 3) / 4, hw = c.oh() * c.ow();
  for (int64_t ch = c.oc; ch < oc4 * 4; ++ch)
    for (int64_t p = 0; p < hw; ++p) EXPECT_EQ(out[size_t(((oc4 - 1) * hw + p) * 4 + ch % 4)], 0.0f);
}

const Case kCases[] = {
    {"F4Output7x7", 1, 8, 9, 9, 8, 0, 4},        // 2 x 2 tiles, right and bottom write 3
    {"F4Pads", 1, 8, 8, 8, 8, 1, 4},             // border patches take zeros
    {"F2Pads", 1, 8, 7, 7, 8, 1, 2},
    {"F2Ic5", 1, 5, 6, 6, 8, 1, 2},              // input lanes 5..7 zero
    {"F4ThirteenTiles", 1, 4, 15, 11, 16, 0, 4}, // 13 x 9 output: 4 x 3 tiles
    {"F2ThirteenTiles", 1, 4, 28, 4, 8, 0, 2},   // 26 x 2 output: 13 tiles, groups of 12 and 1
    {"F2Oc6", 1, 3, 5, 9, 6, 1, 2},              // 6 output channels in two blocks
    {"F4TwoImages", 2, 7, 10, 12, 8, 1, 4},
    {"F4Wide", 1, 16, 6, 30, 16, 1, 4},          // 8 tiles in a row, partial last column
};

INSTANTIATE_TEST_SUITE_P(Shapes, WinogradConvTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(WinogradConv, SameBitsOnEveryBuild) {
  Conv c;
  const Case k2{"", 1, 6, 9, 7, 8, 1, 2}, k4{"", 1, 6, 9, 7, 8, 1, 4};
  const auto out2 = RunWinograd(k2, nullptr, &c);
  const auto out4 = RunWinograd(k4, nullptr, &c);
  EXPECT_EQ(testing_util::Digest(out2.data(), out2.size() * 4), 16763641494619225894ull);
  EXPECT_EQ(testing_util::Digest(out4.data(), out4.size() * 4), 10379663206678032912ull);
}

}  // namespace
}  // namespace vekliveness
