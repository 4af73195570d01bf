// Clock and sleep seam of the colour-flash run: the wall clock that stamps
// colours and captures, and the millisecond sleeps of the colour thread. Real
// by default; tests install a clock they drive themselves.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace zv_reflection {

class FlashClock {
 public:
  virtual ~FlashClock() = default;
  // Wall-clock time, as gettimeofday gives it.
  virtual timeval Now() = 0;
  // Sleeps for ms milliseconds.
  virtual void SleepMs(int64_t ms) = 0;
};

// The real clock (gettimeofday and thread sleeps).
FlashClock* RealFlashClock();

// Installs the clock that engines created from now on use; null restores the
// real clock. Engines keep the clock they were created with.
void SetFlashClock(FlashClock* clock);
FlashClock* CurrentFlashClock();

// A time as microseconds: seconds x 1 000 000 + microseconds.
inline int64_t TimevalMicros(const timeval& t) {
  return int64_t(t.tv_sec) * 1000000 + int64_t(t.tv_usec);
}

}  // namespace zv_reflection
