/*
 * Gives the expression evaluator its view of the symbol database: two hooks turn a symbol or
 * section text into an address, and the functions answer with ranges, ends, sizes, names and
 * source positions. A text goes through a resolve call, which leaves its side results (line, error
 * key, choice request) in st.symref, and place_of then turns the record into start, end and class.
 * Because st.symref is shared, it has to be read before the next reference is resolved. The hooks
 * report a failure in their result, while the range functions raise it. Address arguments go the
 * other way, through address_arg into the lookups by address.
 */
#include "symbols/symbol_functions.h"

#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/register_file.h"
#include "expr/evaluator.h"
#include "expr/std_address.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "debug/debugger_device.h"
#include "symbols/symbol_breaks.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symref.h"
#include "symbols/symtext.h"

namespace ksx {

namespace {

// A resolved address or range in the database's units, or an error key.
struct symbol_place {
    uint32_t start = 0;
    // Inclusive: the last unit itself, so a zero-size symbol has an end of start - 1.
    uint32_t end = 0;
    uint32_t access_class = 0;
    // Null when the other fields hold; otherwise a message key, which the caller either raises or
    // stores in its result.
    const char* error = nullptr;
};

// A line record is classed by its file; a file class of 0 counts as none and the default class of
// the load is used.
uint32_t line_class(const symdb_state& st, const symdb_line* l) {
    if (l->file && l->file->access_class) return l->file->access_class;
    return st.load.default_class;
}

// The place of a resolved reference (steps 1.3-1.6 of the hook and the
// range rule of the functions).
symbol_place place_of(symdb_state& st, const symdb_header* h) {
    symbol_place p;
    if (!h) {
        // No record does not yet mean failure: the reference may have named a source line, which
        // the resolver leaves in st.symref. This must therefore run directly after the resolve
        // call that returned h.
        if (const symdb_line* l = st.symref.line) {
            p.start = l->start;
            p.end = l->end;
            p.access_class = line_class(st, l);
            return p;
        }
        p.error = st.symref.error_key ? st.symref.error_key : "##sym_notfnd";
        return p;
    }
    // A symbol held in a register has no address to give.
    if (h->flags & symf_register) {
        p.error = "##sym_nolvalue";
        return p;
    }
    // A based symbol has a place only at the current program counter: the registers must be valid,
    // the counter must lie in the symbol's live range (both ends included), and the address space
    // must match where spaces are kept. The form is tested before the two location fields are
    // used.
    if (h->flags & symf_based) {
        const uint32_t pc = symref_pc(st);
        const uint32_t pc_class = symref_pc_class(st);
        const auto* s = static_cast<const symdb_symbol*>(h);
        const bool live = s->form == symform_full && s->location1 <= pc && pc <= s->location2;
        const bool space_ok = !symdb_spaces_kept(st) || !h->parent ||
                              (h->parent->access_class & acc_space_mask) == symdb_address_space(st, pc, pc_class);
        if (!st.services.register_word(regw::valid) || !live || !space_ok) {
            p.error = "##sym_noaccess";
            return p;
        }
        if (h->flags & symf_memory) {
            p = {h->start, h->end, h->access_class, nullptr};
        } else {
            // Here start and end are displacements, and the low byte of the class word is the base
            // register's number. The class therefore comes from the register file. With a base of
            // 0x1000, 8..0xB becomes 0x1008..0x100B; the sum wraps at 32 bits, so 0xFFFFFFFC acts
            // as -4 and gives 0xFFC.
            const uint32_t base = st.services.register_word(int(h->access_class & 0xFF));
            p = {h->start + base, h->end + base, st.services.register_word(regw::data_class), nullptr};
        }
        return p;
    }
    // A program being rebuilt under the name of an existing one hides the
    // old one's symbols.
    if (const symdb_program* old = st.build.replace) {
        // Compares the parent and the grandparent, so it catches symbols directly in the old
        // program and those one level below.
        const symdb_header* up = h->parent;
        if (up == old || (up && up->parent == old)) {
            p.error = "##sym_notfnd";
            return p;
        }
    }
    return {h->start, h->end, h->access_class, nullptr};
}

// Records the key and the offending text and marks the result with -1 instead of raising, so
// control returns to the hook's caller.
void hook_fail(expr_value* r, const char* key, const char* text) {
    par_set_function_error(key);
    par_set_detail(text);
    r->hook.word = -1;
}

// A range of a symbol reference for the Y.* range functions; raises.
symbol_place symbol_range(symdb_state& st, const char* text) {
    symdb_header* h = resolve_symbol_reference(st, text);
    symbol_place p = place_of(st, h);
    if (p.error) raise_cmd_error(p.error);
    // The comparison wraps at 32 bits, so an empty symbol at 0, whose end is 0xFFFFFFFF, becomes
    // 0..0 as well.
    if (p.end == p.start - 1) p.end = p.start;  // a zero-size symbol is one unit
    return p;
}

symbol_place section_range(symdb_state& st, const char* text, bool physical) {
    const symdb_section* s = resolve_section_reference(st, text);
    if (!s) raise_cmd_error(st.symref.error_key ? st.symref.error_key : "##sym_notfnd");
    symbol_place p{s->start, s->end, s->access_class, nullptr};
    // A nonzero loader[3] is the class that goes with the second range in loader[1] and loader[2];
    // when it is 0, the section's own range is kept even if the physical one was asked for.
    if (physical && s->loader[3]) p = {s->loader[1], s->loader[2], s->loader[3], nullptr};
    if (p.end == p.start - 1) p.end = p.start;
    return p;
}

void set_range(expr_value* r, const symbol_place& p) {
    address_value a = std_address(p.start, p.access_class);
    address_value b = std_address(p.end, p.access_class);
    address_range_to_display_units(a, b);
    r->adrr.elnumber = 2;
    r->adrr.elemente[0] = a;
    r->adrr.elemente[1] = b;
}

void set_address(expr_value* r, uint32_t offset, uint32_t cls) {
    address_value a = std_address(offset, cls);
    address_to_display_units(a);
    r->adr = a;
}

// The address argument in the database's units.
address_value address_arg(void* const* a) {
    address_value v{};
    // A missing argument leaves the address zeroed. The conversion is needed because the lookups
    // compare with values in database units.
    if (a[0]) std::memcpy(&v, a[0], sizeof v);
    address_to_internal_units(v);
    return v;
}

// The symbol's path as the text result; empty without a symbol.
void set_symbol_path(symdb_state& st, expr_value* r, const symdb_symbol* s) {
    char text[symtext_path_size];
    // Without a symbol the buffer stays unwritten, and the length of 0 makes the text empty.
    const int n = s ? format_symbol_path(st, text, s) : 0;
    fn_set_text(r, text, size_t(n));
}

// False during a preview of the expression; functions that open files or change records check it
// first.
bool executing() { return interp().execute_mode != exec_preview; }

}  // namespace

// --- hooks -------------------------------------------------------------------------------

void symbol_hook(symdb_state& st, expr_value* r, void* const* a) {
    const char* text = fn_arg_text(a, 0);
    r->hook = {-1, address_value{}};
    // The parser asks after each piece of a path: a text that ends in a
    // backslash is a qualifier ("\\prog\", "\\prog\mod\", "func\")
    // and is resolved without it, so that "\\prog\mod\f" reads piece by
    // piece. The last piece's answer is the address.
    char qualifier[symtext_path_size];
    const size_t length = std::strlen(text);
    // The length tests make text[length - 2] valid and keep the copy with its terminator inside
    // the buffer. A text ending in two backslashes is left whole, since it is no qualifier.
    if (length > 1 && length < sizeof qualifier && text[length - 1] == '\\' && text[length - 2] != '\\') {
        std::memcpy(qualifier, text, length - 1);
        qualifier[length - 1] = 0;
        text = qualifier;
    }
    symdb_header* h = resolve_symbol_reference(st, text);
    if (st.symref.choose) {
        // Answer 1 succeeds with offset 0 in the default class, whatever was resolved, and answer
        // 2 ends the command. With other answers the hook goes on with the record resolved above.
        const int answer = st.services.choose_symbol(text, int(std::strlen(text)), 0, 0x82);
        if (answer == 1) {
            r->hook = {1, std_address(0, st.load.default_class)};
            return;
        }
        if (answer == 2) {
            cmd_finish(0);
            raise_abort();
        }
    }
    const symbol_place p = place_of(st, h);
    if (p.error) {
        hook_fail(r, p.error, text);
        return;
    }
    address_value adr = std_address(p.start, p.access_class);
    address_to_display_units(adr);
    r->hook = {1, adr};
}

void section_hook(symdb_state& st, expr_value* r, void* const* a) {
    const char* text = fn_arg_text(a, 0);
    r->hook = {-1, address_value{}};
    const symdb_section* s = resolve_section_reference(st, text);
    if (!s) {
        hook_fail(r, st.symref.error_key ? st.symref.error_key : "##sym_notfnd", text);
        return;
    }
    r->hook = {1, std_address(s->start, s->access_class)};
}

// --- symbol functions ----------------------------------------------------------------------

void fn_y_exist(symdb_state& st, expr_value* r, void* const* a) {
    // Tests for a record, not for an address: a register variable gives 1, while a reference that
    // resolves only to a source line gives 0.
    r->i = resolve_symbol_reference(st, fn_arg_text(a, 0)) ? 1 : 0;
}

void fn_y_type(symdb_state& st, expr_value* r, void* const* a) {
    // Never raises for an unresolved name, which gives 0; 4 covers the kinds not listed, such as
    // symk_module.
    const symdb_header* h = resolve_symbol_reference(st, fn_arg_text(a, 0));
    if (!h)
        r->i = 0;
    else if (h->kind == symk_label)
        r->i = 1;
    else if (h->kind == symk_function)
        r->i = 2;
    else if (h->kind == symk_variable)
        r->i = 3;
    else
        r->i = 4;
}

void fn_y_range(symdb_state& st, expr_value* r, void* const* a) { set_range(r, symbol_range(st, fn_arg_text(a, 0))); }

void fn_y_prange(symdb_state& st, expr_value* r, void* const* a) {
    symbol_place p = symbol_range(st, fn_arg_text(a, 0));
    // An alignment of 0 or less is taken as 1, which keeps the divisions below valid.
    const uint32_t align = uint32_t(st.services.prefetch_alignment() > 0 ? st.services.prefetch_alignment() : 1);
    // Rounds the start up to the alignment and then skips the prefetch size. With alignment 4 and
    // size 8, 0x1002..0x1021 gives a start of 0x1004 + 8 = 0x100C. The 64-bit sums keep addresses
    // near the top from wrapping.
    const uint64_t start = (uint64_t(p.start) + align - 1) / align * align + st.services.prefetch_size();
    // The end is made exclusive and rounded down: 0x1022 becomes 0x1020, so the last unit is
    // 0x101F. A result of 0 has to be tested on its own, because subtracting 1 would wrap to a
    // huge end.
    const uint64_t end_excl = (uint64_t(p.end) + 1) / align * align;
    // Nothing of the range is safe from prefetching.
    if (end_excl == 0 || start > end_excl - 1) raise_cmd_error("##cbf_valtoosmall");
    p.start = uint32_t(start);
    p.end = uint32_t(end_excl - 1);
    set_range(r, p);
}

void fn_y_end(symdb_state& st, expr_value* r, void* const* a) {
    const symbol_place p = symbol_range(st, fn_arg_text(a, 0));
    set_address(r, p.end, p.access_class);
}

// The one exit of a FUNCTION: its return instruction (its last word when
// the code cannot be read); none or several are "##sym_nolvalue".
void fn_y_exit(symdb_state& st, expr_value* r, void* const* a) {
    const symdb_header* h = resolve_symbol_reference(st, fn_arg_text(a, 0));
    // A source line has no record, so it fails here, although symbol_range would accept it.
    if (!h) raise_cmd_error(st.symref.error_key ? st.symref.error_key : "##sym_notfnd");
    if (h->kind != symk_function) raise_cmd_error("##sym_nolvalue");
    std::vector<uint32_t> exits;
    function_exit_kind(st, debugger_of(debugger_device()), *h, exits);
    if (exits.size() != 1) raise_cmd_error("##sym_nolvalue");
    set_address(r, exits[0], h->access_class);
}

void fn_y_sizeof(symdb_state& st, expr_value* r, void* const* a) {
    symbol_place p = symbol_range(st, fn_arg_text(a, 0));
    address_value s = std_address(p.start, p.access_class);
    address_value e = std_address(p.end, p.access_class);
    address_range_to_display_units(s, e);
    // Both ends are included, hence the + 1: 0x100..0x10F in display units gives 16. The count is
    // taken after the conversion, so it is in display units too.
    r->i = int64_t(e.offset) - int64_t(s.offset) + 1;
}

void fn_y_secrange(symdb_state& st, expr_value* r, void* const* a) {
    set_range(r, section_range(st, fn_arg_text(a, 0), false));
}

void fn_y_secaddress(symdb_state& st, expr_value* r, void* const* a) {
    const symbol_place p = section_range(st, fn_arg_text(a, 0), false);
    set_address(r, p.start, p.access_class);
}

void fn_y_secend(symdb_state& st, expr_value* r, void* const* a) {
    // An empty section has already been widened to one unit, so its end equals its start here.
    const symbol_place p = section_range(st, fn_arg_text(a, 0), false);
    set_address(r, p.end, p.access_class);
}

void fn_y_secprange(symdb_state& st, expr_value* r, void* const* a) {
    set_range(r, section_range(st, fn_arg_text(a, 0), true));
}

void fn_y_function(symdb_state& st, expr_value* r, void* const* a) {
    const address_value v = address_arg(a);
    // An address outside any known function gives an empty text, not an error.
    set_symbol_path(st, r, find_function_at_address(st, v.offset, v.mode));
}

void fn_y_name(symdb_state& st, expr_value* r, void* const* a) {
    const address_value v = address_arg(a);
    set_symbol_path(st, r, find_symbol_at_address(st, v.offset, v.mode));
}

void fn_y_sourcefile(symdb_state& st, expr_value* r, void* const* a) {
    const address_value v = address_arg(a);
    const symdb_line* l = find_line_at_address(st, v.offset, v.mode);
    if (!l || !l->file) {
        fn_set_text(r, "", 0);
        return;
    }
    // The path is preferred; the name stands in when the path is empty.
    fn_set_text(r, l->file->path[0] ? l->file->path : l->file->name);
}

void fn_y_sourceline(symdb_state& st, expr_value* r, void* const* a) {
    const address_value v = address_arg(a);
    const symdb_line* l = find_line_at_address(st, v.offset, v.mode);
    // 0 tells that no line record was found for the address.
    r->i = l ? l->column : 0;
}

void fn_y_searchfile(symdb_state& st, expr_value* r, void* const* a) {
    // Set first, so that each early return below leaves an empty text.
    fn_set_text(r, "", 0);
    if (!executing()) return;
    // The name searched as a source file: the current directory, then the
    // source search path.
    const char* name = fn_arg_text(a, 0);
    file_handle* h = source_file_open_search(st, name, nullptr, FILE_READ);
    if (h == file_none) return;
    // The file is opened only to learn where the search found it; the name is copied before the
    // handle is closed.
    const std::string found = file_get_name(h);
    file_close(h);
    char full[512];
    // A non-null return means the full path could not be built, and the result stays empty.
    if (file_path_build(full, found.c_str(), nullptr) != nullptr) return;
    fn_set_text(r, full);
}

void fn_y_sourcepath(symdb_state& st, expr_value* r, void* const* a) {
    r->i = 0;
    const char* dir = fn_arg_text(a, 0);
    // Automatic entries do not count, and the directory is compared as given, without normalising
    // it.
    for (const spath_entry& e : st.spath.entries)
        if (!e.automatic && e.directory == dir) r->i = 1;
}

void fn_y_loadedbytes(symdb_state& st, expr_value* r, void* const*) { r->i = int64_t(st.load.loaded_bytes); }

void fn_y_import(symdb_state& st, expr_value* r, void* const*) {
    fn_set_text(r, "", 0);
    // A preview must not use up a record, since reading one marks it.
    if (!executing()) return;
    const symtab_table& t = st.tables.imports;
    for (uint32_t i = 0; i < t.count; ++i) {
        symdb_import_record* e = t.at<symdb_import_record>(i);
        if (e->flag) continue;
        // The mark stays in the database, so each call hands out the next unmarked import: with
        // three unmarked records, three calls return their texts and the fourth returns an empty
        // one.
        e->flag = 1;
        fn_set_text(r, e->text, e->length);
        return;
    }
}

}  // namespace ksx
