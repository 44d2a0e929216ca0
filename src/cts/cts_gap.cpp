// Gap closing of message-based flow traces: the closer's walk and the
// bounded branch-tree search.
#include "cts/cts_gap.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace ksx {

namespace {

// The class bits split three ways: a conditional change, an unconditional change, or neither. The
// closers ask for a branch outcome only in the first case, and the second is charged a message
// like a taken branch.
bool is_conditional(const gap_fetch& f) { return (f.klass & (gcl_conditional | gcl_indirect_conditional)) != 0; }
bool is_unconditional_change(const gap_fetch& f) { return (f.klass & (gcl_direct | gcl_indirect)) != 0; }
// True for anything that is not an indirect change, so an instruction that changes no flow also
// counts as direct.
bool is_direct(const gap_fetch& f) { return !(f.klass & (gcl_indirect | gcl_indirect_conditional)); }

// The message overshoot rule: after more than 3 messages beyond the count
// the next taken branch ends the path, except for direct branches when the
// instruction bus shows only indirect changes (SERIND, IND).
bool overshoot(const gap_services& sv, int messages, const gap_fetch& f) {
    // The messages argument is what is still owed, so it goes negative once a path has used more
    // than the gap holds. The exemption for direct branches tests the bus mode modulo 4, so modes
    // 2 and 6 are treated alike.
    if (messages >= gap_message_overshoot) return false;
    const int ibus = sv.ibus_mode ? sv.ibus_mode(sv.ctx) : 0;
    return !(ibus % 4 == 2 && is_direct(f));
}

// Depth counts down as the tree grows, so deeper searches get more dots: depth 10 gives the
// minimum of one, depth 7 gives three.
std::string prefix(int depth) { return std::string(size_t(std::max(10 - depth, 1)), '.'); }

void diag(const gap_services& sv, int depth, const char* format, ...) __attribute__((format(printf, 3, 4)));
void diag(const gap_services& sv, int depth, const char* format, ...) {
    // The sink is optional. Without one nothing is formatted, and with one a line longer than 199
    // characters is cut.
    if (!sv.diag) return;
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    sv.diag(sv.ctx, prefix(depth) + " " + text);
}

// False both when no callback is set and when the callback cannot tell the address. Callers treat
// the two alike, as an unknown PC.
bool pc_of(const gap_services& sv, uint32_t* pc) { return sv.get_pc && sv.get_pc(sv.ctx, pc); }

}  // namespace

namespace {

enum class gap_variant { messages, cycles, single };

// What a path still has: messages (message variant), the cycle budget and
// the lower bound (cycle variant), the instruction budget and the
// instructions still required (single-step variant).
struct gap_counters {
    // The counters are passed by value down the tree, so what one side of a branch spends does not
    // touch its sibling. Each variant uses its own fields and leaves the others at 0.
    int m = 0;
    int a = 0, n = 0;
    int left = 0, required = 0;
};

struct gap_search_args {
    gap_variant variant = gap_variant::messages;
    uint32_t target = 0;
    bool exact = false;
    bool speculate_all = false;
};

// Tells whether an arrival at the target may count. A path can pass the target earlier than this,
// for instance inside a loop, and then walks on.
bool enough(const gap_search_args& g, const gap_counters& k) {
    switch (g.variant) {
    case gap_variant::messages: return k.m < 1;
    case gap_variant::cycles: return k.n < 1;
    case gap_variant::single: return k.required < 1;
    }
    return false;
}

// The cost of one instruction against the counters; true when it was a
// taken branch or an unconditional change of flow (message variant: the
// branch message and the step budget).
void charge(const gap_search_args& g, gap_counters& k, const gap_fetch& f) {
    // The message variant takes off just the messages the fetch reports here; the message of a
    // taken branch is subtracted by the caller, which knows the direction.
    switch (g.variant) {
    case gap_variant::messages: k.m -= f.messages; break;
    case gap_variant::cycles: {
        // The lower bound falls three times as fast as the budget, so paths of quite different
        // lengths are accepted. With a = 105 and n = 95, one-unit instructions satisfy the lower
        // bound after 32 steps (95 - 96 = -1), while the budget lasts for 105.
        const int h = std::max(f.units, 1);
        k.a -= h;
        k.n -= 3 * h;
        break;
    }
    case gap_variant::single:
        k.left -= 1;
        k.required -= 1;
        break;
    }
}

// Walks forward from start on the simulator's own state and returns 0 for no path, 1 for one way
// and 2 for several or an uncertain one. Decided code is stepped in the loop; an undecided
// conditional branch recurses into both sides with depth d - 1 and then ends this level. The
// result word carries the direction to take at the first undecided branch, the cost and the reason
// for a failure. With a window w, arrivals are ranked by how well the recorded flow after the gap
// matches.
int search(const gap_services& sv, const gap_search_args& g, uint32_t start, gap_counters k, uint32_t* result, int d,
           gap_position w) {
    const bool msg = g.variant == gap_variant::messages;
    const uint32_t target = g.target;
    int r = 0;
    // b is the best match cost so far, c1 the cost at the first arrival on this path, and u the
    // messages left over when the target was passed too early.
    int b = 0xFFFF, c1 = -1, u = 0;
    int budget = gap_step_budget;
    uint32_t pc = start;
    bool known = true;
    if (msg) diag(sv, d, "trying at %08x to reach %08x (%d messages) %d", start, target, k.m, g.exact ? 1 : 0);
    else if (g.variant == gap_variant::cycles) diag(sv, d, "trying at %08x to reach %08x (%d/%d cycles)", start, target, k.a, k.n);
    // Comparing b with c1 tells the closer whether going on past the first arrival pays. With a
    // first cost of 3 and a later one of 1, b < c1 and grb_not_better stays clear; with 3 and then
    // 5, b stays 3 and the flag is set. Without a window c1 stays -1, so the flag is set. If
    // nothing arrived but the target was passed with messages left, that number replaces the cost.
    auto stop = [&]() -> int {
        *result = uint32_t(b) | grb_cost | (b >= c1 ? grb_not_better : 0u) | (r == 2 ? grb_two_ways : 0u);
        if (g.variant == gap_variant::cycles) diag(sv, d, "result: %d ways (%08x)", r, *result);
        if (r != 0) return r;
        if (u != 0) *result = uint32_t(u) | grb_target_with_messages;
        return 0;
    };
    auto no_path = [&]() -> int {
        if (u != 0) *result = uint32_t(u) | grb_target_with_messages;
        return 0;
    };
    for (;;) {
        // The simulator could not say where the last instruction led. In an exact gap whose
        // messages are used up this still counts as an arrival, but as 2, because the target was
        // not confirmed. Otherwise the path ends and the word names the reason.
        if (!known) {
            if (msg) {
                if (g.exact && k.m < 1) return 2;
                *result = grb_pc_unknown;
                return 0;
            }
            if (g.variant == gap_variant::cycles) diag(sv, d, "unknown pc");
            *result = grb_pc_unknown;
            return r;
        }
        if (msg) diag(sv, d, "at %08x", pc);
        // In the single-step variant a path ends when it enters another source line than the
        // target's. The closer passes required + 199, which is 200 at its first instruction, so
        // that instruction is exempt from the test and later ones are not.
        if (g.variant == gap_variant::single && k.left < 200 && sv.line_starts_at && sv.line_starts_at(sv.ctx, pc) &&
            pc != target)
            return stop();
        // The target test comes before the budget test, so a path that arrives with its last unit
        // still counts. After an arrival the walk goes on, because a loop may reach the target
        // again.
        if (pc == target) {
            if (msg && k.m > 0) {
                u = k.m;
            } else if (enough(g, k)) {
                if (g.variant == gap_variant::cycles)
                    diag(sv, d, w != gap_no_window ? "hit target, start matching" : "hit target");
                if (w != gap_no_window) {
                    // Matching replays recorded items on the simulator. The state is put back
                    // afterwards so that the walk can continue from the target itself.
                    void* saved = sv.trial_save(sv.ctx);
                    const int cost = sv.match_cost(sv.ctx, w);
                    sv.trial_end(sv.ctx, saved);
                    if (c1 < 0) c1 = cost;
                    if (r == 0) {
                        b = cost;
                        r = 1;
                    } else if (cost <= b) {
                        // Equal costs make the choice ambiguous and a perfect match of 0 settles
                        // it again. Costs 5, 5, 0 give r = 1, 2, 1 and leave b = 0, while 5
                        // followed by 3 keeps r = 1 with b = 3.
                        if (cost == b) r = 2;
                        else if (cost == 0) r = 1;
                        b = cost;
                    }
                } else {
                    // Without a window there is nothing to rank arrivals by, so a second one
                    // already means two ways and the walk can stop.
                    if (r != 0) {
                        r = 2;
                        return stop();
                    }
                    r = 1;
                }
            }
        }
        // The message variant counts steps since the last taken branch, which bounds loops that
        // produce no messages. The other variants run until their cycle or instruction budget is
        // spent.
        if (msg ? --budget < 0 : g.variant == gap_variant::cycles ? k.a < 1 : k.left < 0) {
            diag(sv, d, "gap too small");
            return stop();
        }
        gap_fetch f;
        if (!sv.fetch(sv.ctx, pc, &f) || (f.klass & gcl_invalid)) {
            if (g.variant == gap_variant::cycles) diag(sv, d, "invalid opcode");
            return stop();
        }
        const bool conditional = is_conditional(f);
        // Outcome 0 means the simulator cannot decide the branch. With speculate_all the simulator
        // is not asked, so both sides of each conditional branch are tried.
        const int outcome = conditional && !g.speculate_all ? sv.branch_outcome(sv.ctx, pc, f) : 0;
        if (!conditional || outcome != 0) {
            if (sv.step(sv.ctx, pc, f, gap_override_normal) != 0) {
                if (g.variant == gap_variant::cycles) {
                    diag(sv, d, "stepping failed");
                    return 0;
                }
                return no_path();
            }
            charge(g, k, f);
            if (msg && (outcome == 4 || is_unconditional_change(f))) {
                // A taken branch renews the step budget and costs one message, so k.m goes from 1
                // to 0 on a branch that fetches no others. On an overshoot the budget becomes 0:
                // the landing address is still compared with the target, then the path ends.
                budget = gap_step_budget;
                k.m -= 1;
                if (overshoot(sv, k.m, f)) budget = 0;
            }
            known = pc_of(sv, &pc);
            continue;
        }
        // The depth limit keeps the number of explored paths bounded, since each level can double
        // them. Arrivals already found on this path remain valid.
        if (d < 1) {
            diag(sv, d, "branch tree too deep");
            if (r != 0) return stop();
            return no_path();
        }
        diag(sv, d, "speculating");
        void* saved = sv.trial_save(sv.ctx);
        uint32_t wn = 0, wt = 0;
        int nt = 0, tk = 0;
        // Not taken: the same messages (message variant), the branch's
        // cost otherwise.
        gap_counters kn = k;
        // In the message variant an untaken branch costs nothing. In the other variants it has
        // executed like any instruction and must be charged.
        if (!msg) charge(g, kn, f);
        if (sv.step(sv.ctx, pc, f, gap_override_not_taken) == 0) {
            uint32_t next = 0;
            if (pc_of(sv, &next)) nt = search(sv, g, next, kn, &wn, d - 1, w);
            else wn = grb_pc_unknown;
        }
        // The taken side must start from the same state as the untaken one, so the first trial is
        // undone but its save kept for the final trial_end.
        sv.trial_rewind(sv.ctx, saved);
        // Taken.
        if (sv.step(sv.ctx, pc, f, gap_override_taken) == 0) {
            gap_counters kt = k;
            charge(g, kt, f);
            // After an overshoot the taken side is not searched further; it can still succeed by
            // landing directly on the target.
            bool side_budget = true;
            if (msg) {
                kt.m -= 1;
                side_budget = !overshoot(sv, kt.m, f);
            }
            uint32_t next = 0;
            if (pc_of(sv, &next)) {
                // Landing on the target with enough done counts as one way at once. The word wt
                // stays 0, so this side enters the comparison below with cost 0.
                if (next == target && enough(g, kt)) tk = 1;
                else if (side_budget) tk = search(sv, g, next, kt, &wt, d - 1, w);
            } else if (msg && g.exact && kt.m < 1) {
                tk = 2;
            } else {
                wt = grb_pc_unknown;
            }
        }
        sv.trial_end(sv.ctx, saved);
        const int cn = int(wn & grb_cost_mask), ck = int(wt & grb_cost_mask);
        // A soft failure is one after which the closer may continue speculatively in the direction
        // the word gives, instead of giving up.
        auto soft = [](uint32_t word) { return (word & grb_soft) != 0; };
        // Merges the cost of the subtree with the arrivals made before this branch. With b = 4, a
        // cost of 6 changes nothing, 4 makes it two ways, and 2 becomes the new best, which also
        // clears grb_not_better if the first arrival had cost 4.
        auto rule_c = [&](int cost) -> int {
            if (b < cost) return stop();
            if (cost == b) {
                r = 2;
                return stop();
            }
            if (cost == 0) r = 1;
            b = cost;
            return stop();
        };
        if (nt == 0 && tk == 0) {
            if (r != 0) return stop();
            *result = grb_not_taken;
            // The word from below may hold the direction of a deeper branch, so both direction
            // bits are rewritten for this one. If exactly one side failed softly, that side is
            // preferred over the default of not taken.
            if (soft(wt) && !soft(wn)) *result = (wt | grb_taken) & ~uint32_t(grb_not_taken);
            else if (soft(wn) && !soft(wt)) *result = (wn | grb_not_taken) & ~uint32_t(grb_taken);
            return no_path();
        }
        if ((nt != 0) != (tk != 0)) {
            const bool taken = tk != 0;
            // With no earlier arrival on this path, the side that found the target decides the
            // direction. An earlier arrival instead competes with it: by cost with a window, as an
            // ambiguity without one.
            if (r == 0) {
                *result = taken ? (wt | grb_taken) & ~uint32_t(grb_not_taken) : (wn | grb_not_taken) & ~uint32_t(grb_taken);
                diag(sv, d, "result: at %08x one way (%08x)", pc, *result);
                return 1;
            }
            if (w == gap_no_window) {
                r = 2;
                return stop();
            }
            return rule_c(taken ? ck : cn);
        }
        // Both ways found: the cheaper wins, not taken on equal costs.
        const bool taken_wins = ck < cn;
        const uint32_t word = taken_wins ? (wt | grb_taken) & ~uint32_t(grb_not_taken)
                                         : (wn | grb_not_taken) & ~uint32_t(grb_taken);
        const int cost = taken_wins ? ck : cn;
        if (r == 0) {
            // Two ways are reduced to one when the winner matches perfectly and the loser does
            // not. Costs of 2 untaken and 0 taken return 1 with taken; 3 and 1 also choose taken
            // but return 2; 0 and 0 return 2 with not taken.
            if (cost == 0 && !soft(word) && cn != ck) {
                *result = word;
                diag(sv, d, "result: at %08x one way (%08x)", pc, *result);
                return 1;
            }
            *result = word | grb_two_ways;
            diag(sv, d, "result: at %08x two ways (%08x)", pc, *result);
            return 2;
        }
        if (w == gap_no_window) {
            r = 2;
            return stop();
        }
        return rule_c(cost);
    }
}

}  // namespace

// This and the other unguarded searches may leave the simulator advanced. The closers call them
// directly at an undecided branch, where the search steps just inside its own trial save;
// elsewhere they use the guarded forms.
int gap_search_messages(const gap_services& sv, uint32_t start, uint32_t target, bool exact, int m, uint32_t* result,
                        int d, gap_position w) {
    gap_search_args g;
    g.target = target;
    g.exact = exact;
    gap_counters k;
    k.m = m;
    return search(sv, g, start, k, result, d, w);
}

int gap_search_cycles(const gap_services& sv, uint32_t start, uint32_t target, int budget, int lower, uint32_t* result,
                      int d, gap_position w, bool speculate_all) {
    gap_search_args g;
    g.variant = gap_variant::cycles;
    g.target = target;
    g.speculate_all = speculate_all;
    gap_counters k;
    k.a = budget;
    k.n = lower;
    return search(sv, g, start, k, result, d, w);
}

int gap_search_single(const gap_services& sv, uint32_t start, uint32_t target, int budget, int required,
                      uint32_t* result, int d, gap_position w) {
    gap_search_args g;
    g.variant = gap_variant::single;
    g.target = target;
    gap_counters k;
    k.left = budget;
    k.required = required;
    return search(sv, g, start, k, result, d, w);
}

// The guarded forms put the simulator back after the search, which is needed where the search may
// begin with decided instructions and step them before any trial save of its own.
int gap_search_cycles_guarded(const gap_services& sv, uint32_t start, uint32_t target, int budget, int lower,
                              uint32_t* result, int d, gap_position w, bool speculate_all) {
    void* saved = sv.trial_save(sv.ctx);
    const int n = gap_search_cycles(sv, start, target, budget, lower, result, d, w, speculate_all);
    sv.trial_end(sv.ctx, saved);
    return n;
}

int gap_search_single_guarded(const gap_services& sv, uint32_t start, uint32_t target, int budget, int required,
                              uint32_t* result, int d, gap_position w) {
    void* saved = sv.trial_save(sv.ctx);
    const int n = gap_search_single(sv, start, target, budget, required, result, d, w);
    sv.trial_end(sv.ctx, saved);
    return n;
}

int gap_search_messages_guarded(const gap_services& sv, uint32_t start, uint32_t target, bool exact, int messages,
                                uint32_t* result, int depth, gap_position window_end) {
    void* saved = sv.trial_save(sv.ctx);
    const int n = gap_search_messages(sv, start, target, exact, messages, result, depth, window_end);
    sv.trial_end(sv.ctx, saved);
    return n;
}

// First searches for a path without executing anything, then walks it for real and searches again
// at each undecided branch. Returns 1 when the gap is finished, whether closed or marked as lost,
// and 0 when the range is too short for matching or an execution failed.
int gap_close_messages(const gap_services& sv, gap_position gap, gap_position range_end, uint32_t w0, uint32_t w1,
                       uint32_t target, uint16_t gap_word) {
    // A gap behind the replay's present position has already been dealt with; closing it again
    // would execute its instructions twice.
    if (sv.current_position && gap < sv.current_position(sv.ctx)) return 1;
    // Events and instructions share this counter, raised before each use, so they get increasing
    // positions just after the gap.
    gap_position p = gap;
    bool speculating = false;
    auto start_speculation = [&] {
        if (speculating) return;
        sv.mark(sv.ctx, gev_speculation_start, ++p, w0, w1);
        speculating = true;
    };
    auto end_speculation = [&] {
        if (speculating) sv.mark(sv.ctx, gev_speculation_end, ++p, w0, w1);
        speculating = false;
    };
    auto give_up = [&] {
        // An open speculation is ended first, so that its end mark comes before the lost-flow
        // mark.
        end_speculation();
        sv.mark(sv.ctx, gev_flow_lost, ++p, w0, w1);
        if (sv.report_not_closed) sv.report_not_closed(sv.ctx, target);
        return 1;
    };
    if (!sv.enabled || !sv.enabled(sv.ctx)) return give_up();
    // The low 14 bits hold the message count and bit 14 says it is exact: 0x4005 means exactly 5
    // messages.
    int messages = gap_word & 0x3FFF;
    const bool exact = (gap_word & 0x4000) != 0;
    int depth = gap_tree_depth;
    int budget = gap_step_budget;
    uint32_t pc = 0;
    if (!pc_of(sv, &pc)) return give_up();
    uint32_t res = 0;
    const int first = gap_search_messages_guarded(sv, pc, target, exact, messages, &res, gap_tree_depth, gap_no_window);
    const bool two_ways = (res & grb_two_ways) != 0;
    if (first == 0) {
        // The target was reached with messages to spare, so the expectation is lowered to fit that
        // path: with 5 expected and 2 left over, the walk aims for 3 and closes at that arrival.
        // An unknown PC also lets the walk begin; other failures give up before anything runs.
        if (res & grb_target_with_messages) messages -= int(res & grb_cost_mask);
        else if (!(res & grb_pc_unknown)) return give_up();
        start_speculation();
    }
    gap_position window = gap_no_window;
    if (two_ways) {
        // Choosing between several ways needs enough recorded flow after the gap. The check comes
        // before the first instruction is executed.
        if (gap + gap_window_needed > range_end) return 0;
        window = gap + gap_window;
    }
    bool known = true;
    for (;;) {
        if (!known) {
            if (!exact) return give_up();
            if (messages < 1) {
                start_speculation();
                end_speculation();
                return 1;
            }
            uint32_t start = 0;
            // With messages still due, an exact gap is resumed at the start of the function that
            // holds the target. How control got there is not known, so this part is marked as
            // speculation.
            if (!sv.function_start || !sv.function_start(sv.ctx, target, &start)) return give_up();
            res = 0;
            const int n = gap_search_messages_guarded(sv, start, target, exact, messages, &res, depth, window);
            if (n == 0) {
                if (res & grb_target_with_messages) messages -= int(res & grb_cost_mask);
                else if (!(res & grb_pc_unknown)) return give_up();
            }
            start_speculation();
            pc = start;
            known = true;
        }
        if (pc == target && messages < 1) {
            if (!two_ways) {
                end_speculation();
                return 1;
            }
            res = 0;
            // Searching from the target itself makes the present spot the first arrival. If no
            // later pass matches better, the gap ends here; otherwise the walk goes on through the
            // target and tries again at the next arrival.
            const int n = gap_search_messages_guarded(sv, pc, target, exact, messages, &res, depth, window);
            if (n != 1) start_speculation();
            if (res & grb_not_better) {
                end_speculation();
                return 1;
            }
        }
        if (--budget < 0) return give_up();
        gap_fetch f;
        if (!sv.fetch(sv.ctx, pc, &f) || (f.klass & gcl_invalid)) return give_up();
        uint32_t direction = 0;
        int outcome = 0;
        if (is_conditional(f)) {
            outcome = sv.branch_outcome(sv.ctx, pc, f);
            if (outcome == 0) {
                res = 0;
                // The cheap search without matching comes first; the window is used just when that
                // one finds two ways.
                int n = gap_search_messages(sv, pc, target, exact, messages, &res, depth, gap_no_window);
                if (n == 2 && window != gap_no_window) {
                    res = 0;
                    n = gap_search_messages(sv, pc, target, exact, messages, &res, depth, window);
                }
                // Each decision uses up one level, so later searches look less far. At depth 0 a
                // search finds no way beyond an undecided branch.
                --depth;
                if (n == 2) start_speculation();
                else if (n == 0) {
                    if (!(res & grb_soft)) return give_up();
                    start_speculation();
                }
                // 4 forces the branch taken, 2 forces it not taken, and 0 leaves the direction
                // open.
                direction = (res & grb_taken) ? 4 : (res & grb_not_taken) ? 2 : 0;
            }
        }
        ++p;
        if (sv.execute(sv.ctx, pc, f, p, w0, w1, direction | 0x200) == 0) {
            if (sv.position_reset) sv.position_reset(sv.ctx);
            return 0;
        }
        // This accounting mirrors what the search does for a stepped instruction. If the two
        // differed, the walk would reach the target with another count than the search promised.
        messages -= f.messages;
        if (direction == 4 || outcome == 4 || is_unconditional_change(f)) {
            budget = gap_step_budget;
            messages -= 1;
            if (overshoot(sv, messages, f)) budget = 0;
        }
        known = pc_of(sv, &pc);
    }
}

}  // namespace ksx

namespace ksx {

namespace {

// The frame of a closer: the sub-index counter, the speculation events and
// giving up.
struct gap_closer {
    // Carries the same state for the cycle and single-step closers that the message closer keeps
    // in its lambdas.
    const gap_services& sv;
    gap_position p;
    uint32_t w0, w1, target;
    bool speculating = false;
    void start_speculation() {
        // Repeated calls leave one start mark, so callers may report each doubtful decision
        // without checking.
        if (speculating) return;
        sv.mark(sv.ctx, gev_speculation_start, ++p, w0, w1);
        speculating = true;
    }
    void end_speculation() {
        if (speculating) sv.mark(sv.ctx, gev_speculation_end, ++p, w0, w1);
        speculating = false;
    }
    int give_up() {
        end_speculation();
        sv.mark(sv.ctx, gev_flow_lost, ++p, w0, w1);
        if (sv.report_not_closed) sv.report_not_closed(sv.ctx, target);
        return 1;
    }
    int closed() {
        end_speculation();
        return 1;
    }
    // Executes into CTS at the next sub-index: false on a fatal error.
    bool execute(uint32_t pc, const gap_fetch& f, uint32_t direction) {
        // The position is raised before executing, so each instruction gets its own. If the
        // execution fails the position is reset and the closer must return 0.
        ++p;
        if (sv.execute(sv.ctx, pc, f, p, w0, w1, direction | 0x200) != 0) return true;
        if (sv.position_reset) sv.position_reset(sv.ctx);
        return false;
    }
};

}  // namespace

int gap_close_cycles(const gap_services& sv, gap_position gap, gap_position range_end, uint32_t w0, uint32_t w1,
                     uint32_t target, uint16_t gap_word) {
    if (sv.current_position && gap < sv.current_position(sv.ctx)) return 1;
    const int count = gap_word & 0x3FFF;
    // A count of 0 means no cycles passed, so there is nothing to fill in.
    if (count == 0) return 1;
    gap_closer c{sv, gap, w0, w1, target};
    if (!sv.enabled || !sv.enabled(sv.ctx)) return c.give_up();
    // Allows about 5 percent either way: 100 cycles give a budget of 105 and a lower bound of 95.
    // Division rounds down, so 10 cycles give 10 and 9.
    int a = 21 * count / 20, n = 19 * count / 20;
    int depth = gap_tree_depth;
    uint32_t pc = 0;
    if (!pc_of(sv, &pc)) return c.give_up();
    uint32_t res = 0;
    bool all = false;
    const int first = gap_search_cycles_guarded(sv, pc, target, a, n, &res, gap_tree_depth, gap_no_window, false);
    bool two_ways = (res & grb_two_ways) != 0;
    if (first == 0) {
        uint32_t res2 = 0;
        // If no path fits the simulated branch outcomes, the search is repeated with each
        // conditional branch open both ways. When that succeeds the whole walk keeps to it through
        // all.
        if (gap_search_cycles_guarded(sv, pc, target, a, n, &res2, gap_tree_depth, gap_no_window, true) != 0) {
            all = true;
            two_ways = (res2 & grb_two_ways) != 0;
        } else if ((res & grb_pc_unknown) && (gap_word & 0x4000)) {
            c.start_speculation();
        } else {
            return c.give_up();
        }
    }
    gap_position window = gap_no_window;
    if (two_ways) {
        if (gap + gap_window_needed > range_end) return 0;
        window = gap + gap_window;
    }
    bool known = true;
    for (;;) {
        if (!known) {
            // Once the lower bound is met, an unknown PC is accepted as a doubtful end of the gap.
            // Before that the flow counts as lost; there is no restart at a function as in the
            // message closer.
            if (n < 1) {
                c.start_speculation();
                return c.closed();
            }
            return c.give_up();
        }
        if (pc == target && n < 1) {
            if (!two_ways) return c.closed();
            res = 0;
            const int k = gap_search_cycles_guarded(sv, pc, target, a, n, &res, depth, window, all);
            if (k != 1) c.start_speculation();
            if (res & grb_not_better) return c.closed();
        }
        if (a < 1) return c.give_up();
        gap_fetch f;
        if (!sv.fetch(sv.ctx, pc, &f) || (f.klass & gcl_invalid)) return c.give_up();
        uint32_t direction = 0;
        // With all set, a branch is searched even if the simulator could decide it, because the
        // path found depended on overriding such outcomes.
        if (is_conditional(f) && (all || sv.branch_outcome(sv.ctx, pc, f) == 0)) {
            res = 0;
            int k = gap_search_cycles(sv, pc, target, a, n, &res, depth, gap_no_window, all);
            if (k == 2 && window != gap_no_window) {
                res = 0;
                k = gap_search_cycles(sv, pc, target, a, n, &res, depth, window, all);
            }
            --depth;
            if (k == 2) c.start_speculation();
            else if (k == 0) {
                if (!(res & grb_soft)) return c.give_up();
                c.start_speculation();
            }
            direction = (res & grb_taken) ? 4 : (res & grb_not_taken) ? 2 : 0;
        }
        if (!c.execute(pc, f, direction)) return 0;
        // Must stay in step with charge, since the remaining a and n are handed to the next
        // search.
        const int h = std::max(f.units, 1);
        a -= h;
        n -= 3 * h;
        known = pc_of(sv, &pc);
    }
}

int gap_close_single(const gap_services& sv, gap_position gap, gap_position range_end, uint32_t w0, uint32_t w1,
                     uint32_t target) {
    if (sv.current_position && gap < sv.current_position(sv.ctx)) return 1;
    // The instructions go after the first sub-index of the record before
    // the gap's record.
    gap_closer c{sv, ((gap >> 16) - 1) << 16, w0, w1, target};
    // At least one instruction must run, so a target equal to the starting PC counts only after
    // the flow has come back to it.
    int required = 1;
    int depth = gap_tree_depth;
    uint32_t pc = 0;
    if (!pc_of(sv, &pc)) return c.give_up();
    uint32_t res = 0;
    const int first = gap_search_single_guarded(sv, pc, target, gap_single_budget, required, &res, gap_tree_depth,
                                                gap_no_window);
    const bool two_ways = (res & grb_two_ways) != 0;
    if (first == 0) {
        // Here an early arrival and an unknown PC are not told apart: a soft failure starts
        // speculation and a hard one gives up before anything is executed.
        if (!(res & grb_soft)) return c.give_up();
        c.start_speculation();
    }
    gap_position window = gap_no_window;
    if (two_ways) {
        if (gap + gap_single_window_needed > range_end) return 0;
        window = gap + gap_single_window;
    }
    bool known = true;
    for (int steps = 0;; ++steps) {
        if (!known) {
            if (required < 1) {
                c.start_speculation();
                return c.closed();
            }
            return c.give_up();
        }
        if (pc == target && required < 1) {
            if (!two_ways) return c.closed();
            res = 0;
            // As required drops by one per instruction, the search budget shrinks with it: 200
            // before the first step, 150 after 50 steps. The whole path stays bounded, not just
            // the part ahead.
            const int k = gap_search_single_guarded(sv, pc, target, required + 199, required, &res, depth, window);
            if (k != 1) c.start_speculation();
            if (res & grb_not_better) return c.closed();
        }
        // Bounds the walk itself, since decided branches can loop without a search ever being
        // asked.
        if (steps >= gap_single_budget) return c.give_up();
        gap_fetch f;
        if (!sv.fetch(sv.ctx, pc, &f) || (f.klass & gcl_invalid)) return c.give_up();
        uint32_t direction = 0;
        if (is_conditional(f) && sv.branch_outcome(sv.ctx, pc, f) == 0) {
            res = 0;
            int k = gap_search_single(sv, pc, target, required + 199, required, &res, depth, gap_no_window);
            if (k == 2 && window != gap_no_window) {
                res = 0;
                k = gap_search_single(sv, pc, target, required + 199, required, &res, depth, window);
            }
            --depth;
            if (k == 2) c.start_speculation();
            else if (k == 0) {
                if (!(res & grb_soft)) return c.give_up();
                c.start_speculation();
            }
            direction = (res & grb_taken) ? 4 : (res & grb_not_taken) ? 2 : 0;
        }
        if (!c.execute(pc, f, direction)) return 0;
        // Goes on below zero after the first instruction; the negative value is what shortens the
        // later search budgets.
        required -= 1;
        known = pc_of(sv, &pc);
    }
}

}  // namespace ksx
