/*
 * Tests the pose-detect facade singleton by feeding it rendered synthetic faces one frame at a
 * time and checking what each call returns. The frames are cached, and a test clock moves forward
 * before every call. The tests cover the action sequence setup and switching, per-frame result
 * codes, the best, eye and mouth JPEGs with their five points and checksums, recorded-frame
 * delivery, malformed input, state cleared between runs, and reset. They also cover concurrent
 * first creation of both singletons and BGR to YUV conversion. Each fixture test starts from a
 * released instance and releases it again at teardown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "liveness/action/pose_detect_interface.h"
#include "integrity_check.h"
#include "synthetic_face.h"

namespace {

// The frame is 480 columns by 640 rows, so the best image's shorter side is already 480.
constexpr int kCols = 480, kRows = 640;

// Centres a 240 by 300 face in the frame; dx only shifts it sideways, which gives a second run
// different landmarks from the first.
synth::FaceParams baseFace(float dx = 0) {
  synth::FaceParams p;
  p.cx = 240 + dx;
  p.cy = 320;
  p.width = 240;
  p.height = 300;
  return p;
}

// Frames are rendered once per distinct face.
const synth::Frame& frameOf(const synth::FaceParams& p) {
  // The cache is shared by every test in the binary, so a face rendered by one test is reused by
  // the next.
  static std::map<std::string, synth::Frame> cache;
  // Keys on the struct's raw bytes, so any changed field gives a new key and a new render.
  std::string key(reinterpret_cast<const char*>(&p), sizeof(p));
  auto it = cache.find(key);
  // Renders only on a miss; the returned reference stays valid because std::map never moves its
  // nodes.
  if (it == cache.end()) it = cache.emplace(key, synth::makeFrame(p, kCols, kRows)).first;
  return it->second;
}

PoseDetectData feed(ZVPoseDetectInterface* pose, const synth::FaceParams& p) {
  // Takes a local copy of the cached frame and passes its image by pointer.
  synth::Frame f = frameOf(p);
  // Moves the test clock forward by the same 33 before every call, so each frame is spaced evenly.
  synth::advanceClock(33);
  return pose->detect_liveness(f.faceRect, f.shape, f.visibility, &f.image, p.pitch, p.yaw, p.roll);
}

// Returns one result per face, in the sequence's order.
std::vector<PoseDetectData> feedAll(ZVPoseDetectInterface* pose, const synth::Sequence& seq) {
  std::vector<PoseDetectData> out;
  for (const synth::FaceParams& p : seq) out.push_back(feed(pose, p));
  return out;
}

// True only when all three JPEGs are non-empty.
bool hasImages(const PoseDetectData& d) {
  return !d.bestImage.jpeg.empty() && !d.eyeImage.jpeg.empty() && !d.mouthImage.jpeg.empty();
}

// Width and height from the JPEG's start-of-frame segment; {0, 0} when the
// bytes are not a complete JPEG file.
std::pair<int, int> jpegSize(const std::vector<uint8_t>& j) {
  // Needs the FF D8 start marker at the front and the FF D9 end marker at the back.
  if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8 || j[j.size() - 2] != 0xFF || j[j.size() - 1] != 0xD9) return {0, 0};
  size_t i = 2;
  // Walks the segments. Each one is FF, a marker byte and a big-endian length that counts its own
  // two bytes. The bound keeps bytes up to i + 8 readable.
  while (i + 9 < j.size()) {
    // A byte other than FF where a marker must start means the walk lost its place, so the bytes
    // count as not a JPEG.
    if (j[i] != 0xFF) return {0, 0};
    const uint8_t marker = j[i + 1];
    const size_t len = static_cast<size_t>(j[i + 2] << 8 | j[i + 3]);
    // For markers C0 to C2, the precision byte sits at i + 4, then the height and then the width.
    // The pair is returned as width then height, so a 480 by 640 JPEG gives {480, 640}.
    if (marker >= 0xC0 && marker <= 0xC2) return {j[i + 7] << 8 | j[i + 8], j[i + 5] << 8 | j[i + 6]};
    // Skips the marker bytes plus the segment length to reach the next segment.
    i += 2 + len;
  }
  return {0, 0};
}

// Returns 10 floats: landmarks 88, 89, 32, 45 and 51, each as x then y, multiplied by scale to
// match an image resized by that factor.
std::vector<float> fivePoints(const synth::FaceParams& p, float scale) {
  const std::vector<float> s = synth::actionShape(p);
  std::vector<float> out;
  for (int k : {88, 89, 32, 45, 51}) {
    out.push_back(s[2 * k] * scale);
    out.push_back(s[2 * k + 1] * scale);
  }
  return out;
}

// A size mismatch stops only this helper. Each differing coordinate is reported with its index, at
// a tolerance of 1e-3.
void expectNear(const std::vector<float>& a, const std::vector<float>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-3) << i;
}

class FacadeTest : public ::testing::Test {
 protected:
  // The clock goes in before the instance is made. Releasing first drops any instance left by an
  // earlier test, so each test gets a fresh one.
  void SetUp() override {
    synth::installTestClock();
    ZVPoseDetectInterface::release();
    pose = ZVPoseDetectInterface::getInstance();
  }
  void TearDown() override { ZVPoseDetectInterface::release(); }
  ZVPoseDetectInterface* pose = nullptr;
};

// An empty sequence is refused with 0, and a frame fed then gets 0. A non-empty one returns 1 and
// starts at its first entry. Setting a second sequence replaces the first. Moving to the next
// action fails at the last entry and leaves it there. After release, a new instance starts at type
// 0, and later getInstance calls return that same pointer.
TEST_F(FacadeTest, ActionSequenceSetup) {
  EXPECT_EQ(pose->setActionTypeArray({}), 0);
  EXPECT_EQ(pose->getCurrentActionType(), 0);
  EXPECT_EQ(feed(pose, baseFace()).resultCode, 0);
  EXPECT_EQ(pose->setActionTypeArray({1, 2}), 1);
  EXPECT_EQ(pose->getCurrentActionType(), 1);
  EXPECT_EQ(pose->setActionTypeArray({4, 3}), 1);
  EXPECT_EQ(pose->getCurrentActionType(), 4);
  EXPECT_TRUE(pose->changeToNextAction());
  EXPECT_EQ(pose->getCurrentActionType(), 3);
  EXPECT_FALSE(pose->changeToNextAction());
  EXPECT_EQ(pose->getCurrentActionType(), 3);
  ZVPoseDetectInterface::release();
  ZVPoseDetectInterface::release();  // without an instance: nothing
  pose = ZVPoseDetectInterface::getInstance();
  EXPECT_EQ(pose->getCurrentActionType(), 0);
  EXPECT_EQ(ZVPoseDetectInterface::getInstance(), pose);
}

TEST_F(FacadeTest, BlinkThenOpenMouth) {
  ASSERT_EQ(pose->setActionTypeArray({POSE_BLINK, POSE_OPEN_MOUTH}), 1);
  const synth::FaceParams b = baseFace();
  // Blink: passes in frame 13, records 5 frames, then the mouth is asked for.
  std::vector<PoseDetectData> blink = feedAll(pose, synth::blink(b, 12));
  for (size_t i = 0; i < blink.size(); ++i) {
    const PoseDetectData& d = blink[i];
    SCOPED_TRACE(i);
    // 0 while the window fills (10 frames), -1 not yet, 1, then 0 while recording.
    EXPECT_EQ(d.resultCode, i == 12 ? 1 : (i == 10 || i == 11) ? -1 : 0);
    EXPECT_EQ(d.actionCount, 2);
    EXPECT_FALSE(d.allActionsDone);
    EXPECT_FALSE(hasImages(d));
    EXPECT_EQ(d.recordedFrames.empty(), i != 17);
    EXPECT_EQ(d.currentActionType, i <= 17 ? POSE_BLINK : POSE_OPEN_MOUTH);
    EXPECT_EQ(d.currentActionPosition, i <= 17 ? 1 : 2);
  }
  ASSERT_EQ(blink[17].recordedFrames.size(), 18u);  // 13 frames up to the pass and 5 after it
  EXPECT_EQ(blink[17].recordedFrames[0].cols, kCols);
  EXPECT_EQ(pose->getCurrentActionType(), POSE_OPEN_MOUTH);

  // Open mouth: passes in frame 12, the images come 2 frames later, the frames 5 frames later.
  std::vector<PoseDetectData> mouth = feedAll(pose, synth::openMouth(b, 8));
  for (size_t i = 0; i < mouth.size(); ++i) {
    const PoseDetectData& d = mouth[i];
    SCOPED_TRACE(i);
    // The 4 blink frames after the switch already count toward the window.
    EXPECT_EQ(d.resultCode, i == 11 ? 1 : (i >= 6 && i <= 10) ? -1 : 0);
    EXPECT_EQ(d.currentActionType, POSE_OPEN_MOUTH);
    EXPECT_EQ(d.currentActionPosition, 2);
    EXPECT_EQ(hasImages(d), i == 13);
    // Delivered with all-actions-done, and once more in the next frame.
    EXPECT_EQ(d.recordedFrames.empty(), i != 16 && i != 17);
    EXPECT_EQ(d.allActionsDone, i == 16);
  }
  const PoseDetectData& img = mouth[13];
  // Best face: 480 on its shorter side already, unchanged; eye and mouth halved.
  EXPECT_EQ(jpegSize(img.bestImage.jpeg), std::make_pair(480, 640));
  EXPECT_EQ(jpegSize(img.eyeImage.jpeg), std::make_pair(240, 320));
  EXPECT_EQ(jpegSize(img.mouthImage.jpeg), std::make_pair(240, 320));
  expectNear(img.bestImage.fivePoints, fivePoints(b, 1.0f));
  synth::FaceParams closed = b;
  closed.leftEyeOpen = closed.rightEyeOpen = 0.05f;
  expectNear(img.eyeImage.fivePoints, fivePoints(closed, 0.5f));
  synth::FaceParams open = b;
  open.mouthOpen = 0.6f;
  expectNear(img.mouthImage.fivePoints, fivePoints(open, 0.5f));
  // Each image's string is the digest of that image's own JPEG bytes.
  for (const ZVActionImage* i : {&img.bestImage, &img.eyeImage, &img.mouthImage}) {
    expectValid(i->checksum, "", "0", "", std::string(i->jpeg.begin(), i->jpeg.end()));
  }
  // The controller keeps the same checksums that were handed out with the images.
  pelko::FaceCheckLivePose* ctl = pose->controller();
  EXPECT_EQ(ctl->bestChecksum(), img.bestImage.checksum);
  EXPECT_EQ(ctl->eyeChecksum(), img.eyeImage.checksum);
  EXPECT_EQ(ctl->mouthChecksum(), img.mouthImage.checksum);
  ASSERT_FALSE(mouth[16].recordedFrames.empty());
  EXPECT_EQ(pose->getCurrentActionType(), POSE_OPEN_MOUTH);

  // The call after all-actions-done hands the same recorded frames again; then nothing.
  const PoseDetectData& again = mouth[17];
  EXPECT_EQ(again.recordedFrames.size(), mouth[16].recordedFrames.size());
  // Compares the whole last frame: 480 by 640 pixels at 3 bytes each.
  EXPECT_EQ(std::memcmp(again.recordedFrames.back().data, mouth[16].recordedFrames.back().data,
                        static_cast<size_t>(kCols) * kRows * 3),
            0);
  EXPECT_TRUE(pose->recordingDoneFlag());
  // Once the flag is set, no later call carries recorded frames.
  EXPECT_TRUE(feed(pose, b).recordedFrames.empty());
}

TEST_F(FacadeTest, SingleActionAndAFaceOutsideTheFrame) {
  ASSERT_EQ(pose->setActionTypeArray({POSE_KEEP_STILL}), 1);
  const synth::FaceParams b = baseFace();
  // Keep still has no -1 stage: it passes at index 10, the first frame after the window fills, and
  // the images come at 12 (10 + 2).
  std::vector<PoseDetectData> d = feedAll(pose, synth::keepStill(b, 13));
  EXPECT_EQ(d[10].resultCode, 1);
  EXPECT_EQ(d[10].currentActionPosition, 1);
  EXPECT_EQ(d[10].actionCount, 1);
  EXPECT_FALSE(hasImages(d[11]));
  EXPECT_TRUE(hasImages(d[12]));
  // After the second recorded frame: a frame with the face outside the frame
  // reports -3 and carries the images again.
  synth::Frame f = frameOf(b);
  std::vector<float> outside = f.shape;
  outside[0] = -10.f;
  // Moving the first shape coordinate to -10 puts the face outside the frame.
  PoseDetectData o = pose->detect_liveness(f.faceRect, outside, f.visibility, &f.image, 0, 0, 0);
  EXPECT_EQ(o.resultCode, -3);
  EXPECT_TRUE(hasImages(o));
  std::vector<PoseDetectData> rest = feedAll(pose, synth::keepStill(b, 3));
  EXPECT_FALSE(hasImages(rest[0]));
  EXPECT_TRUE(rest[2].allActionsDone);
  // 16 is 11 frames up to the pass plus 5 after it. The after-frames reach 5 only at rest[2] if
  // the -3 frame is not one of them.
  EXPECT_EQ(rest[2].recordedFrames.size(), 16u);
}

TEST_F(FacadeTest, MalformedFrames) {
  ASSERT_EQ(pose->setActionTypeArray({POSE_BLINK, POSE_NOD}), 1);
  synth::Frame f = frameOf(baseFace());
  // A shape of 178 floats is refused with -4, and the current action stays unchanged.
  std::vector<float> shortShape(f.shape.begin(), f.shape.begin() + 178);
  PoseDetectData d = pose->detect_liveness(f.faceRect, shortShape, f.visibility, &f.image, 0, 0, 0);
  EXPECT_EQ(d.resultCode, -4);
  EXPECT_EQ(d.currentActionType, POSE_BLINK);
  EXPECT_EQ(pose->getCurrentActionType(), POSE_BLINK);
  // A null image is refused with -3, while an empty visibility vector is still accepted with 0.
  EXPECT_EQ(pose->detect_liveness(f.faceRect, f.shape, f.visibility, nullptr, 0, 0, 0).resultCode, -3);
  std::vector<float> noVisibility;
  EXPECT_EQ(pose->detect_liveness(f.faceRect, f.shape, noVisibility, &f.image, 0, 0, 0).resultCode, 0);
  std::vector<float> empty;
  EXPECT_EQ(pose->detect_liveness(f.faceRect, empty, empty, &f.image, 0, 0, 0).resultCode, -4);
}

TEST_F(FacadeTest, ANewRunStartsFromCleanState) {
  // First run: blink with the quality gate on, face at x 240.
  std::string key = "need_frame_quality", one = "1";
  // Turning this parameter on makes keep-still frames report -1026 before the action run.
  ASSERT_EQ(pose->setParam(key, one), 0);
  ASSERT_EQ(pose->setActionTypeArray({POSE_BLINK}), 1);
  const synth::FaceParams first = baseFace();
  std::vector<PoseDetectData> gate = feedAll(pose, synth::keepStill(first, 11));
  EXPECT_EQ(gate.back().resultCode, -1026);
  std::vector<PoseDetectData> run1 = feedAll(pose, synth::blink(first, 12));
  ASSERT_TRUE(run1[17].allActionsDone);
  EXPECT_FALSE(pose->controller()->liveDetector().blinkBest.empty());

  // Second run: open mouth, face 30 pixels to the right. Nothing of the first
  // run (gate frame, blink images, recording) may reach its result.
  ASSERT_EQ(pose->setActionTypeArray({POSE_OPEN_MOUTH}), 1);
  EXPECT_TRUE(pose->controller()->liveDetector().blinkBest.empty());
  EXPECT_TRUE(pose->controller()->liveDetector().blinkEye.empty());
  EXPECT_FALSE(pose->controller()->qualityGate().passed);
  EXPECT_TRUE(pose->controller()->bestChecksum().empty());
  const synth::FaceParams second = baseFace(30);
  std::vector<PoseDetectData> gate2 = feedAll(pose, synth::keepStill(second, 11));
  // The gate is checked again from the first frame of the new run.
  EXPECT_EQ(gate2.front().resultCode, -1026);
  std::vector<PoseDetectData> run2 = feedAll(pose, synth::openMouth(second, 12));
  // The pass at 15 gives images at 17 and the recording at 20 (15 + 5), not at 19.
  ASSERT_EQ(run2[15].resultCode, 1);
  const PoseDetectData& img = run2[17];
  ASSERT_TRUE(hasImages(img));
  expectNear(img.bestImage.fivePoints, fivePoints(second, 1.0f));  // the second run's gate frame
  expectNear(img.eyeImage.fivePoints, fivePoints(second, 0.5f));   // open eyes, not the first run's blink
  synth::FaceParams open = second;
  open.mouthOpen = 0.6f;
  expectNear(img.mouthImage.fivePoints, fivePoints(open, 0.5f));
  // The recording of the new run is delivered after its own 5 frames.
  EXPECT_TRUE(run2[19].recordedFrames.empty());
  EXPECT_TRUE(run2[20].allActionsDone);
  EXPECT_FALSE(run2[20].recordedFrames.empty());
}

TEST_F(FacadeTest, ASecondRunOfTheSameActionCompletes) {
  const synth::FaceParams b = baseFace();
  // Both runs must give the same indices: pass at 10, images at 12, done at 15 (10 + 5), with 16
  // frames (11 + 5).
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(pose->setActionTypeArray({POSE_KEEP_STILL}), 1);
    std::vector<PoseDetectData> d = feedAll(pose, synth::keepStill(b, 18));
    EXPECT_EQ(d[10].resultCode, 1);
    EXPECT_TRUE(hasImages(d[12]));
    EXPECT_TRUE(d[15].allActionsDone);
    EXPECT_EQ(d[15].recordedFrames.size(), 16u);
  }
}

TEST_F(FacadeTest, ResetKeepsTheSequence) {
  ASSERT_EQ(pose->setActionTypeArray({POSE_SHAKE_HEAD, POSE_NOD}), 1);
  feedAll(pose, synth::keepStill(baseFace(), 5));
  // Reset clears the frame list but keeps the action sequence, going back to its first entry.
  pose->reset();
  EXPECT_EQ(pose->getCurrentActionType(), POSE_SHAKE_HEAD);
  EXPECT_TRUE(pose->controller()->isFrameListNull());
  std::vector<PoseDetectData> d = feedAll(pose, synth::shake(baseFace(), 12));
  int passes = 0;
  // Counts the frames whose code is exactly 1; the shake must pass once and then hand over to nod.
  for (const PoseDetectData& x : d) passes += x.resultCode == 1;
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(pose->getCurrentActionType(), POSE_NOD);
}

TEST(FacadeSingleton, CreatedOnceUnderConcurrentFirstUse) {
  // Each of the 20 rounds releases both singletons first, so the 4 threads race on a fresh
  // creation every time.
  for (int round = 0; round < 20; ++round) {
    ZVPoseDetectInterface::release();
    ZVPoseDetectJNIInterface::releaseAll();
    ZVPoseDetectInterface* seen[4] = {};
    ZVPoseDetectJNIInterface* jni[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&seen, &jni, t] {
        seen[t] = ZVPoseDetectInterface::getInstance();
        jni[t] = ZVPoseDetectJNIInterface::getInstance();
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 1; t < 4; ++t) {
      EXPECT_EQ(seen[t], seen[0]);
      EXPECT_EQ(jni[t], jni[0]);
    }
  }
  ZVPoseDetectInterface::release();
  ZVPoseDetectJNIInterface::releaseAll();
}

TEST_F(FacadeTest, VideoConversion) {
  zv_tinycv::BgrMat black(2, 2, zv_tinycv::Scalar_<double>(0, 0, 0, 0));
  uint8_t out[6];
  // Six bytes hold a 2 by 2 image: 4 Y bytes then 2 chroma bytes. Black gives Y 16 and both chroma
  // bytes 128.
  pose->bgr_to_yuvNV(black.data, 2, 2, out, 1);
  EXPECT_EQ(out[0], 16);
  EXPECT_EQ(out[4], 128);
  EXPECT_EQ(out[5], 128);
  zv_tinycv::BgrMat blue(2, 2, zv_tinycv::Scalar_<double>(255, 0, 0, 0));
  pose->bgr_to_yuvNV(blue.data, 2, 2, out, 1);
  // With the last argument 1, chroma is written V first, so blue gives 110 then 240.
  EXPECT_EQ(out[4], 110);  // V first
  EXPECT_EQ(out[5], 240);
  ZVPoseDetectJNIInterface::bgrConvertYUV(blue.data, 2, 2, out);
  EXPECT_EQ(out[4], 240);  // NV12: U first
  // Setting the format to 19 switches the static converter to planar output.
  ZVPoseDetectJNIInterface::getInstance()->videoColorFormatType = 19;
  ZVPoseDetectJNIInterface::bgrConvertYUV(blue.data, 2, 2, out);
  EXPECT_EQ(out[4], 240);  // planar: U plane, then V plane
  EXPECT_EQ(out[5], 110);
  ZVPoseDetectJNIInterface::releaseAll();
  // A second releaseAll with no instance does nothing, and the next getInstance starts again at
  // format 0.
  ZVPoseDetectJNIInterface::releaseAll();
  EXPECT_EQ(ZVPoseDetectJNIInterface::getInstance()->videoColorFormatType, 0);
  ZVPoseDetectJNIInterface::releaseAll();
}

}  // namespace
