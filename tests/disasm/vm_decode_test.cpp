// The second decoder family: Java byte code (the quick forms, switches and
// their padding and limits, wide) and PEARL90 code (the mode byte), their
// texts and flow facts, analysis mode, too few bytes, and the at-address
// entry that re-reads a long switch and stops at unreadable bytes.
#include <cstring>
#include <map>

#include "dis_fixture.h"
#include "disasm/vm_decode.h"

namespace ksx::test {
namespace {

struct vm_rendered {
    std::string plain;
    std::string symbolic;
    int length = 0;
    uint32_t flow = 0;
    int needed = 0;
};

vm_rendered vm_render(dis_state& st, const std::vector<uint8_t>& bytes, uint32_t address, int width = 100) {
    char plain[256], symbolic[256];
    vm_rendered r;
    dis_decode_instruction(st, {address, dis_class_second_family}, bytes, plain, symbolic, &r.length, width, 0);
    r.plain = plain;
    r.symbolic = symbolic;
    r.flow = st.result.flow;
    r.needed = st.result.needed;
    return r;
}

// Blank runs to one blank (the mnemonic field and "wide iload").
std::string squeeze(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<uint8_t> be(std::initializer_list<int64_t> words, int size) {
    std::vector<uint8_t> out;
    for (int64_t w : words)
        for (int i = size - 1; i >= 0; --i) out.push_back(uint8_t(uint64_t(w) >> (8 * i)));
    return out;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A tableswitch at an address: opcode, padding, default, low, high, offsets.
std::vector<uint8_t> tableswitch(uint32_t address, int32_t low, int32_t high) {
    std::vector<uint8_t> b{170};
    while ((address + b.size()) & 3) b.push_back(0);
    b = cat(b, be({0x20, low, high}, 4));
    for (int64_t i = low; i <= high && i - low < 300; ++i) b = cat(b, be({8}, 4));
    return b;
}

struct vm_row {
    std::vector<uint8_t> bytes;
    uint32_t address;
    const char* plain;  // mnemonic and operands, blanks collapsed
    int length;
    uint32_t flow;
};

class VmDecode : public ::testing::Test {
protected:
    void SetUp() override { st = make_state(pf_classic_6xx); }
    dis_state st;
};

TEST_F(VmDecode, JavaRows) {
    const vm_row rows[] = {
        {{0x00}, 0x100, "nop", 1, 0},
        {{16, 0xFB}, 0x100, "bipush -0x5", 2, 0},
        {{17, 0x03, 0xE8}, 0x100, "sipush 0x3E8", 3, 0},
        {{18, 0xD}, 0x100, "ldc 0x0D", 2, 0},
        {{19, 0x01, 0x02}, 0x100, "ldc_w 0x102", 3, 0},
        {{21, 0x07}, 0x100, "iload 0x7", 2, 0},
        {{132, 0x01, 0xFF}, 0x100, "iinc 0x1,-0x1", 3, 0},
        {{153, 0xFF, 0xF0}, 0x100, "ifeq 0xF0", 3, pfl_direct_cond},
        {{167, 0x00, 0x10}, 0x100, "goto 0x110", 3, pfl_direct},
        {{168, 0x00, 0x10}, 0x100, "jsr 0x110", 3, pfl_direct | pfl_link},
        {{200, 0x00, 0x01, 0x00, 0x00}, 0x100, "goto_w 0x10100", 5, pfl_direct},
        {{169, 0x03}, 0x100, "ret 0x3", 2, pfl_indirect | pfl_return},
        {{182, 0x00, 0x05}, 0x100, "invokevirtual 0x5", 3, pfl_indirect | pfl_link},
        {{185, 0x00, 0x07, 0x02, 0x00}, 0x100, "invokeinterface 0x7,0x2", 5, pfl_indirect | pfl_link},
        {{188, 10}, 0x100, "newarray 0x0A", 2, 0},
        {{197, 0x00, 0xF, 0xFE}, 0x100, "multianewarray 0x0F,-0x2", 4, 0},
        {{202}, 0x100, "breakpoint", 1, 0x100},
        {{196, 21, 0x01, 0x2C}, 0x100, "wide iload 0x12C", 4, 0},
        {{196, 169, 0x01, 0x00}, 0x100, "wide ret 0x100", 4, pfl_indirect | pfl_return},
        {{196, 132, 0x01, 0x04, 0xFF, 0xFD}, 0x100, "wide 0x104,-0x3", 6, 0},
        {{196, 96}, 0x100, "unused 0xC4", 1, pfl_undefined},
        // The quick forms.
        {{203, 0x80, 0x00}, 0x100, "getfield_fast -0x8000", 3, 0},
        {{208, 0x00, 0x22}, 0x100, "getstatic_fast 0x22", 3, 0},
        {{214, 0x00, 0x09}, 0x100, "invokevirtual_fast 0x9", 3, pfl_indirect | pfl_link},
        {{217, 0x00, 0x09, 0x03, 0x00}, 0x100, "invokeinterface_fast 0x9,0x3", 5, pfl_indirect | pfl_link},
        {{220, 0x00, 0x04, 0x03}, 0x100, "multianewarray_fast 0x4,0x3", 4, 0},
        {{223}, 0x100, "customcode", 1, 0},
        {{213}, 0x100, "unused 0xD5", 1, pfl_undefined},
        // 186 and opcodes above 223 are invalid and one byte long.
        {{186, 0, 0}, 0x100, "unused 0xBA", 1, pfl_undefined},
        {{224}, 0x100, "unused 0xE0", 1, pfl_undefined},
        {{255}, 0x100, "unused 0xFF", 1, pfl_undefined},
    };
    for (const vm_row& r : rows) {
        const vm_rendered got = vm_render(st, r.bytes, r.address);
        EXPECT_EQ(squeeze(got.plain), r.plain) << r.plain;
        EXPECT_EQ(got.length, r.length) << r.plain;
        EXPECT_EQ(got.flow, r.flow) << r.plain;
    }
}

TEST_F(VmDecode, MnemonicFieldIsNineteenCharacters) {
    EXPECT_EQ(vm_render(st, {17, 0, 1}, 0).plain, "sipush             0x1");
    // 19 characters or more: one blank.
    EXPECT_EQ(vm_render(st, {215, 0, 1}, 0).plain, "invokespecial_fast 0x1");
    EXPECT_EQ(vm_render(st, {217, 0, 1, 2, 0}, 0).plain, "invokeinterface_fast 0x1,0x2");
    EXPECT_EQ(vm_render(st, {219, 0, 1}, 0).plain, "anewarray_fast     0x1");
    EXPECT_EQ(vm_render(st, {220, 0, 1, 2}, 0).plain, "multianewarray_fast 0x1,0x2");
}

TEST_F(VmDecode, SwitchPaddingAndLimits) {
    // Low bits 3: no padding; low bits 0: three padding bytes.
    for (uint32_t address : {0x1003u, 0x1000u, 0x1001u, 0x1002u}) {
        const int pad = int((4 - ((address + 1) & 3)) & 3);
        const vm_rendered r = vm_render(st, tableswitch(address, 0, 3), address);
        EXPECT_EQ(r.length, 1 + pad + 12 + 16) << address;
        EXPECT_EQ(r.flow, uint32_t(pfl_indirect));
        char want[64];
        std::snprintf(want, sizeof want, "tableswitch 0x%X,0x0,0x3", address + 0x20);
        EXPECT_EQ(squeeze(r.plain), want);
    }
    EXPECT_EQ(vm_render(st, tableswitch(0x1003, 0, 255), 0x1003).length, 1 + 12 + 4 * 256);
    EXPECT_EQ(squeeze(vm_render(st, tableswitch(0x1003, 0, 256), 0x1003).plain), "unused 0xAA");
    EXPECT_EQ(squeeze(vm_render(st, tableswitch(0x1003, 5, 4), 0x1003).plain), "unused 0xAA");
    EXPECT_EQ(vm_render(st, tableswitch(0x1003, -10, -10), 0x1003).length, 1 + 12 + 4);

    // lookupswitch: default and pair count; 0, negative and above 256 invalid.
    auto lookup = [](int32_t count) { return cat({171, 0, 0}, be({-0x10, count}, 4)); };
    std::vector<uint8_t> two = cat(lookup(2), be({1, 8, 2, 12}, 4));
    const vm_rendered r = vm_render(st, two, 0x2001);
    EXPECT_EQ(squeeze(r.plain), "lookupswitch 0x1FF1,0x2");
    EXPECT_EQ(r.length, 1 + 2 + 8 + 16);
    for (int32_t bad : {0, -1, 257}) {
        std::vector<uint8_t> b = lookup(bad);
        b.resize(b.size() + 8 * 257);
        EXPECT_EQ(squeeze(vm_render(st, b, 0x2001).plain), "unused 0xAB") << bad;
    }
    std::vector<uint8_t> full = cat({171, 0, 0, 0}, be({-0x10, 256}, 4));
    full.resize(full.size() + 8 * 256);
    EXPECT_EQ(vm_render(st, full, 0x2000).length, vm_max_instruction);
}

TEST_F(VmDecode, TooFewBytesSayHowManyAreNeeded) {
    // Nothing past the span is read; the instruction shows "unused" with the
    // count it needs, so a caller with more memory can decode it again.
    const std::vector<uint8_t> table = tableswitch(0x1000, 0, 9);
    for (size_t n : {size_t(1), size_t(10), table.size() - 1}) {
        std::vector<uint8_t> part(table.begin(), table.begin() + long(n));
        const vm_rendered r = vm_render(st, part, 0x1000);
        EXPECT_EQ(squeeze(r.plain), "unused 0xAA") << n;
        EXPECT_EQ(r.length, 1);
        EXPECT_GT(r.needed, int(n));
    }
    // Short of the head: the head; the head read: the whole table.
    EXPECT_EQ(vm_render(st, std::vector<uint8_t>(table.begin(), table.begin() + 15), 0x1000).needed, 16);
    EXPECT_EQ(vm_render(st, std::vector<uint8_t>(table.begin(), table.begin() + 16), 0x1000).needed, 16 + 40);
    EXPECT_EQ(vm_render(st, table, 0x1000).needed, 0);
    EXPECT_EQ(vm_render(st, {17, 1}, 0).needed, 3);
    EXPECT_EQ(vm_render(st, {196, 132, 0, 1}, 0).needed, 6);
}

TEST_F(VmDecode, AnalysisPublishesBranchTargets) {
    char plain[8], symbolic[8];
    int length = 0;
    const std::vector<uint8_t> go{167, 0xFF, 0xFC};
    EXPECT_EQ(dis_decode_instruction(st, {0x500, dis_class_second_family}, go, plain, symbolic, &length, 30,
                                     dis_flag_analysis),
              0x4FCu);
    EXPECT_TRUE(st.result.has_target);
    EXPECT_EQ(st.result.target.offset, 0x4FCu);
    EXPECT_EQ(st.result.target.access_class, dis_class_second_family);
    // A switch is an indirect transfer: no target published.
    dis_decode_instruction(st, {0x1003, dis_class_second_family}, tableswitch(0x1003, 0, 1), plain, symbolic, &length,
                           30, dis_flag_analysis);
    EXPECT_FALSE(st.result.has_target);
    EXPECT_EQ(st.result.flow, uint32_t(pfl_indirect));
}

TEST_F(VmDecode, PearlRows) {
    st.vm_type = vm_machine::pearl90;
    const vm_row rows[] = {
        {{0, 0}, 0x400, "TOREAL", 2, 0},
        // CALL with mode 0xC0: one 32-bit absolute operand, 6 bytes.
        {{18, 0xC0, 0x00, 0x01, 0x23, 0x40}, 0x400, "CALL 0x12340", 6, 0},
        {{18, 0x00, 0xFF, 0xF8}, 0x400, "CALL -0x8(a5)", 4, 0},
        {{18, 0x40, 0x00, 0x10}, 0x400, "CALL (0x10(a5))", 4, 0},
        {{18, 0x80, 0x00, 0x10}, 0x400, "CALL 0x412(pc)", 4, 0},
        {{18, 0x80, 0xFF, 0xFE}, 0x400, "CALL 0x10400(pc)", 4, 0},
        // MOVU: two operands, modes from the top of the byte.
        {{1, 0x30, 0x00, 0x04, 0xAB, 0xCD, 0x00, 0x00}, 0x400, "MOVU 0x4(a5),0xABCD0000", 8, 0},
        {{26, 0x1B, 0, 1, 0, 2, 0, 3, 0, 0, 0, 4}, 0x400, "CATC 0x1(a5),(0x2(a5)),0x405(pc),0x4", 12, 0},
        {{2, 0x00, 0x00, 0x02}, 0x400, "(ADDF) 0x2(a5)", 4, 0},
        {{61, 0x00, 0x00, 0x02}, 0x400, "undef 0x2(a5)", 4, 0},
        {{151, 0x00, 0x00, 0x02}, 0x400, "undef 0x2(a5)", 4, 0},
        // Above 151: invalid, the first word, 2 bytes.
        {{152, 0x00}, 0x400, "unused 0x9800", 2, pfl_undefined},
        {{0xFF, 0x12}, 0x400, "unused 0xFF12", 2, pfl_undefined},
    };
    for (const vm_row& r : rows) {
        const vm_rendered got = vm_render(st, r.bytes, r.address);
        EXPECT_EQ(squeeze(got.plain), r.plain) << r.plain;
        EXPECT_EQ(got.length, r.length) << r.plain;
        EXPECT_EQ(got.flow, r.flow) << r.plain;
    }
    // Operands follow the target's byte order.
    st.little_endian = true;
    EXPECT_EQ(squeeze(vm_render(st, {18, 0xC0, 0x40, 0x23, 0x01, 0x00}, 0).plain), "CALL 0x12340");
    EXPECT_EQ(squeeze(vm_render(st, {0xFF, 0x12}, 0).plain), "unused 0x12FF");
    // A 32-bit operand cut off by the end of the bytes.
    st.little_endian = false;
    const vm_rendered cut = vm_render(st, {18, 0xC0, 0, 1}, 0);
    EXPECT_EQ(cut.needed, 6);
    EXPECT_EQ(squeeze(cut.plain), "unused 0x12C0");
}

TEST_F(VmDecode, NumbersFollowTheInstalledFormatsAndTargetsTheirSymbols) {
    dis_settings_copy decimal;
    decimal.primary = dis_number_format::signed_decimal;
    decimal.secondary = dis_number_format::hex;
    dis_settings_install(st, decimal);
    vm_rendered r = vm_render(st, {17, 0xFF, 0x38}, 0);
    EXPECT_EQ(squeeze(r.plain), "sipush -200");
    EXPECT_EQ(r.symbolic, "0xFFFFFF38");

    struct names {
        static int fitted(char* dst, dis_address, int32_t value, int mode, int width) {
            if (mode != dis_lookup_address || value != 0x2010 || width < 1) return 0;
            const char* n = "loop_head";
            const int len = std::min(width, 9);
            std::memcpy(dst, n, size_t(len));
            return len;
        }
    };
    static constexpr dis_symbol_services symbols = {names::fitted, dis_no_section, dis_no_compressed_symbol};
    st.symbols = &symbols;
    r = vm_render(st, {167, 0x00, 0x10}, 0x2000);
    EXPECT_EQ(squeeze(r.plain), "goto 0x2010");
    EXPECT_EQ(r.symbolic, "loop_head");
    // Indexes print nothing in the symbolic text, which then stays empty.
    r = vm_render(st, {185, 0x00, 0x07, 0x02, 0x00}, 0);
    EXPECT_EQ(r.symbolic, "");
}

// A target whose memory is a map; addresses outside it fail.
struct map_target {
    static inline std::map<uint32_t, uint8_t> memory;
    static inline int reads = 0;
    static int read(dis_address at, uint8_t* buf, int length) {
        ++reads;
        for (int i = 0; i < length; ++i) {
            auto it = memory.find(at.offset + uint32_t(i));
            if (it == memory.end()) return 0x55;
            buf[i] = it->second;
        }
        return 1;
    }
    static bool java(dis_address at) { return at.offset >= 0x8000; }
};
constexpr dis_target_services map_service = {map_target::read, dis_no_register, map_target::java, dis_no_error};

TEST_F(VmDecode, AtAddressReadsWhatTheInstructionNeeds) {
    st.target = &map_service;
    map_target::memory.clear();
    std::vector<uint8_t> code = tableswitch(0x8001, 0, 99);
    code.push_back(0);  // nop after it
    for (size_t i = 0; i < code.size(); ++i) map_target::memory[0x8001 + uint32_t(i)] = code[i];
    dis_address at{0x8001, 0};
    EXPECT_EQ(dis_decode_at_address(st, at, 0, nullptr), 1);
    EXPECT_EQ(at.offset, 0x8001u + 1 + 2 + 12 + 400);
    EXPECT_EQ(dis_decode_second_at_address(st, at, 0, nullptr), 1);
    EXPECT_EQ(at.offset, 0x8001u + uint32_t(code.size()));

    // The table runs into unreadable memory: "unused", one byte.
    map_target::memory.erase(0x8001 + 100);
    at = {0x8001, 0};
    uint8_t first[4] = {};
    EXPECT_EQ(dis_decode_second_at_address(st, at, 0, first), 1);
    EXPECT_EQ(at.offset, 0x8002u);
    EXPECT_EQ(first[0], 170);
    EXPECT_EQ(st.result.flow, uint32_t(pfl_undefined));

    // A last readable byte before a gap still decodes (nop), one byte.
    map_target::memory = {{0x9000, 0x00}};
    at = {0x9000, 0};
    EXPECT_EQ(dis_decode_second_at_address(st, at, 0, nullptr), 1);
    EXPECT_EQ(at.offset, 0x9001u);
    EXPECT_EQ(st.result.flow, 0u);
    // Nothing readable: the read's error, the address kept.
    EXPECT_EQ(dis_decode_second_at_address(st, at, 0, nullptr), 0x55);
    EXPECT_EQ(at.offset, 0x9001u);
}

}  // namespace
}  // namespace ksx::test
