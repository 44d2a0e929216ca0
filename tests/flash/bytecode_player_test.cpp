// The byte-code player over images from our own generator, played on the
// simulated chain.
#include <gtest/gtest.h>

#include "flash/bytecode_player.h"
#include "flash/tap_layer.h"
#include "flash/jbc_builder.h"
#include "flash/player_fixture.h"

namespace ksx {
namespace {

using test::jbc_builder;
using test::player_fixture;
using test::rec;

enum : uint8_t {
    dup = 0x01, add = 0x03, div_ = 0x06, cmps = 0x12, pint = 0x13, prnt = 0x14, dss = 0x15, dssc = 0x16,
    iss = 0x17, pchr = 0x24, exit_ = 0x25, psh0 = 0x2F, ret = 0x11, pshl = 0x40, pshv = 0x41, jmp = 0x42,
    next = 0x44, pstr = 0x45, popv = 0x4D, popa = 0x4F, jmpz = 0x50, ds = 0x51, psha = 0x59, dsc = 0x82,
    equ = 0x26, wait = 0x84,
};

// Prints the value on the stack as its own message.
void print_top(jbc_builder& b) {
    b.op(pint);
    b.op(prnt);
}

// IR: IDCODE in both devices (CPLD nearest TDO: bits 0-9, MCU bits 10-17).
uint32_t idcode_ir(const jtag_sim_chain& c) { return c.devices[0].op_idcode | c.devices[1].op_idcode << 10; }
// IR: USER in the CPLD, BYPASS in the MCU; the DR chain is then the CPLD's
// 32 bits and the MCU's one bypass bit (a postamble of one bit).
uint32_t user_ir(const jtag_sim_chain& c) { return c.devices[0].op_user | c.devices[1].bypass_opcode() << 10; }
void select_user(jbc_builder& b, const jtag_sim_chain& c) {
    b.op(pshl, {18});
    b.op(pshl, {user_ir(c)});
    b.op(iss);
    b.op(pshl, {1});
    b.op(0x1E);  // DR postamble of one 1 bit
}

TEST(BytecodePlayer, ReadsIdcodesFromTheChain) {
    player_fixture fx;
    jbc_builder b(1);
    const int cap = b.var("CAP", bsa_writable | bsa_array, 0, 64);
    const int zero = b.var("ZERO", bsa_writable | bsa_array, 0, 64);
    b.op(pshl, {18});
    b.op(pshl, {idcode_ir(fx.chain)});
    b.op(iss);
    // DR scan with capture (format 1): count S3, data index S2, capture index S1.
    b.op(pshl, {64});
    b.op(pshl, {0});
    b.op(pshl, {0});
    b.op(dsc, {uint32_t(zero), uint32_t(cap)});
    for (uint32_t from : {0u, 32u}) {
        b.op(pshl, {from});
        b.op(pshl, {32});
        b.op(psha, {uint32_t(cap)});
        print_top(b);
    }
    b.op(psh0);
    b.op(exit_);
    fx.play(true, b.build());
    ASSERT_EQ(rec().notices.size(), 3u) << fx.all_warnings();
    EXPECT_EQ(rec().notices[0], std::to_string(int32_t(fx.chain.devices[0].idcode)));
    EXPECT_EQ(rec().notices[1], std::to_string(int32_t(fx.chain.devices[1].idcode)));
    EXPECT_EQ(rec().notices[2], "Exit code = 0 ... Success");
    EXPECT_EQ(fx.player.last_exit_code, 0);
    // The port was opened and closed once, the TAP reset at the end.
    EXPECT_EQ(fx.chain.opens, 1);
    EXPECT_EQ(fx.chain.closes, 1);
    EXPECT_EQ(fx.chain.state, jss_run_test_idle);
    EXPECT_EQ(fx.tms_trail().substr(fx.tms_trail().size() - 6), "111110");
}

// A format 2 image with the action PROGRAM: DO_PROGRAM (optional) writes
// the value into both devices' user registers, DO_VERIFY (recommended)
// reads them back and ends with exit code 11 when they differ.
std::vector<uint8_t> program_image(const jtag_sim_chain& c, uint32_t value, uint8_t program_attr = 1,
                                   uint8_t verify_attr = 2) {
    jbc_builder b(2);
    const int got = b.var("GOT", bsa_writable);
    const uint32_t program = b.here();
    select_user(b, c);
    b.op(pshl, {32});
    b.op(pshl, {value});
    b.op(dss);
    b.op(pstr, {b.str("programmed")});
    b.op(prnt);
    b.op(ret);
    const uint32_t verify = b.here();
    select_user(b, c);
    b.op(pshl, {32});
    b.op(pshl, {value});  // shifted back in, so the read leaves the value
    b.op(dssc);
    b.op(popv, {uint32_t(got)});
    b.op(pshv, {uint32_t(got)});
    b.op(pshl, {value});
    b.op(equ);
    const uint32_t branch = b.here();
    b.op(jmpz, {0});
    b.op(pstr, {b.str("verified")});
    b.op(prnt);
    b.op(ret);
    const uint32_t failed = b.here();
    b.patch(branch, failed);
    b.op(pshl, {11});
    b.op(exit_);
    b.proc("DO_PROGRAM", program_attr, program, 1);
    b.proc("DO_VERIFY", verify_attr, verify, 0);
    b.act("PROGRAM", 0);
    b.act("VERIFY", 1);
    return b.build();
}

TEST(BytecodePlayer, ActionRunsItsProceduresOnTheChain) {
    player_fixture fx;
    fx.play(true, program_image(fx.chain, 0xC0FFEE11), player_fixture::action("program"));
    ASSERT_EQ(rec().notices.size(), 3u) << fx.all_warnings();
    EXPECT_EQ(rec().notices[0], "programmed");
    EXPECT_EQ(rec().notices[1], "verified");
    EXPECT_EQ(rec().notices[2], "Exit code = 0 ... Success");
    EXPECT_EQ(fx.chain.devices[0].user, 0xC0FFEE11u);
    EXPECT_EQ(fx.chain.devices[0].user_updates, 2);  // written, then read back
    EXPECT_EQ(fx.chain.devices[1].user, 0u);
}

TEST(BytecodePlayer, InitialValuesSwitchOptionalAndRecommendedProcedures) {
    struct row {
        std::vector<std::string> init;
        std::vector<std::string> notices;
    } rows[] = {
        {{"DO_PROGRAM=1", "DO_VERIFY=1"}, {"programmed", "verified", "Exit code = 0 ... Success"}},
        {{"DO_PROGRAM=1", "DO_VERIFY=0"}, {"programmed", "Exit code = 0 ... Success"}},
        // Nothing programmed: the read-back differs.
        {{"DO_VERIFY=1"}, {"Exit code = 11 ... Device verify failure"}},
        {{}, {"Exit code = 11 ... Device verify failure"}},
        {{"DO_PROGRAM=0", "DO_VERIFY=0"}, {"Exit code = 0 ... Success"}},
    };
    for (const row& r : rows) {
        player_fixture fx;
        fx.play(true, program_image(fx.chain, 0x1234), player_fixture::action("PROGRAM", r.init));
        EXPECT_EQ(rec().notices, r.notices) << r.init.size();
    }
    // Only optional procedures and no initial values: ends at once.
    player_fixture fx;
    fx.play(true, program_image(fx.chain, 0x1234, 1, 1), player_fixture::action("Program", {}));
    EXPECT_EQ(rec().notices, std::vector<std::string>{"Exit code = 0 ... Success"});
    EXPECT_EQ(fx.chain.cycles, 0u);
}

TEST(BytecodePlayer, ActionErrors) {
    player_fixture fx;
    const std::vector<uint8_t> img = program_image(fx.chain, 1);
    fx.player.last_exit_code = 5;
    fx.play(true, img, player_fixture::action("ERASE"));
    EXPECT_EQ(fx.all_warnings(), "!!Action \"ERASE\" is not supported for this Jam file. Program terminated.|");
    EXPECT_EQ(fx.player.last_exit_code, 5);
    rec().warnings.clear();
    fx.play(true, img, player_run_params{});
    EXPECT_EQ(fx.all_warnings(), "!!No action specified for Jam file. Program terminated.|");
}

TEST(BytecodePlayer, CrcMismatchWarnsAndStillPlays) {
    player_fixture fx;
    jbc_builder b(1);
    b.op(pshl, {3});
    b.op(exit_);
    std::vector<uint8_t> img = b.build();
    uint16_t stored = 0, computed = 0;
    EXPECT_EQ(bytecode_check_crc(img.data(), img.size(), &stored, &computed), 0);
    img.back() ^= 0x40;
    EXPECT_EQ(bytecode_check_crc(img.data(), img.size(), &stored, &computed), pe_crc_mismatch);
    fx.play(true, img);
    EXPECT_EQ(fx.all_warnings(), "!!CRC Error|");
    EXPECT_EQ(fx.last_notice(), "Exit code = 3 ... Device revision is not supported");
    EXPECT_EQ(fx.player.last_exit_code, 3);
}

TEST(BytecodePlayer, RefusesShortAndForeignImages) {
    jbc_builder b(1);
    b.op(psh0);
    b.op(exit_);
    std::vector<uint8_t> img = b.build();
    uint16_t stored, computed;
    EXPECT_EQ(bytecode_check_crc(img.data(), 52, &stored, &computed), pe_file_access);
    player_fixture fx;
    fx.play(true, std::vector<uint8_t>(img.begin(), img.begin() + 52));
    EXPECT_EQ(fx.all_warnings(),
              "!!Error in byte-code file|!!Error at offset 0x0: file access error, file shorter than its header.|");
    EXPECT_EQ(fx.player.last_exit_code, -1);
    img[1] = 'B';
    EXPECT_EQ(bytecode_check_crc(img.data(), img.size(), &stored, &computed), pe_file_access);
}

// A file whose tables point outside it is reported by the offset of the
// faulty field and what is wrong there (a byte-code file has no lines).
TEST(BytecodePlayer, CorruptTablesAreReportedByOffset) {
    jbc_builder b(1);
    b.op(psh0);
    b.op(exit_);
    const std::vector<uint8_t> good = b.build();
    struct {
        size_t field;
        const char* warning;
    } cases[] = {
        {16, "!!Error at offset 0x10: file access error, symbol table outside the file.|"},
        {48, "!!Error at offset 0x10: file access error, symbol table outside the file.|"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> img = good;
        for (int k = 0; k < 4; ++k) img[c.field + size_t(k)] = 0xCB;
        player_fixture fx;
        fx.play(true, img);
        EXPECT_EQ(fx.all_warnings(), std::string("!!CRC Error|!!Error in byte-code file|") + c.warning) << c.field;
        EXPECT_EQ(fx.player.last_exit_code, -1);
    }
}

// The error code and position of a small program.
struct outcome {
    int error;
    long position;
    int32_t exit_code;
};
outcome run_code(jbc_builder& b, const player_run_params& params = {}) {
    player_fixture fx;
    const std::vector<uint8_t> img = b.build();
    std::vector<uint8_t> padded = img;
    padded.insert(padded.end(), 16, 0xFF);
    const player_run_result r = bytecode_run(fx.player, padded.data(), img.size(), params);
    return {r.error, r.error_position, r.exit_code};
}

TEST(BytecodePlayer, InstructionErrors) {
    {
        jbc_builder b;
        b.op(psh0);
        b.op(0x19);
        const outcome o = run_code(b);
        EXPECT_EQ(o.error, pe_illegal_instruction);
        EXPECT_EQ(o.position, 1);
    }
    {
        // 127 entries are allowed; the 128th push is not.
        jbc_builder b;
        for (int i = 0; i < 127; ++i) b.op(psh0);
        b.op(psh0);
        const outcome o = run_code(b);
        EXPECT_EQ(o.error, pe_stack_overflow);
        EXPECT_EQ(o.position, 127);
    }
    {
        jbc_builder b;
        b.op(add);
        EXPECT_EQ(run_code(b).error, pe_stack_overflow);
    }
    {
        jbc_builder b;
        b.op(pshl, {7});
        b.op(psh0);
        b.op(div_);
        EXPECT_EQ(run_code(b).error, pe_divide_by_zero);
    }
    {
        jbc_builder b;
        b.op(jmp, {0x10000});
        EXPECT_EQ(run_code(b).error, pe_bounds);
    }
    {
        // A format 1 image knows no Boolean-array export.
        jbc_builder b;
        b.op(0x5C, {0});
        EXPECT_EQ(run_code(b).error, pe_illegal_instruction);
    }
    {
        // A variable index beyond the symbol table.
        jbc_builder b;
        b.op(pshv, {3});
        EXPECT_EQ(run_code(b).error, pe_bounds);
    }
}

TEST(BytecodePlayer, MaskedCompare) {
    struct row {
        uint32_t bits, mask, a, b;
        int error;
        int32_t result;
    } rows[] = {
        {8, 0xFFFFFFFF, 0x1FF, 0x0FF, 0, 1},   // only the low 8 bits of the mask count
        {8, 0xFFFFFFFF, 0x1FE, 0x0FF, 0, 0},
        {32, 0x0F0F0F0F, 0xA0A0A0A0, 0x50505050, 0, 1},
        {33, 0xFFFFFFFF, 1, 1, pe_bounds, 0},
        {0, 0xFFFFFFFF, 1, 1, pe_bounds, 0},
    };
    for (const row& r : rows) {
        jbc_builder b;
        b.op(pshl, {r.bits});
        b.op(pshl, {r.mask});
        b.op(pshl, {r.a});
        b.op(pshl, {r.b});
        b.op(cmps);
        b.op(exit_);
        const outcome o = run_code(b);
        EXPECT_EQ(o.error, r.error) << r.bits;
        if (!r.error) {
            EXPECT_EQ(o.exit_code, r.result) << r.bits;
        }
    }
}

TEST(BytecodePlayer, LoopAndArithmetic) {
    // I = 1; loop: SUM = SUM + I; NEXT I TO 10: SUM = 55.
    jbc_builder b;
    const uint32_t i = uint32_t(b.var("I", bsa_writable));
    const uint32_t sum = uint32_t(b.var("SUM", bsa_writable));
    b.op(pshl, {1});
    b.op(popv, {i});
    const uint32_t push_loop = b.here();
    b.op(pshl, {0});  // loop offset, patched
    b.op(pshl, {10});
    b.op(pshl, {1});
    const uint32_t body = b.here();
    b.patch(push_loop, body);
    b.op(pshv, {sum});
    b.op(pshv, {i});
    b.op(add);
    b.op(popv, {sum});
    b.op(next, {i});
    b.op(pshv, {sum});
    b.op(exit_);
    const outcome o = run_code(b);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.exit_code, 55);
}

TEST(BytecodePlayer, Format1InitialValuesSetVariables) {
    jbc_builder b;
    const uint32_t p = uint32_t(b.var("do_program", bsa_writable | bsa_initialised, 0));
    const uint32_t x = uint32_t(b.var("X", bsa_writable | bsa_initialised, 7));
    b.op(pshv, {p});
    b.op(pshl, {100});
    b.op(0x05);  // multiply
    b.op(pshv, {x});
    b.op(add);
    b.op(exit_);
    player_run_params params;
    params.action = "IGNORED";
    params.init_list = {"DO_PROGRAM=1", "DO_VERIFY=1"};
    EXPECT_EQ(run_code(b, params).exit_code, 107);
    params.init_list = {"X=-3"};
    EXPECT_EQ(run_code(b, params).exit_code, -3);
}

TEST(BytecodePlayer, Format2ArrayScanInDescendingOrder) {
    // A Boolean array of 8 bits from the image; a DR scan of S3 = 8 bits
    // with S2 below S1 sends them from index 7 down to 0.
    for (bool descending : {false, true}) {
        player_fixture fx;
        jbc_builder b(2);
        const uint32_t data = b.put_data({0x0B});  // bits 0, 1, 3
        const uint32_t arr = uint32_t(b.var("A", bsa_array | bsa_initialised, data, 8));
        const uint32_t code = b.here();
        b.op(pshl, {8});
        b.op(pshl, {descending ? 0u : 7u});
        b.op(pshl, {descending ? 7u : 0u});
        b.op(ds, {arr});
        b.op(ret);
        b.proc("P", 0, code);
        b.act("A", 0);
        fx.play(true, b.build(), player_fixture::action("A"));
        ASSERT_EQ(fx.last_notice(), "Exit code = 0 ... Success") << fx.all_warnings();
        // The bits shifted: skip the reset with its cycle in IDLE (7) and the
        // route IDLE -> DRSHIFT (3).
        std::string tdi;
        for (size_t k = 10; k < 18; ++k) tdi += (rec().cycles[k] & jtag_bit_tdi) ? '1' : '0';
        EXPECT_EQ(tdi, descending ? "00001011" : "11010000");
    }
}

TEST(BytecodePlayer, WritesIntoImageArraysCopyThemFirst) {
    player_fixture fx;
    jbc_builder b(2);
    const uint32_t data = b.put_data({0, 0, 0, 5, 0, 0, 0, 9});
    const uint32_t arr = uint32_t(b.var("N", bsa_array | bsa_integer | bsa_initialised | bsa_writable, data, 2));
    const uint32_t code = b.here();
    b.op(pshl, {40});
    b.op(pshl, {1});
    b.op(0x4E, {arr});  // N[1] := 40
    b.op(pshl, {0});
    b.op(0x58, {arr});  // N[0]
    b.op(pshl, {1});
    b.op(0x58, {arr});  // N[1]
    b.op(add);
    b.op(exit_);
    b.proc("P", 0, code);
    b.act("A", 0);
    const std::vector<uint8_t> img = b.build();
    fx.play(true, img, player_fixture::action("A"));
    EXPECT_EQ(fx.last_notice(), "Exit code = 45 ... Unknown exit code");
    // The image itself is untouched.
    EXPECT_TRUE(std::equal(img.begin(), img.end(), fx.image.begin()));
}

// Packs bytes the way the player unpacks them: literal groups of three, and
// one back-reference where a run repeats.
std::vector<uint8_t> pack_bytes(const std::vector<uint8_t>& in, int version) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int have = 0;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            acc |= uint64_t((v >> i) & 1) << have;
            if (++have == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                have = 0;
            }
        }
    };
    const uint32_t n = uint32_t(in.size());
    put(n, 32);
    const uint32_t window = version == 2 ? 8191 : 8192;
    size_t i = 0;
    while (i < in.size()) {
        // A back-reference to the byte before when at least four repeat.
        size_t run = 0;
        while (i > 0 && i + run < in.size() && in[i + run] == in[i - 1] && run < 255) ++run;
        if (run >= 4) {
            put(1, 1);
            const uint32_t span = i < window ? uint32_t(i) : window;
            int bits = 0;
            for (uint32_t v = span; v; v >>= 1) ++bits;
            put(1, bits);
            put(uint32_t(run), 8);
            i += run;
        } else {
            put(0, 1);
            for (int k = 0; k < 3; ++k) put(i < in.size() ? in[i++] : 0, 8);
        }
    }
    if (have) out.push_back(uint8_t(acc));
    return out;
}

TEST(BytecodePlayer, CompressedArraysUnpack) {
    const std::vector<uint8_t> plain = {0x12, 0x34, 0x56, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x9A, 0xBC, 0xDE};
    for (int version : {1, 2}) {
        const std::vector<uint8_t> packed = pack_bytes(plain, version);
        std::vector<uint8_t> out(plain.size());
        EXPECT_EQ(bytecode_unpack(packed.data(), packed.size(), out.data(), out.size(), version), plain.size());
        EXPECT_EQ(out, plain);
        // A declared length above the expected one, or a cut stream, fails.
        EXPECT_EQ(bytecode_unpack(packed.data(), packed.size(), out.data(), out.size() - 1, version), 0u);
        EXPECT_EQ(bytecode_unpack(packed.data(), packed.size() - 3, out.data(), out.size(), version), 0u);
    }
    // In a program: the compressed array's bits 32..63 read as an integer.
    player_fixture fx;
    jbc_builder b(1);
    const uint32_t at = b.put_data(pack_bytes(plain, 1));
    const uint32_t arr = uint32_t(b.var("C", bsa_array | bsa_initialised | bsa_compressed, at, 0));
    b.op(pshl, {32});
    b.op(pshl, {32});
    b.op(psha, {arr});
    b.op(exit_);
    fx.play(true, b.build());
    EXPECT_EQ(fx.player.last_exit_code, int32_t(0x78787878));
}

TEST(BytecodePlayer, MessagesAreBoundedAndBelMarksFatal) {
    player_fixture fx;
    jbc_builder b;
    b.op(pshl, {7});
    b.op(pchr);
    b.op(pstr, {b.str("stop")});
    b.op(prnt);
    const uint32_t loop_var = uint32_t(b.var("I", bsa_writable));
    b.op(pshl, {0});
    b.op(popv, {loop_var});
    const uint32_t at = b.here();
    b.op(pshl, {0});
    b.op(pshl, {2000});
    b.op(pshl, {1});
    b.patch(at, b.here());
    b.op(pshl, {'x'});
    b.op(pchr);
    b.op(next, {loop_var});
    b.op(prnt);
    b.op(psh0);
    b.op(exit_);
    fx.play(true, b.build());
    ASSERT_EQ(rec().fatals.size(), 1u);
    EXPECT_EQ(rec().fatals[0], "stop");
    ASSERT_GE(rec().notices.size(), 2u);
    EXPECT_EQ(rec().notices[0].size(), size_t(bytecode_message_max));
}

TEST(BytecodePlayer, WaitClocksAndSleeps) {
    player_fixture fx;
    jbc_builder b;
    b.op(pshl, {25000});  // microseconds
    b.op(pshl, {3});      // cycles
    b.op(wait, {uint32_t(tap_idle), uint32_t(tap_drpause)});
    b.op(psh0);
    b.op(exit_);
    fx.play(true, b.build());
    EXPECT_EQ(fx.last_notice(), "Exit code = 0 ... Success");
    EXPECT_EQ(rec().sleeps, std::vector<int>{25});
    EXPECT_EQ(fx.tms_trail().substr(0, 7 + 3 + 4), "1111100" "000" "1010");
}

}  // namespace
}  // namespace ksx
