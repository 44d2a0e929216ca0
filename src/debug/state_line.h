// The debugger's state line: the fields the status bar shows while the
// debugger is the current device (state text, monitor marker, reset or
// exception, lock, stop, debug mode, system state) and the address text
// (the PC in command-text form and the symbol there).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct debugger_state;

// The field widths of the standard layout (the total 43 aside).
inline constexpr int state_line_total_width = 43;
inline constexpr uint8_t state_line_widths[] = {21, 1, 5, 7, 3, 4, 2};
inline constexpr int state_line_field_count = int(sizeof state_line_widths);
// Two letters per system state 0 to 13.
inline constexpr const char state_line_pairs[] = "R SBNDNSRUNPAIAEEIEEXXUPUSPR";

// The fields a unit display puts in front of the state text, which make
// the line 52 wide: three fields of the processor-unit display, or one of
// the APU.
enum state_line_units_kind : uint8_t {
    slu_none = 0,
    slu_processor_units = 1,
    slu_apu = 2,
};
inline constexpr int state_line_units_total_width = 52;
inline constexpr uint8_t state_line_processor_unit_widths[] = {1, 4, 4};
inline constexpr uint8_t state_line_apu_widths[] = {9};

struct state_line_unit_fields {
    state_line_units_kind kind = slu_none;
    // One text and one code per field of the kind (texts are cut or
    // padded to the field's width).
    std::vector<std::string> texts;
    std::vector<uint8_t> codes;
};

// Field colour codes.
enum state_line_code : uint8_t {
    slc_normal = 0,
    slc_alert = 1,
    slc_active = 2,
    slc_replay = 3,
    slc_running_traced = 4,
    slc_running = 5,
};

struct state_line_fields {
    std::vector<uint8_t> widths;
    std::string texts;  // the fields one after the other, each padded to its width
    std::vector<uint8_t> codes;
};

// The address text's cache: rebuilt only when the PC or the current task
// changes.
struct state_line_cache {
    bool valid = false;
    uint32_t offset = 0;
    uint32_t mode = 0;
    std::string task;
    std::string text;
    // The cached text with the selected task and the record indicator.
    std::string shown;
};

// The code of a running target's state text by the trace units' state
// (1: active, 3: traced, else running).
uint8_t state_line_running_code(int trace_state);
// The 21-character state text and its code (the first rule that applies).
std::string state_line_text(debugger_state& d, uint8_t* code);
// All fields: the unit display's fields first when it adds any.
state_line_fields state_line_build(debugger_state& d);
// The same into `f` (its buffers kept: the status bar asks every pass).
void state_line_build_into(debugger_state& d, state_line_fields& f);
// The address text: empty unless the register file is valid; the PC with
// the default program class, two blanks and the name of the symbol that
// starts there, "@" and the current task's name when tasks are known; then
// " (task=" name ")" while a task is selected and " (" indicator ")" while
// the views show a record instead of the target.
const std::string& state_line_address(debugger_state& d, state_line_cache& cache);

}  // namespace ksx
