/*
 * Controls the probe: it keeps the wanted settings and state, sends them as request frames, and
 * turns recordings into samples. Most state changes go through dravonel_off, dravonel_init and
 * dravonel_arm, which send a recording request carrying a full settings block. Polling compares
 * the module's status with the kept state, and a change sets new_recording so that
 * dravonel_prepare decodes the recording again. Clock measurement is a side effect of
 * dravonel_read_current_sample, which works only in the off or break state, so clock setup must
 * come before arming.
 */
#include "devices/dravonel/dravonel_probe.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "core/message.h"
#include "core/timing.h"
#include "devices/dravonel/dravonel_images.h"
#include "files/file_layer.h"
#include "hostcmd/diag_commands.h"
#include "screen/area.h"

namespace ksx {

namespace {

// With the 256-record pieces used here, a read frame needs 256 x 41 = 10496 data bytes.
constexpr size_t raw_frame_extra = 41;  // room a record's compressed form may take

bool can_send(const dravonel_probe& p) { return p.s.state != dps_absent && p.link.open && p.link.request; }

// The reply comes back in the same buffer, so callers read status and data from f afterwards. True
// says only that the request was handed over; whether the module accepted it is in the status
// byte.
bool send(dravonel_probe& p, dravonel_frame_buffer& f) {
    if (!can_send(p)) return false;
    p.link.request(p.link.self, f.b.data(), uint32_t(f.b.size()));
    return true;
}

// Counts changes, so that a reader can tell that something moved by comparing with the number it
// saw last.
void mark(dravonel_probe& p) { ++p.changes; }

void warn(dravonel_probe& p, const char* key) {
    p.last_message = key;
    msg_show_warning(key);
}

// A status of 0, which dravonel_record_request returns without a link, falls to the general error
// too.
void report_status(dravonel_probe& p, int status) {
    switch (status) {
    case drp_no_clock_ab: warn(p, "#drvm_noclockab"); break;
    case drp_no_clock_jk: warn(p, "#drvm_noclockjk"); break;
    case drp_pll_failed: warn(p, "!!Dravonel PLL clock selection failed"); break;
    default: warn(p, "#drvm_faterr"); break;
    }
}

// The block reader over request 10.
std::vector<uint8_t> read_stream(void* context, uint8_t stream, uint32_t first, uint32_t count) {
    dravonel_probe& p = *static_cast<dravonel_probe*>(context);
    dravonel_frame_buffer f(drq_read_records, size_t(count) * raw_frame_extra);
    f.b[dfr_sub] = stream;
    // The trace memory is a ring, so a record number past the end wraps: with a depth of 524288,
    // record 524290 reads record 2. A depth of 0 would divide by zero and is passed through
    // unwrapped.
    f.put32(dfr_p0, p.readout.depth ? first % p.readout.depth : first);
    f.put32(dfr_p2, count);
    if (!send(p, f)) return {};
    // Returns the whole data area, not just the part the module filled, so decoders must work from
    // the record count. An empty vector means the link failed.
    return std::vector<uint8_t>(f.b.begin() + dfr_data, f.b.end());
}

// The reader holds a bare pointer to p and must not outlive it.
dravonel_block_reader reader_of(dravonel_probe& p) { return dravonel_block_reader{&p, read_stream}; }

// The order of the tests matters: STATEPLL with DDR gives 1 even when JKLMNO is also STATEPLL. The
// results are used as entry numbers in the firmware file and match the first four image roles.
int clock_mode_index(const dravonel_settings& s) {
    const uint8_t a = s.abcdef.mode, j = s.jklmno.mode;
    if (!dravonel_pll_mode(a)) return 0;
    if (a == dsm_statepllboth || (a == dsm_statepll && s.abcdef.edge == dedge_ddr)) return 1;
    if (a == dsm_statepll && j == dsm_statepll) return 2;
    return 3;
}

// Uses the frequency in measured_mhz at the time of the call, so the caller sets that first,
// possibly to a trial value. The two parameters are only stored in p.hw; the module gets them with
// the next settings block.
void pll_program(dravonel_probe& p, int group) {
    const dravonel_group& g = group ? p.s.jklmno : p.s.abcdef;
    dravonel_frame_buffer f(drq_pll, 290);
    f.b[dfr_sub] = uint8_t(group);
    f.put32(dfr_p2, 289);
    f.b[144] = g.clock;
    uint8_t bits[290];
    uint16_t params[2];
    dravonel_pll_word(g.sample, p.measured_mhz[group], p.focus_testing, bits, params);
    // Bits 289 down to 1, last bit first.
    for (int k = 0; k < 289; ++k) f.b[145 + size_t(k)] = bits[289 - k];
    uint16_t* dst = group ? p.hw.pll_j : p.hw.pll_a;
    dst[0] = params[0];
    dst[1] = params[1];
    send(p, f);
}

// The decompression check's first difference, shown once a recording.
void report_check(dravonel_probe& p) {
    // The check_reported flag is cleared by dravonel_prepare when it decodes a new recording, so
    // repeated sample reads do not repeat the warning.
    if (p.readout.check_error.empty() || p.check_reported) return;
    p.check_reported = true;
    warn(p, p.readout.check_error.c_str());
}

// Each of the three rows is a ten-character strip that moves left one place a step, with the
// newest mark at index 9. An empty row is filled with blanks first, because the move would
// otherwise carry zero bytes along.
void activity_step(dravonel_probe& p) {
    const uint8_t e = p.kept_events;
    const bool fire[3] = {(e & 3) != 0 && !p.s.tsync.empty(), (e & 4) != 0, (e & 0x18) != 0};
    for (int k = 0; k < 3; ++k) {
        if (!p.activity[k][0]) std::memset(p.activity[k], ' ', 10);
        std::memmove(p.activity[k], p.activity[k] + 1, 9);
        p.activity[k][9] = fire[k] ? char(5) : ' ';
        p.activity[k][10] = 0;
    }
    // dravonel_read_status gathers events with OR between steps, so short events are not lost;
    // clearing here starts the next interval.
    p.kept_events = 0;
}

}  // namespace

// Accepts the code with or without the 0x10000 base, since only the low 16 bits count: 0x10025 is
// pod 2, bit 5, and gives k.C5. Bus A is tested first, before the mask would strip its code.
std::string dravonel_channel_text(int32_t channel) {
    if (channel == dravonel_channel_busa) return "BUSA";
    if (channel < 0) return "";
    const int32_t n = channel & 0xFFFF;
    // Pods 0-5 are A-F, pods 8-13 J-O; 16 bits a pod, then the pods' clocks.
    auto letter = [](int pod) { return char('A' + pod + (pod >= 8 ? 1 : 0)); };
    if (n < 256) return std::string("k.") + letter(n / 16) + std::to_string(n % 16);
    return std::string("k.CLK") + letter((n - 256) & 15);
}

std::string dravonel_count_choices() {
    std::string out = " ,BUSA,";
    // Pod numbers 6 and 7 carry no letter in the A-F and J-O naming and are left out.
    for (int pod : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13})
        for (int bit = 0; bit < 16; ++bit) out += dravonel_channel_text(16 * pod + bit) + ",";
    return out;
}

// There are 12800 ticks in a microsecond, so 12800 gives 1us and 6400 gives 500ns. Fractions of a
// nanosecond are cut off.
std::string dravonel_delay_field(const dravonel_delay& d) {
    if (d.mode == ddelay_default) return "DEFAULT";
    if (d.mode == ddelay_time) {
        // Whole microseconds, or nanoseconds.
        const int64_t ns = d.time * 1000 / 12800;
        if (ns % 1000 == 0) return std::to_string(ns / 1000) + "us";
        return std::to_string(ns) + "ns";
    }
    return std::to_string(d.mode) + "%";
}

// The assignment wipes everything, so the link must be set up after it. The link points at the
// simulator inside p itself, so p must stay at its address while the link is in use.
void dravonel_probe_reset(dravonel_probe& p) {
    p = dravonel_probe{};
    dravonel_sim_from_text(p.sim, std::getenv("KSX_DRAVONEL_PROBE"));
    p.link.open = p.sim.present;
    p.link.request = dravonel_sim_request;
    p.link.self = &p.sim;
}

void dravonel_send_settings(dravonel_probe& p) {
    dravonel_frame_buffer f(drq_settings, dravonel_settings_block_size);
    const int st = p.s.state;
    // The sub-code tells the module whether a recording may be running: 1 for off, break and
    // disabled, 0 otherwise.
    f.b[dfr_sub] = (st == dps_off || st == dps_break || st == dps_disabled) ? 1 : 0;
    f.b[dfr_arg] = 0;
    dravonel_build_settings_block(p.s, p.hw, &f.b[dfr_data]);
    // A refusal is reported here, while a missing link stays silent.
    if (send(p, f) && f.b[dfr_status] != drp_done) report_status(p, f.b[dfr_status]);
}

// Common path for settings that changed. It keeps going when the probe is absent, so the bus claim
// and the change count are updated even though nothing is sent.
void dravonel_apply_settings(dravonel_probe& p) {
    // The channel kinds: every channel kept.
    std::memset(p.hw.kind_mask, 0xFF, sizeof p.hw.kind_mask);
    if (p.s.cselect >= 0) {
        // Taking the bus can call back into dravonel_bus_release. The flag makes that function
        // ignore the event, which would otherwise clear the channel that is just being claimed.
        p.taking_bus = true;
        p.bus.take(p.bus.context, p.hw.counter_mode ? 16 : 1, dravonel_channel_text(p.s.cselect).c_str());
        p.taking_bus = false;
    }
    if (p.s.state != dps_absent) dravonel_send_settings(p);
    mark(p);
}

// Sends the complete settings block with each recording code, so the module acts on the current
// settings. Returns the module's status, or 0 when nothing could be sent; 0 is none of the named
// reply codes.
int dravonel_record_request(dravonel_probe& p, uint8_t code) {
    dravonel_frame_buffer f(drq_record, dravonel_settings_block_size);
    f.b[dfr_sub] = code;
    f.put32(dfr_p0, p.write_position);
    dravonel_build_settings_block(p.s, p.hw, &f.b[dfr_data]);
    if (!send(p, f)) return 0;
    return f.b[dfr_status];
}

// Refreshes p.status but leaves p.s.state alone; dravonel_state_poll carries the state over.
void dravonel_read_status(dravonel_probe& p) {
    dravonel_frame_buffer f(drq_status, 80);
    if (!send(p, f)) return;
    p.status = dravonel_parse_status(f.b.data(), f.b.size(), dravonel_double_rate(p.s));
    p.kept_events |= p.status.events;
    // Only a change in the pod bits starts the identification. The IDs must be read first, because
    // both following calls choose pods by them.
    if (p.status.pods != p.pods_reported) {
        p.pods_reported = p.status.pods;
        dravonel_read_pod_ids(p);
        dravonel_pods_changed(p);
        dravonel_setup_pod_measurement(p);
    }
}

namespace {

// Request 56: `size` bytes at a pod address; 0xDE filled when the module
// refuses.
void read_probe_bytes(dravonel_probe& p, uint32_t address, uint8_t* out, uint32_t size) {
    dravonel_frame_buffer f(drq_read_probe, 32);
    f.put32(dfr_p0, address);
    f.put32(dfr_p1, 0);
    f.put32(dfr_p2, size);
    if (!send(p, f) || f.b[dfr_status] != drp_done) {
        std::memset(out, 0xDE, size);
        return;
    }
    std::memcpy(out, &f.b[dfr_data], std::min<size_t>(size, f.b.size() - dfr_data));
}

// Request 57: bytes to a pod address.
void write_probe_bytes(dravonel_probe& p, uint32_t address, std::initializer_list<uint8_t> bytes) {
    // The module's answer is not examined, so a refused write has no effect on the caller.
    dravonel_frame_buffer f(drq_write_probe, bytes.size());
    f.put32(dfr_p0, address);
    f.put32(dfr_p1, 0);
    f.put32(dfr_p2, uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), f.b.begin() + dfr_data);
    send(p, f);
}

// 100,000 over a shunt value, 0 without one (or with 0).
fp_value per_shunt(const dravonel_adc_slot& s) {
    if (!s.shunt_given || fp_is_zero(s.shunt)) return fp_value{};
    return fp_div(s.shunt, fp_from_i32(100000));
}

// Slots 0 to 3 have a fixed scale and slots 4 to 7 use their own shunt. Higher slots multiply the
// scale of the slot four below by their own value, so slot 9 depends on slot 5. Without a usable
// shunt the result is 0.
int32_t full_scale_of(const dravonel_pod_adc& a, int slot) {
    if (slot < 4) return 5000000;
    if (slot < 8) return int32_t(fp_to_i64(per_shunt(a.slots[slot])));
    const dravonel_adc_slot& current = a.slots[slot - 4];
    if (!current.shunt_given || fp_is_zero(current.shunt)) return 0;
    const dravonel_adc_slot& own = a.slots[slot];
    return int32_t(fp_to_i64(fp_mul(per_shunt(current), own.shunt_given ? own.shunt : fp_value{})));
}

}  // namespace

// The ID is cleared first, so a pod that was unplugged does not keep its old one.
void dravonel_read_pod_ids(dravonel_probe& p) {
    for (int pod = 0; pod < 16; ++pod) {
        p.pod_id[pod] = 0;
        if ((p.status.pods >> pod) & 1) read_probe_bytes(p, dravonel_pod_register(pod), &p.pod_id[pod], 1);
    }
}

// A pod counts as present by its marker ID, not by the status bit alone. pods_seen only gains bits
// here, so it remembers pods that have gone since.
void dravonel_pods_changed(dravonel_probe& p) {
    uint16_t present = 0;
    for (int pod = 0; pod < 16; ++pod)
        if (p.pod_id[pod] == dravonel_pod_marker) present = uint16_t(present | 1u << pod);
    p.hw.pods_present = present;
    p.pods_seen = uint16_t(p.pods_seen | present);
    dravonel_apply_settings(p);
}

// Writes the measuring setup to each pod with the marker ID, through register d and the one after
// it. The register writes form a sequence and must keep their order. The full scales are
// recomputed on the way from the shunt values.
void dravonel_setup_pod_measurement(dravonel_probe& p) {
    for (int pod = 0; pod < 16; ++pod) {
        if (p.pod_id[pod] != dravonel_pod_marker) continue;
        const uint32_t d = dravonel_pod_register(pod), c = d + 1;
        write_probe_bytes(p, d, {0, 0, 0});
        write_probe_bytes(p, d, {4});
        write_probe_bytes(p, c, {0x41});
        write_probe_bytes(p, c, {1});
        dravonel_pod_adc& a = p.adc[pod];
        for (int slot = 0; slot < dravonel_adc_slots; ++slot) a.full_scale[slot] = full_scale_of(a, slot);
        // A test mask replaces the enabled slots, which lets dravonel_read_adc measure one slot
        // alone. Otherwise each enabled slot sets its own bit: slots 0 and 2 give 0x05.
        uint8_t m = p.adc_test_mask;
        if (!m)
            for (int slot = 0; slot < dravonel_adc_read_slots; ++slot)
                if (a.slots[slot].enabled) m = uint8_t(m | 1u << slot);
        write_probe_bytes(p, d, {m});
        write_probe_bytes(p, c, {0x51});
        write_probe_bytes(p, c, {1});
        write_probe_bytes(p, d, {2, 1});
        write_probe_bytes(p, c, {0x41});
        write_probe_bytes(p, c, {1});
        // With no slot selected this last write is left out.
        if (m) write_probe_bytes(p, c, {0x81});
        if (p.adc_test_mask) {
            std::this_thread::sleep_for(std::chrono::microseconds(10));
            write_probe_bytes(p, c, {0x91});
        }
    }
    // The arm loads the trigger program again in any case (dravonel_arm).
}

// Needs the off or break state, because it reads through dravonel_read_current_sample; the first
// read tests that before any pod setting is touched. Disabled slots give -1, as does a slot that
// never appeared in a sample. When a later read fails the loop ends, and entries beyond the
// failing slot are not written.
bool dravonel_read_adc(dravonel_probe& p, int pod, int32_t out[dravonel_adc_read_slots]) {
    dravonel_sample sample;
    if (pod < 0 || pod > 15 || !dravonel_read_current_sample(p, sample)) return false;
    bool ok = true;
    for (int slot = 0; slot < dravonel_adc_read_slots && ok; ++slot) {
        out[slot] = -1;
        if (!p.adc[pod].slots[slot].enabled) continue;
        p.adc_test_mask = uint8_t(1u << slot);
        dravonel_setup_pod_measurement(p);
        // Keeps the largest of up to ten readings.
        for (int k = 0; k < 10; ++k) {
            if (!dravonel_read_current_sample(p, sample)) {
                ok = false;
                break;
            }
            const uint16_t word = uint16_t(sample.channels[2 * pod] | sample.channels[2 * pod + 1] << 8);
            // Bits 12 to 14 name the slot and the low 12 bits hold the value: 0x2ABC is slot 2
            // with 2748. Words from another slot are ignored.
            if (((word >> 12) & 7) == slot) out[slot] = std::max<int32_t>(out[slot], word & 0xFFF);
        }
    }
    // Reached after a failure too, so the pods go back to their normal set of slots.
    p.adc_test_mask = 0;
    dravonel_setup_pod_measurement(p);
    return ok;
}

// Changes only the kept setup; the pods follow at the next dravonel_setup_pod_measurement.
void dravonel_adc_reset(dravonel_probe& p) {
    for (dravonel_pod_adc& a : p.adc) a = dravonel_pod_adc{};
}

// The range 0 to -1 is the empty recording.
void dravonel_reset_positions(dravonel_probe& p) {
    p.first = 0;
    p.last = -1;
    p.start_position = p.write_position = 0;
    if (p.s.stack) {
        // In stack mode, recording starts so that size + 1024 records remain before the end of
        // memory. A depth of 524288 and a size of 100000 give 423264; a negative result becomes 0.
        const int64_t d = int64_t(p.hw.depth) - p.s.size - 1024;
        p.start_position = p.write_position = uint32_t(d > 0 ? d : 0);
    }
    p.reference = -1;
    p.new_recording = true;
}

// Also ends the autotest, so a caller that wants it to go on has to set it again afterwards.
void dravonel_off(dravonel_probe& p) {
    if (p.s.state == dps_absent) return;
    p.s.autotest = dat_off;
    p.s.state = dps_off;
    dravonel_record_request(p, drc_stop);
    mark(p);
}

// Unlike dravonel_off this keeps the autotest setting. dravonel_prepare treats the disabled state
// as having nothing to read.
void dravonel_disable(dravonel_probe& p) {
    if (p.s.state == dps_absent) return;
    p.s.state = dps_disabled;
    dravonel_record_request(p, drc_stop);
    mark(p);
}

// The positions are reset before the request, because dravonel_record_request sends write_position
// with it.
void dravonel_init(dravonel_probe& p) {
    if (p.s.state == dps_absent) return;
    if (p.s.state != dps_off) dravonel_off(p);
    mark(p);
    dravonel_reset_positions(p);
    dravonel_record_request(p, drc_init);
}

namespace {

// 2 unchanged, 1 initialised.
int init_module(dravonel_probe& p) {
    // Does nothing while the clock mode is unchanged, which spares a reload at each arm. A return
    // of 0 means the logic could not be loaded.
    const int index = clock_mode_index(p.s);
    if (index == p.clock_mode_index) return 2;
    p.clock_mode_index = index;
    // A module left without the logic of its mode is initialised again at
    // the next arm, INIT or self test.
    if (p.firmware_due && !dravonel_load_mode_image(p, index)) {
        p.clock_mode_index = -1;
        return 0;
    }
    sleep_ms(10);
    dravonel_frame_buffer f(drq_init_module);
    send(p, f);
    sleep_ms(10);
    dravonel_send_settings(p);
    sleep_ms(10);
    dravonel_send_settings(p);
    return 1;
}

}  // namespace

// Measures the clocks and programs the PLL; modes without a PLL keep the default half period and
// whatever frequencies were known. The probe must be off or in break, or the sample reads return
// without measuring.
void dravonel_clock_setup(dravonel_probe& p) {
    p.half_period = dravonel_half_period_default;
    if (dravonel_pll_mode(p.s.abcdef.mode)) {
        dravonel_sample cur;
        dravonel_read_current_sample(p, cur);
        if (!p.measured_mhz[0]) {
            int kept = 0;
            // One trial frequency for each band of dravonel_pll_word, used when no clock was found
            // at first.
            for (int f : {10, 25, 75, 150}) {
                p.measured_mhz[0] = f;
                pll_program(p, 0);
                // The trial value was only there to choose the band. Zeroing it keeps a failed
                // read from passing it off as a measurement.
                p.measured_mhz[0] = 0;
                dravonel_read_current_sample(p, cur);
                if (p.measured_mhz[0]) kept = p.measured_mhz[0];
            }
            // The last trial that gave a reading wins; 0 remains if none did.
            p.measured_mhz[0] = kept;
        }
        pll_program(p, 0);
        // The numerator is 6400 ticks, so 100 MHz gives a half period of 64.
        if (p.measured_mhz[0]) p.half_period = (12800000000 / 2000000) / p.measured_mhz[0];
        if (p.s.abcdef.mode == dsm_statepll && p.s.jklmno.mode == dsm_statepll) pll_program(p, 1);
    }
    // These flags go out in the settings block, so they take effect with the next request that
    // carries one.
    p.hw.clock_measured_a = p.measured_mhz[0] != 0;
    p.hw.clock_measured_j = p.measured_mhz[1] != 0;
}

// Switching off first puts the probe in the state the clock measurement needs.
void dravonel_init_command(dravonel_probe& p) {
    if (p.s.state == dps_absent) return;
    dravonel_off(p);
    init_module(p);
    dravonel_clock_setup(p);
    p.s.autotest = dat_off;
    dravonel_init(p);
}

// Brings the module up to date and starts a recording. The kept state stays off until the end,
// because the clock setup, including the one for the retry, can only measure while off.
void dravonel_arm(dravonel_probe& p, int extra_mode) {
    if (p.s.state == dps_absent) return;
    if (p.s.state != dps_off) dravonel_off(p);
    // Only a module that was just initialised gets the init request; otherwise the positions stay
    // as they are.
    if (init_module(p) == 1) dravonel_init(p);
    // The trigger program is loaded at each arm, which is why other functions may disturb it
    // without restoring it.
    p.trigger.load(p.trigger.context);
    if (p.s.clock_setup_pending) {
        p.s.clock_setup_pending = false;
        dravonel_clock_setup(p);
    }
    p.reference = -1;
    p.new_recording = true;
    uint8_t code = dravonel_pll_mode(p.s.abcdef.mode) ? drc_arm_pll : drc_arm;
    // The extension adds 16 to the code: a plain arm goes from 1 to 17, a PLL arm from 5 to 21.
    if (extra_mode && p.extension) code = uint8_t(code + drc_auto_extension);
    int st = dravonel_record_request(p, code);
    // The clock may have changed since it was measured, so it is measured again and the arm tried
    // once more. After a second refusal the status is reported and a plain arm is sent, whose
    // answer is not examined.
    if (st != drp_done) {
        dravonel_clock_setup(p);
        st = dravonel_record_request(p, code);
        if (st != drp_done) {
            report_status(p, st);
            dravonel_record_request(p, drc_arm);
        }
    }
    p.s.state = dps_armed;
    mark(p);
}

// Sets the triggered state at once, without waiting for the module's status to confirm it.
void dravonel_trigger(dravonel_probe& p) {
    if (p.s.state == dps_absent) return;
    p.s.state = dps_triggered;
    dravonel_record_request(p, drc_trigger);
    p.new_recording = true;
    mark(p);
}

// The recording stays readable in this state, and new_recording makes dravonel_prepare decode it.
void dravonel_break(dravonel_probe& p) {
    if (p.s.state == dps_absent) return;
    p.s.state = dps_break;
    dravonel_record_request(p, drc_break);
    p.new_recording = true;
    mark(p);
}

// Arms and watches for up to a second. A recording that stops by itself is switched off, any other
// departure from the armed state ends the wait, and on timeout the probe stays armed.
void dravonel_test(dravonel_probe& p) {
    if (p.s.state == dps_absent) return;
    p.s.autotest = dat_off;
    if (p.s.state != dps_off) dravonel_off(p);
    dravonel_init(p);
    dravonel_arm(p, 0);
    const uint32_t start = ticks_ms();
    // Unsigned subtraction keeps the interval right when the tick counter wraps.
    while (ticks_ms() - start < 1000) {
        dravonel_read_status(p);
        if (p.status.stopped) {
            dravonel_off(p);
            return;
        }
        if (p.status.state != dps_armed) return;
        link_poll_throttled();
        sleep_ms(10);
    }
}

// Sends the image in pieces and stops at the first refusal. An image of 36112 bytes goes as 16384,
// 16384 and 3344 bytes, marked first, middle and last.
bool dravonel_pld_load(dravonel_probe& p, const uint8_t* image, size_t size, uint8_t kind) {
    if (!can_send(p)) return false;
    size_t at = 0;
    // The loop body runs at least once, so an empty image still sends one frame.
    do {
        const size_t n = std::min<size_t>(size - at, dravonel_pld_chunk);
        const bool first = at == 0, last = at + n >= size;
        dravonel_frame_buffer f(drq_pld_chunk, n);
        // The frame buffer has one spare byte; dropping it makes the frame exactly header plus
        // data.
        f.b.pop_back();
        // An image that fits one piece is marked first, not last.
        f.b[dfr_sub] = first ? dcp_first : last ? dcp_last : dcp_middle;
        f.b[dfr_arg] = kind;
        f.put32(dfr_p0, uint32_t(at));
        f.put32(dfr_p2, uint32_t(n));
        if (n) std::memcpy(&f.b[dfr_data], image + at, n);
        if (!send(p, f) || f.b[dfr_status] != drp_done) {
            p.last_message = "!!DRVM PLD load error";
            msg_show_error(p.last_message.c_str());
            return false;
        }
        at += n;
    } while (at < size);
    return true;
}

// Each step runs only if the ones before it succeeded, so all failures after opening meet at one
// place and the file is closed once.
bool dravonel_load_mode_image(dravonel_probe& p, int mode) {
    if (!can_send(p)) return false;
    file_handle* h = file_open_system(p.image_file.c_str(), 0);
    if (h == file_none) {
        file_error_report(0, p.image_file.c_str());
        warn(p, file_last_error().key);
        return false;
    }
    // The header, the mode's entry, then the packed image in 16,384-byte
    // pieces (an entry of 0 or one inside the header is no image).
    uint8_t header[dravonel_fw_header];
    bool ok = file_read(h, header, sizeof header) == int(sizeof header);
    dravonel_fw_entry e;
    if (ok) ok = dravonel_fw_entry_at(header, sizeof header, mode, &e);
    // The offset must fit the signed 32-bit position that file_seek is given.
    if (ok) ok = e.offset >= dravonel_fw_header && e.offset <= uint32_t(INT32_MAX) && e.length;
    // The length limit is checked before the buffer is sized, so a damaged header cannot ask for
    // more than 16 MiB.
    if (ok) ok = e.length <= dravonel_fw_packed_max && file_seek(h, int32_t(e.offset)) == int32_t(e.offset);
    std::vector<uint8_t> packed;
    if (ok) {
        packed.resize(e.length);
        for (uint32_t done = 0; ok && done < e.length;) {
            const uint32_t n = std::min<uint32_t>(dravonel_pld_chunk, e.length - done);
            ok = file_read(h, packed.data() + done, n) == int(n);
            done += n;
        }
    }
    file_close(h);
    std::vector<uint8_t> image;
    // The whole image is unpacked before any piece is sent, so a bad stream never reaches the
    // module in part.
    if (ok) ok = dravonel_fw_inflate(packed.data(), packed.size(), image);
    if (!ok) {
        warn(p, dravonel_fw_message(dfw_bad_stream));
        return false;
    }
    p.image_version = dravonel_fw_version_text(header, sizeof header);
    return dravonel_pld_load(p, image.data(), image.size(), dik_apex);
}

bool dravonel_load_selftest_image(dravonel_probe& p) {
    const std::vector<uint8_t>& block = dravonel_selftest_block();
    std::vector<uint8_t> image;
    if (!dravonel_inflate_block(block.data(), block.size(), image)) return false;
    return dravonel_pld_load(p, image.data(), image.size(), dik_acex);
}

// True means that the image was loaded; the short self test that follows reports its own failure
// and does not change the result.
bool dravonel_load_configuration(dravonel_probe& p, const std::vector<uint8_t>& image, uint8_t kind) {
    // Cleared before the self test, which would otherwise load its own image over the one just
    // sent.
    p.firmware_due = false;
    if (!dravonel_pld_load(p, image.data(), image.size(), kind)) return false;
    dravonel_selftest(p, false);
    dravonel_apply_settings(p);
    dravonel_init(p);
    return true;
}

// Next state of a 20-bit shift register with feedback from bits 19 and 16: 0x80000 is followed by
// 0x00001. A state of 0 would stay 0, so the seed must not be 0.
uint32_t dravonel_pattern_next(uint32_t p) { return ((p << 1) | (((p >> 19) ^ (p >> 16)) & 1)) & 0xFFFFF; }

namespace {

constexpr uint32_t selftest_block = 256;
// Channel bytes of a raw record that carry the written pattern byte.
constexpr int selftest_bytes[2][2] = {{6, 18}, {22, 34}};

// The state runs on from block to block. Checking therefore needs a second run from the same seed
// that asks for its blocks in the same order as the writing did.
struct pattern_run {
    uint32_t state = dravonel_pattern_seed;
    std::vector<uint8_t> block() {
        std::vector<uint8_t> b(selftest_block);
        for (uint8_t& x : b) {
            x = uint8_t(state);
            state = dravonel_pattern_next(state);
        }
        return b;
    }
};

// Takes one byte per record, not a full record image: the parameters are the first record number
// and the record count. True means only that the frame was sent.
bool write_block(dravonel_probe& p, uint32_t record, const std::vector<uint8_t>& bytes) {
    dravonel_frame_buffer f(drq_write_memory, bytes.size());
    f.b.pop_back();
    f.put32(dfr_p0, record);
    f.put32(dfr_p2, uint32_t(bytes.size()));
    std::memcpy(&f.b[dfr_data], bytes.data(), bytes.size());
    return send(p, f);
}

// Reads the block's raw records and compares; false at the first mismatch.
bool check_block(dravonel_probe& p, uint32_t record, const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> raw = read_stream(&p, dst_raw, record, uint32_t(bytes.size()));
    for (uint32_t i = 0; i < bytes.size(); ++i)
        for (const auto& span : selftest_bytes)
            for (int b = span[0]; b < span[1]; ++b) {
                const size_t at = size_t(i) * dravonel_record_bytes + size_t(b);
                // A byte missing from a short reply is given the inverse of the expected value, so
                // a failed read cannot pass as a match.
                const uint8_t got = at < raw.size() ? raw[at] : uint8_t(~bytes[i]);
                if (got == bytes[i]) continue;
                // The address kept is a byte address in the raw trace memory, counted with the
                // full record size.
                p.selftest = {true, uint64_t(record + i) * dravonel_record_bytes + uint64_t(b), got, bytes[i]};
                return false;
            }
    return true;
}

// Runs three stages and stops at the first error. A mismatch leaves its details in p.selftest,
// while a write that could not be sent leaves nothing there; dravonel_selftest relies on this
// difference.
bool selftest_run(dravonel_probe& p, bool full) {
    // The first 256 records, in double rate.
    pattern_run first;
    const std::vector<uint8_t> head = first.block();
    if (!write_block(p, 0, head) || !check_block(p, 0, head)) return false;
    // The flag has to be cleared before the settings go out, since the block takes its rate byte
    // from it.
    p.hw.force_double_rate = false;
    dravonel_send_settings(p);
    // The memory (or its first block) filled, then read back.
    const uint32_t size = full ? p.hw.depth : selftest_block;
    pattern_run w;
    // Everything is written before anything is read back, so a write that lands on another block's
    // records shows up in the check.
    for (uint32_t r = 0; r < size; r += selftest_block) {
        progress_show_and_poll(int(uint64_t(r) * 100 / size), "Dravonel Selftest...");
        if (!write_block(p, r, w.block())) return false;
    }
    pattern_run c;
    for (uint32_t r = 0; r < size; r += selftest_block) {
        progress_show_and_poll(int(uint64_t(r) * 100 / size), "Dravonel Selftest...");
        if (!check_block(p, r, c.block())) return false;
    }
    // The address lines: a block at 0 and at every power of two from 256.
    std::vector<uint32_t> at{0};
    // With a depth of 524288 this gives record 0 and eleven powers of two up to 262144. If an
    // address line does not work, two of these blocks fall together and the earlier one reads back
    // wrong.
    for (uint32_t r = selftest_block; r < p.hw.depth; r <<= 1) at.push_back(r);
    pattern_run aw;
    for (uint32_t r : at)
        if (!write_block(p, r, aw.block())) return false;
    pattern_run ac;
    for (uint32_t r : at)
        if (!check_block(p, r, ac.block())) return false;
    return true;
}

}  // namespace

// Reads in pieces. On failure the rest of the buffer is filled with 0xDE while the pieces already
// read stay. A refusal is reported, a missing link is not.
bool dravonel_read_memory(dravonel_probe& p, uint32_t address, uint8_t* out, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(length - done, dravonel_memory_piece);
        dravonel_frame_buffer f(drq_read_probe, n);
        f.put32(dfr_p0, address + done);
        f.put32(dfr_p1, 0);
        f.put32(dfr_p2, n);
        const bool sent = send(p, f);
        if (!sent || f.b[dfr_status] != drp_done) {
            std::memset(out + done, 0xDE, length - done);
            if (sent) report_status(p, f.b[dfr_status]);
            return false;
        }
        std::memcpy(out + done, &f.b[dfr_data], n);
        done += n;
    }
    return true;
}

// Pieces written before a failure stay written, so false can mean a partly changed memory.
bool dravonel_write_memory(dravonel_probe& p, uint32_t address, const uint8_t* data, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(length - done, dravonel_memory_piece);
        dravonel_frame_buffer f(drq_write_probe, n);
        f.put32(dfr_p0, address + done);
        f.put32(dfr_p1, 0);
        f.put32(dfr_p2, n);
        std::memcpy(&f.b[dfr_data], data + done, n);
        if (!send(p, f)) return false;
        if (f.b[dfr_status] != drp_done) {
            report_status(p, f.b[dfr_status]);
            return false;
        }
        done += n;
    }
    return true;
}

// Reads whole records into a buffer and copies out at the end, so the output is untouched on
// failure. The address is rounded down to a record start and the length up to whole records; one
// byte still reads one record.
bool dravonel_fetch_records(dravonel_probe& p, uint32_t address, uint8_t* out, uint32_t length) {
    const bool compressed = (address & dravonel_compressed_address) != 0;
    const uint32_t first = (address & ~dravonel_compressed_address) / uint32_t(dravonel_record_bytes);
    const uint32_t count = uint32_t((uint64_t(length) + dravonel_record_bytes - 1) / dravonel_record_bytes);
    const size_t stride = compressed ? dravonel_slot_bytes : dravonel_record_bytes;
    std::vector<uint8_t> records(size_t(count) * stride);
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, selftest_block);
        uint8_t* into = records.data() + size_t(done) * stride;
        if (compressed) {
            const std::vector<uint8_t> times = read_stream(&p, dst_time, first + done, n);
            const std::vector<uint8_t> data = read_stream(&p, dst_data, first + done, n);
            // Times and data are separate streams that fill the same slots. Each must decode all n
            // records, or the read fails.
            if (times.empty() || data.empty() ||
                dravonel_decode_time_stream(times.data(), times.size(), into, n) < n ||
                dravonel_decode_data_stream(data.data(), data.size(), into, n) < n)
                return false;
        } else {
            const std::vector<uint8_t> raw = read_stream(&p, dst_raw, first + done, n);
            if (raw.size() < size_t(n) * dravonel_record_bytes) return false;
            std::memcpy(into, raw.data(), size_t(n) * dravonel_record_bytes);
        }
        done += n;
    }
    std::memcpy(out, records.data(), std::min<size_t>(length, records.size()));
    return true;
}

// The offset counts records and each data byte goes to one record, as in write_block. Raw access
// is switched on when needed and stays on after the call.
bool dravonel_write_trace_memory(dravonel_probe& p, uint32_t offset, const uint8_t* data, uint32_t length) {
    if (!can_send(p)) return false;
    if (!p.hw.raw_access) {
        p.hw.raw_access = true;
        dravonel_send_settings(p);
    }
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(length - done, selftest_block);
        if (!write_block(p, offset + done, std::vector<uint8_t>(data + done, data + done + n))) return false;
        done += n;
    }
    return true;
}

// Returns false without a link, with the result cleared and no warning shown. Otherwise it runs at
// full depth, which also replaces the previous depth and record limit.
bool dravonel_selftest(dravonel_probe& p, bool full) {
    p.selftest = dravonel_selftest_result{};
    if (!can_send(p)) return false;
    progress_show_and_poll(0, "Dravonel Selftest...");
    p.hw.depth = dravonel_max_records;
    p.s.max_records = dravonel_max_records;
    dravonel_frame_buffer start(drq_selftest_start);
    send(p, start);
    p.focus_testing = false;
    // Both flags must be set before init_module, which sends the settings that carry them.
    p.hw.raw_access = true;
    p.hw.force_double_rate = true;
    if (p.firmware_due) dravonel_load_selftest_image(p);
    // The module's logic for the test: the module initialised anew.
    p.clock_mode_index = -1;
    init_module(p);
    const bool ok = selftest_run(p, full);
    // Cleared again here because selftest_run can fail before its own reset of the flag.
    p.hw.force_double_rate = false;
    if (!ok) {
        if (!p.selftest.failed) p.selftest.failed = true;  // the link failed
        warn(p, "!!Dravonel trace ram error");
    }
    p.hw.raw_access = false;
    dravonel_send_settings(p);
    return ok;
}

// Mode 0 skips the self test, 2 runs it over the whole memory and other values over the first
// block. Without a link or a loaded file the probe stays absent, and the calls below then send
// nothing.
void dravonel_init_defaults(dravonel_probe& p, int mode) {
    p.hw.depth = dravonel_max_records;
    dravonel_settings_defaults(p.s);
    p.s.state = dps_absent;
    p.clock_mode_index = -1;
    if (p.link.open || p.file_present) {
        p.s.max_records = dravonel_max_records;
        // The state must be off before the self test, since can_send refuses while the probe is
        // absent.
        p.s.state = dps_off;
        if (mode) dravonel_selftest(p, mode == 2);
    }
    p.s.size = p.s.max_records;
    dravonel_apply_settings(p);
    dravonel_init(p);
    p.trigger_texts.clear();
    if (p.s.state != dps_absent) {
        dravonel_off(p);
        // The first status read also identifies the pods and sets up their measurement.
        dravonel_read_status(p);
    }
}

namespace {
bool send_image(dravonel_probe& p, uint8_t code, size_t expected, const uint8_t* data, size_t size,
                int kind = -1) {
    // Only the exact size the module expects is accepted, and nothing is sent otherwise.
    if (size != expected || (size && !data)) return false;
    // A kind goes in front of the data as one byte and moves the data up by one. The length
    // parameter does not count it.
    const size_t at = kind >= 0 ? dfr_data + 1 : dfr_data;
    dravonel_frame_buffer f(code, size + (kind >= 0 ? 1 : 0));
    f.b.pop_back();  // the frame is exactly the header and the data
    f.put32(dfr_p0, 0);
    f.put32(dfr_p2, uint32_t(size));
    if (kind >= 0) f.b[dfr_data] = uint8_t(kind);
    if (size) std::memcpy(&f.b[at], data, size);
    return send(p, f) && f.b[dfr_status] == drp_done;
}
}  // namespace

bool dravonel_send_trigger_memory(dravonel_probe& p, const uint8_t* image, size_t size) {
    return send_image(p, drq_trigger_memory, dravonel_trigger_memory_bytes, image, size);
}

bool dravonel_send_trigger_registers(dravonel_probe& p, const uint8_t* payload, size_t size) {
    return send_image(p, drq_trigger_registers, dravonel_trigger_register_bytes, payload, size);
}

// Pieces 0 to 3 hold 9984 bytes and piece 4 holds 384.
bool dravonel_send_dsel_piece(dravonel_probe& p, int kind, const uint8_t* data, size_t size) {
    if (kind < 0 || kind > dravonel_dsel_last_piece) return false;
    const size_t expected = kind == dravonel_dsel_last_piece ? dravonel_dsel_last_bytes : dravonel_dsel_piece_bytes;
    return send_image(p, drq_trigger_table, expected, data, size, kind);
}

bool dravonel_send_mux_package(dravonel_probe& p, const uint8_t* data, size_t size) {
    return send_image(p, drq_trigger_program, dravonel_mux_package_bytes, data, size);
}

// Code 1 returns the list of codes without changing anything, and an unknown code returns no
// lines. Only a mode change goes on to request a new decoding.
std::vector<std::string> dravonel_diag(dravonel_probe& p, uint32_t code) {
    switch (code) {
    case 0: p.readout.diag = ddg_none; break;
    case 1:
        return {"0x1120 Kordian decompression diagnostics ON", "0x1121 Kordian decompression OFF",
                "0x1122 Kordian timestamp diag"};
    case 0x1120: p.readout.diag = ddg_check; break;
    case 0x1121: p.readout.diag = ddg_raw; break;
    case 0x1122: p.readout.diag = ddg_timestamps; break;
    default: return {};
    }
    // The next read-out decodes the recording anew under the new mode.
    p.new_recording = true;
    return {};
}

namespace {
void probe_diag_hook(void* context, uint32_t code, uint32_t, uint32_t, uint32_t) {
    for (const std::string& line : dravonel_diag(*static_cast<dravonel_probe*>(context), code))
        diag_print(line.c_str());
}
}  // namespace

// The hook is given the address of p, so p must stay in place while it is registered.
void dravonel_diag_register(dravonel_probe& p) { diag_hook_add(probe_diag_hook, &p); }

// Event 0 means that the bus was taken away: the counter channel is dropped. Event 2 selects
// counter mode 1 and other events mode 0; the settings are sent only if the mode changes.
void dravonel_bus_release(dravonel_probe& p, int event) {
    if (event == 0) {
        if (p.taking_bus || p.s.cselect < 0) return;
        p.s.cselect = -1;
        dravonel_apply_settings(p);
        return;
    }
    const uint8_t mode = event == 2 ? 1 : 0;
    if (mode == p.hw.counter_mode) return;
    p.hw.counter_mode = mode;
    dravonel_apply_settings(p);
}

// Initialising leaves the state off, so the arm test still holds when both options are on.
void dravonel_go_hook(dravonel_probe& p) {
    if (p.s.autoinit && (p.s.state == dps_off || p.s.state == dps_break)) dravonel_init(p);
    if (p.s.autoarm && (p.s.state == dps_off || p.s.state == dps_break)) dravonel_arm(p, 1);
}

// Ends only recordings under automatic arming; one armed by hand runs on after the target stops.
void dravonel_break_hook(dravonel_probe& p) {
    if (!p.s.autoarm || (p.s.state != dps_armed && p.s.state != dps_triggered)) return;
    // The target stopped: the recording ends here.
    dravonel_off(p);
    p.new_recording = true;
}

// Compares the module's state number directly with the kept one, so the status numbering and the
// dps values must agree.
void dravonel_state_poll(dravonel_probe& p) {
    if (p.s.state != dps_armed && p.s.state != dps_triggered) return;
    dravonel_read_status(p);
    int s = p.status.state;
    // In stack mode a stopped recording is switched off rather than shown as still armed.
    // dravonel_off has already changed the kept state, so the comparison below finds no
    // difference.
    if (p.s.stack && p.status.stopped && (s == dps_armed || s == dps_triggered)) {
        dravonel_off(p);
        s = dps_off;
    }
    if (s == p.s.state) return;
    p.s.state = s;
    if (s == dps_break) dravonel_record_request(p, drc_break);
    p.new_recording = true;
    mark(p);
    // During an autotest the messages are left out, as the state changes over and over.
    if (s != dps_off && !p.s.autotest) {
        p.last_message = s == dps_triggered ? "kordian triggered" : "kordian stopped";
        msg_show_notice(p.last_message.c_str());
    }
}

// Moves the activity display on at most every 500 ms, with a subtraction that survives wrap of the
// clock. An autotest is not armed again while a view still holds the recording.
void dravonel_step_poll(dravonel_probe& p, uint32_t view_holds, uint32_t now_ms) {
    if (!dravonel_polling(p)) return;
    if (now_ms - p.activity_ms >= 500) {
        p.activity_ms = now_ms;
        activity_step(p);
    }
    if (p.s.autotest == dat_running && p.s.state != dps_armed && view_holds == 0) {
        if (p.s.autoinit) dravonel_init(p);
        const uint8_t keep = p.s.autotest;
        dravonel_arm(p, 0);
        p.s.autotest = keep;
    }
}

// Returns -1 when nothing can be read, 0 when the decoded recording is still good and 1 after
// decoding a new one.
int dravonel_prepare(dravonel_probe& p) {
    const int st = p.s.state;
    if (st == dps_absent || st == dps_disabled || !p.link.open) {
        p.first = 0;
        p.last = -1;
        p.readout.walk_position = -1;
        p.readable = false;
        return -1;
    }
    auto count_now = [&]() {
        const uint32_t depth = p.hw.depth ? p.hw.depth : 1;
        // Distance round the ring from the start to the write position. Adding the depth first
        // avoids going below zero: start 524188, write 100 and depth 524288 give 200.
        uint32_t n = (p.status.write_position + depth - p.start_position) % depth;
        // Once a recording outside stack mode has stopped, the write position no longer tells the
        // count, so the full size is used.
        if (!p.s.stack && p.status.stopped) n = uint32_t(p.s.size);
        return std::min<uint32_t>(n, uint32_t(p.s.size));
    };
    const int shift = dravonel_double_rate(p.s) ? 1 : 0;
    if (st == dps_armed || st == dps_triggered) {
        dravonel_read_status(p);
        const uint32_t n = count_now();
        // While recording, the range shows how much has been taken, but readable stays false so
        // samples cannot be fetched. Double rate doubles the count: 100 records give -200 to -1.
        p.first = -int32_t(n << shift);
        p.last = -1;
        p.readout.walk_position = -1;
        p.readable = false;
        return -1;
    }
    if (!p.new_recording && p.readable) return 0;
    p.new_recording = false;
    dravonel_read_status(p);
    dravonel_readout& r = p.readout;
    r.depth = p.hw.depth;
    r.write_position = p.status.write_position;
    r.double_rate = shift != 0;
    r.half_period = p.half_period;
    r.end_time = p.status.end_time;
    r.trigger_field = p.status.trigger_field;
    // The reset follows the fresh status and the copied fields, as the count and the decoding
    // depend on both.
    dravonel_readout_reset(r, count_now());
    p.check_reported = false;
    const bool ok = dravonel_timestamps(r, reader_of(p), nullptr, nullptr);
    if (!ok) {
        warn(p, "!!Dravonel timestamp error");
        p.first = 0;
        p.last = -1;
        // Marked readable with an empty range, so a recording that cannot be decoded is not tried
        // again until a new one is flagged.
        p.readable = true;
        ++p.changes;
        return 1;
    }
    report_check(p);
    dravonel_record_range(r, p.s.stack != 0, &p.first, &p.last);
    if (!r.trigger_time_valid) r.trigger_time = 0;
    p.readable = true;
    ++p.changes;
    return 1;
}

// Numbers outside the prepared range give an empty sample, so dravonel_prepare must have run
// first.
bool dravonel_read_sample(dravonel_probe& p, int32_t number, dravonel_sample& out) {
    if (!p.readable || number < p.first || number > p.last) {
        out = dravonel_sample{};
        return false;
    }
    const bool ok = dravonel_unpack_record(p.readout, reader_of(p), p.first, number, out);
    report_check(p);
    return ok;
}

// Reads the lines as they are now and also updates measured_mhz for both groups, which
// dravonel_clock_setup and the focus test depend on. When it returns false, the frequencies keep
// their old values.
bool dravonel_read_current_sample(dravonel_probe& p, dravonel_sample& out) {
    out = dravonel_sample{};
    if (p.s.state != dps_off && p.s.state != dps_break) return false;
    dravonel_frame_buffer f(drq_current, 64);
    if (!send(p, f)) return false;
    const uint8_t* d = &f.b[dfr_data];
    out.format = 69;
    if (dravonel_double_rate(p.s)) {
        out.extra = uint16_t(d[0] | d[1]);
        // In double rate the two 16-byte halves carry the same channels and are joined with OR, so
        // a line counts as high if either half saw it high.
        for (int k = 0; k < 16; ++k) out.channels[k] = uint8_t(d[2 + k] | d[18 + k]);
    } else {
        out.extra = uint16_t(d[0] | d[1] << 8);
        std::memcpy(out.channels, d + 2, 32);
    }
    const uint16_t ra = uint16_t(f.b[196] | f.b[197] << 8), rj = uint16_t(f.b[200] | f.b[201] << 8);
    const int fa = dravonel_clock_mhz(ra, f.b[198], p.s.abcdef.clock, false);
    const int fj = dravonel_clock_mhz(rj, f.b[202], p.s.jklmno.clock, true);
    // Each frequency is at most 250 and fits one byte. The clock input chooses the byte, with
    // JKLMNO starting at byte 2: 100 MHz on ABCDEF input 1 gives 0x6400.
    out.status = uint32_t(fa & 0xFF) << (8 * p.s.abcdef.clock) | uint32_t(fj & 0xFF) << (8 * (2 + p.s.jklmno.clock));
    out.time = 0;
    p.measured_mhz[0] = fa;
    p.measured_mhz[1] = fj;
    return true;
}

// Takes one snapshot at each sample point and stores it as a row of the focus table. It needs a
// PLL mode on ABCDEF and ends any running recording. The user's sample points are saved first and
// put back at the end.
bool dravonel_focus_test(dravonel_probe& p, bool raw) {
    if (p.s.state == dps_absent || !dravonel_pll_mode(p.s.abcdef.mode)) return false;
    const uint8_t keep_a = p.s.abcdef.sample, keep_j = p.s.jklmno.sample;
    p.focus_testing = true;
    p.s.abcdef.sample = p.s.jklmno.sample = 0;
    dravonel_apply_settings(p);
    dravonel_init(p);
    dravonel_arm(p, 0);
    int mhz = 0;
    for (int n = 0; n < dravonel_sample_points; ++n) {
        p.s.abcdef.sample = p.s.jklmno.sample = uint8_t(n);
        // The probe goes off before each point, because the clock setup that programs the new
        // delay can only measure while off.
        dravonel_off(p);
        dravonel_clock_setup(p);
        dravonel_arm(p, 0);
        dravonel_record_request(p, drc_snapshot);
        sleep_ms(1);
        // The snapshot is taken; the sample reads in the off state.
        const int keep = p.s.state;
        // The state is changed only in the kept copy, to satisfy dravonel_read_current_sample. The
        // module is not told, and the armed state is put back right after.
        p.s.state = dps_off;
        dravonel_sample cur;
        dravonel_read_current_sample(p, cur);
        p.s.state = keep;
        // Keeps the last frequency that was found, so one failed reading does not lose the margin.
        if (p.measured_mhz[0]) mhz = p.measured_mhz[0];
        dravonel_focus_store_row(p.focus, n, cur.channels, cur.extra);
        progress_show_and_poll(n * 200 / 38, "Testing Focus...");
    }
    p.focus_testing = false;
    p.s.abcdef.sample = keep_a;
    p.s.jklmno.sample = keep_j;
    dravonel_off(p);
    dravonel_apply_settings(p);
    dravonel_init(p);
    p.focus.valid = true;
    // Marking needs a frequency for the margin, so it is skipped when none was measured or when
    // raw results were asked for.
    if (!raw && mhz) dravonel_focus_mark(p.focus, dravonel_focus_margin(mhz));
    return true;
}

// Fills four samples for one time position: the first is the level, the second the stability, and
// the last two stay empty.
void dravonel_focus_rows(const dravonel_probe& p, int ps, dravonel_sample out[4]) {
    for (int k = 0; k < 4; ++k) {
        out[k] = dravonel_sample{};
        out[k].format = 5;
    }
    // Rows are 250 ps apart and row 0 stands at -3000 ps: (25000 / 250) is 100. Time 0 gives 112
    // and so row 12. The added 28000 keeps the division on positive numbers around the table.
    const int index = (ps + 28000) / 250;
    if (index >= 100 && index < 140) {
        const int row = index - 100;
        std::memcpy(out[0].channels, p.focus.level[row], 32);
        out[0].extra = uint16_t(p.focus.level[row][32] | p.focus.level[row][33] << 8);
        std::memcpy(out[1].channels, p.focus.stability[row], 32);
        out[1].extra = uint16_t(p.focus.stability[row][32] | p.focus.stability[row][33] << 8);
        return;
    }
    // Outside the table the stability row is all ones and the level row stays zero.
    std::memset(out[1].channels, 0xFF, 32);
    out[1].extra = 0xFFFF;
}

std::string dravonel_load_bytes(dravonel_probe& p, std::vector<uint8_t> unwrapped) {
    // Counted before the file is examined, so a rejected file also shows as a change.
    ++p.changes;
    return dravonel_file_take(p.file, std::move(unwrapped));
}

}  // namespace ksx
