#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "tracking/logger.h"
#include "tracking/tracker_core.h"

using namespace vistrel::tracking;

namespace {

// A detector that returns the scripted rectangles of each call (the last script
// repeats) and an alignment that places the landmarks over the rectangle of a
// face's first frame and keeps them; ids listed in `lose` are lost once.
struct Script {
  std::vector<std::vector<zv_rect_t>> detections;
  std::map<int, int> align_result;  // id -> result of every alignment of that id
  int detect_result = 0;
  int detect_calls = 0;
  std::vector<int> detected_on;      // frame numbers (1-based) on which Detect ran
  int frame = 0;
  // Set: the alignment keeps, per id, the face box of its first frame grown by
  // this factor about its centre, and places the landmarks over that box.
  float grow = 0.f;
  std::map<int, zv_rect_t> states;  // the alignment's per-id states
  std::vector<int> forgotten;
};

class FakeBackend : public TrackerBackend {
 public:
  explicit FakeBackend(Script* s) : s_(s) {}
  void DefaultParam(DetectorParam* p) override { *p = {34, 9999999, 0, true, 0.9f}; }
  int Detect(const zv_image_t&, const DetectorParam&, std::vector<zv_rect_t>* rects) override {
    s_->detected_on.push_back(s_->frame);
    if (s_->detect_result != 0) return s_->detect_result;
    const size_t i = std::min<size_t>(static_cast<size_t>(s_->detect_calls), s_->detections.size() - 1);
    ++s_->detect_calls;
    *rects = s_->detections.empty() ? std::vector<zv_rect_t>{} : s_->detections[i];
    return 0;
  }
  int Track(const zv_image_t&, int id, zv_rect_t rect, FaceShape* shape) override {
    if (s_->grow > 0.f) {
      auto state = s_->states.find(id);
      if (state == s_->states.end()) {
        const float w = rect.width * s_->grow, h = rect.height * s_->grow;
        const zv_rect_t box{static_cast<int>(rect.x + 0.5f * (rect.width - w)),
                            static_cast<int>(rect.y + 0.5f * (rect.height - h)),
                            static_cast<int>(w), static_cast<int>(h)};
        state = s_->states.emplace(id, box).first;
      }
      rect = state->second;
    }
    const int counts[7] = {8, 8, 22, 22, 41, 7, 6};
    std::copy(counts, counts + 7, shape->counts);
    for (int slot = 0; slot < 256; ++slot) {
      // Corners of the rectangle on the first and last slot of the contour.
      const float fx = slot == 174 ? 0.f : slot == 214 ? 1.f : 0.5f;
      const float fy = slot == 174 ? 0.f : slot == 214 ? 1.f : 0.5f;
      shape->points[slot][0] = rect.x + fx * rect.width;
      shape->points[slot][1] = rect.y + fy * rect.height;
      shape->values[slot] = 0.75f;
    }
    auto it = s_->align_result.find(id);
    const int result = it == s_->align_result.end() ? 0 : it->second;
    if (result == -10000) s_->states.erase(id);
    return result;
  }
  void Forget(int id) override {
    s_->forgotten.push_back(id);
    s_->states.erase(id);
  }

 private:
  Script* s_;
};

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("cfg.ini", "detect_path=det\ndetect_cfg=d.ini\nalign_path=al\nalign_cfg=a.ini\n"
                             "output_point_num=130\n");
    folder_.Write("no_points.ini", "detect_path=det\n");
  }
  void* Create() {
    const char* cfg = "cfg.ini";
    void* handle = nullptr;
    const int result = CreateTrackerHandle(
        &handle, folder_.path().c_str(), cfg, nullptr, false, "Zv_face_tracker_create_handle_liveness",
        [this](const std::string& dd, const std::string& dc, const std::string& ad,
               const std::string& ac, IO*, const char*, std::unique_ptr<TrackerBackend>* b) {
          names_ = {dd, dc, ad, ac};
          b->reset(new FakeBackend(&script_));
          return 0;
        });
    EXPECT_EQ(result, 0);
    return handle;
  }
  // Tracks one frame; returns the face ids (or {-1000 - code} on failure).
  std::vector<int> Frame(void* handle, std::vector<zv_tracked_face_t_liveness>* out = nullptr) {
    ++script_.frame;
    unsigned char pixel[3] = {};
    zv_image_t image{pixel, 1, 1, 0};
    zv_tracked_face_t_liveness* const sentinel = reinterpret_cast<zv_tracked_face_t_liveness*>(1);
    zv_tracked_face_t_liveness* faces = sentinel;
    int count = -1;
    const int result = Zv_face_tracker_track_liveness(handle, &image, &faces, &count);
    if (result != 0) {
      // A failing call writes neither the array pointer nor the count.
      EXPECT_EQ(faces, sentinel);
      EXPECT_EQ(count, -1);
      return {-1000 + result};
    }
    std::vector<int> ids;
    if (count == 0) {
      EXPECT_EQ(faces, nullptr);
    }
    for (int i = 0; i < count; ++i) {
      ids.push_back(faces[i].face_id);
      if (out) out->push_back(faces[i]);
    }
    Zv_face_tracker_release_tracked_faces_liveness(faces);
    return ids;
  }

  TempFolder folder_;
  Script script_;
  std::vector<std::string> names_;
};

TEST_F(TrackerTest, CreationNamesTheFoldersAndSetsDefaults) {
  void* t = Create();
  const std::vector<std::string> expected = {folder_.path() + "/det", "d.ini", folder_.path() + "/al", "a.ini"};
  EXPECT_EQ(names_, expected);
  TrackerParam p{};
  ASSERT_EQ(Zv_face_tracker_get_param_liveness(t, &p), 0);
  EXPECT_EQ(p.min_face_size, 34);
  EXPECT_EQ(p.detect_interval_tracking, 6);
  EXPECT_EQ(p.detect_interval_none, 0);
  p.min_face_size = 40;
  ASSERT_EQ(Zv_face_tracker_set_param_liveness(t, &p), 0);
  ASSERT_EQ(Zv_face_tracker_get_param_liveness(t, &p), 0);
  EXPECT_EQ(p.min_face_size, 34);  // get always gives the defaults
  Zv_face_tracker_destroy_handle_liveness(t);

  void* handle = reinterpret_cast<void*>(7);
  EXPECT_EQ(CreateTrackerHandle(&handle, folder_.path().c_str(), "none.ini", nullptr, false, "x",
                                nullptr),
            -10);
  EXPECT_EQ(CreateTrackerHandle(&handle, folder_.path().c_str(), "cfg.ini", nullptr, true, "x",
                                nullptr),
            -1);  // no reader: nothing is read
  EXPECT_EQ(CreateTrackerHandle(&handle, folder_.path().c_str(), "cfg.ini", nullptr, false, "x",
                                [](const std::string&, const std::string&, const std::string&,
                                   const std::string&, IO*, const char*,
                                   std::unique_ptr<TrackerBackend>*) { return 0x3000; }),
            0x3000);
  EXPECT_EQ(handle, reinterpret_cast<void*>(7));
}

TEST_F(TrackerTest, ArgumentErrors) {
  unsigned char pixel[3] = {};
  zv_tracked_face_t_liveness* faces = nullptr;
  int count = 0;
  zv_image_t image{pixel, 1, 1, 0};
  EXPECT_EQ(Zv_face_tracker_track_liveness(nullptr, &image, &faces, &count), -99);
  EXPECT_EQ(Zv_face_tracker_reset_liveness(nullptr), -99);
  TrackerParam p{};
  EXPECT_EQ(Zv_face_tracker_get_param_liveness(nullptr, &p), -99);
  EXPECT_EQ(Zv_face_tracker_set_param_liveness(nullptr, &p), -99);
  void* t = Create();
  zv_tracked_face_t_liveness* const sentinel = reinterpret_cast<zv_tracked_face_t_liveness*>(1);
  faces = sentinel;
  count = -1;
  for (int format : {2, 3, 4, 5, 6, 7, -1}) {
    image.format = format;
    EXPECT_EQ(Zv_face_tracker_track_liveness(t, &image, &faces, &count), -110) << format;
  }
  image = {nullptr, 1, 1, 0};
  EXPECT_EQ(Zv_face_tracker_track_liveness(t, &image, &faces, &count), -110);
  EXPECT_EQ(faces, sentinel);
  EXPECT_EQ(count, -1);
  EXPECT_TRUE(script_.detected_on.empty());  // nothing advanced
  Zv_face_tracker_release_tracked_faces_liveness(nullptr);
  Zv_face_tracker_destroy_handle_liveness(nullptr);
  EXPECT_STREQ(Zv_face_tracker_get_version_liveness(), "");
  Zv_face_tracker_destroy_handle_liveness(t);
}

TEST_F(TrackerTest, DetectionIntervals) {
  const zv_rect_t face{100, 100, 80, 80};
  const struct {
    const char* what;
    int tracking, none;
    bool with_face;
    std::vector<int> detected_on;  // over 14 frames
  } cases[] = {
      {"defaults without a face: every frame", 6, 0, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"defaults with a face: every 7th after the first", 6, 0, true, {1, 8}},
      {"host intervals without a face: every 6th", 5, 5, false, {6, 12}},
      {"host intervals with a face: every 6th", 5, 5, true, {6, 12}},
      {"-1 never while a face is tracked", -1, 0, true, {1}},
  };
  for (const auto& c : cases) {
    script_ = Script();
    script_.detections = {c.with_face ? std::vector<zv_rect_t>{face} : std::vector<zv_rect_t>{}};
    void* t = Create();
    TrackerParam p{};
    Zv_face_tracker_get_param_liveness(t, &p);
    p.detect_interval_tracking = c.tracking;
    p.detect_interval_none = c.none;
    Zv_face_tracker_set_param_liveness(t, &p);
    for (int f = 0; f < 14; ++f) Frame(t);
    EXPECT_EQ(script_.detected_on, c.detected_on) << c.what;
    Zv_face_tracker_destroy_handle_liveness(t);
  }
}

TEST_F(TrackerTest, OverlapMatchingAndIds) {
  // The tracked face's box is the box of its landmarks: the rectangle itself.
  const zv_rect_t first{0, 0, 100, 100};
  const struct {
    const char* what;
    zv_rect_t second;
    std::vector<int> ids_after;
  } cases[] = {
      {"far away: a new face", {300, 300, 100, 100}, {0, 1}},
      {"overlap 0.25: a new face", {60, 0, 100, 100}, {0, 1}},
      {"overlap exactly 0.4: a new face, and no duplicate", {0, 0, 100, 40}, {0, 1}},
      {"overlap 0.5: the tracked face", {0, 0, 100, 50}, {0}},
      {"touching edges: overlap 0, a new face", {100, 0, 100, 100}, {0, 1}},
  };
  for (const auto& c : cases) {
    script_ = Script();
    script_.detections = {{first}, {first, c.second}};
    void* t = Create();
    TrackerParam p{};
    Zv_face_tracker_get_param_liveness(t, &p);
    p.detect_interval_tracking = 0;  // detect on every frame
    Zv_face_tracker_set_param_liveness(t, &p);
    EXPECT_EQ(Frame(t), std::vector<int>{0}) << c.what;
    EXPECT_EQ(Frame(t), c.ids_after) << c.what;
    Zv_face_tracker_destroy_handle_liveness(t);
  }
  // Two detections of one face in one frame: both new, the second removed; its
  // id is skipped.
  script_ = Script();
  script_.detections = {{first, {5, 5, 100, 100}}, {{500, 500, 90, 90}}};
  void* t = Create();
  EXPECT_EQ(Frame(t), std::vector<int>{0});
  TrackerParam p{};
  Zv_face_tracker_get_param_liveness(t, &p);
  p.detect_interval_tracking = 0;
  Zv_face_tracker_set_param_liveness(t, &p);
  EXPECT_EQ(Frame(t), (std::vector<int>{0, 2}));
  Zv_face_tracker_destroy_handle_liveness(t);
}

// A detector box much smaller than the landmark box overlaps the tracked face by
// less than 0.4, so each detection starts a new face that the next frame removes
// as a duplicate of the older one. Every id the tracker stops following loses
// its alignment state: the states never outnumber the tracked faces.
TEST_F(TrackerTest, DuplicatesRemovedLeaveNoAlignmentState) {
  script_.grow = 1.0f / 0.6f;
  script_.detections = {{{130, 130, 60, 60}}};
  void* t = Create();
  TrackerParam p{};
  Zv_face_tracker_get_param_liveness(t, &p);
  p.detect_interval_tracking = 0;  // detect on every frame
  Zv_face_tracker_set_param_liveness(t, &p);
  std::vector<int> ids;
  for (int frame = 1; frame <= 60; ++frame) {
    ids = Frame(t);
    ASSERT_EQ(script_.states.size(), ids.size()) << "frame " << frame;
    if (frame == 1) {
      EXPECT_EQ(ids, std::vector<int>{0});
    }
  }
  EXPECT_EQ(ids, (std::vector<int>{0, 59}));  // the oldest face and this frame's newcomer
  EXPECT_EQ(script_.forgotten.size(), 58u);
  // A reset stops following every face: their states go too.
  EXPECT_EQ(Zv_face_tracker_reset_liveness(t), 0);
  EXPECT_TRUE(script_.states.empty());
  Zv_face_tracker_destroy_handle_liveness(t);
}

TEST(RectIouTest, Table) {
  std::vector<std::string> lines;
  const Logger::ScopedSink capture(0, [&lines](int, const std::string& t) { lines.push_back(t); });
  const struct {
    zv_rect_t a, b;
    float iou;
  } cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.f},
      {{0, 0, 10, 10}, {10, 0, 10, 10}, 0.f},     // touching
      {{0, 0, 10, 10}, {5, 0, 10, 10}, 50.f / 150.f},
      {{0, 0, 10, 10}, {11, 0, 10, 10}, 0.f},
      {{5, 5, 0, 0}, {5, 5, 0, 0}, 0.f},          // zero union: logged
      {{2147483000, 0, 2000, 10}, {0, 0, 10, 10}, 0.f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(rect_iou(c.a, c.b), c.iou);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "rect_iou(): IOU areaU = 0.000000");
}

TEST_F(TrackerTest, LostFacesAndAlignmentErrors) {
  script_.detections = {{{0, 0, 50, 50}, {200, 0, 50, 50}, {400, 0, 50, 50}}};
  void* t = Create();
  EXPECT_EQ(Frame(t), (std::vector<int>{0, 1, 2}));
  script_.align_result[1] = -10000;  // lost in this very frame
  EXPECT_EQ(Frame(t), (std::vector<int>{0, 2}));
  script_.align_result.clear();
  script_.align_result[0] = -10000;
  script_.align_result[2] = -5;  // an error after a loss: the lost face stays
  EXPECT_EQ(Frame(t), std::vector<int>{-1005});
  script_.align_result.clear();
  EXPECT_EQ(Frame(t), (std::vector<int>{0, 2}));
  script_.detect_result = -1;
  Zv_face_tracker_reset_liveness(t);
  EXPECT_EQ(Frame(t), std::vector<int>{-1001});  // no faces: detection runs and fails
  Zv_face_tracker_destroy_handle_liveness(t);
}

// Reset forgets the faces and counts again from the start: the next face takes
// id 0 and the next frame is frame 1.
TEST_F(TrackerTest, ResetRestartsIdsAndFrames) {
  script_.detections = {{{0, 0, 50, 50}, {200, 0, 50, 50}}};
  void* t = Create();
  std::vector<zv_tracked_face_t_liveness> out;
  Frame(t, &out);
  Frame(t, &out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3].face_id, 1);
  EXPECT_EQ(out[3].frame_id, 2);
  ASSERT_EQ(Zv_face_tracker_reset_liveness(t), 0);
  script_.detections = {{{400, 0, 50, 50}}};
  script_.detect_calls = 0;
  out.clear();
  EXPECT_EQ(Frame(t, &out), std::vector<int>{0});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frame_id, 1);
  EXPECT_EQ(out[0].rect.x, 400);  // the new face, not one from before the reset
  Zv_face_tracker_destroy_handle_liveness(t);
}

TEST_F(TrackerTest, OutputRecords) {
  script_.detections = {{{10, 20, 60, 80}}};
  void* t = Create();
  std::vector<zv_tracked_face_t_liveness> out;
  Frame(t, &out);
  Frame(t, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].point_count, 130);
  EXPECT_EQ(out[1].frame_id, 2);
  EXPECT_EQ(out[1].rect.x, 10);
  EXPECT_EQ(out[1].rect.y, 20);
  EXPECT_EQ(out[1].rect.width, 60);
  EXPECT_EQ(out[1].rect.height, 80);
  EXPECT_FLOAT_EQ(out[1].point_values[129], 0.75f);
  EXPECT_FLOAT_EQ(out[1].points[76][0], 10.f);   // contour start (slot 174)
  EXPECT_FLOAT_EQ(out[1].points[116][1], 100.f);  // contour end (slot 214)
  Zv_face_tracker_destroy_handle_liveness(t);

  // A configuration without "output_point_num" (or with another count) is refused.
  void* refused = nullptr;
  EXPECT_EQ(CreateTrackerHandle(&refused, folder_.path().c_str(), "no_points.ini", nullptr, false,
                                "x", nullptr),
            -1);
  EXPECT_EQ(refused, nullptr);
}

TEST(OutputPointsTest, WrongGroupCountsCopyNothing) {
  FaceShape shape{};
  const int counts[7] = {8, 8, 22, 22, 41, 7, 7};
  std::copy(counts, counts + 7, shape.counts);
  float points[256][2] = {};
  float values[256] = {};
  zv_rect_t rect{1, 2, 3, 4};
  EXPECT_EQ(get_output_points(shape, 130, points, values, &rect), -131);
  EXPECT_EQ(rect.x, 1);
}

// Counts that sum to 130 are copied group by group from their slots, never more
// than the 256 points the output holds, also where a negative count makes the
// others read more slots than 130.
TEST(OutputPointsTest, GroupsCopiedByTheirCountsWithinTheOutput) {
  const struct {
    const char* what;
    int32_t counts[7];
    std::vector<int> slots;  // the slots copied to the first outputs, in order
    size_t copied;
  } cases[] = {
      {"standard counts", {8, 8, 22, 22, 41, 7, 6}, {0, 1, 7, 16, 23, 32, 56, 80, 102, 174, 215, 222, 227}, 130},
      {"a negative count", {-100, 165, 0, 0, 0, 0, 0}, {0, 1, 164, 16, 17}, 256},
  };
  for (const auto& c : cases) {
    FaceShape shape{};
    std::copy(c.counts, c.counts + 7, shape.counts);
    for (int s = 0; s < 256; ++s) {
      shape.points[s][0] = static_cast<float>(s);
      shape.points[s][1] = 1000.f + s;
      shape.values[s] = static_cast<float>(s) / 1000.f;
    }
    struct {
      float points[256][2];
      float guard[8];
      float values[256];
      float value_guard[8];
    } out;
    std::fill(&out.points[0][0], &out.points[0][0] + 512, -1.f);
    std::fill(out.guard, out.guard + 8, -7.f);
    std::fill(out.values, out.values + 256, -1.f);
    std::fill(out.value_guard, out.value_guard + 8, -7.f);
    zv_rect_t rect{};
    ASSERT_EQ(get_output_points(shape, 130, out.points, out.values, &rect), 0) << c.what;
    // The first outputs: eyebrows from slots 0 and 16, eyes from 32 and 56, ...
    const std::vector<size_t> at = c.copied == 130 ? std::vector<size_t>{0, 1, 7, 8, 15, 16, 24, 32, 54, 76, 117, 124, 129}
                                                   : std::vector<size_t>{0, 1, 164, 165, 166};
    for (size_t k = 0; k < at.size(); ++k) {
      EXPECT_EQ(out.points[at[k]][0], static_cast<float>(c.slots[k])) << c.what << " " << at[k];
      EXPECT_EQ(out.points[at[k]][1], 1000.f + c.slots[k]) << c.what << " " << at[k];
      EXPECT_EQ(out.values[at[k]], static_cast<float>(c.slots[k]) / 1000.f) << c.what << " " << at[k];
    }
    for (size_t i = c.copied; i < 256; ++i) EXPECT_EQ(out.points[i][0], -1.f) << c.what << " " << i;
    for (float g : out.guard) EXPECT_EQ(g, -7.f) << c.what;
    for (float g : out.value_guard) EXPECT_EQ(g, -7.f) << c.what;
  }
}

TEST_F(TrackerTest, ThreadedCallsOnOneTracker) {
  script_.detections = {{{0, 0, 50, 50}}};
  void* t = Create();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([t, k, &failures]() {
      unsigned char pixel[3] = {};
      zv_image_t image{pixel, 1, 1, k % 2};
      for (int i = 0; i < 50; ++i) {
        zv_tracked_face_t_liveness* faces = nullptr;
        int count = 0;
        if (Zv_face_tracker_track_liveness(t, &image, &faces, &count) != 0) ++failures;
        Zv_face_tracker_release_tracked_faces_liveness(faces);
        TrackerParam p{};
        Zv_face_tracker_get_param_liveness(t, &p);
        if (i % 10 == 0) Zv_face_tracker_set_param_liveness(t, &p);
        if (i == 25 && k == 0) Zv_face_tracker_reset_liveness(t);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  Zv_face_tracker_destroy_handle_liveness(t);
}

}  // namespace
