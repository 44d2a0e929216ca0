// The state of the OS awareness: which source tells the debugger about the
// target's tasks (the byte code of a task-definition file, an extension
// program or an ORTI file), the task name list, the pseudo-task magics, the
// caches of the task services, and the settings of the TASK windows.
//
// The module takes what it reads of the target through `task_platform`, a
// service record the composition root installs (the debugger's memory
// access, the symbol database, the source-language evaluator); its
// defaults read nothing. The extension programs answer through
// `task_extension`; until an extension loader is installed every hook
// reports that the extension does not define it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "expr/functions.h"

namespace ksx {

struct trace_source;
struct trace_record;

inline constexpr int task_name_max = 31;          // characters of a task name
inline constexpr int task_list_max = 256;         // magics of one task list
inline constexpr int task_config_args = 20;       // values of TASK.CONFIG
inline constexpr int taskdef_area_size = 1024;    // a byte-code run's variable area
inline constexpr int taskdef_entry_max = 1024;    // entries one window draw records
inline constexpr int taskdef_trace_entries = 5000;
inline constexpr int task_stack_max = 256;        // entries of the stack window
inline constexpr int task_pattern_max = 15;       // bytes of the coverage pattern

// The default data class of OS-aware reads, and the same without the
// space flag.
inline constexpr uint32_t task_class_data = 0x21000000u;
inline constexpr uint32_t task_class_data_no_space = 0xa1000000u;
// Classes of the relocation deltas.
inline constexpr uint32_t task_class_code_reloc = 0x11100000u;
inline constexpr uint32_t task_class_data_reloc = 0x21100000u;

// Pseudo-task magics of the byte code and the extension, and of ORTI.
inline constexpr uint32_t task_other_default = 0, task_kernel_default = 1;
inline constexpr uint32_t task_other_orti = 0x80000000u, task_kernel_orti = 0x80000001u;

// Trace record status word bits the task services look at.
inline constexpr uint32_t task_rec_no_switch = 0x40000u;      // no address (no task switch)
inline constexpr uint32_t task_rec_data_access = 0x80000040u; // a data access
inline constexpr uint32_t task_rec_any_cycle = 0x80000003u;

// Origin of a name list entry.
enum task_name_origin : uint8_t { tno_manual = 0, tno_cached = 1 };

struct task_name_entry {
    uint32_t magic = 0;
    char name[task_name_max + 1] = {};
    uint8_t origin = tno_manual;
};

// One register of a task's saved context: kind 0 takes the value itself,
// kinds 1-3 read the register at the address `value`.
struct task_register {
    std::string name;
    uint64_t value = 0;
    int kind = 0;
};

// What the OS awareness reads of the target and the debugger. Every
// function gets the context pointer installed with it.
struct task_platform {
    void* context = nullptr;
    // Target memory; false when the access failed.
    bool (*read)(void* c, uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length);
    bool (*write)(void* c, uint32_t offset, uint32_t access_class, const uint8_t* in, uint32_t length);
    bool (*big_endian)(void* c);
    // The current CPU context's space flag (the default data class).
    bool (*space_flag)(void* c);
    // Address spaces in use (the stack window ORs the task's space id in).
    bool (*spaces_in_use)(void* c);
    // The stack pointer of the stopped target: false while it runs.
    bool (*stack_pointer)(void* c, uint32_t* sp);
    // Flag memory: present, read the flag bytes of a range, clear the marks.
    bool (*has_flag_memory)(void* c);
    bool (*read_flags)(void* c, uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length);
    void (*clear_flags)(void* c, uint32_t offset, uint32_t access_class, uint32_t length);
    // Runs target code at an address (and waits for the stop unless told not to).
    bool (*run_code)(void* c, uint32_t address, bool no_wait);
    void (*set_breakpoint)(void* c, uint32_t address, uint32_t access_class, int type);
    // A memory symbol's start, size and class; false when none.
    bool (*symbol)(void* c, const char* name, uint32_t* start, uint32_t* size, uint32_t* access_class);
    // The size of an expression's value or of a type (or a member of a
    // type named by a dotted path); -1 when unknown.
    int32_t (*size_of)(void* c, const char* text);
    // An address as a symbol text, and the name of the symbol at an address.
    std::string (*symbolic_address)(void* c, uint32_t address, int width);
    std::string (*symbol_name_at)(void* c, uint32_t address, int width);
    // The value the EVAL command left.
    int64_t (*eval_value)(void* c);
    // Source-language expressions of ORTI values: see orti.h.
    int (*evaluate)(void* c, const char* text, uint32_t access_class, bool want_address, struct orti_value* out);
    // The target state shown anew (after TASK.RESet).
    void (*refresh)(void* c);
};
extern const task_platform task_platform_none;

// The hooks of an extension program. Each reports the absence of an
// answer by false (or 0 for counts).
struct task_extension {
    void* context = nullptr;
    bool (*loaded)(void* c);
    // Loads an extension file with its values (TASK.CONFIG of a "KSXM" file).
    void (*load)(void* c, const char* file, const uint32_t* values, int count);
    void (*reset)(void* c);
    bool (*task_by_id)(void* c, uint32_t id, uint32_t* magic);
    bool (*task_by_name)(void* c, const char* name, uint32_t* magic);
    int (*task_list)(void* c, uint32_t* out, int max);  // -1: no Task List hook
    bool (*display_name)(void* c, uint32_t magic, std::string* name);
    bool (*task_id)(void* c, uint32_t magic, int32_t* id);
    bool (*magic_info)(void* c, uint32_t* address, int* size);
    bool (*task_stack)(void* c, uint32_t magic, uint32_t* low, uint32_t* high, uint32_t* sp);
    bool (*task_context)(void* c, uint32_t magic, std::vector<task_register>* out);
    uint32_t (*space_id)(void* c, uint32_t magic);
    // The commands the extension defined (null while none): the TASK group
    // includes them beside its own.
    const command_record* (*commands)(void* c);
    // The extension's statistics analysis: its init fills the switch
    // record (false: the extension has none); its record hook tells the
    // task a trace record switches to (the records it consumed, 0: no
    // switch).
    bool (*has_stat)(void* c);
    bool (*stat_init)(void* c, uint32_t out[4]);
    int (*stat_record)(void* c, int32_t record, trace_source& s, uint32_t* magic);
    // The extension's trace-list analysis: its init before a listing, its
    // record hook (the first word answered, the second in *value; 0: the
    // record begins no task) and its column hook, which writes the marker
    // lines of a record that begins a task.
    bool (*has_list)(void* c);
    void (*list_init)(void* c);
    uint32_t (*list_record)(void* c, int32_t record, trace_source& s, uint32_t* value);
    void (*list_column)(void* c, int32_t record, trace_source& s, int lines, uint32_t magic,
                        std::vector<std::string>* out);
};
extern const task_extension task_extension_none;

// --- task-definition byte code ----------------------------------------------------

// A hook of the file: its start code and the continuation a run left
// (offsets into the file; 0 none).
struct taskdef_hook {
    uint32_t start = 0;
    uint32_t cont = 0;
};

enum taskdef_hook_slot : int { tdh_trace = 0, tdh_stack = 1, tdh_state = 2, tdh_reloc = 3, tdh_slots = 4 };

struct taskdef_command {
    std::string abbrev, full, label;
    uint32_t code = 0;
};

struct taskdef_function {
    bool defined = false;
    std::string name;
    uint32_t code = 0;
    int result_type = 0;
    int text_flag = 0;
    int arg_types[2] = {};
};

// One entry of the interpreter trace (TASK.MTXTRC).
struct taskdef_trace_entry {
    uint8_t insn[8] = {};
    uint32_t acc = 0;
};

struct taskdef_state {
    bool loaded = false;
    std::vector<uint8_t> file;  // the whole file; code offsets point into it
    std::string file_name;
    taskdef_hook hooks[tdh_slots];
    uint32_t id_hook = 0, name_hook = 0, list_hook = 0;
    std::vector<taskdef_command> commands;
    taskdef_function functions[4];
    // The accumulator lives from run to run.
    uint32_t acc = 0;
    // The last run's memory-error state (0 none, 1 a harmless one, other a
    // failed access).
    int mem_error = 0;
    bool name_hook_running = false;
    // The interpreter trace.
    bool tracing = false;
    std::vector<taskdef_trace_entry> trace;
    size_t trace_next = 0;
    bool trace_wrapped = false;
};

// --- ORTI ----------------------------------------------------------------------------

enum orti_kind : uint8_t { ok_none = 0, ok_type = 1, ok_attribute = 2, ok_element = 3, ok_instance = 4, ok_value = 5 };
enum orti_value_state : uint8_t { ovs_constant = 1, ovs_expression = 2 };
enum orti_base_type : int {
    obt_none = 0,
    obt_uint8 = 1,
    obt_uint16 = 2,
    obt_uint32 = 3,
    obt_uint64 = 4,
    obt_int8 = 5,
    obt_int16 = 6,
    obt_int32 = 7,
    obt_int64 = 8,
    obt_float = 9,
    obt_string = 10,
    obt_address = 11,
    obt_first_enum = 12,
};

struct orti_item {
    uint64_t cached = 0;
    int kind_number = 0;
    int width = 0;
    std::string name;
    std::string text;
    uint8_t kind = ok_none;
    uint8_t state = 0;
    std::string alias;
    int alias_instance = 0;  // 0 not looked up, -1 none
    // Type declaration: its attribute declarations; attribute declaration:
    // the count of its enumeration elements; instance: its value items.
    std::vector<int> children;
    int count = 0;
    int line = 0;
};

// The result of evaluating an ORTI expression.
struct orti_value {
    uint64_t value = 0;
    int size = 0;  // bytes of the value (0 unknown)
    uint32_t address = 0, access_class = 0;
    bool lvalue = false;
    bool read_target = false;  // the evaluation read target memory or registers
    std::string error;  // the evaluator's message key
};

struct orti_location {
    bool present = false;
    uint32_t address = 0, access_class = 0;
    int size = 0;
    int type = 0;
    int attribute = 0;  // the attribute declaration's item
};

struct orti_stack_state_entry {
    uint32_t address = 0, access_class = 0;
    int size = 0;
    int instance = 0;
    uint32_t magic = 0;
};

struct orti_state {
    bool loaded = false;
    std::vector<orti_item> items;
    std::string file_name;
    orti_location running, current_service, service_trace;
    bool context_available = false;
    bool state_table_built = false;
    int state_type = 0;
    std::vector<orti_stack_state_entry> state_table;
};

// --- the stack window's settings -----------------------------------------------------

enum task_stack_coverage : uint8_t { tsc_undecided = 0, tsc_pattern = 1, tsc_flags = 2 };

// The stack window's entry.
struct task_stack_entry {
    bool used = false;
    bool manual = false;
    uint32_t magic = 0;
    uint32_t low = 0, low_class = 0, high = 0, high_class = 0;
    bool sp_known = false;
    uint32_t sp = 0;
    bool coverage_found = false;
    uint32_t boundary = 0, boundary_class = 0;
};

// --- the whole state -----------------------------------------------------------------

struct task_state {
    task_platform platform = task_platform_none;
    task_extension extension = task_extension_none;

    std::vector<task_name_entry> names;
    uint32_t other_magic = task_other_default, kernel_magic = task_kernel_default;
    // Set while a name comes from a source that may give blanks.
    bool quoting = false;
    // Switch detection: watched range size and base, two watched addresses.
    uint32_t switch_record[4] = {};
    // The current-task location cache.
    uint32_t current_address = 0;
    int current_size = 0;
    uint32_t current_generation = 0;
    bool current_valid = false;
    // The running task's magic as last read from the target (the state
    // line asks at every redraw): kept until a go or mode change, a new
    // configuration or a memory write (the memory layer's write count).
    uint32_t running_magic = 0, running_generation = 0, running_writes = 0;
    bool running_valid = false, running_known = false;
    // The cached name.
    uint32_t name_cache_magic = 0, name_cache_generation = 0;
    bool name_cache_valid = false;
    std::string name_cache;
    // Incremented by every extension reset; and by TASK.CONFIG, TASK.ORTI
    // and TASK.RESet (windows of file-defined contents go blank).
    uint32_t generation = 1;
    uint32_t window_generation = 1;
    uint32_t config_args[task_config_args] = {};
    bool extension_by_config = false;
    uint32_t access_class = 0;  // TASK.ACCESS, 0 the default
    uint32_t last_parsed = 0;

    taskdef_state def;
    orti_state orti;

    // The "other" include of the TASK group: the commands of the loaded
    // file; an empty table when none.
    std::vector<command_record> file_table;
    std::vector<std::unique_ptr<std::string>> file_texts;
    // The four function slots ("TASK.F1" ... or what a file named them).
    expr_function_record* functions = nullptr;  // the device table's slots

    // Stack window settings.
    bool stack_up = false;
    uint8_t coverage = tsc_undecided;
    uint8_t pattern[task_pattern_max + 1] = {};
    int pattern_length = 1;
};

}  // namespace ksx
