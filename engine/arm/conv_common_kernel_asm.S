// AArch64 form of the generic convolution kernel (see conv_common_kernel.h):
//
// void ConvCommonKernelAsm(float* dst, const float* src, const float* weight,
//                          int64_t width, int64_t src_w_step, int64_t src_depth_quad,
//                          int64_t src_depth_step, int64_t fw, int64_t fh,
//                          int64_t dilate_x_step, int64_t dilate_y_step);
//
// Arguments: x0 dst, x1 src, x2 weight, x3 width, x4 src_w_step, x5 src_depth_quad,
// x6 src_depth_step, x7 fw, [sp] fh, [sp + 8] dilate_x_step, [sp + 16] dilate_y_step.
// Steps arrive in floats and are turned into bytes. Saves d8-d15, x19 and x20.
//
// Registers while a block of N pixels (14, 8 or 4) runs:
//   v0-v13   accumulators, one per pixel (four output lanes each)
//   v14-v17  the 16 weights of one tap: row i holds input lane i for the 4 outputs
//   v18-v31  the input pixel of each output pixel at that tap
//   x1  source of the block's first pixel     x11 weights, walked tap by tap
//   x12 / x13  input block counter / its source     x14 / x15  kernel row counter / its source
//   x16 / x17  kernel column counter / its source   x19  source of the pixel being loaded
// Sums are fused multiply-adds from zero in the order z, ky, kx, input lane, exactly
// as the intrinsics form; a single pixel keeps lanes 0, 2 in v0 and 1, 3 in v1.

#include "engine/arm/vistrel_asm.h"

// acc += the tap's weights times the four lanes of src.
.macro TAP4 acc, src
  fmla \acc\().4s, v14.4s, \src\().s[0]
  fmla \acc\().4s, v15.4s, \src\().s[1]
  fmla \acc\().4s, v16.4s, \src\().s[2]
  fmla \acc\().4s, v17.4s, \src\().s[3]
.endm

.macro ZERO_ACC n
  movi v0.16b, #0
  movi v1.16b, #0
  movi v2.16b, #0
  movi v3.16b, #0
  .if \n > 4
  movi v4.16b, #0
  movi v5.16b, #0
  movi v6.16b, #0
  movi v7.16b, #0
  .endif
  .if \n > 8
  movi v8.16b, #0
  movi v9.16b, #0
  movi v10.16b, #0
  movi v11.16b, #0
  movi v12.16b, #0
  movi v13.16b, #0
  .endif
.endm

// The input pixel of each of the n output pixels at one tap: x19, x19 + step, ...
.macro LOAD_PIXELS n
  ld1 {v18.4s}, [x19], x4
  ld1 {v19.4s}, [x19], x4
  ld1 {v20.4s}, [x19], x4
  ld1 {v21.4s}, [x19], x4
  .if \n > 4
  ld1 {v22.4s}, [x19], x4
  ld1 {v23.4s}, [x19], x4
  ld1 {v24.4s}, [x19], x4
  ld1 {v25.4s}, [x19], x4
  .endif
  .if \n > 8
  ld1 {v26.4s}, [x19], x4
  ld1 {v27.4s}, [x19], x4
  ld1 {v28.4s}, [x19], x4
  ld1 {v29.4s}, [x19], x4
  ld1 {v30.4s}, [x19], x4
  ld1 {v31.4s}, [x19], x4
  .endif
.endm

.macro TAP_PIXELS n
  TAP4 v0, v18
  TAP4 v1, v19
  TAP4 v2, v20
  TAP4 v3, v21
  .if \n > 4
  TAP4 v4, v22
  TAP4 v5, v23
  TAP4 v6, v24
  TAP4 v7, v25
  .endif
  .if \n > 8
  TAP4 v8, v26
  TAP4 v9, v27
  TAP4 v10, v28
  TAP4 v11, v29
  TAP4 v12, v30
  TAP4 v13, v31
  .endif
.endm

.macro STORE_ACC n
  st1 {v0.4s, v1.4s, v2.4s, v3.4s}, [x0], #64
  .if \n > 4
  st1 {v4.4s, v5.4s, v6.4s, v7.4s}, [x0], #64
  .endif
  .if \n > 8
  st1 {v8.4s, v9.4s, v10.4s, v11.4s}, [x0], #64
  st1 {v12.4s, v13.4s}, [x0], #32
  .endif
.endm

// One block of n pixels: for z, for ky, for kx: load the tap's 16 weights once,
// apply them to all n pixels. Then store and step x1 past the block.
.macro CONV_BLOCK n
  ZERO_ACC \n
  mov x11, x2
  mov x12, x5
  mov x13, x1
.Lz\@:
  mov x14, x8
  mov x15, x13
.Ly\@:
  mov x16, x7
  mov x17, x15
.Lx\@:
  ld1 {v14.4s, v15.4s, v16.4s, v17.4s}, [x11], #64
  mov x19, x17
  LOAD_PIXELS \n
  TAP_PIXELS \n
  add x17, x17, x9
  subs x16, x16, #1
  b.ne .Lx\@
  add x15, x15, x10
  subs x14, x14, #1
  b.ne .Ly\@
  add x13, x13, x6
  subs x12, x12, #1
  b.ne .Lz\@
  STORE_ACC \n
  mov x20, #\n
  madd x1, x20, x4, x1
.endm

VISTREL_FUNCTION_BEGIN(ConvCommonKernelAsm)
  ldr x8, [sp]
  ldr x9, [sp, #8]
  ldr x10, [sp, #16]
  VISTREL_SAVE_D8_D15
  stp x19, x20, [sp, #-16]!
  lsl x4, x4, #2
  lsl x6, x6, #2
  lsl x9, x9, #2
  lsl x10, x10, #2
  cmp x3, #0
  b.le .Ldone
  // No taps at all: every sum is zero.
  cmp x5, #0
  b.le .Lzeros
  cmp x7, #0
  b.le .Lzeros
  cmp x8, #0
  b.le .Lzeros

.Lblock14:
  cmp x3, #14
  b.lt .Lblock8
  CONV_BLOCK 14
  sub x3, x3, #14
  b .Lblock14

.Lblock8:
  cmp x3, #8
  b.lt .Lblock4
  CONV_BLOCK 8
  sub x3, x3, #8

.Lblock4:
  cmp x3, #4
  b.lt .Lsingle
  CONV_BLOCK 4
  sub x3, x3, #4

.Lsingle:
  cbz x3, .Ldone
.Lsingle_pixel:
  movi v0.16b, #0
  movi v1.16b, #0
  mov x11, x2
  mov x12, x5
  mov x13, x1
.Lsz:
  mov x14, x8
  mov x15, x13
.Lsy:
  mov x16, x7
  mov x17, x15
.Lsx:
  ld1 {v14.4s, v15.4s, v16.4s, v17.4s}, [x11], #64
  ld1 {v18.4s}, [x17], x9
  fmla v0.4s, v14.4s, v18.s[0]
  fmla v1.4s, v15.4s, v18.s[1]
  fmla v0.4s, v16.4s, v18.s[2]
  fmla v1.4s, v17.4s, v18.s[3]
  subs x16, x16, #1
  b.ne .Lsx
  add x15, x15, x10
  subs x14, x14, #1
  b.ne .Lsy
  add x13, x13, x6
  subs x12, x12, #1
  b.ne .Lsz
  fadd v0.4s, v0.4s, v1.4s
  st1 {v0.4s}, [x0], #16
  add x1, x1, x4
  subs x3, x3, #1
  b.ne .Lsingle_pixel
  b .Ldone

.Lzeros:
  VISTREL_STORE_ZERO_PIXELS x0, x3

.Ldone:
  ldp x19, x20, [sp], #16
  VISTREL_RESTORE_D8_D15
  ret
VISTREL_FUNCTION_END(ConvCommonKernelAsm)
