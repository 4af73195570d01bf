// Shape of one convolution run on NC4HW4 blobs, as the compute routines read it.
#pragma once

#include <cstdint>

namespace vekliveness {

struct ConvShape {
  int64_t batch = 1;
  int64_t ic = 0, ih = 0, iw = 0;
  int64_t oc = 0, oh = 0, ow = 0;
  int64_t padTop = 0, padLeft = 0;
  int64_t strideH = 1, strideW = 1;
};

}  // namespace vekliveness
