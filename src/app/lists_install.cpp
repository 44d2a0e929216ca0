#include "app/lists_install.h"

#include <algorithm>
#include <cstring>

#include "app/java_install.h"
#include "app/system_record.h"
#include "cpuviews/cache_views.h"
#include "cpuviews/per_window.h"
#include "cpuviews/register_window.h"
#include "data/data_dump.h"
#include "data/data_view.h"
#include "disasm/dis_frame.h"
#include "hll/var_frame.h"
#include "data/mark_lists.h"
#include "flow/marks/marks_commands.h"
#include "debug/address_menu.h"
#include "debug/break_list.h"
#include "lists/list_window.h"
#include "perf/perf_windows.h"
#include "screen/window.h"
#include "debug/cpu_profile.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "symbols/symbol_browser.h"
#include "symbols/symbol_lists.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtext.h"
#include "traceview/list/tlist_window.h"
#include "traceview/statistic/tstat_window.h"

namespace ksx {
namespace {

// The operand's symbol cut to the width (the store's continuation mark).
int operand_symbol(char* dst, dis_address at, int32_t value, int mode, int width) {
    if (width < 1) return 0;
    char name[symtext_path_size];
    const int n = copy_symbol_name_fitted(system_symbols(), name, at.offset, at.access_class, uint32_t(value), mode,
                                          std::min(width, symtext_path_size - 1));
    if (n <= 0) return 0;
    const int len = std::min(n, width);
    std::memcpy(dst, name, size_t(len));
    return len;
}

// The kind of code at an address under DisMode AUTO: the loader's
// attribute record (fixed-length, VLE or data from its address on, the bits
// of dis_section_flag), else -1 (the access class decides).
int code_section(dis_address at) {
    const symdb_attribute_record* r = find_attribute_at_address(system_symbols(), at.offset, at.access_class);
    if (!r) return -1;
    const int flags = int(r->value) & (dis_section_code | dis_section_vle | dis_section_data);
    return flags ? flags : -1;
}

int read_code(dis_address at, uint8_t* buffer, int length) {
    address_value a{};
    a.offset = at.offset;
    a.mode = at.access_class;
    const int rc = mem_read(system_state().debugger, a, uint32_t(length), 0, buffer);
    return rc == link_result_done ? 1 : rc;
}

uint32_t register_value(int index) {
    const register_file& r = system_state().debugger.registers;
    return index >= 0 && index < register_file_words ? r.words[index] : 0;
}

void set_error(int code) { emu_set_error(system_state().debugger, code); }

// A source line for the Var windows, read as the source lists read it.
bool source_line(const symdb_source_file* file, int line, std::string& out) {
    if (!file || line < 1) return false;
    return list_source_line(system_lists(), file, line, out);
}

// A single step (or a go) starts: the list windows record the program
// counter it ends at in the step trace.
void step_pending(debugger_state&) { dis_mark_step_pending(system_lists().setup.ring); }
// A plain go: the step trace starts again.
void recent_positions_clear(debugger_state&) { dis_clear_recent_targets(system_lists().setup.ring); }

// The cores with the classic 6xx instruction set.
constexpr uint64_t classic_6xx_cores =
    cff_603 | cff_7xx | cff_74xx | cff_52xx | cff_824x | cff_8240_8266 | cff_83xx | cff_e300;

// The address menus act on the current window's address: a list
// window's row, the dump windows' cursor or selection, Break.List's
// current breakpoint, a register window's stack entry or a Frame window's
// frame line, a statistic window's selected entry.
bool window_current_address(debugger_state&, window_address* out) {
    window_record* w = windows().current;
    return list_window_address(w, out) || dump_window_address(w, out) || break_list_window_address(w, out) ||
           register_window_address(w, out) || mark_list_window_address(w, out) || cache_dump_window_address(w, out) ||
           view_window_address(w, out) || frame_window_address(w, out) || marks_list_window_address(w, out) ||
           per_window_address(w, out) || perf_list_window_address(w, out) || symbol_window_address(w, out) ||
           tlist_window_address(w, out) || tstat_window_address(w, out);
}

// Data.REF: the register and memory accesses of each instruction word of
// the code read at `at`.
int view_references(debugger_state&, const address_value& at, const uint8_t* code, int length, view_reference* out,
                    int max) {
    int n = 0;
    for (int i = 0; i + 4 <= length; i += 4) {
        dis_access acc[8];
        const int k = dis_get_operand_accesses(system_lists().disasm, {at.offset + uint32_t(i), at.mode},
                                               std::span<const uint8_t>(code + i, 4), acc);
        for (int j = 0; j < k && n < max; ++j) out[n++] = {acc[j].value, acc[j].access_class, acc[j].size};
    }
    return n;
}

// View Info in a register window names the variable at the address (its
// stack lines show memory), as it is typed at the program counter; the
// other windows' View Info names the address.
bool register_window_symbol(debugger_state&, const address_value& a, std::string* name) {
    window_address here;
    if (!register_window_address(windows().current, &here)) return false;
    name->clear();
    symdb_state& st = system_symbols();
    const symdb_symbol* s = find_variable_at_address(st, a.offset, a.mode);
    if (!s || a.offset < s->start || (s->end >= s->start && a.offset > s->end)) return true;
    char text[symtext_path_size];
    const int n = format_symbol_name_at_pc(st, text, s);
    if (n > 0) name->assign(text, size_t(n));
    return true;
}

// The indirect entries of a register window's menu take its register.
bool register_under_cursor(debugger_state&, std::string* name) {
    return register_window_register_name(windows().current, name) || view_window_register_name(windows().current, name);
}

// The symbols of compressed code split its translation and give the
// backward search its starting points.
bool compressed_symbol(const symdb_symbol* s) { return s && (s->access_class & 0x3FFF0000u) == 0x11070000u; }
bool compressed_symbol_start(dis_address at, bool next, uint32_t* start) {
    symdb_state& st = system_symbols();
    const symdb_symbol* s = find_symbol_at_address(st, at.offset, at.access_class);
    if (!next) {
        if (!compressed_symbol(s) || s->start > at.offset) return false;
        *start = s->start;
        return true;
    }
    // Walk the statics on from the nearest one (a bounded walk).
    for (int i = 0; s && i < 256; ++i, s = next_symbol(st))
        if (compressed_symbol(s) && s->start > at.offset) {
            *start = s->start;
            return true;
        }
    return false;
}

// The "[:symbols]" buttons of the watch window and the Break.Set dialog:
// the browser, its choice handed back to the window (the watch window's
// entry, the dialog's address text).
void watch_browse_symbols(const std::string& pattern, window_record* window,
                          void (*take)(window_record* window, const std::string& name)) {
    browse_symbols(system_symbols(), browse_symbols_all, pattern, std::string(),
                   [window, take](symdb_state& st, const symdb_header& chosen) {
                       take(window, browse_symbol_name(st, chosen));
                   });
}

constexpr dis_symbol_services list_symbols = {operand_symbol, code_section, compressed_symbol_start};
bool bytecode_at(dis_address a) { return java_bytecode_at(a.offset, a.access_class); }
constexpr dis_target_services list_target = {read_code, register_value, bytecode_at, set_error};

}  // namespace

void lists_install(system_record& s) {
    s.lists.disasm.symbols = &list_symbols;
    s.lists.disasm.target = &list_target;
    s.debugger.run.step_start_notify = step_pending;
    s.debugger.run.recent_pcs_clear = recent_positions_clear;
    s.debugger.menus.current_address = window_current_address;
    s.data.references = {view_references};
    s.debugger.menus.register_under_cursor = register_under_cursor;
    s.debugger.menus.symbol_of = register_window_symbol;
    s.lists.hll = &s.hll;
    s.lists.symbols = &s.symbols;
    s.hll.services.source_line = source_line;
    s.hll.services.browse_symbols = watch_browse_symbols;
    s.debugger.menus.browse_symbols = watch_browse_symbols;
}

void lists_configure_cpu(debugger_state& d, const simulator_setup& setup) {
    cpu_feature_flags f;
    if (setup.core_flags & simc_altivec) f.bits |= pf_altivec;
    if (setup.core_flags & simc_spe) f.bits |= pf_booke_spe;
    if (cpu_has(d.cpu, cff_4xx)) f.bits |= pf_ppc4xx;
    if (cpu_has(d.cpu, cff_405)) f.bits |= pf_ppc405 | pf_ppc4xx;
    if (cpu_has(d.cpu, cff_440)) f.bits |= pf_ppc440 | pf_ppc4xx;
    if (cpu_has(d.cpu, classic_6xx_cores)) f.bits |= pf_classic_6xx;
    dis_configure(system_state().lists.disasm, f, setup.little_endian, (setup.core_flags & simc_vle) != 0);
}

}  // namespace ksx
