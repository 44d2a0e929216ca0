/*
 * Calculates with addresses and address ranges: arithmetic on offsets, comparison, building
 * intervals, and the set operations on ranges. A range is a flat list of pairs, lower end then
 * inclusive upper end. The set operations copy it into a larger working list, sort and merge the
 * pairs where the next step needs order, and store the result only if it fits the fixed range.
 * Most failures come back as small codes whose meaning differs from function to function, so a
 * caller has to read them per routine. Complements also need the current descriptor for the
 * highest offset.
 */
#include "expr/address.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "expr/evaluator.h"
#include "expr/par_scanner.h"

namespace ksx {
namespace {

bool valid(uint32_t kind) { return kind == adr_kind_std; }
uint32_t space_of(const address_value& a) { return a.mode & mode_space_mask; }
// The mask drops only the data and program bits, so 0x21100000 and 0x11100000 are one class. It
// keeps the space bits, so callers test the space first to be able to tell the two mismatches
// apart.
bool same_class(uint32_t a, uint32_t b) { return ((a ^ b) & mode_same_class_mask) == 0; }

// A working list of addresses: room for the union of two full operands and
// the gaps around them, before the result is held to 40 addresses.
struct adr_list {
    // Counts addresses, not intervals: an even index holds a lower end and the index after it the
    // matching upper end.
    int n = 0;
    address_value a[2 * adrrange_bounds_max + 4];
};

adr_list list_of(const adrrange_value& r) {
    adr_list l;
    // An odd count loses its last address, so that only whole pairs are copied: 5 becomes 4.
    l.n = std::clamp(r.elnumber, 0, adrrange_bounds_max) & ~1;
    std::copy(r.elemente, r.elemente + l.n, l.a);
    return l;
}

// 0, or 1 when the list does not fit 40 addresses.
int store(const adr_list& l, adrrange_value& out) {
    // Tested before anything is written, so a list that is too long leaves out untouched. An empty
    // list is stored as a range with count 0.
    if (l.n > adrrange_bounds_max) return 1;
    out.elnumber = l.n;
    out.pad = 0;
    std::copy(l.a, l.a + l.n, out.elemente);
    return 0;
}

// Does not check for room; callers have to stay within the 84 entries of adr_list.
void push(adr_list& l, const address_value& lo, const address_value& hi) {
    l.a[l.n++] = lo;
    l.a[l.n++] = hi;
}

address_value with_offset(address_value a, uint32_t offset) {
    a.offset = offset;
    return a;
}

// Intervals by lower offset (a stable exchange sort), then overlapping or
// touching intervals joined.
void sort_merge(adr_list& l) {
    for (int i = 2; i + 1 < l.n; i += 2) {
        // Copied by value, because the shifting below overwrites these two slots.
        const address_value lo = l.a[i], hi = l.a[i + 1];
        int j = i;
        // The strict comparison keeps intervals with equal lower ends in their given order.
        for (; j >= 2 && l.a[j - 2].offset > lo.offset; j -= 2) {
            l.a[j] = l.a[j - 2];
            l.a[j + 1] = l.a[j - 1];
        }
        l.a[j] = lo;
        l.a[j + 1] = hi;
    }
    if (l.n < 2) return;
    int out = 2;
    for (int k = 2; k + 1 < l.n; k += 2) {
        address_value& cur_hi = l.a[out - 1];
        // Touching counts as overlapping: 0x10 to 0x1F and 0x20 to 0x2F join, as 0x20 - 1 is 0x1F.
        // The test for 0 comes first because 0 - 1 would wrap to 0xFFFFFFFF; in sorted order a
        // lower end of 0 means that the interval before it starts at 0 as well.
        if (l.a[k].offset == 0 || l.a[k].offset - 1 <= cur_hi.offset) {
            // An interval that lies inside the current one must not shorten it.
            if (l.a[k + 1].offset > cur_hi.offset) cur_hi = l.a[k + 1];
        } else {
            l.a[out++] = l.a[k];
            l.a[out++] = l.a[k + 1];
        }
    }
    l.n = out;
}

// The checks that the set operations share: 0, or the code of the kind,
// space or class that does not fit.
int pair_check(const adrrange_value& a, const adrrange_value& b, int invalid, int differ, int classes, int spaces) {
    // Reads the first element of both ranges, so neither may be empty. The remaining elements are
    // not checked.
    const address_value& x = a.elemente[0];
    const address_value& y = b.elemente[0];
    if (x.kind != y.kind) return differ;
    if (!valid(x.kind)) return invalid;
    if (space_of(x) != space_of(y)) return spaces;
    if (!same_class(x.mode, y.mode)) return classes;
    return 0;
}

// Works modulo 2^32, so 0xFFFFFFFF + 2 gives 1. Returns 1 for a zero divisor and -1 for an
// operator it does not know, in both cases without writing out.
int uint32_op(int op, uint32_t a, uint32_t b, uint32_t* out) {
    switch (op) {
        case tk_plus: *out = a + b; return 0;
        case tk_minus: *out = a - b; return 0;
        case tk_mul: *out = a * b; return 0;
        case tk_div:
        case tk_percent:
            if (b == 0) return 1;
            *out = op == tk_div ? a / b : a % b;
            return 0;
        default: return -1;
    }
}

// The lists' common parts; both sorted and merged. 1 when nothing is common.
int intersect(const adr_list& l, const adr_list& r, adr_list& out) {
    out.n = 0;
    int i = 0, j = 0;
    while (i + 1 < l.n && j + 1 < r.n) {
        // For 0x10 to 0x30 against 0x00 to 0x14 and 0x20 to 0x40 the overlaps are 0x10 to 0x14 and
        // 0x20 to 0x30. The ends are copied whole, so each brings the mode word of the list it
        // came from.
        const address_value& lo = l.a[i].offset >= r.a[j].offset ? l.a[i] : r.a[j];
        const address_value& hi = l.a[i + 1].offset <= r.a[j + 1].offset ? l.a[i + 1] : r.a[j + 1];
        if (lo.offset <= hi.offset) push(out, lo, hi);
        // Only the interval that ends first is finished; the other may still reach into the next
        // one.
        if (l.a[i + 1].offset < r.a[j + 1].offset)
            i += 2;
        else
            j += 2;
    }
    return out.n ? 0 : 1;
}

// The gaps of a sorted, merged list within 0 .. max. 1 when nothing is left.
int gaps(const adr_list& l, uint32_t max, adr_list& out) {
    out.n = 0;
    // Supplies kind and mode for every gap, so the list must hold at least one interval.
    const address_value& proto = l.a[0];
    // Wider than an offset so that an interval ending at 0xFFFFFFFF leaves 0x100000000 here, which
    // is above max and gives no tail gap. With max 0xFFFF, 0x100 to 0x1FF leaves 0 to 0xFF and
    // 0x200 to 0xFFFF.
    uint64_t next = 0;  // first offset not yet covered
    for (int i = 0; i + 1 < l.n; i += 2) {
        if (l.a[i].offset > next) push(out, with_offset(proto, uint32_t(next)), with_offset(proto, l.a[i].offset - 1));
        next = std::max<uint64_t>(next, uint64_t(l.a[i + 1].offset) + 1);
    }
    if (next <= max) push(out, with_offset(proto, uint32_t(next)), with_offset(proto, max));
    return out.n ? 0 : 1;
}

int union_list(const adrrange_value& a, const adrrange_value& b, adr_list& out) {
    // With an empty operand the other is returned as it stands, neither checked nor sorted and
    // merged.
    if (a.elnumber <= 0) {
        out = list_of(b);
        return 0;
    }
    if (b.elnumber <= 0) {
        out = list_of(a);
        return 0;
    }
    if (int c = pair_check(a, b, 2, 3, 4, 5)) return c;
    out = list_of(b);
    // The right operand takes the mode word of the left one's first address, as the two may differ
    // in the data and program bits and merging can pair ends from both.
    for (int i = 0; i < out.n; ++i) out.a[i].mode = a.elemente[0].mode;
    const adr_list left = list_of(a);
    std::copy(left.a, left.a + left.n, out.a + out.n);
    out.n += left.n;
    sort_merge(out);
    return 0;
}

int intersection_list(const adrrange_value& a, const adrrange_value& b, adr_list& out) {
    out.n = 0;
    // An empty operand gives the same code as two ranges without a common address.
    if (a.elnumber <= 0 || b.elnumber <= 0) return 1;
    if (int c = pair_check(a, b, 2, 3, 4, 5)) return c;
    adr_list l = list_of(a), r = list_of(b);
    sort_merge(l);
    sort_merge(r);
    return intersect(l, r, out);
}

}  // namespace

// The integer is cut to 32 bits, which still works for negative values: 0x1000 plus -1 adds
// 0xFFFFFFFF and gives 0xFFF. Every failure of the calculation, unknown operators included,
// becomes 1.
int address_op_integer(int op, const address_value& a, int64_t v, address_value& out) {
    if (!valid(a.kind)) return 2;
    uint32_t off;
    if (uint32_op(op, a.offset, uint32_t(v), &off)) return 1;
    out = with_offset(a, off);
    return 0;
}

// The offset is the right operand here, which matters for minus, division and remainder; kind and
// mode still come from the address.
int integer_op_address(int op, int64_t v, const address_value& a, address_value& out) {
    if (!valid(a.kind)) return 2;
    uint32_t off;
    if (uint32_op(op, uint32_t(v), a.offset, &off)) return 1;
    out = with_offset(a, off);
    return 0;
}

int address_op_address(int op, const address_value& a, const address_value& b, address_value& out,
                       uint64_t* distance) {
    if (a.kind != b.kind) return 2;
    if (!valid(a.kind)) return 3;
    if (op == tk_minus) {
        // The difference is an unsigned 32-bit value: 0x10 - 0x20 gives 0xFFFFFFF0, not a negative
        // 64-bit number. For minus out is not written, and spaces and classes are not compared.
        if (distance) *distance = uint32_t(a.offset - b.offset);
        return 0;
    }
    uint32_t off;
    if (int c = uint32_op(op, a.offset, b.offset, &off)) return c;
    out = with_offset(a, off);
    return 0;
}

int address_compare(int rel, const expr_result& left, const expr_result& right, bool* out) {
    const bool lr = left.type == ty_addressrange, rr = right.type == ty_addressrange;
    // A single address becomes an interval with equal ends, so the checks and helpers below serve
    // both types.
    const adr_list l = lr ? list_of(left.value.adrr) : adr_list{2, {left.value.adr, left.value.adr}};
    const adr_list r = rr ? list_of(right.value.adrr) : adr_list{2, {right.value.adr, right.value.adr}};
    // An empty range counts as kind 0: it differs from a valid operand (1), and two empty ranges
    // fail the validity test (2).
    const uint32_t lk = l.n ? l.a[0].kind : 0, rk = r.n ? r.a[0].kind : 0;
    if (lk != rk) return 1;
    if (!valid(lk)) return 2;
    const bool order = rel != tk_eq && rel != tk_ne;
    // Addresses of another space or class are simply unequal, but they have no order, so only the
    // ordering relations fail.
    if (space_of(l.a[0]) != space_of(r.a[0]) || !same_class(l.a[0].mode, r.a[0].mode)) {
        if (order) {
            if (space_of(l.a[0]) != space_of(r.a[0])) return 4;
            char detail[16];
            std::snprintf(detail, sizeof detail, "%X", r.a[0].mode);
            par_set_detail(detail);
            return 3;
        }
        *out = rel == tk_ne;
        return 0;
    }
    auto lowest = [](const adr_list& x) {
        uint32_t v = x.a[0].offset;
        for (int i = 1; i < x.n; ++i) v = std::min(v, x.a[i].offset);
        return v;
    };
    auto highest = [](const adr_list& x) {
        uint32_t v = x.a[0].offset;
        for (int i = 1; i < x.n; ++i) v = std::max(v, x.a[i].offset);
        return v;
    };
    auto inside = [](const adr_list& x, uint32_t v) {
        for (int i = 0; i + 1 < x.n; i += 2)
            if (x.a[i].offset <= v && v <= x.a[i + 1].offset) return true;
        return false;
    };
    const uint32_t llo = lowest(l), lhi = highest(l), rlo = lowest(r), rhi = highest(r);
    bool v = false;
    if (!lr && !rr) {
        const uint32_t a = l.a[0].offset, b = r.a[0].offset;
        switch (rel) {
            case tk_lt: v = a < b; break;
            case tk_le: v = a <= b; break;
            case tk_eq: v = a == b; break;
            case tk_ne: v = a != b; break;
            case tk_ge: v = a >= b; break;
            case tk_gt: v = a > b; break;
        }
    } else if (!lr) {
        // Equality with a range means membership. For 0x15 against 0x10 to 0x1F only the equal
        // relation holds: the address is neither at or below the lowest end nor at or above the
        // highest.
        const uint32_t a = l.a[0].offset;
        switch (rel) {
            case tk_lt: v = a < rlo; break;
            case tk_le: v = a <= rlo; break;
            case tk_eq: v = inside(r, a); break;
            case tk_ne: v = !inside(r, a); break;
            case tk_ge: v = a >= rhi; break;
            case tk_gt: v = a > rhi; break;
        }
    } else if (!rr) {
        const uint32_t b = r.a[0].offset;
        switch (rel) {
            case tk_lt: v = lhi < b; break;
            case tk_le: v = lhi <= b; break;
            case tk_eq: v = inside(l, b); break;
            case tk_ne: v = !inside(l, b); break;
            case tk_ge: v = llo >= b; break;
            case tk_gt: v = llo > b; break;
        }
    } else {
        // Ranges are equal only when their stored lists agree pair by pair. 0x0 to 0xF with 0x10
        // to 0x1F is not equal to 0x0 to 0x1F, since nothing is merged here.
        bool equal = l.n == r.n;
        for (int i = 0; equal && i < l.n; ++i) equal = l.a[i].offset == r.a[i].offset;
        switch (rel) {
            case tk_lt: v = lhi < rlo; break;
            // Compares the two upper ends, while the strict form wants the left range wholly
            // below: 0x10 to 0x20 against 0x18 to 0x30 satisfies this one but not the strict one.
            case tk_le: v = lhi <= rhi; break;
            case tk_eq: v = equal; break;
            case tk_ne: v = !equal; break;
            case tk_ge: v = llo >= rlo; break;
            case tk_gt: v = llo > rhi; break;
        }
    }
    *out = v;
    return 0;
}

int address_plus_length(const address_value& a, uint64_t length, adrrange_value& out) {
    if (!valid(a.kind)) return 1;
    // The sum is formed in 64 bits to detect an end past 0xFFFFFFFF. The end is inclusive, so
    // 0x100 with length 0x10 gives 0x100 to 0x110, and length 0 a single address.
    const uint64_t end = uint64_t(a.offset) + uint32_t(length);
    if (end > 0xFFFFFFFFu) return 2;
    out.elnumber = 2;
    out.pad = 0;
    out.elemente[0] = a;
    out.elemente[1] = with_offset(a, uint32_t(end));
    return 0;
}

int address_to_offset(const address_value& a, uint64_t end, adrrange_value& out) {
    if (!valid(a.kind)) return 1;
    // An end below the start is refused whatever the high word holds: the
    // interval would run backwards.
    if (uint32_t(end) < a.offset) return 2;
    out.elnumber = 2;
    out.pad = 0;
    out.elemente[0] = a;
    out.elemente[1] = with_offset(a, uint32_t(end));
    return 0;
}

int address_to_address(const address_value& a, const address_value& b, adrrange_value& out) {
    if (a.kind != b.kind) return 2;
    if (!valid(a.kind)) return 1;
    if (space_of(a) != space_of(b)) return 5;
    if (b.offset < a.offset) return 4;
    out.elnumber = 2;
    out.pad = 0;
    out.elemente[0] = a;
    out.elemente[1] = b;
    // The end takes the start's class so that both mode words agree, as address_result_check
    // demands; the classes themselves are not compared.
    out.elemente[1].mode = (a.mode & mode_class_mask) | space_of(b);
    return 0;
}

int address_complement(const address_value& a, adrrange_value& out) {
    if (!valid(a.kind)) return 2;
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d) return 3;
    adr_list l;
    push(l, a, a);
    adr_list g;
    // One address leaves at most two gaps, four addresses, so the store below cannot fail.
    gaps(l, d->max_offset, g);
    return store(g, out);
}

int adrrange_complement(const adrrange_value& r, adrrange_value& out) {
    if (r.elnumber <= 0 || !valid(r.elemente[0].kind)) return 2;
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d) return 3;
    adr_list l = list_of(r);
    // The gap search moves upward only and needs sorted, merged intervals.
    sort_merge(l);
    adr_list g;
    if (gaps(l, d->max_offset, g)) return 1;
    return store(g, out) ? 4 : 0;
}

int adrrange_union(const adrrange_value& a, const adrrange_value& b, adrrange_value& out) {
    adr_list u;
    if (int c = union_list(a, b, u)) return c;
    return store(u, out);
}

int adrrange_intersection(const adrrange_value& a, const adrrange_value& b, adrrange_value& out) {
    adr_list i;
    if (int c = intersection_list(a, b, i)) return c;
    return store(i, out);
}

// Removes the common part from the union. For 0x10 to 0x20 and 0x18 to 0x30 with a highest offset
// of 0xFFFF, the union is 0x10 to 0x30 and the common part 0x18 to 0x20; its complement cuts the
// union to 0x10 to 0x17 and 0x21 to 0x30. Codes from 300 come from forming the union, those from
// 200 from an intersection, those from 100 from the complement or the final store.
int adrrange_exclusive(const adrrange_value& a, const adrrange_value& b, adrrange_value& out) {
    // A union or a complement of more than 40 addresses goes on: only the
    // final result must fit.
    adr_list u;
    if (int c = union_list(a, b, u); c && c != 1) return 300 + c;
    adr_list common;
    const int ci = intersection_list(a, b, common);
    // Without a common part the union is already the answer. Empty operands leave here too, so the
    // unsorted copy that union_list makes for them does not reach the intersection below.
    if (ci == 1) return store(u, out) ? 104 : 0;
    if (ci) return 200 + ci;
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d) return 103;
    adr_list rest;
    if (gaps(common, d->max_offset, rest)) return 101;
    adr_list result;
    // Nothing remains when both ranges cover the same addresses.
    if (intersect(rest, u, result)) return 201;
    return store(result, out) ? 104 : 0;
}

uint32_t address_space_number(const address_value& a) {
    if (!valid(a.kind)) par_error_detail(par_err::internal, "PAR_Get_SegmentAdr: not implemented addresstype", a.kind);
    return space_of(a);
}

// The argument is ignored: the result is 0 for the one valid kind, and the other cases raise an
// error.
uint32_t address_bit_class(uint32_t) {
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d) par_error_detail(par_err::no_descriptor, "no access-mode descriptor", 0, false);
    if (!valid(d->kind)) par_error_detail(par_err::internal, "PAR_Bitaddress_AccessMode: not implemented addresstype", d->kind);
    return 0;
}

par_err address_result_check(const expr_result& r) {
    const bool range = r.type == ty_addressrange;
    const int n = range ? r.value.adrr.elnumber : 1;
    const address_value& first = range ? r.value.adrr.elemente[0] : r.value.adr;
    // The count is checked before any element is read: whole pairs, from 2 to 40 addresses.
    if (range && (n < 2 || n > adrrange_bounds_max || (n & 1))) return par_err::function_result;
    if (!valid(first.kind)) {
        char detail[16];
        std::snprintf(detail, sizeof detail, "%X", first.kind);
        par_set_detail(detail);
        return par_err::unknown_model;
    }
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d) return par_err::no_addresses;
    const uint32_t space = space_of(first);
    if (space != 0 && (!d->spaces || ((first.mode & mode_a_bit) && space > 15))) return par_err::function_result;
    for (int i = 1; range && i < n; ++i) {
        const address_value& x = r.value.adrr.elemente[i];
        // Offsets may not fall anywhere in the list, so overlapping pairs are refused: in 0x10 to
        // 0x20, 0x18 to 0x30 the third offset is below the second. The whole mode word has to
        // match, space number included.
        if (x.kind != first.kind || x.mode != first.mode || x.offset < r.value.adrr.elemente[i - 1].offset)
            return par_err::function_result;
    }
    return par_err::none;
}

}  // namespace ksx
