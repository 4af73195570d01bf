// Inputs that once made the engine fail badly, kept so that they stay harmless:
// files named description-* go through the description reader, weights-* through
// the weight reader, network-* through a whole model run. Each must give a status,
// not a crash.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/model/model_interpreter.h"
#include "fuzz/model_bytes.h"

namespace vekliveness {
namespace {

std::vector<std::string> RegressionFiles() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(VISTREL_MODEL_REGRESSION_DIR)) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReaderRegression, KeptInputsGiveAStatus) {
  const auto files = RegressionFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& name : files) {
    const std::string bytes = ReadFile(std::string(VISTREL_MODEL_REGRESSION_DIR) + "/" + name);
    ModelInterpreter reader;
    if (name.rfind("description-", 0) == 0) {
      reader.ReadNetDescription(bytes);
    } else if (name.rfind("weights-", 0) == 0) {
      reader.InterpretModel(bytes);
    } else if (name.rfind("network-", 0) == 0) {
      RunModelBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } else {
      ADD_FAILURE() << "unexpected file " << name;
    }
  }
}

TEST(ReaderRegression, OverflowingCountsAreRefused) {
  ModelInterpreter reader;
  Status s = reader.ReadNetDescription(
      "a b c 4206624770,data 1 3,-,b,-,ReLU r 99999999999999999999 1 a b,");
  EXPECT_EQ(s.code(), 0x1000);
  EXPECT_EQ(DescriptionInt("99999999999999999999"), 2147483647);
  EXPECT_EQ(DescriptionInt("-99999999999999999999"), -2147483647 - 1);
  EXPECT_EQ(DescriptionInt(" 12x"), 12);
  EXPECT_EQ(DescriptionInt("x"), 0);
}

}  // namespace
}  // namespace vekliveness
