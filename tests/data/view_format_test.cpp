// Value formats of the memory views against Python: every plain format and
// width, IEEE and IEEEDBL, over random bytes in both byte orders (struct,
// oct, bin and repr of one python3 run), the "%" syntax, bad-byte texts and
// the set-here texts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/view_format.h"

namespace ksx::test {
namespace {

// One input given to both the C++ formatter and the Python oracle. Both must read the same bytes
// in the same order, so the bytes are kept as they lie in memory and not as a number.
struct sample {
    // The unit size in bytes sits from bit 12 up and the format code below it: 0x8102 is code
    // 0x102 with 8 bytes.
    uint32_t format;
    // 0 is big-endian, 1 little-endian; the oracle uses it as an index into ["big", "little"].
    int order;
    std::vector<uint8_t> bytes;
};

// Two digits per byte in memory order, the form bytes.fromhex in the oracle reads back; the buffer
// holds two digits and the terminator.
std::string hex_of(const std::vector<uint8_t>& b) {
    std::string s;
    char c[3];
    for (uint8_t x : b) {
        std::snprintf(c, sizeof c, "%02x", x);
        s += c;
    }
    return s;
}

// Python's view of each sample, one line each.
const char* oracle = R"(import sys, struct
def fmt(code, size, order, b):
    v = int.from_bytes(b, order)
    if code == 0 or code == 7:
        t = "%X" % v
        return ("0" + t) if t[0] >= "A" else t
    if code == 1:
        return "'" + "".join(chr(x) if 0x20 <= x < 0x7F else "." for x in b) + "'"
    if code == 2:
        return str(v - (1 << (8 * size)) if v >> (8 * size - 1) else v)
    if code == 5:
        return str(v)
    if code == 8:
        digits = {1: 3, 2: 6, 3: 11, 4: 11}.get(size)
        if digits:
            return oct(v)[2:].rjust(digits, "0")
        return oct(v >> 63)[2:].rjust(3, "0") + oct(v & ((1 << 63) - 1))[2:].rjust(21, "0")
    if code == 3:
        return "".join(bin(x)[2:].rjust(8, "0") for x in b)
    if code == 0x101:
        return repr(struct.unpack((">" if order == "big" else "<") + "f", b)[0])
    if code == 0x102:
        return repr(struct.unpack((">" if order == "big" else "<") + "d", b)[0])
for line in sys.stdin:
    code, size, order, h = line.split()
    print(fmt(int(code), int(size), ["big", "little"][int(order)], bytes.fromhex(h)))
)";

// Samples go to Python one per line and come back one line each in the same order, so the position
// alone pairs an answer with its sample. Nothing may add, drop or split a line.
TEST(view_format, plain_formats_and_ieee_equal_python) {
    // The fixed seed gives the same bytes in each run, so a failing sample can be reproduced.
    std::mt19937 rng(117);
    std::vector<sample> samples;
    // The values must be codes that fmt in the oracle has a branch for; for another one Python
    // would print "None".
    const uint32_t codes[] = {vf_hex, vf_ascii, vf_decimal, vf_decimalu, vf_octal, vf_binary, vf_symbol};
    for (uint32_t code : codes)
        for (int size : {1, 2, 3, 4, 6, 8})
            for (int k = 0; k < 6; ++k) {
                // Decimal (2) with size 4 becomes 0x4002. The byte order alternates with k.
                sample s{code | uint32_t(size) << 12, k & 1, std::vector<uint8_t>(size_t(size))};
                for (uint8_t& b : s.bytes) b = uint8_t(rng());
                if (k == 2) s.bytes.assign(size_t(size), 0xFF);  // all ones: -1, the top octal group
                // Zero shows the padding: one byte is "0" in hex but "000" in octal.
                if (k == 3) s.bytes.assign(size_t(size), 0);
                samples.push_back(s);
            }
    for (int k = 0; k < 20; ++k) {
        sample f{0x4101, k & 1, std::vector<uint8_t>(4)}, g{0x8102, k & 1, std::vector<uint8_t>(8)};
        for (uint8_t& b : f.bytes) b = uint8_t(rng());
        for (uint8_t& b : g.bytes) b = uint8_t(rng());
        // Keep to finite values (NaN and infinity texts are our own).
        f.bytes[f.order ? 3 : 0] &= 0xBF;
        // Clears the top exponent bit, which is in the last byte when little-endian and in the
        // first otherwise. The exponent can then not be all ones, and the magnitude stays below 2.
        g.bytes[g.order ? 7 : 0] &= 0xBF;
        samples.push_back(f);
        samples.push_back(g);
    }
    // mkstemp writes the final name over the X's, so this must be a writable array; the command
    // and the removal use it later.
    char script[] = "/tmp/ksx_view_formatXXXXXX";
    const int fd = mkstemp(script);
    ASSERT_GE(fd, 0);
    FILE* sf = fdopen(fd, "w");
    std::fputs(oracle, sf);
    std::fclose(sf);
    char input[] = "/tmp/ksx_view_inputXXXXXX";
    const int fi = mkstemp(input);
    ASSERT_GE(fi, 0);
    FILE* in = fdopen(fi, "w");
    for (const sample& s : samples) {
        // Drops the size but keeps the float flag: 0x4101 becomes 0x101, sent as decimal 257.
        const uint32_t code = s.format & 0xFFF;
        std::fprintf(in, "%u %d %d %s\n", code, view_unit_size(s.format), s.order, hex_of(s.bytes).c_str());
    }
    // Closing flushes the buffered lines; Python started before this could see a truncated input.
    std::fclose(in);
    const std::string cmd = std::string("python3 ") + script + " < " + input;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256];
    size_t i = 0;
    int float_mismatch = 0;
    // The longest answer is 64 binary digits, well within the buffer, so fgets does not split a
    // line. The index check guards against surplus output.
    while (std::fgets(line, sizeof line, p) && i < samples.size()) {
        std::string want = line;
        want.erase(want.find_last_not_of("\n") + 1);
        const sample& s = samples[i++];
        const std::string got = view_value_text(s.format, s.bytes.data(), view_unit_size(s.format), s.order);
        if (s.format & vf_float) {
            // Python writes the shortest round-trip text; ours has the
            // format's own digits (7 for single, 16 for double): equal
            // within the last digit written.
            const double a = std::strtod(got.c_str(), nullptr), b = std::strtod(want.c_str(), nullptr);
            const bool single = (s.format & 0xFF) == 1;
            // The bound is relative, so tiny values are held to the same number of digits as large
            // ones.
            if (std::fabs(a - b) > (single ? 1e-6 : 1e-15) * std::fabs(b)) {
                ++float_mismatch;
                ADD_FAILURE() << hex_of(s.bytes) << " order " << s.order << ": " << got << " python " << want;
            }
        } else {
            EXPECT_EQ(got, want) << std::hex << s.format << " " << hex_of(s.bytes) << " order " << s.order;
        }
    }
    // Waits for Python to end before its files are removed.
    pclose(p);
    std::remove(script);
    std::remove(input);
    // Fails when Python is absent or stops early; without it, a loop that compared nothing would
    // pass.
    EXPECT_EQ(i, samples.size());
    EXPECT_EQ(float_mismatch, 0);
}

TEST(view_format, syntax_bad_bytes_and_set_here) {
    struct row {
        const char* text;
        bool numeric;
        // Characters consumed, or -1 when the text is refused; the format is compared for accepted
        // rows alone.
        int used;
        uint32_t format;
    };
    // A width fills the size bits and a keyword the code, so "Long" alone is 0x4000 and "HEX"
    // alone 0. IEEE names bring their own size. With numeric set, OCTAL and VAR are refused.
    for (const row& r : {row{"Decimal.Word", false, 12, 0x2002}, row{"D.W", false, 3, 0x2002},
                         row{"HEX", false, 3, 0x0}, row{"Long", false, 4, 0x4000}, row{"F.IEEE", false, 6, 0x4101},
                         row{"FLOAT.IEEEDBL", false, 13, 0x8102}, row{"BIN.B", false, 5, 0x1003},
                         row{"DU.DEF", false, 6, 0x5}, row{"OCTAL", true, -1, 0}, row{"VAR", true, -1, 0},
                         row{"Junk", false, -1, 0}}) {
        uint32_t f = 0;
        EXPECT_EQ(view_parse_format(r.text, r.numeric, &f), r.used) << r.text;
        if (r.used > 0) {
            EXPECT_EQ(f, r.format) << r.text;
        }
    }
    const uint8_t fffe[] = {0xFF, 0xFE};
    EXPECT_EQ(view_value_text(0x2002, fffe, 2, 0), "-2");
    // The pointer passed is the status of the first byte shown, so status + 1 pairs 0xFF with 16.
    // The error text then replaces the value.
    const uint8_t status[] = {1, 16, 17, 37};
    EXPECT_EQ(view_value_text(0x1000, fffe, 1, 0, status + 1), "BUSERR");
    EXPECT_EQ(view_value_text(0x1000, fffe, 1, 0, status + 2), "DTACKERR");
    EXPECT_EQ(view_value_text(0x1000, fffe, 1, 0, status + 3), "???");
    // Float formats beyond IEEE, in either byte order; a width that is not
    // the format's shows no float.
    const uint8_t pdp_be[] = {0x00, 0x00, 0x40, 0x80}, pdp_le[] = {0x80, 0x40, 0x00, 0x00};
    // The second array is the first one fully reversed: order 1 swaps all four bytes, not just
    // those within a half.
    EXPECT_EQ(view_value_text(0x4109, pdp_be, 4, 0), "1.0");
    EXPECT_EQ(view_value_text(0x4109, pdp_le, 4, 1), "1.0");
    // 0xC000 is -16384 as a signed 16-bit number, and -16384 / 32768 = -0.5.
    const uint8_t half[] = {0xC0, 0x00};
    EXPECT_EQ(view_value_text(0x2112, half, 2, 0), "-0.5");
    // 0x0016E360 is 1500000, which in millionths is 1.5.
    const uint8_t micro[] = {0x00, 0x16, 0xE3, 0x60};
    EXPECT_EQ(view_value_text(0x411D, micro, 4, 0), "1.5");
    // Low byte 0x12 is the two-byte format used for -0.5 above; with size 4 it is refused rather
    // than decoded from part of the bytes.
    EXPECT_EQ(view_value_text(0x4112, micro, 4, 0), "no float");
    struct here {
        uint32_t format;
        const char* want;
    };
    // For plain numbers the size alone picks the suffix: 0x4005 gives %L and its code is lost.
    // Codes 1 and 6 give none, even with a size set. Floats go by the low byte, so 0xA10D gives
    // %F.IX10.
    for (const here& h : {here{0x1001, "D.S D:0x10 "}, here{0x6, "D.S D:0x10 "}, here{0x1000, "D.S D:0x10 %B "},
                          here{0x2002, "D.S D:0x10 %W "}, here{0x3000, "D.S D:0x10 %TB "},
                          here{0x4005, "D.S D:0x10 %L "}, here{0x6000, "D.S D:0x10 %TW "},
                          here{0x8008, "D.S D:0x10 %Q "}, here{0x4101, "D.S D:0x10 %F.I "},
                          here{0x8102, "D.S D:0x10 %F.ID "}, here{0xA10D, "D.S D:0x10 %F.IX10 "},
                          here{0x4119, "D.S D:0x10 %F.F16 "}}) {
        EXPECT_EQ(view_set_here_text(h.format, "D:0x10"), h.want) << std::hex << h.format;
    }
}

}  // namespace
}  // namespace ksx::test
