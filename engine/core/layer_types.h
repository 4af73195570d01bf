// The one table of layer types: the type numbers, the type names of the network
// description and which types have a record in the weight file. The engine's
// readers and the model writer both use it. Header-only, so that tools that do not
// link the engine can include it.
#pragma once

#include <map>
#include <string>

namespace vekliveness {

enum : int {
  LAYER_CONVOLUTION = 1,
  LAYER_BATCH_NORM = 2,
  LAYER_POOLING = 4,
  LAYER_RELU = 5,
  LAYER_CONCAT = 8,
  LAYER_RESHAPE = 9,
  LAYER_SCALE = 18,
  LAYER_INNER_PRODUCT = 19,
  LAYER_SOFTMAX = 21,
  LAYER_PRELU = 35,
  LAYER_ADD = 38,
  LAYER_MUL = 42,
  LAYER_CONVOLUTION_DEPTHWISE = 52,
  LAYER_SUB = 108,
  LAYER_RELU6 = 125,
  LAYER_REFORMAT = 170,
  LAYER_CLIP = 171,
  LAYER_DIV = 175,
  LAYER_BLOB_SCALE = 600,
};

// Type name of the description (exact, case-sensitive) to type number.
inline const std::map<std::string, int>& LayerTypeNameTable() {
  static const std::map<std::string, int> table = {
      {"Convolution", LAYER_CONVOLUTION},
      {"BatchNormalization", LAYER_BATCH_NORM},
      {"BatchNormCxx", LAYER_BATCH_NORM},
      {"Softmax", LAYER_SOFTMAX},
      {"Pooling", LAYER_POOLING},
      {"ReLU", LAYER_RELU},
      {"Relu", LAYER_RELU},
      {"Concat", LAYER_CONCAT},
      {"Reshape", LAYER_RESHAPE},
      {"BatchNorm", LAYER_SCALE},
      {"InnerProduct", LAYER_INNER_PRODUCT},
      {"Convolution_nhwc", LAYER_CONVOLUTION},
      {"BatchNormCxx_nhwc", LAYER_BATCH_NORM},
      {"PReLU", LAYER_PRELU},
      {"Add", LAYER_ADD},
      {"Mul", LAYER_MUL},
      {"ConvolutionDepthwise", LAYER_CONVOLUTION_DEPTHWISE},
      {"Sub", LAYER_SUB},
      {"ReLU6", LAYER_RELU6},
      {"Reformat", LAYER_REFORMAT},
      {"Clip", LAYER_CLIP},
      {"Div", LAYER_DIV},
      {"DynamicRangeQuantizedConvolution", LAYER_CONVOLUTION},
      {"DynamicRangeQuantizedInnerProduct", LAYER_INNER_PRODUCT},
      {"BlobScale", LAYER_BLOB_SCALE},
  };
  return table;
}

// The type number of a description type name, 0 when the name is unknown.
inline int LayerTypeForName(const std::string& name) {
  auto it = LayerTypeNameTable().find(name);
  return it == LayerTypeNameTable().end() ? 0 : it->second;
}

// True for the layer types whose layers have a record in the weight file (the
// types the weight reader has a layer reader for).
inline bool LayerTypeHasWeightRecord(int type) {
  return type == LAYER_CONVOLUTION || type == LAYER_BATCH_NORM || type == LAYER_POOLING ||
         type == LAYER_CONCAT || type == LAYER_ADD;
}

}  // namespace vekliveness
