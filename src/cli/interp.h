// The command interpreter. Every command line (typed, sent by a peer, run by
// a script or by program code) is held in one command buffer behind its
// device prompt ("B::Data.dump"), cut into keywords that are looked up in
// static command tables, and run by the matched record's handler under the
// command recovery point. Each syntax element is recorded on a parse stack
// of 400 elements, so that the failing position of an error can be marked
// and a preview parse of a line being typed can tell what comes next.
//
// A line runs in one of three ways: typed by the user, executed by program
// (the current device's prompt in front, the device restored afterwards,
// informational messages suppressed) or silently (command errors are not
// reported). A nested line (a remote request or a script line run inside a
// running command) saves the whole interpreter state and restores it when
// it ends, however it ends.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/command_table.h"

namespace ksx {

struct device_record;

constexpr int cmd_buffer_size = 4200;  // prompt, text and the ending NUL
constexpr int cmd_typed_max = 4199;    // longest typed line, prompt included
constexpr int cmd_keyword_max = 31;    // longest command keyword
constexpr int arg_keyword_max = 255;   // longest keyword argument
constexpr int parse_stack_size = 400;

// Token types of the keyword scanner: how the last keyword ended.
enum : int {
    tok_none = 0,
    tok_group = 1,   // '.'
    tok_device = 3,  // ':' or "::"
    tok_final = 9,   // blank, tab, newline or the end
};

// Execute modes.
enum : int {
    exec_preview = 0,  // parse only; the end of the text stops the parse quietly
    exec_run = 1,
    exec_script = 2,   // executed from the script's command hook
};

// Command-kind flags of a line.
enum : int {
    cmd_kind_flow = 0x1,  // a script-control command (logged as a comment)
};

// Who runs the line (the executed-by-program word).
enum : int {
    run_typed = 0,
    run_program = 1,
    run_silent = 2,  // command errors are not reported
};

// Owners of the current parse stack.
enum : int {
    owner_main = 0,
    owner_special = 1,
    owner_window = 2,
};

// One syntax element of the line: the table (or argument-prompt record) it
// expects, the record that matched, a completion callback or value, and its
// text as offsets into the command buffer (end -1 while open).
struct parse_element {
    const command_record* element = nullptr;
    const command_record* matched = nullptr;
    intptr_t callback = 0;
    int16_t start = 0;
    int16_t end = -1;
};

struct parse_stack {
    parse_element items[parse_stack_size];
};

// The key of the last command error reported, held in the state itself so
// that the state stays one plain copy for a nested line to save and put
// back. A key longer than the room is not kept (it then never compares
// equal, and is reported every time).
struct error_key_text {
    char text[64] = {};
    void clear() { text[0] = 0; }
    bool empty() const { return text[0] == 0; }
    bool operator==(const char* key) const { return key && text[0] && std::strcmp(text, key) == 0; }
    error_key_text& operator=(const char* key) {
        const size_t n = key ? std::strlen(key) : 0;
        if (n >= sizeof text) {
            text[0] = 0;
        } else {
            std::memcpy(text, key ? key : "", n + 1);
        }
        return *this;
    }
    operator const char*() const { return text; }
};

// The interpreter's state without its line buffer: what a nested line saves
// beside the buffer's text (a plain copy).
struct interp_fields {
    // Length of the device prompt in front of the command text.
    int prompt_len = 0;
    int scan = 0;
    // Line feeds the argument scanner has passed (values read with their
    // ending line feed consumed).
    int arg_lines = 0;
    // Last scanned keyword, upper case (long enough for keyword arguments).
    char keyword[arg_keyword_max + 1] = {};
    int token = tok_none;
    int keyword_start = 0;
    int keyword_end = 0;
    // Last match.
    const command_record* match_table = nullptr;
    int match_index = -1;
    bool locked_seen = false;
    bool cmd_error = false;
    int execute_mode = exec_preview;
    int by_program = run_program;
    int repeat = 0;  // set by the script's RePeaT
    // 0 for the first run of a line, then the number of further runs that
    // the repeat counter made (RePeaT tells its first run by it).
    int repeat_pass = 0;
    const char* help_topic = nullptr;
    // The help topic of the last line completed by cmd_finish, kept through
    // the preview of the empty line that follows (windows that open after
    // their command completed take it); gone when the next line executes.
    const char* finished_help_topic = nullptr;
    int first_group_start = -1;
    device_record* first_group_device = nullptr;
    // The current parse stack, and the other one kept for the switch back.
    parse_element* base = nullptr;
    parse_element* top = nullptr;
    int owner = owner_main;
    void* owner_window = nullptr;
    parse_element* other_base = nullptr;
    parse_element* other_top = nullptr;
    int other_owner = owner_main;
    void* other_window = nullptr;
    // Command-error report: the last key and position reported, and the
    // failing span of the error being shown (-1 none).
    error_key_text last_error_key;
    int last_error_pos = -1;
    int error_pos = -1;
    int error_end = -1;
    int pending_error_end = -1;
    // Set by a quiet unwind (a command error or the end of a preview), so
    // that the guarded call can tell it from a raise with a message.
    bool quiet_unwind = false;
    // The line comes from an encrypted script (the command log skips it).
    bool encrypted = false;
    // Command-kind flags of the line (cmd_kind_*), cleared when a line
    // starts: the command log writes a flow command as a comment.
    int kind_flags = 0;
    // The help name of a command that opened a named file (":vesk" for DO):
    // a typed line that sets it goes to the list of recent files.
    const char* recent_help = nullptr;
    // The span of a secret argument (a key) in the buffer: what the history,
    // the command log and the recent files keep of the line has it blanked.
    // secret_end stays -1 while the argument is being read, so a failure in
    // its middle blanks the rest of the line.
    int secret_start = -1;
    // CD.<command>: the next file-name argument also makes its directory
    // current (cleared when a line starts).
    bool cd_next_file = false;
    int secret_end = -1;
    // Number of nested lines running (each on its own stack).
    int nested = 0;
};

struct interp_state : interp_fields {
    char buffer[cmd_buffer_size + 1] = {};

    // The character at `pos` of the line (0 outside the buffer), the one at
    // the scan position, and whether the line runs (not just a preview).
    char at(int pos) const { return pos >= 0 && pos < cmd_buffer_size ? buffer[pos] : 0; }
    char cur() const { return at(scan); }
    bool executing() const { return execute_mode != exec_preview; }
};

static_assert(std::is_trivially_copyable_v<interp_fields>, "a nested line saves the state with one copy");

interp_state& interp();

// A handler reading a key brackets the argument with these: the line is then
// kept (HISTORY, command log, recent files) with "" in the key's place, which
// every command that takes a key refuses.
void cmd_secret_begin();
void cmd_secret_end();
// The buffer with the secret argument blanked (the buffer itself when none).
std::string cmd_masked_buffer();
// A raise about to leave nested lines outside any guarded call of their own:
// their outer states are put back before the unwinding reaches the outer
// code. Called first by every raise.
void interp_leave_escaped_lines();
// Back to the start state, main stack holding the root element.
void interp_reset();

// The interpreter's answers about the line being scanned (the command
// services of core/services.h): the failing span of a "##" key and its
// column, whether the running command was executed by program, whether it
// came from the command line and was scanned to its end; the first step of
// a raise; the text of the command being run, without its device prompt.
void interp_error_position(int* begin, int* end);
int interp_error_column();
bool interp_executed_by_program();
bool interp_command_line_scanned();
void interp_restore_nested_parse();
const char* interp_current_command_text();
// The help topic of the last keyword matched ("" when none).
const char* interp_current_help_topic();

// The root table: a header record "[ok]".
const command_record* cmd_root_table();
// The radix mode of the RADIX command: 0 Classic, 10 Decimal, 16 Hex. It is
// not part of the saved state: a nested RADIX command keeps its effect.
uint8_t& cmd_radix_mode();

void cmd_interpreter_init();

// --- parse stack ------------------------------------------------------
// Pushes an element (null is ignored). Returns true when text is left at
// the scan position; at the end of the text returns false when executing
// and stops the parse quietly in a preview.
bool parse_push(const command_record* element);
bool parse_push_with_callback(const command_record* element, intptr_t callback);
// Pushes without scanning: the element starts where the one below ended.
void parse_push_element(const command_record* element, intptr_t value);
bool parse_mark_start();
void parse_set_matched_record(const command_record* record);
void parse_stack_use_main();
void parse_stack_use_window(parse_stack* stack, void* window);
void parse_stack_restore();
void parse_reset();
void parse_save_for_owner();
// The main stack's top as saved for the command line after a line ended.
const parse_element* parse_main_saved_top();
const parse_element* parse_main_base();
// The command line's own changes of the main stack between lines (softkey
// pages, going back a level): push an element that starts where the top
// ends, or drop the top element. Nothing happens while a line runs.
bool parse_main_push(const command_record* element, intptr_t value, const command_record* matched);
bool parse_main_drop_top();

// --- scanning and lookup ------------------------------------------------
void keyword_scan();
// The same scan with another length limit: false (scan position back at the
// keyword's start) when the keyword is longer.
bool keyword_scan_max(int max);
// The record found by the last successful lookup.
const command_record* cmd_last_match();
// Calls the record's handler with its parameter; a sub-table record without
// handler dispatches the next keyword through its table.
void cmd_run_record(const command_record* r);
// Calls the record's handler (if any) with the call: the record, the
// interpreter state and the current device.
void cmd_call_handler(const command_record& r);
// The record that the scanned keyword names in the table (includes searched
// in place, depth first); null when none. Sets the locked-record-seen flag
// when only a locked record matched.
const command_record* cmd_lookup(const command_record* table);
// Whether a record kind takes a keyword that ended with the token type.
bool cmd_kind_accepts(uint32_t kind, int token);
void cmd_dispatch_line(const command_record* table);
int cmd_dispatch_keyword(const command_record* table);
int cmd_dispatch_keyword_in(const command_record* table);
void cmd_macro_assign(int equals_pos);

bool scan_at_keyword_end();
bool scan_at_item_end();
bool scan_at_blank();

// --- running lines ------------------------------------------------------
using guarded_fn = void (*)(const command_record* arg);
// Calls fn under the command recovery point: 1 when it returned, 0 when a
// raise unwound to the point.
int cmd_guarded_call(guarded_fn fn, const command_record* arg);
// Number of guarded calls running now.
int cmd_guard_depth();
void cmd_state_reset();
int cmd_run_line();
int cmd_run_repeated();
// The typed line: the command line's prompt and edit text.
int cmd_execute_typed();
int cmd_preview_typed();
// A line from program code behind the current device's prompt; returns
// non-zero on success.
int cmd_execute(const char* text);
int cmd_execute_on_cmdline_device(const char* text, int encrypted);
int cmd_execute_recalled(const char* text);
void cmd_finish(int result);
// A line is running now (execute mode set).
bool cmd_executing();
// Marks the running line as a flow command for the command log.
void cmd_mark_flow();
// Names the file-opening command that runs (a typed line then goes to the
// list of recent files with this help name).
void cmd_note_recent(const char* help_name);

}  // namespace ksx
