// The argument scanner's core: the calls through which command handlers read
// their arguments from the current command line. Each call pushes the syntax
// element it expects on the parse stack, reads its part of the text and
// either returns a result or raises a command error by message key with the
// failing position. Here: the end-of-arguments assertion, the command-error
// raisers and their report, keyword and ON/OFF arguments, option lists
// introduced by '/', the default dispatch of group keywords, and plain
// numbers.
//
// Raising "at the element" reports the position where the failing argument
// began rather than where the scanner stopped. Keys with two '#' carry the
// position; keys with one do not.
#pragma once
#include <cstdint>

#include "core/command_table.h"

namespace ksx {

// --- end of arguments ---------------------------------------------------
// Asserts that nothing is left: "##cbf_nomorearg" at the start of what is
// left; at the end returns the execute mode, or stops quietly in a preview.
// A handler's side effects come after it.
int args_end();
// True when text is left; at the end false when executing, a quiet stop in
// a preview.
bool args_stop_if_preview_end();
// Skips blanks and tabs; returns the next character.
char skip_blanks();

// --- command errors (each sets the command-error flag, reports, unwinds) ---
[[noreturn]] void raise_cmd_error(const char* key);
[[noreturn]] void raise_cmd_error_at_element(const char* key);
[[noreturn]] void raise_syntax_error();
[[noreturn]] void raise_syntax_error_at_element();
[[noreturn]] void raise_not_implemented();
[[noreturn]] void raise_spec_too_long();
[[noreturn]] void raise_spec_too_long_at_element();
[[noreturn]] void raise_invalid_command();
[[noreturn]] void raise_value_too_small();
[[noreturn]] void raise_value_too_small_here();
[[noreturn]] void raise_value_too_large();
[[noreturn]] void raise_value_too_large_here();
[[noreturn]] void raise_command_locked();
[[noreturn]] void raise_need_keyword();
// Saves the parse state for its owner and unwinds to the command recovery
// point without a message.
[[noreturn]] void raise_quiet();
// Reports without unwinding ("#cbf_linetoolong" goes this way).
void cmd_show_error(const char* key);
void cmd_show_error_at_element(const char* key);
// form 0 error, 1 warning.
void cmd_error_report(const char* key, int form);

// --- keywords -----------------------------------------------------------
enum : int {
    match_like_command = 1,  // scan like the command keyword scanner
    match_no_push = 2,       // the table is not pushed
};
bool args_match_keyword(const command_record* table, int flags);
bool args_try_keyword(const command_record* table);
bool args_try_dispatch_keyword(const command_record* table);
void args_need_keyword(const command_record* table);
int cmd_parse_optional_keyword(const command_record* table);
int cmd_parse_optional_keyword_slash(const command_record* table);
int cmd_parse_keyword_or_comma(const command_record* table);
int cmd_dispatch_group(const command_record* table);
int cmd_dispatch_group_in(const command_record* table);
void cmd_record_dispatch(const command_record* table);
void cmd_record_dispatch_in(const command_record* table);
// Handler form of cmd_record_dispatch (cmd_record_dispatch_handler,
// cli/command_table.h): the record's parameter is the table.

// --- ON/OFF -------------------------------------------------------------
int args_on_off(uint8_t* flag);
int args_on_off_optional(uint8_t* flag);
int args_on_off_end(uint8_t* flag);
int args_match_on_off(uint8_t* flag);
const command_record* on_off_table();

// --- options --------------------------------------------------------------
void cmd_parse_options(const command_record* options);
void cmd_parse_option(const command_record* options);
void cmd_parse_options_in(const command_record* options);
const command_record* option_element_table();

// --- numbers --------------------------------------------------------------
// Reads a number from *cursor: blanks skipped, "0x" selects hexadecimal,
// else the radix (0 means 16); a '.' behind the run of hexadecimal digits
// selects decimal and is consumed when a blank, tab or the end follows.
// Stores the radix used in *radix_used when given.
uint64_t text_scan_number(const char** cursor, int radix, int* radix_used = nullptr);

}  // namespace ksx
