// Small fixtures of the colour-flash tests: frames with known pixels and
// landmark sets with a chosen box.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <vector>

#include <string>

#include "imaging/mat.h"
#include "liveness/flash/base64.h"
#include "liveness/flash/color_sequence.h"

namespace flash_fixtures {

// The value mixes row, column and channel and wraps modulo 256 through the uint8_t cast, so a
// frame read with the wrong stride or channel order shows different values.
inline uint8_t PixelAt(int r, int c, int k) { return uint8_t(r * 7 + c * 13 + k * 51); }

inline zv_tinycv::Mat_<uint8_t, 3> PatternFrame(int rows, int cols) {
  zv_tinycv::Mat_<uint8_t, 3> m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < 3; ++k) m.ptr(r)[c * 3 + k] = PixelAt(r, c, k);
  return m;
}

// count points spread over [x0, x1] x [y0, y1], both corners included.
inline std::vector<std::vector<int>> Landmarks(int x0, int y0, int x1, int y1, int count = 90) {
  std::vector<std::vector<int>> pts;
  for (int i = 0; i < count; ++i) {
    // x takes ten evenly spaced values (i % 10 over 0..9, divided by 9) and y takes nine (i / 10 %
    // 9 over 0..8, divided by 8). With the default count of 90, each grid point appears once. The
    // 64-bit product keeps wide boxes from overflowing int.
    const int x = x0 + int(int64_t(x1 - x0) * (i % 10) / 9);
    const int y = y0 + int(int64_t(y1 - y0) * (i / 10 % 9) / 8);
    pts.push_back({x, y});
  }
  return pts;
}

inline timeval Tv(int64_t us) {
  timeval t{};
  // Splits a microsecond count into whole seconds and the remainder; 1500000 gives 1 s and 500000
  // us.
  t.tv_sec = us / 1000000;
  t.tv_usec = us % 1000000;
  return t;
}

// A configuration block in its little-endian layout.
struct Block {
  int32_t magic = zv_backend_face_reflect_liveness::kCaptchaMagic;
  int32_t interval_ms = 100;
  int32_t replace_ends = 0;
  int64_t seconds = 1700000000;
  int64_t micros = 654321;
  std::vector<uint32_t> colors;
  std::vector<int32_t> holds;
  std::vector<int32_t> params = std::vector<int32_t>(16, 0);
  std::string text;
  int32_t declared_n = -1;  // N as written; the hold count when -1

  std::string Bytes() const {
    std::string b;
    auto put32 = [&](int32_t v) {
      // Each value is written low byte first, matching the little-endian layout.
      for (int i = 0; i < 4; ++i) b.push_back(char(uint32_t(v) >> (8 * i)));
    };
    auto put64 = [&](int64_t v) {
      for (int i = 0; i < 8; ++i) b.push_back(char(uint64_t(v) >> (8 * i)));
    };
    put32(magic);
    // -1 writes the hold count; any other value, other negatives included, is written as given so
    // a test can declare a wrong N.
    put32(declared_n >= 0 || declared_n < -1 ? declared_n : int32_t(holds.size()));
    // A zero word sits between N and the interval; the header is 4 x 5 + 8 x 2 = 36 bytes before
    // the colours.
    put32(0);
    put32(interval_ms);
    put32(replace_ends);
    put64(seconds);
    put64(micros);
    for (uint32_t c : colors) put32(int32_t(c));
    for (int32_t h : holds) put32(h);
    for (int32_t p : params) put32(p);
    // The text follows the sixteen parameters with no length field.
    b += text;
    return b;
  }
  std::string Config(const std::string& head = "1 100 1 1 1 1 0 0") const {
    const std::string bytes = Bytes();
    // The configuration is the head's eight integers, a ';', then the block's bytes in base64.
    return head + ";" + pelko_pelkosdk::base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size()));
  }
};

}  // namespace flash_fixtures
