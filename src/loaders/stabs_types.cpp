/*
 * Parses the type part of stab strings by recursive descent and turns it into type records of the
 * symbol database. type() reads a number with an optional '=' definition, define() branches on the
 * descriptor character, and store() puts the finished record into the slot of its (file, number)
 * key. A number used before its definition gets a placeholder, which store() later overwrites in
 * place, so pointers taken earlier stay good. A parser object serves one string, while the slots
 * and built-in types live in the job's stabs state and last across strings. Once the strings are
 * read, separate passes over the program's type list join tags by name, then settle method types,
 * aliases and array sizes.
 */
#include "loaders/stabs_types.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/timing.h"
#include "loaders/dwarf_type_codes.h"
#include "loaders/load_frame.h"
#include "loaders/stabs_state.h"
#include "symbols/demangle_tables.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_state.h"
#include "symbols/type_stage.h"

namespace ksx {

namespace {

// Type kinds this parser makes beside the database's own codes.
enum : uint8_t {
    sk_signed = 2,
    sk_unsigned = 3,
    sk_float = 8,
    sk_void = 13,
    // Stands in a slot whose number was used before it was defined; store() may overwrite such a
    // record whatever the new kind is.
    sk_placeholder = 15,
    sk_character = 18,
    sk_boolean = 19,
    // Made by '@' and '#'. A '*' directly around one of these takes over its base and second and
    // becomes a member pointer or member function pointer instead of a pointer to this record.
    sk_member = 22,
    sk_method = 23,
};

// Flags of the records made here.
enum : uint8_t {
    stf_completed = 0x02,
    stf_named = 0x04,
    // Tells that a symdb_class_header lies in memory directly in front of the member list. The
    // flag and the layout must change together, because readers of the header go by the flag.
    stf_class = 0x08,
    // With a count of 0 this marks a tag whose members are not known yet. structure() also sets it
    // on types that have members, when one is static or a base has no name, so tests for an open
    // tag have to check the count too.
    stf_forward = 0x10,
};

// The parse of one string is cut at a failing place.
struct stabs_cut {};

// A number of a type string: decimal with an optional '-', or octal when
// it begins with '0'; 64 bits kept.
struct stabs_number {
    // Negative numbers are kept as two's complement: -2147483648 has the low word 0x80000000 and
    // the high word 0xFFFFFFFF. range() compares the two words separately to tell 4-byte from
    // 8-byte types.
    uint64_t value = 0;
    uint32_t low() const { return uint32_t(value); }
    uint32_t high() const { return uint32_t(value >> 32); }
};

// Follows aliases until one has a size of its own or a real type is reached. The depth limit ends
// a ring of aliases, which yields 0 like a null type does.
int32_t size_through_aliases(const symdb_type* t) {
    for (int depth = 0; t && depth < 32; ++depth) {
        if (t->code != symt_indirect || t->size) return t->size;
        t = static_cast<const symdb_type*>(t->base);
    }
    return 0;
}

// The cursor p stands on the next unread character and must not pass the closing zero. A failure
// leaves by exception, so records and slots stored before it stay in the tables.
struct type_parser {
    load_job& job;
    stabs_state& s;
    symdb_state& st;
    const char* p;
    // -1 means none given. A set, enum or integer range that takes the value puts -1 back, so that
    // it does not leak into the next type of the string.
    int32_t attribute_size = -1;   // '@s' bits given for the next set, enum or range

    // Warns and throws; stabs_parse_type catches it, gives up the rest of the string and returns
    // null.
    [[noreturn]] void wrong() {
        load_warn_wrong_item(job);
        throw stabs_cut{};
    }
    [[noreturn]] void compiler_bug() {
        load_warn_compiler_bug(job);
        throw stabs_cut{};
    }
    void expect(char c) {
        if (*p != c) wrong();
        ++p;
    }

    // A '-' counts only in front of a digit, and '(' opens a (file,number) pair.
    bool is_number_start() const {
        return (*p >= '0' && *p <= '9') || *p == '(' || (*p == '-' && p[1] >= '0' && p[1] <= '9');
    }

    // A leading '0' switches to octal, so "020" is 16, and 22 octal digits
    // "01777777777777777777777" fill all 64 bits. Longer input drops its upper bits. At least one
    // digit is required after the optional sign.
    stabs_number number() {
        bool negative = false;
        if (*p == '-') {
            negative = true;
            ++p;
        }
        if (*p < '0' || *p > '9') wrong();
        const bool octal = *p == '0';
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = octal ? (v << 3) + uint64_t(*p - '0') : v * 10 + uint64_t(*p - '0');
            ++p;
        }
        stabs_number n;
        n.value = negative ? uint64_t(0) - v : v;
        return n;
    }
    // Keeps the low 32 bits as a signed value: "4294967295" comes out as -1.
    int32_t small_number() { return int32_t(number().low()); }

    // --- the tables --------------------------------------------------------------------------

    symdb_type*& slot(stabs_type_key key) {
        // The key holds the file number in its upper half: (1,5) is 0x00010005.
        const uint32_t file = key >> 16, number = key & 0xFFFF;
        // stabs_read_type_number lets a pair's number go up to 0xFFFF, so the tighter limit for
        // pairs is applied here.
        if (file > stabs_file_max || number >= stabs_type_number_limit) load_error(job, "#load_typeov");
        if (s.files.size() <= file) s.files.resize(size_t(file) + 1);
        std::shared_ptr<stabs_type_table>& t = s.files[file];
        if (!t) t = std::make_shared<stabs_type_table>();
        // Grows to 256 slots or twice the number, so 300 gives 600. Growing moves the slots: a
        // reference returned by slot() must not be held while more of the string is parsed, since
        // that may grow the same table.
        if (t->slots.size() <= number) t->slots.resize(std::max<size_t>(256, size_t(number) * 2), nullptr);
        return t->slots[number];
    }

    symdb_type* new_record(const symdb_type& h, const char* name, int length) {
        if (name && length > 0) return symdb_add_type(st, h, name, length);
        return symdb_add_type_empty(st, h);
    }

    // Gives an undefined number a placeholder record at once, so that others can point to it. For
    // a pointer to type 6 that comes before type 6 itself, the pointer's base is this record, and
    // the later definition fills it in.
    symdb_type* lookup(stabs_type_key key) {
        symdb_type*& t = slot(key);
        if (!t) {
            symdb_type h{};
            h.code = sk_placeholder;
            t = new_record(h, nullptr, 0);
        }
        return t;
    }

    // Stores a definition: an empty slot gets the new record; a
    // placeholder, or a cross-referenced tag without members, is completed
    // in place so that earlier users see the definition.
    symdb_type* store(bool keyed, stabs_type_key key, symdb_type h, const char* name, int length) {
        // Without a number nothing can refer to the type later, so it simply becomes a new record.
        if (!keyed) return new_record(h, name, length);
        symdb_type*& t = slot(key);
        if (!t) {
            t = new_record(h, name, length);
            return t;
        }
        symdb_type* old = t;
        const bool placeholder = old->code == sk_placeholder;
        // A tag made by cross_reference(). Once it has members or has lost the forward flag it
        // counts as defined and is no longer open for completion.
        const bool bare_tag = (old->flags & stf_forward) && old->count == 0 &&
                              (old->code == symt_struct || old->code == symt_union || old->code == symt_enum);
        // A repeated definition is accepted when kind and name match the stored record and no PACK
        // option is on. Any other second definition of a number ends the parse of the string.
        const bool same = !s.options.pack && old->code == h.code && name &&
                          size_t(length) == old->name_length && std::memcmp(old->name, name, size_t(length)) == 0;
        if (!placeholder && !bare_tag && !same) wrong();
        // The link and the staged bit belong to this record's place in the database, not to its
        // definition. The assignment below would overwrite both, and losing the link would cut the
        // type list behind this record.
        const uint8_t keep = uint8_t(old->flags & symtf_staged);
        const symdb_link<symdb_type> link = old->link;
        const char* old_name = old->name;
        const uint16_t old_length = old->name_length;
        *old = h;
        old->link = link;
        old->flags = uint8_t(h.flags | keep | (placeholder || bare_tag ? stf_completed : 0));
        // A nameless definition keeps the name the record had, for example the tag name that a
        // cross-reference put there.
        if (name && length > 0) symdb_set_record_text(st, old, name, length);
        else {
            old->name = old_name;
            old->name_length = old_length;
        }
        return old;
    }

    // --- types ------------------------------------------------------------------------------------

    // A type: a number with an optional definition, or a nameless one.
    symdb_type* type(const char* name, int length, bool tdef) {
        // The name and the typedef flag go on to the definition made here; the types nested inside
        // are parsed with a null name, so they don't take the symbol's name.
        if (is_number_start()) {
            stabs_type_key key = 0;
            if (*p == '-') {
                // A negative number: the built-in function type.
                number();
                // The digits are read just to move the cursor; each negative number here yields
                // the same record from stabs_add_language_types.
                return s.function_type;
            }
            if (!stabs_read_type_number(job, p, &key)) wrong();
            // Without '=' the number is a plain reference, and lookup() makes a placeholder if it
            // is not defined yet.
            if (*p != '=') return lookup(key);
            ++p;
            return define(true, key, name, length, tdef);
        }
        return define(false, 0, name, length, tdef);
    }

    symdb_type* define(bool keyed, stabs_type_key key, const char* name, int length, bool tdef) {
        // A definition of the same number in front of the descriptor.
        if (is_number_start() && *p != '-') {
            // The number is read on trial. Equal to the key, as in "(0,19)=(0,19)", it defines
            // void, named "void" unless the symbol brings a name. Otherwise the type is an alias.
            stabs_type_key ref = 0;
            const char* at = p;
            if (!stabs_read_type_number(job, p, &ref)) wrong();
            symdb_type h{};
            if (keyed && ref == key) {
                h.code = sk_void;
                h.flags = stf_named;
                if (name && length) return store(keyed, key, h, name, length);
                return store(keyed, key, h, "void", 4);
            }
            // Goes back to the number because type() must see it whole: it may carry a definition
            // of its own, as in "(0,5)=(0,6)=*(0,1)".
            p = at;
            symdb_type* target = type(nullptr, 0, false);
            // The alias keeps size 0 and points to its target, which may still be a placeholder.
            // Sizes are found through size_through_aliases until stabs_complete_methods turns the
            // alias into a copy.
            h.code = symt_indirect;
            h.flags = uint8_t(stf_completed | stf_named);
            h.base = target;
            if (!name || !length) h.flags = stf_completed;
            return store(keyed, key, h, name, length);
        }
        const char d = *p;
        // Checked before the cursor moves on, so that it can't step over the end of the string.
        if (d == 0) wrong();
        ++p;
        symdb_type h{};
        switch (d) {
        // Const and volatile leave no mark of their own: the type becomes an alias of the one
        // behind the letter.
        case 'k':
        case 'B': {
            symdb_type* target = type(nullptr, 0, false);
            h.code = symt_indirect;
            h.flags = uint8_t(stf_completed | (name && length ? stf_named : 0));
            h.base = target;
            return store(keyed, key, h, name, length);
        }
        case '*':
        case '&': {
            symdb_type* target = type(nullptr, 0, false);
            // Pointers take size and count from the language's built-in pointer; 4 bytes serve
            // when none is registered.
            const symdb_type* ptr = s.builtin[symbt_pointer];
            h.code = d == '&' ? symt_reference : symt_pointer;
            h.base = target;
            h.size = ptr ? ptr->size : 4;
            h.count = ptr ? ptr->count : 0;
            // Decided by what the target is now. A target that is still a placeholder gives an
            // ordinary pointer, even if its number later turns out to be a member or method type.
            if (d == '*' && target && target->code == sk_member) {
                h.code = symt_member_pointer;
                h.base = target->base;
                h.second = target->second;
            } else if (d == '*' && target && target->code == sk_method) {
                h.code = symt_member_function_pointer;
                h.base = target->base;
                h.second = target->second;
                if (h.size == 4) h.flags |= stf_class;
            }
            if (name && length) h.flags |= stf_named;
            return store(keyed, key, h, name, length);
        }
        case '#': return method_type(keyed, key);
        case '@': return attributes_or_member(keyed, key, name, length, tdef);
        case 'R': {
            number();
            expect(';');
            const int32_t bytes = small_number();
            expect(';');
            const int32_t variants = small_number();
            // The closing ';' may be missing.
            if (*p == ';') ++p;
            if (variants != 0) wrong();
            h.code = sk_float;
            h.size = bytes == 16 ? 8 : 4;
            h.count = bytes == 16 ? 2 : 1;
            if (name && length) h.flags = stf_named;
            return store(keyed, key, h, name, length);
        }
        case 'r': return range(keyed, key, name, length);
        case 'b': {
            symdb_type* ref = type(nullptr, 0, false);
            expect(';');
            const stabs_number low = number();
            expect(';');
            const stabs_number high = number();
            expect(';');
            const int32_t first = small_number();
            expect(';');
            const int32_t last = small_number();
            expect(';');
            symdb_type* self = keyed ? slot(key) : nullptr;
            // A base that is the type itself or still open can't be used. The lower bound then
            // picks the base: 0 gives unsigned int, anything else int.
            if (ref && ref != self && ref->code != sk_placeholder) h.base = ref;
            else h.base = low.value == 0 ? s.builtin[symbt_unsigned_int] : s.builtin[symbt_int];
            h.code = symt_bit;
            const uint32_t span = high.low() - low.low();
            h.size = span < 0x100 ? 1 : span < 0x10000 ? 2 : 4;
            // Packs the width above the first bit: bits 3 to 7 give 5 * 256 + 3 = 1283.
            h.count = int32_t((last - first + 1) * 256 + first);
            return store(keyed, key, h, name, length);
        }
        case 'a': {
            expect('r');
            symdb_type* index = type(nullptr, 0, false);
            expect(';');
            const int32_t low = small_number();
            expect(';');
            int32_t high = 0;
            // 'J' marks an upper bound that is not a constant. Setting it one below the lower
            // bound makes the element count 0, so the array gets size 0.
            if (*p == 'J') {
                ++p;
                number();
                high = low - 1;
            } else {
                high = small_number();
            }
            expect(';');
            symdb_type* element = type(nullptr, 0, false);
            auto* body = static_cast<symdb_array_body*>(symdb_alloc(st, sizeof(symdb_array_body)));
            std::memset(body, 0, sizeof *body);
            body->lower = low;
            body->upper = high;
            body->element = element;
            body->index = index;
            h.code = symt_array;
            h.base = body;
            h.count = 1;
            // An alias has no settled size yet, so the array is left at 0, as it also is when the
            // element is a placeholder of size 0. stabs_complete_methods fills such arrays in
            // later. Otherwise bounds 0 to 9 with 4-byte elements give 10 * 4 = 40; the count is
            // formed in 64 bits so the subtraction can't overflow.
            const bool alias = element && element->code == symt_indirect;
            const int64_t size = int64_t(high) - int64_t(low) + 1;
            h.size = alias || size <= 0 ? 0 : int32_t(size * (element ? element->size : 0));
            if (name && length) h.flags = stf_named;
            return store(keyed, key, h, name, length);
        }
        case 'S': {
            symdb_type* element = type(nullptr, 0, false);
            h.code = symt_set;
            h.base = element;
            // A set is 4 bytes unless '@s' gave a size.
            h.size = attribute_size >= 0 ? attribute_size : 4;
            attribute_size = -1;
            if (name && length) h.flags = stf_named;
            return store(keyed, key, h, name, length);
        }
        case 'e': return enumeration(keyed, key, name, length, tdef);
        case 'f': {
            // Has to be worked out before type() moves the cursor. The function type is flagged as
            // named only if the return type starts with a number and an '=' stands somewhere in
            // the rest of the string.
            const bool defined = is_number_start() && std::strchr(p, '=') != nullptr;
            symdb_type* ret = type(nullptr, 0, false);
            h.code = symt_function;
            h.base = ret;
            h.count = 1;
            if (name && length && defined) h.flags = stf_named;
            return store(keyed, key, h, name, length);
        }
        case 's':
        case 'u': return structure(keyed, key, d == 'u', name, length, tdef);
        case 'x': return cross_reference(keyed, key);
        default: wrong();
        }
    }

    symdb_type* method_type(bool keyed, stabs_type_key key) {
        symdb_type h{};
        h.code = sk_method;
        // The short form "##ret;" names no class, so the return type fills both fields. The long
        // form is "#class,ret,args;".
        if (*p == '#') {
            ++p;
            symdb_type* ret = type(nullptr, 0, false);
            expect(';');
            h.base = ret;
            h.second = ret;
            return store(keyed, key, h, "M?", 2);
        }
        symdb_type* cls = type(nullptr, 0, false);
        expect(',');
        symdb_type* ret = type(nullptr, 0, false);
        // Argument types are parsed to move the cursor and to store definitions embedded in them;
        // the list itself is not kept. In "#5,1,2,3;" the class is 5, the result 1, and types 2
        // and 3 are read and dropped.
        while (*p == ',') {
            ++p;
            type(nullptr, 0, false);
        }
        expect(';');
        h.base = ret;
        h.second = cls;
        return store(keyed, key, h, "M?", 2);
    }

    symdb_type* attributes_or_member(bool keyed, stabs_type_key key, const char* name, int length, bool tdef) {
        // Anything but 's' here is "@class,member", the target of a pointer to member.
        if (*p != 's') {
            symdb_type* cls = type(nullptr, 0, false);
            expect(',');
            symdb_type* member = type(nullptr, 0, false);
            symdb_type h{};
            h.code = sk_member;
            h.base = member;
            h.second = cls;
            return store(keyed, key, h, "m?", 2);
        }
        int32_t bits = 0;
        for (;;) {
            ++p;  // 's'
            bits = small_number();
            expect(';');
            // With several '@s' in a row the last one counts. The step here leaves the cursor on
            // the 's', which the head of the loop skips.
            if (p[0] == '@' && p[1] == 's') {
                ++p;
                continue;
            }
            break;
        }
        // Rounds up to whole bytes: 1 bit gives 1 byte, 12 bits give 2.
        attribute_size = (bits + 7) / 8;
        if (*p == '-') {
            // A negative number behind the size names a built-in type: "-16;" makes a boolean and
            // "-20;" a character, with the size just read.
            const int32_t n = -small_number();
            expect(';');
            symdb_type h{};
            h.code = n == 16 ? sk_boolean : n == 20 ? sk_character : sk_member;
            h.size = attribute_size;
            attribute_size = -1;
            if (name && length) h.flags = stf_named;
            symdb_type* t = store(keyed, key, h, name, length);
            if (*p && *p != ';' && *p != ',' && *p != ':') return define(keyed, key, name, length, tdef);
            return t;
        }
        if (*p == 'S' || *p == 'e' || *p == 'r') return define(keyed, key, name, length, tdef);
        return define(keyed, key, name, length, tdef);
    }

    symdb_type* range(bool keyed, stabs_type_key key, const char* name, int length) {
        const bool self_number = is_number_start();
        stabs_type_key ref_key = 0;
        symdb_type* ref = nullptr;
        if (self_number) {
            const char* at = p;
            if (!stabs_read_type_number(job, p, &ref_key)) wrong();
            // A basic type is written as a range over itself, such as "(0,1)=r(0,1);...". Its own
            // number is then consumed without a lookup and ref stays null, which is how the self
            // case is known below. Any other number, or one with a definition, is reread by
            // type().
            if (*p == '=' || !keyed || ref_key != key) {
                p = at;
                ref = type(nullptr, 0, false);
            }
        } else {
            ref = type(nullptr, 0, false);
        }
        const bool self = keyed && ref == nullptr;
        expect(';');
        const stabs_number low = number();
        expect(';');
        const stabs_number high = number();
        expect(';');
        symdb_type h{};
        if (name && length) h.flags = stf_named;
        // An upper bound of 0 means a floating type, with the byte size as the lower bound: "4;0;"
        // gives size 4 and count 1, "8;0;" gives size 8 and count 2. This must come before the
        // integer cases, which would take the numbers as bounds.
        if (high.value == 0) {
            h.code = sk_float;
            h.size = low.value == 8 ? 8 : 4;
            h.count = low.value == 8 ? 2 : 1;
            return store(keyed, key, h, name, length);
        }
        // Unsigned subtraction of the low words wraps on purpose: for -2147483648 to 2147483647 it
        // is 0x7FFFFFFF - 0x80000000 = 0xFFFFFFFF.
        const uint32_t span = high.low() - low.low();
        // CHILL keeps the bounds and the base type of a subrange. A range over itself is a basic
        // type and falls through to the integer code.
        if (s.options.chill && !self && ref) {
            auto* body = static_cast<symdb_range_body*>(symdb_alloc(st, sizeof(symdb_range_body)));
            body->lower = int32_t(low.low());
            body->upper = int32_t(high.low());
            body->base = ref;
            h.code = symt_range;
            h.base = body;
            h.count = 1;
            h.size = span < 0x100 ? 1 : span < 0x10000 ? 2 : 4;
            return store(keyed, key, h, name, length);
        }
        // The lower bound alone decides the sign: 0 to 127 becomes an unsigned type of 1 byte.
        h.code = low.value == 0 ? sk_unsigned : sk_signed;
        // With the low words spanning 32 bits, the high words tell 4 from 8 bytes. For a signed
        // 64-bit type they give 0x7FFFFFFF - 0x80000000 = 0xFFFFFFFF, hence 8; for a signed 32-bit
        // type 0 - 0xFFFFFFFF = 1, hence 4.
        if (span == 0xFFFFFFFFu) h.size = high.high() - low.high() == 0xFFFFFFFFu ? 8 : 4;
        else if (span == 0xFFFF) h.size = 2;
        else if (span < 0x100) h.size = 1;
        else h.size = 8;
        // A size from '@s' overrides the one derived from the bounds.
        if (attribute_size >= 0) {
            h.size = attribute_size;
            attribute_size = -1;
        }
        return store(keyed, key, h, name, length);
    }

    // Prefixes "enum ", "struct " ... unless C++ or a typedef name.
    std::string tag_name(const char* prefix, const char* name, int length, bool tdef) const {
        // Nameless types stay nameless, without a bare prefix. In C, "color" becomes "enum color";
        // stabs_resolve_cross_references relies on the same prefixes when it matches struct tags
        // by name.
        if (!name || !length) return std::string();
        if (s.options.cpp || tdef) return std::string(name, size_t(length));
        return std::string(prefix) + " " + std::string(name, size_t(length));
    }

    symdb_type* enumeration(bool keyed, stabs_type_key key, const char* name, int length, bool tdef) {
        std::vector<symdb_enumerator> values;
        bool negative = false;
        int32_t low = 0, high = 0;
        while (*p && *p != ';') {
            const char* colon = std::strchr(p, ':');
            // A name that itself begins with "::" would end at once, so the search starts behind
            // these two colons.
            if (p[0] == ':' && p[1] == ':') colon = std::strchr(p + 2, ':');
            if (!colon) wrong();
            symdb_enumerator e{};
            const char* copy = nullptr;
            // The name is copied into the database because the string belongs to one stab record,
            // while the enumerator outlives it.
            symdb_store_block(st, &copy, p, size_t(colon - p));
            e.name = copy;
            e.name_length = uint16_t(std::min<ptrdiff_t>(colon - p, 0xFFFF));
            p = colon + 1;
            e.value = small_number();
            if (*p != ',') compiler_bug();
            ++p;
            if (e.value < 0) negative = true;
            // The first value sets both limits, which is why this runs before the push below.
            if (values.empty() || e.value < low) low = e.value;
            if (values.empty() || e.value > high) high = e.value;
            values.push_back(e);
            if (values.size() > stabs_member_max) wrong();
        }
        if (*p == ';') ++p;
        symdb_type h{};
        h.code = symt_enum;
        const int32_t int_size = s.builtin[symbt_int] ? s.builtin[symbt_int]->size : 4;
        if (attribute_size >= 0) {
            h.size = attribute_size;
            attribute_size = -1;
        } else if (s.options.packed_enum) {
            // Packed enums take the smallest size that holds the values: -1 to 100 needs 1 byte, 0
            // to 300 needs 2. The limits depend on whether a negative value occurs.
            if (negative) h.size = low >= -128 && high <= 127 ? 1 : low >= -32768 && high <= 32767 ? 2 : int_size;
            else h.size = uint32_t(high) <= 0xFF ? 1 : uint32_t(high) <= 0xFFFF ? 2 : int_size;
        } else {
            h.size = int_size;
        }
        // Room for at least one entry is requested, so an empty enum doesn't ask for zero bytes.
        void* body = symdb_alloc(st, std::max<size_t>(1, values.size()) * sizeof(symdb_enumerator));
        if (!values.empty()) std::memcpy(body, values.data(), values.size() * sizeof(symdb_enumerator));
        h.base = body;
        // The count shares its word with a flag that says no value is negative. The limit of 8192
        // entries keeps the count well below that bit.
        h.count = int32_t(values.size()) | (negative ? 0 : 0x2000000);
        const std::string n = tag_name("enum", name, length, tdef);
        if (!n.empty()) h.flags = stf_named;
        return store(keyed, key, h, n.empty() ? nullptr : n.c_str(), int(n.size()));
    }

    // The end of a member or method name: the first ':' outside '<' '>'
    // nesting in C++.
    const char* member_colon(const char* from) const {
        int depth = 0;
        for (const char* q = from; *q; ++q) {
            if (s.options.cpp) {
                if (*q == '<') ++depth;
                else if (*q == '>' && depth) --depth;
            }
            // For "f::" this is the first of the two colons; callers look at the next character to
            // tell a method group from a data member.
            if (*q == ':' && depth == 0) return q;
        }
        return nullptr;
    }

    const char* store_text(const char* text, size_t length, uint16_t* out_length) {
        // The whole text is copied, but the length field has 16 bits and is capped at 65535.
        const char* copy = nullptr;
        symdb_store_block(st, &copy, text, length);
        *out_length = uint16_t(std::min<size_t>(length, 0xFFFF));
        return copy;
    }

    const char* generated_name(uint16_t* out_length) {
        // The counter lives in the reader's state, so the names "@1", "@2" and so on don't repeat
        // between strings.
        const std::string g = "@" + std::to_string(++s.generated_names);
        return store_text(g.data(), g.size(), out_length);
    }

    static bool integral(const symdb_type* t) {
        // Looks through one alias, not a chain.
        if (t && t->code == symt_indirect) t = static_cast<const symdb_type*>(t->base);
        return t && (t->code == sk_signed || t->code == sk_unsigned || t->code == symt_enum);
    }

    symdb_type* structure(bool keyed, stabs_type_key key, bool is_union, const char* name, int length, bool tdef) {
        symdb_type h{};
        h.code = is_union ? symt_union : symt_struct;
        h.size = small_number();
        // Make the slot known before the members refer to it.
        if (keyed) lookup(key);
        std::vector<symdb_member> members;
        std::vector<symdb_class_extra> methods;
        int bases = 0;
        bool cplus = false, forward = false;
        int vptr_index = -1;
        symdb_type* vptr_type = nullptr;
        if (*p == '!') {
            ++p;
            // Bases come as "!count," followed for each by a virtual digit, an access digit, the
            // offset, ',', the type and ';'. They become the first entries of the member list, so
            // base b is member b.
            bases = small_number();
            expect(',');
            cplus = true;
            for (int i = 0; i < bases; ++i) {
                symdb_member m{};
                if (*p == '1') m.flags |= symmf_virtual_base;
                if (*p) ++p;
                if (*p == '0') m.flags |= symmf_private;
                else if (*p == '1') m.flags |= symmf_protected;
                if (*p) ++p;
                m.bit_offset = uint32_t(small_number());
                expect(',');
                m.type = type(nullptr, 0, false);
                expect(';');
                // A base has no name of its own and takes that of its type. If the type has none
                // yet, the entry stays unnamed and the class gets the forward flag.
                if (m.type && m.type->name_length) {
                    m.name = m.type->name;
                    m.name_length = m.type->name_length;
                } else {
                    m.name = "";
                    forward = true;
                }
                members.push_back(m);
            }
        }
        // Members.
        while (*p && *p != ';') {
            const char* colon = member_colon(p);
            if (!colon) wrong();
            // A double colon begins the method groups. The cursor is left at the name so that
            // methods_of() can read it again.
            if (colon[1] == ':') break;   // methods follow
            symdb_member m{};
            const size_t nlen = size_t(colon - p);
            if (nlen > stabs_name_max) m.name = generated_name(&m.name_length);
            else m.name = store_text(p, nlen, &m.name_length);
            if (nlen && (p[0] == '$' || p[0] == '.')) m.flags |= symmf_hidden;
            // Taken before the cursor leaves the name; the index itself is recorded further down,
            // once the member is sure to be added.
            const bool vf = nlen >= 3 && std::strncmp(p, ".vf", 3) == 0;
            p = colon + 1;
            if (*p == 'T') compiler_bug();
            if (*p == '/') {
                ++p;
                if (*p == '0') m.flags |= symmf_private;
                else if (*p == '1') m.flags |= symmf_protected;
                if (*p) ++p;
            }
            m.type = type(nullptr, 0, false);
            // "type:symbol;" is a static member: it has a linkage name instead of offset and size.
            if (*p == ':') {
                ++p;
                const char* semi = std::strchr(p, ';');
                if (!semi) wrong();
                uint16_t tl = 0;
                m.text = store_text(p, size_t(semi - p), &tl);
                m.flags |= symmf_static | symmf_symbol_name;
                forward = true;
                p = semi + 1;
            } else {
                expect(',');
                const int32_t offset = small_number();
                expect(',');
                const int32_t bits = small_number();
                expect(';');
                // Offset and size both 0 also mean a static member; its linkage name is composed
                // as "Class::member". At this point only a base list can have set cplus, since
                // methods come behind the members.
                if (offset == 0 && bits == 0 && cplus) {
                    std::string link = std::string(name ? name : "", size_t(name ? length : 0)) + "::" +
                                       std::string(m.name, m.name_length);
                    uint16_t tl = 0;
                    m.text = store_text(link.data(), link.size(), &tl);
                    m.flags |= symmf_static | symmf_symbol_name;
                    forward = true;
                } else {
                    m.bit_offset = uint32_t(offset);
                    const int32_t type_bits = 8 * size_through_aliases(m.type);
                    // An integer or enum member is a bit field if its width differs from the
                    // type's or it does not start on a byte. A 3-bit int at offset 32 gets byte =
                    // 3, while a 32-bit int there leaves it 0. The upper limit keeps the width
                    // within 8 bits.
                    if (integral(m.type) && (bits != type_bits || offset % 8 != 0) && bits > 0 && bits < 256)
                        m.byte = uint8_t(bits);
                }
            }
            // The index counts the base entries too, and is taken before the push so that it is
            // this member's position.
            if (vf) vptr_index = int(members.size());
            members.push_back(m);
            if (members.size() > stabs_member_max) wrong();
        }
        // Methods.
        if (*p && *p != ';') {
            cplus = true;
            methods_of(methods, name, length);
        }
        if (*p == ';') ++p;
        // The holder of the virtual-function-table pointer.
        if (*p == '~') {
            ++p;
            // The sign in front of '%' carries nothing that is kept.
            if (*p == '=' || *p == '+' || *p == '-') ++p;
            if (*p == '%') {
                ++p;
                vptr_type = type(nullptr, 0, false);
                if (*p == ',') {
                    ++p;
                    const char* semi = std::strchr(p, ';');
                    if (!semi) wrong();
                    const std::string vname(p, size_t(semi - p));
                    p = semi;
                    // The member is named outright here, so the whole name must match.
                    for (size_t i = 0; i < members.size(); ++i)
                        if (std::string(members[i].name, members[i].name_length) == vname) {
                            members[i].flags |= symmf_hidden;
                            vptr_index = int(i);
                        }
                } else {
                    for (size_t i = 0; i < members.size(); ++i) {
                        const std::string mn(members[i].name, members[i].name_length);
                        // Without a given name, the first member starting with "$vf" or "_vptr" is
                        // the table pointer. Its name is cut to that prefix, so "_vptr.5" shows as
                        // "_vptr".
                        const size_t cut = mn.rfind("$vf", 0) == 0 ? 3 : mn.rfind("_vptr", 0) == 0 ? 5 : 0;
                        if (!cut) continue;
                        members[i].name_length = uint16_t(cut);
                        members[i].flags |= symmf_hidden;
                        vptr_index = int(i);
                        break;
                    }
                }
                if (*p == ';') ++p;
            }
        }
        // Virtual base pointers.
        for (int b = 0; b < bases; ++b) {
            if (!(members[size_t(b)].flags & symmf_virtual_base)) continue;
            const std::string base_name(members[size_t(b)].name, members[size_t(b)].name_length);
            for (size_t i = size_t(bases); i < members.size(); ++i) {
                const std::string mn(members[i].name, members[i].name_length);
                const bool vb = mn.rfind("$vb", 0) == 0 || mn == "_vb$" + base_name;
                if (!vb) continue;
                // Renaming "$vb..." to "__P_" plus the base name also takes the member out of the
                // search: the next virtual base no longer matches it and finds its own pointer.
                const std::string renamed = mn.rfind("$vb", 0) == 0 ? "__P_" + base_name : mn;
                members[i].name = store_text(renamed.data(), renamed.size(), &members[i].name_length);
                members[i].flags |= symmf_hidden;
                // For a virtual base whose pointer is found, the offset field changes meaning: it
                // now holds the index of the member that points to the base.
                members[size_t(b)].bit_offset = uint32_t(i);
                break;
            }
        }
        if (cplus) h.flags |= stf_class;
        if (forward) h.flags |= stf_forward;
        int cfront_count = 0;
        if (s.options.cfront && !cplus) {
            // The struct value contains stf_class and so brings in a class header below; the union
            // value does not.
            h.flags |= is_union ? 0x30 : 0x38;
            for (const symdb_member& m : members)
                if (m.name_length && m.name[0] == 'P') cfront_count += 2;
        }
        const bool header = (h.flags & stf_class) != 0;
        const size_t bytes = std::max<size_t>(1, members.size()) * sizeof(symdb_member);
        // Header and members share one block, header first, and the type's base points at the
        // members. Code that wants the header steps back from there, which is valid only when
        // stf_class is set.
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
            ch->byte = uint8_t(cfront_count);
            ch->flags = s.options.cfront ? 8 : 0;
            ch->vptr_type = vptr_type;
            if (!methods.empty()) {
                ch->extras = static_cast<symdb_class_extra*>(symdb_alloc(st, methods.size() * sizeof(symdb_class_extra)));
                std::memcpy(ch->extras, methods.data(), methods.size() * sizeof(symdb_class_extra));
            }
        }
        h.base = list;
        h.count = int32_t(members.size());
        const std::string n = tag_name(header ? "class" : is_union ? "union" : "struct", name, length, tdef);
        if (!n.empty()) h.flags |= stf_named;
        return store(keyed, key, h, n.empty() ? nullptr : n.c_str(), int(n.size()));
    }

    // The method groups: "name::" overloads ';' ... ';'.
    void methods_of(std::vector<symdb_class_extra>& out, const char* class_name, int class_length) {
        bool first_group = true;
        bool constructors = false;
        while (*p && *p != ';') {
            const char* colon = member_colon(p);
            if (!colon || colon[1] != ':') wrong();
            std::string mname(p, size_t(colon - p));
            p = colon + 2;
            // Operators are shown in source form: "op$new" becomes "operator new", with a space
            // before a letter, and "op$+=" becomes "operator+=". Text from the first '.' on is
            // dropped.
            if (mname.rfind("op$", 0) == 0) {
                std::string op = mname.substr(3);
                const size_t dot = op.find('.');
                if (dot != std::string::npos) op.resize(dot);
                if (op.rfind("(unary ", 0) == 0) op = op.substr(7);
                mname = "operator" + std::string(!op.empty() && op[0] >= 'a' && op[0] <= 'z' ? " " : "") + op;
            } else if (mname.rfind("__", 0) == 0 && mname.size() > 2) {
                const std::string code = mname.substr(2);
                // The code behind "__", such as "pl", is looked up among the cfront operators; a
                // name the table doesn't know stays as it is.
                const demangle_operator* op =
                    demangle_operator_find(cfront_operator_table(), code.c_str(), int(code.size()));
                if (op) mname = "operator" + std::string(op->text, op->length);
            }
            const bool named_class = class_name && class_length > 0;
            // Only the first group is tested for constructors, by its name being equal to the
            // class name.
            if (first_group && named_class && mname == std::string(class_name, size_t(class_length))) constructors = true;
            // Overloads.
            while (*p && *p != ';') {
                // An overload is "type:text;", an access digit, an optional letter A to D that is
                // skipped, and then '*' virtual, '.' ordinary or '?' static.
                symdb_class_extra x{};
                x.type = type(nullptr, 0, false);
                expect(':');
                const char* semi = std::strchr(p, ';');
                if (!semi) wrong();
                std::string physical(p, size_t(semi - p));
                p = semi + 1;
                if (*p == '0') x.word |= symxf_private;
                else if (*p == '1') x.word |= symxf_protected;
                if (*p) ++p;
                if (*p >= 'A' && *p <= 'D') ++p;
                uint32_t index = symdb_method_no_index;
                if (*p == '*') {
                    ++p;
                    x.word |= symxf_virtual;
                    // The table index is cut to 16 bits before it is shifted into the word beside
                    // the flags. Methods that are not virtual carry the no-index value there.
                    index = uint32_t(small_number()) & 0xFFFF;
                    expect(';');
                    if (*p && *p != ';' && (is_number_start())) {
                        // The type behind the index is read for its place in the string and for
                        // definitions in it; the result is not used.
                        type(nullptr, 0, false);
                        expect(';');
                    }
                } else if (*p == '.') {
                    ++p;
                } else if (*p == '?') {
                    ++p;
                    x.word |= symxf_static;
                } else {
                    wrong();
                }
                x.word |= index << symdb_method_index_shift;
                std::string shown = mname;
                std::string linkage = physical;
                // GCC 2 strings hold only the argument part of the linkage name. For method bar of
                // class Foo with "i" it is built as "bar__3Fooi", and a constructor, which has no
                // name in front, gives "__3Fooi".
                if (s.gcc2 && named_class) {
                    const std::string cls(class_name, size_t(class_length));
                    const std::string qual = std::to_string(cls.size()) + cls;
                    // A destructor comes in the constructors' group and is known by "_$_"; its
                    // text is already the full linkage name.
                    if (constructors && physical.rfind("_$_", 0) == 0) {
                        shown = "~" + cls;
                    } else {
                        linkage = (constructors ? std::string() : mname) + "__" + qual + physical;
                    }
                }
                x.name = store_text(shown.data(), shown.size(), &x.name_length);
                x.text = store_text(linkage.data(), linkage.size(), &x.text_length);
                out.push_back(x);
                if (out.size() > stabs_member_max) wrong();
            }
            if (*p == ';') ++p;
            first_group = false;
            constructors = false;
        }
    }

    symdb_type* cross_reference(bool keyed, stabs_type_key key) {
        const char kind = *p;
        if (kind != 's' && kind != 'u' && kind != 'e') wrong();
        ++p;
        const char* colon = member_colon(p);
        if (!colon) wrong();
        const size_t nlen = size_t(colon - p);
        const std::string target(p, nlen);
        p = colon + 1;
        s.cross_references = true;
        // With no number there is no slot that a definition could fill later, so a nameless
        // placeholder is returned and the tag name is dropped.
        if (!keyed) {
            symdb_type h{};
            h.code = sk_placeholder;
            return new_record(h, nullptr, 0);
        }
        symdb_type* t = lookup(key);
        // If the number is already defined, or already a struct tag, that record stands.
        if (t->code != sk_placeholder) return t;
        if (nlen < stabs_name_max) {
            std::string shown = target;
            if (!s.options.cpp) shown = std::string(kind == 's' ? "struct " : kind == 'u' ? "union " : "enum ") + target;
            symdb_set_record_text(st, t, shown.data(), int(shown.size()));
            t->flags = uint8_t(t->flags | stf_named | stf_forward);
            // Union and enum tags stay placeholders that have a name and the forward flag. store()
            // completes these as well, and the name pass accepts them beside structs.
            if (kind == 's') t->code = symt_struct;
        }
        return t;
    }
};

}  // namespace

// The default of the state's relocate hook, so that callers need not test for one.
uint32_t stabs_no_relocation(const load_job&, uint32_t value, int) { return value; }

// Accepts "(file,number)" or a plain number, which means file 0: "(1,5)" gives 0x10005 and "5"
// gives 5. The cursor moves only on success, so a caller can still treat the text as something
// else.
bool stabs_read_type_number(load_job& job, const char*& p, stabs_type_key* key) {
    const char* q = p;
    auto decimal = [&](uint64_t* out) {
        if (*q < '0' || *q > '9') return false;
        uint64_t v = 0;
        while (*q >= '0' && *q <= '9') {
            v = v * 10 + uint64_t(*q - '0');
            // Held at the 32-bit maximum so that a very long number can't wrap round to a small
            // one and pass the limits below.
            if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
            ++q;
        }
        *out = v;
        return true;
    };
    uint64_t file = 0, number = 0;
    if (*q == '(') {
        ++q;
        if (!decimal(&file) || *q != ',') return false;
        ++q;
        if (!decimal(&number) || *q != ')') return false;
        ++q;
        // The number must fit 16 bits here, or it would run into the file part of the key.
        if (file > stabs_file_max || number > 0xFFFF) load_error(job, "#load_typeov");
    } else {
        if (!decimal(&number)) return false;
        if (number >= stabs_type_number_limit) load_error(job, "#load_typeov");
    }
    *key = stabs_type_key(file << 16 | number);
    p = q;
    return true;
}

symdb_type* stabs_lookup_type(load_job& job, stabs_type_key key) {
    // Only the tables are needed, so the parser gets an empty string. A number not seen before
    // gets its placeholder through this call too.
    type_parser t{job, job.stabs, *job.symbols, ""};
    return t.lookup(key);
}

symdb_type* stabs_parse_type(load_job& job, const char*& p, const char* name, int name_length, bool typedef_name) {
    type_parser t{job, job.stabs, *job.symbols, p};
    symdb_type* result = nullptr;
    try {
        result = t.type(name, name_length, typedef_name);
        p = t.p;
    } catch (const stabs_cut&) {
        // Moves the caller to the end of the string, so that it doesn't go on in the middle of a
        // broken type.
        p += std::strlen(p);
        return nullptr;
    }
    // A typedef "double" of 4 bytes makes the built-in double 4 bytes.
    if (result && typedef_name && name_length == 6 && std::memcmp(name, "double", 6) == 0 &&
        stabs_type_size(result) == 4) {
        // The record is shared with the program's base types, so changing it here changes the size
        // of double for them as well. The count goes to 1, as for float.
        symdb_type* d = job.stabs.builtin[symbt_double];
        if (d) {
            d->size = 4;
            d->count = 1;
        }
    }
    return result;
}

int32_t stabs_type_size(const symdb_type* t) { return size_through_aliases(t); }

symdb_type* stabs_typedef_copy(load_job& job, symdb_type* target, const char* name, int name_length) {
    // The copy is shallow: members or bounds are shared with the target. It is also a snapshot, so
    // a placeholder completed later does not update it. The link and staged bit describe the
    // target's own place and are cleared.
    symdb_type h = *target;
    h.link.next = nullptr;
    h.flags = uint8_t((h.flags & ~symtf_staged) | stf_named);
    return symdb_add_type(*job.symbols, h, name, name_length);
}

void stabs_add_language_types(load_job& job, const char* name, uint32_t language) {
    symdb_state& st = *job.symbols;
    stabs_state& s = job.stabs;
    symdb_loaded_file f{};
    f.language = language;
    f.word = s.options.fpu ? 0x21 : 0x01;
    std::strncpy(f.name, name, sizeof f.name - 1);
    const bool fresh = symdb_add_loaded_file(st, &f) == 1;
    symdb_program* prog = st.build.current;
    // A language that is already registered keeps its types, but only if this reader still holds
    // its own table of them; a reset reader makes them again.
    if (!fresh && prog && prog->base_types[symbt_int] && s.builtin[symbt_int]) return;
    auto make = [&](uint8_t code, int32_t size, int32_t count, const char* n, void* base = nullptr) {
        return dwarf_predefined_type(st, code, size, count, n, base);
    };
    symdb_type** b = s.builtin;
    b[symbt_void] = make(sk_void, 0, 0, "void");
    // Three entries share one record, so a change to one of them shows in all three.
    b[symbt_bool] = b[symbt_character] = b[symbt_char] = make(sk_signed, 1, 0, "char");
    b[symbt_short] = make(sk_signed, 2, 0, "short");
    b[symbt_int] = make(sk_signed, 4, 0, "int");
    b[symbt_long] = make(sk_signed, 4, 0, "long");
    b[symbt_long_long] = make(sk_signed, 8, 0, "long long");
    b[symbt_unsigned_char] = make(sk_unsigned, 1, 0, "unsigned char");
    b[symbt_unsigned_short] = make(sk_unsigned, 2, 0, "unsigned short");
    b[symbt_unsigned_int] = make(sk_unsigned, 4, 0, "unsigned int");
    b[symbt_unsigned_long] = make(sk_unsigned, 4, 0, "unsigned long");
    b[symbt_unsigned_long_long] = make(sk_unsigned, 8, 0, "unsigned long long");
    b[symbt_float] = make(sk_float, 4, 1, "float");
    b[symbt_double] = make(sk_float, 8, 2, "double");
    // void must exist by now, since the pointer and the function type below are based on it.
    b[symbt_pointer] = b[symbt_pointer2] = make(symt_pointer, 4, 0, "", b[symbt_void]);
    // This is what type() returns for a negative type number.
    s.function_type = make(symt_function, 0, 1, "function", b[symbt_void]);
    if (prog)
        for (int i = 0; i < symbt_count; ++i) prog->base_types[i] = b[i];
}

void stabs_resolve_cross_references(load_job& job) {
    stabs_state& s = job.stabs;
    if (!s.cross_references) return;
    symdb_state& st = *job.symbols;
    symdb_program* prog = st.build.current;
    if (!prog) return;
    std::unordered_map<std::string, symdb_type*> named;
    uint32_t counted = 0;
    // Collects defined structs and unions by name. Open tags are skipped, or they would match
    // themselves; of several definitions with one name the first in the list is kept.
    for (symdb_type* t = prog->types.head; t; t = t->link.next) {
        if (++counted % 1000 == 0) link_poll_throttled();
        if ((t->code != symt_struct && t->code != symt_union) || !t->name_length) continue;
        if (t->count == 0 && (t->flags & stf_forward)) continue;
        named.emplace(std::string(t->name, t->name_length), t);
    }
    for (symdb_type* t = prog->types.head; t; t = t->link.next) {
        if (t->code != symt_struct && t->code != symt_union && t->code != sk_placeholder) continue;
        if (!(t->flags & stf_forward) || t->count != 0 || !t->name_length) continue;
        // Cleared whether or not a definition turns up, so a tag without one ends as an empty type
        // and is not tried again.
        t->flags = uint8_t(t->flags & ~stf_forward);
        const std::string n(t->name, t->name_length);
        auto it = named.find(n);
        // In C a defined struct is listed with its prefix, so a name without one is tried again as
        // "struct name".
        if (it == named.end() && !s.options.cpp) it = named.find("struct " + n);
        if (it == named.end() || it->second == t) continue;
        const symdb_type* d = it->second;
        // The tag takes over the definition's contents but keeps its own name and link, so records
        // that point to it now see the members. The member block is shared, and the flags must
        // come along because they tell whether a class header precedes it.
        t->flags = d->flags;
        t->size = d->size;
        type_copy_count_or_second(*t, *d);
        t->base = d->base;
        t->code = d->code;
    }
}

void stabs_complete_methods(load_job& job) {
    symdb_program* prog = job.symbols->build.current;
    if (!prog) return;
    for (symdb_type* t = prog->types.head; t; t = t->link.next) {
        if (t->code == symt_struct && (t->flags & stf_class) && t->base) {
            symdb_class_header* ch = symdb_class_header_of(t);
            for (int i = 0; i < ch->extra_count && ch->extras; ++i) {
                symdb_class_extra& x = ch->extras[i];
                // Types that were placeholders during parsing are complete by now. The walk
                // through a class stops at the first overload that is resolved already, has no
                // type, or has one that is neither a method nor a function.
                if (x.resolved || !x.type) break;
                if (x.type->code == sk_method) x.resolved = x.type;
                else if (x.type->code == symt_function) x.resolved = x.type;
                else break;
            }
        }
    }
    // Aliases become copies of the first type that is not an alias.
    for (symdb_type* t = prog->types.head; t; t = t->link.next) {
        if (t->code != symt_indirect) continue;
        const symdb_type* target = static_cast<const symdb_type*>(t->base);
        // Follows up to ten further aliases. A longer chain or a ring leaves the type as an alias.
        for (int step = 0; target && target->code == symt_indirect && step < 10; ++step)
            target = static_cast<const symdb_type*>(target->base);
        if (!target || target->code == symt_indirect || target == t) continue;
        t->code = target->code;
        t->size = target->size;
        type_copy_count_or_second(*t, *target);
        t->base = target->base;
        // The copied bits include stf_class, without which the class header in front of the shared
        // members would go unnoticed. The low bits, such as stf_named, stay the alias's own.
        t->flags = uint8_t(t->flags | (target->flags & 0xF8));
        if (!t->name_length && target->name_length) {
            t->name = target->name;
            t->name_length = target->name_length;
        }
    }
    // Arrays whose element was still an alias when they were made.
    for (int pass = 0; pass < 4; ++pass) {
        // An array of arrays needs the inner size first, and the list may hold the outer one
        // earlier. For 2 rows of 3 4-byte elements one pass may find 12 and the next 24. The loop
        // ends once a pass changes nothing.
        bool changed = false;
        for (symdb_type* t = prog->types.head; t; t = t->link.next) {
            if (t->code != symt_array || t->size || !t->base) continue;
            const symdb_array_body* a = symdb_array_of(t);
            const int64_t n = int64_t(a->upper) - int64_t(a->lower) + 1;
            const int32_t element = size_through_aliases(a->element);
            // Left at 0 are arrays without a known upper bound, those whose element size is still
            // unknown, and those too large for 31 bits.
            if (n <= 0 || element <= 0 || n * element > 0x7FFFFFFF) continue;
            t->size = int32_t(n * element);
            changed = true;
        }
        if (!changed) break;
    }
}

}  // namespace ksx
