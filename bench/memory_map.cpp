// The memory map's lookup beside std::upper_bound on the same 1,000 blocks:
// random addresses (the binary search), repeated addresses in one block
// (the one-entry cache) and addresses walking from block to block (the
// cursor). Goals: the search within 1.5x of upper_bound, cache and cursor
// at least 3x faster than it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "data/memory_map.h"

namespace {

using namespace ksx;

constexpr int block_count = 1000;

struct bench_map {
    memory_map map;
    std::vector<uint32_t> firsts;
    std::vector<uint32_t> random_addresses, walking_addresses;
    bench_map() {
        std::mt19937 rng(7);
        for (int i = 0; i < block_count; ++i) firsts.push_back(uint32_t(i) * 0x400000u);
        for (int i = 0; i < block_count; ++i) {
            map_block b;
            b.first = firsts[size_t(i)];
            b.last = i + 1 < block_count ? firsts[size_t(i) + 1] - 1 : 0xFFFFFFFFu;
            b.first_class = b.last_class = map_class_reset;
            b.attributes = uint32_t(i);
            map_add_block(map, b);
        }
        map_rebuild_index(map);
        std::uniform_int_distribution<uint32_t> any;
        for (int i = 0; i < 4096; ++i) random_addresses.push_back(any(rng));
        // Each next address lies in the next block.
        for (int i = 0; i < 4096; ++i) walking_addresses.push_back(uint32_t(i % block_count) * 0x400000u + 0x10);
    }
};

bench_map& fixture() {
    static bench_map m;
    return m;
}

address_value data_address(uint32_t offset) {
    address_value a{};
    a.offset = offset;
    a.mode = 0x21100000;
    return a;
}

void upper_bound_random(benchmark::State& state) {
    bench_map& m = fixture();
    size_t i = 0;
    for (auto _ : state) {
        const uint32_t off = m.random_addresses[i++ & 4095];
        auto it = std::upper_bound(m.firsts.begin(), m.firsts.end(), off);
        benchmark::DoNotOptimize(it);
    }
}

void map_search_random(benchmark::State& state) {
    bench_map& m = fixture();
    size_t i = 0;
    uint32_t left = 0;
    for (auto _ : state) {
        // Alternating classes: neither the cache nor the cursor answers.
        address_value a = data_address(m.random_addresses[i++ & 4095]);
        m.map.cache.cls = 0xFFFFFFFFu;
        m.map.cursor_index = -1;
        benchmark::DoNotOptimize(map_lookup_block(m.map, a, &left, nullptr));
    }
}

void map_cache_repeated(benchmark::State& state) {
    bench_map& m = fixture();
    uint32_t left = 0, k = 0;
    for (auto _ : state) {
        address_value a = data_address(0x12345678 + (k++ & 0xFF));
        benchmark::DoNotOptimize(map_lookup_block(m.map, a, &left, nullptr));
    }
}

void map_cursor_walking(benchmark::State& state) {
    bench_map& m = fixture();
    size_t i = 0;
    uint32_t left = 0;
    for (auto _ : state) {
        address_value a = data_address(m.walking_addresses[i++ & 4095]);
        benchmark::DoNotOptimize(map_lookup_block(m.map, a, &left, nullptr));
    }
}

BENCHMARK(upper_bound_random)->Iterations(10000000);
BENCHMARK(map_search_random)->Iterations(10000000);
BENCHMARK(map_cache_repeated)->Iterations(10000000);
BENCHMARK(map_cursor_walking)->Iterations(10000000);

}  // namespace
