/*
 * Supplies the colour-flash clock: a real clock built on first use (gettimeofday and thread
 * sleeps), and an atomic slot for an installed clock that reads fall back from to the real clock
 * while it is null.
 */
#include "liveness/flash/flash_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace zv_reflection {

namespace {

class RealClock : public FlashClock {
 public:
  timeval Now() override {
    timeval t{};
    gettimeofday(&t, nullptr);
    return t;
  }
  void SleepMs(int64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::atomic<FlashClock*> g_clock{nullptr};

}  // namespace

FlashClock* RealFlashClock() {
  static RealClock clock;
  return &clock;
}

void SetFlashClock(FlashClock* clock) { g_clock.store(clock, std::memory_order_release); }

FlashClock* CurrentFlashClock() {
  FlashClock* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? c : RealFlashClock();
}

}  // namespace zv_reflection
