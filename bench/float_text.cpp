// Decimal text to fp_value and back, side by side with the C library's
// strtod and snprintf("%.15g") on the same numbers: 4,096 decimal texts of
// 1 to 15 significant digits with exponents from -40 to 40, and the values
// they stand for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/float_text.h"
#include "base/softfloat.h"

namespace {

// The three vectors run in parallel: index i is the same number as text, fp_value and double, so
// both sides of a comparison get the same input in the same order.
struct number_set {
    std::vector<std::string> texts;
    std::vector<ksx::fp_value> values;
    std::vector<double> doubles;
    number_set() {
        std::mt19937_64 rng(2024);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        for (int i = 0; i < 4096; ++i) {
            std::string t = pick(0, 3) == 0 ? "-" : "";
            const int digits = pick(1, 15);
            // Ranges from 0 to digits: 0 puts the point before the first digit, and digits leaves
            // it out, since d stops one short. With digits 3 and point 1 a text looks like
            // 4.07e-12.
            const int point = pick(0, digits);
            for (int d = 0; d < digits; ++d) {
                if (d == point) t += '.';
                // No leading zero, so the first digit drawn already counts as significant.
                t += char('0' + (d == 0 ? pick(1, 9) : pick(0, 9)));
            }
            t += 'e';
            t += std::to_string(pick(-40, 40));
            ksx::fp_value v;
            ksx::float_parse_decimal(t.c_str(), &v, nullptr);
            texts.push_back(t);
            values.push_back(v);
            doubles.push_back(std::strtod(t.c_str(), nullptr));
        }
    }
};

const number_set& numbers() {
    // Built on the first call, which each benchmark makes before its timed loop, so filling the
    // set is not timed.
    static const number_set s;
    return s;
}

void text_to_fp_value(benchmark::State& state) {
    const auto& n = numbers();
    size_t i = 0;
    for (auto _ : state) {
        ksx::fp_value v;
        benchmark::DoNotOptimize(ksx::float_parse_decimal(n.texts[i].c_str(), &v, nullptr));
        // Keeps the parsed value as well as the return value, so the writes to v can't be
        // optimized away.
        benchmark::DoNotOptimize(v);
        // Wraps after the last number. Every timed loop here has this same step, so it weighs on
        // both sides of a comparison.
        i = (i + 1) % n.texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(text_to_fp_value);

void text_to_double_strtod(benchmark::State& state) {
    const auto& n = numbers();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::strtod(n.texts[i].c_str(), nullptr));
        i = (i + 1) % n.texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(text_to_double_strtod);

void fp_value_to_text(benchmark::State& state) {
    const auto& n = numbers();
    size_t i = 0;
    char buf[ksx::float_text_max];
    for (auto _ : state) {
        benchmark::DoNotOptimize(ksx::format_float(buf, n.values[i], 15, 0));
        // Makes the characters in buf count as used; the line above keeps only the return value.
        benchmark::ClobberMemory();
        i = (i + 1) % n.values.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(fp_value_to_text);

void double_to_text_snprintf(benchmark::State& state) {
    const auto& n = numbers();
    size_t i = 0;
    // The longest %.15g text is 22 characters (sign, 15 digits, point, e, sign, three exponent
    // digits), so 32 leaves room for the terminator.
    char buf[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.15g", n.doubles[i]));
        benchmark::ClobberMemory();
        i = (i + 1) % n.doubles.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(double_to_text_snprintf);

// The round trip of a value through its 15-digit text, both ways.
void fp_value_round_trip(benchmark::State& state) {
    const auto& n = numbers();
    size_t i = 0;
    char buf[ksx::float_text_max];
    for (auto _ : state) {
        // Needs no guard of its own, because the parse below reads buf.
        ksx::format_float(buf, n.values[i], 15, -1);
        ksx::fp_value v;
        benchmark::DoNotOptimize(ksx::float_parse_decimal(buf, &v, nullptr));
        benchmark::DoNotOptimize(v);
        i = (i + 1) % n.values.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(fp_value_round_trip);

void double_round_trip_libc(benchmark::State& state) {
    const auto& n = numbers();
    size_t i = 0;
    char buf[32];
    for (auto _ : state) {
        // The inputs have at most 15 significant digits, which a double preserves, so strtod gets
        // back the same double.
        std::snprintf(buf, sizeof buf, "%.15g", n.doubles[i]);
        benchmark::DoNotOptimize(std::strtod(buf, nullptr));
        i = (i + 1) % n.doubles.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(double_round_trip_libc);

}  // namespace
