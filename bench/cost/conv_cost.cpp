// Cost probe of the convolution layers and the detector-sized network: each operation
// is one forward, `<layer>` through vistrel's convolution accelerator (the detector
// through the engine facade), `opencv_<layer>` through OpenCV's DNN module where it is
// installed. bench/cost/conv_cost_table.sh turns the counts into MAC per instruction.
#define VISTREL_COST_MAIN
#include "cost_probe.h"

#ifdef VISTREL_COST_HAVE_OPENCV_DNN
#define VISTREL_BENCH_OPENCV 1
#endif
#include "bench/conv_layer_set.h"

namespace {

using namespace vistrel_bench;

vistrel_cost::Op Ours(const char* name) {
  auto conv = std::make_shared<OurConvLayer>(*FindLayer(name));
  if (conv->status() != VEK_OK) {
    std::fprintf(stderr, "%s\n", conv->status().description().c_str());
    std::exit(1);
  }
  return [conv]() { conv->Run(); };
}

#define CONV_OP(name) \
  VISTREL_COST_OP(name) { return Ours(#name); }
CONV_OP(winograd3x3_64_56)
CONV_OP(generic3x3_64_56)
CONV_OP(conv1x1_64to128_56)
CONV_OP(depthwise3x3_128_56)
CONV_OP(c3_3x3_3to16_160x120)

VISTREL_COST_OP(detector) {
  auto net = std::make_shared<OurDetector>();
  if (net->status() != VEK_OK) {
    std::fprintf(stderr, "%s\n", net->status().description().c_str());
    std::exit(1);
  }
  return [net]() { net->Run(); };
}

#ifdef VISTREL_COST_HAVE_OPENCV_DNN
#define OPENCV_OP(name)                                                \
  VISTREL_COST_OP(opencv_##name) {                                     \
    auto conv = std::make_shared<CvConvLayer>(*FindLayer(#name));      \
    return [conv]() { conv->Run(); };                                  \
  }
OPENCV_OP(winograd3x3_64_56)
OPENCV_OP(generic3x3_64_56)
OPENCV_OP(conv1x1_64to128_56)
OPENCV_OP(depthwise3x3_128_56)
OPENCV_OP(c3_3x3_3to16_160x120)

VISTREL_COST_OP(opencv_detector) {
  auto net = std::make_shared<CvDetector>();
  return [net]() { net->Run(); };
}
#endif

}  // namespace
