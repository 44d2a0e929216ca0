/*
 * Parses the VCO and TrBus commands, keeps their settings in one module object, and turns changes
 * into simulator clock calls or link requests to the probe. The handlers that change settings
 * parse their arguments first, stop when args_end reports a preview, and only then touch the
 * state. A new frequency goes through vco_set; bus settings are stored first, and trbus_send
 * derives the whole bus byte from them. trbus_availability must run before a TrBus keyword is
 * looked up, because it unlocks records and offers items. The windows read the same state, while
 * the hardware report reads the probe's configuration memory.
 */
#include "debug/vco_trbus.h"

#include <cstdio>
#include <cstring>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/backend_select.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/system_modes.h"
#include "expr/arg_values.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

// Defaults for the service table: the actions do nothing, and the queries answer 0 or false.
void no_sim_clock_set(int, uint64_t) {}
uint64_t no_sim_clock(int) { return 0; }
void no_rebuild() {}
bool no_bus(debugger_state&) { return false; }
void no_apply(debugger_state&) {}

// The services member copies default_vco_trbus_services, which is defined further down. That works
// because the table holds only function addresses and is constant-initialized, before this
// object's own initializer runs.
vco_trbus_module g_vco_trbus;

debugger_state& debugger_of_call(const cmd_call& call) { return debugger_for_call(call); }
bool simulator(const debugger_state& d) { return (d.backend.flags & bf_simulator) != 0; }

std::string frequency_text(uint64_t hz) {
    char text[32];
    const int n = format_frequency(text, hz);
    return std::string(text, size_t(n));
}

void show_frequency() { msg_show_command_info(vco_frequency_text().c_str()); }

// --- VCO -------------------------------------------------------------------------------------

uint32_t read_frequency(const vco_state& v) {
    uint64_t hz = 0;
    args_frequency_in_range(&hz, v.lower, v.upper);
    return uint32_t(hz);
}

void vco_frequency_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    vco_state& v = vco_trbus().vco;
    const uint32_t hz = read_frequency(v);
    if (args_end() == exec_preview) return;
    show_frequency();
    vco_set(d, hz);
    show_frequency();
}

// Takes the bus clock and sets the core clock that yields it: with ratio 4, a bus of 25 MHz asks
// vco_set for 100 MHz, which divides again for clock 1.
void vco_bus_frequency_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    if (!simulator(d)) raise_cmd_error("##cbf_lockcomm");
    vco_state& v = vco_trbus().vco;
    const uint32_t hz = read_frequency(v);
    if (args_end() == exec_preview) return;
    // The product is formed in 64 bits because a 2 GHz bus times ratio 256 passes 32 bits. The
    // check against the 32-bit upper limit makes the narrowing below lossless.
    const uint64_t core = uint64_t(hz) * v.ratio;
    if (core > v.upper) raise_cmd_error("##cbf_valtoolarge");
    show_frequency();
    vco_set(d, uint32_t(core));
    show_frequency();
}

// Serves UP and DOWN; a record value of 1 means down. Without an argument the step is 1 MHz, so UP
// takes 10 MHz to 11 MHz. The sum is signed and 64 bits wide, so that a result below zero or past
// 32 bits can be seen and ignored.
void vco_step_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    vco_state& v = vco_trbus().vco;
    uint64_t step = 0;
    if (args_frequency(&step) == 0) step = vco_step_default;
    if (args_end() == exec_preview) return;
    const int64_t now = int64_t(v.frequency);
    const int64_t next = call.rec.value ? now - int64_t(step) : now + int64_t(step);
    // A result of 0 or below (or beyond what the clock word holds) is ignored.
    if (next <= 0 || next > int64_t(UINT32_MAX)) return;
    show_frequency();
    vco_set(d, uint32_t(next));
    show_frequency();
}

void vco_ratio_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    if (!simulator(d)) raise_cmd_error("##cbf_lockcomm");
    args_value(" <ratio> ");
    const int64_t ratio = args_value_number();
    if (ratio < 1) raise_cmd_error("##cbf_valtoosmall");
    if (ratio > 256) raise_cmd_error("##cbf_valtoolarge");
    if (args_end() == exec_preview) return;
    vco_trbus_module& m = vco_trbus();
    // The ratio is stored first because vco_set reads it to work out the bus clock. The unchanged
    // core frequency is set again just for that: at 100 MHz, going from ratio 2 to 4 moves the bus
    // from 50 to 25 MHz.
    m.vco.ratio = uint32_t(ratio);
    vco_set(d, m.vco.frequency);
    m.services.sim_bus_map_rebuild();
}

// The 0 passed to vco_set names no frequency: the simulator takes 10 MHz for it, while a probe is
// sent the 0 and its answer becomes the new frequency.
void vco_reset_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    if (args_end() == exec_preview) return;
    show_frequency();
    vco_set(d, 0);
    show_frequency();
}

std::vector<std::string> vco_window_lines() {
    const vco_trbus_module& m = vco_trbus();
    std::vector<std::string> l;
    l.push_back("frequency: " + frequency_text(m.vco.frequency));
    if (debugger_state* d = debugger_of(debugger_device()); d && simulator(*d)) {
        l.push_back("core:      " + frequency_text(m.services.sim_clock(0)));
        l.push_back("bus:       " + frequency_text(m.services.sim_clock(1)));
        l.push_back("timer:     " + frequency_text(m.services.sim_clock(2)));
        l.push_back("ratio:     " + std::to_string(m.vco.ratio));
    }
    return l;
}

// Draws the lines from the top and clears what a longer drawing left to the right and below. The
// longest line, at least 1, and the line count become the window's content size.
int draw_lines(window_record* w, const std::vector<std::string>& lines) {
    win_select_region(region_scroll_all);
    out_attribute(0);
    int width = 1;
    for (size_t i = 0; i < lines.size(); ++i) {
        out_position(0, int(i));
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(' ');
        width = std::max(width, int(lines[i].size()));
    }
    out_position(0, int(lines.size()));
    win_clear_to_region_bottom();
    w->content_height = int(lines.size());
    w->content_width = width;
    return 1;
}

int vco_draw(window_record* w) { return draw_lines(w, vco_window_lines()); }

void open_view(int (*draw)(window_record*)) {
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, 0);
    if (!w) return;
    w->on_draw = draw;
    // Each prepare pass marks the window for redraw, so the text follows the state without the
    // commands having to notify the window.
    w->on_prepare = [](window_record* x) { x->update_flags |= wu_redraw; };
    draw(w);
    win_output_done();
}

void vco_view_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_view(vco_draw);
}

constexpr command_record vco_table[] = {
    cmd_header(),
    cmd_command("VIEW", vco_view_command, "emu:vco"),
    cmd_command({"F", "FREQUENCY"}, vco_frequency_command, "emu:vco"),
    cmd_command("CLOCK", vco_frequency_command, "emu:vco"),
    cmd_command({"BF", "BUSFREQUENCY"}, vco_bus_frequency_command, "emu:vco"),
    cmd_command({"U", "UP"}, vco_step_command, "emu:vco").param(0),
    cmd_command({"D", "DOWN"}, vco_step_command, "emu:vco").param(1),
    cmd_command({"R", "RATIO"}, vco_ratio_command, "emu:vco"),
    cmd_command({"RES", "RESET"}, vco_reset_command, "emu:vco"),
    cmd_end(),
};

void vco_group_command(const cmd_call& call) {
    parse_push(call.rec.table());
    if (interp().token == tok_final) {
        vco_view_command(call);
        return;
    }
    cmd_dispatch_keyword_in(call.rec.table());
}

// --- TrBus ------------------------------------------------------------------------------------

enum trbus_switch : uint32_t {
    sw_break = 1,
    sw_abreak,
    sw_atrigger,
    sw_go,
    sw_named_break = 0x10,  // BREAK rather than BUSA: offered only by some probes
};

// BREAK and BUSA address the same switch: BREAK has the value 0x11, and trbus_switch_command
// strips 0x10 to get the 1 of BUSA.
constexpr command_record trbus_set_items[] = {
    cmd_header(),
    cmd_value("BUSA", sw_break),
    cmd_value("BREAK", sw_break + sw_named_break),
    cmd_value("ABREAK", sw_abreak),
    cmd_value("ATRIGGER", sw_atrigger),
    cmd_end(),
};
constexpr command_record trbus_out_items[] = {
    cmd_header(),
    cmd_value("BUSA", sw_break),
    cmd_value("BREAK", sw_break + sw_named_break),
    cmd_value("ABREAK", sw_abreak),
    cmd_value("ATRIGGER", sw_atrigger),
    cmd_value("GO", sw_go),
    cmd_end(),
};
// LEVEL and EDGE name only the kind of triggering and choose its low or falling form; POLARITY +
// can then set bit 0 to get high or rising.
constexpr command_record trbus_modes[] = {
    cmd_header(),
    cmd_value({"L", "LOW"}, trbus_low),
    cmd_value({"H", "HIGH"}, trbus_high),
    cmd_value({"F", "FALLING"}, trbus_falling),
    cmd_value({"R", "RISING"}, trbus_rising),
    cmd_value("LEVEL", trbus_low),
    cmd_value("EDGE", trbus_falling),
    cmd_end(),
};
constexpr command_record trbus_directions[] = {
    cmd_header(),
    cmd_value({"O", "OUT"}, 0),
    cmd_value({"I", "IN"}, 1),
    cmd_end(),
};
constexpr command_record trbus_polarities[] = {
    cmd_header(),
    cmd_symbol("+", "   +     ").param(1),
    cmd_symbol("-", "   -     ").param(2),
    cmd_end(),
};

// A Set or Out switch changed: the probe hears it with the run options,
// the trace and the system settings follow.
void switches_changed(debugger_state& d) {
    emu_send_run_options(d);
    vco_trbus().services.trace_settings_apply(d);
    apply_system_settings(d);
}

// Serves SET and OUT, told apart by the record's value. The unstripped keyword value decides
// whether BREAK is offered, the stripped one picks the flag, so Out.BREAK and Out.BUSA both change
// out_break.
void trbus_switch_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    const bool out = call.rec.value != 0;
    args_need_keyword(out ? trbus_out_items : trbus_set_items);
    const uint32_t named = cmd_last_match()->value;
    const uint32_t item = named & ~sw_named_break;
    trbus_state& b = vco_trbus().bus;
    // Set.ABREAK is never offered; the analyser's items only with an
    // analyser that has them.
    const bool offered = (named & sw_named_break)  ? b.break_offered
                         : item == sw_abreak       ? out && b.analyser_offered
                         : item == sw_atrigger     ? b.analyser_offered
                                                   : true;
    if (!offered) raise_cmd_error("##cbf_lockcomm");
    uint8_t on = 0;
    args_on_off(&on);
    if (args_end() == exec_preview) return;
    bool* flag = nullptr;
    switch (item) {
        case sw_break: flag = out ? &b.out_break : &b.set_break; break;
        case sw_abreak: flag = out ? &b.out_abreak : &b.set_abreak; break;
        case sw_atrigger: flag = out ? &b.out_atrigger : &b.set_atrigger; break;
        // Only GO gets here, and only from the Out list, since the Set list has no such keyword.
        default: flag = &b.out_go; break;
    }
    *flag = on != 0;
    switches_changed(d);
}

void trbus_polarity_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    args_need_keyword(trbus_polarities);
    const bool plus = cmd_last_match()->value == 1;
    if (args_end() == exec_preview) return;
    trbus_state& b = vco_trbus().bus;
    // Changes bit 0 alone, so level or edge stays as it was: + turns falling (2) into rising (3),
    // and - turns high (1) into low (0).
    b.mode = plus ? (b.mode | 1) : (b.mode & ~1);
    trbus_send(d, false);
}

void trbus_mode_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    args_need_keyword(trbus_modes);
    const int mode = int(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    vco_trbus().bus.mode = mode;
    trbus_send(d, false);
}

void trbus_connect_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    args_need_keyword(trbus_directions);
    const bool in = cmd_last_match()->value != 0;
    if (args_end() == exec_preview) return;
    vco_trbus().bus.connect_in = in;
    trbus_send(d, false);
}

void trbus_trigger_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    if (args_end() == exec_preview) return;
    // A pulse is the bus byte sent with the pulse bit and then without it. pulse_sent comes last
    // because a failed send raises an error, and then no pulse is reported.
    trbus_send(d, true);
    trbus_send(d, false);
    vco_trbus().services.pulse_sent(d);
}

// OFF and ARM share this handler, with record values 0 and 1. The setting is stored before sending
// because trbus_send builds the byte from the state.
void trbus_arm_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    if (args_end() == exec_preview) return;
    vco_trbus().bus.armed = call.rec.value != 0;
    trbus_send(d, false);
}

void trbus_reset_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    if (args_end() == exec_preview) return;
    trbus_reset(d);
}

void show_bnc() { msg_show_command_info(vco_trbus().bus.bnc_counter ? "BNC is COUNTER" : "BNC is TRIGGER"); }

void trbus_counter_command(const cmd_call& call) {
    debugger_state& d = debugger_of_call(call);
    trbus_state& b = vco_trbus().bus;
    uint8_t on = b.bnc_counter ? 1 : 0;
    args_on_off(&on);  // omitted: toggles
    if (args_end() == exec_preview) return;
    show_bnc();
    b.bnc_counter = on != 0;
    show_bnc();
    vco_trbus().services.counter_settings_apply(d);
}

const char* on_off(bool v) { return v ? "ON " : "OFF"; }

std::vector<std::string> trbus_window_lines() {
    const trbus_state& b = vco_trbus().bus;
    static const char* const modes[] = {"Low", "High", "Falling", "Rising"};
    std::vector<std::string> l;
    l.push_back(std::string("Set  BREAK ") + on_off(b.set_break) + "  ABREAK " + on_off(b.set_abreak) +
                "  ATRIGGER " + on_off(b.set_atrigger));
    l.push_back(std::string("Out  BREAK ") + on_off(b.out_break) + "  ABREAK " + on_off(b.out_abreak) +
                "  ATRIGGER " + on_off(b.out_atrigger) + "  Go " + on_off(b.out_go));
    l.push_back(std::string("Mode ") + modes[b.mode & 3] + "   Connect " + (b.connect_in ? "In" : "Out") + "   " +
                (b.armed ? "Arm" : "OFF"));
    l.push_back(std::string("level ") + (b.level_high ? "high" : "low") + "  " + b.activity);
    return l;
}

int trbus_draw(window_record* w) {
    // Bit 0x10 is set by trbus_availability, but not with an in-circuit emulator, whose window
    // then shows the stored state without polling.
    if (vco_trbus().bus.view_mode & 0x10)
        if (debugger_state* d = debugger_of(debugger_device())) {
            try {
                trbus_poll(*d);
            } catch (...) {
                // The window shows the last state it had.
            }
        }
    return draw_lines(w, trbus_window_lines());
}

void trbus_view_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_view(trbus_draw);
}

// The records marked starts_locked need a probe with a trigger bus. trbus_availability unlocks
// them by these names, so a rename here must be repeated there.
constexpr command_record trbus_table[] = {
    cmd_header(),
    cmd_command("VIEW", trbus_view_command, "emu:tb"),
    cmd_command("SET", trbus_switch_command, "emu:tb").param(0),
    cmd_command("OUT", trbus_switch_command, "emu:tb").param(1),
    cmd_command("POLARITY", trbus_polarity_command, "emu:tb").starts_locked(),
    cmd_command({"M", "MODE"}, trbus_mode_command, "emu:tb").starts_locked(),
    cmd_command({"C", "CONNECT"}, trbus_connect_command, "emu:tb").starts_locked(),
    cmd_command({"T", "TRIGGER"}, trbus_trigger_command, "emu:tb").starts_locked(),
    cmd_command("OFF", trbus_arm_command, "emu:tb").param(0).starts_locked(),
    cmd_command({"A", "ARM"}, trbus_arm_command, "emu:tb").param(1).starts_locked(),
    cmd_command({"RES", "RESET"}, trbus_reset_command, "emu:tb"),
    cmd_command("COUNTER", trbus_counter_command, "emu:tb"),
    cmd_end(),
};

void trbus_group_command(const cmd_call& call) {
    // Availability is worked out first, so that the lookup below already sees the unlocked records
    // and a view opened here knows whether to poll.
    trbus_availability(debugger_of_call(call));
    parse_push(call.rec.table());
    if (interp().token == tok_final) {
        trbus_view_command(call);
        return;
    }
    cmd_dispatch_keyword_in(call.rec.table());
}

// --- hardware report --------------------------------------------------------------------------

// Accepted with whatever follows, and nothing done.
void no_effect(const cmd_call&) {
    interp_state& ip = interp();
    ip.scan += int(std::strlen(ip.buffer + ip.scan));
    args_end();
}

}  // namespace

const vco_trbus_services default_vco_trbus_services{no_sim_clock_set, no_sim_clock, no_rebuild, no_bus,
                                                    no_bus,           no_apply,     no_apply,
                                                    no_apply};

vco_trbus_module& vco_trbus() { return g_vco_trbus; }

void vco_trbus_reset_state() {
    // A fresh module object would bring the default services back, so the installed ones are
    // carried across.
    const vco_trbus_services services = g_vco_trbus.services;
    g_vco_trbus = vco_trbus_module{};
    g_vco_trbus.services = services;
}

std::string vco_frequency_text() { return "vco frequency: " + frequency_text(vco_trbus().vco.frequency); }

void vco_set(debugger_state& d, uint32_t hz) {
    vco_trbus_module& m = vco_trbus();
    if (simulator(d)) {
        if (hz == 0) hz = vco_sim_default;
        m.vco.frequency = hz;
        m.services.sim_set_clock(0, hz);
        // The ratio is guarded against 0 as a divisor. With 10 MHz and ratio 4, clock 0 gets 10
        // MHz and clock 1 gets 2.5 MHz.
        m.services.sim_set_clock(1, hz / std::max<uint32_t>(m.vco.ratio, 1));
        return;
    }
    link_request& r = link_request_new(d, link_code_vco);
    uint8_t* data = link_data(r);
    // The frequency travels with its highest byte first: 25 MHz is 0x017D7840 and goes out as 01
    // 7D 78 40. The answer is read from the same four bytes in the same order.
    data[0] = uint8_t(hz >> 24);
    data[1] = uint8_t(hz >> 16);
    data[2] = uint8_t(hz >> 8);
    data[3] = uint8_t(hz);
    const uint32_t length = uint32_t(link_field::data) + 4;
    const uint8_t result = link_request_send(d, r, request_length(length, length), int(link_field::data));
    const uint8_t* reply = link_data(r);
    // The answer is copied out and the request's code set to 0 before the result is tested, so the
    // code is cleared on failure too. When the error is raised, the stored frequency keeps its old
    // value.
    const uint32_t taken = uint32_t(reply[0]) << 24 | uint32_t(reply[1]) << 16 | uint32_t(reply[2]) << 8 | reply[3];
    link_set_request_code(r, 0);
    if (result != link_result_done) emu_raise_error(d, result);
    m.vco.frequency = taken;
}

void vco_reset(debugger_state& d) {
    vco_trbus_module& m = vco_trbus();
    // Restores ratio 1 and the probe limits whatever the back-end; the simulator's wider limits
    // replace them below.
    m.vco = vco_state{};
    // Back-ends that are neither simulator nor in-circuit emulator get no request here and keep
    // the frequency 0 of the fresh state.
    if (!simulator(d) && !(d.backend.flags & bf_ice)) return;
    if (simulator(d)) {
        m.vco.lower = vco_sim_lower;
        m.vco.upper = vco_sim_upper;
        m.services.sim_set_clock(2, vco_clock2_hz);
    }
    vco_set(d, 0);
}

uint8_t trbus_byte(const trbus_state& b, bool pulse) {
    // Bit 0 of the mode goes out inverted, and both mode bits move to bits 2 and 3: low gives
    // 0x04, high 0x00, falling 0x0C, rising 0x08. With the defaults (low, out, not armed) the byte
    // is 0x24.
    uint8_t v = uint8_t(((b.mode ^ 1) & 3) << 2);
    if (pulse) v |= trbus_byte_pulse;
    if (b.connect_in) v |= trbus_byte_connect_in;
    if (!b.armed) v |= trbus_byte_not_armed;
    return v;
}

// The byte is rebuilt from the full state at every send, so a caller stores its change first. A
// failure raises the emulator error, but only after the request's code is back at 0.
void trbus_send(debugger_state& d, bool pulse) {
    link_request& r = link_request_new(d, link_code_trigger_bus);
    link_set_request_option(r, trbus_byte(vco_trbus().bus, pulse));
    const uint32_t length = uint32_t(link_field::param1);
    const uint8_t result = link_request_send(d, r, request_length(length, length), int(length));
    link_set_request_code(r, 0);
    if (result != link_result_done) emu_raise_error(d, result);
}

int trigger_bus_pulse(debugger_state& d) {
    if (!(d.backend.flags & (bf_any_controller | bf_module))) return link_result_not_served;
    uint8_t result = link_result_done;
    // The request without the pulse bit goes out even when the one with it failed, so the bit is
    // not left set for want of trying. The first failure is the one kept and returned.
    for (const bool pulse : {true, false}) {
        link_request& r = link_request_new(d, link_code_trigger_bus);
        link_set_request_option(r, trbus_byte(vco_trbus().bus, pulse));
        const uint32_t length = uint32_t(link_field::param1);
        const uint8_t sent = link_request_send(d, r, request_length(length, length), int(length));
        link_set_request_code(r, 0);
        if (sent != link_result_done && result == link_result_done) result = sent;
    }
    if (result != link_result_done) emu_set_error(d, result);
    return result;
}

void trbus_poll(debugger_state& d) {
    trbus_state& b = vco_trbus().bus;
    link_request& r = link_request_new(d, link_code_trigger_bus_poll);
    const uint32_t length = uint32_t(link_field::data) + 4;
    const uint8_t result = link_request_send(d, r, request_length(uint32_t(link_field::param1), length),
                                             int(link_field::param1));
    const uint8_t status = link_data(r)[0];
    link_set_request_code(r, 0);
    if (result != link_result_done) return;
    // The first successful poll drops its status, level bit included; evaluation begins with the
    // second. A failed poll returns earlier and leaves the state as it was.
    if (!b.polling) {
        b.polling = true;
        return;
    }
    b.level_high = (status & 0x10) != 0;
    if (status & 0x08) {
        b.triggered = true;
        d.trigger_seen = true;
    }
    const uint32_t now = d.services.ticks_ms();
    // The signed difference keeps the comparison right when the millisecond counter wraps: with
    // 0xFFFFFF00 due and 100 now, it is 356 and the step is taken.
    if (int32_t(now - b.activity_due) >= 0) {
        b.activity_due = now + 500;
        // Ten blanks with a single mark, which moves one place per step and from 9 back to 0. It
        // is a star when a poll since the last step saw a trigger, else a dot; clearing triggered
        // starts the next interval.
        b.activity.assign(10, ' ');
        b.activity[size_t(b.activity_position)] = b.triggered ? '*' : '.';
        b.activity_position = (b.activity_position + 1) % 10;
        b.triggered = false;
    }
}

void trbus_availability(debugger_state& d) {
    trbus_state& b = vco_trbus().bus;
    const vco_trbus_services& s = vco_trbus().services;
    const uint32_t hw = d.backend.flags;
    const bool probe_link = (hw & (bf_any_controller | bf_module)) != 0;
    if (probe_link && s.probe_has_trigger_bus(d)) {
        for (const char* name : {"POLARITY", "MODE", "CONNECT", "TRIGGER", "OFF", "ARM"})
            cmd_table_set_locked(trbus_table, name, 0);
        b.view_mode = 11;
    } else {
        b.view_mode = 7;
    }
    // With an in-circuit emulator the poll bit stays clear and the offered flags are left
    // untouched. Otherwise view_mode ends as 27 with a trigger bus or 23 without.
    if (hw & bf_ice) return;
    b.view_mode |= 0x10;
    // Nothing is locked again once offered.
    if (hw & (bf_module | bf_controller)) b.break_offered = true;
    if (s.analyser_trigger_events(d)) b.analyser_offered = true;
}

// Clears only the Set and Out switches; the byte sent here carries the kept mode, direction and
// arming. Without a probe link that send is left out, and the other settings are still applied.
void trbus_reset(debugger_state& d) {
    trbus_state& b = vco_trbus().bus;
    b.set_break = b.set_abreak = b.set_atrigger = false;
    b.out_break = b.out_abreak = b.out_atrigger = b.out_go = false;
    emu_send_run_options(d);
    if (d.backend.flags & (bf_any_controller | bf_module)) trbus_send(d, false);
    vco_trbus().services.trace_settings_apply(d);
    apply_system_settings(d);
}

namespace {

// Bytes of the probe's configuration memory; false when the request failed.
bool configuration_read(debugger_state& d, uint32_t offset, uint8_t* out, uint32_t count) {
    link_request& r = link_request_new(d, link_code_cable_config_read);
    link_set_param(r, 1, offset);
    link_set_param(r, 3, count);
    const uint32_t length = uint32_t(link_field::data) + count;
    const uint8_t result = link_request_send(d, r, request_length(28, length), 28);
    // The bytes are copied before the result is known, so after a false return the buffer's
    // contents must not be used. The caller provides room for count bytes.
    std::memcpy(out, link_data(r), count);
    link_set_request_code(r, 0);
    return result == link_result_done;
}

// The in-circuit emulator's modules as its list names them: a heading per
// module and piggyback, with the detail flag the records of its area.
void emulator_modules_report(debugger_state& d, bool detail, std::vector<std::string>& out) {
    uint8_t types[emulator_module_list_size];
    if (!configuration_read(d, emulator_module_list_offset, types, sizeof types)) return;
    for (int i = 0; i < emulator_module_list_size && types[i] != 0; ++i) {
        out.push_back(hardware_heading(emulator_module_name(types[i]).c_str()));
        if (!detail) continue;
        uint8_t area[hardware_area_size];
        // Module i has its records in area i + 1, so the first one is read at an offset of one
        // area size. A failed read leaves the heading without records and goes on with the next
        // module.
        if (!configuration_read(d, uint32_t(i + 1) * hardware_area_size, area, sizeof area)) continue;
        for (std::string& l : hardware_property_lines(area, emulator_module_naming(types[i])))
            out.push_back(std::move(l));
    }
}

}  // namespace

std::vector<std::string> hardware_report(debugger_state& d, bool detail, bool trace) {
    std::vector<std::string> out;
    if (!(d.backend.flags & (bf_any_controller | bf_module))) return out;
    if (d.backend.flags & bf_ice) {
        emulator_modules_report(d, detail, out);
        if (detail) out.push_back(hardware_closing);
        return out;
    }
    // Module n reads area n. The heading is pushed before the read, so a module whose area cannot
    // be read still shows by name.
    auto module = [&](int n, const char* name) {
        out.push_back(hardware_heading(name));
        uint8_t area[hardware_area_size];
        if (!configuration_read(d, uint32_t(n) * hardware_area_size, area, sizeof area)) return;
        for (std::string& l : hardware_property_lines(area, n)) out.push_back(std::move(l));
    };
    module(1, "CONTROLLER");
    if (trace) module(2, "TRACE");
    if (detail || trace) out.push_back(hardware_closing);
    return out;
}

std::vector<std::string> vco_store_lines() {
    // At 10 MHz the first line reads VCO.FREQUENCY 10000000. with the point as part of the text;
    // the second is empty.
    return {"VCO.FREQUENCY " + std::to_string(vco_trbus().vco.frequency) + ".", ""};
}

constexpr command_record vco_trbus_group_records[] = {
    cmd_group("VCO", vco_table, "emu:vco").calls(vco_group_command).no_softkey(),
    cmd_group({"TB", "TRBUS"}, trbus_table, "emu:tb").calls(trbus_group_command).no_softkey(),
    cmd_end(),
};

constexpr command_record no_effect_records[] = {
    cmd_command({"REF", "REFRESH"}, no_effect, "emu:ref").no_softkey(),
    cmd_command({"SP", "SPOT"}, no_effect, "emu:spot").no_softkey(),
    cmd_command("SHADOW", no_effect, "emu:shadow").no_softkey(),
    cmd_command("EEPROMICE", no_effect, "emu:eepromice").no_softkey(),
    cmd_command("EEPROMHA", no_effect, "emu:eepromha").no_softkey(),
    cmd_end(),
};

constexpr command_record task_no_effect_records[] = {
    cmd_command("ON", no_effect, "emu:task").no_softkey(),
    cmd_command("OFF", no_effect, "emu:task").no_softkey(),
    cmd_command("STOP", no_effect, "emu:task").no_softkey(),
    cmd_command({"NS", "NOSTOP"}, no_effect, "emu:task").no_softkey(),
    cmd_command({"D", "DEBUG"}, no_effect, "emu:task").no_softkey(),
    cmd_command({"ND", "NODEBUG"}, no_effect, "emu:task").no_softkey(),
    cmd_command({"B", "BREAK"}, no_effect, "emu:task").no_softkey(),
    cmd_command({"NB", "NOBREAK"}, no_effect, "emu:task").no_softkey(),
    cmd_command({"SEL", "SELECT"}, no_effect, "emu:task").no_softkey(),
    cmd_command({"L", "LIST"}, no_effect, "emu:task").no_softkey(),
    cmd_end(),
};

}  // namespace ksx
