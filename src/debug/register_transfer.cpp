/*
 * Moves the processor context between a debug target and a word array on the host, d.registers,
 * whose valid words decide whether a read is served from the host or goes over the link. A
 * register read checks the target's state, sends one request, sorts the reply into the array
 * according to the back-end flags and then derives the address space and access classes from it.
 * Writes change the array first and then send a request, and bulk writes are loops over the
 * single-register write. On adapter and monitor probes some registers come only with the stop
 * block and return to the target only with the go block. For those, the stop block has to be
 * decoded before the register read, which leaves these words alone. The floating-point and vector
 * images follow the same pattern with their own requests and valid words.
 */
#include "debug/register_transfer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/bytes.h"
#include "core/message.h"
#include "debug/debugger_state.h"
#include "debug/onchip_handlers.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

// Adapter probes that keep R3, R4, LR, MSR and PC on the host and send them
// with the go request.
constexpr uint32_t bf_go_block_adapter = bf_adapter_80 | bf_module | bf_adapter_1000;
// Probes that talk to a target monitor: the compact and monitor blocks.
constexpr uint32_t bf_monitor_probe = bf_monitor_module | bf_link_monitor;
// The back-ends of the full block without the controller's extras.
constexpr uint32_t bf_full_block_plain = bf_simulator | bf_gdi | bf_gdb | bf_forward | bf_ose | bf_link_dll |
                                         bf_local_group | bf_no_debug_device | bf_local_800;

// Has to match the size of register_transfer_state::probe_info, which register_block_decode fills
// with this many words.
constexpr int probe_info_words = 8;
// Request 30: the reply the register read accepts, the header length.
constexpr uint32_t register_read_accept = 1168;
constexpr int register_read_header = 28;
// Request 31.
constexpr int register_write_header = 32;
// The GDB client's copy of the register file in a write request.
constexpr size_t gdb_file_copy_at = 160;
// Words 0-91 of the file, that is everything below the floating-point image at word 92. The copy
// ends at 160 + 92 * 4 = 528 bytes.
constexpr int gdb_file_copy_words = 92;
// Requests 32/33: 32 registers of 8 bytes, FPSCR and one more word.
constexpr uint32_t fpu_block_bytes = 32 * 8 + 8;
// Requests 27/28: AltiVec 128 vector words, VRSAVE, VSCR (the words in
// their order in the file, as the simulator's back-end sends them); SPE 32
// upper halves, the accumulator, SPEFSCR.
constexpr uint32_t vector_block_bytes = 520;

bool is_controller(uint32_t hw) { return (hw & bf_any_controller) != 0; }

// Compact block: the words of the monitor probes' request-30 reply.
constexpr int compact_block[] = {1,  2,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                 18, 19, 20, 21, 22, 31, regw::ctr, 40, 41, 42, 43, regw::pvr, regw::dsisr,
                                 regw::dar};
// 29 words of 4 bytes, the same 116 that register_file_read passes as parameter 3. The registers
// absent here (R0, R3, R4, R23-R30, PC, CR, MSR, LR, XER) arrive in stop_block_monitor, so the two
// tables together cover R0-R31 without overlap.
static_assert(sizeof compact_block == 116);

// Stop blocks (request 29).
constexpr int stop_block_adapter_f5[] = {3, 4, regw::lr, regw::pc, regw::msr, regw::cache_config,
                                         regw::mmu_config, regw::icr};
// Differs from the f5 table only in that ICR and the cache configuration change places. Both
// tables must keep the same length, because stop_block_decode loops over the size of this one for
// either.
constexpr int stop_block_adapter[] = {3, 4, regw::lr, regw::pc, regw::msr, regw::icr, regw::mmu_config,
                                      regw::cache_config};
// The first 16 entries are those of go_block_monitor in the same order; the last four are only
// received, never sent back with a go.
constexpr int stop_block_monitor[] = {0,  3,  4,  23, 24, 25, 26, 27, 28, 29, 30, regw::pc, regw::cr,
                                      regw::msr, regw::lr, regw::xer, regw::icr, regw::dec, regw::tbl, regw::tbu};

// Go register blocks.
constexpr int go_block_decoded_bytes = 4;
constexpr int go_block_adapter[] = {3, 4, regw::lr, regw::msr, regw::pc};
constexpr int go_block_monitor[] = {0,  3,  4,  23, 24, 25, 26, 27, 28, 29, 30, regw::pc, regw::cr,
                                    regw::msr, regw::lr, regw::xer};

// Register words the whole-file write sends, in order.
constexpr struct {
    // Both ends are inclusive, 70 registers in all. The gaps hold words that are derived or not
    // written in bulk, such as word 32 (the stack pointer copy), 55 (the address space) and 61-62
    // (the cache and MMU configuration).
    int first, last;
} write_ranges[] = {{0, 31}, {33, 38}, {40, 49}, {52, 54}, {56, 60}, {64, 77}};

// Registers the monitor probes send with the go block.
bool monitor_go_register(int n) { return std::ranges::find(go_block_monitor, n) != std::end(go_block_monitor); }
bool adapter_go_register(int n) { return n == 3 || n == 4 || n == regw::msr || n == regw::lr; }

// The refusals of a register access: 6 running, 4 below access.
int access_refusal(const debugger_state& d) {
    // The running check comes first, so a target that is both running and below the access state
    // reports the timeout. reg_write tests the two in the opposite order.
    if (d.target.run_state != run_stopped) return emu_err_timeout;
    if (d.target.system_state < system_state_access_from) return emu_err_reset;
    return link_result_done;
}

// The interrupted context of a stop at the SCRATCH address: PC and MSR from
// the save registers, R3 from SPR 1014 where the handler left it.
void scratch_restore(debugger_state& d, const register_traits& t) {
    uint32_t* w = d.registers.words;
    if (t.scratch_spr_1014) {
        uint32_t r3 = 0;
        // SPRs are addressed by byte, four per register, so SPR 1014 is read at 4056. This is a
        // link request of its own, sent while a stop is being decoded.
        const int result = target_word_read(d, 1014 * 4, class_spr, &r3);
        if (t.critical_save) {
            w[regw::pc] = w[regw::srr2];
            w[regw::msr] = w[regw::srr3];
        } else {
            w[regw::pc] = w[regw::srr0];
            w[regw::msr] = w[regw::srr1];
        }
        // A failed SPR read is reported but does not undo the restored PC and MSR; R3 then keeps
        // the value the handler had in it.
        if (result == link_result_done) {
            w[3] = r3;
        } else {
            emu_set_error(d, result);
            emu_error_report(d);
        }
        return;
    }
    w[regw::pc] = w[regw::srr0];
    w[regw::msr] = w[regw::srr1];
}

bool scratch_stop(const debugger_state& d) {
    // sys_auto means that no SCRATCH address is set, so no PC value can match it.
    return d.system.scratch != sys_auto && d.registers.words[regw::pc] == d.system.scratch;
}

// CLEARBE: the branch-trace enable bit 0x200 of the MSR is cleared on the
// target as in the file.
void clear_branch_trace(debugger_state& d) {
    uint32_t* w = d.registers.words;
    // Without CLEARBE, or with the bit already clear, no write request is sent.
    if (!sys_on(d.system, so_clearbe) || !(w[regw::msr] & 0x200u)) return;
    w[regw::msr] &= ~0x200u;
    reg_write(d, regset_main, regw::msr, 0xFFFFFFFFu, w[regw::msr]);
}

// Common end of every block decode. The address space must be derived first, because the access
// classes take its low 16 bits, and the PC check comes last so that it sees a file already marked
// valid with its classes set.
void finish_decode(debugger_state& d) {
    uint32_t* w = d.registers.words;
    address_space_update(d);
    regset_update_access_classes(d);
    w[regw::valid] = 1;
    w[regw::read_status] = 1;
    // The first read after an Up that left the file unread: the target has
    // not run since its reset.
    if (d.target.reset_values_pending) {
        if (d.target.not_yet_run) reset_values_keep(d);
        d.target.reset_values_pending = false;
    }
    d.run.java_vm_pc_check(d);
}

}  // namespace

// Computed afresh from the processor flags on each call and not cached, so a changed CPU selection
// takes effect at the next transfer. Fields not assigned here keep the defaults of the struct.
register_traits register_traits_of(const debugger_state& d) {
    const cpu_profile& p = d.cpu;
    register_traits t;
    const bool ppc4xx = cpu_has(p, cff_4xx);
    t.booke = cpu_has(p, cff_440 | cff_e200_e500 | cff_85xx | cff_55xx);
    t.critical_save = ppc4xx || t.booke;
    t.ce_interrupts = t.critical_save;
    t.scratch_spr_1014 = ppc4xx;
    t.ri_keeps_srr = cpu_has(p, cff_5xx | cff_8xx);
    t.probe_words = cpu_has(p, cff_e200_e500 | cff_85xx | cff_55xx);
    t.l2_config = cpu_has(p, cff_7441_7450 | cff_7445_7455 | cff_7447_7448);
    t.two_isa = d.system.vle_capable;
    t.altivec = cpu_has(p, cff_74xx);
    // AltiVec wins where both would apply, since the two units share the vector words of the file
    // and vector_words can lay out only one of them.
    t.spe = cpu_has(p, cff_85xx | cff_e200_e500) && !t.altivec;
    // With SPE the floating-point functions work on the vector image (fpu 2). This test precedes
    // the list of cores without an FPU, so a core in both groups still gets 2 rather than 0.
    if (t.spe) t.fpu = 2;
    else if (ppc4xx || cpu_has(p, cff_8xx | cff_55xx_small)) t.fpu = 0;
    return t;
}

int target_word_read(debugger_state& d, uint32_t address, uint32_t access_class, uint32_t* value) {
    link_request& r = link_request_new(d, link_code_read_memory);
    link_set_param(r, 1, address);
    link_set_param(r, 2, access_class);
    link_set_param(r, 3, 4);
    link_set_param(r, 4, 4);
    link_set_param(r, 5, 0);
    const uint8_t result = link_request_send(d, r, request_length(36, uint32_t(link_field::data) + 4), 36);
    // The value is stored only on success, so on failure the caller's variable keeps what it held.
    // The value or the error is taken from the reply before the request code is cleared.
    if (result == link_result_done) *value = get_u32be(link_data(r));
    else emu_set_error_from_reply(d, result, &r);
    link_set_request_code(r, 0);
    return result;
}

// --- reading ------------------------------------------------------------------------------

int register_file_read(debugger_state& d, bool force) {
    uint32_t* w = d.registers.words;
    // During a replay the file is left exactly as it is and the read counts as done, before the
    // state of the real target is even looked at.
    if (d.run.cts_replay_active(d)) return link_result_done;
    // Tested before the valid word, so asking for registers while the target runs also invalidates
    // a file read earlier, instead of serving old values.
    if (const int refusal = access_refusal(d); refusal != link_result_done) {
        w[regw::valid] = 0;
        emu_set_error(d, refusal);
        w[regw::read_status] = uint32_t(refusal);
        return refusal;
    }
    // A forced read skips only the valid word; registers that are owned elsewhere are not fetched
    // even then.
    if ((w[regw::valid] && !force) || d.run.registers_owned_elsewhere(d)) return link_result_done;
    link_request& r = link_request_new(d, link_code_read_registers);
    link_set_param(r, 1, 0);
    // 316 is the full block of 79 words of 4 bytes; 116 is the size of the compact block.
    link_set_param(r, 3, (d.backend.flags & bf_link_dll) ? 316 : 116);
    link_set_core_select(r, d.regxfer.core_select);
    const uint8_t result =
        link_request_send(d, r, request_length(register_read_header, register_read_accept), register_read_header);
    if (result != link_result_done) {
        w[regw::valid] = 0;
        w[regw::read_status] = result;
        emu_set_error_from_reply(d, result, &r);
        link_set_request_code(r, 0);
        return result;
    }
    register_block_decode(d, link_data(r));
    link_set_request_code(r, 0);
    return link_result_done;
}

void register_block_decode(debugger_state& d, const uint8_t* block) {
    uint32_t* w = d.registers.words;
    const uint32_t hw = d.backend.flags;
    const register_traits t = register_traits_of(d);
    // Only the 29 listed words are replaced. The others keep what the stop block put there, so PC
    // and MSR must already be current when finish_decode derives the classes from them.
    if (hw & bf_monitor_probe) {
        for (size_t i = 0; i < std::size(compact_block); ++i) w[compact_block[i]] = get_u32be(block + 4 * i);
        finish_decode(d);
        return;
    }
    // Saved before the block overwrites them, for the cores where a clear RI bit makes the host's
    // older values the ones to keep.
    const uint32_t srr0 = w[regw::srr0], srr1 = w[regw::srr1];
    if (hw & bf_go_block_adapter) {
        // The registers that travel with the go block stay as the host has
        // them.
        static constexpr int kept[] = {3, 4, regw::pc, regw::lr, regw::msr, regw::icr, regw::cache_config,
                                       regw::mmu_config};
        uint32_t keep[std::size(kept)];
        // The whole block is copied in and the kept words are then put back, which lets the copy
        // loop run straight through words 0-78. What the block carries in those eight places is
        // discarded.
        for (size_t i = 0; i < std::size(kept); ++i) keep[i] = w[kept[i]];
        for (int i = 0; i < regw::full_block_words; ++i) w[i] = get_u32be(block + 4 * i);
        for (size_t i = 0; i < std::size(kept); ++i) w[kept[i]] = keep[i];
        // Tested after the kept words are back, so RI (0x2) is taken from the host's MSR and not
        // from the one in the block. With RI clear the earlier SRR0 and SRR1 return to the file.
        if (t.ri_keeps_srr && !(w[regw::msr] & 0x2u)) {
            w[regw::srr0] = srr0;
            w[regw::srr1] = srr1;
        }
        d.regxfer.compression_config = w[regw::sprg4];
        finish_decode(d);
        return;
    }
    // Needed for the comparison below, since the copy loop overwrites word 61.
    const uint32_t old_cache_config = w[regw::cache_config];
    for (int i = 0; i < regw::full_block_words; ++i) w[i] = get_u32be(block + 4 * i);
    // Recorded before clear_branch_trace, whose reg_write updates it again if the branch-trace bit
    // has to go.
    d.last_written_msr = w[regw::msr];
    if (is_controller(hw) && !(hw & bf_full_block_plain)) {
        d.regxfer.compression_config = w[regw::sprg4];
        // The probe's own words 55 and 62 are copied aside here because address_space_update,
        // called from finish_decode, replaces word 55 with the derived space.
        if (t.probe_words) {
            w[regw::probe_word_55] = w[regw::address_space];
            w[regw::probe_word_62] = w[regw::mmu_config];
        }
        // The views are set up again only when the L2 configuration really changed, not at every
        // read.
        if (t.l2_config && w[regw::cache_config] != old_cache_config) d.run.cache_views_reconfigure(d);
        if (t.ri_keeps_srr && !(w[regw::msr] & 0x2u)) {
            w[regw::srr0] = srr0;
            w[regw::srr1] = srr1;
        }
        clear_branch_trace(d);
        if (scratch_stop(d)) scratch_restore(d, t);
        // The probe information follows the 79 register words directly, at bytes 316-347 of the
        // block.
        for (int i = 0; i < probe_info_words; ++i)
            d.regxfer.probe_info[i] = get_u32be(block + 4 * (regw::full_block_words + i));
    }
    finish_decode(d);
}

// Fills in only the words the stop block carries and touches neither the valid word nor the access
// classes; those are set when register_block_decode runs. On the adapter probes that decode keeps
// the values stored here, so a stop block decoded after it would leave PC and MSR stale in the
// classes.
bool stop_block_decode(debugger_state& d, const link_request& r) {
    const uint32_t hw = d.backend.flags;
    uint32_t* w = d.registers.words;
    const uint8_t* data = link_data(r);
    if (hw & bf_ose) {
        w[regw::pc] = get_u32be(data);
    } else if (hw & bf_go_block_adapter) {
        const int* words = d.backend.cpu_family_flag5 ? stop_block_adapter_f5 : stop_block_adapter;
        for (size_t i = 0; i < std::size(stop_block_adapter); ++i) w[words[i]] = get_u32be(data + 4 * i);
    } else if (hw & bf_monitor_probe) {
        for (size_t i = 0; i < std::size(stop_block_monitor); ++i) w[stop_block_monitor[i]] = get_u32be(data + 4 * i);
        // Cleared in the host's file only. No register write is needed on these probes, because
        // the next go block carries the MSR from the file.
        w[regw::msr] &= ~0x400u;
    } else {
        return false;
    }
    // Unlike clear_branch_trace this sends nothing; on the adapter and monitor probes the changed
    // MSR reaches the target with the go block.
    if (sys_on(d.system, so_clearbe)) w[regw::msr] &= ~0x200u;
    if (scratch_stop(d)) {
        d.run.run_state_query(d);
        scratch_restore(d, register_traits_of(d));
    }
    return true;
}

void regset_update_access_classes(debugger_state& d, register_file& rf) {
    uint32_t* w = rf.words;
    const uint32_t msr = w[regw::msr];
    uint32_t program = (msr & 0x20u) ? class_up : class_sp;
    uint32_t data = (msr & 0x10u) ? class_ud : class_sd;
    // Compressed code needs the CCOMP option, MSR bit 0x4 and bit 0x400 of word 64 together. In
    // that case neither class receives a space number, as the other branch is skipped.
    if (sys_on(d.system, so_ccomp) && (msr & 0x4u) && (w[regw::sprg4] & 0x400u)) {
        program = class_cp;
        // Bits 7-9 of ICCR give the compression page.
        program += (w[regw::mmu_config] >> 7) & 0x7u;
        d.run.disasm_page_changed(d, program);
    } else if (d.addresses.space_mode != 0) {
        // Where address_space_update found no space, word 55 is 0xFFFFFFFF and the number merged
        // into both classes is 0xFFFF.
        program |= w[regw::address_space] & 0xFFFFu;
        data |= w[regw::address_space] & 0xFFFFu;
    }
    // Only the program class distinguishes the instruction sets, by bit 0 of word 71; data
    // accesses are the same for both.
    if (register_traits_of(d).two_isa) program |= (w[regw::isa_mode] & 1u) ? acc_variant_v : acc_variant_f;
    w[regw::program_class] = program;
    w[regw::data_class] = data;
    // Word 32 is only a copy of the general register that serves as stack pointer and is refreshed
    // here after each read or write. The mask keeps the index within R0-R31.
    w[regw::stack_pointer] = w[d.regxfer.stack_register & 31];
    d.run.unwinder_registers_changed(d, rf);
}

void regset_update_access_classes(debugger_state& d) { regset_update_access_classes(d, d.registers); }

void address_space_update(debugger_state& d) {
    uint32_t* w = d.registers.words;
    // Set first, so that each early return below leaves the space marked as unknown rather than
    // holding the number from the previous stop or the probe's raw word.
    w[regw::address_space] = 0xFFFFFFFFu;
    if (d.addresses.space_mode != 3) return;
    uint32_t address = 0;
    if (d.run.task_space_address(d, &address)) {
        // A task awareness that answers with address 0 leaves the space unknown; the MMU is asked
        // only when the awareness gives no answer at all.
        if (address == 0) return;
        uint32_t word = 0;
        const int result = target_word_read(d, address, class_d, &word);
        // A failed read is reported, but the register read that led here goes on and still ends
        // with a valid file.
        if (result != link_result_done) {
            emu_error_report(d);
            return;
        }
        // Space numbers have 16 bits, so an identifier of 0x12345 is stored as 0x2345.
        w[regw::address_space] = d.run.task_space_id(d, word) & 0xFFFFu;
        return;
    }
    const int32_t space = d.run.mmu_space_of(d, w[regw::mmu_config]);
    if (space >= 0) w[regw::address_space] = uint32_t(space) & 0xFFFFu;
}

// --- writing ------------------------------------------------------------------------------

register_file& regset_of(debugger_state& d, int set) {
    if (set == regset_alternate_2) return d.regxfer.alternate[0];
    if (set == regset_alternate_3) return d.regxfer.alternate[1];
    return d.registers;
}

uint32_t gdb_register_image_fill(const debugger_state& d, link_request& r) {
    for (int i = 0; i < gdb_file_copy_words; ++i)
        put_u32be(r.bytes + gdb_file_copy_at + 4 * size_t(i), d.registers.words[i]);
    return uint32_t(gdb_file_copy_at) + 4 * gdb_file_copy_words;
}

int reg_write(debugger_state& d, int set, int number, uint32_t mask, uint32_t value) {
    target_state& t = d.target;
    // Comes before the masked merge below, which takes its old bits from the file.
    if (!t.registers_in_sync) registers_write_back(d);
    const bool alternate = set == regset_alternate_2 || set == regset_alternate_3;
    register_file& rf = regset_of(d, set);
    // Every refusal invalidates the main file, even when the write was meant for an alternate set,
    // and still recomputes the classes of the set that was addressed.
    const auto fail = [&](int code) {
        emu_set_error(d, code);
        d.registers.words[regw::valid] = 0;
        regset_update_access_classes(d, rf);
        return code;
    };
    // Words from program_class upwards are derived values, status and the separate images, none of
    // which this request can write.
    if (number < 0 || number >= regw::program_class) return fail(emu_err_not_implemented);
    // Word 32 stands for the real stack register, R1 by default. The number is replaced before the
    // merge, so the old bits come from that register and the request names it.
    if (number == regw::stack_pointer) number = d.regxfer.stack_register & 31;
    // A file word of 0x12345678 with mask 0xFF00 and value 0xAB00 gives 0x1234AB78. The unmasked
    // bits come from the file as it stands, so a partial write needs a file that was read since
    // the last stop.
    if (mask != 0xFFFFFFFFu) value = (rf.words[number] & ~mask) | (value & mask);
    if (d.run.cts_replay_active(d)) return fail(emu_err_cts_active);
    if (t.system_state < system_state_access_from) return fail(emu_err_reset);
    if (t.run_state != run_stopped) return fail(emu_err_timeout);
    const register_traits traits = register_traits_of(d);
    if (!alternate) {
        if (number == regw::pc) {
            d.run.bp_pc_changed(d);
            // Clearing the valid word makes the next register_file_read fetch the file again, even
            // unforced, so the instruction-set bit in word 71 is not served from before the PC
            // change.
            if (traits.two_isa) d.registers.words[regw::valid] = 0;
        }
        if (number == regw::msr && traits.msr_reread) d.registers.words[regw::valid] = 0;
    }
    const uint32_t hw = d.backend.flags;
    // Length 0 means that the value only goes into the host's file: a request is still sent, but
    // parameter 3 announces no data. The registers that travel with the go block take this way on
    // the probes concerned.
    uint32_t length = 4;
    uint32_t parameter = uint32_t(number) * 4;
    if (alternate) {
        length = 0;
    } else if (hw & bf_go_block_adapter) {
        if (adapter_go_register(number)) length = 0;
    } else if (hw & bf_monitor_probe) {
        // Monitor probes take the plain register number, the others a byte offset: R5 is 5 here
        // and 20 elsewhere.
        parameter = uint32_t(number);
        if (monitor_go_register(number)) length = 0;
    }
    // Stored before sending because the GDB image below is copied from the file and has to contain
    // the new value. If the request fails the value stays, but the cleared valid word forces a
    // reread.
    rf.words[number] = value;
    if (!alternate && number == regw::msr) d.last_written_msr = value;
    // regset_update_access_classes would refresh word 32 only after the request has gone out, too
    // late for the GDB image, which includes that word.
    if (!alternate && number == (d.regxfer.stack_register & 31)) rf.words[regw::stack_pointer] = value;

    link_request& r = link_request_new(d, link_code_write_register);
    link_set_param(r, 1, parameter);
    link_set_param(r, 3, length);
    put_u32be(link_data(r), value);
    uint32_t send_length = uint32_t(link_field::data) + length;
    if (hw & bf_gdb) send_length = gdb_register_image_fill(d, r);
    const uint8_t result =
        link_request_send(d, r, request_length(send_length, register_write_header), register_write_header);
    if (result != link_result_done) {
        emu_set_error_from_reply(d, result, &r);
        link_set_request_code(r, 0);
        d.registers.words[regw::valid] = 0;
        regset_update_access_classes(d, rf);
        return result;
    }
    link_set_request_code(r, 0);
    // Success also resets the error state, so an error left by an earlier access does not outlive
    // a good write.
    emu_set_error(d, link_result_done);
    regset_update_access_classes(d, rf);
    return link_result_done;
}

void reg_write_raise(debugger_state& d, int set, int number, uint32_t mask, uint32_t value) {
    if (reg_write(d, set, number, mask, value) != link_result_done) emu_raise_pending_error(d);
}

// Registers are written one request at a time and nothing is rolled back: after a failure the
// earlier ones have already changed.
int regset_write(debugger_state& d, int set, const register_file& image, bool changed_only) {
    register_file& rf = regset_of(d, set);
    for (const auto& range : write_ranges)
        for (int n = range.first; n <= range.last; ++n) {
            // The comparison is with the host's file, not the target, so changed_only leaves out
            // the right registers only if the file is current.
            if (changed_only && image.words[n] == rf.words[n]) continue;
            const int result = reg_write(d, set, n, 0xFFFFFFFFu, image.words[n]);
            if (result != link_result_done) {
                d.registers.words[regw::valid] = 0;
                return result;
            }
        }
    regset_update_access_classes(d, rf);
    // Even complete success invalidates the main file, so the next read shows what the target
    // really holds after the writes.
    d.registers.words[regw::valid] = 0;
    return link_result_done;
}

int regset_write_all(debugger_state& d, int set, const register_file& image) {
    return regset_write(d, set, image, false);
}

int regset_write_known(debugger_state& d, int set, const register_file& image, const uint32_t* known,
                       std::vector<int>& unknown) {
    register_file& rf = regset_of(d, set);
    for (const auto& range : write_ranges)
        for (int n = range.first; n <= range.last; ++n) {
            if (known[n] == 0) {
                // Numbers are appended in write order to whatever the list already contains. After
                // a failure the list covers only the registers before the failing one.
                unknown.push_back(n);
                continue;
            }
            // The mask limits the write to the known bits; reg_write takes the rest from the file,
            // which must therefore be current.
            const int result = reg_write(d, set, n, known[n], image.words[n]);
            if (result != link_result_done) {
                d.registers.words[regw::valid] = 0;
                return result;
            }
        }
    regset_update_access_classes(d, rf);
    d.registers.words[regw::valid] = 0;
    return link_result_done;
}

// --- the floating-point and vector images ------------------------------------------------

namespace {

int image_refusal(debugger_state& d) {
    if (d.target.run_state != run_stopped) return emu_err_timeout;
    if (d.target.system_state < system_state_access_from) return emu_err_reset;
    return link_result_done;
}

int fpu_refusal(debugger_state& d, const register_traits& t) {
    // A missing FPU is reported ahead of any state of the target, so the answer is the same
    // whether it runs or not.
    if (t.fpu == 0) return emu_err_fpu_off;
    if (const int r = image_refusal(d); r != link_result_done) return r;
    if (d.target.not_yet_run && t.fpu_needs_first_run && t.fpu_base != 0) return emu_err_not_yet_running;
    return link_result_done;
}

int vector_refusal(debugger_state& d, const register_traits& t) {
    if (!t.altivec && !t.spe) return emu_err_fpu_off;
    return image_refusal(d);
}

// Vector words of the image in wire order.
int vector_words(const register_traits& t, int* words) {
    int n = 0;
    if (t.altivec) {
        for (int i = 0; i < 128; ++i) words[n++] = regw::vr0 + i;
        words[n++] = regw::vrsave;
        words[n++] = regw::vscr;
    } else {
        for (int i = 0; i < 32; ++i) words[n++] = regw::vr0 + i;
        words[n++] = regw::spe_acc_high;
        words[n++] = regw::spe_acc_low;
        words[n++] = regw::spefscr;
    }
    return n;
}

}  // namespace

int reg_read_vector_unit(debugger_state& d, register_file& out) {
    const register_traits t = register_traits_of(d);
    int result = vector_refusal(d, t);
    if (result == link_result_done) {
        link_request& r = link_request_new(d, link_code_read_vector_registers);
        result = link_request_send(d, r, request_length(16, uint32_t(link_field::data) + vector_block_bytes), 16);
        if (result == link_result_done) {
            int words[130];
            const int n = vector_words(t, words);
            for (int i = 0; i < n; ++i) out.words[words[i]] = get_u32be(link_data(r) + 4 * i);
        } else {
            emu_set_error_from_reply(d, result, &r);
        }
        link_set_request_code(r, 0);
    } else {
        emu_set_error(d, result);
    }
    // Valid and status are set on every path, refusals included, while the register words of `out`
    // change only on success.
    out.words[regw::vector_valid] = result == link_result_done ? 1 : 0;
    out.words[regw::vector_status] = uint32_t(result);
    return result;
}

int reg_write_vector_unit(debugger_state& d, const register_file& image) {
    const register_traits t = register_traits_of(d);
    int result = vector_refusal(d, t);
    if (result != link_result_done) {
        emu_set_error(d, result);
        return result;
    }
    link_request& r = link_request_new(d, link_code_write_vector_registers);
    int words[130];
    const int n = vector_words(t, words);
    // The full 520 bytes are sent for either unit, so the part that the 35 SPE words leave unused
    // has to be zeroed.
    std::memset(link_data(r), 0, vector_block_bytes);
    for (int i = 0; i < n; ++i) put_u32be(link_data(r) + 4 * i, image.words[words[i]]);
    result = link_request_send(d, r, request_length(uint32_t(link_field::data) + vector_block_bytes, 16), 16);
    if (result != link_result_done) emu_set_error_from_reply(d, result, &r);
    link_set_request_code(r, 0);
    // Cleared even when the request failed, since the target's registers are then uncertain. A
    // write refused before sending returns earlier and leaves the image valid.
    d.registers.words[regw::vector_valid] = 0;
    return result;
}

int vector_image_current(debugger_state& d) {
    // The valid word alone decides, so after a vector write the next call here reads the unit
    // again.
    if (d.registers.words[regw::vector_valid]) return link_result_done;
    return reg_read_vector_unit(d, d.registers);
}

int reg_read_fpu(debugger_state& d, register_file& out) {
    const register_traits t = register_traits_of(d);
    if (t.fpu == 2) {
        const int result = reg_read_vector_unit(d, out);
        // With SPE both images share one transfer, and the floating-point valid and status words
        // mirror the vector ones so that fpu_image_current works unchanged.
        out.words[regw::fpu_valid] = out.words[regw::vector_valid];
        out.words[regw::fpu_status] = out.words[regw::vector_status];
        return result;
    }
    int result = fpu_refusal(d, t);
    if (result == link_result_done) {
        link_request& r = link_request_new(d, link_code_read_fpu_registers);
        link_set_param(r, 1, t.fpu_base);
        result = link_request_send(d, r, request_length(20, uint32_t(link_field::data) + fpu_block_bytes), 20);
        if (result == link_result_done) {
            const uint8_t* data = link_data(r);
            for (int i = 0; i < 32; ++i) {
                // The wire has the high half first, the file the low half. For 1.0 in F0 the bytes
                // 3FF00000 00000000 put 0x3FF00000 into fpr0 + 1 and 0 into fpr0.
                out.words[regw::fpr0 + 2 * i + 1] = get_u32be(data + 8 * i);
                out.words[regw::fpr0 + 2 * i] = get_u32be(data + 8 * i + 4);
            }
            out.words[regw::fpscr] = get_u32be(data + 256);
            out.words[regw::fpu_extra] = get_u32be(data + 260);
        } else {
            emu_set_error_from_reply(d, result, &r);
        }
        link_set_request_code(r, 0);
    } else {
        emu_set_error(d, result);
    }
    out.words[regw::fpu_valid] = result == link_result_done ? 1 : 0;
    out.words[regw::fpu_status] = uint32_t(result);
    return result;
}

int reg_write_fpu(debugger_state& d, const register_file& image) {
    const register_traits t = register_traits_of(d);
    if (t.fpu == 2) {
        const int result = reg_write_vector_unit(d, image);
        // The callee has already dealt with vector_valid. This word is cleared as well, even after
        // a refusal, so the next use goes through a fresh read.
        d.registers.words[regw::fpu_valid] = 0;
        return result;
    }
    int result = fpu_refusal(d, t);
    if (result != link_result_done) {
        emu_set_error(d, result);
        return result;
    }
    link_request& r = link_request_new(d, link_code_write_fpu_registers);
    link_set_param(r, 1, t.fpu_base);
    uint8_t* data = link_data(r);
    for (int i = 0; i < 32; ++i) {
        // The halves are swapped back here; this order and the one in reg_read_fpu must change
        // together.
        put_u32be(data + 8 * i, image.words[regw::fpr0 + 2 * i + 1]);
        put_u32be(data + 8 * i + 4, image.words[regw::fpr0 + 2 * i]);
    }
    put_u32be(data + 256, image.words[regw::fpscr]);
    put_u32be(data + 260, image.words[regw::fpu_extra]);
    result = link_request_send(d, r, request_length(uint32_t(link_field::data) + fpu_block_bytes, 28), 28);
    if (result != link_result_done) emu_set_error_from_reply(d, result, &r);
    link_set_request_code(r, 0);
    d.registers.words[regw::fpu_valid] = 0;
    return result;
}

int fpu_image_current(debugger_state& d) {
    if (d.registers.words[regw::fpu_valid]) return link_result_done;
    return reg_read_fpu(d, d.registers);
}

// --- the go block -------------------------------------------------------------------------

int go_register_block_fill(debugger_state& d, link_request& r) {
    const uint32_t hw = d.backend.flags;
    const uint32_t* w = d.registers.words;
    uint8_t* data = link_data(r);
    if (hw & bf_go_block_adapter) {
        // Delivers the registers that reg_write only stored on the host with length 0. They are
        // always big-endian and take 5 * 4 = 20 bytes, and the comparator images follow directly
        // behind them.
        for (size_t i = 0; i < std::size(go_block_adapter); ++i) put_u32be(data + 4 * i, w[go_block_adapter[i]]);
        int n = int(4 * std::size(go_block_adapter));
        // The 6xx-class comparator images ride with the go or step: the
        // probe's debug module programs IABR, DABR (and the e300's IABR2,
        // DABR2, IBCR, DBCR) before the core runs; each word in target
        // byte order, as the on-chip debug request carries them.
        if (onchip_images_in_go(d)) {
            const bool le = target_byte_order(d) == 1;
            for (int i = 0; i < onchip_image_words; ++i) {
                const uint32_t v = d.core_backend.debug_control_images[i];
                if (le) put_u32le(data + n + 4 * i, v);
                else put_u32be(data + n + 4 * i, v);
            }
            n += 4 * onchip_image_words;
        }
        return n;
    }
    if (hw & bf_monitor_probe) {
        // 16 words, 64 bytes. The order is fixed by the table, which monitor_go_register also
        // searches, so a register added there is no longer sent by reg_write at once.
        for (size_t i = 0; i < std::size(go_block_monitor); ++i) put_u32be(data + 4 * i, w[go_block_monitor[i]]);
        return int(4 * std::size(go_block_monitor));
    }
    const register_traits t = register_traits_of(d);
    if ((hw & (bf_full_block_plain | bf_any_controller)) && (t.probe_words || t.l2_config)) {
        // These cores step by what the instruction at the PC is: the block
        // carries the first byte of its decoding (step preparation keeps
        // it), the other three bytes zero.
        data[0] = d.step_decoded;
        data[1] = data[2] = data[3] = 0;
        return go_block_decoded_bytes;
    }
    // The remaining back-ends get no register block, as their register writes have already gone
    // out in requests of their own.
    return 0;
}

}  // namespace ksx
