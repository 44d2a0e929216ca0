/*
 * Puts the device's own MAP commands on top of the shared map code. Editing handlers read
 * addresses in the device's syntax, change s.map through the shared functions and then call
 * qsl_map_changed(), which copies the programming word of each module half into the configuration
 * image and clears the loaded flag when a word differs. MAP.RESET detects and tests the modules
 * before it rebuilds the map, because the map's halves are copies of the descriptors found there.
 * The two windows draw their lines from the same state.
 */
#include "devices/qsl/qsl_map.h"

#include <cstdio>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "data/map_allocate.h"
#include "data/map_commands.h"
#include "devices/qsl/qsl_device.h"
#include "hostcmd/store.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

// The device has neither emulation RAM nor a simulator's waits.
constexpr map_target no_target{};

// Only the start carries the device's address syntax; the end is bare hex, so a last address of
// 0x1FFF gives "--00001FFF". Those ten characters and the terminator fit the buffer.
std::string range_text(uint32_t first, uint32_t last) {
    char end[16];
    std::snprintf(end, sizeof end, "--%08X", unsigned(last));
    return qsl_address_text(first, qsl_class_target) + end;
}

// A range of the target space, or none (the whole space).
bool read_range(uint32_t& s, uint32_t& e, bool required) {
    const qsl_address a = qsl_parse_address(true, !required);
    // s and e stay untouched when no range is given, so a caller presets them with what an omitted
    // range shall mean. map_set_command uses 0 and the address mask, which is the whole space.
    if (a.kind == 0) return false;
    // Kind 1 is a single address. The commands that come here need both ends, and both in the
    // target class.
    if (a.kind == 1) raise_cmd_error("##cbf_simplerange");
    if (a.access_class != qsl_class_target) raise_cmd_error("##qsl_wrongaccess");
    s = a.start;
    e = a.end;
    return true;
}

// --- the windows -------------------------------------------------------------------

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x0100;

// One bool in the window's private bytes chooses between the range list and the state view. The
// lines are made anew from the device state at each draw, so nothing in the window can grow stale.
int map_window_draw(window_record* w) {
    const bool list = *static_cast<bool*>(w->priv);
    const qsl_state& s = qsl();
    win_draw_header_list(w, list ? qsl_map_list_lines(s) : map_state_lines(s.map), attr_header, attr_plain);
    return 1;
}

void open_window(bool list) {
    // The last argument reserves the private byte for the flag. The flag has to be stored before
    // the first draw below, because map_window_draw reads it from there.
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(bool));
    if (!w) return;
    *static_cast<bool*>(w->priv) = list;
    w->on_draw = map_window_draw;
    w->update_flags |= wu_live;
    map_window_draw(w);
    win_output_done();
}

// --- the handlers -------------------------------------------------------------------

void state_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_window(false);
}

void list_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_window(true);
}

// Serves every record made by map_set(); the record's parameter picks the operation row, and the
// row decides what is done to the range.
void map_set_command(const cmd_call& call) {
    qsl_state& st = qsl();
    map_op o = map_op_row(call.rec.value);
    // The order of the two reads is the command's syntax: the operation's own numbers first, then
    // the optional range.
    map_read_numbers(o);
    uint32_t s = 0, e = st.map.address_mask;
    const bool ranged = read_range(s, e, false);
    if (args_end() == exec_preview) return;
    // ranged goes along with the limits so that an omitted range can be told from one that spells
    // out the whole space.
    map_apply(st.map, s, e, ranged, o, no_target);
    qsl_map_changed(st);
}

void map_reset_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    qsl_state& st = qsl();
    // The order matters: detection empties the descriptors and fills in the classes, the self-test
    // adds sizes and widths, and qsl_map_reset() copies the result into the map. A failed test
    // shows its warning, and the map is still built from what was learned so far.
    qsl_module_detect(st.modules);
    // The false also switches lane swapping off. Without modules the test is skipped and the swap
    // setting survives the reset.
    if (st.modules.count) qsl_module_selftest(st.modules, false);
    qsl_map_reset(st);
}

void relocate_command(const cmd_call&) {
    qsl_parse_address(false, true);
    qsl_parse_address(true, true);
    if (args_end() == exec_preview) return;
    raise_cmd_error("##notimp");
}

void swap_command(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    // The simulator's natural lane order is the unswapped one.
    qsl_state& st = qsl();
    // The setting lives in two places that have to agree: modules.swap steers the data transfers,
    // hardware.swap belongs to the map. SWAP comes with parameter 1, NOSWAP with 0.
    st.modules.swap = call.rec.value == 1;
    st.map.hardware.swap = st.modules.swap;
}

void comstart_command(const cmd_call&) {
    qsl_state& st = qsl();
    const qsl_address a = qsl_parse_address(true, false);
    if (a.access_class != qsl_class_target) raise_cmd_error("##qsl_wrongaccess");
    const bool ranged = a.kind == 2;
    // Checked before args_end(), so a bad start is refused in a preview as well.
    if (!map_comstart_valid(a.start, a.end, ranged)) raise_cmd_error("##cbf_serror");
    if (args_end() == exec_preview) return;
    st.map.hardware.comstart = a.start;
    // Both ends are inclusive: 0x1000--0x13FF gives 0x13FF - 0x1000 + 1 = 0x400 and selects the 1
    // KB area. A single address selects 4 KB.
    st.map.hardware.comarea_1k = ranged && a.end - a.start + 1 == 0x400;
    // The rebuild has to come first, since qsl_map_changed() only copies the programming words it
    // finds in the map.
    map_rebuild(st.map);
    qsl_map_changed(st);
    if (!cmd_executing()) return;
    const uint32_t last = a.start + (st.map.hardware.comarea_1k ? 1023u : 4095u);
    char text[96];
    std::snprintf(text, sizeof text, "communication area: relative 0x%X--0x%X", unsigned(a.start), unsigned(last));
    std::string line = text;
    const map_allocation where = map_module_allocate(st.map);
    // Halves count from 1, so 0 means that the area got no place in a module and only the relative
    // part is shown. The class is built as qsl_translate() takes it apart, with the half number
    // added to qsl_module_class.
    if (where.comm_half) {
        const uint32_t cls = qsl_module_class + uint32_t(where.comm_half);
        std::snprintf(text, sizeof text, "--%08X", unsigned(where.comm_address + where.comm_length - 1));
        line += ", absolute: " + qsl_address_text(where.comm_address, cls) + text;
    }
    msg_show_command_info(line.c_str());
}

void monitor_command(const cmd_call&) {
    qsl_state& st = qsl();
    uint32_t s = 0, e = 0;
    read_range(s, e, true);
    if (args_end() == exec_preview) return;
    map_set_monitor(st.map, s, e, no_target);
    qsl_map_changed(st);
}

constexpr command_record map_set(cmd_names names, uint32_t row, const char* help) {
    return cmd_command(names, map_set_command, help).param(row);
}

// Records marked M are locked while no module is known, records marked R
// always (no emulation RAM); WAIT and PROTECT stay locked.
constexpr uint32_t M = cf_lock_mark;
constexpr uint32_t R = cf_map_lock_mark;

constexpr command_record map_root[] = {
    cmd_header(),
    cmd_command("STATE", state_command, "emu:map.").no_softkey(),
    cmd_command({"L", "LIST"}, list_command, "emu:map.l"),
    map_set("ROM", mr_rom, "emu:map.rom").mark(M),
    map_set("NOROM", mr_norom, "emu:map.norom").mark(M),
    map_set({"R", "RAM"}, mr_ram, "emu:map.r").mark(R),
    map_set({"NR", "NORAM"}, mr_noram, "emu:map.nr").mark(R),
    map_set({"F", "FLAG"}, mr_flag, "emu:map.f").mark(R),
    map_set({"RF", "READFLAG"}, mr_readflag, "emu:map.rf").mark(R),
    map_set({"WF", "WRITEFLAG"}, mr_writeflag, "emu:map.wf").mark(R),
    map_set({"NF", "NOFLAG"}, mr_noflag, "emu:map.nf").mark(R),
    map_set("BYTE", mr_byte, "emu:map.byte").mark(M),
    map_set("WORD", mr_word, "emu:map.word").mark(M),
    map_set("PAGE", mr_page, "emu:map.page").mark(M),
    map_set("NOPAGE", mr_nopage, "emu:map.nopage").mark(M),
    map_set("NOFRAG", mr_nofrag, "emu:map.nofrag").mark(M),
    map_set("NOGAP", mr_nogap, "emu:map.nogap").mark(M),
    map_set("FRAG", mr_frag, "emu:map.frag").mark(M),
    map_set("GAP", mr_gap, "emu:map.gap").mark(M),
    map_set({"W", "WAIT"}, mr_wait, "emu:map.w"),
    map_set("BUS8", mr_bus8, "emu:map.bus8"),
    map_set("BUS16", mr_bus16, "emu:map.bus16"),
    map_set("BUS24", mr_bus24, "emu:map.bus24"),
    map_set("BUS32", mr_bus32, "emu:map.bus32"),
    map_set({"RO", "READONLY"}, mr_bonchip, "emu:map.bo"),
    map_set({"BO", "BONCHIP"}, mr_bonchip, "emu:map.bo"),
    map_set({"NBO", "NOBONCHIP"}, mr_nobonchip, "emu:map.nbo"),
    map_set({"DA", "DENYACCESS"}, mr_denyaccess, "emu:map.da").label("DenyAcces"),
    map_set({"NDA", "NODENYACCESS"}, mr_nodenyaccess, "emu:map.nda").label("NoDenyAcc"),
    map_set({"I", "INTERN"}, mr_intern, "emu:map.i").mark(R),
    map_set({"E", "EXTERN"}, mr_extern, "emu:map.e").mark(R),
    cmd_command({"RELOC", "RELOCATE"}, relocate_command, "emu:map.reloc").mark(M),
    cmd_command("SWAP", swap_command, "emu:map.swap").param(1).mark(M),
    cmd_command("NOSWAP", swap_command, "emu:map.swap").param(0).mark(M),
    cmd_command("COMSTART", comstart_command, "emu:map.comstart").mark(M),
    cmd_command("MONITOR", monitor_command, "emu:map.monitor"),
    map_set({"OPF", "OPFETCH"}, mr_opfetch, "emu:map.opf"),
    map_set({"NOPF", "NOPFETCH"}, mr_noopfetch, "emu:map.nopf"),
    map_set("VOLATILE", mr_volatile, "emu:map.volatile"),
    map_set({"NVOLATILE", "NOVOLATILE"}, mr_novolatile, "emu:map.nvolatile").label("NoVolatil"),
    map_set("CONST", mr_const, "emu:map.const"),
    map_set({"NCONST", "NOCONST"}, mr_noconst, "emu:map.nconst"),
    map_set({"IV", "INITVAR"}, mr_initvar, "emu:map.iv"),
    map_set({"NIV", "NOINITVAR"}, mr_noinitvar, "emu:map.niv"),
    map_set({"UO", "UPDATEONCE"}, mr_updateonce, "emu:map.uo").label("UpdateOnc"),
    map_set({"NUO", "NOUPDATEONCE"}, mr_noupdateonce, "emu:map.nuo").label("NoUpdOnce"),
    map_set({"P", "PROTECT"}, mr_protect, "emu:map.p"),
    map_set({"NP", "NOPROTECT"}, mr_noprotect, "emu:map.np"),
    map_set("POOL", mr_pool, "emu:map.pool"),
    map_set({"NPOOL", "NOPOOL"}, mr_nopool, "emu:map.npool"),
    cmd_command({"RES", "RESET"}, map_reset_command, "emu:map.res"),
    cmd_end(),
};

// The locks follow the modules every time the table is walked.
const command_record* map_group_root() {
    map_commands_update(map_root, qsl().map, no_target);
    return map_root;
}

constexpr command_record map_group_record() {
    command_record r = cmd_group("MAP", nullptr, "qsl:map").no_softkey();
    // The group is made with a null table; table_fn supplies it, which lets the locks be brought
    // up to date before the records are handed out.
    r.table_fn = map_group_root;
    return r;
}

}  // namespace

const command_record qsl_map_group[] = {
    map_group_record(),
    cmd_end(),
};

void qsl_map_reset(qsl_state& s) {
    // The list is refilled in the order of the descriptors, so index i means the same half in
    // halves, map.modules and config_image. It must be complete before map_group_reset() runs the
    // allocation over it.
    s.map.modules.clear();
    for (int i = 0; i < s.modules.count; ++i) {
        map_module mod;
        mod.descriptor = s.modules.halves[size_t(i)];
        s.map.modules.push_back(mod);
    }
    map_group_reset(s.map, no_target);
    s.map.group.monitor_set = false;
    s.map.hardware.comstart = 0x1000;
    s.map.hardware.comarea_1k = false;
    s.map.hardware.swap = s.modules.swap;
    qsl_map_changed(s);
}

void qsl_map_changed(qsl_state& s) {
    bool changed = false;
    // Runs over all possible halves, not just those present. With two halves in the map, entries 0
    // and 1 take their words and the rest become 0, so leftovers of a larger set vanish and count
    // as a change.
    for (int i = 0; i < qsl_halves_max; ++i) {
        const uint32_t word = size_t(i) < s.map.modules.size() ? s.map.modules[size_t(i)].programming : 0;
        // The comparison has to precede the copy, which overwrites the old word.
        changed |= s.modules.config_image[size_t(i)] != word;
        s.modules.config_image[size_t(i)] = word;
    }
    // A new configuration is not in the modules until they are loaded again.
    if (changed) s.loaded = false;
}

std::vector<std::string> qsl_map_store_lines(const qsl_state& s) { return map_store_lines(s.map); }

std::vector<std::string> qsl_map_list_lines(const qsl_state& s) {
    // The width of the range column is measured on the sample range 0 to 0, so range_text must
    // give equally long texts for the columns to line up.
    return map_list_lines(s.map, int(range_text(0, 0).size()), range_text);
}

}  // namespace ksx
