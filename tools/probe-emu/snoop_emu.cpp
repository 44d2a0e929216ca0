/*
 * Emulates a probe that samples target memory by itself and lets the host collect the samples
 * later. Requests and polls meet in one snoop_emu: requests set up, switch, query and read the
 * recording, while each poll takes at most one sampling step through the target's callbacks. A
 * setup with items and a nonzero size has to come before arming, or the polls have nothing to do.
 * A step appends fixed-size records to a ring at the write index, from which the status and block
 * answers count backwards. The trigger, a full ring in STACK mode or a request ends the sampling
 * by changing the state.
 */
#include "snoop_emu.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "trace/snoop.h"

namespace ksx {

namespace {

// Sampling goes on in ses_arm and ses_trigger; in the other states the poll returns -1.
enum snoop_emu_state : uint8_t { ses_off = 0, ses_arm = 1, ses_trigger = 2, ses_break = 3, ses_disable = 4 };
enum snoop_emu_control : uint8_t { sec_off = 0, sec_arm = 1, sec_disable = 4, sec_clear = 5, sec_setup = 0xFF };

constexpr int64_t ticks_per_us = 12'800;

uint32_t stored(const snoop_emu& s) { return s.wrapped ? s.size : s.write; }

int64_t period_us(const snoop_emu& s) { return std::max<int64_t>(1, 1'000'000 / std::max<uint32_t>(1, s.rate)); }

void log_line(snoop_emu& s, const char* text) {
    if (!s.log || !s.log->is_open()) return;
    *s.log << text << "\n";
    s.log->flush();
}

// A payload shorter than the fixed part changes nothing, and the item loop stops at the first
// descriptor that is not completely present. The state is left alone.
void setup(snoop_emu& s, const uint8_t* d, uint32_t available) {
    if (available < snoop_setup_size) return;
    const uint32_t count = std::min<uint32_t>(d[0], snoop_items_max);
    s.output = d[1];
    s.stack = (d[2] & 1) != 0;
    s.changes = (d[2] & 2) != 0;
    s.slave = (d[2] & 4) != 0;
    s.delay = get_u32le(d + 4);
    const uint32_t size = std::min<uint32_t>(get_u32le(d + 8), snoop_size_max);
    s.rate = std::clamp<uint32_t>(get_u32le(d + 12), 1, snoop_rate_max);
    s.items.clear();
    for (uint32_t i = 0; i < count && snoop_setup_size + snoop_item_setup_size * (i + 1) <= available; ++i) {
        const uint8_t* p = d + snoop_setup_size + snoop_item_setup_size * i;
        snoop_emu_item it;
        it.size = std::clamp<uint32_t>(p[0], 1, 8);
        it.trigger_enable = p[1];
        it.offset = get_u32le(p + 12);
        it.access_class = get_u32le(p + 16);
        std::memcpy(it.value, p + 20, 8);
        std::memcpy(it.mask, p + 28, 8);
        s.items.push_back(it);
    }
    // Records survive a repeated setup of the same SIZE. A new SIZE invalidates every index into
    // the ring, so the write position and trigger go back to empty with it.
    if (size != s.size) {
        s.size = size;
        s.ring.assign(size_t(size) * snoop_probe_sample_size, 0);
        s.write = 0;
        s.wrapped = false;
        s.trigger_at = -1;
    }
}

// Restarts the trigger, delay and timing but leaves the write position, so new records follow
// those already stored. Clearing is a separate request.
void arm(snoop_emu& s, int64_t now_us) {
    s.state = ses_arm;
    for (snoop_emu_item& it : s.items) {
        // Samples are padded with zeros to 8 bytes, so one of a shorter item can't equal this fill
        // and its first sample counts as a change.
        std::memset(it.last, 0xFF, sizeof it.last);
        it.unchanged_time = 0;
    }
    s.trigger_at = -1;
    s.remaining = s.delay;
    s.next_due_us = now_us;
    s.last_us = -1;
}

// Room for one more record: a full ring wraps, or in STACK mode ends the
// recording.
bool room(snoop_emu& s) {
    if (s.write < s.size) return true;
    // The wrap is noted before STACK mode stops: stored() then gives SIZE, and index 0 makes the
    // last slot the newest record.
    s.write = 0;
    s.wrapped = true;
    if (s.stack) {
        s.state = ses_off;
        return false;
    }
    return true;
}

// Needs a preceding successful room(), which keeps write below size. A record is 8 data bytes, the
// low 56 bits of the time, least significant byte first, and the item index.
void put(snoop_emu& s, uint64_t time, const uint8_t* data, size_t item) {
    uint8_t* r = s.ring.data() + size_t(s.write) * snoop_probe_sample_size;
    std::memcpy(r, data, 8);
    for (int k = 0; k < 7; ++k) r[8 + k] = uint8_t(time >> (8 * k));
    r[15] = uint8_t(item);
    ++s.write;
}

void trigger_output(snoop_emu& s, const snoop_emu_target& t) {
    switch (s.output) {
    case sto_trace: s.state = ses_trigger; break;
    case sto_program:
        log_line(s, "snoop trigger: target stopped");
        t.stop(t.context);
        break;
    case sto_pulse:
        ++s.pulses;
        log_line(s, "snoop trigger: pulse generator single shot");
        break;
    case sto_busa:
        ++s.bus_pulses;
        log_line(s, "snoop trigger: trigger bus A pulse");
        break;
    default: break;
    }
}

// Mask bits that are 1 are ignored: value 12h with mask 0Fh accepts 1Fh, as the difference 0Dh
// lies within the mask. Four bytes are compared whatever the item's size; those past a shorter
// sample are zero.
bool matches(const snoop_emu_item& it, const uint8_t* sample) {
    for (int i = 0; i < 4; ++i)
        if ((sample[i] ^ it.value[i]) & ~it.mask[i]) return false;
    return true;
}

void step(snoop_emu& s, const snoop_emu_target& t, int64_t now_us) {
    const uint64_t time = uint64_t(now_us) * ticks_per_us;
    for (size_t i = 0; i < s.items.size(); ++i) {
        snoop_emu_item& it = s.items[i];
        if (!room(s)) return;
        uint8_t buf[8] = {};
        // A failed read leaves no record and does not use up the trigger delay.
        if (t.read(t.context, it.offset, it.access_class, buf, it.size) != 1) continue;
        if (s.trigger_at < 0 && it.trigger_enable && matches(it, buf)) {
            s.trigger_at = s.write;
            trigger_output(s, t);
        }
        // Counts item samples, not steps, and starts with the triggering one, whatever the output.
        // With a delay of 2 the triggering sample and the next successful one pass, and the one
        // after that ends the recording unstored.
        if (s.trigger_at >= 0) {
            if (s.remaining == 0) {
                s.state = ses_break;
                return;
            }
            --s.remaining;
        }
        // A run of equal values is kept as its first and last sample: A at times 1, 2 and 3, then
        // B at 4, gives A@1, A@3, B@4. The closing record for A may fill the ring, hence the
        // second room() before B is stored.
        if (s.changes) {
            if (std::memcmp(buf, it.last, 8) == 0) {
                it.unchanged_time = time;
                continue;
            }
            if (it.unchanged_time != 0) {
                put(s, it.unchanged_time, it.last, i);
                if (!room(s)) return;
            }
            std::memcpy(it.last, buf, 8);
            it.unchanged_time = 0;
        }
        put(s, time, buf, i);
    }
}

}  // namespace

int snoop_emu_request(snoop_emu& s, link_request& r, uint32_t length, int64_t now_us) {
    uint8_t* d = link_data(r);
    // Guards the unsigned subtraction against a request shorter than its header.
    const uint32_t available = length > link_field::data ? length - uint32_t(link_field::data) : 0;
    link_set_result(r, link_result_done);
    switch (link_request_code(r)) {
    case snr_control:
        switch (link_request_option(r)) {
        case sec_setup: setup(s, d, available); break;
        case sec_off: s.state = ses_off; break;
        case sec_arm: arm(s, now_us); break;
        case sec_disable: s.state = ses_disable; break;
        case sec_clear:
            s.write = 0;
            s.wrapped = false;
            s.trigger_at = -1;
            s.largest = 0;
            break;
        default: link_set_result(r, link_result_not_served); break;
        }
        return int(link_field::data) + 16;
    case snr_status: {
        std::memset(d, 0, snoop_status_answer_size);
        put_u32le(d, stored(s));
        d[5] = s.state;
        // Records written since the trigger, or -1 without one. Adding SIZE covers a wrap: with
        // SIZE 8, trigger at 6 and write at 1, (1 - 6 - 1 + 8) % 8 = 2, the records in slots 7 and
        // 0.
        const int64_t after = s.trigger_at < 0 || s.size == 0
                                  ? -1
                                  : (int64_t(s.write) - s.trigger_at - 1 + s.size) % int64_t(s.size);
        put_u32le(d + 8, uint32_t(int32_t(after)));
        put_u32le(d + 16, uint32_t(uint64_t(s.largest)));
        put_u32le(d + 20, uint32_t(uint64_t(s.largest) >> 32));
        return int(link_field::data + snoop_status_answer_size);
    }
    case snr_read_block: {
        const uint32_t first = link_param(r, 1);
        const uint32_t n = stored(s);
        uint8_t matrix[16 * snoop_block_records] = {};
        for (uint32_t k = 0; k < snoop_block_records; ++k) {
            const uint64_t back = uint64_t(first) + k;  // 0: the newest
            if (back >= n) break;
            // With SIZE 8 and write at 3, back 0 gives (8 - 0 - 1 + 3) % 8 = 2, the slot written
            // last. Since back is below the stored count, the subtraction can't go negative.
            const size_t at = size_t((uint64_t(s.size) - back - 1 + s.write) % s.size) * snoop_probe_sample_size;
            // Transposed so that the same byte of successive records lies together for the column
            // coding; places past the oldest record stay zero.
            for (size_t c = 0; c < snoop_probe_sample_size; ++c) matrix[c * snoop_block_records + k] = s.ring[at + c];
        }
        const std::vector<uint8_t> coded = snoop_encode_columns(matrix);
        std::memcpy(d, coded.data(), std::min(coded.size(), link_request_data_size));
        return int(link_field::data + std::min(coded.size(), link_request_data_size));
    }
    default:
        link_set_result(r, link_result_not_served);
        return 16;
    }
}

int snoop_emu_poll(snoop_emu& s, const snoop_emu_target& t, int64_t now_us) {
    if (s.state != ses_arm && s.state != ses_trigger) return -1;
    if (s.items.empty() || s.size == 0) return -1;
    const int64_t period = period_us(s);
    if (s.slave && !t.running(t.context)) {
        // Sampling waits for the target; it does not catch up afterwards.
        s.next_due_us = now_us;
        return -1;
    }
    if (now_us >= s.next_due_us) {
        // A step that came late (the target ran a slice in between) is the
        // one taken: the samples missed meanwhile are not made up.
        if (now_us - s.next_due_us > period) s.next_due_us = now_us;
        if (s.last_us >= 0) s.largest = std::max(s.largest, (now_us - s.last_us) * ticks_per_us);
        s.last_us = now_us;
        // Advancing from the due time keeps the grid after small delays: with a period of 1000, a
        // step due at 5000 but taken at 5400 is followed by 6000. One taken at 7500 restarts the
        // grid, and 8500 is next.
        s.next_due_us += period;
        step(s, t, now_us);
        if (s.state != ses_arm && s.state != ses_trigger) return -1;
    }
    // Rounded down to whole milliseconds, so 0 can also mean that less than one is left.
    return int(std::max<int64_t>(0, (s.next_due_us - now_us) / 1000));
}

}  // namespace ksx
