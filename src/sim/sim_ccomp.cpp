// The compressed-code loop: fetch through the installed decoder, run with
// the plain handlers, put the PC (and LR, SRR0) right in compressed terms.
#include "sim/sim_ccomp.h"

#include "base/bytes.h"
#include "sim/sim_core.h"
#include "sim/sim_debug.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {

constexpr uint32_t msr_dcmpen = 0x4;
constexpr uint32_t compression_enable = 0x400;
constexpr int compression_word = 64;  // as the debugger reads it (register word 64)
constexpr int page_word = 62;         // bits 7-9: the compression page
constexpr uint32_t breakpoint_word = 0x7FE00008u;  // tw 31,0,0

uint32_t primary(uint32_t w) { return w >> 26; }
bool relative_or_absolute_branch(uint32_t w) { return primary(w) == 16 || primary(w) == 18; }
bool indirect_branch(uint32_t w) {
    const uint32_t x = (w >> 1) & 0x3FF;
    return primary(w) == 19 && (x == 16 || x == 528);
}
bool links(uint32_t w) { return (relative_or_absolute_branch(w) || indirect_branch(w)) && (w & 1); }
bool system_call(uint32_t w) { return primary(w) == 17; }
bool to_ctr(uint32_t w) { return primary(w) == 19 && ((w >> 1) & 0x3FF) == 528; }

}  // namespace

void sim_ccomp_install(sim_core& core, const sim_ccomp_decoder& decoder) {
    core.ccomp = decoder;
    for (sim_context* c : {&core.engine.ctx, &core.backend.image}) {
        if (decoder.decode) c->reg[compression_word] |= compression_enable;
        else c->reg[compression_word] &= ~compression_enable;
    }
}

void sim_ccomp_reset(sim_core& core) {
    core.ccomp.expected = 0xFFFFFFFFu;
    if (core.ccomp.decode) core.engine.ctx.reg[compression_word] |= compression_enable;
}

bool sim_ccomp_on(const sim_core& core) {
    const uint32_t* r = core.engine.ctx.reg;
    return core.ccomp.decode && (r[rw::msr] & msr_dcmpen) && (r[compression_word] & compression_enable);
}

uint32_t sim_ccomp_page(const sim_core& core) { return (core.engine.ctx.reg[page_word] >> 7) & 0x7; }

void sim_ccomp_replayed(sim_core& core, uint32_t page, uint32_t at, uint32_t word) {
    const sim_ccomp_decoder& c = core.ccomp;
    if (!c.decode) return;
    const sim_model_services& m = core.services.models;
    uint32_t decoded = 0, next = 0;
    if (c.decode(c.self, m.fetch32, m.context, page, at, &decoded, &next) != sim_ccomp_decoded) return;
    // The handler left the PC 4 on (no branch, or a branch whose
    // displacement in stream positions happens to be 4: the replay's next
    // instruction puts that right) or at the native reading of a branch's
    // displacement.
    if (links(word)) set_reg(core, rw::lr, next, sim_known);
    if (system_call(word)) set_reg(core, rw::srr0, next, sim_known);
    uint32_t& pc = core.engine.ctx.reg[rw::pc];
    if (pc == at + 4 && primary(word) != 18) {
        pc = next;
    } else if (relative_or_absolute_branch(word)) {
        uint32_t target = 0;
        if (c.branch_target(c.self, m.fetch32, m.context, page, at, word, &target)) pc = target;
    }
}

int sim_run_compressed(sim_core& core, int count) {
    sim_engine& e = core.engine;
    const sim_model_services& m = core.services.models;
    const sim_ccomp_decoder& c = core.ccomp;
    const int requested = count;
    auto done = [&](int r) {
        e.instructions += uint64_t(int64_t(requested) - count);
        return r;
    };
    for (;;) {
        if (!sim_ccomp_on(core)) {
            core.ccomp.expected = 0xFFFFFFFFu;
            return done(0);
        }
        *m.fetch_mode = 1;
        const uint32_t page = sim_ccomp_page(core);
        const uint32_t at = e.ctx.reg[rw::pc];
        // The instruction comparators compare the compressed address the
        // core fetches from, as on plain code before the instruction runs
        // (the MPC5xx cores have no instruction cache to fill here).
        if (core.debug.instruction_active && sim_debug_page_watched(core.debug, at >> 16) &&
            sim_debug_instruction_stop(core, at))
            return done(0);
        uint32_t word = 0, next = 0;
        if (m.compressed_fetch) m.compressed_fetch(m.context, 0, at, 0, 0);
        const int got = c.decode(c.self, m.fetch32, m.context, page, at, &word, &next);
        // The breakpoint code is fetched as a breakpoint instruction would be.
        if (m.compressed_fetch)
            m.compressed_fetch(m.context, got == sim_ccomp_failed ? 2 : 1, at,
                               got == sim_ccomp_decoded ? word : breakpoint_word,
                               page | (at == core.ccomp.expected ? 0x100u : 0u));
        if (got != sim_ccomp_decoded) {
            // The breakpoint code, or a stream that does not decode: the
            // core stops before it as at a breakpoint instruction.
            sim_stop_illegal(core);
            return done(sim_not_executed);
        }
        // A conditional branch whose target happens to be 4 on would look
        // like no branch: ask for the outcome before the handler changes
        // CTR, and compare the PCs only when it cannot be told.
        int outcome = 0;
        if (primary(word) == 16 || indirect_branch(word)) {
            uint8_t bytes[4];
            if (core.services.cpu.little_endian) put_u32le(bytes, word);
            else put_u32be(bytes, word);
            outcome = sim_branch_outcome(core, 0, bytes, 0, 0);
        }
        e.insn_length = 4;
        if (const int r = core.tables.classic[word >> 26](core, word)) return done(r);
        const uint32_t native_next = e.ctx.reg[rw::pc] + uint32_t(e.insn_length);
        bool taken = native_next != at + 4;
        if (primary(word) == 18) taken = true;
        else if (outcome != 0) taken = outcome == sim_branch_taken;
        uint32_t pc = next;
        if (taken && relative_or_absolute_branch(word)) {
            if (!c.branch_target(c.self, m.fetch32, m.context, page, at, word, &pc)) {
                // A target that cannot be found: stop at the branch.
                e.ctx.reg[rw::pc] = at;
                sim_stop_illegal(core);
                return done(sim_not_executed);
            }
        } else if (taken && to_ctr(word)) {
            pc = e.ctx.reg[rw::ctr];  // all of it: the low bits are stream positions
        } else if (taken) {
            pc = native_next;  // an indirect branch, an exception, a return from one
        }
        if (links(word)) e.ctx.reg[rw::lr] = next;
        if (system_call(word)) e.ctx.reg[rw::srr0] = next;
        e.ctx.reg[rw::pc] = pc;
        core.ccomp.expected = next;
        if (--count <= 0 || *m.run_state != sim_run_running) return done(0);
    }
}

}  // namespace ksx
