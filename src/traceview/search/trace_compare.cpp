// ComPare, REF and GOTO, and the record argument of REF and GOTO (see
// trace_search.h).
#include <string>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"
#include "traceview/eval/trace_time_search.h"
#include "traceview/search/search_options.h"
#include "traceview/search/trace_search.h"

namespace ksx {

namespace {

constexpr int items_capacity = 800;
constexpr uint32_t read_compare = trf_all;

std::string dec(int64_t v) { return std::to_string(v); }

void set_found(int v) { host_queries().found = v; }

// The cached times of a source (first, last, reference) and its zero time.
void reference_times(trace_source& s) { trace_reference_time(s); }

// Has to be non-empty for a differing item, because tcompare_run takes an empty name to mean that
// the records match.
std::string item_name(const trace_list_item& item) {
    std::string n = channel_plain_name(item);
    return n.empty() ? std::string(item.name) : n;
}

}  // namespace

// --- the record argument --------------------------------------------------------------

int32_t tsearch_parse_record_argument(trace_store& t, trace_source*& source, bool* given) {
    const uint32_t type = args_value_checked(tm_int | tm_time | tm_string | av_options);
    // Taken over before the options are parsed, so that their parsing cannot change it.
    const expr_value v = par_result().value;
    cmd_parse_option(search_option_table(sot_record));
    args_end();
    // The source is set even without an argument, so the caller gets the chosen one in either
    // case.
    source = search_option_source(t, source);
    *given = !(type & tm_empty);
    if (!*given) return 0;
    trace_source& s = *source;
    trace_source_check_state(s);
    if (type & tm_string) {
        int32_t rec;
        if (!tsearch_list().bookmark_record(s, v.s, &rec)) raise_cmd_error("##emu_bmnotfound");
        return rec;
    }
    if (type & tm_time) {
        reference_times(s);
        // A time argument counts from the zero time: with zero at 5000 an argument of 200 seeks
        // 5200. Without a valid zero time it is used as it stands, and a failed seek ends at the
        // first record.
        const int64_t zero = trace_time_valid(s.zero_time) ? s.zero_time : 0;
        int32_t rec;
        if (trace_seek_time(s, v.i + zero, &rec, 0) != 0) rec = trace_source_first(s);
        return rec;
    }
    // Clamped in 64 bits before the narrowing, so a huge number ends at the first or last record
    // instead of wrapping. The Goto dialog's First and Last buttons send such numbers.
    int64_t rec = v.i;
    if (rec < trace_source_first(s)) rec = trace_source_first(s);
    if (rec > trace_source_last(s)) rec = trace_source_last(s);
    return int32_t(rec);
}

void tsearch_ref_command(trace_store& t, const cmd_call&) {
    search_options_clear(t);
    trace_source* s = search_current_source(t);
    bool given = false;
    const int32_t rec = tsearch_parse_record_argument(t, s, &given);
    if (interp().execute_mode == exec_preview || !given) return;
    // The new record is stored before the cached times are dropped and computed again, because the
    // reference time is among them. A source without a reference pointer skips the store.
    if (s->reference) *s->reference = rec;
    trace_reset_time_cache(*s);
    reference_times(*s);
    trace_mark_changed(t);
    tsearch_list().reference_set(t, *s, rec);
}

void tsearch_goto_command(trace_store& t, const cmd_call&) {
    search_options_clear(t);
    trace_source* s = search_current_source(t);
    bool given = false;
    const int32_t rec = tsearch_parse_record_argument(t, s, &given);
    if (interp().execute_mode == exec_preview || !given) return;
    tsearch_goto_record(*s, rec);
    // Cleared last, so that it is null on return whatever the jump did with it.
    tsearch().move_origin = nullptr;
}

// --- ComPare ----------------------------------------------------------------------------

void tcompare_command(trace_store& t, const cmd_call&) {
    trace_source* s = search_current_source(t);
    trace_channels_update(t);
    search_options_clear(t);
    trace_item_list items;
    search_skip_comma();
    parse_trace_list_items(t.channels, s, 3, tip_change, items, items_capacity);
    cmd_parse_options(search_option_table(sot_compare));
    // A preview ends here, before the found flag or the compare state is touched.
    if (args_end() == exec_preview) return;
    const search_options& o = search_opts();
    tcompare_state& c = tcompare();
    const bool has_items = !items.items.empty();
    int32_t first = items.args.first, last = items.args.last;
    const int32_t start = items.args.extra;
    // Noted before trace_default_range sets the bounds, after which a given range could not be
    // told from a default one.
    const bool range_given = first != trace_record_unset || last != trace_record_unset;
    if (!has_items && (range_given || start != trace_record_unset))
        trace_list_item_count(t.channels, s, tip_change, items, items_capacity);
    set_found(0);
    trace_source* second = search_option_source(t, s);
    trace_source_check_state(*s);
    trace_source_check_state(*second);
    trace_default_range(*s, first, last);
    if (first > last) {
        msg_show_info("analyzer empty");
        set_found(1);
        return;
    }
    // Without a range or start record, the two recordings must have the same length. The spans are
    // taken in 64 bits, as the difference of two 32-bit records can overflow.
    if (!range_given && start == trace_record_unset &&
        int64_t(trace_source_last(*s)) - trace_source_first(*s) !=
            int64_t(trace_source_last(*second)) - trace_source_first(*second)) {
        msg_show_info("sizes not equal");
        set_found(1);
        return;
    }
    c.backwards = o.back;
    c.tolerance = o.tolerance;
    // Tests the list again instead of has_items, since the count call above may have filled it.
    // Items make a new setup, and the unset current record lets it begin at the edge of its range.
    if (!items.items.empty()) {
        c.first_source = s;
        c.second_source = second;
        c.first = first;
        c.last = last;
        c.second_start = start != trace_record_unset ? start
                         : o.back                    ? trace_source_last(*second)
                                                     : trace_source_first(*second);
        c.has_items = true;
        c.items = std::move(items);
        c.current = trace_record_unset;
    } else if (c.second_source) {
        // Without items the stored setup goes on from the second source's cursor, and tcompare_run
        // begins with the record next to it.
        c.current = c.second_source->cursor;
    }
    tcompare_run(t);
}

void tcompare_run(trace_store& t) {
    tcompare_state& c = tcompare();
    if (!c.has_items || !c.first_source || !c.second_source) {
        msg_show_info("not setup");
        set_found(1);
        return;
    }
    trace_source& a = *c.first_source;
    trace_source& b = *c.second_source;
    const int dir = c.backwards ? -1 : 1;
    int64_t i;
    // The loop steps before it compares, so a new run begins one record outside the range.
    // Forwards, with first 100 and second_start 150, the offset is 50 and record 100 is paired
    // with 150.
    if (c.current == trace_record_unset) {
        i = c.backwards ? int64_t(c.last) + 1 : int64_t(c.first) - 1;
        c.offset = int64_t(c.second_start) - (c.backwards ? c.last : c.first);
    } else {
        i = c.current;
    }
    const int64_t first_compared = i + dir;
    const int64_t range_end = c.backwards ? c.first : c.last;
    progress_show(0, "Comparing...");
    if (c.offset == 0 && a.read_record == b.read_record && a.owner == b.owner) {
        progress_show(0, nullptr);
        msg_show_info("comparing trace with itself");
        set_found(1);
        return;
    }
    const column_context ctx = tsearch_column_context(t, a);
    const uint32_t exclusion = tsearch().exclusion_mask;
    const int64_t range = int64_t(c.last) - c.first + 1;
    int counter = 0;
    int64_t done = 0;
    std::string difference;
    trace_record ra, rb;
    for (;;) {
        i += dir;
        if (i < c.first || i > c.last) break;
        // Each block of 256 records moves the progress and looks for a break. With 2560 records
        // per is 10, so a block adds 20 and the tenth reaches 200.
        if (++done % 256 == 0 && range > 255) {
            const int64_t per = range / 256 > 0 ? range / 256 : 1;
            progress_show(int((done / 256) * 200 / per), "Comparing...");
            if (check_user_break()) {
                // One step back, because record i has not been compared yet and a run that
                // continues from current has to begin with it.
                c.current = int32_t(i - dir);
                progress_show(0, nullptr);
                print_interrupted();
                return;
            }
        }
        const int64_t j = i + c.offset;
        if (j < trace_source_first(b) || j > trace_source_last(b)) {
            difference = "out of border";
            break;
        }
        if (trace_source_read(a, int32_t(i), ra, read_compare) != 0 ||
            trace_source_read(b, int32_t(j), rb, read_compare) != 0) {
            difference = "out of border";
            break;
        }
        const bool xa = (ra.cycle & exclusion) != 0, xb = (rb.cycle & exclusion) != 0;
        std::string name;
        // A pair excluded on one side only differs as "run". If both sides are excluded the pair
        // is skipped and counter keeps its value.
        if (xa != xb) {
            name = "run";
        } else if (!xa) {
            for (const trace_list_item& item : c.items.items)
                if (item.differs && item.differs(ctx, ra, item, rb)) {
                    name = item_name(item);
                    break;
                }
        } else {
            continue;
        }
        if (name.empty()) {
            // A match takes one difference back, so scattered differences are forgiven. With
            // tolerance 2, two differences, a match and two more give 1, 2, 1, 2, 3, and the last
            // one ends the run.
            if (counter > 0) --counter;
            continue;
        }
        if (++counter > c.tolerance) {
            difference = name;
            break;
        }
    }
    progress_show(0, nullptr);
    const bool differs = !difference.empty();
    std::string m = differs ? "difference " + difference : "no difference";
    m += " found in (" + dec(first_compared) + ".)--(" + dec(range_end) + ".)/" + dec(first_compared + c.offset) + ".";
    if (!b.live) m += " with file";
    if (differs) m += " at " + dec(i) + "./" + dec(i + c.offset) + ".";
    msg_show_info(m.c_str());
    if (differs) {
        set_found(1);
        c.current = int32_t(i);
        tsearch_goto_record(b, int32_t(i));
    } else {
        c.current = trace_record_unset;
        tsearch_goto_record(b, trace_record_unset);
    }
}

}  // namespace ksx
