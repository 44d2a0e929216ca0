// Find, FindChange and FindAll over a trace source (see trace_search.h).
#include "traceview/search/trace_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/host_queries.h"
#include "trace/protocol.h"
#include "trace/search_operators.h"
#include "traceview/eval/trace_time_search.h"
#include "traceview/search/search_options.h"
#include "trace/trace_tracking.h"

namespace ksx {

namespace {

// The one stored search, shared by Find, FindChange and the protocol search so that a later run
// can continue it. FindAll keeps its own block but takes the exclusion mask from here.
tsearch_state g_trace_search;

constexpr int expression_capacity = 800;
constexpr uint32_t read_search = 0x2001;    // plus 2 and 0xC as the items ask
constexpr uint32_t read_collect = 0x20FD;   // plus 2 and 0x100
constexpr uint32_t read_row = 0x1FF;

// The status bits by which FindChange without items takes a record.
constexpr uint32_t change_address_bits = tcy_fetch | tcy_flow;

std::string dec(int64_t v) { return std::to_string(v); }

bool has_time_item(const trace_item_list& e) {
    for (const auto& i : e.items)
        if (!i.control() && (i.flags & CHF_TIME)) return true;
    return false;
}

// An empty list counts as generic, so tsearch_run adds no further read bits for it.
bool all_generic(const trace_item_list& e) {
    for (const auto& i : e.items)
        if (!i.control() && !(i.flags & CHF_SRC_GENERIC)) return false;
    return true;
}

uint32_t search_read_flags(const trace_item_list& e, uint32_t base) {
    uint32_t f = base;
    if (has_time_item(e)) f |= trf_time_only;
    return f;
}

// Reads a record; a record that cannot be read yet is read again while the
// link is served (the user break ends the wait). 0 or the failing status.
int read_record(trace_source& s, int32_t n, trace_record& r, uint32_t flags) {
    for (;;) {
        const int st = trace_source_read(s, n, r, flags);
        // Success and a no-access status return at once; any other status is retried.
        if (st == 0 || (st & trr_no_access)) return st;
        link_poll_throttled();
        // The status returned after a break is nonzero, so callers treat the break like a failed
        // read.
        if (check_user_break_noshow()) return st;
    }
}

// --- matching ---------------------------------------------------------------------

struct matcher {
    trace_source& s;
    // A copy, so that match can set the previous time without changing the caller's context.
    column_context c;
    const trace_item_list& e;
    uint32_t flags;
    uint32_t exclusion;

    bool op(size_t i) const { return search_operator(e.items[i]); }
    // For an operator item the width field carries the operator code.
    int code(size_t i) const { return e.items[i].width; }
    // A term: the operators right after i, then the first other item.
    size_t term_end(size_t i, size_t to) const {
        // For the items not, at, X, Y the term after not starts at 1: the loop passes at, stops on
        // X, and the end is 3, so Y is left out. With operators only, the term ends at the end of
        // the range.
        size_t j = i;
        while (j < to && op(j)) ++j;
        return j < to ? j + 1 : to;
    }
    // Takes 64 bits so that a record number plus an offset is tested before it is narrowed to 32
    // bits.
    bool inside(int64_t n) const { return n >= trace_source_first(s) && n <= trace_source_last(s); }

    // The item range [from, to) on record n; 0 when everything matches.
    int eval(size_t from, size_t to, int32_t n, const trace_record& r) {
        // Items are joined by an implied and: each failing one sets the result to 1, and only an
        // or operator sets it back to 0.
        int result = 0;
        size_t i = from;
        while (i < to) {
            const trace_list_item& item = e.items[i];
            if (op(i)) {
                const channel_match_value& v = e.values[i];
                switch (code(i)) {
                    // Moves the rest of the range to another record: with the value -5 on record
                    // 100 the items that follow are evaluated on record 95. What came before must
                    // have matched too, hence the combined result.
                    case sop_at: {
                        int64_t other;
                        if (v.kind == sov_time) {
                            int32_t at;
                            // A time that finds no record is mapped behind the last one, so the
                            // range test below rejects it.
                            if (trace_find_record_by_time(s, r.time + int64_t(v.a), &at, 0) != 0) at = trace_source_last(s) + 1;
                            other = at;
                        } else {
                            other = int64_t(n) + int64_t(v.a);
                        }
                        // A target outside the recording fails this alternative, but the scan goes
                        // on, because a later or can still start one that matches.
                        if (!inside(other)) {
                            result |= 1;
                            ++i;
                            continue;
                        }
                        trace_record r2;
                        if (read_record(s, int32_t(other), r2, flags) != 0) return 1;
                        return result | eval(i + 1, to, int32_t(other), r2);
                    }
                    case sop_or:
                        // Or binds weaker than the implied and: in A B or C, a match of A and B
                        // ends the evaluation at once, and a failure is forgotten before C is
                        // tried.
                        if (result == 0) return 0;
                        result = 0;
                        ++i;
                        continue;
                    case sop_not: {
                        const size_t end = term_end(i + 1, to);
                        // Only the one term is inverted; in not X Y the item Y is still tested as
                        // it stands.
                        result |= eval(i + 1, end, n, r) == 0 ? 1 : 0;
                        i = end;
                        continue;
                    }
                    case sop_within: {
                        const size_t end = term_end(i + 1, to);
                        bool hit = false;
                        const int32_t last = trace_source_last(s);
                        // The search starts behind the record itself: with a limit of 3 records on
                        // record 10 it tries 11, 12 and 13 and stops at the first hit. The end of
                        // the recording or a failing read also ends it.
                        for (int64_t k = int64_t(n) + 1; k <= last && !hit; ++k) {
                            if (v.kind == sov_records && k - n > int64_t(v.a)) break;
                            trace_record rk;
                            if (read_record(s, int32_t(k), rk, flags | trf_time_only) != 0) break;
                            // The time limit can be tested only after the read, which is why the
                            // read above always asks for the time as well.
                            if (v.kind == sov_time && rk.time > r.time + int64_t(v.a)) break;
                            hit = eval(i + 1, end, int32_t(k), rk) == 0;
                        }
                        result |= hit ? 0 : 1;
                        i = end;
                        continue;
                    }
                    // True where the term matches on this record and not on the one before. The
                    // first record has no predecessor and so never qualifies, nor does a record
                    // whose predecessor cannot be read.
                    case sop_appear: {
                        const size_t end = term_end(i + 1, to);
                        bool appears = false;
                        if (n > trace_source_first(s) && eval(i + 1, end, n, r) == 0) {
                            trace_record rp;
                            appears = read_record(s, n - 1, rp, flags) == 0 && eval(i + 1, end, n - 1, rp) != 0;
                        }
                        result |= appears ? 0 : 1;
                        i = end;
                        continue;
                    }
                    default: ++i; continue;
                }
            }
            // Such an item fails on the first record and when the previous record cannot be read.
            // One without a match function leaves the result as it is.
            if ((item.flags & CHF_LIST_MODE) && item.byte_index == 36) {
                // Matched on the record before.
                trace_record rp;
                if (n <= trace_source_first(s) || read_record(s, n - 1, rp, flags) != 0)
                    result |= 1;
                else if (item.match)
                    result |= item.match(c, rp, item, e.values[i]) != 0 ? 1 : 0;
            } else if (item.match) {
                result |= item.match(c, r, item, e.values[i]) != 0 ? 1 : 0;
            }
            ++i;
        }
        return result;
    }
};

// Returns 0 for a match. The exclusion mask is applied to the tested record alone, not to the
// others that at, within and appear visit. An empty expression matches each record that is not
// excluded.
int match(trace_source& s, const column_context& c, int32_t n, const trace_record& r, const trace_item_list& e,
          uint32_t flags, uint32_t exclusion) {
    if (r.cycle & exclusion) return 1;
    matcher m{s, c, e, flags, exclusion};
    // Time items may compare with the record before, so its time is read ahead, with the other
    // field bits masked out. If that read fails, the context keeps the previous time it came with.
    if (has_time_item(e) && n > trace_source_first(s)) {
        trace_record p;
        if (trace_source_read(s, n - 1, p, (flags & ~uint32_t(trf_field_mask)) | trf_time_only) == 0)
            m.c.match_previous_time = p.time;
    }
    return m.eval(0, e.items.size(), n, r);
}

void set_found(int v) { host_queries().found = v; }

// The scale runs to 200: for a range of 25600 records r is 100, and after 12800 records 50 * 200 /
// 100 gives 100, half way. Ranges up to 255 records show no progress.
void search_progress(int64_t done, int64_t range) {
    if (range <= 255) return;
    const int64_t r = range / 256 > 0 ? range / 256 : 1;
    progress_show(int((done / 256) * 200 / r), "Searching...");
}

}  // namespace

tsearch_state& tsearch() { return g_trace_search; }

// Leaves range, source, position, direction and exclusion mask alone. find_setup depends on this,
// as it stores the new range before calling here.
void tsearch_free_setup() {
    g_trace_search.has_expression = false;
    g_trace_search.expression = trace_item_list{};
    g_trace_search.text.clear();
    g_trace_search.seen.reset();
    g_trace_search.protocol = false;
    g_trace_search.protocol_ctx = nullptr;
    g_trace_search.protocol_prepare = nullptr;
    g_trace_search.protocol_owner.reset();
}


// Returns true when the value is new. Zero marks a free slot in the table, so the value zero is
// kept in a flag of its own.
bool tsearch_seen_value(tsearch_seen_values& s, uint64_t value) {
    if (value == 0) {
        if (s.zero) return false;
        s.zero = true;
        ++s.count;
        return true;
    }
    // The start slot comes from the low 32 bits, but the comparison uses all 64, so values that
    // share a slot stay distinct.
    uint32_t slot = uint32_t(value) % tsearch_seen_slots;
    for (uint32_t probes = 0; probes < tsearch_seen_slots; ++probes) {
        uint64_t& v = s.slots[slot];
        if (v == value) return false;
        // A free slot proves the value absent, since an insertion takes the first free slot on the
        // same path and nothing is removed singly.
        if (v == 0) {
            v = value;
            ++s.count;
            return true;
        }
        slot = (slot + tsearch_seen_step) % tsearch_seen_slots;
    }
    // Every slot holds another value: the set is full, and what it cannot
    // hold counts as new.
    s.full = true;
    return true;
}

column_context tsearch_column_context(const trace_store& t, const trace_source& s) {
    column_context c;
    c.source_kind = s.kind & 0xF;
    c.source_flags = t.channels.source_flags;
    c.zero_time = trace_time_valid(s.zero_time) ? s.zero_time : 0;
    c.reference_time = s.reference_time;
    column_context_probe_maps(c, t.channels, s.kind);
    return c;
}

int tsearch_match_record(trace_source& s, const column_context& c, int32_t n, const trace_record& r,
                         const trace_item_list& expression, uint32_t read_flags) {
    // Works on a copy, because the record number belongs to this one match.
    column_context cc = c;
    cc.match_record = n;
    return match(s, cc, n, r, expression, read_flags, g_trace_search.exclusion_mask);
}

void trace_show_record(trace_source& s, int32_t record) {
    trace_record r;
    // The cursor moves even if the read fails; only the tracking depends on a valid time.
    s.cursor = record;
    if (trace_source_read(s, record, r, trf_time_only) == 0 && trace_time_valid(r.time))
        trace_set_track_time(r.time);
}

// The cursor is set before the checks, so it also takes an unset record or one outside the
// recording. The checks only decide whether the tracking time follows.
void tsearch_goto_record(trace_source& s, int32_t record) {
    s.cursor = record;
    s.cursor_valid = 1;
    if (record == trace_record_unset) return;
    if (trace_source_state(s) == tss_not_readable) return;
    if (record < trace_source_first(s) || record > trace_source_last(s)) return;
    trace_show_record(s, record);
}

namespace {

// The decoder walks its events from the current record towards the end of
// the range in the search direction.
void run_protocol(tsearch_state& st) {
    trace_source& s = *st.source;
    trace_source_check_state(s);
    const int32_t sf = trace_source_first(s), sl = trace_source_last(s);
    int32_t lo = sf, hi = sl;
    // The stored range counts only when both ends are set, and is cut to what the recording holds
    // now.
    if (st.first != trace_record_unset && st.last != trace_record_unset) {
        lo = std::max(st.first, sf);
        hi = std::min(st.last, sl);
    }
    // Without a current record the position lies one step outside the range, so the first step
    // reaches its edge: with lo at -100 a forward search starts from -101.
    const int32_t position = st.current != trace_record_unset ? st.current : st.backwards ? hi + 1 : lo - 1;
    // A negative result here or from the search below ends the run without a message and leaves
    // position and cursor as they were.
    if (st.protocol_prepare && st.protocol_prepare(st.protocol_owner.get()) < 0) return;
    int32_t at = position;
    const int r = protocol_search_event(*st.protocol_ctx, &at, st.backwards ? lo : hi, st.backwards);
    if (r < 0) return;
    // Serves the message only. The inner max keeps the bounds of clamp in order when the range is
    // empty, which std::clamp requires.
    const int32_t from = std::clamp(position + (st.backwards ? -1 : 1), lo, std::max(lo, hi));
    std::string m = r ? "" : "not ";
    m += "found in (" + dec(from) + ".)--(" + dec(st.backwards ? lo : hi) + ".)";
    if (r) m += " at " + dec(at) + ".";
    msg_show_info(m.c_str());
    if (r) {
        st.current = at;
        set_found(1);
        tsearch_goto_record(s, at);
    } else {
        // Without a position the next run starts again at the edge of the range.
        st.current = trace_record_unset;
        s.cursor = trace_record_unset;
    }
}

}  // namespace

void tsearch_protocol_find(trace_store& t, trace_source& s, tsearch_protocol_request r) {
    set_found(0);
    trace_source_check_state(s);
    const int32_t sf = trace_source_first(s), sl = trace_source_last(s);
    // Equal ends do not make a range; the record is then the position to search from.
    const bool both = r.first != trace_record_unset && r.last != trace_record_unset && r.last != r.first;
    int32_t current;
    if (both) current = trace_record_unset;
    else if (r.first != trace_record_unset) current = std::clamp(r.first, sf, std::max(sf, sl));
    else current = s.cursor;
    if (r.nofind) {
        // Only the find record moves; the setup stays.
        const int32_t lo = both ? std::max(r.first, sf) : sf, hi = both ? std::min(r.last, sl) : sl;
        s.cursor = current != trace_record_unset ? current : r.back ? hi + 1 : lo - 1;
        return;
    }
    tsearch_state& st = g_trace_search;
    // Must come before the assignments, since it would clear the new owner, context and prepare
    // function again.
    tsearch_free_setup();
    st.protocol = true;
    st.change = false;
    st.source = &s;
    st.protocol_owner = std::move(r.owner);
    st.protocol_ctx = r.ctx;
    st.protocol_prepare = r.prepare;
    st.first = both ? r.first : trace_record_unset;
    st.last = both ? r.last : trace_record_unset;
    st.current = current;
    st.backwards = r.back;
    tsearch_run(t);
}

void tsearch_run(trace_store& t) {
    tsearch_state& st = g_trace_search;
    if (st.protocol && st.protocol_ctx && st.source) {
        run_protocol(st);
        return;
    }
    if (!st.has_expression || !st.source) {
        msg_show_info("not setup");
        set_found(1);
        return;
    }
    trace_source& s = *st.source;
    trace_source_check_state(s);
    int32_t first = st.first, last = st.last;
    trace_default_range(s, first, last);
    const int dir = st.backwards ? -1 : 1;
    // The current record itself is not examined, so repeating a search continues behind the last
    // hit: from 100 forward, 101 is the first one tested. In 64 bits the step outside the range
    // cannot overflow.
    int64_t n = st.current != trace_record_unset ? int64_t(st.current) : st.backwards ? int64_t(last) + 1 : int64_t(first) - 1;
    const int64_t first_examined = n + dir;
    const int64_t range_end = st.backwards ? first : last;
    const int64_t range = int64_t(last) - int64_t(first) + 1;

    progress_show(0, "Searching...");
    uint32_t flags = search_read_flags(st.expression, read_search);
    if (!all_generic(st.expression)) flags |= 0xC;
    const column_context c = tsearch_column_context(t, s);
    const std::vector<trace_list_item>& items = st.expression.items;

    bool found = false;
    int64_t done = 0;
    trace_record r;
    for (;;) {
        n += dir;
        if (n < first || n > last) break;
        if (++done % 256 == 0 && range > 255) {
            search_progress(done, range);
            if (check_user_break()) {
                // Record n has not been read yet. Stepping back by one makes it the first record
                // of the next run, so the interruption skips nothing.
                st.current = int32_t(n - dir);
                progress_show(0, nullptr);
                print_interrupted();
                return;
            }
        }
        // A record that stays unreadable ends the search, which is then reported as not found.
        if (read_record(s, int32_t(n), r, flags) != 0) break;
        if (st.change) {
            // FindChange does not go through match, so the exclusion mask is applied here.
            if (r.cycle & st.exclusion_mask) continue;
            uint64_t value;
            if (items.empty()) {
                if (!(r.cycle & change_address_bits)) continue;
                value = r.address.offset;
            } else {
                // Only the first item supplies the value to compare; further items have no
                // influence.
                value = items[0].evaluate ? items[0].evaluate(c, r, items[0]) : 0;
            }
            // The set outlives the run: with the values 5, 5, 7 the first run stops at the first
            // 5, and the next one passes the second 5 and stops at 7, with a count of 2.
            // find_setup creates the set whenever it sets change.
            if (tsearch_seen_value(*st.seen, value)) {
                found = true;
                break;
            }
        } else if (match(s, c, int32_t(n), r, st.expression, flags, st.exclusion_mask) == 0) {
            found = true;
            break;
        }
    }
    progress_show(0, nullptr);

    std::string m = found ? "" : "not ";
    m += "found in (" + dec(first_examined) + ".)--(" + dec(range_end) + ".)";
    if (found) m += " at " + dec(n) + ".";
    if (st.change && st.seen) m += " set of " + dec(st.seen->count) + ".";
    msg_show_info(m.c_str());
    if (found) {
        st.current = int32_t(n);
        set_found(1);
        tsearch_goto_record(s, int32_t(n));
    } else {
        st.current = trace_record_unset;
        s.cursor = trace_record_unset;
    }
}

// --- the commands ------------------------------------------------------------------

namespace {

void find_setup(trace_store& t, bool change) {
    trace_source* s = search_current_source(t);
    trace_channels_update(t);
    search_options_clear(t);
    trace_item_list e;
    search_skip_comma();
    // The scan positions before and after the items delimit the expression text that is kept with
    // the setup.
    const int text_start = interp().scan;
    parse_trace_list_items(t.channels, s, 1, change ? tip_evaluate : tip_search, e, expression_capacity);
    const int text_end = interp().scan;
    cmd_parse_options(search_option_table(sot_find));
    // In a preview the line is only parsed; the return comes before the stored search or the found
    // state changes.
    if (args_end() == exec_preview) return;
    search_options& o = search_opts();
    s = search_option_source(t, s);
    set_found(0);
    trace_source_check_state(*s);

    tsearch_state& st = g_trace_search;
    const bool expression = !e.items.empty();
    int32_t a = e.args.first, b = e.args.last;
    if (trace_time_valid(e.args.window_from)) {
        if (trace_find_record_by_time(*s, e.args.window_from, &a, 0) != 0) a = trace_record_unset;
        if (trace_find_record_by_time(*s, e.args.window_to, &b, 0) != 0) b = trace_record_unset;
    }
    // Three cases follow. Two different records become the new range. A single record is the
    // position to search from, and resets the range only together with a new expression. With
    // neither record nor expression the search resumes from the cursor of the stored source and
    // keeps its range.
    const bool both = a != trace_record_unset && b != trace_record_unset && a != b;
    int32_t current = trace_record_unset;
    if (both) {
        st.first = a;
        st.last = b;
    } else if (a != trace_record_unset) {
        current = a;
        if (expression || change) st.first = st.last = trace_record_unset;
    } else if (expression || change) {
        st.first = st.last = trace_record_unset;
    } else {
        current = st.source ? st.source->cursor : trace_record_unset;
    }
    if (expression || change) {
        tsearch_free_setup();
        st.has_expression = true;
        st.change = change;
        st.source = s;
        // Each FindChange command begins with an empty set; only repeated runs of the same setup
        // share one.
        if (change) st.seen = std::make_unique<tsearch_seen_values>();
        st.expression = std::move(e);
        const char* buf = interp().buffer;
        st.text.assign(buf + text_start, size_t(text_end > text_start ? text_end - text_start : 0));
    }
    st.current = current;
    st.backwards = o.back;
    if (o.nofind) {
        if (st.source) st.source->cursor = st.current;
        return;
    }
    tsearch_run(t);
}

// Collects a whole block and reports the matches: the FindAll of a build
// without the trace list's FindAll view.
void findall_report(trace_store&, std::unique_ptr<tsearch_findall> b, const char*) {
    int count = 0, progress = 0;
    int r;
    // Each call handles a limited slice and returns, which gives the user break a chance between
    // slices.
    while ((r = tsearch_findall_collect(*b, &count, &progress)) == tcr_more) {
        if (check_user_break()) {
            print_interrupted();
            return;
        }
    }
    if (r != tcr_complete) {
        msg_show_info("not readable");
        return;
    }
    std::string m = dec(count) + (count == 1 ? " record" : " records") + " found";
    // At most eight record numbers are listed; with ten matches the text ends in " ..." after the
    // eighth.
    for (size_t i = 0; i < b->matches.size() && i < 8; ++i) m += (i ? ", " : ": ") + dec(b->matches[i]) + ".";
    if (b->matches.size() > 8) m += " ...";
    msg_show_info(m.c_str());
    set_found(count > 0 ? 1 : 0);
}

bool no_bookmark(trace_source&, const char*, int32_t*) { return false; }
void no_reference_action(trace_store&, trace_source&, int32_t) {}

tsearch_list_services g_trace_search_list = tsearch_list_default();
tcompare_state g_trace_search_compare;
search_options g_trace_search_options;

}  // namespace

tsearch_list_services& tsearch_list() { return g_trace_search_list; }
tcompare_state& tcompare() { return g_trace_search_compare; }
search_options& search_opts() { return g_trace_search_options; }
const tsearch_list_services& tsearch_list_default() {
    // Being local to the function, the table is built on first use, so the global above can be
    // initialised from it during program start.
    static const tsearch_list_services d{findall_report, no_bookmark, no_reference_action};
    return d;
}

void tsearch_find_command(trace_store& t, const cmd_call&) { find_setup(t, false); }
void tsearch_findchange_command(trace_store& t, const cmd_call&) { find_setup(t, true); }

void tsearch_findall_command(trace_store& t, const cmd_call&) {
    trace_source* s = search_current_source(t);
    trace_channels_update(t);
    search_options_clear(t);
    // The block is separate from the stored Find setup, which a FindAll therefore leaves intact.
    auto b = std::make_unique<tsearch_findall>();
    search_skip_comma();
    parse_trace_list_items(t.channels, s, 1, tip_search, b->expression, expression_capacity);
    cmd_parse_options(search_option_table(sot_findall));
    if (args_end() == exec_preview) return;
    const search_options& o = search_opts();
    s = search_option_source(t, s);
    trace_source_check_state(*s);
    b->source = s;
    b->store = &t;
    b->generation = s->load_counter;
    b->first = b->expression.args.first;
    b->last = b->expression.args.last;
    // Equal ends count as a start record only; the missing end is left to trace_default_range when
    // collecting.
    if (b->first != trace_record_unset && b->last == b->first) b->last = trace_record_unset;
    b->backwards = o.back;
    // The block passes to the service, which owns it from here. The item text points into the
    // shared options and holds only until they change.
    g_trace_search_list.open_findall(t, std::move(b), o.list ? o.list_items.c_str() : nullptr);
}

// --- FindAll -----------------------------------------------------------------------

int tsearch_findall_collect(tsearch_findall& b, int* count, int* progress) {
    trace_source& s = *b.source;
    if (trace_source_state(s) == tss_not_readable) return tcr_unreadable;
    // A changed load counter means other contents, so the old matches are dropped and the
    // collection starts over.
    if (s.load_counter != b.generation) {
        b.generation = s.load_counter;
        b.cursor = trace_record_unset;
        b.complete = false;
        b.matches.clear();
    }
    if (count) *count = int(b.matches.size());
    if (b.complete) return tcr_complete;
    int32_t first = b.first, last = b.last;
    trace_default_range(s, first, last);
    trace_clamp_range(s, first, last);
    const int dir = b.backwards ? -1 : 1;
    int64_t n = b.cursor != trace_record_unset ? int64_t(b.cursor) : b.backwards ? int64_t(last) + 1 : int64_t(first) - 1;
    uint32_t flags = search_read_flags(b.expression, read_collect) | 0x100;
    const column_context c = b.store ? tsearch_column_context(*b.store, s) : column_context{};
    const uint32_t start = ticks_ms();
    int handled = 0;
    trace_record r;
    for (;;) {
        const int64_t next = n + dir;
        if (next < first || next > last) {
            b.complete = true;
            b.cursor = int32_t(n);
            if (count) *count = int(b.matches.size());
            return tcr_complete;
        }
        // Unlike read_record this does not wait. The status goes to the caller and the cursor
        // stays before the record, so the next call tries it again.
        const int st = trace_source_read(s, int32_t(next), r, flags);
        if (st != 0) {
            b.cursor = int32_t(n);
            return st;
        }
        n = next;
        if (match(s, c, int32_t(n), r, b.expression, flags, g_trace_search.exclusion_mask) == 0) {
            // Room is made by hand so that a failed allocation is caught before the match is
            // stored: 1000 entries at first, then 4000, then 16000. On failure the cursor steps
            // back, and the record is tested again by the next call.
            if (b.matches.size() == b.matches.capacity()) {
                try {
                    b.matches.reserve(b.matches.empty() ? 1000 : 4 * b.matches.capacity());
                } catch (const std::bad_alloc&) {
                    b.cursor = int32_t(n - dir);
                    return tcr_unreadable;
                }
            }
            b.matches.push_back(int32_t(n));
        }
        ++handled;
        // At least 256 records are handled before the clock counts, so a slow source still
        // advances. The unsigned difference also survives a wrap of the tick counter.
        if (handled >= 256 && int32_t(ticks_ms() - start) >= 100) break;
    }
    b.cursor = int32_t(n);
    if (count) *count = int(b.matches.size());
    const int64_t range = int64_t(last) - int64_t(first) + 1;
    const int64_t done = b.backwards ? int64_t(last) - n + 1 : n - int64_t(first) + 1;
    const int64_t per = range / 256 > 0 ? range / 256 : 1;
    // For 102400 records per is 400; after 51200 of them 200 * 200 / 400 gives 100. The reported
    // value is held between 1 and 200.
    int p = int((done / 256) * 200 / per);
    if (progress) *progress = p < 1 ? 1 : p > 200 ? 200 : p;
    return tcr_more;
}

// Delivers exactly count rows and one closing empty row. An index outside the matches, or a record
// that cannot be read, gives an empty row, so the row positions stay aligned with the indexes.
void tsearch_findall_rows(tsearch_findall& b, std::vector<tsearch_row>& rows, int first_index, int count) {
    rows.assign(1, tsearch_row{});
    rows.clear();
    for (int k = 0; k < count; ++k) {
        const int64_t idx = int64_t(first_index) + k;
        tsearch_row row;
        if (idx >= 0 && idx < int64_t(b.matches.size())) {
            trace_record r;
            const int32_t rec = b.matches[size_t(idx)];
            if (trace_source_read(*b.source, rec, r, read_row) == 0) {
                row.record = rec;
                // Widened before the multiplication, as a record number times 65536 can exceed 32
                // bits; record 3 gives 196608.
                row.position = int64_t(rec) * 65536;
                row.address = r.address;
                row.time = r.time;
                row.empty = false;
            }
        }
        rows.push_back(row);
    }
    rows.push_back(tsearch_row{});
}

void tsearch_findall_free(tsearch_findall& b) {
    b.matches.clear();
    // Clearing alone would keep the capacity, which can be large after a long collection.
    b.matches.shrink_to_fit();
}

// Also puts the default list services back, so a view that installed its own has to install them
// again.
void tsearch_reset() {
    g_trace_search = tsearch_state{};
    g_trace_search_compare = tcompare_state{};
    g_trace_search_options = search_options{};
    g_trace_search_list = tsearch_list_default();
}

}  // namespace ksx
