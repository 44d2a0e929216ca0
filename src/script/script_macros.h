// Macros and events of VESK scripts.
//
// Macros are named texts ("&name") kept as items of the frames: lookup walks
// from the current frame down to the base frame (a locked frame ends the
// walk), assignment stores into the macro found or creates one in the
// current frame, and substitution replaces references in a line's text
// before it runs.
//
// Events are the way the system calls into a script: a subsystem signals an
// event by name ("ERROR", "ALWAYS", "CMD name", ...) and the ON handler that
// a frame registered for it moves or extends execution.
#pragma once
#include <cstddef>
#include <string>

#include "script/script_engine.h"

namespace ksx {

constexpr int macro_name_max = 63;    // with the '&'
constexpr int macro_value_max = 4199;

struct macro_item {
    script_item head;
    char* value = nullptr;
    size_t capacity = 0;  // bytes of the value block
    // The script level the macro was made at (script_level()).
    int32_t level = 0;
    // Counts the writes of the value (macro_set_value): a reading of the
    // value kept with the count holds while it is the same.
    uint32_t writes = 0;
};

// --- names --------------------------------------------------------------
bool macro_name_char(char c);
// "&" and 1 to 62 name characters.
bool macro_name_valid(const char* name);

// --- lookup and storage -----------------------------------------------------
macro_item* macro_find(const char* name);
// The same lookup, also giving the frame that holds the macro found.
macro_item* macro_find_visible(const char* name, script_frame** frame);
// Counts what can change the macro a name finds (a macro made, a frame's
// macros released, a frame locked or unlocked, the engine started over):
// a lookup remembered under the count still holds while it is the same.
uint32_t macro_visibility();
void macro_visibility_changed();
// Start-up and tests: every lookup remembered so far is void (the count
// only grows, so that no lookup kept from before can hold again).
void script_macros_reset();
macro_item* macro_find_in_frame(script_frame* f, const char* name);
macro_item* macro_create(script_frame* f, const char* name);
void macro_set_value(script_frame* f, macro_item* m, const char* value, size_t n);
void macro_set(const char* name, const char* value);
// Writes the value of a visible macro into out (doubling every '"' when the
// reference stands inside a quoted string); returns the characters written
// or -1 when no such macro is visible.
int macro_expand_into(const char* name, std::string& out, bool in_quotes);
// LOCAL and GLOBAL: creates the macro in the frame unless it is there.
void macro_declare(script_frame* f, const char* name);
// Adds a frame-owned item of a size of its own to the current frame (used by
// other subsystems); the item's callbacks do nothing.
script_item* script_frame_item_new(const char* name, size_t size);
// Releases the current frame's items (PMACRO.RESet).
void script_frame_items_release(script_frame* f);

// Script macros of other subsystems: records that begin with a macro_item
// (the name, the callbacks, the level word) and go on with data of their
// own. script_macro_create makes one of `size` bytes (zeroed, default
// callbacks, the current script level) in the current frame;
// script_macro_find finds one by name as macro_find does.
int script_level();
macro_item* script_macro_create(const char* name, size_t size);
macro_item* script_macro_find(const char* name);
// Where script_macro_find found its macro: the frame that holds it (null
// when none is visible).
script_frame* script_macro_frame(const char* name);

// --- substitution -------------------------------------------------------------
// Substitutes in place in a buffer of script_buffer_size bytes. Returns 0
// when the line must never be substituted (its macro flag can go), else 1.
// A result longer than the buffer raises "#pra_linetoolong".
int macro_substitute(char* line);
// A line's substitution planned once: its references and the text between
// them, for a line that macro_substitute substitutes in one pass (null for
// the others), in the owner frame's arena. Applying the plan to the same
// text substitutes as macro_substitute does; false when the text is not the
// planned one's length (nothing changed then).
struct script_macro_plan;
const script_macro_plan* macro_plan_make(script_frame* owner, const char* line);
bool macro_plan_apply(const script_macro_plan& plan, char* line);

// --- assignment -----------------------------------------------------------------
// A line "&name=expression": the interpreter's hook, the scan position
// behind the '='.
void macro_assign(const char* name);

// --- events -------------------------------------------------------------------
// Bit of the event mask for an event name.
uint32_t script_event_bit(const char* name);
script_on_entry* script_on_find(const char* name);
script_on_entry* script_on_find_in_frame(script_frame* f, const char* name);
// Adds (or finds) an entry in the current frame; registers "CMD " commands.
script_on_entry* script_on_add(const char* name);
void script_on_remove(script_frame* f, const char* name);
// Frame pop: the frame's "CMD " commands are hidden and ON TIME cancelled.
void script_on_release(script_frame* f);

int script_signal_event(const char* name, const char* text);
int script_run_event_handlers(const char* name);
// User break: 1 when the script halted, 0 when an ON STOP handler took it.
int script_stop_request();
// A command failed while the script ran: ON ERROR, else the script halts.
void script_error_event();
// The main loop's ON TIME check: 1 when a handler ran.
int script_time_event();

}  // namespace ksx
