// Trace-status flow decoder for PowerPC 405 cores. Each record carries two
// execution-status slots and one nibble of a serial channel. The channel
// carries 30-bit values (exception addresses, values moved into the link
// and count registers) and periodic synchronisation messages that report a
// program address, link and count register at a past point of the trace.
// The decoder never restarts: it leaves sync when the trace contradicts the
// code and waits for the next synchronisation message.
#include "flow/decode/data_trace.h"
#include "flow/decode/decode_common.h"

namespace ksx {

namespace {

// Marks a value that has not been received. Serial values are at most 30 bits wide, so a raw one
// held in pending can't equal it.
constexpr uint32_t unknown = 0xFFFFFFFFu;
// Left in a register when its serial value broke off part way. It is word aligned and differs from
// unknown.
constexpr uint32_t broken_value = 0xFFFFFFFCu;
// Ten groups of three bits give the 30 bits of a word address. The two low bits are not sent,
// which is why readers multiply by 4.
constexpr int value_groups = 10;
// Nine bits, so an offset of 0 to 511 execution slots.
constexpr int offset_groups = 3;
constexpr uint32_t class_exception = 0x11000000u, class_return = 0x11080000u;

// Codes of a serial nibble whose data bit is clear. groups() steps over codes below 5 as idle, so
// the codes from 5 up end a value that is being read.
enum serial_control : uint32_t { sc_overflow = 3, sc_message = 5, sc_link = 6, sc_count = 7 };
// Records are decoded in s5_sync alone; the other states wait for a message. s5_overflow also
// makes the next accepted message mark the record before its point.
enum sync_state405 : uint8_t { s5_none = 0, s5_sync = 1, s5_lost = 2, s5_overflow = 3 };
// vr_no_start means that not one group arrived, vr_broken that some did. read_into() keeps the old
// register in the first case and spoils it in the second.
enum value_result { vr_ok, vr_no_start, vr_broken };

// Working copy of the decoder state for one call. load() fills it, store() writes it back, and a
// call that ends fatally leaves the caller's state as it was.
struct d405 {
    flow_layer& f;
    trace_source& s;
    int32_t end;
    int errors = 0;
    bool fatal = false;
    uint8_t sync = 0;
    // Record of the next serial nibble. It moves in steps of two, apart from the execution
    // position, and may run well ahead of it.
    int32_t cursor = -1;
    uint32_t pc = unknown, pc_class = code_target_class, lr = unknown, ctr = unknown;
    uint32_t pending = unknown;  // a serial value in transit
    // Set by rfi or rfci and used up by the next slot of code 1, which is then a return and not an
    // exception.
    uint8_t return_pending = 0;
    uint8_t data_kind = 0;
    // Not part of the stored state, so it guards against repeated checks within one call.
    int32_t last_checked = -1;

    d405(flow_layer& fl, trace_source& so, int32_t e) : f(fl), s(so), end(e) {}

    void load(const flow_decoder_state& st) {
        sync = st.sync();
        cursor = int32_t(st.w[7]);
        pc = st.w[3], pc_class = st.w[4], lr = st.w[8], ctr = st.w[9];
        pending = st.w[12];
        return_pending = uint8_t(st.w[10]);
        data_kind = uint8_t(st.w[15]);
    }
    // The word layout must match load(). Only the low byte of w[15] belongs to this decoder, so
    // its other bits are kept.
    void store(flow_decoder_state& st, int32_t next) const {
        st.set_sync(sync);
        st.set_next(next);
        st.w[7] = uint32_t(cursor);
        st.w[3] = pc, st.w[4] = pc_class, st.w[8] = lr, st.w[9] = ctr;
        st.w[12] = pending;
        st.w[10] = return_pending;
        st.w[15] = (st.w[15] & ~0xFFu) | data_kind;
    }

    // A record outside the trace reads as 0: no data bit, control code 0 and two empty slots.
    // Serial reads thus fail at the end of the trace without a bounds check of their own.
    uint32_t status(int32_t r) { return r >= 0 && r < s.record_count ? flow_entry_at(f, s, r).raw_status : 0; }
    // Bit 3 tells a data nibble from a control nibble; the low three bits are the payload or the
    // code.
    bool data(int32_t r) { return status(r) & 8; }
    uint32_t nibble(int32_t r) { return status(r) & 0xF; }
    bool control(int32_t r, uint32_t v) { return !data(r) && (status(r) & 7) == v; }
    // Slot 0 lies in bits 4-5, slot 1 in bits 6-7. Status 0x96 holds control code 6, slot 0 = 1
    // and slot 1 = 2.
    uint32_t slot(int32_t r, int k) { return (status(r) >> (k == 0 ? 4 : 6)) & 3; }
    // Marks and counts the error but leaves sync alone; a caller that can't go on changes sync
    // itself.
    void lose(int32_t r) {
        flow_entry_at(f, s, r).flow |= fw_flow_error;
        ++errors;
    }

    // Groups of three bits from every second record, most significant first.
    value_result groups(int n, uint32_t& v) {
        v = 0;
        for (int g = 0; g < n; ++g) {
            // One idle control record may stand before each group. On failure the cursor stays on
            // the record that did not fit, so the caller can test it for a control code.
            if (!data(cursor) && (status(cursor) & 7) < 5) cursor += 2;
            if (!data(cursor)) return g == 0 ? vr_no_start : vr_broken;
            // Example: groups 1, 2, 3 give (1 * 8 + 2) * 8 + 3 = 83.
            v = v * 8 + (status(cursor) & 7);
            cursor += 2;
        }
        return vr_ok;
    }

    // A value moved into a register or a new address: the pending one
    // first. Errors are marked at record r.
    void read_into(int32_t r, uint32_t& dest) {
        // A value that a message read found in transit belongs to the earliest register load still
        // waiting, so it goes before the channel and is used once.
        if (pending != unknown) {
            dest = pending * 4;
            pending = unknown;
            return;
        }
        uint32_t v = 0;
        switch (groups(value_groups, v)) {
            case vr_ok:
                dest = v * 4;
                return;
            // Nothing was sent, so dest keeps its old value.
            case vr_no_start:
                lose(r);
                return;
            case vr_broken:
                lose(r);
                dest = broken_value;
                return;
        }
    }

    int32_t lookup(uint32_t a, uint32_t a_class, uint32_t* target, uint32_t* target_class) {
        return data_trace_line_lookup(f.pool, f.services, a, a_class, target, target_class, nullptr);
    }

    // Carries out one slot: 1 is a new address after an exception or return, 2 an instruction
    // without a taken branch, 3 a taken branch. Slot 0 changes nothing. The caller must have run
    // begin_entry() for r first.
    void carry(int32_t r, uint32_t st) {
        flow_entry& e = flow_entry_at(f, s, r);
        switch (st) {
            case 1:
                if (return_pending) {
                    pc_class = class_return;
                } else {
                    pc_class = class_exception;
                    e.flow |= fw_exception;
                }
                return_pending = 0;
                // r is odd for a second slot; its serial data starts no earlier than the even
                // record of the pair. The maximum keeps the cursor from going back over nibbles
                // already used.
                cursor = std::max(cursor, r & ~1);
                read_into(r, pc);
                return;
            case 2: {
                e.count = 1;
                e.flow |= fw_executed;
                // pc moves on before the class is tested, so that decoding continues at the next
                // instruction even after a failed lookup; data_trace_step() still needs the old
                // address.
                const uint32_t at = pc;
                const int32_t c = lookup(pc, pc_class, nullptr, nullptr);
                pc += 4;
                if (c < 0) {
                    if (flow_code_fatal(f)) fatal = true;
                    else lose(r);
                    return;
                }
                if (c == ccl_mtspr_lr || c == ccl_data_trace) {
                    // data_trace_step() takes the link register from before and after the load, so
                    // the old value is saved before read_into() replaces it.
                    const uint32_t old = lr;
                    cursor = std::max(cursor, r & ~1);
                    read_into(r, lr);
                    if (c == ccl_data_trace) data_trace_step(f, at, old, lr, e, data_kind);
                } else if (c == ccl_mtspr_ctr) {
                    cursor = std::max(cursor, r & ~1);
                    read_into(r, ctr);
                } else if (c == ccl_rfi || c == ccl_rfci) {
                    return_pending = 1;
                }
                return;
            }
            case 3: {
                e.count = 1;
                e.flow |= fw_executed;
                uint32_t target = 0, target_class = 0;
                const int32_t c = lookup(pc, pc_class, &target, &target_class);
                if (c < 0) {
                    if (flow_code_fatal(f)) fatal = true;
                    else lose(r);
                    return;
                }
                // The target stands in the code, so the serial channel isn't used. lr is set
                // before pc is overwritten.
                if (!(c & ccl_no_target)) {
                    if (c & ccl_link) lr = pc + 4;
                    pc = target;
                    return;
                }
                switch (c) {
                    // These classes can't be a taken branch, so the trace contradicts the code.
                    // Sync is lost, which also makes decode() skip the second slot.
                    case ccl_plain:
                    case ccl_mtspr_lr:
                    case ccl_mtspr_ctr:
                    case ccl_mtmsr:
                        lose(r);
                        sync = s5_lost;
                        pc = e.program + 4;
                        return;
                    case ccl_bclr:
                        pc = lr;
                        return;
                    // The target must be taken from lr before the return address replaces it: at
                    // 0x1000 with lr 0x2000, pc becomes 0x2000 and lr 0x1004.
                    case ccl_bclr_link: {
                        const uint32_t t = lr;
                        lr = pc + 4;
                        pc = t;
                        return;
                    }
                    case ccl_bcctr:
                        pc = ctr;
                        return;
                    case ccl_bcctr_link:
                        lr = pc + 4;
                        pc = ctr;
                        return;
                    default:
                        return;
                }
            }
            default:
                return;
        }
    }

    // Records the address before carry() moves pc. The count of 0 stands unless the slot completes
    // an instruction.
    void begin_entry(int32_t r) {
        flow_entry& e = flow_entry_at(f, s, r);
        e.program = pc;
        e.program_class = pc_class;
        e.count = 0;
    }

    // Decodes record r; returns the next record.
    int32_t decode(int32_t r) {
        begin_entry(r);
        // The first slot is still carried out after an overflow; the second is not, because sync
        // is no longer s5_sync.
        if (control(r, sc_overflow)) sync = s5_overflow;
        carry(r, slot(r, 0));
        // The second slot has its entry in the record after r, so that record is passed over. sync
        // is tested again because the first slot may have lost it.
        if (slot(r, 1) != 0 && sync == s5_sync && !fatal) {
            begin_entry(r + 1);
            carry(r + 1, slot(r, 1));
            return r + 2;
        }
        return r + 1;
    }

    // Checks a synchronisation message against the code: 1 accepted (with
    // the link-return flag and the serial values consumed), 0 not.
    struct check_result {
        bool accepted = false;
        bool link_return = false;
        int consumed = 0;
    };
    // Walks the slots from the point with its own address and the message's link and count,
    // leaving pc, lr and ctr untouched. p measures progress: three plain instructions take it from
    // 0 to 2 and are accepted at the third. An empty slot or a taken branch ends the walk once p
    // is not 0. Reaching end first leaves the message unaccepted.
    check_result check(int32_t point, int first_slot, uint32_t address, uint32_t link, uint32_t count) {
        check_result out;
        int p = 0;
        uint32_t a = address;
        int32_t r = point;
        int k = first_slot;
        while (r < end) {
            const uint32_t st = slot(r, k);
            uint32_t target = 0, target_class = 0;
            switch (st) {
                case 0:
                    if (p != 0) {
                        out.accepted = true;
                        return out;
                    }
                    p = 1;
                    break;
                case 1:
                    // A new address came over the serial channel, so it takes up one value there,
                    // as the register loads below do.
                    ++out.consumed;
                    break;
                case 2: {
                    const int32_t c = lookup(a, pc_class, nullptr, nullptr);
                    a += 4;
                    if (c < 0) {
                        if (flow_code_fatal(f)) fatal = true;
                        break;
                    }
                    if (c == ccl_plain || c == ccl_mtmsr) {
                        if (p > 1) {
                            out.accepted = true;
                            return out;
                        }
                        ++p;
                    } else if (c == ccl_mtspr_lr || c == ccl_data_trace || c == ccl_mtspr_ctr) {
                        ++out.consumed;
                        ++p;
                    } else {
                        out.accepted = true;
                        return out;
                    }
                    break;
                }
                default: {
                    if (p != 0) {
                        out.accepted = true;
                        return out;
                    }
                    p = 1;
                    const int32_t c = lookup(a, pc_class, &target, &target_class);
                    if (c < 0) {
                        if (flow_code_fatal(f)) fatal = true;
                        break;
                    }
                    // Follows the branch with the message's registers, since lr and ctr are not
                    // set until the message is accepted.
                    if (!(c & ccl_no_target)) a = target;
                    else if (c == ccl_bclr) a = link;
                    else if (c == ccl_bclr_link) a = link, out.link_return = true;
                    else if (c == ccl_bcctr || c == ccl_bcctr_link) a = count;
                    break;
                }
            }
            if (fatal) return out;
            if (k == 0) {
                k = 1;
            } else {
                k = 0;
                r += 2;
            }
        }
        return out;
    }

    // A synchronisation message at record m while decoding record r: the
    // record to go on with.
    int32_t message(int32_t m, int32_t r) {
        // A value held from before belongs to an older part of the stream and must not reach a
        // later register load.
        pending = unknown;
        cursor = m + 2;
        uint32_t offset = 0, address = 0, link = 0, count = 0, v = 0;
        bool ok = true;
        // A failed field counts as an error and becomes unknown, but reading goes on with the next
        // field. At record 0 decoding moves on to the cursor instead of marking the record.
        auto field = [&](int n, uint32_t& out) {
            const value_result res = groups(n, out);
            if (res == vr_ok) return;
            ++errors;
            if (r == 0) r = cursor;
            else flow_entry_at(f, s, r).flow |= fw_flow_error;
            out = unknown;
        };
        // Data where a control code is due is a register value sent in between. It is kept for
        // read_into(); a second one replaces the first.
        auto in_transit = [&] {
            if (data(cursor) && groups(value_groups, v) == vr_ok) pending = v;
        };
        auto required = [&](uint32_t c) {
            if (!control(cursor, c)) {
                lose(r);
                ok = false;
                return;
            }
            cursor += 2;
        };
        // The order is fixed by the stream: offset, address, link code and value, count code and
        // value. Each read starts where the last one left the cursor.
        field(offset_groups, offset);
        field(value_groups, address);
        in_transit();
        required(sc_link);
        if (ok) field(value_groups, link);
        if (ok) in_transit();
        if (ok) required(sc_count);
        if (ok) field(value_groups, count);
        if (!ok || offset == unknown) return r;
        // The offset counts slots back from the message, two to each pair of records. With m =
        // 100, offset 5 gives point 96 and slot 0; offset 4 gives point 96 and slot 1.
        const int32_t point = m - 2 * int32_t(offset / 2);
        if (point < 0) return r;
        // In sync the message is read just to bring the cursor past it; the registers keep their
        // followed values.
        if (sync == s5_sync) return r;
        // The point checked last isn't tried again, so a stretch that loses sync once more can't
        // send the loop back to it without end.
        if (point == last_checked) return r;
        last_checked = point;
        const int first_slot = (offset & 1) ? 0 : 1;
        const check_result c = check(point, first_slot, address * 4, link * 4, count * 4);
        if (fatal || !c.accepted) return r;
        if (c.link_return) {
            sync = s5_lost;
            return r;
        }
        if (c.consumed > 0) {
            // Each value fills ten groups in every second record, 20 records in all. With m = 200
            // and two values the cursor returns to 160, and the slots read them again. A start
            // before the point contradicts the message.
            const int32_t back = m - 20 * c.consumed;
            if (back < point) {
                sync = s5_lost;
                return r;
            }
            cursor = back;
            // The values are read again from the channel; a pending one would be taken first and
            // shift them all.
            pending = unknown;
        }
        lr = link * 4;
        ctr = count * 4;
        if (sync == s5_overflow && point > 0) flow_entry_at(f, s, point - 1).flow |= fw_overflow_mark;
        sync = s5_sync;
        pc = address * 4;
        // With slot 0 the whole record lies after the reported address and decode() handles it.
        // Otherwise its first slot came earlier, and just the second is carried out below.
        if (first_slot == 0) return point;
        // The second slot of the point record, written to the record after it.
        begin_entry(point + 1);
        carry(point + 1, slot(point, 1));
        return point + 2;
    }
};

}  // namespace

// Returns the number of errors, or -1 on a fatal code error, in which case st is not written.
int ppc405_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    d405 d(f, s, end);
    d.load(st);
    int32_t r = st.next();
    while (r < end) {
        d.cursor = std::max(d.cursor, r);
        // The message is looked for at the serial cursor, which may be ahead of r.
        if (d.control(d.cursor, sc_message)) {
            const int32_t m = d.cursor;
            const int32_t go = d.message(m, r);
            if (d.fatal) return -1;
            // The message moved decoding to another record, where the cursor has to be tested anew
            // before anything is decoded.
            if (go != r) {
                r = go;
                continue;
            }
        }
        int32_t next = r + 1;
        if (d.sync == s5_sync) next = d.decode(r);
        if (d.fatal) return -1;
        // Serial reading ran up to the end of the range after an error. The state is stored at r,
        // so the next call takes up this same record, and no errors are reported.
        if (d.errors && d.cursor >= end) {
            d.store(st, r);
            return 0;
        }
        r = next;
    }
    // r can be one past end when the last record used both slots.
    d.store(st, std::max(r, end));
    return d.errors;
}

}  // namespace ksx
