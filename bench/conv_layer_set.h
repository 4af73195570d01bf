// The convolution layers that vistrel's speed is judged by, one definition shared by the
// x86 benchmark and the aarch64 cost probe: single layers driven straight through the
// convolution accelerator, a detector-sized network through the engine facade, and (when
// built with OpenCV) the same layers and network through OpenCV's DNN module.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/arm/arm_context.h"
#include "engine/arm/arm_conv_layer_acc.h"
#include "engine/arm/arm_device.h"
#include "engine/core/blob.h"
#include "engine/core/engine.h"
#include "engine/model/layer_param.h"
#include "tools/model_writer.h"

#if defined(VISTREL_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#endif

namespace vistrel_bench {

using namespace vekliveness;

// Shape of one benchmarked convolution: channels in and out, input height and width, a square
// kernel k, stride, symmetric padding and group count. h comes before w, so c3_3x3_3to16_160x120
// has h = 120 and w = 160.
struct ConvLayerShape {
  const char* name;
  int ic, oc, h, w, k, stride, pad, group;
  bool generic;  // force the generic implementation ("arm_fp32_gemm")
  // Counts direct multiply-accumulates as output pixels × output channels × input channels per
  // group × k². For winograd3x3_64_56, oh = ow = (56 + 2 − 3) / 1 + 1 = 56, which gives 56 × 56 ×
  // 64 × 64 × 9 = 115,605,504; the depthwise layer has ic / group = 1 and only 3,612,672.
  double Macs() const {
    const int oh = (h + 2 * pad - k) / stride + 1, ow = (w + 2 * pad - k) / stride + 1;
    return double(oh) * ow * oc * (ic / group) * k * k;
  }
};

// The layers of the speed targets.
inline const std::vector<ConvLayerShape>& ConvLayers() {
  // A function-local static is built once, so the addresses that FindLayer returns and that
  // benchmark registration keeps stay valid for the whole program. The first two entries share one
  // shape and differ only in the generic flag.
  static const std::vector<ConvLayerShape> layers = {
      {"winograd3x3_64_56", 64, 64, 56, 56, 3, 1, 1, 1, false},
      {"generic3x3_64_56", 64, 64, 56, 56, 3, 1, 1, 1, true},
      {"conv1x1_64to128_56", 64, 128, 56, 56, 1, 1, 0, 1, false},
      {"depthwise3x3_128_56", 128, 128, 56, 56, 3, 1, 1, 128, false},
      {"c3_3x3_3to16_160x120", 3, 16, 120, 160, 3, 1, 1, 1, false},
  };
  return layers;
}

// Linear search by exact name; an unknown name gives nullptr.
inline const ConvLayerShape* FindLayer(const std::string& name) {
  for (const ConvLayerShape& l : ConvLayers())
    if (name == l.name) return &l;
  return nullptr;
}

inline std::vector<float> Ramp(size_t n, float scale) {
  std::vector<float> v(n);
  // i × 7919 mod 257 lies in 0..256, so each value lies in [−scale, scale]. For i = 1, 7919 mod
  // 257 = 209, which gives scale × 81 / 128. Because the data is deterministic, both engines
  // receive identical weights and inputs.
  for (size_t i = 0; i < n; ++i) v[i] = scale * float(int(i * 7919 % 257) - 128) / 128.0f;
  return v;
}

// One layer through vistrel's convolution accelerator (the choice included).
class OurConvLayer {
 public:
  // The order matters: parameters and weights are filled in, the blobs are created and the input
  // is written before Init, and Reshape runs only when Init succeeded. Callers check status()
  // before Run.
  explicit OurConvLayer(const ConvLayerShape& s) : shape_(s) {
    EnsureArmDeviceEntry(DEVICE_ARM);
    param_.kernel = {s.k, s.k};
    param_.stride = {s.stride, s.stride};
    param_.dilation = {1, 1};
    param_.pads = {s.pad, s.pad, s.pad, s.pad};
    param_.group = s.group;
    param_.input_channels = s.ic;
    param_.output_channels = s.oc;
    param_.has_bias = 1;
    param_.activation = 1;
    // For shapes flagged generic, this key selects the generic implementation, so
    // winograd3x3_64_56 and generic3x3_64_56 time two implementations of one shape.
    if (s.generic) param_.config_keys.insert("arm_fp32_gemm");
    const auto filter = Ramp(size_t(s.oc) * (s.ic / s.group) * s.k * s.k, 0.05f);
    const auto bias = Ramp(size_t(s.oc), 0.1f);
    // The byte count is four per float; the dims are output channels, input channels per group, k
    // and k.
    resource_.filter = RawBuffer(int(filter.size() * 4), reinterpret_cast<const char*>(filter.data()),
                                 {s.oc, s.ic / s.group, s.k, s.k});
    resource_.filter.RelabelType(DATA_TYPE_FLOAT);
    resource_.bias = RawBuffer(int(bias.size() * 4), reinterpret_cast<const char*>(bias.data()), {s.oc});
    resource_.bias.RelabelType(DATA_TYPE_FLOAT);
    // Uses the same output-size formula as Macs.
    const int oh = (s.h + 2 * s.pad - s.k) / s.stride + 1, ow = (s.w + 2 * s.pad - s.k) / s.stride + 1;
    in_ = MakeBlob({1, s.ic, s.h, s.w});
    out_ = MakeBlob({1, s.oc, oh, ow});
    // The count rounds the input channels up to a multiple of four for the NC4HW4 buffer: ic = 3
    // at 120 × 160 gives 4 × 19,200 = 76,800 floats, so the padding channel is written as well.
    const auto values = Ramp(size_t((s.ic + 3) / 4 * 4) * s.h * s.w, 1.0f);
    std::memcpy(HandleAddress(in_->GetHandle()), values.data(), values.size() * 4);
    status_ = acc_.Init(&context_, &param_, &resource_, {in_.get()}, {out_.get()});
    if (status_ == VEK_OK) status_ = acc_.Reshape({in_.get()}, {out_.get()});
  }
  const Status& status() const { return status_; }
  // Each call reruns one forward on the same blobs; the input never changes, so every run does
  // identical work.
  Status Run() { return acc_.Forward({in_.get()}, {out_.get()}); }

 private:
  static std::unique_ptr<Blob> MakeBlob(const DimsVector& dims) {
    BlobDesc d;
    d.device_type = DEVICE_ARM;
    d.data_type = DATA_TYPE_FLOAT;
    d.data_format = DATA_FORMAT_NC4HW4;
    d.dims = dims;
    return std::make_unique<Blob>(d, true);
  }

  ConvLayerShape shape_;
  // context_ is declared before acc_, so it is destroyed after the accelerator that was given its
  // address; in_ and out_ likewise outlive acc_.
  ArmContext context_;
  ConvLayerParam param_;
  ConvLayerResource resource_;
  std::unique_ptr<Blob> in_, out_;
  ArmConvLayerAcc acc_;
  Status status_;
};

// The detector-sized network: a 3-channel 160 x 120 input, ten convolutions mixing the
// three-channel, Winograd, depthwise and 1x1 implementations (16 to 64 channels), two
// poolings and a concatenation.
struct NetLayer {
  // A layer's inputs name either "data" or an earlier layer, whose output carries that layer's
  // name.
  enum Kind { kConv, kMaxPool, kConcat } kind;
  const char* name;
  std::vector<const char*> inputs;
  // Pooling and concatenation entries leave these fields at their defaults.
  int ic = 0, oc = 0, k = 1, stride = 1, pad = 0, group = 1;
};

inline const std::vector<NetLayer>& DetectorLayers() {
  // The list is in dependency order, which CvDetector's id lookup relies on. Traced from 3 × 120 ×
  // 160: conv1 (stride 2) gives 16 × 60 × 80, pool2 gives 32 × 30 × 40, and pool4 gives 64 × 15 ×
  // 20. cat6 joins the two 32-channel branches of conv5 into 64, and head outputs 16 × 15 × 20.
  static const std::vector<NetLayer> layers = {
      {NetLayer::kConv, "conv1", {"data"}, 3, 16, 3, 2, 1},
      {NetLayer::kConv, "dw2", {"conv1"}, 16, 16, 3, 1, 1, 16},
      {NetLayer::kConv, "pw2", {"dw2"}, 16, 32, 1, 1, 0},
      {NetLayer::kMaxPool, "pool2", {"pw2"}},
      {NetLayer::kConv, "conv3", {"pool2"}, 32, 32, 3, 1, 1},
      {NetLayer::kConv, "dw4", {"conv3"}, 32, 32, 3, 1, 1, 32},
      {NetLayer::kConv, "pw4", {"dw4"}, 32, 64, 1, 1, 0},
      {NetLayer::kMaxPool, "pool4", {"pw4"}},
      {NetLayer::kConv, "conv5", {"pool4"}, 64, 64, 3, 1, 1},
      {NetLayer::kConv, "pw6a", {"conv5"}, 64, 32, 1, 1, 0},
      {NetLayer::kConv, "conv6b", {"conv5"}, 64, 32, 3, 1, 1},
      {NetLayer::kConcat, "cat6", {"pw6a", "conv6b"}},
      {NetLayer::kConv, "head", {"cat6"}, 64, 16, 1, 1, 0},
  };
  return layers;
}

constexpr int kDetectorH = 120, kDetectorW = 160;

inline std::vector<float> NetFilter(const NetLayer& l) {
  // The weight scale shrinks with the fan-in k² × ic / group, so each weight is at most 0.3 /
  // fan-in in size. A convolution's output then stays within 0.3 times its largest input plus the
  // bias, which keeps values bounded across ten layers; conv5 has a fan-in of 576.
  return Ramp(size_t(l.oc) * (l.ic / l.group) * l.k * l.k, 0.3f / float(l.k * l.k * (l.ic / l.group)));
}

// The detector network through vistrel's engine facade.
class OurDetector {
 public:
  // Builds the model in memory with the model writer and serialises it into the two params
  // buffers. It then initialises the engine and creates an instance with a fixed input shape; a
  // failure at either step leaves status_ set.
  OurDetector() {
    namespace mw = vistrel::modelwriter;
    mw::Model m;
    m.description_magic = mw::kMagicV4;
    m.inputs = {{"data", {1, 3, kDetectorH, kDetectorW}, 0}};
    m.outputs = {"head"};
    for (const NetLayer& l : DetectorLayers()) {
      if (l.kind == NetLayer::kConv) {
        // Each convolution writes an output named after itself, which is how later entries' inputs
        // resolve.
        m.layers.push_back(mw::Convolution(l.name, l.inputs[0], l.name, l.ic, l.oc, l.k, l.k, l.stride, l.stride,
                                           l.pad, l.pad, -1, NetFilter(l), Ramp(size_t(l.oc), 0.1f), l.group, 1));
      } else if (l.kind == NetLayer::kMaxPool) {
        m.layers.push_back(mw::Pooling(l.name, l.inputs[0], l.name, 0, 2, 2, 2, 2, 0, 0));
      } else {
        // A concatenation here takes exactly its first two inputs.
        m.layers.push_back(mw::Concat(l.name, {l.inputs[0], l.inputs[1]}, l.name));
      }
    }
    // WriteModel fills both entries, so two must exist before the call.
    config_.params.resize(2);
    mw::WriteModel(m, &config_.params[0], &config_.params[1], nullptr);
    status_ = vek_.Init(config_);
    if (status_ != VEK_OK) return;
    instance_ = vek_.CreateInst(net_, status_, {{"data", {1, 3, kDetectorH, kDetectorW}}});
    // Without an instance the input is left unwritten, and Run returns status_.
    if (!instance_) return;
    BlobMap inputs;
    instance_->GetAllInputBlobs(inputs);
    if (inputs.count("data")) {
      // Four channel planes for a three-channel input, as with the single layers' padded NC4HW4
      // input.
      const auto values = Ramp(size_t(4) * kDetectorH * kDetectorW, 1.0f);
      std::memcpy(HandleAddress(inputs["data"]->GetHandle()), values.data(), values.size() * 4);
    }
  }
  const Status& status() const { return status_; }
  Status Run() { return instance_ ? instance_->Forward() : status_; }

 private:
  ModelConfig config_;
  NetworkConfig net_;
  VEK vek_;
  // Declared after vek_, so the instance is released before the engine.
  std::shared_ptr<Instance> instance_;
  Status status_;
};

#if defined(VISTREL_BENCH_OPENCV)
// The filter blob has shape oc × ic/group × k × k and is followed by a 1 × oc bias. Both are
// cloned because the Mats only wrap the caller's vectors, which in CvConvLayer are locals that end
// with its constructor; const_cast only suits the Mat constructor's pointer type.
inline cv::dnn::LayerParams CvConvParams(const char* name, int ic, int oc, int k, int stride, int pad,
                                         int group, const std::vector<float>& filter,
                                         const std::vector<float>& bias) {
  cv::dnn::LayerParams lp;
  lp.name = name;
  lp.type = "Convolution";
  lp.set("kernel_size", k);
  lp.set("num_output", oc);
  lp.set("stride", stride);
  lp.set("pad", pad);
  lp.set("group", group);
  lp.set("bias_term", true);
  const int dims[4] = {oc, ic / group, k, k};
  lp.blobs.push_back(cv::Mat(4, dims, CV_32F, const_cast<float*>(filter.data())).clone());
  lp.blobs.push_back(cv::Mat(1, oc, CV_32F, const_cast<float*>(bias.data())).clone());
  return lp;
}

// Adds a ReLU fed by layer from and returns the ReLU's id, so the next layer connects to the
// activated output.
inline int CvAddRelu(cv::dnn::Net& net, const std::string& name, int from) {
  cv::dnn::LayerParams lp;
  const int id = net.addLayer(name + "_relu", "ReLU", lp);
  net.connect(from, 0, id, 0);
  return id;
}

// OpenCV's own CPU backend, and an input of the same values as vistrel's.
inline void CvPrepare(cv::dnn::Net& net, int c, int h, int w) {
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  const int dims[4] = {1, c, h, w};
  cv::Mat input(4, dims, CV_32F);
  // Ramp over total() = c × h × w values, without the padding channel that the NC4HW4 input
  // carries.
  const auto values = Ramp(input.total(), 1.0f);
  std::memcpy(input.ptr<float>(), values.data(), values.size() * 4);
  net.setInput(input);
}

// One layer (convolution and ReLU) through OpenCV's DNN module, one thread.
class CvConvLayer {
 public:
  explicit CvConvLayer(const ConvLayerShape& s) {
    cv::setNumThreads(1);
    const auto filter = Ramp(size_t(s.oc) * (s.ic / s.group) * s.k * s.k, 0.05f);
    const auto bias = Ramp(size_t(s.oc), 0.1f);
    cv::dnn::LayerParams lp = CvConvParams(s.name, s.ic, s.oc, s.k, s.stride, s.pad, s.group, filter, bias);
    const int conv = net_.addLayer(s.name, "Convolution", lp);
    // Id 0 is the network's input layer, which setInput later feeds.
    net_.connect(0, 0, conv, 0);
    CvAddRelu(net_, s.name, conv);
    CvPrepare(net_, s.ic, s.h, s.w);
  }
  // forward() with no name returns the output of the last layer added, here the ReLU; out_ holds
  // it so the result is kept.
  void Run() { out_ = net_.forward(); }

 private:
  cv::dnn::Net net_;
  cv::Mat out_;
};

// The detector network through OpenCV's DNN module.
class CvDetector {
 public:
  CvDetector() {
    cv::setNumThreads(1);
    // Maps layer names to OpenCV layer ids, starting with "data" as input layer 0.
    std::vector<std::pair<std::string, int>> ids = {{"data", 0}};
    auto idOf = [&](const char* name) {
      for (auto& p : ids)
        if (p.first == name) return p.second;
      return -1;
    };
    for (const NetLayer& l : DetectorLayers()) {
      int id = -1;
      if (l.kind == NetLayer::kConv) {
        cv::dnn::LayerParams lp = CvConvParams(l.name, l.ic, l.oc, l.k, l.stride, l.pad, l.group, NetFilter(l),
                                               Ramp(size_t(l.oc), 0.1f));
        const int conv = net_.addLayer(l.name, "Convolution", lp);
        net_.connect(idOf(l.inputs[0]), 0, conv, 0);
        // Every convolution is followed by a ReLU, and the ReLU's id is recorded under the
        // convolution's name, so consumers read the activated output; pooling and concatenation
        // get no ReLU.
        id = CvAddRelu(net_, l.name, conv);
      } else if (l.kind == NetLayer::kMaxPool) {
        cv::dnn::LayerParams lp;
        lp.set("pool", "max");
        lp.set("kernel_size", 2);
        // Max pooling with a 2 × 2 window and stride 2 halves each side: 30 × 40 becomes 15 × 20
        // at pool4.
        lp.set("stride", 2);
        id = net_.addLayer(l.name, "Pooling", lp);
        net_.connect(idOf(l.inputs[0]), 0, id, 0);
      } else {
        cv::dnn::LayerParams lp;
        lp.set("axis", 1);
        id = net_.addLayer(l.name, "Concat", lp);
        net_.connect(idOf(l.inputs[0]), 0, id, 0);
        // The second input goes to port 1, so along axis 1 pw6a's 32 channels come first and
        // conv6b's follow.
        net_.connect(idOf(l.inputs[1]), 0, id, 1);
      }
      // A layer is recorded only after its own connections, so it can refer only to layers before
      // it.
      ids.push_back({l.name, id});
    }
    // The input is set last, once the graph is complete.
    CvPrepare(net_, 3, kDetectorH, kDetectorW);
  }
  void Run() { out_ = net_.forward(); }

 private:
  cv::dnn::Net net_;
  cv::Mat out_;
};
#endif

}  // namespace vistrel_bench
