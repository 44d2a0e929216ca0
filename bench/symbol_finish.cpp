// The load finish of the symbol database on a large program: the merges,
// sorts and the names table after a loader has built the program's lists.
// The program comes as a row file (tests/support/symbol_feeder.h) named by
// KSX_SYMBOL_ROWS; bench/symbol_finish.py makes one from the 1 M-symbol
// file of tools/gen_big_elf.py and sets it, and runs nm on the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "../tests/support/symbol_feeder.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_state.h"

namespace {

using namespace ksx;

void BM_SymbolFinish(benchmark::State& state) {
    const char* path = std::getenv("KSX_SYMBOL_ROWS");
    if (!path) {
        state.SkipWithError("KSX_SYMBOL_ROWS names no row file");
        return;
    }
    static const auto programs = testing_support::read_feed_file(path);
    if (programs.empty()) {
        state.SkipWithError("the row file holds no program");
        return;
    }
    testing_support::feed_options open;
    open.finish = false;
    size_t symbols = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto st = std::make_unique<symdb_state>();
        testing_support::feed_program_rows(*st, programs[0], open);
        state.ResumeTiming();
        symdb_set_sorting(*st, true);
        symdb_finish_load(*st);
        state.PauseTiming();
        symbols = st->tables.statics.count;
        st.reset();
        state.ResumeTiming();
    }
    state.counters["symbols"] = double(symbols);
}
BENCHMARK(BM_SymbolFinish)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
