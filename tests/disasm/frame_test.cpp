// The frame: plain-text layout, the shrinking passes of symbolic fields,
// the choice of the instruction set, data and half-word positions, analysis
// mode, and the address-walking entries over the target service.
#include <cstring>
#include <map>

#include "dis_fixture.h"

namespace ksx::test {
namespace {

// --- services of the tests ----------------------------------------------------------

// Names by address (mode -1), register variables by register (mode -2).
struct fake_symbols {
    static inline std::map<uint32_t, std::string> by_address;
    static inline std::map<uint32_t, std::string> by_register;
    // Handed back by find_section for whatever address is asked; tests set it to a dis_section_
    // value to place all code in one kind of section.
    static inline int section = -1;
    // One entry per call in call order, also for calls that find no name, so the tests can count
    // the passes and see the width offered in each.
    static inline std::vector<int> widths_asked;     // address lookups
    static inline std::vector<int> register_widths;  // register lookups

    // Copies the name without a terminator and returns the bytes written, or 0 if there is no
    // name. A name longer than the width is cut to width - 1 characters plus a mark:
    // "counter_of_the_long_name" at width 9 becomes "counter_" and the mark.
    static int fitted(char* dst, dis_address, int32_t value, int mode, int width) {
        (mode == dis_lookup_register ? register_widths : widths_asked).push_back(width);
        const auto& table = mode == dis_lookup_register ? by_register : by_address;
        // The cast makes negative values match their unsigned keys, so -1 finds the entry for
        // 0xFFFFFFFF.
        auto it = table.find(uint32_t(value));
        // The width check also protects the code below, where a width of 0 would make width - 1
        // negative.
        if (width < 1 || it == table.end()) return 0;
        const std::string& n = it->second;
        if (int(n.size()) <= width) {
            std::memcpy(dst, n.data(), n.size());
            return int(n.size());
        }
        std::memcpy(dst, n.data(), size_t(width - 1));
        // Decimal 29 is the \x1D that ends the cut names in the expected strings. It counts
        // towards the width, so a cut name fills its field exactly.
        dst[width - 1] = 29;
        return width;
    }
    static int find_section(dis_address) { return section; }
    // The services are plain function pointers without an object, so their data is static and
    // outlives a test; SetUp calls this to keep names and recorded widths from leaking into the
    // next one.
    static void reset() {
        by_address.clear();
        by_register.clear();
        section = -1;
        widths_asked.clear();
        register_widths.clear();
    }
};
constexpr dis_symbol_services symbol_service = {fake_symbols::fitted, fake_symbols::find_section, dis_no_compressed_symbol};

struct fake_target {
    // Sparse memory: an address without an entry is unreadable, which is how a test gets a read
    // error.
    static inline std::map<uint32_t, uint8_t> memory;
    // Not touched by SetUp, so a test that depends on a register value sets it first.
    static inline uint32_t registers[32] = {};
    static inline int last_error = 0;
    // Returns 1 when all bytes are present and 0x55 at the first gap; bytes before the gap have
    // already been stored in buf. The value 0x55 only has to differ from 1 and be recognisable
    // when the caller passes it on.
    static int read(dis_address at, uint8_t* buf, int length) {
        for (int i = 0; i < length; ++i) {
            auto it = memory.find(at.offset + uint32_t(i));
            if (it == memory.end()) return 0x55;
            buf[i] = it->second;
        }
        return 1;
    }
    static uint32_t reg(int i) { return i >= 0 && i < 32 ? registers[i] : 0; }
    // Goes by the offset alone, from 0x8000 up to 0x8FFF; the access class plays no part.
    static bool java(dis_address at) { return at.offset >= 0x8000 && at.offset < 0x9000; }
    static void error(int code) { last_error = code; }
    static void put(uint32_t address, std::vector<uint8_t> bytes) {
        for (uint8_t b : bytes) memory[address++] = b;
    }
};
constexpr dis_target_services target_service = {fake_target::read, fake_target::reg, fake_target::java,
                                                fake_target::error};

class DisFrame : public ::testing::Test {
protected:
    void SetUp() override {
        fake_symbols::reset();
        fake_target::memory.clear();
        fake_target::last_error = 0;
        // Replaces the whole state, so it has to come before the two service pointers are set, or
        // they would be lost.
        st = make_state(pf_classic_6xx);
        st.symbols = &symbol_service;
        st.target = &target_service;
    }
    dis_state st;
};

// --- layout -------------------------------------------------------------------------

TEST_F(DisFrame, OperandsStartInColumnTenOrAfterOneBlank) {
    // The 2 characters of "li" are padded with 8 blanks to reach the operand column; "blr" below
    // gets its 7 blanks even though no operands follow.
    EXPECT_EQ(render(st, be32(0x38600010)).plain, "li        r3,0x10");
    EXPECT_EQ(render(st, be32(0x4E800020)).plain, "blr       ");
    // A 10-character mnemonic is followed by one blank.
    dis_state av = make_state(pf_altivec | pf_classic_6xx);
    EXPECT_EQ(render(av, be32(0x10000021)).plain, "vmhraddshs vr0,vr0,vr0,vr0");
    // "tw" with TO 31 is written with its two blanks.
    EXPECT_EQ(render(st, be32(0x7FE32008)).plain, "tw        r3,r4");
    // The stored mnemonic carries its own two blanks, and they count towards the ten columns
    // rather than being added to them.
    EXPECT_STREQ(st.decoded.mnemonic, "tw  ");
}

TEST_F(DisFrame, TextsNeverPassTheirBuffers) {
    char plain[8], symbolic[4];
    // Filling with x shows that the decoder writes the terminators itself, since no zero byte is
    // there beforehand.
    std::memset(plain, 'x', sizeof plain);
    std::memset(symbolic, 'x', sizeof symbolic);
    // The full text would be longer than the buffer: of "addo." and its padding, 7 characters and
    // the terminator fit in 8 bytes. The null length pointer shows that the length is optional.
    dis_decode_instruction(st, {0x1000, 0}, be32(0x7C642E15), plain, symbolic, nullptr, 100, 0);
    EXPECT_EQ(std::string(plain), "addo.  ");
    EXPECT_EQ(std::strlen(symbolic), 0u);
}

// --- symbolic fields and their widths ---------------------------------------------

TEST_F(DisFrame, SymbolsReplaceImmediatesButNeverZeroOneMinusOne) {
    // 0, 1 and -1 do have names here, so the plain numbers expected below show that those names
    // are left unused, not that they are absent.
    fake_symbols::by_address = {{0x1234, "counter"}, {0, "zero"}, {1, "one"}, {0xFFFFFFFF, "minus"}};
    EXPECT_EQ(render(st, be32(0x38601234)).symbolic, "r3,counter");
    EXPECT_EQ(render(st, be32(0x38600000)).symbolic, "r3,0");
    EXPECT_EQ(render(st, be32(0x38600001)).symbolic, "r3,1");
    EXPECT_EQ(render(st, be32(0x3860FFFF)).symbolic, "r3,-1");
}

TEST_F(DisFrame, RegisterVariablesAndBranchTargetsByName) {
    // Floating-point registers follow the 32 general ones in the lookup, so key 33 is f1 (32 + 1).
    // Registers without an entry, such as r4 and f31, keep their ordinary names beside the named
    // ones.
    fake_symbols::by_register = {{3, "count"}, {33, "ratio"}};
    fake_symbols::by_address = {{0x1100, "helper"}};
    EXPECT_EQ(render(st, be32(0x7C632214)).symbolic, "count,count,r4");  // add r3,r3,r4
    EXPECT_EQ(render(st, be32(0xFC20F890)).symbolic, "ratio,f31");         // fmr f1,f31
    EXPECT_EQ(render(st, be32(0x48000101), 0x1000).symbolic, "helper");   // bl
    // The symbol goes into the symbolic text only; the plain text keeps the numeric target.
    EXPECT_EQ(render(st, be32(0x48000101), 0x1000).text, "bl 0x1100");
}

TEST_F(DisFrame, OneSymbolicFieldShrinksByTheExcessInOneStep) {
    fake_symbols::by_address = {{0x1234, "counter_of_the_long_name"}};
    // The limit of 12 applies to the whole symbolic text, yet it is also the width offered to the
    // field in the first pass, so "r3," pushes the result over it.
    const rendered r = render(st, be32(0x38601234), 0x1000, 12);
    // First pass: the name at 12 (11 and the mark), 15 in all; the field then
    // shrinks by the 3 of excess to 9.
    EXPECT_EQ(r.symbolic, std::string("r3,counter_\x1D", 12 - 3 + 3));
    EXPECT_EQ(st.widths.width[0], 9);
    EXPECT_EQ(fake_symbols::widths_asked, (std::vector<int>{12, 9}));
}

TEST_F(DisFrame, AFieldNeverShrinksBelowTwo) {
    fake_symbols::by_address = {{0x1234, "counter_of_the_long_name"}};
    // At width 4 the text is 3 + 4 = 7 long, 3 too many. Taking that off would leave 1, so the
    // field stops at 2 and the text ends up 5 long, over the limit.
    const rendered r = render(st, be32(0x38601234), 0x1000, 4);
    EXPECT_EQ(r.symbolic, std::string("r3,c\x1D"));
    EXPECT_EQ(st.widths.width[0], 2);
    EXPECT_EQ(fake_symbols::widths_asked, (std::vector<int>{4, 2}));
}

TEST_F(DisFrame, SeveralFieldsShrinkOneStepEachAndStopAfterElevenPasses) {
    fake_symbols::by_register = {{3, "a_long_register_variable"}, {4, "another_long_variable"}};
    // add r3,r3,r4: three named fields; each pass takes one from every field.
    rendered r = render(st, be32(0x7C632214), 0x1000, 10);
    // With all three names cut, the text is 3 * w + 2 long. At w = 3 that is 11, still over 10; at
    // w = 2 it is 8 and fits. Three lookups in each of nine passes make 27.
    EXPECT_EQ(fake_symbols::register_widths.size(), 27u);  // nine passes: 10 down to 2
    EXPECT_EQ(fake_symbols::register_widths.back(), 2);
    EXPECT_EQ(r.symbolic.size(), 8u);  // three fields of 2 and two commas
    // Without this the 27 widths of the first decode would be counted again below.
    fake_symbols::register_widths.clear();
    r = render(st, be32(0x7C632214), 0x1000, 20);
    EXPECT_EQ(fake_symbols::register_widths.size(), 33u);  // eleven passes at most: 20 down to 10
    EXPECT_EQ(fake_symbols::register_widths.back(), 10);
    // Fitting into 20 would need w = 6, but the passes end at w = 10, so the text stays at 3 * 10
    // + 2 = 32 and exceeds the limit.
    EXPECT_EQ(r.symbolic.size(), 32u);
}

// --- choice of the instruction set ----------------------------------------------------

TEST_F(DisFrame, HalfWordPositionOfFixedLengthCodeIsAlign) {
    // 0x1002 is not a multiple of 4, so only the halfword up to the next word boundary is taken,
    // although four bytes are supplied.
    const rendered r = render(st, {0x60, 0x00, 0x00, 0x00}, 0x1002);
    EXPECT_EQ(r.text, "align 0x6000");
    EXPECT_EQ(r.length, 2);
}

TEST_F(DisFrame, DataSectionsShowWordsInTheTargetByteOrder) {
    // make_state chose fle, which would decode these bytes as code; automatic mode lets the
    // section decide.
    st.mode = dis_mode::automatic;
    fake_symbols::section = dis_section_data;
    EXPECT_EQ(render(st, be32(0x60000000), 0x1000).text, "dcd 0x60000000");
    const rendered half = render(st, be32(0x12345678), 0x1002);
    EXPECT_EQ(half.text, "dcw 0x1234");
    EXPECT_EQ(half.length, 2);
    st.little_endian = true;
    EXPECT_EQ(render(st, be32(0x12345678), 0x1000).text, "dcd 0x78563412");
    EXPECT_EQ(render(st, {0xFF, 0xFF, 0xFF, 0xFF}).flow & pfl_undefined, 0u);  // data is never undefined
}

TEST_F(DisFrame, DisModeAndClassChooseTheDecoder) {
    const std::vector<uint8_t> bytes = {0x00, 0x04, 0x60, 0x00};  // se_blr, or an undefined classic word
    // The fixture's state is made without VLE, so support is switched on by hand before VLE
    // decoding can be chosen.
    st.vle_supported = true;
    fake_symbols::section = dis_section_vle;
    st.mode = dis_mode::fle;  // a VLE section still decodes as 32-bit code
    EXPECT_EQ(render(st, bytes).text, "undef 0x46000");
    st.mode = dis_mode::automatic;
    EXPECT_EQ(render(st, bytes).text, "se_blr");
    st.mode = dis_mode::fle;  // flags bit 1: the class decides, the option is ignored
    char plain[64], symbolic[64];
    dis_decode_instruction(st, {0x1000, dis_class_vle}, bytes, plain, symbolic, nullptr, 100, dis_flag_by_class);
    EXPECT_EQ(collapse(plain), "se_blr");
    st.mode = dis_mode::access;
    EXPECT_EQ(render(st, bytes, 0x1000, 100, dis_class_vle).text, "se_blr");
    // With both class bits set, fixed length wins, even though the section is still the VLE one.
    EXPECT_EQ(render(st, bytes, 0x1000, 100, dis_class_fixed_length | dis_class_vle).text, "undef 0x46000");
}

TEST_F(DisFrame, IsaChoiceOfAddresses) {
    st.vle_supported = true;
    // The upper bits stand for an unrelated part of the class; each step below checks that they
    // survive the choice.
    dis_address a{0x1000, 0x11100000};
    st.mode = dis_mode::vle;
    dis_apply_isa_choice(st, a);
    EXPECT_EQ(a.access_class, 0x11100000u | dis_class_vle);
    st.mode = dis_mode::fle;
    // The address still carries the VLE bit from the step before, so this also checks that the bit
    // is removed and not merely joined by the other.
    dis_apply_isa_choice(st, a);
    EXPECT_EQ(a.access_class, 0x11100000u | dis_class_fixed_length);
    st.mode = dis_mode::automatic;
    fake_symbols::section = dis_section_data;
    dis_apply_isa_choice(st, a);  // a data section clears both, then fixed length is the default
    EXPECT_EQ(a.access_class, 0x11100000u | dis_class_fixed_length);
    dis_address java{0x1000, dis_class_second_family};
    dis_apply_isa_choice(st, java);
    EXPECT_EQ(java.access_class, dis_class_second_family);
    // Without VLE support the class comes back unchanged even in vle mode: neither bit is added.
    st.vle_supported = false;
    dis_address plain_address{0x1000, 0x11100000};
    st.mode = dis_mode::vle;
    dis_apply_isa_choice(st, plain_address);
    EXPECT_EQ(plain_address.access_class, 0x11100000u);
}

// --- analysis mode ----------------------------------------------------------------------

TEST_F(DisFrame, AnalysisReportsTheTargetOfDirectBranches) {
    char plain[64], symbolic[64];
    int length = 0;
    // The return value is the target offset, 0x1000 + 0x10. A width of 1 does not disturb the
    // analysis, and the target takes over the access class of the instruction's address.
    EXPECT_EQ(dis_decode_instruction(st, {0x1000, 0x11100000}, be32(0x41820010), plain, symbolic, &length, 1,
                                     dis_flag_analysis),
              0x1010u);
    EXPECT_TRUE(st.result.has_target);
    EXPECT_EQ(st.result.target.access_class, 0x11100000u);
    EXPECT_EQ(length, 4);
    // "ba 0": a direct branch to address 0 keeps its target.
    dis_decode_instruction(st, {0x1000, 0}, be32(0x48000002), plain, symbolic, &length, 1, dis_flag_analysis);
    // An offset of 0 could be mistaken for no target, so has_target is what tells the two apart.
    EXPECT_TRUE(st.result.has_target);
    EXPECT_EQ(st.result.target.offset, 0u);
    EXPECT_EQ(st.result.flow, uint32_t(pfl_direct));
    // Indirect branches have none.
    dis_decode_instruction(st, {0x1000, 0}, be32(0x4E800020), plain, symbolic, &length, 1, dis_flag_analysis);
    EXPECT_FALSE(st.result.has_target);
    EXPECT_EQ(st.result.flow, 0x014u);
}

// --- walking memory -----------------------------------------------------------------------

TEST_F(DisFrame, DecodeAtAddressAdvancesByTheLength) {
    // Exactly one instruction is readable; the second call then starts at 0x2004, where memory has
    // no bytes, and gets 0x55 from the read.
    fake_target::put(0x2000, {0x38, 0x60, 0x00, 0x10});
    dis_address at{0x2000, 0};
    uint8_t bytes[4] = {};
    EXPECT_EQ(dis_decode_at_address(st, at, 0, bytes), 1);
    EXPECT_EQ(at.offset, 0x2004u);
    EXPECT_EQ(bytes[0], 0x38);
    EXPECT_STREQ(st.decoded.mnemonic, "li");
    // Read errors come back unchanged and leave the address.
    EXPECT_EQ(dis_decode_at_address(st, at, 0, bytes), 0x55);
    EXPECT_EQ(at.offset, 0x2004u);
    // Compressed code is not supported: the decompression error.
    dis_address compressed{0x2000, 0x11070000};
    // The bytes at 0x2000 are readable, so the error comes from the access class. It is returned
    // and also reported through the target's error service.
    EXPECT_EQ(dis_decode_at_address(st, compressed, 0, nullptr), dis_error_decompression);
    EXPECT_EQ(fake_target::last_error, dis_error_decompression);
}

TEST_F(DisFrame, JavaAddressesGoToTheSecondFamily) {
    // Java addresses by the Java map (dis_decode_at_address) or by the class
    // field (dis_decode_instruction) decode as byte code.
    fake_target::put(0x8000, {0xBA, 0x00, 0x00, 0x00});
    dis_address at{0x8000, 0};
    EXPECT_EQ(dis_decode_at_address(st, at, 0, nullptr), 1);
    // An undefined byte code still advances by one byte, so a walk over memory moves on.
    EXPECT_EQ(at.offset, 0x8001u);
    EXPECT_EQ(st.result.flow, uint32_t(pfl_undefined));
    // Here the class field selects the byte code decoder; bipush takes its opcode and one operand
    // byte, hence length 2.
    const rendered r = render(st, {0x10, 0x20}, 0x8000, 100, dis_class_second_family);
    EXPECT_EQ(r.plain, "bipush             0x20");
    EXPECT_EQ(r.length, 2);
}

TEST_F(DisFrame, OperandAccessesNameRegistersAndMemory) {
    // The memory access is computed from the current register value: 0x4000 - 8 = 0x3FF8.
    fake_target::registers[31] = 0x4000;
    dis_access acc[8];
    // lwz r3,-8(r31): r3, then r31 and the word at 0x4000 - 8.
    ASSERT_EQ(dis_get_operand_accesses(st, {0x1000, 0}, be32(0x807FFFF8), acc), 3);
    EXPECT_EQ(acc[0].value, 3u);
    EXPECT_EQ(acc[0].access_class, 0u);
    EXPECT_EQ(acc[1].value, 31u);
    EXPECT_EQ(acc[2].value, 0x3FF8u);
    EXPECT_EQ(acc[2].access_class, dis_class_data);
    EXPECT_EQ(acc[2].size, 4u);
    // Immediates name nothing.
    EXPECT_EQ(dis_get_operand_accesses(st, {0x1000, 0}, be32(0x38600010), acc), 1);
}

TEST_F(DisFrame, InstalledSettingsChooseTheNumberFormats) {
    dis_settings_copy decimal;
    // The primary format rules the plain text and the secondary the symbolic one. Unsigned, the
    // displacement -8 is 2^32 - 8 = 4294967288, or 0xFFFFFFF8 in hex.
    decimal.primary = dis_number_format::unsigned_decimal;
    decimal.secondary = dis_number_format::hex;
    decimal.is_signed = 0;
    dis_settings_install(st, decimal);
    const rendered r = render(st, be32(0x807FFFF8));
    EXPECT_EQ(r.text, "lwz r3,4294967288(r31)");
    EXPECT_EQ(r.symbolic, "r3,0xFFFFFFF8(r31)");
    // Starts from default settings, and installing it replaces the decimal ones as a whole: the
    // operand is 0x0 again, and style 0 gives ori instead of nop.
    dis_settings_copy generic;
    generic.style = 0;
    dis_settings_install(st, generic);
    EXPECT_EQ(render(st, be32(0x60000000)).text, "ori r0,r0,0x0");
}

}  // namespace
}  // namespace ksx::test
