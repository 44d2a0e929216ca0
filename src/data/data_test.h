// Data.Test: the memory test. Toggle inverts every block and restores it;
// Prime, RANDOM and PRANDOM write a pattern over the ranges and read it
// back, writes and reads issued as asynchronous requests and the reads
// checked in their completions through a ring of the outstanding reads. A
// failing unit is reported as "fail <expected>/<read> at <address>" at the
// access width and becomes the tracking and last address. PERFTEST measures
// the link's transfer rates with the same asynchronous writes.
#pragma once
#include <cstdint>
#include <vector>

#include "core/command_table.h"
#include "data/range_access.h"

namespace ksx {

struct data_state;
struct debugger_state;

enum test_mode : int { test_toggle = 0, test_prime = 1, test_random = 2, test_prandom = 3 };

struct test_settings {
    int mode = test_toggle;
    int64_t repeat = 1;  // -1 endless
    bool read_only = false, write_only = false, no_break = false;
    int width = 0;       // 0 the layer's choice, else 1, 2, 3, 4, 6, 8
};

inline constexpr int test_ring_size = 10;
inline constexpr uint32_t test_block_max = 4096;
inline constexpr uint32_t test_pattern_period = 253;

// Runs the test over the ranges (classes resolved, widths checked); raises
// "interrupted" on a user break and the emulator error of a failed
// synchronous transfer. The failure report goes to the message line.
void data_test_run(data_state& st, debugger_state& d, const std::vector<address_span>& ranges,
                   const test_settings& settings);
// The failure report of the first differing byte at `index` of a block at
// `block` (expected and read bytes of the block).
std::string test_failure_text(debugger_state& d, const address_value& block, const uint8_t* expected,
                              const uint8_t* read, uint32_t length, uint32_t index, int width,
                              address_value* unit_address);

// PERFTEST: the packet, upload and download figures as one line.
std::string data_perftest_run(debugger_state& d, const address_value& a);

void data_test_command(data_state& st, const cmd_call& call);
void data_perftest_command(data_state& st, const cmd_call& call);

}  // namespace ksx
