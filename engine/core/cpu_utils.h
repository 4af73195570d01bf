// Processor facts and binding of the calling thread to all, the slow (little) or
// the fast (big) cores, found by the cores' highest clock frequencies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/status.h"

namespace vekliveness {

class CpuUtils {
 public:
  // 0 all cores, 1 the little cores, 2 the big cores. Without two speeds only 0 is
  // honoured (a note goes to stderr). Other values and a refused binding give 0x6007.
  static Status SetCpuPowersave(int powersave);
  // Binds the calling thread to exactly the listed cores (ids 0 to 1023); 0x6007 on
  // failure, an id outside that range included.
  static Status SetCpuAffinity(const std::vector<int>& cpu_ids);
  static bool CpuSupportFp16() { return false; }
  static bool CpuSupportInt8Dot() { return false; }
  static void SetCpuDenormal(int) {}
};

// Where the kernel's processor files are read; tests point these at fixture trees.
struct CpuInfoRoots {
  std::string proc = "/proc";
  std::string sys = "/sys";
};

// The system call that sets a thread's affinity: (thread id, mask bytes, mask) ->
// 0 or a negative error. Tests install a recorder; an empty function restores the
// real call.
typedef std::function<long(long thread_id, size_t mask_bytes, const uint64_t* mask)> AffinityCall;

// Installs roots and an affinity call, and forgets the CPU list that
// SetCpuPowersave has sorted, so that the next call reads the files again.
void ConfigureCpuUtilsForTesting(const CpuInfoRoots& roots, AffinityCall call);

// Lines starting with "processor" in <proc>/cpuinfo; at least 1.
int CountProcessors();
// The highest frequency of the CPU from its cpufreq statistics or its
// cpuinfo_max_freq; -1 when none can be read.
int MaxFrequencyOfCpu(int cpu);
// Fills the list with 0 .. n-1 sorted by descending highest frequency (an exchange
// sort) and sets the index of the first slow core (0 when the cores do not differ).
void SortCpusByMaxFrequency(std::vector<int>& cpu_list, int& little_offset);
// Sets the calling thread's affinity to the ids; 0 or -1.
int ApplyAffinityMask(const std::vector<int>& cpu_ids);

}  // namespace vekliveness
