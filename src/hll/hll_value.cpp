/*
 * Turns typed bytes from target memory, registers, host storage or constants into numbers, and
 * numbers back into bytes, for the expression evaluator. A value carries a small cache holding a
 * window of its bytes; constructors either fill the cache at once or mark it stale, so that the
 * source is read on demand. Readers ask hll_value_bytes for a span, which refetches through
 * hll_value_fetch_window when the window does not cover it, and the raw conversions then decode
 * those bytes by the resolved type's kind, size and byte order. Stores write the cache alone, not
 * the target. Failures end in hll_raise or in a null span whose reason is kept in the value's
 * status.
 */
#include "hll/hll_value.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/float_formats.h"
#include "debug/emu_errors.h"
#include "hll/hll_context.h"
#include "hll/hll_object.h"
#include "hll/hll_target.h"
#include "hll/hll_types.h"

namespace ksx {

namespace {

// Bounds typedef chains, range chains and array nesting alike, so type records that form a cycle
// still end the walk.
constexpr int type_chain_limit = 64;

// Needs bits of at least 1, since the sign mask is shifted by bits - 1. Flipping the sign bit and
// subtracting it again carries the sign upward: for 8 bits, 0xFF ^ 0x80 is 0x7F, and 0x7F - 0x80
// is -1.
int64_t sign_extend(uint64_t v, int bits) {
    if (bits >= 64) return int64_t(v);
    const uint64_t m = uint64_t(1) << (bits - 1);
    v &= (uint64_t(1) << bits) - 1;
    return int64_t((v ^ m) - m);
}

// A range type whose base has its size reads as the base; one of another
// size reads signed when its low bound is negative.
const symdb_type* through_ranges(const symdb_type* t, int* range_sign) {
    *range_sign = 0;
    // A chain that runs into the limit leaves a range type with range_sign 0; sign_of answers
    // rs_none for it, and the number conversions then raise an error.
    for (int guard = 0; t && t->code == hll_kind_range && guard < type_chain_limit; ++guard) {
        const symdb_range_body* r = static_cast<const symdb_range_body*>(t->base);
        const symdb_type* base = r ? hll_resolve_type(r->base) : nullptr;
        // With equal sizes the bounds are ignored and the base decides the sign. A 1-byte range
        // over a 4-byte integer stays a range: bounds from -5 give range_sign 2 (signed), bounds
        // from 0 give 1 (unsigned).
        if (base && hll_type_size(base) == hll_type_size(t)) {
            t = base;
            continue;
        }
        *range_sign = r && r->lower < 0 ? 2 : 1;
        break;
    }
    return t;
}

// rs_none marks kinds with no integer reading here. Reals and bit fields fall under it too, so the
// conversions must handle those two before they ask for a sign.
enum read_sign { rs_none, rs_unsigned, rs_signed };

// A nonzero range_sign from through_ranges overrides the kind, because the type is then still a
// range, which the switch does not list.
read_sign sign_of(const symdb_type* t, int range_sign) {
    if (range_sign) return range_sign == 2 ? rs_signed : rs_unsigned;
    switch (t->code) {
    case hll_kind_pointer:
    case hll_kind_unsigned:
    case hll_kind_set:
    case hll_kind_reference: return rs_unsigned;
    case hll_kind_signed:
    case hll_kind_char:
    case hll_kind_boolean:
    case hll_kind_member_pointer:
    case hll_kind_method_pointer: return rs_signed;
    case hll_kind_enum: return (uint32_t(t->count) & hll_enum_unsigned_bit) ? rs_unsigned : rs_signed;
    default: return rs_none;
    }
}

// Kinds 2 and 3 with a nonzero attribute store their halves exchanged.
bool swapped(const symdb_type* t) { return (t->code == hll_kind_signed || t->code == hll_kind_unsigned) && t->count; }

// Decodes 1 to 4 bytes without sign extension, which is left to the caller. Any other size gives
// 0.
uint32_t read_small(const symdb_type* t, const uint8_t* b, int size, bool little) {
    switch (size) {
    case 1: return b[0];
    case 2: {
        uint32_t v = uint32_t(get_uint(b, 2, little));
        // Exchanges the two bytes on top of the target's byte order: 0x1234 becomes 0x3412.
        if (swapped(t)) v = ((v & 0xFF) << 8) | (v >> 8);
        return v;
    }
    case 3: return uint32_t(get_uint(b, 3, little));
    case 4: {
        uint32_t v = uint32_t(get_uint(b, 4, little));
        // Unlike the 2-byte case, only the attribute value 1 exchanges the 16-bit halves:
        // 0x11223344 becomes 0x33441122. hll_value_store_integer tests the same condition, and the
        // two must stay alike for a stored number to read back.
        if (swapped(t) && t->count == 1) v = (v << 16) | (v >> 16);
        return v;
    }
    default: return 0;
    }
}

// The zeroing matters because hll_value_init leaves the cache bytes alone: a freshly made constant
// reads as 0 until something is stored.
hll_value* alloc_value(hll_state& h) {
    hll_value* v = static_cast<hll_value*>(hll_alloc(h, sizeof(hll_value)));
    std::memset(v, 0, sizeof *v);
    return v;
}

}  // namespace

// --- types ---------------------------------------------------------------------------

symdb_type* hll_resolve_type(symdb_type* t) {
    // Stops at a typedef or modifier without a base and returns that record itself, so a caller
    // can still see one of these kinds.
    for (int guard = 0; t && guard < type_chain_limit; ++guard) {
        if ((t->code == hll_kind_typedef || t->code == hll_kind_modifier) && t->base)
            t = static_cast<symdb_type*>(t->base);
        else
            break;
    }
    return t;
}

// The 0 for a null type matches none of the hll_type_kind values.
uint8_t hll_kind_of(const symdb_type* t) {
    t = hll_resolve_type(const_cast<symdb_type*>(t));
    return t ? t->code : 0;
}

namespace {

// Arrays nested deeper than the type chain limit (a loader's cycle of
// element types) count as size 0.
int32_t type_size(const symdb_type* t, int depth) {
    t = hll_resolve_type(const_cast<symdb_type*>(t));
    if (!t) return 0;
    // The recorded size wins when it is positive. Only an array with a body and no positive size
    // is computed from its bounds; other types hand back their zero or negative size, and
    // hll_value_init rejects the negative ones.
    if (t->size > 0 || t->code != hll_kind_array || !t->base) return t->size;
    if (depth >= type_chain_limit) return 0;
    const symdb_array_body* a = symdb_array_of(t);
    if (a->upper < a->lower) return 0;
    // Bounds 0 to 9 with 4-byte elements give 10 * 4 = 40. The 64-bit product holds even 2^32
    // elements of the largest size, so the clamp on the next line sees the true number.
    const int64_t n = (int64_t(a->upper) - a->lower + 1) * int64_t(type_size(a->element, depth + 1));
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(n);
}

}  // namespace

int32_t hll_type_size(const symdb_type* t) { return type_size(t, 0); }

// Expects a resolved kind: a typedef is not looked through. Pointers, sets and member pointers are
// left out, and hll_value_store_int64 admits them by separate tests.
bool hll_kind_integer_like(uint8_t k) {
    return k == hll_kind_signed || k == hll_kind_unsigned || k == hll_kind_enum || k == hll_kind_range ||
           k == hll_kind_char || k == hll_kind_boolean || k == hll_kind_bit;
}

// False does not prove a signed type: null, reals, bit fields and structures give false as well.
bool hll_type_reads_unsigned(const symdb_type* t) {
    int rs = 0;
    t = through_ranges(hll_resolve_type(const_cast<symdb_type*>(t)), &rs);
    return t && sign_of(t, rs) == rs_unsigned;
}

// The result is not resolved, so it may be a typedef. Null covers both a missing type and a kind
// without a target.
symdb_type* hll_target_type(const symdb_type* t) {
    t = hll_resolve_type(const_cast<symdb_type*>(t));
    if (!t) return nullptr;
    switch (t->code) {
    case hll_kind_pointer:
    case hll_kind_reference:
    case hll_kind_function: return static_cast<symdb_type*>(t->base);
    case hll_kind_array:
    case hll_kind_packed_array: return t->base ? symdb_array_of(t)->element : nullptr;
    case hll_kind_extract: return t->base ? static_cast<const hll_extract_body*>(t->base)->element : nullptr;
    default: return nullptr;
    }
}

// --- constructors --------------------------------------------------------------------

void hll_value_init(hll_state& h, hll_value* v, symdb_type* type) {
    type = hll_resolve_type(type);
    if (!type) type = hll_basic_type(h, hbt_default);
    const int32_t size = hll_type_size(type);
    // A negative size would otherwise reach the window length and the copy counts.
    if (size < 0) hll_raise(h, "#hll_negsized");
    // Every value starts as a constant whose window already covers the cache, so reads need no
    // fetch. The other constructors change location, window or stale afterwards and depend on this
    // starting state.
    v->location = hll_loc_constant;
    v->address = {0, 0};
    v->size = size;
    v->window_start = 0;
    // A larger type gets a window over its first hll_cache_size bytes only; the rest has to be
    // fetched by position.
    v->window_length = std::min(size, int32_t(hll_cache_size));
    v->offset = 0;
    v->bit_width = 0;
    v->bit_position = 0;
    v->type = type;
    v->register_number = -1;
    v->stale = 0;
    v->status = hvs_good;
    // The byte order is recorded per value, and later conversions use this copy instead of asking
    // the target again.
    v->little_endian = hll_target_little_endian(h) ? 1 : 0;
    v->display_flags = 0;
}

hll_value* hll_value_new(hll_state& h, symdb_type* type) {
    hll_value* v = alloc_value(h);
    hll_value_init(h, v, type);
    return v;
}

// The empty window makes the first read of any bytes go through hll_value_fetch_window, which
// picks the source by the given location. The caller still has to fill in the address or register
// number.
hll_value* hll_value_new_zero(hll_state& h, symdb_type* type, uint32_t location) {
    hll_value* v = hll_value_new(h, type);
    v->location = location;
    v->window_start = 0;
    v->window_length = 0;
    v->status = hvs_not_available;
    return v;
}

hll_value* hll_value_at(hll_state& h, symdb_type* type, hll_address address) {
    hll_value* v = hll_value_new(h, type);
    v->location = hll_loc_memory;
    v->address = address;
    // No target access happens here. Stale forces the first hll_value_bytes call to fetch, so a
    // value whose bytes are never used costs no read.
    v->stale = 1;
    return v;
}

hll_value* hll_value_new_int(hll_state& h, symdb_type* type, int32_t number) {
    hll_value* v = hll_value_new(h, type);
    // Uses v->type, not the argument: hll_value_init has resolved it and replaced a null type with
    // the default one.
    hll_value_store_integer(h, v, v->type, uint32_t(number));
    return v;
}

hll_value* hll_value_new_integer(hll_state& h, symdb_type* type, uint32_t low, uint32_t high) {
    hll_value* v = hll_value_new(h, type);
    // Up to 4 bytes the high word is dropped. Above that hll_value_store_int64 takes 6 and 8 bytes
    // and raises "#hll_nonumber" for other sizes.
    if (v->size < 5) hll_value_store_integer(h, v, v->type, low);
    else hll_value_store_int64(h, v, v->type, low, high);
    return v;
}

hll_value* hll_value_new_float(hll_state& h, symdb_type* type, fp_value number) {
    hll_value* v = hll_value_new(h, type);
    if (v->type->code != hll_kind_real) hll_raise(h, "#hll_nonumber");
    // For a real type the count field carries the float format code, not a number of elements.
    const int code = v->type->count;
    const int n = std::min(float_format_size(code), int(hll_cache_size));
    uint8_t bytes[16] = {};
    float_encode_format(code, bytes, number);
    // The encoded bytes come lowest first, so a big-endian value takes them reversed: with n = 8,
    // cache[0] receives bytes[7].
    for (int i = 0; i < n && i < v->size; ++i) v->cache[i] = v->little_endian ? bytes[i] : bytes[n - 1 - i];
    return v;
}

hll_value* hll_value_new_from_words(hll_state& h, symdb_type* type, const uint32_t* words) {
    hll_value* v = hll_value_new(h, type);
    if (v->size <= 4) {
        hll_value_store_integer(h, v, v->type, words[0]);
        return v;
    }
    // The words as one number of the type's size, low word first, in the
    // target's byte order: the layout hll_value_read_set reads a set from
    // (word by word on a big-endian target, a set of more than 4 bytes read
    // back with its words in the wrong places).
    const int n = std::min(v->size, int32_t(hll_cache_size));
    // With 8 bytes on a big-endian target, the low byte of words[0] lands in cache[7] and the top
    // byte of words[1] in cache[0]. The caller must supply enough words for n bytes.
    for (int i = 0; i < n; ++i) v->cache[v->little_endian ? i : n - 1 - i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    return v;
}

void hll_value_store_pointer(hll_state& h, hll_value* v, symdb_type* type, hll_address address, int32_t adjust) {
    // Unsigned arithmetic lets a negative adjustment work by wrapping: 0x1000 with -4 gives 0xFFC.
    const uint32_t offset = address.offset + uint32_t(adjust);
    // A pointer wider than 4 bytes carries the low 16 bits of the access class in its upper word,
    // where hll_value_to_integer looks for them. A pointer of 4 bytes stores the offset alone.
    if (hll_type_size(type) > 4) hll_value_store_int64(h, v, type, offset, address.access_class & 0xFFFF);
    else hll_value_store_integer(h, v, type, offset);
}

hll_value* hll_value_new_pointer(hll_state& h, symdb_type* type, hll_address address, int32_t adjust) {
    symdb_type* pointer = type;
    // An adjustment of -1 is a mark, not a distance: it says that type is already the pointer
    // type. With any other number type is the pointed-to type and a pointer to it is made.
    if (adjust == -1) {
        adjust = 0;
    } else {
        pointer = hll_type_pointer_to(h, type);
    }
    hll_value* v = hll_value_new(h, pointer);
    // The value stays a constant; the address is kept beside the cached bytes because
    // hll_value_as_address takes its default access class from this field.
    v->address = address;
    hll_value_store_pointer(h, v, v->type, address, adjust);
    return v;
}

// Lays the numbers at bytes 0 and 4, the layout hll_value_read_pair decodes. The type is not
// checked here, but reading back demands kind hll_kind_pair.
hll_value* hll_value_new_pair(hll_state& h, symdb_type* type, int32_t first, int32_t second) {
    hll_value* v = hll_value_new(h, type);
    put_uint(v->cache, 4, uint32_t(first), v->little_endian);
    put_uint(v->cache + 4, 4, uint32_t(second), v->little_endian);
    return v;
}

// Cache and window are copied with the rest, so a later fetch or store on one value leaves the
// other's bytes alone. The type record is shared.
hll_value* hll_value_copy(hll_state& h, const hll_value* v) {
    hll_value* c = alloc_value(h);
    *c = *v;
    return c;
}

// --- window --------------------------------------------------------------------------

void hll_value_fetch_window(hll_state& h, hll_value* v, int32_t p) {
    // Loads the cache with bytes from position p of the value onward. Success shows in
    // window_start and window_length, not in a return value, and the window may be shorter than
    // the caller needs.
    switch (v->location) {
    case hll_loc_memory: {
        // Returns with stale still set, which makes hll_value_bytes answer null for a value at
        // address 0 of class 0.
        if (v->address.offset == 0 && v->address.access_class == 0) return;
        int32_t count = v->size - p;
        v->stale = 0;
        if (count <= 0) return;
        uint32_t a = v->address.offset + uint32_t(v->offset) + uint32_t(p);
        // Word-aligned reads where the value itself is word-aligned.
        int32_t back = 0;
        // Example: a 12-byte value at 0x1000 read from p = 6 has a = 0x1006 and back = 2. The read
        // then starts at 0x1004 and the window at 4, so the wanted bytes sit 2 into the cache.
        if (p > 0 && (a & 3) && (v->address.offset & 3) == 0 && (v->size & 3) == 0) back = int32_t(a & 3);
        int32_t n = std::min(count + back, int32_t(hll_cache_size));
        int r = hll_target_read(h, v->address.offset + uint32_t(v->offset) + uint32_t(p - back),
                                v->address.access_class, v->cache, uint32_t(n), 0);
        if (r == 0) {
            v->window_start = p - back;
            v->window_length = n;
            v->status = hvs_good;
            return;
        }
        // The longest readable prefix at p, in reads of 8, 4, 2 and 1 bytes.
        v->status = uint8_t(r);
        v->window_start = p;
        v->window_length = 0;
        // Halving starts from count when fewer than 8 bytes remain: 6 bytes are tried as 6, 3 and
        // 1. The status keeps the error of the full read even if a prefix succeeds, so a usable
        // window can go with a bad status.
        for (int32_t k = std::min(count, int32_t(8)); k > 0; k /= 2) {
            if (hll_target_read(h, a, v->address.access_class, v->cache, uint32_t(k), 0) == 0) {
                v->window_length = k;
                break;
            }
        }
        return;
    }
    case hll_loc_register: {
        v->stale = 0;
        int32_t count = std::min(v->size - p, int32_t(hll_cache_size));
        if (count <= 0) return;
        // Registers of a frame set in the evaluator take precedence over the current ones.
        const register_file& rf = h.eval.frame_registers ? *h.eval.frame_registers : hll_current_registers(h);
        if (v->register_number < hll_register_list_base) {
            // A single register is read from its start whatever p is, so the window begins at 0.
            // Success is 1 here, whereas hll_target_read reports it as 0; other results become the
            // status.
            const int r = hll_register_read(h, rf, h.eval.frame_validity, v->register_number, v->cache,
                                            std::min(v->size, int32_t(hll_cache_size)));
            if (r != 1) {
                v->status = uint8_t(r);
                v->window_start = 0;
                v->window_length = 0;
            } else {
                v->status = hvs_good;
                v->window_start = 0;
                v->window_length = std::min(v->size, int32_t(hll_cache_size));
            }
            return;
        }
        // Stored lists are addressed by byte, hence v->offset + p, and may deliver fewer bytes
        // than asked. Whatever arrived becomes the window.
        if (hll_register_list_stored(v->register_number)) {
            const int got =
                hll_register_pieces_read(h, rf, h.eval.frame_validity, v->register_number, v->offset + p, count, v->cache);
            v->status = got > 0 ? uint8_t(hvs_list_read) : uint8_t(hvs_not_available);
            v->window_start = p;
            v->window_length = got;
            return;
        }
        int32_t pieces[4];
        const int total = hll_register_list_pieces(v->register_number, pieces);
        constexpr int32_t w = 4;
        // Remaining lists are made of 4-byte pieces: position 8 with offset 0 starts at piece 2.
        const int first = (p + v->offset) / w;
        // Rounds down to whole words, then drops one word from the end after each failure: 12
        // bytes are tried as 12, 8 and 4. One unreadable piece thus still leaves the pieces before
        // it usable.
        for (count = count / w * w; count > 0; count -= w) {
            bool ok = true;
            for (int i = 0; i < count / w; ++i) {
                if (first + i >= total ||
                    hll_register_read(h, rf, h.eval.frame_validity, pieces[first + i], v->cache + i * w, w) != 1) {
                    ok = false;
                    break;
                }
            }
            if (ok) {
                v->status = hvs_list_read;
                v->window_start = p;
                v->window_length = count;
                return;
            }
            v->status = hvs_not_available;
        }
        v->window_start = p;
        v->window_length = 0;
        return;
    }
    case hll_loc_host: {
        v->stale = 0;
        v->window_start = p;
        v->window_length = 0;
        const int32_t count = std::min(v->size - p, int32_t(hll_cache_size));
        if (count <= 0) return;
        // For this location the address field holds a host pointer, not a target address, and must
        // be unpacked before use.
        const uint8_t* b = hll_host_item_bytes(hll_value_host_item(v), v->offset + p, count);
        if (!b) {
            v->status = hvs_not_available;
            return;
        }
        // The cache is a snapshot: a change to the item's storage is not seen while the window
        // covers the request and stale is clear.
        std::memcpy(v->cache, b, size_t(count));
        v->window_length = count;
        v->status = hvs_good;
        return;
    }
    // Constants have no source behind the cache. The window stays as it is, and a request outside
    // it fails in hll_value_bytes.
    default: v->stale = 0; return;
    }
}

// Packs the pointer itself into the bytes of an address; hll_value_host_item is the exact inverse.
// Offset and access class mean nothing separately in such an address, and the assertion stops the
// build if a pointer would not fit.
hll_address hll_host_address(const hll_host_item* item) {
    static_assert(sizeof(item) <= sizeof(hll_address));
    hll_address a{0, 0};
    std::memcpy(&a, &item, sizeof item);
    return a;
}

const hll_host_item* hll_value_host_item(const hll_value* v) {
    const hll_host_item* item = nullptr;
    std::memcpy(&item, &v->address, sizeof item);
    return item;
}

// Returns a pointer into the item's own storage, not a copy. Null answers a missing item, missing
// storage, negative arguments or a span past the type's size: offset 2 with length 4 fails for a
// 4-byte type.
uint8_t* hll_host_item_bytes(const hll_host_item* item, int32_t offset, int32_t length) {
    if (!item || !item->data || offset < 0 || length < 0) return nullptr;
    // The sum is formed in 64 bits so that a large offset and length cannot wrap below the limit.
    if (int64_t(offset) + length > int64_t(hll_type_size(item->type))) return nullptr;
    return item->data + offset;
}

// The pointer leads into v->cache and holds only until the next fetch or store on the same value.
// A span longer than the cache cannot be served, so larger values are read in pieces, as
// hll_value_read_set does.
const uint8_t* hll_value_bytes(hll_state& h, hll_value* v, int32_t position, int32_t length) {
    const auto covered = [&] {
        return position >= v->window_start && position + length <= v->window_start + v->window_length;
    };
    if (v->stale || !covered()) hll_value_fetch_window(h, v, position);
    // Checked again because a fetch may come back short or leave the value stale.
    if (!covered() || v->stale) return nullptr;
    return v->cache + (position - v->window_start);
}

// --- raw conversions -------------------------------------------------------------------

int32_t hll_value_to_int32(hll_state& h, const symdb_type* type, const uint8_t* b, bool little) {
    int rs = 0;
    const symdb_type* t = through_ranges(hll_resolve_type(const_cast<symdb_type*>(type)), &rs);
    if (!t) hll_raise(h, "#hll_nonumber");
    const int size = hll_type_size(t);
    if (t->code == hll_kind_bit) {
        const uint32_t attr = uint32_t(t->count);
        // The attribute holds the first bit in its low byte and the width in the next, counted
        // from the container's least significant bit. With 0x0304, a byte 0xD0 is shifted by 4 and
        // masked with 7, giving 5; a signed base turns that into -3.
        const int first = int(attr & 0xFF), count = int((attr >> 8) & 0xFF);
        uint32_t c;
        switch (size) {
        case 1: c = uint32_t(int32_t(int8_t(b[0]))); break;
        case 2:
        case 3:
        case 4: c = uint32_t(get_uint(b, size, little)); break;
        default: return 0;
        }
        // The mask stays within the 32-bit container.
        if (first >= 32) return 0;
        const int bits = std::min(count, 32 - first);
        if (bits <= 0) return 0;
        // A full 32-bit field needs its own mask, as shifting a 32-bit one by 32 is undefined in
        // C++.
        uint32_t field = (c >> first) & (bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
        const symdb_type* base = hll_resolve_type(static_cast<symdb_type*>(t->base));
        if (base && base->code == hll_kind_signed) field = uint32_t(int32_t(sign_extend(field, bits)));
        return int32_t(field);
    }
    if (t->code == hll_kind_real) {
        fp_value f;
        hll_value_to_fp(h, f, t, b, little);
        return fp_to_i32(f);
    }
    const read_sign sign = sign_of(t, rs);
    if (sign == rs_none) hll_raise(h, "#hll_nonumber");
    // A wide number that does not fit 32 bits gives 0 instead of its low word: unsigned
    // 0x100000000 reads as 0, while a signed 8-byte -5 stays -5.
    if (size > 4) {
        const int64_t v = hll_value_to_int64(h, t, b, little);
        if (sign == rs_unsigned) return (uint64_t(v) >> 32) == 0 ? int32_t(uint32_t(v)) : 0;
        return v == int64_t(int32_t(v)) ? int32_t(v) : 0;
    }
    const uint32_t v = read_small(t, b, size, little);
    if (sign == rs_signed && size >= 1 && size < 4) return int32_t(sign_extend(v, 8 * size));
    return int32_t(v);
}

int64_t hll_value_to_int64(hll_state& h, const symdb_type* type, const uint8_t* b, bool little) {
    int rs = 0;
    const symdb_type* t = through_ranges(hll_resolve_type(const_cast<symdb_type*>(type)), &rs);
    if (!t) hll_raise(h, "#hll_nonumber");
    const int size = hll_type_size(t);
    if (t->code == hll_kind_real) {
        fp_value f;
        hll_value_to_fp(h, f, t, b, little);
        return fp_to_i64(f);
    }
    // This function and hll_value_to_int32 call each other. The recursion ends because bit fields
    // and sizes up to 4 are decoded there, and wider integers here; both places must keep the same
    // boundary.
    if (size <= 4 || t->code == hll_kind_bit) {
        const int32_t v = hll_value_to_int32(h, t, b, little);
        return t->code == hll_kind_signed ? int64_t(v) : int64_t(uint32_t(v));
    }
    const read_sign sign = sign_of(t, rs);
    if (sign == rs_none) hll_raise(h, "#hll_nonumber");
    if (size == 6) {
        uint8_t c[6];
        std::memcpy(c, b, 6);
        // The exchanged halves of a 6-byte number are 3 bytes each, put back in order before the
        // byte order is applied.
        if (swapped(t)) {
            std::memcpy(c, b + 3, 3);
            std::memcpy(c + 3, b, 3);
        }
        const uint64_t v = get_uint(c, 6, little);
        return sign == rs_signed ? sign_extend(v, 48) : int64_t(v);
    }
    if (size == 8) return int64_t(get_uint(b, 8, little));
    return 0;
}

hll_address hll_value_to_integer(hll_state& h, const symdb_type* type, const uint8_t* b, bool little,
                                 uint32_t access_class) {
    const int64_t v = hll_value_to_int64(h, type, b, little);
    hll_address a{uint32_t(uint64_t(v)), access_class};
    const int size = hll_type_size(type);
    if (size >= 5 && size <= 8) {
        const uint32_t space = uint32_t(uint64_t(v) >> 32) & 0xFFFF;
        // 0 and 0xFFFF leave the caller's access class alone; 0xFFFF is also what a small negative
        // number has there. Otherwise only the low 16 bits are replaced: 0x0000000200001000 with
        // class 0x00010005 gives offset 0x1000 and class 0x00010002.
        if (space != 0 && space != 0xFFFF) a.access_class = (access_class & 0xFFFF0000u) | space;
    }
    return a;
}

void hll_value_to_fp(hll_state& h, fp_value& out, const symdb_type* type, const uint8_t* b, bool little) {
    const symdb_type* t = hll_resolve_type(const_cast<symdb_type*>(type));
    if (t && t->code == hll_kind_real) {
        const int code = t->count;
        const int n = std::min(float_format_size(code), 16);
        uint8_t copy[16] = {};
        // The decoder gets the lowest byte first, the same order hll_value_new_float receives from
        // the encoder.
        for (int i = 0; i < n; ++i) copy[i] = little ? b[i] : b[n - 1 - i];
        float_decode_format(out, code, copy);
        return;
    }
    // Wider integers keep their 64 bits.
    if (t && hll_type_size(t) > 4 && t->code != hll_kind_bit) {
        const int64_t v = hll_value_to_int64(h, t, b, little);
        out = hll_type_reads_unsigned(t) ? fp_from_u64(uint64_t(v)) : fp_from_i64(v);
        return;
    }
    // A null type also arrives here, and hll_value_to_int32 raises "#hll_nonumber" for it.
    const int32_t v = hll_value_to_int32(h, t, b, little);
    out = t && t->code == hll_kind_unsigned ? fp_from_u32(uint32_t(v)) : fp_from_i32(v);
}

// Writes from the start of the cache and leaves window, status and location untouched, so it suits
// a value whose window begins at 0, as hll_value_init sets it up.
void hll_value_store_integer(hll_state& h, hll_value* v, const symdb_type* type, uint32_t number) {
    const symdb_type* t = hll_resolve_type(const_cast<symdb_type*>(type));
    if (!t) hll_raise(h, "#hll_nonumber");
    const bool little = v->little_endian;
    const int size = hll_type_size(t);
    uint8_t* c = v->cache;
    if (t->code == hll_kind_bit) {
        const uint32_t attr = uint32_t(t->count);
        const int first = int(attr & 0xFF), count = int((attr >> 8) & 0xFF);
        if (size < 1 || size > 4) hll_raise(h, "#hll_nonumber");
        const int bits = first >= 32 ? 0 : std::min(count, 32 - first);
        const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // The whole container is rewritten and the bits outside the field become 0. With first bit
        // 4 and width 3, the number 0xD is cut to 5 and stored as 0x50.
        put_uint(c, size, bits ? (number & mask) << first : 0, little);
        return;
    }
    switch (t->code) {
    case hll_kind_pointer:
    case hll_kind_signed:
    case hll_kind_unsigned:
    case hll_kind_enum:
    case hll_kind_range:
    case hll_kind_set:
    case hll_kind_char:
    case hll_kind_boolean:
    case hll_kind_member_pointer:
    case hll_kind_method_pointer: break;
    default: hll_raise(h, "#hll_nonumber");
    }
    const bool swap = swapped(t);
    switch (size) {
    case 1: c[0] = uint8_t(number); return;
    case 2: {
        uint32_t n = number & 0xFFFF;
        if (swap) n = ((n & 0xFF) << 8) | (n >> 8);
        put_uint(c, 2, n, little);
        return;
    }
    case 3: put_uint(c, 3, number & 0xFFFFFF, little); return;
    case 4:
        put_uint(c, 4, swap && t->count == 1 ? (number << 16) | (number >> 16) : number, little);
        return;
    case 6:
        put_uint(c, 6, number, little);
        // Exchanged after the byte order is applied, mirroring the read in hll_value_to_int64.
        if (swap) {
            uint8_t tmp[3];
            std::memcpy(tmp, c, 3);
            std::memmove(c, c + 3, 3);
            std::memcpy(c + 3, tmp, 3);
        }
        return;
    case 8: put_uint(c, 8, number, little); return;
    case 9:
        std::memset(c, 0, 9);
        // The number takes the four low-order bytes of the nine: bytes 0 to 3 on a little-endian
        // target, 5 to 8 on a big-endian one.
        put_uint(little ? c : c + 5, 4, number, little);
        return;
    default: hll_raise(h, "#hll_nonumber");
    }
}

void hll_value_store_int64(hll_state& h, hll_value* v, const symdb_type* type, uint32_t low, uint32_t high) {
    const symdb_type* t = hll_resolve_type(const_cast<symdb_type*>(type));
    // Taking the size before the null test is harmless, as hll_type_size gives 0 for null.
    const int size = hll_type_size(t);
    if (!t || !(hll_kind_integer_like(t->code) || t->code == hll_kind_pointer || t->code == hll_kind_set ||
                t->code == hll_kind_member_pointer || t->code == hll_kind_method_pointer))
        hll_raise(h, "#hll_nonumber");
    const uint64_t n = uint64_t(low) | uint64_t(high) << 32;
    if (size == 6) {
        put_uint(v->cache, 6, n, v->little_endian);
        if (swapped(t)) {
            uint8_t tmp[3];
            std::memcpy(tmp, v->cache, 3);
            std::memmove(v->cache, v->cache + 3, 3);
            std::memcpy(v->cache + 3, tmp, 3);
        }
        return;
    }
    if (size == 8) {
        put_uint(v->cache, 8, n, v->little_endian);
        return;
    }
    if (size <= 4) {
        hll_value_store_integer(h, v, t, low);
        return;
    }
    hll_raise(h, "#hll_nonumber");
}

// --- whole values -------------------------------------------------------------------------

namespace {

// These kinds are decoded by their own type; the rest pass through hll_value_promote first.
bool read_directly(uint8_t k) {
    return k == hll_kind_enum || k == hll_kind_range || k == hll_kind_char || k == hll_kind_bit;
}

const uint8_t* number_bytes(hll_state& h, hll_value* v) {
    const int32_t n = std::min(std::max(v->size, int32_t(1)), int32_t(16));
    // Asks for 16 bytes at most, the largest float format the conversions copy. A failed read
    // raises the value's status, so callers need no null test.
    const uint8_t* b = hll_value_bytes(h, v, 0, std::min(n, v->size));
    if (!b) hll_raise_value_status(h, v);
    return b;
}

}  // namespace

int32_t hll_value_as_int32(hll_state& h, hll_value* v) {
    // Promotion may hand back another value, so type, bytes and byte order must all be taken from
    // the reassigned v.
    if (!read_directly(v->type->code)) v = hll_value_promote(h, v);
    return hll_value_to_int32(h, v->type, number_bytes(h, v), v->little_endian);
}

int64_t hll_value_as_int64(hll_state& h, hll_value* v) {
    if (!read_directly(v->type->code)) v = hll_value_promote(h, v);
    return hll_value_to_int64(h, v->type, number_bytes(h, v), v->little_endian);
}

hll_address hll_value_as_address(hll_state& h, hll_value* v) {
    if (!read_directly(v->type->code)) v = hll_value_promote(h, v);
    return hll_value_to_integer(h, v->type, number_bytes(h, v), v->little_endian, v->address.access_class);
}

void hll_value_as_fp(hll_state& h, fp_value& out, hll_value* v) {
    // No promotion here: hll_value_to_fp decodes reals and integers from the value's own type.
    hll_value_to_fp(h, out, v->type, number_bytes(h, v), v->little_endian);
}

void hll_value_read_set(hll_state& h, hll_value* v, uint8_t* destination, int32_t position, int32_t length) {
    if (v->type->code != hll_kind_set) hll_raise(h, "#hll_faterr");
    if (length <= 0) return;
    // Clearing first makes bytes beyond the set's end, or a position outside it, read as empty
    // instead of raising an error.
    std::memset(destination, 0, size_t(length));
    const int32_t n = std::min(length, position >= 0 && position < v->size ? v->size - position : 0);
    for (int32_t at = 0; at < n;) {
        const int32_t k = std::min(n - at, int32_t(hll_cache_size));
        const uint8_t* b = hll_value_bytes(h, v, position + at, k);
        if (!b) hll_raise_value_status(h, v);
        for (int32_t i = 0; i < k; ++i) {
            // The destination is least significant byte first on either target: with n = 8 on a
            // big-endian one, the first byte read goes to destination[7].
            if (v->little_endian) destination[at + i] = b[i];
            else destination[n - 1 - (at + i)] = b[i];
        }
        at += k;
    }
}

void hll_value_read_pair(hll_state& h, hll_value* v, int32_t* first, int32_t* second) {
    if (v->type->code != hll_kind_pair) hll_raise(h, "#hll_faterr");
    const uint8_t* a = hll_value_bytes(h, v, 0, 4);
    if (!a) hll_raise_value_status(h, v);
    *first = int32_t(get_uint(a, 4, v->little_endian));
    // The first number is decoded before this call because the fetch may overwrite the cache that
    // a points into.
    const uint8_t* b = hll_value_bytes(h, v, 4, 4);
    if (!b) hll_raise_value_status(h, v);
    *second = int32_t(get_uint(b, 4, v->little_endian));
}

// Reads nothing from the target. For a host item, offset and access class are the packed pointer
// of hll_host_address.
value_location hll_value_location(const hll_value& v) {
    value_location l;
    l.kind = v.location;
    l.offset = v.address.offset;
    l.access_class = v.address.access_class;
    l.displacement = v.offset;
    l.bit_field = v.bit_width;
    l.bit_offset = v.bit_position;
    l.type = v.type;
    l.register_word = v.register_number;
    return l;
}

}  // namespace ksx
