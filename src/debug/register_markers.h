// What the register views' temporary states leave with the debugger core:
// the swap marker (the register file shows something other than the
// target's real registers), the task marker, the markers of a context
// supplied by the replay or the host-side VM, and the register-set numbers
// of the foreground and background sets.
#pragma once
#include "debug/register_file.h"
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct debugger_state;

// Values of the swap marker besides a positive number of frames up.
enum swap_marker_value : int {
    swap_real = 0,        // the file holds the target's real registers
    swap_temporary_pc = -1,  // Register.GOTO, SkipLine, SkipFunc
    swap_temporary_set = -3, // the temporary register set is in use
};

// The register history UNDO and REDO step through: the first 92 words of
// the register file as they were before each change (Register.Set,
// Register.RESet), oldest first. `position` is the record the target's
// registers equal, or the end when they are the newest state; the first
// UNDO keeps the newest state as the forward end.
inline constexpr int register_history_words = 92;
inline constexpr int register_history_limit = 1000;
struct register_history_record {
    int kind = 0;
    uint32_t words[register_history_words] = {};
};
struct register_history {
    std::vector<register_history_record> records;
    int position = 0;
    bool forward_end_kept = false;
    // A step recorder that keeps the history instead (installed by the
    // program): the push of a change, and UNDO (0) and REDO (1).
    void (*recorder_push)(debugger_state& d, int kind) = nullptr;
    int (*recorder_step)(debugger_state& d, int direction) = nullptr;
};

struct register_markers {
    int swap = swap_real;
    bool task = false;         // the file shows a task's saved context
    uint32_t shown_task = 0;
    std::string shown_task_name;  // the OS awareness's name of the shown task
    bool cts = false;          // the replay supplies the context
    bool vm = false;           // the host-side VM supplies the context
    int foreground_set = 0;
    int background_set = -1;
    // Settings of the Register group: the upper end of the stack column
    // (0 none), and register logging (on, mode 0 DEFAULT, 1 ALL, 2 UISA,
    // message area).
    uint32_t stack_top = 0;
    // The registers-changed event: counted up by the register commands
    // that write or move the shown registers (Set, UP, DOWN, GOTO,
    // SkipLine, SkipFunc, UNDO, REDO) and by frame_register_up. A window
    // whose contents follow the shown registers compares it with the
    // count it last saw.
    uint32_t register_changes = 0;
    bool logging = false;
    int log_mode = 0;
    int log_area = 0;
    register_history history;
    // The routine run in target memory (target_routine_setup): its entry,
    // return address and work area, and the registers it saved (all
    // words; words 0-91 go back to the target).
    uint32_t routine_entry = 0;
    uint32_t routine_return = 0;
    uint32_t routine_work_area = 0;
    register_file routine_image{};
    // A run of target code from the stopped target (target_routine_run):
    // the register file it put aside, while one is put aside.
    register_file run_image{};
    bool run_saved = false;
};

}  // namespace ksx
