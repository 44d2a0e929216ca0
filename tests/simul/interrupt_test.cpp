// The interrupt command's path into the simulator: a cross-compiled program
// loops with external interrupts enabled; an interrupt raised with a vector
// is taken there and clears the pin, one without a vector is taken at 0x500
// and leaves the pin set for a model to clear. Skipped when the PowerPC
// cross compiler is not installed.
#include <cstdlib>

#include "debug/link_request.h"
#include "elf_segments.h"
#include "sim/sim_backend.h"
#include "sim/sim_context.h"
#include "sim/sim_services.h"
#include "simul/simul_sim.h"
#include "simul_fixture.h"

namespace ksx::test {
namespace {

struct interrupt_program : simul_test {
    std::unique_ptr<link_request> req = std::make_unique<link_request>();

    uint8_t request(uint8_t code, uint8_t option = 0, uint32_t address = 0, uint32_t length = 0, int width = 0) {
        link_request_fill(*req, code, option, address, 0, length, width);
        sim_backend_request(*req);
        return link_result(*req);
    }
    uint32_t reg(int index) {
        EXPECT_EQ(request(link_code_read_registers), link_result_done);
        return get_u32be(link_data(*req) + 4 * index);
    }
    uint64_t pin() {
        uint64_t v = 0;
        simul_get_port(*s, -2, 1, 1, &v);
        return v;
    }
    // Builds and loads the program, steps into its loop.
    void start() {
        const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/simul/programs/";
        const std::string elf = dir / "interrupt_loop";
        const std::string cc = "powerpc-linux-gnu-gcc -nostdlib -static -mcpu=7400 -Wa,-mregnames "
                               "-Wl,-Ttext=0x10000 -Wl,--section-start=.ext_vector=0x500 "
                               "-Wl,--section-start=.vector_900=0x900 -Wl,--build-id=none -o " +
                               elf + " " + src + "interrupt_loop.S";
        ASSERT_EQ(std::system(cc.c_str()), 0) << cc;
        uint32_t entry = 0;
        std::vector<elf_segment> segments;
        ASSERT_TRUE(read_elf(elf, &entry, &segments));
        sim_services_reset();
        sim_engine_reset();
        sim_backend_reset();
        sim_install_model_services(simul_sim_services(*s));
        sim_configure(sim_cpu_config{0, false, 0x000C0209});
        ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
        for (const elf_segment& seg : segments) {
            std::memcpy(link_data(*req), seg.bytes.data(), seg.bytes.size());
            ASSERT_EQ(request(link_code_write_memory, 0, seg.address, uint32_t(seg.bytes.size()), 4), link_result_done);
        }
        put_u32be(link_data(*req), entry);
        ASSERT_EQ(request(link_code_write_register, 0, rw::pc * 4, 4, 4), link_result_done);
        for (int i = 0; i < 8; ++i) ASSERT_EQ(request(link_code_single_step), link_result_done);
        ASSERT_GT(reg(3), 0u) << "in the loop";
    }
    void TearDown() override {
        sim_services_reset();
        simul_test::TearDown();
    }
};

TEST_F(interrupt_program, AVectorGivenIsTakenAndClearsThePinWithoutOneThePinStays) {
    if (std::system("command -v powerpc-linux-gnu-gcc > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed (tools/install-deps.sh)";
    start();
    if (HasFatalFailure()) return;
    sim_interrupt(0, 0x900);
    EXPECT_EQ(pin(), 1u);
    // The step takes the interrupt: the next instruction is the one at
    // 0x900, and the next step runs it.
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(reg(rw::pc), 0x900u);
    EXPECT_EQ(pin(), 0u);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(reg(5), 0x900u);

    start();
    if (HasFatalFailure()) return;
    sim_interrupt(0, 0);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(reg(rw::pc), 0x500u);
    ASSERT_EQ(request(link_code_single_step), link_result_done);
    EXPECT_EQ(reg(5), 0x500u);
    EXPECT_EQ(pin(), 1u) << "a model clears the pin";
}

}  // namespace
}  // namespace ksx::test
