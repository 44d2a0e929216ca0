// Entry of HLL expressions: where an expression ends in a command line,
// macro expansion, the choice of grammar by the current language, and the
// parse into a prefix-order tree.
#pragma once
#include <cstddef>

#include "hll/hll_state.h"

namespace ksx {

inline constexpr int hll_macro_expansion_limit = 99;
inline constexpr int hll_macro_argument_limit = 100;
inline constexpr int hll_macro_parameter_text_limit = 256;
inline constexpr int hll_expression_max = 4096;
// Longest text a macro expansion may make: the expansion and substitution
// counts alone let nested calls multiply the text without end.
inline constexpr size_t hll_macro_text_limit = 64 * 1024;

// Expands macros when the program has any, parses, and requires the text
// to end there (or at a blank, tab or ';'): "#hll_eolexp".
hll_tree* hll_parse_text(hll_state& h, const char** text);
// Parses one expression with the grammar of the current language; *text
// is left at the lexer position where the parse ended.
hll_tree* hll_parse_expression(hll_state& h, const char** text, bool stop_at_comma);
// The text with its macros expanded (the text itself when none occurs).
const char* hll_expand_macros(hll_state& h, const char* text);
// Which grammar the language flags choose.
enum hll_grammar { hll_grammar_c, hll_grammar_pascal, hll_grammar_ada, hll_grammar_plm };
hll_grammar hll_grammar_of(uint32_t language_flags);

// The extent of one HLL expression at the command line's scan position:
// returns its length and start offset in the line, and leaves the scanner
// behind it. `spaces` is the display format's spaces option.
int hll_expression_end(hll_state& h, int* start);

// The grammars (hll_parse_c.cpp, hll_parse_pascal.cpp): parse at
// h.parse.pos into h.parse.tree in postfix order.
void hll_parse_c(hll_state& h);
void hll_parse_pascal(hll_state& h);
void hll_parse_plm(hll_state& h);

}  // namespace ksx
