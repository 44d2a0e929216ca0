/*
 * Groundwork shared by the comparator handlers of the core families. A handler checks the list,
 * clears the old comparator numbers, and gets merged entries that remember the user's records
 * behind them. Numbers and converted ranges are written back through those links, so the records
 * show what the hardware was given. The rest translates data conditions into values and byte
 * masks, writes SPRs, and steps the target off its PC once per call chain through the shared step
 * flag.
 */
#include "debug/onchip_common.h"

#include <string>

#include "debug/core_backend.h"
#include "debug/onchip_handlers.h"

#include "debug/bp_commit.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/run_control.h"
#include "debug/spr_read.h"

namespace ksx {

// The list serves only as a test for emptiness; the entries come from the merged form of
// d.bp.onchip. A record becomes a source when it overlaps the merged range, has a wanted type,
// adds no type the merged entry lacks and shares its address mode.
std::vector<comparator_entry> onchip_entries(debugger_state& d, breakpoint_record* const* list, uint32_t types) {
    std::vector<comparator_entry> out;
    if (!list || !*list) return out;
    breakpoint_record* const* merged = bp_merged_onchip(d, types);
    for (breakpoint_record* const* p = merged; p && *p; ++p) {
        comparator_entry e;
        e.merged = **p;
        for (size_t k = 0; k < bp_count(d.bp.onchip); ++k) {
            breakpoint_record* r = d.bp.onchip.sorted[k];
            if (r->start.offset <= e.merged.end.offset && r->end.offset >= e.merged.start.offset &&
                (r->types & types) && (r->types & ~e.merged.types & bpt_all) == 0 &&
                r->start.mode == e.merged.start.mode)
                e.sources.push_back(r);
        }
        out.push_back(std::move(e));
    }
    return out;
}

// An empty list is usable even with TrOnchip disabled. One matching type is enough for a record to
// pass, so the handlers still have to refuse mixtures they cannot express.
int onchip_list_usable(debugger_state& d, breakpoint_record* const* list, uint32_t types) {
    if (!list || !*list) return 1;
    if (!d.tronchip.enabled) return -4;
    for (size_t k = 0; k < bp_count(d.bp.onchip); ++k)
        if (!(d.bp.onchip.sorted[k]->types & types)) return -1;
    return 1;
}

// Zero means no comparator, so a record left without one does not go on showing the number of an
// earlier run.
void onchip_numbers_clear(debugger_state& d) {
    for (size_t k = 0; k < bp_count(d.bp.onchip); ++k) {
        d.bp.onchip.sorted[k]->saved_code[0] = 0;
        d.bp.onchip.sorted[k]->saved_code[1] = 0;
    }
}

// The merged entry is a copy, so both sides are set: the handlers read the number from the copy,
// onchip_comparator_name from a record.
void onchip_number(comparator_entry& e, int number, int pair_second) {
    e.merged.saved_code[0] = uint8_t(number);
    e.merged.saved_code[1] = uint8_t(pair_second);
    for (breakpoint_record* r : e.sources) {
        r->saved_code[0] = uint8_t(number);
        r->saved_code[1] = uint8_t(pair_second);
    }
}

// Changes the source records but not the merged copy, whose bounds are now out of date. The
// handlers therefore return the 2 at once instead of going on with the entry.
int onchip_set_range(comparator_entry& e, uint32_t start, uint32_t end) {
    for (breakpoint_record* r : e.sources) {
        r->start.offset = start;
        r->end.offset = end;
        r->end.mode = r->start.mode;
        r->is_range = start != end;
        r->converted = 1;
    }
    return 2;
}

int onchip_narrow(comparator_entry& e) { return onchip_set_range(e, e.start(), e.start()); }

bool onchip_convert_on(const debugger_state& d) { return d.tronchip.convert != 0; }

int onchip_condition(debugger_state& d, const comparator_entry& e, onchip_value& out) {
    return onchip_condition(d.bp.onchip.conditions, e, out);
}

// Answers 0 without a data condition, 1 when out holds a usable one and -8 when it cannot be
// expressed. An unset width follows the entry's length, so 2 bytes give 2, while 3 or 8 give 4.
int onchip_condition(const datacond_table& t, const comparator_entry& e, onchip_value& out) {
    out = {};
    const breakpoint_record& r = e.merged;
    if (!(r.options & bpo_data)) return 0;
    if (r.data_condition < 0 || size_t(r.data_condition) >= t.entries.size()) return -8;
    const data_value_condition& c = t.entries[size_t(r.data_condition)];
    int width = c.width;
    if (!width) width = e.length() >= 4 ? 4 : int(e.length());
    if (width == 3) width = 4;
    if (width != 1 && width != 2 && width != 4) return -8;
    out.width = width;
    const uint64_t wm = width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1;
    // Don't-care bits have to cover whole bytes: at width 2, 0xFF00 gives mask 2, but 0x0F00 fails
    // and the condition is refused.
    auto byte_mask_of = [&](uint64_t dont_care, uint32_t* bytes) {
        *bytes = 0;
        for (int b = 0; b < width; ++b) {
            const uint32_t m = uint32_t(dont_care >> (8 * b)) & 0xFF;
            if (m == 0xFF) *bytes |= 1u << b;
            else if (m != 0) return false;
        }
        return true;
    };
    if (c.count == 1 && c.items[0].kind == dck_value) {
        out.value = uint32_t(c.items[0].value & wm);
        return byte_mask_of(c.items[0].second & wm, &out.byte_mask) ? 1 : -8;
    }
    if (c.count == 1 && c.items[0].kind == dck_range) {
        out.range = true;
        out.lower = uint32_t(c.items[0].value & wm);
        out.upper = uint32_t(c.items[0].second & wm);
        return 1;
    }
    if (c.count == 2 && c.items[0].kind == dck_value && c.items[1].kind == dck_value && !c.items[0].second &&
        !c.items[1].second) {
        out.alternatives = 2;
        out.value = uint32_t(c.items[0].value & wm);
        out.second = uint32_t(c.items[1].value & wm);
        return 1;
    }
    return -8;
}

void onchip_spr_write(debugger_state& d, uint32_t spr, uint32_t value) {
    if (spr_word_write(d, spr * 4, value) != link_result_done) emu_raise_pending_error(d);
}

// The flag is set before the step, so a later call with the same flag does not move the target
// again.
void onchip_step_off(debugger_state& d, int* step) {
    if (!step || *step != 0) return;
    *step = 1;
    emu_break_step(d, go_mode_asm_step | go_no_synch_notify_2 | go_step_variant);
}

// Both bounds count as inside. Spot entries are passed over, even at the PC.
bool onchip_program_at_pc(const debugger_state& d, const std::vector<comparator_entry>& list) {
    const uint32_t pc = d.registers.words[regw::pc];
    for (const comparator_entry& e : list)
        if ((e.merged.types & bpt_program) && pc >= e.start() && pc <= e.end()) return true;
    return false;
}

bool onchip_images_by_request(const debugger_state& d) {
    return (d.backend.flags & (bf_simulator | bf_any_controller)) != 0;
}

// Numbers from 16 up are program comparators, lower ones data comparators, and a nonzero second
// number marks a pair. In the default naming 17 is IAC2, 18 with 20 is IAC3+4, and 1 with 3 is
// DAC1+2.
std::string onchip_comparator_name(const debugger_state& d, const breakpoint_record& r) {
    const int n = r.saved_code[0], pair = r.saved_code[1];
    if (!n || d.core_backend.onchip == onchip_simulator) return "";
    std::string name;
    switch (d.core_backend.onchip) {
    case onchip_mpc5xx:
        if (n >= 16) name = std::string("CMP") + char('A' + (n - 16)) + (pair ? std::string("+") + char('A' + (pair - 17)) : "");
        else name = std::string("CMP") + char('E' + (n - 1)) + (pair ? "+F" : "");
        break;
    case onchip_603e:
    case onchip_g2:
    case onchip_7xx:
    case onchip_mgt5100:
    case onchip_e300:
        name = n >= 16 ? (n == 16 ? "IABR" : "IABR2") : (n == 1 ? "DABR" : "DABR2");
        if (pair) name += "+2";
        break;
    default:
        name = n >= 16 ? "IAC" + std::to_string(n - 15) : "DAC" + std::to_string(n);
        if (pair) name += "+" + std::to_string(n >= 16 ? pair - 16 : pair - 1);
        break;
    }
    return name;
}

}  // namespace ksx
