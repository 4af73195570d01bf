/*
 * Turns a model given as two strings into a parsed network. A comma-separated text description
 * fills the NetStructure with inputs, outputs and one LayerInfo per layer line. A binary weight
 * string, read through a Deserializer, fills the NetConstantStore with per-layer resources and
 * named constants. Per-type layer readers and per-model-type interpreter creators live in
 * process-wide registries that static registrar objects fill. ParseModelPair reads the description
 * first and reads the weights only if that succeeded.
 */
#include "engine/model/model_interpreter.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "engine/model/deserializer.h"
#include "engine/core/log.h"

namespace vekliveness {

namespace {

// Largest element count an input's dims may describe (fits a 32-bit count).
constexpr int64_t kMaxInputElements = 0x7FFFFFFF;

using CreatorMap = std::map<int, std::shared_ptr<ModelInterpreterCreator>>;

// call_once makes the map exactly once, even if several threads arrive first together.
std::shared_ptr<CreatorMap>& CreatorRegistry() {
  static std::once_flag once;
  static std::shared_ptr<CreatorMap> registry;
  std::call_once(once, [] { registry = std::make_shared<CreatorMap>(); });
  return registry;
}

// As a function-local static, it is built on first use, so registrars in other files can enroll
// during static initialization whatever order those files are initialized in.
std::map<LayerType, std::shared_ptr<AbstractLayerInterpreter>>& LayerReaderRegistry() {
  static std::map<LayerType, std::shared_ptr<AbstractLayerInterpreter>> registry;
  return registry;
}

struct ModelInterpreterRegistrar {
  // Model type 1 is the type that ReadNetDescription always records.
  ModelInterpreterRegistrar() {
    EnrollModelInterpreterCreator(1, std::make_shared<TypeModelInterpreterCreator<ModelInterpreter>>());
  }
};
ModelInterpreterRegistrar g_model_interpreter_registrar;

// Splits with the options the description reader uses: trimmed pieces, quotes not
// special, empty pieces kept unless skip_empty.
Status Split(const std::string& text, const char* delimiter, bool skip_empty,
             std::vector<std::string>* pieces) {
  return TokenizeString(text.c_str(), *pieces, delimiter, true, skip_empty, false, true, false);
}

}  // namespace

// strtoll in base 10, clamped to the int range: "99999999999" gives INT_MAX, and a token with no
// leading digits gives 0.
int DescriptionInt(const std::string& token) {
  const long long v = std::strtoll(token.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

LayerType MatchLayerKeyword(const std::string& name) { return LayerTypeForName(name); }

void EnrollModelInterpreterCreator(int model_type, std::shared_ptr<ModelInterpreterCreator> c) {
  (*CreatorRegistry())[model_type] = std::move(c);
}

// Gives null when no creator is registered or the stored creator is empty; otherwise the creator
// makes a new interpreter.
AbstractModelInterpreter* InterpreterForModelType(int model_type) {
  auto& registry = *CreatorRegistry();
  auto it = registry.find(model_type);
  if (it == registry.end() || !it->second) return nullptr;
  return it->second->CreateModelInterpreter();
}

// The registry takes ownership of the reader, and an earlier reader for the same type is replaced.
Status EnrollInterpreter(LayerType type, AbstractLayerInterpreter* reader) {
  LayerReaderRegistry()[type] = std::shared_ptr<AbstractLayerInterpreter>(reader);
  return Status(0, "OK");
}

std::shared_ptr<AbstractLayerInterpreter> FindLayerInterpreter(LayerType type) {
  auto& registry = LayerReaderRegistry();
  auto it = registry.find(type);
  return it == registry.end() ? nullptr : it->second;
}

// The default saves nothing and reports success.
Status AbstractLayerInterpreter::SaveProto(std::ostream&, LayerParam*) { return Status(0, "OK"); }
Status AbstractLayerInterpreter::ResourceToStream(ModelStreamWriter&, LayerResource*) {
  return Status(0, "OK");
}

DefaultModelInterpreter::DefaultModelInterpreter()
    : structure_(new NetStructure()), store_(new NetConstantStore()) {}

// Both objects are owned through raw pointers and freed here.
DefaultModelInterpreter::~DefaultModelInterpreter() {
  delete structure_;
  delete store_;
}

bool ModelInterpreter::IsModelMagic(uint32_t v) const {
  return v == kDescriptionMagicV2 || v == kDescriptionMagicV4;
}

std::shared_ptr<Deserializer> ModelInterpreter::WrapInputStream(std::istream& s) const {
  return std::make_shared<Deserializer>(s);
}

// A missing element counts as an empty string, and each stage refuses an empty string: the
// description with 0x1002, the weights with 0x6005.
Status ModelInterpreter::ParseModelPair(const std::vector<std::string>& params) {
  const std::string text = params.empty() ? std::string() : params[0];
  Status status = ReadNetDescription(text);
  if (status != 0) return status;
  const std::string bytes = params.size() < 2 ? std::string() : params[1];
  return InterpretModel(bytes);
}

// The new structure is built completely before the old one is deleted. Layer params are copied
// through Copy; when Copy gives an empty pointer, the clone shares the original param. Null layer
// entries stay null.
ModelInterpreter& ModelInterpreter::Assign(const ModelInterpreter& other) {
  if (this == &other) return *this;
  version_magic_ = other.version_magic_;
  auto* structure = new NetStructure();
  const NetStructure& src = *other.structure_;
  structure->input_shapes = src.input_shapes;
  structure->input_data_types = src.input_data_types;
  structure->outputs = src.outputs;
  structure->blobs = src.blobs;
  structure->model_type = src.model_type;
  for (const auto& layer : src.layers) {
    if (!layer) {
      structure->layers.push_back(layer);
      continue;
    }
    auto clone = std::make_shared<LayerInfo>();
    clone->type = layer->type;
    clone->type_name = layer->type_name;
    clone->name = layer->name;
    clone->inputs = layer->inputs;
    clone->outputs = layer->outputs;
    std::shared_ptr<LayerParam> param = layer->param ? layer->param->Copy() : nullptr;
    clone->param = param ? param : layer->param;
    structure->layers.push_back(clone);
  }
  delete structure_;
  structure_ = structure;
  // Copying the store copies its maps of shared pointers, so resources and constant buffers are
  // shared with the other interpreter, not duplicated.
  if (!store_) store_ = new NetConstantStore();
  *store_ = *other.store_;
  names_ = other.names_;
  return *this;
}

std::shared_ptr<AbstractModelInterpreter> ModelInterpreter::Copy() const {
  auto copy = std::make_shared<ModelInterpreter>();
  copy->Assign(*this);
  return copy;
}

Status ModelInterpreter::ReadNetDescription(const std::string& text) {
  structure_->model_type = 1;
  // Splitting stops at the first zero byte; quotes and newlines are dropped.
  std::string prepared;
  prepared.reserve(text.size());
  // Example: a"b\nc reduces to abc.
  for (char c : text) {
    if (c == '\0') break;
    if (c == '"' || c == '\n') continue;
    prepared.push_back(c);
  }
  if (prepared.empty()) return Status(0x1002, "proto content is empty");

  std::vector<std::string> lines;
  // Empty pieces are kept so that each section stays at a fixed line index: header 0, inputs 1,
  // outputs 3, layers from 5.
  if (Split(prepared, ",", false, &lines) != 0) return Status(0x1002, "split proto error");
  if (lines.size() <= 5) return Status(0x1002, "content line <= 5");

  std::vector<std::string> header;
  Status status = Split(lines[0], " ", false, &header);
  if (status != 0) return status;
  // With fewer than four header tokens, version_magic_ keeps the value it already had.
  if (header.size() >= 4) {
    version_magic_ = static_cast<uint32_t>(std::strtoll(header[3].c_str(), nullptr, 10));
  }
  status = InterpretInput(lines[1]);
  if (status != 0) return status;
  status = CollectOutputNames(lines[3]);
  if (status != 0) return status;
  for (size_t i = 5; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    status = InterpretLayer(lines[i]);
    if (status != 0) return status;
  }
  return Status(0, "OK");
}

// Entries are separated by ':'. The old form is a name followed by its dims. The new form is a
// name, a count n, n dims and a data type as the last token: "data 4 1 3 224 224 0" gives dims {1,
// 3, 224, 224} and type 0.
Status ModelInterpreter::InterpretInput(const std::string& line) {
  std::vector<std::string> entries;
  if (Split(line, ":", false, &entries) != 0) return Status(0x1002, "split input line error");
  const bool old_form = version_magic_ == 0 || version_magic_ == kDescriptionMagicV2;
  if (!old_form && version_magic_ != kDescriptionMagicV4) {
    VEK_LOGE("Do not support vek proto type\n");
    return Status(0x4001, "Do not support vek proto type");
  }
  for (const std::string& entry : entries) {
    std::vector<std::string> tokens;
    if (Split(entry, " ", false, &tokens) != 0 || tokens.size() < 2) {
      return Status(0x1002, "split input line error");
    }
    std::vector<int>& dims = structure_->input_shapes[tokens[0]];
    size_t first = 1;
    size_t end = tokens.size();
    if (!old_form) {
      const int n = DescriptionInt(tokens[1]);
      // Dims are tokens 2 .. n+1; a count the entry cannot hold is refused before
      // anything is reserved for it.
      if (n < 0 || static_cast<size_t>(n) > tokens.size() - 2) {
        return Status(0x1002, "get input dims error");
      }
      first = 2;
      end = 2 + static_cast<size_t>(n);
    }
    for (size_t i = first; i < end; ++i) dims.push_back(DescriptionInt(tokens[i]));
    int64_t count = 1;
    // Every dim must be positive and the product must stay within kMaxInputElements: 1*3*224*224 =
    // 150528 passes. Each factor is at most INT_MAX and the running product is checked after each
    // step, so the int64 product cannot overflow.
    for (int d : dims) {
      if (d <= 0) return Status(0x1002, "input dims must be positive");
      count *= d;
      if (count > kMaxInputElements) return Status(0x1002, "input dims too large");
    }
    if (!old_form) {
      const int type = DescriptionInt(tokens.back());
      // Only data types 0 through 6 are accepted.
      if (type < 0 || type > 6) return Status(0x1002, "input data type is invalid");
      structure_->input_data_types[tokens[0]] = type;
    }
  }
  return Status(0, "OK");
}

// Every space-separated token becomes an output name; repeats collapse into one entry of the set.
Status ModelInterpreter::CollectOutputNames(const std::string& line) {
  std::vector<std::string> tokens;
  if (Split(line, " ", false, &tokens) != 0 || tokens.empty()) {
    return Status(0x1002, "split output line error");
  }
  for (const std::string& t : tokens) structure_->outputs.insert(t);
  return Status(0, "OK");
}

// A layer line holds the type, the name, the input count, the output count, the input names, the
// output names and then the layer's parameter tokens. Empty pieces are dropped, so repeated spaces
// do not shift positions. With counts 1 1, the names are tokens 4 and 5, and parameters start at
// token 6.
Status ModelInterpreter::InterpretLayer(const std::string& line) {
  std::vector<std::string> tokens;
  if (Split(line, " ", true, &tokens) != 0 || tokens.empty()) {
    return Status(0x1002, "split layer info error");
  }
  const std::string type_name = MapName(tokens[0]);
  const LayerType type = MatchLayerKeyword(type_name);
  // A type of 0 means the name matched no known layer keyword.
  if (type == 0) {
    VEK_LOGE("Error: layer type %s is not supported.\n", tokens[0].c_str());
    return Status(0x1000, "layer type is not supported");
  }
  // Counts are checked against the tokens present before any name is read.
  if (tokens.size() < 4) return Status(0x1000, "layer line is incomplete");
  const long long in_count = DescriptionInt(tokens[2]);
  const long long out_count = DescriptionInt(tokens[3]);
  // The counts are summed in long long so that two large counts cannot overflow before the
  // comparison.
  if (in_count < 0 || out_count < 0 ||
      in_count + out_count > static_cast<long long>(tokens.size()) - 4) {
    return Status(0x1000, "layer blob counts do not match the line");
  }
  auto info = std::make_shared<LayerInfo>();
  info->type = type;
  info->type_name = type_name;
  info->name = MapName(tokens[1]);
  const size_t in_end = 4 + static_cast<size_t>(in_count);
  const size_t out_end = in_end + static_cast<size_t>(out_count);
  for (size_t i = 4; i < in_end; ++i) {
    info->inputs.push_back(MapName(tokens[i]));
    structure_->blobs.insert(info->inputs.back());
  }
  for (size_t i = in_end; i < out_end; ++i) {
    info->outputs.push_back(MapName(tokens[i]));
    structure_->blobs.insert(info->outputs.back());
  }
  LayerParam* raw = nullptr;
  // A type with no registered reader gets a plain LayerParam.
  if (auto reader = FindLayerInterpreter(type)) {
    if (reader->ParseParamTokens(tokens, out_end, &raw) != 0) {
      delete raw;
      return Status(0x1002, "OK");
    }
  }
  std::shared_ptr<LayerParam> param(raw ? raw : new LayerParam());
  // Quantization flags come from the type name's prefix alone.
  if (type_name.compare(0, 9, "Quantized") == 0) param->quantized = true;
  if (type_name.compare(0, 21, "DynamicRangeQuantized") == 0) {
    param->dynamic_range_quantized = true;
  }
  param->type_name = type_name;
  param->layer_name = info->name;
  info->param = param;
  structure_->layers.push_back(info);
  return Status(0, "OK");
}

// A type outside 0..10000 ends the read with every field at its default and nothing more consumed.
// Otherwise, if the first string is a known layer keyword, its type replaces the integer and a
// second string is the name. If it is not, the first string is the name and type_name stays empty.
void layer_header::Deserialize(Deserializer& d) {
  const int32_t t = d.NextInt32();
  if (t < 0 || t > 10000) return;
  type = t;
  const std::string first = d.NextString();
  const LayerType from_table = MatchLayerKeyword(first);
  if (from_table != 0) {
    type = from_table;
    type_name = first;
    name = d.NextString();
  } else {
    name = first;
  }
}

// The layer count is read, then one header and one resource record per layer, then an optional
// section of named constants. Each stage checks malformed() before its result is used.
Status ModelInterpreter::InterpretModel(const std::string& bytes) {
  if (bytes.empty()) return Status(0x6005, "model content is invalid");
  std::istringstream stream(bytes);
  auto deserializer = WrapInputStream(stream);
  Deserializer& d = *deserializer;
  {
    // The file magic is optional: other first bytes belong to the layer count.
    const int32_t v = d.NextInt32();
    // clear() is needed because a short read sets eof and fail, and seekg does nothing on a failed
    // stream; after rewinding, the same four bytes are read again as the layer count.
    if (!IsModelMagic(static_cast<uint32_t>(v))) {
      stream.clear();
      stream.seekg(0);
    }
  }
  res_header header;
  header.Deserialize(d);
  if (header.layer_count > 9999) {
    VEK_LOGE("vekmodel is invalid, maybe you should upgrade VEK\n");
    return Status(0x4001, "Error: model is illegal");
  }
  for (uint32_t i = 0; i < header.layer_count; ++i) {
    layer_header lh;
    lh.Deserialize(d);
    if (d.malformed()) return Status(0x6005, "model content is invalid");
    auto reader = FindLayerInterpreter(lh.type);
    if (!reader) {
      VEK_LOGE("Error: layer_interpreter nil name:%s type_from_str:%s type:%d\n", lh.name.c_str(),
           lh.type_name.c_str(), lh.type);
      return Status(0x6005, "Error: layer_interpreter is nil");
    }
    LayerResource* raw = nullptr;
    Status status = reader->InterpretResource(d, &raw);
    // The resource is wrapped before the status check, so it is freed on every error return.
    std::shared_ptr<LayerResource> resource(raw);
    if (status != 0) return status;
    if (d.malformed()) return Status(0x6005, "model content is invalid");
    // Resources are keyed by layer name, so a repeated name replaces the earlier resource.
    store_->resources[lh.name] = resource;
  }
  if (d.Remaining() >= 4) {
    // One integer is skipped before the entry count.
    d.NextInt32();
    const int32_t n = d.NextInt32();
    // Each entry takes at least 16 bytes (name length and a record's three fields).
    if (n < 0 || static_cast<int64_t>(n) * 16 > d.Remaining()) {
      return Status(0x6005, "model content is invalid");
    }
    ConstantMap constants;
    for (int32_t i = 0; i < n; ++i) {
      const std::string name = d.NextString();
      auto buffer = std::make_shared<RawBuffer>();
      d.NextRawBuffer(*buffer);
      if (d.malformed()) return Status(0x6005, "model content is invalid");
      constants[name] = buffer;
    }
    // The map is replaced only after every entry has been read, so a failure part way leaves the
    // earlier constants in place.
    store_->constants = constants;
  }
  return Status(0, "OK");
}

}  // namespace vekliveness
