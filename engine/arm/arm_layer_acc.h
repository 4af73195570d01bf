// Base of every ARM layer accelerator: shape record, data-type gate, accepted data
// formats and the conversion of constant inputs into ARM blobs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/abstract_layer_acc.h"
#include "engine/core/blob.h"
#include "engine/core/context.h"
#include "engine/core/integer_utils.h"
#include "engine/model/layer_param.h"

namespace vekliveness {

// Shape record the kernels read; channel counts come rounded up to 4 and to 8.
struct ArmKernelParam {
  int64_t ic_r4 = 0;
  int64_t ic_r8 = 0;
  int64_t ih = 0;
  int64_t iw = 0;
  int64_t oc_r4 = 0;
  int64_t oc_r8 = 0;
  int64_t oh = 0;
  int64_t ow = 0;
  float* weight_data = nullptr;
  void* aux_data = nullptr;
  float* bias_data = nullptr;
};

class ArmLayerAcc : public AbstractLayerAcc {
 public:
  ArmLayerAcc() = default;
  ~ArmLayerAcc() override;

  Status Init(Context* context, LayerParam* param, LayerResource* resource,
              const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  Status Reshape(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  // Runs DoForward when the first input's data type can be computed.
  Status Forward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override;
  Status MaterializeConstants(const std::vector<Blob*>& inputs, bool only_flagged) override;
  std::vector<DataFormat> CandidateLayouts(DataType data_type, int rank, bool is_output) override;

  virtual Status DoForward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);
  virtual bool ComputesInDataType(DataType data_type);
  virtual bool WantsUnpackedConstants() { return false; }
  virtual Status AdjustConstantBlobDesc(BlobDesc&) { return Status(VEK_OK, "OK"); }
  // Makes or reuses `blob` for the buffer and copies the buffer's values into it.
  virtual Status RawBuffer2ArmBlob(RawBuffer* buffer, std::shared_ptr<Blob>& blob, BlobDesc& desc);
  // Whether the kernels also read and write planar (NCHW) blobs. The others address
  // four-channel groups, which run past the memory of a planar blob.
  virtual bool AddressesPlanarBlobs() const { return false; }

  const ArmKernelParam* kernel_param() const { return k_param_.get(); }
  const ConstantBlobMap& constant_blobs() const { return const_blob_map_; }

 protected:
  void FillShapes(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs);

  LayerParam* param_ = nullptr;
  LayerResource* resource_ = nullptr;
  Context* context_ = nullptr;
  std::shared_ptr<ArmKernelParam> k_param_;
};

// Float data of a blob (its handle's base plus offset); null without memory.
inline float* BlobFloats(Blob* blob) {
  BlobHandle h = blob->GetHandle();
  return h.base ? static_cast<float*>(HandleAddress(h)) : nullptr;
}

// The float scales of an int8 blob of a quantised network (`BlobInt8` with a bound
// `IntScaleResource`), or null for any other blob.
const RawBuffer* BlobInt8Scales(Blob* blob);

}  // namespace vekliveness
