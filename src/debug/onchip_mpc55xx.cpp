// The debug unit of the MPC55xx (e200) cores: the Book E comparators with
// DBCR3 and the debug counter DBCNT, and the Nexus unit's watchpoint
// messages. The whole image set goes to the probe (and to the simulator's
// debug unit) in one on-chip debug request of 152 bytes.
#include <cstring>

#include "base/bytes.h"
#include "debug/backend_select.h"
#include "debug/core_backend.h"
#include "debug/debugger_state.h"
#include "debug/emulator_system.h"
#include "debug/onchip_common.h"
#include "debug/onchip_handlers.h"
#include "ppc/ppc_debug_sprs.h"

namespace ksx {
namespace {

constexpr uint32_t iac_enable[4] = {0x00800000u, 0x00400000u, 0x00200000u, 0x00100000u};
constexpr uint32_t dac_read[2] = {0x00080000u, 0x00020000u}, dac_write[2] = {0x00040000u, 0x00010000u};
constexpr uint32_t watch_only_options = bpo_trace_enable | bpo_trace_on | bpo_trace_off | bpo_trace_trigger |
                                        bpo_bus_trigger | bpo_bus_count | bpo_watch;
constexpr uint32_t payload_bytes = 152;

// The words of the DMA's Nexus unit in the image set. 96-111 as the probe
// firmware takes them; 112-151 are laid out by us:
//   112 DMA data trace control: the access of DMA window 1 in bits 31-30,
//       of window 2 in bits 29-28 (1 reads, 2 writes, 3 both; 0 unused);
//   116 DMA trace start/stop: 0x1 a TraceONDMA watchpoint starts it, 0x2 a
//       TraceOFFDMA watchpoint stops it (else it runs from the go);
//   120, 124 DMA window 1 start and end; 128, 132 window 2 start and end;
//   136 the comparators of TraceONDMA watchpoints, 140 of TraceOFFDMA,
//   144 of BusCountDMA (one bit per comparator as the watchpoint message
//       mask, IAC1 0x80000000 ... DAC2 0x04000000);
//   148 0.
enum dma_payload_offset : uint32_t {
    dpo_watch_bytes = 96,  // byte BusTriggerDMA mask, byte TraceTriggerDMA mask (watchpoint bits)
    dpo_nexus = 104,
    dpo_watch_mask = 108,
    dpo_trace_control = 112,
    dpo_start_stop = 116,
    dpo_windows = 120,
    dpo_start_mask = 136,
    dpo_stop_mask = 140,
    dpo_count_mask = 144,
};
// The DMA Nexus control word.
enum dma_nexus_bit : uint32_t {
    dnb_port_mdo12 = 0x80000000u,  // SYStem.Option NEXUS 0: the full port
    dnb_watch_messages = 0x01000000u,
    dnb_always = 0x10u,
    dnb_data_trace = 0x02u,
};
// The DMA trace start/stop word.
enum dma_start_stop_bit : uint32_t { dss_started = 0x1u, dss_stopped = 0x2u };
inline constexpr uint8_t dmadtm_follows_dtm = 4;  // SYStem.Option DMADTM DTM

struct image_set {
    uint32_t dbcr[4] = {};
    uint32_t iac[4] = {}, dac[2] = {}, dvc[2] = {};
    uint32_t nexus = 0, watch_mask = 0, dbcnt = 0;
    uint32_t trace_start_stop = 0;
    uint32_t group_types[4] = {}, group_mask[4] = {};
    // The data trace control word and the two windows as sent (start,
    // end): the breakpoints' windows, else the whole space.
    uint32_t data_trace_control = 0;
    uint32_t window[2][2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    // The DMA's Nexus unit.
    uint8_t dma_bus_trigger = 0, dma_trace_trigger = 0;
    uint32_t dma_nexus = 0, dma_watch_mask = 0, dma_trace_control = 0, dma_start_stop = 0;
    uint32_t dma_window[2][2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    uint32_t dma_start_mask = 0, dma_stop_mask = 0, dma_count_mask = 0;
    uint8_t bus_trigger = 0, trace_trigger = 0;
};

// The DMA event of a breakpoint's marker kind (the first kind with one).
uint8_t dma_event_of(const debugger_state& d, uint32_t types) {
    for (int k = 0; k < 5; ++k)
        if ((types & (bpt_alpha << k)) && d.tronchip.dma[k]) return d.tronchip.dma[k];
    return ode_off;
}

// The watchpoint-message bit of a comparator (IAC1 .. IAC4, DAC1, DAC2).
uint32_t message_bit(int comparator) { return 0x80000000u >> comparator; }

// The trace actions a watch-only comparator's breakpoint carries go to its
// watchpoint bit for the trace hardware (IACn 4 << n, DACn 1 << n, n from
// 0, as the MPC5xx/8xx instruction and load/store watchpoints).
void trace_actions(uint32_t* masks, uint32_t options, uint32_t watchpoint_bit) {
    constexpr uint32_t action_of[otm_count] = {bpo_trace_enable, bpo_trace_on,     bpo_trace_off,
                                               bpo_trace_trigger, bpo_bus_trigger, bpo_bus_count};
    for (int k = 0; k < otm_count; ++k)
        if (options & action_of[k]) masks[k] |= watchpoint_bit;
}

// A marker kind joins the first group serving it, else the first empty
// one; -1 when four kinds are in use.
int marker_group(image_set& s, uint32_t kind) {
    for (int g = 0; g < 4; ++g)
        if (s.group_types[g] & kind) return g;
    for (int g = 0; g < 4; ++g)
        if (!s.group_types[g]) {
            s.group_types[g] = kind;
            return g;
        }
    return -1;
}

void send(debugger_state& d, const image_set& s) {
    uint8_t p[payload_bytes] = {};
    put_u32be(p + 0, s.dbcr[0]);
    put_u32be(p + 4, s.dbcr[1] & 0x00FF00FFu);
    put_u32be(p + 8, s.dbcr[2] & 0x00FFFFFFu);
    put_u32be(p + 12, s.dbcr[3]);
    for (int i = 0; i < 4; ++i) put_u32be(p + 16 + 4 * i, s.iac[i]);
    for (int i = 0; i < 2; ++i) put_u32be(p + 32 + 4 * i, s.dac[i]);
    for (int i = 0; i < 2; ++i) put_u32be(p + 40 + 4 * i, s.dvc[i]);
    put_u32be(p + 48, s.nexus);
    put_u32be(p + 52, s.watch_mask);
    put_u32be(p + 56, s.dbcnt);
    put_u32be(p + 68, s.data_trace_control);
    put_u32be(p + 72, s.trace_start_stop);
    for (int i = 0; i < 2; ++i) {
        put_u32be(p + 76 + 8 * i, s.window[i][0]);
        put_u32be(p + 80 + 8 * i, s.window[i][1]);
    }
    p[92] = s.bus_trigger;
    p[93] = s.trace_trigger;
    p[94] = d.tronchip.enabled;
    p[dpo_watch_bytes] = s.dma_bus_trigger;
    p[dpo_watch_bytes + 1] = s.dma_trace_trigger;
    put_u32be(p + dpo_nexus, s.dma_nexus);
    put_u32be(p + dpo_watch_mask, s.dma_watch_mask);
    put_u32be(p + dpo_trace_control, s.dma_trace_control);
    put_u32be(p + dpo_start_stop, s.dma_start_stop);
    for (int i = 0; i < 2; ++i) {
        put_u32be(p + dpo_windows + 8 * i, s.dma_window[i][0]);
        put_u32be(p + dpo_windows + 4 + 8 * i, s.dma_window[i][1]);
    }
    put_u32be(p + dpo_start_mask, s.dma_start_mask);
    put_u32be(p + dpo_stop_mask, s.dma_stop_mask);
    put_u32be(p + dpo_count_mask, s.dma_count_mask);
    onchip_request_send(d, p, payload_bytes);
}

// BusCount: the event counter code of its watchpoint. A counted BusCount
// breakpoint signals through its debug counter (DCNT1 15, DCNT2 16);
// otherwise the first comparator whose watchpoint carries BusCount, in the
// order IAC1-IAC4 (9-12), DAC1, DAC2 (13, 14); without one, a BusCountDMA
// watchpoint of the DMA's Nexus unit (its first, DMA1 19: the comparators
// of BusCountDMA count as DMA1 for the first of them and DMA2 for the
// others); 0 when no BusCount watchpoint is set. The mask is in the
// arrangement of the trace actions (IACn 4 << n, DACn 1 << n).
enum e200_counter_code : int {
    e200_count_iac1 = 9,
    e200_count_dac1 = 13,
    e200_count_dcnt1 = 15,
    e200_count_dma1 = 19,
};
int bus_count_code(uint32_t mask, int counted, uint32_t dma_count_mask) {
    if (counted >= 0) return e200_count_dcnt1 + counted;
    for (int n = 0; n < 4; ++n)
        if (mask & (4u << n)) return e200_count_iac1 + n;
    for (int n = 0; n < 2; ++n)
        if (mask & (1u << n)) return e200_count_dac1 + n;
    if (dma_count_mask) return e200_count_dma1;
    return 0;
}

// DBCR0's BRT, IRPT, RET, CIRPT and CRET.
constexpr uint32_t booke_event_bits = debug_spr::dbcr0_brt | debug_spr::dbcr0_irpt | debug_spr::dbcr0_ret |
                                       debug_spr::dbcr0_cirpt | debug_spr::dbcr0_cret;

}  // namespace

bool onchip_mpc55xx_emulation_module(const debugger_state& d) {
    return (d.backend.flags & bf_ice) && d.system.emulator.pod == epk_mpc5554;
}

int onchip_mpc55xx_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step) {
    core_debug_backend& b = d.core_backend;
    onchip_register_images& regs = b.registers;
    image_set s;
    regs.counter_tie[0] = regs.counter_tie[1] = -1;
    uint32_t trace[otm_count] = {};
    if (kind == bhk_clear) {
        if (b.onchip_programmed == 0) return bhr_done;
        send(d, s);
        regs.data_windows_sent[0] = regs.data_windows_sent[1] = {};
        regs.data_trace_control_sent = s.data_trace_control;
        regs.dma_windows_sent[0] = regs.dma_windows_sent[1] = {};
        regs.dma_trace_control_sent = s.dma_trace_control;
        b.onchip_programmed = 0;
        return bhr_done;
    }
    const int usable = onchip_list_usable(d, list, bpt_program | bpt_read | bpt_write | bpt_markers | bpt_memory_read |
                                                       bpt_memory_write);
    if (usable < 0) return usable;
    onchip_numbers_clear(d);
    std::vector<comparator_entry> data = onchip_entries(d, list, bpt_read | bpt_write);
    std::vector<comparator_entry> program = onchip_entries(d, list, bpt_program | bpt_markers);
    // The Nexus unit's data trace windows: a data breakpoint that enables
    // the trace or traces data takes one of the two, not a comparator; its
    // access code is its Read/Write bits (1 read, 2 write, 3 both).
    onchip_register_images::data_trace_window windows[2];
    int window_count = 0;
    {
        std::vector<comparator_entry> compared;
        for (comparator_entry& e : data) {
            if (!(e.merged.options & (bpo_trace_enable | bpo_trace_data))) {
                compared.push_back(std::move(e));
                continue;
            }
            if (window_count == 2) return bhr_too_many;
            windows[window_count++] = {e.start(), e.end(), uint8_t((e.merged.types & (bpt_read | bpt_write)) >> 3)};
        }
        data = std::move(compared);
    }
    // A memory breakpoint (the accesses of the instructions at an address)
    // that enables the trace or traces data gives its data range as a
    // window too.
    std::vector<comparator_entry> memory;
    for (comparator_entry& e : onchip_entries(d, list, bpt_memory_read | bpt_memory_write)) {
        if (!(e.merged.options & (bpo_trace_enable | bpo_trace_data))) {
            memory.push_back(std::move(e));
            continue;
        }
        if (window_count == 2) return bhr_too_many;
        const uint32_t s0 = e.merged.data_start.offset;
        const uint32_t s1 = e.merged.data_is_range ? e.merged.data_end.offset : s0;
        windows[window_count++] = {s0, s1, uint8_t(((e.merged.types & bpt_memory_read) ? 1 : 0) |
                                                   ((e.merged.types & bpt_memory_write) ? 2 : 0))};
    }
    // The DMA's Nexus unit: its data trace windows are the data windows
    // when SYStem.Option DMADTM follows DTM, and the marker breakpoints whose
    // kind traces DMA (TraceEnableDMA, TraceDataDMA) with their range, for
    // reads and writes; no comparator for either.
    onchip_register_images::data_trace_window dma_windows[2];
    int dma_window_count = 0;
    const system_settings& ss = d.system;
    const uint8_t dma_dtm = ss.dmadtm == dmadtm_follows_dtm ? ss.dtm : ss.dmadtm;
    if (ss.dmadtm == dmadtm_follows_dtm)
        for (int i = 0; i < window_count; ++i) dma_windows[dma_window_count++] = windows[i];
    {
        std::vector<comparator_entry> compared;
        for (comparator_entry& e : program) {
            const uint8_t ev = dma_event_of(d, e.merged.types);
            if (ev != ode_trace_enable && ev != ode_trace_data) {
                compared.push_back(std::move(e));
                continue;
            }
            if (dma_window_count == 2) return bhr_too_many;
            // A marker record carries no Read or Write: both are traced.
            dma_windows[dma_window_count++] = {e.start(), e.end(), uint8_t(3)};
        }
        program = std::move(compared);
    }
    if (data.size() + memory.size() > 2) return bhr_too_many;
    int counters = 0, counted_bus_count = -1;
    auto count_of = [&](const breakpoint_record& r, int comparator_bit, int tie_slot) {
        if (!(r.options & bpo_count) || r.counter < 0 || size_t(r.counter) >= d.bp.counters.size() || counters >= 2)
            return false;
        bp_counter_entry& c = d.bp.counters[size_t(r.counter)];
        int64_t left = int64_t(c.initial) - int64_t(c.current);
        if (left < 1) left = 1;
        if (left >= 0x10000) return false;
        const int n = counters++;
        s.dbcnt |= n == 0 ? uint32_t(left) << 16 : uint32_t(left);
        s.dbcr[0] |= n == 0 ? 0x00000100u : 0x00000080u;
        s.dbcr[3] |= n == 0 ? (uint32_t(comparator_bit) & 0xFFFF0000u) : uint32_t(comparator_bit) >> 16;
        regs.counter_tie[n] = r.counter;
        c.by_hardware = 1;
        if ((r.options & bpo_bus_count) && counted_bus_count < 0) counted_bus_count = n;
        (void)tie_slot;
        return true;
    };

    // Data comparators.
    const bool shared = data.size() + memory.size() == 2;
    for (size_t i = 0; i < data.size(); ++i) {
        comparator_entry& e = data[i];
        const bool r = e.merged.types & bpt_read, w = e.merged.types & bpt_write;
        const uint32_t enables = (r ? dac_read[i] : 0) | (w ? dac_write[i] : 0);
        if (e.range() && shared) {
            if (onchip_convert_on(d) && e.end() - e.start() < 5 && (e.start() & 3) == 0) return onchip_narrow(e);
            return bhr_range_convert;
        }
        const bool watch_only = (e.merged.options & watch_only_options) != 0;
        onchip_value v;
        const int cond = onchip_condition(d, e, v);
        if (cond < 0) return cond;
        if (cond > 0 && (v.range || v.alternatives)) return bhr_data_value;
        if (e.range()) {
            if ((e.merged.options & bpo_exclude) && shared) return bhr_too_many;
            const uint32_t both = (r ? dac_read[0] | dac_read[1] : 0) | (w ? dac_write[0] | dac_write[1] : 0);
            s.dbcr[2] |= (e.merged.options & bpo_exclude) ? 0x00C00000u : 0x00800000u;
            s.dac[0] = e.start();
            s.dac[1] = e.end() + 1;
            onchip_number(e, 1, 3);
            if (!count_of(e.merged, int(both), 0) && !watch_only) s.dbcr[0] |= both;
            s.watch_mask |= watch_only ? message_bit(4) : 0;
            if (watch_only) trace_actions(trace, e.merged.options, 0x1u);
        } else {
            s.dac[i] = e.start();
            onchip_number(e, int(i) + 1);
            if (!count_of(e.merged, int(enables), int(i)) && !watch_only) s.dbcr[0] |= enables;
            s.watch_mask |= watch_only ? message_bit(4 + int(i)) : 0;
            if (watch_only) trace_actions(trace, e.merged.options, 1u << i);
        }
        if (cond > 0) {
            uint32_t value = v.value, en = ~v.byte_mask & 0xF;
            if (v.width == 1) value = (v.value & 0xFF) * 0x01010101u, en = 0xF;
            if (v.width == 2) value = (v.value & 0xFFFF) * 0x00010001u, en = ~(v.byte_mask | v.byte_mask * 4) & 0xF;
            s.dbcr[2] |= i == 0 ? 0x00040000u | en << 8 : 0x00010000u | en;
            s.dvc[i] = value;
        }
    }

    // Memory breakpoints: the accesses that the instructions at an address
    // (or range) make to a data address. The data comparator after the
    // plain ones takes the data address, the instruction comparator linked
    // to it (IAC1 to DAC1, IAC3 to DAC2; for a range the pair IAC1/IAC2 or
    // IAC3/IAC4) the instructions; the DAC's event stops the core.
    bool iac_taken[4] = {};
    for (size_t k = 0; k < memory.size(); ++k) {
        comparator_entry& e = memory[k];
        const int i = int(data.size() + k);
        const bool r = e.merged.types & bpt_memory_read, w = e.merged.types & bpt_memory_write;
        const uint32_t s0 = e.merged.data_start.offset, s1 = e.merged.data_end.offset;
        if (e.merged.data_is_range && s0 != s1) {
            // A data range takes both DACs, and with them both links.
            if (shared) return bhr_too_many;
            s.dbcr[2] |= (e.merged.options & bpo_exclude) ? 0x00C00000u : 0x00800000u;
            s.dac[0] = s0;
            s.dac[1] = s1 + 1;
        } else {
            s.dac[i] = s0;
        }
        const int first = 2 * i;
        s.iac[first] = e.start();
        iac_taken[first] = true;
        if (e.range()) {
            s.iac[first + 1] = (e.end() + 4) & ~3u;
            iac_taken[first + 1] = true;
            s.dbcr[1] |= i == 0 ? 0x00800000u : 0x00000080u;
        }
        s.dbcr[2] |= i == 0 ? 0x00200000u : 0x00100000u;
        onchip_number(e, i + 1);
        const uint32_t enables = (r ? dac_read[i] : 0) | (w ? dac_write[i] : 0);
        const bool watch_only = (e.merged.options & watch_only_options) != 0;
        if (!count_of(e.merged, int(enables), i) && !watch_only) s.dbcr[0] |= enables;
        s.watch_mask |= watch_only ? message_bit(4 + i) : 0;
        if (watch_only) trace_actions(trace, e.merged.options, 1u << i);
    }

    // Instruction comparators (Program and the marker kinds).
    for (comparator_entry& e : program) {
        const uint32_t t = e.merged.types & ~bpt_derived_bits;
        const bool marker = (t & bpt_markers) != 0;
        if (marker && (t & bpt_program)) return bhr_type;
        // The data trace has no instruction windows: an instruction that
        // enables the trace is one address.
        if (e.merged.options & bpo_trace_data) return bhr_type;
        if ((e.merged.options & bpo_trace_enable) && e.range()) return bhr_range_convert;
        int used = -1;
        if (e.range()) {
            for (int p = 0; p < 2 && used < 0; ++p)
                if (!(s.dbcr[0] & (iac_enable[2 * p] | iac_enable[2 * p + 1])) && !s.iac[2 * p] && !s.iac[2 * p + 1] &&
                    !iac_taken[2 * p] && !iac_taken[2 * p + 1])
                    used = 2 * p;
            if (used < 0) return bhr_too_many;
            s.iac[used] = e.start();
            s.iac[used + 1] = (e.end() + 4) & ~3u;
            s.dbcr[1] |= used == 0 ? ((e.merged.options & bpo_exclude) ? 0x00C00000u : 0x00800000u)
                                   : ((e.merged.options & bpo_exclude) ? 0x000000C0u : 0x00000080u);
            onchip_number(e, 16 + used, 16 + used + 2);
        } else {
            for (int i = 0; i < 4 && used < 0; ++i)
                if (!(s.dbcr[0] & iac_enable[i]) && !s.iac[i] && !iac_taken[i] && !(s.watch_mask & message_bit(i)))
                    used = i;
            if (used < 0) return bhr_too_many;
            s.iac[used] = e.start();
            onchip_number(e, 16 + used);
        }
        const uint32_t bits = e.range() ? iac_enable[used] | iac_enable[used + 1] : iac_enable[used];
        if (marker) {
            const int g = marker_group(s, t & bpt_markers);
            if (g < 0) return bhr_too_many;
            s.group_mask[g] |= message_bit(used);
            s.watch_mask |= message_bit(used);
            // A kind with a DMA event makes the comparator a watchpoint of
            // the DMA's Nexus unit (its messages, trace start and stop,
            // trigger and count); one start and one stop at most.
            const uint8_t ev = dma_event_of(d, t);
            if (ev == ode_off) continue;
            const uint32_t bit = message_bit(used);
            const uint8_t watch_bit = uint8_t((e.range() ? 0xCu : 0x4u) << used);
            s.dma_watch_mask |= bit;
            switch (ev) {
            case ode_trace_on:
                if (s.dma_start_mask) return bhr_switched_off;
                s.dma_start_mask = bit, s.dma_start_stop |= dss_started;
                break;
            case ode_trace_off:
                if (s.dma_stop_mask) return bhr_switched_off;
                s.dma_stop_mask = bit, s.dma_start_stop |= dss_stopped;
                break;
            case ode_trace_trigger: s.dma_trace_trigger |= watch_bit; break;
            case ode_bus_trigger: s.dma_bus_trigger |= watch_bit; break;
            case ode_bus_count: s.dma_count_mask |= bit; break;
            default: break;
            }
            continue;
        }
        if (e.merged.options & watch_only_options) {
            s.watch_mask |= message_bit(used);
            trace_actions(trace, e.merged.options, (e.range() ? 0xCu : 0x4u) << used);
            if (e.merged.options & (bpo_trace_on | bpo_trace_off)) {
                const uint32_t bit = (e.merged.options & bpo_trace_on) ? 0x1u : 0x2u;
                if (s.trace_start_stop & bit) return bhr_switched_off;
                s.trace_start_stop |= bit;
            }
            continue;
        }
        if (!count_of(e.merged, int(bits), 0)) s.dbcr[0] |= bits;
        else s.watch_mask |= message_bit(used);
    }
    // The events of the on-chip trigger settings.
    const uint8_t* ev = d.tronchip.booke;
    if (ev[obe_brt]) s.dbcr[0] |= debug_spr::dbcr0_brt;
    if (ev[obe_irpt]) s.dbcr[0] |= debug_spr::dbcr0_irpt;
    if (ev[obe_ret]) s.dbcr[0] |= debug_spr::dbcr0_ret;
    if (ev[obe_cirpt]) s.dbcr[0] |= debug_spr::dbcr0_cirpt;
    if (ev[obe_cret]) s.dbcr[0] |= debug_spr::dbcr0_cret;
    // The Nexus port control word.
    if (!ss.nexus) s.nexus |= 0x80000000u;
    if (!s.watch_mask) s.nexus |= 0x08000000u;
    if (sys_on(ss, so_htm)) s.nexus |= 0x02000000u;
    if (sys_on(ss, so_wtm) || s.watch_mask) s.nexus |= 0x01000000u;
    if (sys_on(ss, so_stall)) s.nexus |= 0x60u;
    if (sys_on(ss, so_evtibreak)) s.nexus |= 0x08u;
    if (!s.trace_start_stop && sys_on(ss, so_btm)) s.nexus |= 0x04u;
    if (ss.dtm) s.nexus |= 0x02u;
    if (sys_on(ss, so_otm)) s.nexus |= 0x01u;
    // The data trace control word: the access of window 1 in its top two
    // bits, of window 2 in the two below; without windows the whole space
    // with the access SYStem.Option DTM traces.
    if (window_count) {
        for (int i = 0; i < window_count; ++i) {
            s.window[i][0] = windows[i].start;
            s.window[i][1] = windows[i].end;
            s.data_trace_control |= uint32_t(windows[i].access) << (30 - 2 * i);
        }
    } else {
        const uint8_t access = ss.dtm == 2 ? 1 : ss.dtm == 3 ? 2 : 3;  // Read, Write, else both
        s.window[0][0] = 0;
        s.window[0][1] = 0xFFFFFFFFu;
        if (ss.dtm) s.data_trace_control = uint32_t(access) << 30;
    }
    // The DMA's Nexus unit: its control word, and its windows with their
    // control word as the data trace's (without windows the whole space
    // with the access of the DMA data trace option, none when it is off).
    if (!ss.nexus) s.dma_nexus |= dnb_port_mdo12;
    if (s.dma_watch_mask) s.dma_nexus |= dnb_watch_messages;
    s.dma_nexus |= dnb_always;
    if (dma_dtm && !s.dma_start_stop) s.dma_nexus |= dnb_data_trace;
    if (dma_window_count) {
        for (int i = 0; i < dma_window_count; ++i) {
            s.dma_window[i][0] = dma_windows[i].start;
            s.dma_window[i][1] = dma_windows[i].end;
            s.dma_trace_control |= uint32_t(dma_windows[i].access) << (30 - 2 * i);
        }
    } else {
        const uint8_t access = dma_dtm == 2 ? 1 : dma_dtm == 3 ? 2 : 3;
        s.dma_window[0][0] = 0;
        s.dma_window[0][1] = 0xFFFFFFFFu;
        if (dma_dtm) s.dma_trace_control = uint32_t(access) << 30;
    }
    s.bus_trigger = uint8_t(trace[otm_bus_trigger]);
    s.trace_trigger = uint8_t(trace[otm_trigger]);
    for (int i = 0; i < 2; ++i) regs.data_windows[i] = windows[i];
    regs.data_trace_control = s.data_trace_control;
    for (int i = 0; i < 2; ++i) regs.dma_windows[i] = dma_windows[i];
    regs.dma_trace_control = s.dma_trace_control;
    std::memcpy(regs.trace_masks, trace, sizeof regs.trace_masks);
    std::memcpy(regs.iac, s.iac, sizeof regs.iac);
    std::memcpy(regs.dac, s.dac, sizeof regs.dac);
    std::memcpy(regs.dvc, s.dvc, sizeof regs.dvc);
    // A watchpoint group newly taken starts on unit number 0 of the
    // emulation module.
    for (int g = 0; g < 4; ++g)
        if (s.group_mask[g] && !regs.watch_group_mask[g]) b.hard_tables.units[2 + g] = 0;
    std::memcpy(regs.watch_group_mask, s.group_mask, sizeof regs.watch_group_mask);
    std::memcpy(regs.watch_group_types, s.group_types, sizeof regs.watch_group_types);
    regs.dbcr3 = s.dbcr[3];
    regs.dbcnt = s.dbcnt;
    for (int i = 0; i < 3; ++i) b.debug_control_images[i] = s.dbcr[i];
    if (kind == bhk_check) return bhr_done;
    const bool in_use = (s.dbcr[0] & 0x00FF0180u) || s.watch_mask;
    // A breakpoint at the PC that breaks: step off it first.
    if (onchip_program_at_pc(d, program) && step && *step == 0) {
        const image_set kept = s;
        onchip_step_off(d, step);
        s = kept;
    }
    const bool windows_changed = regs.data_windows[0] != regs.data_windows_sent[0] ||
                                 regs.data_windows[1] != regs.data_windows_sent[1] ||
                                 regs.data_trace_control != regs.data_trace_control_sent ||
                                 regs.dma_windows[0] != regs.dma_windows_sent[0] ||
                                 regs.dma_windows[1] != regs.dma_windows_sent[1] ||
                                 regs.dma_trace_control != regs.dma_trace_control_sent;
    // The debug events of the on-chip trigger settings are set too: the
    // images go out for them, and again once they are switched off.
    const bool events = (s.dbcr[0] & booke_event_bits) != 0;
    if (in_use || events || b.onchip_programmed != 0 || windows_changed) {
        send(d, s);
        regs.data_windows_sent[0] = regs.data_windows[0];
        regs.data_windows_sent[1] = regs.data_windows[1];
        regs.data_trace_control_sent = regs.data_trace_control;
        regs.dma_windows_sent[0] = regs.dma_windows[0];
        regs.dma_windows_sent[1] = regs.dma_windows[1];
        regs.dma_trace_control_sent = regs.dma_trace_control;
    }
    b.onchip_programmed = in_use || events ? 1 : 0;
    // On the in-circuit emulator's MPC55xx module BusCount switches the
    // emulator's event counter to the watchpoint, behind a probe the
    // probe's counter to that trace-port signal (only when the choice
    // changes, so that a source the user chose stays until BusCount is
    // used).
    if (onchip_mpc55xx_emulation_module(d) || !(d.backend.flags & bf_ice)) {
        const int code = bus_count_code(trace[otm_bus_count], counted_bus_count, s.dma_count_mask);
        if (code != regs.emu_counter_code) {
            regs.emu_counter_code = code;
            if (code) d.tronchip_services.event_counter_select(d, code);
        }
    }
    // The trace hardware acts on the watchpoints of the trace actions.
    if (std::memcmp(regs.trace_masks, regs.trace_masks_sent, sizeof regs.trace_masks) != 0) {
        std::memcpy(regs.trace_masks_sent, regs.trace_masks, sizeof regs.trace_masks);
        d.tronchip_services.trace_setup_apply(d);
    }
    return bhr_done;
}

}  // namespace ksx
