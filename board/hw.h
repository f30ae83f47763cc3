/* Hardware names of the board: coprocessor 0, the serial port and the cache
 * operations. Shared by the start-up assembly and the C++ sources, so it holds
 * preprocessor constants only. */
#ifndef BOARD_HW_H
#define BOARD_HW_H

/* Coprocessor 0 register numbers (all select 0). */
#define CP0_COUNT    9
#define CP0_COMPARE  11
#define CP0_STATUS   12
#define CP0_CAUSE    13
#define CP0_CONFIG   16
#define CP0_WATCHLO  18
#define CP0_WATCHHI  19

/* Status bits. */
#define STATUS_IE_mask   0x00000001 /* interrupts enabled */
#define STATUS_EXL_mask  0x00000002 /* exception level */
#define STATUS_ERL_mask  0x00000004 /* error level */
#define STATUS_KSU_mask  0x00000018 /* two-bit mode field, 0 = kernel */
#define STATUS_IM_mask   0x0000FF00 /* interrupt masks IM0..IM7 */
#define STATUS_BEV_mask  0x00400000 /* boot exception vectors */
#define STATUS_CU0_mask  0x10000000 /* coprocessor 0 usable outside kernel mode */
/* The bits the start-up clears: kernel mode, no exception or error level,
 * interrupts off. */
#define STATUS_CLEAR_mask (STATUS_IE_mask | STATUS_EXL_mask | STATUS_ERL_mask | STATUS_KSU_mask)

/* Config: K0, the cache attribute of kseg0. */
#define CONFIG_K0_mask        0x00000007
#define CONFIG_K0_shift       0
#define CONFIG_K0_UNCACHED    2 /* what the firmware may leave */
#define CONFIG_K0_WRITEBACK   3 /* cacheable, non-coherent, write-back */

/* Cache geometry and the two hit operations the loader uses. */
#define CACHE_LINE_SIZE   32
#define CACHE_OP_D_HIT_WB_INV 0x15 /* data cache: write back if dirty, invalidate */
#define CACHE_OP_I_HIT_INV    0x10 /* instruction cache: invalidate */

/* Serial port: 16550-style registers on a 4-byte stride, reached uncached. */
#define UART_BASE        0xB8020000
#define UART_THR_offset  0x00 /* transmit holding register (register 0) */
#define UART_LSR_offset  0x14 /* line status register (register 5) */
#define UART_LSR_THRE_mask 0x20 /* transmit holding register empty */

/* Fixed addresses of the memory map. */
#define KERNEL_LOAD_ADDR  0x80060000 /* where the firmware loads us; where the kernel goes */
#define LOADER_LINK_ADDR  0x81800000 /* where the loader runs */
#define RELOCATION_GAP    (LOADER_LINK_ADDR - KERNEL_LOAD_ADDR) /* 0x017A0000 */
#define KSEG1_BASE        0xA0000000 /* end of kseg0 */

#endif
