// The tracker on rendered frames with the generated model folder: faces found and
// followed under stable ids, landmarks that follow blinks and an open mouth, and
// frames without a face.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "synthetic_face.h"
#include "temp_folder.h"
#include "tracking/face_alignment_api.h"
#include "tracking/face_detector_api.h"
#include "tracking/face_tracker_api.h"
#include "tracking/logger.h"

namespace {

const std::string kFolder = VISTREL_TRACKER_MODEL_DIR;
constexpr int kCols = 640, kRows = 480;

struct Tracked {
  int code = 0;
  std::vector<zv_tracked_face_t_liveness> faces;
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Zv_face_tracker_create_handle_liveness(&tracker_, kFolder.c_str(), "zv_model_config.ini"), 0);
    SetHostParam(tracker_);
  }
  // The host's settings.
  static void SetHostParam(void* tracker) {
    TrackerParam p{};
    Zv_face_tracker_get_param_liveness(tracker, &p);
    p.min_face_size = 40;
    p.largest_face_first = 1;
    p.detect_interval_tracking = 5;
    p.detect_interval_none = 0;
    Zv_face_tracker_set_param_liveness(tracker, &p);
  }
  void TearDown() override { Zv_face_tracker_destroy_handle_liveness(tracker_); }

  Tracked Track(zv_tinycv::BgrMat& frame) {
    zv_image_t image{frame.data, frame.cols, frame.rows, 0};
    zv_tracked_face_t_liveness* faces = nullptr;
    int count = 0;
    Tracked r;
    r.code = Zv_face_tracker_track_liveness(tracker_, &image, &faces, &count);
    if (r.code == 0) {
      r.faces.assign(faces, faces + count);
      Zv_face_tracker_release_tracked_faces_liveness(faces);
    }
    return r;
  }
  Tracked Track(const synth::FaceParams& p) {
    zv_tinycv::BgrMat frame = synth::renderFrame(p, kCols, kRows);
    return Track(frame);
  }

  void* tracker_ = nullptr;
};

synth::FaceParams Face(float cx = 320, float cy = 240, float width = 120) {
  synth::FaceParams p;
  p.cx = cx, p.cy = cy, p.width = width, p.height = 1.25f * width;
  return p;
}

float Lid(const zv_tracked_face_t_liveness& f, int upper, int lower) {
  return std::fabs(f.points[lower][1] - f.points[upper][1]);
}

TEST_F(EndToEndTest, FindsAFaceAndFollowsItUnderOneId) {
  const synth::FaceParams p = Face();
  const synth::Frame truth = synth::makeFrame(p, kCols, kRows);
  const std::vector<float> points = synth::trackerPoints(p);
  int id = -1;
  for (int i = 0; i < 4; ++i) {
    const Tracked r = Track(p);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.faces.size(), 1u) << "frame " << i;
    const zv_tracked_face_t_liveness& f = r.faces[0];
    // Detections the alignment turns down also take an id, so the face's id need
    // not be 0; it stays the same from frame to frame.
    if (i == 0) id = f.face_id;
    EXPECT_EQ(f.face_id, id);
    EXPECT_EQ(f.frame_id, i + 1);
    EXPECT_EQ(f.point_count, 130);
    double error = 0;
    for (int k = 0; k < 117; ++k) {
      error += std::hypot(f.points[k][0] - points[2 * k], f.points[k][1] - points[2 * k + 1]);
    }
    EXPECT_LT(error / 117, 4.0) << "frame " << i;
    for (int k = 0; k < 130; ++k) {
      EXPECT_GE(f.point_values[k], 0.f);
      EXPECT_LE(f.point_values[k], 1.f);
    }
    // The box is the bounding box of the 130 points (the forehead arc reaches past
    // the contour), so it holds the rendered face.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int k = 0; k < 130; ++k) {
      x0 = std::min(x0, f.points[k][0]), y0 = std::min(y0, f.points[k][1]);
      x1 = std::max(x1, f.points[k][0]), y1 = std::max(y1, f.points[k][1]);
    }
    EXPECT_EQ(f.rect.x, static_cast<int>(x0));
    EXPECT_EQ(f.rect.width, static_cast<int>(x1 - x0));
    EXPECT_EQ(f.rect.height, static_cast<int>(y1 - y0));
    const float tolerance = 0.1f * truth.faceRect.width;
    EXPECT_LT(f.rect.x, truth.faceRect.x + tolerance);
    EXPECT_GT(f.rect.x + f.rect.width, truth.faceRect.x + truth.faceRect.width - tolerance);
    EXPECT_NEAR(f.rect.y + f.rect.height, truth.faceRect.y + truth.faceRect.height, tolerance);
    EXPECT_LT(std::fabs(f.pitch), 15.f);
    EXPECT_LT(std::fabs(f.yaw), 10.f);
    EXPECT_LT(std::fabs(f.roll), 5.f);
  }
}

TEST_F(EndToEndTest, LostFaceAndANewFaceWithANewId) {
  const Tracked first = Track(Face());
  ASSERT_EQ(first.faces.size(), 1u);
  // The face goes: the alignment loses it in the first frame without it.
  zv_tinycv::BgrMat empty = synth::renderFrame(Face(-1000, -1000, 10), kCols, kRows);
  EXPECT_TRUE(Track(empty).faces.empty());
  EXPECT_TRUE(Track(empty).faces.empty());
  // Another face elsewhere: found again, under the next id.
  const Tracked r = Track(Face(260, 220, 100));
  ASSERT_EQ(r.faces.size(), 1u);
  EXPECT_GT(r.faces[0].face_id, first.faces[0].face_id);
}

TEST_F(EndToEndTest, BlinkAndOpenMouthMoveTheirLandmarks) {
  synth::FaceParams p = Face();
  p.leftEyeOpen = p.rightEyeOpen = 0.3f;
  Tracked open;
  for (int i = 0; i < 3; ++i) open = Track(p);
  ASSERT_EQ(open.faces.size(), 1u);
  p.leftEyeOpen = p.rightEyeOpen = 0.f;
  Tracked closed;
  for (int i = 0; i < 5; ++i) closed = Track(p);
  ASSERT_EQ(closed.faces.size(), 1u);
  // Lids: 18 over 22 (first eye), 26 over 30 (second eye, read from a mirrored
  // crop): each closes.
  EXPECT_LT(Lid(closed.faces[0], 18, 22), 0.5f * Lid(open.faces[0], 18, 22));
  EXPECT_LT(Lid(closed.faces[0], 26, 30), 0.5f * Lid(open.faces[0], 26, 30));
  // Mouth: the inner lips 68 and 73 part.
  p.leftEyeOpen = p.rightEyeOpen = 0.3f;
  const float shut = Lid(open.faces[0], 68, 73);
  p.mouthOpen = 0.4f;
  Tracked mouth;
  for (int i = 0; i < 3; ++i) mouth = Track(p);
  ASSERT_EQ(mouth.faces.size(), 1u);
  EXPECT_GT(Lid(mouth.faces[0], 68, 73), shut + 8.f);
  EXPECT_EQ(mouth.faces[0].face_id, open.faces[0].face_id);
}

TEST_F(EndToEndTest, NoFaceInEmptyOrNoiseFrames) {
  zv_tinycv::BgrMat empty = synth::renderFrame(Face(-1000, -1000, 10), kCols, kRows);
  zv_tinycv::BgrMat noise = synth::renderFrame(Face(-1000, -1000, 10), kCols, kRows);
  uint32_t state = 12345;
  for (int y = 0; y < noise.rows; ++y) {
    for (int x = 0; x < 3 * noise.cols; ++x) {
      state = state * 1664525u + 1013904223u;
      noise.ptr(y)[x] = static_cast<uint8_t>(state >> 24);
    }
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Track(empty).faces.empty());
    EXPECT_TRUE(Track(noise).faces.empty());
  }
}

// The tracker keeps its images and buffers from frame to frame: after frames of
// other sizes in the other channel order it answers a moving face exactly as a
// fresh tracker does (ids and frame numbers aside, which count on).
TEST_F(EndToEndTest, FramesOfOtherSizesBeforeChangeNoAnswer) {
  uint32_t state = 777;
  for (const int cols : {320, 400, 480}) {
    const int rows = cols * 3 / 4;
    zv_tinycv::BgrMat noise = synth::renderFrame(Face(-1000, -1000, 10), cols, rows);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < 3 * cols; ++x) {
        state = state * 1664525u + 1013904223u;
        noise.ptr(y)[x] = static_cast<uint8_t>(state >> 24);
      }
    }
    zv_image_t rgb{noise.data, cols, rows, 1};
    zv_tracked_face_t_liveness* faces = nullptr;
    int count = 0;
    ASSERT_EQ(Zv_face_tracker_track_liveness(tracker_, &rgb, &faces, &count), 0);
    Zv_face_tracker_release_tracked_faces_liveness(faces);
    ASSERT_EQ(Track(noise).code, 0);
  }
  void* fresh = nullptr;
  ASSERT_EQ(Zv_face_tracker_create_handle_liveness(&fresh, kFolder.c_str(), "zv_model_config.ini"), 0);
  SetHostParam(fresh);
  int followed = 0;
  for (int i = 0; i < 14; ++i) {
    zv_tinycv::BgrMat frame = synth::renderFrame(Face(300 + 4.f * i, 240 - 2.f * i, 120 + 3.f * (i % 5)), kCols, kRows);
    const Tracked kept = Track(frame);
    zv_image_t image{frame.data, frame.cols, frame.rows, 0};
    zv_tracked_face_t_liveness* faces = nullptr;
    int count = 0;
    ASSERT_EQ(Zv_face_tracker_track_liveness(fresh, &image, &faces, &count), kept.code);
    ASSERT_EQ(static_cast<size_t>(count), kept.faces.size()) << "frame " << i;
    for (int k = 0; k < count; ++k) {
      zv_tracked_face_t_liveness a = kept.faces[static_cast<size_t>(k)], b = faces[k];
      a.frame_id = b.frame_id = 0;
      a.face_id = b.face_id = 0;
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "frame " << i << ", face " << k;
    }
    followed += count;
    Zv_face_tracker_release_tracked_faces_liveness(faces);
  }
  Zv_face_tracker_destroy_handle_liveness(fresh);
  EXPECT_GE(followed, 12);
}

TEST(EndToEndDetectorTest, BoxOnTheFaceInEitherChannelOrder) {
  void* detector = nullptr;
  ASSERT_EQ(Zv_face_detector_create_handle_liveness(&detector, (kFolder + "/detect").c_str(), "detect.ini"), 0);
  const synth::Frame frame = synth::makeFrame(Face(), kCols, kRows);
  zv_tinycv::BgrMat bgr = frame.image;
  zv_tinycv::BgrMat rgb = frame.image.clone();
  for (int y = 0; y < rgb.rows; ++y)
    for (int x = 0; x < rgb.cols; ++x) std::swap(rgb.ptr(y)[3 * x], rgb.ptr(y)[3 * x + 2]);
  const DetectorParam param{40, 9999999, 1, true, 0.9f};
  std::vector<zv_rect_t> found[2];
  for (int format = 0; format < 2; ++format) {
    zv_image_t image{format == 0 ? bgr.data : rgb.data, kCols, kRows, format};
    zv_rect_t* rects = nullptr;
    int count = 0;
    ASSERT_EQ(Zv_face_detector_detect_liveness(detector, &image, &param, &rects, &count), 0);
    ASSERT_NE(rects, nullptr);
    found[format].assign(rects, rects + count);
    Zv_face_detector_release_rects_liveness(rects);
  }
  ASSERT_EQ(found[0].size(), found[1].size());
  for (size_t i = 0; i < found[0].size(); ++i) {
    EXPECT_EQ(found[0][i].x, found[1][i].x);
    EXPECT_EQ(found[0][i].width, found[1][i].width);
  }
  // One box lies on the face.
  const auto& t = frame.faceRect;
  float best = 0.f;
  for (const zv_rect_t& r : found[0]) {
    const float ix = std::max(0, std::min(r.x + r.width, t.x + t.width) - std::max(r.x, t.x));
    const float iy = std::max(0, std::min(r.y + r.height, t.y + t.height) - std::max(r.y, t.y));
    best = std::max(best, ix * iy / (r.width * r.height + t.width * t.height - ix * iy));
  }
  EXPECT_GT(best, 0.6f);

  // No face: result 0 and an empty array that is still released.
  zv_tinycv::BgrMat empty = synth::renderFrame(Face(-1000, -1000, 10), kCols, kRows);
  zv_image_t image{empty.data, kCols, kRows, 0};
  zv_rect_t* rects = nullptr;
  int count = -1;
  ASSERT_EQ(Zv_face_detector_detect_liveness(detector, &image, &param, &rects, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_NE(rects, nullptr);
  Zv_face_detector_release_rects_liveness(rects);
  // Too small for the window at this face size: -1.
  image.width = 40;
  image.height = 30;
  EXPECT_EQ(Zv_face_detector_detect_liveness(detector, &image, &param, &rects, &count), -1);
  Zv_face_detector_destroy_handle_liveness(detector);
}

TEST(EndToEndAlignmentTest, FirstFrameTestRejectsARectangleWithoutAFace) {
  std::vector<std::string> lines;
  const Logger::ScopedSink capture(0, [&lines](int, const std::string& t) { lines.push_back(t); });
  void* alignment = nullptr;
  ASSERT_EQ(Zv_face_alignment_tiny_create_handle_liveness(&alignment, (kFolder + "/align").c_str(), "align.ini"), 0);
  synth::Frame frame = synth::makeFrame(Face(420, 240, 110), kCols, kRows);
  zv_image_t image{frame.image.data, kCols, kRows, 0};
  // Sentinels, so that the record is seen to be written.
  FaceShape shape{};
  shape.conf = shape.vis = -1.f;
  shape.counts[4] = -1;
  const zv_rect_t away{40, 60, 100, 100};
  EXPECT_EQ(Zv_face_alignment_tiny_track_liveness(alignment, &image, 3, away, &shape), -10000);
  // The record is written all the same.
  EXPECT_GE(shape.conf, 0.f);
  EXPECT_LT(shape.conf, 0.98f);
  EXPECT_GE(shape.vis, 0.f);
  EXPECT_LE(shape.vis, 1.f);
  EXPECT_EQ(shape.counts[4], 41);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("track_first_frame(): Found No Face In This Rect 40, 60, 100, 100, conf ", 0), 0u);
  EXPECT_EQ(Zv_face_alignment_tiny_align_liveness(alignment, &image, away, &shape), 0);
  const zv_rect_t face{frame.faceRect.x, frame.faceRect.y, frame.faceRect.width, frame.faceRect.height};
  EXPECT_EQ(Zv_face_alignment_tiny_track_liveness(alignment, &image, 3, face, &shape), 0);
  EXPECT_GE(shape.conf, 0.98f);
  EXPECT_EQ(shape.counts[4], 41);
  // Gray input (format 2) aligns as well.
  std::vector<uint8_t> gray(static_cast<size_t>(kCols) * kRows);
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = frame.image.data[3 * i + 1];
  zv_image_t g{gray.data(), kCols, kRows, 2};
  EXPECT_EQ(Zv_face_alignment_tiny_track_liveness(alignment, &g, 3, face, &shape), 0);
  Zv_face_alignment_tiny_destroy_handle_liveness(alignment);
}

// The tracker drops the alignment state of an id it stops following: afterwards
// the alignment holds no state for it, and the id starts again from a rectangle.
TEST(EndToEndAlignmentTest, DroppedStateMakesTheNextCallAFirstFrame) {
  void* alignment = nullptr;
  ASSERT_EQ(Zv_face_alignment_tiny_create_handle_liveness(&alignment, (kFolder + "/align").c_str(), "align.ini"), 0);
  synth::Frame frame = synth::makeFrame(Face(), kCols, kRows);
  zv_image_t image{frame.image.data, kCols, kRows, 0};
  const zv_rect_t face{frame.faceRect.x, frame.faceRect.y, frame.faceRect.width, frame.faceRect.height};
  FaceShape shape{};
  ASSERT_EQ(Zv_face_alignment_tiny_track_liveness(alignment, &image, 5, face, &shape), 0);
  ASSERT_EQ(Zv_face_alignment_tiny_track_liveness(alignment, &image, 6, face, &shape), 0);
  EXPECT_EQ(vistrel::tracking::AlignmentStateCount(alignment), 2u);
  vistrel::tracking::DropAlignmentState(alignment, 5);
  vistrel::tracking::DropAlignmentState(alignment, 99);  // no state: nothing happens
  EXPECT_EQ(vistrel::tracking::AlignmentStateCount(alignment), 1u);
  // A first frame again: a rectangle without a face is turned down (a known id
  // would be followed from its landmarks and the rectangle not read).
  std::vector<std::string> lines;
  const Logger::ScopedSink capture(0, [&lines](int, const std::string& t) { lines.push_back(t); });
  EXPECT_EQ(Zv_face_alignment_tiny_track_liveness(alignment, &image, 5, {0, 0, 60, 60}, &shape), -10000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("track_first_frame(): ", 0), 0u);
  EXPECT_EQ(vistrel::tracking::AlignmentStateCount(alignment), 1u);
  vistrel::tracking::DropAlignmentState(nullptr, 6);
  EXPECT_EQ(vistrel::tracking::AlignmentStateCount(nullptr), 0u);
  Zv_face_alignment_tiny_destroy_handle_liveness(alignment);
}

// A model folder like the generated one but for the crop scales of its
// alignment (both set to `scale`): the detector and the network files are links
// to the generated ones.
class ScaledFolder {
 public:
  explicit ScaledFolder(const std::string& scale) {
    const std::string align = dir_.path() + "/align";
    mkdir(align.c_str(), 0755);
    EXPECT_EQ(symlink((kFolder + "/detect").c_str(), (dir_.path() + "/detect").c_str()), 0);
    for (const char* f : {"sparse.proto", "sparse.model", "eye.proto", "eye.model"}) {
      EXPECT_EQ(symlink((kFolder + "/align/" + f).c_str(), (align + "/" + f).c_str()), 0);
    }
    // The later of two lines of a key holds.
    dir_.Write("align/align.ini", Read(kFolder + "/align/align.ini") + "\nsparse_scale=" + scale +
                                      "\neye_scale=" + scale + "\n");
    dir_.Write("zv_model_config.ini", Read(kFolder + "/zv_model_config.ini"));
  }
  const std::string& path() const { return dir_.path(); }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  TempFolder dir_;
};

// Crop scales are read as numbers and any finite one is used: negative ones,
// large ones, and the extremes whose crop side or crop factor leaves the float
// range (the crop transform is then not finite and the crop black). The
// alignment is made and aligns and tracks a face, the tracker is made and runs;
// an alignment of a face through a transform that is not finite answers what an
// alignment of a black crop answers.
TEST(EndToEndAlignmentTest, AnyFiniteCropScaleRuns) {
  const struct {
    const char* scale;
    bool tracker;     // run through the tracker too (one row is enough: creation
                      // checks the scales in the alignment's creation)
    bool black_crop;  // the face crop's transform is not finite
  } cases[] = {{"101", false, false}, {"1e3", true, false}, {"-1.3", false, false}, {"0", false, false},
               {"3e38", false, true},    // a 100-pixel side times 3e38 overflows
               {"1e-40", false, true}};  // 112 / (100 x 1e-40) overflows
  const Logger::ScopedSink quiet(0, [](int, const std::string&) {});
  synth::Frame frame = synth::makeFrame(Face(), kCols, kRows);
  zv_image_t image{frame.image.data, kCols, kRows, 0};
  const zv_rect_t face{frame.faceRect.x, frame.faceRect.y, frame.faceRect.width, frame.faceRect.height};
  // The answer for a black crop: the usual scale on a black picture.
  std::vector<uint8_t> black(static_cast<size_t>(kCols) * kRows * 3, 0);
  zv_image_t dark{black.data(), kCols, kRows, 0};
  void* reference = nullptr;
  ASSERT_EQ(Zv_face_alignment_tiny_create_handle_liveness(&reference, (kFolder + "/align").c_str(), "align.ini"), 0);
  FaceShape black_shape{};
  ASSERT_EQ(Zv_face_alignment_tiny_align_liveness(reference, &dark, face, &black_shape), 0);
  Zv_face_alignment_tiny_destroy_handle_liveness(reference);

  for (const auto& c : cases) {
    ScaledFolder folder(c.scale);
    if (c.tracker) {
      void* tracker = nullptr;
      ASSERT_EQ(Zv_face_tracker_create_handle_liveness(&tracker, folder.path().c_str(), "zv_model_config.ini"), 0)
          << c.scale;
      zv_tracked_face_t_liveness* faces = nullptr;
      int count = -1;
      EXPECT_EQ(Zv_face_tracker_track_liveness(tracker, &image, &faces, &count), 0) << c.scale;
      EXPECT_GE(count, 0) << c.scale;
      Zv_face_tracker_release_tracked_faces_liveness(faces);
      Zv_face_tracker_destroy_handle_liveness(tracker);
    }

    void* alignment = nullptr;
    ASSERT_EQ(Zv_face_alignment_tiny_create_handle_liveness(&alignment, (folder.path() + "/align").c_str(), "align.ini"), 0);
    FaceShape shape{};
    shape.conf = -1.f;
    EXPECT_EQ(Zv_face_alignment_tiny_align_liveness(alignment, &image, face, &shape), 0) << c.scale;
    EXPECT_GE(shape.conf, 0.f) << c.scale;
    EXPECT_LE(shape.conf, 1.f) << c.scale;
    if (c.black_crop) {
      EXPECT_EQ(shape.conf, black_shape.conf) << c.scale;
    }
    for (int k = 0; k < 2; ++k) {  // a first frame, then a later frame if it is kept
      const int r = Zv_face_alignment_tiny_track_liveness(alignment, &image, 7, face, &shape);
      EXPECT_TRUE(r == 0 || r == -10000) << c.scale << " " << r;
    }
    Zv_face_alignment_tiny_destroy_handle_liveness(alignment);
  }
}

}  // namespace
