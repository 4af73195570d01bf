// Image operations from several threads at once share the device's kept image
// accelerator and keep their kernel scratch per thread: each call still gives the
// bytes it gives alone. And the scratch itself: kept per thread and slot, separate
// for a call inside a call, never shared between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/arm/kernel_scratch.h"
#include "engine/core/mat_utils.h"

namespace vekliveness {
namespace {

// One operation on its own source and destination.
struct Job {
  std::string what;
  std::vector<uint8_t> source;
  Mat src{DEVICE_ARM, N8UC3};
  Mat dst{DEVICE_ARM, N8UC3};
  std::function<Status(Mat&, Mat&)> run;
  std::vector<uint8_t> expected;  // the destination's bytes when run alone
};

std::vector<uint8_t> Bytes(const Mat& mat, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(mat.GetData());
  return std::vector<uint8_t>(p, p + count);
}

WarpAffineParam Warp(float scale, float dx, float dy, int interpolation) {
  WarpAffineParam w;
  const float m[6] = {scale, 0.1f * scale, dx, -0.1f * scale, scale, dy};
  for (int k = 0; k < 6; ++k) w.matrix[k / 3][k % 3] = m[k];
  w.interpolation = interpolation;
  w.fill_value = 17.0f;
  return w;
}

// Jobs of every kernel family with scratch, in sizes that differ from job to job
// (so that a thread's scratch grows and is reused at other sizes).
std::vector<Job> MakeJobs() {
  std::vector<Job> jobs;
  auto add = [&](std::string what, MatType type, int c, int h, int w, MatType dst_type, int dc, int dh, int dw,
                 std::function<Status(Mat&, Mat&)> run) {
    Job job;
    job.what = std::move(what);
    const size_t bytes = type == NNV21 ? size_t(h) * w * 3 / 2 : size_t(h) * w * c;
    job.source.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) job.source[i] = static_cast<uint8_t>((i * 37 + jobs.size() * 11) ^ (i >> 5));
    job.src = Mat(DEVICE_ARM, type, {1, c, h, w}, job.source.data());
    job.dst = Mat(DEVICE_ARM, dst_type, {1, dc, dh, dw});
    job.run = std::move(run);
    jobs.push_back(std::move(job));
  };
  add("bilinear warp, gray", NGRAY, 1, 80, 96, NGRAY, 1, 40, 40, [](Mat& s, Mat& d) {
    return MatUtils::WarpAffine(s, d, Warp(0.6f, -10.f, -5.f, INTERP_LINEAR), nullptr);
  });
  add("bilinear warp, gray, other size", NGRAY, 1, 64, 72, NGRAY, 1, 24, 28, [](Mat& s, Mat& d) {
    return MatUtils::WarpAffine(s, d, Warp(0.45f, -3.f, -2.f, INTERP_LINEAR), nullptr);
  });
  add("nearest warp, three bytes", N8UC3, 3, 50, 60, N8UC3, 3, 36, 36, [](Mat& s, Mat& d) {
    return MatUtils::WarpAffine(s, d, Warp(0.8f, -4.f, 2.f, INTERP_NEAREST), nullptr);
  });
  add("bilinear warp, NV21", NNV21, 3, 48, 64, NNV21, 3, 32, 32, [](Mat& s, Mat& d) {
    return MatUtils::WarpAffine(s, d, Warp(0.7f, -6.f, -3.f, INTERP_LINEAR), nullptr);
  });
  add("resize, three bytes", N8UC3, 3, 60, 80, N8UC3, 3, 37, 45, [](Mat& s, Mat& d) {
    return MatUtils::Resize(s, d, ResizeParam(), nullptr);
  });
  add("resize, four bytes, larger", N8UC4, 4, 30, 40, N8UC4, 4, 50, 71, [](Mat& s, Mat& d) {
    return MatUtils::Resize(s, d, ResizeParam(), nullptr);
  });
  add("resize, NV21", NNV21, 3, 40, 56, NNV21, 3, 26, 30, [](Mat& s, Mat& d) {
    return MatUtils::Resize(s, d, ResizeParam(), nullptr);
  });
  add("NV21 to BGR", NNV21, 3, 24, 32, N8UC3, 3, 24, 32, [](Mat& s, Mat& d) {
    return MatUtils::CvtColor(s, d, COLOR_CONVERT_NV21TOBGR, nullptr);
  });
  // The sources wrapped where their bytes ended up (growing the list moved them).
  for (Job& job : jobs) job.src = Mat(DEVICE_ARM, job.src.GetMatType(), job.src.GetDims(), job.source.data());
  return jobs;
}

size_t DstBytes(const Job& job) {
  const Mat& d = job.dst;
  const size_t pixels = size_t(d.GetHeight()) * d.GetWidth();
  return d.GetMatType() == NNV21 ? pixels * 3 / 2 : pixels * d.GetChannel();
}

TEST(ImageOperationThreads, ConcurrentCallsGiveTheBytesOfACallAlone) {
  std::vector<Job> reference = MakeJobs();
  for (Job& job : reference) {
    ASSERT_EQ(job.run(job.src, job.dst), VEK_OK) << job.what;
    job.expected = Bytes(job.dst, DstBytes(job));
  }
  constexpr int kThreads = 4;
  constexpr int kRounds = 12;
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own images (the same sources) and starts at another job.
      std::vector<Job> jobs = MakeJobs();
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < jobs.size(); ++k) {
          Job& job = jobs[(k + size_t(t) * 3 + size_t(round)) % jobs.size()];
          std::memset(job.dst.GetData(), 0xA5, DstBytes(job));
          if (job.run(job.src, job.dst) != VEK_OK) {
            failures.fetch_add(1);
            continue;
          }
          const Job& expected = reference[(k + size_t(t) * 3 + size_t(round)) % jobs.size()];
          if (Bytes(job.dst, DstBytes(job)) != expected.expected) mismatches.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(KernelScratchTest, KeptPerThreadAndSlotSeparateWhenTaken) {
  void* kept = nullptr;
  {
    KernelScratch outer(ScratchSlot::kWarp, 256);
    ASSERT_NE(outer.data(), nullptr);
    kept = outer.data();
    std::memset(outer.data(), 0x3C, 256);
    {
      // The slot is taken: a call inside a call gets memory of its own.
      KernelScratch inner(ScratchSlot::kWarp, 128);
      ASSERT_NE(inner.data(), nullptr);
      EXPECT_NE(inner.data(), outer.data());
      std::memset(inner.data(), 0x77, 128);
      // Another slot is free and separate too.
      KernelScratch other(ScratchSlot::kResize, 64);
      ASSERT_NE(other.data(), nullptr);
      EXPECT_NE(other.data(), outer.data());
      EXPECT_NE(other.data(), inner.data());
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(outer.data());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], 0x3C) << i;
  }
  {
    // Given back: the next call of this thread takes the kept block again.
    KernelScratch again(ScratchSlot::kWarp, 200);
    EXPECT_EQ(again.data(), kept);
  }
  {
    // More than is kept: memory of its own, and the kept block stays.
    KernelScratch large(ScratchSlot::kWarp, kKeptScratchBytes + 1);
    ASSERT_NE(large.data(), nullptr);
    static_cast<uint8_t*>(large.data())[kKeptScratchBytes] = 1;
  }
  {
    KernelScratch again(ScratchSlot::kWarp, 256);
    EXPECT_EQ(again.data(), kept);
  }
  // Another thread, while this one holds its block, has a block of its own.
  KernelScratch mine(ScratchSlot::kWarp, 256);
  void* theirs = nullptr;
  std::thread([&] {
    KernelScratch scratch(ScratchSlot::kWarp, 256);
    theirs = scratch.data();
    std::memset(scratch.data(), 0, 256);
  }).join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine.data());
}

}  // namespace
}  // namespace vekliveness
