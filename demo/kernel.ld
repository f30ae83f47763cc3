/* The demo kernel: one flat run of code and data from 0x80060000, with a
 * small stack above it in RAM. */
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
  .stack (NOLOAD) : ALIGN(16) { *(.bss .bss.* .sbss .sbss.* COMMON) . += 4096; demo_stack_top = .; }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) *(.comment) *(.note*) *(.eh_frame*) *(.mdebug*) }
}
