/*
 * Connects the gap closers to the live replay by filling a gap_services table with small callbacks
 * and handing it to the closer that the source flags choose. Each callback that needs replay data
 * casts its context back to the binding on cts_close_gap's stack, which holds the CTS state, the
 * walker and the access class. The step and execute callbacks set the selected engine's shared
 * branch_override before their call and put it back to normal after it. A trial opened by
 * trial_save has to be closed by trial_end, which frees its buffer.
 */
#include "cts/cts_gap_replay.h"

#include "cts/cts_events.h"
#include "cts/cts_replay.h"
#include "sim/sim_context.h"
#include "sim/sim_core.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {

// Holds references, so it is valid only while cts_close_gap runs. The access class comes from the
// gap item, because the closers pass plain 32-bit addresses.
struct binding {
    cts_state& c;
    const cts_gap_walker& w;
    uint32_t access_class;
};

binding& of(void* ctx) { return *static_cast<binding*>(ctx); }

sim_engine& engine() { return sim_selected_core().engine; }

bool get_pc(void*, uint32_t* pc) {
    sim_address a{};
    // On failure *pc stays as it was. On success the access class is dropped, since the closers
    // work with the offset alone.
    if (!sim_get_pc(&a)) return false;
    *pc = a.offset;
    return true;
}

// Speculative steps go through the step slot CTS installs, with the
// override the search chose; the override is back to normal afterwards.
int step(void* ctx, uint32_t address, const gap_fetch& f, uint32_t override_value) {
    engine().branch_override = override_value;
    const int r = sim_selected_core().services.hooks.step_instruction(sim_address{address, of(ctx).access_class},
                                                                      f.opcode, f.length);
    engine().branch_override = gap_override_normal;
    return r;
}

int branch_outcome(void*, uint32_t, const gap_fetch& f) {
    return sim_branch_outcome(0, f.opcode, 0, int(gap_override_normal));
}

bool fetch(void* ctx, uint32_t address, gap_fetch* out) {
    binding& b = of(ctx);
    // A walker without a fetch function makes every address count as unreadable.
    return b.w.fetch && b.w.fetch(b.w.ctx, address, b.access_class, out);
}

uint32_t branch_flags_of(uint8_t klass) {
    // The class bits map one by one, so a class byte of 0x03 gives cbf_target and cbf_target_cond
    // together.
    uint32_t r = 0;
    if (klass & gcl_direct) r |= cbf_target;
    if (klass & gcl_conditional) r |= cbf_target_cond;
    if (klass & gcl_indirect) r |= cbf_jump;
    if (klass & gcl_indirect_conditional) r |= cbf_jump_cond;
    return r;
}

int execute(void* ctx, uint32_t address, const gap_fetch& f, gap_position p, uint32_t, uint32_t, uint32_t direction) {
    binding& b = of(ctx);
    cts_flow_entry e;
    e.address = address;
    e.access_class = b.access_class;
    e.length = f.length;
    e.bytes = f.opcode;
    e.position = p;
    e.time = b.c.replay_time;
    // The low byte is the direction code without the added 0x200: 0x204 becomes 4. The engine's
    // override below gets the whole word.
    const uint32_t d = direction & 0xFF;
    if (d == uint32_t(sim_branch_taken)) e.flow_flags |= cff_taken;
    if (d == uint32_t(sim_branch_not_taken)) e.flow_flags |= cff_not_taken;
    if (f.klass != gcl_invalid) e.branch_flags = branch_flags_of(f.klass);
    e.branch_target = f.target;
    engine().branch_override = direction;
    const int r = cts_execute_instruction(b.c, e);
    engine().branch_override = gap_override_normal;
    return r;
}

void* trial_save(void* ctx) {
    // The closer holds this buffer through the returned handle: trial_rewind keeps it for further
    // tries, and only trial_end deletes it.
    auto* t = new cts_trial_buffer;
    cts_trial_save(of(ctx).c, *t);
    return t;
}
void trial_rewind(void* ctx, void* saved) { cts_trial_rewind(of(ctx).c, *static_cast<cts_trial_buffer*>(saved)); }
void trial_end(void* ctx, void* saved) {
    auto* t = static_cast<cts_trial_buffer*>(saved);
    cts_trial_end(of(ctx).c, *t);
    delete t;
}

void mark(void* ctx, gap_event kind, gap_position p, uint32_t w0, uint32_t w1) {
    cts_state& c = of(ctx).c;
    switch (kind) {
    case gev_flow_lost: cts_mark_flow_lost(c, p, w0, w1); break;
    case gev_speculation_start: cts_mark_speculation_start(c, p, w0, w1); break;
    case gev_speculation_end: cts_mark_speculation_end(c, p, w0, w1); break;
    }
}

void report_not_closed(void* ctx, uint32_t target) {
    cts_report_inconsistency(of(ctx).c, "could not close gap", target);
}

// Reports that the comparison raises are counted instead of shown; each
// adds to the cost.
int match_cost(void* ctx, gap_position window_end) {
    binding& b = of(ctx);
    // Without a comparison function every path costs 0, so the cost cannot rank them.
    if (!b.w.match_count) return 0;
    // The counter starts at 1 to switch suppression on, and that 1 is taken off again below: if it
    // stands at 4 afterwards, 3 reports were raised and 3 is added to the count.
    b.c.report_suppression = 1;
    const int n = b.w.match_count(b.w.ctx, window_end);
    const int reports = b.c.report_suppression - 1;
    b.c.report_suppression = 0;
    return n + reports;
}

bool function_start(void* ctx, uint32_t address, uint32_t* start) {
    cts_state& c = of(ctx).c;
    uint32_t end = 0;
    return c.services.function_at(c, address, start, &end);
}

gap_position current_position(void* ctx) { return of(ctx).c.replay_position; }

void position_reset(void* ctx) {
    cts_state& c = of(ctx).c;
    if (c.run) c.run->position_reset = true;
}

bool enabled(void* ctx) {
    cts_state& c = of(ctx).c;
    return c.services.smart_trace(c) && c.settings.use_sim && c.settings.mode != ctm_memory;
}

int ibus_mode(void* ctx) {
    cts_state& c = of(ctx).c;
    return c.services.ibus_mode(c);
}

bool line_starts_at(void* ctx, uint32_t address) {
    cts_state& c = of(ctx).c;
    return c.services.line_starts_at(c, address);
}

void diag(void* ctx, const std::string& line) {
    cts_state& c = of(ctx).c;
    c.services.diag_line(c, line);
}

}  // namespace

int cts_close_gap(cts_state& c, const cts_gap_walker& w, uint32_t source_flags, const cts_gap_item& item,
                  cts_position range_end) {
    binding b{c, w, item.access_class};
    gap_services sv;
    sv.ctx = &b;
    sv.get_pc = get_pc;
    sv.step = step;
    sv.branch_outcome = branch_outcome;
    sv.fetch = fetch;
    sv.execute = execute;
    sv.trial_save = trial_save;
    sv.trial_rewind = trial_rewind;
    sv.trial_end = trial_end;
    sv.mark = mark;
    sv.report_not_closed = report_not_closed;
    sv.match_cost = match_cost;
    sv.function_start = function_start;
    sv.current_position = current_position;
    sv.position_reset = position_reset;
    sv.enabled = enabled;
    sv.ibus_mode = ibus_mode;
    sv.line_starts_at = line_starts_at;
    if (c.services.gap_diagnostics(c)) sv.diag = diag;
    // Single-step is tested first, then cycles, then messages, so with several flags set the first
    // of these wins. The single-step closer gets no gap word.
    if (source_flags & cgf_single) return gap_close_single(sv, item.position, range_end, 0, 0, item.target);
    if (source_flags & cgf_cycles)
        return gap_close_cycles(sv, item.position, range_end, 0, 0, item.target, item.gap_word);
    if (source_flags & cgf_messages)
        return gap_close_messages(sv, item.position, range_end, 0, 0, item.target, item.gap_word);
    return 1;
}

}  // namespace ksx
