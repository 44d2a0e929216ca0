/*
 * Recovers the registers of calling frames by rewriting a register image in place, one frame per
 * step. A step first tries the call-frame rows valid at the PC; where there are none, it restores
 * registers from a scan of the function's prologue, cached per function record until the symbol
 * database's generation changes. The frame walks, the call-frame address and the search for a
 * variable's location are loops or single steps over that one operation. A walk sets the
 * known-register mask to all ones before its first step, and the steps only clear bits in it. A
 * step yields 1 on success, and a PC of 0 afterwards marks the end of the stack.
 */
#include "hll/frame_unwind.h"

#include <bit>
#include <cstring>
#include <memory>

#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/target_memory.h"
#include "hostcmd/diag_commands.h"
#include "hll/hll_state.h"
#include "hll/hll_target.h"
#include "hll/hll_value.h"
#include "screen/area.h"
#include "symbols/frame_rules.h"
#include "symbols/function_frame.h"
#include "symbols/name_lookup.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lookup.h"

namespace ksx {
namespace {

// --- instruction words the prologue scan knows ---------------------------------------------

// Classic PowerPC.
constexpr uint32_t stwu_r1_r1 = 0x94210000u, stwu_r2_r1 = 0x94410000u, stwu_mask = 0xFFFF0000u;
constexpr uint32_t mflr_r0 = 0x7C0802A6u;
constexpr uint32_t stw_r31_m4_r1 = 0x93E1FFFCu;
constexpr uint32_t stw_ra_mask = 0xFC1F0000u, stw_r1 = 0x90010000u;   // stw rS,d(r1)
constexpr uint32_t stw_mask = 0xFC000000u, stw = 0x90000000u;        // stw rS,d(rA)
constexpr uint32_t addi_r1 = 0x38010000u;                            // addi rX,r1,d
// The move is an "or" with R1 as both sources, so its destination sits in the rA field; the scan
// therefore takes ra, not rs, as the copy's register.
constexpr uint32_t mr_mask = 0xFFE0FFFFu, mr_from_r1 = 0x7C200B78u;  // mr rX,r1
constexpr uint32_t stmw_r1 = 0xBC010000u;                            // stmw rS,d(r1)
constexpr uint32_t lis = 0x3C000000u;                                // addis rX,0,imm
constexpr uint32_t stwux_mask = 0xFFFF07FFu, stwux_r1_r1 = 0x7C21016Eu;
constexpr uint32_t mtlr_mask = 0xFC1FFFFFu, mtlr = 0x7C0803A6u;
// The mask leaves out the condition fields and the link bit, so conditional and linking forms
// match too: blr, 0x4E800020, masks to 0x4C000020.
constexpr uint32_t xl_mask = 0xFC0007FEu, bclr = 0x4C000020u, bcctr = 0x4C000420u;
constexpr uint32_t rfi = 0x4C000064u;
constexpr uint32_t blr = 0x4E800020u;
constexpr uint32_t primary_b = 18, primary_bc = 16, primary_ori = 24;
// VLE.
constexpr uint32_t e_stwu_r1_first = 0x18210600u, e_stwu_r1_last = 0x182106FFu;
// A 16-bit instruction occupies the upper half of the fetched word, so the masks test only bits 16
// to 31.
constexpr uint32_t se_stw_mask = 0xF00F0000u, se_stw_r1 = 0xD0010000u;
constexpr uint32_t se_stw_high_register = 0x800000u;

// The compressed-code classes (fetched through the disassembler's
// decompression, which this scan does not do yet).
bool compressed_class(uint32_t access_class) { return ((access_class >> 16) & 0x3FFFu) == 0x1107u; }

// Relies on raise_message not returning, because the pointer is dereferenced right after it.
debugger_state& target_of(hll_state& h) {
    if (!h.debugger) raise_message("#emu_nofunc");
    return *h.debugger;
}

// The access class picks the address space: instruction fetches pass the program class, stack
// reads the data class. Compare the result with link_result_done before using *out.
int read_word(debugger_state& d, uint32_t address, uint32_t access_class, uint32_t* out) {
    address_value a{};
    a.offset = address;
    a.mode = access_class;
    return mem_read_u32(d, a, out);
}

// Displacements are signed 16-bit fields: 0xFFE0 gives -32.
int32_t sign16(uint32_t w) { return int32_t(int16_t(uint16_t(w & 0xFFFFu))); }

// What the scan of one prologue collects.
struct prologue_scan {
    int kind = 0;              // 0 no frame, 1 through R1, 2 through R2
    bool r31_convention = false;
    bool lr_saved = false;
    bool lr_at_8 = false;
    // Once set, the function's bounds and the PC limit no longer apply, prologue_end stands still,
    // and another call, LR read or frame-building store ends the scan.
    bool call_followed = false;
    // The users of this test for > 0: as the base of a store, register field 0 means the constant
    // zero, not R0.
    int copy_register = -1;    // the register holding the frame's address
    // Only lis and ori are tracked, so an entry is meaningful just for the pair that builds a
    // large frame size ahead of stwux.
    uint32_t values[32] = {};  // immediates built by lis/ori
    frame_analysis a;
    bool stored_before_frame[32] = {};

    // R0 to R13 are ignored, since the calling convention does not have a callee preserve them.
    // With an unknown offset the register still enters the mask, and its offset stays as it was,
    // by default positional.
    void saved(int r, int32_t displacement, bool offset_known) {
        if (r < 14 || r > 31) return;
        a.saved_mask |= 1u << r;
        if (!offset_known) return;
        a.offsets[r] = displacement;
        // Before the frame exists R1 is still the caller's, so analyse() later adds the frame
        // size: R31 stored at -4 ahead of a 32-byte frame ends up at offset 28.
        stored_before_frame[r] = kind == 0;
    }
};

// VLE: 32-bit and 16-bit instructions, the scan ends at the first one it
// does not know.
bool scan_vle_step(prologue_scan& s, uint32_t w, uint32_t* step) {
    *step = 4;
    // The bounds cover exactly the 256 values of the displacement byte for the form with R1 as
    // both source and base.
    if (w >= e_stwu_r1_first && w <= e_stwu_r1_last) {
        if (s.call_followed) return false;
        s.kind = 1;
        // The low byte is a signed displacement, rounded down to a word: 0xE0 is -32 and gives a
        // frame size of 32.
        s.a.frame_size = -(int32_t(int8_t(uint8_t(w & 0xFFu))) & ~3);
        return true;
    }
    if (w == mflr_r0) {
        if (s.call_followed) return false;
        s.lr_saved = true;
        return true;
    }
    if ((w & se_stw_mask) == se_stw_r1) {
        // The low half of the register field stands for R0 to R7, which are not recorded; the
        // instruction is still stepped over by its two bytes.
        if (w & se_stw_high_register) {
            const int rz = int((w >> 20) & 0xFu);
            // Sign-extends the 4-bit field and wraps it into 0 to 31: 15 becomes 7, then -1, then
            // 31; 8 becomes 0, then -8, then 24.
            const int r = ((rz ^ 8) - 8 + 32) % 32;  // 8-15 stand for R24-R31
            s.saved(r, 0, false);
        }
        *step = 2;
        return true;
    }
    return false;
}

// "follow" makes the scan continue at the target of a call instead of at the next word.
enum class scan_next { go_on, end, follow };

// The tests run from special to general, so their order matters: the R31 store must come before
// the general store through R1, which would match it too. Unlike the VLE step, an instruction that
// matches nothing is skipped and the scan goes on.
scan_next scan_classic_step(prologue_scan& s, uint32_t w, bool little_endian, uint32_t address,
                            uint32_t* target) {
    const uint32_t primary = w >> 26;
    const int rs = int((w >> 21) & 31u), ra = int((w >> 16) & 31u), rb = int((w >> 11) & 31u);
    // On a big-endian target, or once a frame is built, the same word falls through to the general
    // store below and records R31 at -4.
    if (w == stw_r31_m4_r1 && s.kind == 0 && little_endian) {
        s.r31_convention = true;
        return scan_next::go_on;
    }
    // With the R31 convention seen, a store with update no longer counts as building a frame.
    if (!s.r31_convention && ((w & stwu_mask) == stwu_r1_r1 || (w & stwu_mask) == stwu_r2_r1)) {
        if (s.call_followed) return scan_next::end;
        s.kind = (w & stwu_mask) == stwu_r1_r1 ? 1 : 2;
        // stwu r1,-32(r1) is 0x9421FFE0; its displacement of -32 becomes the positive size 32.
        s.a.frame_size = -(sign16(w) & ~3);
        return scan_next::go_on;
    }
    if (w == mflr_r0) {
        if (s.call_followed) return scan_next::end;
        s.lr_saved = true;
        return scan_next::go_on;
    }
    if ((w & stw_ra_mask) == stw_r1) {
        // Only R0 holding LR, stored at 8 before the frame is built, selects this layout. R0
        // stored at another offset reaches saved(), which drops it as a register below 14.
        if (rs == 0 && s.lr_saved && s.kind == 0 && sign16(w) == 8) s.lr_at_8 = true;
        else s.saved(rs, sign16(w), true);
        return scan_next::go_on;
    }
    if ((w & stw_ra_mask) == addi_r1) {
        // The added displacement is not kept, which is why stores through this register get no
        // known offset.
        s.copy_register = rs;
        return scan_next::go_on;
    }
    if ((w & mr_mask) == mr_from_r1) {
        s.copy_register = ra;
        return scan_next::go_on;
    }
    if ((w & stw_mask) == stw && s.copy_register > 0 && ra == s.copy_register) {
        if (rs == 0 && s.lr_saved) return scan_next::end;
        // Stores through the copy are not relative to the frame's stack
        // pointer when the copy was moved: positional.
        s.saved(rs, 0, false);
        return scan_next::go_on;
    }
    if ((w & stw_ra_mask) == stmw_r1) {
        // stmw stores rS up to R31 in consecutive words: stmw r29,20(r1) puts R29 at 20, R30 at 24
        // and R31 at 28. A start register below 14 records nothing.
        if (rs >= 14)
            for (int r = rs; r < 32; ++r) s.saved(r, sign16(w) + 4 * (r - rs), true);
        return scan_next::go_on;
    }
    if ((w & stw_ra_mask) == lis) {
        // lis replaces the whole register, so an earlier value is dropped; the ori below fills in
        // the low half.
        s.values[rs] = (w & 0xFFFFu) << 16;
        return scan_next::go_on;
    }
    if (primary == primary_ori && rs == ra) {
        s.values[ra] |= w & 0xFFFFu;
        return scan_next::go_on;
    }
    if ((w & stwux_mask) == stwux_r1_r1) {
        if (s.call_followed) return scan_next::end;
        s.kind = 1;
        // Frames too large for a 16-bit displacement: lis 0xFFFF and ori 0x8000 give 0xFFFF8000,
        // which is -32768, hence a size of 32768.
        s.a.frame_size = -int32_t(s.values[rb]);
        return scan_next::go_on;
    }
    const bool link = (w & 1u) != 0, absolute = (w & 2u) != 0;
    if ((primary == primary_b || primary == primary_bc) && link) {
        // Calls before the LR save do not matter; the first one after it
        // may be a prologue subroutine, followed once.
        if (!s.lr_saved) return scan_next::go_on;
        if (s.call_followed) return scan_next::end;
        // The shifts drop the opcode and sign-extend the 26-bit field, and the mask removes the
        // absolute and link bits: 0x4BFFFFF9 gives -8. A conditional branch has only a 16-bit
        // field.
        const int32_t displacement =
            primary == primary_b ? (int32_t(w << 6) >> 6) & ~3 : int32_t(int16_t(uint16_t(w & 0xFFFCu)));
        *target = absolute ? uint32_t(displacement) : address + uint32_t(displacement);
        // The scan does not come back from the subroutine: it runs on there until an ending
        // instruction, such as its blr, or the instruction limit.
        s.call_followed = true;
        return scan_next::follow;
    }
    // An unlinked branch leaves the straight line of code, so nothing after it can be taken as
    // prologue.
    if (primary == primary_b || primary == primary_bc) return scan_next::end;
    // Returns and a reload of LR belong to an epilogue; scanning past them could pick up the
    // stores of other code.
    if ((w & xl_mask) == bclr || (w & xl_mask) == bcctr || w == rfi || (w & mtlr_mask) == mtlr)
        return scan_next::end;
    return scan_next::go_on;
}

// What one instruction of the scan changed of the frame.
struct scan_marks {
    // Compared before and after each instruction to find the end of the prologue. Offsets, the
    // copy register and the immediates are left out, so an instruction that changes only those
    // does not move that end.
    int kind;
    bool lr_saved;
    bool lr_at_8;
    bool r31;
    uint32_t saved;
    int32_t size;
    bool operator==(const scan_marks&) const = default;
};
scan_marks marks_of(const prologue_scan& s) {
    return {s.kind, s.lr_saved, s.lr_at_8, s.r31_convention, s.a.saved_mask, s.a.frame_size};
}

// The scan of the function's prologue; with a limit only the instructions
// before it (a PC inside the prologue: what has run of it).
void analyse(hll_state& h, const frame_code& code, frame_analysis& out, uint32_t limit = 0) {
    debugger_state& d = target_of(h);
    const uint32_t cls = d.registers.words[regw::program_class];
    prologue_scan s;
    // Starts from what the caller put into out, so preset flags and saved registers carry over;
    // out itself is written only at the end, and each early return leaves it without the analysed
    // flag.
    s.a = out;
    if (out.flags & fa_standard) s.kind = 1;
    if (out.flags & fa_r2_frame) s.kind = 2;
    s.r31_convention = (out.flags & fa_r31_convention) != 0;
    if (compressed_class(cls)) return;  // unanalysed: tried again next time
    ++h.frames.scans;
    const bool vle = (cls & acc_variant_v) != 0;
    const bool little = target_byte_order(d) != 0;
    uint32_t address = code.start;
    // An end below the start means the size is unknown; then the instruction limit alone bounds
    // the scan, besides the code itself.
    const bool sized = code.end >= code.start;
    for (int n = 0; n < frame_prologue_limit; ++n) {
        // A sized function's scan ends at its end (unless it followed a
        // prologue subroutine elsewhere).
        if (sized && !s.call_followed && address > code.end) break;
        // The instruction at the limit has not run yet, so it must not count.
        if (limit && !s.call_followed && address >= limit) break;
        const scan_marks before = marks_of(s);
        const uint32_t at = address;
        uint32_t w = 0;
        if (vle && (address & 2u)) {
            // A 16-bit instruction position: the word starting there.
            uint32_t hi = 0, lo = 0;
            // Word reads stay aligned here: for address 0x1002 the words at 0x1000 and 0x1004 are
            // read, and the low half of the first joins the high half of the second.
            if (read_word(d, address - 2, cls, &hi) != link_result_done) return;
            if (read_word(d, address + 2, cls, &lo) != link_result_done) return;
            w = (hi << 16) | (lo >> 16);
        } else if (read_word(d, address, cls, &w) != link_result_done) {
            // Giving up without the analysed flag makes the next request scan again, for instance
            // once the memory can be read.
            return;
        }
        if (vle) {
            uint32_t step = 4;
            const bool go_on = scan_vle_step(s, w, &step);
            if (!(marks_of(s) == before) && !s.call_followed) s.a.prologue_end = at + step;
            if (!go_on) break;
            address += step;
            continue;
        }
        uint32_t target = 0;
        const scan_next next = scan_classic_step(s, w, little, address, &target);
        // A followed call sets call_followed in its own step, so the end stays inside the function
        // and is never an address in the subroutine.
        if (!(marks_of(s) == before) && !s.call_followed) s.a.prologue_end = at + 4;
        if (next == scan_next::end) break;
        address = next == scan_next::follow ? target : address + 4;
    }
    frame_analysis& a = s.a;
    a.flags = uint16_t(a.flags | fa_analysed);
    if (s.lr_at_8) {
        // The standard flag must go, even a preset one, because the unwinder tests it first and
        // would look for the return address at 4 instead of 8.
        a.flags = uint16_t((a.flags | fa_lr_at_8) & ~fa_standard);
    } else {
        if (s.kind == 2) a.flags |= fa_r2_frame;
        if (s.kind == 1) a.flags |= fa_standard;
        if (s.r31_convention) a.flags |= fa_r31_convention;
    }
    // Without an mflr the return address was not stored, so the unwinder takes the PC from LR
    // itself.
    if (!s.lr_saved) a.flags |= fa_leaf;
    // Stores made before the frame was built are relative to the caller's
    // stack pointer.
    for (int r = 14; r < 32; ++r)
        if (a.offsets[r] != frame_offset_positional && s.stored_before_frame[r]) a.offsets[r] += a.frame_size;
    out = a;
}

// What the loader knew of the function's frame: the scan starts from it
// (preset flags below "analysed" give the frame kind and the R31
// convention; saved registers and the frame size stand until the code
// shows its own).
frame_analysis frame_seed(const hll_state& h, const frame_code& code) {
    frame_analysis seed;
    function_frame described;
    if (!h.symbols || !symdb_function_frame(*h.symbols, static_cast<const symdb_symbol*>(code.record), &described))
        return seed;
    // Masks off the analysed bit: if the scan then fails, a preset one would keep the entry from
    // being scanned again.
    seed.flags = uint16_t(described.words[ffw_flags] & (fa_analysed - 1u));
    seed.saved_mask = described.words[ffw_saved_mask];
    seed.clear_mask = described.words[ffw_clear_mask];
    seed.frame_size = int32_t(described.words[ffw_frame_size]);
    return seed;
}

// The map is keyed by record pointers, which mean nothing for a database of another generation, so
// this has to run before a lookup.
void forget_old_analyses(hll_state& h) {
    if (h.symbols && h.frames.generation != h.symbols->generation) {
        h.frames.analyses.clear();
        h.frames.generation = h.symbols->generation;
    }
}

bool register_file_ready(debugger_state& d) {
    if (!d.registers.words[regw::valid]) register_file_read(d, false);
    return d.registers.words[regw::valid] != 0;
}

// Either returns with valid registers or hands the status of the failed read to the error report.
void require_registers(debugger_state& d) {
    if (register_file_ready(d)) return;
    emu_set_error(d, int(d.registers.words[regw::read_status]));
    emu_raise_pending_error(d);
}

// The caller's registers by the call-frame rows valid at the PC: 1 done,
// 0 no rows, else the read error.
int unwind_by_rules(hll_state& h, register_file& image, uint32_t* save_addresses) {
    if (!h.symbols) return 0;
    debugger_state& d = target_of(h);
    uint32_t* w = image.words;
    frame_rule_set set;
    if (frame_rules_at_address(*h.symbols, w[regw::pc], w[regw::program_class], set) != 1) return 0;
    if (set.cfa_register >= uint32_t(regw::full_block_words)) return 0;
    const uint32_t cfa = w[set.cfa_register] + uint32_t(set.cfa_offset);
    // Rules that copy one register to another must read the callee's values; reading the image
    // being rewritten would make the result depend on the order of the loop.
    const register_file before = image;
    for (int r = 0; r < 256; ++r) {
        const int32_t rule = set.rules[r];
        if (rule == frame_rule_unchanged || rule == frame_rule_none) continue;
        // The callee has overwritten this register: its word stays as it is, but its known bit is
        // cleared so that it is not offered as the caller's value.
        if (rule == frame_rule_used) {
            if (r < 32) w[regw::known_mask] &= ~(1u << r);
            continue;
        }
        // Rules name register-file words below 64 (64 and up are the
        // floating-point registers, which this image keeps elsewhere).
        if (r >= 64) continue;
        // A rule in this range names a source register in its low byte; the rules left after it
        // are signed offsets from the CFA.
        if (uint32_t(rule) >= uint32_t(frame_rule_register) && uint32_t(rule) < uint32_t(frame_rule_register) + 256) {
            const uint32_t from = uint32_t(rule) & 0xFFu;
            if (from < 64) w[r] = before.words[from];
            continue;
        }
        uint32_t value = 0;
        // The addition wraps, so negative offsets work: a CFA of 0x1000 and a rule of -4 read the
        // word at 0xFFC.
        const uint32_t at = cfa + uint32_t(rule);
        const int result = read_word(d, at, w[regw::data_class], &value);
        // The image may already be partly rewritten here, so after an error it describes no frame.
        if (result != link_result_done) return result;
        w[r] = value;
        if (save_addresses && r < regw::full_block_words) save_addresses[r] = at;
    }
    // The CFA of a PowerPC frame is the caller's stack pointer, whichever
    // register the rows compute it from.
    w[regw::r1] = cfa;
    // Read after the loop, so that it is the restored return register. With no usable one the PC
    // becomes 0, which ends a walk.
    w[regw::pc] = set.return_register < 64 ? w[set.return_register] : 0;
    return 1;
}

// The caller's registers by the prologue analysis.
int unwind_by_prologue(hll_state& h, const frame_code* code, register_file& image, uint32_t* save_addresses) {
    debugger_state& d = target_of(h);
    uint32_t* w = image.words;
    const frame_analysis& full = frame_prologue_analyse(h, code);
    // Stopped inside the prologue: only what has run of it built the frame.
    frame_analysis partial;
    const uint32_t at = w[regw::pc];
    const bool inside = code && code->record && (full.flags & fa_analysed) && at > code->start &&
                        at < full.prologue_end;
    // This scan starts empty, without the loader's preset values, since those describe the
    // finished frame. It is not cached, because its result depends on the PC. If it cannot be
    // completed, the full analysis is used.
    if (inside) analyse(h, *code, partial, at);
    const frame_analysis& a = inside && (partial.flags & fa_analysed) ? partial : full;
    w[regw::known_mask] &= ~a.clear_mask;
    uint16_t flags = a.flags;
    const uint32_t pc = w[regw::pc];
    // At the first instruction nothing is built yet; at the return the
    // epilogue has taken it down again. (The return is recognised by its
    // instruction: a caller's PC, a return address, may well be the last
    // instruction of its function.)
    uint32_t at_pc = 0;
    // A failed read of the instruction is not an error here; the PC is then just not taken as a
    // return.
    if (code && (pc == code->start || (read_word(d, pc, w[regw::program_class], &at_pc) == link_result_done &&
                                       at_pc == blr)))
        flags = 0;
    const int f = frame_stack_register(h);
    const uint32_t data = w[regw::data_class];
    // Has to run before the back chain is followed, because the offsets count from the built
    // frame's stack pointer. Every saved register uses up a slot, even one with a known offset,
    // which keeps the positional ones in step: in a 32-byte frame R31 is at 28 and R30 at 24.
    auto restore_saved = [&]() -> int {
        int slot = 0;
        for (int r = 31; r >= 0; --r) {
            if (!(a.saved_mask & (1u << r))) continue;
            ++slot;
            const uint32_t at = w[f] + uint32_t(a.offsets[r] != frame_offset_positional
                                                    ? a.offsets[r]
                                                    : a.frame_size - 4 * slot);
            uint32_t value = 0;
            const int result = read_word(d, at, data, &value);
            if (result != link_result_done) return result;
            w[r] = value;
            if (save_addresses) save_addresses[r] = at;
        }
        return 1;
    };
    // The word at the stack pointer holds the caller's stack pointer, left there by the store with
    // update.
    auto back_chain = [&]() -> int { return read_word(d, w[f], data, &w[f]); };
    int result = 1;
    if (flags & (fa_standard | fa_r2_frame)) {
        if ((result = restore_saved()) != 1) return result;
        if ((result = back_chain()) != link_result_done) return result;
        // A back chain of 0 marks the outermost frame, so no return address is read from address
        // 4. Otherwise the callee's LR was stored at 4 of the caller's frame.
        if (flags & fa_leaf) w[regw::pc] = w[regw::lr];
        else if (w[f] == 0) w[regw::pc] = 0;
        else if ((result = read_word(d, w[f] + 4, data, &w[regw::pc])) != link_result_done) return result;
    } else if (flags & fa_lr_at_8) {
        if ((result = restore_saved()) != 1) return result;
        if ((result = back_chain()) != link_result_done) return result;
        if (flags & fa_leaf) w[regw::pc] = w[regw::lr];
        else if ((result = read_word(d, w[f] + 8, data, &w[regw::pc])) != link_result_done) return result;
    } else if (flags & fa_r31_convention) {
        if ((result = back_chain()) != link_result_done) return result;
        // R31 holds the return address in this convention, so it must be used before the next line
        // reloads the caller's R31 from below its stack pointer.
        w[regw::lr] = w[regw::pc] = w[31];
        if ((result = read_word(d, w[f] - 4, data, &w[31])) != link_result_done) return result;
    } else {
        // No frame stands at this PC: the stack pointer is already the caller's, and the return
        // address is still in LR.
        w[regw::pc] = w[regw::lr];
    }
    return 1;
}

}  // namespace

// Depth, deferred loading and diagnostics keep their values; only the virtual-frame mode goes back
// to its default.
void frame_unwind_reset(frame_unwind_state& f) {
    f.analyses.clear();
    f.generation = 0;
    f.shared = frame_analysis{};
    f.scans = 0;
    f.settings.virtual_mode = -1;
}

// Falls back to R1 without symbols or when the number lies outside the register file; a negative
// named register counts as not set.
int frame_register_number(const hll_state& h) {
    if (!h.symbols) return 1;
    // sYmbol.POINTER names it; else the loaded program's compiler gives it.
    const int named = h.symbols->pointers.frame;
    const int reg = named >= 0 ? named : h.symbols->program_settings.frame;
    return reg >= 0 && reg < register_file_words ? reg : 1;
}

// Only a general register can hold the stack pointer that the prologue unwinder reads through:
// with the virtual frame pointer, number 39, chosen as frame register, this gives 1.
int frame_stack_register(const hll_state& h) {
    const int reg = frame_register_number(h);
    return reg < 32 ? reg : 1;
}

// Choosing the virtual frame pointer as frame register turns the mode on even while the setting
// says off.
int frame_virtual_mode(const hll_state& h) {
    if (h.frames.settings.virtual_mode == 1) return 1;
    return frame_register_number(h) == regw::virtual_frame ? 1 : h.frames.settings.virtual_mode;
}

bool frame_function_at(hll_state& h, uint32_t address, uint32_t access_class, frame_code* out) {
    if (!h.symbols) return false;
    symdb_state& st = *h.symbols;
    // Symbols loaded on demand: the entry holding the address queues its
    // load (it runs after the current command).
    if (h.frames.settings.deferred_loading && st.tables.autoload.count) autoload_at_address(st, address, access_class);
    if (const symdb_function_range* fn = find_function_at_address(st, address, access_class)) {
        *out = {fn, fn->start, fn->end, fn->access_class};
        return true;
    }
    // Code without function records: the nearest symbol below, unless
    // only high-level frames are wanted.
    if (!st.settings.asm_frame) return false;
    const symdb_symbol* s = find_symbol_at_address(st, address, access_class);
    // The distance limit keeps code far above the last symbol from being taken for part of it.
    if (!s || address - s->start >= frame_assembler_reach) return false;
    *out = {s, s->start, s->end, s->access_class};
    return true;
}

// The result is a reference into shared state. A cached one lasts until the analyses are cleared;
// the one for code without a record is overwritten by the next such call. An entry still lacking
// the analysed flag is seeded and scanned again.
const frame_analysis& frame_prologue_analyse(hll_state& h, const frame_code* code) {
    if (!code || !code->record) {
        frame_analysis& s = h.frames.shared;
        s = frame_analysis{};
        // Code without a record is assumed to have a back chain and its return address at 4 of the
        // caller's frame; as nothing is known of its saves, all general registers become unknown.
        s.flags = fa_analysed | fa_standard;
        s.clear_mask = 0xFFFFFFFFu;
        return s;
    }
    forget_old_analyses(h);
    frame_analysis& a = h.frames.analyses[code->record];
    if (!(a.flags & fa_analysed)) {
        a = frame_seed(h, *code);
        analyse(h, *code, a);
    }
    return a;
}

int frame_unwind(hll_state& h, const frame_code* code, register_file& image, uint32_t* save_addresses) {
    debugger_state& d = target_of(h);
    int result = unwind_by_rules(h, image, save_addresses);
    // Only "no rows" falls back to the prologue; a read error from the rows is returned as it is.
    if (result == 0) result = unwind_by_prologue(h, code, image, save_addresses);
    if (result != 1) return result;
    // The caller's own LR was overwritten by its call. With 0 here, a later step that has to take
    // its PC from LR yields PC 0 and ends the walk instead of repeating a stale address.
    image.words[regw::lr] = 0;
    regset_update_access_classes(d, image);
    return 1;
}

int frame_unwind_at_pc(hll_state& h, register_file& image, uint32_t* save_addresses) {
    frame_code code;
    const bool found = frame_function_at(h, image.words[regw::pc], image.words[regw::program_class], &code);
    return frame_unwind(h, found ? &code : nullptr, image, save_addresses);
}

bool frame_call_frame_address(hll_state& h, const register_file& image, uint32_t* cfa) {
    // Steps a copy, so the caller's image stays at its frame; the call-frame address is R1 after
    // that step.
    auto caller = std::make_unique<register_file>(image);
    if (frame_unwind_at_pc(h, *caller, nullptr) != 1) return false;
    *cfa = caller->words[regw::r1];
    return true;
}

// A base is either the marker for the call-frame address or a register-file word; a number outside
// the file gives 0 and still succeeds.
bool frame_base_value(hll_state& h, const register_file& image, uint32_t base, uint32_t* value) {
    if (base == symdb_base_cfa) return frame_call_frame_address(h, image, value);
    *value = base < uint32_t(register_file_words) ? image.words[base] : 0;
    return true;
}

// Evaluates the rule in a fixed order: base plus offset, an optional load, an optional addition,
// an optional second load. With a base of 0x1000, an offset of 8 and one load, the result is the
// word at 0x1008.
bool frame_static_link(hll_state& h, const register_file& image, const static_link_rule& link, uint32_t* out) {
    if (!(link.word & slb_present)) return false;
    uint32_t v = 0;
    if (!frame_base_value(h, image, link.word & slb_base_mask, &v)) return false;
    v += uint32_t(link.offset);
    debugger_state& d = target_of(h);
    const uint32_t data = image.words[regw::data_class];
    if ((link.word & slb_load) && read_word(d, v, data, &v) != link_result_done) return false;
    if (link.word & slb_add) v += uint32_t(link.add);
    if ((link.word & slb_load_again) && read_word(d, v, data, &v) != link_result_done) return false;
    *out = v;
    return true;
}

int32_t frame_virtual_pointer(hll_state& h, register_file& image) {
    const frame_settings& s = h.frames.settings;
    const int mode = frame_virtual_mode(h);
    // With the mode off, the mode value itself is returned and the image is left alone.
    if (mode != 1) return mode;
    uint32_t* w = image.words;
    w[regw::virtual_frame] = w[regw::r1];
    frame_code code;
    int32_t size = 0;
    int saved = 0;
    if (frame_function_at(h, w[regw::pc], w[regw::program_class], &code)) {
        const frame_analysis& a = frame_prologue_analyse(h, &code);
        size = a.frame_size;
        saved = std::popcount(a.saved_mask);
        // Points just below the register save area at the top of the frame: R1 0x1000, size 64 and
        // two saved registers give 0x1000 + 0x40 - 8 = 0x1038. Without a function it stays equal
        // to R1.
        w[regw::virtual_frame] = w[regw::r1] + uint32_t(size) - 4u * uint32_t(saved);
    }
    if (s.diagnostics)
        diag_printf("virtual frame: PC=%08X R1=%08X size=%d saved=%d VFP=%08X", w[regw::pc], w[regw::r1], int(size),
                    saved, w[regw::virtual_frame]);
    return int32_t(w[regw::virtual_frame]);
}

namespace {

// DIAG's hook of the unwinder: code 1 lists the code it knows, 0x1055
// switches the virtual-frame diagnostics on, 0 off.
void frame_diag_hook(void* context, uint32_t a, uint32_t, uint32_t, uint32_t) {
    frame_settings& s = static_cast<hll_state*>(context)->frames.settings;
    if (a == frame_diag_list) diag_print("0x1055 Virtual frame diagnostics ON");
    else if (a == frame_diag_virtual_on) s.diagnostics = true;
    else if (a == 0) s.diagnostics = false;
}

}  // namespace

// The hook keeps the address of h, so h must stay in place for as long as the hook can be called.
void frame_diag_register(hll_state& h) { diag_hook_add(frame_diag_hook, &h); }

int frame_caller_pc(hll_state& h, uint32_t* pc, uint32_t* frame_base) {
    debugger_state& d = target_of(h);
    const register_file& live = d.registers;
    *frame_base = live.words[regw::stack_pointer];
    // A null pc asks for the frame base alone, and no unwinding is done.
    if (!pc) return 1;
    frame_code code;
    if (frame_function_at(h, live.words[regw::pc], live.words[regw::program_class], &code)) {
        // Works on a copy, so the debugger's live registers do not move to the caller. *pc is
        // written only on success.
        register_file image = live;
        image.words[regw::known_mask] = 0xFFFFFFFFu;
        const int result = frame_unwind(h, &code, image, nullptr);
        if (result == 1) *pc = image.words[regw::pc];
        return result;
    }
    // No function: the return address sits at the frame base.
    address_value a{};
    a.offset = *frame_base;
    a.mode = live.words[regw::data_class];
    uint32_t value = 0;
    const int result = mem_read_u32(d, a, &value);  // stack entries are 32 bits wide
    if (result == link_result_done) *pc = value;
    return result == link_result_done ? 1 : result;
}

void frame_find(hll_state& h, int n, uint32_t address, uint32_t access_class, uint32_t* pc, uint32_t* pc_class) {
    debugger_state& d = target_of(h);
    frame_code wanted;
    // With n = 0 the walk looks for the function holding the address, so that function must exist
    // before registers are read; any other n counts frames outwards.
    if (n == 0 && !frame_function_at(h, address, access_class, &wanted)) raise_message("#emu_nofunc");
    require_registers(d);
    register_file image = d.registers;
    image.words[regw::known_mask] = 0xFFFFFFFFu;
    // The test comes before the step, so the current frame can match without unwinding, and a
    // recursive function is found at its innermost frame.
    for (int frames = 0;; ++frames) {
        if (n == 0) {
            frame_code here;
            if (frame_function_at(h, image.words[regw::pc], image.words[regw::program_class], &here) &&
                here.record == wanted.record)
                break;
        } else if (frames == n) {
            break;
        }
        // Stops a corrupt stack whose back chain never reaches an end.
        if (frames >= frame_walk_limit) raise_message("#emu_noframe");
        const int result = frame_unwind_at_pc(h, image, nullptr);
        if (result != 1) {
            emu_set_error(d, result);
            emu_raise_pending_error(d);
        }
        if (image.words[regw::pc] == 0) raise_message("#emu_noframe");
    }
    *pc = image.words[regw::pc];
    *pc_class = image.words[regw::program_class];
}

// Moves the debugger's live registers themselves n frames out. There is no rollback: if a later
// step fails, the earlier ones remain. markers.swap starts at swap_real and goes up by one per
// completed step.
int frame_register_up(hll_state& h, int n) {
    debugger_state& d = target_of(h);
    d.markers.swap = swap_real;
    require_registers(d);
    ++d.markers.register_changes;
    register_file& live = d.registers;
    live.words[regw::known_mask] = 0xFFFFFFFFu;
    int result = 1;
    for (int i = 0; i < n; ++i) {
        if (live.words[regw::pc] == 0) raise_message("#emu_noframe");
        result = frame_unwind_at_pc(h, live, nullptr);
        if (result != 1) {
            emu_set_error(d, result);
            emu_raise_pending_error(d);
        }
        ++d.markers.swap;
    }
    return result;
}

namespace {

// The mask has bits for the 32 general registers only; higher numbers always count as known.
bool known_bit(const register_file& image, uint32_t number) {
    if (number >= 32) return true;
    return (image.words[regw::known_mask] >> number) & 1u;
}

// The function whose frame a local lives in (blocks skipped).
const symdb_header* enclosing_function(const symdb_header* s) {
    const symdb_header* up = s->parent;
    while (up && up->kind == symk_block) up = up->parent;
    return up && up->kind == symk_function ? up : nullptr;
}

bool in_registers_or_frame(const symdb_header* s) {
    return s->kind == symk_variable && s->form == symform_full && (s->flags & (symf_register | symf_based)) &&
           !(s->flags & symf_memory);
}

// The record of the variable's name in the function that is live at the
// address: the variable itself, or one of its same-named records (a
// location list gives one record per range; a recursion's outer frames
// sit at other addresses of the same function).
const symdb_symbol* live_record(hll_state& h, const symdb_symbol* variable, const symdb_header* function,
                                uint32_t address) {
    // Functions are compared by start address, and both ends of the location range are inclusive.
    auto live = [&](const symdb_header* c) {
        if (!in_registers_or_frame(c)) return false;
        const symdb_symbol* s = static_cast<const symdb_symbol*>(c);
        const symdb_header* f = enclosing_function(c);
        return f && f->start == function->start && address >= s->location1 && address <= s->location2;
    };
    if (live(variable)) return variable;
    if (!h.symbols) return nullptr;
    symdb_state& st = *h.symbols;
    for (symdb_header* c = name_cursor_first(st, variable->name, name_match_exact); c;
         c = name_cursor_next(st, variable->name, name_match_exact))
        if (c != variable && symdb_names_equal(st, c->name, c->name_length, variable->name, variable->name_length) &&
            live(c))
            return static_cast<const symdb_symbol*>(c);
    return nullptr;
}

}  // namespace

bool frame_register_known(hll_state& h, const register_file& image, int32_t number) {
    if (number == -1) return false;
    const uint32_t n = uint32_t(number);
    // A plain number is either the register itself or, from hll_reg_bit_first on, carries the
    // register in its low byte. Numbers from the list base on stand for a list, which is known
    // only if each register it uses is.
    if (n < uint32_t(hll_register_list_base)) return known_bit(image, n < uint32_t(hll_reg_bit_first) ? n : n & 0xFFu);
    if (!h.symbols) return false;
    const symdb_type_ref_list& list = symdb_decode_class_list(*h.symbols, n);
    for (const symdb_class_ref& e : list.entries) {
        if (e.flag == class_ref_end) break;
        if (e.flag == class_ref_used && !known_bit(image, e.class_number)) return false;
    }
    return true;
}

// Returns 1 when found, 0 when no searched frame holds the variable and -1 when unwinding or
// reading fails. On success either *address is set or *register_number is not -1. The image is
// left at the frame found, so a register number must be read from this image, not from the live
// registers.
int frame_variable_location(hll_state& h, const symdb_symbol* variable, register_file& image, hll_address* address,
                            int32_t* register_number, const symdb_symbol** record) {
    *register_number = -1;
    const symdb_header* function = enclosing_function(variable);
    if (!function || !h.symbols) return 0;
    // Gathers over the whole walk where inner frames stored each register. If frame 0 stored R30
    // at 0xFFC, an R30 variable of frame 1 is located at 0xFFC.
    uint32_t saved[regw::full_block_words];
    for (uint32_t& a : saved) a = frame_not_saved;
    uint32_t* w = image.words;
    w[regw::known_mask] = 0xFFFFFFFFu;
    const int depth = h.frames.settings.outer_depth;
    // Following a nested function's static link: only the frame whose
    // call-frame address it gave is the one the nested function belongs to
    // (a recursion's other frames of the same function are not).
    bool following = false;
    uint32_t wanted = 0;
    // Gives 1 for a frame that may be used, 0 for another activation of the function and -1 if its
    // call-frame address cannot be computed.
    auto is_wanted = [&]() -> int {
        if (!following) return 1;
        uint32_t cfa = 0;
        if (!frame_call_frame_address(h, image, &cfa)) return -1;
        return cfa == wanted ? 1 : 0;
    };
    for (int frame = 0;; ++frame) {
        if (w[regw::pc] == 0) return 0;
        // A caller's PC is a return address: the call before it tells the
        // scope (the return address may already lie in the next range).
        const uint32_t at = frame == 0 ? w[regw::pc] : w[regw::pc] - 1;
        frame_code code;
        const bool known = frame_function_at(h, at, w[regw::program_class], &code);
        if (known && code.start == function->start) {
            const int wanted_here = is_wanted();
            if (wanted_here < 0) return -1;
            const symdb_symbol* s = wanted_here ? live_record(h, variable, function, at) : nullptr;
            if (s) {
                if (record) *record = s;
                // For a based variable, access_class holds the base and start the offset from it.
                if (s->flags & symf_based) {
                    uint32_t value = 0;
                    if (!frame_base_value(h, image, s->access_class, &value)) return -1;
                    *address = {value + s->start, w[regw::data_class]};
                    return 1;
                }
                const uint32_t r = s->start;
                // A later callee saved this register, so the variable's storage is now that stack
                // word; otherwise its value is still in the register.
                if (r < uint32_t(regw::full_block_words) && saved[r] != frame_not_saved) {
                    *address = {saved[r], w[regw::data_class]};
                    hll_register_value_offset(h, s->type, address);
                    return 1;
                }
                *register_number = int32_t(r);
                return 1;
            }
        } else if (known && code.record && nested_in_function(code.record, function)) {
            const int wanted_here = is_wanted();
            if (wanted_here < 0) return -1;
            const static_link_rule link =
                wanted_here && code.record->kind == symk_function
                    ? symdb_function_static_link(*h.symbols, static_cast<const symdb_symbol*>(code.record))
                    : static_link_rule{};
            // The link replaces the wanted address, so several nesting levels are followed one
            // after another, each from the frame that the previous link named.
            if (link.word) {
                uint32_t outer = 0;
                if (!frame_static_link(h, image, link, &outer)) return -1;
                following = true;
                wanted = outer;
            }
        }
        // Following a link uses its own, separate limit, because the frame it names can lie
        // further out than the search depth in the settings.
        if (frame >= (following ? frame_static_walk_max : depth)) return 0;
        if (frame_unwind_at_pc(h, image, saved) != 1) return -1;
    }
}

}  // namespace ksx
