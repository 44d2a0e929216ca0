/*
 * Turns stab records into modules, source files, lines, types, functions, blocks and variables of
 * the symbol database. stabs_open or stabs_open_memory sets up the tables, then stabs_read is
 * called until it returns 0, and stabs_finish releases them. Progress is held in job.stabs, so a
 * reader object can be built anew for each call. record() picks a step by stab type, and a stack
 * of scopes decides the parent of what is made. Addresses and ends that are unknown while reading
 * are settled in end_of_symbols. The functions at the end let other loaders use the same steps
 * without stab records.
 */
#include "loaders/stabs_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "loaders/load_frame.h"
#include "loaders/stabs_state.h"
#include "loaders/stabs_types.h"
#include "loaders/xcoff_reader.h"
#include "symbols/demangle.h"
#include "symbols/function_frame.h"
#include "symbols/scratch_symbols.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_state.h"
#include "symbols/type_names.h"

namespace ksx {

namespace {

// Stab types (bit 0, the external bit, cleared).
enum : uint8_t {
    n_undf = 0x00,
    n_abs = 0x02,
    n_text = 0x04,
    n_data = 0x06,
    n_bss = 0x08,
    n_indr = 0x0A,
    n_unused0e = 0x0E,
    n_sett = 0x16,
    n_setv = 0x1C,
    n_fn = 0x1E,
    n_gsym = 0x20,
    n_fun = 0x24,
    n_stsym = 0x26,
    n_lcsym = 0x28,
    n_opt = 0x3C,
    n_rsym = 0x40,
    n_sline = 0x44,
    n_dsline = 0x46,
    n_bsline = 0x48,
    n_so = 0x64,
    n_lsym = 0x80,
    n_bincl = 0x82,
    n_sol = 0x84,
    n_psym = 0xA0,
    n_eincl = 0xA2,
    n_lbrac = 0xC0,
    n_excl = 0xC2,
    n_rbrac = 0xE0,
};

// Storage classes of the symbols made here.
enum : uint8_t {
    // The values are tested by bits as well as compared whole. 0x94 has the parameter and the
    // register bit, 0xA4 the parameter and the frame bit, so a new class must set these bits to
    // match its storage.
    sc_global = 0x41,
    sc_static = 0x42,
    sc_static_local = 0x44,
    sc_stack = 0x24,
    sc_stack_parameter = 0xA4,
    sc_register_parameter = 0x94,
    sc_register = 0x14,
    sc_register_outside = 0x12,
    sc_parameter_bit = 0x80,
    sc_register_bit = 0x10,
    sc_frame_bit = 0x20,
};

// Kept as the access class of stack variables, whose start is then an offset and not an address.
// Register variables have access class 0.
constexpr uint32_t frame_base_register = 1;
// The number of records between two looks at the clock in run().
constexpr int clock_every = 20;

// Holds references and a deadline but no state of its own. Entry points that do not call run()
// build one with deadline 0, which nothing reads then.
struct reader {
    load_job& job;
    stabs_state& s;
    symdb_state& st;
    uint32_t deadline;

    uint32_t u32(const uint8_t* p) const { return s.big_endian ? get_u32be(p) : get_u32le(p); }
    uint16_t u16(const uint8_t* p) const { return s.big_endian ? get_u16be(p) : get_u16le(p); }

    [[noreturn]] void wrong() { load_error_wrong_item(job); }

    // --- records and strings ---------------------------------------------------------------------

    bool more() const { return s.consumed + stabs_record_size <= s.total; }

    stabs_record read_record() {
        uint8_t b[stabs_record_size];
        // The records come from the memory image when there is one, otherwise from the current
        // position of job.file. That position must stay at the next record, which is why strings
        // are read through a handle of their own.
        if (s.memory) {
            std::memcpy(b, s.memory + s.memory_position, stabs_record_size);
            s.memory_position += stabs_record_size;
        } else {
            const int r = file_read(job.file, b, stabs_record_size);
            if (r < 0) load_abort(job);
            if (uint32_t(r) != stabs_record_size) wrong();
        }
        s.consumed += stabs_record_size;
        ++s.record_count;
        stabs_record rec;
        // The 12 bytes are the string offset at 0, the type at 4, other at 5, desc at 6 and the
        // value at 8. The multi-byte fields follow the byte order of the job.
        rec.strx = u32(b);
        rec.type = b[4];
        rec.other = b[5];
        rec.desc = u16(b + 6);
        rec.value = u32(b + 8);
        return rec;
    }

    // The string at an offset of the current table.
    std::string string_at(uint32_t offset) {
        // The sum is formed in 64 bits so that a wrapped offset is noticed. The limit is the
        // largest position a signed 32-bit seek can take.
        const uint64_t at = uint64_t(s.string_base) + offset;
        if (at > 0x7FFFFFFFu) wrong();
        // Strings mostly follow one another, so the seek is left out when the file already stands
        // there. string_position must therefore match the real position of s.strings after each
        // read.
        if (s.string_position != at) {
            if (uint32_t(file_seek(s.strings, int32_t(at))) != at) wrong();
        }
        // One buffer for the strings of the load (the process has one thread).
        static std::vector<char> buffer(stabs_string_max + 1);
        const int n = file_read_until(s.strings, buffer.data(), stabs_string_max, 0);
        if (n < 0) load_abort(job);
        s.string_position = file_tell(s.strings);
        return std::string(buffer.data(), size_t(n));
    }

    std::string read_string(const stabs_record& r) {
        if (r.strx == 0) {
            // String 0 is read from the file until it is known to be empty. From then on records
            // without a string cost no file access.
            if (s.string_zero_known && s.string_zero_empty) return std::string();
            const uint32_t keep_next = s.string_next;
            std::string z = string_at(0);
            s.string_zero_known = true;
            if (z.empty()) {
                s.string_zero_empty = true;
                s.string_next = keep_next;
            }
            return z;
        }
        // With chained tables, offset 1 coming up again means that the next string table begins.
        // Its base lies string_next bytes on, directly behind the last string. With base 1000 and
        // a 5-character string at offset 20, string_next is 26 and the new base 1026, or 1028 when
        // tables are aligned.
        if (r.strx == 1 && s.options.chained != stabs_chain_off && s.string_next != 1) {
            // In two cases offset 1 does not mean a new table and chaining is switched off for the
            // rest of the load: directly behind a directory record, and in the second record
            // unless string 0 is known to be empty.
            if (s.after_directory) {
                s.options.chained = stabs_chain_off;
            } else if (s.record_count == 2 && !(s.string_zero_known && s.string_zero_empty)) {
                s.options.chained = stabs_chain_off;
            } else {
                s.string_base += s.string_next;
                if (s.options.chained == stabs_chain_aligned) s.string_base = (s.string_base + 3) & ~3u;
            }
        }
        std::string out = string_at(r.strx);
        // The 1 is for the zero byte that ends the string.
        s.string_next = r.strx + uint32_t(out.size()) + 1;
        return out;
    }

    // Writes type, value and desc in front of the string, for the optional diagnostic file. A
    // string of more than 262,144 characters is replaced by a short note.
    void diag_line(const stabs_record& r, const std::string& text) {
        if (!s.diag) return;
        char head[64];
        std::snprintf(head, sizeof head, "%02x %08x %04x ", r.type, r.value, r.desc);
        std::string line = head;
        line += text.size() > 262144 ? std::string("too long line") : text;
        file_write_line(s.diag, line.c_str());
    }

    // The record's string with any continuations (a trailing backslash)
    // joined.
    std::string record_text(const stabs_record& r) {
        std::string text = read_string(r);
        diag_line(r, text);
        // A backslash on the last record has no continuation and stays in the text. Of a
        // continuation record just the string is used, while the caller keeps the type, desc and
        // value of the first.
        while (!text.empty() && text.back() == '\\' && more()) {
            text.pop_back();
            const stabs_record next = read_record();
            std::string piece = read_string(next);
            diag_line(next, piece);
            text += piece;
            // Bounds the joined text, so that a long run of continuations cannot use up the
            // memory.
            if (text.size() > 16 * stabs_string_max) wrong();
        }
        return text;
    }

    // --- helpers -----------------------------------------------------------------------------------

    symdb_program* program() const { return st.build.current; }

    symdb_header* scope_top() {
        // With nothing open, new symbols go to the global module.
        if (s.scopes.empty()) return s.global_module;
        return s.scopes.back().symbol;
    }

    void push_scope(symdb_header* symbol, int kind, symdb_symbol* saved = nullptr) {
        // Refuses nesting beyond the limit instead of letting damaged input grow the stack.
        if (s.scopes.size() >= stabs_scope_max) wrong();
        s.scopes.push_back({symbol, kind, saved});
    }

    uint32_t module_start() const { return s.module ? s.module->start : 0; }

    static std::string base_name(const std::string& path) {
        // A colon separates too, so that "C:main.c" gives "main.c".
        const size_t slash = path.find_last_of("/\\:");
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    // The returned pointer points into holder, which must live as long as the name is used.
    const char* generated(std::string& holder) {
        holder = "@" + std::to_string(++s.generated_names);
        return holder.c_str();
    }

    // --- linker symbols ----------------------------------------------------------------------------

    void linker_symbol(const stabs_record& r, const std::string& name, uint32_t access_class) {
        const uint32_t value = s.relocate(job, r.value, r.type);
        const size_t n = name.size();
        if (n > 2) {
            // The marker is noted even when the label itself is dropped below. It later keeps
            // finish_block from narrowing bodies by line addresses and affects the demangler
            // options.
            const bool gcc2 = name.compare(0, 4, "gcc2") == 0 && name.back() == '.';
            if (gcc2) s.gcc2 = true;
            // Drops labels that look like file names or generated ones: a final dot, ".o", one or
            // two characters with a digit last as in "L.5" and "L.12", and endings of three or
            // four characters as in "start.asm". Names of one or two characters are not tested.
            if (!s.options.any_symbols) {
                const char last = name.back();
                if (s.options.ghills && name[0] == '.') return;
                if (last == '.') return;
                if (last == 'o' && name[n - 2] == '.') return;
                if (last >= '0' && last <= '9' && (name[n - 2] == '.' || name[n - 3] == '.')) return;
                if (!(last >= '0' && last <= '9') && last != 'o' && n > 4 &&
                    (name[n - 4] == '.' || name[n - 5] == '.'))
                    return;
            }
        }
        symdb_symbol h{};
        // A symbol with the external bit, or one outside of a module, goes to the global module.
        // The others belong to the module being read.
        const bool global = (r.type & 1) || !s.module;
        h.flags = global ? sc_global : sc_static;
        h.parent = global ? static_cast<symdb_header*>(s.global_module) : s.module;
        h.kind = symk_label;
        h.start = value;
        // An end one below the start stands for an empty extent throughout this reader. For
        // functions and blocks it also means that the end is still to come.
        h.end = value - 1;
        h.access_class = access_class;
        std::string holder;
        const char* text = name.c_str();
        int length = int(n);
        if (n > stabs_name_max) {
            text = generated(holder);
            length = int(holder.size());
        }
        symdb_add_symbol(st, h, text, length);
    }

    // --- symbols -----------------------------------------------------------------------------------

    // Splits "name:descriptor..." and hands it to the descriptor step.
    int symbol_string(uint32_t value, const std::string& text) {
        const char* t = text.c_str();
        const char* colon = nullptr;
        // In C++ mode a colon inside template brackets or in a "::" pair is part of the name.
        // "A::f:F1" is therefore split into the name "A::f" and the descriptor "F1".
        if (s.options.cpp) {
            int depth = 0;
            for (const char* q = t; *q; ++q) {
                if (*q == '<') ++depth;
                else if (*q == '>' && depth) --depth;
                else if (*q == ':' && depth == 0) {
                    if (q[1] == ':') {
                        ++q;
                        continue;
                    }
                    colon = q;
                    break;
                }
            }
        } else if (text.size() > 1) {
            // The search starts at the second character, so a colon in first place counts as part
            // of the name.
            colon = std::strchr(t + 1, ':');
        }
        // The result 0 tells the caller that the text is no symbol description. For global and
        // static records the caller then makes a plain label from it.
        if (!colon) return 0;
        return parse_symbol(value, colon + 1, t, int(colon - t));
    }

    static uint32_t register_number(uint32_t v) {
        // Numbers below 32 are kept, three others have fixed places, and the rest move up by 32,
        // so 40 becomes 72.
        if (v < 32) return v;
        if (v == 64) return 34;
        if (v == 65) return 36;
        if (v == 66) return 37;
        return v + 32;
    }

    symdb_type* variable_type(const char*& p, char descriptor) {
        if (s.options.limited) return nullptr;
        symdb_type* t = stabs_parse_type(job, p, nullptr, 0, false);
        // An 'a' parameter is passed by address. The register holds 4 bytes that point to the
        // object, so the type is wrapped in a reference.
        if (t && descriptor == 'a') {
            symdb_type h{};
            h.code = symt_reference;
            h.base = t;
            h.size = 4;
            t = symdb_add_type_empty(st, h);
        }
        return t;
    }

    // The parameter of that name made directly in the function body.
    symdb_symbol* parameter_named(const char* name, int length) {
        if (!s.body) return nullptr;
        // Walks the local list from the body on. variable() calls this before it adds the new
        // symbol, so a hit is an earlier parameter and not the symbol itself.
        for (symdb_header* h = s.body->next; h; h = h->next)
            if (h->parent == s.body && (h->flags & sc_parameter_bit) && h->name_length == length &&
                std::memcmp(h->name, name, size_t(length)) == 0)
                return static_cast<symdb_symbol*>(h);
        return nullptr;
    }

    int parse_symbol(uint32_t value, const char* p, const char* name, int length) {
        char d = 0;
        // A digit, '(' or '-' behind the colon already starts the type, which means a plain local
        // variable without a descriptor letter. Anything else is taken as the letter.
        if (*p && !((*p >= '0' && *p <= '9') || *p == '(' || *p == '-')) d = *p++;
        // "Tt" names a tag and a typedef at once. It is read like 'T', with the second letter
        // skipped so that the type number comes next.
        if (d && *p == 't' && d == 'T') ++p;
        const bool in_function = s.function != nullptr;
        uint8_t cls = 0;
        switch (d) {
        case 0:
            // Locals and parameters outside of a function are ignored. They still return 1, since
            // 0 would make the caller turn the text into a label.
            if (!in_function) return 1;
            cls = sc_stack;
            break;
        case 'l': cls = sc_stack; break;
        case 'p':
            if (!in_function) return 1;
            cls = sc_stack_parameter;
            break;
        case 'v': cls = sc_stack_parameter; break;
        case 'P':
            if (!in_function) return 1;
            cls = sc_register_parameter;
            break;
        case 'a': cls = sc_register_parameter; break;
        case 'r':
            cls = in_function ? sc_register : sc_register_outside;
            if (!in_function) s.registers_outside = true;
            break;
        case 'G': cls = sc_global; break;
        case 'S': cls = sc_static; break;
        // The same letter gives a static local inside a function and a module static outside of
        // one.
        case 'V': cls = in_function ? sc_static_local : sc_static; break;
        case 'F':
        case 'f': function(value, p, name, length, d == 'F'); return 1;
        case 'T':
            // Without '=' the tag defines nothing, so there is nothing to parse.
            if (!s.options.limited && std::strchr(p, '=')) stabs_parse_type(job, p, name, length, false);
            return 1;
        case 't': typedef_symbol(p, name, length); return 1;
        case ':': load_warn_compiler_bug(job); return 1;
        default: load_warn_wrong_item(job); return 0;
        }
        variable(value, p, name, length, d, cls);
        return 1;
    }

    void typedef_symbol(const char* p, const char* name, int length) {
        if (s.options.limited) return;
        // The number is read through a copy of the pointer, because a definition has to be parsed
        // again from its start below.
        const char* q = p;
        stabs_type_key key = 0;
        // A number without '=' refers to a type that exists already: "word:t5" gives type 5 a
        // further name, while "word:t5=..." defines type 5 on the way.
        if (stabs_read_type_number(job, q, &key) && *q != '=') {
            if (s.options.pack) return;
            symdb_type* target = stabs_lookup_type(job, key);
            symdb_type* copy = stabs_typedef_copy(job, target, name, length);
            // If "double" names a 4-byte type, the program was built with short doubles, and the
            // built-in double is reduced to the same size.
            if (length == 6 && std::memcmp(name, "double", 6) == 0 && stabs_type_size(target) == 4 &&
                s.builtin[symbt_double]) {
                s.builtin[symbt_double]->size = 4;
                s.builtin[symbt_double]->count = 1;
            }
            (void)copy;
            return;
        }
        stabs_parse_type(job, p, name, length, true);
    }

    void variable(uint32_t value, const char* p, const char* name, int length, char d, uint8_t cls) {
        const bool memory = cls == sc_global || cls == sc_static || cls == sc_static_local;
        const bool registered = (cls & sc_register_bit) != 0;
        if (s.options.limited) {
            // In limited mode just globals and module statics are kept, as labels without a type.
            // A global with value 0 has no address of its own here and is left to the linker
            // symbol of its name.
            if (!memory || cls == sc_static_local) return;
            if (cls == sc_global && value == 0) return;
            symdb_symbol h{};
            h.kind = symk_label;
            h.flags = cls;
            h.start = value + s.data_offset;
            h.end = h.start - 1;
            h.access_class = job.classes.data;
            h.parent = cls == sc_global ? static_cast<symdb_header*>(s.global_module) : scope_top();
            symdb_add_symbol(st, h, name, length);
            return;
        }
        // Names that start with "__T" are dropped in cfront mode when they are locals, parameters
        // or registers. Globals and module statics of such names are kept.
        if (s.options.cfront && (!memory || cls == sc_static_local) && length > 2 && name[0] == '_' &&
            name[1] == '_' && name[2] == 'T')
            return;
        symdb_symbol h{};
        h.kind = symk_variable;
        h.flags = cls;
        h.parent = scope_top();
        if (registered) {
            // For a register variable start and end are register numbers, not addresses.
            h.start = register_number(value);
            h.access_class = 0;
        } else if (memory) {
            h.start = value + s.data_offset;
            h.access_class = job.classes.data;
        } else {
            h.start = value;
            h.access_class = frame_base_register;
        }
        if (cls == sc_global) h.parent = s.global_module;
        symdb_type* type = variable_type(p, d);
        h.type = type;
        // At least 1, so that a variable of unknown or empty type does not end below its start.
        const int32_t size = std::max<int32_t>(1, stabs_type_size(type));
        // Registers count in units of 4 bytes: an 8-byte value in register 30 ends at 30 + 7 / 4 =
        // 31. In memory the same value at 1000 ends at 1007.
        h.end = registered ? h.start + uint32_t(size - 1) / 4 : h.start + uint32_t(size) - 1;
        if (!memory) {
            symdb_symbol* partner = nullptr;
            // A parameter can be described twice, as it is passed and as the place where the body
            // keeps it. The lookup must come before the new symbol is added.
            if (s.body && h.parent == s.body) partner = parameter_named(name, length);
            symdb_symbol* made = symdb_add_local_symbol(st, h, name, length);
            if (partner && partner != made) {
                // Mode 2 marks the parameter as passed and mode 3 its later home. finish_block
                // turns the modes into ranges that meet at the start of the body.
                s.live_mode[partner] = 2;
                s.live_mode[made] = 3;
            }
            return;
        }
        if (cls == sc_global && value == 0) {
            // Resolved by name against the linker symbols at the end.
            h.start = 0;
            symdb_symbol* sym = symdb_add_symbol(st, h, name, length);
            // resolve_pending() looks through these once the linker symbols have been read, since
            // the label with the address may come after this record.
            s.pending.push_back(sym);
            return;
        }
        if (cls == sc_static_local) {
            symdb_add_local_symbol(st, h, name, length);
            // A static local is entered twice, in its block and under the module, so that it can
            // also be found while the program is outside of the function.
            symdb_symbol alias = h;
            alias.parent = s.module ? static_cast<symdb_header*>(s.module) : s.global_module;
            symdb_add_symbol(st, alias, name, length);
            return;
        }
        symdb_add_symbol(st, h, name, length);
    }

    // The label of a name among the program's linker symbols, from the last
    // hit on.
    const symdb_symbol* linker_label(const char* name, int length) {
        symdb_program* prog = program();
        if (!prog) return nullptr;
        std::vector<const symdb_symbol*> labels;
        for (const symdb_header* h = prog->globals.head; h; h = h->next)
            if (h->kind == symk_label) labels.push_back(static_cast<const symdb_symbol*>(h));
        if (labels.empty()) return nullptr;
        const size_t n = labels.size();
        // Functions and labels tend to come in a similar order, so the search begins at the last
        // hit and wraps around. linker_hit is just a starting point: the modulo keeps it in range
        // when the list has changed.
        for (size_t i = 0; i < n; ++i) {
            const size_t k = (s.linker_hit + i) % n;
            const symdb_symbol* l = labels[k];
            const bool plain = l->name_length == length && std::memcmp(l->name, name, size_t(length)) == 0;
            // Linkers may put '_' in front of a name, so "_main" also matches "main".
            const bool underscored = l->name_length == length + 1 && l->name[0] == '_' &&
                                     std::memcmp(l->name + 1, name, size_t(length)) == 0;
            if (plain || underscored) {
                s.linker_hit = uint32_t(k);
                return l;
            }
        }
        return nullptr;
    }

    // --- functions -----------------------------------------------------------------------------------

    void function(uint32_t value, const char* p, const char* name, int length, bool global) {
        uint32_t start = value;
        // The start of a function closes the one before it: a start of 2000 ends the open function
        // at 1FFF unless an end is known already. This has to come before the new scopes are
        // pushed.
        close_function(start - 1);
        // Value 0 means that the record lacks the address of a global function. The linker label
        // of the same name supplies it when one has been read.
        if (global && value == 0) {
            const symdb_symbol* l = linker_label(name, length);
            if (l) start = l->start;
        }
        symdb_type* ret = nullptr;
        // A '-' in place of the type reuses the return type of s.function_type instead of parsing
        // one.
        if (*p == '-') ret = s.function_type ? static_cast<symdb_type*>(s.function_type->base) : nullptr;
        else ret = s.options.limited ? nullptr : stabs_parse_type(job, p, nullptr, 0, false);
        symdb_type* ftype = s.function_type;
        uint32_t frame_ref = 0;
        if (!s.options.limited) {
            symdb_type h{};
            h.code = symt_function;
            h.base = ret;
            h.count = 1;
            ftype = symdb_add_type_empty(st, h);
        }
        function_frame frame{};
        frame.words[ffw_clear_mask] = 8191;
        frame.words[ffw_flags] = 512;
        frame_ref = symdb_add_function_frame(st, frame);
        symdb_symbol h{};
        h.kind = symk_function;
        h.flags = global ? sc_global : sc_static;
        h.start = start;
        h.end = start - 1;
        h.access_class = job.classes.program;
        h.parent = s.module ? static_cast<symdb_header*>(s.module) : s.global_module;
        h.type = ftype;
        // Links the function to its frame record, which was added just before.
        h.location1 = frame_ref;
        s.function = symdb_add_symbol(st, h, name, length);
        // The function scope lies below the body scope. close_function() takes them off in reverse
        // and raises an error when the order does not fit; in limited mode there is no body scope.
        push_scope(s.function, stabs_scope_function);
        s.body = nullptr;
        s.body_has_extent = false;
        s.first_block_seen = false;
        s.any_block_end = false;
        s.highest_block_end = 0;
        s.function_lines.clear();
        s.live_mode.clear();
        // Taken before the body is added. If the body turns out empty, finish_block() cuts the
        // local list off behind this symbol again.
        s.before_body = program() ? program()->locals.tail : nullptr;
        if (!s.options.limited) {
            symdb_symbol b{};
            b.kind = symk_block;
            b.flags = sc_global;
            b.start = start;
            b.end = start - 1;
            b.access_class = job.classes.program;
            b.parent = s.function;
            s.body = symdb_add_local_symbol(st, b, "", 0);
            push_scope(s.body, stabs_scope_body);
            s.function->location2 = 0;
            // "return": r3, or f1 for floating results with an FPU.
            const symdb_type* r = ret;
            // Follows type names to the real type. The limit of 10 steps also ends the loop when
            // types refer to one another in a circle.
            for (int i = 0; r && r->code == symt_indirect && i < 10; ++i) r = static_cast<const symdb_type*>(r->base);
            if (r && r->code != 13 && r->code != 15 && r->code != symt_function) {
                symdb_symbol v{};
                v.kind = symk_variable;
                v.flags = sc_register;
                const bool floating = r->code == 8 && s.options.fpu;
                v.start = floating ? 33 : 3;
                v.access_class = 0;
                v.parent = s.body;
                v.type = ret;
                // A structure or union is returned through its address, so "return" becomes a
                // 4-byte reference to it and takes up one register.
                if (r->code == symt_struct || r->code == symt_union) {
                    symdb_type rh{};
                    rh.code = symt_reference;
                    rh.base = ret;
                    rh.size = 4;
                    v.type = symdb_add_type_empty(st, rh);
                }
                const int32_t size = std::max<int32_t>(1, stabs_type_size(v.type));
                v.end = v.start + uint32_t(size - 1) / 4;
                symdb_add_local_symbol(st, v, "return", 6);
            }
        }
        // What is added to the locals behind this mark belongs to the next opening bracket. It is
        // set after "return" so that this variable stays with the body.
        s.block_mark = program() ? program()->locals.tail : nullptr;
    }

    void close_function(uint32_t closing) {
        if (!s.function) return;
        // Closing addresses should rise from one function to the next. If one does not lie above
        // the last, as 1FFF after 2FFF, the ends cannot be trusted and are repaired later, unless
        // exact sizes were read. The 64-bit arithmetic keeps the comparison from wrapping.
        if (s.closed_any && int64_t(closing) - 1 < int64_t(s.previous_close) + 1 && s.ends != stabs_ends_exact)
            s.ends = stabs_ends_repair;
        s.previous_close = closing;
        s.closed_any = true;
        symdb_symbol* f = s.function;
        // An end that was set already, by the empty N_FUN record for instance, is kept. A closing
        // address below the start is not used and leaves the function empty.
        if (f->end == f->start - 1 && closing >= f->start) f->end = closing;
        if (!s.options.limited) {
            if (s.scopes.empty() || s.scopes.back().kind != stabs_scope_body) {
                load_warn_compiler_bug(job);
                // Blocks still open are closed with the end of the function. Meeting a function or
                // module scope before the body means that the stack is damaged.
                while (!s.scopes.empty() && s.scopes.back().kind != stabs_scope_body) {
                    if (s.scopes.back().kind == stabs_scope_module || s.scopes.back().kind == stabs_scope_function)
                        wrong();
                    symdb_symbol* b = static_cast<symdb_symbol*>(s.scopes.back().symbol);
                    if (b->end == b->start - 1) b->end = f->end;
                    s.scopes.pop_back();
                    // The outermost bracket pair shares the symbol of the body, which is finished
                    // further down and must not be finished twice.
                    if (b != s.body) finish_block(b, false);
                }
                if (s.scopes.empty()) wrong();
            }
            symdb_symbol* body = s.body;
            // Without a bracket pair for the body, 4 bytes at either side are left to entry and
            // exit: a function from 1000 to 1FFF gets a body from 1004 to 1FFB. A very short
            // function is all body.
            if (!s.body_has_extent) {
                if (f->end > f->start + 8) {
                    body->start = f->start + 4;
                    body->end = f->end - 4;
                } else {
                    body->start = f->start;
                    body->end = f->end;
                }
            }
            // Must run while s.function is still set, because the range and the collected lines of
            // the function are used in it.
            finish_block(body, true);
            s.scopes.pop_back();
        }
        if (s.scopes.empty() || s.scopes.back().kind != stabs_scope_function) wrong();
        s.scopes.pop_back();
        f->location2 = 0;
        // Pairs the symbol with its range record, so that a later repair can correct the range and
        // copy the end back.
        s.function_ends.push_back({f, symdb_add_function_range(st, *f)});
        s.module_high = std::max(s.module_high, f->end);
        s.module_had_function = true;
        s.function = nullptr;
        s.body = nullptr;
    }

    // --- blocks --------------------------------------------------------------------------------------

    void finish_block(symdb_symbol* block, bool is_body) {
        symdb_program* prog = program();
        if (!prog) return;
        if (is_body) {
            // The body is the last local when no variable or block was made in it. Its record is
            // then taken out of the list by cutting behind the symbol noted before.
            if (prog->locals.tail == block) {
                // Nothing inside: the body leaves the local list again.
                symdb_header* before = s.before_body;
                if (before) before->next = nullptr;
                else prog->locals.head = nullptr;
                prog->locals.tail = static_cast<symdb_symbol*>(before);
                --prog->locals.count;
                return;
            }
            // Narrows the body to what lies between entry and exit code, going by the lines. With
            // lines at 1000, 100C, 1040 and 1058 in a function from 1000 to 105F, the body becomes
            // 100C to 1057. Programs marked gcc2 keep the bracket addresses.
            if (!s.gcc2 && s.function) {
                uint32_t first_above = 0;
                bool have_first = false;
                uint32_t last_start = 0;
                bool have_last = false;
                // Sorted in a copy, since lines can arrive out of address order.
                std::vector<uint32_t> lines = s.function_lines;
                std::sort(lines.begin(), lines.end());
                for (uint32_t a : lines)
                    if (a > s.function->start) {
                        first_above = a;
                        have_first = true;
                        break;
                    }
                for (uint32_t a : lines)
                    if (a <= s.function->end) {
                        last_start = a;
                        have_last = true;
                    }
                if (have_first && have_last && first_above != last_start && last_start > first_above) {
                    block->start = first_above;
                    block->end = last_start - 1;
                }
            }
            // Parameters first, in their order.
            std::vector<symdb_header*> params, others;
            // Splits all that follows the body into its own parameters and the rest, each in its
            // old order. Nested blocks thus keep their variables directly behind them, which the
            // loop at the end of this method depends on.
            for (symdb_header* h = block->next; h; h = h->next)
                ((h->parent == block && (h->flags & sc_parameter_bit) && h->kind == symk_variable) ? params : others)
                    .push_back(h);
            if (!params.empty()) {
                symdb_header* prev = block;
                for (symdb_header* h : params) {
                    prev->next = h;
                    prev = h;
                }
                for (symdb_header* h : others) {
                    prev->next = h;
                    prev = h;
                }
                // The list was linked anew from the body on, so both its end and the tail pointer
                // have to be set again.
                prev->next = nullptr;
                prog->locals.tail = static_cast<symdb_symbol*>(prev);
            }
        }
        const uint32_t fstart = s.function ? s.function->start : block->start;
        const uint32_t fend = s.function ? s.function->end : block->end;
        // The variables up to the next block symbol belong to this block. Setting the parent here
        // is what moves variables written before the bracket into their block.
        for (symdb_header* h = block->next; h && h->kind != symk_block; h = h->next) {
            h->parent = block;
            // Variables in memory hold their place for the whole run and need no range.
            if (h->kind != symk_variable || !(h->flags & (sc_register_bit | sc_frame_bit))) continue;
            auto* v = static_cast<symdb_symbol*>(h);
            const auto it = s.live_mode.find(v);
            const int mode = it == s.live_mode.end() ? 0 : it->second;
            switch (mode) {
            case 1: v->location1 = block->end + 1; v->location2 = fend; break;
            // With a function at 1000 and a body from 1010 to 10FF, mode 2 covers 1004 to 1010 and
            // mode 3 covers 1011 to 1100. Without a mode the variable has the extent of its block.
            case 2: v->location1 = fstart + 4; v->location2 = block->start; break;
            case 3: v->location1 = block->start + 1; v->location2 = block->end + 1; break;
            default: v->location1 = block->start; v->location2 = block->end + 1; break;
            }
        }
    }

    uint32_t block_address(uint32_t value) {
        // Relative values count from the function: 20 in a function at 1000 is 1020. Outside of a
        // function the module start is used, with a warning.
        if (s.relative) {
            if (!s.function) {
                load_warn_compiler_bug(job);
                return module_start() + value;
            }
            return s.function->start + value;
        }
        // Absolute values as gcc writes them for a.out; small ones count
        // from the module.
        return value >= module_start() ? value : module_start() + value;
    }

    void left_bracket(const stabs_record& r) {
        if (s.options.limited) return;
        if (!s.module) {
            load_warn_compiler_bug(job);
            return;
        }
        const uint32_t at = block_address(r.value);
        // The first bracket directly inside the body opens no new block. The body is pushed a
        // second time as a block scope, so that the closing bracket has something to take off
        // while the body scope stays for close_function().
        if (s.function && s.body && !s.first_block_seen && !s.scopes.empty() &&
            s.scopes.back().symbol == s.body) {
            // The function's outermost block is its body.
            s.first_block_seen = true;
            s.body->start = at;
            push_scope(s.body, stabs_scope_block, s.body);
            s.block_mark = program() ? program()->locals.tail : nullptr;
            return;
        }
        symdb_symbol h{};
        h.kind = symk_block;
        h.flags = sc_global;
        h.start = at;
        h.end = at - 1;
        h.access_class = s.function ? s.function->access_class : job.classes.program;
        h.parent = scope_top();
        // gcc writes a block's variables in front of its N_LBRAC: the block
        // goes in front of those made since the last bracket, so that they
        // become its own when it is finished.
        symdb_program* prog = program();
        symdb_symbol* b = nullptr;
        // If nothing was added since the mark, the block simply goes to the end. Otherwise it is
        // inserted behind the mark, and the variables already made follow it in the list.
        if (s.function && s.block_mark && prog && prog->locals.tail != s.block_mark)
            b = symdb_insert_local_symbol(st, h, "", 0, static_cast<symdb_symbol*>(s.block_mark));
        else
            b = symdb_add_local_symbol(st, h, "", 0);
        push_scope(b, stabs_scope_block, s.body);
        // Moves the mark past the variables just claimed, so that a nested block does not take
        // them as well.
        s.block_mark = prog ? prog->locals.tail : nullptr;
    }

    void right_bracket(const stabs_record& r) {
        if (!s.module) {
            load_warn_compiler_bug(job);
            return;
        }
        // The bracket gives the first address behind the block, the record keeps the last one
        // inside.
        const uint32_t end = block_address(r.value) - 1;
        if (s.options.limited) {
            // Limited mode makes no blocks, but the highest end is still needed: end_module()
            // closes the last function with it.
            s.highest_block_end = std::max(s.highest_block_end, end);
            s.any_block_end = true;
            return;
        }
        if (s.scopes.empty() || s.scopes.back().kind != stabs_scope_block) {
            // Three scopes are module, function and body on a stack begun by
            // stabs_begin_module_scope(). One closing bracket too many is passed over there with a
            // warning, and elsewhere it is an error.
            if (s.scopes.size() == 3) {
                load_warn_compiler_bug(job);
                return;
            }
            wrong();
        }
        auto* b = static_cast<symdb_symbol*>(s.scopes.back().symbol);
        s.scopes.pop_back();
        b->end = end;
        s.highest_block_end = std::max(s.highest_block_end, end);
        s.any_block_end = true;
        // The body is not finished yet, since more variables and lines may follow before the
        // function closes. The flag keeps close_function() from replacing the extent by an
        // estimate.
        if (b == s.body) s.body_has_extent = true;
        else finish_block(b, false);
        s.block_mark = program() ? program()->locals.tail : nullptr;
    }

    // --- lines ---------------------------------------------------------------------------------------

    void line(const stabs_record& r, const std::string& text) {
        // Without a line number the record places no line, but it may still carry a '#' entry that
        // needs its address.
        if (r.desc == 0) {
            if (!text.empty() && text[0] == '#') pseudo(r, text);
            return;
        }
        // The source is null while lines come from an included file that is not kept, or when no
        // module is open.
        if (!s.source) return;
        uint32_t address = r.value;
        if (s.relative && !s.absolute_lines) {
            if (s.function) {
                // Relative line values count from the function start, and outside of a function
                // from the module start. A value there with one of the top two bits set is taken
                // as a full address, and from then on lines are read as absolute.
                address += s.function->start;
            } else if (r.value & 0xC0000000u) {
                s.absolute_lines = true;
            } else {
                if (!s.module) load_warn_compiler_bug(job);
                address += module_start();
            }
        } else if (!s.relative) {
            address = s.relocate(job, address, r.type);
        }
        // Collected for finish_block(), which finds the ends of entry and exit code from these
        // addresses.
        if (s.function) s.function_lines.push_back(address);
        // Two lines in a row at one address produce no code between them. The later one overwrites
        // the record, so that no empty line is stored.
        if (s.last_line && s.last_line->start == address) {
            s.last_line->line = r.desc;
            s.last_line->file = s.source;
            return;
        }
        symdb_line l{};
        l.start = address;
        l.end = address - 1;
        l.own_end = l.end;
        l.line = r.desc;
        l.file = s.source;
        l.space_key = s.module ? s.module->access_class : job.classes.program;
        s.last_line = symdb_add_line_record(st, l);
    }

    // --- modules -------------------------------------------------------------------------------------

    void end_module(uint32_t address, bool empty) {
        if (!s.module) return;
        // The last function of a module has no successor to close it. The highest block end is
        // used if there was a block, otherwise the byte before the address given.
        if (s.function) close_function(s.any_block_end ? s.highest_block_end : address - 1);
        if (!s.scopes.empty() && s.scopes.back().kind == stabs_scope_module) s.scopes.pop_back();
        symdb_module* m = s.module;
        // The module reaches up to its highest function end. An N_SO record without a name states
        // the end address itself and overrides that on the next line.
        if (s.module_had_function && s.module_high >= m->start) m->end = s.module_high;
        if (empty) m->end = address - 1;
        for (symdb_symbol* v : s.register_outside) {
            if (!v->parent) continue;
            v->location1 = v->parent->start;
            v->location2 = v->parent->end + 1;
        }
        s.register_outside.clear();
        // File numbers of types start again in each module, so the tables go. The include tables
        // in s.includes stay, because later modules refer to them.
        s.files.clear();
        s.next_file = 0;
        s.module = nullptr;
        s.source = nullptr;
        s.sources.clear();
        s.last_line = nullptr;
    }

    std::string translate(std::string path) const {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }

    void open_module(uint32_t address, const std::string& file) {
        std::string name = file;
        // Reduces doubled backslashes to one and puts in a slash that is missing behind leading
        // dots, so "..src/main.c" becomes "../src/main.c".
        if (s.options.path_cleanup) {
            std::string c;
            for (size_t i = 0; i < name.size(); ++i) {
                if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '\\') continue;
                c += name[i];
            }
            name = c;
            size_t dots = 0;
            while (dots < name.size() && name[dots] == '.') ++dots;
            if (dots && dots < name.size() && name[dots] != '/' && name[dots] != '\\') name.insert(dots, "/");
        }
        std::string full = name;
        // A relative name is put behind the compile directory. If file_path_build() reports an
        // error, the two are simply joined with a slash.
        if (!s.directory.empty() && !(name.size() && (name[0] == '/' || name[0] == '\\'))) {
            std::string built;
            if (!file_path_build(built, name.c_str(), s.directory)) full = built;
            else full = s.directory + (s.directory.back() == '/' ? "" : "/") + name;
        }
        full = translate(full);
        const std::string base = base_name(full);
        // The same file again right after its own module continues that module. This avoids a
        // second one of the same name when a source is described in several pieces.
        if (s.last_module && s.last_source && std::string(s.last_source->path) == full) {
            s.module = s.last_module;
        } else {
            std::string mname = base;
            const size_t dot = mname.rfind('.');
            // "main.c" becomes module "main". A dot in first place is no extension, so ".init"
            // stays whole.
            if (dot != std::string::npos && dot > 0) mname.resize(dot);
            symdb_module h{};
            h.kind = symk_module;
            h.flags = sc_global;
            h.start = address;
            h.end = address - 1;
            h.access_class = job.classes.program;
            h.parent = program();
            s.module = symdb_add_module(st, h, mname.c_str(), int(mname.size()));
            symdb_header fh{};
            fh.kind = symk_source_file;
            fh.access_class = job.classes.program;
            fh.parent = s.module;
            s.last_source = symdb_find_or_add_source_file(st, fh, base.c_str(), full.c_str());
            s.last_module = s.module;
        }
        s.module_high = 0;
        s.module_had_function = false;
        s.files.clear();
        s.next_file = 0;
        // Index 0 is left empty and index 1 is the main file. Included files are stacked above it.
        s.sources.assign(2, nullptr);
        s.sources[1] = s.last_source;
        s.source = s.last_source;
        s.last_line = nullptr;
        // The stack starts over with the global module below the new one, so scopes left over from
        // the module before are dropped.
        s.scopes.clear();
        push_scope(s.global_module, stabs_scope_module);
        push_scope(s.module, stabs_scope_module);
    }

    void source_module(const stabs_record& r, const std::string& text) {
        const uint32_t address = s.relocate(job, r.value, r.type);
        // Whatever the text says, the open module ends here first. An empty text does nothing
        // more.
        end_module(address, text.empty());
        if (text.empty()) return;
        if (text.size() >= stabs_module_name_max) wrong();
        // A name ending in '/' is the compile directory, and the file name follows in the next
        // N_SO record. The address is kept in case it does not, and record() then opens a module
        // "unknown" there.
        if (text.back() == '/') {
            if (!job.settings.strip_path) s.directory = text;
            s.directory_pending = true;
            s.directory_address = address;
            return;
        }
        open_module(address, text);
        s.directory_pending = false;
        s.directory.clear();
    }

    void included_source(const std::string& text) {
        if (text.size() >= stabs_module_name_max) wrong();
        if (!text.empty() && text.back() == '/') {
            if (!job.settings.strip_path) s.include_directory = text;
            return;
        }
        const std::string base = base_name(translate(text));
        // Already the current file, so the stack of sources stays as it is.
        if (s.source && std::string(s.source->name, s.source->name_length) == base) return;
        for (size_t i = 1; i < s.sources.size(); ++i) {
            if (s.sources[i] && std::string(s.sources[i]->name, s.sources[i]->name_length) == base) {
                // Coming back to a file on the stack drops the ones above it: with main.c, a.h and
                // b.h open, a record for main.c leaves just main.c.
                s.sources.resize(i + 1);
                s.source = s.sources[i];
                return;
            }
        }
        if (job.settings.include) {
            symdb_source_file* found = nullptr;
            // Files of the whole program are compared by base name first, so a header used by
            // several modules gets one record.
            for (symdb_source_file* f = program() ? program()->sources.head : nullptr; f;
                 f = static_cast<symdb_source_file*>(f->next))
                if (std::string(f->name, f->name_length) == base) {
                    found = f;
                    break;
                }
            if (!found) {
                std::string full = text;
                const std::string& dir = s.include_directory.empty() ? s.directory : s.include_directory;
                if (!dir.empty() && !(text.size() && text[0] == '/')) full = dir + (dir.back() == '/' ? "" : "/") + text;
                symdb_header fh{};
                fh.kind = symk_source_file;
                fh.access_class = job.classes.program;
                fh.parent = s.sources.size() > 1 && s.sources[1] ? static_cast<symdb_header*>(s.sources[1]) : s.module;
                found = symdb_find_or_add_source_file(st, fh, base.c_str(), translate(full).c_str());
            }
            if (s.sources.size() > stabs_source_max) wrong();
            s.sources.push_back(found);
            s.source = found;
            return;
        }
        // Without INCLUDE the lines of included files are dropped.
        if (s.sources.size() == 2 && s.source == s.sources[1]) {
            // The null entry shows that an included file is open, and line() drops lines while the
            // source is null. A later record for the main file finds it at index 1 and turns lines
            // on again.
            s.sources.push_back(nullptr);
            s.source = nullptr;
        }
    }

    // --- include type tables ---------------------------------------------------------------------------

    static uint32_t name_sum(const std::string& n) {
        // The sum of the characters, together with the record value, is the key that ties an
        // N_EXCL record to the N_BINCL that defined the types.
        uint32_t sum = 0;
        for (unsigned char c : n) sum += c;
        return sum;
    }

    // Opening and excluded includes both take the next number, because type references name the
    // file by its position in this order. The returned reference is valid until the vector grows
    // again.
    std::shared_ptr<stabs_type_table>& next_file_table() {
        ++s.next_file;
        if (s.next_file > stabs_file_max) wrong();
        if (s.files.size() <= s.next_file) s.files.resize(size_t(s.next_file) + 1);
        return s.files[s.next_file];
    }

    void begin_include(const stabs_record& r, const std::string& text) {
        if (r.value && s.options.pack) load_error(job, "#load_onmatch");
        std::shared_ptr<stabs_type_table>& t = next_file_table();
        t = std::make_shared<stabs_type_table>();
        // The table is shared and not copied, so types added to it later are also seen by modules
        // that exclude the include.
        if (r.value) s.includes[{r.value, name_sum(text)}] = t;
    }

    void excluded_include(const stabs_record& r, const std::string& text) {
        std::shared_ptr<stabs_type_table>& t = next_file_table();
        auto it = s.includes.find({r.value, name_sum(text)});
        if (it == s.includes.end()) {
            load_warning(job, "#load_typetabmis");
            // An empty table takes the place of the missing one. The file number is used up either
            // way, and the includes behind it keep the right numbers.
            t = std::make_shared<stabs_type_table>();
            return;
        }
        t = it->second;
    }

    // --- pseudo-symbols ('#') ---------------------------------------------------------------------

    bool pseudo_number(const char*& p, uint32_t* n) {
        stabs_type_key key = 0;
        if (!stabs_read_type_number(job, p, &key)) return false;
        *n = key;
        return true;
    }

    stabs_pseudo& pseudo_slot(uint32_t n) {
        if ((n & 0xFFFF) >= stabs_type_number_limit) load_error(job, "#load_typeov");
        // Grows to at least 256 entries or twice the number asked for. The reference returned must
        // not be held over another call, since growing moves the entries.
        if (s.pseudo.size() <= n) s.pseudo.resize(std::max<size_t>(256, size_t(n) * 2));
        return s.pseudo[n];
    }

    void pseudo(const stabs_record& r, const std::string& text) {
        const char* p = text.c_str() + 1;
        uint32_t n = 0;
        if (!pseudo_number(p, &n)) {
            load_warn_wrong_item(job);
            return;
        }
        // Three forms are read here: "#1=" notes an address under the number 1, "#1=name:..."
        // makes a symbol and remembers it, and "#1:...;l(#2,#3)" says where symbol 1 can be found
        // between addresses 2 and 3.
        if (*p == '=') {
            ++p;
            if (!*p) {
                pseudo_slot(n).address = r.value;
                return;
            }
            symdb_program* prog = program();
            symdb_header* before = prog ? prog->locals.tail : nullptr;
            symbol_string(r.value, std::string(p));
            symdb_header* made = prog ? prog->locals.tail : nullptr;
            // A changed tail of the local list shows that a local was made. Text that yields a
            // global or nothing leaves the number without a symbol.
            if (made && made != before) pseudo_slot(n).symbol = static_cast<symdb_symbol*>(made);
            return;
        }
        if (*p != ':') {
            load_warn_wrong_item(job);
            return;
        }
        const char* semi = std::strchr(p, ';');
        if (!semi || semi[1] != 'l' || semi[2] != '(' || semi[3] != '#') return;
        const char* q = semi + 4;
        uint32_t a = 0, b = 0;
        if (!pseudo_number(q, &a) || *q != ',' || q[1] != '#') return;
        q += 2;
        if (!pseudo_number(q, &b)) return;
        symdb_symbol* sym = n < s.pseudo.size() ? s.pseudo[n].symbol : nullptr;
        if (!sym || sym->form != symform_full) return;
        // Each range gets its own copy of the local, so one variable can have different places in
        // different parts of the function. The record value is the place.
        symdb_symbol* copy = symdb_duplicate_local_symbol(st, sym);
        copy->start = copy->end = r.value;
        copy->location1 = a < s.pseudo.size() ? s.pseudo[a].address : 0;
        // The second address is the first one outside. Notes at 1010 and 1040 give the range 1010
        // to 103F, and an unknown second address leads to FFFFFFFF, an open end.
        copy->location2 = (b < s.pseudo.size() ? s.pseudo[b].address : 0) - 1;
    }

    // --- one record --------------------------------------------------------------------------------

    void record(const stabs_record& r) {
        // The string is fetched even for types that are ignored below, because read_string()
        // follows the offsets to find where a chained table begins.
        std::string text = record_text(r);
        // The external bit does not matter for the choice of the step. linker_symbol() looks at
        // r.type itself for it.
        const uint8_t type = uint8_t(r.type & ~1);
        if (s.directory_pending) {
            s.directory_pending = false;
            // A directory must be followed by the N_SO record with the file name. If something
            // else comes, the module "unknown" is opened so that the symbols have a parent.
            if (type != n_so) {
                open_module(s.directory_address, "unknown");
                s.directory.clear();
            } else {
                s.directory_pending = false;
            }
        }
        // Cleared after the text was read, since read_string() tests it. The flag thus covers the
        // one record behind a directory.
        s.after_directory = false;
        switch (type) {
        case n_undf:
        case n_unused0e:
        case n_sett:
        case n_fn:
        case n_dsline:
        case n_bsline:
        case n_eincl: break;
        case n_abs: linker_symbol(r, text, job.classes.neutral); break;
        case n_text: linker_symbol(r, text, job.classes.program); break;
        case n_data:
        case n_bss:
        case n_indr:
        case n_setv: linker_symbol(r, text, job.classes.data); break;
        case n_gsym:
        case n_stsym:
        case n_lcsym: {
            if (text.empty()) break;
            if (!s.options.any_symbols && (text[0] == '#' || (s.options.ghills && text.size() > 2 && text[0] == '.')))
                break;
            const uint32_t value = s.relocate(job, r.value, r.type);
            // Text without a usable descriptor still names an address, so it is kept as a data
            // label.
            if (!symbol_string(value, text)) linker_symbol(r, text, job.classes.data);
            break;
        }
        case n_fun:
            if (text.empty()) {
                if (s.function) {
                    // An N_FUN record without a name gives the size of the open function: start
                    // 1000 and value 40 end it at 103F. Such ends are exact, and the repair at the
                    // end of the load is then not made.
                    s.function->end = s.function->start + r.value - 1;
                    s.ends = stabs_ends_exact;
                }
                break;
            }
            symbol_string(s.relocate(job, r.value, r.type), text);
            break;
        case n_opt:
        case n_rsym:
        case n_lsym:
        case n_psym:
            if (!text.empty() && text[0] == '#') pseudo(r, text);
            else symbol_string(r.value, text);
            break;
        case n_sline: line(r, text); break;
        case n_so:
            source_module(r, text);
            if (s.directory_pending) s.after_directory = true;
            break;
        case n_bincl: begin_include(r, text); break;
        case n_sol: included_source(text); break;
        case n_lbrac: left_bracket(r); break;
        case n_excl: excluded_include(r, text); break;
        case n_rbrac: right_bracket(r); break;
        default: {
            const std::string first = text.empty() ? std::string() : text.substr(0, 1);
            // The warning comes first because the next call raises the error and does not return.
            load_warn_with_text(job, "#load_wwrongitem", first.c_str());
            wrong();
        }
        }
    }

    // --- the end ----------------------------------------------------------------------------------

    // Globals with value 0 take the place of the linker symbol of their
    // name (or of '_' and the name): the label becomes the variable. Those
    // the linker did not place are dropped.
    void resolve_pending() {
        symdb_program* prog = program();
        if (!prog || s.pending.empty()) return;
        std::unordered_map<std::string, symdb_symbol*> labels;
        // emplace keeps the first label when a name occurs more than once.
        for (symdb_header* h = prog->globals.head; h; h = h->next)
            if (h->kind == symk_label) labels.emplace(std::string(h->name, h->name_length), static_cast<symdb_symbol*>(h));
        std::vector<symdb_header*> gone;
        for (symdb_symbol* v : s.pending) {
            const std::string n(v->name, v->name_length);
            auto it = labels.find(n);
            if (it == labels.end()) it = labels.find("_" + n);
            symdb_symbol* l = it == labels.end() ? nullptr : it->second;
            // A label that an earlier entry has turned into a variable is not converted again.
            if (l && l->kind != symk_label) l = nullptr;
            // The placeholder leaves the list in either case: its label replaces it, or it had no
            // address.
            gone.push_back(v);
            if (!l || l->form == symform_minimal) continue;
            // The label's record is changed in place, so its address and its position in the list
            // are kept.
            l->kind = symk_variable;
            l->type = v->type;
            l->flags = v->flags;
            l->parent = v->parent;
            const int32_t size = std::max<int32_t>(1, stabs_type_size(v->type));
            l->end = l->start + uint32_t(size) - 1;
            if (l->name_length != v->name_length) {
                // "_count" takes the shorter name "count". The name pointer is shared with the
                // placeholder, so the name storage must outlive its removal from the list.
                l->name = v->name;
                l->name_length = v->name_length;
            }
        }
        // Sorted by pointer for the binary search, so that one pass over the globals removes all
        // of them.
        std::sort(gone.begin(), gone.end());
        symdb_header* prev = nullptr;
        uint32_t removed = 0;
        for (symdb_header* h = prog->globals.head; h;) {
            symdb_header* next = h->next;
            if (std::binary_search(gone.begin(), gone.end(), h)) {
                if (prev) prev->next = next;
                else prog->globals.head = static_cast<symdb_symbol*>(next);
                ++removed;
            } else {
                prev = h;
            }
            h = next;
        }
        // The last record kept becomes the tail, or null when none is left.
        prog->globals.tail = static_cast<symdb_symbol*>(prev);
        prog->globals.count -= removed;
        s.pending.clear();
    }

    // With ends that need repair each function ends below the next one's
    // start when the gap is under 4,096 bytes; the ranges' ends then go
    // into their FUNCTION symbols.
    void repair_function_ends() {
        std::vector<std::pair<symdb_symbol*, symdb_symbol*>> made = s.function_ends;
        if (s.ends == stabs_ends_repair) {
            // Functions can arrive in any order, and the neighbour by address is what counts here.
            std::stable_sort(made.begin(), made.end(),
                             [](const auto& a, const auto& b) { return a.second->start < b.second->start; });
            for (size_t i = 0; i + 1 < made.size(); ++i) {
                symdb_symbol* r = made[i].second;
                const uint32_t next = made[i + 1].second->start;
                const int64_t gap = int64_t(next) - (int64_t(r->end) + 1);
                // A function from 1000 to 4FFF followed by one at 2000 has a negative gap and is
                // cut to 1FFF. A gap of 4,096 bytes or more may be other code or data and is left
                // alone.
                if (next > r->start && gap < 4096) r->end = next - 1;
            }
        }
        // Done without a repair too, so that symbol and range agree in all cases.
        for (const auto& [symbol, range] : made) symbol->end = range->end;
    }

    void shift(uint32_t class_mask, uint32_t offset, bool all) {
        symdb_program* prog = program();
        if (!prog || !offset) return;
        auto move = [&](symdb_header* h) {
            // Records move if the top four bits of their access class match, or all of them when
            // `all` is set.
            if (all || (h->access_class & 0xF0000000u) == class_mask) {
                h->start += offset;
                h->end += offset;
            }
        };
        for (symdb_header* h = prog->globals.head; h; h = h->next)
            if (h->kind != symk_variable || h->access_class) move(h);
        for (symdb_header* h = prog->functions.head; h; h = h->next) move(h);
        for (symdb_header* h = prog->modules.head; h; h = h->next) move(h);
        // Of the locals just the blocks move. Frame offsets and register numbers in the same list
        // are not addresses and would be spoiled.
        for (symdb_header* h = prog->locals.head; h; h = h->next)
            if (h->kind == symk_block) move(h);
        for (symdb_line* l = prog->lines.head; l; l = l->next)
            if (all || (job.classes.program & 0xF0000000u) == class_mask) {
                l->start += offset;
                l->end += offset;
                l->own_end += offset;
            }
    }

    // CFRONT names: locals lose their encoded "_<digits>" prefixes and
    // enumerators their "__<class>" tails.
    void cfront_passes() {
        if (!s.options.cfront) return;
        strip_local_variable_prefixes(st);
        cut_enumerator_names(st);
        link_poll_throttled();
    }

    void end_of_symbols() {
        // Closes the last module behind its highest function, but not below its own start. Without
        // an open module end_module() returns at once.
        end_module(s.module ? std::max(s.module_high + 1, s.module->start) : 0, false);
        s.scopes.clear();
        if (st.demangle.options == 16 && s.gcc2) st.demangle.options = 0x70;
        cfront_passes();
        link_poll_throttled();
        // The order counts: references to types named elsewhere are resolved first, then methods
        // and type sizes are completed. Variable ends depend on these sizes and are computed
        // afterwards.
        stabs_resolve_cross_references(job);
        link_poll_throttled();
        stabs_complete_methods(job);
        link_poll_throttled();
        symdb_complete_types(st, 0);
        symdb_program* prog = program();
        if (prog) {
            // The ends set while reading may rest on types that were still incomplete. A size that
            // is still unknown leaves the old end in place.
            for (symdb_header* h = prog->globals.head; h; h = h->next) {
                if (h->kind != symk_variable || h->form == symform_minimal) continue;
                auto* v = static_cast<symdb_symbol*>(h);
                const int32_t size = stabs_type_size(v->type);
                if (size > 0) v->end = v->start + uint32_t(size) - 1;
            }
            for (symdb_header* h = prog->locals.head; h; h = h->next) {
                // For registers the end is a register number, and a byte size must not be added to
                // it.
                if (h->kind != symk_variable || (h->flags & sc_register_bit) || h->form == symform_minimal) continue;
                auto* v = static_cast<symdb_symbol*>(h);
                const int32_t size = stabs_type_size(v->type);
                if (size > 0) v->end = v->start + uint32_t(size) - 1;
            }
        }
        // Needs the completed type sizes for the ends of the variables that it makes out of
        // labels.
        resolve_pending();
        link_poll_throttled();
        repair_function_ends();
        symdb_sort_lines(st, job.settings.columns ? line_opt_columns : 0);
        const dbx_arguments& a = s.dbx;
        // Shifting comes last, so that the steps before compare addresses as they were linked.
        // With both offsets, code and data move by class; with the code offset alone everything
        // moves by it.
        if (a.code_offset_given && a.data_offset_given) {
            shift(job.classes.program & 0xF0000000u, a.code_offset, false);
            shift(job.classes.data & 0xF0000000u, a.data_offset, false);
        } else if (a.code_offset_given) {
            shift(0, a.code_offset, true);
        }
    }

    // The closing passes for loaders that use the scope functions below. Unlike end_of_symbols()
    // it does not poll, recompute variable ends or shift, and sorting the lines is left to the
    // caller's choice.
    void finish_passes(bool sort_lines) {
        end_module(s.module ? std::max(s.module_high + 1, s.module->start) : 0, false);
        s.scopes.clear();
        cfront_passes();
        stabs_resolve_cross_references(job);
        stabs_complete_methods(job);
        symdb_complete_types(st, 0);
        resolve_pending();
        repair_function_ends();
        if (sort_lines) symdb_sort_lines(st, job.settings.columns ? line_opt_columns : 0);
    }

    int run() {
        while (more()) {
            // The counter lives in the state and not here, so it runs on across time slices.
            if (++s.records_since_clock >= clock_every) {
                s.records_since_clock = 0;
                link_poll_throttled();
                // The signed difference stays right when the millisecond clock wraps around. The
                // test comes before the next record is read, so a pause loses nothing.
                if (int32_t(job.frame.clock_ms() - deadline) > 0) return 1;
            }
            const stabs_record r = read_record();
            record(r);
        }
        end_of_symbols();
        return 0;
    }
};

void open_languages(load_job& job) {
    stabs_state& s = job.stabs;
    symdb_state& st = *job.symbols;
    uint32_t word = 1;
    if (s.options.gcc3) word = dmo_itanium;
    else if (!s.options.cfront) word = 16;
    else if (s.options.ghills) word = 3;
    // The options must be in place before demangler_prepare() is called below.
    st.demangle.options = word;
    stabs_add_language_types(job, "GNU-C", 1);
    if (s.options.chill) {
        stabs_add_language_types(job, "GNU-CHILL", 128);
    } else if (s.options.cpp) {
        if ((word & dmo_itanium) && !demangler_prepare(st.demangle)) load_abort_out_of_memory(job);
        stabs_add_language_types(job, "GNU-C++", 2);
    }
}

void open_common(load_job& job, uint32_t symbol_bytes, uint32_t string_offset) {
    stabs_state& s = job.stabs;
    if (!job.symbols) load_error_wrong_item(job);
    s.string_base = s.string_table_start = string_offset;
    s.consumed = 0;
    s.total = symbol_bytes;
    s.record_count = 0;
    s.string_next = 0;
    // A second open without a finish in between would lose the older handle.
    if (s.strings) file_close(s.strings);
    // The string table gets its own handle on the same file. Seeking for strings then does not
    // move the position from which job.file delivers the records.
    s.strings = file_open(job.file_name.c_str(), FILE_READ | (FILE_ABORT_MASK & ~uint32_t(FILE_ERR_EOF)));
    if (s.strings == file_none) {
        s.strings = nullptr;
        load_abort(job);
    }
    if (uint32_t(file_seek(s.strings, int32_t(string_offset))) != string_offset) load_error_wrong_item(job);
    s.string_position = string_offset;
    // Kept when the state has one already, so several symbol tables of one load share it.
    if (!s.global_module) s.global_module = symdb_add_global_module(*job.symbols);
    open_languages(job);
    if (job.settings.diag && !s.diag) {
        file_handle* d = file_open("diagdbx.ksx", FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_TEXT);
        if (d != file_none) {
            s.diag = d;
            // Lends the file to the frame if that has none. This reader stays the owner, and the
            // pointer is taken back before the file is closed.
            if (!job.frame.diag_file) job.frame.diag_file = d;
        }
    }
    s.scopes.clear();
    s.scopes.push_back({s.global_module, stabs_scope_module, nullptr});
    s.opened = true;
    s.phase = stabs_phase::symbols;
}

}  // namespace

void stabs_state_reset(stabs_state& s) { s = stabs_state{}; }

int stabs_prepare(load_job& job) {
    // The handles have to be closed before the reset, which overwrites the pointers to them.
    if (job.stabs.strings) file_close(job.stabs.strings);
    if (job.stabs.diag) {
        if (job.frame.diag_file == job.stabs.diag) job.frame.diag_file = nullptr;
        file_close(job.stabs.diag);
    }
    stabs_state_reset(job.stabs);
    xcoff_prepare(job);
    return 0;
}

void stabs_open(load_job& job, uint32_t symbol_bytes, uint32_t string_offset) {
    job.stabs.memory = nullptr;
    open_common(job, symbol_bytes, string_offset);
}

void stabs_open_memory(load_job& job, const uint8_t* records, uint32_t symbol_bytes, uint32_t string_offset) {
    // Just the pointer is stored, so the caller must keep the records in memory until reading has
    // ended. Strings still come from the file.
    job.stabs.memory = records;
    job.stabs.memory_position = 0;
    open_common(job, symbol_bytes, string_offset);
}

int stabs_read(load_job& job, bool relative) {
    stabs_state& s = job.stabs;
    // Without a successful open there is nothing to read, and 0 ends the caller's loop.
    if (!s.opened || !job.symbols) return 0;
    s.relative = relative;
    // The deadline is set anew for each call from the clock and the job's time slice.
    reader r{job, s, *job.symbols, job.frame.clock_ms() + job.time_slice_ms};
    const int more = r.run();
    job.source_position = s.consumed;
    if (!more) s.phase = stabs_phase::done;
    return more;
}

int stabs_read_elf(load_job& job, bool big_endian) {
    // Set on each call, before the first record of the slice is decoded.
    job.stabs.big_endian = big_endian;
    return stabs_read(job, true);
}

void stabs_finish(load_job& job) {
    stabs_state& s = job.stabs;
    if (s.strings) {
        file_close(s.strings);
        s.strings = nullptr;
    }
    if (s.diag) {
        if (job.frame.diag_file == s.diag) job.frame.diag_file = nullptr;
        file_close(s.diag);
        s.diag = nullptr;
    }
    // Releases what just the reading needed. The symbols made stay in the database.
    s.files.clear();
    s.includes.clear();
    s.pseudo.clear();
    s.pending.clear();
    s.live_mode.clear();
    s.buffer.clear();
    // clear() alone would keep the memory of the buffer.
    s.buffer.shrink_to_fit();
    s.opened = false;
    xcoff_finish(job);
}

int stabs_parse_symbol(load_job& job, uint32_t value, const char* descriptor, const char* name, int name_length) {
    // Works on the current module, function and body of the state, so the caller opens these
    // first. job.symbols must not be null here.
    reader r{job, job.stabs, *job.symbols, 0};
    return r.parse_symbol(value, descriptor, name, name_length);
}

void stabs_set_language(load_job& job, const char* language, const char* dialect) {
    std::string l(language ? language : ""), d(dialect ? dialect : "");
    // Both words are compared in capitals, so their spelling may vary. A language that is not
    // listed is treated as GNU-C.
    for (char& c : l) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : d) c = char(std::toupper(static_cast<unsigned char>(c)));
    stabs_state& s = job.stabs;
    if (l == "CPP") {
        s.options.cpp = true;
        stabs_add_language_types(job, "GNU-C++", 2);
    } else if (l == "PEARL") {
        stabs_add_language_types(job, "PEARL", 256);
    } else if (l == "PASCAL") {
        stabs_add_language_types(job, "PASCAL", 8);
    } else {
        stabs_add_language_types(job, "GNU-C", 1);
    }
    if (d == "RTOSUH") {
        // The null tests let the dialect be given even if the built-in types have not been made.
        if (s.builtin[symbt_float]) s.builtin[symbt_float]->code = 22;
        if (s.builtin[symbt_double]) s.builtin[symbt_double]->code = 23;
    }
}

// Puts the state where open_module() would leave it, for a module that the caller has made
// already. The module itself is the bottom of the stack here, without the global module below it.
void stabs_begin_module_scope(load_job& job, symdb_module* module, symdb_source_file* source) {
    stabs_state& s = job.stabs;
    s.module = module;
    s.function = nullptr;
    s.body = nullptr;
    s.files.clear();
    s.next_file = 0;
    s.sources.assign(2, nullptr);
    s.sources[1] = source;
    s.source = source;
    s.last_line = nullptr;
    s.module_high = 0;
    s.module_had_function = false;
    s.scopes.clear();
    s.scopes.push_back({module, stabs_scope_module, nullptr});
}

void stabs_end_module_scope(load_job& job) {
    if (!job.symbols || !job.stabs.module) return;
    reader r{job, job.stabs, *job.symbols, 0};
    symdb_module* m = job.stabs.module;
    // The address behind the module is passed, so a function that is still open ends with the
    // module if it had no block.
    r.end_module(m->end + 1, false);
    job.stabs.scopes.clear();
}

void stabs_open_block(load_job& job, uint32_t address) {
    if (!job.symbols) return;
    reader r{job, job.stabs, *job.symbols, 0};
    // Builds the record a bracket would have been. s.relative then decides whether the address
    // counts from the function or is absolute.
    stabs_record rec{};
    rec.type = n_lbrac;
    rec.value = address;
    r.left_bracket(rec);
}

void stabs_close_block(load_job& job, uint32_t address) {
    if (!job.symbols) return;
    reader r{job, job.stabs, *job.symbols, 0};
    stabs_record rec{};
    rec.type = n_rbrac;
    rec.value = address;
    stabs_state& s = job.stabs;
    // No bracket block is open here, so the address closes the function itself. It is the first
    // one outside, hence the 1 less.
    if (s.function && !s.scopes.empty() && s.scopes.back().kind == stabs_scope_body) {
        // The top is a function body: the function ends here.
        r.close_function(address - 1);
        return;
    }
    // Asked before right_bracket() takes the scope off the stack, since afterwards it can no
    // longer be told which block was closed.
    const bool body = s.function && !s.scopes.empty() && s.scopes.back().symbol == s.body;
    r.right_bracket(rec);
    // The outermost block stands for the body, so closing it also ends the function. Stab input
    // instead waits for the next function or the module end.
    if (body && !s.scopes.empty() && s.scopes.back().kind == stabs_scope_body) r.close_function(address - 1);
}

void stabs_finish_passes(load_job& job) {
    if (!job.symbols) return;
    // The ends come from the caller's explicit calls and count as exact, which keeps
    // repair_function_ends() from changing them.
    job.stabs.ends = stabs_ends_exact;
    reader r{job, job.stabs, *job.symbols, 0};
    r.finish_passes(false);
}

}  // namespace ksx
