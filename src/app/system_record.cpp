#include "app/system_record.h"

#include "core/devices.h"
#include "help/help_commands.h"
#include "help/help_lookup.h"
#include "menus/dialog_commands.h"
#include "menus/menu_commands.h"
#include "proto/menu_wire.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_device.h"
#include "debug/system_modes.h"
#include "screen/window.h"

#include "app/apu_install.h"
#include "app/data_install.h"
#include "app/debugger_store.h"
#include "app/jtag_install.h"
#include "app/synch_install.h"
#include "app/runtime_install.h"
#include "app/symbol_links_install.h"
#include "app/lists_install.h"
#include "app/vm_install.h"
#include "simcmd/vm_mode.h"
#include "core/timing.h"
#include "cpuviews/apu/apu_commands.h"
#include "cpuviews/cache_views.h"
#include "cpuviews/mmu_commands.h"
#include "cpuviews/per_window.h"
#include "cpuviews/register_commands.h"
#include "cpuviews/register_images.h"
#include "cpuviews/register_window.h"
#include "cpuviews/thread_views.h"
#include "cpuviews/tpu/tpu_commands.h"
#include "cpuviews/vector_views.h"
#include "cli/interp.h"
#include "core/recovery.h"
#include "data/data_commands.h"
#include "data/runtime_commands.h"
#include "flash/flash_commands.h"
#include "flash/flashfile.h"
#include "hostcmd/os_commands.h"
#include "hostcmd/os_device.h"
#include "hostcmd/window_commands.h"
#include "hll/frame_unwind.h"
#include "hostcmd/setup.h"
#include "debug/debugger_device.h"
#include "devices/counter/counter_commands.h"
#include "devices/emulator/emu_units.h"
#include "debug/debugger_functions.h"
#include "debug/debugger_setup.h"
#include "debug/remote_debug.h"
#include "debug/run_services.h"
#include "debug/system_settings.h"
#include "debug/target_memory.h"
#include "disasm/dis_state.h"
#include "hll/var_commands.h"
#include "hll/var_format.h"
#include "hll/var_functions.h"
#include "hll/var_selection.h"
#include "hll/var_type_text.h"
#include "lists/asm_commands.h"
#include "lists/list_commands.h"
#include "loaders/asap_symbols.h"
#include "loaders/load_frame.h"
#include "script/script_engine.h"
#include "symbols/symbol_commands.h"
#include "symbols/symbol_functions.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtext.h"
#include "app/trace_install.h"
#include "app/analyzer_tables.h"
#include "app/trigger_install.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_probe_functions.h"
#include "sxprobe/sx_pattern_probe.h"
#include "sxprobe/sx_pod.h"
#include "sxprobe/sx_pulse.h"
#include "trigger/busana_frontend.h"
#include "app/perf_install.h"
#include "app/term_install.h"
#include "app/marks_install.h"
#include "app/coverage_install.h"
#include "app/profile_install.h"
#include "app/cts_install.h"
#include "app/cts_list_install.h"
#include "app/cts_trace_views.h"
#include "app/cts_eval_install.h"
#include "app/cts_views_install.h"
#include "app/task_state_install.h"
#include "perf/perf_commands.h"
#include "hostcmd/term/term_commands.h"
#include "hostcmd/bus/bus_commands.h"
#include "hostcmd/diag_commands.h"
#include "flash/player_commands.h"
#include "app/task_install.h"
#include "app/java_install.h"
#include "osaware/task_commands.h"
#include "traceview/trace_tables.h"
#include "traceview/kordian_tables.h"
#include "trace/name_tables.h"
#include "print/print_commands.h"

namespace ksx {
namespace {

// The user break of long symbol work: "interrupted" and 1 when asked for.
int symbols_user_break() {
    if (!check_user_break()) return 0;
    print_interrupted();
    return 1;
}

// The symbol database's load warnings and its out-of-memory exit belong to
// the running load: they mark it "with warnings" and take its error exit.
void symbols_load_warning(const char* key) { load_warning(system_state().load, key); }
void symbols_load_out_of_memory() { load_abort_out_of_memory(system_state().load); }
// Var.LOG's expressions name symbols that are gone.
void symbols_cleared() { var_log_stop(system_state().hll); }

// Var.LOG samples from the idle poll while the target runs.
int variable_log_poll(int) {
    var_log_sample(system_state().hll, var_log_poll);
    return 0;
}

void variable_log_polling(bool on) {
    const int slot = poll_hook_find(variable_log_poll);
    if (on && slot < 0) poll_hook_add(variable_log_poll);
    if (!on && slot >= 0) poll_hook_remove(slot);
}

// The space mode of the symbol database decides the address columns.
void symbols_space_mode(int mode, int, int) { address_space_mode_set(system_state().debugger.addresses, mode); }
// The default program class is the debugger's register word 88.
uint32_t symbols_program_class() { return system_state().debugger.registers.words[regw::program_class]; }

uint32_t symbols_register_word(int word) {
    const register_file& r = system_state().debugger.registers;
    return word >= 0 && word < register_file_words ? r.words[word] : 0;
}
bool symbols_ccomp() { return sys_on(system_state().debugger.system, so_ccomp); }
// Offsets inside compressed code count instructions ("3i").
int symbols_instruction_offset(char* out, uint32_t symbol_start, uint32_t address, uint32_t access_class) {
    return dis_lookup_symbol_cache(system_state().lists.disasm, out, symbol_start, address, access_class);
}

// SETUP.PreFetch: the prefetch-safe part of symbol ranges (Y.PRANGE).
int symbols_prefetch_alignment() { return int(system_state().debugger.setup.alignment); }
uint32_t symbols_prefetch_size() { return system_state().debugger.setup.prefetch; }
// Forgotten lookups: the state line's program-counter text names the
// symbol at the PC, so it is built again.
void symbols_lookups_dropped() { system_state().debugger.device.line.valid = false; }

// Target memory for the dynamic-type rules: a failed read (an error of the
// access) reads nothing.
uint32_t symbols_read_target(uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length) {
    address_value a{};
    a.offset = offset;
    a.mode = access_class;
    try {
        return mem_read(system_state().debugger, a, length, 0, out) == link_result_done ? length : 0;
    } catch (const command_abort&) {
        return 0;
    }
}
int symbols_byte_order(uint32_t) { return target_byte_order(system_state().debugger); }

// The symbolic form of saved addresses: the reference of the symbol that
// starts exactly at the address.
bool symbol_line_at(void* symbols, const address_value& at, std::string& out) {
    symdb_state& st = *static_cast<symdb_state*>(symbols);
    address_value a = at;
    address_to_internal_units(a);
    char text[symtext_path_size];
    const int n = format_address_with_line(st, text, a.offset, a.mode);
    if (n <= 0) return false;
    out.assign(text, size_t(n));
    return true;
}

bool symbol_name_at(void* symbols, const address_value& at, std::string& out) {
    symdb_state& st = *static_cast<symdb_state*>(symbols);
    address_value a = at;
    address_to_internal_units(a);
    const symdb_symbol* s = find_symbol_starting_at(st, a.offset, a.mode);
    if (!s) return false;
    char text[symtext_path_size];
    const int n = format_symbol_reference(st, text, s, a.offset, a.mode);
    if (n <= 0) return false;
    out.assign(text, size_t(n));
    return true;
}

// The OS device's SETUP commands at the end of the debugger's: one
// "  other  " key that opens them.
constexpr command_record os_setup_include() {
    command_record r = cmd_include(setup_command_table).label("  other  ");
    r.help = ":setup";
    return r;
}

// SETUP of the debugger: the list windows' rows, the memory views', the
// Var views' and the debugger core's, then the OS device's.
constexpr command_record debugger_setup[] = {
    cmd_header(),
    cmd_include(data_tables<system_data>::setup_rows),
    cmd_include(var_tables<system_hll>::setup_rows),
    cmd_include(symbol_tables<system_symbols>::setup_rows),
    cmd_include(list_tables<system_lists>::setup),
    os_setup_include(),
    cmd_end(),
};

// The Data group: the memory commands and the list windows.
constexpr command_record debugger_data_root[] = {
    cmd_header(),
    cmd_include(data_tables<system_data>::root),
    cmd_include(list_data_tables<system_lists, system_symbols, data_tables<system_data>::apu_data_rows>::data_rows),
    cmd_include(asm_command_tables<system_lists, system_symbols>::data_rows),
    cmd_end(),
};

// The Register group: the register commands and the memory commands' row.
constexpr command_record debugger_register_root[] = {
    cmd_header(),
    // The group alone opens the Register window.
    cmd_command("VIEW", register_view_command, "emu:r."),
    cmd_include(register_tables<system_hll>::rows),
    cmd_include(data_tables<system_data>::register_rows),
    cmd_end(),
};

// The PER group: the peripheral windows' rows and the memory commands'.
constexpr command_record debugger_per_root[] = {
    cmd_header(),
    cmd_include(per_window_rows),
    cmd_include(data_tables<system_data>::per_rows),
    cmd_end(),
};

// The APU group: the unit's own commands, then the list windows' rows with
// the Data sub-group (the dump, LOAD and Set, then List).
constexpr command_record debugger_apu_data_rows[] = {
    cmd_include(data_tables<system_data>::apu_data_rows),
    cmd_include(apu_data_set_rows),
    cmd_end(),
};
constexpr command_record debugger_apu_root[] = {
    cmd_header(),
    cmd_include(apu_command_rows),
    cmd_include(list_data_tables<system_lists, system_symbols, debugger_apu_data_rows>::apu_rows),
    cmd_end(),
};

// The FLASH group: the flash commands and the flash access sequences.
constexpr command_record debugger_flash_root[] = {
    cmd_header(),
    cmd_include(flash_tables<system_flash>::root),
    cmd_include(access_tables<system_data>::flash_rows),
    cmd_end(),
};

// JAVA: the disassembler's VMTYPE and the Java map.
constexpr command_record debugger_java[] = {
    cmd_header(),
    cmd_include(list_tables<system_lists>::java),
    cmd_include(java_tables<system_java>::rows),
    cmd_end(),
};

constexpr command_record debugger_top[] = {
    // The groups of the debugger core join here as they are built.
    cmd_include(emulate_table),
    cmd_include(debugger_core_commands),
    // Found before the list windows' own SETUP group, which it holds.
    cmd_subtable("SETUP", debugger_setup, "emu:setup"),
    cmd_include(symbol_tables<system_symbols>::group),
    cmd_include(sim_tables<system_sim>::group),
    cmd_include(vm_group),
    cmd_include(trace_tables<system_trace>::groups),
    cmd_include(name_tables<system_trace>::groups),
    cmd_include(kordian_tables<system_trace, system_kordian>::groups),
    cmd_include(analyzer_tables<system_trace, system_cts>::groups),
    cmd_include(busana_tables::groups),
    cmd_include(list_tables<system_lists>::groups),
    cmd_subtable({"J", "JAVA"}, debugger_java, "emu:j"),
    cmd_group({"D", "DATA"}, debugger_data_root, "emu:d"),
    cmd_include(data_tables<system_data>::other_groups),
    // Typed only: the softkey row of the top level stays as it was.
    cmd_group("PER", debugger_per_root, "emu:per").no_softkey(),
    cmd_include(data_tables<system_data>::map_group),
    cmd_include(counter_debugger_group),
    cmd_include(emu_unit_groups),
    // After the emulator's PULSE: the probe's pulse group answers to PULSE
    // only while that one is not valid.
    cmd_include(sx_pulse_probe_rows),
    cmd_include(sx_pattern_probe_rows),
    cmd_include(sx_pod_probe_rows),
    // The PROBE method's own group, where its stored settings replay.
    cmd_include(sx_probe_method_rows),
    cmd_group("FLASH", debugger_flash_root, "emu:flash").no_softkey(),
    cmd_include(flashfile_tables<system_flash>::group),
    cmd_include(access_tables<system_data>::flag_group),
    cmd_include(runtime_tables<system_data>::group),
    cmd_include(task_tables<system_tasks>::group),
    cmd_include(ext_tables<system_extension>::group),
    cmd_include(perf_tables<system_perf>::group),
    cmd_include(term_command_rows),
    cmd_include(marks_tables<system_marks>::groups),
    cmd_include(cts_group_tables<system_cts, cts_view_tables<system_trace, system_cts>>::groups),
    cmd_group("APU", debugger_apu_root, "emu:apu"),
    // Typed only until the Register window brings the group its softkey.
    cmd_group({"R", "REGISTER"}, debugger_register_root, "emu:r").no_softkey(),
    cmd_include(var_tables<system_hll>::group),
    // No function here; the CPU selection unlocks it.
    cmd_group("THREAD", thread_commands, "emu:thread.").no_softkey().starts_locked(),
    cmd_group("FPU", fpu_commands, "emu:fpu.").no_softkey().starts_locked(),
    // Unlocked by the CPU selection on cores with AltiVec or SPE.
    cmd_group("VPU", vpu_commands, "emu:vpu.").no_softkey().starts_locked(),
    cmd_group("SPE", spe_commands, "emu:spe.").no_softkey().starts_locked(),
    // Unlocked by the CPU selection on the families with cache views.
    cmd_group("CACHE", cache_commands, "emu:cache").no_softkey().starts_locked(),
    cmd_group("MMU", mmu_commands, "emu:mmu").no_softkey(),
    // Unlocked by the CPU selection on CPUs with a TPU.
    cmd_group("TPU", tpu_commands, "emu:tpu").no_softkey().starts_locked(),
    cmd_include(debugger_reset_commands),
    cmd_include(debugger_store_commands),
    cmd_end(),
};

// The online help's hooks: the debugger's help names (its CPU family and
// processor) for "+" topics, the help topic and command of a menu item, and
// the help topics of the elements of dialog programs.
void help_install() {
    help_lookup().hooks.device_names = [](std::string& family, std::string& processor) {
        family.clear();
        processor.clear();
        if (devreg().current != debugger_device()) return;
        family = cpu_get_short_name(system_state().debugger);
        processor = cpu_get_display_name(system_state().debugger);
    };
    help_lookup().hooks.menu_item = [](int item, std::string& topic, std::string& command) {
        const int first = proto::menu_event_base + proto::cmd_item_first;
        const menu_node* n = item >= first ? menu_find_item(system_menus(), uint32_t(item - first)) : nullptr;
        if (!n) return false;
        topic = n->help ? n->help : "";
        command = n->command ? n->command : "";
        return true;
    };
    help_lookup().hooks.dialog_element = dialog_element_help;
}

// The OS device's top table with the menu commands in their places (and
// the HELP group in the place of the head table's stand-in).
constexpr command_record os_top[] = {
    cmd_include(device_prefix_table),
    cmd_include(help_group_rows),
    cmd_include(os_file_table),
    cmd_include(window_os_commands),
    cmd_include(os_script_table),
    cmd_include(os_general_head),
    cmd_include(print_os_commands),
    cmd_include(os_general_rest),
    cmd_include(menu_tables<system_menus>::group),
    cmd_include(dialog_group_table),
    cmd_include(os_dialog_rest),
    cmd_include(player_command_rows),
    cmd_include(menu_tables<system_menus>::bars),
    cmd_include(os_general_tail),
    cmd_end(),
};

}  // namespace

system_record& system_state() {
    static system_record s;
    return s;
}

symdb_state& system_symbols() { return system_state().symbols; }
debugger_state& system_debugger() { return system_state().debugger; }
sim_target& system_sim() { return system_state().sim; }
code_lists& system_lists() { return system_state().lists; }
hll_state& system_hll() { return system_state().hll; }
menu_state& system_menus() { return system_state().menus; }
flash_module& system_flash() { return system_state().flash; }
kordian_method& system_kordian() { return system_state().kordian; }

void system_record_reset() {
    system_record& s = system_state();
    menu_state_reset(s.menus);
    debugger_state_reset(s.debugger);
    symdb_reset(s.symbols);
    code_lists_reset(s.lists);
    data_state_reset(s.data);
    load_job_reset(s.load);
    s.load.frame = load_frame_state{};
    hll_state_reset(s.hll);
    var_format_defaults_init(s.hll);
    trace_reset(s);
    flash_module_reset(s.flash);
    flashfile_reset(s.flash);
    task_reset(s);
    java_reset(s);
}

namespace {
const expr_function_record* var_and_data_functions();

// Remote-control peers that asked for run-state notices hear when the
// target starts and when its stop has been processed.
void (*notices_earlier_run_notify)(debugger_state& d, int kind) = nullptr;
void (*notices_earlier_stop_notify)(debugger_state& d, bool begin) = nullptr;

void remote_notices_run(debugger_state& d, int kind) {
    if (notices_earlier_run_notify) notices_earlier_run_notify(d, kind);
    if (kind == run_notify_go) release_remote_channels();
}

void remote_notices_stop(debugger_state& d, bool begin) {
    if (notices_earlier_stop_notify) notices_earlier_stop_notify(d, begin);
    if (!begin) release_remote_channels();
}

void remote_notices_install(debugger_state& d) {
    if (d.run.run_notify != remote_notices_run) notices_earlier_run_notify = d.run.run_notify;
    d.run.run_notify = remote_notices_run;
    if (d.run.stop_notify != remote_notices_stop) notices_earlier_stop_notify = d.run.stop_notify;
    d.run.stop_notify = remote_notices_stop;
}
}  // namespace

void system_install_services(system_record& s) {
    symdb_services symbols = symdb_default_services;
    symbols.poll_link = link_poll_throttled;
    symbols.user_break = symbols_user_break;
    symbols.show_busy = ui_set_busy;
    symbols.address_widths_changed = symbols_space_mode;
    symbols.default_program_class = symbols_program_class;
    symbols.register_word = symbols_register_word;
    symbols.parse_register_name = register_parse_name;
    symbols.ccomp_enabled = symbols_ccomp;
    symbols.prefetch_alignment = symbols_prefetch_alignment;
    symbols.prefetch_size = symbols_prefetch_size;
    symbols.lookup_caches_dropped = symbols_lookups_dropped;
    symbols.instruction_offset_text = symbols_instruction_offset;
    symbols.read_target = symbols_read_target;
    symbols.target_byte_order = symbols_byte_order;
    symbols.load_warning = symbols_load_warning;
    symbols.load_abort_out_of_memory = symbols_load_out_of_memory;
    symbols.symbols_cleared = symbols_cleared;
    // The symbol-dependent views draw again on the next update.
    symbols.symbols_changed = [] {
        for (window_record* w : windows().list) w->update_flags |= wu_redraw;
    };
    // sYmbol.RESet: the settings derived from the SYStem options (the
    // address spaces among them) are taken again.
    symbols.symbol_system_reset = [] { apply_system_settings(system_state().debugger); };
    symbols.load_asap2 = asap_add_info_command;
    symbols.take_block = [](std::string& text) { return script_take_block(text, false); };
    symbols.put_type_description = [](symdb_type* t) { var_put_type_description(system_hll(), t, 0, 4000, -1); };
    symbol_links_install(symbols);
    s.symbols.services = symbols;
    s.hll.symbols = &s.symbols;
    s.hll.debugger = &s.debugger;
    frame_diag_register(s.hll);
    s.hll.services.device_functions = debugger_functions;
    s.hll.services.register_snapshot = register_snapshot;
    s.hll.services.register_swap = register_swap;
    s.hll.services.log_polling = variable_log_polling;
    s.hll.services.value_tip = var_value_tip_bound<system_hll>;
    s.debugger.addresses.symbols = {symbol_name_at, &s.symbols, symbol_line_at};
    data_install(s);
    lists_install(s);
    trace_install(s);
    s.trace.analyzer_trace_group = analyzer_tables<system_trace, system_cts>::trace_hook;
    trigger_install(s);
    perf_install(s);
    term_install(s);
    expr_set_main_table(diag_function_rows());
    marks_install(s);
    coverage_install(s);
    profile_install(s);
    cts_install(s);
    cts_views_install(s);
    cts_eval_install(s);
    cts_list_install(s);
    task_state_install(s);
    jtag_install();
    task_install(s);
    java_install(s);
    apu_install(s);
    vm_install(s);
    synch_install(s);
    runtime_install(s);
    remote_notices_install(s.debugger);
    s.tasks.functions = task_function_rows<system_tasks, var_and_data_functions>::rows;
    help_install();
}

namespace {
// The processor-unit views' functions, then the memory and data ones.
const expr_function_record* cpuview_and_data_functions() { return cpuview_function_rows<data_functions>::rows; }
// The V.* functions, then those.
const expr_function_record* var_and_data_functions() {
    return var_function_rows<system_hll, cpuview_and_data_functions>::rows;
}
// The four TASK.F slots, then those.
const expr_function_record* task_and_var_functions() {
    return task_function_rows<system_tasks, var_and_data_functions>::rows;
}
// The trace methods' T.* and O.* functions, then those.
const expr_function_record* kordian_and_var_functions() {
    return kordian_function_rows<system_kordian, task_and_var_functions>::rows;
}
const expr_function_record* trace_and_var_functions() {
    return trace_function_rows<system_trace, kordian_and_var_functions>::rows;
}
const expr_function_record* counter_and_trace_functions() {
    return counter_function_rows<trace_and_var_functions>::rows;
}
const expr_function_record* term_and_trace_functions() { return term_function_rows<counter_and_trace_functions>::rows; }
// The PROBE method's PROBE.* functions, then those.
const expr_function_record* probe_and_term_functions() {
    return sx_probe_function_rows<term_and_trace_functions>::rows;
}
const expr_function_record* analyzer_and_trace_functions() { return busana_function_rows<probe_and_term_functions>::rows; }
}  // namespace

const expr_function_record* debugger_functions() {
    return symbol_function_rows<system_symbols, analyzer_and_trace_functions>::rows;
}

void run_queued_symbol_commands() {
    symdb_run_queued_commands(system_symbols(), [](const char* text) {
        try {
            cmd_execute(text);
        } catch (const command_abort&) {
            // The command showed its error; the ones behind it still run.
        }
    });
}

const command_record* debugger_top_table() { return debugger_top; }
const command_record* os_top_table() { return os_top; }

}  // namespace ksx
