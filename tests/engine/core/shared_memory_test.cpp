/*
 * Exercises SharedBlockRegistry, which keeps one device block per key of thread id, device type
 * and device id, and counts its sharers. Acquire grows the block when a larger size is asked for
 * and tells the earlier sharers' listeners of the new base. Relinquish frees the block when the
 * last sharer leaves, and Peek reads an entry without changing it. The registry is reached only
 * through static calls, so each test uses its own device type to keep its entries apart from the
 * other tests'. CountingDevice tallies what the device hands out and takes back.
 */
#include "engine/core/shared_memory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "counting_device.h"

namespace vekliveness {
namespace {

using testing_support::CountingDevice;

// Records each base passed on relocation, in order, so a test can check which listener was told
// and of which block.
struct RecordingListener : ISharedMemoryChangeListener {
  void SharedMemoryRelocated(void* new_base) override { bases.push_back(new_base); }
  std::vector<void*> bases;
};

TEST(SharedBlockRegistryTest, GrowsRelocatesAndReturnsWithTheLastSharer) {
  // Type 0x71 is the same key that Peek is given below.
  CountingDevice device(static_cast<DeviceType>(0x71));
  const auto me = std::this_thread::get_id();
  RecordingListener first, second;
  Status status;
  // The first acquire creates the block at exactly the size asked for, and the device sees that
  // size as its last request.
  SharedBlock a = SharedBlockRegistry::Acquire(1000, me, &device, 0, &first, status);
  ASSERT_EQ(status, VEK_OK);
  EXPECT_EQ(a.size, 1000);
  EXPECT_EQ(a.share_count, 1);
  EXPECT_EQ(device.last_bytes, 1000);
  // A larger request on the same key replaces the 1000-byte block with a 3000-byte one at a new
  // base and raises the sharer count to 2.
  SharedBlock b = SharedBlockRegistry::Acquire(3000, me, &device, 0, &second, status);
  ASSERT_EQ(status, VEK_OK);
  EXPECT_EQ(b.size, 3000);
  EXPECT_EQ(b.share_count, 2);
  EXPECT_NE(b.data, a.data);
  // The first sharer is told of the new block; the grower is not told of its own growth.
  EXPECT_EQ(first.bases, (std::vector<void*>{b.data}));
  EXPECT_TRUE(second.bases.empty());
  EXPECT_EQ(device.Live(), 1u);  // the old block went back

  // Relinquish names the listener that is leaving; the one sharer left keeps the grown block.
  SharedBlockRegistry::Relinquish(me, &device, 0, &first);
  SharedBlock left = SharedBlockRegistry::Peek(me, 0x71, 0);
  EXPECT_EQ(left.share_count, 1);
  EXPECT_EQ(left.data, b.data);
  SharedBlockRegistry::Relinquish(me, &device, 0, &second);
  // Once the last sharer leaves, the entry reads as empty, the device holds nothing and
  // foreign_returns stays zero.
  EXPECT_EQ(SharedBlockRegistry::Peek(me, 0x71, 0).data, nullptr);
  EXPECT_EQ(device.Live(), 0u);
  EXPECT_EQ(device.foreign_returns, 0);
}

// A smaller request joins the existing block: the base is the same, the size stays at the larger
// 3000, the device allocates once and no listener is told. Releasing the sharers in either order
// still frees the block.
TEST(SharedBlockRegistryTest, LargerFirstMeansNoRelocation) {
  CountingDevice device(static_cast<DeviceType>(0x72));
  const auto me = std::this_thread::get_id();
  RecordingListener first, second;
  Status status;
  SharedBlock a = SharedBlockRegistry::Acquire(3000, me, &device, 0, &first, status);
  SharedBlock b = SharedBlockRegistry::Acquire(1000, me, &device, 0, &second, status);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(b.size, 3000);
  EXPECT_EQ(device.obtained, 1);
  EXPECT_TRUE(first.bases.empty());
  SharedBlockRegistry::Relinquish(me, &device, 0, &second);
  SharedBlockRegistry::Relinquish(me, &device, 0, &first);
  EXPECT_EQ(device.Live(), 0u);
}

// Each thread and each device id gets a block of its own, and each of those blocks has one sharer.
TEST(SharedBlockRegistryTest, KeysSeparateThreadsAndDeviceIds) {
  CountingDevice device(static_cast<DeviceType>(0x73));
  RecordingListener here, there, other_id;
  Status status;
  const auto me = std::this_thread::get_id();
  SharedBlock mine = SharedBlockRegistry::Acquire(100, me, &device, 0, &here, status);
  SharedBlock second_id = SharedBlockRegistry::Acquire(100, me, &device, 1, &other_id, status);
  SharedBlock theirs;
  std::thread::id their_id;
  // The other thread acquires under its own id. Its block outlives the thread, and the main thread
  // later relinquishes it by passing that id, since Relinquish takes the id as an argument.
  std::thread([&] {
    their_id = std::this_thread::get_id();
    Status s;
    theirs = SharedBlockRegistry::Acquire(100, their_id, &device, 0, &there, s);
  }).join();
  EXPECT_NE(mine.data, theirs.data);
  EXPECT_NE(mine.data, second_id.data);
  EXPECT_EQ(mine.share_count, 1);
  EXPECT_EQ(theirs.share_count, 1);
  SharedBlockRegistry::Relinquish(me, &device, 0, &here);
  SharedBlockRegistry::Relinquish(me, &device, 1, &other_id);
  SharedBlockRegistry::Relinquish(their_id, &device, 0, &there);
  EXPECT_EQ(device.Live(), 0u);
}

// When the device cannot supply the larger block, Acquire reports VEKERR_SIZE_INVALID and returns
// an empty block. The existing entry keeps its base and its count, and no listener hears of a
// move.
TEST(SharedBlockRegistryTest, FailedGrowthChangesNothing) {
  CountingDevice device(static_cast<DeviceType>(0x74));
  const auto me = std::this_thread::get_id();
  RecordingListener first, second;
  Status status;
  SharedBlock a = SharedBlockRegistry::Acquire(100, me, &device, 0, &first, status);
  device.fail_allocations = true;
  SharedBlock failed = SharedBlockRegistry::Acquire(500, me, &device, 0, &second, status);
  EXPECT_EQ(status, VEKERR_SIZE_INVALID);
  EXPECT_EQ(failed.data, nullptr);
  EXPECT_EQ(failed.size, 0);
  SharedBlock kept = SharedBlockRegistry::Peek(me, 0x74, 0);
  EXPECT_EQ(kept.data, a.data);
  EXPECT_EQ(kept.share_count, 1);
  EXPECT_TRUE(first.bases.empty());
  Status null_device;
  // A null device yields no block and the status VEKERR_DEVICE_UNSUPPORTED.
  EXPECT_EQ(SharedBlockRegistry::Acquire(1, me, nullptr, 0, &first, null_device).data, nullptr);
  EXPECT_EQ(null_device, VEKERR_DEVICE_UNSUPPORTED);
  SharedBlockRegistry::Relinquish(me, &device, 0, &first);
  EXPECT_EQ(device.Live(), 0u);
}

}  // namespace
}  // namespace vekliveness
