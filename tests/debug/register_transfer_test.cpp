// Register transfer on scripted back-ends (block layouts per back-end kind,
// the write refusals and lengths, the images) and on the simulator as the
// program installs it (forced reads, MSR masks, the stack register, SPRs
// written as memory showing in the file).
#include <cstring>

#include "app/debugger_install.h"
#include "debug/debugger_start.h"
#include "debug/register_transfer.h"
#include "debug/spr_hooks.h"
#include "debug/address_classes.h"
#include "debug/system_modes.h"
#include "debug_fixture.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

// A register block of 79 words (+ extras), word i = base + i.
std::vector<uint8_t> block_of(uint32_t base, int words = 79) {
    std::vector<uint8_t> b(size_t(words) * 4);
    // Each word goes in big-endian and carries its own index, so a misplaced word shows at once:
    // with base 0x1000, word 33 reads 0x1021 and word 78 reads 0x104E.
    for (int i = 0; i < words; ++i) put_u32be(b.data() + 4 * i, base + uint32_t(i));
    return b;
}

// Fixture that talks to a scripted back-end instead of a target. A test picks a back-end kind with
// select(), queues answers in fake, calls the transfer function and then looks at the register
// file and at the requests kept in fake.seen.
struct register_fake : debug_test {
    fake_backend fake;
    // Puts the fake's handler in after backend_select, so the back-end kind under test decides the
    // layouts while the fake answers the requests. The target is left up and stopped, because a
    // transfer on a running or downed target is refused before a request goes out.
    void select(uint32_t flags) {
        backend_select(d, flags);
        d.backend.installed = fake.handler();
        d.target.system_state = system_state_up;
        d.target.run_state = run_stopped;
        d.target.registers_in_sync = true;
    }
    // Searches from the newest request back, so earlier requests with the same code do not matter.
    // If there is none the test fails, but a static empty record is returned so that the reference
    // stays valid. The result refers into fake.seen and is not a copy.
    const recorded_request& last(uint8_t code) {
        for (auto it = fake.seen.rbegin(); it != fake.seen.rend(); ++it)
            if (it->code == code) return *it;
        static recorded_request none;
        ADD_FAILURE() << "no request " << int(code);
        return none;
    }
};

TEST_F(register_fake, FullBlockOnTheSimulatorGroupAndTheAdapterKeepsItsGoRegisters) {
    select(bf_local_10000);
    fake.answer(link_code_read_registers, {1, block_of(0x1000)});
    ASSERT_EQ(register_file_read(d, false), 1);
    EXPECT_EQ(d.registers.words[regw::pc], 0x1000u + 33);
    EXPECT_EQ(d.registers.words[78], 0x1000u + 78);
    EXPECT_EQ(d.registers.words[regw::valid], 1u);
    EXPECT_EQ(d.registers.words[regw::read_status], 1u);
    EXPECT_EQ(last(link_code_read_registers).params[2], 116u);
    // Valid: no second request unless forced.
    const size_t n = fake.seen.size();
    // The first read set the valid word to 1, so this one is answered from the file and the
    // request count stays at n.
    EXPECT_EQ(register_file_read(d, false), 1);
    EXPECT_EQ(fake.seen.size(), n);

    // The adapter probes keep R3, R4, PC, LR, MSR and words 50, 61, 62.
    select(bf_module);
    // Planted values that differ from what the 0x2000 block carries for the same words: word 3
    // would become 0x2003 if it were copied. Word 5 is not kept, so it must turn into 0x2005,
    // which proves that the block was used at all.
    d.registers.words[3] = 0x33;
    d.registers.words[regw::pc] = 0x4444;
    d.registers.words[regw::msr] = 0x3030;
    d.registers.words[regw::icr] = 0x50;
    fake.script.clear();
    fake.answer(link_code_read_registers, {1, block_of(0x2000)});
    // Has to be forced, since an unforced read of a valid file sends no request.
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[3], 0x33u);
    EXPECT_EQ(d.registers.words[regw::pc], 0x4444u);
    EXPECT_EQ(d.registers.words[regw::msr], 0x3030u);
    EXPECT_EQ(d.registers.words[regw::icr], 0x50u);
    EXPECT_EQ(d.registers.words[5], 0x2005u);
}

TEST_F(register_fake, MonitorProbesDecodeTheCompactBlock) {
    select(bf_monitor_module);
    // 29 words, word k holding 0x100 + k, so an expected value tells its place in the block. Words
    // 0 and 1 are R1 and R2, word 2 jumps to R5, word 19 (0x113) is R22 and word 20 (0x114) is
    // R31. CTR follows at 21, word 43 at 25, PVR at 26 and DAR at 28.
    std::vector<uint8_t> b(116);
    for (int i = 0; i < 29; ++i) put_u32be(b.data() + 4 * i, 0x100u + uint32_t(i));
    fake.answer(link_code_read_registers, {1, b});
    d.registers.words[regw::pc] = 0x7777;
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[1], 0x100u);
    EXPECT_EQ(d.registers.words[2], 0x101u);
    EXPECT_EQ(d.registers.words[5], 0x102u);
    EXPECT_EQ(d.registers.words[22], 0x113u);
    EXPECT_EQ(d.registers.words[31], 0x114u);
    EXPECT_EQ(d.registers.words[regw::ctr], 0x115u);
    EXPECT_EQ(d.registers.words[43], 0x119u);
    EXPECT_EQ(d.registers.words[regw::pvr], 0x11Au);
    EXPECT_EQ(d.registers.words[regw::dar], 0x11Cu);
    EXPECT_EQ(d.registers.words[regw::pc], 0x7777u);  // not in the compact block
}

TEST_F(register_fake, ControllerProbesRestoreTheScratchContextAndClearBranchTrace) {
    select(bf_controller);
    d.cpu.flags = cff_4xx | cff_405;
    d.system.scratch = 0x2000;
    d.system.on_off[so_clearbe] = 1;
    // 87 words are the usual 79 and eight more. The extra words do not belong to the register
    // file: word 79 is to arrive in regxfer.probe_info[0].
    std::vector<uint8_t> b = block_of(0, 87);
    // The PC equals d.system.scratch, so the read has to replace the block's context: PC comes
    // from SRR2 (0x1234), MSR from SRR3 (0x8000), and R3 from a separate memory request, answered
    // below with 0xABCD.
    put_u32be(b.data() + 4 * regw::pc, 0x2000);
    put_u32be(b.data() + 4 * regw::msr, 0x2200);
    put_u32be(b.data() + 4 * regw::srr2, 0x1234);
    put_u32be(b.data() + 4 * regw::srr3, 0x8000);
    put_u32be(b.data() + 4 * 79, 0xCAFE0001);  // the first probe information word
    fake.answer(link_code_read_registers, {1, b});
    std::vector<uint8_t> r3(4);
    put_u32be(r3.data(), 0xABCD);
    fake.answer(link_code_read_memory, {1, r3});
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[regw::pc], 0x1234u);
    EXPECT_EQ(d.registers.words[regw::msr], 0x8000u);
    EXPECT_EQ(d.registers.words[3], 0xABCDu);
    EXPECT_EQ(d.regxfer.probe_info[0], 0xCAFE0001u);
    // CLEARBE wrote the MSR back with 0x200 cleared before the restore.
    const recorded_request& w = last(link_code_write_register);
    EXPECT_EQ(w.params[0], uint32_t(regw::msr) * 4);
    // 0x2200 without 0x200 is 0x2000. The value derives from the block's MSR and not from the
    // 0x8000 of SRR3, which shows that the write came before the restore.
    EXPECT_EQ(get_u32be(w.data.data()), 0x2000u);
    // SPR 1014 read as SPR-class memory at 4056.
    const recorded_request& m = last(link_code_read_memory);
    // SPR-class addresses are the SPR number times four: 1014 * 4 = 4056.
    EXPECT_EQ(m.params[0], 4056u);
    EXPECT_EQ(m.params[1], class_spr);
}

TEST_F(register_fake, WritesAreRefusedAndSentWithTheLengthsOfTheBackEnd) {
    select(bf_local_10000);
    d.registers.words[regw::valid] = 1;
    struct row {
        // The first parameter is the register's byte offset (LR, word 36, gives 144), but the
        // plain register number on the monitor probes (CTR gives 37). Length 0 appears for
        // registers whose value the read keeps on the debugger's side, such as R3, LR and MSR on
        // the adapter probes, or those missing from the compact block, such as the PC on the
        // monitor probes. The others carry their four bytes.
        uint32_t flags;
        int number;
        uint32_t param1, length;
    } rows[] = {
        {bf_local_10000, 3, 12, 4},        {bf_module, 3, 12, 0},        {bf_module, regw::lr, 144, 0},
        {bf_module, 5, 20, 4},             {bf_adapter_80, regw::msr, 140, 0}, {bf_monitor_module, 25, 25, 0},
        {bf_monitor_module, regw::ctr, 37, 4}, {bf_monitor_module, regw::pc, 33, 0},
    };
    for (const row& r : rows) {
        select(r.flags);
        ASSERT_EQ(reg_write(d, regset_main, r.number, 0xFFFFFFFFu, 0x55), 1);
        const recorded_request& w = last(link_code_write_register);
        EXPECT_EQ(w.params[0], r.param1) << r.flags << " " << r.number;
        EXPECT_EQ(w.params[2], r.length) << r.flags << " " << r.number;
        EXPECT_EQ(request_send_length(w.length), 144 + r.length);
        // The file takes the new value even where the request had length 0.
        EXPECT_EQ(d.registers.words[r.number], 0x55u);
    }
    // Alternate sets: length 0, the main file unchanged.
    select(bf_local_10000);
    d.registers.words[7] = 1;
    // The second alternate set lives in alternate[0], so the set constant is not the array index.
    ASSERT_EQ(reg_write(d, regset_alternate_2, 7, 0xFFFFFFFFu, 9), 1);
    EXPECT_EQ(last(link_code_write_register).params[2], 0u);
    EXPECT_EQ(d.regxfer.alternate[0].words[7], 9u);
    EXPECT_EQ(d.registers.words[7], 1u);
    // Refusals: running 6, down 4; the file is marked invalid.
    const size_t n = fake.seen.size();
    // The word is set again so that the check after the refusal sees it being cleared, and n,
    // taken before, shows that a refused write never reaches the back-end.
    d.registers.words[regw::valid] = 1;
    d.target.run_state = run_running;
    EXPECT_EQ(reg_write(d, regset_main, 3, 0xFFFFFFFFu, 1), emu_err_timeout);
    EXPECT_EQ(d.error.code, emu_err_timeout);
    EXPECT_EQ(d.registers.words[regw::valid], 0u);
    d.target.run_state = run_stopped;
    d.target.system_state = system_down;
    EXPECT_EQ(reg_write(d, regset_main, 3, 0xFFFFFFFFu, 1), emu_err_reset);
    EXPECT_EQ(fake.seen.size(), n);
    // Run state and system state are both good again by the time of the write, so the active
    // replay alone causes this refusal.
    d.run.cts_replay_active = [](debugger_state&) { return true; };
    d.target.system_state = system_state_up;
    EXPECT_EQ(reg_write(d, regset_main, 3, 0xFFFFFFFFu, 1), emu_err_cts_active);
    EXPECT_EQ(fake.seen.size(), n);
}

TEST_F(register_fake, TheGdbClientGetsTheFileWithEveryWrite) {
    select(bf_gdb);
    d.registers.words[31] = 0x3131;
    ASSERT_EQ(reg_write(d, regset_main, 3, 0xFFFFFFFFu, 0x77), 1);
    const recorded_request& w = last(link_code_write_register);
    // 160 is the 144 bytes that the other writes have plus a 16-byte area that starts with the new
    // value. The 92 words of the register file follow it.
    ASSERT_EQ(request_send_length(w.length), 160u + 4 * 92);
    EXPECT_EQ(get_u32be(w.data.data()), 0x77u);
    EXPECT_EQ(get_u32be(w.data.data() + 16 + 4 * 31), 0x3131u);
    // Word 3 of the attached file already holds 0x77, so the file must be updated before it is
    // copied into the request.
    EXPECT_EQ(get_u32be(w.data.data() + 16 + 4 * 3), 0x77u);
}

TEST_F(register_fake, GoBlocksPerBackEnd) {
    // Word i holds 0x100 + i, so the values in a go block name the registers they were taken from.
    for (int i = 0; i < 40; ++i) d.registers.words[i] = 0x100u + uint32_t(i);
    link_request r{};
    select(bf_adapter_1000);
    ASSERT_EQ(go_register_block_fill(d, r), 20);
    // The five words are R3, R4, LR, MSR and PC in that order, 20 bytes in all.
    const uint32_t adapter[] = {0x103, 0x104, 0x100 + 36, 0x100 + 35, 0x100 + 33};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get_u32be(link_data(r) + 4 * i), adapter[i]);
    select(bf_link_monitor);
    ASSERT_EQ(go_register_block_fill(d, r), 64);
    EXPECT_EQ(get_u32be(link_data(r)), 0x100u);
    EXPECT_EQ(get_u32be(link_data(r) + 4 * 3), 0x100u + 23);
    EXPECT_EQ(get_u32be(link_data(r) + 4 * 15), 0x100u + 38);
    select(bf_simulator);
    EXPECT_EQ(go_register_block_fill(d, r), 0);
    // On the 6xx-class cores the comparator images follow the go block of
    // a probe's debug module (the simulator takes them by request 66).
    d.core_backend.onchip = onchip_7xx;
    const uint32_t images[onchip_image_words] = {0x00100002u, 0x00201006u, 0, 0, 0, 0};
    std::memcpy(d.core_backend.debug_control_images, images, sizeof images);
    // The images are set now, yet the simulator's go block stays empty.
    EXPECT_EQ(go_register_block_fill(d, r), 0);
    select(bf_module);
    // 20 bytes of registers plus six image words make 44. The images start at offset 20, right
    // behind the PC at offset 16.
    ASSERT_EQ(go_register_block_fill(d, r), 44);
    EXPECT_EQ(get_u32be(link_data(r) + 16), 0x100u + 33);
    for (int i = 0; i < onchip_image_words; ++i) EXPECT_EQ(get_u32be(link_data(r) + 20 + 4 * i), images[i]) << i;
    d.core_backend.onchip = onchip_e500;
    // The images are still stored, but with this on-chip kind they are not appended and the block
    // shrinks back to 20 bytes.
    EXPECT_EQ(go_register_block_fill(d, r), 20);
}

TEST_F(register_fake, ImagesAndTheirRefusals) {
    select(bf_local_10000);
    d.cpu.flags = cff_74xx;  // AltiVec with an FPU
    // 32 registers of eight bytes fill 256 bytes, and the FPSCR word lies at offset 256. F1
    // therefore starts at offset 8, high word first, while the file stores the low word first.
    std::vector<uint8_t> fpu(264);
    put_u32be(fpu.data() + 8, 0x3FF00000);  // F1 = 1.0
    put_u32be(fpu.data() + 12, 0x00000001);
    put_u32be(fpu.data() + 256, 0xF5C);
    fake.answer(link_code_read_fpu_registers, {1, fpu});
    ASSERT_EQ(fpu_image_current(d), 1);
    EXPECT_EQ(d.registers.words[regw::fpr0 + 2], 1u);  // low word first
    EXPECT_EQ(d.registers.words[regw::fpr0 + 3], 0x3FF00000u);
    EXPECT_EQ(d.registers.words[regw::fpscr], 0xF5Cu);
    EXPECT_EQ(d.registers.words[regw::fpu_valid], 1u);
    ASSERT_EQ(reg_write_fpu(d, d.registers), 1);
    const recorded_request& w = last(link_code_write_fpu_registers);
    EXPECT_EQ(request_send_length(w.length), 408u);
    // The write swaps the two words back, so the high word is at offset 8 again. The image is then
    // marked invalid, and the next use has to read it from the target.
    EXPECT_EQ(get_u32be(w.data.data() + 8), 0x3FF00000u);
    EXPECT_EQ(d.registers.words[regw::fpu_valid], 0u);

    // 130 words: 32 vector registers of four words, then two control words. Unlike the FPU image
    // these keep their order, so word 5 lands at vr0 + 5. The write is 144 + 520 = 664 bytes long.
    std::vector<uint8_t> vec(520);
    put_u32be(vec.data() + 4 * 5, 0x55);
    // After the 128 vector words the words in their order in the file:
    // VRSAVE, then VSCR.
    put_u32be(vec.data() + 4 * 128, 0xFFFF0000);
    put_u32be(vec.data() + 4 * 129, 0x00010001);
    fake.answer(link_code_read_vector_registers, {1, vec});
    ASSERT_EQ(vector_image_current(d), 1);
    EXPECT_EQ(d.registers.words[regw::vr0 + 5], 0x55u);
    EXPECT_EQ(d.registers.words[regw::vrsave], 0xFFFF0000u);
    EXPECT_EQ(d.registers.words[regw::vscr], 0x00010001u);
    ASSERT_EQ(reg_write_vector_unit(d, d.registers), 1);
    EXPECT_EQ(request_send_length(last(link_code_write_vector_registers).length), 664u);

    d.target.run_state = run_running;
    EXPECT_EQ(reg_read_fpu(d, d.registers), emu_err_timeout);
    // The failed read also leaves its error code in the file, not just in the return value.
    EXPECT_EQ(d.registers.words[regw::fpu_status], uint32_t(emu_err_timeout));
    d.target.run_state = run_stopped;
    d.cpu.flags = cff_8xx;  // no FPU, no vector unit
    EXPECT_EQ(reg_read_fpu(d, d.registers), emu_err_fpu_off);
    EXPECT_EQ(reg_read_vector_unit(d, d.registers), emu_err_fpu_off);
    // SPE cores: the floating-point image is the vector unit's.
    d.cpu.flags = cff_85xx;
    fake.answer(link_code_read_vector_registers, {1, vec});
    ASSERT_EQ(reg_read_fpu(d, d.registers), 1);
    EXPECT_EQ(d.registers.words[regw::fpu_valid], 1u);
    EXPECT_EQ(last(link_code_read_vector_registers).code, link_code_read_vector_registers);
}

TEST_F(register_fake, AccessClassesFollowTheMsr) {
    struct row {
        uint32_t msr;
        // MSR bit 0x20 (instruction translation) adds 0x80000 to the program class, and bit 0x10
        // (data translation) adds it to the data class. The two are independent, as the middle row
        // shows.
        uint32_t program, data;
    } rows[] = {{0, 0x11000000, 0x21000000}, {0x20, 0x11080000, 0x21000000}, {0x30, 0x11080000, 0x21080000}};
    for (const row& r : rows) {
        d.registers.words[regw::msr] = r.msr;
        regset_update_access_classes(d);
        EXPECT_EQ(d.registers.words[regw::program_class], r.program);
        EXPECT_EQ(d.registers.words[regw::data_class], r.data);
    }
    // Code compression: page from ICCR bits 7-9.
    d.system.on_off[so_ccomp] = 1;
    d.registers.words[regw::msr] = 0x4;
    d.registers.words[regw::sprg4] = 0x400;
    // A page value of 3 in bits 7-9 ends up as the low digit of 0x11070003.
    d.registers.words[regw::mmu_config] = 3u << 7;
    regset_update_access_classes(d);
    EXPECT_EQ(d.registers.words[regw::program_class], 0x11070003u);
    // Address-space mode: word 55 or-ed into both; VLE marks the variant.
    d.system.on_off[so_ccomp] = 0;
    // Compression is off again, so its 0x70000 is gone. The program class becomes 0x11000000 with
    // 0x400000 for VLE and 0x12 for the space, while the data class gets only the 0x12.
    d.addresses.space_mode = 1;
    d.registers.words[regw::address_space] = 0x12;
    d.system.vle_capable = true;
    d.registers.words[regw::isa_mode] = 1;
    regset_update_access_classes(d);
    EXPECT_EQ(d.registers.words[regw::program_class], 0x11400012u);
    EXPECT_EQ(d.registers.words[regw::data_class], 0x21000012u);
}

// --- on the simulator --------------------------------------------------------------------

struct register_sim : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    request_recorder rec;
    // The order matters: services and engine are reset and tied to this test's instance before the
    // back-ends are installed and the system is brought up. The recorder wraps last, so its log
    // starts with the test's own requests.
    void SetUp() override {
        debug_test::SetUp();
        sim_services_reset();
        sim_install_model_services(simul_sim_services(*target));
        sim_engine_reset();
        sim_backend_reset();
        debugger_backends_install(d);
        interface_line_parse(d, "SIM");
        debugger_startup(d);
        ASSERT_EQ(system_up(d), 1);
        rec.wrap(d);
    }
    void TearDown() override {
        // The installed services refer to target, so they are dropped while the instance still
        // exists.
        sim_services_reset();
        debug_test::TearDown();
    }
};

TEST_F(register_sim, MaskedWritesTheStackRegisterAndSprsShowAfterAForcedRead) {
    ASSERT_EQ(register_file_read(d, true), 1);
    ASSERT_EQ(reg_write(d, regset_main, regw::msr, 0xFFFFFFFFu, 0x8000), 1);
    // Only the bits of the mask change: 0x8000 keeps its upper part and takes 0x12 in the low
    // byte, giving 0x8012. The forced read then confirms that the target holds the merged value
    // and not just the file.
    ASSERT_EQ(reg_write(d, regset_main, regw::msr, 0xFF, 0x12), 1);
    EXPECT_EQ(d.registers.words[regw::msr], 0x8012u);
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[regw::msr], 0x8012u);
    // Register 32 writes R1.
    ASSERT_EQ(reg_write(d, regset_main, regw::stack_pointer, 0xFFFFFFFFu, 0x20000), 1);
    // Offset 4 is register 1 times four. Register 32 sent under its own number would give 128.
    EXPECT_EQ(rec.log.back().params[0], 4u);
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[1], 0x20000u);
    EXPECT_EQ(d.registers.words[regw::stack_pointer], 0x20000u);
    // SPR 272 (SPRG0) written as SPR-class memory shows in word 40.
    link_request& w = link_request_alloc(d);
    link_set_request_code(w, link_code_write_memory);
    // Parameters are numbered from 1 here, while the recorded requests count them from 0. The
    // address of SPR 272 is 272 * 4 = 1088.
    link_set_param(w, 1, 272 * 4);
    link_set_param(w, 2, class_spr);
    link_set_param(w, 3, 4);
    link_set_param(w, 4, 4);
    link_set_param(w, 5, 0);
    put_u32be(link_data(w), 0xFEEDF00D);
    ASSERT_EQ(emu_request(d, w, request_length(148, 36), 36), 1);
    // A request sent directly goes past the register file, which keeps its old word until the
    // forced read.
    EXPECT_NE(d.registers.words[regw::sprg0], 0xFEEDF00Du);
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[regw::sprg0], 0xFEEDF00Du);
    // Write-all sends the ranges and leaves the file to be read again.
    register_file image = d.registers;
    image.words[9] = 0x99;
    const size_t before = rec.log.size();
    ASSERT_EQ(regset_write(d, regset_main, image, true), 1);
    EXPECT_EQ(rec.log.size(), before + 1);
    EXPECT_EQ(d.registers.words[regw::valid], 0u);
    // Unforced on purpose: the write-all cleared the valid word, so this read must go to the
    // target, and R9 comes back as 0x99.
    ASSERT_EQ(register_file_read(d, false), 1);
    EXPECT_EQ(d.registers.words[9], 0x99u);
}

}  // namespace
// SPR writes the register file follows while they still go to the target:
// the registers it answers itself, DEC, the memory map register, and on the
// PPC4xx DCCR and ICCR (a cache-aware access saves and restores DCCR from
// the file); reads of the latter are the target's.
TEST_F(register_fake, SprWritesTheRegisterFileFollows) {
    select(bf_controller);
    struct {
        const char* what;
        uint64_t cpu;
        uint32_t spr;
        int entry;  // -1: no entry changes
    } cases[] = {
        {"DCCR on the PPC405", cff_4xx | cff_405, 1018, regw::cache_config},
        {"ICCR on the PPC405", cff_4xx | cff_405, 1019, regw::mmu_config},
        {"DEC", cff_8xx, 22, regw::dec},
        {"IMMR", cff_8xx, 638, 63},
        {"SPRG0", cff_74xx, 272, 40},
        {"1018 on the MPC74xx is not DCCR", cff_74xx, 1018, -1},
    };
    for (const auto& c : cases) {
        d.cpu.flags = c.cpu;
        // With the file zeroed, a single changed entry stands out. The loop below skips only the
        // valid word and expects 0 in the rest of the first 100.
        std::memset(d.registers.words, 0, sizeof d.registers.words);
        d.registers.words[regw::valid] = 1;
        address_value a{};
        a.offset = c.spr * 4;
        a.mode = class_spr;
        uint8_t bytes[4];
        put_u32be(bytes, 0x80000001u);
        // A result of 0 means that the access was not completed here and still has to go to the
        // target, even when the file has taken the value.
        EXPECT_EQ(spr_space_write(d, a, bytes, 4, 4), 0) << c.what << ": still sent to the target";
        for (int i = 0; i < 100; ++i) {
            if (i == regw::valid) continue;
            EXPECT_EQ(d.registers.words[i], i == c.entry ? 0x80000001u : 0u) << c.what << ", entry " << i;
        }
    }
    d.cpu.flags = cff_4xx | cff_405;
    address_value dccr{};
    dccr.offset = 1018 * 4;
    dccr.mode = class_spr;
    uint8_t out[4];
    EXPECT_EQ(spr_space_read(d, dccr, out, 4, 4), 0) << "DCCR reads go to the target";
}

}  // namespace ksx::test
