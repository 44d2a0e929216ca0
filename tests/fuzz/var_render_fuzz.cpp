// Fuzz target: value bytes as the target hands them to the value renderer
// (enumerations, floats, booleans, ranges, sets, bit-fields, strings in
// char arrays, structures, unions and arrays of them, and the cycles a
// damaged file's types can hold: a pointer to itself, an array of itself,
// a structure holding itself), drawn into a line of cells under a display
// format chosen by the first two bytes: the format's number bases, dump,
// fixed, tree, compact, index and string options and the open level.
// Every outcome is a drawn line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hll/hll_context.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_render.h"
#include "screen/win_output.h"

namespace {

using namespace ksx;

struct world {
    hll_state h;
    std::vector<symdb_type*> types;
    symdb_enumerator entries[4] = {{7, "SEVEN", 5}, {3, "THREE", 5}, {1, "ONE", 3}, {3, "DREI", 4}};
    symdb_type store[28] = {};
    symdb_member members[8] = {};
    symdb_array_body arrays[4] = {};
    symdb_range_body range{0, 9, nullptr};
    int used = 0;

    symdb_type* make(uint8_t code, int32_t size, int32_t count = 0, void* base = nullptr) {
        symdb_type* t = &store[used++];
        t->code = code;
        t->size = size;
        t->count = count;
        t->base = base;
        t->name = "t";
        t->name_length = 1;
        return t;
    }
    world() {
        h.language_override = &hll_powerpc_c_language();
        var_format_defaults_init(h);
        symdb_type* s8 = make(2, 1);
        symdb_type* u16 = make(3, 2);
        symdb_type* s32 = make(2, 4);
        symdb_type* u64 = make(3, 8);
        symdb_type* chr = make(18, 1);
        symdb_type* flt = make(8, 4, 1);
        symdb_type* dbl = make(8, 8, 2);
        range.base = make(3, 4);
        // A structure with two bit-fields, an enumeration and a float.
        members[0] = {0, nullptr, "a", 1, 0, 3, s32, nullptr};
        members[1] = {3, nullptr, "b", 1, 0, uint8_t(-7), u16, nullptr};
        members[2] = {32, nullptr, "e", 1, 0, 0, make(9, 4, 4, entries), nullptr};
        members[3] = {64, nullptr, "f", 1, 0, 0, flt, nullptr};
        symdb_type* st = make(6, 12, 4, members);
        members[4] = {0, nullptr, "i", 1, 0, 0, s32, nullptr};
        members[5] = {0, nullptr, "c", 1, 0, 0, nullptr, nullptr};
        arrays[0] = {0, 3, chr, nullptr, 0, 0, 0};
        members[5].type = make(4, 4, 0, &arrays[0]);
        symdb_type* un = make(7, 4, 2, &members[4]);
        arrays[1] = {0, 2, st, nullptr, 0, 0, 0};
        arrays[2] = {-1, 4, u16, s8, 0, 0, 0};
        // The cycles: a pointer to itself, an array of itself, a structure
        // holding itself by value next to an int.
        symdb_type* self_pointer = make(1, 4);
        self_pointer->base = self_pointer;
        symdb_type* self_array = make(4, 0, 0, &arrays[3]);
        arrays[3] = {0, 3, self_array, nullptr, 0, 0, 0};
        symdb_type* self_struct = make(6, 8, 2, &members[6]);
        members[6] = {0, nullptr, "s", 1, 0, 0, self_struct, nullptr};
        members[7] = {32, nullptr, "x", 1, 0, 0, s32, nullptr};
        types = {s8,  u16, s32, u64, chr, flt, dbl, make(19, 1), make(14, 4, 0, &range), make(17, 4, 0, s8),
                 st,  un,  make(4, 36, 0, &arrays[1]), make(4, 12, 0, &arrays[2]), members[2].type,
                 self_pointer, self_array, self_struct};
    }
};

world& the_world() {
    static world w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    world& w = the_world();
    hll_state& h = w.h;
    if (!hll_init_context(h)) return 0;
    var_display_format& f = h.formats.current;
    f = var_format_standard;
    const uint8_t options = data[0];
    f.decimal = options & 1;
    f.hex = (options >> 1) & 1;
    f.binary = (options >> 2) & 1;
    f.ascii = (options >> 3) & 1;
    f.dump = (options >> 4) & 1;
    f.fixed = (options >> 5) & 1;
    f.tree = (options >> 6) & 1;
    f.index = options >> 7;
    f.string = data[1] & 1;
    f.spotlight = (data[1] >> 1) & 1;
    var_format_normalize(f);
    const int open = int(data[1] >> 4) - 2;
    symdb_type* type = w.types[data[2] % w.types.size()];
    data += 3;
    size -= 3;
    static window_cell cells[200 * 40];
    win_select_cell_buffer(cells, 200, 0, 40);
    try {
        hll_value* v = hll_value_new(h, type);
        std::memset(v->cache, 0, sizeof v->cache);
        std::memcpy(v->cache, data, std::min(size, sizeof v->cache));
        h.render.first_line = 0;
        h.render.margin = 2;
        out_position(2, 0);
        var_render_value(h, v, 0, open, 0, 0);
    } catch (const hll_error&) {
    }
    var_display_format& c = h.formats.current;
    std::free(c.line_marks);
    std::free(c.spotlight_table);
    std::free(c.line_types);
    c.line_marks = nullptr;
    c.spotlight_table = nullptr;
    c.line_types = nullptr;
    c.line_capacity = 0;
    hll_reset_context(h);
    return 0;
}
