/*
 * Implements the SYStem command group: options, CPU choice, modes, memory access, clock, lock, the
 * texts of external back-ends and the multicore settings with their window. A handler parses its
 * arguments even without a debugger and in a preview; only an executed line with a debugger
 * changes that debugger's settings, mostly followed by apply_system_settings. The keyword tables
 * are built at compile time, and several are addressed by index, so their order is part of the
 * logic. The functions after the tables switch records by hardware and system state and carry out
 * a change of CPU.
 */
#include "debug/system_commands.h"
#include "debug/system_window.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/bp_commit.h"
#include "debug/debugger_device.h"
#include "debug/debugger_start.h"
#include "debug/debugger_state.h"
#include "debug/emulator_system.h"
#include "debug/logic_images.h"
#include "debug/step_prepare.h"
#include "debug/system_modes.h"
#include "debug/system_option_hooks.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "screen/panel.h"
#include "screen/window.h"

namespace ksx {
namespace {

// --- helpers ----------------------------------------------------------------------------

bool executing() { return interp().execute_mode != exec_preview; }

// The debugger state of the call; null when the device has none (then the
// command parses and does nothing).
debugger_state* state_of(const cmd_call& call) { return debugger_of(call.device); }

// A label from one name of at most nine characters.
constexpr command_record labelled(command_record r, const char* name, const char* other) {
    // The second name is tried only when the first gave no label. With a null second name the
    // record may stay without one.
    cmd_detail::derive_label(r.softkey, name, nullptr);
    if (!cmd_record_labelled(r) && other) cmd_detail::derive_label(r.softkey, other, nullptr);
    return r;
}

// A command record named by a keyword and an alias, labelled by whichever
// fits.
constexpr command_record named(const char* keyword, const char* alias, cmd_handler h, uint32_t value,
                               const char* help) {
    // The value travels in the record and comes back to the handler as call.rec.value, which lets
    // one handler serve many keywords.
    command_record r = cmd_command({keyword, alias}, h, help).param(value);
    return labelled(r, keyword, alias);
}

// A value in [min, max]; an omitted value leaves `current`.
uint32_t value_in_range(const char* prompt, uint32_t current, uint32_t min, uint32_t max) {
    // The comparison is done in 64 bits, so an upper limit of 0xFFFFFFFF works and -1 is refused
    // as too small when the minimum is 0. An omitted value returns the current one without a range
    // check, so the current value may lie outside the range.
    const uint32_t type = args_value(prompt);
    if (type & tm_empty) return current;
    const int64_t v = args_value_number();
    if (v < int64_t(min)) raise_value_too_small();
    if (v > int64_t(max)) raise_value_too_large();
    return uint32_t(v);
}

// A value, or AUTO (all ones); omitted leaves `current`.
constexpr command_record auto_keyword[] = {cmd_header(), cmd_value("AUTO", sys_auto), cmd_end()};
// The keyword is tried first, as AUTO would otherwise be parsed as an expression. The number has
// no range check and is cut to 32 bits.
uint32_t value_or_auto(uint32_t current) {
    if (args_try_keyword(auto_keyword)) return sys_auto;
    const uint32_t type = args_value(" <addr> ");
    if (type & tm_empty) return current;
    return uint32_t(args_value_number());
}

// The rest of the line, unparsed.
std::string rest_of_line() {
    // Takes the text up to the line end and moves the scan position there, so no further argument
    // can follow. Blanks and tabs at the end are dropped: "abc def  " gives "abc def". The callers
    // use executing() instead of args_end() to tell a preview.
    args_push_prompt(" <text>  ", nullptr);
    interp_state& ip = interp();
    std::string out;
    while (ip.buffer[ip.scan] && ip.buffer[ip.scan] != '\n') out += ip.buffer[ip.scan++];
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

// A keyword of a table; its value.
uint32_t keyword_value(const command_record* table) {
    // The matched record is read at once, because the next keyword parsed replaces the last match.
    args_need_keyword(table);
    return cmd_last_match()->value;
}

// --- ON/OFF options ---------------------------------------------------------------------------

void cmd_option_on_off(const cmd_call& call) {
    // The value starts from the present setting and is stored only when the line executes. Without
    // a debugger the argument is still parsed, so completion and syntax checks work.
    const auto o = sys_option(call.rec.value);
    debugger_state* d = state_of(call);
    uint8_t v = d ? d->system.on_off[o] : 0;
    args_on_off(&v);
    if (args_end() == exec_preview || !d) return;
    system_settings& s = d->system;
    s.on_off[o] = v;
    apply_system_settings(*d);
    if (sys_option_table[o].setter == sos_trace) {
        // Switching PTSM off puts the flow message parameter back to 16. The knowledge about
        // on-chip resources is dropped before the breakpoints are committed, so that the commit
        // works out their placement anew.
        if (o == so_ptsm && !v) s.flow_message_parameter = 16;
        // The trace port changes what the on-chip resources can take.
        onchip_forget(*d);
        bp_commit(*d);
    }
    // The hook runs last, when the new value is stored and applied.
    system_option_hooks_installed().option_set(*d, o);
}

// --- valued options ------------------------------------------------------------------------------

constexpr command_record resetmode_keywords[] = {
    cmd_header(), cmd_value("SYSTEM", 0), cmd_value("CHIP", 1), cmd_value("CORE", 2), cmd_end(),
};
constexpr command_record ibus_keywords[] = {
    cmd_header(),           cmd_value("SERALL", 0),   cmd_value("SERCHG", 1), cmd_value("SERIND", 2),
    cmd_value("SERNONE", 3), cmd_value("RESERVED", 4), cmd_value("CHG", 5),    cmd_value("IND", 6),
    cmd_value("NONE", 7),   cmd_end(),
};
constexpr command_record config_keywords[] = {
    cmd_header(),           cmd_value("MASTER", 0), cmd_value("SLAVE1", 1), cmd_value("SLAVE2", 2),
    cmd_value("SLAVE3", 3), cmd_value("SLAVE4", 4), cmd_value("SLAVE5", 5), cmd_value("SLAVE6", 6),
    cmd_value("SLAVE7", 7), cmd_end(),
};
// Both NEXUS tables store 1 for the narrower port and 0 for the wider one. What the stored number
// means thus depends on the CPU: 1 is MDO2 here and MDO4 in the 55xx table.
constexpr command_record nexus_keywords[] = {
    cmd_header(), cmd_value("MDO2", 1), cmd_value("MDO8", 0), cmd_end(),
};
constexpr command_record nexus_keywords_55xx[] = {
    cmd_header(), cmd_value("MDO4", 1), cmd_value("MDO12", 0), cmd_end(),
};
constexpr command_record mcko_keywords[] = {
    cmd_header(), cmd_value("1/8", 0), cmd_value("1/4", 1), cmd_value("1/2", 2), cmd_end(),
};
// READWRITE stores the same value as ON, so the two cannot be told apart afterwards.
constexpr command_record dtm_keywords[] = {
    cmd_header(),       cmd_value("OFF", 0),       cmd_value("ON", 1), cmd_value({"R", "READ"}, 2),
    cmd_value({"W", "WRITE"}, 3), cmd_value({"RW", "READWRITE"}, 1), cmd_end(),
};
// The values match those of the DTM table, with one more: the keyword DTM stores 4.
constexpr command_record dmadtm_keywords[] = {
    cmd_header(),       cmd_value("OFF", 0),       cmd_value("ON", 1),   cmd_value({"R", "READ"}, 2),
    cmd_value({"W", "WRITE"}, 3), cmd_value({"RW", "READWRITE"}, 1), cmd_value("DTM", 4), cmd_end(),
};
constexpr command_record ip_keywords[] = {
    cmd_header(), cmd_value("0", 0), cmd_value("1", 1), cmd_value("AUTO", 2), cmd_value("BOTH", 3), cmd_end(),
};
constexpr command_record smarttrace_keywords[] = {cmd_header(), cmd_value("OFF", 0), cmd_value("ON", 1), cmd_end()};
constexpr command_record dismode_keywords[] = {
    cmd_header(), cmd_value("AUTO", 0), cmd_value("ACCESS", 1), cmd_value("FLE", 2), cmd_value("VLE", 3), cmd_end(),
};
constexpr command_record gsi_keywords[] = {
    cmd_header(), cmd_value("OFF", 0), cmd_value("1", 1), cmd_value("2", 2), cmd_end(),
};
// The values 0 to 10 are stored as they are. EMUX has the value 0x100, which does not fit the
// 8-bit field; it serves as a mark that cmd_option_value replaces before storing.
constexpr command_record sdmux_geometry[] = {
    cmd_header(),
    cmd_value("11X8X2", 0).no_softkey(),  cmd_value("11X8X4", 1).no_softkey(),  cmd_value("11X9X2", 2).no_softkey(),
    cmd_value("11X10X2", 3).no_softkey(), cmd_value("12X8X2", 4).no_softkey(),  cmd_value("12X8X4", 5).no_softkey(),
    cmd_value("12X9X4", 6).no_softkey(),  cmd_value("12X10X4", 7).no_softkey(), cmd_value("13X8X2", 8).no_softkey(),
    cmd_value("13X9X2", 9).no_softkey(),  cmd_value("13X10X2", 10).no_softkey(), cmd_value("EMUX", 0x100),
    cmd_end(),
};
// The stored number is the first number of the keyword less 12: "12-14" gives 0 and "19-21" gives
// 7.
constexpr command_record sdmux_bank[] = {
    cmd_header(),
    cmd_value("12-14", 0).no_softkey(), cmd_value("13-15", 1).no_softkey(), cmd_value("14-16", 2).no_softkey(),
    cmd_value("15-17", 3).no_softkey(), cmd_value("16-18", 4).no_softkey(), cmd_value("17-19", 5).no_softkey(),
    cmd_value("18-20", 6).no_softkey(), cmd_value("19-21", 7).no_softkey(), cmd_end(),
};

// One handler for every option that takes a value. It parses into a copy of the settings, so a
// preview or an error in the middle of the line leaves the debugger's settings untouched. Without
// a debugger it works on default settings that are dropped at the end.
void cmd_option_value(const cmd_call& call) {
    const auto o = sys_option(call.rec.value);
    debugger_state* d = state_of(call);
    system_settings scratch;
    system_settings& s = d ? d->system : scratch;
    const cpu_profile* p = d ? &d->cpu : nullptr;
    // The new values, stored only when the line executes.
    system_settings n = s;
    bool apply = true;
    switch (o) {
        case so_resetmode: n.reset_mode = uint8_t(keyword_value(resetmode_keywords)); break;
        case so_base: n.base = value_or_auto(s.base); break;
        case so_scratch: n.scratch = value_or_auto(s.scratch); break;
        case so_hook: {
            // An omitted address stores 0, unlike BASE and SCRATCH, where it keeps the present
            // value.
            const uint32_t type = args_value(" <addr> ");
            n.hook = (type & tm_empty) ? 0 : uint32_t(args_value_number());
            break;
        }
        case so_ibus: n.ibus = uint8_t(keyword_value(ibus_keywords)); break;
        case so_siumcr: n.siumcr = value_in_range(" <value> ", s.siumcr, 0, 0xFFFFFFFFu); break;
        case so_rasaddr: n.rasaddr = value_in_range(" <value> ", s.rasaddr, 0, 0xFFFFFFFFu); break;
        case so_config: n.config = uint8_t(keyword_value(config_keywords)); break;
        case so_nexus:
            // The CPU decides which port widths can be typed. Without a debugger the plain table
            // is used.
            n.nexus = uint8_t(keyword_value(p && cpu_has(*p, cff_55xx_nexus) ? nexus_keywords_55xx : nexus_keywords));
            break;
        case so_mcko: n.mcko = uint8_t(keyword_value(mcko_keywords)); break;
        case so_dtm: n.dtm = uint8_t(keyword_value(dtm_keywords)); break;
        case so_dmadtm: n.dmadtm = uint8_t(keyword_value(dmadtm_keywords)); break;
        case so_ip: n.ip = uint8_t(keyword_value(ip_keywords)); break;
        case so_rcs0width:
        case so_rcs1width: {
            // The range check lets 8 to 64 through, and the next line narrows that to three
            // widths: 16 passes the first and is refused by the second. The index is the distance
            // from so_rcs0width, so the two options must stay neighbours in the enumeration; the
            // same holds for the base addresses.
            const uint32_t w = value_in_range(" <width> ", s.rcs_width[o - so_rcs0width], 8, 64);
            if (w != 8 && w != 32 && w != 64) raise_cmd_error("##cbf_serror");
            n.rcs_width[o - so_rcs0width] = uint8_t(w);
            break;
        }
        case so_rcs0base:
        case so_rcs1base:
            n.rcs_base[o - so_rcs0base] = value_in_range(" <base> ", s.rcs_base[o - so_rcs0base], 0, 0xFFFFFFFFu);
            break;
        case so_dsisetup: n.dsi_setup = uint8_t(value_in_range(" <value> ", s.dsi_setup, 0, 3)); break;
        case so_dsosetup: n.dso_setup = uint8_t(value_in_range(" <value> ", s.dso_setup, 0, 3)); break;
        case so_memspeed: n.mem_speed = uint8_t(value_in_range(" <value> ", s.mem_speed, 0, 3)); break;
        case so_sdmux: {
            uint32_t geometry = 0, bank = 0, column = 0;
            // Two forms are accepted. A geometry alone leaves bank and column at 0; otherwise
            // column, bank and geometry follow in this order. The arguments 2, 13-15 and 12X8X4
            // give column 2, bank 1 and geometry 5.
            if (!args_try_keyword(sdmux_geometry)) {
                column = value_in_range(" <col> ", 0, 0, 3);
                bank = keyword_value(sdmux_bank);
                geometry = keyword_value(sdmux_geometry);
            } else {
                geometry = cmd_last_match()->value;
            }
            // The mark for EMUX becomes geometry 10 with bank and column 0.
            if (geometry == 0x100) {
                geometry = 10;
                bank = column = 0;
            }
            n.sdmux_geometry = uint8_t(geometry);
            n.sdmux_bank = uint8_t(bank);
            n.sdmux_column = uint8_t(column);
            break;
        }
        case so_smarttrace: n.smart_trace = uint8_t(keyword_value(smarttrace_keywords)); break;
        case so_dismode: n.dismode = uint8_t(keyword_value(dismode_keywords)); break;
        case so_gsi: n.gsi = uint8_t(keyword_value(gsi_keywords)); break;
        case so_keycode: {
            // As with HOOK, an omitted value clears the key code to 0 and does not keep the old
            // one.
            const uint32_t type = args_value(" <value> ");
            n.keycode = (type & tm_empty) ? 0 : uint32_t(args_value_number());
            break;
        }
        case so_vectors:
        case so_extvectors: {
            // Both vector lists share this code; the option picks the arrays and their limit. The
            // list replaces the former one as a whole, and a line without any address stores a
            // count of 0.
            const int max = o == so_vectors ? sys_vectors_max : sys_ext_vectors_max;
            uint32_t* start = o == so_vectors ? n.vector_start : n.ext_vector_start;
            uint32_t* end = o == so_vectors ? n.vector_end : n.ext_vector_end;
            int count = 0;
            // Addresses or ranges; a single address is its own start and end.
            for (;;) {
                // The limit is checked before an element is written, so the arrays are never
                // overrun. Anything that is neither an address nor a range ends the list.
                const uint32_t type = args_value_checked(av_address | av_addressrange | av_to_addressrange);
                const expr_result& v = par_result();
                if (type == tm_address) {
                    if (count == max) raise_value_too_large();
                    start[count] = end[count] = v.value.adr.offset;
                } else if (type == tm_addressrange) {
                    if (count == max) raise_value_too_large();
                    start[count] = v.value.adrr.elemente[0].offset;
                    end[count] = v.value.adrr.elemente[1].offset;
                } else {
                    break;
                }
                ++count;
                // The comma between elements may be left out. A comma with nothing after it ends
                // the list as well.
                if (skip_blanks() == ',') ++interp().scan;
                if (!skip_blanks()) break;
            }
            (o == so_vectors ? n.vector_count : n.ext_vector_count) = count;
            break;
        }
        // An option not handled above has nothing to store, so the settings are not applied for
        // it; the hook at the end is still called.
        default: apply = false; break;
    }
    // Up to here only the copy was changed. From here on the line takes effect.
    if (args_end() == exec_preview || !d) return;
    // Texts stay with the record; the rest takes the new values.
    n.gdi_config.swap(s.gdi_config);
    n.mdi_config.swap(s.mdi_config);
    n.process_name.swap(s.process_name);
    s = std::move(n);
    // AUTO leaves the base address in use as it is until something else determines it; an explicit
    // address becomes the one in use at once.
    if (o == so_base) s.current_base = s.base == sys_auto ? s.current_base : s.base;
    // IBUS has a path of its own: the core's debug mode is set directly and apply_system_settings
    // is not called.
    if (o == so_ibus) {
        // The core takes the debug mode at once.
        d->core_backend.onchip_programmed = -1;
        core_apply_debug_mode(*d);
    } else {
        // The CPU description is set up again for DISMODE before the settings are applied, so what
        // follows sees the new decoding choice.
        if (o == so_dismode) cpu_setup(*d);
        if (apply) apply_system_settings(*d);
        // Data trace messages use the comparators the breakpoints use.
        if (o == so_dtm || o == so_dmadtm) bp_commit(*d);
    }
    system_option_hooks_installed().option_set(*d, o);
}

void cmd_chip_select(const cmd_call& call) {
    // The record's value is the register's index in the settings. An omitted value keeps the
    // present one, and the option hook is not called here, unlike for the options.
    const int c = int(call.rec.value);
    debugger_state* d = state_of(call);
    const uint32_t v = value_in_range(" <value> ", d ? d->system.chip_select[c] : 0, 0, 0xFFFFFFFFu);
    if (args_end() == exec_preview || !d) return;
    d->system.chip_select[c] = v;
    apply_system_settings(*d);
}

// The same index picks the keyword and help text and becomes the record's parameter, so the
// handler writes the register the keyword names.
constexpr command_record cs_record(int i) {
    return named(sys_chip_select_table[i].keyword, nullptr, cmd_chip_select, uint32_t(i), sys_chip_select_table[i].help);
}
// Expands the indices 0 to cs_count - 1 into one record each at compile time; the extra element is
// the end mark. A register added to the enumeration and its table appears here without further
// change.
template <size_t... I>
constexpr std::array<command_record, cs_count + 1> make_cs_table(std::index_sequence<I...>) {
    return {cs_record(int(I))..., cmd_end()};
}
constexpr auto chip_select_table = make_cs_table(std::make_index_sequence<cs_count>{});

// Help topics of the valued options.
struct valued_option {
    const char* keyword;
    const char* alias;
    const char* help;
};
// The entries must stand in the order of the option enumeration, beginning with the first option
// after the ON/OFF ones: option_record reads entry i - so_on_off_count. An entry too few would
// leave a record without keyword, as the array's size is fixed.
constexpr valued_option valued_options[so_count - so_on_off_count] = {
    {"RESETMODE", "RM", "bdmppc:+sys_o_rm"},      {"BASE", nullptr, "bdmppc:+sys_o_base"},
    {"SCRATCH", nullptr, "bdmppc:+sys_o_scratch"}, {"HOOK", nullptr, "bdmppc:+sys_o_hook"},
    {"IBUS", nullptr, "bdmppc:+sys_o_ibus"},       {"SIUMCR", nullptr, "bdmppc:+sys_o_siumcr"},
    {"RASADDR", nullptr, "bdmppc:+sys_o_rasaddr"}, {"CONFIG", nullptr, "bdmppc:+sys_o_config"},
    {"NEXUS", "N", "bdmppc:+sys_o_n"},             {"MCKO", nullptr, "bdmppc:+sys_o_mcko"},
    {"DTM", nullptr, "bdmppc:+sys_o_dtm"},         {"DMADTM", nullptr, "bdmppc:+sys_o_dmadtm"},
    {"IP", nullptr, "bdmppc:+sys_o_ip"},           {"RCS0WIDTH", "RCS0W", "bdmppc:+sys_o_rcs0"},
    {"RCS1WIDTH", "RCS1W", "bdmppc:+sys_o_rcs0"},  {"RCS0BASE", "RCS0B", "bdmppc:+sys_o_rcs0"},
    {"RCS1BASE", "RCS1B", "bdmppc:+sys_o_rcs0"},   {"DSISETUP", "DSI", "bdmppc:+sys_o_dsi"},
    {"DSOSETUP", "DSO", "bdmppc:+sys_o_dsi"},      {"MEMSPEED", "MS", "bdmppc:+sys_o_ms"},
    {"SDMUX", nullptr, "bdmppc:+sys_o_sdmux"},     {"SMARTTRACE", "ST", "bdmppc:+sys_o_st"},
    {"DISMODE", "DM", "bdmppc:+sys_o_dm_auto"},    {"GSI", nullptr, "bdmppc:+sys_o_gsi"},
    {"KEYCODE", nullptr, "bdmppc:+sys_o_keycode"}, {"VECTORS", nullptr, "bdmppc:+sys_o_vectors"},
    {"EXTVECTORS", nullptr, "bdmppc:+sys_o_extvectors"},
};

// Help topics are lower case in the help database.
constexpr const char* on_off_help[so_on_off_count] = {
    "bdmppc:+sys_o_turbo",     "bdmppc:+sys_o_freezerun", "bdmppc:+sys_o_freeze",   "bdmppc:+sys_o_dmalow",    "bdmppc:+sys_o_folding",
    "bdmppc:+sys_o_icflush",   "bdmppc:+sys_o_icread",    "bdmppc:+sys_o_dcread",   "bdmppc:+sys_o_watchdog",  "bdmppc:+sys_o_notrap",
    "bdmppc:+sys_o_clearbe",   "bdmppc:+sys_o_brknomsk",  "bdmppc:+sys_o_bus32",    "bdmppc:+sys_o_parity",    "bdmppc:+sys_o_ccomp",
    "bdmppc:+sys_o_ft",        "bdmppc:+sys_o_slowload",  "bdmppc:+sys_o_failsave", "bdmppc:+sys_o_clockx2",   "bdmppc:+sys_o_le",
    "bdmppc:+sys_o_nodata",    "bdmppc:+sys_o_dcfreeze",  "bdmppc:+sys_o_fp",       "bdmppc:+sys_o_slowreset", "bdmppc:+sys_o_mmu",
    "bdmppc:+sys_o_btm",       "bdmppc:+sys_o_otm",       "bdmppc:+sys_o_dualport", "bdmppc:+sys_o_etasfix",   "bdmppc:+sys_o_estcon",
    "bdmppc:+sys_o_fasttrace", "bdmppc:+sys_o_realtime",  "bdmppc:+sys_o_evtib",    "bdmppc:+sys_o_ts",        "bdmppc:+sys_o_hm",
    "bdmppc:+sys_o_ptm",       "bdmppc:+sys_o_qfm",       "bdmppc:+sys_o_ptsm",     "bdmppc:+sys_o_dt",        "bdmppc:+sys_o_notc",
    "bdmppc:+sys_o_ppcle",     "bdmppc:+sys_o_htm",       "bdmppc:+sys_o_stall",    "bdmppc:+sys_o_wtm",       "bdmppc:+sys_o_imaskasm",
    "bdmppc:+sys_o_imaskhll",  "bdmppc:+sys_o_cid",       "bdmppc:+sys_o_etk",      "bdmppc:+sys_o_nds",       "bdmppc:+sys_o_njr",
    "bdmppc:+sys_o_rstout",
};

// Makes the record of option i: below so_on_off_count an ON/OFF option, above it one with a value.
// In both cases i itself becomes the parameter that the handlers turn back into the option.
constexpr command_record option_record(int i) {
    if (i < so_on_off_count) {
        command_record r = named(sys_option_table[i].keyword, sys_option_table[i].abbrev, cmd_option_on_off,
                                 uint32_t(i), on_off_help[i]);
        // The trace-port options change only while the system is down.
        if (i == so_ptm || i == so_qfm || i == so_ptsm) r = r.mark(cf_lock_mark);
        return r;
    }
    // The valued options are numbered on after the ON/OFF ones, so their table index starts again
    // at 0.
    const valued_option& v = valued_options[i - so_on_off_count];
    command_record r = named(v.keyword, v.alias, cmd_option_value, uint32_t(i), v.help);
    // NEXUS carries the same lock mark as PTM, QFM and PTSM; system_lock_marks_follow_state locks
    // marked records while the system is not down.
    if (i == so_nexus) r = r.mark(cf_lock_mark);
    return r;
}
// The two extra elements are the include of the chip-select table and the end mark. There is no
// header in front, which is why record 0 is option 0.
template <size_t... I>
constexpr std::array<command_record, so_count + 2> make_option_table(std::index_sequence<I...>) {
    return {option_record(int(I))..., cmd_include(chip_select_table.data()), cmd_end()};
}
// Record n is option n (the validity of the CPU selection switches them by
// index); the chip-select registers follow.
constexpr auto option_table = make_option_table(std::make_index_sequence<so_count>{});

// The in-circuit emulator's Option table: the keywords it shares with the
// debug cable are the cable's records, its own follow.
void cmd_emulator_option(const cmd_call& call) { emulator_option_command(state_of(call), call.rec.value); }
// The parameter is one of the emulator's own option numbers, not a sys_option, so these records
// need their own handler.
constexpr command_record emulator_own(const char* keyword, uint32_t which) {
    return named(keyword, nullptr, cmd_emulator_option, which, "emu:sys.option");
}
// Position means nothing in this table, unlike in option_table. The shared records still carry
// their option number as parameter and so reach the same handlers and settings as on the debug
// cable.
constexpr command_record emulator_option_table[] = {
    cmd_header(),
    option_record(so_icflush),
    option_record(so_icread),
    option_record(so_dcread),
    option_record(so_watchdog),
    option_record(so_notrap),
    option_record(so_brknomsk),
    emulator_own("ONCE", eo_once),
    emulator_own("VSYNC", eo_vsync),
    emulator_own("EXTARB", eo_extarb),
    option_record(so_freezepin),
    option_record(so_slowload),
    option_record(so_ccomp),
    option_record(so_mmuspaces),
    option_record(so_clockx2),
    option_record(so_littleend),
    option_record(so_ppclittleend),
    option_record(so_ibus),
    emulator_own("RESETCONF", eo_resetconf).mark(cf_lock_mark),
    emulator_own("MODCK", eo_modck),
    option_record(so_scratch),
    cs_record(cs_cs0br),
    cs_record(cs_cs1br),
    cs_record(cs_cs2br),
    cs_record(cs_cs3br),
    cs_record(cs_cs4br),
    cs_record(cs_cs5br),
    cs_record(cs_cs6br),
    cs_record(cs_cs7br),
    emulator_own("DIAG", eo_diag).no_softkey(),
    cmd_end(),
};

// False when the call has no debugger. Callers may therefore use the result of state_of without a
// further check once this is true.
bool on_emulator(const cmd_call& call) {
    const debugger_state* d = state_of(call);
    return d && (d->backend.flags & bf_ice);
}

void cmd_option(const cmd_call& call) {
    // Only the table differs between the two kinds of hardware. An option needs a keyword, so the
    // command alone is an error and shows nothing.
    const command_record* table = on_emulator(call) ? emulator_option_table : option_table.data();
    if (!cmd_parse_optional_keyword(table)) raise_need_keyword();
}

// --- CPU -----------------------------------------------------------------------------------

void cmd_cpu(const cmd_call& call) {
    debugger_state* d = state_of(call);
    // The in-circuit emulator has its own CPU list and chip modes.
    if (on_emulator(call)) {
        if (emulator_cpu_command(*d)) return;
        if (args_end() == exec_preview) return;
        msg_show_command_info(emulator_cpu_shown(*d).c_str());
        return;
    }
    // A CPU keyword runs its own record and ends the command here. Without a keyword the name of
    // the selected CPU is shown, when there is a debugger.
    if (cmd_parse_optional_keyword(cpu_command_table())) return;
    if (args_end() == exec_preview) return;
    if (d) msg_show_command_info(("cpu: " + cpu_get_display_name(*d)).c_str());
}

// --- modes ----------------------------------------------------------------------------------

// The keywords as the messages show them (the tables hold the typed,
// upper-case forms).
struct shown_name {
    uint32_t value;
    const char* name;
};
// Two states share the text NoDebug, as the way into it is not shown. Up reached from standby has
// a text of its own.
constexpr shown_name state_names[] = {
    {system_down, "Down"},           {system_standby, "StandBy"},
    {system_nodebug, "NoDebug"},     {system_nodebug_from_standby, "NoDebug"},
    {system_state_up, "Up"},         {system_up_from_standby, "UP(StandBy)"},
};
// The names are looked up by stored value. The emulator's table below shows mem_access_cpu as
// "Request", so the right table must be chosen by hardware.
constexpr shown_name mem_access_names[] = {
    {mem_access_cpu, "CPU"}, {mem_access_denied, "Denied"}, {mem_access_nexus, "NEXUS"}};
// The emulator asks the target's CPU for its memory by request.
constexpr shown_name emulator_mem_access_names[] = {{mem_access_cpu, "Request"}, {mem_access_denied, "Denied"}};
constexpr shown_name cpu_access_names[] = {
    {cpu_access_denied, "Denied"}, {cpu_access_enable, "Enable"}, {cpu_access_nonstop, "Nonstop"}};

template <size_t N>
void show_name(const char* prefix, const shown_name (&names)[N], uint32_t value) {
    // The text starts with the prefix and takes the first name whose value matches. A value not in
    // the table shows the prefix alone.
    std::string text = prefix;
    for (const shown_name& n : names)
        if (n.value == value) {
            text += n.name;
            break;
        }
    msg_show_command_info(text.c_str());
}

void cmd_mode_record(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    if (debugger_state* d = state_of(call)) system_mode_set(*d, int(call.rec.value));
}

// The parameter is the mode handed to system_mode_set, and different keywords may lead to the same
// mode. The four last names all mean Up and start inactive, so they cannot be typed until they are
// switched on.
constexpr command_record mode_table[] = {
    cmd_header(),
    cmd_command({"D", "DOWN"}, cmd_mode_record, "emu:sys.mode").param(mode_down),
    cmd_command({"ND", "NODEBUG"}, cmd_mode_record, "emu:sys.mode").param(mode_nodebug),
    cmd_command({"G", "GO"}, cmd_mode_record, "emu:sys.mode").param(mode_go),
    cmd_command({"A", "ATTACH"}, cmd_mode_record, "emu:sys.mode").param(mode_attach),
    cmd_command({"SB", "STANDBY"}, cmd_mode_record, "emu:sys.mode").param(mode_standby),
    cmd_command({"U", "UP"}, cmd_mode_record, "emu:sys.mode").param(mode_up),
    cmd_command("UP(STANDBY)", cmd_mode_record, "emu:sys.mode").param(mode_up_from_standby).label("UP(StdBy)"),
    // The emulator line's names of Up.
    cmd_command("ALONEINT", cmd_mode_record, "emu:sys.mode").param(mode_up).starts_inactive(),
    cmd_command("ALONEEXT", cmd_mode_record, "emu:sys.mode").param(mode_up).starts_inactive(),
    cmd_command("EMULINT", cmd_mode_record, "emu:sys.mode").param(mode_up).starts_inactive(),
    cmd_command("EMULEXT", cmd_mode_record, "emu:sys.mode").param(mode_up).starts_inactive(),
    cmd_end(),
};

void cmd_mode(const cmd_call& call) {
    // The emulator has the first try. When it does not take the keyword, the common mode table
    // follows, and without a keyword the present mode is shown.
    if (on_emulator(call) && emulator_mode_command(*state_of(call))) return;
    if (cmd_parse_optional_keyword(mode_table)) return;
    if (args_end() == exec_preview) return;
    if (debugger_state* d = state_of(call)) system_mode_show(*d);
}

void cmd_up(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    // UP and DOWN are short forms of the mode command. The emulator brings its system up and down
    // by functions of its own, all other hardware through system_mode_set.
    if (on_emulator(call)) emulator_up(*state_of(call));
    else if (debugger_state* d = state_of(call)) system_mode_set(*d, mode_up);
}

void cmd_down(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    if (on_emulator(call)) emulator_down(*state_of(call));
    else if (debugger_state* d = state_of(call)) system_mode_set(*d, mode_down);
}

// --- access ---------------------------------------------------------------------------------

void cmd_memaccess_record(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    debugger_state* d = state_of(call);
    if (!d) return;
    // The value is stored and applied before it is shown. The records of both access tables end
    // here, so the name is picked by hardware: the same stored value reads "CPU" on the cable and
    // "Request" on the emulator.
    d->system.mem_access = uint8_t(call.rec.value);
    apply_system_settings(*d);
    if (d->backend.flags & bf_ice) show_name("access: ", emulator_mem_access_names, d->system.mem_access);
    else show_name("access: ", mem_access_names, d->system.mem_access);
}

constexpr command_record memaccess_table[] = {
    cmd_header(),
    cmd_command("CPU", cmd_memaccess_record, "emu:sys.memaccess").param(mem_access_cpu),
    cmd_command("NEXUS", cmd_memaccess_record, "emu:sys.memaccess").param(mem_access_nexus),
    cmd_command({"D", "DENIED"}, cmd_memaccess_record, "emu:sys.memaccess").param(mem_access_denied),
    cmd_end(),
};

// REQUEST stores mem_access_cpu, just as CPU does in the other table. There is no NEXUS choice on
// the emulator.
constexpr command_record emulator_memaccess_table[] = {
    cmd_header(),
    cmd_command({"R", "REQUEST"}, cmd_memaccess_record, "emu:sys.memaccess").param(mem_access_cpu),
    cmd_command({"D", "DENIED"}, cmd_memaccess_record, "emu:sys.memaccess").param(mem_access_denied),
    cmd_end(),
};

void cmd_memaccess(const cmd_call& call) {
    const bool emulator = on_emulator(call);
    // A keyword sets the access and ends the command; without one the present setting is shown.
    // MEMACCESS and ACCESS both come here.
    if (cmd_parse_optional_keyword(emulator ? emulator_memaccess_table : memaccess_table)) return;
    if (args_end() == exec_preview) return;
    debugger_state* d = state_of(call);
    if (d && emulator) show_name("access: ", emulator_mem_access_names, d->system.mem_access);
    else if (d) show_name("access: ", mem_access_names, d->system.mem_access);
}

void cmd_cpuaccess_record(const cmd_call& call);
constexpr command_record cpuaccess_table[] = {
    cmd_header(),
    cmd_command({"E", "ENABLE"}, cmd_cpuaccess_record, "emu:sys.cpuaccess").param(cpu_access_enable),
    cmd_command({"D", "DENIED"}, cmd_cpuaccess_record, "emu:sys.cpuaccess").param(cpu_access_denied),
    cmd_command({"N", "NONSTOP"}, cmd_cpuaccess_record, "emu:sys.cpuaccess").param(cpu_access_nonstop),
    cmd_end(),
};

void cmd_cpuaccess_record(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    debugger_state* d = state_of(call);
    if (!d) return;
    // Stored and applied first, then shown from the settings, so the message gives what is now in
    // force.
    d->system.cpu_access = uint8_t(call.rec.value);
    apply_system_settings(*d);
    show_name("cpuaccess: ", cpu_access_names, d->system.cpu_access);
}

void cmd_cpuaccess(const cmd_call& call) {
    // As with MEMACCESS, the command alone only shows the setting and changes nothing.
    if (cmd_parse_optional_keyword(cpuaccess_table)) return;
    if (args_end() == exec_preview) return;
    if (debugger_state* d = state_of(call))
        show_name("cpuaccess: ", cpu_access_names, d->system.cpu_access);
}

// --- texts of the external back-ends ---------------------------------------------------------

void cmd_port(const cmd_call& call) {
    const std::string text = rest_of_line();
    // The text must be shorter than the field, as one byte is needed for the end mark. The check
    // comes before the test for execution, so a name that is too long is already refused in a
    // preview.
    if (text.size() >= size_t(sys_port_name_size)) raise_cmd_error("##cbf_toolongspec");
    if (!executing()) return;
    debugger_state* d = state_of(call);
    if (!d) return;
    // Clearing the whole field first ends the copied text with a zero and removes the rest of a
    // longer former name. PORT and TARGET share this field.
    std::memset(d->system.port_name, 0, sizeof d->system.port_name);
    std::memcpy(d->system.port_name, text.data(), text.size());
}

void cmd_config_text(const cmd_call& call) {
    const std::string text = rest_of_line();
    if (!executing()) return;
    debugger_state* d = state_of(call);
    if (!d) return;
    // Parameter 0 is the GDI text, which is also handed to the back-end's state. Parameter 1 is
    // the MDI text and is kept in the settings only.
    if (call.rec.value == 0) {
        d->system.gdi_config = text;
        d->backend.gdi_config_text = text;
    } else {
        d->system.mdi_config = text;
    }
}

void cmd_backend_command(const cmd_call& call) {
    const std::string text = rest_of_line();
    if (!executing()) return;
    debugger_state* d = state_of(call);
    if (!d) return;
    // One byte of the data area is kept for the closing zero, so a longer text is cut. The length
    // sent counts that zero: "abc" takes 4 data bytes.
    const size_t n = std::min(text.size(), size_t(link_request_data_size - 1));
    link_request& r = link_request_alloc(*d);
    link_set_request_code(r, link_code_backend_command);
    link_set_request_option(r, 1);
    std::memcpy(link_data(r), text.data(), n);
    link_data(r)[n] = 0;
    uint8_t result = emu_request(*d, r, request_length(uint32_t(link_field::data + 1 + n), 20), 16);
    // A pending request is completed by link_request_finish. In the other case the request code is
    // cleared here, so the record does not stay marked as in use.
    if (result == link_result_pending) result = link_request_finish(*d, r);
    else link_set_request_code(r, 0);
    // A failure is set and reported as an error, with the result as its number, and the command
    // then ends normally.
    if (result != link_result_done) {
        emu_set_error(*d, result);
        emu_error_report(*d);
    }
}

void cmd_process(const cmd_call& call) {
    const std::string text = rest_of_line();
    if (!executing()) return;
    if (debugger_state* d = state_of(call)) {
        // A process is chosen by name or by number, not both: setting the name clears the number,
        // and cmd_pid does the reverse.
        d->system.process_name = text;
        d->system.process_id = 0;
    }
}

// SYStem.APPControl [ON|OFF]: the GDB stub serves EPOC processes; the
// client then attaches to SYStem.PID and spawns SYStem.PROCESS. Taken at
// the next mode change.
// SYStem.LOADVOC: the code-compression vocabulary of an MPC53x/56x program
// for the disassembler. Other processors ignore it.
void cmd_loadvoc(const cmd_call& call) {
    std::string name;
    args_file_name(name, file_kind_plain);
    if (args_end() == exec_preview) return;
    debugger_state* d = state_of(call);
    // The file is read before the processor is looked at, so a file error shows on any CPU.
    std::vector<uint8_t> text = file_read_whole(name, FILE_READ | FILE_AUTOCLOSE | FILE_ABORT_MASK);
    const uint32_t size = uint32_t(text.size());
    // The size was taken before this zero was added, so the loader gets a terminated text together
    // with its true length.
    text.push_back(0);
    if (!d || d->cpu.address_space_model != 2) return;
    if (!d->services.load_vocabulary(*d, text.data(), size)) raise_message("!!illegal file");
}

void cmd_app_control(const cmd_call& call) {
    // Only stored: apply_system_settings is not called here, unlike for most settings in these
    // commands.
    debugger_state* d = state_of(call);
    uint8_t v = d ? d->system.app_control : 0;
    args_on_off(&v);
    if (args_end() == exec_preview || !d) return;
    d->system.app_control = v;
}

void cmd_pid(const cmd_call& call) {
    debugger_state* d = state_of(call);
    const uint32_t v = value_in_range(" <pid> ", d ? d->system.process_id : 0, 0, 0xFFFFFFFFu);
    if (args_end() == exec_preview || !d) return;
    // Choosing by number drops the name. An omitted value stores the present number again and
    // clears the name too.
    d->system.process_id = v;
    d->system.process_name.clear();
}

// --- clock --------------------------------------------------------------------------------

constexpr command_record bdmclock_table[] = {
    cmd_header(),
    cmd_value("EXT", 1),
    cmd_value("EXT/2", 2).label("  EXT/2  "),
    cmd_value("EXT/4", 4).label("  EXT/4  "),
    cmd_value("EXT/8", 8).label("  EXT/8  "),
    cmd_value("EXT/16", 16).label(" EXT/16  "),
    cmd_end(),
};

// These two hand the debugger on as it is, which may be null when the device has none.
void cmd_timereq(const cmd_call& call) { emulator_timereq_command(state_of(call)); }
void cmd_autoaccess(const cmd_call& call) { emulator_autoaccess_command(state_of(call)); }

// Takes the clock as a keyword, as a plain divider or as a frequency, and turns it into a mode and
// a value. For EXT and its dividers both hold the divider itself, such as 4 for EXT/4; for a
// frequency the value is in hertz and the mode a code that depends on the CPU family.
void cmd_bdmclock(const cmd_call& call) {
    debugger_state* d = state_of(call);
    if (on_emulator(call)) return emulator_bdmclock_command(d);
    system_settings scratch;
    const system_settings& s = d ? d->system : scratch;
    cpu_profile no_cpu;
    const cpu_profile& p = d ? d->cpu : no_cpu;
    const bool ext_family = cpu_has(p, cff_ext_clock) || cpu_has(p, cff_55xx) || cpu_has(p, cff_85xx);
    const bool family_4xx = cpu_has(p, cff_4xx);
    const bool family_58 = cpu_has(p, cff_5xx) || cpu_has(p, cff_8xx);
    // The numbers are positions in bdmclock_table, with the header at 0: 1 is EXT, 2 is EXT/2, 4
    // is EXT/8 and 5 is EXT/16. EXT/4 at position 3 is left valid for all CPUs. This must happen
    // before the keyword is parsed, also in a preview, so that only clocks of the selected CPU are
    // accepted.
    cmd_table_set_invalid_at(bdmclock_table, 1, ext_family ? 0 : 1);
    cmd_table_set_invalid_at(bdmclock_table, 2, ext_family || family_4xx ? 0 : 1);
    cmd_table_set_invalid_at(bdmclock_table, 4, family_58 ? 0 : 1);
    cmd_table_set_invalid_at(bdmclock_table, 5, family_58 ? 0 : 1);
    uint32_t mode = 0, value = 0;
    if (args_try_keyword(bdmclock_table)) {
        mode = value = cmd_last_match()->value;
    } else {
        uint64_t f = 0;
        const int kind = args_frequency(&f);
        // Nothing was typed: the line is finished and the clock stays as it is.
        if (kind == 0) {
            args_end();
            return;
        }
        // A number without a unit may mean a divider, but only where the CPU family has it. A
        // plain 8 on another family is taken as 8 Hz and refused below as too small.
        const bool plain = kind == 2;
        if (plain && f == 2 && family_4xx) mode = value = 2;
        else if (plain && f == 4) mode = value = 4;
        else if (plain && (f == 8 || f == 16) && family_58) mode = value = uint32_t(f);
        else {
            if (f < 1000) raise_value_too_small();
            const bool debug_cable = d && (d->backend.flags & bf_controller);
            // The debug cable takes any frequency from 1 kHz to 80 MHz as given. Other hardware is
            // limited to 10 MHz and to whole divisions of it.
            if (debug_cable) {
                if (f > 80000000) raise_value_too_large();
                value = uint32_t(f);
            } else {
                if (f > 10000000) raise_value_too_large();
                // The divider is rounded up, so the resulting clock does not exceed the one asked
                // for. 3 MHz gives 12999999 / 3000000 = 4 and thus 2.5 MHz.
                const uint64_t divider = (10000000 + f - 1) / f;
                value = uint32_t(10000000 / divider);
            }
            if (ext_family) {
                // The mode is chosen from the clock really set, not from the one typed. 10, 5 and
                // 1 MHz have codes of their own; anything else, such as 2.5 MHz, gets 3.
                mode = value == 10000000 ? 0 : value == 5000000 ? 1 : value == 1000000 ? 2 : 3;
            } else if (family_4xx && value == 10000000) {
                mode = 1;
            } else {
                mode = 0;
            }
        }
    }
    (void)s;
    if (args_end() == exec_preview || !d) return;
    // Mode and value belong together, as the same mode number can come from a divider or from a
    // frequency.
    d->system.clock_mode = uint8_t(mode);
    d->system.clock = value;
    apply_system_settings(*d);
}

// --- LOCK, RESet ---------------------------------------------------------------------------

void cmd_lock(const cmd_call& call) {
    debugger_state* d = state_of(call);
    uint8_t v = d ? d->system.lock : 0;
    args_on_off(&v);
    if (args_end() == exec_preview || !d) return;
    // Repeating the present state sends nothing to the probe.
    if (v == d->system.lock) return;
    // Unlocking clears the flags before the request goes out, while locking sets them after it.
    // The request itself is thus not made under the new lock.
    if (!v) {
        d->system.lock = 0;
        d->backend.access_lock = false;
    }
    link_request& r = link_request_alloc(*d);
    link_set_request_code(r, link_code_access_lock);
    link_set_request_option(r, v);
    link_set_core_select(r, uint8_t(d->target.run_state));
    uint8_t result = emu_request(*d, r, request_length(16, 16), 16);
    if (result == link_result_pending) result = link_request_finish(*d, r);
    else link_set_request_code(r, 0);
    if (result != link_result_done) {
        emu_set_error(*d, result);
        emu_error_report(*d);
    }
    d->system.lock = v;
    d->backend.access_lock = v != 0;
}

void cmd_reset(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    debugger_state* d = state_of(call);
    if (!d) return;
    // The common settings are reset on all hardware; the emulator then resets those it keeps in
    // addition.
    system_settings_reset(*d, false);
    if (d->backend.flags & bf_ice) emulator_settings_reset(*d, false);
}

void cmd_view(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    // Without a debugger there are no settings to show, and no window is opened.
    if (debugger_state* d = state_of(call)) system_window_open(*d);
}

// --- MultiCore -------------------------------------------------------------------------------

enum mc_field : uint32_t { mc_irpre, mc_irpost, mc_drpre, mc_drpost, mc_tapstate, mc_tcklevel };
void cmd_multicore_view(const cmd_call& call);

void cmd_mc_value(const cmd_call& call) {
    debugger_state* d = state_of(call);
    multicore_settings none;
    multicore_settings& m = d ? d->system.multicore : none;
    // The four chain lengths are 32 bits wide and can be written through this pointer. TAPSTATE
    // and TCKLEVEL are bytes, so they leave it null and go through a temporary value with limits
    // of 15 and 1.
    uint32_t* field = nullptr;
    uint32_t tmp = 0, max = 0xFFFFFFFFu;
    const char* prompt = " <bits> ";
    switch (mc_field(call.rec.value)) {
        case mc_irpre: field = &m.irpre; break;
        case mc_irpost: field = &m.irpost; break;
        case mc_drpre: field = &m.drpre; break;
        case mc_drpost: field = &m.drpost; break;
        case mc_tapstate:
            tmp = m.tapstate;
            max = 15;
            prompt = " <state> ";
            break;
        case mc_tcklevel:
            tmp = m.tcklevel;
            max = 1;
            prompt = " <level> ";
            break;
    }
    const uint32_t v = value_in_range(prompt, field ? *field : tmp, 0, max);
    if (args_end() == exec_preview || !d) return;
    // The pointer tells which kind of field was chosen; the two byte fields are told apart by the
    // record's value. Nothing is written before the line is known to execute.
    if (field) *field = v;
    else if (call.rec.value == mc_tapstate) m.tapstate = uint8_t(v);
    else m.tcklevel = uint8_t(v);
    apply_system_settings(*d);
}

void cmd_mc_on_off(const cmd_call& call) {
    debugger_state* d = state_of(call);
    uint8_t none = 0;
    // Parameter 1 is SLAVE and 0 is TRISTATE. Without a debugger the reference leads to a local
    // byte, so parsing needs no special case.
    uint8_t& field = d ? (call.rec.value ? d->system.multicore.slave : d->system.multicore.tristate) : none;
    uint8_t v = field;
    args_on_off(&v);
    if (args_end() == exec_preview || !d) return;
    field = v;
    apply_system_settings(*d);
}

void cmd_mc_core(const cmd_call& call) {
    debugger_state* d = state_of(call);
    // Only some hardware can address a core by name. There a word that does not begin with a digit
    // is the name, and the number 255 marks that the name counts.
    const bool named_core = d && (d->backend.flags & bf_local_40000);
    uint32_t core = named_core ? 0 : 1, chip = 1;
    std::string name;
    if (named_core && skip_blanks() && !(skip_blanks() >= '0' && skip_blanks() <= '9')) {
        args_word_into(" <core> ", name, 63, nullptr);
        core = 255;
    } else {
        // The range 1 to 10 holds for a typed number only. When it is omitted the default passes
        // unchecked: 0 where names are possible, 1 elsewhere.
        core = value_in_range(" <core> ", core, 1, 10);
    }
    chip = value_in_range(" <chip> ", 1, 1, 10);
    if (args_end() == exec_preview || !d) return;
    d->system.multicore.core = core;
    d->system.multicore.chip = chip;
    // A number leaves the name empty, so an earlier core name does not survive. The multicore
    // configuration is sent before the general settings are applied.
    d->system.multicore.core_name = name;
    multicore_config_send(*d);
    apply_system_settings(*d);
}

constexpr command_record multitap_keywords[] = {
    cmd_header(),
    cmd_value("NONE", 0),
    cmd_value("ICEPICKA", 1),
    cmd_value("ICEPICKB", 2),
    cmd_value("ICEPICKC", 3),
    cmd_value("ICEPICKBB", 0x22),
    cmd_value("ICEPICKCC", 0x33),
    cmd_end(),
};

// The hidden chain and debug-port fields: their ranges.
constexpr uint32_t hidden_max(int f) {
    // The limits go by ranges of the enumeration, so its order matters: a field put between two
    // others takes their limit. The funnel and trace ports listed first end at 7, the access ports
    // at 255, the TAP numbers at 15, and the rest use the full 32 bits.
    if (f >= mch_etmfunnelport && f <= mch_corejtagport) return 7;
    if (f >= mch_debugaccessport && f <= mch_jtagaccessport) return 255;
    if (f >= mch_debugtap && f <= mch_slavetap) return 15;
    return 0xFFFFFFFFu;
}

void cmd_mc_hidden(const cmd_call& call) {
    const int f = int(call.rec.value);
    debugger_state* d = state_of(call);
    uint32_t current = d ? d->system.multicore.hidden[f] : 0;
    uint32_t v = current;
    // MULTITAP is the one field given by keyword; the others are numbers with the limit of their
    // group. An omitted number keeps the present value.
    if (f == mch_multitap) v = keyword_value(multitap_keywords);
    else v = value_in_range(f >= mch_corebase && f <= mch_funnelbase ? " <base> " : " <value> ", current, 0,
                            hidden_max(f));
    if (args_end() == exec_preview || !d) return;
    d->system.multicore.hidden[f] = v;
    apply_system_settings(*d);
}

// All these records start inactive, so they stay out of reach until they are switched on for a CPU
// that needs them.
constexpr command_record hidden_mc(const char* name, const char* alias, int field, const char* help) {
    return named(name, alias, cmd_mc_hidden, uint32_t(field), help).starts_inactive();
}

// The fields from IRPRE to TCKLEVEL share their handlers and are told apart by the parameter. The
// record values are separate counts for each handler: 0 is IRPRE for one and TRISTATE for another.
constexpr command_record multicore_table[] = {
    cmd_header(),
    cmd_command("VIEW", cmd_multicore_view, "emu:sys.mc"),
    cmd_command("CORE", cmd_mc_core, "emu:sys.mc.core"),
    cmd_command("IRPRE", cmd_mc_value, "+sys_mc_irpre").param(mc_irpre),
    cmd_command("IRPOST", cmd_mc_value, "+sys_mc_irpost").param(mc_irpost),
    cmd_command("DRPRE", cmd_mc_value, "+sys_mc_drpre").param(mc_drpre),
    cmd_command("DRPOST", cmd_mc_value, "+sys_mc_drpost").param(mc_drpost),
    named("TRISTATE", "TS", cmd_mc_on_off, 0, "bdmppc:+sys_o_ts"),
    named("SLAVE", "S", cmd_mc_on_off, 1, "bdmppc:+sys_o_s"),
    named("TAPSTATE", "TAPS", cmd_mc_value, mc_tapstate, "+sys_mc_tapstate"),
    named("TCKLEVEL", "TCKL", cmd_mc_value, mc_tcklevel, "+sys_mc_tcklevel"),
    hidden_mc("ETBIRPRE", nullptr, mch_etbirpre, "+sys_mc_etbirpre"),
    hidden_mc("ETBIRPOST", nullptr, mch_etbirpost, "+sys_mc_etbirpost"),
    hidden_mc("ETBDRPRE", nullptr, mch_etbdrpre, "+sys_mc_etbdrpre"),
    hidden_mc("ETBDRPOST", nullptr, mch_etbdrpost, "+sys_mc_etbdrpost"),
    hidden_mc("DAPIRPRE", nullptr, mch_dapirpre, "+sys_mc_dapirpre"),
    hidden_mc("DAPIRPOST", nullptr, mch_dapirpost, "+sys_mc_dapirpost"),
    hidden_mc("DAPDRPRE", nullptr, mch_dapdrpre, "+sys_mc_dapdrpre"),
    hidden_mc("DAPDRPOST", nullptr, mch_dapdrpost, "+sys_mc_dapdrpost"),
    hidden_mc("COREBASE", "DEBUGBASE", mch_corebase, "+sys_mc_debugbase"),
    hidden_mc("ETMBASE", nullptr, mch_etmbase, "+sys_mc_etmbase"),
    hidden_mc("HTMBASE", nullptr, mch_htmbase, "+sys_mc_htmbase"),
    hidden_mc("ETBBASE", nullptr, mch_etbbase, "+sys_mc_etbbase"),
    hidden_mc("TPIUBASE", nullptr, mch_tpiubase, "+sys_mc_tpiubase"),
    hidden_mc("FUNNELBASE", nullptr, mch_funnelbase, "+sys_mc_funnelbase"),
    hidden_mc("ETMFUNNELPORT", nullptr, mch_etmfunnelport, "+sys_mc_etmfunnelid").no_softkey(),
    hidden_mc("HTMFUNNELPORT", nullptr, mch_htmfunnelport, "+sys_mc_htmfunnelid").no_softkey(),
    hidden_mc("COREJTAGPORT", nullptr, mch_corejtagport, "+sys_mc_corejtagport").no_softkey(),
    hidden_mc("DEBUGACCESSPORT", nullptr, mch_debugaccessport, "+sys_mc_debugaccessport").no_softkey(),
    hidden_mc("MEMORYACCESSPORT", nullptr, mch_memoryaccessport, "+sys_mc_memoryaccessport").no_softkey(),
    hidden_mc("JTAGACCESSPORT", nullptr, mch_jtagaccessport, "+sys_mc_jtagaccessport").no_softkey(),
    hidden_mc("DEBUGTAP", nullptr, mch_debugtap, "+sys_mc_debugtap"),
    hidden_mc("ETBTAP", nullptr, mch_etbtap, "+sys_mc_etbtap"),
    hidden_mc("SLAVETAP", nullptr, mch_slavetap, "+sys_mc_slavetap"),
    hidden_mc("MULTITAP", nullptr, mch_multitap, "+sys_mc_multitap"),
    cmd_end(),
};

// --- the multicore window ----------------------------------------------------------------------

// The multicore settings of the debugger the window belongs to.
const multicore_settings* window_multicore() {
    // Panel callbacks get no command call, so the debugger is taken from the debugger device. The
    // result is null when there is none, and the callbacks then return 0.
    const debugger_state* d = debugger_of(debugger_device());
    return d ? &d->system.multicore : nullptr;
}

// Edit fields show their value; element `value` names the field.
int mc_field_text(const panel_element* e, char* text, int capacity, int mode) {
    const multicore_settings* m = window_multicore();
    if (mode != panel_cb_text || !m) return 0;
    uint32_t v = 0;
    // The low 8 bits hold the text capacity and are shifted out. For DRPRE the element carries 2 *
    // 256 + 11 = 523, and 523 >> 8 is 2, its field number. The text ends in a point, which marks a
    // decimal number.
    switch (mc_field(e->value >> 8)) {
        case mc_irpre: v = m->irpre; break;
        case mc_irpost: v = m->irpost; break;
        case mc_drpre: v = m->drpre; break;
        case mc_drpost: v = m->drpost; break;
        case mc_tapstate: v = m->tapstate; break;
        case mc_tcklevel: v = m->tcklevel; break;
    }
    return std::snprintf(text, size_t(capacity), "%u.", v);
}

int mc_core_text(const panel_element*, char* text, int capacity, int mode) {
    const multicore_settings* m = window_multicore();
    if (mode != panel_cb_text || !m) return 0;
    // Core and chip appear in the order in which SYS.MC CORE takes them.
    return std::snprintf(text, size_t(capacity), "%u. %u.", m->core, m->chip);
}

// Check boxes: the state, and the command with the other value.
int mc_check(const panel_element* e, char* text, int capacity, int mode) {
    // The element's value tells SLAVE (1) from TRISTATE (0). On activation the opposite of the
    // present state is added to the text, so a set SLAVE box runs "SYS.MC SLAVE OFF". The box
    // itself stores nothing; the command changes the setting.
    const multicore_settings* m = window_multicore();
    if (!m) return 0;
    const bool on = e->value ? m->slave : m->tristate;
    if (mode == panel_cb_state) return on ? 1 : 0;
    if (mode == panel_cb_activate) {
        std::strncat(text, on ? " OFF" : " ON", size_t(capacity) - std::strlen(text));
        return 1;
    }
    return 0;
}

// The chain from TDI to TDO: what lies before the core, the core, what
// lies after it; then the TAP's treatment. Each field runs its SYS.MC
// command. An edit field's value carries its field in bits 8 and up and
// its text capacity below.
//   mode  right bottom left top kind  callback       value                  label       command
const panel_element multicore_panel[] = {
    {1, -1, -1, 0, 0, 0, nullptr, 0, "TDI", nullptr, nullptr, nullptr},
    {1, 10, -1, 2, 1, 0, nullptr, 0, "IRPRE", nullptr, nullptr, nullptr},
    {1, 22, -1, 10, 1, 10, mc_field_text, (mc_irpre << 8) | 11, nullptr, "SYS.MC IRPRE ", nullptr, nullptr},
    {1, 10, -1, 2, 2, 0, nullptr, 0, "DRPRE", nullptr, nullptr, nullptr},
    {1, 22, -1, 10, 2, 10, mc_field_text, (mc_drpre << 8) | 11, nullptr, "SYS.MC DRPRE ", nullptr, nullptr},
    {1, 10, -1, 2, 3, 0, nullptr, 0, "CORE", nullptr, nullptr, nullptr},
    {1, 22, -1, 10, 3, 10, mc_core_text, 11, nullptr, "SYS.MC CORE ", nullptr, nullptr},
    {1, 10, -1, 2, 4, 0, nullptr, 0, "IRPOST", nullptr, nullptr, nullptr},
    {1, 22, -1, 10, 4, 10, mc_field_text, (mc_irpost << 8) | 11, nullptr, "SYS.MC IRPOST ", nullptr, nullptr},
    {1, 10, -1, 2, 5, 0, nullptr, 0, "DRPOST", nullptr, nullptr, nullptr},
    {1, 22, -1, 10, 5, 10, mc_field_text, (mc_drpost << 8) | 11, nullptr, "SYS.MC DRPOST ", nullptr, nullptr},
    {1, -1, -1, 0, 6, 0, nullptr, 0, "TDO", nullptr, nullptr, nullptr},
    {1, 22, -1, 2, 7, 1, mc_check, 0, "TRISTATE", "SYS.MC TRISTATE", nullptr, nullptr},
    {1, 22, -1, 2, 8, 1, mc_check, 1, "SLAVE", "SYS.MC SLAVE", nullptr, nullptr},
    {1, 10, -1, 2, 9, 0, nullptr, 0, "TAPSTATE", nullptr, nullptr, nullptr},
    {1, 22, -1, 10, 9, 10, mc_field_text, (mc_tapstate << 8) | 11, nullptr, "SYS.MC TAPSTATE ", nullptr, nullptr},
    {1, 10, -1, 2, 10, 0, nullptr, 0, "TCKLEVEL", nullptr, nullptr, nullptr},
    {1, 22, -1, 10, 10, 10, mc_field_text, (mc_tcklevel << 8) | 11, nullptr, "SYS.MC TCKLEVEL ", nullptr, nullptr},
    {},
};

void cmd_multicore_view(const cmd_call&) {
    if (args_end() == exec_preview) return;
    // The element list is attached before panel_measure is called, as the measurement gets only
    // the window and must find the elements there.
    window_record* w = win_open(wo_panel, 0, 0, 0, 0, 0);
    w->view.panel_list = multicore_panel;
    w->view.panel_mode = 1;
    panel_measure(w);
    win_output_done();
}

void cmd_multicore(const cmd_call& call) {
    // Without a keyword the command opens the window, just like its VIEW keyword. The check for a
    // preview is left to cmd_multicore_view.
    if (cmd_parse_optional_keyword(multicore_table)) return;
    cmd_multicore_view(call);
}

// --- the group --------------------------------------------------------------------------------

enum system_record_index : int {
    // These numbers are positions in system_table, with the header at 0 and PORT at 13. A record
    // inserted or moved from there on needs the same change here, or system_records_by_hardware
    // would switch the wrong command.
    sr_port = 13,
    sr_target,
    sr_gdiconfig,
    sr_mdiconfig,
    sr_gdicommand,
    sr_mdicommand,
    sr_dllcommand,
    sr_process,
    sr_pid,
    sr_multicore,
    sr_app_control,
    sr_loadvoc,
    sr_pload,
    sr_aload,
    sr_timereq,
    sr_autoaccess,
};

// Records that start inactive need hardware of a certain kind; system_records_by_hardware makes
// them valid. The others are available with any back-end, and some of them ask on_emulator at run
// time.
constexpr command_record system_table[] = {
    cmd_header(),
    cmd_command("VIEW", cmd_view, "emu:sys.view"),                                   // 1
    cmd_command({"U", "UP"}, cmd_up, "emu:sys.up"),                                   // 2
    cmd_command({"D", "DOWN"}, cmd_down, "emu:sys.down"),                             // 3
    cmd_command({"M", "MODE"}, cmd_mode, "emu:sys.mode"),                             // 4
    cmd_command({"O", "OPTION"}, cmd_option, "emu:sys.option"),                       // 5
    cmd_command("CPU", cmd_cpu, "emu:sys.cpu"),                                       // 6
    cmd_command({"MA", "MEMACCESS"}, cmd_memaccess, "emu:sys.memaccess"),             // 7
    cmd_command("ACCESS", cmd_memaccess, "emu:sys.memaccess"),                        // 8
    cmd_command({"CA", "CPUACCESS"}, cmd_cpuaccess, "emu:sys.cpuaccess"),             // 9
    cmd_command({"BC", "BDMCLOCK"}, cmd_bdmclock, "emu:sys.bdmclock"),                // 10
    cmd_command("LOCK", cmd_lock, "emu:sys.lock"),                                    // 11
    cmd_command({"RES", "RESET"}, cmd_reset, "emu:sys.reset"),                        // 12
    cmd_command("PORT", cmd_port, "emu:sys.port").starts_inactive(),                  // 13
    cmd_command("TARGET", cmd_port, "emu:sys.target").starts_inactive(),              // 14
    cmd_command({"GDI", "GDICONFIG"}, cmd_config_text, "emu:sys.gdiconfig").param(0).starts_inactive(),
    cmd_command({"MDI", "MDICONFIG"}, cmd_config_text, "emu:sys.mdiconfig").param(1).starts_inactive(),
    cmd_command({"GDIC", "GDICOMMAND"}, cmd_backend_command, "emu:sys.gdicommand").starts_inactive(),
    cmd_command({"MDIC", "MDICOMMAND"}, cmd_backend_command, "emu:sys.mdicommand").starts_inactive(),
    cmd_command({"DLLC", "DLLCOMMAND"}, cmd_backend_command, "emu:sys.dllcommand").starts_inactive(),
    cmd_command("PROCESS", cmd_process, "emu:sys.process").starts_inactive(),
    cmd_command("PID", cmd_pid, "emu:sys.pid").starts_inactive(),
    cmd_command({"MC", "MULTICORE"}, cmd_multicore, "emu:sys.mc"),
    cmd_command({"APPC", "APPCONTROL"}, cmd_app_control, "emu:sys.appcontrol").starts_inactive(),
    cmd_command("LOADVOC", cmd_loadvoc, "emu:sys.loadvoc"),
    cmd_command("PLOAD", cmd_pload, "").no_softkey(),
    cmd_command("ALOAD", cmd_aload, "").no_softkey(),
    cmd_command({"TR", "TIMEREQ"}, cmd_timereq, "emu:sys.timereq").starts_inactive(),
    cmd_command("AUTOACCESS", cmd_autoaccess, "emu:sys.autoaccess").no_softkey().starts_inactive(),
    cmd_end(),
};

// The group keyword: the lock marks follow the system state, then the next
// keyword (alone: VIEW).
void system_command_root(const cmd_call& call) {
    // Done on each use of the group, before the next keyword is parsed, so the locks fit the state
    // the system is in at that moment.
    if (debugger_state* d = state_of(call)) system_lock_marks_follow_state(*d);
    cmd_record_dispatch(system_table);
}

}  // namespace

// The table is attached to the group record as well as used by its handler, so the record and
// system_command_root must name the same one.
constexpr command_record system_group_record[] = {
    cmd_command({"SYS", "SYSTEM"}, system_command_root, "emu:sys").with_table(system_table),
    cmd_end(),
};

// The tables are local to this unit; these functions give others access to them for switching
// records by index or showing them. In the option table the index is the option's number.
const command_record* system_command_table() { return system_table; }
const command_record* system_option_command_table() { return option_table.data(); }
const command_record* system_mode_command_table() { return mode_table; }
const command_record* system_memaccess_command_table() { return memaccess_table; }
const command_record* system_bdmclock_command_table() { return bdmclock_table; }
const command_record* system_multicore_command_table() { return multicore_table; }

void system_mode_show(debugger_state& d) {
    // The emulator has a text of its own for its modes. For the rest the name comes from the
    // present system state, not from the mode last asked for.
    if (d.backend.flags & bf_ice) return emulator_mode_show(d);
    show_name("emulation mode: ", state_names, uint32_t(d.target.system_state));
}

void system_lock_marks_follow_state(debugger_state& d) {
    // Both option tables are treated alike, whichever hardware is in use. Marked records are
    // locked in any state other than down.
    cmd_table_lock_marked(option_table.data(), d.target.system_state != system_down ? 1 : 0);
    cmd_table_lock_marked(emulator_option_table, d.target.system_state != system_down ? 1 : 0);
}

void system_records_by_hardware(debugger_state& d) {
    const uint32_t hw = d.backend.flags;
    const bool nex = d.backend.interface_kind == iface_nex;
    // A last argument of 0 makes a record valid and 1 invalid. PORT serves two kinds of back-end,
    // so either flag is enough; each call sets its record both ways, so a change of hardware also
    // takes commands back.
    cmd_table_set_invalid_at(system_table, sr_port, (hw & (bf_link_monitor | bf_gdb)) ? 0 : 1);
    // Both conditions are needed here: the link monitor and the nex interface.
    cmd_table_set_invalid_at(system_table, sr_dllcommand, ((hw & bf_link_monitor) && nex) ? 0 : 1);
    cmd_table_set_invalid_at(system_table, sr_gdiconfig, (hw & bf_gdi) ? 0 : 1);
    cmd_table_set_invalid_at(system_table, sr_gdicommand, (hw & bf_gdi) ? 0 : 1);
    cmd_table_set_invalid_at(system_table, sr_mdiconfig, (hw & bf_local_10000) ? 0 : 1);
    cmd_table_set_invalid_at(system_table, sr_mdicommand, (hw & bf_local_10000) ? 0 : 1);
    cmd_table_set_invalid_at(system_table, sr_target, (hw & bf_ose) ? 0 : 1);
    // The GDB client takes the process too (application control).
    cmd_table_set_invalid_at(system_table, sr_process, (hw & (bf_ose | bf_gdb)) ? 0 : 1);
    cmd_table_set_invalid_at(system_table, sr_pid, (hw & (bf_ose | bf_gdb)) ? 0 : 1);
    cmd_table_set_invalid_at(system_table, sr_app_control, (hw & bf_gdb) ? 0 : 1);
    cmd_table_set_invalid_at(system_table, sr_timereq, (hw & bf_ice) ? 0 : 1);
    cmd_table_set_invalid_at(system_table, sr_autoaccess, (hw & bf_ice) ? 0 : 1);
}

// --- CPU selection -----------------------------------------------------------------------------

void system_cpu_select(debugger_state& d, uint32_t code) {
    system_settings& s = d.system;
    // Selecting the CPU already in use does nothing: the system is not taken down and the settings
    // stay.
    if (code == s.cpu_code) return;
    // The system goes down while the old CPU's description is still in place, since everything
    // after this line describes the new one.
    system_mode_change(d, mode_down_for_cpu);
    // Kept for comparison, because the setup below may change both. The menu name is copied into a
    // string, as the CPU description it comes from is about to be replaced.
    const int firmware = s.firmware_family;
    const std::string old_menu = d.cpu.menu_file;
    s.cpu_code = code;
    // VLE decoding is kept only on a core that has VLE: a classic core's
    // code would otherwise be run and listed as VLE.
    if (s.dismode == dismode_vle && !cpu_has_vle(d)) {
        // The check uses the new CPU, so the code had to be stored first. The change comes before
        // cpu_setup, which then already works with the corrected mode, and the user is warned
        // about it.
        s.dismode = dismode_auto;
        msg_show_warning("#emu_dismodereset");
    }
    // From the inside out: first the CPU description, then the settings that follow from it, then
    // the back-end, chosen again with its present flags.
    cpu_setup(d);
    cpu_settings_refresh(d);
    backend_select(d, d.backend.flags);
    if (s.firmware_family != firmware) {
        // A CPU of another firmware family needs the debugger started anew. The run options are
        // sent again after that, and the system is taken down once more.
        debugger_start(d, 0);
        emu_send_run_options(d);
        system_mode_change(d, mode_down_for_cpu);
    }
    // Sent whether or not the firmware changed, so that the chain, the settings and the run
    // options match the new CPU.
    multicore_config_send(d);
    apply_system_settings(d);
    emu_send_run_options(d);
    // The views that depend on the CPU.
    d.run.memory_views_refresh(d);
    d.run.mmu_views_refresh(d);
    const char* menu = d.cpu.menu_file;
    // The last argument is true when the old or the new CPU has a menu file. It is thus also true
    // when the new CPU has none but the old one did, and false only when neither has one.
    d.services.cpu_menu_file(d, menu, !old_menu.empty() || menu[0]);
}

}  // namespace ksx
