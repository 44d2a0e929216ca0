// Type staging on a large synthetic program: 1 M staged types in units of
// 10,000 (as a DWARF reader stages one compilation unit), half of them
// repeating types of an earlier unit (the duplicates the type hash finds),
// structs with four members, pointers to them and forward (indirect)
// references resolved before each commit. Prints the time per staged type
// and the peak memory of the process; the baseline for the DWARF readers.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "symbols/symdb_build.h"
#include "symbols/symdb_state.h"
#include "symbols/type_stage.h"

namespace {

using namespace ksx;

constexpr int unit_types = 10000;
constexpr int units = 100;

symdb_type header(uint8_t code, int32_t size, void* base = nullptr, int32_t count = 0, uint8_t flags = 0) {
    symdb_type h{};
    h.code = code;
    h.size = size;
    h.base = base;
    h.count = count;
    h.flags = flags;
    return h;
}

// One unit: per group of five records a struct with four members, a
// pointer to it, an indirect record naming the struct, a typedef-like
// indirect chain of two, and an array of the struct. Units with an odd
// number repeat the names (and so the types) of the unit before them.
void stage_unit(symdb_state& st, int unit, symdb_type* int_type) {
    const int family = unit - (unit % 2);
    char name[48];
    for (int g = 0; g < unit_types / 5; ++g) {
        auto* m = static_cast<symdb_member*>(type_stage_alloc(st, 4 * sizeof(symdb_member)));
        static const char* const member_names[] = {"first", "second", "third", "fourth"};
        for (int i = 0; i < 4; ++i) {
            m[i] = {};
            m[i].bit_offset = uint32_t(32 * i);
            m[i].name = member_names[i];
            m[i].name_length = uint16_t(std::strlen(member_names[i]));
            m[i].type = int_type;
        }
        const int n = std::snprintf(name, sizeof name, "s_%d_%d", family, g);
        symdb_type* s = type_stage_add(st, header(symt_struct, 16, m, 4, symtf_named), name, n);
        type_stage_add(st, header(symt_pointer, 4, s), "", 0);
        symdb_type* fwd = type_stage_add(st, header(symt_indirect, 0, s), "", 0);
        type_stage_add(st, header(symt_indirect, 0, fwd), name, n);
        auto* a = static_cast<symdb_array_body*>(type_stage_alloc(st, symdb_array_body_size));
        *a = {0, 7, s, nullptr, 0, 0, 0};
        type_stage_add(st, header(symt_array, 128, a), "", 0);
    }
}

void BM_TypeStaging(benchmark::State& state) {
    size_t types = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto st = std::make_unique<symdb_state>();
        st->load.type_max = unit_types + 16;
        symdb_new_program(*st);
        symdb_type* int_type = symdb_add_type(*st, header(8, 4, nullptr, 0, symtf_named), "int", 3);
        state.ResumeTiming();
        // The expected count is the size of the debug information, as the
        // loaders pass it: about 60 bytes of DWARF per type here.
        type_hash_create(*st, uint64_t(unit_types) * units * 60, type_hash_structure);
        type_stage_create(*st);
        for (int u = 0; u < units; ++u) {
            type_stage_reset(*st);
            stage_unit(*st, u, int_type);
            type_stage_resolve_forwards(*st);
            type_stage_commit(*st);
            types += st->load_tables.stage.count;
        }
        type_stage_release(*st);
        state.PauseTiming();
        state.counters["overflows"] = double(st->load_tables.overflows);
        state.ResumeTiming();
        type_hash_release(*st);
        state.PauseTiming();
        state.counters["committed"] = double(st->build.current->types.count);
        st.reset();
        state.ResumeTiming();
    }
    state.counters["time_per_type"] =
        benchmark::Counter(double(types), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_TypeStaging)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
