#include "imaging/jpeg.h"

#include <new>

#include "imaging/stb_write.h"

namespace zv_tinycv {

namespace {

void appendChunk(void* context, void* bytes, int size) {
  auto* out = static_cast<std::vector<uchar>*>(context);
  const uchar* p = static_cast<const uchar*>(bytes);
  out->insert(out->end(), p, p + size);
}

}  // namespace

void toJpegBytes(const Mat_<uchar, 3>& img, int quality, std::vector<uchar>* out) {
  if (out == nullptr || img.data == nullptr || img.rows <= 0 || img.cols <= 0) return;
  const size_t old_size = out->size();
  const size_t n = static_cast<size_t>(img.rows) * img.step;
  // The writer takes R, G, B: hand it a swapped copy, the caller's image stays as it is.
  uchar* rgb = static_cast<uchar*>(fastMalloc(n));
  if (rgb == nullptr) return;
  for (size_t i = 0; i + 2 < n; i += 3) {
    rgb[i] = img.data[i + 2];
    rgb[i + 1] = img.data[i + 1];
    rgb[i + 2] = img.data[i];
  }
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
