#include "tools/demo_models.h"

namespace vistrel {
namespace modelwriter {

namespace {

std::vector<float> Ramp(int n, float start, float step) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = start + step * static_cast<float>(i);
  return v;
}

// Pooling, batch normalisation, ReLU, ReLU6, concatenation and an addition of a
// per-channel constant: the layers that need no convolution.
Model Elementwise() {
  Model m;
  m.inputs = {{"data", {1, 6, 16, 16}, 0}};
  m.outputs = {"out"};
  m.layers = {
      BatchNorm("bn", "data", "bn", Ramp(6, 0.5f, 0.25f), Ramp(6, -1.f, 0.5f)),
      Relu("relu", "bn", "relu"),
      Pooling("maxpool", "relu", "maxpool", 0, 3, 3, 2, 2, 1, 1),
      Pooling("avgpool", "bn", "avgpool", 1, 3, 3, 2, 2, 1, 1),
      Relu6("relu6", "avgpool", "relu6"),
      Concat("cat", {"maxpool", "relu6"}, "cat"),
      AddConstant("bias", "cat", "out", Ramp(12, -0.75f, 0.125f)),
  };
  return m;
}

// One layer of every kind the engine runs, in the forms that take their own paths:
// max, average and global pooling; batch normalisation; ReLU and ReLU6;
// concatenation along channels and along height; addition of a constant and of two
// blobs; a 3x3 and a 1x1 convolution.
Model EveryLayer() {
  Model m = Elementwise();
  m.inputs[0].dims = {1, 8, 12, 12};
  m.layers[0] = BatchNorm("bn", "data", "bn", Ramp(8, 0.5f, 0.25f), Ramp(8, -1.f, 0.5f));
  m.layers.back() = AddConstant("bias", "cat", "biased", Ramp(16, -0.75f, 0.125f));
  m.layers.push_back(Concat("rows", {"biased", "cat"}, "rows", 2));
  m.layers.push_back(Add("sum", {"rows", "rows"}, "sum"));
  m.layers.push_back(Convolution("conv", "sum", "conv", 16, 8, 3, 3, 1, 1, 1, 1, -1,
                                 Ramp(8 * 16 * 9, -0.5f, 0.001f), Ramp(8, 0.f, 0.1f)));
  m.layers.push_back(Convolution("pointwise", "conv", "pointwise", 8, 4, 1, 1, 1, 1, 0, 0, -1,
                                 Ramp(4 * 8, -0.25f, 0.02f), Ramp(4, 0.f, 0.1f)));
  m.layers.push_back(GlobalPooling("gap", "pointwise", "out", 1));
  return m;
}

Model Convolutional() {
  Model m;
  m.description_magic = kMagicV4;
  m.inputs = {{"data", {1, 3, 32, 32}, 0}};
  m.outputs = {"prob"};
  m.layers = {
      Convolution("conv1", "data", "conv1", 3, 8, 3, 3, 2, 2, 1, 1, -1, Ramp(8 * 3 * 9, -0.5f, 0.005f),
                  Ramp(8, 0.f, 0.1f)),
      Relu("relu1", "conv1", "relu1"),
      GlobalPooling("gap", "relu1", "prob", 1),
  };
  return m;
}

// One convolution of each kind that the choice makes without the 1x1 and Winograd
// forms: three input channels (ReLU), depthwise (ReLU6) and generic with dilation
// (x * sigmoid(x)).
Model ConvolutionKinds() {
  Model m;
  m.inputs = {{"data", {1, 3, 20, 22}, 0}};
  m.outputs = {"out"};
  Layer generic = Convolution("conv3", "dw", "out", 8, 6, 5, 5, 1, 1, 4, 4, -1, Ramp(6 * 8 * 25, -0.3f, 0.0005f),
                              Ramp(6, -0.2f, 0.08f), 1, 256);
  generic.tokens[11] = 2;  // dilation, height then width
  generic.tokens[12] = 2;
  m.layers = {
      Convolution("conv1", "data", "conv1", 3, 8, 3, 3, 2, 2, 1, 1, -1, Ramp(8 * 3 * 9, -0.5f, 0.005f),
                  Ramp(8, -0.1f, 0.05f), 1, 1),
      Convolution("dw", "conv1", "dw", 8, 8, 3, 3, 1, 1, 1, 1, -1, Ramp(8 * 9, -0.6f, 0.02f), Ramp(8, 0.3f, -0.05f),
                  8, 2),
      generic,
  };
  return m;
}

}  // namespace

std::vector<std::string> DemoModelNames() {
  return {"elementwise", "convolutional", "every_layer", "convolution_kinds"};
}

bool DemoModel(const std::string& name, Model* model) {
  if (name == "elementwise") {
    *model = Elementwise();
  } else if (name == "convolutional") {
    *model = Convolutional();
  } else if (name == "every_layer") {
    *model = EveryLayer();
  } else if (name == "convolution_kinds") {
    *model = ConvolutionKinds();
  } else {
    return false;
  }
  return true;
}

}  // namespace modelwriter
}  // namespace vistrel
