// Loads and stores: the replay address check and base repair, traced store
// data, the stack-frame notifications, invalid forms, the known masks of
// every form, the widths and pieces each form asks of the callbacks, the
// floating-point transfer conversions and the alignment exception. Plain
// values against the reference CPU are the reference tests' (ppcref.py
// --gen loadstore:*).
#include <bit>

#include "sim/sim_loadstore.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

constexpr uint32_t K = sim_known;

// Fixture for running one load or store at a time against memory callbacks that record each
// access. The base set-up runs first, so that the recording callbacks are the ones in place when a
// test starts.
class SimLoadStore : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        recording_memory::install();
    }
    // Executes one instruction, placed well away from the data the tests
    // use, with the given replay inputs.
    static constexpr uint32_t code_at = 0x10000;
    // Runs one instruction from code_at with the given traced addresses, where 0 means that the
    // trace has none. Both are written on every call, so nothing carries over from the last step.
    // The recorded accesses are cleared too, which lets tests index them from 0, but
    // hook_recorder::calls is not: a test that steps more than once and looks at the hooks has to
    // clear it itself. Returns the result of sim_run, 0 for a normal step.
    static int step(uint32_t insn, uint32_t load_address = 0, uint32_t store_address = 0) {
        sim_eng().replay_address = load_address;
        sim_eng().replay_store_address = store_address;
        recording_memory::reads.clear();
        recording_memory::writes.clear();
        uint8_t b[4];
        if (sim_cpu().little_endian)
            put_u32le(b, insn);
        else
            put_u32be(b, insn);
        EXPECT_TRUE(load_bytes(code_at, b, 4));
        reg(rw::pc) = code_at;
        sim_models().start(sim_models().context);
        return sim_run(1);
    }
    static uint32_t word_at(uint32_t address) {
        uint8_t b[4];
        EXPECT_TRUE(peek_bytes(address, b, 4));
        return get_u32be(b);
    }
    static void set_little_endian(bool little) {
        sim_cpu_config cpu = sim_cpu();
        cpu.little_endian = little;
        sim_configure(cpu);
        SimTest::set_little_endian(little);
    }
};

constexpr uint32_t lwz(uint32_t rd, uint32_t ra, int32_t d) { return enc_d(32, rd, ra, uint32_t(d)); }
constexpr uint32_t stw(uint32_t rs, uint32_t ra, int32_t d) { return enc_d(36, rs, ra, uint32_t(d)); }
constexpr uint32_t stwu(uint32_t rs, uint32_t ra, int32_t d) { return enc_d(37, rs, ra, uint32_t(d)); }

// --- the replay address check -------------------------------------------------

TEST_F(SimLoadStore, ATracedAddressRepairsAnUnknownBase) {
    put_words(0x1000, {0xCAFEF00D});
    // The mask 0 makes r1 open to repair. The trace says that the access was at 0x1000, so the
    // base must be 0x1000 - 8 = 0xFF8, whatever r1 held.
    set_reg(1, 0x1234, 0);
    ASSERT_EQ(step(lwz(3, 1, 8), 0x1000), 0);
    EXPECT_EQ(reg(1), 0xFF8u);
    EXPECT_EQ(known(1), K);
    // The correction is the new base minus the old one in unsigned arithmetic, so a base that was
    // too high gives a wrapped value, here 0xFFFFFDC4.
    EXPECT_EQ(ctx().sp_correction, 0xFF8u - 0x1234u);
    ASSERT_EQ(recording_memory::reads.size(), 1u);
    EXPECT_EQ(recording_memory::reads[0].address, 0x1000u);
    EXPECT_EQ(recording_memory::reads[0].address_known, K) << "the address is known from the repaired base";
    EXPECT_EQ(reg(3), 0xCAFEF00Du);
    EXPECT_TRUE(hook_recorder::calls.empty()) << "nothing to report for an unknown base";
}

TEST_F(SimLoadStore, AKnownBaseThatDisagreesIsReportedAndTheTraceWins) {
    const struct {
        const char* what;
        uint32_t insn;
        bool store;
        const char* message;
    } cases[] = {
        {"lwz", lwz(3, 1, 8), false, "mismatch:unexpected load address"},
        {"lbzu", enc_d(35, 3, 1, 8), false, "mismatch:unexpected load address"},
        {"lfd", enc_d(50, 3, 1, 8), false, "mismatch:unexpected load address"},
        {"stw", stw(3, 1, 8), true, "mismatch:unexpected store address"},
        {"sth", enc_d(44, 3, 1, 8), true, "mismatch:unexpected store address"},
        {"stfs", enc_d(52, 3, 1, 8), true, "mismatch:unexpected store address"},
    };
    for (const auto& c : cases) {
        hook_recorder::calls.clear();
        set_reg(1, 0x2000, K);
        // A load looks at the traced load address only, a store at the
        // traced store address only.
        ASSERT_EQ(step(c.insn, c.store ? 0x3000 : 0x1000, c.store ? 0x1000 : 0x3000), 0) << c.what;
        ASSERT_EQ(hook_recorder::calls.size(), 1u) << c.what;
        EXPECT_EQ(hook_recorder::calls[0].what, c.message) << c.what;
        EXPECT_EQ(hook_recorder::calls[0].a, 0x1000u) << c.what;
        EXPECT_EQ(hook_recorder::calls[0].b, 0x2008u) << c.what;
        // Primary opcode 35, lbzu, is the only update form in the table. Its r1 ends as the
        // address, 0x1000; in the other rows r1 is only repaired, to 0x1000 - 8 = 0xFF8.
        const bool update = c.insn >> 26 == 35;
        EXPECT_EQ(reg(1), update ? 0x1000u : 0xFF8u) << c.what;
        const auto& accesses = c.store ? recording_memory::writes : recording_memory::reads;
        ASSERT_FALSE(accesses.empty()) << c.what;
        EXPECT_EQ(accesses[0].address, 0x1000u) << c.what;
    }
}

TEST_F(SimLoadStore, TheReplayCheckCases) {
    // The correction is recorded for other base registers than r1 as well, as the last row shows
    // with r4: 0x1000 + 16 - 0 = 0x1010. The second row starts from a provisional 0x0F00, which is
    // replaced without a report: 0xFF8 - 0xF00 = 0xF8.
    const struct {
        const char* what;
        uint32_t insn;
        uint32_t base, base_known, recorded;
        uint32_t read_at;        // the access's address
        uint32_t correction;     // sp_correction after it
        bool reported;
    } cases[] = {
        {"matching known base: correction 0", lwz(3, 1, 8), 0xFF8, K, 0x1000, 0x1000, 0, false},
        {"provisional base counts as unknown", lwz(3, 1, 8), 0x0F00, sim_provisional, 0x1000, 0x1000, 0xF8, false},
        {"no traced address: plain simulation", lwz(3, 1, 8), 0x2000, K, 0, 0x2008, sim_no_correction, false},
        {"rA field 0: D alone, trace ignored", lwz(3, 0, 8), 0x2000, K, 0x1000, 8, sim_no_correction, false},
        {"negative D", lwz(3, 4, -16), 0, 0, 0x1000, 0x1000, 0x1010, false},
    };
    for (const auto& c : cases) {
        hook_recorder::calls.clear();
        // Set back to the no-correction value, so that a row in which no check is made can be told
        // from a matching base, whose correction is a real 0.
        ctx().sp_correction = sim_no_correction;
        const int base = int(insn_ra(c.insn)) ? int(insn_ra(c.insn)) : 1;
        set_reg(base, c.base, c.base_known);
        ASSERT_EQ(step(c.insn, c.recorded), 0) << c.what;
        ASSERT_EQ(recording_memory::reads.size(), 1u) << c.what;
        EXPECT_EQ(recording_memory::reads[0].address, c.read_at) << c.what;
        EXPECT_EQ(ctx().sp_correction, c.correction) << c.what;
        EXPECT_EQ(hook_recorder::calls.empty(), !c.reported) << c.what;
    }
}

// --- stack frames ------------------------------------------------------------------

TEST_F(SimLoadStore, StackFramesAreToldToReplay) {
    set_reg(1, 0x8000, K);
    // The notification carries the lower end of the frame and its size: on allocation that is the
    // new r1, 0x8000 - 32 = 0x7FE0, and on release the old one.
    ASSERT_EQ(step(stwu(1, 1, -32)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(hook_recorder::calls[0].what, "stack_allocated");
    EXPECT_EQ(hook_recorder::calls[0].a, 0x7FE0u);
    EXPECT_EQ(hook_recorder::calls[0].b, 32u);
    EXPECT_EQ(word_at(0x7FE0), 0x8000u) << "stwu stores the old stack pointer";
    EXPECT_EQ(reg(1), 0x7FE0u);

    hook_recorder::calls.clear();
    // Depends on the step before: the word at 0x7FE0 is the back chain that stwu stored. Loading
    // it into r1 moves the pointer from 0x7FE0 to 0x8000, and the difference, 0x20, is the size
    // reported.
    ASSERT_EQ(step(lwz(1, 1, 0)), 0);
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(hook_recorder::calls[0].what, "stack_released");
    EXPECT_EQ(hook_recorder::calls[0].a, 0x7FE0u);
    EXPECT_EQ(hook_recorder::calls[0].b, 0x20u);
    EXPECT_EQ(reg(1), 0x8000u);
}

TEST_F(SimLoadStore, NoStackNotificationWithoutAKnownStackOrInTheBackEnd) {
    const struct {
        const char* what;
        uint32_t insn;
        uint32_t r1_known;
        int in_backend;
        uint32_t loaded_known;  // mask the read of 0x7FE0 reports
    } cases[] = {
        {"stwu in the back-end", stwu(1, 1, -32), K, 1, K},
        {"stwu with r1 unknown", stwu(1, 1, -32), 0, 0, K},
        {"stwu on another base", stwu(1, 5, -32), K, 0, K},
        {"lwz in the back-end", lwz(1, 1, 0), K, 1, K},
        {"lwz with r1 unknown", lwz(1, 1, 0), 0, 0, K},
        {"lwz loading an unknown r1", lwz(1, 1, 0), K, 0, 0},
        {"lwz with a displacement", lwz(1, 1, 4), K, 0, K},
        {"lwzu is no frame pop", enc_d(33, 1, 2, 0), K, 0, K},
    };
    for (const auto& c : cases) {
        hook_recorder::calls.clear();
        // r1, r2 and r5 all hold the same address, so the rows differ in just the condition under
        // test. No traced address is passed to step, and an unknown r1 therefore stays unknown
        // instead of being repaired.
        set_reg(1, 0x7FE0, c.r1_known);
        set_reg(2, 0x7FE0, K);
        set_reg(5, 0x7FE0, K);
        recording_memory::known_at[0x7FE0] = c.loaded_known;
        sim_eng().in_backend = c.in_backend;
        ASSERT_EQ(step(c.insn), 0) << c.what;
        EXPECT_TRUE(hook_recorder::calls.empty()) << c.what;
    }
}

// --- forms -------------------------------------------------------------------------

TEST_F(SimLoadStore, LoadUpdateFormsWithRaZeroOrRaEqualRdAreInvalid) {
    // The opcodes are lwzu, lbzu, lhzu and lhau. With rA = rD the load and the update would both
    // write one register, and an rA field of 0 names no register to update.
    for (const uint32_t op : {33u, 35u, 41u, 43u}) {
        for (const auto& [rd, ra] : {std::pair{3u, 0u}, std::pair{3u, 3u}, std::pair{0u, 0u}}) {
            set_reg(3, 0x1000, K);
            set_reg(0, 0x1000, K);
            put_words(code_at, {enc_d(op, rd, ra, 4)});
            reg(rw::pc) = code_at;
            // Taken after the set-up and compared byte for byte afterwards, so a written register,
            // mask or PC would show. That is why step is not used here: it leaves no place for a
            // copy between setting the PC and running.
            const sim_context before = ctx();
            sim_models().start(sim_models().context);
            EXPECT_EQ(sim_run(1), sim_invalid_form) << op << " rD " << rd << " rA " << ra;
            EXPECT_EQ(std::memcmp(&before, &ctx(), sizeof before), 0) << "nothing changes, not even the PC";
            EXPECT_TRUE(recording_memory::reads.empty());
        }
    }
}

TEST_F(SimLoadStore, StoreUpdateWithRaFieldZeroUpdatesR0) {
    // No form check on the store updates: EA = D, and the update writes r0.
    set_reg(0, 0x5555, K);
    set_reg(5, 0x11223344, K);
    // r0's 0x5555 must not enter the address, which is 0x100 and not 0x5655. The update is still
    // carried out and leaves the address in r0.
    ASSERT_EQ(step(stwu(5, 0, 0x100)), 0);
    EXPECT_EQ(word_at(0x100), 0x11223344u);
    EXPECT_EQ(reg(0), 0x100u);
    EXPECT_EQ(known(0), K);
}

TEST_F(SimLoadStore, WidthsPiecesAndKnownMasksOfEveryIntegerForm) {
    // The bytes from 0x2000 on are 80 01 FF 7F 12 34 56 78 9A BC DE F0. A word load at 0x2003 thus
    // picks up 7F 12 34 56, as a piece of three bytes and one of a single byte. A halfword is
    // split where it crosses a word boundary: the one at 0x2001 is read in one call, the one at
    // 0x2003 in two.
    put_words(0x2000, {0x8001FF7F, 0x12345678, 0x9ABCDEF0});
    const struct {
        const char* what;
        uint32_t insn;
        uint32_t ea;
        std::vector<std::pair<uint32_t, int>> reads;  // (address, width)
        uint32_t value;
    } cases[] = {
        {"lwz aligned", lwz(3, 4, 0), 0x2000, {{0x2000, 4}}, 0x8001FF7F},
        {"lwz at 2 (mod 4): two halfwords", lwz(3, 4, 2), 0x2002, {{0x2002, 2}, {0x2004, 2}}, 0xFF7F1234},
        {"lwz at 1: a byte, then three", lwz(3, 4, 1), 0x2001, {{0x2001, 1}, {0x2002, 3}}, 0x01FF7F12},
        {"lwz at 3: three, then a byte", lwz(3, 4, 3), 0x2003, {{0x2003, 3}, {0x2006, 1}}, 0x7F123456},
        {"lhz at 1: one call", enc_d(40, 3, 4, 1), 0x2001, {{0x2001, 2}}, 0x01FF},
        {"lhz at 3: two bytes", enc_d(40, 3, 4, 3), 0x2003, {{0x2003, 1}, {0x2004, 1}}, 0x7F12},
        {"lha sign-extends", enc_d(42, 3, 4, 0), 0x2000, {{0x2000, 2}}, 0xFFFF8001},
        {"lha positive", enc_d(42, 3, 4, 2), 0x2002, {{0x2002, 2}}, 0xFF7F | 0xFFFF0000u},
        {"lhau at 3", enc_d(43, 3, 4, 7), 0x2007, {{0x2007, 1}, {0x2008, 1}}, 0x789A},
        {"lbz", enc_d(34, 3, 4, 3), 0x2003, {{0x2003, 1}}, 0x7F},
        {"lbzu", enc_d(35, 3, 4, 9), 0x2009, {{0x2009, 1}}, 0xBC},
    };
    for (const auto& c : cases) {
        set_reg(4, 0x2000, 0xFFFFFFF0u);  // the mask travels as the address's known state
        set_reg(3, 0, 0);
        ASSERT_EQ(step(c.insn), 0) << c.what;
        ASSERT_EQ(recording_memory::reads.size(), c.reads.size()) << c.what;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(recording_memory::reads[i].address, c.reads[i].first) << c.what;
            EXPECT_EQ(recording_memory::reads[i].kind, sim_kind(0, c.reads[i].second)) << c.what;
            EXPECT_EQ(recording_memory::reads[i].address_known, 0xFFFFFFF0u) << c.what;
        }
        EXPECT_EQ(reg(3), c.value) << c.what;
        EXPECT_EQ(known(3), K) << c.what;
        const bool update = (insn_primary(c.insn) & 1) != 0;
        EXPECT_EQ(reg(4), update ? c.ea : 0x2000u) << c.what;
        EXPECT_EQ(known(4), 0xFFFFFFF0u) << c.what << ": an update keeps rA's mask";
    }
}

TEST_F(SimLoadStore, LoadedMasksAreTheCallbacksAndLhaKeepsItsMask) {
    put_words(0x2000, {0x80000000});
    // The sign of 0x8000 is known and fills the upper half of r3, but lha does not extend the mask
    // with it, so those sixteen bits count as unknown.
    recording_memory::known_at[0x2000] = 0x0000FFFF;
    set_reg(4, 0x2000, K);
    ASSERT_EQ(step(enc_d(42, 3, 4, 0)), 0);
    EXPECT_EQ(reg(3), 0xFFFF8000u);
    EXPECT_EQ(known(3), 0x0000FFFFu) << "the mask stays as read";
    ASSERT_EQ(step(lwz(3, 4, 0)), 0);
    EXPECT_EQ(known(3), 0x0000FFFFu);
}

TEST_F(SimLoadStore, StoresWriteTheLowPartOfRsWithItsMask) {
    const struct {
        const char* what;
        uint32_t insn;
        std::vector<std::pair<uint32_t, int>> writes;
        // The last piece of a split store is passed with the higher bits of the register still in
        // place. stw at 0x3002 hands over 0xA1B2 and then the whole 0xA1B2C3D4 with a width of 2,
        // of which C3 D4 are the bytes to write. A callback has to go by the width and not by the
        // value.
        std::vector<uint32_t> values;
    } cases[] = {
        {"stw", stw(5, 4, 0), {{0x3000, 4}}, {0xA1B2C3D4}},
        {"stw at 2: two halfwords", stw(5, 4, 2), {{0x3002, 2}, {0x3004, 2}}, {0xA1B2, 0xA1B2C3D4}},
        {"sth", enc_d(44, 5, 4, 0), {{0x3000, 2}}, {0xC3D4}},
        {"sth at 3: two bytes", enc_d(44, 5, 4, 3), {{0x3003, 1}, {0x3004, 1}}, {0xC3, 0xC3D4}},
        {"stb", enc_d(38, 5, 4, 1), {{0x3001, 1}}, {0xD4}},
        {"stbu", enc_d(39, 5, 4, 1), {{0x3001, 1}}, {0xD4}},
    };
    for (const auto& c : cases) {
        set_reg(4, 0x3000, K);
        set_reg(5, 0xA1B2C3D4, 0x00FFFF00);
        ASSERT_EQ(step(c.insn), 0) << c.what;
        ASSERT_EQ(recording_memory::writes.size(), c.writes.size()) << c.what;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(recording_memory::writes[i].address, c.writes[i].first) << c.what;
            EXPECT_EQ(recording_memory::writes[i].kind, sim_kind(0, c.writes[i].second)) << c.what;
            EXPECT_EQ(recording_memory::writes[i].value, c.values[i]) << c.what;
            EXPECT_EQ(recording_memory::writes[i].value_known, 0x00FFFF00u) << c.what;
        }
    }
}

// --- traced store data -----------------------------------------------------------------

TEST_F(SimLoadStore, AnUnknownWordTakesTheTracedStoreData) {
    const struct {
        const char* what;
        bool little;
        uint32_t insn;
        uint32_t rs_known;
        uint32_t rs_after;
        uint32_t rs_known_after;
    } cases[] = {
        {"stw, big-endian", false, stw(5, 4, 0), 0, 0x12345678, K},
        {"stw, little-endian", true, stw(5, 4, 0), 0, 0x78563412, K},
        {"stwu, rA differs", false, stwu(5, 4, 0), 0, 0x12345678, K},
        {"stw of a known word ignores the trace", false, stw(5, 4, 0), K, 0x0BADBEEF, K},
        {"stw of a provisional word takes it", false, stw(5, 4, 0), sim_provisional, 0x12345678, K},
        {"stwu with rA = rS keeps the register", false, stwu(4, 4, 0), 0, 0x3000, K},
        {"stb does not take traced data", false, enc_d(38, 5, 4, 0), 0, 0x0BADBEEF, 0},
        {"sth does not take traced data", false, enc_d(44, 5, 4, 0), 0, 0x0BADBEEF, 0},
    };
    for (const auto& c : cases) {
        set_little_endian(c.little);
        // In the stwu r4,r4 row the register is both base and data, so it starts unknown. The
        // traced address 0x3000 then repairs it as the base, and it must keep that value rather
        // than take 0x12345678 from the trace.
        set_reg(4, 0x3000, c.insn >> 26 == 37 && insn_rd(c.insn) == 4 ? 0 : K);
        set_reg(5, 0x0BADBEEF, c.rs_known);
        // In memory order: these bytes read as 0x12345678 big-endian and as 0x78563412
        // little-endian.
        const uint8_t traced[4] = {0x12, 0x34, 0x56, 0x78};
        std::memcpy(sim_eng().replay_store_data, traced, 4);
        sim_eng().replay_store_count = 4;
        ASSERT_EQ(step(c.insn, 0, 0x3000), 0) << c.what;
        const int rs = int(insn_rd(c.insn));
        EXPECT_EQ(reg(rs), c.rs_after) << c.what;
        EXPECT_EQ(known(rs), c.rs_known_after) << c.what;
        ASSERT_FALSE(recording_memory::writes.empty());
        const uint32_t width_mask = (c.insn >> 26) == 38 ? 0xFF : (c.insn >> 26) == 44 ? 0xFFFF : 0xFFFFFFFF;
        EXPECT_EQ(recording_memory::writes[0].value, c.rs_after & width_mask) << c.what << ": the store writes it";
        if (c.rs_after == 0x12345678 || c.rs_after == 0x78563412) {
            uint8_t b[4];
            ASSERT_TRUE(peek_bytes(0x3000, b, 4));
            EXPECT_EQ(std::memcmp(b, traced, 4), 0) << c.what << ": memory holds the traced bytes";
        }
    }
}

// --- lmw and stmw ---------------------------------------------------------------------

TEST_F(SimLoadStore, LoadAndStoreMultiple) {
    put_words(0x4000, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
    set_reg(3, 0x4004, 0xFFFF00FF);
    sim_eng().multiple_access = 0;
    // The address is 0x4004 - 4 = 0x4000. The traced 0x9999 disagrees with it and would change r3
    // if these forms made the replay check.
    ASSERT_EQ(step(enc_d(46, 29, 3, -4), 0x9999), 0);
    EXPECT_EQ(reg(29), 0x11111111u);
    EXPECT_EQ(reg(30), 0x22222222u);
    EXPECT_EQ(reg(31), 0x33333333u);
    ASSERT_EQ(recording_memory::reads.size(), 3u);
    for (const auto& r : recording_memory::reads) EXPECT_EQ(r.address_known, 0xFFFF00FFu);
    EXPECT_EQ(reg(3), 0x4004u) << "no replay check on the multiple forms";
    EXPECT_EQ(sim_eng().multiple_access, 1);

    // Misaligned: every word through the split.
    ASSERT_EQ(step(enc_d(46, 30, 3, -2)), 0);
    EXPECT_EQ(reg(30), 0x11112222u);
    EXPECT_EQ(reg(31), 0x22223333u);
    EXPECT_EQ(recording_memory::reads.size(), 4u);

    // stmw at 1 (mod 4) with rA field 0: from D alone, fully known.
    set_reg(30, 0xA0A1A2A3, 0xFF);
    set_reg(31, 0xB0B1B2B3, K);
    sim_eng().multiple_access = 0;
    // 0x4101 is odd, so each word goes out as one byte and then three. Writes 0 and 1 belong to
    // r30 and writes 2 and 3 to r31, which is why the masks are looked up at 0 and 2.
    ASSERT_EQ(step(enc_d(47, 30, 0, 0x4101)), 0);
    uint8_t b[8];
    ASSERT_TRUE(peek_bytes(0x4101, b, 8));
    const uint8_t expected[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3};
    EXPECT_EQ(std::memcmp(b, expected, 8), 0);
    ASSERT_EQ(recording_memory::writes.size(), 4u);
    EXPECT_EQ(recording_memory::writes[0].address_known, K);
    EXPECT_EQ(recording_memory::writes[0].value_known, 0xFFu) << "each register's own mask";
    EXPECT_EQ(recording_memory::writes[2].value_known, K);
    EXPECT_EQ(sim_eng().multiple_access, 1);
}

// --- floating point ---------------------------------------------------------------------

TEST_F(SimLoadStore, FloatingPointKnownMasksAndUpdates) {
    put_words(0x5000, {0x3FF00000, 0x00000001, 0x40490FDB});
    recording_memory::known_at[0x5000] = 0xFFFF0000;
    recording_memory::known_at[0x5004] = 0x0000FFFF;
    // An FPR takes two consecutive words, the high one first, so f1 starts two words after f0.
    const int f1 = rw::fpr0 + 2;
    set_reg(3, 0x5000, K);

    ASSERT_EQ(step(enc_d(50, 1, 3, 0)), 0);  // lfd f1,0(r3)
    EXPECT_EQ(reg(f1), 0x3FF00000u);
    EXPECT_EQ(reg(f1 + 1), 0x00000001u);
    EXPECT_EQ(known(f1), 0u) << "both words: the AND of the two words' masks";
    EXPECT_EQ(known(f1 + 1), 0u);

    ASSERT_EQ(step(enc_d(49, 1, 3, 8)), 0);  // lfsu f1,8(r3)
    EXPECT_EQ(reg(f1), 0x400921FBu);
    EXPECT_EQ(reg(f1 + 1), 0x60000000u);
    EXPECT_EQ(known(f1), K);
    EXPECT_EQ(reg(3), 0x5008u);

    set_reg(f1, 0x3FF00000, 0xFFFF0000);
    set_reg(f1 + 1, 0, 0x0000FFFF);
    ASSERT_EQ(step(enc_d(52, 1, 3, 0x10)), 0);  // stfs f1,16(r3)
    ASSERT_EQ(recording_memory::writes.size(), 1u);
    EXPECT_EQ(recording_memory::writes[0].value, 0x3F800000u);
    EXPECT_EQ(recording_memory::writes[0].value_known, 0u) << "the AND of the FPR's masks";

    // The address is 0x5008 + 0x19 = 0x5021, so each word is split into one byte and three. A
    // double is stored without conversion and each half can keep its own mask, unlike stfs above,
    // where the converted value depends on both halves.
    ASSERT_EQ(step(enc_d(55, 1, 3, 0x19)), 0);  // stfdu f1,25(r3): misaligned, each word its own mask
    ASSERT_EQ(recording_memory::writes.size(), 4u);
    EXPECT_EQ(recording_memory::writes[0].value, 0x3Fu);
    EXPECT_EQ(recording_memory::writes[0].value_known, 0xFFFF0000u);
    EXPECT_EQ(recording_memory::writes[3].value_known, 0x0000FFFFu);
    EXPECT_EQ(reg(3), 0x5021u);

    // Update forms with rA field 0 write no register.
    set_reg(0, 0x77, K);
    // Unlike stwu with the same field, which writes the address to r0, these updates leave r0
    // alone. f1 is loaded here with 0x3FF0000000000001, whose last bit is lost when stfsu narrows
    // it.
    ASSERT_EQ(step(enc_d(51, 1, 0, 0x5000)), 0);  // lfdu f1,0x5000(0)
    ASSERT_EQ(step(enc_d(53, 1, 0, 0x5100)), 0);  // stfsu f1,0x5100(0)
    EXPECT_EQ(reg(0), 0x77u);
    EXPECT_EQ(word_at(0x5100), 0x3F800000u);
}

// Widening is what the host's float -> double does; narrowing takes bits
// like the processors do, without rounding (qemu agrees: loadstore:fp).
TEST_F(SimLoadStore, SingleAndDoubleTransferConversions) {
    // Each single has an exact double, so the way back has to restore its bits, denormals and
    // signed zero included. NaNs are left out because the host's conversion may quiet a signalling
    // one; they are compared with constants below.
    const uint32_t singles[] = {0x3F800000, 0xC0490FDB, 0x00000001, 0x007FFFFF, 0x00400000, 0x80000000,
                                0x7F7FFFFF, 0xFF800000, 0x00800000, 0x34000001};
    for (const uint32_t s : singles) {
        const uint64_t wide = std::bit_cast<uint64_t>(double(std::bit_cast<float>(s)));
        EXPECT_EQ(sim_single_to_double_bits(s), wide) << std::hex << s;
        EXPECT_EQ(sim_double_to_single_bits(wide), s) << std::hex << s << ": and back";
    }
    // The fraction is cut off after the bits that a single can hold: rounding 1/3 would give
    // 0x3EAAAAAB instead of 0x3EAAAAAA. Exponents 874 to 896 lie below the single's normal range
    // and give denormals, 0x007FFFFF at the top and 1 at the bottom. Values that are too large are
    // not caught: their bits are taken as they fall, and 2^129 becomes 0x40000000, which is 2.0.
    const struct {
        uint64_t d;
        uint32_t s;
        const char* what;
    } table[] = {
        {0x7FF8000000000123ull, 0x7FC00000, "quiet NaN, the payload's low bits dropped"},
        {0x7FF4000000000000ull, 0x7FA00000, "signalling NaN stays signalling"},
        {0x3FD5555555555555ull, 0x3EAAAAAA, "1/3 is truncated, not rounded"},
        {0x47EFFFFFF0000000ull, 0x7F7FFFFF, "above the largest single: the selected bits"},
        {0x4800000000000000ull, 0x40000000, "2^129: bits, not infinity"},
        {0x380FFFFFFFFFFFFFull, 0x007FFFFF, "exponent 896: denormalised"},
        {0x36A0000000000000ull, 0x00000001, "exponent 874: the smallest denormal"},
        {0x3690000000000000ull, 0x00000000, "exponent 873: zero"},
        {0x8000000000000001ull, 0x80000000, "a double denormal: signed zero"},
    };
    for (const auto& c : table) EXPECT_EQ(sim_double_to_single_bits(c.d), c.s) << c.what;
    // The fraction moves up by 29 bits, so payload 1 becomes 0x20000000, and the quiet bit stays
    // clear.
    EXPECT_EQ(sim_single_to_double_bits(0x7F800001), 0x7FF0000020000000ull) << "signalling NaN widened";
    EXPECT_EQ(sim_single_to_double_bits(0xFFC00001), 0xFFF8000020000000ull);
}

// --- the alignment exception --------------------------------------------------------------

TEST_F(SimLoadStore, AlignmentException) {
    for (const bool vle : {false, true}) {
        reg(rw::pc) = 0x2468;
        sim_eng().insn_length = vle ? 2 : 4;
        set_reg(rw::msr, 0x00019032, 0x0000FFFF);
        reg(rw::vle_mode) = vle ? 1 : 0;
        EXPECT_EQ(sim_alignment_exception(core(), 0x1235, 0xFFFFFF00), 0);
        // SRR0 gets the address of the instruction itself, so that it can be run again; sc saves
        // the address after it.
        EXPECT_EQ(reg(rw::srr0), 0x2468u);
        EXPECT_EQ(reg(rw::srr1), 0x00019032u);
        EXPECT_EQ(known(rw::srr1), 0x0000FFFFu);
        // 0x00019032 loses 0x8032, keeps 0x00011000 and gains LE because ILE is set.
        EXPECT_EQ(reg(rw::msr), 0x00011001u) << "EE, PR and the others cleared, LE from ILE";
        EXPECT_EQ(known(rw::msr), 0x0000FFFFu | 0x0606EFBEu);
        EXPECT_EQ(reg(rw::esr), vle ? 0x00800020u : 0x00800000u);
        EXPECT_EQ(known(rw::esr), K);
        EXPECT_EQ(reg(rw::dear), 0x1235u);
        EXPECT_EQ(known(rw::dear), 0xFFFFFF00u);
        // The handler leaves the vector less the instruction's length in the PC, 0x5FC for four
        // bytes and 0x5FE for two, because the length is still to be added when it returns.
        EXPECT_EQ(reg(rw::pc) + uint32_t(sim_eng().insn_length), 0x600u)
            << "the loop's increment lands on the vector";
    }
}

}  // namespace
}  // namespace ksx::test
