#include "imaging/jpeg.h"

#include <new>

#include "imaging/stb_write.h"
#include "vistrel_neon.h"

namespace zv_tinycv {

namespace {

// The writer hands over the entropy-coded data a byte at a time: those take the
// short path.
void appendChunk(void* context, void* bytes, int size) {
  auto* out = static_cast<std::vector<uchar>*>(context);
  const uchar* p = static_cast<const uchar*>(bytes);
  if (size == 1) {
    out->push_back(*p);
    return;
  }
  out->insert(out->end(), p, p + size);
}

// B, G, R to R, G, B: 16 pixels a step, the rest one by one.
void swapRedBlue(const uchar* src, uchar* dst, size_t pixels) {
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    uint8x16x3_t px = vld3q_u8(src + 3 * i);
    const uint8x16_t b = px.val[0];
    px.val[0] = px.val[2];
    px.val[2] = b;
    vst3q_u8(dst + 3 * i, px);
  }
  for (; i < pixels; ++i) {
    dst[3 * i] = src[3 * i + 2];
    dst[3 * i + 1] = src[3 * i + 1];
    dst[3 * i + 2] = src[3 * i];
  }
}

}  // namespace

void toJpegBytes(const Mat_<uchar, 3>& img, int quality, std::vector<uchar>* out) {
  if (out == nullptr || img.data == nullptr || img.rows <= 0 || img.cols <= 0) return;
  const size_t old_size = out->size();
  const size_t n = static_cast<size_t>(img.rows) * img.step;
  // The writer takes R, G, B: hand it a swapped copy, the caller's image stays as it is.
  uchar* rgb = static_cast<uchar*>(fastMalloc(n));
  if (rgb == nullptr) return;
  swapRedBlue(img.data, rgb, n / 3);
  try {
    const size_t want = static_cast<size_t>(static_cast<double>(img.rows) * img.cols * 3 * 0.5);
    if (out->capacity() < want) out->reserve(want);
    if (!vistrel_stbi_write_jpg_to_func(appendChunk, out, img.cols, img.rows, 3, rgb, quality))
      out->resize(old_size);
  } catch (const std::bad_alloc&) {
    out->resize(old_size);
  }
  fastFree(rgb);
}

}  // namespace zv_tinycv
