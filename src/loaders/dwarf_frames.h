// The call-frame stage (Data.LOAD option FRAME): the CIEs and FDEs of
// .debug_frame (or, when a program has none, of .eh_frame, where gcc's
// default build puts its call-frame information) become frame records of
// the symbol database in the byte code of symbols/frame_rules.h, for the
// stack unwinder.
//
// Each CIE becomes an unlinked record: the return-address register
// (operation 1) and its initial instructions. Each FDE becomes a row at its
// start that refers to its CIE (operation 2) and holds the instructions up
// to the first advance, then one row per address at which rules change,
// and a row holding the single byte 0 at its range end when its rows stop
// short of it. Registers are mapped to register-file indices (DWARF 65 and
// 108 are LR, 66 and 109 CTR), offsets are stored already multiplied by
// the data alignment factor, all operands little-endian.
//
// An instruction the byte code cannot express (expressions, val_offset)
// and entries that cannot be read end the load with "#load_wrongitem".
#pragma once
#include <cstdint>
#include <unordered_map>

#include "loaders/dwarf_cfa.h"
#include "loaders/dwarf_reader.h"

namespace ksx {

struct load_job;

struct dwarf_frame_stage {
    bool started = false;
    int section = dws_frame;             // the section the rows come from
    dwarf_sections one;                  // that section alone
    dwarf_cfa_index index;
    uint32_t next = 0;                   // next FDE of the index
    std::unordered_map<uint32_t, uint32_t> cie_refs;   // CIE (index.cies) -> frame-record reference
    uint32_t rows = 0;
};

// The register-file index of a DWARF register number in call-frame rules.
uint32_t dwarf_frame_register(uint64_t n);

// Makes frame rows until the time slice is used up (1: call again) or
// every FDE is done (0).
int dwarf_read_frames(load_job& job, const dwarf_state& d, dwarf_frame_stage& s);

}  // namespace ksx
