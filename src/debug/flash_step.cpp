#include "debug/flash_step.h"

#include "base/bytes.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/target_memory.h"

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

void raise_unless_done(debugger_state& d, int result) {
    if (result != link_result_done) emu_raise_pending_error(d);
}

}  // namespace

flash_step_state& flash_step() { return g_flash_step; }
void flash_step_reset() { g_flash_step = flash_step_state{}; }

bool flash_step_relocate(debugger_state& d, const flash_work_area& w, uint32_t* copy_end, uint32_t* next_address) {
    flash_step_state& s = g_flash_step;
    // The MPC55xx may run VLE code, whose instructions are not all four
    // bytes long: its steps stay where they are.
    if (w.size < saved_bytes || cpu_has(d.cpu, cff_55xx)) return false;
    const uint32_t* words = d.registers.words;
    address_value pc{};
    pc.offset = words[regw::pc];
    pc.mode = words[regw::program_class];
    uint8_t insn[instruction_bytes] = {};
    // Read through the memory layer: the collected bytes, as the debugger shows them.
    raise_unless_done(d, mem_read_code_checked(d, pc, insn, instruction_bytes));
    const flash_step_branch branch = branch_of(target_byte_order(d) == 1 ? get_u32le(insn) : get_u32be(insn));
    if (s.ring_position + saved_bytes > w.size) s.ring_position = 0;
    address_value target = w.base;
    target.offset += s.ring_position;
    target.mode = pc.mode;
    s.saved.assign(saved_bytes, 0);
    raise_unless_done(d, mem_read_aligned_checked(d, target, s.saved.data(), saved_bytes));
    s.saved_at = target;
    raise_unless_done(d, mem_write(d, target, instruction_bytes, 0, insn, mwm_write));
    s.ring_position += instruction_bytes;
    *next_address = pc.offset + instruction_bytes;
    *copy_end = target.offset + instruction_bytes;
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
        if (b.links && words[regw::lr] == b.copy + instruction_bytes)
            raise_unless_done(d, reg_write(d, regset_main, regw::lr, 0xFFFFFFFFu, b.from + instruction_bytes));
    }
    if (s.saved.empty()) return;
    const int r = mem_write(d, s.saved_at, uint32_t(s.saved.size()), 0, s.saved.data(), mwm_write);
    s.saved.clear();
    raise_unless_done(d, r);
}

}  // namespace ksx
