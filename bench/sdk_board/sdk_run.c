/* The LZMA SDK's one-call decoder on the board, for comparison with the
 * loader: the stream linked behind the program, its output at the kernel's
 * address as the only dictionary, like the loader's. Bench only. */
#include "LzmaDec.h"

/* From the linker script: the LZMA-alone stream, header first. */
extern const Byte sdk_stream_start[], sdk_stream_end[];

enum {
    header_size = LZMA_PROPS_SIZE + 8, /* properties, dictionary, LE64 unpacked size */
    size_offset = LZMA_PROPS_SIZE,
};

static Byte *const output = (Byte *)0x80060000; /* the kernel's unpack address */

extern ISzAlloc sdk_allocator;

/* In memory rather than on the stack, to be looked at after a run. */
SizeT sdk_out_len, sdk_in_len;
ELzmaStatus sdk_status;
SRes sdk_result;

SRes sdk_run(void)
{
    const Byte *size = sdk_stream_start + size_offset;
    /* The unpacked size's low half: the bench's kernels stay far below 4 GiB. */
    sdk_out_len = (SizeT)size[0] | (SizeT)size[1] << 8 | (SizeT)size[2] << 16 | (SizeT)size[3] << 24;
    sdk_in_len = (SizeT)(sdk_stream_end - sdk_stream_start) - header_size;
    /* Stored after the call, so that the call is not a tail call: its return
     * address is where board_bench stops counting. */
    sdk_result = LzmaDecode(output, &sdk_out_len, sdk_stream_start + header_size, &sdk_in_len,
                            sdk_stream_start, LZMA_PROPS_SIZE, LZMA_FINISH_END, &sdk_status,
                            &sdk_allocator);
    return sdk_result;
}
