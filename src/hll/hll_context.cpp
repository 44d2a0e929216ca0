/*
 * Keeps the expression contexts in which text is parsed and evaluated, and carries errors out of
 * that work. A context holds the text, a pool heap, the tree parsed into it and the last result;
 * `h.current` selects the one in use. The heap has to be created by the init call before anything
 * is parsed or allocated, and emptying it ends the life of the tree and the values in it together.
 * Failures are recorded in `h.error` and thrown as `hll_error`; a caller that catches one can
 * later turn the record into a command error or print it.
 */
#include "hll/hll_context.h"

#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "hll/hll_entry.h"
#include "hll/hll_eval.h"
#include "hll/hll_types.h"
#include "hll/var_lines.h"
#include "hll/var_log.h"

namespace ksx {

namespace {

// Blocks of more than a quarter chunk get a block of their own, so a big
// tree or text never wastes the rest of a chunk.
constexpr uint32_t heap_large_threshold = hll_heap_chunk / 4;

// The terminator goes in at index `length`, so the detail buffer needs room for `hll_detail_max`
// characters plus one. Without a detail the text becomes empty, so none is left over from an
// earlier error.
void store_error(hll_state& h, const char* key, int offset, const char* detail, size_t length) {
    h.error.key = key;
    h.error.offset = offset;
    if (length > size_t(hll_detail_max)) length = hll_detail_max;
    if (detail) std::memcpy(h.error.detail, detail, length);
    h.error.detail[detail ? length : 0] = 0;
}

// Parses the current context's text into its tree, the heap emptied first.
void parse_current(hll_state& h) {
    hll_expression_context& c = *h.current;
    if (!c.heap) hll_raise(h, "!out of memory");
    // Clearing also nulls the tree, so a parse that raises leaves no half-built tree behind for
    // the cached evaluation to pick up.
    hll_context_clear(h);
    const char* text = c.text;
    c.tree = hll_parse_text(h, &text);
}

hll_value* evaluate(hll_state& h, hll_eval_mode mode) {
    parse_current(h);
    hll_expression_context& c = *h.current;
    c.result = hll_eval_tree(h, c.tree, mode);
    return c.result;
}

}  // namespace

const expr_function_record* hll_default_device_functions() { return nullptr; }
void hll_no_variable_dump(const cmd_call&) { raise_not_implemented(); }
void hll_no_graph_window(const address_value*, const address_value*, int, fp_value, fp_value, uint32_t, int, uint32_t,
                         int, bool, int) {
    raise_not_implemented();
}

hll_state::hll_state() = default;

hll_state::~hll_state() { pool_destroy(&default_context.heap); }

// The pool handle lives inside the context, so the heap has to go before the delete.
void hll_context_release::operator()(hll_expression_context* c) const {
    var_line_state_free(c->format);
    pool_destroy(&c->heap);
    delete c;
}

hll_owned_context hll_make_owned_context() { return hll_owned_context(new hll_expression_context()); }

void hll_state_reset(hll_state& h) {
    // Must come before the assignment below, which overwrites the only handle to the pool.
    pool_destroy(&h.default_context.heap);
    h.default_context = hll_expression_context{};
    h.current = &h.default_context;
    h.error = hll_error_state{};
    h.parse = hll_parse_state{};
    h.eval = hll_eval_state{};
    h.formats = var_format_records{};
    h.render = var_render_state{};
    h.selection = var_selection{};
    h.frames = frame_unwind_state{};
    h.made_language = hll_language_record{};
    h.language_override = nullptr;
    h.completion_mode = false;
    h.range_item = nullptr;
    h.run_condition = var_run_condition{};
    var_log_stop(h);
    h.format_dialog = var_format_dialog_state{};
    // This pointer sits in the symbol database, out of reach of the resets above, so it is cleared
    // separately.
    if (h.symbols) h.symbols->hll.basic_types = nullptr;
}

bool hll_init_context(hll_state& h) {
    hll_expression_context& c = *h.current;
    pool_destroy(&c.heap);
    c.heap_mark = nullptr;
    c.heap = pool_create(hll_heap_chunk, heap_large_threshold, 0);
    c.tree = nullptr;
    c.result = nullptr;
    c.symbol_generation = -1;
    h.error.key = nullptr;
    h.error.offset = 0;
    h.error.detail[0] = 0;
    return c.heap != nullptr;
}

// Leaves the context without a heap: until it is initialised again, parsing and allocating raise
// "!out of memory".
hll_expression_context& hll_reset_context(hll_state& h) {
    hll_expression_context& c = *h.current;
    if (c.heap) pool_destroy(&c.heap);
    c.heap_mark = nullptr;
    c.tree = nullptr;
    c.result = nullptr;
    return c;
}

// Unlike a reset, this keeps the context ready for the next parse.
void hll_context_clear(hll_state& h) {
    hll_expression_context& c = *h.current;
    if (c.heap) pool_reset(&c.heap);
    c.heap_mark = nullptr;
    c.tree = nullptr;
    c.result = nullptr;
}

// Without a mark the heap stays as it is. With one, the tree survives because it was allocated
// below the mark.
void hll_context_release_temporaries(hll_state& h) {
    hll_expression_context& c = *h.current;
    if (c.heap_mark && c.heap) pool_release_to(&c.heap, c.heap_mark);
    c.result = nullptr;
}

// The limit counts the terminator, and text that is too long leaves the old text in place. The
// tree is not touched, so cached evaluation goes on using the old one until the context is
// cleared.
bool hll_set_text(hll_state& h, const char* text) {
    const size_t n = std::strlen(text);
    if (n >= size_t(hll_text_size)) return false;
    std::memcpy(h.current->text, text, n + 1);
    return true;
}

hll_value* hll_evaluate_text(hll_state& h) { return evaluate(h, hll_eval_value); }
hll_value* hll_evaluate_text_address(hll_state& h) { return evaluate(h, hll_eval_address); }
hll_value* hll_evaluate_text_typed(hll_state& h) { return evaluate(h, hll_eval_type); }

hll_value* hll_evaluate_text_cached(hll_state& h) {
    hll_expression_context& c = *h.current;
    if (!c.heap) hll_raise(h, "!out of memory");
    const int32_t generation = h.symbols ? int32_t(h.symbols->generation) : 0;
    // A new symbol generation forces a parse, since the tree may refer to symbols of the previous
    // one.
    if (!c.tree || c.symbol_generation != generation) {
        parse_current(h);
        // Everything allocated from here on is a temporary of one evaluation.
        c.heap_mark = c.heap->pos;
        c.symbol_generation = generation;
    }
    // Drops what the previous evaluation allocated, so repeated evaluation does not grow the heap.
    // Its result pointer is invalid from here on.
    hll_context_release_temporaries(h);
    c.result = hll_eval_tree(h, c.tree, hll_eval_address);
    return c.result;
}

void hll_check_text_syntax(hll_state& h) { parse_current(h); }

void* hll_alloc(hll_state& h, size_t size) {
    hll_expression_context& c = *h.current;
    if (!c.heap) hll_raise(h, "!out of memory");
    // For example, 13 becomes 16, while 16 stays 16.
    size = (size + 7) & ~size_t(7);  // host pointers live in the blocks
    void* p = pool_alloc(&c.heap, size);
    if (!p) hll_raise(h, "!out of memory");
    return p;
}

// The block has `size` bytes and at most that many are copied; when `count` is smaller, the tail
// is not filled here.
void* hll_heap_copy(hll_state& h, const void* source, size_t size, size_t count) {
    void* p = hll_alloc(h, size);
    if (count > size) count = size;
    if (count) std::memcpy(p, source, count);
    return p;
}

char* hll_heap_strdup(hll_state& h, const char* text, size_t length) {
    char* p = static_cast<char*>(hll_alloc(h, length + 1));
    if (length) std::memcpy(p, text, length);
    p[length] = 0;
    return p;
}

int hll_lexer_offset(const hll_state& h) {
    if (!h.parse.start || !h.parse.pos) return 0;
    return int(h.parse.pos - h.parse.start);
}

void hll_raise(hll_state& h, const char* key) { hll_raise_at(h, key, hll_lexer_offset(h)); }

void hll_raise_at(hll_state& h, const char* key, int offset) {
    store_error(h, key, offset, nullptr, 0);
    throw hll_error{key, offset, {}};
}

void hll_raise_detail(hll_state& h, const char* key, const char* detail) {
    hll_raise_detail_length(h, key, detail, detail ? std::strlen(detail) : 0);
}

void hll_raise_detail_length(hll_state& h, const char* key, const char* detail, size_t length) {
    const int offset = hll_lexer_offset(h);
    store_error(h, key, offset, detail, length);
    // Takes the detail from the stored copy, so it carries the same truncation.
    throw hll_error{key, offset, h.error.detail};
}

void hll_raise_fatal(hll_state& h) { hll_raise(h, "#hll_faterr"); }

// With a null key the reporting functions below return early, so the unwind prints nothing.
void hll_raise_quiet(hll_state& h) {
    store_error(h, nullptr, 0, nullptr, 0);
    throw hll_error{nullptr, 0, {}};
}

// Returns normally when no key is stored, so callers must not rely on it to throw. The position is
// clamped to the command buffer: start 10 plus offset 5 in a 12-character line gives 12.
void hll_rethrow_error(hll_state& h, int expression_start) {
    if (!h.error.key) return;
    interp_state& s = interp();
    const int len = int(std::strlen(s.buffer));
    int pos = expression_start + h.error.offset;
    if (pos > len) pos = len;
    if (pos < 0) pos = 0;
    s.scan = pos;
    msg_set_param(0, h.error.detail);
    raise_cmd_error(h.error.key);
}

void hll_print_stored_error(hll_state& h) {
    if (!h.error.key) return;
    interp_state& s = interp();
    const int saved = s.scan;
    // Steps back one character for the report only; the saved position is restored afterwards.
    if (s.scan > 0) s.scan -= 1;
    msg_set_param(0, h.error.detail);
    cmd_show_error(h.error.key);
    s.scan = saved;
}

bool hll_take_error_text(hll_state& h) {
    if (!h.error.key) return false;
    msg_set_param(0, h.error.detail);
    return true;
}

symdb_type* hll_symbol_type(hll_state& h, const symdb_symbol* symbol) {
    // A floating-point register (64-95) variable reads as an IEEE double.
    static symdb_type fpu = [] {
        symdb_type t{};
        t.name = "fpu";
        t.name_length = 3;
        t.code = hll_kind_real;
        t.count = 2;  // float format: IEEE double
        t.size = 8;
        return t;
    }();
    if (symbol->form != symform_minimal && symbol->type) {
        // Functions are excluded because their `start` is a code address, not a register number.
        if (symbol->kind != symk_function && (symbol->flags & symf_register) && symbol->start >= 64 &&
            symbol->start <= 95)
            return &fpu;
        return symbol->type;
    }
    return hll_basic_type(h, hbt_default);
}

}  // namespace ksx
