/*
 * Turns the debugger's breakpoints and system settings into command text that sets them again. The
 * breakpoint writer starts from a reset line, adds the type preferences, brings the sorted main
 * list up to date and lets break_set_line build one line per lasting breakpoint. The system writer
 * tests CPU family and back-end flags to decide which options apply, and hands emulator back-ends
 * over to another writer. Small helpers map stored values to keywords with a fallback, so an
 * unexpected value still yields a complete command.
 */
#include "debug/settings_writers.h"

#include <cstdio>

#include "base/numfmt.h"
#include "debug/address_classes.h"
#include "debug/breakpoints.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emulator_system.h"

namespace ksx {
namespace {

// --- breakpoints ------------------------------------------------------------------------------

constexpr char type_letters[] = "PHSRWABCDE";

// Break.SELect types in bit order without HLL and Spot.
constexpr struct {
    // One bit, tested against the hard, on-chip and soft preference masks of the breakpoint store.
    uint32_t type;
    const char* name;
} select_types[] = {
    {bpt_program, "PROGRAM"}, {bpt_read, "READ"},     {bpt_write, "WRITE"}, {bpt_alpha, "ALPHA"},
    {bpt_beta, "BETA"},       {bpt_charly, "CHARLY"}, {bpt_delta, "DELTA"}, {bpt_echo, "ECHO"},
};

std::string address_form(debugger_state& d, const address_value& start, const address_value& end, bool range) {
    std::string out;
    format_address_symbolic(d.addresses, out, start, end, range);
    return out;
}

// The watch option names, padded to 20 characters.
const char* watch_option(uint32_t kind) {
    // The kinds are matched as a whole mask, so read and write together have their own case.
    // Whatever matches no case, such as both register bits, gets the register read/write option.
    switch (kind) {
    case bpt_memory_read: return " /MemoryRead        ";
    case bpt_memory_write: return " /MemoryWrite       ";
    case bpt_memory_read | bpt_memory_write: return " /MemoryReadWrite   ";
    case bpt_register_read: return " /RegisterRead      ";
    case bpt_register_write: return " /RegisterWrite     ";
    default: return " /RegisterReadWrite ";
    }
}

// Each suffix ends in a blank because the value follows directly. A width without a name leaves
// just that blank, so the value is written without a size.
const char* width_suffix(int width) {
    switch (width) {
    case 1: return ".BYTE ";
    case 2: return ".WORD ";
    case 3: return ".TBYTE ";
    case 4: return ".LONG ";
    case 6: return ".TWORD ";
    case 8: return ".QUAD ";
    default: return " ";
    }
}

// " /CMD "..."": double quotes doubled, each further line its own option.
std::string command_options(const char* text) {
    // The text a"b, a newline and c becomes /CMD "a""b" /CMD "c".
    std::string out = " /CMD \"";
    for (const char* p = text; *p; ++p) {
        if (*p == '"') {
            out += "\"\"";
        } else if (*p == '\n') {
            // A newline closes the current option and opens the next only if more text follows, so
            // a trailing newline adds no empty /CMD. Two newlines in a row inside the text do
            // produce an empty one.
            if (p[1]) out += "\" /CMD \"";
        } else if (*p != '\r') {
            out += *p;
        }
    }
    out += '"';
    return out;
}

// Gives null for a negative index, one past the end or a slot no longer in use; callers then leave
// the option out.
const bp_text_entry* text_entry(const std::vector<bp_text_entry>& t, int32_t index) {
    return index >= 0 && size_t(index) < t.size() && t[size_t(index)].in_use ? &t[size_t(index)] : nullptr;
}

// --- SYStem ---------------------------------------------------------------------------------

std::string on_off(const char* name, bool on) { return std::string(name) + (on ? " ON" : " OFF"); }

// A 32-bit value has at most 10 digits, and the returned length, not a terminator, sets the end of
// the string.
std::string decimal(uint32_t v) {
    char buf[16];
    const int n = format_unsigned_decimal(buf, v);
    return std::string(buf, size_t(n));
}
std::string hex0x(uint32_t v) {
    char buf[16];
    const int n = format_hex_0x(buf, v);
    return std::string(buf, size_t(n));
}

// NODEBUG is written the same whether or not it was entered from standby, while UP keeps the two
// apart. Any state not listed is saved as DOWN.
const char* mode_keyword(int state) {
    switch (state) {
    case system_standby: return "STANDBY";
    case system_nodebug:
    case system_nodebug_from_standby: return "NODEBUG";
    case system_state_up: return "UP";
    case system_up_from_standby: return "UP(STANDBY)";
    default: return "DOWN";
    }
}

// Anything but the two named values is written as DENIED, as in cpu_access_keyword.
const char* mem_access_keyword(uint8_t v) {
    return v == mem_access_cpu ? "CPU" : v == mem_access_nexus ? "NEXUS" : "DENIED";
}
const char* cpu_access_keyword(uint8_t v) {
    return v == cpu_access_enable ? "ENABLE" : v == cpu_access_nonstop ? "NONSTOP" : "DENIED";
}

// The position in each of these tables is the stored setting value, so entries must not be
// reordered.
constexpr const char* ibus_keywords[] = {"SERALL", "SERCHG", "SERIND", "SERNONE", "RESERVED", "CHG", "IND", "NONE"};
constexpr const char* resetmode_keywords[] = {"SYSTEM", "CHIP", "CORE"};
constexpr const char* dtm_keywords[] = {"OFF", "READWRITE", "READ", "WRITE"};
constexpr const char* ip_keywords[] = {"0", "1", "AUTO", "BOTH"};

// The table size is deduced from the array. A value beyond it falls back to the first keyword:
// with three reset modes, 3 gives SYSTEM.
template <size_t n>
const char* keyword_of(const char* const (&names)[n], unsigned v) {
    return v < n ? names[v] : names[0];
}

}  // namespace

std::string break_address_text(debugger_state& d, const breakpoint_record& r) {
    return address_form(d, r.start, r.end, r.is_range != 0);
}

// Builds the line from left to right: address, types, qualifiers, watch range, action,
// implementation, flags, then the options that take a value. Options whose index points nowhere
// are dropped and the rest of the line stays.
std::string break_set_line(debugger_state& d, const breakpoint_record& r) {
    const breakpoint_store& bp = d.bp;
    std::string line = "B.S   " + break_address_text(d, r);
    // Bit n of the types selects letter n of type_letters, so types 0x9 (bits 0 and 3) gives " /P
    // /R".
    for (int bit = 0; bit < 10; ++bit)
        if (r.types & (1u << bit)) {
            line += " /";
            line += type_letters[bit];
        }
    if (r.options & bpo_qualifier_r) line += " /READ";
    if (r.options & bpo_qualifier_w) line += " /WRITE";
    if (r.options & bpo_qualifier_p) line += " /PROGRAM";
    // A watch has a second address range of its own, written right after its option; the range at
    // the start of the line stays the breakpoint's address.
    if (const uint32_t watch = r.types & bpt_watch_kinds) {
        line += watch_option(watch);
        line += address_form(d, r.data_start, r.data_end, r.data_is_range != 0);
    }
    static constexpr struct {
        uint32_t option;
        const char* text;
    } actions[] = {
        {bpo_spot, " /SPOT"},
        {bpo_watch, " /WATCH"},
        {bpo_trace_enable, " /TRACEENABLE"},
        {bpo_trace_data, " /TRACEDATA"},
        {bpo_trace_on, " /TRACEON"},
        {bpo_trace_off, " /TRACEOFF"},
        {bpo_trace_trigger, " /TRACETRIGGER"},
        {bpo_bus_trigger, " /BUSTRIGGER"},
        {bpo_bus_count, " /BUSCOUNT"},
    };
    // At most one action is written. If several bits are set, the earliest in the table wins, so
    // the table order matters.
    for (const auto& a : actions)
        if (r.options & a.option) {
            line += a.text;
            break;
        }
    // Also exclusive: soft goes before hard, and hard before on-chip.
    if (r.options & bpo_soft) line += " /SOFT";
    else if (r.options & bpo_hard) line += " /HARD";
    else if (r.options & bpo_onchip) line += " /ONCHIP";
    if (r.options & bpo_disable) line += " /DISABLE";
    if (r.options & bpo_disable_hit) line += " /DISABLEHIT";
    if (r.options & bpo_nomark) line += " /NOMARK";
    if (r.options & bpo_exclude) line += " /EXCLUDE";
    // The record holds an index into the counter list. The counter's initial value is written, as
    // a signed number.
    if ((r.options & bpo_count) && r.counter >= 0 && size_t(r.counter) < bp.counters.size()) {
        char buf[16];
        const int n = format_signed_decimal_mark(buf, int32_t(bp.counters[size_t(r.counter)].initial));
        line += " /COUNT ";
        line.append(buf, size_t(n));
    }
    if (r.options & bpo_task) line += " /TASK " + hex0x(r.task);
    // The condition is looked up in the main list's own condition table; an index outside it omits
    // /DATA altogether.
    if ((r.options & bpo_data) && r.data_condition >= 0 &&
        size_t(r.data_condition) < bp.main.conditions.entries.size()) {
        const data_value_condition& c = bp.main.conditions.entries[size_t(r.data_condition)];
        line += " /DATA";
        line += width_suffix(c.width);
        line += bp_format_datacond(c, false);
    }
    // An HLL condition becomes /VCOND with its text in parentheses, any other a plain /COND.
    if (r.options & bpo_condition)
        if (const bp_text_entry* e = text_entry(bp.conditions, r.condition))
            line += e->hll ? std::string(" /VCOND (") + e->text + ")" : std::string(" /COND ") + e->text;
    // /RESUME is stored with the command entry, so it appears only when the command text does.
    if (r.options & bpo_cmd)
        if (const bp_text_entry* e = text_entry(bp.commands, r.command)) {
            line += command_options(e->text);
            if (e->resume) line += " /RESUME";
        }
    return line;
}

std::vector<std::string> break_settings_lines(debugger_state& d) {
    std::vector<std::string> lines{"BREAK.RESET"};
    const breakpoint_store& bp = d.bp;
    for (const auto& t : select_types) {
        // A type set in several masks gets one line, with hard before on-chip before soft. A type
        // in none of them gets no line.
        const char* how = (bp.select_hard & t.type) ? " HARD" : (bp.select_onchip & t.type) ? " ONCHIP"
                        : (bp.select_soft & t.type) ? " SOFT" : nullptr;
        if (how) lines.push_back(std::string("BREAK.SELECT ") + t.name + how);
    }
    breakpoint_list& main = d.bp.main;
    // The loop below reads the sorted view, so it must be rebuilt first when entries have changed
    // or none has been built yet. This is why the debugger state is not const here.
    if (main.dirty || main.sorted.empty()) bp_sort_main(d, false);
    for (size_t i = 0; i < bp_count(main); ++i) {
        const breakpoint_record* r = main.sorted[i];
        // Temporary breakpoints are not saved.
        if (r && !(r->options & bpo_temporary)) lines.push_back(break_set_line(d, *r));
    }
    lines.emplace_back();
    return lines;
}

std::vector<std::string> system_settings_lines(debugger_state& d) {
    const system_settings& s = d.system;
    const uint64_t fam = d.cpu.flags;
    const uint32_t hw = d.backend.flags;
    // Emulator back-ends have a writer of their own, and its lines replace this whole list,
    // SYSTEM.RESET included.
    if (hw & bf_ice) return emulator_settings_lines(d);
    std::vector<std::string> lines{"SYSTEM.RESET"};
    // A CPU code without a table entry leaves out the CPU line; the other settings are still
    // written.
    if (const cpu_entry* e = cpu_entry_of(s.cpu_code)) lines.push_back(std::string("SYSTEM.CPU ") + e->keyword);
    lines.push_back(std::string("SYSTEM.MEMACCESS ") + mem_access_keyword(s.mem_access));
    lines.push_back(std::string("SYSTEM.CPUACCESS ") + cpu_access_keyword(s.cpu_access));
    lines.push_back(on_off("SYSTEM.OPTION IMASKASM", sys_on(s, so_imaskasm)));
    lines.push_back(on_off("SYSTEM.OPTION IMASKHLL", sys_on(s, so_imaskhll)));
    const bool nexus56x = (fam & cff_56x_nexus) != 0;
    // One bit of this mask is enough to enter the block. The clock line below needs 0x100 or 0x20;
    // 0x100 is in both masks, while 0x20 counts only together with a bit of this one.
    if (hw & 0x81180u) {
        if (hw & 0x120u) lines.push_back("SYSTEM.BDMCLOCK " + decimal(s.clock));
        // These options are written in one state only; for the other state the script relies on
        // the SYSTEM.RESET at its top.
        if (sys_on(s, so_mmuspaces)) lines.push_back("SYSTEM.OPTION MMUSPACES ON");
        if (!sys_on(s, so_icflush)) lines.push_back("SYSTEM.OPTION ICFLUSH OFF");
        if (sys_on(s, so_icread)) lines.push_back("SYSTEM.OPTION ICREAD ON");
        if (!sys_on(s, so_dcread)) lines.push_back("SYSTEM.OPTION DCREAD OFF");
        if (fam & cff_4xx) lines.push_back(on_off("SYSTEM.OPTION DCFREEZE", sys_on(s, so_dcfreeze)));
        if (fam & (cff_5xx | cff_8xx)) {
            lines.push_back(on_off("SYSTEM.OPTION NOTRAP", sys_on(s, so_notrap)));
            lines.push_back(on_off("SYSTEM.OPTION CLEARBE", sys_on(s, so_clearbe)));
            lines.push_back(on_off("SYSTEM.OPTION BRKNOMSK", sys_on(s, so_brknomsk)));
            if (!nexus56x) lines.push_back(on_off("SYSTEM.OPTION FREEZEPIN", sys_on(s, so_freezepin)));
            lines.push_back(on_off("SYSTEM.OPTION WATCHDOG", sys_on(s, so_watchdog)));
            lines.push_back(std::string("SYSTEM.OPTION IBUS ") + keyword_of(ibus_keywords, s.ibus));
            lines.push_back(on_off("SYSTEM.OPTION LITTLEEND", sys_on(s, so_littleend)));
            lines.push_back(on_off("SYSTEM.OPTION PPCLITTLEEND", sys_on(s, so_ppclittleend)));
            lines.push_back(on_off("SYSTEM.OPTION NODATA", sys_on(s, so_nodata)));
        }
        if (nexus56x) {
            lines.push_back(on_off("SYSTEM.OPTION HIGHMEMORY", sys_on(s, so_highmemory)));
            lines.push_back(on_off("SYSTEM.OPTION TRISTATE", sys_on(s, so_tristate)));
            lines.push_back(on_off("SYSTEM.OPTION BTM", sys_on(s, so_btm)));
            lines.push_back(std::string("SYSTEM.OPTION DTM ") + keyword_of(dtm_keywords, s.dtm));
            lines.push_back(on_off("SYSTEM.OPTION OTM", sys_on(s, so_otm)));
            // Any nonzero value selects MDO2, zero MDO8.
            lines.push_back(s.nexus ? "SYSTEM.OPTION NEXUS MDO2" : "SYSTEM.OPTION NEXUS MDO8");
            lines.push_back(on_off("SYSTEM.OPTION SMARTTRACE", s.smart_trace != 0));
        }
        if (fam & cff_4xx) {
            lines.push_back(std::string("SYSTEM.OPTION RESETMODE ") + keyword_of(resetmode_keywords, s.reset_mode));
            lines.push_back(on_off("SYSTEM.OPTION NOTRAP", sys_on(s, so_notrap)));
            lines.push_back(on_off("SYSTEM.OPTION TURBO", sys_on(s, so_turbo)));
            lines.push_back(on_off("SYSTEM.OPTION FREEZE", sys_on(s, so_freeze)));
            lines.push_back(on_off("SYSTEM.OPTION DMALOW", sys_on(s, so_dmalow)));
            // FLOWTRACE and CLOCKX2 go to both families, FOLDING to the 403 alone.
            if (fam & (cff_401 | cff_403)) {
                if (fam & cff_403) lines.push_back(on_off("SYSTEM.OPTION FOLDING", sys_on(s, so_folding)));
                lines.push_back(on_off("SYSTEM.OPTION FLOWTRACE", sys_on(s, so_flowtrace)));
                lines.push_back(on_off("SYSTEM.OPTION CLOCKX2", sys_on(s, so_clockx2)));
            }
            lines.push_back("SYSTEM.OPTION HOOK " + hex0x(s.hook));
        }
        if (fam & cff_52xx) {
            lines.push_back(on_off("SYSTEM.OPTION LITTLEEND", sys_on(s, so_littleend)));
            lines.push_back(on_off("SYSTEM.OPTION PPCLITTLEEND", sys_on(s, so_ppclittleend)));
            lines.push_back(on_off("SYSTEM.OPTION SLOWRESET", sys_on(s, so_slowreset)));
        }
        // The automatic setting is expressed by leaving the line out.
        if ((fam & cff_5xx) && s.scratch != sys_auto) lines.push_back("SYSTEM.OPTION SCRATCH " + hex0x(s.scratch));
        // Both branches write SIUMCR; the first adds CCOMP and takes precedence, so a CPU with
        // both flags gets SIUMCR once.
        if (fam & cff_53x_55x_56x) {
            lines.push_back(on_off("SYSTEM.OPTION CCOMP", sys_on(s, so_ccomp)));
            lines.push_back("SYSTEM.OPTION SIUMCR " + hex0x(s.siumcr));
        } else if (fam & cff_8xx) {
            lines.push_back("SYSTEM.OPTION SIUMCR " + hex0x(s.siumcr));
        }
        if (sys_on(s, so_bus32)) lines.push_back("SYSTEM.OPTION BUS32 ON");
        if (!sys_on(s, so_parity)) lines.push_back("SYSTEM.OPTION PARITY OFF");
        // Value 2 is AUTO in ip_keywords and is not written; 3, for example, gives IP BOTH.
        if (s.ip != 2) lines.push_back(std::string("SYSTEM.OPTION IP ") + keyword_of(ip_keywords, s.ip));
    }
    if (sys_on(s, so_dualport)) lines.push_back("SYSTEM.OPTION DUALPORT ON");
    const multicore_settings& mc = s.multicore;
    // The two IR values decide for the whole group: with both zero, the DR, TRISTATE, SLAVE and
    // TAP lines are omitted as well. Otherwise all eight are written, zeros included.
    if (mc.irpre || mc.irpost) {
        lines.push_back("SYSTEM.MULTICORE IRPRE " + decimal(mc.irpre));
        lines.push_back("SYSTEM.MULTICORE DRPRE " + decimal(mc.drpre));
        lines.push_back("SYSTEM.MULTICORE IRPOST " + decimal(mc.irpost));
        lines.push_back("SYSTEM.MULTICORE DRPOST " + decimal(mc.drpost));
        lines.push_back(on_off("SYSTEM.MULTICORE TRISTATE", mc.tristate != 0));
        lines.push_back(on_off("SYSTEM.MULTICORE SLAVE", mc.slave != 0));
        lines.push_back("SYSTEM.MULTICORE TAPSTATE " + decimal(mc.tapstate));
        lines.push_back("SYSTEM.MULTICORE TCKLEVEL " + decimal(mc.tcklevel));
    }
    // The ETB values follow the same rule, independently of the group above.
    if (mc.hidden[mch_etbirpre] || mc.hidden[mch_etbirpost]) {
        lines.push_back("SYSTEM.MULTICORE ETBIRPRE " + decimal(mc.hidden[mch_etbirpre]));
        lines.push_back("SYSTEM.MULTICORE ETBDRPRE " + decimal(mc.hidden[mch_etbdrpre]));
        lines.push_back("SYSTEM.MULTICORE ETBIRPOST " + decimal(mc.hidden[mch_etbirpost]));
        lines.push_back("SYSTEM.MULTICORE ETBDRPOST " + decimal(mc.hidden[mch_etbdrpost]));
    }
    // The mode comes after the options so that a replayed script has set them all before it
    // switches the system.
    lines.push_back(std::string("SYSTEM.MODE ") + mode_keyword(d.target.system_state));
    lines.emplace_back();
    return lines;
}

}  // namespace ksx
