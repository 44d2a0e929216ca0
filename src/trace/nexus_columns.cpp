// The NEXUS list column: the message that the debug port clocked out slot
// by slot (MDO data bits, MSEO markers) put back together into packets and
// printed as its transfer code and fields.
#include <cstdio>
#include <string>

#include "screen/win_output.h"
#include "trace/channel_columns.h"

namespace ksx {

namespace {

// Packets past this count are dropped while the scan for the message's end goes on, so a message
// with more packets still assembles as ok, only cut short.
constexpr int packets_max = 16;

// The zero start matters twice: append_bits only ORs ones in, and the text functions read p[1] and
// p[2] without looking at count, so a packet that never came prints as 0.
struct nexus_packets {
    uint64_t p[packets_max] = {};
    int count = 0;
};

// Both text functions return before assembling when the slot count is 0, so there the only failure
// that leads to their "ERROR" text is markers_ran_out.
enum class assembly { ok, no_message, markers_ran_out };

// The slot layout of the two message ports.
struct port_layout {
    // Must stay below 32, because assemble shifts a 32-bit one by it to build the slot mask. The
    // callers pass 2 or 8 for one port and 4 or 12 for the other.
    int slot_bits;
    // Picks the marker rule in assemble: both MSEO bits of a slot, or bit 0 alone with a look at
    // the next slot.
    bool mpc55xx;
};

// Appends `bits` bits of value at the packet's bit position.
void append_bits(nexus_packets& out, int& position, uint32_t value, int bits) {
    if (out.count >= packets_max) return;
    uint64_t& p = out.p[out.count];
    // Bits past 63 are dropped, yet position still counts them, so a long packet neither wraps
    // round nor shifts by 64 or more. With 12-bit slots the sixth slot covers bits 60 to 71 and
    // only its low four are kept.
    for (int i = 0; i < bits; ++i, ++position)
        if (position < 64 && ((value >> i) & 1)) p |= uint64_t(1) << position;
}

// Fills each packet from its lowest bit up, in slot order. With 8-bit slots, 0x44 then 0x01 give
// the packet 0x144, which text_56x splits into code 4 (low six bits) and field 5.
assembly assemble(const trace_nexus_message& m, port_layout layout, nexus_packets& out) {
    if (m.count == 0) return assembly::no_message;
    const int n = m.count > trace_nexus_slots_max ? trace_nexus_slots_max : m.count;
    const uint32_t slot_mask = (1u << layout.slot_bits) - 1;
    int position = 0;
    for (int i = 0; i < n; ++i) {
        append_bits(out, position, m.mdo[i] & slot_mask, layout.slot_bits);
        const uint8_t marks = m.mseo[i] & 3;
        bool packet_end, message_end;
        if (layout.mpc55xx) {
            // Marks of 0 carry the packet on, 1 ends the packet, and 2 or 3 end the packet and the
            // message together.
            packet_end = marks != 0;
            message_end = (marks & 2) != 0;
        } else {
            packet_end = (marks & 1) != 0;
            // The end shows only as two marked slots in a row. Bit-0 marks 0,1,0,1,1 give packets
            // ending at slots 1 and 3, and slot 4 merely confirms the end, so its data is never
            // appended. If the slots stop right after a single mark, the message counts as
            // unfinished.
            message_end = packet_end && i + 1 < n && (m.mseo[i + 1] & 1);
        }
        // This comes before the message_end return so that the last packet is counted too.
        if (packet_end) {
            if (out.count < packets_max) ++out.count;
            position = 0;
        }
        if (message_end) return assembly::ok;
    }
    return assembly::markers_ran_out;
}

// Widths other than 16, 8, 4 and 2 print a single digit. Apart from 16, higher bits are cut off
// without notice: 0x12345 in 4 digits prints 2345.
void hex(std::string& s, uint64_t v, int digits) {
    char b[20];
    if (digits == 16)
        std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
    else if (digits == 8)
        std::snprintf(b, sizeof b, "%08X", unsigned(v & 0xFFFFFFFFu));
    else if (digits == 4)
        std::snprintf(b, sizeof b, "%04X", unsigned(v & 0xFFFFu));
    else if (digits == 2)
        std::snprintf(b, sizeof b, "%02X", unsigned(v & 0xFFu));
    else
        std::snprintf(b, sizeof b, "%X", unsigned(v & 0xFu));
    s += b;
}

// Byte k of the message as the port delivered it (full mode: one slot per
// byte; reduced mode: four 2-bit slots, the first in the low bits).
uint8_t message_byte(const trace_nexus_message& m, int k, bool reduced) {
    if (!reduced) return k < m.count ? uint8_t(m.mdo[k]) : 0;
    uint8_t b = 0;
    for (int j = 0; j < 4; ++j) {
        const int i = 4 * k + j;
        // Slots that never came leave zero bits. Slots 1, 2, 2, 0 build 1 + 8 + 32 = 0x29.
        if (i < m.count) b |= uint8_t((m.mdo[i] & 3) << (2 * j));
    }
    return b;
}

// `first` is the header packet with its code already shifted out by the caller, which is why the
// loop starts at packet 1. Each packet shows its low 32 bits only.
void other_packets(std::string& s, const nexus_packets& p, uint64_t first) {
    s += " OTHER PKT=";
    hex(s, first, 8);
    s += ' ';
    for (int i = 1; i < p.count; ++i) {
        hex(s, p.p[i], 8);
        s += ' ';
    }
}

// A record that continues the message of the record before it.
constexpr const char* continued_text = "(continued)";

std::string text_56x(const column_context& c, const trace_nexus_message& m) {
    std::string s;
    if (m.continues) return continued_text;
    if (m.count == 0) return s;
    // Codes 0x29 and 0x2A are read from fixed byte positions without consulting the MSEO marks, so
    // this test has to come before assemble. A first byte of 0x69 gives code 0x29 and W=01.
    const uint8_t first = message_byte(m, 0, c.reduced_port);
    const int early = first & 0x3F;
    if (early == 0x29 || early == 0x2A) {
        s += early == 0x29 ? " DT-DWAM " : " DT-DRAM ";
        s += " W=";
        hex(s, first >> 6, 2);
        s += " A=";
        // The first byte delivered is printed leftmost, so it is the most significant here, the
        // reverse of the order in assemble.
        for (int k = 1; k <= 4; ++k) hex(s, message_byte(m, k, c.reduced_port), 2);
        s += " V=";
        for (int k = 5; k <= 8; ++k) hex(s, message_byte(m, k, c.reduced_port), 2);
        return s;
    }
    nexus_packets pk;
    if (assemble(m, {c.reduced_port ? 2 : 8, false}, pk) != assembly::ok) return "ERROR";
    const int code = int(pk.p[0] & 0x3F);
    const uint64_t P = (pk.p[0] >> 6) & 0xFFFFFFFFu, P1 = pk.p[1], P2 = pk.p[2];
    s += "TCODE=";
    hex(s, uint64_t(code), 2);
    const char* sc = c.sync_count ? "S=" : "C=";
    switch (code) {
        case 1: s += " DID ID="; hex(s, P, 8); break;
        case 2: s += " OTM TID="; hex(s, P, 8); break;
        case 3: s += " PT-DBM S="; hex(s, P, 4); break;
        // The packet holds the address without its two low bits: 0x400 prints as 00001000.
        case 4: s += " PT-IBM S="; hex(s, P, 4); s += " A="; hex(s, P1 * 4, 8); break;
        case 5: s += " DT-DWM A="; hex(s, P, 8); s += " V="; hex(s, P1, 8); break;
        case 6: s += " DT-DRM A="; hex(s, P, 8); s += " V="; hex(s, P1, 8); break;
        case 8: {
            static const char* const errors[] = {" OT OVERRUN", " PT OVERRUN", " DT OVERRUN", " R/W ACCESS",
                                                 " INVALID MESSAGE", " INVALID ACCESS OPCODE",
                                                 " WATCHPOINT OVERRUN", " TRACE OVERRUN"};
            s += " ERROR";
            // The test keeps the index inside the eight-entry table; larger codes print as a
            // number.
            if (P < 8) s += errors[P];
            else hex(s, P, 4);
            break;
        }
        case 10: s += " PT-CM C="; hex(s, P, 4); break;
        case 11:
        case 12:
            s += code == 11 ? " PT-DBSM " : " PT-IBSM ";
            s += sc;
            hex(s, P, 4);
            s += " T=";
            hex(s, P1 * 4, 8);
            break;
        case 13:
        case 14:
            s += code == 13 ? " DT-DWSM C=" : " DT-DRSM C=";
            hex(s, P, 4);
            s += " A=";
            hex(s, P1, 8);
            s += " V=";
            hex(s, P2, 8);
            break;
        case 15: s += " WM S="; hex(s, P, 4); break;
        case 27: s += " PT-RFM R="; hex(s, P, 4); break;
        case 56: s += " DPA-DSDI S="; hex(s, P, 8); break;
        case 57: s += " DPA-DSDO S="; hex(s, P, 8); break;
        case 58: s += " DPA-BDMS S="; hex(s, P, 4); break;
        case 59: s += " PT-IBMCC S="; hex(s, P, 4); s += " BA="; hex(s, P1, 8); break;
        case 60:
        case 61:
            s += code == 60 ? " PT-DBSMCC" : " PT-IBSMCC";
            // With sync_count the count and address come in separate packets. Without it the
            // address shares the header packet and starts at bit 8, two bits after the code:
            // 0x123C is code 60 with BA=00000012.
            if (c.sync_count) {
                s += " S=";
                hex(s, P, 4);
                s += " BA=";
                hex(s, P1 / 4, 8);
            } else {
                s += " BA=";
                hex(s, pk.p[0] >> 8, 8);
            }
            break;
        default: other_packets(s, pk, P); break;
    }
    return s;
}

// Unlike text_56x, the header here has a four-bit source between the code and the fields, so
// fields start at bit 10, and every message goes through assemble.
std::string text_55xx(const column_context& c, const trace_nexus_message& m) {
    std::string s;
    if (m.continues) return continued_text;
    if (m.count == 0) return s;
    nexus_packets pk;
    if (assemble(m, {c.reduced_port ? 4 : 12, true}, pk) != assembly::ok) return "ERROR";
    const uint64_t p0 = pk.p[0];
    const int code = int(p0 & 0x3F);
    const unsigned source = unsigned((p0 >> 6) & 0xF);
    const uint64_t A = p0 >> 10, P1 = pk.p[1], P2 = pk.p[2];
    // The size field is three bits wide for sources 0 and 1 and two bits for the others, which
    // moves the start of the address. A = 0x23 gives size 3 and address 4 for source 0, but size 3
    // and address 8 for source 2. Only the data messages use the two values.
    const uint64_t size = source < 2 ? (A & 7) : (A & 3);
    const uint64_t address = source < 2 ? (p0 >> 13) : (A / 4);
    s += "TCODE=";
    hex(s, uint64_t(code), 2);
    s += " SPI=";
    hex(s, source, 1);
    // Shared by the four data messages. The value prints all 64 bits of the second packet, the
    // address only its low 32.
    auto data = [&](const char* name) {
        s += name;
        hex(s, size, 4);
        s += " A=";
        hex(s, address, 8);
        s += " V=";
        hex(s, P1, 16);
    };
    switch (code) {
        case 0: s += " DSM DS="; hex(s, A & 0xFF, 4); break;
        case 2: s += " OTM TID="; hex(s, A, 8); break;
        case 3: s += " PT-DBM S="; hex(s, A, 4); break;
        case 4: s += " PT-IBM S="; hex(s, A, 4); s += " A="; hex(s, P1, 8); break;
        case 5: data(" DT-DWM S="); break;
        case 6: data(" DT-DRM S="); break;
        case 8: s += " ERRORCODE="; hex(s, A, 4); break;
        case 11: s += " PT-DBSM S="; hex(s, A, 4); s += " T="; hex(s, P1, 8); break;
        case 12: s += " PT-IBSM S="; hex(s, A, 4); s += " T="; hex(s, P1, 8); break;
        case 13: data(" DT-DWSM S="); break;
        case 14: data(" DT-DRSM S="); break;
        case 15: s += " WHM S="; hex(s, A, 4); break;
        case 20: s += " PROM D="; hex(s, A, 4); s += " V="; hex(s, A >> 16, 4); break;
        case 27: s += " RFM R="; hex(s, A & 0xF, 4); s += " H="; hex(s, p0 >> 14, 8); break;
        case 28:
        case 29:
            s += code == 28 ? " PT-IBHM S=" : " PT-IBHSM S=";
            hex(s, A, 4);
            s += " T=";
            hex(s, P1, 8);
            s += " H=";
            hex(s, P2, 8);
            break;
        case 33:
            s += " PT-PTCM E=";
            hex(s, A & 0xF, 4);
            s += " S=";
            hex(s, (A >> 4) & 0xFF, 4);
            s += " H=";
            hex(s, P1, 8);
            break;
        case 58:
            s += " PT-CSSM C=";
            // Fields are packed from the low end, five bits of C and then eight of S: A = 0x43
            // prints C=0003 and S=0002.
            hex(s, A & 0x1F, 4);
            s += " S=";
            hex(s, (A >> 5) & 0xFF, 4);
            s += " T=";
            hex(s, P1, 8);
            s += " H=";
            hex(s, P2, 8);
            break;
        case 59:
            s += " PT-CTEM C=";
            hex(s, A & 0x1F, 4);
            s += " T=";
            hex(s, (A >> 5) & 0x3FFF, 4);
            break;
        case 60: s += " CRWM C="; hex(s, A & 0x1F, 4); break;
        default: other_packets(s, pk, A); break;
    }
    return s;
}

}  // namespace

// Gives the same text as the two print functions below, including the empty string for a record
// with no slots that is not a continuation.
std::string nexus_message_text(const column_context& c, const trace_record& r, bool mpc55xx) {
    return mpc55xx ? text_55xx(c, r.message) : text_56x(c, r.message);
}

void print_nexus_message_56x(const column_context& c, const trace_record& r, const trace_list_item&,
                             const column_line&) {
    const std::string s = text_56x(c, r.message);
    // An empty text means the record carries no message, and nothing is written for it.
    if (!s.empty()) out_text(s.data(), int(s.size()));
}

void print_nexus_message_55xx(const column_context& c, const trace_record& r, const trace_list_item&,
                              const column_line&) {
    const std::string s = text_55xx(c, r.message);
    if (!s.empty()) out_text(s.data(), int(s.size()));
}

}  // namespace ksx
