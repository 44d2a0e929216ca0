#include "loaders/elf_finish_steps.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/timing.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

void elf_mark_debug_records(load_job& job, elf_debug_marks& marks) {
    symdb_program* p = job.symbols->build.current;
    marks = elf_debug_marks{};
    if (!p) return;
    marks.set = true;
    marks.globals = p->globals.tail;
    marks.locals = p->locals.tail;
    marks.modules = p->modules.tail;
    marks.functions = p->functions.tail;
    marks.lines = p->lines.tail;
    marks.stacks = p->stacks.tail;
    marks.frames = p->frames.tail;
    marks.attributes = p->attributes.tail;
}

namespace {

// The sections RELOC moved: their linked range and displacement.
struct moved_section {
    uint32_t start, end;
    int32_t displacement;
};

inline constexpr int moved_max = 100;

struct relocator {
    std::vector<moved_section> moved;
    size_t hint = 0;   // the section the previous address was found in

    // The displacement of an address (0 outside every moved section).
    uint32_t displacement(uint32_t address) {
        for (size_t k = 0; k < moved.size(); ++k) {
            const moved_section& m = moved[(hint + k) % moved.size()];
            if (address >= m.start && address <= m.end) {
                hint = (hint + k) % moved.size();
                return uint32_t(m.displacement);
            }
        }
        return 0;
    }
    // The range [start, end]: both ends by the start's section (a point,
    // end = start - 1, stays a point).
    void range(uint32_t& start, uint32_t& end) {
        const uint32_t d = displacement(start);
        if (d) {
            start += d;
            end += d;
        } else {
            end += displacement(end);
        }
    }
    void address(uint32_t& a) { a += displacement(a); }
};

// The records after `mark` (the whole list when there is no mark).
template <class R, class M>
R* after(R* head, M* mark) {
    return mark ? static_cast<R*>(mark)->link.next : head;
}
template <class M>
symdb_header* after_header(symdb_header* head, M* mark) {
    return mark ? mark->next : head;
}

}  // namespace

void elf_relocate_symbols(load_job& job, const elf_debug_marks& marks) {
    symdb_program* p = job.symbols->build.current;
    const elf_state& s = job.elf;
    if (!p || !marks.set) return;
    relocator r;
    for (size_t i = 0; i < s.sections.size() && i < s.displacement.size(); ++i) {
        const symdb_section* sec = s.sections[i];
        const int32_t d = s.displacement[i];
        if (!sec || !d) continue;
        if (int(r.moved.size()) == moved_max) load_error_inconsistent_at(job, moved_max);
        // The section's header holds its new place.
        r.moved.push_back({sec->start - uint32_t(d), sec->end - uint32_t(d), d});
    }
    if (r.moved.empty()) return;
    for (symdb_header* h = after_header(p->globals.head, marks.globals); h; h = h->next) r.range(h->start, h->end);
    link_poll_throttled();
    for (symdb_header* h = after_header(p->functions.head, marks.functions); h; h = h->next)
        r.range(h->start, h->end);
    link_poll_throttled();
    for (symdb_header* h = after_header(p->modules.head, marks.modules); h; h = h->next)
        if (h->start <= h->end) r.range(h->start, h->end);
    link_poll_throttled();
    for (symdb_header* h = after_header(p->locals.head, marks.locals); h; h = h->next) {
        if (h->flags & symf_memory) r.range(h->start, h->end);
        if (h->kind == symk_variable && (h->flags & (symf_register | symf_based))) {
            auto* v = static_cast<symdb_symbol*>(h);
            r.range(v->location1, v->location2);
        }
    }
    link_poll_throttled();
    for (symdb_line* l = marks.lines ? marks.lines->next : p->lines.head; l; l = l->next) r.range(l->start, l->end);
    link_poll_throttled();
    for (symdb_stack_record* x = after(p->stacks.head, marks.stacks); x; x = x->link.next) r.address(x->address);
    for (symdb_frame_record* x = after(p->frames.head, marks.frames); x; x = x->link.next) r.address(x->address);
    for (symdb_attribute_record* x = after(p->attributes.head, marks.attributes); x; x = x->link.next)
        r.address(x->address);
    link_poll_throttled();
}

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
