/* Entry of the LZMA SDK's bench program on the emulated board: sets the
 * stack, decodes once, then halts on a branch to itself (the board's stop).
 * The firmware enters here at the link address; .bss is zero already, as the
 * board zero-fills the segment past its file part.
 *   sp  the stack above .bss (sdk_stack_top, from the linker script)
 *   v0  sdk_run's result, left for the halt */
	.set noreorder
	.section .text.start, "ax"
	.globl sdk_start
sdk_start:
	la	$sp, sdk_stack_top
	jal	sdk_run			/* the decode; its result stays in v0 */
	 nop
sdk_halt:
	b	sdk_halt		/* the board stops on a branch to itself */
	 nop
