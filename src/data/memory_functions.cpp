/*
 * Serves the expression language's reads of target memory from one static table of function rows.
 * A reading handler finds the debugger, turns its argument into an address in internal units with
 * a resolved class, reads through the memory layer, and then fills the result or raises an error.
 * The flag counters walk address ranges in pieces. The EVAL command and the EVAL function meet in
 * one stored value, and function_rows_chain links the table to the rows that follow it.
 */
#include "data/memory_functions.h"

#include "data/function_rows.h"

#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/backend_select.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"

namespace ksx {
namespace {

bool executing() { return interp().execute_mode != exec_preview; }

// Falls back to the debugger device when the current device has no debugger state. With neither,
// the raise leaves the function, so callers need no null check.
debugger_state& debugger() {
    debugger_state* d = debugger_of(device_current());
    if (!d) d = debugger_of(debugger_device());
    if (!d) raise_cmd_error_key("#emu_errnoacc");
    return *d;
}

// The argument as the memory layer takes it: register numbers become byte
// offsets, a default class becomes the data class.
address_value argument_address(debugger_state& d, void* const* args) {
    // A null argument slot leaves the zeroed value, so the read starts from offset 0 and class 0.
    address_value a{};
    if (args[0]) std::memcpy(&a, args[0], sizeof a);
    address_to_internal_units(a);
    resolve_data_class(a, d.registers.words[default_program_class_word], d.registers.words[default_data_class_word]);
    return a;
}

// The pending error is tried first because it is the more exact one; the general message is
// reached only if that call returns.
[[noreturn]] void raise_read_error(debugger_state& d) {
    emu_raise_pending_error(d);
    raise_cmd_error_key("#emu_errnoacc");
}

// Reads width bytes; `order` -1 the target's, 0 big-endian, 1 little-endian.
uint64_t read_value(void* const* args, int width, int order) {
    debugger_state& d = debugger();
    const address_value a = argument_address(d, args);
    uint8_t bytes[8] = {};
    // A 3-byte value is read with access width 1; the other widths are read with an access of
    // their own size.
    if (mem_read(d, a, uint32_t(width), width == 3 ? 1 : width, bytes) != link_result_done) raise_read_error(d);
    if (order < 0) order = target_byte_order(d);
    uint64_t v = 0;
    // Puts the most significant byte in first: the bytes 12 34 56 give 0x123456 with order 0 and
    // 0x563412 with order 1.
    for (int i = 0; i < width; ++i) v = (v << 8) | bytes[order ? width - 1 - i : i];
    return v;
}

template <int width, int order>
void fn_read(expr_value* r, void* const* a) {
    r->i = executing() ? int64_t(read_value(a, width, order)) : 0;
}

void fn_read_slong(expr_value* r, void* const* a) {
    r->i = executing() ? int64_t(int32_t(uint32_t(read_value(a, 4, -1)))) : 0;
}

constexpr uint32_t string_read_max = 128;

// The result is emptied before the preview check, so a preview does not show old text. The full
// 128 bytes are requested even for a short string, so a failed block read raises an error wherever
// the text ends.
void fn_read_string(expr_value* r, void* const* a) {
    r->s[0] = 0;
    if (!executing()) return;
    debugger_state& d = debugger();
    const address_value at = argument_address(d, a);
    char bytes[string_read_max + 1] = {};
    if (mem_read_block(d, at, reinterpret_cast<uint8_t*>(bytes), string_read_max) != link_result_done)
        raise_read_error(d);
    bytes[string_read_max] = 0;
    fn_set_text(r, bytes);
}

void fn_flag(expr_value* r, void* const*) {
    const debugger_state* d = debugger_of(device_current());
    r->i = d && flag_memory_present(*d) ? 1 : 0;
}

// The bytes of the ranges whose flag byte has the bit (and is not 0xFF).
// Without flag memory every flag byte reads 0xFF: none counts. A user break
// between pieces ends the command.
int64_t flag_count(void* const* args, uint8_t bit) {
    debugger_state& d = debugger();
    if (!flag_memory_present(d)) return 0;
    adrrange_value ranges{};
    if (args[0]) std::memcpy(&ranges, args[0], sizeof ranges);
    int64_t count = 0;
    uint8_t bytes[4096];
    for (int i = 0; i + 1 < ranges.elnumber; i += 2) {
        address_value start = ranges.elemente[i], end = ranges.elemente[i + 1];
        address_range_to_internal_units(start, end);
        const uint32_t p = d.registers.words[default_program_class_word];
        const uint32_t dc = d.registers.words[default_data_class_word];
        resolve_data_class(start, p, dc);
        // Both ends belong to the range. The sum needs 64 bits because 0 to 0xFFFFFFFF is
        // 0x100000000 bytes, which would be 0 in 32 bits. An end below its start counts nothing.
        uint64_t left = end.offset >= start.offset ? uint64_t(end.offset) - start.offset + 1 : 0;
        address_value at = start;
        while (left) {
            const uint32_t n = uint32_t(left < sizeof bytes ? left : sizeof bytes);
            if (emu_read_flag_bytes(d, bytes, at, n) != link_result_done) raise_read_error(d);
            for (uint32_t k = 0; k < n; ++k)
                if (bytes[k] != 0xFF && (bytes[k] & bit)) ++count;
            left -= n;
            at.offset += n;
            // The break is polled only when more is left, so a range of up to 4096 bytes finishes
            // without a check.
            if (left && check_user_break()) {
                print_interrupted();
                raise_message(nullptr);
            }
        }
    }
    return count;
}

void fn_flag_read(expr_value* r, void* const* a) { r->i = executing() ? flag_count(a, 0x1) : 0; }
void fn_flag_write(expr_value* r, void* const* a) { r->i = executing() ? flag_count(a, 0x2) : 0; }
void fn_eval_result(expr_value* r, void* const*) { eval_result_get(r); }
// The blocks with damaged guards that Data.ALLOCLIST's last walk found.
void fn_alloc_errors(expr_value* r, void* const*) {
    const debugger_state* d = debugger_of(device_current());
    r->i = d ? int64_t(d->memory.alloc_list_errors) : 0;
}

constexpr int H = ty_hex, A = ty_address;
constexpr int big = 0, little = 1, target = -1;
// A memory read: one Address argument, which may also be a plain number.
constexpr expr_function_record mem_row(const char* name, expr_function_handler handler, int result) {
    expr_function_record r{0, {}, handler, result, 1, 0, {A}};
    for (int i = 0; name[i]; ++i) r.name[i] = name[i];
    r.number_address_mask = 1;
    return r;
}

}  // namespace

void eval_result_get(expr_value* out) {
    uint64_t v = 0;
    eval_get_result(&v);
    out->i = int64_t(v);
}

void eval_store(uint32_t low, uint32_t high, uint32_t type) { eval_set_result(low, high, type); }

void data_eval_command(const cmd_call&) {
    constexpr uint32_t accepted = 0xCFFF;
    const uint32_t type = args_value_typed(accepted | tm_empty, " <value> ");
    // A preview and an empty argument both leave the value of the last EVAL in place.
    if (args_end() == exec_preview || type == tm_empty) return;
    const expr_result& r = par_result();
    // An address keeps its offset and loses its class. A type that is neither address, boolean nor
    // integer is stored with the value 0.
    uint64_t v = 0;
    if (type == tm_address) v = r.value.adr.offset;
    else if (type & (tm_boolean | tm_int)) v = uint64_t(r.value.i);
    eval_store(uint32_t(v), uint32_t(v >> 32), type);
}

const expr_function_record* memory_function_rows(const expr_function_record* rest) {
    // The table is shared: a later call with another `rest` also changes the rows earlier callers
    // hold. The empty rows in front must number function_rows_fixed, since function_rows_chain
    // overwrites that many.
    static expr_function_record rows[] = {
        // The fixed positions of a device table, copied from `rest`.
        {}, {}, {}, {}, {},
        mem_row("D.B", fn_read<1, target>, H),
        mem_row("DATA.BYTE", fn_read<1, target>, H),
        mem_row("D.W", fn_read<2, target>, H),
        mem_row("DATA.WORD", fn_read<2, target>, H),
        mem_row("D.L", fn_read<4, target>, H),
        mem_row("DATA.LONG", fn_read<4, target>, H),
        mem_row("D.SL", fn_read_slong, H),
        mem_row("DATA.SLONG", fn_read_slong, H),
        mem_row("D.Q", fn_read<8, target>, H),
        mem_row("DATA.QUAD", fn_read<8, target>, H),
        mem_row("D.TB", fn_read<3, target>, H),
        mem_row("DATA.TBYTE", fn_read<3, target>, H),
        mem_row("D.S", fn_read_string, ty_string),
        mem_row("DATA.STRING", fn_read_string, ty_string),
        mem_row("D.W.LE", fn_read<2, little>, H),
        mem_row("DATA.WORD.LITTLEENDIAN", fn_read<2, little>, H),
        mem_row("D.L.LE", fn_read<4, little>, H),
        mem_row("DATA.LONG.LITTLEENDIAN", fn_read<4, little>, H),
        mem_row("D.Q.LE", fn_read<8, little>, H),
        mem_row("DATA.QUAD.LITTLEENDIAN", fn_read<8, little>, H),
        mem_row("D.W.BE", fn_read<2, big>, H),
        mem_row("DATA.WORD.BIGENDIAN", fn_read<2, big>, H),
        mem_row("D.L.BE", fn_read<4, big>, H),
        mem_row("DATA.LONG.BIGENDIAN", fn_read<4, big>, H),
        mem_row("D.Q.BE", fn_read<8, big>, H),
        mem_row("DATA.QUAD.BIGENDIAN", fn_read<8, big>, H),
        {0, "FLAG", fn_flag, ty_boolean, 0, 0, {}},
        {0, "FLAG.READ", fn_flag_read, ty_integer, 1, 0, {ty_addressrange}},
        {0, "FLAG.WRITE", fn_flag_write, ty_integer, 1, 0, {ty_addressrange}},
        {0, "EVAL", fn_eval_result, H, 0, 0, {}},
        {0, "D.AL.ERRORS", fn_alloc_errors, ty_integer, 0, 0, {}},
        {},
    };
    function_rows_chain(rows, std::size(rows), rest);
    return rows;
}

// Turns the last row into a link through its data field. If `rest` has two named rows before an
// unnamed one, those two are copied, the other fixed positions get _NONE, and the link points to
// rest + 2, past the copies. A null `rest` gives only _NONE rows and a null link. `count` must
// exceed function_rows_fixed, or the link would land on a fixed row.
void function_rows_chain(expr_function_record* rows, size_t count, const expr_function_record* rest) {
    int fixed = 0;
    while (rest && fixed < function_rows_fixed && rest[fixed].name[0]) ++fixed;
    for (int i = 0; i < function_rows_fixed; ++i) rows[i] = i < fixed ? rest[i] : expr_function_record{0, "_NONE"};
    rows[count - 1].data = rest ? rest + fixed : nullptr;
}

}  // namespace ksx
