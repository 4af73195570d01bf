// In steady state a tracked frame allocates only the arrays handed to a caller: the
// tracker's result array, and on a detection frame the detector's rectangle array;
// a network pass of the tracker's engine wrapper allocates nothing. Its own
// program: it replaces the global allocation functions and wraps malloc, calloc
// and realloc to count them.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t n, std::size_t size);
extern "C" void* __real_realloc(void* p, std::size_t size);

#define VISTREL_ALLOCATIONS_MALLOC __real_malloc
#include "tests/engine/model/count_allocations.h"

#include "synthetic_face.h"
#include "tools/model_writer.h"
#include "tracking/face_tracker_api.h"
#include "tracking/vek_instance.h"

namespace {

std::atomic<int64_t> g_mallocs{0};

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __real_malloc(size);
}
extern "C" void* __wrap_calloc(std::size_t n, std::size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __real_calloc(n, size);
}
extern "C" void* __wrap_realloc(void* p, std::size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __real_realloc(p, size);
}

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
  const int64_t mallocs = g_mallocs.load();
  run();
  return {vistrel_allocations::Count().load() - news, g_mallocs.load() - mallocs};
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

}  // namespace
