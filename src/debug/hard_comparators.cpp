// The comparators of the trace hardware that breakpoints with the option
// HARD use: the comparator pair of the MPC5xx/8xx and 82xx/83xx trace
// modules, the bus comparator of the 6xx probes and the two channels of the
// MPC55xx emulation module. Every call, check or program, fills the tables
// anew; the trace hardware's setup sends them.
#include <cstring>

#include "base/bytes.h"
#include "debug/core_backend.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/onchip_common.h"
#include "debug/onchip_handlers.h"
#include "debug/tronchip_comp.h"

namespace ksx {
namespace {


uint32_t types_of(const breakpoint_record& r) { return r.types & ~bpt_derived_bits; }

// A range must be an aligned power-of-two block; with CONVert it is widened
// to the smallest one that covers it (2), else refused (-1). 1 when it is.
int aligned_block(debugger_state& d, breakpoint_record& r) {
    uint64_t length = uint64_t(r.end.offset) - r.start.offset + 1;
    uint64_t start = r.start.offset;
    bool ok = true;
    while (length > 1) {
        if ((length & 1) || (start & 1)) {
            ok = false;
            break;
        }
        length >>= 1;
        start >>= 1;
    }
    if (ok) return 1;
    if (!onchip_convert_on(d)) return bhr_no_comparator;
    uint64_t f = 1;
    while (f - 1 < uint64_t(r.start.offset ^ r.end.offset) && f < 0x80000000ull) f <<= 1;
    r.start.offset &= ~uint32_t(f - 1);
    r.end.offset |= uint32_t(f - 1);
    r.is_range = 1;
    r.converted = 1;
    return bhr_again;
}

int trace_pair(debugger_state& d, breakpoint_record* const* list, bool attributes) {
    hard_comparator_tables& t = d.core_backend.hard_tables;
    for (auto& c : t.pair) c.address = 0, c.mask = 0xFFFFFFFFu, c.attributes = 0;
    const uint32_t markers[2] = {onchip_comparators().comp[0].marker, onchip_comparators().comp[1].marker};
    for (int i = 0; i < 2; ++i) t.pair[i].marker = markers[i];
    for (breakpoint_record* const* p = list; p && *p; ++p) {
        breakpoint_record& r = **p;
        if (types_of(r) & ~bpt_markers) return bhr_no_comparator;
        for (int i = 0; i < 2; ++i) {
            if (!markers[i] || types_of(r) != markers[i]) continue;
            const int fits = aligned_block(d, r);
            if (fits != 1) return fits;
            uint32_t address = r.start.offset, mask = r.end.offset - r.start.offset;
            if (!attributes && cpu_has(d.cpu, cff_5xx)) {
                address &= 0x00FFFFFFu;
                mask |= 0xFF000000u;
            }
            t.pair[i].address = address;
            t.pair[i].mask = mask;
            if (attributes) {
                const uint32_t map = d.bp.services.map_attributes(d, r.start);
                t.pair[i].attributes = (map & 7u) | ((map & 0x10000u) ? 0x10u : 0);
            }
        }
    }
    t.changed = true;
    return bhr_done;
}

}  // namespace

int hard_trace_pair_handler(debugger_state& d, breakpoint_record* const* list, int, int*) {
    return trace_pair(d, list, false);
}

int hard_trace_pair_attr_handler(debugger_state& d, breakpoint_record* const* list, int, int*) {
    return trace_pair(d, list, true);
}

int hard_bus_comparator_handler(debugger_state& d, breakpoint_record* const* list, int, int*) {
    hard_comparator_tables& t = d.core_backend.hard_tables;
    t.bus_mode = 0x03, t.bus_address = 0, t.bus_mask = 0;
    if (list && *list) {
        if (list[1]) return bhr_no_comparator;
        breakpoint_record& r = *list[0];
        uint32_t mode;
        switch (types_of(r)) {
        case bpt_read: mode = 0x1D; break;
        case bpt_write: mode = 0x15; break;
        case bpt_read | bpt_write: mode = 0x01; break;
        case bpt_charly: mode = 0x1F; break;
        case bpt_delta: mode = 0x17; break;
        case bpt_echo:
        case bpt_charly | bpt_delta: mode = 0x03; break;
        default: return bhr_no_comparator;
        }
        const bool range = r.is_range || r.start.offset != r.end.offset;
        if (range) {
            const int fits = aligned_block(d, r);
            if (fits != 1) return fits;
        }
        t.bus_mode = mode;
        t.bus_address = r.start.offset;
        t.bus_mask = range ? ~(r.end.offset - r.start.offset) : 0xFFFFFFFFu;
    }
    t.changed = true;
    return bhr_done;
}

int hard_mpc55xx_handler(debugger_state& d, breakpoint_record* const* list, int, int*) {
    hard_comparator_tables& t = d.core_backend.hard_tables;
    for (auto& c : t.channel) c = {};
    for (breakpoint_record* const* p = list; p && *p; ++p) {
        breakpoint_record& r = **p;
        const uint32_t types = types_of(r);
        if (!(types & bpt_markers) || (types & ~(bpt_markers | bpt_qualifiers))) return bhr_no_comparator;
        uint32_t marker = bpt_alpha;
        for (uint32_t m : {uint32_t(bpt_beta), uint32_t(bpt_charly), uint32_t(bpt_delta), uint32_t(bpt_echo)})
            if (types & m) marker = m;
        const uint32_t q = r.options & (bpo_qualifier_r | bpo_qualifier_w | bpo_qualifier_p);
        uint8_t access;
        if (q == bpo_qualifier_r) access = 2;
        else if (q == bpo_qualifier_w) access = 3;
        else if (q == 0 || q == (bpo_qualifier_r | bpo_qualifier_w)) access = 1;
        else return bhr_type;
        const bool range = r.is_range || r.start.offset != r.end.offset;
        const bool data = (r.options & bpo_data) != 0;
        hard_comparator_tables::channel_entry* shared = nullptr;
        for (auto& c : t.channel)
            if (c.in_use && !range && !c.range && c.start == r.start.offset && c.access == access && c.data == data)
                shared = &c;
        if (shared) {
            shared->marker |= marker;
            continue;
        }
        hard_comparator_tables::channel_entry* slot = nullptr;
        for (auto& c : t.channel)
            if (!c.in_use && !slot) slot = &c;
        if (!slot) return bhr_too_many;
        *slot = {true, range, data, access, r.start.offset, r.end.offset, marker, 0, 0};
        if (data) {
            comparator_entry e;
            e.merged = r;
            onchip_value v;
            // The record's condition is one of the HARD list's.
            const int cond = onchip_condition(d.bp.hard.conditions, e, v);
            if (cond < 0) return cond;
            slot->value = v.value;
            slot->value_mask = 0;
            for (int b = 0; b < 4; ++b)
                if (v.byte_mask & (1u << b)) slot->value_mask |= 0xFFu << (8 * b);
        }
    }
    t.changed = true;
    return bhr_done;
}

// The unit block: per channel its data-value flag (channel 1 0x08,
// channel 2 0x02 in the one byte), access code, range flag, data value and
// mask and address (channel 2's address holds channel 1's range end when
// channel 1 holds a range), the unit numbers DTM0/DTM1, the comparator
// masks of the four watchpoint groups (their message bits, IAC1 0x80 ...
// DAC2 0x04) and the unit numbers WTM0-WTM3; host byte order.
namespace {
constexpr uint8_t unit_data_flag = 0x08;
constexpr uint8_t trace_unit_option = 5;  // request 21: the emulation module's unit block
}  // namespace

uint32_t emu_trace_unit_block_fill(const debugger_state& d, uint8_t* b) {
    const hard_comparator_tables& t = d.core_backend.hard_tables;
    const auto& c1 = t.channel[0];
    const auto& c2 = t.channel[1];
    std::memset(b, 0, emu_trace_unit_block_size);
    b[0] = uint8_t((c1.data ? unit_data_flag : 0) | ((c2.data ? unit_data_flag : 0) >> 2));
    b[1] = c1.in_use ? c1.access : 0;
    b[2] = c2.in_use ? c2.access : 0;
    b[3] = c1.range ? 1 : 0;
    b[4] = c2.range ? 1 : 0;
    put_u32le(b + 6, c1.value);
    put_u32le(b + 10, c1.value_mask);
    put_u32le(b + 14, c2.value);
    put_u32le(b + 18, c2.value_mask);
    put_u32le(b + 22, c1.start);
    put_u32le(b + 26, c1.range ? c1.end : c2.start);
    b[30] = t.units[0];
    b[31] = t.units[1];
    for (int g = 0; g < 4; ++g) {
        b[32 + g] = uint8_t(d.core_backend.registers.watch_group_mask[g] >> 24);
        b[36 + g] = t.units[2 + g];
    }
    return emu_trace_unit_block_size;
}

uint8_t emu_trace_unit_block_send(debugger_state& d) {
    link_request& r = link_request_new(d, link_code_emulator_query);
    link_set_request_option(r, trace_unit_option);
    link_set_param(r, 3, emu_trace_unit_block_size);
    emu_trace_unit_block_fill(d, link_data(r));
    const uint8_t result =
        link_request_send(d, r, request_length(uint32_t(link_field::data) + emu_trace_unit_block_size, 28), 28);
    link_set_request_code(r, 0);
    if (result != link_result_done) {
        emu_set_error(d, result);
        emu_error_report(d);
    }
    return result;
}

int emu_trace_unit_values(const debugger_state& d, uint32_t* first, uint32_t* second, uint32_t* third) {
    const hard_comparator_tables& t = d.core_backend.hard_tables;
    *first = t.channel[0].in_use ? t.channel[0].marker : 0;
    *second = t.channel[1].in_use ? t.channel[1].marker : 0;
    *third = 0;
    return 0;
}

int emu_trace_unit_index(const debugger_state& d, uint32_t types) {
    const uint32_t* groups = d.core_backend.registers.watch_group_types;
    for (int g = 0; g < 4; ++g)
        if (groups[g] & types) return g;
    return -1;
}

}  // namespace ksx
