#include "app/probe_install.h"
#include "app/debugger_install.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/apu_install.h"
#include "devices/counter/counter.h"
#include "devices/dravonel/dravonel_probe.h"
#include "base/bytes.h"
#include "debug/emu_errors.h"
#include "debug/emulator_map.h"
#include "debug/link_requests.h"
#include "debug/emulator_system.h"
#include "debug/forward_backend.h"
#include "devices/emulator/emu_units.h"
#include "app/trace_install.h"
#include "app/probe_groups.h"
#include "app/perf_install.h"
#include "app/marks_install.h"
#include "app/ose_client_bridge.h"
#include "app/cts_install.h"
#include "cts/cts_cache_commands.h"
#include "app/jtag_install.h"
#include "perf/perf_commands.h"
#include "hostcmd/term/term.h"
#include "hostcmd/term/term_commands.h"

#include "app/host_lines.h"
#include "app/system_record.h"
#include "core/message.h"
#include "core/probe_interface.h"
#include "debug/probe_dispatch.h"
#include "link/probe_device_link.h"
#include "disasm/dis_ccomp.h"
#include "cpuviews/cache_views.h"
#include "cpuviews/mmu_commands.h"
#include "data/memory_cache.h"
#include "cpuviews/thread_views.h"
#include "cpuviews/tpu/tpu_commands.h"
#include "cpuviews/vector_views.h"
#include "core/driver.h"
#include "core/link_sampler.h"
#include "core/services.h"
#include "menus/menu_commands.h"
#include "debug/bp_commit.h"
#include "debug/bp_run.h"
#include "debug/run_commands.h"
#include "debug/debugger_device.h"
#include "debug/module_bus.h"
#include "hostcmd/bus/bus.h"
#include "hostcmd/diag_commands.h"
#include "debug/sim_breakpoints.h"
#include "debug/cache_access.h"
#include "debug/flash_step.h"
#include "debug/cache_model.h"
#include "debug/cpu_profile.h"
#include "sim/sim_cache.h"
#include "sim/sim_ccomp.h"
#include "debug/run_control.h"
#include "platform/posix_library.h"
#include "debug/spr_read.h"
#include "debug/frame_standin.h"
#include "cpuviews/register_commands.h"
#include "cpuviews/register_images.h"
#include "hll/var_selection.h"
#include "core/recovery.h"
#include "cpuviews/register_window.h"
#include "hll/frame_unwind.h"
#include "hll/var_functions.h"
#include "hll/var_log.h"
#include "hll/var_run_condition.h"
#include "debug/go_till.h"
#include "debug/target_memory.h"
#include "disasm/dis_decode.h"
#include "disasm/dis_format.h"
#include "disasm/dis_frame.h"
#include "disasm/dis_state.h"
#include "symbols/name_lookup.h"
#include "symbols/autoload_commands.h"
#include "cli/interp.h"
#include "symbols/symbol_breaks.h"
#include "symbols/symbol_browser.h"
#include "symbols/symbol_commands.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtext.h"
#include "script/script_commands.h"
#include "script/script_macros.h"
#include "symbols/symdb_delete.h"
#include "debug/spr_hooks.h"
#include "debug/watchdog.h"
#include "sim/sim_backend.h"
#include "sim/sim_debug.h"
#include "symbols/symdb_files.h"
#include "sim/sim_services.h"
#include "simul/simul_sim.h"
#include "core/input_queue.h"
#include "core/timing.h"
#include "app/lists_install.h"
#include "debug/system_modes.h"
#include "debug/system_settings.h"
#include "hostcmd/version_report.h"
#include "platform/posix_shared.h"
#include "simcmd/sim_commands.h"
#include "simul/simul_models.h"
#include "simul/simul_ccsr.h"
#include "simul/simul_edma.h"
#include "simul/simul_onchip_flash.h"
#include "simul/simul_time.h"
#include "data/memory_map.h"
#include "simul/simul_bus.h"
#include "simul/simul_run.h"
#include "core/screen_state.h"
#include "flash/flash_commands.h"
#include "flash/flashfile.h"
#include "flash/flash_write.h"
#include "platform/posix_code_memory.h"
#include "sim/sim_core.h"
#include "sim/sim_jit.h"

namespace ksx {
namespace {

// Flash programming on the debugger's paths: the memory layer's host copy,
// the flush before a go, the breakpoint commit's questions, the reset list.
int flash_write_hook(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t n, int width) {
    return flash_memory_write(system_flash(), d, a, data, n, width);
}
int flash_read_hook(debugger_state& d, const address_value& a, uint8_t* out, uint32_t n, int width) {
    return flash_memory_read(system_flash(), d, a, out, n, width);
}
void flash_flush_hook(debugger_state& d) { flash_auto_flush(system_flash(), d); }
void flash_off_hook(debugger_state&) { flash_program_off(system_flash()); }
// A step at a PC in a block FLASH.AUTO collects writes for runs a copy of
// the instruction in FLASH.TARGET's code area.
bool flash_step_relocation_hook(debugger_state& d, uint32_t* copy_end, uint32_t* next_address) {
    const flash_module& f = system_flash();
    if (f.mode != flash_auto || !f.target.code_set) return false;
    address_value pc{};
    pc.offset = d.registers.words[regw::pc];
    pc.mode = d.registers.words[regw::program_class];
    uint32_t length = 0;
    const int i = flash_block_lookup(f, pc, &length);
    if (i < 0 || f.blocks[size_t(i)].state != flash_auto) return false;
    return flash_step_relocate(d, {f.target.code, uint32_t(std::max(f.target.image_size, 0))}, copy_end,
                               next_address);
}
void flash_step_restore_hook(debugger_state& d) { flash_step_restore(d); }

// The counter module of the in-circuit emulator sits on its module bus:
// its requests go over the probe link to the main module (driver function
// 0, no module address) in the counter's own layout, and the reply comes
// back in the counter's record. A request the link could not deliver
// comes back with its result byte not 1 (the counter then reads nothing).
// The network link kind of an Ethernet probe that reaches its module bus
// (kind 3 would not).
constexpr int probe_network_link_kind = 2;
void counter_module_request(void*, uint8_t* record, uint32_t length) {
    auto r = std::make_unique<link_request>();
    std::memcpy(r->bytes, record, std::min<uint32_t>(length, crq_record_size));
    link_set_result(*r, 0);
    zembal_request(*r, request_length(length, crq_reply_length), probe_main_module);
    std::memcpy(record, r->bytes, crq_record_size);
}
// The debugger's counter copies reach the module over the probe link while
// the in-circuit emulator or a probe with a controller is the back-end (the
// module on the probe's bus, which also sees the trace port's signals),
// else the simulated module.
void counter_link_route(const debugger_state& d) {
    counter_link& l = counters().link;
    if ((d.backend.flags & (bf_ice | bf_controller)) && probe_device_present()) {
        l.open = true;
        l.network = probe_interface().ethernet;
        l.network_kind = l.network ? probe_network_link_kind : 0;
        l.parallel_mode = 0;
        l.link_kind = 0;
        l.request = counter_module_request;
        l.self = nullptr;
    } else if (l.request == counter_module_request) {
        counter_link_simulated();
    }
}

// The exception and pulse unit's requests (the set-up, the single pulses)
// go to the in-circuit emulator over the probe link while it is the
// back-end; the realised times come back in the record. Else the unit is
// the simulated one.
constexpr uint32_t emu_unit_reply_length = eur_data_at + 16;
int emu_unit_request(void*, uint8_t* record, uint32_t length) {
    auto r = std::make_unique<link_request>();
    const uint32_t n = std::min<uint32_t>(length, uint32_t(sizeof r->bytes));
    std::memcpy(r->bytes, record, n);
    const uint32_t reply = std::min<uint32_t>(std::max(length, emu_unit_reply_length), uint32_t(sizeof r->bytes));
    const uint8_t result = link_request_relay(system_state().debugger, *r, n, reply);
    const uint32_t back = std::min(n, reply);
    if (result == link_result_done && back > link_field::data)
        std::memcpy(record + link_field::data, r->bytes + link_field::data, back - link_field::data);
    return result;
}
void emu_units_route(const debugger_state& d) {
    emu_unit_link& l = emu_units().link;
    if ((d.backend.flags & bf_ice) && probe_device_present()) {
        l.emu_request = emu_unit_request;
    } else if (l.emu_request == emu_unit_request) {
        l.emu_request = emu_units_sim_emu_request;
    }
}
int flash_mode_hook(debugger_state&) { return system_flash().mode; }
// The run-to-targets stepping gives up the on-chip-only temporary
// breakpoints after its hundred steps while FLASH.AUTO programs.
bool flash_auto_hook(debugger_state&) { return system_flash().mode == flash_auto; }
bool flash_changed_hook(debugger_state&, const address_value& a) {
    return flash_auto_range_changed(system_flash(), a, 4);
}
void flash_reset_hook(debugger_state& d, int) {
    flash_reset(system_flash(), d);
    flashfile_reset(system_flash());
    perf_settings_defaults(system_perf());
    marks_install_reset();
    cts_reset_settings(system_cts());
    term_reset_command(term());
    counters().backend_flags = [] { return system_state().debugger.backend.flags; };
    // The emulator line's event counter counts the source selected (request 22).
    counters().emu_source_request = [](int index, int prescaler) {
        emulator_request_22(system_state().debugger, uint8_t(index), uint8_t(prescaler));
    };
    counters().emu_event_request = [](int code) {
        emulator_counter_event_request(system_state().debugger, uint8_t(code));
    };
    // The probe variant's counter sources: the trace-port signals the
    // probe's counter counts go to the probe with the run options.
    counters().trace_source_mask = [](uint32_t mask, int input) {
        debugger_state& dd = system_state().debugger;
        dd.runctl.counter_source_mask = mask;
        dd.runctl.counter_input = uint8_t(input);
        emu_send_run_options(dd);
    };
    // The counter window's Kordian chooser, while the Dravonel probe is set up.
    counters().kordian_select_choices = [](std::string* current) {
        const dravonel_settings& s = system_kordian().probe.s;
        if (s.state == dravonel_state_absent) return std::string();
        *current = s.cselect >= 0 ? dravonel_channel_text(s.cselect) : " ";
        return dravonel_count_choices();
    };
    counter_link_route(d);
    counter_init(cc_debugger);
    emu_units().link.hardware_flags = [] { return system_state().debugger.backend.flags; };
    emu_units().link.set_error = [](int code) {
        emu_set_error(system_state().debugger, code);
        emu_error_report(system_state().debugger);
    };
    emu_units_route(d);
    trpod_reset();
    exception_reset();
    pulse_reset();
    pulse2_reset();
    emu_units_update_records();
    probe_groups_reset();
}

// The simulator's back-end with what a probe adds to a target: the debug
// cable's JTAG port (over the simulated scan chain the JTAG player uses).
int simulator_request(void* backend, link_request& r, request_length_word length, uint32_t module_address) {
    const uint8_t code = link_request_code(r);
    if (jtag_sim_cable_serves(code)) return jtag_sim_cable_request(jtag_installed_cable(), jtag_installed_chain(), r);
    return sim_backend_request(backend, r, length, module_address);
}
bool simulator_serves(void*, uint8_t code) { return sim_backend_serves(code) || jtag_sim_cable_serves(code); }

// The simulator's view of the debugger: the system's register file, the
// target's SPR space through a memory request, the current error shown.
uint32_t* sim_register_file() { return system_state().debugger.registers.words; }
int interface_line(const char* line) { return interface_line_parse(system_state().debugger, line); }
int sim_read_spr(uint32_t address, uint32_t* out) { return spr_word_read(system_state().debugger, address, out); }
void sim_report_error() { emu_error_report(system_state().debugger); }
int sim_dismode() { return system_state().debugger.system.dismode; }

// Each CPU selection configures the simulator: core family, byte order and
// processor version.
// Breakpoints on HLL expressions: a VarCONDition's value when the
// breakpoint hits; the variable a VarRead/VarWrite option watches.
bool hll_break_condition(debugger_state&, const char* text, int32_t* value) {
    return var_eval_condition(system_hll(), text, value) == 1;
}

bool hll_break_variable(debugger_state&, uint32_t pc, int* kind, address_value* start, address_value* last) {
    int found = var_break_nothing;
    var_eval_break_range(system_hll(), pc, &found, start, last);
    switch (found) {
    case var_break_memory: *kind = bp_variable_memory; return true;
    case var_break_register: *kind = bp_variable_register; return true;
    case var_break_based: *kind = bp_variable_based; return true;
    default: return false;
    }
}

// Options in HLL syntax: a data value, a condition checked where the
// breakpoint is.
bool hll_break_data_value(debugger_state&, int64_t* value) { return var_eval_break_value(system_hll(), value) == 1; }

// A text dropped on the Break.List window: a Var breakpoint when the HLL
// evaluator takes it for a value. The windows' selection stays as it was.
bool dropped_text_is_variable(debugger_state&, const char* text) {
    hll_state& h = system_hll();
    const var_selection kept = h.selection;
    h.selection.text = text;
    int probe = var_probe_none;
    try {
        probe = hll_evaluate_expression(h, var_probe_output{});
    } catch (const command_abort&) {
        h.selection = kept;
        throw;
    }
    h.selection = kept;
    return probe == var_probe_value;
}

int hll_break_condition_text(debugger_state&, uint32_t pc, int* start) {
    return var_eval_break_condition(system_hll(), pc, start);
}

// The debug unit the simulated core carries for the CPU's on-chip handler.
uint8_t simulated_debug_unit(uint8_t variant) {
    switch (variant) {
    case onchip_booke:
    case onchip_e500: return sdf_booke;
    case onchip_mpc55xx: return sdf_e200;
    case onchip_ppc405: return sdf_405;
    case onchip_ppc403: return sdf_403;
    case onchip_603e:
    case onchip_g2:
    case onchip_7xx:
    case onchip_mgt5100: return sdf_6xx;
    case onchip_e300: return sdf_e300;
    case onchip_mpc5xx: return sdf_8xx;
    default: return sdf_none;
    }
}

// Before the target runs: the caches as the program left them, and the
// images stale (the run changes the caches).
void cache_restore_before_go(debugger_state& d) {
    cache_views_invalidate();
    if (cache_access_restore(d) != link_result_done) emu_raise_pending_error(d);
}

// The L2 configuration word of the MPC745x (L2CR, register word 61) read
// back with a changed value: the cache views take the CPU's geometry
// again, the second-level cache's only while L2CR's enable bit is set (a
// disabled L2 holds nothing the core uses), and every image is stale.
inline constexpr uint32_t l2cr_enable = 0x80000000u;

void cache_views_follow_l2_config(debugger_state& d) {
    cache_views_configure(d);
    if (!(d.registers.words[regw::cache_config] & l2cr_enable))
        cache_descriptor_set_geometry(cache_model().caches[cc_level2], 0, 0, 0);
    cache_views_invalidate();
}

// The family of the simulated core's cache-enable registers: the 6xx class
// (HID0, L2CR), the e500 (L1CSR0/L1CSR1), the e200 (L1CSR0), the MPC5xx/8xx
// (IC_CST/DC_CST), the PPC405/403 (DCCR/ICCR) and the PPC440 (caches on).
uint8_t simulated_cache_family(uint8_t variant) {
    switch (variant) {
    case onchip_603e:
    case onchip_g2:
    case onchip_7xx:
    case onchip_mgt5100:
    case onchip_e300: return scf_6xx;
    case onchip_e500: return scf_e500;
    case onchip_mpc55xx: return scf_e200;
    case onchip_booke: return scf_440;
    case onchip_mpc5xx: return scf_8xx;
    case onchip_ppc405:
    case onchip_ppc403: return scf_4xx;
    default: return scf_none;
    }
}

void configure_simulator(debugger_state& d, const simulator_setup& setup) {
    sim_cpu_config c;
    if (setup.core_flags & simc_altivec) c.flags |= sim_cpu_altivec;
    if (setup.core_flags & simc_spe) c.flags |= sim_cpu_spe;
    if (setup.core_flags & simc_booke_prefix) c.flags |= sim_cpu_booke_prefix;
    if (setup.core_flags & simc_booke_ivor) c.flags |= sim_cpu_booke_ivor;
    if (setup.core_flags & simc_mpc5xx_reloc) c.flags |= sim_cpu_mpc5xx_reloc;
    if (setup.core_flags & simc_immr_638) c.flags |= sim_cpu_immr_638;
    if (setup.core_flags & simc_intc_hw_vector) c.flags |= sim_cpu_intc_hw_vector;
    if (setup.core_flags & simc_vle) c.flags |= sim_cpu_vle;
    c.little_endian = setup.little_endian;
    c.pvr = setup.pvr;
    c.debug_unit = simulated_debug_unit(setup.onchip);
    c.cache_family = simulated_cache_family(setup.onchip);
    c.icache_sets = d.cpu.icache.sets;
    c.icache_ways = d.cpu.icache.ways;
    c.icache_line = d.cpu.icache.line;
    c.dcache_sets = d.cpu.dcache.sets;
    c.dcache_ways = d.cpu.dcache.ways;
    c.dcache_line = d.cpu.dcache.line;
    c.l2cache_sets = d.cpu.l2cache.sets;
    c.l2cache_ways = d.cpu.l2cache.ways;
    c.l2cache_line = d.cpu.l2cache.line;
    c.l2_config_word = cpu_has(d.cpu, cff_7441_7450 | cff_7445_7455 | cff_7447_7448);
    sim_configure(c);
    // The chip's own flash modules, for the CPUs that carry them.
    uint16_t part_number = 0;
    const uint8_t flash = cpu_onchip_flash(d, &part_number);
    simul_onchip_flash_attach(system_state().simulator,
                              (flash & cof_cmf_two) ? 2 : (flash & cof_cmf_one) ? 1 : 0,
                              (flash & cof_uc3f_two) ? 2 : (flash & cof_uc3f_one) ? 1 : 0, part_number);
    // The e500's configuration space register of its second-level cache.
    simul_ccsr_attach(system_state().simulator, cpu_has(d.cpu, cff_85xx) && d.cpu.l2cache.sets != 0);
    // The MPC55xx chips' DMA engine.
    simul_edma_attach(system_state().simulator, cpu_has(d.cpu, cff_55xx));
    // A CPU selection throws the flash declarations away and declares the
    // new CPU's on-chip arrays.
    flash_reset(system_flash(), d);
    lists_configure_cpu(system_state().debugger, setup);
    // The THREAD group exists once a CPU is chosen; it has nothing to do.
    cmd_table_set_locked(debugger_top_table(), "THREAD", 0);
    fpu_commands_update(d);
    vector_commands_update(d);
    cache_views_free();
    cache_views_configure(d);
    // Nothing the accesses changed on the former core is put back on this one.
    cache_access_reset();
    cache_commands_update(d);
    mmu_cpu_selected(d);
    // CTS's cache, TLB and branch-unit settings start from the new CPU's.
    cts_cache_reset_defaults(system_cts());
    // A new CPU lays the register windows out again.
    register_views_generation_bump();
    thread_cpu_select_hook();
    cmd_table_set_locked(debugger_top_table(), "TPU", tpu_cpu_selected(d) ? 0 : 1);
}

// SYSUP, SYSDOWN, POWERUP, RESET: the scripts' ON events.
void debugger_script_event(debugger_state&, const char* name) { script_run_event_handlers(name); }
bool debugger_script_event_handled(debugger_state&, const char* name) { return script_run_event_handlers(name) != 0; }

// The debugger's ON events, then the OS device's.
constexpr command_record debugger_on_events[] = {
    cmd_value("SYSUP", 0, "emu:on"),
    cmd_value("SYSDOWN", 0, "emu:on"),
    cmd_value("TRIGGER", 0, "emu:on"),
    cmd_value("PBREAK", 0, "emu:on"),
    cmd_value("PBREAKAT", on_event_with_address, "emu:on"),
    cmd_value("RESET", 0, "emu:on"),
    cmd_value("POWERUP", 0, "emu:on"),
    cmd_include(script_on_event_table),
    cmd_end(),
};

// RESet deletes every symbol; the units above the debugger core reset in
// the reset list's order.
void debugger_delete_symbols(debugger_state&) { symdb_clear_all(system_symbols()); }

// Breakpoints from the symbol database's sections, functions and lines.
void breakpoints_from_symbols(debugger_state&, const cmd_call& call) {
    switch (call.rec.value) {
        case bsc_sections: return break_set_sec_command(system_symbols(), call);
        case bsc_functions: return break_set_func_command(system_symbols(), call);
        case bsc_lines: return break_set_line_command(system_symbols(), call);
        default: return break_set_hll_command(system_symbols(), call);
    }
}
void version_line(const char* text) { version_add_line(text); }

// An address argument typed as a name with a trailing "*": the symbol
// browser completes the line (only when the line runs).
int symbol_wildcard_at_scan(debugger_state& d, const char* token) {
    if (!cmd_executing()) return 0;
    return complete_symbol_wildcard(system_symbols(), &d, token, int(std::strlen(token)), interp().scan,
                                    browse_symbols_all);
}

// Completion of addresses: the symbols matching the typed word, each
// written as it must be typed at the PC.
void symbols_matching_at_pc(debugger_state&, const char* pattern, void (*add)(void* context, const char* name),
                            void* context) {
    struct job {
        symdb_state& st;
        void (*add)(void*, const char*);
        void* context;
    } j{system_symbols(), add, context};
    symbol_enumerate(
        j.st, pattern,
        [](void* c, symdb_header* symbol) {
            const job& jb = *static_cast<const job*>(c);
            char text[symtext_path_size];
            if (format_symbol_name_at_pc(jb.st, text, symbol) > 0) jb.add(jb.context, text);
        },
        &j);
}

// The simulated MPC5xx core fetches compressed code through the same
// model as the list windows (whatever model and vocabulary they hold when
// it runs), reading the code words on its own bus.
int compressed_fetch(void*, sim_ccomp_read_fn read, void* models, uint32_t page, uint32_t at, uint32_t* word,
                     uint32_t* next) {
    const ccomp_state& c = system_state().lists.disasm.ccomp;
    const ccomp_address a{at, ccomp_class | page};
    const uint32_t key = dis_make_cache_key(c, a).offset;
    uint32_t words[ccomp_fetch_words];
    for (uint32_t i = 0; i < ccomp_fetch_words; ++i) words[i] = read(models, key + 4 * i);
    const int rc = ccomp_decode_one(c, a, words, ccomp_fetch_words, word, next);
    return rc == 1 ? sim_ccomp_decoded : rc == 0 ? sim_ccomp_breakpoint : sim_ccomp_failed;
}

bool compressed_branch(void*, sim_ccomp_read_fn read, void* models, uint32_t page, uint32_t at, uint32_t word,
                       uint32_t* target) {
    const ccomp_state& c = system_state().lists.disasm.ccomp;
    return ccomp_branch_target_running(c, {at, ccomp_class | page}, word, target, read, models) == 1;
}

void install_compressed_fetch(bool on) {
    sim_ccomp_decoder decoder;
    if (on) {
        decoder.decode = compressed_fetch;
        decoder.branch_target = compressed_branch;
    }
    sim_ccomp_install(sim_selected_core(), decoder);
}

// The symbols take the address-space model; the debugger's columns follow
// them. The same settings choose the compression model of the disassembler:
// the MPC553/555/556 run first-generation compressed code, the MPC53x/56x
// the second generation.
int debugger_space_model(debugger_state& d, int mode, int) {
    const int generation = d.cpu.address_space_model == 1 ? 1 : d.cpu.address_space_model == 2 ? 2 : 0;
    const uint32_t first_model = cpu_has(d.cpu, cff_555) ? ccomp_model_first_555 : ccomp_model_first;
    dis_ccomp_configure(system_state().lists.disasm, sys_on(d.system, so_ccomp), generation, first_model);
    install_compressed_fetch(sys_on(d.system, so_ccomp) && generation != 0);
    symdb_state& st = system_symbols();
    if (mode != st.space.mode) symdb_set_space_mode(st, mode);
    return st.space.mode;
}

// A vocabulary for the second generation of compressed code.
bool debugger_load_vocabulary(debugger_state&, const uint8_t* image, size_t size) {
    return dis_ccomp_load_vocabulary(system_state().lists.disasm, image, size) == 1;
}

// Breakpoints in compressed code: the compression model of the
// disassembler finds the code words and patches its breakpoint code in.
int compressed_bp_key(debugger_state& d, const address_value& a, address_value* key, int* size) {
    ccomp_state& c = system_state().lists.disasm.ccomp;
    if (c.generation == 0) return emu_err_decompress;
    // Not inside an instruction: the code written there would change the
    // instruction the core decodes. Only a translation that reaches the
    // address tells (one that stops at another breakpoint's code, or at
    // this one's while it is removed, does not), and it reports nothing.
    ccomp_address start{};
    const ccomp_services services = c.services;
    c.services.set_error = nullptr;
    c.table.clear();
    const int found = dis_resolve_address(c, {a.offset, a.mode & 0xFFFF00FFu}, &start);
    c.services = services;
    bool inside = found == 1 && start.offset != a.offset;
    for (size_t i = 0; found != 1 && i + 1 < c.table.size(); ++i)
        inside |= c.table[i].address < a.offset && a.offset < c.table[i + 1].address;
    if (inside) {
        emu_set_error(d, emu_err_decompress);
        return emu_err_decompress;
    }
    const ccomp_address k = dis_make_cache_key(c, {a.offset, a.mode & 0xFFFF00FFu});
    key->offset = k.offset;
    key->mode = k.access_class;
    *size = ccomp_patch_size(c);
    return 1;
}

void words_of(const uint8_t* bytes, uint32_t* words) {
    for (int i = 0; i < 4; ++i) words[i] = get_u32be(bytes + 4 * i);
}
void bytes_of(const uint32_t* words, uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) put_u32be(bytes + 4 * i, words[i]);
}

int compressed_bp_patch(debugger_state&, const address_value& a, const uint8_t* code, uint8_t* patched) {
    ccomp_state& c = system_state().lists.disasm.ccomp;
    const ccomp_address at{a.offset, a.mode & 0xFFFF00FFu};
    uint32_t in[4], out[4];
    words_of(code, in);
    words_of(code, out);
    const int rc = ccomp_patch_breakpoint(c, dis_make_cache_key(c, at), at, in, out);
    if (rc != 1) return rc;
    bytes_of(out, patched);
    return 1;
}

int compressed_bp_restore(debugger_state&, const address_value& a, uint8_t* code, const uint8_t* saved) {
    ccomp_state& c = system_state().lists.disasm.ccomp;
    const ccomp_address at{a.offset, a.mode & 0xFFFF00FFu};
    uint32_t now[4], before[4];
    words_of(code, now);
    words_of(saved, before);
    const int rc = ccomp_restore_breakpoint(c, dis_make_cache_key(c, at), at, now, before);
    if (rc != 1) return rc;
    bytes_of(now, code);
    return 1;
}

// What the simulated target needs of the system: SYStem.Option REALTIME,
// the host's busy wait, the user's break and the progress display.
bool simulator_realtime(void*) { return sys_on(system_state().debugger.system, so_realtime); }
void simulator_delay(void*, uint64_t n) { delay_us(n > 1000000 ? 1000000 : int(n)); }
bool simulator_user_break(void*) { return check_user_break() != 0; }
void simulator_progress(void*, const char* text) { progress_show(-2, text); }
// A running simulated target runs inside the status polls, each up to the
// window update period (SETUP.URATE; 0 unlimited).
uint32_t simulator_update_period(void*) { return uint32_t(std::max(screen().refresh_interval, 0)); }
// A sampler's next look ends the coming poll's run by then.
void simulator_look_within(debugger_state& d, uint32_t ms) {
    if (d.backend.flags & bf_simulator) simul_look_within(system_state().simulator, ms);
}

// Another instance asked this one to start (SYnch SlaveGo): a stopped target
// that is up goes in normal mode; one that runs already or is down stays as
// it is. The start is not passed on to this instance's own slaves.
void simulator_start_target(void*) {
    debugger_state& d = system_state().debugger;
    if (d.target.run_state != run_stopped || d.target.system_state < system_state_access_from) return;
    emu_go_request(d, go_mode_go | go_no_synch_notify);
}

// Every request slot samples the link statistics first while a view has a
// sampler record, as every driver request does: the two share the driver
// table's sampler.
void sample_link_stats(debugger_state&) {
    link_sampler& s = drivers().sampler;
    if (link_sampler_active(s)) linkprof_sample(s);
}

// No CTS replays the past in this build.
bool no_cts_replay() { return false; }
void simulator_interrupt(uint32_t level, uint32_t vector) { sim_interrupt(level, vector); }

// The debugger's start-up ends with the reset of the model side (which
// unlocks the SIM group under the simulator back-end); its per-step hook
// lets the model side start the target on another instance's request.
void debugger_start_with_models() {
    debugger_device_start();
    sim_tables<system_sim>::reset();
    trace_start();
}
void debugger_pass_with_models() {
    // The symbol store's autoload commands run between commands.
    run_queued_symbol_commands();
    debugger_run_pass(system_state().debugger);
}
// The per-step work of the units: the simulator models on the simulator
// back-end (no trace unit or APU is built).
void units_per_step(debugger_state& d) {
    if (sim_is_backend(system_sim())) simul_idle(system_state().simulator);
    trace_per_step();
    apu_units_per_step(d);
}

// The menu file of the selected CPU, found in the system directory. After
// a CPU change the menus take the new CPU's file; when only the old CPU had
// one, the default menus come back without it.
void cpu_menu_file(debugger_state&, const char* file, bool reload) {
    menu_state& m = system_menus();
    const bool had = !m.device_menu_file.empty();
    std::string path;
    if (!file || !*file || !services().file.resolve_system(path, file)) path.clear();
    m.device_menu_file = path;
    if (!reload) return;
    if (!path.empty()) menu_load_device(m);
    else if (had) menu_load_default(m);
}

// The breakpoints' neighbours: the remote back-ends place the program
// breakpoints of the per-core back end's table; the simulated bus watches
// the prepared data breakpoints and checks its accesses against the index.
void remote_breakpoints_changed(debugger_state& d) {
    system_state().gdb.wanted = d.core_backend.remote_bps;
    system_state().ose.wanted = d.core_backend.remote_bps;
}
void simulator_watch_map(debugger_state&) { simul_build_callback_map(system_state().simulator); }
// The simulator's own check serves a core without a debug unit; a core with
// one checks its accesses itself.
std::vector<simul_data_breakpoint> simulator_data_breakpoints(void*) {
    std::vector<simul_data_breakpoint> out;
    debugger_state& d = system_state().debugger;
    if (d.core_backend.onchip != onchip_simulator) return out;
    for (const sim_watch_range& r : sim_watch_ranges(d)) out.push_back({r.first, r.last, r.read, r.write});
    return out;
}
// The memory map's flag-memory blocks of space 0: the simulated bus keeps
// access flags there.
std::vector<simul_map_block> simulator_memory_map(void*) {
    std::vector<simul_map_block> out;
    memory_map& m = system_state().data.map;
    uint64_t off = 0;
    while (off <= 0xFFFFFFFFull) {
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = uint32_t(off);
        a.mode = mem_class_physical;
        uint32_t left = 0;
        const uint32_t attributes = map_lookup_block(m, a, &left, nullptr);
        const uint64_t step = left ? left : 0x100000000ull - off;
        const uint32_t flags = ((attributes & map_read_flag) ? 1u : 0u) | ((attributes & map_write_flag) ? 2u : 0u);
        if (flags) out.push_back(simul_map_block{uint32_t(off), uint32_t(off + step - 1), 0, 0, false, flags});
        off += step;
    }
    return out;
}
bool simulator_data_hit(void*, uint32_t address, uint32_t value, int width, int direction) {
    debugger_state& d = system_state().debugger;
    if (d.core_backend.onchip != onchip_simulator) return false;
    return sim_trigger_check(d, address, value, width, direction == 1) == 1;
}
int breakpoint_validity(debugger_state& d) { return d.bp.validity; }

// The breakpoint side of run control (the patches out at a stop, the hit's
// options evaluated, the stop's cause decoded); the debug mode and SETUP's
// interrupt masks for the steps; the go of the breakpoint shortcuts.
void stop_cause(debugger_state& d, int trace_status) { stop_cause_decode(d, trace_status); }
bool debug_mode_is_hll(debugger_state& d) { return d.runs.debug_mode == debug_mode_hll; }
bool step_masks_interrupts(debugger_state& d, int mode) {
    if (mode == go_mode_go || mode == go_mode_continue) return false;
    return (d.runs.debug_mode == debug_mode_hll ? d.setup.imask_hll : d.setup.imask_asm) != 0;
}
void breakpoint_go(debugger_state& d, uint32_t flags) { emu_go(d, flags); }
bool run_control_stepping(debugger_state& d) { return d.runs.stepping; }

// What line steps and go-till commands ask of the symbols and the
// disassembler.
void line_of(const symdb_line& l, step_line* out) {
    out->start = l.start;
    out->end = l.end;
    out->number = l.line;
    out->file = l.file ? l.file->path : nullptr;
}

bool symbol_line_at(debugger_state&, uint32_t address, uint32_t access_class, step_line* out) {
    const symdb_line* l = find_line_at_address(system_symbols(), address, access_class);
    if (!l) return false;
    line_of(*l, out);
    return true;
}

bool symbol_line_starts_at(debugger_state&, uint32_t address, uint32_t access_class) {
    return find_line_starting_at(system_symbols(), address, access_class) != nullptr;
}

// The line record after the one holding the address.
bool symbol_next_line(debugger_state&, uint32_t address, uint32_t access_class, step_line* out) {
    symdb_state& st = system_symbols();
    const symdb_line* l = find_line_at_address(st, address, access_class);
    if (!l || l->end < l->start || l->end == 0xFFFFFFFFu) return false;
    const symdb_line* n = find_line_at_address(st, l->end + 1, access_class);
    if (!n || n->start == address) return false;
    line_of(*n, out);
    return true;
}

bool symbol_function_at(debugger_state&, uint32_t address, uint32_t access_class, uint32_t* start, uint32_t* end) {
    const symdb_function_range* f = find_function_at_address(system_symbols(), address, access_class);
    if (!f) return false;
    *start = f->start;
    *end = f->end;
    return true;
}

// An inlined block (a block record with the inline flag) holds the
// address: a stepped line goes on over the inlined code.
bool symbol_in_inline_block(debugger_state&, uint32_t address, uint32_t access_class) {
    symdb_state& st = system_symbols();
    if (!find_function_at_address(st, address, access_class)) return false;
    const symtab_table& locals = st.tables.locals;
    for (uint32_t i = 0; i < locals.count; ++i) {
        const symdb_header* h = locals.at<symdb_header>(i);
        if (h && h->kind == symk_block && (h->flags & symf_static) && h->start <= address && address <= h->end)
            return true;
    }
    return false;
}

// The address menu's Edit Source: the file and number of the line.
bool symbol_source_line(debugger_state&, const address_value& a, std::string* file, int* line) {
    const symdb_line* l = find_line_at_address(system_symbols(), a.offset, a.mode);
    if (!l || !l->file) return false;
    *file = l->file->path;
    *line = l->line;
    return true;
}

// The flow of one instruction from the disassembler's analysis mode, on a
// decoder configured as the list windows' one (the CPU's features and its
// VLE support); the access class chooses the instruction set, as the list
// windows' class mode does. A state of its own leaves the list windows'
// published results alone.
constexpr size_t flow_text_room = 256;  // the texts analysis mode leaves empty
step_decoded instruction_flow(debugger_state& d, uint32_t address, uint32_t access_class, const uint8_t* bytes,
                              int length) {
    step_decoded x;
    if (length < 2) return x;
    const dis_state& lists = system_state().lists.disasm;
    dis_state st;
    dis_configure(st, lists.features, target_byte_order(d) == 1, lists.vle_supported);
    char plain[flow_text_room], symbolic[flow_text_room];
    int decoded_length = 0;
    const uint32_t target = dis_decode_instruction(st, dis_address{address, access_class},
                                                   std::span<const uint8_t>(bytes, size_t(length)), plain, symbolic,
                                                   &decoded_length, 1, dis_flag_analysis | dis_flag_by_class);
    x.length = decoded_length;
    x.flow = st.result.flow;
    if (st.result.has_target) x.target = target;
    return x;
}

void simulator_install(system_record& s) {
    simul_instance& m = s.simulator;
    m.libraries = posix_library_services;
    m.shared.host = posix_shared_services();
    m.neighbours.realtime = simulator_realtime;
    m.neighbours.delay_us = simulator_delay;
    m.neighbours.user_break = simulator_user_break;
    m.neighbours.progress = simulator_progress;
    m.neighbours.update_period_ms = simulator_update_period;
    s.debugger.run.look_within = simulator_look_within;
    m.neighbours.start_target = simulator_start_target;
    m.neighbours.data_breakpoints = simulator_data_breakpoints;
    m.neighbours.memory_map = simulator_memory_map;
    s.data.map_changed = [] { simul_build_callback_map(system_state().simulator); };
    m.neighbours.data_breakpoint_hit = simulator_data_hit;
    s.sim.models = &m;
    s.sim.debugger = &s.debugger;
    s.sim.cts_active = no_cts_replay;
    s.sim.raise_interrupt = simulator_interrupt;
    device_record* dev = debugger_device();
    dev->on_start = debugger_start_with_models;
    dev->on_pass_begin = debugger_pass_with_models;
}

// The go-till commands' frames from the stack-frame unwinder where a
// function holds the PC; without one the SVR4 back chain answers.
bool unwinder_frame_of_pc(debugger_state& d, step_frame* out) {
    hll_state& h = system_state().hll;
    frame_code code;
    if (!frame_function_at(h, d.registers.words[regw::pc], d.registers.words[regw::program_class], &code))
        return svr4_frame_of_pc(d, out);
    uint32_t pc = 0, base = 0;
    if (frame_caller_pc(h, &pc, &base) != 1) return false;
    out->stack = base;
    out->return_address = pc;
    return true;
}

bool unwinder_unwind_level(debugger_state& d, int level, uint32_t* return_address) {
    hll_state& h = system_state().hll;
    frame_code code;
    if (level < 1) return false;
    if (!frame_function_at(h, d.registers.words[regw::pc], d.registers.words[regw::program_class], &code))
        return svr4_unwind_level(d, level, return_address);
    register_file image = d.registers;
    image.words[regw::known_mask] = 0xFFFFFFFFu;
    for (int i = 0; i < level; ++i)
        if (frame_unwind_at_pc(h, image, nullptr) != 1 || image.words[regw::pc] == 0) return false;
    *return_address = image.words[regw::pc];
    return true;
}

void registers_swap_back(debugger_state& d) { register_swap_back(d); }

void unwinder_virtual_frame(debugger_state&, register_file& rf) { frame_virtual_pointer(system_state().hll, rf); }

int run_condition_at_stop(debugger_state&, int not_after_go) {
    return var_run_condition_on_stop(system_state().hll, not_after_go);
}

bool run_condition_arm(debugger_state&, uint32_t mode, const char* text) {
    return var_run_condition_arm(system_state().hll, mode, text);
}
void variable_log_at(debugger_state&, int event) {
    var_log_sample(system_state().hll, event);
    // Programs follow the tasks the OS awareness reports after each stop.
    symdb_state& symbols = system_state().symbols;
    if (event == run_log_stopped && symbols.relocation.automatic) relocation_auto_update(symbols, false);
}

// The in-circuit emulator's statistic counters, stood in for with the
// range counter unit: the simulated analyser's trigger unit, its counters
// and the level it stands in while it records.
bool emulator_statistic_counters(void*, uint64_t counters[4], uint32_t* level) {
    if (!system_state().simulator.bus.counters.present) return false;
    const analyzer_method& m = system_trace().analyzer;
    const anahw_sim_trigger_unit& u = m.sim.trigger;
    for (int i = 0; i < 4; ++i) counters[i] = u.counts[i];
    *level = u.kind != atk_none && anahw_sim_recording(m.sim) ? u.level : 0xFFFFFFFFu;
    return true;
}

}  // namespace

void debugger_backends_install(debugger_state& d) {
    target_handler_fn simulator = simulator_request;
    d.backend.slots[slot_simulator] = {simulator, nullptr, simulator_serves, "simulator"};
    gdb_client& gdb = system_state().gdb;
    gdb.debugger = &d;
    gdb.lines = posix_host_lines();
    d.backend.slots[slot_gdb] = {gdb_link_request, &gdb, gdb_link_serves, "gdb"};
    serial_monitor& monitor = system_state().monitor;
    monitor.debugger = &d;
    monitor.lines = posix_host_lines();
    d.backend.slots[slot_serial_monitor] = {serial_monitor_request, &monitor, serial_monitor_serves, "monitor"};
    link_dll& link_library = system_state().link_library;
    link_library.host = posix_library_services;
    d.backend.slots[slot_link_dll] = {dll_link_request, &link_library, nullptr, "link_dll"};
    gdi_backend& gdi = system_state().gdi;
    gdi.debugger = &d;
    gdi.host = posix_library_services;
    d.backend.slots[slot_gdi] = {gdi_link_request, &gdi, gdi_link_serves, "gdi"};
    ose_backend& ose = system_state().ose;
    ose.debugger = &d;
    ose.client = ose_client_bridge();
    d.backend.slots[slot_ose] = {ose_link_request, &ose, ose_link_serves, "ose"};
    forward_state& forward = system_state().forward;
    forward.debugger = &d;
    d.backend.slots[slot_forward] = {forward_request_handler, &forward, forward_serves, "forward"};
    // Class 3 (forwarded requests) is served by the OS awareness's extension
    // debugger, or by this instance's own back-end (task_install).
    d.device.services.intercom_units[3] = [](const uint8_t* m, int n, const intercom_sender& from) {
        forward_reply_receive(system_state().forward, m, n, from);
    };
    probe_install(d);
    d.core_backend.services.remote_table_changed = remote_breakpoints_changed;
    d.core_backend.services.sim_callback_map_rebuild = simulator_watch_map;
    d.run.bp_validity = breakpoint_validity;
    d.run.onchip_bp_handler = bp_onchip_handler_call;
    d.run.bp_remove_at_stop = bp_out_at_stop;
    d.run.bp_hit_evaluate = bp_hit_evaluate;
    d.run.stop_cause_decode = stop_cause;
    d.run.debug_mode_hll = debug_mode_is_hll;
    d.run.step_interrupt_mask = step_masks_interrupts;
    d.run.hll_line_step = step_hll_line_at_pc;
    d.steps.line_at = symbol_line_at;
    d.steps.line_starts_at = symbol_line_starts_at;
    d.steps.next_line_after = symbol_next_line;
    d.steps.function_at = symbol_function_at;
    d.steps.in_inline_block = symbol_in_inline_block;
    d.steps.decode = instruction_flow;
    d.steps.frame_of_pc = svr4_frame_of_pc;
    d.steps.unwind_level = svr4_unwind_level;
    d.steps.return_points = svr4_return_points;
    d.menus.source_line = symbol_source_line;
    d.bp.services.go = breakpoint_go;
    d.bp.services.stepping = run_control_stepping;
    d.bp.services.hll_condition = hll_break_condition;
    d.bp.services.hll_variable = hll_break_variable;
    d.bp.services.hll_data_value = hll_break_data_value;
    d.device.services.text_is_variable = dropped_text_is_variable;
    d.bp.services.hll_condition_text = hll_break_condition_text;
    d.bp.services.from_symbols = breakpoints_from_symbols;
}

void debugger_install() {
    debugger_state& d = system_state().debugger;
    d.services.configure_simulator = configure_simulator;
    d.services.profile_sample = sample_link_stats;
    d.services.watchdog_service = watchdog_service_stopped;
    d.services.script_event = debugger_script_event;
    d.services.script_event_handled = debugger_script_event_handled;
    d.services.cpu_menu_file = cpu_menu_file;
    d.device.services.delete_symbols = debugger_delete_symbols;
    d.device.services.version_line = version_line;
    d.device.services.units_per_step = units_per_step;
    d.device.services.exception_indicator = [](debugger_state&) { return exception_state_mark(); };
    // The Dravonel probe's image set, once its images came from the file.
    d.device.services.unit_version_lines = [](debugger_state&, std::vector<std::string>* lines) {
        const dravonel_probe& p = system_kordian().probe;
        if (p.s.state == dps_absent || p.image_version.empty()) return;
        lines->push_back("Dravonel");
        lines->push_back("   images " + p.image_version);
    };
    script_set_device_on_table(debugger_device(), debugger_on_events);
    d.services.address_space_model = debugger_space_model;
    d.services.load_vocabulary = debugger_load_vocabulary;
    d.bp.services.compressed_key = compressed_bp_key;
    d.bp.services.compressed_patch = compressed_bp_patch;
    d.bp.services.compressed_restore = compressed_bp_restore;
    d.arguments.symbols_matching = symbols_matching_at_pc;
    d.arguments.symbol_wildcard_complete = symbol_wildcard_at_scan;
    // The memory layer stops a running target for one access through the
    // run control.
    d.memory.services.fast_poll_open = run_fast_poll_for_access;
    d.memory.services.stop_for_access = run_stop_for_access;
    d.memory.services.restart_after_access = run_restart_after_access;
    d.memory.services.probe_address_mask = emulator_address_mask;
    d.memory.services.mmu_on = mmu_memory_translation_on;
    d.memory.services.mmu_translate = mmu_memory_translate;
    d.memory.services.mmu_address_mask = mmu_memory_address_mask;
    d.memory.services.mmu_views_invalidate = mmu_memory_written;
    d.memory.services.flash_copy_write = flash_write_hook;
    d.run.cache_access_restore = cache_restore_before_go;
    d.run.cache_views_reconfigure = cache_views_follow_l2_config;
    d.memory.services.core_space_read = spr_space_read;
    d.memory.services.core_space_write = spr_space_write;
    d.memory.services.flash_copy_read = flash_read_hook;
    d.run.flash_auto_flush = flash_flush_hook;
    d.run.flash_programming_off = flash_off_hook;
    d.run.flash_step_relocation = flash_step_relocation_hook;
    d.run.flash_work_area_restore = flash_step_restore_hook;
    d.bp.services.flash_state = flash_mode_hook;
    d.steps.flash_auto_active = flash_auto_hook;
    d.bp.services.flash_shadow_changed = flash_changed_hook;
    d.device.services.reset_units = flash_reset_hook;
    system_flash().libraries = posix_library_services;
    system_flash().routine_clock_ms = [](debugger_state& d) {
        if (!sim_is_backend(system_sim())) return d.services.ticks_ms();
        return uint32_t(simul_get_time(system_state().simulator) / 1000000000u);
    };
    debugger_backends_install(d);
    d.steps.frame_of_pc = unwinder_frame_of_pc;
    d.steps.unwind_level = unwinder_unwind_level;
    d.run.register_swap_back = registers_swap_back;
    d.run.unwinder_registers_changed = unwinder_virtual_frame;
    // Target code run from the stopped target gets its registers back.
    d.run.routine_registers_prepare = routine_run_save;
    d.run.routine_registers_restore = routine_run_restore;
    // After every stop: the register log, and the TLB images and translation
    // caches that the run may have made stale.
    d.run.registers_stopped = [](debugger_state& st) {
        register_log_append(st);
        mmu_target_stopped(st);
        symdb_state& symbols = system_state().symbols;
        if (symbols.autoload.check_on_stop) autoload_check(symbols, false);
    };
    register_views().symbols = &system_state().symbols;
    cache_views().data = &system_state().data;
    mmu_views().memory_cache_invalidate = [] { mem_cache_invalidate(system_state().data.cache); };
    d.run.run_condition_on_stop = run_condition_at_stop;
    d.run.run_condition_arm = run_condition_arm;
    d.run.variable_log_event = variable_log_at;
    backend_install_local(d);
    // The simulator can present the newer probe controller, whose analyser
    // is the target's on-chip trigger unit.
    if (const char* e = std::getenv("KSX_SIM_CONTROLLER")) d.backend.simulated_controller_new = std::strcmp(e, "new") == 0;
    // The simulator can stand in for the in-circuit emulator's range
    // counter unit (PERF's bus-snoop counting).
    if (const char* e = std::getenv("KSX_SIM_COUNTERS")) system_state().simulator.bus.counters.present = std::strcmp(e, "1") == 0;
    sim_debugger_services s = sim_default_debugger_services();
    s.register_file = sim_register_file;
    s.read_spr_word = sim_read_spr;
    s.report_error_state = sim_report_error;
    s.dismode = sim_dismode;
    sim_install_debugger_services(s);
    sim_model_services models = simul_sim_services(system_state().simulator);
    models.statistic_counters = emulator_statistic_counters;
    sim_install_model_services(models);
    // Compiled blocks of hot code, unless the environment turns them off.
    sim_install_code_memory(sim_selected_core(), posix_code_compile_allowed()
                                                     ? sim_code_memory{posix_code_map, posix_code_protect,
                                                                       posix_code_unmap}
                                                     : sim_no_code_memory);
    debugger_device()->state = &d;
    simulator_install(system_state());
    services().debugger.interface_line = interface_line;
    module_bus_install();
}

// The module-bus access hooks and the firmware store of the bus and
// firmware diagnostics reach the probe through the debugger core. The
// emulated probe is connected when KSX_DEBUG_PROBE names its link.
void module_bus_install() {
    static_assert(int(mbf_controller) == int(zbf_controller) && int(mbf_config) == int(zbf_config) &&
                  int(mbf_probe_unit) == int(zbf_probe) && int(mbf_module) == int(zbf_module) &&
                  int(mbf_trace) == int(zbf_trace));
    emulated_probe_configure(module_bus().probe, std::getenv("KSX_DEBUG_PROBE"));
    // The analyser memory goes through the debugger's request path.
    bus().hooks = {&system_debugger(), module_bus_read, module_bus_write};
    // The Dravonel probe's memory; without the probe its accesses fail.
    auto dravonel_present = [](void* c) { return static_cast<dravonel_probe*>(c)->s.state != dps_absent; };
    module_bus().probe_memory = {
        &system_kordian().probe,
        [](void* c, uint32_t address, uint8_t* out, uint32_t length) {
            return dravonel_read_memory(*static_cast<dravonel_probe*>(c), address, out, length);
        },
        [](void* c, uint32_t address, const uint8_t* data, uint32_t length) {
            return dravonel_write_memory(*static_cast<dravonel_probe*>(c), address, data, length);
        },
        dravonel_present};
    // The Dravonel probe's trace memory behind the trace-module addresses.
    module_bus().trace_memory = {
        &system_kordian().probe,
        [](void* c, uint32_t address, uint8_t* out, uint32_t length) {
            return dravonel_fetch_records(*static_cast<dravonel_probe*>(c), address, out, length);
        },
        [](void* c, uint32_t offset, const uint8_t* data, uint32_t length) {
            return dravonel_write_trace_memory(*static_cast<dravonel_probe*>(c), offset, data, length);
        },
        dravonel_present};
    diag_hooks().firmware = {[] { return int(probe_connected_link()); }, probe_usb_firmware_write,
                             probe_eth_firmware_write, probe_special_request};
    // DIAG's numbers go to the probe controller as its DIAG value read.
    diag_hooks().callback = [](uint32_t a, uint32_t b, uint32_t c, uint32_t e) {
        const uint32_t words[4] = {a, b, c, e};
        return int(diag_value_read(system_state().debugger, words));
    };
}

}  // namespace ksx
