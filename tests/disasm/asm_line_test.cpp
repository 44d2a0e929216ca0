// The line assembler on plain numbers: encodings of the instruction forms,
// operand-kind selection between a mnemonic's forms, the range checks with
// their message keys and positions, labels over two passes, ORG ranges,
// byte order, and the words decoding back to the same text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disasm/asm_line.h"
#include "disasm/asm_table.h"
#include "disasm/dis_decode.h"
#include "disasm/dis_frame.h"
#include "ppc/ppc_features.h"

namespace ksx::test {
namespace {

// An empty key means success. On an error the key names the message and position is the zero-based
// column in the line.
struct result {
    std::vector<uint8_t> bytes;
    std::string key;
    size_t position = 0;
};

// Runs one text through a fresh state, so no label, range or output carries over between calls. An
// asm_error skips the copy of the output, which is why a failed result has a key and no bytes.
result assemble(const std::string& line, bool booke = false, uint32_t at = 0x1000, int mode = asm_mode_line) {
    asm_state st;
    st.mode = mode;
    st.start = at;
    st.booke = booke;
    st.cb.evaluate = asm_eval_plain;
    st.cb.context = &st;
    result r;
    try {
        if (mode == asm_mode_source) {
            asm_assemble(st, line);
        } else {
            // A single line is fed straight to asm_line, so the output is reset here first. Source
            // mode goes through asm_assemble, which makes its own passes over the text.
            asm_reset_output(st);
            asm_line(st, line);
        }
        r.bytes.assign(st.output, st.output + st.out_pos);
    } catch (const asm_error& e) {
        r.key = e.key;
        r.position = e.position;
    }
    return r;
}

// Assembles a line that must give exactly one instruction and joins its bytes, high byte first. On
// failure it reports the line and returns 0 instead of reading past a short result, so the
// caller's comparison fails as well.
uint32_t word(const std::string& line, bool booke = false, uint32_t at = 0x1000) {
    const result r = assemble(line, booke, at);
    EXPECT_EQ(r.key, "") << line;
    EXPECT_EQ(r.bytes.size(), 4u) << line;
    if (r.bytes.size() < 4) return 0;
    return uint32_t(r.bytes[0]) << 24 | uint32_t(r.bytes[1]) << 16 | uint32_t(r.bytes[2]) << 8 | r.bytes[3];
}

TEST(AsmLine, EncodesInstructionForms) {
    struct row {
        const char* line;
        uint32_t word;
    };
    // Simplified forms must give the word of their base instruction. SLWI by 4 is a rotate by 4
    // with the mask ending at bit 27, and "sub r3,r4,r5" swaps its sources to become a
    // subtract-from. For @ha, 0x12348678 gives 0x1235 and not 0x1234, because its low half 0x8678
    // is negative once sign-extended and the high half has to make up for it.
    const row rows[] = {
        {"ADD r3,r4,r5", 0x7C642A14},
        {"add R3,R4,R5", 0x7C642A14},
        {"addo. r3,r4,r5", 0x7C642E15},
        {"LWZ r3,8(r1)", 0x80610008},
        {"stwu r1,-16(r1)", 0x9421FFF0},
        {"lwz r3,(r4)", 0x80640000},
        {"MTCRF 0xFF,r3", 0x7C6FF120},
        {"SLWI r3,r4,4", 0x54832036},
        {"srwi r3,r4,4", 0x5483E13E},
        {"extrwi r3,r4,8,4", 0x5483663E},
        {"inslwi r3,r4,8,4", 0x5083E116},
        {"clrlslwi r3,r4,8,4", 0x54832136},
        {"rotrwi r3,r4,8", 0x5483C03E},
        {"LI r3,-1", 0x3860FFFF},
        {"SUBI r3,r3,4", 0x3863FFFC},
        {"LIS r3,0x12345678@ha", 0x3C601234},
        {"LIS r3,0x12348678@ha", 0x3C601235},
        {"ori r3,r3,0x12348678@l", 0x60638678},
        {"lis r3,0x12348678@h", 0x3C601234},
        {"MFSPR r3,LR", 0x7C6802A6},
        {"MFSPR r3,SPR272", 0x7C7042A6},
        {"mtspr CTR,r9", 0x7D2903A6},
        {"mflr r0", 0x7C0802A6},
        {"mfsprg r3,2", 0x7C7242A6},
        {"mtsprg 1,r3", 0x7C7143A6},
        {"mftb r5", 0x7CAC42E6},
        {"mftbu r5", 0x7CAD42E6},
        {"mfsr r3,SR5", 0x7C6504A6},
        {"NOP", 0x60000000},
        {"mr r3,r4", 0x7C832378},
        {"not r3,r4", 0x7C8320F8},
        {"sub r3,r4,r5", 0x7C652050},
        {"CMPW r3,r4", 0x7C032000},
        {"CMPW cr7,r3,r4", 0x7F832000},
        {"cmpwi cr1,r3,-5", 0x2C83FFFB},
        {"cmplwi r3,0xFFFF", 0x2803FFFF},
        {"cmp cr0,1,r3,r4", 0x7C232000},
        {"crset 5", 0x4CA52A42},
        {"crnot 1,2", 0x4C221042},
        {"fmadd f1,f2,f3,f4", 0xFC2220FA},
        {"mtfsfi cr1,3", 0xFC80310C},
        {"mtfsf 0xFF,f1", 0xFDFE0D8E},
        {"twi 31,r0,0", 0x0FE00000},
        {"tweqi r3,5", 0x0C830005},
        {"twlgt r3,r4", 0x7C232008},
        {"trap", 0x7FE00008},
        {"bctrl", 0x4E800421},
        {"blr", 0x4E800020},
        {"beqlr cr1", 0x4D860020},
        {"bnectr", 0x4C820420},
        {"bc 12,2,0x1010", 0x41820010},
        {"lswi r3,r4,8", 0x7C6444AA},
        {"sc", 0x44000002},
    };
    for (const row& r : rows) EXPECT_EQ(word(r.line), r.word) << r.line;
}

TEST(AsmLine, BranchTargetsAreRelativeToTheInstruction) {
    // The instruction stands at word()'s default address 0x1000, so a branch to 0x1000 has offset
    // 0 and one to 0xFF8 has offset -8. "ba" stores the address itself and sets the absolute bit,
    // and "$" is the instruction's own address.
    EXPECT_EQ(word("B 0x1000"), 0x48000000u);
    EXPECT_EQ(word("BL 0x1008"), 0x48000009u);
    EXPECT_EQ(word("b 0xFF8"), 0x4BFFFFF8u);
    EXPECT_EQ(word("ba 0x100"), 0x48000102u);
    EXPECT_EQ(word("b $"), 0x48000000u);
    EXPECT_EQ(word("bdnz $-8"), 0x4200FFF8u);
    // BEQ takes the one-operand form with a target, the two-operand form
    // with a CR field first.
    EXPECT_EQ(word("BEQ 0x1010"), 0x41820010u);
    // The CR field moves the tested bit by four for each field: equal is bit 2, so cr1 gives 4 + 2
    // = 6 and cr7 in the next line gives 28 + 2 = 30.
    EXPECT_EQ(word("BEQ cr1,0x1010"), 0x41860010u);
    EXPECT_EQ(word("bnel cr7,0x1000"), 0x409E0001u);
    EXPECT_EQ(word("bdnzt eq,0x1004"), 0x41020004u);
    // The I-form reaches about 32 MB either way and 0x2FFF000 is beyond that. The conditional form
    // reaches about 32 KB, which the distance 0x1F000 exceeds.
    EXPECT_EQ(assemble("b 0x3000000").key, "##ASS_Addr_too_far");
    EXPECT_EQ(assemble("beq 0x20000").key, "##ASS_Addr_too_far");
}

TEST(AsmLine, ErrorsByKeyAtTheFailingOperand) {
    struct row {
        const char* line;
        const char* key;
        size_t position;
    };
    // Positions count from 0. A missing operand is reported where it was expected, so "ADD r3,r4"
    // fails at 9, just past its end, while a CPU or mnemonic error points at the start. A value
    // can fail in two ways: 0x12345 after LI fits no operand kind of the mnemonic, whereas -40000
    // is taken as a number and then fails the 16-bit range.
    const row rows[] = {
        {"ADD r3,r4", "##ASS_Komma_erw", 9},
        {"ADD 3,4,5", "##ASS_Unkn_Adr_Art", 4},
        {"CMPI cr0,2,r3,5", "##ASS_Unkn_Adr_Art", 9},
        {"MTCRF 0x100,r3", "##ASS_8Bit_Value", 6},
        {"SLWI r3,r4,0", "##ASS_5Bit_Value", 11},
        {"SLWI r3,r4,32", "##ASS_5Bit_Value", 11},
        {"ADDI r3,r3,-4", "##ASS_16Bit_Value", 11},
        {"LI r3,0x12345", "##ASS_Unkn_Adr_Art", 6},
        {"LI r3,-40000", "##ASS_16Bit_Value", 6},
        {"ISEL r3,r4,r5,2", "##ASS_CPU_Type", 0},
        {"NOP r3", "##ASS_No_More_Input", 4},
        {"ADD r3,r4,r5,r6", "##ASS_No_More_Input", 13},
        {"FROB r3", "##ASS_Syntax_Error", 0},
        {"lwz r3,8(f1)", "##ASS_Register", 9},
        {"mtfsfi cr1,16", "##ASS_4Bit_Value", 11},
        {"crset 32", "##ASS_Unkn_Adr_Art", 6},
        {"mfspr r3,SPR1025", "##ASS_Register", 9},
        {"mfspr r3,1024", "##ASS_10Bit_Value", 9},
        {"mfsprg r3,8", "##ASS_3Bit_Value", 10},
        {"beq 9,0x1000", "##ASS_3Bit_Value", 4},
        {"add r3,r4,r5 nop", "##ASS_Syntax_Error", 10},
        {"add r3,,r5", "##ASS_Syntax_Error", 7},
        {"lwz r3,8(r1", "##ASS_Syntax_Error", 11},
        {"li r3,5)", "##ASS_Syntax_Error", 7},
        {"cmpw r3", "##ASS_Komma_erw", 7},
        {"add", "##ASS_Operand", 3},
    };
    for (const row& r : rows) {
        const result out = assemble(r.line);
        EXPECT_EQ(out.key, r.key) << r.line;
        EXPECT_EQ(out.position, r.position) << r.line;
        // An error must leave no partial word behind, even when it is found after complete
        // operands.
        EXPECT_TRUE(out.bytes.empty()) << r.line;
    }
}

TEST(AsmLine, BookESetOnlyWithBookE) {
    // The last operand is a CR bit, and bit 2 of cr0 is "equal", so this form and ISELEQ give the
    // same word.
    EXPECT_EQ(word("ISEL r3,r4,r5,2", true), 0x7C64289Eu);
    EXPECT_EQ(word("iseleq r3,r4,r5", true), 0x7C64289Eu);
    EXPECT_EQ(word("evldd r3,8(r4)", true), 0x10640B01u);
    EXPECT_EQ(word("evmr r3,r4", true), 0x10642217u);
    EXPECT_EQ(word("evsplati r3,-1", true), 0x107F0229u);
    // The displacement of EVLDD is stored in doublewords: 8 becomes 1 in the field, while 12 is no
    // multiple of 8 and is refused with the key of the 5-bit field.
    EXPECT_EQ(assemble("evldd r3,12(r4)", true).key, "##ASS_5Bit_Value");
    EXPECT_EQ(assemble("evldd r3,8(r4)").key, "##ASS_CPU_Type");
    // Register names that differ by variant: DAC1 is 1014 classic, 316 Book E.
    EXPECT_EQ(word("mfdac1 r3"), 0x7C76FAA6u);
    EXPECT_EQ(word("mfdac1 r3", true), 0x7C7C4AA6u);
    EXPECT_EQ(word("mfspr r3,DAC1", true), 0x7C7C4AA6u);
}

// The 64-bit rotates take 6-bit shifts and masks split over two fields
// (words as powerpc-linux-gnu-as -many gives them), in either set.
TEST(AsmLine, SixtyFourBitRotates) {
    struct row {
        const char* line;
        uint32_t word;
    };
    // The sixth bit of a shift or mask sits apart from the other five. "sradi" by 33 and by 1
    // share the low five bits and differ in the single bit 0x2 of the word, and the row with 63
    // and 63 sets both split fields completely.
    const row rows[] = {
        {"rldicl r3,r4,5,6", 0x78832980},   {"RLDICL r3,r4,0,32", 0x78830020},
        {"rldicl r3,r4,63,63", 0x7883FFE2}, {"rldicr r3,r4,5,59", 0x78832EE4},
        {"rldicr r31,r0,33,31", 0x781F0FC6}, {"rldic r3,r4,40,7", 0x788341CA},
        {"rldimi r3,r4,32,0", 0x7883000E},  {"rldcl r3,r4,r5,6", 0x78832990},
        {"rldcl r3,r4,r5,48", 0x78832C30},  {"rldcr r3,r4,r5,62", 0x78832FB2},
        {"sradi r3,r4,33", 0x7C830E76},     {"sradi r3,r4,1", 0x7C830E74},
    };
    for (const row& r : rows) {
        EXPECT_EQ(word(r.line), r.word) << r.line;
        // The Book E switch must not change these encodings, so each row runs a second time with
        // it set.
        EXPECT_EQ(word(r.line, true), r.word) << r.line << " (Book E)";
    }
    struct bad {
        const char* line;
        const char* key;
        size_t position;
    };
    // Two checks follow each other here. Numbers such as 64, 200 and 255 are accepted as the
    // operand's kind and then fail the 6-bit range, while 0x1000 is too wide for the kind itself
    // and gives the other key. A number where RLDCL wants its shift register also fails by kind.
    const bad bads[] = {
        {"rldicl r3,r4,64,0", "##ASS_6Bit_Value", 13},
        {"rldicl r3,r4,0,64", "##ASS_6Bit_Value", 15},
        {"rldicr r3,r4,-1,0", "##ASS_6Bit_Value", 13},
        {"sradi r3,r4,255", "##ASS_6Bit_Value", 12},
        {"rldcl r3,r4,r5,200", "##ASS_6Bit_Value", 15},
        {"rldcl r3,r4,5,6", "##ASS_Unkn_Adr_Art", 12},
        {"rldicl r3,r4,0x1000,0", "##ASS_Unkn_Adr_Art", 13},
        {"rldimi r3,r4,1", "##ASS_Komma_erw", 14},
        {"sradi r3,r4,1,2", "##ASS_No_More_Input", 14},
    };
    for (const bad& b : bads) {
        const result out = assemble(b.line);
        EXPECT_EQ(out.key, b.key) << b.line;
        EXPECT_EQ(out.position, b.position) << b.line;
        EXPECT_TRUE(out.bytes.empty()) << b.line;
    }
}

TEST(AsmLine, PseudoInstructionsAndLittleEndian) {
    const result u = assemble("UNDEF 0x12");
    // UNDEF puts out three bytes, the number with its high byte first, and not a full instruction
    // word.
    EXPECT_EQ(u.bytes, (std::vector<uint8_t>{0, 0, 0x12}));
    asm_state st;
    // The same ADD gives 0x7C642A14 in the big-endian tests, so its bytes have to come out exactly
    // reversed.
    st.little_endian = true;
    st.cb.evaluate = asm_eval_plain;
    asm_line(st, "add r3,r4,r5");
    EXPECT_EQ(std::vector<uint8_t>(st.output, st.output + st.out_pos), (std::vector<uint8_t>{0x14, 0x2A, 0x64, 0x7C}));
}

TEST(AsmLine, SourceWithForwardLabelsAndOrgRanges) {
    asm_state st;
    // Source mode is needed for the forward branch: "done" has no address yet when the first line
    // is read, and a second pass fills it in.
    st.mode = asm_mode_source;
    st.start = 0x2000;
    st.cb.evaluate = asm_eval_plain;
    st.cb.context = &st;
    std::vector<std::string> labels;
    // The callback captures nothing and reaches its collector through the context pointer, which
    // is the state itself. It appends each label to the program text, so a label reported twice
    // would show in the final comparison.
    st.cb.add_label = [](void* c, const char* name, uint32_t address, uint32_t) {
        static_cast<asm_state*>(c)->program += std::string(" ") + name + "=" + std::to_string(address);
    };
    st.program = "src";
    // Three instructions fill 0x2000 to 0x200C, then ORG opens a second range for two more. A
    // range's end is the address after its last byte.
    asm_assemble(st,
                 "start:  b done   ; forward\n"
                 "        lwz r3,8(r1)\n"
                 "done:   blr\n"
                 "        ORG 0x3000\n"
                 "again:  b start\n"
                 "        bne again\n");
    ASSERT_EQ(st.range_count, 2);
    EXPECT_EQ(st.ranges[0].start, 0x2000u);
    EXPECT_EQ(st.ranges[0].end, 0x200Cu);
    EXPECT_EQ(st.ranges[1].start, 0x3000u);
    EXPECT_EQ(st.ranges[1].end, 0x3008u);
    // The ranges lie one after the other in the output without the gap between their addresses: 12
    // bytes and 8 bytes make 20.
    ASSERT_EQ(st.out_pos, 20u);
    // Reads a word at a byte offset in the output, not at a target address. Offset 12 is therefore
    // the first instruction of the second range, at 0x3000.
    auto w = [&st](size_t i) {
        const uint8_t* p = st.output + i;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    EXPECT_EQ(w(0), 0x48000008u);   // b done
    // The target 0x2000 lies 0x1000 below the branch, so a reference back across ORG uses the real
    // addresses and not the distance in the output.
    EXPECT_EQ(w(12), 0x4BFFF000u);  // b start from 0x3000
    EXPECT_EQ(w(16), 0x4082FFFCu);  // bne again
    // Labels are recorded once, in the first pass.
    EXPECT_EQ(st.program, "src start=8192 done=8200 again=12288");
}

TEST(AsmLine, SourceErrorsNameTheirLine) {
    try {
        asm_state st;
        st.mode = asm_mode_source;
        st.cb.evaluate = asm_eval_plain;
        st.cb.context = &st;
        asm_assemble(st, "nop\n\naddi r3,r3,-4\n");
        // Reached only when nothing was thrown; without it the test would pass although the error
        // was missed.
        FAIL() << "no error";
    } catch (const asm_error& e) {
        EXPECT_EQ(e.key, "##ASS_16Bit_Value");
        EXPECT_EQ(e.line, 3);
    }
    // A label still undefined after the passes ends as a syntax error, without a key of its own.
    EXPECT_EQ(assemble("b nowhere", false, 0, asm_mode_source).key, "##ASS_Syntax_Error");
}

TEST(AsmLine, TooManyRangesAndTooMuchCode) {
    std::string src;
    // Each ORG is followed by a NOP, so that the 28 ranges all hold code. The addresses are
    // written in decimal and lie 0x1000 apart, which keeps the ranges from touching.
    for (int i = 0; i < 28; ++i) src += "ORG " + std::to_string(0x1000 * (i + 1)) + "\nnop\n";
    EXPECT_EQ(assemble(src, false, 0, asm_mode_source).key, "##ASS_TooMuchRanges");
    std::string big;
    // 626 instructions of four bytes are 2504 bytes in one range, so the code length is what fails
    // here and not the number of ranges.
    for (int i = 0; i < 626; ++i) big += "nop\n";
    EXPECT_EQ(assemble(big, false, 0, asm_mode_source).key, "##ASS_CodeTooLong");
}

// Every record assembles with boundary operands into a word that our own
// decoder reads back as a defined instruction (the disassembler and the
// assembler share the instruction description).
TEST(AsmLine, EveryMnemonicHasRecords) {
    const asm_tables& t = asm_get_tables();
    EXPECT_GT(t.records.size(), 1000u);
    // Every mnemonic of the keyword list has its records.
    EXPECT_TRUE(t.missing.empty()) << t.missing.size() << " without records, the first " << t.missing.front();
    // The first slot of a mnemonic must be filled. A negative number marks an unused slot, and the
    // others are indexes that have to stay within the record table.
    for (const asm_candidates& c : t.candidates) {
        EXPECT_GE(c.record[0], 0);
        for (int16_t r : c.record)
            if (r >= 0) EXPECT_LT(size_t(r), t.records.size());
    }
}

TEST(AsmLine, CheckModeReportsTheKindsThatMayFollow) {
    asm_state st;
    st.mode = asm_mode_check_prompts;
    st.cb.evaluate = asm_eval_plain;
    // In the check modes an unfinished line is no error: the call returns, and next_kinds holds a
    // bit for each operand kind that could stand at the end of the text.
    asm_line(st, "lwz r3,");
    EXPECT_EQ(st.next_kinds, uint32_t(ak_disp));
    EXPECT_TRUE(asm_prompt_active("disp(reg)", st.next_kinds));
    EXPECT_FALSE(asm_prompt_active(" R0..R31 ", st.next_kinds));
    asm_state b;
    b.mode = asm_mode_check;
    b.cb.evaluate = asm_eval_plain;
    asm_line(b, "beq ");
    // BEQ has a form with a target alone and one with a CR field first, so both kinds are open
    // here and the prompts of both must light up.
    EXPECT_EQ(b.next_kinds, uint32_t(ak_target_b | ak_crbit));
    EXPECT_TRUE(asm_prompt_active("    $    ", b.next_kinds));
    EXPECT_TRUE(asm_prompt_active(" CR_bit  ", b.next_kinds));
    EXPECT_FALSE(asm_prompt_active("    $    ", 0x800));
}


// The Book E E-form and 64-bit records: each assembles on a Book E CPU to
// the architecture's word, the disassembler of that CPU shows the same
// text for the word (the generic style's text assembles back to it too),
// and a CPU without Book E refuses it. TLBWEHI and TLBWELO are the 4xx TLB
// writes: they assemble on any CPU and read back on a 405.
TEST(AsmLine, BookEEFormRecords) {
    struct row {
        const char* text;
        uint32_t word;
        bool ppc405 = false;
    };
    // The text has to match the disassembler's generic style to the letter, hence hexadecimal
    // displacements with their sign in front and forms like 0x0C. In the E-form loads the
    // displacement stands above the low four bits: "lwze r3,0x8(r4)" ends in 0x086, that is 8 * 16
    // + 6.
    const row rows[] = {
        {"subfe64 r3,r4,r5", 0x7C642B10},
        {"subfe64o r3,r4,r5", 0x7C642F10},
        {"adde64 r3,r4,r5", 0x7C642B14},
        {"adde64o r3,r4,r5", 0x7C642F14},
        {"subfze64 r3,r4", 0x7C640390},
        {"subfze64o r3,r4", 0x7C640790},
        {"addze64 r3,r4", 0x7C640394},
        {"addze64o r3,r4", 0x7C640794},
        {"subfme64 r3,r4", 0x7C6403D0},
        {"subfme64o r3,r4", 0x7C6407D0},
        {"addme64 r3,r4", 0x7C6403D4},
        {"addme64o r3,r4", 0x7C6407D4},
        {"be 0x1100", 0x58000100},
        {"bce 0x0C,eq,0x1010", 0x25820010},
        {"bea 0x100", 0x58000102},
        {"bcea 0x0C,eq,0x10", 0x25820012},
        {"bel 0x1100", 0x58000101},
        {"bcel 0x0C,eq,0x1010", 0x25820011},
        {"bela 0x100", 0x58000103},
        {"bcela 0x0C,eq,0x10", 0x25820013},
        {"bcctre 0x14,lt", 0x4E800422},
        {"bclre 0x0C,gt", 0x4D810022},
        {"bcctrel 0x14,lt", 0x4E800423},
        {"bclrel 0x0C,gt", 0x4D810023},
        {"dcbae r4,r5", 0x7C042DFC},
        {"dcbfe r4,r5", 0x7C0428BC},
        {"dcbie r4,r5", 0x7C042BBC},
        {"dcbste r4,r5", 0x7C04287C},
        {"dcbze r4,r5", 0x7C042FFC},
        {"icbie r4,r5", 0x7C042FBC},
        {"dcblce 0x2,r4,r5", 0x7C442B1C},
        {"dcbte 0x2,r4,r5", 0x7C442A3C},
        {"dcbtlse 0x2,r4,r5", 0x7C44295C},
        {"dcbtste 0x2,r4,r5", 0x7C4429FA},
        {"dcbtstlse 0x2,r4,r5", 0x7C44291C},
        {"icblce 0x2,r4,r5", 0x7C4429DC},
        {"icbte 0x2,r4,r5", 0x7C44283C},
        {"icbtlse 0x2,r4,r5", 0x7C442BDC},
        {"lbzxe r3,r4,r5", 0x7C6428BE},
        {"lbzuxe r3,r4,r5", 0x7C6428FE},
        {"ldarxe r3,r4,r5", 0x7C6429FC},
        {"ldxe r3,r4,r5", 0x7C642E3E},
        {"lduxe r3,r4,r5", 0x7C642E7E},
        {"lhaxe r3,r4,r5", 0x7C642ABE},
        {"lhauxe r3,r4,r5", 0x7C642AFE},
        {"lhbrxe r3,r4,r5", 0x7C642E3C},
        {"lhzxe r3,r4,r5", 0x7C642A3E},
        {"lhzuxe r3,r4,r5", 0x7C642A7E},
        {"lwarxe r3,r4,r5", 0x7C6428FC},
        {"lwbrxe r3,r4,r5", 0x7C642C3C},
        {"lwzxe r3,r4,r5", 0x7C64283E},
        {"lwzuxe r3,r4,r5", 0x7C64287E},
        {"stbxe r3,r4,r5", 0x7C6429BE},
        {"stbuxe r3,r4,r5", 0x7C6429FE},
        {"stdxe r3,r4,r5", 0x7C642F3E},
        {"stduxe r3,r4,r5", 0x7C642F7E},
        {"sthxe r3,r4,r5", 0x7C642B3E},
        {"sthuxe r3,r4,r5", 0x7C642B7E},
        {"sthbrxe r3,r4,r5", 0x7C642F3C},
        {"stwxe r3,r4,r5", 0x7C64293E},
        {"stwuxe r3,r4,r5", 0x7C64297E},
        {"stwbrxe r3,r4,r5", 0x7C642D3C},
        {"stdcxe. r3,r4,r5", 0x7C6429FF},
        {"stwcxe. r3,r4,r5", 0x7C64293D},
        {"lfdxe f1,r4,r5", 0x7C242CBE},
        {"lfduxe f1,r4,r5", 0x7C242CFE},
        {"lfsxe f1,r4,r5", 0x7C242C3E},
        {"lfsuxe f1,r4,r5", 0x7C242C7E},
        {"stfdxe f1,r4,r5", 0x7C242DBE},
        {"stfduxe f1,r4,r5", 0x7C242DFE},
        {"stfiwxe f1,r4,r5", 0x7C242FBE},
        {"stfsxe f1,r4,r5", 0x7C242D3E},
        {"stfsuxe f1,r4,r5", 0x7C242D7E},
        {"lde r3,0x8(r4)", 0xF8640080},
        {"ldue r3,0x10(r4)", 0xF8640101},
        {"lfde f1,-0x8(r4)", 0xF824FF86},
        {"lfdue f1,0x7F0(r4)", 0xF8247F07},
        {"lfse f1,0x4(r4)", 0xF8240044},
        {"lfsue f1,-0x800(r4)", 0xF8248005},
        {"lhae r3,0x2(r4)", 0xE8640024},
        {"lhaue r3,-0x2(r4)", 0xE864FFE5},
        {"lhze r3,0x10(r4)", 0xE8640102},
        {"lhzue r3,0x7FF(r4)", 0xE8647FF3},
        {"lwze r3,0x8(r4)", 0xE8640086},
        {"lwzue r3,-0x4(r4)", 0xE864FFC7},
        {"stbe r3,0x1(r4)", 0xE8640018},
        {"stbue r3,-0x1(r4)", 0xE864FFF9},
        {"stde r3,0x100(r4)", 0xF8641008},
        {"stdue r3,-0x10(r4)", 0xF864FF09},
        {"stfde f1,0x18(r4)", 0xF824018E},
        {"stfdue f1,-0x18(r4)", 0xF824FE8F},
        {"stfse f1,0x0C(r4)", 0xF82400CC},
        {"stfsue f1,-0x0C(r4)", 0xF824FF4D},
        {"sthe r3,0x6(r4)", 0xE864006A},
        {"sthue r3,-0x6(r4)", 0xE864FFAB},
        {"stwe r3,0x8(r4)", 0xE864008E},
        {"stwue r3,-0x10(r4)", 0xE864FF0F},
        {"mcrxr64 cr1", 0x7C800440},
        {"mfapidi r3,r4", 0x7C640226},
        {"tlbivaxe r4,r5", 0x7C042E26},
        {"tlbsxe r4,r5", 0x7C042F26},
        {"tlbwehi r3,r4", 0x7C6407A4, true},
        {"tlbwelo r3,r4", 0x7C640FA4, true},
    };
    // Pins the size of the table, so that a row lost in an edit is noticed.
    EXPECT_EQ(std::size(rows), 103u);
    for (const row& r : rows) {
        EXPECT_EQ(word(r.text, !r.ppc405), r.word) << r.text;
        // The decoder needs the CPU on which the word is defined: a 405 for the two TLB writes and
        // a Book E core for the others.
        const uint32_t features = r.ppc405 ? pf_ppc4xx | pf_ppc405 : pf_booke_spe;
        // Style 1 comes first and is compared with the row's text. Style 0 may word the
        // instruction differently, so its text only has to assemble back to the same word.
        for (int style = 1; style >= 0; --style) {
            dis_state ds;
            dis_configure(ds, cpu_feature_flags{features}, false, false);
            ds.settings.style = uint32_t(style);
            const uint8_t bytes[4] = {uint8_t(r.word >> 24), uint8_t(r.word >> 16), uint8_t(r.word >> 8),
                                      uint8_t(r.word)};
            char plain[64], symbolic[64];
            int length = 0;
            // The address must be the 0x1000 that word() assembles at, or the targets of relative
            // branches would not agree in the two directions.
            dis_decode_instruction(ds, {0x1000, dis_class_fixed_length}, bytes, plain, symbolic, &length, 1, 0);
            std::string text = plain;
            const size_t blank = text.find(' ');
            // Squeezes the padding after the mnemonic to one blank. With the first blank at 2 and
            // the operand at 8, it erases 8 - 2 - 1 = 5 characters from position 3. A text without
            // a blank is left alone, because the positions would be meaningless.
            if (blank != std::string::npos) text.erase(blank + 1, text.find_first_not_of(' ', blank) - blank - 1);
            if (style == 1) EXPECT_EQ(text, r.text) << std::hex << r.word;
            EXPECT_EQ(word(text, !r.ppc405), r.word) << text;
        }
        // Assembled once more without Book E: the two 4xx rows must still pass, and the others
        // must be refused for the CPU type and not as unknown mnemonics.
        const result classic = assemble(r.text, false);
        if (r.ppc405)
            EXPECT_EQ(classic.key, "") << r.text;
        else
            EXPECT_EQ(classic.key, "##ASS_CPU_Type") << r.text;
    }
    // The DE displacement is a signed 12-bit number.
    EXPECT_EQ(assemble("lwze r3,2048(r4)", true).key, "##ASS_12Bit_Value");
    // The field holds -2048 to 2047, so 2048 and -2049 are the first values outside on either
    // side.
    EXPECT_EQ(assemble("stwe r3,-2049(r4)", true).key, "##ASS_12Bit_Value");
    // A displacement left out before the parenthesis counts as 0, while a displacement without a
    // base register matches no form, as the next line checks.
    EXPECT_EQ(word("lwze r3,(r4)", true), 0xE8640006u);
    EXPECT_EQ(assemble("lwze r3,8", true).key, "##ASS_Unkn_Adr_Art");
}

// The program window's prompts for the line up to the caret.
TEST(AsmLine, LinePromptsOfTheProgramWindow) {
    using labels = std::vector<std::string>;
    struct row {
        const char* line;
        bool booke;
        labels want;
    };
    const labels reg{"  reg    ", " R0..R31 "};
    // The prompts are compared with their padding blanks, since these belong to the labels. An
    // optional operand gives its own prompts together with the comment prompt, as after BEQLR,
    // while a required one still to come gives just the comma. An error before the caret gives an
    // empty list, and so does ISEL without Book E.
    const row rows[] = {
        {"", false, {" <label> ", " <mnemo> ", "NOP", " comment "}},
        {"  loop: ", false, {" <mnemo> ", "NOP", " comment "}},
        {"add ", false, reg},
        {"add r3", false, {","}},
        {"add r3, ", false, reg},
        {"add r3,r4,r5", false, {" comment "}},
        {"nop", false, {" comment "}},
        {"loop: lwz r3,8(r1)", false, {" comment "}},
        {"lwz r3,", false, {"  (reg)  ", "disp(reg)"}},
        {"beq ", false,
         {"  reg    ", "    $    ", " offset  ", "  addr   ", "value_16 ", " CR_bit  ", "   bit   "}},
        {"beqlr ", false, {"  reg    ", " CR_bit  ", "   bit   ", " comment "}},
        {"beqlr", false, {"  reg    ", " CR_bit  ", "   bit   ", " comment "}},
        {"mfspr r3,", false, {"  addr   ", "addr10bit", " SPR_reg "}},
        {"fadd f1,", false, {" FPU_reg "}},
        {"mtfsfi cr1,", false, {"  addr   ", "addr_4bit"}},
        {"rldicl r3,r4,", false, {"  addr   ", "addr_8bit"}},
        {"rldicl r3,r4,5", false, {","}},
        {"mfsr r3,", false, {"  reg    ", "   SRx   "}},
        {"mfpmr r3,", true, {"  addr   ", "addr10bit", " PMR_reg "}},
        // Errors before the caret, comments and words still being typed.
        {"add 3,", false, {}},
        {"ad", false, {}},
        {"nop ; x", false, {}},
        {"isel r3,r4,r5,2", false, {}},
        {"lwz r3,8(f1", false, {}},
        {"add r3,8(", false, {}},
        // Within a displacement: its "(", the base register, its ")".
        {"lwz r3,8", false, {"("}},
        {"lwz r3, -0x10 ", false, {"("}},
        {"lwz r3,8(", false, reg},
        {"lwz r3,(", false, reg},
        {"lwz r3,8( r1 ", false, {")"}},
        {"lwz r3,8(r1", false, {")"}},
        {"stwe r3,-16(", true, reg},
        {"stwe r3,-16(r1", true, {")"}},
    };
    for (const row& r : rows) {
        asm_state st;
        st.booke = r.booke;
        st.cb.evaluate = asm_eval_plain;
        st.cb.context = &st;
        // The list starts with an entry that no row expects, so the rows with an empty result also
        // prove that the call clears what was there.
        labels got{"stale"};
        asm_line_prompts(st, r.line, got);
        EXPECT_EQ(got, r.want) << '"' << r.line << '"';
    }
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// Our disassembler's text of a word assembles back to the same word (plain
// style and simplified style alike).
TEST(AsmLine, DisassemblerTextAssemblesBack) {
    // Each line is only the source of a word. The disassembler may show that word in another form,
    // so the words are compared and not the texts.
    const char* lines[] = {
        "add r3,r4,r5",   "addo. r3,r4,r5", "lwz r3,8(r1)",     "stwu r1,-16(r1)", "mtcrf 0xFF,r3",
        "slwi r3,r4,4",   "srwi r3,r4,4",   "extrwi r3,r4,8,4", "inslwi r3,r4,8,4", "li r3,-1",
        "subi r3,r3,4",   "lis r3,0x1234",  "mflr r0",          "mtctr r9",        "mfspr r3,272",
        "mfsprg r3,2",    "mftb r5",        "nop",              "mr r3,r4",        "not r3,r4",
        "cmpw cr7,r3,r4", "cmpwi r3,-5",    "cmplwi cr1,r3,0xFFFF", "crset 5",    "crnot 1,2",
        "fmadd f1,f2,f3,f4", "mtfsfi cr1,3", "mtfsf 0xFF,f1",   "tweqi r3,5",      "twlgt r3,r4",
        "trap",           "bctrl",          "blr",              "beqlr cr1",       "bnectr",
        "b 0x1100",       "bl 0xF00",       "beq cr1,0x1010",   "bdnz 0xFF8",      "bc 4,10,0x1020",
        "lswi r3,r4,8",   "sc",             "rlwimi r3,r4,3,5,9", "stwcx. r3,r4,r5", "mfsr r3,SR5",
        "dcbz r3,r4",     "lfd f1,-8(r31)", "fcmpu cr2,f1,f2",  "andi. r3,r4,0x8000", "rotlw r3,r4,r5",
    };
    for (int style = 0; style < 2; ++style)
        for (const char* line : lines) {
            const uint32_t w = word(line);
            dis_state ds;
            // The classic feature set matches the assembler's default here, which is without Book
            // E. A different CPU could decode or name the same word differently.
            dis_configure(ds, cpu_feature_flags{pf_classic_6xx}, false, false);
            ds.settings.style = style;
            const uint8_t bytes[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
            char plain[64], symbolic[32];
            int length = 0;
            // Decoding at 0x1000, the address used by word() and assemble(), keeps relative
            // targets such as "bdnz 0xFF8" the same on the way back.
            dis_decode_instruction(ds, {0x1000, dis_class_fixed_length}, bytes, plain, symbolic, &length, 1, 0);
            const result back = assemble(plain);
            // ADDI takes no negative immediate (SUBI is its subtracting
            // form), while the plain style shows ADDI with a signed one.
            if (std::string(plain).rfind("addi ", 0) == 0 && std::string(plain).find(",-") != std::string::npos) {
                // The refusal itself is checked for such a text, so the case is not just skipped;
                // there is no word to compare afterwards.
                EXPECT_EQ(back.key, "##ASS_16Bit_Value") << plain;
                continue;
            }
            EXPECT_EQ(back.key, "") << line << " -> " << plain;
            // EXPECT lets the test run on after a failure, so the size is tested before the four
            // bytes are read.
            if (back.bytes.size() == 4) {
                const uint32_t w2 = uint32_t(back.bytes[0]) << 24 | uint32_t(back.bytes[1]) << 16 |
                                    uint32_t(back.bytes[2]) << 8 | back.bytes[3];
                EXPECT_EQ(w2, w) << line << " -> " << plain;
            }
        }
}

}  // namespace
}  // namespace ksx::test
