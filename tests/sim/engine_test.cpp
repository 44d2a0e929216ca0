// The engine's fast paths: decoded code pages and direct memory. Each must
// give the results, and the simulated time, of the full bus path, and code
// written after it was decoded (by a simulated store, a debugger write or a
// program load) must run as written.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "sim/sim_backend.h"
#include "sim/sim_block.h"
#include "sim/sim_code.h"
#include "sim/sim_core.h"
#include "sim/sim_debug.h"
#include "platform/posix_code_memory.h"
#include "sim/sim_jit.h"
#include "sim/sim_plain.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

constexpr uint32_t enc_stw(uint32_t rs, uint32_t ra, int32_t d) { return enc_d(36, rs, ra, uint32_t(d)); }
constexpr uint32_t enc_lwz(uint32_t rt, uint32_t ra, int32_t d) { return enc_d(32, rt, ra, uint32_t(d)); }
constexpr uint32_t enc_lbz(uint32_t rt, uint32_t ra, int32_t d) { return enc_d(34, rt, ra, uint32_t(d)); }
constexpr uint32_t enc_sth(uint32_t rs, uint32_t ra, int32_t d) { return enc_d(44, rs, ra, uint32_t(d)); }
constexpr uint32_t enc_add(uint32_t rt, uint32_t ra, uint32_t rb) {
    return (31u << 26) | (rt << 21) | (ra << 16) | (rb << 11) | (266u << 1);
}

class SimEngine : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim_backend_reset();
        sim_models().stop(sim_models().context);
        req = std::make_unique<link_request>();
        std::memset(req->bytes, 0, sizeof req->bytes);
        ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
        // Every run of these tests compiles its hot blocks where the host can.
        compile(true);
    }

    void TearDown() override {
        compile(false);
        SimTest::TearDown();
    }

    static constexpr sim_code_memory host_code_memory{posix_code_map, posix_code_protect, posix_code_unmap};
    static void compile(bool on) { sim_install_code_memory(core(), on ? host_code_memory : sim_no_code_memory); }

    std::unique_ptr<link_request> req;

    uint8_t request(uint8_t code, uint8_t option = 0, uint32_t address = 0, int space = 0, uint32_t length = 0,
                    int width = 0) {
        link_request_fill(*req, code, option, address, space, length, width);
        sim_backend_request(*req);
        return link_result(*req);
    }
    uint32_t reg_word(int word) {
        EXPECT_EQ(request(link_code_read_registers), link_result_done);
        return get_u32be(link_data(*req) + 4 * word);
    }
    void write_register(int word, uint32_t value) {
        put_u32be(link_data(*req), value);
        EXPECT_EQ(request(link_code_write_register, 0, uint32_t(word) * 4, 0, 4, 4), link_result_done);
    }
    void debugger_write_word(uint32_t address, uint32_t word) {
        put_u32be(link_data(*req), word);
        EXPECT_EQ(request(link_code_write_memory, 0, address, sim_space_memory, 4, 4), link_result_done);
    }
    void step() { ASSERT_EQ(request(link_code_single_step), link_result_done); }
};

// li r3,1 at code_base, then a store of "li r3,2" over it and a branch back:
// the second pass runs the stored instruction, not the decoded one.
TEST_F(SimEngine, CodeWrittenAfterItRanRunsAsWritten) {
    put_words(code_base, {enc_addi(3, 0, 1), enc_stw(5, 6, 0), enc_b(-8)});
    write_register(rw::pc, code_base);
    write_register(5, enc_addi(3, 0, 2));
    write_register(6, code_base);
    step();
    EXPECT_EQ(reg_word(3), 1u);
    step();  // the simulated store over the first instruction
    ASSERT_NE(sim_code_page_of(sim_code(), code_base >> 16), nullptr) << "the page was decoded";
    EXPECT_NE(sim_models().fast.pages[code_base >> 16].write, nullptr)
        << "a page holding decoded code keeps its direct write pointer";
    step();  // back
    step();
    EXPECT_EQ(reg_word(3), 2u) << "a simulated store";

    debugger_write_word(code_base, enc_addi(3, 0, 3));
    write_register(rw::pc, code_base);
    step();
    EXPECT_EQ(reg_word(3), 3u) << "a debugger write";

    put_words(code_base, {enc_addi(3, 0, 4)});  // a block write, as a program load makes
    write_register(rw::pc, code_base);
    step();
    EXPECT_EQ(reg_word(3), 4u) << "a program load";
}

// A halfword store into the lower half of a decoded word changes the
// instruction too (the records of every word the bytes touch are dropped).
TEST_F(SimEngine, APartialStoreIntoAnInstructionIsSeen) {
    put_words(code_base, {enc_addi(3, 0, 0x11), enc_sth(5, 6, 2), enc_b(-8)});
    write_register(rw::pc, code_base);
    write_register(5, 0x22);
    write_register(6, code_base);
    for (int i = 0; i < 4; ++i) step();
    EXPECT_EQ(reg_word(3), 0x22u);
}

// A loop runs from its records: once its page is decoded no instruction of
// it is fetched through the bus (the first fetch gives the page its direct
// pointer, the next two fill the records), and every pass still counts
// (the go's slice, at least 100 instructions, ends where the walks do).
TEST_F(SimEngine, ALoopRunsFromItsDecodedRecords) {
    put_words(code_base, {enc_addi(3, 3, 1), enc_b(-4)});
    write_register(rw::pc, code_base);
    const uint64_t fetches = fetch_counter::count;
    const uint64_t from = sim_eng().instructions;
    ASSERT_EQ(request(link_code_go), link_result_done);
    const uint64_t executed = sim_eng().instructions - from;
    EXPECT_GE(executed, 100u);
    EXPECT_EQ(reg_word(3), uint32_t((executed + 1) / 2)) << "one for each addi";
    EXPECT_LE(fetch_counter::count - fetches, 3u);
}

// The same program with data accesses on a plain page, once on the fast
// paths and once with the direct pages taken away: the same registers, the
// same memory and the same simulated time.
TEST_F(SimEngine, FastPathsChargeTheTimeOfTheFullPath) {
    const uint32_t data = 0x20000;
    const std::initializer_list<uint32_t> program = {
        enc_lwz(4, 6, 0), enc_add(3, 3, 4), enc_stw(3, 6, 4), enc_lbz(7, 6, 5),
        enc_add(3, 3, 7), enc_sth(3, 6, 10), enc_addi(6, 6, 8), enc_b(-28)};
    struct outcome {
        uint32_t r3, r6;
        uint64_t time;
        uint8_t bytes[64];
    };
    // Waits on the code and the data page, so both paths charge more than
    // the one cycle of each instruction.
    target->neighbours.memory_map = [](void*) {
        return std::vector<simul_map_block>{{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 3, 0, false}};
    };
    const sim_model_services original = sim_models();
    auto run = [&](bool fast) {
        sim_model_services m = original;
        if (!fast) m.fast.pages = nullptr;
        sim_install_model_services(m);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        put_words(code_base, program);
        uint8_t seed[64];
        for (int i = 0; i < 64; ++i) seed[i] = uint8_t(i * 37 + 5);
        EXPECT_TRUE(load_bytes(data, seed, sizeof seed));
        write_register(rw::pc, code_base);
        write_register(6, data);
        const uint64_t start = target->time.now;
        EXPECT_EQ(request(link_code_go), link_result_done);
        outcome o{reg_word(3), reg_word(6), target->time.now - start, {}};
        EXPECT_TRUE(peek_bytes(data, o.bytes, sizeof o.bytes));
        return o;
    };
    const outcome full = run(false);
    const outcome fast = run(true);
    EXPECT_EQ(fast.r3, full.r3);
    EXPECT_EQ(fast.r6, full.r6);
    EXPECT_EQ(fast.time, full.time);
    EXPECT_GT(full.time, 100 * target->time.wait_table[1]) << "the waits were charged";
    EXPECT_EQ(std::memcmp(fast.bytes, full.bytes, sizeof full.bytes), 0);
}

// A loop over the end of a code page, the two pages with waits of their
// own: a walk that reaches the page's end stops there, and the next page's
// fetches are charged at its own wait. One slice of the run (100
// instructions) against the full bus path.
TEST_F(SimEngine, AWalkOverThePageEndGoesOnOnTheNextPage) {
    const uint32_t start_pc = 0x10000 - 12;
    const std::initializer_list<uint32_t> program = {enc_addi(3, 3, 1), enc_addi(3, 3, 2), enc_addi(3, 3, 3),
                                                      enc_addi(3, 3, 4), enc_addi(4, 4, 1), enc_b(-20)};
    target->neighbours.memory_map = [](void*) {
        return std::vector<simul_map_block>{{0x0, 0xFFFF, 2, 0, false}, {0x10000, 0x1FFFF, 3, 0, false}};
    };
    struct outcome {
        uint32_t r3, r4, pc;
        uint64_t time;
    };
    const sim_model_services original = sim_models();
    auto run = [&](bool fast) {
        sim_model_services m = original;
        if (!fast) m.fast.pages = nullptr;
        sim_install_model_services(m);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        put_words(start_pc, program);
        write_register(3, 0);
        write_register(4, 0);
        write_register(rw::pc, start_pc);
        const uint64_t start = target->time.now;
        EXPECT_EQ(request(link_code_go), link_result_done);
        return outcome{reg_word(3), reg_word(4), reg_word(rw::pc), target->time.now - start};
    };
    const outcome full = run(false);
    // The records themselves first (no compiled blocks, which would run the
    // words before the page end in their place).
    compile(false);
    const outcome fast = run(true);
    EXPECT_GT(full.r4, 10u) << "the loop crossed the page end many times";
    for (uint32_t key : {0u, 1u}) {
        const sim_code_page* page = sim_code_page_of(sim_code(), key);
        ASSERT_NE(page, nullptr) << "page " << key << " ran from its records";
        EXPECT_TRUE(sim_op_decoded(page->ops[key ? 0 : sim_code_page_words - 1]));
    }
    EXPECT_EQ(fast.r3, full.r3);
    EXPECT_EQ(fast.r4, full.r4);
    EXPECT_EQ(fast.pc, full.pc);
    EXPECT_EQ(fast.time, full.time);
    // A compiled block that reaches the page end stops there as well.
    compile(true);
    const outcome compiled = run(true);
    EXPECT_EQ(compiled.r3, full.r3);
    EXPECT_EQ(compiled.r4, full.r4);
    EXPECT_EQ(compiled.pc, full.pc);
    EXPECT_EQ(compiled.time, full.time);
}

// The plain run (the back-end's loop over decoded pages, with the handlers
// that keep no known masks and no replay checks) against the list handlers
// of the full bus path: every specialised instruction, its record, OE and
// carry forms, taken and untaken branches, each load and store width with
// and without update, and misaligned accesses. The same registers, memory
// and simulated time.
constexpr uint32_t enc_xo(uint32_t xo, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t oe = 0, uint32_t rc = 0) {
    return (31u << 26) | (rt << 21) | (ra << 16) | (rb << 11) | (oe << 10) | (xo << 1) | rc;
}
constexpr uint32_t enc_x(uint32_t xo, uint32_t rs, uint32_t ra, uint32_t rb, uint32_t rc = 0) {
    return (31u << 26) | (rs << 21) | (ra << 16) | (rb << 11) | (xo << 1) | rc;
}
constexpr uint32_t enc_cmp(uint32_t op, uint32_t crf, uint32_t ra, uint32_t imm) {
    return (op << 26) | (crf << 23) | (ra << 16) | (imm & 0xFFFF);
}
constexpr uint32_t enc_mtspr(uint32_t spr, uint32_t rs) {
    return enc_x(467, rs, spr & 31, spr >> 5);
}

TEST_F(SimEngine, PlainRunMatchesTheListHandlers) {
    const uint32_t data = 0x20000;
    // After the CR and XER writers the program keeps CR or XER in memory
    // (mfcr/mfxer r0; stw r0,off(r6)), so a wrong field that a later
    // instruction overwrites still shows.
    auto keep = [](bool xer, uint32_t off) {
        return std::vector<uint32_t>{xer ? enc_x(339, 0, 1, 0) : enc_x(19, 0, 0, 0), enc_d(36, 0, 6, off)};
    };
    std::vector<uint32_t> program = {
        enc_addi(3, 0, 0x1234), enc_d(15, 4, 0, 0x8765), enc_d(24, 4, 4, 0x4321), enc_d(7, 5, 4, uint32_t(-7)),
        enc_d(26, 7, 5, 0xFFFF), enc_d(27, 7, 7, 0x8000), enc_d(28, 7, 8, 0xF0F0)};
    auto add = [&](const std::vector<uint32_t>& words) { program.insert(program.end(), words.begin(), words.end()); };
    add(keep(false, 48));
    add({enc_d(29, 4, 8, 0)});
    add(keep(false, 52));
    add({enc_d(25, 8, 9, 0x1), enc_cmp(11, 1, 4, uint32_t(-5)), enc_cmp(10, 2, 3, 0x1234), enc_x(0, 3 << 2, 4, 5),
         enc_x(32, 4 << 2, 4, 5)});
    add(keep(false, 56));
    add({enc_m(21, 4, 9, 5, 3, 28, 1)});
    add(keep(false, 60));
    add({enc_m(20, 3, 9, 8, 16, 23, 0), enc_m(20, 3, 9, 4, 30, 2, 1)});
    add(keep(false, 64));
    add({enc_xo(266, 10, 4, 5, 0, 1)});
    add(keep(false, 68));
    add({enc_xo(40, 11, 4, 3), enc_xo(104, 12, 4, 0, 0, 1)});
    add(keep(false, 72));
    add({enc_xo(266, 13, 4, 4, 1, 1)});
    add(keep(true, 76));
    add({enc_xo(235, 14, 4, 5, 0, 1)});
    add(keep(false, 80));
    add({enc_xo(235, 14, 14, 5, 1, 0), enc_x(28, 4, 15, 5, 1)});
    add(keep(false, 84));
    add({enc_x(60, 4, 16, 5), enc_x(444, 4, 17, 5, 1)});
    add(keep(false, 88));
    add({enc_x(316, 4, 18, 5), enc_x(124, 4, 19, 5, 1)});
    add(keep(false, 92));
    add({enc_addi(20, 0, 35), enc_x(24, 4, 21, 20), enc_x(536, 4, 22, 20, 1)});
    add(keep(false, 96));
    add({enc_addi(20, 0, 7), enc_x(24, 4, 21, 20, 1)});
    add(keep(false, 100));
    add({enc_x(536, 4, 22, 20), enc_x(824, 4, 23, 4, 1)});
    add(keep(true, 104));
    add(keep(false, 108));
    add({enc_x(824, 3, 24, 0), enc_x(824, 5, 24, 31, 1)});
    add(keep(true, 112));
    add({enc_x(922, 4, 25, 0, 1)});
    add(keep(false, 116));
    add({enc_x(954, 5, 26, 0, 1)});
    add(keep(false, 120));
    // carrying immediates (addic, addic., subfic) and rlwnm.
    add({enc_d(12, 10, 4, uint32_t(-5))});
    add(keep(true, 124));
    add({enc_d(13, 11, 3, 0x7FFF)});
    add(keep(false, 128));
    add(keep(true, 132));
    add({enc_d(8, 12, 4, 0x10)});
    add(keep(true, 136));
    add({enc_m(23, 4, 13, 5, 3, 28, 1)});
    add(keep(false, 140));
    // indexed loads and stores, one halfword at an odd address, one with rA
    // = 0 (into registers nothing below writes again).
    add({enc_addi(20, 0, 8), enc_x(23, 7, 6, 20), enc_x(87, 8, 6, 20), enc_x(279, 9, 6, 20),
         enc_x(151, 4, 6, 20), enc_x(215, 5, 6, 20), enc_addi(20, 0, 5), enc_x(279, 14, 6, 20),
         enc_x(407, 4, 6, 20), enc_x(23, 15, 0, 6)});
    // From offset 144 on, each result goes to a word of its own (CR and
    // XER after the instructions that write them).
    uint32_t off = 144;
    auto keep_reg = [&](uint32_t reg) {
        add({enc_d(36, reg, 6, off)});
        off += 4;
    };
    auto keep_cr = [&] {
        add(keep(false, off));
        off += 4;
    };
    auto keep_xer = [&] {
        add(keep(true, off));
        off += 4;
    };
    // The carrying adders, with a carry out and in: r20 = -1, r21 =
    // 0x80000000, r22 = 7, r23 = -3, r24 = 0.
    add({enc_addi(20, 0, -1), enc_d(15, 21, 0, 0x8000), enc_addi(22, 0, 7), enc_addi(23, 0, -3), enc_addi(24, 0, 0)});
    add({enc_xo(10, 25, 20, 22, 0, 1)});  // addc.
    keep_reg(25), keep_xer(), keep_cr();
    add({enc_xo(138, 26, 22, 23)});  // adde
    keep_reg(26), keep_xer();
    add({enc_xo(202, 27, 21, 0, 0, 1)});  // addze.
    keep_reg(27), keep_cr();
    add({enc_xo(234, 28, 24, 0)});  // addme
    keep_reg(28), keep_xer();
    add({enc_xo(8, 29, 22, 23)});  // subfc
    keep_reg(29), keep_xer();
    add({enc_xo(136, 30, 20, 24, 0, 1)});  // subfe.
    keep_reg(30), keep_xer(), keep_cr();
    add({enc_xo(200, 31, 22, 0), enc_xo(232, 25, 24, 0)});  // subfze, subfme
    keep_reg(31), keep_reg(25), keep_xer();
    // Products, quotients, the undefined quotients (rD kept), counts and
    // shifts.
    add({enc_xo(75, 26, 21, 23), enc_xo(11, 27, 21, 23, 0, 1)});  // mulhw, mulhwu.
    keep_reg(26), keep_reg(27), keep_cr();
    add({enc_xo(491, 28, 23, 22), enc_xo(459, 29, 21, 22), enc_xo(491, 30, 21, 20, 0, 1)});  // divw, divwu, divw.
    keep_reg(28), keep_reg(29), keep_reg(30), keep_cr();
    add({enc_xo(459, 31, 22, 24, 0, 1)});  // divwu. by zero
    keep_reg(31), keep_cr();
    add({enc_x(26, 22, 25, 0, 1)});  // cntlzw.
    keep_reg(25), keep_cr();
    add({enc_x(792, 21, 26, 22, 1)});  // sraw.
    keep_reg(26), keep_xer(), keep_cr();
    add({enc_addi(28, 0, 40), enc_x(792, 23, 27, 28)});  // sraw by 40
    keep_reg(27), keep_xer();
    add({enc_x(284, 22, 29, 23), enc_x(412, 22, 30, 23, 1), enc_x(476, 22, 31, 23)});  // eqv, orc., nand
    keep_reg(29), keep_reg(30), keep_reg(31), keep_cr();
    // CR moves and CR logic, XER moves.
    add({enc_x(144, 23, 0x81 >> 4, (0x81 & 15) << 1)});  // mtcrf 0x81
    keep_cr();
    add({enc_x(144, 21, 0x3C >> 4, (0x3C & 15) << 1), enc_xl(257, 0, 1, 2), enc_xl(449, 5, 31, 4),
         enc_xl(193, 6, 6, 6), enc_xl(225, 7, 8, 9), enc_xl(33, 10, 11, 12), enc_xl(289, 13, 14, 15),
         enc_xl(129, 16, 17, 18), enc_xl(417, 19, 20, 21), enc_xl(0, 7 << 2, 0, 0)});
    keep_cr();
    add({enc_x(19, 25, 0, 0), enc_mtspr(1, 23)});  // mfcr, mtxer
    keep_reg(25), keep_xer();
    add({enc_mtspr(1, 24), enc_x(339, 26, 1, 0)});  // mtxer, mfxer
    keep_reg(26);
    // Indexed loads and stores with update (one halfword off its grid,
    // which takes the full path) and byte-reversed, 400 bytes on from r6.
    add({enc_d(14, 28, 6, 400), enc_addi(20, 0, 8), enc_x(183, 21, 28, 20), enc_x(247, 23, 28, 20),
         enc_x(439, 22, 28, 20), enc_x(662, 21, 28, 20), enc_addi(20, 0, 12), enc_x(918, 23, 28, 20),
         enc_addi(20, 0, -8)});
    add({enc_x(55, 25, 28, 20), enc_x(119, 26, 28, 20), enc_x(311, 27, 28, 20), enc_x(375, 29, 28, 20),
         enc_x(343, 30, 28, 20), enc_x(534, 31, 28, 20)});
    keep_reg(25), keep_reg(26), keep_reg(27), keep_reg(29), keep_reg(30), keep_reg(31), keep_reg(28);
    add({enc_addi(20, 0, 3), enc_x(375, 25, 28, 20), enc_addi(20, 0, 2), enc_x(790, 26, 28, 20),
         enc_addi(20, 0, 1), enc_x(790, 27, 28, 20)});
    keep_reg(25), keep_reg(26), keep_reg(27), keep_reg(28);
    ASSERT_LE(off, 380u) << "the kept words stay below the bytes the indexed stores write";
    add({
        // stores and loads of every width, with update, then off their grid
        enc_d(36, 4, 6, 0), enc_d(37, 5, 6, 4), enc_d(38, 4, 6, 9), enc_d(39, 5, 6, 1), enc_d(44, 4, 6, 2),
        enc_d(45, 5, 6, 4), enc_d(32, 27, 6, 0), enc_d(33, 28, 6, uint32_t(-8)), enc_d(34, 29, 6, 3),
        enc_d(35, 30, 6, 1), enc_d(40, 31, 6, 2), enc_d(41, 27, 6, 2), enc_d(42, 28, 6, 0),
        enc_d(43, 29, 6, uint32_t(-2)), enc_d(32, 30, 6, 1), enc_d(36, 4, 6, 7), enc_d(44, 5, 6, 13),
        enc_d(42, 31, 6, 13),
        // bl over one instruction, a counted loop (bdnz), an untaken bne
        enc_b(8, 0, 1), enc_addi(3, 3, 1000), enc_addi(22, 0, 3), enc_mtspr(9, 22), enc_addi(2, 2, 1),
        enc_bc(16, 0, -4), enc_bc(4, 10, 8), enc_addi(24, 24, 1)});
    // bctr and blr, each over one instruction.
    for (const auto& [spr, xo] : {std::pair{9u, 528u}, std::pair{8u, 16u}}) {
        const uint32_t here = code_base + 4 * uint32_t(program.size());
        program.insert(program.end(), {enc_addi(22, 0, int32_t(here + 16)), enc_mtspr(spr, 22),
                                       enc_xl(xo, 20, 0, 0), enc_addi(3, 3, 77), enc_addi(3, 3, 5)});
    }
    program.push_back(0);  // an empty entry: the run stops there
    struct outcome {
        uint32_t words[39];
        uint64_t time;
        uint8_t bytes[512];
    };
    const sim_model_services original = sim_models();
    auto run = [&](bool fast) {
        sim_model_services m = original;
        if (!fast) m.fast.pages = nullptr;
        sim_install_model_services(m);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        for (size_t k = 0; k < program.size(); ++k) put_words(code_base + 4 * uint32_t(k), {program[k]});
        uint8_t seed[512];
        for (int i = 0; i < 512; ++i) seed[i] = uint8_t(i * 53 + 11);
        EXPECT_TRUE(load_bytes(data, seed, sizeof seed));
        for (int r = 0; r < 32; ++r) write_register(r, 0x1000u * uint32_t(r) + 0x80000001u * uint32_t(r & 1));
        write_register(rw::cr, 0x12345678);
        write_register(rw::xer, 0x80000000u);
        write_register(6, data + 16);
        write_register(rw::pc, code_base);
        const uint64_t start = target->time.now;
        // Twice: the second pass runs every instruction from its record.
        for (int pass = 0; pass < 2; ++pass) {
            write_register(rw::pc, code_base);
            write_register(6, data + 16);
            EXPECT_EQ(request(link_code_go), link_result_done);
            for (int polls = 0; polls < 20; ++polls) {
                EXPECT_EQ(request(link_code_status), link_result_done);
                if (link_data(*req)[0] == 0) break;
            }
        }
        outcome o{};
        for (int w = 0; w < 39; ++w) o.words[w] = reg_word(w);
        o.time = target->time.now - start;
        EXPECT_TRUE(peek_bytes(data, o.bytes, sizeof o.bytes));
        return o;
    };
    const outcome full = run(false);
    const outcome fast = run(true);
    EXPECT_EQ(full.words[rw::pc], code_base + 4 * uint32_t(program.size() - 1)) << "ran to the end";
    EXPECT_EQ(full.words[2], 0x2000u + 6) << "the counted loop ran three times, twice";
    const sim_code_page* page = sim_code_page_of(sim_code(), code_base >> 16);
    ASSERT_NE(page, nullptr);
    const sim_op& first = page->ops[(code_base & 0xFFFF) >> 2];
    EXPECT_TRUE(sim_op_decoded(first));
    EXPECT_FALSE(sim_op_general(first)) << "the records hold the plain run's own handlers";
    for (int w = 0; w < 39; ++w) EXPECT_EQ(fast.words[w], full.words[w]) << "word " << w;
    EXPECT_EQ(fast.time, full.time);
    EXPECT_EQ(std::memcmp(fast.bytes, full.bytes, sizeof full.bytes), 0);
}

// A compare (or andi.) followed by a conditional branch on the CR runs as
// one pair: the compare's record enters the branch's record without a
// dispatch. Each case against the full bus path, with the same registers
// and simulated time: the pair in a loop; the branch entered directly by a
// jump from elsewhere, with a CR field the compare before it did not set;
// the pair across a page end; the branch word replaced by a store after
// the pair ran (the second pass must run the stored instruction).
constexpr uint32_t enc_cmpwi(uint32_t crf, uint32_t ra, int32_t imm) { return enc_cmp(11, crf, ra, uint32_t(imm)); }
constexpr uint32_t enc_andi_dot(uint32_t ra, uint32_t rs, uint32_t imm) { return enc_d(28, rs, ra, imm); }
constexpr uint32_t bo_true = 12, bo_false = 4, bi_lt = 0, bi_eq = 2;

TEST_F(SimEngine, ACompareAndItsBranchRunAsAPairAsTheyWouldApart) {
    struct pair_case {
        const char* what;
        uint32_t start;
        std::vector<uint32_t> program;  // with an empty word that stops
        uint32_t r3, r4, r7;
        uint32_t stop;  // the index of the word where the run stops
    };
    const uint32_t replacement = enc_addi(7, 7, 1);
    const pair_case cases[] = {
        // r3 counts to 10 in a cmpwi/blt loop, then andi. and beq skip an addi
        // on even r3 and a compare and beq of cr1 go round once more: the
        // addi runs for r3 = 11.
        {"a loop",
         code_base,
         {enc_addi(3, 3, 1), enc_cmpwi(0, 3, 10), enc_bc(bo_true, bi_lt, -8), enc_andi_dot(4, 3, 1),
          enc_bc(bo_true, bi_eq, 8), enc_addi(7, 7, 1), enc_cmpwi(1, 7, 0), enc_bc(bo_true, 4 + bi_eq, -28), 0},
         11, 1, 1, 8},
        // The blt of the pair at words 1-2 is entered from word 5 with CR0
        // from the compare of r4 at word 3 (LT): taken, once more round.
        {"the branch entered directly",
         code_base,
         {enc_addi(3, 3, 1), enc_cmpwi(0, 3, 10), enc_bc(bo_true, bi_lt, -8), enc_cmpwi(0, 4, 1), enc_addi(4, 4, 1),
          enc_bc(bo_true, bi_lt, -12), 0},
         11, 2, 0, 6},
        // The compare on the last word of a page, its branch on the next.
        {"over a page end",
         0x10000 - 8,
         {enc_addi(3, 3, 1), enc_cmpwi(0, 3, 5), enc_bc(bo_true, bi_lt, -8), 0},
         5, 0, 0, 3},
        // r3 = 0: the beq is taken to the store, which replaces it (r5) and
        // branches back; the second pass runs addi r7,r7,1 in its place.
        {"the branch overwritten",
         code_base,
         {enc_cmpwi(0, 3, 0), enc_bc(bo_true, bi_eq, 12), enc_addi(7, 7, 16), 0, enc_stw(5, 6, 4), enc_b(-20)},
         0, 0, 17, 3},
    };
    target->neighbours.memory_map = [](void*) {
        return std::vector<simul_map_block>{{0x0, 0xFFFF, 2, 0, false}, {0x10000, 0x1FFFF, 3, 0, false}};
    };
    struct outcome {
        uint32_t r3, r4, r7, cr, pc;
        uint64_t time;
    };
    const sim_model_services original = sim_models();
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&](bool fast) {
            sim_model_services m = original;
            if (!fast) m.fast.pages = nullptr;
            sim_install_model_services(m);
            EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
            for (size_t k = 0; k < c.program.size(); ++k) put_words(c.start + 4 * uint32_t(k), {c.program[k]});
            write_register(5, replacement);
            write_register(6, c.start);
            write_register(rw::pc, c.start);
            const uint64_t start = target->time.now;
            EXPECT_EQ(request(link_code_go), link_result_done);
            return outcome{reg_word(3), reg_word(4), reg_word(7), reg_word(rw::cr), reg_word(rw::pc),
                           target->time.now - start};
        };
        const outcome full = run(false);
        const outcome fast = run(true);
        EXPECT_EQ(full.r3, c.r3);
        EXPECT_EQ(full.r4, c.r4);
        EXPECT_EQ(full.r7, c.r7);
        EXPECT_EQ(full.pc, c.start + 4 * c.stop) << "stopped at the empty word";
        EXPECT_EQ(fast.r3, full.r3);
        EXPECT_EQ(fast.r4, full.r4);
        EXPECT_EQ(fast.r7, full.r7);
        EXPECT_EQ(fast.cr, full.cr);
        EXPECT_EQ(fast.pc, full.pc);
        EXPECT_EQ(fast.time, full.time);
    }
}

// The branch of a pair replaced by a debugger write between two runs.
TEST_F(SimEngine, ADebuggerWriteOverTheBranchOfAPairIsSeen) {
    put_words(code_base, {enc_cmpwi(0, 3, 0), enc_bc(bo_true, bi_eq, 12), enc_addi(7, 7, 16), 0, 0});
    write_register(rw::pc, code_base);
    ASSERT_EQ(request(link_code_go), link_result_done);
    EXPECT_EQ(reg_word(rw::pc), code_base + 16) << "taken";
    debugger_write_word(code_base + 4, enc_addi(7, 7, 1));
    write_register(rw::pc, code_base);
    ASSERT_EQ(request(link_code_go), link_result_done);
    EXPECT_EQ(reg_word(7), 17u);
    EXPECT_EQ(reg_word(rw::pc), code_base + 12);
}

// The decrementer coming due at every point of a loop of pairs and loads
// on pages with waits, between the two words of a pair among them: the
// exception is entered after the same instruction, at the same simulated
// time, as on the full path.
TEST_F(SimEngine, ATimerBetweenTheWordsOfAPairIsTakenAsOnTheFullPath) {
    const uint32_t data = 0x20000;
    const std::initializer_list<uint32_t> program = {
        enc_lwz(4, 6, 0), enc_addi(3, 3, 1), enc_cmpwi(0, 3, 1000), enc_bc(bo_true, bi_lt, 8), 0,
        enc_stw(3, 6, 4), enc_andi_dot(5, 3, 1), enc_bc(bo_false, bi_eq, -28), enc_b(-32)};
    target->neighbours.memory_map = [](void*) {
        return std::vector<simul_map_block>{{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 3, 0, false}};
    };
    struct outcome {
        uint32_t r3, srr0, pc;
        uint64_t time;
    };
    const sim_model_services original = sim_models();
    std::set<uint32_t> entered_before;  // the instructions the exception came before
    for (uint32_t dec = 0; dec < 40; ++dec) {
        SCOPED_TRACE(dec);
        auto run = [&](bool fast) {
            sim_model_services m = original;
            if (!fast) m.fast.pages = nullptr;
            sim_install_model_services(m);
            EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
            put_words(code_base, program);
            write_register(rw::pc, code_base);
            write_register(6, data);
            write_register(rw::msr, msr_ee);
            write_register(rw::dec, dec);
            const uint64_t start = target->time.now;
            EXPECT_EQ(request(link_code_go), link_result_done);
            for (int polls = 0; polls < 50; ++polls) {
                EXPECT_EQ(request(link_code_status), link_result_done);
                if (link_data(*req)[0] == 0) break;
            }
            return outcome{reg_word(3), reg_word(rw::srr0), reg_word(rw::pc), target->time.now - start};
        };
        const outcome full = run(false);
        const outcome fast = run(true);
        EXPECT_EQ(full.pc, 0x900u) << "the decrementer exception was taken";
        EXPECT_EQ(fast.r3, full.r3);
        EXPECT_EQ(fast.srr0, full.srr0);
        EXPECT_EQ(fast.pc, full.pc);
        EXPECT_EQ(fast.time, full.time);
        entered_before.insert(full.srr0);
    }
    EXPECT_TRUE(entered_before.count(code_base + 12)) << "once between cmpwi and blt";
    EXPECT_TRUE(entered_before.count(code_base + 28)) << "once between andi. and bne";
}

// Stores into code a free run has already decoded, in the same run: into
// an instruction behind the store (reached again by a branch within the
// page) and into the instruction right after the store (reached by walking
// on). The second pass runs the stored instruction.
TEST_F(SimEngine, AFreeRunSeesCodeItStoresInto) {
    struct pass_case {
        const char* what;
        std::vector<uint32_t> program;
    };
    const uint32_t x = enc_addi(3, 3, 1), y = enc_addi(3, 3, 16);
    const pass_case cases[] = {
        // r5 = y: the store rewrites the instruction at code_base.
        {"behind", {x, enc_stw(5, 6, 0), enc_bc(16, 0, -8), 0}},
        // r5 = x, then y: the store rewrites the next instruction.
        {"next", {enc_stw(5, 6, 4), x, enc_addi(5, 5, 15), enc_bc(16, 0, -12), 0}},
    };
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
        for (size_t k = 0; k < c.program.size(); ++k) put_words(code_base + 4 * uint32_t(k), {c.program[k]});
        write_register(3, 0);
        write_register(5, std::string(c.what) == "behind" ? y : x);
        write_register(6, code_base);
        write_register(rw::ctr, 2);
        write_register(rw::pc, code_base);
        ASSERT_EQ(request(link_code_go), link_result_done);
        EXPECT_EQ(reg_word(3), 17u) << "x, then y";
        EXPECT_EQ(reg_word(rw::pc), code_base + 4 * uint32_t(c.program.size() - 1)) << "stopped at the end";
    }
}

// A timer that comes due in the middle of a run of decoded records (the
// decrementer, with MSR[EE] set): the fetch that would pass its due time
// goes through the bus, the exception is entered after the same
// instruction, at the same simulated time, as on the full path.
TEST_F(SimEngine, ATimerDueInsideABlockIsTakenAsOnTheFullPath) {
    const uint32_t data = 0x20000;
    const std::initializer_list<uint32_t> program = {
        enc_lwz(4, 6, 0), enc_add(3, 3, 4), enc_stw(3, 6, 4), enc_addi(7, 7, 1), enc_addi(6, 6, 4), enc_b(-20)};
    struct outcome {
        uint32_t r3, r7, srr0, pc;
        uint64_t time;
    };
    target->neighbours.memory_map = [](void*) {
        return std::vector<simul_map_block>{{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 3, 0, false}};
    };
    const sim_model_services original = sim_models();
    auto run = [&](bool fast) {
        sim_model_services m = original;
        if (!fast) m.fast.pages = nullptr;
        sim_install_model_services(m);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        put_words(code_base, program);
        write_register(rw::pc, code_base);
        write_register(6, data);
        write_register(rw::msr, msr_ee);
        write_register(rw::dec, 37);
        const uint64_t start = target->time.now;
        EXPECT_EQ(request(link_code_go), link_result_done);
        for (int polls = 0; polls < 50; ++polls) {
            EXPECT_EQ(request(link_code_status), link_result_done);
            if (link_data(*req)[0] == 0) break;
        }
        return outcome{reg_word(3), reg_word(7), reg_word(rw::srr0), reg_word(rw::pc), target->time.now - start};
    };
    const outcome full = run(false);
    const outcome fast = run(true);
    EXPECT_EQ(full.pc, 0x900u) << "the decrementer exception was taken (the empty word at its vector stops)";
    EXPECT_GT(full.r7, 3u) << "several passes ran first";
    EXPECT_EQ(fast.r3, full.r3);
    EXPECT_EQ(fast.r7, full.r7);
    EXPECT_EQ(fast.srr0, full.srr0);
    EXPECT_EQ(fast.pc, full.pc);
    EXPECT_EQ(fast.time, full.time);
}

// --- compiled blocks ------------------------------------------------------------------------------

// A function on the page after the programs' (bla calls it): r11 += 5.
constexpr uint32_t far_function = 0x11000;

// A random program of the forms the block compiler knows (and a few it
// does not), for runs with and without compiled blocks: a loop of `body`
// words run `passes` times by bdnz, forward branches on random CR bits
// inside it, integer arithmetic, logic, rotates and shifts (by immediate
// and by register), the carrying forms, multiply-high, divide (by zero
// too), CR logic, loads and stores of every width and form on a data page
// (r31 and r29 fixed bases, r29 on the page after it, r30 a base that
// update forms move, r28 an index), byte-reversed ones, some of them misaligned, lmw and stmw (some
// across the data page's end), floating-point
// arithmetic, compares, moves, FPSCR moves, loads and stores of f0-f7,
// calls of short functions (bl, blr, a conditional blr, a function that
// calls another, one on the next page, one after the program's end that
// many calls share, so that its blr goes back to many places) and
// branches through CTR (one a switch whose target moves with a register).
// Registers r3-r12 and r0 take the results; CTR belongs to the loop
// (r24-r26 keep LR and CTR around the calls and the branches through CTR).
// On an AltiVec core the programs also take the vector loads and stores
// of v0-v7 (element, quadword and LRU forms) and a few register forms; on
// an SPE core, which has no classic floating point, the SPE loads and
// stores of every form, indexed and with UIMM (the indexed ones through
// r28, misaligned in some runs), and a few register forms instead of the
// floating-point words. With `system_words`, system words between the
// others (sim_system_word below) and now and then an rfci.
enum class vector_unit : uint8_t { none, altivec, spe };

// The SPRs the system words move, by number: register words alone.
constexpr uint32_t plain_sprs[] = {272, 273, 274, 275, 276, 277, 278, 279, 26, 27, 58, 59, 61, 62};

// A system word of a random program (or a few), from its own stream:
// the barriers, touches and cache-block words (through r31 and r28), mfmsr,
// mtmsr of the MSR with EE or ME flipped (now and then PR: the next
// privileged word takes the program interrupt), wrteei and wrtee on a
// Book E core (the SPE's), moves to and from SPRG0-7, SRR0/1, CSRR0/1,
// DEAR and ESR, mfspr PVR, and the time base by mftb, mftbu and mfspr.
// r23 carries the MSR's new value.
void sim_system_word(std::mt19937& stream, std::vector<uint32_t>& p, bool booke) {
    auto pick = [&](uint32_t n) { return uint32_t(stream() % n); };
    auto rd = [&]() { return 3 + pick(10); };
    switch (pick(booke ? 14 : 12)) {
    case 0: p.push_back(enc_x(598, pick(2), 0, 0)); break;  // sync, lwsync
    case 1: p.push_back(enc_xl(150, 0, 0, 0)); break;        // isync
    case 2: p.push_back(enc_x(854, 0, 0, 0)); break;         // eieio
    case 3: {
        // dcbt dcbtst dcbst dcbf dcbi icbi dcbz
        const uint32_t xo[] = {278, 246, 54, 86, 470, 982, 1014};
        p.push_back(enc_x(xo[pick(7)], 0, 31, 28));
        break;
    }
    case 4:
    case 5: p.push_back(enc_x(83, rd(), 0, 0)); break;  // mfmsr
    case 6: {
        // mfmsr r23; xori r23,r23,bit; mtmsr r23
        const uint32_t bit = pick(6) == 0 ? 0x4000u : pick(3) == 0 ? 0x1000u : 0x8000u;
        p.push_back(enc_x(83, 23, 0, 0));
        p.push_back(enc_d(26, 23, 23, bit));
        p.push_back(enc_x(146, 23, 0, 0));
        break;
    }
    case 7:
    case 8: p.push_back(enc_mtspr(plain_sprs[pick(14)], rd())); break;
    case 9: {
        const uint32_t spr = pick(8) == 0 ? 287 : plain_sprs[pick(14)];
        p.push_back(enc_x(339, rd(), spr & 31, spr >> 5));  // mfspr
        break;
    }
    case 10:
    case 11: {
        // mftb mftbu, mfspr TBL TBU
        const uint32_t tb = 12 + pick(2);
        p.push_back(enc_x(pick(2) ? 371 : 339, rd(), tb, 8));
        break;
    }
    case 12: p.push_back(enc_x(163, 0, 0, 0) | (pick(2) << 15)); break;  // wrteei
    default: p.push_back(enc_x(131, rd(), 0, 0)); break;                 // wrtee
    }
}

std::vector<uint32_t> random_program(uint32_t seed, int body, int passes, vector_unit unit = vector_unit::none,
                                     bool system_words = false) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto rd = [&]() { return pick(11) == 0 ? 0u : 3 + pick(10); };
    auto rs = [&]() { return pick(12) == 0 ? 0u : 3 + pick(10); };
    auto imm = [&]() { return pick(4) == 0 ? uint32_t(rng()) & 0xFFFF : pick(2) ? pick(16) : uint32_t(-int32_t(pick(16))); };
    auto rc = [&]() { return pick(3) == 0 ? 1u : 0u; };
    // An offset on the data page from a base at its middle: aligned to the
    // width but one time in twenty.
    auto offset = [&](uint32_t width) {
        int32_t off = int32_t(pick(64)) * 4 - 128;
        if (pick(20) == 0) off += 1 + int32_t(pick(width));
        return uint32_t(off);
    };
    std::vector<uint32_t> p;
    // Where the forward branches land: none inside a call or a branch
    // through CTR, which would run a return or a CTR restore of another
    // pass (and so loop for ever).
    std::vector<size_t> targets;
    auto lands_inside = [&](size_t length) {
        for (size_t t : targets)
            if (t > p.size() && t < p.size() + length) return true;
        return false;
    };
    // The prologue: the loop count (r27) and the bases.
    p.push_back(enc_addi(27, 0, passes));
    p.push_back(enc_mtspr(9, 27));
    // The calls of the shared function, whose address is known at the end.
    std::vector<size_t> shared_calls;
    // The system words, from a stream of their own (the programs of each
    // seed keep their shape otherwise).
    std::mt19937 system_stream(seed ^ 0x5C5Cu);
    auto system = [&](uint32_t n) { return uint32_t(system_stream() % n); };
    // The compares right before a branch on their field, from a stream of
    // their own too.
    std::mt19937 pair_stream(seed ^ 0xC3A5u);
    auto pair = [&](uint32_t n) { return uint32_t(pair_stream() % n); };
    // The words between such a compare and its branch (in half of the
    // pairs none), from a stream of their own: integer words and loads and
    // stores on the data page (some misaligned: the block leaves before
    // them) on r3-r12 at random, and in a third of them one word that
    // spoils the pair: one that writes the compare's register or the
    // record form's result (`read`: by nor, which moves it out of its
    // class of negative, positive and zero), flips XER[SO] (mfxer, xoris,
    // mtxer), reads CR (mfcr) or writes it (a compare of another field, a
    // record form).
    std::mt19937 gap_stream(seed ^ 0x6A09u);
    auto gap = [&](uint32_t n) { return uint32_t(gap_stream() % n); };
    auto gap_words = [&](std::vector<uint32_t>& out, uint32_t read) {
        const uint32_t count = gap(2) ? 0 : 1 + gap(4);
        const uint32_t spoiled = count && gap(3) == 0 ? gap(count) : count;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t d = 3 + gap(10), x = 3 + gap(10);
            if (k == spoiled) {
                switch (gap(5)) {
                case 0: out.push_back(enc_x(124, read, read, read)); break;  // nor
                case 1:
                    out.push_back(enc_x(339, d, 1, 0));           // mfxer
                    out.push_back(enc_d(27, d, d, 0x8000));       // xoris
                    out.push_back(enc_mtspr(1, d));
                    break;
                case 2: out.push_back(enc_x(19, d, 0, 0)); break;  // mfcr
                case 3: out.push_back(enc_cmp(10 + gap(2), gap(8), x, gap(4))); break;
                default: out.push_back(enc_d(28, x, d, gap(16))); break;  // andi.
                }
                continue;
            }
            const uint32_t base = gap(2) ? 31 : 29;
            const uint32_t off = uint32_t(int32_t(gap(64)) * 4 - 128) + (gap(4) == 0 ? 1 + gap(3) : 0);
            switch (gap(8)) {
            case 0: out.push_back(enc_addi(d, x, int32_t(gap(64)) - 32)); break;
            case 1: out.push_back(enc_m(21, x, d, gap(32), gap(32), gap(32), 0)); break;  // rlwinm
            case 2: out.push_back(enc_x(gap(2) ? 316 : 444, x, d, 3 + gap(10))); break;  // xor or
            case 3: out.push_back(enc_d(gap(2) ? 32 : 40, d, base, off)); break;         // lwz lha
            case 4: out.push_back(enc_d(gap(2) ? 36 : 38, x, base, off)); break;         // stw stb
            case 5: out.push_back(enc_x(gap(2) ? 23 : 151, d, 31, 28)); break;           // lwzx stwx
            case 6: out.push_back(enc_d(12, d, x, gap(16))); break;                      // addic (CA alone)
            default: out.push_back(enc_xo(266, d, x, 3 + gap(10))); break;               // add
            }
        }
    };
    std::mt19937 system_word_stream(seed ^ 0x5157u);
    // Seven words that return from interrupt (`xl`: 50 rfi, 51 rfci) to the
    // word after them: the save/restore pair (`save0`, `save1`) that word's
    // address and MSR as it is, and an add of registers from `draw` that the
    // block compiles before the return.
    auto return_to_next = [&](uint32_t save0, uint32_t save1, uint32_t xl, auto draw) {
        const uint32_t after = code_base + 4 * uint32_t(p.size() + 7);
        p.push_back(enc_d(15, 25, 0, after >> 16));      // lis r25
        p.push_back(enc_d(24, 25, 25, after & 0xFFFF));  // ori r25,r25
        p.push_back(enc_mtspr(save0, 25));
        p.push_back(enc_x(83, 24, 0, 0));  // mfmsr r24
        p.push_back(enc_mtspr(save1, 24));
        p.push_back(enc_xo(266, 3 + draw(10), 3 + draw(10), 3 + draw(10), 0, 0));
        p.push_back(enc_xl(xl, 0, 0, 0));
    };
    for (int i = 0; i < body; ++i) {
        const int left = body - i - 1;
        if (system_words && system_word_stream() % 4 == 0)
            sim_system_word(system_word_stream, p, unit == vector_unit::spe);
        if (system_words && left > 6 && !lands_inside(7) && system_word_stream() % 16 == 0) {
            return_to_next(58, 59, 51, [&](uint32_t n) { return uint32_t(system_word_stream() % n); });  // CSRR0/1, rfci
            continue;
        }
        if (left > 8 && !lands_inside(15) && pair(5) == 0) {
            // A compare (cmpi, cmpli, cmp, cmpl on a field, or a record
            // form's CR0) and then, after the words of gap_words, a branch
            // on one of its field's bits, if true or if false: forward, a conditional return from a call,
            // or a conditional bcctr to the word after it. A register set
            // just before against an immediate one below, equal to or one
            // above it (signed or not) gives every outcome; a register
            // against itself is equal. After it, now and then, the same
            // field compared again (the first compare's field unread on the
            // way on) or CR read by mfcr.
            const uint32_t field = pair(8);
            const uint32_t r = 3 + pair(10);
            uint32_t cr_field_of = field;
            uint32_t read = r;  // what the field is made from
            switch (pair(4)) {
            case 0: {
                const int32_t v = int32_t(pair(5)) - 2;
                p.push_back(enc_addi(r, 0, v));
                p.push_back(enc_cmp(10 + pair(2), field, r, uint32_t(v + int32_t(pair(3)) - 1) & 0xFFFF));
                break;
            }
            case 1: p.push_back(enc_cmp(10 + pair(2), field, r, pair(4))); break;
            case 2: {
                const uint32_t b = pair(3) == 0 ? r : 3 + pair(10);
                p.push_back(enc_x(pair(2) ? 32 : 0, field << 2, r, b));
                break;
            }
            default: {
                // add. and. rlwinm. (CR0)
                const uint32_t d = 3 + pair(10), b = 3 + pair(10);
                const uint32_t form = pair(3);
                if (form == 0) p.push_back(enc_xo(266, d, r, b, 0, 1));
                else if (form == 1) p.push_back(enc_x(28, r, d, b, 1));
                else p.push_back(enc_m(21, r, d, pair(32), pair(32), pair(32), 1));
                cr_field_of = 0;
                read = d;
                break;
            }
            }
            const uint32_t bo = pair(2) ? 12 : 4;
            const uint32_t bi = 4 * cr_field_of + (pair(12) == 0 ? 3 : pair(3));  // SO now and then
            const uint32_t way = pair(6);
            std::vector<uint32_t> between;
            gap_words(between, read);
            const uint32_t apart = uint32_t(between.size());
            if (way == 0) {
                // bl f; b over; f: the compare's branch bclr; addi; blr; over:
                // (the compare and the words after it moved into the function)
                const uint32_t compare = p.back();
                p.pop_back();
                p.push_back(enc_b(8, 0, 1));
                p.push_back(enc_b(int32_t(20 + 4 * apart)));
                p.push_back(compare);
                p.insert(p.end(), between.begin(), between.end());
                p.push_back(enc_xl(16, bo, bi, 0));
                p.push_back(enc_addi(rd(), rs(), int32_t(int16_t(imm()))));
                p.push_back(enc_xl(16, 20, 0, 0));
            } else if (way == 1) {
                // mfctr r26; lis/ori r25 the word after the bcctr; mtctr r25;
                // the compare; bcctr; mtctr r26
                const uint32_t compare = p.back();
                p.pop_back();
                const uint32_t target = code_base + 4 * uint32_t(p.size() + 6 + apart);
                p.push_back(enc_x(339, 26, 9, 0));
                p.push_back(enc_d(15, 25, 0, target >> 16));
                p.push_back(enc_d(24, 25, 25, target & 0xFFFF));
                p.push_back(enc_mtspr(9, 25));
                p.push_back(compare);
                p.insert(p.end(), between.begin(), between.end());
                p.push_back(enc_xl(528, bo, bi, 0));
                p.push_back(enc_mtspr(9, 26));
            } else {
                p.insert(p.end(), between.begin(), between.end());
                const uint32_t k = 2 + pair(3);
                targets.push_back(p.size() + k);
                p.push_back(enc_bc(bo, bi, int32_t(4 * k)));
            }
            if (const uint32_t after = pair(3); after == 0)
                p.push_back(enc_cmp(10 + pair(2), cr_field_of, 3 + pair(10), pair(4)));
            else if (after == 1)
                p.push_back(enc_x(19, rd(), 0, 0));  // mfcr
            continue;
        }
        if (left > 6 && !lands_inside(7) && system(12) == 0) {
            return_to_next(26, 27, 50, system);  // SRR0/1, rfi
            continue;
        }
        uint32_t form = pick(unit == vector_unit::none ? 48 : 52);
        if (unit == vector_unit::spe && form >= 35 && form <= 40) form = 48 + form % 4;
        switch (form) {
        case 0: p.push_back(enc_addi(rd(), rs(), int32_t(int16_t(imm())))); break;
        case 1: p.push_back(enc_d(15, rd(), rs(), imm())); break;                   // addis
        case 2: p.push_back(enc_d(7, rd(), rs(), imm())); break;                    // mulli
        case 3: p.push_back(enc_d(24 + pick(4), rs(), rd(), imm())); break;         // ori oris xori xoris
        case 4: p.push_back(enc_d(28 + pick(2), rs(), rd(), imm())); break;         // andi. andis.
        case 5: p.push_back(enc_d(12 + pick(2), rd(), rs(), imm())); break;         // addic addic.
        case 6: p.push_back(enc_d(8, rd(), rs(), imm())); break;                    // subfic
        case 7: p.push_back(enc_cmp(10 + pick(2), pick(8), rs(), imm())); break;    // cmpli cmpi
        case 8: p.push_back(enc_x(pick(2) ? 32 : 0, pick(8) << 2, rs(), rs())); break;  // cmpl cmp
        case 9: p.push_back(enc_m(21, rs(), rd(), pick(32), pick(32), pick(32), rc())); break;  // rlwinm
        case 10: p.push_back(enc_m(20, rs(), rd(), pick(32), pick(32), pick(32), rc())); break; // rlwimi
        case 11: {
            const uint32_t xo[] = {266, 40, 104, 235, 28, 60, 444, 316, 124, 284, 412, 476, 24, 536, 10, 138};
            const uint32_t x = xo[pick(16)];
            // add subf neg mullw; and andc or xor nor eqv orc nand; slw srw; addc adde (no record of their own)
            if (x == 266 || x == 40 || x == 104 || x == 235 || x == 10 || x == 138)
                p.push_back(enc_xo(x, rd(), rs(), x == 104 ? 0 : rs(), 0, rc()));
            else
                p.push_back(enc_x(x, rs(), rd(), rs(), rc()));
            break;
        }
        case 12: p.push_back(enc_x(444, 0, rd(), 0) | (rs() << 21) | (0u << 11)); break;  // or rA,rS,r0
        case 13: {
            const uint32_t r = rs();
            p.push_back(enc_x(444, r, rd(), r));  // mr
            break;
        }
        case 14: p.push_back(enc_x(824, rs(), rd(), pick(32), rc())); break;  // srawi
        case 15: p.push_back(enc_x(pick(2) ? 954 : 922, rs(), rd(), 0, rc())); break;  // extsb extsh
        case 16: {
            const uint32_t spr = pick(2) ? 1 : 8;  // XER, LR
            if (pick(2))
                p.push_back(enc_mtspr(spr, rs()));
            else
                p.push_back(enc_x(339, rd(), spr & 31, spr >> 5));  // mfspr
            break;
        }
        case 17: p.push_back(enc_x(339, rd(), 9, 0)); break;  // mfctr
        case 18: p.push_back(enc_x(19, rd(), 0, 0)); break;   // mfcr
        case 19: p.push_back(enc_x(144, rs(), 0, 0) | (pick(256) << 12)); break;  // mtcrf
        case 20:
        case 21: {
            const uint32_t ops[] = {32, 34, 40, 42};  // lwz lbz lhz lha
            const uint32_t op = ops[pick(4)];
            const uint32_t width = op == 32 ? 4 : op == 34 ? 1 : 2;
            if (pick(4) == 0)
                p.push_back(enc_d(op + 1, rd() | 0u, 30, offset(width) & 0xF)); // update on r30 (rD never r30)
            else
                p.push_back(enc_d(op, rd(), pick(2) ? 31 : 29, offset(width)));
            break;
        }
        case 22:
        case 23: {
            const uint32_t ops[] = {36, 38, 44};  // stw stb sth
            const uint32_t op = ops[pick(3)];
            const uint32_t width = op == 36 ? 4 : op == 38 ? 1 : 2;
            if (pick(4) == 0)
                p.push_back(enc_d(op + 1, rs(), 30, offset(width) & 0xF));
            else
                p.push_back(enc_d(op, rs(), pick(2) ? 31 : 29, offset(width)));
            break;
        }
        case 24: {
            // lwzx lbzx lhzx lhax stwx stbx sthx, and their update forms on r30
            const uint32_t xo[] = {23, 87, 279, 343, 151, 215, 407};
            const uint32_t x = xo[pick(7)];
            const bool update = pick(4) == 0;
            const bool store = x == 151 || x == 215 || x == 407;
            p.push_back(enc_x(update ? x + 32 : x, store ? rs() : rd(), update ? 30 : 31, 28));
            break;
        }
        case 25:
            if (left > 3) {
                // A forward conditional branch on a random CR bit.
                const uint32_t k = 2 + pick(3);
                targets.push_back(p.size() + k);
                p.push_back(enc_bc(pick(2) ? 12 : 4, pick(32), int32_t(4 * k)));
                break;
            }
            [[fallthrough]];
        case 26:
            if (left > 3) {
                const uint32_t k = 1 + pick(3);
                targets.push_back(p.size() + k);
                p.push_back(enc_b(int32_t(4 * k)));
                break;
            }
            [[fallthrough]];
        case 27: p.push_back(enc_x(pick(2) ? 8 : 136, rd(), rs(), rs(), rc())); break;  // subfc subfe
        case 28: p.push_back(enc_d(14, rd(), 0, imm())); break;  // li
        case 31: {
            // sraw rlwnm cntlzw mulhw mulhwu divw divwu, with and without Rc
            switch (pick(7)) {
            case 0: p.push_back(enc_x(792, rs(), rd(), rs(), rc())); break;
            case 1: p.push_back(enc_m(23, rs(), rd(), rs(), pick(32), pick(32), rc())); break;
            case 2: p.push_back(enc_x(26, rs(), rd(), 0, rc())); break;
            case 3: p.push_back(enc_xo(pick(2) ? 75 : 11, rd(), rs(), rs(), 0, rc())); break;
            case 4: {
                // 0x80000000 / -1, which leaves rD as it was for divw.
                const uint32_t a = 3 + pick(5), b = 8 + pick(5);
                p.push_back(enc_d(15, a, 0, 0x8000));  // lis
                p.push_back(enc_d(14, b, 0, 0xFFFF));  // li -1
                p.push_back(enc_xo(pick(2) ? 491 : 459, rd(), a, b, 0, rc()));
                break;
            }
            default: {
                // A divisor of 0 now and then (r0 may be 0 from a li).
                const uint32_t b = pick(4) == 0 ? 0u : rs();
                p.push_back(enc_xo(pick(2) ? 491 : 459, rd(), rs(), b, 0, rc()));
                break;
            }
            }
            break;
        }
        case 32: {
            // addze addme subfze subfme
            const uint32_t xo[] = {202, 234, 200, 232};
            p.push_back(enc_xo(xo[pick(4)], rd(), rs(), 0, 0, rc()));
            break;
        }
        case 33: {
            // CR logic and mcrf
            const uint32_t xo[] = {257, 449, 193, 225, 33, 289, 129, 417};
            if (pick(5) == 0)
                p.push_back(enc_xl(0, pick(8) << 2, pick(8) << 2, 0));
            else
                p.push_back(enc_xl(xo[pick(8)], pick(32), pick(32), pick(32)));
            break;
        }
        case 34: {
            // lwbrx lhbrx stwbrx sthbrx
            const uint32_t xo[] = {534, 790, 662, 918};
            const uint32_t x = xo[pick(4)];
            p.push_back(enc_x(x, x == 662 || x == 918 ? rs() : rd(), 31, 28));
            break;
        }
        case 35:
        case 36: {
            // Floating-point arithmetic on f0-f7: A-forms of both opcodes,
            // frsp, fctiw, fctiwz, fsel
            const uint32_t xo[] = {18, 20, 21, 25, 28, 29, 30, 31, 12, 14, 15, 23};
            const uint32_t x = xo[pick(12)];
            const uint32_t op = x >= 18 && x != 23 && pick(2) ? 59u : 63u;
            p.push_back((op << 26) | (pick(8) << 21) | (pick(8) << 16) | (pick(8) << 11) | (pick(8) << 6) |
                        (x << 1) | rc());
            break;
        }
        case 37: {
            // fcmpu fcmpo fneg fmr fnabs fabs mffs mtfsf mcrfs mtfsb0/1 of FPSCR[RN]
            const uint32_t f = 63u << 26;
            switch (pick(6)) {
            case 0: p.push_back(f | (pick(8) << 23) | (pick(8) << 16) | (pick(8) << 11) | (pick(2) ? 0u : 64u)); break;
            case 1: {
                const uint32_t xo[] = {40, 72, 136, 264};
                p.push_back(f | (pick(8) << 21) | (pick(8) << 11) | (xo[pick(4)] << 1) | rc());
                break;
            }
            case 2: p.push_back(f | (pick(8) << 21) | (583u << 1) | rc()); break;
            case 3: p.push_back(f | (pick(256) << 17) | (pick(8) << 11) | (711u << 1) | rc()); break;
            case 4: p.push_back(f | (pick(8) << 23) | (pick(8) << 18) | (64u << 1)); break;
            default: p.push_back(f | ((30 + pick(2)) << 21) | ((pick(2) ? 38u : 70u) << 1)); break;
            }
            break;
        }
        case 38:
        case 39: {
            // lfs lfsu lfd lfdu stfs stfsu stfd stfdu: the bases as for the
            // integer forms, doubles 8-aligned but one time in ten
            const uint32_t op = 48 + pick(8);
            const uint32_t width = (op & 2) ? 8 : 4;
            uint32_t off = uint32_t(int32_t(pick(32)) * 8 - 128);
            if (pick(10) == 0) off += 4;
            if (pick(20) == 0) off += 1;
            if (op & 1)
                p.push_back(enc_d(op, pick(8), 30, off & 0x1F8));
            else
                p.push_back(enc_d(op, pick(8), pick(2) ? 31 : 29, off));
            (void)width;
            break;
        }
        case 40: {
            // lfsx lfsux lfdx lfdux stfsx stfsux stfdx stfdux
            const uint32_t x = 535 + 32 * pick(8);
            const bool update = ((x - 535) / 32) & 1;
            p.push_back(enc_x(x, pick(8), update ? 30 : 31, 28));
            break;
        }
        case 45:
            shared_calls.push_back(p.size());
            p.push_back(enc_b(0, 0, 1));
            break;
        case 46:
            if (!lands_inside(72)) {
                // A switch: mfctr r26; r25 = (rS & 3) * 64 + the table
                // (r24); mtctr r25; bctr; four cases 64 bytes apart (so
                // that their addresses differ only in high bits), each an
                // addi and a branch past them; mtctr r26.
                const uint32_t r = rs();
                const uint32_t table = code_base + 4 * uint32_t(p.size() + 7);
                p.push_back(enc_x(339, 26, 9, 0));
                p.push_back(enc_m(21, r, 25, 6, 24, 25, 0));
                p.push_back(enc_d(15, 24, 0, table >> 16));
                p.push_back(enc_d(24, 24, 24, table & 0xFFFF));
                p.push_back(enc_xo(266, 25, 25, 24, 0, 0));
                p.push_back(enc_mtspr(9, 25));
                p.push_back(enc_xl(528, 20, 0, 0));
                for (int k = 0; k < 4; ++k) {
                    p.push_back(enc_addi(rd(), rs(), int32_t(int16_t(imm()))));
                    p.push_back(enc_b(4 * (64 - 16 * k - 1)));
                    p.insert(p.end(), 14, 0);
                }
                p.push_back(enc_mtspr(9, 26));
                break;
            }
            [[fallthrough]];
        case 44:
            // A call of the function on the next page (far_function), which
            // returns there: the branches off the page both ways.
            p.push_back(enc_b(int32_t(far_function), 1, 1));
            break;
        case 41:
            if (left > 6 && !lands_inside(6)) {
                // A call whose return is conditional on a CR bit: bl f; b over;
                // f: addi; bclr BO,BI; addi; blr; over:
                p.push_back(enc_b(8, 0, 1));
                p.push_back(enc_b(20));
                p.push_back(enc_addi(rd(), rs(), int32_t(int16_t(imm()))));
                p.push_back(enc_xl(16, pick(2) ? 12 : 4, pick(32), 0));
                p.push_back(enc_addi(rd(), rs(), int32_t(int16_t(imm()))));
                p.push_back(enc_xl(16, 20, 0, 0));
                break;
            }
            [[fallthrough]];
        case 42:
            if (left > 6 && !lands_inside(6)) {
                // A branch through CTR to the word after it, the loop's CTR
                // kept in r26: mfctr r26; lis/ori r25; mtctr r25; bcctr (always,
                // on a CR bit, or linking); mtctr r26.
                const uint32_t target = code_base + 4 * uint32_t(p.size() + 5);
                p.push_back(enc_x(339, 26, 9, 0));
                p.push_back(enc_d(15, 25, 0, target >> 16));
                p.push_back(enc_d(24, 25, 25, target & 0xFFFF));
                p.push_back(enc_mtspr(9, 25));
                const uint32_t bo = pick(3) == 0 ? (pick(2) ? 12u : 4u) : 20u;
                p.push_back(enc_xl(528, bo, pick(32), 0, pick(3) == 0 ? 1u : 0u));
                p.push_back(enc_mtspr(9, 26));
                break;
            }
            [[fallthrough]];
        case 43:
            if (left > 4 && !lands_inside(8)) {
                // A call of a function that calls another: the block follows
                // both bl and the blr back (f: mflr r24; bl g; mtlr r24; blr).
                p.push_back(enc_b(8, 0, 1));
                p.push_back(enc_b(28));
                p.push_back(enc_x(339, 24, 8, 0));
                p.push_back(enc_b(12, 0, 1));
                p.push_back(enc_mtspr(8, 24));
                p.push_back(enc_xl(16, 20, 0, 0));
                p.push_back(enc_addi(rd(), rs(), int32_t(int16_t(imm()))));
                p.push_back(enc_xl(16, 20, 0, 0));
                break;
            }
            [[fallthrough]];
        case 29:
            if (lands_inside(4)) {
                p.push_back(enc_xo(266, rd(), rs(), rs(), 0, rc()));
                break;
            }
            // A call of a two-word function: bl over a branch past it.
            p.push_back(enc_b(8, 0, 1));
            p.push_back(enc_b(12));
            p.push_back(enc_addi(rd(), rs(), int32_t(int16_t(imm()))));
            p.push_back(enc_xl(16, 20, 0, 0));  // blr
            break;
        case 47: {
            // lmw or stmw from r3-r12 or r20-r31 to r31 at a base, now and
            // then across the data page's end or misaligned; after an lmw
            // the bases it took are set again.
            const bool load = pick(2) != 0;
            const uint32_t first = pick(3) == 0 ? 20 + pick(12) : 3 + pick(10);
            uint32_t base = pick(2) ? 31 : 29, off = offset(4);
            if (pick(4) == 0) {
                base = 31;  // r31 + 0x7FFC is the data page's last word
                off = 0x7FFC - 4 * pick(16) + (pick(10) == 0 ? 2 : 0);
            }
            p.push_back(enc_d(load ? 46 : 47, first, base, off));
            if (!load) break;
            const uint32_t bases[][3] = {{28, 0, 4 * pick(64)}, {29, 3, 0x9000}, {30, 2, 0xA000}, {31, 2, 0x8000}};
            for (const auto& b : bases) {
                if (b[0] < first) continue;
                if (b[1] == 0) {
                    p.push_back(enc_d(14, b[0], 0, b[2]));  // li
                } else {
                    p.push_back(enc_d(15, b[0], 0, b[1]));     // lis
                    p.push_back(enc_d(24, b[0], b[0], b[2]));  // ori
                }
            }
            break;
        }
        case 48:
        case 49:
        case 50:
        case 51: {
            // The bases of a vector access: (0, r31), (r31, r28), (r29, r28).
            const uint32_t base = pick(3);
            const uint32_t ra = base == 0 ? 0 : base == 1 ? 31 : 29, rb = base == 0 ? 31 : 28;
            if (unit == vector_unit::altivec) {
                if (pick(6) == 0) {
                    // vaddubm or vxor of v0-v7
                    p.push_back((4u << 26) | (pick(8) << 21) | (pick(8) << 16) | (pick(8) << 11) |
                                (pick(2) ? 0u : 1220u));
                    break;
                }
                // lvebx lvehx lvewx stvebx stvehx stvewx lvx lvxl stvx stvxl
                const uint32_t xo[] = {7, 39, 71, 135, 167, 199, 103, 359, 231, 487};
                p.push_back(enc_x(xo[pick(10)], pick(8), ra, rb));
                break;
            }
            if (pick(6) == 0) {
                // evaddw evxor evmergehi
                const uint32_t xo[] = {0x200, 0x216, 0x22C};
                p.push_back((4u << 26) | (rd() << 21) | (rs() << 16) | (rs() << 11) | xo[pick(3)]);
                break;
            }
            // evlddx evldwx evldhx evlhhesplatx evlhhousplatx evlhhossplatx
            // evlwhex evlwhoux evlwhosx evlwwsplatx evlwhsplatx evstddx
            // evstdwx evstdhx evstwhex evstwhox evstwwex evstwwox; the
            // UIMM forms one more (rA 0 only for a load)
            const uint32_t xo[] = {0x300, 0x302, 0x304, 0x308, 0x30C, 0x30E, 0x310, 0x314, 0x316,
                                   0x318, 0x31C, 0x320, 0x322, 0x324, 0x330, 0x334, 0x338, 0x33C};
            const uint32_t x = xo[pick(18)];
            const bool store = x >= 0x320;
            if (pick(2)) {
                const uint32_t uimm_base = !store && pick(6) == 0 ? 0 : pick(2) ? 31 : 29;
                p.push_back((4u << 26) | ((store ? rs() : rd()) << 21) | (uimm_base << 16) | (pick(32) << 11) | x | 1);
            } else {
                p.push_back((4u << 26) | ((store ? rs() : rd()) << 21) | (ra << 16) | (rb << 11) | x);
            }
            break;
        }
        default: p.push_back(enc_xo(266, rd(), rs(), rs(), 0, rc())); break;
        }
    }
    // Back to the body's first word while CTR lasts, then the empty word.
    p.push_back(enc_bc(16, 0, -4 * (int32_t(p.size()) - 2)));
    p.push_back(0);
    // The shared function: r12 += 3.
    for (size_t at : shared_calls) p[at] = enc_b(4 * int32_t(p.size() - at), 0, 1);
    p.push_back(enc_addi(12, 12, 3));
    p.push_back(enc_xl(16, 20, 0, 0));
    return p;
}

// A short loop back to its first word by bdnz over few words (r3-r5, r30
// that update forms and an addi move, r31 a fixed base, CTR, CR and XER),
// so that its block holds all of them in host registers from pass to
// pass: words written before any read of them (li), record and carrying
// forms, compares, loads and stores through both bases, those through r30
// misaligned in the passes after an addi of 2 moved it. A wide loop
// (`wide`) has more words (r3-r14) than the block has host registers, so
// its block is cut into segments and its words go back to the register
// file at each branch back.
std::vector<uint32_t> tight_loop_program(uint32_t seed, bool wide = false) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto r = [&]() { return 3 + pick(wide ? 12 : 3); };
    auto offset = [&]() { return uint32_t(int32_t(pick(64)) * 4 - 128); };
    std::vector<uint32_t> p;
    p.push_back(enc_addi(27, 0, int32_t(3 + pick(60))));
    p.push_back(enc_mtspr(9, 27));
    const size_t loop = p.size();
    const int body = wide ? 12 + int(pick(24)) : 2 + int(pick(9));
    for (int i = 0; i < body; ++i) {
        switch (pick(12)) {
        case 0: p.push_back(enc_addi(r(), 0, int32_t(int16_t(rng())))); break;              // li
        case 1: p.push_back(enc_xo(266, r(), r(), r(), 0, pick(2))); break;                 // add
        case 2: p.push_back(enc_xo(40, r(), r(), r(), 0, pick(2))); break;                  // subf
        case 3: p.push_back(enc_x(316, r(), r(), r(), pick(2))); break;                     // xor
        case 4: p.push_back(enc_d(12, r(), r(), rng())); break;                             // addic
        case 5: p.push_back(enc_xo(138, r(), r(), r())); break;                             // adde
        case 6: p.push_back(enc_m(21, r(), r(), pick(32), pick(32), pick(32), pick(2))); break;  // rlwinm
        case 7: p.push_back(enc_x(0, 4 * pick(2), r(), r())); break;                        // cmpw cr0/cr1
        case 8: p.push_back(enc_d(pick(2) ? 32 : 34, r(), 31, offset())); break;            // lwz lbz
        case 9: p.push_back(enc_d(pick(2) ? 36 : 44, r(), 31, offset())); break;            // stw sth
        case 10: p.push_back(enc_d(pick(2) ? 33 : 37, r(), 30, 4)); break;                  // lwzu stwu
        default: p.push_back(enc_addi(30, 30, pick(3) == 0 ? 2 : 4)); break;
        }
    }
    p.push_back(enc_bc(16, 0, -4 * int32_t(p.size() - loop)));  // bdnz
    p.push_back(0);
    return p;
}

// A loop whose loads and stores go through r30 at small offsets while r30
// walks by update forms and addi from just below the end of the first data
// page into the next one: accesses of one base whose EAs lie near each
// other, some on both sides of the page's end, some misaligned.
std::vector<uint32_t> page_walk_program(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto r = [&]() { return 3 + pick(5); };
    std::vector<uint32_t> p;
    p.push_back(enc_d(15, 30, 0, 3));                                   // lis r30, 3
    p.push_back(enc_addi(30, 30, -int32_t(0x10 + 2 * pick(24))));        // addi r30, r30, -below
    p.push_back(enc_addi(27, 0, int32_t(16 + pick(40))));
    p.push_back(enc_mtspr(9, 27));
    const size_t loop = p.size();
    // (At least 4 bytes on in each pass: the walk crosses the page's end.)
    p.push_back(enc_d(pick(2) ? 33 : 37, 3 + pick(5), 30, 4));  // lwzu stwu
    const int body = 3 + int(pick(9));
    for (int i = 0; i < body; ++i) {
        const uint32_t word = 4 * (pick(9) - 4), half = 2 * (pick(9) - 4), byte = pick(17) - 8;
        switch (pick(9)) {
        case 0: p.push_back(enc_d(pick(2) ? 32 : 36, r(), 30, word & 0xFFFF)); break;   // lwz stw
        case 1: p.push_back(enc_d(pick(2) ? 40 : 44, r(), 30, half & 0xFFFF)); break;   // lhz sth
        case 2: p.push_back(enc_d(pick(2) ? 34 : 38, r(), 30, byte & 0xFFFF)); break;   // lbz stb
        case 3: p.push_back(enc_d(pick(2) ? 33 : 37, r(), 30, 4)); break;               // lwzu stwu
        case 4: p.push_back(enc_d(pick(2) ? 41 : 45, r(), 30, 2)); break;               // lhzu sthu
        case 5: p.push_back(enc_addi(30, 30, pick(2) ? 2 : 4)); break;
        case 6: p.push_back(enc_xo(266, r(), r(), r())); break;                         // add
        case 7: p.push_back(enc_d(42, r(), 30, half & 0xFFFF)); break;                  // lha
        default: p.push_back(enc_x(316, r(), r(), r())); break;                         // xor
        }
    }
    p.push_back(enc_bc(16, 0, -4 * int32_t(p.size() - loop)));  // bdnz
    p.push_back(0);
    return p;
}

// What a run leaves: every GPR, CR, XER, LR, CTR, PC, SRR0, SRR1, MSR,
// the SPRs of plain_sprs,
// every FPR and FPSCR (read through the FPU block), the two data pages'
// bytes, the code's words and the simulated time.
struct machine_state {
    std::vector<uint32_t> words;
    std::vector<uint8_t> data, code;
    // Every way's tag, state and age and every line's bytes of the first-
    // and second-level caches (empty on a core without them).
    std::vector<uint32_t> caches;
    uint64_t time;
    bool operator==(const machine_state&) const = default;
};

class SimCompiled : public SimEngine {
protected:
    static constexpr uint32_t data = 0x20000;
    // The register words of the core's vector unit a run sets at random
    // and compares (the VRs and VSCR, or the SPE upper halves, ACC and
    // SPEFSCR).
    std::vector<int> unit_words;

    machine_state run_program(const std::vector<uint32_t>& program, bool compiled, uint32_t seed, uint32_t dec) {
        compile(compiled);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        // The PPC440's TLB as the run starts (every other entry invalid).
        if (!tlb_entries.empty())
            for (uint32_t e = 0; e < 64; ++e)
                for (uint32_t ws = 0; ws < 3; ++ws)
                    EXPECT_TRUE(sim_tlb440_write(core(), e, ws, e < tlb_entries.size() ? tlb_entries[e][ws] : 0));
        for (size_t k = 0; k < program.size(); ++k) put_words(real_of(code_base + 4 * uint32_t(k)), {program[k]});
        put_words(real_of(far_function), {enc_addi(11, 11, 5), enc_xl(16, 20, 0, 0)});
        std::mt19937 rng(seed ^ 0x5EED);
        std::vector<uint8_t> bytes(0x20000);
        for (uint8_t& b : bytes) b = uint8_t(rng());
        for (uint32_t page = 0; page < 0x20000; page += 0x10000)
            EXPECT_TRUE(load_bytes(real_of(data + page), bytes.data() + page, 0x10000));
        for (int r = 0; r < 32; ++r) write_register(r, rng());
        write_register(31, data + 0x8000);
        write_register(29, data + 0x19000);
        write_register(30, data + 0xA000);
        write_register(28, (rng() & 0xFC) + (rng() % 16 == 0 ? 1 : 0));
        write_register(rw::cr, rng());
        write_register(rw::xer, rng() & 0xE000007F);
        write_register(rw::lr, rng());
        // FPRs: normal numbers of every size, singles, zeros, infinities,
        // NaNs and denormals; FPSCR with round to nearest three times in four.
        const uint64_t specials[] = {0,
                                     0x8000000000000000ull,
                                     0x7FF0000000000000ull,
                                     0xFFF0000000000000ull,
                                     0x7FF8000000000000ull,
                                     0x7FF4000000000001ull,
                                     0x000FFFFFFFFFFFFFull,
                                     0x8000000000000001ull,
                                     0x0010000000000000ull,
                                     0x7FEFFFFFFFFFFFFFull,
                                     0x47EFFFFFE0000000ull};
        // (The FPRs and FPSCR go through the FPU block, not the register
        // words' requests.)
        for (uint32_t f = 0; f < 32; ++f) {
            uint64_t v;
            switch (rng() % 4) {
            case 0: v = specials[rng() % (sizeof specials / sizeof specials[0])]; break;
            case 1: v = (uint64_t(rng()) << 32 | rng()) & 0xFFFFFFFFE0000000ull; break;  // single's mantissa
            default: v = ((uint64_t(rng()) << 32 | rng()) & 0x800FFFFFFFFFFFFFull) | (uint64_t(990 + rng() % 70) << 52);
            }
            put_u32be(link_data(*req) + 8 * f, uint32_t(v >> 32));
            put_u32be(link_data(*req) + 8 * f + 4, uint32_t(v));
        }
        put_u32be(link_data(*req) + 256, (rng() & 0xFFFFFFFCu) | (rng() % 4 == 0 ? rng() & 3 : 0));
        put_u32be(link_data(*req) + 260, 0);
        EXPECT_EQ(request(link_code_write_fpu_registers), link_result_done);
        // Program breakpoints on words no run reaches, on the two code
        // pages, or none: a watched page runs fetch by fetch.
        for (uint32_t page : {code_base & 0xFFFF0000u, far_function & 0xFFFF0000u}) {
            uint8_t entry[sim_bp_memory_entry_size] = {};
            put_u32le(entry, page + 0xFFF0);
            put_u32le(entry + 4, page + 0xFFF3);
            entry[16] = fetch_each ? sim_bp_memory_program : 0;
            sim_debug_bp_memory_apply(core(), entry, 1);
        }
        // The cache registers the run starts with (SPR, value).
        for (const auto& [spr, value] : cache_sprs) EXPECT_TRUE(sim_cache_spr_write(core(), spr, value));
        for (const auto& [spr, value] : debug_sprs) EXPECT_TRUE(sim_debug_spr_write(core(), spr, value));
        for (const auto& [word, value] : start_words) {
            sim_backend().image.reg[word] = value;
            sim_backend().image.known[word] = sim_known;
        }
        for (int w : unit_words) {
            sim_backend().image.reg[w] = rng();
            sim_backend().image.known[w] = sim_known;
        }
        std::mt19937 spr_rng(seed ^ 0x59C5u);
        for (int w : spr_words) {
            if (w == rw::srr0 || w == rw::srr1) continue;
            sim_backend().image.reg[w] = spr_rng();
            sim_backend().image.known[w] = sim_known;
        }
        // The time base from the same value in every run, its clock's
        // cycles counted from now (as every run starts at another time).
        simul_set_clock_frequency(*target, 2, simul_clock_frequency(*target, 2));
        write_register(rw::tbu, 0x12);
        write_register(rw::tbl, 0xFFFFFF00u);
        write_register(rw::pc, code_base);
        if (time_base_start) {
            write_register(rw::tbu, uint32_t(*time_base_start >> 32));
            write_register(rw::tbl, uint32_t(*time_base_start));
        }
        if (dec) {
            write_register(rw::msr, msr_ee);
            write_register(rw::dec, dec);
        }
        const uint64_t start = target->time.now;
        if (run_limit) sim_backend().stop_at_count = core().engine.instructions + run_limit;
        EXPECT_EQ(request(link_code_go), link_result_done);
        for (int polls = 0; polls < 200; ++polls) {
            EXPECT_EQ(request(link_code_status), link_result_done);
            if (link_data(*req)[0] == 0) break;
        }
        sim_backend().stop_at_count = UINT64_MAX;
        machine_state m;
        m.time = target->time.now - start;
        for (int r = 0; r < 32; ++r) m.words.push_back(reg_word(r));
        for (int w : {rw::cr, rw::xer, rw::lr, rw::ctr, rw::pc, rw::srr0, rw::srr1, rw::msr, rw::tsr})
            m.words.push_back(reg_word(w));
        for (int w : spr_words) m.words.push_back(sim_backend().image.reg[w]);
        EXPECT_EQ(request(link_code_read_fpu_registers), link_result_done);
        for (int k = 0; k < 65; ++k) m.words.push_back(get_u32be(link_data(*req) + 4 * k));
        for (int w : unit_words) m.words.push_back(sim_backend().image.reg[w]);
        m.data.resize(0x20000);
        for (uint32_t page = 0; page < 0x20000; page += 0x10000)
            EXPECT_TRUE(peek_bytes(real_of(data + page), m.data.data() + page, 0x10000));
        m.code.resize(4 * program.size());
        EXPECT_TRUE(peek_bytes(real_of(code_base), m.code.data(), uint32_t(m.code.size())));
        for (const sim_cache* c : {&core().cache.ic, &core().cache.dc, &core().cache.l2}) {
            m.caches.insert(m.caches.end(), c->tags.begin(), c->tags.end());
            m.caches.insert(m.caches.end(), c->state.begin(), c->state.end());
            m.caches.insert(m.caches.end(), c->age.begin(), c->age.end());
            m.caches.insert(m.caches.end(), c->bytes.begin(), c->bytes.end());
        }
        return m;
    }

    // The register words of the SPRs the system words move (plain_sprs).
    static constexpr int spr_words[] = {rw::sprg0,     rw::sprg0 + 1, rw::sprg0 + 2, rw::sprg0 + 3, rw::sprg4,
                                        rw::sprg4 + 1, rw::sprg4 + 2, rw::sprg4 + 3, rw::srr0,      rw::srr1,
                                        rw::csrr0,     rw::csrr1,     rw::dear,      rw::esr};
    // The PPC440's TLB entries of the runs (words 0-2 each; none: the TLB
    // left as it is), and the real 64 KB page of each effective one they
    // map elsewhere, where the runs put the code and the data and read
    // them back.
    // real_parts: the same for the effective 4 KB pages mapped by smaller
    // entries (looked up first).
    std::vector<std::array<uint32_t, 3>> tlb_entries;
    std::map<uint32_t, uint32_t> real_pages, real_parts;
    // The instructions a run may execute (0: no limit), at which it stops.
    uint64_t run_limit = 0;
    uint32_t real_of(uint32_t ea) const {
        if (const auto part = real_parts.find(ea >> 12); part != real_parts.end())
            return (part->second << 12) | (ea & 0xFFF);
        const auto at = real_pages.find(ea >> 16);
        return at == real_pages.end() ? ea : (at->second << 16) | (ea & 0xFFFF);
    }

    // Run fetch by fetch (every code page watched by a breakpoint no run
    // reaches).
    bool fetch_each = false;
    std::vector<std::pair<uint32_t, uint32_t>> cache_sprs;
    // The debug unit's registers the run starts with (SPR, value), and
    // words of the context image (word, value).
    std::vector<std::pair<uint32_t, uint32_t>> debug_sprs;
    std::vector<std::pair<int, uint32_t>> start_words;
    // The time base the run starts at (none: as the reset leaves it).
    std::optional<uint64_t> time_base_start;

    // Random programs walked line by line on a core whose caches are on,
    // from the records and from compiled blocks, and fetched one by one:
    // the same registers, memory, caches and time, with far fewer words
    // fetched through the bus, and blocks compiled.
    void expect_lines_as_fetched(bool data_cache = true, vector_unit unit = vector_unit::none);

    // Random programs for the core's vector unit, with and without
    // compiled blocks.
    void expect_random_vector_runs(vector_unit unit);

    // The program with and without compiled blocks: the same state.
    void expect_same(const std::vector<uint32_t>& program, uint32_t seed, uint32_t dec) {
        const machine_state off = run_program(program, false, seed, dec);
        const machine_state on = run_program(program, true, seed, dec);
        expect_same_state(on, off);
    }
    void expect_same_state(const machine_state& on, const machine_state& off) {
        for (size_t k = 0; k < off.words.size(); ++k) EXPECT_EQ(on.words[k], off.words[k]) << "word " << k;
        EXPECT_EQ(on.time, off.time);
        EXPECT_TRUE(on.data == off.data) << "data pages";
        EXPECT_TRUE(on.code == off.code) << "code";
        EXPECT_TRUE(on.caches == off.caches) << "caches";
    }
};

// The memory map of a random run: the code page, the data page and the
// page after it, each with its waits.
std::vector<simul_map_block> random_run_map;
std::vector<simul_map_block> the_random_run_map(void*) { return random_run_map; }

TEST_F(SimCompiled, RandomProgramsRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    // Waits on every page, so that the accesses charge time and the walk's
    // last fetch moves; no waits, where the blocks take a data page again
    // as they took it before; and a data page without waits beside one
    // with them, so that the blocks go from one to the other.
    const std::vector<simul_map_block> maps[] = {
        {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}},
        {{0x0, 0xFFFF, 0, 0, false}, {0x20000, 0x3FFFF, 0, 0, false}},
        {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 0, 0, false}, {0x30000, 0x3FFFF, 3, 0, false}},
    };
    target->neighbours.memory_map = the_random_run_map;
    for (size_t k = 0; k < std::size(maps); ++k) {
        SCOPED_TRACE(k);
        random_run_map = maps[k];
        const uint64_t before = sim_jit_counts_of(core().code).compiled;
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(seed);
            const std::vector<uint32_t> program = random_program(seed, 12 + int(seed % 40), 7);
            expect_same(program, seed, 0);
        }
        EXPECT_GT(sim_jit_counts_of(core().code).compiled, before + 60) << "blocks were compiled";
    }
}

// The same random programs with blocks that swap the bytes of big-endian
// accesses by bswap where the host would take movbe: as on the records.
TEST_F(SimCompiled, RandomProgramsWithPlainByteSwapsRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    const std::vector<simul_map_block> maps[] = {
        {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}},
        {{0x0, 0xFFFF, 0, 0, false}, {0x20000, 0x3FFFF, 0, 0, false}},
    };
    target->neighbours.memory_map = the_random_run_map;
    core().code.jit_plain_swaps = true;
    for (size_t k = 0; k < std::size(maps); ++k) {
        SCOPED_TRACE(k);
        random_run_map = maps[k];
        const uint64_t before = sim_jit_counts_of(core().code).compiled;
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(seed);
            expect_same(random_program(seed, 12 + int(seed % 40), 7), seed, 0);
        }
        EXPECT_TRUE(core().code.jit_plain_swaps);
        EXPECT_GT(sim_jit_counts_of(core().code).compiled, before + 40) << "blocks were compiled";
    }
}

// Loops whose accesses through one base register cross the end of a data
// page (the two pages with other waits, or with the same), with and
// without compiled blocks, also with the decrementer's interrupt due in
// some pass: the same registers, memory and time.
TEST_F(SimCompiled, AccessesThroughOneBaseAcrossAPageEndRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    const std::vector<simul_map_block> maps[] = {
        {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 0, 0, false}, {0x30000, 0x3FFFF, 3, 0, false}},
        {{0x0, 0xFFFF, 0, 0, false}, {0x20000, 0x3FFFF, 0, 0, false}},
    };
    target->neighbours.memory_map = the_random_run_map;
    for (size_t k = 0; k < std::size(maps); ++k) {
        SCOPED_TRACE(k);
        random_run_map = maps[k];
        const uint64_t before = sim_jit_counts_of(core().code).compiled;
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(seed);
            const uint32_t dec = seed % 4 == 2 ? 20 + seed * 29 % 400 : 0;
            expect_same(page_walk_program(seed), seed, dec);
            if (dec == 0) EXPECT_GE(reg_word(30), data + 0x10000) << "r30 walked into the next page";
        }
        EXPECT_GT(sim_jit_counts_of(core().code).compiled, before + 60) << "blocks were compiled";
    }
}

// Short loops whose blocks keep their words in host registers from pass
// to pass, with and without compiled blocks, on pages with and without
// waits: the same registers, memory and time when they run to their end,
// when the decrementer's interrupt ends them in some pass (MSR[EE] on),
// and when the run's instruction limit stops them at some word.
TEST_F(SimCompiled, TightLoopsRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    const std::vector<simul_map_block> maps[] = {
        {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}},
        {{0x0, 0xFFFF, 0, 0, false}, {0x20000, 0x3FFFF, 0, 0, false}},
    };
    target->neighbours.memory_map = the_random_run_map;
    for (size_t k = 0; k < std::size(maps); ++k) {
        SCOPED_TRACE(k);
        random_run_map = maps[k];
        const uint64_t before = sim_jit_counts_of(core().code).compiled;
        for (uint32_t seed = 1; seed <= 80; ++seed) {
            SCOPED_TRACE(seed);
            const std::vector<uint32_t> program = tight_loop_program(seed);
            run_limit = seed % 4 == 1 ? 3 + seed * 37 % 300 : 0;
            expect_same(program, seed, seed % 4 == 2 ? 20 + seed * 29 % 600 : 0);
        }
        run_limit = 0;
        EXPECT_GT(sim_jit_counts_of(core().code).compiled, before + 80) << "blocks were compiled";
    }
}

// Tight loops, wide ones, general random programs and ones with system
// words in turn, run on the records and then with compiled blocks one after the
// other with no release of the compiled code between them, so that one
// block compiler (kept from block to block) compiles blocks of every
// shape after blocks of another: each program ends as on the records. A
// field the compiler's set-up for the next block leaves as the last block
// set it shows here, where a fresh compiler for each program hides it.
TEST_F(SimCompiled, ProgramsOfOtherShapesInTurnRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    target->neighbours.memory_map = the_random_run_map;
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}};
    struct program_run {
        std::vector<uint32_t> program;
        uint32_t seed, dec;
        uint64_t limit;
    };
    std::vector<program_run> runs;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        runs.push_back({tight_loop_program(seed), seed, seed % 4 == 2 ? 20 + seed * 29 % 600 : 0,
                        seed % 4 == 1 ? 3 + seed * 37 % 300 : 0});
        runs.push_back({tight_loop_program(seed, true), seed, seed % 4 == 3 ? 20 + seed * 31 % 600 : 0, 0});
        runs.push_back({random_program(seed, 12 + int(seed % 40), 7), seed, 0, 0});
        runs.push_back({random_program(seed, 12 + int(seed % 40), 7, vector_unit::none, true), seed,
                        seed % 3 == 0 ? 0 : 5 + seed * 13 % 400, 0});
    }
    std::vector<machine_state> off;
    for (const program_run& r : runs) {
        run_limit = r.limit;
        off.push_back(run_program(r.program, false, r.seed, r.dec));
    }
    const uint64_t before = sim_jit_counts_of(core().code).compiled;
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(k);
        run_limit = runs[k].limit;
        expect_same_state(run_program(runs[k].program, true, runs[k].seed, runs[k].dec), off[k]);
    }
    run_limit = 0;
    EXPECT_GT(sim_jit_counts_of(core().code).compiled, before + runs.size()) << "blocks were compiled";
}

// Random programs with system words between the others, with and
// without compiled blocks: the same registers (the MSR and the SPRs),
// memory and time (the time base read at the same values), the decrementer's interrupt (due
// at many places, the programs turning MSR[EE] off and on) taken after
// the same word, and the program interrupt of a privileged word in
// problem state.
TEST_F(SimCompiled, RandomProgramsWithSystemWordsRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    target->neighbours.memory_map = the_random_run_map;
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}};
    const uint64_t before = sim_jit_counts_of(core().code).compiled;
    std::set<uint32_t> vectors;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<uint32_t> program = random_program(seed, 12 + int(seed % 40), 7, vector_unit::none, true);
        expect_same(program, seed, seed % 3 == 0 ? 0 : 5 + seed * 13 % 400);
        vectors.insert(reg_word(rw::pc) & ~0xFFu);
    }
    EXPECT_GT(sim_jit_counts_of(core().code).compiled, before + 60) << "blocks were compiled";
    EXPECT_TRUE(vectors.count(0x900)) << "a decrementer interrupt was taken";
    EXPECT_TRUE(vectors.count(0x700)) << "a program interrupt was taken";
}

// A compare and, after other words, a conditional branch on its field: on
// the records and in compiled blocks, where the branch jumps on the host
// compare made again right before it while the words between leave its
// operands, CR and XER alone. Every compare form (cmpwi, cmplwi, cmpw,
// cmplw on CR0-CR7, add., rlwinm. and andi. for CR0) with each outcome
// and a branch on each of LT, GT and EQ, if true and if false, with
// between them: words that keep the pair (an add, an aligned load, a
// misaligned one the block leaves before, a store) and words that do not
// (nor of the compared register or the record form's result, an XER[SO]
// flip, mfcr, a compare of the same field; and one of another field);
// after the branch, CR stored by mfcr or the field compared again (its
// first value unread on).
TEST_F(SimCompiled, ComparesWithWordsBeforeTheirBranchRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}};
    target->neighbours.memory_map = the_random_run_map;
    enum class between { add, load, misaligned, store, nor, so_flip, mfcr, other_field, same_field };
    for (between kind : {between::add, between::load, between::misaligned, between::store, between::nor,
                         between::so_flip, between::mfcr, between::other_field, between::same_field}) {
        SCOPED_TRACE(int(kind));
        std::vector<uint32_t> p = {enc_addi(27, 0, 5), enc_mtspr(9, 27)};
        uint32_t slot = 0;
        for (uint32_t form = 0; form < 7; ++form) {
            for (int32_t outcome = -1; outcome <= 1; ++outcome) {
                for (uint32_t bit = 0; bit < 3; ++bit) {
                    for (uint32_t bo : {12u, 4u}) {
                        const uint32_t field = form < 4 ? (slot * 3 + bit) % 8 : 0;
                        // r3 against r4 (or the immediate 1): below, equal or above.
                        p.push_back(enc_addi(3, 0, 1 + outcome));
                        p.push_back(enc_addi(4, 0, 1));
                        uint32_t read = 3;
                        switch (form) {
                        case 0: p.push_back(enc_cmp(11, field, 3, 1)); break;          // cmpwi
                        case 1: p.push_back(enc_cmp(10, field, 3, 1)); break;          // cmplwi
                        case 2: p.push_back(enc_x(0, field << 2, 3, 4)); break;        // cmpw
                        case 3: p.push_back(enc_x(32, field << 2, 3, 4)); break;       // cmplw
                        case 4: p.push_back(enc_xo(266, 5, 3, 0, 0, 1)), read = 5; break;  // add. r5,r3,r0
                        case 5: p.push_back(enc_m(21, 3, 5, 31, 0, 31, 1)), read = 5; break;  // rlwinm. r5,r3,31
                        default: p.push_back(enc_d(28, 3, 5, 0x8001)), read = 5; break;  // andi. r5,r3
                        }
                        if (form == 4) p.insert(p.end() - 1, enc_addi(0, 0, -1));  // r0 = -1: r3 - 1
                        switch (kind) {
                        case between::add: p.push_back(enc_xo(266, 8, 9, 10)); break;
                        case between::load: p.push_back(enc_lwz(8, 31, int32_t(4 * (slot % 32)))); break;
                        case between::misaligned: p.push_back(enc_lwz(8, 31, int32_t(4 * (slot % 32) + 2))); break;
                        case between::store: p.push_back(enc_stw(9, 31, int32_t(4 * (slot % 32)))); break;
                        case between::nor: p.push_back(enc_x(124, read, read, read)); break;
                        case between::so_flip:
                            p.push_back(enc_x(339, 8, 1, 0));      // mfxer
                            p.push_back(enc_d(27, 8, 8, 0x8000));  // xoris
                            p.push_back(enc_mtspr(1, 8));
                            break;
                        case between::mfcr: p.push_back(enc_x(19, 8, 0, 0)); break;
                        case between::other_field: p.push_back(enc_cmp(11, (field + 1) % 8, 4, 0)); break;
                        case between::same_field: p.push_back(enc_cmp(11, field, 4, 0)); break;
                        }
                        p.push_back(enc_addi(9, 9, 1));
                        p.push_back(enc_bc(bo, 4 * field + bit, 8));
                        p.push_back(enc_addi(6, 6, 1));
                        p.push_back(enc_stw(8, 31, int32_t(0x200 + 4 * (slot % 64))));
                        if (slot % 3 == 2) {
                            p.push_back(enc_cmp(11, field, 6, 0));
                        } else {
                            p.push_back(enc_x(19, 7, 0, 0));  // mfcr
                            p.push_back(enc_stw(7, 31, int32_t(0x100 + 4 * (slot % 64))));
                        }
                        ++slot;
                    }
                }
            }
        }
        p.push_back(enc_x(19, 7, 0, 0));
        p.push_back(enc_bc(16, 0, -4 * (int32_t(p.size()) - 2)));
        p.push_back(0);
        const uint64_t before = sim_jit_counts_of(core().code).compiled;
        expect_same(p, 7, 0);
        EXPECT_GT(sim_jit_counts_of(core().code).compiled, before) << "the loop was compiled";
    }
}

// Floating-point words whose results the random programs seldom give:
// a single-precision product whose double rounding lands on the midpoint
// of two singles (1 + 2^-24 - 2^-30 times 1 + 2^-30: rounded once it is
// 1 + 2^-23, through the double 1.0), the sign moves of a negative and a
// positive number, in round to nearest, and compares of normal numbers.
TEST_F(SimCompiled, FloatingPointEdgesRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}};
    target->neighbours.memory_map = the_random_run_map;
    std::vector<uint32_t> program = {enc_d(14, 27, 0, 5), enc_mtspr(9, 27),
                                     (63u << 26) | (7u << 23) | (134u << 1)};  // mtfsfi 7,0
    const uint64_t values[] = {0x3FF000000FC00000ull, 0x3FF0000000400000ull, 0xC00C000000000000ull};
    const uint32_t fprs[] = {1, 2, 5};
    for (int k = 0; k < 3; ++k) {
        const uint32_t hi = uint32_t(values[k] >> 32), lo = uint32_t(values[k]);
        for (uint32_t half : {0u, 1u}) {
            const uint32_t v = half ? lo : hi;
            program.push_back(enc_d(15, 3, 0, v >> 16));            // lis r3
            program.push_back(enc_d(24, 3, 3, v & 0xFFFF));         // ori r3,r3
            program.push_back(enc_d(36, 3, 31, 8 * uint32_t(k) + 4 * half));  // stw r3
        }
        program.push_back(enc_d(50, fprs[k], 31, 8 * uint32_t(k)));  // lfd
    }
    auto x_form = [](uint32_t d, uint32_t b, uint32_t xo) { return (63u << 26) | (d << 21) | (b << 11) | (xo << 1); };
    program.push_back((59u << 26) | (3u << 21) | (1u << 16) | (2u << 6) | (25u << 1));  // fmuls f3,f1,f2
    program.push_back(x_form(6, 5, 40));    // fneg f6,f5
    program.push_back(x_form(10, 1, 40));   // fneg f10,f1
    program.push_back(x_form(7, 1, 136));   // fnabs f7,f1
    program.push_back(x_form(8, 5, 264));   // fabs f8,f5
    program.push_back(x_form(9, 5, 72));    // fmr f9,f5
    // Compares between integer compares, which keep CR in a host register:
    // cmpwi cr1,r3,0; fcmpu cr3,f5,f1; fcmpo cr6,f1,f5; fcmpu cr0,f1,f1;
    // cmpwi cr2,r27,0; mfcr r20.
    auto fcmp = [](uint32_t crf, uint32_t fa, uint32_t fb, uint32_t xo) {
        return (63u << 26) | (crf << 23) | (fa << 16) | (fb << 11) | (xo << 1);
    };
    program.push_back(enc_cmp(11, 1, 3, 0));
    program.push_back(fcmp(3, 5, 1, 0));
    program.push_back(fcmp(6, 1, 5, 32));
    program.push_back(fcmp(0, 1, 1, 0));
    program.push_back(enc_cmp(11, 2, 27, 0));
    program.push_back(enc_x(19, 20, 0, 0));
    program.push_back(enc_bc(16, 0, -4 * (int32_t(program.size()) - 2)));
    program.push_back(0);
    const uint64_t before = sim_jit_counts_of(core().code).compiled;
    expect_same(program, 5, 0);
    EXPECT_GT(sim_jit_counts_of(core().code).compiled, before) << "the loop was compiled";
    ASSERT_EQ(request(link_code_read_fpu_registers), link_result_done);
    auto fpr = [&](int f) { return uint64_t(get_u32be(link_data(*req) + 8 * f)) << 32 | get_u32be(link_data(*req) + 8 * f + 4); };
    EXPECT_EQ(fpr(3), 0x3FF0000020000000ull) << "rounded once to single";
    EXPECT_EQ(fpr(6), 0x400C000000000000ull);
    EXPECT_EQ(fpr(10), 0xBFF000000FC00000ull);
    EXPECT_EQ(fpr(7), 0xBFF000000FC00000ull);
    EXPECT_EQ(fpr(8), 0x400C000000000000ull);
    EXPECT_EQ(fpr(9), 0xC00C000000000000ull);
    const uint32_t cr = reg_word(20);
    EXPECT_EQ(cr >> 28, 2u) << "cr0: equal";
    EXPECT_EQ((cr >> 16) & 0xF, 8u) << "cr3: less";
    EXPECT_EQ((cr >> 4) & 0xF, 4u) << "cr6: greater";
}

// A core with AltiVec: lvsl and lvsr of EAs with every low four bits, the
// index just written by the block, their results stored by stvx.
class SimCompiledAltivec : public SimCompiled {
protected:
    void SetUp() override {
        SimCompiled::SetUp();
        sim_configure(sim_cpu_config{sim_cpu_altivec, false, 0x000C0209});
        for (int w = rw::vr0; w < rw::vr0 + 4 * 32; ++w) unit_words.push_back(w);
        unit_words.push_back(rw::vscr);
    }
};

// Random programs with the vector loads and stores among the other forms,
// over the memory maps of RandomProgramsRunAsOnTheRecords.
void SimCompiled::expect_random_vector_runs(vector_unit unit) {
    target->neighbours.memory_map = the_random_run_map;
    const std::vector<simul_map_block> maps[] = {
        {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}},
        {{0x0, 0xFFFF, 0, 0, false}, {0x20000, 0x3FFFF, 0, 0, false}},
        {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 0, 0, false}, {0x30000, 0x3FFFF, 3, 0, false}},
    };
    for (size_t k = 0; k < std::size(maps); ++k) {
        SCOPED_TRACE(k);
        random_run_map = maps[k];
        const uint64_t before = sim_jit_counts_of(core().code).compiled;
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(seed);
            expect_same(random_program(seed, 12 + int(seed % 40), 7, unit), seed, 0);
        }
        EXPECT_GT(sim_jit_counts_of(core().code).compiled, before + 40) << "blocks were compiled";
    }
}

TEST_F(SimCompiledAltivec, RandomProgramsWithVectorAccessesRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    expect_random_vector_runs(vector_unit::altivec);
}

// A classic core with the SPE (no classic floating point): the random
// programs with its loads and stores.
class SimCompiledSpe : public SimCompiled {
protected:
    void SetUp() override {
        SimCompiled::SetUp();
        sim_configure(sim_cpu_config{sim_cpu_spe, false, 0x80210000});
        for (int w = rw::gpr_upper0; w < rw::gpr_upper0 + 32; ++w) unit_words.push_back(w);
        unit_words.insert(unit_words.end(), {rw::acc_high, rw::acc_low, rw::spefscr});
    }
};

TEST_F(SimCompiledSpe, RandomProgramsWithSpeAccessesRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    expect_random_vector_runs(vector_unit::spe);
}

// The system words on a Book E core, wrtee and wrteei among them.
TEST_F(SimCompiledSpe, RandomProgramsWithSystemWordsRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    target->neighbours.memory_map = the_random_run_map;
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}};
    const uint64_t before = sim_jit_counts_of(core().code).compiled;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        expect_same(random_program(seed, 12 + int(seed % 40), 7, vector_unit::spe, true), seed,
                    seed % 2 ? 0 : 5 + seed * 13 % 400);
    }
    EXPECT_GT(sim_jit_counts_of(core().code).compiled, before + 40) << "blocks were compiled";
}

void SimCompiled::expect_lines_as_fetched(bool data_cache, vector_unit unit) {
    target->neighbours.memory_map = the_random_run_map;
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x10000, 0x1FFFF, 1, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}};
    const uint64_t compiled_before = sim_jit_counts_of(core().code).compiled;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<uint32_t> program = random_program(seed, 12 + int(seed % 40), 7, unit);
        fetch_each = true;
        const uint64_t before = fetch_counter::count;
        const machine_state each = run_program(program, true, seed, 0);
        const uint64_t fetched_each = fetch_counter::count - before;
        fetch_each = false;
        for (const bool compiled : {false, true}) {
            SCOPED_TRACE(compiled ? "compiled blocks" : "records");
            const uint64_t middle = fetch_counter::count;
            const machine_state lines = run_program(program, compiled, seed, 0);
            const uint64_t fetched_lines = fetch_counter::count - middle;
            ASSERT_TRUE(core().cache.fetch_on) << "the instruction cache is on";
            ASSERT_EQ(core().cache.data_on, data_cache);
            for (size_t k = 0; k < each.words.size(); ++k) EXPECT_EQ(lines.words[k], each.words[k]) << "word " << k;
            EXPECT_EQ(lines.time, each.time);
            EXPECT_TRUE(lines.data == each.data) << "data pages";
            EXPECT_TRUE(lines.code == each.code) << "code";
            EXPECT_TRUE(lines.caches == each.caches) << "caches";
            EXPECT_LT(fetched_lines, fetched_each) << "the lines' records ran";
        }
    }
    if (sim_jit_supported())
        EXPECT_GT(sim_jit_counts_of(core().code).compiled, compiled_before + 40) << "blocks were compiled";
}

// A PPC440, whose caches are on from its reset (small ones, so that the
// programs' loops evict lines and the order of the ways counts).
class SimCompiled440 : public SimCompiled {
protected:
    void SetUp() override {
        SimCompiled::SetUp();
        sim_cpu_config cpu{};
        cpu.pvr = 0x40120481;
        cpu.debug_unit = sdf_booke;
        cpu.cache_family = scf_440;
        cpu.icache_sets = 2;
        cpu.icache_ways = 2;
        cpu.icache_line = 32;
        cpu.dcache_sets = 4;
        cpu.dcache_ways = 2;
        cpu.dcache_line = 32;
        sim_configure(cpu);
    }

    // The TLB entries and the real pages (and 4 KB parts) a mapping moves
    // the program's pages to.
    struct mapping {
        std::vector<std::array<uint32_t, 3>> entries;
        std::map<uint32_t, uint32_t> pages, parts;
    };
    // Random programs run fetch by fetch and from the records in each of
    // the three mappings, then compiled in them one after another and the
    // first again: the same registers, time, memory, code and caches each
    // time, with fewer than one `fewer`th of the fetches; `seen` gets each
    // mapping's index and the fetch-by-fetch run's words.
    template <class Seen>
    void expect_mappings_as_fetched(const mapping (&mappings)[3], uint64_t fewer, Seen seen) {
        const uint64_t compiled_before = sim_jit_counts_of(core().code).compiled;
        for (uint32_t seed = 1; seed <= 30; ++seed) {
            SCOPED_TRACE(seed);
            const std::vector<uint32_t> program = random_program(seed, 12 + int(seed % 40), 7);
            std::vector<machine_state> each, records;
            std::vector<uint64_t> fetched_each;
            for (const mapping& m : mappings) {
                tlb_entries = m.entries;
                real_pages = m.pages;
                real_parts = m.parts;
                fetch_each = true;
                const uint64_t before = fetch_counter::count;
                each.push_back(run_program(program, true, seed, 0));
                fetched_each.push_back(fetch_counter::count - before);
                fetch_each = false;
                records.push_back(run_program(program, false, seed, 0));
            }
            for (const size_t k : {0, 1, 2, 0}) {
                SCOPED_TRACE(k);
                tlb_entries = mappings[k].entries;
                real_pages = mappings[k].pages;
                real_parts = mappings[k].parts;
                const uint64_t before = fetch_counter::count;
                const machine_state compiled = run_program(program, true, seed, 0);
                const uint64_t fetched = fetch_counter::count - before;
                ASSERT_TRUE(sim_tlb440_fetch_translated(core().cache));
                for (const machine_state* m : {static_cast<const machine_state*>(&records[k]), &compiled}) {
                    SCOPED_TRACE(m == &compiled ? "compiled blocks" : "records");
                    for (size_t w = 0; w < each[k].words.size(); ++w)
                        EXPECT_EQ(m->words[w], each[k].words[w]) << "word " << w;
                    EXPECT_EQ(m->time, each[k].time);
                    EXPECT_TRUE(m->data == each[k].data) << "data pages";
                    EXPECT_TRUE(m->code == each[k].code) << "code";
                    EXPECT_TRUE(m->caches == each[k].caches) << "caches";
                }
                EXPECT_LT(fewer * fetched, fetched_each[k]) << "the code ran from its records";
                seen(k, each[k].words);
            }
        }
        tlb_entries.clear();
        real_pages.clear();
        real_parts.clear();
        run_limit = 0;
        if (sim_jit_supported())
            EXPECT_GT(sim_jit_counts_of(core().code).compiled, compiled_before + 30) << "blocks were compiled";
    }
};

TEST_F(SimCompiled440, RandomProgramsWalkedLineByLineRunAsFetchedOneByOne) { expect_lines_as_fetched(); }

// A data address compare (DAC1, reads and writes) on a word no run
// reaches: every access must reach the debug unit, so the blocks compiled
// for the caches leave each walk to their first records, which go no
// further than their own line.
TEST_F(SimCompiled440, RandomProgramsUnderADataCompareRunAsFetchedOneByOne) {
    debug_sprs = {{316, 0x7FF00}, {308, 0x000C0000u}};  // DAC1, DBCR0 DAC1R DAC1W
    expect_lines_as_fetched();
    EXPECT_TRUE(core().debug.data_active) << "the compare was set";
}

// The PPC440 with its TLB translating: random programs whose code, far
// function and data pages are mapped elsewhere, run fetch by fetch, from
// the records and from compiled blocks, in three mappings one after
// another and the first again (so that the records and blocks of one are
// still there when the next is written): every page swapped with 64 KB
// entries, one data page under a 1 KB entry of other attributes before
// them; then the code moved and the far function under four 16 KB entries
// (fetched one by one), a write-through and a cache-inhibited data page;
// then a data page mapped by a read-only 1 KB entry alone, where the
// programs' accesses take the data TLB error and the data storage
// interrupt (whose vectors, in the code page, run on into the program
// until the run's instruction limit). The same registers (DEAR and ESR
// too), memory, caches and time each time.
TEST_F(SimCompiled440, RandomProgramsOnTranslatedPagesRunAsFetchedOneByOne) {
    target->neighbours.memory_map = the_random_run_map;
    random_run_map = {{0x0, 0xFFFF, 2, 0, false},
                      {0x10000, 0x1FFFF, 1, 0, false},
                      {0x20000, 0x3FFFF, 3, 0, false},
                      {0x40000, 0x6FFFF, 0, 0, false}};
    unit_words = {rw::dear, rw::esr};
    run_limit = 20000;
    constexpr uint32_t valid = 0x200, all = 0x3F, read_only = 0x2D, write_through = 0x800, inhibited = 0x400;
    auto entry = [](uint32_t ea, uint32_t size, uint32_t real, uint32_t attributes) {
        return std::array<uint32_t, 3>{ea | valid | (size << 4), real, attributes};
    };
    const mapping mappings[] = {
        {{entry(0x2A000, 0, 0x3A000, all | write_through), entry(0x0, 3, 0x50000, all), entry(0x10000, 3, 0x0, all),
          entry(0x20000, 3, 0x30000, all), entry(0x30000, 3, 0x20000, all)},
         {{0, 5}, {1, 0}, {2, 3}, {3, 2}}, {}},
        {{entry(0x0, 3, 0x40000, all), entry(0x10000, 2, 0x50000, all), entry(0x14000, 2, 0x54000, all),
          entry(0x18000, 2, 0x58000, all), entry(0x1C000, 2, 0x5C000, all),
          entry(0x20000, 3, 0x20000, all | write_through), entry(0x30000, 3, 0x30000, all | inhibited)},
         {{0, 4}, {1, 5}}, {}},
        {{entry(0x0, 3, 0x10000, all), entry(0x10000, 3, 0x0, all),
          entry(0x20000, 3, 0x20000, all), entry(0x39000, 0, 0x39000, read_only)},
         {{0, 1}, {1, 0}}, {}},
    };
    int faults = 0;
    expect_mappings_as_fetched(mappings, 1, [&](size_t k, const auto& words) {
        // DEAR (random before the run) on the page the entry maps in part.
        const uint32_t dear = words[words.size() - 2];
        if (k == 2 && dear >> 16 == 3) ++faults;
    });
    EXPECT_GT(faults, 10) << "the programs took the data TLB interrupts";
}

// The same with the code, the vectors and the far function in 4 KB
// entries, as an operating system maps its pages, mixed with larger ones:
// first the code's and the vectors' parts in two 4 KB entries before a
// 64 KB entry of the rest of their page, the far function in a 16 KB one,
// a 4 KB data entry of other attributes before the data's 64 KB ones;
// then those two parts swapped onto each other's real pages (the vectors
// now run the code's old copy), the code on a real page read with
// another wait than the vectors' and the far function in a 4 KB entry,
// a read-only 1 KB entry before a data page's (the stores through it take
// the data storage interrupt, whose vector runs the old copy); then the
// far function's part without execute permission (each call
// takes the instruction storage interrupt) and a data page mapped by a
// read-only 1 KB entry alone. The same registers (DEAR and ESR too),
// memory, caches and time each time, the code run from records.
TEST_F(SimCompiled440, RandomProgramsOnSmallPagesRunAsFetchedOneByOne) {
    target->neighbours.memory_map = the_random_run_map;
    random_run_map = {{0x0, 0xFFFF, 2, 0, false},
                      {0x10000, 0x1FFFF, 1, 0, false},
                      {0x20000, 0x3FFFF, 3, 0, false},
                      {0x40000, 0x6FFFF, 0, 0, false}};
    unit_words = {rw::dear, rw::esr};
    run_limit = 20000;
    constexpr uint32_t valid = 0x200, all = 0x3F, read_only = 0x2D, no_execute = 0x1B, write_through = 0x800,
                       inhibited = 0x400;
    constexpr uint32_t size_1k = 0, size_4k = 1, size_16k = 2, size_64k = 3;
    auto entry = [](uint32_t ea, uint32_t size, uint32_t real, uint32_t attributes) {
        return std::array<uint32_t, 3>{ea | valid | (size << 4), real, attributes};
    };
    const mapping mappings[] = {
        {{entry(0x0, size_4k, 0x46000, all), entry(0x1000, size_4k, 0x43000, all), entry(0x0, size_64k, 0x50000, all),
          entry(0x10000, size_16k, 0x5C000, all), entry(0x28000, size_4k, 0x38000, all | write_through),
          entry(0x20000, size_64k, 0x30000, all), entry(0x30000, size_64k, 0x20000, all)},
         {{2, 3}, {3, 2}},
         {{0x0, 0x46}, {0x1, 0x43}, {0x11, 0x5D}}},
        {{entry(0x0, size_4k, 0x43000, all), entry(0x1000, size_4k, 0x12000, all),
          entry(0x11000, size_4k, 0x46000, all), entry(0x20000, size_64k, 0x20000, all | write_through),
          entry(0x39000, size_1k, 0x39000, read_only), entry(0x30000, size_64k, 0x30000, all | inhibited)},
         {},
         {{0x0, 0x43}, {0x1, 0x12}, {0x11, 0x46}}},
        {{entry(0x1000, size_4k, 0x43000, all), entry(0x0, size_4k, 0x46000, all),
          entry(0x11000, size_4k, 0x5D000, no_execute), entry(0x20000, size_64k, 0x20000, all),
          entry(0x39000, size_1k, 0x39000, read_only)},
         {},
         {{0x0, 0x46}, {0x1, 0x43}, {0x11, 0x5D}}},
    };
    int faults = 0, calls_refused = 0;
    expect_mappings_as_fetched(mappings, 2, [&](size_t k, const auto& words) {
        // DEAR (random before the run) on the page the entry maps in
        // part; SRR0 at the far function.
        const uint32_t dear = words[words.size() - 2];
        if (k == 2 && dear >> 16 == 3) ++faults;
        if (k == 2 && words[32 + 5] == far_function) ++calls_refused;
    });
    EXPECT_GT(faults, 5) << "the programs took the data TLB interrupts";
    EXPECT_GT(calls_refused, 5) << "the calls of the far function took the instruction storage interrupt";
}

// Code across the end of a 4 KB entry's page into the next one's, whose
// real page a tlbwe switches between two (the words there add 100 on
// one, 10000 on the other, which is read with more waits): a pass at a
// time with the tlbwe between runs, the other real page and back; then a
// loop whose first words switch it by a tlbwe each pass; then the second
// part without execute permission (the instruction storage interrupt at
// its first word). Fetched one by one, on the records and compiled: the
// registers the instructions give and the same simulated time.
TEST_F(SimCompiled440, CodeAcrossSmallPagesFollowsEveryTlbWrite) {
    random_run_map = {{0x0, 0x5FFF, 0, 0, false}, {0x6000, 0xFFFF, 3, 0, false}};
    target->neighbours.memory_map = the_random_run_map;
    constexpr uint32_t ea = 0x40001000, first = 0x1000, one = 0x5000, other = 0x7000, vectors = 0x9000;
    constexpr uint32_t part = 0x210, execute = 0x3F, no_execute = 0x1B;
    enum class mode { fetched, records, compiled };
    std::vector<uint64_t> times[3];
    for (const mode how : {mode::fetched, mode::records, mode::compiled}) {
        SCOPED_TRACE(int(how));
        compile(how != mode::records);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        // Fetched one by one: a breakpoint no run reaches on the code's page.
        uint8_t bp[sim_bp_memory_entry_size] = {};
        put_u32le(bp, ea + 0xE000);
        put_u32le(bp + 4, ea + 0xE003);
        bp[16] = how == mode::fetched ? sim_bp_memory_program : 0;
        sim_debug_bp_memory_apply(core(), bp, 1);
        const std::array<uint32_t, 3> entries[] = {
            {0x0 | part, vectors, execute}, {ea | part, first, execute}, {(ea + 0x1000) | part, one, execute}};
        for (uint32_t e = 0; e < 3; ++e)
            for (uint32_t ws = 0; ws < 3; ++ws) ASSERT_TRUE(sim_tlb440_write(core(), e, ws, entries[e][ws]));
        put_words(vectors + 0x400, {0});
        // xor r5,r5,r7; tlbwe r5,r6,1; isync; addi r3,r3,1; addi r4,r4,1
        // at the part's end, then addi r3,r3,100 or 10000; bdnz; the empty
        // word at the start of the next part.
        put_words(first + 0xFEC, {enc_x(316, 5, 5, 7), enc_x(978, 5, 6, 1), enc_xl(150, 0, 0, 0), enc_addi(3, 3, 1),
                                  enc_addi(4, 4, 1)});
        put_words(one, {enc_addi(3, 3, 100), enc_bc(16, 0, -0x18), 0});
        put_words(other, {enc_addi(3, 3, 10000), enc_bc(16, 0, -0x18), 0});
        auto run = [&](uint32_t from, uint32_t passes) {
            write_register(3, 0);
            write_register(4, 0);
            write_register(5, one);
            write_register(6, 2);
            write_register(7, one ^ other);
            write_register(rw::ctr, passes);
            write_register(rw::pc, from);
            const uint64_t start = target->time.now;
            EXPECT_EQ(request(link_code_go), link_result_done);
            for (int polls = 0; polls < 200; ++polls) {
                EXPECT_EQ(request(link_code_status), link_result_done);
                if (link_data(*req)[0] == 0) break;
            }
            times[int(how)].push_back(target->time.now - start);
            return reg_word(3);
        };
        // One pass from the part's last words, twice on each mapping.
        for (const uint32_t real : {one, one, other, other, one, one}) {
            ASSERT_TRUE(sim_tlb440_write(core(), 2, 1, real));
            EXPECT_EQ(run(ea + 0xFF8, 1), real == one ? 101u : 10001u);
            EXPECT_EQ(reg_word(rw::pc), ea + 0x1008) << "at the empty word";
        }
        // Each pass maps the other real page before it reaches it.
        EXPECT_EQ(run(ea + 0xFEC, 50), 25u * 10001 + 25 * 101);
        EXPECT_EQ(reg_word(rw::pc), ea + 0x1008) << "at the empty word";
        EXPECT_EQ(reg_word(4), 50u);
        // The second part without execute permission: its first fetch
        // takes the interrupt, after the words before it.
        ASSERT_TRUE(sim_tlb440_write(core(), 2, 2, no_execute));
        write_register(rw::srr0, 0);
        EXPECT_EQ(run(ea + 0xFF8, 1), 1u);
        EXPECT_EQ(reg_word(rw::srr0), ea + 0x1000);
        EXPECT_EQ(reg_word(rw::pc), 0x400u) << "at the instruction storage vector";
        if (how == mode::compiled && sim_jit_supported()) EXPECT_GT(sim_jit_counts_of(core().code).compiled, 0u);
        for (uint32_t e = 0; e < 3; ++e) ASSERT_TRUE(sim_tlb440_write(core(), e, 0, 0));
        bp[16] = 0;
        sim_debug_bp_memory_apply(core(), bp, 1);
    }
    EXPECT_EQ(times[1], times[0]) << "on the records";
    EXPECT_EQ(times[2], times[0]) << "compiled";
}

// Code of an effective page the TLB maps to real page 0, which rewrites
// its first word through another effective page mapped write-through to
// the same real page (the store reaches memory at once): the second pass
// of the outer loop runs the new word, from records and blocks made anew.
// Then a debugger write at the code's effective address, the same. With
// 64 KB entries, then with 4 KB ones (the code's page of records made
// part by part).
TEST_F(SimCompiled440, CodeRewrittenThroughAnotherMappingRunsAsWritten) {
    random_run_map = {{0x0, 0xFFFF, 0, 0, false}};
    target->neighbours.memory_map = the_random_run_map;
    constexpr uint32_t code_ea = 0x40000000, alias_ea = 0x50000000;
    for (const uint32_t size : {3u, 1u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        // (A 4 KB entry maps the code's own 4 KB page.)
        const uint32_t at = size == 3 ? 0 : code_base;
        const std::array<uint32_t, 3> entries[] = {{(code_ea + at) | 0x200 | size << 4, at, 0x3F},
                                                   {(alias_ea + at) | 0x200 | size << 4, at, 0x3F | 0x800}};
        for (uint32_t e = 0; e < 2; ++e)
            for (uint32_t ws = 0; ws < 3; ++ws) ASSERT_TRUE(sim_tlb440_write(core(), e, ws, entries[e][ws]));
        // r3 += 1 fifty times; the store of r5 over that word; 50 into CTR
        // again; twice in all.
        put_words(code_base, {enc_addi(3, 3, 1), enc_bc(16, 0, -4), enc_stw(5, 6, 0), enc_mtspr(9, 9), enc_addi(8, 8, 1),
                              enc_cmp(11, 0, 8, 2), enc_bc(4, 2, -24), 0});
        auto run = [&](uint32_t first_word) {
            write_register(3, 0);
            write_register(8, 0);
            write_register(9, 50);
            write_register(rw::ctr, 50);
            write_register(5, enc_addi(3, 3, 16));
            write_register(6, alias_ea + code_base);
            write_register(rw::pc, code_ea + code_base);
            if (first_word) debugger_write_word(code_ea + code_base, first_word);
            EXPECT_EQ(request(link_code_go), link_result_done);
            for (int polls = 0; polls < 200; ++polls) {
                EXPECT_EQ(request(link_code_status), link_result_done);
                if (link_data(*req)[0] == 0) break;
            }
            EXPECT_EQ(reg_word(rw::pc), code_ea + code_base + 28) << "at the empty word";
            return reg_word(3);
        };
        EXPECT_EQ(run(0), 50u + 50 * 16) << "a store through the other mapping";
        ASSERT_NE(sim_code_page_of(sim_code(), code_ea >> 16), nullptr) << "the effective page was decoded";
        EXPECT_EQ(sim_code_page_of(sim_code(), code_ea >> 16)->small, size != 3);
        EXPECT_EQ(run(enc_addi(3, 3, 1000)), 50u * 1000 + 50 * 16) << "a debugger write";
    }
}

// An e200 core running classic code with its unified cache on (L1CSR0
// CE; small, so that fetches and data evict each other's lines), the
// random programs with SPE accesses: the fills of its fetches and of its
// data accesses in the order the records give them.
class SimCompiledE200 : public SimCompiled {
protected:
    void SetUp() override {
        SimCompiled::SetUp();
        sim_cpu_config cpu{sim_cpu_vle | sim_cpu_spe, false, 0x81150000};
        cpu.debug_unit = sdf_e200;
        cpu.cache_family = scf_e200;
        cpu.icache_sets = 4;
        cpu.icache_ways = 4;
        cpu.icache_line = 32;
        sim_configure(cpu);
        for (int w = rw::gpr_upper0; w < rw::gpr_upper0 + 32; ++w) unit_words.push_back(w);
        unit_words.insert(unit_words.end(), {rw::acc_high, rw::acc_low, rw::spefscr});
        start_words = {{rw::l1csr0, 0x1}};  // L1CSR0 CE
    }
};

TEST_F(SimCompiledE200, RandomProgramsInTheUnifiedCacheRunAsFetchedOneByOne) {
    expect_lines_as_fetched(true, vector_unit::spe);
    ASSERT_TRUE(core().cache.unified);
    const sim_cache& c = core().cache.dc;
    bool data_line = false;
    for (size_t k = 0; k < c.state.size(); ++k) data_line = data_line || ((c.state[k] & sim_line_valid) && c.tags[k] >= data);
    EXPECT_TRUE(data_line) << "the data accesses filled the cache too";
}

// A 7400 with both first-level caches and the second-level one behind
// them switched on by HID0 and L2CR (the L2 filled by the instruction
// cache's misses and the data cache's alike).
class SimCompiledCached7400 : public SimCompiled {
protected:
    void SetUp() override {
        SimCompiled::SetUp();
        sim_cpu_config cpu{sim_cpu_altivec, false, 0x000C0209};
        cpu.debug_unit = sdf_6xx;
        cpu.cache_family = scf_6xx;
        cpu.icache_sets = 2;
        cpu.icache_ways = 2;
        cpu.icache_line = 32;
        cpu.dcache_sets = 4;
        cpu.dcache_ways = 2;
        cpu.dcache_line = 32;
        cpu.l2cache_sets = 4;
        cpu.l2cache_ways = 2;
        cpu.l2cache_line = 64;
        sim_configure(cpu);
        cache_sprs = {{1008, 0xC000}, {1017, 0x80000000u}};  // HID0 ICE DCE, L2CR L2E
    }
};

// With the instruction cache alone on, the data pages are direct: the
// blocks fill their lines and take the pages directly.
TEST_F(SimCompiledCached7400, RandomProgramsWithTheInstructionCacheAloneRunAsFetchedOneByOne) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    cache_sprs = {{1008, 0x8000}};  // HID0 ICE
    expect_lines_as_fetched(false);
}

// With the data cache alone on (no direct data pages), the blocks take
// their loads and stores through it: the same caches, memory and time as
// the records.
TEST_F(SimCompiledCached7400, RandomProgramsWithTheDataCacheAloneRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    cache_sprs = {{1008, 0x4000}, {1017, 0x80000000u}};  // HID0 DCE, L2CR L2E
    target->neighbours.memory_map = the_random_run_map;
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x10000, 0x1FFFF, 1, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}};
    const uint64_t before = sim_jit_counts_of(core().code).compiled;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        expect_same(random_program(seed, 12 + int(seed % 40), 7), seed, 0);
        ASSERT_TRUE(core().cache.data_on);
        ASSERT_FALSE(core().cache.fetch_on);
    }
    EXPECT_GT(sim_jit_counts_of(core().code).compiled, before + 40) << "blocks were compiled";
}

// The decrementer comes due at every point of a compiled loop on the
// PPC440 with both caches on: taken after the same word at the same time,
// with the same lines, as on the records.
TEST_F(SimCompiled440, ATimerIsTakenAsOnTheRecordsWhereverItComesDue) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    target->neighbours.memory_map = the_random_run_map;
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 3, 0, false}};
    const std::vector<uint32_t> program = random_program(7, 30, 50);
    std::set<uint32_t> entered_before;
    for (uint32_t dec = 1; dec < 120; dec += 7) {
        SCOPED_TRACE(dec);
        expect_same(program, 7, dec);
        entered_before.insert(reg_word(rw::srr0));
    }
    EXPECT_GT(entered_before.size(), 5u) << "at many places of the loop";
}

// The PPC405 (vector prefix, fixed offsets, no caches configured).
class SimCompiled405 : public SimCompiled {
protected:
    void SetUp() override {
        SimCompiled::SetUp();
        sim_cpu_config cpu{};
        cpu.flags = sim_cpu_booke_prefix;
        cpu.pvr = 0x40110000;
        cpu.debug_unit = sdf_405;
        sim_configure(cpu);
    }
};

// The 405's PIT (from the count the run writes, MSR[EE]) and FIT (from the
// time base the run starts at) come due at every point of a loop of
// compiled blocks: the interrupt at EVPR + 0x1000 or + 0x1010 (whose empty
// word stops) is entered after the same word at the same time, with the
// same TSR, with and without them.
TEST_F(SimCompiled405, TheTimersAreTakenAsOnTheRecordsWhereverTheyComeDue) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    target->neighbours.memory_map = the_random_run_map;
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 3, 0, false}, {0x40000, 0x4FFFF, 0, 0, false}};
    const std::vector<uint32_t> program = random_program(8, 30, 50);
    // The runs that took the interrupt, and where.
    std::set<uint32_t> entered_before;
    start_words = {{rw::ivpr, 0x00040000}, {rw::tcr, sim_tcr::pie}};
    // Both runs from one time base: the FIT counts in TSR without its
    // interrupt too.
    time_base_start = 0;
    for (uint32_t pit = 1; pit < 1200; pit += 23) {
        SCOPED_TRACE(pit);
        expect_same(program, 7, pit);
        if (reg_word(rw::pc) == 0x00041000u) entered_before.insert(reg_word(rw::srr0));
    }
    EXPECT_GT(entered_before.size(), 10u) << "the PIT interrupt at many places of the loop";
    // The FIT of period 2^9 from time bases up to its time-out: EE from the
    // PIT's setting, whose count (the longest) does not come due first.
    entered_before.clear();
    start_words = {{rw::ivpr, 0x00040000}, {rw::tcr, sim_tcr::fie}};
    for (uint32_t before = 1; before < 1200; before += 23) {
        SCOPED_TRACE(before);
        time_base_start = (256 - before) & 0xFFFFFFFFu;
        expect_same(program, 7, 0xFFFFFFFFu);
        if (reg_word(rw::pc) == 0x00041010u) entered_before.insert(reg_word(rw::srr0));
    }
    time_base_start.reset();
    start_words.clear();
    EXPECT_GT(entered_before.size(), 10u) << "the FIT interrupt at many places of the loop";
}

TEST_F(SimCompiledCached7400, RandomProgramsWalkedLineByLineRunAsFetchedOneByOne) {
    expect_lines_as_fetched();
    const std::vector<uint8_t>& l2 = core().cache.l2.state;
    EXPECT_TRUE(std::any_of(l2.begin(), l2.end(), [](uint8_t state) { return state & sim_line_valid; }))
        << "the second-level cache was filled";
}

// A flash invalidation of the instruction cache (HID0 ICFI) inside a
// line: the next word's fetch fills the line again, as one by one; and
// the same write turning both caches on in the middle of a run that
// started with them off (its records made, and compiled, without fills).
TEST_F(SimCompiledCached7400, ALineInvalidatedUnderItsOwnWordsIsFilledAgain) {
    const std::vector<uint32_t> program = {enc_addi(20, 0, 0xC800), enc_addi(3, 3, 1), enc_mtspr(1008, 20),
                                           enc_addi(4, 4, 1), 0};
    for (const bool on_before : {true, false}) {
        SCOPED_TRACE(on_before);
        if (!on_before) cache_sprs.clear();
        fetch_each = true;
        const machine_state each = run_program(program, true, 1, 0);
        fetch_each = false;
        const machine_state lines = run_program(program, true, 1, 0);
        const std::vector<uint8_t>& ic = core().cache.ic.state;
        EXPECT_TRUE(std::any_of(ic.begin(), ic.end(), [](uint8_t state) { return state & sim_line_valid; }));
        EXPECT_TRUE(lines.caches == each.caches) << "caches";
        EXPECT_EQ(lines.time, each.time);
        EXPECT_TRUE(lines.words == each.words);
    }
}

TEST_F(SimCompiledAltivec, ShiftControlsRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x3FFFF, 3, 0, false}};
    target->neighbours.memory_map = the_random_run_map;
    // li r3,0; li r28,0; li r27,40; mtctr r27; then the loop: addi r28,r28,3;
    // lvsl v1,0,r28; lvsr v2,r31,r28; stvx v1,r31,r3; addi r4,r3,16;
    // stvx v2,r31,r4; addi r3,r3,32; bdnz; the empty word.
    const std::vector<uint32_t> program = {
        enc_d(14, 3, 0, 0),      enc_d(14, 28, 0, 0),     enc_d(14, 27, 0, 40), enc_mtspr(9, 27),
        enc_addi(28, 28, 3),     enc_x(6, 1, 0, 28),      enc_x(38, 2, 31, 28), enc_x(231, 1, 31, 3),
        enc_addi(4, 3, 16),      enc_x(231, 2, 31, 4),    enc_addi(3, 3, 32),   enc_bc(16, 0, -28),
        0};
    const uint64_t before = sim_jit_counts_of(core().code).compiled;
    expect_same(program, 3, 0);
    EXPECT_GT(sim_jit_counts_of(core().code).compiled, before) << "the loop was compiled";
    EXPECT_EQ(reg_word(28), 120u) << "the loop ran";
}

// The watchpoints of the watchpoint test, and its hits.
std::vector<simul_data_breakpoint> watched;
int watch_hits = 0;

// A watchpoint set between two runs of a compiled loop on a page without
// waits: the second run stops at the loop's first load of the watched
// word, though the block took that page directly all through the first.
TEST_F(SimCompiled, AWatchpointSetBetweenRunsStopsACompiledLoop) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    target->neighbours.memory_map = [](void*) { return std::vector<simul_map_block>{}; };
    target->neighbours.data_breakpoints = [](void*) { return watched; };
    target->neighbours.data_breakpoint_hit = [](void*, uint32_t, uint32_t, int, int) {
        ++watch_hits;
        return true;
    };
    // lwz r3,0(r31); stw r3,4(r31); addi r4,r4,1; bdnz back; the empty word.
    // The passes the loop made.
    auto run = [&]() {
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        put_words(code_base, {enc_lwz(3, 31, 0), enc_stw(3, 31, 4), enc_addi(4, 4, 1), enc_bc(16, 0, -12), 0});
        write_register(31, data + 0x8000);
        write_register(4, 0);
        write_register(rw::ctr, 1000);
        write_register(rw::pc, code_base);
        EXPECT_EQ(request(link_code_go), link_result_done);
        for (int polls = 0; polls < 200; ++polls) {
            EXPECT_EQ(request(link_code_status), link_result_done);
            if (link_data(*req)[0] == 0) break;
        }
        return reg_word(4);
    };
    watched.clear();
    watch_hits = 0;
    const uint64_t before = sim_jit_counts_of(core().code).compiled;
    EXPECT_EQ(run(), 1000u);
    EXPECT_GT(sim_jit_counts_of(core().code).compiled, before) << "the loop was compiled";
    watched = {{data + 0x8000, data + 0x8003, true, false}};
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(watch_hits, 1);
    watched.clear();
}

// The decrementer comes due at every point of a loop of compiled blocks
// (MSR[EE]; the empty word at its vector stops): the exception is entered
// after the same word at the same time with and without them.
TEST_F(SimCompiled, ATimerIsTakenAsOnTheRecordsWhereverItComesDue) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    target->neighbours.memory_map = [](void*) {
        return std::vector<simul_map_block>{{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 3, 0, false}};
    };
    const std::vector<uint32_t> program = random_program(7, 30, 50);
    std::set<uint32_t> entered_before;
    for (uint32_t dec = 1; dec < 120; dec += 3) {
        SCOPED_TRACE(dec);
        expect_same(program, 7, dec);
        entered_before.insert(reg_word(rw::srr0));
    }
    EXPECT_EQ(reg_word(rw::pc), 0x900u) << "the decrementer exception was taken";
    EXPECT_GT(entered_before.size(), 10u) << "at many places of the loop";
}

// Self-modifying code against compiled blocks: a store from inside a block
// into a later word of the same block, a store from another block into
// the middle of a block that already ran, and a debugger write into a
// block between two runs. Each second pass runs the word as written.
TEST_F(SimCompiled, CodeWrittenIntoACompiledBlockRunsAsWritten) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    const uint32_t x = enc_addi(3, 3, 1), y = enc_addi(3, 3, 16);
    struct smc_case {
        const char* what;
        std::vector<uint32_t> program;
        uint32_t r5;  // the word the store writes
        uint32_t r3, r4;  // r3 and r4 at the end
    };
    const smc_case cases[] = {
        // The store rewrites the word two after it, in its own block: the
        // first pass already runs y.
        {"within the block", {enc_addi(4, 4, 1), enc_stw(5, 6, 12), enc_addi(4, 4, 2), x, enc_addi(4, 4, 3),
                              enc_bc(16, 0, -20), 0}, y, 32, 12},
        // The loop's block runs x on the first pass; the store at the end
        // (its own block behind a branch) rewrites it for the second.
        {"from another block", {enc_addi(4, 4, 1), x, enc_addi(4, 4, 2), enc_b(8), 0, enc_stw(5, 6, 4),
                                enc_bc(16, 0, -24), 0}, y, 17, 6},
        // A function called through CTR (r8) three times: the first call
        // compiles it, the second goes into its block from the branch's
        // table of targets and then rewrites its first word, the third runs
        // the word as written.
        {"the target of a branch through CTR",
         {enc_mtspr(9, 8), enc_xl(528, 20, 0, 0, 1), enc_addi(4, 4, 1), enc_cmp(11, 0, 4, 2), enc_bc(4, 2, 8),
          enc_stw(5, 6, 36), enc_cmp(11, 0, 4, 3), enc_bc(12, 0, -28), 0, x, enc_addi(9, 9, 1),
          enc_xl(16, 20, 0, 0)},
         y, 18, 3},
    };
    for (const smc_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool compiled : {false, true}) {
            SCOPED_TRACE(compiled);
            compile(compiled);
            ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
            for (size_t k = 0; k < c.program.size(); ++k) put_words(code_base + 4 * uint32_t(k), {c.program[k]});
            write_register(3, 0);
            write_register(4, 0);
            write_register(5, c.r5);
            write_register(6, code_base);
            write_register(8, code_base + 36);
            write_register(rw::ctr, 2);
            write_register(rw::pc, code_base);
            const uint64_t forgotten = sim_jit_counts_of(core().code).forgotten;
            ASSERT_EQ(request(link_code_go), link_result_done);
            EXPECT_EQ(reg_word(3), c.r3);
            EXPECT_EQ(reg_word(4), c.r4);
            // The empty word that stops it: the program's last.
            const auto stop = std::find(c.program.rbegin(), c.program.rend(), 0u);
            EXPECT_EQ(reg_word(rw::pc), code_base + 4 * uint32_t(c.program.rend() - stop - 1)) << "stopped at the end";
            if (compiled) {
                EXPECT_GT(sim_jit_counts_of(core().code).forgotten, forgotten) << "a block was forgotten";
            }
        }
    }
    // A debugger write into the middle of a block between two runs.
    put_words(code_base, {enc_addi(4, 4, 1), x, enc_addi(4, 4, 2), 0});
    write_register(3, 0);
    write_register(rw::pc, code_base);
    ASSERT_EQ(request(link_code_go), link_result_done);
    EXPECT_EQ(reg_word(3), 1u);
    debugger_write_word(code_base + 4, y);
    write_register(rw::pc, code_base);
    ASSERT_EQ(request(link_code_go), link_result_done);
    EXPECT_EQ(reg_word(3), 17u) << "the written word ran";
}

// A switch through CTR in a loop: four cases picked by a register that
// rotates each pass, so that a case comes again and again after another.
// Cases 68 bytes apart have entries of their own in the branch's table of
// targets (they hit there); 64 bytes apart they share one (each change
// misses and takes the table's path). Halfway the loop stores over case
// 2's first word (its block forgotten, the table's entry with it), and
// between two runs the debugger writes over case 1's. On the records and
// in compiled blocks: the same sums, counts, end, time and instruction
// count.
TEST_F(SimCompiled, ASwitchThroughCtrRunsAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    constexpr uint32_t cases_at = 0x100;
    for (uint32_t spacing : {68u, 64u}) {
        SCOPED_TRACE(spacing);
        std::vector<uint32_t> program(cases_at / 4 + 4 * spacing / 4, 0);
        const uint32_t back = 9;  // the loop's word after the switch
        const uint32_t loop[] = {
            enc_m(21, 10, 11, 2, 30, 31, 0),  // rlwinm r11,r10,2,30,31: the case
            enc_d(7, 12, 11, spacing),        // mulli r12,r11,spacing
            enc_add(12, 12, 13),              // r13: the first case
            enc_mtspr(9, 12),
            enc_xl(528, 20, 0, 0),            // bctr
            0, 0, 0, 0,
            enc_m(21, 10, 10, 2, 0, 31, 0),   // rotate r10 by 2
            enc_addi(26, 26, -1),
            enc_cmp(11, 0, 26, 20),
            enc_bc(4, 2, 8),                  // halfway: the store
            enc_stw(5, 6, int32_t(cases_at + 2 * spacing)),
            enc_cmp(11, 0, 26, 0),
            enc_bc(4, 2, -4 * 15),            // bne: the loop's first word
            0};
        for (size_t k = 0; k < std::size(loop); ++k) program[k] = loop[k];
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t at = (cases_at + c * spacing) / 4;
            program[at] = enc_addi(3, 3, int32_t(c + 1));
            program[at + 1] = enc_addi(4, 4, 1);
            program[at + 2] = enc_b(-4 * int32_t(at + 2 - back));
        }
        uint32_t end_r3[2] = {}, end_r4[2] = {}, end_pc[2] = {};
        uint64_t time[2] = {}, instructions[2] = {};
        for (bool compiled : {false, true}) {
            SCOPED_TRACE(compiled);
            compile(compiled);
            ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
            for (size_t k = 0; k < program.size(); ++k) put_words(code_base + 4 * uint32_t(k), {program[k]});
            write_register(3, 0);
            write_register(4, 0);
            write_register(5, enc_addi(3, 3, 100));
            write_register(6, code_base);
            write_register(10, 0x1B93E4C6u);
            write_register(13, code_base + cases_at);
            const uint64_t start = target->time.now, counted = core().engine.instructions;
            for (int run = 0; run < 2; ++run) {
                write_register(26, 40);
                write_register(rw::pc, code_base);
                const uint64_t forgotten = sim_jit_counts_of(core().code).forgotten;
                ASSERT_EQ(request(link_code_go), link_result_done);
                for (int polls = 0; polls < 200; ++polls) {
                    ASSERT_EQ(request(link_code_status), link_result_done);
                    if (link_data(*req)[0] == 0) break;
                }
                if (compiled) {
                    EXPECT_GT(sim_jit_counts_of(core().code).forgotten, forgotten) << "a case's block was forgotten";
                }
                // Case 1's first word, written by the debugger for the second run.
                if (run == 0) debugger_write_word(code_base + cases_at + spacing, enc_addi(3, 3, 1000));
            }
            time[compiled] = target->time.now - start;
            instructions[compiled] = core().engine.instructions - counted;
            end_r3[compiled] = reg_word(3);
            end_r4[compiled] = reg_word(4);
            end_pc[compiled] = reg_word(rw::pc);
        }
        EXPECT_EQ(end_r3[1], end_r3[0]);
        EXPECT_EQ(end_r4[1], end_r4[0]);
        EXPECT_EQ(end_r4[0], 80u) << "every pass ran a case";
        EXPECT_EQ(end_pc[1], end_pc[0]);
        EXPECT_EQ(end_pc[0], code_base + 4 * uint32_t(std::size(loop) - 1)) << "stopped at the end";
        EXPECT_EQ(time[1], time[0]);
        EXPECT_EQ(instructions[1], instructions[0]);
        EXPECT_GT(end_r3[0], 2000u) << "the written words ran";
    }
}

// A block's conditional exit into a block made before it, taken before
// the block writes a word whose first use writes it (r4, which the block
// there reads at once): that block takes the word from the register file.
TEST_F(SimCompiled, AnExitIntoAnEarlierBlockBeforeAWordIsWrittenTakesItFromTheRegisters) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    constexpr uint32_t later = 10;  // the word where the second run starts
    std::vector<uint32_t> program(later + 5, 0);
    // At 0: a no-op (a run's first word is stepped), then the earlier
    // block: r3 += r4; r5 += 1; the empty word.
    program[0] = enc_d(24, 0, 0, 0);
    program[1] = enc_add(3, 3, 4);
    program[2] = enc_addi(5, 5, 1);
    // At `later`: cmpwi r7, 0; beq 1; li r4, 99; addi r3, r3, 1; the empty word.
    program[later] = enc_cmp(11, 0, 7, 0);
    program[later + 1] = enc_bc(12, 2, -4 * int32_t(later));
    program[later + 2] = enc_addi(4, 0, 99);
    program[later + 3] = enc_addi(3, 3, 1);
    for (bool compiled : {false, true}) {
        SCOPED_TRACE(compiled);
        compile(compiled);
        ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
        for (size_t k = 0; k < program.size(); ++k) put_words(code_base + 4 * uint32_t(k), {program[k]});
        write_register(3, 0);
        write_register(4, 0x12345);
        write_register(5, 0);
        write_register(7, 0);
        write_register(rw::pc, code_base);
        ASSERT_EQ(request(link_code_go), link_result_done);
        EXPECT_EQ(reg_word(3), 0x12345u);
        write_register(rw::pc, code_base + 4 * later);
        ASSERT_EQ(request(link_code_go), link_result_done);
        EXPECT_EQ(reg_word(3), 0x2468Au) << "r4 as the register file holds it";
        EXPECT_EQ(reg_word(4), 0x12345u);
        EXPECT_EQ(reg_word(5), 2u);
        EXPECT_EQ(reg_word(rw::pc), code_base + 12);
    }
}

// An outer loop's exit back into the inner loop's block, made before it,
// whose first word writes a word the outer loop wrote (r7): the exit
// leaves r7 in its host register for that block, and stores it wherever
// else it goes. The decrementer comes due at every point of the run (the
// walk's count then ends at that exit too): the state is that of the
// records.
TEST_F(SimCompiled, AWordLeftInItsHostRegisterForAnEarlierBlockIsStoredWhereTheWalkEnds) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    target->neighbours.memory_map = [](void*) {
        return std::vector<simul_map_block>{{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 3, 0, false}};
    };
    // r5 = 30, r6 = 2, ctr = r6; 3: r7 += r3; r3 += 1; bdnz 3; 6: r7 += 5;
    // r4 += r7; ctr = r6; r5 -= 1 (addic.); bne 3; the empty word. (A
    // pass of 11 words: the ticks of the decrementer fall on each.)
    const std::vector<uint32_t> program = {enc_addi(5, 0, 30), enc_addi(6, 0, 2),  enc_mtspr(9, 6),
                                           enc_add(7, 7, 3),   enc_addi(3, 3, 1),  enc_bc(16, 0, -8),
                                           enc_addi(7, 7, 5),  enc_add(4, 4, 7),   enc_mtspr(9, 6),
                                           enc_d(13, 5, 5, 0xFFFF), enc_bc(4, 2, -28), 0};
    std::set<uint32_t> entered_before;
    for (uint32_t dec = 1; dec < 60; ++dec) {
        SCOPED_TRACE(dec);
        expect_same(program, 5, dec);
        entered_before.insert(reg_word(rw::srr0));
    }
    EXPECT_GT(entered_before.size(), 5u) << "at many of the pass's 11 words";
}

// A loop that rewrites a word of its own block on every pass (an addi
// whose immediate counts the passes): each pass runs the word as written,
// and the block is not compiled again on every pass.
TEST_F(SimCompiled, ALoopThatRewritesItsOwnCodeIsNotCompiledEveryPass) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    // r5 = addi r3,r3,0; loop: r5 += 1; stw r5 -> the addi; addi r4,r4,1;
    // the addi (as written); bdnz loop.
    const std::vector<uint32_t> program = {enc_addi(5, 5, 1), enc_stw(5, 6, 12), enc_addi(4, 4, 1),
                                           enc_addi(3, 3, 0), enc_bc(16, 0, -16), 0};
    uint32_t r3[2] = {};
    uint64_t compiled = 0;
    for (bool on : {false, true}) {
        compile(on);
        ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
        for (size_t k = 0; k < program.size(); ++k) put_words(code_base + 4 * uint32_t(k), {program[k]});
        write_register(3, 0);
        write_register(4, 0);
        write_register(5, enc_addi(3, 3, 0));
        write_register(6, code_base);
        write_register(rw::ctr, 200);
        write_register(rw::pc, code_base);
        const uint64_t before = sim_jit_counts_of(core().code).compiled;
        ASSERT_EQ(request(link_code_go), link_result_done);
        for (int polls = 0; polls < 200 && reg_word(rw::pc) != code_base + 20; ++polls)
            ASSERT_EQ(request(link_code_status), link_result_done);
        r3[on] = reg_word(3);
        EXPECT_EQ(reg_word(4), 200u);
        compiled = sim_jit_counts_of(core().code).compiled - before;
    }
    EXPECT_EQ(r3[1], r3[0]);
    EXPECT_EQ(r3[0], 200u * 201u / 2) << "each pass ran the word as written";
    EXPECT_LT(compiled, 20u) << "the block was not compiled on every pass";
}

// --- VLE code on decoded pages ------------------------------------------------------------------

// e_slwi rA,rS,SH and stwx rS,rA,rB: opcode 31, both run in VLE code.
constexpr uint32_t enc_slwi_vle(uint32_t ra, uint32_t rs, uint32_t sh) {
    return (31u << 26) | (rs << 21) | (ra << 16) | (sh << 11) | (56u << 1);
}
constexpr uint32_t enc_stwx(uint32_t rs, uint32_t ra, uint32_t rb) {
    return (31u << 26) | (rs << 21) | (ra << 16) | (rb << 11) | (151u << 1);
}

int dismode_vle_code() { return 3; }

class SimEngineVle : public SimEngine {
protected:
    void SetUp() override {
        SimEngine::SetUp();
        sim_configure(sim_cpu_config{sim_cpu_vle | sim_cpu_spe, false, 0x81150000});
        sim_debugger_services d = sim_default_debugger_services();
        d.dismode = dismode_vle_code;
        sim_install_debugger_services(d);
        ASSERT_EQ(request(link_code_system_mode, 1), link_result_done);
    }
    // Instruction words at a halfword address (VLE code is on the halfword
    // grid), followed by the halfword 0xF000: an empty 16-bit entry that stops.
    void put_code(uint32_t address, std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> b;
        for (uint32_t w : words)
            for (int i = 3; i >= 0; --i) b.push_back(uint8_t(w >> (8 * i)));
        b.push_back(0xF0);
        b.push_back(0);
        ASSERT_TRUE(load_bytes(address, b.data(), uint32_t(b.size())));
    }
    void go_from(uint32_t pc) {
        write_register(rw::pc, pc);
        ASSERT_EQ(request(link_code_go), link_result_done);
    }
};

// VLE instructions off the word grid, once fetched through the bus and once
// from decoded halfword records: the same results and the same simulated
// time (both halves of a 32-bit instruction charged); run again, the
// decoded page needs no bus fetch at all.
TEST_F(SimEngineVle, DecodedPagesRunAsTheBusWould) {
    target->neighbours.memory_map = [](void*) { return std::vector<simul_map_block>{{0x0, 0xFFFF, 2, 0, false}}; };
    const sim_model_services original = sim_models();
    const uint32_t start = code_base + 2;
    struct outcome {
        uint32_t r3, pc, stop;
        uint64_t time;
    };
    auto run = [&](bool fast) {
        sim_model_services m = original;
        if (!fast) m.fast.pages = nullptr;
        sim_install_model_services(m);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        put_code(start, {enc_add(3, 3, 4), enc_add(3, 3, 4), enc_slwi_vle(3, 3, 3), enc_add(3, 3, 4)});
        write_register(3, 1);
        write_register(4, 2);
        const uint64_t t0 = target->time.now;
        go_from(start);
        return outcome{reg_word(3), reg_word(rw::pc), reg_word(rw::stop_cause), target->time.now - t0};
    };
    const outcome full = run(false);
    const outcome fast = run(true);
    EXPECT_EQ(full.r3, ((1u + 2 + 2) << 3) + 2);
    EXPECT_EQ(full.pc, start + 16) << "stopped at the empty 16-bit entry";
    EXPECT_EQ(full.stop, sim_stop_unimplemented);
    EXPECT_EQ(fast.r3, full.r3);
    EXPECT_EQ(fast.pc, full.pc);
    EXPECT_EQ(fast.stop, full.stop);
    EXPECT_EQ(fast.time, full.time);
    EXPECT_GT(full.time, 5 * target->time.wait_table[1]) << "the waits were charged";
    ASSERT_NE(sim_code_page_of(sim_code(), start >> 16), nullptr);
    EXPECT_TRUE(sim_code_page_of(sim_code(), start >> 16)->vle);

    // The first instruction of the first run came before the page had its
    // direct pointer: the second run fills its record, the third fetches
    // nothing through the bus.
    for (int pass = 0; pass < 2; ++pass) {
        const uint64_t fetches = fetch_counter::count;
        write_register(3, 1);
        go_from(start);
        EXPECT_EQ(reg_word(3), full.r3);
        EXPECT_EQ(fetch_counter::count - fetches, pass == 0 ? 2u : 0u) << "pass " << pass;
    }
}

// Code written after it ran runs as written: a simulated store over a
// decoded 32-bit instruction, and a debugger write of only its second
// halfword (the record two bytes before the write is dropped).
TEST_F(SimEngineVle, CodeWrittenAfterItRanRunsAsWritten) {
    put_code(code_base, {enc_add(3, 3, 4), enc_stwx(5, 0, 6)});
    write_register(3, 0);
    write_register(4, 1);
    write_register(5, enc_slwi_vle(3, 3, 4));
    write_register(6, code_base);
    go_from(code_base);
    EXPECT_EQ(reg_word(3), 1u);
    go_from(code_base);
    EXPECT_EQ(reg_word(3), 16u) << "a simulated store";

    write_register(5, 0);  // the store now writes zeros
    write_register(6, code_base + 0x100);
    put_u16be(link_data(*req), uint16_t(enc_slwi_vle(3, 3, 2)));
    ASSERT_EQ(request(link_code_write_memory, 0, code_base + 2, sim_space_memory, 2, 2), link_result_done);
    go_from(code_base);
    EXPECT_EQ(reg_word(3), 64u) << "a debugger write of the second halfword";
}

// A random VLE program for runs with and without compiled blocks: a loop
// of `body` instructions run CTR times by e_bc, of both lengths
// and mostly of the forms with classic twins (register and immediate
// arithmetic, logic, shifts, rotates and compares of every encoding, SD4
// and D-form loads and stores on a data page through r31 and r30, some
// misaligned, opcode 31's shared words, its VLE-only rotates and shifts,
// the CR logic and e_mcrf), a few without (se_mtar, the se_bc and se_b of
// odd halfword distances), the forms that read r0 (se_addi and se_subi on
// r0, SD4 accesses through r0, e_add16i, e_addi and e_add2is from r0),
// e_stmw and e_lmw (now and then misaligned), forward
// branches of both lengths on random CR bits, and calls by e_bl and se_bl
// of a function after the loop that returns by se_blr (an e_bl's return
// now and then into se_blrl, and se_bctrl through CTR). Results go to r0, r3-r7
// and r24-r29 (the 16-bit register fields 3 to 13); r30 and r31 stay bases.
// `end`: the address of the halfword after the loop, which stops the run.
// e_li rD,value (a 20-bit signed value).
constexpr uint32_t e_li_word(uint32_t rd, uint32_t v) {
    return (28u << 26) | (rd << 21) | (((v >> 11) & 31) << 16) | (((v >> 16) & 15) << 11) | (v & 0x7FF);
}
// The middle of the data page of the runs (0x20000), as r31 points.
constexpr uint32_t data_middle = 0x28000;

std::vector<uint8_t> random_vle_program(uint32_t seed, int body, uint32_t base, uint32_t& end) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    // The choices added to the generator since, from a stream of their own
    // (the programs of each seed keep their shape).
    std::mt19937 later(seed ^ 0xC0FFEEu);
    auto other = [&](uint32_t n) { return uint32_t(later() % n); };
    std::mt19937 system_stream(seed ^ 0x5C5Cu);
    auto system = [&](uint32_t n) { return uint32_t(system_stream() % n); };
    // Which return a return from interrupt is: se_rfi, se_rfci or se_rfdi.
    std::mt19937 return_stream(seed ^ 0x2F1Cu);
    // se_sc or se_rfi somewhere in the program: the interrupt handler after
    // the function (through IVOR8) is then laid out.
    bool system_call = false;
    auto mtspr = [](uint32_t spr, uint32_t rs) {
        return (31u << 26) | (rs << 21) | (((spr & 31) << 5 | spr >> 5) << 11) | (467u << 1);
    };
    auto reg4 = [](uint32_t f) { return f < 8 ? f : f + 16; };
    auto dfield = [&]() { return 3 + pick(11); };       // r3-r7, r24-r29
    auto sfield = [&]() { return pick(16); };            // any 16-bit register field
    auto dreg = [&]() { return pick(12) == 0 ? 0u : reg4(dfield()); };
    auto sreg = [&]() { return reg4(sfield()); };
    struct insn {
        uint32_t word;
        int length;
        int target = -1;  // a branch: the instruction it goes to
        int kind = 0;     // 1 se_b/se_bc (BD8), 2 e_b (BD24), 3 e_bc (BD15), 4 e_li of the address
        bool inner = false;  // within a run of words no branch goes into (it goes to the run's first)
    };
    std::vector<insn> p;
    auto half = [&](uint32_t h) { p.push_back({h << 16, 2}); };
    auto word = [&](uint32_t w) { p.push_back({w, 4}); };
    auto x31 = [](uint32_t xo, uint32_t d, uint32_t a, uint32_t b, uint32_t rc) {
        return (31u << 26) | (d << 21) | (a << 16) | (b << 11) | (xo << 1) | rc;
    };
    const int loop_start = 0;
    size_t first_of_run = 0;
    // The compares right before a branch on their field, from a stream of
    // their own too.
    std::mt19937 pair_stream(seed ^ 0xC3A5u);
    auto pair = [&](uint32_t n) { return uint32_t(pair_stream() % n); };
    // The words between the two (in half of the pairs none), from a stream
    // of their own: add and xor, now and then nor of the compared register
    // (its class of negative, positive and zero changed) or mfcr.
    std::mt19937 gap_stream(seed ^ 0x6A09u);
    auto gap = [&](uint32_t n) { return uint32_t(gap_stream() % n); };
    for (int k = 0; k < body; ++k) {
        const uint32_t x = dfield(), y = sfield();
        if (pair(5) == 0) {
            // se_cmp, se_cmpl, se_cmpi, se_cmpli (CR0) or cmp, cmpl on CR0-CR3,
            // then, after the words from gap, se_bc (CR0) or e_bc on one of
            // the field's bits, if true or if false, forward.
            uint32_t field = 0;
            uint32_t read = reg4(x);
            if (const uint32_t form = pair(3); form == 0) {
                half(((pair(2) ? 0x0Cu : 0x0Du) << 8) | (y << 4) | x);
            } else if (form == 1) {
                half(0x2000u | ((pair(2) ? 1u : 5u) << 9) | (pair(32) << 4) | x);
            } else {
                field = pair(4);
                const uint32_t r = sreg();
                word(x31(pair(2) ? 0 : 32, field << 2, r, pair(3) == 0 ? r : sreg(), 0));
                read = r;
            }
            for (uint32_t n = gap(2) ? 0 : 1 + gap(3); n > 0; --n) {
                const uint32_t d = reg4(3 + gap(11)), a = reg4(gap(16)), b = reg4(gap(16));
                switch (gap(6)) {
                case 0: {
                    // (not the bases or r1 and r2, which no result goes to)
                    const uint32_t r = read == 1 || read == 2 || read >= 30 ? d : read;
                    word(x31(124, r, r, r, 0));  // nor
                    break;
                }
                case 1: word(x31(19, d, 0, 0, 0)); break;            // mfcr
                case 2: word(x31(316, a, d, b, 0)); break;           // xor
                default: word(x31(266, d, a, b, 0)); break;          // add
                }
            }
            const uint32_t bit = pair(12) == 0 ? 3 : pair(3);  // SO now and then
            const int to = int(p.size()) + 1 + int(pair(4));
            if (field == 0 && pair(2))
                p.push_back({(0xE000u | (pair(2) << 10) | (bit << 8)) << 16, 2, to, 1});
            else
                p.push_back({(30u << 26) | (8u << 22) | (pair(2) << 20) | ((4 * field + bit) << 16), 4, to, 3});
            continue;
        }
        switch (pick(24)) {
        case 0: {  // se_add se_mullw se_sub se_subf se_srw se_sraw se_slw se_or se_andc se_and se_and.
            static constexpr uint32_t ops[] = {0x04, 0x05, 0x06, 0x07, 0x40, 0x41, 0x42, 0x44, 0x45, 0x46, 0x47};
            half((ops[pick(11)] << 8) | (y << 4) | x);
            break;
        }
        case 1: half((0x01u << 8) | (y << 4) | x); break;                            // se_mr
        case 2: half(((pick(2) ? 0x0Cu : 0x0Du) << 8) | (y << 4) | sfield()); break;  // se_cmp, se_cmpl
        case 3: {  // se_not se_neg se_mflr se_mfctr se_extzb se_extsb se_extzh se_extsh
            static constexpr uint32_t ops[] = {2, 3, 8, 10, 12, 13, 14, 15};
            half((ops[pick(8)] << 4) | x);
            break;
        }
        case 4: {  // se_addi se_cmpli se_subi se_cmpi
            static constexpr uint32_t subs[] = {0, 1, 2, 5};
            const uint32_t sub = subs[pick(4)];
            half(0x2000u | (sub << 9) | (pick(32) << 4) | (sub == 1 || sub == 5 ? sfield() : x));
            break;
        }
        case 5: half(0x4800u | (pick(128) << 4) | x); break;  // se_li
        case 6: {  // se_bclri se_bseti se_srwi se_srawi se_slwi
            static constexpr uint32_t subs[] = {0, 2, 4, 5, 6};
            half(0x6000u | (subs[pick(5)] << 9) | (pick(32) << 4) | x);
            break;
        }
        case 7: {  // SD4 loads and stores through r31 or r30 (now and then r0)
            const uint32_t op = 8 + pick(6), store = op & 1;
            const uint32_t b = pick(40) == 0 ? 0u : 14 + pick(2);
            half((op << 12) | (pick(16) << 8) | ((store ? sfield() : x) << 4) | b);
            break;
        }
        case 8: word((7u << 26) | (dreg() << 21) | (sreg() << 16) | pick(0x10000)); break;  // e_add16i
        case 9: {  // e_li: small, large, or with low half zero
            const uint32_t v = pick(3) == 0 ? (pick(16) << 16) & 0xFFFFF : pick(3) == 1 ? pick(0x100000) : pick(64);
            word((28u << 26) | (dreg() << 21) | (((v >> 11) & 31) << 16) | (((v >> 16) & 15) << 11) | (v & 0x7FF));
            break;
        }
        case 10: {  // I16L: e_or2i e_and2i. e_or2is e_lis e_and2is.; I16A: e_add2is e_cmp16i e_mull2i e_cmpl16i
            static constexpr uint32_t ops[] = {0x18, 0x19, 0x1A, 0x1C, 0x1D, 0x12, 0x13, 0x14, 0x15};
            const uint32_t o = ops[pick(9)], v = pick(0x10000);
            if (o >= 0x18)
                word((28u << 26) | (dreg() << 21) | (((v >> 11) & 31) << 16) | (o << 11) | (v & 0x7FF));
            else
                word((28u << 26) | (((v >> 11) & 31) << 21) | ((o == 0x13 || o == 0x15 ? sreg() : dreg()) << 16) |
                     (o << 11) | (v & 0x7FF));
            break;
        }
        case 11: {  // SCI8: e_addi e_addic e_mulli/e_cmpi/e_cmpli e_subfic e_andi. e_ori e_xori
            // (The logical forms write rA, the field after rS.)
            const uint32_t op = 8 + pick(7), rc = pick(2), f = pick(2), scl = pick(4);
            uint32_t d = dreg(), a = sreg();
            if (op == 10 && rc) d = pick(2) << 2 | pick(4);  // e_cmpi (0) or e_cmpli (4) with its CR field
            if (op >= 12) std::swap(d, a);
            word((6u << 26) | (d << 21) | (a << 16) | (op << 12) | (rc << 11) | (f << 10) | (scl << 8) | pick(256));
            break;
        }
        case 12:  // e_rlwinm, e_rlwimi; opcode 31's e_rlw, e_rlwi, e_slwi, e_srwi
        {
            const uint32_t s = sreg(), a = dreg(), sh = pick(32), mb = pick(32), me = pick(32), rc = pick(2);
            static constexpr uint32_t ops[] = {280, 312, 56, 568};
            const uint32_t form = other(6);
            if (form < 4)
                word(x31(ops[form], s, a, ops[form] == 280 ? reg4(mb & 15) : sh, rc));
            else
                word((29u << 26) | (s << 21) | (a << 16) | (sh << 11) | (mb << 6) | (me << 1) | rc);
            break;
        }
        case 13:
        case 14: {  // D-form loads and stores: e_lbz e_stb e_lha e_lwz e_stw e_lhz e_sth
            static constexpr uint32_t ops[] = {12, 13, 14, 20, 21, 22, 23};
            static constexpr uint32_t widths[] = {1, 1, 2, 4, 4, 2, 2};
            const uint32_t k = pick(7), store = ops[k] == 13 || ops[k] == 21 || ops[k] == 23;
            const uint32_t b = pick(40) == 0 ? 0u : 30 + pick(2);
            uint32_t d = (pick(0x2000) - 0x1000) & ~(widths[k] - 1);
            if (pick(16) == 0) d |= 1;
            word((ops[k] << 26) | ((store ? sreg() : dreg()) << 21) | (b << 16) | (d & 0xFFFF));
            break;
        }
        case 15:
        case 16: {  // opcode 31's words shared with classic code
            // Arithmetic (rD first), then logic and shifts (rS first, rA written).
            static constexpr uint32_t ops[] = {266, 40, 235, 75, 11, 491, 459, 10, 138, 8, 136,
                                               104, 28, 444, 316, 124, 24, 536, 792, 26, 954, 922};
            const uint32_t k = pick(22), rc = pick(3) == 0 ? 1u : 0u;
            // (neg, cntlzw, extsb and extsh with rB 0.)
            const uint32_t b = ops[k] == 104 || ops[k] == 26 || ops[k] == 954 || ops[k] == 922 ? 0 : sreg();
            word(k < 12 ? x31(ops[k], dreg(), sreg(), b, rc) : x31(ops[k], sreg(), dreg(), b, rc));
            break;
        }
        case 17: word(x31(pick(2) ? 0 : 32, pick(8) << 2, sreg(), sreg(), 0)); break;  // cmp, cmpl
        case 18: {  // lwzx, stwx, lbzx, stbx at r31 or r30 (rA 0)
            static constexpr uint32_t ops[] = {23, 151, 87, 215};
            const uint32_t xo = ops[pick(4)];
            word(x31(xo, xo == 151 || xo == 215 ? sreg() : dreg(), 0, pick(2) ? 30u : 31u, 0));
            break;
        }
        case 19: {  // se_mtar (no twin); the CR logic, e_mcrf
            static constexpr uint32_t logic[] = {33, 129, 193, 225, 257, 289, 417, 449};
            const uint32_t w = pick(3);
            if (w == 0)
                half(0x0200u | (y << 4) | pick(16));
            else if (w == 1)
                word(x31(logic[other(8)], pick(32), pick(32), pick(32), 0));
            else
                word(x31(16, pick(8) << 2, pick(8) << 2, 0, 0));
            break;
        }
        case 20:
        case 21: {  // forward branches: se_bc, se_b, e_bc, e_b
            const int to = int(p.size()) + 1 + int(pick(4));
            const uint32_t w = pick(4);
            if (w == 0) p.push_back({(0xE000u | (pick(2) << 10) | (pick(4) << 8)) << 16, 2, to, 1});
            else if (w == 1) p.push_back({0xE800u << 16, 2, to, 1});
            else if (w == 2) p.push_back({(30u << 26) | (8u << 22) | (pick(2) << 20) | (pick(16) << 16), 4, to, 3});
            else p.push_back({30u << 26, 4, to, 2});
            break;
        }
        case 22:  // e_bl or se_bl to the function; e_bl then se_blrl (which runs twice, to itself and on)
            if (const uint32_t w = other(3); w == 1) {
                p.push_back({0xE900u << 16, 2, -2, 1});
            } else {
                p.push_back({(30u << 26) | 1u, 4, -2, 2});
                if (w == 2) half(0x0005);
            }
            break;
        default:
            first_of_run = p.size();
            if (system(6) == 0) {
                // se_rfi, se_rfci or se_rfdi to the word after it (SRR0,
                // CSRR0 or DSRR0 that word's address, SRR1, CSRR1 or DSRR1
                // MSR as it is), or se_sc into the handler, which returns
                // past it; a word the blocks compile before either.
                const bool sc = system(2) == 0;
                const uint32_t back = sc ? 0 : return_stream() % 3;  // se_rfi se_rfci se_rfdi
                const uint32_t saves[] = {26, 58, 574};
                const int next = int(p.size()) + (sc ? 4 : 6);
                p.push_back({e_li_word(6, 0), 4, sc ? -3 : next, 4});  // e_li r6,handler or the word after se_rfi
                word(mtspr(sc ? 408 : saves[back], 6));                // IVOR8 or SRR0 (CSRR0, DSRR0)
                if (!sc) {
                    word((31u << 26) | (7u << 21) | (83u << 1));  // mfmsr r7
                    word(mtspr(saves[back] + 1, 7));              // mtspr SRR1,r7 (CSRR1, DSRR1)
                }
                half((0x04u << 8) | (y << 4) | x);  // se_add
                half(sc ? 0x0002 : 0x0008 + back);  // se_sc, se_rfi, se_rfci, se_rfdi
                system_call = system_call || sc;
                for (size_t at = first_of_run + 1; at < p.size(); ++at) p[at].inner = true;
                break;
            }
            switch (other(6)) {
            case 0:  // se_addi or se_subi on r0, which they read as a register
                half(0x2000u | ((other(2) ? 0u : 2u) << 9) | (other(32) << 4));
                break;
            case 1: {  // r0 a base (e_li r0, the data page's middle) for an SD4 access
                const uint32_t op = 8 + other(6);
                word(e_li_word(0, data_middle));
                half((op << 12) | (other(16) << 8) | ((op & 1 ? other(16) : 3 + other(11)) << 4));
                break;
            }
            case 2:  // e_add16i, e_addi, e_add2is with RA r0
                if (const uint32_t f = other(3); f == 0) {
                    word((7u << 26) | (reg4(3 + other(11)) << 21) | other(0x10000));
                } else if (f == 1) {
                    word((6u << 26) | (reg4(3 + other(11)) << 21) | (8u << 12) | (other(2) << 10) |
                         (other(4) << 8) | other(256));
                } else {
                    const uint32_t v = other(0x10000);
                    word((28u << 26) | (((v >> 11) & 31) << 21) | (0x12u << 11) | (v & 0x7FF));
                }
                break;
            case 3: {  // se_bctrl to the function, CTR (the loop's count) kept in r7
                half(0x00A7);                        // se_mfctr r7
                p.push_back({e_li_word(6, 0), 4, -2, 4});  // e_li r6,function
                half(0x00B6);                        // se_mtctr r6
                half(0x0007);                        // se_bctrl
                half(0x00B7);                        // se_mtctr r7
                break;
            }
            case 4: {  // e_stmw then e_lmw of the same words through r24 (r30, r31 as they were)
                const uint32_t t = 25 + other(7);
                uint32_t d = (other(32) * 4 - 64) & 0xFF;
                if (other(16) == 0) d |= 2;
                word(e_li_word(24, data_middle));
                word((6u << 26) | (t << 21) | (24u << 16) | (0x09u << 8) | d);
                if (other(2) && x != 8) half((0x04u << 8) | (y << 4) | x);  // se_add between (not to r24)
                word((6u << 26) | (t << 21) | (24u << 16) | (0x08u << 8) | d);
                break;
            }
            default: half((0x04u << 8) | (y << 4) | x); break;  // se_add
            }
            for (size_t at = first_of_run + 1; at < p.size(); ++at) p[at].inner = true;
            break;
        }
    }
    // The loop's branch back (e_bc on CTR), the stop, the function.
    p.push_back({(30u << 26) | (8u << 22) | (2u << 20), 4, loop_start, 3});
    const int stop = int(p.size());
    half(0xF000);  // an empty 16-bit entry: the run stops
    const int function = int(p.size());
    word((7u << 26) | (29u << 21) | (29u << 16) | 5u);  // e_add16i r29,r29,5
    half(0x0004);                                       // se_blr
    int handler = -1;
    if (system_call) {
        // On a word boundary (IVOR8 holds no halfword): se_isync between,
        // which nothing runs.
        uint32_t size = 0;
        for (const insn& i : p) size += uint32_t(i.length);
        if ((base + size) & 2) half(0x0001);
        handler = int(p.size());
        word((7u << 26) | (28u << 21) | (28u << 16) | 3u);  // e_add16i r28,r28,3
        half(0x0008);                                       // se_rfi
    }
    std::vector<uint32_t> at(p.size() + 1, base);
    for (size_t k = 0; k < p.size(); ++k) at[k + 1] = at[k] + uint32_t(p[k].length);
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < p.size(); ++k) {
        insn& i = p[k];
        if (i.target != -1) {
            int to = i.target == -2 ? function : i.target == -3 ? handler : std::min(i.target, stop);
            while (to < stop && p[size_t(to)].inner) --to;
            const uint32_t disp = at[size_t(to)] - at[k];
            if (i.kind == 1) i.word |= ((disp >> 1) & 0xFF) << 16;
            if (i.kind == 2) i.word |= disp & 0x01FFFFFE;
            if (i.kind == 3) i.word |= disp & 0xFFFE;
            if (i.kind == 4) i.word = e_li_word((i.word >> 21) & 31, at[size_t(to)]);
        }
        for (int b = 0; b < i.length; ++b) bytes.push_back(uint8_t(i.word >> (24 - 8 * b)));
    }
    end = at[size_t(stop)];
    return bytes;
}

class SimCompiledVle : public SimEngineVle {
protected:
    static constexpr uint32_t data = 0x20000;

    // The registers, the data page, the code, the time and the instruction
    // count after a run of the program from code_base + start.
    struct outcome {
        std::vector<uint32_t> words;
        std::vector<uint8_t> data, code;
        uint64_t time, instructions;
    };
    outcome run_program(const std::vector<uint8_t>& program, bool compiled, uint32_t seed, int passes, uint32_t dec) {
        compile(compiled);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        EXPECT_TRUE(load_bytes(code_base, program.data(), uint32_t(program.size())));
        std::mt19937 rng(seed ^ 0x5EED);
        std::vector<uint8_t> bytes(0x10000);
        for (uint8_t& b : bytes) b = uint8_t(rng());
        EXPECT_TRUE(load_bytes(data, bytes.data(), uint32_t(bytes.size())));
        for (int r = 0; r < 32; ++r) write_register(r, rng());
        write_register(31, data + 0x8000);
        write_register(30, data + 0xA000 + (rng() % 8 == 0 ? 1 : 0));
        write_register(rw::cr, rng());
        write_register(rw::xer, rng() & 0xE000007F);
        write_register(rw::lr, rng());
        write_register(rw::ctr, uint32_t(passes));
        write_register(rw::pc, code_base);
        write_register(rw::ivpr, code_base & 0xFFFF0000u);  // se_sc's handler on the code page
        if (dec) {
            // (The e200's decrementer interrupts with TCR[DIE].)
            write_register(rw::msr, msr_ee);
            write_register(rw::tcr, 0x04000000u);
            write_register(rw::dec, dec);
        }
        const uint64_t start = target->time.now, counted = core().engine.instructions;
        EXPECT_EQ(request(link_code_go), link_result_done);
        for (int polls = 0; polls < 200; ++polls) {
            EXPECT_EQ(request(link_code_status), link_result_done);
            if (link_data(*req)[0] == 0) break;
        }
        outcome o;
        o.time = target->time.now - start;
        o.instructions = core().engine.instructions - counted;
        for (int r = 0; r < 32; ++r) o.words.push_back(reg_word(r));
        for (int w : {rw::cr, rw::xer, rw::lr, rw::ctr, rw::pc, rw::srr0, rw::srr1, rw::msr, rw::stop_cause})
            o.words.push_back(reg_word(w));
        o.data.resize(0x10000);
        EXPECT_TRUE(peek_bytes(data, o.data.data(), uint32_t(o.data.size())));
        o.code.resize(program.size());
        EXPECT_TRUE(peek_bytes(code_base, o.code.data(), uint32_t(o.code.size())));
        return o;
    }
    void expect_same(const std::vector<uint8_t>& program, uint32_t seed, int passes, uint32_t dec) {
        const outcome off = run_program(program, false, seed, passes, dec);
        const outcome on = run_program(program, true, seed, passes, dec);
        for (size_t k = 0; k < off.words.size(); ++k) EXPECT_EQ(on.words[k], off.words[k]) << "word " << k;
        EXPECT_EQ(on.time, off.time);
        EXPECT_EQ(on.instructions, off.instructions);
        EXPECT_TRUE(on.data == off.data) << "data page";
        EXPECT_TRUE(on.code == off.code) << "code";
    }
};

// Random VLE programs on an e200 core run as on the VLE records with
// compiled blocks: registers, CR, XER, LR, CTR, the data page, the
// simulated time and the instruction count; on pages with waits (each
// 32-bit word's second halfword charged) and without.
TEST_F(SimCompiledVle, RandomVleProgramsRunAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    const std::vector<simul_map_block> maps[] = {
        {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 3, 0, false}},
        {{0x0, 0xFFFF, 0, 0, false}, {0x20000, 0x2FFFF, 0, 0, false}},
    };
    target->neighbours.memory_map = the_random_run_map;
    for (size_t k = 0; k < std::size(maps); ++k) {
        SCOPED_TRACE(k);
        random_run_map = maps[k];
        const uint64_t before = sim_jit_counts_of(core().code).compiled;
        int ends = 0;
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(seed);
            uint32_t end = 0;
            const std::vector<uint8_t> program = random_vle_program(seed, 10 + int(seed % 40), code_base, end);
            expect_same(program, seed, 7, 0);
            ends += reg_word(rw::pc) == end;
        }
        EXPECT_GT(sim_jit_counts_of(core().code).compiled, before + 60) << "blocks were compiled";
        EXPECT_GT(ends, 45) << "most programs ran to the halfword after their loop";
    }
}

// A VLE loop that rewrites a later halfword of its own block before it
// runs (se_addi r3,1 and se_addi r3,16 by turns, stored by e_sth): every
// pass runs the word as written, with the time and count of the records.
TEST_F(SimCompiledVle, CodeAVleLoopRewritesRunsAsWritten) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 3, 0, false}};
    target->neighbours.memory_map = the_random_run_map;
    const uint32_t li = 28u << 26;  // e_li rD,small
    const std::vector<uint32_t> words = {
        li | (4u << 21) | (0x20F3u & 0x7FF) | ((0x20F3u >> 11) << 16),  // e_li r4,0x20F3
        li | (5u << 21) | (code_base & 0x7FF) | ((code_base >> 11) << 16),  // e_li r5,code_base
        li | (7u << 21) | 0xF0u,                                        // e_li r7,0xF0
    };
    std::vector<uint8_t> program;
    auto put = [&](uint32_t w, int length) {
        for (int b = 0; b < length; ++b) program.push_back(uint8_t(w >> (24 - 8 * b)));
    };
    for (uint32_t w : words) put(w, 4);
    put(0x20030000u, 2);                                               // 0x0C: se_addi r3,1
    put((23u << 26) | (4u << 21) | (5u << 16) | 0x16u, 4);              // 0x0E: e_sth r4,0x16(r5)
    put((31u << 26) | (4u << 21) | (4u << 16) | (7u << 11) | (316u << 1), 4);  // 0x12: xor r4,r4,r7
    put(0x20030000u, 2);                                               // 0x16: se_addi r3,1 (rewritten)
    put((30u << 26) | (8u << 22) | (2u << 20) | (uint32_t(0x0C - 0x18) & 0xFFFE), 4);  // 0x18: e_bdnz 0x0C
    put(0xF0000000u, 2);                                               // the stop
    const uint64_t forgotten = sim_jit_counts_of(core().code).forgotten;
    const uint64_t compiled = sim_jit_counts_of(core().code).compiled;
    expect_same(program, 3, 40, 0);
    EXPECT_GT(sim_jit_counts_of(core().code).forgotten, forgotten) << "a block was forgotten";
    EXPECT_LT(sim_jit_counts_of(core().code).compiled - compiled, 20u) << "the block was not compiled on every pass";
    EXPECT_EQ(reg_word(rw::pc), code_base + 0x1C) << "the loop ran to its end";
    const outcome once = run_program(program, true, 3, 1, 0);
    const outcome all = run_program(program, true, 3, 40, 0);
    // 40 passes: 1 each from the first word, 16 and 1 by turns from the
    // rewritten one; less one pass's 1 + 16.
    EXPECT_EQ(all.words[3] - once.words[3], (40u + 20u * 16 + 20u) - (1u + 16u)) << "r3: both words by turns";
}

// A watchpoint set between two runs of a compiled VLE loop on a page
// without waits: the second run stops at the loop's first load of the
// watched word (the loop's e_bdnz goes back an odd number of halfwords).
TEST_F(SimCompiledVle, AWatchpointSetBetweenRunsStopsACompiledVleLoop) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    target->neighbours.memory_map = [](void*) { return std::vector<simul_map_block>{}; };
    target->neighbours.data_breakpoints = [](void*) { return watched; };
    target->neighbours.data_breakpoint_hit = [](void*, uint32_t, uint32_t, int, int) {
        ++watch_hits;
        return true;
    };
    // e_lwz r3,0(r31); e_stw r3,4(r31); se_addi r4,1; e_bdnz back; the stop.
    auto run = [&]() {
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        const uint8_t code[] = {0x50, 0x7F, 0x00, 0x00, 0x54, 0x7F, 0x00, 0x04, 0x20, 0x04,
                                0x7A, 0x20, 0xFF, 0xF6, 0xF0, 0x00};
        EXPECT_TRUE(load_bytes(code_base, code, sizeof code));
        write_register(31, data + 0x8000);
        write_register(4, 0);
        write_register(rw::ctr, 1000);
        write_register(rw::pc, code_base);
        EXPECT_EQ(request(link_code_go), link_result_done);
        for (int polls = 0; polls < 200; ++polls) {
            EXPECT_EQ(request(link_code_status), link_result_done);
            if (link_data(*req)[0] == 0) break;
        }
        return reg_word(4);
    };
    watched.clear();
    watch_hits = 0;
    const uint64_t before = sim_jit_counts_of(core().code).compiled;
    EXPECT_EQ(run(), 1000u);
    EXPECT_GT(sim_jit_counts_of(core().code).compiled, before) << "the loop was compiled";
    watched = {{data + 0x8000, data + 0x8003, true, false}};
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(watch_hits, 1);
    watched.clear();
}

// An instruction comparator set between two runs of a compiled VLE loop:
// the second run stops before the compared word, as the records stop.
TEST_F(SimCompiledVle, AnInstructionComparatorStopsACompiledVleLoop) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    sim_configure(sim_cpu_config{sim_cpu_vle | sim_cpu_spe, false, 0x81150000, sdf_booke});
    // e_add16i r3,r3,1; e_stw r3,0(r4); e_bdnz back; the stop.
    const uint8_t code[] = {0x1C, 0x63, 0x00, 0x01, 0x54, 0x64, 0x00, 0x00, 0x7A, 0x20, 0xFF, 0xF8, 0xF0, 0x00};
    auto run = [&](bool compiled) {
        compile(compiled);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
        EXPECT_TRUE(load_bytes(code_base, code, sizeof code));
        write_register(3, 0);
        write_register(4, data + 0x100);
        write_register(rw::ctr, 1000);
        write_register(rw::pc, code_base);
        EXPECT_EQ(request(link_code_go), link_result_done);
        for (int polls = 0; polls < 200; ++polls) {
            EXPECT_EQ(request(link_code_status), link_result_done);
            if (link_data(*req)[0] == 0) break;
        }
    };
    const uint64_t before = sim_jit_counts_of(core().code).compiled;
    run(true);
    EXPECT_EQ(reg_word(3), 1000u);
    EXPECT_GT(sim_jit_counts_of(core().code).compiled, before) << "the loop was compiled";
    // IAC1 on the store (SPR 312), enabled in DBCR0.
    put_u32be(link_data(*req), code_base + 4);
    ASSERT_EQ(request(link_code_write_memory, 0, 312 * 4, sim_space_spr, 4, 4), link_result_done);
    put_u32be(link_data(*req), 0x00800000u);
    put_u32be(link_data(*req) + 4, 0);
    put_u32be(link_data(*req) + 8, 0);
    ASSERT_EQ(request(link_code_onchip_debug, 0, 0, 0, 12, 4), link_result_done);
    for (bool compiled : {true, false}) {
        SCOPED_TRACE(compiled);
        const uint64_t counted = core().engine.instructions;
        run(compiled);
        EXPECT_EQ(reg_word(rw::pc), code_base + 4);
        EXPECT_EQ(reg_word(3), 1u);
        EXPECT_EQ(reg_word(rw::stop_cause), sim_dbsr::iac1);
        EXPECT_EQ(core().engine.instructions - counted, 1u);
    }
}

// The decrementer comes due at every point of a VLE loop of compiled
// blocks: the exception is entered after the same instruction at the same
// time, with the same count, with and without them.
TEST_F(SimCompiledVle, ATimerIsTakenAsOnTheRecords) {
    if (!sim_jit_supported()) GTEST_SKIP() << "no block compiler for this host";
    random_run_map = {{0x0, 0xFFFF, 2, 0, false}, {0x20000, 0x2FFFF, 3, 0, false}};
    target->neighbours.memory_map = the_random_run_map;
    uint32_t end = 0;
    const std::vector<uint8_t> program = random_vle_program(11, 30, code_base, end);
    std::set<uint32_t> entered_at;
    for (uint32_t dec = 1; dec < 150; dec += 4) {
        SCOPED_TRACE(dec);
        expect_same(program, 11, 50, dec);
        entered_at.insert(reg_word(rw::srr0));
    }
    EXPECT_GT(entered_at.size(), 10u) << "at many places of the loop";
}

// --- cores side by side ---------------------------------------------------------------------------

// One core with its own simulated target, driven through its back-end.
struct core_side {
    std::unique_ptr<sim_core> core = std::make_unique<sim_core>();
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    std::unique_ptr<link_request> req = std::make_unique<link_request>();

    core_side(const sim_cpu_config& cpu, int (*dismode)()) {
        sim_core_init(*core, cpu);
        sim_install_model_services(*core, simul_sim_services(*target));
        sim_debugger_services d = sim_default_debugger_services();
        d.dismode = dismode;
        sim_install_debugger_services(*core, d);
        std::memset(req->bytes, 0, sizeof req->bytes);
        EXPECT_EQ(request(link_code_system_mode, 1), link_result_done);
    }
    ~core_side() {
        sim_core_release(*core);
        target.reset();
    }
    // Requests go to this core.
    uint8_t request(uint8_t code, uint8_t option = 0, uint32_t address = 0, int space = 0, uint32_t length = 0,
                    int width = 0) {
        link_request_fill(*req, code, option, address, space, length, width);
        sim_backend_serve(*core, *req);
        return link_result(*req);
    }
    void write_word(uint32_t address, uint32_t word) {
        put_u32be(link_data(*req), word);
        EXPECT_EQ(request(link_code_write_memory, 0, address, sim_space_memory, 4, 4), link_result_done);
    }
    void write_register(int word, uint32_t value) {
        put_u32be(link_data(*req), value);
        EXPECT_EQ(request(link_code_write_register, 0, uint32_t(word) * 4, 0, 4, 4), link_result_done);
    }
    uint32_t reg_word(int word) {
        EXPECT_EQ(request(link_code_read_registers), link_result_done);
        return get_u32be(link_data(*req) + 4 * word);
    }
    void step() { EXPECT_EQ(request(link_code_single_step), link_result_done); }
};

int dismode_classic() { return 0; }
int dismode_vle() { return 3; }

// e_slwi rA,rS,SH: opcode 31, XO 56, VLE code only.
constexpr uint32_t enc_e_slwi(uint32_t ra, uint32_t rs, uint32_t sh) {
    return (31u << 26) | (rs << 21) | (ra << 16) | (sh << 11) | (56u << 1);
}

// A classic core and a VLE core in one process, stepped alternately: each
// runs its own program with its own tables, registers and memory, and the
// other set's instruction is what its own tables say.
TEST(SimCores, AClassicAndAVleCoreStepAlternately) {
    core_side classic(sim_cpu_config{0, false, 0x000C0209}, dismode_classic);
    core_side vle(sim_cpu_config{sim_cpu_vle | sim_cpu_spe, false, 0x81150000}, dismode_vle);
    for (uint32_t i = 0; i < 4; ++i) {
        classic.write_word(code_base + 4 * i, enc_addi(3, 3, 1));
        vle.write_word(code_base + 4 * i, enc_e_slwi(3, 3, 1));
    }
    classic.write_word(code_base + 16, enc_e_slwi(3, 3, 1));
    vle.write_word(code_base + 16, enc_d(15, 3, 3, 1));  // addis: an empty primary in VLE code
    classic.write_register(rw::pc, code_base);
    vle.write_register(rw::pc, code_base);
    vle.write_register(3, 1);
    for (int i = 0; i < 4; ++i) {
        classic.step();
        vle.step();
    }
    EXPECT_EQ(classic.reg_word(3), 4u);
    EXPECT_EQ(classic.reg_word(rw::pc), code_base + 16);
    EXPECT_EQ(vle.reg_word(3), 16u);
    EXPECT_EQ(vle.reg_word(rw::pc), code_base + 16);

    // The VLE-only word in classic code is not executed and stops nothing;
    // the classic addis in VLE code is an empty entry: the run stops.
    classic.step();
    vle.step();
    EXPECT_EQ(classic.reg_word(3), 4u);
    EXPECT_EQ(classic.reg_word(rw::pc), code_base + 16);
    EXPECT_EQ(classic.reg_word(rw::stop_cause), 0u);
    EXPECT_EQ(vle.reg_word(3), 16u);
    EXPECT_EQ(vle.reg_word(rw::stop_cause), sim_stop_unimplemented);
    EXPECT_EQ(&sim_selected_core(), &sim_default_core()) << "every request put the selection back";
}

// The handlers work on the core they are given, whichever is selected:
// replay-style steps on two cores of different variants, neither selected.
TEST(SimCores, HandlersWorkOnTheCoreGiven) {
    auto classic = std::make_unique<sim_core>();
    auto vle = std::make_unique<sim_core>();
    sim_core_init(*classic, sim_cpu_config{0, false, 0x000C0209});
    sim_core_init(*vle, sim_cpu_config{sim_cpu_vle | sim_cpu_spe, false, 0x81150000});
    ASSERT_NE(&sim_selected_core(), classic.get());
    ASSERT_NE(&sim_selected_core(), vle.get());
    sim_default_core().engine.ctx.reg[3] = 0x77;
    set_reg(*classic, 3, 5, sim_known);
    set_reg(*vle, 3, 5, sim_known);
    uint8_t addi[4], slwi[4], addis[4];
    put_u32be(addi, enc_addi(3, 3, 1));
    put_u32be(addis, enc_d(15, 3, 3, 1));
    put_u32be(slwi, enc_e_slwi(3, 3, 2));
    for (int i = 0; i < 2; ++i) {
        const uint32_t at = code_base + 4 * uint32_t(i);
        EXPECT_EQ(sim_step_instruction(*classic, {at, sim_class_program}, addi, 4), 0);
        EXPECT_EQ(sim_step_instruction(*vle, {at, sim_class_program | sim_class_vle}, slwi, 4), 0);
    }
    EXPECT_EQ(reg(*classic, 3), 7u);
    EXPECT_EQ(reg(*vle, 3), 80u);
    EXPECT_EQ(reg(*classic, rw::pc), code_base + 8);
    EXPECT_EQ(reg(*vle, rw::pc), code_base + 8);
    // The other set's instruction: not executed in classic code, an
    // illegal stop in VLE code (its own tables).
    EXPECT_EQ(sim_step_instruction(*classic, {code_base + 8, sim_class_program}, slwi, 4), 1);
    EXPECT_EQ(reg(*classic, rw::stop_cause), 0u);
    EXPECT_EQ(sim_step_instruction(*vle, {code_base + 8, sim_class_program | sim_class_vle}, addis, 4), 1);
    EXPECT_EQ(reg(*vle, rw::stop_cause), sim_stop_unimplemented);
    EXPECT_EQ(reg(*classic, 3), 7u);
    EXPECT_EQ(reg(*vle, 3), 80u);
    EXPECT_EQ(sim_default_core().engine.ctx.reg[3], 0x77u) << "the selected core was not touched";
    sim_core_release(*classic);
    sim_core_release(*vle);
}

}  // namespace
}  // namespace ksx::test
