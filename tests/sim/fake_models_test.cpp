// The stand-in simulator models keep the model services' contract: bus
// errors outside RAM, the target's byte order, the failed-fetch trap word,
// block transfers, timers on clock 2 and the CPU input lines.
#include "sim_fixture.h"

namespace ksx::test {
namespace {

class SimFakeModels : public SimTest {};

TEST_F(SimFakeModels, BusAccessInsideAndOutsideRam) {
    // The reference, not a copy of the pointers, gives later calls the same table the simulator
    // uses.
    const sim_model_services& m = sim_models();
    uint32_t v = 0;
    EXPECT_EQ(m.bus_write(0, 0x100, 4, sim_access_data_write, 0x11223344), 0);
    EXPECT_EQ(m.bus_read(0, 0x100, 4, sim_access_data_read, &v), 0);
    EXPECT_EQ(v, 0x11223344u);
    // RAM holds 11 22 33 44 from 0x100, so two bytes at 0x101 are 22 33. Narrow results come back
    // right-aligned, and neither an odd address nor a width of three is refused.
    EXPECT_EQ(m.bus_read(0, 0x101, 2, sim_access_data_read, &v), 0);
    EXPECT_EQ(v, 0x2233u) << "big-endian by default";
    EXPECT_EQ(m.bus_read(0, 0x101, 3, sim_access_data_read, &v), 0);
    EXPECT_EQ(v, 0x223344u);
    // The count is taken as a baseline, so the check below depends only on the two failures that
    // follow.
    const int errors = fake_models_bus_errors();
    EXPECT_LT(m.bus_read(0, 0x40000, 4, sim_access_data_read, &v), 0);
    EXPECT_LT(m.bus_write(0, 0x1FFFE, 4, sim_access_data_write, 0), 0) << "straddles the end of RAM";
    EXPECT_EQ(fake_models_bus_errors(), errors + 2);
    uint8_t b[4];
    EXPECT_TRUE(fake_models_peek(0x1FFFC, b, 4));
    EXPECT_EQ(b[2], 0) << "a failed write changes nothing";

    // Only the interpretation changes: the bytes written above stay 11 22 33 44 and now read as
    // 0x44332211. The halfword at 0x102 is 33 44, hence 0x4433.
    fake_models_set_little_endian(true);
    EXPECT_EQ(m.bus_read(0, 0x100, 4, sim_access_data_read, &v), 0);
    EXPECT_EQ(v, 0x44332211u);
    EXPECT_EQ(m.fetch32(0x100), 0x44332211u);
    EXPECT_EQ(m.fetch16(0x102), 0x4433u);
}

TEST_F(SimFakeModels, FetchFailsToTheTrapWord) {
    EXPECT_EQ(sim_models().fetch32(0x80000000), sim_fetch_fail_word);
    EXPECT_EQ(sim_models().fetch16(0x80000000), sim_fetch_fail_word);
    // The fast path must not serve a page that is only partly RAM.
    fake_models_map(0x30000, 0x100);
    // This fills the last word of the 0x100-byte region. Fetching it first matters: if that
    // success made the whole page count as RAM, the fetch at 0x30100, the first address past the
    // region, would wrongly succeed.
    put_words(0x300FC, {0x38600001});
    EXPECT_EQ(sim_models().fetch32(0x300FC), 0x38600001u);
    EXPECT_EQ(sim_models().fetch32(0x30100), sim_fetch_fail_word);
}

TEST_F(SimFakeModels, SprAndDcrSpaces) {
    const sim_model_services& m = sim_models();
    uint32_t v = 1;
    // The address is the register number times 4. Since v starts at 1, the 0 must come from the
    // read, which succeeds for a register not yet written.
    EXPECT_EQ(m.bus_read(sim_space_spr, 287 * 4, 4, 0, &v), 0);
    EXPECT_EQ(v, 0u);
    m.bus_write(sim_space_spr, 287 * 4, 4, 0, 0x80210030);
    m.bus_read(sim_space_spr, 287 * 4, 2, 0, &v);
    EXPECT_EQ(v, 0x8021u) << "a narrow read takes the top bytes";
    m.bus_write(sim_space_dcr, 8, 4, 0, 5);
    m.bus_read(sim_space_spr, 8, 4, 0, &v);
    EXPECT_EQ(v, 0u) << "DCR and SPR spaces are separate";
    EXPECT_LT(m.bus_read(3, 0, 4, 0, &v), 0);
}

TEST_F(SimFakeModels, BlockTransfers) {
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(sim_models().write_block(data, 0, 0x200, 7, 4), 1);
    uint8_t back[7] = {};
    // The access size differs from the write's, and 7 is a multiple of neither, so the odd tail
    // must be carried too. Success is 1, not a byte count.
    EXPECT_EQ(sim_models().read_block(back, 0, 0x200, 7, 2), 1);
    EXPECT_EQ(std::memcmp(back, data, 7), 0);
    fake_models_set_little_endian(true);
    EXPECT_EQ(sim_models().read_block(back, 0, 0x200, 7, 4), 1);
    EXPECT_EQ(std::memcmp(back, data, 7), 0) << "bytes stay in target order";
    EXPECT_EQ(sim_models().read_block(back, 0, 0x1FFFC, 8, 4), 16);
}

TEST_F(SimFakeModels, TimersFireOnClockTwoInOrder) {
    // Static storage lets the captureless lambdas reach the vector. It outlives the test body,
    // hence the clear before use.
    static std::vector<uint32_t> fired;
    fired.clear();
    const sim_model_services& m = sim_models();
    const int a = m.timer_create([](uint32_t user) { fired.push_back(user); }, 1);
    const int b = m.timer_create([](uint32_t user) { fired.push_back(user); }, 2);
    // The later deadline is started first, so the expected order {2, 1} can come only from the due
    // times, 50 before 100. The refused start below must leave b's pending deadline in place.
    EXPECT_EQ(m.start_timer(a, sim_timer_relative_clock2, 100), 0);
    EXPECT_EQ(m.start_timer(b, sim_timer_relative_clock2, 50), 0);
    EXPECT_LT(m.start_timer(b, sim_timer_relative_clock2, -1), 0) << "a time in the past is refused";
    fake_models_advance(0, 1000);
    EXPECT_TRUE(fired.empty()) << "only clock 2 drives the timers";
    fake_models_advance(2, 49);
    EXPECT_TRUE(fired.empty());
    // Advances are relative: 49 + 100 = 149 passes both deadlines in one step. Clock 0's 1000 does
    // not enter into it.
    fake_models_advance(2, 100);
    EXPECT_EQ(fired, (std::vector<uint32_t>{2, 1}));
    uint64_t now = 0;
    m.clock_read(2, &now);
    EXPECT_EQ(now, 149u);
    fake_models_advance(2, 1000);
    EXPECT_EQ(fired.size(), 2u) << "a timer fires once per start";
}

TEST_F(SimFakeModels, InputLinesAndRunControl) {
    const sim_model_services& m = sim_models();
    m.start();
    EXPECT_EQ(*m.run_state, sim_run_running);
    EXPECT_EQ(*m.running, 1u);
    const uint32_t one = 1, zero = 0;
    m.set_port(-3, 1, &one);
    EXPECT_EQ(m.input_lines(), sim_line_system_reset);
    EXPECT_EQ(*m.run_state, sim_run_stop_requested) << "a line change stops the run";
    // The interrupt is raised while reset is still held, then reset is dropped, which shows that
    // each port changes only its own bit.
    m.set_port(-2, 1, &one);
    m.set_port(-3, 1, &zero);
    EXPECT_EQ(m.input_lines(), sim_line_interrupt);
    m.set_port(5, 1, &one);
    EXPECT_EQ(m.input_lines(), sim_line_interrupt) << "other ports are not CPU lines";
    m.call_reset_callbacks();
    EXPECT_EQ(m.input_lines(), 0);
    m.stop();
    EXPECT_EQ(*m.run_state, sim_run_stopped);
    EXPECT_EQ(*m.running, 0u);
    // Pinning the host tick makes the result exact: 500 plus an interval of 10.
    sim_ticks::now = 500;
    EXPECT_EQ(m.poll(0), 510u) << "the host's tick count plus the poll interval";
}

TEST_F(SimFakeModels, EngineCallbacksReportUnknownOnBusErrors) {
    // Both start nonzero, so the zeros show that a failed read overwrites the value and its known
    // mask.
    uint32_t v = 7, k = 7;
    fake_models_sim_read(0x90000000, sim_kind(0, 4), &v, sim_known, &k);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(k, 0u);
    fake_models_sim_write(0x300, sim_kind(0, 2), 0xABCD, sim_known, sim_known);
    fake_models_sim_read(0x300, sim_kind(0, 2), &v, sim_known, &k);
    EXPECT_EQ(v, 0xABCDu);
    EXPECT_EQ(k, sim_known);
}

}  // namespace
}  // namespace ksx::test
