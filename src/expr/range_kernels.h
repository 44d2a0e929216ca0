// Range kernels: a Range is a set of unsigned 64-bit integers kept as a
// sorted list of disjoint, non-touching closed intervals; an Addressrange is
// the same for addresses. The operators build ranges ("--", "++"), join
// ("||"), intersect ("&&"), take what lies in exactly one of two ("^^"),
// complement ("!"), shift ("<<", ">>") and compare them through these
// kernels. They are pure functions over `range_set`, which has room for the
// intermediate lists of two full operands; the operators refuse results of
// more than 40 bounds.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

struct access_mode_descriptor;

// Two full 80-bound operands and the gaps around them.
constexpr int range_set_max = 2 * range_bounds_max + 4;

struct range_set {
    int n = 0;  // bounds, two per interval
    uint64_t b[range_set_max];
};

range_set range_from_value(const range_value& r);
// Stores the set into a Range value (at most 80 bounds).
void range_to_value(const range_set& s, range_value& r);

// Exchange sort by lower bound (equal lower bounds are not swapped), and the
// merge of overlapping or touching intervals of a sorted list.
void range_sort(range_set& s);
void range_merge(range_set& s);

// [from, from + length], wrapping round into two intervals past 2^64-1; a
// length of all ones is the full range.
range_set range_from_length(uint64_t from, uint64_t length);
// [from, to], wrapping round when to lies below from; to = from - 1 is the
// full range.
range_set range_from_to(uint64_t from, uint64_t to);
range_set range_single(uint64_t v);

void range_union(const range_set& l, const range_set& r, range_set& out);
// 1 when the intersection is empty.
int range_intersection(const range_set& l, const range_set& r, range_set& out);
// The values in exactly one operand; 1 when that is empty.
int range_exclusive(const range_set& l, const range_set& r, range_set& out);
// 1 when the range is the full range (nothing is left).
int range_complement(const range_set& r, range_set& out);
// Every value plus (up) or minus (down) n modulo 2^64, intervals that wrap
// split, then sorted and merged.
void range_shift_up(const range_set& r, uint64_t n, range_set& out);
void range_shift_down(const range_set& r, uint64_t n, range_set& out);

// Relations are the comparison tokens (par_scanner.h: tk_lt .. tk_gt).
bool range_compare(int rel, const range_set& l, const range_set& r);
bool range_compare_value(int rel, uint64_t v, const range_set& r);  // v rel R
bool range_compare_to_value(int rel, const range_set& l, uint64_t v);  // L rel v

// Address ranges of the current descriptor: sort by (space, offset) or by
// offset, and merge. Both raise par_err::internal for an address kind without a
// model and for intervals in different spaces.
void adrrange_sort(adrrange_value& r, const access_mode_descriptor* d);
void adrrange_merge(adrrange_value& r, const access_mode_descriptor* d);

}  // namespace ksx
