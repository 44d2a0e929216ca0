// Golden rows: one table of words with the texts, lengths, flow flags and
// access notes the decoders and formatters must give for them. Texts are
// compared with the blanks after the mnemonic collapsed; the plain text's
// own layout is checked in frame_test.cpp.
#include "dis_fixture.h"

namespace ksx::test {
namespace {

// Selects the decode mode through make_state: classic rows run in dis_mode::fle, vle_code rows in
// dis_mode::vle. The feature set alone does not choose it, as the e500 rows come in both kinds.
enum code_kind { classic, vle_code };

// Rows are filled by position, so the order of these fields is part of the table. Only the last
// one may be left out, because it alone has a default.
struct row {
    // Names the row in failure messages and also steers the decode: a name containing
    // "little-endian" makes the test build a little-endian state. Renaming such a row therefore
    // changes how its bytes are read.
    const char* what;
    // The same word can give different results under different sets: 0x10000000 is vaddubm with
    // c7400 but undefined with c603 or c405, and 0x7C0004AC is msync with e500 but sync with c603.
    uint32_t features;
    // Becomes settings.style 1 or 0. It affects more than the text: 0x42800010 is "b 0x1010" with
    // flow 0x001 when simplified, and "bc 0x14,0x0,0x1010" with flow 0x002 when generic.
    bool simplified;
    code_kind kind;
    // Bytes in memory order. The list may be shorter than the instruction: a classic word cut to
    // 60 00 is shown as 0x60000000 with length 4, while a VLE form cut to 7A 05 is shown as 0x7A05
    // with length 2.
    std::vector<uint8_t> bytes;
    // Expected plain text after collapse(). The simplified forms carry converted operands:
    // 0x3864FFF0 adds -16 and reads as subi with 0x10, and 0x38648000 adds -32768 and reads as
    // subi with 0x8000, a value beyond the signed 16-bit range.
    const char* text;
    // Expected second text; an empty string demands that none is written. The sign in parentheses
    // after a conditional branch follows direction and y bit: 0x41820010 goes forward and gets
    // (-), 0x4182FFF0 goes back and gets (+), and 0x41A2FFF0 goes back with y set and gets (-).
    const char* symbolic;
    // Bytes consumed, not bytes supplied: the VLE row for 0x7C610026 passes four bytes, but the
    // undefined result takes only the first halfword, so 2 is expected.
    int length;
    // Compared as a whole mask, so an extra bit fails the row as surely as a lacking one. A link
    // bit adds 0x040 to a direct branch, from 0x001 for b to 0x041 for bl. Every undef row has
    // 0x080, but se_illegal is a named instruction and expects 0.
    uint32_t flow;
    // Kind is 1 for the loads and 2 for the stores listed, and width is in bytes. For lmw r3 the
    // registers r3 to r31 are 29 words, so 29 * 4 = 116; stmw r31 moves one word, so 4. Rows
    // without a note expect the default one.
    dis_effect_note note = {};
};

// The base set without extensions, which is why opcode 4 is undefined in its rows.
constexpr uint32_t c603 = pf_classic_6xx;
// Needed for the SPE, isel and VLE rows; it also turns spr1023 into the name svr in the symbolic
// text.
constexpr uint32_t e500 = pf_booke_spe;
constexpr uint32_t c7400 = pf_classic_6xx | pf_altivec;
// Accepts opcode 4 only in part: 0x10642959 decodes as macchw. while 0x10000000 stays undefined.
constexpr uint32_t c405 = pf_ppc4xx | pf_ppc405;

// High byte first, like be32, so h16(0x0004) gives 00 04. The casts are required because braces do
// not allow narrowing from int.
std::vector<uint8_t> h16(uint16_t h) { return {uint8_t(h >> 8), uint8_t(h)}; }

// The instruction address of every row is 0x1000.
const row rows[] = {
    {"nop", c603, true, classic, be32(0x60000000), "nop", "", 4, 0},
    {"ori generic", c603, false, classic, be32(0x60000000), "ori r0,r0,0x0", "r0,r0,0", 4, 0},
    {"ori to mr", c603, true, classic, be32(0x60830000), "mr r3,r4", "", 4, 0},
    {"li", c603, true, classic, be32(0x38600010), "li r3,0x10", "r3,16", 4, 0},
    {"addi to mr", c603, true, classic, be32(0x38640000), "mr r3,r4", "", 4, 0},
    {"subi", c603, true, classic, be32(0x3864FFF0), "subi r3,r4,0x10", "r3,r4,16", 4, 0},
    {"subi of -32768", c603, true, classic, be32(0x38648000), "subi r3,r4,0x8000", "r3,r4,32768", 4, 0},
    {"addi generic", c603, false, classic, be32(0x3864FFF0), "addi r3,r4,-0x10", "r3,r4,-16", 4, 0},
    {"mflr", c603, true, classic, be32(0x7C0802A6), "mflr r0", "", 4, 0},
    {"mfspr generic", c603, false, classic, be32(0x7C0802A6), "mfspr r0,spr8", "r0,lr", 4, 0},
    {"mtlr", c603, true, classic, be32(0x7C0803A6), "mtlr r0", "", 4, pfl_writes_lr},
    {"mtspr generic", c603, false, classic, be32(0x7C0803A6), "mtspr spr8,r0", "lr,r0", 4, 0},
    {"mtmsr", c603, true, classic, be32(0x7C600124), "mtmsr r3", "", 4, pfl_writes_msr},
    {"svr under booke_spe", e500, true, classic, be32(0x7C7FFAA6), "mfspr r3,spr1023", "r3,svr", 4, 0},
    {"svr without it", c603, true, classic, be32(0x7C7FFAA6), "mfspr r3,spr1023", "", 4, 0},
    {"blr", c603, true, classic, be32(0x4E800020), "blr", "", 4, 0x014},
    {"blrl", c603, true, classic, be32(0x4E800021), "blrl", "", 4, 0x044},
    {"beqlr", c603, true, classic, be32(0x4D820020), "beqlr", "", 4, 0x018},
    {"bclr generic", c603, false, classic, be32(0x4E800020), "bclr 0x14,0x0", "20,0", 4, 0x018},
    {"bctrl", c603, true, classic, be32(0x4E800421), "bctrl", "", 4, 0x044},
    {"bcctr conditional", c603, true, classic, be32(0x4D820420), "beqctr", "", 4, 0x008},
    {"beq cr1", c603, true, classic, be32(0x41860010), "beq cr1,0x1010", "cr1,0x1010 (-)", 4, 0x002},
    {"beq cr0", c603, true, classic, be32(0x41820010), "beq 0x1010", "0x1010 (-)", 4, 0x002},
    {"beq backwards", c603, true, classic, be32(0x4182FFF0), "beq 0xFF0", "0xFF0 (+)", 4, 0x002},
    {"beq backwards, y set", c603, true, classic, be32(0x41A2FFF0), "beq 0xFF0", "0xFF0 (-)", 4, 0x002},
    {"bc always", c603, true, classic, be32(0x42800010), "b 0x1010", "", 4, 0x001},
    {"bc always generic", c603, false, classic, be32(0x42800010), "bc 0x14,0x0,0x1010", "20,0,0x1010", 4, 0x002},
    {"bdnzt on a CR bit", c603, true, classic, be32(0x41060010), "bdnzt 4*cr1+eq,0x1010", "4*cr1+eq,0x1010 (-)", 4,
     0x002},
    {"bdnzt on eq", c603, true, classic, be32(0x41020010), "bdnzt eq,0x1010", "eq,0x1010 (-)", 4, 0x002},
    {"bltla", c603, true, classic, be32(0x41800013), "bltla 0x10", "0x10 (-)", 4, 0x042},
    {"bl", c603, true, classic, be32(0x48000101), "bl 0x1100", "", 4, 0x041},
    {"sc", c603, true, classic, be32(0x44000002), "sc", "", 4, 0x048},
    {"sc with bits set", c603, true, classic, be32(0x44000003), "undef 0x44000003", "", 4, 0x080},
    {"rfi", c603, true, classic, be32(0x4C000064), "rfi", "", 4, 0x004},
    {"trap", c603, true, classic, be32(0x7FE00008), "trap", "", 4, 0},
    {"tw 31 on registers", c603, true, classic, be32(0x7FE32008), "tw r3,r4", "", 4, 0},
    {"tweqi", c603, true, classic, be32(0x0C830000), "tweqi r3,0x0", "r3,0", 4, 0},
    {"twi generic", c603, false, classic, be32(0x0C830000), "twi 0x4,r3,0x0", "4,r3,0", 4, 0},
    {"twi TO 31", c603, true, classic, be32(0x0FE30010), "undef 0xFE30010", "", 4, 0x080},
    {"lmw", c603, true, classic, be32(0xB8610000), "lmw r3,0x0(r1)", "r3,0(r1)", 4, 0, {1, 116}},
    {"stmw", c603, true, classic, be32(0xBFE10000), "stmw r31,0x0(r1)", "r31,0(r1)", 4, 0, {2, 4}},
    {"lwz negative", c603, true, classic, be32(0x807FFFF8), "lwz r3,-0x8(r31)", "r3,-8(r31)", 4, 0, {1, 4}},
    {"lfd", c603, true, classic, be32(0xC8230008), "lfd f1,0x8(r3)", "f1,8(r3)", 4, 0, {1, 8}},
    {"stwcx.", c603, true, classic, be32(0x7C60212D), "stwcx. r3,r0,r4", "", 4, 0, {2, 4}},
    {"little-endian blr", c603, true, classic, {0x20, 0x00, 0x80, 0x4E}, "blr", "", 4, 0x014},
    {"cmpwi", c603, true, classic, be32(0x2C030000), "cmpwi r3,0x0", "r3,0", 4, 0},
    {"cmpwi cr1", c603, true, classic, be32(0x2C830000), "cmpwi cr1,r3,0x0", "cr1,r3,0", 4, 0},
    {"cmpi generic", c603, false, classic, be32(0x2C030000), "cmpi cr0,0x0,r3,0x0", "cr0,0,r3,0", 4, 0},
    {"cmplw", c603, true, classic, be32(0x7C032040), "cmplw r3,r4", "", 4, 0},
    {"crclr", c603, true, classic, be32(0x4C421182), "crclr 0x2", "2", 4, 0},
    {"slwi", c603, true, classic, be32(0x5483103A), "slwi r3,r4,0x2", "r3,r4,2", 4, 0},
    {"srwi", c603, true, classic, be32(0x5483F0BE), "srwi r3,r4,0x2", "r3,r4,2", 4, 0},
    {"rlwinm generic", c603, false, classic, be32(0x5483103A), "rlwinm r3,r4,0x2,0x0,0x1D", "r3,r4,2,0,29", 4, 0},
    {"inslwi", c603, true, classic, be32(0x5083E10E), "inslwi r3,r4,0x4,0x4", "r3,r4,4,4", 4, 0},
    {"rotlw.", c603, true, classic, be32(0x5C83283F), "rotlw. r3,r4,r5", "", 4, 0},
    {"addo.", c603, true, classic, be32(0x7C642E15), "addo. r3,r4,r5", "", 4, 0},
    {"mr.", c603, true, classic, be32(0x7C832379), "mr. r3,r4", "", 4, 0},
    {"opcode 4 without an extension", c603, true, classic, be32(0x10000000), "undef 0x10000000", "", 4, 0x080},
    {"vaddubm", c7400, true, classic, be32(0x10000000), "vaddubm vr0,vr0,vr0", "", 4, 0},
    {"opcode 4 outside multiply-accumulate", c405, true, classic, be32(0x10000000), "undef 0x10000000", "", 4, 0x080},
    {"macchw", c405, true, classic, be32(0x10642959), "macchw. r3,r4,r5", "", 4, 0},
    {"vrefp with vA set", c7400, true, classic, be32(0x1064110A), "undef 0x1064110A", "", 4, 0x080},
    {"vcmpequbx", c7400, true, classic, be32(0x10642C06), "vcmpequbx vr3,vr4,vr5", "", 4, 0},
    {"dssall", c7400, true, classic, be32(0x7E00066C), "dssall", "", 4, 0},
    {"msync", e500, true, classic, be32(0x7C0004AC), "msync", "", 4, 0},
    {"sync", c603, true, classic, be32(0x7C0004AC), "sync", "", 4, 0},
    {"mbar MO", e500, true, classic, be32(0x7C2006AC), "mbar 0x1", "1", 4, 0},
    {"evmr", e500, true, classic, be32(0x10642217), "evmr r3,r4", "", 4, 0},
    {"evldd", e500, true, classic, be32(0x10641301), "evldd r3,0x10(r4)", "r3,16(r4)", 4, 0, {1, 8}},
    {"isellt", e500, true, classic, be32(0x7C64281E), "isellt r3,r4,r5", "", 4, 0},
    {"isel", e500, true, classic, be32(0x7C64299E), "isel r3,r4,r5,0x6", "r3,r4,r5,6", 4, 0},
    {"se_blr", e500, true, vle_code, h16(0x0004), "se_blr", "", 2, 0x014},
    {"se_illegal", e500, true, vle_code, h16(0x0000), "se_illegal", "", 2, 0},
    {"se_mr", e500, true, vle_code, h16(0x0178), "se_mr r24,r7", "", 2, 0},
    {"se_mtar", e500, true, vle_code, h16(0x0278), "se_mtar r16,r7", "", 2, 0},
    {"se_addi", e500, true, vle_code, h16(0x2078), "se_addi r24,0x8", "r24,8", 2, 0},
    {"se_cmpli", e500, true, vle_code, h16(0x2278), "se_cmpli r24,0x8", "r24,8", 2, 0},
    {"se_cmpi", e500, true, vle_code, h16(0x2A78), "se_cmpi r24,0x7", "r24,7", 2, 0},
    {"se_bge", e500, true, vle_code, h16(0xE0FF), "se_bge 0xFFE", "", 2, 0x002},
    {"se_blt", e500, true, vle_code, h16(0xE4FF), "se_blt 0xFFE", "", 2, 0x002},
    {"se_bc generic", e500, false, vle_code, h16(0xE0FF), "se_bc 0x0,0x0,0xFFE", "0,0,0xFFE", 2, 0x002},
    {"se_lwz", e500, true, vle_code, h16(0xC217), "se_lwz r1,0x8(r7)", "r1,8(r7)", 2, 0, {1, 4}},
    {"e_ble", e500, true, vle_code, be32(0x7A050010), "e_ble cr1,0x1010", "", 4, 0x002},
    {"e_bc generic", e500, false, vle_code, be32(0x7A050010), "e_bc 0x0,0x5,0x1010", "0,5,0x1010", 4, 0x002},
    {"e_li negative", e500, true, vle_code, be32(0x70604000), "e_li r3,-0x80000", "r3,-524288", 4, 0},
    {"e_lis shifted", e500, true, vle_code, be32(0x7064E123), "e_lis r3,0x21230000", "r3,555941888", 4, 0},
    {"e_andi. operand order", e500, true, vle_code, be32(0x1864C905), "e_andi. r4,r3,0x500", "r4,r3,1280", 4, 0},
    {"VLE mflr", e500, true, vle_code, be32(0x7C6802A6), "mflr r3", "", 4, 0},
    {"VLE mfspr by number", e500, true, vle_code, be32(0x7C6842A6), "mfspr r3,0x108", "r3,264", 4, 0},
    {"VLE mfcr with rA set", e500, true, vle_code, be32(0x7C610026), "undef 0x7C61", "", 2, 0x080},
    {"VLE SPE word", e500, true, vle_code, be32(0x10000200), "evaddw r0,r0,r0", "", 4, 0},
    {"VLE first halfword F000", e500, true, vle_code, h16(0xF000), "undef 0xF000", "", 2, 0x080},
    {"VLE primary 15", e500, true, vle_code, be32(0x3C000000), "undef 0x3C00", "", 2, 0x080},
    {"VLE 32-bit form cut short", e500, true, vle_code, h16(0x7A05), "undef 0x7A05", "", 2, 0x080},
    {"classic word cut short", c603, true, classic, {0x60, 0x00}, "undef 0x60000000", "", 4, 0x080},
};

TEST(DisDecodeRows, EveryRowDecodesAsListed) {
    for (const row& r : rows) {
        // All rows share the same EXPECT lines, so without this trace a failure would not tell
        // which row it belongs to.
        SCOPED_TRACE(r.what);
        const bool le = std::string(r.what).find("little-endian") != std::string::npos;
        // A new state for each row keeps the mode, style and results of one row from reaching the
        // next, so rows can be added or reordered freely.
        dis_state st = make_state(r.features, r.simplified, r.kind == vle_code, le);
        // The address enters the expected branch targets: a displacement of 0x10 gives 0x1010, and
        // the halfword 0xE0FF holds -1, doubled to -2, which gives 0xFFE. The absolute bltla
        // ignores it and shows 0x10.
        const rendered out = render(st, r.bytes, 0x1000);
        // EXPECT rather than ASSERT lets the remaining fields and rows be checked after a
        // mismatch.
        EXPECT_EQ(out.text, r.text);
        EXPECT_EQ(out.symbolic, r.symbolic);
        EXPECT_EQ(out.length, r.length);
        EXPECT_EQ(out.flow, r.flow);
        EXPECT_EQ(out.note.kind, r.note.kind);
        EXPECT_EQ(out.note.width, r.note.width);
    }
}

}  // namespace
}  // namespace ksx::test
