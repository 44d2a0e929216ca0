// The Nexus message flow filter.
#include "flow/decode/nexus_flow.h"

#include <algorithm>
#include <cstring>

#include "flow/decode/decode_common.h"
#include "flow/decode/type256.h"
#include "flow/default_flow.h"

namespace ksx {

namespace {

// Rebuilds the executed code and data accesses from Nexus messages packed into trace records.
// nexus_flow_decode reads message after message and hands each to a decoder, which walks the
// program code from the last known address and writes runs into flow entries; nexus_flow_read
// later merges such an entry into the parent's record. A run is written to the record of the
// message that started it, once the next program message tells where it ended. Source-0 data
// messages met in between are kept pending and placed on loads and stores when the run closes.
// State passes from block to block in flow_decoder_state, and a look-ahead past the block end
// closes the last run.
constexpr uint32_t unknown = 0xFFFFFFFFu;
constexpr uint32_t assigned_mark = 0x00800000u;  // a data message placed on an instruction
constexpr uint32_t data_class = 0x21100000u;
// These bits choose the instruction set and are stripped before a lookup of classic code.
constexpr uint32_t set_bits = code_class_vle | code_class_classic;
constexpr int max_icnt = 255;
// Counted in bytes, so 4096 allows 1024 instructions of four bytes.
constexpr uint32_t history_walk_limit = 4096;
constexpr int lookahead_messages = 256;
constexpr int lookahead_data_messages = 16384;
constexpr int estimate_messages = 16;
constexpr int32_t sync_search_records = 255;

// Runs are written only in the synced state. Lost, initial and stopped all wait for a message with
// a full address.
enum nexus_sync : uint8_t { nsy_synced = 1, nsy_lost = 2, nsy_initial = 3, nsy_stopped = 4 };

// Indexed by the three-bit size code of a data message. Code 4 stands for three bytes, and codes 5
// to 7 give size 0.
constexpr uint8_t dsz_bytes[8] = {1, 2, 4, 8, 3, 0, 0, 0};

bool wide_samples(const flow_settings& cfg) { return cfg.nexus_width == fnw_mdo8 || cfg.nexus_width == fnw_mdo12; }

// The ten bytes of the raw record, false when missing or not valid.
bool raw_record(trace_source& s, int32_t n, uint8_t out[nexus_record_bytes]) {
    if (n < 0 || n >= s.record_count) return false;
    trace_record r;
    if (flow_read_parent(s, n, r, 0) != trr_ok) return false;
    std::memcpy(out, r.samples, nexus_record_bytes);
    // Bit 0 of the last byte marks the record as valid.
    return out[9] & 1;
}

struct sample {
    uint32_t mdo;
    uint8_t mseo;
};

// The samples of one record: 12 of 4 bits or 4 of 12 bits.
int record_samples(const uint8_t* b, bool wide, sample* out) {
    // Two control bits for each sample, sample 0 in the lowest pair.
    const uint32_t m = uint32_t(b[6]) | uint32_t(b[7]) << 8 | uint32_t(b[8]) << 16;
    if (!wide) {
        // The low half of a byte comes first: 0xA5 gives the samples 5 and then 0xA.
        for (int i = 0; i < 12; ++i) out[i] = {uint32_t(b[i / 2] >> (4 * (i % 2))) & 0xF, uint8_t((m >> (2 * i)) & 3)};
        return 12;
    }
    // Three bytes hold two 12-bit samples: 0x34, 0x12, 0x56 give 0x234 and 0x561.
    out[0] = {uint32_t(b[0]) | uint32_t(b[1] & 0xF) << 8, uint8_t(b[6] & 3)};
    out[1] = {uint32_t(b[1] >> 4) | uint32_t(b[2]) << 4, uint8_t((b[6] >> 2) & 3)};
    out[2] = {uint32_t(b[3]) | uint32_t(b[4] & 0xF) << 8, uint8_t((b[6] >> 4) & 3)};
    out[3] = {uint32_t(b[4] >> 4) | uint32_t(b[5]) << 4, uint8_t((b[6] >> 6) & 3)};
    return 4;
}

// Gives -1 for zero; 0b1011 gives 3.
int highest_bit(uint64_t v) {
    int i = -1;
    while (v) v >>= 1, ++i;
    return i;
}

}  // namespace

bool vector_range_contains(const flow_settings& cfg, uint32_t address) { return flow_in_ranges(cfg.vectors, address); }

// Assembles the message starting at record n from up to three records and returns its code. The
// result is -1 when no message starts there and -2 when one starts but is broken off or has too
// many packets, so callers can step over the first and treat the second as a loss.
int nexus_read_message(flow_layer& f, trace_source& s, int32_t n, nexus_message& m) {
    m = nexus_message{};
    const bool wide = wide_samples(f.settings);
    uint8_t b[nexus_record_bytes];
    if (!raw_record(s, n, b)) return -1;
    const int packet_limit = wide ? 3 : 4;
    int bits = 0;  // bits of the current packet
    uint64_t packet = 0;
    for (int rec = 0; rec < 3; ++rec) {
        if (rec > 0 && !raw_record(s, n + rec, b)) return -2;
        sample smp[12];
        int count = record_samples(b, wide, smp);
        bool last_record = rec == 2;
        // The third narrow record contributes 8 samples, which limits a message to 12 + 12 + 8 =
        // 32.
        if (!wide && rec == 2) count = 8;
        // In the wide format, bit 1 of the last byte marks the message's final record.
        if (wide && (b[9] & 2)) last_record = true;
        for (int i = 0; i < count; ++i) {
            uint8_t pair = smp[i].mseo;
            // The last sample of the final record closes the message whatever its control bits
            // say.
            if (last_record && i == count - 1) pair = 3;
            // Packets arrive low bits first. Bits past 64 are dropped, as a shift by 64 or more is
            // undefined, but they are still counted.
            if (bits < 64) packet |= uint64_t(smp[i].mdo) << bits;
            bits += wide ? 12 : 4;
            ++m.samples;
            if (m.packet_count == 0 && bits >= 10) {
                // The header: bits 7-9 of the source field mean this is not
                // the start of a message.
                if (packet & 0x380) return -1;
            }
            // A nonzero pair ends the packet, and one with bit 1 set ends the whole message.
            if (pair) {
                if (m.packet_count == packet_limit) return -2;
                m.packets[m.packet_count++] = packet;
                packet = 0;
                bits = 0;
                if (pair & 2) {
                    m.records = rec + 1;
                    // The header has six bits of code, four of source and the first field above
                    // them: 0x403 is code 3, source 0, field 1.
                    m.tcode = int(m.packets[0] & 0x3F);
                    m.source = int(m.packets[0] >> 6 & 0xF);
                    return m.tcode;
                }
            }
        }
    }
    return -2;
}

// The length is in samples, which the overflow estimate uses as clocks. The kind is 2 for a
// nonzero source, 1 for source-0 data and 0 for other source-0 messages; it stays untouched on
// failure.
int nexus_message_length(flow_layer& f, trace_source& s, int32_t n, int* kind) {
    nexus_message m;
    const int t = nexus_read_message(f, s, n, m);
    if (t < 0) return t;
    if (kind) *kind = m.source ? 2 : (t == 5 || t == 6 || t == 13 || t == 14) ? 1 : 0;
    return m.samples;
}

// Searches for the next source-0 message with a full address and returns that field unmasked. The
// clocks are the samples of the messages passed before it, and stay 0 when none is found.
int64_t nexus_find_sync(flow_layer& f, trace_source& s, int32_t first, int32_t end, uint32_t* clocks, bool* indirect) {
    uint32_t sum = 0;
    *clocks = 0;
    *indirect = false;
    for (int32_t r = first; r < end; ++r) {
        nexus_message m;
        const int t = nexus_read_message(f, s, r, m);
        if (t == -2) return -1;
        if (t < 0) continue;
        if (m.source == 0 && (t == 11 || t == 12 || t == 29)) {
            *clocks = sum;
            *indirect = t != 11;
            return int64_t(uint32_t(m.packets[1]));
        }
        sum += uint32_t(m.samples);
        // Steps over the continuation records; the loop's own increment supplies the last step.
        r += m.records - 1;
    }
    return -1;
}

// Packs the message for assign_data: bytes in the low part, 0x1000000 for a data access and
// 0x4000000 for a write. A four-byte write is 0x5000004; 0 means the message is of no use there.
uint32_t nexus_data_message_kind(flow_layer& f, trace_source& s, int32_t n) {
    nexus_message m;
    const int t = nexus_read_message(f, s, n, m);
    if (t < 0 || m.source != 0) return 0;
    const uint32_t p1 = uint32_t(m.packets[0] >> 10);
    if (t == 5 || t == 13) return dsz_bytes[p1 & 7] | 0x5000000u;
    if (t == 6 || t == 14) return dsz_bytes[p1 & 7] | 0x1000000u;
    if (t == 8 && (p1 & 0x1F) == 2) return nexus_ecode2_mark;
    return 0;
}

// In access mode either bit 30 of the address or the class selects VLE. The default case goes by
// the class alone, so the set stays as it was until something changes the class.
bool vle_code_at(flow_layer& f, uint32_t address, uint32_t access_class) {
    switch (f.settings.dismode) {
    case fdm_vle: return true;
    case fdm_fle: return false;
    case fdm_access: return (address & 0x40000000u) || (access_class & code_class_vle);
    default: return access_class & code_class_vle;
    }
}

namespace {

// One instruction of the program as the walks need it.
struct insn {
    int32_t kind = -1;  // class word, -1 unreadable
    uint32_t length = 4;
    uint32_t target = 0;
    uint8_t data = 0;
    uint32_t raw = 0;
    bool direct() const { return kind >= 0 && !(kind & ccl_no_target); }
    bool flow_changing_indirect() const { return kind >= 0 && (kind & ccl_no_target) && kind != ccl_plain; }
    // A direct conditional branch whose condition is not "always".
    bool conditional() const {
        if (!direct() || (kind & ccl_branch)) return false;
        // The BO field of the branch; both bits of 0x14 set means neither counter nor condition is
        // tested. BO 20 is unconditional, BO 12 and 16 are conditional.
        const uint32_t bo = raw >> 21 & 0x1F;
        return (bo & 0x14) != 0x14;
    }
};

// Holds the state of one decode pass. While synced, pc is the start of the open run and run_start
// the record that will receive it; each program message closes that run and opens the next at its
// own record. The load and store methods carry this over between blocks, except for the error
// count and the look-ahead flag.
struct decoder {
    flow_layer& f;
    trace_source& s;
    const flow_settings& cfg;
    int32_t end;
    bool vle_core;
    bool counts_branch;
    // State.
    uint8_t sync = nsy_initial, dsync = 0, d0sync = 0;
    // The record the open run will be written to, or -1 when no run is open.
    int32_t run_start = -1;
    // Relative messages XOR into full, d0 and d1: the last program address and the last data
    // addresses of source 0 and of the other source.
    uint32_t pc = unknown, pc_class = code_target_class, full = 0, d0 = 0, d1 = 0;
    // Number of source-0 data messages since the run began; first_pending is the record of the
    // first of them.
    uint32_t pending = 0;
    int32_t first_pending = -1;
    uint32_t last_walked = unknown;  // VLE: the last instruction of the previous walk
    int errors = 0;
    bool fatal = false;
    bool beyond = false;  // look-ahead past the end record
    flow_entry scratch;

    decoder(flow_layer& fl, trace_source& so, int32_t e)
        : f(fl), s(so), cfg(fl.settings), end(e), vle_core(fl.services.core(fl.services.context) & fcb_vle),
          counts_branch(fl.settings.icnt_includes_branch) {}

    // The layout has to match store and the initial values set by nexus_flow_begin.
    void load(const flow_decoder_state& st) {
        sync = uint8_t(st.w[0]), dsync = uint8_t(st.w[0] >> 8), d0sync = uint8_t(st.w[0] >> 16);
        pc = st.w[3], pc_class = st.w[4];
        run_start = int32_t(st.w[5]), full = st.w[6], d0 = st.w[7], d1 = st.w[8];
        pending = st.w[9], first_pending = int32_t(st.w[10]), last_walked = st.w[11];
    }
    void store(flow_decoder_state& st, int32_t next) const {
        st.w[0] = uint32_t(sync) | uint32_t(dsync) << 8 | uint32_t(d0sync) << 16;
        st.set_next(next);
        st.w[3] = pc, st.w[4] = pc_class;
        st.w[5] = uint32_t(run_start), st.w[6] = full, st.w[7] = d0, st.w[8] = d1;
        st.w[9] = pending, st.w[10] = uint32_t(first_pending), st.w[11] = last_walked;
    }

    // Entries at or past the end record belong to the next block's decode:
    // a look-ahead writes them into scratch.
    flow_entry& entry(int32_t r) {
        if (r < 0 || r >= end) {
            // One scratch entry serves all such records and is cleared on each call, so a
            // reference from an earlier call loses its contents.
            scratch = flow_entry{};
            return scratch;
        }
        return flow_entry_at(f, s, r);
    }

    insn lookup(uint32_t a, uint32_t cls) {
        insn i;
        if ((cls & code_class_vle) && vle_core) {
            const code_line_entry* e = code_line_lookup_vle(f.pool, f.services, a, cls);
            if (!e) return i;
            // VLE instructions start on half-words, so the slot is the half-word index within the
            // cached line.
            const int slot = int(a / 2 % (2 * code_line_words));
            // The change-of-flow bit is removed so that the kind can be compared with the plain
            // class.
            i.kind = int32_t(e->half_classes[slot]) & ~ccl_change_of_flow;
            i.length = e->half_lengths[slot] ? e->half_lengths[slot] : 2;
            i.target = e->half_targets[slot];
            i.data = e->half_data[slot];
            i.raw = e->half_raw[slot];
            return i;
        }
        uint32_t target = 0, tcls = 0;
        uint8_t data = 0;
        i.kind = code_line_lookup(f.pool, f.services, a, cls & ~set_bits, &target, &tcls, &data);
        if (i.kind < 0) return i;
        i.target = target;
        i.data = data;
        uint8_t raw[4];
        // The raw word is needed by conditional(), which reads the BO field. If the fetch fails it
        // stays 0, and a direct branch not of class ccl_branch then counts as conditional.
        if (code_fetch_info(f.pool, f.services, a, cls & ~set_bits, raw, nullptr, nullptr) >= 0)
            i.raw = uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3];
        return i;
    }

    // An unreadable code line: -1 for the whole decode when the target
    // cannot be read now, else flow lost.
    bool unreadable() {
        // A fatal failure leaves the entries unmarked, because the whole decode returns -1 and no
        // flow error should be recorded.
        if (flow_code_fatal(f)) {
            fatal = true;
            return true;
        }
        lose(run_start);
        return true;
    }

    void lose(int32_t at) {
        // The error goes to the record of the open run. With no run open nothing is marked or
        // counted, so one loss is not reported again by each following message.
        if (at >= 0) {
            entry(at).flow |= fw_flow_error;
            ++errors;
        }
        sync = nsy_lost;
        run_start = -1;
    }

    void decide_set(uint32_t a) {
        if (!vle_core) return;
        if (vle_code_at(f, a, pc_class)) pc_class = (pc_class | code_class_vle) & ~code_class_classic;
        else pc_class = (pc_class | code_class_classic) & ~code_class_vle;
    }

    void write_run(int32_t at, uint32_t start, uint32_t cls, uint32_t bytes, uint32_t history) {
        flow_entry& e = entry(at);
        e.flow |= fw_executed;
        e.program = start;
        e.program_class = cls;
        e.count = uint16_t(bytes);
        // Bit k tells whether the k-th conditional branch of the run was taken.
        e.decoder[1] = history;
    }

    void assign_data(int32_t a, int32_t e, uint32_t* address, uint32_t bytes, uint32_t history);

    void sequential(int tcode, const nexus_message& m, int32_t r);
    void history_run(int tcode, const nexus_message& m, int32_t r);
    void data_message(int tcode, const nexus_message& m, int32_t r);
    void error_message(const nexus_message& m, int32_t r);
    void source1(int tcode, const nexus_message& m, int32_t r);
    void watchpoint(uint32_t hit, int32_t r);
};

// Handles messages that end a run with one branch: 3 and 11 for a direct branch, 4 and 12 for an
// indirect one. The count locates the ending instruction, whose class has to fit the message. The
// finished run goes to run_start, while an exception mark goes to this message's record r.
void decoder::sequential(int tcode, const nexus_message& m, int32_t r) {
    const uint64_t icnt = m.packets[0] >> 10;
    if (icnt > max_icnt) return lose(run_start);
    const uint32_t field = uint32_t(m.packets[1]);
    const bool direct = tcode == 3 || tcode == 11;
    // Without a valid start there is no run to write. The message still updates the address and
    // opens a run at r, but only 11 and 12 restore sync since they carry a full address.
    if (sync != nsy_synced || run_start < 0) {
        if (tcode == 4) full ^= field;
        else if (tcode != 3) full = field;
        if (tcode != 3) {
            pc = full & ~1u;
            decide_set(pc);
        }
        if (tcode == 11 || tcode == 12) sync = nsy_synced;
        run_start = r;
        pending = 0, first_pending = -1;
        return;
    }
    // The run and its ending instruction.
    uint32_t ending = pc, bytes = 0, ending_length = 4;
    insn last;
    if ((pc_class & code_class_vle) && vle_core) {
        // Count 0 means that the ending branch is the last instruction of the previous walk, so
        // this run has no bytes of its own.
        if (icnt == 0) {
            if (last_walked == unknown) return lose(run_start);
            ending = last_walked;
            last = lookup(ending, pc_class);
            if (last.kind < 0) return void(unreadable());
        }
        uint32_t a = pc;
        // Lengths vary, so the code has to be walked. Lengths 2, 4, 2 from 0x1000 put the ending
        // instruction at 0x1006 and give 8 bytes.
        for (uint64_t k = 0; k < icnt; ++k) {
            last = lookup(a, pc_class);
            if (last.kind < 0) return void(unreadable());
            ending = a;
            a += last.length;
            bytes += last.length;
        }
        ending_length = last.length;
        last_walked = ending;
    } else {
        if (counts_branch && icnt == 0) return lose(run_start);
        // From 0x1000 with count 3 the branch is at 0x1008 and the run has 12 bytes if the count
        // includes it, otherwise 0x100C and 16 bytes.
        ending = pc + 4 * uint32_t(counts_branch ? icnt - 1 : icnt);
        bytes = 4 * uint32_t(icnt) + (counts_branch ? 0 : 4);
        last = lookup(ending, pc_class);
        if (last.kind < 0) return void(unreadable());
    }
    const bool included_already = counts_branch || ((pc_class & code_class_vle) && vle_core);
    uint32_t next = 0;
    flow_entry& own = entry(r);
    if (direct) {
        // A direct message cannot end on anything but a branch with a fixed target; otherwise the
        // walk has left the real path.
        if (!last.direct()) return lose(run_start);
        next = tcode == 3 ? last.target : field & ~1u;
        if (tcode == 11) full = field;
    } else {
        if (tcode == 4) full ^= field;
        else full = field;
        next = full & ~1u;
        if (vector_range_contains(cfg, next)) {
            own.flow |= fw_exception;
            // On an exception the instruction at the end did not execute, so its length is taken
            // off again: 16 bytes become 12.
            if (!included_already) bytes -= ending_length;
        } else if (!last.flow_changing_indirect()) {
            if (!included_already) bytes -= ending_length;
            // An indirect jump from an ordinary instruction is read as an exception when no vector
            // ranges are set. With ranges set the address is outside them, so it is an error, yet
            // decoding continues from the new address.
            if (cfg.vectors.empty()) {
                own.flow |= fw_exception;
            } else {
                own.flow |= fw_flow_error;
                ++errors;
            }
        }
    }
    write_run(run_start, pc, pc_class, bytes, 0);
    // The run is written whole first; assign_data then splits it or restores it.
    if (pending) {
        entry(run_start).flow |= fw_data_assigned;
        uint32_t a = pc;
        assign_data(run_start, r, &a, bytes, 0);
    }
    pc = next;
    if (tcode == 11 || tcode == 12) sync = nsy_synced;
    // The instruction set is chosen for the new address, so this has to follow the change of pc.
    decide_set(pc);
    run_start = r;
    pending = 0, first_pending = -1;
}

// Handles messages that describe several branches at once. History bits steer the walk through
// conditional branches, and the count covers the instructions after the last of them. The taken
// bits are collected in execution order for the entry.
void decoder::history_run(int tcode, const nexus_message& m, int32_t r) {
    const uint64_t p1 = m.packets[0] >> 10;
    uint64_t icnt = 0, hist = 0;
    const bool indirect = tcode == 28 || tcode == 29;
    int evcode = -1;
    if (tcode == 27) {
        // In message 27 a low field of 0 stands for 256 instructions without history; otherwise
        // the upper bits are the history.
        if ((p1 & 0xF) == 0) icnt = 256;
        else hist = p1 >> 4;
    } else if (indirect) {
        icnt = p1;
        hist = m.packets[2];
        // The address is updated before the history is checked, so that later relative messages
        // still have the right base if this one is rejected.
        if (tcode == 28) full ^= uint32_t(m.packets[1]);
        else full = uint32_t(m.packets[1]);
        if (hist == 0) return lose(run_start);
    } else {
        evcode = int(p1 & 0xF);
        icnt = p1 >> 4;
        hist = m.packets[1];
    }
    if (icnt > 256) return lose(run_start);
    if (sync != nsy_synced || run_start < 0) {
        if (indirect) {
            pc = full & ~1u;
            decide_set(pc);
        }
        if (tcode == 29) sync = nsy_synced;
        run_start = r;
        pending = 0, first_pending = -1;
        return;
    }
    // The highest set bit is a marker and the outcomes follow below it, oldest first. For 0b1101
    // the marker is bit 3, the mask starts at bit 2 and the outcomes are taken, not taken, taken.
    uint64_t mask = hist >= 2 ? uint64_t(1) << (highest_bit(hist) - 1) : 0;
    uint32_t a = pc, bytes = 0, taken_bits = 0;
    int pos = 0;
    uint64_t remaining = icnt;
    bool ended = false;
    flow_entry& run = entry(run_start);
    while (mask || remaining) {
        const insn i = lookup(a, pc_class);
        if (i.kind < 0) return void(unreadable());
        if (i.conditional() && cfg.htm) {
            if (!mask) {
                // A conditional branch without a history bit is accepted only as the counted last
                // instruction of an indirect message. Elsewhere its direction would be unknown.
                if (indirect && counts_branch && remaining == 1) {
                    bytes += i.length;
                    a += i.length;
                    ++pos;
                    remaining = 0;
                    ended = true;
                    break;
                }
                return lose(run_start);
            }
            bytes += i.length;
            if (hist & mask) {
                if (pos < 32) taken_bits |= 1u << pos;
                a = i.target;
            } else {
                a += i.length;
            }
            ++pos;
            mask >>= 1;
        } else {
            bytes += i.length;
            if (i.direct() && !i.conditional() && cfg.htm) a = i.target;  // unconditional branches leave no history
            else a += i.length;
            // The count starts to run down after the history is used up.
            if (!mask) --remaining;
            // A jump without a fixed target may be the last instruction of the walk but not lie
            // inside it, since its destination is unknown.
            if (i.flow_changing_indirect() && (remaining || mask)) {
                // A branch without a static target inside the walk.
                return lose(run_start);
            }
        }
        // Wrong code or history could make the walk circle, so its length is limited.
        if (bytes > history_walk_limit) return lose(run_start);
    }
    if (indirect && !ended) {
        const uint32_t next = full & ~1u;
        flow_entry& own = entry(r);
        if (counts_branch) {
            if (vector_range_contains(cfg, next)) own.flow |= fw_exception;
        } else if (vector_range_contains(cfg, next)) {
            own.flow |= fw_exception;
        } else {
            // The count stops before the branch here, so the instruction at the reached address
            // decides: an indirect branch joins the run as taken, anything else means an exception
            // or an error.
            const insn last = lookup(a, pc_class);
            if (last.kind < 0) return void(unreadable());
            if (last.flow_changing_indirect()) {
                bytes += last.length;
                if (pos < 32) taken_bits |= 1u << pos;
                ++pos;
            } else if (cfg.vectors.empty()) {
                own.flow |= fw_exception;
            } else {
                own.flow |= fw_flow_error;
                ++errors;
            }
        }
    }
    // Adds a marker above the outcomes, now with the oldest in bit 0: history 0b1110 (taken,
    // taken, not taken) is stored as 0b1011.
    if (cfg.htm && pos < 32) taken_bits |= 1u << pos;
    (void)run;
    write_run(run_start, pc, pc_class, bytes, taken_bits);
    if (pending) {
        entry(run_start).flow |= fw_data_assigned;
        uint32_t da = pc;
        assign_data(run_start, r, &da, bytes, taken_bits);
    }
    if (indirect) {
        pc = full & ~1u;
        decide_set(pc);
    } else {
        // A message without an address leaves execution at the point the walk reached. Event codes
        // 14 and 15 switch the instruction set there.
        pc = a;
        if (vle_core && evcode == 14) pc_class = (pc_class | code_class_vle) & ~code_class_classic;
        if (vle_core && evcode == 15) pc_class = (pc_class | code_class_classic) & ~code_class_vle;
    }
    if (tcode == 29) sync = nsy_synced;
    run_start = r;
    pending = 0, first_pending = -1;
}

// Stores a data access in the message's own record and, for source 0, queues it for placement on
// the code. Address tracking is separate for each source.
void decoder::data_message(int tcode, const nexus_message& m, int32_t r) {
    const bool src1 = m.source != 0;
    const uint64_t p1 = m.packets[0] >> 10;
    const uint32_t field = uint32_t(p1 >> 3);
    uint32_t& address = src1 ? d1 : d0;
    // Messages 13 and 14 bring a full address, the others a difference: after 0x40001000 a field
    // of 4 gives 0x40001004, and then 0xC gives 0x40001008.
    if (tcode == 13 || tcode == 14) {
        address = field;
        if (src1) dsync = 1;
        else d0sync = 1;
    } else {
        address ^= field;
    }
    flow_entry& e = entry(r);
    e.flow |= fw_data_access;
    if (tcode == 5 || tcode == 13) e.flow |= fw_data_write;
    // Bit 6 marks an access of another source; assign_data and nexus_flow_read test it.
    e.size_code = uint8_t(dsz_bytes[p1 & 7] | (src1 ? 0x40 : 0));
    e.data_value = uint32_t(m.packets[1]);
    e.decoder[0] = uint32_t(m.packets[1] >> 32);
    e.data_address = address;
    e.data_class = data_class;
    const bool known = src1 ? dsync == 1 : d0sync == 1;
    // The address is shown only after a full one has been seen, as the XOR of differences alone
    // has no known base.
    if (known) e.flow |= fw_data_address;
    if (!src1) {
        // The first record is noted while the count is still 0, so the order of these two lines
        // matters.
        if (!pending) first_pending = r;
        ++pending;
    }
}

void decoder::error_message(const nexus_message& m, int32_t r) {
    const uint32_t ecode = uint32_t(m.packets[0] >> 10) & 0x1F;
    flow_entry& e = entry(r);
    // Codes 0, 2 and 6 mark an error but leave the program flow valid, and 2 also tells
    // assign_data to stop placing data. Codes 1, 7, 8 and 24 go on to the gap handling below.
    switch (ecode) {
    case 0:
    case 6: e.flow |= fw_port_error, e.decoder_word = 0; return;
    case 2: e.flow |= fw_port_error | nexus_ecode2_mark, e.decoder_word = 0; return;
    case 5: return;
    case 1:
    case 7:
    case 8:
    case 24: break;
    default: return lose(run_start);
    }
    ++f.fifofull_increment;
    e.flow |= fw_port_error;
    e.decoder_word = 0;
    if (sync != nsy_synced) return;
    if (run_start >= 0) {
        e.flow |= fw_gap;
        // Lost clocks: the messages before the error ...
        uint32_t before = 0;
        int programs = 0, datas = 0;
        // Goes back until 16 program or 16 data messages are seen. Messages of another source add
        // to the clocks but not to either limit.
        for (int32_t k = r - 1; k >= 0 && programs < estimate_messages && datas < estimate_messages; --k) {
            int kind = 0;
            const int len = nexus_message_length(f, s, k, &kind);
            if (len < 0) continue;
            before += uint32_t(len);
            if (kind == 0) ++programs;
            else if (kind == 1) ++datas;
        }
        // ... and those after it up to the next sync message.
        uint32_t after = 0;
        bool indirect = false;
        const int64_t resume =
            nexus_find_sync(f, s, r + 1, std::min(s.record_count, r + 1 + sync_search_records), &after, &indirect);
        if (resume >= 0) {
            // The address found also becomes the base for relative messages that follow.
            full = uint32_t(resume);
            e.program = full & ~1u;
            e.program_class = pc_class;
        } else {
            e.program = unknown;
        }
        const uint32_t clocks = uint16_t((before + after) * cfg.mcko_factor);
        // The low 14 bits hold the clocks and bit 14 an indirect resume: 40 + 24 samples at factor
        // 2 are 128, giving 0x80 or 0x4080.
        e.decoder_word = uint16_t((clocks & 0x3FFF) | (indirect ? 0x4000 : 0));
        flow_entry& run = entry(run_start);
        (void)run;
        if (pending) {
            uint32_t a = pc;
            // The length 0x10000 selects the error mode of assign_data: the end of the run is
            // unknown, so the data messages themselves show how far execution got.
            assign_data(run_start, r, &a, 0x10000, 0);
            pc = a;
        }
    }
    sync = nsy_lost;
    run_start = r;
    pending = 0, first_pending = -1;
}

void decoder::source1(int tcode, const nexus_message& m, int32_t r) {
    if (tcode == 5 || tcode == 6 || tcode == 13 || tcode == 14) return data_message(tcode, m, r);
    if (tcode == 15) return;
    if (tcode == 8) {
        const uint32_t ecode = uint32_t(m.packets[0] >> 10) & 0x1F;
        if (ecode == 5) return;
        if (ecode == 2 || ecode == 6 || ecode == 8) {
            entry(r).flow |= fw_port_error;
            // Data of this source was lost, so its addresses are not shown until the next full
            // one. The program flow goes on.
            dsync = 2;
            return;
        }
        entry(r).flow |= fw_flow_error;
        ++errors;
        dsync = 2;
        // Unlike lose, this marks the message's own record, so the error is counted even with no
        // run open.
        sync = nsy_lost;
        run_start = -1;
        return;
    }
    lose(run_start);
}

void decoder::watchpoint(uint32_t hit, int32_t r) {
    int w = -1;
    // Exactly one hit bit is accepted; a combination such as 3 counts as lost flow.
    if (hit == 1) w = 0;
    else if (hit == 2) w = 1;
    else if (hit == 4) w = 2;
    else if (hit == 8) w = 3;
    if (w < 0) return lose(run_start);
    const flow_watchpoint& wp = cfg.watchpoints[w];
    // No runs are written after a stopping watchpoint until a message with a full address arrives.
    if (wp.stop) sync = nsy_stopped;
    if (wp.address != unknown) {
        flow_entry& e = entry(r);
        e.flow |= 0x80400000u;
        e.program = wp.address;
        e.program_class = wp.access_class;
        e.count = 4;
        e.decoder[1] = unknown;
    }
}

// Places the pending source-0 data messages of records [first_pending, e)
// on the loads and stores of the run that starts at the run start record.
void decoder::assign_data(int32_t a, int32_t e, uint32_t* address, uint32_t bytes, uint32_t history) {
    // Error mode writes no pieces; it just advances the address past the accesses that the
    // messages prove.
    const bool error_mode = bytes == 0x10000;
    uint32_t at = *address, piece_start = at, piece_bytes = 0, piece_taken = 0;
    int hist_pos = 0, piece_pos = 0;
    int32_t j = first_pending;
    uint32_t left = pending;
    uint32_t walked = 0;
    std::vector<int32_t> marked;
    const int32_t run0 = a;
    // Placement is all or nothing for a known run: when it fails, the pieces and marks written so
    // far are removed and the run goes back to one entry at its first record.
    auto undo = [&] {
        for (int32_t k = run0; k <= e && k < end; ++k)
            if (k != run0) entry(k).flow &= ~(fw_executed | fw_data_assigned);
        for (int32_t k : marked) entry(k).flow &= ~assigned_mark;
        if (!error_mode) {
            flow_entry& r0 = entry(run0);
            r0.flow = (r0.flow | fw_executed) & ~fw_data_assigned;
            r0.program = *address;
            r0.count = uint16_t(bytes);
            r0.decoder[1] = history;
        }
    };
    uint32_t limit = error_mode ? history_walk_limit : bytes;
    while (left && walked < limit) {
        const insn i = lookup(at, pc_class);
        if (i.kind < 0) return undo();
        walked += i.length;
        piece_bytes += i.length;
        uint32_t next = at + i.length;
        if (i.conditional()) {
            // With this source flag set, error mode stops at a conditional branch, whose direction
            // is unknown. Otherwise it assumes the branch is not taken.
            if (error_mode && (s.flags & 0x2000)) {
                *address = at;
                return;
            }
            if (!error_mode && (history >> hist_pos & 1)) {
                next = i.target;
                if (piece_pos < 32) piece_taken |= 1u << piece_pos;
            }
            ++hist_pos;
            ++piece_pos;
        } else if (i.direct() && (i.kind & ccl_branch)) {
            next = i.target;
        }
        uint32_t need = i.data & 0x7F;
        const bool store = i.data & code_data_store;
        int32_t last_used = -1;
        // One instruction may need several messages: an 8-byte load takes two of 4 bytes, with the
        // need going from 8 to 4 to 0.
        while (need && left) {
            if (j >= e || j < 0) return error_mode ? void(*address = next) : undo();
            const flow_entry& je = entry(j);
            uint32_t kind = 0;
            // Records already decoded are judged by their flags. Others, among them records past
            // the block end that yield the empty scratch entry, are read from the raw message.
            if (je.flow & (fw_executed | fw_data_access | nexus_ecode2_mark)) {
                if (je.flow & nexus_ecode2_mark) kind = nexus_ecode2_mark;
                else if (je.flow & fw_data_access)
                    kind = (je.size_code & 0x3F) | (je.flow & fw_data_write ? 0x5000000u : 0x1000000u);
                if (je.size_code & 0x40) kind = 0;  // source 1
            } else {
                kind = nexus_data_message_kind(f, s, j);
            }
            // Data messages were lost at this point, so the rest cannot be paired reliably and
            // placing ends without an undo.
            if (kind == nexus_ecode2_mark) {
                left = 0;
                break;
            }
            if (!(kind & 0x1000000u)) {
                ++j;
                continue;
            }
            // A read message on a store, or the reverse, shows that the pairing has slipped.
            if (bool(kind & 0x4000000u) != store) return error_mode ? void(*address = next) : undo();
            entry(j).flow |= assigned_mark;
            marked.push_back(j);
            const uint32_t size = kind & 0xFF;
            need = size >= need ? 0 : need - size;
            last_used = j;
            ++j;
            --left;
        }
        at = next;
        if (last_used >= 0 && !error_mode) {
            // Split the run after this instruction.
            flow_entry& pe = entry(a);
            // The piece up to this instruction stays on its record and the next piece starts on
            // the data message's record. With 32 bytes from 0x1000 and a load at 0x1008, the first
            // gets 12 bytes and the data record 20 bytes from 0x100C.
            pe.flow |= fw_executed | fw_data_assigned;
            pe.program = piece_start;
            pe.program_class = pc_class;
            pe.count = uint16_t(piece_bytes);
            pe.decoder[1] = piece_taken;
            a = last_used;
            piece_start = at;
            piece_bytes = 0;
            piece_taken = 0;
            piece_pos = 0;
        }
    }
    if (error_mode) {
        *address = at;
        return;
    }
    // Messages left over mean that the run has too few loads and stores to explain them.
    if (left) return undo();
    // The rest of the run goes to the last piece's record.
    const uint32_t rest = bytes > walked ? bytes - walked : 0;
    flow_entry& pe = entry(a);
    if (a != run0 || rest) {
        pe.flow |= fw_executed | fw_data_assigned;
        pe.program = piece_start;
        pe.program_class = pc_class;
        pe.count = uint16_t(piece_bytes + rest);
        // Branches not walked yet follow the ones of this piece: history 0b1011 with two branches
        // used, one of them taken in this piece, gives 1 | 0b100 = 0b101.
        pe.decoder[1] = piece_taken | (history >> hist_pos << piece_pos);
    }
}

}  // namespace

// Prepares the state for decoding from the given record. Anywhere but at record 0 the flow begins
// unsynced; at record 0 a given start address, or else the target's program counter, makes it
// synced at once.
void nexus_flow_begin(flow_layer& f, trace_source&, flow_decoder_state& st, int32_t record) {
    st = flow_decoder_state{};
    st.w[0] = nsy_initial;
    st.set_next(record);
    st.w[2] = unknown;
    st.pc() = unknown;
    st.pc_class() = code_target_class;
    st.w[5] = unknown;  // run start record
    st.w[10] = unknown;  // first pending data record
    st.w[11] = unknown;
    if (record != 0) return;
    uint32_t start = unknown, cls = code_target_class;
    if (f.flow_start_given()) {
        start = f.flow_start.offset;
        cls = code_target_class | (f.flow_start.access_class & set_bits);
    } else if (f.settings.target_pc != unknown) {
        start = f.settings.target_pc;
    }
    if (start == unknown) return;
    st.pc() = start;
    st.pc_class() = cls;
    // The start also serves as the base for the first relative message.
    st.w[6] = start;
    st.w[0] = nsy_synced;
    // The code from the known start up to the first message is a run too:
    // it goes to the first record.
    st.w[5] = 0;
}

// Decodes messages until the end record and then looks ahead far enough to close the open run.
// Returns the number of flow errors, or -1 when the code cannot be read now.
int nexus_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    decoder d(f, s, end);
    d.load(st);
    // The block layer sets a known start after the begin callback.
    if (st.next() == 0 && d.sync == nsy_synced && d.run_start < 0 && d.pc != unknown) {
        d.run_start = 0;
        d.full = d.pc;
    }
    int32_t r = st.next();
    bool saved = false;
    int look = 0;
    while (true) {
        // If the look-ahead has begun, the state is already stored and must not be overwritten.
        if (r >= s.record_count) {
            if (!saved) d.store(st, r);
            break;
        }
        if (r >= end && !saved) {
            // The state is stored before the look-ahead changes it, since the next block starts
            // from here. The position may lie past the end record when a message crosses the
            // border.
            d.store(st, r);
            saved = true;
            d.beyond = true;
            look = 1;
            // Without sync there is no open run to complete.
            if (d.sync != nsy_synced) break;
        }
        nexus_message m;
        const int t = nexus_read_message(f, s, r, m);
        if (t == -1) {
            ++r;
            continue;
        }
        if (t == -2) {
            if (d.beyond) break;
            d.lose(d.run_start);
            ++r;
            continue;
        }
        const uint32_t p1 = uint32_t(m.packets[0] >> 10);
        bool stop = false;
        if (d.beyond) {
            const bool src0 = m.source == 0;
            const bool program = src0 && (t == 3 || t == 4 || t == 11 || t == 12 || t == 27 || t == 28 || t == 29 || t == 33);
            const bool status0 = src0 && t == 0 && (p1 & 0xFF) == 0;
            const uint32_t ecode = p1 & 0x1F;
            const bool overflow = src0 && t == 8 && (ecode == 1 || ecode == 7 || ecode == 8 || ecode == 24);
            // These messages close or restart the run, so they are still handled below and the
            // loop ends after them.
            if (program || status0 || (overflow && d.sync == nsy_synced)) {
                stop = true;
            } else if (t == 5 || t == 6 || t == 13 || t == 14 || t == 8 || t == 15) {
                const bool data = t != 8 && (t != 15 || !src0);
                // Data messages get a far larger limit while synced, as many of them can belong to
                // a single run.
                const int limit = data && d.sync == nsy_synced ? lookahead_data_messages : lookahead_messages;
                if (++look >= limit) break;
            }
        }
        const int errors_before = d.errors;
        if (m.source != 0) {
            d.source1(t, m, r);
        } else {
            switch (t) {
            case 0:
                if ((p1 & 0xFF) == 0) {
                    flow_entry& e = d.entry(r);
                    e.flow |= fw_overflow_mark;
                    // Zero here, against all ones for a watchpoint, decides which cycle bit
                    // nexus_flow_read sets for the overflow mark.
                    e.decoder[1] = 0;
                    d.run_start = r;
                } else if ((p1 & 0xFF) != 4 && (p1 & 0xFF) != 8 && (p1 & 0xFF) != 128) {
                    d.lose(d.run_start);
                }
                break;
            case 2:
            case 58: break;
            case 3:
            case 4:
            case 11:
            case 12: d.sequential(t, m, r); break;
            case 5:
            case 6:
            case 13:
            case 14: d.data_message(t, m, r); break;
            case 8: d.error_message(m, r); break;
            case 15: d.watchpoint(p1, r); break;
            case 27:
                if ((p1 & 0xF) <= 1) d.history_run(t, m, r);
                else d.lose(d.run_start);
                break;
            case 28:
            case 29: d.history_run(t, m, r); break;
            case 33: {
                const uint32_t ev = p1 & 0xF;
                if (ev == 0 || ev == 1 || ev == 4 || ev == 14 || ev == 15) d.history_run(t, m, r);
                else d.lose(d.run_start);
                break;
            }
            default: d.lose(d.run_start); break;
            }
        }
        if (d.fatal) return -1;
        // The next block's decode sees these messages again and counts them.
        if (d.beyond) d.errors = errors_before;
        // Continuation records of the message are no message starts.
        r += m.records;
        if (stop) break;
    }
    return d.errors;
}

flow_filter nexus_flow_filter() { return {nexus_flow_begin, nexus_flow_decode, flow_clear_block}; }

// Reads the parent's record and, if decoding is asked for, decodes the block on first use and lays
// the flow entry over it. A record outside the source or without flow is passed on as the parent
// gave it.
int nexus_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    if (!s.parent) return trr_no_access;
    const int parent_result = trace_source_read(*s.parent, n, out, flags);
    if (!(flags & frf_decode) || parent_result != trr_ok) return parent_result;
    flow_layer& f = flow_layer_of(s);
    const int32_t i = n - trace_source_first(s);
    if (i < 0 || i >= s.record_count || !s.flow) return 0;
    if (!flow_decoded_entry(s, i)) {
        const int r = flow_decode_range(f, s, i, flags, nexus_flow_filter());
        if (r != frr_done) return r;
    }
    // Looked up again because the decode above may just have created the entry.
    const flow_entry* e = flow_decoded_entry(s, i);
    if (!e) return 0;
    out.flow_byte = uint8_t(e->flow >> 24);
    if (!e->flow) return 0;
    uint32_t k = out.cycle;
    if (e->flow & fw_flow_error) k |= fcy_flow_error;
    if (e->flow & fw_overflow_mark) k |= e->decoder[1] == unknown ? 0x20000000u : fcy_overflow_mark;
    if (e->flow & fw_executed) {
        // The record's address is the instruction's (the message record
        // under it carries none); a data access below puts its own.
        out.program = {e->program, e->program_class};
        out.second = out.program;
        out.address = out.program;
        out.status &= uint8_t(~trs_valid);
        k = (k & ~uint32_t(tcy_no_cycle)) | fcy_fetch | fcy_executed;
        if (!(e->flow & fw_data_assigned)) k |= fcy_run;
        if (e->flow & fw_exception) k |= fcy_exception;
        out.instruction_bytes = e->count;
        // The 32 history bits are split into two 16-bit words, the low half first.
        out.flow_words[1] = uint16_t(e->decoder[1]);
        out.flow_words[2] = uint16_t(e->decoder[1] >> 16);
        // The cycle word is written back before the marker call and read again after it, so that
        // changes made there are kept.
        out.cycle = k;
        flow_apply_markers(f, out);
        k = out.cycle;
    } else if (e->flow & (fw_port_error | fw_exception | fw_gap)) {
        out.status &= uint8_t(~trs_valid);
        if (e->flow & (fw_port_error | fw_gap)) {
            out.flow_byte |= 0x40;
            k |= (e->flow & fw_gap) ? 0x2000004u : 0x2000000u;
            out.second = {e->program, e->program_class};
            // The second address shows where the flow resumes after a gap, and the word holds the
            // estimate of lost clocks.
            out.flow_words[0] = e->decoder_word;
        }
        if (e->flow & fw_exception) k |= fcy_exception;
        out.instruction_bytes = 0;
    }
    if (e->flow & fw_data_access) {
        // Byte lanes are filled from the top bit: size 1 gives 0x80, 2 gives 0xC0, 4 gives 0xF0
        // and 8 gives 0xFF. The test below keeps larger sizes out of the table.
        static constexpr uint8_t lanes[9] = {0, 0x80, 0xC0, 0xE0, 0xF0, 0, 0, 0, 0xFF};
        const uint8_t size = e->size_code & 0x3F;
        out.size = size;
        out.width = size;
        out.lanes = size <= 8 ? lanes[size] : 0;
        k &= ~0x1000008u;
        if (e->size_code & 0x40) {
            k |= fcy_no_address | fcy_dma;
        } else {
            k |= fcy_synth_access;
            // Source-0 accesses that could not be placed on an instruction get an additional cycle
            // bit.
            if (!(e->flow & assigned_mark)) k |= 0x400u;
        }
        if (e->flow & fw_data_write) k |= fcy_write;
        // Word 0 is the upper half of the value and word 1 the lower.
        trace_record_set_data_word(out, 0, e->decoder[0]);
        trace_record_set_data_word(out, 1, e->data_value);
        if (e->flow & fw_data_address) {
            // A known address overrides the no-address mark set above for another source, and
            // replaces the program address of an executed run.
            k &= ~uint32_t(fcy_no_address);
            out.address = {e->data_address, e->data_class};
            out.access = out.address;
        }
    }
    out.cycle = k;
    // Runs last, when the cycle word and the addresses of the record are complete.
    flow_mark_task_switch(f, out);
    return 0;
}

}  // namespace ksx
