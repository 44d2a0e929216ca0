// ART on a scripted register file: what each step and register change
// records, the numbering by buffer mode, the state rules (AutoArm, Arm on a
// disabled ART, AutoInit reading OFF, SIZE 0, the full STACK ring), undo
// and redo through the recorded states, HLL items, the out-of-line area,
// and the recording file.
#include <cstring>

#include "base/bytes.h"
#include "trace_fixture.h"

namespace ksx::test {
namespace {

struct fake_registers {
    uint32_t words[art_register_words] = {};
    bool running = false;
    int writes = 0;
    int write_result = 1;
    uint32_t scratch_base = 0, scratch_words = 0;
    std::vector<uint32_t> scratch_table;

    static fake_registers& of(void* c) { return *static_cast<fake_registers*>(c); }
    art_target_services services() {
        art_target_services s = art_no_target();
        s.context = this;
        s.registers = [](void* c, uint32_t* out) {
            std::memcpy(out, of(c).words, sizeof of(c).words);
            return true;
        };
        s.write_registers = [](void* c, const uint32_t* w) {
            fake_registers& f = of(c);
            ++f.writes;
            if (f.write_result == 1) std::memcpy(f.words, w, sizeof f.words);
            return f.write_result;
        };
        s.running = [](void* c) { return of(c).running; };
        s.scratch_original = [](void* c, uint32_t pc, uint32_t* original) {
            fake_registers& f = of(c);
            if (pc < f.scratch_base || pc >= f.scratch_base + 4 * f.scratch_words) return false;
            *original = f.scratch_table[(pc - f.scratch_base) / 4];
            return true;
        };
        return s;
    }
};

struct art : trace_test {
    fake_registers regs;
    void SetUp() override {
        trace_test::SetUp();
        t.art.target = regs.services();
        art_reset_defaults(t);
    }
    // A step of the kind from the PC, as the debugger starts one, and the
    // stop after it.
    void step(uint32_t kind, uint32_t pc, uint32_t r3) {
        regs.words[art_pc_word] = pc;
        regs.words[3] = r3;
        if (kind == ark_asm_step) {
            const uint8_t code[4] = {0x38, 0x60, 0x00, uint8_t(r3)};
            art_set_pending_data(t, code, 4);
        }
        art_before_go(t, kind);
        art_after_stop(t);
    }
    int32_t count() {
        trace_source_state(t.art.live);
        return t.art.last - t.art.first + 1;
    }
};

TEST_F(art, EveryStepRecordsItsKindRegistersAndInstruction) {
    EXPECT_EQ(t.art.state, ars_off);
    EXPECT_EQ(t.art.size, 256u);
    step(ark_asm_step, 0x1000, 1);
    EXPECT_EQ(t.art.state, ars_off);  // AutoArm: OFF again after the stop
    step(ark_asm_step, 0x1004, 2);
    step(ark_go, 0x1008, 3);
    step(ark_asm_step, 0x2000, 4);
    regs.words[art_pc_word] = 0x2004;
    art_record_step(t, 0xFF);  // a register change
    ASSERT_EQ(trace_source_state(t.art.live), tss_renumbered);
    EXPECT_EQ(t.art.first, -5);
    EXPECT_EQ(t.art.last, -1);
    const trace_record a = read(t.art.live, -5);
    EXPECT_EQ(a.transfer, ark_asm_step);
    EXPECT_EQ(a.address.offset, 0x1000u);
    EXPECT_EQ(a.width, 4);
    EXPECT_EQ(a.lanes, 0xFu);
    EXPECT_EQ(a.data[3], 1);
    EXPECT_EQ(a.cycle, 0x100082u);  // data, the first record no new sequence
    EXPECT_FALSE(trace_time_valid(a.time));
    ASSERT_NE(a.registers, nullptr);
    EXPECT_EQ(a.registers[3], 1u);
    // After assembler steps no new sequence; after a go one.
    EXPECT_EQ(read(t.art.live, -4).cycle, 0x100082u);
    const trace_record g = read(t.art.live, -3);
    EXPECT_EQ(g.transfer, ark_go);
    EXPECT_EQ(g.width, 0);
    EXPECT_EQ(g.cycle, 0x1100000u);
    EXPECT_EQ(read(t.art.live, -2).cycle, 0x100082u | 0x2000004u);
    const trace_record s = read(t.art.live, -1);
    EXPECT_EQ(s.transfer, ark_register_set);
    EXPECT_EQ(s.cycle, uint32_t(tcy_no_access));
    char name[8] = {};
    for (auto [kind, want] : std::initializer_list<std::pair<uint32_t, const char*>>{
             {1, "hllstep"}, {2, "asmstep"}, {3, "asmstep"}, {13, "hllseq "}, {15, "set    "}, {0, "go     "}, {12, "go     "}}) {
        EXPECT_EQ(art_print_step_kind(name, kind), 7);
        EXPECT_STREQ(name, want) << kind;
    }
    // Steps of the special kinds and flagged goes record nothing.
    step(ark_special_8, 0x3000, 9);
    art_before_go(t, art_go_flag_ignore | ark_asm_step);
    EXPECT_EQ(count(), 5);
}

TEST_F(art, StateRules) {
    // AutoInit reads OFF after any ART command's control.
    t.art.auto_init = 1;
    art_control(t, arc_mark);
    EXPECT_EQ(t.art.auto_init, 0);
    // DISable: steps are not recorded; Arm only enables and clears.
    step(ark_asm_step, 0x1000, 1);
    art_control(t, ars_disable);
    step(ark_asm_step, 0x1004, 2);
    EXPECT_EQ(trace_source_state(t.art.live), tss_not_readable);
    art_control(t, ars_off);
    art_init(t);
    EXPECT_EQ(t.art.state, ars_off);
    EXPECT_EQ(count(), 0);
    // SIZE 0: nothing recorded and the source unreadable.
    art_set_size(t.art, 0);
    art_init(t);
    step(ark_asm_step, 0x1000, 1);
    art_record_step(t, 0xFF);
    EXPECT_EQ(trace_source_state(t.art.live), tss_not_readable);
    // STACK stops at the full ring.
    art_set_size(t.art, 3);
    t.art.buffer_mode = arb_stack;
    art_init(t);
    t.art.auto_arm = 0;
    art_arm(t);
    for (uint32_t i = 0; i < 5; ++i) art_before_go(t, ark_asm_step), regs.words[3] = i;
    EXPECT_EQ(t.art.state, ars_off);
    ASSERT_EQ(trace_source_state(t.art.live), tss_renumbered);
    EXPECT_EQ(t.art.first, 0);
    EXPECT_EQ(t.art.last, 2);
    // FIFO overwrites.
    t.art.buffer_mode = arb_fifo;
    art_init(t);
    art_arm(t);
    for (uint32_t i = 0; i < 5; ++i) regs.words[3] = i, art_before_go(t, ark_asm_step);
    t.art.state = ars_off;
    ASSERT_EQ(trace_source_state(t.art.live), tss_renumbered);
    EXPECT_EQ(t.art.first, -3);
    EXPECT_EQ(read(t.art.live, -3).registers[3], 2u);
    EXPECT_EQ(read(t.art.live, -1).registers[3], 4u);
    EXPECT_EQ(art_step_registers(t, -1)[3], 4u);
    EXPECT_EQ(art_step_registers(t, 0), nullptr);
    EXPECT_EQ(art_step_registers(t, -4), nullptr);
}

TEST_F(art, UndoWalksBackToTheOldestAndRedoRestoresThePresent) {
    for (uint32_t i = 1; i <= 3; ++i) step(ark_asm_step, 0x1000 + 4 * i, i);
    regs.words[art_pc_word] = 0x5000;
    regs.words[3] = 99;  // the present after the last step
    EXPECT_EQ(art_undo_step(t, 0), 1);
    EXPECT_EQ(regs.words[3], 3u);
    EXPECT_EQ(t.art.live.cursor, -1);
    EXPECT_EQ(t.art.live.cursor_valid, 1);
    EXPECT_EQ(art_undo_step(t, 0), 1);
    EXPECT_EQ(art_undo_step(t, 0), 1);
    EXPECT_EQ(regs.words[3], 1u);
    EXPECT_EQ(regs.words[art_pc_word], 0x1004u);
    EXPECT_EQ(t.art.live.cursor, -3);
    // Past the oldest: nothing more.
    const int writes = regs.writes;
    EXPECT_EQ(art_undo_step(t, 0), 0);
    EXPECT_EQ(regs.writes, writes);
    EXPECT_EQ(art_undo_step(t, 1), 1);
    EXPECT_EQ(regs.words[3], 2u);
    EXPECT_EQ(art_undo_step(t, 1), 1);
    EXPECT_EQ(art_undo_step(t, 1), 1);
    EXPECT_EQ(regs.words[3], 99u);
    EXPECT_EQ(regs.words[art_pc_word], 0x5000u);
    EXPECT_EQ(art_undo_step(t, 1), 0);
    // A new record ends the undo.
    art_undo_step(t, 0);
    art_record_step(t, 0xFF);
    EXPECT_EQ(t.art.undo_depth, 0u);
    EXPECT_EQ(art_undo_step(t, 1), 0);
    // A failed write is reported; the depth has moved.
    regs.write_result = 7;
    EXPECT_EQ(art_undo_step(t, 0), 7);
    EXPECT_EQ(t.art.undo_depth, 1u);
}

TEST_F(art, HllItemsAttachToTheirStepAndUndoSkipsThem) {
    step(ark_asm_step, 0x1000, 1);
    step(ark_hll_step, 0x2000, 2);
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {4, 5};
    art_record_sequence(t, 0x2000, trace_class_program, 3, first, true);
    art_record_sequence(t, 0x2010, trace_class_program, 2, second, false);
    // A first item elsewhere than the step's PC records nothing.
    art_record_sequence(t, 0x9999, trace_class_program, 2, second, true);
    ASSERT_EQ(count(), 3);
    const trace_record h = read(t.art.live, -2);
    EXPECT_EQ(h.transfer, ark_hll_step);
    EXPECT_EQ(h.width, 3);
    EXPECT_EQ(h.data[2], 3);
    const trace_record q = read(t.art.live, -1);
    EXPECT_EQ(q.transfer, ark_hll_sequence);
    EXPECT_EQ(q.address.offset, 0x2010u);
    EXPECT_EQ(q.registers, nullptr);
    EXPECT_EQ(art_step_registers(t, -1), nullptr);
    // The first undo passes the item and lands on the HLL step.
    regs.words[3] = 50;
    EXPECT_EQ(art_undo_step(t, 0), 1);
    EXPECT_EQ(regs.words[3], 2u);
    EXPECT_EQ(t.art.live.cursor, -2);
}

TEST_F(art, AChangeInTheOutOfLineAreaRecordsTheOriginalPc) {
    regs.scratch_base = 0x8000;
    regs.scratch_words = 4;
    regs.scratch_table = {0x100, 0x204, 0x308, 0x40C};
    regs.words[art_pc_word] = 0x8008;
    art_record_step(t, 0xFF);
    trace_source_state(t.art.live);
    EXPECT_EQ(read(t.art.live, -1).address.offset, 0x308u);
}

TEST_F(art, SaveRecordsCarryTheRegistersAndLoadReadsThemBack) {
    step(ark_asm_step, 0x1000, 0x11);
    step(ark_go, 0x1004, 0x22);
    trace_source_state(t.art.live);
    auto convert = [](void*, trace_source& s, int32_t n, uint8_t* out) {
        trace_record r;
        trace_source_read(s, n, r, trf_all);
        art_save_record(out, r, r.registers);
    };
    method_save_request q{art_magic_text, art_record_size, convert, nullptr};
    bool interrupted = false;
    const std::vector<uint8_t> file = method_file_build(t.art.live, -2, -1, q, &interrupted);
    ASSERT_EQ(file.size(), 64u + 2 * 408);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 16), "kestrel art data");
    EXPECT_EQ(get_u32le(file.data() + 40), 408u);
    const uint8_t* r0 = file.data() + 64;
    EXPECT_EQ(get_u32le(r0), 0x1000u);
    EXPECT_EQ(r0[14], ark_asm_step);
    EXPECT_EQ(get_u32le(r0 + 16), 0x100082u);
    EXPECT_EQ(get_u32le(r0 + 40 + 4 * 3), 0x11u);
    EXPECT_EQ(get_u32le(r0 + 40 + 4 * art_pc_word), 0x1000u);

    ASSERT_EQ(method_file_take(t.art_file, file, art_magic_text, art_record_size), nullptr);
    const trace_record b = read(t.art_file.source, -1);
    EXPECT_EQ(b.transfer, ark_go);
    EXPECT_EQ(b.address.offset, 0x1004u);
    EXPECT_EQ(b.format, 0x88);
    EXPECT_EQ(b.registers, nullptr);
    // A SNOOPer file is not an ART recording.
    EXPECT_STREQ(method_file_take(t.art_file, file, snoop_magic_text, snoop_record_size), "#ana_invmagic");
    // A record shorter than the reader's fields.
    std::vector<uint8_t> shorter = file;
    put_u32le(shorter.data() + 40, 32);
    EXPECT_STREQ(method_file_take(t.art_file, shorter, art_magic_text, art_record_size), "#ana_invformat");
}

}  // namespace
}  // namespace ksx::test
