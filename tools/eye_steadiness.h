// How steadily a model folder reads the eyes of a still, open-eyed face: a
// simulated user moves into the middle of the upright camera picture and holds
// still; every frame goes the way the module takes it (NV21 camera frame, turned
// upright, converted to B, G, R, tracked), and the eye ratio of the action check
// is read from each eye's landmarks. The steadiness test checks it on the small
// model folder and the `vistrel_eye_steadiness` tool prints it for any folder.
#pragma once

#include <string>
#include <vector>

namespace vistrel {
namespace eyes {

// A user who settles with the face box centred at (cx, cy), `width` wide and
// 1.25 x `width` high, eye openness `open` on both eyes; from still frame
// `blink_at` on (none when negative) both eyes close for `blink_frames` frames
// (6 frames, 200 ms, a quick blink).
struct StillUser {
  float cx = 240.f, cy = 360.f, width = 230.f;
  float open = 0.3f;
  int blink_at = -1;
  float frame_ms = 33.f;  // time between frames (the module sees fewer under load)
  int blink_frames = 6;
};

// Ratio figures of one eye over the still frames.
struct EyeFigures {
  double mean = 0, spread = 0;   // mean and population standard deviation
  double low = 0, high = 0;      // smallest and largest ratio
  // Largest drop of the newest ratio below the largest of the 8 newest ratios
  // (itself included), taken where the ratios around that largest one are
  // steady: what the blink rule compares with its drop limits.
  double steady_drop = 0;
};

struct Steadiness {
  bool tracked = false;   // a face was tracked on every still frame
  int frames = 0;         // still frames measured
  EyeFigures first, second;
  int blinks = 0;         // frames in which the action check's blink detector finds a closing eye
};

// Runs `settle` frames of the user moving in (`frame_ms` apart, from the upper left),
// then measures `still` frames of the settled face. Empty `error` on success.
Steadiness MeasureStillUser(const std::string& folder, const StillUser& user, int settle, int still,
                            std::string* error);

}  // namespace eyes
}  // namespace vistrel
