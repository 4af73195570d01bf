// Concatenation accelerator: every path against a plain planar concatenation.
#include <gtest/gtest.h>

#include "engine/arm/arm_concat_acc.h"
#include "engine/model/model_interpreter.h"
#include "tests/engine/arm/arm_acc_util.h"

namespace vekliveness {
namespace {

using namespace testing_util;

// Planar concatenation of NCHW values along an axis.
std::vector<float> Reference(const std::vector<DimsVector>& dims, const std::vector<std::vector<float>>& values,
                             int axis) {
  // The product of the dimensions before the axis, taken from the first input; the inputs share
  // these.
  int64_t outer = 1;
  for (int i = 0; i < axis; ++i) outer *= dims[0][static_cast<size_t>(i)];
  std::vector<float> out;
  for (int64_t j = 0; j < outer; ++j) {
    for (size_t k = 0; k < dims.size(); ++k) {
      // Each input's slice runs from the axis to the end, so its length can differ between inputs.
      int64_t inner = 1;
      for (size_t i = static_cast<size_t>(axis); i < dims[k].size(); ++i) inner *= dims[k][i];
      // For axis 1 with inputs {2,3,2,2} and {2,1,2,2}: outer is 2, slices are 12 and 4 values,
      // and the output holds 12, 4, 12, 4.
      out.insert(out.end(), values[k].begin() + j * inner, values[k].begin() + (j + 1) * inner);
    }
  }
  return out;
}

struct ConcatCase {
  const char* what;
  std::vector<DimsVector> inputs;
  int axis;
  DataFormat format;
};

TEST(ArmConcat, AllPathsMatchPlanarConcatenation) {
  // A first input of 4 channels fills whole lane blocks; one of 3 or 1 does not, and goes through
  // scratch memory.
  const ConcatCase cases[] = {
      {"aligned channels", {{1, 4, 3, 3}, {1, 3, 3, 3}}, 1, DATA_FORMAT_NC4HW4},
      {"scratch path", {{1, 3, 3, 3}, {1, 5, 3, 3}}, 1, DATA_FORMAT_NC4HW4},
      {"scratch, three inputs, batch 2", {{2, 1, 2, 5}, {2, 7, 2, 5}, {2, 4, 2, 5}}, 1, DATA_FORMAT_NC4HW4},
      {"batch axis", {{1, 3, 2, 2}, {2, 3, 2, 2}}, 0, DATA_FORMAT_NC4HW4},
      {"height axis", {{2, 5, 1, 3}, {2, 5, 4, 3}}, 2, DATA_FORMAT_NC4HW4},
      {"width axis", {{1, 6, 2, 1}, {1, 6, 2, 17}}, 3, DATA_FORMAT_NC4HW4},
      {"nchw channels", {{2, 3, 2, 2}, {2, 1, 2, 2}}, 1, DATA_FORMAT_NCHW},
      {"nchw width", {{1, 2, 3, 4}, {1, 2, 3, 1}}, 3, DATA_FORMAT_NCHW},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<Blob>> blobs;
    std::vector<std::vector<float>> values;
    AccRun run;
    DimsVector out_dims = c.inputs[0];
    // The output's axis is the sum of the inputs' sizes along it.
    out_dims[static_cast<size_t>(c.axis)] = 0;
    for (size_t k = 0; k < c.inputs.size(); ++k) {
      blobs.push_back(MakeBlob("in" + std::to_string(k), c.inputs[k], c.format));
      values.push_back(Values(Count(c.inputs[k]), float(k * 100), 1.f));
      Fill(blobs.back().get(), values.back(), -50.f);
      run.inputs.push_back(blobs.back().get());
      out_dims[static_cast<size_t>(c.axis)] += c.inputs[k][static_cast<size_t>(c.axis)];
    }
    auto out = MakeBlob("out", out_dims, c.format);
    run.outputs = {out.get()};
    ConcatLayerParam param;
    param.axis = c.axis;
    ArmConcatLayerAcc acc;
    Status s = run.Run(&acc, &param);
    ASSERT_EQ(s, 0) << c.what << " " << s.description();
    // Read gives values in planar order, so every layout is compared with the same reference.
    EXPECT_EQ(Read(out.get()), Reference(c.inputs, values, c.axis)) << c.what;
  }
}

TEST(ArmConcat, SpareLanesOfTheAlignedPath) {
  // Inputs of 4 and 3 channels: the output's spare lane is the second input's.
  auto a = MakeBlob("a", {1, 4, 1, 1});
  auto b = MakeBlob("b", {1, 3, 1, 1});
  auto out = MakeBlob("out", {1, 7, 1, 1});
  Fill(a.get(), {1, 2, 3, 4});
  // The aligned path copies b's lane block as a whole, so b's spare-lane value 42 reaches lane 3
  // of the output's second block.
  Fill(b.get(), {5, 6, 7}, 42.f);
  AccRun run;
  run.inputs = {a.get(), b.get()};
  run.outputs = {out.get()};
  ConcatLayerParam param;
  ArmConcatLayerAcc acc;
  ASSERT_EQ(run.Run(&acc, &param), 0);
  EXPECT_EQ(Lane(out.get(), 1, 0, 3), 42.f);
  // Unaligned first input: the scratch path writes the spare lanes as zero.
  auto c = MakeBlob("c", {1, 3, 1, 1});
  auto d = MakeBlob("d", {1, 2, 1, 1});
  auto out2 = MakeBlob("out2", {1, 5, 1, 1});
  // Both inputs carry 9 in their spare lanes, yet the output's must read 0.
  Fill(c.get(), {1, 2, 3}, 9.f);
  Fill(d.get(), {4, 5}, 9.f);
  AccRun run2;
  run2.inputs = {c.get(), d.get()};
  run2.outputs = {out2.get()};
  ArmConcatLayerAcc acc2;
  ASSERT_EQ(run2.Run(&acc2, &param), 0);
  // Channel 4 sits in lane 0 of block 1; lanes 1 to 3 of that block are spare.
  EXPECT_EQ(Read(out2.get()), (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Lane(out2.get(), 1, 0, 1), 0.f);
}

TEST(ArmConcat, TypesFormatsAndCounts) {
  ConcatLayerParam param;
  {
    // bfp16 in NCHW concatenates 2-byte elements; in NC4HW4 it is refused.
    auto a = MakeBlob("a", {1, 1, 1, 3}, DATA_FORMAT_NCHW, DATA_TYPE_BFP16);
    auto b = MakeBlob("b", {1, 1, 1, 1}, DATA_FORMAT_NCHW, DATA_TYPE_BFP16);
    auto out = MakeBlob("out", {1, 1, 1, 4}, DATA_FORMAT_NCHW, DATA_TYPE_BFP16);
    const uint16_t va[3] = {1, 2, 3}, vb[1] = {4};
    std::memcpy(BlobFloats(a.get()), va, 6);
    std::memcpy(BlobFloats(b.get()), vb, 2);
    param.axis = 3;
    AccRun run;
    run.inputs = {a.get(), b.get()};
    run.outputs = {out.get()};
    ArmConcatLayerAcc acc;
    ASSERT_EQ(run.Run(&acc, &param), 0);
    const auto* got = reinterpret_cast<const uint16_t*>(BlobFloats(out.get()));
    EXPECT_EQ(std::vector<uint16_t>(got, got + 4), (std::vector<uint16_t>{1, 2, 3, 4}));
    // Only the first input's format changes, and the whole run is then refused with 0x3000 and an
    // empty message.
    a->GetBlobDesc().data_format = DATA_FORMAT_NC4HW4;
    ArmConcatLayerAcc blocked;
    Status s = run.Run(&blocked, &param);
    EXPECT_EQ(s.code(), 0x3000);
    EXPECT_EQ(s.message(), "");
  }
  {
    auto a = MakeBlob("a", {1, 4, 2, 2});
    auto out = MakeBlob("out", {1, 4, 2, 2});
    AccRun run;
    run.inputs = {a.get()};
    run.outputs = {out.get()};
    param.axis = 1;
    ArmConcatLayerAcc acc;
    // One input is refused even when it matches the output.
    EXPECT_EQ(run.Run(&acc, &param).message(), "Concat layer's inputs size must >= 2");
    a->GetBlobDesc().data_type = DATA_TYPE_INT32;
    // The same blob twice satisfies the count, so the type is what gets refused.
    run.inputs = {a.get(), a.get()};
    ArmConcatLayerAcc ints;
    EXPECT_EQ(run.Run(&ints, &param).message(), "Unsupported data type in concat");
  }
  {
    // An output too small for its inputs is refused before anything is copied.
    auto a = MakeBlob("a", {1, 4, 2, 2});
    auto b = MakeBlob("b", {1, 4, 2, 2});
    // The inputs need 8 channels; an output of 6 is refused with 0x3000.
    auto out = MakeBlob("out", {1, 6, 2, 2});
    AccRun run;
    run.inputs = {a.get(), b.get()};
    run.outputs = {out.get()};
    ArmConcatLayerAcc acc;
    EXPECT_EQ(run.Run(&acc, &param).code(), 0x3000);
  }
}

TEST(ArmConcat, Int8PixelsKeepTheirBytes) {
  auto a = MakeBlob("a", {1, 3, 1, 2}, DATA_FORMAT_NHWC4, DATA_TYPE_INT8);
  auto b = MakeBlob("b", {1, 2, 1, 2}, DATA_FORMAT_NHWC4, DATA_TYPE_INT8);
  // Five channels pad to 8 bytes per pixel in NHWC4, where each input pads to 4.
  auto out = MakeBlob("out", {1, 5, 1, 2}, DATA_FORMAT_NHWC4, DATA_TYPE_INT8);
  const int8_t va[8] = {1, 2, 3, 0, 4, 5, 6, 0}, vb[8] = {7, 8, 0, 0, 9, 10, 0, 0};
  std::memcpy(BlobFloats(a.get()), va, 8);
  std::memcpy(BlobFloats(b.get()), vb, 8);
  AccRun run;
  run.inputs = {a.get(), b.get()};
  run.outputs = {out.get()};
  ConcatLayerParam param;
  ArmConcatLayerAcc acc;
  ASSERT_EQ(run.Run(&acc, &param), 0);
  const auto* got = reinterpret_cast<const int8_t*>(BlobFloats(out.get()));
  EXPECT_EQ(std::vector<int8_t>(got, got + 5), (std::vector<int8_t>{1, 2, 3, 7, 8}));
  // Pixel 1 of the output starts at byte 8.
  EXPECT_EQ(std::vector<int8_t>(got + 8, got + 13), (std::vector<int8_t>{4, 5, 6, 9, 10}));
}

TEST(ArmConcat, RescaleInt8WorkedValues) {
  // Blocks of 8 round halves away from zero exactly; the last values go through
  // the add-a-half conversion, which rounds 0.49999997 + 0.5 up to 1.
  struct Case {
    int8_t value;
    float ratio;
    int8_t block, tail;
  };
  // 5 x 0.5 is 2.5 and rounds to 3, 3 x 0.5 is 1.5 and rounds to 2, 100 x 2 saturates at 127, and
  // -128 x -1 is 128, which saturates at 127.
  const Case cases[] = {
      {7, 1.f, 7, 7},          {5, 0.5f, 3, 3},       {-5, 0.5f, -3, -3},
      {3, 0.5f, 2, 2},         {100, 2.f, 127, 127},  {-100, 2.f, -128, -128},
      {-128, -1.f, 127, 127},  {1, 0.49999997f, 0, 1}, {-1, 0.49999997f, 0, -1},
  };
  for (const auto& c : cases) {
    // Nine values: the first 8 form one block, the ninth is the tail.
    const std::vector<int8_t> src(9, c.value);
    std::vector<int8_t> dst(9, 0);
    RescaleInt8(dst.data(), src.data(), c.ratio, 9);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[static_cast<size_t>(i)], c.block) << int(c.value) << " x " << c.ratio;
    EXPECT_EQ(dst[8], c.tail) << int(c.value) << " x " << c.ratio;
  }
}

TEST(ArmConcat, Int8ConvertsToTheOutputScale) {
  // Input a has scale 1, b scale 4, the output 2: ratios 0.5 and 2.
  struct Case {
    const char* what;
    int axis;
    std::vector<float> b_scales;
    std::vector<int8_t> want;  // output pixel 0 then pixel 1, 8 bytes each
  };
  // Pixel 0: a's 5, -5, 3 halved round to 3, -3, 2; b's 100, -100 doubled saturate to 127, -128.
  // Pixel 1: 1, 0, -1 give 1, 0, -1 and 20, 4 give 40, 8.
  const Case cases[] = {
      {"channels", 1, {4}, {3, -3, 2, 127, -128, 0, 0, 0, 1, 0, -1, 40, 8, 0, 0, 0}},
      {"per-channel scales copy", 1, {4, 4}, {5, -5, 3, 100, -100, 0, 0, 0, 1, 0, -1, 20, 4, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    QuantBlob a("a", {1, 3, 1, 2}, {1}), b("b", {1, 2, 1, 2}, c.b_scales), out("out", {1, 5, 1, 2}, {2});
    const int8_t va[8] = {5, -5, 3, 0, 1, 0, -1, 0}, vb[8] = {100, -100, 0, 0, 20, 4, 0, 0};
    std::memcpy(a.bytes(), va, 8);
    std::memcpy(b.bytes(), vb, 8);
    std::memset(out.bytes(), 0, 16);
    AccRun run;
    run.inputs = {a.blob.get(), b.blob.get()};
    run.outputs = {out.blob.get()};
    ConcatLayerParam param;
    param.axis = c.axis;
    ArmConcatLayerAcc acc;
    ASSERT_EQ(run.Run(&acc, &param), 0) << c.what;
    EXPECT_EQ(std::vector<int8_t>(out.bytes(), out.bytes() + 16), c.want) << c.what;
  }
  // Along the height: each input's rows, converted.
  QuantBlob a("a", {1, 2, 1, 1}, {1}), b("b", {1, 2, 2, 1}, {4}), out("out", {1, 2, 3, 1}, {2});
  const int8_t va[4] = {9, -9, 0, 0}, vb[8] = {1, 2, 0, 0, -40, 70, 0, 0};
  std::memcpy(a.bytes(), va, 4);
  std::memcpy(b.bytes(), vb, 8);
  AccRun run;
  run.inputs = {a.blob.get(), b.blob.get()};
  run.outputs = {out.blob.get()};
  ConcatLayerParam param;
  param.axis = 2;
  ArmConcatLayerAcc acc;
  ASSERT_EQ(run.Run(&acc, &param), 0);
  // a's 9 and -9 halved round to 5 and -5; b's rows doubled give 2, 4 and -80, with 140 saturating
  // at 127.
  EXPECT_EQ(std::vector<int8_t>(out.bytes(), out.bytes() + 12),
            (std::vector<int8_t>{5, -5, 0, 0, 2, 4, 0, 0, -80, 127, 0, 0}));
}

}  // namespace
}  // namespace vekliveness
