/*
 * Base behaviour of a layer accelerator. Init settles each blob's data format through
 * DecideBlobLayout, checking it against what CandidateLayouts returns. BorrowOutputMemory gives
 * outputs memory from the attached runtime pool. The forward hooks do nothing unless run mode 1
 * sends the prologue to PrepareConstFolding. The pool and the run mode come from the attach and
 * select calls.
 */
#include "engine/core/abstract_layer_acc.h"

#include <algorithm>

#include "engine/core/blob_memory.h"

namespace vekliveness {

Status AbstractLayerAcc::Init(Context*, LayerParam*, LayerResource*,
                              const std::vector<Blob*>& inputs,
                              const std::vector<Blob*>& outputs) {
  // Outputs are settled before inputs; blobs after the first failure keep their current formats.
  for (Blob* blob : outputs) {
    Status status = DecideBlobLayout(blob, true);
    if (status != VEK_OK) return status;
  }
  for (Blob* blob : inputs) {
    Status status = DecideBlobLayout(blob, false);
    if (status != VEK_OK) return status;
  }
  return Status(VEK_OK, "OK");
}

Status AbstractLayerAcc::ForwardPrologue(const std::vector<Blob*>& inputs,
                                         const std::vector<Blob*>& outputs) {
  if (runtime_model_ == 1) {
    Status status = PrepareConstFolding(inputs, outputs);
    if (status != VEK_OK) return status;
  }
  return Status(VEK_OK, "OK");
}

Status AbstractLayerAcc::PrepareConstFolding(const std::vector<Blob*>&,
                                             const std::vector<Blob*>&) {
  return Status(VEK_OK, "OK");
}

Status AbstractLayerAcc::BorrowOutputMemory(const std::vector<Blob*>&,
                                            const std::vector<Blob*>& outputs) {
  for (Blob* blob : outputs) {
    // Null outputs and outputs not allocated during forward are skipped, so a layer without such
    // outputs needs no pool.
    if (blob == nullptr || !blob->NeedAllocateInForward()) continue;
    if (runtime_blob_pool_ == nullptr) {
      return Status(VEKERR_LAYER_ERR, "layer acc has no runtime_blob_pool_");
    }
    AbstractDevice* device = runtime_blob_pool_->Device();
    if (device == nullptr) return Status(VEKERR_DEVICE_UNSUPPORTED, "OK");
    const StorageSpec spec = device->SpecifyBlobStorage(blob->GetBlobDesc());
    BlobMemory* record = runtime_blob_pool_->Checkout(0, spec, true);
    Status status = record->ObtainOwnMemory();
    if (status != VEK_OK) return status;
    // The handle is set only after the record obtained its memory, so a failure leaves the blob's
    // handle unchanged.
    blob->SetHandle(record->Handle());
  }
  return Status(VEK_OK, "OK");
}

Status AbstractLayerAcc::MaterializeConstants(const std::vector<Blob*>&, bool) {
  return Status(VEK_OK, "OK");
}

Status AbstractLayerAcc::ForwardEpilogue(const std::vector<Blob*>&, const std::vector<Blob*>&) {
  return Status(VEK_OK, "OK");
}

Status AbstractLayerAcc::DecideBlobLayout(Blob* blob, bool is_output) {
  if (blob == nullptr) return Status(VEKERR_NULL_PARAM, "blob is null");
  BlobDesc desc = blob->GetBlobDesc();
  const std::vector<DataFormat> candidates =
      CandidateLayouts(desc.data_type, static_cast<int>(desc.dims.size()), is_output);
  if (candidates.empty()) {
    return Status(VEKERR_DEVICE_ACC_DATA_FORMAT, "unsupported data format for device acc");
  }
  // With candidates {first, second}, an automatic blob gets first and its descriptor is rewritten;
  // an explicit format is only checked, never changed.
  if (desc.data_format == DATA_FORMAT_AUTO) {
    desc.data_format = candidates[0];
    blob->SetBlobDesc(desc);
    return Status(VEK_OK, "OK");
  }
  if (std::find(candidates.begin(), candidates.end(), desc.data_format) != candidates.end()) {
    return Status(VEK_OK, "OK");
  }
  return Status(VEKERR_DEVICE_ACC_DATA_FORMAT, "unsupported data format for device acc");
}

}  // namespace vekliveness
