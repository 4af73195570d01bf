// Writes a face-tracker model folder: `vistrel_tracker_models <folder> [small|realistic]`.
// Prints how well the fitted layers follow held-out synthetic faces.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/tracker_models.h"

int main(int argc, char** argv) {
  // Exit code 2 for wrong usage, 1 when writing the folder fails, 0 on success.
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <folder> [small|realistic]\n", argv[0]);
    return 2;
  }
  // Any second argument other than "realistic", or none, writes the small folder.
  const bool realistic = argc == 3 && std::strcmp(argv[2], "realistic") == 0;
  vistrel::trackermodels::FitReport report;
  std::string error;
  // The report is filled only when writing succeeds, so it is printed only then.
  if (!vistrel::trackermodels::WriteTrackerModelFolder(
          argv[1], realistic ? vistrel::trackermodels::FolderSize::kRealistic
                             : vistrel::trackermodels::FolderSize::kSmall,
          vistrel::tracking::ModelDescriptionKey(), &report, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // All three errors are means over the held-out faces, in pixels.
  std::printf("%s: %d training faces, %d held out; mean error on held-out faces: landmarks %.2f px, "
              "eye points %.2f px, face box corners %.2f px\n",
              argv[1], report.train_faces, report.held_out_faces, report.landmark_error,
              report.eye_error, report.face_box_error);
  return 0;
}
