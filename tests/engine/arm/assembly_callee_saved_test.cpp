// Every hand-written AArch64 kernel keeps the registers the procedure call standard makes
// callee-saved (x19-x28, d8-d15) and the stack pointer, on its full path and on each early
// exit. A comparison with the intrinsics twin cannot see this: the caller's registers are
// checked here, through a trampoline that loads marker values into them around the call.
// The trampoline and the assembly exist in the AArch64 build only.
#if defined(__aarch64__)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/arm/conv_c3_bf16_kernel.h"
#include "engine/arm/conv_c3_kernel.h"
#include "engine/arm/conv_common_kernel.h"
#include "engine/arm/deconv_scatter_kernel.h"
#include "engine/arm/depthwise_row_kernels.h"
#include "engine/arm/float_gemm_kernel.h"

extern "C" void CallWithCalleeSavedMarkers(const void* fn, const uint64_t* args, int64_t stackArgs,
                                           const uint64_t* markers, uint64_t* found);

namespace vekliveness {
namespace {

constexpr int kMarkers = 18;  // x19-x28, then d8-d15
const char* const kRegisterNames[kMarkers] = {"x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27",
                                              "x28", "d8",  "d9",  "d10", "d11", "d12", "d13", "d14", "d15"};

// Input arena (every source, weight, bias and scale pointer points into it) and output arena.
constexpr size_t kArenaFloats = 1 << 14;

struct Arenas {
  std::vector<float> in = std::vector<float>(kArenaFloats);
  std::vector<float> out = std::vector<float>(kArenaFloats, -7.0f);
  std::vector<const float*> rows;  // row pointers of the depthwise rows
  Arenas() {
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(int(i * 37 % 61) - 30) / 16.0f;
    for (int k = 0; k < 5; ++k) rows.push_back(in.data() + 1024 * k);
  }
};

// The arguments of one call, as 64-bit values in C order; pointers given as the offsets
// below are resolved against the arenas.
enum Arg : uint64_t { kDst = 1ull << 62, kSrc, kWeights, kRows };

struct Call {
  const char* what;
  std::vector<int64_t> args;
};

struct Kernel {
  const char* name;
  const void* fn;
  size_t arity;
  void (*direct)(const uint64_t* args);  // the same kernel called from C
  std::vector<Call> calls;
};

template <typename T>
T FromBits(uint64_t v) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(uintptr_t(v));
  else
    return static_cast<T>(int64_t(v));
}

template <typename... A, size_t... I>
void CallWithBits(void (*f)(A...), const uint64_t* args, std::index_sequence<I...>) {
  f(FromBits<A>(args[I])...);
}

template <typename... A>
constexpr size_t Arity(void (*)(A...)) {
  return sizeof...(A);
}

template <auto F>
void Direct(const uint64_t* args) {
  CallWithBits(F, args, std::make_index_sequence<Arity(F)>{});
}

template <auto F>
Kernel Make(const char* name, std::vector<Call> calls) {
  return {name, reinterpret_cast<const void*>(F), Arity(F), Direct<F>, std::move(calls)};
}

uint64_t Resolve(int64_t a, Arenas& arenas) {
  switch (uint64_t(a)) {
    case kDst:
      return uint64_t(reinterpret_cast<uintptr_t>(arenas.out.data()));
    case kSrc:
      return uint64_t(reinterpret_cast<uintptr_t>(arenas.in.data()));
    case kWeights:
      return uint64_t(reinterpret_cast<uintptr_t>(arenas.in.data() + 8192));
    case kRows:
      return uint64_t(reinterpret_cast<uintptr_t>(arenas.rows.data()));
    default:
      return uint64_t(a);
  }
}

std::vector<uint64_t> Resolved(const Call& c, Arenas& arenas) {
  std::vector<uint64_t> args;
  for (int64_t a : c.args) args.push_back(Resolve(a, arenas));
  return args;
}

// The call through the trampoline; returns the output arena afterwards.
std::vector<float> CallThroughTrampoline(const Kernel& k, const Call& c, uint64_t found[kMarkers + 1],
                                         const uint64_t markers[kMarkers]) {
  Arenas arenas;
  std::vector<uint64_t> args = Resolved(c, arenas);
  const int64_t stackArgs = int64_t(args.size()) - 8;
  args.resize(std::max<size_t>(args.size(), 8), 0);
  CallWithCalleeSavedMarkers(k.fn, args.data(), std::max<int64_t>(stackArgs, 0), markers, found);
  return arenas.out;
}

// The same call made directly from C.
std::vector<float> CallDirectly(const Kernel& k, const Call& c) {
  Arenas arenas;
  k.direct(Resolved(c, arenas).data());
  return arenas.out;
}

std::vector<Kernel> AssemblyKernels() {
  // Argument lists in prototype order. Widths reach every block of each kernel (14, 8, 4,
  // 12 and single pixels) and every early exit (width 0 or below, empty kernels).
  return {
      // dst, src, weight, width, src_w_step, depth_quad, depth_step, fw, fh, dilate_x, dilate_y
      Make<ConvCommonKernelAsm>("ConvCommonKernelAsm",
                                {{"14 + 8 + 4 + 3 pixels", {kDst, kSrc, kWeights, 29, 4, 2, 400, 3, 3, 4, 132}},
                                 {"width 0", {kDst, kSrc, kWeights, 0, 4, 2, 400, 3, 3, 4, 132}},
                                 {"no kernel rows", {kDst, kSrc, kWeights, 9, 4, 2, 400, 3, 0, 4, 132}}}),
      // dst, src, weight, width, src_w_step, fw, fh, dilate_x, dilate_y
      Make<ConvC3KernelAsm>("ConvC3KernelAsm", {{"14 + 8 + 1 pixels", {kDst, kSrc, kWeights, 23, 4, 3, 3, 4, 100}},
                                                {"width -1", {kDst, kSrc, kWeights, -1, 4, 3, 3, 4, 100}},
                                                {"no kernel columns", {kDst, kSrc, kWeights, 9, 4, 0, 3, 4, 100}}}),
      // dst, a, b, ic4, dstBlockStride, ocBlocks4, count, bias, relu
      Make<FloatGemmMicroKernel>("FloatGemmMicroKernel",
                                 {{"12 pixels, ReLU", {kDst, kSrc, kWeights, 2, 64, 4, 12, kWeights, 1}},
                                  {"4 + 3 pixels", {kDst, kSrc, kWeights, 3, 64, 2, 7, kWeights, 0}},
                                  {"no pixels", {kDst, kSrc, kWeights, 2, 64, 2, 0, kWeights, 0}}}),
      // dst, src, weights, width, srcPixelStep, kw, kh, srcColStep, srcRowStep
      Make<ConvC3Bfp16Kernel>("ConvC3Bfp16Kernel", {{"14 + 8 + 1 pixels", {kDst, kSrc, kWeights, 23, 4, 3, 3, 4, 100}},
                                                    {"width 0", {kDst, kSrc, kWeights, 0, 4, 3, 3, 4, 100}},
                                                    {"no kernel rows", {kDst, kSrc, kWeights, 5, 4, 3, 0, 4, 100}}}),
      // dst, src, weights, width, dstPixelStep, ic4, srcBlockStride, kw, kh, dstColStep, dstRowStep
      Make<DeconvScatterKernel>("DeconvScatterKernel",
                                {{"14 + 4 + 1 pixels", {kDst, kSrc, kWeights, 19, 8, 2, 100, 3, 3, 4, 200}},
                                 {"width 0", {kDst, kSrc, kWeights, 0, 8, 2, 100, 3, 3, 4, 200}},
                                 {"no kernel columns", {kDst, kSrc, kWeights, 5, 8, 2, 100, 0, 3, 4, 200}},
                                 {"no input blocks", {kDst, kSrc, kWeights, 5, 8, 0, 100, 3, 3, 4, 200}}}),
      // dst, rows, weights, width
      Make<DepthwiseRow3x3Kernel>("DepthwiseRow3x3Kernel", {{"7 pixels", {kDst, kRows, kWeights, 7}},
                                                            {"width -4", {kDst, kRows, kWeights, -4}}}),
      Make<DepthwiseRow5x5Kernel>("DepthwiseRow5x5Kernel", {{"11 pixels", {kDst, kRows, kWeights, 11}},
                                                            {"width 0", {kDst, kRows, kWeights, 0}}}),
      // dst, src, weights, bias, scale, srcRowStride, pixelStep, width (byte data: the float
      // arena read as bytes, int32 bias and float scale from the weights' region)
      Make<DepthwiseRow3x3Int8Kernel>("DepthwiseRow3x3Int8Kernel",
                                      {{"8 pixels", {kDst, kSrc, kWeights, kWeights, kWeights, 160, 16, 8}},
                                       {"width -1", {kDst, kSrc, kWeights, kWeights, kWeights, 160, 16, -1}}}),
  };
}

TEST(AssemblyKernels, KeepCalleeSavedRegistersAndStack) {
  uint64_t markers[kMarkers];
  for (int i = 0; i < kMarkers; ++i)
    markers[i] = 0x5A17'0000'0000'0000ull ^ (uint64_t(i + 1) * 0x0123'4567'89AB'CDEFull);
  for (const Kernel& k : AssemblyKernels()) {
    for (const Call& c : k.calls) {
      SCOPED_TRACE(testing::Message() << k.name << ", " << c.what);
      ASSERT_EQ(c.args.size(), k.arity);
      uint64_t found[kMarkers + 1];
      std::memset(found, 0xEE, sizeof(found));
      const auto through = CallThroughTrampoline(k, c, found, markers);
      for (int i = 0; i < kMarkers; ++i) EXPECT_EQ(found[i], markers[i]) << kRegisterNames[i];
      EXPECT_EQ(found[kMarkers], 0u) << "stack pointer moved by this many bytes";
      // The trampoline passed the arguments a C call passes.
      const auto direct = CallDirectly(k, c);
      EXPECT_EQ(0, std::memcmp(through.data(), direct.data(), direct.size() * 4));
    }
  }
}

}  // namespace
}  // namespace vekliveness

#endif  // __aarch64__
