// Model readers: the reader of model type 1 (network description text plus weight
// file), the registries of readers and per-layer-type readers, and the table of
// layer type names.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/layer_types.h"
#include "engine/core/status.h"
#include "engine/core/string_utils.h"
#include "engine/model/layer_param.h"

namespace vekliveness {

constexpr uint32_t kDescriptionMagicV2 = 0xFABC0002u;
constexpr uint32_t kDescriptionMagicV4 = 0xFABC0004u;

// A decimal number of the description: optional blanks and sign, then digits; no
// digits give 0, and values beyond the int range saturate instead of overflowing.
int DescriptionInt(const std::string& token);

// The table value of a layer type name (exact, case-sensitive), 0 when unknown.
LayerType MatchLayerKeyword(const std::string& name);

class Deserializer;
class ModelStreamWriter;

class AbstractModelInterpreter {
 public:
  virtual ~AbstractModelInterpreter() = default;
  virtual Status ParseModelPair(const std::vector<std::string>& params) = 0;
  virtual std::shared_ptr<AbstractModelInterpreter> Copy() const { return nullptr; }
};

class DefaultModelInterpreter : public AbstractModelInterpreter {
 public:
  DefaultModelInterpreter();
  ~DefaultModelInterpreter() override;
  DefaultModelInterpreter(const DefaultModelInterpreter&) = delete;
  DefaultModelInterpreter& operator=(const DefaultModelInterpreter&) = delete;

  virtual NetStructure* OwnedStructure() { return structure_; }
  virtual NetConstantStore* OwnedConstantStore() { return store_; }

 protected:
  std::vector<std::string> names_;
  NetStructure* structure_;
  NetConstantStore* store_;
};

class ModelInterpreter : public DefaultModelInterpreter {
 public:
  ModelInterpreter() = default;
  ~ModelInterpreter() override = default;

  Status ParseModelPair(const std::vector<std::string>& params) override;
  std::shared_ptr<AbstractModelInterpreter> Copy() const override;
  // Deep copy of layers and parameters onto this reader; resources and constant
  // buffers stay shared with the source.
  ModelInterpreter& Assign(const ModelInterpreter& other);

  virtual Status ReadNetDescription(const std::string& text);
  virtual Status InterpretModel(const std::string& bytes);
  virtual Status InterpretInput(const std::string& line);
  virtual Status CollectOutputNames(const std::string& line);
  virtual Status InterpretLayer(const std::string& line);
  virtual std::string MapName(const std::string& name) const { return name; }
  virtual bool IsModelMagic(uint32_t v) const;
  virtual std::shared_ptr<Deserializer> WrapInputStream(std::istream& s) const;

  uint32_t version_magic() const { return version_magic_; }

 private:
  uint32_t version_magic_ = 0;
};

class ModelInterpreterCreator {
 public:
  virtual ~ModelInterpreterCreator() = default;
  virtual AbstractModelInterpreter* CreateModelInterpreter() = 0;
};

template <typename T>
class TypeModelInterpreterCreator : public ModelInterpreterCreator {
 public:
  AbstractModelInterpreter* CreateModelInterpreter() override { return new T(); }
};

// A new reader for the model type (owned by the caller), or null.
AbstractModelInterpreter* InterpreterForModelType(int model_type);
void EnrollModelInterpreterCreator(int model_type, std::shared_ptr<ModelInterpreterCreator> c);

// Reads the layer-specific part of one layer type: its description tokens and its
// weight-file record.
class AbstractLayerInterpreter {
 public:
  virtual Status ParseParamTokens(const std::vector<std::string>& tokens, size_t start,
                                  LayerParam** out) = 0;
  virtual Status InterpretResource(Deserializer& d, LayerResource** out) = 0;
  virtual Status SaveProto(std::ostream& out, LayerParam* param);
  virtual Status ResourceToStream(ModelStreamWriter& w, LayerResource* resource);
  virtual ~AbstractLayerInterpreter() = default;
};

// Takes ownership of reader; a later registration of the type replaces it.
Status EnrollInterpreter(LayerType type, AbstractLayerInterpreter* reader);
std::shared_ptr<AbstractLayerInterpreter> FindLayerInterpreter(LayerType type);

}  // namespace vekliveness
