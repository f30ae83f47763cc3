/* The memory map of the loader. Every address the stub and the C++ use is
 * computed here from the sizes of the code, the messages and the compressed
 * stream, and every limit an image must keep is an ASSERT, so an image that
 * breaks one fails to link with a message naming it. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

load_address     = 0x80060000; /* where the firmware places the image and enters it */
link_address     = 0x81800000; /* where the loader runs once it has moved itself */
kernel_address   = 0x80060000; /* the kernel's unpack and entry address */
relocation_gap   = link_address - load_address;
cache_line       = 32;
zero_words_size  = 8 * 4;      /* eight 32-bit words */
loader_stack_size = 8192;
kseg0_end        = 0xA0000000;

SECTIONS
{
  . = link_address;

  /* The flat loader image: code, messages, compressed stream. Nothing else
   * may land in it, and nothing of it may be writable data. */
  .image : {
    image_start = .;
    KEEP(*(.boot_entry))          /* startup: the image's first byte */
    *(.text .text.*)
    *(.rodata .rodata.*)          /* constants of the code, if any */
    code_end = .;
    . = ALIGN(4);
    messages_start = .;
    KEEP(*(.messages))            /* output_end_marker first */
    messages_end = .;
    . = ALIGN(4);                 /* the stream starts on a word boundary after the last NUL */
    stream_start = .;
    KEEP(*(.kernel_stream))       /* 13-byte header, then the body up to the image's end */
    image_end = .;
  }

  /* Above the image, in RAM only: the zero-initialised words at the first
   * line boundary at or above the image end, then the stack, then the
   * decoder's probability cells. */
  .zero_words (NOLOAD) : ALIGN(32) {
    zero_words_start = .;
    . += zero_words_size;
    zero_words_end = .;
  }
  .loader_stack (NOLOAD) : {
    . += loader_stack_size;
    loader_stack_top = .;
  }
  prob_workspace = loader_stack_top;

  /* The eight words, in this order; the code reaches each at its address. */
  stream_remaining = zero_words_start + 0;
  stream_cursor    = zero_words_start + 4;
  lzma_props       = zero_words_start + 8;   /* lc, lp, pb, probs */
  unpacked_size    = zero_words_start + 24;
  kernel_load_addr = zero_words_start + 28;

  /* Writable data has no place in the image: the loader's only writable
   * memory is the words above, its stack and the workspace. */
  .must_be_empty (NOLOAD) : {
    *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON)
    *(.init_array .init_array.* .ctors .ctors.* .fini_array .dtors)
  }

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) *(.comment)
    *(.note*) *(.eh_frame*) *(.mdebug*) *(.gcc_except_table*)
  }
}

ASSERT(startup == link_address, "startup must be the image's first byte")
ASSERT(SIZEOF(.must_be_empty) == 0, "the loader has writable data or constructors: it may have neither")
ASSERT(messages_start >= code_end, "messages must follow the code")
ASSERT(zero_words_start % cache_line == 0, "limit: the zero-initialised words must start on a 32-byte line boundary")
ASSERT(zero_words_start - link_address <= relocation_gap, "limit: the copied image is longer than the relocation gap 0x017A0000")
/* prob_workspace_size comes from the stream's lc and lp (the image build
 * defines it); the cells must end in kseg0 like everything else. */
ASSERT(prob_workspace + prob_workspace_size <= kseg0_end, "limit: the loader's memory up to the end of prob_workspace must lie in kseg0")
