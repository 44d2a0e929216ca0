// The watchpoints of the MPC5xx and MPC8xx development support: the
// instruction comparators CMPA-CMPD with ICTRL (instruction watchpoints
// IW0-IW3), the load/store address comparators CMPE/CMPF and data
// comparators CMPG/CMPH with LCTRL1/LCTRL2 (load/store watchpoints LW0,
// LW1), and the counters COUNTA/COUNTB. A watchpoint either stops the core
// (its software-trap enable) or only signals: marker kinds of the on-chip
// trigger settings, trace actions, WATCH.
//
// On the MPC565 emulation module the emulator programs the comparators
// itself: the handler first turns the data breakpoints that trace into the
// emulator's two data trace windows, then sends all register images and the
// windows in one on-chip debug request (layout at emu_images_send).
#include <cstring>

#include "debug/core_backend.h"
#include "base/bytes.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/emulator_system.h"
#include "debug/onchip_common.h"
#include "debug/target_memory.h"
#include "debug/onchip_handlers.h"
#include "ppc/ppc_debug_sprs.h"

namespace ksx {
namespace {


// SPR numbers.
constexpr uint32_t spr_cmpa = debug_spr::cmpa, spr_counta = debug_spr::counta;

// Compare types.
constexpr uint32_t ct_equal = 4, ct_less = 5, ct_greater = 6;

// Comparator states.
enum cmp_state : uint8_t { cs_free = 0, cs_single, cs_second, cs_pair, cs_combined, cs_reserved };

// The trace actions and WATCH: such a watchpoint only signals.
constexpr uint32_t signal_only_options = bpo_trace_enable | bpo_trace_on | bpo_trace_off | bpo_trace_trigger |
                                         bpo_bus_trigger | bpo_bus_count | bpo_watch;

struct unit {
    uint8_t state[8] = {};
    uint32_t cmp[8] = {};
    uint32_t type[8] = {};  // compare type per comparator
    uint32_t iw_mode[4] = {};
    bool iw_break[4] = {};
    uint32_t crw[2] = {};
    bool lw_used[2] = {}, lw_break[2] = {};
    uint32_t lw_la[2] = {};      // address events 0 E, 1 F, 2 E and F, 3 E or F
    int lw_ia[2] = {-1, -1};     // the instruction watchpoint that qualifies LWn, -1 none
    int lw_ld[2] = {-1, -1};     // data events, -1 none
    uint32_t g_size = 0, h_size = 0, g_mask = 0, h_mask = 0;
    bool g_used = false, h_used = false;
    onchip_value g_value, h_value;
    int g_lane = -1;
    uint32_t count[2] = {};
    int32_t tie[2] = {-1, -1};
    uint32_t trace[otm_count] = {};  // the watchpoints of each trace action
};

// The trace actions a breakpoint carries go to its watchpoint's bit
// (instruction watchpoint n 4 << n, load/store watchpoint n 1 << n).
void trace_actions(unit& u, uint32_t options, uint32_t watchpoint_bit) {
    constexpr uint32_t action_of[otm_count] = {bpo_trace_enable, bpo_trace_on,     bpo_trace_off,
                                               bpo_trace_trigger, bpo_bus_trigger, bpo_bus_count};
    for (int k = 0; k < otm_count; ++k)
        if (options & action_of[k]) u.trace[k] |= watchpoint_bit;
}

int free_comparator(const unit& u, int first, int last) {
    for (int i = first; i <= last; ++i)
        if (u.state[i] == cs_free) return i;
    return -1;
}

// The count still to go of a breakpoint's counter (at least 1); -1 when the
// record has none or it does not fit the 16-bit counter.
int64_t count_to_go(const debugger_state& d, const breakpoint_record& r) {
    if (!(r.options & bpo_count) || r.counter < 0 || size_t(r.counter) >= d.bp.counters.size()) return -1;
    const bp_counter_entry& c = d.bp.counters[size_t(r.counter)];
    int64_t left = int64_t(c.initial) - int64_t(c.current);
    if (left < 1) left = 1;
    return left > 0xFFFF ? -1 : left;
}

// An instruction watchpoint on comparator(s): A/B/C/D single or a pair.
// Returns the watchpoint (0-3) or a negative result.
int place_instruction(unit& u, comparator_entry& e, bool counted_set, bool counted) {
    const int first = counted ? 0 : (counted_set ? 2 : 0);
    const int last = counted ? 1 : 3;
    const uint32_t s = e.start(), t = e.end();
    if (e.range() && s == 0 && t == 0xFFFFFFFFu) return bhr_range_convert;
    if (e.range() && s != 0 && t != 0xFFFFFFFFu) {
        for (int p = first; p + 1 <= last; p += 2) {
            if (u.state[p] != cs_free || u.state[p + 1] != cs_free) continue;
            u.state[p] = cs_pair, u.state[p + 1] = cs_pair;
            u.cmp[p] = s - 1, u.type[p] = ct_greater;
            u.cmp[p + 1] = t + 1, u.type[p + 1] = ct_less;
            u.iw_mode[p] = 3;  // IW0 = A and B, IW2 = C and D
            onchip_number(e, 16 + p, 16 + p + 2);
            return p;
        }
        return bhr_too_many;
    }
    const int c = free_comparator(u, first, last);
    if (c < 0) return bhr_too_many;
    u.state[c] = cs_single;
    if (!e.range()) u.cmp[c] = s, u.type[c] = ct_equal;
    else if (s == 0) u.cmp[c] = t + 1, u.type[c] = ct_less;
    else u.cmp[c] = s - 1, u.type[c] = ct_greater;
    u.iw_mode[c] = 2;
    onchip_number(e, 16 + c);
    return c;
}

// The value condition of a data watchpoint on G and H; the data selection
// (LD with its care bit as LCTRL2 takes it) or a negative result.
int place_value(debugger_state& d, unit& u, comparator_entry& e, int* ld) {
    onchip_value v;
    const int cond = onchip_condition(d, e, v);
    *ld = -1;
    if (cond == 0) return 1;
    if (cond < 0) return bhr_data_value;
    if (v.width != 4 && uint64_t(v.width) < e.length()) return bhr_data_value;
    const uint32_t size = v.width == 1 ? 3 : v.width == 2 ? 2 : 1;
    const int lane = v.width == 4 ? -1 : int(e.start() & 3);
    if (v.range || v.alternatives) {
        if (u.g_used || u.h_used) return bhr_no_comparator;
        u.g_used = u.h_used = true;
        u.g_size = u.h_size = size;
        if (v.range) {
            u.cmp[6] = v.lower - 1, u.type[6] = ct_greater;
            u.cmp[7] = v.upper + 1, u.type[7] = ct_less;
            *ld = v.lower == 0 ? 1 : 2;  // H alone when the range starts at 0, else G and H
        } else {
            u.cmp[6] = v.value, u.type[6] = ct_equal;
            u.cmp[7] = v.second, u.type[7] = ct_equal;
            *ld = 3;  // G or H
        }
        u.g_value = u.h_value = v;
        return 1;
    }
    if (u.g_used && u.g_value.value == v.value && u.g_value.byte_mask == v.byte_mask && u.g_size == size &&
        (lane < 0 || u.g_lane == lane) && !u.g_value.range && !u.g_value.alternatives) {
        *ld = 0;
        return 1;
    }
    if (!u.g_used) {
        u.g_used = true, u.g_size = size, u.g_mask = v.byte_mask, u.g_value = v, u.g_lane = lane;
        u.cmp[6] = v.value, u.type[6] = ct_equal;
        *ld = 0;
        return 1;
    }
    if (!u.h_used) {
        u.h_used = true, u.h_size = size, u.h_mask = v.byte_mask, u.h_value = v;
        u.cmp[7] = v.value, u.type[7] = ct_equal;
        *ld = 1;
        return 1;
    }
    if (u.h_value.value == v.value && u.h_size == size && u.h_mask == v.byte_mask) {
        *ld = 1;
        return 1;
    }
    return bhr_no_comparator;
}

// The counter of a watchpoint role that breaks: with a count other than 1
// COUNTA (LW0, IW0) or COUNTB (LW1, IW1) counts its events (source 1
// instruction, 2 load/store) and the stop comes when it runs out; a count
// that does not fit its 16 bits leaves the counter unused.
void role_counter(unit& u, int n, uint32_t count, uint32_t source) {
    if (count <= 1 || count > 0xFFFF) return;
    u.count[n] = count << 16 | source;
}

// The one marker record of a watchpoint role's kind (null: none); a marker
// with a value or with Program/Read/Write types cannot drive a role, and a
// second one gives `second`.
int role_record(std::vector<comparator_entry>& markers, uint32_t kind_bits, int second, comparator_entry** taken) {
    *taken = nullptr;
    for (comparator_entry& e : markers) {
        if (!(e.merged.types & kind_bits)) continue;
        if (e.merged.options & bpo_data) return bhr_data_value;
        if (e.merged.types & (bpt_program | bpt_read | bpt_write)) return bhr_type;
        if (*taken) return second;
        *taken = &e;
    }
    return 1;
}

// The emulation module's data trace windows: every Read/Write breakpoint
// that enables the trace or traces data becomes one of the two windows,
// widened to whole words (also in its records); a Program or memory
// breakpoint that enables the trace must be a single address. Without a
// window the whole space is traced with the access SYStem.Option DTM names.
// The records that became windows are taken out of `data`.
int emu_windows(debugger_state& d, std::vector<comparator_entry>& data, breakpoint_record* const* list) {
    onchip_register_images& regs = d.core_backend.registers;
    onchip_register_images::data_trace_window windows[2];
    int count = 0;
    bool enable = false;
    std::vector<comparator_entry> kept;
    for (comparator_entry& e : data) {
        if (!(e.merged.options & (bpo_trace_enable | bpo_trace_data))) {
            kept.push_back(std::move(e));
            continue;
        }
        if (count == 2) return bhr_too_many;
        const uint32_t start = e.start() & ~3u, end = e.end() | 3u;
        for (breakpoint_record* r : e.sources) {
            r->start.offset = start;
            r->end.offset = end;
            r->end.mode = r->start.mode;
            r->is_range = 1;
            r->converted = start != e.start() || end != e.end();
        }
        windows[count++] = {start, end, uint8_t((e.merged.types & (bpt_read | bpt_write)) >> 3)};
        enable |= (e.merged.options & bpo_trace_enable) != 0;
    }
    data = std::move(kept);
    bool program_trace = false;
    for (comparator_entry& e : onchip_entries(d, list, bpt_program | bpt_memory_read | bpt_memory_write)) {
        if (!(e.merged.options & bpo_trace_enable)) continue;
        if (e.range()) return bhr_type;
        program_trace = true;
    }
    if (!count) {
        const uint8_t dtm = d.system.dtm;
        windows[0] = {0, 0xFFFFFFFFu, uint8_t(dtm == 2 ? 1 : dtm == 3 ? 2 : 3)};  // Read, Write, else both
    }
    regs.data_windows[0] = windows[0];
    regs.data_windows[1] = windows[1];
    regs.emu_trace_mode = enable ? 2 : 1;
    regs.emu_program_trace = program_trace;
    return bhr_done;
}

// The on-chip debug request of the emulation module. Its payload is ours:
// 64 bytes of register images, sixteen 32-bit words in target byte order:
// CMPA, CMPB, CMPC, CMPD, COUNTA, COUNTB, CMPE, CMPF, CMPG, CMPH, LCTRL1,
// LCTRL2, ICTRL, then three words 0; after them the data trace: the mode
// word (1 trace data, 2 enable the trace; 0x100 added while a Program
// breakpoint enables the program trace) and for each of the two windows
// its start, end and access (1 read, 2 write, 3 both; 0 unused) - 92
// bytes in all.
constexpr uint32_t emu_image_bytes = 64, emu_window_bytes = 28;
constexpr uint32_t emu_program_trace_flag = 0x100;
void emu_images_send(debugger_state& d) {
    const onchip_register_images& regs = d.core_backend.registers;
    uint32_t words[(emu_image_bytes + emu_window_bytes) / 4] = {
        regs.cmp[0], regs.cmp[1], regs.cmp[2], regs.cmp[3], regs.count[0], regs.count[1], regs.cmp[4],
        regs.cmp[5], regs.cmp[6], regs.cmp[7], regs.lctrl1, regs.lctrl2, regs.ictrl};
    uint32_t* w = words + emu_image_bytes / 4;
    *w++ = regs.emu_trace_mode | (regs.emu_program_trace ? emu_program_trace_flag : 0);
    for (const onchip_register_images::data_trace_window& t : regs.data_windows) {
        const bool used = t.access != 0;
        *w++ = used ? t.start : 0;
        *w++ = used ? t.end : 0;
        *w++ = t.access;
    }
    uint8_t payload[sizeof words];
    const bool le = target_byte_order(d) == 1;
    for (size_t i = 0; i < std::size(words); ++i) {
        if (le) put_u32le(payload + 4 * i, words[i]);
        else put_u32be(payload + 4 * i, words[i]);
    }
    onchip_request_send(d, payload, sizeof payload);
}

// BusCount on exactly one watchpoint switches the emulator's event counter
// to it (LW0 2, LW1 3, IW0 4 ... IW3 7); any other set of watchpoints
// selects code 0 (sent only when it changes, so that a counter source the
// user chose stays until BusCount is used).
int emu_counter_code(uint32_t bus_count_mask) {
    for (int bit = 0; bit < 6; ++bit)
        if (bus_count_mask == 1u << bit) return 2 + bit;
    return 0;
}

}  // namespace

bool onchip_mpc5xx_emulation_module(const debugger_state& d) {
    return (d.backend.flags & bf_ice) && d.system.emulator.pod == epk_mpc565;
}

int onchip_mpc5xx_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step) {
    core_debug_backend& b = d.core_backend;
    onchip_register_images& regs = b.registers;
    if (kind == bhk_clear && b.onchip_programmed == 0) return bhr_done;
    regs.counter_tie[0] = regs.counter_tie[1] = -1;
    unit u;
    bool program_at_pc = false;
    const bool any = list && *list;
    const bool emulation = onchip_mpc5xx_emulation_module(d);
    if (kind != bhk_clear) {
        if (any && !d.tronchip.enabled) return bhr_switched_off;
        onchip_numbers_clear(d);
        for (size_t k = 0; k < bp_count(d.bp.onchip); ++k) {
            const breakpoint_record& r = *d.bp.onchip.sorted[k];
            // The emulation module's windows take the data tracing; it has
            // no trace on/off and no data trace of a comparator.
            if (emulation && (r.options & (bpo_trace_on | bpo_trace_off | bpo_trace_data)) &&
                !((r.options & bpo_trace_data) && (r.types & (bpt_read | bpt_write)) &&
                  !(r.options & (bpo_trace_on | bpo_trace_off))))
                return bhr_type;
        }
        for (size_t k = 0; k < bp_count(d.bp.onchip); ++k) {
            const breakpoint_record& r = *d.bp.onchip.sorted[k];
            if ((r.types & (bpt_register_read | bpt_register_write)) ||
                !(r.types & (bpt_program | bpt_read | bpt_write | bpt_markers | bpt_memory_read | bpt_memory_write)))
                return bhr_type;
        }
        // Watchpoint roles that the trigger settings give to a marker kind
        // of which no breakpoint exists keep their comparators.
        const onchip_trigger_settings& t = d.tronchip;
        std::vector<comparator_entry> markers = onchip_entries(d, list, bpt_markers);
        for (int w = 0; w < 4; ++w) {
            const uint32_t kind_bits = uint32_t(t.wp[owp_iw0 + w].ibus) << onchip_marker_shift;
            if (!kind_bits) continue;
            comparator_entry* taken = nullptr;
            if (const int r = role_record(markers, kind_bits, bhr_switched_off, &taken); r < 0) return r;
            if (!taken) {
                u.state[w] = cs_reserved;
                continue;
            }
            if (taken->range() && taken->start() == 0 && taken->end() == 0xFFFFFFFFu) return bhr_range_convert;
            if (u.state[w] != cs_free) return bhr_too_many;
            u.state[w] = cs_single;
            if (!taken->range()) u.cmp[w] = taken->start(), u.type[w] = ct_equal;
            else if (taken->start() == 0) u.cmp[w] = taken->end() + 1, u.type[w] = ct_less;
            else u.cmp[w] = taken->start() - 1, u.type[w] = ct_greater;
            u.iw_mode[w] = 2;
            u.iw_break[w] = !t.wp[owp_iw0 + w].watch;
            if (w < 2 && u.iw_break[w]) role_counter(u, w, t.wp[owp_iw0 + w].count, 1);
            onchip_number(*taken, 16 + w);
        }
        for (int w = 0; w < 2; ++w) {
            const uint32_t kind_bits = uint32_t(t.wp[owp_lw0 + w].lbus) << onchip_marker_shift;
            if (!kind_bits) continue;
            comparator_entry* taken = nullptr;
            if (const int r = role_record(markers, kind_bits, bhr_too_many, &taken); r < 0) return r;
            if (!taken) {
                u.state[4 + w] = cs_reserved;
                continue;
            }
            if (taken->range()) return bhr_range_convert;
            if (u.state[4 + w] != cs_free) return bhr_too_many;
            u.state[4 + w] = cs_single;
            u.cmp[4 + w] = taken->start(), u.type[4 + w] = ct_equal;
            u.crw[w] = t.wp[owp_lw0 + w].cycle;
            u.lw_used[w] = true;
            u.lw_la[w] = uint32_t(w);
            u.lw_break[w] = !t.wp[owp_lw0 + w].watch;
            if (u.lw_break[w]) role_counter(u, w, t.wp[owp_lw0 + w].count, 2);
            onchip_number(*taken, w + 1);
        }
        // The instruction qualifiers of LW0 and LW1: the marker record of
        // the kind the settings name watches an instruction (on the
        // comparator an instruction watchpoint role gave it, else on a free
        // one, without breaking there), and the load/store watchpoint takes
        // only the accesses that instruction makes.
        for (int w = 0; w < 2; ++w) {
            const onchip_watchpoint& s = t.wp[owp_lw0 + w];
            const uint32_t kind_bits = uint32_t(s.ibus) << onchip_marker_shift;
            if (!kind_bits) continue;
            comparator_entry* taken = nullptr;
            if (const int r = role_record(markers, kind_bits, bhr_switched_off, &taken); r < 0) return r;
            if (!taken) continue;
            int iw = taken->merged.saved_code[0] >= 16 ? taken->merged.saved_code[0] - 16 : -1;
            if (iw < 0) {
                iw = place_instruction(u, *taken, false, false);
                if (iw < 0) return iw;
                u.iw_break[iw] = false;
            }
            u.lw_ia[w] = iw;
            if (!u.lw_used[w]) {
                // No address of its own: every access of that instruction.
                u.lw_used[w] = true;
                u.lw_la[w] = 0xFF;
                u.lw_break[w] = !s.watch;
                if (u.lw_break[w]) role_counter(u, w, s.count, 2);
            }
        }
        // Memory breakpoints: the accesses the instructions at an address
        // (or range) make to a data address. The instruction watchpoint
        // qualifies a load/store watchpoint on CMPE/CMPF; neither stops the
        // core (they signal, for the trace hardware).
        for (comparator_entry& e : onchip_entries(d, list, bpt_memory_read | bpt_memory_write)) {
            const int iw = place_instruction(u, e, false, false);
            if (iw < 0) return iw;
            u.iw_break[iw] = false;
            const uint32_t s0 = e.merged.data_start.offset, s1 = e.merged.data_end.offset;
            const bool bounded = e.merged.data_is_range && s0 != s1 && s0 != 0 && s1 != 0xFFFFFFFFu;
            int w;
            if (bounded) {
                if (u.state[4] != cs_free || u.state[5] != cs_free) return bhr_too_many;
                u.state[4] = u.state[5] = cs_pair;
                u.cmp[4] = s0 - 1, u.type[4] = ct_greater;
                u.cmp[5] = s1 + 1, u.type[5] = ct_less;
                w = 0;
                u.lw_la[0] = 2;  // E and F
            } else {
                const int c = free_comparator(u, 4, 5);
                if (c < 0) return bhr_too_many;
                u.state[c] = cs_single;
                if (s0 == s1 || !e.merged.data_is_range) u.cmp[c] = s0, u.type[c] = ct_equal;
                else if (s0 == 0) u.cmp[c] = s1 + 1, u.type[c] = ct_less;
                else u.cmp[c] = s0 - 1, u.type[c] = ct_greater;
                w = c - 4;
                u.lw_la[w] = uint32_t(w);
            }
            const uint32_t t_bits = e.merged.types;
            const uint32_t rw = (t_bits & bpt_memory_read) && (t_bits & bpt_memory_write) ? 0
                                : (t_bits & bpt_memory_read)                              ? 2
                                                                                          : 3;
            u.crw[0] = bounded ? rw : u.crw[0];
            u.crw[1] = bounded ? rw : u.crw[1];
            u.crw[w] = rw;
            u.lw_used[w] = true;
            u.lw_ia[w] = iw;
            u.lw_break[w] = false;
            trace_actions(u, e.merged.options, 1u << w);
        }
        // Instruction breakpoints.
        std::vector<comparator_entry> program = onchip_entries(d, list, bpt_program);
        program_at_pc = onchip_program_at_pc(d, program);
        bool counted_set = false;
        for (comparator_entry& e : program)
            if (count_to_go(d, e.merged) >= 0) counted_set = true;
        for (comparator_entry& e : program) {
            if ((e.merged.types & ~bpt_derived_bits) != bpt_program) return bhr_type;
            const bool counted = count_to_go(d, e.merged) >= 0;
            const int w = place_instruction(u, e, counted_set, counted);
            if (w < 0) return w;
            u.iw_break[w] = !(e.merged.options & signal_only_options);
            trace_actions(u, e.merged.options, 4u << w);
            if (counted && w < 2) {
                u.count[w] = uint32_t(count_to_go(d, e.merged)) << 16 | 1;
                u.tie[w] = e.merged.counter;
            }
        }
        // Data breakpoints.
        std::vector<comparator_entry> data = onchip_entries(d, list, bpt_read | bpt_write);
        if (emulation) {
            if (const int r = emu_windows(d, data, list); r < 0) return r;
        }
        for (size_t i = 0; i < data.size(); ++i) {
            comparator_entry& e = data[i];
            const uint32_t s = e.start(), t_end = e.end();
            const uint32_t rw = (e.merged.types & bpt_read) && (e.merged.types & bpt_write) ? 0
                                : (e.merged.types & bpt_read)                             ? 2
                                                                                          : 3;
            const bool whole = e.range() && s == 0 && t_end == 0xFFFFFFFFu;
            const bool bounded = e.range() && s != 0 && t_end != 0xFFFFFFFFu;
            int w = -1;
            if (whole) {
                w = !u.lw_used[0] ? 0 : !u.lw_used[1] ? 1 : -1;
                if (w < 0) return bhr_too_many;
            } else if (bounded) {
                if (data.size() > 1 || u.state[4] != cs_free || u.state[5] != cs_free) {
                    if (onchip_convert_on(d) && t_end - s <= 4 && (s & 3) == 0) return onchip_narrow(e);
                    return bhr_range_convert;
                }
                u.state[4] = u.state[5] = cs_pair;
                u.cmp[4] = s - 1, u.type[4] = ct_greater;
                u.cmp[5] = t_end + 1, u.type[5] = ct_less;
                u.crw[0] = u.crw[1] = rw;
                w = 0;
                u.lw_la[0] = 2;  // E and F
                onchip_number(e, 1, 3);
            } else {
                const int c = free_comparator(u, 4, 5);
                if (c < 0) return bhr_too_many;
                u.state[c] = cs_single;
                if (!e.range()) u.cmp[c] = s, u.type[c] = ct_equal;
                else if (s == 0) u.cmp[c] = t_end + 1, u.type[c] = ct_less;
                else u.cmp[c] = s - 1, u.type[c] = ct_greater;
                u.crw[c - 4] = rw;
                w = c - 4;
                u.lw_la[w] = uint32_t(w);
                onchip_number(e, c - 3);
            }
            if (whole) {
                u.lw_la[w] = 0xFF;  // no address compared
                onchip_number(e, w + 1);
            }
            u.lw_used[w] = true;
            u.lw_break[w] = !(e.merged.options & signal_only_options);
            trace_actions(u, e.merged.options, 1u << w);
            int ld = -1;
            const int placed = place_value(d, u, e, &ld);
            if (placed < 0) return placed;
            u.lw_ld[w] = ld;
            if (count_to_go(d, e.merged) >= 0) {
                u.count[w] = uint32_t(count_to_go(d, e.merged)) << 16 | 2;
                u.tie[w] = e.merged.counter;
            }
        }
    }

    // Compose the control words.
    uint32_t ictrl = 0, lctrl1 = 0, lctrl2 = 0;
    for (int i = 0; i < 4; ++i) {
        if (u.state[i] == cs_free || u.state[i] == cs_reserved) continue;
        ictrl |= u.type[i] << (29 - 3 * i);
    }
    for (int w = 0; w < 4; ++w) {
        ictrl |= u.iw_mode[w] << (18 - 2 * w);
        if (u.iw_mode[w] && u.iw_break[w]) ictrl |= 0x800u >> w;
    }
    for (int i = 0; i < 2; ++i) {
        if (u.state[4 + i] != cs_free && u.state[4 + i] != cs_reserved) {
            lctrl1 |= u.type[4 + i] << (29 - 3 * i);
            lctrl1 |= u.crw[i] << (18 - 2 * i);
        }
    }
    if (u.g_used) lctrl1 |= u.type[6] << 23 | u.g_size << 14 | (u.g_mask & 0xF) << 6;
    if (u.h_used) lctrl1 |= u.type[7] << 20 | u.h_size << 12 | (u.h_mask & 0xF) << 2;
    for (int w = 0; w < 2; ++w) {
        if (!u.lw_used[w]) continue;
        // EN, IA (2), IADC, LA (2), LADC, LD (2), LDDC.
        uint32_t g = 0x200;
        if (u.lw_ia[w] >= 0) g |= uint32_t(u.lw_ia[w]) << 7 | 0x40;
        if (u.lw_la[w] != 0xFF) g |= u.lw_la[w] << 4 | 0x8;
        if (u.lw_ld[w] >= 0) g |= uint32_t(u.lw_ld[w]) << 1 | 0x1;
        lctrl2 |= g << (w == 0 ? 22 : 12);
        if (u.lw_break[w]) lctrl2 |= w == 0 ? 0x2u : 0x1u;
    }
    if ((ictrl | lctrl1 | lctrl2) && sys_on(d.system, so_brknomsk)) lctrl2 |= 0x00000800u;
    std::memcpy(regs.cmp, u.cmp, sizeof regs.cmp);
    regs.count[0] = u.count[0], regs.count[1] = u.count[1];
    regs.ictrl = ictrl, regs.lctrl1 = lctrl1, regs.lctrl2 = lctrl2;
    for (int i = 0; i < 2; ++i) {
        regs.counter_tie[i] = u.tie[i];
        if (u.tie[i] >= 0 && size_t(u.tie[i]) < d.bp.counters.size()) d.bp.counters[size_t(u.tie[i])].by_hardware = 1;
    }
    if (kind != bhk_clear) std::memcpy(regs.trace_masks, u.trace, sizeof regs.trace_masks);
    if (kind == bhk_check) return bhr_done;

    // A breaking program breakpoint at the PC: off it first.
    if (program_at_pc && step && *step == 0) {
        const onchip_register_images kept = regs;
        onchip_step_off(d, step);
        regs = kept;
    }
    // Programming: CMPA onward up to the last instruction comparator in
    // use, then the block from COUNTA to ICTRL.
    int last = -1;
    for (int i = 0; i < 4; ++i)
        if (u.state[i] != cs_free && u.state[i] != cs_reserved) last = i;
    const bool control = (ictrl | lctrl1 | lctrl2) != 0;
    if (emulation) {
        const bool windows_changed = regs.data_windows[0] != regs.data_windows_sent[0] ||
                                     regs.data_windows[1] != regs.data_windows_sent[1] ||
                                     regs.emu_trace_mode != regs.emu_trace_mode_sent ||
                                     regs.emu_program_trace != regs.emu_program_trace_sent;
        if (control || b.onchip_programmed != 0 || windows_changed) emu_images_send(d);
        b.onchip_programmed = control ? 1 : 0;
        if (windows_changed) {
            regs.data_windows_sent[0] = regs.data_windows[0];
            regs.data_windows_sent[1] = regs.data_windows[1];
            regs.emu_trace_mode_sent = regs.emu_trace_mode;
            regs.emu_program_trace_sent = regs.emu_program_trace;
        }
        const int code = emu_counter_code(regs.trace_masks[otm_bus_count]);
        if (kind == bhk_program && code != regs.emu_counter_code) {
            regs.emu_counter_code = code;
            d.tronchip_services.event_counter_select(d, code);
        }
        if (kind == bhk_program && (windows_changed || std::memcmp(regs.trace_masks, regs.trace_masks_sent,
                                                                   sizeof regs.trace_masks) != 0)) {
            std::memcpy(regs.trace_masks_sent, regs.trace_masks, sizeof regs.trace_masks);
            d.tronchip_services.trace_setup_apply(d);
        }
        return bhr_done;
    }
    for (int i = 0; i <= last; ++i) onchip_spr_write(d, spr_cmpa + uint32_t(i), regs.cmp[i]);
    if (control || b.onchip_programmed != 0) {
        const uint32_t block[9] = {regs.count[0], regs.count[1], regs.cmp[4], regs.cmp[5], regs.cmp[6],
                                   regs.cmp[7],   lctrl1,        lctrl2,       ictrl};
        for (int i = 0; i < 9; ++i) onchip_spr_write(d, spr_counta + uint32_t(i), block[i]);
    }
    b.onchip_programmed = control ? 1 : 0;
    // Behind a probe BusCount on one watchpoint switches the probe's
    // counter to that trace-port signal (LW0 ... IW3); without it the
    // source the user chose stays.
    if (!(d.backend.flags & bf_ice)) {
        const int code = emu_counter_code(regs.trace_masks[otm_bus_count]);
        if (kind == bhk_program && code != regs.emu_counter_code) {
            regs.emu_counter_code = code;
            if (code) d.tronchip_services.event_counter_select(d, code);
        }
    }
    // The trace hardware acts on the watchpoints of the trace actions.
    if (kind == bhk_program && std::memcmp(regs.trace_masks, regs.trace_masks_sent, sizeof regs.trace_masks) != 0) {
        std::memcpy(regs.trace_masks_sent, regs.trace_masks, sizeof regs.trace_masks);
        d.tronchip_services.trace_setup_apply(d);
    }
    return bhr_done;
}

}  // namespace ksx
