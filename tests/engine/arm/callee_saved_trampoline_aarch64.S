// A call through which a test sees whether a routine keeps what the AArch64 procedure
// call standard makes callee-saved: x19-x28, d8-d15 and the stack pointer.
//
// void CallWithCalleeSavedMarkers(const void* fn, const uint64_t* args, int64_t stackArgs,
//                                 const uint64_t* markers, uint64_t* found);
//
// x0 fn, x1 args, x2 stackArgs, x3 markers, x4 found.
// args[0..7] go to x0-x7 and args[8 .. 8 + stackArgs) to the stack, in order, as the
// arguments of a C call. Before the call x19-x28 hold markers[0..9] and d8-d15
// markers[10..17]; after it, found[0..17] receive what those registers hold and
// found[18] the stack pointer minus the one the routine was entered with (0 when kept).
// The trampoline keeps its own x19-x30, d8-d15 and stack whatever the routine does to
// them: the caller's state lives in static memory, not in a register the routine could
// clobber (so it is not reentrant; tests call it from one thread).

#include "engine/arm/vistrel_asm.h"

  .bss
  .p2align 4
.Lstate:
  .skip 32          // [0] found, [8] stack pointer at the call, [16] bytes of stack arguments

VISTREL_FUNCTION_BEGIN(CallWithCalleeSavedMarkers)
  stp x29, x30, [sp, #-160]!
  mov x29, sp
  stp x19, x20, [sp, #16]
  stp x21, x22, [sp, #32]
  stp x23, x24, [sp, #48]
  stp x25, x26, [sp, #64]
  stp x27, x28, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]

  adrp x9, .Lstate
  add x9, x9, :lo12:.Lstate
  str x4, [x9]
  // Stack arguments: stackArgs slots of 8 bytes, the area rounded up to 16.
  add x10, x2, #1
  and x10, x10, #~1
  lsl x10, x10, #3
  str x10, [x9, #16]
  sub sp, sp, x10
  add x11, x1, #64
  mov x12, #0
1:
  cmp x12, x2
  b.ge 2f
  ldr x13, [x11, x12, lsl #3]
  str x13, [sp, x12, lsl #3]
  add x12, x12, #1
  b 1b
2:
  mov x12, sp
  str x12, [x9, #8]

  // The markers, then the register arguments (x1 last: it points at them).
  ldp x19, x20, [x3]
  ldp x21, x22, [x3, #16]
  ldp x23, x24, [x3, #32]
  ldp x25, x26, [x3, #48]
  ldp x27, x28, [x3, #64]
  ldp d8, d9, [x3, #80]
  ldp d10, d11, [x3, #96]
  ldp d12, d13, [x3, #112]
  ldp d14, d15, [x3, #128]
  mov x16, x0
  ldp x2, x3, [x1, #16]
  ldp x4, x5, [x1, #32]
  ldp x6, x7, [x1, #48]
  ldp x0, x1, [x1]
  blr x16

  adrp x9, .Lstate
  add x9, x9, :lo12:.Lstate
  ldr x10, [x9]
  stp x19, x20, [x10]
  stp x21, x22, [x10, #16]
  stp x23, x24, [x10, #32]
  stp x25, x26, [x10, #48]
  stp x27, x28, [x10, #64]
  stp d8, d9, [x10, #80]
  stp d10, d11, [x10, #96]
  stp d12, d13, [x10, #112]
  stp d14, d15, [x10, #128]
  ldr x12, [x9, #8]
  mov x11, sp
  sub x11, x11, x12
  str x11, [x10, #144]

  // Back to the trampoline's own frame from the saved stack pointer, not from sp.
  ldr x13, [x9, #16]
  add sp, x12, x13
  ldp d14, d15, [sp, #144]
  ldp d12, d13, [sp, #128]
  ldp d10, d11, [sp, #112]
  ldp d8, d9, [sp, #96]
  ldp x27, x28, [sp, #80]
  ldp x25, x26, [sp, #64]
  ldp x23, x24, [sp, #48]
  ldp x21, x22, [sp, #32]
  ldp x19, x20, [sp, #16]
  ldp x29, x30, [sp], #160
  ret
VISTREL_FUNCTION_END(CallWithCalleeSavedMarkers)
