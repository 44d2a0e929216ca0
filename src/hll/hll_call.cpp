#include "hll/hll_call.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/timing.h"
#include "base/float_formats.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/emu_errors.h"
#include "debug/debugger_state.h"
#include "debug/register_transfer.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "hll/frame_unwind.h"
#include "hll/hll_context.h"
#include "hll/hll_eval.h"
#include "hll/hll_object.h"
#include "hll/hll_target.h"
#include "hll/hll_types.h"
#include "symbols/symdb_lookup.h"

namespace ksx {

namespace {

constexpr int first_argument_gpr = 3;
constexpr int last_argument_gpr = 10;
constexpr int argument_fprs = 8;
// A call waits this many rounds of one second for the trap.
constexpr int wait_rounds = 11;
constexpr uint32_t wait_round_ms = 1000;

debugger_state& debugger(hll_state& h) {
    if (!h.debugger) hll_raise(h, "#hll_notavail");
    return *h.debugger;
}

uint32_t convention(hll_state& h) {
    const hll_language_record* l = hll_current_language(h);
    return l ? l->call_convention : 0;
}

bool is_aggregate(uint8_t k) { return k == hll_kind_struct || k == hll_kind_union || k == hll_kind_array; }

void put_target_word(hll_state& h, uint8_t* p, uint32_t w) { put_uint(p, 4, w, hll_target_little_endian(h)); }

void write_word(hll_state& h, uint32_t offset, uint32_t access_class, uint32_t w) {
    uint8_t b[4];
    put_target_word(h, b, w);
    hll_target_write(h, offset, access_class, b, 4);
}

[[noreturn]] void raise_target_error(hll_state& h, int code) {
    debugger_state& d = debugger(h);
    if (d.error.code != code) emu_set_error(d, code);
    hll_raise(h, emu_error_lookup(code).key);
}

void set_register(hll_state& h, int word, uint32_t value) {
    debugger_state& d = debugger(h);
    const int r = reg_write(d, regset_main, word, 0xFFFFFFFFu, value);
    if (r != link_result_done) raise_target_error(h, r);
}

// The bytes of a value in target order (refetched when stale).
std::vector<uint8_t> value_bytes(hll_state& h, hll_value* v) {
    const int32_t size = hll_type_size(v->type);
    std::vector<uint8_t> out(size_t(size > 0 ? size : 0));
    for (int32_t at = 0; at < size; at += hll_cache_size) {
        const int32_t n = std::min<int32_t>(hll_cache_size, size - at);
        const uint8_t* b = hll_value_bytes(h, v, at, n);
        if (!b) hll_raise_value_status(h, v);
        std::memcpy(out.data() + at, b, size_t(n));
    }
    return out;
}

// Where an argument of the register convention goes.
struct placed_argument {
    std::vector<uint8_t> bytes;
    int gpr = 0;          // first general register, 0: none
    int fpr = 0;          // floating-point register, 0: none
    int32_t stack = -1;   // offset in the overflow area, -1: none
};

// What a call set up and must undo.
struct call_frame {
    hll_address entry{};
    uint32_t return_address = 0;
    uint32_t data_class = 0;
    uint32_t buffer = 0;       // result buffer (0: none)
    bool registers_set = false;
    bool fpu_saved = false;
    register_file fpu{};       // the floating-point image before the call
};

// The result by the calling convention: r3, r3:r4, f1, or the buffer.
hll_value* abi_result(hll_state& h, symdb_type* type, const call_frame& f, const register_file& rf,
                      const register_file* fpu) {
    type = hll_resolve_type(type);
    if (!type || type->code == hll_kind_void) return hll_value_new_zero(h, hll_basic_type(h, hbt_default), hll_loc_constant);
    if (is_aggregate(type->code) && f.buffer) {
        hll_value* v = hll_value_at(h, type, {f.buffer, f.data_class});
        hll_value_fetch_window(h, v, 0);
        return v;
    }
    hll_value* v = hll_value_new(h, type);
    const int32_t size = std::min<int32_t>(v->size, hll_cache_size);
    const bool little = v->little_endian;
    uint8_t bytes[8] = {};
    if (type->code == hll_kind_real && fpu) {
        // f1 holds the result as a double; a float result is narrowed.
        const uint32_t hi = fpu->words[regw::fpr0 + 2 * 1 + 1], lo = fpu->words[regw::fpr0 + 2 * 1];
        if (size == 8) {
            put_uint(bytes, 4, little ? lo : hi, little);
            put_uint(bytes + 4, 4, little ? hi : lo, little);
            std::memcpy(v->cache, bytes, 8);
        } else {
            fp_value x;
            uint8_t raw[8];
            put_uint(raw, 4, lo, true);
            put_uint(raw + 4, 4, hi, true);
            float_decode_format(x, 2, raw);
            hll_value* r = hll_value_new_float(h, type, x);
            return r;
        }
        return v;
    }
    const uint32_t r3 = rf.words[3], r4 = rf.words[4];
    if (size > 4) {
        put_uint(bytes, 4, little ? r4 : r3, little);
        put_uint(bytes + 4, 4, little ? r3 : r4, little);
        std::memcpy(v->cache, bytes, size_t(std::min(size, 8)));
    } else {
        // The low bytes of r3 in the value's width.
        put_uint(bytes, size_t(size > 0 ? size : 1), r3, little);
        std::memcpy(v->cache, bytes, size_t(size > 0 ? size : 0));
    }
    return v;
}

// The result named by the function's "return" variable, when it has one.
hll_value* return_variable_result(hll_state& h, symdb_type* type, const call_frame& f) {
    if (!h.symbols) return nullptr;
    type = hll_resolve_type(type);
    if (!type || type->code == hll_kind_void) return nullptr;
    symdb_state& st = *h.symbols;
    symdb_function_range* fn = find_function_at_address(st, f.entry.offset, f.entry.access_class);
    if (!fn) return nullptr;
    for (uint32_t i = 0; i < st.tables.locals.count; ++i) {
        symdb_header* s = st.tables.locals.at<symdb_header>(i);
        if (!s || s->kind != symk_variable || s->name_length != 6 || std::memcmp(s->name, "return", 6) != 0) continue;
        // A register "return" (the loader's r3 or f1) lives only over the
        // function's last instruction: the register convention below reads
        // the same register after the call.
        if ((s->flags & (symf_register | symf_based)) == symf_register) continue;
        const symdb_header* p = s->parent;
        while (p && p->kind == symk_block) p = p->parent;
        if (!p || p->kind != symk_function || p->start != fn->start) continue;
        hll_value* v = hll_symbol_value(h, s);
        if ((s->flags & 0x20) && f.buffer) {
            v->address = {f.buffer, f.data_class};
            v->stale = 1;
        }
        if (v->stale) hll_value_fetch_window(h, v, 0);
        return v;
    }
    return nullptr;
}

// Puts the registers back as they were before the call: the core's
// previous-values copy (taken by the snapshot) and the floating-point
// image when the call changed it.
void restore_registers(hll_state& h, call_frame& f) {
    if (!f.registers_set) return;
    f.registers_set = false;
    debugger_state& d = debugger(h);
    h.services.register_swap(d);
    if (f.fpu_saved) reg_write_fpu(d, f.fpu);
    emu_poll_state(d);
}

// Stops a target still running after the call gave up on it.
void stop_target(debugger_state& d) {
    if (d.target.run_state == run_stopped) return;
    emu_break(d, 0);
    emu_wait_stopped(d, wait_round_ms);
}

// The register convention: r3-r10 (pairs from an odd register for 8-byte
// values), f1-f8 for reals with the FPU option, aggregates through a
// pointer to a copy, the rest in the overflow area at 8(R1) upward, each
// aligned to its size.
void place_arguments(hll_state& h, std::vector<placed_argument>& placed, const std::vector<hll_value*>& args,
                     bool hidden_result, bool float_registers, uint32_t* stack, uint32_t data_class,
                     int32_t* overflow_size) {
    int gpr = first_argument_gpr + (hidden_result ? 1 : 0);
    int fpr = 1;
    int32_t overflow = 0;
    for (hll_value* v : args) {
        placed_argument a;
        symdb_type* t = hll_resolve_type(v->type);
        const uint8_t k = t ? t->code : 0;
        if (k == hll_kind_array || k == hll_kind_extract || k == hll_kind_packed_array) hll_raise(h, "#hll_callipar");
        if (k == hll_kind_struct || k == hll_kind_union) {
            // The callee gets a pointer to a copy of its own.
            const std::vector<uint8_t> copy = value_bytes(h, v);
            *stack = (*stack - uint32_t(copy.size())) & ~7u;
            if (!copy.empty()) hll_target_write(h, *stack, data_class, copy.data(), uint32_t(copy.size()));
            a.bytes.resize(4);
            put_target_word(h, a.bytes.data(), *stack);
        } else if (k == hll_kind_real && float_registers) {
            // In a register a real is a double.
            fp_value x;
            hll_value_as_fp(h, x, v);
            hll_value* dbl = hll_value_new_float(h, hll_basic_type(h, hbt_double), x);
            a.bytes = value_bytes(h, t->size == 8 || fpr <= argument_fprs ? dbl : v);
            if (fpr <= argument_fprs) {
                a.fpr = fpr++;
                placed.push_back(std::move(a));
                continue;
            }
        } else {
            a.bytes = value_bytes(h, v);
        }
        const int32_t size = int32_t(a.bytes.size());
        if (size <= 4) {
            if (size < 4) {
                // Widened to a register word, sign- or zero-extended.
                const int64_t n = hll_value_as_int64(h, v);
                a.bytes.assign(4, 0);
                put_target_word(h, a.bytes.data(), uint32_t(n));
            }
            if (gpr <= last_argument_gpr) {
                a.gpr = gpr++;
            } else {
                overflow = (overflow + 3) & ~3;
                a.stack = overflow;
                overflow += 4;
            }
        } else if (size == 8) {
            if (!(gpr & 1)) ++gpr;
            if (gpr + 1 <= last_argument_gpr) {
                a.gpr = gpr;
                gpr += 2;
            } else {
                gpr = last_argument_gpr + 1;
                overflow = (overflow + 7) & ~7;
                a.stack = overflow;
                overflow += 8;
            }
        } else {
            overflow = (overflow + 7) & ~7;
            a.stack = overflow;
            overflow += size;
        }
        placed.push_back(std::move(a));
    }
    *overflow_size = overflow;
}

// Writes the placed arguments: registers, then the overflow area above
// the new stack pointer's back chain and LR save word.
void write_placed(hll_state& h, const std::vector<placed_argument>& placed, uint32_t sp, uint32_t data_class,
                  call_frame& f) {
    debugger_state& d = debugger(h);
    bool fpu = false;
    for (const placed_argument& a : placed) fpu |= a.fpr != 0;
    register_file image{};
    if (fpu) {
        if (const int r = reg_read_fpu(d, image); r != link_result_done) raise_target_error(h, r);
        f.fpu = image;
        f.fpu_saved = true;
    }
    const bool little = hll_target_little_endian(h);
    for (const placed_argument& a : placed) {
        if (a.stack >= 0) {
            hll_target_write(h, sp + 8 + uint32_t(a.stack), data_class, a.bytes.data(), uint32_t(a.bytes.size()));
        } else if (a.fpr) {
            const int at = regw::fpr0 + 2 * a.fpr;
            const uint64_t bits = get_uint(a.bytes.data(), 8, little);
            image.words[at + 1] = uint32_t(bits >> 32);
            image.words[at] = uint32_t(bits);
        } else if (a.gpr) {
            set_register(h, a.gpr, uint32_t(get_uint(a.bytes.data(), 4, little)));
            if (a.bytes.size() == 8) set_register(h, a.gpr + 1, uint32_t(get_uint(a.bytes.data() + 4, 4, little)));
        }
    }
    if (fpu)
        if (const int r = reg_write_fpu(d, image); r != link_result_done) raise_target_error(h, r);
}

// Runs the target to the return trap: 0 reached, or the key of the
// failure (the target stopped by then).
const char* run_to_trap(hll_state& h, const call_frame& f, bool* interrupted) {
    debugger_state& d = debugger(h);
    address_value at{};
    at.kind = adr_kind_std;
    at.offset = f.return_address;
    at.mode = d.registers.words[regw::program_class];
    // A temporary breakpoint on the trap. The target starts at the
    // function's entry as a fresh start does: a breakpoint there stops it.
    bp_add_args trap;
    trap.start = at;
    trap.types = bpt_program;
    trap.options = bpo_temporary;
    bp_add(d, trap);
    emu_go(d, go_mode_go | go_till_mode | go_no_step_over_bp);
    for (int round = 0;; ++round) {
        if (!emu_wait_stopped_and_finish(d, wait_round_ms)) break;
        if (check_user_break()) {
            *interrupted = true;
            stop_target(d);
            return nullptr;
        }
        if (round >= wait_rounds - 1) {
            stop_target(d);
            return "#hll_timeout";
        }
    }
    register_file_read(d, true);
    if (d.registers.words[regw::pc] != f.return_address) return "#hll_callfail";
    return nullptr;
}

}  // namespace

symdb_type* hll_promote_type(hll_state& h, symdb_type* type) {
    const hll_language_record* l = hll_current_language(h);
    const uint32_t flags = l ? l->flags : hll_lang_c;
    symdb_type* t = hll_resolve_type(type);
    if (!t || (flags & hll_lang_cplusplus)) return type;
    switch (t->code) {
    case hll_kind_signed:
    case hll_kind_unsigned:
    case hll_kind_enum:
    case hll_kind_range:
    case hll_kind_set:
    case hll_kind_char:
    case hll_kind_boolean:
    case hll_kind_bit: {
        symdb_type* to = hll_basic_type(h, (flags & hll_lang_pascal) ? hbt_short : hbt_int);
        return to && hll_type_size(t) < hll_type_size(to) ? to : type;
    }
    case hll_kind_real: {
        if (flags & hll_lang_java) return type;
        symdb_type* to = hll_basic_type(h, hbt_double);
        return to && hll_type_size(t) < hll_type_size(to) ? to : type;
    }
    default: return type;
    }
}

hll_value* hll_promote_argument(hll_state& h, hll_value* v) {
    symdb_type* to = hll_promote_type(h, v->type);
    return to != v->type && hll_resolve_type(to) != v->type ? hll_value_cast(h, to, v) : v;
}

hll_address hll_function_entry(hll_state& h, hll_value* callee, symdb_type** return_type) {
    symdb_type* t = hll_resolve_type(callee->type);
    const uint8_t k = t ? t->code : 0;
    switch (k) {
    case hll_kind_function:
        *return_type = static_cast<symdb_type*>(t->base);
        return {callee->address.offset + uint32_t(callee->offset), callee->address.access_class};
    case hll_kind_pointer: {
        symdb_type* target = hll_resolve_type(hll_target_type(t));
        *return_type = target && target->code == hll_kind_function ? static_cast<symdb_type*>(target->base)
                                                                    : hll_basic_type(h, hbt_default);
        return hll_value_as_address(h, callee);
    }
    case hll_kind_signed:
    case hll_kind_unsigned:
        *return_type = hll_basic_type(h, hbt_default);
        return {uint32_t(hll_value_as_int32(h, callee)), h.debugger ? h.debugger->registers.words[regw::data_class] : 0};
    case hll_kind_void: {
        *return_type = hll_basic_type(h, hbt_default);
        return hll_value_as_address(h, hll_value_address_of(h, callee));
    }
    default: hll_raise(h, "#hll_noftype");
    }
}

symdb_symbol** hll_function_parameters(hll_state& h, hll_address entry) {
    std::vector<symdb_symbol*> found;
    if (h.symbols) {
        symdb_state& st = *h.symbols;
        if (symdb_function_range* fn = find_function_at_address(st, entry.offset, entry.access_class)) {
            for (uint32_t i = 0; i < st.tables.locals.count; ++i) {
                symdb_header* s = st.tables.locals.at<symdb_header>(i);
                if (!s || s->kind != symk_variable || !(s->flags & 0x80) || s->form == symform_minimal) continue;
                const symdb_header* p = s->parent;
                while (p && p->kind == symk_block) p = p->parent;
                if (!p || p->kind != symk_function || p->start != fn->start) continue;
                // A parameter with a location list has a record per range.
                const bool again = std::any_of(found.begin(), found.end(), [&](const symdb_symbol* o) {
                    return o->name_length == s->name_length && std::memcmp(o->name, s->name, s->name_length) == 0;
                });
                if (!again) found.push_back(static_cast<symdb_symbol*>(s));
            }
        }
    }
    auto** out = static_cast<symdb_symbol**>(hll_alloc(h, sizeof(symdb_symbol*) * (found.size() + 1)));
    for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
    out[found.size()] = nullptr;
    return out;
}

uint32_t hll_push_value(hll_state& h, uint32_t stack, uint32_t access_class, hll_value* v) {
    const std::vector<uint8_t> bytes = value_bytes(h, v);
    const uint32_t to = stack - uint32_t(bytes.size());
    for (size_t at = 0; at < bytes.size(); at += hll_cache_size) {
        const size_t n = std::min(bytes.size() - at, size_t(hll_cache_size));
        hll_target_write(h, to + uint32_t(at), access_class, bytes.data() + at, uint32_t(n));
    }
    return to;
}

uint32_t hll_push_argument(hll_state& h, uint32_t stack, uint32_t access_class, hll_value* v) {
    const uint8_t k = hll_kind_of(v->type);
    if (k == hll_kind_array || k == hll_kind_extract || k == hll_kind_packed_array) hll_raise(h, "#hll_callipar");
    return hll_push_value(h, stack, access_class, hll_promote_argument(h, v));
}

hll_value* hll_call_target_function(hll_state& h, hll_value* callee, int count, hll_value** args) {
    const int8_t open = h.formats.current.open;
    if (open >= 0 || open == var_open_no_effects) hll_raise(h, "#hll_fcnoni");
    debugger_state& d = debugger(h);
    if (!h.services.register_snapshot || !h.services.register_swap) hll_raise(h, "#hll_notavail");
    // The registers to put back.
    h.services.register_snapshot(d);

    call_frame f;
    symdb_type* return_type = nullptr;
    f.entry = hll_function_entry(h, callee, &return_type);
    // The callee's frame analysis, made once and kept with its function,
    // so that a stop inside the call unwinds back out of it.
    if (h.symbols)
        if (const symdb_function_range* fn = find_function_at_address(*h.symbols, f.entry.offset, f.entry.access_class)) {
            const frame_code code{fn, fn->start, fn->end, fn->access_class};
            frame_prologue_analyse(h, &code);
        }
    symdb_symbol** parameters = hll_function_parameters(h, f.entry);
    int parameter_count = 0;
    while (parameters[parameter_count]) ++parameter_count;
    std::vector<hll_value*> arguments(args, args + count);
    // A reference parameter gets a pointer to an argument in memory.
    for (int i = 0; i < count && parameters[i]; ++i) {
        symdb_type* pt = hll_resolve_type(parameters[i]->type);
        if (pt && pt->code == hll_kind_reference && hll_kind_of(arguments[size_t(i)]->type) != hll_kind_reference &&
            arguments[size_t(i)]->location == hll_loc_memory) {
            hll_value* a = arguments[size_t(i)];
            // Passed as a pointer to the referenced type.
            arguments[size_t(i)] = hll_value_new_pointer(
                h, hll_target_type(pt), {a->address.offset + uint32_t(a->offset), a->address.access_class}, 0);
        }
    }
    symdb_type* rt = hll_resolve_type(return_type);
    const bool buffered = rt && is_aggregate(rt->code);
    const uint32_t cc = convention(h);
    const bool abi = (cc & hll_cc_register_arguments) != 0;

    // Arguments take their parameters' types: with the register convention
    // as a prototype does, else when the convention asks for it.
    for (int i = 0; i < count && parameters[i]; ++i) {
        if (!abi && !(cc & hll_cc_cast_to_parameters)) break;
        symdb_type* pt = parameters[i]->type;
        if (pt && hll_kind_of(pt) != hll_kind_reference) arguments[size_t(i)] = hll_value_cast(h, pt, arguments[size_t(i)]);
    }

    uint32_t sp = hll_current_sp(h);
    // Below what an earlier call of this evaluation left in use.
    if (h.eval.call_stack_floor && h.eval.call_stack_floor < sp) sp = h.eval.call_stack_floor;
    f.data_class = d.registers.words[regw::data_class];
    const var_format_records& fr = h.formats;
    if (abi) sp &= ~15u;
    if (fr.call_area_set) {
        f.return_address = fr.call_area_offset;
        write_word(h, fr.call_area_offset, fr.call_area_class, hll_return_trap);
    } else {
        sp -= abi ? 16 : 4;
        f.return_address = sp;
        write_word(h, sp, f.data_class, hll_return_trap);
    }
    if (buffered) {
        sp -= uint32_t(hll_type_size(rt));
        if (abi) sp &= ~15u;
        f.buffer = sp;
    }

    uint32_t new_r1 = 0;
    std::vector<placed_argument> placed;
    if (abi) {
        int32_t overflow = 0;
        // Arguments past the known parameters get the default promotions.
        std::vector<hll_value*> promoted;
        for (int i = 0; i < count; ++i)
            promoted.push_back(i < parameter_count ? arguments[size_t(i)] : hll_promote_argument(h, arguments[size_t(i)]));
        place_arguments(h, placed, promoted, buffered, (cc & hll_cc_float_registers) != 0, &sp, f.data_class,
                        &overflow);
        // A new frame: back chain, LR save word, the overflow area, 16-aligned.
        new_r1 = (sp - 8 - uint32_t(overflow)) & ~15u;
        write_word(h, new_r1, f.data_class, hll_current_sp(h));
    } else {
        if (cc & hll_cc_push_first_to_last) {
            for (int i = 0; i < count; ++i) sp = hll_push_argument(h, sp, f.data_class, arguments[size_t(i)]);
        } else {
            for (int i = count; i-- > 0;) sp = hll_push_argument(h, sp, f.data_class, arguments[size_t(i)]);
        }
        if (buffered)
            sp = hll_push_value(h, sp, f.data_class, hll_value_new_int(h, hll_basic_type(h, hbt_data_pointer), int32_t(f.buffer)));
        new_r1 = sp - 40;
    }

    // From here every exit puts the registers back (Var.CALL aside).
    f.registers_set = true;
    try {
        if (abi) {
            if (buffered) set_register(h, first_argument_gpr, f.buffer);
            write_placed(h, placed, new_r1, f.data_class, f);
        }
        set_register(h, regw::lr, f.return_address);
        set_register(h, regw::r1, new_r1);
        set_register(h, regw::pc, f.entry.offset);
        emu_poll_state(d);
        if (open == var_open_call) {
            f.registers_set = false;
            hll_raise_quiet(h);
        }
        bool interrupted = false;
        if (const char* key = run_to_trap(h, f, &interrupted)) {
            bp_resume_after_stop(d);
            restore_registers(h, f);
            hll_raise(h, key);
        }
        if (interrupted) {
            bp_resume_after_stop(d);
            restore_registers(h, f);
            print_interrupted();
            hll_raise_quiet(h);
        }
        hll_value* result = return_variable_result(h, return_type, f);
        if (!result) {
            register_file fpu{};
            const bool real = rt && rt->code == hll_kind_real && (cc & hll_cc_float_registers);
            if (real)
                if (const int r = reg_read_fpu(d, fpu); r != link_result_done) raise_target_error(h, r);
            result = abi_result(h, return_type, f, d.registers, real ? &fpu : nullptr);
        }
        restore_registers(h, f);
        h.eval.call_stack_floor = new_r1;
        return result;
    } catch (...) {
        if (f.registers_set) {
            stop_target(d);
            bp_resume_after_stop(d);
            restore_registers(h, f);
        }
        throw;
    }
}

}  // namespace ksx
