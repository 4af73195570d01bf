/*
 * Checks routines that move tensors between planar NCHW and blocked or interleaved layouts (NC4HW4
 * channel blocks, NHWC, NHWC4 and O4I4 weight blocks), plus int8 dequantization and int64 to float
 * conversion. The general tests fill a source with a numbered sequence, pack it, compare every
 * element with an index formula written from the layout's definition, and unpack to get the source
 * back. Channel counts 1, 3, 4, 6 and 9 cover less than, exactly and more than one block of four,
 * and padding lanes must come out as zero. Small hand-worked examples fix the element order for
 * readers.
 */
#include "engine/core/layout_packers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vekliveness {
namespace {

// Rounds a channel count up to a multiple of four: C4(6) is 8 and C4(4) is 4.
int C4(int c) { return (c + 3) / 4 * 4; }

// Element (n, c, h, w) in each layout, from the layouts' definitions.
size_t Nchw(int n, int c, int h, int w, int C, int H, int W) {
  return static_cast<size_t>(((n * C + c) * H + h) * W + w);
}
size_t Nc4hw4(int n, int c, int h, int w, int C, int H, int W) {
  // Each batch holds C4(C) / 4 blocks of H x W pixels with 4 lanes each: for C = 6, H = 3, W = 2,
  // element (0, 5, 1, 1) is 24 (block 1) + 12 (pixel 3) + 1 (lane 1) = 37.
  return static_cast<size_t>(n * C4(C) * H * W + (c / 4) * H * W * 4 + (h * W + w) * 4 + c % 4);
}

// Values start at first, 1 by default, so no real element is 0 and zero padding stands out.
std::vector<int32_t> Sequence(size_t count, int32_t first = 1) {
  std::vector<int32_t> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = first + static_cast<int32_t>(i);
  return values;
}

TEST(LayoutPackersTest, ChannelBlocksBothDirectionsForChannelCounts) {
  for (int C : {1, 3, 4, 6, 9}) {
    const int N = 2, H = 3, W = 2;
    const std::vector<int32_t> src = Sequence(static_cast<size_t>(N * C * H * W));
    // The -7 fill shows whether every slot, padding included, was written.
    std::vector<int32_t> blocks(static_cast<size_t>(N * C4(C) * H * W), -7);
    // The last argument false reads the source as NCHW; true reads it as N, H, C, W, as the small
    // example shows.
    ToChannelBlocksInt32(src.data(), blocks.data(), N, C, H, W, false);
    for (int n = 0; n < N; ++n) {
      for (int c = 0; c < C4(C); ++c) {
        for (int h = 0; h < H; ++h) {
          for (int w = 0; w < W; ++w) {
            // Padding channels c >= C must be zero.
            const int32_t expected = c < C ? src[Nchw(n, c, h, w, C, H, W)] : 0;
            ASSERT_EQ(blocks[Nc4hw4(n, c, h, w, C, H, W)], expected) << "C=" << C;
          }
        }
      }
    }
    std::vector<int32_t> back(src.size(), -1);
    FromChannelBlocksInt32(blocks.data(), back.data(), N, C, H, W);
    EXPECT_EQ(back, src) << "C=" << C;

    // The int16 variants on the same values must give the same layout as the int32 ones.
    std::vector<int16_t> src16(src.begin(), src.end());
    std::vector<int16_t> blocks16(blocks.size(), -7);
    ToChannelBlocksInt16(src16.data(), blocks16.data(), N, C, H, W, false);
    EXPECT_EQ(std::vector<int32_t>(blocks16.begin(), blocks16.end()), blocks);
    std::vector<int16_t> back16(src16.size());
    FromChannelBlocksInt16(blocks16.data(), back16.data(), N, C, H, W);
    EXPECT_EQ(back16, src16);
  }
}

TEST(LayoutPackersTest, ChannelBlocksSmallExample) {
  const std::vector<int32_t> src = {1, 2, 3, 4, 5, 6};
  std::vector<int32_t> dst(8, 99);
  // C = 3, H = 1, W = 2: channel 0 is 1, 2, channel 1 is 3, 4 and channel 2 is 5, 6, so pixel 0
  // holds 1, 3, 5, 0 and pixel 1 holds 2, 4, 6, 0.
  EXPECT_EQ(ToChannelBlocksInt32(src.data(), dst.data(), 1, 3, 1, 2, false), VEK_OK);
  EXPECT_EQ(dst, (std::vector<int32_t>{1, 3, 5, 0, 2, 4, 6, 0}));
  std::vector<int32_t> back(6);
  FromChannelBlocksInt32(dst.data(), back.data(), 1, 3, 1, 2);
  EXPECT_EQ(back, src);
  // Second order: the source is N, H, C, W (two rows of three channels of one pixel).
  const std::vector<int32_t> nhcw = {1, 2, 3, 4, 5, 6};  // row 0: c0..c2, row 1: c0..c2
  // H = 2, W = 1 read as N, H, C, W: row 0 gives pixel 0 the lanes 1, 2, 3, 0 and row 1 gives
  // pixel 1 the lanes 4, 5, 6, 0.
  ToChannelBlocksInt32(nhcw.data(), dst.data(), 1, 3, 2, 1, true);
  EXPECT_EQ(dst, (std::vector<int32_t>{1, 2, 3, 0, 4, 5, 6, 0}));
}

TEST(LayoutPackersTest, NchwNhwcTransposition) {
  const int N = 2, C = 3, H = 2, W = 3;
  std::vector<int32_t> src = Sequence(N * C * H * W);
  std::vector<int32_t> nhwc(src.size());
  ConvertNchwToNhwc32(src.data(), nhwc.data(), N, C, H, W);
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < C; ++c)
      for (int h = 0; h < H; ++h)
        for (int w = 0; w < W; ++w)
          ASSERT_EQ(nhwc[static_cast<size_t>(((n * H + h) * W + w) * C + c)], src[Nchw(n, c, h, w, C, H, W)]);
  std::vector<int32_t> back(src.size());
  ConvertNhwcToNchw32(nhwc.data(), back.data(), N, C, H, W);
  EXPECT_EQ(back, src);
  // In place: a null destination leaves the result in the source.
  std::vector<int32_t> in_place = src;
  ConvertNchwToNhwc32(in_place.data(), nullptr, N, C, H, W);
  EXPECT_EQ(in_place, nhwc);
  ConvertNhwcToNchw32(in_place.data(), nullptr, N, C, H, W);
  EXPECT_EQ(in_place, src);
}

TEST(LayoutPackersTest, Nhwc4Bytes) {
  for (int C : {1, 3, 4, 6, 9}) {
    const int N = 2, HW = 3;
    // H and W are passed as one pixel count HW; each pixel takes C4(C) bytes, with the source
    // channels first and zero padding after.
    std::vector<int8_t> src(static_cast<size_t>(N * C * HW));
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int8_t>(i + 1);
    // The fill of 77 shows whether every byte, padding included, was written.
    std::vector<int8_t> packed(static_cast<size_t>(N * C4(C) * HW), 77);
    ToNhwc4Int8(src.data(), packed.data(), N, C, HW);
    for (int n = 0; n < N; ++n)
      for (int p = 0; p < HW; ++p)
        for (int c = 0; c < C4(C); ++c)
          ASSERT_EQ(packed[static_cast<size_t>(n * C4(C) * HW + p * C4(C) + c)],
                    c < C ? src[static_cast<size_t>((n * C + c) * HW + p)] : 0);
    std::vector<int8_t> back(src.size());
    FromNhwc4Int8(packed.data(), back.data(), N, C, HW);
    EXPECT_EQ(back, src);
  }
}

TEST(LayoutPackersTest, WeightBlocks) {
  // G = 1, one input and one output channel, 1 x 1: only element 0 is written.
  const int32_t one = 5;
  std::vector<int32_t> dst(16, -1);
  // Arguments after the pointers are groups, input channels, output channels, kernel height and
  // width, and whether the source is IOHW instead of OIHW.
  PackWeightsO4I4Int32(&one, dst.data(), 1, 1, 1, 1, 1, false);
  EXPECT_EQ(dst[0], 5);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(dst[static_cast<size_t>(i)], -1);

  // G = 2, two inputs and two outputs per group: 0, 1, 4, 5 then 16, 17, 20, 21.
  const std::vector<int32_t> eight = Sequence(8, 10);
  std::vector<int32_t> grouped(32, 0);
  // Within a 16-element block, output o and input i sit at (o % 4) * 4 + i % 4, so group 0 uses
  // slots 0, 1, 4, 5 and group 1 starts a new block at 16.
  PackWeightsO4I4Int32(eight.data(), grouped.data(), 2, 4, 4, 1, 1, false);
  const size_t targets[] = {0, 1, 4, 5, 16, 17, 20, 21};
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(grouped[targets[k]], eight[k]);

  // General case against the definition, OIHW and IOHW, for several channel counts.
  for (int C : {1, 3, 4, 6, 9}) {
    const int G = 1, O = C, I = C + 2, KH = 2, KW = 3;
    const int oc4 = (O + 3) / 4, ic4 = (I + 3) / 4;
    const std::vector<int32_t> src = Sequence(static_cast<size_t>(O * I * KH * KW));
    std::vector<int32_t> oihw(static_cast<size_t>(oc4 * ic4 * KH * KW * 16), 0);
    std::vector<int32_t> iohw(oihw.size(), 0);
    PackWeightsO4I4Int32(src.data(), oihw.data(), G, I, O, KH, KW, false);
    PackWeightsO4I4Int32(src.data(), iohw.data(), G, I, O, KH, KW, true);
    for (int o = 0; o < O; ++o)
      for (int i = 0; i < I; ++i)
        for (int y = 0; y < KH; ++y)
          for (int x = 0; x < KW; ++x) {
            // Block index over output blocks, input blocks, y and x, times 16, plus the lane: for
            // C = 6 (I = 8, ic4 = 2), o = 5, i = 2, y = x = 0 gives block 12, so 192 + 6 = 198.
            const size_t at = static_cast<size_t>((((o / 4) * ic4 + i / 4) * KH + y) * KW + x) * 16 +
                              static_cast<size_t>((o % 4) * 4 + i % 4);
            ASSERT_EQ(oihw[at], src[static_cast<size_t>(((o * I + i) * KH + y) * KW + x)]);
            // The IOHW call must place each weight in the same slot after reading it with input
            // and output swapped.
            ASSERT_EQ(iohw[at], src[static_cast<size_t>(((i * O + o) * KH + y) * KW + x)]);
          }
  }
  std::vector<int16_t> d16(16, 0);
  const int16_t w16 = 3;
  PackWeightsO4I4Int16(&w16, d16.data(), 1, 1, 1, 1, 1, false);
  EXPECT_EQ(d16[0], 3);
  std::vector<int8_t> d8(16, 0);
  const int8_t w8 = -3;
  PackWeightsO4I4Int8(&w8, d8.data(), 1, 1, 1, 1, 1, true);
  EXPECT_EQ(d8[0], -3);
  PackWeightsO4I4Int8(&w8, d8.data(), 0, 1, 1, 1, 1, true);  // no groups: nothing happens
}

TEST(LayoutPackersTest, DequantizeAndInt64) {
  const int8_t planar[] = {-1, 2, 3, 4, 5, 6};  // C = 3, HW = 2
  const float per_tensor = 0.5f;
  float out[6];
  // One scale for all channels: element 5 is 6 x 0.5 = 3.
  DequantizeNchwInt8(planar, out, &per_tensor, 1, 1, 3, 1, 2);
  EXPECT_EQ(out[0], -0.5f);  // the byte 0xFF reads as -1
  EXPECT_EQ(out[5], 3.0f);
  const float per_channel[] = {1.0f, 10.0f, 100.0f};
  // Three scales, one per channel of two elements: element 2 is 3 x 10 = 30 and element 5 is 6 x
  // 100 = 600.
  DequantizeNchwInt8(planar, out, per_channel, 3, 1, 3, 1, 2);
  EXPECT_EQ(out[2], 30.0f);
  EXPECT_EQ(out[5], 600.0f);

  std::vector<int8_t> nhwc4(8);
  ToNhwc4Int8(planar, nhwc4.data(), 1, 3, 2);
  std::vector<float> blocks(8, -9.0f);
  DequantizeNhwc4Int8(nhwc4.data(), blocks.data(), per_channel, 3, 1, 3, 1, 2);
  // Pixel 0 gives -1 x 1, 3 x 10 and 5 x 100, and pixel 1 gives 2, 40 and 600; the fourth lane of
  // each pixel keeps -9, so padding lanes are not written.
  EXPECT_EQ(blocks, (std::vector<float>{-1, 30, 500, -9, 2, 40, 600, -9}));

  std::vector<int8_t> nc4(8, 0);
  // With three channels there is a single block, so this NC4HW4 buffer holds the same bytes as the
  // NHWC4 one and must dequantize to the same floats.
  for (int c = 0; c < 3; ++c)
    for (int p = 0; p < 2; ++p) nc4[static_cast<size_t>(p * 4 + c)] = planar[c * 2 + p];
  std::vector<float> nc4_out(8, -9.0f);
  DequantizeNC4HW4Int8(nc4.data(), nc4_out.data(), per_channel, 3, 1, 3, 1, 2);
  EXPECT_EQ(nc4_out, blocks);

  const int64_t wide[] = {1, -2, 3000000000LL, 4, 5, 6};
  float converted[6];
  ConvertInt64NchwToFloat(wide, converted, 1, 2, 1, 3);
  // 3000000000 does not fit in int32 but converts to the nearest float.
  EXPECT_EQ(converted[2], 3000000000.0f);
  ConvertInt64NhwcToFloatNchw(wide, converted, 1, 2, 1, 3);  // pixels (1,-2) (3e9,4) (5,6)
  // The output is planar: channel 0 collects 1, 3e9 and 5 and channel 1 collects -2, 4 and 6.
  EXPECT_EQ(std::vector<float>(converted, converted + 6),
            (std::vector<float>{1, 3000000000.0f, 5, -2, 4, 6}));
}

}  // namespace
}  // namespace vekliveness
