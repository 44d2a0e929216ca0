// The analyser's side of the probe protocol: the setup image, the state,
// update and status requests, and the upload of a recording from the trace
// memory (block transfers, run-length decoding, unpacking, the 2x and 4x
// sample modes, time stamps and record numbering).
#include <algorithm>
#include <cstring>

#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "sxprobe/sx_analyzer.h"

namespace ksx {

namespace {

// Turns the analyser's settings into requests to the probe, and the probe's trace memory into
// numbered, timed records. Arming goes from sx_analyzer_arm through the recording reset to
// sx_analyzer_send_state, which builds the setup image. After the stop, sx_live_source_state asks
// for the status, fetches blocks into a cache whose index 0 is the newest record, and walks
// towards older ones to work out the times. sx_live_read_record then maps a record number to a
// cache entry. The steps share c.rec, so the reset must precede arming and the status must precede
// an upload.
constexpr uint32_t block_records = 1024;
// The cache keeps one loaded flag per 128 records, so a fetched block of 1024 sets 8 of them.
constexpr uint32_t flag_block = 128;

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

bool probe_usable(const sx_copy& c) { return c.set.state != sxs_no_probe && c.id.module_address != -1; }

// Direct channels whose probe channel-table usage marks them as clock
// inputs (none in this build's channel tables).
std::array<uint8_t, 8> clock_channel_mask(const sx_copy&) { return {}; }

}  // namespace

// Spreads the channel bytes in use over the places of the sub-samples. Without the multiplexer, 4x
// turns A, B into A B A B A B A B, and 2x repeats the first four bytes. With it only bytes 0-3 are
// spread, and bytes 4-7 pass unchanged.
std::array<uint8_t, 8> sx_mask_for_mode(const sx_copy& c, const std::array<uint8_t, 8>& m) {
    std::array<uint8_t, 8> out{};
    if (c.id.multiplexer_present) {
        if (c.d.x4) {
            for (int i = 0; i < 4; ++i) out[size_t(i)] = m[0];
        } else if (c.d.x2) {
            out[0] = m[0], out[1] = m[1], out[2] = m[0], out[3] = m[1];
        } else {
            for (int i = 0; i < 4; ++i) out[size_t(i)] = m[size_t(i)];
        }
        for (int i = 4; i < 8; ++i) out[size_t(i)] = m[size_t(i)];
    } else if (c.d.x4) {
        for (int i = 0; i < 8; ++i) out[size_t(i)] = m[size_t(i & 1)];
    } else if (c.d.x2) {
        for (int i = 0; i < 8; ++i) out[size_t(i)] = m[size_t(i & 3)];
    } else {
        out = m;
    }
    return out;
}

// The reverse of sx_mask_for_mode: the copies of a channel are ORed, so a bit set in one
// sub-sample survives. Under 4x without the multiplexer, bytes 0, 2, 4 and 6 fold into byte 0, and
// bytes 2-7 of the result stay 0.
std::array<uint8_t, 8> sx_merge_for_mode(const sx_copy& c, const uint8_t* f) {
    std::array<uint8_t, 8> out{};
    if (c.id.multiplexer_present) {
        if (c.d.x4) {
            out[0] = uint8_t(f[0] | f[1] | f[2] | f[3]);
        } else if (c.d.x2) {
            out[0] = uint8_t(f[0] | f[2]);
            out[1] = uint8_t(f[1] | f[3]);
        } else {
            for (int i = 0; i < 4; ++i) out[size_t(i)] = f[i];
        }
        for (int i = 4; i < 8; ++i) out[size_t(i)] = f[i];
    } else if (c.d.x4) {
        out[0] = uint8_t(f[0] | f[2] | f[4] | f[6]);
        out[1] = uint8_t(f[1] | f[3] | f[5] | f[7]);
    } else if (c.d.x2) {
        for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(f[i] | f[i + 4]);
    } else {
        for (int i = 0; i < 8; ++i) out[size_t(i)] = f[i];
    }
    return out;
}

void sx_async_time_code(const sx_copy& c, uint32_t* value, uint8_t* code) {
    const int64_t at = c.set.async_time;
    const int64_t t = at / c.d.base_period;
    if (t >= 0 && t <= 0xFFFF) {
        // Short times use a shift: 300 gives (300 - 89) / 72 = 2 and the value 0x7FFF >> 2 =
        // 0x1FFF. From 665 on the quotient reaches 8, and the value becomes 0xFFFF less the time,
        // counted in base periods or, when those exceed 16 bits, in steps of 1280. The max holds
        // times below 89 at quotient 0.
        const int64_t x = std::max<int64_t>(at - 89, 0);
        const int64_t y = x / 72;
        if (y < 8) {
            *value = uint32_t(0x7FFF >> y);
            *code = 3;
        } else {
            *value = uint32_t(0xFFFF - t);
            *code = 0;
        }
    } else {
        *value = uint32_t(0xFFFF - at / 1280);
        *code = 4;
    }
}

// The default is a twentieth of the recording size. Modes other than default and time are
// thousandths of the size: 500 with 131,072 records gives 65,536.
int32_t sx_delay_records(const sx_copy& c, int32_t mode, int64_t time, bool pre) {
    const int64_t size = c.set.size;
    const int64_t unit = c.d.base_period;
    if (mode == sx_delay_default) return int32_t(((size * unit) / 20) / unit);
    if (mode == sx_delay_time) return int32_t((time / 10) / unit);
    if (pre && mode <= 0) return 0;
    return int32_t(size * mode / 1000);
}

// Building has side effects: it updates last_base50, rounds a fixed sample rate to one the divider
// can produce, and keeps the image in last_image. The table at the end decides the length: a depth
// of 2 and a factor of 4 give 262 + 3 x 4 = 274 bytes. Bytes not set below stay 0.
std::vector<uint8_t> sx_analyzer_build_image(sx_copy& c) {
    sx_analyzer_settings& s = c.set;
    const sx_derived& d = c.d;
    const size_t length = 262 + size_t(d.mux_depth_log2 + 1) * size_t(d.mux_factor);
    std::vector<uint8_t> im(length, 0);
    const std::array<uint8_t, 8> clocks = clock_channel_mask(c);
    const bool any_clock = std::any_of(clocks.begin(), clocks.end(), [](uint8_t b) { return b != 0; });
    im[0] = d.base50 ? 1 : 3;
    for (int g = 0; g < 4; ++g)
        if (c.pod_level[size_t(g)] <= 31) im[1] |= uint8_t(1 << g);
    if (any_clock) {
        im[2] = s.sync_clock_edge[4];
        im[3] = uint8_t(((~s.sync_word_mask & 0xF) << 4) | (s.sync_word_value & 0xF));
        const auto rising = [&](int i) { return (s.sync_clock_edge[size_t(i)] & sx_edge_rising) != 0; };
        const auto falling = [&](int i) { return (s.sync_clock_edge[size_t(i)] & sx_edge_falling) != 0; };
        uint8_t b = 0;
        if (rising(0)) b |= 0x01;
        if (rising(1) || rising(2) || rising(3)) b |= 0x02;
        if (falling(0)) b |= 0x10;
        if (falling(1)) b |= 0x20;
        if (falling(2)) b |= 0x40;
        if (falling(3)) b |= 0x80;
        im[4] = b;
    }
    im[5] = 3, im[6] = 3, im[7] = 0;
    im[8] = s.counter_gate > 1 ? 1 : 0;
    // Set if the base clock differs from that of the previous image; -1 counts as no previous
    // clock. The comparison has to come before last_base50 is overwritten, or no change would
    // show.
    im[9] = (c.last_base50 != -1 && c.last_base50 != int(d.base50)) ? 1 : 0;
    c.last_base50 = int(d.base50);
    for (int i = 0; i < 4; ++i)
        if (s.tout[size_t(i)] == 2) im[10] |= uint8_t(1 << i);
    if (s.tout[4] == 2) im[10] |= 0x80;
    im[11] = s.tout[5] == 2 ? 1 : 0;
    put16(im, 12, s.async_data_mask);
    // The values go out inverted, the masks as they are; put16 drops the upper bits that ~ sets.
    put16(im, 14, ~s.async_data_value);
    put16(im, 16, s.async_clock_mask);
    put16(im, 18, ~s.async_clock_value);
    uint32_t tv = 0;
    uint8_t tc = 0;
    sx_async_time_code(c, &tv, &tc);
    im[20] = uint8_t(tv), im[21] = uint8_t(tv >> 8), im[22] = uint8_t(tv >> 16);
    im[23] = tc;
    im[24] = s.async_data_pol;
    im[25] = s.async_clock_pol;
    im[26] = s.async_mode;
    im[27] = (s.async_data_mask & 0xFF) == 0xFF && (s.async_clock_mask & 0xFF) == 0xFF ? 0 : 1;
    // A selected tsync whose first channel is unset counts as off.
    const bool tsync_on = s.tselect_tsync && s.tsync_channel[0] >= 0;
    im[28] = (tsync_on || s.tselect_async || s.tselect_busa || s.tselect_program || s.tselect_pattern) ? 1 : 0;
    if (d.counter_slot >= 0) im[29] = uint8_t(0x80 | (d.counter_slot & 0x7F));
    // Here a cleared bit selects a source, the reverse of byte 28: with tsync alone the byte is
    // 0xFD, with nothing selected 0xFF.
    im[30] = uint8_t(0x01 | (tsync_on ? 0 : 0x02) | (s.tselect_async ? 0 : 0x04) | (s.tselect_program ? 0 : 0x08) |
                     (s.tselect_busa ? 0 : 0x10) | (s.tselect_pattern ? 0 : 0x20) | 0xC0);
    if (s.tout[4]) im[31] |= 0x10;
    if (s.tout[5]) im[31] |= 0x20;
    if (s.tout_busa) im[31] |= 0x40;
    const auto dc = sx_mask_for_mode(c, d.tsync_dont_care);
    const auto lv = sx_mask_for_mode(c, d.tsync_level_mask);
    const auto ed = sx_mask_for_mode(c, d.tsync_edge_mask);
    std::copy(dc.begin(), dc.end(), im.begin() + 32);
    std::copy(lv.begin(), lv.end(), im.begin() + 40);
    std::copy(ed.begin(), ed.end(), im.begin() + 48);
    im[56] = uint8_t((d.x2 ? 0x01 : 0) | (c.id.selftest_mode ? 0x10 : 0) | (c.id.multiplexer_present ? 0x20 : 0) |
                     (d.x4 ? 0x40 : 0) | (d.edge_channels > 1 ? 0x80 : 0));
    im[57] = uint8_t((d.effective_rate_mode == sx_rate_mux ? 1 : 0) | (s.memory_mode == sx_memory_stack ? 2 : 0) |
                     (s.trigger_delay_mode >= 0 ? 4 : 0) | (s.trigger_predelay_mode >= 0 ? 8 : 0));
    if (d.effective_rate_mode == sx_rate_fix) {
        const int64_t base = d.base50 ? 50'000'000 : 100'000'000;
        // The divider is the base clock over the wanted rate, less one, held to 0-254 because
        // transient mode sends 0xFF in this byte. Asking for 30 MHz at the 100 MHz base gives 3 -
        // 1 = 2, and the rate written back is 100,000,000 / 3 = 33,333,333. A rate of 0 or less
        // takes the slowest setting.
        int64_t w = s.sample_rate > 0 ? base / s.sample_rate - 1 : 254;
        w = std::clamp<int64_t>(w, 0, 254);
        s.sample_rate = int32_t(base / (w + 1));
        s.sample_period = sx_units_per_second / s.sample_rate;
        im[59] = uint8_t(w);
    } else {
        im[59] = d.effective_rate_mode == sx_rate_transient ? 0xFF : 0;
    }
    im[60] = uint8_t(s.trigger_width / d.base_period);
    put32(im, 64, uint32_t(sx_delay_records(c, s.trigger_predelay_mode, s.trigger_predelay_time, true)));
    put32(im, 68, uint32_t(sx_delay_records(c, s.trigger_delay_mode, s.trigger_delay_time, false)));
    put32(im, 72, uint32_t(s.trigger_count));
    if (d.effective_rate_mode == sx_rate_transient) {
        std::array<uint8_t, 8> t{};
        for (int i = 0; i < 8; ++i) t[size_t(i)] = uint8_t(~clocks[size_t(i)]);
        const auto packed = sx_mask_for_mode(c, t);
        std::copy(packed.begin(), packed.end(), im.begin() + 76);
    }
    const auto cp = sx_mask_for_mode(c, clocks);
    std::copy(cp.begin(), cp.end(), im.begin() + 84);
    const bool mux = d.effective_rate_mode == sx_rate_mux;
    for (int i = 0; i < 32; ++i) {
        const int32_t ch = s.selected_channels[size_t(i)];
        // A position without a channel sends 0xFF, otherwise the low five bits: channel 70 sends
        // 6, and its group, (70 - 32) / 32 = 1, shows in the words from byte 132 on.
        im[100 + size_t(i)] = mux ? uint8_t(i) : (ch < 0 ? 0xFF : uint8_t(ch & 0x1F));
    }
    for (int j = 0; j < 32; ++j) {
        uint32_t word = 0;
        if (mux) {
            word = 0xFFFFFFFF;
        } else if (size_t(j) < d.groups_in_use.size()) {
            for (int i = 0; i < 32; ++i) {
                const int32_t ch = s.selected_channels[size_t(i)];
                // Channels below 32 belong to no group; the first test also keeps unset, negative
                // positions out.
                if (ch >= 32 && (ch - 32) / 32 == d.groups_in_use[size_t(j)]) word |= 1u << i;
            }
        }
        put32(im, 132 + size_t(j) * 4, word);
    }
    im[260] = uint8_t(d.groups_in_use.size());
    im[261] = uint8_t((d.mux_depth_log2 + 1) * d.mux_factor);
    size_t at = 262;
    // Each step writes a group number as one byte per bit, lowest bit first. The last group in use
    // has mux_factor ORed in, and steps beyond it read as ones. Groups 1 and 3 with factor 4 and
    // three bits give 1 0 0, then 3 | 4 = 7 as 1 1 1, then 1 1 1 twice.
    for (int k = 0; k < d.mux_factor; ++k) {
        int e = 0xFF;
        if (size_t(k) < d.groups_in_use.size()) {
            e = d.groups_in_use[size_t(k)];
            if (size_t(k) + 1 == d.groups_in_use.size()) e |= d.mux_factor;
        }
        for (int b = 0; b <= d.mux_depth_log2; ++b) im[at++] = uint8_t((e >> b) & 1);
    }
    c.last_image = im;
    return im;
}

// Warns but hands nothing back, so the callers carry on after a refused request.
void sx_check_request_status(uint8_t status) {
    if (status == sx_status_done) return;
    if (status == 100) msg_show_warning("#itim_nosync");
    else if (status == 101) msg_show_warning("#itim_muxfail");
    else msg_show_warning("#itim_faterr");
}

// The other copy's callback runs before this copy's own slot changes, with 1 for taking the probe
// and 0 for giving it up, and only while the other copy's slot reads sx_slot_release.
void sx_analyzer_handover(sx_copy& c, bool enabled) {
    if (c.other && c.other->use_slot == sx_slot_release && c.other->release) c.other->release(*c.other, enabled ? 1 : 0);
    c.use_slot = enabled ? sx_slot_in_use : sx_slot_release;
}

// The handover, the end of the test mode and the state_sent mark happen even without a module;
// only the request needs one. The modes used here are 0 for off, 1 for arm and 4 for init. The
// request carries stop_count, so sx_recording_reset has to run before an arm.
void sx_analyzer_send_state(sx_copy& c, uint8_t mode) {
    sx_analyzer_handover(c, c.set.state != sxs_disabled);
    c.id.selftest_mode = false;
    c.state_sent = true;
    if (c.id.module_address == -1) return;
    const std::vector<uint8_t> im = sx_analyzer_build_image(c);
    sx_request r(sxr_state, im.size(), mode);
    r.put32(sxq_p0, c.rec.stop_count);
    std::copy(im.begin(), im.end(), r.data());
    sx_send(c.bus, c.id.module_address, r, uint32_t(r.bytes.size()));
    sx_check_request_status(r.result());
}

// Renews the setup without a handover and, unlike the state request, without clearing
// selftest_mode: probe_ram_test relies on this to switch the test mode on.
void sx_analyzer_send_update(sx_copy& c, bool selection_changed) {
    if (c.id.module_address == -1) return;
    const std::vector<uint8_t> im = sx_analyzer_build_image(c);
    const int8_t st = c.set.state;
    sx_request r(sxr_update, im.size(),
                 (st == sxs_off || st == sxs_break || st == sxs_disabled || st == sxs_file) ? 1 : 0);
    r.bytes[sxq_arg] = selection_changed ? 1 : 0;
    std::copy(im.begin(), im.end(), r.data());
    sx_send(c.bus, c.id.module_address, r, uint32_t(r.bytes.size()));
    sx_check_request_status(r.result());
}

void sx_recording_reset(sx_copy& c) {
    sx_recording& r = c.rec;
    // last below first is how an empty recording is expressed.
    r.last = -1;
    r.first = 0;
    r.tracked = -1;
    r.resume_index = -1;
    r.record_count = 0;
    r.times_valid = false;
    uint32_t usable = c.id.trace_depth;
    // The two larger depths give up 1024 and 512 records. In stack mode the stop count is what the
    // recording leaves of the usable depth: 130,560 - 100,000 = 30,560, or 0 if the size is
    // larger.
    if (usable == 262144) usable = 261120;
    else if (usable == 131072) usable = 130560;
    r.stop_count = c.set.memory_mode == sx_memory_stack ? uint32_t(std::max<int64_t>(int64_t(usable) - c.set.size, 0)) : 0;
    r.upload_needed = true;
    // Must start empty: status polls collect in it which bytes changed, and the upload uses it to
    // choose the bytes to transfer.
    r.seen_mask.fill(0);
}

void sx_analyzer_off(sx_copy& c) {
    if (c.set.state == sxs_no_probe) return;
    c.set.state = sxs_off;
    sx_analyzer_send_state(c, 0);
    sx_set_refresh(c);
}

void sx_analyzer_init(sx_copy& c) {
    if (c.set.state == sxs_no_probe) return;
    if (c.set.state != sxs_off) sx_analyzer_off(c);
    sx_set_refresh(c);
    sx_recording_reset(c);
    sx_analyzer_send_state(c, 4);
}

void sx_analyzer_arm(sx_copy& c) {
    if (c.set.state == sxs_no_probe) return;
    if (c.set.state != sxs_off) sx_analyzer_off(c);
    if (c.apply_name_changes) c.apply_name_changes(c);
    if (c.counter_stop) c.counter_stop(c);
    // The deferred test overwrites trace memory and sends setups of its own, so it has to finish
    // before the reset and the arm request. Clearing the flag first makes it run once.
    if (c.id.selftest_deferred) {
        c.id.selftest_deferred = false;
        probe_ram_test(c, false);
    }
    sx_recording_reset(c);
    c.set.state = sxs_armed;
    sx_analyzer_send_state(c, 1);
    sx_set_refresh(c);
}

// Polls for up to a second after arming. It ends early when the status is no longer 1, and
// switches the analyser off once the recording is full; after a timeout the analyser stays armed.
// Without a probe the arm changes nothing, and the state check returns. The unsigned tick
// difference also holds across a counter wrap.
void sx_analyzer_test(sx_copy& c) {
    if (c.set.state != sxs_off) sx_analyzer_off(c);
    sx_analyzer_init(c);
    sx_analyzer_arm(c);
    if (c.set.state != sxs_armed) return;
    const uint32_t start = ticks_ms();
    while (ticks_ms() - start < 1000) {
        if (sx_analyzer_status(c) != 1) break;
        if (c.rec.available >= uint32_t(c.set.size)) {
            sx_analyzer_off(c);
            break;
        }
        link_poll_throttled();
    }
}

// Reads one status reply into c.rec. The result comes from bit 1 of bytes 2, 1 and 0, tested in
// that order, so byte 2 wins when several are set. A missing probe or a refused request also gives
// 0, and c.rec then keeps its old values.
int sx_analyzer_status(sx_copy& c) {
    if (!probe_usable(c)) return 0;
    sx_request r(sxr_status);
    r.reserve_reply(72);
    sx_send(c.bus, c.id.module_address, r, 16);
    if (r.result() != sx_status_done) return 0;
    const uint8_t* b = r.data();
    sx_recording& rec = c.rec;
    const uint32_t size = uint32_t(c.set.size);
    rec.fill_count = uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16;
    // With a stop count of 30,560, a fill count of 40,560 means 10,000 records written; a smaller
    // fill count gives 0 instead of wrapping.
    const uint32_t written = rec.fill_count >= rec.stop_count ? rec.fill_count - rec.stop_count : 0;
    rec.write_position = rec.fill_count;
    if (c.set.memory_mode == sx_memory_stack && written > size) rec.write_position = rec.stop_count + size;
    // Bit 0 of byte 11 counts as a full recording whatever the counter says.
    rec.available = (written > size || (b[11] & 1)) ? size : written;
    c.hit_flags |= uint8_t(b[4] | b[5]);
    const auto sample = sx_merge_for_mode(c, b + 20);
    rec.current_sample = sx_mask_for_mode(c, sample);
    const auto changed = sx_mask_for_mode(c, sx_merge_for_mode(c, b + 12));
    for (int i = 0; i < 8; ++i) {
        // The two masks have separate lives: seen_mask gathers until the recording reset,
        // sample_changed until sx_current_sample takes it.
        rec.seen_mask[size_t(i)] |= changed[size_t(i)];
        rec.sample_changed[size_t(i)] |= changed[size_t(i)];
    }
    const uint32_t count = uint32_t(b[28]) | uint32_t(b[29]) << 8 | uint32_t(b[30]) << 16;
    rec.measured_count = count == 0xFFFFFF ? -1 : int32_t(count);
    const auto s32 = [&](int at) { return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24); };
    rec.measured_delay = s32(32);
    rec.measured_predelay = s32(36);
    uint64_t clock = 0;
    for (int i = 5; i >= 0; --i) clock = (clock << 8) | b[40 + i];
    // The six-byte clock counts steps of 1280. Taking off the base periods from byte 46 gives the
    // time of cache entry 0, from which load_times works backwards.
    rec.newest_time = int64_t(clock) * 1280 - (int64_t(b[46]) + 27) * c.d.base_period;
    std::copy(b + 47, b + 72, rec.status_extra.begin());
    if (b[2] & 2) return 2;
    if (b[1] & 2) return 3;
    if (b[0] & 2) return 1;
    return 0;
}

// Decodes column by column, first byte 0 of each record, then byte 1. A code below 0x80 copies d +
// 1 bytes, 0x80-0xBF repeats the last byte (d & 0x3F) + 1 times, and from 0xC0 on it does both: C5
// 11 22 gives 11 22 and then two more 22. Input that ends early returns false with out partly
// filled.
bool sx_rle_decode(const uint8_t* in, size_t n, uint8_t* out, size_t records, size_t width) {
    size_t pos = 0;
    uint8_t last = 0;
    for (size_t col = 0; col < width; ++col) {
        size_t row = 0;
        while (row < records) {
            if (pos >= n) return false;
            const uint8_t d = in[pos++];
            auto emit = [&](uint8_t v) {
                // A run longer than the column is cut at its end and does not spill into the next
                // one; last does carry over.
                if (row < records) out[row * width + col] = v;
                ++row;
                last = v;
            };
            if (d < 0x80) {
                for (int k = 0; k <= d; ++k) {
                    if (pos >= n) return false;
                    emit(in[pos++]);
                }
            } else if (d >= 0xC0) {
                for (int k = 0; k <= (d & 3); ++k) {
                    if (pos >= n) return false;
                    emit(in[pos++]);
                }
                for (int k = 0; k <= ((d >> 2) & 0x0F); ++k) emit(last);
            } else {
                for (int k = 0; k <= (d & 0x3F); ++k) emit(last);
            }
        }
    }
    return true;
}

bool sx_unpack_block(const std::array<uint8_t, 3>& sel, const std::array<uint8_t, 8>& constant, const uint8_t* reply,
                     size_t n, bool compressed, std::vector<sx_cache_record>& out) {
    const size_t width = sel[1];
    int transferred = 0;
    for (int i = 0; i < 8; ++i)
        if (!(sel[0] & (1 << i))) ++transferred;
    // The width must agree with the skip mask: 0xFC leaves 2 sample bytes, which with the 4 time
    // and flag bytes makes 6. A mismatch would shift the fields of the records.
    if (width != size_t(4 + transferred)) return false;
    std::vector<uint8_t> plain;
    const uint8_t* src = reply;
    if (compressed) {
        plain.assign(block_records * width, 0);
        if (!sx_rle_decode(reply, n, plain.data(), block_records, width)) return false;
        src = plain.data();
    } else if (n < block_records * width) {
        return false;
    }
    out.assign(block_records, sx_cache_record{});
    // Bytes that are not transferred keep their constant through the block, since only transferred
    // ones overwrite prev.
    std::array<uint8_t, 8> prev = constant;
    for (uint32_t k = 0; k < block_records; ++k) {
        const uint8_t* p = src + size_t(k) * width;
        sx_cache_record rec{};
        size_t at = 0;
        for (int i = 0; i < 8; ++i) {
            if (!(sel[0] & (1 << i))) prev[size_t(i)] = p[at++];
            rec[size_t(i)] = prev[size_t(i)];
        }
        for (int i = 0; i < 4; ++i) rec[8 + size_t(i)] = p[at++];
        out[k] = rec;
    }
    return true;
}

bool sx_fetch_block(sx_copy& c, uint32_t index) {
    sx_recording& rec = c.rec;
    const uint32_t depth = c.id.trace_depth;
    if (rec.cache.size() != depth) {
        rec.cache.assign(depth, sx_cache_record{});
        rec.loaded.assign((depth + flag_block - 1) / flag_block, 0);
        rec.times.assign(depth, 0);
    }
    const uint32_t start = index / block_records * block_records;
    for (uint32_t f = start / flag_block; f < (start + block_records) / flag_block && f < rec.loaded.size(); ++f)
        rec.loaded[f] = 1;
    const bool compressed = c.bus.compressed;
    sx_request r(sxr_trace_read, 0, compressed ? 1 : 0);
    // The block ends start records below the write position, on a ring of depth records. With
    // write position 500, start 0 and depth 131,072 this is 500 + 131,072 - 1024 = 130,548, a
    // block that wraps round the end. Adding depth first keeps the operand of the modulo from
    // going negative.
    const uint32_t address = uint32_t((int64_t(rec.write_position) - start + depth) % depth + depth - block_records) % depth;
    r.put32(sxq_p0, address);
    r.put32(sxq_p1, uint32_t(rec.byte_selection[0]) | uint32_t(rec.byte_selection[1]) << 8 |
                        uint32_t(rec.byte_selection[2]) << 16);
    r.put32(sxq_p2, block_records);
    r.reserve_reply(block_records * 12);
    const uint32_t got = sx_send(c.bus, c.id.module_address, r, 28);
    if (r.result() != sx_status_done) return false;
    // The returned length includes the request header; the second limit keeps n inside the reply
    // buffer.
    const size_t n = got > sxq_data ? std::min<size_t>(got - sxq_data, r.bytes.size() - sxq_data) : 0;
    std::vector<sx_cache_record> recs;
    if (!sx_unpack_block(rec.byte_selection, rec.constant_bytes, r.data(), n, compressed, recs)) return false;
    for (uint32_t k = 0; k < block_records; ++k) {
        // The reply runs from old to new and the cache from new to old, so the block is stored in
        // reverse: recs[1023] lands at start.
        const uint32_t ci = start + block_records - 1 - k;
        if (ci < depth) rec.cache[ci] = recs[k];
    }
    return true;
}

namespace {

// The index must be below trace_depth, as the flag lookup has no check of its own.
bool ensure_cached(sx_copy& c, uint32_t index) {
    sx_recording& rec = c.rec;
    if (rec.cache.size() == c.id.trace_depth && rec.loaded[index / flag_block]) return true;
    return sx_fetch_block(c, index);
}

// 1 done, -1 interrupted.
int load_times(sx_copy& c, bool interruptible, int* progress) {
    sx_recording& rec = c.rec;
    const uint32_t count = rec.record_count;
    int64_t time = rec.resume_index > 0 ? rec.resume_time : rec.newest_time;
    const uint32_t started = ticks_ms();
    const int64_t unit = c.d.base_period;
    for (uint32_t i = uint32_t(std::max(rec.resume_index, 0)); i < count; ++i) {
        if (i && (i % 256) == 0) {
            // Looked at once per 256 records. Index and time are saved together because a record's
            // time depends on the gaps of the newer ones, and a resumed walk could not recover it
            // from the index alone.
            if (interruptible && ticks_ms() - started >= 100) {
                rec.resume_index = int32_t(i);
                rec.resume_time = time;
                if (progress) *progress = int(200LL * i / count);
                return -1;
            }
            if (!interruptible) {
                progress_show(int(200LL * i / count), "Loading Probe Data...");
                link_poll_throttled();
            }
        }
        if (!ensure_cached(c, i)) {
            rec.resume_index = int32_t(i);
            rec.resume_time = time;
            return -1;
        }
        const sx_cache_record& cr = rec.cache[i];
        rec.times[i] = time;
        // Bit 7 is clear on and after the trigger: the first record from
        // the newest on that has it set lies just before the trigger.
        if (rec.trigger_index == -1 && (cr[11] & 0x80)) rec.trigger_index = int32_t(i) - 1;
        // The 24 bits hold the gap to the next older record beyond one base period: 3 at the 100
        // MHz base takes off 3 x 128 plus one period.
        const int64_t extra = int64_t(cr[8]) | int64_t(cr[9]) << 8 | int64_t(cr[10]) << 16;
        time -= extra * (c.d.base50 ? 256 : 128) + unit;
    }
    rec.resume_index = -1;
    if (!interruptible && count >= 256) progress_hide();
    return 1;
}

}  // namespace

// Returns -1 while nothing can be read (no probe, still recording, upload interrupted), 0 if the
// loaded recording stands, and 1 when a new one is complete. An interrupted upload leaves
// resume_index at 0 or above, so the next call carries on instead of starting over.
int sx_live_source_state(sx_copy& c, bool interruptible, int* progress) {
    sx_recording& rec = c.rec;
    const int8_t st = c.set.state;
    const int s = c.d.shift;
    if (st == sxs_disabled || st == sxs_no_probe || st == sxs_other_copy || c.id.module_address == -1) {
        rec.last = -1, rec.tracked = -1, rec.first = 0;
        return -1;
    }
    if (st == sxs_armed || st == sxs_triggered) {
        sx_analyzer_status(c);
        rec.record_count = rec.available;
        rec.last = -1, rec.tracked = -1;
        rec.first = -int32_t(int64_t(rec.available) << s);
        return -1;
    }
    if (st == sxs_file) return 0;
    if (!rec.upload_needed && rec.resume_index < 0) return 0;
    if (rec.upload_needed) {
        rec.upload_needed = false;
        // This status supplies the record count, write position, newest time and current sample on
        // which the upload rests.
        sx_analyzer_status(c);
        const uint32_t depth = c.id.trace_depth;
        rec.cache.assign(depth, sx_cache_record{});
        rec.loaded.assign((depth + flag_block - 1) / flag_block, 0);
        rec.times.assign(depth, 0);
        rec.resume_index = 0;
        rec.trigger_index = -1;
        rec.record_count = rec.available;
        // A byte that did not change is not uploaded; its value in the whole recording is that of
        // this sample.
        rec.constant_bytes = rec.current_sample;
        const auto clocks = clock_channel_mask(c);
        uint8_t skip = 0;
        int transferred = 0, first = -1;
        for (int i = 0; i < 8; ++i) {
            // With changes in bytes 0 and 1 only, no clock channels and no multiplexer, skip
            // becomes 0xFC and the width 4 + 2 = 6. With the multiplexer bytes 4-7 are sent even
            // if unchanged.
            const bool send = rec.seen_mask[size_t(i)] || clocks[size_t(i)] || (c.id.multiplexer_present && i >= 4);
            if (send) {
                ++transferred;
                if (first < 0) first = i;
            } else {
                skip |= uint8_t(1 << i);
            }
        }
        rec.byte_selection = {skip, uint8_t(4 + transferred), uint8_t(first < 0 ? 0 : first)};
    }
    rec.upload_in_progress = true;
    if (load_times(c, interruptible, progress) < 0) {
        rec.upload_in_progress = false;
        return -1;
    }
    rec.upload_in_progress = false;
    const int32_t count = int32_t(rec.record_count);
    const int32_t t = rec.trigger_index;
    // The trigger becomes record 0: index 100 of 1000 records gives the range -899 to 100, and
    // with shift 1 -1799 to 200. Index 0 counts as no trigger, since a recording with bit 7 set
    // from the newest record on also leaves it there. Without a trigger, stack recordings count up
    // from 1 and others end at -1.
    if (t > 0 && t < count) {
        rec.last = t << s;
        rec.first = rec.last - (count << s) + 1;
    } else if (c.set.memory_mode == sx_memory_stack) {
        rec.first = 1;
        rec.last = count << s;
    } else {
        rec.last = -1;
        rec.first = -(count << s);
    }
    if (count == 0) rec.first = 0, rec.last = -1;
    // Reads records by number, so the range has to be settled first.
    sx_live_times(c);
    sx_rebuild_display_map(c);
    ++rec.change_counter;
    return 1;
}

// Record numbers rise with time while cache indexes fall, so record last is index 0. One cache
// entry holds 2^s records: with shift 2, a distance of 6 from last is entry 1, part 2. A number
// outside the recording returns false.
bool sx_live_read_record(sx_copy& c, int32_t n, sx_record& out) {
    const sx_recording& rec = c.rec;
    const int s = c.d.shift;
    const int64_t i = int64_t(rec.last) - n;
    if (i < 0 || i >= (int64_t(rec.record_count) << s)) return false;
    const uint32_t ci = uint32_t(i >> s);
    if (ci >= rec.cache.size() || ci >= rec.times.size()) return false;
    if (!ensure_cached(c, ci)) return false;
    const sx_cache_record& cr = c.rec.cache[ci];
    out = sx_record{};
    std::copy(cr.begin(), cr.end(), out.bytes.begin());
    int64_t time = rec.times[ci];
    const auto clocks = clock_channel_mask(c);
    uint64_t keep = 0;
    for (int b = 0; b < 8; ++b) keep |= uint64_t(clocks[size_t(b)]) << (8 * b);
    const int k = int(i & ((1 << s) - 1));
    // Part k lies in byte pair k, or in byte k with the multiplexer, and is moved to the front.
    // Bits of clock channels come from part 0 instead. Each further part is 32 time units older.
    if (s == 2 && k) {
        if (!c.id.multiplexer_present) {
            const uint16_t m = uint16_t(keep & 0xFFFF);
            const uint16_t w0 = uint16_t(cr[0] | cr[1] << 8), wk = uint16_t(cr[2 * k] | cr[2 * k + 1] << 8);
            const uint16_t v = uint16_t((wk & ~m) | (w0 & m));
            out.bytes[0] = uint8_t(v), out.bytes[1] = uint8_t(v >> 8);
        } else {
            const uint8_t m = uint8_t(keep);
            out.bytes[0] = uint8_t((cr[size_t(k)] & ~m) | (cr[0] & m));
        }
        time -= k * 32;
    } else if (s == 1 && k) {
        if (!c.id.multiplexer_present) {
            const uint32_t m = uint32_t(keep);
            for (int b = 0; b < 4; ++b) {
                const uint8_t mb = uint8_t(m >> (8 * b));
                out.bytes[size_t(b)] = uint8_t((cr[4 + size_t(b)] & ~mb) | (cr[size_t(b)] & mb));
            }
        } else {
            const uint16_t m = uint16_t(keep & 0xFFFF);
            for (int b = 0; b < 2; ++b) {
                const uint8_t mb = uint8_t(m >> (8 * b));
                out.bytes[size_t(b)] = uint8_t((cr[2 + size_t(b)] & ~mb) | (cr[size_t(b)] & mb));
            }
        }
        time -= 64;
    } else if (s && !k) {
        out.bytes[11] &= uint8_t(~0x20);
    }
    out.flags() = cr[11];
    out.kind() = (cr[11] & 2) ? 1 : 11;
    out.format() = uint8_t(c.d.record_kind);
    out.set_time(time);
    if (c.d.effective_rate_mode == sx_rate_mux) {
        // The frame runs from the record at i while the continuation flag is set.
        int64_t end = int64_t(ci);
        while (end >= 0 && (c.rec.cache[size_t(end)][11] & 1)) {
            --end;
            if (end < 0) return true;  // runs past the newest record: no multiplexed data
        }
        if (end < 0) return true;
        int word = 1;
        // Frame words are laid from the newest entry towards the requested one: if ci is 10 and
        // the flag is set in 10, 9 and 8, end is 7, and entries 7 to 10 go to bytes 4, 8, 12 and
        // 16. Word 33 ends at byte 136, the limit.
        for (int64_t j = end; j <= int64_t(ci) && word <= 33; ++j, ++word) {
            if (!ensure_cached(c, uint32_t(j))) break;
            const sx_cache_record& fr = c.rec.cache[size_t(j)];
            const size_t at = size_t(word) * 4;
            if (at + 4 > 136) break;
            std::copy(fr.begin() + 4, fr.begin() + 8, out.bytes.begin() + long(at));
        }
    }
    return true;
}

void sx_live_times(sx_copy& c) {
    sx_recording& rec = c.rec;
    rec.times_valid = false;
    if (rec.first > rec.last) return;
    sx_record r;
    if (sx_live_read_record(c, rec.first, r)) rec.first_time = r.time();
    if (sx_live_read_record(c, rec.last, r)) rec.last_time = r.time();
    rec.ref_time = 0;
    if (rec.reference != sx_no_record && rec.reference >= rec.first && rec.reference <= rec.last &&
        sx_live_read_record(c, rec.reference, r))
        rec.ref_time = r.time();
    // If record 0 lies outside the range, the zero time falls back to the first record in stack
    // mode and to the last one otherwise.
    if (rec.first <= 0 && rec.last >= 0 && sx_live_read_record(c, 0, r)) rec.zero_time = r.time();
    else rec.zero_time = c.set.memory_mode == sx_memory_stack ? rec.first_time : rec.last_time;
    rec.times_valid = true;
}

// Hands out the changes gathered since the last call and clears them, so two readers would take
// them from each other. In multiplexed mode it returns 0 and leaves out untouched.
int sx_current_sample(sx_copy& c, sx_record& out) {
    if (c.d.effective_rate_mode == sx_rate_mux) return 0;
    sx_analyzer_status(c);
    out = sx_record{};
    std::copy(c.rec.current_sample.begin(), c.rec.current_sample.end(), out.bytes.begin());
    out.changed = c.rec.sample_changed;
    c.rec.sample_changed.fill(0);
    out.set_time(int64_t(0x8000000000000000ULL));
    out.format() = 70;
    return 1;
}

bool sx_trace_ram_read(sx_copy& c, uint32_t first, uint32_t count, std::vector<uint8_t>& out) {
    sx_request r(sxr_trace_read, 0, 0);
    r.put32(sxq_p0, first);
    // 3072 is 0x0C00 in the selection layout of sx_fetch_block: skip mask 0, width 12, first byte
    // 0, so whole records arrive.
    r.put32(sxq_p1, 3072);
    r.put32(sxq_p2, count);
    r.reserve_reply(size_t(count) * 12);
    sx_send(c.bus, c.id.module_address, r, 32);
    // Filled even when the request fails, so the result has to be checked before out is used.
    out.assign(r.data(), r.data() + size_t(count) * 12);
    return r.result() == sx_status_done;
}

// Takes one byte per record, whereas sx_trace_ram_read returns 12; count is therefore both the
// number of records and the data length.
uint8_t sx_trace_ram_write(sx_copy& c, uint32_t first, const uint8_t* bytes, uint32_t count) {
    sx_request r(sxr_trace_write, count);
    r.put32(sxq_p0, first);
    r.put32(sxq_p2, count);
    std::copy(bytes, bytes + count, r.data());
    sx_send(c.bus, c.id.module_address, r, uint32_t(r.bytes.size()));
    return r.result();
}

}  // namespace ksx
