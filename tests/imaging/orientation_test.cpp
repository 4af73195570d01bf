/*
 * Checks the orientation rotate functions for 1- to 4-byte pixels, and the rotate of YUV 4:2:0
 * semi-planar frames, against a plain per-pixel reference built from an orientation table covering
 * types 1 to 8. Types 5 to 8 swap width and height. Output buffers start filled with a sentinel
 * byte, so a write outside the expected pixels, or any write at all after rejected arguments,
 * shows as a mismatch. The packed and strided overloads are picked by pixel size from two function
 * tables, and the strided tests pad the rows on both sides. Further tests cover inverse pairs,
 * chroma byte order on a camera-sized frame and a tiny frame worked by hand.
 */
#include "imaging/orientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Two signatures of each kanna_rotate_cN. The strided one takes source and destination row strides
// in bytes; the packed one has rows of exactly width times pixel size. Initialising a pointer of
// one of these types picks the matching overload.
typedef void (*StridedFn)(const uchar*, int, int, int, uchar*, int, int, int, int);
typedef void (*PackedFn)(const uchar*, int, int, uchar*, int, int, int);

// Indexed by bytes per pixel, so kStrided[cn] and kPacked[cn] serve cn 1 to 4 directly; slot 0 is
// never called.
const StridedFn kStrided[5] = {nullptr, kanna_rotate_c1, kanna_rotate_c2, kanna_rotate_c3,
                               kanna_rotate_c4};
const PackedFn kPacked[5] = {nullptr, kanna_rotate_c1, kanna_rotate_c2, kanna_rotate_c3,
                             kanna_rotate_c4};

// Output buffers start filled with this byte, so any byte the code under test writes differently
// from the reference makes the vectors differ.
const uchar kSentinel = 0xEE;

// Deterministic bytes that do not repeat every 256: i * 131 runs through all byte values and i /
// 251 shifts the run. For example, seed 0 gives 0, 131, 6 for i 0, 1, 2. The seed makes each
// size's image differ.
std::vector<uchar> pattern(size_t n, int seed) {
  std::vector<uchar> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uchar>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return v;
}

// The orientation table, pixel by pixel: source (x, y) to destination (dx, dy).
void destinationOf(int type, int x, int y, int w, int h, int* dx, int* dy) {
  switch (type) {
    case 1: *dx = x, *dy = y; break;
    case 2: *dx = w - 1 - x, *dy = y; break;
    case 3: *dx = w - 1 - x, *dy = h - 1 - y; break;
    case 4: *dx = x, *dy = h - 1 - y; break;
    case 5: *dx = y, *dy = x; break;
    case 6: *dx = w - 1 - y, *dy = x; break;
    case 7: *dx = w - 1 - y, *dy = h - 1 - x; break;
    default: *dx = y, *dy = h - 1 - x; break;
  }
}

// Walks every source pixel, asks destinationOf where it goes and copies its cn bytes there.
// Strides are in bytes, and only the first width * cn bytes of each row are read or written, so
// row padding keeps whatever it held.
void referenceRotate(const uchar* src, int sw, int sh, int sstride, uchar* dst, int dstride,
                     int cn, int type) {
  // Types 5 to 8 move x into y, so the destination swaps the source's width and height.
  const int w = type >= 5 ? sh : sw, h = type >= 5 ? sw : sh;
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      int dx, dy;
      destinationOf(type, x, y, w, h, &dx, &dy);
      std::memcpy(dst + dy * dstride + dx * cn, src + y * sstride + x * cn, cn);
    }
}

struct Shape {
  int w, h;
};

// Sizes below, at and past every block: the 16- and 64-byte reversals, the 16-pixel
// reversals of 3- and 4-byte pixels, the 8 x 8 and 8 x 16 transposed blocks and the bands
// of 8 rows, whose last block or band is moved back to overlap the one before.
const int kSides[] = {1, 3, 7, 8, 15, 16, 17, 31, 33, 37, 63, 64, 65, 79};

// Packed forms over all 196 width-height pairs of kSides, each of the eight types and each pixel
// size, so every block and band tail is reached in every orientation.
TEST(Rotate, PackedFormsMatchTheTableForEverySizeTypeAndPixelSize) {
  for (int cn = 1; cn <= 4; ++cn)
    for (int sw : kSides)
      for (int sh : kSides) {
        const std::vector<uchar> src = pattern(size_t(sw) * sh * cn, sw + sh);
        for (int type = 1; type <= 8; ++type) {
          const int w = type >= 5 ? sh : sw, h = type >= 5 ? sw : sh;
          // want is copied from got, so both start as sentinels and only bytes written differently
          // can fail the comparison.
          std::vector<uchar> got(size_t(w) * h * cn, kSentinel), want = got;
          kPacked[cn](src.data(), sw, sh, got.data(), w, h, type);
          referenceRotate(src.data(), sw, sh, sw * cn, want.data(), w * cn, cn, type);
          ASSERT_EQ(got, want) << "cn " << cn << " " << sw << "x" << sh << " type " << type;
        }
      }
}

// Source rows carry 5 padding bytes of pattern data that must not be copied, and destination rows
// carry 11 padding bytes that must stay sentinel; the reference touches neither.
TEST(Rotate, StridedFormsLeaveRowPaddingAlone) {
  for (int cn = 1; cn <= 4; ++cn)
    for (Shape s : {Shape{37, 13}, Shape{5, 3}, Shape{16, 9}, Shape{1, 1}, Shape{70, 17},
                    Shape{12, 23}, Shape{41, 66}}) {
      const int sstride = s.w * cn + 5;
      const std::vector<uchar> src = pattern(size_t(sstride) * s.h, cn);
      for (int type = 1; type <= 8; ++type) {
        const int w = type >= 5 ? s.h : s.w, h = type >= 5 ? s.w : s.h;
        const int dstride = w * cn + 11;
        std::vector<uchar> got(size_t(dstride) * h, kSentinel), want = got;
        kStrided[cn](src.data(), s.w, s.h, sstride, got.data(), w, h, dstride, type);
        referenceRotate(src.data(), s.w, s.h, sstride, want.data(), dstride, cn, type);
        ASSERT_EQ(got, want) << "cn " << cn << " " << s.w << "x" << s.h << " type " << type;
      }
    }
}

// Type 6 followed by type 8, or the reverse, must give the source back, and types 2, 3, 4, 5 and 7
// must each undo themselves. A 37 x 13 image of 3-byte pixels keeps both sides odd and off the
// block sizes.
TEST(Rotate, InversePairsRestoreTheImage) {
  const int sw = 37, sh = 13, cn = 3;
  const std::vector<uchar> src = pattern(size_t(sw) * sh * cn, 9);
  struct Pair {
    int first, second;
  };
  for (Pair p : {Pair{6, 8}, Pair{8, 6}, Pair{2, 2}, Pair{3, 3}, Pair{4, 4}, Pair{5, 5},
                 Pair{7, 7}}) {
    const bool swaps = p.first >= 5;
    const int w = swaps ? sh : sw, h = swaps ? sw : sh;
    // Swapping width and height keeps the pixel count, so the intermediate buffer has the source's
    // size.
    std::vector<uchar> mid(src.size()), back(src.size());
    kanna_rotate_c3(src.data(), sw, sh, mid.data(), w, h, p.first);
    kanna_rotate_c3(mid.data(), w, h, back.data(), sw, sh, p.second);
    EXPECT_EQ(back, src) << p.first << " then " << p.second;
  }
}

// Each rejected call must leave every byte of dst at the sentinel. For 2-byte pixels a row of 8
// needs 16 bytes, so a source stride of 15 is short; with type 5 the destination is 6 wide and
// needs 12 bytes, so 11 is short. Types 5 to 8 demand the swapped size and types 1 to 4 the
// unswapped one.
TEST(Rotate, BadArgumentsWriteNothing) {
  const std::vector<uchar> src = pattern(8 * 6 * 2, 1);
  struct Case {
    const char* what;
    int sw, sh, sstride, w, h, dstride, type;
    bool nullSrc, nullDst;
  };
  for (const Case& c : std::vector<Case>{
           {"type 0", 8, 6, 16, 8, 6, 16, 0, false, false},
           {"type 9", 8, 6, 16, 8, 6, 16, 9, false, false},
           {"type -1", 8, 6, 16, 8, 6, 16, -1, false, false},
           {"null source", 8, 6, 16, 8, 6, 16, 1, true, false},
           {"null destination", 8, 6, 16, 8, 6, 16, 1, false, true},
           {"zero width", 0, 6, 16, 0, 6, 16, 1, false, false},
           {"negative height", 8, -6, 16, 8, -6, 16, 3, false, false},
           {"unswapped size for type 6", 8, 6, 16, 8, 6, 16, 6, false, false},
           {"swapped size for type 2", 8, 6, 16, 6, 8, 12, 2, false, false},
           {"short source stride", 8, 6, 15, 8, 6, 16, 1, false, false},
           {"short destination stride", 8, 6, 16, 6, 8, 11, 5, false, false}}) {
    // 8 x 8 x 2 bytes covers the largest destination any case describes.
    std::vector<uchar> dst(8 * 8 * 2, kSentinel);
    kanna_rotate_c2(c.nullSrc ? nullptr : src.data(), c.sw, c.sh, c.sstride,
                    c.nullDst ? nullptr : dst.data(), c.w, c.h, c.dstride, c.type);
    for (uchar v : dst) ASSERT_EQ(v, kSentinel) << c.what;
  }
}

// --- YUV 4:2:0 semi-planar frames ---

std::vector<uchar> referenceYuv(const std::vector<uchar>& src, int sw, int sh, int type) {
  const int w = type >= 5 ? sh : sw, h = type >= 5 ? sw : sh;
  std::vector<uchar> out(src.size(), kSentinel);
  referenceRotate(src.data(), sw, sh, sw, out.data(), w, 1, type);
  referenceRotate(src.data() + sw * sh, sw / 2, sh / 2, sw, out.data() + w * h, w, 2, type);
  return out;
}

TEST(RotateYuv, FullFrameEveryType) {
  const int sw = 640, sh = 480;
  const std::vector<uchar> src = pattern(size_t(sw) * sh * 3 / 2, 3);
  for (int type = 1; type <= 8; ++type) {
    const int w = type >= 5 ? sh : sw, h = type >= 5 ? sw : sh;
    std::vector<uchar> got(src.size(), kSentinel);
    kanna_rotate_yuv420sp(src.data(), sw, sh, got.data(), w, h, type);
    ASSERT_EQ(got, referenceYuv(src, sw, sh, type)) << "type " << type;
  }
}

// Luma and chroma widths and heights off every block size, chroma ones odd.
TEST(RotateYuv, FramesOffTheBlockSizesEveryType) {
  // Each shape's chroma is half its size, e.g. 18 x 14 has 9 x 7 chroma pairs and 142 x 6 has 71 x
  // 3.
  for (Shape s : {Shape{2, 2}, Shape{6, 10}, Shape{18, 14}, Shape{34, 22}, Shape{50, 46},
                  Shape{2, 36}, Shape{142, 6}}) {
    const std::vector<uchar> src = pattern(size_t(s.w) * s.h * 3 / 2, s.w);
    for (int type = 1; type <= 8; ++type) {
      const int w = type >= 5 ? s.h : s.w, h = type >= 5 ? s.w : s.h;
      std::vector<uchar> got(src.size(), kSentinel);
      kanna_rotate_yuv420sp(src.data(), s.w, s.h, got.data(), w, h, type);
      ASSERT_EQ(got, referenceYuv(src, s.w, s.h, type)) << s.w << "x" << s.h << " type " << type;
    }
  }
}

TEST(RotateYuv, CameraFrameTypeSevenKeepsVFirst) {
  const int sw = 640, sh = 480;
  std::vector<uchar> src(size_t(sw) * sh * 3 / 2);
  uchar* chroma = src.data() + sw * sh;
  // Pair (cx, cy) holds V = cx mod 256, U = cy.
  for (int cy = 0; cy < 240; ++cy)
    for (int cx = 0; cx < 320; ++cx) {
      // cx is cut to a byte, so pair 319 stores 63 in its first byte.
      chroma[cy * sw + 2 * cx] = static_cast<uchar>(cx);
      chroma[cy * sw + 2 * cx + 1] = static_cast<uchar>(cy);
    }
  std::vector<uchar> dst(src.size());
  kanna_rotate_yuv420sp(src.data(), sw, sh, dst.data(), 480, 640, 7);
  const uchar* out = dst.data() + 480 * 640;
  for (int cy : {0, 1, 100, 239})
    for (int cx : {0, 5, 255, 319}) {
      // Type 7 on the 320 x 240 chroma (destination 240 x 320 pairs) sends (x, y) to (240 - 1 - y,
      // 320 - 1 - x), and each pair must keep its first and second byte in place.
      const int dx = 239 - cy, dy = 319 - cx;
      EXPECT_EQ(out[dy * 480 + 2 * dx], static_cast<uchar>(cx)) << cx << "," << cy;
      EXPECT_EQ(out[dy * 480 + 2 * dx + 1], cy) << cx << "," << cy;
    }
}

TEST(RotateYuv, SmallFrameTypeSix) {
  // 4 x 2 NV21: luma 0..7, chroma pairs (V0, U0), (V1, U1).
  const std::vector<uchar> src = {0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 110, 111};
  std::vector<uchar> dst(12, 0);
  // The 2 x 1 chroma pairs go to a 1 x 2 destination, with pair x landing at (0, x) under type 6.
  // With rows of 2 bytes, the chroma bytes come out in the source's order.
  kanna_rotate_yuv420sp(src.data(), 4, 2, dst.data(), 2, 4, 6);
  // Luma 2 x 4: row x holds (src(x, 1), src(x, 0)).
  EXPECT_EQ(std::vector<uchar>(dst.begin(), dst.begin() + 8),
            (std::vector<uchar>{4, 0, 5, 1, 6, 2, 7, 3}));
  // Chroma one pair wide and two high.
  EXPECT_EQ(std::vector<uchar>(dst.begin() + 8, dst.end()),
            (std::vector<uchar>{100, 101, 110, 111}));
}

TEST(RotateYuv, OddOrMismatchedSizesWriteNothing) {
  const std::vector<uchar> src = pattern(64, 2);
  struct Case {
    int sw, sh, w, h, type;
  };
  // Odd width, odd height, type 0, type 5 given the unswapped 4 x 2 destination, and an empty
  // frame. The null-source and null-destination calls after the loop must also leave dst
  // untouched.
  for (const Case& c : std::vector<Case>{{5, 4, 5, 4, 1}, {4, 3, 3, 4, 6}, {4, 4, 4, 4, 0},
                                         {4, 2, 4, 2, 5}, {0, 0, 0, 0, 1}}) {
    std::vector<uchar> dst(64, kSentinel);
    kanna_rotate_yuv420sp(src.data(), c.sw, c.sh, dst.data(), c.w, c.h, c.type);
    for (uchar v : dst) ASSERT_EQ(v, kSentinel) << c.sw << "x" << c.sh << " type " << c.type;
  }
  std::vector<uchar> dst(64, kSentinel);
  kanna_rotate_yuv420sp(nullptr, 4, 4, dst.data(), 4, 4, 1);
  kanna_rotate_yuv420sp(src.data(), 4, 4, nullptr, 4, 4, 1);
  for (uchar v : dst) ASSERT_EQ(v, kSentinel);
}

}  // namespace
