// The HLL expression context: lifecycle of the current context, its heap,
// the evaluation entry points and the evaluator's errors.
//
// Every raise throws hll_error (key, offset of the failing character in the
// expression text, detail) and also stores the three in h.error, so a
// caller that catches can report them in its own way: commands with the
// mark on the failing character of the command line (hll_rethrow_error),
// windows with the key in their own line (hll_take_error_text).
#pragma once
#include <cstddef>

#include "hll/hll_state.h"

namespace ksx {

// --- lifecycle (all on the current context) ---------------------------------
// Creates the heap and clears tree, result, mark and the stored error;
// false when the heap cannot be created.
bool hll_init_context(hll_state& h);
// Frees the heap; clears the mark.
hll_expression_context& hll_reset_context(hll_state& h);
// Empties the heap back to its first chunk; clears mark, tree and result.
void hll_context_clear(hll_state& h);
// Releases what was allocated after the mark; clears the result.
void hll_context_release_temporaries(hll_state& h);
// Copies a text into the current context: false when it is longer than
// the context holds (4,095 characters).
bool hll_set_text(hll_state& h, const char* text);

// Frees a context's heap when it goes (contexts made for one command).
class hll_context_owner {
public:
    explicit hll_context_owner(hll_expression_context& c) : c_(c) {}
    ~hll_context_owner() { pool_destroy(&c_.heap); }
    hll_context_owner(const hll_context_owner&) = delete;
    hll_context_owner& operator=(const hll_context_owner&) = delete;

private:
    hll_expression_context& c_;
};

// --- entry points -----------------------------------------------------------
hll_value* hll_evaluate_text(hll_state& h);
hll_value* hll_evaluate_text_address(hll_state& h);
hll_value* hll_evaluate_text_typed(hll_state& h);
hll_value* hll_evaluate_text_cached(hll_state& h);
// Parses only; the tree stays in the context.
void hll_check_text_syntax(hll_state& h);

// --- heap -------------------------------------------------------------------
void* hll_alloc(hll_state& h, size_t size);
void* hll_heap_copy(hll_state& h, const void* source, size_t size, size_t count);
char* hll_heap_strdup(hll_state& h, const char* text, size_t length);

// --- errors -----------------------------------------------------------------
[[noreturn]] void hll_raise(hll_state& h, const char* key);
[[noreturn]] void hll_raise_at(hll_state& h, const char* key, int offset);
[[noreturn]] void hll_raise_detail(hll_state& h, const char* key, const char* detail);
[[noreturn]] void hll_raise_detail_length(hll_state& h, const char* key, const char* detail, size_t length);
[[noreturn]] void hll_raise_fatal(hll_state& h);
// Unwinds to the catch point with no key stored, so the caller reports
// nothing (symbol completion took over the command line).
[[noreturn]] void hll_raise_quiet(hll_state& h);
// The lexer's offset from the start of the text.
int hll_lexer_offset(const hll_state& h);
// With a key stored: the command line's scan position moves from
// `expression_start` by the error offset, the detail becomes message
// parameter 0 and the key is raised as a command error (mark on the
// failing character). Nothing when no key is stored.
void hll_rethrow_error(hll_state& h, int expression_start);
// Shows the stored error as a command error without unwinding.
void hll_print_stored_error(hll_state& h);
// True when a key is stored: the detail becomes message parameter 0.
bool hll_take_error_text(hll_state& h);

// The type of a symbol: its own, the default basic type when it has none,
// and the 8-byte IEEE double "fpu" for a floating-point register variable
// without its own floating type.
symdb_type* hll_symbol_type(hll_state& h, const symdb_symbol* symbol);

}  // namespace ksx
