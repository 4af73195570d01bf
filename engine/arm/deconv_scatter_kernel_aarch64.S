// AArch64 twin of DeconvScatterKernelIntrinsics (deconv_scatter_kernel.cpp), same prototype:
// void DeconvScatterKernel(float* dst, const float* src, const float* weights, int64_t width,
//     int64_t dstPixelStep, int64_t ic4, int64_t srcBlockStride, int64_t kw, int64_t kh,
//     int64_t dstColStep, int64_t dstRowStep)
// x0 dst, x1 src, x2 weights, x3 width, x4 dstPixelStep, x5 ic4, x6 srcBlockStride, x7 kw,
// [sp] kh, [sp + 8] dstColStep, [sp + 16] dstRowStep (steps in floats). Per tap, a block of
// 14 or 4 input pixels sums from zero in one register per pixel (v0..v13), then every
// pixel of the block adds its sum to the destination before the next tap.

    .text
    .align 5
    .global DeconvScatterKernel
    .type DeconvScatterKernel, %function
DeconvScatterKernel:
    ldp x8, x9, [sp]            // kh, dstColStep
    ldr x10, [sp, #16]          // dstRowStep
    str x19, [sp, #-16]!
    stp d8, d9, [sp, #-64]!
    stp d10, d11, [sp, #16]
    stp d12, d13, [sp, #32]
    stp d14, d15, [sp, #48]
    lsl x4, x4, #2              // steps in bytes
    lsl x6, x6, #2
    lsl x9, x9, #2
    lsl x10, x10, #2
    cmp x3, #1
    b.lt 90f
    cmp x7, #1                  // no kernel columns or rows: nothing to scatter
    b.lt 90f
    cmp x8, #1
    b.lt 90f
// blocks of 14 input pixels
10:
    cmp x3, #14
    b.lt 20f
    mov x11, x2                 // weights, tap after tap
    mov x12, x0                 // destination row of the taps
    mov x13, x8
1:
    mov x14, x12                // destination of tap (ky, kx)
    mov x15, x7
2:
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
    mov x16, x1                 // input block b
    mov x17, x5
    cmp x17, #1                 // no input blocks: the tap's sum stays 0
    b.lt 4f
3:
    ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [x11], #64
    mov x19, x16
    ld1 {v20.4s}, [x19], #16
    fmla v0.4s, v16.4s, v20.s[0]
    fmla v0.4s, v17.4s, v20.s[1]
    fmla v0.4s, v18.4s, v20.s[2]
    fmla v0.4s, v19.4s, v20.s[3]
    ld1 {v21.4s}, [x19], #16
    fmla v1.4s, v16.4s, v21.s[0]
    fmla v1.4s, v17.4s, v21.s[1]
    fmla v1.4s, v18.4s, v21.s[2]
    fmla v1.4s, v19.4s, v21.s[3]
    ld1 {v20.4s}, [x19], #16
    fmla v2.4s, v16.4s, v20.s[0]
    fmla v2.4s, v17.4s, v20.s[1]
    fmla v2.4s, v18.4s, v20.s[2]
    fmla v2.4s, v19.4s, v20.s[3]
    ld1 {v21.4s}, [x19], #16
    fmla v3.4s, v16.4s, v21.s[0]
    fmla v3.4s, v17.4s, v21.s[1]
    fmla v3.4s, v18.4s, v21.s[2]
    fmla v3.4s, v19.4s, v21.s[3]
    ld1 {v20.4s}, [x19], #16
    fmla v4.4s, v16.4s, v20.s[0]
    fmla v4.4s, v17.4s, v20.s[1]
    fmla v4.4s, v18.4s, v20.s[2]
    fmla v4.4s, v19.4s, v20.s[3]
    ld1 {v21.4s}, [x19], #16
    fmla v5.4s, v16.4s, v21.s[0]
    fmla v5.4s, v17.4s, v21.s[1]
    fmla v5.4s, v18.4s, v21.s[2]
    fmla v5.4s, v19.4s, v21.s[3]
    ld1 {v20.4s}, [x19], #16
    fmla v6.4s, v16.4s, v20.s[0]
    fmla v6.4s, v17.4s, v20.s[1]
    fmla v6.4s, v18.4s, v20.s[2]
    fmla v6.4s, v19.4s, v20.s[3]
    ld1 {v21.4s}, [x19], #16
    fmla v7.4s, v16.4s, v21.s[0]
    fmla v7.4s, v17.4s, v21.s[1]
    fmla v7.4s, v18.4s, v21.s[2]
    fmla v7.4s, v19.4s, v21.s[3]
    ld1 {v20.4s}, [x19], #16
    fmla v8.4s, v16.4s, v20.s[0]
    fmla v8.4s, v17.4s, v20.s[1]
    fmla v8.4s, v18.4s, v20.s[2]
    fmla v8.4s, v19.4s, v20.s[3]
    ld1 {v21.4s}, [x19], #16
    fmla v9.4s, v16.4s, v21.s[0]
    fmla v9.4s, v17.4s, v21.s[1]
    fmla v9.4s, v18.4s, v21.s[2]
    fmla v9.4s, v19.4s, v21.s[3]
    ld1 {v20.4s}, [x19], #16
    fmla v10.4s, v16.4s, v20.s[0]
    fmla v10.4s, v17.4s, v20.s[1]
    fmla v10.4s, v18.4s, v20.s[2]
    fmla v10.4s, v19.4s, v20.s[3]
    ld1 {v21.4s}, [x19], #16
    fmla v11.4s, v16.4s, v21.s[0]
    fmla v11.4s, v17.4s, v21.s[1]
    fmla v11.4s, v18.4s, v21.s[2]
    fmla v11.4s, v19.4s, v21.s[3]
    ld1 {v20.4s}, [x19], #16
    fmla v12.4s, v16.4s, v20.s[0]
    fmla v12.4s, v17.4s, v20.s[1]
    fmla v12.4s, v18.4s, v20.s[2]
    fmla v12.4s, v19.4s, v20.s[3]
    ld1 {v21.4s}, [x19], #16
    fmla v13.4s, v16.4s, v21.s[0]
    fmla v13.4s, v17.4s, v21.s[1]
    fmla v13.4s, v18.4s, v21.s[2]
    fmla v13.4s, v19.4s, v21.s[3]
    add x16, x16, x6
    subs x17, x17, #1
    b.gt 3b
4:
    mov x19, x14
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v0.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v1.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v2.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v3.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v4.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v5.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v6.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v7.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v8.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v9.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v10.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v11.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v12.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v13.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    add x14, x14, x9
    subs x15, x15, #1
    b.gt 2b
    add x12, x12, x10
    subs x13, x13, #1
    b.gt 1b
    mov x16, #14
    madd x0, x4, x16, x0        // next block of the destination
    add x1, x1, #224
    sub x3, x3, #14
    b 10b
// blocks of 4 input pixels
20:
    cmp x3, #4
    b.lt 30f
    mov x11, x2                 // weights, tap after tap
    mov x12, x0                 // destination row of the taps
    mov x13, x8
1:
    mov x14, x12                // destination of tap (ky, kx)
    mov x15, x7
2:
    movi v0.4s, #0
    movi v1.4s, #0
    movi v2.4s, #0
    movi v3.4s, #0
    mov x16, x1                 // input block b
    mov x17, x5
    cmp x17, #1                 // no input blocks: the tap's sum stays 0
    b.lt 4f
3:
    ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [x11], #64
    mov x19, x16
    ld1 {v20.4s}, [x19], #16
    fmla v0.4s, v16.4s, v20.s[0]
    fmla v0.4s, v17.4s, v20.s[1]
    fmla v0.4s, v18.4s, v20.s[2]
    fmla v0.4s, v19.4s, v20.s[3]
    ld1 {v21.4s}, [x19], #16
    fmla v1.4s, v16.4s, v21.s[0]
    fmla v1.4s, v17.4s, v21.s[1]
    fmla v1.4s, v18.4s, v21.s[2]
    fmla v1.4s, v19.4s, v21.s[3]
    ld1 {v20.4s}, [x19], #16
    fmla v2.4s, v16.4s, v20.s[0]
    fmla v2.4s, v17.4s, v20.s[1]
    fmla v2.4s, v18.4s, v20.s[2]
    fmla v2.4s, v19.4s, v20.s[3]
    ld1 {v21.4s}, [x19], #16
    fmla v3.4s, v16.4s, v21.s[0]
    fmla v3.4s, v17.4s, v21.s[1]
    fmla v3.4s, v18.4s, v21.s[2]
    fmla v3.4s, v19.4s, v21.s[3]
    add x16, x16, x6
    subs x17, x17, #1
    b.gt 3b
4:
    mov x19, x14
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v0.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v1.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v2.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    ld1 {v20.4s}, [x19]
    fadd v20.4s, v20.4s, v3.4s
    st1 {v20.4s}, [x19]
    add x19, x19, x4
    add x14, x14, x9
    subs x15, x15, #1
    b.gt 2b
    add x12, x12, x10
    subs x13, x13, #1
    b.gt 1b
    mov x16, #4
    madd x0, x4, x16, x0        // next block of the destination
    add x1, x1, #64
    sub x3, x3, #4
    b 20b
// single pixels: lanes 0, 2 and 1, 3 in two partial sums
30:
    cbz x3, 90f
    mov x11, x2
    mov x12, x0
    mov x13, x8
1:
    mov x14, x12
    mov x15, x7
2:
    movi v0.4s, #0
    movi v1.4s, #0
    mov x16, x1
    mov x17, x5
    cmp x17, #1                 // no input blocks: the tap's sum stays 0
    b.lt 4f
3:
    ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [x11], #64
    ld1 {v20.4s}, [x16]
    fmla v0.4s, v16.4s, v20.s[0]
    fmla v1.4s, v17.4s, v20.s[1]
    fmla v0.4s, v18.4s, v20.s[2]
    fmla v1.4s, v19.4s, v20.s[3]
    add x16, x16, x6
    subs x17, x17, #1
    b.gt 3b
4:
    fadd v0.4s, v0.4s, v1.4s
    ld1 {v20.4s}, [x14]
    fadd v20.4s, v20.4s, v0.4s
    st1 {v20.4s}, [x14]
    add x14, x14, x9
    subs x15, x15, #1
    b.gt 2b
    add x12, x12, x10
    subs x13, x13, #1
    b.gt 1b
    add x0, x0, x4
    add x1, x1, #16
    sub x3, x3, #1
    b 30b
90:
    ldp d14, d15, [sp, #48]
    ldp d12, d13, [sp, #32]
    ldp d10, d11, [sp, #16]
    ldp d8, d9, [sp], #64
    ldr x19, [sp], #16
    ret
    .size DeconvScatterKernel, .-DeconvScatterKernel
    .section .note.GNU-stack, "", %progbits
