// Runs one convolution layer, or the detector-sized network, N times: the program that
// armcost counts instructions of (instructions per run = difference of two N over their
// difference). Built in the aarch64 cross build; with OpenCV, the same work through its
// DNN module.
//   conv_cost_probe ours|opencv <layer name|detector> N
//   conv_cost_probe macs <layer name> 0     prints the layer's direct multiply-accumulates
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/conv_layer_set.h"

using namespace vistrel_bench;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: conv_cost_probe ours|opencv <layer|detector> N\nlayers:");
  for (const ConvLayerShape& l : ConvLayers()) std::fprintf(stderr, " %s", l.name);
  std::fprintf(stderr, " detector\n");
  return 2;
}

template <typename T>
int Repeat(T& work, long n) {
  for (long i = 0; i < n; ++i) work.Run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  const std::string engine = argv[1], what = argv[2];
  const long n = std::strtol(argv[3], nullptr, 10);
  const ConvLayerShape* layer = FindLayer(what);
  if (what != "detector" && !layer) return Usage();
  if (engine == "macs" && layer) {
    std::printf("%.0f\n", layer->Macs());
    return 0;
  }
  if (engine == "ours") {
    if (layer) {
      OurConvLayer conv(*layer);
      if (conv.status() != VEK_OK) {
        std::fprintf(stderr, "%s\n", conv.status().description().c_str());
        return 1;
      }
      return Repeat(conv, n);
    }
    OurDetector net;
    if (net.status() != VEK_OK) {
      std::fprintf(stderr, "%s\n", net.status().description().c_str());
      return 1;
    }
    return Repeat(net, n);
  }
#if defined(VISTREL_BENCH_OPENCV)
  if (engine == "opencv") {
    if (layer) {
      CvConvLayer conv(*layer);
      return Repeat(conv, n);
    }
    CvDetector net;
    return Repeat(net, n);
  }
#endif
  return Usage();
}
