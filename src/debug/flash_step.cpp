#include "debug/flash_step.h"

#include "base/bytes.h"
#include "debug/address_classes.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/target_memory.h"
#include "ppc/ppc_fields.h"

namespace ksx {
namespace {

flash_step_state g_flash_step;

constexpr uint32_t instruction_bytes = 4;
constexpr uint32_t saved_bytes = 16;

// What a branch's effect owes to the address it runs at: the relative
// forms of b and bc (their target, from the displacement), and every form
// with LK (the link register).
flash_step_branch branch_of(uint32_t insn) {
    flash_step_branch b;
    const uint32_t primary = insn >> 26;
    const bool absolute = (insn & 2) != 0;
    if (primary == 18) {
        b.relative = !absolute;
        b.displacement = int32_t((insn & 0x03FFFFFCu) << 6) >> 6;
        b.links = insn & 1;
    } else if (primary == 16) {
        b.relative = !absolute;
        b.displacement = int32_t(int16_t(insn & 0xFFFCu));
        b.links = insn & 1;
    } else if (primary == 19) {
        const uint32_t xo = (insn >> 1) & 0x3FF;
        b.links = (xo == 16 || xo == 528) && (insn & 1);
    }
    return b;
}

// The same for VLE code, with the instruction's first halfword in the
// upper half of the word: e_b/e_bl and e_bc/e_bcl (32 bits), se_b/se_bl
// and se_bc (16 bits) are relative; se_blrl and se_bctrl link.
flash_step_branch vle_branch_of(uint32_t insn, uint32_t length) {
    flash_step_branch b;
    b.length = length;
    const uint32_t half = insn >> 16;
    if (length == 4) {
        if ((insn & 0xFE000000u) == 0x78000000u) {  // e_b, e_bl: BD24
            b.relative = true;
            b.displacement = int32_t((insn & 0x01FFFFFEu) << 7) >> 7;
            b.links = insn & 1;
        } else if ((insn & 0xFFC00000u) == 0x7A000000u) {  // e_bc, e_bcl: BD15
            b.relative = true;
            b.displacement = int32_t(int16_t(insn & 0xFFFEu));
            b.links = insn & 1;
        }
    } else if ((half & 0xFE00u) == 0xE800u) {  // se_b, se_bl: BD8
        b.relative = true;
        b.displacement = int32_t(int8_t(half & 0xFF)) * 2;
        b.links = (half >> 8) & 1;
    } else if ((half & 0xF800u) == 0xE000u) {  // se_bc: BD8
        b.relative = true;
        b.displacement = int32_t(int8_t(half & 0xFF)) * 2;
    } else if (half == 0x0005u || half == 0x0007u) {  // se_blrl, se_bctrl
        b.links = true;
    }
    return b;
}

// The code at the PC is VLE: as SYStem.Option DisMode decodes it (VLE or
// FLE forced, else the class's variant), on a core that has VLE.
bool vle_code(const debugger_state& d, uint32_t program_class) {
    if (!d.system.vle_capable) return false;
    switch (d.system.dismode & 3) {
    case dismode_vle: return true;
    case dismode_fle: return false;
    default: return (program_class & acc_variant_v) != 0;
    }
}

void raise_unless_done(debugger_state& d, int result) {
    if (result != link_result_done) emu_raise_pending_error(d);
}

}  // namespace

flash_step_state& flash_step() { return g_flash_step; }
void flash_step_reset() { g_flash_step = flash_step_state{}; }

bool flash_step_relocate(debugger_state& d, const flash_work_area& w, uint32_t* copy_end, uint32_t* next_address) {
    flash_step_state& s = g_flash_step;
    if (w.size < saved_bytes) return false;
    const uint32_t* words = d.registers.words;
    address_value pc{};
    pc.offset = words[regw::pc];
    pc.mode = words[regw::program_class];
    // VLE code has instructions of two or four bytes, classic code of
    // four. The copy runs with the code's own class, so a VLE instruction
    // runs as VLE in the work area.
    const bool vle = vle_code(d, pc.mode);
    uint8_t insn[instruction_bytes] = {};
    // Read through the memory layer: the collected bytes, as the debugger shows them.
    const bool le = target_byte_order(d) == 1;
    uint32_t length = instruction_bytes;
    if (vle) {
        raise_unless_done(d, mem_read_code_checked(d, pc, insn, 2));
        if (vle_is_32bit(le ? get_u16le(insn) : get_u16be(insn)))
            raise_unless_done(d, mem_read_code_checked(d, pc, insn, instruction_bytes));
        else
            length = 2;
    } else {
        raise_unless_done(d, mem_read_code_checked(d, pc, insn, instruction_bytes));
    }
    uint32_t word = 0;
    if (length == 4) word = le ? get_u32le(insn) : get_u32be(insn);
    else word = uint32_t(le ? get_u16le(insn) : get_u16be(insn)) << 16;
    const flash_step_branch branch = vle ? vle_branch_of(word, length) : branch_of(word);
    // Classic instructions take word-aligned places after VLE halfwords.
    if (!vle) s.ring_position = (s.ring_position + 3) & ~3u;
    if (s.ring_position + saved_bytes > w.size) s.ring_position = 0;
    address_value target = w.base;
    target.offset += s.ring_position;
    target.mode = pc.mode;
    s.saved.assign(saved_bytes, 0);
    raise_unless_done(d, mem_read_aligned_checked(d, target, s.saved.data(), saved_bytes));
    s.saved_at = target;
    raise_unless_done(d, mem_write(d, target, length, 0, insn, mwm_write));
    s.ring_position += length;
    *next_address = pc.offset + length;
    *copy_end = target.offset + length;
    s.branch = branch;
    s.branch.from = pc.offset;
    s.branch.copy = target.offset;
    s.branch.pending = branch.relative || branch.links;
    raise_unless_done(d, reg_write(d, regset_main, regw::pc, 0xFFFFFFFFu, target.offset));
    return true;
}

void flash_step_restore(debugger_state& d) {
    flash_step_state& s = g_flash_step;
    if (s.branch.pending) {
        const flash_step_branch b = s.branch;
        s.branch = {};
        const uint32_t* words = d.registers.words;
        // The target from the copy (an exception leaves the PC elsewhere).
        if (b.relative && words[regw::pc] == b.copy + uint32_t(b.displacement))
            raise_unless_done(d, reg_write(d, regset_main, regw::pc, 0xFFFFFFFFu, b.from + uint32_t(b.displacement)));
        if (b.links && words[regw::lr] == b.copy + b.length)
            raise_unless_done(d, reg_write(d, regset_main, regw::lr, 0xFFFFFFFFu, b.from + b.length));
    }
    if (s.saved.empty()) return;
    const int r = mem_write(d, s.saved_at, uint32_t(s.saved.size()), 0, s.saved.data(), mwm_write);
    s.saved.clear();
    raise_unless_done(d, r);
}

}  // namespace ksx
