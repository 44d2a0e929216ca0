// The vector unit: decoding of opcode 4 by core family, the known-mask rule
// of each family that moves data between words, the edge cases of the
// integer and floating-point instructions as table rows, reserved fields,
// and the vector registers through the back-end's requests 27 and 28.
// Plain results against the reference CPU are the reference tests'
// (ppcref.py --gen altivec:*).
#include <memory>

#include "sim/sim_altivec.h"
#include "sim/sim_altivec_fp.h"
#include "sim/sim_backend.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

// The mask of a register word whose bits are all known; mask bits that are 0 mark unknown bits.
constexpr uint32_t K = sim_known;
constexpr uint32_t pvr_7400 = 0x000C0209;

// Builds a VX-form word: opcode 4 in the top six bits, three 5-bit register fields, and the
// extended opcode in the low 11 bits. vx(0, 3, 1, 2) gives 0x10611000. Nothing is masked, so an
// argument too large for its field would spill into the next one. Adding 1024 to the opcode of a
// compare sets its record bit.
constexpr uint32_t vx(uint32_t xo, uint32_t d, uint32_t a, uint32_t b) {
    return (4u << 26) | (d << 21) | (a << 16) | (b << 11) | xo;
}
// The VA form has a fourth field above a 6-bit opcode. For vsldoi that field carries the byte
// shift, and for the multiply-adds it names the second factor: va(46, d, a, b, c) computes a * c +
// b.
constexpr uint32_t va(uint32_t xo, uint32_t d, uint32_t a, uint32_t b, uint32_t c) {
    return (4u << 26) | (d << 21) | (a << 16) | (b << 11) | (c << 6) | xo;
}

using words = std::array<uint32_t, 4>;

class SimAltivec : public SimTest {
protected:
    // The tables call this again for every row, so that no stop cause, register or mask left by
    // one row can reach the next. The core is configured before the context is installed.
    void SetUp() override {
        SimTest::SetUp();
        sim_configure(sim_cpu_config{sim_cpu_altivec, false, pvr_7400});
        install(known_context());
    }
    // Word 0 is the leftmost word of the vector. Without a mask argument all four words count as
    // fully known.
    static void set_vr(uint32_t n, words w, words k = {K, K, K, K}) {
        for (int i = 0; i < 4; ++i) set_reg(vr_word(n, i), w[size_t(i)], k[size_t(i)]);
    }
    static words vr(uint32_t n) {
        return {reg(vr_word(n, 0)), reg(vr_word(n, 1)), reg(vr_word(n, 2)), reg(vr_word(n, 3))};
    }
    // The known masks of the same four words that vr() reads as values.
    static words vk(uint32_t n) {
        return {known(vr_word(n, 0)), known(vr_word(n, 1)), known(vr_word(n, 2)), known(vr_word(n, 3))};
    }
};

// --- decoding -----------------------------------------------------------------------

TEST_F(SimAltivec, UndefinedEncodingsStopAndWriteNothing) {
    const uint32_t undefined[] = {
        va(35, 1, 2, 3, 4),  // VA 35 and 45 go to the VX table, which has nothing there
        va(45, 1, 2, 3, 4),
        vx(1, 1, 2, 3),      // odd VX values
        vx(1990 + 2, 1, 2, 3),
        vx(2046, 1, 2, 3),         // the last VX value
    };
    for (uint32_t word : undefined) {
        SetUp();
        // Every encoding in the list names v1 as its destination, so nonzero contents there would
        // reveal a stray write.
        set_vr(1, {1, 2, 3, 4});
        set_vr(2, {5, 6, 7, 8});
        reg(rw::vscr) = vscr_nj;
        // A copy of the whole context, taken before the instruction runs, so the CR can be
        // compared with what it held then.
        const sim_context before = ctx();
        exec(word);
        EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented) << std::hex << word;
        EXPECT_EQ(vr(1), (words{1, 2, 3, 4})) << std::hex << word;
        EXPECT_EQ(reg(rw::vscr), vscr_nj);
        EXPECT_EQ(reg(rw::cr), before.reg[rw::cr]);
        // The program counter stays on the instruction that stopped and does not move past it.
        EXPECT_EQ(reg(rw::pc), code_base) << "not executed";
    }
}

TEST_F(SimAltivec, OpcodeFourByCoreFamily) {
    const uint32_t add = vx(0, 3, 1, 2);  // vaddubm v3,v1,v2
    set_vr(1, {0x01010101, 0, 0, 0});
    set_vr(2, {0x01010101, 0, 0, 0});
    exec(add);
    EXPECT_EQ(reg(rw::stop_cause), 0u);
    EXPECT_EQ(vr(3)[0], 0x02020202u);
    // A classic core without the vector unit stops and writes nothing.
    sim_configure(sim_cpu_config{0, false, pvr_7400});
    // The new context also drops the sum left in v3 by the first half; without that, the checks
    // for 0 below would fail on the old value.
    install(known_context());
    set_vr(1, {0x01010101, 0, 0, 0});
    set_vr(2, {0x01010101, 0, 0, 0});
    exec(add);
    EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented);
    EXPECT_EQ(vr(3)[0], 0u);
    // Vector loads do nothing there either.
    reg(4) = 0x2000;
    exec((31u << 26) | (3u << 21) | (0u << 16) | (4u << 11) | (103u << 1));  // lvx v3,0,r4
    EXPECT_EQ(vr(3)[0], 0u);
}

// Reserved fields are not looked at: the instruction executes.
TEST_F(SimAltivec, ReservedFieldsAreIgnored) {
    reg(rw::vscr) = 0x00010001;
    exec(vx(1540, 5, 7, 9));  // mfvscr v5 with vA = 7, vB = 9
    EXPECT_EQ(reg(rw::stop_cause), 0u);
    // mfvscr puts the VSCR in word 3 and clears the other three words.
    EXPECT_EQ(vr(5), (words{0, 0, 0, 0x00010001}));
    // The immediate sits in the vA field, so the 3 here is a value and not a register number; it
    // is copied into all sixteen bytes.
    exec(vx(780, 6, 3, 31));  // vspltisb v6,3 with vB = 31
    EXPECT_EQ(vr(6), (words{0x03030303, 0x03030303, 0x03030303, 0x03030303}));
    set_vr(2, {0, 0, 0, 0x3F800000});
    exec(vx(266, 7, 12, 2));  // vrefp v7,v2 with vA = 12
    EXPECT_EQ(vr(7)[3], 0x3F800000u);
}

// --- known masks ----------------------------------------------------------------------

struct mask_row {
    const char* what;
    uint32_t insn;
    // a and ka are the values and masks loaded into v1, b and kb those loaded into v2.
    words a, ka, b, kb;
    words d, kd;  // expected value and masks of v3
};

TEST_F(SimAltivec, KnownMasksOfEachFamily) {
    // The masks differ from each other, so a result mask shows which source words went into it. u1
    // and u2 have no bit in common, which makes the AND of all eight source masks 0.
    constexpr uint32_t u1 = 0xFFFF0000, u2 = 0x0000FFFF, u3 = 0x00FFFF00, u4 = 0xF0F0F0F0;
    const words all = {K, K, K, K};
    // In each word at most one of the two sources is partly known. In the vmaxsw row, word 0 takes
    // vB's 2, whose own mask is K, and still expects u1 from vA: this is how the AND of both
    // shows. In word 3 of the vminsw row the values are equal and the expected mask is vB's.
    const words ka = {u1, K, u3, K}, kb = {K, u2, K, u4};
    // Shifts over the whole vector carry bits between words, and masks go with them. For vsl by 1,
    // word 0 is 0x80000001 shifted to 0x00000002 plus the top bit of word 1, giving 3, so its mask
    // is the AND of words 0 and 1. For vslo the count comes from vB's word 3, so u4 enters the
    // masks of words 0 to 2, while the zeros moved into word 3 stay fully known.
    const mask_row rows[] = {
        {"vminsw takes the mask of the word it chose", vx(898, 3, 1, 2), {1, 5, 0x80000000, 7}, ka,
         {2, 4, 0, 7}, kb, {1, 4, 0x80000000, 7}, {u1, u2, u3, u4}},
        {"vmaxsw: the AND of both words", vx(386, 3, 1, 2), {1, 5, 0x80000000, 7}, ka, {2, 4, 0, 7}, kb,
         {2, 5, 0, 7}, {u1, u2, u3, u4}},
        {"vmrghb: every word the AND of all eight", vx(12, 3, 1, 2), {0x00010203, 0x04050607, 0, 0}, ka,
         {0x10111213, 0x14151617, 0, 0}, kb, {0x00100111, 0x02120313, 0x04140515, 0x06160717},
         {u1 & u2 & u3 & u4, u1 & u2 & u3 & u4, u1 & u2 & u3 & u4, u1 & u2 & u3 & u4}},
        {"vmrglw: each word its source's", vx(396, 3, 1, 2), {1, 2, 3, 4}, ka, {5, 6, 7, 8}, kb, {3, 7, 4, 8},
         {u3, K, K, u4}},
        {"vspltw: word i keeps vB's word i mask", vx(652, 3, 2, 2), {0, 0, 0, 0}, all, {9, 8, 7, 6}, kb,
         {7, 7, 7, 7}, kb},
        {"vspltisw: fully known", vx(908, 3, 16, 0), {0, 0, 0, 0}, ka, {0, 0, 0, 0}, kb,
         {0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFF0}, all},
        {"vpkuwum: word pairs of vA, then of vB", vx(78, 3, 1, 2), {1, 2, 3, 4}, ka, {5, 6, 7, 8}, kb,
         {0x00010002, 0x00030004, 0x00050006, 0x00070008}, {u1, u3, u2, u4}},
        {"vupkhsh: each word from its source word", vx(590, 3, 0, 2), {0, 0, 0, 0}, all,
         {0x8000FFFF, 0x00017FFF, 0, 0}, {u1, u2, K, K}, {0xFFFF8000, 0xFFFFFFFF, 1, 0x7FFF}, {u1, u1, u2, u2}},
        {"vsl by 1 with consistent counts: own word AND the next", vx(452, 3, 1, 2),
         {0x80000001, 0x80000000, 0, 0xFFFFFFFF}, ka, {0x01010101, 0x01010101, 0x01010101, 0x01010101}, all,
         {0x00000003, 0, 1, 0xFFFFFFFE}, {u1, u3, u3, K}},
        {"vsl with inconsistent counts: computed, every mask 0", vx(452, 3, 1, 2), {0x80000001, 0, 0, 0}, all,
         {0x01010101, 0x01010101, 0x01010101, 0x01010102}, all, {0x00000002, 0, 0, 0}, {0, 0, 0, 0}},
        {"vsr by 2: own word AND the previous", vx(708, 3, 1, 2), {0x80000001, 0, 0, 3}, ka,
         {0x02020202, 0x02020202, 0x02020202, 0x02020202}, all, {0x20000000, 0x40000000, 0, 0}, {u1, u1, u3, u3}},
        {"vslo by 4 bytes: words 1-3 move up, word 3 is known zeros", vx(1036, 3, 1, 2), {1, 2, 3, 4}, ka,
         {0, 0, 0, 4 << 3}, kb, {2, 3, 4, 0}, {K & u4, u3 & u4, K & u4, K}},
        {"vsro by 2 bytes: word 0 from word 0 alone", vx(1100, 3, 1, 2), {0x11223344, 0x55667788, 0, 0}, ka,
         {0, 0, 0, 2 << 3}, {K, K, K, K}, {0x00001122, 0x33445566, 0x77880000, 0}, {u1, u1, u3 & K, u3}},
        {"vsldoi with SH = 0 copies vA; masks the AND of all eight", va(44, 3, 1, 2, 0), {1, 2, 3, 4}, ka,
         {5, 6, 7, 8}, kb, {1, 2, 3, 4}, {u1 & u2 & u3 & u4, u1 & u2 & u3 & u4, u1 & u2 & u3 & u4, u1 & u2 & u3 & u4}},
        {"vaddfp: the AND of the sources word by word", vx(10, 3, 1, 2),
         {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}, ka, {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}, kb,
         {0x40000000, 0x40000000, 0x40000000, 0x40000000}, {u1, u2, u3, u4}},
    };
    for (const mask_row& r : rows) {
        SetUp();
        set_vr(1, r.a, r.ka);
        set_vr(2, r.b, r.kb);
        exec(r.insn);
        EXPECT_EQ(vr(3), r.d) << r.what;
        EXPECT_EQ(vk(3), r.kd) << r.what;
    }
}

TEST_F(SimAltivec, VscrMovesAndSatKeepTheirMasks) {
    // Only word 3 of the source matters to mtvscr. Its partial mask has to travel with the value
    // into the VSCR and back out through mfvscr, where the cleared words 0 to 2 are fully known.
    set_vr(2, {1, 2, 3, vscr_nj | vscr_sat}, {K, K, K, 0x0000FFFF});
    exec(vx(1604, 0, 0, 2));  // mtvscr v2
    EXPECT_EQ(reg(rw::vscr), vscr_nj | vscr_sat);
    EXPECT_EQ(known(rw::vscr), 0x0000FFFFu);
    exec(vx(1540, 4, 0, 0));  // mfvscr v4
    EXPECT_EQ(vr(4), (words{0, 0, 0, vscr_nj | vscr_sat}));
    EXPECT_EQ(vk(4), (words{K, K, K, 0x0000FFFF}));
    // SAT set by a saturating add leaves the mask alone.
    set_reg(rw::vscr, 0, 0x00FF00FF);
    // The top bytes add up to 0xF0 + 0x20 = 0x110, which does not fit a byte, so the add clamps
    // and sets SAT.
    set_vr(1, {0xF0000000, 0, 0, 0});
    set_vr(2, {0x20000000, 0, 0, 0});
    exec(vx(512, 3, 1, 2));  // vaddubs
    EXPECT_EQ(reg(rw::vscr), vscr_sat);
    EXPECT_EQ(known(rw::vscr), 0x00FF00FFu);
}

// --- edge cases -------------------------------------------------------------------------

struct edge_row {
    const char* what;
    uint32_t insn;
    // The three operands are loaded into v1, v2 and v4; a row whose instruction does not use one
    // of them leaves it at zero.
    words a, b, c;
    // The VSCR before the instruction. It selects NJ for the floating-point rows and shows that
    // SAT, once set, is kept.
    uint32_t vscr;
    words d;
    uint32_t vscr_after;
    // A CR field has four bits, so 0xFF cannot be a real result. For the recording compares 8
    // means that all elements are true and 2 that all are false; for vcmpbfp. 2 means that all are
    // in bounds.
    uint32_t cr6 = 0xFF;  // 0xFF: CR unchanged
};

constexpr uint32_t NJ = vscr_nj, SAT = vscr_sat;
// Single-precision bit patterns: 1.0, 2.0 and the default quiet NaN.
constexpr uint32_t one = 0x3F800000, two = 0x40000000, qnan = 0x7FC00000;
constexpr words z = {0, 0, 0, 0};

words all4(uint32_t v) { return {v, v, v, v}; }

// Floating-point values are compared as bit patterns because equality of floats would miss what
// these rows are about: +0 and -0 compare equal, and a NaN is not equal even to itself.
TEST_F(SimAltivec, EdgeCases) {
    // In the fused vmaddfp row the exact product is -(1 + 3 * 2^-23 + 2^-45). Adding 1 - 2^-24
    // leaves -(7 * 2^-24 + 2^-45), which is 0xB4E00001; rounding the product first would lose the
    // 2^-45 and end in 0xB4E00000. In the vmhraddshs row the upper halfword gives (0x7FFF * 0x7FFF
    // + 0x4000) >> 15 = 0x7FFE, and adding 0x7FFF goes over the signed limit, so it clamps to
    // 0x7FFF and sets SAT.
    const edge_row rows[] = {
        // Integer families.
        {"vaddubs clamps 0xF0 + 0x20 and sets SAT", vx(512, 3, 1, 2), {0xF0000000, 0, 0, 0}, {0x20000000, 0, 0, 0}, z,
         0, {0xFF000000, 0, 0, 0}, SAT},
        {"SAT stays set after a non-saturating add", vx(0, 3, 1, 2), all4(1), all4(1), z, SAT, all4(2), SAT},
        {"vavgsb of -1 and 0 is 0", vx(1282, 3, 1, 2), all4(0xFFFFFFFF), z, z, 0, z, 0},
        {"vslh takes the low four bits of the count", vx(324, 3, 1, 2), all4(0x00010001), all4(0x00110011), z, 0,
         all4(0x00020002), 0},
        {"vsrh by 15", vx(580, 3, 1, 2), all4(0x80008000), all4(0x000F000F), z, 0, all4(0x00010001), 0},
        {"vsl by 0 copies vA", vx(452, 3, 1, 2), {1, 2, 3, 4}, z, z, 0, {1, 2, 3, 4}, 0},
        {"vmrghb with vD = vA reads vA first", vx(12, 1, 1, 2), {0x00010203, 0x04050607, 0, 0},
         {0x10111213, 0x14151617, 0, 0}, z, 0, {0x00100111, 0x02120313, 0x04140515, 0x06160717}, 0},
        {"a recording compare with mixed elements sets CR6 to 0", vx(6 + 1024, 3, 1, 2), {1, 2, 3, 4}, {1, 0, 3, 4},
         z, 0, {0xFFFFFFFF, 0xFFFFFF00, 0xFFFFFFFF, 0xFFFFFFFF}, 0, 0},
        {"all true: CR6 = 8", vx(134 + 1024, 3, 1, 2), {1, 2, 3, 4}, {1, 2, 3, 4}, z, 0, all4(0xFFFFFFFF), 0, 8},
        {"all false: CR6 = 2", vx(902 + 1024, 3, 1, 2), {1, 2, 3, 4}, {5, 6, 7, 8}, z, 0, z, 0, 2},
        {"vsumsws of small values does not saturate", vx(1928, 3, 1, 2), {1, 2, 3, 4}, {0, 0, 0, 5}, z, 0,
         {0, 0, 0, 15}, 0},
        {"vsumsws saturates", vx(1928, 3, 1, 2), all4(0x7FFFFFFF), z, z, 0, {0, 0, 0, 0x7FFFFFFF}, SAT},
        {"vspltisw with SIMM 0b10000", vx(908, 3, 16, 0), z, z, z, 0, all4(0xFFFFFFF0), 0},
        {"vmhraddshs rounds and saturates", va(33, 3, 1, 2, 4), all4(0x7FFF8000), all4(0x7FFF8000), all4(0x7FFF0001), 0,
         all4(0x7FFF7FFF), SAT},
        {"vpkswss clamps both ways", vx(462, 3, 1, 2), {0x00012345, 0xFFFE0000, 5, 0xFFFFFFFF}, z, z, 0,
         {0x7FFF8000, 0x0005FFFF, 0, 0}, SAT},
        {"vupkhpx", vx(846, 3, 0, 2), z, {0x8421FFFF, 0, 0, 0}, z, 0, {0xFF010101, 0xFF1F1F1F, 0, 0}, 0},
        // Floating point, with the architecture's rounding.
        {"vaddfp 1.0 + 2^-24 is a tie to even: 1.0", vx(10, 3, 1, 2), all4(one), all4(0x33800000), z, NJ, all4(one), NJ},
        {"vaddfp (1.0 + ulp) + 2^-24 rounds up", vx(10, 3, 1, 2), all4(one + 1), all4(0x33800000), z, NJ,
         all4(one + 2), NJ},
        {"x - x = +0, -0 + -0 = -0", vx(10, 3, 1, 2), {one, 0x80000000, 0, 0x80000000}, {0xBF800000, 0x80000000, 0, 0},
         z, NJ, {0, 0x80000000, 0, 0}, NJ},
        {"overflow gives infinity", vx(10, 3, 1, 2), all4(0x7F7FFFFF), all4(0x7F7FFFFF), z, NJ, all4(0x7F800000), NJ},
        {"inf - inf is the default NaN", vx(74, 3, 1, 2), all4(0x7F800000), all4(0x7F800000), z, NJ, all4(qnan), NJ},
        {"NaNs: the first, quietened, payload and sign kept", vx(10, 3, 1, 2),
         {0x7F812345, one, 0xFF800001, 0x7FC00001}, {one, 0xFFA00002, 0x7F800001, 0x7F800002}, z, NJ,
         {0x7FC12345, 0xFFE00002, 0xFFC00001, 0x7FC00001}, NJ},
        {"NJ = 1: a denormal operand is a zero of its sign", va(46, 3, 1, 2, 4), all4(0x00000001),
         all4(0x80000000), all4(0x4B800000), NJ, all4(0), NJ},
        {"NJ = 0: the smallest denormal x 2^24 = 2^-125", va(46, 3, 1, 2, 4), all4(0x00000001), all4(0x80000000),
         all4(0x4B800000), 0, all4(0x01000000), 0},
        {"NJ = 0: a tiny result is a denormal", vx(74, 3, 1, 2), all4(0x00800001), all4(0x00800000), z, 0,
         all4(0x00000001), 0},
        {"NJ = 1: a tiny result is a zero of its sign", vx(74, 3, 1, 2), {0x00800001, 0x80800001, 0, 0},
         {0x00800000, 0x80800000, 0, 0}, z, NJ, {0, 0x80000000, 0, 0}, NJ},
        {"vnmsubfp 2 x 3, 1 gives -5", va(47, 3, 1, 4, 2), all4(two), all4(0x40400000), all4(one), NJ,
         all4(0xC0A00000), NJ},
        {"vnmsubfp keeps a NaN's sign", va(47, 3, 1, 4, 2), all4(0xFFC00005), all4(one), all4(one), NJ,
         all4(0xFFC00005), NJ},
        {"vmaddfp is fused: one rounding", va(46, 3, 1, 4, 2), all4(0x3F800001), all4(0xBF800002), all4(0x3F7FFFFF), NJ,
         all4(0xB4E00001), NJ},
        {"0 x inf + b is the default NaN", va(46, 3, 1, 4, 2), all4(0), all4(0x7F800000), all4(one), NJ, all4(qnan),
         NJ},
        {"vmaxfp(+0, -0) = +0, vminfp's -0; NaNs the first quietened", vx(1034, 3, 1, 2),
         {0, 0x80000000, 0x7F800001, one}, {0x80000000, 0, one, 0x7F800000}, z, NJ, {0, 0, 0x7FC00001, 0x7F800000}, NJ},
        {"vminfp", vx(1098, 3, 1, 2), {0, 0x80000000, one, 0xFF800000}, {0x80000000, 0, 0xFFC00000, one}, z, NJ,
         {0x80000000, 0x80000000, 0xFFC00000, 0xFF800000}, NJ},
        {"vrefp of 0 and -inf", vx(266, 3, 0, 2), z, {0, 0xFF800000, two, 0x80000000}, z, NJ,
         {0x7F800000, 0x80000000, 0x3F000000, 0xFF800000}, NJ},
        {"vrsqrtefp of -4, +inf, 4, -0", vx(330, 3, 0, 2), z, {0xC0800000, 0x7F800000, 0x40800000, 0x80000000}, z, NJ,
         {qnan, 0, 0x3F000000, 0xFF800000}, NJ},
        {"vexptefp of 3, -inf, +inf, 0", vx(394, 3, 0, 2), z, {0x40400000, 0xFF800000, 0x7F800000, 0}, z, NJ,
         {0x41000000, 0, 0x7F800000, one}, NJ},
        {"vlogefp of 8, -0, -1, +inf", vx(458, 3, 0, 2), z, {0x41000000, 0x80000000, 0xBF800000, 0x7F800000}, z, NJ,
         {0x40400000, 0xFF800000, qnan, 0x7F800000}, NJ},
        {"vrfin ties to even", vx(522, 3, 0, 2), z, {0x40200000, 0xC0200000, 0x3F000000, 0xBF000000}, z, NJ,
         {two, 0xC0000000, 0, 0x80000000}, NJ},
        {"vrfip keeps the sign of a zero result", vx(650, 3, 0, 2), z, {two, 0xBF000000, 0x3F000001, 0x4B000001}, z, NJ,
         {two, 0x80000000, one, 0x4B000001}, NJ},
        {"vrfim", vx(714, 3, 0, 2), z, {0xC0000000, 0x3F000000, 0xBF000000, 0xFF800000}, z, NJ,
         {0xC0000000, 0, 0xBF800000, 0xFF800000}, NJ},
        {"vcfux of 8 with UIM 3 is 1.0", vx(778, 3, 3, 2), z, all4(8), z, NJ, all4(one), NJ},
        {"vcfsx of -8 with UIM 31 is -2^-28", vx(842, 3, 31, 2), z, all4(0xFFFFFFF8), z, NJ, all4(0xB1800000), NJ},
        {"vcfux rounds once to nearest even", vx(778, 3, 0, 2), z, {0x01000001, 0x01000003, 0xFFFFFFFF, 0}, z, NJ,
         {0x4B800000, 0x4B800002, 0x4F800000, 0}, NJ},
        {"vctuxs truncates before it saturates", vx(906, 3, 0, 2), z, {0xBF000000, 0xBF800000, 0, 0}, z, NJ,
         {0, 0, 0, 0}, NJ | SAT},
        {"vctuxs: -0.5 alone does not saturate; a NaN gives 0", vx(906, 3, 0, 2), z,
         {0xBF000000, 0x7FC00000, 0x3FC00000, 0}, z, NJ, {0, 0, 1, 0}, NJ},
        {"vctuxs of 2^32 saturates", vx(906, 3, 0, 2), z, all4(0x4F800000), z, 0, all4(0xFFFFFFFF), SAT},
        {"vctsxs clamps both ends", vx(970, 3, 0, 2), z, {0x4F000000, 0xCF000000, 0xCF000001, 0xC0200000}, z, NJ,
         {0x7FFFFFFF, 0x80000000, 0x80000000, 0xFFFFFFFE}, NJ | SAT},
        {"vcmpbfp. with every element in bounds: CR6 = 2", vx(966 + 1024, 3, 1, 2), {one, 0xBF800000, 0, 0x3F000000},
         all4(one), z, NJ, z, NJ, 2},
        {"vcmpbfp. with one element out: CR6 = 0", vx(966 + 1024, 3, 1, 2), {one, 0xC0000000, 0, qnan}, all4(one), z,
         NJ, {0, 0x40000000, 0, 0xC0000000}, NJ, 0},
        {"vcmpgefp. with a NaN is false", vx(454 + 1024, 3, 1, 2), all4(qnan), all4(one), z, NJ, z, NJ, 2},
    };
    for (const edge_row& r : rows) {
        SetUp();
        set_vr(1, r.a);
        set_vr(2, r.b);
        set_vr(4, r.c);
        reg(rw::vscr) = r.vscr;
        // A different digit in each CR field and a partial mask make any change visible, whether
        // to the wrong field or to the mask.
        set_reg(rw::cr, 0x12345678, 0x0F0F0F0F);
        exec(r.insn);
        EXPECT_EQ(reg(rw::stop_cause), 0u) << r.what;
        // The destination is taken from the instruction word, since the row with vD = vA writes v1
        // and not v3.
        const words d = vr(r.insn >> 21 & 31);
        EXPECT_EQ(d, r.d) << r.what << std::hex << ": " << d[0] << " " << d[1] << " " << d[2] << " " << d[3];
        EXPECT_EQ(reg(rw::vscr), r.vscr_after) << r.what;
        if (r.cr6 == 0xFF) {
            EXPECT_EQ(reg(rw::cr), 0x12345678u) << r.what;
        } else {
            // Only field 6 may differ. It is the seventh digit from the left, so an all-true
            // compare turns 0x12345678 into 0x12345688.
            EXPECT_EQ(reg(rw::cr), (0x12345678u & ~cr_field(6)) | nibble_at_field(r.cr6, 6)) << r.what;
        }
        EXPECT_EQ(known(rw::cr), 0x0F0F0F0Fu) << r.what << ": the CR's mask is not changed";
    }
}

// --- vector loads and stores -------------------------------------------------------------

constexpr uint32_t vls(uint32_t xo, uint32_t v, uint32_t a, uint32_t b) {
    // Opcode 31 with the extended opcode one bit up, above the lowest bit, which stays 0. The v
    // field is the target of a load and the source of a store.
    return (31u << 26) | (v << 21) | (a << 16) | (b << 11) | (xo << 1);
}

TEST_F(SimAltivec, LoadsAndStoresMoveQuadwordsAndElements) {
    const uint8_t bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_TRUE(load_bytes(0x2000, bytes, 16));
    reg(4) = 0x1FF0;
    reg(5) = 0x1B;  // EA 0x200B: the quadword at 0x2000
    // lvx drops the low four bits of the address, so 0x200B reads the sixteen bytes from 0x2000.
    exec(vls(103, 3, 4, 5));  // lvx
    EXPECT_EQ(vr(3), (words{0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F}));
    set_vr(6, {0xA0A1A2A3, 0xB0B1B2B3, 0xC0C1C2C3, 0xD0D1D2D3});
    exec(vls(39, 6, 4, 5));  // lvehx: the halfword at 0x200A into element 5
    EXPECT_EQ(vr(6), (words{0xA0A1A2A3, 0xB0B1B2B3, 0xC0C10A0B, 0xD0D1D2D3}));
    // lvsl counts up from the low four bits of the address, 0xB = 11. lvsr starts at 16 minus
    // that, which is 5. Neither reads memory.
    exec(vls(6, 7, 4, 5));  // lvsl: 11, 12, ...
    EXPECT_EQ(vr(7), (words{0x0B0C0D0E, 0x0F101112, 0x13141516, 0x1718191A}));
    exec(vls(38, 7, 4, 5));  // lvsr: 5, 6, ...
    EXPECT_EQ(vr(7)[0], 0x05060708u);
    // A base field of 0 means the value zero and not r0, so the address is r4 alone.
    exec(vls(199, 6, 0, 4));  // stvewx at 0x1FF0: element 0
    reg(5) = 0x19;
    exec(vls(135, 6, 4, 5));  // stvebx at 0x2009: element 9
    uint8_t out[32];
    // The copy starts at 0x1FF0, so byte 0x2009 is out[16 + 9]. Byte 9 of v6 is the 0xC1 in its
    // word 2, and the byte after it must still be the 10 loaded at the start.
    ASSERT_TRUE(peek_bytes(0x1FF0, out, 32));
    EXPECT_EQ(get_u32be(out), 0xA0A1A2A3u);
    EXPECT_EQ(out[16 + 9], 0xC1);
    EXPECT_EQ(out[16 + 10], 10) << "one byte only";
    exec(vls(231, 3, 0, 4));  // stvx at 0x1FF0
    ASSERT_TRUE(peek_bytes(0x1FF0, out, 16));
    EXPECT_EQ(get_u32be(out + 12), 0x0C0D0E0Fu);
}

// --- the back-end's vector register requests -----------------------------------------------------

TEST_F(SimAltivec, VectorRequestsWriteAndReadVr31AndVscr) {
    sim_backend_reset();
    sim_models().stop(sim_models().context);
    sim_configure(sim_cpu_config{sim_cpu_altivec, false, pvr_7400});
    auto req = std::make_unique<link_request>();
    // Sends a request whose arguments are all zero and returns its result. The data area is not
    // written here, so the caller fills it beforehand for a write and looks at it afterwards for a
    // read.
    auto request = [&](uint8_t code) {
        link_request_fill(*req, code, 0, 0, 0, 0, 0);
        sim_backend_request(*req);
        return link_result(*req);
    };
    ASSERT_EQ(request(link_code_system_mode), link_result_done);
    link_request_fill(*req, link_code_system_mode, 1, 0, 0, 0, 0);
    sim_backend_request(*req);
    // VR31 = 1, 2, 3, 0x7F; VSCR = NJ | SAT.
    ASSERT_EQ(request(link_code_read_vector_registers), link_result_done);
    uint8_t* data = link_data(*req);
    const words v31 = {1, 2, 3, 0x7F};
    // The block holds big-endian words, four to a register: word i of VRn is at byte 4 * (n * 4 +
    // i), so VR31 starts at byte 496. The VSCR is found by its distance from vr0 in the register
    // file.
    for (int i = 0; i < 4; ++i) put_u32be(data + 4 * (31 * 4 + i), v31[size_t(i)]);
    put_u32be(data + 4 * (rw::vscr - rw::vr0), NJ | SAT);
    ASSERT_EQ(request(link_code_write_vector_registers), link_result_done);
    // vaddubm v1,v31,v31 and mfvscr v2, stepped.
    put_words(code_base, {vx(0, 1, 31, 31), vx(1540, 2, 0, 0)});
    put_u32be(link_data(*req), code_base);
    // Registers are addressed by byte offset, hence rw::pc * 4, and the length is one word of 4
    // bytes.
    link_request_fill(*req, link_code_write_register, 0, rw::pc * 4, 0, 4, 4);
    put_u32be(link_data(*req), code_base);
    sim_backend_request(*req);
    // One step for each of the two instructions, which leaves the program counter 8 bytes further
    // on.
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(sim_backend().image.reg[rw::pc], code_base + 8);
    EXPECT_EQ(sim_backend().image.reg[rw::stop_cause], 0u);
    ASSERT_EQ(request(link_code_read_vector_registers), link_result_done);
    data = link_data(*req);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(get_u32be(data + 4 * (31 * 4 + i)), v31[size_t(i)]);
        // vaddubm adds bytes without carry between them. Doubling the word gives the same result
        // only because each byte of VR31 is at most 0x7F: 0x7F + 0x7F = 0xFE still fits.
        EXPECT_EQ(get_u32be(data + 4 * (1 * 4 + i)), 2 * v31[size_t(i)]);
        EXPECT_EQ(get_u32be(data + 4 * (2 * 4 + i)), i == 3 ? (NJ | SAT) : 0u);
    }
    // vaddubm wraps and does not saturate, and mfvscr only reads, so both bits must come back as
    // they were written.
    EXPECT_EQ(get_u32be(data + 4 * (rw::vscr - rw::vr0)), NJ | SAT);
}

}  // namespace
}  // namespace ksx::test
