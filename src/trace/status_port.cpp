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
            default: break;
        }
    }
    e.previous = address;
    e.previous_word = word;
}

void status_port_drain(status_port_encoder& e) {
    if (e.kind != spk_ppc403) return;
    while (!e.serial.empty() && e.serial.rbegin()->first >= e.index) push_403(e, p3_none);
}

}  // namespace ksx
