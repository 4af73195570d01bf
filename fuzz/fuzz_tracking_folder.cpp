// Fuzzes a whole face-tracker model folder: the input's eleven files are written
// into a temporary folder, a tracker is created from it and tracks one rendered
// frame. Seeds come from fuzz_pack_tracking_folder over a generated folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_common.h"
#include "synthetic_face.h"
#include "tracking/face_tracker_api.h"
#include "tracking/model_cipher.h"
#include "tracking_folder_format.h"

namespace {

// Created once per process, with detect and align subfolders so that every path in FileNames can
// be opened. Every input overwrites the same files.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/vistrel_fuzz_folder_XXXXXX";
    std::string f = mkdtemp(pattern);
    mkdir((f + "/detect").c_str(), 0755);
    mkdir((f + "/align").c_str(), 0755);
    return f;
  }();
  return folder;
}

// One synthetic 96 x 80 frame with a 40 x 50 face centred at (48, 40), rendered once and reused by
// every input.
zv_tinycv::BgrMat& Frame() {
  static zv_tinycv::BgrMat frame = [] {
    synth::FaceParams p;
    p.cx = 48, p.cy = 40, p.width = 40, p.height = 50;
    return synth::renderFrame(p, 96, 80);
  }();
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietEngineLog();
  const std::vector<std::string> files = fuzzfolder::Split(data, size);
  const auto key = vistrel::tracking::ModelDescriptionKey();
  // Split returns exactly one entry per name, so i also indexes FileNames. Description files are
  // written enciphered with the model-description key, the reverse of the pack tool's deciphering.
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = fuzzfolder::FileNames()[i];
    // Truncation keeps longer files from an earlier input from leaking into this one.
    std::ofstream out(Folder() + "/" + name, std::ios::binary | std::ios::trunc);
    out << (fuzzfolder::IsDescription(name) ? vistrel::tracking::EncipherModelDescription(files[i], key)
                                            : files[i]);
  }
  void* tracker = nullptr;
  // A folder the tracker rejects ends the run here.
  if (Zv_face_tracker_create_handle_liveness(&tracker, Folder().c_str(), "zv_model_config.ini") != 0) return 0;
  zv_image_t image{Frame().data, Frame().cols, Frame().rows, 0};
  // Tracks the frame twice. The returned faces are released only when tracking succeeded.
  for (int i = 0; i < 2; ++i) {
    zv_tracked_face_t_liveness* faces = nullptr;
    int count = 0;
    if (Zv_face_tracker_track_liveness(tracker, &image, &faces, &count) == 0) {
      Zv_face_tracker_release_tracked_faces_liveness(faces);
    }
  }
  Zv_face_tracker_destroy_handle_liveness(tracker);
  return 0;
}
