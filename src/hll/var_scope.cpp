/*
 * Finds the variables visible at a code address and draws the value of one as a line of text. The
 * listing and the test of a single variable use the same function match, live range and block
 * checks, so both judge a function's locals alike. Drawing borrows the output position, the
 * current format and the current expression context, and puts them back before it returns.
 */
#include "hll/var_scope.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/message.h"
#include "debug/debugger_state.h"
#include "hll/hll_context.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "screen/win_output.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// Arguments carry this flag among the locals.
constexpr uint8_t scope_argument_flag = 0x80;

const symdb_header* scope_function_of(const symdb_header* s) {
    // Blocks may nest, so a variable inside two blocks still finds its function. Null means the
    // symbol is no local, and callers rely on that.
    const symdb_header* up = s->parent;
    while (up && up->kind == symk_block) up = up->parent;
    return up && up->kind == symk_function ? up : nullptr;
}

const symdb_header* scope_module_of(const symdb_header* s) {
    // Climbs through parents of whatever kind, so a symbol nested in a function still reaches its
    // module.
    for (const symdb_header* up = s->parent; up; up = up->parent)
        if (up->kind == symk_module) return up;
    return nullptr;
}

bool scope_live_at(const symdb_symbol* s, uint32_t pc) {
    // The range counts only for a full-form register or based symbol without the memory flag;
    // others live as long as their scope. The form is tested first, before location1 and location2
    // are read.
    if (s->form != symform_full || !(s->flags & (symf_register | symf_based)) || (s->flags & symf_memory)) return true;
    return pc >= s->location1 && pc <= s->location2;
}

// A block scope between the variable and its function holds the address.
bool scope_blocks_hold(const symdb_symbol* s, uint32_t pc) {
    for (const symdb_header* up = s->parent; up && up->kind == symk_block; up = up->parent)
        if (pc < up->start || pc > up->end) return false;
    return true;
}

bool scope_named(const symdb_header* s, const char* name) {
    // Stored names carry a length, so the lengths must match before the bytes are compared; "ret"
    // does not match "return".
    const size_t n = std::strlen(name);
    return s->name_length == n && std::memcmp(s->name, name, n) == 0;
}

bool scope_same_name(const symdb_header* a, const symdb_header* b) {
    return a->name_length == b->name_length && std::memcmp(a->name, b->name, a->name_length) == 0;
}

}  // namespace

bool var_scope_holds(hll_state& h, const symdb_symbol* s, uint32_t address, uint32_t access_class) {
    if (!h.symbols || !s) return false;
    const symdb_header* f = scope_function_of(s);
    if (!f) return true;
    const symdb_function_range* at = find_function_at_address(*h.symbols, address, access_class);
    // The range and the symbol's function are separate records, so they are matched by start
    // address, not by pointer.
    if (!at || at->start != f->start) return false;
    return scope_live_at(s, address) && scope_blocks_hold(s, address);
}

int var_scope_variables(hll_state& h, uint32_t address, uint32_t access_class, int which, symdb_symbol** out,
                        int max) {
    if (!h.symbols || max <= 0) return 0;
    symdb_state& st = *h.symbols;
    int n = 0;
    // The first entry of a name wins, so the order of the passes below matters: a local "i" keeps
    // out a module's "i".
    auto add = [&](symdb_symbol* s) {
        if (n >= max) return;
        for (int i = 0; i < n; ++i)
            if (scope_same_name(out[i], s)) return;  // an inner one hides an outer one
        out[n++] = s;
    };
    if (const symdb_function_range* f = find_function_at_address(st, address, access_class)) {
        const symtab_table& locals = st.tables.locals;
        for (uint32_t i = 0; i < locals.count && n < max; ++i) {
            auto* s = locals.at<symdb_symbol>(i);
            if (s->kind != symk_variable) continue;
            const symdb_header* owner = scope_function_of(s);
            if (!owner || owner->start != f->start) continue;
            // The "return" entry is listed for vsw_return alone, and there without the live range
            // and block checks.
            const bool is_return = scope_named(s, "return");
            if (which == vsw_return) {
                if (is_return) add(s);
                continue;
            }
            if (is_return) continue;
            if (which == vsw_locals && (s->flags & scope_argument_flag)) continue;
            if (scope_live_at(s, address) && scope_blocks_hold(s, address)) add(s);
        }
    }
    if (which != vsw_scope) return n;
    // The variables of the address's own module first, then the program's
    // other variables (those the loader keeps in no compilation unit).
    const symdb_module* module = find_module_at_address(st, address, access_class);
    const symtab_table& statics = st.tables.statics;
    // Pass 0 takes the variables of the address's module, pass 1 the rest. With no module at the
    // address "own" stays false, so pass 0 adds nothing and pass 1 offers them all.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < statics.count && n < max; ++i) {
            auto* s = statics.at<symdb_symbol>(i);
            if (s->kind != symk_variable) continue;
            const symdb_header* m = scope_module_of(s);
            const bool own = module && m && scope_same_name(m, module);
            if (own == (pass == 0)) add(s);
        }
    }
    return n;
}

bool var_scope_value_text(hll_state& h, symdb_symbol* s, register_file& image, int cells, std::string* text,
                          int name_width) {
    text->clear();
    if (!s || cells <= 0) return false;
    var_format_guard keep_format(h);
    auto context = std::make_unique<hll_expression_context>();
    hll_context_owner owner(*context);
    // Declared last and so destroyed first: the former context is current again before the owner
    // and its context go.
    hll_context_guard current(h, *context);
    h.formats.current.open = var_open_plain;
    h.formats.current.spotlight = 0;
    h.formats.current.tree = 0;
    if (!hll_init_context(h)) return false;
    std::vector<window_cell> line(size_t(cells) + 1, window_cell(' '));
    const win_output_state saved = output();
    win_select_line_buffer(line.data(), cells);
    out_position(0, 0);
    int result = -1;
    // An exception must not skip the restore below, or the output would go on pointing at the
    // local line buffer.
    try {
        result = var_render_item_trapped(h, s, name_width, &image);
    } catch (...) {
        result = -1;
    }
    // Read before the restore, while the column still belongs to this line. A column of 90 with 80
    // cells counts as 80.
    const int end = std::clamp(output().column, 0, cells);
    output() = saved;
    if (result != 1) return false;
    for (int i = 0; i < end; ++i) text->push_back(char(line[size_t(i)] & 0xFF));
    while (!text->empty() && text->back() == ' ') text->pop_back();
    return !text->empty();
}

}  // namespace ksx
