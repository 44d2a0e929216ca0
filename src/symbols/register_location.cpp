/*
 * Packs and unpacks the location words of variables that are kept in several pieces. Adding a list
 * copies its pieces and a closing end piece into a new frame record and builds the word from that
 * record's reference. Looking a word up either decodes register numbers from its bytes or copies
 * the pieces back out of the record.
 */
#include "symbols/register_location.h"

#include <cstring>
#include <vector>

#include "symbols/symdb_build.h"
#include "symbols/symdb_records.h"

namespace ksx {

namespace {

// Stored lists: the word's low bits are the frame-record reference.
constexpr uint32_t stored_mask = 0x0FFFFFFFu;
constexpr uint32_t packed_bits = 0xE0000000u;

}  // namespace

uint32_t symdb_add_register_location(symdb_state& st, const register_location_piece* pieces, size_t count) {
    std::vector<register_location_piece> all(pieces, pieces + count);
    all.push_back({rlk_end, 0, 0, 0});
    const size_t bytes = all.size() * sizeof(register_location_piece);
    if (bytes > 0x7FFFFFFF) return 0;
    const symdb_frame_record* r =
        symdb_new_frame_record(st, 0, 0, reinterpret_cast<const uint8_t*>(all.data()), int(bytes));
    // The reference has to fit in 28 bits, since a larger one would run into the bits that tell
    // the word forms apart.
    if (!r || r->ref > stored_mask) return 0;
    return register_location_base | r->ref;
}

size_t symdb_register_location(const symdb_state& st, uint32_t word, register_location_piece* out, size_t max) {
    if (word < register_location_base) return 0;
    if (word & packed_bits) {
        const size_t n = (word & 0x80000000u) ? 4 : (word & 0x40000000u) ? 3 : 2;
        size_t k = 0;
        // Example: 0x20000305 holds two registers, so out[0].reg is 5 and out[1].reg is 3. The
        // fourth byte gives six bits because its top two belong to the form mark.
        for (; k < n && k < max; ++k)
            out[k] = {rlk_register, (word >> (8 * k)) & (k == 3 ? 0x3Fu : 0xFFu), 0, 4};
        // Four registers whose last two are r0 carry the mark 0x800000.
        if (n == 4 && k == 4 && (word & 0x3F000000u) == 0 && ((word >> 16) & 0xFF) == 0x80) out[2].reg = 0;
        return k;
    }
    const symdb_frame_record* r = symdb_frame_at(st, word & stored_mask);
    if (!r || !r->data || r->length % sizeof(register_location_piece)) return 0;
    const size_t stored = r->length / sizeof(register_location_piece);
    size_t k = 0;
    for (; k < stored && k < max; ++k) {
        std::memcpy(&out[k], r->data + k * sizeof(register_location_piece), sizeof(register_location_piece));
        if (out[k].kind == rlk_end) break;
    }
    return k;
}

}  // namespace ksx
