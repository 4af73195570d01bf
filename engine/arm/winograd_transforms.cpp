/*
 * Runs 3 x 3 float convolution by the Winograd method on tensors whose channels come in blocks of
 * four. WinogradTileSizeFor chooses the output tile m (2 or 4, or 0 for none).
 * WinogradPrepareWeights transforms and repacks the filter once per point of the (m + 2) x (m + 2)
 * tile. WinogradConvCompute takes up to 12 tiles at a time through the input transform, per-point
 * packing, one GEMM per point and the output transform. The transform functions passed to
 * WinogradConvCompute must match the m of the prepared weights.
 */
#include "engine/arm/winograd_transforms.h"
#include "engine/core/integer_utils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/arm/arm_context.h"
#include "engine/arm/float_gemm_kernel.h"
#include "engine/arm/packers.h"
#include "engine/arm/transpose4x4.h"
#include "vistrel_neon.h"

namespace vekliveness {

// Compares the direct cost ow·oh·ic·oc·9 with the per-tile cost s²·ic·oc + 2s³·ic + 2s·u²·oc (s =
// u + 2) times the tile count. Example: ic = oc = 64, oh = ow = 16 gives ratios near 1.95 for u =
// 2 and 3.15 for u = 4.
int WinogradTileSizeFor(int64_t icR4, int64_t ocR4, int64_t oh, int64_t ow, int k, bool unit2) {
  if (k != 3) return 0;
  const float ic = float(icR4), oc = float(ocR4), kf = float(k);
  const float origin = float(ow) * float(oh) * ic * oc * kf * kf;
  float best = 1.0f;
  int unit = 2;
  for (int u = 2; u <= 4; u += 2) {
    const float s = float(u + k - 1), uf = float(u);
    float bracket = s * s * ic * oc;
    bracket = std::fma(2.0f * s * s * s, ic, bracket);
    bracket = std::fma(2.0f * s * uf * uf, oc, bracket);
    const int64_t tiles = ((ow + u - 1) / u) * ((oh + u - 1) / u);
    const float ratio = origin / (bracket * float(tiles));
    // A larger tile must beat the best ratio so far by over 10%; 3.15 exceeds 1.1·1.95, so the
    // example picks 4.
    if (ratio > best * 1.1f) {
      best = ratio;
      unit = u;
    }
  }
  // Returns 0 when neither size saves 10%; unit2 only turns a chosen 4 into 2.
  if (best < 1.1f) return 0;
  return unit2 ? 2 : unit;
}

// One row of three factors per transformed point, read at g + r·3: 4 rows for m = 2 and 6 for m =
// 4.
const float kWinogradG2[4 * 3] = {1.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f,
                                  0.5f, -0.5f, 0.5f, 0.0f, 0.0f, 1.0f};
const float kWinogradG4[6 * 3] = {
    1.0f / 4,  0.0f,       0.0f,       -1.0f / 6, -1.0f / 6, -1.0f / 6,
    -1.0f / 6, 1.0f / 6,   -1.0f / 6,  1.0f / 24, 1.0f / 12, 1.0f / 6,
    1.0f / 24, -1.0f / 12, 1.0f / 6,   0.0f,      0.0f,      1.0f};

namespace {

// x0 g0 + x1 g1 + x2 g2 as ((x1 g1) + x0 g0) + x2 g2, the outer two products fused.
inline float Dot3(float x0, float x1, float x2, const float* g) {
  float t = x1 * g[1];
  t = std::fma(x0, g[0], t);
  return std::fma(x2, g[2], t);
}

}  // namespace

void WinogradWeightTransform(const float* src, float* dst, int64_t alpha, int64_t ic, int64_t oc,
                             const float* g) {
  const int64_t ic4 = CeilDiv(ic, 4), oc4 = CeilDiv(oc, 4);
  float t[6][3];
  for (int64_t o = 0; o < oc; ++o) {
    for (int64_t i = 0; i < ic; ++i) {
      // The filter is oc x ic x 3 x 3; w[j], w[3 + j] and w[6 + j] form column j, so t = G w and
      // the second pass gives G w G^T.
      const float* w = src + (o * ic + i) * 9;
      for (int64_t r = 0; r < alpha; ++r)
        for (int j = 0; j < 3; ++j) t[r][j] = Dot3(w[j], w[3 + j], w[6 + j], g + r * 3);
      // Each point gets a slab of ic4·oc4·16 floats in 4 x 4 blocks [o/4][i/4], input lane then
      // output lane; e.g. with alpha 4, ic = oc = 8, o = 5, i = 6, point (1, 2) lands at 384 + 32
      // + 16 + 8 + 1 = 441.
      for (int64_t r = 0; r < alpha; ++r)
        for (int64_t c = 0; c < alpha; ++c)
          dst[(r * alpha + c) * ic4 * oc4 * 16 + (o / 4) * ic4 * 16 + (i / 4) * 16 + (i % 4) * 4 +
              o % 4] = Dot3(t[r][0], t[r][1], t[r][2], g + c * 3);
    }
  }
}

void WinogradPrepareWeights(const float* filter, float* dst, int64_t ic, int64_t oc, int m) {
  const int64_t alpha = m + 2, icR4 = RoundUp(ic, 4), ocR4 = RoundUp(oc, 4);
  // Zeroing first leaves the padded channels beyond ic and oc at zero, since the transform writes
  // only the real ones.
  std::memset(dst, 0, size_t(alpha * alpha * icR4 * ocR4) * sizeof(float));
  WinogradWeightTransform(filter, dst, alpha, ic, oc, m == 2 ? kWinogradG2 : kWinogradG4);
  for (int64_t p = 0; p < alpha * alpha; ++p) RepackWeightO8(dst + p * icR4 * ocR4, uint64_t(ic), uint64_t(oc));
}

namespace {

// B^T of a line for m = 2: x0 - x2, x1 + x2, x2 - x1, x1 - x3.
inline void SourceLine2(const float32x4_t* x, float32x4_t* r) {
  r[0] = vsubq_f32(x[0], x[2]);
  r[1] = vaddq_f32(x[1], x[2]);
  r[2] = vsubq_f32(x[2], x[1]);
  r[3] = vsubq_f32(x[1], x[3]);
}

// B^T of a line for m = 4, each product with a constant fused into the addition after it.
inline void SourceLine4(const float32x4_t* x, float32x4_t* r) {
  const float32x4_t two = vdupq_n_f32(2.0f), four = vdupq_n_f32(4.0f), five = vdupq_n_f32(5.0f);
  r[0] = vfmsq_f32(vfmaq_f32(x[4], x[0], four), x[2], five);
  r[1] = vfmsq_f32(vaddq_f32(x[3], x[4]), vaddq_f32(x[1], x[2]), four);
  r[2] = vfmaq_f32(vsubq_f32(x[4], x[3]), vsubq_f32(x[1], x[2]), four);
  r[3] = vfmaq_f32(vsubq_f32(x[4], x[2]), vsubq_f32(x[3], x[1]), two);
  r[4] = vfmaq_f32(vsubq_f32(x[4], x[2]), vsubq_f32(x[1], x[3]), two);
  r[5] = vfmsq_f32(vfmaq_f32(x[5], x[1], four), x[3], five);
}

template <int S, void (*Line)(const float32x4_t*, float32x4_t*)>
inline void SourceTransform(const float* src, float* dst, int64_t pixelStep, int64_t rowStride) {
  float32x4_t rows[S][S];
  // Each vector holds one pixel's four channels; Line runs along each tile row, then down each
  // column, giving B^T d B with point (r, c) at (r·S + c)·4.
  for (int y = 0; y < S; ++y) {
    float32x4_t x[S];
    for (int c = 0; c < S; ++c) x[c] = vld1q_f32(src + y * rowStride + c * pixelStep);
    Line(x, rows[y]);
  }
  for (int c = 0; c < S; ++c) {
    float32x4_t col[S], out[S];
    for (int y = 0; y < S; ++y) col[y] = rows[y][c];
    Line(col, out);
    for (int r = 0; r < S; ++r) vst1q_f32(dst + (r * S + c) * 4, out[r]);
  }
}

// A^T of a line for m = 2: (y0 + y1) + y2, (y1 - y2) - y3.
inline void DestLine2(const float32x4_t* y, float32x4_t* r) {
  r[0] = vaddq_f32(vaddq_f32(y[0], y[1]), y[2]);
  r[1] = vsubq_f32(vsubq_f32(y[1], y[2]), y[3]);
}

inline void DestLine4(const float32x4_t* y, float32x4_t* r) {
  const float32x4_t two = vdupq_n_f32(2.0f), four = vdupq_n_f32(4.0f), eight = vdupq_n_f32(8.0f);
  r[0] = vaddq_f32(vaddq_f32(vaddq_f32(y[0], y[1]), vaddq_f32(y[2], y[3])), y[4]);
  r[1] = vfmaq_f32(vsubq_f32(y[1], y[2]), vsubq_f32(y[3], y[4]), two);
  r[2] = vfmaq_f32(vaddq_f32(y[1], y[2]), vaddq_f32(y[3], y[4]), four);
  r[3] = vaddq_f32(vfmaq_f32(vsubq_f32(y[1], y[2]), vsubq_f32(y[3], y[4]), eight), y[5]);
}

template <int S, int M, void (*Line)(const float32x4_t*, float32x4_t*)>
inline void DestTransform(const float* src, float* dst, int64_t pointStride, int64_t rowStride,
                          int64_t rows) {
  float32x4_t mid[M][S];
  for (int c = 0; c < S; ++c) {
    float32x4_t col[S], out[M];
    for (int r = 0; r < S; ++r) col[r] = vld1q_f32(src + (r * S + c) * pointStride);
    Line(col, out);
    for (int i = 0; i < M; ++i) mid[i][c] = out[i];
  }
  // Only the first min(rows, M) rows are stored, which clips the bottom edge, but each stored row
  // always gets all M pixels.
  for (int64_t i = 0; i < rows && i < M; ++i) {
    float32x4_t out[M];
    Line(mid[i], out);
    for (int j = 0; j < M; ++j) vst1q_f32(dst + i * rowStride + j * 4, out[j]);
  }
}

}  // namespace

void WinogradSourceTransform2(const float* src, float* dst, int64_t pixelStep, int64_t rowStride) {
  SourceTransform<4, SourceLine2>(src, dst, pixelStep, rowStride);
}

void WinogradSourceTransform4(const float* src, float* dst, int64_t pixelStep, int64_t rowStride) {
  SourceTransform<6, SourceLine4>(src, dst, pixelStep, rowStride);
}

void WinogradDestTransform2(const float* src, float* dst, int64_t pointStride, int64_t rowStride,
                            int64_t rows) {
  DestTransform<4, 2, DestLine2>(src, dst, pointStride, rowStride, rows);
}

void WinogradDestTransform4(const float* src, float* dst, int64_t pointStride, int64_t rowStride,
                            int64_t rows) {
  DestTransform<6, 4, DestLine4>(src, dst, pointStride, rowStride, rows);
}

void PackWinogradGemmInput(float* dst, const float* src, int64_t count, int64_t tileStride) {
  // Twelve tiles become four rows of 12, with dst[k·12 + tile] holding channel k of that tile;
  // fewer tiles become one 4 x 4 channel-major block per four tiles, and leftover tiles are copied
  // with their channels kept together.
  if (count == 12) {
    for (int g = 0; g < 3; ++g) Transpose4x4(dst + g * 4, 12, src + g * 4 * tileStride, tileStride);
    return;
  }
  int64_t c = 0;
  for (; c + 4 <= count; c += 4) Transpose4x4(dst + 4 * c, 4, src + c * tileStride, tileStride);
  for (; c < count; ++c) vst1q_f32(dst + 4 * c, vld1q_f32(src + c * tileStride));
}

bool WinogradConvCompute(float* out, const float* in, const float* weights, const ConvShape& shape,
                         int m, WinogradSourceTransformFn srcTransform,
                         WinogradDestTransformFn dstTransform, ArmContext* context) {
  const int64_t s = m + 2, ss = s * s;
  const int64_t ic4 = CeilDiv(shape.ic, 4), oc4 = CeilDiv(shape.oc, 4);
  const int64_t icR4 = ic4 * 4, ocR4 = oc4 * 4;
  const int64_t ih = shape.ih, iw = shape.iw, oh = shape.oh, ow = shape.ow;
  const int64_t wTiles = (ow + m - 1) / m, hTiles = (oh + m - 1) / m, tiles = wTiles * hTiles;
  // Scratch holds the zero bias (ocR4), one patch (4·ss), the transformed inputs V and packed
  // inputs A (icR4·ss·12 each) and the products M (ocR4·ss·12), enough for 12 tiles.
  const size_t floats = size_t(ocR4 + 4 * ss + 12 * ss * (ocR4 + 2 * icR4));
  auto* scratch = static_cast<float*>(context->ScratchBuffer(floats * sizeof(float) + 64));
  if (scratch == nullptr) return false;
  float* zeroBias = scratch;
  float* patch = zeroBias + ocR4;
  float* vArea = patch + 4 * ss;
  float* mArea = vArea + icR4 * ss * 12;
  float* aArea = mArea + ocR4 * ss * 12;
  std::memset(zeroBias, 0, size_t(ocR4) * sizeof(float));
  for (int64_t n = 0; n < shape.batch; ++n) {
    const float* inN = in + n * ih * iw * icR4;
    float* outN = out + n * oh * ow * ocR4;
    for (int64_t t0 = 0; t0 < tiles; t0 += 12) {
      const int64_t count = std::min<int64_t>(tiles - t0, 12);
      for (int64_t q = 0; q < ic4; ++q) {
        const float* block = inN + q * ih * iw * 4;
        for (int64_t k = 0; k < count; ++k) {
          const int64_t t = t0 + k;
          const int64_t sx = (t % wTiles) * m - shape.padLeft, sy = (t / wTiles) * m - shape.padTop;
          float* v = vArea + (q * count + k) * ss * 4;
          // Tiles wholly inside the input are read straight from it with its own row stride; the
          // rest go through a zeroed patch.
          if (sx >= 0 && sy >= 0 && sx + s <= iw && sy + s <= ih) {
            srcTransform(block + (sy * iw + sx) * 4, v, 4, iw * 4);
            continue;
          }
          // Border patch: the part inside the input, zeros elsewhere.
          std::memset(patch, 0, size_t(4 * ss) * sizeof(float));
          const int64_t x0 = std::max<int64_t>(sx, 0), x1 = std::min<int64_t>(sx + s, iw);
          // Example: m = 2, padLeft = 1, tile column 0 has sx = -1, so input columns 0..2 land in
          // patch columns 1..3 and column 0 stays zero.
          for (int64_t y = std::max<int64_t>(sy, 0); y < std::min<int64_t>(sy + s, ih); ++y)
            if (x1 > x0)
              std::memcpy(patch + ((y - sy) * s + (x0 - sx)) * 4, block + (y * iw + x0) * 4,
                          size_t((x1 - x0) * 4) * sizeof(float));
          srcTransform(patch, v, 4, s * 4);
        }
        for (int64_t p = 0; p < ss; ++p)
          PackWinogradGemmInput(aArea + p * icR4 * count + q * count * 4,
                                vArea + q * count * ss * 4 + p * 4, count, ss * 4);
      }
      // One GEMM per point; the products of output block b, point p, tile k are read back below at
      // b·count·ss·4 + p·count·4 + k·4, matching the block stride count·ss·4 passed here.
      for (int64_t p = 0; p < ss; ++p)
        FloatGemmMicroKernel(mArea + p * count * 4, aArea + p * icR4 * count,
                             weights + p * icR4 * ocR4, ic4, count * ss * 4, oc4, count, zeroBias, 0);
      for (int64_t b = 0; b < oc4; ++b) {
        float* outBlock = outN + b * oh * ow * 4;
        for (int64_t k = 0; k < count; ++k) {
          const int64_t t = t0 + k;
          const int64_t dx = (t % wTiles) * m, dy = (t / wTiles) * m;
          // Edge tiles keep only the rows and columns inside oh x ow; e.g. ow = 5, m = 2, dx = 4
          // leaves one column.
          const int64_t rows = std::min<int64_t>(dy + m, oh) - dy, cols = std::min<int64_t>(dx + m, ow) - dx;
          const float* products = mArea + b * count * ss * 4 + k * 4;
          float* target = outBlock + (dy * ow + dx) * 4;
          if (cols == m) {
            dstTransform(products, target, count * 4, ow * 4, rows);
            continue;
          }
          // DestTransform always writes m pixels per row, so a partial-width tile is transformed
          // whole into patch (row stride m·4; 4·ss floats exceed m·m·4), then cols pixels per row
          // are copied out.
          dstTransform(products, patch, count * 4, m * 4, rows);
          for (int64_t r = 0; r < rows; ++r)
            std::memcpy(target + r * ow * 4, patch + r * m * 4, size_t(cols * 4) * sizeof(float));
        }
      }
    }
  }
  return true;
}

}  // namespace vekliveness
