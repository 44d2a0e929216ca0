// The per-recording setup: adapter registers, trigger comparators, the
// trigger delay and module A's filter memory.
#include <algorithm>
#include <cstring>

#include "trace/analyzer/anahw.h"

namespace ksx {

// Turns trace settings into lists of one-byte register entries and sends them to the probe as link
// requests. An entry holds a register number in its low seven bits and one data bit in bit 7; a
// positive width sends the lowest bit first, a negative one the highest, so value 6 gives 0, 1, 1
// at width 3 and 1, 1, 0 at width -3. The list builders append to the caller's buffer and return
// the byte count, which the senders put in the request. The trigger and filter senders share
// filter_changed: whichever consumes it first leaves the others nothing to send.
size_t trace_serial_field(uint8_t* out, uint32_t value, int width, int reg) {
    const int w = width < 0 ? -width : width;
    for (int i = 0; i < w; ++i) {
        const int bit = width > 0 ? i : w - 1 - i;
        out[i] = uint8_t((reg & 0x7F) | (((value >> bit) & 1) << 7));
    }
    return size_t(w);
}

namespace {

size_t entry(uint8_t* out, int reg, bool value) { return trace_serial_field(out, value ? 1 : 0, 1, reg); }

}  // namespace

// Fills out according to port_class, and only below class 1 according to setup_variant. Class 1
// and variants 1 and 2 write raw bytes instead of register entries, and a variant outside 1 to 3
// returns 0. source_flags is updated on every path, even when the list stays empty.
size_t trace_setup_list(anahw_state& a, uint8_t* out) {
    size_t n = 0;
    a.source_flags = a.env.core_trace_option ? 2 : 0;
    const anahw_hardware& h = a.hw;
    if (h.port_class >= 2) {
        n += entry(out + n, 2, a.diag.selective);
        n += entry(out + n, 11, a.env.nexus_option_a & 1);
        // High only when bit 0 of nexus_option_a and wide_port are both clear.
        n += entry(out + n, 12, !((a.env.nexus_option_a & 1) || a.env.wide_port));
        n += entry(out + n, 13, false);
        if (a.threshold_kind == 1) {
            const int c = a.threshold_code;
            // A code of 0 or more sends the whole threshold group, -2 sends only the termination
            // entry, and other negative codes send neither.
            if (c >= 0) {
                n += entry(out + n, 9, !a.settings.termination);
                n += entry(out + n, 8, a.settings.threshold_mode == 2);
                // The code goes out lowest bit first through one register: 0x85 becomes 1, 0, 1,
                // 0, 0, 0, 0, 1. The simulated probe accepts a threshold only when it finds
                // exactly eight such entries.
                for (int i = 0; i < 8; ++i) n += entry(out + n, 10, (c >> i) & 1);
                n += entry(out + n, 7, false);
            } else if (c == -2) {
                // Inverted like the entry above: the bit is 0 only with termination set and the
                // state at arm or trigger.
                n += entry(out + n, 9, !(a.settings.termination && (a.state == ans_arm || a.state == ans_trigger)));
            }
        }
        return n;
    }
    if (h.port_class == 1) {
        // selective takes precedence over core_trace_option. With selective set and nexus_option_a
        // at 5, the word is 2 | 0x40 | 0x800 = 0x842, stored as 0x42, 0x08.
        uint16_t w = a.diag.selective ? 2 : a.env.core_trace_option ? 4 : 1;
        if (a.env.nexus_option_a & 1) w |= 0x40;
        if (a.env.nexus_option_a & 2) w |= 0x80;
        if (a.env.nexus_option_a & 4) w |= 0x800;
        out[0] = uint8_t(w);
        out[1] = uint8_t(w >> 8);
        return 2;
    }
    switch (h.setup_variant) {
    case 3:
        n += entry(out + n, 3, a.settings.trace_kind == ank_flowtrace);
        n += entry(out + n, 4, a.settings.trace_kind == ank_clocktrace);
        n += entry(out + n, 5, false);
        n += entry(out + n, 6, a.env.trace_bus[0] != 0);
        // Opposite sense to register 6: this bit is set when the second trace_bus value is zero.
        n += entry(out + n, 7, a.env.trace_bus[1] == 0);
        return n;
    case 1:
    case 2: {
        // The core's trigger-unit fields; none are programmed in this build.
        const uint32_t c = 128;
        // With c at 128 both quotients are 0, so the six bytes come out as 128, 2, 64, 128, 0, 0.
        const uint32_t w = c;
        out[0] = uint8_t(c);
        out[1] = uint8_t((w / 256) | 2);
        out[2] = uint8_t(64 | (w / 65536));
        out[3] = uint8_t(c);
        out[4] = uint8_t(w / 256);
        out[5] = uint8_t(w / 65536);
        return 6;
    }
    default: return 0;
    }
}

// Builds one setup body and sends it to one module or to both of a pair. run_bit_only matters only
// in the branches whose body has no run entry and needs the register 12 strobe: they return
// without sending. The other branches send their full body either way.
void trace_hw_send_setup(anahw_state& a, int run_bit_only) {
    if (!a.hw.module_path || !a.hw.module_b_code) return;
    link_request& r = anahw_request(a, amr_setup);
    uint8_t* p = link_data(r);
    size_t n = 0;
    const bool run = a.run_bit;
    const anahw_hardware& h = a.hw;
    if (h.port_class >= 2) {
        n = trace_setup_list(a, p);
        // Follows any register 9 entry already in the list; the bit is 0 only while running with
        // termination set.
        if (a.threshold_kind == 1) n += entry(p + n, 9, !(run && a.settings.termination));
        // Register 1 carries the inverted run bit here, while the setup_variant 3 and trigger_scan
        // bodies carry it as it is.
        n += entry(p + n, 1, !run);
    } else if (h.port_class == 1) {
        n = trace_setup_list(a, p);
    } else if (h.setup_variant == 3) {
        n = entry(p, 1, run);
        n += trace_setup_list(a, p + n);
    } else if (h.setup_variant == 0) {
        if (h.trigger_scan) {
            n += entry(p + n, 3, a.settings.trace_kind == ank_clocktrace);
            if (!a.diag.pod_disable) n += entry(p + n, 8, a.env.core_trace_option & 1);
            n += entry(p + n, 1, run);
            n += entry(p + n, 9, (a.env.core_trace_option & 2) != 0);
        } else {
            if (run_bit_only) return;
            // Pulses control register 12 before the body is written. The strobes use the same
            // request record, so data stored earlier would not be certain to survive them.
            trace_hw_control_bit(a, 12, 1);
            trace_hw_control_bit(a, 12, 0);
            // Trace range start and end (whole address space), then the mode.
            const uint32_t start = 0, end = 0xFFFFFFFF;
            // The low halves of start and end come first, then the high halves, each low byte
            // first: 00 00 FF FF 00 00 FF FF. The ninth byte is 32 for every trace kind except
            // ank_bustrace.
            const uint8_t raw9[9] = {uint8_t(start), uint8_t(start >> 8), uint8_t(end), uint8_t(end >> 8),
                                     uint8_t(start >> 16), uint8_t(start >> 24), uint8_t(end >> 16),
                                     uint8_t(end >> 24),
                                     uint8_t(a.settings.trace_kind != ank_bustrace ? 32 : 0)};
            std::memcpy(p, raw9, 9);
            n = 9;
        }
    } else {
        if (run_bit_only) return;
        trace_hw_control_bit(a, 12, 1);
        trace_hw_control_bit(a, 12, 0);
        n = trace_setup_list(a, p);
    }
    link_request& q = *a.request;  // the control-bit strobes reused the record: rebuild the header
    link_set_request_code(q, amr_setup);
    link_set_param(q, 1, uint32_t(n));
    for (int m = 0; m < (h.module_pair == 2 ? 2 : 1); ++m) anahw_send(a, q, uint32_t(link_field::data + n), 16, m);
    (void)r;
}

// Always produces 281 entries, so out needs that much room. Address words go lowest bit first and
// data words highest bit first. Masks are inverted on the way out, because a set mask bit means
// "not compared" here and the list carries the bits to compare.
size_t trace_comparator_list(const anahw_state& a, uint8_t* out) {
    const anahw_comparators& c = a.cmp;
    size_t n = 0;
    n += trace_serial_field(out + n, c.cmp_any, 1, 2);
    n += trace_serial_field(out + n, c.cmp_enable[0], 1, 10);
    n += trace_serial_field(out + n, c.cmp_enable[1], 1, 11);
    // cmp_any overrides both cycle codes with 1.
    const uint32_t cyc0 = c.cmp_any ? 1 : c.cmp_cycle[0], cyc1 = c.cmp_any ? 1 : c.cmp_cycle[1];
    // Each cycle bit has its own register: code 5 puts 1, 0, 1 in registers 12, 13 and 14.
    for (int b = 0; b < 3; ++b) n += trace_serial_field(out + n, (cyc0 >> b) & 1, 1, 12 + b);
    for (int b = 0; b < 3; ++b) n += trace_serial_field(out + n, (cyc1 >> b) & 1, 1, 19 + b);
    n += trace_serial_field(out + n, c.cmp_addr[0], 32, 15);
    n += trace_serial_field(out + n, ~c.cmp_addr_mask[0], 32, 16);
    n += trace_serial_field(out + n, c.cmp_data[0], -32, 17);
    n += trace_serial_field(out + n, ~c.cmp_data_mask[0], -32, 18);
    n += trace_serial_field(out + n, c.cmp_addr[1], 32, 22);
    n += trace_serial_field(out + n, ~c.cmp_addr_mask[1], 32, 23);
    n += trace_serial_field(out + n, c.cmp_data[1], -32, 24);
    n += trace_serial_field(out + n, ~c.cmp_data_mask[1], -32, 25);
    n += trace_serial_field(out + n, c.cmp_flag, 8, 27);
    n += trace_serial_field(out + n, c.cmp_extra, 8, 26);
    return n;
}

// Converts the delay to units of ratio and writes the rounded value back to the settings. With
// ratio 4, a tdelay of 1003 gives n = 250 and a stored 1000; a size of 800 then limits n to 199.
void trace_hw_send_trigger_delay(anahw_state& a) {
    const uint32_t ratio = a.hw.ratio ? a.hw.ratio : 1;
    uint32_t n = a.settings.tdelay / ratio;
    a.settings.tdelay = n * ratio;
    const uint32_t size = a.settings.size ? a.settings.size : a.hw.capacity;
    // The first test keeps a size smaller than ratio from turning 0 - 1 into a huge unsigned
    // delay.
    if (size / ratio && n >= size / ratio) n = size / ratio - 1;
    for (int m = 0; m < (a.hw.module_pair == 2 ? 2 : 1); ++m) {
        link_request& r = anahw_request(a, amr_tdelay);
        // Deep memories set a flag bit beside the count; the simulated probe masks it off again.
        link_set_param(r, 1, n | (a.hw.depth > 65536 ? 0x20000000u : 0));
        anahw_send(a, r, 20, 20, m);
    }
}

// Returns the address bit that drives one row, column or bank line as a one-bit mask, or 0 if
// there is none. From the bottom come the byte lanes, the columns, a bank bit if it lies between,
// the rows, then a bank bit if it lies above. A 64-bit port with 9 column bits and the bank
// between has column 0 at bit 3, the bank at bit 12 and row 0 at bit 13.
uint32_t anahw_dram_address_bit(const anahw_dram_controller& c, anahw_dram_half half, int index) {
    if (c.type_code > 10 || index < 0) return 0;
    const anahw_dram_layout& l = anahw_dram_layouts[c.type_code];
    const int shift = c.port_bits == 32 ? 2 : 3;
    int bit = -1;
    switch (half) {
    case adh_column:
        if (index < l.column_bits) bit = shift + index;
        break;
    case adh_row:
        if (index < l.row_bits) bit = l.column_bits + shift + index + (l.bank == adb_between ? 1 : 0);
        break;
    // index plays no part for the bank; a layout without a bank line leaves bit at -1 and so
    // returns 0.
    case adh_bank:
        if (l.bank == adb_between) bit = l.column_bits + shift;
        if (l.bank == adb_above) bit = l.row_bits + l.column_bits + shift;
        break;
    }
    return bit >= 0 && bit < 32 ? 1u << bit : 0;
}

namespace {

// The low 13 bits of a row or column word in reverse order.
uint32_t reverse13(uint32_t w) {
    uint32_t r = 0;
    for (int i = 0; i < 13; ++i)
        if (w & (1u << i)) r |= 1u << (12 - i);
    // Bits 13 and up stay in place, so the bank bit of a column word and the two select bits of a
    // row word survive the reversal.
    return (w & ~0x1FFFu) | r;
}

// A set care bit means the line is not compared, so the all-ones defaults match everything. The
// list builder inverts the care words when it sends them.
struct dram_words {
    uint32_t row_value = 0xFFFFFFFFu, row_care = 0xFFFFFFFFu;
    uint32_t column_value = 0xFFFFFFFFu, column_care = 0xFFFFFFFFu;
};

// The row and column words of one comparator: its address value v under
// its mask m (a set mask bit is not compared).
dram_words dram_comparator_words(const anahw_state& a, uint32_t v, uint32_t m) {
    dram_words w;
    if (m == 0xFFFFFFFFu) return w;
    const anahw_dram_controller& c = a.env.dram;
    // Clears bits 14 and 15, so both are compared. The first form leaves them high in the value;
    // the second pulls one of them low.
    constexpr uint32_t row_care_start = 0xFFFF3FFFu;
    auto map = [&](anahw_dram_half half, uint32_t& value, uint32_t& care) {
        for (int i = 0; i < 12; ++i) {
            const uint32_t b = anahw_dram_address_bit(c, half, i);
            // Lines the part does not have, or that the mask leaves open, keep their care bit set.
            if (!b || (m & b)) continue;
            care &= ~(1u << i);
            if (!(v & b)) value &= ~(1u << i);
        }
        const uint32_t bank = anahw_dram_address_bit(c, adh_bank, 0);
        // The bank line travels as bit 13 of the column word, which is why that word is sent 14
        // bits wide.
        if (half == adh_column && bank && !(m & bank)) {
            care &= ~(1u << 13);
            if (!(v & bank)) value &= ~(1u << 13);
        }
    };
    if (v < 0xFF000000u) {
        w.row_care = row_care_start;
        map(adh_row, w.row_value, w.row_care);
        map(adh_column, w.column_value, w.column_care);
    } else if (m <= 0x7FFFFFu) {
        // The second form: the half of the bank the value selects, and the
        // columns within it.
        w.row_care = row_care_start;
        // Values below 0xFF800000 pull bit 15 low, the rest bit 14. Address bit 23 decides, and
        // the mask limit above guarantees that it is compared. With a wider mask both words stay
        // fully open.
        w.row_value = v < 0xFF800000u ? 0xFFFF7FFFu : 0xFFFFBFFFu;
        map(adh_column, w.column_value, w.column_care);
    }
    if (!a.env.dram_wiring) {
        w.row_value = reverse13(w.row_value);
        w.row_care = reverse13(w.row_care);
        w.column_value = reverse13(w.column_value);
        w.column_care = reverse13(w.column_care);
    }
    return w;
}

}  // namespace

// Always produces 279 entries. Register 2 must come first, because the simulated probe tells a
// trigger list from a setup list by it.
size_t trace_dram_trigger_list(const anahw_state& a, uint8_t* out) {
    const anahw_comparators& c = a.cmp;
    size_t n = 0;
    dram_words w[2];
    for (int k = 0; k < 2; ++k) w[k] = dram_comparator_words(a, c.cmp_addr[k], c.cmp_addr_mask[k]);
    n += trace_serial_field(out + n, c.cmp_any, 1, 2);
    n += trace_serial_field(out + n, c.cmp_any ? 1 : c.cmp_cycle[0], -3, 4);
    n += trace_serial_field(out + n, c.cmp_any ? 1 : c.cmp_cycle[1], -3, 5);
    n += trace_serial_field(out + n, c.cmp_flag, -8, 6);
    uint32_t counting = 0;
    // A comparator's bit is cleared only if its address is fully open, cmp_any is off and it has a
    // count. If that holds for comparator 0 alone, counting is 2 and goes out as 1, 0.
    for (int k = 0; k < 2; ++k)
        if (!(c.cmp_addr_mask[k] == 0xFFFFFFFFu && !c.cmp_any && c.cmp_count[k])) counting |= 1u << k;
    n += trace_serial_field(out + n, counting, -2, 7);
    n += trace_serial_field(out + n, w[0].row_value, -16, 10);
    n += trace_serial_field(out + n, ~w[0].row_care, -16, 11);
    n += trace_serial_field(out + n, w[1].row_value, -16, 12);
    n += trace_serial_field(out + n, ~w[1].row_care, -16, 13);
    n += trace_serial_field(out + n, c.cmp_enable[0], 1, 14);
    n += trace_serial_field(out + n, c.cmp_enable[1], 1, 15);
    n += trace_serial_field(out + n, w[0].column_value, -14, 16);
    n += trace_serial_field(out + n, ~w[0].column_care, -14, 17);
    n += trace_serial_field(out + n, w[1].column_value, -14, 18);
    n += trace_serial_field(out + n, ~w[1].column_care, -14, 19);
    n += trace_serial_field(out + n, c.cmp_data[0], 4, 20);
    n += trace_serial_field(out + n, ~c.cmp_data_mask[0], 4, 21);
    n += trace_serial_field(out + n, c.cmp_data[1], 4, 22);
    n += trace_serial_field(out + n, ~c.cmp_data_mask[1], 4, 23);
    n += trace_serial_field(out + n, c.cmp_extra, -8, 25);
    n += trace_serial_field(out + n, c.cmp_aux[0], -8, 26);
    n += trace_serial_field(out + n, ~c.cmp_aux_mask[0], -8, 27);
    n += trace_serial_field(out + n, c.cmp_aux[1], -8, 28);
    n += trace_serial_field(out + n, ~c.cmp_aux_mask[1], -8, 29);
    // The auxiliary match words (the bank lines): every bank matches.
    for (int r = 31; r <= 34; ++r) n += trace_serial_field(out + n, 0xFF, 8, r);
    for (int r = 35; r <= 38; ++r) n += trace_serial_field(out + n, 0, -8, r);
    // Ten bits are sent, so 1023 is the largest count that arrives whole; the compare-record list
    // sends twelve.
    n += trace_serial_field(out + n, c.cmp_count[0], -10, 39);
    n += trace_serial_field(out + n, c.cmp_count[1], -10, 40);
    return n;
}

// Always produces 261 entries. Register 2 followed by register 4 is how the simulated probe
// recognises this form.
size_t trace_compare_record_list(const anahw_state& a, uint8_t* out) {
    const anahw_comparators& c = a.cmp;
    // The core's compare records carry no region field here: region value
    // 0 under a mask that leaves all three bits open.
    constexpr uint32_t region_value = 0, region_mask = 7;
    size_t n = 0;
    n += trace_serial_field(out + n, c.cmp_any, 1, 2);
    n += trace_serial_field(out + n, c.cmp_any ? 1 : c.cmp_cycle[0], -3, 4);
    n += trace_serial_field(out + n, c.cmp_any ? 1 : c.cmp_cycle[1], -3, 5);
    n += trace_serial_field(out + n, c.cmp_flag, -8, 6);
    for (int k = 0; k < 2; ++k) {
        const bool counting = !(c.cmp_addr_mask[k] == 0xFFFFFFFFu && !c.cmp_any && c.cmp_count[k]);
        const int value_reg = 10 + 2 * k, mask_reg = 11 + 2 * k;
        // Three fields share one register and are told apart only by position. The simulated probe
        // skips four entries to reach the address value and three to reach its mask, so the order
        // and widths here must not change.
        n += trace_serial_field(out + n, counting, 1, value_reg);
        n += trace_serial_field(out + n, region_value, 3, value_reg);
        n += trace_serial_field(out + n, c.cmp_addr[k], 32, value_reg);
        n += trace_serial_field(out + n, ~region_mask, 3, mask_reg);
        n += trace_serial_field(out + n, ~c.cmp_addr_mask[k], 32, mask_reg);
    }
    n += trace_serial_field(out + n, c.cmp_enable[0], 1, 14);
    n += trace_serial_field(out + n, c.cmp_enable[1], 1, 15);
    n += trace_serial_field(out + n, c.cmp_count[0], -12, 19);
    n += trace_serial_field(out + n, c.cmp_data[0], -9, 20);
    n += trace_serial_field(out + n, ~c.cmp_data_mask[0], -9, 21);
    n += trace_serial_field(out + n, c.cmp_data[1], -9, 22);
    n += trace_serial_field(out + n, ~c.cmp_data_mask[1], -9, 23);
    n += trace_serial_field(out + n, c.cmp_count[1], -12, 24);
    n += trace_serial_field(out + n, c.cmp_extra, -8, 25);
    n += trace_serial_field(out + n, c.cmp_aux[0], -8, 26);
    n += trace_serial_field(out + n, ~c.cmp_aux_mask[0], -8, 27);
    n += trace_serial_field(out + n, c.cmp_aux[1], -8, 28);
    n += trace_serial_field(out + n, ~c.cmp_aux_mask[1], -8, 29);
    n += trace_serial_field(out + n, c.cmp_select, -2, 31);
    return n;
}

// Sends the delay whenever it is nonzero or the filter has changed, so a changed filter also
// replaces an old delay with zero. The comparator list follows only for a changed filter, in the
// form the hardware takes.
void trace_hw_send_trigger(anahw_state& a) {
    if (!a.hw.module_b_code || !a.hw.module_path) return;
    if (a.settings.tdelay == 0 && !a.filter_changed) return;
    trace_hw_send_trigger_delay(a);
    if (!a.filter_changed) return;
    // With the pod disabled the change counts as handled and no comparator list is sent.
    if (a.diag.pod_disable) {
        a.filter_changed = false;
        return;
    }
    if (a.hw.setup_variant == 3) {
        link_request& r = anahw_request(a, amr_setup);
        const size_t n = trace_comparator_list(a, link_data(r));
        link_set_param(r, 1, uint32_t(n));
        anahw_send(a, r, uint32_t(link_field::data + n), 16, anc_module);
    }
    if (a.hw.trigger_scan && a.env.dram_address) {
        link_request& r = anahw_request(a, amr_setup);
        const size_t n = trace_dram_trigger_list(a, link_data(r));
        link_set_param(r, 1, uint32_t(n));
        anahw_send(a, r, uint32_t(link_field::data + n), 16, anc_module);
    }
    if (a.hw.trigger_scan && !a.env.dram_address) {
        link_request& r = anahw_request(a, amr_setup);
        const size_t n = trace_compare_record_list(a, link_data(r));
        link_set_param(r, 1, uint32_t(n));
        anahw_send(a, r, uint32_t(link_field::data + n), 16, anc_module);
    }
    a.filter_changed = false;
}

// Sends the list used for setup_variant 3 to the second channel. It must run while filter_changed
// is still set; once trace_hw_send_trigger has cleared the flag, nothing is sent here.
void trace_aux_send_trigger(anahw_state& a) {
    if (!a.hw.aux_probe || !a.filter_changed || a.hw.setup_variant != 3) return;
    link_request& r = anahw_request(a, aam_control);
    link_set_request_option(r, aas_port_setup);
    uint8_t* p = link_data(r);
    const size_t n = trace_comparator_list(a, p + 4);
    // The count leaves out this four-byte header, while the send length includes it: 281 entries
    // give 0x19, 0x01, 2, 0 and a length of data + 285.
    put_u16le(p, uint16_t(n));
    p[2] = 2;
    p[3] = 0;
    anahw_send(a, r, uint32_t(link_field::data + n + 4), 16, anc_aux);
    a.filter_changed = false;
}

void trace_filter_alloc(anahw_state& a) {
    if (!a.filter.empty() || a.hw.filter_size == 0) return;
    // The first half is the image to send, the second a shadow of what was last sent. Filling the
    // shadow with 0xFF against a zero image makes every word differ, so the first download sends
    // every block.
    a.filter.assign(size_t(a.hw.filter_size) * 2, 0);
    std::fill(a.filter.begin() + a.hw.filter_size, a.filter.end(), 0xFF);
}

void trace_filter_clear(anahw_state& a) {
    // Only the image is cleared. The shadow keeps the last sent contents, so the next download can
    // find the blocks that changed.
    if (!a.filter.empty()) std::fill(a.filter.begin(), a.filter.begin() + a.hw.filter_size, 0);
    a.filter_changed = true;
    a.selective_trace = 0;
}

// Sends the blocks of the image that differ from the shadow, then the start request, which goes
// out even if no block differed. The early return leaves filter_changed set.
void trace_filter_download(anahw_state& a) {
    if (!a.hw.module_a_filter || !a.filter_changed || a.filter.empty()) return;
    trace_hw_control_bit(a, 1, a.selective_trace);
    const uint32_t words = a.hw.filter_size / 4;
    uint8_t* image = a.filter.data();
    uint8_t* shadow = a.filter.data() + a.hw.filter_size;
    // 819 words at five bytes each make 4095 bytes of data per request. A filter_size of 4096
    // gives 1024 words, sent as blocks of 819 and 205.
    for (uint32_t first = 0; first < words; first += 819) {
        const uint32_t count = std::min<uint32_t>(819, words - first);
        // Starting at count means "no difference found", which the test after the loop uses to
        // skip the block.
        uint32_t diff = count;
        for (uint32_t i = 0; i < count; ++i)
            if (std::memcmp(image + 4 * (first + i), shadow + 4 * (first + i), 4) != 0) {
                diff = i;
                break;
            }
        if (diff == count) continue;
        // Words before diff already match, so only the rest is copied. The request below still
        // carries the whole block from first.
        std::memcpy(shadow + 4 * (first + diff), image + 4 * (first + diff), 4 * size_t(count - diff));
        link_request& r = anahw_request(a, amr_filter);
        link_set_param(r, 1, first);
        link_set_param(r, 2, count);
        uint8_t* p = link_data(r);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* w = image + 4 * (first + i);
            // Each word takes five bytes on the link: its first three bytes and two zeros.
            p[5 * i] = w[0];
            p[5 * i + 1] = w[1];
            p[5 * i + 2] = w[2];
            p[5 * i + 3] = 0;
            p[5 * i + 4] = 0;
        }
        anahw_send(a, r, 144 + 5 * count, 16, anc_module);
        // The optional callback runs after each block sent, not after skipped ones.
        if (a.host.poll_link) a.host.poll_link(a.host.context);
    }
    link_request& r = anahw_request(a, amr_start_a);
    link_set_param(r, 1, 0);
    link_set_param(r, 2, 1);
    link_set_param(r, 3, 1);
    anahw_send(a, r, 28, 28, anc_module);
    a.filter_changed = false;
}

}  // namespace ksx
