// Draws of the dump window over a target of 16 MB: a window on a 16 MB range
// beside one on a 4 KB range (goal: within 20 % of each other, a draw reads
// only the lines on screen), and a screen of 8,184 bytes (33 lines of 248
// characters; goal: under 2 ms). The target answers memory reads from a
// host buffer, so the time is the dump's own plus the memory layer's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "app/system_modules.h"
#include "core/screen_state.h"
#include "data/data_dump.h"
#include "data/data_state.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "screen/window.h"

namespace {

using namespace ksx;

constexpr uint32_t target_size = 16u << 20;

struct bench_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(target_size);
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<bench_target*>(self);
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r) & (target_size - 1), n = link_length(r);
        if (link_request_code(r) == link_code_read_memory) {
            std::memcpy(link_data(r), t.bytes.data() + a, n);
            return int(link_field::data + n);
        }
        return 16;
    }
};

struct bench_system {
    bench_target target;
    debugger_state d;
    data_state st;
    bench_system() {
        system_modules_reset();
        screen().buffer_lines = 34;  // 32 lines below the header: 33 drawn
        debugger_state_reset(d);
        request_ring_allocate(d, 1);
        d.backend.flags = bf_gdb;
        d.backend.installed = {bench_target::handle, &target, nullptr, "bench"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        data_state_reset(st);
        for (uint32_t i = 0; i < target_size; ++i) target.bytes[i] = uint8_t(i * 13 + (i >> 8));
    }
    window_record* open(uint32_t first, uint32_t last, int width, int units) {
        dump_options o;
        dump_options_reset(st.dump, 0, o);
        o.width_index = width;
        o.requested_units = units;
        address_value start{}, end{};
        start.offset = first;
        start.mode = end.mode = 0x21100000;
        end.offset = last;
        return dump_window_open(st, d, dump_data, o, &start, &end, nullptr);
    }
};

bench_system& sys() {
    static bench_system s;
    return s;
}

void draw_loop(benchmark::State& state, window_record* w) {
    for (auto _ : state) {
        windows().current = w;
        w->update_flags |= wu_redraw;
        benchmark::DoNotOptimize(dump_draw(w));
    }
    win_close(w);
}

void dump_range_16m(benchmark::State& state) { draw_loop(state, sys().open(0, target_size - 1, dw_long, 4)); }
void dump_range_4k(benchmark::State& state) { draw_loop(state, sys().open(0, 0xFFF, dw_long, 4)); }
void dump_screen_8k(benchmark::State& state) {
    window_record* w = sys().open(0, target_size - 1, dw_none, 248);
    w->view.height = 33;  // as the screen side sizes it: 32 lines shown, 33 drawn
    w->view.fixed_lines_shown = 1;
    state.counters["bytes"] = double(dump_state_of(w)->bytes_per_line * (w->visible_rows() + 1));
    draw_loop(state, w);
}

BENCHMARK(dump_range_16m)->Unit(benchmark::kMicrosecond);
BENCHMARK(dump_range_4k)->Unit(benchmark::kMicrosecond);
BENCHMARK(dump_screen_8k)->Unit(benchmark::kMicrosecond);

}  // namespace
