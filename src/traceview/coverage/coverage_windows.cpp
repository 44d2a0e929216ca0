// The coverage List window (runs of equal coverage state over the address
// space), the state texts of runs and of the memory views' coverage
// column, and the counters the tree windows show.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "core/message.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/window.h"
#include "symbols/symtext.h"
#include "trace/trace_methods.h"
#include "traceview/coverage/coverage_commands.h"
#include "traceview/coverage/coverage_map.h"
#include "traceview/list/tlist_window.h"
#include "traceview/statistic/tstat_text.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/debugger_state.h"
#include "screen/window_ops.h"
#include "core/command_table.h"

namespace ksx {
namespace {

// A coverage_run takes 16 bytes, so this holds the list to 256 MB.
constexpr size_t runs_max = size_t(4096) * 4096;

// Turns the flag bytes of one space, fed in address order, into runs. r and n are the flags and
// the length of the open run. r leaves out COV_INSTR_START and COV_COND_BRANCH, since otherwise a
// new run would begin at each instruction. The caller sets cls for each space.
struct run_builder {
    std::vector<coverage_run>& out;
    uint32_t cls = coverage_program_class;
    uint8_t r = 0;
    uint64_t n = 0;
    uint64_t address = 0;  // of the next byte
    bool overflow = false;

    // Closes the open run, which ends just before address. At the limit it only raises overflow;
    // the caller then discards the list, so the counts no longer matter from there on.
    void store() {
        if (n == 0) return;
        if (out.size() >= runs_max) {
            overflow = true;
            return;
        }
        coverage_run run;
        run.end = uint32_t(address);
        run.cls = cls;
        run.length = uint32_t(n);  // a whole 4 GB run has wrapped to 0
        run.flags = r;
        // A length of 0 means that one run filled the whole space, as happens when nothing in it
        // is marked; such a space adds no line.
        if (run.length) out.push_back(run);
        n = 0;
    }
    // A byte joins the open run when its masked flags match apart from COV_COND_EXEC, or when it
    // is a later byte of an instruction that lacks an outcome. For a branch 0x17, 0x01, 0x01, 0x01
    // followed by 0x03, r is 0x11: the 0x01 bytes stay in the run although they differ, and 0x03
    // opens a new one with r 0x01.
    void byte(uint8_t g) {
        const bool partial_branch = (r & (COV_NOTTAKEN_MISSING | COV_TAKEN_MISSING)) && (g & COV_EXECUTED) &&
                                    !(g & COV_INSTR_START);
        if (partial_branch || ((r ^ (g & 0xF9)) & ~COV_COND_EXEC & 0xFF) == 0) {
            ++n, ++address;
            return;
        }
        store();
        r = uint8_t(g & 0xF9);
        n = 1;
        ++address;
    }
    // A missing table: `count` zero bytes.
    void zeros(uint64_t count) {
        // An open run of zero flags just grows, so neighbouring gaps and unmarked leaves become
        // one run.
        if (r != 0) {
            store();
            r = 0;
        }
        n += count;
        address += count;
    }
};

// A missing table stands for 16 MB, 64 KB or 256 bytes depending on its level, so address always
// arrives at 4 GB and large gaps cost a single step. Run state starts afresh here, which keeps a
// run from crossing into the next space.
void build_space(run_builder& b, const coverage_table* root) {
    b.r = 0;
    b.n = 0;
    b.address = 0;
    for (int i = 0; i < 256; ++i) {
        const auto* t1 = root ? static_cast<const coverage_table*>(root->p[i]) : nullptr;
        if (!t1) {
            b.zeros(uint64_t(1) << 24);
            continue;
        }
        for (int j = 0; j < 256; ++j) {
            const auto* t2 = static_cast<const coverage_table*>(t1->p[j]);
            if (!t2) {
                b.zeros(65536);
                continue;
            }
            for (int k = 0; k < 256; ++k) {
                const auto* leaf = static_cast<const coverage_leaf*>(t2->p[k]);
                if (!leaf) {
                    b.zeros(256);
                    continue;
                }
                for (int x = 0; x < 256; ++x) b.byte(leaf->flags[x]);
            }
        }
    }
    // The open run at the end of the space (end 0: the top of the space).
    b.address = uint64_t(uint32_t(b.address));
    b.store();
}

}  // namespace

// Without a map the list is empty and the result still true. After an overflow the list is emptied
// too, because a cut one would look complete.
bool coverage_build_runs(std::vector<coverage_run>& out) {
    out.clear();
    coverage_state& st = coverage();
    if (!st.map.exists || !st.map.root) return true;
    run_builder b{out};
    const auto* top = static_cast<const coverage_table*>(st.map.root);
    if (!st.map.space_qualified) {
        build_space(b, top);
    } else {
        for (int hi = 0; hi < 256 && !b.overflow; ++hi) {
            const auto* s2 = static_cast<const coverage_table*>(top->p[hi]);
            if (!s2) continue;
            for (int lo = 0; lo < 256 && !b.overflow; ++lo)
                if (const auto* root = static_cast<const coverage_table*>(s2->p[lo])) {
                    // The space key fills the low 16 bits of the class: key 0x0102 gives
                    // 0x11100102.
                    b.cls = coverage_program_class + uint32_t(hi * 256 + lo);
                    build_space(b, root);
                }
        }
    }
    if (b.overflow) {
        out.clear();
        return false;
    }
    return true;
}

// Execution outranks data accesses, so code that was also read shows its branch state.
// COV_COND_EXEC changes the wording of a missing outcome: 0x09 is "branch taken", 0x29 "only
// executed" and 0x31 "not executed". The missing not-taken outcome is tested first and wins when
// both bits are set.
const char* coverage_run_text(uint8_t f) {
    if (f & COV_EXECUTED) {
        if (f & COV_NOTTAKEN_MISSING) return (f & COV_COND_EXEC) ? "only executed   " : "branch taken    ";
        if (f & COV_TAKEN_MISSING) return (f & COV_COND_EXEC) ? "not executed    " : "branch not taken";
        return "ok              ";
    }
    if ((f & COV_READ) && (f & COV_WRITE)) return "read and write  ";
    if (f & COV_READ) return "read only       ";
    if (f & COV_WRITE) return "write only      ";
    return "never executed  ";
}

const char* coverage_column_text(uint32_t offset, uint16_t space, uint32_t length, bool* highlight) {
    uint8_t A = 0xFF, O = 0;
    for (uint64_t i = 0; i < length; ++i) {
        coverage_address a;
        a.offset = offset + uint32_t(i);
        a.space = space;
        const uint8_t g = coverage_flags_at(a);
        A &= g;
        O |= g;
    }
    if (!length) A = 0;
    return coverage_column_text_flags(A, O, highlight);
}

// A holds the flags common to all bytes, O those found on at least one; a data flag in O but not
// in A gives a partial text. Bytes 0x40 and 0xC0 give A 0x40 and O 0xC0, hence " p-wr read": all
// read, some written. The highlight stays for ranges never touched, partly executed or short of an
// outcome.
const char* coverage_column_text_flags(uint8_t A, uint8_t O, bool* highlight) {
    *highlight = true;
    auto cleared = [&](const char* t) {
        *highlight = false;
        return t;
    };
    if (!(O & COV_EXECUTED)) {
        const bool orw = O & COV_READ, oww = O & COV_WRITE;
        if (!orw && !oww) return "     never";
        if ((A & COV_READ) && (A & COV_WRITE)) return cleared(" readwrite");
        if ((A & COV_READ) && !oww) return cleared("      read");
        if ((A & COV_WRITE) && !orw) return cleared("     write");
        if (orw && oww) {
            if (A & COV_READ) return cleared(" p-wr read");
            if (A & COV_WRITE) return cleared("p-rd write");
            return cleared(" p-rd p-wr");
        }
        if (orw) return cleared("    p-read");
        return cleared("   p-write");
    }
    if (!(A & COV_EXECUTED)) return "   partial";
    // From here on all bytes were executed. The outcomes come from the OR, so "branches" can also
    // stem from two branches that lack one outcome each.
    const bool nt = O & COV_NOTTAKEN_MISSING, tk = O & COV_TAKEN_MISSING, ce = O & COV_COND_EXEC;
    if (nt && tk) return "  branches";
    if (nt) return ce ? " only exec" : "     taken";
    if (tk) return ce ? "  not exec" : " not taken";
    if (O & COV_READ) return cleared("   read ok");
    if (O & COV_WRITE) return cleared("  write ok");
    return cleared("        ok");
}

// An entry may be summed in several calls, but the pieces must come in address order, since
// partial carries an unfinished instruction into the next piece. A branch 0x17, 0x01, 0x01, 0x01
// followed by 0x03, 0x01, 0x01, 0x01 adds 8 bytes, 1 conditional, 1 taken_missing and 4
// fully_covered.
void coverage_tree_accumulate(coverage_tree_sums& s, uint32_t offset, uint16_t space, uint32_t length) {
    for (uint64_t i = 0; i < length; ++i) {
        coverage_address a;
        a.offset = offset + uint32_t(i);
        a.space = space;
        const uint8_t g = coverage_flags_at(a);
        s.not_all |= uint8_t(~g);
        s.any |= g;
        ++s.bytes;
        // This must come before the outcome tests, which may set partial again for the same byte.
        if (g & COV_INSTR_START) s.partial = 0;
        if (g & (COV_COND_BRANCH | COV_COND_EXEC)) ++s.conditional;
        if (g & COV_TAKEN_MISSING) ++s.taken_missing, s.partial = 1;
        if (g & COV_NOTTAKEN_MISSING) ++s.nottaken_missing, s.partial = 1;
        if ((g & COV_EXECUTED) && !s.partial) ++s.fully_covered;
        if (g & COV_READ) ++s.read;
        if (g & COV_WRITE) ++s.written;
    }
}

namespace {

constexpr int tree_bar_width = 20;
constexpr window_cell attr_tree_header = 0xC800;
constexpr window_cell attr_tree_separator = 0xCC10;

// Runs put with the output directed into a local buffer and takes the column it ends at as the
// text's length. The buffer holds 199 characters; the headers are 55 or 68 wide.
template <typename F>
std::string rendered_text(F&& put) {
    char buf[200] = {};
    win_select_text_buffer(buf, sizeof buf - 1);
    out_position(0, 0);
    put();
    std::string t(buf, size_t(std::max(output().column, 0)));
    for (char& c : t)
        if (c == 0) c = ' ';
    return t;
}

// Cut or padded to 21 characters, the space put_percent_and_bar leaves for a bar, so that header
// and rows line up.
std::string bar_labels() {
    char ticks[128] = {}, labels[128] = {};
    bar_scale_build(ticks, labels, nullptr, tree_bar_width, false);
    std::string t(labels);
    t.resize(tree_bar_width + 1, ' ');
    return t;
}

// The share in thousandths of a percent: 1 of 3 gives 33333. A part too small to show, such as 1
// of 200000, gives -1 and can so be told from none at all.
int32_t share(uint64_t part, uint64_t whole) {
    if (!whole) return 0;
    const int64_t v = int64_t(part * 100000 / whole);
    return v == 0 && part ? -1 : int32_t(v);
}

void put_count(uint32_t n) {
    char b[16];
    std::snprintf(b, sizeof b, "  %5u.", n);
    out_cstring(b);
}

void put_percent_and_bar(uint64_t part, uint64_t whole) {
    if (!whole) {
        out_cstring("    -   ");
        win_fill_chars(' ', tree_bar_width + 1);
        return;
    }
    const int32_t v = share(part, whole);
    win_put_percent(v);
    // The -1 of a tiny share is meant for the number only; the bar gets 0.
    win_put_percent_bar(nullptr, v < 0 ? 0 : v, tree_bar_width, tree_bar_width + 1, false);
    out_attribute(0);
}

}  // namespace

std::string coverage_tree_header(bool variables) {
    std::string t = "coverage  ";
    if (variables) {
        t += "read    " + bar_labels();
        t += "write   " + bar_labels();
    } else {
        t += "executed" + bar_labels();
        t += "taken   nottaken";
    }
    return t;
}

int coverage_tree_width(bool variables) { return int(coverage_tree_header(variables).size()); }

void coverage_tree_print(bool variables, const coverage_tree_sums* s) {
    const int blank_fields = coverage_tree_width(variables);
    if (!s || !s->bytes) {
        win_fill_chars(' ', blank_fields);
        return;
    }
    bool highlight = false;
    const uint8_t all = uint8_t(~s->not_all);
    const char* text = coverage_column_text_flags(all, s->any, &highlight);
    out_attribute(highlight ? 0x400 : 0);
    out_cstring(text);
    out_attribute(0);
    if (variables) {
        put_percent_and_bar(s->read, s->bytes);
        put_percent_and_bar(s->written, s->bytes);
    } else {
        put_percent_and_bar(s->fully_covered, s->bytes);
        // An outcome was seen by the conditionals that do not lack it: 5 conditionals with 2
        // taken_missing and 1 nottaken_missing show 3 and 4. The comparison keeps the unsigned
        // difference from wrapping where a map, such as a loaded one, has a missing flag without a
        // conditional one.
        put_count(s->conditional > s->taken_missing ? s->conditional - s->taken_missing : 0);
        put_count(s->conditional > s->nottaken_missing ? s->conditional - s->nottaken_missing : 0);
    }
}

std::string coverage_tree_row(bool variables, const coverage_tree_sums* s) {
    return rendered_text([&] { coverage_tree_print(variables, s); });
}

// Counts like coverage_tree_accumulate, but each call stands alone: partial starts cleared, so a
// range that begins inside a branch counts the rest of it as fully covered. instructions counts
// start flags, while executed and fully_covered count bytes.
coverage_code_count coverage_count_code(uint32_t offset, uint16_t space, uint32_t length) {
    coverage_code_count c;
    bool partial = false;
    for (uint64_t i = 0; i < length; ++i) {
        coverage_address a;
        a.offset = offset + uint32_t(i);
        a.space = space;
        const uint8_t g = coverage_flags_at(a);
        if (g & COV_INSTR_START) {
            ++c.instructions;
            partial = false;
        }
        if (g & (COV_COND_BRANCH | COV_COND_EXEC)) ++c.conditional;
        if (g & COV_TAKEN_MISSING) ++c.taken_missing, partial = true;
        if (g & COV_NOTTAKEN_MISSING) ++c.nottaken_missing, partial = true;
        if (g & COV_EXECUTED) {
            ++c.executed;
            if (!partial) ++c.fully_covered;
        }
    }
    return c;
}

// A byte both read and written counts in both results; neither pointer may be null.
void coverage_count_data(uint32_t offset, uint16_t space, uint32_t length, uint32_t* read, uint32_t* written) {
    *read = *written = 0;
    for (uint64_t i = 0; i < length; ++i) {
        coverage_address a;
        a.offset = offset + uint32_t(i);
        a.space = space;
        const uint8_t g = coverage_flags_at(a);
        if (g & COV_READ) ++*read;
        if (g & COV_WRITE) ++*written;
    }
}

// --- the List window ---------------------------------------------------------------------

namespace {

// The state of one List window. runs belongs to the change count in stamp. selected is an index
// into runs that a rebuild can leave too large, hence the bounds tests wherever it is used. Once
// failed is set, paint no longer tries to build the runs.
struct list_window {
    trace_store* store = nullptr;
    std::vector<coverage_run> runs;
    uint32_t stamp = 0;
    bool failed = false;
    uint32_t start = 0;
    std::vector<std::string> lines;  // what the window shows (header first)
    int selected = -1;               // the picked run
};

// The trace group each coverage window belongs to.
std::vector<std::pair<window_record*, std::string>>& window_groups() {
    static std::vector<std::pair<window_record*, std::string>> g;
    return g;
}

list_window* list_of(window_record* w);
// Owns the states, while a window's private data holds a bare pointer to its own. Each state is
// allocated singly and stays in place when the vector grows.
std::vector<std::unique_ptr<list_window>> g_coverage_windows;

// The command group of the source the command works on.
const char* source_group(trace_store& t) {
    trace_source* s = trace_cell_source(t, tc_current);
    return s ? source_command_group_name(s->kind) : "Trace";
}

std::string run_line(trace_store& t, const coverage_run& r) {
    char b[64];
    // Unsigned wrapping covers the top of the space: end 0 and length 0x1000 give
    // FFFFF000--FFFFFFFF.
    const uint32_t first = r.end - r.length, last = r.end - 1;
    std::snprintf(b, sizeof b, "%08X--%08X ", first, last);
    std::string s = b;
    s += coverage_run_text(r.flags);
    s += ' ';
    if (t.symbols) {
        static char text[128];
        win_select_text_buffer(text, int(sizeof text) - 1);
        out_position(0, 0);
        const int n = print_address_symbolic(*t.symbols, first, r.cls, 60);
        if (n > 0) s.append(text, size_t(std::min<int>(n, int(sizeof text) - 1)));
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Rebuilds the runs only when the map has changed since stamp, then formats all of them anew,
// whether visible or not.
int paint(window_record* w) {
    list_window* v = list_of(w);
    if (!v) return 1;
    coverage_state& st = coverage();
    if (v->stamp != st.change_count && !v->failed) {
        std::vector<coverage_run> runs;
        if (coverage_build_runs(runs)) {
            v->runs = std::move(runs);
            v->stamp = st.change_count;
        } else {
            v->failed = true;
        }
    }
    v->lines.clear();
    if (v->failed) {
        v->lines = {"   address   to     coverage", "memory overflow"};
    } else {
        v->lines.push_back("   address   to     coverage        ");
        for (const coverage_run& r : v->runs) v->lines.push_back(run_line(*v->store, r));
    }
    tstat_draw_lines(w, v->lines, 1, false);
    return 1;
}

// Only asks for the redraw; rebuilding the runs is left to paint.
void pre_update(window_record* w) {
    list_window* v = list_of(w);
    if (v && v->stamp != coverage().change_count) w->update_flags |= wu_redraw;
}

// Frees the state and clears the window's pointer to it, after which list_of gives null for this
// window.
void close(window_record* w) {
    list_window* v = list_of(w);
    std::erase_if(g_coverage_windows, [&](const auto& p) { return p.get() == v; });
    *static_cast<list_window**>(w->priv) = nullptr;
}

// A draw callback equal to paint marks a List window, so other kinds of window yield null here
// instead of having their private data misread.
list_window* list_of(window_record* w) {
    if (!w || w->on_draw != paint || !w->priv) return nullptr;
    return *static_cast<list_window**>(w->priv);
}

address_value run_address(const coverage_run& r) {
    address_value a;
    a.offset = r.end - r.length;
    a.mode = r.cls;
    return a;
}

// Returns 1 for a handled event and 0 otherwise, also when nothing is picked. Event 2 picks the
// line under the mouse; 4 then opens that run in a data or code window, and 100 stores its address
// as the tracked and the last one.
int list_event(window_record* w, int code) {
    list_window* v = list_of(w);
    if (!v) return 0;
    debugger_state* d = v->store ? v->store->debugger : nullptr;
    switch (code) {
        case 1:
            if (d) build_address_menu(*d, d->address_menu);
            return 1;
        case 2: {
            const int line = w->view.scroll_line + mouse().line - w->view.fixed_lines_shown;
            if (line < 0 || line >= int(v->runs.size())) return 0;
            v->selected = line;
            w->update_flags |= wu_redraw;
            return 1;
        }
        case 4: {
            if (v->selected < 0 || v->selected >= int(v->runs.size()) || !d) return 0;
            const coverage_run& r = v->runs[size_t(v->selected)];
            // Data.View serves runs that were read or written but not executed; untouched runs go
            // to Data.List like code.
            const bool data_run = (r.flags & (COV_READ | COV_WRITE)) && !(r.flags & COV_EXECUTED);
            address_value a = run_address(r);
            complete_address_space(*d, a);
            char text[address_text_max];
            const int n = format_address(d->addresses, text, a);
            std::string command = data_run ? "Data.View %var " : "Data.List ";
            command.append(text, size_t(std::max(n, 0)));
            command += " /COV";
            cmd_execute_in_window_device(command.c_str());
            return 1;
        }
        case 100: {
            if (v->selected < 0 || v->selected >= int(v->runs.size()) || !d) return 0;
            const address_value a = run_address(v->runs[size_t(v->selected)]);
            remember_track_address(d->addresses, a);
            remember_last_address(d->addresses, a);
            return 1;
        }
        default: return 0;
    }
}

void list_status(window_record* w) {
    list_window* v = list_of(w);
    if (!v || v->selected < 0 || v->selected >= int(v->runs.size()) || !v->store->debugger) return;
    address_settings& as = v->store->debugger->addresses;
    const address_value a = run_address(v->runs[size_t(v->selected)]);
    print_address_column(as, a);
    out_cstring("  ");
    std::string symbol;
    if (as.symbols.name_at && as.symbols.name_at(as.symbols.symbols, a, symbol)) out_cstring(symbol.c_str());
}

// The tool bars: the group's commands with the window's group in front.
void run_group_command(const char* tail) {
    // In a window of group Onchip the tail ".COV.ADD" becomes "Onchip.COV.ADD", so a button acts
    // on the kind of trace its window was opened from. The group is copied because a command that
    // opens a window changes the table it comes from.
    window_record* w = windows().current;
    std::string t = coverage_window_group(w);
    t += tail;
    cmd_execute_in_window_device(t.c_str());
}
void setup_button(const cmd_call&) { cmd_execute_in_window_device(coverage_window_group(windows().current)); }
void goto_button(const cmd_call&) {
    if (coverage_views().goto_dialog) coverage_views().goto_dialog();
}
void modules_button(const cmd_call&) { run_group_command(".COV.ListModule"); }
void functions_button(const cmd_call&) { run_group_command(".COV.ListFunc"); }
void lines_button(const cmd_call&) { run_group_command(".COV.ListLine"); }
void variables_button(const cmd_call&) { run_group_command(".COV.ListVar"); }
void list_button(const cmd_call&) { run_group_command(".COV.List"); }
void add_button(const cmd_call&) { run_group_command(".COV.ADD"); }
void load_button(const cmd_call&) { run_group_command(".COV.LOAD *"); }
void save_button(const cmd_call&) { run_group_command(".COV.SAVE *"); }
void init_button(const cmd_call&) { run_group_command(".COV.I"); }

}  // namespace

void coverage_list_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_address | tm_addressrange | tm_empty | av_address | av_to_addressrange);
    uint32_t start = 0;
    if (type == tm_address) start = par_result().value.adr.offset;
    if (type == tm_addressrange) start = par_result().value.adrr.elemente[0].offset;
    // A preview stops here, with the arguments parsed but no map or window made.
    if (args_end() == exec_preview) return;
    coverage_ensure_map();
    std::vector<coverage_run> runs;
    // Building the runs before win_open means that an overflow leaves no window behind.
    if (!coverage_build_runs(runs)) raise_memory_overflow();
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(list_window*));
    if (!w) return;
    g_coverage_windows.push_back(std::make_unique<list_window>());
    list_window* v = g_coverage_windows.back().get();
    *static_cast<list_window**>(w->priv) = v;
    v->store = &t;
    v->runs = std::move(runs);
    v->stamp = coverage().change_count;
    v->start = start;
    // This must be set before paint is called below, as list_of recognises the window by it.
    w->on_draw = paint;
    w->on_close = close;
    w->on_prepare = pre_update;
    w->on_window_event = list_event;
    w->on_status_text = list_status;
    w->buttons = coverage_list_buttons;
    w->help_topic = "EMU:T?.COV.L";
    coverage_window_set_group(w, source_group(t));
    // The first visible line: the run that holds the start address.
    int line = 0;
    while (line < int(v->runs.size()) && v->runs[size_t(line)].end != 0 && v->runs[size_t(line)].end <= start) ++line;
    w->view.scroll_line = line;
    w->update_flags |= wu_redraw;
    paint(w);
    win_output_done();
}

// Windows still open keep pointers to the freed states, so they must not be drawn or sent events
// afterwards.
void coverage_windows_reset() {
    g_coverage_windows.clear();
    window_groups().clear();
}

const command_record coverage_list_buttons[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:coverage]Modules", "", modules_button),
    cmd_menu("[:coverage]Functions", "", functions_button),
    cmd_menu("[:coverage]Lines", "", lines_button),
    cmd_menu("[:coverage]Variables", "", variables_button),
    cmd_menu("[:coveragenew]Add", "", add_button),
    cmd_menu("[:load]Load...", "", load_button),
    cmd_menu("[:save]Save...", "", save_button),
    cmd_menu("[:init]Init", "", init_button),
    cmd_end(),
};

const command_record coverage_tree_buttons[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:coverage]List", "", list_button),
    cmd_menu("[:coveragenew]Add", "", add_button),
    cmd_menu("[:load]Load...", "", load_button),
    cmd_menu("[:save]Save...", "", save_button),
    cmd_menu("[:init]Init", "", init_button),
    cmd_end(),
};

// Both hooks are null until set: without open_tree the tree commands raise "not implemented",
// without goto_dialog the Goto button does nothing.
coverage_view_services& coverage_views() {
    static coverage_view_services s;
    return s;
}

const char* coverage_window_group(window_record* w) {
    for (const auto& [window, group] : window_groups())
        if (window == w) return group.c_str();
    return "Trace";
}

void coverage_window_set_group(window_record* w, const char* group) {
    auto& g = window_groups();
    // Dropping the old entry first keeps one group per window record, also when the address of a
    // closed one is used again.
    std::erase_if(g, [w](const auto& p) { return p.first == w; });
    g.emplace_back(w, group ? group : "Trace");
}

void coverage_tree_command(trace_store& t, const cmd_call& call) {
    // Parameters 0, 0x100, 0x200 and 0x400 become kinds 0, 1, 2 and 4.
    const int kind = int(call.rec.value >> 8);
    coverage_ensure_map();
    if (!coverage_views().open_tree) raise_not_implemented();
    const char* group = source_group(t);
    if (coverage_views().open_tree(kind) != 1) return;
    // The service reports only success, so the window it opened is taken to be the current one.
    if (window_record* w = windows().current) {
        w->buttons = coverage_tree_buttons;
        w->help_topic = "EMU:T?.COV.L";
        coverage_window_set_group(w, group);
    }
}

// The outputs are written only when the result is true, and all three pointers must then be valid.
bool coverage_list_selection(window_record* w, uint32_t* address, uint32_t* access_class, bool* data_run) {
    list_window* v = list_of(w);
    if (!v || v->selected < 0 || v->selected >= int(v->runs.size())) return false;
    const coverage_run& r = v->runs[size_t(v->selected)];
    *address = r.end - r.length;
    *access_class = r.cls;
    *data_run = (r.flags & (COV_READ | COV_WRITE)) && !(r.flags & COV_EXECUTED);
    return true;
}

// The lines belong to the window's state: the next paint replaces them and closing the window
// frees them.
const std::vector<std::string>* coverage_list_lines(window_record* w) {
    list_window* v = list_of(w);
    return v ? &v->lines : nullptr;
}

}  // namespace ksx
