// The TAP layer against the IEEE 1149.1 controller: its state table and path
// table agree with the simulated chain's independent table, and its moves and
// scans clock exactly the cycles the programming files expect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "flash/player_frame.h"
#include "flash/tap_layer.h"
#include "flash/player_fixture.h"

namespace ksx {
namespace {

using test::player_fixture;
using test::rec;

// The simulated chain's state with the name the layer uses.
jtag_sim_state sim_state_named(const char* name) {
    for (int s = 0; s < jss_count; ++s)
        if (std::strcmp(jtag_sim_state_name(jtag_sim_state(s)), name) == 0) return jtag_sim_state(s);
    return jss_count;
}

TEST(TapLayer, StateTableIsTheStandardsTable) {
    for (int s = 0; s < tap_state_count; ++s) {
        const jtag_sim_state sim = sim_state_named(tap_states[s].name);
        ASSERT_NE(sim, jss_count) << tap_states[s].name;
        EXPECT_STREQ(jtag_sim_state_name(jtag_sim_next(sim, 1)), tap_states[tap_states[s].next_tms1].name);
        EXPECT_STREQ(jtag_sim_state_name(jtag_sim_next(sim, 0)), tap_states[tap_states[s].next_tms0].name);
        EXPECT_EQ(tap_state_by_name(tap_states[s].name), s);
    }
    EXPECT_EQ(tap_state_by_name("idle"), -1);
    EXPECT_EQ(tap_state_by_name("IDLE "), -1);
}

// Shortest TMS distance between two states on the standard's table.
int shortest(jtag_sim_state from, jtag_sim_state to) {
    std::vector<int> dist(jss_count, -1);
    std::deque<jtag_sim_state> q{from};
    dist[from] = 0;
    while (!q.empty()) {
        const jtag_sim_state s = q.front();
        q.pop_front();
        for (int tms : {0, 1}) {
            const jtag_sim_state n = jtag_sim_next(s, tms);
            if (dist[n] < 0) {
                dist[n] = dist[s] + 1;
                q.push_back(n);
            }
        }
    }
    return dist[to];
}

// The routes of the path table: every state reaches every other within nine
// cycles; no route passes Test-Logic-Reset unless it goes there (a reset
// would lose the instructions); and a route into a shift state passes its
// capture state, so a new shift always starts from captured data.
TEST(TapLayer, PathTableRoutes) {
    for (int from = 0; from < tap_state_count; ++from) {
        for (int to = 0; to < tap_state_count; ++to) {
            if (from == to) continue;
            jtag_sim_state s = sim_state_named(tap_states[from].name);
            const jtag_sim_state target = sim_state_named(tap_states[to].name);
            std::vector<jtag_sim_state> route;
            int layer = from;
            while (s != target && route.size() < 10) {
                const int tms = (tap_states[layer].path_mask >> to) & 1;
                s = jtag_sim_next(s, tms);
                layer = tms ? tap_states[layer].next_tms1 : tap_states[layer].next_tms0;
                route.push_back(s);
            }
            const std::string what = std::string(tap_states[from].name) + " -> " + tap_states[to].name;
            ASSERT_EQ(s, target) << what;
            EXPECT_LE(route.size(), 9u) << what;
            EXPECT_GE(int(route.size()), shortest(sim_state_named(tap_states[from].name), target)) << what;
            if (to != tap_reset)
                EXPECT_EQ(std::count(route.begin(), route.end(), jss_test_logic_reset), 0) << what;
            if (to == tap_drshift && from != tap_drcapture)
                EXPECT_EQ(std::count(route.begin(), route.end(), jss_capture_dr), 1) << what;
            if (to == tap_irshift && from != tap_ircapture)
                EXPECT_EQ(std::count(route.begin(), route.end(), jss_capture_ir), 1) << what;
        }
    }
}

struct tap_case : player_fixture {
    tap_layer tap;
    explicit tap_case(tap_flavour f = tap_flavour::bytecode, bool workspace = false) {
        chain.record = true;
        tap_init(tap, player, f, workspace);
    }
    ~tap_case() { tap_finish(tap, false); }
    std::string sent() {
        jtag_flush(player);
        return tms_trail();
    }
    // Sends what is buffered and forgets the cycles so far.
    void mark() {
        jtag_flush(player);
        rec().cycles.clear();
    }
};

TEST(TapLayer, FirstMoveResetsTheTap) {
    tap_case t;
    EXPECT_EQ(tap_goto_state(t.tap, tap_drpause), 0);
    // Five TMS 1 and one TMS 0 reach IDLE, then IDLE -> DRSELECT -> DRCAPTURE -> DREXIT1 -> DRPAUSE.
    EXPECT_EQ(t.sent(), "111110" "1010");
    EXPECT_EQ(t.chain.state, jss_pause_dr);
}

TEST(TapLayer, MovesWithinAndBetweenStates) {
    tap_case t;
    tap_goto_state(t.tap, tap_idle);
    t.mark();
    tap_goto_state(t.tap, tap_idle);
    EXPECT_EQ(t.sent(), "0");  // staying in IDLE clocks one cycle
    tap_goto_state(t.tap, tap_drselect);
    t.mark();
    tap_goto_state(t.tap, tap_drselect);
    EXPECT_EQ(t.sent(), "");  // DRSELECT is no stable state: no cycle
    tap_goto_state(t.tap, tap_irpause);
    t.mark();
    tap_goto_state(t.tap, tap_drshift);
    EXPECT_EQ(t.sent(), "11100");
    EXPECT_EQ(t.chain.state, jss_shift_dr);
    tap_goto_state(t.tap, tap_reset);
    t.mark();
    tap_goto_state(t.tap, tap_reset);
    EXPECT_EQ(t.sent(), "1");
    EXPECT_EQ(t.chain.state, jss_test_logic_reset);
}

TEST(TapLayer, ScanShiftsPreambleFirst) {
    tap_case t;
    tap_goto_state(t.tap, tap_idle);
    ASSERT_EQ(tap_set_padding(t.tap, tap_pad::dr_pre, 2, 0, tap_bits{}), 0);
    t.mark();
    const uint8_t data[] = {0xA5};
    ASSERT_EQ(tap_scan(t.tap, false, 8, tap_bits{data, false}, 0, tap_bits_out{}, 0), 0);
    const std::string tms = t.sent();
    // A cycle in IDLE (the scan enters through IDLE); DRSELECT, DRCAPTURE,
    // DRSHIFT; ten bits, the last with TMS 1; DRPAUSE; then the stop state IDLE.
    EXPECT_EQ(tms.substr(0, 1 + 3 + 10 + 1), "0" "100" "0000000001" "0");
    std::string tdi;
    for (size_t i = 4; i < 14; ++i) tdi += (rec().cycles[i] & jtag_bit_tdi) ? '1' : '0';
    EXPECT_EQ(tdi, "11" "10100101");
    EXPECT_EQ(t.chain.state, jss_run_test_idle);
}

TEST(TapLayer, WorkspaceLimitsPadding) {
    tap_case with(tap_flavour::bytecode, true), without(tap_flavour::bytecode, false);
    EXPECT_EQ(tap_set_padding(with.tap, tap_pad::dr_pre, 1024, 0, tap_bits{}), 0);
    EXPECT_EQ(tap_set_padding(with.tap, tap_pad::dr_pre, 1025, 0, tap_bits{}), pe_out_of_memory);
    EXPECT_EQ(tap_set_padding(with.tap, tap_pad::ir_post, 257, 0, tap_bits{}), pe_out_of_memory);
    EXPECT_EQ(tap_set_padding(without.tap, tap_pad::dr_pre, 1025, 0, tap_bits{}), 0);
    // A scan total above the workspace's DR buffer.
    tap_set_padding(with.tap, tap_pad::dr_pre, 1024, 0, tap_bits{});
    tap_set_padding(with.tap, tap_pad::dr_post, 1024, 0, tap_bits{});
    const uint8_t data[1] = {};
    EXPECT_EQ(tap_scan(with.tap, false, 1, tap_bits{data, false}, 0, tap_bits_out{}, 0), pe_out_of_memory);
}

TEST(TapLayer, IrScanFromIrPauseDiffersByFlavour) {
    for (tap_flavour f : {tap_flavour::source, tap_flavour::bytecode}) {
        tap_case t(f);
        tap_set_ir_stop(t.tap, tap_irpause);
        const uint8_t ops[3] = {0xFF, 0xFF, 0x03};
        ASSERT_EQ(tap_scan(t.tap, true, 18, tap_bits{ops, false}, 0, tap_bits_out{}, 0), 0);
        t.mark();
        EXPECT_EQ(t.chain.state, jss_pause_ir);
        t.chain.trail.clear();
        ASSERT_EQ(tap_scan(t.tap, true, 18, tap_bits{ops, false}, 0, tap_bits_out{}, 0), 0);
        jtag_flush(t.player);
        const bool passed_update =
            std::find(t.chain.trail.begin(), t.chain.trail.end(), jss_update_ir) != t.chain.trail.end();
        EXPECT_EQ(passed_update, f == tap_flavour::bytecode);
        EXPECT_EQ(t.tms_trail().substr(0, f == tap_flavour::source ? 2 : 6), f == tap_flavour::source ? "10" : "111100");
    }
}

TEST(TapLayer, CaptureReadsTheChainsIdcodes) {
    for (tap_flavour f : {tap_flavour::source, tap_flavour::bytecode}) {
        tap_case t(f);
        // After reset both devices hold IDCODE: 64 bits, the device nearest TDO first.
        const uint8_t zeros[8] = {};
        uint8_t got[8] = {};
        ASSERT_EQ(tap_scan(t.tap, false, 64, tap_bits{zeros, false}, 0, tap_bits_out{got, false}, 0), 0);
        uint32_t first = 0, second = 0;
        for (int i = 0; i < 4; ++i) {
            first |= uint32_t(got[i]) << (8 * i);
            second |= uint32_t(got[4 + i]) << (8 * i);
        }
        EXPECT_EQ(first, t.chain.devices[0].idcode);
        EXPECT_EQ(second, t.chain.devices[1].idcode);
        // The source flavour reads TDO cycle by cycle; the byte code in one transfer.
        int reads = 0;
        for (bool r : rec().transfer_reads) reads += r;
        EXPECT_EQ(reads, f == tap_flavour::source ? 64 : 1);
    }
}

TEST(TapLayer, FinishResetsOnlyAKnownTap) {
    tap_case t;
    tap_finish(t.tap, true);
    EXPECT_EQ(t.sent(), "");
    tap_init(t.tap, t.player, tap_flavour::bytecode, false);
    tap_goto_state(t.tap, tap_drpause);
    t.mark();
    tap_finish(t.tap, true);
    EXPECT_EQ(t.sent(), "111110");
}

TEST(TapLayer, WaitsInStates) {
    tap_case t;
    ASSERT_EQ(tap_wait_cycles(t.tap, 4, tap_idle), 0);
    EXPECT_EQ(t.sent(), "1111100" "0000");  // reset, the cycle in IDLE, four more
    t.mark();
    ASSERT_EQ(tap_wait_cycles(t.tap, 3, tap_reset), 0);
    EXPECT_EQ(t.sent(), "111" "111");  // into RESET, then TMS 1 cycles
    // A wait in time from an unknown state does not move the TAP.
    tap_case u;
    ASSERT_EQ(tap_wait_us(u.tap, 50, tap_drpause), 0);
    EXPECT_EQ(u.sent(), "");
    ASSERT_EQ(rec().busy_waits.size(), 1u);
    EXPECT_EQ(rec().busy_waits[0], 50);
}

}  // namespace
}  // namespace ksx
