// The SNOOPer: control, the host-side sampler, the probe-side requests and
// the source callbacks.
#include "trace/snoop.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "core/message.h"
#include "core/timing.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

// Samples memory items or the program counter at a set rate into a ring and presents the ring as
// trace records. Sampling runs either in the probe, driven by link requests, or on the host,
// driven by the poll hook; probe_side selects the path and snoop_control refreshes it. Host
// samples go straight into the ring, while probe records are fetched into it in blocks when first
// read. After a change the state callback must renumber the records before the read callback can
// map a record number to a ring index. Target access goes through a table of functions, whose
// do-nothing defaults come first.
bool no_bool(void*) { return false; }
int no_read(void*, const address_value&, bool, uint8_t*, uint32_t) { return 0; }
int no_pc(void*, bool, uint32_t*, uint32_t*) { return 0; }
void same_address(void*, const address_value& in, address_value* t, address_value* a) {
    *t = in;
    *a = in;
}
uint32_t no_u32(void*) { return 0; }
int64_t no_time(void*) { return 0; }
void no_switch(void*, bool) {}
void nothing(void*) {}
void no_action(void*, int) {}
uint8_t no_marks(void*, uint32_t, uint32_t) { return 0; }
uint8_t no_request(void*, link_request&, uint32_t, uint32_t) { return 0; }
void no_error(void*, uint8_t) {}
void no_notice(void*, const char*) {}
void no_dialog(void*, const char*) {}

snoop_method& sn(trace_store& t) { return t.snoop; }
const snoop_target_services& tg(trace_store& t) { return t.snoop.target; }
bool target_running(trace_store& t) { return tg(t).running(tg(t).context); }

bool host_pc_mode(const snoop_method& m) { return m.source_mode == snm_pc || m.source_mode == snm_pc_mmu; }

void mark_changed(trace_store& t) { trace_mark_changed(t); }

uint8_t& flag_byte(link_request& r, size_t at) { return r.bytes[at]; }

// The returned reference points into storage, so storage must outlive it, and the next call with
// the same vector overwrites the request. Zero filling means callers set only the fields that
// differ from zero.
link_request& fresh_request(std::vector<uint8_t>& storage, uint8_t code) {
    storage.assign(sizeof(link_request), 0);
    link_request& r = *reinterpret_cast<link_request*>(storage.data());
    flag_byte(r, link_field::request_code) = code;
    return r;
}

// Advances the write position after a record; false when a full STACK ring
// ended the step.
bool advance(snoop_method& m) {
    // The position may end up equal to size; room() wraps it before the next record. With size 8,
    // the eighth record moves it from 7 to 8 while wrapped is still false, and the count is then
    // correctly read as 8.
    ++m.write_position;
    return true;
}

// Makes room for the next record: wraps a full ring; in STACK mode the
// sampler stops instead.
bool room(snoop_method& m) {
    // A full STACK ring also gets position 0 and wrapped set before it stops. The count then reads
    // as size, and the newest record is found at index size - 1, just as in a ring that has
    // wrapped in FIFO mode.
    if (m.write_position < m.size) return true;
    m.write_position = 0;
    m.wrapped = true;
    if (m.buffer_mode == snb_stack) {
        m.status = sss_stopped;
        return false;
    }
    return true;
}

void store(snoop_method& m, int64_t time, const uint8_t* data, int item) {
    snoop_sample& s = m.ring[m.write_position];
    s.time = time;
    std::memcpy(s.data, data, sizeof s.data);
    s.item = uint8_t(item);
    advance(m);
}

// The first four bytes of a sample against the item's trigger value under
// its don't-care mask.
bool trigger_matches(const snoop_item& it, const uint8_t* sample) {
    // A set mask bit means the bit is ignored. With value 0x12 and mask 0x0F, a sample byte 0x17
    // matches because only the upper four bits are compared; 0x22 does not.
    for (int i = 0; i < 4; ++i)
        if ((sample[i] ^ it.trigger_value[i]) & ~it.trigger_mask[i]) return false;
    return true;
}

// Only the setup code carries a payload, built from the current settings, and it changes the
// length sent; other codes go out with the fixed short length. A negative code travels as 0xFF. A
// result other than 1 goes to the error service and is not returned to the caller.
void send_control(trace_store& t, int code) {
    snoop_method& m = sn(t);
    std::vector<uint8_t> storage;
    link_request& r = fresh_request(storage, snr_control);
    r.bytes[link_field::request_option] = code < 0 ? 0xFF : uint8_t(code);
    uint32_t send = uint32_t(link_field::data) + 16;
    if (code == snc_setup) {
        const std::vector<uint8_t> data = snoop_setup_data(m);
        std::memcpy(r.bytes + link_field::data, data.data(), data.size());
        send = uint32_t(link_field::data + data.size());
    }
    const uint8_t result = m.target.request(m.target.context, r, send, uint32_t(link_field::data) + 16);
    if (result != 1) m.target.error(m.target.context, result);
}

// Probe records are indexed by their distance from the newest one, so ring[0] is the newest here,
// unlike the write order of the host sampler. The index is rounded down to a multiple of
// snoop_load_records and that whole stretch is fetched block by block, so neighbouring reads need
// no further requests.
void load_block(trace_store& t, uint32_t index) {
    snoop_method& m = sn(t);
    const uint32_t start = index / snoop_load_records * snoop_load_records;
    std::vector<uint8_t> storage;
    uint8_t matrix[16 * snoop_block_records];
    snoop_sample block[snoop_block_records];
    for (uint32_t b = 0; b < snoop_load_records / snoop_block_records; ++b) {
        const uint32_t first = start + b * snoop_block_records;
        // The loaded flags also cover the slack behind the ring, so the last records can be
        // fetched as a whole block; beyond them there is nowhere to store one.
        if (first / snoop_block_records >= m.loaded.size()) break;
        link_request& r = fresh_request(storage, snr_read_block);
        r.bytes[link_field::request_option] = 1;
        put_u32le(r.bytes + link_field::param1, first);
        put_u32le(r.bytes + link_field::param3, snoop_block_records);
        const uint8_t result = m.target.request(m.target.context, r, uint32_t(link_field::data) + 24,
                                                uint32_t(link_request_size));
        // Whatever arrives is decoded; a short answer leaves zeros behind.
        std::memset(matrix, 0, sizeof matrix);
        if (result == 1) {
            const size_t length = link_request_data_size;
            snoop_decode_columns(r.bytes + link_field::data, length, matrix);
        } else {
            m.target.error(m.target.context, result);
        }
        snoop_unpack_block(matrix, block);
        for (uint32_t k = 0; k < snoop_block_records && first + k < m.ring.size(); ++k) m.ring[first + k] = block[k];
        // The flag is set after a failed request too, so reading does not repeat the request for
        // each record. The state callback clears the flags when the recording has changed.
        m.loaded[first / snoop_block_records] = 1;
    }
}

}  // namespace

// With this table nothing is recorded: the buffered link is reported absent, so the host path is
// chosen, and reads return 0, which the sampler treats as failed. Callers can thus call each
// service without testing for null.
snoop_target_services snoop_no_target() {
    snoop_target_services s;
    s.running = no_bool;
    s.little_endian = no_bool;
    s.read_memory = no_read;
    s.sample_pc = no_pc;
    s.runtime_address = same_address;
    s.ticks_ms = no_u32;
    s.time_us = no_u32;
    s.time_scaled = no_time;
    s.screen_update_interval = no_u32;
    s.poll_hook = no_switch;
    s.no_wait = nothing;
    s.trigger_action = no_action;
    s.bp_marks = no_marks;
    s.buffered_link = no_bool;
    s.request = no_request;
    s.error = no_error;
    s.notice = no_notice;
    s.select_dialog = no_dialog;
    return s;
}

// The live source points at first, last and reference inside the method and at the store as its
// owner, so the store must stay at the same address afterwards. Renumbering in the state callback
// shows through these pointers without copying.
void snoop_method_init(trace_store& t) {
    snoop_method& m = sn(t);
    trace_source& s = m.live;
    s = trace_source{};
    s.live = 1;
    s.kind = tsk_snooper;
    s.first = &m.first;
    s.last = &m.last;
    s.reference = &m.reference;
    s.state = snoop_state_callback;
    s.read_record = snoop_read_record;
    s.owner = &t;
    m.cells[tc_primary] = &m.live;
    m.cells[tc_ht] = nullptr;
    m.cells[tc_flow] = nullptr;
    m.cells[tc_secondary] = &t.snoop_file.source;
    m.cells[tc_current] = &m.live;
}

// The store's cells receive the addresses of the method's cells, not their contents, so a later
// change of a method cell is seen through the store at once.
void snoop_select_sources(trace_store& t) {
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &t.snoop.cells[i];
}

void snoop_set_rate(snoop_method& m, uint32_t rate) {
    // Rate 0 becomes 1 because the rate is a divisor below. The periods are rounded down
    // separately: rate 300 gives 3 ms and 3333 us. As 3 ms is below the 10 ms limit in snoop_arm,
    // the finer value is the one used.
    if (rate == 0) rate = 1;
    m.rate = rate;
    m.period_ms = 1000 / rate;
    m.period_us = 1'000'000 / rate;
    m.period_time = trace_ticks_per_second / rate;
}

// The old ring is given up before the new one is allocated, so that both need not fit in memory
// together. Size 0 leaves no ring, and snoop_arm then refuses to start. The loaded flags hold one
// entry per block, slack included.
void snoop_set_size(snoop_method& m, uint32_t size) {
    m.ring.clear();
    m.ring.shrink_to_fit();
    m.loaded.clear();
    m.size = size;
    if (size == 0) return;
    m.ring.assign(size_t(size) + snoop_ring_slack, snoop_sample{});
    m.loaded.assign((size_t(size) + snoop_ring_slack) / snoop_block_records, 0);
}

void snoop_control(trace_store& t, int code) {
    snoop_method& m = sn(t);
    mark_changed(t);
    // Decided anew at each control call, since the link or the source mode may have changed since
    // the last one. Only memory sampling over a buffered link runs in the probe.
    m.probe_side = m.target.buffered_link(m.target.context) && m.source_mode == snm_memory;
    if (host_pc_mode(m)) {
        // Program counter sampling uses the item table too: one 4-byte entry replaces whatever was
        // selected, so the sampling loop and the read callback need no separate item handling.
        m.items[0] = snoop_item{};
        m.items[0].size = 4;
        m.item_count = 1;
        m.probe_side = false;
    } else if (m.probe_side) {
        send_control(t, code);
    }
    // Only these three codes become the new state; any other code leaves the state as it is.
    if (code == sns_off || code == sns_arm || code == sns_disable) m.state = int8_t(code);
}

void snoop_stop(trace_store& t) {
    snoop_method& m = sn(t);
    // The hook is removed first, and the flag keeps install and remove calls paired when stop is
    // called repeatedly.
    if (m.hook_installed) {
        m.target.poll_hook(m.target.context, false);
        m.hook_installed = false;
    }
    // Without items or without a ring there is nothing to stop: the status says so, no control
    // code is sent and the state stays as it was.
    if (m.item_count > 0 && m.size != 0) {
        m.status = sss_stopped;
        snoop_control(t, sns_off);
    } else {
        m.status = sss_nothing;
    }
}

// Sampling is stopped before the positions are reset, so no sample lands in a half-cleared ring.
// The range 0 to -1 stands for no records, and the trigger position -1 for no trigger yet. The old
// samples stay in memory but lie outside the range.
void snoop_clear(trace_store& t) {
    snoop_method& m = sn(t);
    mark_changed(t);
    snoop_stop(t);
    m.largest_interval = 0;
    m.largest_interval_time = 0;
    m.changed = true;
    m.first = 0;
    m.last = -1;
    m.wrapped = false;
    m.write_position = 0;
    m.trigger_position = -1;
    snoop_control(t, snc_clear);
}

void snoop_arm(trace_store& t) {
    snoop_method& m = sn(t);
    if (m.item_count == 0 || m.size == 0) return;
    // Either branch ends in snoop_control, which brings probe_side up to date before it is tested
    // below. Without AUTOINIT the new samples continue behind the old ones.
    if (m.auto_init)
        snoop_clear(t);
    else
        snoop_stop(t);
    if (m.probe_side) {
        m.changed = true;
        snoop_control(t, sns_arm);
        return;
    }
    for (int i = 0; i < m.item_count; ++i) {
        // With CHANGES on, the first sample has to differ from last_value to be stored. Items
        // shorter than 8 bytes leave zeros in the rest of the buffer, so they cannot equal this
        // all-ones pattern.
        std::memset(m.items[i].last_value, 0xFF, 8);
        m.items[i].unchanged_time = 0;
    }
    // The main loop waits up to a screen update interval between its idle
    // phases: a shorter period keeps it from waiting, and one under 10 ms
    // is timed on the microsecond counter. Sampling never blocks the main
    // loop: scripts, input and breaks go on while it samples.
    m.timer_kind = stk_poll;
    const uint32_t interval = m.target.screen_update_interval(m.target.context);
    // The order matters, as the later test overrides the earlier one. With a 50 ms update
    // interval, a period of 100 ms keeps plain polling, 20 ms selects no waiting, and 5 ms selects
    // the microsecond counter.
    if (m.period_ms < interval) m.timer_kind = stk_poll_no_wait;
    if (m.period_ms < 10) m.timer_kind = stk_busy;
    m.trigger_position = -1;
    m.remaining_delay = m.trigger_delay;
    m.changed = true;
    m.status = sss_sampling;
    snoop_control(t, sns_arm);
    // Both times come from the counter that snoop_poll_hook will read for this timer kind; mixing
    // milliseconds and microseconds would spoil the due test. The first sample is due at the next
    // poll.
    m.next_due = m.last_sample =
        m.timer_kind == stk_busy ? m.target.time_us(m.target.context) : m.target.ticks_ms(m.target.context);
    if (!m.hook_installed) {
        m.target.poll_hook(m.target.context, true);
        m.hook_installed = true;
    }
}

void snoop_test(trace_store& t) {
    if (sn(t).state != sns_off) snoop_stop(t);
    snoop_clear(t);
    snoop_arm(t);
}

// Stopping comes first, while the hook flag and the services are still there to remove the poll
// hook. The target table, the live source, the cells and via_trace survive the reset because they
// are wiring, not settings. The pointers in the live source stay valid, as the method is assigned
// in place.
void snoop_reset_defaults(trace_store& t) {
    snoop_method& m = sn(t);
    snoop_stop(t);
    const snoop_target_services target = m.target;
    const trace_source live = m.live;
    trace_source* cells[5];
    std::copy(std::begin(m.cells), std::end(m.cells), cells);
    const bool via = m.via_trace;
    m = snoop_method{};
    m.target = target;
    m.live = live;
    std::copy(std::begin(cells), std::end(cells), m.cells);
    m.via_trace = via;
    m.changed = true;
    mark_changed(t);
}

void snoop_sample_all(trace_store& t) {
    snoop_method& m = sn(t);
    // A sampler that stopped (full STACK ring, end of the trigger delay)
    // takes no more samples: they would overwrite the recording.
    if (m.ring.empty() || (m.status != sss_sampling && m.status != sss_triggered)) return;
    const bool running = target_running(t);
    const bool little = m.target.little_endian(m.target.context);
    for (int i = 0; i < m.item_count; ++i) {
        snoop_item& it = m.items[i];
        // Room is made before the target is read, so a full STACK ring ends the pass without
        // another access, and write_position is a valid index for everything below.
        if (!room(m)) return;
        uint8_t buf[16] = {};
        int result = 0;
        if (host_pc_mode(m)) {
            uint32_t pc = 0, cls = trace_class_program;
            result = m.target.sample_pc(m.target.context, m.source_mode == snm_pc_mmu, &pc, &cls);
            if (little) {
                put_u32le(buf, pc);
                put_u32le(buf + 8, cls);
            } else {
                put_u32be(buf, pc);
                put_u32be(buf + 8, cls);
            }
        } else {
            // The mode bit for a running target is set in a copy; the item's own address must stay
            // as it was selected.
            address_value a = it.logical;
            if (running) a.mode |= 0x80000000u;
            result = m.target.read_memory(m.target.context, a, running, buf, std::min<uint32_t>(it.size, 8));
        }
        // A failed read leaves no record, does not take part in the trigger test and does not use
        // up any trigger delay.
        if (result != 1) continue;
        const int64_t now = m.target.time_scaled(m.target.context);
        // Only the first match counts, since trigger_position stays set until the next clear or
        // arm. It names the slot this sample is about to take.
        if (m.trigger_position < 0) {
            if (it.trigger_enable && trigger_matches(it, buf)) {
                m.trigger_position = int32_t(m.write_position);
                if (m.trigger_output == sto_trace)
                    m.status = sss_triggered;
                else
                    m.target.trigger_action(m.target.context, m.trigger_output);
            }
        }
        if (m.trigger_position >= 0) {
            // The delay counts successful reads over all items, including the triggering one. With
            // a delay of 3 and CHANGES off, the triggering sample and the two after it are stored,
            // and the next read ends the recording before it is stored.
            if (m.remaining_delay == 0) {
                m.status = sss_delay_done;
                return;
            }
            --m.remaining_delay;
        }
        if (m.changes) {
            // Equal values only move unchanged_time forward. An item reading 5 at times 10, 20 and
            // 30 and 7 at time 40 gives three records: 5 at 10, 5 at 30 and 7 at 40. The middle
            // one shows how long the old value lasted.
            if (std::memcmp(buf, it.last_value, 8) == 0) {
                it.unchanged_time = uint64_t(now);
                continue;
            }
            if (it.unchanged_time != 0) {
                // The old value at the time it was last seen, before the new one.
                snoop_sample& s = m.ring[m.write_position];
                s.time = int64_t(it.unchanged_time);
                std::memcpy(s.data, it.last_value, 8);
                s.item = uint8_t(i);
                advance(m);
                // The extra record may have filled the ring, so room is checked again. In STACK
                // mode the sampler stops here and the new value is not stored.
                if (!room(m)) return;
            }
            std::memcpy(it.last_value, buf, 8);
            it.unchanged_time = 0;
        }
        store(m, now, buf, i);
    }
}

void snoop_poll_hook(trace_store& t) {
    snoop_method& m = sn(t);
    if (m.status != sss_sampling && m.status != sss_triggered) return;
    if (m.slave && !target_running(t)) return;
    if (m.timer_kind == stk_poll_no_wait || m.timer_kind == stk_busy) m.target.no_wait(m.target.context);
    // One step per call: after a pause the steps follow at every call until
    // the due time has caught up.
    const bool micro = m.timer_kind == stk_busy;
    const uint32_t now = micro ? m.target.time_us(m.target.context) : m.target.ticks_ms(m.target.context);
    // The signed difference keeps the test right when the 32-bit counter wraps: due at 0xFFFFFFF0
    // and now at 0x10 gives +32, so the step is due.
    if (int32_t(now - m.next_due) < 0) return;
    m.largest_interval = std::max(m.largest_interval, now - m.last_sample);
    // The due time advances by one period from its old value, not from now, so a late call does
    // not shift the later steps.
    m.next_due += micro ? m.period_us : m.period_ms;
    m.last_sample = now;
    snoop_sample_all(t);
}

// The result is the time in ms until the next step, or -1 when the host has no sampling to do.
// Microseconds are rounded up, so that the caller does not look too early: 1500 us ahead gives 2.
// An overdue step gives 0.
int32_t snoop_next_look_ms(trace_store& t) {
    snoop_method& m = sn(t);
    if (m.probe_side || (m.status != sss_sampling && m.status != sss_triggered)) return -1;
    if (m.timer_kind == stk_busy) {
        const int32_t ahead = int32_t(m.next_due - m.target.time_us(m.target.context));
        return ahead > 0 ? (ahead + 999) / 1000 : 0;
    }
    const int32_t ahead = int32_t(m.next_due - m.target.ticks_ms(m.target.context));
    return ahead > 0 ? ahead : 0;
}

int snoop_fetch_status(trace_store& t, uint32_t* count) {
    snoop_method& m = sn(t);
    if (m.probe_side) {
        std::vector<uint8_t> storage;
        link_request& r = fresh_request(storage, snr_status);
        const uint8_t result = m.target.request(m.target.context, r, uint32_t(link_field::data) + 16,
                                                uint32_t(link_field::data + snoop_status_answer_size));
        // The count is left unwritten on this path, so callers set it to 0 beforehand.
        if (result != 1) return sns_off;
        const snoop_probe_status st = snoop_parse_status(r.bytes + link_field::data);
        *count = std::min(st.count, m.size);
        m.trigger_offset = st.trigger_offset;
        m.largest_interval_time = st.largest_interval;
        switch (st.state) {
        case 0: return sns_off;
        case 1: return sns_arm;
        case 2: return sns_trigger;
        case 3: return sns_break;
        default: return sns_disable;
        }
    }
    *count = m.wrapped ? m.size : m.write_position;
    if (m.trigger_position < 0 || m.size == 0)
        m.trigger_offset = -1;
    else
        m.trigger_offset = int32_t((int64_t(m.write_position) - m.trigger_position - 1 + m.size) % m.size);
    // Both factors lead to the same time unit, the one for milliseconds being 1000 times the one
    // for microseconds. The product is taken in 64 bits, as it soon exceeds 32.
    m.largest_interval_time =
        int64_t(m.largest_interval) * (m.timer_kind == stk_busy ? 12'800 : 12'800'000);
    return m.status;
}

// While sampling goes on, only the range is kept up to date and the records are not readable. Once
// it has ended, the first call after a change numbers the records; further calls answer unchanged
// until something sets the changed flag again.
int snoop_state_callback(trace_source& s, int* argument) {
    trace_store& t = *static_cast<trace_store*>(s.owner);
    snoop_method& m = sn(t);
    if (argument) *argument = -1;
    uint32_t n = 0;
    if (m.state == sns_arm || m.state == sns_trigger) {
        snoop_fetch_status(t, &n);
        m.first = -int32_t(n);
        m.last = -1;
        return tss_not_readable;
    }
    if (m.state != sns_off && m.state != sns_break && m.state != sns_disable) return tss_not_readable;
    if (!m.changed) return tss_unchanged;
    snoop_fetch_status(t, &n);
    std::fill(m.loaded.begin(), m.loaded.end(), 0);
    const int32_t count = int32_t(n);
    // The trigger record gets number 0. With 100 records and 30 after the trigger, the range runs
    // from -69 to 30. Without a trigger, STACK counts up from 0 to 99 and FIFO counts back from
    // the end, -100 to -1.
    if (m.trigger_offset >= 0) {
        m.last = m.trigger_offset;
        m.first = m.trigger_offset - count + 1;
    } else if (m.buffer_mode == snb_stack) {
        m.first = 0;
        m.last = count - 1;
    } else {
        m.first = -count;
        m.last = -1;
    }
    m.changed = false;
    // Record numbers now mean other samples, so the times cached for the old numbers must go.
    ++s.load_counter;
    trace_reset_time_cache(s);
    return tss_renumbered;
}

int snoop_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    trace_store& t = *static_cast<trace_store*>(s.owner);
    snoop_method& m = sn(t);
    trace_record_clear(out);
    // The distance from the newest record is the common key to both ring layouts. Numbers outside
    // the ring give a cleared record and still return trr_ok.
    const int64_t d = int64_t(m.last) - n;
    if (d < 0 || d >= int64_t(m.size) || m.ring.empty()) return trr_ok;
    uint32_t index;
    if (m.probe_side) {
        index = uint32_t(d);
        if (!m.loaded[index / snoop_block_records]) load_block(t, index);
    } else {
        // The host ring is ordered by writing, so the newest record lies just before the write
        // position: at distance 0 and write position 3, size 8 gives (8 - 0 - 1 + 3) % 8 = 2.
        index = uint32_t((int64_t(m.size) - d - 1 + m.write_position) % m.size);
    }
    const snoop_sample& r = m.ring[index];
    // An item number beyond the current selection falls back to item 0, which keeps the index
    // inside the table.
    const snoop_item& it = m.items[r.item < m.item_count ? r.item : 0];
    const bool little = m.target.little_endian(m.target.context);
    out.address_word = it.logical.offset;
    out.address = {it.logical.offset, trace_class_data};
    out.access = out.address;
    std::memcpy(out.data, r.data, 8);
    out.data_present = 0xFF;
    out.time = r.time;
    switch (it.size) {
    case 2: out.width = 2, out.lanes = 0x3; break;
    case 3: out.width = 3, out.lanes = 0x7; break;
    case 4: out.width = 4, out.lanes = 0xF; break;
    case 8: out.width = 8, out.lanes = 0xFF; break;
    default: out.width = 1, out.lanes = 0x1; break;
    }
    out.size = out.width;
    out.cycle = tcy_data;
    if (host_pc_mode(m)) {
        // The bytes are read back in the same order in which snoop_sample_all stored them, so both
        // places must change together.
        const uint32_t pc = little ? get_u32le(r.data) : get_u32be(r.data);
        const uint32_t cls = m.source_mode == snm_pc ? trace_class_program
                                                     : (little ? get_u32le(r.data + 8) : get_u32be(r.data + 8));
        out.address_word = pc;
        out.address = {pc, cls};
        out.access = out.address;
        out.width = 0;
        out.size = 0;
        out.lanes = 0;
        out.cycle = tcy_fetch;
    }
    out.status = trs_valid;
    out.record_class = trace_class_method;
    out.format = tsk_snooper;
    out.cycle_source = tcs_snoop;
    // Program counter records have width 0 and are not checked for marks, as they describe no data
    // access.
    if (out.width != 0) out.status |= m.target.bp_marks(m.target.context, out.access.offset, out.width);
    return trr_ok;
}

// --- hooks -----------------------------------------------------------------------------

void snoop_before_go(trace_store& t) {
    // The path is decided before the start because snoop_after_go relies on it. The probe's
    // sampler is armed here, before the target runs, and the host's only afterwards, so one start
    // arms just one of them.
    snoop_method& m = sn(t);
    m.probe_side = m.target.buffered_link(m.target.context) && m.source_mode == snm_memory;
    if (m.probe_side && m.state != sns_disable && m.state != sns_arm && m.auto_arm) snoop_arm(t);
}

void snoop_after_go(trace_store& t) {
    snoop_method& m = sn(t);
    if (!m.probe_side && m.state != sns_disable && m.state != sns_arm && m.auto_arm) snoop_arm(t);
}

void snoop_after_stop(trace_store& t) {
    snoop_method& m = sn(t);
    if (m.state == sns_arm && m.auto_arm) snoop_stop(t);
}

void snoop_poll_state(trace_store& t, bool views_updating) {
    snoop_method& m = sn(t);
    --m.live.cursor_valid;
    if (m.state == sns_disable) return;
    // Automatic test mode starts a new recording as soon as the last one has ended, but not during
    // a view update, which would lose the records being shown.
    if (m.auto_test == 1 && !views_updating && m.state != sns_arm) snoop_test(t);
    if (m.state == sns_arm || m.state == sns_trigger) {
        uint32_t n = 0;
        const int now = snoop_fetch_status(t, &n);
        if (now != m.state) {
            // The sampler's "nothing to record" leaves the state alone.
            const int8_t next = int8_t(now == sss_nothing ? m.state : now);
            if (next == m.state) return;
            m.state = next;
            mark_changed(t);
            // In automatic test mode recordings end again and again, so the notice is given only
            // with that mode off.
            if (m.auto_test == 0 && m.state != sns_off)
                m.target.notice(m.target.context, m.state == sns_trigger ? "snoop triggered" : "snoop stopped");
        }
    }
}

// Value 2 means automatic testing is on but held. Release turns it back into 1 and leaves 0 alone,
// so a view cannot switch on a mode that was off.
void snoop_view_hold(trace_store& t) {
    snoop_method& m = sn(t);
    if (m.auto_test == 1) {
        snoop_stop(t);
        m.auto_test = 2;
        mark_changed(t);
    }
}

void snoop_view_release(trace_store& t) {
    snoop_method& m = sn(t);
    if (m.auto_test != 0) m.auto_test = 1;
}

// --- probe requests ----------------------------------------------------------------------

std::vector<uint8_t> snoop_setup_data(const snoop_method& m) {
    std::vector<uint8_t> d(snoop_setup_size + snoop_item_setup_size * size_t(m.item_count), 0);
    d[0] = uint8_t(m.item_count);
    d[1] = m.trigger_output;
    d[2] = uint8_t((m.buffer_mode == snb_stack ? 1 : 0) | (m.changes ? 2 : 0) | (m.slave ? 4 : 0) |
                   (m.source_mode << 3));
    put_u32le(d.data() + 4, m.trigger_delay);
    put_u32le(d.data() + 8, m.size);
    put_u32le(d.data() + 12, m.rate);
    for (int i = 0; i < m.item_count; ++i) {
        const snoop_item& it = m.items[i];
        uint8_t* p = d.data() + snoop_setup_size + snoop_item_setup_size * size_t(i);
        p[0] = uint8_t(it.size);
        p[1] = it.trigger_enable;
        put_u32le(p + 4, it.translated.offset);
        put_u32le(p + 8, it.translated.mode);
        put_u32le(p + 12, it.access.offset);
        put_u32le(p + 16, it.access.mode);
        std::memcpy(p + 20, it.trigger_value, 8);
        std::memcpy(p + 28, it.trigger_mask, 8);
    }
    return d;
}

snoop_probe_status snoop_parse_status(const uint8_t* data) {
    snoop_probe_status s;
    s.count = get_u32le(data);
    s.state = data[5];
    s.trigger_offset = int32_t(get_u32le(data + 8));
    s.largest_interval = int64_t(uint64_t(get_u32le(data + 16)) | uint64_t(get_u32le(data + 20)) << 32);
    return s;
}

// Each code byte gives literals, repeats of the last byte, or both. Below 0x80 it is 1 to 128
// literals, and from 0x80 to 0xBF 1 to 64 repeats. From 0xC0 both apply: 0xC5 followed by a and b
// gives a, b, b, b. The last byte carries over from one column to the next. On false the columns
// decoded so far remain in the matrix.
bool snoop_decode_columns(const uint8_t* in, size_t length, uint8_t matrix[16 * snoop_block_records]) {
    size_t at = 0;
    uint8_t last = 0;
    for (int c = 0; c < 16; ++c) {
        uint8_t* col = matrix + size_t(c) * snoop_block_records;
        size_t k = 0;
        while (k < snoop_block_records) {
            if (at >= length) return false;
            const uint8_t b = in[at++];
            size_t literals = 0, repeats = 0;
            if (b < 0x80) {
                literals = size_t(b) + 1;
            } else if (b >= 0xC0) {
                literals = size_t(b & 3) + 1;
                repeats = size_t((b >> 2) & 0xF) + 1;
            } else {
                repeats = size_t(b & 0x3F) + 1;
            }
            // Checked before copying, so a code cannot run past the end of its column; the next
            // line does the same for the input.
            if (k + literals + repeats > snoop_block_records) return false;
            if (at + literals > length) return false;
            for (size_t i = 0; i < literals; ++i) last = col[k++] = in[at++];
            for (size_t i = 0; i < repeats; ++i) col[k++] = last;
        }
    }
    return true;
}

// The matrix holds byte b of all records side by side: columns 0 to 7 are data, 8 to 14 the time
// with the lowest byte first, and 15 the item. Seven bytes of time mean the result is not
// negative.
void snoop_unpack_block(const uint8_t matrix[16 * snoop_block_records], snoop_sample out[snoop_block_records]) {
    for (uint32_t k = 0; k < snoop_block_records; ++k) {
        snoop_sample& s = out[k];
        s = snoop_sample{};
        for (int b = 0; b < 8; ++b) s.data[b] = matrix[size_t(b) * snoop_block_records + k];
        uint64_t time = 0;
        for (int b = 0; b < 7; ++b) time |= uint64_t(matrix[size_t(8 + b) * snoop_block_records + k]) << (8 * b);
        s.time = int64_t(time);
        s.item = matrix[size_t(15) * snoop_block_records + k];
    }
}

// Writes only the pure literal and pure repeat forms, which snoop_decode_columns reads back.
// Starting from last 0, the bytes 5, 5, 5, 7 become 00 05, 81, 00 07. The last byte must start at
// 0 and carry over the columns exactly as in the decoder.
std::vector<uint8_t> snoop_encode_columns(const uint8_t matrix[16 * snoop_block_records]) {
    std::vector<uint8_t> out;
    uint8_t last = 0;
    for (int c = 0; c < 16; ++c) {
        const uint8_t* col = matrix + size_t(c) * snoop_block_records;
        size_t k = 0;
        while (k < snoop_block_records) {
            size_t run = 0;
            while (k + run < snoop_block_records && col[k + run] == last && run < 64) ++run;
            if (run > 0) {
                out.push_back(uint8_t(0x80 | (run - 1)));
                k += run;
                continue;
            }
            // Literals up to the next byte that repeats its predecessor.
            size_t n = 1;
            while (k + n < snoop_block_records && n < 128 && col[k + n] != col[k + n - 1]) ++n;
            out.push_back(uint8_t(n - 1));
            for (size_t i = 0; i < n; ++i) out.push_back(col[k + i]);
            last = col[k + n - 1];
            k += n;
        }
    }
    return out;
}

// --- settings ----------------------------------------------------------------------------

// Counts are written as decimal numbers (with the point), so that DO reads
// them back as they were.
std::vector<std::string> snoop_store_lines(const snoop_method& m) {
    const auto on_off = [](uint8_t v) { return v ? " ON" : " OFF"; };
    static constexpr const char* outputs[] = {"TRACE", "PROGRAM", "PULSE", "BUSA"};
    // The reset comes first, because settings left out below, such as a zero delay or a missing
    // selection, rely on it to take effect.
    std::vector<std::string> l = {"SNOOP.RESET",
                                  std::string("SNOOP.AUTOARM") + on_off(m.auto_arm),
                                  std::string("SNOOP.AUTOINIT") + on_off(m.auto_init),
                                  std::string("SNOOP.AUTOTEST") + on_off(m.auto_test),
                                  "SNOOP.SIZE " + std::to_string(m.size) + ".",
                                  "SNOOP.RATE " + std::to_string(m.rate) + ".",
                                  m.buffer_mode == snb_stack ? "SNOOP.MODE STACK" : "SNOOP.MODE FIFO",
                                  std::string("SNOOP.MODE.CHANGES") + on_off(m.changes),
                                  std::string("SNOOP.MODE.SLAVE") + on_off(m.slave)};
    if (m.source_mode == snm_pc) l.push_back("SNOOP.MODE PC");
    if (m.source_mode == snm_pc_mmu) l.push_back("SNOOP.MODE PC+MMU");
    if (m.has_selection) l.push_back("SNOOP.SELECT " + m.selection);
    l.push_back(std::string("SNOOP.TOUT ") + outputs[m.trigger_output & 3]);
    if (m.has_tvalue) l.push_back("SNOOP.TVALUE " + m.tvalue);
    if (m.trigger_delay != 0) l.push_back("SNOOP.TDELAY " + std::to_string(m.trigger_delay) + ".");
    l.push_back("");
    return l;
}

// Looks only at the first word; without a percent sign it returns false, leaves out untouched and
// the caller can read a plain count. For size 2000, "25%" gives 500. A sign with no digits before
// it, or any other character, raises a syntax error.
bool snoop_tdelay_percent(const char* text, uint32_t size, uint32_t* out) {
    size_t end = 0;
    while (text[end] && text[end] != ',' && text[end] != ' ' && text[end] != '\t' && text[end] != '%') ++end;
    if (text[end] != '%') return false;
    if (end == 0) raise_cmd_error("##cbf_serror");
    uint64_t v = 0;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') raise_cmd_error("##cbf_serror");
        v = v * 10 + uint64_t(text[i] - '0');
        // Tested after each digit, so v stays small enough not to overflow however long the number
        // is.
        if (v > 1'000'000) raise_cmd_error("##cbf_valtoolarge");
    }
    *out = uint32_t(uint64_t(size) * v / 100);
    return true;
}

}  // namespace ksx
