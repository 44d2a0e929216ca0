/*
 * Compares a symbol name with a wildcard pattern by walking both strings in one loop and going
 * back to the last star on a mismatch. Both functions track quotes in the same way, so
 * sym_is_wildcard is true just when the pattern holds a character that the matcher treats as a
 * wildcard.
 */
#include "symbols/sym_wildcard.h"

#include <cstdint>

#include "symbols/symtab_sort.h"

namespace ksx {

namespace {

bool is_quote(char c) { return c == '"' || c == '`'; }

}  // namespace

int sym_match_wildcard(const char* pattern, const char* name) {
    const symtab_collation_map& fold = symtab_collation_nocase();
    const char* p = pattern;
    const char* n = name;
    char quote = 0;
    // The backtrack point: the pattern after the last star and the name
    // position that star takes next.
    const char* star_p = nullptr;
    const char* star_n = nullptr;
    int diff = 0;
    for (;;) {
        const char c = *p;
        if (c == '\0') {
            if (*n == '\0') return 0;
            diff = int(fold[uint8_t(*n)]);
        } else if (!quote && c == '*') {
            // The star takes nothing at first: "a*b" on "axxb" fails at both x, moving star_n on
            // by one each time, and then matches at b.
            ++p;
            star_p = p;
            star_n = n;
            continue;
        } else if (!quote && is_quote(c)) {
            quote = c;
            ++p;
            continue;
        } else if (quote && c == quote) {
            quote = 0;
            ++p;
            continue;
        } else if (*n != '\0' && ((!quote && c == '?') || fold[uint8_t(c)] == fold[uint8_t(*n)])) {
            ++p;
            ++n;
            continue;
        } else {
            // A '?' counts as zero here: "a?" on "a" gives a difference of 0, returned as -1
            // because 0 means a match.
            diff = int(fold[uint8_t(*n)]) - int(fold[uint8_t(c == '?' ? '\0' : c)]);
        }
        // Mismatch: the last star takes one more character.
        if (!star_p || *star_n == '\0') return diff ? diff : -1;
        ++star_n;
        n = star_n;
        p = star_p;
        quote = 0;  // a star stands outside quotes
    }
}

bool sym_is_wildcard(const char* pattern) {
    char quote = 0;
    for (const char* p = pattern; *p; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (is_quote(*p)) {
            quote = *p;
        } else if (*p == '*' || *p == '?') {
            return true;
        }
    }
    return false;
}

}  // namespace ksx
