// Gap closing of message-based flow traces: the closer's walk and the
// bounded branch-tree search.
#include "cts/cts_gap.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace ksx {

namespace {

bool is_conditional(const gap_fetch& f) { return (f.klass & (gcl_conditional | gcl_indirect_conditional)) != 0; }
bool is_unconditional_change(const gap_fetch& f) { return (f.klass & (gcl_direct | gcl_indirect)) != 0; }
bool is_direct(const gap_fetch& f) { return !(f.klass & (gcl_indirect | gcl_indirect_conditional)); }

// The message overshoot rule: after more than 3 messages beyond the count
// the next taken branch ends the path, except for direct branches when the
// instruction bus shows only indirect changes (SERIND, IND).
bool overshoot(const gap_services& sv, int messages, const gap_fetch& f) {
    if (messages >= gap_message_overshoot) return false;
    const int ibus = sv.ibus_mode ? sv.ibus_mode(sv.ctx) : 0;
    return !(ibus % 4 == 2 && is_direct(f));
}

std::string prefix(int depth) { return std::string(size_t(std::max(10 - depth, 1)), '.'); }

void diag(const gap_services& sv, int depth, const char* format, ...) __attribute__((format(printf, 3, 4)));
void diag(const gap_services& sv, int depth, const char* format, ...) {
    if (!sv.diag) return;
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    sv.diag(sv.ctx, prefix(depth) + " " + text);
}

bool pc_of(const gap_services& sv, uint32_t* pc) { return sv.get_pc && sv.get_pc(sv.ctx, pc); }

}  // namespace

int gap_search_messages(const gap_services& sv, uint32_t start, uint32_t target, bool exact, int m, uint32_t* result,
                        int d, gap_position w) {
    int r = 0;
    int b = 0xFFFF, c1 = -1, u = 0;
    int budget = gap_step_budget;
    uint32_t pc = start;
    bool known = true;
    diag(sv, d, "trying at %08x to reach %08x (%d messages) %d", start, target, m, exact ? 1 : 0);
    auto stop = [&]() -> int {
        *result = uint32_t(b) | grb_cost | (b >= c1 ? grb_not_better : 0u) | (r == 2 ? grb_two_ways : 0u);
        if (r != 0) return r;
        if (u != 0) *result = uint32_t(u) | grb_target_with_messages;
        return 0;
    };
    auto no_path = [&]() -> int {
        if (u != 0) *result = uint32_t(u) | grb_target_with_messages;
        return 0;
    };
    for (;;) {
        if (!known) {
            if (exact && m < 1) return 2;
            *result = grb_pc_unknown;
            return 0;
        }
        diag(sv, d, "at %08x", pc);
        if (pc == target) {
            if (m > 0) {
                u = m;
            } else if (w != gap_no_window) {
                void* saved = sv.trial_save(sv.ctx);
                const int k = sv.match_cost(sv.ctx, w);
                sv.trial_end(sv.ctx, saved);
                if (c1 < 0) c1 = k;
                if (r == 0) {
                    b = k;
                    r = 1;
                } else if (k <= b) {
                    if (k == b) r = 2;
                    else if (k == 0) r = 1;
                    b = k;
                }
            } else {
                if (r != 0) {
                    r = 2;
                    return stop();
                }
                r = 1;
            }
        }
        if (--budget < 0) {
            diag(sv, d, "gap too small");
            return stop();
        }
        gap_fetch f;
        if (!sv.fetch(sv.ctx, pc, &f) || (f.klass & gcl_invalid)) return stop();
        const bool conditional = is_conditional(f);
        const int outcome = conditional ? sv.branch_outcome(sv.ctx, pc, f) : 0;
        if (!conditional || outcome != 0) {
            if (sv.step(sv.ctx, pc, f, gap_override_normal) != 0) return no_path();
            m -= f.messages;
            if (outcome == 4 || is_unconditional_change(f)) {
                budget = gap_step_budget;
                m -= 1;
                if (overshoot(sv, m, f)) budget = 0;
            }
            known = pc_of(sv, &pc);
            continue;
        }
        if (d < 1) {
            diag(sv, d, "branch tree too deep");
            if (r != 0) return stop();
            return no_path();
        }
        diag(sv, d, "speculating");
        void* saved = sv.trial_save(sv.ctx);
        // Not taken.
        uint32_t wn = 0, wt = 0;
        int nt = 0, tk = 0;
        if (sv.step(sv.ctx, pc, f, gap_override_not_taken) == 0) {
            uint32_t next = 0;
            if (pc_of(sv, &next)) nt = gap_search_messages(sv, next, target, exact, m, &wn, d - 1, w);
            else wn = grb_pc_unknown;
        }
        sv.trial_rewind(sv.ctx, saved);
        // Taken.
        if (sv.step(sv.ctx, pc, f, gap_override_taken) == 0) {
            const int mt = m - f.messages - 1;
            const bool side_budget = !overshoot(sv, mt, f);
            uint32_t next = 0;
            if (pc_of(sv, &next)) {
                if (next == target && mt < 1) tk = 1;
                else if (side_budget) tk = gap_search_messages(sv, next, target, exact, mt, &wt, d - 1, w);
            } else if (exact && mt < 1) {
                tk = 2;
            } else {
                wt = grb_pc_unknown;
            }
        }
        sv.trial_end(sv.ctx, saved);
        const int cn = int(wn & grb_cost_mask), ck = int(wt & grb_cost_mask);
        auto soft = [](uint32_t word) { return (word & grb_soft) != 0; };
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
            if (soft(wt) && !soft(wn)) *result = (wt | grb_taken) & ~uint32_t(grb_not_taken);
            else if (soft(wn) && !soft(wt)) *result = (wn | grb_not_taken) & ~uint32_t(grb_taken);
            return no_path();
        }
        if (nt != 0 && tk == 0) {
            if (r == 0) {
                *result = (wn | grb_not_taken) & ~uint32_t(grb_taken);
                diag(sv, d, "result: at %08x one way (%08x)", pc, *result);
                return 1;
            }
            if (w == gap_no_window) {
                r = 2;
                return stop();
            }
            return rule_c(cn);
        }
        if (tk != 0 && nt == 0) {
            if (r == 0) {
                *result = (wt | grb_taken) & ~uint32_t(grb_not_taken);
                diag(sv, d, "result: at %08x one way (%08x)", pc, *result);
                return 1;
            }
            if (w == gap_no_window) {
                r = 2;
                return stop();
            }
            return rule_c(ck);
        }
        // Both ways found: the cheaper wins, not taken on equal costs.
        const bool taken_wins = ck < cn;
        const uint32_t word = taken_wins ? (wt | grb_taken) & ~uint32_t(grb_not_taken)
                                         : (wn | grb_not_taken) & ~uint32_t(grb_taken);
        const int cost = taken_wins ? ck : cn;
        if (r == 0) {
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

int gap_search_messages_guarded(const gap_services& sv, uint32_t start, uint32_t target, bool exact, int messages,
                                uint32_t* result, int depth, gap_position window_end) {
    void* saved = sv.trial_save(sv.ctx);
    const int n = gap_search_messages(sv, start, target, exact, messages, result, depth, window_end);
    sv.trial_end(sv.ctx, saved);
    return n;
}

int gap_close_messages(const gap_services& sv, gap_position gap, gap_position range_end, uint32_t w0, uint32_t w1,
                       uint32_t target, uint16_t gap_word) {
    if (sv.current_position && gap < sv.current_position(sv.ctx)) return 1;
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
        end_speculation();
        sv.mark(sv.ctx, gev_flow_lost, ++p, w0, w1);
        if (sv.report_not_closed) sv.report_not_closed(sv.ctx, target);
        return 1;
    };
    if (!sv.enabled || !sv.enabled(sv.ctx)) return give_up();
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
        if (res & grb_target_with_messages) messages -= int(res & grb_cost_mask);
        else if (!(res & grb_pc_unknown)) return give_up();
        start_speculation();
    }
    gap_position window = gap_no_window;
    if (two_ways) {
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
                int n = gap_search_messages(sv, pc, target, exact, messages, &res, depth, gap_no_window);
                if (n == 2 && window != gap_no_window) {
                    res = 0;
                    n = gap_search_messages(sv, pc, target, exact, messages, &res, depth, window);
                }
                --depth;
                if (n == 2) start_speculation();
                else if (n == 0) {
                    if (!(res & grb_soft)) return give_up();
                    start_speculation();
                }
                direction = (res & grb_taken) ? 4 : (res & grb_not_taken) ? 2 : 0;
            }
        }
        ++p;
        if (sv.execute(sv.ctx, pc, f, p, w0, w1, direction | 0x200) == 0) {
            if (sv.position_reset) sv.position_reset(sv.ctx);
            return 0;
        }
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
