/*
 * Tests for the imaging code: cvtColor conversion codes, the gray block kernels, resize in
 * bilinear and nearest modes, the column weight table, the vertical bilinear pass, AutoBuffer and
 * alignSize. Most checks compare output byte for byte against plain scalar references written here
 * from the same fixed-point formulas. The inputs are chosen to reach every path: whole-colour-cube
 * sweeps, widths around the vector block sizes, rows with a hand-set step and padding, in-place
 * calls, and a source that ends at a guarded page. Refused calls are checked to return an error
 * code, print an "Error: " line and leave the destination bytes as they were.
 */
#include "imaging/imgproc.h"

#include "imaging/gray_blocks.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv_tinycv {
namespace {

// Images of one, three and four uchar samples per pixel, used throughout the tests.
typedef Mat_<uchar, 1> Mat1;
typedef Mat_<uchar, 3> Mat3;
typedef Mat_<uchar, 4> Mat4;

// Builds a rows x cols image with every pixel set to the first cn values of px, so px needs at
// least cn entries.
template <int cn>
Mat_<uchar, cn> pixelImage(int rows, int cols, std::vector<uchar> px) {
  Mat_<uchar, cn> m(rows, cols);
  for (int i = 0; i < rows * cols; ++i)
    for (int k = 0; k < cn; ++k) m.data[i * cn + k] = px[k];
  return m;
}

// Copies rows * step bytes, so any padding after each row is part of the compared bytes.
template <int cn>
std::vector<uchar> bytes(const Mat_<uchar, cn>& m) {
  return std::vector<uchar>(m.data, m.data + m.rows * m.step);
}

// --- cvtColor ---

TEST(CvtColor, GrayWorkedValues) {
  // Each case is one uniform source pixel, a code, and the gray value every output pixel must
  // have.
  struct Case {
    int code;
    std::vector<uchar> px;
    int want;
  };
  // Worked example: code 7 reads R=10, G=20, B=30 as (4899·10 + 9617·20 + 1868·30 + 8192) >> 14 =
  // 305562 >> 14 = 18. Code 6 reads the same bytes with blue first, giving 366182 >> 14 = 22. Code
  // 11 on this three-sample source expects the same result as code 7. The weights add up to 16384,
  // so 255 in all three samples gives 255.
  for (const Case& c : std::vector<Case>{{7, {10, 20, 30}, 18},
                                         {6, {10, 20, 30}, 22},
                                         {11, {10, 20, 30}, 18},
                                         {7, {255, 0, 0}, 76},
                                         {6, {255, 0, 0}, 29},
                                         {6, {255, 255, 255}, 255},
                                         {7, {255, 255, 255}, 255},
                                         {7, {0, 0, 0}, 0}}) {
    Mat3 src = pixelImage<3>(2, 3, c.px);
    // The destination starts filled with 1, so any byte the conversion did not write would fail
    // the check.
    Mat1 dst(2, 3, Scalar(1.0));
    ASSERT_EQ(cvtColor(src, dst, c.code), 0) << c.code;
    for (uchar v : bytes(dst)) EXPECT_EQ(v, c.want) << "code " << c.code;
  }
}

// Code 10 gives 22, the same as code 6, for alpha values 0, 77 and 255. This shows the fourth
// sample has no effect on the result.
TEST(CvtColor, FourChannelGrayIgnoresAlpha) {
  for (uchar alpha : {0, 77, 255}) {
    Mat4 src = pixelImage<4>(3, 5, {10, 20, 30, alpha});
    Mat1 dst(3, 5);
    ASSERT_EQ(cvtColor(src, dst, 10), 0);
    for (uchar v : bytes(dst)) EXPECT_EQ(v, 22);
  }
}

// 37 columns leave a partial block in each row. The multiplier 31 makes neighbouring samples
// differ.
TEST(CvtColor, GrayMatchesFormulaOnEveryPixel) {
  Mat3 src(7, 37);
  for (int i = 0; i < 7 * 37 * 3; ++i) src.data[i] = static_cast<uchar>(i * 31 + 5);
  Mat1 dst(7, 37);
  ASSERT_EQ(cvtColor(src, dst, 7), 0);
  for (int i = 0; i < 7 * 37; ++i) {
    const uchar* s = src.data + 3 * i;
    EXPECT_EQ(dst.data[i], (4899 * s[0] + 9617 * s[1] + 1868 * s[2] + 8192) >> 14) << i;
  }
}

// Every one of the 2^24 colours, through both pixel sizes and both channel orders,
// against the weighted sum. Rows of 4099 pixels leave a vector tail in every row.
TEST(CvtColor, GrayMatchesFormulaOnEveryColour) {
  // 4099 is 256 · 16 + 3, so every row ends in three pixels that fall outside a full 16-pixel
  // block.
  const int cols = 4099, rows = 256;
  struct Code {
    int code, cn;
    int w0, w1, w2;  // weights of samples 0, 1, 2 of a pixel
  };
  // Code 6 weights sample 0 by 1868, so blue comes first. Code 11 weights sample 0 by 4899, so
  // blue comes last, and it reads four-sample pixels.
  for (const Code c : {Code{6, 3, 1868, 9617, 4899}, Code{11, 4, 4899, 9617, 1868}}) {
    // The image not used by a case gets only one row, which saves memory.
    Mat3 src3(c.cn == 3 ? rows : 1, cols);
    Mat4 src4(c.cn == 4 ? rows : 1, cols);
    uchar* base = c.cn == 3 ? src3.data : src4.data;
    Mat1 dst(rows, cols);
    int64_t mismatches = 0;
    // Each batch holds 256 · 4099 = 1,049,344 pixels. Sixteen batches pass 2^24, and the 0xffffff
    // mask wraps the last batch's extra pixels back to colour 0.
    for (int64_t first = 0; first < (int64_t{1} << 24); first += int64_t{rows} * cols) {
      for (int64_t i = 0; i < int64_t{rows} * cols; ++i) {
        const int64_t colour = (first + i) & 0xffffff;
        for (int k = 0; k < 3; ++k) base[i * c.cn + k] = static_cast<uchar>(colour >> (8 * k));
        // The alpha byte follows the low byte of i, so if alpha leaked into the result it would
        // show up as mismatches.
        if (c.cn == 4) base[i * 4 + 3] = static_cast<uchar>(i);
      }
      ASSERT_EQ(c.cn == 3 ? cvtColor(src3, dst, c.code) : cvtColor(src4, dst, c.code), 0);
      for (int64_t i = 0; i < int64_t{rows} * cols; ++i) {
        const uchar* s = base + i * c.cn;
        const int want = (c.w0 * s[0] + c.w1 * s[1] + c.w2 * s[2] + 8192) >> 14;
        // All mismatches are counted, but only the first three are printed.
        if (dst.data[i] != want && ++mismatches <= 3)
          ADD_FAILURE() << "code " << c.code << " pixel " << +s[0] << "," << +s[1] << ","
                        << +s[2] << ": " << +dst.data[i] << " want " << want;
      }
    }
    EXPECT_EQ(mismatches, 0) << "code " << c.code;
  }
}

TEST(CvtColor, ReorderWithAlpha) {
  struct Case {
    int code;
    std::vector<uchar> want;
  };
  // Codes 0, 2 and 5 expand three samples to four and set the fourth to 255. Code 0 keeps the
  // sample order, while codes 2 and 5 swap samples 0 and 2.
  for (const Case& c : std::vector<Case>{{2, {3, 2, 1, 255}}, {0, {1, 2, 3, 255}},
                                         {5, {3, 2, 1, 255}}}) {
    Mat3 src = pixelImage<3>(1, 1, {1, 2, 3});
    Mat4 dst(1, 1);
    ASSERT_EQ(cvtColor(src, dst, c.code), 0);
    EXPECT_EQ(bytes(dst), c.want) << c.code;
  }
}

TEST(CvtColor, ThreeSampleReorderAndLumaChroma) {
  Mat3 src = pixelImage<3>(2, 2, {1, 2, 3});
  Mat3 dst(2, 2);
  // Code 1 copies the three samples in order, and code 3 swaps the first and third.
  ASSERT_EQ(cvtColor(src, dst, 1), 0);
  EXPECT_EQ(std::vector<uchar>(dst.data, dst.data + 3), (std::vector<uchar>{1, 2, 3}));
  ASSERT_EQ(cvtColor(src, dst, 3), 0);
  EXPECT_EQ(std::vector<uchar>(dst.data, dst.data + 3), (std::vector<uchar>{3, 2, 1}));

  // Code 83 (blue at 2): Y, V, U of the pixel R=200, G=100, B=50.
  Mat3 px = pixelImage<3>(1, 1, {200, 100, 50});
  dst = Mat3(1, 1);
  ASSERT_EQ(cvtColor(px, dst, 83), 0);
  // Worked example: 979800 + 961700 + 93400 + 8192 = 2043092, and >> 14 gives y = 124. Then v =
  // (76 · 14369 + 2105344) >> 14 = 195 and u = (−74 · 8061 + 2105344) >> 14 = 92.
  const int y = (4899 * 200 + 9617 * 100 + 1868 * 50 + 8192) >> 14;
  const int v = ((200 - y) * 14369 + (128 << 14) + 8192) >> 14;
  const int u = ((50 - y) * 8061 + (128 << 14) + 8192) >> 14;
  EXPECT_EQ(dst.data[0], y);
  EXPECT_EQ(dst.data[1], v);
  EXPECT_EQ(dst.data[2], u);
  // Code 82 reads the same pixel with blue first.
  Mat3 bgr = pixelImage<3>(1, 1, {50, 100, 200});
  Mat3 dst82(1, 1);
  ASSERT_EQ(cvtColor(bgr, dst82, 82), 0);
  EXPECT_EQ(std::vector<uchar>(dst82.data, dst82.data + 3), std::vector<uchar>(dst.data, dst.data + 3));
}

TEST(CvtColor, PlanarFlatColours) {
  Mat3 black = pixelImage<3>(2, 2, {0, 0, 0});
  // A 2 x 2 source needs 2 · 3 / 2 = 3 destination rows: two rows of Y, then the two one-byte
  // chroma planes.
  Mat1 dst(3, 2);
  ASSERT_EQ(cvtColor(black, dst, 128), 0);
  // Black gives luma 16 because 17301504 is 16.5 · 2^20. Each chroma value is 128 because
  // 134742016 is 128.5 · 2^20.
  EXPECT_EQ(bytes(dst), (std::vector<uchar>{16, 16, 16, 16, 128, 128}));
  Mat3 white = pixelImage<3>(2, 2, {255, 255, 255});
  ASSERT_EQ(cvtColor(white, dst, 128), 0);
  // The luma weights add up to 900726, so 255 · 900726 plus the offset, shifted right by 20, gives
  // 235. Each chroma row's weights add up to 1, so white still gives 128.
  EXPECT_EQ(bytes(dst), (std::vector<uchar>{235, 235, 235, 235, 128, 128}));
}

// Plain reference of the planar 4:2:0 layout: Y plane, then the first and second
// chroma planes, chroma from the top-left pixel of each 2 x 2 block.
std::vector<uchar> planarReference(const Mat3& src, int blue, bool uFirst) {
  // The caller must give even width and height, since each chroma plane is (w/2) · (h/2) bytes and
  // takes one sample from each 2 x 2 block.
  const int w = src.cols, h = src.rows;
  std::vector<uchar> out(w * h * 3 / 2);
  // blue is the sample index of blue (0 or 2), and blue ^ 2 is the index of red.
  auto rgb = [&](int r, int c, int* R, int* G, int* B) {
    const uchar* p = src.ptr(r) + 3 * c;
    *R = p[blue ^ 2];
    *G = p[1];
    *B = p[blue];
  };
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int R, G, B;
      rgb(r, c, &R, &G, &B);
      // Weights are in 2^20 fixed point. The added constant places the result at 16 with rounding,
      // and saturateToUchar clamps it.
      out[r * w + c] = saturateToUchar((269484 * R + 528482 * G + 102760 * B + 17301504) >> 20);
    }
  const int plane = (w / 2) * (h / 2);
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      int R, G, B;
      rgb(2 * r, 2 * c, &R, &G, &B);
      const uchar u = saturateToUchar((-155188 * R - 305135 * G + 460324 * B + 134742016) >> 20);
      const uchar v = saturateToUchar((460324 * R - 385875 * G - 74448 * B + 134742016) >> 20);
      // For a 4 x 4 source, uFirst puts U at bytes 16..19 and V at 20..23. If uFirst is false, the
      // two planes swap places.
      out[w * h + (uFirst ? 0 : plane) + r * (w / 2) + c] = u;
      out[w * h + (uFirst ? plane : 0) + r * (w / 2) + c] = v;
    }
  return out;
}

// Widths around the 32-pixel step, and colours across the whole cube (every channel
// takes all 256 values) in a 4096-pixel-wide image, against the plain reference.
TEST(CvtColor, PlanarMatchesReferenceAcrossTailsAndColours) {
  struct Case {
    int code, blue;
    bool uFirst;
  };
  // Each entry gives a code, the index of blue in the source pixel, and whether U comes before V.
  const std::vector<Case> codes{{127, 2, true}, {128, 0, true}, {131, 2, false}, {132, 0, false}};
  for (int w : {2, 4, 14, 16, 18, 30, 32, 34, 62, 64, 66, 98}) {
    Mat3 src(4, w);
    // The seed w makes the bytes differ from one width to the next.
    for (int i = 0; i < 4 * w * 3; ++i) src.data[i] = static_cast<uchar>(i * 89 + w);
    Mat4 src4(4, w);
    for (int i = 0; i < 4 * w; ++i) {
      // The four-sample copy has the same three colour samples, but a varying fourth byte.
      std::memcpy(src4.data + 4 * i, src.data + 3 * i, 3);
      src4.data[4 * i + 3] = static_cast<uchar>(i);
    }
    for (const Case& c : codes) {
      // Six rows are 4 · 3 / 2, which is the planar size for a 4-row source.
      Mat1 dst(6, w), dst4(6, w);
      ASSERT_EQ(cvtColor(src, dst, c.code), 0);
      ASSERT_EQ(bytes(dst), planarReference(src, c.blue, c.uFirst)) << w << " " << c.code;
      // The four-sample codes follow their three-sample twins at code + 2.
      ASSERT_EQ(cvtColor(src4, dst4, c.code + 2), 0);
      ASSERT_EQ(bytes(dst4), bytes(dst)) << w << " " << c.code + 2;
    }
  }
  const int w = 4096, h = 8;
  Mat3 src(h, w);
  // Each batch fills 4096 · 8 = 32768 pixels, and first advances by 32768 · 11. This makes
  // consecutive batches continue the same 11-step colour sequence with no overlap.
  for (int64_t first = 0; first < (int64_t{1} << 24); first += int64_t{w} * h * 11) {
    for (int64_t i = 0; i < int64_t{w} * h; ++i) {
      // Pixel i of block row r, column c: its colour steps by 11 per block so that
      // the top-left pixels (the chroma samples) sweep the cube as well.
      const int64_t c = (first + i * 11) & 0xffffff;
      src.data[3 * i] = static_cast<uchar>(c);
      src.data[3 * i + 1] = static_cast<uchar>(c >> 8);
      src.data[3 * i + 2] = static_cast<uchar>(c >> 16);
    }
    // Only codes 128 and 131 run in the sweep. Together they cover both blue positions and both
    // chroma orders.
    for (const Case& c : {codes[1], codes[2]}) {
      Mat1 dst(h * 3 / 2, w);
      ASSERT_EQ(cvtColor(src, dst, c.code), 0);
      ASSERT_EQ(bytes(dst), planarReference(src, c.blue, c.uFirst)) << first << " " << c.code;
    }
  }
}

// A 6 x 10 source has even sides that are not multiples of the block widths, and it needs 9
// destination rows.
TEST(CvtColor, PlanarLayoutOfEveryCode) {
  Mat3 src(6, 10);
  for (int i = 0; i < 6 * 10 * 3; ++i) src.data[i] = static_cast<uchar>(i * 53 + 11);
  struct Case {
    int code, blue;
    bool uFirst;
  };
  for (const Case& c : std::vector<Case>{{127, 2, true}, {128, 0, true}, {131, 2, false},
                                         {132, 0, false}}) {
    Mat1 dst(9, 10);
    ASSERT_EQ(cvtColor(src, dst, c.code), 0) << c.code;
    EXPECT_EQ(bytes(dst), planarReference(src, c.blue, c.uFirst)) << c.code;
  }
  // Codes 129/130/133/134 take four-channel sources.
  Mat4 src4(6, 10);
  // The alpha byte is set to 99 to show that the four-sample codes produce the same bytes as the
  // three-sample reference.
  for (int i = 0; i < 6 * 10; ++i) {
    std::memcpy(src4.data + 4 * i, src.data + 3 * i, 3);
    src4.data[4 * i + 3] = 99;
  }
  for (const Case& c : std::vector<Case>{{129, 2, true}, {130, 0, true}, {133, 2, false},
                                         {134, 0, false}}) {
    Mat1 dst(9, 10);
    ASSERT_EQ(cvtColor(src4, dst, c.code), 0) << c.code;
    EXPECT_EQ(bytes(dst), planarReference(src, c.blue, c.uFirst)) << c.code;
  }
}

TEST(CvtColor, PlanarChromaRowsOnFourByFour) {
  // Rows differ so the two chroma rows of each plane are distinguishable.
  Mat3 src(4, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      uchar* p = src.ptr(r) + 3 * c;
      p[0] = static_cast<uchar>(40 * r + 10 * c);
      p[1] = static_cast<uchar>(200 - 30 * r);
      p[2] = static_cast<uchar>(60 * r + 5);
    }
  // In this 4 x 4 image, sample 0 varies with the column while samples 1 and 2 vary only with the
  // row.
  const std::vector<uchar> ref = planarReference(src, 2, true);
  Mat1 dst(6, 4);
  ASSERT_EQ(cvtColor(src, dst, 127), 0);
  // U rows 0 and 1 at destination row 4, offsets 0 and 2; V at row 5.
  EXPECT_EQ(dst.ptr(4)[0], ref[16]);
  EXPECT_EQ(dst.ptr(4)[2], ref[18]);
  EXPECT_EQ(dst.ptr(5)[0], ref[20]);
  EXPECT_EQ(dst.ptr(5)[2], ref[22]);
  Mat1 swapped(6, 4);
  // Code 131 swaps the planes relative to code 127, so row 4 of one must equal row 5 of the other.
  ASSERT_EQ(cvtColor(src, swapped, 131), 0);
  EXPECT_EQ(std::vector<uchar>(swapped.ptr(4), swapped.ptr(4) + 4),
            std::vector<uchar>(dst.ptr(5), dst.ptr(5) + 4));
  EXPECT_EQ(std::vector<uchar>(swapped.ptr(5), swapped.ptr(5) + 4),
            std::vector<uchar>(dst.ptr(4), dst.ptr(4) + 4));
}

TEST(CvtColor, OnePixelSource) {
  Mat3 src = pixelImage<3>(1, 1, {10, 20, 30});
  Mat1 dst(1, 1);
  ASSERT_EQ(cvtColor(src, dst, 6), 0);
  EXPECT_EQ(dst.data[0], 22);
}

// --- Vector blocks of 16 pixels and their tails, against plain references ---

// A source of rows x cols pixels of cn samples with varied bytes; pad > 0 gives rows
// with pad bytes after each (a hand-set step over borrowed memory).
template <int cn>
struct Source {
  // The pixels live in buf, and m borrows that memory instead of owning it.
  std::vector<uchar> buf;
  Mat_<uchar, cn> m;
  // buf holds rows · (cols · cn + pad) bytes plus one more. The pattern also fills the padding, so
  // stray reads or copies of padding change the results.
  Source(int rows, int cols, int pad, int seed)
      : buf(static_cast<size_t>(rows) * (cols * cn + pad) + 1),
        m(rows, cols, static_cast<void*>(buf.data())) {
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uchar>(i * 167 + seed);
    // The step is set after construction so that m's rows start every cols · cn + pad bytes.
    m.step = cols * cn + pad;
  }
};

// The widths sit below, at and above the 16-pixel block size and its multiples, so both full
// blocks and tails of every length get run.
const int kTailWidths[] = {1, 2, 7, 15, 16, 17, 31, 33, 37};

// Codes 6, 7, 10, 11: gray from samples 0, 1, 2 with blue at 0 (6, 10) or 2 (7, 11).
template <int cn>
void checkGray(int code, int rows, int cols, int pad) {
  Source<cn> src(rows, cols, pad, code + cols);
  // The destination padding starts as 0xEE so that any write past cols can be seen afterwards.
  std::vector<uchar> out(static_cast<size_t>(rows) * (cols + pad), 0xEE);
  Mat1 dst(rows, cols, static_cast<void*>(out.data()));
  dst.step = cols + pad;
  ASSERT_EQ(cvtColor(src.m, dst, code), 0);
  // Codes 6 and 10 have blue at sample 0, and codes 7 and 11 have blue at sample 2.
  const bool blueFirst = code == 6 || code == 10;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const uchar* p = src.m.ptr(r) + cn * c;
      const int R = p[blueFirst ? 2 : 0], G = p[1], B = p[blueFirst ? 0 : 2];
      ASSERT_EQ(dst.ptr(r)[c], (4899 * R + 9617 * G + 1868 * B + 8192) >> 14)
          << "code " << code << " " << rows << "x" << cols << " pad " << pad << " at " << r
          << "," << c;
    }
  // Every pad byte after each row must still be 0xEE.
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < pad; ++k) ASSERT_EQ(dst.ptr(r)[cols + k], 0xEE) << "wrote the padding";
}

TEST(CvtColor, GrayAcrossTailsAndPaddedRows) {
  for (int cols : kTailWidths)
    for (int pad : {0, 5}) {
      checkGray<3>(6, 3, cols, pad);
      checkGray<3>(7, 3, cols, pad);
      checkGray<4>(10, 3, cols, pad);
      checkGray<4>(11, 3, cols, pad);
    }
}

// Codes 0..5: the samples of the three colours in the destination order, alpha kept
// from four-sample sources or opaque.
template <int scn, int dcn>
void checkReorder(int code, int rows, int cols, int pad, bool inPlace) {
  Source<scn> src(rows, cols, pad, 3 * code + cols);
  // The source is copied first because an in-place call overwrites the bytes the expected values
  // come from.
  const std::vector<uchar> before = src.buf;
  std::vector<uchar> out(static_cast<size_t>(rows) * (cols * dcn + pad), 0xEE);
  // In-place runs are used only when source and destination pixels are the same size, so both
  // share one step.
  Mat_<uchar, dcn> dst(rows, cols, inPlace ? static_cast<void*>(src.buf.data())
                                           : static_cast<void*>(out.data()));
  dst.step = cols * dcn + pad;
  ASSERT_EQ(cvtColor(src.m, dst, code), 0);
  // Codes 0 and 1 keep the sample order. Codes 2 to 5 send source sample 0 to destination sample 2
  // and the reverse.
  const int blue = code == 0 || code == 1 ? 0 : 2;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const uchar* s = before.data() + static_cast<size_t>(r) * src.m.step + scn * c;
      const uchar* d = dst.ptr(r) + dcn * c;
      const std::string at = "code " + std::to_string(code) + " " + std::to_string(scn) +
                             "->" + std::to_string(dcn) + " width " + std::to_string(cols) +
                             " pad " + std::to_string(pad) + (inPlace ? " in place" : "") +
                             " pixel " + std::to_string(r) + "," + std::to_string(c);
      ASSERT_EQ(d[blue], s[0]) << at;
      ASSERT_EQ(d[1], s[1]) << at;
      ASSERT_EQ(d[blue ^ 2], s[2]) << at;
      // A four-sample destination keeps the source's fourth byte when there is one, and otherwise
      // gets 255.
      if (dcn == 4) {
        ASSERT_EQ(d[3], scn == 4 ? s[3] : 255) << at;
      }
    }
  // The padding is checked only for separate buffers. In place it holds the source pattern, not
  // 0xEE.
  if (!inPlace) {
    for (int r = 0; r < rows; ++r)
      for (int k = 0; k < pad; ++k) ASSERT_EQ(dst.ptr(r)[cols * dcn + k], 0xEE) << "padding";
  }
}

TEST(CvtColor, ReorderAcrossTailsPaddedRowsAndInPlace) {
  for (int cols : kTailWidths)
    for (int pad : {0, 5}) {
      // Codes 1, 3 and 4 produce three-sample destinations. Codes 0, 2 and 5 produce four-sample
      // destinations.
      for (int code : {1, 3, 4}) {
        checkReorder<3, 3>(code, 3, cols, pad, false);
        checkReorder<3, 3>(code, 3, cols, pad, true);
        checkReorder<4, 3>(code, 3, cols, pad, false);
      }
      for (int code : {0, 2, 5}) {
        checkReorder<3, 4>(code, 3, cols, pad, false);
        checkReorder<4, 4>(code, 3, cols, pad, false);
        checkReorder<4, 4>(code, 3, cols, pad, true);
      }
    }
}

// Codes 82 (blue at 0) and 83 (blue at 2): luma, then the red and blue differences.
std::vector<uchar> lumaChromaReference(const uchar* p, bool blueFirst) {
  // Worked example: with R=200, G=100, B=50 this gives y=124, v=195 and u=92, the same as the code
  // 83 test above.
  const int R = p[blueFirst ? 2 : 0], G = p[1], B = p[blueFirst ? 0 : 2];
  const int y = (4899 * R + 9617 * G + 1868 * B + 8192) >> 14;
  const int v = ((R - y) * 14369 + (128 << 14) + 8192) >> 14;
  const int u = ((B - y) * 8061 + (128 << 14) + 8192) >> 14;
  // y cannot go beyond 0..255 because its weights add up to 2^14. v and u can, so all three are
  // clamped.
  return {saturateToUchar(y), saturateToUchar(v), saturateToUchar(u)};
}

template <int cn>
void checkLumaChroma(int code, int rows, int cols, int pad) {
  // Four-sample sources are read at cn · c, and their fourth byte is ignored.
  Source<cn> src(rows, cols, pad, code + cols);
  std::vector<uchar> out(static_cast<size_t>(rows) * (cols * 3 + pad), 0xEE);
  Mat3 dst(rows, cols, static_cast<void*>(out.data()));
  dst.step = cols * 3 + pad;
  ASSERT_EQ(cvtColor(src.m, dst, code), 0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      ASSERT_EQ(std::vector<uchar>(dst.ptr(r) + 3 * c, dst.ptr(r) + 3 * c + 3),
                lumaChromaReference(src.m.ptr(r) + cn * c, code == 82))
          << "code " << code << " cn " << cn << " width " << cols << " pad " << pad << " at "
          << r << "," << c;
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < pad; ++k) ASSERT_EQ(dst.ptr(r)[cols * 3 + k], 0xEE) << "padding";
}

TEST(CvtColor, LumaChromaAcrossTailsAndPaddedRows) {
  for (int cols : kTailWidths)
    for (int pad : {0, 5})
      for (int code : {82, 83}) {
        checkLumaChroma<3>(code, 3, cols, pad);
        checkLumaChroma<4>(code, 3, cols, pad);
      }
}

// Every colour (every 7th under emulation), in rows that leave a tail, against the
// formula: the vector colour differences take another arithmetic form.
TEST(CvtColor, LumaChromaMatchesFormulaOnEveryColour) {
#if defined(__aarch64__)
  // With stride 7, each batch continues one 7-step colour sequence without overlap, so roughly
  // 2^24 / 7 colours are checked.
  const int64_t stride = 7;
#else
  const int64_t stride = 1;
#endif
  // 4099 columns leave a three-pixel tail in each row, as in the gray sweep.
  const int cols = 4099, rows = 64;
  Mat3 src(rows, cols), dst(rows, cols);
  int64_t mismatches = 0;
  for (int64_t first = 0; first < (int64_t{1} << 24); first += int64_t{rows} * cols * stride) {
    for (int64_t i = 0; i < int64_t{rows} * cols; ++i) {
      const int64_t colour = (first + i * stride) & 0xffffff;
      for (int k = 0; k < 3; ++k) src.data[i * 3 + k] = static_cast<uchar>(colour >> (8 * k));
    }
    ASSERT_EQ(cvtColor(src, dst, 82), 0);
    for (int64_t i = 0; i < int64_t{rows} * cols; ++i) {
      const std::vector<uchar> want = lumaChromaReference(src.data + 3 * i, true);
      if (std::vector<uchar>(dst.data + 3 * i, dst.data + 3 * i + 3) != want &&
          ++mismatches <= 3)
        ADD_FAILURE() << "pixel " << +src.data[3 * i] << "," << +src.data[3 * i + 1] << ","
                      << +src.data[3 * i + 2];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The gray block kernels and their intrinsics forms (the same code off aarch64) on
// every count up to 70 pixels: the same bytes, the same count done, nothing written
// past it.
TEST(CvtColor, GrayBlockKernelsMatchIntrinsics) {
  using Kernel = int64_t (*)(const uint8_t*, uint8_t*, int64_t, const uint8_t*);
  struct Case {
    int cn;
    Kernel kernel, intrinsics;
  };
  const uint8_t digits[6] = {7, 37, 19, 76, 145, 35};  // blue first: 1868, 9617, 4899
  for (const Case& c : {Case{3, vistrel_gray3_blocks, vistrel_gray3_blocks_intrinsics},
                        Case{4, vistrel_gray4_blocks, vistrel_gray4_blocks_intrinsics}}) {
    std::vector<uint8_t> src(c.cn * 70);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 113 + 29);
    for (int64_t n = 0; n <= 70; ++n) {
      // The 80-byte outputs are larger than the 70-pixel maximum, so any write past the count done
      // is caught.
      std::vector<uint8_t> a(80, 0xEE), b(80, 0xEE);
      const int64_t doneA = c.kernel(src.data(), a.data(), n, digits);
      const int64_t doneB = c.intrinsics(src.data(), b.data(), n, digits);
      // The kernels handle only whole 16-pixel blocks and return how many pixels they did. For
      // example, n = 37 gives 32, and the 5 pixels left belong to the caller's tail.
      ASSERT_EQ(doneA, n / 16 * 16) << c.cn << " " << n;
      ASSERT_EQ(doneB, doneA) << c.cn << " " << n;
      ASSERT_EQ(a, b) << c.cn << " " << n;
      for (int64_t i = 0; i < doneA; ++i) {
        const uint8_t* p = src.data() + c.cn * i;
        ASSERT_EQ(a[i], (1868 * p[0] + 9617 * p[1] + 4899 * p[2] + 8192) >> 14)
            << c.cn << " " << n << " " << i;
      }
      // Every byte after the completed blocks must still hold its 0xEE fill.
      for (int64_t i = doneA; i < 80; ++i) ASSERT_EQ(a[i], 0xEE) << c.cn << " " << n << " " << i;
    }
  }
}

// Every rejected call leaves the destination untouched and says why on stderr.
TEST(CvtColor, RejectedCallsWriteNothing) {
  Mat3 src = pixelImage<3>(4, 4, {1, 2, 3});
  struct Case {
    int code, dstRows, dstCols;
  };
  // Codes 8, 12, 81, 84, 126, 135, −1 and 100000 are unknown. The remaining cases use known codes
  // with a destination of the wrong shape or sample count for a 4 x 4 three-sample source.
  for (const Case& c : std::vector<Case>{
           {8, 4, 4}, {12, 4, 4}, {81, 4, 4}, {84, 4, 4}, {126, 4, 4}, {135, 4, 4},
           {-1, 4, 4}, {100000, 4, 4},
           {7, 4, 5},     // column count differs
           {7, 3, 4},     // too few rows for the row loop
           {1, 4, 4},     // three-channel destination needed
           {82, 4, 4},    // three samples per pixel into one channel
           {127, 4, 4},   // planar needs 6 rows
           {128, 7, 4}}) {
    // The destination is filled with 77 so that a refused call that wrote anyway would fail.
    Mat1 dst(c.dstRows, c.dstCols, Scalar(77.0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(cvtColor(src, dst, c.code), IMGPROC_BAD_ARGUMENT) << c.code;
    // Each refusal must print a line containing "Error: ", which is why stderr is captured.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: "), std::string::npos);
    for (uchar v : bytes(dst)) ASSERT_EQ(v, 77) << c.code;
  }
}

TEST(CvtColor, UnknownCodeMessage) {
  Mat3 src = pixelImage<3>(2, 2, {1, 2, 3});
  Mat1 dst(2, 2);
  testing::internal::CaptureStderr();
  cvtColor(src, dst, 8);
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind at position 0 checks that the message begins with this text. The file name that follows
  // it is not checked.
  EXPECT_EQ(err.rfind("Error: \"Unknown/unsupported color conversion code\", file: ", 0), 0u)
      << err;
  EXPECT_NE(err.find("func: cvtColor, line: "), std::string::npos);
}

TEST(CvtColor, EmptyOrOddInputs) {
  Mat3 empty;
  Mat1 dst(2, 2, Scalar(5.0));
  testing::internal::CaptureStderr();
  EXPECT_EQ(cvtColor(empty, dst, 7), IMGPROC_BAD_ARGUMENT);
  Mat3 odd = pixelImage<3>(3, 4, {1, 2, 3});
  Mat1 planar(4, 4, Scalar(5.0));
  // A 3-row source is refused for planar code 128, even though 3 · 3 / 2 rounds down to 4 rows,
  // the height of this destination.
  EXPECT_EQ(cvtColor(odd, planar, 128), IMGPROC_BAD_ARGUMENT);
  Mat3 src = pixelImage<3>(2, 2, {1, 2, 3});
  Mat1 none;
  // A default-constructed destination is refused as well.
  EXPECT_EQ(cvtColor(src, none, 7), IMGPROC_BAD_ARGUMENT);
  // The captured messages are discarded. This test only checks return codes and untouched bytes.
  testing::internal::GetCapturedStderr();
  for (uchar v : bytes(dst)) EXPECT_EQ(v, 5);
  for (uchar v : bytes(planar)) EXPECT_EQ(v, 5);
}

// --- resize ---

Mat3 gridImage(int rows, int cols, int (*f)(int r, int c)) {
  // All three samples of a pixel get the same value f(r, c).
  Mat3 m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < 3; ++k) m.ptr(r)[3 * c + k] = static_cast<uchar>(f(r, c));
  return m;
}

// rowOf and colOf read sample k of every pixel along a row or column, as ints for easy comparison.
std::vector<int> rowOf(const Mat3& m, int r, int k = 0) {
  std::vector<int> v;
  for (int c = 0; c < m.cols; ++c) v.push_back(m.ptr(r)[3 * c + k]);
  return v;
}

std::vector<int> colOf(const Mat3& m, int c, int k = 0) {
  std::vector<int> v;
  for (int r = 0; r < m.rows; ++r) v.push_back(m.ptr(r)[3 * c + k]);
  return v;
}

TEST(Resize, BilinearUpscaleOfRamp) {
  static const int ramp[4] = {0, 100, 200, 255};
  Mat3 src = gridImage(4, 4, [](int, int c) { return ramp[c]; });
  Mat3 dst(8, 8);
  ASSERT_EQ(resize(src, dst, INTER_LINEAR), 0);
  // Worked example: 4 → 8 columns give fx = (dx + 0.5) · 0.5 − 0.5. For dx = 5 that is sx = 2 with
  // weights 1536 and 512, so 200 · 1536 + 255 · 512 = 437760, which divided by 2048 is 213.75 and
  // rounds to 214. Column 7 is past the last source column and copies 255.
  const std::vector<int> want = {0, 25, 75, 125, 175, 214, 241, 255};
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rowOf(dst, r, k), want) << r;
}

TEST(Resize, BilinearUpscaleOfGrid) {
  Mat3 src = gridImage(4, 4, [](int r, int c) { return 10 * r + c; });
  Mat3 dst(8, 8);
  ASSERT_EQ(resize(src, dst, INTER_LINEAR), 0);
  EXPECT_EQ(rowOf(dst, 0), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(rowOf(dst, 7), (std::vector<int>{30, 30, 31, 31, 32, 32, 33, 33}));
}

// Shrinking 12 → 4 puts every sample point exactly on a source column: (dx + 0.5) · 3 − 0.5 gives
// 1, 4, 7, 10. So the second weight is 0 and no neighbours are mixed.
TEST(Resize, BilinearDownscaleSamplesWithoutAveraging) {
  Mat3 src = gridImage(12, 12, [](int, int c) { return 10 * c; });
  Mat3 dst(4, 4);
  ASSERT_EQ(resize(src, dst, INTER_LINEAR), 0);
  // Each value is 10 times the sampled source column.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(rowOf(dst, r), (std::vector<int>{10, 40, 70, 100}));
  Mat3 srcRows = gridImage(12, 12, [](int r, int) { return 10 * r; });
  ASSERT_EQ(resize(srcRows, dst, INTER_LINEAR), 0);
  EXPECT_EQ(colOf(dst, 2), (std::vector<int>{10, 40, 70, 100}));
}

TEST(Resize, BilinearColumnWeights) {
  struct Case {
    int src, dst;
    std::vector<int> left, w0, w1;
    int xlim;
  };
  // Each case lists, per destination column, the left source column, its two weights out of 2048,
  // and the returned count. In these three cases the count is the first column clamped to the
  // right edge, or the destination width when no column is clamped.
  for (const Case& c : std::vector<Case>{
           {4, 8, {0, 0, 0, 1, 1, 2, 2, 3},
            {2048, 1536, 512, 1536, 512, 1536, 512, 2048},
            {0, 512, 1536, 512, 1536, 512, 1536, 0}, 7},
           {5, 7, {0, 0, 1, 2, 2, 3, 4},
            {2048, 878, 1463, 2048, 585, 1170, 2048},
            {0, 1170, 585, 0, 1463, 878, 0}, 6},
           {12, 4, {1, 4, 7, 10}, {2048, 2048, 2048, 2048}, {0, 0, 0, 0}, 4}}) {
    // The table has one entry per destination sample (three per pixel), and alpha holds a weight
    // pair for each entry.
    std::vector<int> xofs(c.dst * 3);
    std::vector<short> alpha(c.dst * 3 * 2);
    // xofs stores left · cn + k, the byte offset of the left sample in a source row.
    EXPECT_EQ(linearColumnTable(c.src, c.dst, 3, xofs.data(), alpha.data()), c.xlim);
    for (int dx = 0; dx < c.dst; ++dx)
      for (int k = 0; k < 3; ++k) {
        const int j = dx * 3 + k;
        EXPECT_EQ(xofs[j], c.left[dx] * 3 + k) << c.src << "->" << c.dst << " column " << dx;
        EXPECT_EQ(alpha[2 * j], c.w0[dx]) << c.src << "->" << c.dst << " column " << dx;
        EXPECT_EQ(alpha[2 * j + 1], c.w1[dx]) << c.src << "->" << c.dst << " column " << dx;
      }
  }
}

// Plain reference of the bilinear path written from its formulas, without the
// row cache: recomputes both rows for every destination row.
template <int cn>
Mat_<uchar, cn> bilinearReference(const Mat_<uchar, cn>& src, int dr, int dc) {
  // Destination pixel centres are mapped back with scale src / dst and a half-pixel offset, as the
  // formulas below show.
  Mat_<uchar, cn> dst(dr, dc);
  const double kx = 1.0 / (static_cast<double>(dc) / src.cols);
  const double ky = 1.0 / (static_cast<double>(dr) / src.rows);
  for (int dy = 0; dy < dr; ++dy) {
    float fy = static_cast<float>((dy + 0.5) * ky - 0.5);
    const int sy = floorToInt(fy);
    fy -= static_cast<float>(sy);
    // Row weights are in units of 2048. sy below 0 or past the last row is handled by clamping r0
    // and r1, not by changing the weights.
    const int b0 = saturateToShort((1.f - fy) * 2048.f), b1 = saturateToShort(fy * 2048.f);
    const int r0 = std::min(std::max(sy, 0), src.rows - 1);
    const int r1 = std::min(std::max(sy + 1, 0), src.rows - 1);
    for (int dx = 0; dx < dc; ++dx) {
      float fx = static_cast<float>((dx + 0.5) * kx - 0.5);
      int sx = floorToInt(fx);
      fx -= static_cast<float>(sx);
      // On the left edge the column snaps to 0 and takes its full weight.
      if (sx < 0) sx = 0, fx = 0.f;
      bool edge = false;
      // On the right edge the last column is used alone with weight 2048, which matches the edge
      // case of the column table.
      if (sx + 1 >= src.cols) sx = src.cols - 1, fx = 0.f, edge = true;
      const int a0 = saturateToShort((1.f - fx) * 2048.f), a1 = saturateToShort(fx * 2048.f);
      for (int k = 0; k < cn; ++k) {
        auto h = [&](int r) {
          const uchar* s = src.ptr(r);
          return edge ? s[cn * sx + k] * 2048 : s[cn * sx + k] * a0 + s[cn * (sx + 1) + k] * a1;
        };
        // h(r) is a sample times 2^11. Shifting right by 4 and multiplying by a weight out of 2^11
        // gives 2^18 scale, and >> 16 brings it to 2^2. The sum plus 2, shifted right by 2, rounds
        // back to a byte.
        const int v = (((b0 * (h(r0) >> 4)) >> 16) + ((b1 * (h(r1) >> 4)) >> 16) + 2) >> 2;
        dst.ptr(dy)[cn * dx + k] = static_cast<uchar>(v);
      }
    }
  }
  return dst;
}

TEST(Resize, BilinearMatchesReferenceOnOddSizes) {
  Mat3 src(37, 17);
  for (int i = 0; i < 37 * 17 * 3; ++i) src.data[i] = static_cast<uchar>((i * 97 + i / 7) & 0xFF);
  struct Case {
    int rows, cols;
  };
  for (const Case& c : std::vector<Case>{{4, 4}, {15, 7}, {74, 34}, {100, 5}, {6, 61}, {36, 17}}) {
    Mat3 dst(c.rows, c.cols);
    ASSERT_EQ(resize(src, dst, INTER_LINEAR), 0);
    Mat3 ref = bilinearReference(src, c.rows, c.cols);
    EXPECT_EQ(bytes(dst), bytes(ref)) << c.rows << "x" << c.cols;
  }
}

// Halving both sides: widths around the 16-pixel step of the vector path, every pixel
// size, against the general formulas.
template <int cn>
void expectHalvingMatchesReference() {
  for (int w : {4, 7, 8, 9, 15, 16, 17, 33, 320})
    for (int h : {4, 5}) {
      // Halving puts each sample point at 2 · dx + 0.5, so the two neighbours get equal weights of
      // 1024.
      Mat_<uchar, cn> src(2 * h, 2 * w);
      for (int i = 0; i < 2 * h * 2 * w * cn; ++i)
        src.data[i] = static_cast<uchar>((i * 97 + i / 5) & 0xFF);
      Mat_<uchar, cn> dst(h, w);
      ASSERT_EQ(resize(src, dst, INTER_LINEAR), 0);
      EXPECT_EQ(bytes(dst), bytes(bilinearReference(src, h, w))) << cn << ": " << w << "x" << h;
    }
}

TEST(Resize, HalvingMatchesReference) {
  expectHalvingMatchesReference<1>();
  expectHalvingMatchesReference<3>();
  expectHalvingMatchesReference<4>();
}

// Every width tail of the 8-sample blocks of the horizontal pass (the last block overlaps
// the one before), the edge columns, upscales and downscales up to and beyond what 16- and
// 32-byte windows hold (then the scalar pass), sources narrower than a window, and rows
// computed one or two at a time, for every pixel size.
template <int cn>
void expectBilinearMatchesReference() {
  // Source widths 4 and 5 are narrower than one window. Widths 150 and up, with small
  // destinations, give large downscales.
  for (int sc : {4, 5, 17, 40, 64, 150})
    for (int dc : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 21, 30, 37, 53})
      for (int dr : {5, 7, 13}) {
        // The source has 9 rows, and destinations of 5, 7 and 13 rows need fresh source rows in
        // varying numbers per step.
        Mat_<uchar, cn> src(9, sc);
        for (int i = 0; i < 9 * sc * cn; ++i) src.data[i] = static_cast<uchar>((i * 89 + i / 3) & 0xFF);
        Mat_<uchar, cn> dst(dr, dc);
        ASSERT_EQ(resize(src, dst, INTER_LINEAR), 0);
        ASSERT_EQ(bytes(dst), bytes(bilinearReference(src, dr, dc)))
            << cn << ": " << sc << "x9 -> " << dc << "x" << dr;
      }
}

TEST(Resize, BilinearMatchesReferenceOnEveryBlockTail) {
  expectBilinearMatchesReference<1>();
  expectBilinearMatchesReference<3>();
  expectBilinearMatchesReference<4>();
}

// A source whose last byte ends a readable page: the blocks' 16-byte windows at the right
// edge must stay inside the image (a read past it faults).
template <int cn>
void expectNoReadPastSource(int rows, int cols, int dr, int dc) {
  // The rows are packed with no padding, so n is the exact size of the source in bytes.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t n = static_cast<size_t>(rows) * cols * cn;
  // span rounds n up to whole pages, and one more page is mapped after it as a guard.
  const size_t span = (n + page - 1) / page * page;
  void* map = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uchar* base = static_cast<uchar*>(map);
  // The guard page is made unreadable, so touching any byte past the source stops the test.
  ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
  // The data is placed so that its last byte sits just before the guard page.
  uchar* data = base + span - n;
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uchar>(i * 53 + i / 11);
  const Mat_<uchar, cn> src(rows, cols, data);
  Mat_<uchar, cn> dst(dr, dc);
  ASSERT_EQ(resize(src, dst, INTER_LINEAR), 0);
  EXPECT_EQ(bytes(dst), bytes(bilinearReference(src, dr, dc))) << cn << ": " << cols << " -> " << dc;
  munmap(map, span + page);
}

TEST(Resize, BilinearReadsNothingPastTheSource) {
  expectNoReadPastSource<1>(5, 40, 7, 30);
  expectNoReadPastSource<1>(5, 17, 4, 33);
  expectNoReadPastSource<3>(5, 40, 7, 30);
  expectNoReadPastSource<3>(5, 6, 4, 11);
  expectNoReadPastSource<3>(5, 40, 4, 16);
  expectNoReadPastSource<4>(5, 40, 7, 21);
  expectNoReadPastSource<4>(5, 4, 4, 9);
}

// A 48 x 64 source is enlarged five times in each direction and compared byte for byte with the
// reference.
TEST(Resize, LargeDestinationUsesHeapScratch) {
  Mat3 src(48, 64);
  for (int i = 0; i < 48 * 64 * 3; ++i) src.data[i] = static_cast<uchar>(i * 13);
  Mat3 dst(240, 320);
  ASSERT_EQ(resize(src, dst, INTER_LINEAR), 0);
  EXPECT_EQ(bytes(dst), bytes(bilinearReference(src, 240, 320)));
}

// 4 → 8 repeats each source row and column twice, and 8 → 4 keeps the even ones.
TEST(Resize, Nearest) {
  Mat3 src = gridImage(4, 4, [](int r, int c) { return 10 * r + c; });
  Mat3 up(8, 8);
  ASSERT_EQ(resize(src, up, INTER_NEAREST), 0);
  EXPECT_EQ(rowOf(up, 0), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(colOf(up, 0), (std::vector<int>{0, 0, 10, 10, 20, 20, 30, 30}));
  Mat3 src8 = gridImage(8, 8, [](int r, int c) { return 10 * r + c; });
  Mat3 down(4, 4);
  ASSERT_EQ(resize(src8, down, INTER_NEAREST), 0);
  EXPECT_EQ(rowOf(down, 0), (std::vector<int>{0, 2, 4, 6}));
  EXPECT_EQ(colOf(down, 0), (std::vector<int>{0, 20, 40, 60}));
  // Pixels move whole: channels stay together.
  Mat3 colour(4, 4);
  for (int i = 0; i < 48; ++i) colour.data[i] = static_cast<uchar>(i);
  Mat3 out(4, 8);
  ASSERT_EQ(resize(colour, out, INTER_NEAREST), 0);
  // Destination pixel 2 of row 1 must hold all three samples of source pixel 1.
  EXPECT_EQ(0, std::memcmp(out.ptr(1) + 6, colour.ptr(1) + 3, 3));
}

TEST(Resize, SameSizeCopiesForEveryMode) {
  Mat3 src = gridImage(5, 6, [](int r, int c) { return r * 6 + c; });
  // When the sizes already match, every mode 0 to 4 copies the source into the existing buffer,
  // including modes that fail on a real resize.
  for (int mode = 0; mode < 5; ++mode) {
    Mat3 same(5, 6);
    uchar* buf = same.data;
    ASSERT_EQ(resize(src, same, mode), 0) << mode;
    EXPECT_EQ(same.data, buf);
    EXPECT_EQ(bytes(same), bytes(src));
  }
}

TEST(Resize, UnimplementedModesWriteNothing) {
  Mat3 src = gridImage(5, 5, [](int r, int c) { return r + c; });
  // Modes 2, 3 and 4 are refused with IMGPROC_NOT_IMPLEMENTED once the sizes differ.
  for (int mode : {2, 3, 4}) {
    Mat3 dst(8, 8, Scalar::all(33.0));
    EXPECT_EQ(resize(src, dst, mode), IMGPROC_NOT_IMPLEMENTED);
    for (uchar v : bytes(dst)) ASSERT_EQ(v, 33);
  }
}

TEST(Resize, PreconditionsWriteNothing) {
  Mat3 src = gridImage(5, 5, [](int r, int c) { return r + c; });
  Mat3 small = gridImage(3, 8, [](int, int) { return 1; });
  Mat3 empty;
  struct Case {
    const Mat3* src;
    int rows, cols, mode;
  };
  testing::internal::CaptureStderr();
  // Cases: modes −1 and 5, a 3-row destination, a 2-column destination, a 3-row source and an
  // empty source. Four rows and columns pass elsewhere in this file.
  for (const Case& c : std::vector<Case>{{&src, 8, 8, -1}, {&src, 8, 8, 5}, {&src, 3, 8, 1},
                                         {&src, 8, 2, 1}, {&small, 8, 8, 1}, {&empty, 8, 8, 0}}) {
    Mat3 dst(c.rows, c.cols, Scalar::all(33.0));
    EXPECT_EQ(resize(*c.src, dst, c.mode), IMGPROC_BAD_ARGUMENT);
    for (uchar v : bytes(dst)) ASSERT_EQ(v, 33);
  }
  Mat3 none;
  // A default-constructed destination is refused.
  EXPECT_EQ(resize(src, none, 1), IMGPROC_BAD_ARGUMENT);
  testing::internal::GetCapturedStderr();
}

TEST(Resize, VerticalPassMatchesScalarFormulaOnEveryTail) {
  // The widths cover short tails, block multiples and a full 1920-sample row.
  for (int width : {1, 3, 7, 8, 15, 16, 17, 24, 31, 37, 1920}) {
    std::vector<int> r0(width), r1(width);
    for (int j = 0; j < width; ++j) {
      // Sums of two taps with weights up to 2049 in total: 0 .. 255 x 2049.
      r0[j] = (j * 40503 + 7) % (255 * 2049 + 1);
      r1[j] = (j * 91411 + 3) % (255 * 2049 + 1);
    }
    // The first sample of each row is set to the largest possible sum, so the top of the range is
    // always tested.
    r0[0] = 255 * 2049;
    r1[0] = 255 * 2049;
    const int* rows[2] = {r0.data(), r1.data()};
    for (auto w : std::vector<std::pair<short, short>>{{2048, 0}, {0, 2048}, {1536, 512},
                                                      {1025, 1024}, {878, 1170}}) {
      const short beta[2] = {w.first, w.second};
      std::vector<uchar> out(width + 1, 0xEE);
      // VResizeLinear mixes two rows of horizontal sums into bytes, using the same rounding as the
      // reference's last step.
      VResizeLinear()(rows, out.data(), beta, width);
      for (int j = 0; j < width; ++j) {
        const int v = (((w.first * (r0[j] >> 4)) >> 16) + ((w.second * (r1[j] >> 4)) >> 16) + 2) >> 2;
        ASSERT_EQ(out[j], std::min(v, 255)) << "width " << width << " sample " << j;
      }
      // The byte after the last sample must stay 0xEE, which shows the pass wrote only width
      // bytes.
      EXPECT_EQ(out[width], 0xEE);
    }
  }
}

TEST(AutoBuffer, InlineThenHeap) {
  // Eight elements fit inline. Sizes up to 8 use that space, and larger sizes move to the heap.
  AutoBuffer<int, 8> b(4);
  EXPECT_EQ(b.size(), 4u);
  int* inl = b;
  b.allocate(8);
  EXPECT_EQ(static_cast<int*>(b), inl);
  b.allocate(100);
  EXPECT_NE(static_cast<int*>(b), inl);
  EXPECT_EQ(b.size(), 100u);
  static_cast<int*>(b)[99] = 1;
  b.allocate(3);  // shrinking keeps the storage
  EXPECT_EQ(b.size(), 3u);
  // Deallocating returns to the inline storage, with its full capacity of 8 as the size.
  b.deallocate();
  EXPECT_EQ(static_cast<int*>(b), inl);
  EXPECT_EQ(b.size(), 8u);
}

// alignSize rounds up to the next multiple of the alignment and leaves exact multiples unchanged,
// for example 17 → 32 and 24 → 24 with 8.
TEST(AlignSize, RoundsUp) {
  EXPECT_EQ(alignSize(0, 16), 0u);
  EXPECT_EQ(alignSize(1, 16), 16u);
  EXPECT_EQ(alignSize(16, 16), 16u);
  EXPECT_EQ(alignSize(17, 16), 32u);
  EXPECT_EQ(alignSize(24, 8), 24u);
}

}  // namespace
}  // namespace zv_tinycv
