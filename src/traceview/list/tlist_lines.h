// Line building of the trace list: the display lines of a range of records.
//
// `tlist_fetch_lines` reads the records of a range with the context that
// prefetching and flow decoding need before and after it, expands them
// into sub-entries (the evaluation buffer's expansion), runs the
// reconstruction of the executed instructions when the list shows program
// flow, and turns the entries into `tlist_line`s: raw records, executed
// instructions, source lines, group changes, task switches and flow marks.
// The list window decides which of its options ask for which flag bits.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "traceview/eval/tchart_buffer.h"

namespace ksx {

// Line kinds (the kind word: bits 8-14 a kind of the painter, the low
// byte the line flags).
enum tlist_line_kind : uint16_t {
    tlk_end = 0,
    tlk_record = 0x1,
    tlk_instruction = 0x2,
    tlk_source = 0x4,
    tlk_flow_mark = 0x8,
    tlk_not_read = 0x10,
    tlk_context = 0x20,
    tlk_dummy_head = 0x100,
    tlk_dummy_merged = 0x800,
    tlk_os_event = 0x2200,
    tlk_task_switch = 0x5400,
    tlk_flow_task = 0x5800,
    tlk_fifo_overflow = 0x5900,
    tlk_trace_enable = 0x5A00,
    tlk_go = 0x5B00,
    tlk_flow_error = 0x5C00,
    tlk_flow_lost = 0x5F00,
    tlk_flow_unknown = 0x6000,
    tlk_group_change = 0x6100,
    tlk_protocol = 0x5700,  // a decoded protocol event (with the record flag)
};
// Marks of instruction lines: low byte and high byte.
enum tlist_line_mark : uint16_t {
    tlm_source_follows = 0x4,
    tlm_first_bit = 0x40,
    tlm_status_40000000 = 0x80,
    tlm_label = 0x200,
    tlm_status_4000000 = 0x400,
};

struct tlist_line {
    uint16_t kind = tlk_end;
    uint16_t lines = 0;                  // display lines; 0 hides the line
    const trace_record* record = nullptr;
    const uint8_t* bytes = nullptr;
    uint32_t outside = 0;                // context lines: 1 outside the trace
    uint32_t word = 0;
    int64_t position = 0;
    int64_t time = trace_no_time;
    uint32_t address = 0;
    uint32_t access_class = 0;
    int group = -1;                      // group-change lines: the group
    const struct tlist_cts_line* cts = nullptr;  // a line of the annotated CTS list
};

// List flag bits (the list window's list modes).
enum tlist_flag : uint32_t {
    tlf_label = 0x1,
    tlf_asm = 0x2,
    tlf_hll = 0x4,
    tlf_symbol = 0x8,
    tlf_no_fetch = 0x40,
    tlf_fetch_source = 0x80,
    tlf_data_bytes = 0x100,
    tlf_merge_dummy = 0x200,
    tlf_no_dummy = 0x400,
    tlf_hide_0x100 = 0x800,
    tlf_task = 0x1000,
    tlf_no_cycle = 0x2000,
    tlf_records_only = 0x10000,
    tlf_context_before_after = 0x106,
    tlf_flow = 0x6,
    tlf_expand = 0x1786,
    tlf_context_lines = 0x13C40,
};

// What the line builder asks of the symbols, groups and OS awareness.
struct tlist_line_services {
    void* ctx = nullptr;
    // The group holding an address (-1 none) and whether it is shown.
    int (*group_of)(void* ctx, uint32_t address, uint32_t access_class, bool* visible) = nullptr;
    bool (*has_label)(void* ctx, uint32_t address, uint32_t access_class) = nullptr;
    // The count of text lines of a source line starting at the address
    // (0: none starts there).
    int (*source_lines_at)(void* ctx, uint32_t address, uint32_t access_class) = nullptr;
    // Text line `line` (from 0) of that source line ("" past its end).
    std::string (*source_line_text)(void* ctx, uint32_t address, uint32_t access_class, int line) = nullptr;
    // Lines the OS awareness shows before a record (0 none), and the text of
    // one of them.
    int (*task_lines)(void* ctx, int32_t record, const trace_record& r) = nullptr;
    std::string (*task_line_text)(void* ctx, int32_t record, const trace_record& r, int line) = nullptr;
};
const tlist_line_services& tlist_line_services_default();

// The buffers of one fetch; a list window keeps one for its lifetime. The
// lines point into its records.
struct tlist_fetch {
    int record_capacity = 8192;
    std::vector<trace_record> records;   // record_capacity + 2 slots
    std::deque<trace_record> copies;     // the records shown for lines before the trace
    std::vector<trace_sub_entry> entries;
    std::vector<uint8_t> bytes;
    tlist_data_bytes data;
    tchart_code_cache code;
    int score = 0;
    int32_t read_first = 0, read_count = 0;  // the records in slots 1..
    std::vector<tlist_line> lines;        // ended by a kind-0 line
    std::vector<tlist_line> before, after;  // context lines around the range
};

void tlist_fetch_init(tlist_fetch& f, int record_capacity);
// Builds the lines of records first..last; 0, tchart_status_full or a
// read error of the source.
int tlist_fetch_lines(tlist_fetch& f, const tchart_services& sv, const tlist_line_services& ls, trace_source& s,
                      int32_t first, int32_t last, uint32_t flags);
// Turns expanded entries into lines appended to out (before its end line).
int tlist_build_lines(const tlist_line_services& ls, int32_t first, int32_t last, trace_sub_entry* entries,
                      int count, uint32_t flags, std::vector<tlist_line>& out);

}  // namespace ksx
