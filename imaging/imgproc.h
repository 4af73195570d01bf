// Colour-space conversion and resize of zv_tinycv images.
#pragma once

#include <cstddef>
#include <new>

#include "imaging/mat.h"

namespace zv_tinycv {

// Conversion codes understood by cvtColor.
enum ColorConversionCodes {
  COLOR_BGR2BGRA = 0,
  COLOR_BGRA2BGR = 1,
  COLOR_BGR2RGBA = 2,
  COLOR_RGBA2BGR = 3,
  COLOR_BGRA2RGB = 4,
  COLOR_RGB2BGRA = 5,
  COLOR_BGR2GRAY = 6,
  COLOR_RGB2GRAY = 7,
  COLOR_BGRA2GRAY = 10,
  COLOR_RGBA2GRAY = 11,
  COLOR_BGR2YUV = 82,
  COLOR_RGB2YUV = 83,
  COLOR_RGB2YUV_I420 = 127,
  COLOR_BGR2YUV_I420 = 128,
  COLOR_RGBA2YUV_I420 = 129,
  COLOR_BGRA2YUV_I420 = 130,
  COLOR_RGB2YUV_YV12 = 131,
  COLOR_BGR2YUV_YV12 = 132,
  COLOR_RGBA2YUV_YV12 = 133,
  COLOR_BGRA2YUV_YV12 = 134,
};

enum InterpolationFlags { INTER_NEAREST = 0, INTER_LINEAR = 1 };

// Results of cvtColor and resize besides 0 (success).
enum ImgprocStatus {
  IMGPROC_NOT_IMPLEMENTED = -1,  // resize: interpolation mode 2, 3 or 4
  IMGPROC_BAD_ARGUMENT = -2,     // a failed precondition; nothing was written
};

template <typename T>
struct ColorChannel;
template <>
struct ColorChannel<uchar> {
  static uchar max() { return 255; }
  static uchar half() { return 128; }
};

// Gray from three samples as their weighted sum in 14-bit fixed point, rounded.
// Where the weights allow it, whole blocks of 16 pixels take a vector path that gives
// the same results exactly (see the .cpp).
class RGB2Gray {
 public:
  RGB2Gray(int srccn, int blueIdx, const int* coeffs);
  void operator()(const uchar* src, uchar* dst, int n) const;

 private:
  int srccn_;
  bool split_ = false;     // the byte-split vector path is exact for these weights
  int w_[3];                       // weight per source sample
  uchar digits_[6] = {};           // weight k = 256 x digits_[k] + digits_[3 + k]
  friend class RGB2YCrCb_i;        // its luma is this gray
};

// Luma and two colour differences (Y, red difference, blue difference).
class RGB2YCrCb_i {
 public:
  RGB2YCrCb_i(int srccn, int blueIdx, const int* coeffs);
  void operator()(const uchar* src, uchar* dst, int n) const;

 private:
  int srccn_;
  int blueIdx_;
  int coeffs_[5];
  RGB2Gray gray_;
};

// Planar 4:2:0 conversion body over a range of row pairs.
template <int scn, int bIdx>
class RGB888toYUV420pInvoker {
 public:
  RGB888toYUV420pInvoker(const Mat_<uchar, scn>& src, Mat_<uchar, 1>* dst, int uIdx)
      : src_(src), dst_(dst), uIdx_(uIdx) {}
  void operator()(const Range& rowPairs) const;

 private:
  const Mat_<uchar, scn>& src_;
  Mat_<uchar, 1>* dst_;
  int uIdx_;
};

// Converts src into dst, which the caller has allocated with the size the code
// needs. Returns 0, or IMGPROC_BAD_ARGUMENT (with a line on stderr, dst untouched)
// when a size, channel count or the code does not fit.
template <typename T, int scn, int dcn>
int cvtColor(const Mat_<T, scn>& src, Mat_<T, dcn>& dst, int code);

// Scratch array with N elements of inline storage; larger requests go to the heap.
// A failed heap allocation leaves the buffer null with count 0.
template <typename T, size_t N>
class AutoBuffer {
 public:
  explicit AutoBuffer(size_t n) : ptr_(buf_), size_(N) { allocate(n); }
  ~AutoBuffer() { deallocate(); }
  AutoBuffer(const AutoBuffer&) = delete;
  AutoBuffer& operator=(const AutoBuffer&) = delete;

  void allocate(size_t n) {
    if (n <= size_) {
      size_ = n;
      return;
    }
    deallocate();
    if (n > N) {
      ptr_ = new (std::nothrow) T[n];
      size_ = ptr_ ? n : 0;
    }
  }
  void deallocate() {
    if (ptr_ != buf_) {
      delete[] ptr_;
      ptr_ = buf_;
      size_ = N;
    }
  }
  size_t size() const { return size_; }
  operator T*() { return ptr_; }
  operator const T*() const { return ptr_; }

 private:
  T* ptr_;
  size_t size_;
  alignas(16) T buf_[N];
};

// Horizontal pass of the bilinear resize: 8-bit samples to sums scaled by 2048.
struct HResizeLinear {
  void operator()(const uchar** src, int** dst, int count, const int* xofs, const short* alpha,
                  int dwidth, int cn, int xlim, int one) const;
};

// Vertical pass: two rows of sums and the row's two weights to one 8-bit row.
struct VResizeLinear {
  void operator()(const int** src, uchar* dst, const short* beta, int width) const;
};

// Column table of the bilinear resize from srcCols to dstCols pixels of cn samples:
// per destination sample its left source sample (xofs, dstCols x cn entries) and
// the weight pair (alpha, 2 per sample, 11-bit fixed point). Returns xlim, the first
// destination column that takes its edge sample alone.
int linearColumnTable(int srcCols, int dstCols, int cn, int* xofs, short* alpha);

// Scales src into dst at dst's current size. interpolation 0 nearest, 1 bilinear.
// Returns 0; IMGPROC_NOT_IMPLEMENTED for modes 2..4 on differing sizes;
// IMGPROC_BAD_ARGUMENT for another mode, an image smaller than 4 x 4 or without
// pixels (nothing written).
template <typename T, int cn>
int resize(const Mat_<T, cn>& src, Mat_<T, cn>& dst, int interpolation);

}  // namespace zv_tinycv
