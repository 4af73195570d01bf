/*
 * Tests the memory layer under the blob manager. StorageSpecBytes turns a spec into a byte size. A
 * BlobMemory record counts its uses and either owns device memory or points into another block. A
 * pool checks records out by best fit, takes them back into per-type free lists, and grows a
 * reused record when it is too small. Assignment strategies then give every record in the pool its
 * memory, either at offsets in one caller block or as separate device allocations. MemoryModeState
 * gates use until memory is set and, for shared memory, to one thread.
 */
#include "engine/core/blob_memory.h"

#include <gtest/gtest.h>

#include <memory>

#include "counting_device.h"
#include "engine/core/memory_assign.h"

namespace vekliveness {
namespace {

using testing_support::CountingDevice;

// A rank-1 spec of count elements.
StorageSpec Flat(DataType type, int count) { return StorageSpec{type, {count}}; }
// A rank-2 float spec.
StorageSpec Image(int w, int h) { return StorageSpec{DATA_TYPE_FLOAT, {w, h}}; }

// Rank 1 is count x element size. Rank 2 is w x h x 4 x element size, e.g. 3 x 5 x 4 x 4 = 240.
// Ranks 0 and 3 give 0, and an unknown type gives a negative value.
TEST(StorageSpecBytesTest, Ranks) {
  EXPECT_EQ(StorageSpecBytes(Flat(DATA_TYPE_FLOAT, 100)), 400);
  EXPECT_EQ(StorageSpecBytes(Flat(DATA_TYPE_INT8, 3)), 3);
  EXPECT_EQ(StorageSpecBytes(Image(3, 5)), 3 * 5 * 4 * 4);
  EXPECT_EQ(StorageSpecBytes(StorageSpec{DATA_TYPE_FLOAT, {1, 2, 3}}), 0);
  EXPECT_EQ(StorageSpecBytes(StorageSpec{DATA_TYPE_FLOAT, {}}), 0);
  EXPECT_LT(StorageSpecBytes(Flat(static_cast<DataType>(99), 10)), 0);
  // 2^31-1 x 16 still fits in 64 bits.
  EXPECT_EQ(StorageSpecBytes(Image(INT32_MAX, 1)), int64_t{INT32_MAX} * 16);
  EXPECT_EQ(StorageSpecBytes(Image(INT32_MAX, INT32_MAX)), -1);  // past 64 bits: flagged
}

// DropUse returns true while a use was left to drop; at zero it returns false and the count stays
// at 0.
TEST(BlobMemoryTest, UseCountsAndOwnMemory) {
  CountingDevice device;
  {
    Blob1DMemory record(&device, Flat(DATA_TYPE_FLOAT, 8), 2);
    EXPECT_TRUE(record.DropUse());
    EXPECT_TRUE(record.DropUse());
    EXPECT_FALSE(record.DropUse());
    EXPECT_EQ(record.UseCount(), 0);
    ASSERT_EQ(record.ObtainOwnMemory(), VEK_OK);
    EXPECT_NE(record.Handle().base, nullptr);
    // 8 floats x 4 bytes.
    EXPECT_EQ(device.last_bytes, 32);
  }
  EXPECT_EQ(device.Live(), 0u);  // the record returned what it obtained

  char shared[16];
  {
    Blob1DMemory record(&device, Flat(DATA_TYPE_FLOAT, 2), 1);
    record.PointAt(shared, 8);
    EXPECT_EQ(record.Handle().base, shared);
    EXPECT_EQ(record.Handle().bytes_offset, 8u);
  }
  EXPECT_EQ(device.foreign_returns, 0);  // memory pointed at is never returned

  // A failed allocation leaves the record without memory and not owning.
  device.fail_allocations = true;
  Blob1DMemory failing(&device, Flat(DATA_TYPE_FLOAT, 2), 1);
  EXPECT_EQ(failing.ObtainOwnMemory(), VEKERR_SIZE_INVALID);
  EXPECT_EQ(failing.Handle().base, nullptr);
  EXPECT_FALSE(failing.OwnsMemory());
}

// 1D growth compares bytes: 3072 int8 bytes is under the 4096 held, so the spec stays. 5000 is
// above, so the requested spec replaces it.
TEST(BlobMemoryTest, Growth) {
  CountingDevice device;
  Blob1DMemory flat(&device, Flat(DATA_TYPE_FLOAT, 1024), 1);  // 4096 bytes
  flat.GrowTo(Flat(DATA_TYPE_INT8, 3072));                     // smaller: kept
  EXPECT_EQ(flat.Spec().data_type, DATA_TYPE_FLOAT);
  EXPECT_EQ(flat.Spec().dims, (DimsVector{1024}));
  flat.GrowTo(Flat(DATA_TYPE_INT8, 5000));
  EXPECT_EQ(flat.Spec().data_type, DATA_TYPE_INT8);
  EXPECT_EQ(flat.Spec().dims, (DimsVector{5000}));

  Blob2DMemory image(&device, Image(64, 64), 1);
  // 2D growth takes the larger of each dim, {64,64} with {32,80} giving {64,80}, and the request's
  // data type.
  image.GrowTo(StorageSpec{DATA_TYPE_HALF, {32, 80}});
  EXPECT_EQ(image.Spec().data_type, DATA_TYPE_HALF);
  EXPECT_EQ(image.Spec().dims, (DimsVector{64, 80}));
}

// Checkout's last argument set to true forces a new record; false lets it take one from the free
// list.
TEST(BlobMemoryPoolTest, OneDimBestFitReusesAndGrows) {
  CountingDevice device;
  Blob1DMemoryPool pool(&device);
  BlobMemory* big = pool.Checkout(1, Flat(DATA_TYPE_FLOAT, 1024), false);  // 4096 bytes
  pool.GiveBack(big);
  // An int8 request of 3072 bytes reuses the float record, which keeps its spec.
  BlobMemory* reused = pool.Checkout(3, Flat(DATA_TYPE_INT8, 3072), false);
  EXPECT_EQ(reused, big);
  // The use count is the one requested, not the earlier one.
  EXPECT_EQ(reused->UseCount(), 3);
  EXPECT_EQ(reused->Spec().data_type, DATA_TYPE_FLOAT);
  EXPECT_EQ(StorageSpecBytes(reused->Spec()), 4096);

  BlobMemory* small = pool.Checkout(1, Flat(DATA_TYPE_INT8, 1024), false);
  BlobMemory* large = pool.Checkout(1, Flat(DATA_TYPE_INT8, 8192), false);
  pool.GiveBack(small);
  pool.GiveBack(large);
  // 3072 bytes: the 1024-byte record is nearer (2048 against 5120) and grows.
  BlobMemory* taken = pool.Checkout(1, Flat(DATA_TYPE_INT8, 3072), false);
  EXPECT_EQ(taken, small);
  EXPECT_EQ(taken->Spec().dims, (DimsVector{3072}));
  // The only free record left is taken even though it is far larger.
  EXPECT_EQ(pool.Checkout(1, Flat(DATA_TYPE_INT8, 1), false), large);
  EXPECT_EQ(pool.TakeBestFit(Flat(DATA_TYPE_INT8, 1)), nullptr);
  EXPECT_EQ(pool.Records().size(), 3u);
  EXPECT_EQ(pool.TotalBytes(), 4096 + 3072 + 8192);
}

// Between equal distances the record given back last wins.
TEST(BlobMemoryPoolTest, TiesGoToTheLastReleasedAndNewRecordsSkipTheList) {
  CountingDevice device;
  Blob1DMemoryPool pool(&device);
  BlobMemory* a = pool.Checkout(1, Flat(DATA_TYPE_INT8, 100), false);
  BlobMemory* b = pool.Checkout(1, Flat(DATA_TYPE_INT8, 300), false);
  pool.GiveBack(a);
  pool.GiveBack(b);
  EXPECT_EQ(pool.Checkout(1, Flat(DATA_TYPE_INT8, 200), false), b);  // distance 100 each
  pool.GiveBack(b);
  BlobMemory* fresh = pool.Checkout(1, Flat(DATA_TYPE_INT8, 100), true);
  EXPECT_NE(fresh, a);
  EXPECT_NE(fresh, b);
  // The free list still holds a, which the forced checkout skipped.
  EXPECT_EQ(pool.Checkout(1, Flat(DATA_TYPE_INT8, 100), false), a);
}

// A record covers a request when each dim is at least as large. Otherwise growth is priced in
// bytes and weighed against the request's own size.
TEST(BlobMemoryPoolTest, TwoDimFitCoversOrGrows) {
  CountingDevice device;
  Blob2DMemoryPool pool(&device);
  BlobMemory* square = pool.Checkout(1, Image(64, 64), false);
  pool.GiveBack(square);
  // 32 x 80 is not covered (smaller in dims[1]); growth costs 64 x 80 - 64 x 64 =
  // 1024 elements (16384 bytes), below the request's 40960 bytes: taken and grown.
  BlobMemory* grown = pool.Checkout(1, Image(32, 80), false);
  EXPECT_EQ(grown, square);
  EXPECT_EQ(grown->Spec().dims, (DimsVector{64, 80}));
  pool.GiveBack(grown);
  // A growth that costs more than the request is refused: 1 x 100 would have to
  // become 100 x 100 for a request of 100 x 1.
  EXPECT_EQ(pool.Checkout(1, Image(60, 60), false), square);  // covering
  BlobMemory* narrow = pool.Checkout(1, Image(1, 100), true);
  pool.GiveBack(narrow);
  BlobMemory* wide = pool.Checkout(1, Image(100, 1), false);
  // Growing 1 x 100 to 100 x 100 costs 9900 x 16 bytes against a request of 100 x 16, so a new
  // record is made.
  EXPECT_NE(wide, narrow);
  // A covering record wins over one that would grow more cheaply.
  BlobMemory* cover = pool.Checkout(1, Image(10, 10), true);
  BlobMemory* almost = pool.Checkout(1, Image(9, 10), true);
  pool.GiveBack(cover);
  pool.GiveBack(almost);
  EXPECT_EQ(pool.Checkout(1, Image(10, 10), false), cover);
  // Free lists are per data type.
  BlobMemory* half = pool.Checkout(1, StorageSpec{DATA_TYPE_HALF, {8, 8}}, true);
  pool.GiveBack(half);
  // The float list holds narrow and almost; almost covers 8 x 8. The node is the caller's to
  // delete, and its record stays in the pool.
  BlobMemoryNode* node = pool.TakeBestFit(Image(8, 8));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->record, almost);
  delete node;
  node = pool.TakeBestFit(StorageSpec{DATA_TYPE_HALF, {8, 8}});
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->record, half);
  delete node;
}

// DiscardAll clears the records, the free lists and the byte total, and gives back what was
// allocated.
TEST(BlobMemoryPoolTest, DiscardAllEmptiesEverything) {
  CountingDevice device;
  Blob1DMemoryPool pool(&device);
  MemorySeperateAssignStrategy separate;
  BlobMemory* a = pool.Checkout(1, Flat(DATA_TYPE_FLOAT, 10), false);
  pool.Checkout(1, Flat(DATA_TYPE_FLOAT, 20), false);
  pool.GiveBack(a);
  ASSERT_EQ(pool.ApplyStrategy(separate), VEK_OK);
  EXPECT_EQ(device.Live(), 2u);
  pool.DiscardAll();
  EXPECT_EQ(pool.TotalBytes(), 0);
  EXPECT_TRUE(pool.Records().empty());
  EXPECT_EQ(pool.TakeBestFit(Flat(DATA_TYPE_FLOAT, 10)), nullptr);
  EXPECT_EQ(device.Live(), 0u);
}

// A 2D pool only for an image device with rank 2; rank 1 gives a 1D pool on any device, and rank 3
// gives none.
TEST(BlobMemoryPoolTest, MakePoolByDeviceAndRank) {
  CountingDevice arm(DEVICE_ARM);
  CountingDevice image(DEVICE_IMAGE2D);
  std::unique_ptr<BlobMemoryPool> p1(MakeBlobMemoryPool(&arm, 2));
  EXPECT_NE(dynamic_cast<Blob1DMemoryPool*>(p1.get()), nullptr);
  std::unique_ptr<BlobMemoryPool> p2(MakeBlobMemoryPool(&image, 2));
  EXPECT_NE(dynamic_cast<Blob2DMemoryPool*>(p2.get()), nullptr);
  std::unique_ptr<BlobMemoryPool> p3(MakeBlobMemoryPool(&image, 1));
  EXPECT_NE(dynamic_cast<Blob1DMemoryPool*>(p3.get()), nullptr);
  EXPECT_EQ(MakeBlobMemoryPool(&image, 3), nullptr);
}

TEST(MemoryAssignTest, UnifyPlacesEndToEndAndSeparateStopsAtFirstFailure) {
  CountingDevice device;
  Blob1DMemoryPool pool(&device);
  BlobMemory* r100 = pool.Checkout(1, Flat(DATA_TYPE_INT8, 100), true);
  BlobMemory* r60 = pool.Checkout(1, Flat(DATA_TYPE_INT8, 60), true);
  BlobMemory* r40 = pool.Checkout(1, Flat(DATA_TYPE_INT8, 40), true);
  char block[200];
  MemoryUnifyAssignStrategy unify(block);
  ASSERT_EQ(pool.ApplyStrategy(unify), VEK_OK);
  // Offsets follow the set's order (record addresses).
  uint64_t expected = 0;
  for (BlobMemory* record : pool.Records()) {
    EXPECT_EQ(record->Handle().base, block);
    EXPECT_EQ(record->Handle().bytes_offset, expected);
    expected += static_cast<uint64_t>(StorageSpecBytes(record->Spec()));
  }
  // 100 + 60 + 40 bytes fill the 200-byte block exactly.
  EXPECT_EQ(expected, 200u);
  (void)r100;
  (void)r60;
  (void)r40;

  device.fail_allocations = true;
  MemorySeperateAssignStrategy separate;
  // Separate allocation stops at the first failed allocation and reports it.
  EXPECT_EQ(pool.ApplyStrategy(separate), VEKERR_SIZE_INVALID);
  device.fail_allocations = false;
  EXPECT_EQ(pool.ApplyStrategy(separate), VEK_OK);
  EXPECT_EQ(device.Live(), 3u);
}

// Mode 2 is unready until MarkMemorySet. Mode 1 is also refused from any other thread once set.
TEST(MemoryModeStateTest, ReadinessAndThreads) {
  std::unique_ptr<MemoryModeState> others(MakeMemoryModeState(2));
  EXPECT_EQ(others->CheckReady(), VEKERR_MEMORY_NOT_SET);
  EXPECT_EQ(others->CheckReady().message(), "memory is not set");
  others->MarkMemorySet();
  EXPECT_EQ(others->CheckReady(), VEK_OK);

  std::unique_ptr<MemoryModeState> shared(MakeMemoryModeState(1));
  EXPECT_EQ(shared->CheckReady(), VEKERR_MEMORY_NOT_SET);
  shared->MarkMemorySet();
  EXPECT_EQ(shared->CheckReady(), VEK_OK);
  Status from_other_thread;
  std::thread([&] { from_other_thread = shared->CheckReady(); }).join();
  EXPECT_EQ(from_other_thread, VEKERR_SHARED_MEMORY_THREAD);
  EXPECT_EQ(from_other_thread.message(), "memory canbe shared only in the same thread");
}

}  // namespace
}  // namespace vekliveness
