/*
 * Checks Status, the engine's result type that holds a code and a message, and the logging macros
 * that write through a replaceable hilog sink. The table test pins when a message is kept and when
 * the code's default text replaces it, and how description formats the code. The log tests capture
 * the lines they emit by swapping in their own sink for the length of a scope.
 */
#include "engine/core/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/log.h"
#include "hilog/log_sink.h"

namespace vekliveness {
namespace {

// One row gives the code and message passed in, the message Status keeps and the description it
// produces.
struct StatusCase {
  int code;
  const char* message;
  const char* kept_message;
  const char* description;
};

TEST(StatusTest, MessagesAndDescriptions) {
  // The rows show that a message of "OK" or "" is replaced by the code's default text, which is
  // empty for codes that have none (0, 0x3000, 1); any other message is kept. description prints
  // the code in uppercase hex of at least four digits, so -1 becomes 0xFFFFFFFF and 0x12345 keeps
  // all five digits.
  const StatusCase cases[] = {
      {0, "OK", "", "code: 0x0000 msg: "},
      {0x9002, "", "context is nil or created failed",
       "code: 0x9002 msg: context is nil or created failed"},
      {0x9000, "OK", "device is nil or unsupported",
       "code: 0x9000 msg: device is nil or unsupported"},
      {0x1002, "OK", "invalid net config, proto or model is invalid",
       "code: 0x1002 msg: invalid net config, proto or model is invalid"},
      {0x6007, "", "failed to set cpu affinity", "code: 0x6007 msg: failed to set cpu affinity"},
      {0x3000, "OK", "", "code: 0x3000 msg: "},
      {0x1000, "split param list failed", "split param list failed",
       "code: 0x1000 msg: split param list failed"},
      {-1, "bad", "bad", "code: 0xFFFFFFFF msg: bad"},
      {0x12345, "x", "x", "code: 0x12345 msg: x"},
      {1, "OK", "", "code: 0x0001 msg: "},
  };
  for (const StatusCase& c : cases) {
    Status status(c.code, c.message);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.kept_message) << c.code;
    EXPECT_EQ(status.description(), c.description);
  }
}

// A Status is true only for code 0, and it compares and converts as its integer code. Assigning a
// bare code resets the message to that code's default text, as in the table.
TEST(StatusTest, ComparisonsConversionsAndAssignment) {
  Status ok(VEK_OK, "OK");
  EXPECT_TRUE(static_cast<bool>(ok));
  EXPECT_TRUE(ok == 0);
  Status failure(0x3000, "layer acc is nil");
  EXPECT_FALSE(static_cast<bool>(failure));
  EXPECT_TRUE(failure != 0);
  EXPECT_EQ(static_cast<int>(failure), 0x3000);

  Status copy = failure;
  EXPECT_EQ(copy.message(), "layer acc is nil");
  copy = 0x9000;  // assigning a code takes that code's default text
  EXPECT_EQ(copy.code(), 0x9000);
  EXPECT_EQ(copy.message(), "device is nil or unsupported");
  copy = 0x3000;
  EXPECT_EQ(copy.message(), "");
  Status defaulted;
  EXPECT_EQ(defaulted.code(), 0);
  EXPECT_EQ(defaulted.message(), "");
}

// Installs a sink that collects every log line for the object's lifetime and puts back the
// previous sink on destruction, so captured lines don't leak between tests.
struct CapturedLines {
  CapturedLines() {
    previous = vistrel::hilog::SetLogSink(
        [this](const vistrel::hilog::LogLine& line) { lines.push_back(line); });
  }
  ~CapturedLines() { vistrel::hilog::SetLogSink(previous); }
  std::vector<vistrel::hilog::LogLine> lines;
  vistrel::hilog::LogSink previous;
};

// VEK_LOGE takes the enclosing function's name as its prefix, whereas VEK_LOG_ERROR below is given
// the name explicitly.
void ReportDevice(int type) { VEK_LOGE("device is nil or unsupported for type: %d\n", type); }

TEST(EngineLogTest, PrefixesFunctionNameWithPublicArguments) {
  CapturedLines captured;
  ReportDevice(16);
  VEK_LOG_ERROR("Init", "%s and %d%%\n", "text", 5);
  ASSERT_EQ(captured.lines.size(), 2u);
  const vistrel::hilog::LogLine& line = captured.lines[0];
  EXPECT_EQ(line.type, LOG_APP);
  EXPECT_EQ(line.level, LOG_ERROR);
  EXPECT_EQ(line.domain, 0u);
  EXPECT_EQ(line.tag, "vek");
  EXPECT_EQ(line.message, "ReportDevice(): device is nil or unsupported for type: 16\n");
  // The %% in the format reaches the sink as a single percent sign.
  EXPECT_EQ(captured.lines[1].message, "Init(): text and 5%\n");
}

// RewriteFormatForHilog marks each conversion {public} and leaves text without conversions
// unchanged. EngineLogFormat also prepends the function-name field and the "(): " that follows it.
TEST(EngineLogTest, RewriteAndSubstitute) {
  EXPECT_EQ(RewriteFormatForHilog("a %d b %s"), "a %{public}d b %{public}s");
  EXPECT_EQ(RewriteFormatForHilog("no marks"), "no marks");
  // The search continues after the inserted text, so "a" -> "aa" terminates.
  EXPECT_EQ(SubstituteText("aXa", "a", "aa"), "aaXaa");
  // An empty pattern leaves the text unchanged.
  EXPECT_EQ(SubstituteText("abc", "", "z"), "abc");
  EXPECT_EQ(EngineLogFormat("x %d"), "%{public}s(): x %{public}d");
}

}  // namespace
}  // namespace vekliveness
