// Shared by the AArch64 assembly kernels (*.S): the symbol header and footer of a
// global function. Include once per .S file; it also marks the stack as not
// executable.
#ifndef VISTREL_ENGINE_ARM_VISTREL_ASM_H_
#define VISTREL_ENGINE_ARM_VISTREL_ASM_H_

#define VISTREL_FUNCTION_BEGIN(name) \
  .text;                             \
  .global name;                      \
  .type name, %function;             \
  .p2align 4;                        \
  name:

#define VISTREL_FUNCTION_END(name) .size name, .- name

  .section .note.GNU-stack, "", %progbits

// Saves and restores the callee-saved low halves d8-d15 (64 bytes of stack).
.macro VISTREL_SAVE_D8_D15
  stp d8, d9, [sp, #-64]!
  stp d10, d11, [sp, #16]
  stp d12, d13, [sp, #32]
  stp d14, d15, [sp, #48]
.endm

.macro VISTREL_RESTORE_D8_D15
  ldp d14, d15, [sp, #48]
  ldp d12, d13, [sp, #32]
  ldp d10, d11, [sp, #16]
  ldp d8, d9, [sp], #64
.endm

// Writes `count` (> 0, a register it counts down) pixels of four zero floats at
// `dst` (a register it advances); uses v0.
.macro VISTREL_STORE_ZERO_PIXELS dst, count
  movi v0.16b, #0
.Lzero_pixel\@:
  st1 {v0.4s}, [\dst], #16
  subs \count, \count, #1
  b.ne .Lzero_pixel\@
.endm

#endif  // VISTREL_ENGINE_ARM_VISTREL_ASM_H_
