/*
 * Finds the function record for a name and calls the symbol and segment hooks of the current
 * device. Tables are searched by name, the device's first and the main table after it, while the
 * hooks are reached by their fixed positions. Hook answers and error keys pass through the shared
 * parser state, so a hook call overwrites the previous answer in fn_result.
 */
#include "expr/functions.h"

#include <cstring>

#include "core/devices.h"
#include "expr/evaluator.h"
#include "expr/function_table.h"
#include "expr/parser_state.h"

namespace ksx {
namespace {

const expr_function_record* find_in(const expr_function_record* table, const char* name) {
    // The end record may link a further table (a few levels: the device
    // tables of the subsystems chain up).
    for (int level = 0; table && level < expr_table_chain_max; ++level) {
        const expr_function_record* r = table;
        for (; r->name[0]; ++r)
            if (std::strcmp(r->name, name) == 0) return r;
        // A null link ends the search; the level limit also stops a chain that leads back to
        // itself.
        table = static_cast<const expr_function_record*>(r->data);
    }
    return nullptr;
}

int64_t ask_hook(int record, const char* name, address_value* out) {
    const expr_function_record* t = expr_device_table();
    // Records 0 to 2 are the fixed hooks of a device table.
    bool present = t != nullptr;
    // Stops at the end record, so a table with fewer rows than record + 1 is not read beyond it.
    for (int i = 0; present && i <= record; ++i) present = t[i].name[0] != 0;
    if (!present || !t[record].handler) {
        par_set_function_error("#sym_notavail");
        par_set_detail(name);
        return -1;
    }
    parser_state& s = par();
    expr_value& answer = s.fn_result;
    // Preset to "not available", so a hook that leaves the answer untouched counts as failed.
    answer.hook = {-1, address_value{}};
    // The hook reads the name as its one String argument.
    void* args[5] = {const_cast<char*>(name), nullptr, nullptr, nullptr, nullptr};
    t[record].handler(&answer, args);
    if (answer.hook.word == -1) {
        // A key that is already set is kept, as it is more specific than this general one.
        if (!s.fn_error_key[0]) par_set_function_error("#sym_notavail");
        return -1;
    }
    if (out) *out = answer.hook.address;
    return answer.hook.word;
}

}  // namespace

const expr_function_record* expr_main_table() {
    const expr_function_record* t = par().main_table;
    return t ? t : expr_host_functions();
}

void expr_set_main_table(const expr_function_record* table) { par().main_table = table; }

const expr_function_record* expr_device_table() {
    const device_record* d = device_current();
    return d ? d->functions : nullptr;
}

int expr_function_lookup(const char* name, const expr_function_record** out) {
    // The device's table comes first, so its row hides a host function of the same name.
    const expr_function_record* r = find_in(expr_device_table(), name);
    if (!r) r = find_in(expr_main_table(), name);
    // This is the only outcome that leaves out unset; codes 1, 3 and 4 still hand over the record.
    if (!r) return 2;
    *out = r;
    if (r->disabled) return 1;
    if (r->arg_count < 0 || r->arg_count > 5) return 3;
    if (!r->handler) return 4;
    return 0;
}

int64_t expr_symbol_hook(const char* name, address_value* out) { return ask_hook(0, name, out); }
int64_t expr_segment_hook(const char* name, address_value* out) { return ask_hook(2, name, out); }

const char* expr_arg_type_name(int code) {
    switch (code) {
        case ty_boolean: return "BOOLEAN";
        case ty_binary:
        case ty_hex:
        case ty_integer:
        case ty_ascii: return "INTNUMERIC";
        case ty_float: return "FLOAT";
        case ty_string: return "STRING";
        case ty_range: return "RANGE";
        case ty_address: return "ADDRESS";
        case ty_addressrange: return "ADDRESSRANGE";
        case ty_time: return "TIME";
        case ty_timerange: return "TIMERANGE";
        case ty_bitmask: return "BITMASK";
        default: return "";
    }
}

}  // namespace ksx
