/*
 * Resolves a name of an expression into a token value and later appends the tree node for it,
 * chosen by which field of that value is set.
 */
#include "hll/hll_lex.h"

#include <cstring>

#include "hll/hll_context.h"
#include "hll/hll_tree.h"
#include "hll/hll_types.h"

namespace ksx {

void hll_parser_base::syntax() { hll_raise(h, "##hll_syntax"); }

bool hll_lex_name(hll_state& h, hll_token_value& val, const char* name, size_t length, bool members) {
    val.text = name;
    val.length = length;
    val.offset = int(name - h.parse.start);
    // A second backslash, as in \a\b, skips the built-in lookup; a single one that names no
    // built-in still falls through to the symbol lookup.
    if (name[0] == '\\' && !std::memchr(name + 1, '\\', length - 1)) {
        if (const hll_host_item* item = hll_host_item_lookup(h, name, length)) {
            val.host = item;
            return true;
        }
    }
    bool implicit = false;
    symdb_header* sym = hll_lookup_symbol(h, name, length, members ? &implicit : nullptr);
    val.implicit_member = implicit;
    if (sym) {
        val.symbol = sym;
        return true;
    }
    // Also set for an implicit member, which is harmless because hll_tree_name tests
    // implicit_member before it uses the key.
    val.key = hll_lookup_message(h);
    return implicit;
}

const hll_range_item* hll_lex_range_item(hll_state& h) {
    return h.range_item;
}

void hll_tree_name(hll_state& h, const hll_token_value& val) {
    if (val.symbol) {
        const uint8_t kind = val.symbol->kind;
        hll_tree_node_pointer(h, kind == symk_function || kind == symk_variable ? hn_symbol : hn_other_symbol,
                              val.symbol);
    } else if (val.host) {
        hll_tree_node_pointer(h, hn_host_item, val.host);
    } else if (val.range) {
        hll_tree_node_pointer(h, hn_range_item, val.range);
    } else if (val.implicit_member) {
        hll_tree_this(h);
        hll_tree_node_text(h, hn_member_arrow, val.text, val.length);
    } else {
        // A failed lookup raises nothing here; the node carries the message key, with a general
        // one when none was recorded.
        hll_tree_unresolved(h, val.key ? val.key : "##sym_notfnd", val.offset, val.text, val.length);
    }
}

}  // namespace ksx
