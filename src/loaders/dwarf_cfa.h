// The call-frame walker: CIEs and FDEs of .debug_frame and .eh_frame
// (with the pointer encodings of the latter), and the spans of one CFA
// rule (register + offset) over a function's code. The entry reader uses
// the spans to place frame-base-relative locals; the frame-row stage reads
// the same entries through dwarf_cfa_entries.
#pragma once
#include <cstdint>
#include <vector>

#include "loaders/dwarf_reader.h"

namespace ksx {

// One FDE: its code range and where its instructions are.
struct dwarf_fde {
    uint32_t begin = 0, end = 0;        // [begin, end)
    int section = dws_frame;            // dws_frame or dws_eh_frame
    uint32_t instructions = 0, instructions_end = 0;
    uint32_t cie = 0;                   // offset of its CIE in the same section
};

struct dwarf_cie {
    int section = dws_frame;
    uint32_t offset = 0;
    uint64_t code_align = 1;
    int64_t data_align = 1;
    uint32_t return_register = 65;
    uint8_t pointer_encoding = 0;       // .eh_frame 'R'
    uint32_t instructions = 0, instructions_end = 0;
};

struct dwarf_cfa_index {
    std::vector<dwarf_fde> fdes;        // sorted by begin; .debug_frame first for equal begins
    std::vector<dwarf_cie> cies;
    bool malformed = false;             // some entry could not be read (skipped)
};

// One span of a CFA rule: over [begin, end) the CFA is reg + offset
// (register-file index).
struct dwarf_cfa_span {
    uint32_t begin, end;
    uint32_t reg;
    int32_t offset;
};

// Reads every CIE and FDE of both sections (entries that cannot be read
// are skipped and counted as malformed).
void dwarf_cfa_build_index(const dwarf_sections& sec, dwarf_cfa_index& index);

// The CFA spans over [lo, hi): the FDE holding lo, from .debug_frame when
// it has one, else from .eh_frame. False when there is no FDE or its
// instructions cannot be read.
bool dwarf_cfa_spans(const dwarf_sections& sec, const dwarf_cfa_index& index, uint32_t lo, uint32_t hi,
                     std::vector<dwarf_cfa_span>& out);

}  // namespace ksx
