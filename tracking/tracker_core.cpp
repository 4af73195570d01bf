/*
 * Runs one tracked frame: detection when the interval rules call for it, new faces with fresh ids
 * for rectangles that overlap no followed face, removal of duplicates, alignment of each face by
 * id through the backend, removal of lost faces, head pose from seven landmark slots, and a
 * calloc'd array of result records. TrackerHandle carries all state between frames: the face list,
 * the counters, and the detected and fresh vectors reused from one detection to the next. A
 * backend must be set before DefaultTrackerParam or TrackFrame is called.
 */
#include "tracking/tracker_core.h"

#include <algorithm>
#include <cstdlib>

#include "tracking/landmarks.h"
#include "tracking/logger.h"

namespace vistrel {
namespace tracking {

namespace {

// An IoU strictly above 0.4 makes a detection the same face as a followed one, and makes two
// followed faces duplicates.
constexpr float kMatchOverlap = 0.4f;
// Track's result for a lost face; it removes that face instead of failing the frame.
constexpr int kFaceLost = -10000;

// The x and y of one landmark slot, as a pose point.
PosePoint Slot(const FaceShape& s, int slot) { return {s.points[slot][0], s.points[slot][1]}; }

}  // namespace

// A detection runs when frames_since_detection exceeds the interval. So 6 detects on every seventh
// frame while faces are followed, and 0 detects on every frame while none are.
TrackerParam DefaultTrackerParam(TrackerBackend& backend) {
  DetectorParam d{};
  backend.DefaultParam(&d);
  TrackerParam p{};
  p.min_face_size = d.min_face_size;
  p.max_face_size = d.max_face_size;
  p.largest_face_first = d.largest_face_first;
  p.keep_raw_boxes = d.keep_raw_boxes;
  p.score_threshold = d.score_threshold;
  p.detect_interval_tracking = 6;
  p.detect_interval_none = 0;
  return p;
}

float rect_iou(const zv_rect_t& a, const zv_rect_t& b) {
  // 64-bit sums: hostile rectangles must not overflow.
  const int64_t ax2 = int64_t(a.x) + a.width, ay2 = int64_t(a.y) + a.height;
  const int64_t bx2 = int64_t(b.x) + b.width, by2 = int64_t(b.y) + b.height;
  // Disjoint rectangles give 0; touching edges (a.x equal to bx2) pass this test but get a zero
  // width, so they give 0 as well.
  if (a.x > bx2 || a.y > by2 || ax2 < b.x || ay2 < b.y) return 0.f;
  const float w = static_cast<float>(std::min(ax2, bx2) - std::max<int64_t>(a.x, b.x));
  const float h = static_cast<float>(std::min(ay2, by2) - std::max<int64_t>(a.y, b.y));
  const float inter = w * h;
  // Union by inclusion and exclusion. For example, two 10x10 boxes offset by 5 in x: the
  // intersection is 50, the union is 100 + 100 - 50 = 150, and the IoU is 0.333.
  float uni = static_cast<float>(int64_t(a.width) * a.height) +
              static_cast<float>(int64_t(b.width) * b.height) - inter;
  if (uni == 0.f) {
    logger(0, 50, "%s(): IOU areaU = %f", "rect_iou", uni);
    uni = 1e-5f;
  }
  return inter / uni;
}

int get_output_points(const FaceShape& shape, int point_num, float points[256][2],
                      float values[256], zv_rect_t* rect) {
  // Kept per thread from call to call: a tracked frame allocates nothing here.
  thread_local Points flat;
  thread_local std::vector<float> flat_values;
  const int64_t sum = FlattenFaceShape(shape, flat, flat_values);
  if (sum != 130) {
    logger(0, 50, "%s(): only support 130 pts", "get_output_points");
    // The sum is clamped to plus or minus 2147483647 before it is negated, so the result fits an
    // int.
    return static_cast<int>(-std::max<int64_t>(-2147483647, std::min<int64_t>(sum, 2147483647)));
  }
  // Counts that sum to 130 with a negative one can read more slots than that:
  // the output holds 256 points.
  const size_t copied = std::min<size_t>(flat.size(), 256);
  for (size_t i = 0; i < copied; ++i) {
    points[i][0] = flat[i].x;
    points[i][1] = flat[i].y;
    values[i] = flat_values[i];
  }
  // The box reads the first point_num entries of the points array, clamped to 0..256; it starts at
  // 99999 for the minimum and 0 for the maximum.
  float min_x = 99999.f, min_y = 99999.f, max_x = 0.f, max_y = 0.f;
  const int n = std::max(0, std::min(point_num, 256));
  for (int i = 0; i < n; ++i) {
    min_x = std::min(min_x, points[i][0]);
    min_y = std::min(min_y, points[i][1]);
    max_x = std::max(max_x, points[i][0]);
    max_y = std::max(max_y, points[i][1]);
  }
  // NaN (v != v) becomes 0, and values are clamped to the largest float below 2^31 in magnitude,
  // so the cast to int32_t stays in range.
  auto to_int = [](float v) {
    return static_cast<int32_t>(std::max(-2147483520.f, std::min(2147483520.f, v == v ? v : 0.f)));
  };
  rect->x = to_int(min_x);
  rect->y = to_int(min_y);
  rect->width = to_int(max_x - min_x);
  rect->height = to_int(max_y - min_y);
  return 0;
}

int TrackFrame(TrackerHandle& t, const zv_image_t& image, zv_tracked_face_t_liveness** faces,
               int* face_count) {
  // Both counters advance before any check, so frame_id in the first result is 1.
  ++t.frames_since_detection;
  ++t.frame_counter;

  // Detection by the interval rules.
  const bool tracking = !t.faces.empty();
  // A detect_interval_tracking of -1 turns detection off while faces are followed; with no face
  // followed, detect_interval_none always applies.
  const bool never = t.param.detect_interval_tracking == -1 && tracking;
  const int32_t limit = tracking ? t.param.detect_interval_tracking : t.param.detect_interval_none;
  if (!never && t.frames_since_detection > limit) {
    t.frames_since_detection = 0;
    const DetectorParam dp{t.param.min_face_size, t.param.max_face_size,
                           t.param.largest_face_first, t.param.keep_raw_boxes,
                           t.param.score_threshold};
    // The handle's vectors are cleared and refilled, so repeated detections reuse their capacity.
    std::vector<zv_rect_t>& rects = t.detected;
    rects.clear();
    const int result = t.backend->Detect(image, dp, &rects);
    if (result != 0) return result;
    for (size_t i = 0; i < rects.size(); ++i) {
      logger(0, 0, "%s(): rect-%d: %d/%d/%d/%d", "detect", static_cast<int>(i), rects[i].x,
             rects[i].y, rects[i].width, rects[i].height);
    }
    std::vector<TrackedFace>& fresh = t.fresh;
    fresh.clear();
    // A rectangle that matches any followed face is dropped, and that face keeps its own rectangle
    // and id; each other rectangle gets the next id, in the detector's order.
    for (const zv_rect_t& r : rects) {
      bool known = false;
      for (const TrackedFace& f : t.faces) {
        if (rect_iou(f.rect, r) > kMatchOverlap) {
          known = true;
          break;
        }
      }
      if (!known) {
        TrackedFace face;
        face.rect = r;
        face.id = t.next_id++;
        fresh.push_back(face);
      }
    }
    // New faces are appended after the old ones, so index order is age order, which the duplicate
    // pass below depends on.
    t.faces.insert(t.faces.end(), fresh.begin(), fresh.end());
  }

  // Duplicates: of two overlapping faces the older one stays.
  for (size_t g = t.faces.size(); g-- > 1;) {
    for (size_t h = g; h-- > 0;) {
      if (rect_iou(t.faces[g].rect, t.faces[h].rect) > kMatchOverlap) {
        t.backend->Forget(static_cast<int32_t>(t.faces[g].id));
        t.faces.erase(t.faces.begin() + static_cast<std::ptrdiff_t>(g));
        break;
      }
    }
  }

  // Alignment by id.
  std::vector<size_t> lost;
  // Any result other than 0 or face lost returns at once, before faces or face_count are written
  // and before this frame's lost faces are erased.
  for (size_t i = 0; i < t.faces.size(); ++i) {
    TrackedFace& f = t.faces[i];
    const int result =
        t.backend->Track(image, static_cast<int32_t>(f.id), f.rect, &f.shape);
    if (result == kFaceLost) {
      lost.push_back(i);
    } else if (result != 0) {
      logger(0, 50, "%s(): zv_face_alignment_tiny_track error : %d",
             "Zv_face_tracker_track_liveness", result);
      return result;
    }
  }
  // Lost indices were collected in ascending order; erasing from the back keeps the earlier
  // indices valid.
  for (size_t k = lost.size(); k-- > 0;) {
    t.faces.erase(t.faces.begin() + static_cast<std::ptrdiff_t>(lost[k]));
  }

  // Head pose.
  if (!t.faces.empty()) {
    // The pose slots assume the 130-point layout; with any other count each face keeps its
    // previous angles.
    if (t.output_point_num != 130) {
      logger(0, 50, "%s(): output_point_num must be 130", "Zv_face_tracker_track_liveness");
    } else {
      for (TrackedFace& f : t.faces) {
        float angles[3];
        EstimateHeadPose(t.pose_tables, angles, Slot(f.shape, 32), Slot(f.shape, 36),
                         Slot(f.shape, 60), Slot(f.shape, 56), Slot(f.shape, 102),
                         Slot(f.shape, 108), Slot(f.shape, 80));
        f.pitch = angles[0];
        f.yaw = angles[1];
        f.roll = angles[2];
      }
    }
  }

  if (t.faces.empty()) {
    *faces = nullptr;
    *face_count = 0;
    return 0;
  }
  // calloc zeroes every record; the array goes back through the exported release function, which
  // frees it with free.
  auto* out = static_cast<zv_tracked_face_t_liveness*>(
      std::calloc(t.faces.size(), sizeof(zv_tracked_face_t_liveness)));
  if (out == nullptr) return -1;
  for (size_t i = 0; i < t.faces.size(); ++i) {
    TrackedFace& f = t.faces[i];
    zv_tracked_face_t_liveness& r = out[i];
    r.point_count = t.output_point_num;
    // The face's rectangle is replaced by the box of its landmarks, and that box is what Track and
    // the overlap tests see on the next frame.
    get_output_points(f.shape, t.output_point_num, r.points, r.point_values, &f.rect);
    r.rect = f.rect;
    r.frame_id = static_cast<int32_t>(t.frame_counter);
    r.face_id = static_cast<int32_t>(f.id);
    r.pitch = f.pitch;
    r.yaw = f.yaw;
    r.roll = f.roll;
  }
  *face_count = static_cast<int>(t.faces.size());
  *faces = out;
  return 0;
}

}  // namespace tracking
}  // namespace vistrel
