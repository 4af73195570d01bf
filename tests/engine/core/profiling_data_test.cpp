// Per-layer timing records: which records name the same layer, and what a merge
// takes from the other record.
#include "engine/core/profiling_data.h"

#include <gtest/gtest.h>

#include <memory>

namespace vekliveness {
namespace {

// Only the two names are set; every other field keeps its ProfilingData default, which the last
// test expects to be group 0 and empty dims.
ProfilingData Record(const char* layer, const char* op) {
  ProfilingData d;
  d.layer_name = layer;
  d.op_name = op;
  return d;
}

// SameLayerAs needs both layer_name and op_name to match, and each row is checked in both
// directions; swapped names do not match, a null pointer gives false, and two empty names count as
// the same layer.
TEST(ProfilingDataTest, SameLayerAsComparesBothNames) {
  const struct {
    const char* what;
    const char* layer;
    const char* op;
    bool same;
  } rows[] = {
      {"both names equal", "conv1", "Convolution", true},
      {"layer name differs", "conv2", "Convolution", false},
      {"op name differs", "conv1", "Pooling", false},
      {"both differ", "pool1", "Pooling", false},
      {"names swapped", "Convolution", "conv1", false},
  };
  const ProfilingData base = Record("conv1", "Convolution");
  for (const auto& row : rows) {
    const ProfilingData other = Record(row.layer, row.op);
    EXPECT_EQ(base.SameLayerAs(&other), row.same) << row.what;
    EXPECT_EQ(other.SameLayerAs(&base), row.same) << row.what << ", the other way";
  }
  EXPECT_FALSE(base.SameLayerAs(nullptr));
  const ProfilingData unnamed = Record("", "");
  const ProfilingData also_unnamed = Record("", "");
  EXPECT_TRUE(unnamed.SameLayerAs(&also_unnamed));
}

// Merge adds kernel_time (0.5 + 1.25 = 1.75) and count (2 + 3 = 5). It takes the other's group
// only when its own is 0 or negative, so 1 and 2 are kept. Shapes come from the other record when
// all of its own are empty and stay put when all are set.
TEST(ProfilingDataTest, MergeAddsTimesAndCountsAndFillsWhatIsMissing) {
  ProfilingData other = Record("conv1", "Convolution");
  other.kernel_time = 1.25;
  other.count = 3;
  other.input_dims = {1, 3, 8, 8};
  other.output_dims = {1, 16, 8, 8};
  other.kernel_shape = {3, 3};
  other.stride_shape = {1, 1};
  other.pad_shape = {1, 1, 1, 1};
  other.dilation_shape = {2, 2};
  other.group = 4;

  const struct {
    const char* what;
    int own_group;
    bool own_shapes;
    int group_after;
  } rows[] = {
      {"empty record takes everything", 0, false, 4},
      {"negative group is replaced", -1, false, 4},
      {"group of 1 is kept", 1, false, 1},
      {"own shapes are kept", 2, true, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ProfilingData d = Record("conv1", "Convolution");
    d.kernel_time = 0.5;
    d.count = 2;
    d.group = row.own_group;
    if (row.own_shapes) {
      d.input_dims = {9};
      d.output_dims = {8};
      d.kernel_shape = {7};
      d.stride_shape = {6};
      d.pad_shape = {5};
      d.dilation_shape = {4};
    }
    d.Merge(&other);
    EXPECT_EQ(d.kernel_time, 1.75);
    EXPECT_EQ(d.count, 5);
    EXPECT_EQ(d.group, row.group_after);
    EXPECT_EQ(d.input_dims, row.own_shapes ? std::vector<int>{9} : other.input_dims);
    EXPECT_EQ(d.output_dims, row.own_shapes ? std::vector<int>{8} : other.output_dims);
    EXPECT_EQ(d.kernel_shape, row.own_shapes ? std::vector<int>{7} : other.kernel_shape);
    EXPECT_EQ(d.stride_shape, row.own_shapes ? std::vector<int>{6} : other.stride_shape);
    EXPECT_EQ(d.pad_shape, row.own_shapes ? std::vector<int>{5} : other.pad_shape);
    EXPECT_EQ(d.dilation_shape, row.own_shapes ? std::vector<int>{4} : other.dilation_shape);
  }
}

// Merging a different layer, or null, must leave times, counts, dims and group untouched.
TEST(ProfilingDataTest, MergeOfAnotherLayerOrNothingChangesNothing) {
  ProfilingData other = Record("conv2", "Convolution");
  other.kernel_time = 9.0;
  other.count = 9;
  other.input_dims = {1};
  other.group = 9;
  for (const ProfilingData* source : {static_cast<const ProfilingData*>(&other),
                                      static_cast<const ProfilingData*>(nullptr)}) {
    ProfilingData d = Record("conv1", "Convolution");
    d.kernel_time = 0.5;
    d.count = 2;
    d.Merge(source);
    EXPECT_EQ(d.kernel_time, 0.5);
    EXPECT_EQ(d.count, 2);
    EXPECT_TRUE(d.input_dims.empty());
    EXPECT_EQ(d.group, 0);
  }
  // Deleting through the base pointer reaches a derived record's destructor.
  struct Tagged : ProfilingData {
    explicit Tagged(bool* gone) : gone(gone) {}
    ~Tagged() override { *gone = true; }
    bool* gone;
  };
  bool gone = false;
  std::unique_ptr<ProfilingData> owned(new Tagged(&gone));
  owned.reset();
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace vekliveness
