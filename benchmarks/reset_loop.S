@ The soak benchmark's reset loop: from reset the core asks for a system reset at once, again and
@ again (AIRCR with its key and SYSRESETREQ), each time starting from the vector table.
  .syntax unified
  .cpu cortex-m4
  .thumb

  .section .vectors, "a"
  .word __stack_top
  .word reset_loop + 1

  .text
  .global reset_loop
  .type reset_loop, %function
  .thumb_func
reset_loop:
  ldr r0, =0xE000ED0C
  ldr r1, =0x05FA0004
  str r1, [r0]
  b .
  .size reset_loop, . - reset_loop
