// Helpers of the accelerator tests: ARM blobs filled from planar values and read
// back, and a runner that takes an accelerator through Init, Reshape and Forward.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/arm/arm_context.h"
#include "engine/arm/arm_device.h"
#include "engine/arm/arm_layer_acc.h"
#include "engine/core/blob.h"
#include "engine/model/layer_param.h"

namespace vekliveness {
namespace testing_util {

inline int64_t Count(const DimsVector& d) {
  int64_t n = 1;
  for (int v : d) n *= v;
  return n;
}

// An ARM blob with memory, NC4HW4 unless a format is given.
inline std::unique_ptr<Blob> MakeBlob(const std::string& name, const DimsVector& dims,
                                      DataFormat format = DATA_FORMAT_NC4HW4,
                                      DataType type = DATA_TYPE_FLOAT) {
  EnsureArmDeviceEntry(DEVICE_ARM);
  BlobDesc d;
  d.device_type = DEVICE_ARM;
  d.data_type = type;
  d.data_format = format;
  d.dims = dims;
  d.name = name;
  return std::make_unique<Blob>(d, true);
}

// Planar N x C x H x W values into an NC4HW4 blob (spare lanes set to `spare`).
inline void Fill(Blob* blob, const std::vector<float>& planar, float spare = 0.f) {
  const DimsVector& d = blob->GetBlobDesc().dims;
  float* dst = BlobFloats(blob);
  if (blob->GetBlobDesc().data_format == DATA_FORMAT_NCHW) {
    std::memcpy(dst, planar.data(), planar.size() * 4);
    return;
  }
  const int64_t n = d[0], c = d[1], hw = int64_t(d[2]) * d[3], c4 = (c + 3) / 4 * 4;
  for (int64_t b = 0; b < n; ++b) {
    for (int64_t ch = 0; ch < c4; ++ch) {
      for (int64_t p = 0; p < hw; ++p) {
        dst[((b * c4 / 4 + ch / 4) * hw + p) * 4 + ch % 4] =
            ch < c ? planar[static_cast<size_t>((b * c + ch) * hw + p)] : spare;
      }
    }
  }
}

inline std::vector<float> Read(Blob* blob) {
  const DimsVector& d = blob->GetBlobDesc().dims;
  const float* src = BlobFloats(blob);
  std::vector<float> out(static_cast<size_t>(Count(d)));
  if (blob->GetBlobDesc().data_format == DATA_FORMAT_NCHW) {
    std::memcpy(out.data(), src, out.size() * 4);
    return out;
  }
  const int64_t n = d[0], c = d[1], hw = int64_t(d[2]) * d[3], c4 = (c + 3) / 4 * 4;
  for (int64_t b = 0; b < n; ++b) {
    for (int64_t ch = 0; ch < c; ++ch) {
      for (int64_t p = 0; p < hw; ++p) {
        out[static_cast<size_t>((b * c + ch) * hw + p)] = src[((b * c4 / 4 + ch / 4) * hw + p) * 4 + ch % 4];
      }
    }
  }
  return out;
}

// Lane `lane` of channel group `group` at pixel p of image 0.
inline float Lane(Blob* blob, int64_t group, int64_t p, int lane) {
  const DimsVector& d = blob->GetBlobDesc().dims;
  return BlobFloats(blob)[(group * d[2] * d[3] + p) * 4 + lane];
}

inline std::vector<float> Values(int64_t n, float start, float step) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = start + step * float(i % 97) - 0.01f * float(i / 97);
  return v;
}

// A packed int8 blob of a quantised network: memory, the int8 blob over it and its
// scales.
struct QuantBlob {
  std::unique_ptr<Blob> memory;
  std::unique_ptr<BlobInt8> blob;
  IntScaleResource scales;

  QuantBlob(const char* name, const DimsVector& dims, const std::vector<float>& scale_values) {
    memory = MakeBlob(name, dims, DATA_FORMAT_NHWC4, DATA_TYPE_INT8);
    blob = std::make_unique<BlobInt8>(memory->GetBlobDesc(), memory->GetHandle());
    scales.scale_handle = RawBuffer(static_cast<int>(scale_values.size() * 4),
                                    reinterpret_cast<const char*>(scale_values.data()));
    blob->BindQuantScales(&scales);
  }
  int8_t* bytes() { return reinterpret_cast<int8_t*>(BlobFloats(blob.get())); }
};

struct AccRun {
  ArmContext context;
  std::vector<Blob*> inputs, outputs;

  Status Run(ArmLayerAcc* acc, LayerParam* param, LayerResource* resource = nullptr) {
    Status s = acc->Init(&context, param, resource, inputs, outputs);
    if (s != VEK_OK) return s;
    s = acc->Reshape(inputs, outputs);
    if (s != VEK_OK) return s;
    return acc->Forward(inputs, outputs);
  }
};

}  // namespace testing_util
}  // namespace vekliveness
