/*
 * Runs the CPU utilities against a fake /proc and /sys tree built under /tmp, and replaces the
 * affinity call with a recorder that decodes each requested mask into CPU ids.
 * ConfigureCpuUtilsForTesting installs both; TearDown installs default roots and a null call again
 * so later tests run against the host. The tests cover processor counting, the sources and
 * fallbacks for a CPU's maximum frequency, sorting CPUs from fast to slow, powersave modes turned
 * into affinity sets, and ids outside the 1024-bit mask. The last test uses the real scheduler
 * calls with the current mask and puts the original mask back.
 */
#include "engine/core/cpu_utils.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vekliveness {
namespace {

// A temporary /proc and /sys tree with the files a test writes into it.
class FixtureTree {
 public:
  FixtureTree() {
    // mkdtemp replaces the XXXXXX in the array itself, so the chosen directory name is copied into
    // root_ while the array is alive.
    char pattern[] = "/tmp/vistrel_cpu_XXXXXX";
    root_ = mkdtemp(pattern);
  }
  ~FixtureTree() { std::system(("rm -rf '" + root_ + "'").c_str()); }

  void Write(const std::string& relative, const std::string& text) {
    const std::string path = root_ + relative;
    // Parent directories are created first so fopen can create the file at any depth.
    std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  // Writes n processor blocks; only the processor lines matter for the count, as the test without
  // them shows.
  void Processors(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += "processor\t: " + std::to_string(i) + "\nBogoMIPS\t: 38.40\n\n";
    }
    Write("/proc/cpuinfo", text);
  }
  void MaxFrequency(int cpu, const std::string& text) {
    Write("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/cpuinfo_max_freq", text);
  }
  // Roots inside the tree, handed to ConfigureCpuUtilsForTesting.
  CpuInfoRoots Roots() const { return CpuInfoRoots{root_ + "/proc", root_ + "/sys"}; }

 private:
  std::string root_;
};

// Records the masks the affinity call is asked for.
struct AffinityRecorder {
  std::vector<std::vector<int>> calls;
  // Returned to the code under test as the call's result; a nonzero value such as -22 is treated
  // as a refusal.
  long result = 0;
  AffinityCall Call() {
    // The mask is 128 bytes, 1024 bits in 16 words: id 64 is bit 0 of word 1 and id 1023 is bit 63
    // of word 15.
    return [this](long, size_t bytes, const uint64_t* mask) {
      EXPECT_EQ(bytes, 128u);
      std::vector<int> ids;
      for (int id = 0; id < 1024; ++id) {
        if (mask[id / 64] >> (id % 64) & 1) ids.push_back(id);
      }
      calls.push_back(ids);
      return result;
    };
  }
};

class CpuUtilsTest : public ::testing::Test {
 protected:
  void Use(const FixtureTree& tree) { ConfigureCpuUtilsForTesting(tree.Roots(), recorder.Call()); }
  void TearDown() override { ConfigureCpuUtilsForTesting(CpuInfoRoots(), nullptr); }
  AffinityRecorder recorder;
};

TEST_F(CpuUtilsTest, BigLittleSortAndPowersave) {
  FixtureTree tree;
  tree.Processors(4);
  // CPU 0 and 2 through statistics files, 1 and 3 through cpuinfo_max_freq.
  tree.Write("/sys/devices/system/cpu/cpufreq/stats/cpu0/time_in_state", "1200 5\n1800 7\n900 1\n");
  tree.MaxFrequency(1, "1800\n");
  tree.Write("/sys/devices/system/cpu/cpu2/cpufreq/stats/time_in_state", "2400 1\n");
  tree.MaxFrequency(3, "1000\n");
  Use(tree);
  EXPECT_EQ(CountProcessors(), 4);
  std::vector<int> list(4);
  int little = -1;
  SortCpusByMaxFrequency(list, little);
  EXPECT_EQ(list, (std::vector<int>{2, 1, 0, 3}));  // CPU 0 moves when exchanged with 2
  // little is 3: the first three sorted entries are treated as big, and the one CPU left, CPU 3,
  // is the little core.
  EXPECT_EQ(little, 3);

  // Mode 1 binds the little cores, mode 2 the big ones and mode 0 every core, one affinity call
  // each.
  EXPECT_EQ(CpuUtils::SetCpuPowersave(1), VEK_OK);
  EXPECT_EQ(CpuUtils::SetCpuPowersave(2), VEK_OK);
  EXPECT_EQ(CpuUtils::SetCpuPowersave(0), VEK_OK);
  ASSERT_EQ(recorder.calls.size(), 3u);
  EXPECT_EQ(recorder.calls[0], (std::vector<int>{3}));
  EXPECT_EQ(recorder.calls[1], (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(recorder.calls[2], (std::vector<int>{0, 1, 2, 3}));

  ::testing::internal::CaptureStderr();
  // An unknown mode prints a message and returns an error before any affinity call is made.
  Status status = CpuUtils::SetCpuPowersave(5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "powersave 5 not supported\n");
  EXPECT_EQ(status, VEKERR_SET_CPU_AFFINITY);
  EXPECT_EQ(status.message(), "failed to set cpu affinity");
  EXPECT_EQ(recorder.calls.size(), 3u);  // the affinity is not touched
}

// With every CPU at 1500 there is no big and little split, so modes 1 and 5 both fall back to all
// cores and succeed.
TEST_F(CpuUtilsTest, EqualSpeedsHonourOnlyAllCores) {
  FixtureTree tree;
  tree.Processors(4);
  for (int cpu = 0; cpu < 4; ++cpu) tree.MaxFrequency(cpu, "1500");
  Use(tree);
  for (int mode : {1, 5}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CpuUtils::SetCpuPowersave(mode), VEK_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SMP cpu powersave not supported\n");
  }
  // Mode 5 still binds here, unlike in the big and little case where it was rejected, so there are
  // two calls.
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[1], (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(CpuUtilsTest, MissingFilesAsOnThisHostAndUnderEmulation) {
  FixtureTree tree;
  tree.Write("/proc/cpuinfo", "model name\t: something\nflags\t: fpu\n");
  Use(tree);
  // A cpuinfo with no processor lines counts as one processor, and a missing or non-numeric
  // cpuinfo_max_freq reads as -1.
  EXPECT_EQ(CountProcessors(), 1);  // no processor lines
  EXPECT_EQ(MaxFrequencyOfCpu(0), -1);
  tree.MaxFrequency(0, "not a number");
  EXPECT_EQ(MaxFrequencyOfCpu(0), -1);
  // A refused binding is an error status.
  recorder.result = -22;
  ::testing::internal::CaptureStderr();
  // The recorder now returns -22, so the binding fails and the raw result is printed.
  EXPECT_EQ(CpuUtils::SetCpuPowersave(0), VEKERR_SET_CPU_AFFINITY);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "syscall error -22\n");

  FixtureTree empty;
  ConfigureCpuUtilsForTesting(empty.Roots(), recorder.Call());
  // A tree with no cpuinfo at all also counts one processor.
  EXPECT_EQ(CountProcessors(), 1);  // no cpuinfo at all
}

TEST_F(CpuUtilsTest, FrequencySources) {
  FixtureTree tree;
  // The shared statistics file wins even when it yields 0.
  tree.Write("/sys/devices/system/cpu/cpufreq/stats/cpu0/time_in_state", "garbage\n");
  tree.MaxFrequency(0, "2000");
  // A per-CPU statistics file that yields 0 falls back to cpuinfo_max_freq.
  tree.Write("/sys/devices/system/cpu/cpu1/cpufreq/stats/time_in_state", "");
  tree.MaxFrequency(1, "1700");
  // CPU 2 reads 300 and 700, stops at the x line and never sees 900, so its maximum is 700.
  tree.Write("/sys/devices/system/cpu/cpu2/cpufreq/stats/time_in_state", "300 1\n700 2\nx\n900 3\n");
  Use(tree);
  EXPECT_EQ(MaxFrequencyOfCpu(0), 0);
  EXPECT_EQ(MaxFrequencyOfCpu(1), 1700);
  EXPECT_EQ(MaxFrequencyOfCpu(2), 700);  // reading stops at the line that does not match
  std::vector<int> none;
  int little = 9;
  // With an empty list there are no big cores, so little becomes 0 from its starting 9.
  SortCpusByMaxFrequency(none, little);
  EXPECT_EQ(little, 0);
}

TEST_F(CpuUtilsTest, AffinityIdsOutsideTheMaskAreRefused) {
  ConfigureCpuUtilsForTesting(CpuInfoRoots(), recorder.Call());
  ::testing::internal::CaptureStderr();
  // An id of 1024 or -1 falls outside bits 0 to 1023 and refuses the whole request, valid ids
  // included, without calling the affinity function.
  EXPECT_EQ(CpuUtils::SetCpuAffinity({0, 1024}), VEKERR_SET_CPU_AFFINITY);
  EXPECT_EQ(CpuUtils::SetCpuAffinity({-1}), VEKERR_SET_CPU_AFFINITY);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(recorder.calls.empty());
  // 0, 64 and 1023 sit at word edges and are encoded exactly.
  EXPECT_EQ(CpuUtils::SetCpuAffinity({0, 64, 1023}), VEK_OK);
  EXPECT_EQ(recorder.calls.back(), (std::vector<int>{0, 64, 1023}));
}

TEST_F(CpuUtilsTest, RealSystemCallWithTheCurrentMask) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
  std::vector<int> current;
  for (int id = 0; id < 1024 && id < CPU_SETSIZE; ++id) {
    if (CPU_ISSET(id, &original)) current.push_back(id);
  }
  ASSERT_FALSE(current.empty());
  // Binding to the mask already in force must succeed; narrowing to one CPU must leave exactly one
  // set.
  EXPECT_EQ(CpuUtils::SetCpuAffinity(current), VEK_OK);
  EXPECT_EQ(CpuUtils::SetCpuAffinity({current.front()}), VEK_OK);
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
  EXPECT_EQ(CPU_COUNT(&now), 1);
  // The kernel refuses an empty mask.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(CpuUtils::SetCpuAffinity({}), VEKERR_SET_CPU_AFFINITY);
  ::testing::internal::GetCapturedStderr();
  // The original mask is restored directly through the scheduler so later tests keep every CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
  // The test expects neither fp16 nor int8 dot-product support to be reported on the host it runs
  // on.
  EXPECT_FALSE(CpuUtils::CpuSupportFp16());
  EXPECT_FALSE(CpuUtils::CpuSupportInt8Dot());
}

}  // namespace
}  // namespace vekliveness
