/*
 * Evaluates relations between operands whose types are already settled, and edits strings in place
 * in the caller's buffer. Integers, and strings once reduced to a sign, go through one shared
 * switch; floats, time ranges and bit masks carry their own rules. A relation outside the handled
 * tokens gives false. The string edits keep no state, so the caller passes the current length in
 * and carries the returned one on; an edit refused with -1 has written nothing.
 */
#include "expr/compare_kernels.h"

#include <algorithm>
#include <cstring>

#include "expr/par_scanner.h"

namespace ksx {
namespace {

template <typename T>
bool relate(int rel, T l, T r) {
    switch (rel) {
        case tk_lt: return l < r;
        case tk_le: return l <= r;
        case tk_eq: return l == r;
        case tk_ne: return l != r;
        case tk_ge: return l >= r;
        case tk_gt: return l > r;
        default: return false;
    }
}

// The count of a string shift.
int shift_count(uint64_t count) { return (count >> 32) == 0 ? int(std::min<uint64_t>(count, 4096)) : 4096; }

}  // namespace

bool compare_int(int rel, int64_t l, int64_t r) { return relate(rel, l, r); }

bool compare_float(int rel, fp_value l, fp_value r) {
    switch (rel) {
        case tk_lt: return float_less(l, r);
        // The negated opposite order: when float_less is false both ways, <= and >= both hold,
        // whatever float_equal says.
        case tk_le: return !float_less(r, l);
        case tk_eq: return float_equal(l, r);
        case tk_ne: return !float_equal(l, r);
        case tk_ge: return !float_less(l, r);
        case tk_gt: return float_less(r, l);
        default: return false;
    }
}

bool compare_string(int rel, const char* l, int l_len, const char* r, int r_len) {
    if (rel == tk_eq || rel == tk_ne) {
        // The lengths are tested first, so memcmp stays within both texts.
        const bool same = l_len == r_len && std::memcmp(l, r, size_t(l_len)) == 0;
        return rel == tk_eq ? same : !same;
    }
    // Length outranks content: "b" is less than "aa".
    int order = l_len < r_len ? -1 : l_len > r_len ? 1 : 0;
    if (order == 0) {
        const int c = std::memcmp(l, r, size_t(l_len));  // unsigned bytes
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return relate(rel, order, 0);
}

bool compare_time_timerange(int rel, int64_t t, timerange_value r) {
    switch (rel) {
        case tk_lt: return t < r.from;
        // Less or inside the range: for 10..20, 15 satisfies <=, == and >=, but neither < nor >.
        case tk_le: return t <= r.to;
        case tk_eq: return r.from <= t && t <= r.to;
        case tk_ne: return t < r.from || t > r.to;
        case tk_ge: return t >= r.from;
        case tk_gt: return t > r.to;
        default: return false;
    }
}

bool compare_timerange_time(int rel, timerange_value l, int64_t t) {
    switch (rel) {
        case tk_lt: return l.to < t;
        case tk_le: return l.from <= t;
        case tk_eq: return l.from <= t && t <= l.to;
        case tk_ne: return t < l.from || t > l.to;
        case tk_ge: return l.to >= t;
        case tk_gt: return l.from > t;
        default: return false;
    }
}

bool compare_timerange(int rel, timerange_value l, timerange_value r) {
    switch (rel) {
        case tk_lt: return l.to < r.from;
        // Compares the ends only, so it is wider than "< or ==": 10..20 <= 15..30 holds although
        // the ranges overlap and differ.
        case tk_le: return l.to <= r.to;
        case tk_eq: return l.from == r.from && l.to == r.to;
        case tk_ne: return !(l.from == r.from && l.to == r.to);
        case tk_ge: return l.from >= r.from;
        case tk_gt: return l.from > r.to;
        default: return false;
    }
}

bool bitmask_match(int rel, bitmask_value m, uint64_t v) {
    // Masked bits are ignored: mask 0x0F with value 0x50 accepts 0x57. A value bit that lies under
    // the mask can never match.
    const bool match = (v & ~m.mask_bits) == m.value_bits;
    if (rel == tk_eq) return match;
    if (rel == tk_ne) return !match;
    return false;
}

int string_prepend_char(char* s, int len, char c) {
    if (c == 0) return len;
    if (len >= expr_string_max) return -1;
    // One byte more than the length, so the NUL moves along.
    std::memmove(s + 1, s, size_t(len) + 1);
    s[0] = c;
    return len + 1;
}

int string_append_char(char* s, int len, char c) {
    if (c == 0) return len;
    if (len >= expr_string_max) return -1;
    s[len] = c;
    s[len + 1] = 0;
    return len + 1;
}

int string_concat(char* s, int len, const char* t, int t_len) {
    if (len + t_len > expr_string_max) return -1;
    std::memmove(s + len, t, size_t(t_len));
    s[len + t_len] = 0;
    return len + t_len;
}

int string_shift_right(char* s, int len, uint64_t count) {
    int n = shift_count(count);
    if (n == 0) return len;
    // The blank uses up one of the count: an empty string shifted by 3 becomes three blanks, not
    // four.
    if (len == 0) {
        s[0] = ' ';
        s[1] = 0;
        len = 1;
        --n;
    }
    if (len + n > expr_string_max) {
        // At least one original character survives to be the padding source. Length 10 and count
        // 4,090 keep the first 5 characters.
        n = std::min(n, expr_string_max - 1);
        len = expr_string_max - n;
    }
    std::memmove(s + n, s, size_t(len));
    // After the move the first character stands at s[n].
    std::memset(s, s[n], size_t(n));
    s[n + len] = 0;
    return n + len;
}

int string_shift_left(char* s, int len, uint64_t count) {
    int n = shift_count(count);
    if (n == 0) return len;
    if (len == 0) {
        s[0] = ' ';
        s[1] = 0;
        len = 1;
        --n;
    }
    if (len + n > expr_string_max) {
        n = std::min(n, expr_string_max - 1);
        const int keep = expr_string_max - n;
        // The tail is kept here, since the last character is the one repeated.
        std::memmove(s, s + (len - keep), size_t(keep));
        len = keep;
    }
    std::memset(s + len, s[len - 1], size_t(n));
    s[len + n] = 0;
    return len + n;
}

}  // namespace ksx
