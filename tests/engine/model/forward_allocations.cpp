// In steady state (same input shape) a forward allocates nothing, and neither does
// an image operation of the ARM device repeated on images of the same sizes. Its
// own program: it replaces the global allocation functions and wraps malloc, calloc
// and realloc to count them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#define VISTREL_ALLOCATIONS_WRAP_MALLOC
#include "tests/engine/model/count_allocations.h"

#include "engine/core/blob.h"
#include "engine/core/engine.h"
#include "engine/core/mat_utils.h"
#include "tools/demo_models.h"

namespace vekliveness {
namespace {

// Operator new calls (every form) and malloc, calloc and realloc calls together.
int64_t Allocations() {
  // The two counters don't overlap: operator new draws on the unwrapped malloc, so each allocation
  // is counted once, whichever way it was made.
  return vistrel_allocations::Count().load() + vistrel_allocations::MallocCount().load();
}

// The demo model is written into the config's two param strings in memory. Each input shape gets a
// fresh instance, and the first Forward on each instance is a warm-up whose allocations are not
// measured.
TEST(ForwardAllocations, NoneInSteadyState) {
  vistrel::modelwriter::Model model;
  ASSERT_TRUE(vistrel::modelwriter::DemoModel("every_layer", &model));
  ModelConfig config;
  config.params.resize(2);
  ASSERT_TRUE(vistrel::modelwriter::WriteModel(model, &config.params[0], &config.params[1], nullptr));
  VEK vek;
  ASSERT_EQ(vek.Init(config), 0);
  for (const DimsVector& dims : {DimsVector{1, 8, 12, 12}, DimsVector{1, 8, 7, 5}}) {
    NetworkConfig net;
    Status status;
    auto instance = vek.CreateInst(net, status, {{"data", dims}});
    ASSERT_TRUE(instance) << status.description();
    ASSERT_EQ(instance->Forward(), 0);
    // Counting starts after the warm-up, and the three further forwards must leave both counters
    // where they were.
    const int64_t before = Allocations();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(instance->Forward(), 0);
    EXPECT_EQ(Allocations() - before, 0);
  }
}

// Every destination Mat is constructed before counting starts, so only what a repeated operation
// allocates by itself is measured.
TEST(ImageOperationAllocations, NoneInSteadyState) {
  std::vector<uint8_t> frame(640 * 480 * 3);
  // Fills the frame with bytes that vary both along and across rows, so the operations work on
  // non-uniform data.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 640);
  Mat bgr(DEVICE_ARM, N8UC3, {1, 3, 480, 640}, frame.data());
  Mat nv21(DEVICE_ARM, NNV21, {1, 3, 480, 640}, frame.data());
  Mat gray(DEVICE_ARM, NGRAY, {1, 1, 480, 640}, frame.data());
  Mat gray_crop(DEVICE_ARM, NGRAY, {1, 1, 112, 112});
  Mat part_crop(DEVICE_ARM, NGRAY, {1, 1, 48, 48});
  Mat bgr_crop(DEVICE_ARM, N8UC3, {1, 3, 36, 36});
  Mat yuv_crop(DEVICE_ARM, NNV21, {1, 3, 64, 64});
  Mat bgr_half(DEVICE_ARM, N8UC3, {1, 3, 240, 320});
  Mat bgr_level(DEVICE_ARM, N8UC3, {1, 3, 97, 131});
  Mat yuv_half(DEVICE_ARM, NNV21, {1, 3, 240, 320});
  Mat bgr_full(DEVICE_ARM, N8UC3, {1, 3, 480, 640});
  Mat gray_full(DEVICE_ARM, NGRAY, {1, 1, 480, 640});
  Mat bgr_rect(DEVICE_ARM, N8UC3, {1, 3, 117, 117});
  Mat bgr_padded(DEVICE_ARM, N8UC3, {1, 3, 500, 660});
  WarpAffineParam warp;
  const float m[6] = {0.56f, 0.05f, -150.f, -0.05f, 0.56f, -80.f};
  // The six values fill the 2x3 matrix row by row.
  for (int k = 0; k < 6; ++k) warp.matrix[k / 3][k % 3] = m[k];
  warp.interpolation = INTERP_LINEAR;
  // The same transform, sampled by nearest neighbour.
  WarpAffineParam nearest = warp;
  nearest.interpolation = INTERP_NEAREST;
  ResizeParam resize;  // the destination's size
  CropParam crop;
  crop.x = 100, crop.y = 60, crop.width = 117, crop.height = 117;
  CopyMakeBorderParam border;
  border.top = border.bottom = border.left = border.right = 10;
  const struct {
    const char* what;
    std::function<Status()> run;
  } cases[] = {
      {"bilinear warp, gray", [&] { return MatUtils::WarpAffine(gray, gray_crop, warp, nullptr); }},
      {"bilinear warps of two sizes", [&] {
         // Each run writes two destination sizes, so a change of size between calls must not
         // allocate either.
         Status s = MatUtils::WarpAffine(gray, gray_crop, warp, nullptr);
         return s != VEK_OK ? s : MatUtils::WarpAffine(gray, part_crop, warp, nullptr);
       }},
      {"nearest warp, three bytes", [&] { return MatUtils::WarpAffine(bgr, bgr_crop, nearest, nullptr); }},
      {"bilinear warp, NV21", [&] { return MatUtils::WarpAffine(nv21, yuv_crop, warp, nullptr); }},
      {"resize, three bytes", [&] { return MatUtils::Resize(bgr, bgr_half, resize, nullptr); }},
      {"resizes of two sizes", [&] {
         Status s = MatUtils::Resize(bgr, bgr_half, resize, nullptr);
         return s != VEK_OK ? s : MatUtils::Resize(bgr, bgr_level, resize, nullptr);
       }},
      {"resize, NV21", [&] { return MatUtils::Resize(nv21, yuv_half, resize, nullptr); }},
      {"NV21 to BGR", [&] { return MatUtils::CvtColor(nv21, bgr_full, COLOR_CONVERT_NV21TOBGR, nullptr); }},
      {"BGR to gray", [&] { return MatUtils::CvtColor(bgr, gray_full, COLOR_CONVERT_BGRTOGRAY, nullptr); }},
      {"copy", [&] { return MatUtils::Copy(bgr, bgr_full, nullptr); }},
      {"crop", [&] { return MatUtils::Crop(bgr, bgr_rect, crop, nullptr); }},
      {"constant border", [&] { return MatUtils::CopyMakeBorder(bgr, bgr_padded, border, nullptr); }},
  };
  // Each case runs once to warm up and then three times while counting. SCOPED_TRACE names the
  // case in any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.run(), VEK_OK);
    const int64_t before = Allocations();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c.run(), VEK_OK);
    EXPECT_EQ(Allocations() - before, 0);
  }
}

}  // namespace
}  // namespace vekliveness
