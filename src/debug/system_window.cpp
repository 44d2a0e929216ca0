/*
 * Builds the SYStem window as a list of panel elements and keeps it in step with the CPU and the
 * system state. Opening closes an earlier window, builds the elements and hands their array to the
 * new window, whose private data points to the debugger state. The callbacks find the debugger
 * through the current window and answer from the live settings, while the elements carry the
 * command texts that change them. A draw first runs the update, which rebuilds the list when the
 * CPU or the group mask has changed. An in-circuit emulator gets its own layout by the same path.
 */
#include "debug/system_window.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "core/command_table.h"
#include "debug/backend_select.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emulator_system.h"
#include "debug/system_commands.h"
#include "debug/system_settings.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

// build pairs the first five entries with its mode labels by index and gives the last one to the
// Up button, so a new order here changes what the buttons run.
const char* const system_window_mode_commands[6] = {"SYS.M DOWN", "SYS.M ND", "SYS.M GO",
                                                     "SYS.M ATTACH", "SYS.M SB", "SYS.M UP"};

namespace {

// One SYStem window at a time.
constexpr int32_t system_window_key = 0x53595357;  // "SYSW"

enum : int32_t {
    pk_label = 0,
    pk_check = 1,      // check box of the bound byte; runs its command with " ON" or " OFF"
    pk_frame = 4,
    pk_radio_cb = 7,   // radio button whose state a callback gives
    pk_button = 9,
    pk_edit = 10,
    pk_choice = 19,
};

// The button states of the mode group: 2 a button, 3 one shown pressed.
constexpr int button_plain = 2;
constexpr int button_pressed = 3;

// The callbacks get no debugger argument, so they take it from the current window's private data.
// The key is compared before priv is cast, because another window's private data would be
// something else; null then makes the callbacks answer 0.
debugger_state* window_debugger() {
    window_record* w = windows().current;
    return w && w->key == system_window_key && w->priv ? *static_cast<debugger_state**>(w->priv) : nullptr;
}

// The capacity does not count the terminator, so the buffer must hold capacity + 1 bytes. Longer
// text is cut to fit.
int copy_text(char* text, int capacity, const std::string& s) {
    return std::snprintf(text, size_t(capacity) + 1, "%s", s.c_str());
}

// The formatter's return value is the length of the text, so the string does not depend on a
// terminator in buf.
std::string hex0x(uint32_t v) {
    char buf[16];
    return std::string(buf, size_t(format_hex_0x(buf, v)));
}

// --- mode ----------------------------------------------------------------------------------------

// The mode keywords the hardware does not offer are locked: their buttons
// look disabled and run nothing.
bool mode_offered(const char* command) {
    static constexpr struct {
        const char* command;
        const char* record;
    } names[] = {{"SYS.M ND", "NODEBUG"}, {"SYS.M GO", "GO"}, {"SYS.M ATTACH", "ATTACH"}, {"SYS.M SB", "STANDBY"}};
    // Translates the button's command to the keyword in the mode command table and asks for that
    // record's lock. DOWN and UP are not listed and fall through to true, as does a keyword the
    // table does not contain.
    for (const auto& n : names)
        if (std::strcmp(n.command, command) == 0)
            for (const command_record* r = system_mode_command_table(); !r->at_end(); ++r)
                if (r->full_name && std::strcmp(r->full_name, n.record) == 0) return !cmd_locked(*r);
    return true;
}

// Serves all the mode buttons. The one without a command, "Up (StandBy)", only reports a state and
// returns 0 to an activation; the others are ruled by mode_offered. The lock is looked up on each
// call, so a changed lock shows without rebuilding the elements.
int mode_button(const panel_element* e, char*, int, int mode) {
    debugger_state* d = window_debugger();
    if (!d) return 0;
    if (!e->command) {
        // "Up (StandBy)": pressed while the system is up or in NoDebug
        // entered from StandBy.
        if (mode != panel_cb_state) return 0;
        const int s = d->target.system_state;
        return s == system_up_from_standby || s == system_nodebug_from_standby ? button_pressed : button_plain;
    }
    const bool offered = mode_offered(e->command);
    if (mode == panel_cb_state) return offered ? 0 : 2;
    return mode == panel_cb_activate && offered ? 1 : 0;
}

// --- settings ------------------------------------------------------------------------------------

int cpu_choice(const panel_element*, char* text, int capacity, int mode) {
    debugger_state* d = window_debugger();
    if (!d || mode != panel_cb_text) return 0;
    return copy_text(text, capacity, cpu_get_display_name(*d));
}

// MemAccess and CpuAccess: value = (1 for CpuAccess) << 8 | the code.
int access_radio(const panel_element* e, char*, int, int mode) {
    debugger_state* d = window_debugger();
    if (!d) return 0;
    // Unpacks the element's value: 0x102 has a nonzero high part, so code 2 is compared with
    // cpu_access (Nonstop), while plain 2 is compared with mem_access (CPU). The high part is
    // needed because the two sets of codes overlap.
    const bool cpu = (e->value >> 8) != 0;
    const uint8_t code = uint8_t(e->value & 0xFF);
    if (mode == panel_cb_state) return (cpu ? d->system.cpu_access : d->system.mem_access) == code ? 1 : 0;
    return mode == panel_cb_activate ? 1 : 0;
}

// The fields: value selects the text.
enum field_id : int32_t {
    fi_clock,
    fi_port,
    fi_gdi,
    fi_mdi,
    fi_target,
    fi_process,
    fi_pid,
    fi_hook,
    fi_scratch,
    fi_siumcr,
    fi_base,
    fi_vectors,
};

// Each field: its command and the back-end flags without which it looks
// disabled (0: always available).
struct field_info {
    field_id id;
    const char* label;
    const char* command;
    // A mask in which one matching bit is enough.
    uint32_t backend;
};
constexpr field_info back_end_fields[] = {
    {fi_port, "PORT", "SYS.PORT ", bf_link_monitor | bf_gdb},
    {fi_gdi, "GDIconfig", "SYS.GDI ", bf_gdi},
    {fi_mdi, "MDIconfig", "SYS.MDI ", bf_local_10000},
};
// These have no back-end mask of their own; the OSE window group decides whether they show.
constexpr field_info ose_fields[] = {
    {fi_target, "TARGET", "SYS.TARGET ", 0},
    {fi_process, "PROCESS", "SYS.PROCESS ", 0},
    {fi_pid, "PID", "SYS.PID ", 0},
};
// Uses two keys: id picks the text and callback, option is the index into the option command table
// that tells whether the CPU offers the field.
struct option_field {
    field_id id;
    int option;
    const char* label;
    const char* command;
};
constexpr option_field option_fields[] = {
    {fi_hook, so_hook, "HOOK", "SYS.O HOOK "},          {fi_scratch, so_scratch, "SCRATCH", "SYS.O SCRATCH "},
    {fi_siumcr, so_siumcr, "SIUMCR", "SYS.O SIUMCR "}, {fi_base, so_base, "BASE", "SYS.O BASE "},
    {fi_vectors, so_vectors, "VECTORS", "SYS.O VECTORS "},
};

// All ones stands for AUTO, so 0xFFFFFFFF is never shown as a number.
std::string auto_or_hex(uint32_t v) { return v == sys_auto ? "AUTO" : hex0x(v); }

// Makes the text from the current settings on every request, so a value changed by a command
// appears at the next redraw. An empty string leaves the field blank.
std::string field_text(const debugger_state& d, int id) {
    const system_settings& s = d.system;
    switch (id) {
    case fi_clock: return system_window_clock_text(d);
    case fi_port: return s.port_name;
    case fi_gdi: return s.gdi_config;
    case fi_mdi: return s.mdi_config;
    case fi_target: return {};
    case fi_process:
        // The process name can be set while another back-end is in use; it is shown for these two
        // alone.
        return (d.backend.flags & bf_ose) || (d.backend.flags & bf_gdb) ? s.process_name : std::string();
    case fi_pid:
        // Process id 0 counts as not set and leaves the field blank instead of showing a zero.
        if (!(d.backend.flags & bf_ose) || s.process_id == 0) return {};
        return hex0x(s.process_id);
    case fi_hook: return hex0x(s.hook);
    case fi_scratch: return auto_or_hex(s.scratch);
    case fi_siumcr: return hex0x(s.siumcr);
    case fi_base: return auto_or_hex(s.base);
    // Joins the ranges as start--end pairs with one space between them. With a vector_count of 0
    // the text is empty; the count must stay within sys_vectors_max, the size of both arrays.
    case fi_vectors: {
        std::string t;
        for (int i = 0; i < s.vector_count; ++i) {
            if (i) t += ' ';
            t += hex0x(s.vector_start[i]) + "--" + hex0x(s.vector_end[i]);
        }
        return t;
    }
    default: return {};
    }
}

// An id outside the back-end table, such as fi_hook, gives 0, which the caller reads as no
// requirement.
uint32_t field_backend(int id) {
    for (const field_info& f : back_end_fields)
        if (f.id == id) return f.backend;
    return 0;
}

// One callback per field: an edit field's value is its text capacity (0 the
// default), so the field's id cannot ride in it.
template <int Id>
int field(const panel_element*, char* text, int capacity, int mode) {
    debugger_state* d = window_debugger();
    if (!d) return 0;
    if (mode == panel_cb_text) return copy_text(text, capacity, field_text(*d, Id));
    const uint32_t needs = field_backend(Id);
    // PORT needs the link monitor or the GDB flag, and either one makes it available. A mask of 0
    // passes at once; without that test the AND would yield 0 and disable the field.
    const bool available = !needs || (d->backend.flags & needs);
    if (mode == panel_cb_state) return available ? 0 : 2;
    return 0;
}
// Indexed by field_id, so the order must be that of the enum; a swapped pair would show one
// field's text in another's place.
constexpr panel_callback field_callbacks[] = {
    field<fi_clock>,   field<fi_port>,    field<fi_gdi>,    field<fi_mdi>,  field<fi_target>, field<fi_process>,
    field<fi_pid>,     field<fi_hook>,    field<fi_scratch>, field<fi_siumcr>, field<fi_base>,  field<fi_vectors>,
};
// Catches a field added to the enum but not here, provided fi_vectors stays the last id. It cannot
// notice a wrong order.
static_assert(std::size(field_callbacks) == fi_vectors + 1);

// The ON/OFF options of the Option group, in the order they are shown.
constexpr struct {
    // A sys_option index. Every entry but so_smarttrace is below so_on_off_count and has a byte in
    // on_off; build handles that exception.
    int option;
    const char* command;
} option_checks[] = {
    {so_imaskasm, "SYS.O IMASKASM"}, {so_imaskhll, "SYS.O IMASKHLL"}, {so_icflush, "SYS.O ICFLUSH"},
    {so_icread, "SYS.O ICREAD"},     {so_dcread, "SYS.O DCREAD"},     {so_dcfreeze, "SYS.O DCFREEZE"},
    {so_bus32, "SYS.O BUS32"},       {so_parity, "SYS.O PARITY"},     {so_turbo, "SYS.O TURBO"},
    {so_freeze, "SYS.O FREEZE"},     {so_dmalow, "SYS.O DMALOW"},     {so_folding, "SYS.O FOLDING"},
    {so_flowtrace, "SYS.O FLOWTRACE"}, {so_datatrace, "SYS.O DATATRACE"}, {so_clockx2, "SYS.O CLOCKX2"},
    {so_notrap, "SYS.O NOTRAP"},     {so_clearbe, "SYS.O CLEARBE"},   {so_brknomsk, "SYS.O BRKNOMSK"},
    {so_tristate, "SYS.O TS"},       {so_ccomp, "SYS.O CCOMP"},       {so_littleend, "SYS.O LE"},
    {so_ppclittleend, "SYS.O PPCLE"}, {so_nodata, "SYS.O NODATA"},    {so_freezepin, "SYS.O FREEZEPIN"},
    {so_slowreset, "SYS.O SLOWRESET"}, {so_watchdog, "SYS.O WATCHDOG"}, {so_mmuspaces, "SYS.O MMU"},
    {so_highmemory, "SYS.O HM"},     {so_dualport, "SYS.O DUALPORT"}, {so_btm, "SYS.O BTM"},
    {so_otm, "SYS.O OTM"},           {so_htm, "SYS.O HTM"},           {so_stall, "SYS.O STALL"},
    {so_wtm, "SYS.O WTM"},           {so_smarttrace, "SYS.O ST"},
};

// Whether the CPU offers an option (its record is valid).
bool option_offered(int option) {
    // The option number is used directly as the row, so the command table must keep the order of
    // sys_option.
    const command_record* t = system_option_command_table();
    return !cmd_inactive(t[option]);
}

// An element with the command it runs.
panel_element element(uint16_t mode, int right, int bottom, int left, int top, int32_t kind, panel_callback cb,
                      int32_t value, const char* label, const char* command = nullptr, uint8_t* variable = nullptr) {
    // The maker takes no command, so it is added afterwards. Frames and labels leave it null.
    panel_element e = panel_element_make(mode, right, bottom, left, top, kind, cb, value, label, variable);
    e.command = command;
    return e;
}

// --- the in-circuit emulator's window -------------------------------------------------------

// The emulation mode choices: pressed while the emulator is in that mode.
int emulator_mode_radio(const panel_element* e, char*, int, int mode) {
    debugger_state* d = window_debugger();
    if (!d) return 0;
    // While the system is down the stored mode is passed over: with EmulInt stored, RESet is still
    // the choice marked.
    const int shown = d->target.system_state == system_down ? emm_reset : d->system.emulator.mode;
    if (mode == panel_cb_state) return shown == e->value ? 1 : 0;
    return mode == panel_cb_activate ? 1 : 0;
}

enum emulator_field_id : int32_t { ef_cpu, ef_timereq, ef_resetconf, ef_ibus, ef_modck, ef_bdmclock };

std::string emulator_field_text(const debugger_state& d, int id) {
    // Indexed by the IBUS code; the order must match the choice list in build_emulator, or the
    // field would show a name other than the one picked.
    static constexpr const char* ibus[] = {"SERALL", "SERCHG", "SERIND", "SERNONE", "RESERVED", "CHG", "IND", "NONE"};
    const emulator_line_settings& e = d.system.emulator;
    switch (id) {
    case ef_cpu: return emulator_cpu_name(e.cpu_code);
    case ef_timereq: return emulator_timereq_text(d);
    case ef_resetconf: return hex0x(e.resetconf);
    // The mask keeps the index within the eight names: 7 gives NONE, and 9 would wrap to SERCHG.
    case ef_ibus: return ibus[d.system.ibus & 7];
    case ef_modck: return emulator_modck_keyword(d);
    case ef_bdmclock: return emulator_bdmclock_keyword(e.bdm_clock);
    default: return {};
    }
}

// The fields (one callback each: an element's value is its text
// capacity); RESETCONF and the CPU list change only while the system is
// down.
constexpr int emulator_field_capacity = 64;
// The Id is a template argument because the value slot is taken by the capacity, which gives each
// field a function of its own.
template <int Id>
int emulator_field(const panel_element*, char* text, int capacity, int mode) {
    debugger_state* d = window_debugger();
    if (!d) return 0;
    if (mode == panel_cb_text) return copy_text(text, capacity, emulator_field_text(*d, Id));
    // The lock is tested at each call, so both fields open up as soon as the system goes down. An
    // activation is refused as well, not just drawn as disabled.
    const bool locked = (Id == ef_cpu || Id == ef_resetconf) && d->target.system_state != system_down;
    if (mode == panel_cb_state) return locked ? 2 : 0;
    return mode == panel_cb_activate && !locked ? 1 : 0;
}

// Lays out the emulator's window. The upper groups have fixed places; the option rows are packed,
// so their number and the frame's height follow the group mask.
void build_emulator(debugger_state& d, system_window_state& s) {
    std::vector<panel_element>& v = s.elements;
    v.clear();
    emulator_line_settings& e = d.system.emulator;
    // Kept in the window state because an element below takes a pointer to its characters; a local
    // string would be gone when the window is drawn.
    s.cpu_list = e.cpu_list;
    // Mode.
    v.push_back(element(ewg_mode, 16, 10, 0, 0, pk_frame, nullptr, 0, "Mode"));
    v.push_back(element(ewg_mode, 15, -1, 1, 1, pk_button, nullptr, 0, "Down", "SYS.D"));
    v.push_back(element(ewg_mode, 15, -1, 1, 2, pk_button, nullptr, 0, "Up", "SYS.U"));
    v.push_back(element(ewg_mode, 15, -1, 1, 3, pk_button, nullptr, 0, "RESet", "SYS.RES"));
    static constexpr struct {
        int code;
        const char* label;
        const char* command;
    } modes[] = {
        {emm_reset, "RESet", "SYS.M RES"},       {emm_alone_int, "AloneInt", "SYS.M AI"},
        {emm_alone_ext, "AloneExt", "SYS.M AE"}, {emm_emul_int, "EmulInt", "SYS.M EI"},
        {emm_emul_ext, "EmulExt", "SYS.M EE"},
    };
    // Row 4 is the first one below the three buttons; the five modes fill rows 4 to 8.
    int row = 4;
    for (const auto& m : modes)
        v.push_back(element(ewg_mode, 15, -1, 1, row++, pk_radio_cb, emulator_mode_radio, m.code, m.label, m.command));
    // CPU, access and the request time.
    v.push_back(element(ewg_settings, 40, 2, 17, 0, pk_frame, nullptr, 0, "CPU"));
    v.push_back(element(ewg_settings, 39, -1, 18, 1, pk_choice, emulator_field<ef_cpu>, emulator_field_capacity,
                        s.cpu_list.c_str(), "SYS.CPU "));
    v.push_back(element(ewg_settings, 60, 2, 41, 0, pk_frame, nullptr, 0, "TimeReq"));
    v.push_back(element(ewg_settings, 59, -1, 42, 1, pk_edit, emulator_field<ef_timereq>, emulator_field_capacity,
                        nullptr, "SYS.TR "));
    v.push_back(element(ewg_settings, 40, 6, 17, 3, pk_frame, nullptr, 0, "MemAccess"));
    v.push_back(element(ewg_settings, 39, -1, 18, 4, pk_radio_cb, access_radio, mem_access_cpu, "Request", "SYS.MA R"));
    v.push_back(element(ewg_settings, 39, -1, 18, 5, pk_radio_cb, access_radio, mem_access_denied, "Denied", "SYS.MA D"));
    v.push_back(element(ewg_settings, 60, 7, 41, 3, pk_frame, nullptr, 0, "CpuAccess"));
    v.push_back(element(ewg_settings, 59, -1, 42, 4, pk_radio_cb, access_radio, 0x100 | cpu_access_enable, "Enable", "SYS.CA E"));
    v.push_back(element(ewg_settings, 59, -1, 42, 5, pk_radio_cb, access_radio, 0x100 | cpu_access_denied, "Denied", "SYS.CA D"));
    v.push_back(element(ewg_settings, 59, -1, 42, 6, pk_radio_cb, access_radio, 0x100 | cpu_access_nonstop, "Nonstop", "SYS.CA N"));
    // Option: the check boxes, then the fields.
    system_settings& ss = d.system;
    // Pairs each box with the byte it displays. The pointers lead straight into the debugger
    // state, so that state must outlive the elements. ONCE, VSYNC and EXTARB have fields of their
    // own outside the on_off array.
    const struct {
        uint16_t group;
        uint8_t* variable;
        const char* command;
    } checks[] = {
        {ewg_8xx_options, &ss.on_off[so_icflush], "SYS.O ICFLUSH"},
        {ewg_settings, &ss.on_off[so_icread], "SYS.O ICREAD"},
        {ewg_8xx_options, &ss.on_off[so_dcread], "SYS.O DCREAD"},
        {ewg_settings, &ss.on_off[so_notrap], "SYS.O NOTRAP"},
        {ewg_settings, &ss.on_off[so_brknomsk], "SYS.O BRKNOMSK"},
        {ewg_settings, &e.once, "SYS.O ONCE"},
        {ewg_settings, &ss.vsync, "SYS.O VSYNC"},
        {ewg_settings, &e.extarb, "SYS.O EXTARB"},
        {ewg_settings, &ss.on_off[so_freezepin], "SYS.O FREEZEPIN"},
        {ewg_settings, &ss.on_off[so_clockx2], "SYS.O CLOCKX2"},
        {ewg_settings, &ss.on_off[so_littleend], "SYS.O LE"},
        {ewg_settings, &ss.on_off[so_ppclittleend], "SYS.O PPCLE"},
        {ewg_settings, &ss.on_off[so_watchdog], "SYS.O WATCHDOG"},
        {ewg_8xx_options, &ss.on_off[so_mmuspaces], "SYS.O MMU"},
    };
    const int option_top = 11;
    const uint32_t groups = e.window_group_mask;
    row = option_top + 1;
    int col = 0;
    for (const auto& c : checks) {
        // Boxes of groups not shown are left out here instead of being hidden later, so that they
        // leave no gaps in the grid.
        if (!(c.group & groups)) continue;
        // Three columns of 20: column 0 spans 1 to 20, column 1 spans 21 to 40 and column 2 spans
        // 41 to 60. Adding 6 skips "SYS.O ", so "SYS.O ICREAD" is labelled ICREAD.
        v.push_back(element(c.group, 1 + col * 20 + 19, -1, 1 + col * 20, row, pk_check, nullptr, 1, c.command + 6,
                            c.command, c.variable));
        if (++col == 3) {
            col = 0;
            ++row;
        }
    }
    // Closes a partly filled row so that the fields start below it. With all 14 boxes shown, rows
    // 12 to 15 are full, two boxes stand in row 16 and the fields begin at row 17. A full last row
    // has already moved on.
    if (col) ++row;
    static constexpr const char* ibus_list = "SERALL,SERCHG,SERIND,SERNONE,RESERVED,CHG,IND,NONE";
    static constexpr const char* bdmclock_list = "625K,5M,CLK/4,20M";
    // MODCK appears twice with one callback, because the two clock groups differ in the values
    // offered: two binary digits for one, three for the other.
    const struct {
        uint16_t group;
        int32_t kind;
        panel_callback callback;
        const char* label;
        const char* list;
        const char* command;
    } fields[] = {
        {ewg_settings, pk_edit, emulator_field<ef_resetconf>, "RESETCONF", nullptr, "SYS.O RESETCONF "},
        {ewg_settings, pk_choice, emulator_field<ef_ibus>, "IBUS", ibus_list, "SYS.O IBUS "},
        {ewg_8xx_clock, pk_choice, emulator_field<ef_modck>, "MODCK", "00,01,10,11", "SYS.O MODCK "},
        {ewg_555_clock, pk_choice, emulator_field<ef_modck>, "MODCK", "000,001,010,011,100,101,110,111",
         "SYS.O MODCK "},
        {ewg_settings, pk_choice, emulator_field<ef_bdmclock>, "BDMCLOCK", bdmclock_list, "SYS.BDMCLOCK "},
    };
    for (const auto& f : fields) {
        if (!(f.group & groups)) continue;
        v.push_back(element(f.group, 12, -1, 1, row, pk_label, nullptr, 0, f.label));
        v.push_back(element(f.group, 59, -1, 13, row, f.kind, f.callback, emulator_field_capacity, f.list, f.command));
        ++row;
    }
    // Added after its contents because its bottom edge is the row reached by then.
    v.push_back(element(ewg_settings, 61, row, 0, option_top, pk_frame, nullptr, 0, "Option"));
    // The list is passed on as a bare pointer without a count, so this empty element marks its
    // end.
    v.push_back(panel_element{});
    // Remembers what the layout depends on; system_window_update compares these two values to
    // decide on a rebuild.
    s.built_mask = groups;
    s.built_cpu = e.cpu_code;
}

// Lays out the debugger's window, or hands over to build_emulator for the emulator back-end.
// Elements of every fixed group are added whatever the mask says, since the mask goes to the panel
// separately; options the CPU does not offer are left out.
void build(debugger_state& d, system_window_state& s) {
    if (d.backend.flags & bf_ice) return build_emulator(d, s);
    std::vector<panel_element>& v = s.elements;
    v.clear();
    // Must be stored before the CPU element is made: assigning to the string later could leave
    // that element with a stale pointer.
    s.cpu_list = cpu_list_text(d);
    // Mode.
    v.push_back(element(swg_mode, 16, 8, 0, 0, pk_frame, nullptr, 0, "Mode"));
    static constexpr const char* mode_labels[] = {"Down", "NoDebug", "Go", "Attach", "StandBy"};
    for (int i = 0; i < 5; ++i)
        v.push_back(element(swg_mode, 15, -1, 1, 1 + i, pk_button, mode_button, i, mode_labels[i],
                            system_window_mode_commands[i]));
    // Has no command, which is how mode_button tells it from the others.
    v.push_back(element(swg_mode, 15, -1, 1, 6, pk_button, mode_button, 5, "Up (StandBy)"));
    v.push_back(element(swg_mode, 15, -1, 1, 7, pk_button, mode_button, 6, "Up", system_window_mode_commands[5]));
    // CPU and clock.
    v.push_back(element(swg_settings, 40, 2, 17, 0, pk_frame, nullptr, 0, "CPU"));
    v.push_back(element(swg_settings, 39, -1, 18, 1, pk_choice, cpu_choice, 16, s.cpu_list.c_str(), "SYS.CPU "));
    v.push_back(element(swg_clock, 60, 2, 41, 0, pk_frame, nullptr, 0, "BdmClock"));
    // An edit field's value is its capacity, and 0 asks for the default.
    v.push_back(element(swg_clock, 59, -1, 42, 1, pk_edit, field_callbacks[fi_clock], 0, nullptr, "SYS.BC "));
    // Access.
    v.push_back(element(swg_settings, 40, 7, 17, 3, pk_frame, nullptr, 0, "MemAccess"));
    v.push_back(element(swg_settings, 39, -1, 18, 4, pk_radio_cb, access_radio, mem_access_cpu, "CPU", "SYS.MA CPU"));
    v.push_back(element(swg_settings, 39, -1, 18, 5, pk_radio_cb, access_radio, mem_access_nexus, "NEXUS", "SYS.MA NEXUS"));
    v.push_back(element(swg_settings, 39, -1, 18, 6, pk_radio_cb, access_radio, mem_access_denied, "Denied", "SYS.MA D"));
    v.push_back(element(swg_settings, 60, 7, 41, 3, pk_frame, nullptr, 0, "CpuAccess"));
    v.push_back(element(swg_settings, 59, -1, 42, 4, pk_radio_cb, access_radio, 0x100 | cpu_access_enable, "Enable", "SYS.CA E"));
    v.push_back(element(swg_settings, 59, -1, 42, 5, pk_radio_cb, access_radio, 0x100 | cpu_access_denied, "Denied", "SYS.CA D"));
    v.push_back(element(swg_settings, 59, -1, 42, 6, pk_radio_cb, access_radio, 0x100 | cpu_access_nonstop, "Nonstop", "SYS.CA N"));
    // The external back-ends' texts.
    v.push_back(element(swg_settings, 60, 13, 0, 9, pk_frame, nullptr, 0, "interface"));
    // The three fields take rows 10 to 12, inside the frame that runs from 9 to 13; a fourth would
    // run into its lower edge.
    int row = 10;
    for (const field_info& f : back_end_fields) {
        v.push_back(element(swg_settings, 12, -1, 1, row, pk_label, nullptr, 0, f.label));
        v.push_back(element(swg_settings, 59, -1, 13, row, pk_edit, field_callbacks[f.id], 0, nullptr, f.command));
        ++row;
    }
    // OSE.
    v.push_back(element(swg_ose, 60, 18, 0, 14, pk_frame, nullptr, 0, "OSE"));
    // Rows 15 to 17 hold the three OSE fields, and the frame ends at 18.
    row = 15;
    for (const field_info& f : ose_fields) {
        v.push_back(element(swg_ose, 12, -1, 1, row, pk_label, nullptr, 0, f.label));
        v.push_back(element(swg_ose, 59, -1, 13, row, pk_edit, field_callbacks[f.id], 0, nullptr, f.command));
        ++row;
    }
    // Option: the check boxes and fields of what the CPU offers.
    const int option_top = 19;
    row = option_top + 1;
    int col = 0;
    for (const auto& o : option_checks) {
        // Skipped before a column is used up, so the offered options close ranks. With seven of
        // them, rows 20 and 21 are full, the seventh stands in row 22 and the fields start at row
        // 23.
        if (!option_offered(o.option)) continue;
        // so_smarttrace is a valued option whose number lies past the end of on_off, so its byte
        // is taken from its own field.
        uint8_t* variable = o.option == so_smarttrace ? &d.system.smart_trace : &d.system.on_off[o.option];
        const char* label = o.command + 6;
        v.push_back(element(swg_settings, 1 + col * 20 + 19, -1, 1 + col * 20, row, pk_check, nullptr, 1, label,
                            o.command, variable));
        if (++col == 3) {
            col = 0;
            ++row;
        }
    }
    if (col) ++row;
    for (const option_field& f : option_fields) {
        if (!option_offered(f.option)) continue;
        v.push_back(element(swg_settings, 12, -1, 1, row, pk_label, nullptr, 0, f.label));
        v.push_back(element(swg_settings, 59, -1, 13, row, pk_edit, field_callbacks[f.id], 0, nullptr, f.command));
        ++row;
    }
    // row is now one past the last field, which gives the frame's lower edge.
    v.push_back(element(swg_settings, 61, row, 0, option_top, pk_frame, nullptr, 0, "Option"));
    v.push_back(panel_element{});
    s.built_mask = d.cpu.window_group_mask;
    s.built_cpu = d.system.cpu_code;
}

system_window_state& state_of(debugger_state& d) { return d.device.system_window; }

// The groups the window shows and the CPU it was built for: the emulator's
// own on its line.
uint32_t group_mask(const debugger_state& d) {
    // Must name the same mask that the builder stores in built_mask; otherwise the comparison in
    // the update would fail at each draw and rebuild the list every time.
    return (d.backend.flags & bf_ice) ? d.system.emulator.window_group_mask : d.cpu.window_group_mask;
}
uint32_t built_for(const debugger_state& d) {
    return (d.backend.flags & bf_ice) ? d.system.emulator.cpu_code : d.system.cpu_code;
}

// Updates before drawing, so that the panel draws from the renewed element list. It takes the
// debugger from the window it was given, not from the current one.
int window_draw(window_record* w) {
    if (debugger_state* d = w->priv ? *static_cast<debugger_state**>(w->priv) : nullptr) system_window_update(*d, w);
    return panel_on_draw(w);
}

}  // namespace

// Gives either the external clock divider or the frequency. On a CPU without the listed families,
// mode 1 reads "EXT" and mode 4 reads "EXT/4"; a mode that is not one of the five dividers shows
// the rounded frequency.
std::string system_window_clock_text(const debugger_state& d) {
    const system_settings& s = d.system;
    const cpu_profile& p = d.cpu;
    const bool ext_family = cpu_has(p, cff_ext_clock) || cpu_has(p, cff_55xx) || cpu_has(p, cff_85xx);
    const bool divider = s.clock_mode == 1 || s.clock_mode == 2 || s.clock_mode == 4 || s.clock_mode == 8 ||
                         s.clock_mode == 16;
    // The divider wording is dropped for the ext-clock, 55xx and 85xx families, and for the 4xx in
    // mode 1 alone: a 4xx in mode 2 still reads "EXT/2".
    if (divider && !ext_family && !(cpu_has(p, cff_4xx) && s.clock_mode == 1))
        return s.clock_mode == 1 ? "EXT" : "EXT/" + std::to_string(s.clock_mode);
    char buf[32];
    const int n = format_frequency_rounded(buf, s.clock);
    // A negative length from the formatter would turn into a huge size, so it becomes an empty
    // text.
    return std::string(buf, size_t(n > 0 ? n : 0));
}

// Brings an open window up to date and costs little when nothing has changed, since it runs at
// every draw. State changes and layout changes are handled apart.
void system_window_update(debugger_state& d, window_record* w) {
    system_window_state& s = state_of(d);
    // Comes before the early return because a change of state alone needs no new elements, yet the
    // mode buttons depend on the lock marks.
    if (s.shown_state != d.target.system_state) {
        s.shown_state = d.target.system_state;
        system_lock_marks_follow_state(d);
    }
    // The CPU is compared as well as the mask, since two CPUs with the same groups can offer
    // different options.
    if (s.built_mask == group_mask(d) && s.built_cpu == built_for(d)) return;
    // Clears and refills the vector, which may move its storage. The window's list pointer is
    // stale from here until it is set again, so nothing may draw in between.
    build(d, s);
    w->view.panel_list = s.elements.data();
    w->view.panel_mode = int32_t(group_mask(d));
    panel_measure(w);
    scr_send_window_controls(w, s.elements.data(), int32_t(group_mask(d)));
    w->update_flags |= wu_redraw;
}

// Returns the new window, or null if none could be opened. The debugger state must outlive the
// window, because the window keeps its address and points into its element list.
window_record* system_window_open(debugger_state& d) {
    system_window_state& s = state_of(d);
    // The open window goes before its elements are built again.
    for (window_record* v : windows().list)
        if (v->key == system_window_key) {
            // The loop ends straight after the close, as the list being walked may no longer be
            // the same.
            win_close(v);
            break;
        }
    build(d, s);
    // Records the state at opening, so the first draw refreshes the lock marks only if the state
    // has changed since.
    s.shown_state = d.target.system_state;
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, sizeof(debugger_state*), system_window_key);
    // On failure the element list stays built in the debugger state; the next opening clears it.
    if (!w) return nullptr;
    *static_cast<debugger_state**>(w->priv) = &d;
    // The array belongs to the window state in the debugger, not to the window, which just borrows
    // it.
    w->view.panel_list = s.elements.data();
    w->view.panel_mode = int32_t(group_mask(d));
    w->on_draw = window_draw;
    panel_measure(w);
    win_output_done();
    return w;
}

}  // namespace ksx
