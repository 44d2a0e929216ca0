// The CAN, I2C and ASYNC protocol decoders.
//
// CAN reads one bus line into the fields of 2.0A and 2.0B frames; I2C
// reads clock and data into start and stop conditions and bytes with
// their acknowledge; ASYNC reads one UART line into characters (or
// strings of them) with parity and stop-bit errors and line breaks.
#include <algorithm>
#include <cstring>

#include "trace/protocol.h"

namespace ksx {

namespace {

// Three glyphs of code 5 (an arrow in the cell font) that mark events.
constexpr const char* marks3 = "\x05\x05\x05";
constexpr const char* marks1 = "\x05";

// ------------------------------------------------------- bit periods --
// CAN and ASYNC measure how long the line kept a level: a level that lasted
// more than a third of a bit is a period of whole bits.

struct bit_period {
    // CAN passes the line level as recorded, ASYNC the level after its polarity option, so 1 is
    // recessive for the one and idle for the other.
    int level;
    int64_t start;
    // Rounded to the nearest whole bit: with 12800 ticks a bit, a level held for 31000 ticks gives
    // (31000 + 6400) / 12800 = 2.
    int64_t bits;
};

// Cuts the samples of one line into periods of constant level. A period is reported by the sample
// that ends it, so a decoder sees it after it is over. A pulse of a third of a bit or less gives
// no period but still restarts the measurement, so two periods in a row can have the same level.
struct period_meter {
    // Time ticks per bit, from 12,800,000,000 ticks a second divided by the bit rate: 1,000,000
    // bit/s gives 12800, 9600 bit/s gives 1333333.
    int64_t bit_time;
    int level = -1;
    int64_t start = 0;

    // Feeds one sample; true with *p filled when a period ended here.
    bool feed(int value, int64_t time, bool last_sample, bit_period* p) {
        // A level of -1 means no sample has come yet; the first one opens the measurement and ends
        // nothing.
        if (level < 0) {
            level = value;
            start = time;
            return false;
        }
        // The last sample closes the period even when the level has not changed, as the level a
        // recording ends on would otherwise never reach the decoder.
        if (value == level && !last_sample) return false;
        int64_t duration = time - start;
        bool got = false;
        if (duration > bit_time / 3) {
            *p = bit_period{level, start, (duration + bit_time / 2) / bit_time};
            got = true;
        }
        level = value;
        start = time;
        return got;
    }
};

// --------------------------------------------------------------- CAN --

enum can_type : uint8_t {
    // These values are stored in can_event::type, and can_display_event picks the text by them; a
    // type without a case there shows no text.
    ct_stuffing = 1,
    ct_sof = 16,
    ct_sof_error = 17,
    ct_ident = 32,
    ct_ident_ext = 34,
    ct_reserved0 = 39,
    ct_reserved1 = 41,
    ct_rtr = 48,
    ct_ide = 64,
    ct_dlc = 80,
    ct_data = 96,
    ct_crc = 112,
    ct_crc_delimiter = 115,
    ct_ack = 128,
    ct_no_ack = 129,
    ct_eof = 144,
    ct_eof_error = 145,
    ct_ifs = 160,
    ct_ifs_error = 161,
};

// Types written only with the option ALL.
constexpr bool can_type_all_only(uint8_t t) {
    // The error types are not in this list, so a faulty frame shows its errors under DEFault too,
    // next to the start of frame, identifiers, RTR and data.
    return t == ct_ide || t == ct_dlc || t == ct_crc || t == ct_ack || t == ct_eof || t == ct_ifs;
}

struct can_event {
    int64_t time;
    // The field's bits as a number, first bit on the line highest; for the error types mostly 0,
    // for ct_stuffing the latest bit levels.
    uint32_t value;
    uint8_t type;
    uint8_t byte_number;
    uint8_t pad[2];
};
// can_init registers this size as the event size of level 1, and the display indexes the events as
// an array of this struct.
static_assert(sizeof(can_event) == 16);

struct can_data {
    uint32_t bit_rate = 1'000'000;
    int32_t option = 0;  // 0 DEFault, 1 ALL
};

// The field that read_fields waits for next. The frame follows this order except for the branch
// after cf_ab: a standard frame goes on with cf_reserved_std, an extended one with cf_ident_ext,
// and both meet again at cf_dlc.
enum can_field : int {
    cf_ident,
    // The two bits after the 11-bit identifier are read as a pair, because the second one decides
    // whether the first is the remote bit of a standard frame.
    cf_ab,
    cf_reserved_std,
    cf_ident_ext,
    cf_rtr_ext,
    cf_reserved_ext,
    cf_dlc,
    cf_data,
    // The 15 CRC bits and the delimiter make 16 bits, read as two halves of 8.
    cf_crc_first,
    cf_crc_second,
    cf_ack,
    cf_eof,
    cf_ifs,
};

constexpr int can_dominant = 0;
constexpr int can_recessive = 1;

// Turns the periods of the bus line into frame fields. period() finds the frame start, removes
// stuff bits and appends the rest to buf; read_fields() then takes complete fields from the front
// and leaves an incomplete one for the next period.
struct can_decoder {
    can_event* out;
    int32_t capacity;
    const can_data& d;
    int32_t count = 0;
    int state = 0;  // 0 searching, 1 idle, 2 in a frame
    // Each bit keeps its own time, so that an event can carry the time of the first bit of its
    // field.
    struct bit {
        int64_t time;
        int level;
    };
    // Holds the bits not yet read. The longest field is 18 bits, and append stops at 31.
    bit buf[32] = {};
    int n = 0;
    bool stuffing = false;
    // The last period had five or more equal bits, so the next one begins with a stuff bit.
    bool previous_long = false;
    int field = cf_ident;
    bool extended = false;
    int remote = 0;
    // Data bytes still to come in this frame.
    int expected = 0;
    int byte_number = 0;
    uint32_t crc = 0;
    int64_t crc_time = 0;
    // Set between the two CRC halves; period() uses it to see that the end of the stuffed part is
    // near.
    bool crc_half = false;

    // Leaves out what the option excludes and whatever no longer fits. Callers pass take() as an
    // argument, which runs before this test, so the bits leave the buffer even when no event is
    // written.
    void put(int64_t time, uint8_t type, uint32_t value, uint8_t number = 0) {
        if (can_type_all_only(type) && d.option != 1) return;
        if (count >= capacity) return;
        can_event& e = out[count++];
        e = can_event{};
        e.time = time;
        e.type = type;
        e.value = value;
        e.byte_number = number;
    }
    // Reads k bits, highest first, and removes them: the levels 1, 0, 0, 0 give 8. The caller must
    // have checked that k bits are there and have saved buf[0].time, as the buffer moves up.
    uint32_t take(int k) {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i) v = (v << 1) | uint32_t(buf[i].level);
        drop(k);
        return v;
    }
    void drop(int k) {
        k = std::min(k, n);
        std::memmove(buf, buf + k, sizeof(bit) * size_t(n - k));
        n -= k;
    }
    // The first skip bits, a start of frame or a stuff bit, are left out but still count in the
    // times: with skip 1 the first bit stored is at start + bit_time. Bits beyond 31 are dropped,
    // so a long idle period cannot overrun the buffer.
    void append(int level, int64_t start, int64_t bits, int64_t bit_time, int skip) {
        for (int64_t k = skip; k < bits && n < 31; ++k) buf[n++] = bit{start + k * bit_time, level};
    }
    // Clears all that one frame leaves behind; the buffer is emptied too, so the first bit
    // appended is the first identifier bit.
    void start_frame() {
        n = 0;
        stuffing = true;
        previous_long = false;
        field = cf_ident;
        extended = false;
        remote = 0;
        expected = 0;
        byte_number = 0;
        crc = 0;
        crc_half = false;
    }

    // Reads every complete field from the front of the buffer.
    void read_fields() {
        // One period can complete several fields, so the loop goes on until a field lacks bits or
        // the frame ends.
        for (;;) {
            switch (field) {
                case cf_ident:
                    if (n < 11) return;
                    {
                        int64_t t = buf[0].time;
                        put(t, ct_ident, take(11));
                    }
                    field = cf_ab;
                    break;
                case cf_ab: {
                    if (n < 2) return;
                    int a = buf[0].level, b = buf[1].level;
                    int64_t ta = buf[0].time, tb = buf[1].time;
                    drop(2);
                    // Both recessive means an extended frame: the first bit is only a placeholder
                    // there, and the real remote bit follows the 18-bit identifier, so no RTR
                    // event is written here.
                    if (a == can_recessive && b == can_recessive) {
                        put(tb, ct_ide, 1);
                        extended = true;
                    } else {
                        put(ta, ct_rtr, uint32_t(a));
                        put(tb, ct_ide, uint32_t(b));
                        extended = b == can_recessive;
                        remote = a;
                    }
                    field = extended ? cf_ident_ext : cf_reserved_std;
                    break;
                }
                case cf_reserved_std:
                    if (n < 1) return;
                    // A reserved bit is expected dominant; a recessive one gives an error event,
                    // and the frame is read on.
                    if (buf[0].level == can_recessive) put(buf[0].time, ct_reserved0, 1);
                    drop(1);
                    field = cf_dlc;
                    break;
                case cf_ident_ext:
                    if (n < 18) return;
                    {
                        int64_t t = buf[0].time;
                        put(t, ct_ident_ext, take(18));
                    }
                    field = cf_rtr_ext;
                    break;
                case cf_rtr_ext:
                    if (n < 1) return;
                    remote = buf[0].level;
                    put(buf[0].time, ct_rtr, uint32_t(remote));
                    drop(1);
                    field = cf_reserved_ext;
                    break;
                case cf_reserved_ext:
                    if (n < 2) return;
                    if (buf[0].level == can_recessive) put(buf[0].time, ct_reserved1, 1);
                    if (buf[1].level == can_recessive) put(buf[1].time, ct_reserved0, 1);
                    drop(2);
                    field = cf_dlc;
                    break;
                case cf_dlc: {
                    if (n < 4) return;
                    int64_t t = buf[0].time;
                    uint32_t code = take(4);
                    put(t, ct_dlc, code);
                    // Codes 9 to 15 also stand for 8 data bytes, while the event keeps the code as
                    // sent.
                    expected = int(std::min<uint32_t>(code, 8));
                    byte_number = 0;
                    // A remote frame carries no data whatever its length code says, so the CRC
                    // follows at once.
                    field = remote || expected == 0 ? cf_crc_first : cf_data;
                    break;
                }
                case cf_data: {
                    if (n < 8) return;
                    int64_t t = buf[0].time;
                    put(t, ct_data, take(8), uint8_t(byte_number));
                    ++byte_number;
                    if (--expected <= 0) field = cf_crc_first;
                    break;
                }
                case cf_crc_first:
                    if (n < 8) return;
                    crc_time = buf[0].time;
                    // The first eight CRC bits become the high byte; the second half is or-ed in
                    // below them.
                    crc = take(8) * 256;
                    crc_half = true;
                    field = cf_crc_second;
                    break;
                case cf_crc_second: {
                    if (n < 8) return;
                    int delimiter = buf[7].level;
                    int64_t td = buf[7].time;
                    // The delimiter is the lowest bit of this value: a CRC of 0x1234 with a
                    // recessive delimiter is stored as 0x1234 * 2 + 1 = 0x2469.
                    crc |= take(8);
                    // Stuffing ends with the CRC. Left on, it would take a real bit of the
                    // acknowledge or end of frame for a stuff bit.
                    stuffing = false;
                    crc_half = false;
                    put(crc_time, ct_crc, crc);
                    if (delimiter == can_dominant) put(td, ct_crc_delimiter, 0);
                    field = cf_ack;
                    break;
                }
                case cf_ack: {
                    // The slot and its delimiter, once the bits that wait end
                    // recessive (the delimiter has come).
                    if (n < 2 || buf[n - 1].level != can_recessive) return;
                    while (n >= 2 && buf[1].level == can_dominant) drop(1);
                    if (n < 2) return;
                    // The bits are trimmed so that buf[1] is recessive and buf[0] alone decides: a
                    // dominant slot gives the value 1, a recessive one 3, which the display reads
                    // as not acknowledged. The error is written under both options, the ct_ack
                    // event under ALL.
                    if (buf[0].level == can_recessive) put(buf[0].time, ct_no_ack, 0);
                    put(buf[0].time, ct_ack, uint32_t(buf[0].level * 2 + buf[1].level));
                    drop(2);
                    field = cf_eof;
                    break;
                }
                case cf_eof: {
                    if (n < 7) return;
                    int64_t t = buf[0].time;
                    // Every dominant bit among the seven gives one error event, all with the time
                    // of the field's first bit.
                    for (int i = 0; i < 7; ++i)
                        if (buf[i].level == can_dominant) put(t, ct_eof_error, 0);
                    put(t, ct_eof, take(7));
                    field = cf_ifs;
                    break;
                }
                case cf_ifs: {
                    if (n < 3) return;
                    int64_t t = buf[0].time;
                    for (int i = 0; i < 3; ++i)
                        if (buf[i].level == can_dominant) put(t, ct_ifs_error, 0);
                    put(t, ct_ifs, take(3));
                    // Back to idle, not to searching: the next dominant period is taken as a start
                    // of frame. What is left in the buffer is idle line and is thrown away.
                    state = 1;
                    n = 0;
                    return;
                }
                default: return;
            }
        }
    }

    // Takes one period of the line through the steps in a fixed order: find the start, drop the
    // leading start or stuff bit, append, check the stuffing, then read fields, which may switch
    // stuffing off for the next period.
    void period(const bit_period& p, int64_t bit_time) {
        if (state == 0) {
            // Within the stuffed part of a frame no level lasts more than five bits, so more than
            // six recessive bits mean the end of a frame or an idle bus. Until then nothing is
            // decoded, and a recording that begins inside a frame is not read from its middle.
            if (p.bits > 6) {
                if (p.level == can_recessive)
                    state = 1;
                else
                    put(p.start, ct_sof_error, 0);
            }
            return;
        }
        int skip = 0;
        if (state == 1) {
            if (p.level != can_dominant) return;
            put(p.start, ct_sof, 0);
            start_frame();
            state = 2;
            skip = 1;  // the start-of-frame bit
        }
        if (stuffing) {
            // The start-of-frame period has skip set already and is never preceded by a stuff bit,
            // as start_frame cleared previous_long.
            if (previous_long && skip == 0) skip = 1;  // a stuff bit
            // The stuff bit itself counts towards the next five: after five dominant bits, a
            // recessive period of five loses its first bit, and the dominant bit after it is a
            // stuff bit again.
            previous_long = p.bits >= 5;
        }
        append(p.level, p.start, p.bits, bit_time, skip);
        // A period that completes the CRC runs on into its delimiter and the
        // recessive bits after it: no stuffing check there.
        bool crc_completes = crc_half && n > 7;
        // Six or more equal bits break the stuffing rule. The frame is not abandoned: the event is
        // written, and its fields are read on.
        if (stuffing && p.bits > 5 && !crc_completes) {
            // The event shows up to eight of the latest bits, the newest lowest, with stuff bits
            // already removed.
            uint32_t recent = 0;
            int k = std::min(n, 8);
            for (int i = n - k; i < n; ++i) recent = (recent << 1) | uint32_t(buf[i].level);
            put(p.start, ct_stuffing, recent);
        }
        read_fields();
    }
};

// Level 1 decode routine of CAN: samples go through the period meter into the decoder. Returns the
// number of events, -1 when the event buffer is nearly full, or -2 on a user break.
int32_t can_decode_frames(proto_ops* ops, void* out, int32_t capacity, const void*, int32_t samples, void* data) {
    const auto& d = *static_cast<can_data*>(data);
    can_decoder c{static_cast<can_event*>(out), capacity, d};
    period_meter m{int64_t(12'800'000'000) / std::max<uint32_t>(d.bit_rate, 1)};
    int32_t v[1] = {};
    int64_t t = 0;
    for (int32_t s = 0; s < samples; ++s) {
        // One period can write several events, so ten free slots are asked for before each sample.
        if (c.count > capacity - 10) return -1;
        // A break is polled once in 4096 samples, to keep its cost out of the sample loop.
        if ((s & 4095) == 0 && s && proto_ops_break(ops)) return -2;
        if (proto_ops_read_sample(ops, s, &t, v) < 0) continue;
        int level = v[0] != 0;
        bit_period p;
        if (m.feed(level, t, s == samples - 1, &p)) c.period(p, m.bit_time);
    }
    return c.count;
}

// Prints one event: the value is padded to line up in a column, then its meaning follows in
// colour. Leaves the output in the plain colour for whatever is drawn next.
void can_display_event(proto_ops* ops, const void* events, int32_t number, int32_t, void*) {
    const auto& e = static_cast<const can_event*>(events)[number];
    // Sets the colour for the text and leaves it set; most cases end with it, and the last line of
    // the function resets it.
    auto text = [&](int32_t colour, const char* s) {
        proto_ops_output(ops, colour);
        proto_ops_print(ops, "%s", s);
    };
    if (e.type != ct_sof) proto_ops_output(ops, pc_plain);
    switch (e.type) {
        case ct_stuffing:
            proto_ops_print(ops, "   %02x", e.value);
            text(pc_error, " Bitstuffing Error ");
            break;
        case ct_sof:
            proto_ops_output(ops, pc_level1);
            proto_ops_print(ops, "%s ", marks3);
            proto_ops_output(ops, pc_plain);
            proto_ops_print(ops, "%01x", e.value);
            proto_ops_output(ops, pc_level1);
            proto_ops_print(ops, " %s Start of Frame ", marks3);
            proto_ops_output(ops, pc_line_restart);
            break;
        case ct_sof_error: text(pc_error, "Error: Start of Frame Error"); break;
        case ct_ident:
            proto_ops_print(ops, "  %03x", e.value);
            text(pc_level1, " Ident. 11 bit");
            break;
        case ct_ident_ext:
            proto_ops_print(ops, "%05x", e.value);
            text(pc_level1, " Ident. 18 bit");
            break;
        case ct_reserved0:
            proto_ops_print(ops, "    %01x", e.value);
            text(pc_error, " Reserved Bit 0 Error ");
            break;
        case ct_reserved1:
            proto_ops_print(ops, "    %01x", e.value);
            text(pc_error, " Reserved Bit 1 Error ");
            break;
        case ct_rtr:
            proto_ops_print(ops, "    %01x", e.value);
            text(pc_level1, " RTR ->");
            proto_ops_print(ops, "%s", e.value ? " Remote Frame" : " Data Frame");
            break;
        case ct_ide:
            proto_ops_print(ops, "    %01x", e.value);
            text(pc_level1, " IDE ->");
            proto_ops_print(ops, "%s", e.value ? " Extended CAN" : " Standard CAN");
            break;
        case ct_dlc:
            proto_ops_print(ops, "    %01x", e.value);
            text(pc_level1, " DLC -> ");
            proto_ops_print(ops, "%01x data bytes", e.value);
            break;
        case ct_data:
            proto_ops_print(ops, "   %02x", e.value);
            text(pc_label, " Data #");
            proto_ops_print(ops, "%01x", e.byte_number);
            break;
        case ct_crc:
            proto_ops_print(ops, " %04x", e.value);
            text(pc_level1, " CRC-Code + Delimiter");
            break;
        case ct_crc_delimiter:
            proto_ops_print(ops, "    %01x", e.value);
            text(pc_error, " CRC Delimiter Error ");
            break;
        case ct_ack:
            proto_ops_print(ops, "    %01x", e.value);
            // 3 is a recessive slot followed by a recessive delimiter, as read_fields stores it.
            text(pc_level1, e.value == 3 ? " not " : " ");
            proto_ops_print(ops, "acknowledged Frame");
            break;
        case ct_no_ack: text(pc_error, "Error: No Acknowledge"); break;
        case ct_eof:
            proto_ops_print(ops, "   %02x", e.value);
            text(pc_level1, " End of Frame");
            break;
        case ct_eof_error: text(pc_error, "Error: End of Frame Error"); break;
        case ct_ifs:
            proto_ops_print(ops, "    %01x", e.value);
            text(pc_level1, " Interframe Space");
            break;
        case ct_ifs_error: text(pc_error, "Error: Interframe-Space Error"); break;
        default: break;
    }
    proto_ops_output(ops, pc_plain);
}

// --------------------------------------------------------------- I2C --

constexpr int64_t i2c_pulse_limit = 6400;  // 500 ns

// The state of both lines after a change in either; level 1 writes these and i2c_decode_bytes
// takes them as its input.
struct i2c_line_event {
    int64_t time;
    int32_t scl;
    int32_t sda;
};
static_assert(sizeof(i2c_line_event) == 16);

enum i2c_type : uint8_t {
    it_start = 2,
    it_stop = 3,
    it_byte = 5,  // awaiting its acknowledge bit
    it_ack = 13,
    it_nack = 15,
};

// An entry of level 2: a start, a stop, or a byte together with its acknowledge. The value and
// number are set for bytes.
struct i2c_event {
    int64_t time;
    uint8_t type;
    uint8_t pad[3];
    uint32_t value;
    // Counts bytes through the whole recording; a start condition does not set it back.
    uint32_t number;
    uint32_t pad2;
};
static_assert(sizeof(i2c_event) == 24);

struct i2c_data {
    int32_t search_byte = 0;
};

// Drops pulses shorter than the limit from one line.
struct pulse_filter {
    // The level the line is taken to have; a change is compared with it, not with the previous
    // sample.
    int stable = 0;
    // The line has left the stable level, and it is not yet known whether for long enough.
    bool pending = false;
    int64_t since = 0;
    // Index of the entry where the pending change began, so that a short pulse can be wiped out
    // from there on.
    int32_t slot = 0;
};

// Level 1 of I2C: writes an entry whenever SCL or SDA changes and removes short pulses after the
// fact, by correcting entries already written. The entries are therefore final only when the
// routine returns.
int32_t i2c_decode_lines(proto_ops* ops, void* out, int32_t capacity, const void*, int32_t samples, void*) {
    auto* ev = static_cast<i2c_line_event*>(out);
    if (samples <= 0) return 0;
    if (capacity < 2) return -1;
    int32_t v[2] = {};
    int64_t t = 0;
    proto_ops_read_sample(ops, 0, &t, v);
    ev[0] = i2c_line_event{t, v[0] != 0, v[1] != 0};
    int32_t count = 1;
    pulse_filter f[2];
    f[0].stable = ev[0].scl;
    f[1].stable = ev[0].sda;
    for (int32_t s = 1; s < samples; ++s) {
        if ((s & 4095) == 0 && proto_ops_break(ops)) return -2;
        // The sample is built in ev[count] before it is known whether it counts, so that slot must
        // exist even when nothing gets added.
        if (count >= capacity) return -1;
        if (proto_ops_read_sample(ops, s, &t, v) < 0) continue;
        i2c_line_event& slot = ev[count];
        slot = i2c_line_event{t, v[0] != 0, v[1] != 0};
        for (int line = 0; line < 2; ++line) {
            pulse_filter& p = f[line];
            // Gives a reference, so the same code reads the new entry and corrects old ones for
            // either line.
            auto value = [&](i2c_line_event& e) -> int32_t& { return line == 0 ? e.scl : e.sda; };
            int now = value(slot);
            if (now != p.stable && !p.pending) {
                p.pending = true;
                p.since = t;
                p.slot = count;
            } else if (now == p.stable && p.pending) {
                // The line is back at its old level after a long enough stay at the other. For a
                // stable SCL of 1 that falls at 0 and rises at 10000, the low becomes stable and
                // the rise is pending from 10000; a fall at 12000 then ends a pulse of 2000 ticks,
                // under the limit, and the rise is erased.
                if (t - p.since >= i2c_pulse_limit) {
                    p.stable = !now;  // the change was real; the return is the new change
                    p.since = t;
                    p.slot = count;
                } else {
                    // Too short: this line is set back in the entries since the change, while the
                    // other line keeps its values. The entries stay in the list, so one may equal
                    // the entry before it.
                    for (int32_t k = p.slot; k < count; ++k) value(ev[k]) = p.stable;
                    p.pending = false;
                }
            }
        }
        const i2c_line_event& prev = ev[count - 1];
        // The entry is kept only if a line differs from the previous entry, which the filter may
        // just have corrected; otherwise the next sample overwrites it.
        if (slot.scl != prev.scl || slot.sda != prev.sda) ++count;
    }
    return count;
}

void i2c_display_lines(proto_ops* ops, const void* events, int32_t number, int32_t, void*) {
    const auto& e = static_cast<const i2c_line_event*>(events)[number];
    proto_ops_output(ops, pc_label);
    proto_ops_print(ops, "SCL : ");
    proto_ops_output(ops, pc_plain);
    proto_ops_print(ops, "%d   ", e.scl);
    proto_ops_output(ops, pc_label);
    proto_ops_print(ops, "SDA : ");
    proto_ops_output(ops, pc_plain);
    proto_ops_print(ops, "%d", e.sda);
}

// Level 2 of I2C: follows the line entries of level 1 through start, bits, acknowledge and stop.
// SDA is sampled when SCL rises, a change of SDA while SCL stays high is a start or stop, and the
// fall of SCL completes the bit.
int32_t i2c_decode_bytes(proto_ops* ops, void* out, int32_t capacity, const void* input, int32_t n, void*) {
    const auto* in = static_cast<const i2c_line_event*>(input);
    auto* ev = static_cast<i2c_event*>(out);
    enum { idle, started, transfer } state = idle;
    bool clock_high = true;
    // The SDA level at the rise of SCL, against which a later change while SCL is high is judged.
    int sampled = 1;
    uint32_t mask = 0x80, byte = 0, number = 0;
    int32_t count = 0;
    // Writes over ev[count], so a byte still waiting there for its acknowledge is lost when a
    // start or stop comes first.
    auto put = [&](int64_t time, uint8_t type) {
        i2c_event& e = ev[count++];
        e = i2c_event{};
        e.time = time;
        e.type = type;
    };
    for (int32_t i = 0; i < n; ++i) {
        if ((i & 4095) == 0 && i && proto_ops_break(ops)) return -2;
        // An entry adds at most one event, and the byte in waiting needs ev[count] as well, so one
        // free slot is enough.
        if (count >= capacity) return -1;
        const i2c_line_event& e = in[i];
        if (state == idle) {
            if (!e.sda && clock_high && sampled == 1) {
                put(e.time, it_start);
                sampled = 0;
                byte = 0;
                mask = 0x80;
                state = started;
            }
        } else if (state == started) {
            // The first fall of SCL ends the start condition and carries no bit; counting begins
            // with the rise after it.
            if (!e.scl) {
                state = transfer;
                clock_high = false;
                sampled = 0;
            }
        } else if (e.scl && !clock_high) {
            // The bit is taken here but stored when SCL falls, as until then it may turn out to be
            // a start or stop.
            clock_high = true;
            sampled = e.sda != 0;
        } else if (clock_high && e.scl) {
            if (e.sda && sampled == 0) {
                put(e.time, it_stop);
                state = idle;
                sampled = 1;
                byte = 0;
                mask = 0x80;
            } else if (!e.sda && sampled == 1) {
                put(e.time, it_start);
                sampled = 0;
                // A repeated start stays in the transfer state. With clock_high cleared, the fall
                // of SCL that ends the start condition is not counted as a data bit.
                clock_high = false;
                byte = 0;
                mask = 0x80;
            }
        } else if (clock_high) {  // SCL low ends the bit
            clock_high = false;
            i2c_event& slot = ev[count];
            // A byte parked in the slot beyond the counted events means that this ninth bit is its
            // acknowledge: low is an ack, high a nack. Its time then becomes the end of that bit.
            if (slot.type == it_byte) {
                slot.type = sampled ? it_nack : it_ack;
                slot.time = e.time;
                ++count;
            } else {
                // Bits arrive highest first: 1, 0, 1, 0, 0, 0, 0, 0 set 0x80 and 0x20 and give
                // 0xA0.
                if (sampled) byte |= mask;
                mask >>= 1;
                if (mask == 0) {
                    // The eighth bit parks the byte in ev[count] without counting it; the next
                    // fall of SCL counts it with its acknowledge.
                    slot = i2c_event{};
                    slot.time = e.time;
                    slot.type = it_byte;
                    slot.value = byte;
                    slot.number = number++;
                    byte = 0;
                    mask = 0x80;
                }
            }
        }
    }
    // A byte without an acknowledge is not an event. Its type is cleared because the loop reads
    // ev[count].type before writing it, and a later decode into this buffer would take the
    // leftover for a waiting byte.
    if (count < capacity && ev[count].type == it_byte) ev[count].type = 0;
    return count;
}

// A reader refuses the last byte before it lets the bus stop, so a nack directly before a stop is
// normal; display and export report a missed acknowledge otherwise. The last event of all has no
// successor and counts as not followed by a stop.
bool next_is_stop(const void* events, int32_t number, int32_t count) {
    return number + 1 < count && static_cast<const i2c_event*>(events)[number + 1].type == it_stop;
}

void i2c_display_byte(proto_ops* ops, const i2c_event& e) {
    proto_ops_output(ops, pc_plain);
    proto_ops_print(ops, "%02x", e.value);
    proto_ops_output(ops, pc_label);
    proto_ops_print(ops, " Data #");
    proto_ops_print(ops, "%01x", e.number);
}

void i2c_display_event(proto_ops* ops, const void* events, int32_t number, int32_t count, void*) {
    const auto& e = static_cast<const i2c_event*>(events)[number];
    switch (e.type) {
        case it_start:
        case it_stop:
            proto_ops_output(ops, pc_level1);
            proto_ops_print(ops, " %s%s", marks3, e.type == it_start ? " Start Condition " : " Stop Condition ");
            proto_ops_output(ops, pc_line_restart);
            break;
        case it_ack:
            i2c_display_byte(ops, e);
            proto_ops_output(ops, pc_label);
            proto_ops_print(ops, " %s ack ", marks1);
            break;
        case it_nack:
            i2c_display_byte(ops, e);
            if (!next_is_stop(events, number, count)) {
                proto_ops_output(ops, pc_error);
                proto_ops_print(ops, " %s Error: Missed Ack ", marks3);
            }
            break;
        default: break;
    }
    proto_ops_output(ops, pc_plain);
}

// Writes the same content as the display as plain text without colours, and ends the line after
// every event.
void i2c_export_event(proto_ops* ops, const void* events, int32_t number, int32_t count, void*) {
    const auto& e = static_cast<const i2c_event*>(events)[number];
    switch (e.type) {
        case it_start: proto_ops_print(ops, "-- Start Condition ----"); break;
        case it_stop: proto_ops_print(ops, "-- Stop Condition -----"); break;
        case it_ack: proto_ops_print(ops, "%02x Data #%01x - ack", e.value, e.number); break;
        case it_nack:
            proto_ops_print(ops, "%02x Data #%01x", e.value, e.number);
            if (!next_is_stop(events, number, count)) proto_ops_print(ops, " - Error: Missed Ack ");
            break;
        default: break;
    }
    proto_ops_output(ops, pc_line_end);
}

// Matches bytes by their low eight bits, so a search for -1 finds FF. The type is tested first,
// because start and stop events hold the value 0 and would match a search for 00.
int32_t i2c_byte_filter(proto_ops*, const void* events, int32_t number, int32_t, void* data) {
    const auto& e = static_cast<const i2c_event*>(events)[number];
    return (e.type == it_ack || e.type == it_nack) &&
           (e.value & 0xFF) == (uint32_t(static_cast<i2c_data*>(data)->search_byte) & 0xFF);
}

// ------------------------------------------------------------- ASYNC --

enum async_flag : uint8_t {
    // The two error flags can come together, as 3; a line break and a string stand alone, which is
    // why the display compares those two for equality.
    af_stop_error = 0x01,
    af_parity_error = 0x02,
    af_line_break = 4,
    af_string = 8,
};

struct async_event {
    int64_t time;
    uint8_t ch;
    uint8_t flags;
    uint8_t pad[2];
    uint32_t length;
    // For a string, an offset into async_data::strings, which is valid for the decode that wrote
    // the event.
    uint32_t number;  // character number, or the string's offset in the buffer
    uint32_t pad2;
};
static_assert(sizeof(async_event) == 24);

enum async_parity : int32_t { ap_none = 0, ap_odd = 1, ap_even = 2 };

// In STRING mode a run is cut at this length: 100 characters without a line feed become strings of
// 40, 40 and 20.
constexpr int async_string_run = 40;
// The longest frame: a start bit, 8 data bits, a parity bit and 2 stop bits. A level held this
// long cannot lie within a properly framed character.
constexpr int64_t async_max_period = 12;

// The settings from the command plus the character store of STRING mode, which decoding fills and
// the display reads.
struct async_data {
    uint32_t bit_rate = 9600;
    int32_t data_bits = 8;
    int32_t polarity = 1;  // 0 inverted
    int32_t parity = ap_none;
    int32_t stop_bits = 1;
    int32_t mode = 0;  // 0 CHAR, 1 STRING
    // Grown by append_string and kept from one decode to the next; string_length alone is set
    // back.
    char* strings = nullptr;
    uint32_t string_capacity = 0;
    uint32_t string_length = 0;
    uint32_t characters = 0;  // of the last decode
};

// Builds characters from periods. period() waits for a start bit and collects bits, process()
// takes them apart as far as they have come, and complete() writes the character as an event or
// adds it to the current string.
struct async_decoder {
    proto_ops* ops;
    async_event* out;
    int32_t capacity;
    async_data& d;
    int32_t count = 0;
    int state = 0;  // 0 searching, 1 idle, 2 data, 3 parity, 4 stop
    // Bits collected from the current frame, at most frame_bits() of them, which is 12 or fewer.
    uint8_t bits[16] = {};
    int n = 0;
    int read = 0;
    int64_t char_time = 0;
    int64_t last_char_time = 0;
    uint8_t flags = 0;
    uint32_t ch = 0;
    int ones = 0;
    uint32_t total = 0;
    // Characters at the end of the string store that no event covers yet.
    uint32_t run = 0;
    bool failed = false;

    // When the buffer is full the caller gets a scratch event, so it can set further fields
    // without testing for room.
    async_event& put(int64_t time, uint8_t c, uint8_t f) {
        static async_event spare;
        if (count >= capacity) return spare = async_event{};
        async_event& e = out[count++];
        e = async_event{};
        e.time = time;
        e.ch = c;
        e.flags = f;
        return e;
    }
    int frame_bits() const { return 1 + d.data_bits + (d.parity != ap_none ? 1 : 0) + d.stop_bits; }
    // Drops the bits already read and keeps the rest for the next period; process() calls it
    // whenever a field is incomplete.
    void compact() {
        std::memmove(bits, bits + read, size_t(n - read));
        n -= read;
        read = 0;
    }
    // Writes the pending characters as one string event. It must run before the next character is
    // appended, since the offset is counted back from the end of the store: with 80 characters
    // stored and a run of 40 it is 40.
    void end_run(int64_t time) {
        if (run == 0) return;
        async_event& e = put(time, 0, af_string);
        e.length = run;
        e.number = d.string_length - run;
        run = 0;
    }
    bool append_string(char c) {
        if (d.string_length >= d.string_capacity) {
            // The capacity grows from 0 to 4096, 12288, 28672 and so on. Beyond 0x40000000 bytes
            // growth is refused, and the decode ends with -3.
            uint64_t bigger = uint64_t(d.string_capacity) * 2 + 4096;
            if (bigger > 0x40000000u) return false;
            auto* p = static_cast<char*>(proto_ops_alloc(ops, uint32_t(bigger)));
            if (!p) return false;
            // The old block is copied before it is freed; if the allocation fails, the old block
            // and its contents stay in place.
            if (d.strings) std::memcpy(p, d.strings, d.string_length);
            proto_ops_free(ops, d.strings);
            d.strings = p;
            d.string_capacity = uint32_t(bigger);
        }
        d.strings[d.string_length++] = c;
        return true;
    }
    // Works through data, parity and stop bits in turn. Missing bits leave the state as it is, so
    // the next period resumes at the same field.
    void process() {
        for (;;) {
            if (state == 2) {
                if (n - read < d.data_bits) return compact();
                ch = 0;
                ones = 0;
                for (int i = 0; i < d.data_bits; ++i) {
                    // The lowest bit comes first: 1, 0, 0, 0, 0, 0, 1, 0 gives 0x41. The ones are
                    // counted along the way for the parity test.
                    ch |= uint32_t(bits[read + i]) << i;
                    ones += bits[read + i];
                }
                read += d.data_bits;
                state = 3;
            } else if (state == 3) {
                if (d.parity != ap_none) {
                    if (n - read < 1) return compact();
                    int p = bits[read++];
                    // Odd parity makes the number of ones including the parity bit odd. For 0x41
                    // with two ones the bit must be 1 under ODD and 0 under EVEN; the other value
                    // sets the error.
                    if (d.parity == ap_odd ? p == ones % 2 : p != ones % 2) flags |= af_parity_error;
                }
                state = 4;
            } else if (state == 4) {
                if (n - read < d.stop_bits) return compact();
                for (int i = 0; i < d.stop_bits; ++i)
                    if (bits[read + i] == 0) flags |= af_stop_error;
                read += d.stop_bits;
                complete();
                state = 1;
                n = read = 0;
                return;
            } else {
                return;
            }
        }
    }
    // Ends the current string if need be, then files the character. A character with an error
    // becomes an event of its own even in STRING mode.
    void complete() {
        const uint8_t c = uint8_t(ch);
        // Tested before the new character is stored, so a line feed begins the next string and
        // does not end the current one. The string event gets the time of the character that cut
        // it off.
        if (run > 0 && (run >= async_string_run || c == 0x0A || flags)) end_run(char_time);
        if (d.mode == 0 || flags) {
            async_event& e = put(char_time, c, flags);
            e.number = total;
        } else {
            if (!append_string(char(c))) {
                failed = true;
                return;
            }
            ++run;
        }
        // Needed for the string still open at the end of the recording, where no further character
        // gives it a time.
        last_char_time = char_time;
        ++total;
    }
    void period(const bit_period& p) {
        int64_t w = std::min(p.bits, async_max_period);
        if (state == 0) {
            // The meter's periods are capped, so this stands for 12 bits or more. A high level of
            // that length is an idle line and starts the decoding; a low one is a line break, and
            // the search goes on.
            if (w == async_max_period) {
                if (p.level == 1)
                    state = 1;
                else
                    put(p.start, 0, af_line_break);
            }
            return;
        }
        if (state == 1) {
            if (p.level != 0) return;
            char_time = p.start;
            flags = 0;
            n = 0;
            // Bit 0 of the frame is the start bit; it is stored with the others but never read.
            read = 1;
            state = 2;
        }
        // Stops at the frame's length, so the idle line after a stop bit does not spill into the
        // next character.
        for (int64_t k = 0; k < w && n < frame_bits(); ++k) bits[n++] = uint8_t(p.level);
        process();
    }
};

// Level 1 decode routine of ASYNC. Returns the number of events, -1 when room runs short, -2 on a
// user break, or -3 when the string store cannot grow.
int32_t async_decode_chars(proto_ops* ops, void* out, int32_t capacity, const void*, int32_t samples, void* data) {
    auto& d = *static_cast<async_data*>(data);
    // Each decode fills the store from the beginning, so string events of an earlier decode no
    // longer match it.
    d.string_length = 0;
    async_decoder a{ops, static_cast<async_event*>(out), capacity, d};
    period_meter m{int64_t(12'800'000'000) / std::max<uint32_t>(d.bit_rate, 1)};
    int32_t v[1] = {};
    int64_t t = 0;
    for (int32_t s = 0; s < samples; ++s) {
        if (a.count > capacity - 10) return -1;
        if ((s & 4095) == 0 && s && proto_ops_break(ops)) return -2;
        if (proto_ops_read_sample(ops, s, &t, v) < 0) continue;
        int level = (v[0] != 0) == (d.polarity != 0);
        bit_period p;
        if (m.feed(level, t, s == samples - 1, &p)) a.period(p);
        if (a.failed) return -3;
    }
    // The last string has no following character to close it, so it is closed here.
    if (d.mode == 1) a.end_run(a.last_char_time);
    // put() drops events silently once the buffer is full, so a full buffer is reported as lack of
    // room.
    if (a.count > capacity - 1) return -1;
    d.characters = a.total;
    return a.count;
}

void async_display_event(proto_ops* ops, const void* events, int32_t number, int32_t, void* data) {
    const auto& e = static_cast<const async_event*>(events)[number];
    const auto& d = *static_cast<async_data*>(data);
    if (e.flags == af_line_break) {
        proto_ops_output(ops, pc_level1);
        proto_ops_print(ops, "%s Line Break ", marks3);
        proto_ops_output(ops, pc_line_restart);
        return;
    }
    if (e.flags == af_string) {
        proto_ops_output(ops, pc_text);
        // The string must lie within what the store holds now; the sum is made in 64 bits so that
        // it cannot wrap.
        if (!d.strings || uint64_t(e.number) + e.length > d.string_length) return;
        const char* s = d.strings + e.number;
        uint32_t from = 0;
        // A zero character would end a %s, so the string is printed in pieces between zeros, with
        // each zero shown by its own control. Running to i == length prints the last piece: A, B,
        // 0, C gives "AB", the zero control, then "C".
        for (uint32_t i = 0; i <= e.length; ++i) {
            if (i == e.length || s[i] == 0) {
                if (i > from) proto_ops_print(ops, "%.*s", int(i - from), s + from);
                if (i < e.length) proto_ops_output(ops, pc_zero_char);
                from = i + 1;
            }
        }
        return;
    }
    proto_ops_output(ops, pc_label);
    proto_ops_print(ops, "Hex: ");
    proto_ops_output(ops, pc_plain);
    proto_ops_print(ops, "%02x ", e.ch);
    proto_ops_output(ops, pc_label);
    proto_ops_print(ops, "--");
    proto_ops_output(ops, pc_plain);
    proto_ops_print(ops, " ");
    proto_ops_output(ops, pc_text);
    proto_ops_print(ops, "'");
    if (e.ch == 0)
        proto_ops_output(ops, pc_zero_char);
    else
        proto_ops_print(ops, "%c", e.ch);
    proto_ops_output(ops, pc_text);
    proto_ops_print(ops, "'");
    proto_ops_output(ops, pc_plain);
    proto_ops_print(ops, " ");
    proto_ops_output(ops, pc_label);
    proto_ops_print(ops, "-- Data #");
    proto_ops_print(ops, "0x%x", e.number);
    if (e.flags & af_parity_error) {
        proto_ops_output(ops, pc_error);
        proto_ops_print(ops, "%s Parity Error", marks3);
        proto_ops_output(ops, pc_plain);
    }
    if (e.flags & af_stop_error) {
        proto_ops_output(ops, pc_error);
        proto_ops_print(ops, "%s Stop Bit Error", marks3);
        proto_ops_output(ops, pc_plain);
    }
}

}  // namespace

int32_t can_init(proto_ops* ops, int32_t mode) {
    auto* d = static_cast<can_data*>(proto_ops_alloc(ops, sizeof(can_data)));
    if (!d) return -1;
    *d = can_data{};
    int32_t ch = 0;
    if (proto_ops_argument(ops, &ch, "<canline>", proto_arg_channel) < 0) return -1;
    // The first entry goes in as the default rate and comes out as the rate to use; the other two
    // accompany proto_arg_ranged.
    uint32_t rate[3] = {1'000'000, 1'000, 100'000'000};
    if (proto_ops_argument(ops, rate, "<baudrate>", proto_arg_frequency | proto_arg_optional | proto_arg_ranged) < 0)
        return -1;
    d->bit_rate = rate[0];
    // The option word is taken for a listing alone; in the other modes the option stays 0 and the
    // ALL types are left out.
    if (mode == pm_list &&
        proto_ops_argument(ops, &d->option, "DEFault,ALL", proto_arg_choice | proto_arg_optional) < 0)
        return -1;
    proto_ops_channel(ops, can_decode_frames, d, sizeof(can_event), 1);
    proto_ops_display(ops, can_display_event, d, 1);
    return 1;
}

// Sets up I2C on two levels: the line changes of level 1 are the input of the byte decoder on
// level 2, which also serves export and search.
int32_t i2c_init(proto_ops* ops, int32_t mode) {
    auto* d = static_cast<i2c_data*>(proto_ops_alloc(ops, sizeof(i2c_data)));
    if (!d) return -1;
    int32_t ch = 0;
    // SCL is asked for before SDA, and i2c_decode_lines takes SCL from v[0] and SDA from v[1]; the
    // two orders must agree.
    if (proto_ops_argument(ops, &ch, "<scl>", proto_arg_channel) < 0) return -1;
    if (proto_ops_argument(ops, &ch, "<sda>", proto_arg_channel) < 0) return -1;
    if (mode == pm_find && proto_ops_argument(ops, &d->search_byte, "<searchbyte>", proto_arg_int32) < 0) return -1;
    proto_ops_channel(ops, i2c_decode_lines, d, sizeof(i2c_line_event), 1);
    proto_ops_display(ops, i2c_display_lines, d, 1);
    proto_ops_channel(ops, i2c_decode_bytes, d, sizeof(i2c_event), 2);
    proto_ops_display(ops, i2c_display_event, d, 2);
    proto_ops_export(ops, i2c_export_event, d, 2);
    proto_ops_search_filter(ops, i2c_byte_filter, d, 2);
    proto_ops_set_level(ops, 2);
    return 1;
}

int32_t async_init(proto_ops* ops, int32_t mode) {
    auto* d = static_cast<async_data*>(proto_ops_alloc(ops, sizeof(async_data)));
    if (!d) return -1;
    *d = async_data{};
    int32_t ch = 0;
    if (proto_ops_argument(ops, &ch, "<asyline>", proto_arg_channel) < 0) return -1;
    uint32_t rate[3] = {9600, 1'000, 100'000'000};
    if (proto_ops_argument(ops, rate, "<baudrate>", proto_arg_frequency | proto_arg_optional | proto_arg_ranged) < 0)
        return -1;
    d->bit_rate = rate[0];
    constexpr uint32_t choice = proto_arg_choice | proto_arg_optional;
    if (proto_ops_argument(ops, &d->polarity, "-,+", choice) < 0) return -1;
    if (proto_ops_argument(ops, &d->parity, "NONE,ODD,EVEN", choice) < 0) return -1;
    // A position in the list of choices, not a number of bits: 3 is the default "8", and 5 + 3
    // gives 8 data bits.
    int32_t bits = 3;
    if (proto_ops_argument(ops, &bits, "5,6,7,8", choice) < 0) return -1;
    d->data_bits = 5 + bits;
    // Again a position: 0 is one stop bit, 1 is two.
    int32_t stops = 0;
    if (proto_ops_argument(ops, &stops, "1STOP,2STOP", choice) < 0) return -1;
    d->stop_bits = 1 + stops;
    // STRING can be chosen for a listing alone; in the other modes every character is an event of
    // its own.
    if (mode == pm_list && proto_ops_argument(ops, &d->mode, "CHAR,STRING", choice) < 0) return -1;
    proto_ops_channel(ops, async_decode_chars, d, sizeof(async_event), 1);
    proto_ops_display(ops, async_display_event, d, 1);
    return 1;
}

}  // namespace ksx
