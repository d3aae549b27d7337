@ The board benchmark's loop image: a load and a store to SRAM in every pass, counted down in
@ r3, at the address in r4 (both set by the benchmark). The bare engine runs the same bytes.
  .syntax unified
  .cpu cortex-m4
  .thumb

  .section .vectors, "a"
  .word __stack_top
  .word memory_loop + 1

  .text
  .global memory_loop
  .type memory_loop, %function
  .thumb_func
memory_loop:
  movs r0, #0
  movs r1, #1
1:
  adds r0, r0, r1
  ldr r2, [r4]
  adds r2, r2, r0
  str r2, [r4]
  subs r3, #1
  bne 1b
  b .
  .size memory_loop, . - memory_loop
