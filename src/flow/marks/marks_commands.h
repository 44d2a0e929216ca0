// The GROUP and BookMark command groups of the debugger, their list
// windows and STOre lines, over the group store and the bookmark table.
// `marks_tables<st>` holds the groups for the state that `st` returns.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "flow/marks/bookmarks.h"
#include "flow/marks/group_store.h"
#include "flow/marks/marks_dialogs.h"

namespace ksx {

struct debugger_state;
struct symdb_state;
struct trace_source;
struct window_record;
struct window_address;

// Change bits of the views' change word: address groups and bookmarks.
enum marks_change_bit : uint32_t {
    mcb_groups = 0x2000,
    mcb_bookmarks = 0x8000,
};

// What the trace-method BookMark command needs of the current trace source.
struct marks_trace_services {
    void* context = nullptr;
    // The current source of the trace views (null: none).
    const trace_source* (*current_source)(void* context) = nullptr;
    // Reads the time stamp of a record; false when not readable or no time.
    bool (*record_time)(void* context, const trace_source* s, int64_t record, int64_t* time) = nullptr;
    // The command name of a source ("Onchip"), for its List command.
    const char* (*source_command)(void* context, const trace_source* s) = nullptr;
};

struct marks_state {
    group_store groups;
    bookmark_table bookmarks;
    debugger_state* debugger = nullptr;
    symdb_state* symbols = nullptr;
    marks_trace_services trace;
    // Options of the command being read.
    struct {
        uint8_t enabled = 1, hidden = 0, colour = 0, dialog = 0;
    } options;
    // The options table of the create commands (the bound tables note it).
    const command_record* group_options = nullptr;
    // The forms of the group and bookmark dialogs.
    group_dialog_form group_dialog;
    bookmark_dialog_form bookmark_dialog;
    // The change word's bits seen by `marks_take_changes`.
    uint32_t groups_seen = 0, bookmarks_seen = 0;
};

// Back to the start (neighbours and services kept).
void marks_state_reset(marks_state& m);
// Wires the stores' services to the debugger and the symbols.
void marks_connect(marks_state& m, debugger_state* d, symdb_state* symbols);
// The change bits since the last call (mcb_groups, mcb_bookmarks).
uint32_t marks_take_changes(marks_state& m);

// Range texts of the groups through the debugger's address formats.
group_range_formatter marks_range_formatter(marks_state& m);
std::vector<std::string> marks_group_store_lines(marks_state& m, bool symbolic);
std::vector<std::string> marks_bookmark_store_lines(marks_state& m);

// The list windows' lines (header first), as they are drawn.
std::vector<std::string> group_list_lines(marks_state& m);
std::vector<std::string> bookmark_list_lines(marks_state& m);
// The address of the selected record of a group or bookmark list window
// (the code menu's address); false for other windows and records without
// one.
bool marks_list_window_address(window_record* w, window_address* out);

using marks_source = marks_state& (*)();
using marks_command = void (*)(marks_state& m, const cmd_call& call);

void group_list_command(marks_state& m, const cmd_call& call);
void group_create_command(marks_state& m, const cmd_call& call);
void group_create_items_command(marks_state& m, const cmd_call& call);  // parameter: 0 modules, 1 sources, 2 programs
void group_delete_command(marks_state& m, const cmd_call& call);
void group_attribute_command(marks_state& m, const cmd_call& call);  // 0 SHOW, 1 HIDE, 2 DISable, 3 ENable, 4 COLOR
void group_reset_command(marks_state& m, const cmd_call& call);
void group_option_command(marks_state& m, const cmd_call& call);
void bookmark_list_command(marks_state& m, const cmd_call& call);
void bookmark_command(marks_state& m, const cmd_call& call);  // parameter: bookmark_action
void bookmark_reset_command(marks_state& m, const cmd_call& call);
// The BookMark command of a trace method: a bookmark on a record of the
// current trace source.
void bookmark_trace_command(marks_state& m, const cmd_call& call);

template <marks_source st, marks_command command>
void marks_bound(const cmd_call& call);

enum group_option : uint32_t { gopt_disable = 0x100, gopt_enable, gopt_show, gopt_hide, gopt_dialog };

template <marks_source st>
struct marks_tables {
    template <marks_command command>
    static constexpr cmd_handler bind = &marks_bound<st, command>;

    static constexpr command_record group_options[] = {
        cmd_header(),
        cmd_final({"DIS", "DISABLE"}, bind<group_option_command>).param(gopt_disable),
        cmd_final({"EN", "ENABLE"}, bind<group_option_command>).param(gopt_enable),
        cmd_final("SHOW", bind<group_option_command>).param(gopt_show),
        cmd_final("HIDE", bind<group_option_command>).param(gopt_hide),
        cmd_final("DIALOG", bind<group_option_command>).param(gopt_dialog),
        cmd_final("NONE", bind<group_option_command>).param(gc_none),
        cmd_final("BLACK", bind<group_option_command>).param(gc_black),
        cmd_final("MAROON", bind<group_option_command>).param(gc_maroon),
        cmd_final("GREEN", bind<group_option_command>).param(gc_green),
        cmd_final("OLIVE", bind<group_option_command>).param(gc_olive),
        cmd_final("NAVY", bind<group_option_command>).param(gc_navy),
        cmd_final("PURPLE", bind<group_option_command>).param(gc_purple),
        cmd_final("TEAL", bind<group_option_command>).param(gc_teal),
        cmd_final("SILVER", bind<group_option_command>).param(gc_silver),
        cmd_final("GREY", bind<group_option_command>).param(gc_grey),
        cmd_final("RED", bind<group_option_command>).param(gc_red),
        cmd_final("LIME", bind<group_option_command>).param(gc_lime),
        cmd_final("YELLOW", bind<group_option_command>).param(gc_yellow),
        cmd_final("BLUE", bind<group_option_command>).param(gc_blue),
        cmd_final("FUCHSIA", bind<group_option_command>).param(gc_fuchsia),
        cmd_final("AQUA", bind<group_option_command>).param(gc_aqua),
        cmd_final("WHITE", bind<group_option_command>).param(gc_white),
        cmd_end(),
    };

    static constexpr command_record group_root[] = {
        cmd_header(),
        cmd_command({"L", "LIST"}, bind<group_list_command>, "emu:group.l"),
        cmd_command({"C", "CREATE"}, bind<group_create_command>, "emu:group.c"),
        cmd_command({"CP", "CREATEPROGRAMS"}, bind<group_create_items_command>, "emu:group.cp").param(2),
        cmd_command({"CM", "CREATEMODULES"}, bind<group_create_items_command>, "emu:group.cm").param(0),
        cmd_command({"CS", "CREATESOURCES"}, bind<group_create_items_command>, "emu:group.cs").param(1),
        cmd_command({"D", "DELETE"}, bind<group_delete_command>, "emu:group.d"),
        cmd_command("SHOW", bind<group_attribute_command>, "emu:group.show").param(0),
        cmd_command("HIDE", bind<group_attribute_command>, "emu:group.hide").param(1),
        cmd_command({"EN", "ENABLE"}, bind<group_attribute_command>, "emu:group.en").param(3),
        cmd_command({"DIS", "DISABLE"}, bind<group_attribute_command>, "emu:group.dis").param(2),
        cmd_command("COLOR", bind<group_attribute_command>, "emu:group.color").param(4),
        cmd_command({"RES", "RESET"}, bind<group_reset_command>, "emu:group.res"),
        cmd_end(),
    };

    static constexpr command_record bookmark_root[] = {
        cmd_header(),
        cmd_command({"L", "LIST"}, bind<bookmark_list_command>, "emu:bm.l"),
        cmd_command({"C", "CREATE"}, bind<bookmark_command>, "emu:bm.c").param(bma_create),
        cmd_command({"D", "DELETE"}, bind<bookmark_command>, "emu:bm.d").param(bma_delete),
        cmd_command({"T", "TOGGLE"}, bind<bookmark_command>, "emu:bm.t").param(bma_toggle),
        cmd_command({"RES", "RESET"}, bind<bookmark_reset_command>, "emu:bm.res"),
        cmd_end(),
    };

    static constexpr command_record groups[] = {
        // Typed only: the top softkey row stays as it was.
        cmd_group("GROUP", group_root, "emu:group").no_softkey(),
        cmd_group({"BM", "BOOKMARK"}, bookmark_root, "emu:bm").no_softkey(),
        cmd_end(),
    };

    // The BookMark command of a trace method's table (help topic the
    // method's prefix and bm).
    static constexpr command_record trace_bookmark(const char* help) {
        return cmd_command({"BM", "BOOKMARK"}, bind<bookmark_trace_command>, help);
    }
};

template <marks_source st, marks_command command>
void marks_bound(const cmd_call& call) {
    st().group_options = marks_tables<st>::group_options;
    command(st(), call);
}

}  // namespace ksx
