// Copies between a blob and a RawBuffer of the model reader.
#pragma once

#include <memory>

#include "engine/core/blob.h"
#include "engine/model/raw_buffer.h"

namespace vekliveness {

// The blob's data into `buffer` (replaced by a new zero-filled buffer when it is empty
// or of another byte count), with the blob's data type and dims. Only blobs of device
// type 0; 0x1000 for a null blob, another device type or dims too large.
Status Blob2RawBuffer(Blob* blob, std::shared_ptr<RawBuffer>& buffer);

// The buffer's bytes into `blob`, which is replaced by a new device-type-0 blob of the
// buffer's data type and dims when it is empty or of another size. 0x1000 for a null
// buffer.
Status RawBuffer2Blob(RawBuffer* buffer, std::shared_ptr<Blob>& blob);

}  // namespace vekliveness
