// The network pass registry and the int8 dynamic-range dequantisation pass.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <typeinfo>

#include "engine/core/network_config.h"
#include "engine/model/model_interpreter.h"
#include "engine/model/net_optimizer.h"
#include "hilog/log_sink.h"

namespace vekliveness {
namespace {

using optimizer::NetOptimizerDynamicRangeDequant;

// Every test layer carries a ConvLayerParam, whatever its type. The pass therefore has to decide
// by the layer type and the flag, not by the param class.
std::shared_ptr<LayerInfo> Layer(const std::string& name, LayerType type, bool flagged) {
  auto info = std::make_shared<LayerInfo>();
  info->name = name;
  info->type = type;
  info->param = std::make_shared<ConvLayerParam>();
  info->param->dynamic_range_quantized = flagged;
  return info;
}

// Copies the bytes with their dims and relabels the buffer as int8. A RawBuffer starts labelled
// float, as RawBufferRecords checks.
RawBuffer Int8(const std::vector<int8_t>& q, const DimsVector& dims) {
  RawBuffer b(static_cast<int>(q.size()), reinterpret_cast<const char*>(q.data()), dims);
  b.RelabelType(DATA_TYPE_INT8);
  return b;
}

// Four bytes per float, with no dims.
RawBuffer Floats(const std::vector<float>& v) {
  return RawBuffer(static_cast<int>(v.size() * 4), reinterpret_cast<const char*>(v.data()));
}

std::vector<float> FloatsOf(const RawBuffer& b) {
  std::vector<float> v(static_cast<size_t>(b.StoredBytes() / 4));
  if (!v.empty()) std::memcpy(v.data(), b.GetData<char>(), v.size() * 4);
  return v;
}

// Conv stores the resource under the layer's name and returns the same shared pointer. The test
// can then see changes the pass makes in place.
struct Net {
  NetStructure structure;
  NetConstantStore store;
  std::shared_ptr<ConvLayerResource> Conv(const std::string& name, RawBuffer filter, RawBuffer scale) {
    auto r = std::make_shared<ConvLayerResource>();
    r->filter = filter;
    r->scale = scale;
    store.resources[name] = r;
    return r;
  }
};

TEST(DequantPass, ConvolutionFilters) {
  Net net;
  net.structure.layers = {Layer("q", LAYER_CONVOLUTION, true), Layer("short", LAYER_CONVOLUTION, true),
                          Layer("float", LAYER_CONVOLUTION, true), Layer("add", LAYER_ADD, true),
                          Layer("noscale", LAYER_CONVOLUTION, true), Layer("nodims", LAYER_CONVOLUTION, true)};
  // With dims {2, 1, 1, 3}, there are two output channels of three values each. Scale 0.5 turns 1
  // 2 3 into 0.5 1 1.5, and scale 2 turns -1 -2 -3 into -2 -4 -6.
  auto q = net.Conv("q", Int8({1, 2, 3, -1, -2, -3}, {2, 1, 1, 3}), Floats({0.5f, 2.f}));
  // Seven values but dims for six: the six covered by channels are scaled, and the seventh, which
  // has no channel, reads back as 0.
  auto shortf = net.Conv("short", Int8({1, 1, 1, 1, 1, 1, 1}, {2, 1, 1, 3}), Floats({1.f, 1.f}));
  auto flt = net.Conv("float", Floats({1.f}), Floats({1.f}));
  auto noscale = net.Conv("noscale", Int8({1, 2}, {2, 1, 1, 1}), Floats({1.f}));
  auto nodims = net.Conv("nodims", Int8({1, 2}, {}), Floats({1.f, 1.f}));
  NetOptimizerDynamicRangeDequant pass;
  // The pass works in place on the store's resources and returns status 0 even when some layers
  // are left unconverted.
  ASSERT_EQ(pass.Optimize(&net.structure, &net.store), 0);

  EXPECT_EQ(FloatsOf(q->filter), (std::vector<float>{0.5f, 1.f, 1.5f, -2.f, -4.f, -6.f}));
  EXPECT_EQ(q->filter.ElementKind(), DATA_TYPE_FLOAT);
  EXPECT_EQ(q->filter.dims, (DimsVector{2, 1, 1, 3}));
  // After conversion, the convolution's scale is emptied and its layer flag is cleared.
  EXPECT_EQ(q->scale.StoredBytes(), 0);
  EXPECT_FALSE(net.structure.layers[0]->param->dynamic_range_quantized);

  EXPECT_EQ(FloatsOf(shortf->filter), (std::vector<float>{1, 1, 1, 1, 1, 1, 0}));
  // The float filter (layer 2) is already converted and stays flagged; the Add layer (3) is not a
  // type this pass handles.
  EXPECT_TRUE(net.structure.layers[2]->param->dynamic_range_quantized);
  EXPECT_TRUE(net.structure.layers[3]->param->dynamic_range_quantized);
  // Too few scales or no output channels: left int8 (and flagged), never read past.
  EXPECT_EQ(noscale->filter.ElementKind(), DATA_TYPE_INT8);
  EXPECT_TRUE(net.structure.layers[4]->param->dynamic_range_quantized);
  EXPECT_EQ(nodims->filter.ElementKind(), DATA_TYPE_INT8);
}

TEST(DequantPass, InnerProductAndSmallNetworks) {
  Net net;
  net.structure.layers = {Layer("ip", LAYER_INNER_PRODUCT, true), Layer("other", LAYER_RELU, false)};
  auto ip = std::make_shared<InnerProductLayerResource>();
  ip->weight = Int8({2, -4}, {1, 2});
  ip->scale = Floats({0.25f});
  net.store.resources["ip"] = ip;
  NetOptimizerDynamicRangeDequant pass;
  ASSERT_EQ(pass.Optimize(&net.structure, &net.store), 0);
  // 2 * 0.25 = 0.5 and -4 * 0.25 = -1. Unlike the convolution, the inner product keeps its 4-byte
  // scale.
  EXPECT_EQ(FloatsOf(ip->weight), (std::vector<float>{0.5f, -1.f}));
  EXPECT_EQ(ip->scale.StoredBytes(), 4);

  // A single layer is left as it is.
  Net one;
  one.structure.layers = {Layer("q", LAYER_CONVOLUTION, true)};
  auto q = one.Conv("q", Int8({1, 2}, {2, 1, 1, 1}), Floats({1.f, 1.f}));
  ASSERT_EQ(pass.Optimize(&one.structure, &one.store), 0);
  EXPECT_EQ(q->filter.ElementKind(), DATA_TYPE_INT8);

  // A null structure is refused before the store is looked at.
  Status s = pass.Optimize(nullptr, &one.store);
  EXPECT_EQ(s.code(), 0x2000);
  EXPECT_EQ(s.message(), "Error: empty NetStructure");
}

// Optimize would return an error, so RunNetOptimizers returning 0 shows that a pass whose
// AppliesTo gives false is never run.
class NeverApplies : public optimizer::NetOptimizer {
 public:
  std::string Name() const override { return "test_never_applies"; }
  bool AppliesTo(const NetworkConfig&) const override { return false; }
  Status Optimize(NetStructure*, NetConstantStore*) override { return Status(VEKERR_LAYER_ERR, "ran"); }
};

TEST(PassRegistry, LookupAndSkipping) {
  EXPECT_NE(optimizer::OptimizerNamed("net_optimizer_dynamic_range_dequant"), nullptr);
  EXPECT_EQ(optimizer::OptimizerNamed("no such pass"), nullptr);
  optimizer::RegisterNetOptimizer(new NeverApplies(), 0);
  // Registering null is accepted, and the later run still returns 0.
  optimizer::RegisterNetOptimizer(nullptr, 0);
  NetStructure structure;
  NetConstantStore store;
  NetworkConfig config;
  EXPECT_EQ(optimizer::RunNetOptimizers(&structure, &store, config), 0);
}

TEST(RawBufferRecords, SizesLabelsAndSharing) {
  // A zero or negative size allocates nothing, yet StoredBytes keeps the negative count as it was
  // given.
  RawBuffer zero(0), negative(-4);
  EXPECT_EQ(zero.GetData<char>(), nullptr);
  EXPECT_EQ(negative.GetData<char>(), nullptr);
  EXPECT_EQ(negative.StoredBytes(), -4);
  RawBuffer six(6);
  // Under the default float label, 6 bytes hold one whole element; as int8 they hold six. An
  // unknown label such as 99 gives 0.
  EXPECT_EQ(six.ElementTotal(), 1);
  six.RelabelType(DATA_TYPE_INT8);
  EXPECT_EQ(six.ElementTotal(), 6);
  six.RelabelType(99);
  EXPECT_EQ(six.ElementTotal(), 0);

  RawBuffer a(8, DimsVector{2});
  // Copies share the data bytes, but each one keeps its own type label and dims.
  RawBuffer b = a;
  a.GetData<char>()[0] = 7;
  a.RelabelType(DATA_TYPE_INT8);
  a.ReplaceShape({8});
  EXPECT_EQ(b.GetData<char>()[0], 7);
  EXPECT_EQ(b.ElementKind(), DATA_TYPE_FLOAT);
  EXPECT_EQ(b.dims, (DimsVector{2}));

  const char data[4] = {1, 2, 3, 4};
  RawBuffer lazy;
  lazy.byte_count = 4;
  // buffer() takes the data only when the length matches byte_count: 8 against 4 is refused, and 4
  // is taken.
  lazy.buffer(data, 8);
  EXPECT_EQ(lazy.GetData<char>(), nullptr);
  lazy.buffer(data, 4);
  ASSERT_NE(lazy.GetData<char>(), nullptr);
  EXPECT_EQ(lazy.GetData<char>()[3], 4);

  // The second integer here is an alignment, so the data starts on a 64-byte boundary.
  RawBuffer aligned(100, 64);
  ASSERT_NE(aligned.GetData<char>(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.GetData<char>()) % 64, 0u);

  RawBuffer ten(10);
  // A non-empty buffer gives a result; an empty buffer gives null.
  auto floats = GetFloatFromRawBuffer(ten);
  ASSERT_NE(floats, nullptr);
  EXPECT_EQ(GetFloatFromRawBuffer(RawBuffer()), nullptr);
  RawBuffer half(4);
  half.RelabelType(DATA_TYPE_HALF);
  RawBuffer out;
  // Converting a 4-byte half buffer fails and leaves the output empty, while an empty half buffer
  // converts with status 0.
  EXPECT_NE(ConvertHalfHandle(half, &out), 0);
  EXPECT_EQ(out.StoredBytes(), 0);
  RawBuffer empty_half;
  empty_half.RelabelType(DATA_TYPE_HALF);
  EXPECT_EQ(ConvertHalfHandle(empty_half, &out), 0);
}

TEST(LayerParamCopy, IndependentObjectsOfTheSameClass) {
  ConvLayerParam conv;
  conv.pads = {1, 1, 1, 1};
  conv.config_keys = {"arm_fp32_gemm"};
  // Copy returns a separate ConvLayerParam, so changing the copy's pads or config keys leaves the
  // source alone.
  auto copy = conv.Copy();
  auto* c = dynamic_cast<ConvLayerParam*>(copy.get());
  ASSERT_NE(c, nullptr);
  c->pads[0] = 5;
  c->config_keys.insert("x");
  EXPECT_EQ(conv.pads[0], 1);
  EXPECT_EQ(conv.config_keys.size(), 1u);
  // Class defaults: group 1 and pad mode -1 for convolution; round_up 1 and pad mode -1 for
  // pooling.
  EXPECT_EQ(conv.group, 1);
  EXPECT_EQ(conv.pad_mode, -1);
  PoolingLayerParam pool;
  EXPECT_EQ(pool.round_up, 1);
  EXPECT_EQ(pool.pad_mode, -1);
  MultidirBroadcastLayerParam add;
  EXPECT_NE(dynamic_cast<MultidirBroadcastLayerParam*>(add.Copy().get()), nullptr);
}

// A class derived from T that does not copy itself.
template <typename T>
struct Uncopied : T {
  // A field of its own, so copying an Uncopied<T> as a plain T would lose it.
  int own = 3;
};

// One parameter class to check, with builders for the class itself and for a class derived from
// it.
struct CopyCase {
  const char* class_name;
  std::function<std::shared_ptr<LayerParam>()> make;          // a receiver of the class
  std::function<std::shared_ptr<LayerParam>()> make_derived;  // of a class derived from it
  // The class's own field that `make` sets to 41, read back from a copy.
  std::function<int(const LayerParam&)> own_field;
};

template <typename T>
CopyCase CopyRow(const char* class_name, void (*set)(T&), int (*get)(const T&)) {
  // make runs set, which gives the class's own field 41. make_derived builds an Uncopied<T>.
  // own_field casts to T to read that field from a copy.
  return {class_name,
          [set] {
            auto p = std::make_shared<T>();
            set(*p);
            return std::shared_ptr<LayerParam>(p);
          },
          [] { return std::shared_ptr<LayerParam>(std::make_shared<Uncopied<T>>()); },
          [get](const LayerParam& p) { return get(dynamic_cast<const T&>(p)); }};
}

TEST(LayerParamCopy, EveryClassCopiesAsItselfOrNamesItsClass) {
  const CopyCase cases[] = {
      CopyRow<LayerParam>("LayerParam", [](LayerParam&) {},
                          [](const LayerParam& p) { return static_cast<int>(p.extra_tag); }),
      CopyRow<ElementWiseLayerParam>("ElementWiseLayerParam", [](ElementWiseLayerParam&) {},
                                     [](const ElementWiseLayerParam& p) { return static_cast<int>(p.extra_tag); }),
      CopyRow<MultidirBroadcastLayerParam>(
          "MultidirBroadcastLayerParam", [](MultidirBroadcastLayerParam& p) { p.weight_input_index = 41; },
          [](const MultidirBroadcastLayerParam& p) { return p.weight_input_index; }),
      CopyRow<ConcatLayerParam>("ConcatLayerParam", [](ConcatLayerParam& p) { p.axis = 41; },
                                [](const ConcatLayerParam& p) { return p.axis; }),
      CopyRow<ConvLayerParam>("ConvLayerParam", [](ConvLayerParam& p) { p.kernel = {41, 3}; },
                              [](const ConvLayerParam& p) { return p.kernel.at(0); }),
      CopyRow<PoolingLayerParam>("PoolingLayerParam", [](PoolingLayerParam& p) { p.adaptive_size = {41, 3}; },
                                 [](const PoolingLayerParam& p) { return p.adaptive_size.at(0); }),
      CopyRow<ReformatLayerParam>("ReformatLayerParam", [](ReformatLayerParam& p) { p.output_format = 41; },
                                  [](const ReformatLayerParam& p) { return p.output_format; }),
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.class_name);
    std::vector<std::string> lines;
    // Log lines are captured only around the two Copy calls. The previous sink is restored before
    // any ASSERT, so a failed assertion cannot leave the capture installed.
    auto previous = vistrel::hilog::SetLogSink(
        [&](const vistrel::hilog::LogLine& line) { lines.push_back(line.message); });
    std::shared_ptr<LayerParam> source = c.make();
    source->layer_name = "l";
    source->dynamic_range_quantized = true;
    source->extra_tag = 41;
    source->config_keys = {"arm_fp32_gemm"};
    std::shared_ptr<LayerParam> copy = source->Copy();
    std::shared_ptr<LayerParam> derived = c.make_derived();
    std::shared_ptr<LayerParam> derived_copy = derived->Copy();
    vistrel::hilog::SetLogSink(previous);

    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_EQ(typeid(*copy), typeid(*source));
    EXPECT_EQ(copy->layer_name, "l");
    EXPECT_TRUE(copy->dynamic_range_quantized);
    EXPECT_EQ(copy->extra_tag, 41);
    EXPECT_EQ(copy->config_keys, std::set<std::string>{"arm_fp32_gemm"});
    EXPECT_EQ(c.own_field(*copy), 41);
    // Copied as the class it derives from, it would lose its own fields: refused.
    EXPECT_EQ(derived_copy, nullptr);
    // Exactly one line is expected: the refused copy of the derived object, which names the class
    // it was copied as.
    EXPECT_EQ(lines, std::vector<std::string>{std::string("Copy(): dynamic cast to ") + c.class_name + " failed\n"});
  }
}

}  // namespace
}  // namespace vekliveness
