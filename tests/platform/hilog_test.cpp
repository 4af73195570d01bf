/*
 * Checks that a printed log line reaches an installed sink with its message, tag, level and
 * domain, and that privacy markers are removed from the format before it is applied. The fixture
 * installs a sink appending to a vector in SetUp and clears it in TearDown, so each test sees only
 * its own lines.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hilog/log.h"
#include "hilog/log_sink.h"

namespace {

using vistrel::hilog::LogLine;

class CapturedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    vistrel::hilog::SetLogSink([this](const LogLine& line) { lines.push_back(line); });
  }
  // Installing an empty sink means nothing later calls into this destroyed fixture.
  void TearDown() override { vistrel::hilog::SetLogSink({}); }
  std::vector<LogLine> lines;
};

TEST_F(CapturedLog, PrivacyMarkersAreStrippedBeforeFormatting) {
  OH_LOG_Print(LOG_APP, LOG_ERROR, 0, "vek", "%{public}s(): code %{public}d %{private}s %%{public}d",
               "Init", 42, "secret");
  ASSERT_EQ(lines.size(), 1u);
  // Markers are removed before formatting, while %%{public}d is an escaped percent followed by
  // literal text and so prints as %{public}d.
  EXPECT_EQ(lines[0].message, "Init(): code 42 secret %{public}d");
  EXPECT_EQ(lines[0].tag, "vek");
  EXPECT_EQ(lines[0].level, LOG_ERROR);
  EXPECT_EQ(lines[0].domain, 0u);
}

TEST_F(CapturedLog, LongMessagesAreKeptWhole) {
  // The trailing | shows that the end of the 5000 characters was not cut off.
  std::string long_text(5000, 'x');
  OH_LOG_Print(LOG_APP, LOG_INFO, 0xF00, "register_js_callback", "%s|", long_text.c_str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, long_text + "|");
  EXPECT_EQ(lines[0].domain, 0xF00u);
}

TEST_F(CapturedLog, NullFormatIsRefused) {
  // -1 is returned and no line reaches the sink.
  EXPECT_EQ(OH_LOG_Print(LOG_APP, LOG_ERROR, 0, "vek", nullptr), -1);
  EXPECT_TRUE(lines.empty());
}

TEST(StripPrivacyMarkers, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"%{public}s", "%s"},
      {"%{private}d and %{public}", "%d and %"},
      {"{public}s", "{public}s"},
      {"%%{public}s", "%%{public}s"},
      {"%", "%"},
  };
  // Braces without a leading %, or after %%, stay; a marker after a single % is removed even when
  // no conversion follows it.
  for (const auto& c : cases) {
    EXPECT_EQ(vistrel::hilog::StripPrivacyMarkers(c.in), c.out) << c.in;
  }
}

}  // namespace
