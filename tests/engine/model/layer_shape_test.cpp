// Layer factory, data-type rule and the shape rules of every layer class.
#include <gtest/gtest.h>

#include <memory>

#include "engine/model/base_layer.h"
#include "engine/model/model_interpreter.h"

namespace vekliveness {
namespace {

// Runs a layer class's shape rule once on blobs it is wired to directly.
template <class L>
struct Probe : L {
  // Deriving from L lets the test set the layer's fields directly; this-> is needed because those
  // names come from a dependent base class.
  Probe() : L(0) {}
  Status Run(std::vector<Blob*>& in, std::vector<Blob*>& out, LayerParam* p, LayerResource* r,
             ConstantMap* table) {
    this->inputs_ = in;
    this->outputs_ = out;
    this->param_ = p;
    this->resource_ = r;
    this->constant_table_ = table;
    // The fields are all assigned before the call because the shape rule reads its blobs,
    // parameter, resource and constant table from them.
    return this->InferOutputShape(true);
  }
};

// Blobs without memory plus a layer wired to them, for the shape rules.
template <class L>
struct Wired {
  // The blobs live behind unique_ptr, so pointers in inputs and outputs stay valid when owned
  // grows.
  std::vector<std::unique_ptr<Blob>> owned;
  std::vector<Blob*> inputs, outputs;
  Probe<L> probe;
  // A BaseLayer view of the same probe, for calls made through the base interface.
  BaseLayer* layer = &probe;
  ConstantMap constants;

  // Blobs are described only by name and dims; shape rules need no memory.
  Blob* NewBlob(const std::string& name, DimsVector dims) {
    BlobDesc d;
    d.name = name;
    d.dims = std::move(dims);
    owned.push_back(std::make_unique<Blob>(d));
    return owned.back().get();
  }
  Wired(std::vector<DimsVector> in_dims, int outputs_count = 1) {
    // Input blobs are named in0, in1, ..., which is how entries in constants are matched to them.
    for (size_t i = 0; i < in_dims.size(); ++i) inputs.push_back(NewBlob("in" + std::to_string(i), in_dims[i]));
    // Outputs start with empty dims, so a shape rule that fails leaves Out() empty, as the failure
    // cases expect.
    for (int i = 0; i < outputs_count; ++i) outputs.push_back(NewBlob("out" + std::to_string(i), {}));
  }
  Status Shape(LayerParam* param, LayerResource* resource = nullptr) {
    return probe.Run(inputs, outputs, param, resource, &constants);
  }
  DimsVector Out(size_t i = 0) { return outputs[i]->GetBlobDesc().dims; }
};

TEST(LayerFactory, CreatesRegisteredClasses) {
  // Each pair is a requested type and the type the created layer reports; 18 reports 2.
  const std::pair<LayerType, LayerType> cases[] = {{1, 1}, {2, 2}, {4, 4}, {5, 5},
                                                   {8, 8}, {18, 2}, {38, 38}, {125, 125}};
  for (const auto& c : cases) {
    std::unique_ptr<BaseLayer> layer(CreateLayer(c.first));
    ASSERT_NE(layer, nullptr) << c.first;
    EXPECT_EQ(layer->type(), c.second) << c.first;
  }
  // These types have no registered class and give a null layer.
  for (LayerType t : {0, 19, 170, 21}) EXPECT_EQ(CreateLayer(t), nullptr) << t;
  // Type 18 is created as a BatchNormLayer even though it reports type 2.
  EXPECT_NE(dynamic_cast<BatchNormLayer*>(std::unique_ptr<BaseLayer>(CreateLayer(18)).get()), nullptr);
}

struct ConvCase {
  const char* what;
  DimsVector input;
  int kernel, stride, pad, pad_mode, group;
  DimsVector out;
  // The pads expected after the call: the rule writes the pads it derives back into the parameter,
  // and a failure leaves them as given.
  std::vector<int> pads;
  int code;
};

TEST(ConvShape, PadModesAndFailures) {
  const ConvCase cases[] = {
      {"same, stride 2", {1, 3, 224, 224}, 3, 2, 0, 0, 1, {1, 16, 112, 112}, {0, 1, 0, 1}, 0},
      {"explicit", {1, 3, 7, 7}, 3, 2, 0, -1, 1, {1, 16, 3, 3}, {0, 0, 0, 0}, 0},
      {"explicit padded", {1, 3, 8, 8}, 3, 1, 1, -1, 1, {1, 16, 8, 8}, {1, 1, 1, 1}, 0},
      {"valid", {1, 3, 5, 5}, 3, 1, 0, 1, 1, {1, 16, 3, 3}, {0, 0, 0, 0}, 0},
      {"valid stride 2", {1, 3, 6, 6}, 3, 2, 7, 1, 1, {1, 16, 2, 2}, {0, 0, 0, 0}, 0},
      {"size 0", {1, 3, 2, 2}, 3, 1, 0, -1, 1, {}, {0, 0, 0, 0}, 0x1000},
      {"group 0", {1, 3, 8, 8}, 3, 1, 1, -1, 0, {}, {1, 1, 1, 1}, 0x1005},
      {"pad mode 2", {1, 3, 8, 8}, 3, 1, 1, 2, 1, {}, {1, 1, 1, 1}, 0x1000},
      {"stride 0", {1, 3, 8, 8}, 3, 0, 1, -1, 1, {}, {1, 1, 1, 1}, 0x1000},
      {"kernel 0", {1, 3, 8, 8}, 0, 1, 1, 0, 1, {}, {1, 1, 1, 1}, 0x1000},
      {"input of rank 2", {1, 3}, 3, 1, 1, -1, 1, {}, {1, 1, 1, 1}, 0x1000},
  };
  for (const auto& c : cases) {
    Wired<ConvLayer> w({c.input});
    ConvLayerParam p;
    // Sixteen output channels give the expected second dim of 16.
    p.output_channels = 16;
    p.kernel = {c.kernel, c.kernel};
    p.stride = {c.stride, c.stride};
    p.dilation = {1, 1};
    p.pads = {c.pad, c.pad, c.pad, c.pad};
    p.pad_mode = c.pad_mode;
    p.group = c.group;
    Status s = w.Shape(&p);
    EXPECT_EQ(s.code(), c.code) << c.what << " " << s.description();
    EXPECT_EQ(w.Out(), c.out) << c.what;
    EXPECT_EQ(p.pads, c.pads) << c.what;
  }
}

struct PoolCase {
  const char* what;
  DimsVector input;
  std::vector<int> kernel;  // {w, h}
  int stride, pad, pad_mode, round_up;
  std::vector<int> kernel_dim_index;
  DimsVector out;
  std::vector<int> pads;
  int code;
};

TEST(PoolingShape, RoundingClampAndGlobal) {
  const PoolCase cases[] = {
      {"ceil", {1, 8, 7, 7}, {2, 2}, 2, 0, -1, 1, {-1, -1}, {1, 8, 4, 4}, {0, 1, 0, 1}, 0},
      {"floor, end pad clamped", {1, 8, 7, 7}, {2, 2}, 2, 0, -1, 0, {-1, -1}, {1, 8, 3, 3}, {0, 0, 0, 0}, 0},
      {"3x3 s2 p1 ceil", {1, 4, 8, 8}, {3, 3}, 2, 1, -1, 1, {-1, -1}, {1, 4, 5, 5}, {1, 2, 1, 2}, 0},
      {"global", {1, 8, 7, 5}, {0, 0}, 1, 0, -1, 0, {-1, -1}, {1, 8, 1, 1}, {0, 0, 0, 0}, 0},
      {"kernel from dim index", {1, 8, 6, 4}, {2, 2}, 1, 0, -1, 0, {3, 2}, {1, 8, 1, 1}, {0, 0, 0, 0}, 0},
      {"same", {1, 8, 7, 7}, {3, 3}, 2, 0, 0, 0, {-1, -1}, {1, 8, 4, 4}, {1, 1, 1, 1}, 0},
      {"valid", {1, 8, 7, 7}, {3, 3}, 2, 0, 1, 0, {-1, -1}, {1, 8, 3, 3}, {0, 0, 0, 0}, 0},
      {"clamp changes the size", {1, 8, 7, 7}, {2, 2}, 2, -3, -1, 0, {-1, -1}, {}, {-3, -3, -3, -3}, 0x1000},
      {"pad mode 3", {1, 8, 7, 7}, {2, 2}, 2, 0, 3, 0, {-1, -1}, {}, {0, 0, 0, 0}, 0x1000},
      {"stride 0", {1, 8, 7, 7}, {2, 2}, 0, 0, -1, 0, {-1, -1}, {}, {0, 0, 0, 0}, 0x1000},
      {"dim index out of range", {1, 8, 7, 7}, {2, 2}, 1, 0, -1, 0, {9, -1}, {}, {0, 0, 0, 0}, 0x1000},
  };
  for (const auto& c : cases) {
    Wired<PoolingLayer> w({c.input});
    PoolingLayerParam p;
    p.requested_kernel = c.kernel;
    p.kernel = c.kernel;
    p.stride = {c.stride, c.stride};
    p.pads = {c.pad, c.pad, c.pad, c.pad};
    p.pad_mode = c.pad_mode;
    p.round_up = c.round_up;
    p.kernel_dim_index = c.kernel_dim_index;
    Status s = w.Shape(&p);
    EXPECT_EQ(s.code(), c.code) << c.what << " " << s.description();
    EXPECT_EQ(w.Out(), c.out) << c.what;
    EXPECT_EQ(p.pads, c.pads) << c.what;
  }
  {
    Wired<PoolingLayer> w({{1, 8, 7, 5}});
    PoolingLayerParam p;
    p.requested_kernel = {0, 0};
    p.stride = {1, 1};
    p.pads = {0, 0, 0, 0};
    p.kernel_dim_index = {-1, -1};
    ASSERT_EQ(w.Shape(&p), 0);
    // A zero kernel becomes the whole plane, stored as {w, h} = {5, 7} for a 7 x 5 input.
    EXPECT_EQ(p.kernel, (std::vector<int>{5, 7}));
  }
  {
    Wired<PoolingLayer> w({{2, 8, 7, 5}});
    PoolingLayerParam p;
    p.adaptive = 1;
    // adaptive_size is also {w, h}: {4, 2} gives height 2 and width 4.
    p.adaptive_size = {4, 2};
    ASSERT_EQ(w.Shape(&p), 0);
    EXPECT_EQ(w.Out(), (DimsVector{2, 8, 2, 4}));
  }
}

TEST(PoolingShape, EndPadsDoNotGrowAcrossReshapes) {
  // The derived end pads are written back; a later, smaller input must still be
  // shaped from the pads the description gave.
  Wired<PoolingLayer> w({{1, 4, 16, 16}});
  PoolingLayerParam p;
  p.requested_kernel = {3, 3};
  p.stride = {2, 2};
  p.pads = {1, 1, 1, 1};
  p.kernel_dim_index = {-1, -1};
  p.round_up = 1;
  // 16 with kernel 3, stride 2, pad 1 rounded up: (16 + 2 - 3) / 2 = 7.5 gives 9; nine windows
  // span 19 = 16 + 1 + 2, so the end pad is stored as 2.
  ASSERT_EQ(w.Shape(&p), 0);
  EXPECT_EQ(w.Out(), (DimsVector{1, 4, 9, 9}));
  EXPECT_EQ(p.pads, (std::vector<int>{1, 2, 1, 2}));
  w.inputs[0]->GetBlobDesc().dims = {1, 4, 5, 5};
  // For 5: (5 + 2 - 3) / 2 + 1 = 3, with an end pad of 1; starting from the stored end pad of 2
  // would give (5 + 1 + 2 - 3) / 2 = 2.5, then 4.
  ASSERT_EQ(w.Shape(&p), 0);
  EXPECT_EQ(w.Out(), (DimsVector{1, 4, 3, 3}));
  EXPECT_EQ(p.pads, (std::vector<int>{1, 1, 1, 1}));
}

TEST(ConcatShape, Axes) {
  struct Case {
    const char* what;
    DimsVector second;
    int axis;
    DimsVector out;
    int stored_axis;
    const char* message;
  };
  const Case cases[] = {
      {"channels", {1, 3, 4, 4}, 1, {1, 5, 4, 4}, 1, ""},
      {"negative axis", {1, 3, 4, 4}, -3, {1, 5, 4, 4}, 1, ""},
      {"axis equal to rank", {1, 3, 4, 4}, 4, {}, 4, "ConcatLayer's inputs can not be concatenated"},
      {"axis beyond rank", {1, 3, 4, 4}, 5, {}, 5, "ConcatLayer axis is invalid"},
      {"axis too negative", {1, 3, 4, 4}, -5, {}, -1, "ConcatLayer axis is invalid"},
      {"mismatch", {1, 3, 5, 4}, 1, {}, 1, "ConcatLayer's inputs can not be concatenated"},
      {"rank mismatch", {1, 3, 4}, 1, {}, 1, "ConcatLayer's inputs can not be concatenated"},
      {"height", {1, 2, 6, 4}, 2, {1, 2, 10, 4}, 2, ""},
  };
  for (const auto& c : cases) {
    Wired<ConcatLayer> w({{1, 2, 4, 4}, c.second});
    ConcatLayerParam p;
    p.axis = c.axis;
    Status s = w.Shape(&p);
    EXPECT_EQ(s.message(), c.message) << c.what;
    EXPECT_EQ(w.Out(), c.out) << c.what;
    EXPECT_EQ(p.axis, c.stored_axis) << c.what;
  }
  // A negative dimension fails the check even on the concatenation axis.
  EXPECT_FALSE(ConcatLayerCheckShape({1, -2, 4}, {1, 2, 4}, 1, true));
}

TEST(BroadcastShape, TwoInputs) {
  struct Case {
    DimsVector a, b, out;
    int code0, code1, status;
  };
  const Case cases[] = {
      {{1, 8, 4, 4}, {1, 8, 1, 1}, {1, 8, 4, 4}, 0, 2, 0},
      {{8, 4, 4}, {4, 4}, {8, 4, 4}, 0, 3, 0},
      {{1, 8, 4, 4}, {1, 8, 4, 3}, {}, -1, -1, 0x3000},
      {{1, 8, 4, 4}, {1, 1, 4, 4}, {1, 8, 4, 4}, 0, 4, 0},
      {{1, 8, 4, 4}, {1, 1, 1, 4}, {1, 8, 4, 4}, 0, 5, 0},
      {{1, 8, 4, 4}, {1, 8, 1, 4}, {1, 8, 4, 4}, 0, 8, 0},
      {{1, 8, 4, 4}, {1, 1, 1, 1}, {1, 8, 4, 4}, 0, 1, 0},
      {{2, 8, 4, 4}, {1, 8, 4, 1}, {2, 8, 4, 4}, 0, 6, 0},
      {{1, 1, 4, 4}, {2, 8, 1, 1}, {2, 8, 4, 4}, 4, 6, 0},
  };
  for (const auto& c : cases) {
    Wired<AddLayer> w({c.a, c.b});
    MultidirBroadcastLayerParam p;
    Status s = w.Shape(&p);
    EXPECT_EQ(s.code(), c.status);
    EXPECT_EQ(w.Out(), c.out);
    EXPECT_EQ(p.operand0_broadcast, c.code0);
    EXPECT_EQ(p.operand1_broadcast, c.code1);
  }
}

TEST(BroadcastShape, StoredConstant) {
  struct Case {
    int elements;
    DimsVector constant_dims;
    int code_input, code_constant;
    const char* message;
  };
  const Case cases[] = {
      {8, {1, 8, 1, 1}, 0, 2, ""},
      {1, {1, 1, 1, 1}, 0, 1, ""},
      {128, {1, 8, 4, 4}, 0, 0, ""},
      {4, {1, 1, 1, 4}, 0, 5, ""},
      {16, {1, 1, 4, 4}, 0, 4, ""},
      {3, {}, -1, -1, "Error: unsupported broadcast type"},
  };
  // weight_input_index says which operand the constant is; the two passes swap which code the
  // input and the constant receive.
  for (int index : {1, 0}) {
    for (const auto& c : cases) {
      Wired<AddLayer> w({{1, 8, 4, 4}});
      MultidirBroadcastLayerParam p;
      p.weight_input_index = index;
      EltwiseLayerResource r;
      r.constant = RawBuffer(c.elements * 4);
      Status s = w.Shape(&p, &r);
      EXPECT_EQ(s.message(), c.message) << c.elements;
      EXPECT_EQ(r.constant_dims, c.constant_dims) << c.elements;
      if (c.constant_dims.empty()) continue;
      EXPECT_EQ(w.Out(), (DimsVector{1, 8, 4, 4}));
      EXPECT_EQ(p.operand0_broadcast, index == 1 ? c.code_input : c.code_constant) << c.elements;
      EXPECT_EQ(p.operand1_broadcast, index == 1 ? c.code_constant : c.code_input) << c.elements;
    }
  }
  {
    // Positions the derivation would read are refused on a short input.
    Wired<AddLayer> w(std::vector<DimsVector>{DimsVector{5}});
    MultidirBroadcastLayerParam p;
    EltwiseLayerResource r;
    // The input has rank 1, so the dims read for a match do not exist and the constant is refused.
    r.constant = RawBuffer(5 * 4);
    EXPECT_EQ(w.Shape(&p, &r).message(), "Error: unsupported broadcast type");
  }
  {
    Wired<AddLayer> w({{1, 8, 4, 4}});
    MultidirBroadcastLayerParam p;
    p.weight_input_index = 2;
    EltwiseLayerResource r;
    r.constant = RawBuffer(4);
    // Only the indexes 0 and 1 are accepted.
    EXPECT_EQ(w.Shape(&p, &r).message(), "Error: unsupported weight_input_index");
  }
}

TEST(ElementwiseShape, MaxOfInputs) {
  // An elementwise rule over several inputs takes the largest dim on each axis.
  Wired<ReluLayer> w({{1, 8, 4, 4}, {1, 8, 1, 1}});
  LayerParam p;
  ASSERT_EQ(w.Shape(&p), 0);
  EXPECT_EQ(w.Out(), (DimsVector{1, 8, 4, 4}));
}

TEST(LayerDataType, ConstantsAndFlags) {
  // Two constants and one ordinary input: outputs take the ordinary input's type
  // and change level 0.
  Wired<AddLayer> w({{1, 4, 2, 2}, {1, 4, 2, 2}, {1, 4, 2, 2}}, 2);
  auto k = std::make_shared<RawBuffer>(16, DimsVector{1, 4, 1, 1});
  k->RelabelType(DATA_TYPE_INT8);
  // Constants are keyed by blob name: in0 and in2 are stored, and in1 is the only ordinary input.
  w.constants["in0"] = k;
  w.constants["in2"] = k;
  w.inputs[1]->GetBlobDesc().data_type = DATA_TYPE_BFP16;
  w.layer->AttachConstantTable(&w.constants);
  // PrepareShapes wires the blobs before InferOutputDataType reads them.
  w.layer->PrepareShapes(w.inputs, w.outputs, nullptr, nullptr);
  ASSERT_EQ(w.layer->InferOutputDataType(), 0);
  // A constant input takes the stored buffer's type and never changes.
  EXPECT_EQ(w.inputs[0]->GetBlobDesc().data_type, DATA_TYPE_INT8);
  EXPECT_EQ(w.inputs[0]->GetFlag(), DATA_FLAG_CHANGE_NEVER);
  for (Blob* out : w.outputs) {
    EXPECT_EQ(out->GetBlobDesc().data_type, DATA_TYPE_BFP16);
    EXPECT_EQ(out->GetFlag(), 0);
  }

  // All inputs constant, constant-folding run: outputs allocate in forward.
  Wired<ReluLayer> f({{1, 4, 2, 2}});
  f.constants["in0"] = k;
  f.layer->AttachConstantTable(&f.constants);
  // Run mode 1 is the constant-folding run, so with every input constant the outputs are also
  // flagged to allocate in forward.
  f.layer->SelectRunMode(1);
  f.layer->PrepareShapes(f.inputs, f.outputs, nullptr, nullptr);
  ASSERT_EQ(f.layer->InferOutputDataType(), 0);
  EXPECT_EQ(f.outputs[0]->GetFlag(), DATA_FLAG_CHANGE_NEVER | DATA_FLAG_ALLOCATE_IN_FORWARD);
}

TEST(LayerInit, RefusesLayersWithoutBlobs) {
  std::unique_ptr<BaseLayer> layer(CreateLayer(LAYER_RELU));
  std::vector<Blob*> none;
  LayerParam p;
  // No blobs and no device: Init refuses, and the layer then fails Reshape and Forward with a
  // different code.
  Status s = layer->Init(nullptr, &p, nullptr, none, none, nullptr, true);
  EXPECT_EQ(s.code(), 0x1000);
  EXPECT_EQ(layer->Reshape().code(), 0x3000);
  EXPECT_EQ(layer->Forward().code(), 0x3000);
}

}  // namespace
}  // namespace vekliveness

namespace vekliveness {
namespace {

// A device without any accelerator.
class BareDevice : public AbstractDevice {
 public:
  // Memory requests are refused and no layer type has an accelerator, so any layer that asks for
  // one fails.
  BareDevice() : AbstractDevice(DEVICE_ARM) {}
  StorageSpec SpecifyBlobStorage(const BlobDesc&) override { return StorageSpec(); }
  Status ObtainMemory(void**, MatType, DimsVector) override { return Status(VEKERR_PARAM_ERR, "no"); }
  Status ObtainMemory(void**, const StorageSpec&) override { return Status(VEKERR_PARAM_ERR, "no"); }
  Status ReturnMemory(void*) override { return Status(VEK_OK, "OK"); }
  Status UploadBlock(BlobHandle*, BlobHandle*, const BlobDesc&, void*) override { return Status(VEK_OK, "OK"); }
  Status DownloadBlock(BlobHandle*, BlobHandle*, const BlobDesc&, void*) override { return Status(VEK_OK, "OK"); }
  AbstractLayerAcc* AccForLayerType(LayerType) override { return nullptr; }
  Context* ContextForDeviceId(int) override { return nullptr; }
  int PreferredNetworkType() override { return 0; }
};

TEST(LayerInit, ConstantOutputsAndMissingAccelerators) {
  BareDevice device;
  LayerParam param;
  ConstantMap constants;
  constants["k"] = std::make_shared<RawBuffer>(64, DimsVector{1, 4, 2, 2});
  BlobDesc kd;
  kd.name = "k";
  kd.dims = {1, 4, 2, 2};
  BlobDesc od;
  od.name = "o";
  // x shares k's dims but is renamed below, so it is not found in the constant table.
  Blob k(kd), o(od), x(kd);
  x.GetBlobDesc().name = "x";

  // Every input a stored constant: the output is constant and no accelerator is
  // asked for; running such a layer then fails.
  std::unique_ptr<BaseLayer> folded(CreateLayer(LAYER_RELU));
  folded->AttachConstantTable(&constants);
  std::vector<Blob*> in = {&k}, out = {&o};
  // Every input is constant, so Init succeeds without asking the device for an accelerator.
  ASSERT_EQ(folded->Init(nullptr, &param, nullptr, in, out, &device, true), 0);
  EXPECT_EQ(o.GetFlag(), DATA_FLAG_CHANGE_NEVER);
  EXPECT_EQ(folded->acc(), nullptr);
  // With no accelerator kept, Reshape and Forward both fail.
  EXPECT_EQ(folded->Reshape().message(), "layer acc is nil");
  EXPECT_EQ(folded->Forward().message(), "layer acc is nil");

  // An ordinary input on a device without the accelerator.
  std::unique_ptr<BaseLayer> plain(CreateLayer(LAYER_RELU));
  Blob o2(od);
  std::vector<Blob*> in2 = {&x}, out2 = {&o2};
  Status s = plain->Init(nullptr, &param, nullptr, in2, out2, &device, true);
  EXPECT_EQ(s.code(), 0x3000);
  EXPECT_EQ(s.message(), "layer acc is nil");
  // The output shape is already inferred when the missing accelerator fails Init, so shapes are
  // set before the accelerator is requested.
  EXPECT_EQ(o2.GetBlobDesc().dims, (DimsVector{1, 4, 2, 2}));
}

}  // namespace
}  // namespace vekliveness
