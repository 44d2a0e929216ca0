// Statistic columns and the STATistic commands every trace source shares.
//
// A statistic window shows one fixed name column and up to 40 statistic
// columns; each is a copy of a catalogue template (heading, width, the cell
// routine that prints one entry's value, and the value it selects). The
// window commands read a format list ("TIme MAX Count %LEN 20 NAME") whose
// keywords append templates; the %-options change the widths of the
// columns appended after them. The columns that the source cannot show
// (times on a source without time stamps) are left out when a window takes
// its list.
//
// Here too: STATistic.PreFetch (the engine's prefetch test), Ignore and
// Use (records the statistic leaves out) and LISTCONFIG (new columns for
// the window the Config window edits).
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "traceview/eval/teval.h"

namespace ksx {

struct trace_store;
struct cmd_call;
struct tstat_column;
struct window_record;

using tstat_cell_fn = void (*)(const teval_state& s, const teval_entry& e, const tstat_column& c);

enum tstat_column_flag : uint32_t {
    tcf_used = 0x1,
    tcf_len = 0x2,          // the width follows %LEN
    tcf_time = 0x4,         // a time value (20 wide under %TimeFixed)
    tcf_without_time = 0x8, // shown also when the source has no time stamps
    tcf_energy = 0x10,
};

struct tstat_column {
    uint32_t flags = 0;  // 0: the end of a list
    const char* heading = nullptr;  // none: a bar, headed by its scale
    int32_t width = 0;
    tstat_cell_fn cell = nullptr;
    int32_t argument = 0;
};

inline constexpr int tstat_columns_max = 40;
inline constexpr int tstat_template_count = 60;
inline constexpr uint32_t tstat_fixed_width_bit = 0x80000000u;

struct tstat_column_list {
    tstat_column columns[tstat_columns_max + 1] = {};
    int count = 0;
};

// The format tables.
enum tstat_format_table : int {
    tft_func = 0,  // Func, TASKFunc, TASKSRV
    tft_tree,      // TREE, TASKTREE
    tft_linkage,
    tft_task,      // TASK
    tft_task_state,
    tft_symbol,    // the sYmbol family
    tstat_format_table_count,
};

enum tstat_mode : int32_t {
    tsm_time = 0,
    tsm_cts = 1,
    tsm_energy = 2,
};

struct tstat_globals {
    int32_t mode = tsm_time;
    int32_t len_width = 0;
    int32_t time_fixed = 0;
    int32_t interrupt_mode = tim_to_root;
    bool plain_numbers = false;  // cells without window decoration
    // LISTCONFIG's target: the window the Config window edits, and the
    // format table of that window (none: no list is parsed).
    tstat_column* config_target = nullptr;
    int32_t* config_target_widths = nullptr;
    int32_t config_format_table = -1;
    bool config_target_has_time = true;
    int32_t config_target_width = 0;  // the content width LISTCONFIG computed
    int32_t config_changes = 0;       // LISTCONFIG installs counted
    window_record* config_target_window = nullptr;
};
tstat_globals& tstat_settings();
void tstat_settings_reset();

extern const tstat_column tstat_column_templates[tstat_template_count];

// Appends template n ("##cbf_tmitems" at the 41st column).
void tstat_add_column(tstat_column_list& list, int n);
// Reads a format list from the command line against a format table; stops
// at the end of the line or at "/".
void tstat_parse_formats(tstat_column_list& list, int table);
// The DEFault set of a format table (in the current statistic mode).
void tstat_default_columns(tstat_column_list& list, int table);
// A window's columns and widths from a list; returns the content width.
int tstat_apply_columns(const tstat_column_list& list, bool source_has_time, tstat_column* out, int32_t* widths);
bool tstat_source_has_time(const trace_store& t, const trace_source& s);

// Cell routines (print one entry's value at the current output column).
void tstat_cell_time(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_energy(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_count(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_state_count(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_ratio(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_own_ratio(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_time_ratio(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_count_ratio(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_bar_internal(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_bar_time(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_bar_own(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_bar_count(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_bar_ratio(const teval_state& s, const teval_entry& e, const tstat_column& c);
void tstat_cell_name(const teval_state& s, const teval_entry& e, const tstat_column& c);
// The value a time cell shows for the column's kind.
int64_t tstat_time_value(const teval_state& s, const teval_entry& e, int kind);
int32_t tstat_count_ratio(const teval_state& s, const teval_entry& e);

// --- the Config window ------------------------------------------------------------------

// The Config window's two lists of a window's columns: the keywords of the
// columns it shows (bars with ".LOG" or ".LIN", task-state columns with
// their state) and those of the table it does not use, comma-separated.
struct tstat_config_texts {
    std::string selected, available;
};
tstat_config_texts tstat_config_lists(int table, const tstat_column* columns);
// The commands the Config window runs: a keyword inserted after another
// one (or appended), one removed, a reordered list, a sort criterion for
// the window (or, with "All Windows", for every window). LISTCONFIG reads
// its keywords separated by blanks.
std::string tstat_config_insert_text(const std::string& selected, const std::string& entry, const std::string& after);
std::string tstat_config_remove_text(const std::string& selected, const std::string& entry);
std::string tstat_config_reorder_text(const std::string& list);
std::string tstat_config_sort_text(const char* criterion, bool all_windows);

// --- commands --------------------------------------------------------------------------

// STATistic: sets the statistic mode and runs the sub-command.
void tstat_root(trace_store& t, const cmd_call& call, const command_record* table, int32_t mode);
void teval_prefetch_command(trace_store& t, const cmd_call& call);
// Ignore (parameter 1) and Use (0).
void tstat_ignore_command(trace_store& t, const cmd_call& call);
void tstat_listconfig_command(trace_store& t, const cmd_call& call);

}  // namespace ksx
