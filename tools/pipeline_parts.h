// A whole verification through the liveness controller (no Node), and its parts
// over the same prepared frames, for the x86 benchmark and the AArch64 cost probe:
// the simulated user in front of the camera, the realistic face-tracker model
// folder written to a temporary folder, the real tracker, action check, colour
// flash and H.264 recorder, and one clock that the driver steps 33 ms per frame
// (the controller's, the action check's and the colour thread's), so a run is
// the same every time and never sleeps.
//
// Init runs one verification and keeps its camera frames, the tracker's answers,
// the recorded video frames, the result images and the colour result. Each part
// then takes one call per frame of its stage, cycling over that stage's frames:
//   verification     one whole run through the controller (one call, every frame)
//   intake           the controller's frame intake: turn and convert, posting
//   tracking         tracking a frame of the action and flash stages, the face
//                    record, brightness and frame checks
//   action_check     one frame of the action stage through the action check
//   flash_check      one frame of the colour flash (the colour thread playing)
//   result_assembly  the final state: the video finished, the result JSON (one call
//                    a run)
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vistrel {
namespace pipeline {

class Pipeline {
 public:
  Pipeline();
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Writes the models, loads the tracker and records one verification; false
  // with a reason on failure (also when the run does not pass).
  bool Init(std::string* error);
  static const std::vector<std::string>& Parts();
  // Calls of Run(part) that make one pass over the part's frames, and the
  // frames that pass covers (per-frame figures divide by it).
  int CycleCalls(const std::string& part) const;
  int CycleFrames(const std::string& part) const;
  // One call of the part; false for an unknown part or a failure.
  bool Run(const std::string& part);
  // The recorded run in one line: frames per stage, events, result size.
  std::string Summary() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace pipeline
}  // namespace vistrel
