// AArch64 twins of vistrel_gray3_blocks_intrinsics and vistrel_gray4_blocks_intrinsics
// (imgproc.cpp), same prototype:
// int64_t vistrel_grayN_blocks(const uint8_t* src, uint8_t* dst, int64_t n,
//     const uint8_t* digits)
// x0 src, x1 dst, x2 n, x3 digits (high bytes of the three weights, then the low
// bytes). 32 pixels a step, then one block of 16: two de-interleaving loads, the high
// and low sums by widening multiply-accumulates, the low sum's carry added by a shift
// and accumulate, a rounding narrow, one store of both blocks.

// The sums of one block of 16 pixels with samples in \a, \b, \c into the accumulators
// \h0, \h1 (high sums, low and high lanes) and \l0, \l1 (low sums).
.macro GRAY_SUMS a, b, c, h0, h1, l0, l1
    umull  \h0\().8h, \a\().8b, v16.8b
    umull2 \h1\().8h, \a\().16b, v16.16b
    umull  \l0\().8h, \a\().8b, v19.8b
    umull2 \l1\().8h, \a\().16b, v19.16b
    umlal  \h0\().8h, \b\().8b, v17.8b
    umlal2 \h1\().8h, \b\().16b, v17.16b
    umlal  \l0\().8h, \b\().8b, v20.8b
    umlal2 \l1\().8h, \b\().16b, v20.16b
    umlal  \h0\().8h, \c\().8b, v18.8b
    umlal2 \h1\().8h, \c\().16b, v18.16b
    umlal  \l0\().8h, \c\().8b, v21.8b
    umlal2 \l1\().8h, \c\().16b, v21.16b
.endm

// (high + (low >> 8) + 32) >> 6 of both halves into \out.
.macro GRAY_NARROW out, h0, h1, l0, l1
    usra \h0\().8h, \l0\().8h, #8
    usra \h1\().8h, \l1\().8h, #8
    rshrn  \out\().8b, \h0\().8h, #6
    rshrn2 \out\().16b, \h1\().8h, #6
.endm

.macro GRAY_BLOCKS name, scn
    .text
    .align 5
    .global \name
    .type \name, %function
\name:
    ld1r {v16.16b}, [x3], #1
    ld1r {v17.16b}, [x3], #1
    ld1r {v18.16b}, [x3], #1
    ld1r {v19.16b}, [x3], #1
    ld1r {v20.16b}, [x3], #1
    ld1r {v21.16b}, [x3]
    subs x5, x2, #32            // pixels left, less one step
    b.lt 20f
10:
.if \scn == 3
    ld3 {v0.16b, v1.16b, v2.16b}, [x0], #48
    ld3 {v4.16b, v5.16b, v6.16b}, [x0], #48
.else
    ld4 {v0.16b, v1.16b, v2.16b, v3.16b}, [x0], #64
    ld4 {v4.16b, v5.16b, v6.16b, v7.16b}, [x0], #64
.endif
    GRAY_SUMS v0, v1, v2, v22, v23, v24, v25
    GRAY_SUMS v4, v5, v6, v26, v27, v28, v29
    GRAY_NARROW v0, v22, v23, v24, v25
    GRAY_NARROW v1, v26, v27, v28, v29
    st1 {v0.16b, v1.16b}, [x1], #32
    subs x5, x5, #32
    b.ge 10b
20:
    adds x5, x5, #16            // pixels left, less one block
    b.lt 30f
.if \scn == 3
    ld3 {v0.16b, v1.16b, v2.16b}, [x0]
.else
    ld4 {v0.16b, v1.16b, v2.16b, v3.16b}, [x0]
.endif
    GRAY_SUMS v0, v1, v2, v22, v23, v24, v25
    GRAY_NARROW v0, v22, v23, v24, v25
    st1 {v0.16b}, [x1]
    sub x5, x5, #16
30:
    add x5, x5, #16             // pixels left
    sub x0, x2, x5
    ret
    .size \name, .-\name
.endm

GRAY_BLOCKS vistrel_gray3_blocks, 3
GRAY_BLOCKS vistrel_gray4_blocks, 4

    .section .note.GNU-stack,"",%progbits
