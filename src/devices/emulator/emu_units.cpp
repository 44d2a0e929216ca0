/*
 * Keeps one shared state for the emulator's small units and turns it into request records. A
 * caller changes a setting in the state, then calls the matching send step, which encodes a record
 * and passes it through the link's function pointers to a module address or to the emulator. The
 * pod and the adapter need a scan first, because their addresses come from it. The exception
 * lines, PULSE and the polarity of PULSE2 share one set-up record, so a change to one sends them
 * together. The store functions turn the same state back into command lines.
 */
#include "devices/emulator/emu_units.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "core/timing.h"
#include "devices/device_text.h"

namespace ksx {
namespace {

// Until emu_units_reset_state has run, the link's pointers are null: flags read as 0, module
// requests end with code 255 and emulator requests return 0.
emu_units_state g_emu_units;

// The link's self pointer leads into the state it belongs to, so it must be set again after the
// state is assigned. emu_exception_unit_present compares it with the sim's address to tell whether
// the simulation is in use.
void install_simulated(emu_units_state& s) {
    emu_units_sim_from_text(s.sim, std::getenv("KSX_EMU_MODULES"));
    s.link.scan = emu_units_sim_scan;
    s.link.module_request = emu_units_sim_module_request;
    s.link.emu_request = emu_units_sim_emu_request;
    s.link.self = &s.sim;
}

uint32_t flags() { return g_emu_units.link.hardware_flags ? g_emu_units.link.hardware_flags() : 0; }

// Byte 12 of the record holds the reply code. Without an address or a link it becomes 255, so a
// caller that tests for 1 sees a refusal.
void module_send(int32_t address, std::vector<uint8_t>& r, uint32_t length) {
    if (address < 0 || !g_emu_units.link.module_request) {
        r[12] = 255;
        return;
    }
    g_emu_units.link.module_request(g_emu_units.link.self, address, r.data(), length);
}

// A missing link gives 0 and reports no error. Another result than 1 from the link is reported
// here, so callers just stop on it.
int emu_send(std::vector<uint8_t>& r, uint32_t length) {
    if (!g_emu_units.link.emu_request) return 0;
    const int result = g_emu_units.link.emu_request(g_emu_units.link.self, r.data(), length);
    if (result != 1 && g_emu_units.link.set_error) g_emu_units.link.set_error(result);
    return result;
}

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void put16(std::vector<uint8_t>& r, size_t at, uint32_t v) {
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& r, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) r[at + size_t(k)] = uint8_t(v >> (8 * k));
}
void put64(std::vector<uint8_t>& r, size_t at, int64_t v) {
    for (int k = 0; k < 8; ++k) r[at + size_t(k)] = uint8_t(uint64_t(v) >> (8 * k));
}
int64_t get64(const std::vector<uint8_t>& r, size_t at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | r[at + size_t(k)];
    return int64_t(v);
}

// The buffer has at least 160 bytes even for a shorter request, because trpod_update reads bytes
// 144 and 145 after a request of length 16. The length that is sent is passed separately.
std::vector<uint8_t> record(uint8_t code, uint32_t length) {
    std::vector<uint8_t> r(std::max<uint32_t>(length, eur_data_at + 16), 0);
    r[8] = code;
    return r;
}

std::string time10(int64_t t) {
    char b[16] = {};
    b[format_time10(b, t)] = 0;
    return b;
}

}  // namespace

emu_units_state& emu_units() { return g_emu_units; }

// Only the flags, error and refresh hooks survive. The module_pulse and system_down hooks are
// dropped with the rest of the link and do nothing until they are installed again.
void emu_units_reset_state() {
    const emu_unit_link keep = g_emu_units.link;
    g_emu_units = emu_units_state{};
    g_emu_units.link.hardware_flags = keep.hardware_flags;
    g_emu_units.link.set_error = keep.set_error;
    g_emu_units.link.changed = keep.changed;
    install_simulated(g_emu_units);
}

// The simulated unit stands for emulator hardware with the unit when the
// debugger's back-end has none.
bool emu_exception_unit_present() {
    return (flags() & emu_flag_exception_unit) != 0 || (g_emu_units.link.self == &g_emu_units.sim && g_emu_units.sim.unit);
}

// --- trigger pod ---------------------------------------------------------------------------

void emu_units_scan() {
    // Both stay -1 when no scan function is linked, which the send steps take as absent.
    int32_t t = -1, a = -1;
    if (g_emu_units.link.scan) g_emu_units.link.scan(g_emu_units.link.self, &t, &a);
    g_emu_units.trpod_address = t;
    g_emu_units.target_address = a;
}

// Times count 12800 to the microsecond. From 1280 up, the register counts down from 0xFFFF in
// steps of 128, or of 1280 from 1280000 on: 2000 gives n = 15, register 0xFFF0 and a realised time
// of 1920. A realised time encodes to itself in the same mode, so repeated sends do not make it
// drift.
int64_t trpod_encode_time(uint8_t mode, int64_t t, uint8_t* range, uint16_t* reg) {
    if (t >= 1280) {
        const int64_t unit = t < 1280000 ? 128 : 1280;
        *range = t < 1280000 ? 0 : 1;
        int64_t n = t / unit;
        // Reached only in the coarse range, since the fine one ends at n = 9999. The longest time
        // is thus 32767 * 1280, about 3.28 ms.
        if (n > 0x7FFF) n = 0x7FFF;
        *reg = uint16_t(0xFFFF - n);
        return n * unit;
    }
    *range = 2;
    int64_t g = 0;
    int64_t realised = 0;
    // Short times become a count of register shifts, and SHORTER has two steps built in. With a
    // step of 115, a time of 500 gives g = 2, register 0x1FFF and 460 realised; a time of 0 still
    // realises 230. The other modes use a step of 121, so 500 gives g = 4, register 0x07FF and
    // 484.
    if (mode == tpm_shorter) {
        const int64_t unit = 12800 * 9 / 1000;
        g = t / unit - 2;
        if (g < 0) g = 0;
        realised = (g + 2) * unit;
    } else {
        const int64_t unit = 12800 * 9 / 950;
        g = t / unit;
        if (g < 0) g = 0;
        realised = g * unit;
    }
    *reg = uint16_t(g >= 15 ? 0 : 0x7FFF >> g);
    return realised;
}

void trpod_send() {
    trpod_settings& p = g_emu_units.trpod;
    uint8_t range = 0;
    uint16_t reg = 0;
    // The rounded time replaces the requested one before the address check, so the setting shows a
    // realisable time even without a pod.
    p.time = trpod_encode_time(p.mode, p.time, &range, &reg);
    if (g_emu_units.trpod_address < 0) return;
    std::vector<uint8_t> r = record(eur_trpod_setup, eur_trpod_setup_length);
    r[16] = uint8_t(p.data_mask);
    r[17] = uint8_t(~p.data);
    r[18] = uint8_t(p.clock_mask);
    r[19] = uint8_t(~p.clock);
    // Mode in bits 0 to 2, range in bits 3 to 5, then the two polarities. After a reset the mode
    // is 0, the range 2 and the clock polarity 1, which gives 0x50.
    r[20] = uint8_t((p.mode & 7) | (range & 7) << 3 | (p.clock_polarity ? 0x40 : 0) | (p.data_polarity ? 0x80 : 0));
    put16(r, 21, reg);
    r[23] = p.enabled ? 0xFF : 0;
    r[24] = 0xFF;
    module_send(g_emu_units.trpod_address, r, eur_trpod_setup_length);
}

// The scan comes first because trpod_send sends to the address it finds.
void trpod_reset() {
    emu_units_scan();
    g_emu_units.trpod = trpod_settings{};
    trpod_send();
}

void trpod_update(uint32_t now_ms) {
    trpod_settings& p = g_emu_units.trpod;
    if (g_emu_units.trpod_address < 0) return;
    std::vector<uint8_t> r = record(eur_trpod_status, eur_status_length);
    module_send(g_emu_units.trpod_address, r, eur_status_length);
    p.status = r[144];
    // The hit is latched across calls, so one that falls between two strip steps still shows at
    // the next step.
    if (r[145]) p.hit = 1;
    // The signed difference keeps the comparison right when the millisecond counter wraps.
    if (int32_t(now_ms - p.strip_due_ms) < 0) return;
    p.strip_due_ms = now_ms + 500;
    // Moves the nine newer marks one place left and leaves the terminator in strip[10] alone.
    std::memmove(p.strip, p.strip + 1, 9);
    p.strip[9] = p.hit ? char(5) : ' ';
    p.hit = 0;
}

namespace {
std::string pattern_text(uint32_t value, uint32_t mask) {
    char b[48] = {};
    b[format_binary_mask_0y(b, value & 0xFF, mask & 0xFF)] = 0;
    return b;
}
}  // namespace

std::vector<std::string> trpod_store_lines() {
    if (g_emu_units.trpod_address < 0) return {};
    const trpod_settings& p = g_emu_units.trpod;
    // RESET leads so that the file replays from the defaults, and MODE precedes TIME because the
    // rounding of the time depends on the mode.
    std::vector<std::string> l = {
        "TRPOD.RESET",
        std::string("TRPOD.MODE ") + trpod_mode_names[p.mode & 7],
        "TRPOD.DATA " + pattern_text(p.data, p.data_mask),
        p.data_polarity ? "TRPOD.DATAPOL - " : "TRPOD.DATAPOL + ",
        "TRPOD.CLOCK " + pattern_text(p.clock, p.clock_mask),
        p.clock_polarity ? "TRPOD.CLOCKPOL - " : "TRPOD.CLOCKPOL + ",
        "TRPOD.TIME " + time10(p.time),
    };
    // No OFF line is needed, since the RESET above leaves the pod off.
    if (p.enabled) l.push_back("TRPOD.ON");
    l.push_back("");
    return l;
}

// --- target adapter ---------------------------------------------------------------------------

void target_send_options() {
    std::vector<uint8_t> r = record(eur_target_options, eur_target_options_length);
    r[16] = g_emu_units.target.map ? 0xFF : 0;
    r[17] = g_emu_units.target.reset_out ? 0xFF : 0;
    module_send(g_emu_units.target_address, r, eur_target_options_length);
}

// An empty image counts as success and sends nothing. Otherwise a block of length 0 closes the
// transfer: 5000 bytes go as 4096 at 0, 904 at 4096 and 0 at 8192.
bool target_send_logic(const std::vector<uint8_t>& image) {
    if (image.empty()) return true;
    bool all = true;
    const uint32_t size = uint32_t(image.size());
    uint32_t blocks = 0;
    for (uint32_t at = 0;; at += eur_block_max) {
        const uint32_t n = at < size ? std::min(eur_block_max, size - at) : 0;
        std::vector<uint8_t> r = record(eur_target_block, eur_data_at + n);
        put32(r, 16, at);
        put32(r, 20, n);
        if (n) std::memcpy(r.data() + eur_data_at, image.data() + at, n);
        module_send(g_emu_units.target_address, r, eur_data_at + n);
        // A refused block is reported and remembered, but the remaining blocks and the closing one
        // are still sent. Without an adapter the code is 255 for each block.
        if (r[12] != 1) {
            all = false;
            if (g_emu_units.link.set_error) g_emu_units.link.set_error(r[12]);
        }
        if (n == 0) break;
        ++blocks;
    }
    (void)blocks;
    return all;
}

// --- exception unit and pulse generators ---------------------------------------------------------

void exception_send() {
    exception_settings& x = g_emu_units.exception;
    const pulse_settings& p = g_emu_units.pulse;
    int active = 0;
    for (uint8_t a : x.activate) active += a ? 1 : 0;
    // Summary codes: 0 none on, 1 all on, 2 some on.
    x.activate_summary = uint8_t(active == 0 ? 0 : active == 4 ? 1 : 2);
    const int enabled = (x.enable[0] ? 1 : 0) + (x.enable[1] ? 1 : 0);
    x.enable_summary = uint8_t(enabled == 0 ? 0 : enabled == 2 ? 1 : 2);
    // The mark is clear only with the unit on, no line activated, both enables on and no pulse
    // kind chosen.
    x.state_mark = !(x.enabled && active == 0 && enabled == 2 && x.kind == xk_off);
    if (g_emu_units.link.changed) g_emu_units.link.changed();
    if (!emu_exception_unit_present()) return;
    std::vector<uint8_t> r = record(eur_exception, eur_setup_length);
    r[9] = 0;
    // There is one generator for both groups. A chosen exception pulse kind takes it over with its
    // own width and period; with OFF it runs on the PULSE settings.
    const bool own = x.kind != xk_off;
    put64(r, 144, own ? x.width : p.width);
    put64(r, 152, own ? x.period : p.period);
    r[160] = x.enabled ? x.kind : 0;
    r[161] = own ? (x.enabled ? x.period_on : 0) : uint8_t(p.period_on | 2);
    r[162] = p.polarity;
    r[163] = g_emu_units.pulse2.polarity;
    // While the unit is off these bytes stay 0 from record(), but the settings themselves are kept
    // for the next ON.
    if (x.enabled) {
        for (int k = 0; k < 4; ++k) r[164 + size_t(k)] = x.activate[size_t(k)];
        r[168] = x.enable[0];
        r[169] = x.enable[1];
    }
    if (emu_send(r, eur_setup_length) != 1) return;
    // The reply carries the realised times in the same bytes, and they go back to whichever
    // settings supplied them. After a failed request the requested times stay.
    if (own) {
        x.width = get64(r, 144);
        x.period = get64(r, 152);
    } else {
        g_emu_units.pulse.width = get64(r, 144);
        g_emu_units.pulse.period = get64(r, 152);
    }
}

// PULSE and PULSE2 keep their settings. As the kind returns to OFF, the send hands the generator
// back to PULSE.
void exception_reset() {
    if (!emu_exception_unit_present()) {
        exception_lines_reset();
        return;
    }
    g_emu_units.exception = exception_settings{};
    exception_send();
}

void pulse_reset() {
    g_emu_units.pulse = pulse_settings{};
    if (emu_exception_unit_present()) exception_send();
}

void pulse2_reset() {
    g_emu_units.pulse2 = pulse2_settings{};
    if (emu_exception_unit_present()) exception_send();
}

// Byte 9 selects the action: 0 set-up, 1 one pulse of the shared generator, 2 one PULSE2 pulse. No
// width is sent here, as the last set-up gave it.
int pulse_single_shot() {
    std::vector<uint8_t> r = record(eur_exception, eur_single_length);
    r[9] = 1;
    return emu_send(r, eur_single_length);
}

int pulse2_single_shot() {
    std::vector<uint8_t> r = record(eur_exception, eur_single_length);
    r[9] = 2;
    // The set-up record holds only PULSE2's polarity, so the width goes with the shot, in whole
    // microseconds: the default 128000000 is sent as 10000.
    put32(r, 16, uint32_t(g_emu_units.pulse2.width / 12800));
    return emu_send(r, eur_single_length);
}

void exception_hook_noop() {}

bool exception_state_mark() { return g_emu_units.exception.state_mark; }

namespace {
constexpr const char* kind_names[] = {"OFF", "HRESET", "SRESET", "IRQ0", "IRQ7"};
}

std::string exception_settings_text() {
    const exception_settings& x = g_emu_units.exception;
    std::string t = std::string("puls: ") + kind_names[x.kind % 5] + " width:" + time10(x.width);
    if (x.period_on) t += " period:" + time10(x.period);
    return t;
}

std::string pulse_settings_text() {
    const pulse_settings& p = g_emu_units.pulse;
    std::string t = "width:" + time10(p.width);
    if (p.period_on) t += " period:" + time10(p.period);
    return t + " pol: " + (p.polarity ? '-' : '+');
}

std::string pulse2_settings_text() {
    const pulse2_settings& p = g_emu_units.pulse2;
    return "width:" + time10(p.width) + " pol: " + (p.polarity ? '-' : '+');
}

void exception_lines_reset() {
    g_emu_units.lines = exception_lines_settings{};
    // Out of emulation with the default levels.
    if (g_emu_units.link.system_down && (flags() & emu_flag_map_hardware)) g_emu_units.link.system_down();
}

// Answers 1 whenever NMIBREAK is on, even if no pulse function is installed.
int module_nmi_break() {
    if (!g_emu_units.lines.nmibreak) return 0;
    if (g_emu_units.link.module_pulse) g_emu_units.link.module_pulse(1, g_emu_units.lines.nmi_width);
    return 1;
}

std::vector<std::string> exception_lines_store_lines() {
    const uint32_t f = flags();
    if (!(f & (emu_flag_map_hardware | emu_flag_link_monitor))) return {};
    const exception_lines_settings& x = g_emu_units.lines;
    std::vector<std::string> l = {"EXCEPTION.RESET"};
    auto on_off = [](uint8_t v) { return v ? " ON" : " OFF"; };
    if (f & emu_flag_map_hardware) {
        l.push_back(x.reset_polarity ? "EXCEPTION.RESETPOL - " : "EXCEPTION.RESETPOL + ");
        l.push_back(x.nmi_polarity ? "EXCEPTION.NMIPOL - " : "EXCEPTION.NMIPOL + ");
        l.push_back(std::string("EXCEPTION.NMIBREAK") + on_off(x.nmibreak));
    }
    if (f & emu_flag_link_monitor) {
        l.push_back(std::string("EXCEPTION.RESDTR") + on_off(x.resdtr));
        l.push_back(std::string("EXCEPTION.RESRTS") + on_off(x.resrts));
        l.push_back(std::string("EXCEPTION.NMIDTR") + on_off(x.nmidtr));
        l.push_back(std::string("EXCEPTION.NMIRTS") + on_off(x.nmirts));
    }
    l.push_back("");
    return l;
}

std::vector<std::string> exception_store_lines() {
    if (!emu_exception_unit_present()) return exception_lines_store_lines();
    const exception_settings& x = g_emu_units.exception;
    std::vector<std::string> l = {"EXCEPTION.RESET"};
    // RESET turns the unit on, so only the off state needs a line.
    if (!x.enabled) l.push_back("EXCEPTION.OFF");
    // Index 0 of the switches is HRESET, while the names start with OFF, hence k + 1.
    for (int k = 0; k < 4; ++k)
        l.push_back(std::string("EXCEPTION.ACTIVATE ") + kind_names[k + 1] + (x.activate[size_t(k)] ? " ON" : " OFF"));
    for (int k = 0; k < 2; ++k)
        l.push_back(std::string("EXCEPTION.ENABLE ") + kind_names[k + 1] + (x.enable[size_t(k)] ? " ON" : " OFF"));
    l.push_back(std::string("EXCEPTION.PULSE ") + kind_names[x.kind % 5]);
    l.push_back("EXCEPTION.WIDTH " + device_time_text(x.width));
    l.push_back(x.period_on ? "EXCEPTION.PERIOD " + device_time_text(x.period) : "EXCEPTION.PERIOD OFF");
    l.push_back("");
    return l;
}

std::vector<std::string> pulse_store_lines() {
    if (!emu_exception_unit_present()) return {};
    const pulse_settings& p = g_emu_units.pulse;
    // The times without a closing '.', which the time syntax does not take
    // back when the file runs.
    std::string t = "PULSE.PULSE " + time10(p.width);
    if (p.period_on) t += " " + time10(p.period);
    t += p.polarity ? " -" : " +";
    return {t, ""};
}

std::vector<std::string> pulse2_store_lines() {
    if (!emu_exception_unit_present()) return {};
    const pulse2_settings& p = g_emu_units.pulse2;
    return {"PULSE2.PULSE " + time10(p.width) + (p.polarity ? " -" : " +"), ""};
}

}  // namespace ksx
