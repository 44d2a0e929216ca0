// Extension programs: a small PowerPC program for the target's RTOS that
// the host loads from a "KSXM" file into memory of its own and runs in the
// extension interpreter. Its entry point registers hooks (task list, task
// names, stacks, address spaces, trace analyses) and definitions
// (commands, expression functions, windows) through service calls; the
// host calls the hooks when a view needs OS information. No native code is
// loaded: everything the file holds runs in the interpreter.
#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "expr/functions.h"
#include "osaware/ext_interp.h"
#include "osaware/task_state.h"
#include "screen/local_menu.h"

namespace ksx {

struct trace_source;
struct trace_record;

inline constexpr char ext_file_magic[5] = {'K', 'S', 'X', 'M', 0};
inline constexpr int ext_header_size = 72;
inline constexpr int ext_name_offset = 54;
inline constexpr uint32_t ext_stack_size = 4096;
inline constexpr uint32_t ext_short_data_address = 0x10000;
inline constexpr int ext_arg_words = 20;
inline constexpr uint32_t ext_default_timeout_ms = 10000;
// The largest data image a file may ask for (heap start - data address +
// the stack): a file of a few bytes must not make the host allocate
// gigabytes.
inline constexpr uint64_t ext_data_image_max = 64u << 20;
inline constexpr uint32_t ext_transfer_max = 4096;  // one memory transfer
inline constexpr size_t ext_name_max = 200;         // symbol, type and pattern texts
inline constexpr int ext_list_max = 256;            // task lists, translation pairs
inline constexpr int ext_walk_depth_max = 4;        // symbol walks inside a walk's hook

// Hook slots.
enum ext_hook : int {
    exh_task_id,
    exh_task_name,
    exh_task_list,
    exh_task_stack,
    exh_stackex_init,
    exh_stackex_list,
    exh_stackex_task,  // the per-task hook the StackEx init returned
    exh_current_task,
    exh_task_context,
    exh_translation_list,
    exh_magic_info,
    exh_space_page_list,
    exh_space_id_info,
    exh_task_space_id,
    exh_get_modules,
    exh_modules_list,  // the two hooks Get Modules returned
    exh_modules_info,
    exh_task_trace_id,
    exh_analyzer_list,  // init hooks of the analyses
    exh_analyzer_stat,
    exh_task_state,
    exh_task_state_record,  // what the task-state init returned
    exh_count,
};

// The host operation a run belongs to.
enum ext_site : int {
    exs_entry = 1,
    exs_command = 2,
    exs_command_init = 3,
    exs_message = 4,
    exs_window_draw = 5,
    exs_list_init = 6,
    exs_list_record = 7,
    exs_list_column = 8,
    exs_stat_init = 9,
    exs_stat_record = 10,
    exs_state_init = 11,
    exs_state_record = 12,
    exs_task_id = 13,
    exs_task_name = 14,
    exs_function = 15,
    exs_lists = 16,
    exs_task_stack = 17,
    exs_magic_info = 18,
    exs_window_handler = 19,
    exs_window_close = 20,
    exs_window_menu = 21,
    exs_modules = 22,
};

// Where the output services write: window lines, or a message text.
struct ext_field {
    int line = 0, column = 0, length = 0;
    uint32_t address = 0, access_class = 0;
    std::string text;     // the field's string (0x703, 0x704)
    std::string command;  // the command text of an activation
    int kind = 1;         // 1 address field, 2 marked address field, 3 tree node
    uint32_t node = 0;
};
struct ext_output {
    bool text_mode = false;
    size_t text_max = 256;
    std::vector<std::string> lines{std::string()};
    int line = 0, column = 0;
    int last_line = 4000;  // a line end past it ends the run
    std::vector<int> column_widths;  // 0x453: the column table, -1 ended
    int column_index = 0, column_start = 0;
    bool record_fields = false;
    std::vector<ext_field> fields;
    size_t field_pool = 0;                 // bytes of field strings taken
    std::vector<std::pair<uint32_t, bool>>* nodes = nullptr;  // the window's tree nodes
    bool close_mark_pending = false;
    std::string& text() { return lines[0]; }
    void put(const std::string& s);
    void end_line();
};

inline constexpr int ext_field_max = 1024;
inline constexpr size_t ext_field_pool_max = 16384;
inline constexpr int ext_node_max = 1024;
inline constexpr int ext_menu_entries_max = 4;

struct ext_command_def {
    std::string name, abbrev, label, help;
    uint32_t hook = 0;
};
struct ext_function_def {
    std::string name;
    int result_type = 0;
    uint32_t descriptor[2] = {};
    uint32_t hook = 0;
};

// What the extension services read of the debugger beyond the task
// platform: registers, the CPU mode's data class, the MMU, breakpoints,
// the target state, system texts, and the symbol database's walk and
// enumerations. The defaults answer nothing.
struct ext_platform {
    void* context = nullptr;
    // Register-file word (0-78); false when the register file is not valid.
    bool (*register_word)(void* c, int index, uint32_t* out);
    // The default data class resolved for the CPU mode.
    uint32_t (*default_class)(void* c);
    bool (*translate)(void* c, uint32_t address, uint32_t* physical);
    void (*delete_breakpoint)(void* c, uint32_t address, uint32_t length, int type);
    void (*add_breakpoint)(void* c, uint32_t address, uint32_t length, int type);
    // 0 system not up, 1 halted, 2 stopped, 3 running.
    int (*target_state)(void* c);
    // 0 serial number, 1 IP address, 2 host id, 3 date, 4 CPU family.
    bool (*system_text)(void* c, int selector, std::string* out);
    // Every symbol matching the pattern (and the filter): its name and start.
    void (*symbol_walk)(void* c, const char* pattern, const char* filter,
                        void (*each)(void* data, const char* name, uint32_t start), void* data);
    // The symbol's start and access class (low 16 bits: the space).
    bool (*symbol_by_name)(void* c, const char* name, uint32_t* start, uint32_t* access_class);
    // The name of an enumeration constant: 0 found, -1 no type, -2 no
    // enumeration, -3 no such value.
    int (*enum_name)(void* c, const char* type, uint32_t value, std::string* out);
    void (*set_eval)(void* c, uint32_t value);
    // The tracked address of the windows (the default of the next Data command).
    void (*track_address)(void* c, uint32_t address, uint32_t access_class);
    // Executes a command line (service 0xa11) and a field's command in the
    // window's device.
    void (*execute)(void* c, const char* text);
    void (*execute_in_window)(void* c, const char* text);
};
extern const ext_platform ext_platform_none;

// One analysis that owns its data image (trace list, statistics, task state).
struct ext_analysis {
    std::vector<uint8_t> image;
    uint32_t record_hook = 0, column_hook = 0;
};

struct ext_window_view;
void extension_no_change_signal();

struct extension_state {
    task_state* tasks = nullptr;
    ext_platform platform = ext_platform_none;
    ext_interp interp;

    bool loaded = false;
    std::string file_name;
    std::vector<uint8_t> text, data;
    extension_layout layout;
    uint32_t version = 0, entry = 0, data_address = 0, data_length = 0, heap_start = 0, text_length = 0;
    uint32_t args[ext_arg_words] = {};
    int debug_level = 0;
    uint32_t generation = 1;

    uint32_t hooks[exh_count] = {};
    std::vector<ext_command_def> commands;
    std::vector<command_record> command_table;
    std::vector<std::unique_ptr<std::string>> command_texts;
    std::vector<ext_function_def> functions;
    size_t function_capacity = 0;
    std::vector<expr_function_record> function_table;
    uint32_t access_class = 0;  // the service access class (0: the default)
    extension_context entry_context;

    // The run in progress: its site, its output, its window, the trace
    // record that service 0x801 reads.
    int site = 0;
    ext_output* out = nullptr;
    ext_window_view* window = nullptr;
    uint32_t attribute = 0;
    trace_source* reader = nullptr;
    int32_t record = 0, record_last = 0;
    bool record_valid = false;
    uint32_t stat_moved = 0;
    uint32_t shadow[ext_list_max] = {};
    std::vector<uint8_t>* call_copy = nullptr;  // the data copy of the running call
    // Symbol walks running inside one another (a walk's hook may walk again).
    int walk_depth = 0;
    // Type paths remember the last type as an expression.
    std::string remembered_type;
    // Modules: the long-lived call.
    std::vector<uint8_t> modules_image;
    std::vector<uint32_t> modules_table;
    uint32_t modules_space = 0;
    // Space id cache.
    bool space_cache_valid = false;
    uint32_t space_cache_magic = 0, space_cache_generation = 0, space_cache_value = 0;
    // The prepared window behaviour of the command being run.
    uint32_t pending_handler = 0, pending_close = 0;
    std::vector<std::pair<std::string, uint32_t>> pending_menu;
    // The function rows hang off the end record of the debugger device's
    // table; its own link is kept to be put back.
    expr_function_record* host_end = nullptr;
    const void* host_rest = nullptr;
    const expr_function_handler* function_handlers = nullptr;  // ext_function_slots of them
    // The handler of the defined commands (the EXTension group's binding).
    cmd_handler command_handler = nullptr;
    // The statistics analysis the task model runs over trace records.
    ext_analysis stat_analysis;
    // The trace-list analysis of the trace list's task-marker lines.
    ext_analysis list_analysis;
    // While the interpreter waits for a peer's debugger: 1 until a request
    // lets it go on.
    volatile int debugger_waiting = 0;
    // Told after every load and reset: the hooks may have come or gone.
    void (*changed)() = extension_no_change_signal;
};

// --- loader and lifecycle ---------------------------------------------------------------

// Reads an extension file's bytes into the state (text and data images,
// layout). Raises "#task_invmagic" after the specific reason as information.
void extension_parse(extension_state& e, const std::vector<uint8_t>& file);
// Opens the file on the search path (else in the system directory) and parses it.
void extension_read_file(extension_state& e, std::string& name);
// Resets, reads, keeps the argument words and runs the entry point.
void extension_load(extension_state& e, const char* name, const uint32_t* args, int count);
// Loads from bytes already read (the tests and the fuzz target).
void extension_load_bytes(extension_state& e, const std::vector<uint8_t>& file, const uint32_t* args, int count);
// Binds the interpreter's trap-word services to this extension state.
void extension_interp_bind(extension_state& e);
void extension_reset(extension_state& e);

// A call context from the layout with a fresh copy of the persistent data
// image (at least 4096 bytes).
struct ext_call {
    extension_context c;
    std::vector<uint8_t> copy;
};
void extension_data_snapshot(extension_state& e, ext_call& call);
void extension_data_release(extension_state& e, ext_call& call);
// Runs a hook on a call: site, signature, arguments. Returns r3; false in
// *ok when the run failed.
uint32_t ext_run(extension_state& e, ext_call& call, int site, uint32_t hook, const char* signature,
                 const ext_arg* args, int count, bool* ok);

// The service handler of the interpreter.
void extension_service(extension_state& e, extension_context& c);
// The extension's default data class (service access class 0 resolved).
uint32_t ext_class(extension_state& e);

// Installs the hooks into the task model (`task_extension`).
task_extension extension_task_interface(extension_state& e);

// --- hook callers ------------------------------------------------------------------------

uint32_t extension_task_id(extension_state& e, uint32_t magic, bool* ok);
std::string extension_task_name(extension_state& e, uint32_t magic);
std::string extension_task_display_name(extension_state& e, uint32_t magic);
// Magics ended by the other-task magic; -1 when there is no Task List hook.
int extension_task_list(extension_state& e, uint32_t* out);
// w[0] the other-task magic when there is no result.
void extension_task_stack(extension_state& e, uint32_t out[4], uint32_t magic);
int extension_task_context(extension_state& e, uint32_t magic, std::vector<task_register>* out);
int extension_magic_info(extension_state& e, uint32_t* address);
int extension_space_id_info(extension_state& e, uint32_t* address);
void extension_translation_list(extension_state& e, std::vector<uint32_t>* first, std::vector<uint32_t>* second);
bool extension_has_space_pages(const extension_state& e);
void extension_space_page_list(extension_state& e, uint32_t space, std::vector<uint32_t>* first,
                               std::vector<uint32_t>* second);
bool extension_loaded(const extension_state& e);
uint32_t extension_call(extension_state& e, uint32_t magic);
uint32_t extension_space_id_cached(extension_state& e, uint32_t magic);
bool extension_has_trace_id(const extension_state& e);
uint32_t extension_task_trace_id(extension_state& e, uint32_t magic);
uint32_t extension_task_by_name(extension_state& e, const char* name);
uint32_t extension_task_by_id(extension_state& e, uint32_t id);
// StackEx: pairs {magic, value}; the per-task hook.
int extension_stackex_list(extension_state& e, uint32_t* magics, uint32_t* values);
void extension_stackex_init(extension_state& e, uint32_t* list);
void extension_stackex_task(extension_state& e, uint32_t out[4], uint32_t a, uint32_t b, std::vector<uint8_t>& image);
// Modules: pairs {key, value} ended by {-1, -1}.
const std::vector<uint32_t>& extension_modules(extension_state& e, uint32_t space);
struct ext_module_info {
    uint32_t w0 = 0, w1 = 0, address = 0, address_class = 0, w3 = 0, address2 = 0, address2_class = 0, w5 = 0,
             w6 = 0;
    std::string name;
};
bool extension_module_info(extension_state& e, uint32_t key, ext_module_info* out);
int extension_modules_changed(extension_state& e);
// Trace analyses.
void extension_analyzer_list_init(extension_state& e, ext_analysis& a);
uint32_t extension_analyzer_list_record(extension_state& e, ext_analysis& a, int32_t record, trace_source* reader,
                                        uint32_t* out);
uint32_t extension_analyzer_list_column(extension_state& e, ext_analysis& a, int32_t record, trace_source* reader,
                                        uint32_t x, uint32_t y, ext_output* out);
void extension_analyzer_stat_init(extension_state& e, ext_analysis& a, uint32_t out[4]);
int extension_analyzer_stat_record(extension_state& e, ext_analysis& a, int32_t record, trace_source* reader,
                                   uint32_t* out);
uint32_t extension_task_state_init(extension_state& e, ext_analysis& a);
int extension_task_state_record(extension_state& e, ext_analysis& a, int32_t record, trace_source* reader,
                                uint32_t* magic, uint32_t* state);
uint32_t extension_trace_record_info(extension_state& e, uint32_t kind);

// --- commands, functions, windows ------------------------------------------------------------

// The table the EXTension and TASK groups include: the defined commands
// (an empty table while none is defined).
const command_record* extension_command_table(extension_state& e, cmd_handler handler);
// Runs an extension command (the record's value: its index).
void extension_display_command(extension_state& e, const cmd_call& call);
void extension_function_call(extension_state& e, int index, expr_value* result, void* const* args);
inline constexpr int ext_function_slots = 64;  // handlers bound to a function index

// Definition services (0x101, 0x102) and window services (0x701-0x713).
void ext_define_command(extension_state& e, extension_context& c, uint32_t block);
void ext_define_function(extension_state& e, extension_context& c, uint32_t block);
void ext_window_service(extension_state& e, extension_context& c, uint32_t number);
// A window's field activated (kind-3 nodes toggle) and selected.
struct ext_window_view {
    extension_state* e = nullptr;
    int type = 1;
    uint32_t draw_hook = 0, handler_hook = 0, close_hook = 0;
    std::string header;
    std::vector<std::pair<std::string, int>> columns;  // type 3 headers and widths
    std::vector<std::pair<std::string, uint32_t>> menu;
    ext_call call;
    uint32_t generation = 0;
    std::vector<ext_field> fields;
    std::vector<std::pair<uint32_t, bool>> nodes;
    bool read_error = false;
    int selected = -1;
    uint32_t selected_address = 0, selected_class = 0;
    std::string selected_text;
    std::vector<std::string> lines;  // the last draw
    bool dead = false;               // the extension changed since it opened
    // The window record, its menu entries (0x713) as command records, and
    // the local menu of the selected field (the named menu "EMU:" + its text).
    window_record* window = nullptr;
    std::vector<command_record> menu_records;
    std::string field_menu;
    local_menu_tables field_local_menu{};
};
// Makes the window's menu-entry records from `menu` (at most four entries).
void extension_window_menu_records(ext_window_view& v);
// Draws into `out` (false: the extension changed; the window goes blank).
bool extension_window_draw_lines(ext_window_view& v, ext_output& out);
void extension_window_close_view(ext_window_view& v);
// Activates field i: a command text is expanded and executed; returns the
// command text it ran ("" none).
std::string extension_field_activate(ext_window_view& v, int i);
void extension_field_select(ext_window_view& v, int i);
std::string ext_expand_field_command(const ext_field& f);
// Runs a menu entry's hook (0x713).
void extension_menu_entry(ext_window_view& v, int i);
// The open extension windows (a hook defined by 0x711 runs on each event).
void extension_window_handler(ext_window_view& v);

// --- the EXTension group --------------------------------------------------------------------

void ext_config_command(extension_state& e, const cmd_call& call);
void ext_debug_command(extension_state& e, const cmd_call& call);
void ext_timeout_command(extension_state& e, const cmd_call& call);
void ext_reset_command(extension_state& e, const cmd_call& call);

using ext_source = extension_state& (*)();
using ext_command = void (*)(extension_state& e, const cmd_call& call);

template <ext_source st, ext_command command>
void ext_bound(const cmd_call& call) {
    command(st(), call);
}

template <ext_source st, int i>
void ext_function_bound(expr_value* r, void* const* args) {
    extension_function_call(st(), i, r, args);
}
template <ext_source st, size_t... I>
constexpr std::array<expr_function_handler, sizeof...(I)> ext_function_handlers(std::index_sequence<I...>) {
    return {&ext_function_bound<st, int(I)>...};
}
template <ext_source st>
inline constexpr auto ext_function_handler_table =
    ext_function_handlers<st>(std::make_index_sequence<ext_function_slots>{});

template <ext_source st>
struct ext_tables {
    template <ext_command command>
    static constexpr cmd_handler bind = &ext_bound<st, command>;
    static const command_record* other() {
        return extension_command_table(st(), bind<extension_display_command>);
    }
    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command("CONFIG", bind<ext_config_command>, "emu:ext.config"),
        cmd_command("DEBUG", bind<ext_debug_command>, "emu:ext.debug"),
        cmd_command({"TO", "TIMEOUT"}, bind<ext_timeout_command>, "emu:ext.to"),
        cmd_command({"RES", "RESET"}, bind<ext_reset_command>, "emu:ext.res"),
        cmd_include(other).label("  other  "),
        cmd_end(),
    };
    static constexpr command_record group[] = {
        cmd_group({"EXT", "EXTENSION"}, root, "emu:ext").no_softkey(),
        cmd_end(),
    };
};

}  // namespace ksx
