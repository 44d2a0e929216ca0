// The symbol hooks of the expression language and the Y.* functions of the
// sYmbol group. The expression parser asks the device's symbol hook
// (record 0 of its function table) for every name in an expression and its
// section hook (record 2) for a section before a colon; both resolve here.
// The Y.* functions answer questions about symbols, sections and source
// lines (Y.EXIST, Y.TYPE, Y.RANGE, Y.PRANGE, Y.END, Y.SIZEOF, Y.SECRANGE,
// Y.SECADDRESS, Y.SECEND, Y.SECPRANGE, Y.FUNCTION, Y.NAME, Y.SOURCEFILE,
// Y.SOURCELINE, Y.SEARCHFILE, Y.IMPORT, Y.EXIT).
//
// Function handlers have no context parameter, so the rows are bound to
// the database at compile time: symbol_function_rows<db> with db a
// function returning the symdb_state (the composition root binds its own,
// tests theirs). The table keeps the fixed positions of a device table
// (_SYMBOL, _ACCESS, _SEGMENT, CPUHELP, CPUDERIVATE) and continues with the
// table given as `rest` (the debugger core's own functions).
#pragma once
#include "symbols/symbol_windows.h"
#include "debug/address_classes.h"
#include "debug/debugger_functions.h"
#include "expr/functions.h"
#include "expr/host_queries.h"
#include "symbols/symdb_state.h"

namespace ksx {

// What the hooks and functions do, on the database given.
void symbol_hook(symdb_state& st, expr_value* r, void* const* a);
void section_hook(symdb_state& st, expr_value* r, void* const* a);
void fn_y_exist(symdb_state& st, expr_value* r, void* const* a);
void fn_y_type(symdb_state& st, expr_value* r, void* const* a);
void fn_y_range(symdb_state& st, expr_value* r, void* const* a);
void fn_y_prange(symdb_state& st, expr_value* r, void* const* a);
void fn_y_end(symdb_state& st, expr_value* r, void* const* a);
void fn_y_sizeof(symdb_state& st, expr_value* r, void* const* a);
void fn_y_secrange(symdb_state& st, expr_value* r, void* const* a);
void fn_y_secaddress(symdb_state& st, expr_value* r, void* const* a);
void fn_y_secend(symdb_state& st, expr_value* r, void* const* a);
void fn_y_secprange(symdb_state& st, expr_value* r, void* const* a);
void fn_y_function(symdb_state& st, expr_value* r, void* const* a);
void fn_y_name(symdb_state& st, expr_value* r, void* const* a);
void fn_y_sourcefile(symdb_state& st, expr_value* r, void* const* a);
void fn_y_sourceline(symdb_state& st, expr_value* r, void* const* a);
void fn_y_searchfile(symdb_state& st, expr_value* r, void* const* a);
void fn_y_import(symdb_state& st, expr_value* r, void* const* a);
void fn_y_sourcepath(symdb_state& st, expr_value* r, void* const* a);
void fn_y_loadedbytes(symdb_state& st, expr_value* r, void* const* a);
void fn_y_exit(symdb_state& st, expr_value* r, void* const* a);

template <symdb_state& (*db)(), void (*f)(symdb_state&, expr_value*, void* const*)>
void symbol_fn_bound(expr_value* r, void* const* a) {
    f(db(), r, a);
}

template <symdb_state& (*db)(), const expr_function_record* (*rest)()>
struct symbol_function_rows {
    template <void (*f)(symdb_state&, expr_value*, void* const*)>
    static constexpr expr_function_handler h = symbol_fn_bound<db, f>;
    static constexpr int text = 1;  // the one argument is read as raw text
    // Initialised at start-up: the continuation comes from another module.
    static inline const expr_function_record rows[] = {
        {0, "_SYMBOL", h<symbol_hook>, ty_address, 1, 0, {ty_string}},
        {0, "_ACCESS", nullptr, ty_address, 1, 0, {ty_string}, &debugger_access_mode},
        {0, "_SEGMENT", h<section_hook>, ty_address, 1, 0, {ty_string}},
        {0, "CPUHELP", fn_cpu_help, ty_string, 0, 0, {}},
        {0, "CPUDERIVATE", fn_cpu_derivate, ty_string, 0, 0, {}},
        {0, "Y.EXIST", h<fn_y_exist>, ty_boolean, 1, text, {ty_string}},
        {0, "Y.TYPE", h<fn_y_type>, ty_integer, 1, text, {ty_string}},
        {0, "Y.RANGE", h<fn_y_range>, ty_addressrange, 1, text, {ty_string}},
        {0, "Y.PRANGE", h<fn_y_prange>, ty_addressrange, 1, text, {ty_string}},
        {0, "Y.END", h<fn_y_end>, ty_address, 1, text, {ty_string}},
        {0, "Y.EXIT", h<fn_y_exit>, ty_address, 1, text, {ty_string}},
        {0, "Y.SIZEOF", h<fn_y_sizeof>, ty_integer, 1, text, {ty_string}},
        {0, "Y.SECRANGE", h<fn_y_secrange>, ty_addressrange, 1, text, {ty_string}},
        {0, "Y.SECADDRESS", h<fn_y_secaddress>, ty_address, 1, text, {ty_string}},
        {0, "Y.SECEND", h<fn_y_secend>, ty_address, 1, text, {ty_string}},
        {0, "Y.SECPRANGE", h<fn_y_secprange>, ty_addressrange, 1, text, {ty_string}},
        {0, "Y.FUNCTION", h<fn_y_function>, ty_string, 1, 0, {ty_address}},
        {0, "Y.NAME", h<fn_y_name>, ty_string, 1, 0, {ty_address}},
        {0, "Y.SOURCEFILE", h<fn_y_sourcefile>, ty_string, 1, 0, {ty_address}},
        {0, "Y.SOURCELINE", h<fn_y_sourceline>, ty_integer, 1, 0, {ty_address}},
        {0, "Y.SEARCHFILE", h<fn_y_searchfile>, ty_string, 1, 0, {ty_string}},
        {0, "Y.IMPORT", h<fn_y_import>, ty_string, 0, 0, {}},
        {0, "Y.COUNT", h<fn_y_count>, ty_integer, 1, 0, {ty_string}},
        {0, "Y.MATCHES", h<fn_y_matches>, ty_integer, 0, 0, {}},
        {0, "Y.SOURCEPATH", h<fn_y_sourcepath>, ty_boolean, 1, 0, {ty_string}},
        {0, "Y.LOADEDBYTES", h<fn_y_loadedbytes>, ty_integer, 0, 0, {}},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

}  // namespace ksx
