// The working context: installs and saves, the PC read, and the fills of a
// client context from the debugger's register file in every mode.
#include "sim_fixture.h"

namespace ksx::test {
namespace {

// Checks the copies between a caller's sim_context, the engine's working context and the
// debugger's register file. Each test marks a context with recognisable values, runs one install,
// save or fill, and then tells changed words from untouched ones by those marks. The fills take a
// mode and flags: a plain copy, the start of a replay, a step with a stack pointer prediction, or
// a confirmation of provisional words. Register file, configuration, services and engine belong to
// the fixture's simulator, so a test sets them before the call it checks.
class SimContext : public SimTest {
protected:
    uint32_t* file() { return sim_debugger().register_file(); }

    // A register file with word i = 0x1000 + i.
    void fill_file() {
        for (int i = 0; i < rw::count; ++i) file()[i] = 0x1000u + uint32_t(i);
    }

    // The two scalars get values that show what a fill did: 0xAB turns to 0 when the stop flag is
    // cleared, and 0x1234 survives where the correction is left alone.
    static sim_context marked_context(uint32_t reg_value, uint32_t mask) {
        sim_context c;
        for (uint32_t& r : c.reg) r = reg_value;
        for (uint32_t& k : c.known) k = mask;
        c.stop_on_sp_known = 0xAB;
        c.sp_correction = 0x1234;
        return c;
    }

    // Static because the debugger services take plain function pointers, which cannot reach a
    // fixture object. The values outlive a test, so use_debugger_double sets them again.
    static inline int read_calls = 0;
    static inline int reports = 0;
    static inline bool read_fails = false;
    static int fake_spr_read(uint32_t address, uint32_t* out) {
        ++read_calls;
        // A failed read still counts as a call and leaves the output word unwritten.
        if (read_fails) return 0;
        *out = 0xFF000000u | address;
        return 1;
    }
    static void fake_report() { ++reports; }
    void use_debugger_double(bool fails) {
        read_calls = reports = 0;
        read_fails = fails;
        // Starts from the default services, so only the SPR read and the error report are
        // replaced.
        sim_debugger_services s = sim_default_debugger_services();
        s.read_spr_word = fake_spr_read;
        s.report_error_state = fake_report;
        sim_install_debugger_services(s);
    }
};

TEST_F(SimContext, InstallAndSaveCopyAllWordsAndTheCallbacks) {
    sim_context a = marked_context(7, 0x01010101);
    // The last word differs from the rest, so a copy that stops one word short shows.
    a.reg[rw::count - 1] = 99;
    sim_context* working = sim_context_install(a, simul_sim_read, simul_sim_write);
    EXPECT_EQ(working, &sim_eng().ctx);
    EXPECT_EQ(sim_eng().read_fn, &simul_sim_read);
    EXPECT_EQ(sim_eng().write_fn, &simul_sim_write);
    // Changes made through the returned pointer must appear in the save, since it points at the
    // engine's own context.
    working->reg[5] = 55;
    working->known[rw::count - 1] = 0;
    sim_context out = marked_context(0, 0);
    sim_context_save(out);
    EXPECT_EQ(out.reg[5], 55u);
    EXPECT_EQ(out.reg[rw::count - 1], 99u);
    EXPECT_EQ(out.known[rw::count - 1], 0u);
    EXPECT_EQ(out.known[0], 0x01010101u);
    EXPECT_EQ(out.stop_on_sp_known, 0xABu);
    EXPECT_EQ(out.sp_correction, 0x1234u);
}

TEST_F(SimContext, GetPcOnlyWhenFullyKnown) {
    const struct {
        uint32_t mask;
        // 0xFFFFFFFE lacks only bit 0 and is still refused, so a nonzero mask is not enough.
        int result;
    } cases[] = {{sim_known, 1}, {sim_provisional, 0}, {0, 0}, {0xFFFFFFFE, 0}};
    for (const auto& c : cases) {
        reg(rw::pc) = 0x4000;
        known(rw::pc) = c.mask;
        // Marks the output, so that a refused read can be seen to leave the offset alone.
        sim_address a{0xDEAD, 0xBEEF};
        EXPECT_EQ(sim_get_pc(&a), c.result) << std::hex << c.mask;
        if (c.result) {
            EXPECT_EQ(a.offset, 0x4000u);
            EXPECT_EQ(a.access_class, sim_class_program);
        } else {
            EXPECT_EQ(a.offset, 0xDEADu);
        }
    }
}

TEST_F(SimContext, ModeZeroCopiesOrStartsAReplay) {
    fill_file();
    sim_context d = marked_context(0, 0x5);
    EXPECT_EQ(sim_context_from_registers(d, 0, 0), 0);
    EXPECT_EQ(d.reg[0], 0x1000u);
    EXPECT_EQ(d.reg[91], 0x1000u + 91);
    EXPECT_EQ(d.reg[92], 0u) << "only words 0-91 come from the register file";
    EXPECT_EQ(d.known[0], 0x5u) << "masks untouched";
    EXPECT_EQ(d.stop_on_sp_known, 0u);
    EXPECT_EQ(d.sp_correction, 0x1234u);

    d = marked_context(0, 0x5);
    EXPECT_EQ(sim_context_from_registers(d, 0, 1), 1);
    EXPECT_EQ(d.reg[33], 0x1000u + 33);
    for (int i = 0; i < rw::exchanged; ++i) {
        // These words are known as soon as a replay starts; the other exchanged words are only
        // provisional until a later fill confirms them.
        const bool fixed = i == 2 || i == 13 || i == rw::pvr || i == rw::hid0 || i == rw::l1csr0;
        EXPECT_EQ(d.known[i], fixed ? sim_known : sim_provisional) << i;
    }
    EXPECT_EQ(d.known[92], 0x5u);
    EXPECT_EQ(d.stop_on_sp_known & 0xFF, 1u);
    // Starting a replay drops the old correction, where the plain copy above kept 0x1234.
    EXPECT_EQ(d.sp_correction, sim_no_correction);
}

TEST_F(SimContext, MemoryMapRegisterRefreshOnlyOnCoresThatHaveIt) {
    use_debugger_double(false);
    fill_file();
    sim_context d = marked_context(0, 0);
    sim_context_from_registers(d, 0, 1);
    EXPECT_EQ(read_calls, 0);
    EXPECT_EQ(d.reg[rw::immr], 0x1000u + rw::immr);

    sim_configure({sim_cpu_immr_638, false, 0});
    sim_context_from_registers(d, 0, 1);
    EXPECT_EQ(read_calls, 1);
    // 638 * 4 = 2552: an SPR's address is its number times four. The double puts the address into
    // its result, which proves where the read went.
    EXPECT_EQ(d.reg[rw::immr], 0xFF000000u | 2552u) << "SPR 638 read at SPR-space address 2552";
    EXPECT_EQ(file()[rw::immr], 0xFF000000u | 2552u);

    // The refresh also wrote the register file, so its old value is put back; otherwise the next
    // check could pass on the word left there.
    fill_file();
    sim_context_from_registers(d, -1, 0);
    EXPECT_EQ(read_calls, 2);
    EXPECT_EQ(d.reg[rw::immr], 0xFF000000u | 2552u);
}

TEST_F(SimContext, FailedMemoryMapReadIsReportedAndTheFillGoesOn) {
    use_debugger_double(true);
    sim_configure({sim_cpu_immr_638, false, 0});
    fill_file();
    sim_context d = marked_context(0, 0);
    EXPECT_EQ(sim_context_from_registers(d, 0, 1), 1);
    EXPECT_EQ(reports, 1);
    // After the failed read the word keeps what the register file held.
    EXPECT_EQ(d.reg[rw::immr], 0x1000u + rw::immr);
    EXPECT_EQ(d.reg[0], 0x1000u);
}

TEST_F(SimContext, ModeOnePredictsTheStackPointer) {
    fill_file();
    file()[1] = 0x8000;
    // The new r1 is 0x8000. Unknown r1: 2 * 0x8000 - 0x7F00 = 0x8100. In the last case the working
    // context's 0x10 only shows that a correction exists; the one added is the destination's,
    // 0x8000 + 0x40 = 0x8040. In the middle case the destination's 0x40 goes unused because the
    // working context has none.
    struct {
        const char* what;
        uint32_t dst_r1, dst_r1_known, working_correction, dst_correction;
        uint32_t expect_r1, expect_mask;
    } cases[] = {
        {"r1 unknown: 2 x new - old", 0x7F00, 0, sim_no_correction, sim_no_correction, 0x8100, sim_known},
        {"r1 known, no correction: provisional", 0x7F00, sim_known, sim_no_correction, 0x40, 0x8000, sim_provisional},
        {"r1 known, correction: new + correction", 0x7F00, sim_known, 0x10, 0x40, 0x8040, sim_known},
    };
    for (const auto& c : cases) {
        // Each case expects exactly one hook call, so those of the case before must go.
        hook_recorder::calls.clear();
        ctx().sp_correction = c.working_correction;
        sim_context d = marked_context(3, sim_known);
        d.reg[1] = c.dst_r1;
        d.known[1] = c.dst_r1_known;
        d.sp_correction = c.dst_correction;
        EXPECT_EQ(sim_context_from_registers(d, 1, 0), 2) << c.what;
        EXPECT_EQ(d.reg[1], c.expect_r1) << c.what;
        EXPECT_EQ(d.known[1], c.expect_mask) << c.what;
        EXPECT_EQ(d.reg[0], 0x1000u) << c.what;
        EXPECT_EQ(d.known[0], sim_provisional) << c.what;
        EXPECT_EQ(d.known[13], sim_known) << c.what;
        // The decrementer and time base words become unknown, not provisional, though their masks
        // were sim_known before the call.
        EXPECT_EQ(d.known[rw::dec], 0u) << c.what;
        EXPECT_EQ(d.known[rw::tbl], 0u) << c.what;
        EXPECT_EQ(d.known[rw::tbu], 0u) << c.what;
        EXPECT_EQ(d.stop_on_sp_known, 0u) << c.what;
        ASSERT_EQ(hook_recorder::calls.size(), 1u) << c.what;
        EXPECT_EQ(hook_recorder::calls[0].what, "reset_context");
    }
}

TEST_F(SimContext, ModeTwoConfirmsProvisionalWords) {
    fill_file();
    sim_context d = marked_context(0, sim_provisional);
    // Makes the exchanged words match the register file, so that each exception set below has a
    // single cause.
    for (int i = 0; i < rw::exchanged; ++i) d.reg[i] = file()[i];
    d.reg[5] = 0;              // differs from the register file
    d.known[6] = sim_known;    // computed by the replay
    d.known[7] = 0;            // unknown
    d.known[1] = 0;            // r1 unknown: the prediction goes in
    // With r1 unknown, this value and its mask replace the register file's 0x1001.
    sim_eng().predicted_sp = 0x7777;
    sim_eng().predicted_sp_known = sim_known;
    EXPECT_EQ(sim_context_from_registers(d, 2, 0), 0);
    EXPECT_EQ(d.known[3], sim_known) << "provisional and equal";
    EXPECT_EQ(d.known[5], 0u) << "provisional but changed";
    EXPECT_EQ(d.reg[5], 0x1005u) << "values come from the register file";
    EXPECT_EQ(d.known[6], 0u) << "only provisional words are confirmed";
    EXPECT_EQ(d.known[7], 0u);
    EXPECT_EQ(d.known[2], sim_known) << "fixed";
    EXPECT_EQ(d.known[rw::pvr], sim_known) << "fixed";
    // The PC and decrementer words were provisional and equal too, yet they are not confirmed.
    EXPECT_EQ(d.known[rw::pc], 0u);
    EXPECT_EQ(d.known[rw::dec], 0u);
    EXPECT_EQ(d.reg[1], 0x7777u);
    EXPECT_EQ(d.known[1], sim_known);
    ASSERT_EQ(hook_recorder::calls.size(), 1u);
    EXPECT_EQ(hook_recorder::calls[0].what, "reset_marks");

    // Flag 2 forgets every mask, even of words that matched.
    d = marked_context(0, sim_provisional);
    // All values match again, so the cleared masks can only come from the flag; it clears even the
    // fixed words such as r2.
    for (int i = 0; i < rw::exchanged; ++i) d.reg[i] = file()[i];
    sim_context_from_registers(d, 2, 2);
    for (int i = 0; i < rw::exchanged; ++i) EXPECT_EQ(d.known[i], 0u) << i;
    EXPECT_EQ(d.known[92], sim_provisional) << "words past 91 keep their masks";
}

TEST_F(SimContext, ModeMinusOneCopiesAndOtherModesChangeNothing) {
    fill_file();
    sim_context d = marked_context(0, 0x33);
    EXPECT_EQ(sim_context_from_registers(d, -1, 0), 0);
    EXPECT_EQ(d.reg[33], 0x1000u + 33);
    EXPECT_EQ(d.known[33], 0x33u);

    // Marked with 9, so an unwanted copy would show as 0x1021 in word 33. Flag 1 is passed as well
    // and must not start a replay in this mode.
    d = marked_context(9, 0x33);
    EXPECT_EQ(sim_context_from_registers(d, 5, 1), 0);
    EXPECT_EQ(d.reg[33], 9u);
    EXPECT_EQ(d.known[33], 0x33u);
    EXPECT_EQ(d.stop_on_sp_known, 0u) << "the stop flag is cleared in every mode";
    EXPECT_TRUE(hook_recorder::calls.empty());
}

}  // namespace
}  // namespace ksx::test
