// The image matrix and the small geometry types shared by every part of vistrel
// that touches pixels, with the aligned allocator that holds every pixel buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zv_tinycv {

typedef unsigned char uchar;
typedef unsigned short ushort;

// 16-byte aligned block of n bytes; the 8 bytes before it keep the address of the
// underlying allocation. Null (and a message on stderr) when the allocation fails.
void* fastMalloc(size_t n);
// Frees a block from fastMalloc; null is ignored. A pointer that fails the stored
// address test is reported on stderr and left alone.
void fastFree(void* p);

// Halves go away from zero: 2.5 -> 3, -2.5 -> -3.
int roundToInt(double x);
// Single precision form: x + 0.5f (or - 0.5f) in single precision, then truncated.
int roundToInt(float x);
int floorToInt(double x);
int floorToInt(float x);
uchar saturateToUchar(int v);
uchar saturateToUchar(double x);
short saturateToShort(float x);

// Rounds n up to a multiple of a (a power of two).
inline size_t alignSize(size_t n, int a) {
  return (n + static_cast<size_t>(a) - 1) & ~(static_cast<size_t>(a) - 1);
}

template <typename T, int m, int n>
class Matx {
 public:
  Matx() {
    for (int i = 0; i < m * n; ++i) val[i] = T(0);
  }
  T val[m * n];
};

template <typename T, int cn>
class Vec : public Matx<T, cn, 1> {
 public:
  Vec() : Matx<T, cn, 1>() {}
  T& operator[](int i) { return this->val[i]; }
  const T& operator[](int i) const { return this->val[i]; }
};

template <typename T>
class Scalar_ : public Vec<T, 4> {
 public:
  Scalar_() : Vec<T, 4>() {}
  Scalar_(T v0) : Vec<T, 4>() { this->val[0] = v0; }  // NOLINT: implicit by design
  Scalar_(T v0, T v1, T v2, T v3) : Vec<T, 4>() {
    this->val[0] = v0;
    this->val[1] = v1;
    this->val[2] = v2;
    this->val[3] = v3;
  }
  static Scalar_ all(T v) { return Scalar_(v, v, v, v); }
};
typedef Scalar_<double> Scalar;

template <typename T>
class Point_ {
 public:
  Point_() : x(0), y(0) {}
  Point_(T x_, T y_) : x(x_), y(y_) {}
  T x, y;
};
typedef Point_<int> Point;
typedef Point_<float> Point2f;

template <typename T>
inline Point_<T> operator-(const Point_<T>& a, const Point_<T>& b) {
  return Point_<T>(a.x - b.x, a.y - b.y);
}

template <typename T>
class Size_ {
 public:
  Size_() : width(0), height(0) {}
  Size_(T w, T h) : width(w), height(h) {}
  T width, height;
};
typedef Size_<int> Size;

template <typename T>
class Rect_ {
 public:
  Rect_() : x(0), y(0), width(0), height(0) {}
  Rect_(T x_, T y_, T w, T h) : x(x_), y(y_), width(w), height(h) {}
  Point_<T> tl() const { return Point_<T>(x, y); }
  T area() const { return width * height; }
  T x, y, width, height;
};
typedef Rect_<int> Rect;

// Intersection in place; an empty intersection becomes (0, 0, 0, 0).
template <typename T>
inline Rect_<T>& operator&=(Rect_<T>& a, const Rect_<T>& b) {
  const T left = a.x > b.x ? a.x : b.x;
  const T top = a.y > b.y ? a.y : b.y;
  const T right_a = a.x + a.width, right_b = b.x + b.width;
  const T bottom_a = a.y + a.height, bottom_b = b.y + b.height;
  a.width = (right_a < right_b ? right_a : right_b) - left;
  a.height = (bottom_a < bottom_b ? bottom_a : bottom_b) - top;
  a.x = left;
  a.y = top;
  if (a.width <= 0 || a.height <= 0) a = Rect_<T>();
  return a;
}

template <typename T>
inline Rect_<T> operator&(const Rect_<T>& a, const Rect_<T>& b) {
  Rect_<T> c = a;
  return c &= b;
}

template <typename T>
inline bool operator==(const Rect_<T>& a, const Rect_<T>& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

template <typename T>
inline bool operator!=(const Rect_<T>& a, const Rect_<T>& b) {
  return !(a == b);
}

// Half-open index range [start, end).
class Range {
 public:
  Range() : start(0), end(0) {}
  Range(int s, int e) : start(s), end(e) {}
  int start, end;
};

// Image of rows x cols pixels with cn interleaved channels; rows are contiguous
// (step = cols x cn elements). There is no sharing: copies, assignments and clones
// copy the pixels. The borrowing constructor is the one way to wrap memory that the
// matrix never frees.
template <typename T, int cn>
class Mat_ {
 public:
  Mat_() { zero(); }

  Mat_(int rows_, int cols_) { create(rows_, cols_, nullptr, true); }

  Mat_(int rows_, int cols_, const Scalar_<double>& s) {
    if (!create(rows_, cols_, nullptr, true)) return;
    T px[cn];
    for (int k = 0; k < cn; ++k) px[k] = static_cast<T>(saturateToUchar(s.val[k]));
    T* p = reinterpret_cast<T*>(data);
    const size_t count = static_cast<size_t>(rows) * cols;
    for (size_t i = 0; i < count; ++i)
      for (int k = 0; k < cn; ++k) p[i * cn + k] = px[k];
  }

  // Header over caller memory holding rows x cols x cn elements; never freed here.
  Mat_(int rows_, int cols_, void* borrowed) {
    if (borrowed == nullptr) {
      zero();
      return;
    }
    create(rows_, cols_, static_cast<uchar*>(borrowed), false);
  }

  Mat_(const Mat_& o) {
    zero();
    const size_t n = o.byteCount();
    if (n == 0 || o.data == nullptr) return;
    uchar* buf = static_cast<uchar*>(fastMalloc(n));
    if (buf == nullptr) return;
    std::memcpy(buf, o.data, n);
    adopt(buf, o.rows, o.cols, o.channels, true);
  }

  Mat_& operator=(const Mat_& o) {
    const size_t old_n = byteCount();
    const size_t n = o.data ? o.byteCount() : 0;
    if (owns && data != nullptr && old_n == n && n != 0) {
      // Same byte count: reuse the buffer (nothing to do when it already holds o).
      if (data != o.data) std::memcpy(data, o.data, n);
      adopt(data, o.rows, o.cols, o.channels, true);
      return *this;
    }
    if (n == 0) {
      release();
      return *this;
    }
    // o may be this matrix (a borrowing one): keep its shape before release().
    const int r = o.rows, c = o.cols, ch = o.channels;
    uchar* buf = static_cast<uchar*>(fastMalloc(n));
    if (buf != nullptr) std::memcpy(buf, o.data, n);
    release();
    if (buf != nullptr) adopt(buf, r, c, ch, true);
    return *this;
  }

  ~Mat_() { release(); }

  void release() {
    if (owns && data != nullptr) fastFree(data);
    zero();
  }

  Mat_ clone() const {
    Mat_ m;
    copyTo(m, Rect_<int>(0, 0, cols, rows));
    return m;
  }

  // Copies the whole image (rect with width or height <= 0) or one rectangle of it
  // into dst, reusing dst's buffer (owned or borrowed) when the byte count matches.
  // A rectangle reaching outside the image is clipped to it; one that misses the
  // image entirely leaves dst empty.
  void copyTo(Mat_& dst, const Rect_<int>& rect) const {
    if (data == nullptr) {
      dst.release();
      return;
    }
    Rect_<int> r(0, 0, cols, rows);
    if (rect.width > 0 && rect.height > 0) {
      r &= rect;
      if (r.width <= 0 || r.height <= 0) {
        dst.release();
        return;
      }
    }
    // dst may be this matrix: keep what is needed before dst.release() clears it.
    const int ch = channels;
    const size_t px = static_cast<size_t>(ch) * sizeof(T);
    const size_t len = px * r.width;
    const size_t n = len * r.height;
    const size_t src_step = static_cast<size_t>(step);
    const uchar* from = data + static_cast<size_t>(r.y) * src_step + r.x * px;
    if (dst.data != nullptr && n == dst.byteCount()) {
      if (dst.data != data) copyRows(dst.data, from, len, src_step, r.height);
      dst.adopt(dst.data, r.height, r.width, ch, dst.owns);
      return;
    }
    // A new buffer is filled before the old one goes, so a destination whose buffer
    // holds the source is copied correctly.
    uchar* buf = static_cast<uchar*>(fastMalloc(n));
    if (buf != nullptr) copyRows(buf, from, len, src_step, r.height);
    dst.release();
    if (buf != nullptr) dst.adopt(buf, r.height, r.width, ch, true);
  }

  Size_<int> size() const { return Size_<int>(cols, rows); }
  uchar* ptr(int i) { return data + static_cast<ptrdiff_t>(i) * step; }
  const uchar* ptr(int i) const { return data + static_cast<ptrdiff_t>(i) * step; }
  size_t elemSize() const { return static_cast<size_t>(channels) * sizeof(T); }
  bool empty() const { return data == nullptr; }

  int rows;
  int cols;
  int channels;
  uchar* data;
  int step;  // bytes per row
  bool owns;
  uchar* datastart;
  uchar* dataend;

 private:
  size_t byteCount() const { return static_cast<size_t>(rows) * static_cast<size_t>(step); }

  void zero() {
    rows = cols = channels = step = 0;
    data = datastart = dataend = nullptr;
    owns = false;
  }

  void adopt(uchar* buf, int r, int c, int ch, bool own) {
    rows = r;
    cols = c;
    channels = ch;
    step = static_cast<int>(static_cast<size_t>(c) * ch * sizeof(T));
    data = datastart = buf;
    dataend = buf + byteCount();
    owns = own;
  }

  // Non-positive sizes, or sizes whose byte count does not fit in 31 bits, give
  // an empty matrix.
  bool create(int r, int c, uchar* borrowed, bool allocate) {
    zero();
    if (r <= 0 || c <= 0) return false;
    const uint64_t n = static_cast<uint64_t>(r) * static_cast<uint64_t>(c) * cn * sizeof(T);
    if (n >= (1ull << 31)) return false;
    uchar* buf = allocate ? static_cast<uchar*>(fastMalloc(static_cast<size_t>(n))) : borrowed;
    if (buf == nullptr) return false;
    adopt(buf, r, c, cn, allocate);
    return true;
  }

  static void copyRows(uchar* to, const uchar* from, size_t len, size_t from_step, int n_rows) {
    for (int i = 0; i < n_rows; ++i) std::memmove(to + i * len, from + i * from_step, len);
  }
};

}  // namespace zv_tinycv
