#include "hll/hll_methods.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "debug/register_file.h"
#include "hll/hll_call.h"
#include "hll/hll_context.h"
#include "hll/hll_object.h"
#include "hll/hll_operators.h"
#include "hll/hll_target.h"
#include "hll/hll_tree.h"
#include "hll/hll_types.h"
#include "symbols/demangle_itanium.h"
#include "symbols/name_lookup.h"
#include "symbols/symdb_lookup.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

// Entries of a virtual table searched for a method.
constexpr int table_entries_max = 256;
// The words in front of the first entry: offset to top and type info.
constexpr uint32_t table_header_bytes = 8;

symdb_state& symbols(hll_state& h) {
    if (!h.symbols) hll_raise(h, "#hll_nolang");
    return *h.symbols;
}

std::string plain_class_name(const symdb_type* t) {
    std::string n(t->name ? t->name : "", t->name_length);
    for (const char* prefix : {"struct ", "class ", "union "}) {
        const size_t k = std::strlen(prefix);
        if (n.compare(0, k, prefix) == 0) return n.substr(k);
    }
    return n;
}

struct candidate {
    symdb_function_range* function;
    std::string parameters;  // the demangled list, "(int, char)"
};

// The function symbols named Class::name(...).
std::vector<candidate> methods_named(hll_state& h, const std::string& klass, const char* name, size_t length) {
    std::vector<candidate> out;
    symdb_state& st = symbols(h);
    const std::string prefix = klass + "::" + std::string(name, length) + "(";
    dm_state dm;
    std::string text;
    for (uint32_t i = 0; i < st.tables.functions.count; ++i) {
        auto* f = st.tables.functions.at<symdb_function_range>(i);
        if (!f || f->name_length < 3 || std::strncmp(f->name, "_Z", 2) != 0) continue;
        text.assign(f->name, f->name_length);
        const char* d = dm_demangle(dm, text.c_str(), 0);
        if (!d || std::strncmp(d, prefix.c_str(), prefix.size()) != 0) continue;
        out.push_back({f, std::string(d + prefix.size() - 1)});
    }
    return out;
}

// The name an argument's type has in a demangled parameter list.
std::string argument_type_name(hll_value* v) {
    symdb_type* t = hll_resolve_type(v->type);
    if (!t) return "";
    std::string n = plain_class_name(t);
    if (t->code == hll_kind_pointer && n.empty()) {
        symdb_type* target = hll_resolve_type(hll_target_type(t));
        if (target) n = plain_class_name(target) + "*";
    }
    return n;
}

// The parameters of a demangled list "(a, b<c, d>)" split at its outer
// commas.
std::vector<std::string> parameter_items(const std::string& list) {
    std::vector<std::string> out;
    if (list.size() < 2 || list.front() != '(' || list.back() != ')') return out;
    int depth = 0;
    std::string item;
    for (size_t i = 1; i + 1 < list.size(); ++i) {
        const char c = list[i];
        if (c == '<' || c == '(') ++depth;
        if (c == '>' || c == ')') --depth;
        if (c == ',' && depth == 0) {
            out.push_back(item);
            item.clear();
            if (i + 1 < list.size() && list[i + 1] == ' ') ++i;
            continue;
        }
        item += c;
    }
    if (!item.empty()) out.push_back(item);
    return out;
}

// A parameter takes an argument of the type name as it is, by reference
// ("T&") or as a const ("T const", "T const&").
bool parameter_takes(std::string item, const std::string& argument) {
    if (!item.empty() && item.back() == '&') item.pop_back();
    constexpr std::string_view const_suffix = " const";
    if (item.size() > const_suffix.size() && item.ends_with(const_suffix)) item.resize(item.size() - const_suffix.size());
    return item == argument;
}

// The list "(a, b)" names the arguments' types in order.
bool parameters_match(const std::string& list, hll_value** args, int count) {
    if (count == 0) return list == "()" || list == "(void)";
    const std::vector<std::string> items = parameter_items(list);
    if (int(items.size()) != count) return false;
    for (int i = 0; i < count; ++i)
        if (!parameter_takes(items[size_t(i)], argument_type_name(args[i]))) return false;
    return true;
}

uint32_t read_word(hll_state& h, uint32_t offset, uint32_t access_class) {
    uint8_t b[4];
    hll_target_read_checked(h, offset, access_class, b, 4);
    return uint32_t(get_uint(b, 4, hll_target_little_endian(h)));
}

// The class's own virtual table ("_ZTV" and its length-prefixed name), 0
// when the program has none.
uint32_t class_table(hll_state& h, const std::string& klass) {
    if (klass.empty() || klass.find_first_of(":<> ") != std::string::npos) return 0;
    const std::string key = "_ZTV" + std::to_string(klass.size()) + klass;
    symdb_header* s = name_cursor_first(symbols(h), key.c_str(), name_match_tolerant);
    return s ? s->start : 0;
}

// A class with a virtual table pointer (its own or a base's).
bool polymorphic(symdb_type* type, int depth) {
    type = hll_resolve_type(type);
    if (!type || depth > 32 || type->code != hll_kind_struct) return false;
    const symdb_member* m = symdb_members_of(type);
    if (!m) return false;
    for (int i = 0; i < type->count; ++i) {
        if (m[i].name_length >= 5 && std::strncmp(m[i].name, "_vptr", 5) == 0) return true;
        if (m[i].flags & symmf_virtual_base) return true;
    }
    const int bases = (type->flags & symtf_class_header) ? symdb_class_header_of(type)->base_count : 0;
    for (int i = 0; i < bases; ++i)
        if (polymorphic(m[i].type, depth + 1)) return true;
    return false;
}

// The entry of the object's virtual table whose function (or thunk) is
// "...::name(parameters)"; the fallback when none is.
uint32_t override_in_table(hll_state& h, uint32_t self, uint32_t data_class, uint32_t code_class,
                           const std::string& signature, uint32_t fallback) {
    const uint32_t vptr = read_word(h, self, data_class);
    const std::string tail = "::" + signature;
    dm_state dm;
    std::string text;
    for (int k = 0; k < table_entries_max; ++k) {
        const uint32_t entry = read_word(h, vptr + 4 * uint32_t(k), code_class);
        // Thunks have no debugging records, only their symbols.
        bool any = false;
        for (symdb_symbol* s = find_symbol_starting_at(symbols(h), entry, code_class); s;
             s = next_symbol_same_start(symbols(h))) {
            if (s->start != entry) break;
            any = true;
            text.assign(s->name, s->name_length);
            const char* d = dm_demangle(dm, text.c_str(), 0);
            if (!d) continue;
            const size_t n = std::strlen(d);
            if (n >= tail.size() && std::strcmp(d + n - tail.size(), tail.c_str()) == 0) return entry;
        }
        if (!any) break;
    }
    return fallback;
}

// The entry of the class's method list (read from the debugging
// information) for a function, by its linkage name; null when the class
// has no list or the function is not in it.
const symdb_class_extra* method_entry(symdb_type* type, const symdb_function_range* f) {
    if (!(type->flags & symtf_class_header)) return nullptr;
    const symdb_class_header* c = symdb_class_header_of(type);
    for (int i = c->extra_count; c->extras && i-- > 0;) {
        const symdb_class_extra& e = c->extras[i];
        if (e.text_length == f->name_length && std::memcmp(e.text, f->name, f->name_length) == 0) return &e;
    }
    return nullptr;
}

// The sub-object whose virtual table pointer serves the class's own
// virtual methods: the class itself when it has the pointer member, else
// its first dynamic non-virtual base (the primary base that shares it);
// null when neither has one (a class that only inherits dynamic virtual
// bases). *member is the pointer's member index in the sub-object's type.
hll_value* vptr_holder_object(hll_state& h, hll_value* object, symdb_type* type, int* member, int depth) {
    type = hll_resolve_type(type);
    if (!type || depth > 32 || type->code != hll_kind_struct) return nullptr;
    if (type->flags & symtf_lazy) complete_type_record(symbols(h), type);
    if (!(type->flags & symtf_class_header)) return nullptr;
    const symdb_class_header* c = symdb_class_header_of(type);
    if (c->vptr_index >= c->base_count && c->vptr_index < type->count) {
        *member = c->vptr_index;
        if (object->type != type) {
            object = hll_value_snapshot(h, object);
            object->type = type;
        }
        return object;
    }
    const symdb_member* m = symdb_members_of(type);
    for (int i = 0; i < c->base_count; ++i) {
        if (m[i].flags & symmf_virtual_base) continue;
        if (!polymorphic(m[i].type, 0)) continue;
        return vptr_holder_object(h, hll_member_at(h, object, 0, i, type), m[i].type, member, depth + 1);
    }
    return nullptr;
}

// The class's own virtual method of the name that has a table slot (the
// last declared); null when it has none.
const symdb_class_extra* virtual_method_named(symdb_type* type, const char* name, size_t length) {
    if (!(type->flags & symtf_class_header)) return nullptr;
    const symdb_class_header* c = symdb_class_header_of(type);
    for (int i = c->extra_count; c->extras && i-- > 0;) {
        const symdb_class_extra& e = c->extras[i];
        if ((e.word & symxf_virtual) && (e.word >> symdb_method_index_shift) != symdb_method_no_index &&
            e.name_length == length && std::memcmp(e.name, name, length) == 0)
            return &e;
    }
    return nullptr;
}

hll_value* function_value(hll_state& h, symdb_function_range* f, uint32_t address) {
    symdb_state& st = symbols(h);
    symdb_function_range* at = find_function_at_address(st, address, f->access_class);
    symdb_function_range* which = at ? at : f;
    hll_value* v = hll_value_at(h, hll_symbol_type(h, which), {address, f->access_class});
    v->stale = 1;
    return v;
}

// The object's class and its bases, nearest first: the first class with a
// method of the name.
// Without `dispatch` nothing is read from the target: the method found by
// its name stands for any override (type mode).
bool find_in_class(hll_state& h, hll_value* object, symdb_type* type, const char* name, size_t length,
                   hll_value** args, int count, hll_method_call* out, int depth, bool dispatch = true) {
    type = hll_resolve_type(type);
    if (!type || depth > 32 || (type->code != hll_kind_struct && type->code != hll_kind_union)) return false;
    if (type->flags & symtf_lazy) complete_type_record(symbols(h), type);
    const std::string klass = plain_class_name(type);
    const std::vector<candidate> found = methods_named(h, klass, name, length);
    if (!found.empty()) {
        // Overloads: the one whose parameters read as the arguments' types,
        // else the last declared.
        const candidate* chosen = &found.back();
        for (const candidate& c : found)
            if (parameters_match(c.parameters, args, count)) chosen = &c;
        symdb_function_range* f = chosen->function;
        uint32_t address = f->start;
        // A non-static method has "this" as its first parameter.
        symdb_symbol** p = hll_function_parameters(h, {f->start, f->access_class});
        const bool member = p[0] && p[0]->name_length == 4 && std::memcmp(p[0]->name, "this", 4) == 0;
        if (!dispatch) {
            out->callee = function_value(h, f, address);
            return true;
        }
        const symdb_class_extra* listed = method_entry(type, f);
        if (listed && (listed->word & symxf_virtual) &&
            (listed->word >> symdb_method_index_shift) != symdb_method_no_index && member &&
            object->location == hll_loc_memory) {
            // Virtual by the method list: its slot in the table of the
            // sub-object that holds the class's table pointer; the entry
            // (the override or a thunk to it) takes that sub-object.
            int vptr_member = -1;
            if (hll_value* holder = vptr_holder_object(h, object, type, &vptr_member, 0)) {
                const symdb_member& vm = symdb_members_of(hll_resolve_type(holder->type))[vptr_member];
                const uint32_t at = holder->address.offset + uint32_t(holder->offset) + vm.bit_offset / 8;
                const uint32_t vptr = read_word(h, at, holder->address.access_class);
                const uint32_t slot = listed->word >> symdb_method_index_shift;
                address = read_word(h, vptr + 4 * slot, f->access_class);
                out->callee = function_value(h, f, address);
                out->self = hll_value_address_of(h, holder);
                h.eval.last_method = f;
                if (address != f->start) h.eval.last_virtual_method = address;
                return true;
            }
        }
        // Without a list entry the class's own table (or the object's)
        // tells whether the method is virtual.
        const bool listed_plain = listed && !(listed->word & symxf_virtual);
        if (member && !listed_plain && object->location == hll_loc_memory && polymorphic(type, 0)) {
            const uint32_t self = object->address.offset + uint32_t(object->offset);
            if (const uint32_t table = class_table(h, klass); !table) {
                // No table of the class itself (it is never a whole
                // object): the object's own table names the override, a
                // method or a thunk with the same name and parameters.
                address = override_in_table(h, self, object->address.access_class, f->access_class,
                                            std::string(name, length) + chosen->parameters, address);
            } else {
                for (int k = 0; k < table_entries_max; ++k) {
                    const uint32_t entry = read_word(h, table + table_header_bytes + 4 * uint32_t(k), f->access_class);
                    if (entry == f->start) {
                        // Virtual: the entry of the object's own table.
                        const uint32_t vptr = read_word(h, self, object->address.access_class);
                        address = read_word(h, vptr + 4 * uint32_t(k), f->access_class);
                        break;
                    }
                    if (!find_function_at_address(symbols(h), entry, f->access_class)) break;
                }
            }
        }
        out->callee = function_value(h, f, address);
        out->self = member ? hll_value_address_of(h, object) : nullptr;
        // What the selection probe reads: the method found by its name,
        // and the override the object's table gave for a virtual one.
        h.eval.last_method = f;
        if (address != f->start) h.eval.last_virtual_method = address;
        return true;
    }
    // A virtual method without code of its own (pure virtual, an
    // interface's): the function the object's table holds in its slot, on
    // the sub-object that holds the class's table pointer.
    if (const symdb_class_extra* e = virtual_method_named(type, name, length);
        e && dispatch && object->location == hll_loc_memory) {
        int vptr_member = -1;
        if (hll_value* holder = vptr_holder_object(h, object, type, &vptr_member, 0)) {
            const symdb_member& vm = symdb_members_of(hll_resolve_type(holder->type))[vptr_member];
            const uint32_t at = holder->address.offset + uint32_t(holder->offset) + vm.bit_offset / 8;
            const uint32_t vptr = read_word(h, at, holder->address.access_class);
            const uint32_t code_class =
                h.debugger ? hll_current_registers(h).words[regw::program_class] : holder->address.access_class;
            const uint32_t address = read_word(h, vptr + 4 * (e->word >> symdb_method_index_shift), code_class);
            if (symdb_function_range* f = find_function_at_address(symbols(h), address, code_class)) {
                out->callee = function_value(h, f, address);
                out->self = hll_value_address_of(h, holder);
                h.eval.last_method = f;
                h.eval.last_virtual_method = address;
                return true;
            }
        }
    }
    if (!(type->flags & symtf_class_header)) return false;
    const symdb_member* m = symdb_members_of(type);
    for (int i = symdb_class_header_of(type)->base_count; i-- > 0;) {
        // Type mode reads no virtual-base offset: the object stands for it.
        const bool virtual_base = (m[i].flags & symmf_virtual_base) != 0;
        hll_value* base = !virtual_base ? hll_member_at(h, object, 0, i, type)
                          : dispatch    ? hll_virtual_base(h, type, i, object, 0)
                                        : object;
        if (base && find_in_class(h, base, m[i].type, name, length, args, count, out, depth + 1, dispatch))
            return true;
    }
    return false;
}

}  // namespace

hll_method_call hll_find_method_call(hll_state& h, hll_value* object, const char* name, size_t length,
                                     hll_value** args, int count) {
    object = hll_value_designated(h, object);
    const uint8_t k = hll_kind_of(object->type);
    if (k != hll_kind_struct && k != hll_kind_union) hll_raise_detail_length(h, "#hll_smnotstr", name, length);
    // obj.~C() names the object's own class.
    hll_check_destructor_name(h, name, length, object->type);
    hll_method_call call;
    if (!find_in_class(h, object, object->type, name, length, args, count, &call, 0))
        hll_raise_detail_length(h, "#hll_nomember", name, length);
    return call;
}

hll_value* hll_method_value(hll_state& h, hll_value* object, const char* name, size_t length) {
    object = hll_value_designated(h, object);
    const uint8_t k = hll_kind_of(object->type);
    if (k != hll_kind_struct && k != hll_kind_union) return nullptr;
    hll_method_call call;
    if (!find_in_class(h, object, object->type, name, length, nullptr, 0, &call, 0)) return nullptr;
    return call.callee;
}

namespace {

// The function of entry `index` of the object's table, by the class's
// table-pointer holder (its virtual methods must know the index).
uint32_t table_entry_by_index(hll_state& h, hll_value* object, symdb_type* klass, int index, hll_value** holder_out) {
    klass = hll_resolve_type(klass);
    if (klass && (klass->flags & symtf_lazy)) complete_type_record(symbols(h), klass);
    int member = -1;
    hll_value* holder = klass ? vptr_holder_object(h, object, klass, &member, 0) : nullptr;
    if (!holder) {
        const symdb_type* k = klass;
        hll_raise_detail_length(h, "#hll_novptr", k ? k->name : "", k ? k->name_length : 0);
    }
    symdb_type* ht = hll_resolve_type(holder->type);
    const symdb_class_header* c = symdb_class_header_of(ht);
    bool known = false;
    for (int i = c->extra_count; c->extras && i-- > 0 && !known;)
        known = (c->extras[i].word & symxf_virtual) && int(c->extras[i].word >> symdb_method_index_shift) == index;
    if (!known) hll_raise(h, "#hll_virtnfd");
    const symdb_member& vm = symdb_members_of(ht)[member];
    symdb_type* pt = hll_resolve_type(vm.type);
    if (!pt || pt->code != hll_kind_pointer) hll_raise(h, "#hll_faterr");
    // The table's entries: what the pointer points at (an array's element).
    symdb_type* entry = hll_resolve_type(hll_target_type(pt));
    if (entry && entry->code == hll_kind_array) entry = hll_resolve_type(hll_target_type(entry));
    const int32_t entry_size = entry && hll_type_size(entry) > 0 ? hll_type_size(entry) : 4;
    const uint32_t at = holder->address.offset + uint32_t(holder->offset) + vm.bit_offset / 8;
    const uint32_t vptr = read_word(h, at, holder->address.access_class);
    uint32_t slot = vptr + uint32_t(index) * uint32_t(entry_size);
    if (entry_size == 8) slot += 4;
    *holder_out = holder;
    return read_word(h, slot, holder->address.access_class);
}

}  // namespace

hll_method_call hll_method_pointer_call(hll_state& h, hll_value* object, hll_value* pointer) {
    pointer = hll_value_designated(h, pointer);
    symdb_type* t = hll_resolve_type(pointer->type);
    if (!t || t->code != hll_kind_method_pointer) hll_raise(h, "#hll_notptm");
    const int32_t size = hll_type_size(t);
    if (size <= 0 || size > 16) hll_raise(h, "#hll_notptm");
    object = hll_value_designated(h, object);
    if (object->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
    const uint8_t* bytes = hll_value_bytes(h, pointer, 0, size);
    if (!bytes) hll_raise_value_status(h, pointer);
    const hll_language_record* l = hll_current_language(h);
    const bool mri = l && (l->call_convention & hll_file_mri_virtual_addresses);
    uint32_t function = 0;
    int32_t delta = 0, second = 0;
    const int index = hll_decode_method_pointer(t, bytes, &function, &delta, &second, pointer->little_endian, mri);
    if (index == -2) hll_raise(h, "#hll_notptm");
    const uint32_t cls = object->address.access_class;
    symdb_type* klass = hll_resolve_type(static_cast<symdb_type*>(t->second));
    if (!klass || klass->code == hll_kind_void) klass = hll_resolve_type(object->type);
    uint32_t self = object->address.offset + uint32_t(object->offset + delta);
    uint32_t address = function;
    const uint32_t form = t->flags & hmpf_mask;
    if (index >= 0 && (form == hmpf_virtual || form == hmpf_virtual2)) {
        // g++: the table offset plus one, in the adjusted object's table.
        const uint32_t vptr = read_word(h, self, cls);
        address = read_word(h, vptr + function - 1, cls);
    } else if (index >= 0) {
        hll_value* holder = nullptr;
        address = table_entry_by_index(h, object, klass, index, &holder);
        self = holder->address.offset + uint32_t(holder->offset + delta);
        klass = hll_resolve_type(holder->type);
    }
    if (!address) hll_raise(h, "#hll_notptm");
    hll_method_call call;
    const uint32_t code_class =
        h.symbols && h.debugger ? hll_current_registers(h).words[regw::program_class] : cls;
    if (symdb_function_range* f = h.symbols ? find_function_at_address(symbols(h), address, code_class) : nullptr) {
        call.callee = function_value(h, f, address);
    } else {
        // No function record: a function of the pointer's return type.
        symdb_type* result = static_cast<symdb_type*>(t->base);
        if (symdb_type* ft = hll_resolve_type(result); ft && ft->code == hll_kind_function) result = static_cast<symdb_type*>(ft->base);
        call.callee = hll_value_at(h, hll_type_function(h, result ? result : hll_basic_type(h, hbt_default)), {address, code_class});
        call.callee->stale = 1;
    }
    call.self = hll_value_new_pointer(h, klass ? klass : object->type, {self, cls}, 0);
    return call;
}

int hll_decode_method_pointer(symdb_type* type, const uint8_t* bytes, uint32_t* function, int32_t* delta,
                              int32_t* second, bool little_endian, bool mri_virtual_addresses) {
    *function = 0;
    *delta = 0;
    *second = 0;
    const int size = hll_type_size(type);
    const auto word = [&](int at, int n) { return uint32_t(get_uint(bytes + at, n, little_endian)); };
    switch (type->flags & hmpf_mask) {
    case hmpf_gnu_mri:
        if (size == 8) {
            *delta = int16_t(word(0, 2));
            const int16_t index = int16_t(word(2, 2));
            *function = word(4, 4);
            return index > 0 ? index : -1;
        }
        *function = word(0, std::min(std::max(size, 1), 4));
        if (mri_virtual_addresses && size == 4 && (*function & 0x80000000u)) return int(*function & 0xFF);
        return -1;
    case hmpf_simple: *function = word(0, std::min(std::max(size, 1), 4)); return -1;
    case hmpf_virtual:
    case hmpf_virtual2: {
        if (size < 8) return -2;
        const uint32_t f = word(0, 4);
        *delta = int32_t(word(4, 4));
        if ((type->flags & hmpf_mask) == hmpf_virtual2 && size >= 12) *second = int32_t(word(8, 4));
        if (f & 1) {
            *function = f;
            return int((f - 1) / 4);
        }
        *function = f;
        return -1;
    }
    default: return -2;
    }
}

uint32_t hll_class_table_function(hll_state& h, symdb_type* klass, int index) {
    klass = hll_resolve_type(klass);
    if (!klass || index < 0 || index >= table_entries_max || !h.symbols) return 0;
    const std::string name = plain_class_name(klass);
    if (name.empty() || name.find_first_of(":<> ") != std::string::npos) return 0;
    const std::string key = "_ZTV" + std::to_string(name.size()) + name;
    symdb_header* table = name_cursor_first(symbols(h), key.c_str(), name_match_tolerant);
    if (!table) return 0;
    uint8_t b[4];
    const hll_error_state keep = h.error;
    try {
        if (hll_target_read(h, table->start + table_header_bytes + 4 * uint32_t(index), table->access_class, b, 4, 0))
            return 0;
    } catch (const hll_error&) {
        h.error = keep;
        return 0;
    }
    const uint32_t entry = uint32_t(get_uint(b, 4, hll_target_little_endian(h)));
    const uint32_t code_class =
        h.debugger ? hll_current_registers(h).words[regw::program_class] : table->access_class;
    return find_function_at_address(symbols(h), entry, code_class) ? entry : 0;
}

namespace {

struct operator_name {
    int op;
    const char* name;
};
constexpr operator_name binary_operator_names[] = {
    {hn_add, "operator+"},   {hn_sub, "operator-"},   {hn_mul, "operator*"},     {hn_div, "operator/"},
    {hn_mod, "operator%"},   {hn_shl, "operator<<"},  {hn_shr, "operator>>"},    {hn_andand, "operator&&"},
    {hn_oror, "operator||"}, {hn_and, "operator&"},   {hn_or, "operator|"},      {hn_xor, "operator^"},
    {hn_eq, "operator=="},   {hn_ne, "operator!="},   {hn_lt, "operator<"},      {hn_gt, "operator>"},
    {hn_le, "operator<="},   {hn_ge, "operator>="},   {hn_assign, "operator="},  {hn_index, "operator[]"},
    {hop_min, "operator<?"}, {hop_max, "operator>?"}, {hn_negate, "operator-"},  {hn_not, "operator!"},
    {hn_complement, "operator~"}, {hn_pre_inc, "operator++"}, {hn_post_inc, "operator++"},
    {hn_pre_dec, "operator--"},   {hn_post_dec, "operator--"},
};
constexpr operator_name compound_operator_names[] = {
    {hop_add, "operator+="}, {hop_sub, "operator-="}, {hop_mul, "operator*="}, {hop_div, "operator/="},
    {hop_mod, "operator%="}, {hop_and, "operator&="}, {hop_or, "operator|="},  {hop_xor, "operator^="},
};

// The operand the function is a method of, and its argument list (the
// right operand, or the int 0 of a postfix form).
struct operator_call {
    hll_value* object = nullptr;
    hll_value* argument = nullptr;
    const char* name = nullptr;
};

operator_call prepare_operator(hll_state& h, hll_value* left, hll_value* right, int op, int compound) {
    operator_call c;
    c.name = hll_operator_function_name(op, compound);
    if (!c.name) hll_raise(h, "#hll_invop");
    c.object = hll_value_designated(h, left);
    if (hll_kind_of(c.object->type) != hll_kind_struct) hll_raise(h, "#hll_faterr");
    c.argument = right;
    if (!right && (op == hn_post_inc || op == hn_post_dec)) c.argument = hll_value_new_int(h, hll_basic_type(h, hbt_int), 0);
    return c;
}

}  // namespace

const char* hll_operator_function_name(int op, int compound) {
    if (op == hn_assign_op) {
        for (const operator_name& n : compound_operator_names)
            if (n.op == compound) return n.name;
        return nullptr;
    }
    for (const operator_name& n : binary_operator_names)
        if (n.op == op) return n.name;
    return nullptr;
}

hll_value* hll_call_binary_operator(hll_state& h, hll_value* left, hll_value* right, int op, int compound) {
    const operator_call c = prepare_operator(h, left, right, op, compound);
    hll_value* args[2] = {nullptr, c.argument};
    const int count = c.argument ? 1 : 0;
    const hll_method_call call = hll_find_method_call(h, c.object, c.name, std::strlen(c.name), args + 1, count);
    if (!call.self) return hll_call_target_function(h, call.callee, count, args + 1);
    args[0] = call.self;
    return hll_call_target_function(h, call.callee, count + 1, args);
}

hll_value* hll_call_unary_operator(hll_state& h, hll_value* operand, int op) {
    return hll_call_binary_operator(h, operand, nullptr, op, 0);
}

symdb_type* hll_operator_result_type(hll_state& h, hll_value* left, hll_value* right, int op, int compound) {
    const operator_call c = prepare_operator(h, left, right, op, compound);
    hll_value* args[1] = {c.argument};
    hll_method_call call;
    if (!find_in_class(h, c.object, c.object->type, c.name, std::strlen(c.name), args, c.argument ? 1 : 0, &call, 0,
                       false))
        hll_raise_detail(h, "#hll_nomember", c.name);
    symdb_type* f = hll_resolve_type(call.callee->type);
    if (f && f->code == hll_kind_pointer) f = hll_resolve_type(static_cast<symdb_type*>(f->base));
    if (!f || f->code != hll_kind_function) return hll_basic_type(h, hbt_default);
    return static_cast<symdb_type*>(f->base);
}

namespace {

// Whether two types are the same as far as the symbol records tell:
// the same record, or the same kind, size and name with the same types
// behind pointers, references and functions (the records keep a
// function's result type, not its parameters).
bool same_type(symdb_type* a, symdb_type* b, int depth = 0) {
    a = hll_resolve_type(a);
    b = hll_resolve_type(b);
    if (a == b) return true;
    if (!a || !b || depth > 16 || a->code != b->code || a->size != b->size) return false;
    if (a->name_length != b->name_length || (a->name_length && std::memcmp(a->name, b->name, a->name_length) != 0))
        return false;
    switch (a->code) {
    case hll_kind_pointer:
    case hll_kind_reference:
    case hll_kind_function:
        return same_type(static_cast<symdb_type*>(a->base), static_cast<symdb_type*>(b->base), depth + 1);
    default: return true;
    }
}

hll_value* method_pointer_in(hll_state& h, symdb_type* klass, const char* name, size_t length, symdb_type* filter,
                             int depth) {
    symdb_type* k = hll_resolve_type(klass);
    if (!k || depth > 32 || k->code != hll_kind_struct) return nullptr;
    if (k->flags & symtf_lazy) complete_type_record(symbols(h), k);
    const std::string cls = plain_class_name(k);
    std::vector<candidate> found = methods_named(h, cls, name, length);
    // With a function type expected, only the overloads of that type.
    if (filter)
        std::erase_if(found, [&](const candidate& c) { return !same_type(hll_symbol_type(h, c.function), filter); });
    if (found.empty()) {
        if (!(k->flags & symtf_class_header)) return nullptr;
        const symdb_member* m = symdb_members_of(k);
        const int bases = symdb_class_header_of(k)->base_count;
        // A filtered search follows the chain of first bases.
        if (filter) return bases ? method_pointer_in(h, m[0].type, name, length, filter, depth + 1) : nullptr;
        for (int i = bases; i-- > 0;)
            if (hll_value* v = method_pointer_in(h, m[i].type, name, length, filter, depth + 1)) return v;
        return nullptr;
    }
    symdb_function_range* f = found.back().function;
    uint32_t word = f->start;
    if (const symdb_class_extra* listed = method_entry(k, f)) {
        // The method list gives the virtual slot.
        const uint32_t slot = listed->word >> symdb_method_index_shift;
        if ((listed->word & symxf_virtual) && slot != symdb_method_no_index) word = 4 * slot + 1;
    } else if (const uint32_t table = class_table(h, cls)) {
        for (int i = 0; i < table_entries_max; ++i) {
            const uint32_t entry = read_word(h, table + table_header_bytes + 4 * uint32_t(i), f->access_class);
            if (entry == f->start) {
                word = 4 * uint32_t(i) + 1;
                break;
            }
            if (!find_function_at_address(symbols(h), entry, f->access_class)) break;
        }
    }
    symdb_type* function = function_value(h, f, f->start)->type;
    // g++'s two words: the VIRTUAL form.
    symdb_type* t = hll_type_method_pointer8(h, function, k);
    t->flags = uint8_t((t->flags & ~hmpf_mask) | hmpf_virtual);
    hll_value* v = hll_value_new(h, t);
    const bool little = v->little_endian;
    put_uint(v->cache, 4, word, little);
    put_uint(v->cache + 4, 4, 0, little);
    return v;
}

}  // namespace

hll_value* hll_class_method_pointer(hll_state& h, symdb_type* klass, symdb_type* context, const char* name,
                                    size_t length) {
    // The function type the context expects: pointer levels dropped; a
    // pointer to method gives its function type unless its class is
    // missing or void.
    symdb_type* filter = hll_resolve_type(context);
    for (int guard = 0; filter && filter->code == hll_kind_pointer && guard < 16; ++guard)
        filter = hll_resolve_type(hll_target_type(filter));
    if (filter && filter->code == hll_kind_method_pointer) {
        symdb_type* owner = hll_resolve_type(filter->second);
        filter = owner && owner->code != hll_kind_void ? hll_resolve_type(static_cast<symdb_type*>(filter->base)) : nullptr;
    }
    if (filter && filter->code != hll_kind_function) filter = nullptr;
    if (hll_value* v = method_pointer_in(h, klass, name, length, filter, 0)) return v;
    // Methods of the name, none of the expected type.
    if (filter && method_pointer_in(h, klass, name, length, nullptr, 0))
        hll_raise_detail_length(h, "#hll_nofield", name, length);
    return nullptr;
}

}  // namespace ksx
