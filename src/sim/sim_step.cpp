// The step loop, its two entries, the exception entries and the branch
// outcome predictor.
#include "sim/sim_step.h"
#include "sim/sim_core.h"

#include <cstring>

#include "base/bytes.h"
#include "sim/sim_backend.h"
#include "sim/sim_block.h"
#include "sim/sim_ccomp.h"
#include "sim/sim_code.h"
#include "sim/sim_debug.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_insn.h"
#include "sim/sim_plain.h"
#include "sim/sim_services.h"
#include "sim/sim_vle.h"

namespace ksx {

namespace {

uint32_t read_spr(sim_core& core, int spr) {
    uint32_t value = 0, mask = 0;
    core.engine.read_fn(uint32_t(spr) * 4, sim_kind(sim_space_spr, 4), &value, sim_known, &mask);
    return value;
}

void drive_interrupt_line_low(sim_core& core) {
    const uint32_t zero = 0;
    core.services.models.set_port(core.services.models.context, -2, 1, &zero);
}

// On MPC5xx cores with relocation the external interrupt at 0x500 may be
// vectored by the interrupt controller: the instruction comes from the
// branch table entry that SIVEC selects (the PC stays 0x500).
uint32_t relocated_fetch_address(sim_core& core, uint32_t pc) {
    if (!(read_spr(core, 560) & 0x800)) return pc;
    const uint32_t eibadr = read_spr(core, 529);
    const uint32_t sivec = core.services.models.fetch32(core.services.models.context, 0x2FC01C);
    return (eibadr & ~0x7FFu) + (sivec >> 23);
}

// The entry of an asynchronous exception: SRR0 = PC, SRR1 = MSR, MSR
// cleared as the exception requires (LE takes ILE).
void asynchronous_entry(sim_core& core, uint32_t offset, int ivor) {
    ++core.engine.asynchronous_entries;
    core.engine.interrupted_at = reg(core, rw::pc);
    sim_save_exception_state(core, reg(core, rw::pc), known(core, rw::pc));
    sim_take_exception(core, offset, ivor);
}

// A critical interrupt (the 4xx's and Book E's watchdog): the return
// address and MSR in the critical save registers (SRR2/SRR3 on the 4xx,
// CSRR0/CSRR1 on Book E, the same context words), the MSR of a handler
// as for the other interrupts, the vector of the core family, and the
// critical interrupt debug event.
void critical_entry(sim_core& core, uint32_t offset, int ivor) {
    sim_engine& e = core.engine;
    ++e.asynchronous_entries;
    e.interrupted_at = reg(core, rw::pc);
    sim_context& c = e.ctx;
    c.reg[rw::csrr0] = c.reg[rw::pc];
    c.known[rw::csrr0] = c.known[rw::pc];
    const uint32_t msr = c.reg[rw::msr];
    c.reg[rw::csrr1] = msr;
    c.known[rw::csrr1] = c.known[rw::msr];
    c.reg[rw::msr] = ((msr & ~msr_le) | ((msr >> 16) & msr_le)) & 0xFFF91041u;
    c.known[rw::msr] |= 0x0006EFBEu;
    core.tables.take_exception(core, offset, ivor);
    sim_debug_critical_interrupt_taken(core);
}

// The vectors of the timers' interrupts: the 4xx offsets from EVPR, the
// Book E IVORs.
constexpr uint32_t pit_offset = 0x1000, fit_offset = 0x1010, watchdog_offset = 0x1020;
constexpr int ivor_fit = 11, ivor_watchdog = 12, ivor_decrementer = 10;

// The reset a watchdog time-out made (TCR[WRC]: 1 the core's, 2 the
// chip's, 3 the system's, which reset the models too): the core comes out
// of reset with TSR[WRS] telling which.
void watchdog_reset(sim_core& core) {
    sim_engine& e = core.engine;
    const uint32_t code = e.watchdog_reset;
    e.watchdog_reset = 0;
    sim_reset(core);
    if (code >= 2) core.services.models.call_reset_callbacks(core.services.models.context);
    e.ctx.reg[rw::tsr] = code << 28;
    e.ctx.known[rw::tsr] = sim_known;
    e.decrementer_pending = 0;
    sim_backend_arm_decrementer(core);
    sim_backend_timers_changed(core);
}

int dispatch(sim_core& core, const sim_dispatch_tables& t, uint32_t word, int length, bool vle) {
    if (!vle) return t.classic[word >> 26](core, word);
    return length == 4 ? t.vle32[word >> 26](core, word) : t.vle16[word >> 28](core, word);
}

// The loop over decoded pages of VLE code (classic code runs in blocks,
// sim_block.h): an instruction on a page the models serve as plain memory
// is charged its fetches on the direct page (exactly what the bus's fetches
// would charge: the page's wait or the instruction's one pending core
// cycle, whichever is longer, for the first, and the page's wait for the
// second halfword of a 32-bit instruction, when that reaches no timer) and
// runs from its decoded record; anything else (a fetch that would reach a
// timer, an address off the halfword grid, a page with callbacks, a record
// not decoded yet) is fetched through the bus as before, and decoded into
// its page's record when the page is plain and holds the whole instruction.
// In a plain run a record that runs again from its decoded form starts a
// compiled block where it can (sim_jit.h), and a PC where a block starts
// runs a walk of blocks, with the same charges.
int run_decoded_vle(sim_core& core, int count) {
    sim_engine& e = core.engine;
    const sim_model_services& m = core.services.models;
    // The services' words in locals: the handlers are opaque calls, and
    // these do not change within a run.
    const sim_fast_page* const pages = m.fast.pages;
    uint64_t* const now = m.fast.time;
    const uint64_t* const next_due = m.fast.next_due;
    uint32_t* const pending = m.fast.pending_cycle;
    const uint64_t* const cycle = m.fast.cycle_time;
    int32_t* const budget = m.fast.callback_budget;
    const int32_t budget_full = m.fast.budget_full;
    const sim_dispatch_tables& t = core.tables;
    sim_code_cache& code = core.code;
    const uint32_t* const run_state = m.run_state;
    const auto fetch16 = m.fetch16;
    void* const models = m.context;
    const int requested = count;
    uint32_t page_key = 0x10000;  // the page `decoded` belongs to; none yet
    sim_code_page* decoded = nullptr;
    // Writes into code within the loop come from the running code (a loop
    // that rewrites its own blocks is left to the records, sim_jit.h).
    struct running_mark {
        sim_code_cache& c;
        explicit running_mark(sim_code_cache& cache) : c(cache) { c.running = true; }
        ~running_mark() { c.running = false; }
    } mark(code);
    // Compiled blocks (sim_jit.h) run and are made in a plain run only,
    // where the host compiles.
    const bool blocks = sim_plain_run(core) && sim_jit_may_compile(code);
    for (;;) {
        const uint32_t pc = e.ctx.reg[rw::pc];
        const uint32_t key = pc >> 16;
        const bool watched = sim_debug_page_watched(core.debug, key);
        if (watched && sim_debug_instruction_stop(core, pc)) {
            e.instructions += uint64_t(int64_t(requested) - count);
            return 0;
        }
        const sim_fast_page& page = pages[key];
        if (key != page_key || (decoded && decoded->source != page.read)) {
            page_key = key;
            decoded = nullptr;
            if (page.read) {
                decoded = sim_code_page_of(code, key);
                if (!decoded || decoded->source != page.read || !decoded->vle)
                    decoded = sim_code_page_make(core, key, page.read, true);
            }
        }
        if (blocks && decoded && decoded->vle_ops && !watched) {
            // A compiled block at the PC: a walk of its words (a page an
            // instruction comparator watches runs one word at a time).
            int done = 0;
            const int to_grid = sim_walk_to_grid(e.instructions + uint64_t(requested - count));
            const int r = sim_jit_run_vle(core, *decoded, page.read_wait, count < to_grid ? count : to_grid, done);
            if (r >= 0) {
                count -= done;
                if (r != 0 || count <= 0 || *run_state != sim_run_running) {
                    e.instructions += uint64_t(int64_t(requested) - count);
                    return r;
                }
                continue;
            }
        }
        sim_exec_fn exec;
        uint32_t word;
        int length = 4;
        sim_decoded_insn* record = nullptr;
        if (decoded && (pc & 1) == 0) {
            record = &decoded->insn[(pc & 0xFFFF) >> 1];
            if (record->exec) {
                const uint64_t c = *cycle;
                const uint64_t wait = page.read_wait;
                uint64_t t_end = *now + (wait > c ? wait : c);
                if (sim_vle_is_32bit(uint16_t(record->word >> 16)))
                    t_end += wait;
                else
                    length = 2;
                if (t_end <= *next_due) {
                    // A record that runs again from its decoded form starts
                    // a compiled block when it can (tried once).
                    if (blocks && !watched && sim_jit_compile_vle(core, *decoded, pc)) continue;
                    *now = t_end;
                    *pending = 0;
                    *budget = budget_full;
                    exec = record->exec;
                    word = record->word;
                    goto execute;
                }
                length = 4;
            }
        }
        *pending = 1;
        word = (fetch16(models, pc) & 0xFFFF) << 16;
        if (sim_vle_is_32bit(uint16_t(word >> 16)))
            word |= fetch16(models, pc + 2) & 0xFFFF;
        else
            length = 2;
        exec = sim_vle_handler(t, word, length);
        // The fetches may have run timers and models that changed the page:
        // the record is kept only while the page stands as decoded.
        if (record && (pc & 0xFFFF) + uint32_t(length) <= 0x10000 && pages[key].read == decoded->source &&
            sim_code_page_of(code, key) == decoded)
            *record = {exec, word};
        page_key = 0x10000;
    execute:
        e.insn_length = length;
        if (const int r = exec(core, word)) {
            e.instructions += uint64_t(int64_t(requested) - count);
            return r;
        }
        e.ctx.reg[rw::pc] += uint32_t(e.insn_length);
        if (--count <= 0 || *run_state != sim_run_running) {
            e.instructions += uint64_t(int64_t(requested) - count);
            return 0;
        }
    }
}

}  // namespace

void sim_save_exception_state(sim_core& core, uint32_t return_address, uint32_t return_known) {
    sim_context& c = core.engine.ctx;
    c.reg[rw::srr0] = return_address;
    c.known[rw::srr0] = return_known;
    const uint32_t msr = c.reg[rw::msr];
    c.reg[rw::srr1] = msr;
    c.known[rw::srr1] = c.known[rw::msr];
    c.reg[rw::msr] = ((msr & ~msr_le) | ((msr >> 16) & msr_le)) & 0xFFF91041u;
    // The PPC4xx and Book E cores keep MSR[CE] through a noncritical
    // interrupt: a critical one (the watchdog's) may still come.
    if (core.services.cpu.flags & (sim_cpu_spe | sim_cpu_booke_prefix)) c.reg[rw::msr] |= msr & msr_ce;
    c.known[rw::msr] |= 0x0006EFBEu;
}

// The cause of a program exception: ESR[PPR] on the Book E and PPC4xx
// cores, SRR1's privileged-instruction bit on the others.
inline constexpr uint32_t esr_privileged = 0x04000000u;
inline constexpr uint32_t srr1_privileged = 0x00040000u;
inline constexpr uint32_t program_offset = 0x700;
inline constexpr int program_ivor = 6;

bool sim_problem_state(const sim_core& core) {
    return core.engine.in_backend && (core.engine.ctx.reg[rw::msr] & msr_pr) != 0;
}

int sim_privileged_exception(sim_core& core) {
    sim_save_exception_state(core, reg(core, rw::pc), known(core, rw::pc));
    if (core.services.cpu.flags & (sim_cpu_spe | sim_cpu_booke_prefix))
        set_reg(core, rw::esr, esr_privileged, sim_known);
    else
        reg(core, rw::srr1) |= srr1_privileged;
    sim_take_exception(core, program_offset, program_ivor);
    reg(core, rw::pc) -= uint32_t(core.engine.insn_length);
    return sim_executed;
}

sim_decoded sim_decode_bytes(const uint8_t* opcode, bool vle, bool little_endian) {
    if (!vle) return {little_endian ? get_u32le(opcode) : get_u32be(opcode), 4};
    auto half = [&](const uint8_t* p) -> uint32_t { return little_endian ? get_u16le(p) : get_u16be(p); };
    const uint32_t first = half(opcode);
    if (sim_vle_is_32bit(uint16_t(first))) return {(first << 16) | half(opcode + 2), 4};
    return {first << 16, 2};
}

namespace {

// The PPC440's TLB errors and storage interrupts: the core takes them
// through IVPR and IVOR2, 3, 13 and 14; the offsets are those of the
// classic table, which a core vectoring through its IVORs does not use.
constexpr uint32_t tlb440_data_error = 0x1100, tlb440_instruction_error = 0x1200;
constexpr uint32_t tlb440_data_storage = 0x300, tlb440_instruction_storage = 0x400;
constexpr int ivor_data_storage = 2, ivor_instruction_storage = 3, ivor_data_tlb = 13, ivor_instruction_tlb = 14;
constexpr uint32_t esr_store = 0x00800000u;

}  // namespace

void sim_tlb440_take_data_fault(sim_core& core) {
    sim_engine& e = core.engine;
    sim_tlb440& tlb = core.cache.tlb;
    const uint8_t fault = tlb.data_fault;
    tlb.data_fault = sim_tlb440_mapped;
    sim_save_exception_state(core, e.ctx.reg[rw::pc], e.ctx.known[rw::pc]);
    set_reg(core, rw::esr, tlb.miss_store ? esr_store : 0, sim_known);
    set_reg(core, rw::dear, tlb.miss_address, sim_known);
    if (fault == sim_tlb440_miss)
        sim_take_exception(core, tlb440_data_error, ivor_data_tlb);
    else
        sim_take_exception(core, tlb440_data_storage, ivor_data_storage);
}

// A fetch no entry maps takes the instruction TLB error (SRR0 the
// address), a data access no entry maps the data TLB error (SRR0 the
// instruction).
int sim_run_translated_440(sim_core& core, uint32_t pc) {
    sim_engine& e = core.engine;
    const sim_model_services& m = core.services.models;
    sim_tlb440& tlb = core.cache.tlb;
    uint32_t real = pc;
    bool inhibited = false;
    e.insn_length = 4;
    if (const sim_tlb440_result found = sim_tlb440_lookup(core, pc, sim_tlb440_executing, &real, &inhibited)) {
        sim_save_exception_state(core, pc, e.ctx.known[rw::pc]);
        if (found == sim_tlb440_miss) {
            sim_take_exception(core, tlb440_instruction_error, ivor_instruction_tlb);
        } else {
            set_reg(core, rw::esr, 0, sim_known);
            sim_take_exception(core, tlb440_instruction_storage, ivor_instruction_storage);
        }
        return 0;
    }
    const uint32_t word = m.fetch32(m.context, real);
    const sim_context before = e.ctx;
    tlb.data_fault = sim_tlb440_mapped;
    if (const int r = core.tables.classic[word >> 26](core, word)) return r;
    if (tlb.data_fault) {
        e.ctx = before;
        e.ctx.reg[rw::pc] = pc;
        sim_tlb440_take_data_fault(core);
        return 0;
    }
    e.ctx.reg[rw::pc] += uint32_t(e.insn_length);
    return 0;
}

namespace {

// The runs that fetch every instruction through the bus: VLE code, cores
// with MPC5xx exception relocation, models without direct pages. Apart
// from sim_run, whose common case goes straight on to the decoded pages.
[[gnu::noinline]] int run_fetched(sim_core& core, int count) {
    sim_engine& e = core.engine;
    const sim_model_services& m = core.services.models;
    const sim_dispatch_tables& t = core.tables;
    const int requested = count;
    const uint32_t* run_state = m.run_state;
    uint32_t* fetch_mode = m.fetch_mode;
    if (e.ctx.reg[rw::vle_mode] == 0) {
        const bool relocation = (core.services.cpu.flags & sim_cpu_mpc5xx_reloc) != 0;
        const auto fetch32 = m.fetch32;
        void* const models = m.context;
        e.insn_length = 4;
        for (;;) {
            if (sim_debug_page_watched(core.debug, e.ctx.reg[rw::pc] >> 16) &&
                sim_debug_instruction_stop(core, e.ctx.reg[rw::pc])) {
                e.instructions += uint64_t(int64_t(requested) - count);
                return 0;
            }
            *fetch_mode = 1;
            uint32_t at = e.ctx.reg[rw::pc];
            if (relocation && at == 0x500) at = relocated_fetch_address(core, at);
            if (sim_tlb440_fetch_translated(core.cache)) {
                if (const int r = sim_run_translated_440(core, at)) {
                    e.instructions += uint64_t(int64_t(requested) - count);
                    return r;
                }
            } else {
                const uint32_t word = fetch32(models, at);
                e.insn_length = 4;
                if (const int r = t.classic[word >> 26](core, word)) {
                    e.instructions += uint64_t(int64_t(requested) - count);
                    return r;
                }
                e.ctx.reg[rw::pc] += uint32_t(e.insn_length);
            }
            if (--count <= 0 || *run_state != sim_run_running) {
                e.instructions += uint64_t(int64_t(requested) - count);
                return 0;
            }
        }
    }
    if (m.fast.pages) return run_decoded_vle(core, count);
    for (;;) {
        if (sim_debug_page_watched(core.debug, e.ctx.reg[rw::pc] >> 16) &&
            sim_debug_instruction_stop(core, e.ctx.reg[rw::pc])) {
            e.instructions += uint64_t(int64_t(requested) - count);
            return 0;
        }
        *fetch_mode = 1;
        const uint32_t pc = e.ctx.reg[rw::pc];
        uint32_t word = (m.fetch16(m.context, pc) & 0xFFFF) << 16;
        if (sim_vle_is_32bit(uint16_t(word >> 16))) {
            word |= m.fetch16(m.context, pc + 2) & 0xFFFF;
            e.insn_length = 4;
        } else {
            e.insn_length = 2;
        }
        if (const int r = dispatch(core, t, word, e.insn_length, true)) {
            e.instructions += uint64_t(int64_t(requested) - count);
            return r;
        }
        e.ctx.reg[rw::pc] += uint32_t(e.insn_length);
        if (--count <= 0 || *run_state != sim_run_running) {
            e.instructions += uint64_t(int64_t(requested) - count);
            return 0;
        }
    }
}

}  // namespace

int sim_run(sim_core& core, int count) {
    sim_engine& e = core.engine;
    const sim_model_services& m = core.services.models;
    e.branch_override = 0;

    const uint8_t lines = m.input_lines(m.context);
    if (lines & sim_line_reset) {
        sim_reset(core);
        m.call_reset_callbacks(m.context);
    }
    if (!(lines & sim_line_system_reset)) e.reset_taken = 0;
    // Taken after the reset, which clears the context: a VLE target stays
    // in VLE mode when its reset line is up.
    e.ctx.reg[rw::vle_mode] = core.services.debugger.dismode() == 3 ? 1 : 0;

    // Pending events: the first one is entered and ends the run.
    const bool ee = (e.ctx.reg[rw::msr] & msr_ee) != 0;
    if ((lines & sim_line_system_reset) && !e.reset_taken) {
        e.reset_taken = 1;
        asynchronous_entry(core, 0x100, 4);
        return 0;
    }
    if (e.machine_check_pending) {
        e.machine_check_pending = 0;
        asynchronous_entry(core, 0x200, 1);
        return 0;
    }
    if (e.watchdog_reset) {
        watchdog_reset(core);
        return 0;
    }
    const sim_timer_interrupt timer = e.in_backend ? sim_timer_interrupt_due(core) : sti_none;
    if (timer == sti_watchdog) {
        critical_entry(core, watchdog_offset, ivor_watchdog);
        return 0;
    }
    if (ee && e.decrementer_pending) {
        e.decrementer_pending = 0;
        asynchronous_entry(core, 0x900, ivor_decrementer);
        return 0;
    }
    if (timer == sti_pit || timer == sti_fit) {
        if (timer == sti_pit)
            asynchronous_entry(core, pit_offset, ivor_decrementer);
        else
            asynchronous_entry(core, fit_offset, ivor_fit);
        return 0;
    }
    if (ee && (lines & sim_line_interrupt)) {
        uint32_t offset = 0x500;
        if (e.interrupt_vector != 0) {
            // The vector given with the interrupt is used once.
            drive_interrupt_line_low(core);
            offset = e.interrupt_vector;
            e.interrupt_vector = 0;
        }
        asynchronous_entry(core, offset, 4);
        return 0;
    }

    // A core with a decompressor installed may switch between plain and
    // compressed code at any instruction (mtmsr, rfi, an exception): it
    // runs one instruction at a time, each fetched as the MSR then says.
    // Without one (SYStem.Option CCOMP off) nothing changes below.
    if (core.ccomp.decode) {
        for (int i = 0; i < count; ++i) {
            const int r = sim_ccomp_on(core) ? sim_run_compressed(core, 1) : run_fetched(core, 1);
            if (r != 0 || *m.run_state != sim_run_running) return r;
        }
        return 0;
    }
    // (The PPC440's translated code too: the block loop takes each page's
    // translation, sim_run_blocks.)
    if (e.ctx.reg[rw::vle_mode] == 0 && m.fast.pages && (core.services.cpu.flags & sim_cpu_mpc5xx_reloc) == 0)
        return sim_run_blocks(core, count);
    return run_fetched(core, count);
}

int sim_step_instruction(sim_core& core, sim_address at, const uint8_t* opcode, int) {
    sim_engine& e = core.engine;
    e.ctx.reg[rw::stop_cause] = 0;
    e.in_backend = 0;
    sim_set_flow_target(core, at, opcode);
    if (!opcode) {
        sim_enter_vector(core, at.offset);
        set_reg(core, rw::pc, at.offset, sim_known);
        return 0;
    }
    *core.services.models.fetch_mode = 1;
    const bool vle = e.ctx.reg[rw::vle_mode] != 0;
    const sim_decoded d = sim_decode_bytes(opcode, vle, core.services.cpu.little_endian);
    e.insn_length = d.length;
    if (dispatch(core, core.tables, d.word, d.length, vle) != 0) return 1;
    if ((e.ctx.stop_on_sp_known & 0xFF) && e.ctx.known[1] == sim_known) return -1;
    e.ctx.reg[rw::pc] += uint32_t(e.insn_length);
    if ((at.access_class & 0xFFFFFF00u) == sim_class_compressed)
        sim_ccomp_replayed(core, at.access_class & 0xFF, at.offset, d.word);
    return 0;
}

void sim_set_flow_target(sim_core& core, sim_address target, const uint8_t* opcode) {
    if (!opcode) return;
    const uint32_t pc = reg(core, rw::pc);
    if (pc != target.offset) {
        const uint32_t vector_part = target.offset & 0xFFFFE0FFu;
        if (vector_part == 0 || vector_part == 0xFFF00000u)
            sim_enter_vector(core, target.offset);
        else if (known(core, rw::pc) == sim_known)
            core.services.hooks.report_mismatch("unexpected change of flow", target.offset, pc);
    }
    set_reg(core, rw::pc, target.offset, sim_known);
    reg(core, rw::vle_mode) = (target.access_class & sim_class_vle) ? 1 : 0;
}

void sim_enter_vector(sim_core& core, uint32_t target) {
    sim_context& c = core.engine.ctx;
    c.reg[rw::srr0] = c.reg[rw::pc];
    c.known[rw::srr0] = c.known[rw::pc];
    const uint32_t msr = c.reg[rw::msr];
    c.reg[rw::srr1] = msr;
    c.known[rw::srr1] = c.known[rw::msr];
    c.reg[rw::msr] = (msr & 0xFFFB10CCu) | ((msr >> 16) & msr_le);
    c.known[rw::msr] |= 0x0004EF33u;
    if ((target & 0xFFFFFu) == 0x200) {
        c.reg[rw::msr] &= ~msr_me;
        c.known[rw::msr] |= msr_me;
    }
}

namespace {

// The exception entries by core family; each core's tables hold the one of
// its family (sim_vector_entry_for), chosen when they are built.

// Book E cores with IVORs (the SPE cores and the PPC440): the vector is
// IVPR's prefix and the IVOR register's offset.
template <bool HardwareVector>
int ivor_entry(sim_core& core, uint32_t, int ivor) {
    sim_context& c = core.engine.ctx;
    const uint32_t prefix = c.reg[rw::ivpr] & 0xFFFF0000u;
    if (HardwareVector && ivor == 4) {
        const uint32_t mcr = core.services.models.fetch32(core.services.models.context, 0xFFF48000u);
        if (mcr & 1) {  // HVEN: the interrupt controller supplies the vector
            const uint32_t iackr = core.services.models.fetch32(core.services.models.context, 0xFFF48010u);
            c.reg[rw::pc] = prefix | ((iackr << ((mcr & 0x20) ? 1 : 2)) & 0x1FF0u);
            drive_interrupt_line_low(core);
            return 0;
        }
    }
    const int spr = ivor < 32 ? 400 + ivor : 496 + ivor;
    c.reg[rw::pc] = prefix | (read_spr(core, spr) & 0xFFFCu);
    return 0;
}

// Cores with a vector prefix and fixed offsets.
int prefix_entry(sim_core& core, uint32_t offset, int) {
    sim_context& c = core.engine.ctx;
    c.reg[rw::pc] = (c.reg[rw::ivpr] & 0xFFFF0000u) | offset;
    return 0;
}

// Classic cores: the offset, moved to 0xFFF00000 by MSR[IP]; on MPC5xx
// cores with relocation the exception table may be relocated.
template <bool Relocation>
int classic_entry(sim_core& core, uint32_t offset, int) {
    sim_context& c = core.engine.ctx;
    uint32_t vector = offset;
    if (Relocation) {
        const uint32_t bbcmcr = read_spr(core, 560);
        if (bbcmcr & 0x1000) {  // ETRE: exception table relocation
            static constexpr uint32_t bases[4] = {0, 0x10000, 0x80000, 0x3FE000};
            vector = bases[(bbcmcr & 0xC0) >> 6];
            const uint32_t immr = read_spr(core, 638);
            vector += (immr >> 1) << 22;
            if (offset == 0x100) {
                vector += 8;
                if (immr & 0x200) vector |= 0xB0;
            } else if (offset == 0x500) {
                vector += 0x30;
            } else if (offset == 0x600) {
                vector += 0x28;
            } else {
                vector += offset >> 5;
            }
        }
    }
    if (c.reg[rw::msr] & msr_ip) vector += 0xFFF00000u;
    c.reg[rw::pc] = vector;
    return 0;
}

}  // namespace

sim_vector_fn sim_vector_entry_for(uint32_t cpu_flags) {
    if (cpu_flags & sim_cpu_spe) return (cpu_flags & sim_cpu_intc_hw_vector) ? ivor_entry<true> : ivor_entry<false>;
    if (cpu_flags & sim_cpu_booke_ivor) return ivor_entry<false>;
    if (cpu_flags & sim_cpu_booke_prefix) return prefix_entry;
    return (cpu_flags & sim_cpu_mpc5xx_reloc) ? classic_entry<true> : classic_entry<false>;
}

int sim_take_exception(sim_core& core, uint32_t offset, int ivor) {
    const int r = core.tables.take_exception(core, offset, ivor);
    if (!sim_debug_exception_entered(core, offset)) sim_debug_interrupt_taken(core);
    return r;
}

namespace {

// The outcome of a VLE branch (a 16-bit one in the word's upper half):
// se_bc tests a CR0 bit, e_bc/e_bcl a CR bit or CTR after its decrement;
// se_blr, se_bctr and their link forms always branch, as blr and bctr do.
int vle_branch_outcome(sim_core& core, uint32_t word, int length) {
    const sim_insn_desc* d = sim_vle_lookup(word, length);
    if (!d || !(d->flags & (sif_conditional | sif_indirect)) || (d->flags & sif_privileged)) return 0;
    if (d->flags & sif_indirect) return sim_branch_taken;
    if (length == 2) {
        const uint32_t bi = vle_bi16(word);
        if (!(known(core, rw::cr) & cr_bit(bi))) return 0;
        const bool set = (reg(core, rw::cr) & cr_bit(bi)) != 0;
        return set == (vle_bo16(word) != 0) ? sim_branch_taken : sim_branch_not_taken;
    }
    const uint32_t bo = vle_bo32(word), bi = vle_bi32(word);
    bool taken;
    if (bo & 2) {
        if (known(core, rw::ctr) != sim_known) return 0;
        taken = (reg(core, rw::ctr) - 1 != 0) == ((bo & 1) == 0);
    } else {
        if (!(known(core, rw::cr) & cr_bit(bi))) return 0;
        taken = ((reg(core, rw::cr) & cr_bit(bi)) != 0) == ((bo & 1) != 0);
    }
    return taken ? sim_branch_taken : sim_branch_not_taken;
}

}  // namespace

int sim_branch_outcome(sim_core& core, uint32_t, const uint8_t* opcode, uint32_t, int override_value) {
    if (override_value & 6) return override_value;
    if (!opcode) return 0;
    if (reg(core, rw::vle_mode)) {
        const sim_decoded v = sim_decode_bytes(opcode, true, core.services.cpu.little_endian);
        return vle_branch_outcome(core, v.word, v.length);
    }
    const uint32_t word = core.services.cpu.little_endian ? get_u32le(opcode) : get_u32be(opcode);
    const sim_insn_desc* d = sim_insn_lookup(core, word);
    if (!d || !(d->flags & sif_conditional)) return 0;
    const uint32_t bo = insn_rd(word), bi = insn_ra(word);
    const bool cr_known = (known(core, rw::cr) & cr_bit(bi)) != 0;
    const bool cr_value = (reg(core, rw::cr) & cr_bit(bi)) != 0;
    const bool cond = (bo & 0x10) || cr_value == ((bo & 0x08) != 0);
    const bool cond_decidable = (bo & 0x10) || cr_known;
    if (d->flags & sif_target_ctr) {
        if (!cond_decidable) return 0;
        return cond ? sim_branch_taken : sim_branch_not_taken;
    }
    const bool ctr_decidable = (bo & 0x04) || known(core, rw::ctr) == sim_known;
    if (!ctr_decidable || !cond_decidable) return 0;
    const bool ctr_ok = (bo & 0x04) || ((reg(core, rw::ctr) - 1 == 0) == ((bo & 0x02) != 0));
    return ctr_ok && cond ? sim_branch_taken : sim_branch_not_taken;
}

void sim_stop_illegal(sim_core& core) {
    core.services.models.stop(core.services.models.context);
    // The word is the debug status register of a core that carries its
    // family's debug unit (ICR, DBSR): there it holds only that unit's
    // causes, as on the family's core (the marker would read as another
    // cause, a checkstop on the MPC8xx).
    if (core.debug.family == sdf_none) reg(core, rw::stop_cause) = sim_stop_unimplemented;
}

void sim_stop(sim_core& core) {
    core.services.models.stop(core.services.models.context);
    reg(core, rw::pc) -= 4;
}

void sim_reset(sim_core& core) {
    sim_engine& e = core.engine;
    std::memset(&e.ctx, 0, sizeof e.ctx);
    const uint32_t flags = core.services.cpu.flags;
    e.ctx.reg[rw::pc] = (flags & (sim_cpu_spe | sim_cpu_booke_prefix)) ? 0xFFFFFFFCu : 0x100u;
    e.ctx.reg[rw::dec] = 0xFFFFFFFFu;
    e.ctx.reg[rw::pvr] = core.services.cpu.pvr;
    // The PPC440's reset leaves the boot page mapped for its fetches.
    if (core.cache.family == scf_440) {
        sim_tlb440& t = core.cache.tlb;
        t.boot_page = true;
        // Code found through the entries before the reset is found again.
        t.code_cache.valid = t.part_cache.valid = false;
        ++t.generation;
    }
    sim_ccomp_reset(core);
    e.interrupt_vector = 0;
}

}  // namespace ksx
