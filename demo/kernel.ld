/* The demo kernel: one flat run of code and data from 0x80060000. Its stack
 * grows down from its entry address, into RAM the kernel owns once it runs,
 * so that nothing it writes lands in its own image (which a build may pad
 * with a payload after the code). */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0x80060000;
  .image : {
    KEEP(*(.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(4);
  }
  demo_stack_top = 0x80060000;
  .must_be_empty (NOLOAD) : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) *(.comment) *(.note*) *(.eh_frame*) *(.mdebug*) }
}
ASSERT(SIZEOF(.must_be_empty) == 0, "the demo kernel keeps no zero-initialised data")
