// The step loop: counts, stops, pending events and their order, input
// lines, the VLE length rule, the replay entries and the exception vectors
// of every core family.
#include "sim_fixture.h"
#include "sim/sim_backend.h"
#include "sim/sim_debug.h"

namespace ksx::test {
namespace {

// Writes short PowerPC programs into simulated memory, sets registers, known-bit masks, input
// lines and pending flags, then runs the step loop or calls one of its parts directly and compares
// the result with worked values. r3 often counts executed instructions, so its value tells how far
// a run got and the PC tells where it ended. Register, line, engine and debug state carries over
// from one run to the next inside a test, and several tests depend on that. The usual order is to
// configure the core, then write its registers and SPRs, then start the models, then run.
constexpr uint32_t inc_r3 = enc_addi(3, 3, 1);

class SimStep : public SimTest {
protected:
    // Each word adds 1 to r3, which starts at 0, so after a run r3 equals the number of these
    // instructions executed. The PC is rewound as well, which lets a table-driven test call this
    // again for each case. It neither starts the models nor touches the MSR or pending flags; a
    // caller that depends on those sets them itself.
    void program_of_increments(int n) {
        for (int i = 0; i < n; ++i) put_words(code_base + 4 * uint32_t(i), {inc_r3});
        reg(rw::pc) = code_base;
        reg(3) = 0;
    }
    // Bit n of the argument drives port -1 - n, so bit 0 goes to port -1 and bit 7 to port -8. The
    // eight ports are written each time, zeros included, so a line left out of the argument is
    // driven low rather than keeping its earlier level. The models are started afterwards, so a
    // caller can go straight on to sim_run.
    static void set_lines(uint8_t bits) {
        for (int line = 0; line < 8; ++line) {
            const uint32_t v = (bits >> line) & 1;
            sim_models().set_port(sim_models().context, -1 - line, 1, &v);
        }
        sim_models().start(sim_models().context);
    }
    // A core of `flags` with the debug unit of `family`: IVPR 0 and, where
    // the core has IVORs, IVOR `ivor` at `vector`; the words of `code` at
    // code_base and of `handler` at the vector, a run from code_base with
    // r3 0, as the back end makes it.
    static void booke_program(uint32_t flags, uint8_t family, uint32_t ivor, uint32_t vector,
                              std::initializer_list<uint32_t> code, std::initializer_list<uint32_t> handler) {
        sim_configure({flags, false, 0});
        sim_debug_configure(core(), family, false);
        // The parameter is an SPR number, not an IVOR index: callers pass 408 for IVOR8 and 412
        // for IVOR12. SPR space is addressed in bytes with four per register, so 408 is written at
        // address 1632. The write has to follow sim_configure, which selects the core that gives
        // the number its meaning.
        sim_models().bus_write(sim_models().context, sim_space_spr, ivor * 4, 4, 0, vector);
        put_words(code_base, code);
        put_words(vector, handler);
        reg(rw::ivpr) = 0;
        reg(rw::pc) = code_base;
        reg(3) = 0;
        // Marks the run as requested by the debugger. The flag outlives the run, so the tests that
        // use this helper set it back to 0 when they finish.
        core().engine.in_backend = 1;
    }
    // A run of at most `count` instructions as the back end starts one.
    static void debug_run(int count) {
        // The debug unit's run start comes after the models' start and directly before the run. It
        // is repeated for each run, because a run may begin on the very instruction that the
        // previous one stopped at. Nothing here resets the PC or r3, so successive calls continue
        // one program.
        sim_models().start(sim_models().context);
        sim_debug_run_start(core());
        sim_run(count);
    }
};

TEST_F(SimStep, RunExecutesAtLeastOneAndAtMostCountInstructions) {
    const struct {
        // A count of zero or below still executes one instruction; from 1 upwards the count is
        // exact as long as nothing else ends the run.
        int count, executed;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {3, 3}, {10, 10}};
    for (const auto& c : cases) {
        // Twelve increments are more than the largest count, 10, so the count ends each run and
        // not the end of the program.
        program_of_increments(12);
        sim_models().start(sim_models().context);
        EXPECT_EQ(sim_run(c.count), 0);
        EXPECT_EQ(reg(3), uint32_t(c.executed)) << c.count;
        EXPECT_EQ(reg(rw::pc), code_base + 4 * uint32_t(c.executed)) << c.count;
    }
}

TEST_F(SimStep, RunEndsWhenTheModelsStopAndOnAnEmptyEntry) {
    program_of_increments(2);
    // The increment behind the empty word is a guard: had the run gone past the stop, r3 would be
    // 3 instead of 2. The result 1 tells this stop apart from a run that ended normally, which
    // returns 0.
    put_words(code_base + 8, {0x00000000, inc_r3});  // primary opcode 0: empty
    EXPECT_EQ(sim_run(100), 1);
    EXPECT_EQ(reg(3), 2u);
    EXPECT_EQ(reg(rw::pc), code_base + 8) << "the PC stays on the instruction";
    EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented);
    EXPECT_EQ(*sim_models().run_state, sim_run_stopped);

    // A stop request from the models ends the run after the instruction.
    program_of_increments(4);
    // The run above left the state at stopped, so the models are started again before the stop
    // request is written. With a count of 100 and four increments available, r3 at 1 shows that
    // the request is looked at after an instruction and not before the first one.
    sim_models().start(sim_models().context);
    *sim_svc().models.run_state = sim_run_stop_requested;
    EXPECT_EQ(sim_run(100), 0);
    EXPECT_EQ(reg(3), 1u);
}

TEST_F(SimStep, UnimplementedOpcodesAndUnknownGroupCodesStop) {
    const uint32_t words[] = {
        enc_d(2, 0, 0, 0),       // tdi
        enc_d(3, 4, 3, 7),       // twi
        enc_d(30, 3, 4, 0),      // 64-bit rotate
        enc_d(58, 3, 1, 0),      // ld
        enc_d(62, 3, 1, 0),      // std
        enc_d(1, 0, 0, 0),       // empty entry
        enc_xl(1, 0, 0, 0),      // opcode 19, XO 1: not an instruction
        enc_xl(1023, 0, 0, 0),
        enc_d(4, 0, 0, 0),       // opcode 4 on a core without AltiVec or SPE
    };
    for (uint32_t w : words) {
        // Cleared for each word, so that the cause left by the previous one cannot satisfy the
        // check.
        reg(rw::stop_cause) = 0;
        EXPECT_EQ(exec(w), 1) << std::hex << w;
        EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented) << std::hex << w;
        EXPECT_EQ(reg(rw::pc), code_base) << std::hex << w;
    }
}

// Each row raises several events at once and names the vector of the one that must win: system
// reset, then machine check, then decrementer, then external interrupt. The second row has EE
// clear and still expects 0x200, so a machine check does not depend on EE. Taking an event uses up
// the run: with a count of 10, r3 stays 0 and the PC rests on the vector.
TEST_F(SimStep, PendingEventsAreTakenInOrderAndEndTheRun) {
    struct {
        const char* what;
        uint8_t lines;
        bool ee, machine_check, decrementer;
        uint32_t vector;
    } cases[] = {
        {"system reset first", sim_line_system_reset | sim_line_interrupt, true, true, true, 0x100},
        {"machine check without EE", 0, false, true, true, 0x200},
        {"machine check before decrementer", sim_line_interrupt, true, true, true, 0x200},
        {"decrementer before interrupt", sim_line_interrupt, true, false, true, 0x900},
        {"external interrupt", sim_line_interrupt, true, false, false, 0x500},
    };
    for (const auto& c : cases) {
        program_of_increments(2);
        set_lines(c.lines);
        reg(rw::msr) = c.ee ? msr_ee : 0;
        // A case takes a single event even when its row raises more, so both pending flags and the
        // reset latch are written afresh; leftovers would otherwise compete in the next row.
        sim_eng().machine_check_pending = c.machine_check;
        sim_eng().decrementer_pending = c.decrementer;
        sim_eng().reset_taken = 0;
        EXPECT_EQ(sim_run(10), 0) << c.what;
        EXPECT_EQ(reg(3), 0u) << c.what << ": no instruction executes";
        EXPECT_EQ(reg(rw::pc), c.vector) << c.what;
        // SRR0 is the address of the instruction that did not get to run, so a return from the
        // handler resumes there. SRR1 is the MSR from before the entry, with EE as the case set
        // it.
        EXPECT_EQ(reg(rw::srr0), code_base) << c.what;
        EXPECT_EQ(reg(rw::srr1), c.ee ? msr_ee : 0u) << c.what;
        EXPECT_EQ(reg(rw::msr) & msr_ee, 0u) << c.what;
    }
}

TEST_F(SimStep, EventsWaitForEeAndTheNextRunExecutesFromTheVector) {
    program_of_increments(3);
    set_lines(sim_line_interrupt);
    sim_eng().decrementer_pending = 1;
    reg(rw::msr) = 0;
    EXPECT_EQ(sim_run(1), 0);
    EXPECT_EQ(reg(3), 1u) << "with EE clear the instruction runs";
    EXPECT_EQ(sim_eng().decrementer_pending, 1) << "and the events stay pending";

    // Setting EE releases the waiting events. Decrementer and interrupt line are both up and the
    // decrementer wins, so the PC goes to 0x900 and its flag is consumed. That run executes
    // nothing; only the next one runs the word at 0x900, taking r3 from 1 to 2.
    reg(rw::msr) = msr_ee;
    sim_run(1);
    EXPECT_EQ(reg(rw::pc), 0x900u);
    EXPECT_EQ(sim_eng().decrementer_pending, 0);
    put_words(0x900, {inc_r3});
    set_lines(0);
    sim_run(1);
    EXPECT_EQ(reg(3), 2u);
    EXPECT_EQ(reg(rw::pc), 0x904u);
}

TEST_F(SimStep, InterruptVectorIsUsedOnceAndDropsTheLine) {
    program_of_increments(1);
    reg(rw::msr) = msr_ee;
    set_lines(sim_line_interrupt);
    // A nonzero interrupt_vector replaces the default offset 0x500 for one interrupt and is zeroed
    // by it. It also decides what happens to the line: an interrupt with its own vector drives the
    // line low, while one at the default offset leaves it up until the source lowers it.
    sim_eng().interrupt_vector = 0x1500;
    sim_run(1);
    EXPECT_EQ(reg(rw::pc), 0x1500u);
    EXPECT_EQ(sim_eng().interrupt_vector, 0u);
    EXPECT_EQ(core_lines() & sim_line_interrupt, 0) << "the line was driven low";

    // The entry moved the PC and cleared EE, so both are set again; with EE clear the second
    // interrupt would wait instead of being taken.
    reg(rw::pc) = code_base;
    reg(rw::msr) = msr_ee;
    set_lines(sim_line_interrupt);
    sim_run(1);
    EXPECT_EQ(reg(rw::pc), 0x500u) << "the next interrupt takes the default offset";
    EXPECT_NE(core_lines() & sim_line_interrupt, 0) << "a level line stays up";
}

TEST_F(SimStep, SystemResetIsTakenOncePerAssertion) {
    program_of_increments(4);
    set_lines(sim_line_system_reset);
    sim_run(1);
    EXPECT_EQ(reg(rw::pc), 0x100u);
    // Two increments are needed. The first runs while the line is still up and the latch
    // reset_taken holds off a second entry, and the second runs after the line has dropped. That
    // second run is what clears the latch; without a run between dropping and raising the line,
    // the new assertion would not be told apart from the old one.
    put_words(0x100, {inc_r3, inc_r3});
    sim_run(1);
    EXPECT_EQ(reg(rw::pc), 0x104u) << "latched while the line stays up";
    set_lines(0);
    sim_run(1);
    EXPECT_EQ(sim_eng().reset_taken, 0);
    set_lines(sim_line_system_reset);
    sim_run(1);
    EXPECT_EQ(reg(rw::pc), 0x100u) << "taken again after the line dropped";
}

TEST_F(SimStep, ResetLineResetsTheSimulatorEveryRun) {
    const struct {
        uint32_t flags, pc;
    } cases[] = {{0, 0x100}, {sim_cpu_booke_prefix, 0xFFFFFFFC}, {sim_cpu_spe, 0xFFFFFFFC}};
    for (const auto& c : cases) {
        // The third field is the PVR value. It survives the reset, as the check on rw::pvr below
        // shows, while r3 and the known masks do not.
        sim_configure({c.flags, false, 0x80210030});
        put_words(0x100, {inc_r3});
        put_words(0xFFFFFFFC, {inc_r3});
        reg(3) = 5;
        reg(rw::pc) = code_base;
        set_lines(sim_line_reset);
        const int before = reset_counter::count;
        sim_run(1);
        EXPECT_EQ(reset_counter::count, before + 1);
        // r3 goes from 5 to 0 in the reset and to 1 by the instruction at the reset address, both
        // within the same sim_run. Unlike a system reset entry, this one does not use up the run.
        // For the cores that start at 0xFFFFFFFC, adding 4 wraps, so the expected PC is 0.
        EXPECT_EQ(reg(3), 1u) << "context cleared, then one instruction";
        EXPECT_EQ(reg(rw::pc), c.pc + 4);
        EXPECT_EQ(reg(rw::pvr), 0x80210030u);
        EXPECT_EQ(reg(rw::dec), 0xFFFFFFFFu);
        // The increment ran on an r3 whose bits were unknown after the reset, so its result is
        // unknown too, even though the value is 1.
        EXPECT_EQ(known(3), 0u) << "every mask cleared";
    }
}

TEST_F(SimStep, AsynchronousEntryMsr) {
    program_of_increments(1);
    reg(rw::msr) = 0xFFFFFFFEu;  // everything but LE, ILE set
    // Starting from an MSR with no known bits shows which bits the entry itself determines. It
    // clears 0x0006EFBE, and exactly those become known: 0xFFFFFFFE without them is 0xFFF91040,
    // and LE copied from ILE makes it 0xFFF91041. LE stays unknown because the ILE it came from
    // was unknown. SRR0 and SRR1 take over the masks of the PC and the old MSR unchanged.
    known(rw::msr) = 0;
    known(rw::pc) = 0x00FF00FF;
    sim_eng().machine_check_pending = 1;
    sim_run(1);
    EXPECT_EQ(reg(rw::srr1), 0xFFFFFFFEu);
    EXPECT_EQ(known(rw::srr0), 0x00FF00FFu);
    EXPECT_EQ(known(rw::srr1), 0u);
    EXPECT_EQ(reg(rw::msr), 0xFFF91041u) << "LE from ILE, the handler bits cleared";
    EXPECT_EQ(known(rw::msr), 0x0006EFBEu);
}

TEST_F(SimStep, VleLengthClassification) {
    struct {
        uint16_t first;
        // The cases follow the top four bits of the first halfword: four bytes when the highest of
        // them is 0 and the lowest is 1, otherwise two. 0x5ABC starts with 0101 and is 32 bits
        // long; 0xD000 starts with 1101 and is 16 bits long.
        int length;
    } cases[] = {{0x1000, 4}, {0x1FFF, 4}, {0x3000, 4}, {0x5ABC, 4}, {0x7000, 4}, {0x0000, 2}, {0x2000, 2},
                 {0x4000, 2}, {0x6000, 2}, {0x8000, 2}, {0x9000, 2}, {0xB000, 2}, {0xD000, 2}, {0xF000, 2}};
    for (const auto& c : cases) {
        for (bool le : {false, true}) {
            uint8_t bytes[4];
            // Little-endian VLE swaps the bytes inside each halfword and keeps the halfwords in
            // order, so the deciding halfword comes first in either byte order. Swapping a whole
            // word would put 0xBEEF first.
            if (le) {
                put_u16le(bytes, c.first);
                put_u16le(bytes + 2, 0xBEEF);
            } else {
                put_u16be(bytes, c.first);
                put_u16be(bytes + 2, 0xBEEF);
            }
            const sim_decoded d = sim_decode_bytes(bytes, true, le);
            EXPECT_EQ(d.length, c.length) << std::hex << c.first;
            // A 16-bit instruction sits in the upper half of the word with zeros below. The 0xBEEF
            // behind it must not leak in, or the word would depend on whatever follows in memory.
            EXPECT_EQ(d.word, c.length == 4 ? (uint32_t(c.first) << 16 | 0xBEEF) : uint32_t(c.first) << 16);
            EXPECT_EQ(sim_vle_is_32bit(c.first), c.length == 4);
        }
    }
    // The step entry takes the length from decoding, in VLE mode by the
    // flow target's access class.
    const uint8_t se[2] = {0x90, 0x00};
    // The size argument disagrees with the instruction in both calls, 4 for a 16-bit one and 2 for
    // a 32-bit one, and insn_length still follows the first halfword.
    sim_step_instruction({0x2000, sim_class_program | sim_class_vle}, se, 4);
    EXPECT_EQ(sim_eng().insn_length, 2);
    EXPECT_EQ(reg(rw::vle_mode), 1u);
    const uint8_t e32[4] = {0x18, 0x00, 0x00, 0x00};
    sim_step_instruction({0x2000, sim_class_program | sim_class_vle}, e32, 2);
    EXPECT_EQ(sim_eng().insn_length, 4);
}

TEST_F(SimStep, RunInVleModeFetchesHalfwords) {
    sim_debugger_services s = sim_default_debugger_services();
    // No register is set for VLE here; the run asks this service for the mode, and the answer 3
    // turns on vle_mode.
    s.dismode = [] { return 3; };
    sim_install_debugger_services(s);
    put_words(code_base, {0x1800FBCD});
    reg(rw::pc) = code_base;
    // The counter runs on across fetches, so only the difference counts. The second fetch happens
    // although the instruction turns out to be illegal, because the first halfword, 0x1800,
    // already settles the length of 4.
    const uint64_t before = fetch_counter::count;
    EXPECT_EQ(sim_run(1), 1) << "SCI8 extended opcode 1111 is undefined: illegal";
    EXPECT_EQ(reg(rw::vle_mode), 1u);
    EXPECT_EQ(sim_eng().insn_length, 4);
    EXPECT_EQ(fetch_counter::count - before, 2u) << "two 16-bit fetches for a 32-bit VLE instruction";
}

TEST_F(SimStep, StepExecutesGivenBytesAtTheFlowTarget) {
    // Stop cause and in_backend start out nonzero to show that the step clears both. The PC is not
    // set at all, since it comes from the flow target: 0x3000 plus 4 afterwards.
    reg(rw::stop_cause) = 0x20000000;
    sim_eng().in_backend = 1;
    reg(3) = 10;
    uint8_t bytes[4];
    put_u32be(bytes, inc_r3);
    EXPECT_EQ(sim_step_instruction({0x3000, sim_class_program}, bytes, 4), 0);
    EXPECT_EQ(reg(3), 11u);
    EXPECT_EQ(reg(rw::pc), 0x3004u);
    EXPECT_EQ(reg(rw::stop_cause), 0u);
    EXPECT_EQ(sim_eng().in_backend, 0);
    // A little-endian target gives its bytes in its own order.
    sim_configure({0, true, 0});
    // r3 is expected to go from 11 to 12, so this also relies on the reconfiguration above leaving
    // r3 alone.
    put_u32le(bytes, inc_r3);
    EXPECT_EQ(sim_step_instruction({0x3004, sim_class_program}, bytes, 4), 0);
    EXPECT_EQ(reg(3), 12u);
    // Illegal: result 1, PC stays.
    put_u32le(bytes, 0);
    EXPECT_EQ(sim_step_instruction({0x3008, sim_class_program}, bytes, 4), 1);
    EXPECT_EQ(reg(rw::pc), 0x3008u);
    EXPECT_EQ(reg(rw::stop_cause), sim_stop_unimplemented);
}

TEST_F(SimStep, StepStopsWhenR1BecomesKnown) {
    // The stop is triggered by r1 changing from unknown to known, not by an instruction that
    // merely reads it. The first step uses r1 as a source and passes. The second loads a constant,
    // since a base register of 0 means the literal zero, so its result is fully known. That step
    // returns -1 and leaves the PC, yet r1 already holds 0x100, so the instruction has taken
    // effect.
    ctx().stop_on_sp_known = 1;
    known(1) = 0;
    uint8_t bytes[4];
    put_u32be(bytes, enc_addi(4, 1, 8));  // r4 = r1 + 8: r1 stays unknown
    EXPECT_EQ(sim_step_instruction({0x3000, sim_class_program}, bytes, 4), 0);
    EXPECT_EQ(reg(rw::pc), 0x3004u);
    put_u32be(bytes, enc_addi(1, 0, 0x100));  // li r1,0x100: now known
    EXPECT_EQ(sim_step_instruction({0x3004, sim_class_program}, bytes, 4), -1);
    EXPECT_EQ(reg(rw::pc), 0x3004u) << "not advanced";
    EXPECT_EQ(reg(1), 0x100u);
}

TEST_F(SimStep, StepWithoutBytesEntersTheExceptionState) {
    reg(rw::pc) = 0x1234;
    reg(rw::msr) = 0x9032;
    // With no bytes the target is treated as the start of a handler. The old PC and MSR go to SRR0
    // and SRR1, and the new MSR is 0x9032 & 0xFFFB10CC = 0x1000. The jump from a known 0x1234 to
    // 0x700 is not reported as a mismatch.
    EXPECT_EQ(sim_step_instruction({0x700, sim_class_program}, nullptr, 0), 0);
    EXPECT_EQ(reg(rw::pc), 0x700u);
    EXPECT_EQ(known(rw::pc), sim_known);
    EXPECT_EQ(reg(rw::srr0), 0x1234u);
    EXPECT_EQ(reg(rw::srr1), 0x9032u);
    EXPECT_EQ(reg(rw::msr), 0x9032u & 0xFFFB10CCu);
    EXPECT_TRUE(hook_recorder::calls.empty());
}

TEST_F(SimStep, FlowTargetChecksTheSimulatedFlow) {
    const uint8_t bytes[4] = {0x60, 0, 0, 0};
    struct {
        const char* what;
        uint32_t pc, pc_known, target;
        // A mismatch is reported only when the simulated PC is known and differs from the target,
        // and the target is no vector. Provisional counts as not known here. 0x1F00 passes as a
        // vector while 0x1F04, four bytes further on, is reported. Reported or not, the simulation
        // adopts the target and marks the PC known.
        bool reported, vector;
    } cases[] = {
        {"same PC", 0x2000, sim_known, 0x2000, false, false},
        {"other PC, known", 0x1234, sim_known, 0x2000, true, false},
        {"other PC, unknown", 0x1234, 0, 0x2000, false, false},
        {"other PC, provisional", 0x1234, sim_provisional, 0x2000, false, false},
        {"high vector", 0x1234, sim_known, 0xFFF00700, false, true},
        {"low vector", 0x1234, sim_known, 0x1F00, false, true},
        {"not a vector slot", 0x1234, sim_known, 0x1F04, true, false},
    };
    for (const auto& c : cases) {
        hook_recorder::calls.clear();
        reg(rw::pc) = c.pc;
        known(rw::pc) = c.pc_known;
        // SRR0 is zeroed so that the old PC appearing in it proves that an exception entry was
        // made; the other cases must leave it at 0.
        reg(rw::srr0) = 0;
        sim_set_flow_target({c.target, sim_class_program}, bytes);
        EXPECT_EQ(reg(rw::pc), c.target) << c.what;
        EXPECT_EQ(known(rw::pc), sim_known) << c.what;
        EXPECT_EQ(reg(rw::srr0), c.vector ? c.pc : 0u) << c.what;
        if (c.reported) {
            ASSERT_EQ(hook_recorder::calls.size(), 1u) << c.what;
            EXPECT_EQ(hook_recorder::calls[0].what, "mismatch:unexpected change of flow");
            EXPECT_EQ(hook_recorder::calls[0].a, c.target);
            EXPECT_EQ(hook_recorder::calls[0].b, c.pc);
        } else {
            EXPECT_TRUE(hook_recorder::calls.empty()) << c.what;
        }
    }
    reg(rw::pc) = 0x1234;
    // Null bytes make this call do nothing, whereas sim_step_instruction takes null bytes as an
    // exception entry. The two are not interchangeable.
    sim_set_flow_target({0x5000, sim_class_program}, nullptr);
    EXPECT_EQ(reg(rw::pc), 0x1234u) << "nothing without bytes";
    sim_set_flow_target({0x5000, sim_class_program | sim_class_vle}, bytes);
    EXPECT_EQ(reg(rw::vle_mode), 1u);
}

TEST_F(SimStep, EnterVectorOfAMachineCheckClearsMe) {
    reg(rw::msr) = 0x00011000;  // ILE, ME
    known(rw::msr) = 0;
    // The offset 0x200 below the high prefix makes this a machine check, the one case here in
    // which ME is cleared and becomes known. At 0x300 ME keeps both its value and its unknown
    // state. The known mask 0x0004EF33 is not the 0x0006EFBE of an asynchronous entry: here LE
    // counts as known although ILE was not.
    sim_enter_vector(0xFFF00200);
    EXPECT_EQ(reg(rw::msr), 0x00010001u) << "ME cleared, LE from ILE";
    EXPECT_EQ(known(rw::msr), 0x0004EF33u | msr_me);
    reg(rw::msr) = 0x00001000;
    known(rw::msr) = 0;
    sim_enter_vector(0x300);
    EXPECT_EQ(reg(rw::msr), 0x00001000u);
    EXPECT_EQ(known(rw::msr), 0x0004EF33u);
}

TEST_F(SimStep, ExceptionVectorsByCoreFamily) {
    auto spr = [](int n, uint32_t v) { sim_models().bus_write(sim_models().context, sim_space_spr, uint32_t(n) * 4, 4, 0, v); };
    auto word = [](uint32_t a, uint32_t v) { sim_models().bus_write(sim_models().context, sim_space_memory, a, 4, 0, v); };
    // The vector is built differently per core. Classic cores use the offset, plus 0xFFF00000 with
    // IP set. Book E cores put the upper half of IVPR in front of the offset or the IVOR and
    // ignore IP: IVPR 0x1234ABCD with IVOR10 0x0773 gives 0x12340770. With the hardware vector,
    // 0x123 is shifted to 0x246 and masked to 0x240, giving 0x12340240.
    struct {
        const char* what;
        uint32_t flags;
        uint32_t msr;
        uint32_t offset;
        int ivor;
        uint32_t vector;
    } cases[] = {
        {"classic", 0, 0, 0x700, 6, 0x700},
        {"classic, IP", 0, msr_ip, 0x700, 6, 0xFFF00700},
        {"Book E prefix", sim_cpu_booke_prefix, msr_ip, 0x900, 10, 0x12340900},
        {"PPC440 IVOR10", sim_cpu_booke_prefix | sim_cpu_booke_ivor, msr_ip, 0x900, 10, 0x12340000 | 0x0770},
        {"PPC440 IVOR2", sim_cpu_booke_prefix | sim_cpu_booke_ivor, 0, 0x300, 2, 0x12340000 | 0x0220},
        {"SPE IVOR4", sim_cpu_spe, 0, 0x500, 4, 0x12340000 | 0x5454},
        {"SPE IVOR33", sim_cpu_spe, 0, 0, 33, 0x12340000 | 0x0ABC},
        {"INTC hardware vector, VTES", sim_cpu_spe | sim_cpu_intc_hw_vector, 0, 0x500, 4,
         0x12340000 | ((0x123u << 1) & 0x1FF0)},
        {"MPC5xx ETRE, OERC 0x40, 0x900", sim_cpu_mpc5xx_reloc, 0, 0x900, 10,
         0x10000 + ((0x00000006u >> 1) << 22) + 0x48},
        {"MPC5xx ETRE, 0x100, IMMR 0x200", sim_cpu_mpc5xx_reloc, 0, 0x100, 4, 0},
        {"MPC5xx ETRE, 0x500", sim_cpu_mpc5xx_reloc, 0, 0x500, 4, 0x10000 + (3u << 22) + 0x30},
        {"MPC5xx ETRE, 0x600, IP", sim_cpu_mpc5xx_reloc, msr_ip, 0x600, 5,
         0x10000 + (3u << 22) + 0x28 + 0xFFF00000},
    };
    // In the relocated case with IP the sum wraps in 32 bits: 0x10000 + 0xC00000 + 0x28 +
    // 0xFFF00000 gives 0x00B10028. The loop variable is not const because one case fills in its
    // vector below.
    for (auto& c : cases) {
        sim_configure({c.flags, false, 0});
        reg(rw::ivpr) = 0x1234ABCD;
        reg(rw::msr) = c.msr;
        known(rw::pc) = 0x0F0F0F0F;
        // The registers are written for each case, whichever core is configured, so the core flags
        // and the MSR alone decide which of them count.
        spr(404, 0x12345454);  // IVOR4, low bits dropped
        spr(529, 0xABC);       // IVOR33 at 496 + 33
        spr(410, 0x0773);      // IVOR10, low bits dropped
        spr(402, 0x0220);      // IVOR2
        spr(560, 0x1000 | 0x40);
        spr(638, 0x00000006);
        word(0xFFF48000, 0x21);  // HVEN, VTES
        word(0xFFF48010, 0x123);
        if (std::string(c.what) == "MPC5xx ETRE, 0x100, IMMR 0x200") {
            // This replaces the 6 written above. 0x206 shifted right by one is 0x103, which moved
            // up by 22 bits is 0x40C00000. Adding 0x10000 and 8 and setting 0xB0 gives 0x40C100B8.
            spr(638, 0x206);
            c.vector = (0x10000 + (0x103u << 22) + 8) | 0xB0;
        }
        const uint32_t one = 1;
        // Port -2 is bit 1 in the numbering of set_lines and raises the interrupt line. Taking the
        // exception lowers it only on the core with the hardware vector; on the others the source
        // has to do so.
        sim_models().set_port(sim_models().context, -2, 1, &one);
        EXPECT_EQ(sim_take_exception(c.offset, c.ivor), 0);
        EXPECT_EQ(reg(rw::pc), c.vector) << c.what;
        EXPECT_EQ(known(rw::pc), 0x0F0F0F0Fu) << c.what << ": the PC's mask is the caller's";
        const bool line_dropped = (c.flags & sim_cpu_intc_hw_vector) != 0;
        EXPECT_EQ((core_lines() & sim_line_interrupt) == 0, line_dropped) << c.what;
    }
    // ETRE clear: the plain offset; the interrupt controller without HVEN
    // falls back to IVOR4.
    sim_configure({sim_cpu_mpc5xx_reloc, false, 0});
    spr(560, 0);
    reg(rw::msr) = 0;
    sim_take_exception(0x900, 10);
    EXPECT_EQ(reg(rw::pc), 0x900u);
    sim_configure({sim_cpu_spe | sim_cpu_intc_hw_vector, false, 0});
    // Bit 0x01, set in the loop above, is now clear, so the stored vector is ignored and IVOR4
    // supplies 0x5550.
    word(0xFFF48000, 0x20);
    spr(404, 0x5550);
    reg(rw::ivpr) = 0x40000000;
    sim_take_exception(0x500, 4);
    EXPECT_EQ(reg(rw::pc), 0x40005550u);
}

// A supervisor instruction in problem state while the debugger runs the
// core: the program exception at the instruction, cause in ESR (PPC4xx and
// Book E) or SRR1 (classic), the instruction not executed; in supervisor
// state, or outside a debugger request (replay), it executes.
TEST_F(SimStep, SupervisorInstructionInProblemStateTakesTheProgramException) {
    // mfmsr suits the test because it shows whether it ran: r3 becomes the MSR, which is nonzero
    // in the cases that execute, and stays 0 when the exception is taken instead.
    constexpr uint32_t mfmsr_r3 = (31u << 26) | (3u << 21) | (83u << 1);
    struct {
        const char* what;
        uint32_t flags;
        uint32_t msr;
        int in_backend;
        uint32_t pc_after, esr, srr1_cause;
    } cases[] = {
        {"PPC4xx, problem state", sim_cpu_booke_prefix, msr_pr | msr_ee, 1, 0x00120700, 0x04000000, 0},
        {"classic, problem state", 0, msr_pr | msr_ee, 1, 0x700, 0, 0x00040000},
        {"PPC4xx, supervisor", sim_cpu_booke_prefix, msr_ee, 1, code_base + 4, 0, 0},
        {"classic, replay", 0, msr_pr, 0, code_base + 4, 0, 0},
    };
    for (const auto& c : cases) {
        sim_configure({c.flags, false, 0});
        put_words(code_base, {mfmsr_r3});
        reg(rw::pc) = code_base;
        known(rw::pc) = sim_known;
        reg(rw::ivpr) = 0x0012ABCD;
        reg(rw::msr) = c.msr;
        reg(rw::esr) = 0;
        reg(3) = 0;
        core().engine.in_backend = c.in_backend;
        sim_models().start(sim_models().context);
        sim_run(1);
        core().engine.in_backend = 0;
        EXPECT_EQ(reg(rw::pc), c.pc_after) << c.what;
        // A PC just behind the instruction marks the cases that execute; they write no SRR or ESR,
        // so the exception checks are skipped for them.
        if (c.pc_after == code_base + 4) {
            EXPECT_EQ(reg(3), c.msr) << c.what << ": executed";
            continue;
        }
        EXPECT_EQ(reg(3), 0u) << c.what << ": not executed";
        EXPECT_EQ(reg(rw::srr0), code_base) << c.what;
        EXPECT_EQ(reg(rw::srr1), c.msr | c.srr1_cause) << c.what;
        EXPECT_EQ(reg(rw::esr), c.esr) << c.what;
        EXPECT_EQ(reg(rw::msr) & (msr_pr | msr_ee), 0u) << c.what << ": supervisor, interrupts off";
    }
}

// The e500's interrupt and return debug events: with IRPT on the run ends
// at the vector of the system call it took; with RET on it stops before the
// rfi, and a run that starts there executes that rfi.
TEST_F(SimStep, BookEInterruptAndReturnDebugEvents) {
    constexpr uint32_t sc_word = 0x44000002u, rfi_word = 0x4C000064u;
    booke_program(sim_cpu_spe, sdf_booke, 408, 0xC00, {sc_word, inc_r3}, {inc_r3, rfi_word});  // IVOR8
    core().debug.dbcr[0] = sim_dbcr0_irpt;
    debug_run(10);
    EXPECT_EQ(reg(rw::pc), 0xC00u) << "the run ends at the vector";
    EXPECT_EQ(reg(rw::stop_cause), sim_dbcr0_irpt);
    EXPECT_EQ(reg(3), 0u);

    // The run goes on from 0xC00, where the previous one stopped. The handler's increment makes r3
    // 1 and the rfi at 0xC04 stays unexecuted, although the count of 10 is far from used up.
    core().debug.dbcr[0] = sim_dbcr0_ret;
    debug_run(10);
    EXPECT_EQ(reg(rw::pc), 0xC04u) << "stopped before the rfi";
    EXPECT_EQ(reg(rw::stop_cause), sim_dbcr0_ret);
    EXPECT_EQ(reg(3), 1u);

    // RET is still on, yet the rfi passes because the run starts on it. The count of 2 covers the
    // rfi and the increment at code_base + 4, the address that the system call had saved.
    debug_run(2);
    EXPECT_EQ(reg(rw::pc), code_base + 8) << "the rfi ran once, then the instruction after the sc";
    EXPECT_EQ(reg(3), 2u);
    EXPECT_EQ(reg(rw::stop_cause), 0u);
    core().engine.in_backend = 0;
    core().debug.dbcr[0] = 0;
}

// The branch-taken debug event (Book E DBCR0 BRT; 4xx DBCR0 BT) and the
// 4xx exception event (EDE), written as DBCR0 or by the run options'
// debug-control byte (on the PPC440 the same two bits are BRT and IRPT): a
// taken branch ends the run at its target before that runs, a branch not
// taken passes; with EDE (IRPT) an interrupt ends it at the vector; each
// with its DBSR bit. With the events off the same code runs through.
TEST_F(SimStep, BranchTakenAndExceptionDebugEvents) {
    constexpr uint32_t sc_word = 0x44000002u;
    struct {
        const char* what;
        uint32_t flags;
        uint8_t family;
        bool run_options;
        uint32_t branch_cause, exception_cause;
    } cases[] = {
        {"e500", sim_cpu_spe, sdf_booke, false, sim_dbcr0_brt, 0},
        {"e200", sim_cpu_spe, sdf_e200, false, sim_dbcr0_brt, 0},
        {"PPC440", sim_cpu_booke_ivor, sdf_booke, true, sim_dbcr0_brt, sim_dbcr0_irpt},
        {"PPC405", sim_cpu_booke_prefix, sdf_405, true, sim_4xx_event::dbsr_bt, sim_4xx_event::dbsr_ede},
        {"PPC403", sim_cpu_booke_prefix, sdf_403, true, sim_4xx_event::dbsr_bt, sim_4xx_event::dbsr_ede},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A branch not taken (CR0 EQ clear), a taken one over an
        // instruction, a system call (IVOR8); the handler ends in a loop.
        booke_program(c.flags, c.family, 408, 0xC00,
                      {inc_r3, enc_bc(12, 2, 8), inc_r3, enc_b(8), inc_r3, inc_r3, sc_word, inc_r3}, {inc_r3, enc_b(0)});
        reg(rw::cr) = 0;
        reg(rw::msr) = 0;
        uint8_t options[46] = {};
        // The same control byte serves both routes: it is either byte 32 of the run options or the
        // top byte of DBCR0. 0x04 selects the branch event and 0x02 the exception event. It is
        // written before debug_run, so the events are in place when the run starts.
        auto run = [&](uint8_t control, int count) {
            if (c.run_options) {
                options[32] = control;
                sim_debug_run_options(core(), options);
            } else {
                sim_debug_spr_write(core(), 308, uint32_t(control) << 24);  // DBCR0
            }
            debug_run(count);
        };
        run(0x04, 20);
        EXPECT_EQ(reg(rw::pc), code_base + 20) << "at the taken branch's target";
        EXPECT_EQ(reg(3), 2u) << "the target not run yet";
        EXPECT_EQ(reg(rw::stop_cause), c.branch_cause);
        if (c.run_options) {
            // The exception event alone: the system call's vector.
            run(0x02, 20);
            EXPECT_EQ(reg(rw::pc), 0xC00u);
            EXPECT_EQ(reg(3), 3u);
            EXPECT_EQ(reg(rw::stop_cause), c.exception_cause);
            // Both off: the handler and its loop run.
            run(0x80, 5);
            // 0x80 has neither event bit set. Of the five instructions, one is the handler's
            // increment, which makes r3 4, and four are the branch to itself, so the PC stays at
            // 0xC04.
            EXPECT_EQ(reg(rw::pc), 0xC04u);
            EXPECT_EQ(reg(3), 4u);
            EXPECT_EQ(reg(rw::stop_cause), 0u);
        } else {
            // The system call is no branch; the loop's branch to itself is.
            run(0x04, 20);
            EXPECT_EQ(reg(rw::pc), 0xC04u);
            EXPECT_EQ(reg(3), 4u);
            EXPECT_EQ(reg(rw::stop_cause), c.branch_cause);
            run(0x04, 20);
            EXPECT_EQ(reg(rw::pc), 0xC04u) << "again after one instruction";
            EXPECT_EQ(reg(rw::stop_cause), c.branch_cause);
            run(0, 20);
            EXPECT_EQ(reg(rw::pc), 0xC04u);
            EXPECT_EQ(reg(rw::stop_cause), 0u) << "off: the loop runs the whole count";
        }
        core().engine.in_backend = 0;
        EXPECT_FALSE(core().debug.branch_event);
    }
    sim_debug_configure(core(), sdf_none, false);
}

// The e200's critical interrupt and critical return events: with CIRPT on
// the watchdog's critical interrupt (IVOR12, CSRR0/CSRR1) ends the run at
// its vector; RET does not stop an rfci, CRET does, before it, and a run
// that starts there executes that rfci once.
TEST_F(SimStep, BookECriticalInterruptAndReturnDebugEvents) {
    constexpr uint32_t rfci_word = 0x4C000066u;
    booke_program(sim_cpu_spe, sdf_e200, 412, 0xC40, {inc_r3, inc_r3}, {inc_r3, rfci_word});  // IVOR12
    // The watchdog interrupt is already due when the run starts: its enable and status bits are
    // set and MSR CE lets it in. It is therefore taken before the first increment, which is why
    // CSRR0 is code_base and r3 is 0.
    reg(rw::msr) = msr_ce;
    reg(rw::tcr) = sim_tcr::wie;
    reg(rw::tsr) = sim_tsr::enw | sim_tsr::wis;
    auto run = [&](uint32_t events, int count) {
        core().debug.dbcr[0] = events;
        debug_run(count);
    };
    run(sim_dbcr0_cirpt | sim_dbcr0_irpt, 10);
    EXPECT_EQ(reg(rw::pc), 0xC40u) << "the run ends at the critical vector";
    EXPECT_EQ(reg(rw::stop_cause), sim_dbcr0_cirpt) << "not the noncritical event";
    EXPECT_EQ(*sim_models().run_state, sim_run_stopped);
    EXPECT_EQ(reg(rw::csrr0), code_base);
    EXPECT_EQ(reg(rw::csrr1), msr_ce);
    EXPECT_EQ(reg(rw::msr) & msr_ce, 0u);
    EXPECT_EQ(reg(3), 0u);
    // The rfci restores CE from CSRR1. With the watchdog status still set, the interrupt would be
    // taken again at once and the increments after the return would not be reached.
    reg(rw::tsr) = 0;  // (the handler's part)

    run(sim_dbcr0_ret, 2);
    EXPECT_EQ(reg(rw::pc), code_base) << "RET lets the rfci go";
    EXPECT_EQ(reg(rw::msr), msr_ce);
    EXPECT_EQ(reg(3), 1u);

    // Re-enters the handler by hand. CSRR0 and CSRR1 still hold code_base and CE from the real
    // interrupt, so the rfci has a valid place to return to.
    reg(rw::pc) = 0xC40;
    run(sim_dbcr0_cret, 10);
    EXPECT_EQ(reg(rw::pc), 0xC44u) << "stopped before the rfci";
    EXPECT_EQ(reg(rw::stop_cause), sim_dbcr0_cret);
    EXPECT_EQ(reg(3), 2u);
    run(sim_dbcr0_cret, 2);
    EXPECT_EQ(reg(rw::pc), code_base + 4) << "the rfci ran once, then the instruction it returned to";
    EXPECT_EQ(reg(3), 3u);
    EXPECT_EQ(reg(rw::stop_cause), 0u);
    core().engine.in_backend = 0;
    core().debug.dbcr[0] = 0;
}

TEST_F(SimStep, Mpc5xxInterruptFetchesFromTheBranchTable) {
    sim_configure({sim_cpu_mpc5xx_reloc, false, 0});
    sim_models().bus_write(sim_models().context, sim_space_spr, 560 * 4, 4, 0, 0x800);
    // On this core SPR 529 holds the base of the branch table; its low eleven bits are ignored, so
    // 0x407FF means 0x40000. With entry 8 the instruction is fetched from 0x40008. The values 77
    // and 1 tell which of the two places was read.
    sim_models().bus_write(sim_models().context, sim_space_spr, 529 * 4, 4, 0, 0x40000 | 0x7FF);
    sim_models().bus_write(sim_models().context, sim_space_memory, 0x2FC01C, 4, 0, 0x08u << 23);  // SIVEC: entry 8
    put_words(0x40000 + 8, {enc_addi(3, 0, 77)});
    put_words(0x500, {enc_addi(3, 0, 1)});
    reg(rw::pc) = 0x500;
    sim_run(1);
    EXPECT_EQ(reg(3), 77u);
    EXPECT_EQ(reg(rw::pc), 0x504u) << "the PC itself is not relocated";
    // Without the relocation bit the instruction at 0x500 runs.
    sim_models().bus_write(sim_models().context, sim_space_spr, 560 * 4, 4, 0, 0);
    reg(rw::pc) = 0x500;
    sim_run(1);
    EXPECT_EQ(reg(3), 1u);
}

TEST_F(SimStep, BranchOutcome) {
    struct {
        const char* what;
        uint32_t word;
        uint32_t ctr, ctr_known, cr, cr_known;
        // Results are 4 for taken, 2 for not taken and 0 when the outcome cannot be told or the
        // word is no conditional branch; a plain b gives 0 too. The CTR is judged after its
        // decrement: bdnz with 1 reaches 0 and is not taken, with 2 it is. An unknown CTR matters
        // only to forms that count, so bnectr is decided by CR alone. A nonzero override is
        // returned as it is, even for a plain b.
        int override_value, expect;
    } cases[] = {
        {"bdnz, CTR 1", enc_bc(16, 0, 8), 1, sim_known, 0, 0, 0, 2},
        {"bdnz, CTR 2", enc_bc(16, 0, 8), 2, sim_known, 0, 0, 0, 4},
        {"bdnz, CTR unknown", enc_bc(16, 0, 8), 2, 0, 0, 0, 0, 0},
        {"bdnz, CTR provisional", enc_bc(16, 0, 8), 2, sim_provisional, 0, 0, 0, 0},
        {"bdz, CTR 1", enc_bc(18, 0, 8), 1, sim_known, 0, 0, 0, 4},
        {"override taken", enc_bc(16, 0, 8), 2, 0, 0, 0, 4, 4},
        {"override not taken", enc_bc(16, 0, 8), 2, sim_known, 0, 0, 2, 2},
        {"override both bits", enc_b(8), 0, 0, 0, 0, 6, 6},
        {"beq, EQ set", enc_bc(12, 2, 8), 0, 0, 0x20000000, 0x20000000, 0, 4},
        {"beq, EQ clear", enc_bc(12, 2, 8), 0, 0, 0, 0x20000000, 0, 2},
        {"beq, EQ unknown", enc_bc(12, 2, 8), 0, 0, 0x20000000, 0xDFFFFFFF, 0, 0},
        {"bdnzt, CTR unknown", enc_bc(8, 2, 8), 5, 0, 0x20000000, sim_known, 0, 0},
        {"branch always", enc_bc(20, 7, 8), 0, 0, 0, 0, 0, 4},
        {"blr", enc_xl(16, 20, 0, 0), 0, 0, 0, 0, 0, 4},
        {"bdnzlr, CTR 1", enc_xl(16, 16, 0, 0), 1, sim_known, 0, 0, 0, 2},
        {"bctr, CR unknown", enc_xl(528, 20, 0, 0), 0, 0, 0, 0, 0, 4},
        {"bnectr, CR unknown", enc_xl(528, 4, 2, 0), 1, sim_known, 0, 0, 0, 0},
        {"bnectr, EQ clear", enc_xl(528, 4, 2, 0), 1, 0, 0, sim_known, 0, 4},
        {"b", enc_b(8), 1, sim_known, 0, sim_known, 0, 0},
        {"addi", enc_addi(3, 3, 1), 1, sim_known, 0, sim_known, 0, 0},
    };
    for (const auto& c : cases) {
        set_reg(rw::ctr, c.ctr, c.ctr_known);
        set_reg(rw::cr, c.cr, c.cr_known);
        uint8_t bytes[4];
        put_u32be(bytes, c.word);
        EXPECT_EQ(sim_branch_outcome(0, bytes, 0, c.override_value), c.expect) << c.what;
        // The outcome is only predicted. Storing the decremented CTR would make it count twice
        // once the branch is really executed.
        EXPECT_EQ(reg(rw::ctr), c.ctr) << c.what << ": CTR is not changed";
    }
    sim_configure({0, true, 0});
    uint8_t le[4];
    put_u32le(le, enc_bc(16, 0, 8));
    set_reg(rw::ctr, 1, sim_known);
    EXPECT_EQ(sim_branch_outcome(0, le, 0, 0), 2) << "little-endian bytes";
}

// In VLE code (vle_mode 1) the bytes are VLE instructions: a 16-bit one is
// read from its halfword alone.
TEST_F(SimStep, BranchOutcomeOfVleCode) {
    constexpr uint32_t cr_eq = 0x20000000, cr_bit13 = 0x00040000;
    // The two bits of bo32 choose the test: 0 for CR bit clear, 1 for CR bit set, 2 for CTR
    // nonzero after the decrement, 3 for CTR zero. CR bits are numbered from the top, so bit 13 is
    // 0x80000000 >> 13 = 0x00040000. A bdz with CTR 0 wraps to 0xFFFFFFFF and is not taken.
    auto e_bc = [](uint32_t bo32, uint32_t bi32, uint32_t lk = 0) {
        return (30u << 26) | (8u << 22) | (bo32 << 20) | (bi32 << 16) | 0x20u | lk;
    };
    struct {
        const char* what;
        uint32_t word;  // a 16-bit instruction in the upper half
        uint32_t ctr, ctr_known, cr, cr_known;
        int override_value, expect;
    } cases[] = {
        {"se_bc 1 (beq), EQ set", 0xE6040000u, 0, 0, cr_eq, cr_eq, 0, 4},
        {"se_bc 1 (beq), EQ clear", 0xE6040000u, 0, 0, 0, cr_eq, 0, 2},
        {"se_bc 0 (bne), EQ clear", 0xE2040000u, 0, 0, 0, cr_eq, 0, 4},
        {"se_bc, EQ unknown", 0xE6040000u, 0, 0, cr_eq, ~cr_eq, 0, 0},
        {"e_bc 00, CR bit 13 clear", e_bc(0, 13), 0, 0, 0, cr_bit13, 0, 4},
        {"e_bc 01, CR bit 13 clear", e_bc(1, 13), 0, 0, 0, cr_bit13, 0, 2},
        {"e_bcl 01, CR bit 13 set", e_bc(1, 13, 1), 0, 0, cr_bit13, sim_known, 0, 4},
        {"e_bc 01, CR bit 13 unknown", e_bc(1, 13), 0, 0, cr_bit13, 0, 0, 0},
        {"e_bc 10 (bdnz), CTR 1", e_bc(2, 0), 1, sim_known, 0, 0, 0, 2},
        {"e_bc 10 (bdnz), CTR 2", e_bc(2, 0), 2, sim_known, 0, 0, 0, 4},
        {"e_bc 11 (bdz), CTR 1", e_bc(3, 0), 1, sim_known, 0, 0, 0, 4},
        {"e_bc 11 (bdz), CTR 0", e_bc(3, 0), 0, sim_known, 0, 0, 0, 2},
        {"e_bc 10, CTR unknown", e_bc(2, 0), 2, 0, 0, sim_known, 0, 0},
        {"e_bc, override not taken", e_bc(2, 0), 2, sim_known, 0, 0, 2, 2},
        {"se_blr", 0x00040000u, 0, 0, 0, 0, 0, 4},
        {"se_bctrl", 0x00070000u, 0, 0, 0, 0, 0, 4},
        {"se_rfi", 0x00080000u, 0, 0, 0, 0, 0, 0},
        {"se_b", 0xE8100000u, 0, 0, 0, 0, 0, 0},
        {"e_b", (30u << 26) | 0x100u, 0, 0, 0, 0, 0, 0},
        {"se_add", 0x04310000u, 0, 0, 0, 0, 0, 0},
        {"bc 12 read as VLE (se_sraw)", enc_bc(12, 2, 8), 0, 0, cr_eq, sim_known, 0, 0},
    };
    reg(rw::vle_mode) = 1;
    for (const auto& c : cases) {
        set_reg(rw::ctr, c.ctr, c.ctr_known);
        set_reg(rw::cr, c.cr, c.cr_known);
        uint8_t bytes[4];
        put_u32be(bytes, c.word);
        // The bytes behind a 16-bit instruction are made to look like a conditional branch, so
        // reading past the halfword could turn an expected 0 into another result.
        if (!sim_vle_is_32bit(uint16_t(c.word >> 16))) bytes[2] = bytes[3] = 0xE6;  // a se_bc after it
        EXPECT_EQ(sim_branch_outcome(0, bytes, 0, c.override_value), c.expect) << c.what;
        EXPECT_EQ(reg(rw::ctr), c.ctr) << c.what << ": CTR is not changed";
    }
    sim_configure({sim_cpu_vle, true, 0});
    reg(rw::vle_mode) = 1;
    set_reg(rw::ctr, 1, sim_known);
    uint8_t bdz_le[4];
    // This is 0x7A300020, stored as 30 7A 20 00: each halfword is swapped by itself, in contrast
    // to the word-wise order of classic little-endian code.
    const uint32_t bdz = e_bc(3, 0);
    put_u16le(bdz_le, uint16_t(bdz >> 16));
    put_u16le(bdz_le + 2, uint16_t(bdz));
    EXPECT_EQ(sim_branch_outcome(0, bdz_le, 0, 0), 4) << "little-endian halfwords";
}

TEST_F(SimStep, StopMovesThePcBack) {
    reg(rw::pc) = 0x2004;
    // The PC goes back by four bytes, from 0x2004 to 0x2000, so a caller must have advanced it
    // already for it to end up on the stopping instruction.
    sim_stop();
    EXPECT_EQ(reg(rw::pc), 0x2000u);
    EXPECT_EQ(*sim_models().run_state, sim_run_stopped);
}

}  // namespace
}  // namespace ksx::test
