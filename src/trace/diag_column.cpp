// The DIAG column: the raw content of a record as the trace hardware
// delivered it, laid out by the kind of raw sample and the hardware type.
#include <cstdio>
#include <cstring>
#include <string>

#include "screen/win_output.h"
#include "trace/channel_columns.h"

namespace ksx {

namespace {

// Two upper-case digits, high half first: 0x3C becomes "3C". Leading zeros stay, so a byte takes
// two characters whatever its value.
void byte_hex(std::string& s, uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    s += digits[b >> 4];
    s += digits[b & 15];
}

// The range includes both ends, and a blank follows each byte, the last one too: 0 to 7 gives
// eight bytes in 24 characters.
void bytes(std::string& s, const uint8_t* p, int from, int to) {
    for (int i = from; i <= to; ++i) {
        byte_hex(s, p[i]);
        s += ' ';
    }
}

void time_hex(std::string& s, int64_t t) {
    char b[20];
    // Sixteen digits and the terminator fit the 20 characters. The cast shows a negative time as
    // its two's complement, so -1 prints as sixteen F.
    std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(t));
    s += b;
}

// The bus-trace template of hardware type 0: each label is followed by its
// field's hexadecimal digits; the text is 113 characters long.
constexpr int type0_length = 113;

std::string type0(const trace_record& r) {
    auto byte_at = [&](int i) { return trace_record_byte(r, unsigned(i)); };
    std::string s = "CNTL:";
    byte_hex(s, byte_at(0));
    s += ' ';
    byte_hex(s, byte_at(1));
    const struct {
        const char* label;
        int index;
    } singles[] = {{" CYCLE:", 2}, {" BANK:", 3}, {" XT:", 4}, {" TST:", 5}, {" LVL:", 6}, {" FLAG:", 7}};
    for (const auto& f : singles) {
        s += f.label;
        byte_hex(s, byte_at(f.index));
    }
    s += " DATA:";
    byte_hex(s, byte_at(8));
    byte_hex(s, byte_at(9));
    s += " ADDR:";
    // Highest byte first, without gaps: offset 0x12345678 reads 12345678. Hardware type 1 prints
    // the same field lowest byte first, as 78 56 34 12.
    for (int i = 3; i >= 0; --i) byte_hex(s, uint8_t(r.address.offset >> (8 * i)));
    s += " EXT:";
    byte_hex(s, uint8_t(r.extension >> 8));
    byte_hex(s, uint8_t(r.extension));
    s += " TSU:";
    time_hex(s, r.time);
    s += " TX:";
    // The pieces above already come to 113 characters: 10 for CNTL, 45 for the six single fields,
    // 10 for DATA, 14 for ADDR, 9 for EXT, 21 for TSU and 4 for TX. After a change to a label or
    // field, resize would cut or pad the text unless type0_length follows.
    s.resize(type0_length, ' ');
    for (int i = 0; i < 6; ++i) {
        byte_hex(s, trace_record_byte(r, unsigned(i)));
        s += ' ';
    }
    s += "PORT:";
    bytes(s, r.samples, 0, 7);
    return s;
}

}  // namespace

std::string diag_record_text(const column_context& c, const trace_record& r) {
    std::string s;
    const uint8_t* raw = r.samples;
    // The low four bits of the cycle source are tested before the hardware type, so a decoded
    // record has its own layout on whatever hardware. The closing time is added after each layout.
    const int source = r.cycle_source & 0x0F;
    if (source == tcs_decoded_raw) {
        s += "RAW:";
        bytes(s, raw, 0, 31);
        s += " CLK:";
        bytes(s, raw, 32, 33);
        s += " CTL:";
        for (int i = 0; i < 4; ++i) {
            byte_hex(s, trace_record_byte(r, unsigned(i)));
            s += ' ';
        }
    } else if (source == tcs_decoded_data) {
        s += "DATA:";
        bytes(s, raw, 0, 7);
        s += " TS:";
        bytes(s, raw, 8, 11);
    } else {
        switch (c.hardware_type) {
            case 0: s += type0(r); break;
            case 1: {
                s += "DATA:";
                bytes(s, r.bus_data, 0, 7);
                s += "ADDR:";
                for (int i = 0; i < 4; ++i) {
                    byte_hex(s, uint8_t(r.address.offset >> (8 * i)));
                    s += ' ';
                }
                // The table gives the printing order, which is not the byte order in the record:
                // byte 3 comes fourth, after bytes 2, 4 and 5.
                const struct {
                    const char* label;
                    unsigned index;
                } fields[] = {{"ST:", 2}, {"XT:", 4}, {"AC:", 5}, {"BE:", 3}, {"ET:", 6}};
                for (const auto& f : fields) {
                    s += f.label;
                    byte_hex(s, trace_record_byte(r, f.index));
                    s += ' ';
                }
                if (c.port_extension) {
                    s += "PO:";
                    bytes(s, raw, 0, 23);
                }
                break;
            }
            case 4:
            case 5:
                s += "A:";
                bytes(s, raw, 0, 4);
                s += " B:";
                bytes(s, raw, 5, 9);
                s += " C:";
                bytes(s, raw, 10, 10);
                s += " D:";
                bytes(s, raw, 11, 11);
                // Type 5 repeats the four fields 16 bytes further on: A at 0 to 4 gives A2 at 16
                // to 20, and D at 11 gives D2 at 27.
                if (c.hardware_type == 5) {
                    s += "      A2:";
                    bytes(s, raw, 16, 20);
                    s += " B2:";
                    bytes(s, raw, 21, 25);
                    s += " C2:";
                    bytes(s, raw, 26, 26);
                    s += " D2:";
                    bytes(s, raw, 27, 27);
                }
                break;
            case 7:
                s += "RAW:";
                bytes(s, raw, 0, 11);
                break;
            default:
                s += "RAW:";
                for (int g = 0; g < 4; ++g) {
                    // A group already ends with a blank, so this one widens the gap to two. Group
                    // 2 covers bytes 10 to 14.
                    if (g) s += ' ';
                    bytes(s, raw, 5 * g, 5 * g + 4);
                }
                break;
        }
    }
    s += " TSU:";
    time_hex(s, r.time);
    return s;
}

void print_diag_record(const column_context& c, const trace_record& r, const trace_list_item&, const column_line&) {
    const std::string s = diag_record_text(c, r);
    out_text(s.data(), int(s.size()));
}

}  // namespace ksx
