// A function's frame description: what the loader knows of the function's
// frame before the unwinder analyses its prologue (the analysis starts
// from these words). A FUNCTION symbol, and its function range, names its
// description by reference in location1 (0: none).
//
// The description is kept as an unlinked frame record (symdb_frame_record,
// not in the program's list of frame rows) whose bytes are the eight words:
// it has a reference, lives in its program's pool and names nothing once
// that program is deleted.
#pragma once
#include <cstdint>

namespace ksx {

struct symdb_state;
struct symdb_symbol;

enum function_frame_word : int {
    ffw_saved_mask = 1,    // bit n: R(n) saved in the frame
    ffw_clear_mask = 2,    // registers unknown after unwinding
    ffw_flags = 3,         // analysis flags the unwinder starts from
    ffw_frame_size = 4,    // bytes
    ffw_count = 8,
};

struct function_frame {
    uint32_t words[ffw_count];
};

// A description in the current program; its reference, for the FUNCTION
// symbol's location1 (set before its function range is added).
uint32_t symdb_add_function_frame(symdb_state& st, const function_frame& frame);
// The description a FUNCTION symbol or function range names; false when
// none (or its program was deleted).
bool symdb_function_frame(const symdb_state& st, const symdb_symbol* function, function_frame* out);

}  // namespace ksx
