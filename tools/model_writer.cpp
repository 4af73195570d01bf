/*
 * Serialises a Model into two outputs: a quoted description text with one record per line, and a
 * little-endian binary weight file. WriteModel first checks every name against the description's
 * separators, then calls WriteDescription and WriteWeights, which each read the same Model on
 * their own. The layer builders fill tokens in description order and buffers in weight-file order,
 * so callers need not know either layout. Whether a layer gets a weight record depends on the
 * engine's table through LayerTypeOf and on its in_weight_file flag.
 */
#include "tools/model_writer.h"

#include <cstring>
#include <map>
#include <sstream>

#include "engine/core/layer_types.h"

namespace vistrel {
namespace modelwriter {

namespace {

// Little-endian regardless of host: 258 becomes bytes 02 01 00 00, and a negative value goes out
// as its two's-complement bit pattern.
void PutInt32(std::string* out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  const char b[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
  out->append(b, 4);
}

// Length-prefixed with no terminator, so "ab" takes 4 + 2 = 6 bytes.
void PutString(std::string* out, const std::string& s) {
  PutInt32(out, static_cast<int32_t>(s.size()));
  out->append(s);
}

void PutBuffer(std::string* out, const Buffer& b) {
  PutInt32(out, static_cast<int32_t>(b.with_dims ? kMagicV4 : kMagicV2));
  PutInt32(out, b.data_type);
  PutInt32(out, static_cast<int32_t>(b.bytes.size()));
  // An empty buffer stops after magic, type and a zero byte count, with no dims list even when
  // with_dims is set; this is how Buffer::Empty reads back as empty.
  if (b.bytes.empty()) return;
  if (b.with_dims) {
    PutInt32(out, static_cast<int32_t>(b.dims.size()));
    for (int32_t d : b.dims) PutInt32(out, d);
  }
  out->append(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size());
}

// Rejects the characters WriteDescription uses as separators, so a name can never split or end a
// description line.
bool NameOk(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c == ',' || c == ':' || c == ' ' || c == '"' || c == '\n' || c == '\0') return false;
  }
  return true;
}

std::vector<uint8_t> BytesOf(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

}  // namespace

Buffer Buffer::Floats(const std::vector<float>& values, std::vector<int32_t> dims) {
  Buffer b;
  b.data_type = 0;
  b.dims = std::move(dims);
  // Floats keep host byte order; 6 floats give a 24-byte record.
  b.bytes = BytesOf(values.data(), values.size() * sizeof(float));
  return b;
}

Buffer Buffer::Int8(const std::vector<int8_t>& values, std::vector<int32_t> dims) {
  Buffer b;
  b.data_type = 2;
  b.dims = std::move(dims);
  b.bytes = BytesOf(values.data(), values.size());
  return b;
}

Buffer Buffer::Empty() { return Buffer(); }

int32_t LayerTypeOf(const std::string& type_name) {
  const int type = vekliveness::LayerTypeForName(type_name);
  // Collapses unknown types and types without a weight record to 0, so HasWeightRecord only has to
  // test for nonzero.
  return vekliveness::LayerTypeHasWeightRecord(type) ? type : 0;
}

bool HasWeightRecord(const std::string& type_name) { return LayerTypeOf(type_name) != 0; }

std::string WriteDescription(const Model& m) {
  std::ostringstream s;
  std::string blobs;
  for (const Layer& l : m.layers) {
    for (const auto& n : l.outputs) blobs += n + " ";
  }
  // Every line is quoted and ends in " ,\"" plus a newline; the magic prints as an unsigned
  // decimal.
  s << "\"1 " << m.layers.size() << " 1 " << m.description_magic << " ,\"\n";
  s << "\"";
  // Inputs are joined by ':'. With dims {1,3,2,2}, V2 writes "data 1 3 2 2" and V4 writes "data 4
  // 1 3 2 2 0", adding the dims count and data type.
  for (size_t i = 0; i < m.inputs.size(); ++i) {
    const Input& in = m.inputs[i];
    if (i) s << ":";
    s << in.name;
    if (m.description_magic == kMagicV4) s << " " << in.dims.size();
    for (int32_t d : in.dims) s << " " << d;
    if (m.description_magic == kMagicV4) s << " " << in.data_type;
  }
  s << " ,\"\n";
  // Every layer's outputs, in layer order, each followed by a space.
  s << "\"" << blobs << ",\"\n";
  s << "\"";
  for (size_t i = 0; i < m.outputs.size(); ++i) s << (i ? " " : "") << m.outputs[i];
  s << " ,\"\n";
  s << "\"" << m.layers.size() << " ,\"\n";
  for (const Layer& l : m.layers) {
    s << "\"" << l.type_name << " " << l.name << " " << l.inputs.size() << " "
      << l.outputs.size();
    for (const auto& n : l.inputs) s << " " << n;
    for (const auto& n : l.outputs) s << " " << n;
    for (int32_t t : l.tokens) s << " " << t;
    s << " ,\"\n";
  }
  return s.str();
}

std::string WriteWeights(const Model& m) {
  std::string out;
  if (m.weight_file_magic) PutInt32(&out, static_cast<int32_t>(m.weight_magic));
  std::vector<const Layer*> records;
  for (const Layer& l : m.layers) {
    // Both tests must pass. The record count written next is the size of this filtered list, so it
    // always matches the records that follow.
    if (l.in_weight_file && HasWeightRecord(l.type_name)) records.push_back(&l);
  }
  PutInt32(&out, static_cast<int32_t>(records.size()));
  for (const Layer* l : records) {
    PutInt32(&out, LayerTypeOf(l->type_name));
    PutString(&out, l->type_name);
    PutString(&out, l->name);
    // Only type 1 repeats the name and adds the bias flag before its buffers.
    if (LayerTypeOf(l->type_name) == 1) {
      PutString(&out, l->name);
      PutInt32(&out, l->conv_bias_flag);
    }
    for (const Buffer& b : l->buffers) PutBuffer(&out, b);
  }
  // The constant table starts with a 0 and then its entry count.
  if (m.with_constants) {
    PutInt32(&out, 0);
    PutInt32(&out, static_cast<int32_t>(m.constants.size()));
    for (const auto& c : m.constants) {
      PutString(&out, c.first);
      PutBuffer(&out, c.second);
    }
  }
  return out;
}

bool WriteModel(const Model& m, std::string* description, std::string* weights,
                std::string* error) {
  // Returns false on the first bad name before either output is touched, so the caller's strings
  // are left unchanged on failure.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  for (const Input& in : m.inputs) {
    if (!NameOk(in.name)) return fail("bad input name '" + in.name + "'");
  }
  for (const auto& o : m.outputs) {
    if (!NameOk(o)) return fail("bad output name '" + o + "'");
  }
  for (const Layer& l : m.layers) {
    if (!NameOk(l.type_name) || !NameOk(l.name)) return fail("bad layer name '" + l.name + "'");
    for (const auto& n : l.inputs) {
      if (!NameOk(n)) return fail("bad blob name '" + n + "' in layer " + l.name);
    }
    for (const auto& n : l.outputs) {
      if (!NameOk(n)) return fail("bad blob name '" + n + "' in layer " + l.name);
    }
  }
  // Constants appear only in the weight file, as length-prefixed strings, so only emptiness is
  // checked.
  for (const auto& c : m.constants) {
    if (c.first.empty()) return fail("empty constant name");
  }
  // A null pointer skips that output.
  if (description) *description = WriteDescription(m);
  if (weights) *weights = WriteWeights(m);
  return true;
}

Layer Convolution(const std::string& name, const std::string& in, const std::string& out,
                  int in_channels, int out_channels, int kernel_h, int kernel_w,
                  int stride_h, int stride_w, int pad_h, int pad_w, int pad_mode,
                  const std::vector<float>& filter, const std::vector<float>& bias,
                  int group, int activation) {
  Layer l;
  l.type_name = "Convolution";
  l.name = name;
  l.inputs = {in};
  l.outputs = {out};
  // The bias flag comes only from whether bias is non-empty; it goes into the tokens, the weight
  // header and the choice of a second buffer.
  const int has_bias = bias.empty() ? 0 : 1;
  l.tokens = {group,   in_channels, out_channels, kernel_h, kernel_w, stride_h, stride_w,
              pad_h,   pad_w,       has_bias,     pad_mode, 1,        1,        activation};
  l.conv_bias_flag = has_bias;
  l.buffers.push_back(Buffer::Floats(
      filter, {out_channels, group > 0 ? in_channels / group : in_channels, kernel_h, kernel_w}));
  if (has_bias) l.buffers.push_back(Buffer::Floats(bias, {out_channels}));
  return l;
}

Layer Pooling(const std::string& name, const std::string& in, const std::string& out,
              int pool_kind, int kernel_h, int kernel_w, int stride_h, int stride_w,
              int pad_h, int pad_w, int pad_mode, int round_up) {
  Layer l;
  l.type_name = "Pooling";
  l.name = name;
  l.inputs = {in};
  l.outputs = {out};
  l.tokens = {pool_kind, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w,
              -1,        -1,       pad_mode, round_up};
  return l;
}

Layer GlobalPooling(const std::string& name, const std::string& in, const std::string& out,
                    int pool_kind) {
  // A kernel of 0×0 with stride 1 and no padding; pad_mode -1 and round_up 0 are passed through
  // unchanged.
  return Pooling(name, in, out, pool_kind, 0, 0, 1, 1, 0, 0, -1, 0);
}

Layer Concat(const std::string& name, const std::vector<std::string>& ins,
             const std::string& out, int axis) {
  Layer l;
  l.type_name = "Concat";
  l.name = name;
  l.inputs = ins;
  l.outputs = {out};
  l.tokens = {axis};
  return l;
}

Layer Add(const std::string& name, const std::vector<std::string>& ins, const std::string& out) {
  Layer l;
  l.type_name = "Add";
  l.name = name;
  l.inputs = ins;
  l.outputs = {out};
  // Turned off so that a blob-plus-blob Add writes no weight record, even though the type may have
  // one.
  l.in_weight_file = false;
  return l;
}

Layer AddConstant(const std::string& name, const std::string& in, const std::string& out,
                  const std::vector<float>& constant, std::vector<int32_t> dims) {
  Layer l;
  l.type_name = "Add";
  l.name = name;
  l.inputs = {in};
  l.outputs = {out};
  l.tokens = {1};
  l.buffers.push_back(Buffer::Floats(constant, std::move(dims)));
  return l;
}

Layer BatchNorm(const std::string& name, const std::string& in, const std::string& out,
                const std::vector<float>& scale, const std::vector<float>& bias) {
  Layer l;
  l.type_name = "BatchNormalization";
  l.name = name;
  l.inputs = {in};
  l.outputs = {out};
  l.buffers.push_back(Buffer::Floats(scale));
  // Always two buffers, so the bias stays in second position; a missing bias becomes a zero-byte
  // record.
  l.buffers.push_back(bias.empty() ? Buffer::Empty() : Buffer::Floats(bias));
  return l;
}

Layer Relu(const std::string& name, const std::string& in, const std::string& out) {
  Layer l;
  l.type_name = "ReLU";
  l.name = name;
  l.inputs = {in};
  l.outputs = {out};
  return l;
}

Layer Relu6(const std::string& name, const std::string& in, const std::string& out) {
  // Same wiring as Relu; only the type name differs.
  Layer l = Relu(name, in, out);
  l.type_name = "ReLU6";
  return l;
}

}  // namespace modelwriter
}  // namespace vistrel
