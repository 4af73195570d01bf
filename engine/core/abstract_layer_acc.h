// The device implementation of one layer, with the base behaviour for choosing blob
// data formats and for the hooks around its forward.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/blob.h"
#include "engine/core/common.h"
#include "engine/core/status.h"

namespace vekliveness {

class BlobMemoryPool;
class Context;
struct LayerResource;  // per-layer weights of the model reader
class RawBuffer;
struct LayerParam;

typedef std::map<std::string, std::shared_ptr<RawBuffer>> ConstantTable;
typedef std::map<std::string, int> ConstantFlagTable;
typedef std::map<std::string, std::shared_ptr<Blob>> ConstantBlobMap;

class AbstractLayerAcc {
 public:
  AbstractLayerAcc() = default;
  virtual ~AbstractLayerAcc() = default;
  AbstractLayerAcc(const AbstractLayerAcc&) = delete;
  AbstractLayerAcc& operator=(const AbstractLayerAcc&) = delete;

  // Base body, called first by implementations: every output through
  // DecideBlobLayout(blob, true), then every input with false; the first failure is
  // returned.
  virtual Status Init(Context* context, LayerParam* param, LayerResource* resource,
                      const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) = 0;
  virtual Status Reshape(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) = 0;
  virtual Status Forward(const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) = 0;
  // With run mode 1, PrepareConstFolding; otherwise OK.
  virtual Status ForwardPrologue(const std::vector<Blob*>& inputs,
                                 const std::vector<Blob*>& outputs);
  virtual Status PrepareConstFolding(const std::vector<Blob*>& inputs,
                                     const std::vector<Blob*>& outputs);
  // Gives every output that needs memory during forward a new record of the runtime
  // blob pool; 0x3000 when such an output exists and no pool is attached.
  virtual Status BorrowOutputMemory(const std::vector<Blob*>& inputs,
                                    const std::vector<Blob*>& outputs);
  virtual Status MaterializeConstants(const std::vector<Blob*>& inputs, bool only_reload_shape);
  virtual Status ForwardEpilogue(const std::vector<Blob*>& inputs,
                                 const std::vector<Blob*>& outputs);
  // Resolves an automatic data format to the first candidate; a format that is not
  // a candidate, or no candidate at all, gives 0x9004.
  virtual Status DecideBlobLayout(Blob* blob, bool is_output);
  // Data formats the accelerator accepts, preferred first.
  virtual std::vector<DataFormat> CandidateLayouts(DataType data_type, int dims_size,
                                                   bool is_output) = 0;

  void AttachRuntimeBlobPool(BlobMemoryPool* pool) { runtime_blob_pool_ = pool; }
  void AttachConstantTable(ConstantTable* table) { const_resource_ = table; }
  void AttachConstantFlagTable(ConstantFlagTable* table) { const_resource_flag_ = table; }
  void SelectRunMode(int mode) { runtime_model_ = mode; }

 protected:
  BlobMemoryPool* runtime_blob_pool_ = nullptr;
  ConstantTable* const_resource_ = nullptr;
  ConstantFlagTable* const_resource_flag_ = nullptr;
  ConstantBlobMap const_blob_map_;
  int runtime_model_ = 0;
};

}  // namespace vekliveness
