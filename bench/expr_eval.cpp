// Evaluating a line of mixed expressions as a command handler reads it:
// each item through par_expect, which parses it twice (the syntax check,
// then the interpretation). Reports evaluations per second, and the same
// line interpreted directly (switch 0x200) to show what the check costs.
#include <benchmark/benchmark.h>

#include <cstring>

#include "cli/interp.h"
#include "expr/evaluator.h"
#include "expr/par_expect.h"
#include "expr/par_scanner.h"

namespace {

// Integers of every radix, floats, strings, characters, ranges, bit masks
// and times, with operators of most levels.
constexpr const char* line =
    "0x10+10.*3-(7%4)<<2 \"abc\"+'d' 1.5*2.0-0.25 5==(1--9) 0x15==0x1x 1.5ms==1500us "
    "((1--5)||(7--9))&&(3--8) ~0y1010^0xFF|'a' -(3*4)/5>=-3 \"ab\"<\"b\" (2s--3s)<=4s "
    "1<<64 !(5)!=(0--4) 0x1x0&0y10x01 10/4.0";

int count_items() {
    int n = 1;
    for (const char* p = line; *p; ++p) n += *p == ' ';
    return n;
}

void evaluate_line(benchmark::State& state, uint32_t switches) {
    ksx::interp_reset();
    ksx::cmd_radix_mode() = ksx::radix_decimal;
    ksx::interp_state& ip = ksx::interp();
    std::strcpy(ip.buffer, line);
    ip.execute_mode = ksx::exec_run;
    const int items = count_items();
    for (auto _ : state) {
        ip.scan = 0;
        for (int i = 0; i < items; ++i) benchmark::DoNotOptimize(ksx::par_expect(ksx::pe_any_or_none, switches));
        if (ip.buffer[ip.scan] != 0) state.SkipWithError("the line was not read to its end");
    }
    state.counters["evaluations/s"] = benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void both_passes(benchmark::State& state) { evaluate_line(state, ksx::sw_consume_end); }
void interpretation_only(benchmark::State& state) {
    evaluate_line(state, ksx::sw_consume_end | ksx::sw_interpret_only);
}

}  // namespace

BENCHMARK(both_passes);
BENCHMARK(interpretation_only);
