// The checks made when a detector is created, on small networks built here: the
// inputs and outputs they accept, and a detector whose networks take a fourth
// input channel finding what its three-channel twin finds.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "tools/model_writer.h"
#include "tracking/face_detector_api.h"
#include "tracking/logger.h"
#include "tracking/model_cipher.h"
#include "tracking/network_checks.h"
#include "tracking/vek_instance.h"

using namespace vistrel::modelwriter;

namespace {

// An output besides "scores" and "boxes", computed from the same pooled grid.
struct ExtraOutput {
  std::string name;
  int channels;
};

// A detector network: input {1, channels, 36, 36}, pooled by 4 x 4 averages
// (first network, a grid per 4 pixels) or over the whole input (second network,
// one cell), then 1 x 1 convolutions: "scores" (2 per anchor: background logit 0,
// face logit 20 x channel 0 - 10 + fourth x channel 3) and "boxes" (4 per
// anchor, all 0: the anchors themselves), with `extra` outputs of zeros.
Model DetectorModel(int channels, int anchors, bool first, float fourth = 0.f,
                    const std::vector<ExtraOutput>& extra = {}, bool with_boxes = true) {
  Model m;
  m.inputs = {{"data", {1, channels, 36, 36}}};
  m.layers.push_back(first ? Pooling("pool", "data", "pool", 1, 4, 4, 4, 4, 0, 0)
                           : GlobalPooling("pool", "data", "pool", 1));
  std::vector<float> filter(static_cast<size_t>(2 * anchors * channels), 0.f), bias(static_cast<size_t>(2 * anchors), 0.f);
  for (int a = 0; a < anchors; ++a) {
    const size_t face = static_cast<size_t>(2 * a + 1);
    filter[face * channels] = 20.f;
    if (channels == 4) filter[face * channels + 3] = fourth;
    bias[face] = -10.f;
  }
  m.layers.push_back(Convolution("scores", "pool", "scores", channels, 2 * anchors, 1, 1, 1, 1, 0, 0, -1, filter, bias));
  m.outputs = {"scores"};
  auto zeros = [&](const std::string& name, int out) {
    m.layers.push_back(Convolution(name, "pool", name, channels, out, 1, 1, 1, 1, 0, 0, -1,
                                   std::vector<float>(static_cast<size_t>(out * channels), 0.f),
                                   std::vector<float>(static_cast<size_t>(out), 0.f)));
    m.outputs.push_back(name);
  };
  if (with_boxes) zeros("boxes", 4 * anchors);
  for (const ExtraOutput& e : extra) zeros(e.name, e.channels);
  return m;
}

void Write(const Model& m, std::string* description, std::string* weights) {
  std::string error;
  ASSERT_TRUE(WriteModel(m, description, weights, &error)) << error;
}

int Check(const Model& m, bool first) {
  std::string description, weights;
  Write(m, &description, &weights);
  VEK_V2::ZVVEKInstance net("net", vekliveness::MatConvertParam(), 0, {});
  EXPECT_EQ(net.Init(description, weights, "", {}).code(), 0);
  return vistrel::tracking::CheckDetectorNetwork(net, first ? 10 : 3, "net.proto");
}

// The outputs are taken in name order ("boxes" before "scores"): an output with
// the fewest elements is the score output, any other the box output, a later one
// replacing an earlier one of its kind. Only what cannot fit the anchor layout is
// refused.
TEST(DetectorNetworkCheckTest, InputsAndOutputsAsTheCascadeReadsThem) {
  const struct {
    const char* what;
    int channels;
    std::vector<ExtraOutput> extra;
    bool with_boxes;
    int result;
  } cases[] = {
      {"three channels", 3, {}, true, 0},
      {"four channels (the fourth is seen as 0)", 4, {}, true, 0},
      {"one channel", 1, {}, true, -1},
      {"two channels", 2, {}, true, -1},
      {"five channels", 5, {}, true, -1},
      {"a later box output replaces the first", 3, {{"z_boxes", -4}}, true, 0},
      {"an earlier score output is replaced", 3, {{"a_scores", -2}}, true, 0},
      {"an earlier output of another count is replaced by the boxes", 3, {{"a_wide", -8}}, true, 0},
      {"an extra output with four channels and the boxes", 4, {{"z_boxes", -4}, {"a_scores", -2}}, true, 0},
      {"a later output of another count replaces the boxes", 3, {{"z_wide", -8}}, true, -1},
      {"a smaller output becomes the score output", 3, {{"z_odd", 3}}, true, -1},
      {"no box output", 3, {}, false, -1},
  };
  const Logger::ScopedSink quiet(0, [](int, const std::string&) {});
  for (const bool first : {true, false}) {
    const int anchors = first ? 10 : 3;
    for (const auto& c : cases) {
      std::vector<ExtraOutput> extra = c.extra;
      for (ExtraOutput& e : extra) {
        if (e.channels < 0) e.channels = -e.channels * anchors;  // per anchor
      }
      EXPECT_EQ(Check(DetectorModel(c.channels, anchors, first, 0.f, extra, c.with_boxes), first), c.result)
          << c.what << (first ? " (first network)" : " (second network)");
    }
  }
}

// A detector folder of the two networks above.
class DetectorFolder {
 public:
  DetectorFolder(const Model& first, const Model& second) {
    const auto key = vistrel::tracking::ModelDescriptionKey();
    std::string description, weights;
    Write(first, &description, &weights);
    dir_.Write("acn18.proto", vistrel::tracking::EncipherModelDescription(description, key));
    dir_.Write("acn18.model", weights);
    Write(second, &description, &weights);
    dir_.Write("acn36.proto", vistrel::tracking::EncipherModelDescription(description, key));
    dir_.Write("acn36.model", weights);
    dir_.Write("detect.ini", "proto1=acn18.proto\nmodel1=acn18.model\nproto2=acn36.proto\nmodel2=acn36.model\n");
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempFolder dir_;
};

// The boxes of one detection of a 96 x 96 picture, black but for a 48 x 48 square
// of blue 255 at (24, 24); four-channel pictures have 255 as the fourth byte.
std::vector<std::vector<int>> Boxes(const std::string& folder, int format) {
  void* handle = nullptr;
  EXPECT_EQ(Zv_face_detector_create_handle_liveness(&handle, folder.c_str(), "detect.ini"), 0) << format;
  if (handle == nullptr) return {};
  const int channels = format == 4 ? 4 : 3;
  std::vector<unsigned char> pixels(static_cast<size_t>(96 * 96 * channels), 0);
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      unsigned char* p = &pixels[static_cast<size_t>((y * 96 + x) * channels)];
      if (x >= 24 && x < 72 && y >= 24 && y < 72) p[0] = 255;
      if (channels == 4) p[3] = 255;
    }
  }
  zv_image_t image{pixels.data(), 96, 96, format};
  DetectorParam param{34, 9999999, 1, true, 0.9f};
  zv_rect_t* rects = nullptr;
  int count = 0;
  EXPECT_EQ(Zv_face_detector_detect_liveness(handle, &image, &param, &rects, &count), 0) << format;
  std::vector<std::vector<int>> boxes;
  for (int i = 0; i < count; ++i) boxes.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  Zv_face_detector_release_rects_liveness(rects);
  Zv_face_detector_destroy_handle_liveness(handle);
  return boxes;
}

// Networks that take a fourth channel, weighted heavily toward face (a face
// logit 50 higher where it is 1), find the boxes of their three-channel twins in
// three- and four-channel pictures alike: the fourth channel reaches them as 0,
// also where the picture's fourth byte is 255.
TEST(DetectorNetworkCheckTest, FourChannelNetworksSeeTheFourthChannelAsZero) {
  const DetectorFolder three(DetectorModel(3, 10, true), DetectorModel(3, 3, false));
  const DetectorFolder four(DetectorModel(4, 10, true, 50.f), DetectorModel(4, 3, false, 50.f));
  const auto expected = Boxes(three.path(), 0);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Boxes(three.path(), 4), expected);
  EXPECT_EQ(Boxes(four.path(), 0), expected);
  EXPECT_EQ(Boxes(four.path(), 4), expected);
}

}  // namespace
