#include "engine/model/layer_param.h"

#include <new>

namespace vekliveness {

namespace {

// A new object of the receiver's own class with every field copied.
template <typename T>
std::shared_ptr<LayerParam> CopyOf(const T& self) {
  T* copy = new (std::nothrow) T(self);
  return std::shared_ptr<LayerParam>(copy);
}

}  // namespace

std::shared_ptr<LayerParam> LayerParam::Copy() const { return CopyOf(*this); }
std::shared_ptr<LayerParam> ElementWiseLayerParam::Copy() const { return CopyOf(*this); }
std::shared_ptr<LayerParam> MultidirBroadcastLayerParam::Copy() const { return CopyOf(*this); }
std::shared_ptr<LayerParam> ConcatLayerParam::Copy() const { return CopyOf(*this); }
std::shared_ptr<LayerParam> ConvLayerParam::Copy() const { return CopyOf(*this); }
std::shared_ptr<LayerParam> PoolingLayerParam::Copy() const { return CopyOf(*this); }

}  // namespace vekliveness
