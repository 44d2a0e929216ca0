// The simulated debug cable: manual JTAG's pin operations over the chain
// the JTAG player uses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "debug/jtag_pins.h"
#include "devices/jtag_sim_cable.h"

namespace ksx::test {
namespace {

struct cable_test : ::testing::Test {
    jtag_sim_chain chain;
    jtag_sim_cable cable;
    link_request r{};
    void SetUp() override {
        jtag_sim_default_chain(chain);
        jtag_sim_cable_reset(cable);
    }
    // The operations in one raw message through the request; the answers.
    std::vector<uint8_t> send(const std::vector<uint8_t>& ops, bool locked = false) {
        const std::vector<uint8_t> m = jtag_message_build(ops.data(), ops.size(), locked);
        link_request_fill(r, link_code_raw_probe_message, uint8_t(m.size()), uint32_t(m.size()));
        link_set_slot_byte(r, locked ? link_slot_keep_lock : 0);
        std::memcpy(link_data(r), m.data(), m.size());
        jtag_sim_cable_request(cable, chain, r);
        EXPECT_EQ(link_result(r), link_result_done);
        return std::vector<uint8_t>(link_data(r) + jtag_message_ops_at, link_data(r) + jtag_message_ops_at + ops.size());
    }
    uint64_t shift(jtag_pin_code pin, const std::vector<uint8_t>& bits, bool leave = false) {
        const std::vector<uint8_t> ops = jtag_shift_ops(pin, bits, 0, leave);
        const std::vector<uint8_t> reply = send(ops);
        return jtag_shift_result(ops, reply.data());
    }
};

// TRST, then Run-Test/Idle to Shift-DR: the two IDCODEs come out, the one
// nearest TDO first; the TAP state follows TMS.
TEST_F(cable_test, AShiftOfTheDataRegisterReadsTheIdcodes) {
    chain.state = jss_shift_ir;
    send({jtag_op_set(jpin_ntrst, 0), jtag_op_set(jpin_ntrst, 1)});
    EXPECT_EQ(chain.state, jss_test_logic_reset);
    shift(jpin_tms, {0, 1, 0, 0});
    EXPECT_EQ(chain.state, jss_shift_dr);
    EXPECT_EQ(send({jtag_op_read(jpin_tdo)})[0], 1);
    EXPECT_EQ(shift(jpin_tdi, std::vector<uint8_t>(64, 0), true), 0x1B2C3D4F0A5C1093ull);
    EXPECT_EQ(chain.state, jss_exit1_dr);
}

// Levels: request 112 answers one byte per pin (the reference voltage
// high, TDO low outside a shift); with the outputs disabled TCK edges do
// not reach the chain.
TEST_F(cable_test, PinLevelsAndTheOutputEnable) {
    link_request_fill(r, link_code_jtag_pins, 0, 0, 0, 12, 0);
    jtag_sim_cable_request(cable, chain, r);
    EXPECT_EQ(std::vector<uint8_t>(link_data(r), link_data(r) + 12),
              (std::vector<uint8_t>{0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0}));
    send({jtag_op_set(jpin_enable, 1)});
    const uint64_t before = chain.cycles;
    shift(jpin_tms, {0, 0});
    EXPECT_EQ(chain.cycles, before);
    send({jtag_op_set(jpin_enable, 0)});
    shift(jpin_tms, {0, 0});
    EXPECT_EQ(chain.cycles, before + 2);
    EXPECT_EQ(chain.state, jss_run_test_idle);
}

// A locked message keeps the interface; malformed messages are refused.
TEST_F(cable_test, LockAndMalformedMessages) {
    send({jtag_op_set(jpin_tms, 1)}, true);
    EXPECT_TRUE(cable.lock_held);
    send({});
    EXPECT_FALSE(cable.lock_held);
    struct bad_case {
        std::vector<uint8_t> bytes;
    };
    const bad_case bad[] = {
        {{0xFF}},
        {{0xFE, 0xFF, 8, 0, 0, 0, 0x0B, 0}},
        {{0xFF, 0xFF, 9, 0, 0, 0, 0x0B, 0}},
        {{0xFF, 0xFF, 0x80, 0, 0, 0, 0x0B, 0}},
    };
    for (const bad_case& b : bad) {
        link_request_fill(r, link_code_raw_probe_message, uint8_t(b.bytes.size()), uint32_t(b.bytes.size()));
        std::memcpy(link_data(r), b.bytes.data(), b.bytes.size());
        jtag_sim_cable_request(cable, chain, r);
        EXPECT_EQ(link_result(r), link_result_not_served);
    }
}

}  // namespace
}  // namespace ksx::test
