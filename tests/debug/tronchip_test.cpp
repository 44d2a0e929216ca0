// The TrOnchip group on the simulator back-end through the command
// interpreter: what the debug events write into the DER, the trace-action
// masks and the watchpoint union, the G/H values and match codes, the marker
// kinds that force breakpoints to the comparators, the family filter, the
// enable switch against the commit, the function and the STOre lines.
#include <algorithm>
#include <string>
#include <vector>

#include "app/system_record.h"
#include "cli/interp.h"
#include "core/recovery.h"
#include "debug/bp_commit.h"
#include "debug/debugger_start.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"
#include "debug/tronchip.h"
#include "debug_fixture.h"
#include "sim/sim_services.h"
#include "sim_device_fixture.h"
#include "simul/simul_instance.h"

namespace ksx::test {
namespace {

// Runs TrOnchip commands through the interpreter against a simulated target and checks where they
// land: the settings in d.tronchip, the DER read back as a target register, and derived state such
// as action masks, forced breakpoint types and the validity of the breakpoint commit. SetUp brings
// up the device, starts the debugger and resets the group, so each test begins from the defaults.
// A test then pairs run(), which returns the message key a command left, with reads through s()
// and der(). The trace set-up hook is swapped for a shared counter that SetUp must zero.
struct tronchip : debug_test {
    // The fixture owns the simulated instance, so it stays alive until TearDown has finished and
    // the fixture itself is destroyed.
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    void* saved_state = nullptr;
    // Static, because count_setup has no fixture object to count in; without the reset in SetUp
    // the total would run on from test to test.
    static inline int trace_setups = 0;
    static void count_setup(debugger_state&) { ++trace_setups; }

    // The counting hook goes in before debugger_startup and the reset command, so set-up calls
    // made by either are counted too. A test therefore compares with a total taken at its own
    // start instead of with zero.
    void SetUp() override {
        debug_test::SetUp();
        trace_setups = 0;
        dev = sim_debugger_device_up(d, *target, saved_state, true);
        d.tronchip_services.trace_setup_apply = count_setup;
        debugger_startup(d);
        ASSERT_EQ(run("TrOnchip.RESet"), "");
    }
    // dev is only borrowed, so its state pointer is put back before the simulator services and the
    // base fixture go down.
    void TearDown() override {
        dev->state = saved_state;
        sim_services_reset();
        debug_test::TearDown();
    }

    // last_key is emptied first because it would otherwise still hold the key of an earlier
    // command. An empty result thus means that this command left no message, which is how the
    // tests recognise success.
    std::string run(const char* line) {
        msg_state().last_key.clear();
        cmd_execute(line);
        return msg_state().last_key;
    }
    // Reads special purpose register 149, the DER, at an offset of four times its number. The
    // preset 0xDEADBEEF shows up in the comparison if a read does not fill in the value.
    uint32_t der() {
        address_value a{};
        a.offset = 149 * 4;
        a.mode = class_spr;
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(mem_read_u32(d, a, &v), 1);
        return v;
    }
    // A reference to the live settings, so it follows every later command; a test that needs a
    // snapshot has to copy d.tronchip.
    const onchip_trigger_settings& s() const { return d.tronchip; }
};

TEST_F(tronchip, ResetGivesTheDefaultsOfEveryGroup) {
    EXPECT_EQ(s().enabled, 1);
    EXPECT_EQ(s().convert, 1);
    EXPECT_EQ(s().enabled_events, onchip_default_der);
    EXPECT_EQ(onchip_der_compose(s()), 0x2082400Fu);
    for (int n = owp_lw0; n <= owp_iw3; ++n) {
        EXPECT_EQ(s().wp[n].count, 1u);
        // IW0 to IW3 start with WATCH on, LW0 and LW1 with it off; the comparison relies on the LW
        // entries coming first in the enumeration.
        EXPECT_EQ(s().wp[n].watch, n >= owp_iw0 ? 1 : 0) << n;
    }
    EXPECT_EQ(s().actions[oak_enable][0], 1);
    EXPECT_EQ(s().gh[0].size, osz_long);
    EXPECT_EQ(s().forced_types, 0u);
}

// RSTE is bit 0x40000000, so 0x2082400F becomes 0x6082400F; DSEE adds 0x08000000 and gives
// 0x6882400F.
TEST_F(tronchip, ASetEventWritesTheDerAtOnceOnlyWhileTheTargetIsStopped) {
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_EQ(run("TrOnchip.RESet"), "");
    EXPECT_EQ(der(), 0x2082400Fu);
    ASSERT_EQ(run("TrOnchip.Set RSTE ON"), "");
    EXPECT_EQ(s().enabled_events, 0x6082400Fu);
    EXPECT_EQ(der(), 0x6082400Fu);
    // The long form names the same event.
    ASSERT_EQ(run("TO.S DSEE ON"), "");
    EXPECT_EQ(der(), 0x6882400Fu);
    // Running: only the mask changes.
    d.target.run_state = run_running;
    // The run state is faked by assignment and put back before the DER is read. The settings lose
    // bit 0x40000000 while the register keeps it, so the two now differ by exactly that event.
    ASSERT_EQ(run("TO.S RSTE OFF"), "");
    d.target.run_state = run_stopped;
    EXPECT_EQ(s().enabled_events, 0x2882400Fu);
    EXPECT_EQ(der(), 0x6882400Fu);
}

TEST_F(tronchip, TheRefreshAfterAResetProgramsTheDer) {
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_EQ(run("TO.S CHSTPE OFF"), "");
    address_value a{};
    a.offset = 149 * 4;
    a.mode = class_spr;
    // Clearing the register by hand means that the value read below can only come from the
    // refresh. With CHSTPE, bit 0x20000000, switched off, the default 0x2082400F shrinks to
    // 0x0082400F.
    ASSERT_EQ(mem_write_u32(d, a, 0), 1);
    onchip_refresh_after_reset(d);
    EXPECT_EQ(der(), 0x0082400Fu);
}

// Slot 0 of an action row is ALL and slot 1 is LW0. Turning one on clears the other, and ALL
// leaves the mask at 0 because no single watchpoint is selected any more.
TEST_F(tronchip, TraceEnableAllAndTheSingleWatchpointsExcludeEachOther) {
    ASSERT_EQ(run("TO.TE LW0 ON"), "");
    EXPECT_EQ(s().actions[oak_enable][0], 0);
    EXPECT_EQ(s().trace_enable_mask, 0x1u);
    ASSERT_EQ(run("TO.TE ALL ON"), "");
    EXPECT_EQ(s().actions[oak_enable][1], 0);
    EXPECT_EQ(s().trace_enable_mask, 0u);
    // Only BusTrigger takes the pairs.
    EXPECT_EQ(run("TO.TON LW01 ON"), "##cbf_invkeyw");
}

// A pair has a mask bit of its own, 0x80 for IW01, but enters the union as its members: IW0 0x4
// plus IW1 0x8 is 0xC. IW3 from the trace-off mask adds 0x20 and makes 0x2C.
TEST_F(tronchip, BusTriggerPairsCountInTheWatchpointUnion) {
    const int before = trace_setups;
    ASSERT_EQ(run("TO.BT IW01 ON"), "");
    EXPECT_EQ(s().bus_trigger_mask, 0x80u);
    EXPECT_EQ(s().watchpoint_union, 0xCu);
    EXPECT_EQ(trace_setups, before + 1);
    // The same masks again: the trace hardware is not told twice.
    ASSERT_EQ(run("TO.BT IW01 ON"), "");
    EXPECT_EQ(trace_setups, before + 1);
    ASSERT_EQ(run("TO.TOFF IW3 ON"), "");
    EXPECT_EQ(s().trace_off_mask, 0x20u);
    EXPECT_EQ(s().watchpoint_union, 0x2Cu);
}

// Two x digits hide one byte, and the mask code has one bit for each hidden byte; the top byte is
// bit 3, hence 8. A single x would hide half a byte, which no code can express, so that command is
// refused and the old setting stays.
TEST_F(tronchip, ValuesOfGAndHTakeWholeMaskedBytesOnly) {
    ASSERT_EQ(run("TO.G.VALUE 0xxx345678"), "");
    EXPECT_EQ(s().gh[0].mask_code, 8);
    // The hidden top byte is left out of the comparison, so nothing is promised about what is
    // stored there.
    EXPECT_EQ(s().gh[0].value & 0x00FFFFFFu, 0x345678u);
    EXPECT_EQ(onchip_value_text(s().gh[0]), "0xxx345678");
    EXPECT_EQ(run("TO.G.VALUE 0x1x345678"), "##cbf_serror");
    EXPECT_EQ(s().gh[0].mask_code, 8);  // unchanged
    ASSERT_EQ(run("TO.H.V 1.5"), "");
    // A number with a fraction is stored as its single-precision bit pattern.
    EXPECT_EQ(s().gh[1].value, 0x3FC00000u);
    ASSERT_EQ(run("TO.H.V 0x1234"), "");
    EXPECT_EQ(s().gh[1].value, 0x1234u);
    EXPECT_EQ(s().gh[1].mask_code, 0);
    // Nothing given changes nothing.
    ASSERT_EQ(run("TO.H.V"), "");
    EXPECT_EQ(s().gh[1].value, 0x1234u);
    struct mask_case {
        uint32_t mask;
        int code;
    };
    // 0xFF00FF00 hides bytes 1 and 3, so its code is 2 + 8 = 10. 0x0F covers half of byte 0 and
    // 0x00FFF000 half of byte 1, so both give -1.
    for (const mask_case& c : {mask_case{0, 0}, {0xFF, 1}, {0xFF00, 2}, {0xFFFF, 3}, {0xFFFFFFFFu, 15},
                               {0xFF00FF00u, 10}, {0x0F, -1}, {0x00FFF000u, -1}})
        EXPECT_EQ(onchip_mask_code(c.mask), c.code) << std::hex << c.mask;
}

// MATCH overwrites the signed flag, so an explicit SIGNED lasts only if it is given after MATCH.
TEST_F(tronchip, MatchSetsSignedFromTheCode) {
    ASSERT_EQ(run("TO.G.MATCH ULT"), "");
    EXPECT_EQ(s().gh[0].match, omt_ult);
    EXPECT_EQ(s().gh[0].is_signed, 0);
    ASSERT_EQ(run("TO.G.M LT"), "");
    EXPECT_EQ(s().gh[0].is_signed, 1);
    ASSERT_EQ(run("TO.G.SIGNED OFF"), "");
    EXPECT_EQ(s().gh[0].is_signed, 0);
    ASSERT_EQ(run("TO.H.SIZE BYTE"), "");
    EXPECT_EQ(s().gh[1].size, osz_byte);
}

// The forced types are a union over the watchpoints: BETA on LW0 gives 0x40, ECHO on LW1 adds
// 0x200, together 0x240. Switching IW2C off takes its 0x80 out again, otherwise the later sums
// would contain it.
TEST_F(tronchip, MarkerKindsForceBreakpointsToTheComparators) {
    ASSERT_EQ(run("TO.IW2C ON"), "");
    EXPECT_EQ(s().wp[owp_iw2].ibus, omk_charly);
    EXPECT_EQ(d.bp.forced_onchip_types, 0x80u);
    ASSERT_EQ(run("TO.IW2C OFF"), "");
    EXPECT_EQ(s().wp[owp_iw2].ibus, omk_off);
    ASSERT_EQ(run("TO.LW0.IBUS BETA"), "");
    EXPECT_EQ(d.bp.forced_onchip_types, 0x40u);
    ASSERT_EQ(run("TO.LW1.L ECHO"), "");
    EXPECT_EQ(d.bp.forced_onchip_types, 0x240u);
    // IW3D as a trace-action target sets the marker and WATCH too.
    ASSERT_EQ(run("TO.IW3.WATCH OFF"), "");
    ASSERT_EQ(run("TO.TT IW3D ON"), "");
    EXPECT_EQ(s().wp[owp_iw3].ibus, omk_delta);
    EXPECT_EQ(s().wp[owp_iw3].watch, 1);
    EXPECT_EQ(s().trace_trigger_mask, 0x20u);
}

// COUNT on IW2 is accepted without a message but the count stays 1, so the empty result of run()
// does not prove that a value was stored.
TEST_F(tronchip, CountsAreKeptForLw0Lw1Iw0AndIw1Only) {
    ASSERT_EQ(run("TO.LW1.COUNT 7."), "");
    ASSERT_EQ(run("TO.IW1.C 9."), "");
    ASSERT_EQ(run("TO.IW2.C 11."), "");
    EXPECT_EQ(s().wp[owp_lw1].count, 7u);
    EXPECT_EQ(s().wp[owp_iw1].count, 9u);
    EXPECT_EQ(s().wp[owp_iw2].count, 1u);
    ASSERT_EQ(run("TO.LW0.DATA GANDH"), "");
    ASSERT_EQ(run("TO.LW0.CYCLE WRITE"), "");
    EXPECT_EQ(s().wp[owp_lw0].data, odc_gandh);
    EXPECT_EQ(s().wp[owp_lw0].cycle, ocy_write);
    EXPECT_EQ(run("TO.LW0.DATA X"), "##cbf_invkeyw");
}

// A foreign command word is reported as an unknown command, a foreign event or action target as a
// bad keyword of a known command.
TEST_F(tronchip, RecordsOfOtherFamiliesAreNotOffered) {
    // The simulator starts with an MPC860.
    EXPECT_EQ(run("TO.S X ON"), "##cbf_invkeyw");
    EXPECT_EQ(run("TO.TON EXT ON"), "##cbf_invkeyw");
    EXPECT_EQ(run("TO.EVTI ON"), "##cbf_invcomm");
    EXPECT_EQ(run("TO.S RSTE ON"), "");
    EXPECT_EQ(run("TO.TON LW0 ON"), "");
}

TEST_F(tronchip, DisableMakesTheCommitRefuseOnchipBreakpoints) {
    // The handler has to be in place before Break.Set, whose on-chip breakpoint must commit with
    // validity 0 for the change to -4 to mean anything.
    d.core_backend.onchip_bp_handler = take_all_breakpoints;
    ASSERT_EQ(run("Break.Set 0x1000 /Onchip"), "");
    EXPECT_EQ(d.bp.validity, 0);
    EXPECT_EQ(run("TO.DISable"), "#emu_confonchip");
    EXPECT_EQ(d.bp.validity, -4);
    EXPECT_EQ(run("TO.ENable"), "");
    EXPECT_EQ(d.bp.validity, 0);
}

TEST_F(tronchip, TheCounterFunctionAlwaysFails) { EXPECT_EQ(run("PRINT TO.COUNTER(1)"), "#emu_tonoscounter"); }

// Changes settings from several groups, stores them, resets and replays the lines. The stored text
// opens with a reset, so the replay does not depend on the state it meets. In 0xxx3456xx the top
// and bottom bytes are hidden, which is mask code 8 + 1 = 9.
TEST_F(tronchip, StoreLinesRestoreTheSettings) {
    for (const char* line : {"TO.CONV OFF", "TO.S RSTE ON", "TO.S SEIE OFF", "TO.LW0.DATA H", "TO.LW0.CYCLE READ",
                             "TO.LW1.IBUS ALPHA", "TO.LW1.COUNT 12.", "TO.IW1.WATCH OFF", "TO.G.VALUE 0xxx3456xx",
                             "TO.H.MATCH UGE", "TO.H.SIZE WORD"})
        ASSERT_EQ(run(line), "") << line;
    const std::vector<std::string> lines = onchip_trigger_store_lines(d);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "TRONCHIP.RESET");
    EXPECT_EQ(lines.back(), "");
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("TRONCHIP.CONV OFF"));
    EXPECT_TRUE(has("TRONCHIP.SET RSTE ON"));
    EXPECT_TRUE(has("TRONCHIP.LW1.COUNT 12."));
    EXPECT_TRUE(has("TRONCHIP.G.VALUE 0xxx3456xx"));
    EXPECT_TRUE(has("TRONCHIP.H.MATCH UGE"));
    EXPECT_FALSE(has("TRONCHIP.SET TRE ON"));
    const onchip_trigger_settings before = d.tronchip;
    ASSERT_EQ(run("TO.RESET"), "");
    // Shows that the reset really discarded the changes; without it the comparisons below could
    // pass with nothing replayed.
    EXPECT_NE(d.tronchip.enabled_events, before.enabled_events);
    for (const std::string& l : lines)
        if (!l.empty()) ASSERT_EQ(run(l.c_str()), "") << l;
    EXPECT_EQ(onchip_der_compose(d.tronchip), onchip_der_compose(before));
    EXPECT_EQ(d.tronchip.convert, 0);
    for (int n = 0; n < owp_count; ++n) {
        EXPECT_EQ(d.tronchip.wp[n].data, before.wp[n].data) << n;
        EXPECT_EQ(d.tronchip.wp[n].cycle, before.wp[n].cycle) << n;
        EXPECT_EQ(d.tronchip.wp[n].ibus, before.wp[n].ibus) << n;
        EXPECT_EQ(d.tronchip.wp[n].count, before.wp[n].count) << n;
        EXPECT_EQ(d.tronchip.wp[n].watch, before.wp[n].watch) << n;
    }
    for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(d.tronchip.gh[g].value, before.gh[g].value) << g;
        EXPECT_EQ(d.tronchip.gh[g].mask_code, before.gh[g].mask_code) << g;
        EXPECT_EQ(d.tronchip.gh[g].match, before.gh[g].match) << g;
        EXPECT_EQ(d.tronchip.gh[g].size, before.gh[g].size) << g;
    }
}

}  // namespace
}  // namespace ksx::test
