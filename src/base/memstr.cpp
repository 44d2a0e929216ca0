// Memory and string primitives. The only state is the exact-match flag of
// the last folded comparison, which callers read right after comparing
// (to prefer an exact match among several that fold equal).
#include "base/memstr.h"

#include <cstring>

namespace ksx {

namespace {

struct memstr_state {
    bool exact_match = false;
};
memstr_state g_memstr;

struct upper_fold {
    uint8_t v[256];
    constexpr upper_fold() : v{} {
        for (int i = 0; i < 256; ++i) v[i] = uint8_t(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
};
constexpr upper_fold g_upper;

}  // namespace

void memstr_reset() { g_memstr = memstr_state{}; }

void buf_fill16(uint16_t* dst, uint16_t value, size_t n) {
    // Both halves are equal, so byte order does not matter, and memcpy lets dst be aligned for 16
    // bits only. For n = 5, pairs go to 0 and 2 and the single store fills 4.
    const uint32_t pair = uint32_t(value) | (uint32_t(value) << 16);
    size_t i = 0;
    for (; i + 1 < n; i += 2) std::memcpy(dst + i, &pair, 4);
    if (i < n) dst[i] = value;
}

void buf_fill32(uint32_t* dst, uint32_t value, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = value;
}

void buf_fill_pointers(void** dst, void* value, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = value;
}

size_t buf_copy_until_char(char* dst, const char* src, size_t n, char stop) {
    size_t i = 0;
    for (; i < n && src[i] != stop; ++i) dst[i] = src[i];
    return i;
}

size_t text_copy_n_no_nul(char* dst, const char* src, size_t n) {
    size_t i = 0;
    // Tests i first, so src needs a NUL only when it is shorter than n.
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    return i;
}

size_t buf_diff_tail(const void* a, const void* b, size_t n) {
    const auto* pa = static_cast<const uint8_t*>(a);
    const auto* pb = static_cast<const uint8_t*>(b);
    // abcd against abXd differs at index 2 and gives 4 - 2 = 2, though the last byte is equal.
    for (size_t i = 0; i < n; ++i)
        if (pa[i] != pb[i]) return n - i;
    return 0;
}

int text_compare_folded(const char* a, const char* b, const uint8_t fold[256]) {
    const auto* pa = reinterpret_cast<const uint8_t*>(a);
    const auto* pb = reinterpret_cast<const uint8_t*>(b);
    bool exact = true;
    for (;; ++pa, ++pb) {
        if (*pa != *pb) exact = false;
        const int fa = fold[*pa], fb = fold[*pb];
        if (fa != fb) {
            g_memstr.exact_match = false;
            return fa - fb;
        }
        // Testing the raw bytes ends the loop at the first NUL even if the table folds another
        // byte to 0. With the upper-case table, ab against abc has already returned 0 - 'C' = -67
        // above.
        if (*pa == 0 || *pb == 0) break;
    }
    g_memstr.exact_match = exact;
    return 0;
}

bool text_exact_match() { return g_memstr.exact_match; }

long buf_index_of(const char* range, char c, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (range[i] == c) return long(i);
    return -1;
}

long buf_last_index_of(const char* range, char c, size_t pos) {
    // Counts i one above the index tested, so the unsigned counter stops at 0 without wrapping and
    // pos = 0 gives -1.
    for (size_t i = pos; i > 0; --i)
        if (range[i - 1] == c) return long(i - 1);
    return -1;
}

const uint8_t* fold_table_upper() { return g_upper.v; }

}  // namespace ksx
