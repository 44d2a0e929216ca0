/*
 * Holds the settings of the on-chip trigger unit of several PowerPC families, turns them into
 * hardware words and provides the TRONCHIP command tree that edits them. A command first runs the
 * adapt step, which filters the tables by CPU and probe; its handler then parses its arguments,
 * stores the new setting in d.tronchip and calls onchip_trigger_apply. That call derives the trace
 * masks and forced breakpoint types from the settings, renews the trace setup when a mask changed
 * and commits the breakpoints. The event settings take a second path, through der_program, which
 * composes the DER word and writes it to a stopped target. The store function turns the settings
 * back into command lines that start with a reset.
 */
#include "debug/tronchip.h"

#include <cstdio>
#include <cstring>

#include "base/ieee_formats.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/argument_reader.h"
#include "debug/backend_select.h"
#include "debug/bp_commit.h"
#include "debug/onchip_handlers.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/target_memory.h"
#include "debug/tronchip_comp.h"
#include "debug/tronchip_names.h"
#include "debug/tronchip_window.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/expr_result.h"

namespace ksx {

// The row number is the event's identity: s.events runs parallel to this table, and the Set
// records pass the row number as their parameter, so a row inserted or moved here must be matched
// in set_rows. The rows marked true give the default DER word 0x2082400F.
const onchip_event_row onchip_events[onchip_event_count] = {
    {"RSTE", nullptr, 0x40000000u, false},   {"CHSTPE", nullptr, 0x20000000u, true},
    {"MCIE", "MCEE", 0x10000000u, false},    {"DSIE", "DSEE", 0x08000000u, false},
    {"ISIE", "ISEE", 0x04000000u, false},    {"EXTIE", nullptr, 0x02000000u, false},
    {"ALIE", "ALEE", 0x01000000u, false},    {"PRIE", "PREE", 0x00800000u, true},
    {"FPUVIE", "FPUVEE", 0x00400000u, false}, {"DECIE", "DECEE", 0x00200000u, false},
    {"SYSIE", "SYSEE", 0x00040000u, false},  {"TRE", nullptr, 0x00020000u, true},
    {"FPASIE", "FPASEE", 0x00010000u, false}, {"SEIE", "SEEE", 0x00004000u, true},
    {"ITLBMSE", nullptr, 0x00002000u, false}, {"DTLBMSE", nullptr, 0x00001000u, false},
    {"ITLBERE", nullptr, 0x00000800u, false}, {"DTLBERE", nullptr, 0x00000400u, false},
    {"LBRKE", nullptr, 0x00000008u, true},   {"IBRKE", nullptr, 0x00000004u, true},
    {"EBRKE", nullptr, 0x00000002u, true},   {"DPIE", nullptr, 0x00000001u, true},
};

void onchip_no_trace_setup(debugger_state&) {}
bool onchip_no_trace_actions(debugger_state&) { return false; }
void onchip_no_event_counter(debugger_state&, int) {}

namespace {

// The SPRs the refresh hooks use.
constexpr uint32_t spr_der = 149;
// The upper 16 bits of this register give the base address of the internal memory map, which
// debug_pins_configure needs to reach the SIU word.
constexpr uint32_t spr_immr = 638;
constexpr uint32_t spr_560 = 560;
// Both bits must be set together; a word with one of them set still counts as not configured.
constexpr uint32_t siu_freeze_bits = 0x00600000u;
constexpr uint32_t msr_le = 0x1u;
// Hardware flags of the trace hardware that the pins serve, and of the
// hardware that keeps the DER itself.
constexpr uint32_t hw_trace_pins = 0x81180u;
constexpr uint32_t hw_trace_pins_alt = 0x20u;
// With one of these flags the DER is neither composed nor written here, and the debug pins are
// left alone too.
constexpr uint32_t hw_keeps_der = 0x22000u;
// Hardware flags with which VarCONVert starts ON.
constexpr uint32_t hw_var_convert = 0x80u | 0x20u | 0x40u | 0x100u | 0x1000u | 0x8000u | 0x200000u;

// Window mask bits of adapt.
enum window_bit : uint32_t {
    // The adapt step puts these two bits into the window mask of each CPU family, including the
    // fallback; the others are added per family or trace module.
    wb_all = 0x3,
    wb_4xx = 0xC,
    wb_5xx = 0x30,
    wb_8xx = 0xC0,
    wb_booke = 0x400,
    wb_55xx_nexus = 0x800,
    wb_56x_nexus = 0x2000,
    wb_trace_actions = 0x4000,
};

// Register and memory access from this code needs both conditions. The comparison admits states 11
// and 12, up and up from StandBy. A pending break (run state 3) does not count as stopped.
bool stopped_and_up(const debugger_state& d) {
    return d.target.system_state >= system_state_up && d.target.run_state == run_stopped;
}
bool family_5xx_8xx(const debugger_state& d) { return cpu_has(d.cpu, cff_5xx) || cpu_has(d.cpu, cff_8xx); }

// SPR numbers count 32-bit registers while the address counts bytes, hence the factor of four: SPR
// 149 becomes offset 596.
address_value spr_address(uint32_t spr) {
    address_value a{};
    a.offset = spr * 4;
    a.mode = class_spr;
    return a;
}

// Puts the settings back to their member defaults and then adds the defaults that depend on the
// probe or on a table. Five members are carried across because they are not user settings: the
// family list and window mask from the adapt step, the saved SPR 560 with its valid flag, and the
// count of trace setups. A new member that must survive a reset has to be saved and restored here
// as well.
void set_defaults(debugger_state& d) {
    onchip_trigger_settings& s = d.tronchip;
    const char* families = s.families;
    const uint32_t window_mask = s.window_mask;
    const uint32_t spr560 = s.spr560;
    const bool spr560_valid = s.spr560_valid;
    const int trace_setups = s.trace_setups;
    s = onchip_trigger_settings{};
    s.families = families;
    s.window_mask = window_mask;
    s.spr560 = spr560;
    s.spr560_valid = spr560_valid;
    s.trace_setups = trace_setups;
    // Starts ON or OFF by the probe's hardware flags, so the same reset can give different results
    // on different probes.
    s.var_convert = (d.backend.flags & hw_var_convert) ? 1 : 0;
    for (int i = owp_iw0; i <= owp_iw3; ++i) s.wp[i].watch = 1;
    for (int i = 0; i < onchip_event_count; ++i) s.events[i] = onchip_events[i].default_on ? 1 : 0;
    s.actions[oak_enable][0] = 1;
    // The system settings hold copies of these 4xx switches, so they have to be cleared together
    // with the originals.
    d.system.tronchip_set_x = 0;
    d.system.tronchip_set_branch = 0;
    d.system.tronchip_ton_break = 0;
    onchip_comparators_defaults();
}

}  // namespace

// --- derived words --------------------------------------------------------------------

uint32_t onchip_der_compose(const onchip_trigger_settings& s) {
    // ORs the DER bit of each event that is on. With RSTE and EBRKE alone on, the result is
    // 0x40000002.
    uint32_t der = 0;
    for (int i = 0; i < onchip_event_count; ++i)
        if (s.events[i]) der |= onchip_events[i].der_bit;
    return der;
}

// Recomputes the derived words from the user settings alone and touches no hardware, so it can be
// repeated freely. In an action row, index 0 is ALL, 1 to 6 are the single watchpoints in the
// order LW0, LW1, IW0 to IW3, and 7 to 9 are the pairs. ALL has no bit in the masks: TENABLE ALL
// alone gives a trace enable mask of 0.
void onchip_trigger_derive(onchip_trigger_settings& s) {
    uint32_t masks[oak_count_kind] = {};
    for (uint32_t k = 0; k < oak_count_kind; ++k)
        for (int n = 0; n < owp_count; ++n)
            if (s.actions[k][1 + n]) masks[k] |= 1u << n;
    // Pairs exist for the bus trigger alone and take bits 6 to 8, above the six single
    // watchpoints. BUSTRIGGER IW01 sits at index 8 and becomes bit 7, 0x80.
    for (int pair = 0; pair < 3; ++pair)
        if (s.actions[oak_bus][7 + pair]) masks[oak_bus] |= 1u << (6 + pair);
    s.trace_enable_mask = masks[oak_enable];
    s.trace_on_mask = masks[oak_on];
    s.trace_off_mask = masks[oak_off];
    s.trace_trigger_mask = masks[oak_trigger];
    s.bus_trigger_mask = masks[oak_bus];
    uint32_t u = 0;
    // The union tells which single watchpoints are in use by some action. The mask 0x3F drops the
    // pair bits, and the three tests below replace a pair by its two members: 0x80 for IW01 adds
    // 0xC, the bits of IW0 and IW1.
    for (uint32_t k = 0; k < oak_count_kind; ++k) u |= masks[k] & 0x3F;
    if (masks[oak_bus] & 0x40) u |= 0x3;
    if (masks[oak_bus] & 0x80) u |= 0xC;
    if (masks[oak_bus] & 0x100) u |= 0x30;
    s.watchpoint_union = u;
    // A marker set on either bus of a watchpoint forces the breakpoint type of that marker
    // on-chip; several watchpoints may share one marker, as the bits are simply ORed.
    uint32_t markers = 0;
    for (const onchip_watchpoint& w : s.wp) markers |= uint32_t(w.ibus) | uint32_t(w.lbus);
    uint32_t forced = markers << onchip_marker_shift;
    // The five DMA choices Alpha to Echo take the bits 0x20 to 0x200. A choice on Delta, index 3,
    // forces 0x100, whatever the kind of DMA action.
    for (int k = 0; k < 5; ++k)
        if (s.dma[k]) forced |= 0x20u << k;
    s.forced_types = forced;
}

// The common last step of the commands that change a setting. The derived words must be fresh
// before the comparison, and the breakpoint fields must be filled in before bp_commit, which comes
// last so that it sees the new forced types and default types.
void onchip_trigger_apply(debugger_state& d) {
    onchip_trigger_settings& s = d.tronchip;
    onchip_trigger_derive(s);
    // These six words decide whether the trace setup has to be renewed. A setting outside them
    // does not trigger it, so a command that changes such a setting and affects the trace must
    // call the service itself, as EVTI does. The compression byte is widened to 32 bits so that
    // the block can be compared and copied as a whole.
    const uint32_t now[6] = {s.trace_enable_mask, s.trace_on_mask,      s.trace_off_mask,
                             s.trace_trigger_mask, s.bus_trigger_mask, s.tcompress};
    if (std::memcmp(now, s.applied, sizeof now) != 0) {
        d.tronchip_services.trace_setup_apply(d);
        ++s.trace_setups;
        // Remembered after the service call, so an error raised in the service leaves the old
        // words in place and the next apply tries again.
        std::memcpy(s.applied, now, sizeof now);
    }
    d.bp.forced_onchip_types = s.forced_types;
    // Where the comparators COMP0/COMP1 exist their marker kinds are the
    // types the hardware takes by default; elsewhere the CPU selection's
    // choice stands.
    if (onchip_comparator_family(d)) d.bp.default_hard_types = onchip_comparator_markers();
    // The word comes from der_program, the one place that composes it from the event switches. An
    // event change therefore needs der_program before apply, or the old mask is copied here.
    d.system.tronchip_stop_mask = s.enabled_events;
    bp_commit(d);
}

// --- refresh after a reset ------------------------------------------------------------------

void spr560_save(debugger_state& d) {
    // Keeps the value of SPR 560 for the 555, 561, 563 and 565 families. The read needs a stopped
    // target that is up; if it is not, or the read does not return 1, the value saved earlier and
    // its valid flag stay as they were.
    onchip_trigger_settings& s = d.tronchip;
    const bool family = cpu_has(d.cpu, cff_555) || cpu_has(d.cpu, cff_561) || cpu_has(d.cpu, cff_563) ||
                        cpu_has(d.cpu, cff_565);
    if (!family || !stopped_and_up(d)) return;
    uint32_t v = 0;
    if (mem_read_u32(d, spr_address(spr_560), &v) != 1) return;
    s.spr560 = v;
    s.spr560_valid = true;
}

// Sets the two freeze bits in the first SIU word of an 8xx so that the pins serve the debug probe.
// It applies to probes with the trace pin flags, and the system option so_freezepin switches it
// off. A failed read at either stage ends the work without a write.
void debug_pins_configure(debugger_state& d) {
    const uint32_t hw = d.backend.flags;
    if (!(hw & (hw_trace_pins | hw_trace_pins_alt)) || (hw & hw_keeps_der)) return;
    if (!stopped_and_up(d) || !cpu_has(d.cpu, cff_8xx) || sys_on(d.system, so_freezepin)) return;
    uint32_t immr = 0;
    if (mem_read_u32(d, spr_address(spr_immr), &immr) != 1) return;
    address_value siu{};
    siu.mode = class_sd;
    // The low half of IMMR is not part of the base and is cut off: 0xFF000901 gives 0xFF000000. In
    // little-endian mode PowerPC swaps the two words of a doubleword, so the same register is then
    // found at 0xFF000004.
    siu.offset = (immr & 0xFFFF0000u) + ((d.registers.words[regw::msr] & msr_le) ? 4 : 0);
    uint32_t mcr = 0;
    if (mem_read_u32(d, siu, &mcr) != 1) return;
    // The write is left out when both bits are already set. Otherwise the old word is ORed in, so
    // the other fields of the register keep their contents.
    if ((mcr & siu_freeze_bits) == siu_freeze_bits) return;
    mem_write_u32(d, siu, mcr | siu_freeze_bits);
}

// Composes the event word and copies it to the system stop mask even when the target is running or
// down; just the register write waits for a stopped target. It does nothing for CPUs outside 5xx
// and 8xx, where the enabled events keep their default.
void der_program(debugger_state& d) {
    onchip_trigger_settings& s = d.tronchip;
    if (!family_5xx_8xx(d) || (d.backend.flags & hw_keeps_der)) return;
    s.enabled_events = onchip_der_compose(s);
    d.system.tronchip_stop_mask = s.enabled_events;
    if (stopped_and_up(d)) mem_write_u32(d, spr_address(spr_der), s.enabled_events);
}

// The trace setup is called directly because apply skips it when the six words match the
// remembered ones, which a reset has just put back to their defaults too. der_program comes before
// apply so that the stop mask and the breakpoint commit work with the default events.
void onchip_trigger_reset(debugger_state& d) {
    set_defaults(d);
    d.tronchip_services.trace_setup_apply(d);
    der_program(d);
    onchip_trigger_apply(d);
}

// --- G/H values ----------------------------------------------------------------------------

int onchip_mask_code(uint32_t mask) {
    // Turns a bit mask into one bit per ignored byte, as the comparators can leave out whole bytes
    // but not parts of them. The mask 0xFFFF0000 gives 0xC and 0x000000FF gives 1, while
    // 0x00000F00 covers half a byte and gives -1. An empty mask gives 0.
    int code = 0;
    for (int b = 0; b < 4; ++b) {
        const uint32_t m = (mask >> (8 * b)) & 0xFF;
        if (m == 0xFF) code |= 1 << b;
        else if (m != 0) return -1;
    }
    return code;
}

// Writes the value from the top byte down with xx for an ignored byte, using the byte code and not
// the full mask. The value 0x12345678 with code 1 becomes 0x123456xx. The digits are always two
// per byte, so leading zeros are kept.
std::string onchip_value_text(const onchip_data_comparator& c) {
    std::string out = "0x";
    for (int b = 3; b >= 0; --b) {
        if (c.mask_code & (1 << b)) {
            out += "xx";
        } else {
            char t[4];
            std::snprintf(t, sizeof t, "%02X", unsigned((c.value >> (8 * b)) & 0xFF));
            out += t;
        }
    }
    return out;
}

// Declared ahead because the adapt step filters the Set table, which is defined further down in
// the unnamed namespace.
const command_record* onchip_trigger_set_table();

// --- adapt ----------------------------------------------------------------------------------

void onchip_trigger_adapt(debugger_state& d) {
    // Chooses the family names by which the command tables are filtered, and the matching window
    // mask. It depends on the CPU, the probe flags and the trace module, so it is repeated before
    // a command is dispatched and before the settings are stored. The names must agree with the
    // cpus() lists of the records.
    onchip_trigger_settings& s = d.tronchip;
    const cpu_profile& p = d.cpu;
    const bool trace_actions = d.tronchip_services.trace_actions_from_watchpoints(d);
    // The order of the tests matters where a CPU carries more than one flag. The 56x Nexus is
    // tested before the general 5xx, and the Nexus variant of the 55xx before the plain one;
    // reversed, such a CPU would lose its Nexus commands.
    if (cpu_has(p, cff_4xx)) {
        s.families = "bdmppc400";
        s.window_mask = wb_all | wb_4xx;
    } else if (cpu_has(p, cff_56x_nexus)) {
        s.families = "nexusppc;bdmppc800";
        s.window_mask = wb_all | wb_5xx | wb_56x_nexus;
    } else if (cpu_has(p, cff_5xx)) {
        // The trace module that takes trace actions from the watchpoints
        // carries the address pair COMP0/COMP1 as well.
        s.families = trace_actions ? "bdmppc800;tracepair" : "bdmppc800";
        s.window_mask = wb_all | wb_5xx | (trace_actions ? wb_trace_actions : 0);
    } else if (cpu_has(p, cff_8xx)) {
        s.families = trace_actions ? "bdmppc800;tracepair" : "bdmppc800";
        s.window_mask = wb_all | wb_8xx | (trace_actions ? wb_trace_actions : 0);
    } else if (cpu_has(p, cff_55xx_nexus) ||
               (cpu_has(p, cff_55xx) && ((d.backend.flags & bf_simulator) || onchip_mpc55xx_emulation_module(d)))) {
        // The simulated MPC55xx carries its Nexus unit (with the DMA
        // engine's client) whatever the probe's cable, and so does the
        // in-circuit emulator's MPC5554 pod.
        s.families = "bdmppce;nexusppccu";
        s.window_mask = wb_all | wb_55xx_nexus;
    } else if (cpu_has(p, cff_55xx) || cpu_has(p, cff_85xx)) {
        s.families = "bdmppce";
        s.window_mask = wb_all | wb_booke;
    } else if (cpu_has(p, cff_8240_8266) || cpu_has(p, cff_e300)) {
        s.families = "bdmppcpq2";
        s.window_mask = wb_all;
    } else {
        s.families = "";
        s.window_mask = wb_all;
    }
    // The three tables are filtered with the same list, so a group, a root command and a Set event
    // of one family appear and vanish together.
    cmd_table_enable_by_names(onchip_trigger_root, s.families);
    cmd_table_enable_by_names(onchip_trigger_groups, s.families);
    cmd_table_enable_by_names(onchip_trigger_set_table(), s.families);
}

// --- STOre -----------------------------------------------------------------------------------

namespace {

// Entry 0 is OFF and entry 1 + i belongs to marker bit i, so 0x4 is Charly.
const char* const marker_names[] = {"OFF", "Alpha", "Beta", "Charly", "Delta", "Echo"};
const char* marker_name(uint8_t v) {
    // Compares with single bits, so zero and a combination of markers both read as OFF.
    for (int i = 0; i < 5; ++i)
        if (v == (1u << i)) return marker_names[1 + i];
    return "OFF";
}
const char* data_name(uint8_t v) {
    switch (v) {
    case odc_g: return "G";
    case odc_h: return "H";
    case odc_gorh: return "GORH";
    case odc_gandh: return "GANDH";
    default: return "OFF";
    }
}
// A code that is neither read nor write is shown as Access; size_name below treats Long as its
// fallback in the same way.
const char* cycle_name(uint8_t v) { return v == ocy_read ? "Read" : v == ocy_write ? "Write" : "Access"; }
const char* size_name(uint8_t v) { return v == osz_byte ? "Byte" : v == osz_word ? "Word" : "Long"; }
struct match_row {
    const char* name;
    uint8_t code;
};
constexpr match_row match_rows[] = {{"EQ", omt_eq},   {"NE", omt_ne},   {"LE", omt_le},   {"GE", omt_ge},
                                    {"LT", omt_lt},   {"GT", omt_gt},   {"ULE", omt_ule}, {"UGE", omt_uge},
                                    {"ULT", omt_ult}, {"UGT", omt_ugt}};
// OFF has no row in the table; it is the answer for a code that is not found.
const char* match_name(uint8_t v) {
    for (const match_row& r : match_rows)
        if (r.code == v) return r.name;
    return "OFF";
}
// The order is that of the watchpoint index, and one more than this index is the position in an
// action row.
const char* const watchpoint_names[owp_count] = {"LW0", "LW1", "IW0", "IW1", "IW2", "IW3"};

std::string on_off(const std::string& head, uint8_t v) { return head + (v ? " ON" : " OFF"); }

}  // namespace

// These five functions give other files access to the name lookups, which are private to this one,
// so that the same wording is used in stored commands and elsewhere.
const char* onchip_marker_name(uint8_t marker) { return marker_name(marker); }
const char* onchip_data_name(uint8_t choice) { return data_name(choice); }
const char* onchip_cycle_name(uint8_t cycle) { return cycle_name(cycle); }
const char* onchip_size_name(uint8_t size) { return size_name(size); }
const char* onchip_match_name(uint8_t match) { return match_name(match); }

// Produces commands that rebuild the current settings when they are executed in order. The reset
// comes first, so a setting that gets no line of its own starts from its default. The blocks
// written depend on the CPU family, because the command tables reject commands of other families.
std::vector<std::string> onchip_trigger_store_lines(debugger_state& d) {
    onchip_trigger_adapt(d);
    const onchip_trigger_settings& s = d.tronchip;
    std::vector<std::string> out;
    out.push_back("TRONCHIP.RESET");
    out.push_back(on_off("TRONCHIP.CONV", s.convert));
    out.push_back(on_off("TRONCHIP.VARCONVERT", s.var_convert));
    if (cpu_has(d.cpu, cff_4xx)) {
        out.push_back(on_off("TRONCHIP.SET X", s.set_x));
        out.push_back(on_off("TRONCHIP.SET BRANCH", s.set_branch));
        // The TON switches qualify the two 4xx events and are written when at least one of these
        // is on.
        if (s.set_x || s.set_branch) {
            out.push_back(on_off("TRONCHIP.TON EXT", s.ton_ext));
            out.push_back(on_off("TRONCHIP.TON BREAK", s.ton_break));
        }
    }
    if (family_5xx_8xx(d)) {
        // A separate list fixes which events are stored and in what order, which differs from the
        // table: ITLBERE comes before DTLBMSE here. Each name is looked up in the table to find
        // its switch. TRE, LBRKE, IBRKE, EBRKE and DPIE get no line.
        static constexpr const char* written[] = {"RSTE",   "CHSTPE", "MCIE",    "DSIE",    "ISIE",    "EXTIE",
                                                  "ALIE",   "PRIE",   "FPUVIE",  "DECIE",   "SYSIE",   "FPASIE",
                                                  "SEIE",   "ITLBMSE", "ITLBERE", "DTLBMSE", "DTLBERE"};
        for (const char* name : written)
            for (int i = 0; i < onchip_event_count; ++i)
                if (std::strcmp(onchip_events[i].name, name) == 0)
                    out.push_back(on_off(std::string("TRONCHIP.SET ") + name, s.events[i]));
        for (int n = owp_lw0; n <= owp_lw1; ++n) {
            const onchip_watchpoint& w = s.wp[n];
            const std::string h = std::string("TRONCHIP.") + watchpoint_names[n] + ".";
            out.push_back(h + "DATA " + data_name(w.data));
            out.push_back(h + "CYCLE " + cycle_name(w.cycle));
            out.push_back(h + "LBUS " + marker_name(w.lbus));
            out.push_back(h + "IBUS " + marker_name(w.ibus));
            out.push_back(h + "COUNT " + std::to_string(w.count) + ".");
            out.push_back(on_off(h + "WATCH", w.watch));
        }
        for (int n = owp_iw0; n <= owp_iw3; ++n) {
            const onchip_watchpoint& w = s.wp[n];
            const std::string h = std::string("TRONCHIP.") + watchpoint_names[n] + ".";
            out.push_back(h + "IBUS " + marker_name(w.ibus));
            // IW2 and IW3 have no counter; watch_command drops a count given for them, so none is
            // written.
            if (n <= owp_iw1) out.push_back(h + "COUNT " + std::to_string(w.count) + ".");
            out.push_back(on_off(h + "WATCH", w.watch));
        }
        for (int g = 0; g < 2; ++g) {
            const std::string h = g == 0 ? "TRONCHIP.G." : "TRONCHIP.H.";
            out.push_back(h + "VALUE " + onchip_value_text(s.gh[g]));
            out.push_back(h + "SIZE " + size_name(s.gh[g].size));
            out.push_back(h + "MATCH " + match_name(s.gh[g].match));
        }
        static constexpr const char* pairs[] = {"LW01", "IW01", "IW23"};
        // A 56x Nexus CPU gets the bus and trace trigger lines, while the trace enable, on and off
        // lines are written for trace modules that take their actions from the watchpoints. A CPU
        // with neither gets no action lines.
        if (cpu_has(d.cpu, cff_56x_nexus)) {
            for (int n = 0; n < owp_count; ++n)
                out.push_back(on_off(std::string("TRONCHIP.BTRIGGER ") + watchpoint_names[n], s.actions[oak_bus][1 + n]));
            for (int k = 0; k < 3; ++k)
                out.push_back(on_off(std::string("TRONCHIP.BTRIGGER ") + pairs[k], s.actions[oak_bus][7 + k]));
            for (int n = 0; n < owp_count; ++n)
                out.push_back(
                    on_off(std::string("TRONCHIP.TTRIGGER ") + watchpoint_names[n], s.actions[oak_trigger][1 + n]));
            out.push_back(on_off("TRONCHIP.EVTI", s.evti));
        } else if (d.tronchip_services.trace_actions_from_watchpoints(d)) {
            // ALL has to come before the single watchpoints. With ALL on, the OFF lines that
            // follow leave it alone, and with a single watchpoint on, its ON line clears ALL
            // again, so both states come back correctly in set_action.
            out.push_back(on_off("TRONCHIP.TENABLE ALL", s.actions[oak_enable][0]));
            for (int n = 0; n < owp_count; ++n)
                out.push_back(on_off(std::string("TRONCHIP.TENABLE ") + watchpoint_names[n], s.actions[oak_enable][1 + n]));
            for (int n = 0; n < owp_count; ++n)
                out.push_back(on_off(std::string("TRONCHIP.TON ") + watchpoint_names[n], s.actions[oak_on][1 + n]));
            for (int n = 0; n < owp_count; ++n)
                out.push_back(on_off(std::string("TRONCHIP.TOFF ") + watchpoint_names[n], s.actions[oak_off][1 + n]));
        }
    }
    out.push_back("");
    return out;
}

// --- commands ----------------------------------------------------------------------------------

namespace {

// ON/OFF settings of the root (the record's parameter).
enum byte_setting : uint32_t {
    bs_convert,
    bs_var_convert,
    bs_tcompress,
    bs_tout,
    bs_evti,
    bs_bus_trigger_de,
    bs_brknomsk,
};

// Returns a reference so that reading the old value and storing the new one use the same mapping.
// BRKNOMSK is the exception among these settings: its byte lives in the system options, and the
// default case leads there.
uint8_t& byte_of(debugger_state& d, uint32_t which) {
    onchip_trigger_settings& s = d.tronchip;
    switch (which) {
    case bs_convert: return s.convert;
    case bs_var_convert: return s.var_convert;
    case bs_tcompress: return s.tcompress;
    case bs_tout: return s.tout;
    case bs_evti: return s.evti;
    case bs_bus_trigger_de: return s.bus_trigger_de;
    default: return d.system.on_off[so_brknomsk];
    }
}

// Shows the pattern of the handlers here: parse into a local copy, call args_end, and store after
// that. In preview mode args_end answers exec_preview and the handler must leave before it changes
// settings or reaches the target.
void byte_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    uint8_t v = byte_of(d, call.rec.value);
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    byte_of(d, call.rec.value) = v;
    // EVTI is not among the six words that apply compares, so apply alone would not notice the
    // change. The trace setup is therefore called here directly, after onchip_forget.
    if (call.rec.value == bs_evti) {
        onchip_forget(d);
        d.tronchip_services.trace_setup_apply(d);
    }
    onchip_trigger_apply(d);
}

void enable_command(const cmd_call& call) {
    // The command takes no arguments, so the end of the line can be checked before the debugger
    // state is fetched. The record's parameter, 0 or 1, is the new value.
    if (args_end() == exec_preview) return;
    debugger_state& d = debugger_for_call(call);
    d.tronchip.enabled = uint8_t(call.rec.value);
    onchip_trigger_apply(d);
}

void reset_command(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    onchip_trigger_reset(debugger_for_call(call));
}

// --- value keywords ----------------------------------------------------------------------------

constexpr command_record marker_values[] = {
    cmd_header(),
    cmd_value("OFF", omk_off),
    cmd_value({"A", "ALPHA"}, omk_alpha),
    cmd_value({"B", "BETA"}, omk_beta),
    cmd_value({"C", "CHARLY"}, omk_charly),
    cmd_value({"D", "DELTA"}, omk_delta),
    cmd_value({"E", "ECHO"}, omk_echo),
    cmd_end(),
};
constexpr command_record data_values[] = {
    cmd_header(),
    cmd_value("OFF", odc_off),
    cmd_value("G", odc_g),
    cmd_value("H", odc_h),
    cmd_value("GORH", odc_gorh),
    cmd_value("GANDH", odc_gandh),
    cmd_end(),
};
constexpr command_record cycle_values[] = {
    cmd_header(),
    cmd_value({"R", "READ"}, ocy_read),
    cmd_value({"W", "WRITE"}, ocy_write),
    cmd_value({"A", "ACCESS"}, ocy_access),
    cmd_end(),
};
constexpr command_record size_values[] = {
    cmd_header(),
    cmd_value({"B", "BYTE"}, osz_byte),
    cmd_value({"W", "WORD"}, osz_word),
    cmd_value({"L", "LONG"}, osz_long),
    cmd_end(),
};
constexpr command_record match_values[] = {
    cmd_header(),
    cmd_value("OFF", omt_off),
    cmd_value("EQ", omt_eq),
    cmd_value("NE", omt_ne),
    cmd_value("LE", omt_le),
    cmd_value("GE", omt_ge),
    cmd_value("LT", omt_lt),
    cmd_value("GT", omt_gt),
    cmd_value("ULE", omt_ule),
    cmd_value("UGE", omt_uge),
    cmd_value("ULT", omt_ult),
    cmd_value("UGT", omt_ugt),
    cmd_end(),
};
constexpr command_record dma_values[] = {
    cmd_header(),
    cmd_value("OFF", ode_off),
    cmd_value("TRACEENABLEDMA", ode_trace_enable),
    cmd_value("TRACEDATADMA", ode_trace_data),
    cmd_value("TRACEONDMA", ode_trace_on),
    cmd_value("TRACEOFFDMA", ode_trace_off),
    cmd_value("TRACETRIGGERDMA", ode_trace_trigger),
    cmd_value("BUSTRIGGERDMA", ode_bus_trigger),
    cmd_value("BUSCOUNTDMA", ode_bus_count),
    cmd_value("WATCHDMA", ode_watch),
    cmd_end(),
};
constexpr command_record external_values[] = {
    cmd_header(), cmd_value("OFF", 0), cmd_value("IN0", 1), cmd_value("IN1", 2), cmd_end(),
};
constexpr command_record out0_values[] = {
    cmd_header(), cmd_value("TRIGGER", 0), cmd_value("EVTO", 1), cmd_end(),
};
constexpr command_record out1_values[] = {
    cmd_header(), cmd_value("TRIGGER", 1), cmd_value("LOW", 2), cmd_value("HIGH", 3), cmd_value("RUN", 4), cmd_end(),
};
// The codes are those of OUT1 plus 0x10: LOW is 2 there and 0x12 here. Both commands store into
// the same byte, so the upper digit tells which output was chosen, and choosing one replaces the
// other.
constexpr command_record toolio2_values[] = {
    cmd_header(),       cmd_value("OFF", 0),   cmd_value("TRIGGER", 0x11), cmd_value("LOW", 0x12),
    cmd_value("HIGH", 0x13), cmd_value("RUN", 0x14), cmd_end(),
};

// The value of a keyword argument of the table.
uint32_t keyword_value(const command_record* table) {
    // The match is state shared by the whole command parser, so it has to be read right after the
    // keyword and before another argument is parsed.
    args_need_keyword(table);
    return cmd_last_match()->value;
}

// --- watchpoints ----------------------------------------------------------------------------

// Parameter of the watchpoint sub-commands: watchpoint index | field << 8.
enum watch_field : uint32_t { wf_data, wf_cycle, wf_lbus, wf_ibus, wf_count, wf_watch };

// Serves the sub-commands of the six watchpoints. The low byte of the parameter is the watchpoint
// and the rest the field: LW1 CYCLE arrives as 0x101. The first switch parses and the second
// stores, with args_end between them, so a preview or a raised syntax error changes nothing.
void watch_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const int n = int(call.rec.value & 0xFF);
    onchip_watchpoint& w = d.tronchip.wp[n];
    const uint32_t field = call.rec.value >> 8;
    uint32_t v = 0;
    // Starts from the current setting, so if the parser leaves the value untouched the same state
    // is stored back.
    uint8_t on = w.watch;
    switch (field) {
    case wf_data: v = keyword_value(data_values); break;
    case wf_cycle: v = keyword_value(cycle_values); break;
    case wf_lbus:
    case wf_ibus: v = keyword_value(marker_values); break;
    case wf_count: args_value(" <count> "); v = uint32_t(args_value_number()); break;
    default: args_on_off(&on); break;
    }
    if (args_end() == exec_preview) return;
    switch (field) {
    case wf_data: w.data = uint8_t(v); break;
    case wf_cycle: w.cycle = uint8_t(v); break;
    case wf_lbus: w.lbus = uint8_t(v); break;
    case wf_ibus: w.ibus = uint8_t(v); break;
    case wf_count:
        // The record tables offer COUNT for IW2 and IW3 too; the argument is read there but not
        // stored, as the counters belong to LW0 to IW1.
        if (n <= owp_iw1) w.count = v;
        break;
    default: w.watch = on; break;
    }
    onchip_trigger_apply(d);
}

// One table is instantiated per load/store watchpoint, so the index can be part of the parameter.
// The shift binds more tightly than the OR, which makes N the low byte and the field the byte
// above it.
template <int N>
struct lw_rows {
    static constexpr command_record rows[] = {
        cmd_header(),
        cmd_command({"D", "DATA"}, watch_command, "+to_").param(N | wf_data << 8),
        cmd_command({"CY", "CYCLE"}, watch_command, "+to_").param(N | wf_cycle << 8),
        cmd_command({"L", "LBUS"}, watch_command, "+to_").param(N | wf_lbus << 8),
        cmd_command({"I", "IBUS"}, watch_command, "+to_").param(N | wf_ibus << 8),
        cmd_command({"C", "COUNT"}, watch_command, "+to_").param(N | wf_count << 8),
        cmd_command({"W", "WATCH"}, watch_command, "+to_").param(N | wf_watch << 8),
        cmd_end(),
    };
};
// The instruction watchpoints have no data comparator, cycle type or load/store marker, so those
// rows are missing here, just as their lines are missing in the stored settings.
template <int N>
struct iw_rows {
    static constexpr command_record rows[] = {
        cmd_header(),
        cmd_command({"I", "IBUS"}, watch_command, "+to_").param(N | wf_ibus << 8),
        cmd_command({"C", "COUNT"}, watch_command, "+to_").param(N | wf_count << 8),
        cmd_command({"W", "WATCH"}, watch_command, "+to_").param(N | wf_watch << 8),
        cmd_end(),
    };
};

// --- G and H ---------------------------------------------------------------------------------

enum gh_field : uint32_t { ghf_value, ghf_signed, ghf_size, ghf_match };

// Edits a full copy of the comparator and assigns it back after args_end. Value, mask and byte
// code thus change together, and an error in the middle of parsing leaves the old comparator in
// use. Bit 0 of the parameter selects G or H.
void gh_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    onchip_data_comparator& c = d.tronchip.gh[call.rec.value & 1];
    onchip_data_comparator next = c;
    switch (call.rec.value >> 8) {
    case ghf_value: {
        const uint32_t type = parse_argument(d, tm_int | tm_bitmask | tm_float | tm_empty);
        const expr_value& v = par_result().value;
        if (type & tm_bitmask) {
            // The hardware can ignore whole bytes, so a mask that splits a byte is refused as a
            // syntax error. A mask of 0xFF is accepted and gives code 1.
            const int code = onchip_mask_code(uint32_t(v.bitmask.mask_bits));
            if (code < 0) raise_syntax_error();
            next.value = uint32_t(v.bitmask.value_bits);
            next.mask = uint32_t(v.bitmask.mask_bits);
            next.mask_code = uint8_t(code);
        } else if (type & tm_float) {
            // A floating-point argument is compared by its single-precision bit pattern: 1.0 is
            // stored as 0x3F800000. The mask and its code are cleared together, or a byte ignored
            // by the previous value would stay ignored.
            next.value = float_to_ieee_single_bits(v.f);
            next.mask = 0;
            next.mask_code = 0;
        } else if (!(type & tm_empty)) {
            // Keeps the low 32 bits of the number. An empty argument matches none of the branches
            // and leaves the value and mask as they were.
            next.value = uint32_t(v.i);
            next.mask = 0;
            next.mask_code = 0;
        }
        break;
    }
    case ghf_signed: args_on_off(&next.is_signed); break;
    case ghf_size: next.size = uint8_t(keyword_value(size_values)); break;
    default:
        next.match = uint8_t(keyword_value(match_values));
        // The choice of a relation also decides the signedness: a code with the unsigned bit
        // clears the flag and another code sets it. An explicit SIGNED must therefore follow MATCH
        // to have an effect.
        next.is_signed = (next.match & onchip_match_unsigned) ? 0 : 1;
        break;
    }
    if (args_end() == exec_preview) return;
    c = next;
    onchip_trigger_apply(d);
}

// The parameter is built as for the watchpoints: H SIZE is comparator 1 with field 2, 0x201.
template <int N>
struct gh_rows {
    static constexpr command_record rows[] = {
        cmd_header(),
        cmd_command({"V", "VALUE"}, gh_command, "+to_").param(N | ghf_value << 8),
        cmd_command("SIGNED", gh_command, "+to_").param(N | ghf_signed << 8),
        cmd_command({"S", "SIZE"}, gh_command, "+to_").param(N | ghf_size << 8),
        cmd_command({"M", "MATCH"}, gh_command, "+to_").param(N | ghf_match << 8),
        cmd_end(),
    };
};

// --- Set --------------------------------------------------------------------------------------

void event_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    uint8_t& e = d.tronchip.events[call.rec.value];
    uint8_t v = e;
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    e = v;
    // The DER word must be composed before apply runs, because apply copies the enabled events
    // into the stop mask and commits the breakpoints with it.
    der_program(d);
    onchip_trigger_apply(d);
}

// 4xx and e200/e500 events: parameter 0 X, 1 BRANCH, 0x10 + n the Book E events.
void other_event_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    onchip_trigger_settings& s = d.tronchip;
    const uint32_t which = call.rec.value;
    // The parameter picks the byte: 0 and 1 are the two 4xx switches, and values from 0x10 up
    // index the Book E array after the offset is taken off. The reference must therefore be formed
    // with a parameter from set_rows.
    uint8_t& e = which == 0 ? s.set_x : which == 1 ? s.set_branch : s.booke[which - 0x10];
    uint8_t v = e;
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    e = v;
    // The system settings keep their own copy of the 4xx switches; both are renewed even after a
    // Book E event, which leaves them unchanged. They are set before apply so that the commit
    // finds them current.
    d.system.tronchip_set_x = s.set_x;
    d.system.tronchip_set_branch = s.set_branch;
    onchip_trigger_apply(d);
}

// For the 5xx and 8xx events the parameter is the row number in onchip_events: MCIE is row 2 and
// DPIE row 21. Records with two names accept both spellings for the same switch. The cpus() list
// keeps the events of other families out.
constexpr command_record set_rows[] = {
    cmd_header(),
    cmd_command({"X", "EXCEPTION"}, other_event_command, "+to_").param(0).cpus("bdmppc400"),
    cmd_command("BRANCH", other_event_command, "+to_").param(1).cpus("bdmppc400"),
    cmd_command("RSTE", event_command, "+to_").param(0).cpus("nexusppc;bdmppc800"),
    cmd_command("CHSTPE", event_command, "+to_").param(1).cpus("nexusppc;bdmppc800"),
    cmd_command({"MCEE", "MCIE"}, event_command, "+to_").param(2).cpus("nexusppc;bdmppc800"),
    cmd_command({"DSEE", "DSIE"}, event_command, "+to_").param(3).cpus("nexusppc;bdmppc800"),
    cmd_command({"ISEE", "ISIE"}, event_command, "+to_").param(4).cpus("nexusppc;bdmppc800"),
    cmd_command("EXTIE", event_command, "+to_").param(5).cpus("nexusppc;bdmppc800"),
    cmd_command({"ALEE", "ALIE"}, event_command, "+to_").param(6).cpus("nexusppc;bdmppc800"),
    cmd_command({"PREE", "PRIE"}, event_command, "+to_").param(7).cpus("nexusppc;bdmppc800"),
    cmd_command({"FPUVEE", "FPUVIE"}, event_command, "+to_").param(8).cpus("nexusppc;bdmppc800"),
    cmd_command({"DECEE", "DECIE"}, event_command, "+to_").param(9).cpus("nexusppc;bdmppc800"),
    cmd_command({"SYSEE", "SYSIE"}, event_command, "+to_").param(10).cpus("nexusppc;bdmppc800"),
    cmd_command("TRE", event_command, "+to_").param(11).cpus("nexusppc;bdmppc800"),
    cmd_command({"FPASEE", "FPASIE"}, event_command, "+to_").param(12).cpus("nexusppc;bdmppc800"),
    cmd_command({"SEEE", "SEIE"}, event_command, "+to_").param(13).cpus("nexusppc;bdmppc800"),
    cmd_command("ITLBMSE", event_command, "+to_").param(14).cpus("nexusppc;bdmppc800"),
    cmd_command("DTLBMSE", event_command, "+to_").param(15).cpus("nexusppc;bdmppc800"),
    cmd_command("ITLBERE", event_command, "+to_").param(16).cpus("nexusppc;bdmppc800"),
    cmd_command("DTLBERE", event_command, "+to_").param(17).cpus("nexusppc;bdmppc800"),
    cmd_command("LBRKE", event_command, "+to_").param(18).cpus("nexusppc;bdmppc800"),
    cmd_command("IBRKE", event_command, "+to_").param(19).cpus("nexusppc;bdmppc800"),
    cmd_command("EBRKE", event_command, "+to_").param(20).cpus("nexusppc;bdmppc800"),
    cmd_command("DPIE", event_command, "+to_").param(21).cpus("nexusppc;bdmppc800"),
    cmd_command("BRT", other_event_command, "+to_").param(0x10 + obe_brt).cpus("bdmppce"),
    cmd_command("IRPT", other_event_command, "+to_").param(0x10 + obe_irpt).cpus("bdmppce"),
    cmd_command("CIRPT", other_event_command, "+to_").param(0x10 + obe_cirpt).cpus("bdmppce"),
    cmd_command("RET", other_event_command, "+to_").param(0x10 + obe_ret).cpus("bdmppce"),
    cmd_command("CRET", other_event_command, "+to_").param(0x10 + obe_cret).cpus("bdmppce"),
    cmd_end(),
};

// TrOnchip.Set <event> ON|OFF: the event's own record reads the rest.
void set_command(const cmd_call& call) {
    if (!args_try_dispatch_keyword(call.rec.table())) raise_cmd_error("##cbf_invkeyw");
}

// --- trace action targets -----------------------------------------------------------------------

constexpr command_record target_values[] = {
    cmd_header(),
    cmd_value("ALL", otg_all),
    cmd_value("LW0", otg_lw0),
    cmd_value("LW1", otg_lw0 + 1),
    cmd_value("IW0", otg_lw0 + 2),
    cmd_value("IW1", otg_lw0 + 3),
    cmd_value("IW2", otg_lw0 + 4),
    cmd_value("IW3", otg_lw0 + 5),
    cmd_value("LW01", otg_lw01),
    cmd_value("IW01", otg_iw01),
    cmd_value("IW23", otg_iw23),
    cmd_value("IW0A", otg_iw0a),
    cmd_value("IW1B", otg_iw0a + 1),
    cmd_value("IW2C", otg_iw0a + 2),
    cmd_value("IW3D", otg_iw0a + 3),
    cmd_end(),
};
// This is no row of the action table. target_command has to return for it before set_action, which
// would use it as an index.
constexpr uint32_t tcount_kind = 5;

// One trace action of one target; the ON/OFF value of ALL and of the single
// TraceEnable settings exclude each other.
void set_action(onchip_trigger_settings& s, uint32_t kind, uint32_t target, uint8_t v) {
    // The target code is itself the position in the action row for single watchpoints and pairs;
    // ALL is kept at position 0.
    uint8_t* a = s.actions[kind];
    if (target >= otg_lw01 && target <= otg_iw23) {
        a[target] = v;
        return;
    }
    if (target == otg_all) {
        a[0] = v;
        // The exclusion holds for TraceEnable and works in one direction per call: ALL ON clears
        // the six singles, and a single ON clears ALL. An OFF clears just its own switch, so it is
        // possible to have neither.
        if (kind == oak_enable && v)
            for (int n = 0; n < owp_count; ++n) a[1 + n] = 0;
        return;
    }
    a[target] = v;
    if (kind == oak_enable && v) a[0] = 0;
}

// Sets one trace or bus action for a watchpoint, a pair or ALL. The pair targets are refused
// except for the bus trigger, since the derive step reads the pair positions of that row alone.
void target_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    onchip_trigger_settings& s = d.tronchip;
    const uint32_t kind = call.rec.value;
    const uint32_t target = keyword_value(target_values);
    if (target >= otg_lw01 && target <= otg_iw23 && kind != oak_bus) raise_cmd_error("##cbf_invkeyw");
    // Unlike the other ON/OFF commands, this one starts from OFF and not from the current setting.
    uint8_t v = 0;
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    if (kind == tcount_kind) return;
    // The names IW0A to IW3D combine a watchpoint with the marker of its letter. For IW2C the
    // offset is 2, so the action goes to IW2, its marker becomes 1 << 2 (Charly) and its watch is
    // switched on. OFF removes the action and the marker but leaves the watch setting alone.
    if (target >= otg_iw0a) {
        const int n = owp_iw0 + int(target - otg_iw0a);
        set_action(s, kind, otg_lw0 + uint32_t(n), v);
        s.wp[n].ibus = v ? uint8_t(1u << (target - otg_iw0a)) : uint8_t(omk_off);
        if (v) s.wp[n].watch = 1;
    } else {
        set_action(s, kind, target, v);
    }
    onchip_trigger_apply(d);
}

// IW0A .. IW3D of the root: the instruction watchpoint's marker.
void iw_marker_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const int k = int(call.rec.value);
    onchip_watchpoint& w = d.tronchip.wp[owp_iw0 + k];
    // A marker of a different letter also counts as ON here. ON then replaces it by the command's
    // own: IW1B ON stores 0x2. The actions and the watch setting are not touched, in contrast to
    // the same names used as a target.
    uint8_t v = w.ibus ? 1 : 0;
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    w.ibus = v ? uint8_t(1u << k) : uint8_t(omk_off);
    onchip_trigger_apply(d);
}

// --- MPC55xx unit, 4xx TON ---------------------------------------------------------------------

enum choice_setting : uint32_t { cs_external, cs_out0, cs_out1, cs_toolio2, cs_dma = 0x10 };

// One handler for the keyword settings of the Nexus unit; the parameter selects both the keyword
// table and the byte to store. Parameters from 0x10 up are the DMA choices Alpha to Echo, so DELTA
// arrives as 0x13 and fills dma[3].
void choice_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    onchip_trigger_settings& s = d.tronchip;
    const uint32_t which = call.rec.value;
    const command_record* table = which == cs_external ? external_values
                                  : which == cs_out0   ? out0_values
                                  : which == cs_out1   ? out1_values
                                  : which == cs_toolio2 ? toolio2_values
                                                        : dma_values;
    const uint32_t v = keyword_value(table);
    if (args_end() == exec_preview) return;
    switch (which) {
    case cs_external: s.external = uint8_t(v); break;
    case cs_out0: s.out0 = uint8_t(v); break;
    case cs_out1:
    case cs_toolio2: s.out1 = uint8_t(v); break;
    default: s.dma[which - cs_dma] = uint8_t(v); break;
    }
    onchip_trigger_apply(d);
}

constexpr command_record ton_4xx_values[] = {
    cmd_header(), cmd_value("EXT", 0), cmd_value({"B", "BREAK"}, 1), cmd_end(),
};

void ton_4xx_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    onchip_trigger_settings& s = d.tronchip;
    // The keyword decides which of the two switches is meant, so it has to be parsed before the
    // current value can be looked up.
    const uint32_t which = keyword_value(ton_4xx_values);
    uint8_t v = which ? s.ton_break : s.ton_ext;
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    (which ? s.ton_break : s.ton_ext) = v;
    // The break switch has a copy in the system settings, renewed before apply commits the
    // breakpoints. The external switch has none here.
    d.system.tronchip_ton_break = s.ton_break;
    onchip_trigger_apply(d);
}

}  // namespace

// The sub-groups dispatch their next keyword; the family filter is applied
// to the root and the Set table.
constexpr command_record onchip_trigger_groups[] = {
    cmd_header(),
    cmd_group({"A", "LW0"}, lw_rows<owp_lw0>::rows, "+to_").cpus("nexusppc;bdmppc800"),
    cmd_group({"B", "LW1"}, lw_rows<owp_lw1>::rows, "+to_").cpus("nexusppc;bdmppc800"),
    cmd_group("IW0", iw_rows<owp_iw0>::rows, "+to_").cpus("nexusppc;bdmppc800"),
    cmd_group("IW1", iw_rows<owp_iw1>::rows, "+to_").cpus("nexusppc;bdmppc800"),
    cmd_group("IW2", iw_rows<owp_iw2>::rows, "+to_").cpus("nexusppc;bdmppc800"),
    cmd_group("IW3", iw_rows<owp_iw3>::rows, "+to_").cpus("nexusppc;bdmppc800"),
    cmd_group("G", gh_rows<0>::rows, "+to_").cpus("nexusppc;bdmppc800"),
    cmd_group("H", gh_rows<1>::rows, "+to_").cpus("nexusppc;bdmppc800"),
    cmd_end(),
};

// Some names occur twice and rely on the family filter to be unique. TON is a trace action on 5xx
// and 8xx but a pair of switches on 4xx; A and B are watchpoints there and DMA choices on the
// Nexus 55xx. BTRIGGER stays as a separate record because the stored settings use that spelling.
constexpr command_record onchip_trigger_root[] = {
    cmd_header(),
    cmd_command("VIEW", onchip_trigger_view_command, "+to_"),
    cmd_include(onchip_trigger_groups),
    cmd_command({"S", "SET"}, set_command, "+to_").with_table(set_rows).cpus("bdmppc800;bdmppc400;bdmppce"),
    cmd_command({"CONV", "CONVERT"}, byte_command, "+to_").param(bs_convert),
    cmd_command({"VCONV", "VARCONVERT"}, byte_command, "+to_").param(bs_var_convert),
    cmd_command({"DIS", "DISABLE"}, enable_command, "+to_").param(0),
    cmd_command({"EN", "ENABLE"}, enable_command, "+to_").param(1),
    cmd_command({"TE", "TENABLE"}, target_command, "+to_").param(oak_enable).cpus("nexusppc;bdmppc800"),
    cmd_command("TON", target_command, "+to_").param(oak_on).cpus("nexusppc;bdmppc800"),
    cmd_command("TOFF", target_command, "+to_").param(oak_off).cpus("nexusppc;bdmppc800"),
    cmd_command({"TT", "TTRIGGER"}, target_command, "+to_").param(oak_trigger).cpus("nexusppc;bdmppc800"),
    cmd_command({"BT", "BUSTRIGGER"}, target_command, "+to_").param(oak_bus).cpus("nexusppc;bdmppc800"),
    cmd_command({"BTRIGGER"}, target_command, "+to_").param(oak_bus).cpus("nexusppc;bdmppc800").no_softkey(),
    cmd_command({"TC", "TCOUNT"}, target_command, "+to_").param(tcount_kind).no_softkey(),
    cmd_command({"TB", "TBEGIN"}, target_command, "+to_").param(oak_on).no_softkey(),
    cmd_command({"TS", "TSTOP"}, target_command, "+to_").param(oak_off).no_softkey(),
    cmd_command("TCOMPRESS", byte_command, "+to_").param(bs_tcompress).cpus("nexusppc;bdmppc800"),
    cmd_command("IW0A", iw_marker_command, "+to_").param(0).no_softkey(),
    cmd_command("IW1B", iw_marker_command, "+to_").param(1).no_softkey(),
    cmd_command("IW2C", iw_marker_command, "+to_").param(2).no_softkey(),
    cmd_command("IW3D", iw_marker_command, "+to_").param(3).no_softkey(),
    cmd_command("COMP0", onchip_comparator_define, "+to_").param(0).cpus("bdmppcpq2;tracepair"),
    cmd_command("COMP1", onchip_comparator_define, "+to_").param(1).cpus("bdmppcpq2;tracepair"),
    cmd_command({"TD", "TDELAY"}, onchip_trigger_delay, "+to_").no_softkey(),
    cmd_command({"TO", "TOUT"}, byte_command, "+to_").param(bs_tout).cpus("bdmppcpq2"),
    cmd_command("EVTI", byte_command, "+to_").param(bs_evti).cpus("nexusppc;nexusppccu"),
    cmd_command({"BTDE", "BUSTRIGGERDE"}, byte_command, "+to_").param(bs_bus_trigger_de).cpus("nexusppccu").starts_locked(),
    cmd_command({"EXT", "EXTERNAL"}, choice_command, "+to_").param(cs_external).cpus("nexusppc;nexusppccu"),
    cmd_command("TON", ton_4xx_command, "+to_").cpus("bdmppc400"),
    cmd_command({"A", "ALPHA"}, choice_command, "+to_").param(cs_dma + 0).cpus("nexusppccu"),
    cmd_command({"B", "BETA"}, choice_command, "+to_").param(cs_dma + 1).cpus("nexusppccu"),
    cmd_command({"C", "CHARLY"}, choice_command, "+to_").param(cs_dma + 2).cpus("nexusppccu"),
    cmd_command({"D", "DELTA"}, choice_command, "+to_").param(cs_dma + 3).cpus("nexusppccu"),
    cmd_command({"E", "ECHO"}, choice_command, "+to_").param(cs_dma + 4).cpus("nexusppccu"),
    cmd_command("BRKNOMSK", byte_command, "+to_").param(bs_brknomsk).cpus("nexusppc;bdmppc800"),
    cmd_command({"O0", "OUT0"}, choice_command, "+to_").param(cs_out0).cpus("nexusppccu"),
    cmd_command({"O1", "OUT1"}, choice_command, "+to_").param(cs_out1).cpus("nexusppccu"),
    cmd_command("TOOLIO2", choice_command, "+to_").param(cs_toolio2).cpus("nexusppccu"),
    cmd_command({"RES", "RESET"}, reset_command, "+to_"),
    cmd_end(),
};

// Lets the adapt step reach the table through the declaration above, without moving the table
// ahead of its handlers.
const command_record* onchip_trigger_set_table() { return set_rows; }

// The adapt step must run before the dispatch, as the CPU or the probe may have changed since the
// last command and the filter decides which keywords are accepted.
void onchip_trigger_cmd(const cmd_call& call) {
    onchip_trigger_adapt(debugger_for_call(call));
    cmd_record_dispatch(call.rec.table());
}

// Answers a query of the counter with a message and leaves the result parameter unused.
void fn_onchip_counter(expr_value*, void* const*) { raise_message("#emu_tonoscounter"); }

}  // namespace ksx
