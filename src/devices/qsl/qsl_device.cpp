/*
 * Keeps the device's single state object and works on it from three sides: the command tables, the
 * hooks of the device record and the memory access layer. Start-up and RESet detect the modules,
 * reset the map and leave the device Down; a mode change then fills the unit slots from the map
 * and switches the units. Reads and writes are translated to a module half, cut into pieces and
 * sent as requests, which are refused while the device is Up. Failures are recorded in the state
 * first and raised as messages from there, and codes from 128 up also bring the device Down.
 */
#include "devices/qsl/qsl_device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/pass_clock.h"
#include "core/timing.h"
#include "devices/counter/counter_commands.h"
#include "devices/eprom_device.h"
#include "devices/qsl/qsl_data.h"
#include "devices/qsl/qsl_map.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/access_classes.h"
#include "expr/functions.h"
#include "expr/host_queries.h"
#include "hostcmd/store.h"
#include "screen/screen_update.h"

namespace ksx {

namespace {

// The unit link holds a pointer to this object's own sim member, so the state has to stay at one
// address while the links are in use.
qsl_state g_qsl_device;

// Both limits must be passed before the regular probe in qsl_step runs: more than ten steps since
// the last one, and the time it set for the next.
constexpr uint32_t probe_interval_ms = 500;
constexpr int probe_after_steps = 10;

// The simulated module set the environment asks for.
void install_simulated(qsl_state& s) {
    int count = 2;
    bool large = false;
    if (const char* e = std::getenv("KSX_QSL_MODULES"); e && *e) {
        char* end = nullptr;
        const long n = std::strtol(e, &end, 10);
        // A text without leading digits keeps the default of two modules. The clamp keeps two
        // halves per module within qsl_halves_max. For "3M" strtol stops at the M, which gives
        // three modules and sets large.
        if (end != e) count = int(std::clamp(n, 0L, long(qsl_halves_max / 2)));
        large = end && (*end == 'M' || *end == 'm');
    }
    qsl_sim_install(s.sim, count, large);
    s.modules.link = qsl_sim_link(s.sim);
    s.units.send = qsl_sim_unit_send;
    s.units.sleep = nullptr;
    s.units.link = &s.sim;
}

// The unit slots follow the module table: one slot per half, the units
// (one per module) in the L slots.
void fill_units(qsl_state& s) {
    // The slots are rebuilt from nothing, so a call after the module table or the map has changed
    // leaves no old entry behind.
    s.units.slots.clear();
    for (int i = 0; i < s.modules.count; ++i) {
        qsl_unit_slot u;
        u.unit_word = s.modules.halves[size_t(i)];
        u.config_word = s.modules.config_image[size_t(i)];
        u.enabled = true;
        s.units.slots.push_back(u);
    }
    // The module that holds the communication area (none unless an
    // allocated ROM range covers it) learns its place with its
    // configuration.
    const int comm = s.map.group.comm_half;
    // comm_half counts from 1, so a value of 3 takes halves[2]. Zero or a number above the count
    // gives 0xFFFFFFFF, the value for no master.
    s.units.master_address = comm >= 1 && comm <= s.modules.count ? (s.modules.halves[size_t(comm - 1)] & qmd_address_mask)
                                                                  : 0xFFFFFFFFu;
    s.units.master = s.map.hardware.comarea_1k;
    s.units.settings = s.map.hardware.comstart;
}

// Handed to the unit poll by qsl_probe. Recording the power code also switches the device Down,
// because it is not below qsl_err_power; the message is then a warning, where qsl_raise_error
// would unwind.
void power_fail(void*) {
    qsl_set_error(qsl_err_power, 0, 0);
    if (g_qsl_device.error.code != qsl_ok) msg_show_warning(qsl_error_key(g_qsl_device.error.code));
}

// --- commands ------------------------------------------------------------------------

// The Mode keywords' parameter: the mode sent to the modules in the low
// byte, the standby flag in bit 8.
enum : uint32_t {
    sm_standby_bit = 0x100,
    sm_mode_mask = 0xFF,
    sm_down = qsl_mode_down,
    sm_up = qsl_mode_up,
    // The value is 0x103: the flag is set and the mode byte is 3, so StandBy goes Up at once. The
    // flag matters later, when a power failure has put the device Down and qsl_step looks for
    // power to return.
    sm_standby = sm_standby_bit | qsl_mode_up,
};

void system_mode_set(uint32_t word) {
    // A preview run checks that the arguments end here and leaves before the state or the modules
    // are touched.
    if (args_end() == exec_preview) return;
    // A plain Up or Down clears the flag, which ends an earlier StandBy.
    g_qsl_device.standby = (word & sm_standby_bit) != 0;
    qsl_set_mode(int(word & sm_mode_mask));
}

void system_updown(const cmd_call& call) { system_mode_set(call.rec.value); }

constexpr command_record qsl_mode_keywords[] = {
    cmd_header(),
    cmd_value({"D", "DOWN"}, sm_down),
    cmd_value({"U", "UP"}, sm_up),
    cmd_value({"SB", "STANDBY"}, sm_standby),
    cmd_end(),
};

void system_mode(const cmd_call&) {
    args_need_keyword(qsl_mode_keywords);
    // The value of the matched keyword has the same layout as the parameter of the direct
    // commands, so both ways share system_mode_set.
    system_mode_set(cmd_last_match()->value);
}

void system_view(const cmd_call&) { args_end(); }

void system_reset(const cmd_call&) {
    if (args_end() == exec_preview) return;
    qsl_set_mode(qsl_mode_down);
}

constexpr command_record system_table[] = {
    cmd_header(),
    cmd_command({"", "VIEW"}, system_view, "qsl:sys."),
    cmd_command({"U", "UP"}, system_updown, "qsl:sys.u").param(sm_up),
    cmd_command({"D", "DOWN"}, system_updown, "qsl:sys.d").param(sm_down),
    cmd_command({"M", "MODE"}, system_mode, "qsl:sys.m"),
    cmd_command({"RES", "RESET"}, system_reset, "qsl:sys.res"),
    cmd_end(),
};

void device_reset_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    qsl_module_init(*eprom_device());
}

// STOre items.
void store_system(const cmd_call&) {
    const std::string lines = qsl_system_store_lines();
    size_t at = 0;
    // Splits at newlines, with an empty line written as a blank one. "SYSTEM.UP\n\n" gives the
    // command from positions 0 to 8, a blank line at position 10, and ends at 11. A last line
    // without a newline is taken to the end of the text.
    while (at < lines.size()) {
        const size_t nl = lines.find('\n', at);
        const std::string line = lines.substr(at, nl - at);
        if (line.empty()) store_write_empty();
        else store_write_line(line);
        at = nl == std::string::npos ? lines.size() : nl + 1;
    }
}
void store_map(const cmd_call&) {
    for (const std::string& line : qsl_map_store_lines(g_qsl_device)) {
        if (line.empty()) store_write_empty();
        else store_write_line(line);
    }
}
void store_exception(const cmd_call&) {
    for (const std::string& line : qsl_exception_store_lines(g_qsl_device)) {
        if (line.empty()) store_write_empty();
        else store_write_line(line);
    }
}
void qsl_store_count(const cmd_call&) { counter_store_item(cc_qsl); }
// The mode line comes last. On replay the switch fills the units from the map, so the map has to
// be restored before it.
void qsl_store_default(const cmd_call& call) {
    store_map(call);
    store_exception(call);
    qsl_store_count(call);
    store_system(call);
}

constexpr command_record qsl_store_items[] = {
    cmd_header(),
    store_item({"SYS", "SYSTEM"}, store_system),
    store_item("MAP", store_map),
    store_item({"X", "EXCEPTION"}, store_exception),
    store_item({"C", "COUNT"}, qsl_store_count),
    cmd_include(store_common_items),
    cmd_end(),
    store_item("DEFAULT", qsl_store_default),
};

// One handler serves the three store commands; the record's parameter tells store_command which
// output is meant.
void qsl_store_cmd(const cmd_call& call) { store_command(qsl_store_items, int(call.rec.value)); }

constexpr command_record qsl_top_table[] = {
    cmd_group({"D", "DATA"}, qsl_data_table, "qsl:d"),
    cmd_group({"SYS", "SYSTEM"}, system_table, "qsl:sys"),
    cmd_include(qsl_map_group),
    cmd_include(qsl_exception_group),
    cmd_include(counter_qsl_group),
    cmd_command({"STO", "STORE"}, qsl_store_cmd, "qsl:sto").param(store_mode_store),
    cmd_command({"ASTO", "AUTOSTORE"}, qsl_store_cmd, "qsl:asto").param(store_mode_auto),
    cmd_command({"CSTO", "CLIPSTORE"}, qsl_store_cmd, "qsl:csto").param(store_mode_clip),
    cmd_command({"RES", "RESET"}, device_reset_command, "qsl:res"),
    cmd_end(),
};

// Expression items: no symbols, no segments; the device's address model.
constexpr access_mode_descriptor qsl_descriptor{};
// The fixed records first (_SYMBOL, _ACCESS, _SEGMENT, CPUHELP, CPUDERIVATE),
// as every device's table has them.
constexpr expr_function_record qsl_functions[] = {
    {0, "_SYMBOL", fn_symbol_not_available, ty_address, 1, 0, {ty_string}},
    {0, "_ACCESS", nullptr, ty_address, 1, 0, {ty_string}, &qsl_descriptor},
    {0, "_SEGMENT", fn_segment_not_available, ty_address, 1, 0, {ty_string}},
    {0, "CPUHELP", fn_empty_string, ty_string, 0, 0, {}},
    {0, "CPUDERIVATE", fn_empty_string, ty_string, 0, 0, {}},
    {0, "COUNT.VALUE", counter_fn_value_qsl, ty_integer, 0, 0, {}},
    {0, "COUNT.LEVEL", counter_fn_level_qsl, ty_integer, 0, 0, {}},
    {},
};

int state_line_hook(int mode, char*) {
    // Mode 0 leaves the status fields untouched.
    if (mode == 0) return 0;
    int attribute = 0;
    const std::string text = qsl_state_text(&attribute);
    status_line_fields& out = status_fields();
    // The single field takes its width from the text. The state texts are padded to equal length,
    // so the field keeps its size when the state changes.
    out.widths = {uint8_t(text.size())};
    out.texts = text;
    out.attributes = {uint8_t(attribute)};
    return 0;
}

void startup_hook() { qsl_module_init(*eprom_device()); }

}  // namespace

qsl_state& qsl() { return g_qsl_device; }

void qsl_reset() {
    // The assignment clears the links too, so the simulated modules must be installed after it,
    // and directly in the global object their pointers refer to.
    g_qsl_device = qsl_state{};
    install_simulated(g_qsl_device);
}

void qsl_install(device_record& d) {
    d.commands = qsl_top_table;
    d.functions = qsl_functions;
    d.on_state_line = state_line_hook;
    // The pass-end hook drives both the power probe and the return from StandBy; without it
    // neither happens by itself.
    d.on_pass_end = qsl_step;
    d.on_start = startup_hook;
}

void qsl_module_init(device_record& d) {
    qsl_state& s = g_qsl_device;
    // The mapper's start: modules found and tested, one range over the
    // whole space, nothing allocated.
    qsl_module_detect(s.modules);
    if (s.modules.count) qsl_module_selftest(s.modules, false);
    // The map has to be reset before fill_units further down, which takes the communication half
    // and the hardware settings from it.
    qsl_map_reset(s);
    qsl_exception_defaults(s);
    counter_init(cc_qsl);
    // Cleared before the probe below, which therefore returns 1 without polling a unit. Power
    // counts as present until the modules have been loaded.
    s.loaded = false;
    fill_units(s);
    // The mode is set directly, not through qsl_set_mode, so start-up sends no switch to the
    // units.
    s.mode = qsl_mode_down;
    s.units.mode = 0;
    s.steps = 0;
    s.power = qsl_probe() != 0;
    if (!qsl_present()) d.title = "";
}

void qsl_fill_units(qsl_state& s) { fill_units(s); }

void qsl_set_mode(int mode) {
    qsl_state& s = g_qsl_device;
    // The slots are filled before the switch so that the units get the configuration of the
    // present map and not that of the last switch.
    fill_units(s);
    qsl_units_switch(s.units, mode);
    s.mode = mode;
    // Switching into emulation loads the modules with their configuration.
    if (mode != qsl_mode_down) s.loaded = true;
    s.units.polling = s.loaded;
}

int qsl_probe() {
    qsl_state& s = g_qsl_device;
    if (!s.loaded) return 1;
    s.units.polling = true;
    // The poll can change the mode: power_fail runs inside it and puts the device Down, so s.mode
    // may differ after the call.
    return qsl_units_poll(s.units, s.mode == qsl_mode_up ? 1 : 0, power_fail, nullptr);
}

bool qsl_present() { return g_qsl_device.modules.count > 0; }

void qsl_step(int) {
    qsl_state& s = g_qsl_device;
    // While StandBy waits in Down, power is probed at each step, without the time limit below.
    // Once it is back the device goes Up and this branch rests.
    if (s.standby && s.mode != qsl_mode_up) {
        s.power = qsl_probe() != 0;
        if (s.power) qsl_set_mode(qsl_mode_up);
    }
    const uint32_t now = pass_ticks_ms();
    // The count goes up at each step, whether or not the time has come, and passes the limit at
    // the eleventh. The signed difference survives the wrap of the tick counter: with now at 0x10
    // and the next probe at 0xFFFFFFF0 it is 32, so the probe is due.
    if (++s.steps > probe_after_steps && int32_t(now - s.next_probe_ms) >= 0) {
        s.power = qsl_probe() != 0;
        s.steps = 0;
        s.next_probe_ms = now + probe_interval_ms;
    }
}

std::string qsl_state_text(int* attribute) {
    const qsl_state& s = g_qsl_device;
    *attribute = 0;
    // The order gives the priority: a missing configuration hides a power loss, and a power loss
    // hides the mode.
    if (!s.loaded) return "not configured       ";
    if (!s.power) return "POWER DOWN           ";
    if (s.mode == qsl_mode_up) {
        *attribute = 2;
        return "running              ";
    }
    if (s.standby) return "system standby       ";
    return "system down          ";
}

std::string qsl_system_store_lines() {
    const qsl_state& s = g_qsl_device;
    // The StandBy flag is tested first because it holds in both modes; a device waiting in Down
    // for power is still stored as STANDBY. The second newline becomes a blank line after the
    // item.
    std::string line = s.standby ? "SYSTEM.MODE STANDBY" : s.mode == qsl_mode_up ? "SYSTEM.UP" : "SYSTEM.DOWN";
    return line + "\n\n";
}

// --- errors ---------------------------------------------------------------------

void qsl_set_error(int code, uint32_t address, uint32_t access_class) {
    qsl_state& s = g_qsl_device;
    s.error.code = code;
    s.error.address = address;
    s.error.access_class = access_class;
    // A verify error (15) leaves the mode alone, a power failure (128) does not. An error recorded
    // while the switch Down is running replaces the code, but going_down keeps it from starting
    // another switch.
    if (code >= qsl_err_power && !s.error.going_down) {
        s.error.going_down = true;
        if (s.mode != qsl_mode_down) qsl_set_mode(qsl_mode_down);
        s.error.going_down = false;
    }
}

const char* qsl_error_key(int code) {
    switch (code) {
        case qsl_ok: return "";
        case qsl_err_running: return "#emu_errrun";
        case qsl_err_verify: return "#emu_errverify";
        case qsl_err_power: return "#emu_errpwrf";
        case qsl_err_config: return "#emu_errcnf";
        case qsl_err_memory: return "#emu_errsysm";
        // Codes without a key of their own end here, such as 6 for a request while Up and 13 for
        // no module. The number in the message's parameter tells them apart.
        default: return "#emu_errfatal";
    }
}

void qsl_raise_error() {
    const qsl_error_state& e = g_qsl_device.error;
    char detail[32];
    // The parameter is the failing address for a verify error and otherwise the code as two hex
    // digits, so 13 reads "0D".
    if (e.code == qsl_err_verify) std::snprintf(detail, sizeof detail, "%s", qsl_address_text(e.address, e.access_class).c_str());
    else std::snprintf(detail, sizeof detail, "%02X", unsigned(e.code & 0xFF));
    msg_set_param(0, detail);
    raise_message(qsl_error_key(e.code));
}

// --- addresses ---------------------------------------------------------------------

bool qsl_class_of(const std::string& prefix, uint32_t* access_class) {
    std::string p;
    // The cast is needed because toupper is undefined for negative char values.
    for (char c : prefix) p += char(std::toupper(static_cast<unsigned char>(c)));
    if (p == "C") {
        *access_class = qsl_class_target;
        return true;
    }
    if (p.size() == 3 && p[0] == 'E' && p[1] >= '1' && p[1] <= '9' && (p[2] == 'L' || p[2] == 'H')) {
        // Halves count from 1 with L before H: E1L is 1, E1H is 2, E3L is 5 and E9H is 18.
        // qsl_address_text undoes this.
        const uint32_t n = uint32_t(p[1] - '0');
        *access_class = qsl_module_class + 2 * n - (p[2] == 'L' ? 1 : 0);
        return true;
    }
    return false;
}

std::string qsl_address_text(uint32_t offset, uint32_t access_class) {
    char text[32];
    if ((access_class & ~0xFFu) == qsl_module_class && (access_class & 0xFF) != 0) {
        const uint32_t half = access_class & 0xFF;
        // Half 5 gives (5 + 1) / 2 = 3 and is odd, so E3L; half 6 also gives 3 and is even, so
        // E3H. The two blanks in the other form keep both at twelve characters.
        std::snprintf(text, sizeof text, "E%u%c:%08X", unsigned((half + 1) / 2), (half & 1) ? 'L' : 'H', unsigned(offset));
    } else {
        std::snprintf(text, sizeof text, "  C:%08X", unsigned(offset));
    }
    return text;
}

qsl_address qsl_parse_address(bool range_allowed, bool optional) {
    interp_state& in = interp();
    qsl_address a;
    while (in.buffer[in.scan] == ' ' || in.buffer[in.scan] == '\t') ++in.scan;
    const char c0 = in.buffer[in.scan];
    // The end of the line or the slash of an option means that no address was given. If that is
    // allowed, the result keeps kind 0.
    if (c0 == 0 || c0 == '\n' || c0 == '/') {
        if (!optional) raise_cmd_error("##cbf_morearg");
        args_value_checked(uint32_t(tm_empty) | uint32_t(tm_int) | uint32_t(av_options));
        return a;
    }
    const char* p = in.buffer + in.scan;
    int i = 0;
    while (p[i] && p[i] != ' ' && p[i] != ',' && p[i] != '/' && p[i] != ':' && i < 8) ++i;
    // A colon within the first characters marks a class prefix. For "E1L:1000" i is 3 and the scan
    // moves on by 4, so the evaluator sees just the number. An unknown prefix is an error and is
    // not tried as an expression; without a colon the class stays the target.
    if (p[i] == ':') {
        if (i > 4 || !qsl_class_of(std::string(p, size_t(i)), &a.access_class)) raise_cmd_error("##qsl_wrongaccess");
        in.scan += i + 1;
    }
    uint32_t flags = uint32_t(tm_empty) | uint32_t(tm_int) | uint32_t(av_options);
    if (range_allowed) flags |= uint32_t(tm_range);
    const uint32_t type = args_value_checked(flags);
    const expr_value& r = par_result().value;
    if (type & tm_empty) {
        if (!optional) raise_cmd_error("##cbf_morearg");
        return a;
    }
    if (type & tm_range) {
        // A range must have exactly a start and an end. Equal ends are accepted, an end below the
        // start is not.
        if (r.r.elnumber != 2) raise_cmd_error("##cbf_simplerange");
        a.kind = 2;
        a.start = uint32_t(r.r.elemente[0]);
        a.end = uint32_t(r.r.elemente[1]);
        if (a.end < a.start) raise_value_too_small();
        return a;
    }
    a.kind = 1;
    a.start = a.end = uint32_t(args_value_number());
    return a;
}

// --- the access layer ------------------------------------------------------------------

namespace {

// Target addresses reach module memory through the map's allocated ROM
// ranges; module-class addresses reach their half directly.
qsl_translation translate(qsl_state& s, uint32_t address, uint32_t access_class) {
    if (access_class != qsl_class_target) return qsl_translate(s.modules, address, access_class);
    qsl_translation t;
    address_value in{}, out{};
    in.offset = address;
    uint32_t length = 0;
    // Without an allocated range the result stays not found, which the callers treat as a case of
    // its own and not as an error.
    if (!(map_translate_address(s.map, in, out, &length) & map_translated)) return t;
    t.found = 1;
    t.address = out.offset;
    // The map's mode replaces the target class; it carries the half and the lanes that
    // qsl_request_memory unpacks.
    t.access_class = out.mode;
    t.limit = length;
    return t;
}

}  // namespace

int qsl_request_memory(uint8_t code, uint32_t address, uint32_t access_class, uint32_t length, uint8_t* data) {
    qsl_state& s = g_qsl_device;
    if (s.mode == qsl_mode_up) return qsl_err_not_accessible;
    const qsl_translation t = translate(s, address, access_class);
    if (!t.found) {
        if (code == qrq_read) {
            static constexpr uint8_t dead[] = {0xDE, 0xAD};
            // The byte follows the parity of the address, not the position in the buffer, so the
            // pattern runs on across pieces: three bytes from 0x1001 are AD DE AD.
            for (uint32_t k = 0; k < length; ++k) data[k] = dead[(address + k) & 1];
        }
        return qsl_ok;
    }
    const int half = int(t.access_class & 0xFF);
    const uint32_t high = (t.access_class >> 16) & 0xFF;
    // The half is in the low byte and the lanes are in bits 16 to 23, counted above 0x20: 0x22
    // means two lanes, 0x20 or less means one.
    const int lanes = high > 0x20 ? int(high - 0x20) : 1;
    const int r = qsl_module_data_request(s.modules, code, half, lanes, t.address, length, data);
    // A module result of 0 becomes a code of its own, so that qsl_ok stays the one result for
    // success.
    return r == 0 ? qsl_err_no_module : r;
}

namespace {

// The piece of a transfer at the address: up to the translation's limit.
uint32_t piece_length(uint32_t address, uint32_t access_class, uint32_t left) {
    const qsl_translation t = translate(g_qsl_device, address, access_class);
    uint32_t n = left;
    // A limit of 0 sets no bound. The piece is therefore at least one byte while something is
    // left, which the loops in qsl_read and qsl_write need to move on.
    if (t.found && t.limit) n = std::min(n, t.limit);
    // Outside module memory the pattern is made in pieces of one page.
    return std::min<uint32_t>(n, 0x10000);
}

}  // namespace

int qsl_read(uint32_t address, uint32_t access_class, uint8_t* buffer, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        const uint32_t at = address + done;
        const uint32_t n = piece_length(at, access_class, length - done);
        const int r = qsl_request_memory(qrq_read, at, access_class, n, buffer + done);
        if (r != qsl_ok) {
            // The recorded address is the start of the failing piece. Bytes of earlier pieces are
            // already in the buffer.
            qsl_set_error(r, at, access_class);
            return r;
        }
        done += n;
        // At 0xFFFFF000 a piece of 0x1000 bytes sums to 0, which is below the start. The loop ends
        // there instead of going on at address 0, and the result is still qsl_ok.
        if (at + n < at) break;  // the top of the address space
    }
    return qsl_ok;
}

int qsl_write(uint32_t address, uint32_t access_class, const uint8_t* data, uint32_t length, bool verify) {
    uint32_t done = 0;
    std::vector<uint8_t> piece, back;
    while (done < length) {
        const uint32_t at = address + done;
        const uint32_t n = piece_length(at, access_class, length - done);
        // The request takes a pointer to writable bytes, so it gets a copy; the comparison below
        // uses the caller's data.
        piece.assign(data + done, data + done + n);
        int r = qsl_request_memory(qrq_write, at, access_class, n, piece.data());
        if (r == qsl_ok && verify) {
            back.assign(n, 0);
            r = qsl_request_memory(qrq_read, at, access_class, n, back.data());
            if (r == qsl_ok) {
                const auto diff = std::mismatch(back.begin(), back.end(), data + done);
                if (diff.first != back.end()) {
                    // This returns at once because the general path below would record the start
                    // of the piece. A difference at index 5 of a piece at 0x2000 is recorded as
                    // 0x2005.
                    qsl_set_error(qsl_err_verify, at + uint32_t(diff.first - back.begin()), access_class);
                    return qsl_err_verify;
                }
            }
        }
        if (r != qsl_ok) {
            qsl_set_error(r, at, access_class);
            return r;
        }
        done += n;
        if (at + n < at) break;
    }
    return qsl_ok;
}

void qsl_finish(int result) {
    // The message is built from the recorded state and not from the argument, so the result must
    // come from a call that records its failure, as qsl_read and qsl_write do. qsl_request_memory
    // by itself does not.
    if (result != qsl_ok) qsl_raise_error();
}

}  // namespace ksx
