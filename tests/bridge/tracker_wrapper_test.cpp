// The tracker wrapper: without a handle it calls nothing and answers for itself;
// with one it writes the system's four tracking values over what the tracker read.
#include "bridge/tracker_wrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Counts every call; the parameter read answers with `read` and `readStatus`.
class CountingTracker : public DQ::TrackerApi {
 public:
  int createHandle(void** handle, const char*, const char*, IO*) override {
    ++calls;
    if (createStatus == 0) *handle = &handle_;
    return createStatus;
  }
  int getParam(void*, TrackerParam* param) override {
    ++calls;
    if (readStatus == 0) *param = read;
    return readStatus;
  }
  int setParam(void*, const TrackerParam* param) override {
    ++calls;
    written = *param;
    return 0;
  }
  int track(void*, const zv_image_t*, zv_tracked_face_t_liveness**, int*) override {
    ++calls;
    return 0;
  }
  void releaseTrackedFaces(zv_tracked_face_t_liveness*) override { ++calls; }
  void destroyHandle(void*) override { ++calls; }
  const char* version() override { return ""; }

  int calls = 0;
  int createStatus = 0;
  int readStatus = 0;
  TrackerParam read = DQ::DefaultTrackerParam();
  TrackerParam written{};

 private:
  int handle_ = 0;
};

TEST(TrackerWrapper, WithoutHandleAnswersForItselfAndCallsNothing) {
  struct Row {
    const char* what;
    int createStatus;  // 1: never created
  } rows[] = {{"never created", 1}, {"creation failed", -111}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CountingTracker tracker;
    DqZvFaceTrackerManager wrapper(&tracker);
    IO reader;
    if (row.createStatus != 1) {
      tracker.createStatus = row.createStatus;
      EXPECT_EQ(wrapper.initZvTracker("face-tracker-v003", "zv_model_config.ini", &reader), row.createStatus);
    }
    ASSERT_EQ(wrapper.handle(), nullptr);
    const int callsBefore = tracker.calls;

    zv_tracked_face_t_liveness sentinel{};
    zv_tracked_face_t_liveness* faces = &sentinel;
    int count = 77;
    uint8_t pixels[12] = {};
    const struct Op {
      const char* name;
      std::function<int()> call;
      int expect;
    } ops[] = {
        {"setParam", [&] { return wrapper.setParam(6); }, -1},
        {"track", [&] { return wrapper.track(zv_image_t{pixels, 2, 2, 0}, &faces, &count); }, -1},
        {"destroy", [&] { return wrapper.destroy(); }, 0},
    };
    for (const Op& op : ops) EXPECT_EQ(op.call(), op.expect) << op.name;
    EXPECT_EQ(faces, &sentinel);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(tracker.calls, callsBefore);
    EXPECT_STREQ(wrapper.getTrackerVersion(), "");
  }
}

TEST(TrackerWrapper, SetParamWritesFourValuesOverWhatTheTrackerRead) {
  CountingTracker tracker;
  // A read that differs from the defaults in every field shows which ones the
  // wrapper keeps.
  tracker.read = TrackerParam{1, 2, 3, false, 0.5f, 4, 7};
  DqZvFaceTrackerManager wrapper(&tracker);
  IO reader;
  ASSERT_EQ(wrapper.initZvTracker("face-tracker-v003", "zv_model_config.ini", &reader), 0);
  for (int argument : {6, -1}) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(wrapper.setParam(argument), 0);
    const TrackerParam& w = tracker.written;
    EXPECT_EQ(w.min_face_size, 40);
    EXPECT_EQ(w.max_face_size, 2);  // kept
    EXPECT_EQ(w.largest_face_first, 1);
    EXPECT_EQ(w.keep_raw_boxes, false);  // kept
    EXPECT_EQ(w.score_threshold, 0.5f);  // kept
    EXPECT_EQ(w.detect_interval_tracking, 5);
    EXPECT_EQ(w.detect_interval_none, 5);
  }
  // A failing read is passed on and nothing is written.
  tracker.readStatus = -99;
  const int calls = tracker.calls;
  EXPECT_EQ(wrapper.setParam(6), -99);
  EXPECT_EQ(tracker.calls, calls + 1);
}

}  // namespace
