// The cycle statistic: the block fill's executed instructions on the flow
// side, the recorded cycles on the bus side, and the window.
#include "traceview/statistic/tstat_cycle.h"

#include <algorithm>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "ppc/ppc_lists.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/trace_methods.h"
#include "traceview/eval/tchart_buffer.h"
#include "traceview/eval/teval.h"
#include "traceview/eval/trace_time_search.h"
#include "traceview/statistic/tstat_text.h"

namespace ksx {

// base/scaled_fmt.h (its time constant clashes with the trace source's).
int format_byte_size(char* buf, uint64_t bytes);

namespace {

// The time one tcyc_run call may use. It is checked between blocks, so a call can overrun it by
// the length of one block.
constexpr uint32_t slice_ms = 100;
constexpr uint32_t fill_mode = 0x8000000;
constexpr uint32_t fill_read_flags = 0x2103;
// Fetch, read and flow cycles; this build's write records carry only the
// write bit, so it counts as a bus cycle too.
constexpr uint32_t bus_cycle_bits = 0x10003 | tcy_write;
// Width of the label area: 12 characters of label and the bar after them.
constexpr int fixed_width = 13;

// Rounds up for non-negative a and positive b: 5 bytes on a 4-byte bus give (5 + 3) / 4 = 2
// transfers.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

int64_t record_time(trace_source& s, int32_t n) {
    trace_record r;
    if (trace_source_read(s, n, r, trf_all) != 0) return trace_no_time;
    return r.time;
}

// The bytes an instruction word reads and writes.
void data_accesses(uint32_t word, int64_t& read, int64_t& write) {
    // Both results stay 0 for a word the instruction tables do not know and for one without a data
    // access, so callers can test them directly.
    read = write = 0;
    const ppc_family* f = ppc_classic_family(word >> 26, cpu_feature_flags{});
    const ppc_insn_desc* d = f ? ppc_family_find(*f, word, cpu_feature_flags{}) : nullptr;
    if (!d) return;
    // A load or store multiple moves the registers from the one in the instruction up to r31, 4
    // bytes each: starting at r29 that is (32 - 29) * 4 = 12 bytes.
    const int64_t multiple = (32 - int64_t((word >> 21) & 31)) * 4;
    int64_t nb = (word >> 11) & 31;
    // In the string instructions a count field of 0 stands for 32 bytes.
    if (nb == 0) nb = 32;
    switch (d->access) {
        case ppc_access::r1: read = 1; break;
        case ppc_access::r2: read = 2; break;
        case ppc_access::r4: read = 4; break;
        case ppc_access::r8: read = 8; break;
        case ppc_access::w1: write = 1; break;
        case ppc_access::w2: write = 2; break;
        case ppc_access::w4: write = 4; break;
        case ppc_access::w8: write = 8; break;
        case ppc_access::r_multiple: read = multiple; break;
        case ppc_access::w_multiple: write = multiple; break;
        case ppc_access::r_nb: read = nb; break;
        case ppc_access::w_nb: write = nb; break;
        default: break;
    }
}

}  // namespace

// Prepares a pass over the record range. With full the sums are cleared too; without it they stay
// and the next pass adds to them, which is how accumulation works.
void tcyc_reset(trace_source& s, tcyc_state& c, bool full) {
    c.first_time = trace_no_time;
    c.first = trace_source_first(s);
    c.last = trace_source_last(s);
    if (trace_time_valid(c.start_time)) {
        int32_t a = c.first, b = c.last;
        // A search hit may only narrow the range, hence the clamp to the source's own limits; a
        // failed search leaves the limit as it was. The end time is looked up only when a start
        // time is given.
        if (trace_find_record_by_time(s, c.start_time, &a, trf_time_only) == 0) c.first = std::max(a, c.first);
        if (trace_time_valid(c.end_time) && trace_find_record_by_time(s, c.end_time, &b, trf_time_only) == 0)
            c.last = std::min(b, c.last);
    }
    c.cursor = c.first;
    // All three decoder positions start at the first record; tcyc_run hands them to each block and
    // takes them back afterwards.
    for (int64_t& p : c.positions) p = teval_position(c.first);
    // Lower than any position, so the first entry delivered is counted.
    c.last_counted = INT64_MIN;
    c.pending_branch = false;
    c.previous_address = c.previous_size = 0;
    if (full) {
        c.records = c.flow_cycles = c.time = c.bus_cycles = 0;
        c.interrupts = c.jumps = 0;
        c.executed = c.flow_read = c.flow_write = c.bus_fetch = c.bus_read = c.bus_write = tcyc_pair{};
    }
}

// Called by the block fill for each entry of the reconstructed flow. It counts instructions, taken
// branches and the transfers the flow would need on a bus of bus_width bytes. It returns 1 on
// every path.
int tcyc_instruction(void* ctx, const trace_sub_entry& e) {
    tcyc_state& c = *static_cast<tcyc_state*>(ctx);
    // Blocks can deliver an entry again, so anything at or before the last counted position is
    // skipped. This relies on positions rising along the flow.
    if (e.position <= c.last_counted) return 1;
    c.last_counted = e.position;
    // A branch before this instruction was taken when the flow does not go
    // on behind it.
    if (c.pending_branch) {
        // After a 4-byte branch at 0x1000, a next entry at 0x1004 means not taken, while 0x1040
        // counts as a jump.
        if (e.address != c.previous_address + c.previous_size) ++c.jumps;
        c.pending_branch = false;
    }
    if (!e.bytes) {
        ++c.interrupts;  // an exception or interrupt entry
        return 1;
    }
    const uint32_t size = std::max<uint32_t>(e.size, 4);
    // Assembles the word with the high byte first, independent of the host's byte order; bytes
    // must hold at least four bytes.
    const uint32_t word = uint32_t(e.bytes[0]) << 24 | uint32_t(e.bytes[1]) << 16 | uint32_t(e.bytes[2]) << 8 | e.bytes[3];
    if (teval_decode_branch(word, e.address).kind != 0) c.pending_branch = true;
    c.previous_address = e.address;
    c.previous_size = size;
    ++c.executed.cycles;
    c.executed.bytes += size;
    // Guards the divisions below against a bus width of 0.
    const int64_t w = std::max(c.bus_width, 1);
    // The fetch is charged in bus transfers, whereas executed.cycles rises by one per instruction.
    // On a 4-byte bus, an instruction that reads 8 bytes adds 1 + 2 = 3 to flow_cycles.
    c.flow_cycles += ceil_div(size, w);
    int64_t read = 0, write = 0;
    data_accesses(word, read, write);
    if (read) {
        const int64_t g = ceil_div(read, w);
        c.flow_cycles += g;
        c.flow_read.cycles += g;
        c.flow_read.bytes += read;
    }
    if (write) {
        const int64_t g = ceil_div(write, w);
        c.flow_cycles += g;
        c.flow_write.cycles += g;
        c.flow_write.bytes += write;
    }
    return 1;
}

// Works through the range block by block until it is done or the time slice is used up, and can be
// called again to go on. Returns 0 when the cursor has passed the last record; any other value
// means the pass is not finished. The flow is counted by tcyc_instruction during the fill, the bus
// side by the record loop afterwards.
int tcyc_run(trace_source& s, tcyc_state& c, const tchart_services& sv) {
    tchart_buffer b;
    const int per_block = tchart_alloc_state(b, s);
    const uint32_t started = ticks_ms();
    int result = 0;
    int64_t last_time = trace_no_time;
    while (c.cursor <= c.last) {
        // The unsigned difference stays right when the tick counter wraps around.
        if (uint32_t(ticks_ms() - started) >= slice_ms) {
            result = 0x800;
            break;
        }
        // At least one record past the cursor is asked for, so the loop advances even with a small
        // buffer. The sum is formed in 64 bits so that it cannot overflow before it is limited to
        // the last record.
        const int32_t end = std::min<int64_t>(int64_t(c.cursor) + std::max(per_block - 258, 1), c.last);
        // The buffer is new in each call, so the decoder's positions must be put back for the flow
        // to go on where the previous block or slice ended.
        b.window = c.positions[0];
        b.restart = c.positions[1];
        b.committed = c.positions[2];
        const int st = tchart_fill_block(b, sv, s, c.cursor, end, fill_mode, fill_read_flags, tcyc_instruction, nullptr, &c);
        // A full buffer is not an error here: the block is counted and the cursor moves on. Other
        // codes leave the cursor on this block.
        if (st != 0 && st != tchart_status_full) {
            result = st;
            break;
        }
        trace_record spare;
        for (int32_t n = c.cursor; n <= end; ++n) {
            const trace_record* r = tchart_block_record(b, n, spare);
            if (!r) continue;
            ++c.records;
            // Records that are no bus cycle count in "recs" alone and do not contribute to the
            // measured time.
            if (!(r->cycle & bus_cycle_bits)) continue;
            ++c.bus_cycles;
            const int64_t bytes = r->size ? r->size : r->width;
            if (r->cycle & tcy_fetch) {
                if (bytes) {
                    ++c.bus_fetch.cycles;
                    c.bus_fetch.bytes += bytes;
                }
            } else if (r->cycle & tcy_read) {
                // A record with both the read and the write bit is counted once, as a write.
                tcyc_pair& p = (r->cycle & tcy_write) ? c.bus_write : c.bus_read;
                ++p.cycles;
                p.bytes += bytes;
            } else if (r->cycle & tcy_write) {
                ++c.bus_write.cycles;
                c.bus_write.bytes += bytes;
            }
            if (trace_time_valid(r->time)) {
                if (!trace_time_valid(c.first_time)) c.first_time = r->time;
                last_time = r->time;
            }
        }
        // Saved only after the block has been counted, together with the cursor, so that both
        // describe the same place.
        c.positions[0] = b.window;
        c.positions[1] = b.restart;
        c.positions[2] = b.committed;
        c.cursor = end + 1;
    }
    tchart_free_state(b);
    if (trace_time_valid(last_time) && trace_time_valid(c.first_time)) {
        // The last time becomes the start for the next slice, so the gap between slices is
        // included. Times 100 to 400 add 300, and a next slice ending at 900 adds 500, 800 in all.
        c.time = tstat_sum(c.time, tstat_diff(last_time, c.first_time));
        c.first_time = last_time;
    }
    return result;
}

namespace {

// 11 digits and the 4 characters behind them fill the 15 columns of a table cell.
std::string count_cell(int64_t v) { return tstat_right(std::to_string(int32_t(v)), 11) + ".   "; }

std::string rate_cell(int64_t v, int64_t t, bool bytes) {
    // Without a measured time there is no rate; blanks keep the column in place and the division
    // below is avoided.
    if (t <= 0) return std::string(15, ' ');
    uint64_t a = uint64_t(v), per = uint64_t(t), scale = uint64_t(trace_ticks_per_second);
    // For large values, scale and time both lose 15 bits, which keeps their ratio about the same
    // and makes the product smaller. A time below 32768 ticks becomes 0 by this and gives a blank
    // cell.
    if (v > 0x10000000) {
        scale >>= 15;
        per >>= 15;
        if (per == 0) return std::string(15, ' ');
    }
    const uint64_t rate = a * scale / per;
    std::string text;
    if (bytes) {
        char buf[32] = {};
        format_byte_size(buf, rate);
        text = std::string(buf) + "/s";
    } else {
        text = tstat_frequency(rate);
    }
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    // Lines up the decimal points at offset 4: a text with its point at offset 2 gets two blanks
    // in front. A text without a point is aligned by its end.
    const size_t dot = std::min(text.find('.'), text.size());
    if (dot < 4) text = std::string(4 - dot, ' ') + text;
    return tstat_pad(text, 15);
}

}  // namespace

std::vector<std::string> tcyc_lines(const tcyc_state& c, bool busy, bool accumulate) {
    (void)busy;
    std::vector<std::string> l;
    l.push_back("");
    // The two summary lines are padded to the same columns, 35 and 57, so their fields stand below
    // each other. Before the first record they stay empty except for "ACCUMULATE".
    std::string s1(fixed_width, ' '), s2 = accumulate ? tstat_pad("ACCUMULATE", fixed_width) : std::string(fixed_width, ' ');
    if (c.records) {
        s1 += "recs:  " + std::to_string(c.records) + ".";
        s1 = tstat_pad(s1, 35) + "flow:  " + std::to_string(c.flow_cycles) + ".";
        s1 = tstat_pad(s1, 57) + "jumps: " + std::to_string(c.jumps) + ".";
        s2 += "time:  " + tstat_time10(c.time);
        s2 = tstat_pad(s2, 35) + "bus:   " + std::to_string(c.bus_cycles) + ".";
        s2 = tstat_pad(s2, 57) + "interr:" + std::to_string(c.interrupts) + ".";
    }
    l.push_back(s1);
    l.push_back(s2);
    l.push_back(std::string(fixed_width - 1, ' ') + "|cycles         |bytes          |cycles/second  |bytes/second   |");
    auto row = [&](const char* label, const tcyc_pair& p) {
        l.push_back(tstat_right(label, fixed_width - 1) + "|" + count_cell(p.cycles) + "|" + count_cell(p.bytes) + "|" +
                    rate_cell(p.cycles, c.time, false) + "|" + rate_cell(p.bytes, c.time, true) + "|");
    };
    row("flow execute", c.executed);
    row("   flow read", c.flow_read);
    row("  flow write", c.flow_write);
    // 64 dashes span the four cells of 15 characters and the bar behind each.
    l.push_back(std::string(fixed_width - 1, ' ') + "|" + std::string(64, '-'));
    row("   bus fetch", c.bus_fetch);
    row("    bus read", c.bus_read);
    row("   bus write", c.bus_write);
    return l;
}

// --- the command and the window --------------------------------------------------------

namespace {

enum cycle_option : uint32_t { co_accumulate = 1, co_incremental, co_full, co_file };
constexpr command_record cycle_options[] = {
    cmd_header(),
    cmd_value({"A", "ACCUMULATE"}, co_accumulate),
    cmd_value({"INC", "INCREMENTAL"}, co_incremental),
    cmd_value({"FULL", "FULL"}, co_full),
    cmd_value({"FILE", "FILE"}, co_file),
    cmd_end(),
};

// Lives on the heap because it holds strings and vectors; the window's private memory stores just
// the pointer to it.
struct tcyc_window {
    trace_store* store = nullptr;
    trace_source* source = nullptr;
    tcyc_state c;
    int accumulate = 0;
    bool restart_pending = true, busy = true;
    uint32_t seen_changes = 0, seen_load = 0;
    std::vector<std::string> lines;
};

tcyc_window* data_of(window_record* w) { return w && w->priv ? *static_cast<tcyc_window**>(w->priv) : nullptr; }

// Does one slice of the work per draw and shows the sums so far. Returns -1 while the pass is
// unfinished and 1 when there is nothing left to do.
int paint(window_record* w) {
    tcyc_window* v = data_of(w);
    if (!v) return 0;
    if (!v->source || trace_source_state(*v->source) == tss_not_readable) {
        v->lines = {"", "    no file ", "", ""};
        tstat_draw_lines(w, v->lines, 4, false);
        return 1;
    }
    // A change in the store or a newly loaded source makes the running pass obsolete, so it starts
    // again at the first record.
    if (v->store->changes != v->seen_changes || v->source->load_counter != v->seen_load) {
        v->seen_changes = v->store->changes;
        v->seen_load = v->source->load_counter;
        v->restart_pending = true;
    }
    if (v->restart_pending) {
        // With ACCUMULATE the old sums survive this restart and the new pass adds to them;
        // otherwise they start at 0.
        tcyc_reset(*v->source, v->c, !v->accumulate);
        v->restart_pending = false;
        v->busy = true;
    }
    if (v->busy) {
        const int r = tcyc_run(*v->source, v->c, tchart_services_default());
        v->busy = r != 0;
    }
    v->lines = tcyc_lines(v->c, v->busy, v->accumulate);
    tstat_draw_lines(w, v->lines, 4, v->busy);
    return v->busy ? -1 : 1;
}

void close(window_record* w) {
    // The pointer is cleared after the delete, so that data_of gives null from then on.
    delete data_of(w);
    *static_cast<tcyc_window**>(w->priv) = nullptr;
}

}  // namespace

const std::vector<std::string>* tcyc_window_lines(window_record* w) {
    // The draw routine identifies the window type; in another window the private memory holds
    // something else and must not be read as a tcyc_window.
    if (!w || w->on_draw != paint) return nullptr;
    const tcyc_window* v = data_of(w);
    return v ? &v->lines : nullptr;
}

void tcyc_command(trace_store& t, const cmd_call&) {
    int64_t from = trace_no_time, to = trace_no_time;
    const char c0 = skip_blanks();
    // The time range is optional: a line that ends here or goes on with an option leaves both
    // limits invalid, and tcyc_reset then takes the whole source.
    if (c0 && c0 != '/') {
        const uint32_t type = args_value_checked(tm_timerange | tm_empty);
        if (type & tm_timerange) {
            from = par_result().value.tr.from;
            to = par_result().value.tr.to;
        }
    }
    int accumulate = 0, cell = tc_current;
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(cycle_options);
        switch (cmd_last_match()->value) {
            case co_accumulate: accumulate = 1; break;
            case co_file: cell = tc_secondary; break;
            default: break;
        }
    }
    // A preview only checks the arguments, so it has to return before a window is opened.
    if (args_end() == exec_preview) return;
    trace_source* s = trace_cell_source(t, cell);
    window_record* w = win_open(wo_text8, 0, 4, 0, 4, sizeof(tcyc_window*));
    if (!w) return;
    auto* v = new tcyc_window;
    *static_cast<tcyc_window**>(w->priv) = v;
    v->store = &t;
    v->source = s;
    v->accumulate = accumulate;
    // Stored now so that the first paint does not see a change; the restart it needs comes from
    // restart_pending. The source may be null, which paint answers with "no file".
    v->seen_changes = t.changes;
    v->seen_load = s ? s->load_counter : 0;
    v->c.start_time = from;
    v->c.end_time = to;
    w->on_draw = paint;
    w->on_close = close;
    w->update_flags |= wu_live;
    // Draws the first slice at once; w->priv and the fields above must be set by then, because
    // paint reads them.
    paint(w);
    win_output_done();
}

}  // namespace ksx
