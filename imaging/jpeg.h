// JPEG encoding of three-channel zv_tinycv images.
#pragma once

#include <vector>

#include "imaging/mat.h"

namespace zv_tinycv {

// Appends a complete JPEG file of img (pixels in B, G, R order, shown in their true
// colours) to *out. Quality 1..100. An empty image or a null output appends
// nothing; a failed allocation leaves *out as it was.
void toJpegBytes(const Mat_<uchar, 3>& img, int quality, std::vector<uchar>* out);

}  // namespace zv_tinycv
