// Lookups by address and by name on a large program: the symbol, the
// function and the line at random and at ascending addresses, and
// references resolved by name. The program comes as a row file
// (tests/support/symbol_feeder.h) named by KSX_SYMBOL_ROWS;
// bench/symbol_lookup.py makes one from tools/gen_big_elf.py --lines and
// runs addr2line and gdb on the same file. Each iteration is one lookup, so
// the time per iteration is the time per lookup.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/symbol_feeder.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"
#include "symbols/symref.h"

namespace {

using namespace ksx;

constexpr uint32_t program_class = 0x11100000;
constexpr size_t lookups = 1 << 20;

struct loaded_program {
    std::unique_ptr<symdb_state> st;
    std::vector<uint32_t> random, ascending;
    std::vector<std::string> names;
    std::string error;
};

const loaded_program& program() {
    static const loaded_program p = [] {
        loaded_program p;
        const char* path = std::getenv("KSX_SYMBOL_ROWS");
        if (!path) {
            p.error = "KSX_SYMBOL_ROWS names no row file";
            return p;
        }
        const auto programs = testing_support::read_feed_file(path);
        if (programs.empty()) {
            p.error = "the row file holds no program";
            return p;
        }
        p.st = std::make_unique<symdb_state>();
        testing_support::feed_program_rows(*p.st, programs[0]);
        uint32_t lo = 0xFFFFFFFFu, hi = 0;
        for (const auto& s : programs[0].symbols) {
            if (s.f[4] != "F") continue;
            lo = std::min(lo, s.hex(2));
            hi = std::max(hi, s.hex(3));
            if (p.names.size() < lookups && s.f[1].find_first_of("\\`:") == std::string::npos) p.names.push_back(s.f[1]);
        }
        if (lo > hi) {
            p.error = "the program has no functions";
            return p;
        }
        std::mt19937 rng(130);
        std::uniform_int_distribution<uint32_t> any(lo, hi);
        for (size_t i = 0; i < lookups; ++i) p.random.push_back(any(rng));
        p.ascending = p.random;
        std::sort(p.ascending.begin(), p.ascending.end());
        std::shuffle(p.names.begin(), p.names.end(), rng);
        return p;
    }();
    return p;
}

template <typename Lookup>
void run_lookups(benchmark::State& state, const std::vector<uint32_t> loaded_program::*which, Lookup lookup) {
    const loaded_program& p = program();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    const std::vector<uint32_t>& addresses = p.*which;
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += lookup(*p.st, addresses[i]) != nullptr;
        if (++i == addresses.size()) i = 0;
    }
    state.counters["found"] = benchmark::Counter(double(found) / double(state.iterations()));
}

auto symbol_at = [](symdb_state& st, uint32_t a) -> const void* { return find_symbol_at_address(st, a, program_class); };
auto function_at = [](symdb_state& st, uint32_t a) -> const void* { return find_function_at_address(st, a, program_class); };
auto line_at = [](symdb_state& st, uint32_t a) -> const void* { return find_line_at_address(st, a, program_class); };

void BM_SymbolRandom(benchmark::State& s) { run_lookups(s, &loaded_program::random, symbol_at); }
void BM_SymbolAscending(benchmark::State& s) { run_lookups(s, &loaded_program::ascending, symbol_at); }
void BM_FunctionRandom(benchmark::State& s) { run_lookups(s, &loaded_program::random, function_at); }
void BM_FunctionAscending(benchmark::State& s) { run_lookups(s, &loaded_program::ascending, function_at); }
void BM_LineRandom(benchmark::State& s) { run_lookups(s, &loaded_program::random, line_at); }
void BM_LineAscending(benchmark::State& s) { run_lookups(s, &loaded_program::ascending, line_at); }

void BM_NameLookup(benchmark::State& state) {
    const loaded_program& p = program();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    if (p.names.empty()) return state.SkipWithError("no names");
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += resolve_symbol_reference(*p.st, p.names[i].c_str()) != nullptr;
        if (++i == p.names.size()) i = 0;
    }
    state.counters["found"] = benchmark::Counter(double(found) / double(state.iterations()));
}

BENCHMARK(BM_SymbolRandom)->Iterations(lookups);
BENCHMARK(BM_SymbolAscending)->Iterations(lookups);
BENCHMARK(BM_FunctionRandom)->Iterations(lookups);
BENCHMARK(BM_FunctionAscending)->Iterations(lookups);
BENCHMARK(BM_LineRandom)->Iterations(lookups);
BENCHMARK(BM_LineAscending)->Iterations(lookups);
BENCHMARK(BM_NameLookup)->Iterations(lookups);

}  // namespace
