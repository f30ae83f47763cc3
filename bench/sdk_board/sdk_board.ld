/* The LZMA SDK's bench program as the board loads it: one segment at the
 * loader's link address, so that the kernel's area below stays free for the
 * output. Code first, grouped so that board_bench can size the decoder and
 * what it needs apart from the harness; then data, the stream, .bss and the
 * stack. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(sdk_start)

link_address = 0x81800000;   /* where the loader runs too */
stack_size   = 16384;

PHDRS
{
  image PT_LOAD FLAGS(7);
}

SECTIONS
{
  . = link_address;
  .image : {
    KEEP(*(.text.start))
    *sdk_run.o(.text .text.* .rodata .rodata.*)
    sdk_decoder_start = .;
    *sdk_LzmaDec*.o(.text .text.* .rodata .rodata.*)
    sdk_decoder_end = .;
    sdk_support_start = .;
    *sdk_support*.o(.text .text.* .rodata .rodata.*)
    sdk_support_end = .;
    sdk_other_code = .;
    *(.text .text.* .rodata .rodata.*)
    sdk_code_end = .;
    . = ALIGN(4);
    *(.data .data.*)
    . = ALIGN(4);
    sdk_stream_start = .;
    KEEP(*(.sdk_stream))
    sdk_stream_end = .;
  } :image
  .bss : ALIGN(16) {
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    . += stack_size;
    sdk_stack_top = .;
  } :image

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) *(.comment)
    *(.note*) *(.eh_frame*) *(.mdebug*)
  }
}

ASSERT(sdk_start == link_address, "sdk_start must be the segment's first byte")
ASSERT(sdk_code_end == sdk_other_code, "code from outside the decoder, its support and the harness")
ASSERT(sdk_stream_end > sdk_stream_start, "no stream")
