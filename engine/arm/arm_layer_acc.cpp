/*
 * Base of the ARM layer accelerators, which every ARM layer builds on. Init refuses planar blobs
 * unless the subclass addresses them, then stores the context, parameter and resource, makes the
 * shape record and turns constant inputs into ARM blobs. Reshape only refreshes that shape record,
 * and Forward checks the first input's data type before handing over to the subclass's DoForward.
 * MaterializeConstants and RawBuffer2ArmBlob share const_blob_map_, so a constant name keeps
 * reusing its blob while the element count stays the same.
 */
#include "engine/arm/arm_layer_acc.h"

#include <cstring>

#include "engine/arm/arm_device.h"
#include "engine/arm/packers.h"
#include "engine/core/abstract_device.h"
#include "engine/core/dims_utils.h"
#include "engine/core/log.h"

namespace vekliveness {

ArmLayerAcc::~ArmLayerAcc() { k_param_.reset(); }

// Does nothing before Init has made k_param_. A side without blobs reads its dimensions from an
// empty DimsVector. For example, ic = 10 gives ic_r4 = 12 and ic_r8 = 16.
void ArmLayerAcc::FillShapes(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  if (!k_param_) return;
  const DimsVector in = inputs.empty() ? DimsVector() : inputs[0]->GetBlobDesc().dims;
  const DimsVector out = outputs.empty() ? DimsVector() : outputs[0]->GetBlobDesc().dims;
  const int64_t ic = DimsFunctionUtils::GetDim(in, 1);
  const int64_t oc = DimsFunctionUtils::GetDim(out, 1);
  k_param_->ic_r4 = RoundUp(ic, 4);
  k_param_->ic_r8 = RoundUp(ic, 8);
  k_param_->ih = DimsFunctionUtils::GetDim(in, 2);
  k_param_->iw = DimsFunctionUtils::GetDim(in, 3);
  k_param_->oc_r4 = RoundUp(oc, 4);
  k_param_->oc_r8 = RoundUp(oc, 8);
  k_param_->oh = DimsFunctionUtils::GetDim(out, 2);
  k_param_->ow = DimsFunctionUtils::GetDim(out, 3);
}

Status ArmLayerAcc::Init(Context* context, LayerParam* param, LayerResource* resource,
                         const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  // A blob whose format no candidate covers keeps it: later steps refuse it, and a
  // planar blob is refused here unless the kernels address that layout.
  AbstractLayerAcc::Init(context, param, resource, inputs, outputs);
  // The check runs before any field is set, so a refused Init leaves k_param_ empty and later
  // FillShapes calls do nothing. Outputs are checked before inputs, and null entries are skipped.
  if (!AddressesPlanarBlobs()) {
    for (const std::vector<Blob*>* blobs : {&outputs, &inputs}) {
      for (Blob* blob : *blobs) {
        if (blob && blob->GetBlobDesc().data_format == DATA_FORMAT_NCHW) {
          VEK_LOGE("Error: layer acc cannot address the planar blob %s\n", blob->GetBlobDesc().name.c_str());
          return Status(VEKERR_DEVICE_ACC_DATA_FORMAT, "unsupported data format for device acc");
        }
      }
    }
  }
  context_ = context;
  param_ = param;
  resource_ = resource;
  k_param_ = std::make_shared<ArmKernelParam>();
  FillShapes(inputs, outputs);
  // only_flagged is false here, so every input named in const_resource_ is converted, whether or
  // not it is flagged.
  return MaterializeConstants(inputs, false);
}

// Constants are not materialised again here; only the shape record follows the new dimensions.
Status ArmLayerAcc::Reshape(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  FillShapes(inputs, outputs);
  return Status(VEK_OK, "OK");
}

Status ArmLayerAcc::Forward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) {
  // Checked first because the type gate reads inputs[0]. Only that first input's type decides; the
  // other inputs are not checked.
  if (inputs.empty() || outputs.empty()) {
    return Status(VEKERR_LAYER_ERR, "Error: arm layer acc got no blobs.");
  }
  const DataType type = inputs[0]->GetBlobDesc().data_type;
  if (!ComputesInDataType(type)) {
    VEK_LOGE("Error : arm layer acc got unsupported data type %d\n", static_cast<int>(type));
    return Status(VEKERR_LAYER_ERR, "Error: arm layer acc got unsupported data type.");
  }
  return DoForward(inputs, outputs);
}

// Subclasses that compute override this; the base only reports an error.
Status ArmLayerAcc::DoForward(const std::vector<Blob*>&, const std::vector<Blob*>&) {
  return Status(VEKERR_LAYER_ERR, "DoForward not implement");
}

// Returns null for a blob that is not a BlobInt8, for scales that are not an IntScaleResource, and
// for scales that are not float or have no data.
const RawBuffer* BlobInt8Scales(Blob* blob) {
  auto* int8_blob = dynamic_cast<BlobInt8*>(blob);
  auto* resource = int8_blob ? dynamic_cast<IntScaleResource*>(int8_blob->QuantScales()) : nullptr;
  if (!resource || resource->scale_handle.ElementKind() != DATA_TYPE_FLOAT ||
      !resource->scale_handle.GetData<float>()) {
    return nullptr;
  }
  return &resource->scale_handle;
}

// Accepts every enum value from DATA_TYPE_FLOAT to DATA_TYPE_BFP16 inclusive, so the result
// depends on the order of the DataType enum.
bool ArmLayerAcc::ComputesInDataType(DataType t) { return t >= DATA_TYPE_FLOAT && t <= DATA_TYPE_BFP16; }

// Only rank-4 blobs get a layout; other ranks and data types get an empty list. The output flag
// does not change the answer.
std::vector<DataFormat> ArmLayerAcc::CandidateLayouts(DataType data_type, int rank, bool) {
  if (rank != 4) return {};
  switch (data_type) {
    case DATA_TYPE_FLOAT:
    case DATA_TYPE_BFP16:
      return {DATA_FORMAT_NC4HW4};
    case DATA_TYPE_INT8:
      return {DATA_FORMAT_NHWC4};
    case DATA_TYPE_HALF:
      return {DATA_FORMAT_NC8HW8};
    default:
      return {};
  }
}

// The map is changed through a copy and saved only at the end, so an error partway through leaves
// const_blob_map_ as it was. Inputs already handled by then keep their new handles. When
// only_flagged is set but there is no flag set, every constant qualifies.
Status ArmLayerAcc::MaterializeConstants(const std::vector<Blob*>& inputs, bool only_flagged) {
  if (!const_resource_) return Status(VEK_OK, "OK");
  ConstantBlobMap working = const_blob_map_;
  auto qualifies = [&](Blob* blob) {
    const std::string& name = blob->GetBlobDesc().name;
    if (!const_resource_->count(name)) return false;
    if (only_flagged && const_resource_flag_ && !const_resource_flag_->count(name)) return false;
    return true;
  };
  BlobDesc desc;
  // desc ends up with the data type and format of the last qualifying input, and every constant
  // below is converted with that one desc.
  for (Blob* in : inputs) {
    if (!qualifies(in)) continue;
    desc.device_type = DEVICE_ARM;
    desc.data_type = in->GetBlobDesc().data_type;
    desc.data_format = in->GetBlobDesc().data_format;
  }
  for (Blob* in : inputs) {
    if (!qualifies(in)) continue;
    const std::string name = in->GetBlobDesc().name;
    const std::shared_ptr<RawBuffer>& stored = const_resource_->at(name);
    if (!stored) return Status(VEKERR_PARAM_ERR, "RawBuffer2ArmBlob:: buffer is null");
    std::shared_ptr<Blob> blob;
    // A blob already made for this name is offered for reuse; RawBuffer2ArmBlob replaces it if the
    // element count changed.
    auto found = working.find(name);
    if (found != working.end()) blob = found->second;
    RawBuffer buffer;
    // Half-precision constants are converted into buffer, and the stored shape is then set on it.
    if (stored->ElementKind() == DATA_TYPE_HALF) {
      Status s = ConvertHalfHandle(*stored, &buffer);
      if (s != VEK_OK) return s;
      buffer.ReplaceShape(stored->ShapeCopy());
    } else {
      buffer = *stored;
    }
    BlobDesc use = desc;
    // An unpacked format makes RawBuffer2ArmBlob copy the values as they are instead of packing
    // them into channel groups.
    if (WantsUnpackedConstants()) use.data_format = DATA_FORMAT_NCHW;
    Status s = RawBuffer2ArmBlob(&buffer, blob, use);
    if (s != VEK_OK) return s;
    blob->SetFlag(DATA_FLAG_CHANGE_NEVER);
    working[name] = blob;
    // The input takes over the constant blob's memory and description but keeps its own name,
    // which the kernels and the map look it up by.
    in->SetHandle(blob->GetHandle());
    BlobDesc copy = blob->GetBlobDesc();
    copy.name = name;
    in->SetBlobDesc(copy);
  }
  const_blob_map_ = working;
  return Status(VEK_OK, "OK");
}

Status ArmLayerAcc::RawBuffer2ArmBlob(RawBuffer* buffer, std::shared_ptr<Blob>& blob, BlobDesc& desc) {
  if (!buffer) {
    VEK_LOGE("RawBuffer2ArmBlob:: buffer is null \n");
    return Status(VEKERR_PARAM_ERR, "RawBuffer2ArmBlob:: buffer is null");
  }
  // A new blob is made when there is none or when the element count differs. Its memory is
  // allocated only if the buffer has bytes, and AdjustConstantBlobDesc may change the description
  // first.
  if (!blob || buffer->ElementTotal() != DimsVectorUtils::Count(blob->GetBlobDesc().dims)) {
    desc.device_type = DEVICE_ARM;
    desc.dims = buffer->ShapeCopy();
    AdjustConstantBlobDesc(desc);
    blob = std::make_shared<Blob>(desc, buffer->StoredBytes() > 0);
  }
  BlobHandle handle = blob->GetHandle();
  // Without blob memory or buffer data there is nothing to copy, and this counts as success.
  if (!handle.base || buffer->StoredBytes() <= 0 || !buffer->GetData<char>()) {
    return Status(VEK_OK, "OK");
  }
  const BlobDesc& bd = blob->GetBlobDesc();
  // The blob's memory must hold what is copied into it.
  AbstractDevice* device = DeviceForType(DEVICE_ARM);
  // When there is no ARM device the capacity is -1, so every nonempty copy below fails the size
  // check.
  const int64_t capacity = device ? StorageSpecBytes(device->SpecifyBlobStorage(bd)) : -1;
  char* dst = static_cast<char*>(HandleAddress(handle));
  if (bd.dims.size() >= 2) {
    if (buffer->ElementKind() != DATA_TYPE_FLOAT) {
      VEK_LOGE("RawBuffer2ArmBlob:: unsupported buffer data type: %d\n", buffer->ElementKind());
      return Status(VEKERR_PARAM_ERR, "RawBuffer2ArmBlob:: unsupported buffer data type");
    }
    if (bd.data_type != DATA_TYPE_FLOAT) {
      VEK_LOGE("RawBuffer2ArmBlob:: unsupported blob data type: %d\n", static_cast<int>(bd.data_type));
      return Status(VEKERR_PARAM_ERR, "RawBuffer2ArmBlob:: unsupported blob data type");
    }
    const int64_t n = bd.dims[0], c = bd.dims[1];
    const int64_t hw = DimsVectorUtils::Count(bd.dims, 2);
    const int64_t values = n * c * hw;
    // Packed formats round the channels up to 4. For example, n = 1, c = 3, hw = 4 gives 12 values
    // (48 source bytes) but 16 packed floats, which need 64 bytes of capacity.
    const int64_t packed = bd.data_format == DATA_FORMAT_NCHW ? values : n * RoundUp4(c) * hw;
    if (n < 0 || c < 0 || hw < 0 || values * 4 > buffer->StoredBytes() || packed * 4 > capacity) {
      return Status(VEKERR_PARAM_ERR, "RawBuffer2ArmBlob:: buffer and blob sizes differ");
    }
    const float* src = buffer->GetData<float>();
    if (bd.data_format == DATA_FORMAT_NCHW) {
      std::memcpy(dst, src, static_cast<size_t>(values) * 4);
    } else {
      // Rearranges the n x c x hw planar floats into the packed layout whose size `packed` counts.
      ToChannelBlocksBatched(reinterpret_cast<float*>(dst), src, static_cast<uint64_t>(n),
                             static_cast<uint64_t>(c), static_cast<uint64_t>(hw));
    }
  } else {
    // Buffers of rank 0 or 1 are copied byte for byte, so the element kinds must match exactly.
    if (buffer->ElementKind() != static_cast<int>(bd.data_type)) {
      VEK_LOGE("RawBuffer2ArmBlob:: unsupported buffer and blob data type: %d, %d\n",
               buffer->ElementKind(), static_cast<int>(bd.data_type));
      return Status(VEKERR_PARAM_ERR, "RawBuffer2ArmBlob:: unsupported buffer and blob data type");
    }
    if (buffer->StoredBytes() > capacity) {
      return Status(VEKERR_PARAM_ERR, "RawBuffer2ArmBlob:: buffer and blob sizes differ");
    }
    std::memcpy(dst, buffer->GetData<char>(), static_cast<size_t>(buffer->StoredBytes()));
  }
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
