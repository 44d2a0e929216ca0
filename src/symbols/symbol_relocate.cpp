// Shifting symbol records by an offset (sYmbol.RELOCate) and the single
// record corrections of sYmbol.Modify (ADDRess, Access, SOURCE,
// CutFunction).
#include <cctype>
#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "symbols/symbol_commands.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symref.h"
#include "symbols/symtab.h"

namespace ksx {

namespace {

constexpr uint32_t class_program_bit = 0x10000000u;
constexpr uint32_t class_kind_bits = 0x30000000u;
// Longest word, in characters, that the argument parser is asked to take for a symbol, range or
// new name.
constexpr int name_max = 255;

// True for a record that holds no address: start all ones and end 0. Such a pair must be left
// alone, because adding 0x1000 to it would give 0x00000FFF and 0x00001000, which no later test
// could tell from a real range.
bool placeholder(uint32_t start, uint32_t end) { return start == 0xFFFFFFFFu && end == 0; }

// Climbs the parent chain from h, so a record belongs to itself and to each scope around it. A
// null h belongs to nothing.
bool belongs(const symdb_header* h, const symdb_header* scope) {
    for (const symdb_header* up = h; up; up = up->parent)
        if (up == scope) return true;
    return false;
}

// What a command acts on. A symbol takes precedence over a range, and with neither one everything
// is selected. A record is judged by its start alone, so one that begins inside first to last,
// both inclusive, is taken whole even if it ends beyond last.
struct selection {
    const symdb_header* symbol = nullptr;
    bool has_range = false;
    uint32_t first = 0, last = 0xFFFFFFFFu;
    bool holds(const symdb_header& h) const {
        if (symbol) return belongs(&h, symbol);
        return !has_range || (first <= h.start && h.start <= last);
    }
    // For records that have an address but no header. The symbol is not looked at here, so callers
    // must deal with a symbol selection themselves.
    bool holds_address(uint32_t a) const { return !has_range || (first <= a && a <= last); }
};

// Only the program and data bits decide. 0x11100000 and 0x21100000 have other bits in common but
// neither of these two, so they do not match.
bool class_matches(uint32_t class_word, uint32_t record_class) {
    return (class_word & record_class & class_kind_bits) != 0;
}

// Unsigned addition wraps, which is how a move to lower addresses works: offset 0xFFFFF000 takes
// 0x5000 to 0x4000.
void shift(uint32_t& start, uint32_t& end, uint32_t offset) {
    start += offset;
    end += offset;
}

// Serves tables whose records begin with a symdb_header. Order within the table is not restored
// here; symdb_relocate_resort does that once all shifts are done.
void shift_headers(symtab_table& t, uint32_t class_word, const selection& sel, uint32_t offset) {
    for (uint32_t i = 0; i < t.count; ++i) {
        symdb_header& h = *t.at<symdb_header>(i);
        if (placeholder(h.start, h.end) || !class_matches(class_word, h.access_class) || !sel.holds(h)) continue;
        shift(h.start, h.end, offset);
    }
}

// The optional range or symbol behind the first argument of RELOCate and
// Modify: a symbol reference, else an address range (an address alone is
// the range of that one address).
selection range_or_symbol(symdb_state& st) {
    selection sel;
    interp_state& s = interp();
    // Kept so that the same text can be read a second time as an address expression.
    const int start = s.scan;
    if (!args_word("<range>", name_max, nullptr)) return sel;
    const std::string word = args_token();
    // A number, a class prefix or a range operator starts an address range.
    const bool address_form = std::isdigit(static_cast<unsigned char>(word[0])) ||
                              word.find(':') != std::string::npos || word.find("--") != std::string::npos ||
                              word.find("++") != std::string::npos || word.find("..") != std::string::npos;
    // Words such as 0x1000--0x1FFF skip the symbol lookup. A plain word that resolves to no symbol
    // is not an error yet; it falls through and is tried as an expression.
    if (!address_form)
        if (const symdb_header* h = resolve_symbol_reference(st, word.c_str())) {
            sel.symbol = h;
            return sel;
        }
    s.scan = start;
    // An empty result is accepted too and leaves has_range false, which selects everything.
    const uint32_t t = args_value_checked(av_address | av_addressrange | av_to_addressrange | tm_range | tm_empty);
    const expr_result& r = par_result();
    if (t == tm_address) {
        // A single address becomes a range of one, so only records starting exactly there are
        // held.
        sel.has_range = true;
        sel.first = sel.last = r.value.adr.offset;
    } else if (t == tm_addressrange) {
        sel.has_range = true;
        sel.first = r.value.adrr.elemente[0].offset;
        sel.last = r.value.adrr.elemente[1].offset;
    } else if (t == tm_range && r.value.r.elnumber >= 2) {
        sel.has_range = true;
        sel.first = uint32_t(r.value.r.elemente[0]);
        sel.last = uint32_t(r.value.r.elemente[1]);
    }
    return sel;
}

// Reads the mandatory symbol of the Modify commands. They use the returned pointer without testing
// it, so a word that cannot be resolved has to end in an error here.
symdb_header* symbol_word(symdb_state& st) {
    if (!args_word("<symbol> ", name_max | arg_required, &st.commands.name_arg)) raise_cmd_error("##cbf_morearg");
    const std::string word = args_token();
    symdb_header* h = resolve_symbol_reference(st, word.c_str());
    // The lookup may have left a more exact reason in error_key; the general message is used only
    // when it has not.
    if (!h) raise_cmd_error_at_element(st.symref.error_key ? st.symref.error_key : "##sym_notfnd");
    return h;
}

// The program current with its pool for allocations, and back.
struct program_pool {
    symdb_state& st;
    symdb_program* p;
    symdb_program* saved_current;
    pool saved_pool;
    program_pool(symdb_state& s, symdb_program* prog)
        : st(s), p(prog), saved_current(s.build.current), saved_pool(s.build.pool_chunks) {
        // The allocator works on st.build, so the program's own pool is put there for the lifetime
        // of this object.
        st.build.current = p;
        st.build.pool_chunks = p->pool_chunks;
    }
    ~program_pool() {
        // The pool may have advanced through allocations, so it goes back to the program before
        // the saved one overwrites it.
        p->pool_chunks = st.build.pool_chunks;
        st.build.current = saved_current;
        st.build.pool_chunks = saved_pool;
    }
    // A copy would run the destructor twice and restore the build state a second time.
    program_pool(const program_pool&) = delete;
    program_pool& operator=(const program_pool&) = delete;
};

// Climbs to the root of the parent chain and gives null when that root is not a program.
symdb_program* outermost_program(symdb_header* h) {
    while (h && h->parent) h = h->parent;
    return h && h->kind == symk_program ? static_cast<symdb_program*>(h) : nullptr;
}

}  // namespace

bool symdb_program_empty(const symdb_program& p) {
    return !p.modules.count && !p.globals.count && !p.functions.count && !p.locals.count && !p.lines.count &&
           !p.stacks.count && !p.frames.count && !p.attributes.count && !p.sections.count && !p.macros.count &&
           !p.imports.count && !p.load_ranges.count;
}

// Adds offset to the selected records of the classes in class_word. Tables are left unsorted and
// caches stale, so symdb_relocate_resort must follow; several moves can share one such call, as
// relocation_auto_update does.
void symdb_relocate(symdb_state& st, uint32_t class_word, const symdb_header* symbol, uint32_t offset,
                    bool has_range, uint32_t first, uint32_t last) {
    selection sel;
    sel.symbol = symbol;
    sel.has_range = has_range;
    sel.first = first;
    sel.last = last;
    const bool program = (class_word & class_program_bit) != 0;
    // A program without records has nothing to move and keeps its bases.
    symdb_program* whole = symbol && symbol->kind == symk_program
                               ? static_cast<symdb_program*>(const_cast<symdb_header*>(symbol))
                               : nullptr;
    // Leaves before the bases are touched.
    if (whole && symdb_program_empty(*whole)) return;
    // The bases move along only when the selection is a whole program, never for a range or a
    // smaller symbol. With code_base 0x8000 and offset 0x4000 the new base is 0xC000.
    if (whole) {
        if (class_word & class_program_bit) whole->code_base += offset;
        if (class_word & 0x20000000u) whole->data_base += offset;
    }
    symdb_tables& t = st.tables;
    shift_headers(t.statics, class_word, sel, offset);
    shift_headers(t.sections, class_word, sel, offset);
    // Locals come in three sorts, told apart by kind and flags, and each has its own fields to
    // move.
    for (uint32_t i = 0; i < t.locals.count; ++i) {
        symdb_header& h = *t.locals.at<symdb_header>(i);
        if (!sel.holds(h)) continue;
        // The class of a block is not consulted; its range moves whenever the program class does.
        if (h.kind == symk_block) {
            if (program && !placeholder(h.start, h.end)) shift(h.start, h.end, offset);
        } else if (h.flags & (symf_register | symf_based)) {
            // Start and end of register and based locals stay as they are. What moves with the
            // code is the location pair, which is read only from records of the full form.
            if (program && h.form == symform_full) {
                auto& v = static_cast<symdb_symbol&>(h);
                shift(v.location1, v.location2, offset);
            }
        } else if ((h.flags & symf_memory) && !placeholder(h.start, h.end) &&
                   class_matches(class_word, h.access_class)) {
            shift(h.start, h.end, offset);
        }
    }
    // From here on the tables describe code, so a move of data alone is finished.
    if (!program) return;
    // Function ranges share nothing with their symbols but the name.
    shift_headers(t.functions, class_word, sel, offset);
    shift_headers(t.modules, class_word, sel, offset);
    shift_headers(t.sources, class_word, sel, offset);
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        // With a symbol selected this reaches a program's own range only if that symbol is the
        // program itself.
        if (p && !placeholder(p->start, p->end) && class_matches(class_word, p->access_class) && sel.holds(*p))
            shift(p->start, p->end, offset);
    }
    for (uint32_t i = 0; i < t.lines.count; ++i) {
        symdb_line& l = *t.lines.at<symdb_line>(i);
        if (placeholder(l.start, l.end)) continue;
        // A line has no parent of its own, so its source file's parent chain stands in for it; a
        // line without a file belongs to no symbol. Without a symbol the line's start address
        // decides.
        if (symbol ? !(l.file && belongs(l.file, symbol)) : !sel.holds_address(l.start)) continue;
        shift(l.start, l.end, offset);
        // own_end is a third address beside start and end and has to keep its distance from them.
        l.own_end += offset;
    }
    // Stack, frame and attribute records are picked by address alone, so a move limited to a
    // symbol does not touch them.
    if (!symbol) {
        for (uint32_t i = 0; i < t.stacks.count; ++i) {
            auto& r = *t.stacks.at<symdb_stack_record>(i);
            if (sel.holds_address(r.address)) r.address += offset;
        }
        for (uint32_t i = 0; i < t.frames.count; ++i) {
            auto& r = *t.frames.at<symdb_frame_record>(i);
            // A frame without a class is tested with class_word itself and so always matches,
            // since the program bit is known to be set here.
            if (sel.holds_address(r.address) && class_matches(class_word, r.access_class ? r.access_class : class_word))
                r.address += offset;
        }
        for (uint32_t i = 0; i < t.attribute.count; ++i) {
            auto& r = *t.attribute.at<symdb_attribute_record>(i);
            if (sel.holds_address(r.address)) r.address += offset;
        }
    }
}

// Brings order, links and names back in line after addresses or classes have changed. Statics and
// lines are each sorted before they are linked. The generation is raised and the listeners are
// told last, when the tables are consistent again.
void symdb_relocate_resort(symdb_state& st, uint32_t class_word) {
    symdb_reset_lookup_caches(st);
    symdb_order_sections(st);
    symdb_order_modules(st);
    symtab_sort_statics(st);
    symtab_link_statics(st);
    symdb_resort_lines(st);
    symtab_link_lines(st);
    // The tables sorted here are ones a data move leaves alone, so it can save the work.
    if (class_word & class_program_bit) {
        symtab_sort_functions(st);
        symtab_sort_stacks(st);
        symtab_sort_frames(st);
        symtab_sort_attributes(st);
    }
    symtab_build_names(st);
    ++st.generation;
    st.services.symbols_changed();
}

// The first argument carries two things: its class says what moves and its offset says how far.
// The optional second one limits the selection.
void symbol_relocate_command(symdb_state& st, const cmd_call&) {
    const uint32_t t = args_value_checked(av_address);
    if (t != tm_address) raise_cmd_error("##cbf_morearg");
    const address_value a = par_result().value.adr;
    const selection sel = range_or_symbol(st);
    // All arguments are parsed before this point and nothing is changed until after it, so a
    // preview has no effect on the symbols.
    if (args_end() == exec_preview) return;
    uint32_t class_word = a.mode;
    // A mode below 0x10000 has only its lower half filled and names no class, so the generic class
    // is added.
    if (class_word < 0x10000u) class_word = class_generic | class_word;
    symdb_relocate(st, class_word, sel.symbol, a.offset, sel.has_range, sel.first, sel.last);
    symdb_relocate_resort(st, class_word);
}

// Sets a symbol to a new address or range. The new values are gathered first and written only once
// the command is known to be executed.
void symbol_modify_address_command(symdb_state& st, const cmd_call&) {
    symdb_header* h = symbol_word(st);
    const uint32_t t = args_value_checked(av_address | av_addressrange | av_to_addressrange);
    const expr_result& r = par_result();
    uint32_t start = 0, end = 0, access_class = 0;
    if (t == tm_address) {
        start = r.value.adr.offset;
        // A single address keeps the symbol's length: 0x1000 to 0x100F moved to 0x2000 ends at
        // 0x200F. This needs the old start, so it is worked out before h is changed.
        end = h->end + (start - h->start);
        access_class = r.value.adr.mode;
    } else if (t == tm_addressrange) {
        start = r.value.adrr.elemente[0].offset;
        end = r.value.adrr.elemente[1].offset;
        access_class = r.value.adrr.elemente[0].mode;
    } else {
        raise_cmd_error("##cbf_morearg");
    }
    if (args_end() == exec_preview) return;
    h->start = start;
    h->end = end;
    // An address without a class leaves the record's class as it was.
    if (access_class) h->access_class = access_class;
    if (h->kind == symk_function) {
        for (uint32_t i = 0; i < st.tables.functions.count; ++i) {
            symdb_function_range& f = *st.tables.functions.at<symdb_function_range>(i);
            // The names are compared as pointers. A function symbol and its range share one stored
            // string, so another function with the same text elsewhere in memory is not caught.
            if (f.name == h->name) {
                f.start = h->start;
                f.end = h->end;
                f.access_class = h->access_class;
            }
        }
        symtab_sort_functions(st);
    }
    if (h->kind == symk_module) symdb_order_modules(st);
    else symtab_sort_statics(st), symtab_link_statics(st);
    symdb_reset_lookup_caches(st);
    ++st.generation;
    st.services.symbols_changed();
}

// Changes the class of the selected records without moving them. A missing address, or one with
// mode 0, means the generic class.
void symbol_modify_access_command(symdb_state& st, const cmd_call&) {
    const uint32_t t = args_value_checked(av_address | tm_empty);
    uint32_t class_word = t == tm_address ? par_result().value.adr.mode : 0;
    if (!class_word) class_word = class_generic;
    const selection sel = range_or_symbol(st);
    if (args_end() == exec_preview) return;
    const auto change = [&](symtab_table& table) {
        for (uint32_t i = 0; i < table.count; ++i) {
            symdb_header& h = *table.at<symdb_header>(i);
            // Only records flagged as memory take part; a register local, for instance, is passed
            // over unless it carries that flag too.
            if (placeholder(h.start, h.end) || !(h.flags & symf_memory) || !sel.holds(h)) continue;
            // The upper half is replaced and the lower half kept: class word 0x21100000 on a
            // record with 0x1110000F gives 0x2110000F.
            h.access_class = (class_word & 0xFFFF0000u) | (h.access_class & 0xFFFFu);
        }
    };
    change(st.tables.statics);
    change(st.tables.sections);
    change(st.tables.locals);
    if (class_word & class_program_bit) {
        change(st.tables.functions);
        change(st.tables.modules);
        change(st.tables.sources);
    }
    symdb_relocate_resort(st, class_word);
}

// Points a module at another source path. Only the path in the existing file record changes, so
// the module must already have one.
void symbol_modify_source_command(symdb_state& st, const cmd_call&) {
    symdb_header* h = symbol_word(st);
    if (h->kind != symk_module) raise_cmd_error_at_element("##sym_notmodul");
    symdb_source_file* f = module_source_file(st, h);
    if (!f) raise_cmd_error_at_element("##sym_nosource");
    std::string file;
    args_file_name(file, fname_optional);
    // Leaving out the file name is allowed and changes nothing.
    if (args_end() == exec_preview || file.empty()) return;
    // The copy below includes the terminating zero, so the longest path accepted is symdb_path_max
    // - 1 characters.
    if (file.size() >= symdb_path_max) raise_cmd_error("##cbf_valtoolarge");
    std::memcpy(f->path, file.c_str(), file.size() + 1);
    // The handle and both cache states went with the old path and are set back to -1 together with
    // it.
    f->handle = -1;
    f->cache_state[0] = f->cache_state[1] = -1;
    st.services.symbols_changed();
}

void symbol_modify_name_command(symdb_state& st, const cmd_call&) {
    symdb_header* h = symbol_word(st);
    if (!args_word(" <name>  ", name_max | arg_required, nullptr)) raise_cmd_error("##cbf_morearg");
    const std::string name = args_token();
    if (args_end() == exec_preview) return;
    symdb_program* p = outermost_program(h);
    // The new name is stored in the program's pool, so a symbol outside any program keeps its
    // name.
    if (!p) return;
    // Needed after h->name is replaced, because the function ranges are found by this very
    // pointer.
    const char* old_name = h->name;
    const char* copy = nullptr;
    {
        // Lives only for this block, so the program's pool is written back before anything else
        // runs.
        program_pool current(st, p);
        symdb_store_block(st, &copy, name.data(), name.size());
    }
    h->name = copy;
    h->name_length = uint16_t(name.size());
    // Function ranges share their symbol's name.
    if (h->kind == symk_function)
        for (uint32_t i = 0; i < st.tables.functions.count; ++i) {
            symdb_function_range& f = *st.tables.functions.at<symdb_function_range>(i);
            if (f.name == old_name) {
                f.name = copy;
                f.name_length = h->name_length;
            }
        }
    // The name index was built from the old name and has to be made anew.
    symtab_build_names(st);
    symdb_reset_lookup_caches(st);
    ++st.generation;
    st.services.symbols_changed();
}

// Gives a label or variable a new type, or with no type turns it into a plain label. The address
// stays, and the end follows from the size.
void symbol_modify_type_command(symdb_state& st, const cmd_call& call) {
    symdb_header* h = symbol_word(st);
    // Labels of the minimal form have no room for a type.
    if ((h->kind != symk_label && h->kind != symk_variable) || h->form < symform_short)
        raise_cmd_error_at_element("##cbf_serror");
    st.services.reset_variable_format();
    interp_state& s = call.interp;
    args_push_prompt("<type>", nullptr);
    skip_blanks();
    const int text_start = s.scan;
    // The whole rest of the line is the type, blanks included, as in "unsigned char *". The scan
    // position then moves past it so that args_end finds nothing left over.
    std::string text = s.buffer + s.scan;
    s.scan += int(text.size());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (args_end() == exec_preview) return;
    auto& v = static_cast<symdb_symbol&>(*h);
    if (text.empty()) {
        v.kind = symk_label;
        v.type = nullptr;
        // An end one below start stands for a size of 0, since ends are inclusive.
        v.end = v.start - 1;
    } else {
        symdb_type* type = st.services.evaluate_type(text.c_str(), text_start);
        if (!type) raise_cmd_error("##cbf_serror");
        v.kind = symk_variable;
        v.type = type;
        // The end is inclusive: a type of 4 bytes at 0x100 ends at 0x103.
        v.end = v.start + uint32_t(type->size) - 1;
    }
    st.services.symbols_changed();
    symdb_reset_lookup_caches(st);
    ++st.generation;
}

// Takes the extent away from the selected functions and statics but leaves the symbols and their
// start addresses in place.
void symbol_cut_function_command(symdb_state& st, const cmd_call&) {
    const selection sel = range_or_symbol(st);
    if (args_end() == exec_preview) return;
    const auto cut = [&](symtab_table& table, bool functions_only) {
        for (uint32_t i = 0; i < table.count; ++i) {
            symdb_header& h = *table.at<symdb_header>(i);
            if (functions_only && h.kind != symk_function) continue;
            // A start of 0x1000 gives an end of 0x0FFF, a range that covers no address. Selection
            // looks at starts only, so cutting one record does not change whether the next is
            // held.
            if (sel.holds(h)) h.end = h.start - 1;
        }
    };
    cut(st.tables.functions, true);
    cut(st.tables.statics, false);
    symdb_reset_lookup_caches(st);
    ++st.generation;
    st.services.symbols_changed();
}

}  // namespace ksx
