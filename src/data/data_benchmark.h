// Data.BENCHMARK: memory and cache performance measured with a benchmark
// routine the user placed in target memory. Each timed run writes a
// 32-byte command block into the routine's data area, runs the routine as
// a target routine until it stops on its return point, reads the block
// back and takes the run-time clock's difference. From many such runs the
// command computes transfer rates, access latencies, the peak instruction
// rate and a dhrystone rate per memory level, and shows them in a window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "expr/expr_result.h"

namespace ksx {

struct data_state;
struct debugger_state;

// The command block (32-bit words in the target's byte order).
inline constexpr uint32_t bench_block_buffer = 0;
inline constexpr uint32_t bench_block_size = 8;  // on return: instructions per 1024 bytes
inline constexpr uint32_t bench_block_code = 12;
inline constexpr uint32_t bench_block_count = 16;
inline constexpr uint32_t bench_block_param = 20;
inline constexpr uint32_t bench_block_param2 = 28;
inline constexpr uint32_t bench_block_length = 32;

// Test codes; code + 1 is the reference run of a test (half the work).
enum bench_code : uint32_t {
    bench_read = 1,
    bench_write = 3,
    bench_copy = 5,
    bench_random_read = 7,
    bench_random_write = 9,
    bench_random_copy = 11,
    bench_far_latency = 13,
    bench_far_reference = 14,
    bench_near_latency = 15,
    bench_near_reference = 16,
    bench_icache = 257,
    bench_dhrystone = 512,
    bench_lib_write = 771,
    bench_lib_copy = 773,
};

inline constexpr int64_t bench_units_per_second = 12800000000;
inline constexpr uint32_t bench_code_area = 16384;
inline constexpr uint32_t bench_min_code_range = 16377;
inline constexpr uint32_t bench_data_skip = 256;
inline constexpr uint32_t bench_stack = 256;
inline constexpr uint32_t bench_poll_ms = 1000;
inline constexpr uint32_t bench_run_limit_s = 60;

// Values of a cell.
inline constexpr int64_t bench_none = -2;            // "    -       "
inline constexpr int64_t bench_undetermined = -1;    // "   n.d.     "

enum bench_level : int { bl_ic = 0, bl_dc, bl_l2, bl_l3, bl_mem, bench_level_count };
// The transfer columns.
enum bench_test : int {
    bt_read = 0,
    bt_write,
    bt_lib_write,
    bt_copy,
    bt_lib_copy,
    bt_random_read,
    bt_random_write,
    bt_random_copy,
    bench_test_count
};

struct bench_row {
    uint32_t cache_size = 0;
    uint32_t test_size = 0;
    int64_t rates[bench_test_count];   // bytes per second, or accesses per second for the random tests
    int64_t latency_near = bench_none;  // picoseconds
    int64_t latency_far = bench_none;
    bool highlight[bench_test_count + 2] = {};
    bench_row() {
        for (int64_t& r : rates) r = bench_none;
    }
};

struct bench_result {
    bench_row rows[bench_level_count];
    uint32_t max_size = 0;
    int64_t peak_mips = bench_none;       // thousandths
    int64_t dhrystone_mips = bench_none;  // thousandths
    int64_t dhrystones = bench_none;      // per second
    int64_t tolerance = bench_none;       // thousandths of a percent
};

// What a run needs of the register views: the routine's registers set up
// once (saving the target's), its entry registers set again before every
// run, and the saved registers written back at the end.
struct bench_routine_services {
    void (*setup)(debugger_state& d, uint32_t entry, uint32_t return_address, uint32_t work_area,
                  uint32_t area_size, uint32_t extra_size);
    void (*set_entry)(debugger_state& d);
    void (*restore)(debugger_state& d);
};
void bench_routine_pc_only(debugger_state& d, uint32_t entry, uint32_t return_address, uint32_t work_area,
                           uint32_t area_size, uint32_t extra_size);
void bench_routine_entry_again(debugger_state& d);
void bench_routine_no_restore(debugger_state& d);
inline constexpr bench_routine_services default_bench_routine_services{
    bench_routine_pc_only, bench_routine_entry_again, bench_routine_no_restore};

struct benchmark_state {
    bench_routine_services services = default_bench_routine_services;
    bench_result last;
    bool has_result = false;
    bool active = false;
    uint32_t entry = 0;  // the routine's entry (for the default set_entry)
};

// `benchmark_active`: 1 while a benchmark runs.
int benchmark_active(const data_state& st);

// Data.BENCHMARK.
void data_benchmark_command(data_state& st, const cmd_call& call);

// The window's text: the header, the five rows and the summary lines.
std::vector<std::string> bench_window_lines(const bench_result& r);
// One cell of the table (12 characters): a transfer rate, a random-access
// rate, a latency.
std::string bench_rate_cell(int64_t bytes_per_second);
std::string bench_random_cell(int64_t per_second);
std::string bench_latency_cell(int64_t picoseconds);

// The rate of a test from its timed run T and reference run R over size
// bytes and count repetitions; -1 when it cannot be determined.
int64_t bench_rate(uint64_t size, uint64_t count, int64_t t, int64_t r);

}  // namespace ksx
