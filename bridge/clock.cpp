/*
 * Supplies the real clock and a replaceable pointer to the clock in use. CurrentBridgeClock falls
 * back to the built-in RealClock while no clock is installed. SetBridgeClock publishes a
 * replacement with release ordering, which the acquire load then sees.
 */
#include "bridge/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace DQ {
namespace {

class RealClock final : public BridgeClock {
 public:
  int64_t WallMicros() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  bool SleepMs(int64_t ms, const std::atomic<bool>* cancel) override {
    // The deadline is on the steady clock, so changes to the wall clock neither stretch nor cut
    // the sleep.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return true;
      // Each pass sleeps at most 10 ms so a cancel is seen soon; 25 ms sleeps 10, 10, then 5.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
    }
  }
};

RealClock g_real;
std::atomic<BridgeClock*> g_clock{nullptr};

}  // namespace

BridgeClock* RealBridgeClock() { return &g_real; }
void SetBridgeClock(BridgeClock* clock) { g_clock.store(clock, std::memory_order_release); }
BridgeClock* CurrentBridgeClock() {
  BridgeClock* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? c : &g_real;
}

}  // namespace DQ
