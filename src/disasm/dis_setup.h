// The disassembler's settings as SETUP.DIS sets them (column widths of the
// list windows, the margins that keep the program counter in view, number
// formats and mnemonic style) and the step-trace ring of SETUP.StepTrace:
// the last five program-counter positions that the list windows shade by
// age. Every list window and trace list saves a copy of the formats when it
// opens (dis_settings_save) and installs it before each refresh.
#pragma once
#include <cstdint>

#include "disasm/dis_settings.h"

namespace ksx {

// The six numeric settings, in the order of SETUP.DIS's arguments.
enum dis_setup_field : int {
    dsf_code,     // bytes of code per row (the column is 2 times this plus 2)
    dsf_label,    // label column width
    dsf_mnemo,    // mnemonic and operand column width
    dsf_comment,  // comment column width (plus 2)
    dsf_head,     // program-counter margin above, percent of the window height
    dsf_bottom,   // program-counter margin below, percent
    dsf_count,
};

// Prompt, range and default of each numeric setting.
struct dis_setup_field_info {
    const char* prompt;
    int min;
    int max;
    int initial;
};
inline constexpr dis_setup_field_info dis_setup_fields[dsf_count] = {
    {" <code>  ", 0, 16, 4},  {" <label> ", 0, 32, 10}, {" <mnemo> ", 5, 50, 25},
    {"<comment>", 10, 100, 60}, {" <head>  ", 0, 50, 20}, {"<bottom> ", 0, 50, 40},
};

// The keywords of SETUP.DIS, one of each pair.
enum class dis_setup_keyword : uint8_t { hex, decimal, is_signed, is_unsigned, absolut, symbol, simple, generic };

struct dis_setup {
    // The defaults of the table above.
    int field[dsf_count] = {dis_setup_fields[dsf_code].initial,  dis_setup_fields[dsf_label].initial,
                            dis_setup_fields[dsf_mnemo].initial, dis_setup_fields[dsf_comment].initial,
                            dis_setup_fields[dsf_head].initial,  dis_setup_fields[dsf_bottom].initial};
    dis_settings_copy formats;  // signed, primary, secondary, absolute, style
};

// The step-trace ring: five positions, the next index, the flag the
// stepping commands set when a new position is pending, and the switch.
inline constexpr int step_trace_size = 5;
struct step_trace_entry {
    uint32_t address = 0;
    uint32_t access_class = 0;
    uint8_t kind = 0;  // 0 empty, 1 a step, 2 a step in the debugger's mode 2
};
struct step_trace_ring {
    step_trace_entry entries[step_trace_size];
    int index = 0;
    bool pending = false;
    bool enabled = true;  // SETUP.StepTrace ON
};

// SETUP.DIS and SETUP.StepTrace: one set for the process, owned by the
// system record.
struct dis_setup_state {
    dis_setup setup;
    step_trace_ring ring;
};
void dis_setup_reset(dis_setup_state& st);

// Applies one keyword by its rules: Hex and Decimal keep the signedness,
// Signed and Unsigned keep the base.
void dis_setup_apply_keyword(dis_setup& s, dis_setup_keyword k);

// The five words of the current formats, for a window to keep.
dis_settings_copy dis_settings_save(const dis_setup& s);

// Clears the five positions and the index (a new program, a memory change,
// a new flow trace).
void dis_clear_recent_targets(step_trace_ring& r);
// A stepping command has left a new position to record.
inline void dis_mark_step_pending(step_trace_ring& r) { r.pending = true; }
// Records the program counter if a new position is pending: kind 2 when
// the debugger's mode is 2, else 1; the index wraps from 5 to 0.
void dis_push_recent_pc(step_trace_ring& r, uint32_t pc, uint32_t access_class, int debug_mode);
// The age of the newest entry at an address: 0 newest to 4 oldest; -1
// when none holds it or the shading is off.
int dis_step_trace_age(const step_trace_ring& r, uint32_t address);

}  // namespace ksx
