#include "loaders/elf_finish_steps.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/timing.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "loaders/dwarf_type_codes.h"
#include "loaders/elf_state.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "symbols/symdb_records.h"
#include "symbols/demangle.h"
#include "symbols/scratch_symbols.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_state.h"
#include "symbols/type_names.h"
#include "symbols/type_stage.h"

namespace ksx {

namespace {

inline constexpr uint32_t no_start = 0xFFFFFFFFu;
inline constexpr int typedef_chain_max = 30;

// A type with its typedefs looked through (at most 30 of them).
const symdb_type* resolved(const symdb_type* t) {
    for (int k = 0; t && t->code == symt_indirect && k < typedef_chain_max; ++k)
        t = static_cast<const symdb_type*>(t->base);
    return t;
}

bool is_aggregate(const symdb_type* t) {
    t = resolved(t);
    return t && (t->code == symt_struct || t->code == symt_union);
}

// The size of a variable's type in bytes (0 when not known).
int32_t type_size(const symdb_type* t) {
    t = resolved(t);
    return t && t->size > 0 ? t->size : 0;
}

// The flags a typedef takes from the type its chain ends at: the class
// header, the lazy completion and member-name marks (the copy completes
// itself: completing a shared member list twice changes nothing) and the
// loaders' bits.
inline constexpr uint8_t typedef_taken_flags = 0xF8;
// The kind of character types beside the DWARF readers' basic kinds.
inline constexpr uint8_t basic_character = 18;

}  // namespace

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

bool elf_cplus_seen(const load_job& job) {
    for (const dwarf_unit_record& u : job.elf.dwarf.units)
        if (u.language == 0x04 || u.language == 0x19 || u.language == 0x1a || u.language == 0x21) return true;
    for (const dwarf1_unit& u : job.elf.dwarf1.units)
        if (u.language == 0x04) return true;
    return false;
}

namespace {

// A base's name without its "struct "/"class "/"union " tag.
std::string_view tag_stripped(const symdb_type* t) {
    if (!t || !t->name) return {};
    std::string_view n(t->name, t->name_length);
    for (std::string_view tag : {"struct ", "class ", "union "})
        if (n.substr(0, tag.size()) == tag) return n.substr(tag.size());
    return n;
}

// A hidden member the finish adds to a class.
symdb_member hidden_member(symdb_state& st, std::string_view prefix, std::string_view base, uint32_t bit_offset,
                           symdb_type* type) {
    const std::string name = std::string(prefix) + std::string(base);
    symdb_member m{};
    const char* stored = nullptr;
    symdb_store_block(st, &stored, name.data(), name.size());
    m.name = stored;
    m.name_length = uint16_t(std::min<size_t>(name.size(), 0xFFFF));
    m.bit_offset = bit_offset;
    m.flags = symmf_hidden;
    m.type = type;
    return m;
}

inline constexpr int32_t pointer_bytes = 4;

// A pointer record to the type (the pointer size of the load).
symdb_type* pointer_to(symdb_state& st, symdb_type* target) {
    symdb_type h{};
    h.code = symt_pointer;
    h.size = pointer_bytes;
    h.base = target;
    return symdb_add_type_empty(st, h);
}

// A nameless 32-bit int: what a hidden table pointer points at.
symdb_type* int_type(symdb_state& st) {
    symdb_type h{};
    h.code = tc_signed;
    h.size = 4;
    return symdb_add_type_empty(st, h);
}

// The hidden members of one class's virtual bases: a virtual base that the
// object's virtual table does not place gets its object "__O_" and its
// pointer "__P_" (GNU: an existing "_vb$" member) behind the class's
// members. A base entry keeps the pointer member's index in the low half of
// its offset word and the object member's in the high half.
void add_virtual_base_members(symdb_state& st, symdb_type* t, bool gnu) {
    symdb_class_header* header = symdb_class_header_of(t);
    const symdb_member* old = symdb_members_of(t);
    const int bases = std::clamp<int>(header->base_count, 0, t->count);
    std::vector<symdb_member> all(old, old + t->count);
    // The running offset: the end of the last ordinary member.
    uint32_t running = 0;
    for (int i = t->count; i-- > bases;) {
        if (all[size_t(i)].flags & symmf_static) continue;
        running = all[size_t(i)].bit_offset / 8 + uint32_t(type_size(all[size_t(i)].type));
        break;
    }
    const auto find_member = [&](auto&& match) -> int {
        for (int j = bases; j < t->count; ++j)
            if (!(all[size_t(j)].flags & symmf_static) && match(all[size_t(j)])) return j;
        return -1;
    };
    for (int i = 0; i < bases; ++i) {
        // Copied: adding members moves the list.
        const symdb_member b = all[size_t(i)];
        if (!(b.flags & symmf_virtual_base)) continue;
        const std::string_view name = tag_stripped(b.type);
        const uint32_t offset = b.bit_offset;
        // A base the object's virtual table places (the displacement in the
        // entry's byte, g++) is linked to the table pointer: the ordinary
        // member at the entry's offset, else a hidden pointer there (the
        // table pointer of a class whose first base brings it).
        if ((b.flags & symmf_vptr_index) || b.byte != 0) {
            int pointer = find_member([&](const symdb_member& m) {
                return m.bit_offset == offset && m.byte == 0 && m.name_length != 0;
            });
            if (pointer < 0) {
                all.push_back(hidden_member(st, "__P_", name, offset, pointer_to(st, int_type(st))));
                pointer = int(all.size()) - 1;
            }
            all[size_t(i)].bit_offset = uint32_t(pointer);
            continue;
        }
        all.push_back(hidden_member(st, "__O_", name, gnu ? running * 8 : offset, b.type));
        const int object = int(all.size()) - 1;
        const std::string vb = "_vb$" + std::string(name);
        int pointer = gnu ? find_member([&](const symdb_member& m) {
            return std::string_view(m.name, m.name_length) == vb;
        })
                          : -1;
        if (pointer >= 0) {
            all[size_t(pointer)].flags |= symmf_hidden;
        } else {
            all.push_back(hidden_member(st, "__P_", name, running * 8, pointer_to(st, b.type)));
            pointer = int(all.size()) - 1;
            running += pointer_bytes;
        }
        all[size_t(i)].bit_offset = uint32_t(pointer) | (uint32_t(object) << 16);
    }
    header->byte = 0;   // processed
    if (all.size() == size_t(t->count)) {
        std::copy(all.begin(), all.end(), symdb_members_of(t));
        return;
    }
    // A new block: the class header, then the members.
    char* block = static_cast<char*>(symdb_alloc(st, sizeof(symdb_class_header) + all.size() * sizeof(symdb_member)));
    std::memcpy(block, header, sizeof *header);
    auto* members = reinterpret_cast<symdb_member*>(block + sizeof(symdb_class_header));
    std::memcpy(static_cast<void*>(members), all.data(), all.size() * sizeof(symdb_member));
    t->base = members;
    t->count = int32_t(all.size());
}

}  // namespace

void elf_merge_types(load_job& job) {
    symdb_state& st = *job.symbols;
    symdb_program* p = st.build.current;
    if (!p) return;
    // 1. Structures the DWARF 2 reader met without members.
    if (!job.elf.dwarf.units.empty()) elf_complete_declared_types(job);
    // 2. The hidden members of C++ virtual bases (cfront programs have
    // their own).
    if (elf_cplus_seen(job) && !job.elf.options.cfront) {
        for (symdb_type* t = p->types.head; t; t = t->link.next) {
            if (t->code != symt_struct || !(t->flags & symtf_class_header) || !t->base) continue;
            if (symdb_class_header_of(t)->byte == 0) continue;
            add_virtual_base_members(st, t, job.elf.options.gnu);
        }
        link_poll_throttled();
    }
    // 3. Typedef chains: a typedef takes the kind, size, body and count of
    // the type its chain ends at, keeping its own name.
    for (symdb_type* t = p->types.head; t; t = t->link.next) {
        if (t->code != symt_indirect) continue;
        symdb_type* target = t;
        for (int k = 0; target && target->code == symt_indirect && k < typedef_chain_max; ++k)
            target = static_cast<symdb_type*>(target->base);
        if (!target || target == t) continue;
        if (target->code == symt_indirect) continue;   // a cycle
        t->code = target->code;
        t->size = target->size;
        // A basic type has no body: the copy keeps the type it names in
        // that word, so that a declaration printer can still name it.
        const bool basic = !target->base && (target->code == tc_signed || target->code == tc_unsigned ||
                                             target->code == tc_float || target->code == tc_void ||
                                             target->code == tc_boolean || target->code == basic_character);
        t->base = basic ? target : target->base;
        t->second = target->second;   // the word the count shares
        t->flags = uint8_t(t->flags | (target->flags & typedef_taken_flags));
    }
    link_poll_throttled();
}

void elf_complete_declared_types(load_job& job) {
    symdb_program* p = job.symbols->build.current;
    if (!p) return;
    auto aggregate = [](const symdb_type* t) {
        return (t->code == symt_struct || t->code == symt_union) && t->name_length;
    };
    // The structures and unions without members, and the names that may
    // complete them: only those names are looked for among the others.
    std::vector<symdb_type*> incomplete;
    for (symdb_type* t = p->types.head; t; t = t->link.next)
        if (aggregate(t) && t->count <= 0) incomplete.push_back(t);
    if (incomplete.empty()) return;
    std::vector<std::string> tagged;   // "struct NAME", kept in place for the keys
    tagged.reserve(incomplete.size());
    std::unordered_map<std::string_view, const symdb_type*> complete;
    for (const symdb_type* t : incomplete) {
        const std::string_view name(t->name, t->name_length);
        tagged.push_back("struct " + std::string(name));
        complete.emplace(name, nullptr);
        complete.emplace(tagged.back(), nullptr);
    }
    // The first complete struct or union of each wanted name.
    for (symdb_type* t = p->types.head; t; t = t->link.next) {
        if (!aggregate(t) || t->count <= 0) continue;
        auto it = complete.find(std::string_view(t->name, t->name_length));
        if (it != complete.end() && !it->second) it->second = t;
    }
    constexpr uint8_t kept_flags = 0x07;
    for (size_t i = 0; i < incomplete.size(); ++i) {
        symdb_type* t = incomplete[i];
        auto it = complete.find(std::string_view(t->name, t->name_length));
        if (!it->second) it = complete.find(tagged[i]);
        const symdb_type* c = it->second;
        if (!c || c->code != t->code) continue;
        t->base = c->base;
        type_copy_count_or_second(*t, *c);
        t->size = c->size;
        t->flags = uint8_t((t->flags & kept_flags) | (c->flags & ~kept_flags));
    }
}

}  // namespace ksx

namespace ksx {

namespace {

// Re-links a list from a vector of its records (the tail and count too).
template <class L>
void relink(L& list, const std::vector<symdb_header*>& v) {
    using R = std::remove_pointer_t<decltype(list.head)>;
    list.head = v.empty() ? nullptr : static_cast<R*>(v.front());
    for (size_t i = 0; i < v.size(); ++i) v[i]->next = i + 1 < v.size() ? v[i + 1] : nullptr;
    list.tail = v.empty() ? nullptr : static_cast<R*>(v.back());
    list.count = uint32_t(v.size());
}

std::vector<symdb_header*> records_of(symdb_header* head) {
    std::vector<symdb_header*> v;
    for (symdb_header* h = head; h; h = h->next) v.push_back(h);
    return v;
}

bool is_header_extension(std::string_view tail) {
    return tail == ".h" || tail == ".H" || tail == ".inl" || tail == ".hpp" || tail == ".hxx";
}

void set_name(symdb_state& st, symdb_header* h, const std::string& name) {
    const char* stored = nullptr;
    symdb_store_block(st, &stored, name.data(), name.size());
    h->name = stored;
    h->name_length = uint16_t(std::min<size_t>(name.size(), 0xFFFF));
}

// Whether a label's name may name the function: equal over the function's
// name, cut before the first '(' when the name ends in ')' or 't' (a
// parameter list, "const"), or before the first '<' when it ends in '>'.
bool names_agree(std::string_view function, std::string_view label) {
    if (!function.empty()) {
        const char last = function.back();
        size_t cut = std::string_view::npos;
        if (last == ')' || last == 't') cut = function.find('(');
        else if (last == '>') cut = function.find('<');
        if (cut != std::string_view::npos) function = function.substr(0, cut);
    }
    return label.substr(0, function.size()) == function;
}

}  // namespace

std::vector<elf_unit_module> elf_unit_modules(load_job& job) {
    const elf_state& s = job.elf;
    std::vector<elf_unit_module> out;
    std::unordered_map<std::string, symdb_module*> first;
    for (const dwarf_unit_record& u : s.dwarf.units) {
        if (!u.module) continue;
        elf_unit_module m;
        m.module = u.module;
        m.full_name = u.name;
        m.removed = u.suppressed;
        auto renamed = s.lines.renamed.find(u.module);
        if (renamed != s.lines.renamed.end()) {
            m.full_name = renamed->second.first;
            m.repeats = renamed->second.second;
        } else {
            auto [it, added] = first.emplace(u.name, u.module);
            if (!added && it->second != u.module) m.repeats = it->second;
        }
        out.push_back(std::move(m));
    }
    const std::vector<dwarf1_unit>& d1 = s.dwarf1.units;
    for (const dwarf1_unit& u : d1) {
        if (!u.module) continue;
        elf_unit_module m;
        m.module = u.module;
        m.full_name = u.name;
        m.removed = u.removed;
        if (u.repeats >= 0 && size_t(u.repeats) < d1.size() && d1[size_t(u.repeats)].module != u.module)
            m.repeats = d1[size_t(u.repeats)].module;
        out.push_back(std::move(m));
    }
    return out;
}

void elf_fix_modules(load_job& job, std::vector<elf_unit_module>& units) {
    symdb_state& st = *job.symbols;
    symdb_program* p = st.build.current;
    if (!p) return;
    // A repeated module's repeat of a repeat names the first.
    std::unordered_map<const symdb_module*, elf_unit_module*> by_module;
    for (elf_unit_module& u : units) by_module.emplace(u.module, &u);
    for (elf_unit_module& u : units) {
        for (int k = 0; u.repeats && k < 100; ++k) {
            auto it = by_module.find(u.repeats);
            if (it == by_module.end() || !it->second->repeats) break;
            u.repeats = it->second->repeats;
        }
        if (u.repeats == u.module) u.repeats = nullptr;
    }
    // 1. What hangs under a repeating module moves to the earlier one.
    std::unordered_map<const symdb_header*, symdb_module*> moved;
    for (elf_unit_module& u : units) {
        if (!u.repeats) continue;
        moved.emplace(u.module, u.repeats);
        u.removed = false;
        if (u.repeats->start == 0 && u.repeats->end == no_start) {
            u.repeats->start = no_start;
            u.repeats->end = 0;
        }
    }
    if (!moved.empty()) {
        auto reparent = [&](symdb_header* h) {
            auto it = moved.find(h->parent);
            if (it != moved.end()) h->parent = it->second;
        };
        for (symdb_header* h = p->globals.head; h; h = h->next) reparent(h);
        for (symdb_header* h = p->functions.head; h; h = h->next) reparent(h);
        for (symdb_header* h = p->locals.head; h; h = h->next) reparent(h);
        for (symdb_header* h = p->sources.head; h; h = h->next) reparent(h);
        link_poll_throttled();
    }
    // 2. Ranges joined; modules to go taken out of the list.
    std::unordered_map<const symdb_header*, bool> going;
    for (elf_unit_module& u : units) {
        symdb_module* m = u.module;
        symdb_module* e = u.repeats;
        if (e && !u.removed) {
            if (m->start == no_start) {
                u.removed = true;
            } else if (e->start == no_start) {
                e->start = m->start;
                e->end = m->end;
                u.removed = true;
            } else if (m->end + 1 == e->start) {
                e->start = m->start;
                u.removed = true;
            } else if (m->start == e->end + 1) {
                e->end = m->end;
                u.removed = true;
            }
        }
        if (u.removed) going.emplace(m, true);
    }
    if (!going.empty()) {
        std::vector<symdb_header*> kept;
        for (symdb_header* h = p->modules.head; h; h = h->next)
            if (!going.count(h)) kept.push_back(h);
        relink(p->modules, kept);
    }
    // 3. Names: cut before the extension; clashing names take the full name.
    std::unordered_map<const symdb_header*, const elf_unit_module*> unit_of;
    for (const elf_unit_module& u : units) unit_of.emplace(u.module, &u);
    auto full_of = [&](const symdb_header* m) {
        auto it = unit_of.find(m);
        return it != unit_of.end() && !it->second->full_name.empty() ? it->second->full_name
                                                                    : std::string(m->name, m->name_length);
    };
    if (!job.elf.options.module_path) {
        std::unordered_map<std::string, symdb_header*> names;
        std::unordered_map<const symdb_header*, bool> full;
        std::vector<std::pair<symdb_header*, std::string>> cut_names;
        for (symdb_header* h = p->modules.head; h; h = h->next) {
            auto it = unit_of.find(h);
            if (it != unit_of.end() && it->second->repeats) continue;
            std::string name(h->name, h->name_length);
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos && dot > 0 && !is_header_extension(std::string_view(name).substr(dot)))
                name.resize(dot);
            auto [at, added] = names.emplace(name, h);
            if (!added) {
                full[h] = true;
                full[at->second] = true;
            }
            cut_names.emplace_back(h, std::move(name));
        }
        for (auto& [h, name] : cut_names) {
            std::string n = full.count(h) ? full_of(h) : name;
            std::replace(n.begin(), n.end(), '\\', '/');
            if (n != std::string_view(h->name, h->name_length)) set_name(st, h, n);
        }
        link_poll_throttled();
    }
    // 4. A repeating module that stays is named as the module it repeats.
    for (const elf_unit_module& u : units)
        if (u.repeats && !u.removed) {
            u.module->name = u.repeats->name;
            u.module->name_length = u.repeats->name_length;
        }
}

void elf_find_list_tails(load_job& job) {
    symdb_program* p = job.symbols->build.current;
    if (!p) return;
    auto tails = [](auto& list) {
        uint32_t n = 0;
        auto* last = list.head;
        for (auto* h = list.head; h; h = static_cast<decltype(h)>(h->next)) {
            last = h;
            ++n;
        }
        list.tail = last;
        list.count = n;
    };
    tails(p->globals);
    tails(p->functions);
    tails(p->locals);
    tails(p->modules);
}

void elf_merge_symbols(load_job& job) {
    symdb_state& st = *job.symbols;
    symdb_program* p = st.build.current;
    if (!p) return;
    const elf_options& opt = job.elf.options;
    const bool dwarf2 = !job.elf.dwarf.units.empty();
    const bool cplus = elf_cplus_seen(job);
    // 1. The instruction-set map ends with each section.
    if (p->attributes.head) {
        for (symdb_section* sec = p->sections.head; sec; sec = static_cast<symdb_section*>(sec->next)) {
            symdb_attribute_record r{};
            r.address = sec->end + 1;
            r.value = 0;
            r.access_class = job.classes.program;
            symdb_add_address_record(st, r);
        }
    }
    // 2. Declaration names: a symbol typed by a declaration takes its name
    // and the type it declares.
    auto declared = [&](symdb_symbol* s) {
        if (s->form == symform_minimal || !s->type) return;
        symdb_type* t = s->type;
        if (t->code == tc_declaration) {
            if (t->name_length) {
                s->name = t->name;
                s->name_length = t->name_length;
            }
            for (int k = 0; t && t->code == tc_declaration && k < typedef_chain_max; ++k)
                t = static_cast<symdb_type*>(t->base);
            s->type = t;
        } else if (s->kind == symk_function && t->code == symt_function && t->base) {
            const auto* b = static_cast<const symdb_type*>(t->base);
            if ((b->code == tc_declaration || b->code == tc_completes) && b->name_length) {
                s->name = b->name;
                s->name_length = b->name_length;
            }
        }
    };
    for (symdb_header* h = p->globals.head; h; h = h->next)
        if (h->kind == symk_function || h->kind == symk_variable) declared(static_cast<symdb_symbol*>(h));
    for (symdb_header* h = p->locals.head; h; h = h->next)
        if (h->kind == symk_variable) declared(static_cast<symdb_symbol*>(h));
    link_poll_throttled();
    // 3. Module names.
    std::vector<elf_unit_module> units = elf_unit_modules(job);
    elf_fix_modules(job, units);
    // 4. GHS: one leading '_' off functions and variables; C++ locals lose
    // their "__<digits>" (and "_<digits>__") prefixes.
    if (opt.dialect) {
        for (symdb_header* h = p->globals.head; h; h = h->next)
            if ((h->kind == symk_function || h->kind == symk_variable) && h->name_length && h->name[0] == '_') {
                ++h->name;
                --h->name_length;
            }
        if (cplus) {
            for (symdb_header* h = p->locals.head; h; h = h->next) {
                if (h->kind != symk_variable) continue;
                const char* n = h->name;
                size_t len = h->name_length, i = 0;
                if (len > 1 && n[0] == '_' && n[1] >= '0' && n[1] <= '9') i = 1;
                else if (len > 2 && n[0] == '_' && n[1] == '_' && n[2] >= '0' && n[2] <= '9') i = 2;
                else continue;
                while (i < len && n[i] >= '0' && n[i] <= '9') ++i;
                if (i + 1 < len && n[i] == '_' && n[i + 1] >= '0' && n[i + 1] <= '9') {
                    ++i;
                    while (i < len && n[i] >= '0' && n[i] <= '9') ++i;
                    for (int k = 0; k < 2 && i < len && n[i] == '_'; ++k) ++i;
                }
                h->name += i;
                h->name_length = uint16_t(len - i);
            }
        }
        link_poll_throttled();
    }
    // 5. CFRONT: locals lose their encoded "_<digits>" prefixes and
    // enumerators their "__<class>" tails.
    if (opt.cfront) {
        strip_local_variable_prefixes(st);
        cut_enumerator_names(st);
        link_poll_throttled();
    }
    // 6. Types completed; variables end with their types; the list sorted
    // by address (functions, then variables, then labels at one address).
    symdb_complete_types(st, 0);
    for (symdb_header* h = p->globals.head; h; h = h->next)
        if (h->kind == symk_variable && h->form != symform_minimal)
            if (const int32_t n = type_size(static_cast<symdb_symbol*>(h)->type)) h->end = h->start + uint32_t(n) - 1;
    std::vector<symdb_header*> list = records_of(p->globals.head);
    std::stable_sort(list.begin(), list.end(), [](const symdb_header* a, const symdb_header* b) {
        return a->start != b->start ? a->start < b->start : a->kind < b->kind;
    });
    link_poll_throttled();
    // 7. The walk.
    symdb_header* global = nullptr;
    for (symdb_header* h = p->modules.head; h; h = h->next)
        if (h->name_length == 6 && std::memcmp(h->name, "Global", 6) == 0) global = h;
    const bool itanium = (st.demangle.options & dmo_itanium) != 0;
    std::unordered_map<const symdb_header*, bool> gone;
    std::unordered_map<const symdb_header*, symdb_header*> body_of;   // function -> its body block
    for (symdb_header* h = p->locals.head; h; h = h->next)
        if (h->kind == symk_block && h->parent && h->parent->kind == symk_function) body_of.emplace(h->parent, h);
    // The last parameter of each body block (the "return" local goes behind it).
    std::unordered_map<const symdb_header*, symdb_symbol*> last_parameter;
    for (symdb_header* h = p->locals.head; h; h = h->next)
        if (h->kind == symk_variable && (h->flags & 0x80) && h->parent) last_parameter[h->parent] = static_cast<symdb_symbol*>(h);
    const uint32_t compressed_code = 0x1107;
    for (size_t i = 0; i < list.size(); ++i) {
        symdb_header* h = list[i];
        if (gone.count(h)) continue;
        if (h->kind == symk_function) {
            auto* f = static_cast<symdb_symbol*>(h);
            if (dwarf2) {
                for (size_t j = i + 1; j < list.size() && list[j]->start == h->start; ++j) {
                    symdb_header* o = list[j];
                    if (gone.count(o)) continue;
                    if (o->kind == symk_function) {
                        if (!h->name_length || !opt.no_merge) gone.emplace(o, true);
                        continue;
                    }
                    if (o->kind != symk_label) continue;
                    const std::string_view fn(h->name, h->name_length), label(o->name, o->name_length);
                    if (!h->name_length) {
                        h->name = o->name;
                        h->name_length = o->name_length;
                        gone.emplace(o, true);
                    } else if (!opt.no_merge) {
                        if (itanium || names_agree(fn, label)) {
                            h->name = o->name;
                            h->name_length = o->name_length;
                            gone.emplace(o, true);
                        } else if (label.substr(0, 2) == "__") {
                            const size_t drop = label.substr(0, 3) == "___" ? 1 : 0;
                            h->name = o->name + drop;
                            h->name_length = uint16_t(o->name_length - drop);
                            gone.emplace(o, true);
                        }
                    }
                    break;
                }
            }
            // A function of an include module belongs to "Global" (its
            // range, made by the reader, follows below).
            if (h->parent && h->parent->kind == symk_inc_module && global) h->parent = global;
            // The "return" local of a function with a result.
            const symdb_type* ft = resolved(f->type);
            const symdb_type* result = ft && ft->code == symt_function ? resolved(static_cast<const symdb_type*>(ft->base))
                                                                       : nullptr;
            auto body = body_of.find(h);
            if (result && result->code != tc_void && !is_aggregate(result) && body != body_of.end()) {
                const auto* scope = static_cast<const symdb_symbol*>(body->second);
                symdb_symbol r{};
                r.kind = symk_variable;
                r.flags = symf_register | symf_local;
                r.start = result->code == tc_float && opt.fpu ? 65 : 3;
                r.end = r.start - 1;
                r.parent = body->second;
                r.type = const_cast<symdb_type*>(static_cast<const symdb_type*>(ft->base));
                const uint32_t reach = ((f->access_class >> 16) & 0x3FFF) == compressed_code ? 8192 : 3;
                r.location1 = scope->end - reach;
                r.location2 = f->end;
                auto lp = last_parameter.find(body->second);
                symdb_insert_local_symbol(st, r, "return", 6, lp != last_parameter.end() ? lp->second : static_cast<symdb_symbol*>(body->second));
            }
        } else if (h->kind == symk_variable && h->form != symform_minimal) {
            auto* v = static_cast<symdb_symbol*>(h);
            if (!opt.no_merge) {
                for (size_t j = i + 1; j < list.size() && list[j]->start == h->start; ++j) {
                    symdb_header* o = list[j];
                    if (gone.count(o)) continue;
                    std::string_view other(o->name, o->name_length);
                    if (opt.metrowerks && (h->flags & 0x42) == 0x42 && other.size() > h->name_length) {
                        const size_t dollar = other.rfind('$');
                        if (dollar != std::string_view::npos && dollar + 1 < other.size() &&
                            other.find_first_not_of("0123456789", dollar + 1) == std::string_view::npos)
                            other = other.substr(0, dollar);
                    }
                    if (other.substr(0, h->name_length) != std::string_view(h->name, h->name_length)) continue;
                    const bool suffix = other.size() > h->name_length &&
                                        (other[h->name_length] == '.' || other[h->name_length] == '@');
                    if (!suffix) {
                        h->name = o->name;
                        h->name_length = uint16_t(other.size());
                    }
                    if (h->flags & symf_global) h->parent = o->parent;
                    gone.emplace(o, true);
                }
            }
            if (h->parent && h->parent->kind == symk_inc_module && global) h->parent = global;
            if (const int32_t n = type_size(v->type)) h->end = h->start + uint32_t(n) - 1;
        }
    }
    if (!gone.empty()) {
        std::vector<symdb_header*> kept;
        for (symdb_header* h : list)
            if (!gone.count(h)) kept.push_back(h);
        list.swap(kept);
        // A function range shares its function's name text.
        std::unordered_map<const char*, bool> gone_names;
        for (const auto& g : gone)
            if (g.first->kind == symk_function) gone_names.emplace(g.first->name, true);
        std::vector<symdb_header*> ranges;
        for (symdb_header* h = p->functions.head; h; h = h->next)
            if (!gone_names.count(h->name)) ranges.push_back(h);
        relink(p->functions, ranges);
    }
    relink(p->globals, list);
    // Function ranges carry the names and parents their functions took.
    {
        std::unordered_map<uint64_t, const symdb_header*> by_start;
        for (symdb_header* h : list)
            if (h->kind == symk_function) by_start.emplace((uint64_t(h->access_class) << 32) | h->start, h);
        for (symdb_header* h = p->functions.head; h; h = h->next) {
            auto it = by_start.find((uint64_t(h->access_class) << 32) | h->start);
            if (it != by_start.end()) {
                h->name = it->second->name;
                h->name_length = it->second->name_length;
                h->parent = it->second->parent;
            }
        }
    }
    link_poll_throttled();
    // 8. MPC55xx: register variables of 64-bit SPE types in their upper view.
    if (job.debugger && cpu_has(job.debugger->cpu, cff_55xx)) {
        auto upper = [](symdb_header* h) {
            if (h->kind != symk_variable || h->form == symform_minimal || !(h->flags & symf_register)) return;
            const symdb_type* t = static_cast<symdb_symbol*>(h)->type;
            if (t && (t->flags & 0x80)) {
                h->start += 128;
                h->end += 128;
            }
        };
        for (symdb_header* h = p->globals.head; h; h = h->next) upper(h);
        for (symdb_header* h = p->locals.head; h; h = h->next) upper(h);
    }
    // 9. Locals.
    for (symdb_header* h = p->locals.head; h; h = h->next) {
        if (h->kind != symk_variable || h->form == symform_minimal) continue;
        auto* v = static_cast<symdb_symbol*>(h);
        if ((h->flags & 0x90) == 0x90 && is_aggregate(v->type) && resolved(v->type)->code != symt_reference) {
            symdb_type r{};
            r.code = symt_reference;
            r.size = 4;
            r.base = v->type;
            v->type = symdb_add_type_empty(st, r);
        }
        if ((h->flags & 0x60) == 0x60)
            if (const int32_t n = type_size(v->type)) h->end = h->start + uint32_t(n) - 1;
        if (cplus && dwarf2 && (h->flags & 0x80) && h->name_length == 7 && std::memcmp(h->name, "___this", 7) == 0) {
            h->name += 3;
            h->name_length = 4;
        }
    }
    link_poll_throttled();
    // 10. MRI: "__<digits>" prefixes of locals and statics dropped.
    if (opt.mri) {
        auto strip = [](symdb_header* h) {
            const char* n = h->name;
            const size_t len = h->name_length;
            if (len < 3 || n[0] != '_' || n[1] != '_' || n[2] < '0' || n[2] > '9') return;
            size_t i = 2;
            while (i < len && n[i] >= '0' && n[i] <= '9') ++i;
            h->name += i;
            h->name_length = uint16_t(len - i);
        };
        for (symdb_header* h = p->locals.head; h; h = h->next) strip(h);
        for (symdb_header* h = p->globals.head; h; h = h->next)
            if (h->flags & symf_local) strip(h);
    }
    elf_find_list_tails(job);
}

void elf_free_dwarf_tables(load_job& job) {
    dwarf_end(job.elf.dwarf);
    dwarf_frame_stage& f = job.elf.frames;
    f.index = dwarf_cfa_index{};
    f.cie_refs.clear();
    // PACK / FASTPACK: the merge tables go with the readers that used them
    // ("#load_hashovr" when the hash overflowed; nothing when a reader
    // released them already).
    if (job.elf.options.pack) {
        symdb_state& st = *job.symbols;
        type_stage_release(st);
        type_hash_release(st);
        symbol_hash_release(st);
    }
}

int dwarf_read_lines_coff(load_job& job, bool big_endian) {
    elf_state& e = job.elf;
    e.dwarf.sections.big_endian = big_endian;
    if (dwarf_read_lines(job, e.dwarf, e.lines)) return 1;
    elf_free_dwarf_tables(job);
    elf_merge_types(job);
    elf_merge_symbols(job);
    return 0;
}

int dwarf_read_frames_coff(load_job& job, bool big_endian) {
    job.elf.dwarf.sections.big_endian = big_endian;
    return dwarf_read_frames(job, job.elf.dwarf, job.elf.frames);
}

}  // namespace ksx
