/*
 * Evaluates the expressions of a dump command to addresses and keeps their contexts, so that the
 * addresses can be computed again later without parsing the command line.
 * var_dump_parse_expressions builds the list, and var_dump_refresh_addresses runs over it
 * afterwards. Both go through evaluate_address, which installs the expression's own format and
 * context for one evaluation. Failures arrive as hll_error with details in the shared h.error,
 * which has to be read before the next evaluation clears its key.
 */
#include "hll/var_dump.h"

#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_target.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"

namespace ksx {

// The list owns the heap of each context. It is destroyed here, while the contexts still exist;
// the unique_ptr members free the contexts themselves afterwards.
var_dump_list::~var_dump_list() {
    for (auto& c : contexts)
        if (c) pool_destroy(&c->heap);
}

void var_dump_command(hll_state& h, const cmd_call& call) { h.services.variable_dump(call); }

namespace {

// The kinds whose value is read as a number when it names an address.
bool reads_as_number(int code) {
    switch (code) {
        case hll_kind_signed:
        case hll_kind_unsigned:
        case hll_kind_enum:
        case hll_kind_char:
        case hll_kind_boolean:
        case hll_kind_range:
        case hll_kind_bit:
        case hll_kind_extract: return true;
        default: return false;
    }
}

// The address an expression names: a pointer's target (an array gives its
// first element), a number read as an offset in the data class, and any
// other object in memory (a struct, a union, a float) its own first byte.
address_value dump_address_of(hll_state& h, hll_value* v) {
    // Promotion comes first so that an array takes the pointer branch below.
    hll_value* p = hll_value_promote(h, v);
    const symdb_type* t = hll_resolve_type(p->type);
    const int code = t ? t->code : 0;
    hll_address a{};
    if (code == hll_kind_pointer) {
        a = hll_value_as_address(h, p);
        // The pointer's own access class is kept only if the pointer lies in memory and has a
        // class; otherwise the target is taken to be in the data class.
        if (p->location != hll_loc_memory || a.access_class == 0) a.access_class = hll_data_class(h);
    } else if (reads_as_number(code)) {
        // Just the low 32 bits remain: -1 becomes 0xFFFFFFFF.
        a.offset = uint32_t(uint64_t(hll_value_as_int64(h, p)));
        a.access_class = hll_data_class(h);
    } else if (p->location == hll_loc_memory) {
        a = {p->address.offset + uint32_t(p->offset), p->address.access_class};
    } else {
        // A float or structure held outside memory, in a register for example, has no address to
        // dump.
        hll_raise(h, "#hll_nolvalue");
    }
    address_value out{};
    out.kind = adr_kind_std;
    out.offset = a.offset;
    out.mode = a.access_class;
    return out;
}

// One evaluation of a context for its address, with its own format.
address_value evaluate_address(hll_state& h, hll_expression_context& c) {
    var_format_guard keep_format(h);
    h.formats.current = c.format;
    hll_context_guard current(h, c);
    // The context is used again on each refresh, so what the previous evaluation left is cleared
    // first. The key is reset as well, because callers take a null key after a throw to mean that
    // this evaluation was broken off.
    hll_context_clear(h);
    h.error.key = nullptr;
    return dump_address_of(h, hll_evaluate_text_address(h));
}

// A failed target access ends in the debugger's error ("emu_" keys).
bool target_error(const hll_state& h) {
    const char* k = h.error.key;
    if (!k || !h.debugger) return false;
    while (*k == '#') ++k;
    // Both conditions are needed: the key shows that this error came from a target access, and the
    // debugger's code is what the refresh returns.
    return std::strncmp(k, "emu_", 4) == 0 && h.debugger->error.code > emu_ok;
}

struct expression_extent {
    int start = 0;
    int length = 0;
    var_display_format format{};
};

}  // namespace

// Returns -1 for a preview, 0 without expressions, else their number; *out is set only in the last
// case.
int var_dump_parse_expressions(hll_state& h, void (*read_options)(void* context), void* context,
                               std::unique_ptr<var_dump_list>* out, address_value* address) {
    var_format_guard keep_format(h);
    var_format_reset(h);
    std::vector<expression_extent> found;
    interp_state& ip = interp();
    while (int(found.size()) < var_dump_expression_max) {
        if (var_parse_format_options(h, var_options_slash) == 0) break;
        const char c = ip.buffer[ip.scan];
        // A digit does not end the list, since a plain number is a valid address here.
        if (c == 0 || c == '/') break;
        expression_extent e;
        e.length = hll_expression_end(h, &e.start);
        if (e.length == 0) break;
        var_mark_expression_argument();
        e.format = h.formats.current;
        found.push_back(e);
    }
    // The caller's options stand after the expressions and must be consumed before args_end checks
    // the rest of the line.
    read_options(context);
    if (args_end() == exec_preview) return -1;
    if (found.empty()) return 0;

    auto list = std::make_unique<var_dump_list>();
    bool error_shown = false, heap_shown = false;
    for (const expression_extent& e : found) {
        // The context joins the list before it is evaluated, so its heap is released even if
        // raise_quiet leaves the function. Failed expressions stay in the list too and keep their
        // index.
        list->contexts.push_back(std::make_unique<hll_expression_context>());
        hll_expression_context& c = *list->contexts.back();
        std::memcpy(c.text, ip.buffer + e.start, size_t(e.length));
        c.text[e.length] = 0;
        c.format = e.format;
        hll_context_guard current(h, c);
        if (!hll_init_context(h)) {
            if (!heap_shown) cmd_show_error("!FATAL ERROR: out of memory");
            heap_shown = true;
            continue;
        }
        try {
            *address = evaluate_address(h, c);
        } catch (const hll_error&) {
            c.result = nullptr;
            // Without a key the evaluation was broken off by the user: the
            // command fails quietly.
            if (!h.error.key) raise_quiet();
            // Only the first failure is printed; the remaining expressions are still evaluated.
            if (!error_shown) hll_print_stored_error(h);
            error_shown = true;
        }
    }
    *out = std::move(list);
    return int(found.size());
}

int var_dump_refresh_addresses(hll_state& h, var_dump_list& list, address_value* first, uint32_t* words) {
    const size_t n = list.contexts.size();
    // words needs room for one entry per context. All are marked first because the loop can return
    // early. If the second of three expressions fails without a target error, the result is 1 with
    // words such as 0x1000, 0xFFFFFFFF, 0x2000.
    for (size_t i = 0; i < n; ++i) words[i] = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        hll_expression_context& c = *list.contexts[i];
        if (!c.heap) {
            if (i == 0) return -1;
            continue;
        }
        try {
            const address_value a = evaluate_address(h, c);
            if (i == 0) *first = a;
            words[i] = a.offset;
        } catch (const hll_error&) {
            c.result = nullptr;
            // A target error stops the refresh at whichever expression it occurs; other errors do
            // so only for the first.
            if (target_error(h)) return h.debugger->error.code;
            if (i == 0) return -1;
        }
    }
    return 1;
}

}  // namespace ksx
