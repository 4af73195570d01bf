// What vistrel_run prints of one output: dims, sums, digest and values of a
// computed output; an output without data or without dims is named, not read.
#include <gtest/gtest.h>

#include "tests/engine/arm/arm_acc_util.h"
#include "tests/engine/arm/output_digest.h"
#include "tools/run_output.h"

namespace vekliveness {
namespace {

using namespace testing_util;

TEST(RunOutput, ValuesInPlanarOrder) {
  auto blob = MakeBlob("out", {1, 5, 1, 2});
  const std::vector<float> values = {1, -2, 3, 4, 0.5f, 6, 7, 8, 9, -10};
  Fill(blob.get(), values, 99.f);
  char digest[17];
  std::snprintf(digest, sizeof(digest), "%016llx",
                static_cast<unsigned long long>(Digest(values.data(), values.size() * 4)));
  EXPECT_EQ(vistrel::DescribeOutput("out", blob.get(), 3),
            std::string("out [1, 5, 1, 2] sum 26.5 abs 50.5 fnv ") + digest + "\n  values 3 of 10: 1 -2 3\n");
  EXPECT_EQ(vistrel::DescribeOutput("out", blob.get(), 0),
            std::string("out [1, 5, 1, 2] sum 26.5 abs 50.5 fnv ") + digest + "\n");
}

TEST(RunOutput, OutputsWithoutDataOrDims) {
  EXPECT_EQ(vistrel::DescribeOutput("ghost", nullptr, -1), "ghost: no data\n");
  auto empty = MakeBlob("extra", {});
  ASSERT_NE(empty->GetHandle().base, nullptr);
  EXPECT_EQ(vistrel::DescribeOutput("extra", empty.get(), -1), "extra []: no values\n");
  auto zero = MakeBlob("zero", {1, 0, 2, 2});
  EXPECT_EQ(vistrel::DescribeOutput("zero", zero.get(), -1), "zero [1, 0, 2, 2]: no values\n");
}

}  // namespace
}  // namespace vekliveness
