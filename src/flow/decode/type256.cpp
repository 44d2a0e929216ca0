// The type-256 Nexus flow filter of MPC5xx and MPC8xx cores.
#include "flow/decode/type256.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "flow/decode/decode_common.h"
#include "flow/decode/fingerprints.h"
#include "flow/default_flow.h"

namespace ksx {

namespace {

// Doubles as the "no address" mark and as minus one: the state words for the run start and the
// first pending record hold it, and load turns it into -1 there.
constexpr uint32_t unknown = 0xFFFFFFFFu;
constexpr uint32_t data_class = 0x21100000u;
// The longest run close_run accepts. An indirect message may pass its own check with 1023 and
// still be refused, because counting the branch makes it 1024.
constexpr int max_count = 1023;
// Bounds the loops that step through code, so a walk that finds no stopping point ends after 1024
// instructions.
constexpr int walk_limit = 1024;
// The saved decoder state keeps these slots in words 9 to 16 with other values right behind them,
// so a larger stack needs a new state layout.
constexpr int return_stack = 8;
// These limits bound how many records a look-ahead, or the backward walk of a correction, may
// visit.
constexpr int32_t status_search_records = 64;
constexpr int32_t stop_search_records = 16;
constexpr int32_t gap_search_records = 256;
constexpr int32_t correction_walk_records = 1024;
constexpr uint32_t external_interrupt = 0xFFF00500u;
constexpr uint32_t compressed_code_class = 0x11070000u;

// Only tsy_synced lets branch messages close a run, and tsy_stopped lets the next sync message
// close one. The other states differ in how they were reached, not in how this decoder treats
// them.
enum t256_sync : uint8_t {
    tsy_synced = 1,
    tsy_lost = 2,
    tsy_gap = 3,
    tsy_stopped = 4,
    tsy_no_estimate = 5,
};

// Keeps the low bits and copies the top one upwards. The 23-bit word address 0x7C0140 has bit 22
// set, becomes 0xFFFC0140, and times 4 gives 0xFFF00500. The 32-bit case is split off because a
// shift by 32 is undefined.
uint32_t sext(uint64_t v, int bits) {
    const uint32_t m = bits >= 32 ? unknown : (1u << bits) - 1;
    uint32_t x = uint32_t(v) & m;
    if (bits < 32 && (x >> (bits - 1) & 1)) x |= ~m;
    return x;
}

// Reads the undecoded record from the parent source. On failure the output buffer is left
// untouched, so callers that go on must have cleared it first.
bool raw_record(trace_source& s, int32_t n, uint8_t out[t256_record_bytes]) {
    if (n < 0 || n >= s.record_count) return false;
    trace_record r;
    if (flow_read_parent(s, n, r, 0) != trr_ok) return false;
    std::memcpy(out, r.samples, t256_record_bytes);
    return true;
}

bool mdo2(const flow_settings& cfg) { return cfg.nexus_width == fnw_mdo2; }

uint32_t le32(const uint8_t* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }

}  // namespace

// Silent unless diagnostics are on and a print service exists. Longer text is cut to fit the line
// buffer, terminator included.
void flow_fixup_report(flow_layer& f, const char* format, ...) {
    if (!f.settings.flow_diagnostics || !f.services.area_print) return;
    char line[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    f.services.area_print(f.services.context, line);
}

// Assembles the message that starts in record n, which may spill into the next record but no
// further. The result is the message code, -1 when the record is unreadable or starts no message,
// and -2 when the message cannot be put together.
int message_kind_at(flow_layer& f, trace_source& s, int32_t n, t256_message& m) {
    m = t256_message{};
    uint8_t b[t256_record_bytes];
    if (!raw_record(s, n, b) || !(b[11] & t256_start)) return -1;
    uint8_t nb[t256_record_bytes] = {};
    const bool have_next = raw_record(s, n + 1, nb);
    // A stop needs both flag bits and a readable next record whose first byte is zero; at the last
    // record of the source it is therefore not recognized.
    m.stop = (b[11] & (t256_start | t256_stop)) == (t256_start | t256_stop) && have_next && nb[0] == 0;
    const int tag = b[0] & 0x3F;
    if (tag == 41 || tag == 42) {
        // Vendor data messages come whole in one record.
        m.tcode = tag;
        m.packets[0] = b[0], m.bits[0] = 8;
        m.packets[1] = le32(b + 1), m.bits[1] = 32;
        m.packets[2] = le32(b + 5), m.bits[2] = 32;
        m.count = 3;
        return tag;
    }
    uint32_t vals[64];
    bool marks[64];
    int samples = 0, width = 8;
    if (!mdo2(f.settings)) {
        // Nine samples have two mark bits each, 18 bits spread over bytes 9, 10 and the low end of
        // 11. Only the lower bit of a pair is used: sample 4 takes bit 8, which is the lowest bit
        // of byte 10.
        const uint32_t pairs = uint32_t(b[9]) | uint32_t(b[10]) << 8 | uint32_t(b[11] & 3) << 16;
        for (int i = 0; i < 9; ++i) vals[i] = b[i], marks[i] = pairs >> (2 * i) & 1;
        samples = 9;
        // Two marks in a row end a message, so marks on the last two samples mean that nothing has
        // to be fetched from the next record.
        if (!(marks[7] && marks[8])) {
            if (!have_next) return -2;
            // When the next record starts a message of its own, its first sample only serves as a
            // closing mark here. Otherwise its first three samples continue this message.
            if (nb[11] & t256_start) {
                vals[9] = nb[0], marks[9] = true;
                samples = 10;
            } else {
                for (int i = 0; i < 3; ++i) vals[9 + i] = nb[i], marks[9 + i] = nb[9] >> (2 * i) & 1;
                samples = 12;
            }
        }
    } else {
        width = 2;
        uint64_t stream = 0;
        for (int i = 0; i < 7; ++i) stream |= uint64_t(b[i]) << (8 * i);
        stream |= uint64_t(b[7] & 0xF) << 56;
        // A record holds 30 two-bit values but only 29 marks. The mark of value 29 comes from the
        // next record, which is why the marks are extended from bit 29 and the values from index
        // 30.
        uint64_t mseo = uint64_t(b[7] >> 4) | uint64_t(b[8]) << 4 | uint64_t(b[9]) << 12 | uint64_t(b[10]) << 20 |
                        uint64_t(b[11] & 1) << 28;
        samples = 29;
        int total = 29;
        uint64_t more = 0;
        if (!((mseo >> 27 & 1) && (mseo >> 28 & 1))) {
            if (!have_next) return -2;
            for (int i = 0; i < 5; ++i) more |= uint64_t(nb[i]) << (8 * i);
            if (nb[11] & t256_start) {
                // The next record starts another message, so marks 29 to 31 are taken as set,
                // which ends a message still open at that point.
                mseo |= uint64_t(7) << 29;
                total = 32;
            } else {
                // A continuation adds 20 values to the 30 already held, giving 50 samples in all.
                mseo |= (uint64_t(nb[7]) | uint64_t(nb[8]) << 8 | uint64_t(nb[9]) << 16) << 29;
                total = 50;
            }
        }
        for (int i = 0; i < total; ++i) {
            if (i < 30) vals[i] = uint32_t(stream >> (2 * i)) & 3;
            else vals[i] = uint32_t(more >> (2 * (i - 30))) & 3;
            marks[i] = mseo >> i & 1;
        }
        samples = total;
    }
    // A marked sample closes a packet, and a second mark directly after it ends the message, its
    // value being ignored. With 8-bit samples 0x44 marked, 0x12 unmarked, 0x03 marked and one more
    // marked, packet 0 is 0x44, packet 1 is 0x0312 with 16 bits, and the code is 0x44 & 0x3F = 4.
    uint64_t packet = 0;
    int bits = 0;
    bool previous_mark = false;
    for (int i = 0; i < samples; ++i) {
        if (marks[i] && previous_mark) {
            m.tcode = int(m.packets[0] & 0x3F);
            return m.tcode;
        }
        // Samples beyond 64 bits are dropped, since shifting that far is undefined; the stored
        // width is capped to match.
        if (bits < 64) packet |= uint64_t(vals[i]) << bits;
        bits += width;
        if (marks[i]) {
            // Three packets are the most a message may have, so a fourth makes it unreadable
            // instead of being written past the third.
            if (m.count == 3) return -2;
            m.packets[m.count] = packet;
            m.bits[m.count] = std::min(bits, 64);
            ++m.count;
            packet = 0, bits = 0;
        }
        previous_mark = marks[i];
    }
    return -2;
}

// Tells whether the address is an exception vector and may rewrite it. Callers that need the
// reported address as a base for later messages must save it before the call.
int exception_vector_slot(const flow_settings& cfg, uint32_t* address) {
    const uint32_t a = *address;
    if (!cfg.vectors.empty()) {
        if (flow_in_ranges(cfg.vectors, a)) return 1;
        // With configured vectors, an address at the high default base is moved into the first
        // range, 8 bytes per vector: 0xFFF00500 has index 5 and becomes the range start plus 40.
        if ((a & ~0x1F00u) == 0xFFF00000u) {
            *address = cfg.vectors.front().start + 8 * ((a >> 8) & 0x1F);
            return 1;
        }
        return 0;
    }
    // Without configured vectors only multiples of 0x100 up to 0x1F00 count, at base 0 or
    // 0xFFF00000. 0x1300 qualifies, while 0x1304 leaves a remainder of 4 and does not.
    const uint32_t base = a & ~0x1F00u;
    return base == 0 || base == 0xFFF00000u;
}

namespace {

// One looked-up instruction. A negative kind means the code could not be read; test it before
// using next, which is filled in for ordinary code even then.
struct t256_insn {
    int32_t kind = -1;
    uint32_t target = 0;
    uint32_t next = 0;  // the following instruction's address
    uint8_t data = 0;
    bool direct() const { return kind >= 0 && !(kind & ccl_no_target); }
    bool unconditional_direct() const { return direct() && (kind & ccl_branch); }
    bool link() const { return kind >= 0 && (kind & ccl_link) && kind != ccl_plain && (kind < 256); }
};

// The low byte of the class is ignored, so classes that differ only there count as compressed too.
bool compressed_class(uint32_t cls) { return (cls & 0xFFFFFF00u) == compressed_code_class; }

// Compressed code is stepped through the decompressed lists, other code
// by words through the code lines.
t256_insn lookup(flow_layer& f, uint32_t a, uint32_t cls = code_target_class) {
    t256_insn i;
    if (compressed_class(cls)) {
        i.kind = code_list_lookup(f.pool, f.services, a, cls, &i.target, &i.next, &i.data, nullptr);
        return i;
    }
    i.kind = code_line_lookup(f.pool, f.services, a, cls, &i.target, nullptr, &i.data);
    i.next = a + 4;
    return i;
}

// The address n instructions after a, or unknown when the code cannot be
// read.
uint32_t advance(flow_layer& f, uint32_t a, uint32_t cls, int n) {
    // Ordinary code is not read here, so an unreadable address shows up only in the lookup that
    // follows. Compressed instructions have no fixed step and must be visited one by one.
    if (!compressed_class(cls)) return a + 4 * uint32_t(n);
    for (int k = 0; k < n && a != unknown; ++k) {
        const t256_insn i = lookup(f, a, cls);
        a = i.kind < 0 ? unknown : i.next;
    }
    return a;
}

bool stops_indirect(int32_t k) {
    return k == ccl_bclr || k == ccl_bclr_link || k == ccl_bcctr || k == ccl_bcctr_link || k == ccl_rfi ||
           k == ccl_rfci || k == ccl_mtmsr || k == ccl_isync || k == ccl_mtspr_ictrl;
}

}  // namespace

// Walks the code from the address. Mode 2 stops when the address reaches
// the target; an unconditional direct branch always stops; indirect
// branches, rfi, mtmsr, isync and ICTRL moves stop unless mode is 0; other
// branches stop in mode 3, or in mode 0 at the target; a plain instruction
// stops in mode 3 when the next address is the target (it is counted).
int code_path_distance(flow_layer& f, uint32_t address, uint32_t target, int mode, uint32_t access_class) {
    // The result leaves out the instruction the walk stopped at, except in the plain case of mode
    // 3. With a direct branch to the target as the third instruction, mode 0 returns 2 and the
    // caller adds 1 to get a run of 3.
    uint32_t a = address;
    for (int n = 0; n < walk_limit; ++n) {
        if (mode == 2 && a == target) return n;
        const t256_insn i = lookup(f, a, access_class);
        if (i.kind < 0) return -1;
        if (i.unconditional_direct()) return n;
        if (stops_indirect(i.kind)) {
            // Mode 0 looks for a direct branch, so indirect ones on the way are passed over as not
            // taken.
            if (mode != 0) return n;
        } else if (i.direct()) {
            // In mode 0 a conditional branch that leads elsewhere is likewise taken as fallen
            // through.
            if (mode == 3 || (mode == 0 && i.target == target)) return n;
        } else if (mode == 3 && i.next == target) {
            return n + 1;
        }
        a = i.next;
    }
    return -1;
}

// Stops at a branch, a data access or unreadable code, without counting that instruction.
int count_plain_instructions(flow_layer& f, uint32_t address) {
    int n = 0;
    for (uint32_t a = address; n < walk_limit; a += 4, ++n) {
        const t256_insn i = lookup(f, a);
        if (i.kind != ccl_plain || i.data) break;
    }
    return n;
}

// Searches records from up to but not including to. The result is 64 bits wide so that an address
// in the top half of memory stays positive and cannot be mistaken for the -1 of a failed search.
int64_t find_next_sync_address(flow_layer& f, trace_source& s, int32_t from, int32_t to) {
    for (int32_t r = from; r < to; ++r) {
        t256_message m;
        const int t = message_kind_at(f, s, r, m);
        // An unreadable message ends the search, because what it hides could have been the sync
        // itself.
        if (t == -2) return -1;
        if (t == 12) return int64_t(sext(m.packets[1], 23) * 4u);
        if (t == 61) {
            if (!(f.services.core(f.services.context) & fcb_ccomp)) return -1;
            // The setting decides the message layout: either the address sits in packet 1 behind a
            // count, or it fills packet 0 above the low 8 bits.
            return int64_t(f.settings.ptsm ? uint32_t(m.packets[1] >> 2) : uint32_t(m.packets[0] >> 8));
        }
    }
    return -1;
}

// Adds up cycles until the next sync message: one per message, and the configured length plus 2
// more for each further overflow. With a length of 10, two ordinary messages and one overflow give
// 1 + 1 + 1 + 12 = 15. On failure the cycles stay 0 and the result is -1.
int64_t estimate_overflow_gap(flow_layer& f, trace_source& s, int32_t from, int32_t to, uint32_t* cycles,
                              bool* indirect) {
    *cycles = 0;
    *indirect = false;
    uint32_t sum = 0;
    for (int32_t r = from; r < to; ++r) {
        t256_message m;
        const int t = message_kind_at(f, s, r, m);
        if (t == -1) continue;
        if (t == -2) return -1;
        if (t == 11 || t == 12) {
            *cycles = sum;
            *indirect = t == 12;
            return int64_t(sext(m.packets[1], 23) * 4u);
        }
        sum += 1;
        const uint64_t ecode = m.f1();
        if (t == 8 && (ecode == 1 || ecode == 7)) sum += f.settings.overflow_length + 2u;
    }
    return -1;
}

namespace {

// Holds the decoding state between messages. A run is the code executed from pc since the record
// run_start; its length is known only when a later message closes it, and the result is then
// written back to the entry of run_start.
struct t256_decoder {
    flow_layer& f;
    trace_source& s;
    const flow_settings& cfg;
    // Entries from here on belong to a later decode; writes to them land in scratch.
    int32_t end;
    // dstate is 1 once a data message has given a full address and 2 after an error that breaks
    // the chain of relative ones. Data addresses are reported only while it is 1.
    uint8_t sync = tsy_lost, dstate = 0;
    int32_t run_start = -1;
    // full is the last reported program address and daddr the last data address; relative messages
    // are exclusive-ored with them.
    uint32_t pc = unknown, pc_class = code_target_class, full = 0, daddr = 0;
    uint32_t stack[return_stack] = {};
    uint32_t sp = 0;
    // Data messages seen since the run began, and the record of the first one.
    uint32_t pending = 0;
    int32_t first_pending = -1;
    // The run closed last, kept so that a correction can move pc back into it.
    uint32_t last_start = unknown, last_count = 0;
    int errors = 0;
    // Set when the code cannot be read in a way that makes going on pointless; the decode loop
    // then returns -1.
    bool fatal = false;
    flow_entry scratch;

    t256_decoder(flow_layer& fl, trace_source& so, int32_t e) : f(fl), s(so), cfg(fl.settings), end(e) {}

    // Must mirror store word for word, since a decode resumes from what the previous one saved.
    void load(const flow_decoder_state& st) {
        sync = uint8_t(st.w[0]), dstate = uint8_t(st.w[0] >> 8);
        pc = st.w[3], pc_class = st.w[4];
        run_start = int32_t(st.w[5]), full = st.w[6], daddr = st.w[7], sp = st.w[8];
        for (int i = 0; i < return_stack; ++i) stack[i] = st.w[9 + i];
        pending = st.w[17], first_pending = int32_t(st.w[18]);
        last_start = st.w[19], last_count = st.w[20];
    }
    void store(flow_decoder_state& st, int32_t next) const {
        st.w[0] = uint32_t(sync) | uint32_t(dstate) << 8;
        st.set_next(next);
        st.w[3] = pc, st.w[4] = pc_class;
        st.w[5] = uint32_t(run_start), st.w[6] = full, st.w[7] = daddr, st.w[8] = sp;
        for (int i = 0; i < return_stack; ++i) st.w[9 + i] = stack[i];
        st.w[17] = pending, st.w[18] = uint32_t(first_pending);
        st.w[19] = last_start, st.w[20] = last_count;
    }

    // For records outside the decoded range this returns a freshly cleared scratch entry, so
    // reading ahead can finish an open run without touching foreign entries. All such references
    // share one object, and the next call wipes it.
    flow_entry& entry(int32_t r) {
        if (r < 0 || r >= end) {
            scratch = flow_entry{};
            return scratch;
        }
        return flow_entry_at(f, s, r);
    }

    // The stack is a ring: a ninth push overwrites the oldest address.
    void push(uint32_t a) {
        stack[sp % return_stack] = a;
        sp = (sp + 1) % return_stack;
    }
    // There is no check for an empty stack. From position 0 it steps back to slot 7 and returns
    // whatever is there, which is 0 at the start of a decode.
    uint32_t pop() {
        sp = (sp + return_stack - 1) % return_stack;
        return stack[sp];
    }

    // The error is marked where the open run began, because that is the stretch whose length is
    // now unknown. Without an open run nothing is marked or counted.
    void lose() {
        if (run_start >= 0) {
            entry(run_start).flow |= fw_flow_error;
            ++errors;
        }
        run_start = -1;
        sync = tsy_lost;
    }
    bool code_failed() {
        if (flow_code_fatal(f)) fatal = true;
        else lose();
        return false;
    }
    bool synced() const { return sync == tsy_synced && run_start >= 0; }

    // Closes the run that began at the run-start record with `count`
    // instructions; the current record becomes the run start.
    bool close_run(int count, int32_t r) {
        // Tested before anything is written, so an impossible length never reaches the 16-bit
        // count of an entry.
        if (count > max_count || count < 0) {
            lose();
            return false;
        }
        if (run_start >= 0 && pc != unknown) {
            flow_entry& e = entry(run_start);
            if (count) e.flow |= fw_executed;
            e.program = pc;
            e.program_class = pc_class;
            e.count = uint16_t(count);
            // Placement needs the old run start, pc and pending data, so it comes before the
            // resets below. It may replace the whole-run entry just written with several pieces.
            if (pending || cfg.data_placement) place_data(run_start, r, pc, count);
            last_start = pc, last_count = uint32_t(count);
        }
        pending = 0, first_pending = -1;
        run_start = r;
        return true;
    }

    void place_data(int32_t a, int32_t r, uint32_t start, int count);
    bool try_place(int32_t a, int32_t r, uint32_t start, int count, bool* mismatch);
    void relocated(uint32_t* address, int32_t r);
    void indirect_end(uint32_t* address, int count, int32_t r);

    void direct(const t256_message& m, int32_t r);
    void indirect(const t256_message& m, int32_t r);
    void sync_message(int tcode, const t256_message& m, int32_t r);
    void compressed_message(int tcode, const t256_message& m, int32_t r);
    void data(int tcode, const t256_message& m, int32_t r);
    void error(const t256_message& m, int32_t r);
    void correction(const t256_message& m);
    void debug_status(int32_t r);
};

// Lets the fingerprint match replace the address of a relocated exception. A failed match counts
// as an error at this record, but synchronization is kept.
void t256_decoder::relocated(uint32_t* address, int32_t r) {
    if (match_relocated_exception(f, s, address, &full, r, s.record_count) != 0) {
        entry(r).flow |= fw_flow_error;
        ++errors;
    }
}

// The last instruction of an indirect run: a bclr pops the return stack
// (and a bclr that reports its own address goes to the popped address);
// a branch with link pushes its return address.
void t256_decoder::indirect_end(uint32_t* address, int count, int32_t r) {
    if (count <= 0 || pc == unknown) return;
    // The count includes the branch, so the branch itself is count - 1 instructions on.
    const uint32_t last = advance(f, pc, pc_class, count - 1);
    if (last == unknown) return;
    const t256_insn i = lookup(f, last, pc_class);
    if (i.kind < 0) return;
    if (i.kind == ccl_bclr || i.kind == ccl_bclr_link) {
        const uint32_t back = pop();
        if (last == *address) {
            flow_fixup_report(f, "fixed at %d: blr targets itself", int(r + trace_source_first(s)));
            *address = back;
        }
    }
    // Comes after the pop, so a bclr with link first takes its old return address and then leaves
    // its own.
    if (i.link()) push(i.next);
}

// The message gives only the number of instructions before the branch; the destination is read
// from the code. From 0x1000 with a count field of 3, the fourth instruction at 0x100C must be a
// direct branch, and its target becomes the new pc. If it is anything else, the decoder has lost
// track.
void t256_decoder::direct(const t256_message& m, int32_t r) {
    if (!synced()) return;
    const uint64_t icnt = m.f1();
    if (icnt + 1 > max_count) return lose();
    const int count = int(icnt) + 1;
    const uint32_t last = advance(f, pc, pc_class, count - 1);
    if (last == unknown) return void(code_failed());
    const t256_insn i = lookup(f, last, pc_class);
    if (i.kind < 0) return void(code_failed());
    if (!i.direct()) return lose();
    if (i.link()) push(i.next);
    // The run is recorded with the old pc, so the new one may be set only afterwards.
    if (!close_run(count, r)) return;
    pc = i.target;
}

void t256_decoder::indirect(const t256_message& m, int32_t r) {
    const uint64_t icnt = m.f1();
    // The changed address bits are applied to the last full address: with 0x1000 as base and 0x405
    // in the packet, 0x1014 ^ 0x1000 gives 0x14. This is done even without sync, otherwise later
    // relative addresses would build on a stale base.
    uint32_t address = sext((m.packets[1] * 4) ^ full, 25);
    full = address;
    if (!synced()) {
        pending = 0, first_pending = -1;
        return;
    }
    if (icnt > max_count) return lose();
    // Starts without the branch, because a stop or an interrupt arrives between instructions. The
    // cases below add 1 where a branch was executed.
    int count = int(icnt);
    const bool prints = fingerprints_present(f) && !compressed_class(pc_class);
    if (prints) {
        // Looks at the instruction where a branch should be. If it is a direct branch to the
        // reported address, an indirect message does not fit, so a relocated exception is tried.
        const t256_insn last = lookup(f, pc + 4 * uint32_t(icnt), pc_class);
        if (last.kind < 0) return void(code_failed());
        if (last.direct() && last.target == address) relocated(&address, r);
    }
    flow_entry& own = entry(r);
    // The counted instructions are closed as usual, and this record opens the run after the stop.
    // Without the ptsm setting, the next indirect sync message works out its length.
    if (m.stop) {
        sync = tsy_stopped;
        own.flow |= fw_executed;
        own.program = pc, own.program_class = pc_class, own.count = 0;
    } else if (address == external_interrupt && prints) {
        own.flow |= fw_exception;
        relocated(&address, r);
    } else if (exception_vector_slot(cfg, &address)) {
        own.flow |= fw_exception;
        if (cfg.core_variant) count = int(icnt) + 1;
    } else {
        count = int(icnt) + 1;
    }
    // Needs the pc of the run being closed and may correct the destination, so it stands before
    // both are replaced.
    indirect_end(&address, count, r);
    if (!close_run(count, r)) return;
    // The full address stays what the port reported: later U-ADDRs build on it.
    pc = address;
    pc_class = code_target_class;
}

void t256_decoder::sync_message(int tcode, const t256_message& m, int32_t r) {
    const uint64_t icnt = m.f1();
    if (tcode >= 59) return compressed_message(tcode, m, r);
    uint32_t address = sext(m.packets[1], 23) * 4u;
    full = address;  // the base of later U-ADDRs, also when the address is repaired below
    flow_entry& own = entry(r);
    const bool prints = fingerprints_present(f);
    if (tcode == 11) {
        // Without an open run there is nothing to close, and the message only sets a new starting
        // point.
        if (synced()) {
            int count = 0;
            if (cfg.ptsm) {
                count = int(icnt) + 1;
            } else {
                // The message carries no count under this setting, so the code is searched for the
                // direct branch that leads to the reported address; the branch itself is the 1
                // added below.
                const int d = code_path_distance(f, pc, address, 0);
                if (d < 0) return void(code_failed());
                count = d + 1;
            }
            if (!close_run(count, r)) return;
        }
    } else if (sync == tsy_stopped && run_start >= 0 && !cfg.ptsm) {
        // Where execution halted is not reported here. The address of the next indirect sync
        // within 16 records is taken as that place, or the configured target address if there is
        // none.
        int64_t to = find_next_sync_address(f, s, r + 1, std::min(s.record_count, r + 1 + stop_search_records));
        if (to < 0) to = cfg.target_pc;
        const int d = code_path_distance(f, pc, uint32_t(to), 2);
        if (d < 0) return void(code_failed());
        // The distance is used as it is, because the instruction at the halt address was not yet
        // executed.
        if (!close_run(d, r)) return;
    } else if (synced()) {
        int count = 0;
        if (cfg.ptsm) {
            count = int(icnt);
            if (exception_vector_slot(cfg, &address)) own.flow |= fw_exception;
            else ++count;
        } else if (address == external_interrupt && prints) {
            own.flow |= fw_exception;
            relocated(&address, r);
            // How far the run got before the exception is not known without a count, so one
            // instruction is recorded.
            count = 1;
        } else if (exception_vector_slot(cfg, &address)) {
            own.flow |= fw_exception;
            count = 1;
        } else {
            const int d = code_path_distance(f, pc, address, 1);
            if (d < 0) return void(code_failed());
            count = d + 1;
        }
        indirect_end(&address, count, r);
        if (!close_run(count, r)) return;
    } else {
        if (address == external_interrupt && prints) {
            own.flow |= fw_exception;
            relocated(&address, r);
        } else if (exception_vector_slot(cfg, &address)) {
            own.flow |= fw_exception;
        }
    }
    // Reached by synced and unsynced paths alike, which is how decoding recovers after a loss.
    // Paths that could not read the code have returned above and stay lost.
    sync = tsy_synced;
    pc = address;
    pc_class = code_target_class;
    run_start = r;
    pending = 0, first_pending = -1;
}

// The branch messages into compressed code: 59 an indirect branch (its
// address relative to the last full one), 60 and 61 a direct and an
// indirect branch with the full address.
void t256_decoder::compressed_message(int tcode, const t256_message& m, int32_t r) {
    if (!(f.services.core(f.services.context) & fcb_ccomp)) return lose();
    const uint64_t icnt = m.f1();
    if (tcode == 59) {
        // The low 4 bits come from the message alone, the rest is relative. With a last address of
        // 0x1234 and 0x50 in the packet, 0x14 ^ 0x1230 gives 0x1224.
        const uint32_t address = uint32_t(m.packets[1] >> 2) ^ (full & ~0xFu);
        full = address;
        if (!synced()) {
            pending = 0, first_pending = -1;
            return;
        }
        if (icnt + 1 > max_count) return lose();
        // A copy is passed because only the effect on the return stack is wanted; the reported
        // address stays in force.
        uint32_t to = address;
        indirect_end(&to, int(icnt) + 1, r);
        if (!close_run(int(icnt) + 1, r)) return;
        pc = address;
        pc_class = compressed_code_class;
        return;
    }
    const uint32_t address = cfg.ptsm ? uint32_t(m.packets[1] >> 2) : uint32_t(m.packets[0] >> 8);
    full = address;
    if (synced()) {
        int count = 0;
        if (cfg.ptsm) {
            count = int(icnt) + 1;
        } else {
            // A direct branch is recognized by its target, an indirect one by being the first
            // instruction that stops the walk.
            const int d = code_path_distance(f, pc, address, tcode == 60 ? 0 : 1, pc_class);
            if (d < 0) return void(code_failed());
            count = d + 1;
        }
        uint32_t to = address;
        if (tcode == 61) indirect_end(&to, count, r);
        if (!close_run(count, r)) return;
    }
    sync = tsy_synced;
    pc = address;
    pc_class = compressed_code_class;
    run_start = r;
    pending = 0, first_pending = -1;
}

// Codes 5 and 6 carry an address relative to the previous data message, 13 and 14 a full one, 41
// and 42 a full one with a size code. The access is only recorded here; it is tied to an
// instruction when the run closes.
void t256_decoder::data(int tcode, const t256_message& m, int32_t r) {
    const bool write = tcode == 5 || tcode == 13 || tcode == 41;
    uint32_t size = 0;
    uint64_t value = 0;
    if (tcode == 5 || tcode == 6) {
        daddr = sext(daddr ^ m.f1(), 25);
        value = m.packets[1];
        // The size follows from the number of bits received, rounded up: 12 bits make (12 + 7) / 8
        // = 2 bytes.
        size = uint32_t(m.bits[1] + 7) / 8;
    } else if (tcode == 13 || tcode == 14) {
        daddr = sext(m.packets[1], 25);
        value = m.packets[2];
        size = uint32_t(m.bits[2] + 7) / 8;
        dstate = 1;
    } else {
        static constexpr uint8_t plain[4] = {2, 2, 4, 4}, variant[4] = {1, 1, 4, 2};
        daddr = uint32_t(m.packets[1]);
        value = m.packets[2];
        size = (cfg.core_variant ? variant : plain)[m.f1() & 3];
        dstate = 1;
    }
    if (tcode < 41 && !mdo2(cfg) && cfg.core_variant && size < 4 && size > 0) --size;
    flow_entry& e = entry(r);
    e.flow |= fw_data_access;
    if (write) e.flow |= fw_data_write;
    if (dstate == 1) e.flow |= fw_data_address;
    // Capped at 8, the largest size the lane table of the read function covers.
    e.size_code = uint8_t(std::min<uint32_t>(size, 8));
    e.data_value = uint32_t(value);
    e.decoder[0] = uint32_t(value >> 32);
    e.data_address = daddr;
    e.data_class = data_class;
    // The first record is remembered so that placement can start there instead of scanning from
    // the run start.
    if (!pending) first_pending = r;
    ++pending;
}

void t256_decoder::error(const t256_message& m, int32_t r) {
    const uint64_t ecode = m.f1();
    flow_entry& e = entry(r);
    if (ecode == 1 || ecode == 7) {
        ++f.fifofull_increment;
        e.flow |= fw_port_error;
        // Without gap estimation the open run simply goes on across the overflow, and only data
        // addresses are distrusted until the next full one.
        if (!cfg.gap_estimation) {
            dstate = 2;
            return;
        }
        if (sync != tsy_synced) return;
        uint32_t cycles = 0;
        bool indirect_sync = false;
        const int64_t resume = estimate_overflow_gap(f, s, r + 1, std::min(s.record_count, r + 1 + gap_search_records),
                                                     &cycles, &indirect_sync);
        e.flow |= fw_gap;
        // The low 14 bits hold the estimated length and 0x4000 marks an indirect sync. A
        // configured length of 10 with 3 cycles gives 15, stored as 0x000F or 0x400F.
        e.decoder_word = uint16_t(((cfg.overflow_length + 2u + cycles) & 0x3FFF) | (indirect_sync ? 0x4000 : 0));
        // The run up to the overflow.
        if (run_start >= 0 && pc != unknown) {
            int count = 0;
            if (pending) {
                count = 0;  // data placement counts while it places
                uint32_t a = pc;
                int n = 0;
                uint32_t left = pending;
                // Follows the code until its data accesses account for the pending messages, one
                // message per 4 bytes: a 16-byte access uses (16 + 3) / 4 = 4. The instruction
                // that uses the last one is counted.
                for (; left && n < walk_limit; ++n, a += 4) {
                    const t256_insn i = lookup(f, a, pc_class);
                    if (i.kind < 0) break;
                    if (i.data) left -= std::min<uint32_t>(left, (uint32_t(i.data & 0x7F) + 3) / 4);
                }
                count = n;
            } else if (cfg.data_placement) {
                // No data message came, so the run is taken to reach no further than the first
                // branch or data access.
                count = count_plain_instructions(f, pc);
            } else if (resume >= 0) {
                // An unknown distance of -1 becomes an empty run instead of making close_run lose
                // sync.
                count = std::max(0, code_path_distance(f, pc, uint32_t(resume), 3));
            }
            close_run(count, r);
        }
        // The gap entry keeps the address where the trace picks up again, for the read function to
        // report.
        e.program = resume >= 0 ? uint32_t(resume) : unknown;
        e.program_class = code_target_class;
        sync = tsy_gap;
        // The record stands for the gap, not for a run, so the run start that close_run just set
        // is withdrawn.
        run_start = -1;
        return;
    }
    if (ecode == 0 || ecode == 2 || ecode == 6) {
        e.flow |= fw_port_error;
        if (ecode == 2) dstate = 2;
        return;
    }
    e.flow |= fw_flow_error;
    ++errors;
    if (cfg.gap_estimation) sync = tsy_lost, run_start = -1;
    dstate = 2;
}

// Instructions reported before that did not complete come off the last
// runs, newest first.
void t256_decoder::correction(const t256_message& m) {
    const uint64_t icnt = m.f1();
    if (icnt >= 8) return lose();
    uint32_t left = uint32_t(icnt);
    const int32_t from = run_start >= 0 ? run_start : end - 1;
    // With runs of 5 and, newest, 2 instructions and 3 to take back, the newest drops to 0 and the
    // other to 4. An entry already corrected ends the walk, so nothing is taken off twice.
    for (int32_t k = std::min(from, end - 1); k >= 0 && k > from - correction_walk_records && left; --k) {
        flow_entry& e = entry(k);
        if (e.flow & fw_cancelled) break;
        if (!(e.flow & fw_executed)) continue;
        if (e.count <= left) {
            left -= e.count;
            e.count = 0;
            e.flow = (e.flow & ~fw_executed) | fw_cancelled;
        } else {
            e.count = uint16_t(e.count - left);
            e.flow |= fw_cancelled;
            left = 0;
        }
    }
    // Resumes inside the last run if it covers the whole correction: a run of 5 from 0x1000 less 3
    // continues at 0x1008.
    if (last_start != unknown && last_count >= icnt) pc = last_start + 4 * (last_count - uint32_t(icnt));
}

void t256_decoder::debug_status(int32_t r) {
    // Accepted only before a reset: the next indirect sync goes to a reset
    // vector.
    const int64_t to = find_next_sync_address(f, s, r + 1, std::min(s.record_count, r + 1 + status_search_records));
    // A search that found nothing gives -1, matches none of these and so loses sync as well.
    if (to == 8 || to == 0x100 || to == int64_t(0xFFF00100u)) return;
    lose();
}

// Data placement: the run's instructions that access data take the data
// messages between the run start and the current record, one per 4 bytes;
// the run is split after each such instruction.
bool t256_decoder::try_place(int32_t a, int32_t r, uint32_t start, int count, bool* mismatch) {
    int32_t j = first_pending >= 0 ? first_pending : a + 1;
    uint32_t piece_start = start;
    int piece = 0;
    bool any = false;
    for (int k = 0; k < count; ++k) {
        const uint32_t at = start + 4 * uint32_t(k);
        const t256_insn i = lookup(f, at, pc_class);
        if (i.kind < 0) return false;
        ++piece;
        // Instructions without data access just lengthen the current piece.
        if (!(i.data & 0x7F)) continue;
        const bool store = i.data & code_data_store;
        // Rounded up to whole messages: an 8-byte access needs (8 + 3) / 4 = 2.
        int need = (int(i.data & 0x7F) + 3) / 4;
        int32_t first_taken = -1;
        while (need > 0) {
            while (j < r && !(entry(j).flow & fw_data_access && !(entry(j).flow & fw_unclaimed_data))) ++j;
            if (j >= r) break;
            flow_entry& d = entry(j);
            // A load matched with a write message, or the reverse, means the pairing has slipped.
            // Marking the message unclaimed makes the scan above skip it on the second attempt.
            if (bool(d.flow & fw_data_write) != store) {
                *mismatch = true;
                d.flow |= fw_unclaimed_data;
            }
            if (d.size_code > 4) d.size_code = 4;
            if (first_taken < 0) first_taken = j;
            ++j;
            --need;
        }
        if (first_taken < 0) continue;  // left for the next run
        // The piece goes to the record just before its first data message, so the code shows ahead
        // of its data, but not before the run start. With the run start at 10 and data at 11 and
        // 12, the pieces land in 10 and 11.
        const int32_t at_record = std::max(a, first_taken - 1);
        flow_entry& pe = entry(at_record);
        pe.flow |= fw_executed | fw_data_assigned;
        pe.program = piece_start, pe.program_class = pc_class, pe.count = uint16_t(piece);
        piece_start = at + 4;
        piece = 0;
        any = true;
    }
    // Instructions after the last split go to the record before the closing message. If nothing
    // was placed, the whole-run entry written by close_run stands.
    if (piece && any) {
        const int32_t at_record = std::max(a, r - 1);
        flow_entry& pe = entry(at_record);
        pe.flow |= fw_executed | fw_data_assigned;
        pe.program = piece_start, pe.program_class = pc_class, pe.count = uint16_t(piece);
    }
    return any;
}

// At most two attempts are made. If the second still mismatches, it is undone too and the run
// stays in one entry. On the core variant a mismatch is accepted at once.
void t256_decoder::place_data(int32_t a, int32_t r, uint32_t start, int count) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool mismatch = false;
        const bool placed = try_place(a, r, start, count, &mismatch);
        if (!placed || !mismatch || cfg.core_variant) {
            if (!placed) entry(a).flow &= ~fw_data_assigned;
            return;
        }
        // Undo: one entry with the whole run; the mismatching messages are
        // marked unclaimed and the placement is tried once more without them.
        for (int32_t k = a; k < r && k < end; ++k) {
            flow_entry& e = entry(k);
            if (k != a) e.flow &= ~(fw_executed | fw_data_assigned);
            if (e.flow & fw_data_access && e.size_code > 4) e.size_code = 4;
        }
        flow_entry& e = entry(a);
        e.flow = (e.flow | fw_executed) & ~fw_data_assigned;
        e.program = start, e.program_class = pc_class, e.count = uint16_t(count);
    }
}

}  // namespace

void flow_clear_block(flow_layer&, trace_source&, flow_entry* entries, int32_t) {
    for (int32_t n = 0; n < flow_block_records; ++n) entries[n] = flow_entry{};
}

// Sets the state for decoding from the given record: no sync, no run, an empty return stack.
void type256_flow_begin(flow_layer& f, trace_source&, flow_decoder_state& st, int32_t record) {
    st = flow_decoder_state{};
    st.w[0] = f.settings.gap_estimation ? tsy_lost : tsy_no_estimate;
    st.set_next(record);
    st.w[2] = unknown;
    st.pc() = unknown;
    st.pc_class() = code_target_class;
    st.w[5] = unknown;
    st.w[18] = unknown;
    st.w[19] = unknown;
    // A given start address applies only to the very first record. It opens a run there at once,
    // so the first branch message can already close it without a prior sync.
    if (record == 0 && f.flow_start_given()) {
        st.pc() = f.flow_start.offset;
        st.w[6] = f.flow_start.offset;
        st.w[0] = tsy_synced;
        st.w[5] = 0;
    }
}

// Decodes up to end, then reads on until a message that can close the run still open there. The
// state is saved on reaching end, before the read-ahead, so the next decode sees those records
// again. Returns the number of errors, or -1 when the code could not be read.
int type256_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    t256_decoder d(f, s, end);
    d.load(st);
    if (st.next() == 0 && d.sync == tsy_synced && d.run_start < 0 && d.pc != unknown) d.run_start = 0, d.full = d.pc;
    int32_t r = st.next();
    bool saved = false;
    while (true) {
        if (r >= s.record_count) {
            if (!saved) d.store(st, r);
            break;
        }
        if (r >= end && !saved) {
            d.store(st, r);
            saved = true;
            // Without sync there is no open run whose end would be worth reading ahead for.
            if (d.sync != tsy_synced) break;
        }
        uint8_t b[t256_record_bytes];
        if (!raw_record(s, r, b)) {
            ++r;
            continue;
        }
        // The mark sits on the record itself, not in a message. Sync is dropped without an error,
        // since lose is not called.
        if ((b[11] & t256_overflow) && !mdo2(f.settings)) {
            d.entry(r).flow |= fw_overflow_mark;
            if (d.sync == tsy_synced) d.sync = tsy_lost;
        }
        t256_message m;
        const int t = (b[11] & t256_start) ? message_kind_at(f, s, r, m) : -1;
        if (t == -1) {
            ++r;
            continue;
        }
        const int errors_before = d.errors;
        bool program = false;
        if (t == -2) {
            d.lose();
        } else {
            switch (t) {
            case 0: d.debug_status(r); break;
            case 2:
            case 58: break;
            case 3: d.direct(m, r), program = true; break;
            case 4: d.indirect(m, r), program = true; break;
            case 5:
            case 6:
            case 13:
            case 14:
            case 41:
            case 42: d.data(t, m, r); break;
            case 8: d.error(m, r); break;
            case 10: d.correction(m); break;
            case 11:
            case 12:
            case 59:
            case 60:
            case 61: d.sync_message(t, m, r), program = true; break;
            case 15: {
                const uint64_t w = m.f1();
                // One of four single bits selects a watchpoint; 0x10 selects number 2. Values with
                // several bits set, or other bits, are ignored.
                const int k = w == 4 ? 0 : w == 8 ? 1 : w == 0x10 ? 2 : w == 0x20 ? 3 : -1;
                if (k >= 0 && f.settings.watchpoints[k].address != unknown) {
                    flow_entry& e = d.entry(r);
                    // Shows one instruction at the watchpoint address without closing or moving
                    // the current run.
                    e.flow |= fw_executed | fw_overflow_mark;
                    e.program = f.settings.watchpoints[k].address;
                    e.program_class = f.settings.watchpoints[k].access_class;
                    e.count = 1;
                }
                break;
            }
            case 27:
                if (d.synced()) {
                    // The message stands for 256 instructions without a reported branch: the run
                    // is closed and the next one starts right behind it, for ordinary code at
                    // 0x1400 after 0x1000.
                    const uint32_t from = d.pc;
                    if (d.close_run(256, r)) d.pc = advance(f, from, d.pc_class, 256);
                    program = true;
                }
                break;
            default: d.lose(); break;
            }
        }
        if (d.fatal) return -1;
        if (saved) d.errors = errors_before;  // counted again by the next block's decode
        ++r;
        // The first program message past the end has closed the open run, so reading further would
        // bring nothing for this block.
        if (saved && program) break;
    }
    return d.errors;
}

flow_filter type256_flow_filter() { return {type256_flow_begin, type256_flow_decode, flow_clear_block}; }

// Reads the parent record and lays the decoded flow over it, decoding on demand. Without the
// decode flag, or if the parent read fails, the parent's result is passed on as it is.
int type256_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    if (!s.parent) return trr_no_access;
    const int parent_result = trace_source_read(*s.parent, n, out, flags);
    if (!(flags & frf_decode) || parent_result != trr_ok) return parent_result;
    flow_layer& f = flow_layer_of(s);
    const int32_t i = n - trace_source_first(s);
    // Records outside this source, or without a flow layer, keep what the parent delivered.
    if (i < 0 || i >= s.record_count || !s.flow) return 0;
    if (!flow_decoded_entry(s, i)) {
        const int r = flow_decode_range(f, s, i, flags, type256_flow_filter());
        if (r != frr_done) return r;
    }
    const flow_entry* e = flow_decoded_entry(s, i);
    if (!e) return 0;
    out.flow_byte = uint8_t(e->flow >> 24);
    if (!e->flow) return 0;
    uint32_t k = out.cycle;
    if (e->flow & fw_flow_error) k |= fcy_flow_error;
    if (e->flow & fw_executed) {
        out.program = {e->program, e->program_class};
        out.second = out.program;
        out.address = out.program;
        out.status &= uint8_t(~trs_valid);
        k = (k & ~uint32_t(tcy_no_cycle)) | fcy_fetch | fcy_executed;
        // Set only when the entry holds a whole run, not a piece made by data placement.
        if (!(e->flow & fw_data_assigned)) k |= fcy_run;
        if (e->flow & fw_exception) k |= fcy_exception;
        out.instruction_bytes = uint16_t(4 * e->count);
        // The cycle bits are stored before the call and fetched again after it, so that changes
        // made to the record there are kept.
        out.cycle = k;
        flow_apply_markers(f, out);
        k = out.cycle;
    } else if (e->flow & (fw_exception | fw_gap)) {
        out.status &= uint8_t(~trs_valid);
        if (e->flow & fw_gap) {
            out.flow_byte |= 0x40;
            k |= 0x2000004u;
            out.second = {e->program, e->program_class};
            out.flow_words[0] = e->decoder_word;
        } else {
            k |= fcy_exception;
        }
        out.instruction_bytes = 0;
    }
    if (e->flow & fw_data_access) {
        static constexpr uint8_t lanes[9] = {0, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
        const uint8_t size = e->size_code & 0x3F;
        out.size = size;
        out.width = size;
        // One bit per byte from the top down: 2 bytes give 0xC0, 4 bytes 0xF0.
        out.lanes = size <= 8 ? lanes[size] : 0;
        k = (k & ~0x1000008u) | fcy_synth_access;
        if (e->flow & fw_unclaimed_data) k |= fcy_unclaimed_data;
        if (e->flow & fw_data_write) k |= fcy_write;
        trace_record_set_data_word(out, 0, e->decoder[0]);
        trace_record_set_data_word(out, 1, e->data_value);
        // Otherwise the address is left alone, because the decoder had no full address to build it
        // on.
        if (e->flow & fw_data_address) {
            k &= ~uint32_t(fcy_no_address);
            out.address = {e->data_address, e->data_class};
            out.access = out.address;
        }
    }
    out.cycle = k;
    flow_mark_task_switch(f, out);
    return 0;
}

}  // namespace ksx
