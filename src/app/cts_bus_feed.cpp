#include "app/cts_bus_feed.h"

#include <algorithm>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "cts/cts_replay.h"
#include "flow/code_lines.h"
#include "flow/flow_source.h"
#include "traceview/eval/tchart_buffer.h"
#include "traceview/list/tlist_window.h"

namespace ksx {

namespace {

constexpr uint32_t bus_feed_mode = 0x20000;
constexpr uint32_t bus_feed_read_flags = 0x2103;
constexpr int bus_feed_overlap = 258;

struct bus_walk {
    cts_state* c;
    flow_layer* f;
    int64_t last_reported;
    bool stopped;
    std::vector<cts_bus_cycle> cycles;
};

// How far behind an instruction its data cycles are looked for: the
// reconstruction matches them within a few records.
constexpr int bus_feed_data_window = 64;

// The data cycles of the instruction entry, one per byte lane: those the
// reconstruction linked to it, and the unlinked ones that follow it before
// the next fetch.
void collect_cycles(const trace_sub_entry& e, std::vector<cts_bus_cycle>& out) {
    out.clear();
    bool first_read = true, first_write = true, before_fetch = true;
    const trace_sub_entry* f = &e + 1;
    for (int n = 0; n < bus_feed_data_window && f->flags != 0; ++n, ++f) {
        if (f->flags & tsb_fetch) before_fetch = false;
        if ((f->flags & tsb_fetch) || !(f->flags & tcy_read)) continue;
        if (f->link != &e && !(before_fetch && !f->link)) continue;
        const bool write = (f->flags & tcy_data) == tcy_data;
        bool& first = write ? first_write : first_read;
        cts_bus_cycle y;
        y.flags = write ? uint32_t(ccf_write) : 0;
        y.first = first ? 1 : 0;
        y.data = f->data;
        y.address = f->address;
        first = false;
        out.push_back(y);
    }
}

int one_instruction(void* ctx, const trace_sub_entry& e) {
    bus_walk& w = *static_cast<bus_walk*>(ctx);
    if (e.position <= w.last_reported) return 1;
    w.last_reported = e.position;
    if (!e.bytes || e.size != 4) return 1;
    cts_flow_entry fe;
    fe.address = e.address;
    fe.access_class = e.access_class;
    fe.length = 4;
    fe.bytes = e.bytes;
    fe.position = e.position;
    fe.time = e.time;
    const code_word_class k =
        code_classify_word(w.f->services, 0, 0, get_u32be(e.bytes), e.address, clv_classic);
    fe.branch_flags = uint32_t(k.flags) & (uint32_t(cff_change_mask) | cff_return | cff_link);
    fe.branch_target = k.target;
    collect_cycles(e, w.cycles);
    fe.cycles = w.cycles.data();
    fe.cycle_count = int(w.cycles.size());
    if (cts_execute_instruction(*w.c, fe) == 0) {
        w.stopped = true;
        return 0;
    }
    return 1;
}

// The list's reconstruction of records first..last, block by block (each
// block overlapping the one before by the read-ahead), each instruction to
// on_instruction; ends early once stopped() says so. The first failing
// block's status, else 0.
template <class Stopped>
int walk_bus_blocks(trace_source& s, const tchart_services& sv, int32_t first, int32_t last,
                    tchart_instruction_fn on_instruction, void* ctx, Stopped stopped) {
    tchart_buffer b;
    const int per_block = tchart_alloc_state(b, s);
    b.window = b.restart = b.committed = trace_position(first);
    int result = 0;
    for (int32_t cursor = first; cursor <= last && !stopped();) {
        const int32_t end =
            int32_t(std::min<int64_t>(int64_t(cursor) + std::max(per_block - bus_feed_overlap, 1), last));
        const int64_t committed_before = b.committed;
        const int st =
            tchart_fill_block(b, sv, s, cursor, end, bus_feed_mode, bus_feed_read_flags, on_instruction, nullptr, ctx);
        if (st != 0 && st != tchart_status_full) {
            result = st;
            break;
        }
        int32_t next = end + 1;
        if (st == tchart_status_full && b.committed > committed_before) next = int32_t(b.committed >> 16);
        if (next <= cursor) next = end + 1;
        cursor = next;
    }
    tchart_free_state(b);
    return result;
}

}  // namespace

int cts_bus_feed_records(cts_state& c, flow_layer& f, trace_source& s, int32_t first, int32_t last) {
    last = std::min(last, trace_source_last(s));
    first = std::max(first, trace_source_first(s));
    if (last < first) return 0;
    bus_walk w{&c, &f, trace_position(first) - 1, false, {}};
    return walk_bus_blocks(s, tlist_current_services().chart, first, last, one_instruction, &w,
                           [&w] { return w.stopped; });
}

namespace {

struct count_walk {
    int64_t last_reported;
    int64_t from, to;  // the positions counted
    bus_flow_count count;
    std::set<int64_t> errors;
};

int count_instruction(void* ctx, const trace_sub_entry& e) {
    count_walk& w = *static_cast<count_walk*>(ctx);
    if (e.position <= w.last_reported) return 1;
    w.last_reported = e.position;
    if (e.position < w.from || e.position >= w.to) return 1;
    ++w.count.instructions;
    return 1;
}

// Blocks overlap, and the read-ahead past a block is walked again with the
// next one: an error counts once by its place.
void count_error(void* ctx, int64_t position) {
    count_walk& w = *static_cast<count_walk*>(ctx);
    if (position >= w.from && position < w.to) w.errors.insert(position);
}

}  // namespace

bus_flow_count bus_flow_count_records(trace_source& s, int32_t first, int32_t last) {
    last = std::min(last, trace_source_last(s));
    first = std::max(first, trace_source_first(s));
    count_walk w{trace_position(first) - 1, trace_position(first), trace_position(last + 1), {}, {}};
    if (last < first) return w.count;
    // The list's reconstruction, its errors counted instead of shown.
    tchart_services sv = tlist_current_services().chart;
    sv.ctx = &w;
    sv.flow_error = nullptr;
    sv.flow_error_at = count_error;
    if (walk_bus_blocks(s, sv, first, last, count_instruction, &w, [] { return false; }) != 0)
        w.count.read_error = true;
    w.count.errors = w.errors.size();
    return w.count;
}

}  // namespace ksx
