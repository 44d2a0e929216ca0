// Task-definition files: the loader of the file's records (hooks of the
// task services, TASK commands, expression functions) and the interpreter
// of its byte code, a small accumulator machine that reads the kernel's
// data from target memory and answers a query or draws window lines.
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "osaware/task_state.h"

namespace ksx {

inline constexpr char taskdef_magic[] = "kestrel task definition       \x1a";
inline constexpr int taskdef_header_size = 40;

// Where the drawing opcodes write: a text of at most 256 characters (a
// message), or the lines of a window with the visible range.
struct taskdef_entry {
    uint32_t address = 0, access_class = 0;
    std::string command, menu;
    int line = 0, column = 0;
};

struct taskdef_output {
    bool text_mode = false;
    std::string text;
    std::vector<std::string> lines;
    int line = 0, column = 0;
    int first_visible = -1;        // BOUTER skips lines up to this one
    int last_visible = INT_MAX;    // a line end past it ends the run
    bool record_entries = false;
    std::vector<taskdef_entry> entries;
    uint32_t attribute = 0;
};

// What a run may use besides the variable area: the trace source of the
// hooks' trace opcodes, the output of drawing code.
struct taskdef_context {
    trace_source* reader = nullptr;
    taskdef_output* out = nullptr;
    int32_t record = int32_t(0x80000000u);  // the record a hook examines
};

// Runs code at `code` (an offset into the file) with the variable area.
// 0 when the code ended (END, a failed access, a failed subroutine, a
// bound passed), else the offset behind the RETURN that stopped it.
uint32_t taskdef_run(task_state& t, uint32_t code, uint8_t* area, size_t area_size, taskdef_context* c = nullptr);
// A hook's start code; the result becomes its continuation. 0 when the
// file defines no such hook.
uint32_t taskdef_hook_start(task_state& t, int slot, uint8_t* area, size_t area_size, taskdef_context* c = nullptr);
// Whether the file defines a hook (start code) and whether a run left a
// continuation.
bool taskdef_has_hook(const task_state& t, int slot);
bool taskdef_has_continuation(const task_state& t, int slot);
uint32_t taskdef_hook_continue(task_state& t, int slot, uint8_t* area, size_t area_size, taskdef_context* c = nullptr);

// The file's header carries the task-definition magic.
bool taskdef_is_definition(const uint8_t* data, size_t size);
// Takes the records of a file: hooks, commands, functions. Raises
// "#task_taskder" (definitions cleared) for a bad record.
void taskdef_load(task_state& t, std::vector<uint8_t> file, const std::string& name);
// The definitions gone: hooks, commands, functions back to their names.
void taskdef_clear(task_state& t);

// The initial access class of a run.
uint32_t taskdef_initial_class(const task_state& t);

// The file command's presentation: a message text, or a window.
struct taskdef_presentation {
    int kind = 0;  // 0 none, 4 window, 5 message
    std::string message;
    uint32_t block = 0;  // the block's offset
    int header_lines = 0, width = 0, line_count = 0;
    uint32_t draw_code = 0;
    std::vector<std::string> headers;
    std::vector<uint8_t> area;  // the variable area after the command's run
};
// Runs a file command's code (the command line's arguments are read by
// its opcodes) and what its block asks for.
taskdef_presentation taskdef_command_run(task_state& t, uint32_t code);
// One draw of a file-defined window.
void taskdef_window_draw(task_state& t, const taskdef_presentation& p, std::vector<uint8_t>& area,
                         taskdef_output& out);

// The function slots: a call of slot `slot` (0-3).
void taskdef_function_call(task_state& t, int slot, expr_value* result, void* const* args);

// A file function named "TASK.CONFIG" called with a text: its result,
// or -1 when the file defines no such function.
int taskdef_config_function(task_state& t, const char* text, uint32_t* out);

// The interpreter trace as lines ("cycle", then one per entry).
std::vector<std::string> taskdef_trace_lines(const task_state& t);
std::string taskdef_trace_mnemonic(const taskdef_trace_entry& e);

// The date of print form 13 (seconds from 1 January 1980).
std::string taskdef_date_text(uint32_t seconds);

}  // namespace ksx
