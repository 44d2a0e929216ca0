// The stab strings of XCOFF debug symbols. They differ from a.out stabs:
// type numbers are plain and may be negative (the predefined types), there
// are no file numbers and no continuation records, a type reference makes a
// copy of the referenced record rather than an alias, and several
// descriptors behave differently. This module is the XCOFF reader's own
// symbol-descriptor step and type-string parser; it builds the same record
// kinds as the stabs type parser.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "loaders/dwarf_type_codes.h"
#include "loaders/load_frame.h"
#include "loaders/xcoff_reader.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// Type kinds made here beside the database's own codes.
enum : uint8_t {
    // The parser builds records with these codes directly. xk_placeholder marks a record that has
    // been referred to but not yet defined, and store fills in nothing but a record with that
    // code.
    xk_signed = 2,
    xk_unsigned = 3,
    xk_float = 8,
    xk_void = 13,
    xk_placeholder = 15,
    xk_boolean = 19,
    xk_member = 22,
    xk_method = 23,
};

// Storage classes of the symbols made here.
enum : uint8_t {
    // The values are combinations of bits. A stack parameter is 0x24 with the parameter bit 0x80
    // added, giving 0xA4, and a register parameter is 0x14 with the same bit, giving 0x94. The
    // test for xc_register_bit in variable picks out 0x14 and 0x94 and none of the others.
    xc_global = 0x41,
    xc_static = 0x42,
    xc_static_local = 0x44,
    xc_stack = 0x24,
    xc_stack_parameter = 0xA4,
    xc_register_parameter = 0x94,
    xc_register = 0x14,
    xc_register_bit = 0x10,
    xc_parameter_bit = 0x80,
};

// Goes into access_class of stack variables and parameters, whose start is then an offset from
// this register and not an address.
constexpr uint32_t frame_base_register = 1;
// Also limits the base count and the number of methods of a class. The class header keeps these
// counts in 16-bit fields, so a larger limit has to stay within int16_t.
constexpr size_t member_max = 1000;
constexpr size_t enumerator_max = 1000;
constexpr size_t member_name_max = 256;
// With this bit set, access_class holds a csect number in its lower bits instead of an address
// class.
constexpr uint32_t csect_relative_bit = 0x80000000u;

// A rejected string: the parse stops, the caller warns.
struct xcoff_reject {};

// The predefined types by negative number: -1 .. -32.
constexpr int8_t predefined[32] = {
    symbt_int,           symbt_char,        symbt_short,         symbt_long,          symbt_unsigned_char,
    symbt_unsigned_char, symbt_unsigned_short, symbt_unsigned_int, symbt_void,         symbt_unsigned_long,
    symbt_void,          symbt_float,       symbt_double,        symbt_double,        symbt_double,
    symbt_void,          symbt_void,        symbt_void,          symbt_void,          symbt_void,
    symbt_void,          symbt_void,        symbt_void,          symbt_void,          symbt_void,
    symbt_void,          symbt_void,        symbt_void,          symbt_void,          symbt_void,
    symbt_long_long,     symbt_unsigned_long_long,
};

// A recursive-descent parser over one NUL-terminated string. The methods share the cursor p and
// leave it behind what they have read, so a caller can check the next delimiter at once. The text
// must outlive the parser, and xcoff_reject has to be caught by whoever starts the parse.
struct parser {
    load_job& job;
    xcoff_state& s;
    symdb_state& st;
    const char* p;

    [[noreturn]] void reject() { throw xcoff_reject{}; }
    // More text is needed here: a backslash is a continuation, which XCOFF
    // stab strings never have.
    void need() {
        if (*p == '\\') load_error_wrong_item(job);
        if (!*p) reject();
    }
    void expect(char c) {
        need();
        if (*p != c) reject();
        ++p;
    }
    // A '-' counts only with a digit behind it, so a lone '-' is taken for a descriptor and not
    // for a number. Reading p[1] stays inside the string because p[0] is then not the terminator.
    bool number_start() const { return (*p >= '0' && *p <= '9') || (*p == '-' && p[1] >= '0' && p[1] <= '9'); }

    // A decimal number with an optional '-', kept modulo 2^32.
    int32_t number() {
        need();
        bool negative = false;
        if (*p == '-') {
            negative = true;
            ++p;
        }
        if (*p < '0' || *p > '9') reject();
        // The sum is unsigned so that long digit strings wrap instead of overflowing a signed
        // value. "4294967295" and "-1" both give -1, which range depends on for unsigned upper
        // bounds.
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + uint32_t(*p++ - '0');
        return int32_t(negative ? 0u - v : v);
    }

    // --- the table -------------------------------------------------------------------------

    symdb_type*& slot(int32_t n) {
        // Negative numbers are predefined types and have no slot; callers sort them out before
        // they come here.
        if (n < 0 || uint32_t(n) > xcoff_type_limit) load_error(job, "#load_typeov");
        // Grows to twice the number plus one, so number 1000 in a table of 1000 gives 2001 slots.
        // The resize can move the table, so a reference returned earlier must not be used after
        // another call of slot.
        if (s.types.size() <= size_t(n)) s.types.resize(std::max<size_t>(s.types.size(), size_t(n) * 2 + 1), nullptr);
        return s.types[size_t(n)];
    }

    // A null name or a length of zero or less makes a nameless record.
    symdb_type* new_record(const symdb_type& h, const char* name, int length) {
        if (name && length > 0) return symdb_add_type(st, h, name, length);
        return symdb_add_type_empty(st, h);
    }

    symdb_type* placeholder() {
        symdb_type h{};
        h.code = xk_placeholder;
        return new_record(h, nullptr, 0);
    }

    // Makes forward and self references work. In "7=s4next:8=*7,0,32;;" the pointer 8 takes the
    // placeholder of slot 7 as its base, and store later completes that same record, so the
    // pointer ends up at the finished struct.
    symdb_type* lookup(int32_t n) {
        symdb_type*& t = slot(n);
        if (!t) t = placeholder();
        return t;
    }

    symdb_type* predefined_type(int32_t n) {
        if (n < -32) reject();
        // -1 maps to index 0 (int) and -32 to index 31 (unsigned long long). The caller must pass
        // a negative number, as zero or more would index in front of the table.
        return s.builtin[predefined[-n - 1]];
    }

    // An empty slot gets the new record, a placeholder is completed in
    // place; a slot that holds a complete type rejects the string.
    symdb_type* store(bool keyed, int32_t n, symdb_type h, const char* name, int length) {
        // A type without a number always gets a fresh record and leaves the table alone.
        if (name && length > 0) h.flags |= symtf_named;
        if (!keyed) return new_record(h, name, length);
        symdb_type*& t = slot(n);
        if (!t) {
            t = new_record(h, name, length);
            return t;
        }
        if (t->code != xk_placeholder) reject();
        // The record is already entered in the database and other types may point to it, so its
        // address and its link must survive. The new header h has an empty link, which the plain
        // assignment would put in its place.
        const symdb_link<symdb_type> link = t->link;
        *t = h;
        t->link = link;
        // The name pointer is made valid even when no text follows, since other code here builds
        // strings from name and name_length.
        t->name = "";
        t->name_length = 0;
        if (name && length > 0) symdb_set_record_text(st, t, name, length);
        return t;
    }

    // The whole text is stored, but the recorded length stops at 0xFFFF because it is a 16-bit
    // field.
    const char* store_text(const char* text, size_t length, uint16_t* out_length) {
        const char* copy = nullptr;
        symdb_store_block(st, &copy, text, length);
        *out_length = uint16_t(std::min<size_t>(length, 0xFFFF));
        return copy;
    }

    // The size falls back to 4 bytes while the built-in types are not registered yet.
    int32_t pointer_size() const { return s.builtin[symbt_pointer] ? s.builtin[symbt_pointer]->size : 4; }
    int32_t int_size() const { return s.builtin[symbt_int] ? s.builtin[symbt_int]->size : 4; }

    // --- types -----------------------------------------------------------------------------

    symdb_type* type(const char* name, int length, bool tdef) {
        need();
        if (number_start()) {
            const int32_t n = number();
            // A negative number is complete in itself: it is never entered in the table and no '='
            // is looked for behind it.
            if (n < 0) return predefined_type(n);
            if (*p != '=') return lookup(n);
            ++p;
            // The definition may stand in the middle of another type. "5=*6=ar1;0;9;-1" defines 6
            // while 5 is being parsed, and both numbers are usable afterwards.
            return define(true, n, name, length, tdef);
        }
        return define(false, 0, name, length, tdef);
    }

    // Reads the text behind '='. With keyed false the key is ignored and the result is reachable
    // only through the returned pointer.
    symdb_type* define(bool keyed, int32_t key, const char* name, int length, bool tdef) {
        need();
        symdb_type h{};
        if (number_start()) {
            // A type reference: a copy of the referenced record under the
            // new name; the number itself gives void.
            const int32_t ref = number();
            // A number defined as itself, such as "9=9", is the void case. It must be recognised
            // before lookup, which would otherwise make a placeholder and hand it back as the
            // target.
            const symdb_type* target = ref < 0 ? predefined_type(ref) : (keyed && ref == key) ? nullptr : lookup(ref);
            if (!target) {
                h.code = xk_void;
                return store(keyed, key, h, name && length ? name : "void", name && length ? length : 4);
            }
            h.code = target->code;
            h.size = target->size;
            h.base = target->base;
            h.second = target->second;
            // The copy shares base with its target. For a class that is a member list with a
            // header in front of it, so the class-header flag has to go along; the other flags
            // describe the target record itself.
            h.flags = uint8_t(target->flags & symtf_class_header);
            // Without a name of its own the copy takes over the name of the target.
            if (!name || !length) {
                name = target->name;
                length = target->name_length;
            }
            return store(keyed, key, h, name, length);
        }
        const char d = *p++;
        switch (d) {
        case '*':
        case '&':
            h.code = d == '&' ? symt_reference : symt_pointer;
            // The pointee is parsed before the record is stored, so definitions nested in it are
            // entered first.
            h.base = type(nullptr, 0, false);
            h.size = pointer_size();
            return store(keyed, key, h, name, length);
        // Method types take no name from the symbol; they are stored under "?".
        case '#': return method_type(keyed, key);
        case '@': return attributes(keyed, key, name, length, tdef);
        case 'a': return array(keyed, key, name, length);
        case 'e': return enumeration(keyed, key, name, length, tdef);
        case 'f':
            h.code = symt_function;
            h.base = type(nullptr, 0, false);
            h.count = 1;
            return store(keyed, key, h, name, length);
        case 'r': return range(keyed, key, name, length);
        case 's':
        case 'u': return structure(keyed, key, d == 'u', name, length, tdef);
        case 'x': return cross_reference(keyed, key);
        default: reject();
        }
    }

    symdb_type* method_type(bool keyed, int32_t key) {
        symdb_type h{};
        h.code = xk_method;
        h.size = pointer_size();
        // There are two forms. "##" is followed by the return type and ';'. A single '#' is
        // followed by the class, ',', the return type, any number of ',' argument types, and ';'.
        if (*p == '#') {
            ++p;
            h.base = type(nullptr, 0, false);
            expect(';');
        } else {
            type(nullptr, 0, false);   // the class
            expect(',');
            h.base = type(nullptr, 0, false);
            while (*p == ',') {
                ++p;
                // Argument types are parsed and not kept. The parse is still needed, because it
                // moves the cursor and enters types that are defined inside the list.
                type(nullptr, 0, false);
            }
            expect(';');
        }
        h.second = s.builtin[symbt_pointer] ? s.builtin[symbt_pointer]->second : nullptr;
        return store(keyed, key, h, "?", 1);
    }

    // Tells whether another type follows an attribute, or whether the string or the enclosing
    // construct goes on.
    bool descriptor_follows() const { return *p && *p != ';' && *p != ',' && *p != ':'; }

    symdb_type* attributes(bool keyed, int32_t key, const char* name, int length, bool tdef) {
        need();
        if (*p == 's' && p[1] >= '0' && p[1] <= '9') {
            ++p;
            // The size value is read and dropped. In "@s8;-2" the result is the type -2 behind it,
            // while "@s8;" with nothing behind it gives a boolean of int size.
            number();
            if (*p == ';') ++p;
            if (descriptor_follows()) return define(keyed, key, name, length, tdef);
            symdb_type h{};
            h.code = xk_boolean;
            h.size = int_size();
            return store(keyed, key, h, name, length);
        }
        if (*p == 'S' && p[1] == ';') {
            p += 2;
            return define(keyed, key, name, length, tdef);
        }
        // A member type: class ',' type.
        symdb_type h{};
        h.code = xk_member;
        // The class is parsed to move the cursor and to enter types defined in it; the record
        // keeps just the member's type.
        type(nullptr, 0, false);
        expect(',');
        h.base = type(nullptr, 0, false);
        h.size = pointer_size();
        h.second = s.builtin[symbt_pointer] ? s.builtin[symbt_pointer]->second : nullptr;
        return store(keyed, key, h, "?", 1);
    }

    symdb_type* array(bool keyed, int32_t key, const char* name, int length) {
        // The index has to be a range, and its bounds are read here rather than by range, since
        // the index type stands between 'r' and the bounds.
        expect('r');
        symdb_type* index = type(nullptr, 0, false);
        expect(';');
        const int32_t low = number();
        expect(';');
        const int32_t high = number();
        expect(';');
        symdb_type* element = type(nullptr, 0, false);
        auto* body = static_cast<symdb_array_body*>(symdb_alloc(st, sizeof(symdb_array_body)));
        std::memset(body, 0, sizeof *body);
        body->lower = low;
        body->upper = high;
        body->element = element;
        body->index = index;
        symdb_type h{};
        h.code = symt_array;
        h.base = body;
        h.count = 1;
        // Computed in 64 bits, as the bounds may span all of int32. "ar1;0;9;-1" has 10 elements
        // of 4 bytes, so the size is 40. An empty array, an element of unknown size or a total
        // above 0x7FFFFFFF gives size 0.
        const int64_t n = int64_t(high) - int64_t(low) + 1;
        const int64_t size = n * int64_t(xcoff_type_size(element));
        h.size = size > 0 && size <= 0x7FFFFFFF ? int32_t(size) : 0;
        return store(keyed, key, h, name, length);
    }

    symdb_type* range(bool keyed, int32_t key, const char* name, int length) {
        // The referenced type number is skipped.
        if (number_start()) number();
        else reject();
        expect(';');
        const int32_t low = number();
        expect(';');
        const int32_t high = number();
        expect(';');
        symdb_type h{};
        // An upper bound of 0 marks a floating type, with the lower bound as its size: "r1;8;0;"
        // gives 8 bytes with count 2, and other lower bounds give 4 bytes with count 1.
        if (high == 0) {
            h.code = xk_float;
            h.size = low == 8 ? 8 : 4;
            h.count = low == 8 ? 2 : 1;
            return store(keyed, key, h, name, length);
        }
        // The bounds decide sign and size. "0;-1" and "-2147483648;2147483647" both satisfy low =
        // high + 1 modulo 2^32 and take 4 bytes. "0;65535" and "-32768;32767" span 0xFFFF and take
        // 2. The rest, such as "0;255" and "-128;127", take 1.
        h.code = low == 0 ? xk_unsigned : xk_signed;
        if (uint32_t(low) == uint32_t(high) + 1) h.size = 4;
        else if (uint32_t(high) - uint32_t(low) == 0xFFFF) h.size = 2;
        else h.size = 1;
        return store(keyed, key, h, name, length);
    }

    // In C a tag lives apart from ordinary names, so tag foo is stored as "struct foo". A typedef
    // name and any name in C++ mode are stored bare. An empty result leads to a nameless record.
    std::string tag_name(const char* prefix, const char* name, int length, bool tdef) const {
        if (!name || length <= 0) return std::string();
        if (tdef || s.options.cpp) return std::string(name, size_t(length));
        return std::string(prefix) + " " + std::string(name, size_t(length));
    }

    // A name up to ':' of at most `max` characters.
    std::string name_to_colon(size_t max) {
        const char* colon = std::strchr(p, ':');
        // The limit keeps member names short; cross_reference passes the largest size_t and so has
        // none. The backslash is looked for only when there is no colon, because that is where the
        // text may have been cut off.
        if (!colon || size_t(colon - p) > max) {
            if (!colon && std::strchr(p, '\\')) load_error_wrong_item(job);
            reject();
        }
        std::string n(p, size_t(colon - p));
        p = colon + 1;
        return n;
    }

    // The list is a run of name ':' value ',' closed by ';', so "ered:0,green:1,;" gives two
    // enumerators. The comma behind the last value is required.
    symdb_type* enumeration(bool keyed, int32_t key, const char* name, int length, bool tdef) {
        std::vector<symdb_enumerator> values;
        bool negative = false;
        for (;;) {
            need();
            if (*p == ';') break;
            const std::string n = name_to_colon(member_name_max);
            symdb_enumerator e{};
            e.name = store_text(n.data(), n.size(), &e.name_length);
            e.value = number();
            expect(',');
            if (e.value < 0) negative = true;
            values.push_back(e);
            if (values.size() > enumerator_max) reject();
        }
        ++p;
        symdb_type h{};
        h.code = symt_enum;
        h.size = int_size();
        // An empty enum still gets room for one enumerator, so base is never the result of a
        // zero-byte request.
        void* body = symdb_alloc(st, std::max<size_t>(1, values.size()) * sizeof(symdb_enumerator));
        if (!values.empty()) std::memcpy(body, values.data(), values.size() * sizeof(symdb_enumerator));
        h.base = body;
        // The count shares its field with a flag that is set when no value is negative. The limit
        // of 1000 enumerators keeps the count well below that bit.
        h.count = int32_t(values.size()) | (negative ? 0 : 0x2000000);
        const std::string n = tag_name("enum", name, length, tdef);
        return store(keyed, key, h, n.empty() ? nullptr : n.c_str(), int(n.size()));
    }

    // These are the kinds that may be bit fields; a null type is not integral.
    static bool integral(const symdb_type* t) {
        return t && (t->code == xk_signed || t->code == xk_unsigned || t->code == symt_enum);
    }

    symdb_type* structure(bool keyed, int32_t key, bool is_union, const char* name, int length, bool tdef) {
        symdb_type h{};
        h.code = is_union ? symt_union : symt_struct;
        // The byte size stands directly behind 's' or 'u'. In "s8a:-1,0,32;b:-1,32,32;;" the
        // struct has 8 bytes, a and b are ints at bits 0 and 32, and the last ';' closes the
        // member list.
        h.size = number();
        // The slot is known before the members refer to it.
        if (keyed) lookup(key);
        std::vector<symdb_member> members;
        std::vector<symdb_class_extra> methods;
        int bases = 0;
        bool cplus = false;
        // -1 means that no member holds the virtual table pointer.
        int vptr_index = -1;
        symdb_type* vptr_type = nullptr;
        if (*p == '!') {
            ++p;
            // A base is written as a virtual digit, an access digit, the offset, ',', the type and
            // ';'.
            bases = number();
            expect(',');
            if (bases < 0 || size_t(bases) > member_max) reject();
            cplus = true;
            for (int i = 0; i < bases; ++i) {
                symdb_member m{};
                need();
                if (*p == '1') m.flags |= symmf_virtual_base;
                ++p;
                need();
                if (*p == '0') m.flags |= symmf_private;
                else if (*p == '1') m.flags |= symmf_protected;
                ++p;
                m.bit_offset = uint32_t(number());
                expect(',');
                m.type = type(nullptr, 0, false);
                expect(';');
                m.name = store_text("baseclass", 9, &m.name_length);
                // Bases go into the list before any field, so the first `bases` entries are the
                // bases. The search for virtual base pointers below and base_count in the class
                // header rely on this order.
                members.push_back(m);
            }
        }
        for (;;) {
            need();
            if (*p == ';') break;
            const char* colon = std::strchr(p, ':');
            if (!colon) reject();
            // A single colon ends a field name, a double one the name of a method group. This must
            // be checked before name_to_colon, which would consume the first of the two colons.
            if (colon[1] == ':') break;   // methods follow
            std::string n = name_to_colon(member_name_max);
            symdb_member m{};
            // Taken from the name as written, before the next lines replace it. Such compiler-made
            // members have their own syntax behind the type.
            const bool special = !n.empty() && n[0] == '$';
            // "$vf" names all become "_vptr$", while "$vbBase" becomes "_vb$Base", the form that
            // the virtual base search further down compares with.
            if (n.rfind("$vf", 0) == 0) n = "_vptr$";
            else if (n.rfind("$vb", 0) == 0) n = "_vb$" + n.substr(3);
            if (special) m.flags |= symmf_hidden;
            m.name = store_text(n.data(), n.size(), &m.name_length);
            // The access part is optional: "/0" is private, "/1" protected, and another character
            // leaves both flags clear.
            if (*p == '/') {
                ++p;
                need();
                if (*p == '0') m.flags |= symmf_private;
                else if (*p == '1') m.flags |= symmf_protected;
                ++p;
            }
            m.type = type(nullptr, 0, false);
            if (special) {
                // name ':' type [',' type] [',' offset] ';'
                int32_t offset = 0;
                if (*p == ',') {
                    ++p;
                    // Behind the comma a number is taken as the offset. Other text is a second
                    // type, which is skipped and may have the offset behind it.
                    if (!number_start()) {
                        type(nullptr, 0, false);
                        if (*p == ',') {
                            ++p;
                            offset = number();
                        }
                    } else {
                        offset = number();
                    }
                }
                expect(';');
                m.bit_offset = uint32_t(offset);
                // The member has not been appended yet, so the current size is the index it will
                // get, with the bases counted in.
                if (n == "_vptr$") vptr_index = int(members.size());
            } else if (*p == ':') {
                // A static member: the physical name up to ';'.
                ++p;
                const char* semi = std::strchr(p, ';');
                if (!semi) reject();
                uint16_t tl = 0;
                m.text = store_text(p, size_t(semi - p), &tl);
                // A static member has no place in the object. Its text is the linkage name of the
                // variable, and its bit offset stays 0.
                m.flags |= symmf_static | symmf_symbol_name;
                p = semi + 1;
            } else {
                expect(',');
                const int32_t offset = number();
                expect(',');
                const int32_t bits = number();
                expect(';');
                m.bit_offset = uint32_t(offset);
                // A width is recorded only for a true bit field. An int of 32 bits at offset 64
                // leaves byte at 0; 3 bits at offset 5 set it to 3. A full-width integer that does
                // not start on a byte boundary also counts as a bit field.
                const int32_t type_bits = 8 * xcoff_type_size(m.type);
                if (integral(m.type) && bits > 0 && bits < 256 && (bits != type_bits || offset % 8 != 0))
                    m.byte = uint8_t(bits);
            }
            members.push_back(m);
            // The limit covers the bases too, since they are in the same list.
            if (members.size() > member_max) reject();
        }
        // The loop above stops either at ';' or in front of a method group, so anything else here
        // starts the methods. Having methods makes the type a class with a header.
        if (*p != ';') {
            cplus = true;
            methods_of(methods);
        }
        expect(';');
        // The table pointer: "~%" type, with or without a member name.
        if (*p == '~') {
            ++p;
            if (*p == '%') {
                ++p;
                vptr_type = type(nullptr, 0, false);
                if (*p == ',') {
                    ++p;
                    const char* semi = std::strchr(p, ';');
                    if (!semi) reject();
                    const std::string vname(p, size_t(semi - p));
                    // The cursor stays on the ';' so that the check below consumes it in both
                    // forms, with and without a member name.
                    p = semi;
                    for (size_t i = 0; i < members.size(); ++i)
                        if (std::string(members[i].name, members[i].name_length) == vname) vptr_index = int(i);
                } else {
                    // Without a member name the index is cleared, even if a "$vf" member has set
                    // it before.
                    vptr_index = -1;
                }
                if (*p == ';') ++p;
            }
        }
        // Virtual base pointers: members named "_vb$" and the base's name.
        for (int b = 0; b < bases; ++b) {
            if (!(members[size_t(b)].flags & symmf_virtual_base)) continue;
            const symdb_type* bt = members[size_t(b)].type;
            const std::string want = "_vb$" + (bt ? std::string(bt->name, bt->name_length) : std::string());
            // The search starts behind the bases, which are all called "baseclass".
            for (size_t i = size_t(bases); i < members.size(); ++i)
                if (std::string(members[i].name, members[i].name_length) == want) {
                    members[i].flags |= symmf_hidden;
                    // For a virtual base bit_offset changes its meaning: it becomes the index of
                    // the member that points to the base. If there is no such member, the offset
                    // from the string stays.
                    members[size_t(b)].bit_offset = uint32_t(i);
                    break;
                }
        }
        if (cplus) h.flags |= symtf_class_header;
        const bool header = cplus;
        const size_t bytes = std::max<size_t>(1, members.size()) * sizeof(symdb_member);
        // The class header lies directly in front of the member list in one block, and base points
        // to the list. Code that follows base can therefore treat structs and classes alike, and
        // reaches the header by stepping back when symtf_class_header is set.
        char* block = static_cast<char*>(symdb_alloc(st, bytes + (header ? sizeof(symdb_class_header) : 0)));
        auto* list = reinterpret_cast<symdb_member*>(block + (header ? sizeof(symdb_class_header) : 0));
        std::memset(list, 0, bytes);
        if (!members.empty()) std::memcpy(list, members.data(), members.size() * sizeof(symdb_member));
        if (header) {
            auto* ch = reinterpret_cast<symdb_class_header*>(block);
            *ch = symdb_class_header{};
            ch->base_count = int16_t(bases);
            ch->extra_count = int16_t(methods.size());
            ch->vptr_index = int16_t(vptr_index);
            ch->vptr_type = vptr_type;
            if (!methods.empty()) {
                ch->extras = static_cast<symdb_class_extra*>(symdb_alloc(st, methods.size() * sizeof(symdb_class_extra)));
                std::memcpy(ch->extras, methods.data(), methods.size() * sizeof(symdb_class_extra));
            }
        }
        h.base = list;
        h.count = int32_t(members.size());
        const std::string n = tag_name(header ? "class" : is_union ? "union" : "struct", name, length, tdef);
        return store(keyed, key, h, n.empty() ? nullptr : n.c_str(), int(n.size()));
    }

    // Method groups: name "::" then overloads "type:physical;access kind ...;"
    // and ';' after the group. Linkage names are the physical names as
    // written; an overload with an empty physical name is dropped.
    void methods_of(std::vector<symdb_class_extra>& out) {
        // "get::10=##-1;:get__3FooFv;2A.;;" shows one group: type 10 returns int, the physical
        // name follows, '2' is the access, 'A' is skipped, and '.' is an ordinary method. The
        // first ';' after that ends the group, the second the list; that one is left for
        // structure.
        while (*p && *p != ';') {
            const char* colon = std::strchr(p, ':');
            if (!colon || colon[1] != ':' || size_t(colon - p) > member_name_max) reject();
            const std::string mname(p, size_t(colon - p));
            p = colon + 2;
            while (*p && *p != ';') {
                symdb_class_extra x{};
                x.type = type(nullptr, 0, false);
                expect(':');
                const char* semi = std::strchr(p, ';');
                if (!semi) reject();
                const std::string physical(p, size_t(semi - p));
                p = semi + 1;
                need();
                if (*p == '0') x.word |= symxf_private;
                else if (*p == '1') x.word |= symxf_protected;
                ++p;
                if (*p >= 'A' && *p <= 'D') ++p;
                uint32_t index = symdb_method_no_index;
                need();
                if (*p == '*') {
                    ++p;
                    x.word |= symxf_virtual;
                    // The table index is kept to 16 bits because it shares the word with the
                    // flags. Methods that are not virtual carry symdb_method_no_index there.
                    index = uint32_t(number()) & 0xFFFF;
                    expect(';');
                    // A virtual method may name a further type behind its index; it is parsed and
                    // dropped.
                    if (number_start()) {
                        type(nullptr, 0, false);
                        expect(';');
                    }
                } else if (*p == '.') {
                    ++p;
                } else if (*p == '?') {
                    ++p;
                    x.word |= symxf_static;
                } else {
                    reject();
                }
                x.word |= index << symdb_method_index_shift;
                // The drop comes after the whole overload has been read, so the cursor is already
                // at the next one.
                if (physical.empty()) continue;
                x.name = store_text(mname.data(), mname.size(), &x.name_length);
                x.text = store_text(physical.data(), physical.size(), &x.text_length);
                out.push_back(x);
                if (out.size() > member_max) reject();
            }
            if (*p == ';') ++p;
        }
    }

    // "x" 's' | 'u' | 'e' name ':': the slot holds a placeholder, nothing
    // else is kept.
    symdb_type* cross_reference(bool keyed, int32_t key) {
        need();
        if (*p != 's' && *p != 'u' && *p != 'e') reject();
        ++p;
        name_to_colon(size_t(-1));
        if (!keyed) return placeholder();
        // Nothing is stored here, so a slot that already holds the complete type keeps it, and an
        // empty one gets a placeholder for a later definition.
        return lookup(key);
    }
};

// Drops the leading '.' of a code symbol and a purely numeric suffix: ".foo.12" gives "foo",
// ".foo.bar" gives "foo.bar". A name without the leading dot is returned unchanged, even "foo.3".
std::string strip_function_name(const std::string& n) {
    if (n.empty() || n[0] != '.') return n;
    std::string out = n.substr(1);
    const size_t dot = out.rfind('.');
    if (dot != std::string::npos && dot + 1 < out.size() &&
        out.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        out.resize(dot);
    return out;
}

// Handles the descriptor letter of one symbol string, leaves the type text to parser, and enters
// the resulting symbol or type.
struct symbols {
    load_job& job;
    xcoff_state& s;
    symdb_state& st;

    // The parent for a new symbol: the innermost open scope, or the global module outside any
    // scope.
    symdb_header* scope_top() const {
        if (s.scopes.empty()) return s.global_module;
        return s.scopes.back().symbol;
    }

    // Numbers from 32 up move by another 32, so 31 stays 31 and 32 becomes 64.
    static uint32_t register_number(int32_t v) { return uint32_t(v) + (v >= 32 ? 32u : 0u); }

    int run(uint32_t value, const std::string& text) {
        const size_t colon = text.find(':');
        if (colon == std::string::npos) {
            if (text.find('\\') != std::string::npos) load_error_wrong_item(job);
            return 0;
        }
        const std::string name = text.substr(0, colon);
        // The parser points into text, which lives until run returns.
        parser ps{job, s, st, text.c_str() + colon + 1};
        const char*& p = ps.p;
        try {
            char d = 0;
            // A digit or '-' directly behind the colon means there is no descriptor letter, and
            // the symbol is a stack variable. An empty rest also gives 0 and is rejected when the
            // type is read.
            if (*p && !((*p >= '0' && *p <= '9') || *p == '-')) d = *p++;
            // Skips the 't' of the combined form "Tt", where one symbol gives both the tag and the
            // type name.
            if (d && *p == 't') ++p;
            switch (d) {
            case 0:
            case 'l': variable(ps, value, name, xc_stack); break;
            case 'p': variable(ps, value, name, xc_stack_parameter); break;
            case 'P':
            case 'R': variable(ps, value, name, xc_register_parameter); break;
            case 'r': variable(ps, value, name, xc_register); break;
            case 'G': variable(ps, value, name, xc_global); break;
            case 'S': variable(ps, value, name, xc_static); break;
            case 'V': variable(ps, value, name, xc_static_local); break;
            case 'F':
            case 'f': function(ps, d == 'F'); break;
            case 'T':
                // Passing false for the typedef flag makes a C tag come out with its "struct",
                // "union" or "enum" prefix.
                ps.type(name.c_str(), int(name.size()), false);
                break;
            case 't': typedef_symbol(ps, name); break;
            default: return -1;
            }
            if (*p == '\\') load_error_wrong_item(job);
            // Text left over behind a complete type rejects the symbol as well. Records entered up
            // to this point are not taken back.
            if (*p) return -1;
        } catch (const xcoff_reject&) {
            return -1;
        }
        return 1;
    }

    void typedef_symbol(parser& ps, const std::string& name) {
        const char* at = ps.p;
        if (ps.number_start()) {
            const int32_t n = ps.number();
            if (*ps.p != '=') {
                const symdb_type* target = n < 0 ? ps.predefined_type(n) : ps.lookup(n);
                // "t5" without '=' only gives type 5 another name. It becomes a separate record,
                // so type 5 keeps its own name and its slot is untouched.
                symdb_type h = *target;
                // The link and the staged flag belong to the original record and must not be
                // carried into the copy.
                h.link = {};
                h.flags = uint8_t((h.flags & ~symtf_staged) | symtf_named);
                symdb_add_type(st, h, name.c_str(), int(name.size()));
                return;
            }
            // The number belongs to a definition, so the cursor goes back and type reads it again
            // together with its '='.
            ps.p = at;
        }
        symdb_type* t = ps.type(name.c_str(), int(name.size()), true);
        // A typedef "double" of 4 bytes makes the built-in double 4 bytes.
        if (t && name == "double" && t->size == 4 && s.builtin[symbt_double]) {
            // The change is made in the shared built-in record, so the predefined numbers -13, -14
            // and -15, which map to it, follow at once. Count 1 matches the 4-byte float record.
            s.builtin[symbt_double]->size = 4;
            s.builtin[symbt_double]->count = 1;
        }
    }

    void function(parser& ps, bool global) {
        symdb_symbol* f = s.function;
        // The function symbol must already have been made by the symbol reader; this string just
        // adds its return type, its storage class and the final name.
        if (!f) ps.reject();
        symdb_type h{};
        h.code = symt_function;
        h.base = ps.type(nullptr, 0, false);
        h.count = 1;
        f->type = symdb_add_type_empty(st, h);
        f->flags = global ? xc_global : xc_static;
        const std::string plain = strip_function_name(std::string(f->name, f->name_length));
        if (plain.size() != f->name_length) {
            // The name is shortened in place by moving the pointer past the dot and cutting the
            // length. For ".foo.12" the length becomes 3 while the text behind it stays, so
            // readers must go by name_length and not by a terminator.
            f->name = f->name + 1;
            f->name_length = uint16_t(plain.size());
        }
        // A ',' part (the function's scope) is skipped.
        if (*ps.p == ',') ps.p += std::strlen(ps.p);
    }

    // The value is a register number, a frame offset or an address, depending on the storage
    // class, and start, end and access_class are filled accordingly.
    void variable(parser& ps, uint32_t value, const std::string& name, uint8_t cls) {
        symdb_type* type = ps.type(nullptr, 0, false);
        const bool memory = cls == xc_global || cls == xc_static || cls == xc_static_local;
        const bool registered = (cls & xc_register_bit) != 0;
        symdb_symbol h{};
        h.kind = symk_variable;
        h.flags = cls;
        h.type = type;
        h.parent = scope_top();
        // A type of unknown size counts as one byte, so that end never falls below start.
        const int32_t size = std::max<int32_t>(1, xcoff_type_size(type));
        if (registered) {
            h.start = register_number(int32_t(value));
            h.access_class = 0;
            // Registers are counted as 4 bytes each and end is inclusive: a 4-byte value in
            // register 5 ends at 5, an 8-byte one at 6.
            h.end = h.start + uint32_t(size - 1) / 4;
            symdb_add_local_symbol(st, h, name.c_str(), int(name.size()));
            return;
        }
        if (!memory) {
            h.start = value;
            h.access_class = frame_base_register;
            h.end = h.start + uint32_t(size) - 1;
            symdb_add_local_symbol(st, h, name.c_str(), int(name.size()));
            return;
        }
        h.start = value;
        h.end = h.start + uint32_t(size) - 1;
        h.access_class = job.classes.data;
        // Globals and file statics leave the scope they were read in; a static local keeps the
        // enclosing scope as its parent.
        if (cls == xc_global) h.parent = s.global_module;
        else if (cls == xc_static) h.parent = s.module ? static_cast<symdb_header*>(s.module) : s.global_module;
        // Inside a static block the value is relative to a csect. The symbol is marked with the
        // csect number and collected in csect_relative, and it does not enter the pending list
        // even if it is global.
        if (s.in_static_block) {
            h.access_class = csect_relative_bit | s.static_csect;
            symdb_symbol* v = symdb_add_symbol(st, h, name.c_str(), int(name.size()));
            s.csect_relative.push_back(v);
            return;
        }
        symdb_symbol* v = symdb_add_symbol(st, h, name.c_str(), int(name.size()));
        if (cls == xc_global) s.pending.push_back(v);
    }
};

}  // namespace

int32_t xcoff_type_size(const symdb_type* t) { return t ? t->size : 0; }

void xcoff_open_language(load_job& job) {
    xcoff_state& s = job.xcoff;
    symdb_state& st = *job.symbols;
    s.language = s.options.cpp ? 2 : 1;
    symdb_loaded_file f{};
    f.language = s.language;
    f.word = 0x01;
    // Copies at most one byte less than the field; the zeroed structure supplies the terminator.
    std::strncpy(f.name, s.options.cpp ? "XCOFF-C++" : "XCOFF-C", sizeof f.name - 1);
    symdb_add_loaded_file(st, &f);
    auto make = [&](uint8_t code, int32_t size, int32_t count, const char* n, void* base = nullptr) {
        return dwarf_predefined_type(st, code, size, count, n, base);
    };
    symdb_type** b = s.builtin;
    // void comes first because the pointer and function records below take it as their base.
    b[symbt_void] = make(xk_void, 0, 0, "void");
    // The three entries share one record, so a change to one is seen through the others. The same
    // holds for the two pointer entries.
    b[symbt_bool] = b[symbt_character] = b[symbt_char] = make(xk_signed, 1, 0, "char");
    b[symbt_short] = make(xk_signed, 2, 0, "short");
    b[symbt_int] = make(xk_signed, 4, 0, "int");
    b[symbt_long] = make(xk_signed, 4, 0, "long");
    b[symbt_long_long] = make(xk_signed, 8, 0, "long long");
    b[symbt_unsigned_char] = make(xk_unsigned, 1, 0, "unsigned char");
    b[symbt_unsigned_short] = make(xk_unsigned, 2, 0, "unsigned short");
    b[symbt_unsigned_int] = make(xk_unsigned, 4, 0, "unsigned int");
    b[symbt_unsigned_long] = make(xk_unsigned, 4, 0, "unsigned long");
    b[symbt_unsigned_long_long] = make(xk_unsigned, 8, 0, "unsigned long long");
    b[symbt_float] = make(xk_float, 4, 1, "float");
    b[symbt_double] = make(xk_float, 8, 2, "double");
    b[symbt_pointer] = b[symbt_pointer2] = make(symt_pointer, 4, 0, "", b[symbt_void]);
    s.function_type = make(symt_function, 0, 1, "function", b[symbt_void]);
    // The program gets the same record pointers, not copies, so the later change to double reaches
    // it too.
    if (symdb_program* prog = st.build.current)
        for (int i = 0; i < symbt_count; ++i) prog->base_types[i] = b[i];
}

void xcoff_clear_types(load_job& job) {
    // Type numbers start afresh in each module. Only the table is emptied: the records stay in the
    // database, where symbols still point to them.
    job.xcoff.types.assign(1000, nullptr);
}

int xcoff_parse_symbol(load_job& job, uint32_t value, const char* text, size_t length) {
    symbols sy{job, job.xcoff, *job.symbols};
    // The copy into a string adds the terminator that the parser needs, so text itself need not
    // have one.
    return sy.run(value, std::string(text, length));
}

const char* xcoff_parse_type(load_job& job, const char* text, int32_t number, const char* name, int name_length) {
    parser ps{job, job.xcoff, *job.symbols, text};
    // The sign of the length carries the typedef flag, so a typedef "foo" is passed with length
    // -3.
    const bool tdef = name_length < 0;
    try {
        // Starts behind the '=' and always enters the result under number, which must therefore be
        // a table number and not a negative one.
        ps.define(true, number, name, tdef ? -name_length : name_length, tdef);
    } catch (const xcoff_reject&) {
        // The rejection ends here and the caller sees a null position. On success the returned
        // pointer lies inside the caller's text.
        return nullptr;
    }
    return ps.p;
}

}  // namespace ksx
