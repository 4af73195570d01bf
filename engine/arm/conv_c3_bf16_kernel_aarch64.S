// AArch64 twin of ConvC3Bfp16KernelIntrinsics (conv_c3_bf16_kernel.cpp), same prototype:
// void ConvC3Bfp16Kernel(uint16_t* dst, const uint16_t* src, const float* weights,
//     int64_t width, int64_t srcPixelStep, int64_t kw, int64_t kh, int64_t srcColStep,
//     int64_t srcRowStep)
// x0 dst, x1 src, x2 weights, x3 width, x4 srcPixelStep, x5 kw, x6 kh, x7 srcColStep,
// [sp] srcRowStep (steps in bfloat16 elements). Blocks of 14 and 8 pixels keep one
// accumulator per pixel (v0..v13); single pixels three partial sums. bfloat16 widens by
// a 16-bit left shift (USHLL) and narrows by truncation (SHRN).

    .text
    .align 5
    .global ConvC3Bfp16Kernel
    .type ConvC3Bfp16Kernel, %function
ConvC3Bfp16Kernel:
    ldr x8, [sp]
    stp d8, d9, [sp, #-64]!
    stp d10, d11, [sp, #16]
    stp d12, d13, [sp, #32]
    stp d14, d15, [sp, #48]
    lsl x4, x4, #1              // steps in bytes
    lsl x7, x7, #1
    lsl x8, x8, #1
    cmp x3, #1
    b.lt 90f
    cmp x5, #1                  // no kernel columns or rows: every sum is empty
    b.lt 80f
    cmp x6, #1
    b.lt 80f
// blocks of 14 pixels
10:
    cmp x3, #14
    b.lt 20f
    movi v0.4s, #0
    movi v1.4s, #0
    movi v2.4s, #0
    movi v3.4s, #0
    movi v4.4s, #0
    movi v5.4s, #0
    movi v6.4s, #0
    movi v7.4s, #0
    movi v8.4s, #0
    movi v9.4s, #0
    movi v10.4s, #0
    movi v11.4s, #0
    movi v12.4s, #0
    movi v13.4s, #0
    mov x11, x2                 // weights, tap after tap
    mov x12, x1                 // row of the window
    mov x9, x6
1:
    mov x13, x12                // tap (ky, kx)
    mov x10, x5
2:
    ld1 {v16.4s, v17.4s, v18.4s}, [x11], #48
    mov x14, x13
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v0.4s, v16.4s, v20.s[0]
    fmla v0.4s, v17.4s, v20.s[1]
    fmla v0.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v1.4s, v16.4s, v21.s[0]
    fmla v1.4s, v17.4s, v21.s[1]
    fmla v1.4s, v18.4s, v21.s[2]
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v2.4s, v16.4s, v20.s[0]
    fmla v2.4s, v17.4s, v20.s[1]
    fmla v2.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v3.4s, v16.4s, v21.s[0]
    fmla v3.4s, v17.4s, v21.s[1]
    fmla v3.4s, v18.4s, v21.s[2]
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v4.4s, v16.4s, v20.s[0]
    fmla v4.4s, v17.4s, v20.s[1]
    fmla v4.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v5.4s, v16.4s, v21.s[0]
    fmla v5.4s, v17.4s, v21.s[1]
    fmla v5.4s, v18.4s, v21.s[2]
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v6.4s, v16.4s, v20.s[0]
    fmla v6.4s, v17.4s, v20.s[1]
    fmla v6.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v7.4s, v16.4s, v21.s[0]
    fmla v7.4s, v17.4s, v21.s[1]
    fmla v7.4s, v18.4s, v21.s[2]
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v8.4s, v16.4s, v20.s[0]
    fmla v8.4s, v17.4s, v20.s[1]
    fmla v8.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v9.4s, v16.4s, v21.s[0]
    fmla v9.4s, v17.4s, v21.s[1]
    fmla v9.4s, v18.4s, v21.s[2]
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v10.4s, v16.4s, v20.s[0]
    fmla v10.4s, v17.4s, v20.s[1]
    fmla v10.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v11.4s, v16.4s, v21.s[0]
    fmla v11.4s, v17.4s, v21.s[1]
    fmla v11.4s, v18.4s, v21.s[2]
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v12.4s, v16.4s, v20.s[0]
    fmla v12.4s, v17.4s, v20.s[1]
    fmla v12.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v13.4s, v16.4s, v21.s[0]
    fmla v13.4s, v17.4s, v21.s[1]
    fmla v13.4s, v18.4s, v21.s[2]
    add x13, x13, x7
    subs x10, x10, #1
    b.gt 2b
    add x12, x12, x8
    subs x9, x9, #1
    b.gt 1b
    shrn v0.4h, v0.4s, #16
    st1 {v0.4h}, [x0], #8
    shrn v1.4h, v1.4s, #16
    st1 {v1.4h}, [x0], #8
    shrn v2.4h, v2.4s, #16
    st1 {v2.4h}, [x0], #8
    shrn v3.4h, v3.4s, #16
    st1 {v3.4h}, [x0], #8
    shrn v4.4h, v4.4s, #16
    st1 {v4.4h}, [x0], #8
    shrn v5.4h, v5.4s, #16
    st1 {v5.4h}, [x0], #8
    shrn v6.4h, v6.4s, #16
    st1 {v6.4h}, [x0], #8
    shrn v7.4h, v7.4s, #16
    st1 {v7.4h}, [x0], #8
    shrn v8.4h, v8.4s, #16
    st1 {v8.4h}, [x0], #8
    shrn v9.4h, v9.4s, #16
    st1 {v9.4h}, [x0], #8
    shrn v10.4h, v10.4s, #16
    st1 {v10.4h}, [x0], #8
    shrn v11.4h, v11.4s, #16
    st1 {v11.4h}, [x0], #8
    shrn v12.4h, v12.4s, #16
    st1 {v12.4h}, [x0], #8
    shrn v13.4h, v13.4s, #16
    st1 {v13.4h}, [x0], #8
    mov x15, #14
    madd x1, x4, x15, x1
    sub x3, x3, #14
    b 10b
// blocks of 8 pixels
20:
    cmp x3, #8
    b.lt 30f
    movi v0.4s, #0
    movi v1.4s, #0
    movi v2.4s, #0
    movi v3.4s, #0
    movi v4.4s, #0
    movi v5.4s, #0
    movi v6.4s, #0
    movi v7.4s, #0
    mov x11, x2                 // weights, tap after tap
    mov x12, x1                 // row of the window
    mov x9, x6
1:
    mov x13, x12                // tap (ky, kx)
    mov x10, x5
2:
    ld1 {v16.4s, v17.4s, v18.4s}, [x11], #48
    mov x14, x13
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v0.4s, v16.4s, v20.s[0]
    fmla v0.4s, v17.4s, v20.s[1]
    fmla v0.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v1.4s, v16.4s, v21.s[0]
    fmla v1.4s, v17.4s, v21.s[1]
    fmla v1.4s, v18.4s, v21.s[2]
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v2.4s, v16.4s, v20.s[0]
    fmla v2.4s, v17.4s, v20.s[1]
    fmla v2.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v3.4s, v16.4s, v21.s[0]
    fmla v3.4s, v17.4s, v21.s[1]
    fmla v3.4s, v18.4s, v21.s[2]
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v4.4s, v16.4s, v20.s[0]
    fmla v4.4s, v17.4s, v20.s[1]
    fmla v4.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v5.4s, v16.4s, v21.s[0]
    fmla v5.4s, v17.4s, v21.s[1]
    fmla v5.4s, v18.4s, v21.s[2]
    ld1 {v20.4h}, [x14]
    add x14, x14, x4
    shll v20.4s, v20.4h, #16
    fmla v6.4s, v16.4s, v20.s[0]
    fmla v6.4s, v17.4s, v20.s[1]
    fmla v6.4s, v18.4s, v20.s[2]
    ld1 {v21.4h}, [x14]
    add x14, x14, x4
    shll v21.4s, v21.4h, #16
    fmla v7.4s, v16.4s, v21.s[0]
    fmla v7.4s, v17.4s, v21.s[1]
    fmla v7.4s, v18.4s, v21.s[2]
    add x13, x13, x7
    subs x10, x10, #1
    b.gt 2b
    add x12, x12, x8
    subs x9, x9, #1
    b.gt 1b
    shrn v0.4h, v0.4s, #16
    st1 {v0.4h}, [x0], #8
    shrn v1.4h, v1.4s, #16
    st1 {v1.4h}, [x0], #8
    shrn v2.4h, v2.4s, #16
    st1 {v2.4h}, [x0], #8
    shrn v3.4h, v3.4s, #16
    st1 {v3.4h}, [x0], #8
    shrn v4.4h, v4.4s, #16
    st1 {v4.4h}, [x0], #8
    shrn v5.4h, v5.4s, #16
    st1 {v5.4h}, [x0], #8
    shrn v6.4h, v6.4s, #16
    st1 {v6.4h}, [x0], #8
    shrn v7.4h, v7.4s, #16
    st1 {v7.4h}, [x0], #8
    mov x15, #8
    madd x1, x4, x15, x1
    sub x3, x3, #8
    b 20b
// single pixels: one partial sum per input channel
30:
    cbz x3, 90f
    movi v0.4s, #0
    movi v1.4s, #0
    movi v2.4s, #0
    mov x11, x2
    mov x12, x1
    mov x9, x6
1:
    mov x13, x12
    mov x10, x5
2:
    ld1 {v16.4s, v17.4s, v18.4s}, [x11], #48
    ld1 {v20.4h}, [x13]
    shll v20.4s, v20.4h, #16
    fmla v0.4s, v16.4s, v20.s[0]
    fmla v1.4s, v17.4s, v20.s[1]
    fmla v2.4s, v18.4s, v20.s[2]
    add x13, x13, x7
    subs x10, x10, #1
    b.gt 2b
    add x12, x12, x8
    subs x9, x9, #1
    b.gt 1b
    fadd v0.4s, v0.4s, v1.4s
    fadd v0.4s, v0.4s, v2.4s
    shrn v0.4h, v0.4s, #16
    st1 {v0.4h}, [x0], #8
    add x1, x1, x4
    sub x3, x3, #1
    b 30b
// width pixels of four bfloat16 zeros
80:
    movi v0.4s, #0
81:
    st1 {v0.4h}, [x0], #8
    subs x3, x3, #1
    b.ne 81b
90:
    ldp d14, d15, [sp, #48]
    ldp d12, d13, [sp, #32]
    ldp d10, d11, [sp, #16]
    ldp d8, d9, [sp], #64
    ret
    .size ConvC3Bfp16Kernel, .-ConvC3Bfp16Kernel
    .section .note.GNU-stack, "", %progbits
