// The controller's video step bound to the H.264 recorder.
#pragma once

#include <memory>

#include "bridge/video_recorder.h"

namespace DQ {

// A recorder of width x height that encodes with DQ::AVRecorder on the encoder's
// threads; refused lists and encoder failures give the empty video at once.
std::unique_ptr<VideoRecorder> MakeActionVideoRecorder(int width, int height);

// From now on the controller records its action videos with MakeActionVideoRecorder.
void UseActionVideoRecorder();

}  // namespace DQ
