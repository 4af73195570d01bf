/*
 * Renders one synthetic 640 x 480 face, then times each stage of a tracked frame on its own
 * through Run. Init must come first: it creates two tracker handles from the folder, runs the
 * follower's single detection, loads the four networks, converts the frame to gray, allocates one
 * image per pyramid level, warms the shape history and fills the level images. All buffers live in
 * State behind the pointer, and Run only reuses them, so setup costs the same however often a part
 * runs.
 */
#include "tools/tracking_cost_parts.h"

#include <fstream>
#include <sstream>

#include "engine/core/mat_utils.h"
#include "synthetic_face.h"
#include "tracking/alignment_math.h"
#include "tracking/detector_boxes.h"
#include "tracking/face_tracker_api.h"
#include "tracking/landmarks.h"
#include "tracking/model_cipher.h"
#include "tracking/model_config.h"
#include "tracking/vek_instance.h"

namespace vistrel {
namespace trackingcost {

namespace {

using vekliveness::Mat;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which Net
// passes on to the network's Init.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Scale goes on the first three channels only, bias on all four; with k = 0.003921569 a byte of
// 255 becomes 1.0, with 1/128 and bias -1 it becomes 0.992. Returns nullptr when Init reports
// nonzero.
std::shared_ptr<VEK_V2::ZVVEKInstance> Net(const std::string& dir, const std::string& stem,
                                           float scale, float bias, int image_type) {
  vekliveness::MatConvertParam p;
  p.scale = {scale, scale, scale, 0.f};
  p.bias = {bias, bias, bias, bias};
  auto net = std::make_shared<VEK_V2::ZVVEKInstance>(stem, p, image_type, tracking::ModelConfig());
  const std::string text = tracking::DecipherModelDescription(Read(dir + "/" + stem + ".proto"));
  if (net->Init(text, Read(dir + "/" + stem + ".model"), "", {}) != 0) return nullptr;
  return net;
}

}  // namespace

struct CostParts::State {
  zv_tinycv::BgrMat frame;
  void* detecting = nullptr;  // detects on every frame
  void* tracking = nullptr;   // detects once, then follows
  std::shared_ptr<VEK_V2::ZVVEKInstance> first, second, sparse, eye;
  // Later rebound to the rendered frame's pixels, so the pyramid and gray image read the same
  // picture as the tracker handles.
  Mat image{vekliveness::DEVICE_ARM, vekliveness::N8UC3};
  Mat gray{vekliveness::DEVICE_ARM, vekliveness::NGRAY};
  std::vector<tracking::PyramidLevel> levels;
  std::vector<Mat> level_images;
  Mat second_input{vekliveness::DEVICE_ARM, vekliveness::N8UC3};
  tracking::Points points;
  tracking::ShapeHistory history;

  ~State() {
    if (detecting) Zv_face_tracker_destroy_handle_liveness(detecting);
    if (tracking) Zv_face_tracker_destroy_handle_liveness(tracking);
  }
};

CostParts::CostParts() : s_(new State) {}
CostParts::~CostParts() = default;

// The strings Run accepts, in the order a frame goes through them.
const std::vector<std::string>& CostParts::Names() {
  static const std::vector<std::string> names = {"detection_frame", "tracking_frame", "pyramid",
                                                 "first_net",       "second_net",     "crops",
                                                 "sparse_net",      "eye_net",        "stabiliser"};
  return names;
}

bool CostParts::Init(const std::string& folder) {
  State& s = *s_;
  synth::FaceParams p;
  // One face centred in the frame, larger than the 40-pixel minimum set below.
  p.cx = 320, p.cy = 240, p.width = 150, p.height = 190;
  s.frame = synth::renderFrame(p, 640, 480);
  const std::vector<float> t = synth::trackerPoints(p);
  // The points come as x, y pairs, so the 117 points read the first 234 values.
  for (int i = 0; i < 117; ++i) s.points.push_back({t[2 * static_cast<size_t>(i)], t[2 * static_cast<size_t>(i) + 1]});
  // Both handles get the same parameters except the detection interval: 0 for the one detecting
  // every frame, -1 for the follower.
  for (void** handle : {&s.detecting, &s.tracking}) {
    if (Zv_face_tracker_create_handle_liveness(handle, folder.c_str(), "zv_model_config.ini") != 0) return false;
    TrackerParam param{};
    Zv_face_tracker_get_param_liveness(*handle, &param);
    param.min_face_size = 40;
    param.largest_face_first = 1;
    param.detect_interval_tracking = handle == &s.detecting ? 0 : -1;
    param.detect_interval_none = 0;
    Zv_face_tracker_set_param_liveness(*handle, &param);
  }
  if (!Run("tracking_frame")) return false;  // the one detection of the follower
  const float k = 0.003921569f;
  s.first = Net(folder + "/detect", "acn18", k, 0.f, 0);
  s.second = Net(folder + "/detect", "acn36", k, 0.f, 0);
  s.sparse = Net(folder + "/align", "sparse", 1 / 128.f, -1.f, 2);
  s.eye = Net(folder + "/align", "eye", 1 / 128.f, -1.f, 0);
  if (!s.first || !s.second || !s.sparse || !s.eye) return false;
  s.image = Mat(vekliveness::DEVICE_ARM, vekliveness::N8UC3, {1, 3, 480, 640}, s.frame.data);
  s.gray = Mat(vekliveness::DEVICE_ARM, vekliveness::NGRAY, {1, 1, 480, 640});
  if (vekliveness::MatUtils::CvtColor(s.image, s.gray, vekliveness::COLOR_CONVERT_BGRTOGRAY, nullptr) != 0) return false;
  // Its first value is the same 40 as min_face_size on the handles.
  s.levels = tracking::PyramidLevels({40, 9999999, 18, 2.0736f}, 640, 480);
  for (const tracking::PyramidLevel& l : s.levels) {
    s.level_images.emplace_back(vekliveness::DEVICE_ARM, vekliveness::N8UC3, vekliveness::DimsVector{1, 3, l.height, l.width});
  }
  s.second_input = Mat(vekliveness::DEVICE_ARM, vekliveness::N8UC3, {1, 3, 36, 36});
  // Ten calls with the same points fill the history before any timed stabiliser call.
  for (int i = 0; i < 10; ++i) {
    tracking::Points out;
    s.history.Stabilize(s.points, out);
  }
  // Filling the levels here gives first_net real images even when the pyramid part is never run.
  return Run("pyramid");
}

bool CostParts::Run(const std::string& part) {
  State& s = *s_;
  if (part == "detection_frame" || part == "tracking_frame") {
    zv_image_t image{s.frame.data, 640, 480, 0};
    zv_tracked_face_t_liveness* faces = nullptr;
    int count = 0;
    const int r = Zv_face_tracker_track_liveness(part == "detection_frame" ? s.detecting : s.tracking,
                                                 &image, &faces, &count);
    // Called whatever the result, with faces still null if the tracker wrote none.
    Zv_face_tracker_release_tracked_faces_liveness(faces);
    // Succeeds only when exactly one face is returned, the single rendered face.
    return r == 0 && count == 1;
  }
  if (part == "pyramid") {
    // Every level from the full frame, as the largest-face-first search makes them.
    for (Mat& level : s.level_images) {
      vekliveness::ResizeParam resize;
      if (vekliveness::MatUtils::Resize(s.image, level, resize, nullptr) != 0) return false;
    }
    return true;
  }
  if (part == "first_net") {
    for (Mat& level : s.level_images) {
      // Each level has its own size, so the network is reshaped before every forward pass.
      if (s.first->Reshape(level.GetWidth(), level.GetHeight()) != 0 || s.first->Forward(level, 0) != 0) return false;
    }
    return true;
  }
  if (part == "second_net") return s.second->Forward(s.second_input, 0) == 0;
  if (part == "crops") {
    // One face crop and three part crops, straight from the full-frame gray image.
    const int sizes[4] = {112, 48, 48, 48};
    for (int i = 0; i < 4; ++i) {
      Mat crop(vekliveness::DEVICE_ARM, vekliveness::NGRAY, {1, 1, sizes[i], sizes[i]});
      vekliveness::WarpAffineParam w;
      // The matrix maps source x to scale * (x - 250) and y to scale * (y - 150): the face crop
      // takes 112 / 200 = 0.56, so a 200-pixel square from (250, 150) fills 112 pixels; each part
      // crop takes 48 / 60 = 0.8 for a 60-pixel square.
      const float scale = sizes[i] / (i == 0 ? 200.f : 60.f);
      const float m[6] = {scale, 0.f, -250.f * scale, 0.f, scale, -150.f * scale};
      for (int k = 0; k < 6; ++k) w.matrix[k / 3][k % 3] = m[k];
      w.interpolation = 1;
      if (vekliveness::MatUtils::WarpAffine(s.gray, crop, w, nullptr) != 0) return false;
    }
    return true;
  }
  if (part == "sparse_net") {
    Mat crop(vekliveness::DEVICE_ARM, vekliveness::NGRAY, {1, 1, 112, 112});
    // The 2 matches the image type the sparse network was loaded with.
    return s.sparse->Forward(crop, 2) == 0;
  }
  if (part == "eye_net") {
    Mat input(vekliveness::DEVICE_ARM, vekliveness::NCHW_FLOAT, {1, 3, 48, 48});
    return s.eye->Forward(input, 0) == 0;
  }
  if (part == "stabiliser") {
    tracking::Points out;
    return s.history.Stabilize(s.points, out) == 0;
  }
  // Unknown part names end here.
  return false;
}

}  // namespace trackingcost
}  // namespace vistrel
