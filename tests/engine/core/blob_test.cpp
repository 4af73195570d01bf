/*
 * Exercises blob descriptors, blob flags, owned device memory, storage-size calculations, blob
 * data transfer, the layer accelerator base hooks, the context base class and the base device's
 * handle allocation. Tests that allocate share one CountingDevice registered in the device table
 * under a test-only device type, so its live-block count carries over between tests and each test
 * compares against the count it saw on entry. ScriptedAcc stands in for a real accelerator: its
 * candidate formats and folding result are fixed, and it records every layout question so the
 * order of Init's checks can be asserted. Log messages are captured through a swapped log sink
 * where their text is part of the expected result.
 */
#include "engine/core/blob.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "counting_device.h"
#include "engine/core/abstract_layer_acc.h"
#include "engine/core/blob_memory.h"
#include "engine/core/context.h"
#include "hilog/log_sink.h"

namespace vekliveness {
namespace {

using testing_support::CountingDevice;

// Device type under which the shared counting device is registered; the unregistered types 0x1234
// and 0x4321 used below differ from it, so lookups for them find no device.
constexpr DeviceType kCounting = static_cast<DeviceType>(0x7A);

// A counting device registered in the device table for blobs that allocate.
CountingDevice* Registered() {
  // A function-local static runs the registration once, on the first call, so every test shares
  // one device and its counters; the factory lambda captures `made` by reference, so it is only
  // usable while EnsureDeviceEntry runs.
  static CountingDevice* device = [] {
    auto made = std::make_shared<CountingDevice>(kCounting);
    CountingDevice* raw = made.get();
    EnsureDeviceEntry(kCounting, [&] { return made; });
    return raw;
  }();
  return device;
}

// Sets only device, data type, format and dims; the name stays empty and the data type defaults to
// float.
BlobDesc Desc(DeviceType device, DataFormat format, DimsVector dims, DataType type = DATA_TYPE_FLOAT) {
  BlobDesc desc;
  desc.device_type = device;
  desc.data_type = type;
  desc.data_format = format;
  desc.dims = dims;
  return desc;
}

TEST(BlobDescTest, Description) {
  // Dims print space-separated inside brackets, and both a default descriptor and a float one
  // print data type 0.
  EXPECT_EQ(BlobDesc().description(), "name:  data type: 0 shape: [ ]");
  BlobDesc desc = Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {1, 3, 8, 8});
  desc.name = "data";
  EXPECT_EQ(desc.description(), "name: data data type: 0 shape: [ 1 3 8 8 ]");
}

TEST(BlobTest, FlagsAndInt8) {
  Blob blob(BlobDesc{});
  EXPECT_EQ(blob.GetFlag(), 0);
  // SetFlag is checked twice: after the second call NeedAllocateInForward is false again, so a
  // blob answers for the flag it was last given.
  blob.SetFlag(DATA_FLAG_ALLOCATE_IN_FORWARD);
  EXPECT_FALSE(blob.IsConstant());
  EXPECT_TRUE(blob.NeedAllocateInForward());
  blob.SetFlag(DATA_FLAG_CHANGE_NEVER);
  EXPECT_TRUE(blob.IsConstant());
  EXPECT_FALSE(blob.NeedAllocateInForward());
  // Merging 2 into 0x10000 gives 0x10000 and into 0x10002 gives 0x10002, and BlobFlagVolatility
  // reads 2 back out of 0x10002.
  EXPECT_EQ(BlobFlagMerge(2, 0x10000), 0x10000);
  EXPECT_EQ(BlobFlagMerge(2, 0x10002), 0x10002);
  EXPECT_EQ(BlobFlagVolatility(0x10002), 2);

  // BlobInt8 forces the data type to INT8 even though the descriptor asks for float, and has no
  // quantization scales until some are set.
  BlobInt8 int8(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {1}, DATA_TYPE_FLOAT));
  EXPECT_EQ(int8.GetBlobDesc().data_type, DATA_TYPE_INT8);
  EXPECT_EQ(int8.QuantScales(), nullptr);
  // The handle constructor keeps the handle as given, offset 4 included.
  BlobInt8 on_handle(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {1}), BlobHandle{nullptr, 4});
  EXPECT_EQ(on_handle.GetBlobDesc().data_type, DATA_TYPE_INT8);
  EXPECT_EQ(on_handle.GetHandle().bytes_offset, 4u);
}

TEST(BlobTest, OwnedMemoryIsReturnedOnce) {
  CountingDevice* device = Registered();
  // The registered device is shared by all tests, so the test checks the change in live blocks,
  // not an absolute count.
  const int live_before = static_cast<int>(device->Live());
  {
    Blob blob(Desc(kCounting, DATA_FORMAT_NCHW, {2, 3}), true);
    ASSERT_NE(blob.GetHandle().base, nullptr);
    // A 2 x 3 float blob asks for 6 elements of 4 bytes each, 24 bytes.
    EXPECT_EQ(device->last_bytes, 24);
    EXPECT_TRUE(blob.OwnsMemory());
    char borrowed[8];
    blob.SetHandle(BlobHandle{borrowed, 0});  // frees the owned memory once
    EXPECT_EQ(static_cast<int>(device->Live()), live_before);
    blob.SetHandle(BlobHandle{borrowed, 4});  // frees nothing
    EXPECT_FALSE(blob.OwnsMemory());
  }
  // foreign_returns staying 0 shows the borrowed stack buffer was never passed to ReturnMemory,
  // neither by SetHandle nor by the destructor.
  EXPECT_EQ(static_cast<int>(device->Live()), live_before);
  EXPECT_EQ(device->foreign_returns, 0);
  {
    // A blob that still owns its memory when destroyed hands it back, leaving the live count
    // unchanged.
    Blob blob(Desc(kCounting, DATA_FORMAT_NCHW, {4}), true);
  }
  EXPECT_EQ(static_cast<int>(device->Live()), live_before);

  // No device for the type: a null base, and destruction does nothing.
  Blob orphan(Desc(static_cast<DeviceType>(0x1234), DATA_FORMAT_NCHW, {4}), true);
  EXPECT_EQ(orphan.GetHandle().base, nullptr);
  // A failed allocation leaves a null base as well.
  device->fail_allocations = true;
  // The refusal switch is cleared right after the one failed construction so later tests allocate
  // normally.
  Blob failed(Desc(kCounting, DATA_FORMAT_NCHW, {4}), true);
  device->fail_allocations = false;
  EXPECT_EQ(failed.GetHandle().base, nullptr);
}

TEST(BlobSizeTest, FlatAndImageSizes) {
  // NC4HW4 rounds 3 channels up to 4: 1 x 4 x 5 x 5 = 100 elements.
  EXPECT_EQ(CalculateFlatMemorySize(Desc(DEVICE_ARM, DATA_FORMAT_NC4HW4, {1, 3, 5, 5})).dims,
            (DimsVector{100}));
  EXPECT_EQ(CalculateFlatMemorySize(Desc(DEVICE_ARM, DATA_FORMAT_NHWC4, {1, 3, 5, 5})).dims,
            (DimsVector{112}));
  // NCHW needs no padding: 1 x 3 x 5 x 5 = 75 elements.
  EXPECT_EQ(CalculateFlatMemorySize(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {1, 3, 5, 5})).dims,
            (DimsVector{75}));
  // The storage spec carries the descriptor's data type, half here, along with the flattened size.
  const StorageSpec half = CalculateFlatMemorySize(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {2}, DATA_TYPE_HALF));
  EXPECT_EQ(half.data_type, DATA_TYPE_HALF);

  // Width is channel blocks times W and height is N times H: 5 channels make 2 blocks, 2 x 9 = 18
  // wide, 1 x 7 = 7 high.
  EXPECT_EQ(Calculate2DCLImageMemorySize(Desc(DEVICE_ARM, DATA_FORMAT_AUTO, {1, 5, 7, 9})).dims,
            (DimsVector{18, 7}));
  // Five dims: 4 channels form one block, 1 x 6 = 6 wide, and 2 x 3 x 5 = 30 high.
  EXPECT_EQ(Calculate2DCLImageMemorySize(Desc(DEVICE_ARM, DATA_FORMAT_IMAGE2D, {2, 4, 3, 5, 6})).dims,
            (DimsVector{6, 30}));
  // Six dims: 8 channels form two blocks, 2 x 3 x 4 = 24 wide, and 1 x 2 x 2 = 4 high.
  EXPECT_EQ(Calculate2DCLImageMemorySize(Desc(DEVICE_ARM, DATA_FORMAT_IMAGE2D, {1, 8, 2, 2, 3, 4})).dims,
            (DimsVector{24, 4}));
  EXPECT_EQ(Calculate2DCLImageMemorySize(Desc(DEVICE_ARM, static_cast<DataFormat>(1000), {3, 2, 9})).dims,
            (DimsVector{3, 6}));

  std::vector<std::string> lines;
  // Messages are collected through a replacement sink, which is restored before the ASSERT below
  // so an early return cannot leave it installed.
  auto previous = vistrel::hilog::SetLogSink(
      [&](const vistrel::hilog::LogLine& line) { lines.push_back(line.message); });
  // Seven dims and an NCHW blob are both rejected with empty dims and one log line each; NCHW
  // prints as format 0.
  EXPECT_TRUE(Calculate2DCLImageMemorySize(Desc(DEVICE_ARM, DATA_FORMAT_AUTO, {1, 1, 1, 1, 1, 1, 1})).dims.empty());
  EXPECT_TRUE(Calculate2DCLImageMemorySize(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {1})).dims.empty());
  vistrel::hilog::SetLogSink(previous);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Calculate2DCLImageMemorySize(): VEK Blob not support dims(7)\n");
  EXPECT_EQ(lines[1], "Calculate2DCLImageMemorySize(): VEK Blob format(0) not support on CLImage\n");
}

TEST(BlobTransferTest, ErrorsWithoutDeviceOrData) {
  // No device is registered for 0x4321, so both upload and download fail with DEVICE_UNSUPPORTED.
  Blob a(Desc(static_cast<DeviceType>(0x4321), DATA_FORMAT_NCHW, {1}));
  Blob b(Desc(static_cast<DeviceType>(0x4321), DATA_FORMAT_NCHW, {1}));
  Status status = UploadBlobData(&a, &b, nullptr);
  EXPECT_EQ(status, VEKERR_DEVICE_UNSUPPORTED);
  EXPECT_EQ(status.message(), "device is nil or unsupported");
  EXPECT_EQ(DownloadBlobData(&a, &b, nullptr), VEKERR_DEVICE_UNSUPPORTED);
  // A null blob is reported as a parameter error, not as an unsupported device, even though b's
  // device is unsupported too.
  EXPECT_EQ(UploadBlobData(nullptr, &b, nullptr), VEKERR_PARAM_ERR);
  Blob c(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {1}));
  Blob d(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {1}));
  // ARM blobs built without allocating have no memory to copy, which gives NULL_PARAM.
  EXPECT_EQ(UploadBlobData(&c, &d, nullptr), VEKERR_NULL_PARAM);
}

TEST(BlobTransferTest, CopiesThroughTheArmDevice) {
  // Both blobs own ARM memory for six floats; HandleAddress turns each handle into a writable
  // address.
  Blob src(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {1, 2, 1, 3}), true);
  Blob dst(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {1, 2, 1, 3}), true);
  float* s = static_cast<float*>(HandleAddress(src.GetHandle()));
  float* d = static_cast<float*>(HandleAddress(dst.GetHandle()));
  for (int i = 0; i < 6; ++i) s[i] = static_cast<float>(i) * 1.5f;
  ASSERT_EQ(UploadBlobData(&dst, &src, nullptr), VEK_OK);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d[i], s[i]);
}

// An accelerator whose candidate formats are set by the test and which records the
// blobs it was asked about.
class ScriptedAcc : public AbstractLayerAcc {
 public:
  // Init defers to the base class, which decides the layout of every output and then every input
  // through DecideBlobLayout.
  Status Init(Context* context, LayerParam* param, LayerResource* resource,
              const std::vector<Blob*>& inputs, const std::vector<Blob*>& outputs) override {
    return AbstractLayerAcc::Init(context, param, resource, inputs, outputs);
  }
  Status Reshape(const std::vector<Blob*>&, const std::vector<Blob*>&) override { return Status(); }
  Status Forward(const std::vector<Blob*>&, const std::vector<Blob*>&) override { return Status(); }
  // INT32 gets no candidates, so a layout decision for that type always fails; is_output is logged
  // so tests can see which blobs were asked about and in what order.
  std::vector<DataFormat> CandidateLayouts(DataType type, int, bool is_output) override {
    asked.push_back(is_output);
    return type == DATA_TYPE_INT32 ? std::vector<DataFormat>{} : candidates;
  }
  // Folding always fails with LAYER_ERR, so a test can see whether ForwardPrologue calls it and
  // passes its status on.
  Status PrepareConstFolding(const std::vector<Blob*>&, const std::vector<Blob*>&) override {
    ++folds;
    return Status(VEKERR_LAYER_ERR, "fold");
  }
  // Lets a test attach a runtime blob pool, which BorrowOutputMemory needs for blobs allocated in
  // forward.
  void SetPool(BlobMemoryPool* pool) { AttachRuntimeBlobPool(pool); }

  // Only NC4HW4 is offered, so AUTO resolves to it and NCHW is rejected.
  std::vector<DataFormat> candidates = {DATA_FORMAT_NC4HW4};
  std::vector<bool> asked;
  int folds = 0;
};

TEST(AbstractLayerAccTest, LayoutDecisions) {
  ScriptedAcc acc;
  Blob automatic(Desc(DEVICE_ARM, DATA_FORMAT_AUTO, {1, 3, 2, 2}));
  // An AUTO blob takes the candidate format and the descriptor is changed in place.
  EXPECT_EQ(acc.DecideBlobLayout(&automatic, true), VEK_OK);
  EXPECT_EQ(automatic.GetBlobDesc().data_format, DATA_FORMAT_NC4HW4);

  Blob planar(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {1, 3, 2, 2}));
  Status status = acc.DecideBlobLayout(&planar, false);
  EXPECT_EQ(status, VEKERR_DEVICE_ACC_DATA_FORMAT);
  EXPECT_EQ(status.message(), "unsupported data format for device acc");
  Blob int32(Desc(DEVICE_ARM, DATA_FORMAT_AUTO, {1}, DATA_TYPE_INT32));
  EXPECT_EQ(acc.DecideBlobLayout(&int32, false), VEKERR_DEVICE_ACC_DATA_FORMAT);

  // Outputs first; the first failing output stops before any input is looked at.
  acc.asked.clear();
  Blob input(Desc(DEVICE_ARM, DATA_FORMAT_AUTO, {1}));
  EXPECT_EQ(acc.Init(nullptr, nullptr, nullptr, {&input}, {&planar}), VEKERR_DEVICE_ACC_DATA_FORMAT);
  // Only the output was asked about, and the input keeps its AUTO format.
  EXPECT_EQ(acc.asked, (std::vector<bool>{true}));
  EXPECT_EQ(input.GetBlobDesc().data_format, DATA_FORMAT_AUTO);
  acc.asked.clear();
  Blob output(Desc(DEVICE_ARM, DATA_FORMAT_AUTO, {1}));
  EXPECT_EQ(acc.Init(nullptr, nullptr, nullptr, {&input}, {&output}), VEK_OK);
  // With a valid output, the output is asked first and the input second.
  EXPECT_EQ(acc.asked, (std::vector<bool>{true, false}));
}

TEST(AbstractLayerAccTest, ForwardHooks) {
  ScriptedAcc acc;
  // In the default run mode the prologue skips folding and succeeds.
  EXPECT_EQ(acc.ForwardPrologue({}, {}), VEK_OK);
  EXPECT_EQ(acc.folds, 0);
  // After run mode 1 the prologue calls PrepareConstFolding and returns its LAYER_ERR.
  acc.SelectRunMode(1);
  EXPECT_EQ(acc.ForwardPrologue({}, {}), VEKERR_LAYER_ERR);
  EXPECT_EQ(acc.folds, 1);
  EXPECT_EQ(acc.ForwardEpilogue({}, {}), VEK_OK);
  EXPECT_EQ(acc.MaterializeConstants({}, false), VEK_OK);
}

TEST(AbstractLayerAccTest, BorrowOutputMemory) {
  ScriptedAcc acc;
  Blob plain(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {4}));
  // A blob without DATA_FLAG_ALLOCATE_IN_FORWARD is skipped, so no pool is required.
  EXPECT_EQ(acc.BorrowOutputMemory({}, {&plain}), VEK_OK);  // no pool needed
  Blob in_forward(Desc(DEVICE_ARM, DATA_FORMAT_NCHW, {4}));
  in_forward.SetFlag(DATA_FLAG_ALLOCATE_IN_FORWARD);
  Status status = acc.BorrowOutputMemory({}, {&plain, &in_forward});
  EXPECT_EQ(status, VEKERR_LAYER_ERR);
  EXPECT_EQ(status.message(), "layer acc has no runtime_blob_pool_");

  // A separate device, used only by the pool, so the shared registered device's counters are
  // unaffected.
  CountingDevice device;
  Blob1DMemoryPool pool(&device);
  acc.SetPool(&pool);
  // Only the flagged blob receives memory: 4 floats, 16 bytes; the plain blob keeps a null base.
  ASSERT_EQ(acc.BorrowOutputMemory({}, {&plain, &in_forward}), VEK_OK);
  EXPECT_NE(in_forward.GetHandle().base, nullptr);
  EXPECT_EQ(plain.GetHandle().base, nullptr);
  EXPECT_EQ(device.last_bytes, 16);
  ASSERT_EQ(pool.Records().size(), 1u);
  // The pool holds a single record and its use count is 0 once the call returns.
  EXPECT_EQ((*pool.Records().begin())->UseCount(), 0);
  device.fail_allocations = true;
  // A refused device allocation surfaces as the SIZE_INVALID status CountingDevice returns.
  EXPECT_EQ(acc.BorrowOutputMemory({}, {&in_forward}), VEKERR_SIZE_INVALID);
}

// Implements only the hooks a subclass must supply; everything else is base-class behaviour under
// test.
class MinimalContext : public Context {
 public:
  Status AcceptLibraryPaths(std::vector<std::string>) override { return Status(); }
  Status GetCommandQueue(void**) override { return Status(); }
  Status LeaveForward() override { return Status(); }
  Status AwaitDevice() override { return Status(); }
};

TEST(ContextTest, BaseBehaviour) {
  MinimalContext context;
  EXPECT_EQ(context.RequestedPrecision(), PRECISION_AUTO);
  EXPECT_TRUE(context.ContextFlag());
  EXPECT_EQ(context.CachePathText(), "");
  // Sharing a command queue is not implemented in the base class; note the message names
  // SetCommandQueue.
  Status status = context.ShareCommandQueue(nullptr);
  EXPECT_EQ(status, VEKERR_NOT_IMPLEMENTED);
  EXPECT_EQ(status.message(), "Subclass of Context must implement this func SetCommandQueue");
  EXPECT_EQ(context.EnterForward(), VEK_OK);
  EXPECT_EQ(context.EnterReshape(), VEK_OK);
  EXPECT_EQ(context.LeaveReshape(), VEK_OK);
  EXPECT_EQ(context.ApplyThreadCount(4), VEK_OK);
  // The setters are read back through RequestedPrecision and CachePathText.
  context.AdoptPrecision(PRECISION_HIGH);
  context.AdoptCachePath("/tmp/x");
  EXPECT_EQ(context.RequestedPrecision(), PRECISION_HIGH);
  EXPECT_EQ(context.CachePathText(), "/tmp/x");
}

TEST(AbstractDeviceTest, BaseHandleObtainUsesOffsetZero) {
  CountingDevice device;
  BlobHandle handle{reinterpret_cast<void*>(0x10), 99};
  // Calls the base-class ObtainMemory explicitly; it fills the handle's base from the device's own
  // allocation and resets the offset from 99 to 0.
  ASSERT_EQ(device.AbstractDevice::ObtainMemory(&handle, StorageSpec{DATA_TYPE_FLOAT, {2}}), VEK_OK);
  EXPECT_EQ(handle.bytes_offset, 0u);
  // The block came from CountingDevice, so it is returned there to keep its live set balanced.
  device.ReturnMemory(handle.base);
  device.fail_allocations = true;
  BlobHandle untouched{reinterpret_cast<void*>(0x10), 99};
  // On a refused allocation the handle keeps both its old base and its old offset.
  EXPECT_NE(device.AbstractDevice::ObtainMemory(&untouched, StorageSpec{DATA_TYPE_FLOAT, {2}}), VEK_OK);
  EXPECT_EQ(untouched.base, reinterpret_cast<void*>(0x10));
  EXPECT_EQ(untouched.bytes_offset, 99u);
  // For id 1 the base device has no layouts and no fp16 support.
  EXPECT_TRUE(device.AbstractDevice::LayoutRecordFor(1)->layouts.empty());
  EXPECT_FALSE(device.AbstractDevice::PrecisionRecordFor(1)->fp16_implemented);
}

}  // namespace
}  // namespace vekliveness
