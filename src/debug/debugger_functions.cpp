/*
 * Supplies the debugger's functions to the expression evaluator through one table that ties each
 * name to a handler, a result type and argument types. A handler writes its answer into the result
 * value and reads its arguments through an array of pointers. Most handlers look up the debugger
 * state first and give a fixed result when there is none. Those here that read target memory, the
 * cache or the probe do so only when a command is really executing. The last part picks driver and
 * help names for the CPU and reads the probe's identification.
 */
#include "debug/debugger_functions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/help_files.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/version.h"
#include "debug/address_classes.h"
#include "debug/emulator_map.h"
#include "debug/address_menu.h"
#include "debug/cache_model.h"
#include "debug/emu_errors.h"
#include "expr/functions.h"
#include "debug/vco_trbus.h"
#include "debug/data_values.h"
#include "debug/tronchip.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/jtag_pins.h"
#include "debug/sim_breakpoints.h"
#include "screen/window.h"
#include "expr/host_queries.h"

namespace ksx {
namespace {

// The current device comes first, and the debugger device serves when the current one has no
// debugger state. The result can still be null, so callers have to test it.
const debugger_state* state_or_null() {
    const debugger_state* d = debugger_of(device_current());
    return d ? d : debugger_of(debugger_device());
}
// This is the same lookup without const, for functions that send requests to the target or hand
// the state to calls that may change it.
debugger_state* mutable_state() {
    debugger_state* d = debugger_of(device_current());
    return d ? d : debugger_of(debugger_device());
}

// A missing state reads as a word with no flags, so the functions built on it answer false instead
// of failing.
uint32_t hardware_flags() {
    const debugger_state* d = state_or_null();
    return d ? d->backend.flags : 0;
}

// --- hardware and identification ----------------------------------------------------------

template <uint32_t flags>
void fn_any_flag(expr_value* r, void* const*) {
    // One matching bit is enough: MONITOR passes two flags and is true for either. The comparison
    // reduces the masked word to 0 or 1, as a boolean result needs.
    r->i = (hardware_flags() & flags) != 0;
}

void fn_controller_new(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d && backend_controller_new(d->backend);
}

void fn_cpu_family(expr_value* r, void* const*) { fn_set_text(r, "POWERPC"); }
void fn_ice_family(expr_value* r, void* const*) { fn_set_text(r, "PPC860"); }
void fn_false(expr_value* r, void* const*) { r->i = 0; }

void fn_bdm(expr_value* r, void* const*) {
    // The constant covers bits 7, 8, 12 and 19, and any one of them or bf_controller makes the
    // answer true. BDM, DEBUG and ICD share this handler, so a change here alters all three.
    r->i = (hardware_flags() & (0x81180u | bf_controller)) != 0;
}

void fn_taliven(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d && (d->cpu.flags & cff_from_cable) != 0;
}

void fn_simulator(expr_value* r, void* const*) {
    // The simulator models load only under the simulator back-end here, so
    // the hardware flag answers both.
    r->i = (hardware_flags() & bf_simulator) != 0;
}

// No RISC trace in this build.
void fn_risc_trace(expr_value* r, void* const*) { r->i = 0; }
void fn_vco(expr_value* r, void* const*) { r->i = int64_t(vco_trbus().vco.frequency); }

void fn_map_ram_size(expr_value* r, void* const*) {
    debugger_state* d = mutable_state();
    // The size is asked for only while executing, so a preview of the expression gives 0 without
    // going to the debugger.
    r->i = d && cmd_executing() ? int64_t(emulator_map_ram_size(*d)) : 0;
}

void fn_diag_orvel_id(expr_value* r, void* const*) {
    debugger_state* d = mutable_state();
    const std::string id = d && cmd_executing() ? diag_orvel_id(*d) : std::string();
    fn_set_text(r, id.c_str());
}

// --- target state ---------------------------------------------------------------------------

void fn_run(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    // A stopped target still counts as running while spot_stop is set, so a script that waits for
    // RUN() to become false does not end its wait at a spot stop.
    r->i = d && (d->target.run_state != run_stopped || d->runctl.spot_stop);
}
void fn_state_reset(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d && d->target.reset_active;
}
void fn_state_power(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d && d->target.power_present;
}

// --- addresses ------------------------------------------------------------------------------

address_value arg_address(void* const* a, int k) {
    // The address is copied out of the untyped argument, and a null argument leaves it all zero,
    // so callers need no test. The index is not checked: the function's table row must declare
    // enough arguments.
    address_value v{};
    if (a[k]) std::memcpy(&v, a[k], sizeof v);
    return v;
}

void fn_address_offset(expr_value* r, void* const* a) { r->i = arg_address(a, 0).offset; }
// The mode word packs several fields: bits 16 to 19 hold the space, bit 28 marks program and bit
// 29 data. A mode of 0x10030000 gives space 3, program 1 and data 0. ADDRESS.ACCESS uses this
// handler as well.
void fn_address_space(expr_value* r, void* const* a) { r->i = (arg_address(a, 0).mode >> 16) & 0xF; }
void fn_address_program(expr_value* r, void* const* a) { r->i = (arg_address(a, 0).mode >> 28) & 1; }
void fn_address_data(expr_value* r, void* const* a) { r->i = (arg_address(a, 0).mode >> 29) & 1; }

// No MMU layer: logical and physical addresses are the same.
void fn_mmu_same(expr_value* r, void* const* a) {
    r->adr = arg_address(a, 0);
    // Only the kind is set anew, so the result is a standard address whatever kind the argument
    // carried.
    r->adr.kind = adr_kind_std;
}

void fn_track_data(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    // The conversion below works on the copy in the result, so the tracked address in the state
    // keeps its own units. fn_track_program does the same for the program address.
    r->adr = d ? d->addresses.track_data : address_value{};
    address_to_display_units(r->adr);
    r->adr.kind = adr_kind_std;
}
void fn_track_program(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->adr = d ? d->addresses.track_program : address_value{};
    address_to_display_units(r->adr);
    r->adr.kind = adr_kind_std;
}

// SELECTION.ADDRESS(): the address under the current window's cursor (its
// selected range's start); 0 when the window shows no address.
void fn_selection_address(expr_value* r, void* const*) {
    // The result is cleared first, so it is a defined zero address when there is no state, no
    // current window address or none marked present.
    r->adr = address_value{};
    debugger_state* d = mutable_state();
    window_address at{};
    if (d && d->menus.current_address(*d, &at) && at.present) {
        r->adr = at.start;
        complete_address_space(*d, r->adr);
        address_to_display_units(r->adr);
    }
    r->adr.kind = adr_kind_std;
}

// TRACK.STRING(): the text the windows track (the expression or name last
// selected in one); empty when nothing was selected.
void fn_track_string(expr_value* r, void* const*) {
    const std::string& t = windows().track_text;
    fn_set_text(r, t.data(), t.size());
}

// DATA.FLOAT(format, address): the value of the float format read at the
// address.
void fn_data_float(expr_value* r, void* const* a) {
    std::string name = fn_arg_text(a, 0);
    // The lookup compares upper-cased words, so the name is converted first. The cast to unsigned
    // char is needed because toupper is undefined for negative char values.
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    const command_record* rec = find_keyword_record(float_format_table, name.c_str());
    // The name is checked before the executing test, so an unknown format is an error even in a
    // preview.
    if (!rec) raise_cmd_error_key("##emu_wrongreg");
    // The zero is stored before the early return and is what a preview of a valid call yields.
    r->f = fp_zero;
    debugger_state* d = mutable_state();
    if (!d || !cmd_executing()) return;
    // The record's value is a format word. In 0x4101 the flag 0x100 marks a float format, the low
    // byte gives code 1, and the bits from 12 up give the width, 4 bytes.
    const int code = data_format_float_code(rec->value);
    address_value at = arg_address(a, 1);
    // The address arrives as the user wrote it, so its class is settled from the two program class
    // words and its units are converted before the memory read.
    resolve_data_class(at, d->registers.words[regw::program_class], d->registers.words[regw::program_class + 1]);
    address_to_internal_units(at);
    const int size = float_format_size(code);
    uint8_t bytes[16] = {};
    const int result = mem_read(*d, at, uint32_t(size), 0, bytes);
    // The failing address is recorded along with the result before the error is raised, so the
    // report can name it. The raise must leave the function, or the decoder would work on bytes
    // that were not read.
    if (result != link_result_done) {
        emu_set_error_at(*d, result, at);
        emu_raise_pending_error(*d);
    }
    // The format's bytes least significant first: a big-endian target
    // stores them the other way round.
    uint8_t raw[16];
    const bool little = byte_order_for_address(*d, at) == 1;
    // A big-endian target holds the single 1.0 as 3F 80 00 00; raw[0] takes bytes[3] and so on,
    // giving 00 00 80 3F. Little-endian bytes are copied in place. The size must stay within the
    // 16 bytes of both buffers.
    for (int i = 0; i < size; ++i) raw[i] = bytes[little ? i : size - 1 - i];
    float_decode_format(r->f, code, raw);
}

// --- SYSTEM.* ------------------------------------------------------------------------------

void fn_system_mode(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d ? d->target.system_state : 0;
}
void fn_system_up(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    // Any state except system_down counts as up, including the no-debug state.
    r->i = d && d->target.system_state != system_down;
}
void fn_system_access_denied(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    // Both settings matter: denied memory access counts only while CPU access is not enabled.
    r->i = d && d->system.mem_access == mem_access_denied && d->system.cpu_access != cpu_access_enable;
}
void fn_system_hook(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d ? d->system.hook : 0;
}
void fn_system_notrap(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d && sys_on(d->system, so_notrap);
}
void fn_system_mmu(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d && sys_on(d->system, so_mmuspaces);
}
void fn_system_usemask(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    // A missing state is treated like a mask with all bits set, and both give -1. Going through
    // int64_t keeps other masks positive, so 0x80000000 is not mistaken for a negative result.
    const uint32_t m = d ? d->system.multicore.use_mask : 0xFFFFFFFFu;
    r->i = m == 0xFFFFFFFFu ? -1 : int64_t(m);
}
void fn_system_usecore(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d ? d->backend.core_number : 0;
}
void fn_zero(expr_value* r, void* const*) { r->i = 0; }
void fn_one(expr_value* r, void* const*) { r->i = 1; }
// The interrupt masks of assembler and HLL stepping, as signed bytes.
void fn_system_imaskasm(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    // The cast takes the low byte as signed: 0x7F gives 127 and 0xFF gives -1.
    r->i = d ? int8_t(d->setup.imask_asm) : 0;
}
void fn_system_imaskhll(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d ? int8_t(d->setup.imask_hll) : 0;
}

// ERROR.ADDRESS(): the address the last failing target request was about.
void fn_error_address(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->adr = d ? emu_error_address(*d) : address_value{};
    r->adr.kind = adr_kind_std;
}

// TRIGGER.OFFSET(): the address of the last simulated data access that hit
// a breakpoint.
void fn_trigger_offset(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d ? sim_trigger_offset(*d) : 0;
}

// TASK.FORE() and TASK.BACK(): the register-set numbers of the foreground
// and background sets, signed.
void fn_task_fore(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    r->i = d ? int64_t(d->markers.foreground_set) : 0;
}
void fn_task_back(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    // Without a state this gives -1, while the foreground function gives 0.
    r->i = d ? int64_t(d->markers.background_set) : -1;
}

// CACHE.IC/DC.VALID(set, way) and TAG(set, way): the way of the set as the
// cache holds it (set and way taken modulo the cache's counts), the set
// read from the target when its image is stale. Null when there is no such
// way (no cache, or a preview that reads nothing).
const cache_way* cache_way_arg(int code, void* const* a) {
    if (interp().execute_mode == exec_preview) return nullptr;
    debugger_state* d = mutable_state();
    if (!d) return nullptr;
    cache_descriptor& c = cache_model().caches[code];
    // A cache without sets or ways has to be turned away here, because the counts are the divisors
    // below.
    if (c.sets <= 0 || c.ways <= 0) return nullptr;
    // The cast to unsigned keeps a negative index in range: with 128 sets, 130 becomes 2 and -1
    // becomes 127. The way is treated alike, so the row access below cannot run past the counts.
    const int set = int(uint64_t(fn_arg_int(a, 0)) % uint64_t(c.sets));
    const int way = int(uint64_t(fn_arg_int(a, 1)) % uint64_t(c.ways));
    // The set must be read before the pointer is formed, and the error must leave the function, or
    // the caller would get an outdated row.
    if (cache_read_set(*d, code, set) != link_result_done) emu_raise_pending_error(*d);
    // The pointer leads into the shared cache model, so callers use it at once and do not keep it
    // across another cache read.
    return &c.rows[size_t(set)].ways[size_t(way)];
}
template <int code>
void fn_cache_valid(expr_value* r, void* const* a) {
    const cache_way* w = cache_way_arg(code, a);
    // Bit 0 alone decides validity, and a missing way counts as not valid.
    r->i = w && (w->valid & 1) ? 1 : 0;
}
template <int code>
void fn_cache_tag(expr_value* r, void* const* a) {
    const cache_way* w = cache_way_arg(code, a);
    // There are three outcomes: 0 when no way could be reached, -1 for a way that is not valid,
    // and otherwise the tag. A valid way with tag 0 therefore looks the same as a missing cache.
    r->i = !w ? 0 : (w->valid & 1) ? int64_t(w->tag) : -1;
}

// These short names keep the rows below on one line. In a row the result type is followed by the
// number of arguments, a number that is 1 where the first argument is a keyword read as text, and
// the argument types. The types must agree with what the handler reads, since it casts its
// pointers unchecked.
constexpr int B = ty_boolean, H = ty_hex, I = ty_integer, S = ty_string, A = ty_address;

// The fixed records, then the core's rows: one flat table.
constexpr expr_function_record functions[] = {
    {0, "_SYMBOL", fn_symbol_not_available, A, 1, 0, {S}},
    {0, "_ACCESS", nullptr, A, 1, 0, {S}, &debugger_access_mode},
    {0, "_SEGMENT", fn_segment_not_available, A, 1, 0, {S}},
    {0, "CPUHELP", fn_cpu_help, S, 0, 0, {}},
    {0, "CPUDERIVATE", fn_cpu_derivate, S, 0, 0, {}},
    // Hardware and identification.
    {0, "CPUFAMILY", fn_cpu_family, S, 0, 0, {}},
    {0, "ICEFAMILY", fn_ice_family, S, 0, 0, {}},
    {0, "CPUBONDOUT", fn_empty_string, S, 0, 0, {}},
    {0, "BDM", fn_bdm, B, 0, 0, {}},
    {0, "DEBUG", fn_bdm, B, 0, 0, {}},
    {0, "ICD", fn_bdm, B, 0, 0, {}},
    {0, "ICE", fn_any_flag<0x400>, B, 0, 0, {}},
    {0, "QSL", fn_any_flag<bf_monitor_module>, B, 0, 0, {}},
    {0, "ORVEL", fn_any_flag<bf_ice>, B, 0, 0, {}},
    {0, "A.CONFIG.QCU", fn_any_flag<bf_ice>, B, 0, 0, {}},
    {0, "VELMORA", fn_any_flag<bf_controller>, B, 0, 0, {}},
    {0, "QUISTAR", fn_controller_new, B, 0, 0, {}},
    {0, "A.CONFIG.QUISTAR", fn_controller_new, B, 0, 0, {}},
    {0, "TALIVEN", fn_taliven, B, 0, 0, {}},
    {0, "MONITOR", fn_any_flag<bf_monitor_module | bf_link_monitor>, B, 0, 0, {}},
    {0, "GDI", fn_any_flag<bf_gdi>, B, 0, 0, {}},
    {0, "DAS", fn_any_flag<bf_local_80000>, B, 0, 0, {}},
    {0, "SIMULATOR", fn_simulator, B, 0, 0, {}},
    {0, "VCO", fn_vco, I, 0, 0, {}},
    {0, "MAP.RAMSIZE", fn_map_ram_size, I, 0, 0, {}},
    {0, "A.CONFIG.RISCTRACE", fn_risc_trace, B, 0, 0, {}},
    {0, "ETM", fn_false, B, 0, 0, {}},
    {0, "DIAG.ORVELID", fn_diag_orvel_id, S, 0, 0, {}},
    {0, "DIAG.QCU.VERSION", fn_zero, H, 0, 0, {}},
    {0, "VERSION.BUILD", fn_version_build, I, 0, 0, {}},
    // Target state.
    {0, "RUN", fn_run, B, 0, 0, {}},
    {0, "STATE.RUN", fn_run, B, 0, 0, {}},
    {0, "STATE.RESET", fn_state_reset, B, 0, 0, {}},
    {0, "STATE.POWER", fn_state_power, B, 0, 0, {}},
    {0, "STATE.HALT", fn_false, B, 0, 0, {}},
    // Addresses and tracking.
    {0, "ADDRESS.OFFSET", fn_address_offset, H, 1, 0, {A}},
    {0, "ADDRESS.SPACE", fn_address_space, H, 1, 0, {A}},
    {0, "ADDRESS.ACCESS", fn_address_space, H, 1, 0, {A}},
    {0, "ADDRESS.PROGRAM", fn_address_program, B, 1, 0, {A}},
    {0, "ADDRESS.DATA", fn_address_data, B, 1, 0, {A}},
    {0, "ADDRESS.ONCHIP", fn_false, B, 1, 0, {A}},
    {0, "MMU.LOGICAL", fn_mmu_same, A, 1, 0, {A}},
    {0, "MMU.PHYSICAL", fn_mmu_same, A, 1, 0, {A}},
    {0, "TO.COUNTER", fn_onchip_counter, I, 1, 0, {I}},
    {0, "CACHE.IC.VALID", fn_cache_valid<cc_instruction>, B, 2, 0, {I, I}},
    {0, "CACHE.IC.TAG", fn_cache_tag<cc_instruction>, H, 2, 0, {I, I}},
    {0, "CACHE.DC.VALID", fn_cache_valid<cc_data>, B, 2, 0, {I, I}},
    {0, "CACHE.DC.TAG", fn_cache_tag<cc_data>, H, 2, 0, {I, I}},
    {0, "TRACK.ADDRESS", fn_track_data, A, 0, 0, {}},
    {0, "TRACK.ADDRESS.DATA", fn_track_data, A, 0, 0, {}},
    {0, "ADDRESS.TRACK", fn_track_data, A, 0, 0, {}},
    {0, "ADDRESS.TRACK.DATA", fn_track_data, A, 0, 0, {}},
    {0, "TRACK.ADDRESS.PROG", fn_track_program, A, 0, 0, {}},
    {0, "ADDRESS.TRACK.PROG", fn_track_program, A, 0, 0, {}},
    {0, "SELECTION.ADDRESS", fn_selection_address, A, 0, 0, {}},
    {0, "TRACK.STRING", fn_track_string, S, 0, 0, {}},
    // The format is a keyword, read as text.
    {0, "DATA.FLOAT", fn_data_float, ty_float, 2, 1, {S, A}},
    {0, "D.F", fn_data_float, ty_float, 2, 1, {S, A}},
    // The SYStem settings.
    {0, "SYSTEM.MODE", fn_system_mode, I, 0, 0, {}},
    {0, "SYSTEM.UP", fn_system_up, B, 0, 0, {}},
    {0, "SYSTEM.ACCESS.DENIED", fn_system_access_denied, B, 0, 0, {}},
    {0, "SYSTEM.HOOK", fn_system_hook, H, 0, 0, {}},
    {0, "SYSTEM.NOTRAP", fn_system_notrap, B, 0, 0, {}},
    {0, "SYSTEM.MMU", fn_system_mmu, B, 0, 0, {}},
    {0, "SYSTEM.USEMASK", fn_system_usemask, H, 0, 0, {}},
    {0, "SYSTEM.USECORE", fn_system_usecore, I, 0, 0, {}},
    {0, "SYSTEM.TRACEINT", fn_zero, I, 0, 0, {}},
    {0, "SYSTEM.TRACEEXT", fn_one, I, 0, 0, {}},
    {0, "SYSTEM.IMASKASM", fn_system_imaskasm, I, 0, 0, {}},
    {0, "SYSTEM.IMASKHLL", fn_system_imaskhll, I, 0, 0, {}},
    // The error state and the simulator's trigger.
    {0, "ERROR.ADDRESS", fn_error_address, A, 0, 0, {}},
    {0, "TRIGGER.OFFSET", fn_trigger_offset, H, 0, 0, {}},
    {0, "TASK.FORE", fn_task_fore, I, 0, 0, {}},
    {0, "TASK.BACK", fn_task_back, I, 0, 0, {}},
    // Manual JTAG: the pin name is a keyword, read as text.
    {0, "JTAG.PIN", fn_jtag_pin, I, 1, 1, {S}},
    {0, "JTAG.SHIFT", fn_jtag_shift, H, 0, 0, {}},
    {},
};
// This must equal the number of rows up to and including CPUDERIVATE. debugger_function_rows skips
// that many, so a row added among them without raising this number would make it start one row too
// early.
constexpr int fixed_records = 5;

}  // namespace

void fn_cpu_help(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    // Only the driver name of the pair is used here; register_cpu_help_files uses the other half.
    fn_set_text(r, d ? target_driver_name(*d).name : "");
}

void fn_cpu_derivate(expr_value* r, void* const*) {
    const debugger_state* d = state_or_null();
    const std::string name = d ? cpu_get_display_name(*d) : std::string();
    fn_set_text(r, name.c_str());
}

// The first match wins, so the order carries meaning. Back-end flags come before CPU flags: a
// simulator gets its own pair whatever the CPU. The test for 55xx with nexus must stand before the
// plain 55xx test, which would otherwise catch it. A CPU that matches nothing gets the last pair.
// The second string can list several help files separated by semicolons.
target_driver target_driver_name(const debugger_state& d) {
    const uint32_t f = d.backend.flags;
    const uint64_t c = d.cpu.flags;
    if (f & bf_simulator) return {"sppc", "simppc;tpu"};
    if (f & (bf_monitor_module | bf_link_monitor)) return {"oppc", "monppc"};
    if (f & bf_ice) return {"vppc", "orvelppc;tpu"};
    if (c & cff_4xx) return {"mppc400", "bdmppc400"};
    if (c & cff_85xx) return {"mppce", "bdmppce"};
    if ((c & cff_55xx) && (c & cff_55xx_nexus)) return {"xppccu", "nexusppccu"};
    if (c & cff_55xx) return {"mppce", "bdmppce"};
    if (c & cff_ext_clock) return {"mppc600", "bdmppc600"};
    if (c & cff_56x_nexus) return {"xppc", "nexusppc;tpu"};
    if (c & cff_5xx) return {"mppc", "bdmppc800;bdmppc500;tpu"};
    return {"mppc", "bdmppc800"};
}

void register_cpu_help_files(debugger_state& d) {
    help_register_files(target_driver_name(d).help_files, nullptr);
    // The other units add their files in a second registration, which is left out when they have
    // none.
    const std::string units = d.device.services.unit_help_files(d);
    if (!units.empty()) help_register_files(units.c_str(), nullptr);
}

// A back-end that does not serve the request and a request that fails both give an empty string,
// so DIAG.ORVELID() shows no error in either case.
std::string diag_orvel_id(debugger_state& d) {
    if (!backend_serves(d, link_code_probe_identify)) return "";
    link_request& r = link_request_new(d, link_code_probe_identify);
    link_request_fill(r, link_code_probe_identify, 0, 0, 0, 16, 0);
    // The length covers the request up to its data field plus the 16 data bytes, and the same
    // figure is passed for both parts of request_length.
    const uint32_t length = uint32_t(link_field::data) + 16;
    const uint8_t result = link_request_send(d, r, request_length(length, length), 16);
    if (result != link_result_done) return "";
    std::string out;
    // This has room for two hex digits and the closing zero.
    char hex[3];
    // The text ends at the first zero byte or after 16 bytes, so 12 AB 00 gives "12AB" and the
    // longest result has 32 digits. The index is tested before the byte is read.
    for (int i = 0; i < 16 && link_data(r)[i]; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", link_data(r)[i]);
        out += hex;
    }
    return out;
}

const expr_function_record* debugger_function_table() { return functions; }
// This is the same storage as the full table, entered at the CPUFAMILY row, so both pointers run
// to the same empty record at the end.
const expr_function_record* debugger_function_rows() { return functions + fixed_records; }
const access_mode_descriptor* debugger_access_descriptor() { return &debugger_access_mode; }

}  // namespace ksx
