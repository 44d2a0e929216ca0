/*
 * Applies the C operators to HLL values: arithmetic, pointer stepping, indexing, comparison, zero
 * test, negation and complement, and tells whether an operand is a class object. Most operators
 * first promote their operands and then pick a branch from the kind code and size of the promoted
 * values. Addition and subtraction handle pointers themselves and pass the rest to hll_arith,
 * which works in floating point when either side is real and otherwise in 32 or 64 bits. Indexing
 * builds on both: it subtracts the lower bound, then either steps a pointer or takes the element
 * from the array value. Errors leave through hll_raise, and the code after such a call relies on
 * it not returning.
 */
#include "hll/hll_operators.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "hll/hll_context.h"
#include "hll/hll_object.h"
#include "hll/hll_target.h"
#include "hll/hll_tree.h"
#include "hll/hll_types.h"

namespace ksx {

namespace {

// Looks at the kind only. Width is a separate question answered by the value's size, so 64-bit
// integers pass too.
bool is_int(uint8_t k) { return k == hll_kind_signed || k == hll_kind_unsigned; }

// The promotions every operator applies (arrays decay, functions become
// pointers, small kinds widen).
hll_value* operand(hll_state& h, hll_value* v) { return hll_value_promote(h, v); }

hll_value* signed_result(hll_state& h, int32_t v) { return hll_value_new_int(h, hll_basic_type(h, hbt_long), v); }
// The cast keeps the bit pattern; the unsigned type given to the value is what makes 0xFFFFFFFF
// mean 4294967295 instead of -1.
hll_value* unsigned_result(hll_state& h, uint32_t v) {
    return hll_value_new_int(h, hll_basic_type(h, hbt_ulong), int32_t(v));
}
// The value constructor takes the 64-bit number as two halves, low word first.
hll_value* wide_result(hll_state& h, uint64_t v) {
    return hll_value_new_integer(h, hll_basic_type(h, hbt_long_long), uint32_t(v), uint32_t(v >> 32));
}

// A target without a positive size counts as one byte, so such pointers step bytewise and the
// division in hll_subtract cannot meet a zero.
int32_t target_size(const symdb_type* pointer) {
    const int32_t s = hll_type_size(hll_target_type(pointer));
    return s > 0 ? s : 1;
}

// Steps a pointer by whole target elements; the result keeps the pointer's type. With a 4-byte
// target, 0x1000 plus 3 gives 0x100C and minus 3 gives 0xFF4.
hll_value* pointer_plus(hll_state& h, hll_value* pointer, hll_value* integer, bool subtract) {
    const int64_t product = int64_t(hll_value_as_int32(h, integer)) * target_size(pointer->type);
    hll_value* r;
    if (pointer->size > 4) {
        const int64_t p = hll_value_as_int64(h, pointer);
        const uint64_t n = uint64_t(p) + uint64_t(subtract ? -product : product);
        r = hll_value_new_integer(h, pointer->type, uint32_t(n), uint32_t(n >> 32));
    } else {
        // Unsigned arithmetic makes a 32-bit address wrap instead of overflowing: 0xFFFFFFFC plus
        // 8 gives 4.
        const uint32_t p = uint32_t(hll_value_as_int32(h, pointer));
        r = hll_value_new_int(h, pointer->type, int32_t(p + uint32_t(subtract ? -product : product)));
    }
    // The new value was built from a type and a number alone, so the access class and display
    // flags have to be carried over here.
    r->address.access_class = pointer->address.access_class;
    r->display_flags = pointer->display_flags;
    return r;
}

bool pointer_like(uint8_t k) { return k == hll_kind_pointer; }

// One integer operator on operands of one width (32 or 64 bits). Shift
// counts are taken modulo twice the width, and a count of the width or more
// gives 0 (or the sign); the most negative number divided by -1 is itself,
// with remainder 0. Minimum and maximum exist only at 32 bits.
template <typename U>
U integer_op(hll_state& h, int op, U a, U b, bool uns) {
    using S = std::make_signed_t<U>;
    constexpr U bits = U(8 * sizeof(U));
    const S sa = S(a), sb = S(b);
    switch (op) {
    // Sum, difference and product are formed in the unsigned type, where overflow is defined:
    // 0x7FFFFFFF + 1 gives 0x80000000, which a signed result shows as the most negative number.
    case hop_add: return a + b;
    case hop_sub: return a - b;
    case hop_mul: return a * b;
    case hop_div:
        if (!b) hll_raise(h, "#sym_divzero");
        if (uns) return a / b;
        // This pair is caught before dividing because its quotient does not fit the signed type,
        // which is undefined behaviour in C++. The remainder below avoids the same trap by
        // answering 0 for every divisor of -1.
        return (sa == std::numeric_limits<S>::min() && sb == -1) ? U(std::numeric_limits<S>::min()) : U(sa / sb);
    case hop_mod:
        if (!b) hll_raise(h, "#sym_divzero");
        if (uns) return a % b;
        return sb == -1 ? 0 : U(sa % sb);
    case hop_shl: {
        // At 32 bits the mask is 63: a count of 33 stays 33 and gives 0, while 65 becomes 1 and
        // shifts by one. Testing n against the width also keeps the C++ shift within its defined
        // range.
        const U n = b & (2 * bits - 1);
        return n >= bits ? 0 : a << n;
    }
    case hop_shr: {
        const U n = b & (2 * bits - 1);
        if (uns) return n >= bits ? 0 : a >> n;
        return U(n >= bits ? (sa < 0 ? -1 : 0) : sa >> n);
    }
    // Both operands are already plain numbers here, so nothing is short-circuited at this level.
    case hop_andand: return (a && b) ? 1 : 0;
    case hop_oror: return (a || b) ? 1 : 0;
    case hop_xor_logical: return (!a != !b) ? 1 : 0;
    case hop_and: return a & b;
    case hop_or: return a | b;
    case hop_xor: return a ^ b;
    case hop_min:
    case hop_max:
        if constexpr (sizeof(U) == 4) {
            if (op == hop_min) return uns ? std::min(a, b) : U(std::min(sa, sb));
            return uns ? std::max(a, b) : U(std::max(sa, sb));
        }
        break;
    default: break;
    }
    hll_raise(h, "#hll_invop");
}

}  // namespace

// Takes numbers only: a pointer that reaches this point raises "#hll_nonumber", which is why
// hll_add and hll_subtract sort pointers out first.
hll_value* hll_arith(hll_state& h, hll_value* left, hll_value* right, int op) {
    left = operand(h, left);
    right = operand(h, right);
    const uint8_t lk = left->type->code, rk = right->type->code;
    if (!(is_int(lk) || lk == hll_kind_real) || !(is_int(rk) || rk == hll_kind_real)) hll_raise(h, "#hll_nonumber");
    // One real operand is enough to convert both. Only the four basic operations exist here, and
    // the result has type double whatever the operand types were.
    if (lk == hll_kind_real || rk == hll_kind_real) {
        fp_value a, b;
        hll_value_as_fp(h, a, left);
        hll_value_as_fp(h, b, right);
        fp_value r;
        switch (op) {
        case hop_add: r = fp_add(a, b); break;
        case hop_sub: r = fp_sub(b, a); break;  // fp_sub(x, y) is y - x
        case hop_mul: r = fp_mul(a, b); break;
        case hop_div: r = fp_div(b, a); break;  // fp_div(x, y) is y / x
        default: hll_raise(h, "#hll_invop");
        }
        return hll_value_new_float(h, hll_basic_type(h, hbt_double), r);
    }
    if (left->size <= 4 && right->size <= 4) {
        // Only a full 4-byte unsigned operand makes the operation unsigned, since a narrower one
        // fits into the signed type. So -1 / 2u divides 0xFFFFFFFF by 2 and gives 0x7FFFFFFF.
        const bool uns = (lk == hll_kind_unsigned && left->size == 4) || (rk == hll_kind_unsigned && right->size == 4);
        const uint32_t a = uint32_t(hll_value_as_int32(h, left));
        const uint32_t b = uint32_t(hll_value_as_int32(h, right));
        const uint32_t r = integer_op<uint32_t>(h, op, a, b, uns);
        return uns ? unsigned_result(h, r) : signed_result(h, int32_t(r));
    }
    const bool uns = lk == hll_kind_unsigned || rk == hll_kind_unsigned;
    const uint64_t a = uint64_t(hll_value_as_int64(h, left));
    const uint64_t b = uint64_t(hll_value_as_int64(h, right));
    return wide_result(h, integer_op<uint64_t>(h, op, a, b, uns));
}

// The pointer may stand on either side. Two pointers match neither case and are refused by
// hll_arith.
hll_value* hll_add(hll_state& h, hll_value* left, hll_value* right) {
    left = operand(h, left);
    right = operand(h, right);
    const uint8_t lk = left->type->code, rk = right->type->code;
    if (pointer_like(lk) && is_int(rk)) return pointer_plus(h, left, right, false);
    if (pointer_like(rk) && is_int(lk)) return pointer_plus(h, right, left, false);
    return hll_arith(h, left, right, hop_add);
}

// An integer minus a pointer goes to hll_arith and is refused there. Two pointers are compatible
// when their target sizes agree; the target types themselves are not compared.
hll_value* hll_subtract(hll_state& h, hll_value* left, hll_value* right) {
    left = operand(h, left);
    right = operand(h, right);
    const uint8_t lk = left->type->code, rk = right->type->code;
    if (!pointer_like(lk)) return hll_arith(h, left, right, hop_sub);
    if (is_int(rk)) return pointer_plus(h, left, right, true);
    if (pointer_like(rk) && target_size(right->type) == target_size(left->type)) {
        const int32_t size = target_size(left->type);
        if (left->size <= 4 && right->size <= 4) {
            // The unsigned difference is read back as signed, so a lower address minus a higher
            // one comes out negative. With 4-byte targets, 0x1010 - 0x1000 is 16 bytes, hence 4
            // elements.
            const int32_t d = int32_t(uint32_t(hll_value_as_int32(h, left)) - uint32_t(hll_value_as_int32(h, right)));
            return signed_result(h, d / size);
        }
        const int64_t d = int64_t(uint64_t(hll_value_as_int64(h, left)) - uint64_t(hll_value_as_int64(h, right)));
        return signed_result(h, int32_t(d / size));
    }
    hll_raise(h, "#hll_incoptr");
}

// Takes an element out of an array value that is not in target memory by copying its bytes into
// the cache of a new value. The index counts from 0; hll_value_index has already removed the lower
// bound.
hll_value* hll_copied_element(hll_state& h, hll_value* array, int32_t index) {
    symdb_type* element = hll_target_type(array->type);
    const int32_t size = hll_type_size(element);
    // The product is formed in 64 bits so that a large index cannot wrap round and slip past the
    // range check. In a 12-byte array of 4-byte elements, index 2 starts at 8 and passes, while
    // index 3 starts at 12 and raises.
    const int64_t position = int64_t(index) * size;
    if (position < 0 || position >= array->size) hll_raise(h, "#hll_aidxovf");
    hll_value* r = hll_value_new(h, element);
    // A larger element has only its first hll_cache_size bytes copied; the window set below
    // records how many are present.
    const int32_t n = std::min(size, int32_t(hll_cache_size));
    const uint8_t* b = hll_value_bytes(h, array, int32_t(position), n);
    if (!b) hll_raise_value_status(h, array);
    std::memcpy(r->cache, b, size_t(n));
    r->window_start = 0;
    r->window_length = n;
    r->address = array->address;
    r->offset = array->offset + int32_t(position);
    r->display_flags = array->display_flags;
    // An element of a host array stays a host value; for other locations it keeps what
    // hll_value_new set.
    if (array->location == hll_loc_host) r->location = hll_loc_host;
    return r;
}

// Elements are addressed by bit, not by byte. With 4-bit elements in a 2-byte array, index 3
// starts at bit 12, and index 4 at bit 16 raises "#hll_aidxovf".
hll_value* hll_packed_element(hll_state& h, hll_value* array, int32_t index) {
    const symdb_array_body* a = symdb_array_of(array->type);
    const int32_t width = a ? std::abs(int32_t(a->word4)) : 0;
    const int64_t bit = int64_t(index) * width;
    if (bit < 0 || bit >= int64_t(array->size) * 8) hll_raise(h, "#hll_aidxovf");
    hll_value* r = hll_read_bitfield(h, array, int32_t(bit), int32_t(a ? a->word4 : 0), a ? a->element : nullptr,
                                     nullptr);
    // The result refers to its place in the array, not just to the bits read. The offset stays
    // that of the array because the bit position already counts from the array's start.
    r->location = array->location;
    r->address = array->address;
    r->offset = array->offset;
    r->bit_position = int32_t(bit);
    r->bit_width = int32_t(a ? a->word4 : 0);
    return r;
}

// The lower bound passed in is used only if the array type has no body of its own to supply one.
// With a lower bound of 1, index 3 selects the element two places after the first.
hll_value* hll_value_index(hll_state& h, hll_value* array, hll_value* index, int32_t lower_bound) {
    // Must come first: the kind tested below has to be that of the designated object, not of the
    // based pointer.
    array = hll_value_designated(h, array);
    const uint8_t k = array->type->code;
    if ((k == hll_kind_array || k == hll_kind_packed_array) && array->type->base)
        lower_bound = symdb_array_of(array->type)->lower;
    // The bound is subtracted as an unsigned number, and wraparound handles a negative one: with
    // bound -1, a 32-bit index 0 becomes 1, the second element.
    if (lower_bound)
        index = hll_subtract(h, index, hll_value_new_int(h, hll_basic_type(h, hbt_ulong), lower_bound));
    hll_value* r;
    if (k == hll_kind_packed_array) {
        r = hll_packed_element(h, array, hll_value_as_int32(h, index));
    } else if (k == hll_kind_pointer || (k == hll_kind_array && array->location == hll_loc_memory)) {
        // An array in memory decays to a pointer inside hll_add, so as in C the index is not
        // compared with the array's size here. The packed and copied cases do check it.
        r = hll_value_dereference(h, hll_add(h, array, index));
    } else if (k == hll_kind_array) {
        r = hll_copied_element(h, array, hll_value_as_int32(h, index));
    } else {
        hll_raise(h, "#hll_noptr");
    }
    r->display_flags |= array->display_flags;
    return r;
}

namespace {

// The address offset of a pointer operand for comparisons.
uint32_t pointer_offset(hll_state& h, hll_value* v) { return hll_value_as_address(h, v).offset; }

// Compares in pieces of at most hll_cache_size bytes. Only a's size is consulted, so the caller
// must have made sure that both sizes agree.
bool bytes_equal(hll_state& h, hll_value* a, hll_value* b) {
    for (int32_t at = 0; at < a->size;) {
        const int32_t n = std::min(a->size - at, int32_t(hll_cache_size));
        const uint8_t* x = hll_value_bytes(h, a, at, n);
        if (!x) hll_raise_value_status(h, a);
        uint8_t copy[hll_cache_size];
        // The bytes of a are saved before those of b are fetched, so the comparison does not
        // depend on x staying valid across the second call.
        std::memcpy(copy, x, size_t(n));
        const uint8_t* y = hll_value_bytes(h, b, at, n);
        if (!y) hll_raise_value_status(h, b);
        if (std::memcmp(copy, y, size_t(n)) != 0) return false;
        at += n;
    }
    return true;
}

}  // namespace

// The cases run from numbers through pointers to a bytewise comparison; combinations that fit none
// raise "#hll_invop".
int hll_equal(hll_state& h, hll_value* left, hll_value* right) {
    left = operand(h, left);
    right = operand(h, right);
    const uint8_t lk = left->type->code, rk = right->type->code;
    if (is_int(lk) && is_int(rk)) {
        // Up to four bytes the bit patterns decide, so signed -1 equals unsigned 0xFFFFFFFF, as in
        // C.
        if (left->size <= 4 && right->size <= 4) return hll_value_as_int32(h, left) == hll_value_as_int32(h, right);
        return hll_value_as_int64(h, left) == hll_value_as_int64(h, right);
    }
    if ((lk == hll_kind_real && (rk == hll_kind_real || is_int(rk))) || (rk == hll_kind_real && is_int(lk))) {
        fp_value a, b;
        hll_value_as_fp(h, a, left);
        hll_value_as_fp(h, b, right);
        return float_equal(a, b) ? 1 : 0;
    }
    if (lk == hll_kind_pointer && rk == hll_kind_signed)
        return pointer_offset(h, left) == uint32_t(hll_value_as_int64(h, right));
    if (rk == hll_kind_pointer && lk == hll_kind_signed)
        return pointer_offset(h, right) == uint32_t(hll_value_as_int64(h, left));
    if (lk == hll_kind_pointer && rk == hll_kind_pointer) return pointer_offset(h, left) == pointer_offset(h, right);
    // Remaining kinds, such as structs, need only the same kind code and size, not the same type.
    // Every byte takes part, including any padding.
    if (lk == rk && left->size == right->size) return bytes_equal(h, left, right) ? 1 : 0;
    hll_raise(h, "#hll_invop");
}

int hll_less(hll_state& h, hll_value* left, hll_value* right) {
    left = operand(h, left);
    right = operand(h, right);
    const uint8_t lk = left->type->code, rk = right->type->code;
    if (is_int(lk) && is_int(rk)) {
        const bool uns = lk == hll_kind_unsigned || rk == hll_kind_unsigned;
        if (left->size <= 4 && right->size <= 4) {
            const int32_t a = hll_value_as_int32(h, left), b = hll_value_as_int32(h, right);
            // One unsigned operand makes the comparison unsigned: -1 < 1u is false because
            // 0xFFFFFFFF is not below 1.
            return uns ? uint32_t(a) < uint32_t(b) : a < b;
        }
        const int64_t a = hll_value_as_int64(h, left), b = hll_value_as_int64(h, right);
        return uns ? uint64_t(a) < uint64_t(b) : a < b;
    }
    if ((lk == hll_kind_real && (rk == hll_kind_real || is_int(rk))) || (rk == hll_kind_real && is_int(lk))) {
        fp_value a, b;
        hll_value_as_fp(h, a, left);
        hll_value_as_fp(h, b, right);
        return float_less(a, b) ? 1 : 0;
    }
    // Offsets are ordered as unsigned numbers, so 0x80000000 lies above 0x7FFFFFFF.
    if (lk == hll_kind_pointer && rk == hll_kind_pointer) return pointer_offset(h, left) < pointer_offset(h, right);
    if (lk == hll_kind_pointer && is_int(rk)) return pointer_offset(h, left) < uint32_t(hll_value_as_int64(h, right));
    if (rk == hll_kind_pointer && is_int(lk)) return uint32_t(hll_value_as_int64(h, left)) < pointer_offset(h, right);
    hll_raise(h, "#hll_invop");
}

// Compares a range of array elements with another range or with one value. The first operand must
// be of extract kind, since its type body is used unchecked.
int hll_extract_equal(hll_state& h, hll_value* extract, hll_value* other) {
    const hll_extract_body* e = static_cast<const hll_extract_body*>(extract->type->base);
    const int32_t element = hll_type_size(e->element);
    // Byte offset of the first selected element. With lower bound 0, elements 2 to 4 and 4-byte
    // elements, base is 8 and count is 3.
    const int32_t base = (e->first - e->lower) * element;
    const int32_t count = e->last - e->first + 1;
    if (other->type->code == hll_kind_extract) {
        const hll_extract_body* f = static_cast<const hll_extract_body*>(other->type->base);
        const int32_t fe = hll_type_size(f->element);
        const int32_t fbase = (f->first - f->lower) * fe;
        // The shorter range sets the length: three 4-byte elements against five compare 12 bytes.
        const int32_t n = std::min(count * element, (f->last - f->first + 1) * fe);
        for (int32_t at = 0; at < n; ++at) {
            const uint8_t* x = hll_value_bytes(h, extract, base + at, 1);
            if (!x) hll_raise_value_status(h, extract);
            const uint8_t xv = *x;
            const uint8_t* y = hll_value_bytes(h, other, fbase + at, 1);
            if (!y) hll_raise_value_status(h, other);
            if (xv != *y) return 0;
        }
        return 1;
    }
    // A single value is converted once to the element type, and each selected element must then
    // match it; a range compared with 0 is equal only if all its elements are.
    hll_value* one = hll_value_cast(h, e->element, other);
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t at = 0; at < element && at < hll_cache_size; ++at) {
            const uint8_t* x = hll_value_bytes(h, extract, base + i * element + at, 1);
            if (!x) hll_raise_value_status(h, extract);
            const uint8_t xv = *x;
            const uint8_t* y = hll_value_bytes(h, one, at, 1);
            if (!y) hll_raise_value_status(h, one);
            if (xv != *y) return 0;
        }
    }
    return 1;
}

// Reals are judged by value, because a negative zero has its sign bit set and would fail a scan
// for zero bytes. Other kinds are zero when no byte is set, which also holds for a value of size
// 0.
int hll_is_zero(hll_state& h, hll_value* v) {
    v = operand(h, v);
    if (v->type->code == hll_kind_real) {
        fp_value f;
        hll_value_as_fp(h, f, v);
        return fp_is_zero(f) ? 1 : 0;
    }
    for (int32_t at = 0; at < v->size;) {
        const int32_t n = std::min(v->size - at, int32_t(hll_cache_size));
        const uint8_t* b = hll_value_bytes(h, v, at, n);
        if (!b) hll_raise_value_status(h, v);
        for (int32_t i = 0; i < n; ++i)
            if (b[i]) return 0;
        at += n;
    }
    return 1;
}

// The result keeps the promoted operand's type. Subtracting from an unsigned zero avoids signed
// overflow: the most negative number stays itself, and unsigned 1 becomes 0xFFFFFFFF.
hll_value* hll_negate(hll_state& h, hll_value* v) {
    v = operand(h, v);
    const uint8_t k = v->type->code;
    if (k == hll_kind_real) {
        fp_value f;
        hll_value_as_fp(h, f, v);
        return hll_value_new_float(h, v->type, fp_negate(f));
    }
    if (!is_int(k)) hll_raise(h, "#hll_nonumber");
    if (v->size <= 4) return hll_value_new_int(h, v->type, int32_t(0u - uint32_t(hll_value_as_int32(h, v))));
    const uint64_t n = 0 - uint64_t(hll_value_as_int64(h, v));
    return hll_value_new_integer(h, v->type, uint32_t(n), uint32_t(n >> 32));
}

// Integers only; reals and pointers raise "#hll_nonumber". The promoted type decides how the bits
// read: complementing 0 gives -1 if signed, 0xFFFFFFFF if unsigned.
hll_value* hll_complement(hll_state& h, hll_value* v) {
    v = operand(h, v);
    if (!is_int(v->type->code)) hll_raise(h, "#hll_nonumber");
    if (v->size <= 4) return hll_value_new_int(h, v->type, ~hll_value_as_int32(h, v));
    const uint64_t n = ~uint64_t(hll_value_as_int64(h, v));
    return hll_value_new_integer(h, v->type, uint32_t(n), uint32_t(n >> 32));
}

namespace {

// Looks through a reference to the type behind it, which may resolve to null. The value is not
// promoted, so its declared type is what counts.
bool class_object(hll_value* v) {
    symdb_type* t = v->type;
    if (t->code == hll_kind_reference) t = hll_resolve_type(static_cast<symdb_type*>(t->base));
    return t && t->code == hll_kind_struct;
}

}  // namespace

// Answers from the operand types alone, without looking up an operator function. One class operand
// on either side is enough, but assignment is always excluded.
int hll_binary_overload_applies(hll_state&, int op, hll_value* left, hll_value* right) {
    if (op == hn_assign) return 0;
    return class_object(left) || class_object(right);
}

// Address-of is excluded even when the operand is a class object.
int hll_unary_overload_applies(hll_state&, int op, hll_value* operand_value) {
    if (op == hn_address) return 0;
    return class_object(operand_value);
}

}  // namespace ksx
