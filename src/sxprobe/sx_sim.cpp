/*
 * Plays the probe's side of the bus in memory, so that host code can run its request and reply
 * cycle against a plain struct. sx_sim_bus hands out callbacks whose self pointer is the
 * sx_sim_probe; exchange picks the action by request code, reads or changes that struct, writes
 * the reply into the request's own buffer and returns its length. The recording does not advance
 * by itself: while it runs, a status request adds the next batch through record_more. A recording
 * therefore goes arm, status polls until it stops, then trace reads from the ring.
 */
#include "sxprobe/sx_sim.h"

#include <algorithm>
#include <cstring>

#include "devices/counter/counter.h"
#include "sxprobe/sx_pattern.h"

namespace ksx {

namespace {

// Little-endian. A field that lies partly outside the buffer reads as 0, so a short request gives
// a zero address or count.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    if (b.size() < at + 4) return 0;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint32_t image_delay(const sx_sim_probe& p) { return p.image.size() >= 72 ? get32(p.image, 68) : 0; }

// Stops early once the recording ends, so later polls leave the counter and clock alone. A changed
// depth replaces the ring with an empty one.
void record_more(sx_sim_probe& p) {
    const uint32_t depth = sx_sim_depth(p);
    if (p.memory.size() != depth) p.memory.assign(depth, {});
    for (uint32_t k = 0; k < p.records_per_poll && p.running; ++k) {
        std::array<uint8_t, 12> r{};
        const uint64_t v = p.counter++;
        // Byte i holds the counter shifted right by i, and bytes 4-7 repeat bytes 0-3: counter 6
        // gives 6, 3, 1, 0, 6, 3, 1, 0.
        for (int i = 0; i < 8; ++i) r[size_t(i)] = uint8_t(v >> (i < 4 ? i : i - 4));
        r[8] = r[9] = r[10] = 0;
        // Tested before byte 11 is built, so the trigger record itself already has bit 7 clear.
        if (!p.triggered && p.written >= p.trigger_after) {
            p.triggered = true;
            p.trigger_at = p.written;
        }
        r[11] = uint8_t((p.triggered ? 0x00 : 0x80) | 0x02);  // a sampled record
        p.memory[size_t(p.written % depth)] = r;
        ++p.written;
        p.clock += 10;
        for (int i = 0; i < 8; ++i) p.changed[size_t(i)] = 0xFF;
        // The trigger record is counted too: with trigger_at 100 and delay 5 the recording stops
        // at written = 106, the trigger record plus five more.
        if (p.triggered && p.written - p.trigger_at >= uint64_t(image_delay(p)) + 1) {
            p.running = false;
            p.stopped = true;
        }
    }
}

// Counter modes of the counter set-up. A timer counts units of 256 ticks
// on the 50 MHz base (setup image byte 0 = 1), else of 128 ticks: 5 or 10
// in one clock count (1,280 ticks).
constexpr uint8_t sim_counter_time = 1, sim_counter_events = 2;
uint64_t timer_units_per_clock(const sx_sim_probe& p) { return !p.image.empty() && p.image[0] == 1 ? 5 : 10; }

void put_reply32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Records first and reports afterwards, so the poll that completes a recording already shows it as
// stopped.
uint32_t status_reply(sx_sim_probe& p, std::vector<uint8_t>& rec) {
    if (p.running) record_more(p);
    rec.resize(std::max<size_t>(rec.size(), sxq_data + 72), 0);
    // Taken only after the resize, which may move the buffer; nothing below changes its size.
    uint8_t* b = rec.data() + sxq_data;
    std::memset(b, 0, 72);
    b[0] = p.running ? 2 : 0;
    b[1] = p.triggered && p.running ? 2 : 0;
    b[2] = p.stopped ? 2 : 0;
    const uint32_t depth = sx_sim_depth(p);
    const uint32_t fill = uint32_t(std::min<uint64_t>(p.written, depth));
    b[8] = uint8_t(fill), b[9] = uint8_t(fill >> 8), b[10] = uint8_t(fill >> 16);
    // An exactly full ring is not yet wrapped: 131072 records at that depth report a fill of
    // 131072 and flag 0. With 131172 written, the flag is 1 and the position is 100.
    b[11] = p.written > depth ? 1 : 0;
    if (p.written > depth) {
        // The position written next is the fill count in the ring.
        const uint32_t pos = uint32_t(p.written % depth);
        b[8] = uint8_t(pos), b[9] = uint8_t(pos >> 8), b[10] = uint8_t(pos >> 16);
    }
    for (int i = 0; i < 8; ++i) b[12 + i] = p.changed[size_t(i)];
    // Cleared once reported, so the next reply marks only channels recorded since this one.
    p.changed.fill(0);
    const uint64_t v = p.counter;
    for (int i = 0; i < 8; ++i) b[20 + i] = uint8_t(v >> (i < 4 ? i : i - 4));
    b[28] = b[29] = b[30] = 0xFF;
    put_reply32(rec, sxq_data + 32, 0xFFFFFFFF);
    put_reply32(rec, sxq_data + 36, 0xFFFFFFFF);
    for (int i = 0; i < 6; ++i) b[40 + i] = uint8_t(p.clock >> (8 * i));
    // The trigger program: its level, then its three counters (64-bit).
    b[47] = p.triggered ? 1 : 0;
    // A missing mode byte counts as mode 0 and reports 0. After 101 records from the arm, an event
    // counter shows 101; a timer shows 1010 clocks times 5, that is 5050, on the 50 MHz base.
    for (int k = 0; k < 3; ++k) {
        const uint8_t mode = p.trigger_params.size() > size_t(k) ? p.trigger_params[size_t(k)] : 0;
        uint64_t count = 0;
        if (mode == sim_counter_events) count = p.written;
        else if (mode == sim_counter_time) count = (p.clock - p.arm_clock) * timer_units_per_clock(p);
        for (int i = 0; i < 8; ++i) b[48 + 8 * k + i] = uint8_t(count >> (8 * i));
    }
    rec[sxq_result] = 1;
    return sxq_data + 72;
}

// Copies the wanted records out of the ring, leaving out the channel bytes whose bit is set in the
// low byte of the selection; bytes 8-11 are sent with every record.
uint32_t trace_read(sx_sim_probe& p, std::vector<uint8_t>& rec) {
    const uint32_t depth = sx_sim_depth(p);
    if (p.memory.size() != depth) p.memory.assign(depth, {});
    const bool compressed = rec[sxq_sub] != 0;
    const uint32_t start = get32(rec, sxq_p0);
    const uint32_t sel = get32(rec, sxq_p1);
    const uint32_t count = std::min<uint32_t>(get32(rec, sxq_p2), depth);
    const uint8_t skip = uint8_t(sel);
    const uint32_t width = (sel >> 8) & 0xFF;
    std::vector<uint8_t> out;
    out.reserve(size_t(count) * width);
    for (uint32_t k = 0; k < count; ++k) {
        // A copy, so that the stuck bits affect what is read and not what is stored. The 64-bit
        // sum keeps a high start position from wrapping before the modulo.
        std::array<uint8_t, 12> r = p.memory[size_t((uint64_t(start) + k) % depth)];
        for (int i = 0; i < 8; ++i) r[size_t(i)] &= uint8_t(~p.stuck_bits);
        size_t n = 0;
        for (int i = 0; i < 8; ++i)
            if (!(skip & (1 << i))) out.push_back(r[size_t(i)]), ++n;
        for (int i = 8; i < 12; ++i) out.push_back(r[size_t(i)]), ++n;
        // The width asked for must match the bytes kept: skip mask 0xFC leaves 2 channel bytes
        // plus 4, so only width 6 is accepted. The request fails before the buffer is resized.
        if (n != width) {
            rec[sxq_result] = 0;
            return 16;
        }
    }
    if (compressed) out = sx_rle_encode(out.data(), count, width);
    rec.resize(sxq_data + out.size());
    std::copy(out.begin(), out.end(), rec.begin() + sxq_data);
    rec[sxq_result] = 1;
    return uint32_t(rec.size());
}

// The pattern generator's operations: 0 off, 1 arm, 2 step, 3 start after
// init, 4 init, 255 settings only.
uint32_t pattern_control(sx_sim_probe& p, std::vector<uint8_t>& rec) {
    const uint8_t op = rec[sxq_sub];
    p.pattern_operations.push_back(op);
    // The settings are taken over for every operation, which is why 255 needs no case of its own.
    std::copy(rec.begin() + sxq_p0, rec.begin() + sxq_p0 + 4, p.sx_pattern_settings.begin());
    switch (op) {
    case pop_off: p.pattern_running = false; break;
    case pop_arm:
    case pop_start_after_init:
        // Arming a running program keeps its stop and wait flags. From off they are cleared, but
        // the position stays; only init sets it back to the first step.
        if (!p.pattern_running) p.pattern_stopped = p.pattern_waiting = false;
        p.pattern_running = true;
        break;
    case pop_step:
        if (p.pattern_running && !p.pattern_stopped) ++p.pattern_position;
        break;
    case pop_init:
        p.pattern_running = p.pattern_stopped = p.pattern_waiting = false;
        p.pattern_position = 0;
        break;
    default: break;
    }
    return 16;
}

// Carries out one program step per request, then reports the state that step led to. Past the last
// word the program still counts as running, but no step is carried out.
uint32_t pattern_status(sx_sim_probe& p, std::vector<uint8_t>& rec) {
    rec.resize(std::max<size_t>(rec.size(), sxq_data + 16));
    uint8_t status = 0;
    if (p.pattern_running) {
        status = pss_running | pss_clock_seen;
        if (!p.pattern_stopped && p.pattern_position < p.pattern_words.size()) {
            // The word's flags (bits 9-15); a long delay's second word holds a count.
            const uint8_t flags = uint8_t(p.pattern_words[p.pattern_position] >> 9);
            const bool count_word = (flags & (pfn_delay | pfn_long)) == pfn_long;
            const bool trigger_selected = (p.sx_pattern_settings[0] & 7) != 0;
            p.pattern_waiting = !count_word && (flags & pfn_wait) && trigger_selected;
            // Stop is tested before restart, and leaves the position on the stopping word. A
            // waiting step also keeps its position, until a step operation moves it on or the
            // trigger selection is cleared.
            if (!count_word && (flags & pfn_stop)) p.pattern_stopped = true;
            else if (!count_word && (flags & pfn_restart)) p.pattern_position = 0;
            else if (!p.pattern_waiting) ++p.pattern_position;
        }
        if (p.pattern_stopped) status |= pss_stopped;
        else if (p.pattern_waiting) status |= pss_wait;
    }
    rec[sxq_data] = status;
    return sxq_data + 16;
}

// Positions before the probe get 'Q', its own gets 'P' and the rest stay 0xFF; slot 2 gives Q, Q,
// P. Without a probe the query still succeeds, with an empty list.
int query_adapter(void* self, uint8_t out[17]) {
    auto& p = *static_cast<sx_sim_probe*>(self);
    std::memset(out, 0xFF, 17);
    if (!p.present) return 1;
    for (int i = 0; i <= p.slot && i < 16; ++i) out[i] = i == p.slot ? 'P' : 'Q';
    return 1;
}

uint32_t exchange(void* self, int, int32_t module_address, std::vector<uint8_t>& rec, uint32_t length) {
    auto& p = *static_cast<sx_sim_probe*>(self);
    if (rec.size() < sxq_data) rec.resize(sxq_data, 0);
    const uint8_t code = rec[sxq_code];
    // Counted before the address check, so requests that are refused below show up as well. The
    // mask keeps the index inside the 128 entries.
    p.requests[code & 0x7F]++;
    rec[sxq_result] = 1;
    const bool mine = module_address == sx_slot_address(p.slot) || module_address == -1;
    if (!p.present || !mine) {
        rec[sxq_result] = 0;
        return 16;
    }
    switch (code) {
    case sxr_ident:
        rec.resize(std::max<size_t>(rec.size(), sxq_data + 16));
        rec[sxq_data] = uint8_t((p.multiplexer ? 0x80 : 0) | (p.program_logic ? 0x40 : 0));
        return sxq_data + 16;
    case sxr_depth:
        rec.resize(std::max<size_t>(rec.size(), sxq_data + 16));
        rec[sxq_data] = p.depth_code;
        rec[sxq_data + 1] = p.multiplexer ? 0x80 : 0;
        return sxq_data + 16;
    case sxr_logic_piece: {
        const uint32_t n = get32(rec, sxq_p2);
        p.sub_codes.push_back(rec[sxq_sub]);
        // Sub-code 1 starts a new logic image and other pieces are appended, so they have to
        // arrive in order.
        if (rec[sxq_sub] == 1) p.logic.clear();
        p.logic.insert(p.logic.end(), rec.begin() + sxq_data, rec.begin() + sxq_data + std::min<size_t>(n, length - sxq_data));
        return 16;
    }
    case sxr_update:
        // Only the image changes here. A running recording goes on and uses the new delay from its
        // next record, as record_more reads it from the image each time.
        p.image.assign(rec.begin() + sxq_data, rec.begin() + length);
        rec[sxq_result] = p.reply_status;
        // A counted channel (byte 29 bit 7) reaches the counter module
        // through the probe's divide-by-ten when byte 8 asks for it.
        if (p.image.size() > 29)
            counters().sim.prescale = (p.image[29] & 0x80) && p.image[8] ? 10 : 1;
        return 16;
    case sxr_state: {
        p.image.assign(rec.begin() + sxq_data, rec.begin() + length);
        rec[sxq_result] = p.reply_status;
        const uint8_t mode = rec[sxq_sub];
        p.last_state_mode = mode;
        // Arming restarts the record count but not the channel counter or the clock, hence
        // arm_clock. The state changes below happen whatever reply_status says.
        if (mode == 1) {
            p.running = true, p.triggered = false, p.stopped = false;
            p.written = 0;
            p.arm_clock = p.clock;
        } else if (mode == 2) {
            // Keeps the first trigger position, so a repeated request does not lengthen the
            // recording.
            if (!p.triggered) p.triggered = true, p.trigger_at = p.written;
        } else if (mode == 3 || mode == 0) {
            // Ending a recording that has already finished leaves its stopped flag as it was.
            if (p.running) p.stopped = mode == 3;
            p.running = false;
        } else if (mode == 4) {
            p.running = false, p.triggered = false, p.stopped = false;
            p.written = 0;
        }
        return 16;
    }
    case sxr_status: return status_reply(p, rec);
    case sxr_trace_read: return trace_read(p, rec);
    case sxr_trace_write: {
        const uint32_t depth = sx_sim_depth(p);
        if (p.memory.size() != depth) p.memory.assign(depth, {});
        const uint32_t first = get32(rec, sxq_p0), count = get32(rec, sxq_p2);
        for (uint32_t k = 0; k < count && sxq_data + k < length; ++k) {
            // One request byte fills all eight channel bytes of a record; bytes 8-11 keep their
            // values.
            auto& r = p.memory[size_t((uint64_t(first) + k) % depth)];
            std::fill(r.begin(), r.begin() + 8, rec[sxq_data + k]);
        }
        return 16;
    }
    case sxr_register_read:
    case sxr_module_read: {
        if (code == sxr_module_read && p.refuse_module_read) {
            rec[sxq_result] = 0;
            return 16;
        }
        // Register and module requests share one array, and addresses wrap at its size: with 256
        // entries, 0x1FF reads entry 0xFF and the next byte comes from entry 0.
        const uint32_t address = get32(rec, sxq_p0) & 0xFFFF, n = std::min<uint32_t>(get32(rec, code == sxr_module_read ? sxq_p2 : sxq_p2), 4096);
        rec.resize(sxq_data + n, 0);
        for (uint32_t k = 0; k < n; ++k) rec[sxq_data + k] = p.registers[(address + k) % p.registers.size()];
        return sxq_data + n;
    }
    case sxr_register_write:
    case sxr_module_write: {
        const uint32_t address = get32(rec, sxq_p0) & 0xFFFF, n = get32(rec, sxq_p2);
        for (uint32_t k = 0; k < n && sxq_data + k < length; ++k)
            p.registers[(address + k) % p.registers.size()] = rec[sxq_data + k];
        return 16;
    }
    case sxr_block40:
        p.block40.assign(rec.begin() + sxq_data, rec.begin() + length);
        return 16;
    case sxr_block41:
        p.block41.assign(rec.begin() + sxq_data, rec.begin() + length);
        return 16;
    case sxr_trigger_params:
        p.trigger_params.assign(rec.begin() + sxq_data, rec.begin() + length);
        return 16;
    case sxr_pattern_control: return pattern_control(p, rec);
    case sxr_pattern_status: return pattern_status(p, rec);
    case sxr_pattern_program: {
        const uint32_t first = get32(rec, sxq_p0), n = get32(rec, sxq_p2);
        // Grows when needed but never shrinks, so a shorter program leaves the old words behind it
        // in place.
        if (p.pattern_words.size() < size_t(first) + n) p.pattern_words.resize(size_t(first) + n);
        for (uint32_t k = 0; k < n && sxq_data + 2 * k + 1 < length; ++k)
            p.pattern_words[first + k] = uint16_t(rec[sxq_data + 2 * k] | (rec[sxq_data + 2 * k + 1] << 8));
        return 16;
    }
    case sxr_pulse_image:
    case sxr_pulse_single:
        std::copy(rec.begin() + sxq_p0, rec.begin() + sxq_p0 + 8, p.pulse_image.begin());
        if (code == sxr_pulse_single) ++p.pulse_singles;
        return 16;
    // Unknown codes are answered as successful, since the result byte was set to 1 above.
    default: return 16;
    }
}

// Returns at once, so waits between the host's polls cost no real time.
void no_sleep(void*, uint32_t) {}

}  // namespace

uint32_t sx_sim_depth(const sx_sim_probe& p) {
    return p.depth_code == 2 ? 131072 : p.depth_code == 4 ? 262144 : 65536;
}

// The bus keeps a pointer to the probe, which must outlive it and stay at the same address.
sx_bus sx_sim_bus(sx_sim_probe& p) {
    sx_bus b;
    b.query_adapter = query_adapter;
    b.exchange = exchange;
    b.sleep_ms = no_sleep;
    b.self = &p;
    return b;
}

// A control byte with bit 7 set repeats the previous byte 1-64 times; otherwise 1-128 literal
// bytes follow. The previous byte starts as 0 and carries over from column to column. The column
// 0, 0, 0, 5, 5, 7 becomes 82 00 05 80 00 07 in hex.
std::vector<uint8_t> sx_rle_encode(const uint8_t* data, size_t records, size_t width) {
    std::vector<uint8_t> out;
    int last = 0;
    for (size_t col = 0; col < width; ++col) {
        size_t row = 0;
        while (row < records) {
            const uint8_t v = data[row * width + col];
            if (v == last) {
                size_t run = 0;
                while (row + run < records && run < 64 && data[(row + run) * width + col] == v) ++run;
                out.push_back(uint8_t(0x80 | (run - 1)));
                row += run;
                continue;
            }
            // Literal bytes up to the next repeat of the previous byte.
            size_t n = 0;
            int prev = last;
            while (row + n < records && n < 128) {
                const uint8_t b = data[(row + n) * width + col];
                if (n > 0 && b == prev) break;
                prev = b;
                ++n;
            }
            out.push_back(uint8_t(n - 1));
            for (size_t k = 0; k < n; ++k) out.push_back(data[(row + k) * width + col]);
            last = data[(row + n - 1) * width + col];
            row += n;
        }
    }
    return out;
}

}  // namespace ksx
