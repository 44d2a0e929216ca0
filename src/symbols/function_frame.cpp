/*
 * Stores a function's frame words as the raw bytes of a frame record and reads them back through
 * the reference in the symbol's location1. The static-link query is built on that same read, so it
 * yields an empty rule whenever the read fails.
 */
#include "symbols/function_frame.h"

#include <cstring>

#include "symbols/symdb_build.h"
#include "symbols/symdb_records.h"

namespace ksx {

uint32_t symdb_add_function_frame(symdb_state& st, const function_frame& frame) {
    const symdb_frame_record* r = symdb_new_frame_record(st, 0, 0, reinterpret_cast<const uint8_t*>(frame.words),
                                                         int(sizeof frame.words));
    return r ? r->ref : 0;
}

bool symdb_function_frame(const symdb_state& st, const symdb_symbol* function, function_frame* out) {
    if (!function || function->kind != symk_function || function->form != symform_full) return false;
    const symdb_frame_record* r = symdb_frame_at(st, function->location1);
    // Only a record of exactly 32 bytes, eight 32-bit words, is copied; on failure `out` is left
    // as it was.
    if (!r || r->length != sizeof out->words || !r->data) return false;
    std::memcpy(out->words, r->data, sizeof out->words);
    return true;
}

static_link_rule symdb_function_static_link(const symdb_state& st, const symdb_symbol* function) {
    function_frame f{};
    if (!symdb_function_frame(st, function, &f) || !(f.words[ffw_static_link] & slb_present)) return {};
    return {f.words[ffw_static_link], int32_t(f.words[ffw_static_link_offset]), int32_t(f.words[ffw_static_link_add])};
}

}  // namespace ksx
