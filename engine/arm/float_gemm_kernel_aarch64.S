// AArch64 twin of FloatGemmMicroKernelIntrinsics (float_gemm_kernel.cpp), same prototype:
// void FloatGemmMicroKernel(float* dst, const float* a, const float* b, int64_t ic4,
//                           int64_t dstBlockStride, int64_t ocBlocks4, int64_t count,
//                           const float* bias, int64_t relu)
// x0 dst, x1 a, x2 b, x3 ic4, x4 dstBlockStride (floats), x5 ocBlocks4, x6 count, x7 bias,
// [sp] relu. Per output pair: 12-pixel groups hold 24 accumulators (v8-v31), then 4-pixel
// groups, then single pixels with two partial sums per block. Every accumulator sees the
// same fused multiply-adds in the same order as the intrinsics form.

    .text
    .align 5
    .global FloatGemmMicroKernel
    .type FloatGemmMicroKernel, %function
FloatGemmMicroKernel:
    ldr x8, [sp]
    stp d8, d9, [sp, #-64]!
    stp d10, d11, [sp, #16]
    stp d12, d13, [sp, #32]
    stp d14, d15, [sp, #48]
    cmp x6, #0
    b.le .Ldone
    cmp x5, #2
    b.lt .Ldone
    lsl x4, x4, #2              // block stride in bytes
    lsl x16, x6, #4             // region stride in bytes (count * 4 floats)
    lsr x5, x5, #1              // output pairs
    movi v5.4s, #0

.Lpair:
    ld1 {v6.4s, v7.4s}, [x7], #32   // bias of the pair
    mov x10, x0                 // block 2g
    add x11, x0, x4             // block 2g + 1
    mov x12, x1                 // group base in A
    mov x9, x6                  // pixels left

.Lloop12:
    cmp x9, #12
    b.lt .Lloop4

    mov v8.16b, v6.16b
    mov v20.16b, v7.16b
    mov v9.16b, v6.16b
    mov v21.16b, v7.16b
    mov v10.16b, v6.16b
    mov v22.16b, v7.16b
    mov v11.16b, v6.16b
    mov v23.16b, v7.16b
    mov v12.16b, v6.16b
    mov v24.16b, v7.16b
    mov v13.16b, v6.16b
    mov v25.16b, v7.16b
    mov v14.16b, v6.16b
    mov v26.16b, v7.16b
    mov v15.16b, v6.16b
    mov v27.16b, v7.16b
    mov v16.16b, v6.16b
    mov v28.16b, v7.16b
    mov v17.16b, v6.16b
    mov v29.16b, v7.16b
    mov v18.16b, v6.16b
    mov v30.16b, v7.16b
    mov v19.16b, v6.16b
    mov v31.16b, v7.16b
    mov x14, x2
    mov x15, x12
    mov x13, x3
    sub x17, x16, #192
.Lq12:
    prfm pldl1keep, [x15, #512]
    prfm pldl1keep, [x14, #512]
    ld1 {v0.4s, v1.4s, v2.4s}, [x15], #48
    ld1 {v3.4s, v4.4s}, [x14], #32
    fmla v8.4s, v3.4s, v0.s[0]
    fmla v20.4s, v4.4s, v0.s[0]
    fmla v9.4s, v3.4s, v0.s[1]
    fmla v21.4s, v4.4s, v0.s[1]
    fmla v10.4s, v3.4s, v0.s[2]
    fmla v22.4s, v4.4s, v0.s[2]
    fmla v11.4s, v3.4s, v0.s[3]
    fmla v23.4s, v4.4s, v0.s[3]
    fmla v12.4s, v3.4s, v1.s[0]
    fmla v24.4s, v4.4s, v1.s[0]
    fmla v13.4s, v3.4s, v1.s[1]
    fmla v25.4s, v4.4s, v1.s[1]
    fmla v14.4s, v3.4s, v1.s[2]
    fmla v26.4s, v4.4s, v1.s[2]
    fmla v15.4s, v3.4s, v1.s[3]
    fmla v27.4s, v4.4s, v1.s[3]
    fmla v16.4s, v3.4s, v2.s[0]
    fmla v28.4s, v4.4s, v2.s[0]
    fmla v17.4s, v3.4s, v2.s[1]
    fmla v29.4s, v4.4s, v2.s[1]
    fmla v18.4s, v3.4s, v2.s[2]
    fmla v30.4s, v4.4s, v2.s[2]
    fmla v19.4s, v3.4s, v2.s[3]
    fmla v31.4s, v4.4s, v2.s[3]
    ld1 {v0.4s, v1.4s, v2.4s}, [x15], #48
    ld1 {v3.4s, v4.4s}, [x14], #32
    fmla v8.4s, v3.4s, v0.s[0]
    fmla v20.4s, v4.4s, v0.s[0]
    fmla v9.4s, v3.4s, v0.s[1]
    fmla v21.4s, v4.4s, v0.s[1]
    fmla v10.4s, v3.4s, v0.s[2]
    fmla v22.4s, v4.4s, v0.s[2]
    fmla v11.4s, v3.4s, v0.s[3]
    fmla v23.4s, v4.4s, v0.s[3]
    fmla v12.4s, v3.4s, v1.s[0]
    fmla v24.4s, v4.4s, v1.s[0]
    fmla v13.4s, v3.4s, v1.s[1]
    fmla v25.4s, v4.4s, v1.s[1]
    fmla v14.4s, v3.4s, v1.s[2]
    fmla v26.4s, v4.4s, v1.s[2]
    fmla v15.4s, v3.4s, v1.s[3]
    fmla v27.4s, v4.4s, v1.s[3]
    fmla v16.4s, v3.4s, v2.s[0]
    fmla v28.4s, v4.4s, v2.s[0]
    fmla v17.4s, v3.4s, v2.s[1]
    fmla v29.4s, v4.4s, v2.s[1]
    fmla v18.4s, v3.4s, v2.s[2]
    fmla v30.4s, v4.4s, v2.s[2]
    fmla v19.4s, v3.4s, v2.s[3]
    fmla v31.4s, v4.4s, v2.s[3]
    ld1 {v0.4s, v1.4s, v2.4s}, [x15], #48
    ld1 {v3.4s, v4.4s}, [x14], #32
    fmla v8.4s, v3.4s, v0.s[0]
    fmla v20.4s, v4.4s, v0.s[0]
    fmla v9.4s, v3.4s, v0.s[1]
    fmla v21.4s, v4.4s, v0.s[1]
    fmla v10.4s, v3.4s, v0.s[2]
    fmla v22.4s, v4.4s, v0.s[2]
    fmla v11.4s, v3.4s, v0.s[3]
    fmla v23.4s, v4.4s, v0.s[3]
    fmla v12.4s, v3.4s, v1.s[0]
    fmla v24.4s, v4.4s, v1.s[0]
    fmla v13.4s, v3.4s, v1.s[1]
    fmla v25.4s, v4.4s, v1.s[1]
    fmla v14.4s, v3.4s, v1.s[2]
    fmla v26.4s, v4.4s, v1.s[2]
    fmla v15.4s, v3.4s, v1.s[3]
    fmla v27.4s, v4.4s, v1.s[3]
    fmla v16.4s, v3.4s, v2.s[0]
    fmla v28.4s, v4.4s, v2.s[0]
    fmla v17.4s, v3.4s, v2.s[1]
    fmla v29.4s, v4.4s, v2.s[1]
    fmla v18.4s, v3.4s, v2.s[2]
    fmla v30.4s, v4.4s, v2.s[2]
    fmla v19.4s, v3.4s, v2.s[3]
    fmla v31.4s, v4.4s, v2.s[3]
    ld1 {v0.4s, v1.4s, v2.4s}, [x15], #48
    ld1 {v3.4s, v4.4s}, [x14], #32
    fmla v8.4s, v3.4s, v0.s[0]
    fmla v20.4s, v4.4s, v0.s[0]
    fmla v9.4s, v3.4s, v0.s[1]
    fmla v21.4s, v4.4s, v0.s[1]
    fmla v10.4s, v3.4s, v0.s[2]
    fmla v22.4s, v4.4s, v0.s[2]
    fmla v11.4s, v3.4s, v0.s[3]
    fmla v23.4s, v4.4s, v0.s[3]
    fmla v12.4s, v3.4s, v1.s[0]
    fmla v24.4s, v4.4s, v1.s[0]
    fmla v13.4s, v3.4s, v1.s[1]
    fmla v25.4s, v4.4s, v1.s[1]
    fmla v14.4s, v3.4s, v1.s[2]
    fmla v26.4s, v4.4s, v1.s[2]
    fmla v15.4s, v3.4s, v1.s[3]
    fmla v27.4s, v4.4s, v1.s[3]
    fmla v16.4s, v3.4s, v2.s[0]
    fmla v28.4s, v4.4s, v2.s[0]
    fmla v17.4s, v3.4s, v2.s[1]
    fmla v29.4s, v4.4s, v2.s[1]
    fmla v18.4s, v3.4s, v2.s[2]
    fmla v30.4s, v4.4s, v2.s[2]
    fmla v19.4s, v3.4s, v2.s[3]
    fmla v31.4s, v4.4s, v2.s[3]
    add x15, x15, x17
    subs x13, x13, #1
    b.gt .Lq12
    cbz x8, 1f
    fmax v8.4s, v8.4s, v5.4s
    fmax v9.4s, v9.4s, v5.4s
    fmax v10.4s, v10.4s, v5.4s
    fmax v11.4s, v11.4s, v5.4s
    fmax v12.4s, v12.4s, v5.4s
    fmax v13.4s, v13.4s, v5.4s
    fmax v14.4s, v14.4s, v5.4s
    fmax v15.4s, v15.4s, v5.4s
    fmax v16.4s, v16.4s, v5.4s
    fmax v17.4s, v17.4s, v5.4s
    fmax v18.4s, v18.4s, v5.4s
    fmax v19.4s, v19.4s, v5.4s
    fmax v20.4s, v20.4s, v5.4s
    fmax v21.4s, v21.4s, v5.4s
    fmax v22.4s, v22.4s, v5.4s
    fmax v23.4s, v23.4s, v5.4s
    fmax v24.4s, v24.4s, v5.4s
    fmax v25.4s, v25.4s, v5.4s
    fmax v26.4s, v26.4s, v5.4s
    fmax v27.4s, v27.4s, v5.4s
    fmax v28.4s, v28.4s, v5.4s
    fmax v29.4s, v29.4s, v5.4s
    fmax v30.4s, v30.4s, v5.4s
    fmax v31.4s, v31.4s, v5.4s
1:
    st1 {v8.4s, v9.4s, v10.4s, v11.4s}, [x10], #64
    st1 {v12.4s, v13.4s, v14.4s, v15.4s}, [x10], #64
    st1 {v16.4s, v17.4s, v18.4s, v19.4s}, [x10], #64
    st1 {v20.4s, v21.4s, v22.4s, v23.4s}, [x11], #64
    st1 {v24.4s, v25.4s, v26.4s, v27.4s}, [x11], #64
    st1 {v28.4s, v29.4s, v30.4s, v31.4s}, [x11], #64
    add x12, x12, #192
    sub x9, x9, #12
    b .Lloop12

.Lloop4:
    cmp x9, #4
    b.lt .Lloop1

    mov v8.16b, v6.16b
    mov v12.16b, v7.16b
    mov v9.16b, v6.16b
    mov v13.16b, v7.16b
    mov v10.16b, v6.16b
    mov v14.16b, v7.16b
    mov v11.16b, v6.16b
    mov v15.16b, v7.16b
    mov x14, x2
    mov x15, x12
    mov x13, x3
    sub x17, x16, #64
.Lq4:
    ld1 {v0.4s}, [x15], #16
    ld1 {v3.4s, v4.4s}, [x14], #32
    fmla v8.4s, v3.4s, v0.s[0]
    fmla v12.4s, v4.4s, v0.s[0]
    fmla v9.4s, v3.4s, v0.s[1]
    fmla v13.4s, v4.4s, v0.s[1]
    fmla v10.4s, v3.4s, v0.s[2]
    fmla v14.4s, v4.4s, v0.s[2]
    fmla v11.4s, v3.4s, v0.s[3]
    fmla v15.4s, v4.4s, v0.s[3]
    ld1 {v0.4s}, [x15], #16
    ld1 {v3.4s, v4.4s}, [x14], #32
    fmla v8.4s, v3.4s, v0.s[0]
    fmla v12.4s, v4.4s, v0.s[0]
    fmla v9.4s, v3.4s, v0.s[1]
    fmla v13.4s, v4.4s, v0.s[1]
    fmla v10.4s, v3.4s, v0.s[2]
    fmla v14.4s, v4.4s, v0.s[2]
    fmla v11.4s, v3.4s, v0.s[3]
    fmla v15.4s, v4.4s, v0.s[3]
    ld1 {v0.4s}, [x15], #16
    ld1 {v3.4s, v4.4s}, [x14], #32
    fmla v8.4s, v3.4s, v0.s[0]
    fmla v12.4s, v4.4s, v0.s[0]
    fmla v9.4s, v3.4s, v0.s[1]
    fmla v13.4s, v4.4s, v0.s[1]
    fmla v10.4s, v3.4s, v0.s[2]
    fmla v14.4s, v4.4s, v0.s[2]
    fmla v11.4s, v3.4s, v0.s[3]
    fmla v15.4s, v4.4s, v0.s[3]
    ld1 {v0.4s}, [x15], #16
    ld1 {v3.4s, v4.4s}, [x14], #32
    fmla v8.4s, v3.4s, v0.s[0]
    fmla v12.4s, v4.4s, v0.s[0]
    fmla v9.4s, v3.4s, v0.s[1]
    fmla v13.4s, v4.4s, v0.s[1]
    fmla v10.4s, v3.4s, v0.s[2]
    fmla v14.4s, v4.4s, v0.s[2]
    fmla v11.4s, v3.4s, v0.s[3]
    fmla v15.4s, v4.4s, v0.s[3]
    add x15, x15, x17
    subs x13, x13, #1
    b.gt .Lq4
    cbz x8, 1f
    fmax v8.4s, v8.4s, v5.4s
    fmax v9.4s, v9.4s, v5.4s
    fmax v10.4s, v10.4s, v5.4s
    fmax v11.4s, v11.4s, v5.4s
    fmax v12.4s, v12.4s, v5.4s
    fmax v13.4s, v13.4s, v5.4s
    fmax v14.4s, v14.4s, v5.4s
    fmax v15.4s, v15.4s, v5.4s
1:
    st1 {v8.4s, v9.4s, v10.4s, v11.4s}, [x10], #64
    st1 {v12.4s, v13.4s, v14.4s, v15.4s}, [x11], #64
    add x12, x12, #64
    sub x9, x9, #4
    b .Lloop4

.Lloop1:
    cbz x9, .Lpairdone
    mov v8.16b, v6.16b          // block 0, k = 0, 2
    mov v9.16b, v7.16b          // block 1, k = 0, 2
    movi v10.4s, #0             // block 0, k = 1, 3
    movi v11.4s, #0             // block 1, k = 1, 3
    mov x14, x2
    mov x15, x12
    mov x13, x3
.Lq1:
    ld1 {v0.4s}, [x15], x16
    ld1 {v16.4s, v17.4s, v18.4s, v19.4s}, [x14], #64
    ld1 {v20.4s, v21.4s, v22.4s, v23.4s}, [x14], #64
    fmla v8.4s, v16.4s, v0.s[0]
    fmla v9.4s, v17.4s, v0.s[0]
    fmla v10.4s, v18.4s, v0.s[1]
    fmla v11.4s, v19.4s, v0.s[1]
    fmla v8.4s, v20.4s, v0.s[2]
    fmla v9.4s, v21.4s, v0.s[2]
    fmla v10.4s, v22.4s, v0.s[3]
    fmla v11.4s, v23.4s, v0.s[3]
    subs x13, x13, #1
    b.gt .Lq1
    fadd v8.4s, v8.4s, v10.4s
    fadd v9.4s, v9.4s, v11.4s
    cbz x8, 1f
    fmax v8.4s, v8.4s, v5.4s
    fmax v9.4s, v9.4s, v5.4s
1:
    st1 {v8.4s}, [x10], #16
    st1 {v9.4s}, [x11], #16
    add x12, x12, #16
    sub x9, x9, #1
    b .Lloop1

.Lpairdone:
    add x0, x0, x4, lsl #1      // next pair of output blocks
    add x2, x2, x3, lsl #7      // b moves 32 x ic4 floats
    subs x5, x5, #1
    b.gt .Lpair

.Ldone:
    ldp d14, d15, [sp, #48]
    ldp d12, d13, [sp, #32]
    ldp d10, d11, [sp, #16]
    ldp d8, d9, [sp], #64
    ret
    .size FloatGemmMicroKernel, .-FloatGemmMicroKernel
    .section .note.GNU-stack, "", %progbits
