/*
 * Binds the coverage map to the memory views as a mark column: callbacks look up the flags of each
 * byte, turn a unit's flags into a text cell, and sum and print coverage for the tree windows.
 * coverage_install keeps the system pointer that the window openers need and hands those openers
 * to coverage_views. Before it has run, they do nothing.
 */
#include "app/coverage_install.h"

#include <cstring>

#include "app/system_record.h"
#include "data/mark_columns.h"
#include "data/mark_lists.h"
#include "data/modify_dialog.h"
#include "screen/win_output.h"
#include "traceview/coverage/coverage_commands.h"
#include "traceview/coverage/coverage_map.h"

namespace ksx {
namespace {

// The tree sums travel inside a mark_statistics, so growing them past its size stops the build.
static_assert(sizeof(coverage_tree_sums) <= sizeof(mark_statistics));

system_record* g_coverage_install_system = nullptr;

// Without space qualification the result is 0, so addresses that differ only in mode look up the
// same flags.
uint16_t space_of(const address_value& a) {
    return coverage().map.space_qualified ? uint16_t(a.mode & 0xFFFF) : 0;
}

// One word per byte: its coverage flags.
int read_flags(debugger_state&, const address_value& a, uint32_t count, uint32_t* words, int) {
    for (uint32_t i = 0; i < count; ++i) {
        coverage_address at;
        at.offset = a.offset + i;
        at.space = space_of(a);
        words[i] = coverage_flags_at(at);
    }
    return 1;
}

// The state text of a unit; what is not fully covered (never executed,
// partly executed, a branch direction missing) is highlighted.
void flag_cells(uint32_t* attribute, int count, const uint32_t* words, char* cell) {
    // An empty unit starts with all at 0, so it does not look as if each flag were set. Words 0x03
    // and 0x01 give all = 0x01 and any = 0x03.
    uint8_t all = count > 0 ? 0xFF : 0, any = 0;
    for (int i = 0; i < count; ++i) {
        all &= uint8_t(words[i]);
        any |= uint8_t(words[i]);
    }
    bool highlight = false;
    std::memcpy(cell, coverage_column_text_flags(all, any, &highlight), mark_cell_width);
    // The bit is cleared as well as set, so an earlier highlight does not linger.
    if (attribute) *attribute = highlight ? *attribute | mark_cell_highlight : *attribute & ~mark_cell_highlight;
}

// The running sums are copied out of the raw words, extended by this range and copied back, so
// successive calls on the same stats add up.
int accumulate(debugger_state&, const address_value& a, uint32_t length, mark_statistics* stats) {
    coverage_tree_sums s;
    std::memcpy(&s, stats->words, sizeof s);
    coverage_tree_accumulate(s, a.offset, space_of(a), length);
    std::memcpy(stats->words, &s, sizeof s);
    return 1;
}

template <bool Variables>
void print_statistics(int final, const mark_statistics* stats) {
    // Zero asks for the heading; otherwise null stats reach the printer as null.
    if (final == 0) {
        const std::string t = coverage_tree_header(Variables);
        out_attribute(0xC800);
        out_text(t.data(), int(t.size()));
        return;
    }
    if (!stats) {
        coverage_tree_print(Variables, nullptr);
        return;
    }
    coverage_tree_sums s;
    std::memcpy(&s, stats->words, sizeof s);
    coverage_tree_print(Variables, &s);
}

// The tree windows' columns: code (modules, functions, lines) and data
// (variables).
mark_column code_column{read_flags,
                        flag_cells,
                        "  coverage",
                        1,
                        accumulate,
                        print_statistics<false>,
                        0,
                        "COV",
                        0,
                        nullptr};
mark_column variable_column{read_flags,
                            flag_cells,
                            "  coverage",
                            1,
                            accumulate,
                            print_statistics<true>,
                            0,
                            "COV",
                            1,
                            nullptr};

int open_tree(int kind) {
    if (!g_coverage_install_system) return 0;
    // Kinds other than tk_variables get the code column.
    const mark_column& c = kind == tk_variables ? variable_column : code_column;
    return open_address_list_window_2(g_coverage_install_system->data, g_coverage_install_system->debugger, kind, c, 0, nullptr);
}

void goto_dialog() {
    if (g_coverage_install_system) data_goto_dialog(g_coverage_install_system->data, g_coverage_install_system->debugger);
}

}  // namespace

void coverage_install(system_record& s) {
    g_coverage_install_system = &s;
    code_column.statistics_width = coverage_tree_width(false);
    variable_column.statistics_width = coverage_tree_width(true);
    // Copied once the width is set; the tree callbacks are then removed from the copy only, as
    // open_tree still needs them in code_column.
    coverage_mark_column = code_column;
    coverage_mark_column.accumulate = nullptr;
    coverage_mark_column.print_statistics = nullptr;
    coverage_mark_column.statistics_width = 0;
    coverage_views().open_tree = open_tree;
    coverage_views().goto_dialog = goto_dialog;
}

void coverage_install_reset() {}

}  // namespace ksx
