// The cell routines of the statistic columns: each prints one entry's value
// for its column at the current output column (times, energies, counts,
// ratios, percentage bars and the name with its call-tree lines).
#include <cstdio>
#include <cstring>
#include <string>

#include "screen/win_output.h"
#include "screen/win_put.h"
#include "traceview/statistic/tstat_columns.h"

namespace ksx {

namespace {

// Glyphs of the call-tree column.
enum tree_glyph : char {
    // In front of an entry, the first five glyph values draw the guide lines, the branch and its
    // expansion mark. The tee and the collapsed mark are both '+', so only their position tells
    // them apart: the branch comes first, the mark second.
    tg_vertical = '|',
    tg_tee = '+',
    tg_corner = '`',
    tg_horizontal = '-',
    tg_collapsed = '+',
    tg_expanded = '-',
};

// The value kinds of the time cells.
enum time_kind : int {
    // These numbers are also the argument values of the time and energy templates in the column
    // catalogue, so changing one means changing both.
    tk_time = 0,
    tk_min = 1,
    tk_max = 2,
    tk_avr = 3,
    tk_internal = 4,
    tk_iavr = 5,
    tk_external = 6,
    tk_eavr = 7,
    tk_max_intr = 8,
    tk_max_task = 9,
    tk_imin = 10,
    tk_imax = 11,
    tk_emin = 12,
    tk_emax = 13,
    tk_omin = 14,
    tk_omax = 15,
    // Bases of the three task state groups; the state number 0 to 4 is added, so 0x12 is the total
    // time of state 2.
    tk_state_total = 0x10,
    tk_own = 22,
    tk_oavr = 23,
    tk_state_max = 0x20,
    tk_state_avr = 0x30,
};

// INT64_MAX stands for a minimum that was never lowered; it is shown as 0 instead of as a huge
// time.
int64_t minimum(int64_t v) { return v == INT64_MAX ? 0 : v; }

// Null for an entry without a task (negative index) or with an index past the task list; callers
// then show 0.
const teval_task* task_of(const teval_state& s, const teval_entry& e) {
    return e.task >= 0 && size_t(e.task) < s.tasks.size() ? &s.tasks[size_t(e.task)] : nullptr;
}

// Pads on the right only. A text longer than the width is printed whole, not cut.
void put_padded(const char* text, int width) {
    std::string t(text);
    if (int(t.size()) < width) t.append(size_t(width - int(t.size())), ' ');
    out_text(t.c_str(), int(t.size()));
}

// Argument 1 asks for the logarithmic bar, 0 for the linear one. The bar stays one position short
// of the column width.
void bar(int32_t value, const tstat_column& c) {
    win_put_percent_bar(nullptr, value, c.width - 1, c.width - 1, c.argument == 1);
}

}  // namespace

int64_t tstat_time_value(const teval_state& s, const teval_entry& e, int kind) {
    // An entry without calls divides by 1, so the averages need no special case.
    const int64_t n = e.call_count ? e.call_count : 1;
    // Each state range covers five values, here 0x10 to 0x14. tk_own (22, 0x16) and tk_oavr (23)
    // lie just above it and reach the switch below.
    if (kind >= tk_state_total && kind < tk_state_total + 5) {
        const teval_task* t = task_of(s, e);
        return t ? t->states[kind - tk_state_total].total : 0;
    }
    if (kind >= tk_state_max && kind < tk_state_max + 5) {
        const teval_task* t = task_of(s, e);
        return t ? t->states[kind - tk_state_max].max : 0;
    }
    if (kind >= tk_state_avr && kind < tk_state_avr + 5) {
        const teval_task* t = task_of(s, e);
        if (!t) return 0;
        const teval_state_block& b = t->states[kind - tk_state_avr];
        return b.total / (b.count ? b.count : 1);
    }
    switch (kind) {
        case tk_time: return e.time;
        case tk_min: return minimum(e.min_call_time);
        case tk_max: return e.max_call_time;
        case tk_avr: return e.call_time_sum / n;
        // Internal time is derived, not stored: the entry's time less the time spent in its
        // callees. The average below does the same with the per-call sums.
        case tk_internal: return e.time - e.callee_time;
        case tk_iavr: return (e.call_time_sum - e.callee_time_sum) / n;
        case tk_external: return e.callee_time;
        case tk_eavr: return e.callee_time_sum / n;
        case tk_max_intr: return e.max_interrupt_time;
        case tk_max_task: return e.max_suspension_time;
        case tk_imin: return minimum(e.min_internal_time);
        case tk_imax: return e.max_internal_time;
        case tk_emin: return minimum(e.min_callee_time);
        case tk_emax: return e.max_callee_time;
        case tk_omin: return minimum(e.min_own_time);
        case tk_omax: return e.max_own_time;
        case tk_own: return e.own_time;
        case tk_oavr: return e.own_time_sum / n;
        default: return 0;
    }
}

// The share is in thousandths of a percent, so 1 call in 400 samples gives 250 (0.25%). A share
// that is present but divides down to 0, such as 1 in 200,000, returns -1 to stay distinct from no
// calls.
int32_t tstat_count_ratio(const teval_state& s, const teval_entry& e) {
    if (e.call_count == 0) return 0;
    const int64_t d = s.sample_count > 0 ? s.sample_count : 1;
    const int64_t r = int64_t(e.call_count) * 100'000 / d;
    return r == 0 ? -1 : int32_t(r);
}

void tstat_cell_time(const teval_state& s, const teval_entry& e, const tstat_column& c) {
    const int64_t v = tstat_time_value(s, e, c.argument);
    // tstat_add_column sets width 20 when fixed time is selected, so the width alone picks the
    // long format here.
    if (c.width == 20)
        win_put_time_seconds20(v);
    else
        win_put_time10(v);
}

void tstat_cell_energy(const teval_state& s, const teval_entry& e, const tstat_column& c) {
    const int64_t v = tstat_time_value(s, e, c.argument);
    if (c.width == 20)
        win_put_energy_joules20(v);
    else
        win_put_energy10(v);
}

void tstat_cell_count(const teval_state&, const teval_entry& e, const tstat_column&) {
    const bool plain = tstat_settings().plain_numbers;
    char buf[48];
    // Seven digits and the dot fill eight positions. A count of 42 with one open call becomes "
    // 42.(-1)", 12 characters, which is then padded to the template's 13.
    std::snprintf(buf, sizeof buf, "%7d%c", e.call_count, plain ? ' ' : '.');
    std::string t(buf);
    if (e.open_count != 0 && !plain) {
        std::snprintf(buf, sizeof buf, "(-%d)", e.open_count);
        t += buf;
    }
    // The cell ends five columns after the dot.
    if (t.size() < 13) t.append(13 - t.size(), ' ');
    out_text(t.c_str(), int(t.size()));
}

void tstat_cell_state_count(const teval_state& s, const teval_entry& e, const tstat_column& c) {
    const teval_task* t = task_of(s, e);
    // An entry without a task, or an argument outside the five states, prints a count of 0.
    const int32_t n = t && c.argument >= 0 && c.argument < 5 ? t->states[c.argument].count : 0;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%5d", n);
    out_text(buf, int(std::strlen(buf)));
    win_put_placeholder();
}

void tstat_cell_ratio(const teval_state&, const teval_entry& e, const tstat_column&) {
    win_put_percent(e.internal_ratio);
}
void tstat_cell_own_ratio(const teval_state&, const teval_entry& e, const tstat_column&) {
    win_put_percent(e.own_ratio);
}
void tstat_cell_time_ratio(const teval_state&, const teval_entry& e, const tstat_column&) {
    win_put_percent(e.time_ratio);
}
void tstat_cell_count_ratio(const teval_state& s, const teval_entry& e, const tstat_column&) {
    // Unlike the other ratios, which are stored in the entry, this one is worked out at each print
    // from the state's sample count.
    win_put_percent(tstat_count_ratio(s, e));
}
void tstat_cell_bar_internal(const teval_state&, const teval_entry& e, const tstat_column& c) {
    bar(e.internal_ratio, c);
}
void tstat_cell_bar_time(const teval_state&, const teval_entry& e, const tstat_column& c) { bar(e.time_ratio, c); }
void tstat_cell_bar_own(const teval_state&, const teval_entry& e, const tstat_column& c) { bar(e.own_ratio, c); }
void tstat_cell_bar_count(const teval_state& s, const teval_entry& e, const tstat_column& c) {
    bar(tstat_count_ratio(s, e), c);
}
void tstat_cell_bar_ratio(const teval_state&, const teval_entry& e, const tstat_column& c) {
    bar(e.internal_ratio, c);
}

void tstat_cell_name(const teval_state& s, const teval_entry& e, const tstat_column& c) {
    const bool plain = tstat_settings().plain_numbers;
    std::string t;
    // Argument 0 is the tree column, 1 the flat name. An entry without a parent gets no lines in
    // either.
    if (c.argument == 0 && e.parent >= 0) {
        // Ancestors from the outer ones to the parent, without the outermost.
        std::vector<int32_t> chain;
        // The chain runs from the parent outwards. The limit ends the walk even if the parent
        // links form a loop.
        for (int32_t p = e.parent; p >= 0 && chain.size() < 50'000; p = s.entries[size_t(p)].parent)
            chain.push_back(p);
        // The outermost ancestor has no branch of its own, so it needs no guide. For root, A, B
        // and the entry C, the guides of A and B remain, printed in that order.
        if (!chain.empty()) chain.pop_back();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            // A vertical line continues past this row only where the ancestor still has a sibling
            // to come below.
            const bool more = s.entries[size_t(*it)].next_sibling >= 0;
            t += more ? char(tg_vertical) : ' ';
            t += ' ';
        }
        t += e.next_sibling >= 0 ? tg_tee : tg_corner;
        if (plain) {
            t += tg_horizontal;
            t += ' ';
        } else if (e.expansion == 0) {
            t += tg_collapsed;
        } else if (e.expansion == 1) {
            t += tg_expanded;
        } else {
            t += tg_horizontal;
            t += teval_interrupt_char;
        }
    }
    const std::string name = teval_printed_name(e);
    // An interrupt's name gets the mark in front unless the printed name already begins with it.
    if (e.is_interrupt && (name.empty() || name[0] != teval_interrupt_char)) {
        t += tg_horizontal;
        t += teval_interrupt_char;
    }
    t += name;
    put_padded(t.c_str(), c.width);
}

}  // namespace ksx
