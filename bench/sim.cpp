// Simulator speed inside the process: the free-running loop of the debugger
// back-end (sim_run on the simulated bus) and the replay entry
// (sim_step_instruction with the bytes given), on the integer loop of
// bench/programs/sim_loop.S encoded here so no cross compiler is needed.
#include <benchmark/benchmark.h>

#include <cstring>

#include "base/bytes.h"
#include "sim/sim_context.h"
#include "sim/sim_core.h"
#include "sim/sim_insn.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_bus.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace {

using namespace ksx;

constexpr uint32_t base = 0x10000000;

// The loop body of sim_loop.S (13 instructions), with r4 counting down.
constexpr uint32_t loop[] = {
    0x5466283E,  // rlwinm r6,r3,5,0,31
    0x68C65A5A,  // xori r6,r6,0x5a5a
    0x3CA50001,  // addis r5,r5,1
    0x50C56926,  // rlwimi r5,r6,13,4,19
    0x5CC3287C,  // rlwnm r3,r6,r5,1,30
    0x3063FFF9,  // addic r3,r3,-7
    0x1CE3FFFD,  // mulli r7,r3,-3
    0x21071234,  // subfic r8,r7,0x1234
    0x2C880000,  // cmpwi cr1,r8,0
    0x41840008,  // blt cr1,+8
    0x39290001,  // addi r9,r9,1
    0x3484FFFF,  // addic. r4,r4,-1
    0x4082FFD0,  // bne -48
};
constexpr int loop_words = sizeof loop / sizeof loop[0];

void set_up(simul_instance& target) {
    sim_services_reset();
    sim_engine_reset();
    sim_install_model_services(simul_sim_services(target));
    for (int i = 0; i < loop_words; ++i) {
        uint8_t b[4];
        put_u32be(b, loop[i]);
        simul_block_write(target, b, 0, base + 4 * uint32_t(i), 4, 4);
    }
    sim_context c;
    std::memset(&c, 0, sizeof c);
    for (uint32_t& k : c.known) k = sim_known;
    c.reg[rw::pc] = base;
    c.reg[3] = 0x9E3779B9;
    c.reg[4] = 0x7FFFFFFF;  // never runs out within a benchmark
    sim_context_install(c, simul_sim_read, simul_sim_write);
    sim_selected_core().services.models.start(sim_selected_core().services.models.context);
}

void sim_run_loop(benchmark::State& state) {
    simul_instance target;
    set_up(target);
    const int slice = int(state.range(0));
    for (auto _ : state) {
        *sim_selected_core().services.models.run_state = sim_run_running;
        sim_run(slice);
    }
    benchmark::DoNotOptimize(sim_selected_core().engine.ctx.reg[3]);
    state.SetItemsProcessed(int64_t(state.iterations()) * slice);
    sim_services_reset();
}
BENCHMARK(sim_run_loop)->Arg(100)->Arg(1 << 16);

void sim_step_replay(benchmark::State& state) {
    simul_instance target;
    set_up(target);
    uint8_t bytes[loop_words][4];
    for (int i = 0; i < loop_words; ++i) put_u32be(bytes[i], loop[i]);
    for (auto _ : state) {
        const uint32_t pc = sim_selected_core().engine.ctx.reg[rw::pc];
        const int i = int((pc - base) / 4);
        sim_step_instruction({pc, sim_class_program}, bytes[i], 4);
    }
    benchmark::DoNotOptimize(sim_selected_core().engine.ctx.reg[3]);
    state.SetItemsProcessed(int64_t(state.iterations()));
    sim_services_reset();
}
BENCHMARK(sim_step_replay);

}  // namespace
