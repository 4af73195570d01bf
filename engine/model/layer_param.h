// Per-layer parameter and weight records of a parsed model, and the parsed network.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/model/raw_buffer.h"

namespace vekliveness {

// Pairs (kernel, stride, dilation ...) are stored width first; pads as
// {width begin, width end, height begin, height end}.
struct LayerParam {
  virtual ~LayerParam() = default;
  // A new object of the receiver's own class with every field copied; empty (and a
  // log line naming the class) when it cannot be made as that class, as for a
  // derived class that does not override Copy.
  virtual std::shared_ptr<LayerParam> Copy() const;

  std::string type_name;
  std::string layer_name;
  bool quantized = false;
  bool dynamic_range_quantized = false;
  int64_t extra_tag = 0;
  std::set<std::string> config_keys;
};

struct ElementWiseLayerParam : LayerParam {
  std::shared_ptr<LayerParam> Copy() const override;
};

struct MultidirBroadcastLayerParam : ElementWiseLayerParam {
  std::shared_ptr<LayerParam> Copy() const override;
  int operand0_broadcast = -1;
  int operand1_broadcast = -1;
  int weight_input_index = 1;
};

struct ConcatLayerParam : LayerParam {
  std::shared_ptr<LayerParam> Copy() const override;
  int axis = 1;
};

struct ConvLayerParam : LayerParam {
  std::shared_ptr<LayerParam> Copy() const override;
  int pad_mode = -1;
  int input_channels = 0;
  int output_channels = 0;
  std::vector<int> pads;
  std::vector<int> kernel;
  std::vector<int> stride;
  std::vector<int> dilation;
  int group = 1;
  int has_bias = 0;
  int activation = 0;
  int reserved = 0;
};

struct PoolingLayerParam : LayerParam {
  std::shared_ptr<LayerParam> Copy() const override;
  int pool_kind = 0;
  int pad_mode = -1;
  int round_up = 1;
  std::vector<int> pads;
  std::vector<int> kernel;
  std::vector<int> requested_kernel;
  std::vector<int> stride;
  std::vector<int> kernel_dim_index;
  int adaptive = 0;
  int global = 0;
  std::vector<int> adaptive_size;
};

// The parameter of a "Reformat" layer (type 170): the network writes both data types
// from the layer's input blob and gives its outputs `output_format`.
struct ReformatLayerParam : LayerParam {
  std::shared_ptr<LayerParam> Copy() const override;
  int input_data_type = 0;
  int output_data_type = 0;
  int input_format = 0;
  int output_format = 0;
};

struct LayerResource {
  virtual ~LayerResource() = default;
  std::string name;
};

struct EltwiseLayerResource : LayerResource {
  RawBuffer constant;
  std::vector<int> constant_dims;
};

struct BatchNormLayerResource : LayerResource {
  RawBuffer scale;
  RawBuffer bias;
};

struct ConvLayerResource : LayerResource {
  int reserved = 0;
  RawBuffer filter;
  RawBuffer bias;
  RawBuffer scale;
  RawBuffer zero_point;
};

struct InnerProductLayerResource : LayerResource {
  RawBuffer weight;
  RawBuffer unused;
  RawBuffer scale;
};

// The scales of an int8 blob (one value per tensor, else one per channel), stored
// under the blob's name followed by "_scale_data_".
struct IntScaleResource : LayerResource {
  RawBuffer scale_handle;
};

struct LayerInfo {
  LayerType type = 0;
  std::string type_name;
  std::string name;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::shared_ptr<LayerParam> param;
};

struct NetStructure {
  std::map<std::string, DimsVector> input_shapes;
  std::map<std::string, int> input_data_types;
  std::set<std::string> outputs;
  std::vector<std::shared_ptr<LayerInfo>> layers;
  std::set<std::string> blobs;
  int model_type = 1;
};

using ConstantMap = std::map<std::string, std::shared_ptr<RawBuffer>>;
using ConstantFlagMap = std::map<std::string, int>;

struct NetConstantStore {
  std::map<std::string, std::shared_ptr<LayerResource>> resources;
  ConstantMap constants;
  ConstantFlagMap constant_flags;
  std::set<std::string> constant_layers;
  // Carried along by copies; nothing fills them.
  std::set<std::string> extra_names;
  std::map<std::string, std::vector<int>> extra_shapes_a;
  std::map<std::string, std::vector<int>> extra_shapes_b;
  std::map<std::string, int> extra_types;
};

}  // namespace vekliveness
