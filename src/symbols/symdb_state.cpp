#include "symbols/symdb_state.h"

#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "core/message.h"
#include "core/recovery.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lookup.h"

namespace ksx {

// --- default services ---------------------------------------------------------

void symdb_default_symbols_changed() {}
void symdb_default_lookup_caches_dropped() {}
int symdb_default_bookmarks_reresolve() { return 0; }
void symdb_default_poll_link() {}
int symdb_default_user_break() { return 0; }
void symdb_default_load_warning(const char* key) { msg_show_warning(key); }
void symdb_default_load_abort_out_of_memory() { raise_out_of_memory(); }
uint32_t symdb_default_program_class() { return class_p; }
void symdb_default_address_widths_changed(int, int, int) {}
void symdb_default_symbols_cleared() {}
void symdb_default_close_source_files() {}
void symdb_default_symbol_system_reset() {}
void symdb_default_show_busy() {}
int symdb_default_address_group_enabled(uint32_t, uint32_t) { return 1; }
uint32_t symdb_default_register_word(int) { return 0; }
bool symdb_default_ccomp_enabled() { return false; }
int symdb_default_prefetch_alignment() { return 1; }
uint32_t symdb_default_prefetch_size() { return 0; }
// The output word stays unwritten, so a caller may read it only after an answer of 0.
int symdb_default_mmu_translate(uint32_t, uint32_t, uint32_t*) { return -1; }
// The buffer needs room for three bytes, while the returned length of 2 leaves out the terminating
// zero.
int symdb_default_instruction_offset_text(char* out, uint32_t, uint32_t, uint32_t) {
    out[0] = 'x';
    out[1] = 'i';
    out[2] = 0;
    return 2;
}
int symdb_default_choose_symbol(const char*, int, int, int) { return 0; }
uint32_t symdb_default_read_target(uint32_t, uint32_t, uint8_t*, uint32_t) { return 0; }
int symdb_default_target_byte_order(uint32_t) { return 0; }
void symdb_default_load_asap2(symdb_state&) { raise_not_implemented_msg(); }
bool symdb_default_take_block(std::string&) { return false; }
void symdb_default_put_type_description(symdb_type*) {}
// Serves both the start and the refresh slot of the services record; 0 tells either caller that
// the buffer was not filled.
int symdb_default_relocation_list(uint32_t*, int) { return 0; }
void symdb_default_reset_variable_format() {}
symdb_type* symdb_default_evaluate_type(const char*, int) { raise_cmd_error("#hll_notavail"); }
void symdb_default_read_code(uint32_t, uint32_t, uint8_t*, uint32_t) { raise_cmd_error("#emu_errnoacc"); }
// With 16 bytes given the answer is 4; with 3 it is 0, because a whole instruction no longer fits.
int symdb_default_instruction_length(uint32_t, uint32_t, const uint8_t*, uint32_t size) { return size >= 4 ? 4 : 0; }
void symdb_default_expand_variable(const symdb_symbol&, const std::string& name, uint32_t,
                                   const std::function<void(const std::string&)>& each) {
    each(name);
}
bool symdb_default_group_marker_cell(uint32_t, uint32_t, uint32_t*) { return false; }
bool symdb_default_os_object_keys(std::vector<uint32_t>&) { return false; }
bool symdb_default_os_object_details(uint32_t, symdb_os_object*) { return false; }
bool symdb_default_os_objects_changed() { return false; }
// A missing argument is the only case that returns; any word given ends in the error.
int symdb_default_parse_register_name(const char* prompt) {
    if (!args_word(prompt, 9, nullptr)) return -1;
    raise_cmd_error_at_element("##EMU_WRONGREG");
}

// --- state ---------------------------------------------------------------------

namespace {

// Lets loops visit the global tables by index until the null answer: 0 is statics, 15 is autoload,
// 16 ends the walk. A table added to the record must be listed here too, or it would neither get
// the shared empty array nor be released.
symtab_table* all_tables(symdb_tables& t, int i) {
    symtab_table* list[] = {&t.statics, &t.functions, &t.locals, &t.modules, &t.types,  &t.macros,
                            &t.sources, &t.lines,     &t.stacks, &t.frames,  &t.attribute, &t.imports,
                            &t.maps,    &t.sections,  &t.names,  &t.autoload};
    return i < int(sizeof list / sizeof list[0]) ? list[i] : nullptr;
}

// Overwrites the pointers without freeing them, so the tables must be new or already released.
void init_tables(symdb_state& st) {
    for (int i = 0; symtab_table* t = all_tables(st.tables, i); ++i) *t = {st.empty_table, 0, nullptr, 0, 0};
    st.tables.named_types = 0;
}

}  // namespace

void symtab_make_empty(symdb_state& st, symtab_table& t) {
    // The shared empty array is a member of the state, not a heap block, so it must never reach
    // the free call.
    if (t.entries && t.entries != st.empty_table) mem_free(t.entries);
    mem_free(t.runs);
    t = {st.empty_table, 0, nullptr, 0, 0};
}

symdb_state::symdb_state() {
    init_tables(*this);
    symdb_files_reset(*this);
    keyword_table_reset(*this);
}

symdb_state::~symdb_state() { symdb_release(*this); }

void symdb_release(symdb_state& st) {
    // Programs with their pools; the tables and every heap array.
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        // The pool goes first because its chunk list is anchored in the program record freed next.
        pool_destroy(&p->pool_chunks);
        mem_free(p);
        st.programs.items[i] = nullptr;
    }
    st.programs.count = 0;
    if (st.build.pool_chunks) pool_destroy(&st.build.pool_chunks);
    st.build = {};
    // Only the pointer arrays are freed here; the tables do not own the records they list.
    for (int i = 0; symtab_table* t = all_tables(st.tables, i); ++i) symtab_make_empty(st, *t);
    st.tables.named_types = 0;
    // Each entry owns its two texts, so they are freed while the array can still be read.
    for (uint32_t i = 0; i < st.autoload.count; ++i) {
        mem_free(st.autoload.entries[i].command);
        mem_free(st.autoload.entries[i].file);
    }
    mem_free(st.autoload.entries);
    st.autoload = {};
    mem_free(st.frame_refs.items);
    st.frame_refs = {};
    mem_free(st.class_lists.table);
    st.class_lists = {};
    mem_free(st.files.entries);
    st.files = {};
    type_hash_release_quietly(st);
    symbol_hash_release(st);
    type_stage_release(st);
    named_entry_reset_all(st);
    scratch_symbols_release(st);
    keyword_table_release(st);
    symdb_cleanup_forget(st);
    for (uint32_t i = 0; i < st.queued.count; ++i) mem_free(st.queued.items[i]);
    mem_free(st.queued.items);
    st.queued = {};
    symdb_release_lookup_keys(st);
}

void symdb_reset(symdb_state& st) {
    // Must come before the assignments below, which would overwrite pointers to heap arrays, such
    // as the key arrays in the lookup record.
    symdb_release(st);
    const symdb_services services = st.services;
    st.settings = {};
    st.program_settings = {};
    st.load = {};
    st.sort = {};
    st.space = {};
    demangle_reset(st.demangle);
    st.lookup = {};
    st.common = {};
    st.pointers = {};
    spath_reset(st.spath);
    st.spath.master.clear();
    st.symref = {};
    st.commands = {};
    st.type_names = {};
    st.generation = 0;
    st.load_range_sequence = 0;
    st.services = services;
    init_tables(st);
    symdb_files_reset(st);
    keyword_table_reset(st);
}

}  // namespace ksx
