// AArch64 form of the three-input-channel convolution kernel (see conv_c3_kernel.h):
//
// void ConvC3KernelAsm(float* dst, const float* src, const float* weight, int64_t width,
//                      int64_t src_w_step, int64_t fw, int64_t fh,
//                      int64_t dilate_x_step, int64_t dilate_y_step);
//
// Arguments: x0 dst, x1 src, x2 weight, x3 width, x4 src_w_step, x5 fw, x6 fh,
// x7 dilate_x_step, [sp] dilate_y_step (into x8). Steps arrive in floats and are
// turned into bytes. Saves d8-d15.
//
// Registers while a block of N pixels (14 or 8) runs:
//   v0-v13   accumulators, one per pixel (four output lanes each)
//   v14-v16  the 12 weights of one tap: row i holds input channel i for the 4 outputs
//   v17-v30  the input pixel of each output pixel at that tap (lane 3 unused)
//   x1  source of the block's first pixel   x11 weights, walked tap by tap
//   x12 / x13  kernel row counter / its source   x14 / x15  kernel column counter / its source
//   x16 source of the pixel being loaded
// Sums are fused multiply-adds from zero in the order ky, kx, input channel, as the
// intrinsics form; a single pixel keeps one sum per input channel (v0, v1, v2) and
// adds them as (v0 + v1) + v2.

#include "engine/arm/vistrel_asm.h"

// acc += the tap's weights times lanes 0..2 of src.
.macro TAP3 acc, src
  fmla \acc\().4s, v14.4s, \src\().s[0]
  fmla \acc\().4s, v15.4s, \src\().s[1]
  fmla \acc\().4s, v16.4s, \src\().s[2]
.endm

.macro ZERO_ACC n
  movi v0.16b, #0
  movi v1.16b, #0
  movi v2.16b, #0
  movi v3.16b, #0
  movi v4.16b, #0
  movi v5.16b, #0
  movi v6.16b, #0
  movi v7.16b, #0
  .if \n > 8
  movi v8.16b, #0
  movi v9.16b, #0
  movi v10.16b, #0
  movi v11.16b, #0
  movi v12.16b, #0
  movi v13.16b, #0
  .endif
.endm

.macro LOAD_PIXELS n
  ld1 {v17.4s}, [x16], x4
  ld1 {v18.4s}, [x16], x4
  ld1 {v19.4s}, [x16], x4
  ld1 {v20.4s}, [x16], x4
  ld1 {v21.4s}, [x16], x4
  ld1 {v22.4s}, [x16], x4
  ld1 {v23.4s}, [x16], x4
  ld1 {v24.4s}, [x16], x4
  .if \n > 8
  ld1 {v25.4s}, [x16], x4
  ld1 {v26.4s}, [x16], x4
  ld1 {v27.4s}, [x16], x4
  ld1 {v28.4s}, [x16], x4
  ld1 {v29.4s}, [x16], x4
  ld1 {v30.4s}, [x16], x4
  .endif
.endm

.macro TAP_PIXELS n
  TAP3 v0, v17
  TAP3 v1, v18
  TAP3 v2, v19
  TAP3 v3, v20
  TAP3 v4, v21
  TAP3 v5, v22
  TAP3 v6, v23
  TAP3 v7, v24
  .if \n > 8
  TAP3 v8, v25
  TAP3 v9, v26
  TAP3 v10, v27
  TAP3 v11, v28
  TAP3 v12, v29
  TAP3 v13, v30
  .endif
.endm

.macro STORE_ACC n
  st1 {v0.4s, v1.4s, v2.4s, v3.4s}, [x0], #64
  st1 {v4.4s, v5.4s, v6.4s, v7.4s}, [x0], #64
  .if \n > 8
  st1 {v8.4s, v9.4s, v10.4s, v11.4s}, [x0], #64
  st1 {v12.4s, v13.4s}, [x0], #32
  .endif
.endm

// One block of n pixels: for ky, for kx: load the tap's 12 weights once, apply
// them to all n pixels. Then store and step x1 past the block.
.macro C3_BLOCK n
  ZERO_ACC \n
  mov x11, x2
  mov x12, x6
  mov x13, x1
.Ly\@:
  mov x14, x5
  mov x15, x13
.Lx\@:
  ld1 {v14.4s, v15.4s, v16.4s}, [x11], #48
  mov x16, x15
  LOAD_PIXELS \n
  TAP_PIXELS \n
  add x15, x15, x7
  subs x14, x14, #1
  b.ne .Lx\@
  add x13, x13, x8
  subs x12, x12, #1
  b.ne .Ly\@
  STORE_ACC \n
  mov x17, #\n
  madd x1, x17, x4, x1
.endm

VISTREL_FUNCTION_BEGIN(ConvC3KernelAsm)
  ldr x8, [sp]
  VISTREL_SAVE_D8_D15
  lsl x4, x4, #2
  lsl x7, x7, #2
  lsl x8, x8, #2
  cmp x3, #0
  b.le .Ldone
  // No taps at all: every sum is zero.
  cmp x5, #0
  b.le .Lzeros
  cmp x6, #0
  b.le .Lzeros

.Lblock14:
  cmp x3, #14
  b.lt .Lblock8
  C3_BLOCK 14
  sub x3, x3, #14
  b .Lblock14

.Lblock8:
  cmp x3, #8
  b.lt .Lsingle
  C3_BLOCK 8
  sub x3, x3, #8
  b .Lblock8

.Lsingle:
  cbz x3, .Ldone
.Lsingle_pixel:
  movi v0.16b, #0
  movi v1.16b, #0
  movi v2.16b, #0
  mov x11, x2
  mov x12, x6
  mov x13, x1
.Lsy:
  mov x14, x5
  mov x15, x13
.Lsx:
  ld1 {v14.4s, v15.4s, v16.4s}, [x11], #48
  ld1 {v17.4s}, [x15], x7
  fmla v0.4s, v14.4s, v17.s[0]
  fmla v1.4s, v15.4s, v17.s[1]
  fmla v2.4s, v16.4s, v17.s[2]
  subs x14, x14, #1
  b.ne .Lsx
  add x13, x13, x8
  subs x12, x12, #1
  b.ne .Lsy
  fadd v0.4s, v0.4s, v1.4s
  fadd v0.4s, v0.4s, v2.4s
  st1 {v0.4s}, [x0], #16
  add x1, x1, x4
  subs x3, x3, #1
  b.ne .Lsingle_pixel
  b .Ldone

.Lzeros:
  VISTREL_STORE_ZERO_PIXELS x0, x3

.Ldone:
  VISTREL_RESTORE_D8_D15
  ret
VISTREL_FUNCTION_END(ConvC3KernelAsm)
