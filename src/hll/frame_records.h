// The stack-frame unwinder's records: the analysis of a function's
// prologue, the unwinder's settings, the function a frame runs in and the
// unwinder's state (settings and the analyses by function record).
#pragma once
#include <climits>
#include <cstdint>
#include <unordered_map>

#include "debug/register_file.h"

namespace ksx {

struct symdb_header;

namespace regw {
inline constexpr int virtual_frame = 39;  // virtual frame pointer (virtual-frame mode)
inline constexpr int known_mask = 300;    // unwinding images: the known-register mask
}  // namespace regw

// Flags of a frame analysis.
enum frame_analysis_flag : uint16_t {
    fa_lr_at_8 = 0x80,          // LR stored at 8 of the caller's frame before the frame is built
    fa_r31_convention = 0x100,  // R31 stored below the stack pointer, no frame built
    fa_standard = 0x200,        // the stack pointer is decremented by a store with update
    fa_leaf = 0x400,            // no LR save seen
    fa_r2_frame = 0x1000,       // the frame is built through R2
    fa_analysed = 0x4000,
    fa_preset_mask = 0x3FFF,    // bits a loader may preset to seed the analysis
};

// No offset seen for a saved register: it sits in the positional slot
// (from the top of the frame downwards).
inline constexpr int32_t frame_offset_positional = INT32_MIN;

struct frame_analysis {
    uint16_t flags = 0;
    uint32_t saved_mask = 0;   // bit n: R(n) saved in the frame
    uint32_t clear_mask = 0;   // registers unknown after unwinding
    int32_t frame_size = 0;    // bytes, positive
    // Where each saved register was stored, relative to the stack pointer
    // of the built frame (frame_offset_positional when not seen).
    int32_t offsets[32];
    // The address after the last instruction that built part of the frame
    // (0: none seen); a PC before it stands inside the prologue.
    uint32_t prologue_end = 0;
    frame_analysis() {
        for (int32_t& o : offsets) o = frame_offset_positional;
    }
};

// The unwinder's settings (a clear of the symbol database puts the
// virtual-frame mode back). The frame register is the symbol settings'
// (sYmbol.POINTER, frame_register_number), and so is whether frames in
// code without function records count (sYmbol.ASMFRAME).
struct frame_settings {
    int virtual_mode = -1;        // -1 off, 1 on
    int outer_depth = 5;          // frames searched outwards for variables
    bool deferred_loading = false;
    bool diagnostics = false;     // virtual-frame diagnostics (DIAG 0x1055)
};

// The function a frame runs in: its range and record (null record: the
// shared analysis of code without a function).
struct frame_code {
    const symdb_header* record = nullptr;
    uint32_t start = 0;
    uint32_t end = 0;  // inclusive
    uint32_t access_class = 0;
};

struct frame_unwind_state {
    frame_settings settings;
    // Analyses by function record, valid for one generation of the
    // symbol database.
    std::unordered_map<const symdb_header*, frame_analysis> analyses;
    uint32_t generation = 0;
    frame_analysis shared;
    // Prologue scans run (each function is scanned once).
    uint32_t scans = 0;
};

}  // namespace ksx
