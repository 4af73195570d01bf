// A short colour-flash run fed hostile frames and landmarks, on the manual clock
// of the tests (nothing sleeps: the clock moves 5 ms per step, the colour thread
// and this one take turns). The configuration comes from the input within bounds
// that keep the run short, optionally with a block of any bytes; then frames of
// any size (none, tiny, ordinary) with landmark lists of any length and any
// coordinates are pushed while the colours play, during the probe and after it.
// A run that has not finished after a bounded number of steps is released.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/liveness_fuzz.h"
#include "liveness/flash/base64.h"
#include "liveness/flash/reflection.h"
#include "tests/liveness/flash/manual_clock.h"

namespace {

constexpr int64_t kStartUs = 1700000000000000;
constexpr int kStepMs = 5;

void Finish(void*, int, ZVFullPack&) {}
void Raw(void*, ZVRawImgData&) {}
void Paint(void*, unsigned char, unsigned char, unsigned char, unsigned char, float) {}
void Brightness(void*, float& v) { v = 0.5f; }
void IsoChanged(void*, int) {}
void FetchIso(void*, float& iso, float& second, float& third) {
  iso = 400.0f;
  second = 1.0f;
  third = 2.0f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  liveness_fuzz::Reader in(data, size);
  ManualClock clock(kStartUs);
  zv_reflection::SetFlashClock(&clock);
  {
    auto iface = std::make_unique<ZVReflectionInterface>();
    iface->last_state.store(-1);
    const uint8_t head[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
    std::string config = std::to_string(head[0] % 4) + " " + std::to_string(10 + head[1] % 60) + " " +
                         std::to_string(head[2] % 3) + " 1 " + std::to_string(head[3] % 3) + " 1 " +
                         std::to_string(head[0] / 4 % 4) + " " + std::to_string(head[1] / 64 % 2);
    if (head[2] & 0x80) {
      const std::string block = in.Line();
      config += ";" + pelko_pelkosdk::base64_encode(reinterpret_cast<const unsigned char*>(block.data()),
                                                    static_cast<unsigned>(block.size()));
    }
    auto idle = [&] { return iface->engine == nullptr || !iface->engine->IsRunning(); };
    if (iface->initAG(config, "3.7.5", nullptr, Finish, Raw, Paint, Brightness, IsoChanged, FetchIso) == 0) {
      clock.WaitIdle(idle);
      zv_tinycv::Mat_<uint8_t, 3> frames[3] = {
          zv_tinycv::Mat_<uint8_t, 3>(), zv_tinycv::Mat_<uint8_t, 3>(6, 8, zv_tinycv::Scalar(90.0)),
          zv_tinycv::Mat_<uint8_t, 3>(120, 160, zv_tinycv::Scalar(120.0))};
      for (int step = 0; step < 400 && !(idle() && in.empty()); ++step) {
        clock.Step(kStepMs, idle);
        if (in.empty()) continue;
        const uint8_t mode = in.Byte();
        if ((mode & 0x01) == 0) continue;  // no frame at this step
        std::vector<std::vector<int>> landmarks;
        const int count = (mode & 0x02) ? in.Byte() : 90;
        for (int p = 0; p < count; ++p) {
          std::vector<int> point = {40 + (p % 10) * 9, 20 + (p / 10 % 9) * 9};
          if (mode & 0x04) point = {in.Int(), in.Int()};
          if ((mode & 0x08) && p % 17 == 3) point.resize(in.Byte() % 4);
          landmarks.push_back(point);
        }
        iface->PushImgSequence(frames[(mode >> 4) % 3], landmarks);
      }
      // Still running: released on another thread while the clock moves on.
      std::atomic<bool> done{false};
      std::thread releaser([&] {
        iface->releaseReflection();
        done = true;
      });
      while (!done) {
        if (idle()) {
          std::this_thread::yield();
        } else {
          clock.Step(kStepMs, [&] { return done.load() || idle(); });
        }
      }
      releaser.join();
    }
  }
  zv_reflection::SetFlashClock(nullptr);
  return 0;
}
