// The Break group: Break.Set and its option parser (shared with the go
// command and the other commands that select breakpoints), Break.Delete,
// ENable and DISable, the task breakpoint, Break.RESet, Break.Init and the
// realisation preferences of Break.SELect.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/command_table.h"
#include "debug/bp_conditions.h"
#include "debug/break_dialog.h"
#include "debug/breakpoints.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

// Mode bits of parse_break_set_options.
enum break_parse_mode : int {
    bpm_set = 0x1,        // setting, not selecting
    bpm_list_data = 0x2,  // data values in list form ("!v")
    bpm_reduced = 0x4,    // the reduced option set
    bpm_hll = 0x8,        // HLL syntax for data values and conditions
};

// What the options of one command gave.
struct break_set_block {
    uint32_t types = 0;
    uint32_t options = 0;
    data_value_condition data{};
    bp_text_entry condition{};
    bp_text_entry command{};
    address_value data_start{};
    address_value data_end{};
    bool data_address = false;
    uint32_t counter_start = 0;
    uint32_t task = 0;
    bool dialog = false;
    // The types came from the defaults, not from an option.
    bool types_defaulted = false;
    int mode = 0;
    // The address or range the command read before the options
    // (bp_address_kind_single, bp_address_kind_range, else 0), for the
    // width rule.
    int address_kind = 0;
    address_value start{};
    address_value end{};
};

// Reads the options behind '/' of a command; returns the types. The block
// is cleared first; `start`/`end` are the command's address or range.
uint32_t parse_break_set_options(debugger_state& d, int address_kind, const address_value* start,
                                 const address_value* end, int mode, break_set_block& out);

// An optional address or range argument: its type and its address pairs
// (an address as a pair of itself; a range list pair by pair).
struct bp_address_arguments {
    uint32_t type = 0;
    std::vector<std::pair<address_value, address_value>> pairs;
    // The address carried its own access class (the selecting commands
    // then take only breakpoints of that class).
    bool own_class = false;
    // The first pair's start and end; null without an address.
    const address_value* first() const { return pairs.empty() ? nullptr : &pairs.front().first; }
    const address_value* last() const { return pairs.empty() ? nullptr : &pairs.front().second; }
    // The end to add or select with: a range's, none for an address.
    const address_value* end_of(const std::pair<address_value, address_value>& p) const {
        return type == tm_addressrange ? &p.second : nullptr;
    }
};
// The argument mask of Break.Set, Break.Delete and Break.ENable.
inline constexpr uint32_t break_address_mask = tm_address | tm_addressrange | tm_empty;
// Reads the argument with `mask` (options behind '/' end it).
bp_address_arguments bp_read_address_arguments(debugger_state& d, uint32_t mask);

// The address kind of an argument's type (tm_address, tm_addressrange,
// else 0).
int bp_address_kind_of(uint32_t type);
// A breakpoint at the address or range with the options the parser read,
// plus `extra_options` (bpo_temporary for run control's).
int bp_add_parsed(debugger_state& d, const break_set_block& b, const address_value& start,
                  const address_value* end, uint32_t extra_options);

// Break.Set (parameter 0), Break.Asm/Mix/Hll (0x10001-0x10003), the group
// keyword alone (0x10000).
void break_set_command(const cmd_call& call);
void break_delete_command(const cmd_call& call);
void break_enable_command(const cmd_call& call);  // parameter 1: DISable
void break_set_task_command(const cmd_call& call);
void break_reset_command(const cmd_call& call);
void break_init_command(const cmd_call& call);
void break_select_command(const cmd_call& call);
// Break.SetSec, Break.SetFunc, Break.SetLine, Break.SetHll: through the
// breakpoint services to the symbol database.
void break_from_symbols_command(const cmd_call& call);

// The preference of a type (Break.SELect): 0 none, 1 software, 2 hardware,
// 4 on-chip.
int bp_select_preference(const debugger_state& d, uint32_t type);
// The selection dialog's command for a type letter and a realisation.
std::string bp_select_dialog_command(char type_letter, int realisation);
// The eight groups of the selection dialog: type letters and the button
// labels.
extern const char bp_select_dialog_types[8];
extern const char* const bp_select_dialog_labels[4];

// The task awareness's answers for Break.SetTask (the OS awareness installs
// them; the defaults know no task).
// Where the OS awareness finds one register of a task's saved context:
// `kind` 0 takes `value` itself, 1-4 read that many bytes at address
// `value` (the image's data class, the target's byte order); a negative
// kind is skipped.
struct task_register_location {
    std::string name;
    uint32_t value = 0;
    int kind = 0;
};

struct break_task_services {
    // Resolves a task argument value: true and the task's magic.
    bool (*resolve)(debugger_state& d, uint64_t value, uint32_t* magic);
    // The saved "pc"/"ip" register's location of a task: true and the
    // address (data class).
    bool (*saved_pc_location)(debugger_state& d, uint32_t magic, address_value* at);
    // The current-task variable: true, its address and size.
    bool (*current_task_variable)(debugger_state& d, address_value* at, int* size);
    // The display name of a task: true and the name.
    bool (*name_of)(debugger_state& d, uint32_t magic, std::string* name);
    // The extension's hook for a task (its low 16 bits are the task's
    // address-space id).
    uint32_t (*space_id)(debugger_state& d, uint32_t magic);
    // Where the task's registers are saved: true and the list.
    bool (*register_list)(debugger_state& d, uint32_t magic, std::vector<task_register_location>* out);
};
bool no_task_resolve(debugger_state& d, uint64_t value, uint32_t* magic);
bool no_task_pc(debugger_state& d, uint32_t magic, address_value* at);
bool no_task_variable(debugger_state& d, address_value* at, int* size);
bool no_task_name_of(debugger_state& d, uint32_t magic, std::string* name);
uint32_t no_task_space_id(debugger_state& d, uint32_t magic);
bool no_task_register_list(debugger_state& d, uint32_t magic, std::vector<task_register_location>* out);
inline constexpr break_task_services default_break_task_services{
    no_task_resolve, no_task_pc, no_task_variable, no_task_name_of, no_task_space_id, no_task_register_list};

// What the Break group keeps between commands: the parameter block of the
// options being read, the task services.
struct break_command_state {
    break_set_block parsing;
    break_task_services tasks = default_break_task_services;
    // The Break.Set dialog's form (its fields stay between openings until
    // the next opening presets them).
    break_dialog_state dialog;
    // A breakpoint on a source-language object that is one element (a
    // scalar, one element of an array) takes its first address only, not
    // the range of its bytes (Var.Break.Set and the other Var forms).
    bool element_single = true;
};

extern const command_record break_table[];
extern const command_record break_set_options[];
// The group keyword Break for the debugger's top table.
extern const command_record break_group[];

}  // namespace ksx
