// Prints a digest of every tracker output over a moving face, to show that a change
// of the tracking code or of the engine beneath it leaves the results as they were:
// `vistrel_tracking_digest [model folder]` (without a folder: the realistic
// generated folder, written to a temporary folder and removed again).
// 240 frames of 640 x 480 in which one face drifts, grows, shrinks and turns; four
// trackers read them: all-scales and largest-first search, each detecting on every
// frame and every sixth frame, and each search once more with a reset every tenth
// frame, so that the detector's boxes start the shapes again and again. Per tracker
// and in total: a 64-bit FNV-1a over the
// return code, the face count and every field the tracker writes of each face.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "synthetic_face.h"
#include "tools/tracker_models.h"
#include "tracking/face_tracker_api.h"
#include "tracking/model_config.h"

namespace {

constexpr int kFrames = 240;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Digest {
  uint64_t value = 1469598103934665603ull;
  void Add(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
      value ^= p[i];
      value *= 1099511628211ull;
    }
  }
  template <typename T>
  void Add(const T& v) {
    Add(&v, sizeof(v));
  }
};

// Frame i of the moving face: a slow loop across the frame, the size going up and
// down, small turns; two blinks.
synth::FaceParams FaceAt(int i) {
  const float t = static_cast<float>(i) / kFrames * 6.2831853f;
  synth::FaceParams p;
  p.cx = 320.f + 90.f * std::sin(t);
  p.cy = 240.f + 40.f * std::sin(2.f * t);
  p.width = 170.f + 50.f * std::sin(1.5f * t);
  p.height = p.width * 1.25f;
  p.yaw = 12.f * std::sin(t + 1.f);
  p.pitch = 6.f * std::sin(2.f * t + 0.5f);
  p.roll = 8.f * std::sin(3.f * t);
  if (i % 80 == 40 || i % 80 == 41) p.leftEyeOpen = p.rightEyeOpen = 0.05f;
  return p;
}

bool Run(const std::string& folder) {
  std::vector<zv_tinycv::BgrMat> frames;
  frames.reserve(kFrames);
  for (int i = 0; i < kFrames; ++i) frames.push_back(synth::renderFrame(FaceAt(i), kWidth, kHeight));
  Digest total;
  for (int largest_first : {0, 1}) {
    for (int interval : {0, 6, -10}) {
      const int reset_every = interval < 0 ? -interval : 0;
      if (interval < 0) interval = 0;
      void* handle = nullptr;
      if (Zv_face_tracker_create_handle_liveness(&handle, folder.c_str(), "zv_model_config.ini") != 0) {
        std::fprintf(stderr, "cannot create a tracker from %s\n", folder.c_str());
        return false;
      }
      TrackerParam param{};
      Zv_face_tracker_get_param_liveness(handle, &param);
      param.largest_face_first = largest_first;
      param.detect_interval_tracking = interval;
      Zv_face_tracker_set_param_liveness(handle, &param);
      Digest digest;
      int faces_seen = 0;
      for (size_t i = 0; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        if (reset_every > 0 && i % static_cast<size_t>(reset_every) == 0) Zv_face_tracker_reset_liveness(handle);
        zv_image_t image{frame.data, kWidth, kHeight, 0};
        zv_tracked_face_t_liveness* faces = nullptr;
        int count = -1;
        const int r = Zv_face_tracker_track_liveness(handle, &image, &faces, &count);
        digest.Add(r);
        digest.Add(count);
        for (int f = 0; r == 0 && faces != nullptr && f < count; ++f) {
          const zv_tracked_face_t_liveness& face = faces[f];
          digest.Add(face.point_count);
          const int points = face.point_count < 0 ? 0 : face.point_count > 256 ? 256 : face.point_count;
          digest.Add(face.points, sizeof(face.points[0]) * static_cast<size_t>(points));
          digest.Add(face.point_values, sizeof(face.point_values[0]) * static_cast<size_t>(points));
          digest.Add(face.rect);
          digest.Add(face.frame_id);
          digest.Add(face.face_id);
          digest.Add(face.pitch);
          digest.Add(face.yaw);
          digest.Add(face.roll);
        }
        if (r == 0 && count > 0) faces_seen += count;
        Zv_face_tracker_release_tracked_faces_liveness(faces);
      }
      Zv_face_tracker_destroy_handle_liveness(handle);
      std::printf("search %-13s detection interval %d%s: %3d faces in %d frames, digest %016" PRIx64 "\n",
                  largest_first ? "largest-first" : "all-scales", interval, reset_every ? ", reset every 10th" : "",
                  faces_seen, kFrames, digest.value);
      total.Add(digest.value);
    }
  }
  std::printf("total digest %016" PRIx64 "\n", total.value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [model folder]\n", argv[0]);
    return 2;
  }
  if (argc == 2) return Run(argv[1]) ? 0 : 1;
  char pattern[] = "/tmp/vistrel_tracking_digest_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  const std::string folder = std::string(pattern) + "/face-tracker-v003";
  std::string error;
  bool ok = vistrel::trackermodels::WriteTrackerModelFolder(folder, vistrel::trackermodels::FolderSize::kRealistic,
                                                            vistrel::tracking::ModelDescriptionKey(), nullptr, &error);
  if (!ok) std::fprintf(stderr, "cannot write the model folder: %s\n", error.c_str());
  if (ok) ok = Run(folder);
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return ok ? 0 : 1;
}
