/*
 * Translates between the probe's settings and status structures and the raw bytes of its request
 * frames, without sending anything. The settings block builder derives the TSYNC masks first, then
 * uses them for group flags and for the mask images, whose layout depends on the double-rate mode.
 * Status parsing and writing are two directions over the same byte offsets, so a change to one
 * needs the same change in the other. The PLL functions turn a sample point and a measured
 * frequency into a bit word plus two parameters, which return to the module through a later
 * settings block.
 */
#include "devices/dravonel/dravonel_hw.h"

#include <cstring>

#include "base/bytes.h"

namespace ksx {

namespace {

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}

bool state_mode(uint8_t m) { return m == dsm_state || m == dsm_statepll || m == dsm_statepllboth; }

// Channel n lives in byte n / 8 at bit n & 7, so channel 37 is bit 5 of byte 4.
void set_bit(uint8_t* m, int n, bool v) {
    if (v) m[n / 8] = uint8_t(m[n / 8] | (1 << (n & 7)));
    else m[n / 8] = uint8_t(m[n / 8] & ~(1 << (n & 7)));
}
bool get_bit(const uint8_t* m, int n) { return (m[n / 8] >> (n & 7)) & 1; }

// A 34-byte channel mask as the probe takes it.
void put_image(uint8_t* out, const uint8_t mask[34], bool double_rate, uint8_t fill) {
    // The two bytes for channels 256 to 271 go first, ahead of channels 0 to 255. In double rate
    // only channels 0 to 127 and 256 to 263 are sent, and the caller's fill takes the place of the
    // rest.
    if (!double_rate) {
        out[0] = mask[32];
        out[1] = mask[33];
        std::memcpy(out + 2, mask, 32);
        return;
    }
    out[0] = mask[32];
    out[1] = fill;
    std::memcpy(out + 2, mask, 16);
    std::memset(out + 18, fill, 16);
}

}  // namespace

void dravonel_frame_buffer::put32(size_t at, uint32_t v) { ksx::put32(&b[at], v); }
uint32_t dravonel_frame_buffer::get32(size_t at) const { return uint32_t(get_uint(&b[at], 4, true)); }

// Starts with every channel as don't care and clears the care bit for each listed channel. If a
// channel is listed twice, the later entry decides its level and edge bits. Channels out of range
// are skipped, which keeps set_bit inside the 34-byte arrays.
dravonel_tsync_images dravonel_tsync_build(const dravonel_settings& s) {
    dravonel_tsync_images t;
    std::memset(t.care, 0xFF, sizeof t.care);
    std::memset(t.level, 0, sizeof t.level);
    std::memset(t.edge, 0, sizeof t.edge);
    for (const dravonel_tsync_entry& e : s.tsync) {
        if (e.channel < 0 || e.channel >= dravonel_channels) continue;
        set_bit(t.care, e.channel, false);
        set_bit(t.level, e.channel, e.level == dlevel_high || e.level == dlevel_rising);
        set_bit(t.edge, e.channel, e.level == dlevel_falling || e.level == dlevel_rising);
    }
    return t;
}

// Packs the pod into the high byte and the bit into the low byte. For 0x10025 (channel 37),
// 0x100250 - 0xFFFF1 is 0x25F, masked to 0x200, plus 5 gives 0x205. Clock channels from 0x10100
// get 0x10 as low byte, so 0x10101 becomes 0x0110; bus A at 0x20000 becomes 0x1000.
uint16_t dravonel_counter_hw_number(int32_t code) {
    if (code >= 0x20000) return uint16_t(code - 0x1F000);
    if (code < 0x10100) return uint16_t((((int64_t(code) * 16 - 0xFFFF1) & ~int64_t(0xFF)) + (code & 15)));
    return uint16_t(int64_t(code) * 256 - 0x100FFF0);
}

// Dividing by 1000 instead of 100 gives the percentage in tens of records. The default of size /
// 20 equals 50 percent: a size of 524288 gives 26214 either way. A time is in ticks, so 12800
// ticks give 1280 / 51 = 25.
uint32_t dravonel_delay_value(const dravonel_settings& s, const dravonel_delay& d, bool) {
    if (d.mode == ddelay_default) return uint32_t(s.size / 20);
    if (d.mode == ddelay_time) return uint32_t(d.time / 10 / 51);
    return uint32_t(int64_t(s.size) * d.mode / 1000);
}

// Zeroes the block first, so bytes not assigned below go out as 0. The offsets are the module's
// layout and must not shift.
void dravonel_build_settings_block(const dravonel_settings& s, const dravonel_block_inputs& in,
                                   uint8_t out[dravonel_settings_block_size]) {
    std::memset(out, 0, dravonel_settings_block_size);
    const bool dr = dravonel_double_rate(s);
    out[0] = dr || in.force_double_rate ? 1 : 0;
    // Raw access ends up in bit 4 and the stack flag in bit 1.
    out[1] = uint8_t(((in.raw_access ? 1 : 0) * 8 + (s.stack ? 1 : 0)) * 2);
    out[2] = in.depth >= 524288 ? 0x13 : in.depth >= 262144 ? 0x12 : 0x11;
    const dravonel_tsync_images t = dravonel_tsync_build(s);
    int edges = 0;
    bool low_group = false, high_group = false;
    for (int n = 0; n < dravonel_channels; ++n) {
        // A set care bit means the channel takes no part in TSYNC, so only cleared bits are
        // counted.
        if (get_bit(t.care, n)) continue;
        if (get_bit(t.edge, n)) ++edges;
        // Channels 0 to 127 belong to the low group together with their clocks, 256 to 263.
        if (n < 128 || (n >= 256 && n < 264)) low_group = true;
        else high_group = true;
    }
    out[3] = uint8_t((edges > 1 ? 1 : 0) | (low_group ? 2 : 0) | (high_group ? 4 : 0));
    std::memcpy(out + 4, in.thresholds, 16);
    out[20] = s.cselect >= 0 ? 1 : 0;
    out[21] = in.counter_mode;
    // Channel codes: the probe's channels at 0x10000 + n, bus A at 0x20000.
    if (s.cselect >= 0)
        put16(out + 22, dravonel_counter_hw_number(s.cselect == dravonel_channel_busa ? 0x20000 : 0x10000 + s.cselect));
    out[24] = uint8_t((s.jklmno.clock == 0 ? 0x40 : 0) | (s.jklmno.edge == dedge_falling ? 0x20 : 0) |
                      (state_mode(s.jklmno.mode) ? 0x10 : 0) | (s.abcdef.clock == 0 ? 0x04 : 0) |
                      (s.abcdef.edge == dedge_falling ? 0x02 : 0) | (state_mode(s.abcdef.mode) ? 0x01 : 0));
    const bool tsync_active = s.ts_tsync && !s.tsync.empty();
    out[28] = (tsync_active || s.ts_busa || s.ts_program) ? 1 : 0;
    // The enabled sources are sent inverted: TSYNC alone gives 0xFD, and no source gives 0xFF.
    out[30] = uint8_t(~((s.ts_busa ? 16 : 0) + (s.ts_program ? 8 : 0) + (tsync_active ? 2 : 0)));
    out[31] = s.tout_busa ? 1 : 0;
    out[32] = 0xFF;
    out[33] = 0x00;
    const uint8_t p = s.ts_program ? 9 : 0;
    if (s.abcdef.mode == dsm_fixed500mhz) {
        out[36] = p | 7;
        out[37] = p | 4;
    } else {
        out[36] = uint8_t(p | (state_mode(s.abcdef.mode) ? 5 : 0));
        out[37] = uint8_t(p | (s.abcdef.mode == dsm_statepllboth ? 4 : state_mode(s.jklmno.mode) ? 5 : 0));
    }
    put16(out + 38, in.pods_present);
    // Scales 0 to 250 onto 0 to 32767, the same scale dravonel_clock_mhz reads back. A parameter
    // of 95 becomes 12451.
    put16(out + 40, uint32_t(in.pll_a[0]) * 32767 / 250);
    put16(out + 42, uint32_t(in.pll_a[1]) * 32767 / 250);
    // Bit 0 is set in any case and the clock input picks a bit from bit 2 up: input 0 gives 5,
    // input 1 gives 9.
    out[44] = uint8_t((4 << s.abcdef.clock) | 1);
    out[45] = dravonel_pll_mode(s.abcdef.mode) && in.clock_measured_a ? 1 : 0;
    put16(out + 46, uint32_t(in.pll_j[0]) * 32767 / 250);
    put16(out + 48, uint32_t(in.pll_j[1]) * 32767 / 250);
    out[50] = uint8_t((4 << s.jklmno.clock) | 1);
    out[51] = s.abcdef.mode == dsm_statepll && s.jklmno.mode == dsm_statepll && in.clock_measured_j ? 1 : 0;
    out[57] = uint8_t((s.tpredelay.mode >= 0 ? 8 : 0) | (s.tdelay.mode >= 0 ? 4 : 0));
    out[60] = uint8_t(s.twidth / 51);
    out[61] = 0;
    put32(out + 64, dravonel_delay_value(s, s.tpredelay, true));
    put32(out + 68, dravonel_delay_value(s, s.tdelay, false));
    put32(out + 72, s.tcount);
    // The care image is filled with 0xFF because a 1 means don't care, so channels dropped in
    // double rate cannot affect TSYNC. The other images fill with 0.
    put_image(out + 76, t.care, dr, 0xFF);
    put_image(out + 112, t.level, dr, 0);
    put_image(out + 148, t.edge, dr, 0);
    put_image(out + 184, in.kind_mask[0], dr, 0);
    put_image(out + 220, in.kind_mask[1], dr, 0);
    out[256] = 0;
}

// A frame shorter than 217 bytes gives the default status, with progress values of -1. If several
// state bytes are set, break wins over triggered, and triggered over armed. Double rate ignores
// the upper pod byte.
dravonel_status dravonel_parse_status(const uint8_t* f, size_t size, bool double_rate) {
    dravonel_status s;
    if (size < 217) return s;
    s.state = f[146] ? 2 : f[145] ? 3 : f[144] ? 1 : 0;
    s.write_position = uint32_t(get_uint(f + 148, 3, true));
    s.stopped = f[151] != 0;
    s.events = f[152];
    s.trigger_field = get_uint(f + 155, 5, true);
    s.pods = uint16_t(f[160] | (double_rate ? 0 : f[161] << 8));
    s.trigger_counter = uint32_t(get_uint(f + 172, 3, true));
    s.predelay_progress = int32_t(uint32_t(get_uint(f + 176, 4, true)));
    s.delay_progress = int32_t(uint32_t(get_uint(f + 180, 4, true)));
    s.end_time = int64_t(get_uint(f + 184, 6, true)) * 1280;
    // Only the low 45 bits of each 8-byte counter are kept.
    for (int k = 0; k < 3; ++k) s.counters[k] = get_uint(f + 192 + 8 * k, 8, true) & ((uint64_t(1) << 45) - 1);
    s.counter_status = f[216];
    return s;
}

// The frame must hold at least 217 bytes, as nothing is checked here. The end time is stored in
// units of 1280 ticks, so a remainder below 1280 is lost on the way through dravonel_parse_status.
void dravonel_put_status(uint8_t* f, const dravonel_status& s) {
    f[144] = s.state == 1;
    f[145] = s.state == 3;
    f[146] = s.state == 2;
    for (int k = 0; k < 3; ++k) f[148 + k] = uint8_t(s.write_position >> (8 * k));
    f[151] = s.stopped;
    f[152] = s.events;
    for (int k = 0; k < 5; ++k) f[155 + k] = uint8_t(s.trigger_field >> (8 * k));
    f[160] = uint8_t(s.pods);
    f[161] = uint8_t(s.pods >> 8);
    for (int k = 0; k < 3; ++k) f[172 + k] = uint8_t(s.trigger_counter >> (8 * k));
    put32(f + 176, uint32_t(s.predelay_progress));
    put32(f + 180, uint32_t(s.delay_progress));
    const uint64_t end = uint64_t(s.end_time / 1280);
    for (int k = 0; k < 6; ++k) f[184 + k] = uint8_t(end >> (8 * k));
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 8; ++k) f[192 + 8 * c + k] = uint8_t(s.counters[c] >> (8 * k));
    f[216] = s.counter_status;
}

// The code is three nibbles, and the numeric value does not rise with n. The high nibble falls
// from 0xF and 0xB to 0 at point 12, the low nibble then rises to 0xF at 24, and the middle nibble
// last, reaching 0x0FF at 36. Points outside 0 to 36 are clamped.
uint16_t dravonel_delay_code(int n) {
    if (n < 0) n = 0;
    if (n > 36) n = 36;
    if (n == 0) return 0xF00;
    if (n <= 11) return uint16_t((12 - n) << 8);   // 0xB00 ... 0x100
    if (n == 12) return 0;
    if (n <= 23) return uint16_t(n - 12);          // 0x001 ... 0x00B
    if (n == 24) return 0x00F;
    if (n <= 35) return uint16_t(((n - 24) << 4) | 0xF);  // 0x01F ... 0x0BF
    return 0x0FF;
}

void dravonel_pll_word(int sample_point, int64_t f, bool focus_test, uint8_t bits[290], uint16_t params[2]) {
    std::memset(bits, 0, 290);
    struct band {
        uint16_t a, b, c, d, e, g;
        bool low;
    };
    // The tests run in order, so 100 falls in the second band and both 40 and 16 in the last. A
    // frequency of 0, meaning none measured, selects the low band.
    const band w = f > 100 ? band{95, 249, 4, 2, 1, 1, false}
                   : f > 40 ? band{37, 105, 8, 4, 2, 2, false}
                   : f < 16 ? band{17, 5, 50, 25, 13, 12, true}
                            : band{43, 13, 20, 10, 5, 5, false};
    params[0] = w.a;
    params[1] = w.b;
    const uint16_t d = dravonel_delay_code(sample_point);
    // Writes a value one bit per array byte, lowest bit first.
    auto field = [&](int at, int width, uint32_t v) {
        for (int k = 0; k < width; ++k) bits[at + k] = uint8_t((v >> k) & 1);
    };
    field(20, 4, (d >> 4) & 15);
    field(44, 4, (d >> 8) & 15);
    field(68, 4, d & 15);
    field(92, 4, d & 15);
    field(24, 9, w.c);
    field(48, 9, w.d);
    field(58, 9, w.d);
    // The focus test replaces the last two dividers by halves of w.d. In the low band 25 splits
    // into 13 and 12, and only there is bit 91 set as well.
    field(72, 9, focus_test ? w.e : w.d);
    field(82, 9, focus_test ? w.g : w.d);
    bits[91] = focus_test && w.low ? 1 : 0;
    bits[67] = 0;
}

// Returns 0 when flag bit 0 is clear, when the bit for this clock input (bit 2 + clock_input) is
// set, or when the reading is at full scale. Otherwise it rounds to the nearest MHz: a reading of
// 13107 gives 100. The JKLMNO group also treats anything below 5 MHz as no clock.
int dravonel_clock_mhz(uint16_t reading, uint8_t flags, int clock_input, bool jklmno) {
    reading &= 0x7FFF;
    if (!(flags & 1) || (flags >> (2 + clock_input)) & 1 || reading >= 0x7FFF) return 0;
    const int mhz = int((uint32_t(reading) * 250 + 0x3FFF) / 0x7FFF);
    if (jklmno && mhz < 5) return 0;
    return mhz;
}

}  // namespace ksx
