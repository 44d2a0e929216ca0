// Fuzz target: source-language expressions as users and peers type them,
// parsed against a small program (variables, a function, struct, set and
// scalar types, macros) with each grammar, then evaluated (value and type modes;
// without a target, reads of variables end in an evaluator error). The first
// byte chooses the grammar; every outcome is a tree, a value or an
// evaluator error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_eval.h"
#include "hll/hll_tree.h"
#include "hll/hll_types.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_state.h"
#include "symbols/symdb_user.h"

namespace {

// Builds one small program in a symbol store, against which each input is then parsed and
// evaluated. The world is built on the first call and kept for the later ones, so only the context
// is opened and reset per input. h points at st, and later at an element of languages, so a world
// must stay where it was built: a copy would still refer to the old one.
struct world {
    ksx::symdb_state st;
    ksx::hll_state h;
    ksx::hll_language_record languages[3];

    world() {
        using namespace ksx;
        h.symbols = &st;
        symdb_program* p = symdb_new_program(st);
        symdb_set_program_texts(st, p, "prog", "prog", "", "ELF");
        symdb_module* global = symdb_add_global_module(st);
        symdb_type it{};
        it.code = hll_kind_signed;
        it.size = 4;
        it.flags = symtf_named;
        symdb_type* i = symdb_add_type(st, it, "int", 3);
        auto* m = static_cast<symdb_member*>(symdb_alloc(st, sizeof(symdb_member)));
        // Zeroed first, so that the fields not set below are zero.
        std::memset(m, 0, sizeof *m);
        m->name = "m";
        m->name_length = 1;
        m->type = i;
        symdb_type s{};
        s.code = hll_kind_struct;
        s.size = 4;
        s.flags = symtf_named;
        s.base = m;
        s.count = 1;
        // Both spellings share the one member m, so "struct S" and plain "S" describe the same
        // layout.
        symdb_add_type(st, s, "struct S", 8);
        symdb_add_type(st, s, "S", 1);
        // A one-byte set (Pascal's SET OF 0..7) for set constructors.
        symdb_type set{};
        set.code = hll_kind_set;
        set.size = 1;
        set.flags = symtf_named;
        set.base = i;
        symdb_type* small_set = symdb_add_type(st, set, "SMALL", 5);
        const char* names[] = {"a", "b", "x", "s"};
        for (int k = 0; k < 4; ++k) {
            symdb_symbol v{};
            // The end is inclusive: a covers 0x1000 to 0x1003 and s, the last, 0x100C to 0x100F.
            v.start = 0x1000u + uint32_t(k) * 4;
            v.end = v.start + 3;
            v.access_class = 0x11100000;
            v.kind = symk_variable;
            v.flags = symf_global | symf_memory;
            v.parent = global;
            v.form = symform_full;
            v.type = k == 3 ? small_set : i;
            symdb_add_symbol(st, v, names[k], 1);
        }
        symdb_finish_load(st);
        symdb_user_add_macro(st, "SQ(x)", "((x)*(x))");
        symdb_user_add_macro(st, "ONE", "1");
        // SELF names itself in its own text, and D(x) repeats its argument sixteen times, so
        // D(D(1)) asks for 256 ones: short inputs can demand deep or large expansions.
        symdb_user_add_macro(st, "SELF", "SELF+1");
        symdb_user_add_macro(st, "D(x)", "x+x+x+x+x+x+x+x+x+x+x+x+x+x+x+x");
        symdb_finish_program(st);
        const uint32_t flags[3] = {hll_lang_cplusplus, hll_lang_pascal, hll_lang_plm};
        for (int k = 0; k < 3; ++k) {
            // The three records differ only in their flags.
            languages[k] = hll_powerpc_c_language();
            languages[k].flags = flags[k];
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world w;
    if (size == 0) return 0;
    // Byte 0 gives C++, 1 Pascal, 2 the third grammar, and 3 starts over with C++.
    w.h.language_override = &w.languages[data[0] % 3];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Cut at the first zero byte, then to one less than hll_text_size, which leaves room for the
    // terminator.
    text = text.c_str();
    if (text.size() >= size_t(ksx::hll_text_size)) text.resize(ksx::hll_text_size - 1);
    if (!ksx::hll_init_context(w.h)) return 0;
    ksx::hll_set_text(w.h, text.c_str());
    // Each stage catches its own evaluator errors, so that one failing stage neither skips the
    // later ones nor the reset at the end.
    try {
        ksx::hll_check_text_syntax(w.h);
        (void)ksx::hll_tree_dump(w.h.current->tree);
    } catch (const ksx::hll_error&) {
    }
    for (int mode : {ksx::hll_eval_value, ksx::hll_eval_address, ksx::hll_eval_type}) {
        try {
            // A syntax error above may have left no tree.
            if (w.h.current->tree) (void)ksx::hll_eval_tree(w.h, w.h.current->tree, mode);
        } catch (const ksx::hll_error&) {
        }
    }
    try {
        const char* t = text.c_str();
        (void)ksx::hll_parse_expression(w.h, &t, true);
    } catch (const ksx::hll_error&) {
    }
    ksx::hll_reset_context(w.h);
    return 0;
}
