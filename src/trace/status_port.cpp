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

// The synchronisation message: the program address, LR and CTR at the next
// instruction's pair, which the message's offset points back to.
void message_405(status_port_encoder& e, uint32_t address, uint32_t lr, uint32_t ctr) {
    const uint64_t point = pair_record(e);
    const uint64_t m = std::max(e.serial_next, point);
    e.serial[m] = p5c_message;
    uint64_t at = groups_405(e, m + 2, uint32_t(m - point) + 1, offset_groups_405);  // odd: the first slot
    at = groups_405(e, at, address >> 2, value_groups_405);
    e.serial[at] = p5c_link;
    at = groups_405(e, at + 2, lr >> 2, value_groups_405);
    e.serial[at] = p5c_count;
    e.serial_next = groups_405(e, at + 2, ctr >> 2, value_groups_405);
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

void slot_405(status_port_encoder& e, uint8_t status) {
    if (!e.pair_open) {
        e.pair_open = true;
        e.pair_status = uint8_t(status << 4);
        return;
    }
    e.pair_status = uint8_t(e.pair_status | status << 6);
    flush_pair_405(e);
}

void step_405(status_port_encoder& e, const step& s, uint32_t next, uint32_t lr, uint32_t ctr) {
    // A value a slot reads goes from the instruction's pair on.
    switch (s.kind) {
        case sk_direct: slot_405(e, p5_one_taken); return;
        case sk_indirect: {
            const uint32_t xo = (e.previous_word >> 1) & 0x3FF;
            if (xo != xo_rfi && xo != xo_rfci) {
                slot_405(e, p5_one_taken);
                return;
            }
            slot_405(e, p5_one);
            break;
        }
        default:
            if (s.move == mk_lr) serial_405(e, lr);
            if (s.move == mk_ctr) serial_405(e, ctr);
            slot_405(e, p5_one);
            if (s.kind != sk_exception) return;
            break;
    }
    serial_405(e, next);
    slot_405(e, p5_new_address);
}

}  // namespace

void status_port_start(status_port_encoder& e, uint8_t kind) {
    std::vector<status_port_record> kept = std::move(e.records);
    e = status_port_encoder{};
    e.kind = kind;
    e.records = std::move(kept);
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
                serial_403(e, lr, 0);
                serial_403(e, address, 0);
                push_403(e, p3_new_address);
                break;
            case spk_ppc405: message_405(e, address, lr, ctr); break;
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
        while (!e.serial.empty() && e.serial.rbegin()->first >= e.index) {
            e.pair_open = true;
            e.pair_status = 0;
            flush_pair_405(e);
        }
    }
}

}  // namespace ksx
