/*
 * Checks the pose record types. A ZVPosePoint2f difference has its coordinates truncated toward
 * zero. New PoseDetectData and DetectFaceInfo values start empty. Copies of PoseDetectData get
 * their own pixel buffers and jpeg bytes, and a move keeps the moved contents.
 */
#include <gtest/gtest.h>

#include "liveness/action/pose_types.h"

namespace {

TEST(ActionRecords, PointDifferenceHasWholeCoordinates) {
  pelko::ZVPosePoint2f a(3, 4);
  pelko::ZVPosePoint2f b;
  b.x = 0.5f;
  pelko::ZVPosePoint2f d = a - b;
  EXPECT_EQ(d.x, 2.0f);  // 2.5 truncated toward zero
  EXPECT_EQ(d.y, 4.0f);
  pelko::ZVPosePoint2f n;
  n.x = -2.7f;
  // 0 - (-2.7) = 2.7 truncates to 2, and the reverse order to -2.
  pelko::ZVPosePoint2f e = pelko::ZVPosePoint2f() - n;
  EXPECT_EQ(e.x, 2.0f);
  EXPECT_EQ((n - pelko::ZVPosePoint2f()).x, -2.0f);
  // The 3-4-5 triangle gives a whole-number length.
  EXPECT_EQ(pelko::Norm(a), 5.0f);
}

TEST(ActionRecords, NewResultIsEmpty) {
  PoseDetectData d;
  EXPECT_EQ(d.resultCode, 0);
  EXPECT_EQ(d.currentActionType, 0);
  EXPECT_EQ(d.actionCount, 0);
  EXPECT_EQ(d.currentActionPosition, 0);
  EXPECT_FALSE(d.allActionsDone);
  EXPECT_TRUE(d.text.empty());
  for (const ZVActionImage* img : {&d.bestImage, &d.mouthImage, &d.eyeImage}) {
    EXPECT_TRUE(img->fivePoints.empty());
    EXPECT_TRUE(img->checksum.empty());
    EXPECT_TRUE(img->jpeg.empty());
  }
  EXPECT_TRUE(d.recordedFrames.empty());
  DetectFaceInfo info;
  EXPECT_EQ(info.actionType, 0);
  EXPECT_EQ(info.frame.data, nullptr);
  EXPECT_EQ(info.faceRect.width, 0);
}

TEST(ActionRecords, CopiesOwnTheirPixels) {
  PoseDetectData a;
  a.recordedFrames.emplace_back(2, 2, zv_tinycv::Scalar_<double>(10, 20, 30, 0));
  a.bestImage.jpeg = {1, 2, 3};
  PoseDetectData b = a;
  ASSERT_EQ(b.recordedFrames.size(), 1u);
  // The copy has its own pixel buffer, and the writes below must not reach a.
  EXPECT_NE(b.recordedFrames[0].data, a.recordedFrames[0].data);
  b.recordedFrames[0].data[0] = 99;
  b.bestImage.jpeg[0] = 7;
  EXPECT_EQ(a.recordedFrames[0].data[0], 10);
  EXPECT_EQ(a.bestImage.jpeg[0], 1);
  // A move carries over the values written into b.
  PoseDetectData c = std::move(b);
  EXPECT_EQ(c.recordedFrames[0].data[0], 99);
}

}  // namespace
