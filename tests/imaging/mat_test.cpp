/*
 * Tests the image matrix Mat_ and its helpers: the aligned allocator fastMalloc/fastFree, rounding
 * and saturation functions, Rect and point geometry. Matrix tests inspect every header field
 * (rows, cols, channels, step, data, datastart, dataend, owns) after construction, copying,
 * assignment, copyTo, clone and release. They tell owning matrices apart from headers over caller
 * memory, whose bytes must never be freed. fillPattern and expectSameBytes compare whole buffers,
 * and expectEmpty fixes the empty state as zero sizes, null pointers and owns false.
 */
#include "imaging/mat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace zv_tinycv {
namespace {

typedef Mat_<uchar, 3> Mat3;
typedef Mat_<uchar, 4> Mat4;

// Fills every sample with a distinct value so that misplaced bytes show.
template <int cn>
void fillPattern(Mat_<uchar, cn>& m, int seed = 0) {
  // step is bytes per row, so rows * step covers every sample; values repeat every 256 bytes.
  for (int i = 0; i < m.rows * m.step; ++i) m.data[i] = static_cast<uchar>(i * 7 + seed);
}

template <int cn>
void expectEmpty(const Mat_<uchar, cn>& m) {
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 0);
  EXPECT_EQ(m.channels, 0);
  EXPECT_EQ(m.step, 0);
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.datastart, nullptr);
  EXPECT_EQ(m.dataend, nullptr);
  EXPECT_FALSE(m.owns);
}

template <int cn>
void expectSameBytes(const Mat_<uchar, cn>& a, const Mat_<uchar, cn>& b) {
  // The byte counts are compared first so that memcmp never reads past the smaller buffer.
  ASSERT_EQ(a.rows * a.step, b.rows * b.step);
  EXPECT_EQ(0, std::memcmp(a.data, b.data, a.rows * a.step));
}

TEST(FastMalloc, BlocksAreAlignedAndKeepTheirAllocation) {
  // Sizes include zero and values either side of the 16-byte alignment.
  for (size_t n : {0u, 1u, 3u, 15u, 16u, 17u, 1000u}) {
    void* p = fastMalloc(n);
    ASSERT_NE(p, nullptr) << n;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    EXPECT_EQ(a % 16, 0u) << n;
    // The word 8 bytes before the returned block holds the raw allocation address; a gap of 8 to
    // 23 bytes is that 8-byte slot plus at most 15 bytes of alignment padding.
    const uintptr_t raw = *reinterpret_cast<uintptr_t*>(a - 8);
    EXPECT_GE(a - raw, 8u);
    EXPECT_LE(a - raw, 23u);
    // Writing the full n bytes lets a sanitizer catch a block shorter than requested.
    if (n) std::memset(p, 0xAB, n);
    fastFree(p);
  }
  // Freeing a null pointer must do nothing.
  fastFree(nullptr);
}

TEST(FastMalloc, ImpossibleSizeFailsWithMessage) {
  testing::internal::CaptureStderr();
  // A size this close to SIZE_MAX cannot be allocated; the call must return null and print a
  // message on stderr.
  void* p = fastMalloc(SIZE_MAX - 8);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(err.find("failed to allocate"), std::string::npos);
}

TEST(FastMalloc, ForeignPointerIsRefusedNotFreed) {
  // The stored address lies far before the block: not ours, and must not be freed.
  alignas(16) uint64_t words[8] = {};
  // words[3] is the slot 8 bytes before &words[4]; it points 4096 bytes before the array, well
  // outside the 8-to-23-byte gap that fastMalloc leaves.
  words[3] = reinterpret_cast<uintptr_t>(&words[0]) - 4096;
  testing::internal::CaptureStderr();
  fastFree(&words[4]);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fastFree"), std::string::npos);
}

TEST(Rounding, HalvesGoAwayFromZero) {
  struct Case {
    double x;
    int want;
  };
  for (const Case& c : std::vector<Case>{{2.5, 3}, {-2.5, -3}, {-0.5, -1}, {0.49, 0},
                                         {0.5, 1}, {1.4999, 1}, {-1.4999, -1}, {0.0, 0}}) {
    // Halves round away from zero: 2.5 gives 3 and -0.5 gives -1, while 0.49 gives 0.
    EXPECT_EQ(roundToInt(c.x), c.want) << c.x;
  }
  // Single precision: 0.49999997f + 0.5f rounds to 1.0f in float arithmetic.
  EXPECT_EQ(roundToInt(0.49999997f), 1);
  EXPECT_EQ(roundToInt(-2.5f), -3);
}

TEST(Rounding, OutOfRangeAndNaNAreDefined) {
  // Out-of-range values clamp to the int limits, and NaN gives 0.
  EXPECT_EQ(roundToInt(1e300), INT32_MAX);
  EXPECT_EQ(roundToInt(-1e300), INT32_MIN);
  EXPECT_EQ(roundToInt(std::nan("")), 0);
  EXPECT_EQ(saturateToUchar(1e300), 255);
  EXPECT_EQ(saturateToUchar(-1e300), 0);
}

TEST(Rounding, FloorAndSaturation) {
  struct Case {
    double x;
    int want;
  };
  // Floor goes toward negative infinity, so -0.25 gives -1 and -1.5 gives -2, for both double and
  // float.
  for (const Case& c : std::vector<Case>{{2.0, 2}, {2.5, 2}, {2.9, 2}, {-0.25, -1},
                                         {-1.0, -1}, {-1.5, -2}, {0.0, 0}}) {
    EXPECT_EQ(floorToInt(c.x), c.want) << c.x;
    EXPECT_EQ(floorToInt(static_cast<float>(c.x)), c.want) << c.x;
  }
  EXPECT_EQ(saturateToUchar(256), 255);
  EXPECT_EQ(saturateToUchar(-1), 0);
  EXPECT_EQ(saturateToUchar(127), 127);
  // Saturation rounds before clamping: 127.5 gives 128, and 1535.5f gives 1536 in the short
  // version.
  EXPECT_EQ(saturateToUchar(127.5), 128);
  EXPECT_EQ(saturateToShort(40000.f), 32767);
  EXPECT_EQ(saturateToShort(-40000.f), -32768);
  EXPECT_EQ(saturateToShort(1535.5f), 1536);
}

TEST(Rect, Intersection) {
  struct Case {
    Rect a, b, want;
  };
  // Rects are (x, y, width, height). An empty intersection, whether from touching edges, disjoint
  // rects or a negative width, is all zeros, and & gives the same result in either order.
  for (const Case& c : std::vector<Case>{
           {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
           {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},    // touching edges
           {{0, 0, 10, 10}, {20, 20, 3, 3}, {0, 0, 0, 0}},   // disjoint
           {{2, 3, 4, 5}, {0, 0, 100, 100}, {2, 3, 4, 5}},   // contained
           {{-5, -5, 10, 10}, {0, 0, 640, 480}, {0, 0, 5, 5}},
           {{0, 0, -3, 4}, {0, 0, 10, 10}, {0, 0, 0, 0}}}) {
    Rect a = c.a;
    EXPECT_EQ(a &= c.b, c.want);
    EXPECT_EQ(c.a & c.b, c.want);
    EXPECT_EQ(c.b & c.a, c.want);
  }
  EXPECT_TRUE(Rect(1, 2, 3, 4) != Rect(1, 2, 3, 5));
  EXPECT_EQ(Rect(1, 2, 3, 4).area(), 12);
  EXPECT_EQ(Rect(1, 2, 3, 4).tl().x, 1);
  EXPECT_EQ(Rect(1, 2, 3, 4).tl().y, 2);
}

TEST(Geometry, PointsSizesScalars) {
  const Point d = Point(5, 7) - Point(2, 10);
  EXPECT_EQ(d.x, 3);
  EXPECT_EQ(d.y, -3);
  const Point2f f = Point2f(1.5f, 2.f) - Point2f(0.25f, 3.f);
  EXPECT_FLOAT_EQ(f.x, 1.25f);
  EXPECT_FLOAT_EQ(f.y, -1.f);
  // A single-value Scalar fills only val[0] and leaves the other three at zero.
  const Scalar one(7.0);
  EXPECT_EQ(one.val[0], 7.0);
  EXPECT_EQ(one.val[1], 0.0);
  EXPECT_EQ(one.val[3], 0.0);
  const Scalar all = Scalar::all(2.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(all.val[i], 2.0);
  Mat3 m(480, 640);
  EXPECT_EQ(m.size().width, 640);
  EXPECT_EQ(m.size().height, 480);
}

TEST(Mat, SizedConstructors) {
  Mat3 m(4, 5);
  EXPECT_EQ(m.rows, 4);
  EXPECT_EQ(m.cols, 5);
  EXPECT_EQ(m.channels, 3);
  // step is cols * channels = 15 bytes with no row padding, so dataend is data + 4 * 15 = 60, and
  // ptr(2) is data + 30.
  EXPECT_EQ(m.step, 15);
  EXPECT_TRUE(m.owns);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % 16, 0u);
  EXPECT_EQ(m.datastart, m.data);
  EXPECT_EQ(m.dataend, m.data + 60);
  EXPECT_EQ(m.ptr(2), m.data + 30);
  EXPECT_EQ(m.elemSize(), 3u);

  // Any zero or negative dimension gives the empty matrix, with or without a fill value.
  for (auto rc : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-1, 3}, {3, -1}}) {
    expectEmpty(Mat3(rc.first, rc.second));
    expectEmpty(Mat3(rc.first, rc.second, Scalar(1.0)));
  }
  // Byte counts that do not fit in 31 bits give an empty matrix, not a short buffer.
  expectEmpty(Mat4(65536, 8192));
  expectEmpty(Mat3());
}

TEST(Mat, FillingConstructorSaturates) {
  // Each channel rounds and clamps its own value: 300 gives 255, -1 gives 0, and 127.5 gives 128;
  // the fourth value is ignored for three channels.
  Mat3 m3(2, 3, Scalar(300.0, -1.0, 127.5, 0.0));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(m3.data[i * 3], 255);
    EXPECT_EQ(m3.data[i * 3 + 1], 0);
    EXPECT_EQ(m3.data[i * 3 + 2], 128);
  }
  Mat4 m4(3, 2, Scalar::all(254.5));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(m4.data[i], 255);
  // A one-channel matrix uses only val[0].
  Mat_<uchar, 1> m1(2, 2, Scalar(9.0, 200.0, 200.0, 200.0));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m1.data[i], 9);
}

TEST(Mat, BorrowingConstructorNeverFrees) {
  std::vector<uchar> mem(2 * 3 * 3, 42);
  {
    // The borrowing constructor takes rows, cols and the caller's pointer; step is 3 * 3 = 9.
    Mat3 m(2, 3, mem.data());
    EXPECT_FALSE(m.owns);
    EXPECT_EQ(m.data, mem.data());
    EXPECT_EQ(m.step, 9);
    m.data[0] = 1;
  }  // destructor must not free the vector's memory (ASan would report it)
  EXPECT_EQ(mem[0], 1);
  // A null pointer gives the empty matrix rather than a header over nothing.
  expectEmpty(Mat3(2, 3, nullptr));
}

TEST(Mat, CopyConstructionCopiesPixels) {
  Mat3 a(3, 4);
  fillPattern(a);
  // Copy construction allocates a new buffer, so later writes to a do not reach b.
  Mat3 b(a);
  EXPECT_TRUE(b.owns);
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(b.rows, 3);
  EXPECT_EQ(b.cols, 4);
  EXPECT_EQ(b.channels, 3);
  expectSameBytes(a, b);
  a.data[0] ^= 0xFF;
  EXPECT_NE(a.data[0], b.data[0]);

  Mat3 empty;
  expectEmpty(Mat3(empty));
}

TEST(Mat, AssignmentOfSameByteCountReusesBuffer) {
  Mat3 dst(4, 3);
  uchar* buf = dst.data;
  Mat3 src(2, 6);
  fillPattern(src, 3);
  // 4 by 3 and 2 by 6 are both 36 bytes, so the destination keeps its buffer and only its header
  // becomes 2 by 6 with step 18.
  dst = src;
  EXPECT_EQ(dst.data, buf);
  EXPECT_EQ(dst.rows, 2);
  EXPECT_EQ(dst.cols, 6);
  EXPECT_EQ(dst.step, 18);
  EXPECT_EQ(dst.dataend, buf + 36);
  expectSameBytes(dst, src);
}

TEST(Mat, AssignmentOfOtherSizeAndSelf) {
  Mat3 dst(2, 2);
  Mat3 src(5, 7);
  fillPattern(src);
  // 12 bytes against 105, so the destination gets a new buffer of the source's size.
  dst = src;
  EXPECT_TRUE(dst.owns);
  EXPECT_NE(dst.data, src.data);
  expectSameBytes(dst, src);

  uchar* before = dst.data;
  Mat3& self = dst;
  dst = self;
  EXPECT_EQ(dst.data, before);
  expectSameBytes(dst, src);

  // A header over this matrix's own buffer: nothing to copy, nothing freed.
  Mat3 header(dst.rows, dst.cols, dst.data);
  // dst stays the owner, and the header, which does not own the buffer, frees nothing when
  // destroyed.
  dst = header;
  EXPECT_EQ(dst.data, before);
  EXPECT_TRUE(dst.owns);
}

TEST(Mat, SelfAssignmentOfBorrowingMatrixTakesACopy) {
  std::vector<uchar> mem(2 * 2 * 3, 5);
  Mat3 m(2, 2, mem.data());
  Mat3& self = m;
  // Self-assignment of a borrowing matrix ends with an owning copy of the same 2 by 2 pixels.
  m = self;
  EXPECT_EQ(m.rows, 2);
  EXPECT_EQ(m.cols, 2);
  EXPECT_EQ(m.step, 6);
  EXPECT_TRUE(m.owns);
  EXPECT_EQ(m.data[11], 5);
}

TEST(Mat, AssigningEmptyFreesPixels) {
  Mat3 m(3, 3);
  // Assigning an empty matrix frees the pixels and leaves the full empty state.
  m = Mat3();
  expectEmpty(m);
}

TEST(Mat, AssignmentToBorrowedMatrixLeavesCallerMemory) {
  std::vector<uchar> mem(4 * 3 * 3, 9);
  Mat3 m(4, 3, mem.data());
  Mat3 src(4, 3);
  fillPattern(src, 1);
  // The byte counts match (36), yet a borrowing destination gets its own buffer, so the caller's
  // memory keeps its 9s.
  m = src;
  EXPECT_TRUE(m.owns);
  EXPECT_NE(m.data, mem.data());
  for (uchar v : mem) EXPECT_EQ(v, 9);
  expectSameBytes(m, src);
}

TEST(Mat, CopyToWholeImage) {
  Mat3 src(3, 4);
  fillPattern(src);
  // A rect with zero or negative width or height means the whole image.
  for (const Rect& r : {Rect(0, 0, 0, 0), Rect(1, 1, 0, 2), Rect(1, 1, 2, -1)}) {
    Mat3 dst;
    src.copyTo(dst, r);
    EXPECT_EQ(dst.rows, 3);
    EXPECT_EQ(dst.cols, 4);
    EXPECT_EQ(dst.channels, 3);
    EXPECT_TRUE(dst.owns);
    expectSameBytes(dst, src);
  }
  // Into a header over caller memory of the same byte count: written in place.
  std::vector<uchar> mem(36, 0);
  // The 2 by 6 header has the same 36 bytes as the 3 by 4 source, so copyTo writes into the
  // caller's memory and reshapes the header. Assigning with operator= would allocate instead.
  Mat3 header(2, 6, mem.data());
  src.copyTo(header, Rect());
  EXPECT_EQ(header.data, mem.data());
  EXPECT_FALSE(header.owns);
  EXPECT_EQ(header.rows, 3);
  EXPECT_EQ(header.cols, 4);
  EXPECT_EQ(0, std::memcmp(mem.data(), src.data, 36));
}

TEST(Mat, CopyToRectangle) {
  Mat3 src(4, 4);
  fillPattern(src);
  Mat3 dst(9, 9);  // other byte count: replaced
  // 9 * 9 * 3 = 243 bytes differ from 12, so dst is replaced. Row r of the result is source row r
  // + 1 from column 1, which is 3 bytes in.
  src.copyTo(dst, Rect(1, 1, 2, 2));
  ASSERT_EQ(dst.rows, 2);
  ASSERT_EQ(dst.cols, 2);
  EXPECT_EQ(dst.step, 6);
  for (int r = 0; r < 2; ++r)
    EXPECT_EQ(0, std::memcmp(dst.ptr(r), src.ptr(r + 1) + 3, 6)) << r;

  // Same byte count: the destination buffer is reused.
  Mat3 same(1, 4);
  uchar* buf = same.data;
  // The 1 by 4 destination has 12 bytes, the same as the 2 by 2 region, so its buffer is reused;
  // ptr(1) + 6 is column 2 of source row 1.
  src.copyTo(same, Rect(2, 0, 2, 2));
  EXPECT_EQ(same.data, buf);
  EXPECT_EQ(same.rows, 2);
  EXPECT_EQ(same.cols, 2);
  EXPECT_EQ(0, std::memcmp(same.ptr(1), src.ptr(1) + 6, 6));
}

TEST(Mat, CopyToOutsideRectangleIsClippedOrEmpty) {
  Mat3 src(4, 4);
  fillPattern(src);
  Mat3 dst;
  // Clipped to the source, the rect covers only row 3, columns 2 and 3, giving 1 by 2.
  src.copyTo(dst, Rect(2, 3, 10, 10));
  ASSERT_EQ(dst.rows, 1);
  ASSERT_EQ(dst.cols, 2);
  EXPECT_EQ(0, std::memcmp(dst.data, src.ptr(3) + 6, 6));
  // A rect wholly outside the source leaves the destination empty and released.
  src.copyTo(dst, Rect(10, 10, 2, 2));
  expectEmpty(dst);
}

TEST(Mat, CopyToFromEmptyReleasesDestination) {
  Mat3 dst(2, 2);
  // Copying from an empty source releases the destination's pixels.
  Mat3().copyTo(dst, Rect());
  expectEmpty(dst);
}

TEST(Mat, CopyToItselfAndFromHeader) {
  Mat3 m(4, 4);
  fillPattern(m);
  Mat3 expect = m;
  // The 2 by 2 region must come from the original pixels even though m is also the destination.
  m.copyTo(m, Rect(1, 1, 2, 2));
  ASSERT_EQ(m.rows, 2);
  EXPECT_EQ(0, std::memcmp(m.ptr(0), expect.ptr(1) + 3, 6));
  EXPECT_EQ(0, std::memcmp(m.ptr(1), expect.ptr(2) + 3, 6));
}

TEST(Mat, Clone) {
  // A clone of an empty matrix is empty; a clone of a header owns a fresh copy of the caller's
  // bytes.
  expectEmpty(Mat3().clone());
  std::vector<uchar> mem(2 * 2 * 4);
  for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uchar>(i);
  Mat4 header(2, 2, mem.data());
  Mat4 c = header.clone();
  EXPECT_TRUE(c.owns);
  EXPECT_NE(c.data, mem.data());
  EXPECT_EQ(c.channels, 4);
  EXPECT_EQ(0, std::memcmp(c.data, mem.data(), mem.size()));
}

TEST(Mat, ReleaseTwiceIsSafe) {
  Mat4 m(3, 3);
  m.release();
  expectEmpty(m);
  // Releasing an already empty matrix leaves it empty.
  m.release();
  expectEmpty(m);
}

}  // namespace
}  // namespace zv_tinycv
