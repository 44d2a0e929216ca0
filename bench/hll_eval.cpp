// Evaluation of one parsed expression tree, kept in its context between
// evaluations (hll_evaluate_text_cached, as the Var windows refresh it):
// 100,000 evaluations per iteration of a tree of integer operators, casts,
// a conditional and a comparison over constants. Reports evaluations per
// second; the parse happens once, before the timed loop.
#include <benchmark/benchmark.h>

#include <memory>

#include "hll/hll_context.h"
#include "hll/hll_state.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"

namespace {

constexpr int evaluations = 100000;
constexpr const char* text = "((7*6)+(100>>2))*3-(1<<4)%5+(300&0xFF)+(short)-1+(2>1?40:50)-(int)2.5";

void cached_tree(benchmark::State& state) {
    auto h = std::make_unique<ksx::hll_state>();
    h->language_override = &ksx::hll_powerpc_c_language();
    if (!ksx::hll_init_context(*h) || !ksx::hll_set_text(*h, text)) {
        state.SkipWithError("no context");
        return;
    }
    int64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < evaluations; ++i) sum += ksx::hll_value_as_int64(*h, ksx::hll_evaluate_text_cached(*h));
    }
    benchmark::DoNotOptimize(sum);
    if (sum / (int64_t(state.iterations()) * evaluations) != 281) state.SkipWithError("wrong value");
    state.SetItemsProcessed(int64_t(state.iterations()) * evaluations);
    ksx::hll_reset_context(*h);
}
BENCHMARK(cached_tree)->Unit(benchmark::kMillisecond);

}  // namespace
