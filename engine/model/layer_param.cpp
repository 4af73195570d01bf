#include "engine/model/layer_param.h"

#include <new>
#include <typeinfo>

#include "engine/core/log.h"

namespace vekliveness {

namespace {

// A new object of the receiver's own class with every field copied. A receiver of a
// class derived from T that does not copy itself cannot be copied as its own class:
// copying it as T would drop its fields, so it gives an empty pointer and a log line
// naming T, as does a failed allocation.
template <typename T>
std::shared_ptr<LayerParam> CopyOf(const T& self, const char* class_name) {
  T* copy = typeid(self) == typeid(T) ? new (std::nothrow) T(self) : nullptr;
  if (copy == nullptr) {
    VEK_LOG_ERROR("Copy", "dynamic cast to %s failed\n", class_name);
    return nullptr;
  }
  return std::shared_ptr<LayerParam>(copy);
}

}  // namespace

std::shared_ptr<LayerParam> LayerParam::Copy() const { return CopyOf(*this, "LayerParam"); }
std::shared_ptr<LayerParam> ElementWiseLayerParam::Copy() const {
  return CopyOf(*this, "ElementWiseLayerParam");
}
std::shared_ptr<LayerParam> MultidirBroadcastLayerParam::Copy() const {
  return CopyOf(*this, "MultidirBroadcastLayerParam");
}
std::shared_ptr<LayerParam> ConcatLayerParam::Copy() const {
  return CopyOf(*this, "ConcatLayerParam");
}
std::shared_ptr<LayerParam> ConvLayerParam::Copy() const { return CopyOf(*this, "ConvLayerParam"); }
std::shared_ptr<LayerParam> PoolingLayerParam::Copy() const {
  return CopyOf(*this, "PoolingLayerParam");
}
std::shared_ptr<LayerParam> ReformatLayerParam::Copy() const {
  return CopyOf(*this, "ReformatLayerParam");
}

}  // namespace vekliveness
