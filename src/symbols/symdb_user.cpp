/*
 * Builds programs out of single definitions instead of a program file. Each add call fills a
 * record and runs it through user_operation, which opens the program "User" if no module is
 * current and removes the open program when the step aborts. Begin starts a fresh program and
 * remembers a same-named one for replacement, while open takes up an existing one again. They
 * share the build state: the current program, its "Global" module, the program to replace and the
 * memory pool.
 */
#include "symbols/symdb_user.h"

#include <cstring>

#include "core/recovery.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_lookup.h"

namespace ksx {
namespace {

// Runs a definition with the user program open; a failure removes that
// program only (the other programs stay as they are) and unwinds.
template <class F>
auto user_operation(symdb_state& st, F op) {
    // Opening stays outside the try because begin and open clean up after their own failures. The
    // program is read afterwards, since opening may have just set it.
    if (!st.build.current_module) symdb_user_open(st, "User");
    symdb_program* p = st.build.current;
    try {
        return op(*p);
    } catch (const command_abort&) {
        // With replace, program and module cleared, the next definition finds no current module
        // and opens "User" afresh.
        st.build.replace = nullptr;
        symdb_delete_program_partial(st, p);
        st.build.current = nullptr;
        st.build.current_module = nullptr;
        throw;
    }
}

// Grows the program's range to cover the new one and never shrinks it: 0x100 to 0x1ff widened by
// 0x80 to 0x8f becomes 0x80 to 0x1ff.
void widen_program(symdb_program& p, uint32_t start, uint32_t end) {
    if (start < p.start) p.start = start;
    if (end > p.end) p.end = end;
}

// Shared path of labels, functions and variables. The name must not be null, as its length is
// measured here.
symdb_symbol* add_user_symbol(symdb_state& st, uint8_t kind, uint32_t offset, uint32_t cls, uint32_t end,
                              const char* name, symdb_type* type = nullptr) {
    return user_operation(st, [&](symdb_program& p) {
        symdb_symbol h{};
        h.type = type;
        h.start = offset;
        h.end = end;
        h.access_class = map_space_key(cls);
        h.kind = kind;
        h.flags = symf_user;
        h.parent = st.build.current_module;
        symdb_symbol* s = symdb_add_symbol(st, h, name, int(std::strlen(name)));
        // If this fails the symbol has already been added, which is why user_operation discards
        // the whole program rather than one record.
        if (kind == symk_function) symdb_add_function_range(st, *s);
        widen_program(p, offset, end);
        return s;
    });
}

}  // namespace

// Null gives an empty name. "(abc)" gives "abc", and a missing ")" keeps everything after the "(".
std::string symdb_user_program_name(const char* text) {
    std::string s = text ? text : "";
    if (!s.empty() && s[0] == '(') {
        const size_t close = s.rfind(')');
        return close == std::string::npos || close == 0 ? s.substr(1) : s.substr(1, close - 1);
    }
    for (char& c : s)
        if (c == '\\') c = '/';
    // The directory goes before the extension is looked for, so a dot in a directory name does no
    // harm: "out.d\boot.v1.elf" becomes "out.d/boot.v1.elf", then "boot.v1.elf", then "boot.v1".
    const size_t slash = s.rfind('/');
    if (slash != std::string::npos) s = s.substr(slash + 1);
    const size_t dot = s.rfind('.');
    if (dot != std::string::npos) s = s.substr(0, dot);
    return s;
}

symdb_program* symdb_find_user_program(const symdb_state& st, const char* name) {
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        // Comparing the format as well keeps a program of another format with the same name from
        // being taken for a user program.
        if (std::strcmp(p->format_name, symdb_user_format) == 0 && std::strcmp(p->name, name) == 0) return p;
    }
    return nullptr;
}

symdb_module* symdb_user_begin(symdb_state& st, const char* name) {
    const std::string derived = symdb_user_program_name(name);
    // The old program is just noted here and stays in place while the new one is built.
    st.build.replace = symdb_find_user_program(st, derived.c_str());
    symdb_program* p = nullptr;
    try {
        st.sort.enabled = true;
        p = symdb_new_program(st);
        symdb_set_program_texts(st, p, derived.c_str(), symdb_user_file_text, "", symdb_user_format);
        st.build.current_module = symdb_add_global_module(st);
    } catch (const command_abort&) {
        st.build.replace = nullptr;
        // p is still null if creating the program itself failed, and then there is nothing to
        // free. Dropping replace above leaves the older program of that name alone.
        if (p) symdb_free_program(st, p);
        st.build.current = nullptr;
        st.build.current_module = nullptr;
        throw;
    }
    return st.build.current_module;
}

void symdb_user_open(symdb_state& st, const char* name) {
    symdb_program* p = symdb_find_user_program(st, name);
    if (!p) {
        symdb_user_begin(st, name);
        return;
    }
    st.build.current = p;
    // Definitions are added to this program, so nothing is to be replaced.
    st.build.replace = nullptr;
    st.build.current_module = nullptr;
    for (uint32_t i = 0; i < st.tables.modules.count; ++i) {
        auto* m = st.tables.modules.at<symdb_module>(i);
        if (m->parent == p && std::strcmp(m->name, "Global") == 0) {
            st.build.current_module = m;
            break;
        }
    }
    // The build lists start empty because the earlier records are already in the tables; the lists
    // then hold the new definitions alone.
    p->globals = {};
    p->functions = {};
    p->modules = {};
    p->macros = {};
    p->attributes = {};
    // The program's pool is the current pool again; chunks of a pool that
    // nothing owned go in front of it.
    if (st.build.pool_chunks) {
        // Walks to the last chunk and hangs the program's chain behind it: A, B in front of C, D
        // gives A, B, C, D. The program's own pointer is cleared so that the chain has one owner.
        pool_chunk* last = st.build.pool_chunks;
        while (last->next) last = last->next;
        last->next = p->pool_chunks;
        p->pool_chunks = nullptr;
    } else {
        st.build.pool_chunks = p->pool_chunks;
        p->pool_chunks = nullptr;
    }
    // Reached without a module when the table holds no "Global" module of this program. A failure
    // removes the reopened program.
    if (!st.build.current_module) {
        try {
            st.build.current_module = symdb_add_global_module(st);
        } catch (const command_abort&) {
            symdb_delete_program_partial(st, p);
            throw;
        }
    }
}

symdb_symbol* symdb_user_add_label(symdb_state& st, uint32_t offset, uint32_t cls, const char* name) {
    // Ends are inclusive, so a label at 0x1000 gets the end 0xfff and covers no bytes.
    return add_user_symbol(st, symk_label, offset, cls, offset - 1, name);
}

symdb_symbol* symdb_user_add_label_range(symdb_state& st, uint32_t offset, uint32_t cls, uint32_t end,
                                         const char* name) {
    return add_user_symbol(st, symk_label, offset, cls, end, name);
}

symdb_symbol* symdb_user_add_function(symdb_state& st, uint32_t offset, uint32_t cls, uint32_t end, const char* name) {
    return add_user_symbol(st, symk_function, offset, cls, end, name);
}

symdb_symbol* symdb_user_add_variable(symdb_state& st, uint32_t offset, uint32_t cls, uint32_t end, symdb_type* type,
                                      const char* name) {
    return add_user_symbol(st, symk_variable, offset, cls, end, name, type);
}

symdb_module* symdb_user_add_module(symdb_state& st, uint32_t offset, uint32_t cls, uint32_t end, const char* name) {
    return user_operation(st, [&](symdb_program& p) {
        symdb_module h{};
        h.start = offset;
        h.end = end;
        h.access_class = map_space_key(cls);
        h.kind = symk_module;
        h.flags = symf_user;
        // A module hangs directly under the program, whereas symbols have the current module as
        // parent.
        h.parent = &p;
        h.loader_word = 0;
        symdb_module* m = symdb_add_module(st, h, name, int(std::strlen(name)));
        widen_program(p, offset, end);
        return m;
    });
}

// The record is passed on as given: unlike the other address definitions, its class is not mapped
// here and the program's range is not widened.
symdb_attribute_record* symdb_user_add_attribute(symdb_state& st, const symdb_attribute_record& record) {
    return user_operation(st, [&](symdb_program&) { return symdb_add_address_record(st, record); });
}

symdb_macro* symdb_user_add_macro(symdb_state& st, const char* name, const char* body) {
    return user_operation(st, [&](symdb_program&) {
        const size_t n = std::strlen(body);
        const char* copy = nullptr;
        // The body is stored first, so the macro refers to that copy and not to the caller's text.
        // n leaves out the terminator, so the length is passed along with the pointer.
        symdb_store_block(st, &copy, body, n);
        return symdb_add_macro(st, copy, int(n), name, int(std::strlen(name)));
    });
}

}  // namespace ksx
