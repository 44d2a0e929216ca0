// Data.TestList: an address range as runs of 4 KB pages (or 64 KB or 1 MB
// blocks) of the same memory status. The memory test column probes each
// page without destroying it: 16 bytes are read, written back with the
// first 8 inverted, read again and restored.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "data/mark_columns.h"

namespace ksx {

struct data_state;
struct debugger_state;

// Status words of the memory test column (all addresses of one test share
// the word).
enum memory_test_status : uint32_t {
    mts_ok = 0,
    mts_read_fail = 0x100,
    mts_write_fail = 0x200,
    mts_read_only = 0x400,
    mts_error = 0x80000000u,
};

// The statistics words of the column: total addresses, then the counts of
// addresses with bit 31, 0x400, 0x200 and 0x100.
enum memory_test_stat : int { mts_total = 0, mts_errors = 1, mts_read_only_count = 2, mts_no_write = 3, mts_no_read = 4 };

// The status of the page at `a` (rounded down to 4 KB); `result` gets 1, or
// the emulator error of a read that failed with another code than 16, 17,
// 22 or 37 (the status then has bit 31).
uint32_t memory_test_page(debugger_state& d, const address_value& a, int* result);

// The columns for blocks of 4 KB, 64 KB and 1 MB: one test per block.
extern const mark_column memory_test_column;
extern const mark_column memory_test_column_64k;
extern const mark_column memory_test_column_1m;

// The cell of a unit's status words.
void memory_test_cell(const uint32_t* words, int count, char* cell);
// The statistics text: the header when `final` is 0, else the shares.
std::string memory_test_statistics_text(int final, const mark_statistics* stats);

void data_testlist_command(data_state& st, const cmd_call& call);

}  // namespace ksx
