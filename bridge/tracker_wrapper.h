// DqZvFaceTrackerManager: the handle of one face tracker, created from the model
// folder, with the tracking parameters the liveness check runs with.
#pragma once

#include "bridge/tracker_api.h"

class DqZvFaceTrackerManager {
 public:
  // Binds to the tracker installed at construction (DQ::CurrentTrackerApi).
  DqZvFaceTrackerManager();
  explicit DqZvFaceTrackerManager(DQ::TrackerApi* api) : api_(api) {}

  // Creates the tracker from modelDir/configName read through reader; 0 success,
  // else the tracker's status (the handle stays null). Without a reader (the app
  // never handed over its resources) it fails with -1 and calls nothing.
  int initZvTracker(const char* modelDir, const char* configName, IO* reader);
  // The same from plain files: modelDir/configName and the files it names.
  int initZvTracker(const char* modelDir, const char* configName);
  // Writes min face 40, largest face first, detection intervals 5 and 5 over the
  // tracker's defaults; the argument has no effect. -1 without handle.
  int setParam(int unused);
  // -1 without handle (faces and count untouched), else the tracker's status.
  int track(zv_image_t image, zv_tracked_face_t_liveness** faces, int* count);
  void releaseTrackedFaces(zv_tracked_face_t_liveness* faces);
  // Destroys the tracker; 0 and nothing destroyed without handle.
  int destroy();
  const char* getTrackerVersion();

  void* handle() const { return trackerHandle; }

 private:
  DQ::TrackerApi* api_;
  void* trackerHandle = nullptr;
};
