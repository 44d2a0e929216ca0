/*
 * Lets the user set the reference, jump to a record, search a recording and compare two stretches
 * of it or of a file. Find and Compare keep their setup in one shared state, so that a repeated
 * command without arguments goes on from the tracked record. Their results go through
 * sx_goto_record, which moves the tracked record and the shared track time. Each command reads its
 * arguments to the end first and returns in a preview before it changes the search state or the
 * record positions. FindAll has its own setup and hands the search to a list.
 */
#include "sxprobe/views/sx_search.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_pattern.h"
#include "trace/trace_tracking.h"

namespace ksx {

namespace {

constexpr int criteria_max = 1200;
// Marks a record without a usable time; such a record must not take part in time comparisons or
// set the track time.
constexpr int64_t no_time = INT64_MIN;

sx_search_state g_sx_search;

std::string num(int32_t n) { return std::to_string(n) + "."; }

// Result flag for scripts. Compare also sets 1 when it cannot run, for example with unequal sizes,
// so 0 there means that a comparison ran and found no difference.
void set_found(int v) { host_queries().found = v; }

// A record number or a time (relative to the zero time); none when left out.
int32_t record_argument(const sx_view_recording& v) {
    skip_blanks();
    const uint32_t type = args_value_checked(tm_int | tm_time | tm_empty | av_options);
    if (type == tm_empty) return sx_no_record;
    if (type == tm_time) {
        const sx_item_source s = sx_view_item_source(v);
        // A typed time counts from the zero time while records carry absolute times, so the zero
        // time is added before the lookup.
        return sx_record_at_time(v, par_result().value.i + s.zero_time);
    }
    const int64_t n = args_value_number();
    const int32_t first = sx_view_first(v), last = sx_view_last(v);
    // An empty recording has no number to give, and std::clamp needs ordered bounds. Otherwise the
    // number is pulled into the range: 50 in a recording -99--0 gives 0.
    if (first > last) return sx_no_record;
    return int32_t(std::clamp<int64_t>(n, first, last));
}

enum option_code : uint32_t { oc_file = 1, oc_back, oc_nofind, oc_track, oc_tolerance };
constexpr command_record file_options[] = {cmd_header(), cmd_value("FILE", oc_file), cmd_end()};
constexpr command_record find_options[] = {
    cmd_header(),
    cmd_value("FILE", oc_file),
    cmd_value({"B", "BACK"}, oc_back),
    cmd_value({"NF", "NOFIND"}, oc_nofind),
    cmd_end(),
};
constexpr command_record compare_options[] = {
    cmd_header(),
    cmd_value("FILE", oc_file),
    cmd_value({"B", "BACK"}, oc_back),
    cmd_value({"TOL", "TOLERANCE"}, oc_tolerance),
    cmd_end(),
};

struct options {
    bool file = false, back = false, nofind = false;
    int tolerance = 0;
};

// Reads options up to the first thing that is not a slash. The table passed in decides which
// keywords the command takes; options not given keep their defaults, so the tolerance is 0 without
// TOLERANCE.
options read_options(const command_record* table) {
    options o;
    interp_state& in = interp();
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(table);
        switch (cmd_last_match()->value) {
        case oc_file: o.file = true; break;
        case oc_back: o.back = true; break;
        case oc_nofind: o.nofind = true; break;
        case oc_tolerance: {
            const char ch = skip_blanks();
            // TOLERANCE without a number means 1; a number must lie in 1 to 1000.
            if (!ch || ch == '/') {
                o.tolerance = 1;
                break;
            }
            args_value_checked(tm_int);
            const int64_t t = args_value_number();
            if (t < 1) raise_value_too_small();
            if (t > 1000) raise_value_too_large();
            o.tolerance = int(t);
            break;
        }
        default: break;
        }
    }
    return o;
}

void need_readable(const sx_view_recording& v) {
    if (!sx_view_readable(v)) raise_cmd_error(v.file ? "#ana_notload" : "#ana_isarmed");
}

void ref_cmd(const cmd_call&) {
    sx_copy& c = sx_command_copy();
    // The option may stand before the value is read: look ahead for /FILE.
    const char* slash = std::strchr(interp().buffer + interp().scan, '/');
    // A pattern recording as source takes precedence over /FILE, here and in the commands below.
    const bool pattern = sx_view_pattern_source();
    sx_view_recording v{&c, slash != nullptr && !pattern, pattern};
    const bool readable = sx_view_readable(v);
    // The argument's value depends on the source's range and times, so it is evaluated only for a
    // readable source.
    const int32_t n = readable ? record_argument(v) : sx_no_record;
    read_options(file_options);
    if (args_end() == exec_preview) return;
    // Raised after the preview test, so that previewing a line does not fail on the recording's
    // state.
    if (!readable) need_readable(v);
    if (n == sx_no_record) return;
    if (pattern) {
        pattern_set_reference(n);
        return;
    }
    c.rec.reference = n;
    if (!v.file) sx_live_times(c);
    sx_set_refresh(c);
}

// Reads its argument as REF does, but moves the tracked record instead of the reference.
void goto_cmd(const cmd_call&) {
    sx_copy& c = sx_command_copy();
    const char* slash = std::strchr(interp().buffer + interp().scan, '/');
    const bool pattern = sx_view_pattern_source();
    sx_view_recording v{&c, slash != nullptr && !pattern, pattern};
    const bool readable = sx_view_readable(v);
    const int32_t n = readable ? record_argument(v) : sx_no_record;
    read_options(file_options);
    if (args_end() == exec_preview) return;
    if (!readable) need_readable(v);
    if (n == sx_no_record) return;
    sx_goto_record(v, n);
}

// Evaluates the stored criteria on record n.
bool matches(const sx_view_recording& v, const sx_item_source& src, int32_t n) {
    const sx_item_list& l = g_sx_search.criteria;
    // Without criteria each record matches, so Find then steps to the next record.
    if (l.items.empty()) return true;
    sx_record r;
    // A record that cannot be read is no match, and the search passes over it.
    if (!sx_view_read(v, n, r)) return false;
    sx_item_eval e;
    e.src = &src;
    e.number = n;
    e.record = &r;
    e.search_neighbours = true;
    // The matcher returns 0 for a match.
    return sx_item_search_match(e, l) == 0;
}

// Works in three steps: parse, merge what was typed into the stored setup, then scan from the
// position in the chosen direction. Parts left out keep their stored values, which is how a bare
// Find continues.
void find_cmd(const cmd_call&) {
    sx_copy& c = sx_command_copy();
    interp_state& in = interp();
    const int text_start = in.scan;
    sx_item_list parsed;
    sx_list_begin(c, sxk_range, sxu_search | (sx_view_pattern_source() ? uint32_t(sxm_pattern_recording) : 0u), parsed,
                  criteria_max);
    // Taken before the options are read, so the stored criteria text does not contain them.
    const int text_end = in.scan;
    const options o = read_options(find_options);
    if (args_end() == exec_preview) return;
    sx_search_state& s = g_sx_search;
    const bool pattern = sx_view_pattern_source();
    const sx_view_recording v{&c, o.file && !pattern, pattern};
    need_readable(v);
    const int32_t first = sx_view_first(v), last = sx_view_last(v);
    const bool criteria = !parsed.items.empty();
    // A range starts the search afresh at its end. A single number is a position, and the scan
    // begins next to it. With neither number nor criteria the search goes on from the tracked
    // record; with criteria alone it covers the whole recording.
    if (parsed.first != sx_no_record && parsed.last != sx_no_record) {
        s.first = std::min(parsed.first, parsed.last);
        s.last = std::max(parsed.first, parsed.last);
        s.position = sx_no_record;
    } else if (parsed.first != sx_no_record) {
        // The upper bound is raised to `first` because an empty recording can have last below
        // first, which std::clamp does not allow.
        s.position = std::clamp(parsed.first, first, std::max(first, last));
        if (criteria) s.first = first, s.last = last;
    } else if (!criteria) {
        s.position = c.rec.tracked;
    } else {
        s.first = first, s.last = last;
        s.position = sx_no_record;
    }
    if (s.first == sx_no_record || s.file != o.file) s.first = first, s.last = last;
    s.back = o.back;
    s.file = o.file;
    if (criteria) {
        s.criteria = parsed;
        s.criteria_set = true;
        s.text.assign(in.buffer + text_start, size_t(std::max(0, text_end - text_start)));
    }
    // NOFIND stores the setup and moves the tracked record without scanning; a later bare Find
    // starts from there.
    if (o.nofind) {
        c.rec.tracked = s.position;
        return;
    }
    if (!s.criteria_set) {
        set_found(1);
        msg_show_info("not setup");
        return;
    }
    // The stored range may come from an earlier recording, so it is cut to the present one.
    const int32_t lo = std::max(s.first, first), hi = std::min(s.last, last);
    const int step = s.back ? -1 : 1;
    int32_t pos = s.position;
    // One step outside the range, so that the first step lands on its end: range 10--20 starts at
    // 10, or at 20 when searching back.
    if (pos == sx_no_record) pos = s.back ? hi + 1 : lo - 1;
    // For the message only. Position 14 in 10--20 gives 15; position 20 would give 21 and is held
    // at 20, while the loop below starts at 21 and finds nothing.
    const int32_t start = std::clamp(pos + step, lo, std::max(lo, hi));
    const sx_item_source src = sx_view_item_source(v);
    const int64_t span = std::max<int64_t>(1, int64_t(hi) - lo + 1);
    int32_t found = sx_no_record;
    int64_t done = 0;
    for (int32_t n = pos + step; n >= lo && n <= hi; n += step, ++done) {
        // Progress and the break key are looked at once per 4096 records, on a scale up to 200.
        if ((done & 0xFFF) == 0xFFF) {
            progress_show_and_poll(int(200 * done / span), "Searching...");
            if (check_user_break_quiet()) {
                s.position = n;
                print_interrupted();
                return;
            }
        }
        if (matches(v, src, n)) {
            found = n;
            break;
        }
    }
    std::string m = found == sx_no_record ? "not " : "";
    m += "found in (" + num(start) + ")--(" + num(s.back ? lo : hi) + ")";
    if (found != sx_no_record) {
        m += " at " + num(found);
        set_found(1);
        s.position = found;
        sx_goto_record(v, found);
    } else {
        set_found(0);
        s.position = sx_no_record;
        // Clearing the tracked record makes the next bare Find start again from the end of the
        // range.
        c.rec.tracked = sx_no_record;
    }
    msg_show_info(m.c_str());
}

// Walks the live recording and reads from the other side the record a fixed offset away. Without
// /FILE the other side is the live recording itself, so an offset is needed for a useful result.
void compare_cmd(const cmd_call&) {
    sx_copy& c = sx_command_copy();
    sx_item_list parsed;
    sx_list_begin(c, sxk_compare, sxu_compare, parsed, criteria_max);
    const options o = read_options(compare_options);
    if (args_end() == exec_preview) return;
    sx_search_state& s = g_sx_search;
    const sx_view_recording live{&c, false, false}, other{&c, o.file, false};
    need_readable(live);
    need_readable(other);
    const int32_t lf = sx_view_first(live), ll = sx_view_last(live);
    const int32_t of = sx_view_first(other), ol = sx_view_last(other);
    const bool range = parsed.first != sx_no_record, start_given = parsed.compare_start != sx_no_record;
    int32_t begin_at = sx_no_record;
    if (!range && !start_given) {
        // Without a range or a start the two recordings are laid over each other in full, which
        // needs equal lengths.
        if (int64_t(ll) - lf != int64_t(ol) - of) {
            set_found(1);
            msg_show_info("sizes not equal");
            return;
        }
        if (parsed.items.empty()) {
            // Continue the last comparison from the other recording's current record.
            if (!s.compare_set) {
                set_found(1);
                msg_show_info("not setup");
                return;
            }
            if (c.rec.tracked != sx_no_record) begin_at = c.rec.tracked - s.cmp_offset;
        }
    }
    if (!parsed.items.empty() || range || start_given || !s.compare_set) {
        s.columns = parsed;
        if (s.columns.items.empty()) sx_default_analyzer_set(c, sxu_compare, s.columns, criteria_max);
        s.cmp_first = range ? parsed.first : lf;
        // A single number compares just that record.
        s.cmp_last = range ? (parsed.last != sx_no_record ? parsed.last : parsed.first) : ll;
        if (s.cmp_first > s.cmp_last) std::swap(s.cmp_first, s.cmp_last);
        s.cmp_back = o.back;
        s.cmp_file = o.file;
        s.cmp_tolerance = o.tolerance;
        const int32_t other_start = start_given ? parsed.compare_start : (o.back ? ol : of);
        // Fixes which records form a pair: live start 100 against 250 gives 150, so live 103 is
        // compared with 253. Going back, the last records are lined up instead of the first.
        s.cmp_offset = other_start - (o.back ? s.cmp_last : s.cmp_first);
        s.compare_set = true;
    }
    const int32_t lo = std::max(s.cmp_first, lf), hi = std::min(s.cmp_last, ll);
    if (lo > hi) {
        set_found(1);
        msg_show_info("analyzer empty");
        return;
    }
    // Offset 0 within one recording would compare each record with itself.
    if (s.cmp_offset == 0 && !s.cmp_file) {
        set_found(1);
        msg_show_info("comparing trace with itself");
        return;
    }
    const int step = s.cmp_back ? -1 : 1;
    int32_t n = s.cmp_back ? hi : lo;
    if (begin_at != sx_no_record) n = std::clamp(begin_at + step, lo, hi);
    const int32_t first_live = n;
    const sx_item_source lsrc = sx_view_item_source(live);
    int count = 0;
    std::string difference;
    int32_t at = sx_no_record;
    int64_t done = 0;
    const int64_t span = int64_t(hi) - lo + 1;
    for (; n >= lo && n <= hi; n += step, ++done) {
        if ((done & 0xFFF) == 0xFFF) {
            progress_show_and_poll(int(200 * done / span), "Comparing...");
            if (check_user_break_quiet()) {
                print_interrupted();
                return;
            }
        }
        const int32_t m = n + s.cmp_offset;
        sx_record a, b;
        // Running off the other recording ends the comparison at once as a difference, whatever
        // the tolerance.
        if (m < of || m > ol || !sx_view_read(other, m, b)) {
            difference = "out of border";
            at = n;
            break;
        }
        // An unreadable live record is passed over and leaves the difference count as it is.
        if (!sx_view_read(live, n, a)) continue;
        sx_item_eval e;
        e.src = &lsrc;
        e.number = n;
        e.record = &a;
        std::string column;
        // The first differing column is enough and gives the message its name; columns without a
        // `change` function are ignored.
        for (const sx_list_item& it : s.columns.items)
            if (it.change && it.change(e, it, b)) {
                column = it.name;
                break;
            }
        if (!column.empty()) {
            // Differing records raise the count and equal ones lower it, down to 0, so scattered
            // differences are forgiven. With tolerance 2, two differing, one equal and two
            // differing records count 1, 2, 1, 2, 3 and stop at the fifth. With tolerance 0 the
            // first difference stops it.
            if (++count > s.cmp_tolerance) {
                while (!column.empty() && column.back() == ' ') column.pop_back();
                difference = "difference " + column;
                at = n;
                break;
            }
        } else if (count > 0) {
            --count;
        }
    }
    std::string msg = at == sx_no_record ? "no difference" : difference;
    msg += " found in (" + num(first_live) + ")--(" + num(s.cmp_back ? lo : hi) + ")/" + num(first_live + s.cmp_offset);
    if (s.cmp_file) msg += " with file";
    if (at != sx_no_record) {
        // Both numbers of the pair are shown, the live one first.
        msg += " at " + num(at) + "/" + num(at + s.cmp_offset);
        set_found(1);
        sx_goto_record(other, at);
    } else {
        set_found(0);
        // With no tracked record the next bare Compare begins at the start of its range again.
        c.rec.tracked = sx_no_record;
    }
    msg_show_info(msg.c_str());
}

// FindAll: the criteria and the range as Find reads them; the result list
// does the search while it is painted.
void findall_cmd(const cmd_call&) {
    // Fills a setup of its own, so the criteria and range stored for Find stay as they were.
    sx_copy& c = sx_command_copy();
    sx_item_list parsed;
    const bool pattern = sx_view_pattern_source();
    sx_list_begin(c, sxk_range, sxu_search | (pattern ? uint32_t(sxm_pattern_recording) : 0u), parsed, criteria_max);
    const options o = read_options(find_options);
    if (args_end() == exec_preview) return;
    const sx_view_recording v{&c, o.file && !pattern, pattern};
    need_readable(v);
    const int32_t first = sx_view_first(v), last = sx_view_last(v);
    sx_findall f;
    f.criteria = parsed;
    f.back = o.back;
    f.first = first;
    f.last = last;
    // As in Find, two numbers are a range in either order and a single one is a position in the
    // whole recording.
    if (parsed.first != sx_no_record && parsed.last != sx_no_record) {
        f.first = std::min(parsed.first, parsed.last);
        f.last = std::max(parsed.first, parsed.last);
    } else if (parsed.first != sx_no_record) {
        f.position = std::clamp(parsed.first, first, std::max(first, last));
    }
    if (o.nofind) {
        c.rec.tracked = f.position;
        return;
    }
    sx_list_open_findall(v, std::move(f));
}

constexpr command_record search_rows[] = {
    cmd_header(),
    cmd_command("REF", ref_cmd, "sx:a.ref"),
    cmd_command("GOTO", goto_cmd, "sx:a.goto"),
    cmd_command({"F", "FIND"}, find_cmd, "sx:a.f"),
    cmd_command({"FA", "FINDALL"}, findall_cmd, "sx:a.fa"),
    cmd_command({"CP", "COMPARE"}, compare_cmd, "sx:a.cp"),
    cmd_command({"XT", "XTRACK"}, trace_xtrack_command, "sx:a.xt"),
    cmd_end(),
};

}  // namespace

sx_search_state& sx_search() { return g_sx_search; }
void sx_search_reset() { g_sx_search = sx_search_state{}; }

// Binary search for the first record at or after t; a time past the end gives the last record, an
// empty recording gives none. With times 100, 200 and 300 in records 0 to 2, t = 150 gives record
// 1.
int32_t sx_record_at_time(const sx_view_recording& v, int64_t t) {
    int32_t lo = sx_view_first(v), hi = sx_view_last(v);
    if (lo > hi) return sx_no_record;
    const int32_t last = hi;
    sx_record r;
    // Times grow with the record number: the first record at or after t.
    while (lo < hi) {
        // Record numbers can be negative, and this form rounds towards lo, so mid stays below hi
        // and the loop ends. (lo + hi) / 2 would give 0 for -1 and 0, which is hi itself, and
        // could repeat without end.
        const int32_t mid = lo + (hi - lo) / 2;
        // A record that is unreadable or has no time counts as too early, which moves the search
        // towards higher numbers.
        if (!sx_view_read(v, mid, r) || r.time() == no_time || r.time() < t) lo = mid + 1;
        else hi = mid;
    }
    return std::min(lo, last);
}

// Moves the tracked record even if n cannot be read. The shared track time follows only when the
// record has a time; otherwise it keeps its old value.
void sx_goto_record(const sx_view_recording& v, int32_t n) {
    if (!v.copy) return;
    v.copy->rec.tracked = n;
    v.copy->track_mark = 1;
    sx_record r;
    if (sx_view_readable(v) && sx_view_read(v, n, r) && r.time() != no_time) trace_set_track_time(r.time());
    sx_set_refresh(*v.copy);
}

const command_record* sx_search_rows() { return search_rows; }

}  // namespace ksx
