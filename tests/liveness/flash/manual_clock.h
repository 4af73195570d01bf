// A clock for the colour-run tests that moves only when the test says so.
// Sleepers block until the clock reaches their wake time; Step advances the
// clock and waits until the colour thread is asleep again (or has finished),
// so the test and the colour thread take turns and every run is the same.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "liveness/flash/flash_clock.h"
#include "tests/liveness/flash/flash_fixtures.h"

class ManualClock : public zv_reflection::FlashClock {
 public:
  explicit ManualClock(int64_t start_us) : now_us_(start_us) {}

  timeval Now() override {
    std::lock_guard<std::mutex> lock(m_);
    return flash_fixtures::Tv(now_us_);
  }

  void SleepMs(int64_t ms) override {
    std::unique_lock<std::mutex> lock(m_);
    const int64_t target = now_us_ + ms * 1000;
    const auto it = targets_.insert(target);
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_us_ >= target; });
    targets_.erase(it);
  }

  int64_t NowUs() {
    std::lock_guard<std::mutex> lock(m_);
    return now_us_;
  }

  // Waits until a sleeper waits for a time still ahead, or finished() holds.
  void WaitIdle(const std::function<bool()>& finished) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_);
        if (cv_.wait_for(lock, std::chrono::microseconds(200), [&] { return Asleep(); })) return;
      }
      if (finished()) return;
    }
  }

  void Step(int64_t ms, const std::function<bool()>& finished) {
    {
      std::lock_guard<std::mutex> lock(m_);
      now_us_ += ms * 1000;
      cv_.notify_all();
    }
    WaitIdle(finished);
  }

 private:
  bool Asleep() const { return !targets_.empty() && *targets_.rbegin() > now_us_; }

  std::mutex m_;
  std::condition_variable cv_;
  int64_t now_us_;
  std::multiset<int64_t> targets_;
};
