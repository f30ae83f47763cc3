/* Entry of the demo kernel, linked and entered at 0x80060000 with the boot
 * arguments in a0..a3. Two words after the first jump are filled in by the
 * build (demo/seal.cpp): the image's length and its expected checksum. */
	.section .entry, "ax"
	.set	noreorder
	.globl	_start
_start:
	b	1f
	 nop
	.globl	demo_image_length
demo_image_length:
	.word	0				/* bytes in the whole image */
	.globl	demo_image_checksum
demo_image_checksum:
	.word	0				/* checksum with this word taken as 0 */
1:	la	$sp, demo_stack_top
	jal	demo_main			/* a0..a3 pass straight through */
	 nop
2:	b	2b				/* the demo ends here: a halt */
	 nop
