// The debugger's argument reader: nearly every debugger command reads its
// arguments through `parse_argument`. The command passes a mask of the
// argument kinds it accepts (the expression language's type bits in the low
// 16 bits, the reader's own options above them); the reader offers matching
// prompts on the parse stack, evaluates the next expression, converts the
// result to the kind the command asked for (numbers to addresses or times,
// floats to times, bookmark names to addresses, ranges to address ranges),
// resolves access classes in space mode and leaves the value in the
// evaluator's result (`par_result()`).
//
// What it needs of the symbols (wildcard completion) and of the bookmarks
// comes through `argument_services`, whose defaults find nothing.
#pragma once
#include <cstdint>

#include "core/command_table.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;
struct parse_element;

// The reader's options above the type bits.
inline constexpr uint32_t arg_slash_ends = 0x1000;        // a '/' ends the arguments (options follow)
inline constexpr uint32_t arg_simple_range = 0x2000;      // a range must be exactly one start/end pair
inline constexpr uint32_t arg_format_prefix = 0x10000;    // a '%' starts a format prefix
inline constexpr uint32_t arg_no_consume = 0x20000;       // the evaluator does not consume the separator
inline constexpr uint32_t arg_two_pair_range = 0x40000;   // with 0x2000: the two-pair form of one range is taken
inline constexpr uint32_t arg_text_mode = 0x80000;        // no prompts, nothing pushed
inline constexpr uint32_t arg_program_space = 0x100000;   // space mode: classes against the default program class
inline constexpr uint32_t arg_data_space = 0x200000;      // space mode: classes against the default data class
inline constexpr uint32_t arg_soft_function = 0x400000;   // the evaluator's soft function-failure switch

// Masks of the debugger's own commands.
inline constexpr uint32_t arg_mask_step = 0x10802E;
inline constexpr uint32_t arg_mask_go = 0x108300;
inline constexpr uint32_t arg_mask_go_up = 0x10810C;

struct argument_services {
    // The address of a bookmark (false: no such bookmark).
    bool (*bookmark_find_address)(debugger_state& d, const char* name, address_value* out);
    // Symbol wildcard completion of a token: 0 not handled, 1 handled (the
    // symbol browser opened), 2 the command line fails quietly.
    int (*symbol_wildcard_complete)(debugger_state& d, const char* token);
    // Calls add with the name of every symbol matching the pattern, written
    // as it must be typed at the current PC.
    void (*symbols_matching)(debugger_state& d, const char* pattern, void (*add)(void* context, const char* name),
                             void* context);
};
bool no_bookmarks(debugger_state& d, const char* name, address_value* out);
int no_symbol_wildcards(debugger_state& d, const char* token);
void no_symbols_matching(debugger_state& d, const char* pattern, void (*add)(void* context, const char* name),
                         void* context);
inline constexpr argument_services default_argument_services{no_bookmarks, no_symbol_wildcards,
                                                             no_symbols_matching};

// The prompts offered, in this order: "[ok]", "<string>", the address range,
// "<address>", "<time>", the range, "<value>", "<float>", the time range,
// "<bitmask>", "%" and "/".
extern const command_record argument_prompt_table[];

// What the last read found out beyond its value.
struct argument_report {
    // The address (or a bound of the address range) carried an access
    // class of its own ("D:0x100", a symbol), not one the reader filled in.
    bool own_class = false;
};

// Reads one argument; returns the type mask of what was read (0x8000 when
// it was left out). Errors are raised at the argument's start. Fills
// `d.argument_read`.
uint32_t parse_argument(debugger_state& d, uint32_t mask);
// The same on a text: the debugger device current, execute mode, text mode;
// 1 when the read completed, 0 when an error unwound it. Without `report`
// the read is silent: its error is neither shown nor fails the command
// running around it.
int parse_argument_from_text(debugger_state& d, const char* text, uint32_t mask, bool report = true);

// Completion of the word before the cursor of an address prompt: the
// symbols that match it are offered as choices of the command line.
void address_completion(debugger_state& d, const char* text, int position);
// The same as the completion callback of a parse element (the current
// device's debugger state).
void address_completion_callback(const parse_element* element, const char* word);

}  // namespace ksx
