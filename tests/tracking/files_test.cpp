#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "rawfile/raw_file_manager.h"
#include "temp_folder.h"
#include "tracking/io.h"
#include "tracking/logger.h"
#include "tracking/model_config.h"

using namespace vistrel::tracking;

namespace {

struct ParseCase {
  const char* what;
  const char* text;
  ModelConfig expected;
};

TEST(ModelConfigTest, ParsesLinesAsTheTableSays) {
  const ParseCase cases[] = {
      {"plain lines", "a=1\nb=two", {{"a", "1"}, {"b", "two"}}},
      {"space before = stays in the key", "key =v", {{"key ", "v"}}},
      {"white space inside a value is removed", "k= a b\tc\r", {{"k", "abc"}}},
      {"CR LF files read like LF files", "x=1\r\ny=2\r\n", {{"x", "1"}, {"y", "2"}}},
      {"key without value is skipped", "k=\nj=1", {{"j", "1"}}},
      {"line without = is skipped", "just text\nj=1", {{"j", "1"}}},
      {"empty key is stored", "=v", {{"", "v"}}},
      {"later key wins", "k=1\nk=2", {{"k", "2"}}},
      {"first = splits, later ones stay in the value", "k=a=b", {{"k", "a=b"}}},
      {"no comment syntax", "#k=1", {{"#k", "1"}}},
      {"only white space after = is an empty value, stored", "k= \t", {{"k", ""}}},
      {"empty text", "", {}},
  };
  for (const ParseCase& c : cases) {
    ModelConfig config{{"stale", "x"}};
    ParseModelConfig(c.text, config);
    EXPECT_EQ(config, c.expected) << c.what;
  }
  EXPECT_EQ(ConfigValue({{"a", "1"}}, "b"), "");
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Lines without "=" must not make the parser search the rest of the text: 16
// times the lines take near 16 times the time (a quadratic parser takes about 256
// times). The time is the thread's own CPU time, which does not count the time
// other processes of a busy machine run in its place; the best of several runs of
// each size, taken in turns, keeps cache and frequency changes from deciding the
// outcome.
TEST(ModelConfigTest, ParseTimeGrowsLinearlyWithTheText) {
  auto text_of = [](size_t empty_lines) {
    return "detect_path=detect\n" + std::string(empty_lines, '\n') + "no equals sign\nk=v\n";
  };
  const std::string small = text_of(size_t(64) << 10), large = text_of(size_t(1) << 20);
  auto time_of = [](const std::string& text) {
    ModelConfig config;
    const double start = ThreadCpuSeconds();
    ParseModelConfig(text, config);
    const double took = ThreadCpuSeconds() - start;
    EXPECT_EQ(config, (ModelConfig{{"detect_path", "detect"}, {"k", "v"}}));
    return took;
  };
  double t_small = 1e30, t_large = 1e30;
  for (int run = 0; run < 9; ++run) {
    t_small = std::min(t_small, time_of(small));
    t_large = std::min(t_large, time_of(large));
  }
  EXPECT_LT(t_large, 64.0 * t_small) << t_small << " s for 64 KiB, " << t_large << " s for 1 MiB";
}

TEST(ModelConfigTest, CombinesFolderAndName) {
  const struct {
    const char *folder, *name, *expected;
  } cases[] = {
      {"dir", "f.ini", "dir/f.ini"},       {"dir/", "f.ini", "dir/f.ini"},
      {"", "f.ini", "f.ini"},             {"a\\b", "c\\d", "a/b/c/d"},
      {"dir", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CombineFolderAndName(c.folder, c.name), c.expected);
}

TEST(ModelConfigTest, ReadFileCodesAndLogLines) {
  TempFolder dir;
  dir.Write("cfg.ini", "k=v\n");
  dir.Write("empty.ini", "");
  std::vector<std::string> lines;
  const Logger::ScopedSink capture(0, [&lines](int, const std::string& t) { lines.push_back(t); });

  std::string text;
  EXPECT_EQ(ReadFile(dir.path(), "cfg.ini", text), 0);
  EXPECT_EQ(text, "k=v\n");
  EXPECT_EQ(ReadFile(dir.path(), "missing.ini", text), -10);
  EXPECT_EQ(ReadFile(dir.path(), "empty.ini", text), -12);
  EXPECT_EQ(ReadFile(dir.path(), "", text), -10);
  EXPECT_EQ(ReadFile(dir.path(), ".", text), -10);  // a folder is no file
  FileIO plain;
  EXPECT_EQ(plain.read(dir.path(), text), -1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ReadFile(): file [dirpath=" + dir.path() + ", filename=missing.ini] not exist");
  EXPECT_EQ(lines[1], "ReadFile(): file [dirpath=" + dir.path() + ", filename=empty.ini] is empty");

  ModelConfig config;
  EXPECT_EQ(LoadModelConfig(dir.path(), "cfg.ini", config), 0);
  EXPECT_EQ(config, (ModelConfig{{"k", "v"}}));
  EXPECT_EQ(LoadModelConfig(dir.path(), "missing.ini", config), -10);

  // The reader forms: an empty file reads as 0 and parses to an empty map.
  FileIO io;
  EXPECT_EQ(LoadModelConfig(dir.path(), "empty.ini", config, &io), 0);
  EXPECT_TRUE(config.empty());
  EXPECT_EQ(LoadModelConfig(dir.path(), "missing.ini", config, &io), -1);
  EXPECT_EQ(LoadModelConfig(dir.path(), "cfg.ini", config, nullptr), -1);
}

TEST(ReaderTest, BaseAndFileReaders) {
  IO base;
  std::string text = "kept";
  std::vector<uint8_t> bytes{1};
  EXPECT_EQ(base.read("x", text), -1);
  EXPECT_EQ(base.read("x", bytes), -1);
  EXPECT_EQ(text, "kept");

  TempFolder dir;
  const std::string path = dir.Write("w.bin", std::string("a\0b", 3));
  FileIO io;
  EXPECT_EQ(io.read(path, bytes), 0);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 0, 'b'}));
  EXPECT_EQ(io.read(dir.path() + "/none", text), -1);
  EXPECT_EQ(text, "kept");
}

TEST(ReaderTest, BuilderWithoutResourceManagerGivesNoRawReader) {
  IO::Builder builder;
  EXPECT_NE(builder.build(), nullptr);  // type 0: plain files
  builder.set_type(1);
  EXPECT_EQ(builder.build(), nullptr);
}

TEST(ReaderTest, FirstRegistrationWinsAndRawReaderReadsInsideTheFolder) {
  TempFolder dir, other;
  dir.Write("cfg.ini", "k=v");
  other.Write("cfg.ini", "other=1");
  // The registry keeps the first manager for the life of the process, as the app's
  // does: held here too, so that it stays reachable to the end.
  static NativeResourceManager* const first = VistrelResourceManagerForFolder(dir.path().c_str());
  NativeResourceManager* second = VistrelResourceManagerForFolder(other.path().c_str());
  ASSERT_NE(first, nullptr);
  ServiceMgr::GlobalInstance().tryRegisterService(SERVICE_RESOURCE_MANAGER, first);
  ServiceMgr::GlobalInstance().tryRegisterService(SERVICE_RESOURCE_MANAGER, second);
  EXPECT_EQ(ServiceMgr::GlobalInstance().getService<NativeResourceManager*>(SERVICE_RESOURCE_MANAGER),
            first);

  IO::Builder builder;
  builder.set_type(1);
  std::unique_ptr<IO> io = builder.build();
  ASSERT_NE(io, nullptr);
  std::string text;
  EXPECT_EQ(io->read("cfg.ini", text), 0);
  EXPECT_EQ(text, "k=v");
  EXPECT_EQ(io->read("none.ini", text), -1);
  OH_ResourceManager_ReleaseNativeResourceManager(second);
}

// Names and links that stay inside the folder open; every way out of it, link
// loops and names that end in a folder are refused.
TEST(RawFileTest, NamesAndLinksThatLeaveTheFolderAreRefused) {
  TempFolder outside;
  outside.Write("secret", "s");
  TempFolder dir;
  dir.Write("in.txt", "in");
  mkdir((dir.path() + "/sub").c_str(), 0700);
  dir.Write("sub/deep.txt", "deep");
  ASSERT_EQ(symlink((outside.path() + "/secret").c_str(), (dir.path() + "/link_out").c_str()), 0);
  ASSERT_EQ(symlink("in.txt", (dir.path() + "/link_in").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), (dir.path() + "/dir_out").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir.path() + "/dir_in").c_str()), 0);
  const std::string outside_name = outside.path().substr(outside.path().rfind('/') + 1);
  const std::string dir_name = dir.path().substr(dir.path().rfind('/') + 1);
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"sub/up_in", "../in.txt"},                               // to the folder above, inside
      {"sub/chain", "../dir_in/deep.txt"},                      // through another link
      {"sub/dot", "./deep.txt"},
      {"relative_out", "../" + outside_name + "/secret"},       // rises above the folder
      {"out_and_back", "../" + dir_name + "/in.txt"},           // rises above it, even to come back
      {"sub/up_out", "../../" + outside_name + "/secret"},
      {"absolute_in", dir.path() + "/in.txt"},                  // absolute, though inside
      {"loop_a", "loop_b"},
      {"loop_b", "loop_a"},
      {"self", "self"},
      {"dangling", "none.txt"},
      {"to_folder", "sub"},
      {"to_folder_slash", "sub/"},
      {"sub/dir_up", ".."},
  };
  for (const auto& l : links) {
    ASSERT_EQ(symlink(l.target.c_str(), (dir.path() + "/" + l.name).c_str()), 0) << l.name;
  }
  NativeResourceManager* manager = VistrelResourceManagerForFolder(dir.path().c_str());
  ASSERT_NE(manager, nullptr);

  const struct {
    std::string name;
    bool opens;
  } cases[] = {
      {"in.txt", true},
      {"sub/deep.txt", true},
      {"doubled separator: sub//deep.txt", true},
      {"link_in", true},  // links that stay inside the folder are followed
      {"dir_in/deep.txt", true},
      {"sub/up_in", true},
      {"sub/chain", true},
      {"sub/dot", true},
      {"sub/dir_up/in.txt", true},
      {"dir_in/up_in", true},
      {"link_out", false},  // absolute targets are refused, inside or not
      {"absolute_in", false},
      {"dir_out/secret", false},
      {"relative_out", false},
      {"out_and_back", false},
      {"sub/up_out", false},
      {"dir_in/up_out", false},
      {"loop_a", false},
      {"self", false},
      {"dangling", false},
      {"to_folder", false},
      {"to_folder_slash", false},
      {"sub/dir_up/sub/dir_up/dir_out/secret", false},
      {"sub/", false},
      {"in.txt/", false},
      {"sub/./deep.txt", false},
      {"sub//../in.txt", false},
      {"../" + outside.path().substr(5) + "/secret", false},
      {"sub/../in.txt", false},
      {outside.path() + "/secret", false},
      {"", false},
      {"sub", false},
      {"./in.txt", false},
  };
  for (const auto& c : cases) {
    const std::string name = c.name.substr(c.name.rfind(' ') + 1);  // after a label
    RawFile* file = OH_ResourceManager_OpenRawFile(manager, name.c_str());
    EXPECT_EQ(file != nullptr, c.opens) << c.name;
    OH_ResourceManager_CloseRawFile(file);
  }

  RawFile* file = OH_ResourceManager_OpenRawFile(manager, "sub/deep.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(OH_ResourceManager_GetRawFileSize(file), 4);
  char buffer[8] = {};
  EXPECT_EQ(OH_ResourceManager_SeekRawFile(file, 1, 0), 0);
  EXPECT_EQ(OH_ResourceManager_ReadRawFile(file, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "eep");
  OH_ResourceManager_CloseRawFile(file);

  OHRawFile io(manager);
  std::string text;
  EXPECT_EQ(io.read("in.txt", text), 0);
  EXPECT_EQ(text, "in");
  EXPECT_EQ(io.read("link_out", text), -1);
  EXPECT_EQ(text, "in");
  EXPECT_EQ(io.read("sub/chain", text), 0);  // the file the links lead to
  EXPECT_EQ(text, "deep");
  EXPECT_EQ(io.read("dir_in/up_in", text), 0);
  EXPECT_EQ(text, "in");
  OH_ResourceManager_ReleaseNativeResourceManager(manager);
  EXPECT_EQ(VistrelResourceManagerForFolder((dir.path() + "/in.txt").c_str()), nullptr);
}

// A folder component swapped for a link to another folder while files are
// opened: every open reads the file inside the folder or fails, never the file
// the link leads to.
TEST(RawFileTest, ComponentSwappedForALinkNeverEscapes) {
  TempFolder outside, dir;
  outside.Write("f", "secret");
  mkdir((dir.path() + "/sub").c_str(), 0700);
  dir.Write("sub/f", "inside");
  const std::string sub = dir.path() + "/sub", swap = dir.path() + "/swap";
  ASSERT_EQ(symlink(outside.path().c_str(), swap.c_str()), 0);
  NativeResourceManager* manager = VistrelResourceManagerForFolder(dir.path().c_str());
  ASSERT_NE(manager, nullptr);
  std::atomic<bool> stop{false};
  std::thread swapper([&]() {
    // Exchanges the folder "sub" and the link "swap" atomically, back and forth.
    while (!stop.load()) {
      if (syscall(SYS_renameat2, AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), 2 /* exchange */) != 0) break;
    }
  });
  OHRawFile io(manager);
  int escaped = 0;
  for (int i = 0; i < 4000 && escaped == 0; ++i) {
    std::string text;
    if (io.read("sub/f", text) != 0) continue;
    if (text == "secret") ++escaped;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(escaped, 0);
  OH_ResourceManager_ReleaseNativeResourceManager(manager);
}

TEST(LoggerTest, LevelTestAndEmptyFormat) {
  std::vector<std::pair<int, std::string>> lines;
  Logger& log = Logger::get_logger(3);
  const Logger::ScopedSink capture(
      3, [&lines](int level, const std::string& t) { lines.emplace_back(level, t); });
  logger(3, 0, "%s(): rect-%d", "detect", 2);
  logger(3, 50, "%s", "");
  log.set_level(40);
  logger(3, 40, "dropped");
  logger(3, 50, "kept");
  log.set_level(-1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(0, std::string("detect(): rect-2")));
  EXPECT_EQ(lines[1], std::make_pair(50, std::string("kept")));
}

// A line is built only when a sink will take it; a sink added later gets the
// lines from then on.
TEST(LoggerTest, AcceptsOnlyWithASinkAndAPassingLevel) {
  Logger& log = Logger::get_logger(4);
  EXPECT_FALSE(log.accepts(0));
  EXPECT_FALSE(log.accepts(50));
  std::vector<std::string> lines;
  {
    const Logger::ScopedSink capture(4, [&lines](int, const std::string& t) { lines.push_back(t); });
    EXPECT_TRUE(log.accepts(0));  // the initial level -1 passes every level from 0 up
    log.set_level(40);
    EXPECT_FALSE(log.accepts(40));
    EXPECT_TRUE(log.accepts(41));
    logger(4, 40, "%s", "dropped");
    logger(4, 41, "%s(): %d", "kept", 7);
    log.set_level(-1);
  }
  EXPECT_FALSE(log.accepts(50));
  logger(4, 50, "after the sink");
  EXPECT_EQ(lines, std::vector<std::string>{"kept(): 7"});
}

// A sink that captures locals is taken out when its scope ends: later lines, of
// this test or of the next, never reach it.
TEST(LoggerTest, ScopedSinkIsRemovedWithItsScope) {
  auto outer = std::make_shared<int>(0), inner = std::make_shared<int>(0);
  const Logger::ScopedSink kept(2, [outer](int, const std::string&) { ++*outer; });
  {
    const Logger::ScopedSink gone(2, [inner](int, const std::string&) { ++*inner; });
    logger(2, 50, "both");
  }
  logger(2, 50, "outer only");
  EXPECT_EQ(*outer, 2);
  EXPECT_EQ(*inner, 1);
  // Tokens are positive and removal of an unknown or spent token does nothing.
  Logger& log = Logger::get_logger(2);
  const int token = log.add_removable_process([inner](int, const std::string&) { ++*inner; });
  EXPECT_GT(token, 0);
  log.remove_process(token);
  log.remove_process(token);
  log.remove_process(0);
  logger(2, 50, "outer again");
  EXPECT_EQ(*outer, 3);
  EXPECT_EQ(*inner, 1);
  // A sink may log through its own logger without a deadlock.
  int depth = 0;
  const Logger::ScopedSink echo(2, [&depth](int, const std::string& t) {
    if (depth++ == 0 && t == "first") logger(2, 50, "second");
  });
  logger(2, 50, "first");
  EXPECT_EQ(depth, 2);
}

}  // namespace
