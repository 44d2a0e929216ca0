/*
 * Turns the emulator line's settings into the bytes the emulator takes, and takes its replies back
 * into the same settings. A reset finds the pod, loads that pod's defaults, narrows the keyword
 * tables to it, derives the profile from the CPU code and sends the block. The order matters,
 * because the block carries the family and cache shape that the profile has just set. The command
 * handlers parse first, stop at a preview, then change the settings in debugger_state and apply
 * them. The mode functions keep the wanted mode apart from the mode reached, and the probe's up
 * and down path works from both.
 */
#include "debug/emulator_system.h"

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/command_table.h"
#include "core/message.h"
#include "debug/backend_select.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/hardware_records.h"
#include "debug/link_requests.h"
#include "debug/system_modes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/expr_result.h"

namespace ksx {
namespace {

// The chip-mode and CPU keywords of SYStem.CPU on the emulator line; each
// CPU's alias is MPC and its keyword.
constexpr uint32_t chip_mode_flag = 0x100;
// CPU codes fit in a byte, so the flag 0x100 keeps chip modes apart from them in one table: SINGLE
// is 0x101, while 1 alone would be a CPU code. The two chip modes must stay at positions 1 and 2,
// which chip_mode_records names. 850SAR must stay ahead of 850SR, since both carry the same code
// and a lookup by code takes the first.
constexpr command_record emulator_cpu_keywords[] = {
    cmd_header(),
    cmd_value({"E", "EXPANDED"}, chip_mode_flag | ecm_expanded),
    cmd_value({"S", "SINGLE"}, chip_mode_flag | ecm_single),
    cmd_value({"555", "MPC555"}, ecc_555),
    cmd_value({"565", "MPC565"}, ecc_565),
    cmd_value({"5554", "MPC5554"}, ecc_5554),
    cmd_value({"821", "MPC821"}, ecc_821),
    cmd_value({"823", "MPC823"}, ecc_823),
    cmd_value({"823E", "MPC823E"}, ecc_823e),
    cmd_value({"850DC", "MPC850DC"}, ecc_850dc),
    cmd_value({"850DE", "MPC850DE"}, ecc_850de),
    cmd_value({"850DH", "MPC850DH"}, ecc_850dh),
    cmd_value({"850SE", "MPC850SE"}, ecc_850se),
    cmd_value({"850SAR", "MPC850SAR"}, ecc_850sar),
    cmd_value({"850SR", "MPC850SR"}, ecc_850sar),
    cmd_value({"855T", "MPC855T"}, ecc_855t),
    cmd_value({"860", "MPC860"}, ecc_860),
    cmd_value({"860EN", "MPC860EN"}, ecc_860en),
    cmd_value({"860MH", "MPC860MH"}, ecc_860mh),
    cmd_value({"860P", "MPC860P"}, ecc_860p),
    cmd_value({"860T", "MPC860T"}, ecc_860t),
    cmd_value({"860DC", "MPC860DC"}, ecc_860dc),
    cmd_value({"860DE", "MPC860DE"}, ecc_860de),
    cmd_value({"860DH", "MPC860DH"}, ecc_860dh),
    cmd_value({"860DP", "MPC860DP"}, ecc_860dp),
    cmd_value({"860SAR", "MPC860SAR"}, ecc_860sar),
    cmd_end(),
};

// The records of the chip modes, and what each pod offers: its MODCK,
// CPU and RESETCONF defaults and its CPU keywords (as their aliases).
constexpr int chip_mode_records[] = {1, 2};
// Unused alias slots are null. The longest list has 12 names in 13 slots, so a null still ends it.
struct pod_cpus {
    uint8_t pod;
    uint8_t modck, cpu;
    uint32_t resetconf;
    bool chip_modes;
    const char* aliases[13];
};
// The modck default is read in the pod's own digit count: 4 shows as "100" on the MPC555 pod, 3
// shows as "11" on the 8xx pods. The default CPU also appears among the pod's aliases.
constexpr pod_cpus pods[] = {
    {epk_mpc555, 4, ecc_555, 0, true, {"MPC555"}},
    {epk_mpc565, 4, ecc_565, 0, true, {"MPC565"}},
    {epk_mpc5554, 4, ecc_5554, 0, false, {"MPC5554"}},
    {epk_mpc850, 3, ecc_850de, emulator_resetconf_default, false,
     {"MPC823", "MPC823E", "MPC850DC", "MPC850DE", "MPC850DH", "MPC850SE", "MPC850SAR", "MPC850SR"}},
    {epk_mpc860, 3, ecc_860, emulator_resetconf_default, false,
     {"MPC821", "MPC855T", "MPC860", "MPC860EN", "MPC860MH", "MPC860T", "MPC860DC", "MPC860DE", "MPC860DH",
      "MPC860SAR", "MPC860P", "MPC860DP"}},
};

// Gives null for epk_none and for a pod without a record; callers test for it and keep the general
// defaults.
const pod_cpus* pod_of(uint8_t pod) {
    for (const pod_cpus& p : pods)
        if (p.pod == pod) return &p;
    return nullptr;
}

// Compares the whole alias, so "MPC860" does not match "MPC860T". A null pod offers nothing.
bool pod_offers(const pod_cpus* p, const char* alias) {
    if (!p) return false;
    for (const char* a : p->aliases)
        if (a && std::strcmp(a, alias) == 0) return true;
    return false;
}

// Only the pod's keywords are valid; the chip modes on the MPC555 pod
// alone.
void cpu_keywords_by_pod(uint8_t pod) {
    // With no known pod p is null and both tests below fail, which marks the whole table invalid.
    const pod_cpus* p = pod_of(pod);
    // Record 0 is the header, so the count starts at 1 and must advance together with r.
    int i = 1;
    for (const command_record* r = emulator_cpu_keywords + 1; !r->at_end(); ++r, ++i) {
        // The chip modes are told by position because their names are in no alias list; pod_offers
        // would refuse them.
        const bool chip_mode = i == chip_mode_records[0] || i == chip_mode_records[1];
        const bool valid = chip_mode ? (p && p->chip_modes) : pod_offers(p, r->full_name);
        cmd_table_set_invalid_at(emulator_cpu_keywords, i, valid ? 0 : 1);
    }
}

// The text has fixed columns: ten characters for the part's name, then the name of its group. "
// MPC850SAR860" splits into " MPC850SAR" and "860", so padding must be kept when a part is added.
struct descriptor {
    uint8_t code;
    const char* text;
};
constexpr descriptor descriptors[] = {
    {ecc_555, "  MPC555  555"},     {ecc_565, "  MPC565  565"},     {ecc_5554, " MPC5554  5554"},     {ecc_801, "  MPC801  801"},     {ecc_821, "  MPC821  821"},
    {ecc_823, "  MPC823  823"},     {ecc_823e, "  MPC823E 823"},    {ecc_850dc, " MPC850DC 860"},
    {ecc_850de, " MPC850DE 860"},   {ecc_850dh, " MPC850DH 860"},   {ecc_850se, " MPC850SE 860"},
    {ecc_850sar, " MPC850SAR860"},  {ecc_860, "  MPC860  860"},     {ecc_860en, " MPC860EN 860"},
    {ecc_860mh, " MPC860MH 860"},   {ecc_860t, "  MPC860T 860"},    {ecc_860dc, " MPC860DC 860"},
    {ecc_860de, " MPC860DE 860"},   {ecc_860dh, " MPC860DH 860"},   {ecc_860sar, " MPC860SAR860"},
    {ecc_860p, "  MPC860P 860"},    {ecc_860dp, " MPC860DP 860"},   {ecc_855t, "  MPC855T 860"},
};
// emulator_profile_select compares this pointer, not the text, so a failed lookup has to return
// this very constant.
constexpr const char* undefined_descriptor = "   UNDEF  undef";

// The small 8xx parts (both small-8xx flags): small caches, and the
// physical address mask of their 26 address lines.
bool small_8xx(uint32_t code) { return code == ecc_823 || (code >= ecc_850dc && code <= ecc_850sar); }
// The MPC823E belongs here for its caches, yet it shares the address mask of the small parts.
bool large_cache(uint32_t code) { return code == ecc_823e || code == ecc_860p || code == ecc_860dp; }
// 24 address bits, a space of 16 MB; the 8xx mask below has 26 bits, 64 MB.
constexpr uint32_t mask_555 = 0xFFFFFF;
constexpr uint32_t mask_small_8xx = 0x3FFFFFF;

// RESETCONF bits the 8xx block clears, and the two that keep the debug pins.
constexpr uint32_t resetconf_8xx_cleared = 0x100000 | 0x80000;
// The debug pins count as kept when both bits are clear. The default 0x600000 has both set.
constexpr uint32_t resetconf_debug_pins = 0x400000 | 0x200000;

// Declared early because the reset code needs it before the MODCK table exists. Both unnamed
// namespaces in ksx are the same one, so the definition further down is this function.
void modck_keywords_by_pod(uint8_t pod);

// The data bytes a reply carries: as its data-length field names them, as
// far as the reply reached.
uint32_t reply_data_bytes(debugger_state& d, const link_request& r) {
    // Signed on purpose: a reply that ends before the data area gives a negative count, which
    // would become a huge length if it were cast before the test.
    const int got = link_reply_length(d, r) - int(link_field::data);
    uint32_t length = link_reply_data_length(r);
    if (got < 0) return 0;
    // The smaller count wins: a length field of 96 on a reply that holds 88 data bytes gives 88.
    if (length > uint32_t(got)) length = uint32_t(got);
    return length;
}

// The debugger core's profile is the debug cable's profile of the part:
// the family flags, the register model, the software breakpoint pattern
// and the on-chip breakpoints follow it.
void core_profile_follow(debugger_state& d) {
    // The emulator's CPU codes and the debug cable's are separate sets, so the part is carried
    // over by its keyword.
    const char* keyword = emulator_cpu_keyword(d.system.emulator.cpu_code);
    uint32_t code = 0;
    for (const cpu_entry& c : cpu_entries)
        if (std::strcmp(c.keyword, keyword) == 0) {
            code = c.code;
            break;
        }
    // Nothing is rebuilt when the cable's list lacks the part or the part is already selected, so
    // repeated profile selections leave the core alone.
    if (!code || code == d.system.cpu_code) return;
    // Copied as text before cpu_setup, because the menu file is read again afterwards and the two
    // are weighed together.
    const std::string old_menu = d.cpu.menu_file;
    d.system.cpu_code = code;
    cpu_setup(d);
    cpu_settings_refresh(d);
    backend_select(d, d.backend.flags);
    d.run.memory_views_refresh(d);
    d.run.mmu_views_refresh(d);
    const char* menu = d.cpu.menu_file;
    // The last argument is false when neither the old part nor the new one has a menu file, and
    // true when either has.
    d.services.cpu_menu_file(d, menu, !old_menu.empty() || menu[0]);
}

}  // namespace

const char* emulator_profile_descriptor(uint32_t code) {
    for (const descriptor& e : descriptors)
        if (e.code == code) return e.text;
    return undefined_descriptor;
}

// Byte-sized codes can't match the chip mode records, which carry 0x100. Code 16 gives "850SAR",
// and ecc_801 has a descriptor but no record, so it gives "".
const char* emulator_cpu_keyword(uint32_t code) {
    for (const command_record* r = emulator_cpu_keywords + 1; !r->at_end(); ++r)
        if (r->value == code) return r->abbrev;
    return "";
}

std::string emulator_cpu_name(uint32_t code) {
    // The descriptor's first ten characters name the part.
    std::string t = std::string(emulator_profile_descriptor(code)).substr(0, 10);
    // " MPC850SE 860" is cut to " MPC850SE " and trimmed to "MPC850SE". A text of blanks alone
    // returns early, since the trim below needs at least one other character.
    const size_t first = t.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return t.substr(first, t.find_last_not_of(' ') - first + 1);
}

// Call this after each change of cpu_code: the family, caches, window groups and masks are all
// derived here and would otherwise still describe the old part.
void emulator_profile_select(debugger_state& d) {
    emulator_line_settings& e = d.system.emulator;
    const uint32_t code = e.cpu_code;
    // The defaults come first so that a part outside both branches, such as ecc_5554, keeps no
    // caches or window groups from the part before it.
    e.family = efb_other;
    e.window_group_mask = emulator_window_default_groups;
    e.icache = e.dcache = {};
    uint32_t mask = 0;
    e.descriptor = emulator_profile_descriptor(code);
    if (code == ecc_555 || code == ecc_565) {
        e.family = efb_5xx;
        // 16-byte lines, 2 ways and 128 sets make 4 KB. The data cache stays at zero for these
        // parts.
        e.icache = {16, 2, 128};
        e.window_group_mask = emulator_window_555_groups;
        mask = mask_555;
    } else if (code >= ecc_801 && code <= ecc_855t && e.descriptor != undefined_descriptor) {
        // The range runs from 7 to 27, but code 11 has no descriptor; the pointer test keeps it
        // out of the 8xx family.
        e.family = efb_8xx;
        e.window_group_mask = emulator_window_8xx_groups;
        if (small_8xx(code)) {
            // 16 x 2 x 64 is a 2 KB instruction cache, and 32 sets make a 1 KB data cache. The
            // large parts get 16 KB and 8 KB, the rest 4 KB each.
            e.icache = {16, 2, 64};
            e.dcache = {16, 2, 32};
        } else if (large_cache(code)) {
            e.icache = {16, 4, 256};
            e.dcache = {16, 2, 256};
        } else {
            e.icache = {16, 2, 128};
            e.dcache = {16, 2, 128};
        }
        if (small_8xx(code) || code == ecc_823e) mask = mask_small_8xx;
    }
    d.emulator_bp.physical_address_mask = mask;
    // Has to follow the line above, since emulator_address_mask reads the mask just stored.
    d.services.cpu_address_mask(d, emulator_address_mask(d));
    // Runs before the processor class is set, because following the core's profile sets the CPU up
    // anew.
    core_profile_follow(d);
    // The emulator line reports its parts in the 5xx processor class.
    if (e.family != efb_other) d.cpu.processor_class = cpu_class_5xx;
}

// Zero stands for no mask of its own: an MPC555 gives 0xFFFFFF, while an MPC860 stores 0 and gets
// all address bits.
uint32_t emulator_address_mask(debugger_state& d) {
    return d.emulator_bp.physical_address_mask ? d.emulator_bp.physical_address_mask : all_address_bits(d);
}

// The output must have room for 88 bytes. Bytes not assigned below go out as zero. Building the
// block also changes state: on 8xx parts it updates debug_pin.
void emulator_settings_block(debugger_state& d, uint8_t* b) {
    system_settings& s = d.system;
    emulator_line_settings& e = s.emulator;
    std::memset(b, 0, emulator_settings_block_size);
    // A local copy, so the user's RESETCONF keeps the bits that are cleared for the wire.
    uint32_t resetconf = e.resetconf;
    if (e.family == efb_8xx) {
        // With 0x780000 set, 0x600000 is sent and debug_pin becomes false; with 0x180000, zero is
        // sent and it becomes true.
        resetconf &= ~resetconf_8xx_cleared;
        s.debug_pin = (resetconf & resetconf_debug_pins) == 0;
    }
    b[0] = e.cpu_code;
    b[1] = e.chip_mode;
    b[2] = s.mem_access;
    put_u64le(b + 8, e.timereq);
    b[44] = s.on_off[so_brknomsk];
    b[45] = s.on_off[so_watchdog];
    b[46] = e.family == efb_5xx ? 0 : s.on_off[so_icflush];
    b[47] = e.once;
    put_u32le(b + 48, resetconf);
    // The 5xx family sends 0 here even while the option is on; the option itself is left as it is.
    b[52] = s.vsync;
    b[53] = e.extarb;
    b[54] = e.modck;
    b[55] = e.bdm_clock;
    b[56] = s.on_off[so_freezepin];
    b[57] = s.on_off[so_slowload];
    // Two options share one byte: LITTLEEND is bit 0, PPCLITTLEEND bit 1, and both together give
    // 3.
    b[59] = uint8_t((s.on_off[so_littleend] ? 1 : 0) | (s.on_off[so_ppclittleend] ? 2 : 0));
    b[60] = e.family;
    // Sends just the top byte of each chip select base: 0x12345678 goes out as 0x12.
    for (int i = 0; i < 8; ++i) b[64 + i] = uint8_t(s.chip_select[cs_cs0br + i] >> 24);
    // The line size goes out in units of four bytes, so a 16-byte line is sent as 4.
    b[76] = uint8_t(e.icache.line / 4);
    b[77] = e.icache.ways;
    put_u16le(b + 78, e.icache.sets);
    b[80] = uint8_t(e.dcache.line / 4);
    b[81] = e.dcache.ways;
    put_u16le(b + 82, e.dcache.sets);
    b[85] = s.on_off[so_icread];
    b[86] = s.on_off[so_dcread];
}

// Works in two steps by length. Below 88 bytes nothing is taken, from 88 the settings, and from 96
// the memory state as well, so a short reply can't overwrite settings with bytes it did not bring.
void emulator_reply_accept(debugger_state& d, const link_request& r) {
    const uint8_t* b = link_data(r);
    const uint32_t length = reply_data_bytes(d, r);
    emulator_line_settings& e = d.system.emulator;
    if (length >= emulator_settings_block_size) {
        const pod_cpus* p = pod_of(e.pod);
        const uint8_t cpu = b[0];
        // Code 17 gives "860" and is looked up as "MPC860". A code without a keyword leaves plain
        // "MPC", which no pod lists, so the present part stays.
        if (cpu != e.cpu_code && pod_offers(p, ("MPC" + std::string(emulator_cpu_keyword(cpu))).c_str())) {
            e.cpu_code = cpu;
            emulator_profile_select(d);
        }
        // A pod without chip modes, or a value above ecm_single, leaves the chip mode unchanged.
        if (p && p->chip_modes && b[1] <= ecm_single) e.chip_mode = b[1];
        e.modck = uint8_t(b[54] & (e.pod == epk_mpc555 ? 7 : 3));
        e.bdm_clock = uint8_t(b[55] & 3);
    }
    if (length >= emulator_reply_size) {
        e.memory.mode = b[emulator_reply_memory_mode];
        e.memory.alignment_mask = get_u32le(b + emulator_reply_alignment);
    }
}

uint8_t emulator_settings_send(debugger_state& d) {
    system_settings& s = d.system;
    s.runtime_access = d.backend.runtime_access && s.mem_access != mem_access_denied;
    // The same request holds the block on its way out and the reply on its way back, so the reply
    // has to be read before the request code is set to 0.
    link_request& r = link_request_new(d, link_code_system_mode);
    link_set_mode_code(r, emulator_settings_only);
    emulator_settings_block(d, link_data(r));
    const uint8_t result = link_request_send(
        d, r,
        request_length(uint32_t(link_field::data) + emulator_settings_block_size,
                       uint32_t(link_field::data) + emulator_reply_size),
        16);
    if (result == link_result_done) emulator_reply_accept(d, r);
    link_set_request_code(r, 0);
    // Failures are recorded and reported here, so a caller may ignore the result, as
    // emulator_settings_reset does.
    if (result != link_result_done) {
        emu_set_error(d, result);
        emu_error_report(d);
    }
    return result;
}

// Walks the module list up to the first zero entry. Modules of other types are passed over, and
// the first bondout module found decides the pod.
uint8_t emulator_pod_read(debugger_state& d) {
    uint8_t types[emulator_module_list_size] = {};
    link_request& r = link_request_new(d, link_code_cable_config_read);
    link_set_param(r, 1, emulator_module_list_offset);
    link_set_param(r, 3, sizeof types);
    const uint8_t result =
        link_request_send(d, r, request_length(28, uint32_t(link_field::data) + sizeof types), 28);
    // Copied out before the request code is cleared. After a failed request the copy is not looked
    // at.
    std::memcpy(types, link_data(r), sizeof types);
    link_set_request_code(r, 0);
    if (result != link_result_done) return epk_none;
    for (uint8_t t : types) {
        if (t == 0) break;
        if (t == emt_bondout_555) return epk_mpc555;
        if (t == emt_bondout_565) return epk_mpc565;
        if (t == emt_bondout_5554) return epk_mpc5554;
        if (t == emt_bondout_850) return epk_mpc850;
        if (t == emt_bondout_860) return epk_mpc860;
    }
    return epk_none;
}

void emulator_settings_reset(debugger_state& d, bool take_pod_cpu) {
    system_settings& s = d.system;
    emulator_line_settings& e = s.emulator;
    // Saved now, because the assignment below resets the whole struct, including the CPU code.
    const uint8_t previous = e.cpu_code;
    // Also has to come before that assignment: without a new read, the old pod is the one to keep.
    const uint8_t pod = take_pod_cpu ? emulator_pod_read(d) : e.pod;
    e = emulator_line_settings{};
    e.pod = pod;
    s.on_off[so_freeze] = s.on_off[so_turbo] = s.on_off[so_dmalow] = 1;
    s.on_off[so_icflush] = s.on_off[so_dcread] = 1;
    s.scratch = sys_auto;
    s.current_base = emulator_internal_base;
    s.cpu_access = cpu_access_denied;
    s.mem_access = mem_access_cpu;
    for (int i = 0; i < 8; ++i) s.chip_select[cs_cs0br + i] = 0;
    // Without a pod record the struct's own defaults stand: ecc_860, RESETCONF 0x600000 and an
    // empty CPU list.
    const pod_cpus* p = pod_of(pod);
    if (p) {
        e.modck = p->modck;
        e.cpu_code = p->cpu;
        e.resetconf = p->resetconf;
        for (const char* a : p->aliases) {
            if (!a) break;
            if (!e.cpu_list.empty()) e.cpu_list += ',';
            e.cpu_list += a;
        }
    }
    cpu_keywords_by_pod(pod);
    modck_keywords_by_pod(pod);
    // Comes after the pod's defaults so that the earlier part wins. MODCK and RESETCONF still take
    // the pod's values.
    if (!take_pod_cpu) e.cpu_code = previous;
    emulator_profile_select(d);
    emulator_settings_send(d);
}

bool emulator_cpu_command(debugger_state& d) {
    if (!args_try_keyword(emulator_cpu_keywords)) {
        // A keyword the pod does not offer is refused as unknown.
        if (skip_blanks()) args_need_keyword(emulator_cpu_keywords);
        return false;
    }
    const uint32_t value = cmd_last_match()->value;
    // A preview stops once the syntax has been checked, before any setting changes.
    if (args_end() == exec_preview) return true;
    emulator_line_settings& e = d.system.emulator;
    if (value & chip_mode_flag) {
        // 0x101 without the flag is 1, ecm_single. A chip mode change does not take the system
        // down.
        e.chip_mode = uint8_t(value & ~chip_mode_flag);
        apply_system_settings(d);
        return true;
    }
    // Naming the present part again must not take a running system down.
    if (value == e.cpu_code) return true;
    // A new part takes the system down first.
    if (d.target.system_state != system_down) system_mode_change(d, mode_down_for_cpu);
    e.cpu_code = uint8_t(value);
    // The profile comes before the apply step, because the settings block is built from its family
    // and caches.
    emulator_profile_select(d);
    apply_system_settings(d);
    return true;
}

std::string emulator_cpu_shown(const debugger_state& d) {
    return "cpu: " + emulator_cpu_name(d.system.emulator.cpu_code);
}

}  // namespace ksx

// --- modes ---------------------------------------------------------------------------------

namespace ksx {
namespace {

constexpr command_record mode_table[] = {
    cmd_header(),
    cmd_value({"RES", "RESET"}, emm_reset),
    cmd_value({"AI", "ALONEINT"}, emm_alone_int),
    cmd_value({"AE", "ALONEEXT"}, emm_alone_ext),
    cmd_value({"EI", "EMULINT"}, emm_emul_int),
    cmd_value({"EE", "EMULEXT"}, emm_emul_ext),
    cmd_value({"G", "GO"}, emm_go),
    cmd_end(),
};

struct mode_name {
    int code;
    const char* name;
    const char* keyword;
};
// Down has to stay first: name_of falls back to entry 0 for a code it does not know.
constexpr mode_name mode_names[] = {
    {emm_reset, "Down", "RESET"},         {emm_go, "Go", "GO"},
    {emm_alone_int, "AloneInt", "ALONEINT"}, {emm_alone_ext, "AloneExt", "ALONEEXT"},
    {emm_emul_int, "EmulInt", "EMULINT"},   {emm_emul_ext, "EmulExt", "EMULEXT"},
};
const mode_name& name_of(int code) {
    for (const mode_name& m : mode_names)
        if (m.code == code) return m;
    return mode_names[0];
}

}  // namespace

// Reset leaves up_mode alone, so AloneInt, Down, Up comes back in AloneInt. Both fields are stored
// before the mode change starts, because emulator_probe_code reads them for the request.
void emulator_mode_set(debugger_state& d, int code) {
    emulator_line_settings& e = d.system.emulator;
    if (code != emm_reset) e.up_mode = code;
    e.next_mode = code;
    system_mode_set(d, code == emm_reset ? mode_down : code == emm_go ? mode_go : mode_up);
}

bool emulator_mode_command(debugger_state& d) {
    if (!args_try_keyword(mode_table)) return false;
    const int code = int(cmd_last_match()->value);
    if (args_end() == exec_preview) return true;
    emulator_mode_set(d, code);
    return true;
}

void emulator_up(debugger_state& d) { emulator_mode_set(d, d.system.emulator.up_mode); }

void emulator_down(debugger_state& d) {
    // Does not touch up_mode, which a later SYStem.Up still needs.
    d.system.emulator.next_mode = emm_reset;
    system_mode_set(d, mode_down);
}

uint16_t emulator_probe_code(const debugger_state& d, uint16_t cable_code) {
    // Down (also before a CPU change) and Go keep their codes; Up sends the
    // emulation mode asked for.
    if ((cable_code & 0xFF) == 0 || cable_code == emm_go) return cable_code;
    // After ALONEINT, next_mode is 6 and an up code from the cable is sent as 6. A next_mode of
    // reset is no up mode, so up_mode is sent in its place.
    const int next = d.system.emulator.next_mode;
    return uint16_t(next == emm_reset || next == emm_go ? d.system.emulator.up_mode : next);
}

void emulator_mode_taken(debugger_state& d, uint16_t probe_code, bool done) {
    emulator_line_settings& e = d.system.emulator;
    const int code = probe_code & 0xFF;
    // A failed Down still counts as down, while a failed Up leaves the last mode reached in place.
    if (!done) {
        if (code == 0) e.mode = emm_reset;
        return;
    }
    e.mode = code == emm_go ? emm_emul_ext : code;
    // The next up path takes SYStem.Up's mode again.
    e.next_mode = e.up_mode;
}

void emulator_mode_show(debugger_state& d) {
    // The system state outranks the stored mode, which may be left from before the system went
    // down.
    const int shown = d.target.system_state == system_down ? emm_reset : d.system.emulator.mode;
    msg_show_command_info((std::string("emulation mode: ") + name_of(shown).name).c_str());
}

// --- options and the group's own commands ------------------------------------------------------

namespace {

// MODCK's keywords: two digits on the 8xx pods, three on the MPC555 pod.
constexpr int modck_two_count = 4;
// The two-digit names must fill positions 1 to 4 and the three-digit names 5 to 12, as
// modck_keywords_by_pod goes by position. "01" and "001" carry the same value.
constexpr command_record modck_table[] = {
    cmd_header(),
    cmd_value("00", 0),
    cmd_value("01", 1),
    cmd_value("10", 2),
    cmd_value("11", 3),
    cmd_value("000", 0),
    cmd_value("001", 1),
    cmd_value("010", 2),
    cmd_value("011", 3),
    cmd_value("100", 4),
    cmd_value("101", 5),
    cmd_value("110", 6),
    cmd_value("111", 7),
    cmd_end(),
};
constexpr const char* modck_two[] = {"00", "01", "10", "11"};
constexpr const char* modck_three[] = {"000", "001", "010", "011", "100", "101", "110", "111"};

constexpr command_record bdmclock_table[] = {
    cmd_header(),
    cmd_value("625K", ebc_625k),
    cmd_value("5M", ebc_5m),
    cmd_value("CLK/4", ebc_clk_4),
    cmd_value("20M", ebc_20m),
    cmd_end(),
};
// Indexed by the clock code, so the order must follow the codes 0 to 3.
constexpr const char* bdmclock_names[] = {"625K", "5M", "CLK/4", "20M"};

const char* mem_access_keyword(uint8_t v) { return v == mem_access_cpu ? "REQUEST" : "DENIED"; }
const char* cpu_access_keyword(uint8_t v) {
    return v == cpu_access_enable ? "ENABLE" : v == cpu_access_nonstop ? "NONSTOP" : "DENIED";
}

std::string hex0x(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}
std::string on_off(const char* name, uint8_t on) { return std::string(name) + (on ? " ON" : " OFF"); }

void modck_keywords_by_pod(uint8_t pod) {
    const bool three = pod == epk_mpc555 || pod == epk_mpc565;
    // Marks the half that does not fit. On the MPC860 pod three is false, so "11" at position 4 is
    // valid and "000" at position 5 is not; on the MPC555 pod it is the other way round.
    for (int i = 1; i <= modck_two_count + 8; ++i)
        cmd_table_set_invalid_at(modck_table, i, (i <= modck_two_count) == three ? 1 : 0);
}

}  // namespace

const char* emulator_bdmclock_keyword(uint8_t code) { return bdmclock_names[code & 3]; }

// The mask keeps the index inside the chosen name table whatever is stored.
const char* emulator_modck_keyword(const debugger_state& d) {
    const emulator_line_settings& e = d.system.emulator;
    return e.pod == epk_mpc555 || e.pod == epk_mpc565 ? modck_three[e.modck & 7] : modck_two[e.modck & 3];
}

const char* emulator_mode_keyword(int code) { return name_of(code).keyword; }

std::string emulator_timereq_text(const debugger_state& d) {
    char b[32];
    const int n = format_time_compact(b, int64_t(d.system.emulator.timereq));
    // A count of zero or less gives an empty string, so the buffer is not read in that case.
    return std::string(b, size_t(n > 0 ? n : 0));
}

void emulator_option_command(debugger_state* d, uint32_t which) {
    emulator_line_settings none;
    // With no debugger state, the defaults in none stand in, so the same parsing code runs and
    // nothing is stored.
    emulator_line_settings& e = d ? d->system.emulator : none;
    if (which == eo_resetconf) {
        // The reset configuration word reaches the pod with its reset.
        if (d && d->target.system_state != system_down) raise_command_locked();
        const uint32_t type = args_value(" <value> ");
        // An empty argument keeps the present word.
        const uint32_t v = (type & tm_empty) ? e.resetconf : uint32_t(args_value_number());
        if (args_end() == exec_preview || !d) return;
        e.resetconf = v;
    } else if (which == eo_modck) {
        args_need_keyword(modck_table);
        const uint8_t v = uint8_t(cmd_last_match()->value);
        if (args_end() == exec_preview || !d) return;
        e.modck = v;
    } else if (which == eo_diag) {
        uint8_t v = d && d->backend.diag_option ? 1 : 0;
        args_on_off(&v);
        if (args_end() == exec_preview || !d) return;
        d->backend.diag_option = v != 0;
        // DIAG lives with the backend and is no part of the settings block, so it returns without
        // applying.
        return;
    } else {
        uint8_t scratch = 0;
        // VSYNC is kept in the general system settings, the other two in the emulator's own. The
        // scratch byte gives the pointer a valid target when d is null.
        uint8_t* field = which == eo_once ? &e.once : which == eo_extarb ? &e.extarb : d ? &d->system.vsync : &scratch;
        uint8_t v = *field;
        args_on_off(&v);
        if (args_end() == exec_preview || !d) return;
        *field = v;
    }
    // d can't be null here, as each branch above has returned in that case.
    apply_system_settings(*d);
}

void emulator_bdmclock_command(debugger_state* d) {
    if (!args_try_keyword(bdmclock_table)) {
        // Without a keyword the command shows the present clock instead of changing it.
        if (args_end() == exec_preview || !d) return;
        msg_show_command_info((std::string("bdmclock: ") + emulator_bdmclock_keyword(d->system.emulator.bdm_clock)).c_str());
        return;
    }
    const uint8_t v = uint8_t(cmd_last_match()->value);
    if (args_end() == exec_preview || !d) return;
    d->system.emulator.bdm_clock = v;
    apply_system_settings(*d);
}

void emulator_timereq_command(debugger_state* d) {
    const uint32_t type = args_value_typed(tm_time | tm_empty, " <time> ");
    const bool given = type == tm_time;
    const int64_t v = given ? par_result().value.i : 0;
    // Refused before the value is stored, because timereq is unsigned and a negative time would
    // turn into a huge one.
    if (given && v < 0) raise_value_too_small();
    if (args_end() == exec_preview || !d) return;
    if (given) {
        d->system.emulator.timereq = uint64_t(v);
        apply_system_settings(*d);
    }
    // Printed with or without an argument, so the command alone serves as a query.
    msg_show_command_info(("timereq: " + emulator_timereq_text(*d)).c_str());
}

void emulator_autoaccess_command(debugger_state* d) {
    uint8_t v = d ? d->system.emulator.autoaccess : 0;
    args_on_off(&v);
    if (args_end() == exec_preview || !d) return;
    // Stored without an apply step, since the settings block has no byte for it.
    d->system.emulator.autoaccess = v;
}

// The order suits replaying the lines: the reset comes first, so later lines override its
// defaults, and the mode comes last, because RESETCONF is refused once the system is up.
std::vector<std::string> emulator_settings_lines(debugger_state& d) {
    const system_settings& s = d.system;
    const emulator_line_settings& e = s.emulator;
    std::vector<std::string> lines{"SYSTEM.RESET"};
    // A code without a keyword writes no CPU line, which would otherwise lack its argument.
    if (const char* cpu = emulator_cpu_keyword(e.cpu_code); *cpu) lines.push_back(std::string("SYSTEM.CPU ") + cpu);
    lines.push_back(std::string("SYSTEM.MEMACCESS ") + mem_access_keyword(s.mem_access));
    lines.push_back(std::string("SYSTEM.CPUACCESS ") + cpu_access_keyword(s.cpu_access));
    lines.push_back("SYSTEM.TIMEREQ " + emulator_timereq_text(d));
    lines.push_back(std::string("SYSTEM.BDMCLOCK ") + emulator_bdmclock_keyword(e.bdm_clock));
    const struct {
        const char* name;
        uint8_t on;
    } switches[] = {
        {"SYSTEM.OPTION MMUSPACES", s.on_off[so_mmuspaces]}, {"SYSTEM.OPTION ICFLUSH", s.on_off[so_icflush]},
        {"SYSTEM.OPTION ICREAD", s.on_off[so_icread]},       {"SYSTEM.OPTION DCREAD", s.on_off[so_dcread]},
        {"SYSTEM.OPTION NOTRAP", s.on_off[so_notrap]},       {"SYSTEM.OPTION BRKNOMSK", s.on_off[so_brknomsk]},
        {"SYSTEM.OPTION ONCE", e.once},                      {"SYSTEM.OPTION VSYNC", s.vsync},
        {"SYSTEM.OPTION EXTARB", e.extarb},                  {"SYSTEM.OPTION FREEZEPIN", s.on_off[so_freezepin]},
        {"SYSTEM.OPTION WATCHDOG", s.on_off[so_watchdog]},   {"SYSTEM.OPTION CLOCKX2", s.on_off[so_clockx2]},
        {"SYSTEM.OPTION LITTLEEND", s.on_off[so_littleend]},
        {"SYSTEM.OPTION PPCLITTLEEND", s.on_off[so_ppclittleend]},
    };
    for (const auto& w : switches) lines.push_back(on_off(w.name, w.on));
    lines.push_back("SYSTEM.OPTION RESETCONF " + hex0x(e.resetconf));
    constexpr const char* ibus[] = {"SERALL", "SERCHG", "SERIND", "SERNONE", "RESERVED", "CHG", "IND", "NONE"};
    lines.push_back(std::string("SYSTEM.OPTION IBUS ") + ibus[s.ibus & 7]);
    lines.push_back(std::string("SYSTEM.OPTION MODCK ") + emulator_modck_keyword(d));
    // Same rule as in emulator_mode_show: a system that is down is stored as RESET whatever mode
    // it had.
    const int mode = d.target.system_state == system_down ? emm_reset : e.mode;
    lines.push_back(std::string("SYSTEM.MODE ") + emulator_mode_keyword(mode));
    // An empty line closes the group.
    lines.emplace_back();
    return lines;
}

}  // namespace ksx
