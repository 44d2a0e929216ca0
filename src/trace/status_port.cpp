// The status ports of our simulated trace probe.
#include "trace/status_port.h"

#include <algorithm>

namespace ksx {

namespace {

// --- what the previous instruction was ----------------------------------------------------

enum step_kind : uint8_t {
    sk_plain,       // completed, no change of flow
    sk_not_taken,   // a branch that fell through
    sk_direct,      // a direct branch taken
    sk_indirect,    // bclr, bcctr, rfi, rfci taken
    sk_exception,   // completed, then an exception (or a flow the code does not give)
};

enum move_kind : uint8_t { mk_none, mk_lr, mk_ctr };

struct step {
    step_kind kind = sk_plain;
    move_kind move = mk_none;
};

// Opcode-19 extended codes: bclr, bcctr; rfi, rfci.
constexpr uint32_t xo_bclr = 16, xo_bcctr = 528, xo_rfi = 50, xo_rfci = 51;
constexpr uint32_t mtlr_word = 0x7C0803A6u, mtctr_word = 0x7C0903A6u, mtspr_mask = 0xFC1FFFFEu;

// How the instruction at `address` went, given the address fetched next.
step step_of(uint32_t address, uint32_t w, uint32_t next) {
    step s;
    const uint32_t primary = w >> 26;
    const bool sequential = next == address + 4;
    if (primary == 18 || primary == 16) {
        uint32_t offset;
        if (primary == 18) {
            offset = w & 0x03FFFFFCu;
            if (offset & 0x02000000u) offset |= 0xFC000000u;
        } else {
            offset = w & 0xFFFCu;
            if (offset & 0x8000u) offset |= 0xFFFF0000u;
        }
        const uint32_t target = (w & 2) ? offset : address + offset;
        if (next == target && !(primary == 16 && sequential)) s.kind = sk_direct;
        else if (sequential && primary == 16) s.kind = sk_not_taken;
        else s.kind = sk_exception;
        return s;
    }
    if (primary == 19) {
        const uint32_t xo = (w >> 1) & 0x3FF;
        if (xo == xo_bclr || xo == xo_bcctr) {
            s.kind = sequential ? sk_not_taken : sk_indirect;
            return s;
        }
        if (xo == xo_rfi || xo == xo_rfci) {
            s.kind = sk_indirect;
            return s;
        }
    }
    if ((w & mtspr_mask) == mtlr_word) s.move = mk_lr;
    if ((w & mtspr_mask) == mtctr_word) s.move = mk_ctr;
    s.kind = sequential ? sk_plain : sk_exception;
    return s;
}

status_port_record make(uint8_t status) {
    status_port_record r{};
    r[srb_status] = status;
    return r;
}

status_port_record shown(uint32_t address, uint8_t status) {
    status_port_record r = make(status);
    for (int i = 0; i < 4; ++i) r[size_t(srb_address + i)] = uint8_t(address >> (8 * i));
    r[srb_flags] = srf_show_cycle;
    r[srb_size] = 4;
    return r;
}

void push(status_port_encoder& e, const status_port_record& r) {
    e.records.push_back(r);
    ++e.index;
}

// --- queue status -------------------------------------------------------------------------

constexpr uint8_t shown_target = qsb_flow_target | qsb_burst_end;

// A change of flow is followed by a record of its take-back count: none.
void queue_flow(status_port_encoder& e, const status_port_record& r) {
    push(e, r);
    push(e, make(0));
}

void queue_step(status_port_encoder& e, const step& s, uint32_t next) {
    switch (s.kind) {
        case sk_plain: push(e, make(qsc_sequential)); break;
        case sk_not_taken: push(e, make(qsc_not_taken)); break;
        case sk_direct: queue_flow(e, make(qsc_direct)); break;
        case sk_indirect: queue_flow(e, shown(next, qsc_indirect | shown_target)); break;
        case sk_exception:
            push(e, make(qsc_sequential));
            queue_flow(e, shown(next, qsc_exception | shown_target));
            break;
    }
}

// --- PPC403 -------------------------------------------------------------------------------

enum ppc403_code : uint8_t { p3_none = 0, p3_new_address = 1, p3_one = 2, p3_one_taken = 3 };
constexpr uint8_t serial_valid = 0x08;
constexpr int serial_groups_403 = 10;

// A 30-bit value on the serial channel: ten groups of three bits in every
// second record from the first free one at or after `at`, the low bits
// first (bits 0 and 1 of an address are not sent).
void serial_403(status_port_encoder& e, uint32_t value, uint64_t at) {
    const uint64_t start = std::max(e.serial_next, at);
    for (int g = 0; g < serial_groups_403; ++g)
        e.serial[start + 2 * uint64_t(g)] = uint8_t(serial_valid | ((value >> (2 + 3 * g)) & 7));
    e.serial_next = start + 2 * serial_groups_403;
}

void push_403(status_port_encoder& e, uint8_t code) {
    uint8_t serial = 0;
    if (auto it = e.serial.find(e.index); it != e.serial.end()) {
        serial = it->second;
        e.serial.erase(it);
    }
    push(e, make(uint8_t(code << 4 | serial)));
}

void step_403(status_port_encoder& e, const step& s, uint32_t next, uint32_t lr, uint32_t ctr) {
    if (s.move == mk_lr) serial_403(e, lr, e.index);
    if (s.move == mk_ctr) serial_403(e, ctr, e.index);
    switch (s.kind) {
        case sk_direct:
            push_403(e, p3_one_taken);
            return;
        case sk_indirect:
            // bclr and bcctr go where the decoder's LR and CTR say; rfi
            // completes and the new address follows on the channel.
            if (((e.previous_word >> 1) & 0x3FF) == xo_rfi || ((e.previous_word >> 1) & 0x3FF) == xo_rfci) break;
            push_403(e, p3_one_taken);
            return;
        default:
            push_403(e, p3_one);
            if (s.kind != sk_exception) return;
            break;
    }
    if (s.kind == sk_indirect) push_403(e, p3_one);
    serial_403(e, next, e.index);
    push_403(e, p3_new_address);
}

// --- PPC405 -------------------------------------------------------------------------------

// Slot statuses and the control values of the serial nibble.
enum ppc405_slot : uint8_t { p5_none = 0, p5_new_address = 1, p5_one = 2, p5_one_taken = 3 };
enum ppc405_control : uint8_t { p5c_message = 5, p5c_link = 6, p5c_count = 7 };
constexpr uint8_t nibble_data = 0x08;
constexpr int value_groups_405 = 10, offset_groups_405 = 3;

// Groups of three bits in every second record from `at` on, the most
// significant first.
uint64_t groups_405(status_port_encoder& e, uint64_t at, uint32_t value, int groups) {
    for (int g = 0; g < groups; ++g, at += 2)
        e.serial[at] = uint8_t(nibble_data | ((value >> (3 * (groups - 1 - g))) & 7));
    return at;
}

// The record of the pair the next instruction goes to (records come in
// pairs: the first holds both slots and the serial nibble, the second
// nothing).
uint64_t pair_record(const status_port_encoder& e) { return e.index; }

// A 30-bit value (an address or register over 4) on the channel, from the
// first free even record at or after the instruction's pair.
void serial_405(status_port_encoder& e, uint32_t value) {
    const uint64_t start = std::max(e.serial_next, pair_record(e));
    e.serial_next = groups_405(e, start, value >> 2, value_groups_405);
}

// The synchronisation message at the first free record from `from` on:
// the program address, LR and CTR at the first slot of record `point`,
// which the message's offset points back to.
void message_405(status_port_encoder& e, uint64_t point, uint64_t from, uint32_t address, uint32_t lr,
                 uint32_t ctr) {
    const uint64_t m = std::max({e.serial_next, point, from});
    e.serial[m] = p5c_message;
    uint64_t at = groups_405(e, m + 2, uint32_t(m - point) + 1, offset_groups_405);  // odd: the first slot
    at = groups_405(e, at, address >> 2, value_groups_405);
    e.serial[at] = p5c_link;
    at = groups_405(e, at + 2, lr >> 2, value_groups_405);
    e.serial[at] = p5c_count;
    e.serial_next = groups_405(e, at + 2, ctr >> 2, value_groups_405);
}

// What the decoder's check of the opening message makes of a slot.
enum opening_kind : uint8_t { ok_plain, ok_value, ok_other };

opening_kind opening_kind_of(uint32_t word) {
    const uint32_t primary = word >> 26;
    if (primary == 16 || primary == 18 || primary == 19) return ok_other;
    if ((word & mtspr_mask) == mtlr_word || (word & mtspr_mask) == mtctr_word) return ok_value;
    return ok_plain;
}

// The check of the opening message walks the slots from its point until it
// has seen enough of the code; the values the slots it walks consumed must
// stand right before the message. True when the walk ends at this slot.
bool opening_walk(status_port_encoder& e, uint8_t status, opening_kind kind) {
    int& p = e.opening_progress;
    switch (status) {
        case p5_none:
            if (p) return true;
            p = 1;
            return false;
        case p5_new_address:
            ++e.opening_values;
            return false;
        case p5_one:
            if (kind == ok_plain) {
                if (p > 1) return true;
                ++p;
            } else if (kind == ok_value) {
                ++e.opening_values;
                ++p;
            } else {
                return true;
            }
            return false;
        default:
            if (p) return true;
            p = 1;
            return false;
    }
}

// The opening message once its check can end: after the values of the
// slots it covers (each 20 records), at a record not yet made.
void opening_out(status_port_encoder& e) {
    e.opening = false;
    message_405(e, e.opening_point, e.index, e.opening_address, e.opening_lr, e.opening_ctr);
}

uint8_t take_serial(status_port_encoder& e, uint64_t at) {
    auto it = e.serial.find(at);
    if (it == e.serial.end()) return 0;
    const uint8_t v = it->second;
    e.serial.erase(it);
    return v;
}

// The pair is complete (or the core stops): both records out.
void flush_pair_405(status_port_encoder& e) {
    if (!e.pair_open) return;
    e.pair_open = false;
    push(e, make(uint8_t(e.pair_status | take_serial(e, e.index))));
    push(e, make(take_serial(e, e.index)));
}

void slot_405(status_port_encoder& e, uint8_t status, opening_kind kind = ok_plain) {
    const bool ends_opening = e.opening && opening_walk(e, status, kind);
    if (!e.pair_open) {
        e.pair_open = true;
        e.pair_status = uint8_t(status << 4);
    } else {
        e.pair_status = uint8_t(e.pair_status | status << 6);
        flush_pair_405(e);
    }
    if (ends_opening) opening_out(e);
}

void step_405(status_port_encoder& e, const step& s, uint32_t next, uint32_t lr, uint32_t ctr) {
    // A value a slot reads goes from the instruction's pair on.
    const opening_kind kind = opening_kind_of(e.previous_word);
    switch (s.kind) {
        case sk_direct: slot_405(e, p5_one_taken); return;
        case sk_indirect: {
            const uint32_t xo = (e.previous_word >> 1) & 0x3FF;
            if (xo != xo_rfi && xo != xo_rfci) {
                slot_405(e, p5_one_taken);
                return;
            }
            slot_405(e, p5_one, kind);
            break;
        }
        default:
            if (s.move == mk_lr) serial_405(e, lr);
            if (s.move == mk_ctr) serial_405(e, ctr);
            slot_405(e, p5_one, kind);
            if (s.kind != sk_exception) return;
            break;
    }
    serial_405(e, next);
    slot_405(e, p5_new_address);
}


// --- PPC440 -------------------------------------------------------------------------------

// Message-stream codes.
enum ppc440_code : uint8_t {
    p4_sync_point = 0x08,
    p4_new_address = 0x10,
    p4_sync_message = 0x38,
    p4_data = 0x40,
};
constexpr int address_units_440 = 5;
constexpr uint32_t count_shift_440 = 7, ends_bit_440 = 0x800, taken_shift_440 = 12;
// Instructions a trace cycle reports at most, and branches (each ends an
// entry of the group's four).
constexpr uint32_t cycle_max_440 = 6, branches_max_440 = 3;
constexpr uint32_t msr_is = 0x20;  // MSR[IS]

// What the decoder makes of an instruction.
enum class440 : uint8_t { c4_plain, c4_branch, c4_bclr, c4_bcctr, c4_return, c4_mtlr, c4_mtmsr, c4_mtpid, c4_mtsave };

class440 class_440(uint32_t w) {
    const uint32_t primary = w >> 26;
    if (primary == 16 || primary == 18) return c4_branch;
    if (primary == 19) {
        const uint32_t xo = (w >> 1) & 0x3FF;
        if (xo == xo_bclr) return c4_bclr;
        if (xo == xo_bcctr) return c4_bcctr;
        if (xo == xo_rfi || xo == xo_rfci) return c4_return;
        return c4_plain;
    }
    if ((w & 0xFC1FFFFEu) == 0x7C000124u) return c4_mtmsr;
    if ((w & mtspr_mask) == mtlr_word) return c4_mtlr;
    if ((w & mtspr_mask) == 0x7C100BA6u) return c4_mtpid;
    if ((w & mtspr_mask) == 0x7C1B03A6u || (w & mtspr_mask) == 0x7C1B0BA6u) return c4_mtsave;
    return c4_plain;
}

uint32_t gpr_440(const status_port_encoder& e, uint32_t word) {
    return e.gpr ? e.gpr(e.gpr_context, int((word >> 21) & 31)) : 0;
}

// A message into the stream: one unit a group, from the first free group
// at or after the group being filled.
void stream_440(status_port_encoder& e, const std::vector<uint8_t>& units) {
    uint64_t at = std::max(e.serial_next, e.index);
    for (uint8_t u : units) {
        e.serial[at] = u;
        at += 4;
    }
    e.serial_next = at;
}

// k data units of a value, the most significant first.
void units_440(std::vector<uint8_t>& out, uint32_t value, int k) {
    for (int i = k - 1; i >= 0; --i) out.push_back(uint8_t(p4_data | ((value >> (6 * i)) & 0x3F)));
}

// A register value (an address or LR, bits 2-31) against the one the
// decoder holds: the fewest low units that change it, else all five.
void value_440(status_port_encoder& e, uint32_t value, uint32_t& base, bool known) {
    std::vector<uint8_t> out;
    int k = 1;
    for (; k <= 3; ++k)
        if (known && ((value ^ base) >> (2 + 6 * k)) == 0) break;
    if (k <= 3) {
        out.push_back(uint8_t(k));
        units_440(out, value >> 2, k);
    } else {
        units_440(out, value >> 2, address_units_440);
    }
    base = value & ~3u;
    stream_440(e, out);
}

void push_group_440(status_port_encoder& e, uint32_t cycle_bits) {
    const uint32_t word = take_serial(e, e.index) | cycle_bits;
    status_port_record r = make(uint8_t(word));
    r[srb_status_high] = uint8_t(word >> 8);
    push(e, r);
    for (int i = 1; i < 4; ++i) push(e, make(0));
}

uint32_t reverse3(uint32_t v) { return (v & 1) << 2 | (v & 2) | (v & 4) >> 2; }

void close_cycle_440(status_port_encoder& e) {
    if (!e.cycle_open) return;
    e.cycle_open = false;
    push_group_440(e, e.cycle_count << count_shift_440 | reverse3(e.cycle_taken) << taken_shift_440);
}

// An exception or a return: a cycle of no instruction that ends in it, and
// the new address.
void new_address_440(status_port_encoder& e, uint32_t next) {
    close_cycle_440(e);
    std::vector<uint8_t> out{p4_new_address};
    units_440(out, next >> 2, address_units_440);
    stream_440(e, out);
    push_group_440(e, ends_bit_440);
}

// The synchronisation point at the first instruction's group, and the
// message that reports its address, process id, MSR image and LR.
void start_440(status_port_encoder& e, uint32_t address, uint32_t lr) {
    std::vector<uint8_t> out{p4_sync_point, p4_sync_message};
    units_440(out, 0, 2);  // offset: the point itself
    units_440(out, 0, 2);  // process id 0, the address spaces of the MSR image 0
    units_440(out, address >> 2, address_units_440);
    units_440(out, lr >> 2, address_units_440);
    stream_440(e, out);
    e.link_base = lr & ~3u;
    e.indirect_known = false;
}

void step_440(status_port_encoder& e, const step& s, uint32_t next, uint32_t lr) {
    const uint32_t w = e.previous_word;
    const class440 c = class_440(w);
    if (!e.cycle_open) {
        e.cycle_open = true;
        e.cycle_count = e.cycle_taken = e.cycle_branches = 0;
    }
    ++e.cycle_count;
    switch (c) {
        case c4_branch:
        case c4_bclr:
        case c4_bcctr:
            if (s.kind == sk_direct || s.kind == sk_indirect) {
                e.cycle_taken |= 1u << e.cycle_branches;
                if (c == c4_bcctr) {
                    value_440(e, next, e.indirect_base, e.indirect_known);
                    e.indirect_known = true;
                }
            }
            ++e.cycle_branches;
            break;
        case c4_mtlr: value_440(e, lr, e.link_base, true); break;
        case c4_mtmsr:
        case c4_mtsave: {
            // Only the address-space bit of the value moved goes out.
            std::vector<uint8_t> out;
            units_440(out, (gpr_440(e, w) & msr_is) ? 0x800u : 0u, 2);
            stream_440(e, out);
            break;
        }
        case c4_mtpid: {
            std::vector<uint8_t> out;
            units_440(out, (gpr_440(e, w) & 0xFF) << 4, 2);
            stream_440(e, out);
            break;
        }
        default: break;
    }
    if (c == c4_return || s.kind == sk_exception) {
        new_address_440(e, next);
        return;
    }
    if (e.cycle_branches == branches_max_440 || e.cycle_count == cycle_max_440) close_cycle_440(e);
}

}  // namespace

void status_port_start(status_port_encoder& e, uint8_t kind) {
    std::vector<status_port_record> kept = std::move(e.records);
    const uint64_t index = e.index;
    uint32_t (*gpr)(void*, int) = e.gpr;
    void* gpr_context = e.gpr_context;
    e = status_port_encoder{};
    e.kind = kind;
    e.records = std::move(kept);
    e.index = index;
    e.gpr = gpr;
    e.gpr_context = gpr_context;
    // The groups of the PPC440 trace begin at a multiple of four records.
    if (kind == spk_ppc440)
        while (e.index % 4) push(e, make(0));
}

void status_port_fetch(status_port_encoder& e, uint32_t address, uint32_t word, uint32_t lr, uint32_t ctr) {
    if (!e.started) {
        e.started = true;
        switch (e.kind) {
            case spk_queue_status: push(e, shown(address, qsc_vsync | shown_target)); break;
            case spk_show_cycles: e.shown_target = true; break;
            case spk_ppc403:
                // A value after a quiet channel puts the decoder in step (it
                // takes it as LR and CTR); the new address follows it.
                serial_403(e, lr, e.index);
                serial_403(e, address, e.index);
                push_403(e, p3_new_address);
                break;
            case spk_ppc405:
                e.opening = true;
                e.opening_point = e.index;
                e.opening_address = address;
                e.opening_lr = lr;
                e.opening_ctr = ctr;
                break;
            case spk_ppc440: start_440(e, address, lr); break;
            default: break;
        }
    } else {
        const step s = step_of(e.previous, e.previous_word, address);
        switch (e.kind) {
            case spk_queue_status: queue_step(e, s, address); break;
            case spk_show_cycles:
                // The fetch of an instruction that completed; the fetch of
                // one that did not (a breakpoint's) is never shown.
                push(e, shown(e.previous, uint8_t(qsb_burst_end | (e.shown_target ? qsb_flow_target : 0))));
                e.shown_target = s.kind == sk_indirect || s.kind == sk_exception;
                break;
            case spk_ppc403: step_403(e, s, address, lr, ctr); break;
            case spk_ppc405: step_405(e, s, address, lr, ctr); break;
            case spk_ppc440: step_440(e, s, address, lr); break;
            default: break;
        }
    }
    e.previous = address;
    e.previous_word = word;
}

void status_port_drain(status_port_encoder& e) {
    if (e.kind == spk_ppc403) {
        while (!e.serial.empty() && e.serial.rbegin()->first >= e.index) push_403(e, p3_none);
    } else if (e.kind == spk_ppc405) {
        flush_pair_405(e);
        if (e.opening) opening_out(e);
        while (!e.serial.empty() && e.serial.rbegin()->first >= e.index) {
            e.pair_open = true;
            e.pair_status = 0;
            flush_pair_405(e);
        }
    } else if (e.kind == spk_ppc440) {
        close_cycle_440(e);
        while (!e.serial.empty() && e.serial.rbegin()->first >= e.index) push_group_440(e, 0);
    }
}

}  // namespace ksx
