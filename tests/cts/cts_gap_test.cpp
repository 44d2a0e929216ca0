// Gap closing over a small machine model: code with direct and conditional
// branches whose outcome the model knows or not, a program counter that
// can be lost, trial states, list events and a match cost that each path
// accumulates.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "cts/cts_gap.h"

namespace ksx::test {
namespace {

// One word of model code. The tests fill it by position, so the order of the fields matters:
// {gcl_direct, 0x200, 0, 0, false, 5} is a direct branch to 0x200 that adds 5 to the path's cost.
// A default one is a plain instruction that falls through to the next word.
struct model_insn {
    uint8_t klass = 0;  // 0 plain
    uint32_t target = 0;
    int messages = 0;
    int outcome = 0;    // a conditional branch the simulator decides: 4 or 2; 0 cannot tell
    bool loses_pc = false;
    int cost = 0;       // added to the path's match cost when it runs
};

// Everything a trial has to put back, copied as a whole. The cost belongs here so that a rewind
// also drops what the abandoned path had added.
struct model_state {
    uint32_t pc = 0;
    bool known = true;
    int cost = 0;
};

// The program, the state and a log of each kind of callback. The logs stay outside model_state, so
// a rewind does not erase what was recorded during a trial.
struct machine {
    std::map<uint32_t, model_insn> code;  // other words are plain instructions
    model_state state;
    bool enabled = true;
    int ibus = 0;
    gap_position current = 0;
    struct event {
        gap_event kind;
        gap_position p;
    };
    std::vector<event> events;
    std::vector<std::pair<gap_position, uint32_t>> executed;  // position, address
    std::vector<uint32_t> directions;
    std::vector<uint32_t> not_closed;
    std::vector<gap_position> cost_windows;
    std::vector<std::string> lines;
    // Saves minus ends; 0 after a call means each saved state was handed back and freed.
    int open_trials = 0;
    std::set<uint32_t> lines_at;

    // An address without an entry reads as a plain instruction, so unlisted code runs straight on
    // for ever; a path ends in it only by a rule of the search.
    model_insn at(uint32_t a) const {
        auto it = code.find(a);
        return it == code.end() ? model_insn{} : it->second;
    }
    // Runs the instruction at a on the state; both step and execute end up here, so tried and
    // filled-in paths move the model alike.
    void advance(uint32_t a, uint32_t override_value) {
        const model_insn i = at(a);
        state.cost += i.cost;
        uint32_t next = a + 4;
        if (i.klass & (gcl_direct | gcl_indirect)) next = i.target;
        if (i.klass & (gcl_conditional | gcl_indirect_conditional)) {
            // A forced direction beats the model's own outcome. An outcome of 0 without a force
            // falls through just as 2 does.
            const int way = override_value == gap_override_taken ? 4 : override_value == gap_override_not_taken ? 2 : i.outcome;
            if (way == 4) next = i.target;
        }
        state.pc = next;
        // The pc still moves on but no longer counts as known; within the model only restoring a
        // saved state makes it known again.
        if (i.loses_pc) state.known = false;
    }

    // The lambdas capture nothing and find the machine through ctx, so the machine must stay alive
    // and in place while the services are used.
    gap_services services() {
        gap_services s;
        s.ctx = this;
        s.get_pc = [](void* c, uint32_t* pc) {
            auto& m = *static_cast<machine*>(c);
            *pc = m.state.pc;
            return m.state.known;
        };
        // Moves the state without logging it, so instructions that are merely tried never show up
        // in executed.
        s.step = [](void* c, uint32_t a, const gap_fetch&, uint32_t o) {
            static_cast<machine*>(c)->advance(a, o);
            return 0;
        };
        s.branch_outcome = [](void* c, uint32_t a, const gap_fetch&) { return static_cast<machine*>(c)->at(a).outcome; };
        // The fetch succeeds for any address; code ends where a test puts a gcl_invalid word, not
        // where the map runs out.
        s.fetch = [](void* c, uint32_t a, gap_fetch* f) {
            const model_insn i = static_cast<machine*>(c)->at(a);
            f->klass = i.klass;
            f->target = i.target;
            f->messages = i.messages;
            return true;
        };
        // The position and address are logged before the state moves. The direction word decides a
        // branch only when it is exactly 0x204 (taken) or 0x202 (not taken); other values leave it
        // to the model's outcome.
        s.execute = [](void* c, uint32_t a, const gap_fetch&, gap_position p, uint32_t, uint32_t, uint32_t d) {
            auto& m = *static_cast<machine*>(c);
            m.executed.push_back({p, a});
            m.directions.push_back(d);
            m.advance(a, d == 0x204 ? gap_override_taken : d == 0x202 ? gap_override_not_taken : gap_override_normal);
            return 1;
        };
        // The handle is a heap copy that the caller owns until it passes it to trial_end;
        // trial_rewind does not free it.
        s.trial_save = [](void* c) -> void* {
            auto& m = *static_cast<machine*>(c);
            ++m.open_trials;
            return new model_state(m.state);
        };
        // Keeps the handle, so several paths can start from the same saved state.
        s.trial_rewind = [](void* c, void* h) { static_cast<machine*>(c)->state = *static_cast<model_state*>(h); };
        // Puts the state back as well as freeing the handle: a trial cannot be kept, and the
        // chosen path has to be run again through execute.
        s.trial_end = [](void* c, void* h) {
            auto& m = *static_cast<machine*>(c);
            m.state = *static_cast<model_state*>(h);
            delete static_cast<model_state*>(h);
            --m.open_trials;
        };
        s.mark = [](void* c, gap_event k, gap_position p, uint32_t, uint32_t) {
            static_cast<machine*>(c)->events.push_back({k, p});
        };
        s.report_not_closed = [](void* c, uint32_t t) { static_cast<machine*>(c)->not_closed.push_back(t); };
        // The cost is what the current path has added up so far, whatever the window; the window
        // is only logged for the tests to check.
        s.match_cost = [](void* c, gap_position w) {
            auto& m = *static_cast<machine*>(c);
            m.cost_windows.push_back(w);
            return m.state.cost;
        };
        s.function_start = [](void*, uint32_t, uint32_t*) { return false; };
        s.current_position = [](void* c) { return static_cast<machine*>(c)->current; };
        s.enabled = [](void* c) { return static_cast<machine*>(c)->enabled; };
        s.ibus_mode = [](void* c) { return static_cast<machine*>(c)->ibus; };
        s.diag = [](void* c, const std::string& l) { static_cast<machine*>(c)->lines.push_back(l); };
        s.line_starts_at = [](void* c, uint32_t a) { return static_cast<machine*>(c)->lines_at.count(a) != 0; };
        return s;
    }
};

// Record 100, sub-index 0: the record number sits above the low 16 bits, so gap_at + 1 is the
// first place for a filled instruction.
constexpr gap_position gap_at = gap_position(100) << 16;
// 900 records past the gap, far more than the comparison of two ways needs.
constexpr gap_position far_end = gap_position(1000) << 16;

model_insn branch(uint32_t target, int messages = 0) { return {gcl_direct, target, messages}; }
// The outcome of 0 means the model cannot tell the direction, so both ways are open to the search.
model_insn undecided(uint32_t target) { return {gcl_conditional, target, 0, 0}; }
// Stops a path that runs on to this word; without it the plain words of the model would let the
// path go on.
model_insn invalid() { return {gcl_invalid}; }

TEST(cts_gap, GapBeforeTheReplayPositionIsAlreadyHandled) {
    machine m;
    m.current = gap_at + 5;
    EXPECT_EQ(gap_close_messages(m.services(), gap_at, far_end, 0, 0, 0x200, 1), 1);
    EXPECT_TRUE(m.events.empty());
    EXPECT_TRUE(m.executed.empty());
}

// Both rows return 1 although the gap stays open: 1 says the gap was dealt with, and the lost-flow
// event and the reported target tell that it was not filled.
TEST(cts_gap, SwitchedOffOrUnreachableGapsAreMarkedLost) {
    struct row {
        const char* name;
        bool enabled;
        bool pc_known;
    };
    for (const row& r : {row{"option off", false, true}, row{"pc unknown", true, false}}) {
        machine m;
        m.enabled = r.enabled;
        m.state = {0x100, r.pc_known};
        EXPECT_EQ(gap_close_messages(m.services(), gap_at, far_end, 0, 0, 0x200, 1), 1) << r.name;
        ASSERT_EQ(m.events.size(), 1u) << r.name;
        EXPECT_EQ(m.events[0].kind, gev_flow_lost) << r.name;
        EXPECT_EQ(m.events[0].p, gap_at + 1) << r.name;
        EXPECT_EQ(m.not_closed, std::vector<uint32_t>{0x200}) << r.name;
        EXPECT_TRUE(m.executed.empty()) << r.name;
    }
}

// 0x100 is plain and 0x104 branches to the target, which uses the one lost message. With a single
// way there is no speculation to frame, hence no events.
TEST(cts_gap, StraightPathToTheTargetIsExecutedAtTheNextSubIndices) {
    machine m;
    m.state = {0x100};
    m.code[0x104] = branch(0x200);
    m.code[0x204] = invalid();
    EXPECT_EQ(gap_close_messages(m.services(), gap_at, far_end, 0, 0, 0x200, 1), 1);
    ASSERT_EQ(m.executed.size(), 2u);
    EXPECT_EQ(m.executed[0], std::make_pair(gap_at + 1, 0x100u));
    EXPECT_EQ(m.executed[1], std::make_pair(gap_at + 2, 0x104u));
    EXPECT_TRUE(m.events.empty());
    EXPECT_TRUE(m.not_closed.empty());
    EXPECT_EQ(m.open_trials, 0);
}

TEST(cts_gap, UndecidedBranchTakesTheWayThatUsesTheLostMessages) {
    // bc at 0x100: taken reaches the target with its branch message; the
    // fall-through needs two more messages than were lost.
    machine m;
    m.state = {0x100};
    m.code[0x100] = undecided(0x200);
    m.code[0x104] = branch(0x108);
    m.code[0x108] = branch(0x200);
    m.code[0x204] = invalid();
    EXPECT_EQ(gap_close_messages(m.services(), gap_at, far_end, 0, 0, 0x200, 1), 1);
    ASSERT_EQ(m.executed.size(), 1u);
    EXPECT_EQ(m.executed[0].second, 0x100u);
    // The forced direction is what carries the model to 0x200, since its own outcome of 0 would
    // fall through to 0x104.
    EXPECT_EQ(m.directions[0], 0x204u);
    EXPECT_TRUE(m.not_closed.empty());
    EXPECT_EQ(m.open_trials, 0);
}

// The cheaper way wins alone: with 5 against 0 the search returns 1 and the taken direction. Equal
// costs return 2, set grb_two_ways and fall back to not taken.
TEST(cts_gap, TwoPathsAreComparedByTheirMatchCost) {
    struct row {
        const char* name;
        int cost_not_taken, cost_taken;
        int ways;
        uint32_t direction;
    };
    const row rows[] = {
        {"equal costs", 3, 3, 2, grb_not_taken},
        {"taken cheaper", 5, 0, 1, grb_taken},
        {"not taken cheaper", 0, 5, 1, grb_not_taken},
    };
    for (const row& r : rows) {
        machine m;
        m.state = {0x100};
        m.code[0x100] = undecided(0x300);
        // Two branch messages either way.
        m.code[0x104] = branch(0x108);
        // Each way has its cost on its last branch, so the whole amount is in the state when the
        // path arrives at 0x200.
        m.code[0x108] = {gcl_direct, 0x200, 0, 0, false, r.cost_not_taken};
        m.code[0x300] = {gcl_direct, 0x200, 0, 0, false, r.cost_taken};
        m.code[0x200] = invalid();
        uint32_t result = 0;
        const int ways = gap_search_messages(m.services(), 0x100, 0x200, false, 2, &result, gap_tree_depth,
                                             gap_at + gap_window);
        EXPECT_EQ(ways, r.ways) << r.name;
        EXPECT_EQ(result & (grb_taken | grb_not_taken), r.direction) << r.name;
        EXPECT_EQ((result & grb_two_ways) != 0, r.ways == 2) << r.name;
        EXPECT_EQ(m.state.pc, 0x100u) << r.name << ": the search leaves the state as it was";
        // One cost query for each way, as each reaches the target once.
        EXPECT_EQ(m.cost_windows.size(), 2u) << r.name;
        EXPECT_EQ(m.open_trials, 0) << r.name;
    }
}

TEST(cts_gap, SoftFailuresOfASearch) {
    // Passing the target with 2 messages unused, then running out of steps.
    {
        machine m;
        m.state = {0x200};
        uint32_t result = 0;
        EXPECT_EQ(gap_search_messages(m.services(), 0x200, 0x200, false, 2, &result, gap_tree_depth, gap_no_window), 0);
        EXPECT_EQ(result, 0x100002u);
        ASSERT_FALSE(m.lines.empty());
        EXPECT_EQ(m.lines.front(), ".. trying at 00000200 to reach 00000200 (2 messages) 0");
        EXPECT_EQ(m.lines.back(), ".. gap too small");
    }
    // The program counter lost on the way: 0x200000, or 2 with the exact
    // flag when no messages are left.
    for (bool exact : {false, true}) {
        machine m;
        m.state = {0x100};
        // The model moves on to 0x104 but marks the pc unknown, so the path cannot be seen to
        // arrive at 0x200.
        m.code[0x100] = {0, 0, 0, 0, true};
        uint32_t result = 0;
        const int n = gap_search_messages(m.services(), 0x100, 0x200, exact, 0, &result, gap_tree_depth, gap_no_window);
        EXPECT_EQ(n, exact ? 2 : 0);
        EXPECT_EQ(result, exact ? 0u : uint32_t(grb_pc_unknown));
    }
}

// The target 0x144 lies one plain instruction behind the fourth branch, so a path cut off at that
// branch never gets there. Modes 2 and 6 behave alike because only the mode modulo 4 counts.
TEST(cts_gap, MessageOvershootEndsAPathUnlessTheBusShowsOnlyIndirectChanges) {
    // Four direct branches beyond the count of 0 messages: the fourth ends
    // the path before the target.
    for (int ibus : {0, 2, 6}) {
        machine m;
        m.ibus = ibus;
        m.state = {0x100};
        m.code[0x100] = branch(0x110);
        m.code[0x110] = branch(0x120);
        m.code[0x120] = branch(0x130);
        m.code[0x130] = branch(0x140);
        m.code[0x144] = invalid();
        uint32_t result = 0;
        const int n = gap_search_messages(m.services(), 0x100, 0x144, false, 0, &result, gap_tree_depth, gap_no_window);
        EXPECT_EQ(n, ibus % 4 == 2 ? 1 : 0) << "IBUS " << ibus;
    }
}

TEST(cts_gap, AmbiguousFirstSearchNeedsFiftyFourRecordsOfDecodedFlow) {
    // Builds the same program in two separate machines, so the logs of the first call cannot leak
    // into the second. No instruction has a cost, which makes the two ways of the branch equal.
    auto setup = [](machine& m) {
        m.state = {0x100};
        m.code[0x100] = undecided(0x300);
        m.code[0x104] = branch(0x200);
        m.code[0x300] = branch(0x200);
        m.code[0x200] = invalid();
    };
    machine near;
    setup(near);
    // With 53 records after the gap the answer is 0 and nothing is marked or executed, so the same
    // gap can be tried again once more flow is there.
    EXPECT_EQ(gap_close_messages(near.services(), gap_at, gap_at + (gap_position(53) << 16), 0, 0, 0x200, 1), 0);
    EXPECT_TRUE(near.events.empty());
    EXPECT_TRUE(near.executed.empty());
    EXPECT_EQ(near.open_trials, 0);

    machine room;
    setup(room);
    EXPECT_EQ(gap_close_messages(room.services(), gap_at, gap_at + (gap_position(60) << 16), 0, 0, 0x200, 1), 1);
    ASSERT_FALSE(room.cost_windows.empty());
    // The comparison covers 50 records after the gap even though 60 are available.
    EXPECT_EQ(room.cost_windows.back(), gap_at + (gap_position(50) << 16));
    // Both ways fit equally: the walk speculates (framed by events) and
    // closes the gap.
    ASSERT_GE(room.events.size(), 2u);
    EXPECT_EQ(room.events.front().kind, gev_speculation_start);
    EXPECT_EQ(room.events.back().kind, gev_speculation_end);
    EXPECT_TRUE(room.not_closed.empty());
}

// The path dies at 0x104 after one plain instruction. This returns 1, unlike the case of too few
// records, because more flow would not help.
TEST(cts_gap, NoPathGivesUpWithLostFlow) {
    machine m;
    m.state = {0x100};
    m.code[0x104] = invalid();
    EXPECT_EQ(gap_close_messages(m.services(), gap_at, far_end, 0, 0, 0x200, 1), 1);
    ASSERT_EQ(m.events.size(), 1u);
    EXPECT_EQ(m.events[0].kind, gev_flow_lost);
    EXPECT_EQ(m.not_closed, std::vector<uint32_t>{0x200});
}

// From 0x100 to 0x180 are 32 instructions: 32 stays within 105 and 32 * 3 = 96 reaches 95, so the
// gap closes. To 0x140 are 16, and 16 * 3 = 48 falls short of 95.
TEST(cts_gap, CycleGapsCountFivePercentEitherWay) {
    // Gap word 100: a budget of 105 cycles, at least 95. Plain
    // instructions cost 1 against the budget and 3 against the bound.
    struct row {
        uint32_t target;
        bool closes;
        size_t executed;
    };
    for (const row& r : {row{0x180, true, 32}, row{0x140, false, 0}}) {
        machine m;
        m.state = {0x100};
        EXPECT_EQ(gap_close_cycles(m.services(), gap_at, far_end, 0, 0, r.target, 100), 1);
        ASSERT_FALSE(m.lines.empty());
        EXPECT_EQ(m.lines.front(), ".. trying at 00000100 to reach " + std::string(r.target == 0x180 ? "00000180" : "00000140") +
                                       " (105/95 cycles)");
        EXPECT_EQ(m.not_closed.empty(), r.closes) << std::hex << r.target;
        EXPECT_EQ(m.executed.size(), r.executed) << std::hex << r.target;
    }
    // A gap word of 0 has nothing to close.
    machine m;
    m.state = {0x100};
    // The call returns before any search, which is why not even the diagnostic line is written.
    EXPECT_EQ(gap_close_cycles(m.services(), gap_at, far_end, 0, 0, 0x180, 0), 1);
    EXPECT_TRUE(m.events.empty());
    EXPECT_TRUE(m.lines.empty());
}

// No message or cycle count is passed here; the path is bounded by source lines instead. A line
// starting at 0x108 ends it two instructions in, short of 0x110, and nothing is filled.
TEST(cts_gap, SingleStepPathEndsAtASourceLineStartBeforeTheTarget) {
    for (bool line : {false, true}) {
        machine m;
        m.state = {0x100};
        if (line) m.lines_at.insert(0x108);
        EXPECT_EQ(gap_close_single(m.services(), gap_at, far_end, 0, 0, 0x110), 1);
        if (line) {
            EXPECT_EQ(m.not_closed, std::vector<uint32_t>{0x110});
            EXPECT_TRUE(m.executed.empty());
        } else {
            EXPECT_TRUE(m.not_closed.empty());
            // 0x100 to 0x10C; the target 0x110 is where the recording resumes and is not filled
            // in.
            ASSERT_EQ(m.executed.size(), 4u);
            // Numbered after the first sub-index of the record before the gap.
            EXPECT_EQ(m.executed[0].first, (gap_position(99) << 16) + 1);
            EXPECT_EQ(m.executed[3].second, 0x10Cu);
        }
    }
}

}  // namespace
}  // namespace ksx::test
