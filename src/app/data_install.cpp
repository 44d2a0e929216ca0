#include "app/data_install.h"
#include "app/trace_install.h"
#include "app/task_install.h"

#include <algorithm>
#include <cstring>

#include "app/system_record.h"
#include "core/msgtext.h"
#include "core/timing.h"
#include "cpuviews/register_window.h"
#include "expr/access_classes.h"
#include "data/access_commands.h"
#include "data/data_state.h"
#include "cpuviews/register_images.h"
#include "debug/breakpoints.h"
#include "data/data_sum.h"
#include "data/map_allocate.h"
#include "data/map_commands.h"
#include "data/graph_window.h"
#include "data/memory_functions.h"
#include "debug/bp_run.h"
#include "debug/debugger_functions.h"
#include "debug/remote_debug.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "data/modify_dialog.h"
#include "data/range_access.h"
#include "debug/address_classes.h"
#include "hll/var_dump.h"
#include "hostcmd/file_view.h"
#include "hll/var_symbolic.h"
#include "data/runtime_commands.h"
#include "hll/var_table.h"
#include "screen/win_output.h"

namespace ksx {
namespace {

data_state& data() { return system_state().data; }

// The memory layer's view of the map: the attributes of the block and the
// length cut at its end.
uint32_t map_lookup_hook(debugger_state&, const address_value& a, uint32_t* length) {
    uint32_t left = 0;
    const uint32_t attributes = map_lookup_block(data().map, a, &left, nullptr);
    if (length) *length = std::min(*length, left);
    return attributes;
}

bool map_active_hook(debugger_state&) { return true; }

bool map_emulation_hook(debugger_state&, const address_value& a) {
    address_value out{};
    return (map_translate_address(data().map, a, out, nullptr) & map_translated) != 0;
}

// A write into emulation memory goes to the modules that hold it, piece by
// piece as the translation allows.
int map_emulation_write_hook(debugger_state& d, const address_value& a, const uint8_t* bytes, uint32_t length,
                             int width) {
    uint32_t done = 0;
    while (done < length) {
        address_value at = a;
        at.offset += done;
        address_value out{};
        uint32_t n = 0;
        if (!(map_translate_address(data().map, at, out, &n) & map_translated)) return done ? emu_err_no_memory : 0;
        n = std::min({n, length - done, uint32_t(link_transfer_small)});
        link_request& r = link_request_alloc(d);
        link_request_fill(r, link_code_write_memory, 0, out.offset, 0, n, width);
        link_set_param(r, 2, out.mode);
        std::memcpy(link_data(r), bytes + done, n);
        const uint8_t result = map_module_access(d, data().map, r);
        if (result != link_result_done) return result;
        done += n;
    }
    return link_result_done;
}

int cache_read_hook(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length, int width) {
    return mem_cache_lookup_read(d, data().cache, data().map, a, out, length, width);
}
void cache_store_hook(debugger_state& d, const address_value& a, const uint8_t* bytes, uint32_t length) {
    mem_cache_store(d, data().cache, data().map, a, bytes, length);
}
void cache_invalidate_hook(debugger_state& d, const address_value& a, uint32_t length) {
    mem_cache_write_invalidate(d, data().cache, a, length);
    // The Register window's stack column may show the bytes written.
    register_views_memory_written();
}

// A SYStem mode change: the user access routine waits for Data.USRACCESS
// again, stopped sequences are re-armed, the FLAG group follows the flag
// memory, and a system that came up stopped runs the STARTUP sequence.
void access_mode_change(debugger_state& d) {
    usr_access_disable(data().usr);
    flag_reset(data(), d);
    seq_resend_all(data().access, d);
    if (d.target.system_state >= system_state_up && d.target.run_state == run_stopped)
        startup_run(data().access, d);
}

// The access sequences' events.
void timer_service_hook(debugger_state& d) { seq_timer_tick(data().access, d); }
void stop_sequences_hook(debugger_state& d) { epilog_run(data().access, d); }
int prolog_hook(debugger_state& d) {
    prolog_run(data().access, d);
    return 0;
}
bool soft_sequences_on_hook(debugger_state&) { return seq_soft_enabled(data().access); }
void soft_sequences_run_hook(debugger_state& d, int event) {
    seq_enabled_run(data().access, d, event == 0 ? seq_softprolog : seq_softepilog);
}
void routine_setup_hook(debugger_state& d, uint32_t entry, uint32_t return_address, uint32_t work_area,
                        uint32_t area_size, uint32_t extra_size) {
    target_routine_setup(d, entry, return_address, work_area, area_size, extra_size);
}
int user_read_hook(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length, int width) {
    return usr_access_read(data().usr, d, a, out, length, width);
}
int user_write_hook(debugger_state& d, const address_value& a, const uint8_t* bytes, uint32_t length, int width) {
    return usr_access_write(data().usr, d, a, bytes, length, width);
}

// The target runs or was reset: the caches forget what it may change.
void run_notify_hook(debugger_state&, int kind) {
    trace_run_notify(kind);
    task_run_notify(kind);
    if (kind == run_notify_go || kind == run_notify_poll_running || kind == run_notify_mode_change)
        mem_cache_invalidate(data().cache);
    if (kind == run_notify_mode_change) access_mode_change(system_state().debugger);
}

// A stop, a step: the memory views start a new refresh cycle (spotlight
// ages advance once per cycle).
void memory_views_refresh_hook(debugger_state&) {
    ++data().dump.refresh_cycle;
    register_views_execution_seen();
}

// Data.LOG: the memory layer's and the run control's accesses.
// The last access the memory layer logged, when it was a write: its bytes
// come with the completion and update the access sequences' saved values.
struct pending_write {
    bool open = false;
    address_value address{};
};
pending_write& last_write() {
    static pending_write w;
    return w;
}

void access_log_hook(debugger_state&, const address_value& a, uint32_t length, int width, int kind) {
    last_write() = {kind == mak_write, a};
    const int logged = kind == mak_write ? dlk_write : kind == mak_softbp ? dlk_softbp : dlk_read;
    data_log_record_access(data().log, &a, length, width, logged, ticks_ms());
}

void access_log_complete_hook(debugger_state& d, const uint8_t* bytes, uint32_t length) {
    if (last_write().open && bytes) seq_saved_update_on_write(data().access, last_write().address, length, bytes);
    last_write().open = false;
    data_log_complete(data().log, d, bytes, length);
}

void access_log_error_hook(debugger_state& d, int code) {
    const msgtext_entry* m = d.error.key.empty() ? nullptr : msgtext_find(d.error.key.c_str());
    data_log_stop_on_error(data().log, code, m ? m->text : d.error.short_text);
}

void access_log_go_hook(debugger_state&, int) {
    data_log_record_access(data().log, nullptr, 0, 0, dlk_go, ticks_ms());
}

// A mode change resets, starts or releases the target.
void access_log_mode_hook(debugger_state&) {
    data_log_record_access(data().log, nullptr, 0, 0, dlk_reset, ticks_ms());
}

void access_log_stop_hook(debugger_state& d, uint32_t pc) {
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = pc;
    a.mode = d.registers.words[regw::program_class];
    data_log_record_access(data().log, &a, 0, 0, dlk_break, ticks_ms());
}

// Var.DUMP: the dump window of kind 1; its expressions are the HLL layer's.
void variable_dump_hook(const cmd_call& call) { data_dump_open(data(), range_debugger(call), dump_variable); }

// The Find dialog over a Var table's array (the data class resolved).
void find_in_memory_hook(uint32_t first, uint32_t last, uint32_t access_class) {
    debugger_state& d = system_state().debugger;
    address_value start{}, end{};
    start.kind = end.kind = adr_kind_std;
    start.offset = first;
    end.offset = last;
    start.mode = end.mode = access_class;
    resolve_data_class(start, d.registers.words[regw::program_class], d.registers.words[regw::data_class]);
    end.mode = start.mode;
    data_find_dialog(data(), d, &start, &end);
}

int variable_parse_hook(void (*read_options)(void*), void* context, std::shared_ptr<void>* list,
                        address_value* address) {
    std::unique_ptr<var_dump_list> made;
    const int n = var_dump_parse_expressions(system_state().hll, read_options, context, &made, address);
    if (made) *list = std::shared_ptr<var_dump_list>(std::move(made));
    return n;
}

int variable_refresh_hook(void* list, address_value* first, uint32_t* words) {
    return var_dump_refresh_addresses(system_state().hll, *static_cast<var_dump_list*>(list), first, words);
}

// Var.DRAW: the graph window of the memory views, as a variable graph.
void variable_graph_hook(const address_value* starts, const address_value* ends, int traces, fp_value scale,
                         fp_value offset, uint32_t stride, int element_size, uint32_t format, int style, bool log,
                         int xy) {
    graph_request r;
    r.traces = std::clamp(traces, 1, graph_traces_max);
    for (int i = 0; i < r.traces; ++i) {
        r.starts[i] = starts[i];
        r.ends[i] = ends[i];
    }
    r.scale = scale;
    r.offset = offset;
    r.stride = stride;
    r.element_size = element_size;
    r.format = format;
    r.draw_mode = style;
    r.variable = true;
    r.log = log;
    r.xy = xy;
    graph_open(data(), system_state().debugger, r);
}

// The Var format of the memory views: the variable item at the address,
// drawn into text.
int view_variable_hook(const address_value& a, char* out, int max) {
    const win_output_state saved = output();
    std::memset(out, ' ', size_t(max));  // columns the renderer steps over
    win_select_text_buffer(out, max);
    out_position(0, 0);
    try {
        var_put_data_marker_at(system_state().hll, a.offset, a.mode);
    } catch (...) {
        output() = saved;
        throw;
    }
    const int n = std::clamp(output().column, 0, max);
    output() = saved;
    out[n] = 0;
    return n;
}

}  // namespace

data_state& system_data() { return system_state().data; }

namespace {
void fn_sum_bound(expr_value* r, void* const*) { fn_data_sum(system_data(), r); }
void fn_rom_size_bound(expr_value* r, void* const*) { r->i = int64_t(map_rom_size(system_data().map)); }
template <int index>
void fn_runtime_bound(expr_value* r, void* const*) {
    r->i = runtime_builtin(system_data().runtime, system_state().debugger, index);
}
}  // namespace

const expr_function_record* data_functions() {
    return memory_function_rows(
        runtime_function_rows(fn_runtime_bound<rtv_actual>, fn_runtime_bound<rtv_last_start>, fn_runtime_bound<rtv_ref_a>,
                              fn_runtime_bound<rtv_ref_b>,
                              data_state_function_rows(fn_sum_bound, fn_rom_size_bound, debugger_function_table())));
}

void data_install(system_record& s) {
    remote_debug_hooks().next_mapped = [](uint32_t address, uint32_t* start, uint32_t* end) {
        return map_next_mapped(data().map, address, start, end);
    };
    // The map follows the address bits of the selected CPU.
    s.debugger.services.cpu_address_mask = [](debugger_state&, uint32_t mask) { map_fold_address_mask(data().map, mask); };
    memory_neighbours& m = s.debugger.memory.services;
    m.map_lookup = map_lookup_hook;
    m.map_active = map_active_hook;
    m.map_emulation = map_emulation_hook;
    m.map_emulation_write = map_emulation_write_hook;
    m.cache_read = cache_read_hook;
    m.cache_store = cache_store_hook;
    m.cache_invalidate = cache_invalidate_hook;
    m.access_log = access_log_hook;
    m.access_log_complete = access_log_complete_hook;
    m.access_log_error = access_log_error_hook;
    m.user_read = user_read_hook;
    m.user_write = user_write_hook;
    s.debugger.services.data_timer_service = timer_service_hook;
    s.debugger.run.stop_sequences = stop_sequences_hook;
    s.debugger.run.prolog_sequence_run = prolog_hook;
    // A single step runs the target too: PROLOG first.
    s.debugger.run.soft_prolog_sequences = [](debugger_state& d) { prolog_run(data().access, d); };
    s.debugger.bp.services.soft_sequences_on = soft_sequences_on_hook;
    // MAP.BONCHIP ranges take on-chip breakpoints only.
    s.debugger.bp.services.map_attributes = [](debugger_state& d, const address_value& a) {
        return map_lookup_hook(d, a, nullptr);
    };
    s.debugger.bp.services.soft_sequences_run = soft_sequences_run_hook;
    s.data.access.routine = {routine_setup_hook, target_routine_restore};
    s.data.usr.services = {routine_setup_hook, target_routine_restore};
    s.data.flag.group_table = access_tables<system_data>::flag_group;
    // DUMP without a file name opens at the last program-load error.
    file_view_hooks().load_error_position = [](std::string* file, uint64_t* position) {
        const load_frame_state& f = system_state().load.frame;
        *file = f.last_error_file;
        *position = f.last_error_position;
        return !f.last_error_file.empty();
    };
    s.debugger.run.access_log_go = access_log_go_hook;
    s.debugger.run.access_log_stop = access_log_stop_hook;
    s.debugger.run.access_log_mode = access_log_mode_hook;
    s.debugger.run.run_notify = run_notify_hook;
    s.debugger.run.memory_views_refresh = memory_views_refresh_hook;
    s.data.variables = {variable_parse_hook, variable_refresh_hook};
    s.data.view_variables = {view_variable_hook};
    s.hll.services.variable_dump = variable_dump_hook;
    s.hll.services.graph_open = variable_graph_hook;
    var_table_find_in_memory = find_in_memory_hook;
    s.data.load = &s.load;
    s.data.symbols = &s.symbols;
    s.load.symbols = &s.symbols;
}

}  // namespace ksx
