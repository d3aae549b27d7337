/* Memory layout of the image.
 *
 * Flash, from 0x08000000: the vector table, then code and constant data, then the image of the
 * initialised data, which the C runtime start copies to RAM.
 * RAM, from 0x20000000, in regions of fixed place and size: the initialised data, the main
 * stack (its top is word 0 of the vector table), the C library's heap, the zero-initialised
 * data. A region that overflows fails the link with the linker's message naming the region.
 */

ENTRY(_start)

MEMORY
{
  FLASH           (rx)  : ORIGIN = 0x08000000, LENGTH = 256K
  RAM_DATA        (rw)  : ORIGIN = 0x20000000, LENGTH = 0x1EC
  RAM_STACK       (rw)  : ORIGIN = 0x200001F0, LENGTH = 0x400
  RAM_HEAP        (rw)  : ORIGIN = 0x200005F0, LENGTH = 0x200
  RAM_ZERO_DATA   (rw)  : ORIGIN = 0x200007F0, LENGTH = 0x184
}

__stack_top = ORIGIN(RAM_STACK) + LENGTH(RAM_STACK);

SECTIONS
{
  .vectors ORIGIN(FLASH) :
  {
    KEEP(*(.vectors))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    . = ALIGN(4);
    /* Nothing here runs static constructors; the check below keeps it that way. */
    __init_array_start__ = .;
    KEEP(*(.preinit_array .preinit_array.*))
    KEEP(*(.init_array .init_array.*))
    KEEP(*(.ctors .ctors.*))
    __init_array_end__ = .;
  } > FLASH

  .ARM.exidx :
  {
    *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
  } > FLASH

  .data :
  {
    . = ALIGN(4);
    __data_start__ = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end__ = .;
  } > RAM_DATA AT > FLASH
  __data_load__ = LOADADDR(.data);

  .stack (NOLOAD) :
  {
    . += LENGTH(RAM_STACK);
  } > RAM_STACK

  .heap (NOLOAD) :
  {
    __heap_start__ = .;
    . += LENGTH(RAM_HEAP);
    __heap_end__ = .;
  } > RAM_HEAP

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start__ = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > RAM_ZERO_DATA

}

ASSERT(SIZEOF(.vectors) == 392, "the vector table must be 98 words at the start of flash")
ASSERT(__stack_top == 0x200005F0, "the stack top must be 0x200005F0, word 0 of the vector table")
ASSERT((__stack_top & 7) == 0, "the stack top must be 8-byte aligned")
ASSERT(__init_array_end__ == __init_array_start__,
       "static constructors found: the C runtime start does not run them")
