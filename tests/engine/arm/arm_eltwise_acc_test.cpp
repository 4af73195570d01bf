// Element-wise accelerators (addition with broadcast, batch normalisation, ReLU,
// ReLU6) and the base's data-type gate, layouts and constant blobs.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/arm/arm_eltwise_acc.h"
#include "engine/model/model_interpreter.h"
#include "tests/engine/arm/arm_acc_util.h"

namespace vekliveness {
namespace {

using namespace testing_util;

// Adds through the accelerator with a stored constant operand of `constant`.
std::vector<float> AddConstant(const DimsVector& dims, const std::vector<float>& input,
                               const std::vector<float>& constant, Status* status = nullptr,
                               const DimsVector& stored_dims = {}) {
  // The third Fill argument is the value written to the packed layout's spare channel lanes, as
  // the batch-norm test checks through Lane. Those lanes must not leak into the sum.
  auto in = MakeBlob("in", dims);
  auto out = MakeBlob("out", dims);
  Fill(in.get(), input, 100.f);
  EltwiseLayerResource resource;
  // The byte size is four per float. Empty stored_dims make the accelerator derive the constant's
  // shape from its count alone.
  resource.constant = RawBuffer(static_cast<int>(constant.size() * 4),
                                reinterpret_cast<const char*>(constant.data()), stored_dims);
  MultidirBroadcastLayerParam param;
  AccRun run;
  run.inputs = {in.get()};
  run.outputs = {out.get()};
  ArmAddLayerAcc acc;
  // On failure the caller gets the status and an empty vector, because the output is read only
  // after a successful run.
  Status s = run.Run(&acc, &param, &resource);
  if (status) *status = s;
  return s == VEK_OK ? Read(out.get()) : std::vector<float>();
}

// Counts are matched against the input shape. 3 values on 3 channels are per channel, 1 value is a
// scalar, and 64 values on an 8 x 8 plane are per pixel. With 64 channels and 64 pixels, per
// channel is chosen. 90 values on 6 x 3 x 5 cover the whole image.
TEST(ArmAdd, ConstantOperandPatterns) {
  struct Case {
    const char* what;
    DimsVector dims;
    int constant_count;
    // Index into the constant for the value at (c, pixel).
    std::function<int(int c, int p)> pick;
    DimsVector stored_dims;
  };
  const Case cases[] = {
      {"per channel", {1, 3, 8, 8}, 3, [](int c, int) { return c; }, {}},
      {"scalar", {2, 5, 3, 3}, 1, [](int, int) { return 0; }, {}},
      {"per pixel", {2, 4, 8, 8}, 64, [](int, int p) { return p; }, {}},
      {"per channel wins over per pixel", {1, 64, 8, 8}, 64, [](int c, int) { return c; }, {}},
      {"whole image", {1, 6, 3, 5}, 90, [](int c, int p) { return c * 15 + p; }, {}},
      {"one value on 1x1", {1, 7, 1, 1}, 1, [](int, int) { return 0; }, {}},
      // Stored dims decide, whatever the count would match.
      {"stored plane dims, as many channels", {1, 16, 4, 4}, 16, [](int, int p) { return p; }, {1, 1, 4, 4}},
      {"stored channel dims", {1, 16, 4, 4}, 16, [](int c, int) { return c; }, {16, 1, 1}},
      {"stored image dims", {2, 2, 2, 3}, 12, [](int c, int p) { return c * 6 + p; }, {2, 2, 3}},
  };
  for (const auto& c : cases) {
    // 64-bit extents, so that the index products below cannot overflow.
    const int64_t n = c.dims[0], ch = c.dims[1], hw = int64_t(c.dims[2]) * c.dims[3];
    const auto input = Values(n * ch * hw, 1.5f, -0.25f);
    const auto constant = Values(c.constant_count, -2.f, 0.5f);
    Status s;
    const auto got = AddConstant(c.dims, input, constant, &s, c.stored_dims);
    ASSERT_EQ(s, 0) << c.what << " " << s.description();
    for (int64_t b = 0; b < n; ++b) {
      for (int64_t k = 0; k < ch; ++k) {
        for (int64_t p = 0; p < hw; ++p) {
          const size_t i = static_cast<size_t>((b * ch + k) * hw + p);
          // The constant has no batch dimension, so pick ignores b and every image gets the same
          // constant. One float addition is exact to compare, so equality is required.
          ASSERT_EQ(got[i], input[i] + constant[static_cast<size_t>(c.pick(int(k), int(p)))]) << c.what << " " << i;
        }
      }
    }
  }
  // Constants that match no form the kernel computes are refused at Init.
  struct Refused {
    const char* what;
    DimsVector dims;
    int constant_count;
    DimsVector stored_dims;
  };
  // 3 values fit none of 8 channels, 16 pixels, 128 elements or 1. 4 values match only the width,
  // whether derived or stored, and one value per column is not a form. Stored dims of 16 elements
  // disagree with 8 values. A stored constant that spans the batch is refused.
  const Refused refused[] = {
      {"no form", {1, 8, 4, 4}, 3, {}},
      {"one per column, derived", {1, 3, 5, 4}, 4, {}},
      {"one per column, stored", {1, 8, 4, 4}, 4, {1, 1, 1, 4}},
      {"stored dims and count differ", {1, 8, 4, 4}, 8, {1, 1, 4, 4}},
      {"per image with batch", {2, 8, 1, 1}, 16, {2, 8, 1, 1}},
  };
  for (const auto& r : refused) {
    Status s;
    // The input count feeds Values; the refusal comes from Init, before any output is read.
    const int64_t count = r.dims[0] * r.dims[1] * r.dims[2] * r.dims[3];
    AddConstant(r.dims, Values(count, 0, 1), Values(r.constant_count, 0, 1), &s, r.stored_dims);
    EXPECT_EQ(s.code(), 0x4000) << r.what;
    EXPECT_EQ(s.message(), "Error: unsupported broadcast type") << r.what;
  }
}

// Each case broadcasts one operand over a size-1 batch, channel or plane dimension, with either
// operand as the smaller one.
TEST(ArmAdd, TwoAndThreeInputs) {
  struct Case {
    DimsVector a, b, out;
  };
  const Case cases[] = {
      {{2, 8, 4, 4}, {1, 8, 4, 4}, {2, 8, 4, 4}},
      {{1, 8, 4, 4}, {2, 8, 4, 4}, {2, 8, 4, 4}},
      {{1, 8, 4, 4}, {1, 1, 4, 4}, {1, 8, 4, 4}},
      {{1, 1, 4, 4}, {1, 7, 4, 4}, {1, 7, 4, 4}},
      {{3, 5, 3, 3}, {3, 5, 3, 3}, {3, 5, 3, 3}},
      {{1, 6, 4, 4}, {1, 6, 1, 1}, {1, 6, 4, 4}},
      {{1, 6, 4, 4}, {1, 1, 1, 1}, {1, 6, 4, 4}},
  };
  for (const auto& c : cases) {
    auto a = MakeBlob("a", c.a);
    auto b = MakeBlob("b", c.b);
    auto out = MakeBlob("out", c.out);
    const auto va = Values(Count(c.a), 0.5f, 0.75f);
    const auto vb = Values(Count(c.b), -1.f, 0.125f);
    Fill(a.get(), va);
    Fill(b.get(), vb);
    MultidirBroadcastLayerParam param;
    AccRun run;
    run.inputs = {a.get(), b.get()};
    run.outputs = {out.get()};
    ArmAddLayerAcc acc;
    ASSERT_EQ(run.Run(&acc, &param), 0);
    const auto got = Read(out.get());
    // Reference: each operand indexed with broadcasting over its size-1 dims.
    auto at = [](const std::vector<float>& v, const DimsVector& d, int n, int ch, int y, int x) {
      const int i = (((n % d[0]) * d[1] + ch % d[1]) * d[2] + y % d[2]) * d[3] + x % d[3];
      return v[static_cast<size_t>(i)];
    };
    size_t i = 0;
    for (int n = 0; n < c.out[0]; ++n)
      for (int ch = 0; ch < c.out[1]; ++ch)
        for (int y = 0; y < c.out[2]; ++y)
          for (int x = 0; x < c.out[3]; ++x, ++i)
            ASSERT_EQ(got[i], at(va, c.a, n, ch, y, x) + at(vb, c.b, n, ch, y, x)) << i;
  }

  // Three equal inputs: (in0 + in1) + in2, each sum rounded to float.
  auto x = MakeBlob("x", {1, 4, 2, 2});
  auto y = MakeBlob("y", {1, 4, 2, 2});
  auto z = MakeBlob("z", {1, 4, 2, 2});
  auto out = MakeBlob("out", {1, 4, 2, 2});
  // 1 + 1e-8 rounds to 1 in float, and then adding -1 gives exactly 0. Adding in0 and in2 first
  // would leave 1e-8, so the zeros show which order the sums take.
  Fill(x.get(), std::vector<float>(16, 1.f));
  Fill(y.get(), std::vector<float>(16, 1e-8f));
  Fill(z.get(), std::vector<float>(16, -1.f));
  MultidirBroadcastLayerParam param;
  AccRun run;
  run.inputs = {x.get(), y.get(), z.get()};
  run.outputs = {out.get()};
  ArmAddLayerAcc acc;
  ASSERT_EQ(run.Run(&acc, &param), 0);
  EXPECT_EQ(Read(out.get()), std::vector<float>(16, 0.f));
}

TEST(ArmAdd, RefusesShapesTheKernelDoesNotCover) {
  // a broadcasts over channels and b over batch, each in a different dimension. That mixed form is
  // refused.
  auto a = MakeBlob("a", {2, 1, 4, 4});
  auto b = MakeBlob("b", {1, 3, 4, 4});
  auto out = MakeBlob("out", {2, 3, 4, 4});
  MultidirBroadcastLayerParam param;
  AccRun run;
  run.inputs = {a.get(), b.get()};
  run.outputs = {out.get()};
  ArmAddLayerAcc acc;
  EXPECT_EQ(run.Run(&acc, &param).code(), 0x3000);

  // One input without any constant is refused with its own message.
  AccRun single;
  single.inputs = {a.get()};
  single.outputs = {out.get()};
  ArmAddLayerAcc lone;
  Status s = single.Run(&lone, &param);
  EXPECT_EQ(s.code(), 0x3000);
  EXPECT_EQ(s.message(), "ArmAddLayerAcc invalid inputs count");

  // One input and a constant that Init could not pack (three values on eight
  // channels): no second operand is left, and none is read.
  auto x = MakeBlob("x", {1, 8, 4, 4});
  auto y = MakeBlob("y", {1, 8, 4, 4});
  const float three[3] = {1, 2, 3};
  EltwiseLayerResource resource;
  resource.constant = RawBuffer(12, reinterpret_cast<const char*>(three));
  AccRun with_constant;
  with_constant.inputs = {x.get()};
  with_constant.outputs = {y.get()};
  ArmAddLayerAcc unpacked;
  // Init fails on three values for eight channels, and Forward called anyway finds only one
  // operand. It reports the size error and reads nothing from the unpacked constant.
  EXPECT_EQ(with_constant.Run(&unpacked, &param, &resource).code(), 0x4000);
  Status one = unpacked.Forward(with_constant.inputs, with_constant.outputs);
  EXPECT_EQ(one.code(), 0x3000);
  EXPECT_EQ(one.message(), "Add layer's inputs size must >= 2");
}

TEST(ArmAdd, Int8ScaleBuffersPerOutputChannel) {
  // Per-tensor scales fill every channel; per-channel scales go channel by channel;
  // the output's become reciprocals (computed in double); spare slots stay zero.
  struct Case {
    const char* what;
    std::vector<float> a, b, out;
    std::vector<float> want0, want1, want_out;
  };
  // The reciprocal of 3 is taken in double and then cast, which is the value the accelerator is
  // expected to store.
  const float third = static_cast<float>(1.0 / 3.0);
  // With 3 channels each buffer holds 4 floats, and the fourth stays 0. Per-tensor output scale 4
  // becomes 0.25 in every channel; per-channel 3, 8 and 0.5 become 1/3, 0.125 and 2.
  const Case cases[] = {
      {"per tensor", {0.5f}, {0.25f}, {4.f}, {0.5f, 0.5f, 0.5f, 0},
       {0.25f, 0.25f, 0.25f, 0}, {0.25f, 0.25f, 0.25f, 0}},
      {"per channel", {1, 2, 3}, {4, 5, 6}, {3, 8, 0.5f}, {1, 2, 3, 0},
       {4, 5, 6, 0}, {third, 0.125f, 2, 0}},
  };
  for (const auto& c : cases) {
    QuantBlob a("a", {1, 3, 2, 2}, c.a), b("b", {1, 3, 2, 2}, c.b), out("out", {1, 3, 2, 2}, c.out);
    ArmContext context;
    MultidirBroadcastLayerParam param;
    std::vector<Blob*> inputs = {a.blob.get(), b.blob.get()}, outputs = {out.blob.get()};
    ArmAddLayerAcc acc;
    ASSERT_EQ(acc.Init(&context, &param, nullptr, inputs, outputs), 0) << c.what;
    auto floats = [](const RawBuffer& r) {
      // The buffer's stored bytes divided by 4 give the float count, so spare slots show up in the
      // comparison.
      return std::vector<float>(r.GetData<float>(), r.GetData<float>() + r.StoredBytes() / 4);
    };
    EXPECT_EQ(floats(acc.input0_int8_scale()), c.want0) << c.what;
    EXPECT_EQ(floats(acc.input1_int8_scale()), c.want1) << c.what;
    EXPECT_EQ(floats(acc.output_int8_scale()), c.want_out) << c.what;
  }
  // Scales that do not cover the channels, and int8 blobs without scales.
  QuantBlob a("a", {1, 3, 2, 2}, {1, 2}), b("b", {1, 3, 2, 2}, {1, 2}), out("out", {1, 3, 2, 2}, {1, 2});
  ArmContext context;
  MultidirBroadcastLayerParam param;
  std::vector<Blob*> inputs = {a.blob.get(), b.blob.get()}, outputs = {out.blob.get()};
  ArmAddLayerAcc short_scales;
  EXPECT_EQ(short_scales.Init(&context, &param, nullptr, inputs, outputs).message(),
            "int8 scales do not cover the channels");
  inputs = {a.memory.get(), b.memory.get()};
  ArmAddLayerAcc unscaled;
  EXPECT_EQ(unscaled.Init(&context, &param, nullptr, inputs, outputs).code(), 0x1004);
}

// shared 0 gives one scale and bias per channel; shared 1 gives a single pair applied to every
// channel.
TEST(ArmBatchNorm, PerChannelSharedAndSpareLanes) {
  for (int shared : {0, 1}) {
    const DimsVector dims = {2, 6, 3, 5};
    auto in = MakeBlob("in", dims);
    auto out = MakeBlob("out", dims);
    const auto values = Values(Count(dims), -4.f, 0.3f);
    // 9 fills the spare channel lanes, and 6 channels pack into 8.
    Fill(in.get(), values, 9.f);
    const std::vector<float> scale = shared ? std::vector<float>{1.0f + 1.0f / 4096}
                                            : std::vector<float>{1.5f, -2.f, 0.25f, 3.f, 1.f, -0.5f};
    const std::vector<float> bias = shared ? std::vector<float>{0.5f}
                                           : std::vector<float>{0.f, 1.f, -1.f, 2.f, -2.f, 0.125f};
    BatchNormLayerResource resource;
    resource.scale = RawBuffer(static_cast<int>(scale.size() * 4), reinterpret_cast<const char*>(scale.data()));
    resource.bias = RawBuffer(static_cast<int>(bias.size() * 4), reinterpret_cast<const char*>(bias.data()));
    LayerParam param;
    AccRun run;
    run.inputs = {in.get()};
    run.outputs = {out.get()};
    ArmBatchNormLayerAcc acc;
    ASSERT_EQ(run.Run(&acc, &param, &resource), 0);
    const auto got = Read(out.get());
    for (size_t i = 0; i < got.size(); ++i) {
      // A plane holds 3 x 5 = 15 values, so the channel is (i / 15) % 6.
      const size_t c = (i / 15) % 6;
      const float k = scale[shared ? 0 : c], b = bias[shared ? 0 : c];
      // Comparing against std::fma requires v * k + b with a single rounding, not a rounded
      // product followed by a rounded sum.
      ASSERT_EQ(got[i], std::fma(values[i], k, b)) << i;
    }
    // Channels 6 and 7 are spare: 0 x v + 0 unless the scale is shared.
    EXPECT_EQ(Lane(out.get(), 1, 0, 2), shared ? std::fma(9.f, scale[0], bias[0]) : 0.f);
  }
}

TEST(ArmBatchNorm, RefusesShortOrMissingWeights) {
  auto in = MakeBlob("in", {1, 6, 2, 2});
  auto out = MakeBlob("out", {1, 6, 2, 2});
  LayerParam param;
  AccRun run;
  run.inputs = {in.get()};
  run.outputs = {out.get()};
  ArmBatchNormLayerAcc none;
  // No resource at all is refused with the nil-param message.
  EXPECT_EQ(run.Run(&none, &param).message(), "Error: param is nil");
  BatchNormLayerResource shorter;
  // Three scales and biases for six channels are refused with code 0x1000.
  shorter.scale = RawBuffer(3 * 4);
  shorter.bias = RawBuffer(3 * 4);
  ArmBatchNormLayerAcc acc;
  EXPECT_EQ(run.Run(&acc, &param, &shorter).code(), 0x1000);
  BatchNormLayerResource half;
  // A half-typed scale with no bias is refused with a nonzero status.
  half.scale = RawBuffer(12);
  half.scale.RelabelType(DATA_TYPE_HALF);
  ArmBatchNormLayerAcc h;
  EXPECT_NE(run.Run(&h, &param, &half), 0);
}

TEST(ArmRelu, SignsAndNaN) {
  auto in = MakeBlob("in", {1, 3, 1, 3});
  auto relu_out = MakeBlob("r", {1, 3, 1, 3});
  auto relu6_out = MakeBlob("r6", {1, 3, 1, 3});
  // The inputs cover negative zero, a negative value, values above 6, exactly 6, NaN, a huge
  // negative and a tiny positive.
  Fill(in.get(), {-0.f, -1.f, 7.5f, 3.f, std::nanf(""), 6.f, -1e30f, 1e-30f, 5.99f});
  LayerParam param;
  {
    AccRun run;
    run.inputs = {in.get()};
    run.outputs = {relu_out.get()};
    ArmReluLayerAcc acc;
    ASSERT_EQ(run.Run(&acc, &param), 0);
    const auto got = Read(relu_out.get());
    // ReLU turns -0 into +0, keeps NaN as NaN, and passes the tiny positive value unchanged.
    EXPECT_FALSE(std::signbit(got[0]));
    EXPECT_EQ(got[1], 0.f);
    EXPECT_EQ(got[2], 7.5f);
    EXPECT_TRUE(std::isnan(got[4]));
    EXPECT_EQ(got[7], 1e-30f);
  }
  {
    AccRun run;
    run.inputs = {in.get()};
    run.outputs = {relu6_out.get()};
    ArmRelu6LayerAcc acc;
    ASSERT_EQ(run.Run(&acc, &param), 0);
    const auto got = Read(relu6_out.get());
    // ReLU6 clamps 7.5 down to 6, keeps 3 and 5.99 exact, and passes NaN through.
    EXPECT_EQ(got[1], 0.f);
    EXPECT_EQ(got[2], 6.f);
    EXPECT_EQ(got[3], 3.f);
    EXPECT_TRUE(std::isnan(got[4]));
    EXPECT_EQ(got[8], 5.99f);
  }
}

TEST(ArmLayerAccGate, DataTypesAndLayouts) {
  LayerParam param;
  struct Case {
    DataType type;
    bool relu6;
    const char* message;
  };
  // INT64 is refused for ReLU and INT8 for ReLU6, each with the gate's message. Half data for
  // either one fails with the same code but an empty message.
  const Case cases[] = {
      {DATA_TYPE_INT64, false, "Error: arm layer acc got unsupported data type."},
      {DATA_TYPE_INT8, true, "Error: arm layer acc got unsupported data type."},
      {DATA_TYPE_HALF, true, ""},
      {DATA_TYPE_HALF, false, ""},
  };
  for (const auto& c : cases) {
    auto in = MakeBlob("in", {1, 4, 2, 2});
    auto out = MakeBlob("out", {1, 4, 2, 2});
    in->GetBlobDesc().data_type = c.type;
    AccRun run;
    run.inputs = {in.get()};
    run.outputs = {out.get()};
    std::unique_ptr<ArmLayerAcc> acc;
    if (c.relu6) {
      acc = std::make_unique<ArmRelu6LayerAcc>();
    } else {
      acc = std::make_unique<ArmReluLayerAcc>();
    }
    Status s = run.Run(acc.get(), &param);
    EXPECT_EQ(s.code(), 0x3000) << c.type;
    EXPECT_EQ(s.message(), c.message) << c.type;
  }
  ArmReluLayerAcc acc;
  // Float 4-D gives NC4HW4, int8 gives NHWC4 and half gives NC8HW8. Rank 2 and INT32 get no
  // candidate at all.
  EXPECT_EQ(acc.CandidateLayouts(DATA_TYPE_FLOAT, 4, false), (std::vector<DataFormat>{DATA_FORMAT_NC4HW4}));
  EXPECT_EQ(acc.CandidateLayouts(DATA_TYPE_INT8, 4, true), (std::vector<DataFormat>{DATA_FORMAT_NHWC4}));
  EXPECT_EQ(acc.CandidateLayouts(DATA_TYPE_HALF, 4, true), (std::vector<DataFormat>{DATA_FORMAT_NC8HW8}));
  EXPECT_TRUE(acc.CandidateLayouts(DATA_TYPE_FLOAT, 2, false).empty());
  EXPECT_TRUE(acc.CandidateLayouts(DATA_TYPE_INT32, 4, false).empty());

  // Rank-2 blobs have no candidate format, and Init still succeeds.
  auto a = MakeBlob("a", {2, 3});
  auto b = MakeBlob("b", {2, 3});
  AccRun run;
  run.inputs = {a.get()};
  run.outputs = {b.get()};
  ArmReluLayerAcc flat;
  EXPECT_EQ(flat.Init(&run.context, &param, nullptr, run.inputs, run.outputs), 0);
  // For dims {2, 3} there is no height dimension, so ih is 1. Channel 3 rounds up to 4 and to 8.
  EXPECT_EQ(flat.kernel_param()->ih, 1);
  EXPECT_EQ(flat.kernel_param()->ic_r4, 4);
  EXPECT_EQ(flat.kernel_param()->ic_r8, 8);
}

TEST(ArmLayerAccConstants, BlobsFromTheConstantTable) {
  // A 3-channel constant in NC4HW4 gets a zero fourth lane; a second run reuses
  // the same blob; an empty constant gets a blob without memory.
  ConstantTable table;
  // 12 floats, 48 bytes, shaped {1, 3, 2, 2}. The empty entry has zero bytes but still carries
  // dims.
  const std::vector<float> k = Values(3 * 4, 1.f, 1.f);
  table["k"] = std::make_shared<RawBuffer>(48, reinterpret_cast<const char*>(k.data()), DimsVector{1, 3, 2, 2});
  table["e"] = std::make_shared<RawBuffer>(0, DimsVector{1, 1, 1, 1});
  auto in = MakeBlob("in", {1, 3, 2, 2});
  BlobDesc kd = in->GetBlobDesc();
  kd.name = "k";
  // Blobs named after table keys are treated as constants: Init fills them from the table by name.
  Blob kblob(kd);
  BlobDesc ed = kd;
  ed.name = "e";
  Blob eblob(ed);
  auto out = MakeBlob("out", {1, 3, 2, 2});
  ArmContext context;
  LayerParam param;
  ArmReluLayerAcc acc;
  acc.AttachConstantTable(&table);
  std::vector<Blob*> inputs = {&kblob, &eblob}, outputs = {out.get()};
  ASSERT_EQ(acc.Init(&context, &param, nullptr, inputs, outputs), 0);
  auto first = acc.constant_blobs().at("k");
  // The caller's input blob named k reads back the constant values, with its padded fourth channel
  // lane zero.
  EXPECT_EQ(Read(&kblob), k);
  EXPECT_EQ(Lane(&kblob, 0, 0, 3), 0.f);
  // Materialized constants are flagged as never changing.
  EXPECT_EQ(first->GetFlag(), DATA_FLAG_CHANGE_NEVER);
  EXPECT_EQ(kblob.GetBlobDesc().name, "k");
  EXPECT_EQ(acc.constant_blobs().at("e")->GetHandle().base, nullptr);
  // A second materialization keeps the existing blob object instead of building a new one.
  ASSERT_EQ(acc.MaterializeConstants(inputs, false), 0);
  EXPECT_EQ(acc.constant_blobs().at("k").get(), first.get());

  // The table entry is relabelled to INT32, which the conversion refuses with its own message.
  table["k"]->RelabelType(DATA_TYPE_INT32);
  EXPECT_EQ(acc.MaterializeConstants(inputs, false).message(),
            "RawBuffer2ArmBlob:: unsupported buffer data type");
}

}  // namespace
}  // namespace vekliveness

namespace vekliveness {
namespace {

// Registration check run through EnsureArmDeviceEntry. Every listed type's creator yields an
// ArmLayerAcc, and the layout records match the table.
TEST(ArmAccRegistration, CreatorsAndLayoutsPerLayerType) {
  AbstractDevice* device = EnsureArmDeviceEntry(DEVICE_ARM);
  ASSERT_NE(device, nullptr);
  struct Case {
    LayerType type;
    std::vector<DataFormat> layouts;
  };
  const Case cases[] = {
      {LAYER_BATCH_NORM, {DATA_FORMAT_NC4HW4}}, {LAYER_POOLING, {DATA_FORMAT_NC4HW4}},
      {LAYER_RELU, {DATA_FORMAT_NC4HW4}},       {LAYER_CONCAT, {DATA_FORMAT_NC4HW4, DATA_FORMAT_NCHW}},
      {LAYER_SCALE, {}},                        {LAYER_ADD, {}},
      {LAYER_RELU6, {DATA_FORMAT_NC4HW4}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<AbstractLayerAcc> acc(device->AccForLayerType(c.type));
    EXPECT_NE(dynamic_cast<ArmLayerAcc*>(acc.get()), nullptr) << c.type;
    auto record = device->LayoutRecordFor(c.type);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->layouts, c.layouts) << c.type;
  }
  // LAYER_SCALE is served by the batch-norm accelerator. Each call builds a separate instance.
  std::unique_ptr<AbstractLayerAcc> a(device->AccForLayerType(LAYER_SCALE));
  EXPECT_NE(dynamic_cast<ArmBatchNormLayerAcc*>(a.get()), nullptr);
  std::unique_ptr<AbstractLayerAcc> b(device->AccForLayerType(LAYER_ADD));
  std::unique_ptr<AbstractLayerAcc> c(device->AccForLayerType(LAYER_ADD));
  EXPECT_NE(b.get(), c.get());
}

}  // namespace
}  // namespace vekliveness
