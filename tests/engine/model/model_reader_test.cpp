// The model reader: description text, weight file, registries and copies.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "engine/model/deserializer.h"
#include "engine/model/model_interpreter.h"
#include "tools/model_writer.h"

namespace vekliveness {
namespace {

namespace mw = vistrel::modelwriter;

// Packs each value as four raw bytes in host byte order, one after another, so weight files can be
// built by hand; Int32Bytes({1, 2}) gives eight bytes.
std::string Int32Bytes(std::initializer_list<int32_t> values) {
  std::string s;
  for (int32_t v : values) {
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
  }
  return s;
}

// Encodes a string the way the weight reader reads it: a four-byte length, then the characters
// with no terminator. StringBytes("Add") is seven bytes, and StringBytes("") is just the four-byte
// zero length.
std::string StringBytes(const std::string& text) {
  return Int32Bytes({static_cast<int32_t>(text.size())}) + text;
}

// A description of six lines: header, inputs, -, outputs, - and the layers.
std::string Description(const std::string& header, const std::string& inputs,
                        const std::string& outputs, const std::vector<std::string>& layers) {
  // Each entry ends in a comma and a newline. The malformed cases below show that the reader
  // splits lines on the commas, so the newline is only for readability.
  std::string s = header + ",\n" + inputs + ",\n-,\n" + outputs + ",\n-,\n";
  for (const auto& l : layers) s += l + ",\n";
  return s;
}

// Bundles a fresh reader with the status of a single parse. net() and store() dereference what the
// reader owns with no null check, so tests call them only after the status has been checked or
// when the parse is known to succeed.
struct Parsed {
  std::shared_ptr<ModelInterpreter> reader = std::make_shared<ModelInterpreter>();
  Status status;
  NetStructure& net() { return *reader->OwnedStructure(); }
  NetConstantStore& store() { return *reader->OwnedConstantStore(); }
};

// Runs only the description parser; the weight store is left as the reader created it.
Parsed ReadDescription(const std::string& text) {
  Parsed p;
  p.status = p.reader->ReadNetDescription(text);
  return p;
}

// Runs only InterpretModel on the bytes, so weight-file tests need no description text.
Parsed ReadWeights(const std::string& bytes) {
  Parsed p;
  p.status = p.reader->InterpretModel(bytes);
  return p;
}

// Keywords match exactly, with no case folding or trimming. "ReLU" and "Relu" both give 5, while
// "relu" and the empty string give 0, which the description reader rejects as an unsupported layer
// type.
TEST(LayerTypeTable, NamesMapToTypes) {
  const std::pair<const char*, int> cases[] = {
      {"ReLU", 5},          {"Relu", 5},     {"relu", 0},       {"BatchNorm", 18},
      {"BatchNormCxx", 2},  {"BlobScale", 600}, {"", 0},        {"Convolution_nhwc", 1},
      {"DynamicRangeQuantizedInnerProduct", 19}, {"ReLU6", 125}, {"Div", 175},
      {"ConvolutionDepthwise", 52},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchLayerKeyword(c.first), c.second) << c.first;
}

TEST(LayerTypeTable, WeightRecordsFollowTheLayerReaders) {
  // The model writer writes a weight record exactly for the types the weight reader
  // has a layer reader for; both take it from the one table.
  for (const auto& entry : LayerTypeNameTable()) {
    EXPECT_EQ(LayerTypeHasWeightRecord(entry.second), FindLayerInterpreter(entry.second) != nullptr)
        << entry.first;
    // LayerTypeOf returns 0 for every type without a weight record, so the writer emits no record
    // for it. ReLU, for example, has no layer reader (type 5), so it maps to 0.
    EXPECT_EQ(vistrel::modelwriter::LayerTypeOf(entry.first),
              LayerTypeHasWeightRecord(entry.second) ? entry.second : 0)
        << entry.first;
  }
}

TEST(ModelReaderRegistry, ReadersAndLayerReaders) {
  // Each call returns a new object that the unique_ptr then owns; the two pointers must differ.
  std::unique_ptr<AbstractModelInterpreter> a(InterpreterForModelType(1));
  std::unique_ptr<AbstractModelInterpreter> b(InterpreterForModelType(1));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(InterpreterForModelType(0), nullptr);
  // Types 5 and 18 have no layer reader. A weight file whose layer header carries type 5 therefore
  // fails with "layer_interpreter is nil", as the weight cases below show.
  EXPECT_EQ(FindLayerInterpreter(5), nullptr);
  EXPECT_EQ(FindLayerInterpreter(18), nullptr);
  // The weight files in these tests use these five types for Convolution, the "bn" record,
  // Pooling, Concat and Add.
  for (int t : {1, 2, 4, 8, 38}) EXPECT_NE(FindLayerInterpreter(t), nullptr) << t;
  ModelInterpreter m;
  // 0xFABC0003 lies between the two accepted values and is still refused, so the magic check is
  // not a range test.
  EXPECT_TRUE(m.IsModelMagic(0xFABC0002u));
  EXPECT_TRUE(m.IsModelMagic(0xFABC0004u));
  EXPECT_FALSE(m.IsModelMagic(0xFABC0003u));
}

// One malformed input, with the status code and the exact message it must produce.
struct DescriptionError {
  const char* what;
  std::string text;
  int code;
  const char* message;
};

TEST(DescriptionReader, MalformedTextsGiveTheirStatus) {
  // The fourth header token is read as the version. These two are the versions the reader accepts,
  // and v4_head switches input entries to the counted form that ends with a data type.
  const std::string ok_head = "a b c 4206624770";
  const std::string v4_head = "a b c 4206624772";
  // Quotes and newlines are stripped before the emptiness check, so the first case counts as
  // empty. Fewer than six comma-separated lines are refused. Six empty lines pass that count
  // check, but the output line is reported first. In the v4 form, a count larger than the tokens
  // present, or a negative count, fails on the dims. Every input dim must be at least 1, and a
  // product as large as 65536 * 65536 * 2 is refused as too large. A layer line needs at least
  // four tokens, and its blob counts must fit the tokens that follow.
  const DescriptionError cases[] = {
      {"only quotes and newlines", "\"\"\n\n\"", 0x1002, "proto content is empty"},
      {"empty", "", 0x1002, "proto content is empty"},
      {"five lines", "a,b,c,d,e", 0x1002, "content line <= 5"},
      {"empty output line", ",,,,,", 0x1002, "split output line error"},
      {"input entry without dims", Description(ok_head, "data", "out", {}), 0x1002,
       "split input line error"},
      {"input line ending in a colon", Description(ok_head, "data 1 3:", "out", {}), 0x1002,
       "split input line error"},
      {"v4 dims short", Description(v4_head, "data 4 1 3 112", "out", {}), 0x1002,
       "get input dims error"},
      {"v4 negative count", Description(v4_head, "data -1 1", "out", {}), 0x1002,
       "get input dims error"},
      {"unknown version", Description("a b c 7", "data 1 3", "out", {}), 0x4001,
       "Do not support vek proto type"},
      {"unknown layer type", Description(ok_head, "data 1 3 4 4", "b", {"relu r 1 1 a b"}),
       0x1000, "layer type is not supported"},
      {"zero input dim", Description(ok_head, "data 1 0 4 4", "out", {}), 0x1002,
       "input dims must be positive"},
      {"negative input dim", Description(ok_head, "data 1 -3 4 4", "out", {}), 0x1002,
       "input dims must be positive"},
      {"huge input dims", Description(ok_head, "data 65536 65536 2", "out", {}), 0x1002,
       "input dims too large"},
      {"v4 bad data type", Description(v4_head, "data 2 1 3 9", "out", {}), 0x1002,
       "input data type is invalid"},
      {"layer line of three tokens", Description(ok_head, "data 1 3", "b", {"ReLU r 1"}),
       0x1000, "layer line is incomplete"},
      {"negative input count", Description(ok_head, "data 1 3", "b", {"ReLU r -1 1 a b"}),
       0x1000, "layer blob counts do not match the line"},
      {"counts beyond the line", Description(ok_head, "data 1 3", "b", {"Concat c 2 1 a b"}),
       0x1000, "layer blob counts do not match the line"},
      {"huge count", Description(ok_head, "data 1 3", "b", {"ReLU r 2000000000 1 a b"}),
       0x1000, "layer blob counts do not match the line"},
  };
  // Each case gets its own reader from ReadDescription, so one failure leaves no state behind for
  // the next case.
  for (const auto& c : cases) {
    Parsed p = ReadDescription(c.text);
    EXPECT_EQ(p.status.code(), c.code) << c.what;
    EXPECT_EQ(p.status.message(), c.message) << c.what;
  }
}

TEST(DescriptionReader, InputForms) {
  {
    // A header of only three tokens yields version 0. Inputs then use the old form: the name
    // followed directly by its dims, with no count and no data type, so no data types are
    // recorded.
    Parsed p = ReadDescription(Description("a b c", "data 1 3 112 112", "out", {}));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.reader->version_magic(), 0u);
    EXPECT_EQ(p.net().input_shapes["data"], (std::vector<int>{1, 3, 112, 112}));
    EXPECT_TRUE(p.net().input_data_types.empty());
  }
  {
    // Input entries are separated by colons. A second entry with the same name adds its dims to
    // the first: {1, 3} and then 5 give {1, 3, 5}.
    Parsed p = ReadDescription(Description("a b c 4206624770", "data 1 3:data 5", "out", {}));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.net().input_shapes["data"], (std::vector<int>{1, 3, 5}));
  }
  {
    // In the v4 form, the token after the name counts the dims that follow (4 here: 1 3 112 112),
    // and the next token, 0, is the data type.
    Parsed p = ReadDescription(Description("a b c 4206624772", "data 4 1 3 112 112 0", "o", {}));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.net().input_shapes["data"], (std::vector<int>{1, 3, 112, 112}));
    EXPECT_EQ(p.net().input_data_types["data"], 0);
  }
  {
    // With exactly n + 2 tokens the last dim is also the data type.
    Parsed p = ReadDescription(Description("a b c 4206624772", "data 2 1 3", "o", {}));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.net().input_shapes["data"], (std::vector<int>{1, 3}));
    EXPECT_EQ(p.net().input_data_types["data"], 3);
  }
  {
    // Text after a zero byte is ignored; quotes and newlines play no part.
    std::string text = Description("\"a b c\"", "\"data 1 2\"", "\"o1  o2\"", {});
    // The layer after the zero byte has an unknown type and would fail as unsupported if it were
    // read; the status of 0 and the empty layer list show the text stops at the zero byte.
    text += std::string(1, '\0') + "Bogus x 1 1 a b,";
    Parsed p = ReadDescription(text);
    ASSERT_EQ(p.status, 0);
    // Output names are split on single spaces, so the double space yields an empty name between
    // the two real ones.
    EXPECT_EQ(p.net().outputs, (std::set<std::string>{"o1", "", "o2"}));
    EXPECT_TRUE(p.net().layers.empty());
  }
}

TEST(DescriptionReader, LayerTokens) {
  // A layer line holds type, name, input count, output count, the blob names and then parameters.
  // Parameters that are missing take defaults, as conv2 and p2 show. The line of spaces is
  // skipped, so 13 entries give 12 layers.
  Parsed p = ReadDescription(Description(
      "a b c", "data 1 3 8 8", "b",
      {"Convolution conv1 1 1 data conv1 1 3 16 3 3 2 2 1 1 1 -1 1 1 1",
       "Convolution conv2 1 1 data conv2", "Pooling pool1 1 1 a b 0 2 2 2 2 0 0",
       "Pooling p2 1 1 a b 1 0 0", "Pooling p3 1 1 a b 0 0 0 1 1 0 0 -1 3",
       "Pooling p4 1 1 a b 0 0 0 1 1 0 0 2", "Concat c1 2 1 a b c", "Concat c2 2 1 a b c -1",
       "Add add1 2 1 a b c", "Add add2 1 1 a c 0", "ReLU r 1 1 a b", "   ",
       "DynamicRangeQuantizedConvolution q 1 1 a b 1 1 1 1 1 1 1"}));
  ASSERT_EQ(p.status, 0) << p.status.description();
  auto& layers = p.net().layers;
  ASSERT_EQ(layers.size(), 12u);

  // conv1's parameter tokens are read as: group 1, input channels 3, output channels 16, kernel 3
  // 3, stride 2 2, pads 1 1 (widened to four), bias 1, pad mode -1, dilation 1 1 and activation 1.
  auto* c1 = dynamic_cast<ConvLayerParam*>(layers[0]->param.get());
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->group, 1);
  EXPECT_EQ(c1->input_channels, 3);
  EXPECT_EQ(c1->output_channels, 16);
  EXPECT_EQ(c1->kernel, (std::vector<int>{3, 3}));
  EXPECT_EQ(c1->stride, (std::vector<int>{2, 2}));
  EXPECT_EQ(c1->pads, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(c1->has_bias, 1);
  EXPECT_EQ(c1->pad_mode, -1);
  EXPECT_EQ(c1->dilation, (std::vector<int>{1, 1}));
  EXPECT_EQ(c1->activation, 1);

  // With no parameter tokens, the reader leaves group and pad mode at 0, although a default-built
  // ConvLayerParam has group 1 and pad mode -1. Kernel, stride and pads are zeros, while dilation
  // still comes out as {1, 1}.
  auto* c2 = dynamic_cast<ConvLayerParam*>(layers[1]->param.get());
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(c2->group, 0);
  EXPECT_EQ(c2->pad_mode, 0);
  EXPECT_EQ(c2->kernel, (std::vector<int>{0, 0}));
  EXPECT_EQ(c2->stride, (std::vector<int>{0, 0}));
  EXPECT_EQ(c2->pads, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(c2->dilation, (std::vector<int>{1, 1}));

  auto pool = [&](size_t i) { return dynamic_cast<PoolingLayerParam*>(layers[i]->param.get()); };
  ASSERT_TRUE(pool(2) && pool(3) && pool(4) && pool(5));
  EXPECT_EQ(pool(2)->kernel, (std::vector<int>{2, 2}));
  EXPECT_EQ(pool(2)->requested_kernel, (std::vector<int>{2, 2}));
  // pool1 reads back round_up 0, although a default-built PoolingLayerParam has round_up 1, so the
  // reader sets it rather than keeping the class default.
  EXPECT_EQ(pool(2)->global, 0);
  EXPECT_EQ(pool(2)->kernel_dim_index, (std::vector<int>{-1, -1}));
  EXPECT_EQ(pool(2)->pad_mode, 0);
  EXPECT_EQ(pool(2)->round_up, 0);
  // p2 has kind 1 and a zero kernel, and it comes out marked global.
  EXPECT_EQ(pool(3)->pool_kind, 1);
  EXPECT_EQ(pool(3)->global, 1);
  // A trailing pair -1 3 gives {3, -1}, but a single trailing 2 (p4) is applied to both entries,
  // giving {2, 2}.
  EXPECT_EQ(pool(4)->kernel_dim_index, (std::vector<int>{3, -1}));
  EXPECT_EQ(pool(5)->kernel_dim_index, (std::vector<int>{2, 2}));

  // c1 has no extra token and gets axis 1; c2's trailing -1 replaces it.
  EXPECT_EQ(dynamic_cast<ConcatLayerParam*>(layers[6]->param.get())->axis, 1);
  EXPECT_EQ(dynamic_cast<ConcatLayerParam*>(layers[7]->param.get())->axis, -1);
  // add1 has two inputs and no extra token and reads 1; add2's trailing 0 sets the index to 0.
  EXPECT_EQ(dynamic_cast<MultidirBroadcastLayerParam*>(layers[8]->param.get())->weight_input_index,
            1);
  EXPECT_EQ(dynamic_cast<MultidirBroadcastLayerParam*>(layers[9]->param.get())->weight_input_index,
            0);

  const LayerParam& relu = *layers[10]->param;
  // ReLU has no parameter class of its own, so it gets a plain LayerParam carrying only the type
  // and layer names.
  EXPECT_EQ(typeid(relu), typeid(LayerParam));
  EXPECT_EQ(relu.type_name, "ReLU");
  EXPECT_EQ(relu.layer_name, "r");

  // The DynamicRangeQuantized prefix is removed to give the base Convolution type (1). The flag
  // that is set is dynamic_range_quantized, not quantized.
  EXPECT_EQ(layers[11]->type, 1);
  EXPECT_TRUE(layers[11]->param->dynamic_range_quantized);
  EXPECT_FALSE(layers[11]->param->quantized);

  // The blob set collects the layers' input and output names, each one once.
  EXPECT_EQ(p.net().blobs, (std::set<std::string>{"a", "b", "c", "data", "conv1", "conv2"}));
}

TEST(DescriptionReader, PoolingSaveProtoReadsBack) {
  // Type 4 is the Pooling layer reader.
  auto reader = FindLayerInterpreter(4);
  std::vector<std::string> tokens = {"Pooling", "p", "1", "1", "a", "b", "1", "3", "2",
                                     "2",       "1", "1", "0", "-1", "3", "1", "1", "0",
                                     "0",       "0"};
  LayerParam* raw = nullptr;
  // Parameter tokens start at index 6, after type, name, the two counts and the two blob names. On
  // success the reader allocates the param, and the caller then owns it.
  ASSERT_EQ(reader->ParseParamTokens(tokens, 6, &raw), 0);
  std::unique_ptr<LayerParam> first(raw);
  std::ostringstream text;
  // SaveProto writes only the parameter tokens. The same six leading tokens are therefore put back
  // in front before parsing again, and the two params must match field by field.
  ASSERT_EQ(reader->SaveProto(text, first.get()), 0);
  std::vector<std::string> again = {"Pooling", "p", "1", "1", "a", "b"};
  std::istringstream in(text.str());
  for (std::string t; in >> t;) again.push_back(t);
  raw = nullptr;
  ASSERT_EQ(reader->ParseParamTokens(again, 6, &raw), 0);
  std::unique_ptr<LayerParam> second(raw);
  auto* a = dynamic_cast<PoolingLayerParam*>(first.get());
  auto* b = dynamic_cast<PoolingLayerParam*>(second.get());
  EXPECT_EQ(a->pool_kind, b->pool_kind);
  EXPECT_EQ(a->kernel, b->kernel);
  EXPECT_EQ(a->stride, b->stride);
  EXPECT_EQ(a->pads, b->pads);
  EXPECT_EQ(a->kernel_dim_index, b->kernel_dim_index);
  EXPECT_EQ(a->pad_mode, b->pad_mode);
  EXPECT_EQ(a->round_up, b->round_up);

  // A param that is not a PoolingLayerParam is refused with an error rather than written.
  LayerParam plain;
  std::ostringstream sink;
  Status s = reader->SaveProto(sink, &plain);
  EXPECT_EQ(s.code(), 0x1004);
  EXPECT_EQ(s.message(), "invalid layer param to save");
}

// One malformed weight file, with the status code and message it must give.
struct WeightError {
  const char* what;
  std::string bytes;
  int code;
  const char* message;
};

TEST(WeightReader, MalformedFilesGiveTheirStatus) {
  // add_head is a layer header: type 38, followed by the type name and the layer name.
  // f32_record_head is a record header whose last value is a byte count of 8.
  const std::string add_head = Int32Bytes({38}) + StringBytes("Add") + StringBytes("add1");
  const std::string f32_record_head = Int32Bytes({0x0002, 0, 8});
  // Each length read from the file is checked against the bytes that remain: string lengths, byte
  // counts, dims counts and constant counts. Negative lengths and lengths that run past the end
  // fail with 0x6005. A layer count of 10000 is refused as illegal before any layer is read, and
  // any type above 10000 finds no layer reader.
  const WeightError cases[] = {
      {"empty", "", 0x6005, "model content is invalid"},
      {"count 10000", Int32Bytes({10000}), 0x4001, "Error: model is illegal"},
      {"no layer reader", Int32Bytes({1, 5}) + StringBytes("ReLU") + StringBytes("r"), 0x6005,
       "Error: layer_interpreter is nil"},
      {"type above 10000", Int32Bytes({1, 10001}), 0x6005, "Error: layer_interpreter is nil"},
      {"cut inside a record", Int32Bytes({2}) + add_head + Int32Bytes({0, 0, 0}), 0x6005,
       "Error: layer_interpreter is nil"},
      {"negative string length", Int32Bytes({1, 38, -5}), 0x6005, "model content is invalid"},
      {"string past the end", Int32Bytes({1, 38, 1000}) + "Add", 0x6005,
       "model content is invalid"},
      {"byte count past the end", Int32Bytes({1}) + add_head + f32_record_head + "1234", 0x6005,
       "model content is invalid"},
      {"huge byte count", Int32Bytes({1}) + add_head + Int32Bytes({2, 0, 0x7FFFFFFF}), 0x6005,
       "model content is invalid"},
      {"dims count past the end",
       Int32Bytes({1}) + add_head + Int32Bytes({int32_t(0xFABC0004), 0, 4, 100000}), 0x6005,
       "model content is invalid"},
      {"constant count past the end", Int32Bytes({0, 0, 1000}), 0x6005,
       "model content is invalid"},
      {"negative constant count", Int32Bytes({0, 0, -1}), 0x6005, "model content is invalid"},
      {"bad quantisation record",
       Int32Bytes({1, 1}) + StringBytes("Convolution") + StringBytes("c") + StringBytes("") +
           Int32Bytes({0, 2, 2, 2}) + "xx" + Int32Bytes({2, 3, 4}) + "abcd",
       -1, ""},
  };
  // Each case uses a fresh reader, so statuses and stores never carry over between cases.
  for (const auto& c : cases) {
    Parsed p = ReadWeights(c.bytes);
    EXPECT_EQ(p.status.code(), c.code) << c.what;
    EXPECT_EQ(p.status.message(), c.message) << c.what;
  }
}

TEST(WeightReader, ShortFilesAndOptionalMagic) {
  for (int n = 1; n <= 3; ++n) {
    // One to three bytes are too short for the first four-byte value. The reader treats them as an
    // empty model with status 0 and stores nothing.
    Parsed p = ReadWeights(std::string(static_cast<size_t>(n), '\x01'));
    EXPECT_EQ(p.status, 0) << n;
    EXPECT_TRUE(p.store().resources.empty());
    EXPECT_TRUE(p.store().constants.empty());
  }
  const std::string body = Int32Bytes({int32_t(0xE0000002)}) + Int32Bytes({4}) +
                           StringBytes("Pooling") + StringBytes("p1") + Int32Bytes({8}) +
                           StringBytes("Concat") + StringBytes("c1");
  // The same body is read once bare and once with a leading 0xFABC0002, so the magic at the front
  // is optional and changes nothing here.
  for (const std::string& bytes : {body, Int32Bytes({int32_t(0xFABC0002)}) + body}) {
    Parsed p = ReadWeights(bytes);
    ASSERT_EQ(p.status, 0) << p.status.description();
    ASSERT_EQ(p.store().resources.size(), 2u);
    // Pooling and Concat have layer readers but carry no weights. Each is still stored under its
    // layer name, with a null resource.
    EXPECT_EQ(p.store().resources.at("p1"), nullptr);
    EXPECT_EQ(p.store().resources.at("c1"), nullptr);
  }
}

TEST(WeightReader, HeadersAndRecords) {
  // A first string from the table wins over the int; else that string is the name.
  const std::string bytes =
      Int32Bytes({4, 7}) + StringBytes("Convolution") + StringBytes("conv") + StringBytes("") +
      Int32Bytes({0, 0, 0, 16}) + std::string(16, '\x01') +
      Int32Bytes({2}) + StringBytes("bn") + Int32Bytes({0, 0, 64}) + std::string(64, '\x02') +
      Int32Bytes({0, 0, 0}) +
      Int32Bytes({38}) + StringBytes("addc") + Int32Bytes({0, 2, 0}) +
      Int32Bytes({1}) + StringBytes("Convolution") + StringBytes("q") + StringBytes("") +
      Int32Bytes({0, 0, 2, 4}) + "abcd" + Int32Bytes({0, 0, 16}) + std::string(16, '\0') +
      Int32Bytes({0, 0});  // constant table with n = 0
  Parsed p = ReadWeights(bytes);
  ASSERT_EQ(p.status, 0) << p.status.description();
  auto& res = p.store().resources;
  // The 7 given as the type is overridden because "Convolution" is in the keyword table. The
  // filter record carries no dims, so dims stays empty.
  auto* conv = dynamic_cast<ConvLayerResource*>(res.at("conv").get());
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->filter.StoredBytes(), 16);
  EXPECT_TRUE(conv->filter.dims.empty());
  // "bn" is not a table keyword, so it becomes the layer name and type 2 is kept. Its 64 bytes of
  // 0x02 go to the scale. The empty bias record is filled with zeros up to 64 bytes, just as the
  // round trip's empty bias reads back as four zero floats.
  auto* bn = dynamic_cast<BatchNormLayerResource*>(res.at("bn").get());
  ASSERT_NE(bn, nullptr);
  EXPECT_EQ(bn->bias.StoredBytes(), 64);
  EXPECT_EQ(bn->bias.ElementKind(), 0);
  EXPECT_EQ(bn->bias.GetData<char>()[63], 0);
  auto* add = dynamic_cast<EltwiseLayerResource*>(res.at("addc").get());
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->constant.StoredBytes(), 0);
  EXPECT_EQ(add->constant.ElementKind(), 0);  // a byte count of 0 keeps no data type
  // In q's record, the 4-byte part tagged 2 becomes zero_point, and the 16 following bytes become
  // the scale.
  auto* q = dynamic_cast<ConvLayerResource*>(res.at("q").get());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->scale.StoredBytes(), 16);
  EXPECT_EQ(q->zero_point.StoredBytes(), 4);
  EXPECT_EQ(q->zero_point.ElementKind(), 2);
  // The trailing table has a count of 0, so no constants are stored.
  EXPECT_TRUE(p.store().constants.empty());
}

// Models made by the writer read back to the same structure and weights.
mw::Model SampleModel(uint32_t magic, bool with_dims, bool with_constants) {
  // The model mixes a layer with weights and a bias, one with an empty bias, one with no weights,
  // one with weights but no record data, a two-input Concat and an Add with a constant.
  mw::Model m;
  m.description_magic = magic;
  m.inputs = {{"data", {1, 3, 8, 8}, 0}, {"aux", {1, 2, 4, 4}, 0}};
  m.outputs = {"out", "pool"};
  // The filter holds 4 * 3 * 9 = 108 values of 0.25, which is exactly what is checked later. When
  // dims are written they read back as {4, 3, 3, 3}.
  m.layers.push_back(mw::Convolution("conv", "data", "c1", 3, 4, 3, 3, 1, 1, 1, 1, -1,
                                     std::vector<float>(4 * 3 * 9, 0.25f), {1, 2, 3, 4}));
  // The bias is left empty; the reader fills it with zeros, so it reads back as {0, 0, 0, 0}.
  m.layers.push_back(mw::BatchNorm("bn", "c1", "b1", {1, 2, 3, 4}, {}));
  m.layers.push_back(mw::Relu("relu", "b1", "r1"));
  m.layers.push_back(mw::Pooling("pool", "r1", "pool", 0, 2, 2, 2, 2, 0, 0));
  m.layers.push_back(mw::Concat("cat", {"pool", "aux"}, "cat"));
  m.layers.push_back(mw::AddConstant("addc", "cat", "out", {0.5f, -1.5f}));
  for (auto& l : m.layers) {
    // with_dims is set on every buffer. It decides whether the writer stores each buffer's shape;
    // without it, the dims read back empty.
    for (auto& b : l.buffers) b.with_dims = with_dims;
  }
  m.with_constants = with_constants;
  if (with_constants) {
    // k2 is int8 and must read back with element kind 2 rather than as floats.
    m.constants = {{"k1", mw::Buffer::Floats({1.f, 2.f, 3.f}, {3})},
                   {"k2", mw::Buffer::Int8({-1, 1}, {2})}};
    for (auto& c : m.constants) c.second.with_dims = with_dims;
  }
  return m;
}

// Reads the stored bytes back as floats, rounding down: 10 bytes give two floats. An empty buffer
// gives an empty vector without touching its data.
std::vector<float> FloatsOf(const RawBuffer& b) {
  std::vector<float> v(static_cast<size_t>(b.StoredBytes()) / 4);
  if (!v.empty()) std::memcpy(v.data(), b.GetData<char>(), v.size() * 4);
  return v;
}

TEST(ModelWriterRoundTrip, StructureAndWeightsReadBack) {
  // Covers all eight combinations of description version, written dims and a constant table.
  for (uint32_t magic : {mw::kMagicV2, mw::kMagicV4}) {
    for (bool with_dims : {false, true}) {
      for (bool with_constants : {false, true}) {
        SCOPED_TRACE(testing::Message() << std::hex << magic << " dims " << with_dims
                                        << " constants " << with_constants);
        mw::Model m = SampleModel(magic, with_dims, with_constants);
        std::string text, bytes, error;
        ASSERT_TRUE(mw::WriteModel(m, &text, &bytes, &error)) << error;
        ModelInterpreter reader;
        // ParseModelPair takes the description text first and the weight bytes second.
        Status s = reader.ParseModelPair({text, bytes});
        ASSERT_EQ(s, 0) << s.description();
        EXPECT_EQ(reader.version_magic(), magic);
        NetStructure& net = *reader.OwnedStructure();
        EXPECT_EQ(net.input_shapes["data"], (std::vector<int>{1, 3, 8, 8}));
        EXPECT_EQ(net.input_shapes["aux"], (std::vector<int>{1, 2, 4, 4}));
        // Only the v4 description records a data type for each input; v2 records none.
        if (magic == mw::kMagicV4) {
          EXPECT_EQ(net.input_data_types.size(), 2u);
        } else {
          EXPECT_TRUE(net.input_data_types.empty());
        }
        EXPECT_EQ(net.outputs, (std::set<std::string>{"out", "pool"}));
        ASSERT_EQ(net.layers.size(), m.layers.size());
        for (size_t i = 0; i < m.layers.size(); ++i) {
          EXPECT_EQ(net.layers[i]->name, m.layers[i].name);
          EXPECT_EQ(net.layers[i]->type_name, m.layers[i].type_name);
          EXPECT_EQ(net.layers[i]->inputs, m.layers[i].inputs);
          EXPECT_EQ(net.layers[i]->outputs, m.layers[i].outputs);
        }
        auto* conv = dynamic_cast<ConvLayerParam*>(net.layers[0]->param.get());
        ASSERT_NE(conv, nullptr);
        EXPECT_EQ(conv->pads, (std::vector<int>{1, 1, 1, 1}));
        EXPECT_EQ(conv->pad_mode, -1);
        EXPECT_EQ(conv->has_bias, 1);

        NetConstantStore& store = *reader.OwnedConstantStore();
        EXPECT_EQ(store.resources.size(), 5u);  // every layer but the ReLU
        auto* cr = dynamic_cast<ConvLayerResource*>(store.resources.at("conv").get());
        ASSERT_NE(cr, nullptr);
        EXPECT_EQ(FloatsOf(cr->filter), std::vector<float>(108, 0.25f));
        EXPECT_EQ(FloatsOf(cr->bias), (std::vector<float>{1, 2, 3, 4}));
        EXPECT_EQ(cr->filter.dims,
                  with_dims ? std::vector<int>({4, 3, 3, 3}) : std::vector<int>());
        auto* bn = dynamic_cast<BatchNormLayerResource*>(store.resources.at("bn").get());
        ASSERT_NE(bn, nullptr);
        EXPECT_EQ(FloatsOf(bn->scale), (std::vector<float>{1, 2, 3, 4}));
        EXPECT_EQ(FloatsOf(bn->bias), std::vector<float>(4, 0.f));
        auto* add = dynamic_cast<EltwiseLayerResource*>(store.resources.at("addc").get());
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(FloatsOf(add->constant), (std::vector<float>{0.5f, -1.5f}));
        // The Pooling layer has a layer reader but writes no weights, so its entry is null.
        EXPECT_EQ(store.resources.at("pool"), nullptr);
        if (with_constants) {
          ASSERT_EQ(store.constants.size(), 2u);
          EXPECT_EQ(FloatsOf(*store.constants.at("k1")), (std::vector<float>{1, 2, 3}));
          EXPECT_EQ(store.constants.at("k2")->ElementKind(), 2);
          EXPECT_EQ(store.constants.at("k2")->dims,
                    with_dims ? std::vector<int>({2}) : std::vector<int>());
        } else {
          EXPECT_TRUE(store.constants.empty());
        }
      }
    }
  }
}

TEST(ModelWriterRoundTrip, RefusesNamesTheDescriptionCannotHold) {
  // Each of these names would break the description's splitting: spaces split tokens, commas split
  // lines, colons split inputs and quotes are stripped. An empty name cannot be a token at all.
  for (const char* bad : {"a b", "a,b", "a:b", "", "a\"b"}) {
    mw::Model m;
    m.inputs = {{bad, {1}, 0}};
    std::string text, bytes, error;
    EXPECT_FALSE(mw::WriteModel(m, &text, &bytes, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ModelReaderCopy, LayersAreOwnResourcesShared) {
  mw::Model m = SampleModel(mw::kMagicV2, true, true);
  std::string text, bytes;
  ASSERT_TRUE(mw::WriteModel(m, &text, &bytes, nullptr));
  ModelInterpreter reader;
  ASSERT_EQ(reader.ParseModelPair({text, bytes}), 0);
  // Copy returns the base interface, so it is cast back to reach the owned structure and store.
  auto copy = std::dynamic_pointer_cast<ModelInterpreter>(reader.Copy());
  ASSERT_NE(copy, nullptr);
  NetStructure& a = *reader.OwnedStructure();
  NetStructure& b = *copy->OwnedStructure();
  ASSERT_EQ(a.layers.size(), b.layers.size());
  EXPECT_NE(a.layers[0].get(), b.layers[0].get());
  EXPECT_NE(a.layers[0]->param.get(), b.layers[0]->param.get());
  // Layers and their params are separate objects in the copy, so changing the copy's pads must
  // leave the original at {1, 1, 1, 1}.
  dynamic_cast<ConvLayerParam&>(*b.layers[0]->param).pads = {9, 9, 9, 9};
  EXPECT_EQ(dynamic_cast<ConvLayerParam&>(*a.layers[0]->param).pads,
            (std::vector<int>{1, 1, 1, 1}));
  // Resources and constants are not duplicated: both readers hold the same pointers.
  EXPECT_EQ(reader.OwnedConstantStore()->resources.at("conv").get(),
            copy->OwnedConstantStore()->resources.at("conv").get());
  EXPECT_EQ(reader.OwnedConstantStore()->constants.at("k1").get(),
            copy->OwnedConstantStore()->constants.at("k1").get());
  EXPECT_EQ(copy->version_magic(), reader.version_magic());
}

TEST(ModelReaderParsePair, MissingStringsFail) {
  ModelInterpreter none;
  // With no strings at all, the description is what is reported missing.
  EXPECT_EQ(none.ParseModelPair({}).message(), "proto content is empty");
  ModelInterpreter one;
  Status s = one.ParseModelPair({Description("a b c", "data 1 3", "o", {})});
  // With only the description present, the missing weight bytes fail with the same status as an
  // empty weight file.
  EXPECT_EQ(s.code(), 0x6005);
  EXPECT_EQ(s.message(), "model content is invalid");
}

}  // namespace
}  // namespace vekliveness
