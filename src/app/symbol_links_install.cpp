#include "app/symbol_links_install.h"

#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "app/system_record.h"
#include "cli/args.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "disasm/dis_frame.h"
#include "hll/hll_context.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_item.h"
#include "osaware/taskdef.h"
#include "cli/interp.h"
#include "symbols/symbol_browser.h"

namespace ksx {

namespace {

constexpr size_t relocation_area = 2048;

// The entries the routine wrote: triples up to the first zero magic.
void copy_entries(const std::vector<uint8_t>& area, uint32_t* entries, int capacity) {
    int n = 0;
    for (; n < capacity && size_t(n + 1) * 12 <= area.size(); ++n) {
        std::memcpy(&entries[3 * n], area.data() + size_t(n) * 12, 12);
        if (!entries[3 * n]) break;
    }
    if (n < capacity) entries[3 * n] = 0;
}

int relocation_list_start(uint32_t* entries, int capacity) {
    task_state& t = system_state().tasks;
    if (!taskdef_has_hook(t, tdh_reloc)) return 0;
    std::vector<uint8_t> area(relocation_area, 0);
    taskdef_hook_start(t, tdh_reloc, area.data(), area.size());
    copy_entries(area, entries, capacity);
    return 1;
}

int relocation_list_refresh(uint32_t* entries, int capacity) {
    task_state& t = system_state().tasks;
    if (!taskdef_has_continuation(t, tdh_reloc)) return 0;
    std::vector<uint8_t> area(relocation_area, 0);
    taskdef_hook_continue(t, tdh_reloc, area.data(), area.size());
    copy_entries(area, entries, capacity);
    return 1;
}

void reset_variable_format() { var_format_reset(system_hll()); }

// sYmbol.ForEach's expansion: /Members the members (structs down to four
// levels, base classes included), /Pointers one pointer followed, /Arrays
// every element.
void expand_variable(const symdb_symbol& v, const std::string& name, uint32_t options,
                     const std::function<void(const std::string&)>& each) {
    int flags = var_path_four_levels;
    if (options & symx_members) flags |= var_path_bases;
    else flags |= var_path_struct_leaf;
    if (options & symx_arrays) flags |= var_path_elements;
    var_for_each_member_path(system_hll(), name.c_str(), v.type, flags, (options & symx_pointers) ? 1 : 0, each);
}

// The contexts whose heaps hold types given to symbols: they stay while
// the process runs (a type text is typed by hand, so they stay few).
struct context_store {
    std::vector<std::unique_ptr<hll_expression_context>> items;
    context_store() = default;
    context_store(const context_store&) = delete;
    context_store& operator=(const context_store&) = delete;
    ~context_store() {
        for (auto& c : items) pool_destroy(&c->heap);
    }
};
std::vector<std::unique_ptr<hll_expression_context>>& kept_contexts() {
    static context_store kept;
    return kept.items;
}

symdb_type* evaluate_type(const char* text, int position) {
    hll_state& h = system_hll();
    const size_t n = std::strlen(text);
    if (n >= size_t(hll_text_size)) raise_cmd_error("##cbf_serror");
    auto c = std::make_unique<hll_expression_context>();
    std::memcpy(c->text, text, n + 1);
    symdb_type* type = nullptr;
    {
        hll_context_guard current(h, *c);
        if (!hll_init_context(h)) {
            pool_destroy(&c->heap);
            raise_cmd_error("!out of memory");
        }
        try {
            hll_value* r = hll_evaluate_text_typed(h);
            type = r ? r->type : nullptr;
            if (!type || hll_type_size(type) < 0) hll_raise(h, "#hll_negsized");
            h.current->tree = nullptr;
            h.current->result = nullptr;
        } catch (const hll_error&) {
            pool_destroy(&c->heap);
            h.error.offset = 0;
            hll_rethrow_error(h, position);
            return nullptr;
        }
    }
    kept_contexts().push_back(std::move(c));
    return type;
}

void read_code(uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length) {
    debugger_state& d = system_state().debugger;
    address_value a{};
    a.offset = offset;
    a.mode = access_class;
    if (mem_read_aligned_checked(d, a, out, length) == link_result_done) return;
    emu_raise_pending_error(d);
    raise_cmd_error("#emu_errnoacc");
}

int instruction_length(uint32_t address, uint32_t access_class, const uint8_t* code, uint32_t size) {
    const dis_state& lists = system_state().lists.disasm;
    dis_state st;
    dis_configure(st, lists.features, target_byte_order(system_state().debugger) == 1, lists.vle_supported);
    char plain[256], symbolic[256];
    int length = 0;
    dis_decode_instruction(st, dis_address{address, access_class}, std::span<const uint8_t>(code, size), plain,
                           symbolic, &length, 100, dis_flag_by_class);
    return length > 0 ? length : 0;
}

// The symbol chooser of a name being evaluated (an ambiguous name under
// MATCH Choose, a name while the command line completes names: flag 0x80):
// the browser opened on it completes the command line. A caller that
// cannot tell where the name stands (position 0) has it found in the line.
// A whole HLL expression is browsed only when it ends in "*" (the browser
// then lists the variables that begin with it); any name is asked about
// while symbol completion is on.
constexpr int choose_any_name = 0x80;

int choose_symbol(const char* text, int length, int position, int flags) {
    if (!cmd_executing() || !text || length <= 0) return 0;
    if (!(flags & choose_any_name) && text[length - 1] != '*') return 0;
    const interp_state& is = interp();
    if (position <= 0) {
        const char* at = std::strstr(is.buffer + is.prompt_len, std::string(text, size_t(length)).c_str());
        if (!at) return 0;
        position = int(at - is.buffer);
    }
    return complete_symbol_wildcard(system_symbols(), &system_state().debugger, text, length, position,
                                    uint32_t(flags));
}

}  // namespace

void symbol_links_install(symdb_services& services) {
    services.choose_symbol = choose_symbol;
    services.relocation_list_start = relocation_list_start;
    services.relocation_list_refresh = relocation_list_refresh;
    services.reset_variable_format = reset_variable_format;
    services.evaluate_type = evaluate_type;
    services.read_code = read_code;
    services.instruction_length = instruction_length;
    services.expand_variable = expand_variable;
}

}  // namespace ksx
