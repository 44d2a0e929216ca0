// Expansion of trace records into numbered sub-entries: listings, exports
// and statistics show one line per data byte lane and one per executed
// instruction, numbered record x 65,536 + index (lanes from 0,
// instructions from 0x8000). The instruction words go to a code buffer so
// that the views can disassemble them: from the code-line caches for a
// live trace, from the code a loaded recording keeps with each record.
#pragma once
#include <cstdint>
#include <span>

#include "trace/trace_source.h"

namespace ksx {

struct flow_layer;

enum sub_entry_kind : uint8_t { sek_lane = 0, sek_first = 1, sek_instruction = 4 };

// Bits of an instruction entry's length word besides the length.
enum sub_entry_length_bit : uint16_t { sel_not_taken = 0x1000, sel_taken = 0x2000 };

inline constexpr uint32_t sub_entry_instruction_index = 0x8000;
// The cycle bits of a record the flow decoders marked as the item after a
// hole in the flow (its second address is where the flow resumes, its
// first flow word the gap word).
inline constexpr uint32_t record_gap_mark = 0x2000004;
inline constexpr uint32_t expand_status_code_full = 4096;
// Expansion flag: spread the instruction times to the next fetch record.
inline constexpr uint32_t expand_interpolate = 2;

struct expand_sub_entry {
    uint32_t cycle = 0;   // 0 in the entry that ends the list
    uint8_t kind = sek_lane;
    uint16_t length = 0;
    uint8_t data = 0;
    uint64_t number = 0;
    int64_t time = 0;
    uint32_t address = 0;
    uint32_t access_class = 0;
    const trace_record* record = nullptr;
    const uint8_t* code = nullptr;
    // The record's first entry of a gap record: the flag, the gap word and
    // where the recorded flow resumes.
    bool gap = false;
    uint16_t gap_word = 0;
    uint32_t gap_target = 0, gap_target_class = 0;
};

struct expand_result {
    uint32_t status = 0;  // 0, or expand_status_code_full
    uint32_t count = 0;   // sub-entries written, the end entry not counted
    int32_t next_record = 0;  // the first record not expanded
};

// Expands records first..last (records holds them in order).
expand_result expand_trace_record(flow_layer& f, const trace_source& s, int32_t first, int32_t last,
                                  std::span<expand_sub_entry> out, std::span<const trace_record> records,
                                  std::span<uint8_t> code, uint32_t flags);
// The first instruction of a record: for a live source its length (2 or 4,
// + 0x200 when it changes the flow) after storing its word, -1 when it
// cannot be read (0xFF bytes stored); for a recording every attached code
// byte, and their count.
int record_code_fetch(flow_layer& f, const trace_source& s, const trace_record& r, std::span<uint8_t> code);

}  // namespace ksx
