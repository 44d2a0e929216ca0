// The Var.TABle and Var.CHAIN windows (and their fixed-column forms): an
// array one element a row, or a linked list one element a row, with the
// element's index in the fixed left column and marks on the rows that the
// further expressions point at. The drawing of both is sliced in time, so
// that a long array or chain does not block the main loop.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/command_table.h"
#include "hll/var_format.h"
#include "hll/var_menus.h"
#include "hll/var_view.h"
#include "screen/window.h"

namespace ksx {

struct panel_element;

inline constexpr int var_index_column_width = 30;
inline constexpr int var_column_words = 256;
inline constexpr uint32_t var_column_unset = 0xFFFFFFFFu;
// The index column's cells.
inline constexpr window_cell var_index_attribute = 0x0A00;
inline constexpr window_cell var_index_separator = 0xC410;
inline constexpr window_cell var_header_separator = 0xC810;
inline constexpr window_cell var_column_separator = 0xCC10;
inline constexpr window_cell var_header_clear = 0xC800;
// The glyphs of a marker on a row.
inline constexpr char var_marker_glyphs[] = "\x04\x05";
inline constexpr int var_table_slice_ms = 50;
inline constexpr int var_chain_slice_ms = 5000;
inline constexpr int32_t var_table_end_index = 0x7FFFFF;
inline constexpr int32_t var_chain_end_index = 0x7FFFFFFF;

enum var_chain_scan : int {
    var_scan_auto = 0,
    var_scan_partial = 1,
    var_scan_full = 2,
};

// What a table or chain window keeps: its items (as a View window's), the
// scan state of the compress or chain walk, the index field's radix and
// the fixed layout's columns.
struct var_table_window {
    // What the Var menus read at the start of the window's state.
    var_menu_window menu;
    var_view_window items;
    // The array (table windows) at the last drawing.
    uint32_t array_address = 0;
    uint32_t array_class = 0;
    int32_t array_size = 0;
    // The first element drawn at the top and its line (-1: unknown).
    int32_t top_index = -1;
    int top_line = 0;
    int radix = 10;
    bool compress = false;
    // An interrupted scan: where it goes on (resume index 0: none).
    int32_t resume_index = 0;
    int resume_line = 0;
    uint32_t resume_element = 0;
    std::vector<uint8_t> previous;
    // Chain windows: the first element, the link member and the scan mode.
    uint32_t start_address = 0;
    uint32_t start_class = 0;
    uint32_t top_element = 0;
    int32_t next_offset = 0;
    int32_t next_size = 0;
    int scan_mode = var_scan_auto;
    int32_t partial_index = 0;
    uint32_t partial_element = 0;
    // Hit mode of the chain walk: the clicked line and what it found.
    bool hit_mode = false;
    int hit_line = -1;
    uint32_t hit_element = 0;
    bool hit_found = false;
    // Fixed layouts: 256 column words (0x80000000 | width once recorded)
    // and the names above them; the columns of the last drawing.
    std::vector<uint32_t> columns;
    std::string column_names;
    int column_count = -1;
    // The panel's entry text (the index field).
    std::string entry;
    int last_event = 0;
    // Table and chain windows: the element rows of the last drawing (the element's
    // index and its lines) and the line the line marks count from; what a
    // click walks.
    struct drawn_row {
        int32_t index;
        int first_line, last_line;
        uint32_t element = 0;  // chain windows: the element's address
    };
    std::vector<drawn_row> rows;
    int mark_base = 0;
};

static_assert(std::is_standard_layout_v<var_table_window>, "the menus read their record at the start");

var_table_window* var_table_of(window_record* w);

// Var.TABle [8], Var.FixedTABle [0x20], Var.CHAIN [0x10], Var.FixedCHAIN
// [0x40] { "%"options expression }.
void var_table_command(hll_state& h, const cmd_call& call);

// The index column of the current output line: "0x", the index in
// hexadecimal, " (", the index in decimal and ")", right-aligned to end at
// column 29, then the separator cell.
void var_index_column(int32_t index, int line);
// The same for a run of elements: "0x" first ".." "0x" last " (" first
// ".." last ")".
void var_index_range_column(int32_t first, int32_t last, int line);
// An empty index column (the separator cell at column 29).
void var_index_column_blank(int line);
// Rows of "..." from `to` up to the first visible line, the index column
// counting down from index - 1.
void var_table_fill_skipped(window_record* w, int32_t index, int from, int to);

// The table window's Find...: the memory search dialog over the array's
// bytes (first and last byte, access class), installed by the memory views
// (null: none).
extern void (*var_table_find_in_memory)(uint32_t first, uint32_t last, uint32_t access_class);

// The drawings: 1 all drawn, 2 more below, 3 a scan slice ended (drawing
// goes on at the next call), -1 an error.
int var_table_draw(window_record* w);
int var_chain_walk(window_record* w);
int var_chain_draw(window_record* w);

// The scroll line of an index: the table's from the lower bound, the
// chain's by walking from its start.
void var_table_goto_index(window_record* w, int32_t index);
void var_chain_goto_index(window_record* w, int32_t index);
// The chain's scan starts again from the first element (mode Auto).
void var_chain_reset(window_record* w);

// Shared by both drawings: the fixed layout's header line from the
// recorded columns (the column count changing marks the layout changed),
// and the fixed rules of item 0's format.
void var_table_header(window_record* w, var_table_window& t);
void var_table_fixed_rules(var_table_window& t, var_display_format& f);
// At the end of a row's value while the columns are recorded: the last
// column reaches to the value's end.
void var_table_last_column(hll_state& h);

// The items of a window before it opens, each evaluated once (the first
// error shown with its mark); their line counts from the result types.
std::vector<var_view_slot> var_make_slots(hll_state& h, const std::vector<var_expression_argument>& items);
// Evaluates the items from `first` on, each under its own catch (a failing
// item keeps no result).
void var_items_evaluate(hll_state& h, var_view_window& v, int first);
// One element of a table row through the renderer.
void var_table_render_element(hll_state& h, hll_value* v, int32_t offset, uint32_t flags);
// A number typed into the index field (decimal, or hexadecimal with "0x",
// whose radix the field then keeps): the window goes to that index.
void var_table_enter_index(window_record* w, const char* text);

// The panel's own events: a choice item (3 not right after a click in
// the rows, or 103) names one of its elements. 1 when handled.
int var_panel_event(window_record* w, int code, int& last_event);

int var_table_event(window_record* w, int code);
// The events the table and chain windows take as the view does: the value
// tip (3), the format dialog of the window's item (20), selection
// tracking (100) and the transfer text (107); 1 when taken.
int var_table_shared_event(window_record* w, var_table_window& t, int code);
int var_chain_event(window_record* w, int code);
void var_chain_refresh(window_record* w);
extern const panel_element var_chain_panel[];

// The item whose line state the renderer updates while it lives.
class var_format_pointer {
public:
    var_format_pointer(hll_state& h, var_display_format& f) : h_(h), saved_(h.formats.pointer) {
        h.formats.pointer = &f;
    }
    ~var_format_pointer() { h_.formats.pointer = saved_; }
    var_format_pointer(const var_format_pointer&) = delete;
    var_format_pointer& operator=(const var_format_pointer&) = delete;

private:
    hll_state& h_;
    var_display_format* saved_;
};

}  // namespace ksx
