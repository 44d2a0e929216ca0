// Wildcard matching of symbol names for the browsers and name patterns.
//
// '?' matches any one character, '*' any run (also none); a part between
// '"' or '`' and the same quote again matches literally ('*' and '?' are
// plain there), and a pattern that ends inside a quote ends there.
// Characters compare through the case-insensitive collation, always.
//
// The match is iterative with one backtrack point, the last star: a star
// that fails to match at one place is retried one character later, and an
// earlier star is never revisited (a later star covers whatever the
// earlier one could have taken). Time is bounded by pattern length times
// name length, whatever the pattern.
#pragma once

namespace ksx {

// 0 when the name matches the pattern; otherwise the folded name character
// minus the folded pattern character where matching failed last (never 0).
int sym_match_wildcard(const char* pattern, const char* name);

// The pattern holds '*' or '?' outside quotes.
bool sym_is_wildcard(const char* pattern);

}  // namespace ksx
