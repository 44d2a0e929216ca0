// The Frame and Local windows: the call stack of the stopped target, one
// function line a frame (name, optionally its arguments, its locals and the
// source line of its call), and the arguments and locals of the current
// function and of the functions it is nested in. Both render variables in
// the frame's own register image under a copy of the Var display format.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/command_table.h"
#include "hll/hll_state.h"
#include "hll/var_menus.h"

namespace ksx {

struct window_record;
struct window_address;
struct register_file;
struct symdb_header;

// The option word of the Frame window.
enum var_frame_option : uint32_t {
    vfo_arguments = 0x1,
    vfo_locals = 0x2,   // with the arguments
    vfo_variables = 0x3,
    vfo_caller = 0x4,   // the source line of each outer frame's call
};

// What a Frame or Local window keeps beyond the window record.
struct var_frame_variable {
    int first_line = 0, first_column = 0;
    int last_line = 0, end_column = 0;
    int mark_line = 0;
    symdb_symbol* symbol = nullptr;
};

struct var_frame_window {
    // What the Var menus read at the start of the window's state.
    var_menu_window menu;
    hll_state* h = nullptr;
    bool frame = true;           // the Frame window (else Local)
    hll_owned_context context;   // evaluation heap and the window's display format
    const symdb_header* last_function = nullptr;  // innermost frame at the last draw
    uint32_t options = vfo_arguments;
    int32_t selector = 0;        // register set (0 the live registers), or a task's magic
    uint32_t task = 0;
    bool task_shown = false;     // the dialog's selection shows a task
    uint32_t task_magic = 0;
    // What a click found: a frame line's address, a function's start.
    bool address_selected = false;
    bool function_selected = false;
    uint32_t selected_address = 0;
    uint32_t selected_class = 0;
    std::string marked_text;
    int last_event = 0;
    // Frame lines drawn: the first line of each frame, its PC and class.
    struct frame_line {
        int line;
        uint32_t pc;
        uint32_t access_class;
        bool caller_source;  // a caller's source line (not a function line)
    };
    std::vector<frame_line> lines;
    // The variables drawn: where each one's cells begin and end, the line
    // its line marks count from, and its symbol (a click is walked over
    // the one it lies in).
    std::vector<var_frame_variable> variables;
    bool tree_drawn = false;     // the tree marks were on at the drawing
    bool variable_selected = false;
};
// `menu` must stay the first member: the Var menus read their record at the start of the state.

// Var.Frame [%format] [/NoVar|/Args|/Locals|/NoCaller|/Caller|/TASK task].
void var_frame_command(hll_state& h, const cmd_call& call);
// Var.Local [%format].
void var_local_command(hll_state& h, const cmd_call& call);

// The window drawings (also the windows' draw callbacks).
int var_frame_draw(window_record* w);
int var_local_draw(window_record* w);

// The line(s) of one function at the current output line, for a frame's
// register image: "name(" the arguments ")" and, with locals, one line a
// local. Returns the lines used.
int var_function_line(hll_state& h, const symdb_header* function, register_file& image, uint32_t options,
                      std::vector<var_frame_variable>* places = nullptr);

// Option word after one of the dialog's check boxes was toggled.
uint32_t var_frame_toggle(uint32_t options, uint32_t bit);
// The address of a Frame or Local window's selected frame line, caller's
// source line or function (the address menus act on it): false when the
// window is none of them or nothing of that is selected.
bool frame_window_address(window_record* w, window_address* out);

}  // namespace ksx
