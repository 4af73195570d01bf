// Factories through which the ARM device creates the accelerator of a layer type.
#pragma once

#include "engine/core/abstract_layer_acc.h"
#include "engine/core/common.h"

namespace vekliveness {

class LayerAccCreator {
 public:
  // A new accelerator owned by the caller.
  virtual AbstractLayerAcc* NewAcc(LayerType type) = 0;
  virtual ~LayerAccCreator() = default;
};

// Creates a new X for any layer type it is asked for.
template <typename X>
class TypeLayerAccCreator : public LayerAccCreator {
 public:
  AbstractLayerAcc* NewAcc(LayerType) override { return new X(); }
};

}  // namespace vekliveness
