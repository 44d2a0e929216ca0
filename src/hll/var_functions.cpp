#include "hll/var_functions.h"

#include <cstring>
#include <memory>

#include "cli/args.h"
#include "cli/interp.h"
#include "debug/address_classes.h"
#include "hll/hll_context.h"
#include "hll/hll_eval.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_symbolic.h"

namespace ksx {

namespace {

enum class guard_failure { report, quiet };

// One evaluation of `text` in a private context, its result handed to
// `take`. The display format, the current context and its heap are put
// back on every way out. An evaluation error becomes a command error with
// the evaluator's key (or, quietly, a false result).
template <class Take>
bool guarded(hll_state& h, const char* text, int form, int8_t open, guard_failure failure, Take take) {
    var_format_guard keep_format(h);
    var_format_reset(h);
    h.formats.current.open = open;
    h.formats.current.spotlight = 0;
    auto context = std::make_unique<hll_expression_context>();
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_set_text(h, text)) {
        if (failure == guard_failure::quiet) return false;
        raise_cmd_error("#hll_eolexp");
    }
    if (!hll_init_context(h)) {
        if (failure == guard_failure::quiet) return false;
        raise_cmd_error("!out of memory");
    }
    try {
        hll_value* v = form == hll_eval_address ? hll_evaluate_text_address(h) : hll_evaluate_text(h);
        take(v);
    } catch (const hll_error&) {
        hll_reset_context(h);
        if (failure == guard_failure::quiet) return false;
        if (hll_take_error_text(h)) raise_cmd_error(h.error.key);
        return false;
    }
    hll_reset_context(h);
    return true;
}

address_value std_address(uint32_t offset, uint32_t access_class) {
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = offset;
    a.mode = access_class;
    return a;
}

}  // namespace

bool vfunc_range(hll_state& h, const char* text, address_value* start, address_value* last) {
    *start = std_address(0, 0);
    *last = std_address(0, 0);
    if (!cmd_executing()) return false;
    bool got = false;
    guarded(h, text, hll_eval_value, var_open_plain, guard_failure::report, [&](hll_value*) {
        uint32_t offset = 0, cls = 0;
        int32_t size = 0;
        if (!hll_result_address(h, &offset, &cls, &size)) hll_raise(h, "#hll_nolvalue");
        *start = std_address(offset, cls);
        *last = std_address(size > 0 ? offset + uint32_t(size) - 1 : offset, cls);
        got = true;
    });
    if (got) address_range_to_display_units(*start, *last);
    return got;
}

int64_t vfunc_sizeof(hll_state& h, const char* text) {
    address_value a, b;
    if (!vfunc_range(h, text, &a, &b)) return 1;
    return int64_t(b.offset) - int64_t(a.offset) + 1;
}

int var_eval_bitfield(hll_state& h, const char* text, int32_t* position, int32_t* width) {
    *position = 0;
    *width = 0;
    if (!cmd_executing()) return 0;
    int result = 0;
    guarded(h, text, hll_eval_value, var_open_plain, guard_failure::report,
            [&](hll_value*) { result = hll_result_bitfield(h, position, width) ? 1 : 0; });
    return result;
}

int64_t vfunc_value(hll_state& h, const char* text) {
    if (!cmd_executing()) return 0;
    int64_t n = 0;
    guarded(h, text, hll_eval_address, var_open_plain, guard_failure::report,
            [&](hll_value* v) { n = hll_value_as_int64(h, v); });
    return n;
}

fp_value vfunc_fvalue(hll_state& h, const char* text) {
    fp_value f = fp_zero;
    if (!cmd_executing()) return f;
    guarded(h, text, hll_eval_value, var_open_plain, guard_failure::report, [&](hll_value* v) {
        hll_value* p = hll_value_promote(h, v);
        if (p->type->code == hll_kind_real) hll_value_as_fp(h, f, p);
        else if (hll_type_reads_unsigned(p->type)) f = fp_from_u64(uint64_t(hll_value_as_int64(h, p)));
        else f = fp_from_i64(hll_value_as_int64(h, p));
    });
    return f;
}

int var_eval_condition(hll_state& h, const char* text, int32_t* value) {
    *value = 0;
    return guarded(h, text, hll_eval_address, var_open_plain, guard_failure::quiet,
                   [&](hll_value* v) { *value = hll_value_as_int32(h, v); })
               ? 1
               : 0;
}

// --- function handlers ------------------------------------------------------------------

void fn_v_address(hll_state& h, expr_value* r, void* const* a) {
    address_value s, e;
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
    r->i = (w < 0 ? -w : w) & 0xFF;
}

void fn_v_value(hll_state& h, expr_value* r, void* const* a) { r->i = vfunc_value(h, fn_arg_text(a, 0)); }

void fn_v_fvalue(hll_state& h, expr_value* r, void* const* a) { r->f = vfunc_fvalue(h, fn_arg_text(a, 0)); }

void fn_y_varname(hll_state& h, expr_value* r, void* const* a) {
    address_value at{};
    if (a[0]) std::memcpy(&at, a[0], sizeof at);
    address_to_internal_units(at);
    char text[var_symbol_text_size];
    const int n = h.symbols ? var_format_data_symbol(*h.symbols, text, 0, at.offset, at.mode) : 0;
    fn_set_text(r, text, size_t(n));
}

}  // namespace ksx
