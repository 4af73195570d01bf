// The face tracker as the bridge uses it: a small interface over the exported
// tracking functions, so that the tracker wrapper can be bound to the real
// tracker (BindRealTracker, in the library vistrel_bridge_tracker) or, in tests,
// to a scripted one.
#pragma once

#include <cstdint>

#include "tracking/face_tracker_api.h"

namespace DQ {

// The exported tracking functions, one virtual per function. Return values and
// ownership as the tracker defines them: 0 success; track hands out an array that
// only releaseTrackedFaces frees.
class TrackerApi {
 public:
  virtual ~TrackerApi() = default;
  virtual int createHandle(void** handle, const char* modelDir, const char* configName, IO* reader) = 0;
  // The same, reading plain files; by default through a plain-file reader.
  virtual int createHandleFromFiles(void** handle, const char* modelDir, const char* configName);
  virtual int getParam(void* handle, TrackerParam* param) = 0;
  virtual int setParam(void* handle, const TrackerParam* param) = 0;
  virtual int track(void* handle, const zv_image_t* image, zv_tracked_face_t_liveness** faces,
                    int* count) = 0;
  virtual void releaseTrackedFaces(zv_tracked_face_t_liveness* faces) = 0;
  virtual void destroyHandle(void* handle) = 0;
  virtual const char* version() = 0;
};

// The tracker the bridge binds wrappers to. Until a real tracker is bound, the
// default answers every creation with -1 (nothing can be read), so wrappers
// stay without handle and every frame counts as a failed tracking call.
TrackerApi* CurrentTrackerApi();
// Installs api for wrappers created from now on; null restores the default.
void SetTrackerApi(TrackerApi* api);
// The tracker's parameters before any setting.
TrackerParam DefaultTrackerParam();
// Binds the exported tracking functions (defined in vistrel_bridge_tracker).
void BindRealTracker();

}  // namespace DQ
