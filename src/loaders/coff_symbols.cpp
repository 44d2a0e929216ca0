// The COFF symbol pass: the 20-byte symbol-table entries become modules,
// source files, global and local symbols, scopes, functions and types,
// with the scope structure of the C_FILE, .bf/.ef and .bb/.eb entries kept
// on a scope stack; then the completion passes. Also the per-load program
// frame and the line-number pass over the sections' line entries.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/bytes.h"
#include "core/timing.h"
#include "loaders/coff_reader.h"
#include "loaders/dwarf_type_codes.h"
#include "loaders/load_frame.h"
#include "symbols/function_frame.h"
#include "symbols/demangle.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_state.h"
#include "symbols/type_names.h"
#include "symbols/type_stage.h"

namespace ksx {

namespace {

// Storage classes, read from byte 16 of an entry. handle() has a case for each of these values and
// ends the load on any other, so a newly accepted class needs both an enumerator and a case.
enum : int {
    c_auto = 1,
    c_ext = 2,
    c_stat = 3,
    c_reg = 4,
    c_extdef = 5,
    c_label = 6,
    c_mos = 8,
    c_arg = 9,
    c_strtag = 10,
    c_mou = 11,
    c_untag = 12,
    c_tpdef = 13,
    c_entag = 15,
    c_moe = 16,
    c_regparm = 17,
    c_field = 18,
    c_block = 100,
    c_fcn = 101,
    c_eos = 102,
    c_file = 103,
    c_alias = 105,
    c_global114 = 114,
};

// The argument forms are the plain forms with loc_parameter added: 0x24 | 0x80 = 0xA4 and 0x14 |
// 0x80 = 0x94. order_parameters() tests the 0x80 bit, and validity_ranges() picks register and
// frame variables by the bits 0x10 and 0x20, so the values must keep these bits apart.
enum : uint8_t {
    loc_frame = 0x24,
    loc_register = 0x14,
    loc_argument = 0xA4,
    loc_register_argument = 0x94,
    loc_parameter = 0x80,
};

// Type records waiting for their definition carry this loader word.
constexpr uint32_t incomplete_tag = 0xC0FF;
constexpr uint32_t entry_size = 20;
// Checked before the slot table is allocated, so a damaged header cannot ask for an arbitrarily
// large table; the bound is 2^24 entries.
constexpr int64_t symbol_count_max = 16777216;
constexpr size_t name_max = 4085;
constexpr uint32_t frame_register = 1;   // frame offsets are taken from r1

// One symbol entry with its auxiliary entry, filled by read_entry(). The index counts auxiliary
// entries too, so it is a direct position in s.slots. The value already carries the displacement
// of its section, and aux is all zero when has_aux is false.
struct entry {
    uint8_t raw[20];
    uint8_t aux[20];
    bool has_aux = false;
    uint32_t index = 0;
    std::string name;
    uint32_t value = 0;
    int16_t section = 0;
    uint16_t type = 0;
    uint8_t sclass = 0;
};

// The working view of one call of coff_symbol_pass. It holds only references and is built anew in
// each call, so whatever must outlive a time slice belongs in coff_state and not here.
struct pass {
    load_job& job;
    coff_state& s;
    symdb_state& st;
    const coff_options& opt;

    uint16_t u16(const uint8_t* p) const { return coff_u16(job, p); }
    uint32_t u32(const uint8_t* p) const { return coff_u32(job, p); }

    // bad() does not return: it ends the load. warn() returns, and its callers then skip the entry
    // or carry on.
    [[noreturn]] void bad() { load_error_wrong_item(job); }
    void warn() { load_warn_wrong_item(job); }

    // --- names ------------------------------------------------------------------------------------

    const char* table_name(uint32_t offset) {
        // The offset must lie inside the table proper. The extra NUL kept behind the table stops
        // strlen even when the last string has no terminator of its own.
        if (offset >= s.string_length) bad();
        const char* n = s.strings.data() + offset;
        if (std::strlen(n) > name_max) bad();
        return n;
    }
    std::string entry_name(const uint8_t* e) {
        // Four zero bytes mean that the name is in the string table, at the offset held in bytes 4
        // to 7. Otherwise the name is stored in place, and strnlen is needed because a name of
        // exactly eight characters has no terminator.
        if (e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0) return table_name(u32(e + 4));
        return std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 8));
    }
    // One leading '_' dropped unless the name begins with "__".
    static std::string member_name(const std::string& n) {
        if (n.size() > 1 && n[0] == '_' && n[1] != '_') return n.substr(1);
        return n;
    }
    // Unlike member_name() this drops the underscore even before a second one: "__x" becomes "_x"
    // here and stays "__x" there.
    static std::string local_name(const std::string& n) { return !n.empty() && n[0] == '_' ? n.substr(1) : n; }

    // --- scopes -----------------------------------------------------------------------------------

    coff_scope& top() { return s.scopes.back(); }
    symdb_header* scope() { return top().record; }
    // The depth limit bounds the stack when the input opens scopes without closing them; entry
    // number 101 ends the load.
    void push(symdb_header* record, int kind) {
        if (int(s.scopes.size()) >= coff_scope_max) bad();
        s.scopes.push_back({record, kind});
    }
    // Searches the whole stack, not just the top, so a symbol in a nested block still counts as
    // being inside the function.
    bool inside_function() const {
        for (const coff_scope& c : s.scopes)
            if (c.kind == coff_scope_function) return true;
        return false;
    }
    coff_function* open_function() {
        for (auto it = s.scopes.rbegin(); it != s.scopes.rend(); ++it)
            if (it->kind == coff_scope_function)
                for (coff_function& f : s.functions)
                    if (f.symbol == static_cast<symdb_symbol*>(it->record)) return &f;
        return nullptr;
    }

    // --- types -----------------------------------------------------------------------------------

    symdb_type* new_type(const symdb_type& h, const std::string& name = std::string()) {
        return name.empty() ? symdb_add_type_empty(st, h) : symdb_add_type(st, h, name.c_str(), int(name.size()));
    }
    // Size in bytes, 0 when unknown. Arrays are computed from their bounds rather than from the
    // stored size: bounds 0 to 9 over a 4-byte element give (9 - 0 + 1) * 4 = 40.
    static int32_t size_of(const symdb_type* t) {
        for (int depth = 0; t && depth < 32; ++depth) {
            if (t->code == symt_array) {
                const symdb_array_body* a = symdb_array_of(t);
                return a ? int32_t(int64_t(a->upper - a->lower + 1) * size_of(a->element)) : 0;
            }
            // Only an indirect record without a size of its own passes the question on to its
            // base. The 32 steps end the walk when such records form a loop, and the result is
            // then 0.
            if (t->size || t->code != symt_indirect) return t->size;
            t = static_cast<const symdb_type*>(t->base);
        }
        return 0;
    }
    // Makes the placeholder for a struct, union or enum whose contents are not known yet. Types
    // and symbols may point to it at once, because end_definition() later fills this same record
    // instead of replacing it. Its base points to one zeroed member and is therefore not null in
    // the meantime.
    symdb_type* tag_record(int code) {
        symdb_type h{};
        h.code = uint8_t(code);
        h.loader_word = incomplete_tag;
        h.base = symdb_alloc(st, sizeof(symdb_member));
        std::memset(h.base, 0, sizeof(symdb_member));
        if (code == symt_enum) h.size = 4;
        return new_type(h);
    }
    // A completed tag is known by its code, a waiting one by the loader word as well.
    static bool is_tag(const symdb_type* t) {
        return t && (t->code == symt_struct || t->code == symt_union || t->code == symt_enum ||
                     t->loader_word == incomplete_tag);
    }

    // The type of an entry; false when the entry is to be skipped.
    bool decode_type(const entry& e, symdb_type** out) {
        // The low four bits select the base type; above them follow six 2-bit derivation groups.
        // Bases 8, 9 and 10 are struct, union and enum and go through the slot table, base 11
        // leaves the type null, and the others come from s.base.
        const int base = e.type & 0xF;
        symdb_type* t = nullptr;
        bool tagged = false;
        if (base == 8 || base == 9 || base == 10) {
            tagged = true;
            const int code = base == 8 ? symt_struct : base == 9 ? symt_union : symt_enum;
            // Without a tag index the entry stands for its own tag. With one, the slot of the
            // named tag is used, so all references to a tag share one record even when they come
            // before its definition.
            uint32_t slot = e.index;
            if (e.has_aux) {
                uint32_t tag = u32(e.aux);
                // With this option an index that is out of range in the file's byte order is read
                // again as little-endian. The range check below still applies to the result.
                if (opt.mri_bugfix && tag != 0xFFFFFFFFu && tag >= s.symbol_count) tag = get_u32le(e.aux);
                if (tag != 0 && tag != 0xFFFFFFFFu) {
                    // The index is used on s.slots next, so an impossible one must stop here. The
                    // caller drops the whole entry, and the load goes on after the warning.
                    if (tag >= s.symbol_count) {
                        warn();
                        return false;
                    }
                    slot = tag;
                }
            }
            coff_slot& c = s.slots[slot];
            // A slot that holds nothing, or a type that is not a tag, gets a fresh placeholder. An
            // existing tag record is kept because other types may already point to it.
            if (!c.type || !is_tag(c.type)) c.type = tag_record(code);
            t = c.type;
            // Only an entry standing for its own tag sets the size. A mere reference leaves the
            // size of the shared record alone.
            if (slot == e.index && e.has_aux) t->size = int32_t(u32(e.aux + 8));
        } else if (base != 11) {
            t = s.base[base];
        }
        // Derivations, innermost first; array dimensions outermost first.
        int groups = 0;
        // Finds the highest group in use, so the loops below can start at the innermost
        // derivation; empty groups in between are skipped there.
        for (int g = 0; g < 6; ++g)
            if ((e.type >> (4 + 2 * g)) & 3) groups = g + 1;
        // Counts, for each group, the array groups before it, which is the index of its dimension
        // in the auxiliary entry. For type 0x1F4 (array, array, pointer, int) with dimensions 2
        // and 3, the loop below builds int *, then the array of 3 with 12 bytes using index 1,
        // then the array of 2 with 24 bytes using index 0.
        int arrays_outside[6] = {};
        for (int g = 0, n = 0; g < groups; ++g) {
            arrays_outside[g] = n;
            if (((e.type >> (4 + 2 * g)) & 3) == 3) ++n;
        }
        for (int g = groups - 1; g >= 0; --g) {
            const int d = (e.type >> (4 + 2 * g)) & 3;
            if (d == 0) continue;
            // Base 11, or a base number without a type, becomes int as soon as something is
            // derived from it. Without a derivation the caller receives null.
            if (!t) t = s.base[4];
            if (d == 1) {
                // The first pointer to a plain base type reuses the predefined record, which saves
                // a new type for every "int *". A pointer to a tag, or to something already
                // derived, needs a record of its own.
                if (!tagged && t == s.base[base] && g == groups - 1 && s.pointer_to[base]) {
                    t = s.pointer_to[base];
                } else {
                    symdb_type h{};
                    h.code = symt_pointer;
                    h.size = 4;
                    h.base = t;
                    t = new_type(h);
                }
            } else if (d == 2) {
                symdb_type h{};
                h.code = symt_function;
                h.base = t;
                t = new_type(h);
            } else {
                const int k = arrays_outside[g];
                // The auxiliary entry has room for three dimensions, in bytes 8 to 19. A further
                // dimension, or an entry without an auxiliary one, counts as 0 elements.
                const uint32_t dim = e.has_aux && k < 3 ? u32(e.aux + 8 + 4 * k) : 0;
                auto* body = static_cast<symdb_array_body*>(symdb_alloc(st, sizeof(symdb_array_body)));
                std::memset(body, 0, sizeof *body);
                body->lower = 0;
                // The upper bound is inclusive: 10 elements give 9, and 0 elements give -1, which
                // size_of() turns back into a count of 0.
                body->upper = int32_t(dim) - 1;
                body->element = t;
                symdb_type h{};
                h.code = symt_array;
                h.base = body;
                h.size = int32_t(int64_t(dim) * size_of(t));
                t = new_type(h);
            }
        }
        *out = t;
        return true;
    }

    // --- symbols ---------------------------------------------------------------------------------

    uint32_t class_of_section(int16_t section) const {
        // Only positive section numbers index the section table. Section -1 is marked absolute in
        // the data class, and everything else that is not code is plain data.
        if (section > 0 && uint32_t(section) < s.sections.size() && s.sections[size_t(section)].code)
            return job.classes.program;
        if (section == -1) return job.classes.data | acc_absolute;
        return job.classes.data;
    }
    // Section numbers of zero and below have no displacement, so their values stay as read. The
    // addition is unsigned and wraps, which lets a negative displacement move an address down.
    uint32_t relocated(uint32_t value, int16_t section) const {
        if (s.relocating && section > 0 && uint32_t(section) < s.sections.size())
            return value + uint32_t(s.sections[size_t(section)].displacement);
        return value;
    }

    // The anchors are kept in a deque because slots, functions and the line pass hold pointers to
    // them; a vector would move them as it grows. A position past the table is not registered, yet
    // the caller still gets a usable anchor.
    coff_line_anchor* new_anchor(uint32_t at) {
        s.anchors.emplace_back();
        coff_line_anchor* a = &s.anchors.back();
        if (at < s.slots.size()) s.slots[at].anchor = a;
        return a;
    }

    // Enters a function, a label (no type) or a variable. External symbols hang under the module
    // "Global", static ones under the innermost open scope. The addresses in the entry are already
    // relocated.
    void global_symbol(const entry& e, symdb_type* type, bool is_static) {
        const uint32_t cls = class_of_section(e.section);
        const bool global = !is_static;
        symdb_header* parent = global ? static_cast<symdb_header*>(s.global_module) : scope();
        const uint8_t flags = global ? (symf_global | symf_memory) : (symf_static | symf_memory);
        if (type && type->code == symt_function) {
            symdb_symbol h{};
            h.kind = symk_function;
            h.flags = flags;
            h.start = e.value;
            // Ends are inclusive: start 0x1000 with size 0x40 gives 0x103F. Without an auxiliary
            // entry, or with size 0, the end is start - 1, which scope_entry() takes as "length
            // unknown" and replaces at the .ef entry.
            h.end = e.has_aux ? e.value + u32(e.aux + 4) - 1 : e.value - 1;
            h.access_class = cls;
            h.parent = parent;
            h.type = type;
            // The unwinder starts from no saved registers, with R0 and R3-R12 unknown after unwinding.
            function_frame frame{};
            // 8185 is 0x1FF9, that is bit 0 and bits 3 to 12, one bit for each register named
            // above.
            frame.words[ffw_clear_mask] = 8185;
            frame.words[ffw_flags] = 512;
            h.location1 = symdb_add_function_frame(st, frame);
            symdb_symbol* f = symdb_add_symbol(st, h, e.name.c_str(), int(e.name.size()));
            // s.pending and the functions' later users keep pointers into this container, which a
            // deque leaves valid when it grows at its end.
            s.functions.push_back(coff_function{f, nullptr, nullptr});
            coff_function* fn = &s.functions.back();
            if (e.has_aux) {
                // The anchor goes into the slot of the auxiliary entry, which holds no type of its
                // own. The line pass looks it up there as symbol index + 1.
                coff_line_anchor* a = new_anchor(e.index + 1);
                a->name = f->name;
                a->start = e.value;
                a->source = s.current_source;
                fn->anchor = a;
                // From here on the next .bf and .ef entries belong to this function. A function
                // without an auxiliary entry does not become pending.
                s.pending = fn;
            }
            s.file_low = std::min(s.file_low, e.value);
            s.file_function_seen = true;
            return;
        }
        // Symbols of section -2 and absolute symbols of value 0 are entered neither as labels nor
        // as variables. Functions have already returned above and are not subject to this.
        if (e.section == -2 || (e.section == -1 && e.value == 0)) return;
        symdb_symbol h{};
        h.start = e.value;
        h.access_class = cls;
        h.parent = parent;
        h.flags = flags;
        if (!type) {
            if (!e.name.empty() && e.name[0] == '.' && !opt.any_symbols) return;
            h.kind = symk_label;
            h.end = e.value - 1;
        } else {
            h.kind = symk_variable;
            h.type = type;
            // A type of unknown size gives end = start - 1, the same empty range that labels have.
            h.end = e.value + uint32_t(size_of(type)) - 1;
        }
        // A static inside a function goes into both lists, so it is found by address among the
        // statics and by name in its scope. This branch returns before the test for value 0 below,
        // so such a static is entered even at address 0.
        if (is_static && inside_function()) {
            const std::string n = local_name(e.name);
            symdb_add_symbol(st, h, n.c_str(), int(n.size()));
            symdb_add_local_symbol(st, h, n.c_str(), int(n.size()));
            return;
        }
        // Value 0 is dropped by default; the any_symbols option keeps it.
        if (e.value != 0 || opt.any_symbols) symdb_add_symbol(st, h, e.name.c_str(), int(e.name.size()));
    }

    // Serves automatic, register and argument entries alike; the location flags tell them apart.
    // Outside a function there is no scope to hold a local, so the entry is dropped.
    void local_variable(const entry& e, symdb_type* type, uint8_t location) {
        if (!type || !inside_function()) return;
        symdb_symbol h{};
        h.kind = symk_variable;
        h.flags = location;
        h.type = type;
        h.parent = scope();
        if (location & symf_register) {
            // A start above 31 is no general register number, and all such values collapse to 32:
            // 5 stays 5, 40 becomes 32.
            const uint32_t r = e.value > 31 ? 32 : e.value;
            h.start = h.end = r;
            h.access_class = 0;
        } else {
            // For frame variables start and end are offsets, not addresses, and the access class
            // names the register they are added to. An int at offset 8 covers 8 to 11.
            h.start = e.value;
            h.end = e.value + uint32_t(size_of(type)) - 1;
            h.access_class = frame_register;
        }
        const std::string n = local_name(e.name);
        symdb_add_local_symbol(st, h, n.c_str(), int(n.size()));
    }

    void label(const entry& e) {
        const std::string& n = e.name;
        const size_t len = n.size();
        if (!opt.any_symbols) {
            // Filters names by the position of a dot near the end. Dropped are "foo.", "L.5" and
            // "L.12", "a.o", and names with a three- or four-letter suffix such as "x.abc" and
            // "x.text". "main.c" passes, as no test covers a one-letter suffix other than "o".
            if (len > 2) {
                const char last = n[len - 1];
                if (last == '.') return;
                if (last >= '0' && last <= '9' && (n[len - 2] == '.' || n[len - 3] == '.')) return;
                if (last == 'o' && n[len - 2] == '.') return;
                if ((len >= 4 && n[len - 4] == '.') || (len >= 5 && n[len - 5] == '.')) return;
            }
            // This test stands outside the length check so that short names such as ".a" are
            // dropped too.
            if (len && n[0] == '.') return;
        }
        if (e.value == 0 && !opt.any_symbols) return;
        symdb_symbol h{};
        h.kind = symk_label;
        h.flags = inside_function() ? (symf_local | symf_memory) : (symf_static | symf_memory);
        h.start = e.value;
        h.end = e.value - 1;
        h.access_class = class_of_section(e.section);
        h.parent = scope();
        symdb_add_symbol(st, h, n.c_str(), int(n.size()));
    }

    // --- definitions -----------------------------------------------------------------------------

    void tag(const entry& e) {
        entry t = e;
        // When the entry has no usable base type, its storage class supplies one, so decode_type()
        // always has a struct, union or enum to look up or create.
        if ((t.type & 0xF) == 0 || (t.type & 0xF) == 11 || t.type == 0)
            t.type = e.sclass == c_strtag ? 8 : e.sclass == c_untag ? 9 : 10;
        symdb_type* type = nullptr;
        if (!decode_type(t, &type) || !type) return;
        std::string n = member_name(e.name);
        const char* prefix = e.sclass == c_strtag ? "struct" : e.sclass == c_untag ? "union" : "enum";
        bool named = true;
        const size_t dot = n.find('.');
        // An empty name or one beginning with '.' means an unnamed tag. The record then carries
        // only the keyword as its text, and the cleared flag keeps "struct" from counting as a
        // real name.
        if (n.empty() || n[0] == '.') {
            n = prefix;
            named = false;
        } else if (dot != std::string::npos && dot + 1 < n.size() &&
                   n.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
            // A name followed by a dot and digits loses the number: "point.3" becomes "struct
            // point", or just "point" with a C++ option. A suffix with any other character leaves
            // the name as it is.
            n = opt.cplus() ? n.substr(0, dot) : std::string(prefix) + " " + n.substr(0, dot);
        }
        symdb_set_record_text(st, type, n.c_str(), int(n.size()));
        if (named) type->flags |= symtf_named;
        else type->flags &= uint8_t(~symtf_named);
        // decode_type() sets the size only when the entry names no other tag; for an enum the size
        // of the auxiliary entry counts in either case.
        if (e.sclass == c_entag && e.has_aux) type->size = int32_t(u32(e.aux + 8));
        s.definition = type;
        s.definition_kind = e.sclass == c_strtag ? symt_struct : e.sclass == c_untag ? symt_union : symt_enum;
        s.members.clear();
        s.enumerators.clear();
    }

    // Offsets are in bits for both kinds of caller: plain members pass 8 * value, bit fields pass
    // their value directly. Width 0 marks a member that is not a bit field.
    void add_member(const entry& e, symdb_type* type, uint32_t bit_offset, int width) {
        symdb_member m{};
        const std::string n = member_name(e.name);
        const char* copy = nullptr;
        symdb_store_block(st, &copy, n.data(), n.size());
        m.name = copy;
        m.name_length = uint16_t(std::min<size_t>(n.size(), 0xFFFF));
        // A member whose entry has no type gets the unknown type, so that later walks over the
        // members find a record here.
        m.type = type ? type : s.unknown;
        m.bit_offset = bit_offset;
        // The sign of the width carries the bit order: a 5-bit field is stored as 5 for big-endian
        // files and as -5, that is 251 in the byte, for little-endian ones.
        if (width) m.byte = uint8_t(s.big_endian ? width : -width);
        const size_t at = s.members.size();
        s.members.resize(at + sizeof m);
        std::memcpy(s.members.data() + at, &m, sizeof m);
    }

    // Closes the open definition by filling the placeholder in place, so pointers taken to it
    // earlier now see the complete type. Without an open definition it does nothing.
    void end_definition() {
        symdb_type* t = s.definition;
        if (!t) return;
        if (s.definition_kind == symt_enum) {
            const size_t n = s.enumerators.size() / sizeof(symdb_enumerator);
            // At least one element is allocated, so an empty enum still has a valid base pointer
            // beside its count of 0. The member block below follows the same rule.
            void* body = symdb_alloc(st, std::max<size_t>(s.enumerators.size(), sizeof(symdb_enumerator)));
            if (n) std::memcpy(body, s.enumerators.data(), s.enumerators.size());
            t->base = body;
            t->count = int32_t(n);
        } else {
            const size_t n = s.members.size() / sizeof(symdb_member);
            const bool header = opt.cfront && s.definition_kind == symt_struct;
            const size_t bytes = std::max<size_t>(s.members.size(), sizeof(symdb_member));
            // For a cfront struct one block holds the class header and the members directly behind
            // it. Unions and all other dialects have the members alone.
            char* block = static_cast<char*>(symdb_alloc(st, bytes + (header ? sizeof(symdb_class_header) : 0)));
            auto* members = reinterpret_cast<symdb_member*>(block + (header ? sizeof(symdb_class_header) : 0));
            std::memset(members, 0, bytes);
            if (n) std::memcpy(members, s.members.data(), s.members.size());
            if (opt.cfront) t->flags |= 0x30;
            if (header) {
                auto* ch = reinterpret_cast<symdb_class_header*>(block);
                *ch = symdb_class_header{};
                int16_t p = 0;
                for (size_t i = 0; i < n; ++i)
                    if (members[i].name_length && members[i].name[0] == 'P') ++p;
                ch->flags = symcf_qualified_forms;
                ch->base_count = 0;
                ch->byte = uint8_t(p);
                ch->vptr_index = -1;
                t->flags |= symtf_class_header;
            }
            // The base points to the members and not to the start of the block; symtf_class_header
            // is what tells that a header lies in front of them.
            t->base = members;
            t->count = int32_t(n);
        }
        t->code = uint8_t(s.definition_kind);
        // Clearing the loader word ends the placeholder state, and from now on pack_merge() may
        // compare and merge this type.
        t->loader_word = 0;
        s.definition = nullptr;
        s.members.clear();
        s.enumerators.clear();
    }

    // --- scopes of functions and blocks ---------------------------------------------------------

    // The locals behind a closed scope: its parameters first, in order.
    void order_parameters(symdb_header* scope_record) {
        symdb_program* p = st.build.current;
        if (!p || !scope_record) return;
        // Blocks and bodies are local records themselves: what follows one
        // in the list are its locals and those of the scopes inside it.
        symdb_header* at = scope_record;
        std::vector<symdb_header*> params, others;
        for (symdb_header* l = at->next; l; l = l->next)
            ((l->flags & loc_parameter) && l->parent == scope_record ? params : others).push_back(l);
        if (params.empty()) return;
        symdb_header* prev = at;
        for (symdb_header* l : params) {
            prev->next = l;
            prev = l;
        }
        for (symdb_header* l : others) {
            prev->next = l;
            prev = l;
        }
        prev->next = nullptr;
        // The last record may have changed, and new locals are appended at the tail; a stale tail
        // would cut off the records behind it.
        p->locals.tail = static_cast<symdb_symbol*>(prev);
    }

    void after_scope_close(uint32_t end, symdb_header* closed) {
        s.file_high = std::max(s.file_high, end);
        order_parameters(closed);
    }

    // The range is empty (end = start - 1) until the closing entry sets the end. The record has no
    // name and lives in the list of locals, where its own locals follow it.
    symdb_symbol* block_record(uint32_t start, symdb_header* parent) {
        symdb_symbol h{};
        h.kind = symk_block;
        h.flags = symf_global | symf_memory;
        h.start = start;
        h.end = start - 1;
        h.access_class = job.classes.program;
        h.parent = parent;
        return symdb_add_local_symbol(st, h, "", 0);
    }

    // Handles .bb/.eb for blocks and .bf/.ef for function bodies. The second letter of the name,
    // 'b' or 'e', decides between opening and closing.
    void scope_entry(const entry& e) {
        const bool opens = e.name.size() > 1 && e.name[1] == 'b';
        if (e.sclass == c_block) {
            if (opens) {
                symdb_symbol* b = block_record(e.value, scope());
                push(b, coff_scope_block);
                return;
            }
            // A closing entry without an open block is only skipped with a warning, because the
            // stack is still in a known state. Popping here would remove a function or file scope.
            if (top().kind != coff_scope_block) {
                warn();
                return;
            }
            symdb_header* b = scope();
            // The value is the first address after the block, while stored ends are inclusive.
            b->end = e.value - 1;
            s.scopes.pop_back();
            after_scope_close(e.value, b);
            return;
        }
        // .bf / .ef
        if (opens) {
            coff_function* f = s.pending;
            if (!f) return;
            // A body that is already set means a second .bf for the same function, and the load
            // ends here.
            if (f->body) load_error_inconsistent(job);
            // Two scopes are pushed, the function and then its body, and .ef must pop them in
            // reverse. The function scope is what inside_function() looks for; the body becomes
            // the parent of the locals.
            push(f->symbol, coff_scope_function);
            if (f->anchor) {
                if (e.has_aux) f->anchor->line_base = int32_t(u16(e.aux + 6));
                // The first line record of the function normally starts at the .bf address. With
                // function_line it keeps the function's own start, which global_symbol() stored.
                if (!opt.function_line) f->anchor->start = e.value;
                f->anchor->source = s.current_source;
                // The slot after .bf shares the function's anchor, so a line entry may name either
                // the function or its .bf entry.
                if (e.index + 1 < s.slots.size()) s.slots[e.index + 1].anchor = f->anchor;
            }
            f->body = block_record(e.value, f->symbol);
            f->symbol->location2 = 0;
            push(f->body, coff_scope_body);
            return;
        }
        if (!s.pending) return;
        bool warned = false;
        int steps = 0;
        // Blocks left open at .ef are closed at the end of the function. Up to three are accepted,
        // with one warning for all of them; a fourth ends the load.
        while (top().kind == coff_scope_block) {
            if (++steps >= 4 || s.scopes.size() <= 1) load_error_inconsistent(job);
            if (!warned) {
                warn();
                warned = true;
            }
            symdb_header* b = scope();
            b->end = e.value - 1;
            s.scopes.pop_back();
        }
        if (top().kind != coff_scope_body) load_error_inconsistent(job);
        symdb_header* body = scope();
        body->end = e.value - 1;
        s.scopes.pop_back();
        if (top().kind != coff_scope_function) load_error_inconsistent(job);
        auto* fsym = static_cast<symdb_symbol*>(scope());
        s.scopes.pop_back();
        // Applies only when the length was unknown. With .ef at 0x1040 the body ends at 0x103F and
        // the function at 0x1043, so one more 4-byte instruction belongs to the function.
        if (fsym->end + 1 == fsym->start) fsym->end = body->end + 4;
        s.pending = nullptr;
        after_scope_close(e.value, body);
        // The function may reach past its .ef address, and the module's range must cover it.
        s.file_high = std::max(s.file_high, fsym->end);
    }

    // --- files -----------------------------------------------------------------------------------

    void close_file_scope(uint32_t index) {
        // Runs at each C_FILE entry handled and once more in completion(). The module takes its
        // range only if a function was seen, else it keeps the range it had. If another kind of
        // scope is on top it is left there, and completion() rejects a stack that still holds more
        // than the program.
        if (top().kind == coff_scope_file) {
            auto* m = static_cast<symdb_module*>(scope());
            s.scopes.pop_back();
            if (s.file_function_seen) {
                m->start = s.file_low;
                m->end = s.file_high;
            }
        }
        s.file_low = 0xFFFFFFFFu;
        s.file_high = 0;
        s.file_function_seen = false;
        if (opt.pack) {
            // The merge covers the types since the previous mark, so it must come before the mark
            // is moved on.
            pack_merge(index);
            pack_mark(index);
        }
    }

    // The name is stored in place, up to 20 characters, when its first byte is not zero. Otherwise
    // it is in the string table, with the offset taken from bytes 4 to 7 or, if that is zero, from
    // bytes 16 to 19.
    std::string file_name(const entry& e) {
        if (!e.has_aux) return std::string();
        if (e.aux[0] != 0) return std::string(reinterpret_cast<const char*>(e.aux), strnlen(reinterpret_cast<const char*>(e.aux), 20));
        uint32_t offset = u32(e.aux + 4);
        if (offset == 0) offset = u32(e.aux + 16);
        return table_name(offset);
    }

    void file(const entry& e) {
        close_file_scope(e.index);
        const std::string name = file_name(e);
        // Without a usable name no file scope is opened, and static symbols that follow hang under
        // the scope below it.
        if (name.empty() || name.size() >= 512) return;
        const size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        symdb_select_loaded_file(st, extension == "asm" || extension == "s" ? s.asm_language : s.default_language);
        symdb_module* m = nullptr;
        // With DWARF data in the file a module may already exist under its name without extension,
        // so "src/main.c" is first looked up as "src/main". Reusing it avoids a second module for
        // the same source.
        if (s.info.present && s.info.size) {
            const std::string cut = dot == std::string::npos ? name : name.substr(0, dot);
            m = symdb_find_module(st, cut.c_str(), int(cut.size()));
        }
        if (!m) m = symdb_find_module(st, name.c_str(), int(name.size()));
        if (!m) {
            symdb_module h{};
            h.kind = symk_module;
            h.flags = symf_global | symf_memory;
            // An inverted range marks a module without code; close_file_scope() replaces it once
            // functions have been seen.
            h.start = 0xFFFFFFFFu;
            h.end = 0;
            h.access_class = job.classes.program;
            h.parent = st.build.current;
            m = symdb_add_module(st, h, name.c_str(), int(name.size()));
        }
        coff_line_anchor* a = new_anchor(e.index + 1);
        // A set module marks this as a file anchor. The line pass then only switches the source
        // file and makes no line record for it.
        a->module = m;
        push(m, coff_scope_file);
        // Its source file.
        symdb_source_file* src = nullptr;
        // Sources are matched by their full path, so two files of the same name in different
        // directories stay apart.
        for (symdb_source_file* f = st.build.current ? st.build.current->sources.head : nullptr; f;
             f = static_cast<symdb_source_file*>(f->next))
            if (name == f->path) {
                src = f;
                break;
            }
        if (!src) {
            const size_t slash = name.find_last_of("/\\");
            const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
            symdb_header h{};
            h.kind = symk_source_file;
            h.access_class = job.classes.program;
            h.parent = m;
            src = symdb_find_or_add_source_file(st, h, base.c_str(), name.c_str());
        }
        a->source = src;
        a->name = m->name;
        s.current_source = src;
        if (!s.first_source) s.first_source = src;
    }

    // --- packing ---------------------------------------------------------------------------------

    void pack_mark(uint32_t index) {
        symdb_program* p = st.build.current;
        s.pack_index = index;
        s.pack_types = p ? p->types.tail : nullptr;
        s.pack_globals = p ? p->globals.tail : nullptr;
        s.pack_locals = p ? p->locals.tail : nullptr;
        s.pack_functions = p ? p->functions.tail : nullptr;
    }

    // Types built since the mark that equal an earlier one leave the type
    // list; every reference to them is redirected to the survivor.
    void pack_merge(uint32_t count) {
        symdb_program* p = st.build.current;
        if (!p || !st.load_tables.type_hash.slots) return;
        // The new records are first copied into a vector, since the links are rewritten further
        // down.
        symdb_type* first = s.pack_types ? s.pack_types->link.next : p->types.head;
        std::unordered_map<const symdb_type*, symdb_type*> merged;
        std::vector<symdb_type*> fresh;
        for (symdb_type* t = first; t; t = t->link.next) fresh.push_back(t);
        for (symdb_type* t : fresh) {
            // A type still waiting for its definition cannot be compared by content and stays as
            // it is.
            if (t->loader_word == incomplete_tag) continue;
            symdb_type* e = type_hash_find(st, t);
            // When the search finds no equal type, the free slot it left behind takes this one, so
            // later types can merge into it.
            if (e && e != t) merged.emplace(t, e);
            else if (!e && st.load_tables.type_hash.free_slot >= 0)
                st.load_tables.type_hash.slots[st.load_tables.type_hash.free_slot] = t;
        }
        if (merged.empty()) return;
        auto map = [&](symdb_type* t) {
            auto it = merged.find(t);
            return it == merged.end() ? t : it->second;
        };
        // The list without the merged records.
        symdb_type* prev = s.pack_types;
        uint32_t removed = 0;
        for (symdb_type* t : fresh) {
            if (merged.count(t)) {
                ++removed;
                continue;
            }
            if (prev) prev->link.next = t;
            else p->types.head = t;
            prev = t;
        }
        if (prev) prev->link.next = nullptr;
        else p->types.head = nullptr;
        // The tail may have been a merged record; the next type would then be appended to a record
        // outside the list.
        p->types.tail = prev;
        p->types.count -= removed;
        for (symdb_type* t : fresh) {
            if (merged.count(t)) continue;
            // Only these codes hold references to other types that have to be redirected.
            switch (t->code) {
            case symt_pointer: case symt_function: t->base = map(static_cast<symdb_type*>(t->base)); break;
            case symt_array: symdb_array_of(t)->element = map(symdb_array_of(t)->element); break;
            case symt_struct: case symt_union:
                for (int32_t i = 0; i < t->count; ++i) symdb_members_of(t)[i].type = map(symdb_members_of(t)[i].type);
                break;
            default: break;
            }
        }
        // The slots must follow as well, because later entries still refer to tags by their symbol
        // index.
        for (uint32_t i = s.pack_index; i < count && i < s.slots.size(); ++i)
            if (s.slots[i].type) s.slots[i].type = map(s.slots[i].type);
        auto symbols = [&](symdb_header* mark, symdb_header* head) {
            // Only functions and variables have a type to redirect, and records of the minimal
            // form are passed over before the cast.
            for (symdb_header* h = mark ? mark->next : head; h; h = h->next)
                if ((h->kind == symk_function || h->kind == symk_variable) && h->form != symform_minimal)
                    static_cast<symdb_symbol*>(h)->type = map(static_cast<symdb_symbol*>(h)->type);
        };
        symbols(s.pack_globals, p->globals.head);
        symbols(s.pack_locals, p->locals.head);
        symbols(s.pack_functions, p->functions.head);
    }

    // --- one entry ---------------------------------------------------------------------------------

    void handle(entry& e) {
        symdb_type* type = nullptr;
        if (e.type != 0) {
            if (!decode_type(e, &type)) return;
        }
        if (e.type == 0) type = nullptr;
        // An occupied slot is kept: an earlier forward reference may have put a tag record there
        // that other types already use.
        if (type && e.index < s.slots.size() && !s.slots[e.index].type) s.slots[e.index].type = type;
        const bool defining = s.definition != nullptr;
        switch (e.sclass) {
        case c_auto: local_variable(e, type, loc_frame); break;
        case c_ext: global_symbol(e, type, false); break;
        case c_stat: global_symbol(e, type, true); break;
        case c_reg: local_variable(e, type, loc_register); break;
        case c_extdef: break;
        case c_label: label(e); break;
        case c_mos:
        case c_mou:
            if (defining) add_member(e, type, 8 * e.value, 0);
            break;
        case c_arg: local_variable(e, type, loc_argument); break;
        case c_strtag:
        case c_untag:
        case c_entag: tag(e); break;
        case c_tpdef: {
            symdb_type h{};
            if (type) h = *type;
            // The copy takes over size, code and base of the original but gets its own place in
            // the type list, so the link must not be copied with it.
            h.link.next = nullptr;
            h.flags = uint8_t(h.flags | symtf_named);
            if (h.loader_word == incomplete_tag) h.loader_word = 0;
            const std::string n = member_name(e.name);
            symdb_type* t = symdb_add_type(st, h, n.c_str(), int(n.size()));
            // This replaces the type noted above, so later references to this index lead to the
            // named type.
            if (e.index < s.slots.size()) s.slots[e.index].type = t;
            break;
        }
        case c_moe:
            if (defining) {
                symdb_enumerator v{};
                const std::string n = member_name(e.name);
                const char* copy = nullptr;
                symdb_store_block(st, &copy, n.data(), n.size());
                v.value = int32_t(e.value);
                v.name = copy;
                v.name_length = uint16_t(std::min<size_t>(n.size(), 0xFFFF));
                const size_t at = s.enumerators.size();
                s.enumerators.resize(at + sizeof v);
                std::memcpy(s.enumerators.data() + at, &v, sizeof v);
            }
            break;
        case c_regparm: local_variable(e, type, loc_register_argument); break;
        case c_field:
            if (!e.has_aux) bad();
            // The width is the lowest byte of the 32-bit field at aux + 8: the last of the four
            // bytes in big-endian order, the first in little-endian order. A width of 5 is 00 00
            // 00 05 in the first case.
            if (defining) add_member(e, type, e.value, int(e.aux[s.big_endian ? 11 : 8]));
            break;
        case c_block:
        case c_fcn: scope_entry(e); break;
        case c_eos: end_definition(); break;
        case c_file: file(e); break;
        case c_alias: {
            // The value is a symbol index here. Its range is tested first, as the other two tests
            // read the slot.
            if (e.value >= s.symbol_count || !s.slots[e.value].type || !is_tag(s.slots[e.value].type)) {
                warn();
                break;
            }
            symdb_type* other = s.slots[e.value].type;
            coff_slot& mine = s.slots[e.index];
            if (!mine.type) mine.type = other;
            else if (mine.type->loader_word == incomplete_tag) {
                symdb_type* t = mine.type;
                // The waiting record takes over the contents of the other tag, while its own link
                // is put back; otherwise the type list would continue behind the other record and
                // lose what lies between.
                const symdb_type keep = *t;
                *t = *other;
                t->link = keep.link;
            } else {
                warn();
            }
            break;
        }
        case c_global114:
            if (e.value != 0) global_symbol(e, type, false);
            break;
        default: bad();
        }
    }

    // Reads entry `index` (and its auxiliary entry) from the file.
    void read_entry(entry& e) {
        // A negative result aborts the load, while a short read means that the table is cut off
        // and counts as malformed input.
        const int r = file_read(job.file, e.raw, entry_size);
        if (r < 0) load_abort(job);
        if (uint32_t(r) != entry_size) bad();
        e.index = s.symbol_index;
        e.value = u32(e.raw + 8);
        e.section = int16_t(u16(e.raw + 12));
        e.type = u16(e.raw + 14);
        e.sclass = e.raw[16];
        const uint8_t numaux = e.raw[17];
        // The format allows one auxiliary entry at most. It must also lie within the symbol count,
        // which is tested before it is read.
        if (numaux > 1) bad();
        e.has_aux = numaux == 1;
        if (e.has_aux) {
            if (s.symbol_index + 1 >= s.symbol_count) bad();
            const int a = file_read(job.file, e.aux, entry_size);
            if (a < 0) load_abort(job);
            if (uint32_t(a) != entry_size) bad();
        } else {
            std::memset(e.aux, 0, sizeof e.aux);
        }
        e.name = entry_name(e.raw);
        // Every later step sees target addresses after relocation, so the displacement must be
        // added only here.
        e.value = relocated(e.value, e.section);
        // The index moves past the auxiliary entry, which keeps it in step with the file position
        // and with the indexes stored in other entries.
        s.symbol_index += e.has_aux ? 2 : 1;
    }

    // --- completion --------------------------------------------------------------------------------

    void fix_module_names() {
        if (opt.module_path) return;
        symdb_program* p = st.build.current;
        for (symdb_module* m = p ? p->modules.head : nullptr; m; m = static_cast<symdb_module*>(m->next)) {
            std::string n(m->name, m->name_length);
            const size_t slash = n.find_last_of("/\\");
            if (slash != std::string::npos) n = n.substr(slash + 1);
            const size_t dot = n.rfind('.');
            if (dot != std::string::npos) {
                const std::string ext = n.substr(dot + 1);
                if (ext != "h" && ext != "H" && ext != "inl" && ext != "hpp" && ext != "hxx") n.resize(dot);
            }
            if (n.size() < m->name_length) {
                const char* copy = nullptr;
                symdb_store_block(st, &copy, n.data(), n.size());
                m->name = copy;
                m->name_length = uint16_t(n.size());
            }
        }
    }

    bool returns_value(const symdb_symbol* f) const {
        const symdb_type* t = f->type;
        if (!t || t->code != symt_function) return false;
        const symdb_type* r = static_cast<const symdb_type*>(t->base);
        // s.base holds the void of the last language set up; the code test also catches a void
        // that belongs to another one.
        return r && r != s.base[0] && r != s.base[1] && r->code != tc_void;
    }

    void complete_functions() {
        symdb_program* p = st.build.current;
        if (opt.ghills && p) {
            for (symdb_symbol* f = p->functions.head; f; f = static_cast<symdb_symbol*>(f->next)) {
                auto* next = static_cast<symdb_symbol*>(f->next);
                if (!next) break;
                // Extends each function to just before the next one when the two are less than 64
                // bytes apart: end 0x103F and next start 0x1050 give 0x104F. At a wider distance
                // it adds 10 bytes, and the last function stays unchanged.
                const int64_t gap = int64_t(next->start) - int64_t(f->end);
                f->end = gap > -64 && gap < 64 ? next->start - 1 : f->end + 10;
            }
        }
        for (coff_function& fn : s.functions) {
            symdb_symbol* f = fn.symbol;
            f->access_class = job.classes.program | (f->access_class & 0x600000u);
            f->location2 = 0;
            symdb_add_function_range(st, *f);
            if (!fn.body || !returns_value(f)) continue;
            // "return" after the body and its parameters.
            symdb_symbol* after = fn.body;
            // Skips the parameters, which order_parameters() has placed directly behind the body.
            // The new local must follow them, since validity_ranges() counts the parameters it
            // meets before the return value.
            for (symdb_header* l = fn.body->next; l && (l->flags & loc_parameter) && l->parent == fn.body;
                 l = l->next)
                after = static_cast<symdb_symbol*>(l);
            symdb_symbol h{};
            h.kind = symk_variable;
            h.flags = loc_register;
            // R3 is the register in which PowerPC functions return their value.
            h.start = h.end = 3;
            h.type = static_cast<symdb_type*>(f->type->base);
            h.parent = fn.body;
            // validity_ranges() recognizes the return value by its name together with 1 and 0 in
            // these two fields, so it must run after this function.
            h.location1 = 1;   // validity kind, replaced below
            h.location2 = 0;
            symdb_insert_local_symbol(st, h, "return", 6, after);
        }
    }

    // Gives each local in a register or on the frame the address range in which it is valid, in
    // location1 and location2. Parents must have their final ends by now.
    void validity_ranges() {
        symdb_program* p = st.build.current;
        if (!p) return;
        std::unordered_map<const symdb_header*, const coff_function*> by_body;
        for (const coff_function& fn : s.functions)
            if (fn.body) by_body.emplace(fn.body, &fn);
        int parameters = 0;
        for (symdb_header* l = p->locals.head; l; l = l->next) {
            // The return register of MCS2 counts the parameters since the
            // last block directly inside a function.
            if (l->kind == symk_block && l->parent && l->parent->kind == symk_function) parameters = 0;
            if (l->kind != symk_variable || l->form != symform_full || !(l->flags & (0x10 | 0x20))) continue;
            auto* v = static_cast<symdb_symbol*>(l);
            const symdb_header* parent = l->parent;
            if (!parent) continue;
            // The body must be in the map as well, which is what makes the lookup with at() below
            // succeed.
            const bool is_return = l->name_length == 6 && std::memcmp(l->name, "return", 6) == 0 &&
                                   v->location1 == 1 && v->location2 == 0 && by_body.count(parent);
            if (l->flags & loc_parameter) ++parameters;
            if (!is_return) {
                // For a body from 0x1010 to 0x103F the range is 0x1010 to 0x1040, or 0x1012 to
                // 0x103E with the icc option.
                v->location1 = opt.icc ? parent->start + 2 : parent->start;
                v->location2 = opt.icc ? parent->end - 1 : parent->end + 1;
                continue;
            }
            const coff_function* fn = by_body.at(parent);
            const symdb_header* body = fn->body;
            if (opt.icc) {
                v->location1 = body->end;
                v->location2 = body->end + 1;
            } else if (opt.mcs2) {
                v->location1 = body->start;
                v->location2 = body->end + 1;
                // With two parameters counted, the register number is 3 + 4 * 2 = 11.
                v->start = v->end = 3 + 4 * uint32_t(parameters);
            } else {
                // The return value is valid only behind the body, up to the end of the function:
                // 0x1040 to 0x1043 for a body ending at 0x103F.
                v->location1 = body->end + 1;
                v->location2 = fn->symbol->end;
            }
        }
    }

    // The order matters: the last file scope is closed first, so that only the program scope may
    // remain; the return values are added before the validity ranges are set.
    void completion() {
        close_file_scope(s.symbol_count);
        if (s.definition) end_definition();
        if (s.scopes.size() != 1) load_error_inconsistent(job);
        fix_module_names();
        complete_functions();
        validity_ranges();
        symdb_complete_types(st, 0);
        if (s.first_source) s.current_source = s.first_source;
        if (opt.pack) type_hash_release_quietly(st);
    }
};

void add_language(symdb_state& st, coff_state& s, const char* name, uint32_t code, const coff_options& o) {
    symdb_loaded_file f{};
    f.language = code;
    f.word = 0x01;
    // The record starts zeroed and the copy leaves out the last byte, so the name stays terminated
    // even when it is cut.
    std::strncpy(f.name, name, sizeof f.name - 1);
    symdb_add_loaded_file(st, &f);
    (void)s;
    (void)o;
}

// Runs once for each language, as the types belong to the loaded file just added. s.base and
// s.pointer_to are overwritten each time, so the symbol pass works with those of the last
// language.
void make_base_types(symdb_state& st, coff_state& s, const coff_options& o) {
    auto make = [&](uint8_t code, int32_t size, const char* name) { return dwarf_predefined_type(st, code, size, 0, name); };
    s.unknown = make(tc_undef, 0, "UNKNOWN TYPE");
    symdb_type* v = make(tc_void, 0, "void");
    // Entries 8 to 11 stay null: 8 to 10 are tags found through the slots, and 11 has no base
    // type.
    symdb_type* b[16] = {};
    b[0] = b[1] = v;
    b[2] = make(tc_signed, 1, "char");
    b[3] = make(tc_signed, o.short8 ? 1 : 2, "short");
    b[4] = make(tc_signed, o.int16 ? 2 : 4, "int");
    b[5] = make(tc_signed, 4, "long");
    b[12] = make(tc_unsigned, 1, "unsigned char");
    b[13] = make(tc_unsigned, o.short8 ? 1 : 2, "unsigned short");
    b[14] = make(tc_unsigned, o.int16 ? 2 : 4, "unsigned int");
    b[15] = make(tc_unsigned, 4, "unsigned long");
    b[6] = dwarf_predefined_type(st, tc_float, 4, 1, "float");
    b[7] = dwarf_predefined_type(st, tc_float, 8, 2, "double");
    for (int i = 0; i < 16; ++i) {
        s.base[i] = b[i];
        s.pointer_to[i] = nullptr;
    }
    const struct {
        int code;
        const char* name;
    } pointers[] = {{2, "char *"},          {3, "short *"},          {4, "int *"},          {5, "long *"},
                    {6, "float *"},         {7, "double *"},         {12, "unsigned char *"},
                    {13, "unsigned short *"}, {14, "unsigned int *"}, {15, "unsigned long *"}, {0, "void *"}};
    for (const auto& p : pointers) {
        symdb_type* t = dwarf_predefined_type(st, symt_pointer, 4, 0, p.name, b[p.code]);
        s.pointer_to[p.code] = t;
    }
    s.pointer_to[1] = s.pointer_to[0];
}

}  // namespace

// Must run before the first coff_symbol_pass, which relies on the slots, the bottom entry of the
// scope stack and the base types made here. The assembler language comes first and the one used by
// default last.
void coff_begin_program(load_job& job, int64_t symbol_count) {
    symdb_state& st = *job.symbols;
    coff_state& s = job.coff;
    const coff_options& o = s.options;
    add_language(st, s, "COFF-ASM", 512, o);
    s.asm_language = st.files.current;
    make_base_types(st, s, o);
    if (o.mcs2) add_language(st, s, "COFF-M2", 4, o);
    else add_language(st, s, "COFF-C", 1, o);
    s.default_language = st.files.current;
    make_base_types(st, s, o);
    if (o.cplus()) {
        uint32_t style = o.gcc3 ? dmo_itanium : o.gnucpp ? 0x70u : 1u;
        // The gcc3 style takes precedence over gnucpp, but gcc3 alone does not lead here, as
        // cplus() looks at gnucpp and cfront only.
        st.demangle.options = style;
        st.demangle.q_marker = '_';
        if ((style & dmo_itanium) && !demangler_prepare(st.demangle)) load_abort_out_of_memory(job);
        add_language(st, s, "COFF-C++", 2, o);
        s.default_language = st.files.current;
        make_base_types(st, s, o);
    }
    s.scopes.clear();
    s.scopes.push_back({st.build.current, coff_scope_program});
    if (symbol_count < 0 || symbol_count > symbol_count_max) load_error(job, "#load_typeov");
    try {
        s.slots.assign(size_t(symbol_count), coff_slot{});
    } catch (const std::bad_alloc&) {
        load_error(job, "#load_memov");
    }
    s.global_module = symdb_add_global_module(st);
    s.symbol_index = 0;
    s.program_started = true;
}

// Each call continues at s.symbol_index and at the file position the last call left, so nobody may
// move that position between calls. The completion steps run in the final call without a time
// check.
int coff_symbol_pass(load_job& job, uint32_t deadline) {
    coff_state& s = job.coff;
    pass p{job, s, *job.symbols, s.options};
    if (s.symbol_index == 0 && s.options.pack && !job.symbols->load_tables.type_hash.slots) {
        type_hash_create(*job.symbols, s.symbol_count, type_hash_structure);
        p.pack_mark(0);
    }
    uint32_t since = 0;
    while (s.symbol_index < s.symbol_count) {
        // The clock is read at every tenth entry, and a slice does not end inside an open
        // definition. The signed difference also works when the clock wraps: deadline 0xFFFFFFF0
        // and time 0x10 give 0x20, which is late.
        if (++since % 10 == 0 && !s.definition && int32_t(job.frame.clock_ms() - deadline) > 0) {
            s.symbol_done = uint64_t(s.string_length) + uint64_t(entry_size) * s.symbol_index;
            return 1;
        }
        entry e;
        p.read_entry(e);
        if (e.sclass == c_file && s.symbol_index < s.symbol_count) {
            // Of consecutive C_FILE entries only the last one counts.
            uint8_t next[20];
            // The next entry is only looked at, so the position is restored before handle() or the
            // next read. Its auxiliary entry was already consumed by read_entry(), so these 20
            // bytes start a new entry.
            const uint32_t back = file_tell(job.file);
            const int r = file_read(job.file, next, entry_size);
            if (r < 0) load_abort(job);
            if (uint32_t(r) != entry_size) p.bad();
            if (file_seek(job.file, int32_t(back)) != int32_t(back)) p.bad();
            if (next[16] == c_file) continue;
        }
        p.handle(e);
    }
    s.symbol_done = uint64_t(s.string_length) + uint64_t(entry_size) * s.symbol_count;
    p.completion();
    return 0;
}

// Walks the line entries section by section and resumes at line_section and line_entry. It uses
// the anchors left by the symbol pass, so that pass must be complete.
int coff_line_pass(load_job& job, uint32_t deadline) {
    coff_state& s = job.coff;
    symdb_state& st = *job.symbols;
    int since = 0;
    while (s.line_section < s.sections.size()) {
        const coff_section_info& info = s.sections[s.line_section];
        if (!info.record || !info.line_count || s.line_entry >= info.line_count) {
            ++s.line_section;
            s.line_entry = 0;
            continue;
        }
        // Source, base and run start anew with each section, as does the file position. A call
        // that resumes within a section does not seek and reads on where the last one stopped.
        if (s.line_entry == 0) {
            s.line_source = nullptr;
            s.line_base = 0;
            s.line_base_set = false;
            s.line_previous = nullptr;
            if (uint32_t(file_seek(job.file, int32_t(info.line_position))) != info.line_position)
                load_error_wrong_item(job);
        }
        while (s.line_entry < info.line_count) {
            if (++since % 10 == 0) {
                // Ten entries of 8 bytes each count as progress.
                s.symbol_done += 80;
                if (int32_t(job.frame.clock_ms() - deadline) > 0) return 1;
            }
            uint8_t l[8];
            const int r = file_read(job.file, l, sizeof l);
            if (r < 0) load_abort(job);
            if (r != int(sizeof l)) load_error_wrong_item(job);
            // Counted before any of the checks below, so a skipped entry still brings the loop
            // closer to its end.
            ++s.line_entry;
            const uint32_t addr = coff_u32(job, l);
            const uint16_t number = coff_u16(job, l + 6);
            uint32_t address = 0;
            int32_t line = 0;
            // Line number 0 makes the first word a symbol index instead of an address, and the
            // entry switches to the function or file whose anchor is in the next slot.
            if (number == 0) {
                const coff_line_anchor* a =
                    addr < s.symbol_count && addr + 1 < s.slots.size() ? s.slots[addr + 1].anchor : nullptr;
                if (!a) {
                    load_warn_wrong_item(job);
                    continue;
                }
                if (a->module) {
                    if (a->source != s.line_source) s.line_previous = nullptr;
                    s.line_source = a->source;
                    s.line_base = 0;
                    s.line_base_set = true;
                    continue;
                }
                if (a->source != s.line_source) s.line_previous = nullptr;
                s.line_source = a->source;
                s.line_base = a->line_base - 1;
                s.line_base_set = true;
                address = a->start;
                line = s.line_base + 1;
            } else {
                address = addr + (s.relocating ? uint32_t(info.displacement) : 0);
                line = s.line_base + number;
            }
            // Until an anchor has set a source and a base, a line number cannot be assigned to a
            // file.
            if (!s.line_source || !s.line_base_set) continue;
            if (s.options.puzzled) {
                symdb_line rec{};
                rec.start = address;
                rec.end = address - 1;
                rec.own_end = rec.end;
                rec.line = line;
                rec.file = s.line_source;
                symdb_add_line_record(st, rec);
                continue;
            }
            // NoPuzzled: a run of records over ranges of lines; the first
            // record of a run starts at line 1.
            symdb_line* prev = s.line_previous;
            if (prev && line <= s.line_last) continue;
            // Two lines at one address share a record, and the later line wins; a second record
            // would leave the first with an empty range.
            if (prev && address == prev->start) {
                prev->file = s.line_source;
                prev->line = line;
                s.line_last = line;
                continue;
            }
            // A record gets its end only when the next one starts, so the last record of a run
            // keeps the empty range it was created with.
            if (prev) prev->end = prev->own_end = address - 1;
            symdb_line rec{};
            rec.start = address;
            rec.end = address - 1;
            rec.own_end = rec.end;
            rec.line = line;
            rec.file = s.line_source;
            s.line_previous = symdb_add_line_record(st, rec);
            s.line_last = line;
        }
    }
    return 0;
}

}  // namespace ksx
