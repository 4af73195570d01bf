// In steady state a tracked frame allocates only the arrays handed to a caller: the
// tracker's result array, and on a detection frame the detector's rectangle array;
// a network pass of the tracker's engine wrapper allocates nothing. Its own
// program: it replaces the global allocation functions and wraps malloc, calloc
// and realloc to count them.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#define VISTREL_ALLOCATIONS_WRAP_MALLOC
#include "tests/engine/model/count_allocations.h"

#include "synthetic_face.h"
#include "tools/model_writer.h"
#include "tracking/face_tracker_api.h"
#include "tracking/vek_instance.h"

namespace {

const std::string kFolder = VISTREL_TRACKER_MODEL_DIR;
constexpr int kCols = 640, kRows = 480;

struct Allocations {
  int64_t news = 0;
  int64_t mallocs = 0;
};

// The allocations `run` makes (operator new in every form, and malloc, calloc and
// realloc of the statically linked code).
template <typename Run>
Allocations Measure(Run run) {
  const int64_t news = vistrel_allocations::Count().load();
  const int64_t mallocs = vistrel_allocations::MallocCount().load();
  run();
  return {vistrel_allocations::Count().load() - news, vistrel_allocations::MallocCount().load() - mallocs};
}

// data {1, 3, 6, 6} -> "a" {1, 5, 6, 6} and "b" {1, 2, 6, 6}: two outputs, one
// with more channels than the default parameter's lists.
void TwoOutputModel(std::string* description, std::string* weights) {
  using namespace vistrel::modelwriter;
  Model m;
  m.inputs = {{"data", {1, 3, 6, 6}}};
  m.outputs = {"a", "b"};
  std::vector<float> wa(5 * 3, 0.25f), wb(2 * 3, -0.5f);
  m.layers = {Convolution("ca", "data", "a", 3, 5, 1, 1, 1, 1, 0, 0, -1, wa, std::vector<float>(5, 1.f)),
              Convolution("cb", "data", "b", 3, 2, 1, 1, 1, 1, 0, 0, -1, wb, std::vector<float>(2, 0.f))};
  std::string error;
  ASSERT_TRUE(WriteModel(m, description, weights, &error)) << error;
}

TEST(FrameAllocations, NetworkPassOfTheEngineWrapperAllocatesNothing) {
  std::string description, weights;
  TwoOutputModel(&description, &weights);
  vekliveness::MatConvertParam norm;
  norm.scale = {1 / 255.f, 1 / 255.f, 1 / 255.f, 0.f};
  VEK_V2::ZVVEKInstance net("two", norm, 0, {});
  ASSERT_EQ(net.Init(description, weights, "", {}).code(), 0);
  std::vector<uint8_t> pixels(6 * 6 * 3, 90);
  vekliveness::Mat image(vekliveness::DEVICE_ARM, vekliveness::N8UC3, {1, 3, 6, 6}, pixels.data());
  // Both channel orders: format 1 reverses the channels of this network.
  for (int format : {0, 1}) {
    ASSERT_EQ(net.Forward(image, format).code(), 0);
    const Allocations a = Measure([&] {
      for (int i = 0; i < 3; ++i) ASSERT_EQ(net.Forward(image, format).code(), 0);
    });
    EXPECT_EQ(a.news, 0) << "format " << format;
    EXPECT_EQ(a.mallocs, 0) << "format " << format;
  }
  std::string name = "a";
  const float* a = static_cast<const float*>(net.GetOutputMatByName(name)->GetData());
  EXPECT_FLOAT_EQ(a[0], 1.f + 3 * 0.25f * 90 / 255.f);  // the outputs were written
}

class TrackerFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Zv_face_tracker_create_handle_liveness(&tracker_, kFolder.c_str(), "zv_model_config.ini"), 0);
    synth::FaceParams p;
    p.cx = 320, p.cy = 240, p.width = 150, p.height = 190;
    frame_ = synth::renderFrame(p, kCols, kRows);
  }
  void TearDown() override { Zv_face_tracker_destroy_handle_liveness(tracker_); }

  void SetParam(int largest_first, int interval) {
    TrackerParam param{};
    Zv_face_tracker_get_param_liveness(tracker_, &param);
    param.min_face_size = 40;
    param.largest_face_first = largest_first;
    param.detect_interval_tracking = interval;
    param.detect_interval_none = 0;
    Zv_face_tracker_set_param_liveness(tracker_, &param);
  }
  // One frame; the result array given back. The count of faces, or -1.
  int Track() {
    zv_image_t image{frame_.data, kCols, kRows, 0};
    zv_tracked_face_t_liveness* faces = nullptr;
    int count = 0;
    const int r = Zv_face_tracker_track_liveness(tracker_, &image, &faces, &count);
    Zv_face_tracker_release_tracked_faces_liveness(faces);
    return r == 0 ? count : -1;
  }

  void* tracker_ = nullptr;
  zv_tinycv::BgrMat frame_;
};

TEST_F(TrackerFrames, AllocateOnlyTheArraysHandedToACaller) {
  const struct {
    const char* what;
    int largest_first;
    int interval;  // -1: the face is followed without detection; 0: detection on every frame
    int64_t mallocs;  // the result array, and the detector's rectangles when it runs
  } cases[] = {
      {"tracking only", 1, -1, 1},
      {"detection, largest first", 1, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Zv_face_tracker_reset_liveness(tracker_);
    SetParam(c.largest_first, c.interval);
    // The first frames make the buffers kept from frame to frame; the stabiliser's
    // history fills within ten.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(Track(), 1);
    const Allocations a = Measure([&] {
      for (int i = 0; i < 3; ++i) ASSERT_EQ(Track(), 1);
    });
    EXPECT_EQ(a.news, 0);
    EXPECT_EQ(a.mallocs, 3 * c.mallocs);
  }
}

}  // namespace
