/* The loader's messages, laid out in the image right after the code: each
 * text starts on a 4-byte boundary, output_end_marker first. */
	.section .messages, "a"
#define MESSAGE(name, text) \
	.balign 4; \
	.globl name; \
	.type name, @object; \
name: \
	.asciz text;
#include "loader/messages.def"
