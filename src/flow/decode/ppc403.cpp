// Trace-status flow decoder for PowerPC 403 cores. Each record carries an
// execution status of three bits and, with a valid bit, three bits of a
// serial channel; ten such groups from every second record form a 30-bit
// value: a new program address, or the value moved into the link or count
// register. The decoder synchronises on a serial value that follows a
// quiet channel and restarts (at most ten times per call) when the trace
// contradicts the code.
#include "flow/decode/decode_common.h"

namespace ksx {

namespace {

constexpr uint32_t unknown = 0xFFFFFFFFu;
constexpr int max_restarts = 10;
constexpr int serial_groups = 10;

enum exec_status : uint32_t {
    es_none = 0,
    es_new_address = 1,
    es_one = 2,
    es_one_taken = 3,
    es_two = 4,
    es_two_taken = 6,
};

struct d403 {
    flow_layer& f;
    trace_source& s;
    int32_t end;
    int errors = 0;
    bool fatal = false;
    // Decoder state.
    uint8_t sync = 0;
    int32_t cursor = -1;
    uint32_t pc = unknown, pc_class = code_target_class, lr = unknown, ctr = unknown;

    d403(flow_layer& fl, trace_source& so, int32_t e) : f(fl), s(so), end(e) {}

    void load(const flow_decoder_state& st) {
        sync = st.sync();
        cursor = int32_t(st.w[7]);
        pc = st.w[3], pc_class = st.w[4], lr = st.w[8], ctr = st.w[9];
    }
    void store(flow_decoder_state& st, int32_t next) const {
        st.set_sync(sync);
        st.set_next(next);
        st.w[7] = uint32_t(cursor);
        st.w[3] = pc, st.w[4] = pc_class, st.w[8] = lr, st.w[9] = ctr;
    }

    uint32_t status(int32_t r) { return r >= 0 && r < s.record_count ? flow_entry_at(f, s, r).raw_status : 0; }
    bool valid(int32_t r) { return status(r) & 8; }
    uint32_t code(int32_t r) { return (status(r) >> 4) & 7; }
    void lose(int32_t r) {
        flow_entry_at(f, s, r).flow |= fw_flow_error;
        ++errors;
    }

    // Reads the ten groups of a value from `at`: the value, or -1 with `at`
    // left at the record that broke it off.
    bool groups(int32_t& at, uint32_t& value) {
        uint32_t v = 0;
        for (int g = 0; g < serial_groups; ++g) {
            if (!valid(at)) return false;
            v = (v >> 3) | ((status(at) & 7) << 29);
            at += 2;
        }
        value = v;
        return true;
    }

    void read_serial(int32_t r, uint32_t& dest) {
        cursor = std::max(cursor, r);
        if (!valid(cursor)) cursor += 2;
        if (!valid(cursor + 2)) {
            lose(r);
            return;
        }
        uint32_t v = 0;
        if (!groups(cursor, v)) {
            lose(r);
            dest = unknown;
            return;
        }
        dest = v;
    }

    // A code line that cannot be read.
    void code_failure(int32_t r) {
        if (flow_code_fatal(f)) {
            fatal = true;
            return;
        }
        lose(r);
    }

    void sequential(int32_t r) {
        const int32_t c = data_trace_line_lookup(f.pool, f.services, pc, pc_class, nullptr, nullptr, nullptr);
        pc += 4;
        if (c < 0) return code_failure(r);
        if (c == ccl_mtspr_lr || c == ccl_data_trace) read_serial(r, lr);
        else if (c == ccl_mtspr_ctr) read_serial(r, ctr);
    }

    void taken(int32_t r) {
        uint32_t target = 0, target_class = 0;
        const int32_t c = data_trace_line_lookup(f.pool, f.services, pc, pc_class, &target, &target_class, nullptr);
        if (c < 0) return code_failure(r);
        if (!(c & ccl_no_target)) {
            if (c & ccl_link) lr = pc + 4;
            pc = target;
            return;
        }
        switch (c) {
            case ccl_plain:
            case ccl_mtspr_lr:
            case ccl_data_trace:
            case ccl_mtspr_ctr:
            case ccl_mtmsr:
                lose(r);
                pc = flow_entry_at(f, s, r).program + 4;
                return;
            case ccl_bclr:
                pc = lr;
                return;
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
            default:  // rfi, rfci, isync, the other moves: the address stays
                return;
        }
    }

    void decode_record(int32_t r) {
        flow_entry& e = flow_entry_at(f, s, r);
        e.program = pc;
        e.program_class = pc_class;
        switch (code(r)) {
            case es_none:
                break;
            case es_new_address:
                read_serial(r, pc);
                break;
            case es_one:
            case es_one_taken:
                e.count = 1;
                e.flow |= fw_executed;
                code(r) == es_one ? sequential(r) : taken(r);
                break;
            case es_two:
            case es_two_taken:
                e.count = 2;
                e.flow |= fw_executed;
                sequential(r);
                if (!fatal) code(r) == es_two ? sequential(r) : taken(r);
                break;
            default:
                ++errors;
                break;
        }
    }
};

}  // namespace

int ppc403_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    const flow_decoder_state initial = st;
    d403 d(f, s, end);
    d.load(st);
    int32_t r = st.next();
    // The sync point chosen in this call; restarts look for a later one. A
    // call that began synchronised has none: decoding it again from the
    // same state would give the same errors, so it goes on instead.
    int32_t restart_point = r - 1;
    bool chose_sync_point = false;
    int restarts = 0;
    while (r < end) {
        if (d.sync != fsy_synchronised) {
            if (d.valid(r) && (r > restart_point || r == 0) && (r == 0 || !d.valid(r - 2))) {
                int32_t at = r;
                uint32_t v = unknown;
                if (!d.groups(at, v)) {
                    if (r == 0) r = at;
                    else d.lose(r);
                    v = unknown;
                }
                restart_point = r;
                chose_sync_point = true;
                d.cursor = at;
                d.lr = d.ctr = v;
            }
            const uint32_t c = d.code(r);
            if (c == es_new_address) {
                d.sync = fsy_synchronised;
                r = std::max(r - 1, st.next());
            } else if ((c == es_one_taken || c == es_two_taken) && d.lr != unknown) {
                d.pc = d.lr;
                d.sync = fsy_synchronised;
                ++r;
            } else {
                ++r;
            }
            continue;
        }
        d.decode_record(r);
        if (d.fatal) return -1;
        if (d.errors) {
            if (d.cursor >= end) {
                d.store(st, r);
                return 0;
            }
            if (chose_sync_point && restarts < max_restarts) {
                if (restart_point >= 0 && restart_point < r) flow_clear_entries(s, restart_point, r);
                r = restart_point + 1;
                restart_point = r;
                ++restarts;
                d.load(initial);
                d.errors = 0;
                continue;
            }
        }
        ++r;
    }
    d.store(st, std::max(r, end));
    return d.errors;
}

}  // namespace ksx
