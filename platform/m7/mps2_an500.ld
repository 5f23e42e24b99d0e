/* The board image's layout. The AN500 image has 4 MB of SSRAM at 0 (used as
 * the flash would be: vector table and code first) and 4 MB at 0x20000000;
 * the first 128 KB of the latter hold data, bss and heap, with the stack
 * reservation at their top, as on the H7's AXI SRAM. */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 2M
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

/* At least 0x500 of heap; an emulated run peaks near 4.6 KB (the state
 * objects and the strings), so the link keeps 6.5 KB free for it: a quarter
 * or more to spare. At least 0x1000 of stack; the static worst case, every
 * interrupt level nested over the deepest directory operation, is near
 * 4.1 KB, so the link keeps 5.5 KB: a quarter to spare. */
_Min_Heap_Size  = 0x1A00;
_Stack_Size     = 0x1600;
_estack         = ORIGIN(RAM) + LENGTH(RAM);
__stack_limit   = _estack - _Stack_Size;

SECTIONS
{
  .isr_vector : { . = ALIGN(4); KEEP(*(.isr_vector)) . = ALIGN(4); } > FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text .text.*)
    *(.glue_7) *(.glue_7t)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } > FLASH

  .rodata : { . = ALIGN(4); *(.rodata .rodata.*) . = ALIGN(4); } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; } > FLASH

  .preinit_array : { PROVIDE_HIDDEN(__preinit_array_start = .); KEEP(*(.preinit_array*)) PROVIDE_HIDDEN(__preinit_array_end = .); } > FLASH
  /* Link order, not priority order: the firmware's modules construct in the
   * order they are linked, main's module first. */
  .init_array : { PROVIDE_HIDDEN(__init_array_start = .); KEEP(*(.init_array*)) PROVIDE_HIDDEN(__init_array_end = .); } > FLASH
  .fini_array : { PROVIDE_HIDDEN(__fini_array_start = .); KEEP(*(.fini_array*)) PROVIDE_HIDDEN(__fini_array_end = .); } > FLASH

  _sidata = LOADADDR(.data);
  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* The heap starts here and may grow up to the stack reservation. */
  ._heap (NOLOAD) :
  {
    . = ALIGN(8);
    PROVIDE(end = .);
    __heap_start = .;
    . = . + _Min_Heap_Size;
  } > RAM

  ._stack __stack_limit (NOLOAD) : { . = . + _Stack_Size; } > RAM

  ASSERT(__heap_start + _Min_Heap_Size <= __stack_limit, "RAM too small for the heap and stack reservations")

  .ARM.attributes 0 : { *(.ARM.attributes) }
}
