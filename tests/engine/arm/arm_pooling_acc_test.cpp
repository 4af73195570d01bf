// Pooling accelerator: corners, border and interior paths against a plain
// per-value reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/arm/arm_pooling_acc.h"
#include "tests/engine/arm/arm_acc_util.h"

namespace vekliveness {
namespace {

using namespace testing_util;

// Square pooling geometry, with one kernel size, stride and pad used for both axes; oh and ow are
// set by each case rather than derived, so the same 8x8, k3, s2, pad1 input is tried with both a
// 4x4 and a 5x5 output, and the last window row then reaches past the padded edge.
struct PoolSpec {
  int c, h, w, k, s, pad, oh, ow;
  int kind;  // 0 max, 1 average
};

// Copies the square kernel and stride into both axes and the single pad into all four pad slots;
// adaptive pooling stays at its default.
PoolingLayerParam MakeParam(const PoolSpec& p) {
  PoolingLayerParam param;
  param.pool_kind = p.kind;
  param.kernel = {p.k, p.k};
  param.stride = {p.s, p.s};
  param.pads = {p.pad, p.pad, p.pad, p.pad};
  return param;
}

// Scalar reference of one output value: the window clipped to the input; the
// average sums in single precision in window order and scales by 1/count.
std::vector<float> Reference(const PoolSpec& p, const std::vector<float>& in) {
  // Planar output c x oh x ow, indexed as (c * oh + oy) * ow + ox, the same layout the input uses
  // with h and w.
  std::vector<float> out(static_cast<size_t>(p.c) * p.oh * p.ow);
  for (int c = 0; c < p.c; ++c) {
    for (int oy = 0; oy < p.oh; ++oy) {
      for (int ox = 0; ox < p.ow; ++ox) {
        // mx starts at the lowest finite float so that an all-negative window still yields its
        // true maximum; a window with no pixel inside the input keeps this value, and its average
        // becomes 0.
        float mx = -3.4028235e38f, sum = 0.f;
        int count = 0;
        for (int ky = 0; ky < p.k; ++ky) {
          for (int kx = 0; kx < p.k; ++kx) {
            // The window's origin is oy * s - pad; with k3, s2, pad1 the output row 0 covers input
            // rows -1..1, and row -1 is skipped by the bounds check below.
            const int y = oy * p.s - p.pad + ky, x = ox * p.s - p.pad + kx;
            if (y < 0 || y >= p.h || x < 0 || x >= p.w) continue;
            const float v = in[static_cast<size_t>((c * p.h + y) * p.w + x)];
            // std::max on its own would drop or keep a NaN depending on argument order, so the NaN
            // is carried explicitly once it has been seen in either operand.
            mx = std::isnan(v) || std::isnan(mx) ? std::numeric_limits<float>::quiet_NaN() : std::max(mx, v);
            sum += v;
            ++count;
          }
        }
        // Divides by the count of pixels inside the input only, by multiplying with a reciprocal
        // rounded from double to float; exact comparison later relies on this. For example, a 3x3
        // window at a padded corner holds 4 pixels and scales by 0.25.
        const float avg = count ? sum * static_cast<float>(1.0 / count) : 0.f;
        out[static_cast<size_t>((c * p.oh + oy) * p.ow + ox)] = p.kind == 0 ? mx : avg;
      }
    }
  }
  return out;
}

// Pools planar 1 x c x h x w values through the accelerator into 1 x c x oh x ow;
// empty when the accelerator fails.
std::vector<float> PoolThroughAcc(PoolingLayerParam* param, int c, int h, int w, int oh, int ow,
                                  const std::vector<float>& values) {
  auto in = MakeBlob("in", {1, c, h, w});
  auto out = MakeBlob("out", {1, c, oh, ow});
  Fill(in.get(), values);
  AccRun run;
  run.inputs = {in.get()};
  run.outputs = {out.get()};
  ArmPoolingLayerAcc acc;
  // A nonzero status is recorded as a test failure here, and the empty vector returned then makes
  // the caller's size assertion fail.
  Status s = run.Run(&acc, param);
  EXPECT_EQ(s, 0) << s.description();
  return s == VEK_OK ? Read(out.get()) : std::vector<float>();
}

TEST(ArmPooling, MatchesReferenceOnEveryPath) {
  const PoolSpec cases[] = {
      {4, 8, 8, 3, 2, 1, 4, 4, 0},   {4, 8, 8, 3, 2, 1, 5, 5, 0},   {3, 8, 8, 2, 2, 0, 4, 4, 0},
      {5, 7, 9, 3, 1, 1, 7, 9, 0},   {7, 15, 17, 3, 2, 0, 7, 8, 0}, {1, 1, 1, 5, 1, 2, 1, 1, 0},
      {4, 8, 8, 3, 2, 1, 4, 4, 1},   {3, 7, 9, 3, 1, 1, 7, 9, 1},   {9, 17, 15, 2, 2, 0, 9, 8, 1},
      {2, 37, 3, 3, 2, 1, 19, 2, 0}, {17, 5, 5, 5, 1, 0, 1, 1, 1},  {6, 6, 6, 6, 6, 0, 1, 1, 0},
  };
  for (const auto& p : cases) {
    SCOPED_TRACE(testing::Message() << "c" << p.c << " " << p.h << "x" << p.w << " k" << p.k << " s"
                                    << p.s << " pad" << p.pad << " kind" << p.kind);
    // Both the accelerator and the reference read this identical input.
    const auto values = Values(int64_t(p.c) * p.h * p.w, -3.f, 0.37f);
    PoolingLayerParam param = MakeParam(p);
    const auto got = PoolThroughAcc(&param, p.c, p.h, p.w, p.oh, p.ow, values);
    const auto want = Reference(p, values);
    ASSERT_EQ(got.size(), want.size());
    // Compared bit for bit rather than within a tolerance, because the reference mirrors the
    // window order and the reciprocal scaling.
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
  }
}

TEST(ArmPooling, Corners) {
  struct Case {
    PoolSpec p;
    int l, r, t, b;
  };
  const Case cases[] = {
      {{4, 8, 8, 3, 2, 1, 4, 4, 0}, 1, 4, 1, 4},
      {{4, 8, 8, 3, 2, 1, 5, 5, 0}, 1, 4, 1, 4},
      {{4, 8, 8, 2, 2, 0, 4, 4, 0}, 0, 4, 0, 4},
      {{4, 1, 1, 5, 1, 2, 1, 1, 0}, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    auto in = MakeBlob("in", {1, c.p.c, c.p.h, c.p.w});
    auto out = MakeBlob("out", {1, c.p.c, c.p.oh, c.p.ow});
    AccRun run;
    run.inputs = {in.get()};
    run.outputs = {out.get()};
    PoolingLayerParam param = MakeParam(c.p);
    ArmPoolingLayerAcc acc;
    // The corner bounds are read after Init and Reshape alone, with no forward pass, so they
    // depend only on the parameters and the blob shapes.
    ASSERT_EQ(acc.Init(&run.context, &param, nullptr, run.inputs, run.outputs), 0);
    ASSERT_EQ(acc.Reshape(run.inputs, run.outputs), 0);
    EXPECT_EQ(acc.corner_l(), c.l);
    EXPECT_EQ(acc.corner_r(), c.r);
    EXPECT_EQ(acc.corner_t(), c.t);
    EXPECT_EQ(acc.corner_b(), c.b);
  }
}

TEST(ArmPooling, ValuesThatMatter) {
  // All-negative windows keep their maximum; a NaN wins; spare lanes pool too;
  // the average at a corner divides by the pixels inside the window only.
  const PoolSpec p{3, 2, 2, 2, 2, 0, 1, 1, 0};
  auto in = MakeBlob("in", {1, 3, 2, 2});
  auto out = MakeBlob("out", {1, 3, 1, 1});
  // Channel 0 (-5, -2, -9, -3) must give -2, and channel 1 holds a NaN; lane 3 does not exist for
  // c = 3 and is expected to come out as -7, the extra value given to Fill.
  Fill(in.get(), {-5, -2, -9, -3, 1, std::nanf(""), 2, 3, 0, 0, 0, 0}, -7.f);
  AccRun run;
  run.inputs = {in.get()};
  run.outputs = {out.get()};
  PoolingLayerParam param = MakeParam(p);
  ArmPoolingLayerAcc acc;
  ASSERT_EQ(run.Run(&acc, &param), 0);
  EXPECT_EQ(Lane(out.get(), 0, 0, 0), -2.f);
  EXPECT_TRUE(std::isnan(Lane(out.get(), 0, 0, 1)));
  EXPECT_EQ(Lane(out.get(), 0, 0, 3), -7.f);

  // k3, s1, pad1 on 3x3: output 0 sees 1, 2, 4, 5, giving 12 * 0.25 = 3; the centre sees all nine
  // values, giving 45 * float(1/9).
  const PoolSpec avg{1, 3, 3, 3, 1, 1, 3, 3, 1};
  auto a_in = MakeBlob("in", {1, 1, 3, 3});
  auto a_out = MakeBlob("out", {1, 1, 3, 3});
  Fill(a_in.get(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  AccRun a_run;
  a_run.inputs = {a_in.get()};
  a_run.outputs = {a_out.get()};
  PoolingLayerParam a_param = MakeParam(avg);
  ArmPoolingLayerAcc a_acc;
  ASSERT_EQ(a_run.Run(&a_acc, &a_param), 0);
  const auto got = Read(a_out.get());
  EXPECT_EQ(got[0], (1.f + 2.f + 4.f + 5.f) * 0.25f);
  EXPECT_EQ(got[4], 45.f * static_cast<float>(1.0 / 9.0));
}

TEST(ArmPooling, AdaptiveWindowsMatchReference) {
  // Each output cell pools rows floor(i x H / OH) up to ceil((i + 1) x H / OH),
  // columns likewise: shrinking, growing and equal sizes, with every lane tail.
  struct Case {
    int c, h, w, oh, ow;
  };
  const Case cases[] = {{3, 8, 8, 2, 4}, {5, 4, 4, 8, 8}, {1, 7, 5, 3, 2}, {6, 3, 7, 5, 3},
                        {4, 5, 5, 5, 5}, {2, 1, 9, 1, 1}, {7, 17, 15, 4, 6}};
  for (const auto& p : cases) {
    for (int kind : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "c" << p.c << " " << p.h << "x" << p.w << " to " << p.oh << "x" << p.ow
                                      << " kind" << kind);
      const auto values = Values(int64_t(p.c) * p.h * p.w, -3.f, 0.37f);
      PoolingLayerParam param;
      param.pool_kind = kind;
      param.adaptive = 1;
      // The adaptive size is given width first, then height.
      param.adaptive_size = {p.ow, p.oh};
      const auto got = PoolThroughAcc(&param, p.c, p.h, p.w, p.oh, p.ow, values);
      ASSERT_EQ(got.size(), static_cast<size_t>(p.c * p.oh * p.ow));
      for (int ch = 0; ch < p.c; ++ch) {
        for (int oy = 0; oy < p.oh; ++oy) {
          for (int ox = 0; ox < p.ow; ++ox) {
            // Windows overlap when H is not a multiple of OH; for h7, oh3, oy = 1 this gives
            // floor(7/3) = 2 up to ceil(14/3) = 5, so rows 2..4.
            const int y0 = static_cast<int>(std::floor(double(oy) * p.h / p.oh));
            const int y1 = static_cast<int>(std::ceil(double(oy + 1) * p.h / p.oh));
            const int x0 = static_cast<int>(std::floor(double(ox) * p.w / p.ow));
            const int x1 = static_cast<int>(std::ceil(double(ox + 1) * p.w / p.ow));
            float mx = -3.4028235e38f, sum = 0.f;
            for (int y = y0; y < y1; ++y) {
              for (int x = x0; x < x1; ++x) {
                const float v = values[static_cast<size_t>((ch * p.h + y) * p.w + x)];
                mx = std::max(mx, v);
                sum += v;
              }
            }
            // Adaptive windows never leave the input, so the divisor is the full window area.
            const float avg = sum * static_cast<float>(1.0 / ((y1 - y0) * (x1 - x0)));
            ASSERT_EQ(got[static_cast<size_t>((ch * p.oh + oy) * p.ow + ox)], kind == 0 ? mx : avg)
                << ch << " " << oy << " " << ox;
          }
        }
      }
    }
  }
}

TEST(ArmPooling, RefusesWhatItCannotCompute) {
  // An int8 NHWC4 pair must be refused with code 0x3000 and the exact message below, not computed.
  auto in = MakeBlob("in", {1, 4, 4, 4}, DATA_FORMAT_NHWC4, DATA_TYPE_INT8);
  auto out = MakeBlob("out", {1, 4, 2, 2}, DATA_FORMAT_NHWC4, DATA_TYPE_INT8);
  AccRun run;
  run.inputs = {in.get()};
  run.outputs = {out.get()};
  PoolingLayerParam param = MakeParam({4, 4, 4, 2, 2, 0, 2, 2, 0});
  ArmPoolingLayerAcc acc;
  Status s = run.Run(&acc, &param);
  EXPECT_EQ(s.code(), 0x3000);
  EXPECT_EQ(s.message(), "Error: arm pooling layer got unsupported data type");

  // A plain LayerParam instead of a PoolingLayerParam must be reported as "param is nil".
  LayerParam plain;
  ArmPoolingLayerAcc other;
  auto fin = MakeBlob("in", {1, 4, 4, 4});
  auto fout = MakeBlob("out", {1, 4, 2, 2});
  AccRun r2;
  r2.inputs = {fin.get()};
  r2.outputs = {fout.get()};
  EXPECT_EQ(r2.Run(&other, &plain).message(), "Error: param is nil");
}

}  // namespace
}  // namespace vekliveness
