// The auxiliary processing unit (APU) beside the PowerPC core, debugged
// through an outside library: the service table handed to the library, the
// entries it registers, the requests sent to them, the memory classes it
// defines, the unit's run state and its software breakpoints.
//
// What the unit needs of the rest of the system (the main core's memory,
// the command interpreter, the APU message area, the library loader) comes
// through `apu_host`; the system installs its own, tests theirs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpuviews/apu/apu_api.h"
#include "expr/expr_result.h"

namespace ksx {

inline constexpr uint32_t apu_program_class = 0x11100000;
inline constexpr uint32_t apu_data_class = 0x21100000;
inline constexpr uint32_t apu_class_mask = 0x3f9fffff;
inline constexpr int apu_class_count = 16;
inline constexpr int apu_breakpoint_code_max = 20;
inline constexpr uint32_t apu_fill_piece = 4096;

// Emulator errors the unit answers.
enum apu_error : int {
    apu_err_not_implemented = 10,  // no entry for a run or command request
    apu_err_entry_failed = 16,     // a memory entry failed
    apu_err_no_entry = 46,         // no memory entry
};

// Run states of the unit.
enum apu_run_state : int { apu_no_access = -1, apu_stopped = 0, apu_running = 1, apu_idle = 2 };
enum apu_run_kind : int { apu_run_none = 0, apu_run_go = 1, apu_run_step = 2 };

// The entry slots, in the order of the table's register slots 17-27.
enum apu_entry_slot : int {
    apu_entry_state,
    apu_entry_unload,
    apu_entry_command,
    apu_entry_notify,
    apu_entry_step,
    apu_entry_go,
    apu_entry_break,
    apu_entry_read,
    apu_entry_write,
    apu_entry_disassemble,
    apu_entry_map,
    apu_entry_count
};
inline constexpr int apu_first_register_slot = 17;

struct apu_memory_class {
    uint32_t class_word = 0;
    std::string name;
    int unit_size = 1;
    int access_width = 1;
    int access_width_copy = 1;
};

// Breakpoint flags (low 4 bits the kind).
enum apu_bp_flag : uint8_t {
    apu_bp_kind_error = 0,
    apu_bp_kind_soft = 1,
    apu_bp_kind_onchip = 2,
    apu_bp_kind_mask = 0x0F,
    apu_bp_planted = 0x10,
    apu_bp_to_plant = 0x20,
    apu_bp_in_use = 0x80,
};
enum apu_bp_option : uint32_t { apu_bp_temporary = 0x10000, apu_bp_onchip = 0x80000 };
inline constexpr uint32_t apu_bp_program = 1;

struct apu_breakpoint {
    address_value start{};
    address_value end{};
    uint32_t type = 0;
    uint32_t options = 0;
    uint8_t flags = 0;
    bool range = false;
    uint64_t serial = 0;  // order of creation: the larger is the newer
    std::vector<uint8_t> saved;  // the code a planted breakpoint replaced
};

// The rest of the system as the unit sees it.
struct apu_host {
    // The main core's memory at an access class; 1 or an emulator error.
    std::function<int(uint32_t offset, uint32_t access_class, uint8_t* buffer, uint32_t length, int width)> read;
    std::function<int(uint32_t offset, uint32_t access_class, const uint8_t* data, uint32_t length, int width,
                      bool verify)>
        write;
    // Runs a command as if typed: 1, or -1 when it raised an error.
    std::function<int(const std::string& command)> execute;
    std::function<void(const std::string& line)> print;    // a line of the APU message area
    std::function<void(const std::string& text)> warning;  // the warning line
    // The main core: 1 running, 0 stopped, -1 not up.
    std::function<int()> target_state;
    // True (after "interrupted" was shown) when the user asked to stop.
    std::function<bool()> user_break;
    // Loads the library, calls its APU_Interface with the table and the
    // request (it must answer 1); null when it cannot be used (reported).
    std::function<void*(const apu_service_table* table, apu_request* request, const char* file)> load;
    std::function<void(void* handle)> free;
    // The breakpoint windows need drawing again.
    std::function<void()> breakpoints_changed;
    // The nearest symbol at or below an address of symbol space: its name
    // and start (false: none).
    std::function<bool(const address_value& at, std::string* name, address_value* start)> find_symbol;
    // A symbol's name as the labels show it: demangled while C++
    // demangling is on (null: as stored).
    std::function<std::string(const std::string& name)> demangle;
};

struct apu_entry_record {
    apu_entry fn = nullptr;
    apu_word context = 0;
};

struct apu_unit {
    apu_host host;
    apu_entry_record entries[apu_entry_count];
    int default_insn_length = 4;
    apu_word disassemble_extra = 0;
    apu_memory_class classes[apu_class_count];
    int program_class_index = -1;
    std::vector<uint8_t> breakpoint_code;
    int dump_flag = 0;
    // Run state.
    int state = apu_stopped;
    uint32_t pc = 0;
    std::string state_text;
    int run_kind = apu_run_none;
    void* library = nullptr;
    bool loaded = false;
    // Breakpoints: records (flags 0 = free) and the in-use ones sorted.
    std::vector<apu_breakpoint> breakpoints;
    std::vector<int> sorted;
    uint64_t next_serial = 1;
    // Data.Set continues behind the last written bytes.
    address_value next_set{};
    bool next_set_valid = false;
    // The address a click in the breakpoint list tracked last (the menus
    // and clicks of the unit's windows act on it).
    address_value tracked{};
    bool tracked_valid = false;
};

// The table handed to libraries; its functions act on the unit made
// current by `apu_make_current` (the one the system or a test drives).
const apu_service_table& apu_services();
void apu_make_current(apu_unit* u);
apu_unit* apu_current_unit();
// The module's reset: the current unit unloads its library and forgets
// its breakpoints (it stays current with its host).
void apu_unit_module_reset();

// --- library ---------------------------------------------------------------
// Loads the library with the load request (its words 3 to 12 already
// filled by the caller, see `apu_fill_arguments`): false when the host's
// loader refused it (it has reported why).
bool apu_load_library(apu_unit& u, const char* file, apu_request& request);
// Sends the unload request, forgets the entries and frees the library.
void apu_library_unload(apu_unit& u);
// Tells the library of a reset of the target (its notify entry, when it
// registered one).
void apu_library_reset(apu_unit& u);
// Sends a request to an entry: 1, or the entry's answer; -1 when there is
// no such entry.
int apu_call(apu_unit& u, apu_entry_slot slot, apu_request& request);
bool apu_has_entry(const apu_unit& u, apu_entry_slot slot);

// The argument arrays of the load and command requests: argument 0 the
// first word (value 0), the others the expressions' texts and values.
struct apu_arguments {
    std::vector<std::string> texts;
    std::vector<const char*> text_pointers;
    std::vector<uint32_t> values32a, values32b, values32c;
    std::vector<uint64_t> values64a, values64b;
    std::string command_text;
    void add(const std::string& text, uint64_t value);
};
void apu_fill_arguments(apu_request& r, int code, const char* file, apu_arguments& a);
// Command request: 1, or the entry's error (10 without an entry).
int apu_command(apu_unit& u, apu_request& request);

// --- state -----------------------------------------------------------------
// 1, or the state entry's error (state -1, its text kept).
int apu_query_state(apu_unit& u);
// Nine characters and a colour code for the state line.
std::string apu_state_text(const apu_unit& u, int* colour);
// The per-step hook: a finished GO or STEP removes the temporary
// breakpoints.
void apu_step_hook(apu_unit& u);
// Unloads the library and forgets every breakpoint.
void apu_reset(apu_unit& u);

// --- memory classes and memory ----------------------------------------------
int apu_class_index(const apu_unit& u, uint32_t class_word);
int apu_class_unit_size(const apu_unit& u, uint32_t class_word);
int apu_class_access_width(const apu_unit& u, uint32_t class_word);
int apu_read_memory(apu_unit& u, const address_value& a, uint32_t length, int width, uint8_t* buffer);
int apu_write_memory(apu_unit& u, const address_value& a, uint32_t length, int width, const uint8_t* data);
// Fills [start, end] with the pattern in pieces of at most 4096 bytes.
int apu_fill_memory(apu_unit& u, const address_value& start, uint32_t end, uint32_t pattern_length, int width,
                    const uint8_t* pattern);

// "P:"/"D:" and the offset in units of the class as 8 hex digits.
std::string apu_print_address(const apu_unit& u, const address_value& a);
std::string apu_print_range(const apu_unit& u, const address_value& start, uint32_t end);
// "symbol+0xNN" fitted into the field through the address mapping entry;
// empty when there is no mapping or no symbol. The symbol lookup is the
// caller's: nearest symbol at or below (name and start) in symbol space.
using apu_symbol_finder = std::function<bool(const address_value& at, std::string* name, address_value* start)>;
std::string apu_print_address_symbolic(apu_unit& u, const address_value& a, int width,
                                       const apu_symbol_finder& find);
// The label of an address: the name of a symbol that starts there (as the
// host's demangle shows it) followed by ":", cut to width - 2 characters and the continuation mark
// (character 29) before the ":" when it is longer; empty without one.
std::string apu_print_symbol(apu_unit& u, const address_value& a, int width, const apu_symbol_finder& find);
// The disassembler's result of one instruction.
struct apu_disassembly {
    int length = 0;
    std::string mnemonic, operands;
    int flags = 128;
    apu_word extra = 0;
    uint32_t access_class = 0;
};
int apu_disassemble(apu_unit& u, const address_value& a, const uint8_t* code, apu_disassembly* out);

// --- breakpoints ---------------------------------------------------------
// Adds a program breakpoint at [start, end]; the caller commits.
void apu_breakpoint_add(apu_unit& u, const address_value& start, const address_value& end, uint32_t options);
// Sorts, drops duplicates, plants what is to be planted: 1 or the code of
// the read or write that failed.
int apu_breakpoints_commit(apu_unit& u);
// Removes the program breakpoints overlapping [start, end] (restoring
// planted code): 1 or the code of a failed restore. Then commits.
int apu_breakpoints_delete(apu_unit& u, uint32_t start, uint32_t end, bool temporary_only = false);
// Forgets every breakpoint (no code restored).
void apu_breakpoints_forget(apu_unit& u);
const apu_breakpoint* apu_breakpoint_at(const apu_unit& u, uint32_t offset);
// The breakpoints in use, sorted.
std::vector<const apu_breakpoint*> apu_breakpoint_list(const apu_unit& u);

// --- run control (raise by message key or emulator error through raise) ---
// Each answers 1, or a message key / an emulator code in *key / return.
struct apu_run_result {
    int code = 1;             // 1, or an emulator error
    const char* key = nullptr;  // a message key instead
};
apu_run_result apu_run(apu_unit& u, int kind);
apu_run_result apu_go(apu_unit& u, const address_value* to);
apu_run_result apu_step(apu_unit& u);
apu_run_result apu_break_now(apu_unit& u);

}  // namespace ksx
