// The few MIPS32 instruction words the emulated board builds (its boot
// firmware) and looks inside (cache operations, branches to themselves).
// Words are host-order values; the board stores them big-endian.
#ifndef EMU_MIPS_INSN_H
#define EMU_MIPS_INSN_H

#include <cstdint>
#include <optional>

namespace emu::mips {

// General registers by number.
constexpr unsigned reg_zero = 0;
constexpr unsigned reg_t0 = 8;
constexpr unsigned reg_a0 = 4;

constexpr unsigned insn_bytes = 4;

// Field positions of the I-type and R-type formats.
constexpr unsigned opcode_shift = 26;
constexpr unsigned rs_shift = 21;
constexpr unsigned rt_shift = 16;
constexpr unsigned rd_shift = 11;
constexpr unsigned sa_shift = 6;
constexpr uint32_t reg_field_mask = 0x1F;
constexpr uint32_t imm_mask = 0xFFFF;
constexpr uint32_t jump_index_mask = 0x03FFFFFF;

// Major opcodes.
constexpr uint32_t op_special = 0x00;
constexpr uint32_t op_j = 0x02;
constexpr uint32_t op_beq = 0x04;
constexpr uint32_t op_ori = 0x0D;
constexpr uint32_t op_lui = 0x0F;
constexpr uint32_t op_cop0 = 0x10;
constexpr uint32_t op_cache = 0x2F;

// Function codes of op_special, and the cop0 move directions (rs field).
constexpr uint32_t funct_sll = 0x00;
constexpr uint32_t funct_srl = 0x02;
constexpr uint32_t funct_jr = 0x08;
constexpr uint32_t cop0_mf = 0x00;
constexpr uint32_t cop0_mt = 0x04;

constexpr uint32_t nop = 0x00000000;
constexpr uint32_t ehb = 0x000000C0; // sll zero, zero, 3

constexpr uint32_t opcode(uint32_t w) { return w >> opcode_shift; }
constexpr unsigned rs(uint32_t w) { return (w >> rs_shift) & reg_field_mask; }
constexpr unsigned rt(uint32_t w) { return (w >> rt_shift) & reg_field_mask; }
constexpr int32_t simm16(uint32_t w) { return static_cast<int16_t>(w & imm_mask); }

constexpr uint32_t i_type(uint32_t op, unsigned s, unsigned t, uint32_t imm) {
  return op << opcode_shift | s << rs_shift | t << rt_shift | (imm & imm_mask);
}
constexpr uint32_t lui(unsigned t, uint32_t upper) { return i_type(op_lui, 0, t, upper); }
constexpr uint32_t ori(unsigned t, unsigned s, uint32_t imm) { return i_type(op_ori, s, t, imm); }
constexpr uint32_t sll(unsigned d, unsigned t, unsigned sa) {
  return op_special << opcode_shift | t << rt_shift | d << rd_shift | sa << sa_shift | funct_sll;
}
constexpr uint32_t srl(unsigned d, unsigned t, unsigned sa) {
  return op_special << opcode_shift | t << rt_shift | d << rd_shift | sa << sa_shift | funct_srl;
}
constexpr uint32_t jr(unsigned s) { return op_special << opcode_shift | s << rs_shift | funct_jr; }
constexpr uint32_t mfc0(unsigned t, unsigned cp0_reg) {
  return op_cop0 << opcode_shift | cop0_mf << rs_shift | t << rt_shift | cp0_reg << rd_shift;
}
constexpr uint32_t mtc0(unsigned t, unsigned cp0_reg) {
  return op_cop0 << opcode_shift | cop0_mt << rs_shift | t << rt_shift | cp0_reg << rd_shift;
}
constexpr uint32_t cache(uint32_t operation, unsigned base, int16_t offset) {
  return i_type(op_cache, base, operation, static_cast<uint16_t>(offset));
}

// A `cache` word's operation (its rt field) and its base register.
constexpr bool is_cache(uint32_t w) { return opcode(w) == op_cache; }
constexpr uint32_t cache_operation(uint32_t w) { return rt(w); }

// `cache OP, 0(rX)` for any base register rX.
constexpr uint32_t cache_any_base_mask = ~(reg_field_mask << rs_shift);
constexpr bool is_cache_op_offset0(uint32_t w, uint32_t operation) {
  return (w & cache_any_base_mask) == cache(operation, 0, 0);
}

// A branch whose target is its own address: `beq rX, rX, .` (`b .` among
// them, an unconditional loop whichever rX) or `j .`.
constexpr bool branches_to_itself(uint32_t w, uint32_t pc) {
  if (opcode(w) == op_beq) return rs(w) == rt(w) && simm16(w) == -1;
  if (opcode(w) == op_j) {
    constexpr uint32_t region_mask = 0xF0000000; // j keeps the delay slot's top 4 bits
    uint32_t target = ((pc + insn_bytes) & region_mask) | (w & jump_index_mask) << 2;
    return target == pc;
  }
  return false;
}

// Loads and stores: direction and width. lwl/lwr/swl/swr touch part of the
// word that holds their address; they count as word-wide here.
struct memory_access {
  bool store;
  unsigned size;
};
constexpr uint32_t op_lb = 0x20, op_lh = 0x21, op_lwl = 0x22, op_lw = 0x23, op_lbu = 0x24, op_lhu = 0x25,
                   op_lwr = 0x26, op_sb = 0x28, op_sh = 0x29, op_swl = 0x2A, op_sw = 0x2B, op_swr = 0x2E,
                   op_ll = 0x30, op_sc = 0x38;
constexpr std::optional<memory_access> memory_access_of(uint32_t w) {
  switch (opcode(w)) {
    case op_lb: case op_lbu: return memory_access{false, 1};
    case op_lh: case op_lhu: return memory_access{false, 2};
    case op_lwl: case op_lw: case op_lwr: case op_ll: return memory_access{false, 4};
    case op_sb: return memory_access{true, 1};
    case op_sh: return memory_access{true, 2};
    case op_swl: case op_sw: case op_swr: case op_sc: return memory_access{true, 4};
    default: return std::nullopt;
  }
}
// swl and swr may store byte by byte, so one instruction can be several
// store events.
constexpr bool is_partial_store(uint32_t w) { return opcode(w) == op_swl || opcode(w) == op_swr; }
// lwl, lwr, swl, swr: any address is fine, they touch the word that holds it.
constexpr bool is_unaligned_access(uint32_t w) {
  return is_partial_store(w) || opcode(w) == op_lwl || opcode(w) == op_lwr;
}

constexpr uint32_t funct_mask = 0x3F;
constexpr uint32_t funct_syscall = 0x0C;
constexpr uint32_t funct_break = 0x0D;
constexpr bool is_syscall(uint32_t w) { return opcode(w) == op_special && (w & funct_mask) == funct_syscall; }
constexpr bool is_break(uint32_t w) { return opcode(w) == op_special && (w & funct_mask) == funct_break; }

static_assert(cache(0x15, 8, 0) == 0xBD150000, "cache 0x15,0(t0)");
static_assert(ehb == sll(0, 0, 3), "ehb is sll zero,zero,3");
static_assert(branches_to_itself(0x1000FFFF, 0x80060000), "b . is a halt");
static_assert(!branches_to_itself(0x1040FFFF, 0x80060000), "beqz v0,. is conditional: not taken as a halt");

} // namespace emu::mips

#endif
