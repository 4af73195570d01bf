/*
 * Reads processor counts and per-core highest frequencies from proc and sys files, and binds the
 * calling thread to a chosen set of cores through sched_setaffinity. One process-wide state,
 * guarded by a single mutex, holds the file roots, an optional replacement affinity call and the
 * core list that SetCpuPowersave sorts once and then caches. ConfigureCpuUtilsForTesting replaces
 * the roots and the call and clears that cache. SetCpuPowersave picks all cores, the slow tail or
 * the fast head of the sorted list and hands the choice to ApplyAffinityMask, which builds a
 * 1024-bit mask.
 */
#include "engine/core/cpu_utils.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace vekliveness {
namespace {

constexpr int kMaskWords = 16;  // 128 bytes: CPU ids 0 to 1023

// counted marks that sorted_cpus and little_offset hold a finished sort for the current roots.
struct CpuState {
  std::mutex mutex;
  CpuInfoRoots roots;
  AffinityCall affinity_call;
  bool counted = false;
  int cpu_count = 0;
  std::vector<int> sorted_cpus;
  int little_offset = 0;
};

// Heap-allocated and never freed, so the state is never destroyed while a late caller at program
// exit may still use it.
CpuState& State() {
  static CpuState* state = new CpuState();
  return *state;
}

// Returns a copy taken under the lock, so callers read a consistent pair of roots even while
// ConfigureCpuUtilsForTesting replaces them.
CpuInfoRoots Roots() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().roots;
}

// The raw system call returns -1 and sets errno on failure; that result is turned into 0 or the
// negative errno, the same convention an installed AffinityCall follows.
long RealAffinityCall(long thread_id, size_t mask_bytes, const uint64_t* mask) {
  const long result = syscall(SYS_sched_setaffinity, thread_id, mask_bytes, mask);
  return result == 0 ? 0 : -errno;
}

// The largest first number of the lines "<frequency> <time>"; 0 when none matches.
// False when the file cannot be opened.
bool ReadTimeInState(const std::string& path, int* result) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  int best = 0;
  int frequency = 0;
  // %*d reads and discards the time column, and the loop stops at the first line that does not
  // start with a number. Example: the lines "300000 12" and "1800000 40" give 1800000.
  while (std::fscanf(file, "%d %*d", &frequency) == 1) {
    if (frequency > best) best = frequency;
  }
  std::fclose(file);
  *result = best;
  return true;
}

// snprintf cuts the formatted part at 255 characters; the root is prepended afterwards.
std::string CpuPath(const std::string& root, const char* format, int cpu) {
  char buffer[256];
  std::snprintf(buffer, sizeof(buffer), format, cpu);
  return root + buffer;
}

}  // namespace

void ConfigureCpuUtilsForTesting(const CpuInfoRoots& roots, AffinityCall call) {
  CpuState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.roots = roots;
  state.affinity_call = std::move(call);
  // Clearing counted makes the next SetCpuPowersave count and sort the cores again from the new
  // roots.
  state.counted = false;
  state.cpu_count = 0;
  state.sorted_cpus.clear();
  state.little_offset = 0;
}

int CountProcessors() {
  const std::string path = Roots().proc + "/cpuinfo";
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 1;
  int count = 0;
  char line[1024];
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    // Counts every line that begins with "processor"; a file without such lines still yields 1.
    if (std::string(line).compare(0, 9, "processor") == 0) ++count;
  }
  std::fclose(file);
  return count > 0 ? count : 1;
}

int MaxFrequencyOfCpu(int cpu) {
  const std::string sys = Roots().sys;
  int result = 0;
  // The first statistics file wins whenever it opens, even if it yields 0. The second is used only
  // when it gives a nonzero frequency, and cpuinfo_max_freq comes last.
  if (ReadTimeInState(CpuPath(sys, "/devices/system/cpu/cpufreq/stats/cpu%d/time_in_state", cpu),
                      &result)) {
    return result;
  }
  if (ReadTimeInState(CpuPath(sys, "/devices/system/cpu/cpu%d/cpufreq/stats/time_in_state", cpu),
                      &result) &&
      result != 0) {
    return result;
  }
  FILE* file =
      std::fopen(CpuPath(sys, "/devices/system/cpu/cpu%d/cpufreq/cpuinfo_max_freq", cpu).c_str(), "rb");
  if (file == nullptr) return -1;
  int frequency = -1;
  // An unreadable value leaves -1, so that core sorts after every core whose frequency is known.
  if (std::fscanf(file, "%d", &frequency) != 1) frequency = -1;
  std::fclose(file);
  return frequency;
}

void SortCpusByMaxFrequency(std::vector<int>& cpu_list, int& little_offset) {
  little_offset = 0;
  const size_t n = cpu_list.size();
  if (n == 0) return;
  std::vector<int> frequency(n);
  for (size_t i = 0; i < n; ++i) {
    // Frequencies are looked up for the indices 0 to n-1 and the list is overwritten with those
    // indices; only the list's incoming size matters.
    frequency[i] = MaxFrequencyOfCpu(static_cast<int>(i));
    cpu_list[i] = static_cast<int>(i);
  }
  for (size_t i = 0; i < n; ++i) {
    // Exchange sort into descending frequency. Ids and frequencies are swapped together so they
    // stay paired.
    for (size_t j = i + 1; j < n; ++j) {
      if (frequency[i] < frequency[j]) {
        std::swap(frequency[i], frequency[j]);
        std::swap(cpu_list[i], cpu_list[j]);
      }
    }
  }
  // mid lies halfway between the fastest and the slowest frequency, and the first core below it
  // starts the little group. Example: 2400, 2400, 1800, 1800 give mid 2100 and little_offset 2.
  // Equal frequencies make mid equal the last value, so the offset stays 0, as it does for a
  // single core.
  const int mid = (frequency[0] + frequency[n - 1]) / 2;
  if (mid == frequency[n - 1]) return;
  for (size_t i = 0; i < n; ++i) {
    if (frequency[i] < mid) {
      little_offset = static_cast<int>(i);
      return;
    }
  }
}

int ApplyAffinityMask(const std::vector<int>& cpu_ids) {
  // The id comes from gettid, so only the calling thread is bound.
  const long thread_id = syscall(SYS_gettid);
  uint64_t mask[kMaskWords] = {};
  for (int id : cpu_ids) {
    // Any out-of-range id aborts before the call, so a partial mask is never applied.
    if (id < 0 || id >= kMaskWords * 64) {
      std::fprintf(stderr, "cpu id %d out of range\n", id);
      return -1;
    }
    mask[id / 64] |= uint64_t{1} << (id % 64);
  }
  // The call is copied under the lock and invoked outside it, so the mutex is not held while the
  // affinity call runs.
  AffinityCall call;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    call = State().affinity_call;
  }
  // An empty AffinityCall falls back to the real system call.
  const long result = call ? call(thread_id, sizeof(mask), mask)
                           : RealAffinityCall(thread_id, sizeof(mask), mask);
  if (result != 0) {
    std::fprintf(stderr, "syscall error %ld\n", result);
    return -1;
  }
  return 0;
}

Status CpuUtils::SetCpuPowersave(int powersave) {
  std::vector<int> cpus;
  int little_offset = 0;
  {
    CpuState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    // Double-checked: the count and sort run unlocked because Roots() takes the same mutex. After
    // relocking, a result already stored by a concurrent caller is kept and this one is dropped.
    if (!state.counted) {
      lock.unlock();  // the file readers take the lock for the roots
      const int count = CountProcessors();
      std::vector<int> sorted(static_cast<size_t>(count));
      int offset = 0;
      SortCpusByMaxFrequency(sorted, offset);
      lock.lock();
      if (!state.counted) {
        state.counted = true;
        state.cpu_count = count;
        state.sorted_cpus = sorted;
        state.little_offset = offset;
      }
    }
    cpus = state.sorted_cpus;
    little_offset = state.little_offset;
  }
  // An offset of 0 means no two speeds were found, so either subset would be empty; the request
  // falls back to all cores.
  if (little_offset == 0 && powersave != 0) {
    std::fprintf(stderr, "SMP cpu powersave not supported\n");
    powersave = 0;
  }
  std::vector<int> chosen;
  if (powersave == 0) {
    chosen = cpus;
  } else if (powersave == 1) {
    // With a sorted list [a, b, c, d] and offset 2, mode 1 binds c and d (the slow tail) and mode
    // 2 binds a and b (the fast head).
    chosen.assign(cpus.begin() + little_offset, cpus.end());
  } else if (powersave == 2) {
    chosen.assign(cpus.begin(), cpus.begin() + little_offset);
  } else {
    std::fprintf(stderr, "powersave %d not supported\n", powersave);
    // An unknown mode returns the same affinity error code as a refused binding, without touching
    // the affinity.
    return Status(VEKERR_SET_CPU_AFFINITY, "OK");
  }
  if (ApplyAffinityMask(chosen) != 0) return Status(VEKERR_SET_CPU_AFFINITY, "OK");
  return Status(VEK_OK, "OK");
}

Status CpuUtils::SetCpuAffinity(const std::vector<int>& cpu_ids) {
  // The ids are used as given; an out-of-range id or a failed system call gives the affinity
  // error.
  if (ApplyAffinityMask(cpu_ids) != 0) return Status(VEKERR_SET_CPU_AFFINITY, "OK");
  return Status(VEK_OK, "OK");
}

}  // namespace vekliveness
