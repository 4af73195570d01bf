/*
 * Checks Blob2RawBuffer, which copies a naive-device blob's bytes, element type and dims into a
 * RawBuffer, reusing the caller's buffer when its size fits. RawBuffer2Blob goes the other way,
 * creating a naive blob or filling one of matching size in place. The error tests pin the null,
 * device, missing-data, overflow and unknown-type results.
 */
#include "engine/core/raw_buffer_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vekliveness {
namespace {

// The blob descriptor is on DEVICE_NAIVE with float by default; its other fields stay at their
// defaults.
BlobDesc Naive(DimsVector dims, DataType type = DATA_TYPE_FLOAT) {
  BlobDesc desc;
  desc.device_type = DEVICE_NAIVE;
  desc.data_type = type;
  desc.dims = dims;
  return desc;
}

// Two by three floats give 24 bytes. On the second call the same RawBuffer object is kept, yet its
// bytes are copied again, so the changed data[0] shows up as 9.
TEST(RawBufferTransferTest, BlobToBuffer) {
  float data[6] = {1, 2, 3, 4, 5, 6};
  Blob blob(Naive({2, 3}), BlobHandle{data, 0});
  std::shared_ptr<RawBuffer> buffer;
  ASSERT_EQ(Blob2RawBuffer(&blob, buffer), VEK_OK);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->StoredBytes(), 24);
  EXPECT_EQ(buffer->ElementKind(), DATA_TYPE_FLOAT);
  EXPECT_EQ(buffer->ShapeCopy(), (DimsVector{2, 3}));
  EXPECT_EQ(std::memcmp(buffer->GetData<float>(), data, 24), 0);
  // A buffer of the right size is reused.
  RawBuffer* same = buffer.get();
  data[0] = 9;
  ASSERT_EQ(Blob2RawBuffer(&blob, buffer), VEK_OK);
  EXPECT_EQ(buffer.get(), same);
  EXPECT_EQ(buffer->GetData<float>()[0], 9.0f);

  // Empty dims and no data: a zero-byte buffer.
  Blob empty(Naive({}));
  std::shared_ptr<RawBuffer> none;
  ASSERT_EQ(Blob2RawBuffer(&empty, none), VEK_OK);
  EXPECT_EQ(none->StoredBytes(), 0);
}

// The input 65536 x 65536 elements has an element count above the int range and is refused with
// VEKERR_PARAM_ERR. The same code comes back for a data type value the size calculation does not
// accept. A blob with no data gives VEKERR_NULL_PARAM.
TEST(RawBufferTransferTest, BlobToBufferErrors) {
  std::shared_ptr<RawBuffer> buffer;
  Status status = Blob2RawBuffer(nullptr, buffer);
  EXPECT_EQ(status, VEKERR_PARAM_ERR);
  EXPECT_EQ(status.message(), "blob is null");
  BlobDesc arm = Naive({2});
  arm.device_type = DEVICE_ARM;
  Blob on_arm(arm);
  status = Blob2RawBuffer(&on_arm, buffer);
  EXPECT_EQ(status.message(), "Blob2RawBuffer dont support device type");
  Blob without_data(Naive({4}));
  EXPECT_EQ(Blob2RawBuffer(&without_data, buffer), VEKERR_NULL_PARAM);
  char byte = 0;
  Blob huge(Naive({65536, 65536}), BlobHandle{&byte, 0});
  EXPECT_EQ(Blob2RawBuffer(&huge, buffer), VEKERR_PARAM_ERR);
  Blob unknown(Naive({2}, static_cast<DataType>(77)), BlobHandle{&byte, 0});
  EXPECT_EQ(Blob2RawBuffer(&unknown, buffer), VEKERR_PARAM_ERR);
}

// The created blob takes the buffer's dims with DATA_FORMAT_AUTO. Three floats (12 bytes) fit the
// target blob, so the bytes land in target itself. The 16-byte {4} buffer does not fit, so the
// blob is replaced.
TEST(RawBufferTransferTest, BufferToBlob) {
  std::shared_ptr<Blob> blob;
  Status status = RawBuffer2Blob(nullptr, blob);
  EXPECT_EQ(status, VEKERR_PARAM_ERR);
  EXPECT_EQ(status.message(), "RawBuffer2Blob:: buffer is null");

  const float values[3] = {1, 2, 3};
  RawBuffer buffer(12, reinterpret_cast<const char*>(values), {3});
  ASSERT_EQ(RawBuffer2Blob(&buffer, blob), VEK_OK);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->GetBlobDesc().device_type, DEVICE_NAIVE);
  EXPECT_EQ(blob->GetBlobDesc().dims, (DimsVector{3}));
  EXPECT_EQ(blob->GetBlobDesc().data_format, DATA_FORMAT_AUTO);
  // No device is registered for device type 0: the blob has no memory.
  EXPECT_EQ(blob->GetHandle().base, nullptr);

  // A blob of the right size with memory receives the bytes.
  float target[3] = {0, 0, 0};
  blob = std::make_shared<Blob>(Naive({3}), BlobHandle{target, 0});
  ASSERT_EQ(RawBuffer2Blob(&buffer, blob), VEK_OK);
  EXPECT_EQ(target[2], 3.0f);
  // A blob of another size is replaced.
  Blob* before = blob.get();
  RawBuffer bigger(16, {4});
  ASSERT_EQ(RawBuffer2Blob(&bigger, blob), VEK_OK);
  EXPECT_NE(blob.get(), before);
}

}  // namespace
}  // namespace vekliveness
