// Writes engine models: the network description text and the weight file, from a
// compact description of layers and float weights. Tests and tools use it to make
// every model they need; nothing here depends on the engine itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vistrel {
namespace modelwriter {

constexpr uint32_t kMagicV2 = 0xFABC0002u;  // description inputs as "name dims..."
constexpr uint32_t kMagicV4 = 0xFABC0004u;  // description inputs as "name n dims... type"

// One raw buffer record of the weight file.
struct Buffer {
  int32_t data_type = 0;          // 0 float, 1 half, 2 int8, 3 int32 ...
  std::vector<int32_t> dims;      // written only when with_dims is set
  std::vector<uint8_t> bytes;     // the element bytes, written as they are
  bool with_dims = true;          // record magic 0xFABC0004 (dims list) or not

  static Buffer Floats(const std::vector<float>& values, std::vector<int32_t> dims = {});
  static Buffer Int8(const std::vector<int8_t>& values, std::vector<int32_t> dims = {});
  static Buffer Empty();          // byte count 0: reads back as an empty buffer
};

struct Input {
  std::string name;
  std::vector<int32_t> dims;
  int32_t data_type = 0;          // written only in the 0xFABC0004 form
};

// One layer: its description line and, for the layer types that have one, its
// weight-file record.
struct Layer {
  std::string type_name;                 // e.g. "Convolution", "ReLU"
  std::string name;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<int32_t> tokens;           // layer-specific tokens, in description order
  std::vector<Buffer> buffers;           // weight records, in file order (see below)
  int32_t conv_bias_flag = 0;            // convolution only
  bool in_weight_file = true;            // false: no record even for types that read one

  // Weight records by type: Add one buffer (constant); batch normalisation
  // (scale, bias); convolution (filter[, bias][, quantisation records]);
  // pooling and concatenation nothing (header only).
};

struct Model {
  uint32_t description_magic = kMagicV2;
  std::vector<Input> inputs;
  std::vector<std::string> outputs;
  std::vector<Layer> layers;
  bool weight_file_magic = true;         // begin the weight file with its magic
  uint32_t weight_magic = kMagicV2;
  bool with_constants = false;           // write the optional constant table
  std::vector<std::pair<std::string, Buffer>> constants;
};

// Layer type number the weight-file header carries for a type name: 0 when the
// name is unknown or its layers have no weight record. The engine's own table.
int32_t LayerTypeOf(const std::string& type_name);
// True for the layer types that have a weight-file record.
bool HasWeightRecord(const std::string& type_name);

// Both texts; returns false with a reason when a name cannot be written (empty, or
// holding a separator of the description: ',', ':', ' ', '"', newline or NUL).
bool WriteModel(const Model& model, std::string* description, std::string* weights,
                std::string* error);
std::string WriteDescription(const Model& model);
std::string WriteWeights(const Model& model);

// Layer builders. Pairs are given height first, as the description writes them.
Layer Convolution(const std::string& name, const std::string& in, const std::string& out,
                  int in_channels, int out_channels, int kernel_h, int kernel_w,
                  int stride_h, int stride_w, int pad_h, int pad_w, int pad_mode,
                  const std::vector<float>& filter, const std::vector<float>& bias,
                  int group = 1, int activation = 0);
Layer Pooling(const std::string& name, const std::string& in, const std::string& out,
              int pool_kind, int kernel_h, int kernel_w, int stride_h, int stride_w,
              int pad_h, int pad_w, int pad_mode = -1, int round_up = 1);
Layer GlobalPooling(const std::string& name, const std::string& in, const std::string& out,
                    int pool_kind);
Layer Concat(const std::string& name, const std::vector<std::string>& ins,
             const std::string& out, int axis = 1);
Layer Add(const std::string& name, const std::vector<std::string>& ins, const std::string& out);
// Addition of one blob and a stored constant (weight_input_index 1).
Layer AddConstant(const std::string& name, const std::string& in, const std::string& out,
                  const std::vector<float>& constant, std::vector<int32_t> dims = {});
Layer BatchNorm(const std::string& name, const std::string& in, const std::string& out,
                const std::vector<float>& scale, const std::vector<float>& bias);
Layer Relu(const std::string& name, const std::string& in, const std::string& out);
Layer Relu6(const std::string& name, const std::string& in, const std::string& out);

}  // namespace modelwriter
}  // namespace vistrel
