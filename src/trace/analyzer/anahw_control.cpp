// The recorder state machine: arm, stop, reset, polling and the range of a
// stopped recording.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "trace/analyzer/anahw.h"
#include "trace/analyzer/anahw_messages.h"

namespace ksx {

namespace {

// Without a tick callback this yields 0, so elapsed times no longer follow real time.
uint32_t host_ticks(const anahw_state& a) { return a.host.ticks_ms ? a.host.ticks_ms(a.host.context) : 0; }

void show(anahw_state& a, int level, const char* text) {
    if (a.host.message) a.host.message(a.host.context, level, text);
}

bool probe_module_path(const anahw_state& a) { return a.hw.module_path; }
bool module_ab(const anahw_state& a) { return a.hw.module_b_code != 0 || a.hw.module_a_filter; }
// Callers test this before module_ab, so a configuration that satisfies both takes the statistic
// path and never the module control bits.
bool emulator_or_aux(const anahw_state& a) { return (a.env.hw_flags & ahf_emulator) || a.hw.aux_probe; }

void backend_hook(anahw_state&, int) {
    // The simulator's recorder and the other back-ends keep their own
    // statistic; nothing reaches the trace hardware.
}

void statistic_setup(anahw_state& a, int mode) {
    // The statistic setup message of emulator hardware and the second
    // channel: message 81/0 with the set-up body (the run flag, the
    // recording mode and SIZE the probe's recorder keeps to), the mode
    // byte 1 resetting the recording.
    if (!a.hw.aux_probe) return;
    if (a.upload) {
        anahw_send_statistic_setup(a, *a.upload, uint8_t(mode));
        return;
    }
    link_request& r = anahw_request(a, aam_control);
    link_set_request_option(r, 0);
    link_set_param(r, 1, uint32_t(mode));
    // The run flag is taken from a.state, so callers must set the new state before calling. Arm
    // stores ans_arm first, stop stores ans_off first.
    link_set_param(r, 2, a.state == ans_arm ? 1 : 0);  // the recorder runs
    anahw_send(a, r, 24, 16, anc_aux);
}

// Returns a positive count that the caller negates. A limit of 0x7FFFFFFF keeps both the cast and
// the negation inside int32_t.
int32_t clamp_neg(uint64_t v, uint64_t limit) { return int32_t(std::min<uint64_t>(v, limit)); }

// A size setting of 0 means the whole capacity.
uint32_t size_setting(const anahw_state& a) {
    return a.settings.size ? a.settings.size : a.hw.capacity;
}

}  // namespace

// The unsigned subtraction stays correct when the host's tick counter wraps past zero once.
uint32_t anahw_ms_since_start(const anahw_state& a) { return host_ticks(a) - a.time_base_start; }

// Every caller shares the one buffer in a.request, and the reply is read from it too. The returned
// reference is therefore good only until the next anahw_request, which wipes it. Only the header
// and the first 64 data bytes are cleared, so a longer body has to be filled completely by its
// sender.
link_request& anahw_request(anahw_state& a, uint8_t code) {
    link_request& r = *a.request;
    std::memset(r.bytes, 0, link_field::data + 64);
    link_set_request_code(r, code);
    return r;
}

uint8_t anahw_send(anahw_state& a, link_request& r, uint32_t send, uint32_t accept, int channel) {
    // Preset so that a send callback that leaves the result untouched is seen as pending and not
    // as the cleared value 0.
    link_set_result(r, link_result_pending);
    if (!a.probe.send) return 0;
    a.probe.send(a.probe.context, r, request_length(send, accept), channel);
    return link_result(r);
}

// The source keeps pointers into this anahw_state, including the owner its callbacks cast back.
// The object must stay at its address while the source is in use; a copy would still point to the
// old one.
void anahw_init_state(anahw_state& a) {
    a.source = trace_source{};
    a.source.live = 1;
    a.source.kind = tsk_analyzer;
    a.source.first = &a.first_record;
    a.source.last = &a.last_record;
    a.source.reference = &a.reference;
    a.source.owner = &a;
    a.source.capacity = &a.hw.capacity;
    a.source.state = [](trace_source& s, int* argument) {
        const int r = trace_source_prepare(*static_cast<anahw_state*>(s.owner));
        if (argument) *argument = -1;
        return r;
    };
    a.source.read_record = [](trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
        anahw_state& a = *static_cast<anahw_state*>(s.owner);
        const int status = trace_read_record(a, n, out, flags);
        // The cable only samples records that were read successfully.
        if (status == trr_ok && a.cable) anahw_cable_sample(*a.cable, n, out);
        return status;
    };
    trace_build_gray_table(a);
}

// A module pair gets the same bit on both channels, 0 and 1, in separate requests; a single module
// gets only channel 0.
void trace_hw_control_bit(anahw_state& a, int bit, int value) {
    if (!probe_module_path(a)) return;
    for (int m = 0; m < (a.hw.module_pair == 2 ? 2 : 1); ++m) {
        link_request& r = anahw_request(a, amr_control);
        link_set_byte(r, 9, uint8_t(bit));
        link_set_byte(r, 10, uint8_t(value));
        anahw_send(a, r, 16, 16, m);
    }
}

void trace_hw_set_write_address(anahw_state& a, uint32_t address) {
    if (a.hw.module_b_code != 0 && a.hw.module_b_code != 19) {
        const uint32_t big = a.hw.depth > 65536 ? 0x20000000u : 0;
        for (int m = 0; m < (a.hw.module_pair == 2 ? 2 : 1); ++m) {
            link_request& r = anahw_request(a, amr_address_b);
            link_set_param(r, 1, address | big);
            // The second parameter is address + 1, with 4 more when bit 1 of that sum is set: 0
            // gives 1, 1 gives 6, 2 gives 7, 3 gives 4. trace_hw_read_counter applies the inverse
            // to the counter, so the two formulas must change together.
            link_set_param(r, 2, ((address + 1) & 2) ? address + 5 : address + 1);
            anahw_send(a, r, 24, 24, m);
        }
        return;
    }
    // Reached with module_b_code 0 or 19; both take the plain address in one request.
    link_request& r = anahw_request(a, a.hw.module_b_code == 19 ? amr_address_b19 : amr_address_a);
    link_set_param(r, 1, address);
    anahw_send(a, r, 20, 20, anc_module);
}

namespace {

void slave_start(anahw_state& a) {
    trace_hw_control_bit(a, 7, 1);
    a.run_bit = true;
    trace_hw_send_setup(a, 1);
}

// Undoes slave_start in the opposite order: the set-up goes out with the run bit cleared before
// control bit 7 drops.
void slave_stop(anahw_state& a) {
    a.run_bit = false;
    trace_hw_send_setup(a, 1);
    trace_hw_control_bit(a, 7, 0);
}

void invalidate_times(anahw_state& a) {
    a.source.zero_time = trace_no_time;
    a.source.reference_time = trace_no_time;
    a.source.cursor = trace_record_unset;
}

}  // namespace

// Starts a new recording from any state. A recorder that is not off is stopped first, then filter,
// triggers and write position are sent, and only then is it started. Time marks and cursor are
// dropped at the end because they belonged to the earlier recording.
void trace_analyzer_arm(anahw_state& a, int automatic) {
    if (!a.hw.present) return;
    if (a.host.arm_snapshot) a.host.arm_snapshot(a.host.context, true);
    a.refresh |= 0x20;
    if (a.state != ans_off) trace_analyzer_break(a, automatic);
    trace_time_base_start(a);
    trace_filter_download(a);
    trace_hw_send_trigger(a);
    trace_aux_send_trigger(a);
    if (a.hw.aux_probe && a.host.send_program) a.host.send_program(a.host.program_context);
    trace_hw_restore_write_position(a);
    a.state = ans_arm;
    a.arm_time = anahw_ms_since_start(a);
    a.last_stop_pc = -1;
    if (probe_module_path(a)) {
        if (emulator_or_aux(a)) {
            // An automatic re-arm over an asynchronous link sends no set-up message;
            // trace_analyzer_stop skips it under the same condition.
            if (!(automatic == 1 && a.hw.async_link)) statistic_setup(a, 0);
        } else if (module_ab(a)) {
            // In slave mode with the target halted the state becomes ans_arm but the recorder
            // stays idle; trace_target_started starts it later.
            if (!(a.settings.slave && !a.target_running)) slave_start(a);
        }
    } else {
        backend_hook(a, 0);
    }
    invalidate_times(a);
}

void trace_analyzer_break(anahw_state& a, int automatic) {
    if (!a.hw.present) return;
    if (anahw_is_disabled(a.state)) {
        // The stop has to come first. trace_analyzer_abort calls back into this function, and with
        // the state already ans_off the nested call takes the plain path below and does not
        // recurse again.
        trace_analyzer_stop(a, automatic);
        trace_analyzer_abort(a);
        trace_hw_configure(a);
        trace_hw_set_threshold(a);
        a.state = ans_off;
        return;
    }
    trace_analyzer_stop(a, automatic);
}

// Does not check hw.present itself; trace_analyzer_break does so before calling. The state ends as
// ans_off, and callers that want another final state overwrite it afterwards.
void trace_analyzer_stop(anahw_state& a, int automatic) {
    a.refresh |= 0x20;
    a.state = ans_off;
    a.stop_time = anahw_ms_since_start(a);
    if (probe_module_path(a)) {
        if (emulator_or_aux(a)) {
            if (!(automatic == 1 && a.hw.async_link)) statistic_setup(a, 0);
        } else if (module_ab(a)) {
            slave_stop(a);
        }
    } else {
        backend_hook(a, 0);
    }
}

// Stops the recorder, then discards the recording and sends the set-up again. Returns 255 when
// done and 0 when there is no hardware.
int trace_analyzer_abort(anahw_state& a) {
    if (!a.hw.present) return 0;
    a.refresh |= 0x20;
    trace_analyzer_break(a, 0);
    trace_hw_reset_recording(a);
    trace_hw_apply_setup(a);
    a.snapshot_pc = -1;
    a.last_stop_pc = -1;
    if (a.host.arm_snapshot) a.host.arm_snapshot(a.host.context, false);
    return 255;
}

void trace_hw_reset_recording(anahw_state& a) {
    a.refresh |= 0x20;
    if (probe_module_path(a)) {
        if (emulator_or_aux(a)) {
            statistic_setup(a, 1);
        } else if (module_ab(a)) {
            // Bit 15 is pulsed, set and then cleared, before the write address goes back to 0, so
            // that the cached position and the hardware start together from the beginning.
            trace_hw_control_bit(a, 15, 1);
            trace_hw_control_bit(a, 15, 0);
            a.write_position = 0;
            trace_hw_set_write_address(a, 0);
        }
    } else {
        backend_hook(a, 1);
    }
    // Makes the next trace_source_prepare read the counter again and renumber the records.
    a.prepare_pending = true;
}

void trace_hw_restore_write_position(anahw_state& a) {
    // A cleared prepare_pending means the recording has been prepared since the last arm or reset.
    // The position found by the last counter read is then sent again so recording goes on from
    // there. While the flag is still set, the address is left alone.
    if (probe_module_path(a) && module_ab(a) && !a.prepare_pending) trace_hw_set_write_address(a, a.write_position);
    a.prepare_pending = true;
}

void trace_analyzer_disable(anahw_state& a) {
    if (!a.hw.present || anahw_is_disabled(a.state)) return;
    trace_analyzer_break(a, 0);
    // Must follow the break, which leaves ans_off, and precede the set-up call, so that the set-up
    // is applied in the disabled state.
    a.state = ans_disable;
    trace_hw_apply_setup(a);
}

void trace_analyzer_stop_to_break(anahw_state& a) {
    trace_analyzer_break(a, 0);
    // Overrides the ans_off left by the break. trace_source_prepare uses ans_break to number
    // records relative to the trigger delay.
    a.state = ans_break;
}

void trace_analyzer_set_trigger(anahw_state& a) { a.state = ans_trigger; }

// Only the low four bits of the code count: 0 turns the recorder off, 3 marks the trigger, and
// other values stop it in ans_break. Events are ignored unless the recorder is armed or triggered,
// and so is a code equal to the current state.
void trace_analyzer_state_event(anahw_state& a, int code) {
    if (a.state != ans_arm && a.state != ans_trigger) return;
    code &= 0xF;
    if (code == a.state) return;
    if (code == 0)
        trace_analyzer_break(a, 0);
    else if (code == 3)
        trace_analyzer_set_trigger(a);
    else
        trace_analyzer_stop_to_break(a);
}

void trace_analyzer_poll(anahw_state& a) {
    if (!a.hw.present) return;
    if (!probe_module_path(a)) return;  // the back-ends stop by themselves
    if ((a.env.hw_flags & ahf_emulator) || (a.env.hw_flags & ahf_aux_probe) || a.hw.aux_probe) return;
    if (a.state != ans_arm) return;
    if (a.settings.slave && !a.target_running) return;
    uint32_t count = 0;
    const int s = trace_hw_read_counter(a, &count, 0);
    // Both comparisons together just require bit 0x10 to be set. The recorder is then left running
    // unless a non-FIFO recording has reached its size: with ratio 4 and size 1024, a count of 256
    // stops it. The 64-bit product cannot overflow.
    if ((s & 0x18) == 0x10 || (s & 0x18) == 0x18) {
        if (a.settings.mode != anm_fifo && uint64_t(count) * a.hw.ratio >= size_setting(a)) trace_analyzer_break(a, 0);
        return;
    }
    // With bit 0x10 clear the recorder has stopped. Outside FIFO mode the 0x100 flag that
    // trace_hw_read_counter adds for a wrapped counter means the memory filled up, which ends in
    // ans_off; otherwise the stop counts as a break.
    if (a.settings.mode == anm_fifo)
        trace_analyzer_stop_to_break(a);
    else if (s & 0x100)
        trace_analyzer_break(a, 0);
    else
        trace_analyzer_stop_to_break(a);
}

void trace_target_started(anahw_state& a) {
    a.target_running = true;
    if ((a.hw.module_a_filter || a.hw.module_b_code) && a.state == ans_arm) slave_start(a);
}

void trace_target_stopped(anahw_state& a) {
    if (!(a.hw.module_a_filter || a.hw.module_b_code)) {
        a.target_running = false;
        return;
    }
    // Polling has to happen while target_running is still set, since in slave mode the poll
    // returns at once for a halted target and a finished recording would go unnoticed.
    trace_analyzer_poll(a);
    a.target_running = false;
    // Only the recorder is halted; a.state stays as it is, so an armed analyzer resumes at the
    // next target start.
    if (a.settings.slave && a.state != ans_off) slave_stop(a);
}

// Reads one module's counter, stores the number of valid entries in count and returns the status
// byte, with 0x100 added when the counter has wrapped. It also overwrites write_position and
// write_index, so after reading several modules the last one read determines them.
int trace_hw_read_counter(anahw_state& a, uint32_t* count, int module) {
    const bool module_a = a.hw.module_b_code == 0;
    link_request& r = anahw_request(a, module_a ? amr_counter_a : amr_counter_b);
    anahw_send(a, r, 16, 16, module);
    const uint8_t* p = link_data(r);
    const uint8_t state = p[0];
    uint32_t c = get_u16le(p + 2);
    const uint8_t high = p[4];
    // Keeps the modulo operations below from dividing by zero.
    const uint32_t depth = a.hw.depth ? a.hw.depth : 1;
    if (module_a) {
        if (a.diag.counter) {
            char text[64];
            std::snprintf(text, sizeof text, "cnt: %08x, state: %02x", c, state);
            show(a, 2, text);
        }
        // Each counter step stands for four entries and bit 0x4000 marks the wrap. A raw value of
        // 0x4005 gives position 20 and last written index 19, and the count is the full depth.
        // Adding depth before subtracting 1 lets position 0 yield depth - 1 without underflow.
        a.write_position = 4 * (c & 0x3FFF);
        a.write_index = (depth + a.write_position - 1) % depth;
        const bool wrapped = c & 0x4000;
        *count = wrapped ? depth : a.write_position;
        return state | (wrapped ? 0x100 : 0);
    }
    bool wrapped;
    const int code = a.hw.module_b_code;
    if (code >= 21 && code <= 23) {
        // These codes carry 1 to 3 further counter bits in the high byte, with the wrap flag in
        // bit 7. For code 22 a high byte of 0x83 adds 3 << 16 to the count and reports a wrap.
        const int bits = code - 20;
        c |= uint32_t(high & ((1u << bits) - 1)) << 16;
        wrapped = high & 0x80;
    } else {
        wrapped = high != 0;
    }
    int64_t cc = c;
    int64_t lead = 0, tail = 0;
    if (a.diag.counter) {
        char text[64];
        std::snprintf(text, sizeof text, "cnt %d: %08x, ovf: %02x", module + 1, c, high);
        show(a, 2, text);
    } else if (code == 19) {
        if (a.settings.mode != anm_fifo)
            lead = 4;
        else if ((cc & 3) == 0)
            tail = 2;
        else
            lead = 2;
    } else {
        // Inverse of the second parameter in trace_hw_set_write_address: 6 gives 1 and 4 gives 3.
        // Small raw values go negative, for example 2 gives -3; after a wrap outside FIFO mode
        // those 3 entries are taken off the count as tail.
        cc = (cc & 2) ? cc - 5 : cc - 1;
        if (a.settings.mode != anm_fifo && wrapped && cc < 0) tail = -cc;
    }
    const int64_t d = depth;
    // The second modulo turns a negative remainder into an index in 0 to depth - 1, since C++
    // remainders keep the sign of the dividend.
    a.write_index = uint32_t((((d + cc - lead - 1) % d) + d) % d);
    a.write_position = uint32_t((((d + cc) % d) + d) % d);
    int64_t n = wrapped ? d : cc;
    if (wrapped && a.settings.mode == anm_fifo) a.snapshot_pc = -1;
    if (n > lead + tail) n -= lead + tail;
    if (n < 0) n = 0;
    // The count never exceeds effective_depth when that is set. In FIFO mode the snapshot program
    // counter is dropped as well, because the oldest entries are no longer part of the range.
    if (a.effective_depth && n > int64_t(a.effective_depth)) {
        n = a.effective_depth;
        if (a.settings.mode == anm_fifo) a.snapshot_pc = -1;
    }
    *count = uint32_t(n);
    return state | (wrapped ? 0x100 : 0);
}

void trace_source_changed(anahw_state& a) {
    ++a.source.load_counter;
    trace_reset_time_cache(a.source);
}

namespace {

// Numbers n records by how the recording ended. After a break the last record is tdelay: with
// tdelay 100 and n 1000 the range is -899 to 100. Otherwise non-FIFO runs 1 to n and FIFO -n to
// -1. With n = 0, first is last + 1 in all three cases, which is an empty range.
void set_range_for_counts(anahw_state& a, uint32_t n) {
    if (a.state == ans_break) {
        a.last_record = int32_t(a.settings.tdelay);
        a.first_record = int32_t(a.settings.tdelay) - int32_t(n) + 1;
    } else if (a.settings.mode != anm_fifo) {
        a.first_record = 1;
        a.last_record = int32_t(n);
    } else {
        a.first_record = -int32_t(n);
        a.last_record = -1;
    }
}

void pair_trigger_scan(anahw_state& a) {
    if (!a.hw.trigger_scan || a.state != ans_break) return;
    trace_record rec;
    trace_read_record(a, a.last_record, rec, trf_all);
    if (!(anahw_raw(rec)[26] & 0x40)) return;
    // set_range_for_counts has put last_record at tdelay, so the search starts at record 0 and
    // goes back at most 200 records, never before first_record. If no record with the bit clear
    // turns up, the range stays as it was.
    int32_t n = a.last_record - int32_t(a.settings.tdelay);
    for (int i = 0; i < 200 && n >= a.first_record; ++i, --n) {
        trace_read_record(a, n, rec, trf_all);
        if (!(anahw_raw(rec)[26] & 0x40)) {
            const int32_t shift = a.last_record - n;
            a.first_record += shift;
            a.last_record += shift;
            return;
        }
    }
}

}  // namespace

// Brings first_record and last_record up to date. While disabled or recording it returns
// tss_not_readable, in the latter case with a provisional range. After a stop it does the full
// work once and returns tss_renumbered, then tss_unchanged until an arm or reset sets
// prepare_pending again.
int trace_source_prepare(anahw_state& a) {
    if (anahw_is_disabled(a.state)) {
        a.first_record = 0;
        a.last_record = -1;
        return tss_not_readable;
    }
    const uint32_t size = size_setting(a);
    if (a.state == ans_arm || (a.hw.aux_probe && a.state == ans_trigger)) {
        uint32_t count = 0;
        if (a.active == ana_src_aux) {
            int32_t t = 0;
            trace_aux_read_counter(a, &count, &t);
        } else {
            trace_hw_read_counter(a, &count, 0);
        }
        a.last_record = -1;
        uint64_t n;
        if (a.active == ana_src_a)
            n = std::min<uint64_t>(count / 4, a.effective_depth);
        else if (a.active == ana_src_b2)
            n = std::min<uint64_t>(count, size);
        else
            n = std::min<uint64_t>(uint64_t(count) * a.hw.ratio, size);
        // The live range always ends at -1. With count 256, ratio 4 and size 512 the product 1024
        // is cut to 512, so first_record is -512. prepare_pending is left set, so the real
        // numbering still happens after the stop.
        a.first_record = -clamp_neg(n, 0x7FFFFFFF);
        return tss_not_readable;
    }
    if (!a.prepare_pending) return tss_unchanged;
    a.prepare_pending = false;
    uint32_t count = 0;
    switch (a.active) {
    case ana_src_a: {
        trace_hw_read_counter(a, &count, 0);
        // Four counter entries make one record here, so the cap is 4 * effective_depth; a count of
        // 20 gives the range -5 to -1.
        count = std::min<uint32_t>(count, 4 * a.effective_depth);
        uint32_t n = count / 4;
        a.count_at_prepare = count;
        trace_clear_loaded_flags(a);
        if (a.selective_trace && !a.diag.selective) n = trace_a_selective_index(a, n);
        a.first_record = -int32_t(n);
        a.last_record = -1;
        break;
    }
    case ana_src_b: {
        trace_hw_read_counter(a, &count, 0);
        a.count_at_prepare = count;
        const uint32_t ratio = a.hw.ratio ? a.hw.ratio : 1;
        // Dividing before multiplying limits the range to whole groups of ratio records: a depth
        // of 1000 with ratio 3 allows 333 groups, or 999 records.
        const uint32_t n = std::min(a.effective_depth / ratio, count) * ratio;
        trace_clear_loaded_flags(a);
        set_range_for_counts(a, n);
        break;
    }
    case ana_src_b2: {
        uint32_t count2 = 0;
        // Module 1 is read first so that write_index and write_position end up holding module 0's
        // values. Differing counters only produce a message; module 0's count is used either way.
        trace_hw_read_counter(a, &count2, 1);
        const uint32_t index2 = a.write_index;
        trace_hw_read_counter(a, &count, 0);
        if (count2 != count || index2 != a.write_index) show(a, 1, "#ana_cntoffs");
        a.count_at_prepare = count;
        const uint32_t n = std::min(count, a.effective_depth);
        trace_clear_loaded_flags(a);
        set_range_for_counts(a, n);
        pair_trigger_scan(a);
        break;
    }
    case ana_src_aux: {
        int32_t t = 0;
        trace_aux_read_counter(a, &count, &t);
        const uint32_t ratio = a.hw.ratio ? a.hw.ratio : 1;
        uint64_t c = uint64_t(count) * ratio;
        const int64_t tt = int64_t(t) * ratio;
        trace_aux_storage_reset(a);
        if (c > size) {
            c = size;
            if (a.settings.mode == anm_fifo) a.snapshot_pc = -1;
        }
        // A trigger counter that differs from its configured start value shifts the range even
        // without ans_break. With ratio 1, tdelay 1000, t 200 and 5000 records, the range is -4199
        // to 800.
        if (a.state == ans_break || tt != int64_t(a.settings.statistic_trigger_count) * ratio) {
            a.last_record = int32_t(int64_t(a.settings.tdelay) - tt);
            a.first_record = a.last_record - int32_t(c) + 1;
        } else if (a.settings.mode != anm_fifo) {
            a.first_record = 1;
            a.last_record = int32_t(c);
        } else {
            a.first_record = -int32_t(c);
            a.last_record = -1;
        }
        a.count_at_prepare = uint32_t(c);
        break;
    }
    default:
        a.first_record = 0;
        a.last_record = -1;
        break;
    }
    a.count_dimmed = false;
    if (a.active == ana_src_a || a.active == ana_src_b || a.active == ana_src_b2) trace_time_base_update(a);
    trace_source_changed(a);
    return tss_renumbered;
}

// Takes a recent program address from the trace at the cost of the recording: the recorder is
// stopped, read, reset and armed again, whatever state it was in before. The outputs are written
// only when 1 is returned.
int trace_sample_program_counter(anahw_state& a, uint32_t* offset, uint32_t* access_class) {
    if (!a.hw.present) return 0;
    if (!(a.hw.module_b_code || a.hw.aux_probe)) return 0;
    trace_analyzer_break(a, 0);
    int found = 0;
    const int st = trace_source_prepare(a);
    // Requires more than ten records; the 64-bit difference cannot overflow. tss_unchanged is
    // accepted too, since the range from the earlier preparation is still valid.
    if (st != tss_not_readable && int64_t(a.last_record) - a.first_record + 1 > 10) {
        trace_record recs[10];
        const int ok = a.hw.aux_probe ? trace_aux_read_last_records(a, recs, 10) : trace_hw_read_last_records(a, recs, 10);
        // Searches from the highest index down and takes the first record with cycle bit 2 set.
        for (int i = 9; ok && i >= 0; --i) {
            if (recs[i].cycle & 2) {
                *offset = recs[i].physical.offset;
                *access_class = recs[i].physical.access_class;
                found = 1;
                break;
            }
        }
    }
    trace_analyzer_abort(a);
    trace_analyzer_arm(a, 0);
    a.refresh |= 0x20;
    return found;
}

}  // namespace ksx
