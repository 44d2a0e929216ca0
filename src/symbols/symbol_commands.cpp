/*
 * Carries out the commands that delete and reset symbols, create them by hand, choose language,
 * space mode and base registers, and load source texts. A handler first takes its arguments from
 * the interpreter's line in their written order, then calls args_end, and on exec_preview returns
 * before it touches the symbol database. Errors in arguments are raised, not returned, so code
 * after a parsing helper can rely on its result. The defining commands share the new_mode setting
 * in st.commands: the group command stores it, and the handlers it dispatches to read it once
 * their symbol is added.
 */
#include "symbols/symbol_commands.h"

#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "symbols/autoload.h"
#include "symbols/source_cache.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lines.h"
#include "symbols/symref.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_user.h"

namespace ksx {

// The value of the matched keyword goes unchanged into the attribute record, so "VLE" stores 2.
constexpr command_record symbol_attribute_keywords[] = {
    cmd_header(),
    cmd_value("FLE", 1, "emu:y.create.attr"),
    cmd_value("VLE", 2, "emu:y.create.attr"),
    cmd_value("DATA", 4, "emu:y.create.attr"),
    cmd_end(),
};

namespace {

// The limit is or-ed with flag bits such as arg_required in one argument, so a larger value must
// not reach into those bits.
constexpr int name_max = 255;

// A name argument; "##cbf_morearg" when there is none.
std::string name_argument(arg_buffer* last) {
    if (!args_word(" <name>  ", name_max | arg_required, last)) raise_cmd_error("##cbf_morearg");
    return args_token();
}

// An address (start, end = start - 1) or an address range; the class 0
// becomes the generic class.
struct address_argument {
    uint32_t start;
    // Inclusive. A single address 0x1000 gives 0x0FFF, and address 0 wraps to 0xFFFFFFFF, so "no
    // range" is recognised by end + 1 == start, not by end < start.
    uint32_t end;
    uint32_t access_class;
};
address_argument address_or_range(bool range_allowed) {
    // The returned type tells which member of the result may be read: adr for one address, adrr
    // for a range. A range is accepted only when the caller allows it.
    const uint32_t t = args_value_checked(av_address | (range_allowed ? av_addressrange | av_to_addressrange : 0));
    const expr_result& r = par_result();
    address_argument a{};
    if (t == tm_address) {
        a.start = r.value.adr.offset;
        a.end = a.start - 1;
        a.access_class = r.value.adr.mode;
    } else if (t == tm_addressrange) {
        a.start = r.value.adrr.elemente[0].offset;
        a.end = r.value.adrr.elemente[1].offset;
        // The class comes from the first address alone; the class of the second is not looked at.
        a.access_class = r.value.adrr.elemente[0].mode;
    } else {
        raise_cmd_error("##cbf_morearg");
    }
    if (a.access_class == 0) a.access_class = class_generic;
    return a;
}

// The rest of the line without its trailing blanks, as one argument.
std::string rest_of_line(interp_state& s, const char* prompt) {
    args_push_prompt(prompt, nullptr);
    skip_blanks();
    std::string text = s.buffer + s.scan;
    // The scan position moves over the full text before the blanks are trimmed, so args_end finds
    // the line used up.
    s.scan += int(text.size());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

// Called after a symbol was added. Outside new mode the program is left unfinished, so that
// further definitions can follow until symbol_done_command closes it.
void finish_in_new_mode(symdb_state& st) {
    if (st.commands.new_mode) symdb_finish_program(st);
}

void show_language(const symdb_state& st) {
    msg_show_command_info((std::string("selected language: ") + symdb_current_loaded_file(st).name).c_str());
}

}  // namespace

// Without an argument all symbols are cleared. A word is tried as a program name first, so a
// program whose name also reads as an address is found by name.
void symbol_delete_command(symdb_state& st, const cmd_call& call) {
    // Kept because the same text may be parsed twice, as a name and then as an address.
    const int start = call.interp.scan;
    if (!args_word("<program>", name_max, &st.commands.program_arg)) {
        if (args_end() != exec_preview) symdb_clear_all(st);
        return;
    }
    const std::string name = args_token();
    if (symdb_program* p = find_program_by_name(st, name.c_str())) {
        if (args_end() != exec_preview) symdb_delete_program(st, p);
        return;
    }
    // No program of that name: the argument is an address inside one.
    call.interp.scan = start;
    const uint32_t t = args_value_checked(av_address);
    const address_value at = par_result().value.adr;
    if (args_end() == exec_preview || t != tm_address) return;
    symdb_delete_program(st, find_program_at_address(st, at.offset, at.mode));
}

// Goes further than a delete without argument: the loader switch, the space mode and the source
// path return to their starting state too.
void symbol_reset_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    symdb_set_loader_switch(st, 0);
    symdb_clear_all(st);
    symdb_set_space_mode(st, 0);
    spath_reset(st.spath);
    st.services.symbol_system_reset();
}

void symbol_language_command(symdb_state& st, const cmd_call&) {
    show_language(st);
    // Stays -1 when no language is given; the command then only shows the selection and drops the
    // lookup caches.
    int index = -1;
    if (args_word(" <lang.> ", name_max, &st.commands.language_arg)) {
        index = symdb_find_language(st, args_token());
        if (index < 0) raise_cmd_error_at_element("##sym_nosuchlang");
    }
    if (args_end() == exec_preview) return;
    if (index >= 0) symdb_select_loaded_file(st, uint32_t(index));
    symdb_reset_lookup_caches(st);
    show_language(st);
}

void symbol_task_command(symdb_state& st, const cmd_call&) {
    uint8_t on = 0;
    // Without an argument the mode stays as it is and the caches are kept.
    const int given = args_on_off_optional(&on);
    if (args_end() == exec_preview || !given) return;
    symdb_set_space_mode(st, on ? 1 : 0);
    symdb_reset_lookup_caches(st);
}

void symbol_pointer_command(symdb_state& st, const cmd_call&) {
    const int frame = st.services.parse_register_name(" <frame> ");
    // The static register is parsed only after a frame register was found. With no argument both
    // values are negative, which replaces any earlier pair.
    const int static_base = frame < 0 ? -1 : st.services.parse_register_name(" <static> ");
    if (args_end() == exec_preview) return;
    st.pointers = {frame, static_base};
    symdb_reset_lookup_caches(st);
}

void addinfo_group_command(const cmd_call& call) {
    parse_push(call.rec.table());
    if (interp().token == tok_final) raise_need_keyword();
    cmd_dispatch_keyword_in(call.rec.table());
}

void symbol_cleanup_symbols_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    symdb_cleanup_symbols(st);
}

void symbol_share_sources_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    share_sources(st);
}

void symbol_define_group(symdb_state& st, const cmd_call& call) {
    // Set before the dispatch because the handler called from there reads it, and set on each use,
    // so the mode of an earlier command never carries over.
    st.commands.new_mode = call.rec.value != 0;
    cmd_dispatch_keyword(call.rec.table());
}

void symbol_label_command(symdb_state& st, const cmd_call& call) {
    const std::string name = name_argument(&st.commands.name_arg);
    const address_argument a = address_or_range(true);
    if (args_end() == exec_preview) return;
    // The keyword's value selects the kind; whatever is neither function nor module becomes a
    // label. A single address arrives here with end = start - 1.
    switch (call.rec.value) {
        case symk_function: symdb_user_add_function(st, a.start, a.access_class, a.end, name.c_str()); break;
        case symk_module: symdb_user_add_module(st, a.start, a.access_class, a.end, name.c_str()); break;
        default: symdb_user_add_label_range(st, a.start, a.access_class, a.end, name.c_str()); break;
    }
    finish_in_new_mode(st);
}

void symbol_var_command(symdb_state& st, const cmd_call& call) {
    const std::string name = name_argument(&st.commands.name_arg);
    const address_argument a = address_or_range(false);
    st.services.reset_variable_format();
    skip_blanks();
    // Taken after the blanks, so it is the column at which the type text itself begins.
    const int type_start = call.interp.scan;
    const std::string type = rest_of_line(call.interp, "<type>");
    if (args_end() == exec_preview) return;
    // The label is created before the type is evaluated, so a type that fails still leaves a
    // usable name at the address.
    symdb_symbol* label = symdb_user_add_label(st, a.start, a.access_class, name.c_str());
    if (!type.empty()) {
        try {
            symdb_type* t = st.services.evaluate_type(type.c_str(), type_start);
            if (!t) raise_cmd_error("##cbf_serror");
            label->kind = symk_variable;
            label->type = t;
            // The end is inclusive: a type of 4 bytes at 0x1000 ends at 0x1003.
            label->end = label->start + uint32_t(t->size) - 1;
        } catch (...) {
            // The label stays untyped.
            finish_in_new_mode(st);
            // Passed on only after the program was finished, so new mode ends the same way with a
            // bad type as with a good one.
            throw;
        }
    }
    finish_in_new_mode(st);
}

void symbol_macro_command(symdb_state& st, const cmd_call& call) {
    const std::string name = name_argument(&st.commands.name_arg);
    // The body may contain blanks and may be empty; unlike the name, it is not required.
    const std::string body = rest_of_line(call.interp, "<content>");
    if (args_end() == exec_preview) return;
    symdb_user_add_macro(st, name.c_str(), body.c_str());
    finish_in_new_mode(st);
}

void symbol_attribute_command(symdb_state& st, const cmd_call&) {
    uint32_t value = 0;
    // The keyword is optional and stands before the address; without it the attribute value is 0.
    if (args_try_keyword(symbol_attribute_keywords)) value = cmd_last_match()->value;
    const address_argument a = address_or_range(false);
    if (args_end() == exec_preview) return;
    symdb_user_add_attribute(st, {a.start, value, {}, a.access_class});
    finish_in_new_mode(st);
}

void symbol_done_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    symdb_finish_program(st);
}

void symbol_user_reset_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // The program under construction is finished before the user program is deleted.
    symdb_finish_program(st);
    symdb_delete_user_program(st, "User");
}

}  // namespace ksx

namespace ksx {

namespace {

// The module argument of the source commands: none when left out; a
// reference that does not resolve raises the resolver's message, one that
// is not a MODULE "##sym_notmodul", a module without source file
// "##sym_nosource".
symdb_source_file* module_source_argument(symdb_state& st, bool* given) {
    *given = false;
    // A null return always comes with given = false, since the failures below raise instead of
    // returning.
    if (!args_word(" <modul> ", name_max, &st.commands.name_arg)) return nullptr;
    *given = true;
    const std::string word = args_token();
    const symdb_header* h = resolve_symbol_reference(st, word.c_str());
    if (!h) raise_cmd_error_at_element(st.symref.error_key ? st.symref.error_key : "##sym_notfnd");
    if (h->kind != symk_module) raise_cmd_error_at_element("##sym_notmodul");
    symdb_source_file* f = module_source_file(st, h);
    if (!f) raise_cmd_error_at_element("##sym_nosource");
    return f;
}

}  // namespace

// Without a module the texts of all sources are loaded. With one, only its file is loaded, from a
// new path if a file name follows.
void symbol_source_load_command(symdb_state& st, const cmd_call&) {
    bool given = false;
    symdb_source_file* f = module_source_argument(st, &given);
    std::string file;
    const int named = given ? args_file_name(file, fname_optional) : 0;
    if (args_end() == exec_preview) return;
    symdb_reset_lookup_caches(st);
    st.services.show_busy();
    if (!f) {
        source_load_all(st);
        st.services.symbols_changed();
        return;
    }
    if (named && !file.empty()) {
        // The test is >= because the copy includes the terminating zero: a name of symdb_path_max
        // - 1 characters is the longest that fits.
        if (file.size() >= symdb_path_max) raise_cmd_error("##cbf_valtoolarge");
        std::memcpy(f->path, file.c_str(), file.size() + 1);
        // The handle and both cache states belong to the previous path and are dropped with it.
        f->handle = -1;
        f->cache_state[0] = f->cache_state[1] = -1;
        // The file's information: a file that is not there is a warning
        // here; copying its text below fails with the message.
        if (file_get_info(file.c_str(), 0) < 0) file_show_error();
    }
    // Deferred lines have to be loaded before the first line is taken from f->lines; on failure
    // nothing is copied.
    if (f->deferred && lines_load_deferred(st, f) < 0) return;
    symdb_line* first = f->lines && f->line_count ? f->lines[0] : nullptr;
    const int copied = source_text_load(st, f, first);
    // Announced before a copy error is reported, because the path or lines may have changed even
    // so and the report may not return.
    st.services.symbols_changed();
    if (copied < 0) {
        // The name is copied first, since it is read from the error record that file_set_error is
        // about to change.
        const std::string name = file_last_error().name;
        file_set_error(file_last_error().code);
        file_error_report(FILE_ABORT_ALL, name.c_str());
    }
}

void symbol_source_reload_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Open source files are closed before the reload, and autoload is bound again only after it,
    // when the reloaded sources are in place.
    st.services.close_source_files();
    source_reload(st);
    autoload_rebind(st);
    st.services.symbols_changed();
}

void symbol_genlines_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    lines_generate_all(st);
    st.services.symbols_changed();
}

}  // namespace ksx
