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
    // A nested function's static link: where its frame keeps the frame
    // address of the function it is nested in (see static_link_rule).
    ffw_static_link = 5,
    ffw_static_link_offset = 6,
    ffw_static_link_add = 7,
    ffw_count = 8,
};

// The static link of a nested function, evaluated in its own frame: the
// base (a register word, or symdb_base_cfa for the frame's call-frame
// address) plus `offset`; then, each when the word's bit says so and in
// this order, a load of the word there, an addition of `add`, a load. The result is the
// call-frame address of the enclosing function's frame the nested one was
// called for.
enum static_link_bits : uint32_t {
    slb_base_mask = 0xFFFFu,
    slb_load = 0x10000u,
    slb_add = 0x20000u,
    slb_load_again = 0x40000u,
    slb_present = 0x80000000u,
};

struct static_link_rule {
    uint32_t word = 0;   // 0: none
    int32_t offset = 0;
    int32_t add = 0;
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
// The static link of a FUNCTION symbol's description (word 0: none).
static_link_rule symdb_function_static_link(const symdb_state& st, const symdb_symbol* function);

}  // namespace ksx
