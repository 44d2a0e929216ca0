// The analyser's record readers: the raw entry of a record number, its
// time stamp, and the decoding of the sampled bus signals into a cycle.
#include <algorithm>
#include <cstring>

#include "trace/analyzer/anahw.h"
#include "trace/nexus_encoder.h"
#include "trace/status_port.h"

namespace ksx {

// The nibbles, then the bit pairs, then the single bits change places, so bit 0 ends as bit 7:
// 0x01 becomes 0x10, then 0x40 and at last 0x80.
uint8_t anahw_rev8(uint8_t x) {
    x = uint8_t((x & 0xF0) >> 4 | (x & 0x0F) << 4);
    x = uint8_t((x & 0xCC) >> 2 | (x & 0x33) << 2);
    return uint8_t((x & 0xAA) >> 1 | (x & 0x55) << 1);
}

namespace {

// data_present gets one bit per byte copied, 0xF for four and 0xFF for eight. With n = 4 the bytes
// 4 to 7 keep their old contents, and extra[1] is built from those.
void set_data(trace_record& r, const uint8_t* bytes, int n) {
    std::memcpy(r.data, bytes, size_t(n));
    r.data_present = (1u << n) - 1;
    r.extra[0] = get_u32le(r.data);
    r.extra[1] = get_u32le(r.data + 4);
}

// Address and data are left in place. The zero size is what makes common_tail skip the breakpoint
// lookup and port_width_adjust leave the record alone.
void no_access(trace_record& r) {
    r.cycle = tcy_no_cycle;
    r.size = 0;
    r.lanes = 0;
}

// Size and address must be final when this runs, since it copies them and looks breakpoints up by
// them. The result packs the size in the low byte and the marks above it: size 4 with mark 0x10
// gives 0x1004.
uint32_t common_tail(anahw_state& a, trace_record& r) {
    // The list names the access by its width.
    r.width = r.size;
    r.access = r.address;
    r.physical = r.address;
    uint32_t marks = 0;
    if (r.size && a.env.breakpoint_marks && a.env.bp_flags) {
        // The shift by one brings the breakpoint flags 0x20, 0x40 and 0x80 to bits 4 to 6 of the
        // kind byte, where mark_mask can still remove single ones.
        marks = (a.env.bp_flags(a.env.bp_context, r.physical.offset, r.size) >> 1) & (a.env.mark_mask & 0x70);
        ana_kind(r) |= uint8_t(marks);
    }
    return r.size | (marks << 8);
}

// The neutral branch: a 60x-style bus, address in r0-r3, transfer type in r5.
uint32_t decode_neutral(anahw_state& a, trace_record& r) {
    const uint8_t* raw = anahw_raw(r);
    r.address_word = get_u32le(raw);
    r.address.offset = r.address_word;
    ana_direction(r) = raw[5];
    const uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    set_data(r, ff, 8);
    if ((raw[5] & 0x60) == 0x20) {
        r.cycle = tcy_fetch;
        r.address.access_class = trace_class_program;
    } else {
        r.cycle = tcy_read;
        r.address.access_class = trace_class_data;
    }
    r.size = 8;
    r.lanes = 0x800000FF;
    const uint8_t t = anahw_rev5(raw[5]);
    // Types 2, 6 and 18 add the write mark, while 10, 11, 14, 26 and 30 stay as they are. Another
    // type keeps its cycle but loses size and lanes, so both the sampled-data step below and the
    // breakpoint lookup pass it over.
    if (t == 2 || t == 6 || t == 18) {
        r.cycle |= tcy_write;
    } else if (!(t == 10 || t == 11 || t == 14 || t == 26 || t == 30)) {
        r.size = 0;
        r.lanes = 0;
    }
    // A bus that also hands its data lanes and size to the probe (the
    // simulator's): the value sits right-aligned in data word 0, as the
    // other sources of one-word accesses keep it.
    const uint32_t width = raw[6] >> 4;
    // The upper nibble of r6 is the width in bytes; values other than 1 to 4 keep the eight-byte
    // form. The lanes fill from the upper end of the four: width 2 gives 3 << 2 = 0xC, width 4
    // gives 0xF.
    if ((raw[6] & anahw_sim_data_sampled) && r.size && width >= 1 && width <= 4) {
        std::memset(r.data, 0, 8);
        const uint32_t value = uint32_t(raw[7]) | uint32_t(raw[8]) << 8 | uint32_t(raw[9]) << 16 |
                               uint32_t(raw[4]) << 24;
        trace_record_set_data_word(r, 0, value);
        r.data_present = 0xF;
        r.extra[0] = get_u32le(r.data);
        r.extra[1] = 0;
        r.size = uint8_t(width);
        r.lanes = ((1u << width) - 1) << (4 - width);
        if ((raw[5] & anahw_sim_second_word) && (r.cycle & tcy_fetch) && width == 4) {
            // The beat's second word: data word 1, the upper lanes.
            trace_record_set_data_word(r, 1, value);
            trace_record_set_data_word(r, 0, 0);
            r.data_present = 0xF0;
            r.extra[0] = 0;
            r.extra[1] = get_u32le(r.data + 4);
            r.lanes = 0xF0;
            r.cycle |= anahw_cycle_fetch_qualifier;
        }
    }
    // The simulator's probe samples its trigger program's marks A, B and C
    // beside the bus (r10 bits 3-5); they take the places of the channel
    // flags.
    if (raw[6] & anahw_sim_data_sampled) ana_kind(r) |= uint8_t(((raw[10] >> 3) & 7) << 4);
    if (a.settings.trace_kind != ank_bustrace && !(raw[6] & 1)) no_access(r);
    ana_class_code(r) = 0;
    return common_tail(a, r);
}

// The four data lanes of families C and D, from their scattered sample bits.
void lanes_cd(const uint8_t* raw, uint8_t* d) {
    // anahw_rev8 leaves a reversed low nibble in the upper half, and the division by 16 moves it
    // to the lower half. With r4 = 1 and r9 = 1 the first term gives 0x08 and the second 0x80, so
    // lane 0 is 0x88.
    d[0] = uint8_t(anahw_rev8(raw[4] & 15) / 16 | anahw_rev8(raw[9] & 15));
    // r5 / 4 can have six bits. The two beyond the nibble land in bits 2 and 3 after the reversal
    // and fall out in the division, so no mask is needed.
    d[1] = uint8_t(anahw_rev8(uint8_t(raw[5] / 4)) / 16 | anahw_rev8(raw[1] & 15));
    d[2] = uint8_t(anahw_rev8(uint8_t(raw[9] / 16)) / 16 | anahw_rev8(uint8_t(raw[4] / 16)));
    d[3] = uint8_t(anahw_rev8(raw[11] & 15) / 16 | anahw_rev8(uint8_t(raw[10] / 16)));
}

// Family D: address lines bit-reversed in r8, r7, r6, r0; status in r1-r3.
uint32_t decode_d(anahw_state& a, int32_t n, trace_record& r, anahw_neighbour_fn neighbour) {
    const uint8_t* raw = anahw_raw(r);
    const uint8_t ab[4] = {anahw_rev8(raw[8]), anahw_rev8(raw[7]), anahw_rev8(raw[6]), anahw_rev8(raw[0])};
    r.address_word = get_u32le(ab);
    r.address.offset = r.address_word;
    ana_direction(r) = raw[5] & 1;
    const bool write = !(raw[5] & 1);
    // At double clock the odd-numbered records are dropped below, so the record that follows is
    // two numbers on.
    const uint32_t step = a.settings.clockx2 ? 2 : 1;
    if (a.hw.flow_variant) {
        r.size = 4;
        r.lanes = 0x8000000F;
        const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        set_data(r, ff, 4);
    } else {
        uint8_t d[4];
        lanes_cd(raw, d);
        set_data(r, d, 4);
        // r5 bit 1 marks a byte and takes precedence over r3 bit 7, the half-word mark. The lanes
        // start at the address's low bits: a half-word at offset 2 gives 3 << 2 = 0xC.
        const uint32_t lo = r.address.offset & 3;
        if (raw[5] & 2) {
            r.size = 1;
            r.lanes = 1u << lo;
        } else if (raw[3] & 0x80) {
            r.size = 2;
            r.lanes = 3u << lo;
        } else {
            r.size = 4;
            r.lanes = 15;
        }
    }
    const bool continued = (raw[1] & 0x30) == 0x10;
    // A continued data access has its data in the following record, so that record's lanes replace
    // the ones set above. When neighbour is null or finds no such record, this record's own lanes
    // stay.
    auto take_next = [&] {
        trace_record next;
        if (continued && neighbour && neighbour(a, n + int32_t(step), next)) {
            uint8_t d[4];
            lanes_cd(anahw_raw(next), d);
            set_data(r, d, 4);
        }
    };
    bool other, program;
    if (a.hw.alt_decode) {
        ana_channels(r) = uint8_t((raw[1] / 64) | ((raw[2] & 2) ? 16 : 0) | ((raw[2] & 4) ? 32 : 0) |
                                  ((raw[2] & 1) ? 64 : 0));
        ana_mode(r) = uint8_t((raw[3] / 64 & 1) * 4 | (raw[3] / 16 & 1));
        other = raw[3] & 0x10;
        program = !(raw[3] & 0x40);
    } else {
        ana_channels(r) = uint8_t(((raw[3] & 0x40) ? 1 : 0) | ((raw[3] & 1) ? 2 : 0) | ((raw[3] & 2) ? 64 : 0) |
                                  ((raw[3] & 4) ? 128 : 0) | ((raw[2] & 2) ? 16 : 0) | ((raw[2] & 4) ? 32 : 0));
        ana_mode(r) = uint8_t((raw[1] & 0x40) | (raw[2] & 1) * 4);
        other = raw[1] & 0x40;
        program = !(raw[2] & 1);
    }
    if (other) {
        r.address.access_class = 0x3F100000u;
        r.cycle = write ? 320 : 256;
        take_next();
    } else if (program) {
        r.address.access_class = trace_class_program;
        r.cycle = continued ? 0x8002 : tcy_fetch;
        // A continued fetch is widened to a full word whatever the size lines said, and bit 31 of
        // the lanes is set. Unlike the other two branches it keeps its own data.
        if (continued) {
            r.size = 4;
            r.lanes |= 0x80000000u;
        }
    } else {
        r.address.access_class = trace_class_data;
        r.cycle = write ? tcy_data : tcy_read;
        take_next();
    }
    if (a.hw.alt_decode) {
        if ((!(raw[1] & 0x10) || (raw[1] & 0x20)) && (raw[5] & 0x40)) no_access(r);
    } else if (a.hw.flow_variant) {
        r.cycle |= 0x10u << 8;
        if ((raw[1] & 0x30) == 0x30) no_access(r);
    } else if (continued && (raw[5] & 0x40)) {
        no_access(r);
    }
    if (a.settings.clockx2 && (n & 1)) no_access(r);
    uint8_t index = a.hw.alt_decode ? uint8_t((raw[2] & 1) * 16 | (raw[1] / 16 & 12) | (raw[2] / 2 & 3))
                                    : uint8_t((raw[3] & 3) * 8 | (raw[2] / 2 & 3) | (raw[3] / 16 & 4));
    uint32_t code = anahw_rev5(index);
    // r.cycle is read after the drop rules, so a record without access is judged by tcy_no_cycle
    // and not by its first cycle. With r2 bit 7 clear, a continued fetch, 0x8002, meets the mask
    // in bit 1 and adds 96, then 0x80 more.
    if (!(raw[2] & 0x80)) code += (r.cycle & 0x2002) ? 96 : 32;
    if (continued) code += 0x80;
    ana_class_code(r) = uint8_t(code);
    return common_tail(a, r);
}

// Bits 2 and 3 (or 3 and 4) of a lane exchanged: the lane-swap option of
// boards that route those data lines crossed.
uint8_t swap_bits(uint8_t v, int low) {
    // For v = 0x04 and low = 2, a is 1 and b is 0, so bit 2 is cleared, bit 3 is set and the
    // result is 0x08. low may be at most 6, or the upper bit would lie outside the byte.
    const uint8_t a = (v >> low) & 1, b = (v >> (low + 1)) & 1;
    return uint8_t((v & ~(3u << low)) | (a << (low + 1)) | (b << low));
}

// The memory map's port width of an address narrows a sized access: a
// byte port takes one byte, a half-word port moves the upper lanes down.
void port_width_adjust(const anahw_state& a, trace_record& r) {
    if (!r.size || !a.env.port_width) return;
    const uint32_t w = a.env.port_width(a.env.map_context, r.address.offset);
    if (w == 1) {
        r.size = 1;
        r.lanes = (r.lanes & 0x80000001u) | 1;
    } else if (w == 2 && (r.lanes & 0xC)) {
        // The shift leaves bit 31 of the lanes alone. A word with lanes 0xF becomes lanes 3 and
        // size 2; a half-word with lanes 0xC becomes lanes 3 and keeps size 2, because it had no
        // lower lanes to lose.
        const bool low = r.lanes & 3;
        r.lanes = (r.lanes & 0x80000000u) | ((r.lanes & 0x7FFFFFFFu) >> 2);
        if (low && r.size > 2) r.size = uint8_t(r.size - 2);
    }
}

// Family C: the address lines are sampled bit-reversed in r8, r7, r6 and
// r0, the data lanes scattered over r1, r4, r5 and r9 to r11, the status in
// r1 to r3; C4 parts carry 24 address bits, the others rebuild their upper
// address lines from the chip select that was driven (r3 bits 0-3).
uint32_t decode_c(anahw_state& a, int32_t n, trace_record& r, anahw_neighbour_fn neighbour) {
    const uint8_t* raw = anahw_raw(r);
    const anahw_environment& env = a.env;
    const bool c4 = env.family_c4;
    const int32_t step = a.settings.clockx2 ? 2 : 1;
    const uint8_t ab[4] = {anahw_rev8(raw[8]), anahw_rev8(raw[7]), anahw_rev8(raw[6]), anahw_rev8(raw[0])};
    r.address_word = get_u32le(ab);
    r.address.offset = r.address_word;
    ana_direction(r) = raw[5] & 1;
    const bool write = !(raw[5] & 1);
    uint8_t d[5] = {};
    d[4] = anahw_rev8(raw[0]);
    if (env.lane_swap) d[4] = swap_bits(d[4], 2);
    if (a.hw.flow_variant) {
        r.size = 4;
        r.lanes = 0x8000000F;
        d[0] = d[1] = d[2] = d[3] = 0xFF;
    } else {
        d[0] = uint8_t(anahw_rev8(raw[4] & 15) / 16 | anahw_rev8(raw[9] & 15));
        d[1] = uint8_t(anahw_rev8(uint8_t(raw[5] / 4)) / 16 | anahw_rev8(raw[1] & 15));
        d[2] = uint8_t(anahw_rev8(uint8_t(raw[4] / 16)) | anahw_rev8(uint8_t(raw[9] / 16)) / 16);
        d[3] = uint8_t(anahw_rev8(raw[11] & 15) / 16 | anahw_rev8(uint8_t(raw[10] / 16)));
        if (env.lane_swap) {
            d[0] = swap_bits(d[0], 2);
            d[3] = swap_bits(d[3], 3);
        }
        const uint32_t lo = r.address.offset & 3;
        if (raw[5] & 2) {
            r.size = 1;
            r.lanes = 1u << lo;
        } else if (raw[3] & 0x80) {
            r.size = 2;
            r.lanes = 3u << lo;
        } else {
            r.size = 4;
            r.lanes = 15;
        }
    }
    // d is captured by reference, so a later change to a lane reaches the record only when this
    // runs again.
    auto store_data = [&] {
        std::memcpy(r.data, d, 5);
        std::memset(r.data + 5, 0, 3);
        r.data_present = 0xF;  // byte 4 (the upper address lines' copy) is kept, not listed
        r.extra[0] = get_u32le(r.data);
        r.extra[1] = get_u32le(r.data + 4);
    };
    store_data();
    // Channel flags.
    uint8_t ch = 0;
    if (raw[2] & 2) ch |= 0x10;
    if (raw[2] & 4) ch |= 0x20;
    if (raw[3] & 0x40) ch |= 0x01;
    if (raw[3] & 1) ch |= 0x02;
    if (raw[3] & 2) ch |= 0x40;
    if (raw[3] & 4) ch |= 0x80;
    ana_channels(r) = ch;
    const bool class_add = (env.bus_options & abo_no_class_add) || !(raw[2] & 0x80);
    if (c4) {
        r.address.offset &= 0x00FFFFFFu;
        if (a.hw.alt_decode) {
            // The four lines in r11 bits 4 to 7 are active low and the lowest clear one wins: r11
            // = 0xDF selects region_base[1]. The upper 17 bits of that base are ORed onto the 24
            // sampled address bits.
            for (int b = 0; b < 4; ++b)
                if (!(raw[11] & (0x10 << b))) {
                    r.address.offset |= env.region_base[b] & 0xFFFF8000u;
                    break;
                }
        }
        bool o = false;
        if (env.bus_options & abo_data_flag_r2)
            o = raw[2] & 0x20;
        else if (env.bus_options & abo_data_flag_r3)
            o = raw[3] & 0x20;
        ana_mode(r) = o ? 4 : 0;
        // t is a multiple of 4, so the range 3 to 4 below admits just the value 4: r1 bit 6 set
        // with r1 bit 7 and r2 bit 0 clear. r1 = 0x50 with r2 = 0 therefore counts as continued
        // even without abo_continue.
        const uint32_t t = uint32_t(raw[2] & 1) * 16 | (raw[1] / 16 & 12);
        const bool continued = (raw[1] & 0x10) &&
                               (((env.bus_options & abo_continue) && !(raw[1] & 0x20)) || (t >= 3 && t <= 4));
        const bool program = !o;
        if (program) {
            r.address.access_class = trace_class_program;
            r.cycle = continued ? 0x8002 : tcy_fetch;
            if (continued) r.lanes |= 0x80000000u;
        } else {
            r.address.access_class = trace_class_data;
            r.cycle = write ? tcy_data : tcy_read;
            trace_record next;
            if (continued && neighbour && neighbour(a, n + step, next)) {
                const uint8_t* q = anahw_raw(next);
                d[0] = uint8_t(anahw_rev8(q[4] & 15) / 16 | anahw_rev8(q[9] & 15));
                d[1] = uint8_t(anahw_rev8(uint8_t(q[5] / 4)) / 16 | anahw_rev8(q[1] & 15));
                d[2] = uint8_t(anahw_rev8(uint8_t(q[4] / 16)) | anahw_rev8(uint8_t(q[9] / 16)) / 16);
                d[3] = uint8_t(anahw_rev8(q[11] & 15) / 16 | anahw_rev8(uint8_t(q[10] / 16)));
                store_data();
            }
        }
        if (a.hw.flow_variant) {
            if (raw[1] & 0x10) {
                r.lanes |= 0x80000000u;
                r.cycle |= 0x90u << 8;
            } else {
                r.cycle = 0x41008;
                r.size = 0;
                r.lanes = 0;
            }
        } else if (raw[5] & 0x40) {
            no_access(r);
        } else if (env.back_trace && class_add && (raw[1] & 0x10) && neighbour) {
            // The byte lane 4 of a run of continued records is the one the
            // access began with.
            for (int k = 1; k <= 9; ++k) {
                trace_record prev;
                if (!neighbour(a, n - k * step, prev)) break;
                // The lane is taken before r1 bit 4 is tested, so the first record back that lacks
                // the bit still supplies it and then ends the walk. The walk takes at most nine
                // steps, and a failed fetch keeps the last lane reached.
                d[4] = anahw_rev8(anahw_raw(prev)[0]);
                if (!(anahw_raw(prev)[1] & 0x10)) break;
            }
            store_data();
        }
        port_width_adjust(a, r);
        // Class code.
        const uint8_t o_bits = (env.bus_options & abo_class_r3) ? uint8_t(raw[3] >> 3) : uint8_t(raw[2] >> 1);
        const uint32_t h = ((env.bus_options & abo_continue) >> 21) == 2
                               ? uint32_t(raw[3] & 7) * 4
                               : (uint32_t(raw[1] / 16) & 12) | uint32_t(raw[2] & 1) * 16;
        uint32_t code = anahw_rev5(uint8_t((o_bits & 3) | h));
        if (class_add) code += program ? 96 : 32;
        if (program && continued) code += 0x80;
        ana_class_code(r) = uint8_t(code);
    } else {
        anahw_chip_selects cs = env.chip_selects;
        if (env.chip_selects_now) env.chip_selects_now(env.chip_selects_context, &cs);
        // Sampled upper address bits count only where the boot base has ones and, from bit 20 up,
        // the pin is set up as an address line; the chip select's base supplies the rest. With
        // boot base 0xFFF00000, no such address pins and code 11, the sample 0x12345678 becomes
        // 0x12305678, then 0x00005678, and with the base 0xFFF05678.
        uint32_t address = r.address.offset & ~3u & (cs.boot_base | 0xFFFFu);
        for (int bit = 31; bit >= 20; --bit)
            if (!anahw_cs_address_line(cs.pin_assignment, bit)) address &= ~(1u << bit);
        uint32_t base = 0, width = 4;
        // The lookup gets the unmasked sample, because codes 0 and 8 choose by address bits 30 to
        // 26, which the masks above may have cleared.
        anahw_cs_lookup(cs, raw[3] & 15, r.address.offset, &base, &width);
        address |= base;
        const bool program = raw[3] & 0x20;
        if (program) {
            r.address.access_class = trace_class_program;
            r.cycle = tcy_fetch;
            ana_mode(r) = 0;
        } else {
            r.address.access_class = trace_class_data;
            r.cycle = write ? tcy_data : tcy_read;
            ana_mode(r) = 4;
        }
        // A fetch needs r1 bits 4 to 6 all clear, while a data access needs just bit 4 clear. On a
        // 16-bit port r1 bit 5 selects the half-word at offset 2, and adding 2 is exact because
        // the low two address bits were cleared above.
        if (raw[1] & 0x10) {
            no_access(r);
        } else if (program && (raw[1] & 0x70)) {
            no_access(r);
        } else if (width == 2 && (raw[1] & 0x20)) {
            address += 2;
        }
        r.address.offset = address;
        if (a.hw.flow_variant) r.cycle |= 0x10u << 8;
        const uint32_t index = (raw[1] / 16 & 12) | (raw[2] / 2 & 3) | uint32_t(raw[2] & 1) * 16;
        uint32_t code = anahw_rev5(uint8_t(index));
        const uint8_t sel = raw[3] & 7;
        // A low nibble of 8 in r3 adds 96 for a program cycle and no 0x80, since its low three
        // bits are zero. A data write with nibble 3 adds 32 and 0x80, a data read with nibble 3
        // just the 0x80.
        if ((sel == 0 && (raw[3] & 15) == 8) || (sel != 0 && !(raw[5] & 1))) code += program ? 96 : 32;
        if (sel != 0) code += 0x80;
        ana_class_code(r) = uint8_t(code);
    }
    if (a.settings.clockx2 && (n & 1)) no_access(r);
    return common_tail(a, r);
}

}  // namespace

void anahw_cs_lookup(const anahw_chip_selects& cs, uint32_t code, uint32_t address, uint32_t* base, uint32_t* width) {
    // The chip selects the adapter's code lines name: 1, 2 (and 10), 3, 5
    // and 9 the chip selects 1 to 5, 11 the boot chip select and 13 its
    // sub-block; 0 and 8 the one that address bits 30 to 26 choose.
    int chip = -1;  // 0 boot, 1-5, 6 the boot sub-block
    switch (code & 15) {
    case 0:
    case 8: {
        chip = 0;
        const uint8_t top = uint8_t(address >> 24);
        // The bits are tried from address bit 30 down and the first set one wins; none set leaves
        // the boot chip select. 0x50000000 has bits 30 and 28 set and gives chip select 1,
        // 0x08000000 gives chip select 4.
        for (int b = 6; b >= 2; --b)
            if (top & (1u << b)) {
                chip = 7 - b;  // bit 6 chip select 1 ... bit 2 chip select 5
                break;
            }
        break;
    }
    case 1: chip = 1; break;
    case 2:
    case 10: chip = 2; break;
    case 3: chip = 3; break;
    case 5: chip = 4; break;
    case 9: chip = 5; break;
    case 11: chip = 0; break;
    case 13: chip = 6; break;
    case 14:
        *base = anahw_cs_internal_base;
        *width = 4;
        return;
    default:
        *base = 0;
        *width = 4;
        return;
    }
    const uint32_t b = chip == 0 ? cs.boot_base : chip == 6 ? cs.boot_sub_base : cs.base[chip];
    const uint32_t o = chip == 0 ? cs.boot_option : chip == 6 ? cs.boot_sub_option : cs.option[chip];
    *base = b & 0xFFFFF000u;
    *width = (o & anahw_cs_option_port32) ? 4 : 2;
}

// The caller must have put the raw sample into r. A Nexus record has no bus cycle, so its first
// raw byte becomes the class code and the result is 0.
uint32_t trace_bus_decode(anahw_state& a, int32_t n, trace_record& r, anahw_neighbour_fn neighbour, uint32_t) {
    if (a.env.family == anf_nexus) {
        no_access(r);
        ana_class_code(r) = anahw_raw(r)[0];
        return 0;
    }
    if (a.env.family == anf_d) return decode_d(a, n, r, neighbour);
    if (a.env.family == anf_c) return decode_c(a, n, r, neighbour);
    return decode_neutral(a, r);
}

uint32_t trace_aux_decode(anahw_state& a, int32_t n, trace_record& r, anahw_neighbour_fn neighbour, uint32_t flags) {
    ana_kind(r) = 1;
    ana_status(r) = 111;
    const uint32_t size = trace_bus_decode(a, n, r, neighbour, flags);
    // r10 bit 1 drops the access after the decode, so address and data stay in the record while
    // the class code and the returned size and marks become 0.
    if (anahw_raw(r)[10] & 2) {
        no_access(r);
        ana_class_code(r) = 0;
        return 0;
    }
    return size;
}

uint32_t trace_aux_nexus_decode_a(anahw_state& a, int32_t n, trace_record& r, anahw_neighbour_fn neighbour,
                                  uint32_t) {
    const uint8_t* raw = anahw_raw(r);
    ana_kind(r) = 1;
    ana_status(r) = 111;
    if (raw[11] & 4) ana_status(r) ^= 1;
    // A code of 4 or 12 in the low six bits of r0 counts when the record after it has r0 = 0.
    // Without a neighbour function, or at the end of the recording, the plain kind stays.
    if ((raw[11] & 0x28) == 0x28 && ((raw[0] & 63) == 4 || (raw[0] & 63) == 12) && neighbour) {
        trace_record next;
        if (neighbour(a, n + 1, next) && anahw_raw(next)[0] == 0) {
            ana_kind(r) = 11;
            ana_status(r) = 109;
        }
    }
    if ((raw[11] & 2) && !a.env.two_pin_port) ana_status(r) &= uint8_t(~0x44);
    // Alternate bits of r10 are packed together: bits 7 and 5 become bits 1 and 0 of the first
    // value, bits 3 and 1 those of the second. r10 = 0x88 gives 2 for both.
    ana_aux7(r) = uint8_t(((raw[10] / 2 & 0x40) | (raw[10] & 0x20)) / 32);
    ana_aux6(r) = uint8_t(((raw[10] / 2 & 4) | (raw[10] & 2)) / 2);
    uint8_t flags0 = raw[11] & 4;
    if (raw[9] & 0xAA) {
        ana_kind(r) |= uint8_t((raw[9] / 8 & 16) | (raw[9] & 32));
        flags0 = uint8_t((((raw[9] / 2) & 4) | (raw[9] & 2)) / 2 | (raw[11] & 4));
    }
    ana_set_class_flags(r, flags0, 0);
    no_access(r);
    ana_channels(r) = 0;
    if ((raw[0] & 63) == 15) {
        // r0 = 0x4F and r1 = 0x03 give ch = 0x31: the top two bits of r0 land in bits 0 and 1, the
        // low nibble of r1 in bits 4 to 7. Bits 4 to 6 of ch also go into the kind, here 0x30.
        const uint8_t ch = uint8_t((raw[0] / 64) | (raw[1] << 4));
        ana_channels(r) = ch;
        ana_kind(r) |= uint8_t(((ch & 0x70) ? (ch & 0x70) : 0));
    }
    return 0;
}

uint32_t trace_aux_nexus_decode_b(anahw_state&, int32_t, trace_record& r, anahw_neighbour_fn, uint32_t) {
    const uint8_t* raw = anahw_raw(r);
    ana_kind(r) = 1;
    ana_status(r) = 111;
    if (raw[0] == 0 && (raw[9] & 1) && (raw[10] & 0x30) == 0x10) {
        ana_kind(r) = 11;
        ana_status(r) = 109;
    }
    no_access(r);
    if (raw[11] & 0x80) ana_status(r) &= uint8_t(~0x44);
    ana_kind(r) |= uint8_t((raw[10] / 4) & 0x30);
    ana_aux6(r) = raw[11] & 3;
    ana_aux7(r) = (raw[11] / 4) & 3;
    ana_set_class_flags(r, uint8_t(raw[11] / 64), 0);
    return 0;
}

bool anahw_dram_from_registers(uint32_t br, uint32_t option, uint32_t mode, anahw_dram_controller* out) {
    const uint32_t machine = br & pq2_br_machine;
    // On false *out is untouched. Past this point the result is true even when no layout fits;
    // type_code 0xFF then says so, and trace_dram_bank_span answers 0 for it.
    if (!(br & pq2_br_valid) || (machine != pq2_machine_sdram_60x && machine != pq2_machine_sdram_local)) return false;
    const uint32_t size = br & pq2_br_port_size;
    out->port_bits = size == pq2_port_32 ? 32 : 64;
    out->type_code = 0xFF;
    if (size != pq2_port_32 && size != pq2_port_64) return true;
    const int shift = out->port_bits == 32 ? 2 : 3;
    const int row_bits = int((option & pq2_or_row_count) >> 6) + 9;
    const int bank_bits = int((option & pq2_or_banks_per_device) >> 13) + 1;
    // ROWST names the line of the row's top bit (A0 is address bit 31);
    // below the row come the bank lines when pages interleave, then the
    // columns and the port's byte offset.
    const int row_top = 31 - int((option & pq2_or_row_start) >> 9);
    const int row_low = row_top - row_bits + 1;
    const bool between = (mode & pq2_sdmr_page_interleave) != 0;
    // The column width is what remains between the row's lowest line and the port's byte offset. A
    // row start field of 8 puts the row top at bit 23, twelve row bits end at bit 12, and on a
    // 64-bit port with one interleaved bank bit 12 - 3 - 1 = 8 columns remain.
    const int column_bits = row_low - shift - (between ? bank_bits : 0);
    if (bank_bits != 1) return true;
    const anahw_dram_bank_place place = between ? adb_between : adb_above;
    for (uint8_t t = 0; t < 11; ++t) {
        const anahw_dram_layout& l = anahw_dram_layouts[t];
        if (l.row_bits == row_bits && l.column_bits == column_bits && l.bank == place) out->type_code = t;
    }
    return true;
}

uint32_t anahw_dram_bank_span(const anahw_dram_controller& c) {
    if (c.type_code > 10) return 0;
    const anahw_dram_layout& l = anahw_dram_layouts[c.type_code];
    const uint32_t shift = c.port_bits == 32 ? 2 : 3;
    // Each row, column, bank and byte-offset bit doubles the span: 12 row bits, 8 column bits, 1
    // bank bit and a 64-bit port give 1 << 24 bytes, 16 MiB.
    return 1u << (l.row_bits + l.column_bits + (l.bank == adb_none ? 0 : 1) + shift);
}

uint32_t trace_dram_address(const anahw_dram_controller& c, uint32_t row, uint32_t column, uint32_t bank_bit,
                            uint32_t bank_value, uint32_t flags) {
    const uint32_t shift = c.port_bits == 32 ? 2 : 3;
    // With either flag the column stands alone: it is ORed onto bank_value without row, layout or
    // masks, so this works even for an unknown type_code.
    if (flags & (adf_column_only | adf_burst_beat)) return bank_value | (column << shift);
    if (c.type_code > 10) return 0;
    const anahw_dram_layout& l = anahw_dram_layouts[c.type_code];
    // Each field is cut to its layout width, since a stray upper bit would be ORed into the field
    // above it.
    row &= (1u << l.row_bits) - 1;
    column &= (1u << l.column_bits) - 1;
    bank_bit &= 1;
    uint32_t offset = column << shift;
    switch (l.bank) {
    case adb_between:
        // With 8 column bits and a 64-bit port, row 1, column 2 and bank bit 1 give 0x1000 | 0x10
        // | 0x800 = 0x1810.
        offset |= bank_bit << (l.column_bits + shift);
        offset |= row << (l.column_bits + shift + 1);
        break;
    case adb_above:
        // With the same numbers and 12 row bits the row moves down to 0x800 and the bank bit up to
        // 0x800000, so the offset is 0x800810.
        offset |= row << (l.column_bits + shift);
        offset |= bank_bit << (l.row_bits + l.column_bits + shift);
        break;
    case adb_none: offset |= row << (l.column_bits + shift); break;
    }
    return bank_value + offset;
}

namespace {

// The module pair on a DRAM bus: the second module samples the multiplexed
// address (row in r16 and r17 bits 0-4, the bank bit in r17 bit 5, column in
// r18 and r19 bit 0, the row/column flags in r19 bits 1-2, the chip select
// of the bank in r19 bits 4-6), the byte enables (NOT r22, valid with r24
// bits 2 and 3) and the cycle (r26 bits 4-6; r24 bit 6 clear a write).
void pair_dram_cycle(const anahw_state& a, trace_record& r) {
    const uint8_t* raw = anahw_raw(r);
    const uint8_t k = (raw[26] >> 4) & 7;
    ana_direction(r) = k;
    if (k == 0) {
        r.cycle = tcy_read;
        r.address.access_class = trace_class_data;
    } else if (k == 2) {
        r.cycle = tcy_fetch;
        r.address.access_class = trace_class_program;
    } else {
        r.cycle = tcy_special;
        r.address.access_class = 0x3F100000u;
    }
    if (!(raw[24] & 0x40)) r.cycle |= tcy_write;
    const uint32_t row = raw[16] | uint32_t(raw[17] & 0x1F) << 8;
    const uint32_t bank_bit = (raw[17] >> 5) & 1;
    const uint32_t column = raw[18] | uint32_t(raw[19] & 1) << 8;
    const uint32_t flags = (raw[19] >> 1) & 3;
    const uint32_t chip = (raw[19] >> 4) & 7;
    uint32_t address = trace_dram_address(a.env.dram, row, column, bank_bit, a.env.dram.bank_base[chip], flags);
    if ((raw[24] & 0x0C) == 0x0C) {
        const uint8_t en = uint8_t(~raw[22]);
        r.lanes = en;
        r.size = uint8_t(__builtin_popcount(en));
        // The enables are active low. When byte 0 is not enabled the address moves up to the first
        // byte that is: r22 = 0x0F enables bytes 4 to 7, giving size 4 and address + 4. r22 = 0xFF
        // leaves size 0 and the address as it was.
        if (raw[22] & 1)
            for (int b = 1; b < 8; ++b)
                if (!(raw[22] & (1u << b))) {
                    address += uint32_t(b);
                    break;
                }
    } else {
        r.lanes = 1;
        r.size = 1;
    }
    r.address.offset = address;
    r.address_word = address;
}

}  // namespace

uint32_t trace_pair_decode(anahw_state& a, int32_t, trace_record& r, anahw_neighbour_fn, uint32_t) {
    const uint8_t* raw = anahw_raw(r);
    ana_set_class_flags(r, raw[11], raw[11]);
    // The order matters, because each step works on the result of the one before: status 0x6F with
    // r10 bits 4 and 6 set becomes 0x68 and then 0x6A.
    if (raw[10] & 0x10) ana_status(r) &= uint8_t(~0x07);
    if (raw[10] & 0x20) ana_status(r) &= uint8_t(~0x44);
    if (raw[10] & 0x40) ana_status(r) = uint8_t((ana_status(r) & ~1) | 2);
    if (a.env.dram_address) {
        const uint8_t d[8] = {raw[0], raw[1], raw[2], raw[3], raw[5], raw[6], raw[7], raw[8]};
        set_data(r, d, 8);
        pair_dram_cycle(a, r);
        return common_tail(a, r);
    }
    const uint8_t k = raw[27] & 0xE0;
    if (k == 0x40) {
        r.cycle = tcy_fetch;
        r.address.access_class = trace_class_program;
    } else if (k == 0x60 || k >= 0xE0) {
        r.cycle = tcy_special;
        r.address.access_class = 0x3F100000u;
    } else {
        r.cycle = tcy_read;
        r.address.access_class = trace_class_data;
    }
    ana_direction(r) = raw[27] & 31;
    if (!(raw[27] & 2)) r.cycle |= tcy_write;
    if ((raw[10] & 0x10) && (raw[9] & 0x10)) {
        r.cycle |= anahw_cycle_fetch_qualifier;
        ana_direction(r) |= 0x80;
    }
    r.address_word = uint32_t(raw[19]) | uint32_t(raw[18]) << 8 | uint32_t(raw[17]) << 16 | uint32_t(raw[16]) << 24;
    r.address.offset = r.address_word;
    const uint8_t d[8] = {raw[0], raw[1], raw[2], raw[3], raw[5], raw[6], raw[7], raw[8]};
    set_data(r, d, 8);
    // The run of enabled bytes: NOT r20 names them.
    const uint8_t en = uint8_t(~raw[20]);
    r.lanes = en;
    // r20 = 0x00 enables all eight bytes and 0xFF none, which gives size 0 and no breakpoint
    // lookup. The address is not moved to the first enabled byte as it is in pair_dram_cycle.
    r.size = uint8_t(__builtin_popcount(en));
    return common_tail(a, r);
}

// --- neighbours and readers -------------------------------------------------------------------

namespace {

// The subtraction is done in 64 bits because record numbers of opposite sign can lie further apart
// than an int32_t holds. n must not be below first_record, or the result wraps to a huge index.
uint32_t entry_index(const anahw_state& a, int32_t n) { return uint32_t(int64_t(n) - a.first_record); }

bool fetch_b(anahw_state& a, int32_t n, trace_record& out) {
    trace_record_clear(out);
    if (n < a.first_record || n > a.last_record) return false;
    // The ratio is the number of records that share one entry: with a ratio of 4 the indexes 4 to
    // 7 all read entry 1. A ratio of 0 counts as 1, which avoids a division by zero.
    const uint32_t ratio = a.hw.ratio ? a.hw.ratio : 1;
    const uint8_t* e = trace_b_entry(a, entry_index(a, n) / ratio);
    if (!e) return false;
    uint8_t* raw = anahw_raw(out);
    std::memcpy(raw, e, 10);
    // Byte 14 is shared: its low three bits go with the time counter in the bytes before it, so
    // they are masked off before the byte serves as status.
    raw[10] = e[14] & 0xF8;
    raw[11] = e[15];
    return true;
}

// Module A: record n's four entries (its number mapped through the
// selective-trace index when that is in use). The data words hold the
// sample as module B's entry does (bytes 0-9 the bus, 10-14 the time
// counter and status bits, 15 the last status byte); the entries' status
// bytes follow the sample at raw bytes 12-15.
bool module_a_entries(anahw_state& a, int32_t n, uint8_t e[20]) {
    if (n < a.first_record || n > a.last_record) return false;
    uint32_t k = entry_index(a, n);
    if (a.selective_trace && !a.diag.selective && !a.sel_index.empty()) {
        // The index lists the newest record first, so the position is counted from the end: with
        // ten records shown, the last one (k = 9) uses sel_index[0] and the first (k = 0)
        // sel_index[9]. A record beyond the length of the index has no entry.
        const uint32_t shown = uint32_t(int64_t(a.last_record) - a.first_record + 1);
        if (shown - 1 - k >= a.sel_index.size()) return false;
        k = uint32_t(a.sel_index[shown - 1 - k]);
    }
    return trace_a_record(a, k, e);
}

void module_a_sample(const uint8_t e[20], uint8_t sample[16]) {
    for (uint32_t j = 0; j < anahw_a_entries_per_record; ++j)
        std::memcpy(sample + 4 * j, e + anahw_a_entry_size * j, 4);
}

void module_a_raw(const uint8_t e[20], uint8_t* raw) {
    uint8_t sample[16];
    module_a_sample(e, sample);
    for (uint32_t j = 0; j < anahw_a_entries_per_record; ++j) raw[12 + j] = e[anahw_a_entry_size * j + 4];
    std::memcpy(raw, sample, 10);
    raw[10] = sample[14] & 0xF8;
    raw[11] = sample[15];
}

bool fetch_a(anahw_state& a, int32_t n, trace_record& out) {
    trace_record_clear(out);
    uint8_t e[20];
    if (!module_a_entries(a, n, e)) return false;
    module_a_raw(e, anahw_raw(out));
    return true;
}

bool fetch_b2(anahw_state& a, int32_t n, trace_record& out) {
    trace_record_clear(out);
    if (n < a.first_record || n > a.last_record) return false;
    uint8_t e[32];
    if (!trace_b2_entry(a, entry_index(a, n), e)) return false;
    uint8_t* raw = anahw_raw(out);
    std::memcpy(raw, e, 10);
    raw[10] = e[14] & 0xF8;
    raw[11] = e[15];
    std::memcpy(raw + 16, e + 16, 10);
    raw[26] = e[30];
    raw[27] = e[31];
    return true;
}

bool fetch_aux(anahw_state& a, int32_t n, trace_record& out) {
    trace_record_clear(out);
    if (n < a.first_record || n > a.last_record) return false;
    const uint32_t ratio = a.hw.ratio ? a.hw.ratio : 1;
    const uint8_t* e = trace_aux_cached_record(a, entry_index(a, n) / ratio, 0x2000);
    if (!e) return false;
    std::memcpy(anahw_raw(out), e, 12);
    return true;
}

// The sample pair of a port-class 2 or 3 entry.
void port_pair(const uint8_t* e, uint32_t which, uint8_t* raw) {
    static const int first[4] = {0, 2, 5, 7};
    raw[0] = e[first[which & 3]];
    raw[1] = e[first[which & 3] + 1];
}

void read_port(anahw_state& a, uint32_t i, const uint8_t* e, trace_record& r) {
    uint8_t* raw = anahw_raw(r);
    switch (a.hw.port_class) {
    case 1:
        // One entry covers eight records but holds four samples here, so an odd record gets none.
        if (!(i & 1)) {
            const uint8_t c = e[(i / 2) & 3];
            // The seven low bits are reversed in place and bit 7 stays: c = 0x81 gives 0x80 / 2 =
            // 0x40, then 0xC0.
            raw[0] = uint8_t((anahw_rev8(c & 0x7F) / 2) | (c & 0x80));
        }
        break;
    case 2:
        if (!(i & 1)) port_pair(e, (i & 6) / 2, raw);
        break;
    default:
        if (!(i & 3)) port_pair(e, (i / 4) & 3, raw);
        break;
    }
}

// The slots of a message-port record (4-bit or 12-bit samples); 0 for
// the eight-pin ports or a record without samples.
int message_port_slots(int port, const uint8_t* b, trace_nexus_message& m, int at) {
    if (!(b[9] & nrf_valid)) return 0;
    const uint32_t pairs = uint32_t(b[6]) | uint32_t(b[7]) << 8 | uint32_t(b[8]) << 16;
    if (port == nep_message_4bit) {
        // Returning 0 also ends the loop in message_record_decode that joins records, so a message
        // that does not fit the slot table is cut at a record boundary.
        if (at + 12 > trace_nexus_slots_max) return 0;
        for (int i = 0; i < 12; ++i) {
            // The low nibble comes first: a byte 0 of 0x21 gives slot 0 the value 1 and slot 1 the
            // value 2. Twelve slots with two bits each use up the 24 bits of pairs.
            m.mdo[at + i] = uint16_t(b[i / 2] >> (4 * (i % 2)) & 0xF);
            m.mseo[at + i] = uint8_t(pairs >> (2 * i) & 3);
        }
        return 12;
    }
    if (port == nep_message_12bit) {
        if (at + 4 > trace_nexus_slots_max) return 0;
        // Three bytes hold two 12-bit samples: 0x34, 0x12, 0x56 give 0x234 and 0x561.
        m.mdo[at + 0] = uint16_t(b[0] | (b[1] & 0xF) << 8);
        m.mdo[at + 1] = uint16_t(b[1] >> 4 | b[2] << 4);
        m.mdo[at + 2] = uint16_t(b[3] | (b[4] & 0xF) << 8);
        m.mdo[at + 3] = uint16_t(b[4] >> 4 | b[5] << 4);
        for (int i = 0; i < 4; ++i) m.mseo[at + i] = uint8_t(b[6] >> (2 * i) & 3);
        return 4;
    }
    return 0;
}

// Whether slots [from, from + count) hold the end-of-message mark.
bool slots_end_message(const trace_nexus_message& m, int from, int count) {
    for (int i = from; i < from + count; ++i)
        if (m.mseo[i] & 2) return true;
    return false;
}

// The raw bytes of message-port entry k, false beyond the recording.
bool message_entry(anahw_state& a, int64_t k, uint32_t per, uint8_t out[nexus_port_record_bytes]) {
    // k is signed and 64 bits wide so that the entry before the first, -1, fails here instead of
    // wrapping to a large index.
    if (k < 0 || k > int64_t(entry_index(a, a.last_record) / per)) return false;
    const uint8_t* e = trace_b_entry(a, uint32_t(k));
    if (!e) return false;
    std::memcpy(out, e, nexus_port_record_bytes);
    return true;
}

// A record of the simulated probe's Nexus port: no bus cycle; the port's
// samples in slot order for the NEXUS column. On the message port a
// message longer than one record goes on in the next ones: its first
// record carries all of its slots, and the records that continue it hold
// none and are marked as continuing (on the eight-pin ports a record that
// continues a message holds none).
void message_record_decode(anahw_state& a, uint32_t entry, uint32_t per, trace_record& r) {
    const uint8_t* b = anahw_raw(r);
    no_access(r);
    ana_class_code(r) = b[0];
    trace_nexus_message& m = r.message;
    m = trace_nexus_message{};
    const int port = a.message_records - 1;
    switch (port) {
    case nep_message_4bit:
    case nep_message_12bit: {
        trace_nexus_message scratch;
        uint8_t before[nexus_port_record_bytes];
        // The preceding record is checked first: if it has samples but no end mark, this one
        // belongs to its message and must not list the slots a second time.
        if (message_entry(a, int64_t(entry) - 1, per, before)) {
            const int n = message_port_slots(port, before, scratch, 0);
            if (n && !slots_end_message(scratch, 0, n)) {
                m.continues = true;
                return;
            }
        }
        int n = message_port_slots(port, b, m, 0);
        if (!n) return;
        m.count = uint8_t(n);
        uint8_t next[nexus_port_record_bytes];
        // Following records are appended until one brings the end mark. The end of the recording,
        // an entry without samples or a full slot table also stops the loop, leaving the message
        // without its end.
        for (int64_t k = int64_t(entry) + 1; !slots_end_message(m, 0, m.count) && message_entry(a, k, per, next);
             ++k) {
            n = message_port_slots(port, next, m, m.count);
            if (!n) break;
            m.count = uint8_t(m.count + n);
        }
        break;
    }
    case nep_eight_mdo8: {
        if (!(b[11] & nrf_start)) return;
        // Nine slots with two bits each need 18 bits, and the lower bit of each pair is kept.
        const uint32_t marks = uint32_t(b[9]) | uint32_t(b[10]) << 8 | uint32_t(b[11] & 3) << 16;
        for (int i = 0; i < 9; ++i) m.mdo[i] = b[i], m.mseo[i] = uint8_t(marks >> (2 * i) & 1);
        m.count = 9;
        break;
    }
    case nep_eight_mdo2: {
        if (!(b[11] & nrf_start)) return;
        uint64_t stream = 0;
        for (int i = 0; i < 8; ++i) stream |= uint64_t(b[i]) << (8 * i);
        // 29 slots of two bits use bits 0 to 57 of the stream. Their 29 marks start at bit 60, the
        // upper half of byte 7, and are joined from 4 + 8 + 8 + 8 + 1 bits.
        const uint32_t marks = uint32_t(b[7] >> 4) | uint32_t(b[8]) << 4 | uint32_t(b[9]) << 12 | uint32_t(b[10]) << 20 |
                               uint32_t(b[11] & 1) << 28;
        for (int i = 0; i < 29; ++i) m.mdo[i] = uint16_t(stream >> (2 * i) & 3), m.mseo[i] = uint8_t(marks >> i & 1);
        m.count = 29;
        break;
    }
    default: break;
    }
}

// A record of the simulated probe's status port: the core's status byte
// for the flow decoders, and the fetch it shows, if any, as a fetch cycle
// with its address in both address pairs.
void status_record_decode(anahw_state& a, trace_record& r) {
    const uint8_t* b = anahw_raw(r);
    no_access(r);
    ana_class_code(r) = 0;
    r.sample_status = uint16_t(b[srb_status] | b[srb_status_high] << 8);
    if (!(b[srb_flags] & srf_show_cycle)) return;
    r.cycle = tcy_fetch;
    r.address_word = get_u32le(b + srb_address);
    r.address = {r.address_word, trace_class_program};
    r.second = r.address;
    r.size = b[srb_size];
    r.lanes = r.size >= 1 && r.size <= 4 ? ((1u << r.size) - 1) << (4 - r.size) : 0;
    common_tail(a, r);
}

}  // namespace

void trace_status_record_decode(anahw_state& a, trace_record& r) { status_record_decode(a, r); }

int trace_read_record(anahw_state& a, int32_t n, trace_record& out, uint32_t flags) {
    trace_record_clear(out);
    ana_kind(out) = 1;
    ana_status(out) = 111;
    out.format = 0;
    out.program.access_class = trace_class_none;
    if (anahw_is_disabled(a.state) || n < a.first_record || n > a.last_record) {
        no_access(out);
        return trr_no_access;
    }
    const uint32_t i = entry_index(a, n);
    const uint32_t ratio = a.hw.ratio ? a.hw.ratio : 1;
    uint8_t* raw = anahw_raw(out);
    const bool want_time = flags & 2;
    switch (a.active) {
    case ana_src_a: {
        uint8_t e[20];
        if (!module_a_entries(a, n, e)) {
            no_access(out);
            return trr_no_access;
        }
        module_a_raw(e, raw);
        // The record's letter: 'h' when the first status byte marks it.
        ana_status(out) = (e[4] & 4) ? 'h' : 'o';
        if (want_time) {
            uint8_t sample[16];
            module_a_sample(e, sample);
            out.time = int64_t(trace_module_time(a, sample + 10));
        }
        trace_bus_decode(a, n, out, fetch_a, flags);
        break;
    }
    case ana_src_b: {
        // This is the number of records one entry stands for. In port class 3, index 21 reads
        // entry 21 / 16 = 1 and is place 5 within it.
        const uint32_t per = a.hw.port_class == 0 ? ratio : a.hw.port_class == 3 ? 16 : 8;
        const uint8_t* e = trace_b_entry(a, i / per);
        if (e && a.hw.port_class == 0 && a.message_records) {
            std::memcpy(raw, e, nexus_port_record_bytes);
            if (want_time) {
                // Bytes 10 and 11 belong to the port's record here, so the time starts at byte 12
                // and has four bytes; the fifth is filled with 0.
                const uint8_t t[5] = {e[12], e[13], e[14], e[15], 0};
                out.time = int64_t(trace_module_time(a, t));
            }
            message_record_decode(a, i / per, per, out);
            break;
        }
        if (e && a.hw.port_class == 0 && a.status_records) {
            std::memcpy(raw, e, status_port_record_bytes);
            if (want_time) {
                const uint8_t t[5] = {e[12], e[13], e[14], e[15], 0};
                out.time = int64_t(trace_module_time(a, t));
            }
            status_record_decode(a, out);
            break;
        }
        if (e && a.hw.port_class == 0) {
            std::memcpy(raw, e, 10);
            raw[10] = e[14] & 0xF8;
            raw[11] = e[15];
        } else if (e) {
            read_port(a, i, e, out);
        }
        if (e && want_time) out.time = int64_t(trace_module_time(a, e + 10));
        // fetch_b goes along so that a decoder can look at other records of the same source; each
        // source must pass the function that reads its own memory.
        trace_bus_decode(a, n, out, fetch_b, flags);
        break;
    }
    case ana_src_b2: {
        uint8_t e[32];
        const bool ok = trace_b2_entry(a, i, e);
        if (ok) {
            std::memcpy(raw, e, 10);
            raw[10] = e[14] & 0xF8;
            raw[11] = e[15];
            std::memcpy(raw + 16, e + 16, 10);
            raw[26] = e[30];
            raw[27] = e[31];
            if (want_time) out.time = int64_t(trace_module_time(a, e + 10));
        }
        trace_pair_decode(a, n, out, fetch_b2, flags);
        break;
    }
    case ana_src_aux: {
        const uint32_t per = a.hw.port_class == 0 ? ratio : a.hw.port_class == 3 ? 16 : 8;
        const uint8_t* e = trace_aux_cached_record(a, i / per, flags & 0x2000);
        if (e && a.hw.port_class == 0)
            std::memcpy(raw, e, 12);
        else if (e)
            read_port(a, i, e, out);
        if (e && want_time) {
            uint64_t t = get_u32le(e + 12) | uint64_t(get_u32le(e + 16)) << 32;
            // The stored stamp is shifted before the sample's own offset is added, so
            // sample_offset must be in the shifted unit. The offset is picked by the place within
            // the entry: index 21 uses offset 5 for eight as well as for sixteen records an entry.
            t >>= a.timestamp_shift;
            if (a.hw.port_class && a.settings.clock) t += a.sample_offset[a.hw.port_class == 3 ? (i & 15) : (i & 7)];
            out.time = int64_t(t);
        }
        if (a.hw.port_class)
            trace_bus_decode(a, n, out, fetch_aux, flags);
        else if (a.hw.adapter_code == 256)
            (a.env.family == anf_second ? trace_aux_nexus_decode_b : trace_aux_nexus_decode_a)(a, n, out, fetch_aux,
                                                                                                flags);
        else
            trace_aux_decode(a, n, out, fetch_aux, flags);
        break;
    }
    default:
        no_access(out);
        return trr_no_access;
    }
    return trr_ok;
}

}  // namespace ksx
