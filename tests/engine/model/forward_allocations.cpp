// In steady state (same input shape) a forward allocates nothing. Its own program:
// it replaces the global allocation functions to count them.
#include <gtest/gtest.h>


#include "engine/core/blob.h"
#include "engine/core/engine.h"
#include "tests/engine/model/count_allocations.h"
#include "tools/demo_models.h"

namespace vekliveness {
namespace {

TEST(ForwardAllocations, NoneInSteadyState) {
  vistrel::modelwriter::Model model;
  ASSERT_TRUE(vistrel::modelwriter::DemoModel("every_layer", &model));
  ModelConfig config;
  config.params.resize(2);
  ASSERT_TRUE(vistrel::modelwriter::WriteModel(model, &config.params[0], &config.params[1], nullptr));
  VEK vek;
  ASSERT_EQ(vek.Init(config), 0);
  for (const DimsVector& dims : {DimsVector{1, 8, 12, 12}, DimsVector{1, 8, 7, 5}}) {
    NetworkConfig net;
    Status status;
    auto instance = vek.CreateInst(net, status, {{"data", dims}});
    ASSERT_TRUE(instance) << status.description();
    ASSERT_EQ(instance->Forward(), 0);
    const int64_t before = vistrel_allocations::Count().load();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(instance->Forward(), 0);
    EXPECT_EQ(vistrel_allocations::Count().load() - before, 0);
  }
}

}  // namespace
}  // namespace vekliveness
