#include "liveness/flash/capture_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "liveness/flash/integrity.h"
#include "tests/liveness/flash/flash_fixtures.h"

namespace {

using flash_fixtures::Landmarks;
using flash_fixtures::PatternFrame;
using flash_fixtures::Tv;
using zv_backend_face_reflect_liveness::_CAPTCHA_V2_;

constexpr int64_t kSec = 1000000;

TEST(CaptureStoreBox, PaddedBoxIsClampedToTheFrame) {
  struct Case {
    std::vector<int> xs, ys;
    int rows, cols;
    int want[4];
  } cases[] = {
      {{50, 60}, {70, 90}, 480, 640, {39, 59, 31, 41}},       // pads of 10 each side
      {{3, 5}, {2, 4}, 480, 640, {0, 0, 15, 14}},             // clamped at 1 (0-based 0)
      {{630, 700}, {470, 500}, 480, 640, {619, 459, 21, 21}}, // clamped at cols and rows
      {{-500}, {-500}, 480, 640, {0, 0, 11, 11}},              // wholly left and above: max from 1
      {{5000}, {5000}, 480, 640, {629, 469, 11, 11}},          // wholly right and below
      {{}, {}, 480, 640, {629, 469, 1, 1}},                    // no points: from (cols, rows) and 1
      {{INT32_MIN, INT32_MAX}, {0}, 10, 10, {0, 0, 10, 10}},   // extreme values stay defined
  };
  for (const auto& c : cases) {
    int out[4];
    SS::GetBBox(c.xs, c.ys, 10, 10, c.rows, c.cols, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(c.want, c.want + 4));
  }
}

// The box of these landmarks is 368 x 300 after padding.
std::vector<std::vector<int>> LargeFace() { return Landmarks(50, 50, 397, 329); }

TEST(CaptureStoreCrop, LargeFaceHalvesTheFrameAndFixesTheCropSize) {
  SS store;
  auto frame = PatternFrame(480, 640);
  auto pts = LargeFace();
  const ZVRawImgData crop = store.CropAloneRawImg(pts, frame, Tv(3 * kSec + 5));
  EXPECT_EQ(frame.rows, 240);
  EXPECT_EQ(frame.cols, 320);
  EXPECT_EQ(pts[9][0], 198);  // 397 x 0.5 truncated
  EXPECT_EQ(pts[89][1], 164);
  EXPECT_EQ(store.Get_CropWidth(), 184);
  EXPECT_EQ(store.Get_CropHeight(), 150);
  ASSERT_NE(crop.img.data, nullptr);
  EXPECT_EQ(crop.img.cols, 184);
  EXPECT_EQ(crop.img.rows, 150);
  EXPECT_EQ(crop.capture_time, 3 * kSec + 5);
  // Centre of the scaled points, then half the crop size to the left and up.
  int64_t sx = 0, sy = 0;
  for (const auto& p : pts) {
    sx += p[0];
    sy += p[1];
  }
  EXPECT_EQ(crop.x, int(double(sx / 90) - 92));
  EXPECT_EQ(crop.y, int(double(sy / 90) - 75));
  for (int r : {0, 77, 149})
    for (int c : {0, 100, 183})
      EXPECT_EQ(0, std::memcmp(crop.img.ptr(r) + 3 * c, frame.ptr(crop.y + r) + 3 * (crop.x + c), 3));
}

TEST(CaptureStoreCrop, SmallFaceIsNotScaledAndTheSizeIsMadeEven) {
  SS store;
  auto frame = PatternFrame(120, 160);
  auto pts = Landmarks(40, 20, 120, 98);  // box 101 x 99
  const ZVRawImgData crop = store.CropAloneRawImg(pts, frame, Tv(0));
  EXPECT_EQ(frame.rows, 120);
  EXPECT_EQ(store.Get_CropWidth(), 102);
  EXPECT_EQ(store.Get_CropHeight(), 100);
  ASSERT_NE(crop.img.data, nullptr);
  EXPECT_EQ(crop.img.cols, 102);
  EXPECT_EQ(crop.img.rows, 100);
  EXPECT_EQ(crop.img.ptr(0)[0], flash_fixtures::PixelAt(crop.y, crop.x, 0));

  // A later crop keeps the run's size, whatever its own box.
  auto frame2 = PatternFrame(120, 160);
  auto pts2 = Landmarks(60, 40, 100, 80);
  const ZVRawImgData crop2 = store.CropAloneRawImg(pts2, frame2, Tv(1));
  EXPECT_EQ(crop2.img.cols, 102);
  EXPECT_EQ(crop2.img.rows, 100);
}

TEST(CaptureStoreCrop, SafetyLevelChoosesTheFaceSize) {
  struct Case {
    int safety, face;
  } cases[] = {{0, 184}, {1, 150}, {2, 196}, {3, 184}, {-1, 184}};
  for (const auto& c : cases) {
    SS store;
    store.Set_Safety(c.safety);
    auto frame = PatternFrame(480, 640);
    auto pts = Landmarks(20, 20, 419, 419);  // box 420 x 420
    store.CropAloneRawImg(pts, frame, Tv(0));
    const float s = float(c.face) / 420.0f;
    EXPECT_EQ(store.Get_CropWidth(), (int(420 * s) + 1) / 2 * 2) << c.safety;
    EXPECT_EQ(frame.cols, int(640 * s)) << c.safety;
  }
}

TEST(CaptureStoreCrop, RectangleAtTheBorderIsClipped) {
  SS store;
  auto frame = PatternFrame(120, 160);
  // xs from -19 to 41: the box is clipped to 1..51 (crop 52 x 82), and the
  // centre of the points lies left of half the crop width.
  auto pts = Landmarks(-19, 30, 41, 90);
  int64_t sx = 0;
  for (const auto& p : pts) sx += p[0];
  const ZVRawImgData crop = store.CropAloneRawImg(pts, frame, Tv(0));
  EXPECT_EQ(store.Get_CropWidth(), 52);
  EXPECT_EQ(store.Get_CropHeight(), 82);
  const int left = int(double(sx / 90) - 26);
  ASSERT_LT(left, 0);
  ASSERT_NE(crop.img.data, nullptr);
  EXPECT_EQ(crop.x, 0);
  EXPECT_EQ(crop.img.cols, 52 + left);
  EXPECT_EQ(crop.img.rows, 82);
  EXPECT_EQ(crop.img.ptr(0)[0], flash_fixtures::PixelAt(crop.y, 0, 0));
}

TEST(CaptureStoreCrop, UnusableInputGivesNoCrop) {
  SS store;
  auto frame = PatternFrame(120, 160);
  {
    auto pts = Landmarks(40, 20, 120, 98, 89);  // one point short
    EXPECT_EQ(store.CropAloneRawImg(pts, frame, Tv(0)).img.data, nullptr);
  }
  {
    auto pts = Landmarks(40, 20, 120, 98);
    pts[45] = {7};  // a point without y
    EXPECT_EQ(store.CropAloneRawImg(pts, frame, Tv(0)).img.data, nullptr);
  }
  {
    zv_tinycv::Mat_<uint8_t, 3> empty;
    auto pts = Landmarks(40, 20, 120, 98);
    EXPECT_EQ(store.CropAloneRawImg(pts, empty, Tv(0)).img.data, nullptr);
  }
  {
    // All points far off the frame: the rectangle misses it, so no crop (not
    // the whole frame) comes back.
    SS fresh;
    auto pts = Landmarks(5000, 5000, 5050, 5050);
    const ZVRawImgData crop = fresh.CropAloneRawImg(pts, frame, Tv(0));
    EXPECT_EQ(crop.img.data, nullptr);
    EXPECT_EQ(crop.x, 0);
    EXPECT_EQ(crop.y, 0);
  }
  EXPECT_EQ(frame.rows, 120);
}

// ISO probe: two probe frames, so the change frame is 1 and the capture time
// of frame 0 gives the offset.
struct OffsetCase {
  int64_t probe_us;  // capture time of probe frame 0; the ISO change is at 10 s
  std::vector<int32_t> params;
  double want;
};

double OffsetFor(const OffsetCase& c, SS* store) {
  store->Reset();
  store->Set_ISOchangeTime(Tv(10 * kSec));
  const zv_tinycv::Mat_<uint8_t, 4> probe(2, 2, zv_tinycv::Scalar_<double>::all(9));
  store->PushISOImg(probe);
  store->PushISOImg(probe);
  store->PushISOCaptureTime(Tv(c.probe_us));
  store->PushISOCaptureTime(Tv(c.probe_us + 40000));
  _CAPTCHA_V2_ cfg;
  cfg.params = c.params;
  store->CalcSysOff(cfg);
  return store->Get_SysOffset();
}

TEST(CaptureStoreAlignment, DisplayOffsetIsClamped) {
  std::vector<int32_t> p120(16, 0), p40(16, 0), p_off(16, 0);
  p120[0] = 1;
  p120[3] = 120;
  p40[0] = 1;
  p40[3] = 40;
  p_off[0] = 2;
  p_off[3] = 120;
  const OffsetCase cases[] = {
      {10180000, {}, 180.0},     {10030000, {}, 50.0},      {10250000, {}, 200.0},
      {9990000, {}, 200.0},      // before the change: the upper limit
      {10180000, p120, 120.0},   {10180000, p40, 50.0},     {10100000, p_off, 100.0},
      {10180000, {1, 0, 0}, 180.0},  // too short to hold the limit: the default applies
  };
  SS store;
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(OffsetFor(c, &store), c.want) << c.probe_us;
  EXPECT_EQ(store.Get_ISOImgVecSize(), 0);
  EXPECT_EQ(store.Get_ISOCaptureTimeVecSize(), 0);
  EXPECT_EQ(store.Get_ISOchangeFrame(), 1);
  EXPECT_STREQ(store.Get_Log(), "");
}

TEST(CaptureStoreAlignment, MissingChangeFrameFallsBackAndLogs) {
  SS store;
  store.PushISOImg(zv_tinycv::Mat_<uint8_t, 4>(1, 1, zv_tinycv::Scalar_<double>::all(0)));
  _CAPTCHA_V2_ cfg;
  store.CalcSysOff(cfg);
  EXPECT_DOUBLE_EQ(store.Get_SysOffset(), 200.0);
  EXPECT_STREQ(store.Get_Log(), "Cam changeFrame: -1\n-1494 error\n");
  cfg.params.assign(16, 0);
  cfg.params[0] = 1;
  cfg.params[3] = 150;
  store.CalcSysOff(cfg);
  EXPECT_DOUBLE_EQ(store.Get_SysOffset(), 150.0);
  // The log grows line by line and never past its size.
  for (int i = 0; i < 400; ++i) store.CalcSysOff(cfg);
  EXPECT_LT(std::strlen(store.Get_Log()), 10000u);
}

// Capture times (us after the begin time at 0) with the begin at 0 and the end at 2 s.
struct AlignCase {
  std::vector<int64_t> captures;
  int64_t offset_probe_us;  // -1: no probe (offset 200)
  std::vector<int32_t> params;
  int error, begin, end;
};

TEST(CaptureStoreAlignment, CaptureTimesAreMappedOntoTheSequence) {
  std::vector<int32_t> p400(16, 0);
  p400[0] = 1;
  p400[3] = 400;
  const AlignCase cases[] = {
      // t = 2199 - 200 = 1999 is inside; 2.2 s (2000) and 0.2 s (0) are not.
      {{100000, 200000, 500000, 1000000, 1500000, 2199999, 2200000}, -1, {}, 0, 2, 5},
      // Exactly 4 captures: frame 0 never counts, so at most 3 are aligned.
      {{300000, 400000, 500000, 600000}, -1, {}, -1493, -1, -2},
      {{300000, 400000, 500000}, -1, {}, -1493, -1, -2},
      // 5 captures, frame 0 skipped, 4 inside.
      {{300000, 400000, 500000, 600000, 700000}, -1, {}, 0, 1, 4},
      // 4 inside but one in the middle outside: the range spans it.
      {{300000, 400000, 2500000, 500000, 600000}, -1, {}, 0, 1, 4},
      // Offset 350 with a limit of 400: no correction, 2.1 s is then outside.
      {{100000, 250000, 500000, 1000000, 1900000, 2100000}, 10350000, p400, 0, 1, 4},
      // Too few inside.
      {{100000, 150000, 2300000, 2400000, 2500000}, -1, {}, -1493, 1, 0},
  };
  for (const auto& c : cases) {
    SS store;
    store.Set_Begin(Tv(0));
    store.Set_End(Tv(2 * kSec));
    if (c.offset_probe_us >= 0) {
      store.Set_ISOchangeTime(Tv(10 * kSec));
      store.PushISOImg(zv_tinycv::Mat_<uint8_t, 4>(1, 1));
      store.PushISOImg(zv_tinycv::Mat_<uint8_t, 4>(1, 1));
      store.PushISOCaptureTime(Tv(c.offset_probe_us));
    }
    for (int64_t us : c.captures) {
      store.PushCaptureTime(Tv(us));
      store.PushRawImg(ZVRawImgData());
    }
    _CAPTCHA_V2_ cfg;
    cfg.params = c.params;
    store.CalcTimeSequence(cfg);
    SCOPED_TRACE(c.captures.size());
    EXPECT_EQ(store.Get_LabelShowing(), c.error);
    if (c.error == 0) {
      EXPECT_EQ(store.Get_SeqBeginInd(), c.begin);
      EXPECT_EQ(store.Get_SeqEndInd(), c.end);
      EXPECT_EQ(store.Get_AlignedCount(), c.end - c.begin + 1);
    } else {
      EXPECT_EQ(store.Get_RawCount(), 0u);
      EXPECT_EQ(store.Get_CaptureTimeCount(), 0u);
      // The code stays: a second attempt fails the same way.
      store.CalcTimeSequence(cfg);
      EXPECT_EQ(store.Get_LabelShowing(), c.error);
    }
  }
}

TEST(CaptureStoreAlignment, OneMillisecondIsOneThousandMicroseconds) {
  SS store;
  store.Set_Begin(Tv(5 * kSec));
  store.Set_End(Tv(5 * kSec + 2000));  // span 2 ms
  store.PushISOImg(zv_tinycv::Mat_<uint8_t, 4>(1, 1));
  store.PushISOImg(zv_tinycv::Mat_<uint8_t, 4>(1, 1));
  store.Set_ISOchangeTime(Tv(0));
  store.PushISOCaptureTime(Tv(int64_t(400) * kSec));  // offset far above the limit
  for (int64_t d : {0, 1999, 1999, 1999, 1999, 999}) store.PushCaptureTime(Tv(5 * kSec + d));
  // The offset is 200 (clamped): t = 1 - 200 < 0 for every frame.
  store.CalcTimeSequence(_CAPTCHA_V2_());
  EXPECT_EQ(store.Get_LabelShowing(), -1493);
}

// Store with n frames whose capture times all fall inside the sequence except frame 0.
void FillAligned(SS* store, const std::vector<int>& landmark_counts) {
  store->Set_Begin(Tv(0));
  store->Set_End(Tv(10 * kSec));
  std::vector<SS::LandmarkList> lists;
  for (size_t i = 0; i < landmark_counts.size(); ++i) {
    store->PushCaptureTime(Tv(int64_t(i) * kSec));
    ZVRawImgData crop;
    crop.x = int(i);
    crop.capture_time = int64_t(i) * kSec;
    crop.img = zv_tinycv::Mat_<uint8_t, 3>(2, 2, zv_tinycv::Scalar_<double>::all(double(i)));
    store->PushRawImg(crop);
    lists.push_back(Landmarks(int(i), 0, int(i) + 10, 10, landmark_counts[i]));
  }
  store->Set_Landmarks(lists);
  store->CalcTimeSequence(_CAPTCHA_V2_());
}

TEST(CaptureStoreLandmarks, MissingListsTakeTheNearestFullOne) {
  SS store;
  // Frames 1..8 aligned; 4 and 6 full (90), the rest not.
  FillAligned(&store, {90, 0, 0, 5, 90, 0, 90, 130, 0});
  ASSERT_EQ(store.Get_LabelShowing(), 0);
  ASSERT_EQ(store.Get_SeqBeginInd(), 1);
  ASSERT_EQ(store.Get_SeqEndInd(), 8);
  store.FillEmptyLandmarks();  // 6 of 8 not full: 6 <= 4 + 2
  ASSERT_EQ(store.Get_LabelShowing(), 0);
  const auto lists = store.Get_Landmarks();
  const int want[] = {-1, 4, 4, 4, 4, 4, 6, 6, 6};  // 5 ties between 4 and 6: the lower
  for (int k = 1; k <= 8; ++k) {
    ASSERT_EQ(lists[size_t(k)].size(), 90u) << k;
    EXPECT_EQ(lists[size_t(k)][0][0], want[k]) << k;
  }
  EXPECT_EQ(lists[0].size(), 90u);
}

TEST(CaptureStoreLandmarks, TooManyMissingListsFail) {
  SS store;
  FillAligned(&store, {90, 0, 0, 0, 90, 0, 0, 0, 0});  // 7 of 8 not full
  store.FillEmptyLandmarks();
  EXPECT_EQ(store.Get_LabelShowing(), -1491);
  EXPECT_EQ(store.Get_RawCount(), 0u);
  SS none;
  FillAligned(&none, {90, 0, 0, 0, 0});  // no full frame in the range
  none.FillEmptyLandmarks();
  EXPECT_EQ(none.Get_LabelShowing(), -1491);
}

TEST(CaptureStorePack, PackHoldsTheAlignedCropsAndTheRunFigures) {
  SS::pipeline_version = "3.7.5";
  SS::config_timestamp_millisecond = 1700000000123;
  SS store;
  store.Set_ConfigBegin(3);
  store.Add_ChangePoint(Tv(2 * kSec));
  store.Add_ChangePoint(Tv(4 * kSec + 7));
  FillAligned(&store, {90, 90, 90, 90, 90, 90});
  store.CropRawImgVec();
  ASSERT_EQ(store.Get_LabelShowing(), 0);
  const ZVDataPack& p = store.Get_AGin();
  EXPECT_EQ(p.BeginTime, 0);
  EXPECT_EQ(p.ChangePointTime, 2 * kSec);
  EXPECT_EQ(p.ChangePointTimeList, (std::vector<int64_t>{2 * kSec, 4 * kSec + 7}));
  EXPECT_FLOAT_EQ(p.OffsetSys, 200.0f);
  EXPECT_EQ(p.config_begin, 3);
  EXPECT_EQ(p.frameNum, 5);
  EXPECT_EQ(p.LandMarkNum, 90);
  EXPECT_STREQ(p.log, "1.4\ngg\n");
  EXPECT_STREQ(p.SeqID, "");
  EXPECT_STREQ(p.version, "3.7.5");
  ASSERT_EQ(p.VideoData.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(p.VideoData[i].x, int(i) + 1);
    EXPECT_EQ(p.VideoData[i].capture_time, int64_t(i + 1) * kSec);
    EXPECT_EQ(p.VideoData[i].img.ptr(0)[0], i + 1);
    pelko_utils::IntegrityParts parts;
    ASSERT_TRUE(pelko_utils::SplitIntegrityString(p.VideoData[i].checksum, 5, &parts));
    EXPECT_EQ(parts.version, "3.7.5");
    EXPECT_EQ(parts.timestamp, "1700000000123");
    EXPECT_EQ(p.VideoData[i].checksum,
              pelko_utils::KeyedIntegrityString(parts.key_index, "3.7.5", 1700000000123, "", ""));
  }
  EXPECT_STREQ(store.Get_CP().text, "12345");

  SS no_cp;
  FillAligned(&no_cp, {90, 90, 90, 90, 90});
  no_cp.CropRawImgVec();
  EXPECT_EQ(no_cp.Get_AGin().ChangePointTime, 0);
  EXPECT_TRUE(no_cp.Get_AGin().ChangePointTimeList.empty());
  SS::config_timestamp_millisecond = 0;
}

TEST(CaptureStore, ResetClearsTheRun) {
  SS store;
  FillAligned(&store, {90, 0, 0, 0, 0, 0});
  store.FillEmptyLandmarks();
  store.Set_Safety(2);
  ASSERT_NE(store.Get_LabelShowing(), 0);
  store.Reset();
  EXPECT_EQ(store.Get_LabelShowing(), 0);
  EXPECT_EQ(store.Get_SeqBeginInd(), -1);
  EXPECT_EQ(store.Get_SeqEndInd(), -2);
  EXPECT_EQ(store.Get_ISOchangeFrame(), -1);
  EXPECT_DOUBLE_EQ(store.Get_ISObackup(), -1.0);
  EXPECT_DOUBLE_EQ(store.Get_ISOmin(), -1.0);
  EXPECT_EQ(store.Get_Safety(), 0);
  EXPECT_EQ(store.Get_CropWidth(), 0);
  EXPECT_TRUE(store.Get_Landmarks().empty());
  EXPECT_EQ(store.Get_Channel(), 1);
  const auto first = store.Get_ISOFirstFrame();
  EXPECT_EQ(first.rows, 1);
  EXPECT_EQ(first.cols, 1);
  EXPECT_EQ(first.ptr(0)[3], 0);
}

}  // namespace
