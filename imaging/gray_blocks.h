// Gray of whole blocks of 16 three- or four-sample pixels, the vector body of the gray
// conversion (imgproc.cpp).
#pragma once

#include <cstdint>

extern "C" {

// dst[i] = (256 H + L + 2^13) >> 14 computed as (H + (L >> 8) + 32) >> 6, with
// H = sum over samples k < 3 of digits[k] * src[c i + k] and L = sum of digits[3 + k] *
// src[c i + k] (the high and low bytes of the 14-bit weights), for pixels of c = 3 or 4
// samples and i below n rounded down to a multiple of 16. The weights must keep the
// sums of the vector forms within 16 bits (RGB2Gray checks them). Returns the pixels
// done.
int64_t vistrel_gray3_blocks(const uint8_t* src, uint8_t* dst, int64_t n, const uint8_t* digits);
int64_t vistrel_gray4_blocks(const uint8_t* src, uint8_t* dst, int64_t n, const uint8_t* digits);
// The intrinsics forms (on aarch64 the names above are the assembly).
int64_t vistrel_gray3_blocks_intrinsics(const uint8_t* src, uint8_t* dst, int64_t n,
                                        const uint8_t* digits);
int64_t vistrel_gray4_blocks_intrinsics(const uint8_t* src, uint8_t* dst, int64_t n,
                                        const uint8_t* digits);
}
