// Access-class names, the text forms of addresses and ranges in every space
// mode, the two resolvers, the unit conversions of register spaces and the
// tracking addresses.
#include "debug/address_classes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ksx::test {
namespace {

// Builds an address from a class word and an offset. The class word also carries flag bits at the
// top and the space number in its low bits, as in class_p | 0x12. The offset is taken as the
// internal byte offset, so a test for SPR 272 has to pass 272 * 4.
address_value adr(uint32_t cls, uint32_t offset) {
    address_value a;
    a.kind = adr_kind_std;
    a.offset = offset;
    a.mode = cls;
    return a;
}

// Checks the returned length against the terminated text in the buffer, so a formatter has to end
// the string and leave the terminator out of its count. EXPECT is used instead of ASSERT because
// the helper must still return a string.
std::string column(address_settings& s, const address_value& a) {
    char buf[address_text_max];
    const int n = format_address_column(s, buf, a);
    EXPECT_EQ(size_t(n), std::string(buf).size());
    return buf;
}

std::string text(address_settings& s, const address_value& a) {
    char buf[address_text_max];
    const int n = format_address(s, buf, a);
    EXPECT_EQ(size_t(n), std::string(buf).size());
    return buf;
}

std::string range_column(address_settings& s, const address_value& a, const address_value& b) {
    char buf[address_text_max];
    const int n = format_address_range_column(s, buf, a, b);
    EXPECT_EQ(size_t(n), std::string(buf).size());
    return buf;
}

// Compares the text only: unlike the three helpers above, it does not look at the returned length.
std::string range_text(address_settings& s, const address_value& a, const address_value& b) {
    char buf[address_text_max];
    format_address_range(s, buf, a, b);
    return buf;
}

// Every row of the name table: the class as listed, with E, with A, with both.
TEST(AddressClasses, NamesOfEveryClassInItsFourForms) {
    const struct {
        uint32_t cls;
        const char *plain, *e, *a, *ea;
    } rows[] = {
        {0x11000000, "SP:", "ESP:", "ASP:", "EA:"},   {0x11080000, "UP:", "EUP:", "AUP:", "EA:"},
        {0x11100000, "P:", "EP:", "AP:", "EAP:"},     {0x11200000, "SF:", "ESF:", "AF:", "EAF:"},
        {0x11280000, "UF:", "EUF:", "AF:", "EAF:"},   {0x11300000, "F:", "EF:", "AF:", "EAF:"},
        {0x11400000, "SV:", "ESV:", "AV:", "EAV:"},   {0x11480000, "UV:", "EUV:", "AV:", "EAV:"},
        {0x11500000, "V:", "EV:", "AV:", "EAV:"},     {0x21000000, "SD:", "ESD:", "ASD:", "EA:"},
        {0x21200000, "SD:", "ESD:", "ASD:", "EAF:"},  {0x21400000, "SD:", "ESD:", "ASD:", "EAV:"},
        {0x21080000, "UD:", "EUD:", "AUD:", "EA:"},   {0x21280000, "UD:", "EUD:", "AUD:", "EAF:"},
        {0x21480000, "UD:", "EUD:", "AUD:", "EAV:"},  {0x21100000, "D:", "ED:", "AD:", "EAD:"},
        {0x21300000, "D:", "ED:", "AD:", "EAF:"},     {0x21500000, "D:", "ED:", "AD:", "EAV:"},
        {0x00010000, "SPR:", "E:", "A:", "EA:"},      {0x00020000, "DCR:", "E:", "A:", "EA:"},
        {0x00040000, "IC:", "EIC:", "AIC:", "EAIC:"}, {0x00050000, "DC:", "EDC:", "ADC:", "EADC:"},
        {0x00060000, "NC:", "ENC:", "ANC:", "EANC:"}, {0x11070000, "CP:", "E:", "A:", "EA:"},
        {0x000B0000, "J:", "EJ:", "A:", "EA:"},       {0x000D0000, "L2:", "E:", "AL2:", "EAL2:"},
        {0x000E0000, "VM:", "E:", "AVM:", "EA:"},     {0x000F0000, "USR:", "E:", "A:", "EA:"},
        {0x00810000, "PMR:", "E:", "A:", "EA:"},      {0x00820000, "DBG:", "EDBG:", "A:", "EA:"},
        {0x008C0000, "TLB:", "E:", "A:", "EA:"},
        // Fallbacks by the bits.
        {0x00000000, "C:", "E:", "A:", "EA:"},        {0x3F100000, "C:", "E:", "A:", "EA:"},
        {0x31100000, "C:", "E:", "A:", "EA:"},        {0x39100000, "C:", "E:", "A:", "EA:"},
        {0x3F300000, "F:", "EF:", "AF:", "EAF:"},     {0x3F500000, "V:", "EV:", "AV:", "EAV:"},
    };
    address_settings s;
    for (const auto& r : rows) {
        // The order must match names below: no flag, E, A, then both. For class 0x11100000 that
        // gives "P:", "EP:", "AP:" and "EAP:".
        const uint32_t forms[] = {r.cls, r.cls | acc_runtime, r.cls | acc_absolute, r.cls | acc_runtime | acc_absolute};
        const char* names[] = {r.plain, r.e, r.a, r.ea};
        for (int k = 0; k < 4; ++k) {
            char buf[16];
            const int n = format_access_class_name(s, buf, forms[k]);
            EXPECT_STREQ(buf, names[k]) << std::hex << forms[k];
            EXPECT_EQ(n, int(std::strlen(names[k])));
            // The field is the name right-aligned in five characters; the
            // space number never changes it.
            const std::string field = access_class_name(s, forms[k] | 0x1234);
            // Stops here on a wrong size because the substr below would throw if its start lay
            // beyond the end. For "P:" the field is three blanks and the name, so the name is
            // looked for at 5 - 2 = 3.
            ASSERT_EQ(field.size(), 5u);
            EXPECT_EQ(field.substr(5 - std::strlen(names[k])), names[k]);
            EXPECT_EQ(field.find_first_not_of(' '), 5 - std::strlen(names[k]));
        }
    }
}

// The column has room for four characters, one less than the field. "   P:" only loses a blank,
// but a name that fills the field loses its E: "EAIC:" becomes "AIC:", and "EDBG:" becomes "DBG:",
// the same as the plain name.
TEST(AddressClasses, ColumnNameDropsTheFirstCharacterOfTheField) {
    address_settings s;
    const struct {
        uint32_t cls;
        const char* name;
    } cases[] = {{0x80820000, "DBG:"}, {0xC0040000, "AIC:"}, {0xC0050000, "ADC:"}, {0xC0060000, "ANC:"},
                 {0xC00D0000, "AL2:"}, {0x11100000, "  P:"}, {0x00010000, "SPR:"}};
    for (const auto& c : cases) {
        char buf[8];
        EXPECT_EQ(access_class_column_name(s, buf, c.cls), 4);
        EXPECT_STREQ(buf, c.name) << std::hex << c.cls;
    }
    // In command text the E form of DBG is written whole.
    EXPECT_EQ(text(s, adr(0x80820000, 0x40)), "EDBG:0x10");
}

// A formatter's cache gives the name of the class it is asked about, not
// the last one, whatever the order.
TEST(AddressClasses, CachedNamesFollowEveryChangeOfClass) {
    // One settings object has to serve the whole sequence, since a new one per step could not hold
    // a stale name. The steps change the space number alone (0x11100005), the top bit alone
    // (0x91100000) and the class itself, and they return to P: after each other name.
    address_settings s;
    const uint32_t sequence[] = {0x11100000, 0x11100005, 0x21100000, 0x11100000, 0x91100000, 0x00010000, 0x11100000};
    const char* expected[] = {"P:", "P:", "D:", "P:", "EP:", "SPR:", "P:"};
    for (size_t i = 0; i < std::size(sequence); ++i) {
        char buf[16];
        format_access_class_name(s, buf, sequence[i]);
        EXPECT_STREQ(buf, expected[i]) << i;
        // The command text goes through the same settings object right after the direct call, so
        // both paths have to agree on the name. Only the start is compared, as the offset follows
        // it.
        EXPECT_EQ(text(s, adr(sequence[i], 0)).substr(0, std::strlen(expected[i])), expected[i]) << i;
    }
}

TEST(AddressClasses, ColumnAndTextFormsInSpaceModesZeroAndOne) {
    // Modes 0 and 1 must give identical texts: neither shows the space number, so the 0x12 in the
    // class word leaves no trace in the output.
    for (int mode : {0, 1}) {
        address_settings s;
        address_space_mode_set(s, mode);
        // Twelve is four characters of name plus eight hex digits. The range column adds "--" and
        // eight more digits, which makes 22.
        EXPECT_EQ(s.column_width, 12);
        EXPECT_EQ(s.range_column_width, 22);
        EXPECT_EQ(column(s, adr(class_p | 0x12, 0x1000)), "  P:00001000");
        EXPECT_EQ(text(s, adr(class_p | 0x12, 0x1000)), "P:0x1000");
        // Register spaces are stored in bytes and shown in registers: 272 * 4 = 0x440 bytes is
        // printed as 0x110.
        EXPECT_EQ(column(s, adr(class_spr, 272 * 4)), "SPR:00000110");
        EXPECT_EQ(text(s, adr(class_spr, 272 * 4)), "SPR:0x110");
        EXPECT_EQ(text(s, adr(class_spr, 4)), "SPR:0x1");
        EXPECT_EQ(range_column(s, adr(class_d, 0x100), adr(class_d, 0x1FF)), "  D:00000100--000001FF");
        EXPECT_EQ(range_text(s, adr(class_d, 0x100), adr(class_d, 0x1FF)), "D:0x100--0x1FF");
        // Bytes 4 to 11 are registers 1 and 2. The end is the last byte of its register, and 11 /
        // 4 gives 2.
        EXPECT_EQ(range_text(s, adr(class_spr, 4), adr(class_spr, 11)), "SPR:0x1--0x2");
        // An absolute address on a processor with several absolute spaces.
        const address_value abs = adr(0x7F100001, 0x1000);
        EXPECT_EQ(column(s, abs), "  A:00001000");
        EXPECT_EQ(text(s, abs), "A:0x1000");
        // With this flag set, the low digit of the class word is shown as the number of the
        // absolute space. In the column, "A:1:" takes the place of "  A:", so the width stays 12
        // and the range stays 22.
        s.cpu_absolute_spaces = true;
        EXPECT_EQ(column(s, abs), "A:1:00001000");
        EXPECT_EQ(column(s, adr(0x7F10000B, 0x1000)), "A:B:00001000");
        EXPECT_EQ(text(s, adr(0x7F100001, 0x8000)), "A:0x1:0x8000");
        EXPECT_EQ(range_column(s, abs, adr(0x7F100001, 0x1FFF)).size(), 22u);
    }
}

TEST(AddressClasses, ColumnAndTextFormsInSpaceModesTwoAndThree) {
    for (int mode : {2, 3}) {
        address_settings s;
        address_space_mode_set(s, mode);
        // The space number adds four digits and a colon: 4 + 5 + 8 = 17 characters, and 17 + 2 + 8
        // = 27 for a range.
        EXPECT_EQ(s.column_width, 17);
        EXPECT_EQ(s.range_column_width, 27);
        EXPECT_EQ(column(s, adr(class_p | 0x12, 0x1000)), "  P:0012:00001000");
        EXPECT_EQ(text(s, adr(class_p | 0x12, 0x1000)), "P:0x12:0x1000");
        // SPR has no space number even if the class word holds one. The name moves right by the
        // five free characters, so the offsets still line up with those of numbered classes.
        EXPECT_EQ(column(s, adr(class_spr | 0x12, 272 * 4)), "     SPR:00000110");
        EXPECT_EQ(text(s, adr(class_spr | 0x12, 272 * 4)), "SPR:0x110");
        EXPECT_EQ(column(s, adr(0x7F100003, 0x10)), "       A:00000010");
        const std::string r = range_column(s, adr(class_d | 7, 0x100), adr(class_d | 7, 0x1FF));
        EXPECT_EQ(r, "  D:0007:00000100--000001FF");
        // The dashes have to start at column_width, directly after the first address.
        EXPECT_EQ(r.substr(17, 2), "--");
        // Cores whose code-compression class carries a page number: only
        // that class shows one.
        s.cpu_cp_numbered = true;
        // Only the low byte counts as the page: 0x1234 is shown as 0034 in the column and as 0x34
        // in the text. The flag also takes the space number away from P:, although the space mode
        // is unchanged.
        EXPECT_EQ(column(s, adr(class_cp | 0x1234, 0x20)), " CP:0034:00000020");
        EXPECT_EQ(text(s, adr(class_cp | 0x1234, 0x20)), "CP:0x34:0x20");
        EXPECT_EQ(column(s, adr(class_p | 0x12, 0x1000)), "       P:00001000");
        EXPECT_EQ(text(s, adr(class_p | 0x12, 0x1000)), "P:0x1000");
    }
}

TEST(AddressClasses, SymbolicFormFallsBackToCommandText) {
    address_settings s;
    std::string out;
    // The last argument chooses between a single address and a range; the end address is passed in
    // both cases. The result is the length of the text, 7 for "P:0x100".
    EXPECT_EQ(format_address_symbolic(s, out, adr(class_p, 0x100), adr(class_p, 0x100), false), 7);
    EXPECT_EQ(out, "P:0x100");
    format_address_symbolic(s, out, adr(class_p, 0x100), adr(class_p, 0x1FF), true);
    EXPECT_EQ(out, "P:0x100--0x1FF");
    // With symbols at the addresses.
    s.symbols = {[](void*, const address_value& a, std::string& name) {
                     // The lookup knows just the two ends of the range 0x100 to 0x1FF and returns
                     // false for other offsets, which is what makes the formatter fall back.
                     if (a.offset == 0x100) name = "main";
                     else if (a.offset == 0x1FF) name = "main_end";
                     else return false;
                     return true;
                 },
                 nullptr};
    format_address_symbolic(s, out, adr(class_p, 0x100), adr(class_p, 0x1FF), true);
    EXPECT_EQ(out, "(main)--(main_end)");
    // Names are used for both ends or for neither: 0x100 is still "main", but 0x200 has no name,
    // so the whole range is written in numbers.
    format_address_symbolic(s, out, adr(class_p, 0x100), adr(class_p, 0x200), true);
    EXPECT_EQ(out, "P:0x100--0x200") << "one name missing";
    // The lookup stays installed and would still find "main"; the switch alone brings the numeric
    // form back.
    s.symbolic_output = false;
    format_address_symbolic(s, out, adr(class_p, 0x100), adr(class_p, 0x100), false);
    EXPECT_EQ(out, "P:0x100");
}

// --- resolution -----------------------------------------------------------------------

constexpr uint32_t user_p = 0x11080000, super_p = 0x11000000, user_d = 0x21080000, super_d = 0x21000000;

TEST(AddressClasses, ProgramClassResolution) {
    // The two defaults differ in privilege and in variant, so a result shows which one it was
    // built from: P is user with variant V, D is supervisor without a variant.
    const uint32_t P = user_p | acc_variant_v, D = super_d;
    const struct {
        uint32_t in, out;
    } cases[] = {
        {0x11300000, user_p | acc_variant_f}, {0x3F300000, user_p | acc_variant_f},
        {0x11500000, user_p | acc_variant_v}, {0x3F500000, user_p | acc_variant_v},
        {0x31100000, 0x11080000 | acc_variant_v}, {0x39100000, 0x11000000 | acc_variant_v},
        {0x31300000, 0x11280000}, {0x31500000, 0x11480000}, {0x39300000, 0x11200000}, {0x39500000, 0x11400000},
        {0x21100000, super_d}, {0x21300000, super_d | acc_variant_f}, {0x21500000, super_d | acc_variant_v},
        {0x3F100000, P}, {0x00000000, P}, {0x00100000, P}, {0x11100000, P},
        // Kept: bits 30-31 and the space number.
        {0xC0100007, 0xC0000007 | P}, {0x11100042, P | 0x42},
        // Explicit classes stay.
        {0x11000000, 0x11000000}, {0x21080000, 0x21080000}, {0x00010000, 0x00010000}, {0x00820000, 0x00820000},
    };
    for (const auto& c : cases) {
        address_value a = adr(c.in, 0x100);
        // The defaults carry space numbers of their own, 0x55 and 0x66, which must not reach the
        // result. For 0xC0100007 the top two bits and space 7 come from the address and the rest
        // from P.
        resolve_program_class(a, P | 0x55, D | 0x66);
        EXPECT_EQ(a.mode, c.out) << std::hex << c.in;
        EXPECT_EQ(a.offset, 0x100u);
    }
    // The generic class stays generic when the program class is the
    // code-compression group.
    address_value a = adr(0x3F100000, 0);
    // 0x3F100000 is left as it is here, while the plain P: class below takes on the
    // code-compression class. The 3 in the default is dropped there too, because the address has
    // space 0.
    resolve_program_class(a, class_cp | 3, D);
    EXPECT_EQ(a.mode, 0x3F100000u);
    a = adr(0x11100000, 0);
    resolve_program_class(a, class_cp | 3, D);
    EXPECT_EQ(a.mode, class_cp);
}

// Here the generic classes fall to the data side: 0x00000000 and 0x3F100000 become user_d. A class
// that already says program, such as 0x11100000, still resolves through P. The F and V forms of
// 0x31 and 0x39 end in the plain data class, whereas 0x3F300000 and 0x3F500000 keep their variant.
TEST(AddressClasses, DataClassResolution) {
    const uint32_t P = super_p | acc_variant_f, D = user_d;
    const struct {
        uint32_t in, out;
    } cases[] = {
        {0x11100000, P}, {0x11300000, super_p | acc_variant_f}, {0x11500000, super_p | acc_variant_v},
        {0x31100000, user_d}, {0x31300000, user_d}, {0x31500000, user_d},
        {0x39100000, super_d}, {0x39300000, super_d}, {0x39500000, super_d},
        {0x3F300000, user_d | acc_variant_f}, {0x3F500000, user_d | acc_variant_v},
        {0x00000000, user_d}, {0x3F100000, user_d}, {0x21100000, user_d}, {0x00100000, user_d},
        {0x80100009, 0x80000009 | user_d},
        {0x11000000, 0x11000000}, {0x000E0000, 0x000E0000},
    };
    for (const auto& c : cases) {
        address_value a = adr(c.in, 0x100);
        // As in the program case, the space numbers of the defaults must stay out: 0x80100009
        // keeps its top bit and space 9 and takes the rest from D.
        resolve_data_class(a, P | 0x55, D | 0x66);
        EXPECT_EQ(a.mode, c.out) << std::hex << c.in;
    }
}

// --- units and tracking ------------------------------------------------------------------

TEST(AddressClasses, RegisterSpacesCountInRegistersOnTheOutsideAndBytesInside) {
    for (uint32_t cls : std::initializer_list<uint32_t>{class_spr, class_dcr, class_pmr, class_dbg, class_spr | acc_runtime, class_dcr | acc_absolute}) {
        address_value a = adr(cls, 1), b = adr(cls, 2);
        // A range end is moved to the last byte of its register: 1--2 becomes 1 * 4 = 4 to 2 * 4 +
        // 3 = 11. Going back, 11 / 4 is 2 again, so the round trip is exact.
        address_range_to_internal_units(a, b);
        EXPECT_EQ(a.offset, 4u) << std::hex << cls;
        EXPECT_EQ(b.offset, 11u) << std::hex << cls;
        address_range_to_display_units(a, b);
        EXPECT_EQ(a.offset, 1u);
        EXPECT_EQ(b.offset, 2u);
        address_value one = adr(cls, 272);
        // The return value is the number of bytes per unit: 4 for register spaces and 1 for the
        // byte-addressed classes further down.
        EXPECT_EQ(address_to_internal_units(one), 4);
        EXPECT_EQ(one.offset, 272u * 4);
        address_to_display_units(one);
        EXPECT_EQ(one.offset, 272u);
    }
    for (uint32_t cls : std::initializer_list<uint32_t>{class_p, class_d, class_tlb, class_vm, 0x3F100000u}) {
        address_value a = adr(cls, 1), b = adr(cls, 2);
        address_range_to_internal_units(a, b);
        address_value one = adr(cls, 5);
        EXPECT_EQ(address_to_internal_units(one), 1);
        address_to_display_units(one);
        // With nothing scaled, the offsets are still 1, 2 and 5, which add up to 8.
        EXPECT_EQ(a.offset + b.offset + one.offset, 8u) << std::hex << cls;
    }
}

TEST(AddressClasses, RegisterSpacesLeaveTheTrackingAddressesAlone) {
    address_settings s;
    remember_last_address(s, adr(class_d, 0x2000));
    remember_track_address(s, adr(class_p, 0x1000));
    EXPECT_TRUE(s.track_data_changed);
    EXPECT_TRUE(s.track_program_changed);
    // Setting the two addresses above raised both flags. They are cleared by hand, so that a flag
    // found set after the loop can only come from a register-space address.
    s.track_data_changed = s.track_program_changed = false;
    // TLB belongs to this group although its offsets are not scaled like those of the other
    // register spaces. The E flag on SPR makes no difference either.
    for (uint32_t cls : std::initializer_list<uint32_t>{class_spr, class_dcr, class_pmr, class_dbg, class_tlb, class_spr | acc_runtime}) {
        remember_last_address(s, adr(cls, 0x440));
        remember_track_address(s, adr(cls, 0x440));
    }
    EXPECT_EQ(s.track_data.offset, 0x2000u);
    EXPECT_EQ(s.track_program.offset, 0x1000u);
    EXPECT_FALSE(s.track_data_changed || s.track_program_changed);
    // VM counts as memory, so it does move the data tracking address, and the class is taken over
    // along with the offset.
    remember_last_address(s, adr(class_vm, 0x10));
    EXPECT_EQ(s.track_data.mode, class_vm);
    EXPECT_TRUE(s.track_data_changed);
}

}  // namespace
}  // namespace ksx::test
