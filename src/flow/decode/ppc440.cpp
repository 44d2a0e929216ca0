// Trace-status flow decoder for PowerPC 440 cores. The trace comes in
// groups of four records: the first carries the execution status of one
// trace cycle (instructions completed, which branches were taken, whether
// an exception or a return ended it); the low seven bits of every fourth
// record form a message stream with branch targets, register values,
// exception addresses and synchronisation messages. Every branch ends a
// flow entry; the next instruction goes to the next record of the group.
// The decoder follows the MSR's address-space bit (and its copies in the
// save registers) and the process id so that the access class follows
// translation changes.
#include "flow/decode/data_trace.h"
#include "flow/decode/decode_common.h"

namespace ksx {

namespace {

// The two low bits of a link-register value, which the trace does not carry.
constexpr uint32_t link_untraced_bits = 0x3;

// Tested before a received value is multiplied by 4, since 0xFFFFFFFF * 4 gives 0xFFFFFFFC and
// would no longer be recognised.
constexpr uint32_t unknown = 0xFFFFFFFFu;
// locate_back is in records; the other two count stream units, of four records each.
constexpr int32_t locate_back = 10000, locate_wait = 5000, locate_after_status = 64;
constexpr uint8_t taken_table[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The one status word that may leave a taken bit unused. It holds one instruction and a taken mask
// of 1.
constexpr uint32_t exact_status = 0x4088;

// Codes 1 to 3 have no name: they head a shortened value of that many units. With mc_data set, the
// low six bits are payload.
enum stream_code : uint32_t {
    mc_none = 0,
    mc_sync_point = 8,
    mc_exception = 0x10,
    mc_critical = 0x11,
    mc_machine_check = 0x12,
    mc_cancel = 0x18,
    mc_filler = 0x20,
    mc_sync28 = 0x28,
    mc_sync30 = 0x30,
    mc_sync38 = 0x38,
    mc_data = 0x40,
};

// Working state of one call. The execution position r and the stream cursor advance separately,
// since a message usually comes later than the instruction that needs it.
struct d440 {
    flow_layer& f;
    trace_source& s;
    int32_t end;
    int errors = 0;
    bool undefined_code = false;
    bool fatal = false;
    uint8_t sync = 0;
    int32_t cursor = -1;
    uint32_t pc = unknown, pc_class = code_target_class;
    // link_base is the last link value taken from the trace, to which shortened messages refer.
    // link is the current register, which branches also change. Mixing them would corrupt later
    // shortened values.
    uint32_t link_base = unknown, link = unknown, indirect_base = unknown;
    // Bit 8 of msr is the current address space. Bits 4, 2 and 1 hold the copies saved by an
    // exception, a critical one and a machine check.
    uint32_t pid = 0, msr = 16;
    // cancel is the record a later mc_cancel may withdraw. last_point is not stored, so it guards
    // within one call.
    int32_t sync_point = -1, cancel = -1, last_point = -1;
    // return_pending is 1 after rfi and 2 after rfci.
    uint8_t return_pending = 0, data_kind = 0;

    d440(flow_layer& fl, trace_source& so, int32_t e) : f(fl), s(so), end(e) {}

    void load(const flow_decoder_state& st) {
        sync = st.sync();
        cursor = int32_t(st.w[7]);
        pc = st.w[3], pc_class = st.w[4];
        link_base = st.w[8], link = st.w[9], indirect_base = st.w[12];
        pid = st.w[10], msr = st.w[11];
        sync_point = int32_t(st.w[13]), cancel = int32_t(st.w[14]);
        return_pending = uint8_t(st.w[15]), data_kind = uint8_t(st.w[15] >> 8);
    }
    // w[15] holds return_pending in its low byte and data_kind in the next; the upper half is
    // kept. The layout must match load().
    void store(flow_decoder_state& st, int32_t next) const {
        st.set_sync(sync);
        st.set_next(next);
        st.w[7] = uint32_t(cursor);
        st.w[3] = pc, st.w[4] = pc_class;
        st.w[8] = link_base, st.w[9] = link, st.w[12] = indirect_base;
        st.w[10] = pid, st.w[11] = msr;
        st.w[13] = uint32_t(sync_point), st.w[14] = uint32_t(cancel);
        st.w[15] = (st.w[15] & ~0xFFFFu) | return_pending | uint32_t(data_kind) << 8;
    }

    uint32_t status(int32_t r) { return r >= 0 && r < s.record_count ? flow_entry_at(f, s, r).raw_status : 0; }
    uint32_t code(int32_t r) { return status(r) & 0x7F; }
    void lose(int32_t r) {
        flow_entry_at(f, s, r).flow |= fw_flow_error;
        ++errors;
    }
    // pc_class changes when this is called, not when msr is written.
    void class_from_msr() { pc_class = (msr & 8) ? 0x11080000u : 0x11000000u; }

    // Length of a message in units, header included. mc_sync28 has 1 + 2 + 5 + 5 = 13, and the two
    // longer ones carry two units more. Other codes count as one, so the data after them is passed
    // unit by unit.
    static int32_t units_skipped(uint32_t c) {
        if (c >= 1 && c <= 3) return int32_t(c) + 1;
        if (c == mc_sync28) return 13;
        if (c == mc_sync30 || c == mc_sync38) return 15;
        return 1;
    }

    // Moves the stream cursor to the message for record r; false when none
    // comes within the limits.
    bool locate(int32_t r) {
        // Stream units stand in the first record of a group, so the cursor is rounded down to a
        // multiple of 4.
        cursor = cursor < 0 ? r & ~3 : cursor & ~3;
        // Messages this far behind are given up, and the search starts at the group of r.
        if (cursor < r - locate_back) cursor = r & ~3;
        while (cursor < (r & ~3)) cursor += 4 * units_skipped(code(cursor));
        // Synchronisation, cancel and filler units may stand before the awaited message. The main
        // loop handles them by record, so they are stepped over here.
        for (;;) {
            const uint32_t c = code(cursor);
            if (c == mc_sync_point || c == mc_cancel || c == mc_filler) cursor += 4;
            else if (c == mc_sync28 || c == mc_sync30 || c == mc_sync38) cursor += 4 * units_skipped(c);
            else break;
        }
        int32_t after_status = -1;
        for (int32_t n = 0; n < locate_wait; ++n) {
            if (cursor >= s.record_count) return false;
            const uint32_t c = code(cursor);
            if (c != mc_none && c != mc_filler) return true;
            // Once a word with any status bit set has passed, 64 units are allowed from that one
            // on; the next makes the search fail. Before that, just the outer limit counts.
            if (after_status < 0 && (status(cursor) & 0x7FFF)) after_status = 0;
            if (after_status >= 0 && ++after_status > locate_after_status) return false;
            cursor += 4;
        }
        return false;
    }

    // k data units from the cursor: false on a unit without its data bit.
    bool units(int k, uint32_t& v) {
        // Six bits per unit, first unit highest: 0x41 and 0x43 give 1 * 64 + 3 = 67. One filler
        // may stand before each unit. On failure the cursor stays on the unit that did not fit.
        v = 0;
        for (int i = 0; i < k; ++i) {
            if (code(cursor) == mc_filler) cursor += 4;
            const uint32_t c = code(cursor);
            if (!(c & mc_data)) return false;
            v = v * 64 + (c & 0x3F);
            cursor += 4;
        }
        return true;
    }

    // A register value from the message: partial (codes 1-3) or full.
    bool message_value(int32_t r, uint32_t& reg) {
        if (!locate(r) || code(cursor) == mc_none) return false;
        const uint32_t c = code(cursor);
        uint32_t v = 0;
        if (c >= 1 && c <= 3) {
            cursor += 4;
            if (!units(int(c), v)) return false;
            const uint32_t bits = 6 * c;
            // With c = 1 the mask is 0xFC: a register of 0x1234 and a payload of 5 give 0x1214.
            const uint32_t mask = ((1u << bits) - 1) << 2;
            reg = (reg & ~mask) | ((v << 2) & mask);
            return true;
        }
        // A full value has no header: the cursor already stands on the first of its five data
        // units. A code without the data bit fails here.
        if (!units(5, v)) return false;
        reg = v * 4;
        return true;
    }

    void sync_message(int32_t r) {
        // The offset counts from the last mc_sync_point, so a message without one can't be placed.
        if (sync_point < 0) return;
        // While in sync the message is not needed, and its point is dropped so that a later
        // message can't be paired with it.
        if (sync == fsy_synchronised) {
            sync_point = -1;
            return;
        }
        const uint32_t word = status(r) & 0x7FFF;
        cursor = r + 4;
        uint32_t offset = 0, v = 0, address = 0, lr = 0;
        auto field = [&](int k, uint32_t& out) {
            if (!units(k, out)) {
                lose(r);
                out = unknown;
            }
        };
        field(2, offset);
        // This message carries neither process id nor MSR bits, so the address space comes from
        // the settings.
        if (word == mc_sync28) {
            msr = 16 | ((f.settings.target_msr & 0x20) ? 8 : 0);
        } else {
            field(2, v);
            // Twelve bits: 0x95 gives pid 0x12 and msr 5 * 2 = 10. The other form has four MSR
            // bits, and 0x12A gives the same pid and msr.
            if (word == mc_sync30) {
                pid = (v >> 3) & 0xFF;
                msr = (v & 7) * 2;
            } else {
                pid = (v >> 4) & 0xFF;
                msr = v & 0xF;
            }
        }
        class_from_msr();
        field(5, address);
        field(5, lr);
        link_base = link = lr == unknown ? unknown : lr * 4;
        if (offset == unknown) return;
        // The offset counts groups of four records: sync point 400 and offset 12 give record 352.
        const int32_t point = sync_point - 4 * int32_t(offset);
        if (point < 0) return;
        // Arriving at the same point again means that decoding from it has failed before. Giving
        // up here keeps the main loop from repeating that stretch.
        if (point == last_point) {
            lose(r);
            sync = fsy_none;
            return;
        }
        sync = fsy_synchronised;
        // No count-register value is known at the point, so an earlier one must not serve as base
        // for a shortened message.
        indirect_base = unknown;
        pc = address == unknown ? unknown : address * 4;
        last_point = point;
        resume = point;
    }
    // Set to the point when decoding has to go back there; the main loop resets it to -1 before
    // each synchronisation message.
    int32_t resume = -1;

    // Reads the new address after an exception or a return.
    void new_address(int32_t r, uint32_t c) {
        uint32_t v = 0;
        cursor += 4;
        if (!units(5, v)) {
            lose(r);
            sync = fsy_none;
            return;
        }
        // An exception saves the address-space bit in the copy for its kind and then clears it.
        // From msr 8, mc_exception gives 12 and then 4.
        if (!return_pending) {
            const uint32_t is = (msr >> 3) & 1;
            if (c == mc_exception) msr = (msr & ~4u) | is << 2;
            else if (c == mc_critical) msr = (msr & ~2u) | is << 1;
            else msr = (msr & ~1u) | is;
            msr &= ~8u;
        } else {
            // A return copies the saved bit back: after rfi bit 2 is used, so msr 4 becomes 12.
            // After rfci the same message code selects bit 1.
            uint32_t from = c == mc_exception ? (return_pending == 2 ? 1 : 2) : c == mc_critical ? 1 : 0;
            msr = (msr & ~8u) | ((msr >> from) & 1) << 3;
        }
        msr &= 0xF;
        // Must follow the change of msr, so that the new pc gets the class of its address space.
        class_from_msr();
        if (!return_pending) flow_entry_at(f, s, r + 1).flow |= fw_exception;
        pc = v * 4;
        // Cleared last, because the exception flag above still depends on it.
        return_pending = 0;
    }

    // Follows the instructions of one group: r is its first record, rr the record of the current
    // entry. Messages are taken from the stream in the order in which the instructions need them.
    void cycle(int32_t r) {
        const uint32_t st = status(r);
        uint32_t n = (st >> 7) & 0xF;
        const bool ends = st & 0x800;
        // A cycle that ends in an exception or return reports 15 when no instruction completed.
        if (ends && n == 15) n = 0;
        // Bit 0 of mask belongs to the next branch, and each branch shifts it right. Table index 4
        // gives 1, so status bit 14 speaks for the first branch.
        uint32_t mask = taken_table[(st >> 12) & 7];
        const uint32_t c0 = code(r);
        // A single instruction that shares its record with a synchronisation code may be withdrawn
        // by a later cancel message. Any other cycle clears the candidate.
        if (n == 1 && mask < 2 && f.settings.trace_mode_cancel &&
            (c0 == mc_sync_point || c0 == mc_sync28 || c0 == mc_sync30 || c0 == mc_sync38))
            cancel = r;
        else
            cancel = -1;
        bool address_read = false;
        uint32_t found = 0;
        // If the next message is already the new address, it is taken before the instructions.
        // Otherwise their own values come first in the stream, and the address is read after the
        // loop.
        if (ends && locate(r)) {
            found = code(cursor);
            if (found >= mc_exception && found <= mc_machine_check) {
                new_address(r, found);
                address_read = true;
            }
        }
        int32_t rr = r;
        uint32_t count = 0;
        bool ended = false;
        for (uint32_t i = 0; i < n && !ended; ++i) {
            flow_entry& e = flow_entry_at(f, s, rr);
            // A branch resets count, so each entry records the address of its first instruction.
            if (count == 0) {
                e.program = pc;
                e.program_class = pc_class;
                e.flow |= fw_executed;
            }
            e.count = uint16_t(++count);
            uint32_t target = 0, target_class = 0;
            const int32_t c = data_trace_line_lookup(f.pool, f.services, pc, pc_class, &target, &target_class, nullptr);
            if (c < 0) {
                pc += 4;
                if (flow_code_fatal(f)) {
                    fatal = true;
                    return;
                }
                sync = fsy_none;
                lose(rr);
                break;
            }
            bool branch = false;
            const bool taken = mask & 1;
            // The link flag is masked out so that both forms of a branch share a case; c still
            // tells them apart. Labels whose class may contain that flag have to be masked too.
            switch (c & ~ccl_link) {
                case ccl_plain:
                case ccl_isync & ~ccl_link:
                    pc += 4;
                    break;
                case ccl_rfi:
                    pc += 4;
                    return_pending = 1;
                    break;
                case ccl_rfci:
                    pc += 4;
                    return_pending = 2;
                    break;
                case ccl_mtmsr:
                case ccl_mtspr_pid:
                case ccl_mtspr_srr1:
                case ccl_mtspr_csrr1: {
                    pc += 4;
                    uint32_t v = 0;
                    // These moves send two data units, which hold an eight-bit value. Without it
                    // the address space or process id would be wrong, so sync is given up.
                    if (!locate(rr) || code(cursor) == mc_none || !units(2, v)) {
                        sync = fsy_none;
                        lose(rr);
                        ended = true;
                        break;
                    }
                    const uint32_t x = (st & 0x7FFF) == mc_sync30 ? (v >> 3) & 0xFF : (v >> 4) & 0xFF;
                    const uint32_t bit7 = (x >> 7) & 1;
                    // The top bit of the value is the address-space bit. It goes to the current
                    // MSR or to one of its copies; a pid move takes all eight bits.
                    if (c == ccl_mtmsr) msr = (msr & ~8u) | bit7 << 3;
                    else if (c == ccl_mtspr_srr1) msr = (msr & ~4u) | bit7 << 2;
                    else if (c == ccl_mtspr_csrr1) msr = (msr & ~2u) | bit7 << 1;
                    else pid = x;
                    break;
                }
                case ccl_mtspr_lr:
                case ccl_data_trace & ~ccl_link: {
                    const uint32_t at = pc;
                    pc += 4;
                    // The old value is link, not link_base, since a branch may have set the
                    // register since the last message.
                    const uint32_t old = link;
                    if (!message_value(rr, link_base)) {
                        sync = fsy_none;
                        lose(rr);
                        ended = true;
                        break;
                    }
                    if (c == ccl_data_trace) {
                        // The trace carries no low two bits (a shortened message
                        // keeps the last ones): the routine's digit gives them.
                        link_base &= ~link_untraced_bits;
                        data_trace_step(f, at, old, link_base, e, data_kind);
                    }
                    link = link_base;
                    break;
                }
                case ccl_bclr: {
                    const uint32_t old = pc;
                    pc += 4;
                    // pc takes link before the return address replaces it.
                    if (taken) {
                        pc = link;
                        if (c & ccl_link) link = old + 4;
                    }
                    branch = true;
                    break;
                }
                case ccl_bcctr: {
                    const uint32_t old = pc;
                    pc += 4;
                    if (taken) {
                        // Only a taken branch uses up a message. Reading one for a branch not
                        // taken would shift all later values.
                        if (!message_value(rr, indirect_base)) {
                            sync = fsy_none;
                            lose(rr);
                            ended = true;
                            break;
                        }
                        pc = indirect_base;
                        if (c & ccl_link) link = old + 4;
                    }
                    branch = true;
                    break;
                }
                default: {
                    const uint32_t old = pc;
                    pc += 4;
                    if (taken && !(c & ccl_no_target)) {
                        pc = target & ~3u;
                        if (c & ccl_link) link = old + 4;
                    }
                    branch = true;
                    break;
                }
            }
            if (ended) break;
            if (branch) {
                // The group has four records and a branch needs a following one for the next
                // entry, so a branch in the last record can't be right.
                if (rr % 4 == 3) {
                    lose(rr);
                    sync = fsy_none;
                    ended = true;
                    break;
                }
                ++rr;
                count = 0;
                mask >>= 1;
            }
        }
        if (ended && sync != fsy_synchronised) return;
        // Bits left in mask stand for taken branches that the code did not contain, so the
        // followed path is wrong.
        if (mask && (st & 0x7FFF) != exact_status) {
            lose(rr);
            sync = fsy_none;
            return;
        }
        if (ends && !address_read) {
            if (!locate(rr) || code(cursor) < mc_exception || code(cursor) > mc_machine_check) {
                lose(rr);
                sync = fsy_none;
                return;
            }
            new_address(rr, code(cursor));
        }
    }
};

}  // namespace

// Steps through the trace by groups, handling the message code of each before its execution
// status. Returns -1 on a fatal code error without storing the state.
int ppc440_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    d440 d(f, s, end);
    d.load(st);
    int32_t r = st.next() & ~3;
    while (r < end) {
        const uint32_t c = d.code(r);
        if (c == mc_sync_point) {
            d.sync_point = r;
        } else if (c == mc_cancel) {
            d.sync = fsy_none;
            // The withdrawn instruction loses its executed flag, and an error marked on it is
            // taken back from the count as well.
            if (d.cancel >= 0) {
                flow_entry& e = flow_entry_at(f, s, d.cancel);
                e.flow &= ~fw_executed;
                if (e.flow & fw_flow_error) {
                    e.flow &= ~fw_flow_error;
                    if (d.errors > 0) --d.errors;
                }
                d.cancel = -1;
            }
        } else if (c == mc_sync28 || c == mc_sync30 || c == mc_sync38) {
            d.resume = -1;
            d.sync_message(r);
            // Decoding goes back to the reported point and passes this message again later, then
            // in sync.
            if (d.resume >= 0 && d.resume != r) {
                r = d.resume & ~3;
                continue;
            }
        } else if (!(c & mc_data) && !(c <= 3 || (c >= mc_exception && c <= mc_machine_check) || c == mc_filler)) {
            d.lose(r);
            d.undefined_code = true;
        }
        // These bits hold the instruction count and the end flag; with all of them clear the cycle
        // did nothing.
        if (d.sync == fsy_synchronised && (d.status(r) & 0xF80)) d.cycle(r);
        if (d.fatal) return -1;
        // An error with the stream read up to the end: the state is stored at this group for the
        // next call, and 0 is returned.
        if (d.errors && d.cursor >= end) {
            d.store(st, r);
            return 0;
        }
        r = (r + 4) & ~3;
    }
    d.store(st, std::max(r, end));
    // Bit 30 tells the caller, on top of the error count, that an undefined code was met.
    return d.undefined_code ? (d.errors | 0x40000000) : d.errors;
}

}  // namespace ksx
