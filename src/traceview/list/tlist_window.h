// The trace list window: List of every trace method (Trace.List,
// Onchip.List ...), one handler over the source the trace-source cells
// name.
//
// The window keeps its columns (the parsed list items without the list
// options), its list modes (the options' bits, which are also the flag word
// of the line builder), the position of its first visible line and a line
// table around it that `tlist_fill_lines` builds from the records through
// the line builder. Nothing else reads records. The update paints a header
// with the column names and a status word, then every visible line by its
// kind: record lines through the columns' print callbacks, executed
// instructions with address, code bytes, label and disassembly, and the
// message lines of flow sources.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.h"
#include "screen/window.h"
#include "trace/channel_parse.h"
#include "traceview/eval/teval.h"
#include "traceview/list/tlist_cts.h"
#include "traceview/list/tlist_lines.h"

namespace ksx {

struct trace_store;
struct marks_state;
struct protocol_context;
struct tsearch_findall;

// The decoder of a protocol list: `prepare` decodes the source's recording
// (1 decoded now, 0 already decoded, below 0 the decoder failed); `owner`
// keeps the decoder as long as the window.
struct tlist_decoder {
    std::shared_ptr<void> owner;
    protocol_context* ctx = nullptr;
    int (*prepare)(void* owner) = nullptr;
    trace_source* source = nullptr;  // the source it decodes
};

// --- neighbours ---------------------------------------------------------------------

// An instruction as the disassembler renders it.
struct tlist_instruction {
    std::string mnemonic, operands, comment;
    int length = 0;          // bytes, 0 when not decoded
    int mnemonic_width = 0;  // the disassembler's mnemonic column
};

struct tlist_services {
    void* ctx = nullptr;
    tchart_services chart = tchart_services_default();
    tlist_line_services lines = tlist_line_services_default();
    // The column callbacks' neighbours (symbols, groups ...).
    const column_services* columns = &column_services_default();
    bool (*decode)(void* ctx, uint32_t address, uint32_t access_class, const uint8_t* bytes, int n,
                   tlist_instruction* out) = nullptr;
    // The label at an address ("" none).
    std::string (*label_at)(void* ctx, uint32_t address, uint32_t access_class) = nullptr;
    // The address in the address-column form.
    std::string (*address_text)(void* ctx, uint32_t address, uint32_t access_class) = nullptr;
    // A high-level expression marked in a source line, probed: 0 a value
    // (its value line also on the message line and in `value`), 1 a
    // function, 2 a code symbol, -1 nothing the evaluator knows. The
    // probe's findings stay for the variable menu.
    int (*probe_expression)(void* ctx, const std::string& text, std::string* value) = nullptr;
    // The source position of a program address ("" none).
    std::string (*source_position)(void* ctx, uint32_t address, uint32_t access_class) = nullptr;
    // The Variables menu's Format...: the format of the variable values,
    // in a dialog of the window.
    void (*variable_format)(void* ctx, window_record* owner) = nullptr;
};
const tlist_services& tlist_services_default();
// Installed once by the composition root.
void tlist_install_services(const tlist_services& sv);
const tlist_services& tlist_current_services();
// Forgets the open windows' states (the window records go with the window
// system's reset); the services stay.
void tlist_window_reset();

// --- the window ---------------------------------------------------------------------

// Window kinds (the parameter of the command record).
enum tlist_kind : int { tlw_list = 0, tlw_cts = 1, tlw_findall = 2, tlw_protocol = 3 };

// List modes (the List options' bits).
enum tlist_mode : uint32_t {
    tlm_label_mode = 0x1,
    tlm_asm = 0x2,
    tlm_hll = 0x4,
    tlm_symbol = 0x8,
    tlm_comment = 0x10,
    tlm_address = 0x20,
    tlm_no_fetch = 0x40,
    tlm_hll_only = 0x80,
    tlm_merge_dummy = 0x200,
    tlm_no_dummy = 0x400,
    tlm_task = 0x1000,
    tlm_no_cycle = 0x2000,
    tlm_diag = 0x4000,
    tlm_reorder = 0x8000,
    tlm_records_only = 0x10000,
    tlm_time = 0x100000,
    tlm_time_right = 0x200000,
    tlm_code = 0x1000000,
};
// The list-mode code of Mix (the blank code).
inline constexpr uint8_t tlist_code_mix = 32;

// A place in the line table: the position of a line and which of the
// screen lines with that position.
struct tlist_place {
    int64_t position = 0;
    int sub = 0;
};

// One screen line of the table: the line and which of its screen lines.
struct tlist_row {
    int line = 0;
    int sub = 0;
};

struct tlist_window {
    trace_store* store = nullptr;
    int kind = tlw_list;
    int source_cell = 0;            // the cell the window reads (trace_cell)
    // The group's cells when the window was opened: the window keeps reading
    // its own method's sources when another group's command selects its own.
    std::vector<trace_source**> cells;
    bool file_source = false;       // opened with FILE
    std::vector<trace_list_item> items;
    std::vector<int32_t> column_table;  // width + 1 (bit 31 unless variable width); [0] prefix; ends -1
    int columns_width = 0;
    uint32_t modes = 0;
    int asm_width = 0, label_width = 0, code_width = 0;
    int run_column = 0;
    int eval_mode = 0;
    uint8_t marker_mask = 0;
    int digits = 7;
    tlist_place top;                // the first visible line
    bool opened_at_end = false;
    int32_t end_record = 0;
    int32_t cursor_record = trace_record_unset;
    int cursor_line = -1;
    int goto_request = 0;
    int64_t goto_time = trace_no_time;
    int32_t goto_record = 0;
    int scroll_request = 0;
    int read_factor = 100;
    int32_t first_shown = 0, last_shown = -1;
    int follow = 0;
    int32_t tracked_record = trace_record_unset;  // the source cursor last followed
    uint32_t seen_changes = 0;
    int record_capacity = 8192;
    trace_item_list marks;          // the Mark items
    // The line table and the rows it shows.
    tlist_fetch fetch;
    // The CTS list: the annotated lines the table was built from (the
    // table's lines point at them); false while it shows plain records.
    std::vector<tlist_cts_line> cts_lines;
    bool annotated = false;
    // The annotated line under the last click (kind 0: none).
    tlist_cts_line cursor_cts;
    std::vector<tlist_row> rows;
    int32_t table_first = 0, table_last = -1;
    bool table_valid = false;
    int last_status = 0;
    // The evaluation of the nesting, time and marker columns (eval_mode:
    // 2 function nesting, 0x102 with variables, 3 markers) and the call a
    // click on a nesting line selected (level -1: none).
    std::unique_ptr<teval_state> eval;
    uint32_t eval_kind = 0;
    trace_source* eval_source = nullptr;
    int64_t selected_first = 0, selected_last = -1;
    int selected_level = -1;
    // Set by a method that marks the views holding its recording (LA's hold bit).
    uint32_t hold_flags = 0;
    // The protocol list: its decoder, and the decoder's arguments with the
    // list's record range (what its Chart button charts).
    tlist_decoder decoder;
    std::string arguments;
    std::string decoder_text;  // the decoder and its arguments alone
    // The find-all list: the search's block of matches, the index of the
    // match on the first visible line and the record read for each line.
    std::shared_ptr<tsearch_findall> findall;
    int findall_top = 0;
    std::vector<trace_record> findall_records;
};

// --- the evaluation behind the nesting and marker columns (tlist_nesting.cpp) ---------
const column_eval_hooks& tlist_eval_hooks();
// Creates, keeps or restarts the window's evaluation for its columns.
void tlist_eval_prepare(tlist_window& v, trace_source& s, bool contents_changed);
// One slice of the evaluation: ter_more while it is not finished.
int tlist_eval_step(tlist_window& v, trace_source& s);
void tlist_eval_release(tlist_window& v);
// The nesting indentation of an instruction, label or source line at a
// position in a window with a function evaluation: the depth's vertical
// glyphs (the selected call's level in the selection's attribute) and a
// blank; the cells written (0 without a function evaluation). The width
// alone: tlist_nesting_indent_width.
int tlist_nesting_indent(const tlist_window& v, int64_t position);
int tlist_nesting_indent_width(const tlist_window& v, int64_t position);
// Selects the call of a nesting line at `position`; 0 when nothing is selected.
int tlist_select_nesting(tlist_window& v, int64_t position, int64_t trace_end);

// Parses the List command line and opens the window (the List sub-command
// of every trace method).
void trace_list_command(trace_store& t, const cmd_call& call);
// The protocol list (PROtocol.List), after its decoder: the list items and
// the record range to show (unset: the end), then the List options; then
// `select` hands over the decoder reading the trace-source cell they chose
// (raising its errors). `decoder_text` is the decoder's part of the command
// line. Without items the record lines show SPARE and the time columns.
void tlist_protocol_command(trace_store& t, const std::string& decoder_text,
                            tlist_decoder (*select)(void* object, trace_store& t, int cell), void* object);

// FindAll /List: the list of the block's matching records (window kind
// tlw_findall); `list_items` is the command line's rest after List, the
// list's columns and options (null: the source's default columns).
void tlist_findall_open(trace_store& t, std::unique_ptr<tsearch_findall> block, const char* list_items);

// The window of a window record (null for other windows).
tlist_window* tlist_of(window_record* w);
// The record under the window's cursor (trace_record_unset: none, or not a
// list window).
int32_t tlist_cursor_record(window_record* w);
// The decoder words of a protocol list ("" for other windows): what its
// Find dialog searches with.
std::string tlist_protocol_decoder_text(window_record* w);

// Record-number column text: sign and the last `width` of ten digits;
// record 0 is "T0000000000" cut to the width.
std::string tlist_record_number_text(int32_t n, int width);
// Digits of the record-number column for a source's last record (and, with
// two arguments, for its first record too).
int tlist_record_digits(int32_t last);
int tlist_record_digits(int32_t first, int32_t last);
// The list modes and columns of the parsed items (options become bits).
void tlist_apply_items(tlist_window& v, const std::vector<trace_list_item>& items, const trace_source& s);
// More (1) and Less (0) step the list modes.
void tlist_more_less_modes(uint32_t& modes, int direction);
// The command group a command for a source begins with.
const char* source_command_group_name(int source_kind);
// Progress field cells: the last `width` characters of the text, the first
// width × progress / 200 of them done.
void tlist_progress_cells(const char* text, int width, int progress, std::vector<window_cell>& out);

// Builds the rows around a record: at least `before` rows before the row of
// `at` and `after` from it; 0, -1 (source not readable), 4096 (range too
// large) or a read status.
int tlist_fill_lines(tlist_window& v, trace_source& s, const tlist_place& at, int before, int after, int* index);
// Moves the first visible line by `lines` (scroll_home / scroll_end
// forms included); the new index of the top row.
int tlist_scroll(tlist_window& v, trace_source& s, int lines, int visible);

// The status line of a record: "C-T: " its number and time from the
// trigger, "C-R: " the distance to the reference record, "C-Z: " the time
// from the zero time; through the current output sink.
void tlist_status_line(trace_source& s, int32_t n, int digits);

// What a press in a list window landed on (the hit test's zone).
enum tlist_zone : int {
    tz_nothing = 0,           // no line, or a record outside the trace
    tz_record = 1,            // a record line
    tz_instruction = 2,       // an instruction line
    tz_expression = 3,        // a high-level expression in a source line (marked)
    tz_expression_function = 4,  // the expression named a function
    tz_expression_code = 5,      // the expression named a code symbol
    tz_function_nesting = 6,  // the function column of a call's entry or exit: the call is selected
    tz_text = 12,             // a text line
    tz_source = 13,           // a source line
};
// The hit test of the mouse in a list window: the clicked line becomes
// the click target and the window's cursor line; a press on the function
// column of an entry or exit selects the call (not on the second pass).
int tlist_hit_test(window_record* w, bool second_pass);
// A position as the commands take it: the record and '.', with a
// sub-line the record, '.', a blank, the sub-line and '.'.
std::string tlist_position_text(int64_t position);
// The address of the line last pressed in a list window (its "here").
struct window_address;
bool tlist_window_address(window_record* w, window_address* out);

// The record commands of the list's menu: the text run for a record of a
// source (group name, the command, the record; /FILE for a loaded file,
// /HT for a history source).
enum tlist_record_command_kind : int { tlc_ref = 0, tlc_view = 1, tlc_list = 2, tlc_timing = 3 };
std::string tlist_record_command(int command, int source_kind, bool file, bool ht, int32_t n);

// Window callbacks (exposed for the tests).
int tlist_draw(window_record* w);
int tlist_scroll_callback(window_record* w);

// The separator cell of a record line a bookmark of the source falls on (a
// record bookmark on the record, or a time bookmark from the line's time to
// the next record line's), and of one at an address bookmark.
inline constexpr window_cell tlist_cell_bookmark = 0x0910;
inline constexpr window_cell tlist_cell_address_bookmark = 0x0A10;
// The group cell of a record line's address (unchanged while there are no
// groups) and its separator cell (unchanged without a bookmark on the line).
void tlist_record_line_marks(const marks_state* m, const trace_source& s, const trace_record& r, int32_t n,
                             int64_t time, int64_t next_time, window_cell* group, window_cell* separator);

}  // namespace ksx
