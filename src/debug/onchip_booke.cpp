// The comparators of the 4xx and Book E families: IAC1-IAC4, DAC1-DAC2,
// DVC1-DVC2 with the enables of DBCR0-DBCR2 (PPC440, e500), the 405's
// DBCR0/DBCR1 layout and the 403's one DBCR.
#include <cstring>

#include "debug/core_backend.h"
#include "debug/debugger_state.h"
#include "debug/onchip_common.h"
#include "debug/onchip_handlers.h"
#include "ppc/ppc_debug_sprs.h"

namespace ksx {
namespace {

enum fourxx_family { f_booke, f_e500, f_405, f_403 };

struct fourxx_spr {
    uint32_t iac[4], dac[2], dvc[2];
};
constexpr fourxx_spr booke_sprs{{debug_spr::iac1, debug_spr::iac1 + 1, debug_spr::iac1 + 2, debug_spr::iac1 + 3},
                                {debug_spr::dac1, debug_spr::dac1 + 1},
                                {debug_spr::dvc1, debug_spr::dvc1 + 1}};
// Serves the 403 as well, whose path uses at most two IAC and two DAC entries and refuses data
// values before a DVC is written.
constexpr fourxx_spr p405_sprs{{debug_spr::iac1_4xx, debug_spr::iac2_4xx, debug_spr::iac3_405, debug_spr::iac4_405},
                               {debug_spr::dac1_4xx, debug_spr::dac2_4xx},
                               {debug_spr::dvc1_405, debug_spr::dvc2_405}};

// Book E DBCR0 enables.
constexpr uint32_t iac_enable[4] = {0x00800000u, 0x00400000u, 0x00200000u, 0x00100000u};
// 405 DBCR0.
constexpr uint32_t ia_405[4] = {0x00800000u, 0x00400000u, 0x00080000u, 0x00040000u};
// Each mask joins a comparator's own enable with the range bits of its pair. A range on the first
// pair sets 0x00E00000 and so blocks IAC1 and IAC2, while a single IAC1 (0x00800000) leaves IAC2
// free.
constexpr uint32_t ia_405_busy[4] = {0x00B00000u, 0x00700000u, 0x000B0000u, 0x00070000u};
// 403 DBCR.
constexpr uint32_t iac_403[2] = {0x00020000u, 0x00010000u};

// Type bits the derived lists add.

int image_words(fourxx_family f) { return f == f_403 ? 1 : f == f_405 ? 2 : 3; }

// The access code of a data breakpoint (0: not a data type).
uint32_t access_code(fourxx_family f, uint32_t types) {
    // The codes suit the shifts in fourxx_handler: on the 405 read and write lie two bits apart,
    // with the other comparator's bits between them, and the 403 codes leave the low two bits for
    // the size.
    const bool r = types & bpt_read, w = types & bpt_write;
    if (!r && !w) return 0;
    switch (f) {
    case f_405: return r && w ? 5 : r ? 4 : 1;
    case f_403: return r && w ? 12 : r ? 8 : 4;
    default: return r && w ? 3 : r ? 2 : 1;
    }
}

// The size field of a 4xx data comparator for a length (-1: none).
int size_field(uint64_t length) {
    switch (length) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 16: return 3;
    default: return -1;
    }
}

// DVC byte enables for a value of a width with its byte mask, and the
// value repeated over the word.
void dvc_of(const onchip_value& v, uint32_t* value, uint32_t* enables) {
    // Narrow values are repeated so that they match in whichever lane the access uses. With width
    // 2, 0x1234 becomes 0x12341234, and a don't-care low byte (byte_mask 1) spreads to 5, which
    // leaves enables 0xA.
    switch (v.width) {
    case 1:
        *value = (v.value & 0xFF) * 0x01010101u;
        *enables = 0xF;
        break;
    case 2:
        *value = (v.value & 0xFFFF) * 0x00010001u;
        *enables = ~(v.byte_mask | v.byte_mask * 4) & 0xF;
        break;
    default:
        *value = v.value;
        *enables = ~v.byte_mask & 0xF;
        break;
    }
}

// One body for the four families: it clears the images, places the data entries and then the
// program entries, and for bhk_program writes the registers. An entry that does not fit ends the
// call with a refusal or, with CONVert on, after its source records were changed; nothing has gone
// to the target by then.
int fourxx_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step, fourxx_family f) {
    core_debug_backend& b = d.core_backend;
    uint32_t* img = b.debug_control_images;
    onchip_register_images& regs = b.registers;
    std::memset(img, 0, sizeof b.debug_control_images);
    std::memset(regs.iac, 0, sizeof regs.iac);
    std::memset(regs.dac, 0, sizeof regs.dac);
    std::memset(regs.dvc, 0, sizeof regs.dvc);
    const int words = image_words(f);
    if (kind == bhk_clear) {
        // With nothing programmed there is nothing to switch off; otherwise the zeroed control
        // words go out and drop the enables.
        if (b.onchip_programmed == 0) return bhr_done;
        return onchip_images_send(d, words);
    }
    const int usable = onchip_list_usable(d, list, bpt_program | bpt_spot | bpt_read | bpt_write);
    if (usable < 0) return usable;
    onchip_numbers_clear(d);
    std::vector<comparator_entry> data = onchip_entries(d, list, bpt_read | bpt_write);
    std::vector<comparator_entry> program = onchip_entries(d, list, bpt_program | bpt_spot);
    const bool small = f == f_403 && cpu_has(d.cpu, cff_401);
    const size_t max_program = f == f_403 ? (small ? 1 : 2) : f == f_e500 ? 2 : 4;
    const size_t max_data = small ? 1 : 2;
    if (data.size() > max_data || program.size() > max_program) return bhr_no_comparator;
    const fourxx_spr& sprs = f == f_405 || f == f_403 ? p405_sprs : booke_sprs;
    bool data_range_used = false, instruction_range_used = false;
    bool iac_used[4] = {};

    // Data comparators.
    for (size_t i = 0; i < data.size(); ++i) {
        comparator_entry& e = data[i];
        const uint32_t code = access_code(f, e.merged.types);
        if (!code || (e.merged.types & ~(bpt_read | bpt_write | bpt_derived_bits))) return bhr_no_comparator;
        const uint64_t length = e.length();
        const bool shared = data.size() == 2;
        const int size = size_field(length);
        // A lone range can take both DACs as its bounds; beside a second data entry, or on the
        // 403, it has to fit one comparator. There 0x1000-0x1003 passes, while 0x1000-0x1007 is
        // narrowed to its first address with CONVert on and refused without it.
        if (e.range() && (shared || f == f_403) && size < 0 && !(f != f_403 && length == 0x100000000ull)) {
            if (onchip_convert_on(d)) return onchip_narrow(e);
            return bhr_no_comparator;
        }
        onchip_number(e, int(i) + 1);
        onchip_value v;
        const int cond = onchip_condition(d, e, v);
        if (cond < 0) return cond;
        // A data comparator has one compare value, so a value range or a choice of two values
        // cannot be expressed.
        if (cond > 0 && (f == f_403 || v.range || v.alternatives)) return bhr_data_value;
        uint32_t dvc = 0, enables = 0;
        if (cond > 0) dvc_of(v, &dvc, &enables);
        if (e.range() && !shared && f != f_403) {
            data_range_used = true;
            // Replaces the single number set above. The nonzero second number makes the
            // programming step write DAC2 as well.
            onchip_number(e, 1, 3);
            // Both comparators get the access bits. A 405 read has code 4, and 4 | 8 shifted by 28
            // gives 0xC0000000; elsewhere the product with 0x50000 copies read code 2 to bits 18
            // and 16, giving 0xA0000. The 0x00800000 bit selects the range.
            if (f == f_405) img[1] |= ((code | code * 2) << 28) | 0x00800000u;
            else img[0] |= code * 0x50000u, img[2] |= 0x00800000u;
            regs.dac[0] = e.start();
            regs.dac[1] = e.end() + 1;
        } else if (f == f_405) {
            const uint32_t sz = uint32_t(size < 0 ? 0 : size);
            // The two layouts interleave without overlapping: a four-byte read (code 4, size 2)
            // gives 0x88000000 on the first comparator and 0x42000000 on the second.
            img[1] |= i == 0 ? ((code << 3) | sz) << 26 : ((code << 4) | sz) << 24;
            regs.dac[i] = e.start();
        } else if (f == f_403) {
            const uint32_t sz = uint32_t(size < 0 ? 0 : size);
            img[0] |= (code | sz) << (i == 0 ? 12 : 8);
            regs.dac[i] = e.start();
        } else {
            img[0] |= code << (i == 0 ? 18 : 16);
            regs.dac[i] = e.start();
        }
        if (cond > 0) {
            if (f == f_405) {
                const uint32_t mode = v.width == 1 ? 2 : v.width == 2 ? 3 : 1;
                img[1] |= i == 0 ? (enables | mode << 6) << 12 : (enables | mode << 8) << 8;
            } else {
                img[2] |= i == 0 ? 0x00040000u | enables << 8 : 0x00010000u | enables;
            }
            regs.dvc[i] = dvc;
        }
    }

    // Instruction comparators.
    for (size_t n = 0; n < program.size(); ++n) {
        comparator_entry& e = program[n];
        const uint32_t t = e.merged.types & ~bpt_derived_bits;
        if (t != bpt_program && t != bpt_spot) return bhr_no_comparator;
        if (f == f_403) {
            if (e.range()) return bhr_no_comparator;
            img[0] |= iac_403[n];
            regs.iac[n] = e.start();
            iac_used[n] = true;
            onchip_number(e, 16 + int(n));
            continue;
        }
        const int iacs = f == f_e500 ? 2 : 4;
        if (e.range()) {
            instruction_range_used = true;
            int pair = -1;
            // A range needs both halves of a pair, and earlier entries are not moved to make room.
            // With four IACs, a single followed by a range gets IAC1 and IAC3+4, but three singles
            // followed by a range are refused although four entries passed the count check.
            for (int p = 0; p < iacs / 2 && pair < 0; ++p) {
                const bool free = f == f_405 ? !(img[0] & (p == 0 ? 0x00F00000u : 0x000F0000u))
                                             : !(img[0] & (iac_enable[2 * p] | iac_enable[2 * p + 1]));
                if (free) pair = p;
            }
            if (pair < 0) return bhr_no_comparator;
            if (f == f_405) {
                img[0] |= pair == 0 ? 0x00E00000u : 0x000E0000u;
            } else {
                img[0] |= iac_enable[2 * pair] | iac_enable[2 * pair + 1];
                img[1] |= pair == 0 ? 0x00800000u : 0x00000080u;
            }
            regs.iac[2 * pair] = e.start();
            // The upper bound is exclusive and rounded past the instruction holding the end
            // address: ends of 0x1004 and 0x1007 both give 0x1008.
            regs.iac[2 * pair + 1] = (e.end() + 4) & ~3u;
            iac_used[2 * pair] = iac_used[2 * pair + 1] = true;
            onchip_number(e, 16 + 2 * pair, 16 + 2 * pair + 2);
            continue;
        }
        int used = -1;
        for (int i = 0; i < iacs && used < 0; ++i) {
            const bool free = f == f_405 ? !(img[0] & ia_405_busy[i]) : !(img[0] & iac_enable[i]);
            if (free) used = i;
        }
        if (used < 0) return bhr_no_comparator;
        img[0] |= f == f_405 ? ia_405[used] : iac_enable[used];
        regs.iac[used] = e.start();
        iac_used[used] = true;
        onchip_number(e, 16 + used);
    }
    // A check ends here, with images and numbers computed but nothing written to the target.
    if (kind != bhk_program) return bhr_done;

    // Programming: off the PC first where the family needs it.
    bool any_image = false;
    for (int i = 0; i < words; ++i) any_image |= img[i] != 0;
    // The target leaves the current instruction before the new comparators are armed. A 405 with
    // nothing but single program entries away from the PC skips this; the other families step
    // whenever a control word is nonzero.
    const bool step_needed = f == f_405 ? data_range_used || instruction_range_used || !data.empty() ||
                                              onchip_program_at_pc(d, program)
                                        : any_image;
    if (step_needed && step && *step == 0) {
        uint32_t saved[onchip_image_words];
        // The step clears the images, so the control words and the register copies are both put
        // back before programming.
        const onchip_register_images saved_regs = regs;
        std::memcpy(saved, img, sizeof saved);
        onchip_step_off(d, step);
        std::memcpy(img, saved, sizeof saved);
        regs = saved_regs;
    }
    for (size_t i = 0; i < data.size(); ++i) {
        if (!data[i].merged.saved_code[0]) continue;
        onchip_spr_write(d, sprs.dac[i], regs.dac[i]);
        if (data[i].merged.saved_code[1]) onchip_spr_write(d, sprs.dac[1], regs.dac[1]);
        if (data[i].merged.options & bpo_data) onchip_spr_write(d, sprs.dvc[i], regs.dvc[i]);
    }
    for (int i = 0; i < 4; ++i)
        if (iac_used[i]) onchip_spr_write(d, sprs.iac[i], regs.iac[i]);
    if (f == f_e500) {
        // The branch-taken, interrupt and return debug events of TrOnchip.
        const uint8_t* ev = d.tronchip.booke;
        // Added after any_image was taken, so these events alone do not force a step. Branch taken
        // lands at 0x04000000, interrupt at 0x02000000 and return at 0x00008000.
        img[0] |= (uint32_t(ev[obe_brt] ? 2 : 0) + uint32_t(ev[obe_irpt] ? 1 : 0)) << 25 |
                  uint32_t(ev[obe_ret] ? 1 : 0) << 15;
    }
    // The control words go last, so that the enables they carry meet address and value registers
    // that are already loaded.
    return onchip_images_send(d, words);
}

}  // namespace

int onchip_booke_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step) {
    return fourxx_handler(d, list, kind, step, f_booke);
}
int onchip_e500_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step) {
    return fourxx_handler(d, list, kind, step, f_e500);
}
int onchip_ppc405_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step) {
    return fourxx_handler(d, list, kind, step, f_405);
}
int onchip_ppc403_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step) {
    return fourxx_handler(d, list, kind, step, f_403);
}

}  // namespace ksx
