// Lookups by address and by name on a large program: the symbol, the
// function and the line at random and at ascending addresses, and
// references resolved by name. The program is the ELF file named by
// KSX_SYMBOL_ELF, brought in as a user would: Data.LOAD.Elf (with /NOCODE)
// in a fresh headless system, then sYmbol.GENLINES's step, all before the
// timing, and so are the first lookups of each kind, which build the
// tables' search keys (their time is printed). bench/symbol_lookup.py
// makes the file with tools/gen_big_elf.py --lines and runs addr2line and
// gdb on it. Each iteration is one lookup, so the time per iteration is
// the time per lookup.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "app/system_modules.h"
#include "app/system_record.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symref.h"
#include "ui/headless/headless_side.h"

namespace {

using namespace ksx;

constexpr uint32_t program_class = 0x11100000;
constexpr size_t lookups = 1 << 20;

struct loaded_program {
    symdb_state* st = nullptr;
    std::vector<uint32_t> random, ascending;
    std::vector<std::string> names;
    std::string error;
};

const loaded_program& program() {
    static const loaded_program p = [] {
        loaded_program p;
        const char* path = std::getenv("KSX_SYMBOL_ELF");
        if (!path) {
            p.error = "KSX_SYMBOL_ELF names no file";
            return p;
        }
        std::istringstream input(std::string("SYStem.Up\nData.LOAD.Elf \"") + path + "\" /NOCODE\n");
        system_modules_reset();
        headless_side_state& h = headless();
        h.options.keys = true;
        h.input = &input;
        h.out = &std::cerr;
        const screen_side side{headless_screen_driver, headless_sound_driver, headless_install_hooks};
        if (program_main({"bench_symbol_lookup"}, side) != 0) {
            p.error = "the load failed";
            return p;
        }
        p.st = &system_symbols();
        // Every file's lines read now, not by the first timed lookup.
        lines_generate_all(*p.st);
        const symtab_table& functions = p.st->tables.functions;
        uint32_t lo = 0xFFFFFFFFu, hi = 0;
        for (uint32_t i = 0; i < functions.count; ++i) {
            const auto* f = functions.at<symdb_function_range>(i);
            lo = std::min(lo, f->start);
            hi = std::max(hi, f->end);
            const std::string name(f->name, f->name_length);
            if (p.names.size() < lookups && name.find_first_of("\\`:") == std::string::npos) p.names.push_back(name);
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
        // The first lookup of each kind after a load builds the search keys
        // of its table (the start keys, the names' keys and hash): a cost
        // paid once per change of the tables, printed here and kept out of
        // the per-lookup times.
        const auto t0 = std::chrono::steady_clock::now();
        find_symbol_at_address(*p.st, lo, program_class);
        find_function_at_address(*p.st, lo, program_class);
        find_line_at_address(*p.st, lo, program_class);
        const auto t1 = std::chrono::steady_clock::now();
        if (!p.names.empty()) resolve_symbol_reference(*p.st, p.names[0].c_str());
        const auto t2 = std::chrono::steady_clock::now();
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::cerr << "first lookups (keys built): by address " << ms(t1 - t0) << " ms, by name " << ms(t2 - t1)
                  << " ms\n";
        std::cerr << "loaded: " << p.st->tables.statics.count << " symbols, " << functions.count << " functions, "
                  << p.st->tables.lines.count << " line records\n";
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
