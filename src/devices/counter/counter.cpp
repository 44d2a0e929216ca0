/*
 * Drives one counter module for several copies of the COUNT group, whose settings and measurement
 * phase sit in their own records while link, presence and BNC flag are shared. counter_apply turns
 * a mode and gate into the module's gate words and a display factor. A gated measurement then runs
 * from start wanted through gate running to result ready, moved on by counter_poll and consumed by
 * counter_result_ready; free-running ones skip the poll and are read directly. Raw counts stay
 * unscaled in the record, and counter_multiplier is applied when a value is shown or returned.
 * Selecting a source takes the module bus first and restarts the measurement last.
 */
#include "devices/counter/counter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/scaled_fmt.h"
#include "core/devices.h"
#include "core/timing.h"

namespace ksx {
namespace {

counter_shared g_counter;

// Back-end flags under which the debugger has no counter module.
constexpr uint32_t no_counter_flags = 0x84u | 0x3f7210u;
constexpr uint32_t emulator_variant_flag = 0x40u;

// Ends the program: the adapter does not answer.
void default_fatal(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::exit(2);
}

// Rebuilds the link from defaults, so network and parallel-port settings are dropped, but carries
// over an installed fatal handler. The link counts as open only if the simulated module is
// present.
void link_simulated(counter_shared& s) {
    auto* fatal = s.link.fatal ? s.link.fatal : default_fatal;
    s.link = counter_link{};
    s.link.open = s.sim.present;
    s.link.request = counter_sim_request;
    s.link.self = &s.sim;
    s.link.fatal = fatal;
}

void install_simulated(counter_shared& s) {
    counter_sim_from_text(s.sim, std::getenv("KSX_COUNTER_MODULE"));
    s.link.fatal = default_fatal;
    link_simulated(s);
}

// A prescaler of zero or below reads as 1, because counter_multiplier divides by it in the period
// and pulse modes.
int32_t bus_prescaler() {
    const int32_t p = devreg().bus_value;
    return p > 0 ? p : 1;
}

const char* bus_label() { return devreg().bus_label; }

uint32_t now_ms() { return ticks_ms(); }

}  // namespace

counter_shared& counters() { return g_counter; }
void counter_link_simulated() { link_simulated(g_counter); }
// An index outside the copies falls back to copy 0, so the reference is valid for any argument,
// but a wrong index silently works on that copy's record.
counter_record& counter_of(int copy) { return g_counter.copies[size_t(copy < 0 || copy >= cc_copies ? 0 : copy)]; }

// Clears the records and the shared flags and reads the environment again. The hooks in the shared
// state, such as backend_flags and trace_source_mask, stay installed.
void counter_reset_state() {
    g_counter.copies = {};
    g_counter.bnc = 0;
    g_counter.present = false;
    g_counter.adapter_tested = false;
    install_simulated(g_counter);
}

// --- requests -----------------------------------------------------------------------------

void counter_send(counter_request& r, uint32_t length) {
    // With the module absent the settings are kept for when it is there.
    if (g_counter.present && g_counter.link.request) g_counter.link.request(g_counter.link.self, r.b.data(), length);
}

// Each 16-bit word holds its part plus one, low word first, so the words 6, 1, 1 mean 5. A word of
// 0 stands for -1 and borrows from the part above: 0, 2, 1 gives 1 * 65536 - 1 = 65535. Only the
// top part is taken as signed 16 bits, which gives the value its sign.
int64_t counter_value_of(const uint8_t* w) {
    const int low = int(w[0] | w[1] << 8) - 1;
    const int middle = int(w[2] | w[3] << 8) - 1;
    const int64_t top = int16_t(uint16_t(int(w[4] | w[5] << 8) - 1));
    return top * 0x100000000ll + int64_t(middle) * 0x10000 + low;
}

void counter_value_put(uint8_t* w, int64_t v) {
    int64_t rest = v;
    for (int k = 0; k < 3; ++k) {
        int64_t part = rest & 0xFFFF;
        // A part of 0xFFFF plus one does not fit in the word, so it is stored as -1 (word 0) and
        // the next part grows by one. For 65535 the low word is 0 and rest becomes (65535 + 1) /
        // 65536 = 1, so the middle word is 2.
        if (k < 2 && part == 0xFFFF) part = -1;
        if (k == 2) part = int16_t(uint16_t(rest));
        const uint16_t word = uint16_t(part + 1);
        w[2 * k] = uint8_t(word);
        w[2 * k + 1] = uint8_t(word >> 8);
        // After the low and middle parts the difference is an exact multiple of 0x10000, so the
        // division loses nothing for negative values either.
        rest = (rest - part) / 0x10000;
    }
}

// --- presence and reset --------------------------------------------------------------------

bool counter_present_now(int copy) {
    // Presence is shared by the copies; the debugger's copy is additionally ruled out by certain
    // back-end flags. A missing flags hook counts as no flags.
    if (!g_counter.present) return false;
    if (copy == cc_debugger) {
        const uint32_t flags = g_counter.backend_flags ? g_counter.backend_flags() : 0;
        if (flags & no_counter_flags) return false;
    }
    return true;
}

namespace {

// Parallel modes 1 to 5 reach the module only with link kind 2; network kind 3 never does.
bool link_reaches_counter(const counter_link& l) {
    if (!l.open || l.network_kind == 3) return false;
    if (l.parallel_mode >= 1 && l.parallel_mode <= 5 && l.link_kind != 2) return false;
    return true;
}

void adapter_test() {
    counter_request r(crq_identify);
    counter_send(r, crq_length);
    // Set before the answer is looked at, so the test is not repeated by later resets even when a
    // replaced fatal handler returns.
    g_counter.adapter_tested = true;
    if (r.b[12] == 1) return;
    const counter_link& l = g_counter.link;
    const char* text = l.parallel_mode == 0
                           ? "Cannot access ZUNAT Adapter.\nCheck address configuration."
                       : r.b[12] == 2 ? "Cannot access ZORIVA Adapter.\nCheck parallel port BIOS settings."
                                      : "Cannot access ZORIVA Adapter reliable.\n"
                                        "Check parallel port BIOS settings or try different one.";
    if (l.fatal) l.fatal(text);
}

}  // namespace

// Presence is worked out first, since counter_send drops requests without it and the adapter test
// needs an answer. The record goes back to its defaults, including gate and mode, and the
// measurement is restarted, for the debugger's copy through the source selection.
void counter_reset(int copy) {
    g_counter.present = link_reaches_counter(g_counter.link);
    counter_record& c = counter_of(copy);
    c = counter_record{};
    if (counter_present_now(copy) && !g_counter.adapter_tested) adapter_test();
    if (copy == cc_debugger && counter_present_now(copy)) {
        // The source selection restarts the counter. Without the module the
        // module bus stays with its owner (another device's counter input).
        c.source = 0xFF;
        if (counter_emulator_variant()) counter_select_emulator_source(1);
        else counter_select_probe_source(0);
        return;
    }
    counter_restart(copy);
}

void counter_init(int copy) { counter_reset(copy); }

// --- modes, gate and multiplier -----------------------------------------------------------

bool counter_period_or_pulse(uint8_t mode) { return (mode & (cm_period | cm_pulse)) != 0; }
// cm_event_hold (0x48) contains the cm_event bit, so a held counter is an event mode here as well.
bool counter_event_mode(uint8_t mode) { return (mode & cm_event) != 0; }

// Only whole-millisecond gates can match a fixed code: 1,280,000,000 ticks are 100 ms and give
// cg_100ms, while 100.5 ms leaves a remainder and is variable. Zero means endless.
uint8_t counter_gate_code_of(int64_t gate) {
    if (gate == 0) return cg_endless;
    if (gate % counter_ticks_per_ms) return cg_variable;
    switch (gate / counter_ticks_per_ms) {
    case 10: return cg_10ms;
    case 100: return cg_100ms;
    case 1000: return cg_1s;
    case 10000: return cg_10s;
    default: return cg_variable;
    }
}

// Puts a mode into effect. Switching between an event mode and hold sends just a hold or resume
// and keeps the count; any other change rebuilds the gate words and resets the phase and the
// result state. The lower part runs in both cases and derives the display factor from the mode and
// gate now in the record.
void counter_apply(int copy, uint8_t m) {
    counter_record& c = counter_of(copy);
    bool restart = true;
    if (counter_event_mode(c.mode) && m == cm_event_hold) {
        c.saved_mode = c.mode;
        c.mode = m;
        counter_request r(crq_hold);
        counter_send(r, crq_length);
        restart = false;
    } else if (c.mode == cm_event_hold && counter_event_mode(m)) {
        c.mode = m;
        // Resuming keeps the count only when the mode is the one that was held. Going from
        // EVENTLOW through hold to EVENTHIGH takes the restart path.
        if (m == c.saved_mode) {
            counter_request r(crq_resume);
            counter_send(r, crq_length);
            restart = false;
        }
    }
    if (restart) {
        c.saved_mode = 0;
        c.phase = cp_idle;
        c.display = cd_no_result;
        // Frequency needs a finite gate, as the factor below is divided by it. The endless gate is
        // overwritten in the record with 10 ms, so it does not come back on a later change to a
        // period mode.
        if ((m & cm_frequency) && c.gate == 0) c.gate = counter_short_gate;
        module_bus_owner_notify((m & cm_frequency) ? 2 : 1);
        // n in units of 400 ns with d = 2; longer gates trade digits of n for d.
        int64_t n = (c.gate / 2560) / 2;
        int64_t d = 2;
        // The default gate of 100 ms gives 1,280,000,000 / 2560 / 2 = 250,000, too large for 16
        // bits. One pass makes n 25,000 and d 20, and 25,000 x 20 x 200 ns is again 100 ms. Digits
        // dropped from n shorten the programmed gate slightly.
        while (n > 0xFFFF) {
            n /= 10;
            d *= 10;
        }
        c.gate_count = uint16_t(n);
        c.gate_divider = uint16_t(d);
        // The mode and both gate words must be in the record before counter_start_request below,
        // which copies them into the request.
        c.mode = m;
        // Event counting has no gate, and a period or pulse gate under 5120 ticks gives n = 0.
        // Both run free: counter_poll leaves them alone and counter_result_ready asks the module
        // itself.
        if (counter_event_mode(m) || (counter_period_or_pulse(m) && n == 0)) {
            c.free_running = true;
            c.phase = cp_result_ready;
            c.display = cd_no_result;
            if (counter_event_mode(m)) {
                counter_start_request(copy);
                c.phase = cp_start_wanted;
                c.display = cd_shown;
            }
        } else {
            c.free_running = false;
        }
    }
    c.exponent = 0;
    c.marker_deadline = 0;
    c.gate_code = counter_gate_code_of(c.gate);
    c.gate_ms = uint32_t(c.gate / counter_ticks_per_ms);
    c.inexact = 0;
    c.fine = 0;
    if (c.mode & cm_frequency) {
        // Frequency factor: a 100 ms gate gives 2 * 12.8e9 / 1.28e9 = 20, so a raw count of 50,000
        // shows as 1,000,000 Hz at prescaler 1. From 1 s upwards the value is in thousandths of
        // Hz, and a 1 s gate gives 2000.
        int64_t u = 2 * counter_ticks_per_s;
        if (c.gate >= counter_ticks_per_s) {
            u = 2000 * counter_ticks_per_s;
            c.fine = 0xFF;
        }
        c.factor = c.gate ? uint32_t(u / c.gate) : 0;
        // Notes that the division was cut off: a 30 ms gate gives 66.67, kept as 66, and the
        // window then marks the multiplier with a question mark.
        c.inexact = int64_t(c.factor) * c.gate != u;
    } else if (counter_period_or_pulse(c.mode)) {
        c.factor = 100;
    } else {
        c.factor = 1;
    }
    c.changed = true;
}

void counter_restart(int copy) {
    counter_record& c = counter_of(copy);
    const uint8_t m = c.mode;
    // With the old mode cleared, neither the hold nor the resume shortcut in counter_apply can
    // match, so the measurement is always set up afresh, even for the same mode.
    c.mode = 0;
    counter_apply(copy, m);
}

int64_t counter_multiplier(int copy, bool* inexact) {
    const counter_record& c = counter_of(copy);
    const int64_t p = bus_prescaler();
    bool off = c.inexact != 0;
    int64_t m = c.factor;
    // A prescaled input has a longer period but a lower frequency, so the prescaler divides in the
    // period and pulse modes and multiplies otherwise. With prescaler 8 the period factor 100
    // becomes 12 and is flagged inexact, while a frequency factor of 20 becomes 160.
    if (counter_period_or_pulse(c.mode)) {
        off = off || m % p != 0;
        m /= p;
    } else {
        m *= p;
    }
    if (inexact) *inexact = off;
    return m;
}

// --- measurement ------------------------------------------------------------------------------

void counter_mark_start(int copy) {
    counter_record& c = counter_of(copy);
    if (counter_event_mode(c.mode) || (counter_period_or_pulse(c.mode) && c.gate_count == 0)) return;
    c.phase = cp_start_wanted;
}

void counter_start_request(int copy) {
    counter_record& c = counter_of(copy);
    counter_request r(crq_start);
    r.b[9] = c.mode;
    r.b[10] = g_counter.bnc ? 1 : 0;
    r.b[16] = uint8_t(c.gate_count);
    r.b[17] = uint8_t(c.gate_count >> 8);
    r.b[18] = uint8_t(c.gate_divider);
    r.b[19] = uint8_t(c.gate_divider >> 8);
    counter_send(r, crq_start_length);
    // The reply overwrites the n and d sent in these bytes with the counter's present value. It is
    // kept negated, so a later reading yields start minus current: 1000 at the start and 400 at
    // the read give -400 + 1000 = 600 counts.
    c.start_offset = -counter_value_of(&r.b[16]);
    // An event start is followed by a hold or a resume, so that restarting a copy in EVENTHOLD
    // leaves the module held.
    if (counter_event_mode(c.mode)) {
        counter_request h(c.mode == cm_event_hold ? crq_hold : crq_resume);
        counter_send(h, crq_length);
    }
    c.start_tick = now_ms();
}

// With completed 1 the count is stored only if status bit 0 reports a finished measurement; with 0
// the current count is taken as it stands. Status bit 1 is the input level. A return of 0 can also
// mean that no answer came, and raw and stamp then keep their old values.
uint8_t counter_read_request(int copy, int completed) {
    counter_record& c = counter_of(copy);
    counter_request r(crq_read);
    r.b[9] = uint8_t(completed);
    counter_send(r, crq_length);
    // A request that got no answer reads nothing: the count stays.
    if (r.b[12] != 1) return 0;
    const uint8_t status = r.b[22];
    if (completed == 1 && !(status & 1)) return status;
    c.raw = -counter_value_of(&r.b[16]) - c.start_offset;
    c.stamp = g_counter.link.network ? uint32_t(r.b[24] | r.b[25] << 8 | r.b[26] << 16 | uint32_t(r.b[27]) << 24)
                                      : time_us();
    return status;
}

// One step of a gated measurement, without waiting: the first call sends the start, later calls
// ask whether it has finished.
void counter_poll(int copy) {
    counter_record& c = counter_of(copy);
    if (c.free_running) return;
    if (c.phase == cp_start_wanted) {
        counter_start_request(copy);
        c.phase = cp_gate_running;
        return;
    }
    if (c.phase != cp_gate_running) return;
    const uint8_t status = counter_read_request(copy, 1);
    if (status & 1) {
        c.phase = cp_result_ready;
        c.level = (status >> 1) & 1;
        c.display = cd_new_result;
    } else if (counter_period_or_pulse(c.mode) && now_ms() - c.start_tick >= c.gate_ms) {
        c.phase = cp_result_ready;
        c.level = (status >> 1) & 1;
        c.display = cd_no_result;
    }
}

// Event modes always have a value, so each call reads the running count. Other free-running modes
// are ready when the module reports completion. A gated result is handed out once: the phase falls
// back to idle, and a second call returns false until another measurement ends.
bool counter_result_ready(int copy) {
    counter_record& c = counter_of(copy);
    if (counter_event_mode(c.mode)) {
        c.level = (counter_read_request(copy, 0) >> 1) & 1;
        c.display = cd_new_result;
        return true;
    }
    if (c.free_running) {
        const uint8_t status = counter_read_request(copy, 1);
        if (!(status & 1)) return false;
        c.level = (status >> 1) & 1;
        c.display = cd_new_result;
        return true;
    }
    if (c.phase != cp_result_ready) return false;
    c.phase = cp_idle;
    return true;
}

namespace {

// Keeps the reading for COUNT.VALUE() and the level function, so later window measurements do not
// change what they return.
void take_snapshot(counter_record& c) {
    c.snapshot_raw = c.raw;
    c.snapshot_level = c.level;
}

std::string value_text15(int64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%15lld", static_cast<long long>(v));
    return text;
}

}  // namespace

std::string counter_go(int copy) {
    counter_record& c = counter_of(copy);
    // Drops a measurement already under way, so a gated result comes from a gate opened by this
    // call.
    c.phase = cp_idle;
    counter_mark_start(copy);
    bool ready = false;
    for (;;) {
        counter_poll(copy);
        if (counter_result_ready(copy)) {
            ready = true;
            break;
        }
        // An endless period or pulse gets a single attempt, since waiting for an edge could last
        // forever. Otherwise the loop ends with a result or a user break.
        if (c.free_running && counter_period_or_pulse(c.mode) && c.gate_code == cg_endless) break;
        if (check_user_break()) return "";
    }
    if (!ready) return "";
    take_snapshot(c);
    return value_text15(c.raw * counter_multiplier(copy)) + ".";
}

void counter_go_hook(int copy) {
    const counter_record& c = counter_of(copy);
    // Only free-running counts are restarted at GO, and only with AUTOINIT on; gated measurements
    // carry on.
    if (c.free_running && c.autoinit) counter_restart(copy);
}

void counter_stop_hook(int) {}

void counter_stop_request(int copy) {
    // The stop is sent only while no time reference is set; the reference is initialised either
    // way.
    if (counter_present_now(copy) && !timing().reference_set) {
        counter_request r(crq_stop);
        counter_send(r, crq_length);
    }
    time_reference_init();
}

bool counter_is_free_running(int copy) { return counter_of(copy).free_running; }

// Returns 0 and leaves *stamp untouched for a gated copy or when nothing is ready, so a zero alone
// does not prove a count of zero.
int64_t counter_sample(int copy, uint32_t* stamp) {
    counter_record& c = counter_of(copy);
    if (!c.free_running || !counter_result_ready(copy)) return 0;
    take_snapshot(c);
    if (stamp) *stamp = c.stamp;
    return c.raw * counter_multiplier(copy);
}

// Only an endless period or pulse is read afresh. Other modes return the last snapshot, scaled
// with the multiplier of the moment, so a change of gate or prescaler after the reading alters the
// result.
int64_t counter_value_function(int copy) {
    counter_record& c = counter_of(copy);
    if (c.free_running && counter_period_or_pulse(c.mode) && c.gate_code == cg_endless) {
        if (!counter_result_ready(copy)) return 0;
        take_snapshot(c);
    }
    return c.snapshot_raw * counter_multiplier(copy);
}

int64_t counter_level_function(int copy) { return counter_of(copy).snapshot_level; }

// --- sources --------------------------------------------------------------------------------

namespace {

constexpr counter_source_row emulator_sources[] = {
    {"ZEMBAL", nullptr, " ZEMBAL  "}, {"CPUCLOCK", "CC", "CPUClock "}, {"CLOCK", "BC", "BusClock "},
    {"CYCLE", "CY", "  CYcle  "},     {"TRIGGER", "T", " Trigger "},  {"EXTA", "EA", "  ExtA   "},
    {"EXTB", "EB", "  ExtB   "},      {"PULSE", "P", "  Pulse  "},    {"VCO", nullptr, "   VCO   "},
};
// Runs parallel to emulator_sources by index. The index checks against 9 in the functions below
// must follow if a row is added.
constexpr int emulator_prescaler[] = {1, 16, 16, 16, 1, 1, 1, 1, 16};

// The index is the source code used by the rules, buttons and on-chip events, so the order must
// stay. CLOCK (1 and 18) and MCKO (8 and 17) appear twice; the trace-port variant decides which
// row is active.
constexpr counter_source_row probe_sources[] = {
    {"ZEMBAL", nullptr, " ZEMBAL  "}, {"CLOCK", nullptr, "  CLOCK  "}, {"LW0", nullptr, "   LW0   "},
    {"LW1", nullptr, "   LW1   "},    {"IW0", nullptr, "   IW0   "},   {"IW1", nullptr, "   IW1   "},
    {"IW2", nullptr, "   IW2   "},    {"IW3", nullptr, "   IW3   "},   {"MCKO", nullptr, "  MCKO   "},
    {"IAC1", nullptr, "  IAC1   "},   {"IAC2", nullptr, "  IAC2   "},  {"IAC3", nullptr, "  IAC3   "},
    {"IAC4", nullptr, "  IAC4   "},   {"DAC1", nullptr, "  DAC1   "},  {"DAC2", nullptr, "  DAC2   "},
    {"DCNT1", nullptr, "  DCNT1  "},  {"DCNT2", nullptr, "  DCNT2  "}, {"MCKO", nullptr, "  MCKO   "},
    {"CLOCK", "C", ""},               {"DMA1", nullptr, "  DMA1   "},  {"DMA2", nullptr, "  DMA2   "},
};

int trace_variant() { return g_counter.trace_port_variant ? g_counter.trace_port_variant() : 0; }

// Release callback passed along when the bus is taken: code 0 clears the debugger's source and
// puts the emulator back to source 0. Other codes change nothing.
void* emulator_source_release(int code) {
    if (code == 0) {
        counter_of(cc_debugger).source = 0;
        if (g_counter.emu_source_request) g_counter.emu_source_request(0, 1);
    }
    return nullptr;
}

void* probe_source_release(int code) {
    if (code == 0) {
        counter_of(cc_debugger).source = 0;
        if (g_counter.trace_source_mask) g_counter.trace_source_mask(0, 0);
    }
    return nullptr;
}

}  // namespace

bool counter_emulator_variant() {
    return g_counter.backend_flags && (g_counter.backend_flags() & emulator_variant_flag) != 0;
}

int counter_source_count() {
    return counter_emulator_variant() ? int(std::size(emulator_sources)) : int(std::size(probe_sources));
}

// An index out of range gives row 0, so callers always get a valid row.
const counter_source_row& counter_source_row_of(int index) {
    if (counter_emulator_variant()) return emulator_sources[index >= 0 && index < 9 ? index : 0];
    return probe_sources[index >= 0 && index < int(std::size(probe_sources)) ? index : 0];
}

int counter_source_prescaler(int index) { return index >= 0 && index < 9 ? emulator_prescaler[index] : 1; }

// Variant 1 owns rows 2 to 8 and variant 2 rows 9 to 20. Row 1 is off under variant 2, which has
// its own CLOCK at 18.
bool counter_source_active(int variant, int index) {
    if (index == 0) return true;
    if (index == 1) return variant != 2;
    if (variant == 1) return index >= 2 && index <= 8;
    if (variant == 2) return index >= 9 && index <= 20;
    return false;
}

namespace {

// The emulator variant's buttons, ZEMBAL last.
constexpr counter_select_button emulator_buttons[] = {
    {1, "CPUClock ", "C.S CC"}, {2, "BusClock ", "C.S BC"}, {3, "  CYcle  ", "C.S CY"},
    {4, " Trigger ", "C.S T"},  {5, "  ExtA   ", "C.S EA"}, {6, "  ExtB   ", "C.S EB"},
    {7, "  Pulse  ", "C.S P"},  {8, "   VCO   ", "C.S VCO"}, {0, " ZEMBAL  ", "C.S ZEMBAL"},
};
// The probe variant's, by source index (18 is CLOCK again, under the CLOCK button).
constexpr const char* probe_commands[] = {
    "C.S ZEMBAL", "C.S CLOCK", "C.S LW0",  "C.S LW1",  "C.S IW0",   "C.S IW1",   "C.S IW2",
    "C.S IW3",    "C.S MCKO",  "C.S IAC1", "C.S IAC2", "C.S IAC3",  "C.S IAC4",  "C.S DAC1",
    "C.S DAC2",   "C.S DCNT1", "C.S DCNT2", "C.S MCKO", "C.S CLOCK", "C.S DMA1", "C.S DMA2",
};
constexpr int second_clock = 18;

}  // namespace

std::vector<counter_select_button> counter_select_buttons(bool emulator, int variant) {
    std::vector<counter_select_button> out;
    if (emulator) return {std::begin(emulator_buttons), std::end(emulator_buttons)};
    for (int i = 0; i < int(std::size(probe_sources)); ++i) {
        // Rows 0 and 1 are always offered, row 1 standing in for the second CLOCK. Variant 1 thus
        // gets 9 buttons, variant 2 gets 13 and no variant gets 2.
        if (i == second_clock || (i > 1 && !counter_source_active(variant, i))) continue;
        out.push_back({i, probe_sources[i].label, probe_commands[i]});
    }
    return out;
}

bool counter_select_button_on(int button_index, int source) {
    return source == button_index || (button_index == 1 && source == second_clock && !counter_emulator_variant());
}

void counter_probe_source_rule(int variant, int i, int* p, uint32_t* m) {
    *p = 8;
    *m = 0;
    // Event rows get prescaler 1 and a mask bit counted from the variant's first row: IW1 (5)
    // under variant 1 gives 1 << 3 = 8. The clock rows keep prescaler 8. A row of the other
    // variant ends with mask 0.
    if (variant == 1) {
        if (i >= 2 && i <= 7) *p = 1, *m = 1u << (i - 2);
        else if (i == 8) *m = 0x40;
    } else if (variant == 2) {
        if (i >= 9 && i <= 16) *p = 1, *m = 1u << (i - 9);
        else if (i == 17) *m = 0x100;
        else if (i == 18) *m = 0x200;
        else if (i == 19) *p = 1, *m = 0x400;
        else if (i == 20) *p = 1, *m = 0x800;
    } else {
        *m = uint32_t(i);
    }
}

void counter_select_source(int index) {
    // Choosing the current source again does nothing and keeps the count. The 0xFF left by an
    // on-chip event matches no table row, so any source can follow it.
    if (index == counter_of(cc_debugger).source) return;
    if (counter_emulator_variant()) counter_select_emulator_source(index);
    else counter_select_probe_source(index);
}

void counter_select_emulator_source(int i) {
    if (i < 0 || i >= 9) return;
    const int p = emulator_prescaler[i];
    module_bus_take(emulator_source_release, p, emulator_sources[i].label);
    // Stored after the bus is taken, because a release callback run with code 0 clears this field.
    counter_of(cc_debugger).source = uint8_t(i);
    if (g_counter.emu_source_request) g_counter.emu_source_request(i, p);
    counter_restart(cc_debugger);
}

// Leaves out 8, 17 and 18, the MCKO and second CLOCK rows, which are clocks and not events.
bool counter_onchip_event_code(int code) {
    return (code >= coe_lw0 && code <= coe_iw3) || (code >= coe_iac1 && code <= coe_dcnt2) || code == coe_dma1 ||
           code == coe_dma2;
}

void counter_select_onchip_event(int code) {
    // This check also keeps the index into probe_sources within the table.
    if (!counter_onchip_event_code(code)) return;
    module_bus_take(emulator_source_release, 1, probe_sources[code].label);
    counter_of(cc_debugger).source = 0xFF;
    if (g_counter.emu_event_request) g_counter.emu_event_request(code);
    else if (g_counter.emu_source_request) g_counter.emu_source_request(code, 1);
    counter_restart(cc_debugger);
}

void counter_trigger_pulse() {
    if (!counter_emulator_variant() || counter_of(cc_debugger).source != counter_emulator_trigger) return;
    // Comparing the request function tells whether the simulated module is linked; only then is an
    // edge fed in here.
    if (g_counter.link.request == counter_sim_request) counter_sim_events(g_counter.sim, 1);
}

void counter_select_probe_source(int i) {
    if (i < 0 || i >= int(std::size(probe_sources))) return;
    int p = 8;
    uint32_t m = 0;
    counter_probe_source_rule(trace_variant(), i, &p, &m);
    counter_record& c = counter_of(cc_debugger);
    // Row 0 is exempt, so it can be selected again when the source is already 0, as after a
    // release.
    if (i != 0 && i == c.source) return;
    module_bus_take(probe_source_release, p, probe_sources[i].label);
    c.source = uint8_t(i);
    if (g_counter.trace_source_mask) g_counter.trace_source_mask(m, i == 0 ? 0 : i == 1 ? 1 : 2);
    counter_restart(cc_debugger);
}

// --- display ----------------------------------------------------------------------------------

namespace {

// The five units stand for the exponents 0, 3, 6, 9 and 12; event modes repeat one text because a
// count has no scaled unit.
struct mode_row {
    const char* keyword;
    const char* label;
    uint8_t value;
    const char* units[5];
};

constexpr mode_row mode_rows[] = {
    {"FREQUENCY", "Frequency", cm_frequency, {"Hz    ", "KHz   ", "MHz    ", "GHz    ", "THz    "}},
    {"PERIOD", " Period  ", cm_period, {"ns    ", "us   ", "ms    ", "s     ", "ks    "}},
    {"PULSLOW", " PulsLow ", cm_puls_low, {"ns -_-", "us -_-", "ms -_-", "s -_- ", "ks -_-"}},
    {"PULSHIGH", "PulsHigh ", cm_puls_high, {"ns _-_", "us _-_", "ms _-_", "s _-_ ", "ks _-_"}},
    {"EVENTLOW", "EventLow ", cm_event_low, {"evt -_", "evt -_", "evt -_", "evt -_", "evt -_"}},
    {"EVENTHIGH", "EventHigh", cm_event_high, {"evt _-", "evt _-", "evt _-", "evt _-", "evt _-"}},
    {"EVENTHOLD", "EventHOld", cm_event_hold, {"hold  ", "hold  ", "hold  ", "hold  ", "hold  "}},
};

// Compares the whole mode byte, so the inverted and held variants find their own rows. An unknown
// mode gives null, which the callers turn into an empty or blank text.
const mode_row* mode_of(uint8_t mode) {
    for (const mode_row& r : mode_rows)
        if (r.value == mode) return &r;
    return nullptr;
}

}  // namespace

const char* counter_mode_keyword(uint8_t mode) {
    const mode_row* r = mode_of(mode);
    return r ? r->keyword : "";
}

const char* counter_mode_label(uint8_t mode) {
    const mode_row* r = mode_of(mode);
    return r ? r->label : "";
}

const char* counter_unit(uint8_t mode, int exponent, bool fine) {
    const mode_row* r = mode_of(mode);
    if (!r) return "      ";
    // Fine values are thousandths of Hz shown with exponent 3, so the point already brings them
    // back to plain Hz.
    if (fine && (mode & cm_frequency)) return r->units[0];
    const int k = exponent <= 0 ? 0 : exponent <= 9 ? exponent / 3 : 4;
    return r->units[k];
}

// Writes the value right-aligned in 15 characters and picks the decimal exponent, which also
// selects the unit. A longer number keeps its last 15 characters.
void counter_format(counter_record& r, int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%15lld", static_cast<long long>(value));
    std::memcpy(r.text, text + std::strlen(text) - 15, 15);
    r.text[15] = 0;
    // Without a fresh or shown result the exponent stays as it was, so the unit does not jump.
    if (r.display != cd_shown && r.display != cd_new_result) return;
    if ((r.mode & cm_frequency) && r.fine) {
        r.exponent = 3;
        if (r.text[12] == ' ') r.text[12] = '0';
        if (r.text[13] == ' ') r.text[13] = '0';
    } else {
        int digits = 0;
        for (int k = 0; k < 15; ++k)
            if (r.text[k] != ' ' && r.text[k] != '-') ++digits;
        if (digits == 0) digits = 1;
        // One digit more than the exponent's own range is tolerated, which keeps the unit steady
        // near a boundary. Seven digits give exponent 6, so 1234567 Hz reads 1.234567 MHz; if the
        // exponent was already 3 it stays, and the same value reads 1234.567 KHz.
        if (digits != r.exponent + 4) r.exponent = 3 * ((digits - 1) / 3);
        if (r.exponent > 12) r.exponent = 12;
    }
    // The digit left of the point must not be blank: a fine value of 5 is padded to 005 above and
    // gets its leading zero here, reading 0.005.
    char& c = r.text[14 - r.exponent];
    if (c == ' ') c = '0';
}

std::string counter_value_field(const counter_record& r) {
    const int e = r.exponent;
    std::string t(r.text, 15);
    if (e == 0) return t + ".";
    return t.substr(0, size_t(15 - e)) + "." + t.substr(size_t(15 - e));
}

std::string counter_value_line(int copy) {
    counter_record& c = counter_of(copy);
    std::string line(76, ' ');
    auto put = [&line](int column, const std::string& t) {
        for (size_t k = 0; k < t.size() && size_t(column - 1) + k < line.size(); ++k) line[size_t(column - 1) + k] = t[k];
    };
    if (c.marker_deadline) put(1, "O");
    if (c.display != cd_no_result) put(3, counter_value_field(c));
    put(36, counter_unit(c.mode, c.exponent, c.fine != 0));
    std::string label = c.input_label;
    // An all-blank label has no such position, and erasing up to npos then empties it.
    label.erase(0, label.find_first_not_of(' '));
    put(44, label.substr(0, 10));
    bool inexact = false;
    const int64_t m = counter_multiplier(copy, &inexact);
    char mult[24];
    std::snprintf(mult, sizeof mult, "(*%lld%s)", static_cast<long long>(m % 100000), inexact ? "?" : "");
    put(55, mult);
    // The level is added where the number says little about the signal: no result, a frequency
    // count of 0, or an event count equal to the one last drawn.
    const bool show_level = c.display == cd_no_result || ((c.mode & cm_frequency) && c.raw == 0) ||
                            (counter_event_mode(c.mode) && c.raw == c.last_shown);
    if (show_level) put(64, c.level ? "HIGH" : "LOW  ");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

void counter_window_draw(int copy) {
    counter_record& c = counter_of(copy);
    const uint32_t now = now_ms();
    // A new result lights the marker for 200 ms; a deadline of 0 means the marker is off.
    if (c.display == cd_new_result) c.marker_deadline = now + 200;
    else if (c.marker_deadline && int32_t(now - c.marker_deadline) >= 0) c.marker_deadline = 0;
    // Another bus label means another input signal, so the old count is dropped by a restart
    // before anything is formatted.
    if (c.input_label != bus_label()) {
        c.input_label = bus_label();
        counter_restart(copy);
    }
    counter_format(c, c.raw * counter_multiplier(copy));
    c.last_shown = c.raw;
    // Changed only after formatting, which accepts a new result but not cd_new_drawn. The next
    // tick turns this state into cd_shown and asks for another redraw.
    if (c.display == cd_new_result) c.display = cd_new_drawn;
}

bool counter_window_tick(int copy, bool window_busy) {
    counter_record& c = counter_of(copy);
    bool redraw = false;
    if (c.marker_deadline && int32_t(now_ms() - c.marker_deadline) >= 0) redraw = true;
    if (c.changed) {
        c.changed = false;
        redraw = true;
    }
    if (c.display == cd_new_drawn) {
        c.display = cd_shown;
        redraw = true;
    }
    // A busy window still handles the marker and the change flags above, but sends nothing to the
    // module.
    if (window_busy) return redraw;
    counter_poll(copy);
    if (counter_result_ready(copy)) redraw = true;
    // Once a gated result has been consumed the next gate is opened in the same tick, so the
    // window measures continuously without waiting for another poll to send the start.
    if (c.phase == cp_idle && !c.free_running) {
        counter_mark_start(copy);
        counter_start_request(copy);
        c.phase = cp_gate_running;
    }
    return redraw;
}

// --- STOre -------------------------------------------------------------------------------------

std::vector<std::string> counter_store_lines(int copy) {
    // Without the module no COUNT lines are stored at all.
    if (!counter_present_now(copy)) return {};
    const counter_record& c = counter_of(copy);
    char gate[16] = {};
    // The return value of format_time10 is used as the text length, and the terminator is put
    // there.
    gate[format_time10(gate, c.gate)] = 0;
    return {
        std::string("COUNT.AUTOINIT") + (c.autoinit ? " ON" : " OFF"),
        std::string("COUNT.OUT") + (g_counter.bnc ? " ON" : " OFF"),
        std::string("COUNT.GATE ") + gate,
        std::string("COUNT.MODE ") + counter_mode_keyword(c.mode),
        "",
    };
}

}  // namespace ksx
