/*
 * Exercises the process-wide ARM device that DeviceForType returns: its registration, how
 * SpecifyBlobStorage turns a blob description into a single element count, how ObtainMemory and
 * ReturnMemory lay out blocks, the block copies, the context's fixed settings and scratch buffers,
 * and the per-layer-type creator and layout registries. Every test shares the one device object,
 * so creators and layout records enrolled here stay registered for later tests. The registry tests
 * therefore use their own type numbers (9001, 9101) and read the record's state before each step
 * instead of assuming it is empty.
 */
#include "engine/arm/arm_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/arm/arm_context.h"
#include "engine/core/layer_types.h"

namespace vekliveness {
namespace {

// Casts the registry entry for DEVICE_ARM. Every test relies on the first one asserting that this
// entry is not null.
ArmDevice* Arm() { return static_cast<ArmDevice*>(DeviceForType(DEVICE_ARM)); }

// Only the device, data type, format and dims are set; the remaining BlobDesc fields keep their
// defaults.
BlobDesc Desc(DataType type, DataFormat format, DimsVector dims) {
  BlobDesc desc;
  desc.device_type = DEVICE_ARM;
  desc.data_type = type;
  desc.data_format = format;
  desc.dims = dims;
  return desc;
}

// The first assertion runs before this test makes any EnsureArmDeviceEntry call of its own, so the
// device must already be in the registry.
TEST(ArmDeviceTest, RegisteredAtLoad) {
  ASSERT_NE(Arm(), nullptr);
  EXPECT_EQ(Arm()->GetDeviceType(), DEVICE_ARM);
  EXPECT_EQ(Arm()->PreferredNetworkType(), 0);
  // A second entry call keeps the device that is there.
  EXPECT_EQ(EnsureArmDeviceEntry(DEVICE_ARM), Arm());
  // A lookup of an unknown type leaves an empty entry, which the entry call keeps.
  EXPECT_EQ(DeviceForType(DEVICE_IMAGE2D), nullptr);
  // The entry call creates no ARM device for another type: it returns the existing null entry for
  // DEVICE_IMAGE2D.
  EXPECT_EQ(EnsureArmDeviceEntry(DEVICE_IMAGE2D), nullptr);
  EXPECT_EQ(DeviceForType(DEVICE_IMAGE2D), nullptr);
}

// Worked counts: a plain layout multiplies the dims (1 x 3 x 5 x 5 = 75), and NC4HW4 rounds
// channels 3 up to 4 (4 x 25 = 100). Half data rounds them to 8 under both packed formats (8 x 25
// = 200). Int8 NHWC4 rounds 5 channels to 8, giving 2 x 8 x 3 x 1 = 48. Empty dims count as one
// element, or as one padded group of 4 under NC4HW4.
TEST(ArmDeviceTest, StorageSizes) {
  const struct {
    DataType type;
    DataFormat format;
    DimsVector dims;
    int count;
  } cases[] = {
      {DATA_TYPE_FLOAT, DATA_FORMAT_NCHW, {1, 3, 5, 5}, 75},
      {DATA_TYPE_FLOAT, DATA_FORMAT_AUTO, {1, 3, 5, 5}, 75},
      {DATA_TYPE_FLOAT, DATA_FORMAT_NC4HW4, {1, 3, 5, 5}, 100},
      {DATA_TYPE_HALF, DATA_FORMAT_NC8HW8, {1, 3, 5, 5}, 200},
      {DATA_TYPE_HALF, DATA_FORMAT_NC4HW4, {1, 3, 5, 5}, 200},
      {DATA_TYPE_INT8, DATA_FORMAT_NHWC4, {2, 5, 3, 1}, 48},
      {DATA_TYPE_FLOAT, DATA_FORMAT_NCHW, {}, 1},
      {DATA_TYPE_FLOAT, DATA_FORMAT_NC4HW4, {}, 4},
      // Products past the int range or negative extents become -1: no allocation.
      {DATA_TYPE_FLOAT, DATA_FORMAT_NCHW, {65536, 65536}, -1},
      {DATA_TYPE_FLOAT, DATA_FORMAT_NC4HW4, {1, 4, 65536, 65536}, -1},
      {DATA_TYPE_FLOAT, DATA_FORMAT_NC4HW4, {1, -4, 2, 2}, -1},
  };
  // 65536 x 65536 is 2^32, past INT_MAX. A rounded channel count times 2^32 overflows the same
  // way, and a negative channel extent is refused outright.
  for (const auto& c : cases) {
    const StorageSpec spec = Arm()->SpecifyBlobStorage(Desc(c.type, c.format, c.dims));
    EXPECT_EQ(spec.data_type, c.type);
    // The spec keeps the data type unchanged and always carries a one-element dims vector holding
    // the count.
    EXPECT_EQ(spec.dims, (DimsVector{c.count}));
  }
}

// 100 floats are 400 data bytes. The block adds 64 bytes, and the data starts 16 bytes in, which
// leaves 48 spare bytes at the end.
TEST(ArmDeviceTest, BlobMemoryHasDataAtOffset16) {
  StorageSpec spec{DATA_TYPE_FLOAT, {100}};
  BlobHandle handle;
  ASSERT_EQ(Arm()->ObtainMemory(&handle, spec), VEK_OK);
  ASSERT_NE(handle.base, nullptr);
  EXPECT_EQ(handle.bytes_offset, 16u);
  // HandleAddress is base plus bytes_offset. Code that writes tensor data must use it, not base.
  EXPECT_EQ(HandleAddress(handle), static_cast<char*>(handle.base) + 16);
  // The whole block (400 + 64 bytes) is usable: 48 spare bytes after the data.
  std::memset(handle.base, 0x5A, 464);
  // ReturnMemory takes the block base, not the data address. A null pointer is accepted and
  // reported as success.
  EXPECT_EQ(Arm()->ReturnMemory(handle.base), VEK_OK);
  EXPECT_EQ(Arm()->ReturnMemory(nullptr), VEK_OK);

  // The void** overload hands back the start of the same 464-byte block, with no offset to add.
  void* raw = nullptr;
  ASSERT_EQ(Arm()->ObtainMemory(&raw, spec), VEK_OK);
  std::memset(raw, 0, 464);
  Arm()->ReturnMemory(raw);
  // A null out-pointer is not an error for this overload.
  EXPECT_EQ(Arm()->ObtainMemory(static_cast<void**>(nullptr), spec), VEK_OK);
}

// Each refusal must write null to the output pointer, so that a caller never keeps a stale block.
TEST(ArmDeviceTest, RefusedSizesAreErrors) {
  BlobHandle handle;
  StorageSpec negative{DATA_TYPE_FLOAT, {-1}};
  EXPECT_NE(Arm()->ObtainMemory(&handle, negative), VEK_OK);
  EXPECT_EQ(handle.base, nullptr);
  StorageSpec unknown_type{static_cast<DataType>(42), {10}};
  // Preset to a non-null value, so the check below shows that the failing call cleared it.
  void* raw = reinterpret_cast<void*>(1);
  EXPECT_NE(Arm()->ObtainMemory(&raw, unknown_type), VEK_OK);
  EXPECT_EQ(raw, nullptr);
  // INT32_MAX elements of 8 bytes exceed what the size computation accepts.
  StorageSpec too_large{DATA_TYPE_INT64, {INT32_MAX}};
  EXPECT_NE(Arm()->ObtainMemory(&raw, too_large), VEK_OK);
  // The image overload refuses a one-dimensional dims vector.
  EXPECT_NE(Arm()->ObtainMemory(&raw, N8UC3, DimsVector{1}), VEK_OK);
}

TEST(ArmDeviceTest, ImageMemoryRoundsByteChannels) {
  void* image = nullptr;
  // N8UC3 {1, 3, 2, 2}: 4 x 2 x 2 = 16 bytes (+ 64); NC_INT32: 48 bytes (+ 64).
  ASSERT_EQ(Arm()->ObtainMemory(&image, N8UC3, DimsVector{1, 3, 2, 2}), VEK_OK);
  // 80 bytes are written to show that the padded image size plus the 64 extra bytes is all usable.
  // Three byte channels are rounded to four, while NC_INT32 uses 3 x 4 bytes per pixel with no
  // rounding.
  std::memset(image, 1, 16 + 64);
  Arm()->ReturnMemory(image);
  ASSERT_EQ(Arm()->ObtainMemory(&image, NC_INT32, DimsVector{1, 3, 2, 2}), VEK_OK);
  std::memset(image, 1, 48 + 64);
  Arm()->ReturnMemory(image);
}

// The spec for three NC4HW4 channels holds 4 floats, so both copies include the padded fourth
// lane, as d[3] == 4 shows.
TEST(ArmDeviceTest, UploadAndDownloadCopyTheDataAddress) {
  const BlobDesc desc = Desc(DATA_TYPE_FLOAT, DATA_FORMAT_NC4HW4, {1, 3, 1, 1});
  StorageSpec spec = Arm()->SpecifyBlobStorage(desc);
  BlobHandle src, dst;
  ASSERT_EQ(Arm()->ObtainMemory(&src, spec), VEK_OK);
  ASSERT_EQ(Arm()->ObtainMemory(&dst, spec), VEK_OK);
  float* s = static_cast<float*>(HandleAddress(src));
  float* d = static_cast<float*>(HandleAddress(dst));
  for (int i = 0; i < 4; ++i) s[i] = static_cast<float>(i + 1);
  std::memset(d, 0, 16);
  // Both calls take the destination first: after upload and after download alike, dst holds src's
  // values.
  EXPECT_EQ(Arm()->UploadBlock(&dst, &src, desc, nullptr), VEK_OK);
  EXPECT_EQ(d[3], 4.0f);
  std::memset(d, 0, 16);
  EXPECT_EQ(Arm()->DownloadBlock(&dst, &src, desc, nullptr), VEK_OK);
  EXPECT_EQ(d[0], 1.0f);
  BlobHandle empty;
  // A handle that never got memory is refused as a null parameter, not copied into.
  EXPECT_EQ(Arm()->UploadBlock(&empty, &src, desc, nullptr), VEKERR_NULL_PARAM);
  Arm()->ReturnMemory(src.base);
  Arm()->ReturnMemory(dst.base);
}

// ContextForDeviceId returns a new context that the caller owns, here through unique_ptr; its
// dynamic type is ArmContext.
TEST(ArmContextTest, ThreadCountStaysOne) {
  std::unique_ptr<Context> context(Arm()->ContextForDeviceId(3));
  ArmContext* arm = dynamic_cast<ArmContext*>(context.get());
  ASSERT_NE(arm, nullptr);
  // A larger, zero or negative request is accepted with success, and the count still reads 1.
  for (int n : {8, 0, -3}) {
    EXPECT_EQ(arm->ApplyThreadCount(n), VEK_OK);
    EXPECT_EQ(arm->ThreadCount(), 1);
  }
  // Preset to an arbitrary non-null value: GetCommandQueue reports success and leaves the pointer
  // untouched.
  void* queue = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(arm->GetCommandQueue(&queue), VEK_OK);
  EXPECT_EQ(queue, reinterpret_cast<void*>(0x1234));
  // Sharing a queue, entering and leaving a forward pass, and waiting on the device all succeed
  // and change nothing that is checked here.
  EXPECT_EQ(arm->ShareCommandQueue(nullptr), VEK_OK);
  EXPECT_EQ(arm->EnterForward(), VEK_OK);
  EXPECT_EQ(arm->LeaveForward(), VEK_OK);
  EXPECT_EQ(arm->AwaitDevice(), VEK_OK);
  EXPECT_EQ(arm->RequestedPrecision(), PRECISION_AUTO);
}

// A 100-byte request yields at least 128 readable zero bytes. A smaller later request returns the
// same buffer with its contents as the last user left them. A larger request yields a buffer whose
// 256 bytes are zeroed again.
TEST(ArmContextTest, ScratchBuffers) {
  ArmContext context;
  unsigned char* first = static_cast<unsigned char*>(context.ScratchBuffer(100));
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(first[i], 0) << i;  // 128 zero bytes
  first[127] = 7;
  EXPECT_EQ(context.ScratchBuffer(64), first);
  EXPECT_EQ(first[127], 7);  // kept as the last user left it
  unsigned char* grown = static_cast<unsigned char*>(context.ScratchBuffer(200));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(grown[i], 0) << i;

  ArmContext other;
  // The second argument accepts 0, 1 and 2, but a negative value makes the call return null.
  unsigned char* third = static_cast<unsigned char*>(other.ScratchBuffer(10, 2));
  ASSERT_NE(third, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(third[i], 0);
  EXPECT_NE(other.ScratchBuffer(1, 0), nullptr);
  EXPECT_NE(other.ScratchBuffer(1, 1), nullptr);
  EXPECT_EQ(other.ScratchBuffer(1, -1), nullptr);
  // A 2^40-byte request returns null instead of failing in some other way.
  EXPECT_EQ(other.ScratchBuffer(static_cast<size_t>(1) << 40), nullptr);
}

// A minimal accelerator whose methods all succeed and which offers no layouts. Its only use is as
// a distinct dynamic type, so a test can tell which creator built an instance.
class CountingAcc : public AbstractLayerAcc {
 public:
  Status Init(Context*, LayerParam*, LayerResource*, const std::vector<Blob*>&,
              const std::vector<Blob*>&) override {
    return Status();
  }
  Status Reshape(const std::vector<Blob*>&, const std::vector<Blob*>&) override { return Status(); }
  Status Forward(const std::vector<Blob*>&, const std::vector<Blob*>&) override { return Status(); }
  std::vector<DataFormat> CandidateLayouts(DataType, int, bool) override { return {}; }
};

// Differs from CountingAcc only in its dynamic type, which marks what the replacing creator
// produced.
class OtherAcc : public CountingAcc {};

// Type 9001 has no creator at the start (the next line checks it). Each AccForLayerType call
// builds a new instance that the caller owns.
TEST(ArmRegistryTest, CreatorsAndRecords) {
  constexpr LayerType kType = 9001;
  EXPECT_EQ(Arm()->AccForLayerType(kType), nullptr);
  ArmDevice::EnrollAccCreator(kType, new TypeLayerAccCreator<CountingAcc>());
  std::unique_ptr<AbstractLayerAcc> a(Arm()->AccForLayerType(kType));
  std::unique_ptr<AbstractLayerAcc> b(Arm()->AccForLayerType(kType));
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(dynamic_cast<OtherAcc*>(a.get()), nullptr);
  // A second creator for the same type replaces the first.
  ArmDevice::EnrollAccCreator(kType, new TypeLayerAccCreator<OtherAcc>());
  std::unique_ptr<AbstractLayerAcc> c(Arm()->AccForLayerType(kType));
  EXPECT_NE(dynamic_cast<OtherAcc*>(c.get()), nullptr);

  // A type with no layout record gets a fresh, empty record on each lookup; nothing is stored for
  // it.
  auto unknown1 = Arm()->LayoutRecordFor(kType + 1);
  auto unknown2 = Arm()->LayoutRecordFor(kType + 1);
  EXPECT_TRUE(unknown1->layouts.empty());
  EXPECT_NE(unknown1.get(), unknown2.get());
  // The second registrar extends the record that the first one registered, so the formats keep
  // their registration order. The registered record is returned as the same shared object on every
  // lookup.
  ArmLayoutRegistrar first(kType, ExtendLayoutRecord(kType, DATA_FORMAT_NC4HW4));
  ArmLayoutRegistrar second(kType, ExtendLayoutRecord(kType, DATA_FORMAT_NCHW));
  auto registered = Arm()->LayoutRecordFor(kType);
  EXPECT_EQ(registered->layouts, (std::vector<DataFormat>{DATA_FORMAT_NC4HW4, DATA_FORMAT_NCHW}));
  EXPECT_EQ(registered.get(), Arm()->LayoutRecordFor(kType).get());  // the record itself
  // No precision record was enrolled for this type, and its fp16 flag reads false.
  EXPECT_FALSE(Arm()->PrecisionRecordFor(kType)->fp16_implemented);
}

// ExtendLayoutRecord always builds a new record: it copies the type's current registered record
// and appends one format. Step 1 is never registered, so step 2 starts again from an empty record.
// Step 4 shows that a duplicate format is appended as it is, not filtered out.
TEST(ArmRegistryTest, ExtendLayoutRecordAddsOneFormatToANewRecord) {
  constexpr LayerType kType = 9101;
  using Formats = std::vector<DataFormat>;
  struct Step {
    const char* name;
    DataFormat format;
    bool enrol;         // register the extended record afterwards
    Formats extended;   // what ExtendLayoutRecord returns
    Formats registered; // the type's record afterwards
  };
  const Step steps[] = {
      {"no record yet", DATA_FORMAT_NC4HW4, false, {DATA_FORMAT_NC4HW4}, {}},
      {"still none: the last extension was not registered", DATA_FORMAT_NCHW, true, {DATA_FORMAT_NCHW},
       {DATA_FORMAT_NCHW}},
      {"appended to the registered record", DATA_FORMAT_NC4HW4, true, {DATA_FORMAT_NCHW, DATA_FORMAT_NC4HW4},
       {DATA_FORMAT_NCHW, DATA_FORMAT_NC4HW4}},
      {"the same format again", DATA_FORMAT_NC4HW4, false,
       {DATA_FORMAT_NCHW, DATA_FORMAT_NC4HW4, DATA_FORMAT_NC4HW4}, {DATA_FORMAT_NCHW, DATA_FORMAT_NC4HW4}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto before = Arm()->LayoutRecordFor(kType);
    const Formats kept = before->layouts;
    auto extended = ExtendLayoutRecord(kType, step.format);
    ASSERT_NE(extended, nullptr);
    EXPECT_NE(extended.get(), before.get());
    EXPECT_EQ(extended->layouts, step.extended);
    EXPECT_EQ(before->layouts, kept);  // the record it started from is untouched
    // The registrar is a temporary destroyed at the end of this statement, yet the check below
    // still sees its record: registration outlives the registrar object.
    if (step.enrol) ArmLayoutRegistrar registrar(kType, extended);
    EXPECT_EQ(Arm()->LayoutRecordFor(kType)->layouts, step.registered);
  }
}

// Every built-in layer type has a creator. LAYER_SCALE and LAYER_ADD register an empty layout
// list, and concat lists NC4HW4 before NCHW.
TEST(ArmRegistryTest, LayoutsOfEveryRegisteredLayerType) {
  using Formats = std::vector<DataFormat>;
  struct Row {
    LayerType type;
    Formats formats;
  };
  const Row rows[] = {
      {LAYER_CONVOLUTION, {DATA_FORMAT_NC4HW4}},
      {LAYER_BATCH_NORM, {DATA_FORMAT_NC4HW4}},
      {LAYER_POOLING, {DATA_FORMAT_NC4HW4}},
      {LAYER_RELU, {DATA_FORMAT_NC4HW4}},
      {LAYER_CONCAT, {DATA_FORMAT_NC4HW4, DATA_FORMAT_NCHW}},
      {LAYER_SCALE, {}},
      {LAYER_ADD, {}},
      {LAYER_RELU6, {DATA_FORMAT_NC4HW4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "layer type " << row.type);
    EXPECT_EQ(Arm()->LayoutRecordFor(row.type)->layouts, row.formats);
    std::unique_ptr<AbstractLayerAcc> acc(Arm()->AccForLayerType(row.type));
    EXPECT_NE(acc, nullptr);
  }
}

}  // namespace
}  // namespace vekliveness
