// Plain image operations for device 0x20 (copy, resize, crop, warp, colour to
// gray, border), registered by the tracking tests and cost parts only when the
// device has no image accelerator of its own. The device's accelerator, once
// linked, registers first and this one stays out.
#pragma once
#include <cmath>
#include <cstring>
#include "engine/core/mat_utils.h"
namespace plainacc {
using namespace vekliveness;
// Channel count from the pixel type: 3 for N8UC3, 4 for N8UC4 and 1 for any other type. All the
// loops below treat a pixel as that many interleaved bytes.
inline int Ch(Mat& m) { MatType t = m.GetMatType(); return t == N8UC3 ? 3 : t == N8UC4 ? 4 : 1; }
// Each operation validates its arguments first and returns that status when it is non-zero. It
// writes into the destination's existing buffer at the destination's own dims.
class Acc : public MatConverterAcc {
 public:
  Status Copy(Mat& s, Mat& d, void*) override {
    Status st = ValidateMatConvertArgs(s, d, false); if (st != 0) return st;
    // Copies the source's whole byte size in one block, so the destination buffer must hold at
    // least that many bytes.
    int n = 0; MatUtils::GetMatByteSize(s, n); std::memcpy(d.GetData(), s.GetData(), n); return Status();
  }
  Status Resize(Mat& s, Mat& d, ResizeParam, void*) override {
    Status st = ValidateMatConvertArgs(s, d, true); if (st != 0) return st;
    int c = Ch(s), sw = s.GetWidth(), sh = s.GetHeight(), dw = d.GetWidth(), dh = d.GetHeight();
    auto* src = (uint8_t*)s.GetData(); auto* dst = (uint8_t*)d.GetData();
    for (int y = 0; y < dh; ++y) for (int x = 0; x < dw; ++x) {
      // Pixel-centre mapping: with sw 4 and dw 2, x 0 gives fx = 0.5 × 4 / 2 − 0.5 = 0.5, an even
      // blend of source columns 0 and 1. The clamp keeps edge pixels from sampling outside the
      // picture.
      float fx = (x + 0.5f) * sw / dw - 0.5f, fy = (y + 0.5f) * sh / dh - 0.5f;
      fx = std::max(0.f, std::min(fx, sw - 1.f)); fy = std::max(0.f, std::min(fy, sh - 1.f));
      // At the last column or row, x1 or y1 repeats x0 or y0, so the four weights still sum to
      // one.
      int x0 = (int)fx, y0 = (int)fy, x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
      float ax = fx - x0, ay = fy - y0;
      for (int k = 0; k < c; ++k) {
        float v = (1-ax)*(1-ay)*src[(y0*sw+x0)*c+k] + ax*(1-ay)*src[(y0*sw+x1)*c+k] + (1-ax)*ay*src[(y1*sw+x0)*c+k] + ax*ay*src[(y1*sw+x1)*c+k];
        dst[(y*dw+x)*c+k] = (uint8_t)std::lround(v);
      }
    }
    return Status();
  }
  Status Crop(Mat& s, Mat& d, CropParam p, void*) override {
    Status st = ValidateMatConvertArgs(s, d, true); if (st != 0) return st;
    int c = Ch(s), sw = s.GetWidth();
    for (int y = 0; y < d.GetHeight(); ++y) std::memcpy((uint8_t*)d.GetData() + y * d.GetWidth() * c, (uint8_t*)s.GetData() + ((p.y + y) * sw + p.x) * c, d.GetWidth() * c);
    return Status();
  }
  Status WarpAffine(Mat& s, Mat& d, WarpAffineParam p, void*) override {
    Status st = ValidateMatConvertArgs(s, d, true); if (st != 0) return st;
    float m[6] = {p.matrix[0][0], p.matrix[0][1], p.matrix[0][2], p.matrix[1][0], p.matrix[1][1], p.matrix[1][2]};
    // The matrix maps source to destination, so it is inverted to map each destination pixel back
    // to its source position.
    double inv[6]; InverseOfAffine2x3(m, inv);
    int c = Ch(s), sw = s.GetWidth(), sh = s.GetHeight();
    auto* src = (uint8_t*)s.GetData(); auto* dst = (uint8_t*)d.GetData();
    for (int y = 0; y < d.GetHeight(); ++y) for (int x = 0; x < d.GetWidth(); ++x) {
      double fx = inv[0]*x + inv[1]*y + inv[2], fy = inv[3]*x + inv[4]*y + inv[5];
      int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy); double ax = fx - x0, ay = fy - y0;
      for (int k = 0; k < c; ++k) { double v = 0;
        for (int dy = 0; dy < 2; ++dy) for (int dx = 0; dx < 2; ++dx) { int xx = x0+dx, yy = y0+dy;
          // Taps outside the source add nothing rather than being clamped, so pixels at or beyond
          // the source edge fade towards zero.
          if (xx < 0 || yy < 0 || xx >= sw || yy >= sh) continue;
          v += (dx?ax:1-ax)*(dy?ay:1-ay)*src[(yy*sw+xx)*c+k]; }
        dst[(y*d.GetWidth()+x)*c+k] = (uint8_t)std::lround(v); }
    }
    return Status();
  }
  Status CvtColor(Mat& s, Mat& d, ColorConversionType t, void*) override {
    Status st = ValidateMatConvertArgs(s, d, true); if (st != 0) return st;
    int n = s.GetWidth() * s.GetHeight(); int c = Ch(s);
    auto* src = (uint8_t*)s.GetData(); auto* dst = (uint8_t*)d.GetData();
    for (int i = 0; i < n; ++i) { const uint8_t* p = src + i * c;
      // Reads the pixel as B, G, R unless the type says RGB, in which case the outer bytes swap
      // roles; a fourth byte is ignored. A pure red BGR pixel (0, 0, 255) gives round(0.299 × 255)
      // = 76.
      double b = p[0], r = p[2]; if (t == COLOR_CONVERT_RGBTOGRAY || t == COLOR_CONVERT_RGBATOGRAY) std::swap(b, r);
      dst[i] = (uint8_t)std::lround(0.114*b + 0.587*p[1] + 0.299*r); }
    return Status();
  }
  // Not supported here: returns a failure status without touching either mat.
  Status ResizeAndPaste(Mat&, Mat&, ResizeParam, PasteParam, void*) override { return Status(0x1000, "no"); }
  Status ConcatMatWithBatch(std::vector<Mat>&, Mat&, void*) override { return Status(0x1000, "no"); }
  Status CopyMakeBorder(Mat& s, Mat& d, CopyMakeBorderParam p, void*) override {
    Status st = ValidateMatConvertArgs(s, d, true); if (st != 0) return st;
    // Only top and left are read from the param. The whole destination is zeroed, then each source
    // row is copied at that offset, so every border pixel is 0.
    int c = Ch(s), dw = d.GetWidth(); std::memset(d.GetData(), 0, (size_t)dw * d.GetHeight() * c);
    for (int y = 0; y < s.GetHeight(); ++y) std::memcpy((uint8_t*)d.GetData() + ((y + p.top) * dw + p.left) * c, (uint8_t*)s.GetData() + y * s.GetWidth() * c, s.GetWidth() * c);
    return Status();
  }
};
class Creater : public MatConverterAccCreater { public: std::shared_ptr<MatConverterAcc> NewMatConverterAcc() override { return std::make_shared<Acc>(); } };
// Registers only when DEVICE_ARM has no accelerator yet, so a second call, or an accelerator
// registered earlier, leaves the existing one in place.
inline void Install() { if (!MatConverterManager::Shared()->AccForDevice(DEVICE_ARM)) MatConverterManager::Shared()->RegisterMatConverterAccCreater(DEVICE_ARM, std::make_shared<Creater>()); }
}
