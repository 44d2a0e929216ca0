#include "hll/var_new.h"

#include <cstring>
#include <memory>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "hll/hll_context.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "script/script_macros.h"

namespace ksx {
namespace {

// A script variable: a script macro record that goes on with its own
// expression context (the type text, the type and the storage live in its
// heap). The frame's arena holds the record and frees it without running
// destructors; the release callback frees the context.
struct script_variable {
    macro_item macro;
    hll_state* hll;
    hll_expression_context* context;
    symdb_type* type;
    uint8_t* storage;
    int32_t size;
    // The symbol generation the type was found in; -1 while being made.
    int32_t generation;
    uint32_t serial;
};

int32_t symbol_generation(const hll_state& h) { return h.symbols ? int32_t(h.symbols->generation) : 0; }

void release_variable(script_item* item) {
    script_variable* v = reinterpret_cast<script_variable*>(item);
    if (v->context) {
        pool_destroy(&v->context->heap);
        delete v->context;
        v->context = nullptr;
    }
    v->storage = nullptr;
    v->type = nullptr;
    v->generation = -1;
}

void print_variable(const script_item* item, std::string& out) {
    const script_variable* v = reinterpret_cast<const script_variable*>(item);
    out += '(';
    out += v->context ? v->context->text : "";
    out += ") ";
    out += v->macro.head.name;
    if (v->generation != symbol_generation(*v->hll)) out += " (out of date)";
}

bool is_variable(const macro_item* m) { return m && m->head.release == release_variable; }

// The variable of a name made at the current script level, or null.
script_variable* visible_variable(const char* name) {
    macro_item* m = script_macro_find(name);
    if (!is_variable(m) || m->level != script_level()) return nullptr;
    return reinterpret_cast<script_variable*>(m);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void var_new_command(hll_state& h, const cmd_call& call) {
    var_format_reset(h);
    interp_state& s = call.interp;
    args_push_prompt("<type> \\<name>", nullptr);
    skip_blanks();
    const int args_start = s.scan;
    std::string rest = s.buffer + s.scan;
    while (!rest.empty() && blank(rest.back())) rest.pop_back();
    size_t cut = rest.size();
    while (cut > 0 && !blank(rest[cut - 1])) --cut;
    const std::string name = rest.substr(cut);
    std::string type = rest.substr(0, cut);
    while (!type.empty() && blank(type.back())) type.pop_back();
    s.scan += int(std::strlen(s.buffer + s.scan));
    if (args_end() == exec_preview) return;
    if (name.empty()) return;
    if (name[0] != '\\') {
        s.scan = args_start + int(cut);
        raise_cmd_error("##cbf_serror");
    }
    if (type.empty()) type = "int";
    if (type.size() >= size_t(hll_text_size)) raise_cmd_error("##cbf_serror");

    // A variable of this name at this script level is made again in place;
    // one of a calling script stays the caller's.
    script_variable* v = visible_variable(name.c_str());
    if (v) {
        v->macro.head.release(&v->macro.head);
    } else {
        v = reinterpret_cast<script_variable*>(script_macro_create(name.c_str(), sizeof(script_variable)));
    }
    v->macro.head.release = release_variable;
    v->macro.head.print = print_variable;
    v->hll = &h;
    v->storage = nullptr;
    v->type = nullptr;
    v->size = 0;
    v->generation = -1;
    v->serial = ++h.script_variable_serial;
    v->context = new hll_expression_context{};
    std::memcpy(v->context->text, type.c_str(), type.size() + 1);
    hll_context_guard current(h, *v->context);
    if (!hll_init_context(h)) raise_cmd_error("!out of memory");
    try {
        hll_value* r = hll_evaluate_text_typed(h);
        symdb_type* t = r ? r->type : nullptr;
        const int32_t size = t ? hll_type_size(t) : 0;
        if (!t || size < 0) hll_raise(h, "#hll_negsized");
        // The type and its temporaries stay in the context's heap.
        h.current->tree = nullptr;
        h.current->result = nullptr;
        v->storage = static_cast<uint8_t*>(hll_alloc(h, size_t(size) + 4));
        std::memset(v->storage, 0, size_t(size) + 4);
        v->type = t;
        v->size = size;
    } catch (const hll_error&) {
        // The variable stays unusable (no storage) until it is made again.
        h.error.offset = 0;
        hll_rethrow_error(h, args_start);
        return;
    }
    v->generation = symbol_generation(h);
}

const hll_host_item* var_script_variable_item(hll_state& h, const char* name, size_t length) {
    if (length == 0 || name[0] != '\\') return nullptr;
    const std::string key(name, length);
    script_variable* v = visible_variable(key.c_str());
    if (!v || !v->storage) return nullptr;
    if (v->generation != symbol_generation(h)) hll_raise_detail(h, "#hll_varold", key.c_str());
    hll_host_item* item = static_cast<hll_host_item*>(hll_alloc(h, sizeof(hll_host_item)));
    item->name = hll_heap_strdup(h, key.c_str(), key.size());
    item->function = nullptr;
    item->type = v->type;
    item->script_level = v->macro.level;
    item->data = v->storage;
    item->serial = v->serial;
    return item;
}

void var_script_variable_check(hll_state& h, const hll_host_item* item) {
    const script_variable* v = visible_variable(item->name);
    if (!v || v->serial != item->serial || v->storage != item->data || v->generation != symbol_generation(h))
        hll_raise_detail(h, "#hll_vargone", item->name);
}

}  // namespace ksx
