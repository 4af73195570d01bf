// Checks made once, when a detector or an alignment is created, that its networks
// produce what the decoders read and that its settings are usable: a folder whose
// networks are swapped, doubled or of another kind fails creation with a log
// line naming the file, instead of finding no face on every frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tracking/detector_boxes.h"
#include "tracking/vek_instance.h"

namespace vistrel {
namespace tracking {

// The score and box outputs of a detector network as the cascade reads them: in
// the order of the output names, an output with the fewest elements of all is the
// score output, any other the box output, a later one replacing an earlier one of
// the same kind. The views reuse their storage; an output kind that no output
// gives stays without data. False when the network has no output.
bool PickDetectorOutputs(VEK_V2::ZVVEKInstance& net, OutputView& scores, OutputView& boxes);

// A detector network: a first input of 3 channels, or 4 (the fourth is seen as
// 0), and outputs whose picked score and box outputs (PickDetectorOutputs) hold 2
// and 4 values per anchor on one grid; further outputs are allowed. 0, or -1 with a
// log line naming `file`.
int CheckDetectorNetwork(VEK_V2::ZVVEKInstance& net, int anchors_per_cell, const std::string& file);

// An alignment network: a first input of `input_channels` channels and one
// output of each element count in `required`, besides at most one of each count
// in `optional` and nothing else. 0, or -1 with a log line naming `file`.
int CheckAlignmentNetwork(VEK_V2::ZVVEKInstance& net, int input_channels,
                          const std::vector<int64_t>& required,
                          const std::vector<int64_t>& optional, const std::string& file);

// A crop size factor read from `config_file` (0 for a missing key): any finite
// value, negative and 0 included; infinities and NaN, which make every crop
// transform not a number, are refused. 0, or -1 with a log line naming the key
// and the file.
int CheckCropScale(float scale, const char* key, const std::string& config_file);

}  // namespace tracking
}  // namespace vistrel
