// The action check's configuration keys and values: records of one key byte (an
// index into the known keys; past them, the key is read as text) and a value up to
// the next newline, given through setParam; then a short run of a plain face so
// that the values take effect. Each input starts a new run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/liveness_fuzz.h"
#include "liveness/action/pose_detect_interface.h"

namespace {

const char* const kKeys[] = {
    "stable_roi_threshold", "need_frame_quality", "continuous_quality_num_threshold",
    "secondary_yaw_threshold", "secondary_pitch_threshold", "secondary_roll_threshold",
    "quality_close_eye_left_threshold", "quality_close_eye_right_threshold",
    "quality_close_mouth_threshold", "frame_quality", "anchor_widths", "frame_num", "last_frame_num",
    "action_video_shorten_strategy", "need_best_original_size", "far2near_iou_threshold",
    "far2near_stable_frame_count", "far2near_area_threshold", "far2near_width_threshold",
    "far2near_min_area_threshold", "far2near_max_area_threshold", "far2near_iou_mode",
    "video_color_format_type", "screen_orientation", "out_image_type", "max_gray_val", "min_gray_val",
    "min_gray_ratio", "max_gray_ratio", "reject_iou_dq_thresh", "reject_iou_thresh",
    "reject_range_thread", "reject_frame_count_ratio", "log_level", "action_close_mouth_threshold",
};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  liveness_fuzz::InstallFuzzClock();
  liveness_fuzz::Reader in(data, size);
  ZVPoseDetectInterface* pose = ZVPoseDetectInterface::getInstance();
  const uint8_t action = in.Byte();
  pose->setActionTypeArray({1 + action % 9, 1 + (action / 9) % 9});
  for (int records = 0; records < 16 && !in.empty(); ++records) {
    const uint8_t k = in.Byte();
    std::string key = k < kKeyCount ? kKeys[k] : in.Line();
    std::string value = in.Line();
    pose->setParam(key, value);
  }
  zv_tinycv::BgrMat frame(96, 72, zv_tinycv::Scalar_<double>(120, 120, 120, 0));
  for (int i = 0; i < 24; ++i) {
    const float open = float(i % 6) * 1.5f;
    zv_tinycv::Rect_<int> box(12, 18, 48, 60);
    std::vector<float> shape = liveness_fuzz::PlainFace(12, 18, 48, 60, open);
    std::vector<float> visibility(90, 1.0f);
    pose->detect_liveness(box, shape, visibility, &frame, float(i % 5) * 4.f, float(i % 7) * 5.f, 0.f);
  }
  ZVPoseDetectInterface::release();
  ZVPoseDetectJNIInterface::releaseAll();
  return 0;
}
