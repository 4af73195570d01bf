/*
 * Checks the ARM layout converters and weight packers against index formulas written out in the
 * test itself. Planar images go into channel groups of four or eight lanes and back, to and from
 * pixel-major order, into strided planes, into int8 rows padded to four channels, and through
 * per-channel quantisation. Convolution weights go into their blocked forms. Planar fills each
 * case with distinct floats, Up rounds counts to whole groups, and Blocked writes the expected
 * grouped layout element by element. Outputs start out holding a marker (-1, 9, 55 or 99), so an
 * unwritten pad lane or a stray write fails the exact comparison.
 */
#include "engine/arm/packers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vekliveness {
namespace {

// Rounds x up to a multiple of k. For example, Up(5, 4) = (5 + 3) / 4 * 4 = 8 and Up(8, 4) = 8. k
// must not be 0.
uint64_t Up(uint64_t x, uint64_t k) { return (x + k - 1) / k * k; }

// The values 1, 1.5, 2, ... are distinct, nonzero and exact in float at these sizes. So exact
// equality holds after any move, and a zero pad lane never looks like data.
std::vector<float> Planar(uint64_t n, uint64_t c, uint64_t hw) {
  std::vector<float> values(n * c * hw);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f + 1.0f;
  return values;
}

// The blocked layout by its definition, with `lanes` channels per group.
std::vector<float> Blocked(const std::vector<float>& planar, uint64_t n, uint64_t c, uint64_t hw,
                           uint64_t lanes) {
  // Image i takes Up(c, lanes) * hw floats. Channel ch sits in group ch / lanes, whose hw pixels
  // each hold lanes floats, at lane ch % lanes; pad lanes stay 0. With c = 5, lanes = 4 and hw =
  // 3, channel 4 of pixel 1 lands at 1 * 12 + 1 * 4 + 0 = 16.
  std::vector<float> out(n * Up(c, lanes) * hw, 0.0f);
  for (uint64_t i = 0; i < n; ++i)
    for (uint64_t ch = 0; ch < c; ++ch)
      for (uint64_t p = 0; p < hw; ++p)
        out[i * Up(c, lanes) * hw + (ch / lanes) * hw * lanes + p * lanes + ch % lanes] =
            planar[(i * c + ch) * hw + p];
  return out;
}

// Channel counts fall below, at and past multiples of 4 and 8, so every partial last group of
// lanes is met. The pixel counts below likewise fall on both sides of multiples of 4.
const uint64_t kChannels[] = {1, 3, 4, 5, 6, 9};
const uint64_t kPixels[] = {1, 3, 4, 7, 15, 17, 37};

TEST(ArmPackersTest, ChannelBlocksAgainstTheLayoutForEveryTail) {
  for (uint64_t c : kChannels) {
    for (uint64_t hw : kPixels) {
      const std::vector<float> src = Planar(2, c, hw);
      const std::vector<float> expected = Blocked(src, 2, c, hw, 4);
      // Both converters start from -1, so they must write the zero pad lanes that expected holds,
      // not just the real channels.
      std::vector<float> vectorised(expected.size(), -1.0f), plain(expected.size(), -1.0f);
      ToChannelBlocksBatched(vectorised.data(), src.data(), 2, c, hw);
      NCHWToNC4HW4PlainBatched(plain.data(), src.data(), 2, c, hw);
      ASSERT_EQ(vectorised, expected) << "c=" << c << " hw=" << hw;
      ASSERT_EQ(plain, expected) << "c=" << c << " hw=" << hw;

      // Back to planes; pad lanes are never read, so poison them.
      std::vector<float> blocked = expected;
      // Every pad lane of both images gets 1e30. A back conversion that copied a pad lane into its
      // output would put 1e30 into back and fail.
      for (uint64_t i = 0; i < 2; ++i)
        for (uint64_t ch = c; ch < Up(c, 4); ++ch)
          for (uint64_t p = 0; p < hw; ++p)
            blocked[i * Up(c, 4) * hw + (ch / 4) * hw * 4 + p * 4 + ch % 4] = 1e30f;
      std::vector<float> back(src.size(), -1.0f), back_plain(src.size(), -1.0f);
      FromChannelBlocksBatched(back.data(), blocked.data(), 2, c, hw);
      NC4HW4ToNCHWPlainBatched(back_plain.data(), blocked.data(), 2, c, hw);
      ASSERT_EQ(back, src);
      ASSERT_EQ(back_plain, src);
    }
  }
}

// Five channels make two groups of three pixels, 24 floats. Group 1 starts at 3 * 4 = 12 and holds
// channel 4 in lane 0. Its lanes 1 to 3 must read 0 although the buffer began as 9.
TEST(ArmPackersTest, FiveChannelsThreePixels) {
  const std::vector<float> src = Planar(1, 5, 3);
  std::vector<float> dst(24, 9.0f);
  // The unbatched form takes the pixel count (3) before the channel count (5), unlike the batched
  // forms above.
  ToChannelBlocks(dst.data(), src.data(), 3, 5);
  for (int p = 0; p < 3; ++p) {
    // Planar channel 4 starts at 4 * 3 = 12, so src[12 + p] is channel 4 of pixel p.
    EXPECT_EQ(dst[static_cast<size_t>(12 + p * 4)], src[static_cast<size_t>(12 + p)]);  // channel 4
    for (int lane = 1; lane < 4; ++lane) EXPECT_EQ(dst[static_cast<size_t>(12 + p * 4 + lane)], 0.0f);
  }
  std::vector<float> back(15);
  FromChannelBlocks(back.data(), dst.data(), 3, 5);
  EXPECT_EQ(back, src);
}

TEST(ArmPackersTest, EightLaneAndPixelMajorForms) {
  for (uint64_t c : kChannels) {
    for (uint64_t hw : {uint64_t{1}, uint64_t{3}, uint64_t{17}}) {
      const std::vector<float> src = Planar(1, c, hw);
      // The eight-lane form pads to Up(c, 8) channels, so c = 9 takes two groups of 8 * hw floats.
      std::vector<float> c8(Up(c, 8) * hw, -1.0f);
      NCHWToNC8HW8(c8.data(), src.data(), hw, c);
      ASSERT_EQ(c8, Blocked(src, 1, c, hw, 8));
      std::vector<float> back(src.size());
      NC8HW8ToNCHW(back.data(), c8.data(), hw, c);
      ASSERT_EQ(back, src);

      std::vector<float> nhwc(c * hw);
      // Pixel-major order, element p * c + ch, built by transposing the planar source.
      for (uint64_t ch = 0; ch < c; ++ch)
        for (uint64_t p = 0; p < hw; ++p) nhwc[p * c + ch] = src[ch * hw + p];
      std::vector<float> blocked(Up(c, 4) * hw, -1.0f);
      NHWCToNC4HW4(blocked.data(), nhwc.data(), hw, c);
      ASSERT_EQ(blocked, Blocked(src, 1, c, hw, 4)) << c << " " << hw;
      std::vector<float> nhwc_back(nhwc.size(), -1.0f);
      NC4HW4ToNHWC(nhwc_back.data(), blocked.data(), hw, c);
      ASSERT_EQ(nhwc_back, nhwc);
    }
  }
  // Read as (channels, pixels), these agree with the Blocked layout. With one pixel and c a whole
  // number of groups, index (ch / lanes) * lanes + ch % lanes is just ch, so both layouts
  // coincide. 6 channels need pad lanes, 2 pixels interleave, and 4 channels fall short of an
  // eight-lane group.
  EXPECT_TRUE(NC4HW4EqualsNCHW(8, 1));
  EXPECT_FALSE(NC4HW4EqualsNCHW(6, 1));
  EXPECT_FALSE(NC4HW4EqualsNCHW(8, 2));
  EXPECT_TRUE(NC8HW8EqualsNCHW(16, 1));
  EXPECT_FALSE(NC8HW8EqualsNCHW(4, 1));
}

TEST(ArmPackersTest, StridedPlanes) {
  const uint64_t c = 5, H = 2, W = 3;
  const std::vector<float> src = Planar(1, c, H * W);
  const std::vector<float> blocked = Blocked(src, 1, c, H * W, 4);
  // Each row of 3 values is followed by one gap float (row stride 4). Each channel plane of 2 rows
  // uses 8 of its 10 floats, so dst holds 50 floats, with gaps the converter must leave at -1.
  const uint64_t row_stride = 4, channel_stride = 10;
  std::vector<float> dst(c * channel_stride, -1.0f);
  NC4HW4ToStridedNCHW(dst.data(), blocked.data(), H, W, channel_stride, row_stride, c);
  for (uint64_t ch = 0; ch < c; ++ch)
    for (uint64_t y = 0; y < H; ++y) {
      for (uint64_t x = 0; x < W; ++x)
        ASSERT_EQ(dst[ch * channel_stride + y * row_stride + x], src[ch * H * W + y * W + x]);
      // The first float after each row, at column W, is a gap.
      ASSERT_EQ(dst[ch * channel_stride + y * row_stride + W], -1.0f);  // gaps untouched
    }
}

TEST(ArmPackersTest, Int8Layouts) {
  for (uint64_t c : kChannels) {
    const uint64_t hw = 3, c4 = Up(c, 4);
    std::vector<int8_t> planar(c * hw);
    for (size_t i = 0; i < planar.size(); ++i) planar[i] = static_cast<int8_t>(i + 1);
    // Each pixel becomes a row of c4 bytes: byte p * c4 + ch holds channel ch of pixel p, and 0
    // for ch >= c. The 55 fill makes an unwritten pad fail.
    std::vector<int8_t> nhwc4(hw * c4, 55);
    NCHWToNHWC4Int8(nhwc4.data(), planar.data(), hw, c);
    for (uint64_t p = 0; p < hw; ++p)
      for (uint64_t ch = 0; ch < c4; ++ch)
        ASSERT_EQ(nhwc4[p * c4 + ch], ch < c ? planar[ch * hw + p] : 0);
    std::vector<int8_t> back(planar.size()), back_ch(planar.size());
    NHWC4ToNCHWInt8(back.data(), nhwc4.data(), hw, c);
    // The CH form takes channels before pixels. Both forms must restore the planar bytes.
    NHWC4ToNCHWInt8CH(back_ch.data(), nhwc4.data(), c, hw);
    ASSERT_EQ(back, planar);
    ASSERT_EQ(back_ch, planar);

    std::vector<int8_t> rows(hw * c);
    // With at most 9 * 3 = 27 bytes, values run from 100 down to 74 and fit in int8.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int8_t>(100 - i);
    std::vector<int8_t> padded(hw * c4, 55);
    // Rows of c bytes regain their pad: row r moves from offset r * c to r * c4.
    NHWCToNHWC4Int8(padded.data(), rows.data(), hw, c);
    for (uint64_t r = 0; r < hw; ++r)
      for (uint64_t ch = 0; ch < c4; ++ch)
        ASSERT_EQ(padded[r * c4 + ch], ch < c ? rows[r * c + ch] : 0);
    std::vector<int8_t> unpadded(rows.size());
    NHWC4ToNHWCInt8(unpadded.data(), padded.data(), hw, c);
    ASSERT_EQ(unpadded, rows);
  }
}

// src is planar: channel 0 = 1.26, 2.0 and channel 1 = -0.004, -3.0, each channel with its own
// scale. Results land at pixel * 4 + channel. So q[0] = 1.26 x 100 = 126 and q[5] = -3 x 50 =
// -150, clamped to -128; lanes 2 and 3 are pad.
TEST(ArmPackersTest, QuantiseAndDequantise) {
  const float src[] = {1.26f, 2.0f, -0.004f, -3.0f};  // c = 2, hw = 2
  const float scale[] = {100.0f, 50.0f};
  int8_t q[8];
  QuantizeToNHWC4Int8(q, src, 2, 2, scale);
  EXPECT_EQ(q[0], 126);
  EXPECT_EQ(q[4], 127);  // 2.0 x 100 saturates
  EXPECT_EQ(q[1], 0);    // -0.2 rounds to 0
  EXPECT_EQ(q[5], -128);
  EXPECT_EQ(q[2], 0);
  EXPECT_EQ(q[3], 0);
  int8_t q2[8];
  // The entry form takes source before destination and must give the same eight bytes.
  QuantizeToNHWC4Int8Entry(src, q2, 2, 2, scale);
  EXPECT_EQ(std::vector<int8_t>(q, q + 8), std::vector<int8_t>(q2, q2 + 8));

  // Two pixels of four lanes: channel 0 = -1, 20 and channel 1 = 10, -30. Each value times its
  // channel scale plus bias comes out planar: -1 x 0.5 + 1 = 0.5, 20 x 0.5 + 1 = 11, 10 x 2 - 1 =
  // 19, -30 x 2 - 1 = -61.
  const int8_t packed[] = {-1, 10, 0, 0, 20, -30, 0, 0};  // 0xFF reads as -1
  const float dscale[] = {0.5f, 2.0f};
  const float bias[] = {1.0f, -1.0f};
  float out[4];
  DequantizeNHWC4Int8(out, packed, 2, 2, dscale, bias);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.5f, 11.0f, 19.0f, -61.0f}));
}

TEST(ArmPackersTest, Int8ConvWeightChunks) {
  const uint64_t ic = 5, oc = 3, kh = 1, kw = 2;
  std::vector<int8_t> src(oc * ic * kh * kw);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int8_t>(i + 1);
  const uint64_t d = 8, k = Up(kh * d * kw, 16);  // ic > 3: rounded to 8
  // dst starts at 99 and expected at 0. So every unused slot of a position and the pad output lane
  // 3 must be written as 0.
  std::vector<int8_t> dst(Up(oc, 4) * k, 99);
  PackInt8ConvWeight(src.data(), dst.data(), 0, ic, oc, kh, kw);
  std::vector<int8_t> expected(dst.size(), 0);
  for (uint64_t o = 0; o < oc; ++o)
    for (uint64_t x = 0; x < kw; ++x)
      for (uint64_t i = 0; i < ic; ++i) {
        // Each kernel position holds d = 8 input slots, so the two positions give 16 features,
        // rounded to k = 16. A block of 4 output channels takes 4 * k bytes, in which each chunk
        // of 16 features holds 16 bytes per output lane. For o = 2, x = 1, i = 3: f = 11, index 2
        // * 16 + 11 = 43, value src[27] = 28.
        const uint64_t f = x * d + i;
        expected[(o / 4) * 4 * k + (f / 16) * 64 + (o % 4) * 16 + f % 16] = src[(o * ic + i) * kw + x];
      }
  EXPECT_EQ(dst, expected);
}

TEST(ArmPackersTest, ConvolutionWeightPackers) {
  // O4I4: G = 1, ic = 3, oc = 5, 1 x 1: weight (o = 4, i = 2) lands at index 24.
  std::vector<float> src(15);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i + 1);
  std::vector<float> dst(2 * 1 * 16, 0.0f);
  PackConvWeightO4I4(src.data(), dst.data(), 1, 3, 5, 1, 1);
  EXPECT_EQ(dst[24], src[4 * 3 + 2]);
  // Indices 25 to 31 are lanes 9 to 15 of the second output block. None of them is a real (o, i)
  // pair with ic = 3 and oc = 5, so all must be 0.
  for (size_t i = 25; i < 32; ++i) EXPECT_EQ(dst[i], 0.0f);
  EXPECT_EQ(dst[(2 % 4) * 4 + 1], src[1 * 3 + 2]);  // (o = 1, i = 2): lanes (i % 4) * 4 + o % 4

  // Grouped, with several kernel positions and channel counts, against the definition.
  for (uint64_t c : kChannels) {
    // Each group has icg = c input and ocg = c + 1 output channels, so uneven group sizes leave
    // partial input and output blocks.
    const uint64_t G = 2, ic = 2 * c, oc = 2 * (c + 1), kh = 2, kw = 3;
    const uint64_t icg = ic / G, ocg = oc / G, ic4 = (icg + 3) / 4, oc4 = (ocg + 3) / 4;
    std::vector<float> w(oc * icg * kh * kw);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i) + 0.25f;
    std::vector<float> packed(G * oc4 * ic4 * kh * kw * 16, 0.0f);
    PackConvWeightO4I4(w.data(), packed.data(), G, ic, oc, kh, kw);
    for (uint64_t g = 0; g < G; ++g)
      for (uint64_t o = 0; o < ocg; ++o)
        for (uint64_t i = 0; i < icg; ++i)
          for (uint64_t y = 0; y < kh; ++y)
            for (uint64_t x = 0; x < kw; ++x) {
              // The order is groups, then output blocks, then input blocks, then kernel positions.
              // Each position is a 16-float tile indexed (i % 4) * 4 + o % 4.
              const uint64_t at = g * oc4 * ic4 * kh * kw * 16 + (o / 4) * ic4 * kh * kw * 16 +
                                  (i / 4) * kh * kw * 16 + (y * kw + x) * 16 + (i % 4) * 4 + o % 4;
              ASSERT_EQ(packed[at], w[(((g * ocg + o) * icg + i) * kh + y) * kw + x]);
            }
  }

  // C3: oc = 5, 3 x 3: weight (o = 4, i = 1, y = 2, x = 0) lands at index 184.
  std::vector<float> c3(5 * 3 * 9);
  for (size_t i = 0; i < c3.size(); ++i) c3[i] = static_cast<float>(i + 1);
  // Two output blocks of 9 positions. Each position holds 3 input channels times 4 output lanes =
  // 12 floats. The weight above lands at 1 * 108 + 6 * 12 + 1 * 4 + 0 = 184.
  std::vector<float> c3_packed(2 * 9 * 12, 0.0f);
  PackConvWeightC3(c3.data(), c3_packed.data(), 3, 5, 3, 3);
  EXPECT_EQ(c3_packed[184], c3[((4 * 3 + 1) * 3 + 2) * 3 + 0]);
}

TEST(ArmPackersTest, RepackToEightLanes) {
  // ic = 3, oc = 8: the value at index 25 (o = 5, i = 2) moves to index 21.
  std::vector<float> w(1 * 2 * 16);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i);
  std::vector<float> original = w;
  // Before the repack, the lanes of input channel i sit in two tiles at (o / 4) * 16 + i * 4 + o %
  // 4. After it, all eight sit together at i * 8 + o.
  ASSERT_EQ(RepackWeightO8(w.data(), 3, 8), VEK_OK);
  EXPECT_EQ(w[21], original[25]);
  for (uint64_t o = 0; o < 8; ++o)
    for (uint64_t i = 0; i < 4; ++i) ASSERT_EQ(w[i * 8 + o], original[(o / 4) * 16 + i * 4 + o % 4]);
  // An odd number of output blocks is refused and leaves the weights alone.
  std::vector<float> odd(3 * 16, 1.0f);
  // oc = 12 makes three blocks of four.
  EXPECT_EQ(RepackWeightO8(odd.data(), 4, 12), VEKERR_PARAM_ERR);
  EXPECT_EQ(odd, std::vector<float>(3 * 16, 1.0f));
}

// Weights indexed (k * b + l) * kw + x are packed with blocks of l outermost, then kernel
// positions, then blocks of k. Each is a 16-float tile at (k % 4) * 4 + l % 4; here a4 = 2 and b4
// = 1.
TEST(ArmPackersTest, SpatialMajorOrder) {
  const uint64_t G = 1, a = 5, b = 3, kh = 1, kw = 2;
  const uint64_t a4 = 2, b4 = 1;
  std::vector<float> src(a * b * kh * kw);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i + 1);
  std::vector<float> dst(G * b4 * a4 * kh * kw * 16, -1.0f);
  PackConvWeightSpatialMajor(src.data(), dst.data(), G, a, b, kh, kw);
  for (uint64_t k = 0; k < a; ++k)
    for (uint64_t l = 0; l < b; ++l)
      for (uint64_t x = 0; x < kw; ++x) {
        const uint64_t at = (l / 4) * kh * kw * a4 * 16 + x * a4 * 16 + (k / 4) * 16 + (k % 4) * 4 + l % 4;
        ASSERT_EQ(dst[at], src[(k * b + l) * kw + x]);
      }
  EXPECT_EQ(dst[3], -1.0f);  // l = 3 does not exist: untouched
}

}  // namespace
}  // namespace vekliveness
