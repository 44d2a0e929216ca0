#include "hll/hll_methods.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "debug/register_file.h"
#include "hll/hll_call.h"
#include "hll/hll_context.h"
#include "hll/hll_object.h"
#include "hll/hll_target.h"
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
    std::string n(t->name ? t->name : "", t->name_length);
    if (t->code == hll_kind_pointer && n.empty()) {
        symdb_type* target = hll_resolve_type(hll_target_type(t));
        if (target) n = std::string(target->name ? target->name : "", target->name_length) + "*";
    }
    return n;
}

// The list "(a, b)" names the arguments' types in order.
bool parameters_match(const std::string& list, hll_value** args, int count) {
    std::string expected = "(";
    for (int i = 0; i < count; ++i) {
        if (i) expected += ", ";
        expected += argument_type_name(args[i]);
    }
    expected += ")";
    if (count == 0) return list == "()" || list == "(void)";
    return list == expected;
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
bool find_in_class(hll_state& h, hll_value* object, symdb_type* type, const char* name, size_t length,
                   hll_value** args, int count, hll_method_call* out, int depth) {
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
        if (member && object->location == hll_loc_memory && polymorphic(type, 0)) {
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
    if (!(type->flags & symtf_class_header)) return false;
    const symdb_member* m = symdb_members_of(type);
    for (int i = symdb_class_header_of(type)->base_count; i-- > 0;) {
        hll_value* base = (m[i].flags & symmf_virtual_base) ? hll_virtual_base(h, type, i, object, 0)
                                                           : hll_member_at(h, object, 0, i, type);
        if (base && find_in_class(h, base, m[i].type, name, length, args, count, out, depth + 1)) return true;
    }
    return false;
}

}  // namespace

hll_method_call hll_find_method_call(hll_state& h, hll_value* object, const char* name, size_t length,
                                     hll_value** args, int count) {
    object = hll_value_designated(h, object);
    const uint8_t k = hll_kind_of(object->type);
    if (k != hll_kind_struct && k != hll_kind_union) hll_raise_detail_length(h, "#hll_smnotstr", name, length);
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

hll_method_call hll_method_pointer_call(hll_state& h, hll_value* object, hll_value* pointer) {
    pointer = hll_value_designated(h, pointer);
    symdb_type* t = hll_resolve_type(pointer->type);
    if (!t || t->code != hll_kind_method_pointer || hll_type_size(t) != 8) hll_raise(h, "#hll_notptm");
    object = hll_value_designated(h, object);
    if (object->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
    const uint8_t* bytes = hll_value_bytes(h, pointer, 0, 8);
    if (!bytes) hll_raise_value_status(h, pointer);
    const bool little = pointer->little_endian;
    const uint32_t word = uint32_t(get_uint(bytes, 4, little));
    const int32_t adjust = int32_t(uint32_t(get_uint(bytes + 4, 4, little)));
    const uint32_t self = object->address.offset + uint32_t(object->offset + adjust);
    const uint32_t cls = object->address.access_class;
    uint32_t address = word;
    if (word & 1) {
        // Virtual: the table offset plus one.
        const uint32_t vptr = read_word(h, self, cls);
        address = read_word(h, vptr + word - 1, cls);
    }
    if (!address) hll_raise(h, "#hll_notptm");
    const uint32_t code_class = h.debugger ? hll_current_registers(h).words[regw::program_class] : cls;
    symdb_function_range* f = find_function_at_address(symbols(h), address, code_class);
    if (!f) hll_raise(h, "#hll_noftype");
    hll_method_call call;
    call.callee = function_value(h, f, address);
    symdb_type* target = hll_resolve_type(static_cast<symdb_type*>(t->second));
    call.self = hll_value_new_pointer(h, target ? target : object->type, {self, cls}, 0);
    return call;
}

int hll_decode_method_pointer(hll_state& h, symdb_type* type, const uint8_t* bytes, uint32_t* function,
                              int32_t* delta, int32_t* second, bool little_endian) {
    (void)h;
    *function = 0;
    *delta = 0;
    *second = 0;
    const int size = hll_type_size(type);
    const auto word = [&](int at, int n) { return uint32_t(get_uint(bytes + at, n, little_endian)); };
    switch (type->flags & 0x78) {
    case 0x00:
        if (size == 8) {
            *delta = int16_t(word(0, 2));
            const int16_t index = int16_t(word(2, 2));
            *function = word(4, 4);
            return index > 0 ? index : -1;
        }
        *function = word(0, std::min(std::max(size, 1), 4));
        return -1;
    case 0x08: *function = word(0, std::min(std::max(size, 1), 4)); return -1;
    case 0x10:
    case 0x18: {
        if (size < 8) return -2;
        const uint32_t f = word(0, 4);
        *delta = int32_t(word(4, 4));
        if ((type->flags & 0x78) == 0x18 && size >= 12) *second = int32_t(word(8, 4));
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

}  // namespace ksx
