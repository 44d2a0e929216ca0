// A VLE program assembled at test time (as -mvle) runs on the simulator's
// back-end on an e200 core in VLE mode: a loop, a system call through
// IVPR|IVOR8 (set by the program) and back, an e_lmw at a misaligned address that the back-end
// turns into an alignment exception, and se_illegal, which stops the models
// with the PC on it. Skipped when the PowerPC cross binutils are missing.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/bytes.h"
#include "debug/link_request.h"
#include "elf_segments.h"
#include "sim/sim_backend.h"
#include "sim/sim_context.h"
#include "sim/sim_services.h"
#include "simul/simul_sim.h"
#include "simul_fixture.h"

namespace ksx::test {
namespace {

using vle_program = simul_test;

// The global symbols of a program, by nm.
std::map<std::string, uint32_t> symbols_of(const std::string& elf) {
    // If nm cannot be started the map stays empty, and the caller's check for the three labels
    // then ends the test.
    std::map<std::string, uint32_t> out;
    FILE* p = popen(("powerpc-linux-gnu-nm " + elf).c_str(), "r");
    if (!p) return out;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        unsigned value = 0;
        char kind = 0;
        char name[200];
        // Lines without an address, such as those of undefined symbols, do not give all three
        // fields and are skipped. The width 199 leaves room in name for the terminating zero.
        if (std::sscanf(line, "%x %c %199s", &value, &kind, name) == 3) out[name] = value;
    }
    pclose(p);
    return out;
}

int dismode_vle() { return 3; }

TEST_F(vle_program, RunsToSeIllegalThroughASystemCallAndAnAlignmentException) {
    if (std::system("command -v powerpc-linux-gnu-as > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "powerpc-linux-gnu binutils not installed (tools/install-deps.sh)";
    const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/simul/programs/vle_program.S";
    const std::string obj = dir / "vle_program.o";
    const std::string elf = dir / "vle_program";
    const std::string as = "powerpc-linux-gnu-as -mvle -mregnames -o " + obj + " " + src;
    ASSERT_EQ(std::system(as.c_str()), 0) << as;
    // The handlers share the upper half 0x0003, so a single IVPR value serves both, with offsets
    // 0x100 and 0x200.
    const std::string ld = "powerpc-linux-gnu-ld -e _start --section-start=.text_vle=0x10000 "
                           "--section-start=.sc_handler=0x30100 --section-start=.align_handler=0x30200 "
                           "--build-id=none -o " + elf + " " + obj;
    ASSERT_EQ(std::system(ld.c_str()), 0) << ld;
    uint32_t start = 0;
    std::vector<elf_segment> segments;
    ASSERT_TRUE(read_elf(elf, &start, &segments));
    std::map<std::string, uint32_t> sym = symbols_of(elf);
    // Checked before use, because operator[] on the map would quietly insert 0 for a missing label
    // and the comparisons below would run against that.
    ASSERT_TRUE(sym.count("after_sc") && sym.count("lmw_at") && sym.count("stop_at"));

    // An e200 core (SPE, VLE) running VLE code.
    sim_services_reset();
    sim_engine_reset();
    sim_backend_reset();
    sim_install_model_services(simul_sim_services(*s));
    sim_configure(sim_cpu_config{sim_cpu_vle | sim_cpu_spe, false, 0x81150000});
    // Starts from the default services and replaces just the disassembly mode.
    sim_debugger_services d = sim_default_debugger_services();
    d.dismode = dismode_vle;
    sim_install_debugger_services(d);

    // One request object serves the whole test. Outgoing data is put into it before the call, and
    // a reply has to be read before the next request reuses the buffer.
    auto req = std::make_unique<link_request>();
    auto request = [&](uint8_t code, uint8_t option = 0, uint32_t address = 0, int space = 0, uint32_t length = 0,
                       int width = 0) {
        link_request_fill(*req, code, option, address, space, length, width);
        sim_backend_request(*req);
        return link_result(*req);
    };
    // The address is the byte offset of the register word, so word 3 is written at 12.
    auto write_register = [&](int word, uint32_t value) {
        put_u32be(link_data(*req), value);
        ASSERT_EQ(request(link_code_write_register, 0, uint32_t(word) * 4, 0, 4, 4), link_result_done);
    };
    ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
    for (const elf_segment& seg : segments)
        for (uint32_t done = 0; done < seg.bytes.size();) {
            // At most 4096 bytes go into one request: a segment of 10000 bytes is sent as 4096,
            // 4096 and 1808.
            const uint32_t n = std::min<uint32_t>(4096, uint32_t(seg.bytes.size()) - done);
            std::memcpy(link_data(*req), seg.bytes.data() + done, n);
            ASSERT_EQ(request(link_code_write_memory, 0, seg.address + done, 0, n, 4), link_result_done);
            done += n;
        }
    write_register(rw::pc, start);
    ASSERT_EQ(request(link_code_go), link_result_done);
    int polls = 0;
    // The limit turns a program that never stops into a failure instead of a hang. A first status
    // byte of 0 ends the loop.
    for (; polls < 10000; ++polls) {
        ASSERT_EQ(request(link_code_status), link_result_done);
        if (link_data(*req)[0] == 0) break;
    }
    ASSERT_LT(polls, 10000) << "the program stops";

    ASSERT_EQ(request(link_code_read_registers), link_result_done);
    // Decodes the register reply still held in the request, so it is valid only until the next
    // request.
    auto word = [&](int w) { return get_u32be(link_data(*req) + 4 * w); };
    EXPECT_EQ(word(rw::pc), sym["stop_at"]) << "on se_illegal";
    EXPECT_EQ(word(rw::stop_cause), 0u) << "a stop, not an illegal instruction";
    // 55 is 10 + 9 + ... + 1, which makes the expected value 0x1237C.
    EXPECT_EQ(word(3), 0x12345u + 55) << "the loop ran ten times";
    EXPECT_EQ(word(20), sym["after_sc"]) << "SRR0 of se_sc: the instruction after it";
    EXPECT_EQ(word(6), 2u) << "se_rfi returned after se_sc";
    EXPECT_EQ(word(21), sym["lmw_at"]) << "SRR0 of the alignment exception: the e_lmw";
    // The address is 2 past a word boundary, which is what makes the e_lmw misaligned.
    EXPECT_EQ(word(22), 0x20002u) << "DEAR";
    EXPECT_EQ(word(23) & 0x20u, 0x20u) << "ESR's VLE bit";
    // Both registers must keep their earlier values; a partly executed load would show here.
    EXPECT_EQ(word(30), 0x77u) << "e_lmw moved nothing";
    EXPECT_EQ(word(31), 0x88u);
    // Comes after the register checks because its reply overwrites the registers in the buffer.
    ASSERT_EQ(request(link_code_read_memory, 0, 0x20000, 0, 4, 4), link_result_done);
    EXPECT_EQ(get_u32be(link_data(*req)), 0x12345u + 55) << "e_stw";
    // The installed services were built from this test's simulator, so they are dropped before the
    // test ends.
    sim_services_reset();
}

}  // namespace
}  // namespace ksx::test
