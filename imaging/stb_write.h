// The JPEG writer of stb_image_write, compiled once in stb_write.cpp.
#pragma once

typedef void vistrel_stbi_write_func(void* context, void* data, int size);

// Returns non-zero on success.
int vistrel_stbi_write_jpg_to_func(vistrel_stbi_write_func* func, void* context, int w, int h,
                                   int comp, const void* data, int quality);
