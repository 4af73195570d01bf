// stb_image_write's implementation, kept private to this file.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "imaging/stb_write.h"

// The stb implementation is compiled static in this file, so other files reach the JPEG writer
// only through this wrapper.
int vistrel_stbi_write_jpg_to_func(vistrel_stbi_write_func* func, void* context, int w, int h,
                                   int comp, const void* data, int quality) {
  // Returns stb's result as is: 0 on failure, which toJpegBytes uses to roll back its output.
  return stbi_write_jpg_to_func(func, context, w, h, comp, data, quality);
}
