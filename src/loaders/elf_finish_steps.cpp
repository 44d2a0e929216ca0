#include "loaders/elf_finish_steps.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "loaders/load_job.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

void elf_merge_types(load_job& job) {
    symdb_program* p = job.symbols->build.current;
    if (!p) return;
    auto aggregate = [](const symdb_type* t) {
        return (t->code == symt_struct || t->code == symt_union) && t->name_length;
    };
    // The first complete struct or union of each name.
    std::unordered_map<std::string_view, const symdb_type*> complete;
    std::vector<symdb_type*> incomplete;
    for (symdb_type* t = p->types.head; t; t = t->link.next) {
        if (!aggregate(t)) continue;
        if (t->count > 0) complete.emplace(std::string_view(t->name, t->name_length), t);
        else incomplete.push_back(t);
    }
    if (complete.empty()) return;
    constexpr uint8_t kept_flags = 0x07;
    for (symdb_type* t : incomplete) {
        const std::string_view name(t->name, t->name_length);
        auto it = complete.find(name);
        if (it == complete.end()) it = complete.find("struct " + std::string(name));
        if (it == complete.end() || it->second->code != t->code) continue;
        const symdb_type* c = it->second;
        t->base = c->base;
        t->count = c->count;
        t->size = c->size;
        t->flags = uint8_t((t->flags & kept_flags) | (c->flags & ~kept_flags));
    }
}

}  // namespace ksx
