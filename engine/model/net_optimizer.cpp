/*
 * Keeps a process-wide registry of network passes and runs them over a parsed model. It also
 * defines the one pass here, which turns dynamic-range int8 weights of convolution and
 * inner-product layers back into float. Passes live in a name-keyed map that owns them and in a
 * list of (priority, name) entries. RunNetOptimizers sorts that list and looks each name up in the
 * map. The dequant pass registers itself at priority 1 during static initialisation and rewrites
 * store resources in place.
 */
#include "engine/model/net_optimizer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "engine/model/model_interpreter.h"

namespace vekliveness {
namespace optimizer {

namespace {

// Created on first call and never freed, so registrations from other static initialisers, like the
// one below, find it ready whatever the initialisation order.
std::map<std::string, std::shared_ptr<NetOptimizer>>& PassMap() {
  static std::once_flag once;
  static std::map<std::string, std::shared_ptr<NetOptimizer>>* map = nullptr;
  std::call_once(once, [] { map = new std::map<std::string, std::shared_ptr<NetOptimizer>>(); });
  return *map;
}

// Built the same way; a name registered twice has its pass replaced in the map but gains a second
// entry here.
std::vector<std::pair<int, std::string>>& PassOrder() {
  static std::once_flag once;
  static std::vector<std::pair<int, std::string>>* order = nullptr;
  std::call_once(once, [] { order = new std::vector<std::pair<int, std::string>>(); });
  return *order;
}

struct DequantRegistrar {
  DequantRegistrar() { RegisterNetOptimizer(new NetOptimizerDynamicRangeDequant(), 1); }
};
DequantRegistrar g_dequant_registrar;

// A float buffer of n values with the given dims.
RawBuffer FloatBuffer(const std::vector<float>& values, const std::vector<int>& dims) {
  // Copies the values into a new block, so the result does not depend on values staying alive; no
  // values give no block.
  RawBuffer b(static_cast<int>(values.size() * sizeof(float)),
              reinterpret_cast<const char*>(values.data()), dims);
  b.RelabelType(DATA_TYPE_FLOAT);
  return b;
}

// Filters whose shape or scales do not cover their values stay int8 (and keep their
// flag): the conversion never reads outside the buffers.
Status DequantConvFilter(const LayerInfo& layer, NetConstantStore* store) {
  auto it = store->resources.find(layer.name);
  if (it == store->resources.end()) return Status(VEK_OK, "OK");
  auto* resource = dynamic_cast<ConvLayerResource*>(it->second.get());
  if (!resource || resource->filter.ElementKind() != DATA_TYPE_INT8) return Status(VEK_OK, "OK");
  const RawBuffer& filter = resource->filter;
  if (filter.dims.empty() || filter.dims[0] <= 0 || !filter.GetData<int8_t>()) {
    return Status(VEKERR_PARAM_ERR, "int8 filter without output channels");
  }
  // Example: dims {8,3,3,3} hold 216 int8 values, so per is 27 and value k = o*27+i is scaled by
  // scale[o]; if n is not a multiple of oc, the trailing remainder stays 0 in w.
  const int oc = filter.dims[0];
  const int n = filter.ElementTotal();
  const int per = n / oc;
  const int scales = resource->scale.ElementKind() == DATA_TYPE_FLOAT ? resource->scale.ElementTotal() : 0;
  if (scales < oc || !resource->scale.GetData<float>()) {
    return Status(VEKERR_PARAM_ERR, "int8 filter with too few scales");
  }
  const int8_t* q = filter.GetData<int8_t>();
  const float* scale = resource->scale.GetData<float>();
  std::vector<float> w(static_cast<size_t>(n), 0.f);
  for (int o = 0; o < oc; ++o) {
    for (int i = 0; i < per; ++i) {
      const size_t k = static_cast<size_t>(o) * per + i;
      w[k] = scale[o] * static_cast<float>(q[k]);
    }
  }
  resource->filter = FloatBuffer(w, filter.dims);
  // The scales are folded into the floats, so the scale buffer is emptied and the flag cleared;
  // layer is const but param is reached through a pointer.
  resource->scale = RawBuffer();
  layer.param->dynamic_range_quantized = false;
  return Status(VEK_OK, "OK");
}

Status DequantInnerProductWeight(const LayerInfo& layer, NetConstantStore* store) {
  auto it = store->resources.find(layer.name);
  if (it == store->resources.end()) return Status(VEK_OK, "OK");
  auto* resource = dynamic_cast<InnerProductLayerResource*>(it->second.get());
  if (!resource || resource->weight.ElementKind() != DATA_TYPE_INT8) return Status(VEK_OK, "OK");
  if (resource->scale.ElementKind() != DATA_TYPE_FLOAT || resource->scale.ElementTotal() < 1 ||
      !resource->scale.GetData<float>()) {
    return Status(VEKERR_PARAM_ERR, "int8 weight without a scale");
  }
  const int n = resource->weight.ElementTotal();
  const int8_t* q = resource->weight.GetData<int8_t>();
  // Unlike the convolution case, one scale (the first) applies to every weight, and the scale
  // buffer is left in place.
  const float s = resource->scale.GetData<float>()[0];
  std::vector<float> w(static_cast<size_t>(n), 0.f);
  // With no int8 block the loop stops at once and the weight becomes n zero floats.
  for (int i = 0; i < n && q; ++i) w[static_cast<size_t>(i)] = s * static_cast<float>(q[i]);
  resource->weight = FloatBuffer(w, resource->weight.dims);
  layer.param->dynamic_range_quantized = false;
  return Status(VEK_OK, "OK");
}

}  // namespace

void RegisterNetOptimizer(NetOptimizer* pass, int priority) {
  if (!pass) return;
  const std::string name = pass->Name();
  if (name.empty()) {
    delete pass;
    return;
  }
  // The shared_ptr takes ownership; a pass already held under the same name is released here.
  PassMap()[name] = std::shared_ptr<NetOptimizer>(pass);
  PassOrder().emplace_back(priority, name);
}

Status RunNetOptimizers(NetStructure* structure, NetConstantStore* store,
                        const NetworkConfig& config) {
  auto& order = PassOrder();
  // Sorts the shared list in place on every call; names with no map entry are skipped below.
  std::sort(order.begin(), order.end());
  for (const auto& entry : order) {
    auto pass = OptimizerNamed(entry.second);
    if (!pass || !pass->AppliesTo(config)) continue;
    Status status = pass->Optimize(structure, store);
    if (status != VEK_OK) return status;
  }
  return Status(VEK_OK, "OK");
}

std::shared_ptr<NetOptimizer> OptimizerNamed(const std::string& name) {
  auto& map = PassMap();
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

Status NetOptimizerDynamicRangeDequant::Optimize(NetStructure* structure, NetConstantStore* store) {
  if (!structure) {
    VEK_LOGE("Error: empty NetStructure\n");
    return Status(VEKERR_MISSING_PART, "Error: empty NetStructure");
  }
  // A net of one layer or none, or one without a store, is returned unchanged.
  if (structure->layers.size() <= 1 || !store) return Status(VEK_OK, "OK");
  for (const auto& layer : structure->layers) {
    if (!layer || !layer->param || !layer->param->dynamic_range_quantized) continue;
    if (layer->type == LAYER_CONVOLUTION) {
      // The helpers' statuses are not checked: a layer that cannot be converted keeps its int8
      // data and flag, and the pass still returns OK.
      DequantConvFilter(*layer, store);
    } else if (layer->type == LAYER_INNER_PRODUCT) {
      DequantInnerProductWeight(*layer, store);
    }
  }
  return Status(VEK_OK, "OK");
}

}  // namespace optimizer
}  // namespace vekliveness
