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
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "core/message.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "symbols/symtext.h"
#include "trace/trace_methods.h"
#include "traceview/coverage/coverage_commands.h"
#include "traceview/coverage/coverage_map.h"
#include "traceview/statistic/tstat_text.h"

namespace ksx {
namespace {

constexpr size_t runs_max = size_t(4096) * 4096;

struct run_builder {
    std::vector<coverage_run>& out;
    uint32_t cls = coverage_program_class;
    uint8_t r = 0;
    uint64_t n = 0;
    uint64_t address = 0;  // of the next byte
    bool overflow = false;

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
        if (run.length) out.push_back(run);
        n = 0;
    }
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
        if (r != 0) {
            store();
            r = 0;
        }
        n += count;
        address += count;
    }
};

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
    const bool nt = O & COV_NOTTAKEN_MISSING, tk = O & COV_TAKEN_MISSING, ce = O & COV_COND_EXEC;
    if (nt && tk) return "  branches";
    if (nt) return ce ? " only exec" : "     taken";
    if (tk) return ce ? "  not exec" : " not taken";
    if (O & COV_READ) return cleared("   read ok");
    if (O & COV_WRITE) return cleared("  write ok");
    return cleared("        ok");
}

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

struct list_window {
    trace_store* store = nullptr;
    std::vector<coverage_run> runs;
    uint32_t stamp = 0;
    bool failed = false;
    uint32_t start = 0;
    std::vector<std::string> lines;  // what the window shows (header first)
};

list_window* list_of(window_record* w);
std::vector<std::unique_ptr<list_window>> g_coverage_windows;

std::string run_line(trace_store& t, const coverage_run& r) {
    char b[64];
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

void pre_update(window_record* w) {
    list_window* v = list_of(w);
    if (v && v->stamp != coverage().change_count) w->update_flags |= wu_redraw;
}

void close(window_record* w) {
    list_window* v = list_of(w);
    std::erase_if(g_coverage_windows, [&](const auto& p) { return p.get() == v; });
    *static_cast<list_window**>(w->priv) = nullptr;
}

list_window* list_of(window_record* w) {
    if (!w || w->on_draw != paint || !w->priv) return nullptr;
    return *static_cast<list_window**>(w->priv);
}

}  // namespace

void coverage_list_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_address | tm_addressrange | tm_empty | av_address | av_to_addressrange);
    uint32_t start = 0;
    if (type == tm_address) start = par_result().value.adr.offset;
    if (type == tm_addressrange) start = par_result().value.adrr.elemente[0].offset;
    if (args_end() == exec_preview) return;
    coverage_ensure_map();
    std::vector<coverage_run> runs;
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
    w->on_draw = paint;
    w->on_close = close;
    w->on_prepare = pre_update;
    // The first visible line: the run that holds the start address.
    int line = 0;
    while (line < int(v->runs.size()) && v->runs[size_t(line)].end != 0 && v->runs[size_t(line)].end <= start) ++line;
    w->view.scroll_line = line;
    w->update_flags |= wu_redraw;
    paint(w);
    win_output_done();
}

void coverage_windows_reset() { g_coverage_windows.clear(); }

const std::vector<std::string>* coverage_list_lines(window_record* w) {
    list_window* v = list_of(w);
    return v ? &v->lines : nullptr;
}

}  // namespace ksx
