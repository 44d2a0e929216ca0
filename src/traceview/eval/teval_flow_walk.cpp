// Record walkers over executed instructions. The buffer walker fills the
// shared evaluation buffer block by block, whose reconstruction tells the
// executed instructions among a bus trace's fetches; the expanding and
// disassembling walkers read a flow source's decoded records, expand them
// into their instructions and decode each one's branch kind; the marked
// walker reads the entry and exit marks Break.SetFunc left on a flow
// source's records. All of them hand what they find to the entry and exit
// recognition (teval_flow_instruction) or straight to teval_event.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/timing.h"
#include "traceview/eval/tchart_buffer.h"
#include "traceview/eval/teval.h"
#include "traceview/eval/teval_task_states.h"
#include "traceview/list/tlist_window.h"

namespace ksx {

namespace {

// Status-word bits of a flow record.
enum flow_cycle_bit : uint32_t {
    fcb_os_record = 0x1,       // offered to the OS awareness
    fcb_flow = 0x10000,        // the record carries program flow
    fcb_exception = 0x20000,   // an exception or interrupt entry
    fcb_no_branch = 0x4000000, // the branch kind is to be ignored
    fcb_task_switch = 0x80000000u,
};
enum flow_mark_bit : uint8_t {
    fmb_entry = trs_mark_a,
    fmb_exit = trs_mark_b,
    fmb_marks = trs_mark_a | trs_mark_b | trs_mark_c,
};

constexpr int buffer_overlap = 258;
constexpr uint32_t buffer_read_flags = 0x2103;
constexpr uint32_t buffer_mode = 0x2000000;
constexpr int marked_batch = 100;
constexpr int marked_exit_search = 31;

int64_t record_time(const trace_source& src, int32_t n, int64_t time) {
    if (trace_time_valid(time)) return time;
    return (int64_t(n) - trace_source_first(src)) * 256;
}

// The time the walk reached, in the state's unit.
bool walked_to(teval_state& s, int64_t position, int64_t time) {
    s.last_time = s.conversion ? s.conversion(s.conversion_context, position, time) : time;
    if (s.last_time != teval_conversion_failed) return true;
    s.status = tes_conversion;
    s.status_record = teval_record_of(position);
    return false;
}

uint32_t code_word(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

teval_instruction instruction_of(const trace_source& src, const trace_sub_entry& e) {
    teval_instruction in;
    in.address = e.address;
    in.access_class = e.access_class;
    in.length = e.size ? e.size : 4;
    in.position = e.position;
    in.time = record_time(src, trace_position_record(e.position), e.time);
    if (e.bytes && in.length >= 4) {
        const teval_branch b = teval_decode_branch(code_word(e.bytes), e.address);
        in.kind = b.kind;
        in.has_target = b.has_target;
        in.target = b.target;
    } else {
        in.decoder_flags = 2;  // the code is not known: no branch information
    }
    if (e.record && (e.record->cycle & fcb_no_branch)) in.decoder_flags |= 2;
    return in;
}

// --- the buffer walker ------------------------------------------------------------------------------

struct buffer_walk {
    teval_state* s = nullptr;
    trace_source* src = nullptr;
    int result = 0;
    int64_t last_switch = INT64_MIN;  // the last task switch handled
};

// A task switch the block fill found (the OS awareness named the task of a
// record, or the record marks it).
int buffer_task_cb(void* ctx, const trace_sub_entry& e) {
    buffer_walk& w = *static_cast<buffer_walk*>(ctx);
    if (e.position <= w.last_switch || !e.record) return 1;
    w.last_switch = e.position;
    const int64_t time = record_time(*w.src, trace_position_record(e.position), e.time);
    const int r = teval_task_switch(*w.s, e.position, time, teval_switch_record_task(*e.record));
    if (r < 0) {
        w.result = r;
        return 0;
    }
    return 1;
}

int buffer_instruction_cb(void* ctx, const trace_sub_entry& e) {
    buffer_walk& w = *static_cast<buffer_walk*>(ctx);
    teval_state& s = *w.s;
    if (e.position <= s.before_first) return 1;
    s.before_first = e.position;
    if (e.record && e.record->cycle & fcb_exception && e.first) {
        s.interrupt_entry_next = 1;
        s.pending_exit = 0;
    }
    const teval_instruction in = instruction_of(*w.src, e);
    const int r = teval_flow_instruction(s, in);
    if (r < 0) {
        w.result = r;
        return 0;
    }
    if (!walked_to(s, in.position, in.time)) {
        w.result = tsr_status;
        return 0;
    }
    return 1;
}

// --- expanding a flow source's records ------------------------------------------------------------------

struct expanded_batch {
    std::vector<trace_record> records;
    std::vector<trace_sub_entry> entries;
    std::vector<uint8_t> bytes;
    int count = 0;
};

// Reads first..last and expands them into their instructions (the flow
// layer's expansion); the read status.
int expand_batch(trace_source& src, int32_t first, int32_t last, expanded_batch& b) {
    const int n = last - first + 1;
    b.records.assign(size_t(n), trace_record{});
    for (int i = 0; i < n; ++i) {
        const int rc = trace_source_read(src, first + i, b.records[size_t(i)], buffer_read_flags);
        if (rc) return rc;
    }
    const tchart_services& sv = tlist_current_services().chart;
    const int capacity = n * 64 + 64;
    b.entries.assign(size_t(capacity) + 1, trace_sub_entry{});
    b.bytes.assign(size_t(capacity) * 8, 0);
    b.count = 0;
    if (!sv.expand_flow) return 0;
    int status = 0;
    const int got = sv.expand_flow(sv.ctx, src, first, b.records.data(), n, b.entries.data(), capacity, b.bytes.data(),
                                   int(b.bytes.size()), &status);
    b.count = std::max(got, 0);
    return 0;
}

bool undecoded_bus_cycles(const std::vector<trace_record>& records) {
    bool fetches = false;
    for (const trace_record& r : records) {
        if (r.flow_byte) return false;
        if (r.cycle & tcy_fetch) fetches = true;
    }
    return fetches;
}

bool sequential(const trace_sub_entry* before, const trace_sub_entry& e, const trace_sub_entry* after) {
    if (!before || !after) return false;
    const uint32_t len = e.size ? e.size : 4;
    const uint32_t before_len = before->size ? before->size : 4;
    return before->address + before_len == e.address && e.address + len == after->address;
}

// The disassembling and the expanding walker: `batch` records at a time,
// each flow record's instructions analysed; an instruction that is no
// branch and lies between its neighbours in sequence is passed over.
int walk_flow_instructions(trace_source& src, teval_state& s, int batch) {
    const teval_globals& g = teval_settings();
    const uint32_t started = ticks_ms();
    const int32_t last = trace_source_last(src);
    // The OS awareness's switch detection starts with the walk.
    if (s.task_mode >= ttl_tracked && !s.task_switch_records && s.cursor == trace_source_first(src))
        teval_task_states().switch_prepare();
    expanded_batch b;
    while (s.cursor <= last) {
        const int32_t batch_start = s.cursor;
        const int32_t batch_end = int32_t(std::min<int64_t>(int64_t(batch_start) + batch - 1, last));
        const int rc = expand_batch(src, batch_start, batch_end, b);
        if (rc) return rc;
        // A flow source over a bus trace whose flow nothing decoded: its
        // executed instructions are the ones the reconstruction finds.
        if (undecoded_bus_cycles(b.records)) return teval_walk_flow_buffer(src, s);
        std::vector<const trace_sub_entry*> code;
        code.reserve(size_t(b.count));
        for (int i = 0; i < b.count; ++i)
            if (b.entries[size_t(i)].flags & tsb_executed) code.push_back(&b.entries[size_t(i)]);
        int32_t record = batch_start - 1;
        size_t k = 0;
        for (int32_t n = batch_start; n <= batch_end; ++n) {
            const trace_record& r = b.records[size_t(n - batch_start)];
            const int64_t position = teval_position(n);
            const int64_t time = record_time(src, n, r.time);
            if (r.cycle & fcb_exception) {
                s.interrupt_entry_next = 1;
                s.pending_exit = 0;
            }
            for (; k < code.size() && trace_position_record(code[k]->position) <= n; ++k) {
                const trace_sub_entry& e = *code[k];
                if (e.position <= s.before_first) continue;
                s.before_first = e.position;
                teval_instruction in = instruction_of(src, e);
                const bool first_of_record = trace_position_record(e.position) != record;
                record = trace_position_record(e.position);
                if (in.kind == 0 && !first_of_record && !s.first_event && !s.pending_exit &&
                    sequential(k ? code[k - 1] : nullptr, e, k + 1 < code.size() ? code[k + 1] : nullptr))
                    continue;
                const int e2 = teval_flow_instruction(s, in);
                if (e2 == tsr_restart) return tsr_restart;
                if (e2 < 0) return e2;
            }
            if (s.first_event) {
                const int e2 = teval_event(s, r.address, 0, position, time);
                if (e2 == tsr_restart) return tsr_restart;
                if (e2 < 0) return e2;
                s.first_event = 0;
            }
            // Task switches, after the code the record ran: the record's
            // own mark, or (when the source marks none) the OS awareness's
            // answer for the records it is offered.
            if (s.task_mode >= ttl_tracked) {
                uint32_t task = 0;
                const bool switches = (r.cycle & fcb_task_switch)
                                          ? (task = teval_switch_record_task(r), true)
                                          : !s.task_switch_records && (r.cycle & fcb_os_record) &&
                                                teval_task_states().switch_of(src, n, &task) > 0;
                if (switches) {
                    const int t = teval_task_switch(s, position, time, task);
                    if (t == tsr_restart) return tsr_restart;
                    if (t < 0) return t;
                }
            }
            if (!walked_to(s, position, time)) return tsr_status;
            s.cursor = n + 1;
        }
        if (int32_t(ticks_ms() - started) >= int32_t(g.slice_ms) && s.cursor <= last) return tsr_restart;
    }
    return tsr_ok;
}

}  // namespace

int teval_walk_flow_buffer(trace_source& src, teval_state& s) {
    const teval_globals& g = teval_settings();
    const uint32_t started = ticks_ms();
    const int32_t last = trace_source_last(src);
    const tchart_services& sv = tlist_current_services().chart;
    tchart_buffer b;
    const int capacity = tchart_alloc_state(b, src);
    b.committed = s.first_positions[0];
    b.restart = s.first_positions[1];
    b.window = s.first_positions[2];
    buffer_walk w{&s, &src, 0};
    // With tasks tracked the fill asks the OS awareness for the task of
    // the records it offers, unless the source marks its switches itself.
    const bool tasks = s.task_mode >= ttl_tracked;
    const uint32_t mode =
        tasks && !teval_task_states().switch_records(src) ? buffer_mode | tchart_mode_tasks : buffer_mode;
    int result = tsr_ok;
    while (s.cursor <= last) {
        const int32_t cursor = s.cursor;
        const int32_t end =
            int32_t(std::min<int64_t>(int64_t(cursor) + std::max(capacity - buffer_overlap, 1) - 1, last));
        const int64_t committed_before = b.committed;
        const int st = tchart_fill_block(b, sv, src, cursor, end, mode, buffer_read_flags, buffer_instruction_cb,
                                         tasks ? buffer_task_cb : nullptr, &w);
        if (w.result < 0) {
            result = w.result;
            break;
        }
        if (st != 0 && st != tchart_status_full) {
            result = st;
            break;
        }
        if (s.first_event) {
            trace_record r;
            const trace_record* first = tchart_block_record(b, cursor, r);
            const int e = teval_event(s, first ? first->address : trace_address{}, 0, teval_position(cursor),
                                      record_time(src, cursor, first ? first->time : trace_no_time));
            if (e < 0) {
                result = e;
                break;
            }
            s.first_event = 0;
        }
        int32_t next = end + 1;
        if (st == tchart_status_full && b.committed > committed_before) next = trace_position_record(b.committed);
        if (next <= cursor) next = end + 1;
        if (next > end) {
            trace_record r;
            const trace_record* at_end = tchart_block_record(b, end, r);
            if (at_end && !walked_to(s, teval_position(end), record_time(src, end, at_end->time))) {
                result = tsr_status;
                break;
            }
        }
        s.cursor = next;
        if (int32_t(ticks_ms() - started) >= int32_t(g.slice_ms) && s.cursor <= last) {
            result = tsr_restart;
            break;
        }
    }
    s.first_positions[0] = b.committed;
    s.first_positions[1] = b.restart;
    s.first_positions[2] = b.window;
    tchart_free_state(b);
    return result;
}

int teval_walk_flow_disassemble(trace_source& src, teval_state& s) { return walk_flow_instructions(src, s, 256); }

int teval_walk_flow_expand(trace_source& src, teval_state& s) { return walk_flow_instructions(src, s, 128); }

int teval_walk_flow_marked(trace_source& src, teval_state& s) {
    const teval_globals& g = teval_settings();
    const uint32_t started = ticks_ms();
    const int32_t last = trace_source_last(src);
    const bool expands = (src.mode_flags & tmf_multi_instruction) != 0;
    while (s.cursor <= last) {
        const int32_t batch_start = s.cursor;
        const int32_t batch_end = int32_t(std::min<int64_t>(int64_t(batch_start) + marked_batch - 1, last));
        for (int32_t n = batch_start; n <= batch_end; ++n) {
            trace_record r;
            const int rc = trace_source_read(src, n, r, buffer_read_flags);
            if (rc) {
                s.cursor = batch_start;
                return rc;
            }
            const int64_t position = teval_position(n);
            const int64_t time = record_time(src, n, r.time);
            uint32_t kind = (r.cycle & fcb_flow) ? (r.status & fmb_marks) : 0;
            if (kind && s.use_marks && teval_mark_test(src, n) == 1) kind = 0;
            const trace_address at = r.program.offset || r.program.access_class ? r.program : r.address;
            auto report = [&](trace_address a, uint32_t flags, int64_t pos, int64_t t) {
                const int e = teval_event(s, a, flags, pos, t);
                s.first_event = 0;
                return e;
            };
            int e = 0;
            if ((kind & (fmb_entry | fmb_exit)) == fmb_exit || (kind & (fmb_entry | fmb_exit)) == (fmb_entry | fmb_exit)) {
                trace_address exit_at = at;
                int64_t exit_position = position, exit_time = time;
                if (expands) {
                    // The exit is the block's last instruction, reached when
                    // the next flow record begins.
                    const uint32_t length = r.instruction_bytes ? r.instruction_bytes : 4;
                    exit_at.offset = at.offset + length - 4;
                    for (int32_t k = n + 1; k <= std::min(last, n + marked_exit_search); ++k) {
                        trace_record next;
                        const int rk = trace_source_read(src, k, next, buffer_read_flags);
                        if (rk) {
                            s.cursor = batch_start;
                            return rk;
                        }
                        if (!(next.cycle & fcb_flow)) continue;
                        exit_position = teval_position(k);
                        exit_time = record_time(src, k, next.time);
                        break;
                    }
                }
                if (kind & fmb_entry) e = report(at, tef_entry, position, time);
                if (e >= 0) e = report(exit_at, tef_exit, exit_position, exit_time);
            } else if (kind || s.first_event) {
                e = report(at, kind, position, time);
            }
            if (e == tsr_restart) return tsr_restart;
            if (e < 0) return e;
            if (!walked_to(s, position, time)) return tsr_status;
            s.cursor = n + 1;
        }
        if (int32_t(ticks_ms() - started) >= int32_t(g.slice_ms) && s.cursor <= last) return tsr_restart;
    }
    return tsr_ok;
}

}  // namespace ksx
