// The comparators of the 6xx-class cores: IABR (and DABR) of the MPC603e,
// the G2 cores, the MPC7xx/74xx and the MGT5100, and the e300's IABR,
// IABR2, DABR, DABR2 with IBCR and DBCR. The handlers compute the six
// images (IABR, DABR, IABR2, DABR2, IBCR, DBCR); they travel with the go
// and step requests of a probe's debug module, and to the simulator's
// debug unit by the on-chip debug request.
#include <cstring>

#include "debug/core_backend.h"
#include "debug/debugger_state.h"
#include "debug/onchip_common.h"
#include "debug/onchip_handlers.h"

namespace ksx {
namespace {

enum image_index { i_iabr = 0, i_dabr = 1, i_iabr2 = 2, i_dabr2 = 3, i_ibcr = 4, i_dbcr = 5 };

constexpr uint32_t breakpoint_enabled = 0x2;

// Compare modes of IBCR and DBCR.
constexpr uint32_t first_at_or_above = 0x00C00000u, first_below = 0x00800000u, pair_range = 0x00E20000u,
                   second_at_or_above = 0x00300000u, second_below = 0x00200000u;

uint32_t* images(debugger_state& d) { return d.core_backend.debug_control_images; }

// A software breakpoint needs the IABR for the trap vector (not on the
// simulator, whose core stops at the trap itself, nor with NoDebugStop).
bool iabr_needed_for_vector(const debugger_state& d) {
    if (d.backend.flags & bf_simulator) return false;
    return d.bp.soft_types != 0 && !sys_on(d.system, so_nodebugstop);
}

// A program breakpoint at the PC: the target steps off it before the
// comparators are armed (the images kept across the step's clearing).
void step_off_pc(debugger_state& d, bool at_pc, int* step) {
    if (!at_pc || !step || *step != 0) return;
    uint32_t kept[onchip_image_words];
    std::memcpy(kept, images(d), sizeof kept);
    onchip_step_off(d, step);
    std::memcpy(images(d), kept, sizeof kept);
}

// Sends the images where the back-end takes them now; the result.
int finish(debugger_state& d, int programmed, int result) {
    d.core_backend.onchip_programmed = programmed;
    if (onchip_images_by_request(d)) {
        onchip_images_send(d, onchip_image_words);
        d.core_backend.onchip_programmed = programmed;
    }
    return result;
}

// Kind 2 puts the default vectors back while something is programmed; true
// when the call ends here, with its result.
bool cleared(debugger_state& d, int kind, bool second, int* result) {
    if (kind != bhk_clear) return false;
    *result = bhr_done;
    if (d.core_backend.onchip_programmed == 0) return true;
    images(d)[i_iabr] = onchip_default_iabr(d, false);
    if (second) images(d)[i_iabr2] = onchip_default_iabr(d, true);
    *result = finish(d, 1, bhr_done);
    return true;
}

uint32_t access_bits(uint32_t types) { return ((types & bpt_read) ? 1u : 0u) | ((types & bpt_write) ? 2u : 0u); }

// A data breakpoint covers one aligned double word, else CONVert widens it
// to the double word of its start (2) or it is refused (-1); 1 when it fits.
int double_word(debugger_state& d, comparator_entry& e) {
    if ((e.start() & 7) == 0 && e.end() == e.start() + 7) return 1;
    if (!onchip_convert_on(d)) return bhr_no_comparator;
    return onchip_set_range(e, e.start() & ~7u, e.start() | 7u);
}

}  // namespace

bool onchip_six_class(const debugger_state& d) {
    switch (d.core_backend.onchip) {
    case onchip_603e:
    case onchip_g2:
    case onchip_7xx:
    case onchip_mgt5100:
    case onchip_e300: return true;
    default: return false;
    }
}

bool onchip_images_in_go(const debugger_state& d) {
    return (d.backend.flags & (bf_adapter_80 | bf_module | bf_adapter_1000)) && onchip_six_class(d);
}

bool onchip_6xx_behind_probe(const debugger_state& d) {
    return (d.backend.flags & (bf_adapter_80 | bf_module | bf_adapter_1000 | bf_any_controller)) && onchip_six_class(d);
}

uint32_t onchip_default_iabr(debugger_state& d, bool second) {
    const system_settings& s = d.system;
    if (sys_on(s, so_nodebugstop) || (d.backend.flags & bf_simulator)) return 0;
    if (second) return s.ip == 3 ? 0x00000702u : 0;
    const bool high = s.ip == 1 || s.ip == 3 || (s.ip == 2 && (d.registers.words[regw::msr] & 0x40));
    return (high ? 0xFFF00000u : 0) | (sys_on(s, so_notrap) ? 0x800u : 0x700u) | breakpoint_enabled;
}

// MPC603e and G2: one IABR, Program breakpoints only.
int onchip_603e_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step) {
    uint32_t* img = images(d);
    std::memset(img, 0, sizeof d.core_backend.debug_control_images);
    if (kind == bhk_clear && d.core_backend.onchip_programmed == 0) return bhr_done;
    if (kind != bhk_clear && list && *list) {
        if (list[1]) return bhr_no_comparator;
        breakpoint_record& r = *list[0];
        if ((r.types & ~bpt_derived_bits) != bpt_program) return bhr_no_comparator;
        if (r.is_range || r.start.offset != r.end.offset) {
            if (!onchip_convert_on(d)) return bhr_no_comparator;
            r.end.offset = r.start.offset;
            r.is_range = 0;
            r.converted = 1;
            return bhr_again;
        }
        if (iabr_needed_for_vector(d)) return bhr_no_comparator;
        r.saved_code[0] = 16;
        img[i_iabr] = (r.start.offset & ~3u) | breakpoint_enabled;
        if (kind != bhk_program) return bhr_done;
        step_off_pc(d, r.start.offset == d.registers.words[regw::pc], step);
        return finish(d, 1, bhr_done);
    }
    img[i_iabr] = onchip_default_iabr(d, false);
    if (kind == bhk_check) return bhr_done;
    return finish(d, list ? 1 : 2, bhr_done);
}

// MPC7xx, MPC74xx and MGT5100: IABR and DABR.
int onchip_7xx_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step) {
    uint32_t* img = images(d);
    std::memset(img, 0, sizeof d.core_backend.debug_control_images);
    int result = bhr_done;
    if (cleared(d, kind, false, &result)) return result;
    if ((result = onchip_list_usable(d, list, bpt_program | bpt_read | bpt_write)) < 0) return result;
    onchip_numbers_clear(d);
    std::vector<comparator_entry> program = onchip_entries(d, list, bpt_program);
    std::vector<comparator_entry> data = onchip_entries(d, list, bpt_read | bpt_write);
    if (program.size() > 1 || data.size() > 1) return bhr_no_comparator;
    if (!program.empty()) {
        comparator_entry& e = program[0];
        if ((e.merged.types & ~bpt_derived_bits) != bpt_program) return bhr_no_comparator;
        if (e.range()) return onchip_convert_on(d) ? onchip_narrow(e) : bhr_no_comparator;
        if (iabr_needed_for_vector(d)) return bhr_no_comparator;
        img[i_iabr] = (e.start() & ~3u) | breakpoint_enabled;
        onchip_number(e, 16);
    } else {
        img[i_iabr] = onchip_default_iabr(d, false);
    }
    if (!data.empty()) {
        comparator_entry& e = data[0];
        if (e.merged.options & bpo_data) return bhr_data_value;
        const int fits = double_word(d, e);
        if (fits != 1) return fits;
        img[i_dabr] = (e.start() & ~7u) | access_bits(e.merged.types);
        onchip_number(e, 1);
    }
    if (kind == bhk_check) return bhr_done;
    step_off_pc(d, onchip_program_at_pc(d, program), step);
    return finish(d, list ? 1 : 2, bhr_done);
}

// e300: IABR, IABR2, DABR, DABR2 with the compare modes of IBCR and DBCR.
int onchip_e300_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step) {
    uint32_t* img = images(d);
    std::memset(img, 0, sizeof d.core_backend.debug_control_images);
    int result = bhr_done;
    if (cleared(d, kind, true, &result)) return result;
    if ((result = onchip_list_usable(d, list, bpt_program | bpt_read | bpt_write)) < 0) return result;
    onchip_numbers_clear(d);
    std::vector<comparator_entry> program = onchip_entries(d, list, bpt_program);
    std::vector<comparator_entry> data = onchip_entries(d, list, bpt_read | bpt_write);
    const bool vector = iabr_needed_for_vector(d);
    if (program.size() > (vector ? 1u : 2u) || data.size() > 2) return bhr_no_comparator;
    for (comparator_entry& e : program)
        if ((e.merged.types & ~bpt_derived_bits) != bpt_program) return bhr_no_comparator;
    // Ranges that a second comparator in use leaves unexpressible.
    const bool two_program = program.size() == 2 || (vector && !program.empty());
    for (comparator_entry& e : program) {
        const bool open = e.start() == 0 || e.end() == 0xFFFFFFFFu;
        if (e.range() && two_program && !open) return onchip_convert_on(d) ? onchip_narrow(e) : bhr_no_comparator;
    }
    for (comparator_entry& e : data) {
        if (e.merged.options & bpo_data) return bhr_data_value;
        const bool open = e.start() == 0 || e.end() == 0xFFFFFFFFu;
        if (e.range() && data.size() == 2 && !open && e.length() != 8) {
            if (!onchip_convert_on(d)) return bhr_no_comparator;
            return onchip_set_range(e, e.start() & ~7u, e.start() | 7u);
        }
        if (e.length() <= 8 || !e.range()) {
            const int fits = double_word(d, e);
            if (fits != 1) return fits;
        }
    }
    // Program comparators: IABR first (IABR2 when the IABR holds the vector).
    int next = vector ? 1 : 0;
    for (comparator_entry& e : program) {
        const uint32_t iabr_slot = next == 0 ? i_iabr : i_iabr2;
        const bool first = next == 0;
        if (!e.range()) {
            img[iabr_slot] = (e.start() & ~3u) | breakpoint_enabled;
        } else if (e.end() == 0xFFFFFFFFu) {
            img[iabr_slot] = (e.start() & ~3u) | breakpoint_enabled;
            img[i_ibcr] |= first ? first_at_or_above : second_at_or_above;
        } else if (e.start() == 0) {
            img[iabr_slot] = ((e.end() + 4) & ~3u) | breakpoint_enabled;
            img[i_ibcr] |= first ? first_below : second_below;
        } else if (first) {
            img[i_iabr] = (e.start() & ~3u) | breakpoint_enabled;
            img[i_iabr2] = ((e.end() + 4) & ~3u) | breakpoint_enabled;
            img[i_ibcr] = pair_range;
            onchip_number(e, 16, 18);
            next = 2;
            continue;
        } else {
            return bhr_no_comparator;
        }
        onchip_number(e, 16 + next);
        ++next;
    }
    // Data comparators: DABR, then DABR2.
    int slot = 0;
    for (comparator_entry& e : data) {
        const uint32_t dabr_slot = slot == 0 ? i_dabr : i_dabr2;
        const bool first = slot == 0;
        const uint32_t bits = access_bits(e.merged.types);
        if (!e.range() || e.length() == 8) {
            img[dabr_slot] = (e.start() & ~7u) | bits;
        } else if (e.end() == 0xFFFFFFFFu) {
            img[dabr_slot] = (e.start() & ~7u) | bits;
            img[i_dbcr] |= first ? first_at_or_above : second_at_or_above;
        } else if (e.start() == 0) {
            img[dabr_slot] = ((e.end() + 8) & ~7u) | bits;
            img[i_dbcr] |= first ? first_below : second_below;
        } else if (first) {
            img[i_dabr] = (e.start() & ~7u) | bits;
            img[i_dabr2] = ((e.end() + 8) & ~7u) | bits;
            img[i_dbcr] = pair_range;
            onchip_number(e, 1, 3);
            slot = 2;
            continue;
        } else {
            return bhr_no_comparator;
        }
        onchip_number(e, slot + 1);
        ++slot;
    }
    if (!(img[i_iabr] & breakpoint_enabled)) {
        img[i_iabr] = onchip_default_iabr(d, false);
        if (!img[i_iabr2]) img[i_iabr2] = onchip_default_iabr(d, true);
    }
    if (kind == bhk_check) return bhr_done;
    step_off_pc(d, onchip_program_at_pc(d, program), step);
    return finish(d, list ? 1 : 2, bhr_done);
}

}  // namespace ksx
