// The ARM CPU device (type 0x20): blob and image memory, copies, the per-network
// context and the registries of layer-accelerator creators, layouts and precisions.
#pragma once

#include <memory>

#include "engine/arm/layer_acc_creator.h"
#include "engine/core/abstract_device.h"

namespace vekliveness {

// Every block holds the requested bytes plus this many; blob data starts at
// kArmBlobDataOffset into the block.
inline constexpr int kArmBlockExtraBytes = 64;
inline constexpr int kArmBlobDataOffset = 16;

class ArmDevice : public AbstractDevice {
 public:
  explicit ArmDevice(DeviceType device_type);
  ~ArmDevice() override = default;

  // One dim: the element count of the blob in the layout its data format implies
  // (channels rounded up to 4, to 8 for half data, in every format but NCHW).
  StorageSpec SpecifyBlobStorage(const BlobDesc& desc) override;
  // Image memory, sized by the mat type: N x H x W x 4 bytes for the byte images
  // whatever their C entry; element images N x C x H x W elements (the int8 test
  // type with C rounded up to 4).
  Status ObtainMemory(void** out, MatType mat_type, DimsVector dims) override;
  // A block of StorageSpecBytes(spec) + 64 bytes, data at its start.
  Status ObtainMemory(void** out, const StorageSpec& spec) override;
  // The same block; the handle points 16 bytes into it.
  Status ObtainMemory(BlobHandle* handle, const StorageSpec& spec) override;
  Status ReturnMemory(void* data) override;
  // Copy the descriptor's byte size between the two handles' data addresses.
  Status UploadBlock(BlobHandle* dst, BlobHandle* src, const BlobDesc& desc,
                     void* command_queue) override;
  Status DownloadBlock(BlobHandle* dst, BlobHandle* src, const BlobDesc& desc,
                       void* command_queue) override;
  AbstractLayerAcc* AccForLayerType(LayerType type) override;
  // A new ArmContext owned by the caller.
  Context* ContextForDeviceId(int device_id) override;
  // The registered record itself, or a new default record.
  std::shared_ptr<ImplementedPrecision> PrecisionRecordFor(LayerType type) override;
  std::shared_ptr<ImplementedLayout> LayoutRecordFor(LayerType type) override;
  int PreferredNetworkType() override { return 0; }

  // Registry entries; a later entry for the same type replaces the earlier one.
  // The creator is owned by the registry from then on.
  static Status EnrollAccCreator(LayerType type, LayerAccCreator* creator);
  static Status EnrollLayoutRecord(LayerType type, std::shared_ptr<ImplementedLayout> record);
  static Status EnrollPrecisionRecord(LayerType type,
                                      std::shared_ptr<ImplementedPrecision> record);
};

// Stores a new ArmDevice under the type unless the device table has an entry for it
// (an empty entry left by a lookup counts). Returns the stored device, maybe null.
AbstractDevice* EnsureArmDeviceEntry(DeviceType device_type);

// Registers an accelerator class for a layer type at load time:
//   static ArmAccRegistrar<ArmReluLayerAcc> relu_registrar(LAYER_RELU);
template <typename X>
class ArmAccRegistrar {
 public:
  explicit ArmAccRegistrar(LayerType type) {
    ArmDevice::EnrollAccCreator(type, new TypeLayerAccCreator<X>());
  }
};

// The layer type's layout record as the ARM device holds it now (none: an empty
// one), followed by one more format, as a new record; the registered record is left
// as it is. Makes sure the ARM device exists first, since a layout registration may
// run before the device unit's own.
std::shared_ptr<ImplementedLayout> ExtendLayoutRecord(LayerType type, DataFormat format);

// Registers a layer type's layout record at load time. One registrar per format,
// each with the record extended by that format, lists the formats in order:
//   static ArmLayoutRegistrar layout(LAYER_RELU, ExtendLayoutRecord(LAYER_RELU, DATA_FORMAT_NC4HW4));
class ArmLayoutRegistrar {
 public:
  ArmLayoutRegistrar(LayerType type, std::shared_ptr<ImplementedLayout> record);
};

// The name suffix of the dynamic-range quantisation scales; nothing reads it.
inline constexpr char kDynamicRangeQuantScaleSuffix[] = "_dynamic_range_quant_scale";

}  // namespace vekliveness
