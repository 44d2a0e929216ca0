// A C program cross-compiled at test time runs on the simulator back-end
// with the UART model loaded: it prints through the model (its write
// callback prints into area 0), reads the model's time register (its read
// callback asks for the simulated time) and takes a decrementer interrupt.
// Skipped when the PowerPC cross compiler is not installed.
#include <cstdio>
#include <cstdlib>

#include "base/bytes.h"
#include "elf_segments.h"
#include "debug/link_request.h"
#include "sim/sim_backend.h"
#include "sim/sim_context.h"
#include "sim/sim_services.h"
#include "simul/simul_sim.h"
#include "simul_fixture.h"

namespace ksx::test {
namespace {

// A clock that moves on by one with each reading, so the simulator's ticks depend on how often it
// asks and not on the speed of the machine.
struct stepping_ticks {
    static inline uint32_t now = 0;
    static uint32_t read() { return now++; }
};

using program = simul_test;

TEST_F(program, ACompiledProgramUsesAModelsUartTimeRegisterAndTheDecrementer) {
    if (std::system("command -v powerpc-linux-gnu-gcc > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed (tools/install-deps.sh)";
    const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/simul/programs/";
    const std::string elf = dir / "uart_program";
    // The program runs without a system under it, so the link fixes the addresses: code at 0x10000
    // and the interrupt handler at 0x900, the PowerPC decrementer vector.
    const std::string cc = "powerpc-linux-gnu-gcc -nostdlib -static -ffreestanding -fno-builtin -O2 -mcpu=7400 "
                           "-mno-altivec -Wa,-mregnames -Wl,-Ttext=0x10000 -Wl,--section-start=.dec_vector=0x900 "
                           "-Wl,--build-id=none -o " + elf + " " + src + "start.S " + src + "uart_program.c";
    ASSERT_EQ(std::system(cc.c_str()), 0) << cc;
    uint32_t start = 0;
    std::vector<elf_segment> segments;
    ASSERT_TRUE(read_elf(elf, &start, &segments));

    // The simulator on this instance, a 7400 (classic, big-endian).
    sim_services_reset();
    sim_engine_reset();
    sim_backend_reset();
    sim_install_model_services(simul_sim_services(*s));
    sim_configure(sim_cpu_config{0, false, 0x000C0209});
    host().ticks_ms = stepping_ticks::read;
    simul_model* uart = load("uart_model");
    ASSERT_NE(uart, nullptr);
    // load() is given no base address, so the model falls back to its default 0xC0000000.
    EXPECT_STREQ(uart->model_text, "UART at c0000000");

    auto req = std::make_unique<link_request>();
    // Sends one request through the shared buffer. Data to write must be in link_data before the
    // call, and data read is there after it until the next request replaces it.
    auto request = [&](uint8_t code, uint8_t option = 0, uint32_t address = 0, int space = 0, uint32_t length = 0,
                       int width = 0) {
        link_request_fill(*req, code, option, address, space, length, width);
        sim_backend_request(*req);
        return link_result(*req);
    };
    ASSERT_EQ(request(link_code_system_mode, 1), link_result_done) << "a reset: the bus is empty";
    for (const elf_segment& seg : segments)
        for (uint32_t done = 0; done < seg.bytes.size();) {
            // Writes a segment in pieces of at most 4096 bytes: 5000 bytes go as 4096 and 904.
            const uint32_t n = std::min<uint32_t>(4096, uint32_t(seg.bytes.size()) - done);
            std::memcpy(link_data(*req), seg.bytes.data() + done, n);
            ASSERT_EQ(request(link_code_write_memory, 0, seg.address + done, 0, n, 4), link_result_done);
            done += n;
        }
    // Registers are passed as big-endian words and addressed by index times 4. The pc must hold
    // the entry address before the go request.
    put_u32be(link_data(*req), start);
    ASSERT_EQ(request(link_code_write_register, 0, rw::pc * 4, 0, 4, 4), link_result_done);
    ASSERT_EQ(request(link_code_go), link_result_done);
    int polls = 0;
    // Polls until the first status byte is 0. The limit turns a program that never ends into a
    // failed test instead of a hang.
    for (; polls < 100000; ++polls) {
        ASSERT_EQ(request(link_code_status), link_result_done);
        if (link_data(*req)[0] == 0) break;
    }
    ASSERT_LT(polls, 100000) << "the program ends";

    ASSERT_EQ(request(link_code_read_registers), link_result_done);
    EXPECT_EQ(get_u32be(link_data(*req) + 4 * rw::pc), 0xC00u) << "ended at the sc vector";
    EXPECT_EQ(get_u32be(link_data(*req) + 4 * rw::stop_cause), sim_stop_unimplemented);
    // Register 3 carries a function's return value in the PowerPC calling convention.
    EXPECT_EQ(get_u32be(link_data(*req) + 4 * 3), 0u) << "main returned 0";
    ASSERT_EQ(request(link_code_read_memory, 0, 0x20000, 0, 12, 4), link_result_done);
    // Three words at 0x20000: the two readings of the time register, then the interrupt count.
    const uint32_t t0 = get_u32be(link_data(*req)), t1 = get_u32be(link_data(*req) + 4);
    EXPECT_EQ(get_u32be(link_data(*req) + 8), 1u) << "one decrementer interrupt";
    // "hello from the target" has 21 characters and its line end makes 22, so at least 2200 ns
    // must lie between the readings.
    EXPECT_GT(t1 - t0, 22u * 100) << "22 characters, each at least one instruction of 100 ns";
    EXPECT_LT(t1 - t0, 100000u);

    const std::vector<std::string>& lines = area0_lines();
    ASSERT_GE(lines.size(), 2u);
    // Counted from the end, so lines printed earlier don't matter.
    EXPECT_EQ(lines[lines.size() - 2], "hello from the target");
    EXPECT_EQ(lines.back(), "tick");
    // 22 writes for the first line and 5 for "tick" with its line end.
    EXPECT_EQ(entry<unsigned (*)()>(uart, "uart_writes")(), 27u);
    EXPECT_EQ(entry<unsigned (*)()>(uart, "uart_reads")(), 2u);
    sim_services_reset();
}

}  // namespace
}  // namespace ksx::test
