/* startup: the loader's entry, the image's first byte. Entered by the boot
 * firmware in kernel mode wherever it loaded the image (0x80060000), with the
 * caches initialised and a0..a3 holding its arguments; never returns.
 * Runs position-independent until its last jump: constants are immediates,
 * branches are relative, and it loads nothing but the words it copies.
 *
 * Registers:  t0..t3  scratch (values being built, pointers, bounds, word)
 *             at      the copy loop's comparison
 *             ra      running address of the self-location point
 *             sp      set just before the jump
 * The labels startup_copy, startup_cache_step and startup_zeroing only
 * name the steps for instruction counts per step.
 * Never written: a0..a3 and every other register; they reach
 * unpack_and_boot as the firmware left them. */
#include "board/hw.h"

	.section .boot_entry, "ax"
	.set	noreorder
	.set	noat
	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	/* Coprocessor 0. Watch registers and Cause first, while interrupts are
	 * still as the firmware left them: no stale watch or software interrupt
	 * can fire once they are enabled in the kernel. */
	mtc0	$zero, $CP0_WATCHLO		/* watch enables and address off */
	mtc0	$zero, $CP0_WATCHHI
	mtc0	$zero, $CP0_CAUSE		/* IP0/IP1 withdrawn, IV, WP, DC clear */
	mfc0	$t0, $CP0_STATUS			/* set CU0; clear IE, EXL, ERL and KSU */
	li	$t1, STATUS_CU0_mask | STATUS_CLEAR_mask
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_CLEAR_mask
	mtc0	$t0, $CP0_STATUS
	ehb					/* kernel mode with interrupts off must hold
						 * before anything depends on it */
	mfc0	$t0, $CP0_CONFIG			/* K0 := 3: kseg0 cacheable write-back */
	ori	$t0, $t0, CONFIG_K0_mask
	xori	$t0, $t0, CONFIG_K0_mask ^ CONFIG_K0_WRITEBACK
	mtc0	$t0, $CP0_CONFIG
	nop
	mtc0	$zero, $CP0_COUNT		/* the cycle counter starts again */
	mtc0	$zero, $CP0_COMPARE		/* and a pending timer interrupt is withdrawn */
	ehb

	/* Self-location: bal returns to 1f at its running address. */
	la	$t1, 1f				/* link address of the self-location point */
	bal	1f
	 nop
1:	subu	$t2, $ra, $t1			/* t2 = relocation_delta */
	beqz	$t2, startup_zeroing			/* already at the link address: no copy */
	 nop

	/* Copy the image, and the fill up to the zero words, to the link
	 * address, one word at a time, upward. The relocation gap is at least
	 * the copy's length, so no source word is overwritten before it is read. */
startup_copy:
	la	$t0, image_start			/* dst */
	la	$t1, zero_words_start		/* end of the copy */
	addu	$t3, $t0, $t2			/* src: where the image runs */
2:	lw	$t2, 0($t3)
	addiu	$t3, $t3, 4
	addiu	$t0, $t0, 4
	slt	$at, $t0, $t1			/* signed: both bounds lie in kseg0 */
	bnez	$at, 2b
	 sw	$t2, -4($t0)

	/* Make the copy visible to instruction fetch: on every line of the copy,
	 * write the data line back and drop it, then drop the instruction line.
	 * The copy end is a line boundary, so its own line holds nothing copied. */
startup_cache_step:
	la	$t0, image_start
	ins	$t0, $zero, 0, 5			/* down to the start of its line */
	la	$t1, zero_words_start
	ins	$t1, $zero, 0, 5
3:	beq	$t0, $t1, 4f
	 nop
	cache	CACHE_OP_D_HIT_WB_INV, 0($t0)
	cache	CACHE_OP_I_HIT_INV, 0($t0)
	b	3b
	 addiu	$t0, $t0, CACHE_LINE_SIZE
4:	sync					/* the write-backs complete before any later access */

startup_zeroing:
	/* Clear the eight zero-initialised words, copy or no copy. */
	la	$t0, zero_words_start
	la	$t1, zero_words_end
5:	beq	$t0, $t1, 6f
	 nop
	sw	$zero, 0($t0)
	b	5b
	 addiu	$t0, $t0, 4

6:	la	$sp, loader_stack_top - 16	/* the 16 bytes below the top stay unwritten */
	la	$t0, unpack_and_boot		/* its link address: from here on the loader
						 * runs only where it is linked */
	jr	$t0
	 nop
	.end	startup
	.size	startup, . - startup
