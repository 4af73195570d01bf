// AArch64 twins of the depthwise row kernels (depthwise_row_kernels.cpp), same prototypes.
// The float rows slide a window over the input columns: at column j, output j - kx
// receives its kx terms for ky = 0..K-1, so every output sums kx outer, ky inner, exactly
// as the intrinsics form; the K accumulators rotate through registers v1..vK, the K x K
// weights stay in v7 upwards for the whole row.

    .text

// void DepthwiseRow3x3Kernel(float* dst, const float* const* rows, const float* weights, int64_t width)
    .align 5
    .global DepthwiseRow3x3Kernel
    .type DepthwiseRow3x3Kernel, %function
DepthwiseRow3x3Kernel:
    cmp x3, #1
    b.lt 9f
    stp d8, d9, [sp, #-64]!
    stp d10, d11, [sp, #16]
    stp d12, d13, [sp, #32]
    stp d14, d15, [sp, #48]
    ldr x4, [x1, #0]
    ldr x5, [x1, #8]
    ldr x6, [x1, #16]
    ld1 {v7.4s, v8.4s, v9.4s, v10.4s}, [x2], #64
    ld1 {v11.4s, v12.4s, v13.4s, v14.4s}, [x2], #64
    ld1 {v15.4s}, [x2], #16
    // column 0
    ld1 {v0.4s}, [x4], #16
    fmul v1.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v1.4s, v0.4s, v10.4s
    ld1 {v0.4s}, [x6], #16
    fmla v1.4s, v0.4s, v13.4s
    // column 1
    ld1 {v0.4s}, [x4], #16
    fmla v1.4s, v0.4s, v8.4s
    fmul v2.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v1.4s, v0.4s, v11.4s
    fmla v2.4s, v0.4s, v10.4s
    ld1 {v0.4s}, [x6], #16
    fmla v1.4s, v0.4s, v14.4s
    fmla v2.4s, v0.4s, v13.4s
1:  // steady columns, unrolled 3 times for the register rotation
    ld1 {v0.4s}, [x4], #16
    fmla v1.4s, v0.4s, v9.4s
    fmla v2.4s, v0.4s, v8.4s
    fmul v3.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v1.4s, v0.4s, v12.4s
    fmla v2.4s, v0.4s, v11.4s
    fmla v3.4s, v0.4s, v10.4s
    ld1 {v0.4s}, [x6], #16
    fmla v1.4s, v0.4s, v15.4s
    fmla v2.4s, v0.4s, v14.4s
    fmla v3.4s, v0.4s, v13.4s
    st1 {v1.4s}, [x0], #16
    subs x3, x3, #1
    b.eq 2f
    ld1 {v0.4s}, [x4], #16
    fmla v2.4s, v0.4s, v9.4s
    fmla v3.4s, v0.4s, v8.4s
    fmul v1.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v2.4s, v0.4s, v12.4s
    fmla v3.4s, v0.4s, v11.4s
    fmla v1.4s, v0.4s, v10.4s
    ld1 {v0.4s}, [x6], #16
    fmla v2.4s, v0.4s, v15.4s
    fmla v3.4s, v0.4s, v14.4s
    fmla v1.4s, v0.4s, v13.4s
    st1 {v2.4s}, [x0], #16
    subs x3, x3, #1
    b.eq 2f
    ld1 {v0.4s}, [x4], #16
    fmla v3.4s, v0.4s, v9.4s
    fmla v1.4s, v0.4s, v8.4s
    fmul v2.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v3.4s, v0.4s, v12.4s
    fmla v1.4s, v0.4s, v11.4s
    fmla v2.4s, v0.4s, v10.4s
    ld1 {v0.4s}, [x6], #16
    fmla v3.4s, v0.4s, v15.4s
    fmla v1.4s, v0.4s, v14.4s
    fmla v2.4s, v0.4s, v13.4s
    st1 {v3.4s}, [x0], #16
    subs x3, x3, #1
    b.eq 2f
    b 1b
2:
    ldp d14, d15, [sp, #48]
    ldp d12, d13, [sp, #32]
    ldp d10, d11, [sp, #16]
    ldp d8, d9, [sp], #64
9:
    ret
    .size DepthwiseRow3x3Kernel, .-DepthwiseRow3x3Kernel

// void DepthwiseRow5x5Kernel(float* dst, const float* const* rows, const float* weights, int64_t width)
    .align 5
    .global DepthwiseRow5x5Kernel
    .type DepthwiseRow5x5Kernel, %function
DepthwiseRow5x5Kernel:
    cmp x3, #1
    b.lt 9f
    stp d8, d9, [sp, #-64]!
    stp d10, d11, [sp, #16]
    stp d12, d13, [sp, #32]
    stp d14, d15, [sp, #48]
    ldr x4, [x1, #0]
    ldr x5, [x1, #8]
    ldr x6, [x1, #16]
    ldr x7, [x1, #24]
    ldr x8, [x1, #32]
    ld1 {v7.4s, v8.4s, v9.4s, v10.4s}, [x2], #64
    ld1 {v11.4s, v12.4s, v13.4s, v14.4s}, [x2], #64
    ld1 {v15.4s, v16.4s, v17.4s, v18.4s}, [x2], #64
    ld1 {v19.4s, v20.4s, v21.4s, v22.4s}, [x2], #64
    ld1 {v23.4s, v24.4s, v25.4s, v26.4s}, [x2], #64
    ld1 {v27.4s, v28.4s, v29.4s, v30.4s}, [x2], #64
    ld1 {v31.4s}, [x2], #16
    // column 0
    ld1 {v0.4s}, [x4], #16
    fmul v1.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v1.4s, v0.4s, v12.4s
    ld1 {v0.4s}, [x6], #16
    fmla v1.4s, v0.4s, v17.4s
    ld1 {v0.4s}, [x7], #16
    fmla v1.4s, v0.4s, v22.4s
    ld1 {v0.4s}, [x8], #16
    fmla v1.4s, v0.4s, v27.4s
    // column 1
    ld1 {v0.4s}, [x4], #16
    fmla v1.4s, v0.4s, v8.4s
    fmul v2.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v1.4s, v0.4s, v13.4s
    fmla v2.4s, v0.4s, v12.4s
    ld1 {v0.4s}, [x6], #16
    fmla v1.4s, v0.4s, v18.4s
    fmla v2.4s, v0.4s, v17.4s
    ld1 {v0.4s}, [x7], #16
    fmla v1.4s, v0.4s, v23.4s
    fmla v2.4s, v0.4s, v22.4s
    ld1 {v0.4s}, [x8], #16
    fmla v1.4s, v0.4s, v28.4s
    fmla v2.4s, v0.4s, v27.4s
    // column 2
    ld1 {v0.4s}, [x4], #16
    fmla v1.4s, v0.4s, v9.4s
    fmla v2.4s, v0.4s, v8.4s
    fmul v3.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v1.4s, v0.4s, v14.4s
    fmla v2.4s, v0.4s, v13.4s
    fmla v3.4s, v0.4s, v12.4s
    ld1 {v0.4s}, [x6], #16
    fmla v1.4s, v0.4s, v19.4s
    fmla v2.4s, v0.4s, v18.4s
    fmla v3.4s, v0.4s, v17.4s
    ld1 {v0.4s}, [x7], #16
    fmla v1.4s, v0.4s, v24.4s
    fmla v2.4s, v0.4s, v23.4s
    fmla v3.4s, v0.4s, v22.4s
    ld1 {v0.4s}, [x8], #16
    fmla v1.4s, v0.4s, v29.4s
    fmla v2.4s, v0.4s, v28.4s
    fmla v3.4s, v0.4s, v27.4s
    // column 3
    ld1 {v0.4s}, [x4], #16
    fmla v1.4s, v0.4s, v10.4s
    fmla v2.4s, v0.4s, v9.4s
    fmla v3.4s, v0.4s, v8.4s
    fmul v4.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v1.4s, v0.4s, v15.4s
    fmla v2.4s, v0.4s, v14.4s
    fmla v3.4s, v0.4s, v13.4s
    fmla v4.4s, v0.4s, v12.4s
    ld1 {v0.4s}, [x6], #16
    fmla v1.4s, v0.4s, v20.4s
    fmla v2.4s, v0.4s, v19.4s
    fmla v3.4s, v0.4s, v18.4s
    fmla v4.4s, v0.4s, v17.4s
    ld1 {v0.4s}, [x7], #16
    fmla v1.4s, v0.4s, v25.4s
    fmla v2.4s, v0.4s, v24.4s
    fmla v3.4s, v0.4s, v23.4s
    fmla v4.4s, v0.4s, v22.4s
    ld1 {v0.4s}, [x8], #16
    fmla v1.4s, v0.4s, v30.4s
    fmla v2.4s, v0.4s, v29.4s
    fmla v3.4s, v0.4s, v28.4s
    fmla v4.4s, v0.4s, v27.4s
1:  // steady columns, unrolled 5 times for the register rotation
    ld1 {v0.4s}, [x4], #16
    fmla v1.4s, v0.4s, v11.4s
    fmla v2.4s, v0.4s, v10.4s
    fmla v3.4s, v0.4s, v9.4s
    fmla v4.4s, v0.4s, v8.4s
    fmul v5.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v1.4s, v0.4s, v16.4s
    fmla v2.4s, v0.4s, v15.4s
    fmla v3.4s, v0.4s, v14.4s
    fmla v4.4s, v0.4s, v13.4s
    fmla v5.4s, v0.4s, v12.4s
    ld1 {v0.4s}, [x6], #16
    fmla v1.4s, v0.4s, v21.4s
    fmla v2.4s, v0.4s, v20.4s
    fmla v3.4s, v0.4s, v19.4s
    fmla v4.4s, v0.4s, v18.4s
    fmla v5.4s, v0.4s, v17.4s
    ld1 {v0.4s}, [x7], #16
    fmla v1.4s, v0.4s, v26.4s
    fmla v2.4s, v0.4s, v25.4s
    fmla v3.4s, v0.4s, v24.4s
    fmla v4.4s, v0.4s, v23.4s
    fmla v5.4s, v0.4s, v22.4s
    ld1 {v0.4s}, [x8], #16
    fmla v1.4s, v0.4s, v31.4s
    fmla v2.4s, v0.4s, v30.4s
    fmla v3.4s, v0.4s, v29.4s
    fmla v4.4s, v0.4s, v28.4s
    fmla v5.4s, v0.4s, v27.4s
    st1 {v1.4s}, [x0], #16
    subs x3, x3, #1
    b.eq 2f
    ld1 {v0.4s}, [x4], #16
    fmla v2.4s, v0.4s, v11.4s
    fmla v3.4s, v0.4s, v10.4s
    fmla v4.4s, v0.4s, v9.4s
    fmla v5.4s, v0.4s, v8.4s
    fmul v1.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v2.4s, v0.4s, v16.4s
    fmla v3.4s, v0.4s, v15.4s
    fmla v4.4s, v0.4s, v14.4s
    fmla v5.4s, v0.4s, v13.4s
    fmla v1.4s, v0.4s, v12.4s
    ld1 {v0.4s}, [x6], #16
    fmla v2.4s, v0.4s, v21.4s
    fmla v3.4s, v0.4s, v20.4s
    fmla v4.4s, v0.4s, v19.4s
    fmla v5.4s, v0.4s, v18.4s
    fmla v1.4s, v0.4s, v17.4s
    ld1 {v0.4s}, [x7], #16
    fmla v2.4s, v0.4s, v26.4s
    fmla v3.4s, v0.4s, v25.4s
    fmla v4.4s, v0.4s, v24.4s
    fmla v5.4s, v0.4s, v23.4s
    fmla v1.4s, v0.4s, v22.4s
    ld1 {v0.4s}, [x8], #16
    fmla v2.4s, v0.4s, v31.4s
    fmla v3.4s, v0.4s, v30.4s
    fmla v4.4s, v0.4s, v29.4s
    fmla v5.4s, v0.4s, v28.4s
    fmla v1.4s, v0.4s, v27.4s
    st1 {v2.4s}, [x0], #16
    subs x3, x3, #1
    b.eq 2f
    ld1 {v0.4s}, [x4], #16
    fmla v3.4s, v0.4s, v11.4s
    fmla v4.4s, v0.4s, v10.4s
    fmla v5.4s, v0.4s, v9.4s
    fmla v1.4s, v0.4s, v8.4s
    fmul v2.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v3.4s, v0.4s, v16.4s
    fmla v4.4s, v0.4s, v15.4s
    fmla v5.4s, v0.4s, v14.4s
    fmla v1.4s, v0.4s, v13.4s
    fmla v2.4s, v0.4s, v12.4s
    ld1 {v0.4s}, [x6], #16
    fmla v3.4s, v0.4s, v21.4s
    fmla v4.4s, v0.4s, v20.4s
    fmla v5.4s, v0.4s, v19.4s
    fmla v1.4s, v0.4s, v18.4s
    fmla v2.4s, v0.4s, v17.4s
    ld1 {v0.4s}, [x7], #16
    fmla v3.4s, v0.4s, v26.4s
    fmla v4.4s, v0.4s, v25.4s
    fmla v5.4s, v0.4s, v24.4s
    fmla v1.4s, v0.4s, v23.4s
    fmla v2.4s, v0.4s, v22.4s
    ld1 {v0.4s}, [x8], #16
    fmla v3.4s, v0.4s, v31.4s
    fmla v4.4s, v0.4s, v30.4s
    fmla v5.4s, v0.4s, v29.4s
    fmla v1.4s, v0.4s, v28.4s
    fmla v2.4s, v0.4s, v27.4s
    st1 {v3.4s}, [x0], #16
    subs x3, x3, #1
    b.eq 2f
    ld1 {v0.4s}, [x4], #16
    fmla v4.4s, v0.4s, v11.4s
    fmla v5.4s, v0.4s, v10.4s
    fmla v1.4s, v0.4s, v9.4s
    fmla v2.4s, v0.4s, v8.4s
    fmul v3.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v4.4s, v0.4s, v16.4s
    fmla v5.4s, v0.4s, v15.4s
    fmla v1.4s, v0.4s, v14.4s
    fmla v2.4s, v0.4s, v13.4s
    fmla v3.4s, v0.4s, v12.4s
    ld1 {v0.4s}, [x6], #16
    fmla v4.4s, v0.4s, v21.4s
    fmla v5.4s, v0.4s, v20.4s
    fmla v1.4s, v0.4s, v19.4s
    fmla v2.4s, v0.4s, v18.4s
    fmla v3.4s, v0.4s, v17.4s
    ld1 {v0.4s}, [x7], #16
    fmla v4.4s, v0.4s, v26.4s
    fmla v5.4s, v0.4s, v25.4s
    fmla v1.4s, v0.4s, v24.4s
    fmla v2.4s, v0.4s, v23.4s
    fmla v3.4s, v0.4s, v22.4s
    ld1 {v0.4s}, [x8], #16
    fmla v4.4s, v0.4s, v31.4s
    fmla v5.4s, v0.4s, v30.4s
    fmla v1.4s, v0.4s, v29.4s
    fmla v2.4s, v0.4s, v28.4s
    fmla v3.4s, v0.4s, v27.4s
    st1 {v4.4s}, [x0], #16
    subs x3, x3, #1
    b.eq 2f
    ld1 {v0.4s}, [x4], #16
    fmla v5.4s, v0.4s, v11.4s
    fmla v1.4s, v0.4s, v10.4s
    fmla v2.4s, v0.4s, v9.4s
    fmla v3.4s, v0.4s, v8.4s
    fmul v4.4s, v0.4s, v7.4s
    ld1 {v0.4s}, [x5], #16
    fmla v5.4s, v0.4s, v16.4s
    fmla v1.4s, v0.4s, v15.4s
    fmla v2.4s, v0.4s, v14.4s
    fmla v3.4s, v0.4s, v13.4s
    fmla v4.4s, v0.4s, v12.4s
    ld1 {v0.4s}, [x6], #16
    fmla v5.4s, v0.4s, v21.4s
    fmla v1.4s, v0.4s, v20.4s
    fmla v2.4s, v0.4s, v19.4s
    fmla v3.4s, v0.4s, v18.4s
    fmla v4.4s, v0.4s, v17.4s
    ld1 {v0.4s}, [x7], #16
    fmla v5.4s, v0.4s, v26.4s
    fmla v1.4s, v0.4s, v25.4s
    fmla v2.4s, v0.4s, v24.4s
    fmla v3.4s, v0.4s, v23.4s
    fmla v4.4s, v0.4s, v22.4s
    ld1 {v0.4s}, [x8], #16
    fmla v5.4s, v0.4s, v31.4s
    fmla v1.4s, v0.4s, v30.4s
    fmla v2.4s, v0.4s, v29.4s
    fmla v3.4s, v0.4s, v28.4s
    fmla v4.4s, v0.4s, v27.4s
    st1 {v5.4s}, [x0], #16
    subs x3, x3, #1
    b.eq 2f
    b 1b
2:
    ldp d14, d15, [sp, #48]
    ldp d12, d13, [sp, #32]
    ldp d10, d11, [sp, #16]
    ldp d8, d9, [sp], #64
9:
    ret
    .size DepthwiseRow5x5Kernel, .-DepthwiseRow5x5Kernel

// void DepthwiseRow3x3Int8Kernel(int8_t* dst, const int8_t* src, const int8_t* weights,
//     const int32_t* bias, const float* scale, int64_t srcRowStride, int64_t pixelStep,
//     int64_t width)
// 8 channels widened to 16 bits, multiply-accumulated into 32 bits from the bias; then
// float, times the scale, rounded ties away (FCVTAS) and saturated to int8 (SQXTN twice).
    .align 5
    .global DepthwiseRow3x3Int8Kernel
    .type DepthwiseRow3x3Int8Kernel, %function
DepthwiseRow3x3Int8Kernel:
    cmp x7, #4                  // signed: below one group of 4 (0 or less too) writes nothing
    b.lt 9f
    and x7, x7, #~3             // pixels written: whole groups of 4
    ld1 {v16.8b}, [x2]
    add x2, x2, x6
    sxtl v16.8h, v16.8b
    ld1 {v17.8b}, [x2]
    add x2, x2, x6
    sxtl v17.8h, v17.8b
    ld1 {v18.8b}, [x2]
    add x2, x2, x6
    sxtl v18.8h, v18.8b
    ld1 {v19.8b}, [x2]
    add x2, x2, x6
    sxtl v19.8h, v19.8b
    ld1 {v20.8b}, [x2]
    add x2, x2, x6
    sxtl v20.8h, v20.8b
    ld1 {v21.8b}, [x2]
    add x2, x2, x6
    sxtl v21.8h, v21.8b
    ld1 {v22.8b}, [x2]
    add x2, x2, x6
    sxtl v22.8h, v22.8b
    ld1 {v23.8b}, [x2]
    add x2, x2, x6
    sxtl v23.8h, v23.8b
    ld1 {v24.8b}, [x2]
    add x2, x2, x6
    sxtl v24.8h, v24.8b
    ld1 {v25.4s, v26.4s}, [x3]
    ld1 {v27.4s, v28.4s}, [x4]
1:
    mov v0.16b, v25.16b
    mov v1.16b, v26.16b
    mov x9, x1
    mov x10, x9
    ld1 {v2.8b}, [x10]
    add x10, x10, x6
    sxtl v2.8h, v2.8b
    smlal v0.4s, v2.4h, v16.4h
    smlal2 v1.4s, v2.8h, v16.8h
    ld1 {v2.8b}, [x10]
    add x10, x10, x6
    sxtl v2.8h, v2.8b
    smlal v0.4s, v2.4h, v17.4h
    smlal2 v1.4s, v2.8h, v17.8h
    ld1 {v2.8b}, [x10]
    add x10, x10, x6
    sxtl v2.8h, v2.8b
    smlal v0.4s, v2.4h, v18.4h
    smlal2 v1.4s, v2.8h, v18.8h
    add x9, x9, x5
    mov x10, x9
    ld1 {v2.8b}, [x10]
    add x10, x10, x6
    sxtl v2.8h, v2.8b
    smlal v0.4s, v2.4h, v19.4h
    smlal2 v1.4s, v2.8h, v19.8h
    ld1 {v2.8b}, [x10]
    add x10, x10, x6
    sxtl v2.8h, v2.8b
    smlal v0.4s, v2.4h, v20.4h
    smlal2 v1.4s, v2.8h, v20.8h
    ld1 {v2.8b}, [x10]
    add x10, x10, x6
    sxtl v2.8h, v2.8b
    smlal v0.4s, v2.4h, v21.4h
    smlal2 v1.4s, v2.8h, v21.8h
    add x9, x9, x5
    mov x10, x9
    ld1 {v2.8b}, [x10]
    add x10, x10, x6
    sxtl v2.8h, v2.8b
    smlal v0.4s, v2.4h, v22.4h
    smlal2 v1.4s, v2.8h, v22.8h
    ld1 {v2.8b}, [x10]
    add x10, x10, x6
    sxtl v2.8h, v2.8b
    smlal v0.4s, v2.4h, v23.4h
    smlal2 v1.4s, v2.8h, v23.8h
    ld1 {v2.8b}, [x10]
    add x10, x10, x6
    sxtl v2.8h, v2.8b
    smlal v0.4s, v2.4h, v24.4h
    smlal2 v1.4s, v2.8h, v24.8h
    scvtf v0.4s, v0.4s
    scvtf v1.4s, v1.4s
    fmul v0.4s, v0.4s, v27.4s
    fmul v1.4s, v1.4s, v28.4s
    fcvtas v0.4s, v0.4s
    fcvtas v1.4s, v1.4s
    sqxtn v0.4h, v0.4s
    sqxtn2 v0.8h, v1.4s
    sqxtn v0.8b, v0.8h
    st1 {v0.8b}, [x0]
    add x0, x0, x6
    add x1, x1, x6
    subs x7, x7, #1
    b.gt 1b
9:
    ret
    .size DepthwiseRow3x3Int8Kernel, .-DepthwiseRow3x3Int8Kernel

    .section .note.GNU-stack, "", %progbits
