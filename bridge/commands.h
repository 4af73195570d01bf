// The commands of the app, behind the JS layer: what "initPelkoTracker",
// "initZvLiveness", "updateFrame", "releaseZvLiveness" and "testAvRecord" do to
// the process-wide tracker wrapper and controller. Callable from the JS thread
// and from worker threads; no JS value reaches this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace DQ {

constexpr const char kModelFolder[] = "face-tracker-v003";
constexpr const char kModelConfig[] = "zv_model_config.ini";

// Creates a new tracker wrapper from the model folder, binds it to the controller
// (created when absent) and, when hasParams, applies params. Returns the tracker
// creation status when it failed, else that of the parameters (0, or
// kParamsUnreadable or kInitColourConfigRefused). An earlier wrapper is
// destroyed once the controller no longer uses it.
int InitPelkoTracker(bool hasParams, const std::string& params);
// Binds the current wrapper (possibly none) and applies params: a new run. 0, or
// kParamsUnreadable or kInitColourConfigRefused when no run starts.
int InitZvLiveness(const std::string& params);
// One NV21 frame of 640 x 480, orientation 7: 0, or the intake's negative code
// for a frame it refuses.
int UpdateFrame(const uint8_t* data, size_t length);
// One NV21 frame described by frameJson.
int UpdateFrameJson(const uint8_t* data, size_t length, const std::string& frameJson);
// Releases the controller, then destroys the tracker. Always 0.
int ReleaseZvLiveness();
// Collects frames of 480 x 640; the twentieth starts one recorder over them.
// Returns false (no effect) for a buffer that is not one whole frame.
bool TestAvRecord(const uint8_t* data, size_t length);
// Ends everything the commands created (at the environment's end).
void ShutdownCommands();

}  // namespace DQ
