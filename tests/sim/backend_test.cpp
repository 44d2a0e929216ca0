// The simulator as a target back-end: every request code of the request
// record, reset, execution in slices during status polls, memory and SPR
// space, register blocks, the decrementer and time base on the models'
// clocks (clock 0 at 10 MHz, clock 2 at 1 MHz; every instruction fetch is
// one core cycle), machine checks from bus errors, and a replay client's
// engine left alone by a memory read.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "sim/sim_backend.h"
#include "sim/sim_block.h"
#include "sim/sim_cache.h"
#include "sim/sim_debug.h"
#include "sim/sim_spe.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

constexpr uint32_t pvr_7400 = 0x000C0209;
constexpr uint32_t pvr_e500 = 0x80200020;

class SimBackend : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim_backend_reset();
        sim_models().stop(sim_models().context);
        configure(0, pvr_7400);
        req = std::make_unique<link_request>();
        std::memset(req->bytes, 0, sizeof req->bytes);
    }

    static void configure(uint32_t flags, uint32_t pvr) { sim_configure(sim_cpu_config{flags, false, pvr}); }

    std::unique_ptr<link_request> req;
    int reply = 0;

    uint8_t request(uint8_t code, uint8_t option = 0, uint32_t address = 0, int space = 0, uint32_t length = 0,
                    int width = 0) {
        link_request_fill(*req, code, option, address, space, length, width);
        reply = sim_backend_request(*req);
        return link_result(*req);
    }
    uint8_t* data() { return link_data(*req); }

    // Register words 0-78 as the register read delivers them.
    std::vector<uint32_t> registers() {
        EXPECT_EQ(request(link_code_read_registers), link_result_done);
        std::vector<uint32_t> words(79);
        for (size_t i = 0; i < words.size(); ++i) words[i] = get_u32be(data() + 4 * i);
        return words;
    }
    void write_register(int word, uint32_t value) {
        put_u32be(data(), value);
        EXPECT_EQ(request(link_code_write_register, 0, uint32_t(word) * 4, 0, 4, 4), link_result_done);
    }
    uint8_t write_spr(uint32_t spr, uint32_t value) {
        put_u32be(data(), value);
        return request(link_code_write_memory, 0, spr * 4, sim_space_spr, 4, 4);
    }
    uint32_t read_spr(uint32_t address) {
        EXPECT_EQ(request(link_code_read_memory, 0, address, sim_space_spr, 4, 4), link_result_done);
        return get_u32be(data());
    }
    // The target up, a program of instruction words at code_base, PC there.
    void up_with_program(std::initializer_list<uint32_t> words) {
        ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
        put_words(code_base, words);
        write_register(rw::pc, code_base);
    }
    static uint64_t executed_since(uint64_t before) { return sim_eng().instructions - before; }
};

constexpr uint32_t inc_r3 = enc_addi(3, 3, 1);
// mtspr 986 (the 4xx TCR),r3.
constexpr uint32_t mtspr_word_4xx_tcr = (31u << 26) | (3u << 21) | ((986u & 31) << 16) | ((986u >> 5) << 11) | (467u << 1);

// --- the request table ------------------------------------------------------------------

// The emulator's statistic counters: the four 64-bit counters from byte 8
// and the level at byte 40, status byte 0 set while a level is reported;
// refused while the models have no counter unit.
TEST_F(SimBackend, StatisticCountersReplyTheCountersAndTheLevel) {
    const sim_model_services saved = sim_models();
    struct row {
        bool present;
        uint32_t level;
    };
    for (const row& t : {row{true, 3}, row{true, 0xFFFFFFFFu}, row{false, 0}}) {
        static uint32_t level;
        static bool present;
        level = t.level, present = t.present;
        sim_model_services m = saved;
        m.statistic_counters = [](void*, uint64_t c[4], uint32_t* out) {
            c[0] = 5, c[1] = 0x100000002ull, c[2] = 0, c[3] = 7;
            *out = level;
            return present;
        };
        sim_install_model_services(m);
        const uint8_t result = request(link_code_statistic_counters);
        if (!t.present) {
            EXPECT_EQ(result, link_result_not_served);
            continue;
        }
        ASSERT_EQ(result, link_result_done);
        EXPECT_EQ(data()[0], t.level != 0xFFFFFFFFu ? 1 : 0);
        EXPECT_EQ(get_u32le(data() + 8), 5u);
        EXPECT_EQ(get_u32le(data() + 16), 2u);
        EXPECT_EQ(get_u32le(data() + 20), 1u);
        EXPECT_EQ(get_u32le(data() + 32), 7u);
        EXPECT_EQ(get_u32le(data() + 40), t.level);
    }
    sim_install_model_services(saved);
}

TEST_F(SimBackend, EveryRequestCodeIsAnsweredOrRefused) {
    const std::map<int, int> replies = {{1, 16},  {2, 148}, {8, 16},  {10, 144 + 8}, {11, 16},
                                        {12, 128}, {19, 128}, {27, 144 + 4 * 133}, {28, 16}, {29, 16},
                                        {30, 144 + 4 * 79}, {31, 16}, {32, 408}, {33, 16}, {38, 144 + 12},
                                        {39, 16},  {41, 16},  {44, 16},  {45, 16}, {55, 144 + 8 + 256},
                                        {70, 144 + 16400}, {71, 28}};
    for (int code = 0; code < 256; ++code) {
        SetUp();
        set_reg(5, 0x55, 0x5);
        sim_eng().replay_address = 0x1234;
        const sim_context before = sim_ctx();
        const sim_read_fn read_before = sim_eng().read_fn;
        const uint8_t result = request(uint8_t(code), 0, 0x100, 0, 8, 4);
        if (code == link_code_onchip_debug || code == link_code_range_counters ||
            code == link_code_statistic_counters) {
            // A core without a debug unit refuses the on-chip request, a
            // simulator without the emulator's counter unit the counter
            // requests.
            EXPECT_EQ(result, link_result_not_served) << code;
            continue;
        }
        const auto it = replies.find(code);
        if (it == replies.end()) {
            EXPECT_EQ(result, link_result_not_served) << code;
            EXPECT_EQ(reply, 16) << code;
            EXPECT_EQ(std::memcmp(&before, &sim_ctx(), sizeof before), 0) << code << ": an unknown code changes nothing";
            EXPECT_EQ(sim_eng().read_fn, read_before) << code;
            EXPECT_EQ(sim_eng().replay_address, 0x1234u) << code;
        } else {
            EXPECT_EQ(result, link_result_done) << code;
            EXPECT_EQ(reply, it->second) << code;
        }
    }
}

TEST_F(SimBackend, AMemoryRequestLongerThanTheDataAreaIsRefused) {
    for (const uint8_t code : {link_code_read_memory, link_code_write_memory})
        EXPECT_EQ(request(code, 0, 0x100, 0, uint32_t(link_request_data_size) + 1, 4), link_result_not_served);
    EXPECT_EQ(request(link_code_read_memory, 0, 0, 0, uint32_t(link_request_data_size), 4), link_result_done)
        << "the whole data area is fine";
}

// --- reset -----------------------------------------------------------------------------------

TEST_F(SimBackend, ModeRequestResetsThePcAndPvrOfEveryCoreFamily) {
    const struct {
        const char* what;
        uint32_t flags, pvr, pc;
    } cores[] = {
        {"classic", 0, pvr_7400, 0x100},
        {"AltiVec", sim_cpu_altivec, 0x80000201, 0x100},
        {"MPC5xx", sim_cpu_mpc5xx_reloc | sim_cpu_immr_638, 0x00020020, 0x100},
        {"e500 (SPE)", sim_cpu_spe, pvr_e500, 0xFFFFFFFC},
        {"Book E with a vector prefix", sim_cpu_booke_prefix, 0x20010820, 0xFFFFFFFC},
    };
    for (const auto& c : cores) {
        SetUp();
        configure(c.flags, c.pvr);
        write_register(5, 0x1234);
        sim_eng().machine_check_pending = 1;
        sim_eng().decrementer_pending = 1;
        sim_eng().reset_taken = 1;
        ASSERT_EQ(request(link_code_system_mode, 1), link_result_done) << c.what;
        const std::vector<uint32_t> r = registers();
        EXPECT_EQ(r[rw::pc], c.pc) << c.what;
        EXPECT_EQ(r[rw::pvr], c.pvr) << c.what;
        EXPECT_EQ(r[rw::dec], 0xFFFFFFFFu) << c.what;
        EXPECT_EQ(r[5], 0u) << c.what << ": the context is cleared";
        for (const uint32_t k : sim_backend().image.known) EXPECT_EQ(k, 0u) << c.what;
        EXPECT_EQ(sim_eng().machine_check_pending, 0) << c.what;
        EXPECT_EQ(sim_eng().decrementer_pending, 0) << c.what;
        EXPECT_EQ(sim_eng().reset_taken, 0) << c.what;
    }
}

TEST_F(SimBackend, OnlyAModeOtherThanDownResetsTheModelsFullyAndCreatesTheTimer) {
    ASSERT_EQ(request(link_code_system_mode, 0), link_result_done);
    EXPECT_EQ(reset_counter::count, 0);
    EXPECT_LT(sim_backend().dec_timer, 0);
    ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
    EXPECT_EQ(reset_counter::count, 1);
    const int timer = sim_backend().dec_timer;
    EXPECT_GE(timer, 0);
    ASSERT_EQ(request(link_code_system_mode, 2), link_result_done);
    EXPECT_EQ(sim_backend().dec_timer, timer) << "created once";
}

// --- execution ---------------------------------------------------------------------------------

TEST_F(SimBackend, StatusOnAStoppedTargetRunsNothing) {
    up_with_program({inc_r3, inc_r3, inc_r3});
    const uint64_t fetches = sim_eng().instructions;
    sim_ticks::step = 1;
    ASSERT_EQ(request(link_code_status), link_result_done);
    EXPECT_EQ(data()[0], 0) << "not running";
    EXPECT_EQ(executed_since(fetches), 0u);
    EXPECT_EQ(registers()[rw::pc], code_base);
}

TEST_F(SimBackend, GoRunsASliceAndStatusPollsRunSlicesUntilTheDeadline) {
    up_with_program({inc_r3, enc_b(-4)});
    sim_ticks::step = 1;  // every reading of the tick count moves it by 1 ms
    // A slice of `length` from the count `at` runs on to where the count
    // reaches a multiple of the walk limit, where the walks end anyway.
    auto slice_end = [](uint64_t at, uint64_t length) {
        const uint64_t last = at + length - 1;
        return last + uint64_t(sim_walk_to_grid(last));
    };
    const uint64_t go_from = sim_eng().instructions;
    uint64_t fetches = go_from;
    ASSERT_EQ(request(link_code_go), link_result_done);
    EXPECT_EQ(sim_eng().instructions, slice_end(fetches, 100));

    // The deadline is 10 ticks after the poll; each slice reads the ticks
    // once, so nine slices fit. They start at 100 instructions and double
    // while one takes under a millisecond of the host's time (its two
    // readings of the microseconds); each ends where the count reaches a
    // multiple of the walk limit, so that where a poll ends does not
    // depend on the host's time.
    struct poll_case {
        uint32_t us_per_reading;
        bool doubling;
    };
    const poll_case cases[] = {{0, true}, {999, true}, {1000, false}};
    for (const poll_case& c : cases) {
        sim_ticks::us_step = c.us_per_reading;
        // The second poll starts just before the tick count wraps round.
        for (const uint32_t start : {1000u, 0xFFFFFFFAu}) {
            SCOPED_TRACE(testing::Message() << c.us_per_reading << " us, ticks from " << start);
            sim_ticks::now = start;
            fetches = sim_eng().instructions;
            uint64_t expected = fetches;
            for (uint64_t k = 0, slice = 100; k < 9; ++k, slice *= c.doubling ? 2 : 1) expected = slice_end(expected, slice);
            data()[1] = data()[2] = 0xEE;
            ASSERT_EQ(request(link_code_status), link_result_done);
            EXPECT_EQ(data()[0], 1) << "running";
            EXPECT_EQ(data()[1], 0);
            EXPECT_EQ(data()[2], 0);
            EXPECT_EQ(sim_eng().instructions, expected);
            EXPECT_GE(executed_since(fetches), c.doubling ? 100u * 511u : 900u);
            EXPECT_EQ(sim_walk_to_grid(sim_eng().instructions), sim_walk_to_grid(0)) << "the poll ends on the grid";
            // One reading for the deadline, one before each slice, and the
            // one that finds the deadline reached.
            EXPECT_EQ(sim_ticks::now - start, 11u);
        }
    }
    EXPECT_EQ(registers()[3], uint32_t((sim_eng().instructions - go_from) / 2));

    ASSERT_EQ(request(link_code_break), link_result_done);
    fetches = sim_eng().instructions;
    ASSERT_EQ(request(link_code_status), link_result_done);
    EXPECT_EQ(data()[0], 0);
    EXPECT_EQ(executed_since(fetches), 0u) << "a break stops the run";
}

// The debug data channel: the host's bytes reach the program through the
// data SPR with the status telling what waits; the program's words reach
// the host in the next exchange, which also says how much room is left.
TEST_F(SimBackend, TheDebugChannelCarriesWordsBothWays) {
    constexpr uint32_t li_r3_z = 0x3860005A, mfspr_r4_status = 0x7C94FAA6, mtspr_data_r3 = 0x7C73FBA6,
                       mfspr_r5_status = 0x7CB4FAA6, mfspr_r6_data = 0x7CD3FAA6, mfspr_r7_status = 0x7CF4FAA6;
    up_with_program({li_r3_z, mfspr_r4_status, mtspr_data_r3, mfspr_r5_status, mfspr_r6_data, mfspr_r7_status});
    constexpr uint32_t dcc = 0x44A;
    EXPECT_EQ(request(link_code_data_channel, 1), link_result_done);
    EXPECT_EQ(data()[0], 1) << "the handle";
    data()[0] = 'A';
    link_set_param(*req, 2, 0);
    link_set_param(*req, 3, dcc);
    link_set_param(*req, 1, 1);
    link_set_request_code(*req, link_code_data_channel);
    link_set_request_option(*req, 0);
    link_set_result(*req, link_result_pending);
    reply = sim_backend_request(*req);
    ASSERT_EQ(link_result(*req), link_result_done);
    EXPECT_EQ(get_u32le(data()), 255u) << "room toward the program";
    EXPECT_EQ(get_u32le(data() + 4), 0u);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(request(link_code_single_step), link_result_done);
    const std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[4], uint32_t(scs_host_data | scs_room));
    EXPECT_EQ(r[5], uint32_t(scs_host_data | scs_room));
    EXPECT_EQ(r[6], uint32_t('A'));
    EXPECT_EQ(r[7], uint32_t(scs_room));
    link_request_fill(*req, link_code_data_channel);
    link_set_param(*req, 2, 16);
    link_set_param(*req, 3, dcc);
    reply = sim_backend_request(*req);
    ASSERT_EQ(link_result(*req), link_result_done);
    EXPECT_EQ(get_u32le(data()), 256u);
    ASSERT_EQ(get_u32le(data() + 4), 1u);
    EXPECT_EQ(data()[8], 'Z');
    EXPECT_EQ(request(link_code_data_channel, 3), link_result_not_served);
    // On an e500 the numbers are its own registers: nothing reaches the host.
    SetUp();
    configure(sim_cpu_spe, pvr_e500);
    up_with_program({li_r3_z, mtspr_data_r3});
    for (int i = 0; i < 2; ++i) ASSERT_EQ(request(link_code_single_step), link_result_done);
    link_request_fill(*req, link_code_data_channel);
    link_set_param(*req, 2, 16);
    link_set_param(*req, 3, dcc);
    reply = sim_backend_request(*req);
    EXPECT_EQ(get_u32le(data() + 4), 0u);
}

TEST_F(SimBackend, SingleStepRunsOneInstructionAndStops) {
    up_with_program({inc_r3, inc_r3});
    const uint64_t fetches = sim_eng().instructions;
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(executed_since(fetches), 1u);
    EXPECT_EQ(*sim_models().running, 0u);
    const std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[3], 1u);
    EXPECT_EQ(r[rw::pc], code_base + 4);
}

TEST_F(SimBackend, AnUnimplementedInstructionStopsTheTargetAndShowsInWord50) {
    up_with_program({inc_r3, inc_r3, 0x00000000, inc_r3});
    sim_ticks::step = 1;
    ASSERT_EQ(request(link_code_go), link_result_done);
    std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::stop_cause], sim_stop_unimplemented);
    EXPECT_EQ(r[rw::pc], code_base + 8);
    EXPECT_EQ(r[3], 2u);
    ASSERT_EQ(request(link_code_status), link_result_done);
    EXPECT_EQ(data()[0], 0);
    EXPECT_EQ(registers()[rw::stop_cause], sim_stop_unimplemented) << "it stays in the image";
    ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
    EXPECT_EQ(registers()[rw::stop_cause], 0u) << "until the next reset";
}

TEST_F(SimBackend, ABusErrorBecomesAMachineCheckAtTheNextSlice) {
    up_with_program({enc_d(32, 3, 4, 0), inc_r3, inc_r3});  // lwz r3,0(r4)
    write_register(4, 0x90000000);                          // nothing there
    sim_ticks::step = 1;
    ASSERT_EQ(request(link_code_go), link_result_done);
    std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], code_base + 4) << "the run stops after the failing access";
    EXPECT_EQ(sim_eng().machine_check_pending, 1);
    ASSERT_EQ(request(link_code_status), link_result_done);
    r = registers();
    EXPECT_EQ(r[rw::srr0], code_base + 4);
    EXPECT_EQ(r[rw::pc], 0x200u) << "the machine-check vector (its empty word stops there)";
    EXPECT_EQ(r[rw::stop_cause], sim_stop_unimplemented);
    EXPECT_EQ(sim_eng().machine_check_pending, 0);

    // A failing store does the same.
    up_with_program({enc_d(36, 3, 4, 0), inc_r3});  // stw r3,0(r4)
    write_register(4, 0x90000000);
    ASSERT_EQ(request(link_code_go), link_result_done);
    EXPECT_EQ(sim_eng().machine_check_pending, 1);
}

TEST_F(SimBackend, TheInterruptLineWithAVectorIsTakenOnce) {
    up_with_program({inc_r3, inc_r3});
    write_register(rw::msr, 0x8000);  // EE
    sim_interrupt(3, 0x700);
    EXPECT_EQ(core_lines() & sim_line_interrupt, sim_line_interrupt);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    const std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], 0x700u);
    EXPECT_EQ(r[rw::srr0], code_base);
    EXPECT_EQ(core_lines() & sim_line_interrupt, 0) << "the line drops with the given vector";
    EXPECT_EQ(sim_eng().interrupt_vector, 0u);
}

TEST_F(SimBackend, SamplePc) {
    up_with_program({inc_r3});
    std::memset(data(), 0xEE, 16);
    ASSERT_EQ(request(link_code_sample_pc), link_result_done);
    EXPECT_EQ(reply, 144 + 12);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(data()[i], 0) << i;
    EXPECT_EQ(get_u32be(data() + 8), code_base);
}

// --- memory and SPR space ------------------------------------------------------------------

TEST_F(SimBackend, MemoryRequestsGoThroughTheModels) {
    const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    std::memcpy(data(), bytes, 7);
    ASSERT_EQ(request(link_code_write_memory, 0, 0x3001, sim_space_memory, 7, 4), link_result_done);
    uint8_t peek[7];
    ASSERT_TRUE(peek_bytes(0x3001, peek, 7));
    EXPECT_EQ(std::memcmp(peek, bytes, 7), 0);
    std::memset(data(), 0, 7);
    for (const int width : {1, 2, 4, 8}) {
        ASSERT_EQ(request(link_code_read_memory, 0, 0x3001, sim_space_memory, 7, width), link_result_done) << width;
        EXPECT_EQ(std::memcmp(data(), bytes, 7), 0) << width;
        EXPECT_EQ(reply, 144 + 7);
    }
    EXPECT_EQ(request(link_code_read_memory, 0, 0x90000000, sim_space_memory, 4, 4), 16)
        << "the models' failure result is passed back";
    EXPECT_EQ(request(link_code_write_memory, 0, 0x90000000, sim_space_memory, 4, 4), 16);
    EXPECT_EQ(sim_eng().machine_check_pending, 0) << "a debugger access is no machine check";
}

TEST_F(SimBackend, SprSpaceReachesTheRegisterWordsAndTheModels) {
    ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
    const struct {
        uint32_t spr;
        int word;
    } table[] = {{0, rw::cr},      {1, rw::xer},      {8, rw::lr},       {9, rw::ctr},    {26, rw::srr0},
                 {27, rw::srr1},   {54, rw::decar},   {61, rw::dear},    {62, rw::esr},   {256, rw::usprg0},
                 {272, rw::sprg0}, {275, 43},         {276, rw::sprg4},  {279, 67},       {287, rw::pvr},
                 {336, rw::tsr},   {340, rw::tcr},    {570, rw::mcsrr0}, {571, rw::mcsrr1}, {624, rw::mas0},
                 {627, 86},        {628, rw::mas4},   {633, rw::pid1},   {634, rw::pid2}, {1008, rw::hid0},
                 {1010, rw::l1csr0}};
    uint32_t value = 0x10203040;
    for (const auto& t : table) {
        ++value;
        ASSERT_EQ(write_spr(t.spr, value), link_result_done) << t.spr;
        EXPECT_EQ(sim_backend().image.reg[t.word], value) << t.spr;
        EXPECT_EQ(read_spr(t.spr * 4 + 3), value) << t.spr << ": an address inside the word reads the word";
    }
    // SPR 48: the debugger's PID view; a write sets the PID too, the
    // program's PID alone does not change the view.
    ASSERT_EQ(write_spr(48, 0x48), link_result_done);
    EXPECT_EQ(sim_backend().image.reg[rw::pid_read], 0x48u);
    EXPECT_EQ(sim_backend().image.reg[rw::pid], 0x48u);
    write_register(rw::pid, 0x99);
    EXPECT_EQ(read_spr(48 * 4), 0x48u);
    // Any other SPR is the models'.
    ASSERT_EQ(write_spr(1013, 0xABCD), link_result_done);
    uint32_t held = 0;
    ASSERT_EQ(sim_models().bus_read(sim_models().context, sim_space_spr, 1013 * 4, 4, sim_access_debugger, &held), 1);
    EXPECT_EQ(held, 0xABCDu);
    EXPECT_EQ(read_spr(1013 * 4), 0xABCDu);
    // A write without data writes nothing.
    ASSERT_EQ(request(link_code_write_memory, 0, 8 * 4, sim_space_spr, 0, 4), link_result_done);
    EXPECT_EQ(read_spr(8 * 4), 0x10203043u);
}

TEST_F(SimBackend, DcrSpaceIsWordSizedInTheModels) {
    put_u32be(data(), 0x11223344);
    ASSERT_EQ(request(link_code_write_memory, 0, 0x86, sim_space_dcr, 2, 1), link_result_done);
    uint32_t held = 0;
    ASSERT_EQ(sim_models().bus_read(sim_models().context, sim_space_dcr, 0x84, 4, sim_access_debugger, &held), 1);
    EXPECT_EQ(held, 0x11223344u) << "address rounded down, length up to a word";
    std::memset(data(), 0, 4);
    ASSERT_EQ(request(link_code_read_memory, 0, 0x85, sim_space_dcr, 1, 1), link_result_done);
    EXPECT_EQ(get_u32be(data()), 0x11223344u);
}

TEST_F(SimBackend, AMemoryReadDuringReplayLeavesTheReplayClientAsItWas) {
    ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
    write_register(rw::lr, 0x1111);
    // A replay client takes the engine.
    sim_context replay = known_context();
    replay.reg[rw::lr] = 0x2222;
    replay.reg[rw::stop_cause] = 0;
    sim_context_install(replay, simul_sim_read, simul_sim_write);
    sim_engine& e = sim_eng();
    e.in_backend = 0;
    e.replay_address = 0x100;
    e.replay_store_address = 0x200;
    e.replay_store_count = 4;
    e.replay_store_data[0] = 0x5A;
    e.branch_override = 4;

    EXPECT_EQ(read_spr(8 * 4), 0x1111u) << "the target's LR, not the replay's";
    ASSERT_EQ(request(link_code_read_memory, 0, 0x100, sim_space_memory, 16, 4), link_result_done);

    EXPECT_EQ(e.read_fn, &simul_sim_read);
    EXPECT_EQ(e.write_fn, &simul_sim_write);
    EXPECT_EQ(e.in_backend, 0);
    EXPECT_EQ(e.replay_address, 0x100u);
    EXPECT_EQ(e.replay_store_address, 0x200u);
    EXPECT_EQ(e.replay_store_count, 4);
    EXPECT_EQ(e.replay_store_data[0], 0x5A);
    EXPECT_EQ(e.branch_override, 4u);
    EXPECT_EQ(std::memcmp(&replay, &sim_ctx(), sizeof replay), 0) << "the replay's context is untouched";

    // Any other request leaves the back-end's callbacks and flag installed.
    ASSERT_EQ(request(link_code_sample_pc), link_result_done);
    EXPECT_EQ(e.read_fn, &backend_read);
    EXPECT_EQ(e.in_backend, 1);
    EXPECT_EQ(e.replay_address, 0u);
}

// --- register blocks -----------------------------------------------------------------------

TEST_F(SimBackend, WriteOneRegisterChangesOnlyTheWordsItMay) {
    auto writable = [](uint32_t n) {
        return n <= 31 || (n >= 33 && n <= 38) || (n >= 40 && n <= 45) || (n >= 52 && n <= 54) || n == 59 ||
               n == 60 || (n >= 64 && n <= 70) || (n >= 72 && n <= 78);
    };
    ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
    for (uint32_t n = 0; n < 302; ++n) {
        const sim_context before = sim_backend().image;
        put_u32be(data(), 0xA5000000u | n);
        ASSERT_EQ(request(link_code_write_register, 0, n * 4, 0, 0, 4), link_result_done);
        EXPECT_EQ(std::memcmp(&before, &sim_backend().image, sizeof before), 0) << n << ": length 0";
        ASSERT_EQ(request(link_code_write_register, 0, n * 4, 0, 4, 4), link_result_done);
        const uint32_t expect = writable(n) ? 0xA5000000u | n : before.reg[n];
        EXPECT_EQ(sim_backend().image.reg[n], expect) << n;
        if (!writable(n)) {
            EXPECT_EQ(std::memcmp(&before, &sim_backend().image, sizeof before), 0) << n << " is ignored";
        }
    }
    const std::vector<uint32_t> r = registers();
    for (uint32_t n = 0; n < 79; ++n) {
        if (writable(n)) {
            EXPECT_EQ(r[n], 0xA5000000u | n) << n;
        }
    }
}

TEST_F(SimBackend, VectorUnitBlocksByCoreFamily) {
    const struct {
        const char* what;
        uint32_t flags;
        std::vector<std::pair<int, int>> blocks;  // (first image word, data word), count from the next
        std::vector<int> counts;
    } cores[] = {
        {"AltiVec", sim_cpu_altivec, {{rw::vr0, 0}}, {133}},
        {"SPE", sim_cpu_spe, {{rw::gpr_upper0, 0}, {rw::acc_high, 32}}, {32, 3}},
        {"classic", 0, {}, {}},
    };
    for (const auto& c : cores) {
        SetUp();
        configure(c.flags, 1);
        for (int i = 0; i < 133; ++i) put_u32be(data() + 4 * i, 0xC0DE0000u + uint32_t(i));
        ASSERT_EQ(request(link_code_write_vector_registers), link_result_done) << c.what;
        int expected_changes = 0;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            for (int i = 0; i < c.counts[b]; ++i)
                EXPECT_EQ(sim_backend().image.reg[c.blocks[b].first + i],
                          0xC0DE0000u + uint32_t(c.blocks[b].second + i))
                    << c.what;
            expected_changes += c.counts[b];
        }
        int changed = 0;
        for (const uint32_t w : sim_backend().image.reg) changed += w != 0;
        EXPECT_EQ(changed, expected_changes) << c.what << ": nothing else";
        std::memset(data(), 0, 4 * 133);
        ASSERT_EQ(request(link_code_read_vector_registers), link_result_done);
        for (size_t b = 0; b < c.blocks.size(); ++b)
            for (int i = 0; i < c.counts[b]; ++i)
                EXPECT_EQ(get_u32be(data() + 4 * (c.blocks[b].second + i)), 0xC0DE0000u + uint32_t(c.blocks[b].second + i))
                    << c.what;
    }
}

// The SPE state travels through the vector-register requests into an
// instruction and back: an upper half, ACC and SPEFSCR.
TEST_F(SimBackend, SpeStateRoundTripsThroughInstructions) {
    configure(sim_cpu_spe, pvr_e500);
    constexpr uint32_t evmwumiaa_5_3_4 = (4u << 26) | (5u << 21) | (3u << 16) | (4u << 11) | 0x558;
    constexpr uint32_t evdivwu_6_3_7 = (4u << 26) | (6u << 21) | (3u << 16) | (7u << 11) | 0x4C7;
    up_with_program({evmwumiaa_5_3_4, evdivwu_6_3_7});
    write_register(3, 0x10000);
    write_register(4, 0x30000);
    write_register(7, 2);
    ASSERT_EQ(request(link_code_read_vector_registers), link_result_done);
    put_u32be(data() + 4 * 3, 0x40);            // r3's upper half
    put_u32be(data() + 4 * 7, 0);               // r7's upper half: a division by zero
    put_u32be(data() + 4 * 32, 0x00000001);     // ACC high
    put_u32be(data() + 4 * 33, 0xFFFFFFFF);     // ACC low
    put_u32be(data() + 4 * 34, spefscr_sov);    // SPEFSCR
    ASSERT_EQ(request(link_code_write_vector_registers, 0, 0, 0, 4 * 35, 4), link_result_done);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    ASSERT_EQ(request(link_code_read_vector_registers), link_result_done);
    // ACC + 0x10000 * 0x30000 = 0x1_FFFFFFFF + 0x3_00000000
    EXPECT_EQ(get_u32be(data() + 4 * 5), 0x00000004u) << "r5's upper half";
    EXPECT_EQ(get_u32be(data() + 4 * 32), 0x00000004u) << "ACC high";
    EXPECT_EQ(get_u32be(data() + 4 * 33), 0xFFFFFFFFu) << "ACC low";
    EXPECT_EQ(get_u32be(data() + 4 * 6), 0xFFFFFFFFu) << "r6's upper half: 0x40 / 0 saturates";
    EXPECT_EQ(get_u32be(data() + 4 * 34), spefscr_sov | spefscr_ovh | spefscr_sovh) << "SPEFSCR";
    const std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[5], 0xFFFFFFFFu);
    EXPECT_EQ(r[6], 0x8000u) << "0x10000 / 2";
}

TEST_F(SimBackend, FpuBlock) {
    for (int i = 0; i < 64; ++i) put_u32be(data() + 4 * i, 0xF0000000u + uint32_t(i));
    put_u32be(data() + 256, 0x000F8000);
    put_u32be(data() + 260, 0x9);
    ASSERT_EQ(request(link_code_write_fpu_registers), link_result_done);
    const sim_context& image = sim_backend().image;
    EXPECT_EQ(image.reg[rw::fpr0], 0xF0000000u) << "FPR0's high word first";
    EXPECT_EQ(image.reg[rw::fpr0 + 63], 0xF000003Fu);
    EXPECT_EQ(image.reg[rw::fpscr], 0x000F8000u);
    EXPECT_EQ(image.reg[rw::fpscr + 1], 0x9u);
    std::memset(data(), 0, 264);
    ASSERT_EQ(request(link_code_read_fpu_registers), link_result_done);
    EXPECT_EQ(get_u32be(data() + 4 * 17), 0xF0000011u);
    EXPECT_EQ(get_u32be(data() + 256), 0x000F8000u);
    EXPECT_EQ(get_u32be(data() + 260), 0x9u);
    EXPECT_EQ(reply, 408);
}

// --- decrementer and time base ------------------------------------------------------------

TEST_F(SimBackend, TheDecrementerCountsDownWithClock2) {
    up_with_program({inc_r3, inc_r3, inc_r3});
    write_register(rw::dec, 1000);
    advance_us(300);
    EXPECT_EQ(registers()[rw::dec], 700u);
    EXPECT_EQ(read_spr(22 * 4), 700u) << "an SPR read sees it counting too";
    advance_us(50);
    EXPECT_EQ(read_spr(22 * 4), 650u);
    // A DEC written through SPR space counts from its new value.
    ASSERT_EQ(write_spr(22, 80), link_result_done);
    advance_us(30);
    EXPECT_EQ(registers()[rw::dec], 50u);
    // It is clock 2's rate that counts, not the core clock's.
    simul_set_clock_frequency(*target, 0, 50000000);
    simul_set_clock_frequency(*target, 2, 2000000);
    advance_us(10);
    EXPECT_EQ(registers()[rw::dec], 30u);
}

TEST_F(SimBackend, AnExpiredDecrementerWaitsForEeOnAClassicCore) {
    up_with_program({inc_r3, inc_r3, inc_r3});
    write_register(rw::dec, 10);
    advance_us(10);
    EXPECT_EQ(sim_eng().decrementer_pending, 0) << "DEC + 1 ticks";
    advance_us(1);
    EXPECT_EQ(sim_eng().decrementer_pending, 0) << "due, not yet passed";
    simul_time_advance(*target, target->time.now + 1);
    EXPECT_EQ(sim_eng().decrementer_pending, 1);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(registers()[rw::pc], code_base + 4) << "EE clear: the exception waits";
    write_register(rw::msr, 0x8000);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    const std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], 0x900u);
    EXPECT_EQ(r[rw::srr0], code_base + 4);
    EXPECT_EQ(r[rw::srr1], 0x8000u);
    EXPECT_EQ(sim_eng().decrementer_pending, 0);
}

TEST_F(SimBackend, TheDecrementerOfAnE500EntersItsInterruptWithEeSet) {
    configure(sim_cpu_spe, pvr_e500);
    up_with_program({inc_r3, inc_r3, inc_r3});
    ASSERT_EQ(write_spr(410, 0x1540), link_result_done);  // IVOR10 lives in the models' SPR space
    write_register(rw::msr, 0x8000);
    write_register(rw::tcr, 0x04000000);  // DIE
    write_register(rw::dec, 50);
    advance_us(20);
    EXPECT_EQ(registers()[rw::dec], 30u);
    advance_us(31);
    simul_time_advance(*target, target->time.now + 1);
    EXPECT_EQ(sim_eng().decrementer_pending, 1);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    const std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], 0x1540u) << "IVPR 0 with IVOR10";
    EXPECT_EQ(r[rw::srr0], code_base);
    EXPECT_EQ(r[3], 0u) << "no instruction ran";
}

TEST_F(SimBackend, TheDecrementerOfAPpc440EntersItsInterruptThroughIvor10) {
    configure(sim_cpu_booke_prefix | sim_cpu_booke_ivor, 1);
    up_with_program({inc_r3, inc_r3, inc_r3});
    ASSERT_EQ(write_spr(410, 0x2260), link_result_done);
    write_register(rw::msr, 0x8000);
    write_register(rw::tcr, 0x00400000);  // ARE without DIE: no exception
    write_register(rw::decar, 40);
    write_register(rw::dec, 5);
    advance_us(6);
    simul_time_advance(*target, target->time.now + 1);
    EXPECT_EQ(sim_eng().decrementer_pending, 0);
    EXPECT_EQ(registers()[rw::dec], 40u) << "reloaded from DECAR";
    write_register(rw::tcr, 0x04000000);  // DIE
    write_register(rw::dec, 10);
    advance_us(11);
    simul_time_advance(*target, target->time.now + 1);
    EXPECT_EQ(sim_eng().decrementer_pending, 1);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    const std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], 0x2260u) << "IVPR 0 with IVOR10";
    EXPECT_EQ(r[rw::srr0], code_base);
}

TEST_F(SimBackend, E500AutoReloadAndTheOtherBookECores) {
    configure(sim_cpu_spe, pvr_e500);
    up_with_program({inc_r3});
    write_register(rw::tcr, 0x00400000);  // ARE without DIE: reload, no exception
    write_register(rw::decar, 20);
    write_register(rw::dec, 5);
    advance_us(6);
    simul_time_advance(*target, target->time.now + 1);
    EXPECT_EQ(sim_eng().decrementer_pending, 0);
    EXPECT_EQ(registers()[rw::dec], 20u) << "reloaded from DECAR";
    write_register(rw::tcr, 0x04400000);
    advance_us(21);
    EXPECT_EQ(sim_eng().decrementer_pending, 1) << "the reloaded decrementer expires again";

    SetUp();
    configure(sim_cpu_booke_prefix, 1);
    up_with_program({inc_r3});
    write_register(rw::tcr, 0x04000000);
    write_register(rw::dec, 5);
    advance_us(100);
    EXPECT_EQ(sim_eng().decrementer_pending, 0) << "no decrementer exception from this model";
}

TEST_F(SimBackend, TheTimeBaseCountsOnItsCoresClock) {
    // A tick of clock 2 is 1 us, of clock 0 100 ns: 0x20 ticks of the
    // other clock would be ten times more or less.
    const struct {
        const char* what;
        uint32_t flags;
        uint64_t tick_ps;
    } cores[] = {{"classic: clock 2", 0, 1000000}, {"e500: clock 0", sim_cpu_spe, 100000},
                 {"vector prefix: clock 0", sim_cpu_booke_prefix, 100000}};
    for (const auto& c : cores) {
        SetUp();
        configure(c.flags, 1);
        ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
        write_register(rw::tbu, 7);
        write_register(rw::tbl, 0xFFFFFFF0);
        simul_time_advance(*target, target->time.now + 0x20 * c.tick_ps);
        const std::vector<uint32_t> r = registers();
        EXPECT_EQ(r[rw::tbu], 8u) << c.what;
        EXPECT_EQ(r[rw::tbl], 0x10u) << c.what;
        EXPECT_EQ(read_spr(284 * 4), 0x10u) << c.what;
        simul_time_advance(*target, target->time.now + c.tick_ps);
        EXPECT_EQ(read_spr(284 * 4), 0x11u) << c.what;
        EXPECT_EQ(read_spr(285 * 4), 8u) << c.what;
    }
}

// --- the PPC4xx and Book E timers --------------------------------------------------------------

// The time base of the 4xx and e500 counts on clock 0: a tick is 100 ns.
constexpr uint64_t tb_tick_ps = 100000;
constexpr uint32_t branch_to_self = 0x48000000u;

class SimTimers : public SimBackend {
protected:
    // n ticks and a picosecond: an event due at the tick has passed.
    void advance_ticks(uint64_t n) { simul_time_advance(*target, target->time.now + n * tb_tick_ps + 1); }
    void set_time_base(uint64_t tb) {
        write_register(rw::tbu, uint32_t(tb >> 32));
        write_register(rw::tbl, uint32_t(tb));
    }
    uint32_t tsr() { return registers()[rw::tsr]; }
};

// The FIT and the watchdog end a period when the time-base bit TCR selects
// turns from 0 to 1: the 4xx's FP and WP codes, Book E's FPEXT:FP and
// WPEXT:WP bit numbers (0 the time base's most significant bit). Each
// case: its first time-out comes exactly `first` ticks after the time
// base was set to `start`, the next `period` ticks after that.
TEST_F(SimTimers, TheFitAndTheWatchdogTimeOutOnTheirTimeBaseBit) {
    const uint32_t ppc4xx = sim_cpu_booke_prefix, e500 = sim_cpu_spe, ppc440 = sim_cpu_booke_prefix | sim_cpu_booke_ivor;
    const struct {
        const char* what;
        uint32_t flags, tcr;
        uint64_t start, first, period;
        uint32_t status_first, status_next;
    } cases[] = {
        {"4xx FIT 2^9", ppc4xx, sim_tcr::fie, 0, 256, 512, sim_tsr::fis, sim_tsr::fis},
        {"4xx FIT 2^13 from an odd time base", ppc4xx, sim_tcr::fie | 0x01000000u, 4095, 1, 8192, sim_tsr::fis,
         sim_tsr::fis},
        {"4xx FIT 2^21", ppc4xx, sim_tcr::fie | sim_tcr::fp, (1u << 20) - 10, 10, 1u << 21, sim_tsr::fis,
         sim_tsr::fis},
        {"4xx watchdog 2^17: ENW, then WIS", ppc4xx, sim_tcr::wie, 0x10000 - 3, 3, 1u << 17, sim_tsr::enw,
         sim_tsr::enw | sim_tsr::wis},
        {"4xx watchdog 2^21 counting for its reset alone", ppc4xx, 0x40000000u | 0x10000000u, 0, 1u << 20,
         1u << 21, sim_tsr::enw, sim_tsr::enw | sim_tsr::wis},
        {"e500 FIT bit 54 (2^10)", e500, 0x0281A000u, 0, 512, 1024, sim_tsr::fis, sim_tsr::fis},
        {"e500 FIT bit 63 (every second tick)", e500, 0x0381E000u, 0, 1, 2, sim_tsr::fis, sim_tsr::fis},
        {"e500 FIT bit 31: the carry into TBU", e500, 0x0380E000u, 0xFFFFFFF0u, 16, uint64_t(1) << 33,
         sim_tsr::fis, sim_tsr::fis},
        {"e500 watchdog bit 52 (2^12)", e500, 0x081A0000u, 100, 2048 - 100, 4096, sim_tsr::enw,
         sim_tsr::enw | sim_tsr::wis},
        {"440 FIT 2^13", ppc440, sim_tcr::fie, 0, 4096, 8192, sim_tsr::fis, sim_tsr::fis},
        {"440 FIT 2^17", ppc440, sim_tcr::fie | 0x01000000u, 100, 0x10000 - 100, 1u << 17, sim_tsr::fis,
         sim_tsr::fis},
        {"440 watchdog 2^21: ENW, then WIS", ppc440, sim_tcr::wie, 0, 1u << 20, 1u << 21, sim_tsr::enw,
         sim_tsr::enw | sim_tsr::wis},
    };
    for (const auto& c : cases) {
        SetUp();
        configure(c.flags, 1);
        up_with_program({branch_to_self});
        set_time_base(c.start);
        write_register(rw::tcr, c.tcr);
        // The other timer counts too: only this one's bits are looked at.
        const uint32_t bits = c.status_next == sim_tsr::fis ? sim_tsr::fis : sim_tsr::enw | sim_tsr::wis;
        advance_ticks(c.first - 1);
        EXPECT_EQ(tsr() & bits, 0u) << c.what << ": a tick before";
        advance_ticks(1);
        EXPECT_EQ(tsr() & bits, c.status_first) << c.what << ": the first time-out";
        if (c.status_next == sim_tsr::fis) write_register(rw::tsr, 0);
        if (c.period > (uint64_t(1) << 30)) continue;  // (further periods as long)
        advance_ticks(c.period - 1);
        EXPECT_EQ(tsr() & bits, c.status_next == sim_tsr::fis ? 0u : c.status_first)
            << c.what << ": a tick before the next";
        advance_ticks(1);
        EXPECT_EQ(tsr() & bits, c.status_next) << c.what << ": the next time-out";
    }
}

// With TCR's enables off the FIT and the watchdog still count (the 4xx's,
// the e500's and the PPC440's): a program that polls TSR (mfspr) sees FIS,
// then ENW and WIS, at their time-outs, with no interrupt taken (and no
// reset without WRC); a status already set when its enable is written
// takes the interrupt then; with WRC the next time-out resets the core.
TEST_F(SimTimers, TheFitAndTheWatchdogCountWithTheirInterruptsOff) {
    const auto mfspr_r4 = [](uint32_t spr) {
        return (31u << 26) | (4u << 21) | ((spr & 31) << 16) | ((spr >> 5) << 11) | (339u << 1);
    };
    const struct {
        const char* what;
        uint32_t flags, tcr, fit_first, watchdog_first, watchdog_period, fie, wie, fit_offset, watchdog_offset;
    } cores[] = {
        // FIT 2^21, watchdog 2^29; the 4xx vectors from EVPR.
        {"4xx", sim_cpu_booke_prefix, sim_tcr::fp | sim_tcr::wp, 1u << 20, 1u << 28, 1u << 29, sim_tcr::fie,
         sim_tcr::wie, 0x1010, 0x1020},
        // FIT bit 44 (2^20), watchdog bit 40 (2^24); IVOR11 and IVOR12.
        {"e500", sim_cpu_spe, 0x00140000u | 0x00016000u, 1u << 19, 1u << 23, 1u << 24,
         sim_tcr::fie, sim_tcr::wie, 0x0B00, 0x0C40},
        // FIT 2^21, watchdog 2^25.
        {"440", sim_cpu_booke_prefix | sim_cpu_booke_ivor, 0x02000000u | 0x40000000u, 1u << 20, 1u << 24, 1u << 25,
         sim_tcr::fie, sim_tcr::wie, 0x0B00, 0x0C40},
    };
    for (const auto& c : cores) {
        SetUp();
        configure(c.flags, c.flags == sim_cpu_spe ? pvr_e500 : 1);
        const bool booke = c.flags != sim_cpu_booke_prefix;
        const uint32_t tsr_spr = booke ? 336 : 984;
        up_with_program({mfspr_r4(tsr_spr), branch_to_self});
        core().backend.image.reg[rw::ivpr] = booke ? 0 : 0x00050000;
        if (booke) {
            ASSERT_EQ(write_spr(411, 0x0B00), link_result_done);
            ASSERT_EQ(write_spr(412, 0x0C40), link_result_done);
        }
        const uint32_t base = booke ? 0 : 0x00050000;
        write_register(rw::msr, msr_ce | 0x8000);
        set_time_base(0);
        write_register(rw::tcr, c.tcr);
        const auto polled = [&]() {
            write_register(rw::pc, code_base);
            EXPECT_EQ(request(link_code_single_step), link_result_done);
            const std::vector<uint32_t> r = registers();
            EXPECT_EQ(r[rw::pc], code_base + 4) << c.what << ": no interrupt";
            return r[4];
        };
        advance_ticks(c.fit_first - 2);
        EXPECT_EQ(polled(), 0u) << c.what << ": before the FIT's time-out";
        advance_ticks(2);
        EXPECT_EQ(polled(), sim_tsr::fis) << c.what << ": the FIT's time-out";
        EXPECT_EQ(read_spr(tsr_spr * 4) & sim_tsr::fis, sim_tsr::fis) << c.what << ": the debugger's read";
        ASSERT_EQ(write_spr(tsr_spr, 0), link_result_done);
        advance_ticks(c.watchdog_first - c.fit_first);
        EXPECT_EQ(polled() & (sim_tsr::enw | sim_tsr::wis), sim_tsr::enw) << c.what << ": the watchdog's first";
        advance_ticks(c.watchdog_period);
        EXPECT_EQ(polled() & (sim_tsr::enw | sim_tsr::wis), sim_tsr::enw | sim_tsr::wis)
            << c.what << ": the watchdog's second";
        advance_ticks(c.watchdog_period);
        EXPECT_EQ(polled() & (sim_tsr::enw | sim_tsr::wis), sim_tsr::enw | sim_tsr::wis)
            << c.what << ": without WRC no reset";
        EXPECT_EQ(registers()[rw::tsr] & sim_tsr::fis, sim_tsr::fis) << c.what << ": the FIT went on";

        // The enables written with the statuses set: the interrupts come then.
        write_register(rw::pc, code_base);
        write_register(rw::tcr, c.tcr | c.wie);
        ASSERT_EQ(request(link_code_single_step), link_result_done);
        EXPECT_EQ(registers()[rw::pc], base + c.watchdog_offset) << c.what << ": the watchdog's interrupt";
        write_register(rw::pc, code_base);
        write_register(rw::msr, 0x8000);
        write_register(rw::tcr, c.tcr | c.wie | c.fie);
        ASSERT_EQ(request(link_code_single_step), link_result_done);
        EXPECT_EQ(registers()[rw::pc], base + c.fit_offset) << c.what << ": the FIT's interrupt";

        // With WRC (a core reset) and no interrupt enabled, the next
        // time-out with ENW and WIS set resets the core.
        write_register(rw::pc, code_base);
        write_register(rw::msr, 0);
        write_register(rw::tcr, c.tcr | 0x10000000u);
        advance_ticks(c.watchdog_period);
        ASSERT_EQ(request(link_code_single_step), link_result_done);
        const std::vector<uint32_t> r = registers();
        EXPECT_EQ(r[rw::pc], 0xFFFFFFFCu) << c.what << ": the core reset";
        EXPECT_EQ(r[rw::tsr], 0x10000000u) << c.what << ": WRS tells the core reset";
    }
}

// The 4xx PIT counts down at the time-base rate; at 0 it raises PIS and,
// with ARE, starts again from the value last written, else stays at 0. The
// debugger reads and writes it at its own number.
TEST_F(SimTimers, The4xxPitCountsDownAndReloads) {
    configure(sim_cpu_booke_prefix, 1);
    up_with_program({branch_to_self});
    // (The FIT and the watchdog count meanwhile: PIS alone is looked at.)
    write_register(rw::tcr, sim_tcr::are);
    ASSERT_EQ(write_spr(987, 100), link_result_done);
    advance_ticks(99);
    EXPECT_EQ(read_spr(987 * 4), 1u);
    EXPECT_EQ(tsr() & sim_tsr::pis, 0u);
    advance_ticks(1);
    EXPECT_EQ(tsr() & sim_tsr::pis, sim_tsr::pis);
    EXPECT_EQ(read_spr(987 * 4), 100u) << "reloaded";
    ASSERT_EQ(write_spr(984, 0), link_result_done);
    advance_ticks(30);
    EXPECT_EQ(read_spr(987 * 4), 70u);
    advance_ticks(70);
    EXPECT_EQ(tsr() & sim_tsr::pis, sim_tsr::pis) << "the next period as long";
    write_register(rw::tcr, 0);
    write_register(rw::tsr, 0);
    advance_ticks(100);
    EXPECT_EQ(tsr() & sim_tsr::pis, sim_tsr::pis) << "the period already running ends";
    EXPECT_EQ(read_spr(987 * 4), 0u) << "without ARE the PIT stays at 0";
    write_register(rw::tsr, 0);
    advance_ticks(1000);
    EXPECT_EQ(tsr() & sim_tsr::pis, 0u);
    EXPECT_EQ(read_spr(987 * 4), 0u);
}

// The timers' interrupts on the 4xx: PIT at EVPR + 0x1000 and FIT at
// + 0x1010 through SRR0/SRR1 with MSR[EE]; the watchdog's critical one at
// + 0x1020 through SRR2/SRR3 with MSR[CE]; a third time-out with ENW and
// WIS still set makes the reset WRC asks for, which TSR[WRS] tells.
TEST_F(SimTimers, The4xxTimersInterruptAtTheirOffsetsAndTheWatchdogResets) {
    configure(sim_cpu_booke_prefix, 1);
    up_with_program({branch_to_self});
    core().backend.image.reg[rw::ivpr] = 0x00050000;  // EVPR
    write_register(rw::msr, msr_ce | 0x8000);
    write_register(rw::tcr, sim_tcr::pie);
    ASSERT_EQ(write_spr(987, 10), link_result_done);
    advance_ticks(10);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], 0x00051000u);
    EXPECT_EQ(r[rw::srr0], code_base);
    EXPECT_EQ(r[rw::srr1], msr_ce | 0x8000u);
    EXPECT_EQ(r[rw::msr] & (msr_ce | 0x8000u), msr_ce) << "EE cleared, CE kept: the watchdog may still come";

    write_register(rw::pc, code_base);
    write_register(rw::tsr, 0);
    write_register(rw::msr, 0x8000);
    set_time_base(0);
    write_register(rw::tcr, sim_tcr::fie);
    advance_ticks(256);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(registers()[rw::pc], 0x00051010u);

    write_register(rw::pc, code_base);
    write_register(rw::tsr, 0);
    write_register(rw::msr, msr_ce | 0x8000);
    set_time_base(0);
    write_register(rw::tcr, sim_tcr::wie | 0x10000000u);  // period 2^17, WRC core reset
    advance_ticks(0x10000);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(registers()[rw::pc], code_base) << "the first time-out only enables the next";
    advance_ticks(0x20000);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    r = registers();
    EXPECT_EQ(r[rw::pc], 0x00051020u);
    EXPECT_EQ(r[rw::csrr0], code_base) << "SRR2";
    EXPECT_EQ(r[rw::csrr1], msr_ce | 0x8000u) << "SRR3";
    EXPECT_EQ(r[rw::msr] & (msr_ce | 0x8000u), 0u);
    EXPECT_EQ(r[rw::tsr], sim_tsr::enw | sim_tsr::wis | sim_tsr::fis) << "the FIT counted too, its interrupt off";
    // A TCR[WRC] once set stays: the program cannot take it back.
    put_words(0x00051020u, {mtspr_word_4xx_tcr, branch_to_self});
    write_register(3, 0);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(registers()[rw::tcr], 0x10000000u);
    advance_ticks(0x20000);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    r = registers();
    EXPECT_EQ(r[rw::pc], 0xFFFFFFFCu) << "the core reset";
    EXPECT_EQ(r[rw::tsr], 0x10000000u) << "WRS: the core reset";
    EXPECT_EQ(r[rw::tcr], 0u);
}

// A timer's interrupt that waited for MSR[EE] is taken right after the
// mtmsr that sets it, not at the end of the run slice.
TEST_F(SimTimers, AWaitingTimerInterruptIsTakenAfterTheMtmsrThatEnablesIt) {
    constexpr uint32_t mtmsr_r3 = (31u << 26) | (3u << 21) | (146u << 1);
    configure(sim_cpu_booke_prefix, 1);
    up_with_program({mtmsr_r3, inc_r3, inc_r3, inc_r3, branch_to_self});
    core().backend.image.reg[rw::ivpr] = 0x00050000;  // EVPR
    put_words(0x00051000u, {branch_to_self});
    write_register(3, 0x8000);
    write_register(rw::tcr, sim_tcr::pie);
    write_register(rw::tsr, sim_tsr::pis);
    sim_ticks::step = 1;  // the status poll's deadline comes
    ASSERT_EQ(request(link_code_go), link_result_done);
    ASSERT_EQ(request(link_code_status), link_result_done);
    const std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::srr0], code_base + 4) << "before the first addi";
    EXPECT_EQ(r[3], 0x8000u) << "no addi ran";
    ASSERT_EQ(request(link_code_break), link_result_done);
}

// Book E: the FIT through IVOR11 with MSR[EE], the watchdog's critical
// interrupt through IVOR12 into CSRR0/CSRR1 with MSR[CE]; the decrementer
// raises TSR[DIS]; the program clears TSR by writing ones.
TEST_F(SimTimers, BookETimersInterruptThroughIvor11AndIvor12) {
    configure(sim_cpu_spe, pvr_e500);
    up_with_program({branch_to_self});
    ASSERT_EQ(write_spr(411, 0x0B00), link_result_done);
    ASSERT_EQ(write_spr(412, 0x0C40), link_result_done);
    write_register(rw::msr, 0x8000);
    set_time_base(0);
    write_register(rw::tcr, 0x0281A000u);  // FIE, bit 54
    advance_ticks(512);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], 0x0B00u);
    EXPECT_EQ(r[rw::srr0], code_base);

    write_register(rw::pc, code_base);
    write_register(rw::tsr, 0);
    write_register(rw::msr, msr_ce);
    set_time_base(0);
    write_register(rw::tcr, 0x081A0000u);  // WIE, bit 52
    advance_ticks(2048 + 4096);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    r = registers();
    EXPECT_EQ(r[rw::pc], 0x0C40u);
    EXPECT_EQ(r[rw::csrr0], code_base);
    EXPECT_EQ(r[rw::csrr1], msr_ce);

    // mtspr TSR,r3 with ENW | WIS: those two cleared, FIS kept.
    write_register(rw::tsr, sim_tsr::enw | sim_tsr::wis | sim_tsr::fis);
    write_register(rw::tcr, 0);
    write_register(3, sim_tsr::enw | sim_tsr::wis);
    put_words(0x0C40, {(31u << 26) | (3u << 21) | ((336u & 31) << 16) | ((336u >> 5) << 11) | (467u << 1)});
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(tsr(), sim_tsr::fis);

    write_register(rw::tcr, 0);
    write_register(rw::dec, 5);
    advance_ticks(60);  // (the decrementer counts on clock 2)
    EXPECT_EQ(tsr() & sim_tsr::dis, sim_tsr::dis);
}

// --- the handlers' special-register moves in back-end mode ----------------------------------

constexpr uint32_t mfspr_word(uint32_t rt, uint32_t spr) {
    return (31u << 26) | (rt << 21) | ((spr & 31) << 16) | ((spr >> 5) << 11) | (339u << 1);
}
constexpr uint32_t mtspr_word(uint32_t spr, uint32_t rs) {
    return (31u << 26) | (rs << 21) | ((spr & 31) << 16) | ((spr >> 5) << 11) | (467u << 1);
}

TEST_F(SimBackend, ProgramMovesOfDecAndTheTimeBaseCountOnTheModelsClocks) {
    configure(sim_cpu_spe, pvr_e500);
    // mtspr DEC,r3; mfspr r4,DEC; mtspr TBL,r5; mtspr TBU,r6; mfspr r7,TBL (268); mfspr r8,TBU (269)
    up_with_program({mtspr_word(22, 3), mfspr_word(4, 22), mtspr_word(284, 5), mtspr_word(285, 6),
                     mfspr_word(7, 268), mfspr_word(8, 269)});
    write_register(3, 1000);
    write_register(5, 0xFFFFFFF0);
    write_register(6, 7);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    advance_us(300);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(registers()[4], 700u) << "the program's mtspr armed the decrementer";
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    simul_time_advance(*target, target->time.now + 0x100 * 100000);  // the time base of an e500 keeps counting
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    simul_time_advance(*target, target->time.now + 0x20 * 100000);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    const std::vector<uint32_t> r = registers();
    // TBL kept counting while TBU was written: 0xFFFFFFF0 + 0x101 (the
    // time moved on and the fetch of mtspr TBU took a tick of clock 0)
    // carried into TBU, and the write replaced the upper word only; mfspr
    // TBL read 0x21 ticks later.
    EXPECT_EQ(r[7], 0xF1u + 0x21u);
    EXPECT_EQ(r[8], 7u);
}

TEST_F(SimBackend, ReservationFormsTakeTheAlignmentExceptionInTheBackEnd) {
    configure(sim_cpu_spe, pvr_e500);
    const uint32_t lwarx = (31u << 26) | (3u << 21) | (4u << 16) | (5u << 11) | (20u << 1);
    const uint32_t stwcx = (31u << 26) | (3u << 21) | (4u << 16) | (5u << 11) | (150u << 1) | 1;
    for (uint32_t insn : {lwarx, stwcx}) {
        SetUp();
        configure(sim_cpu_spe, pvr_e500);
        up_with_program({insn});
        ASSERT_EQ(write_spr(405, 0x0600), link_result_done);  // IVOR5
        write_register(4, 0x2000);
        write_register(5, 2);
        write_register(3, 0x55);
        ASSERT_EQ(request(link_code_single_step), link_result_done);
        const std::vector<uint32_t> r = registers();
        EXPECT_EQ(r[rw::pc], 0x600u) << insn;
        EXPECT_EQ(r[rw::srr0], code_base) << insn;
        EXPECT_EQ(r[rw::esr], 0x00800000u) << insn;
        EXPECT_EQ(r[rw::dear], 0x2002u) << insn;
        EXPECT_EQ(r[3], 0x55u) << insn;
        EXPECT_EQ(r[rw::cr], 0u) << insn;
    }
    // Aligned, they access memory.
    SetUp();
    configure(sim_cpu_spe, pvr_e500);
    up_with_program({lwarx, stwcx});
    put_words(0x2000, {0xABCD0123});
    write_register(4, 0x1FFC);
    write_register(5, 4);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(registers()[3], 0xABCD0123u);
    write_register(3, 0x600DF00D);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(registers()[rw::cr], 0x20000000u);
    uint8_t b[4];
    ASSERT_TRUE(peek_bytes(0x2000, b, 4));
    EXPECT_EQ(get_u32be(b), 0x600DF00Du);
}

// dcbz on a core with its data cache on: the block's line is allocated
// without a fill and zeroed in the cache, memory keeps its bytes until the
// line is cast out. On a PPC440 a page its TLB marks cache-inhibited or
// write-through takes the alignment interrupt (IVOR5, SRR0 the dcbz, DEAR
// its EA, ESR[ST]) and nothing is stored; a page without either attribute
// takes the block into the cache.
TEST_F(SimBackend, DcbzAllocatesItsLineInAnEnabledDataCache) {
    const uint32_t dcbz_r4_r5 = (31u << 26) | (4u << 16) | (5u << 11) | (1014u << 1);
    auto cached = [](uint32_t flags, uint32_t pvr, uint8_t family) {
        sim_cpu_config cpu{flags, false, pvr};
        cpu.cache_family = family;
        cpu.icache_sets = cpu.dcache_sets = 16;
        cpu.icache_ways = cpu.dcache_ways = 2;
        cpu.icache_line = cpu.dcache_line = 32;
        if (family == scf_6xx) {
            cpu.l2cache_sets = 64;
            cpu.l2cache_ways = 2;
            cpu.l2cache_line = 32;
        }
        sim_configure(cpu);
    };
    auto area = [] {
        for (uint32_t a = 0x20000; a < 0x20040; a += 4) put_words(a, {0xA5A5A5A5});
        for (uint32_t a = 0x30000; a < 0x30040; a += 4) put_words(a, {0xA5A5A5A5});
    };
    auto memory = [](uint32_t address) {
        uint8_t b[4] = {};
        EXPECT_TRUE(peek_bytes(address, b, 4));
        return get_u32be(b);
    };
    // The line that holds address in the data cache's array: its header
    // word and first word, or nothing.
    auto line_of = [](uint32_t address, uint32_t header_bytes) -> std::optional<std::pair<uint32_t, uint32_t>> {
        const sim_cache& dc = core().cache.dc;
        for (size_t i = 0; i < dc.state.size(); ++i)
            if ((dc.state[i] & sim_line_valid) && dc.tags[i] == (address & ~31u)) {
                uint8_t b[8 + 32] = {};
                sim_cache_array_read(core(), 1, uint32_t(i) * (header_bytes + 32), b, header_bytes + 32);
                return std::pair{get_u32be(b + header_bytes - 4), get_u32be(b + header_bytes)};
            }
        return std::nullopt;
    };

    // The MPC7400 with HID0[DCE] and its second-level cache on (L2CR
    // L2E): the 6xx header's dirty bit 0x20; no fill, so the second level
    // takes nothing.
    cached(0, pvr_7400, scf_6xx);
    up_with_program({dcbz_r4_r5});
    area();
    ASSERT_EQ(write_spr(1017, 0x80000000), link_result_done);
    ASSERT_EQ(write_spr(1008, 0x4000), link_result_done);
    write_register(4, 0x20000);
    write_register(5, 0x13);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(registers()[rw::pc], code_base + 4);
    for (uint32_t a = 0x20000; a < 0x20040; a += 4) EXPECT_EQ(memory(a), 0xA5A5A5A5u) << std::hex << a;
    const auto line = line_of(0x20000, 4);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->first & 0x30u, 0x30u) << "valid and dirty";
    EXPECT_EQ(line->second, 0u);
    EXPECT_FALSE(line_of(0x20020, 4).has_value()) << "only the block's line";
    ASSERT_TRUE(core().cache.l2.enabled);
    EXPECT_EQ(std::count(core().cache.l2.state.begin(), core().cache.l2.state.end(), 0),
              long(core().cache.l2.state.size()))
        << "the second level holds no line";

    // The PPC440: entry 0 a 1 KB page at 0x20000, entry 1 the first 256 MB
    // plain (the earlier entry is the first to map its page).
    constexpr uint32_t valid = 0x200, all = 0x3F, write_through = 0x800, inhibited = 0x400;
    const struct {
        const char* what;
        uint32_t attributes;
        bool alignment;
    } pages[] = {{"cache-inhibited", all | inhibited, true},
                 {"write-through", all | write_through, true},
                 {"plain", all, false}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.what);
        SetUp();
        cached(sim_cpu_booke_prefix | sim_cpu_booke_ivor, 0x40120481, scf_440);
        up_with_program({dcbz_r4_r5});
        area();
        ASSERT_EQ(write_spr(405, 0x0600), link_result_done);  // IVOR5
        ASSERT_TRUE(sim_tlb440_write(core(), 0, 2, page.attributes));
        ASSERT_TRUE(sim_tlb440_write(core(), 0, 1, 0x20000));
        ASSERT_TRUE(sim_tlb440_write(core(), 0, 0, 0x20000 | valid));
        ASSERT_TRUE(sim_tlb440_write(core(), 1, 2, all));
        ASSERT_TRUE(sim_tlb440_write(core(), 1, 1, 0));
        ASSERT_TRUE(sim_tlb440_write(core(), 1, 0, valid | (9u << 4)));
        write_register(4, 0x20000);
        write_register(5, 0x13);
        write_register(3, 0x55);
        ASSERT_EQ(request(link_code_single_step), link_result_done);
        const std::vector<uint32_t> r = registers();
        if (page.alignment) {
            EXPECT_EQ(r[rw::pc], 0x600u);
            EXPECT_EQ(r[rw::srr0], code_base);
            EXPECT_EQ(r[rw::esr], 0x00800000u);
            EXPECT_EQ(r[rw::dear], 0x20013u);
            EXPECT_FALSE(line_of(0x20000, 8).has_value());
        } else {
            EXPECT_EQ(r[rw::pc], code_base + 4);
            const auto held = line_of(0x20000, 8);
            ASSERT_TRUE(held.has_value());
            EXPECT_EQ(held->first & 0xF0u, 0xF0u) << "dirty";
            EXPECT_EQ(held->second, 0u);
        }
        EXPECT_EQ(r[3], 0x55u);
        for (uint32_t a = 0x20000; a < 0x20040; a += 4) EXPECT_EQ(memory(a), 0xA5A5A5A5u) << std::hex << a;
    }
    // A dcbz in the plain page beside it, in the same run.
    SetUp();
    cached(sim_cpu_booke_prefix | sim_cpu_booke_ivor, 0x40120481, scf_440);
    up_with_program({dcbz_r4_r5});
    area();
    ASSERT_TRUE(sim_tlb440_write(core(), 0, 2, all | inhibited));
    ASSERT_TRUE(sim_tlb440_write(core(), 0, 1, 0x20000));
    ASSERT_TRUE(sim_tlb440_write(core(), 0, 0, 0x20000 | valid));
    ASSERT_TRUE(sim_tlb440_write(core(), 1, 2, all));
    ASSERT_TRUE(sim_tlb440_write(core(), 1, 1, 0));
    ASSERT_TRUE(sim_tlb440_write(core(), 1, 0, valid | (9u << 4)));
    write_register(4, 0x30000);
    write_register(5, 0x3F);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(registers()[rw::pc], code_base + 4);
    ASSERT_TRUE(line_of(0x30020, 8).has_value());
    EXPECT_EQ(memory(0x30020), 0xA5A5A5A5u);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// --- the debug unit --------------------------------------------------------------------------

// A loop that counts r3 up and stores it at r4: inc, stw, branch back.
class SimDebugUnit : public SimBackend {
protected:
    static constexpr uint32_t stw_r3_r4 = (36u << 26) | (3u << 21) | (4u << 16);
    void unit(uint8_t family) { sim_configure(sim_cpu_config{0, false, pvr_7400, family}); }
    void loop() {
        up_with_program({inc_r3, stw_r3_r4, enc_b(-8)});
        write_register(4, 0x2000);
    }
    // The control images of the on-chip request (big-endian target).
    uint8_t images(std::initializer_list<uint32_t> words) {
        uint32_t n = 0;
        for (uint32_t w : words) put_u32be(data() + 4 * n++, w);
        return request(link_code_onchip_debug, 0, 0, 0, 4 * n, 4);
    }
    // Go, then status polls until the run stops.
    void run_to_stop() {
        sim_ticks::step = 1;
        ASSERT_EQ(request(link_code_go), link_result_done);
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(request(link_code_status), link_result_done);
            if (data()[0] == 0) return;
        }
        FAIL() << "the run did not stop";
    }
};

TEST_F(SimDebugUnit, BookEComparatorsStopBeforeTheInstructionAndAfterTheStore) {
    unit(sdf_booke);
    loop();
    // IAC1 on the store: the core stops before it.
    ASSERT_EQ(write_spr(312, code_base + 4), link_result_done);
    ASSERT_EQ(images({0x00800000u, 0, 0}), link_result_done);
    run_to_stop();
    std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], code_base + 4);
    EXPECT_EQ(r[3], 1u);
    EXPECT_EQ(r[rw::stop_cause], sim_dbsr::iac1);
    // DAC1 on 0x2000 for writes of the value 3: the core stops after the
    // store that writes it.
    ASSERT_EQ(write_spr(316, 0x2000), link_result_done);
    ASSERT_EQ(write_spr(318, 3), link_result_done);
    ASSERT_EQ(images({0x00040000u, 0, 0x00040F00u}), link_result_done);
    run_to_stop();
    r = registers();
    EXPECT_EQ(r[rw::pc], code_base + 8);
    EXPECT_EQ(r[3], 3u);
    EXPECT_EQ(r[rw::stop_cause], sim_dbsr::dac1w);
    EXPECT_EQ(read_spr(304 * 4), sim_dbsr::dac1w) << "DBSR";
}

TEST_F(SimDebugUnit, Mpc8xxWatchpointsCountAndCompareValues) {
    unit(sdf_8xx);
    loop();
    // CMPA equal to the branch, IW0 on A, counted by COUNTA: the third
    // arrival stops.
    ASSERT_EQ(write_spr(144, code_base + 8), link_result_done);
    ASSERT_EQ(write_spr(150, (3u << 16) | 1), link_result_done);
    ASSERT_EQ(write_spr(158, 0x80080800u), link_result_done);
    run_to_stop();
    std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], code_base + 8);
    EXPECT_EQ(r[3], 3u);
    EXPECT_EQ(read_spr(148 * 4), sim_icr::instruction_break) << "ICR";
    // LW0 on CMPE (writes to 0x2000) and CMPG (the value 5).
    ASSERT_EQ(write_spr(158, 0), link_result_done);
    write_register(rw::pc, code_base);
    ASSERT_EQ(write_spr(152, 0x2000), link_result_done);
    ASSERT_EQ(write_spr(154, 5), link_result_done);
    ASSERT_EQ(write_spr(156, 0x820C4000u), link_result_done);
    ASSERT_EQ(write_spr(157, 0x82400002u), link_result_done);
    run_to_stop();
    r = registers();
    EXPECT_EQ(r[rw::pc], code_base + 8);
    EXPECT_EQ(r[3], 5u);
    EXPECT_EQ(read_spr(148 * 4), sim_icr::load_store_break);
    EXPECT_EQ(read_spr(159 * 4), 0x2000u) << "BAR";
}

// The signals the watchpoints drive with a bus cycle, whether they break
// or not: IW0 (CMPA, no software trap) with the fetch at its address, LW0
// (CMPE, writes) with the store; a counted watchpoint's counter stays.
TEST_F(SimDebugUnit, Mpc8xxWatchpointSignalsGoWithTheirCycles) {
    unit(sdf_8xx);
    loop();
    ASSERT_EQ(write_spr(144, code_base + 8), link_result_done);
    ASSERT_EQ(write_spr(150, (3u << 16) | 1), link_result_done);
    ASSERT_EQ(write_spr(152, 0x2000), link_result_done);
    ASSERT_EQ(write_spr(156, 0x800C0000u), link_result_done);
    ASSERT_EQ(write_spr(157, 0x82000000u), link_result_done);
    ASSERT_EQ(write_spr(158, 0x80080000u), link_result_done);
    const sim_core& core = sim_selected_core();
    EXPECT_EQ(sim_debug_watchpoint_signals(core, code_base + 8, 4, sim_watch_fetch, 0), 0x4u);
    EXPECT_EQ(sim_debug_watchpoint_signals(core, code_base + 4, 4, sim_watch_fetch, 0), 0u);
    EXPECT_EQ(sim_debug_watchpoint_signals(core, 0x2000, 4, sim_watch_write, 1), 0x1u);
    EXPECT_EQ(sim_debug_watchpoint_signals(core, 0x2000, 4, sim_watch_read, 1), 0u);
    EXPECT_EQ(sim_debug_watchpoint_signals(core, 0x2004, 4, sim_watch_write, 1), 0u);
    EXPECT_EQ(read_spr(150 * 4), (3u << 16) | 1) << "COUNTA";
}

// The e200's DMA Nexus client: the BusCountDMA comparators of the image
// set (word 144) are counted as DMA1 (the first of them) and DMA2 (the
// others) when a cycle hits them; the comparators' watchpoint signals are
// the counter's IAC1 ... DAC2 events.
TEST_F(SimDebugUnit, E200DmaWatchpointsCountAsDma1AndDma2) {
    sim_core& core = sim_selected_core();
    sim_debug_configure(core, sdf_e200, false);
    uint8_t image[152] = {};
    put_u32be(image + 16, 0x4000);          // IAC1
    put_u32be(image + 20, 0x4010);          // IAC2
    put_u32be(image + 24, 0x4020);          // IAC3
    put_u32be(image + 108, 0xE0000000u);    // DMA watchpoints IAC1-IAC3
    put_u32be(image + 144, 0x60000000u);    // BusCountDMA on IAC2 and IAC3
    ASSERT_EQ(sim_debug_images(core, image, sizeof image), 1);
    const struct {
        uint32_t address, events;
    } cases[] = {{0x4000, 0}, {0x4010, sdc_dma1}, {0x4020, sdc_dma2}, {0x4030, 0}};
    for (const auto& c : cases) {
        const uint32_t hits = sim_debug_dma_watchpoints(core, c.address, 4, sim_watch_fetch);
        EXPECT_EQ(sim_debug_dma_count_events(core, hits), c.events) << std::hex << c.address;
    }
    EXPECT_EQ(sim_debug_e200_counter_events(0x4u | 0x2u), 0x1u | 0x20u) << "IAC1 and DAC2";
    EXPECT_EQ(sim_debug_e200_counter_events(0x20u | 0x1u), 0x8u | 0x10u) << "IAC4 and DAC1";
}

TEST_F(SimDebugUnit, The6xxDabrWatchesADoubleWord) {
    unit(sdf_6xx);
    loop();
    write_register(4, 0x2004);
    // DABR on the double word 0x2000 for writes; IABR off.
    ASSERT_EQ(images({0, 0x2000u | 2, 0, 0, 0, 0}), link_result_done);
    run_to_stop();
    const std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], code_base + 8);
    EXPECT_EQ(r[3], 1u);
    EXPECT_EQ(r[rw::stop_cause], sim_dbsr::dac1w);
    // Images of another form are not the 6xx unit's.
    EXPECT_EQ(images({1, 2, 3}), link_result_not_served);
}

// A dcbz whose block holds the watched double word, taken by the data
// cache without a bus access: the comparator still sees the block's
// stores and the run stops after the dcbz; memory keeps its bytes.
TEST_F(SimDebugUnit, The6xxDabrSeesADcbzTheDataCacheTakes) {
    sim_cpu_config cpu{0, false, pvr_7400, sdf_6xx};
    cpu.cache_family = scf_6xx;
    cpu.icache_sets = cpu.dcache_sets = 16;
    cpu.icache_ways = cpu.dcache_ways = 2;
    cpu.icache_line = cpu.dcache_line = 32;
    sim_configure(cpu);
    const uint32_t dcbz_r4_r5 = (31u << 26) | (4u << 16) | (5u << 11) | (1014u << 1);
    up_with_program({dcbz_r4_r5, inc_r3, enc_b(-4)});
    for (uint32_t a = 0x2000; a < 0x2020; a += 4) put_words(a, {0xA5A5A5A5});
    ASSERT_EQ(write_spr(1008, 0x4000), link_result_done);  // HID0 DCE
    write_register(4, 0x2000);
    write_register(5, 0x1C);
    ASSERT_EQ(images({0, 0x2018u | 2, 0, 0, 0, 0}), link_result_done);
    run_to_stop();
    const std::vector<uint32_t> r = registers();
    EXPECT_EQ(r[rw::pc], code_base + 4);
    EXPECT_EQ(r[rw::stop_cause], sim_dbsr::dac1w);
    EXPECT_TRUE(core().cache.data_on);
    uint8_t b[4] = {};
    ASSERT_TRUE(peek_bytes(0x2018, b, 4));
    EXPECT_EQ(get_u32be(b), 0xA5A5A5A5u);
}

}  // namespace
}  // namespace ksx::test
