// What a network's initialisation does with the parsed model before its layers run:
// the network passes by run mode and network type, the layers left out as constant
// layers, the data types and format a "Reformat" parameter receives, and the bodies
// the network interface gives every implementation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/default_network.h"
#include "engine/model/model_interpreter.h"
#include "engine/model/net_optimizer.h"
#include "hilog/log_sink.h"
#include "tools/model_writer.h"

namespace vekliveness {
namespace {

namespace mw = vistrel::modelwriter;

// Collects the log lines written while it lives.
class LogLines {
 public:
  LogLines() {
    previous_ = vistrel::hilog::SetLogSink(
        [this](const vistrel::hilog::LogLine& line) { lines.push_back(line.message); });
  }
  ~LogLines() { vistrel::hilog::SetLogSink(previous_); }
  std::vector<std::string> lines;

 private:
  vistrel::hilog::LogSink previous_;
};

// A network implementation that defines only what the interface leaves pure.
class BareNetwork : public AbstractNetwork {
 public:
  Status Init(NetworkConfig&, ModelConfig&, AbstractModelInterpreter*, InputShapesMap, InputShapesMap,
              bool) override {
    return Ok();
  }
  Status DeInit() override { return Ok(); }
  Status GetForwardMemorySize(int&) override { return Ok(); }
  Status SetForwardMemory(void*) override { return Ok(); }
  Status Reshape(const InputShapesMap&) override { return Ok(); }
  Status GetCommandQueue(void**) override { return Ok(); }
  Status Forward() override { return Ok(); }
  Status ForwardAsync(std::function<void()>) override { return Ok(); }
  Status GetAllInputBlobs(BlobMap&) override { return Ok(); }
  Status GetAllOutputBlobs(BlobMap&) override { return Ok(); }

 private:
  static Status Ok() { return Status(VEK_OK, "OK"); }
};

TEST(NetworkInterface, BaseBodies) {
  BareNetwork network, peer;
  struct Case {
    const char* name;
    std::function<Status()> call;
    int code;
    const char* message;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"ShareCommandQueue with a peer", [&] { return network.ShareCommandQueue(&peer); }, 0x6000,
       "Subclass of AbstractNetwork must implement this func ShareCommandQueue",
       {"ShareCommandQueue(): Subclass of AbstractNetwork must implement this func ShareCommandQueue\n"}},
      {"ShareCommandQueue without a peer", [&] { return network.ShareCommandQueue(nullptr); }, 0x6000,
       "Subclass of AbstractNetwork must implement this func ShareCommandQueue",
       {"ShareCommandQueue(): Subclass of AbstractNetwork must implement this func ShareCommandQueue\n"}},
      {"SetCpuNumThreads 4", [&] { return network.SetCpuNumThreads(4); }, 0, "", {}},
      {"SetCpuNumThreads -1", [&] { return network.SetCpuNumThreads(-1); }, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    const Status status = c.call();
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(log.lines, c.log);
  }
}

// A network that runs in the given run mode (the engine's own networks run in 0).
class RunModeNetwork : public DefaultNetwork {
 public:
  explicit RunModeNetwork(int run_mode) { run_mode_ = run_mode; }
};

// A parsed model: "data" {1, 4, 2, 2} through a ReLU "r" to "a", then the given
// layers; the network outputs are named.
std::shared_ptr<ModelInterpreter> Parsed(const std::vector<mw::Layer>& more,
                                         const std::vector<std::string>& outputs) {
  mw::Model m;
  m.inputs = {{"data", {1, 4, 2, 2}, 0}};
  m.outputs = outputs;
  m.layers = {mw::Relu("r", "data", "a")};
  m.layers.insert(m.layers.end(), more.begin(), more.end());
  std::string text, weights;
  EXPECT_TRUE(mw::WriteModel(m, &text, &weights, nullptr));
  auto reader = std::make_shared<ModelInterpreter>();
  EXPECT_EQ(reader->ParseModelPair({text, weights}), 0);
  return reader;
}

// A layer of a type that has no layer class.
mw::Layer Classless(const std::string& name, const std::string& type_name, const std::string& in,
                    const std::string& out) {
  mw::Layer layer = mw::Relu(name, in, out);
  layer.type_name = type_name;
  return layer;
}

Status InitNetwork(DefaultNetwork& network, ModelInterpreter& reader, int network_type = -1) {
  NetworkConfig config;
  config.network_type = network_type;
  ModelConfig model_config;
  return network.Init(config, model_config, &reader, InputShapesMap(), InputShapesMap(), false);
}

std::vector<std::string> LayerNames(const DefaultNetwork& network) {
  std::vector<std::string> names;
  for (BaseLayer* layer : network.layers()) names.push_back(layer->CopyName());
  return names;
}

TEST(NetworkInit, ConstantLayersAreLeftOutOfANormalRun) {
  // "k" is a softmax, which has no layer class here: a network that creates it fails.
  struct Case {
    const char* name;
    int run_mode;
    std::vector<std::string> constant_layers;
    int code;
    const char* message;
    std::vector<std::string> layers;
  };
  const Case cases[] = {
      {"normal run, k constant", 0, {"k"}, 0, "", {"r", "r2"}},
      {"normal run, a name that is no layer", 0, {"nothing"}, 0x1000, "CreateLayer failed", {"r"}},
      {"normal run, no constant layers", 0, {}, 0x1000, "CreateLayer failed", {"r"}},
      {"constant-folding run, k constant", 1, {"k"}, 0x1000, "CreateLayer failed", {"r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = Parsed({Classless("k", "Softmax", "a", "b"), mw::Relu("r2", "a", "c")}, {"c"});
    reader->OwnedConstantStore()->constant_layers = {c.constant_layers.begin(), c.constant_layers.end()};
    RunModeNetwork network(c.run_mode);
    LogLines log;
    const Status status = InitNetwork(network, *reader);
    EXPECT_EQ(status.code(), c.code) << status.description();
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(LayerNames(network), c.layers);
    EXPECT_EQ(log.lines.size(), c.code == 0 ? 0u : 1u);
  }
}

TEST(NetworkInit, ReformatParameterTakesTheInputTypeAndGivesItsOutputsItsFormat) {
  // No reader makes a Reformat parameter, so it is put in by hand. The network has no
  // layer class for type 170 and fails when it creates the layer, after the blobs and
  // the parameter were settled.
  struct Case {
    const char* name;
    bool reformat_param;
    int output_format;
    int want_format;  // of "y"
    int want_type;    // of both parameter data types
  };
  const Case cases[] = {
      {"to NCHW", true, DATA_FORMAT_NCHW, DATA_FORMAT_NCHW, DATA_TYPE_FLOAT},
      {"to NC4HW4", true, DATA_FORMAT_NC4HW4, DATA_FORMAT_NC4HW4, DATA_TYPE_FLOAT},
      {"plain parameter: the input's format travels", false, DATA_FORMAT_NCHW, DATA_FORMAT_NC4HW4, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = Parsed({Classless("f", "Reformat", "a", "y")}, {"y"});
    std::shared_ptr<LayerInfo> info = reader->OwnedStructure()->layers.at(1);
    ASSERT_EQ(info->type, LAYER_REFORMAT);
    auto param = std::make_shared<ReformatLayerParam>();
    param->input_data_type = -7;
    param->output_data_type = -7;
    param->input_format = 12345;  // not read
    param->output_format = c.output_format;
    if (c.reformat_param) info->param = param;
    DefaultNetwork network;
    LogLines log;
    const Status status = InitNetwork(network, *reader);
    EXPECT_EQ(status.message(), "CreateLayer failed");
    EXPECT_EQ(log.lines, std::vector<std::string>{"InitLayers(): Error: CreateLayer failed, type:170\n"});
    BlobMap outputs;
    network.GetAllOutputBlobs(outputs);
    ASSERT_EQ(outputs.count("y"), 1u);
    EXPECT_EQ(outputs.at("y")->GetBlobDesc().data_format, c.want_format);
    EXPECT_EQ(param->input_data_type, c.want_type);
    EXPECT_EQ(param->output_data_type, c.want_type);
    EXPECT_EQ(param->input_format, 12345);
  }
}

// Stands in for the dequantisation pass under its name while it lives, and puts a
// real one back afterwards.
class StandInDequant : public optimizer::NetOptimizer {
 public:
  struct Calls {
    int applies_to = 0;
    int optimize = 0;
  };
  StandInDequant(Calls* calls, Status result) : calls_(calls), result_(std::move(result)) {}
  std::string Name() const override { return optimizer::kDynamicRangeDequantPassName; }
  bool AppliesTo(const NetworkConfig&) const override {
    ++calls_->applies_to;
    return false;
  }
  Status Optimize(NetStructure*, NetConstantStore*) override {
    ++calls_->optimize;
    return result_;
  }

 private:
  Calls* calls_;
  Status result_;
};

struct StandInRegistration {
  StandInRegistration(StandInDequant::Calls* calls, Status result) {
    optimizer::RegisterNetOptimizer(new StandInDequant(calls, std::move(result)), 1);
  }
  ~StandInRegistration() {
    optimizer::RegisterNetOptimizer(new optimizer::NetOptimizerDynamicRangeDequant(), 1);
  }
};

TEST(NetworkInit, PassesByRunModeAndNetworkType) {
  struct Case {
    const char* name;
    int run_mode;
    int network_type;
    bool pass_fails;
    bool asked;    // AppliesTo called (once for each time the name was registered)
    int optimize;  // Optimize calls
    int code;
  };
  const Case cases[] = {
      {"normal run asks every pass whether it applies", 0, 0, false, true, 0, 0},
      {"normal run, network type 0x2000", 0, 0x2000, false, true, 0, 0},
      {"constant folding runs the pass unasked", 1, 0, false, false, 1, 0},
      {"constant folding, network type 0x2000, no pass", 1, 0x2000, true, false, 0, 0},
      {"constant folding, failing pass fails the network", 1, 0, true, false, 1, 0x3000},
      {"constant folding, preferred network type", 1, -1, false, false, 1, 0},
      {"another run mode runs no pass", 2, 0, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInDequant::Calls calls;
    StandInRegistration registration(
        &calls, c.pass_fails ? Status(VEKERR_LAYER_ERR, "stand-in failed") : Status(VEK_OK, "OK"));
    auto reader = Parsed({}, {"a"});
    RunModeNetwork network(c.run_mode);
    const Status status = InitNetwork(network, *reader, c.network_type);
    EXPECT_EQ(status.code(), c.code) << status.description();
    if (c.code != 0) {
      EXPECT_EQ(status.message(), "stand-in failed");
      EXPECT_TRUE(network.layers().empty());
    }
    EXPECT_EQ(calls.applies_to > 0, c.asked);
    EXPECT_EQ(calls.optimize, c.optimize);
  }
  // The real pass is registered again under its name.
  auto pass = optimizer::OptimizerNamed(optimizer::kDynamicRangeDequantPassName);
  EXPECT_NE(dynamic_cast<optimizer::NetOptimizerDynamicRangeDequant*>(pass.get()), nullptr);
}

}  // namespace
}  // namespace vekliveness
