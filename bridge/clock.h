// Clock and sleep seam of the liveness controller: the wall clock of its
// timeouts and the sleep of its delayed reset. Real by default; tests install a
// clock they step themselves, so the 30 s, action and 500 ms timers run without
// waiting.
#pragma once

#include <atomic>
#include <cstdint>

namespace DQ {

class BridgeClock {
 public:
  virtual ~BridgeClock() = default;
  // Wall-clock time in microseconds since the epoch.
  virtual int64_t WallMicros() = 0;
  // Sleeps ms milliseconds on the steady clock, or less once *cancel is set
  // (checked at least every 10 ms). Returns false when cancelled.
  virtual bool SleepMs(int64_t ms, const std::atomic<bool>* cancel) = 0;
};

BridgeClock* RealBridgeClock();
// The clock every controller reads; null restores the real clock.
void SetBridgeClock(BridgeClock* clock);
BridgeClock* CurrentBridgeClock();

}  // namespace DQ
