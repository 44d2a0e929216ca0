// The compact layouts in which a recording file keeps analyser records.
#include <cstring>

#include "trace/analyzer/anahw.h"

namespace ksx {

namespace {

// Low word first. With put_u32le storing little-endian, 0x0000000100000002 becomes 02 00 00 00 01
// 00 00 00.
void put64(uint8_t* p, uint64_t v) {
    put_u32le(p, uint32_t(v));
    put_u32le(p + 4, uint32_t(v >> 32));
}
// The high word is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t get64(const uint8_t* p) { return get_u32le(p) | uint64_t(get_u32le(p + 4)) << 32; }

// Takes 8 bytes, the offset and then the access class; get_address must read them in the same
// order.
void put_address(uint8_t* p, const trace_address& a) {
    put_u32le(p, a.offset);
    put_u32le(p + 4, a.access_class);
}
void get_address(const uint8_t* p, trace_address& a) {
    a.offset = get_u32le(p);
    a.access_class = get_u32le(p + 4);
}

}  // namespace

// Returns the bytes written, at most 42 (34 + 8, or 26 + 8 + 8), and out must have room for them.
// The layout follows from the analyser state and isn't marked in the output, so the reader has to
// pass the matching format to trace_saved_record_unpack.
size_t trace_saved_record_pack(const anahw_state& a, uint8_t* out, const trace_record& in) {
    // The copy gives the accessors a non-const record and leaves the caller's untouched.
    trace_record r = in;
    const uint8_t* raw = anahw_raw(r);
    const bool port = a.settings.port_mode != 0;
    const bool prestore = a.settings.prestore;
    size_t n;
    if (a.env.hw_flags & (ahf_emulator | ahf_simulator)) {
        put_u32le(out, r.address_word);
        put_u32le(out + 4, r.extra[0]);
        put_u32le(out + 8, r.extra[1]);
        put64(out + 12, uint64_t(r.time));
        out[20] = ana_kind(r);
        out[21] = ana_status(r);
        out[22] = ana_aux5(r);
        out[23] = ana_direction(r);
        out[24] = ana_aux4(r);
        // On the emulator two low nibbles share the byte, the aux6 one inverted and on top: aux6
        // 0x05 and aux3 0x03 give 0xA3.
        out[25] = (a.env.hw_flags & ahf_emulator) ? uint8_t((uint8_t(~ana_aux6(r)) * 16) | (ana_aux3(r) & 15))
                                                  : ana_aux3(r);
        n = 26;
        if (port) {
            std::memcpy(out + n, raw, 8);
            n += 8;
        }
    } else if (a.hw.aux_probe) {
        put64(out, uint64_t(r.time));
        std::memcpy(out + 8, raw, 12);
        n = 20;
    } else if (a.hw.module_pair == 2) {
        put64(out, uint64_t(r.time));
        std::memcpy(out + 8, raw, 12);
        // Raw bytes 12 to 15 are not kept.
        std::memcpy(out + 20, raw + 16, 12);
        out[32] = ana_kind(r);
        out[33] = ana_status(r);
        n = 34;
    } else if (a.hw.module_b_code) {
        put64(out, uint64_t(r.time));
        std::memcpy(out + 8, raw, 12);
        out[20] = ana_kind(r);
        out[21] = ana_status(r);
        n = 22;
    } else {
        put64(out, uint64_t(r.time));
        std::memcpy(out + 8, raw, 15);
        out[23] = ana_kind(r);
        out[24] = ana_status(r);
        n = 25;
    }
    if (prestore) {
        put_address(out + n, r.program);
        n += 8;
    }
    return n;
}

// These sums must agree with what the packer writes and the unpacker reads. Format 0 with every
// option takes 21 + 16 + 7 + 8 = 52 bytes.
size_t trace_saved_record_size(int format, const anahw_saved_header& h) {
    const size_t pre = h.prestore ? 8 : 0;
    switch (format) {
    case 0: return 21 + (h.port_mode ? 16 : 0) + (h.time_stamps ? 7 : 0) + pre;
    case 1:
    case 2: return 26 + (h.port_mode ? 8 : 0) + pre;
    case 4: return 22 + pre;
    case 5: return 34 + pre;
    case 7: return 20 + pre;
    default: return 25 + pre;
    }
}

bool trace_saved_record_unpack(int format, const anahw_saved_header& h, const uint8_t* in, size_t length,
                               trace_record& r) {
    // Checked before r is touched, so short input leaves the record as it was. Surplus bytes are
    // ignored.
    if (length < trace_saved_record_size(format, h)) return false;
    trace_record_clear(r);
    uint8_t* raw = anahw_raw(r);
    // Stays in place unless a stored program address overwrites it below.
    r.program.access_class = trace_class_none;
    switch (format) {
    case 0: {
        ana_kind(r) = in[0];
        ana_status(r) = in[1];
        // This address is 24 bits, high byte first, unlike the little-endian fields: 12 34 56
        // reads as 0x123456.
        r.address_word = uint32_t(in[4]) | uint32_t(in[3]) << 8 | uint32_t(in[2]) << 16;
        r.address.offset = r.address_word;
        r.data[0] = in[5];
        r.data[1] = in[6];
        r.data_present = 3;
        ana_direction(r) = in[7];
        ana_aux3(r) = in[8];
        ana_aux4(r) = in[9];
        ana_aux6(r) = in[10];
        ana_aux7(r) = in[11];
        ana_aux5(r) = in[12];
        ana_set_class_flags(r, in[14], in[13]);
        std::memcpy(r.bus_data, in + 15, 6);
        // The optional parts follow in a fixed order, so p must advance past each one that is
        // present.
        size_t p = 21;
        if (h.port_mode) {
            std::memcpy(raw, in + p, 16);
            p += 16;
        }
        if (h.time_stamps) {
            uint64_t t = 0;
            // Seven bytes, low byte first. The top byte stays 0, so the time is never negative.
            for (int i = 0; i < 7; ++i) t |= uint64_t(in[p + size_t(i)]) << (8 * i);
            r.time = int64_t(t);
            p += 7;
        } else {
            r.time = trace_no_time;
        }
        if (h.prestore) get_address(in + p, r.program);
        return true;
    }
    case 1:
    case 2: {
        r.address_word = get_u32le(in);
        r.address.offset = r.address_word;
        // Bytes 4 to 11 are read twice, as data bytes here and as the two extra words below.
        std::memcpy(r.data, in + 4, 8);
        r.data_present = 0xFF;
        r.extra[0] = get_u32le(in + 4);
        r.extra[1] = get_u32le(in + 8);
        r.time = int64_t(get64(in + 12));
        ana_kind(r) = in[20];
        ana_status(r) = in[21];
        ana_aux5(r) = in[22];
        ana_direction(r) = in[23];
        ana_aux4(r) = in[24];
        ana_aux3(r) = in[25] | 0xF0;
        // Undoes the packer's inversion: 0xA3 / 16 is 10, and 10 ^ 15 gives back 5. Only the low
        // nibble of aux6 survives.
        ana_aux6(r) = uint8_t((in[25] / 16) ^ 15);
        // Dividing by 64 leaves the top two bits of aux4, a value from 0 to 3.
        ana_set_class_flags(r, uint8_t(ana_aux4(r) / 64), 0);
        // The record's format isn't stored; it is derived from the header's port mode.
        r.format = h.port_mode == 0 ? 0 : h.port_mode == 3 ? 31 : 15;
        size_t p = 26;
        if (h.port_mode) {
            std::memcpy(raw, in + p, 8);
            p += 8;
        }
        if (h.prestore) get_address(in + p, r.program);
        return true;
    }
    case 4:
        r.time = int64_t(get64(in));
        std::memcpy(raw, in + 8, 12);
        ana_kind(r) = in[20];
        ana_status(r) = in[21];
        return true;
    case 5:
        r.time = int64_t(get64(in));
        std::memcpy(raw, in + 8, 12);
        std::memcpy(raw + 16, in + 20, 12);
        ana_kind(r) = in[32];
        ana_status(r) = in[33];
        return true;
    case 7:
        r.time = int64_t(get64(in));
        std::memcpy(raw, in + 8, 12);
        return true;
    default:
        r.time = int64_t(get64(in));
        std::memcpy(raw, in + 8, 15);
        ana_kind(r) = in[23];
        ana_status(r) = in[24];
        if (h.prestore) get_address(in + 25, r.program);
        return true;
    }
}

}  // namespace ksx
