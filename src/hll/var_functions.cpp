/*
 * Evaluates source-language expressions given as text and hands back one property of the result:
 * address range, size, bit-field place, number, float or rendered text. The text evaluations run
 * through guarded(), which sets up a private context and a reset display format, evaluates, and
 * passes the value to the caller's lambda. The breakpoint entry points first take their expression
 * from the command line, and two of them set the program counter through pc_at meanwhile. The fn_*
 * handlers unpack script arguments and store the answer. Rendering points the shared window output
 * at a local buffer, so that state must be put back on each exit.
 */
#include "hll/var_functions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/register_file.h"
#include "expr/std_address.h"
#include "hll/hll_context.h"
#include "hll/hll_eval.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/hll_entry.h"
#include "hll/hll_target.h"
#include "hll/var_format.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "hll/var_symbolic.h"
#include "screen/win_output.h"

namespace ksx {

namespace {

// How a failed evaluation is reported: as a command error with the
// evaluator's key, quietly (a false result), or at the expression's place
// in the command line (the breakpoint evaluations).
enum class guard_failure { report, quiet, at_expression };

// What a caller of guarded() can vary. Left alone, the fields ask for a value evaluation with
// plain opening whose errors end as command errors.
struct guard_options {
    int form = hll_eval_value;
    int8_t open = var_open_plain;
    guard_failure failure = guard_failure::report;
    // Start of the expression in the command line (at_expression).
    int expression_start = 0;
    // Strings render as text (V.STRING).
    bool strings = false;
};

// One evaluation of `text` in a private context, its result handed to
// `take`. The display format, the current context and its heap are put
// back on every way out. An evaluation error becomes a command error with
// the evaluator's key (or, quietly, a false result).
template <class Take>
bool guarded(hll_state& h, const char* text, const guard_options& o, Take take) {
    var_format_guard keep_format(h);
    var_format_reset(h);
    h.formats.current.open = o.open;
    h.formats.current.spotlight = 0;
    if (o.strings) {
        h.formats.current.string = 1;
        h.formats.current.widestring = 1;
    }
    // The guards are destroyed in reverse order, so h gets its former current context back before
    // this private one is released. Keep the declarations in this order.
    auto context = std::make_unique<hll_expression_context>();
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_set_text(h, text)) {
        if (o.failure == guard_failure::quiet) return false;
        raise_cmd_error("#hll_eolexp");
    }
    if (!hll_init_context(h)) {
        if (o.failure == guard_failure::quiet) return false;
        if (o.failure == guard_failure::at_expression) raise_out_of_memory();
        raise_cmd_error("!out of memory");
    }
    // `take` runs inside the try, so an hll_error it causes, such as a value without an address,
    // is handled just like an error of the evaluation itself.
    try {
        hll_value* v = o.form == hll_eval_address ? hll_evaluate_text_address(h) : hll_evaluate_text(h);
        // The result goes into the context before `take` runs, because helpers such as
        // hll_result_address() and hll_result_bitfield() are given h and not the value.
        h.current->result = v;
        take(v);
    } catch (const hll_error&) {
        // Only hll_error is handled here. A command error or another exception passes through, and
        // then the guards alone undo the state.
        hll_reset_context(h);
        switch (o.failure) {
        case guard_failure::quiet: return false;
        case guard_failure::at_expression: hll_rethrow_error(h, o.expression_start); return false;
        case guard_failure::report:
            // An error for which no text can be taken ends as a false result even in report mode,
            // so callers must set their default answer beforehand.
            if (hll_take_error_text(h)) raise_cmd_error(h.error.key);
            return false;
        }
    }
    // The value belongs to the context that is reset here, so `take` must have copied out what it
    // wants to keep.
    hll_reset_context(h);
    return true;
}

guard_options plain(int form) {
    guard_options o;
    o.form = form;
    return o;
}

}  // namespace

// Both addresses are zeroed first, so they are defined on each way out. With 4 bytes at offset
// 0x100 the last address is 0x103; an object of size 0 or less gets a last address equal to its
// start.
bool vfunc_range(hll_state& h, const char* text, address_value* start, address_value* last) {
    *start = std_address(0, 0);
    *last = std_address(0, 0);
    if (!cmd_executing()) return false;
    bool got = false;
    guarded(h, text, plain(hll_eval_value), [&](hll_value*) {
        uint32_t offset = 0, cls = 0;
        int32_t size = 0;
        if (!hll_result_address(h, &offset, &cls, &size)) hll_raise(h, "#hll_nolvalue");
        *start = std_address(offset, cls);
        *last = std_address(size > 0 ? offset + uint32_t(size) - 1 : offset, cls);
        got = true;
    });
    // The conversion waits until the evaluation has succeeded, so the zero addresses of a failed
    // call stay as they are.
    if (got) address_range_to_display_units(*start, *last);
    return got;
}

// The size is derived from the converted range, so it counts display units: a range 0x1000 to
// 0x1007 gives 8. A failed evaluation and an object of size 0 both give 1.
int64_t vfunc_sizeof(hll_state& h, const char* text) {
    address_value a, b;
    if (!vfunc_range(h, text, &a, &b)) return 1;
    return int64_t(b.offset) - int64_t(a.offset) + 1;
}

// Position and width are zeroed before anything can fail, which is why the handlers below can pass
// uninitialised variables.
int var_eval_bitfield(hll_state& h, const char* text, int32_t* position, int32_t* width) {
    *position = 0;
    *width = 0;
    if (!cmd_executing()) return 0;
    int result = 0;
    guarded(h, text, plain(hll_eval_value), [&](hll_value*) { result = hll_result_bitfield(h, position, width) ? 1 : 0; });
    return result;
}

// The text goes through hll_evaluate_text_address() here, unlike in vfunc_fvalue(). An error
// without a text leaves the answer at 0.
int64_t vfunc_value(hll_state& h, const char* text) {
    if (!cmd_executing()) return 0;
    int64_t n = 0;
    guarded(h, text, plain(hll_eval_address), [&](hll_value* v) { n = hll_value_as_int64(h, v); });
    return n;
}

fp_value vfunc_fvalue(hll_state& h, const char* text) {
    fp_value f = fp_zero;
    if (!cmd_executing()) return f;
    guarded(h, text, plain(hll_eval_value), [&](hll_value* v) {
        // The value is promoted first, then its type picks the conversion. An unsigned value must
        // go through uint64_t: with all 64 bits set it would otherwise come out as -1 instead of
        // about 1.8e19.
        hll_value* p = hll_value_promote(h, v);
        if (p->type->code == hll_kind_real) hll_value_as_fp(h, f, p);
        else if (hll_type_reads_unsigned(p->type)) f = fp_from_u64(uint64_t(hll_value_as_int64(h, p)));
        else f = fp_from_i64(hll_value_as_int64(h, p));
    });
    return f;
}

// The renderer writes to the window output, so that output is pointed at a local buffer and its
// column afterwards tells how long the text is. `out` is emptied first and stays empty on failure.
bool vfunc_string(hll_state& h, const char* text, char* out) {
    out[0] = 0;
    if (!cmd_executing()) return false;
    guard_options o = plain(hll_eval_value);
    o.strings = true;
    return guarded(h, text, o, [&](hll_value* v) {
        char buffer[var_string_result_max + 1];
        const win_output_state saved = output();
        win_select_text_buffer(buffer, var_string_result_max);
        out_position(0, 0);
        try {
            var_render_to_buffer(h, v, 0, h.formats.current.inherited ? vrf_inherited : 0);
        } catch (...) {
            // The output is put back before the exception reaches guarded(), so that whatever the
            // error report prints does not land in this local buffer.
            output() = saved;
            throw;
        }
        const int n = std::min(std::max(output().column, 0), var_string_result_max);
        output() = saved;
        buffer[n] = 0;
        // A rendered string comes in double quotes: the text goes without.
        const char* from = buffer;
        size_t length = size_t(n);
        // A text of five characters "abc" with its quotes loses the first one (length 4) and then
        // the last (length 3). A string cut off at the limit has no closing quote and loses just
        // the opening one.
        if (length && *from == '"') {
            ++from;
            --length;
            if (length && from[length - 1] == '"') --length;
        }
        std::memcpy(out, from, length);
        out[length] = 0;
    });
}

// No expression is evaluated here: the value is built from the given bytes in a private context
// and rendered through a redirected output, as in vfunc_string().
bool var_format_typed_value(hll_state& h, symdb_type* type, const uint32_t words[2], char* out) {
    out[0] = 0;
    if (!type) return false;
    // Only values that live in their own bytes: no aggregate, whose members
    // would be read from the target, and no value wider than the words.
    const symdb_type* t = hll_resolve_type(type);
    const int32_t size = t ? hll_type_size(t) : 0;
    // The two 32-bit words hold 8 bytes, so a wider type cannot be filled from them.
    if (size < 1 || size > 8) return false;
    const uint8_t kind = hll_kind_of(t);
    if (!hll_kind_integer_like(kind) && kind != hll_kind_real && kind != hll_kind_pointer) return false;
    var_format_guard keep_format(h);
    var_format_reset(h);
    h.formats.current.spotlight = 0;
    auto context = std::make_unique<hll_expression_context>();
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_init_context(h)) return false;
    char buffer[var_string_result_max + 1];
    const win_output_state saved = output();
    int n = 0;
    try {
        // The value's bytes in the target's byte order, as a read fills them.
        hll_value* v = hll_value_new(h, type);
        // Byte i is taken from the low end of the words. With words[0] = 0x11223344 and size 4,
        // 0x44 goes to cache[0] on a little-endian value and to cache[3] on a big-endian one.
        for (int32_t i = 0; i < size && i < v->size; ++i)
            v->cache[v->little_endian ? i : size - 1 - i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
        win_select_text_buffer(buffer, var_string_result_max);
        out_position(0, 0);
        var_render_to_buffer(h, v, 0, 0);
        n = std::min(std::max(output().column, 0), var_string_result_max);
    } catch (const hll_error&) {
        // An evaluator error gives a false result without a message; any other exception goes on
        // to the caller once the output is restored.
        output() = saved;
        hll_reset_context(h);
        return false;
    } catch (...) {
        output() = saved;
        throw;
    }
    output() = saved;
    hll_reset_context(h);
    std::memcpy(out, buffer, size_t(n));
    out[n] = 0;
    // A value that renders to nothing counts as not shown, and `out` is then the empty string.
    return n > 0;
}

// There is no cmd_executing() test, so a condition is evaluated outside command execution too.
// Failures are quiet and leave `value` at 0.
int var_eval_condition(hll_state& h, const char* text, int32_t* value) {
    *value = 0;
    guard_options o = plain(hll_eval_address);
    o.failure = guard_failure::quiet;
    return guarded(h, text, o, [&](hll_value* v) { *value = hll_value_as_int32(h, v); }) ? 1 : 0;
}

namespace {

// The HLL expression at the command line's scan position (the scanner
// goes past it): its start and text.
struct break_expression {
    int start = 0;
    // 0 means that no expression stands at the scan position; `text` is then empty.
    int length = 0;
    std::string text;
};

break_expression take_break_expression(hll_state& h) {
    break_expression e;
    e.length = hll_expression_end(h, &e.start);
    // The rest of the command line follows the expression in the buffer, so the text is copied out
    // to get its own terminating null.
    if (e.length > 0) e.text.assign(interp().buffer + e.start, size_t(e.length));
    return e;
}

// The start is handed on so that hll_rethrow_error() can place the mark within the whole command
// line rather than within the copied text.
guard_options at_expression(int form, int start) {
    guard_options o;
    o.form = form;
    o.open = var_open_no_effects;
    o.failure = guard_failure::at_expression;
    o.expression_start = start;
    return o;
}

// The program counter of the register file set to a breakpoint's address
// while the expression is evaluated, so that its names resolve in that
// scope; put back on every way out.
class pc_at {
public:
    pc_at(hll_state& h, uint32_t address)
        : words_(hll_current_registers(h).words), saved_(words_[regw::pc]) {
        words_[regw::pc] = address;
    }
    // The restore writes through the pointer kept from construction, so it reaches the same
    // register image even if another one has become current meanwhile.
    ~pc_at() { words_[regw::pc] = saved_; }
    pc_at(const pc_at&) = delete;
    pc_at& operator=(const pc_at&) = delete;

private:
    // Must stay declared before saved_, whose initialiser reads through this pointer.
    uint32_t* words_;
    uint32_t saved_;
};

}  // namespace

int var_eval_break_value(hll_state& h, int64_t* value) {
    *value = 0;
    // The expression is taken before the execution test, so the scanner moves past it even when
    // nothing is evaluated. The result is then 1 with a value of 0.
    const break_expression e = take_break_expression(h);
    if (e.length == 0) return 0;
    if (!cmd_executing()) return 1;
    guarded(h, e.text.c_str(), at_expression(hll_eval_address, e.start),
            [&](hll_value* v) { *value = hll_value_as_int64(h, v); });
    return 1;
}

int var_eval_break_condition(hll_state& h, uint32_t address, int* start) {
    const break_expression e = take_break_expression(h);
    *start = e.start;
    if (e.length == 0 || !cmd_executing()) return e.length;
    // The scope is set after the early return and before guarded(), so that names are looked up
    // with the breakpoint's address as program counter.
    pc_at scope(h, address);
    guarded(h, e.text.c_str(), at_expression(hll_eval_address, e.start),
            [&](hll_value* v) { hll_value_as_int64(h, v); });
    return e.length;
}

int var_eval_break_range(hll_state& h, uint32_t address, int* kind, address_value* start, address_value* last) {
    *kind = var_break_nothing;
    *start = std_address(0, 0);
    *last = std_address(0, 0);
    const break_expression e = take_break_expression(h);
    if (e.length == 0 || !cmd_executing()) return e.length;
    pc_at scope(h, address);
    guarded(h, e.text.c_str(), at_expression(hll_eval_value, e.start), [&](hll_value* v) {
        if (v->location == hll_loc_memory) {
            // The place is the base address plus the value's offset: base 0x2000, offset 8 and
            // size 4 give 0x2008 to 0x200B. A size of 0 or less counts as one byte. Unlike
            // vfunc_range(), nothing is converted to display units.
            const uint32_t at = v->address.offset + uint32_t(v->offset);
            const int32_t size = v->size > 0 ? v->size : 1;
            *kind = v->register_number >= 0 ? var_break_based : var_break_memory;
            *start = std_address(at, v->address.access_class);
            *last = std_address(at + uint32_t(size) - 1, v->address.access_class);
        } else if (v->location == hll_loc_register) {
            *kind = var_break_register;
            *start = *last = std_address(uint32_t(v->register_number), 0);
        } else {
            hll_raise(h, "#hll_nolvalue");
        }
    });
    return e.length;
}

// --- function handlers ------------------------------------------------------------------

void fn_v_address(hll_state& h, expr_value* r, void* const* a) {
    address_value s, e;
    // The boolean result is not needed: without a value both addresses are 0, and that is what the
    // script gets.
    vfunc_range(h, fn_arg_text(a, 0), &s, &e);
    r->adr = s;
}

void fn_v_end(hll_state& h, expr_value* r, void* const* a) {
    address_value s, e;
    vfunc_range(h, fn_arg_text(a, 0), &s, &e);
    r->adr = e;
}

void fn_v_range(hll_state& h, expr_value* r, void* const* a) {
    address_value s, e;
    vfunc_range(h, fn_arg_text(a, 0), &s, &e);
    r->adrr.elnumber = 2;
    r->adrr.elemente[0] = s;
    r->adrr.elemente[1] = e;
}

void fn_v_sizeof(hll_state& h, expr_value* r, void* const* a) { r->i = vfunc_sizeof(h, fn_arg_text(a, 0)); }

void fn_v_isbit(hll_state& h, expr_value* r, void* const* a) {
    int32_t p, w;
    r->i = var_eval_bitfield(h, fn_arg_text(a, 0), &p, &w);
}

void fn_v_bitpos(hll_state& h, expr_value* r, void* const* a) {
    int32_t p, w;
    var_eval_bitfield(h, fn_arg_text(a, 0), &p, &w);
    r->i = p;
}

void fn_v_bitsize(hll_state& h, expr_value* r, void* const* a) {
    int32_t p, w;
    var_eval_bitfield(h, fn_arg_text(a, 0), &p, &w);
    // The width word may be negative, so its magnitude is returned: -5 gives 5.
    r->i = (w < 0 ? -w : w) & 0xFF;
}

void fn_v_value(hll_state& h, expr_value* r, void* const* a) { r->i = vfunc_value(h, fn_arg_text(a, 0)); }

void fn_v_fvalue(hll_state& h, expr_value* r, void* const* a) { r->f = vfunc_fvalue(h, fn_arg_text(a, 0)); }

void fn_v_string(hll_state& h, expr_value* r, void* const* a) {
    char text[var_string_result_max + 1];
    vfunc_string(h, fn_arg_text(a, 0), text);
    fn_set_text(r, text);
}

void fn_y_varname(hll_state& h, expr_value* r, void* const* a) {
    address_value at{};
    // A null argument leaves the zeroed address, which is then looked up like any other.
    if (a[0]) std::memcpy(&at, a[0], sizeof at);
    // The script passes display units while the symbol lookup works on internal ones, so the
    // conversion must come first.
    address_to_internal_units(at);
    char text[var_symbol_text_size];
    const int n = h.symbols ? var_format_data_symbol(*h.symbols, text, 0, at.offset, at.mode) : 0;
    fn_set_text(r, text, size_t(n));
}

}  // namespace ksx
