// TPU micro-instruction and entry-table texts: one word per format with
// its fields chosen by hand, and the "none" values that drop items.
#include <gtest/gtest.h>

#include "cpuviews/tpu/tpu_text.h"

namespace ksx::test {
namespace {

struct text_case {
    uint32_t word;
    int type;
    const char* text;
};

TEST(tpu_instruction_text, FormatsAndFields) {
    const text_case cases[] = {
        // Format 1 with every field at its "none" value.
        {0x3FFFFFFF, tpu_type1, "nop."},
        // Format 1: au a := p + sr with ccl and shift marks, end.
        // dest a (0), shift ":= " (3), A source p (8), op 3 => 7 " + ",
        // B source sr (2): bits 14-16 = 2, bits 12-13 = 3.
        {(8u << 25) | (0u << 21) | (3u << 19) | (2u << 14) | (3u << 12) | (7u << 9) | 2u, tpu_type1,
         "au a := p + sr, ccl, shift; end."},
        // Constant 0x1D without A source: "1", then op index 1 adds " + 1".
        {(15u << 25) | (1u << 21) | (3u << 19) | (3u << 17) | (0x1Du << 12) | (7u << 9) | 3u, tpu_type1,
         "au sr := 1 + 1."},
        // Constant 0x1E with A source (dec): " - 1".
        {(2u << 25) | (10u << 21) | (0u << 19) | (3u << 17) | (0x1Eu << 12) | (7u << 9) | 3u, tpu_type1,
         "au dec :=<< dec - 1."},
        // Reserved B source (bit 16 set), operator "!" (op 2, no A source).
        {(15u << 25) | (0u << 21) | (3u << 19) | (3u << 17) | (0x12u << 12) | (7u << 9) | 3u, tpu_type1,
         "au a := !reserved."},
        // read_mer (A source 4 = "0"), RAM read of parameter 5 into p.
        {(4u << 25) | (15u << 21) | (3u << 19) | (0u << 9) | (5u << 2) | 3u, tpu_type1,
         "au nil := 0 - p, ccl, shift; read_mer; ram p <- prm5."},
        // The same with bit 17 set and destination 15: no AU item.
        {(4u << 25) | (15u << 21) | (3u << 19) | (1u << 17) | (0u << 9) | (5u << 2) | 3u, tpu_type1,
         "read_mer; ram p <- prm5."},
        // Format 1 RAM write by DIOB with the direction bit 29, dec_return.
        {(1u << 29) | (15u << 25) | (15u << 21) | (3u << 19) | (3u << 17) | (1u << 11) | (1u << 9), tpu_type1,
         "ram diob -> by_diob; dec_return."},
        // TPU2 special form: (f AND 0x500) = 0x100, direction clear.
        {(15u << 25) | (15u << 21) | (3u << 19) | (3u << 17) | (1u << 11) | (1u << 9) | (1u << 8) | 3u, tpu_type2,
         "ram diob <- #0."},
        // The same word on TPU1: the ordinary form with a hex address.
        {(15u << 25) | (15u << 21) | (3u << 19) | (3u << 17) | (1u << 11) | (1u << 9) | (1u << 8) | 3u, tpu_type1,
         "ram diob <- by_diob."},
        // Format 2: bits 18, 17, 8, 29 and 2 clear list their items in order.
        {0x40000000u | (15u << 25) | (15u << 21) | (7u << 9) | (3u << 6) | (7u << 3) | 3u, tpu_type1,
         "neg_tdl; neg_mrl; neg_lsl; write_mer; cir."},
        // Format 2 pac, PIN and flag control.
        {0x40000000u | (1u << 29) | (15u << 25) | (15u << 21) | (3u << 17) | (3u << 9) | (1u << 8) | (2u << 6) |
             (5u << 3) | (1u << 2) | 3u,
         tpu_type1, "pac := toggle; PIN := low; set cflg2."},
        // Format 3: call 0x1a5 with flush, clear cflg1, end.
        {0xC0000000u | (1u << 26) | (0x1A5u << 16) | (2u << 13) | (1u << 12) | (7u << 9) | 2u, tpu_type1,
         "call 0x1a5; flush; clr cflg1; end."},
        // Format 3: return (no address), no flush, neg_lsl.
        {0xC0000000u | (2u << 26) | (1u << 25) | (7u << 13) | (7u << 9) | 3u, tpu_type1, "return; neg_lsl."},
        // Format 4: condition 15 with bit 8 clear is "goto" alone.
        {0x80000000u | (15u << 26) | (1u << 25) | (0x20u << 16) | (0xFu << 12) | (7u << 9) | (3u << 6) |
             (7u << 3) | (1u << 2) | 3u,
         tpu_type1, "goto 0x20."},
        // Format 4: condition 15 with bit 8 set is "never": nothing.
        {0x80000000u | (15u << 26) | (1u << 25) | (0x20u << 16) | (0xFu << 12) | (7u << 9) | (1u << 8) |
             (3u << 6) | (7u << 3) | (1u << 2) | 3u,
         tpu_type1, "nop."},
        // Format 4: if Z then goto with flush and channel items.
        {0x80000000u | (5u << 26) | (0x1FFu << 16) | (1u << 12) | (1u << 9) | (1u << 8) | (3u << 6) | (7u << 3) |
             1u,
         tpu_type1, "if Z then goto 0x1ff; flush; chan tbs := in_m1_c2, pac := high, config := p, disable_mtsr."},
        // Format 5: immediate with A source, ccl kept (bit 17 set), TPU2's
        // channel compare.
        {0xE0000000u | (9u << 25) | (0u << 21) | (3u << 19) | (1u << 18) | (1u << 17) | (0x3Cu << 9) |
             (1u << 8) | (1u << 6) | (7u << 3) | (1u << 2) | 3u,
         tpu_type2, "au a := a + 0x3c; chan eq."},
        // The same word on TPU1: no channel compare.
        {0xE0000000u | (9u << 25) | (0u << 21) | (3u << 19) | (1u << 18) | (1u << 17) | (0x3Cu << 9) |
             (1u << 8) | (1u << 6) | (7u << 3) | (1u << 2) | 3u,
         tpu_type1, "au a := a + 0x3c."},
    };
    for (const text_case& c : cases)
        EXPECT_EQ(tpu_instruction_text(c.word, c.type), c.text) << std::hex << c.word;
}

TEST(tpu_entry_text, StartPreloadParameterAndMatch) {
    EXPECT_EQ(tpu_entry_text(0x0123), "0123  p := prm0");
    EXPECT_EQ(tpu_entry_text(0xB9FF), "01FF  diob := prm5; me");
    EXPECT_EQ(tpu_entry_text(0xE7FF), "07FF  p := prm7");
}

}  // namespace
}  // namespace ksx::test
