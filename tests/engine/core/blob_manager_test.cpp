/*
 * Tests the blob manager, which turns a network description into named blobs and plans their
 * memory. Each test builds a description with Net, calls Init to create the blobs, sets the dims
 * that shape inference would give, then calls AllocateBlobMemory to check records out of a pool so
 * that later blobs reuse earlier ones. EnsureMemoryReady is called after that. Which blobs share
 * memory is read through Same, which compares base and offset. Share mode 0 takes memory from the
 * CountingDevice, mode 2 waits for the caller's block, and mode 1 uses one block per thread and
 * device.
 */
#include "engine/core/blob_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "counting_device.h"

namespace vekliveness {
namespace {

using testing_support::CountingDevice;

// A description built from (inputs -> outputs) layer lines.
struct Net {
  // Holds the blob names, input shapes, layers in run order and output names that Init reads.
  NetStructure structure;
  // Each input both gets a shape and joins the blob set, so Init can find it by name.
  void Input(const std::string& name, DimsVector dims) {
    structure.input_shapes[name] = dims;
    structure.blobs.insert(name);
  }
  // Layers run in the order pushed, and that index is what UseCountAfter takes. The quantized flag
  // is read by Init when it picks the format of the inputs this layer consumes.
  void Layer(std::vector<std::string> inputs, std::vector<std::string> outputs,
             bool quantized = false) {
    auto info = std::make_shared<LayerInfo>();
    info->inputs = inputs;
    info->outputs = outputs;
    info->param = std::make_shared<LayerParam>();
    info->param->quantized = quantized;
    for (const auto& n : inputs) structure.blobs.insert(n);
    for (const auto& n : outputs) structure.blobs.insert(n);
    structure.layers.push_back(info);
  }
  void Output(const std::string& name) { structure.outputs.insert(name); }
};

// Device type 0x77 unless a test needs another; mode selects how the plan gets its memory.
NetworkConfig Config(int mode, int device_type = 0x77) {
  NetworkConfig config;
  config.device_type = device_type;
  config.share_memory_mode = mode;
  return config;
}

// Gives every non-input blob of the net the same dims as the input (the layers'
// shape inference does this in a network).
void ShapeAll(BlobManager& manager, Net& net, DimsVector dims) {
  // The loop covers every name in the blob set, inputs included, so the given dims also overwrite
  // the input shapes.
  for (const auto& name : net.structure.blobs) manager.BlobByName(name)->GetBlobDesc().dims = dims;
}

void* Base(BlobManager& m, const std::string& name) { return m.BlobByName(name)->GetHandle().base; }
uint64_t Offset(BlobManager& m, const std::string& name) {
  return m.BlobByName(name)->GetHandle().bytes_offset;
}
// Two blobs share memory when their data addresses coincide.
bool Same(BlobManager& m, const std::string& a, const std::string& b) {
  // Base alone is not enough: in mode 2 every blob has the caller's block as base and only the
  // offset tells records apart.
  return Base(m, a) == Base(m, b) && Offset(m, a) == Offset(m, b);
}

// Chain in -> a -> b -> c, each blob 8 floats.
TEST(BlobManagerTest, ChainReusesMemoryAndReturnsEverything) {
  CountingDevice device;
  {
    Net net;
    net.Input("in", {1, 2, 2, 2});
    net.Layer({"in"}, {"a"});
    net.Layer({"a"}, {"b"});
    net.Layer({"b"}, {"c"});
    net.Output("c");
    BlobManager manager(&device);
    NetworkConfig config = Config(0);
    ASSERT_EQ(manager.Init(config, &net.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
    ShapeAll(manager, net, {1, 2, 2, 2});
    ASSERT_EQ(manager.AllocateBlobMemory(0), VEK_OK);
    EXPECT_EQ(manager.EnsureMemoryReady(), VEK_OK);
    // b does not reuse a (a is released only after b got its record); c reuses a.
    EXPECT_FALSE(Same(manager, "a", "b"));
    EXPECT_TRUE(Same(manager, "a", "c"));
    EXPECT_FALSE(Same(manager, "in", "b"));
    EXPECT_FALSE(Same(manager, "in", "c"));
    // Three device allocations, one per pool record.
    EXPECT_EQ(device.obtained, 3);  // in, a/c, b
    // Three records of 8 floats at 4 bytes: 96 bytes.
    EXPECT_EQ(manager.PooledByteTotal(), 3 * 8 * 4);
    // The pool record holds the memory; the blob only points at it.
    EXPECT_FALSE(manager.BlobByName("a")->OwnsMemory());
    EXPECT_EQ(manager.BlobByName("zzz"), nullptr);
  }
  // Leaving the scope gives back every allocation, and only allocations that came from this
  // device.
  EXPECT_EQ(device.Live(), 0u);
  EXPECT_EQ(device.foreign_returns, 0);
}

// Layer indices are 0 in->a, 1 a->b, 2 a,b->c, 3 c->d, 4 d->e, 5 e->f, 6 in->g.
TEST(BlobManagerTest, ReleaseAfterLastReaderOutputsAndInputsKept) {
  CountingDevice device;
  Net net;
  net.Input("in", {4});
  net.Layer({"in"}, {"a"});
  net.Layer({"a"}, {"b"});
  net.Layer({"a", "b"}, {"c"});  // a is read by two layers
  net.Layer({"c"}, {"d"});
  net.Layer({"d"}, {"e"});
  net.Layer({"e"}, {"f"});
  net.Layer({"in"}, {"g"});
  net.Output("c");  // an output that a later layer also reads
  net.Output("f");
  net.Output("g");
  BlobManager manager(&device);
  NetworkConfig config = Config(0);
  ASSERT_EQ(manager.Init(config, &net.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
  ShapeAll(manager, net, {4});
  ASSERT_EQ(manager.AllocateBlobMemory(0), VEK_OK);
  // a is read by layers 1 and 2.
  EXPECT_EQ(manager.UseCountAfter(0, "a"), 2);
  EXPECT_EQ(manager.UseCountAfter(2, "c"), 2);  // one reader, plus one for an output
  EXPECT_EQ(manager.UseCountAfter(6, "g"), 1);  // no reader
  // a stays alive through layer 2, so c cannot take it; d can (a and b free by then).
  EXPECT_FALSE(Same(manager, "a", "c"));
  EXPECT_FALSE(Same(manager, "b", "c"));
  // Layer 2 releases a, then b: of the two equal fits, d takes the one released
  // last.
  EXPECT_TRUE(Same(manager, "d", "b"));
  EXPECT_FALSE(Same(manager, "d", "a"));
  // c (an output) is never given back: nothing later shares it.
  for (const char* later : {"d", "e", "f", "g"}) EXPECT_FALSE(Same(manager, "c", later)) << later;
  // The input is never given back either.
  for (const char* other : {"a", "b", "c", "d", "e", "f", "g"}) EXPECT_FALSE(Same(manager, "in", other));
}

// A blob flagged DATA_FLAG_CHANGE_NEVER with its own handle keeps that handle, and the pool makes
// no record for it.
TEST(BlobManagerTest, ConstantBlobsGetNoRecord) {
  CountingDevice device;
  Net net;
  net.Input("in", {4});
  net.Layer({"in", "weight"}, {"out"});
  net.Output("out");
  BlobManager manager(&device);
  NetworkConfig config = Config(0);
  ASSERT_EQ(manager.Init(config, &net.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
  ShapeAll(manager, net, {4});
  Blob* weight = manager.BlobByName("weight");
  weight->SetFlag(DATA_FLAG_CHANGE_NEVER);
  char constant[16];
  weight->SetHandle(BlobHandle{constant, 0});
  // Holds the blob named "out", not the input.
  Blob* in_forward = manager.BlobByName("out");
  ASSERT_EQ(manager.AllocateBlobMemory(0), VEK_OK);
  EXPECT_EQ(weight->GetHandle().base, constant);
  EXPECT_NE(in_forward->GetHandle().base, nullptr);
  // Two allocations, for in and out; weight's 16 bytes are never drawn from the device.
  EXPECT_EQ(device.obtained, 2);
}

// Mode 2 plans offsets but obtains nothing, and stays unready until the caller hands over a block.
TEST(BlobManagerTest, CallerMemoryInModeTwo) {
  CountingDevice device;
  Net net;
  net.Input("in", {1, 2, 1, 3});
  net.Layer({"in"}, {"a"});
  net.Layer({"a"}, {"b"});
  net.Output("b");
  BlobManager manager(&device);
  NetworkConfig config = Config(2);
  ASSERT_EQ(manager.Init(config, &net.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
  ShapeAll(manager, net, {1, 2, 1, 3});
  ASSERT_EQ(manager.AllocateBlobMemory(0), VEK_OK);
  Status status = manager.EnsureMemoryReady();
  EXPECT_EQ(status, VEKERR_MEMORY_NOT_SET);
  EXPECT_EQ(status.message(), "memory is not set");
  const int total = manager.PooledByteTotal();
  // Three records of 6 floats (24 bytes each): in, a and b. a is released only after b got its
  // record, so nothing is reused.
  EXPECT_EQ(total, 3 * 24);
  std::vector<char> memory(static_cast<size_t>(total));
  ASSERT_EQ(manager.SetForwardMemory(memory.data()), VEK_OK);
  EXPECT_EQ(manager.EnsureMemoryReady(), VEK_OK);
  std::vector<uint64_t> offsets;
  for (const char* name : {"in", "a", "b"}) {
    EXPECT_EQ(Base(manager, name), memory.data());
    offsets.push_back(Offset(manager, name));
  }
  std::sort(offsets.begin(), offsets.end());
  // The records sit end to end in the caller's block; the order is sorted here because the test
  // does not fix which blob gets which offset.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 24, 48}));
  EXPECT_EQ(device.obtained, 0);
  EXPECT_EQ(manager.SetForwardMemory(nullptr), VEKERR_NULL_PARAM);

  BlobManager other(&device);
  NetworkConfig separate = Config(0);
  ASSERT_EQ(other.Init(separate, &net.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
  // A mode 0 manager refuses a caller block even before any plan exists.
  status = other.SetForwardMemory(memory.data());
  EXPECT_EQ(status, VEKERR_EXTERNAL_MEMORY_UNSUPPORTED);
  EXPECT_EQ(status.message(), "set memory from external is unsupported");
}

// Mode 1 keeps one block per thread and device in SharedBlockRegistry. A second network that needs
// more makes the block grow, and both networks are placed on the new one.
TEST(BlobManagerTest, SharedBlockPerThreadAndDevice) {
  CountingDevice device(static_cast<DeviceType>(0x78));
  Net small, large;
  // One input and no layers, so each plan is a single record of the input's size.
  small.Input("in", {250});  // 1000 bytes of floats, one record
  large.Input("in", {750});  // 3000 bytes
  BlobManager first(&device);
  NetworkConfig config = Config(1, 0x78);
  ASSERT_EQ(first.Init(config, &small.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
  ASSERT_EQ(first.AllocateBlobMemory(0), VEK_OK);
  void* first_block = Base(first, "in");
  EXPECT_EQ(SharedBlockRegistry::Peek(std::this_thread::get_id(), 0x78, 0).size, 1000);
  {
    BlobManager second(&device);
    ASSERT_EQ(second.Init(config, &large.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
    ASSERT_EQ(second.AllocateBlobMemory(0), VEK_OK);
    const SharedBlock block = SharedBlockRegistry::Peek(std::this_thread::get_id(), 0x78, 0);
    EXPECT_EQ(block.size, 3000);
    EXPECT_EQ(block.share_count, 2);
    // The first network was placed again on the new block.
    EXPECT_EQ(Base(first, "in"), block.data);
    EXPECT_EQ(Base(second, "in"), block.data);
    EXPECT_NE(block.data, first_block);
    // The 1000-byte block was given back when the 3000-byte one replaced it.
    EXPECT_EQ(device.Live(), 1u);
  }
  // Destroying the second manager drops the count but keeps the block for the first.
  EXPECT_EQ(SharedBlockRegistry::Peek(std::this_thread::get_id(), 0x78, 0).share_count, 1);
  Status from_other;
  // Readiness is tied to the thread that planned: another thread is refused even though the memory
  // is set.
  std::thread([&] { from_other = first.EnsureMemoryReady(); }).join();
  EXPECT_EQ(from_other, VEKERR_SHARED_MEMORY_THREAD);
  EXPECT_EQ(first.EnsureMemoryReady(), VEK_OK);
  // The last user releasing its plan gives the block back and clears the registry entry.
  first.ReleasePlan();
  EXPECT_EQ(device.Live(), 0u);
  EXPECT_EQ(SharedBlockRegistry::Peek(std::this_thread::get_id(), 0x78, 0).data, nullptr);
}

// Shapes and formats from Init: the given-shape map, the data type parameter, per-input data types
// and the configured format.
TEST(BlobManagerTest, GivenShapesAndDataFormats) {
  CountingDevice device;
  Net one;
  one.Input("data", {1, 3, 8, 8});
  one.Layer({"data"}, {"out"}, true);
  BlobManager manager(&device);
  NetworkConfig arm = Config(0, DEVICE_ARM);
  // The only input is named "data", yet the shape given for "other_name" replaces its dims.
  ASSERT_EQ(manager.Init(arm, &one.structure, {{"other_name", {1, 3, 16, 16}}}, DATA_TYPE_INT8), VEK_OK);
  BlobMap inputs;
  manager.GetAllInputBlobs(inputs);
  ASSERT_EQ(inputs.size(), 1u);
  Blob* data = inputs["data"];
  EXPECT_EQ(data->GetBlobDesc().dims, (DimsVector{1, 3, 16, 16}));
  EXPECT_EQ(data->GetBlobDesc().data_type, DATA_TYPE_INT8);
  // NHWC4 on ARM when the consumer layer is quantised; the plain output stays AUTO.
  EXPECT_EQ(data->GetBlobDesc().data_format, DATA_FORMAT_NHWC4);  // quantised consumer
  EXPECT_EQ(data->GetBlobDesc().device_type, DEVICE_ARM);
  EXPECT_EQ(manager.BlobByName("out")->GetBlobDesc().data_format, DATA_FORMAT_AUTO);

  Net two;
  two.Input("a", {1, 1, 2, 2});
  two.Input("b", {1, 1, 3, 3});
  two.Layer({"a", "b"}, {"c"});
  two.structure.input_data_types["b"] = DATA_TYPE_INT32;
  two.Output("c");
  two.Output("missing");
  BlobManager second(&device);
  // With two inputs the unknown name is ignored and "b" is matched by name. input_data_types makes
  // b INT32 over the FLOAT passed to Init.
  ASSERT_EQ(second.Init(arm, &two.structure, {{"unknown", {9}}, {"b", {1, 1, 4, 4}}}, DATA_TYPE_FLOAT),
            VEK_OK);
  EXPECT_EQ(second.BlobByName("a")->GetBlobDesc().dims, (DimsVector{1, 1, 2, 2}));
  EXPECT_EQ(second.BlobByName("b")->GetBlobDesc().dims, (DimsVector{1, 1, 4, 4}));
  EXPECT_EQ(second.BlobByName("b")->GetBlobDesc().data_type, DATA_TYPE_INT32);
  EXPECT_EQ(second.BlobByName("a")->GetBlobDesc().data_format, DATA_FORMAT_NC4HW4);
  BlobMap outputs;
  second.GetAllOutputBlobs(outputs);
  EXPECT_EQ(outputs.size(), 2u);
  // An output name with no blob still gets an entry, holding null.
  EXPECT_EQ(outputs["missing"], nullptr);

  // A configured data format overrides the ARM default for inputs and other blobs alike.
  NetworkConfig planar = Config(0, DEVICE_ARM);
  planar.data_format = DATA_FORMAT_NCHW;
  BlobManager third(&device);
  ASSERT_EQ(third.Init(planar, &two.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
  EXPECT_EQ(third.BlobByName("a")->GetBlobDesc().data_format, DATA_FORMAT_NCHW);
  EXPECT_EQ(third.BlobByName("c")->GetBlobDesc().data_format, DATA_FORMAT_NCHW);
}

// Error codes from a failed Init, a plan with no Init, bad dims and a failing device.
TEST(BlobManagerTest, BadInputGivesErrors) {
  CountingDevice device;
  BlobManager manager(&device);
  NetworkConfig config = Config(0);
  NetStructure empty;
  Status status = manager.Init(config, &empty, {}, DATA_TYPE_FLOAT);
  EXPECT_EQ(status, VEKERR_PARAM_ERR);
  EXPECT_EQ(status.message(), "net_structure blobs is empty");
  EXPECT_EQ(manager.Init(config, nullptr, {}, DATA_TYPE_FLOAT), VEKERR_NULL_PARAM);
  // No successful Init on this manager, so there is nothing to plan.
  EXPECT_EQ(manager.AllocateBlobMemory(0), VEKERR_PARAM_ERR);

  // A negative dim, and 65536 x 65536 x 4 = 2^34 elements; both are refused when planning.
  const DimsVector bad_dims[] = {{1, -3, 2, 2}, {65536, 65536, 4}};
  for (const DimsVector& dims : bad_dims) {
    Net net;
    net.Input("in", {4});
    net.Layer({"in"}, {"out"});
    BlobManager m(&device);
    ASSERT_EQ(m.Init(config, &net.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
    m.BlobByName("in")->GetBlobDesc().dims = {4};
    m.BlobByName("out")->GetBlobDesc().dims = dims;
    status = m.AllocateBlobMemory(0);
    EXPECT_EQ(status, VEKERR_LAYER_ERR);
    EXPECT_EQ(status.message(), "blob dims is invaid");
  }

  Net net;
  net.Input("in", {4});
  net.Layer({"in"}, {"out"});
  BlobManager failing(&device);
  ASSERT_EQ(failing.Init(config, &net.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
  failing.BlobByName("out")->GetBlobDesc().dims = {4};
  device.fail_allocations = true;
  // A failed device allocation surfaces as VEKERR_SIZE_INVALID from the plan.
  EXPECT_EQ(failing.AllocateBlobMemory(0), VEKERR_SIZE_INVALID);
  device.fail_allocations = false;
}

// PlanCoversBlobs checks whether the current dims still fit the planned records. ReleasePlan drops
// the plan so AllocateBlobMemory can redo it.
TEST(BlobManagerTest, ReshapeBeyondThePlanIsDetectedAndReplanned) {
  CountingDevice device;
  Net net;
  net.Input("in", {1, 1, 2, 2});
  net.Layer({"in"}, {"out"});
  net.Output("out");
  BlobManager manager(&device);
  NetworkConfig config = Config(0);
  ASSERT_EQ(manager.Init(config, &net.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
  ShapeAll(manager, net, {1, 1, 2, 2});
  ASSERT_EQ(manager.AllocateBlobMemory(0), VEK_OK);
  EXPECT_TRUE(manager.PlanCoversBlobs());
  ShapeAll(manager, net, {1, 1, 1, 2});
  // 2 floats fit in the 4-float records.
  EXPECT_TRUE(manager.PlanCoversBlobs());
  ShapeAll(manager, net, {1, 1, 4, 4});
  // 16 floats do not.
  EXPECT_FALSE(manager.PlanCoversBlobs());
  manager.ReleasePlan();
  EXPECT_EQ(manager.EnsureMemoryReady(), VEKERR_MEMORY_NOT_SET);
  EXPECT_EQ(device.Live(), 0u);
  ASSERT_EQ(manager.AllocateBlobMemory(0), VEK_OK);
  EXPECT_TRUE(manager.PlanCoversBlobs());
  // The new plan allocates 16 floats x 4 = 64 bytes.
  EXPECT_EQ(device.last_bytes, 64);
}

// A layer that reads and writes "in" makes one name an input and an output. RebindName swaps the
// blob in the name lookup and in both maps.
TEST(BlobManagerTest, RebindNameReplacesBlobEverywhere) {
  CountingDevice device;
  Net net;
  net.Input("in", {4});
  net.Layer({"in"}, {"in"});
  net.Output("in");
  BlobManager manager(&device);
  NetworkConfig config = Config(0);
  ASSERT_EQ(manager.Init(config, &net.structure, {}, DATA_TYPE_FLOAT), VEK_OK);
  BlobDesc desc = manager.BlobByName("in")->GetBlobDesc();
  Blob* replacement = new BlobInt8(desc);
  manager.RebindName("in", replacement);
  BlobMap inputs, outputs;
  manager.GetAllInputBlobs(inputs);
  manager.GetAllOutputBlobs(outputs);
  EXPECT_EQ(manager.BlobByName("in"), replacement);
  EXPECT_EQ(inputs["in"], replacement);
  EXPECT_EQ(outputs["in"], replacement);
}

}  // namespace
}  // namespace vekliveness
