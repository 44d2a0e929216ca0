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

// Call-frame instructions.
enum dwarf_cfa_op : uint8_t {
    cfa_nop = 0x00,
    cfa_set_loc = 0x01,
    cfa_advance_loc1 = 0x02,
    cfa_advance_loc2 = 0x03,
    cfa_advance_loc4 = 0x04,
    cfa_offset_extended = 0x05,
    cfa_restore_extended = 0x06,
    cfa_undefined = 0x07,
    cfa_same_value = 0x08,
    cfa_register = 0x09,
    cfa_remember_state = 0x0a,
    cfa_restore_state = 0x0b,
    cfa_def_cfa = 0x0c,
    cfa_def_cfa_register = 0x0d,
    cfa_def_cfa_offset = 0x0e,
    cfa_def_cfa_expression = 0x0f,
    cfa_expression = 0x10,
    cfa_offset_extended_sf = 0x11,
    cfa_def_cfa_sf = 0x12,
    cfa_def_cfa_offset_sf = 0x13,
    cfa_val_offset = 0x14,
    cfa_val_offset_sf = 0x15,
    cfa_val_expression = 0x16,
    cfa_gnu_args_size = 0x2e,
    cfa_gnu_negative_offset_extended = 0x2f,
    cfa_advance_loc = 0x40,
    cfa_offset = 0x80,
    cfa_restore = 0xc0,
};

// Pointer encodings of .eh_frame.
enum dwarf_pointer_encoding : uint8_t {
    pe_absptr = 0x00,
    pe_uleb128 = 0x01,
    pe_udata2 = 0x02,
    pe_udata4 = 0x03,
    pe_udata8 = 0x04,
    pe_sleb128 = 0x09,
    pe_sdata2 = 0x0a,
    pe_sdata4 = 0x0b,
    pe_sdata8 = 0x0c,
    pe_pcrel = 0x10,
    pe_omit = 0xff,
};

// One FDE: its code range and where its instructions are.
struct dwarf_fde {
    uint32_t begin = 0, end = 0;        // [begin, end)
    int section = dws_frame;            // dws_frame or dws_eh_frame
    uint32_t instructions = 0, instructions_end = 0;
    uint32_t cie = 0;                   // its CIE: index into dwarf_cfa_index::cies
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
