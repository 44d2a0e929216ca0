/*
 * Builds and maintains the PERF entry table. perf_setup settles mode, method and sampling
 * settings, empties the table, and then either compiles a program or lets perf_fill turn symbols,
 * address segments or tasks into entries. Entries stay at a fixed index; order gives the display
 * sequence, and lookup_order, rebuilt by perf_commit, gives the sequence that perf_entry_lookup
 * searches. After ranges or the entry count change, perf_commit has to run before the next lookup.
 * When the candidates do not fit, perf_scan_step and perf_window_shift reuse entries for other
 * candidates, continuing from the positions that the fill stored in the table.
 */
#include "perf/perf_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/run_control.h"
#include "debug/target_state.h"
#include "perf/perf_measure.h"
#include "perf/perf_program.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symtext.h"

namespace ksx {

namespace {

// Paired with an effective end of 0, this start makes the test start <= key <= end fail for each
// key, 0xFFFFFFFF included.
constexpr uint32_t no_eff_start = 0xFFFFFFFFu;
// Room for the magics of one task list (the last is the other-task magic).
constexpr int task_list_capacity = 256;

std::string hex_compact(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%X", v);
    return t;
}

std::string range_text(uint32_t s, uint32_t e) {
    char t[40];
    std::snprintf(t, sizeof t, "0x%X--0x%X", s, e);
    return t;
}

std::string cut(const std::string& s) { return s.size() > perf_name_max ? s.substr(0, perf_name_max) : s; }

// Falls back to the name stored in the header when the formatter yields no characters. Names carry
// their own length, so the string is built from pointer and length.
std::string full_path(symdb_state& st, const symdb_header* h) {
    std::vector<char> buf(8192);
    const int n = format_symbol_full_path(st, buf.data(), h);
    return n > 0 ? std::string(buf.data(), size_t(n)) : std::string(h->name ? h->name : "", h->name_length);
}

std::string name_of(const symdb_header* h) { return h->name ? std::string(h->name, h->name_length) : std::string(); }

// The two methods for which set_effective shortens a range to allow for prefetching.
bool uses_bus_method(uint8_t m) { return m == pme_hardware || m == pme_bussnoop; }

// Derives the range used for lookup from the range shown. Class 0 means "no range" throughout the
// table, so an entry that turns out empty loses its own class as well as its effective one.
void set_effective(const perf_state& p, perf_entry& e) {
    e.eff_start = no_eff_start;
    e.eff_end = 0;
    e.eff_start_class = e.eff_end_class = 0;
    if (e.start_class == 0) return;
    // An empty range is written as end = start - 1, for example 0x100--0xFF, where end + 1 equals
    // start.
    if (uint32_t(e.end + 1) <= e.start) {
        e.start_class = e.end_class = 0;
        return;
    }
    uint32_t s = e.start, en = e.end;
    if (p.settings.prefetch && uses_bus_method(p.settings.method)) {
        // An alignment of 0 would divide by zero below; 1 leaves the addresses unrounded.
        const uint32_t a = std::max<uint32_t>(p.settings.fetch_alignment, 1);
        // The start is rounded up to a fetch unit and moved on by the prefetch distance; the end
        // is cut back to the last whole unit. With alignment 4 and distance 8, 0x1002--0x10FE
        // becomes 0x100C--0x10FB. The sums are 64 bits wide so that a start near the top of the
        // address space cannot wrap to a small one.
        const uint64_t up = (uint64_t(e.start) + a - 1) / a * a + p.settings.prefetch_distance;
        const int64_t low = int64_t(e.end) - a + 1;
        const int64_t down = low < 0 ? -1 : int64_t(uint64_t(low) / a * a + a - 1);
        // Nothing is left of a range shorter than the prefetch distance: 0x100--0x107 with
        // alignment 4 and distance 8 gives 0x108 and 0x107, so the entry is kept without a range.
        if (down < 0 || up > uint64_t(down) || up < e.start || uint64_t(down) > e.end) {
            e.start_class = e.end_class = 0;
            return;
        }
        s = uint32_t(up);
        en = uint32_t(down);
    }
    e.eff_start = s;
    e.eff_end = en;
    e.eff_start_class = e.start_class;
    e.eff_end_class = e.end_class;
}

// In these modes the ranges are computed from an index, so no candidate vector is built for them.
bool segment_mode(uint8_t m) { return m == pm_s10 || m == pm_s100 || m == pm_s1000; }

// The candidates of the list modes, as the symbol database gives them.
std::vector<perf_candidate> symbol_candidates(perf_state& p, uint8_t mode) {
    std::vector<perf_candidate> out;
    if (!p.symbols) return out;
    symdb_state& st = *p.symbols;
    const symdb_tables& t = st.tables;
    // A header without an access class gets the neutral class, because class 0 would mark the
    // candidate as having no range.
    auto header = [&](const symdb_header* h, std::string name, std::string path) {
        perf_candidate c;
        c.start = h->start;
        c.end = h->end;
        c.start_class = c.end_class = h->access_class ? h->access_class : perf_neutral_class;
        c.name = std::move(name);
        c.path = std::move(path);
        return c;
    };
    auto by_start = [](const perf_candidate& a, const perf_candidate& b) { return a.start < b.start; };
    switch (mode) {
    case pm_module:
        for (uint32_t i = 0; i < t.modules.count; ++i) {
            const auto* m = t.modules.at<symdb_header>(i);
            perf_candidate c = header(m, "\\" + name_of(m), full_path(st, m));
            // A module without code stays in the list, but class 0 keeps it from being measured.
            if (uint32_t(c.end + 1) <= c.start) c.start_class = c.end_class = 0;
            out.push_back(std::move(c));
        }
        break;
    case pm_function:
        for (uint32_t i = 0; i < t.functions.count; ++i) {
            const auto* f = t.functions.at<symdb_header>(i);
            out.push_back(header(f, name_of(f), full_path(st, f)));
        }
        break;
    case pm_line: {
        for (uint32_t i = 0; i < t.lines.count; ++i) {
            const auto* l = t.lines.at<symdb_line>(i);
            const symdb_module* m = find_module_at_address(st, l->start, perf_neutral_class);
            std::string name = "\\" + (m ? name_of(m) : std::string()) + "\\" + std::to_string(l->line);
            const bool empty = uint32_t(l->end + 1) <= l->start;
            const bool shared = i + 1 < t.lines.count && t.lines.at<symdb_line>(i + 1)->start == l->start;
            if (empty || shared) name = "(" + name + ")";
            perf_candidate c;
            c.start = l->start;
            c.end = l->end;
            c.start_class = c.end_class = empty ? 0 : (l->file && l->file->access_class ? l->file->access_class
                                                                                          : perf_neutral_class);
            c.name = name;
            c.path = name;
            out.push_back(std::move(c));
        }
        break;
    }
    case pm_label:
    case pm_range: {
        std::vector<const symdb_header*> labels;
        for (uint32_t i = 0; i < t.statics.count; ++i) {
            const auto* s = t.statics.at<symdb_header>(i);
            if (s->kind == symk_label || s->kind == symk_function) labels.push_back(s);
        }
        // std::unique drops neighbours only, so the labels are sorted first. As the sort is
        // stable, the symbol that comes first in the statics table represents its address.
        std::stable_sort(labels.begin(), labels.end(),
                         [](const symdb_header* a, const symdb_header* b) { return a->start < b->start; });
        labels.erase(std::unique(labels.begin(), labels.end(),
                                 [](const symdb_header* a, const symdb_header* b) { return a->start == b->start; }),
                     labels.end());
        for (size_t i = 0; i < labels.size(); ++i) {
            const symdb_header* s = labels[i];
            // RANGE takes the symbol's own end; the other mode runs from one label to just before
            // the next and ignores the symbol's end.
            if (mode == pm_range) {
                perf_candidate c = header(s, name_of(s), full_path(st, s));
                if (uint32_t(c.end + 1) <= c.start) c.start_class = c.end_class = 0;
                out.push_back(std::move(c));
                continue;
            }
            const symdb_header* next = nullptr;
            // With the class filter on, labels of another class are passed over, so a range ends
            // at the next label of its own class.
            for (size_t j = i + 1; j < labels.size() && !next; ++j)
                if (!p.settings.range_class_filter || labels[j]->access_class == s->access_class) next = labels[j];
            perf_candidate c = header(s, name_of(s), full_path(st, s));
            // Labels at 0x100 and 0x140 give the range 0x100--0x13F. The name shows the two
            // labels, and the path spells out the "-1" of the end.
            if (next) {
                c.end = next->start - 1;
                c.name = name_of(s) + "--" + name_of(next);
                c.path = full_path(st, s) + "--(" + full_path(st, next) + "-1)";
            } else {
                c.end = s->start - 1;  // no next label: no range
                c.start_class = c.end_class = 0;
            }
            out.push_back(std::move(c));
        }
        // The labels are in address order already, so the sort at the end is not needed.
        return out;
    }
    default:
        break;
    }
    // fill_from_list relies on ascending starts: it skips up to the first candidate in the PERF
    // range and stops at the first one beyond it.
    std::stable_sort(out.begin(), out.end(), by_start);
    return out;
}

// The candidate list with segments made on demand.
struct candidate_list {
    // A reference: the list reads the segment settings at each call, so they must not change while
    // it is in use.
    perf_state& p;
    uint8_t mode;
    std::vector<perf_candidate> items;
    uint64_t size() const { return segment_mode(mode) ? p.settings.segment_count : items.size(); }
    // Returns a copy, since a segment exists nowhere in memory. With segment size 0x100, index 3
    // gives 0x300--0x3FF.
    perf_candidate at(uint64_t i) const {
        if (!segment_mode(mode)) return items[size_t(i)];
        perf_candidate c;
        const uint64_t s = i * p.settings.segment_size;
        c.start = uint32_t(s);
        c.end = uint32_t(s + p.settings.segment_size - 1);
        c.start_class = c.end_class = p.settings.range_start_class;
        c.path = range_text(c.start, c.end);
        c.name = c.path;
        // A segment is named after a symbol only if one starts exactly at its first address;
        // otherwise the range text remains as its name.
        if (p.symbols) {
            if (const symdb_header* h = find_symbol_starting_at(*p.symbols, c.start, perf_neutral_class))
                c.name = name_of(h);
        }
        return c;
    }
};

// Two classes belong to the same space when their upper 16 bits agree; with the filter off every
// class is accepted.
bool in_range_space(const perf_state& p, uint32_t access_class) {
    if (!p.settings.range_class_filter) return true;
    return (access_class & 0xFFFF0000u) == (p.settings.range_start_class & 0xFFFF0000u);
}

bool usable(const perf_candidate& c) { return c.start_class != 0 && uint32_t(c.end + 1) > c.start; }

// Works in three steps: find the first candidate of the PERF range, define entries until the range
// or the table ends, then count the candidates of the range whether or not they got an entry. The
// indices stored here refer to the list itself, so later callers must build the same list again.
void fill_from_list(perf_state& p, candidate_list& list) {
    perf_table& t = p.table;
    perf_settings& s = p.settings;
    const uint64_t n = list.size();
    uint64_t first = 0;
    if (segment_mode(list.mode)) {
        // The segment that contains the start is the first one: a start of 0x1234 with size 0x100
        // gives segment 0x12, which begins at 0x1200.
        first = s.range_start / s.segment_size;
    } else if (list.mode == pm_funcmod) {
        // funcmod_candidates has already limited the functions to the PERF range.
        first = 0;
    } else {
        while (first < n) {
            const perf_candidate c = list.at(first);
            if (c.start >= s.range_start && in_range_space(p, c.start_class)) break;
            ++first;
        }
    }
    t.first_candidate = uint32_t(first);
    t.window_top = uint32_t(first);
    uint64_t i = first;
    for (; i < n; ++i) {
        const perf_candidate c = list.at(i);
        // An end of 0xFFFFFFFF stands for "no limit".
        if (c.start >= s.range_end && s.range_end != 0xFFFFFFFFu) break;
        if (c.start == 0xFFFFFFFFu && s.range_end == 0xFFFFFFFFu && c.start_class == 0) break;
        if (s.range_class_filter && (c.start_class & 0xFFFF0000u) > (s.range_start_class & 0xFFFF0000u)) break;
        // Without a sort, candidates that cannot be measured still take a row, so that table
        // positions and candidate indices advance together, as perf_row_entry assumes.
        if (s.sort != ps_off && !usable(c)) continue;
        if (t.count >= t.capacity) {
            // With a sort the table keeps its size: SCAN rotates the rest.
            if (s.sort != ps_off || !perf_table_grow(p, t.count + 1)) break;
        }
        // The new entry goes to the end of both sequences. perf_entry_define does not touch the
        // count or the order, so both are kept up here.
        perf_entry_define(p, t.count++, c.start, c.start_class, c.end, c.end_class, c.name, c.path);
        t.order[t.count - 1] = t.count - 1;
    }
    // The first candidate that was not handled; perf_scan_step continues from here.
    t.scan_position = uint32_t(i);
    uint64_t below = 0;
    for (uint64_t k = first; k < n; ++k) {
        if (s.range_end != 0xFFFFFFFFu && list.at(k).start >= s.range_end) break;
        // Without an upper limit the count is a subtraction. Segments of 0x10 bytes over a 32-bit
        // space number 268435456, too many to walk one by one.
        if (segment_mode(list.mode) && s.range_end == 0xFFFFFFFFu) {
            below = n - first;
            break;
        }
        ++below;
    }
    t.candidates = uint32_t(std::min<uint64_t>(below, 0xFFFFFFFFu));
}

// The list of FUNCMOD: every module first (one that touches the PERF range
// without class: the functions inside it are measured instead), then the
// functions inside the range. `modules` receives the number of modules.
std::vector<perf_candidate> funcmod_candidates(perf_state& p, size_t* modules) {
    std::vector<perf_candidate> out = symbol_candidates(p, pm_module);
    for (perf_candidate& c : out) {
        // For a PERF range of 0x1000--0x1FFF, a module at 0x1800--0x2400 touches it and loses its
        // class, while a module at 0x3000 keeps its own.
        const bool outside = c.end < p.settings.range_start || c.start > p.settings.range_end ||
                             !in_range_space(p, c.start_class);
        if (!outside) c.start_class = c.end_class = 0;
    }
    // The caller needs the boundary because modules and functions share one vector from here on.
    if (modules) *modules = out.size();
    for (perf_candidate& c : symbol_candidates(p, pm_function))
        if (c.start >= p.settings.range_start && c.start <= p.settings.range_end) out.push_back(std::move(c));
    return out;
}

// One entry per task of the task list: the task's display name, its magic
// as the range. Under stop-and-go a running target is stopped while the
// list is read.
void fill_tasks(perf_state& p) {
    perf_table& t = p.table;
    debugger_state* d = p.debugger;
    const bool stop = d && p.settings.method == pme_stopandgo && d->target.run_state != run_stopped &&
                      !p.services.nonstop_mode(p.services.context);
    // True only if this call stopped the target, so that a target halted for another reason is not
    // restarted below.
    const bool stopped = stop && run_stop_for_access(*d);
    std::vector<uint32_t> magics(task_list_capacity);
    const int n = p.services.task_list(p.services.context, magics.data(), int(magics.size()));
    std::vector<std::string> names;
    // The names are read before the restart, so that they belong to the same stop as the magics.
    for (int k = 0; k < n; ++k) names.push_back(p.services.task_name(p.services.context, magics[size_t(k)]));
    if (stopped) run_restart_after_access(*d);
    for (int k = 0; k < n; ++k) {
        if (t.count >= t.capacity && !perf_table_grow(p, t.count + 1)) break;
        const uint32_t magic = magics[size_t(k)];
        // The reference is taken after growing, because resizing the vector may move the entries.
        perf_entry& e = t.entries[t.count];
        e = perf_entry{};
        e.name = cut(names[size_t(k)]);
        // Start and end are both the magic, so a sampled value matches this entry only if it is
        // equal.
        e.start = e.end = e.eff_start = e.eff_end = magic;
        e.start_class = e.end_class = e.eff_start_class = e.eff_end_class = perf_value_class;
        t.order[t.count] = t.count;
        t.gate_counts[t.count] = 0;
        ++t.count;
    }
    // All tasks are already entries, so nothing remains to be scanned.
    t.candidates = t.scan_position = t.count;
}

// Defines the entries of the current mode, then resets the counters and commits. Modes without a
// branch here, such as the tree, reach the commit with the table as perf_entries_clear left it and
// get their entries elsewhere.
void perf_fill(perf_state& p) {
    const uint8_t mode = p.settings.mode;
    perf_table& t = p.table;
    if (mode == pm_funcmod) {
        size_t modules = 0;
        std::vector<perf_candidate> all = funcmod_candidates(p, &modules);
        for (size_t k = 0; k < modules; ++k) {
            const perf_candidate& c = all[k];
            if (p.settings.sort != ps_off && !usable(c)) continue;
            if (t.count >= t.capacity && !perf_table_grow(p, t.count + 1)) break;
            perf_entry_define(p, t.count, c.start, c.start_class, c.end, c.end_class, c.name, c.path);
            t.order[t.count] = t.count;
            ++t.count;
        }
        candidate_list fl{p, pm_funcmod, std::vector<perf_candidate>(all.begin() + ptrdiff_t(modules), all.end())};
        fill_from_list(p, fl);
        // The functions are numbered after the modules.
        t.first_candidate = t.window_top = 0;
        // perf_candidates returns modules and functions as one list, so positions must count the
        // modules too: with 5 modules, function 3 is candidate 8.
        t.candidates += uint32_t(modules);
        t.scan_position += uint32_t(modules);
    } else if (mode == pm_task) {
        fill_tasks(p);
    } else if (perf_code_mode(mode) && mode != pm_tree) {
        // Segment modes pass an empty vector, because candidate_list computes their ranges.
        candidate_list list{p, mode, segment_mode(mode) ? std::vector<perf_candidate>{} : symbol_candidates(p, mode)};
        fill_from_list(p, list);
    }
    perf_counters_reset(p);
    perf_commit(p);
}

}  // namespace

// Puts every setting and result back to its default but keeps the connections to services, symbols
// and debugger, which the assignment would otherwise wipe out.
void perf_state_reset(perf_state& p) {
    const perf_services services = p.services;
    symdb_state* symbols = p.symbols;
    debugger_state* debugger = p.debugger;
    p = perf_state{};
    p.services = services;
    p.symbols = symbols;
    p.debugger = debugger;
}

// Folds the code modes into PROGRAM, so that code which tests the effective mode, such as
// perf_entries_clear, needs no case for each of them.
uint8_t perf_effective_mode(uint8_t mode) {
    if (mode == pm_off) return 0;
    if (mode == pm_program || perf_code_mode(mode)) return pm_program;
    return mode;
}

// Replaces a method that does not suit the mode; the first matching rule decides. Code modes can
// use snooping only if the program counter can be sampled at run time. Failing that, they use
// trace if the hardware is there and stop-and-go if not.
uint8_t perf_coerce_method(const perf_state& p, uint8_t mode, uint8_t method) {
    if (mode == pm_level) return pme_snoop;
    if (perf_data_mode(mode) && (method == pme_hardware || method == pme_bussnoop)) return pme_snoop;
    if (mode == pm_tree && method == pme_hardware) return pme_bussnoop;
    if ((perf_code_mode(mode) || mode == pm_program) &&
        ((method == pme_snoop && !p.services.runtime_pc_sampling(p.services.context)) || method == pme_dcc))
        return p.services.trace_hw_present(p.services.context) ? pme_trace : pme_stopandgo;
    return method;
}

// Makes room for the wanted number of entries, or returns false with the table unchanged. The
// first call allocates exactly what is asked; later ones double, so 64 entries with 65 wanted
// become 128. References and pointers to entries do not survive a successful growth.
bool perf_table_grow(perf_state& p, uint32_t wanted) {
    perf_table& t = p.table;
    const uint32_t allocated = t.allocated();
    uint64_t size = wanted;
    if (allocated != 0) {
        if (wanted <= allocated) {
            // The capacity may be lower than the allocation, since perf_setup lowers it without
            // freeing memory. It is raised only as far as asked.
            t.capacity = std::max(t.capacity, wanted);
            return true;
        }
        // Under the hardware method the first allocation is final, and callers stop filling when
        // this fails.
        if (p.settings.method == pme_hardware) return false;
        size = allocated;
        while (size <= wanted) size *= 2;
    }
    if (size > perf_max_entries) {
        if (wanted > perf_max_entries) return false;
        size = perf_max_entries;
    }
    // The four arrays share one bound, so they are resized together.
    t.entries.resize(size_t(size));
    t.order.resize(size_t(size));
    t.lookup_order.resize(size_t(size));
    t.gate_counts.resize(size_t(size));
    t.capacity = uint32_t(size);
    return true;
}

// Clears the results and leaves name and range alone. Setting the state to new also ends a pending
// state, which perf_pending_entries_define relies on.
void perf_entry_reset(perf_entry& e) {
    e.gate_time = 0;
    e.time_acc = e.time = 0;
    e.gate_average = 0;
    e.average = 0;
    e.gate_hits = 0;
    e.hits = 0;
    e.dratio = e.ratio = 0;
    e.watchtime = 0;
    e.state = pes_new;
}

// Empties the table down to the "(other)" entry, if the effective mode has one. The effective mode
// must be set beforehand, and lookup_count keeps its old value until the next perf_commit.
void perf_entries_clear(perf_state& p) {
    perf_table& t = p.table;
    t.count = 0;
    for (perf_entry& e : t.entries) {
        e.name.clear();
        e.path.clear();
    }
    if (perf_has_other(p.settings.effective_mode) && t.capacity > 0) {
        perf_entry& e = t.entries[0];
        e = perf_entry{};
        e.name = "(other)";
        perf_entry_reset(e);
        t.order[0] = 0;
        t.count = 1;
    }
    t.window_top = t.first_candidate = t.scan_position = 0;
}

// Also puts the display order back to index order, so a sort is lost here.
void perf_counters_reset(perf_state& p) {
    perf_table& t = p.table;
    t.gate_deadline = 0;
    t.total_time = 0;
    t.gate_time_sum = 0;
    t.total_hits = 0;
    t.gate_hits_sum = 0;
    t.scans_done = 0;
    p.clock.sample_interval = perf_default_interval_us;
    // Covers the whole allocation and not just the entries in use, so that entries added later
    // start from zero.
    for (uint32_t i = 0; i < t.allocated(); ++i) {
        t.order[i] = i;
        t.gate_counts[i] = 0;
        perf_entry_reset(t.entries[i]);
    }
    perf_clock_reset(p);
}

// Fills one entry and restarts its results. An index beyond the allocation is ignored. The caller
// updates count and order and commits afterwards.
void perf_entry_define(perf_state& p, uint32_t index, uint32_t start, uint32_t start_class, uint32_t end,
                       uint32_t end_class, const std::string& name, const std::string& path) {
    perf_table& t = p.table;
    if (index >= t.allocated()) return;
    perf_entry& e = t.entries[index];
    e.name = cut(name);
    e.path = cut(path);
    e.start = start;
    e.end = end;
    e.start_class = start_class;
    e.end_class = end_class;
    // The space key of the class replaces the class itself. The low bit keeps the result nonzero,
    // since 0 would mean "no range".
    if (p.settings.mmuspaces && p.symbols && start_class) {
        e.start_class = canonical_symbol_space(*p.symbols, start, start_class) | 1;
        e.end_class = canonical_symbol_space(*p.symbols, end, end_class) | 1;
    }
    // Has to follow the class changes above, as it copies the classes into the effective range.
    set_effective(p, e);
    perf_entry_reset(e);
}

// Rebuilds the search sequence. Position 0 keeps entry 0 and is left out of sorting and searching;
// the rest is ordered by space, if spaces are compared, and then by effective start.
void perf_commit(perf_state& p) {
    perf_table& t = p.table;
    for (uint32_t i = 0; i < t.count; ++i) t.lookup_order[i] = i;
    const bool spaces = p.settings.mmuspaces != 0;
    if (t.count > 1) {
        std::stable_sort(t.lookup_order.begin() + 1, t.lookup_order.begin() + t.count, [&](uint32_t a, uint32_t b) {
            const perf_entry& x = t.entries[a];
            const perf_entry& y = t.entries[b];
            // Entries without an effective range sort last.
            const bool nx = !x.has_effective(), ny = !y.has_effective();
            if (nx != ny) return ny;
            if (spaces && x.eff_start_class != y.eff_start_class) return x.eff_start_class < y.eff_start_class;
            return x.eff_start < y.eff_start;
        });
    }
    // Entries without an effective range are at the end and are cut off: of 6 entries with 2 such
    // ones, 4 stay in the search.
    uint32_t n = t.count;
    while (n > 1 && !t.entries[t.lookup_order[n - 1]].has_effective()) --n;
    t.lookup_count = n;
    // Done last, when the new ranges and their order are complete.
    if (!perf_data_mode(p.settings.mode) && p.settings.method == pme_bussnoop &&
        (p.services.backend_flags(p.services.context) & pbf_counters))
        perf_hw_counters_load(p);
}

// Finds the entry whose effective range holds the key, or returns -1. Only the last entry that
// starts at or before the key is tested, so an earlier, longer range around it is not found. A
// search with space needs entries that were committed with mmuspaces set.
int32_t perf_entry_lookup(const perf_state& p, uint32_t key, uint32_t key_class, bool with_space) {
    const perf_table& t = p.table;
    if (t.lookup_count < 2) return -1;
    const uint32_t space = key_class;
    auto before_or_at = [&](const perf_entry& e) {
        if (with_space && e.eff_start_class != space) return e.eff_start_class < space;
        return e.eff_start <= key;
    };
    // With starts 0x100, 0x200 and 0x300 at positions 1 to 3, key 0x250 ends with lo = 3, so
    // position 2 is the one to test.
    uint32_t lo = 1, hi = t.lookup_count;  // first position whose entry lies beyond the key
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (before_or_at(t.entries[t.lookup_order[mid]]))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 1) return -1;
    const uint32_t index = t.lookup_order[lo - 1];
    const perf_entry& e = t.entries[index];
    // The predecessor may be the last entry of a lower space, so its class is compared again.
    if (with_space && e.eff_start_class != space) return -1;
    // The key lies in a gap between two ranges.
    if (key > e.eff_end) return -1;
    return int32_t(index);
}

// Sorts the display order only. The entries keep their indices, so lookup_order stays valid and no
// commit is needed.
void perf_sort_entries(perf_state& p) {
    perf_table& t = p.table;
    if (p.settings.sort == ps_off || !p.has_table) return;
    // Starting from index order makes ties independent of the previous sort.
    for (uint32_t i = 0; i < t.count; ++i) t.order[i] = i;
    const bool spaces = p.settings.mmuspaces != 0;
    auto begin = t.order.begin(), end = t.order.begin() + t.count;
    switch (p.settings.sort) {
    case ps_symbol:
        std::stable_sort(begin, end, [&](uint32_t a, uint32_t b) { return t.entries[a].name < t.entries[b].name; });
        break;
    case ps_address:
        std::stable_sort(begin, end, [&](uint32_t a, uint32_t b) {
            const perf_entry &x = t.entries[a], &y = t.entries[b];
            if (spaces && x.start_class != y.start_class) return x.start_class < y.start_class;
            return x.start < y.start;
        });
        break;
    // The highest ratio comes first, which leaves the lowest ones at the end, where perf_scan_step
    // looks for entries to replace.
    case ps_ratio:
        std::stable_sort(begin, end, [&](uint32_t a, uint32_t b) {
            const perf_entry &x = t.entries[a], &y = t.entries[b];
            if (x.ratio != y.ratio) return x.ratio > y.ratio;
            return x.start < y.start;
        });
        break;
    default:
        break;
    }
}

// Gives the list that was used for filling, so that stored candidate indices still point to the
// same candidates.
std::vector<perf_candidate> perf_candidates(perf_state& p) {
    if (p.settings.mode == pm_funcmod) return funcmod_candidates(p, nullptr);
    return symbol_candidates(p, p.settings.mode);
}

// Replaces measured entries at the lower end of the display with candidates that have no entry
// yet. A table with room left needs no rotation.
void perf_scan_step(perf_state& p) {
    perf_table& t = p.table;
    if (!p.has_table || t.count < t.capacity || t.capacity < 2) return;
    candidate_list list{p, p.settings.mode,
                        segment_mode(p.settings.mode) ? std::vector<perf_candidate>{} : perf_candidates(p)};
    const uint64_t n = list.size();
    const uint64_t end = std::min<uint64_t>(n, uint64_t(t.first_candidate) + t.candidates);
    const uint32_t deadline = ticks_ms() + 100;
    // Only the lower half of the display is given up: with capacity 64 these are positions 63 down
    // to 32, and the top rows stay.
    for (uint32_t pos = t.capacity - 1; pos >= t.capacity / 2 && pos > 0; --pos) {
        // The signed difference stays right when the tick counter wraps: 0xFFFFFFF0 against a
        // deadline of 0x10 gives -32, still before it.
        if (int32_t(ticks_ms() - deadline) >= 0) break;
        const uint32_t index = t.order[pos];
        perf_entry& e = t.entries[index];
        // Entry 0 is never replaced, and an entry that has not been watched yet keeps its place
        // until it has.
        if (index == 0 || e.state != pes_measuring || e.watchtime == 0) continue;
        bool taken = false;
        while (!taken) {
            // At the end of the list the position goes back to the start and the call ends. This
            // also stops the loop when all the candidates left are unusable or already in the
            // table. The commit covers entries replaced earlier in this call.
            if (t.scan_position >= end) {
                t.scan_position = t.first_candidate;
                ++t.scans_done;
                perf_commit(p);
                return;
            }
            const perf_candidate c = list.at(t.scan_position++);
            if (!usable(c)) continue;
            bool already = false;
            // Skips a candidate whose start is already measured, so that no range appears twice.
            for (uint32_t k = 1; k < t.count && !already; ++k)
                already = t.entries[k].start_class != 0 && t.entries[k].start == c.start;
            if (already) continue;
            perf_entry_define(p, index, c.start, c.start_class, c.end, c.end_class, c.name, c.path);
            taken = true;
        }
    }
    perf_commit(p);
}

// Moves the window of measured candidates by a number of rows, negative towards lower indices.
// Rows that stay in the window keep their results; the others are reused and only marked pending,
// to be defined later by perf_pending_entries_define.
void perf_window_shift(perf_state& p, int32_t rows) {
    perf_table& t = p.table;
    if (!p.has_table || t.count < t.capacity || rows == 0) return;
    candidate_list list{p, p.settings.mode,
                        segment_mode(p.settings.mode) ? std::vector<perf_candidate>{} : perf_candidates(p)};
    // Only the candidates of the PERF range: a candidate beyond it would
    // take samples that belong to "(other)".
    const int64_t n = std::min<int64_t>(int64_t(list.size()), int64_t(t.first_candidate) + t.candidates);
    if (n < int64_t(t.capacity)) return;
    // Stores the new range aside and clears the current one, so that the commit takes the entry
    // out of the search while its new name can already be shown.
    auto make_pending = [&](uint32_t index, int64_t candidate) {
        const perf_candidate c = list.at(uint64_t(candidate));
        perf_entry& e = t.entries[index];
        e.name = cut(c.name);
        e.path = cut(c.path);
        e.pending_start = c.start;
        e.pending_start_class = c.start_class;
        e.pending_end = c.end;
        e.pending_end_class = c.end_class;
        e.start_class = e.end_class = 0;
        e.eff_start = no_eff_start;
        e.eff_end = 0;
        e.state = pes_pending;
    };
    const int64_t cap = t.capacity;
    // No row survives a jump of this size, so all of them are assigned anew in index order.
    if (std::abs(int64_t(rows)) >= cap) {
        int64_t top = t.window_top;
        if (rows > 0)
            top = std::min<int64_t>(top + rows + cap - 2, n - 1) - cap + 1;
        else
            top = std::max<int64_t>(top + rows, 0);
        t.window_top = uint32_t(std::max<int64_t>(top, 0));
        for (uint32_t k = 1; k < t.capacity; ++k) {
            t.order[k] = k;
            if (int64_t(t.window_top) + k - 1 < n) make_pending(k, int64_t(t.window_top) + k - 1);
        }
    } else if (rows < 0) {
        // Reuses the last row at the top. With order 0,1,2,3 and window_top 5, one step gives
        // 0,3,1,2; entry 3 takes candidate 4 and window_top becomes 4. Position 0 does not move.
        for (int32_t r = rows; r < 0 && t.window_top >= t.first_candidate + 1; ++r) {
            const uint32_t last = t.order[t.count - 1];
            std::memmove(&t.order[2], &t.order[1], sizeof(uint32_t) * (t.count - 2));
            t.order[1] = last;
            make_pending(last, int64_t(t.window_top) - 1);
            --t.window_top;
        }
    } else {
        // The reverse: order 0,1,2,3 becomes 0,2,3,1, and with window_top 5 entry 1 takes
        // candidate 8, the one after 5, 6 and 7.
        for (int32_t r = 0; r < rows && int64_t(t.window_top) + t.count - 1 < n; ++r) {
            const uint32_t first = t.order[1];
            std::memmove(&t.order[1], &t.order[2], sizeof(uint32_t) * (t.count - 2));
            t.order[t.count - 1] = first;
            make_pending(first, int64_t(t.window_top) + t.count - 1);
            ++t.window_top;
        }
    }
    perf_commit(p);
}

// Turns pending entries into real ones for up to about 100 ms; what is left over waits for the
// next call.
void perf_pending_entries_define(perf_state& p, uint32_t from) {
    perf_table& t = p.table;
    if (!p.has_table || t.count == 0) return;
    const uint32_t deadline = ticks_ms() + 100;
    bool any = false;
    // In display order from the given position on, so that the rows shown
    // are defined first when the time runs out.
    from = from < t.count ? from : 0;
    for (uint32_t k = 0; k < t.count; ++k) {
        const uint32_t i = t.order[(from + k) % t.count];
        perf_entry& e = t.entries[i];
        if (e.state != pes_pending) continue;
        const std::string name = e.name, path = e.path;
        perf_entry_define(p, i, e.pending_start, e.pending_start_class, e.pending_end, e.pending_end_class, name, path);
        any = true;
        // Tested after the definition, so each call finishes at least one pending entry even when
        // time is short.
        if (int32_t(ticks_ms() - deadline) >= 0) break;
    }
    if (any) perf_commit(p);
}

int32_t perf_row_of_address(perf_state& p, uint32_t address, uint32_t) {
    const uint8_t mode = p.settings.mode;
    if (mode == pm_task) return 0;
    int64_t index = -1;
    if (segment_mode(mode)) {
        index = address / p.settings.segment_size;
    } else {
        const std::vector<perf_candidate> list = perf_candidates(p);
        for (size_t i = 0; i < list.size() && index < 0; ++i)
            if (list[i].start <= address && address <= list[i].end && list[i].start_class) index = int64_t(i);
    }
    if (index < 0) return -1;
    // Row 0 is the place of entry 0, so the first candidate is row 1: with segment size 0x100 and
    // first candidate 0x12, address 0x1334 is row 2.
    return int32_t(index - p.table.first_candidate + 1);
}

// Adds an entry for a single value and commits at once, so that the next lookup finds it. Existing
// entries are not checked, so adding a value twice gives two entries. False means that the table
// could not grow.
bool perf_value_entry_add(perf_state& p, uint32_t value) {
    perf_table& t = p.table;
    if (t.count >= t.capacity && !perf_table_grow(p, t.count + 1)) return false;
    const uint32_t index = t.count;
    perf_entry& e = t.entries[index];
    e = perf_entry{};
    e.name = hex_compact(value);
    e.start = e.end = e.eff_start = e.eff_end = value;
    e.start_class = e.end_class = e.eff_start_class = e.eff_end_class = perf_value_class;
    t.order[index] = index;
    t.gate_counts[index] = 0;
    perf_entry_reset(e);
    t.count = t.scan_position = t.candidates = index + 1;
    perf_commit(p);
    return true;
}

// Rebuilds the level entries when the names have changed or flag 0x400 asks for it, as perf_setup
// does; otherwise the running results are kept.
void perf_level_entries_prepare(perf_state& p) {
    if (!p.has_table || p.settings.mode != pm_level) return;
    constexpr int levels = 8;
    std::string names[levels];
    const bool published = p.services.level_names(p.services.context, names, levels);
    std::string seen;
    // Each name ends in a line break, so an unnamed level also leaves a mark and a name that moves
    // to another level counts as a change.
    for (const std::string& n : names) seen += n + '\n';
    if (!published) seen.clear();
    if (!(p.change_flags & 0x400) && seen == p.level_names_seen) return;
    p.change_flags &= ~0x400u;
    p.level_names_seen = seen;
    perf_table& t = p.table;
    perf_entries_clear(p);
    // Levels are counted by their number: the entries line up with them
    // when every level from 0 up has a name.
    for (uint32_t level = 0; level < levels && t.count < t.capacity; ++level) {
        if (names[level].empty()) continue;
        perf_entry& e = t.entries[t.count];
        e = perf_entry{};
        e.name = cut(names[level]);
        // The value is the level number and not the row: if only levels 0 and 2 have names, their
        // entries hold 0 and 2.
        e.start = e.end = e.eff_start = e.eff_end = level;
        e.start_class = e.end_class = e.eff_start_class = e.eff_end_class = perf_value_class;
        t.order[t.count] = t.count;
        t.gate_counts[t.count] = 0;
        ++t.count;
    }
    t.candidates = t.scan_position = t.count;
    perf_counters_reset(p);
    perf_commit(p);
}

// Defines one entry per row of the symbol tree. It can be called again and again: the entries are
// rebuilt only after the tree has changed or perf_setup has cleared tree_filled, because a rebuild
// discards the results.
void perf_tree_prepare(perf_state& p) {
    if (!p.has_table || p.settings.mode != pm_tree || !p.symbols) return;
    perf_table& t = p.table;
    address_value start{};
    start.offset = p.settings.range_start;
    start.mode = p.settings.range_start_class;
    // The whole address range: every record, whatever its space.
    const bool whole = p.settings.range_start == 0 &&
                       p.settings.range_end >= p.services.max_target_address(p.services.context);
    if (build_symbol_tree(*p.symbols, t.tree, whole ? nullptr : &start, p.settings.range_end) > 0)
        t.tree_filled = 0;
    if (t.tree_filled) return;
    perf_entries_clear(p);
    for (int row = 0; row < t.tree.count(); ++row) {
        t.tree.entries[size_t(row)].slot = 0;
        // A slot has 16 bits, so higher indices cannot be stored. The loop goes on regardless, so
        // that the remaining rows get slot 0, meaning no entry.
        if (t.count > 0xFFFF || (t.count >= t.capacity && !perf_table_grow(p, t.count + 1))) continue;
        address_value from{}, to{};
        const tree_entry* r = tree_entry_range(*p.symbols, t.tree, row, from, to);
        if (!r) break;
        // An expanded row gets class 0 and so stays out of the search.
        const bool open = (r->flags & tef_expanded) != 0;
        char name[512];
        const int n = format_address_symbolic(*p.symbols, name, from.offset, from.mode);
        perf_entry_define(p, t.count, from.offset, open ? 0 : from.mode, to.offset, open ? 0 : to.mode,
                          std::string(name, size_t(std::max(n, 0))), std::string());
        t.order[t.count] = t.count;
        t.tree.entries[size_t(row)].slot = uint16_t(t.count);
        ++t.count;
    }
    t.candidates = t.scan_position = t.count;
    t.tree_filled = 1;
    perf_counters_reset(p);
    perf_commit(p);
}

// Maps a displayed row to an entry index, or -1 if the row has no entry. Tree rows carry their
// slot; other rows are converted to a position in the display order relative to the window.
int32_t perf_row_entry(const perf_state& p, int32_t row) {
    const perf_table& t = p.table;
    if (!p.has_table) return -1;
    if (p.settings.mode == pm_tree) {
        if (row < 0 || row >= t.tree.count()) return -1;
        const uint16_t slot = t.tree.entries[size_t(row)].slot;
        return slot ? int32_t(slot) : -1;
    }
    const int64_t pos = int64_t(t.first_candidate) + row - int64_t(t.window_top);
    if (pos < 0 || pos >= int64_t(t.count)) return -1;
    // Position 0 belongs to row 0 alone. With first candidate 10 and window_top 15, row 5 would
    // land there, and row 6 is the first one with an entry.
    if (pos == 0 && row != 0) return -1;
    return int32_t(t.order[size_t(pos)]);
}

// The inverse of the conversion in perf_row_entry for modes other than the tree: with the same
// numbers, position 1 gives row 6.
int64_t perf_position_row(const perf_state& p, uint32_t position) {
    const perf_table& t = p.table;
    if (!p.has_table || position >= t.count) return -1;
    const int64_t row = int64_t(position) + t.window_top - t.first_candidate;
    if (row < 0 || (position == 0 && row != 0)) return -1;
    return row;
}

// Value-like modes yield the start as hex; the others yield the path, or the name if there is no
// path. Index 0 gives an empty text.
std::string perf_entry_text(const perf_state& p, uint32_t index) {
    if (index == 0 || index >= p.table.count) return "";
    const perf_entry& e = p.table.entries[index];
    switch (p.settings.mode) {
    case pm_level:
    case pm_flags:
    case pm_label:
    case pm_range:
    case pm_distribution:
    case pm_task:
    case pm_varstate:
        return hex_compact(e.start);
    default:
        return e.path.empty() ? e.name : e.path;
    }
}

// Switches PERF to a mode and method and starts a new measurement; mode off releases the table and
// stops the counters. The order matters: the settings must be complete before entries are cleared
// and filled, since both steps read them.
void perf_setup(perf_state& p, uint8_t mode, uint8_t method) {
    perf_settings& s = p.settings;
    perf_table& t = p.table;
    if (mode != pm_off) method = perf_coerce_method(p, mode, method);
    if (mode == pm_off) {
        // Remembers the mode being left, unless PERF was off already.
        if (s.mode != pm_off) s.last_mode = s.mode;
        s.mode = s.effective_mode = pm_off;
        p.table = perf_table{};
        p.has_table = false;
        perf_program_text_free(p);
        perf_hw_counters_stop(p);
        s.method = method;
        p.chosen = -1;
        return;
    }
    s.method = method;
    if (!p.has_table) {
        p.table = perf_table{};
        p.has_table = true;
    }
    perf_table_grow(p, perf_initial_capacity);
    // A table that grew earlier keeps its memory but starts again with the initial capacity.
    t.capacity = perf_initial_capacity;
    s.mode = mode;
    const uint32_t max_address = p.services.max_target_address(p.services.context);
    // Size 1 in the other modes keeps the division below valid. A highest address of 0xFFFFFFFF
    // with size 0x1000 gives 0x100000 segments.
    s.segment_size = mode == pm_s10 ? 0x10 : mode == pm_s100 ? 0x100 : mode == pm_s1000 ? 0x1000 : 1;
    s.segment_count = uint32_t(std::min<uint64_t>(uint64_t(max_address) / s.segment_size + 1, 0xFFFFFFFFu));
    switch (mode) {
    case pm_level:
    case pm_flags:
    case pm_module:
    case pm_funcmod:
    case pm_s10:
    case pm_s100:
    case pm_s1000:
    case pm_distribution:
    case pm_task:
        s.entry = 0;
        break;
    default:
        break;
    }
    if (mode == pm_tree) s.sort = ps_off;
    // Code modes keep only the sort by ratio; any other sort is switched off.
    if (perf_code_mode(mode) && s.sort != ps_ratio) s.sort = ps_off;
    // Must be set before perf_entries_clear, which uses it to decide on the "(other)" entry.
    s.effective_mode = perf_effective_mode(mode);
    s.sample_address = s.snoop_address;
    s.sample_class = s.snoop_class;
    s.sample_size = s.snoop_size;
    if (mode == pm_task) {
        // The running task's magic is what TASK samples.
        uint32_t address = 0, access_class = 0;
        const int size = p.services.task_current(p.services.context, &address, &access_class);
        // If no location is reported, the snoop settings from above stay in force.
        if (size > 0) {
            s.sample_address = address;
            s.sample_class = access_class;
            s.sample_size = uint32_t(size);
        }
    }
    // Needed before the fill, because set_effective shortens ranges with these values.
    if (p.symbols) {
        s.fetch_alignment = uint32_t(std::max(p.symbols->services.prefetch_alignment(), 1));
        s.prefetch_distance = p.symbols->services.prefetch_size();
    }
    perf_entries_clear(p);
    perf_counters_reset(p);
    t.symbol_generation = p.symbols ? p.symbols->generation : 0;
    p.change_flags |= 0x20;
    // Makes perf_level_entries_prepare build its entries even if the names are the same as before.
    if (mode == pm_level || mode == pm_flags) p.change_flags |= 0x400;
    if (mode == pm_tree) {
        // The tree's functions under their modules, built by the List window.
        init_tree_list(t.tree, tk_functions, nullptr);
        t.tree_filled = 0;
    }
    if (mode == pm_program) {
        perf_program_recompile(p);
    } else {
        t.program_name.clear();
        perf_program_text_free(p);
        perf_fill(p);
    }
    // Scanning is needed when sorted candidates do not all fit. Equality counts as too many,
    // because "(other)" takes one entry: capacity 64 holds 63 candidates.
    if (perf_code_mode(mode) && s.sort != ps_off)
        s.scan = t.candidates >= t.capacity ? 1 : 0;
    else
        s.scan = 0;
    p.chosen = -1;
}

// Runs the setup again with the current mode and method, which discards the results; without a
// table it does nothing.
void perf_resetup(perf_state& p) {
    if (p.has_table) perf_setup(p, p.settings.mode, p.settings.method);
}

}  // namespace ksx
