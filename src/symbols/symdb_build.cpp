/*
 * Builds the contents of one program at a time: symdb_new_program makes it current, and the
 * appending builders then hang modules, symbols, lines, types and other records on its lists. A
 * builder first fetches the program through current(), then takes a block from the current pool,
 * copies the caller's header into it and links it at the list's tail. Named records carry their
 * text directly behind the header in the same block. Serial numbers come from one counter in the
 * build state, shared by programs and header records. Frame records also enter a table of
 * references that spans programs.
 */
#include "symbols/symdb_build.h"

#include <cstring>

#include "core/recovery.h"

namespace ksx {
namespace {

// Lengths are clamped to what the 16-bit length field can hold: -1 becomes 0 and 70000 becomes
// 65535, so a longer name is cut, not wrapped.
uint16_t name_length_of(int length) { return uint16_t(length < 0 ? 0 : length > 0xFFFF ? 0xFFFF : length); }

// A record of header_size bytes followed by the name, the header copied
// from `header` (copy_size bytes) and the name fields set.
template <class R>
R* new_named(symdb_state& st, const void* header, size_t copy_size, size_t header_size, const char* name,
             int length) {
    const uint16_t n = name_length_of(length);
    // One block holds the header, n name bytes and a closing NUL, so the name lives exactly as
    // long as its record.
    char* block = static_cast<char*>(symdb_alloc(st, header_size + n + 1));
    // Cleared first because copy_size may be smaller than header_size, or the header null;
    // whatever is not copied then reads as zero.
    std::memset(block, 0, header_size);
    if (header) std::memcpy(block, header, copy_size);
    char* text = block + header_size;
    if (n) std::memcpy(text, name, n);
    text[n] = 0;
    R* r = reinterpret_cast<R*>(block);
    r->name = text;
    r->name_length = n;
    return r;
}

// Header records get a serial and lose their list link.
template <class R>
R* new_header(symdb_state& st, const R& header, size_t header_size, const char* name, int length) {
    // Just header_size bytes are read from the caller's header and kept, so for a short or minimal
    // form the fields behind that size do not exist in the new record.
    R* r = new_named<R>(st, &header, header_size, header_size, name, length);
    r->serial = ++st.build.serial;
    r->next = nullptr;
    return r;
}

// Appends in constant time through the tail. An empty list has a null tail, and then the record
// becomes the head as well.
template <class R>
void append_header(symdb_list<R>& l, R* r) {
    r->next = nullptr;
    if (l.tail)
        l.tail->next = r;
    else
        l.head = r;
    l.tail = r;
    ++l.count;
}

// The same append for records whose list pointer sits in their link member instead of in a common
// header.
template <class R>
void append_linked(symdb_list<R>& l, R* r) {
    r->link.next = nullptr;
    if (l.tail)
        l.tail->link.next = r;
    else
        l.head = r;
    l.tail = r;
    ++l.count;
}

symdb_program& current(symdb_state& st) {
    // Builders are only called while a program is built; a loader that
    // calls one without a program gets an error instead of a crash.
    if (!st.build.current) symdb_load_error(st, "#load_wrongitem");
    return *st.build.current;
}

// Any form other than full or short gets the minimal size, the smallest of the three.
size_t symbol_header_size(uint8_t form) {
    return form == symform_full ? symdb_full_header_size
           : form == symform_short ? symdb_short_header_size
                                   : symdb_minimal_header_size;
}

symdb_symbol* new_symbol(symdb_state& st, const symdb_symbol& header, uint8_t form, const char* name, int length) {
    symdb_symbol* s = new_header<symdb_symbol>(st, header, symbol_header_size(form), name, length);
    // Set after the copy, which brought in the caller's own form value. The form must match the
    // allocated size, since it tells later code which fields may be read.
    s->form = form;
    return s;
}

// A null source leaves the destination untouched. Longer text is cut to size - 1 characters, and
// strncpy fills the rest of a shorter one with zeros.
void copy_text(char* dst, size_t size, const char* src) {
    if (!src) return;
    std::strncpy(dst, src, size - 1);
    dst[size - 1] = 0;
}

// Enters the record in the reference table and returns its position plus one, so the first record
// gets 1 and 0 stays free to mean no frame. The table doubles when full: 256, 512, 1024 entries.
uint32_t new_frame_ref(symdb_state& st, symdb_frame_record* r) {
    symdb_frame_refs& refs = st.frame_refs;
    if (refs.count == refs.capacity) {
        const uint32_t cap = refs.capacity ? 2 * refs.capacity : 256;
        // The larger table is allocated before the old one is given up, so a failed allocation
        // leaves the existing references intact.
        auto* items = static_cast<symdb_frame_record**>(symdb_heap_alloc(st, sizeof(void*) * cap));
        if (refs.count) std::memcpy(items, refs.items, sizeof(void*) * refs.count);
        mem_free(refs.items);
        refs.items = items;
        refs.capacity = cap;
    }
    refs.items[refs.count++] = r;
    return refs.count;
}

}  // namespace

// --- programs --------------------------------------------------------------------------

symdb_program* symdb_new_program(symdb_state& st) {
    // The table also keeps a null entry behind the last program, so it needs one slot more than
    // the number of programs it holds.
    if (st.programs.count >= symdb_max_programs) symdb_load_error(st, "#sym_tmprog");
    // A pool failure is remembered here and raised at the end, when the program is in the table
    // and current, so that discarding the current program finds a complete record.
    const bool pool_ok = symdb_make_pool(st) != nullptr;
    auto* p = static_cast<symdb_program*>(mem_block_alloc(sizeof(symdb_program)));
    if (!p) symdb_out_of_memory(st);
    std::memset(static_cast<void*>(p), 0, sizeof(symdb_program));
    st.programs.items[st.programs.count] = p;
    st.programs.items[st.programs.count + 1] = nullptr;
    p->name = p->name_area;
    p->file_text = p->file_text_area;
    p->directory = p->directory_area;
    // Start above end marks an empty address range; a program with no code yet covers no address.
    p->start = 0xFFFFFFFF;
    p->end = 0;
    p->access_class = st.load.load_class;
    p->kind = symk_program;
    p->flags = symf_user;
    p->serial = ++st.build.serial;
    ++st.programs.count;
    st.build.current = p;
    if (!pool_ok) symdb_out_of_memory(st);
    return p;
}

void symdb_set_program_texts(symdb_state&, symdb_program* p, const char* name, const char* file_text,
                             const char* directory, const char* format_name) {
    copy_text(p->name_area, sizeof p->name_area, name);
    // Measured on the stored copy, so the length agrees with a name that was cut, and stays right
    // when a null name left the old one in place.
    p->name_length = uint16_t(std::strlen(p->name_area));
    copy_text(p->file_text_area, sizeof p->file_text_area, file_text);
    copy_text(p->directory_area, sizeof p->directory_area, directory);
    copy_text(p->format_name, sizeof p->format_name, format_name);
}

// --- scopes and symbols -------------------------------------------------------------------

symdb_module* symdb_add_module(symdb_state& st, const symdb_module& header, const char* name, int length) {
    symdb_program& p = current(st);
    symdb_module* m = new_header<symdb_module>(st, header, sizeof(symdb_module), name, length);
    // The copied header may carry the caller's owner links; a new module starts without them.
    m->owner = nullptr;
    m->next_same_owner = nullptr;
    m->loaded_file = st.files.current;
    append_header(p.modules, m);
    return m;
}

// The module starts with an empty address range (start above end) and has the current program as
// its parent. Each call appends another one; there is no search for an existing "Global".
symdb_module* symdb_add_global_module(symdb_state& st) {
    symdb_module h{};
    h.start = 0xFFFFFFFF;
    h.end = 0;
    h.access_class = st.load.load_class;
    h.kind = symk_module;
    h.flags = symf_user;
    h.parent = &current(st);
    h.loader_word = 0;
    return symdb_add_module(st, h, "Global", 6);
}

symdb_module* symdb_find_module(symdb_state& st, const char* name, int length) {
    // Clamped as when the name was stored, so a name of 70000 characters is compared by its first
    // 65535 and still finds its module.
    const uint16_t n = name_length_of(length);
    for (symdb_module* m = current(st).modules.head; m; m = static_cast<symdb_module*>(m->next))
        if (m->name_length == n && std::memcmp(m->name, name, n) == 0) return m;
    return nullptr;
}

symdb_symbol* symdb_add_symbol(symdb_state& st, const symdb_symbol& header, const char* name, int length) {
    symdb_program& p = current(st);
    symdb_symbol* s =
        new_symbol(st, header, header.kind == symk_function ? symform_full : symform_short, name, length);
    // Appending also clears next, so a link copied from the caller's header cannot leak into the
    // list.
    append_header(p.globals, s);
    return s;
}

symdb_function_range* symdb_add_function_range(symdb_state& st, const symdb_symbol& function) {
    symdb_program& p = current(st);
    auto* r = static_cast<symdb_function_range*>(symdb_alloc(st, symdb_full_header_size));
    // The copy includes the name pointer, so the range shares the function's name text and needs
    // no room for one.
    std::memset(static_cast<void*>(r), 0, symdb_full_header_size);
    // The argument is a FUNCTION header, which has the full form.
    std::memcpy(static_cast<void*>(r), &function, symdb_full_header_size);
    r->form = symform_full;
    r->serial = ++st.build.serial;
    append_header(p.functions, r);
    return r;
}

symdb_symbol* symdb_add_local_symbol(symdb_state& st, const symdb_symbol& header, const char* name, int length) {
    symdb_program& p = current(st);
    const uint8_t form = header.kind == symk_variable ? symform_full
                         : header.kind == symk_block  ? symform_short
                                                      : symform_minimal;
    symdb_symbol* s = new_symbol(st, header, form, name, length);
    append_header(p.locals, s);
    return s;
}

symdb_symbol* symdb_insert_local_symbol(symdb_state& st, const symdb_symbol& header, const char* name, int length,
                                        symdb_symbol* after) {
    // A given `after` must already be in the current program's local list, because the tail and
    // count adjusted below belong to that list.
    symdb_program& p = current(st);
    symdb_symbol* s = new_symbol(st, header, symform_full, name, length);
    if (!after) {
        append_header(p.locals, s);
        return s;
    }
    s->next = after->next;
    after->next = s;
    // Inserting behind the last symbol makes the new one the tail; without this the next append
    // would overwrite its link and drop it from the list.
    if (p.locals.tail == after) p.locals.tail = s;
    ++p.locals.count;
    return s;
}

// Copies field by field because the source may have a short or minimal header, and a full-size
// copy would read past its block. The name text is shared, and the copy gets a serial of its own.
symdb_symbol* symdb_duplicate_local_symbol(symdb_state& st, symdb_symbol* symbol) {
    symdb_program& p = current(st);
    auto* s = static_cast<symdb_symbol*>(symdb_alloc(st, symdb_full_header_size));
    std::memset(static_cast<void*>(s), 0, symdb_full_header_size);
    s->start = symbol->start;
    s->end = symbol->end;
    s->access_class = symbol->access_class;
    s->name = symbol->name;
    s->name_length = symbol->name_length;
    s->kind = symbol->kind;
    s->flags = symbol->flags;
    s->parent = symbol->parent;
    s->form = symform_full;
    s->serial = ++st.build.serial;
    // The location words are taken only from a register or based symbol with a full header;
    // otherwise they stay zero in the copy.
    if ((symbol->flags & (symf_register | symf_based)) && symbol->form == symform_full) {
        s->location1 = symbol->location1;
        s->location2 = symbol->location2;
    }
    s->next = symbol->next;
    symbol->next = s;
    if (p.locals.tail == symbol) p.locals.tail = s;
    ++p.locals.count;
    return s;
}

// --- files, sections, lines --------------------------------------------------------------

symdb_source_file* symdb_add_source_file(symdb_state& st, const symdb_header& header, const char* name, int length) {
    symdb_program& p = current(st);
    symdb_source_file h{};
    static_cast<symdb_header&>(h) = header;
    symdb_source_file* f = new_header<symdb_source_file>(st, h, sizeof(symdb_source_file), name, length);
    // These fields start at -1, not at the zero the cleared header would give them.
    f->cache_state[0] = f->cache_state[1] = -1;
    f->handle = -1;
    f->lines = nullptr;
    f->line_count = 0;
    f->deferred = nullptr;
    append_header(p.sources, f);
    return f;
}

// Files are matched by path alone; the name is used just for a new record. A null path counts as
// an empty one and so matches the first file whose path is empty.
symdb_source_file* symdb_find_or_add_source_file(symdb_state& st, const symdb_header& header, const char* name,
                                                 const char* path) {
    char wanted[symdb_path_max];
    copy_text(wanted, sizeof wanted, path ? path : "");
    // The load's path options shape the name before it is kept.
    if (st.load.paths.active() && wanted[0]) {
        // Translation comes before the search, so the stored paths and the one sought have the
        // same shape. An empty result keeps the path as given.
        std::string translated;
        source_path_translate(translated, st.load.paths, wanted);
        if (!translated.empty()) copy_text(wanted, sizeof wanted, translated.c_str());
    }
    for (symdb_source_file* f = current(st).sources.head; f; f = static_cast<symdb_source_file*>(f->next))
        if (std::strcmp(f->path, wanted) == 0) return f;
    symdb_source_file* f = symdb_add_source_file(st, header, name, int(std::strlen(name)));
    std::memcpy(f->path, wanted, sizeof wanted);
    return f;
}

symdb_section* symdb_add_section(symdb_state& st, const symdb_section& header, const char* name, int length) {
    symdb_program& p = current(st);
    symdb_section* s = new_header<symdb_section>(st, header, sizeof(symdb_section), name, length);
    append_header(p.sections, s);
    return s;
}

symdb_line* symdb_add_line_record(symdb_state& st, const symdb_line& record) {
    symdb_program& p = current(st);
    const bool kept = st.space.level >= 1;
    // Without space ids the record is allocated and copied in its plain size, so the space fields
    // must not be touched while the level is below 1.
    const size_t size = kept ? sizeof(symdb_line) : symdb_line_size_plain;
    auto* l = static_cast<symdb_line*>(symdb_alloc(st, size));
    std::memcpy(static_cast<void*>(l), &record, size);
    l->next = nullptr;
    // Taken from the copied end, whatever the caller's record held in own_end.
    l->own_end = l->end;
    if (p.lines.tail)
        p.lines.tail->next = l;
    else
        p.lines.head = l;
    p.lines.tail = l;
    ++p.lines.count;
    return l;
}

// --- address-keyed records -------------------------------------------------------------------

symdb_stack_record* symdb_add_stack_record(symdb_state& st, const symdb_stack_record& record) {
    symdb_program& p = current(st);
    const bool kept = st.space.level >= 1;
    const uint32_t cls = kept ? record.access_class : 0;
    // Only the last record is compared. Address 0x100 given twice in a row leaves one record with
    // the second value, but 0x100, 0x104, 0x100 leaves three.
    if (symdb_stack_record* last = p.stacks.tail; last && last->address == record.address && last->access_class == cls) {
        last->value = record.value;
        return last;
    }
    auto* s = static_cast<symdb_stack_record*>(symdb_alloc(st, sizeof(symdb_stack_record)));
    s->address = record.address;
    s->value = record.value;
    s->access_class = cls;
    append_linked(p.stacks, s);
    return s;
}

symdb_attribute_record* symdb_add_address_record(symdb_state& st, const symdb_attribute_record& record) {
    symdb_program& p = current(st);
    auto* a = static_cast<symdb_attribute_record*>(symdb_alloc(st, sizeof(symdb_attribute_record)));
    a->address = record.address;
    a->value = record.value;
    // Without space ids the class is stored as 0. Unlike stack records, repeated addresses are not
    // merged here.
    a->access_class = st.space.level >= 1 ? record.access_class : 0;
    append_linked(p.attributes, a);
    return a;
}

symdb_frame_record* symdb_new_frame_record(symdb_state& st, uint32_t first, uint32_t value, const uint8_t* data,
                                           int length) {
    const uint32_t n = length > 0 ? uint32_t(length) : 0;
    char* block = static_cast<char*>(symdb_alloc(st, sizeof(symdb_frame_record) + n + 1));
    auto* f = reinterpret_cast<symdb_frame_record*>(block);
    std::memset(static_cast<void*>(f), 0, sizeof(symdb_frame_record));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(block + sizeof(symdb_frame_record));
    if (n) std::memcpy(bytes, data, n);
    bytes[n] = 0;
    f->address = first;
    f->access_class = value;
    f->data = bytes;
    f->length = n;
    // Read directly, not through current(), so a record made while no program is being built
    // simply holds null here.
    f->program = st.build.current;
    f->ref = new_frame_ref(st, f);
    return f;
}

void symdb_set_frame_data(symdb_state& st, symdb_frame_record* record, uint32_t first, uint32_t value,
                          const uint8_t* data, int length) {
    const uint32_t n = length > 0 ? uint32_t(length) : 0;
    const char* copy = nullptr;
    // The new bytes are copied before the record changes, so data may point at the record's
    // present description. The old bytes stay in the pool, and the record keeps its reference and
    // list place.
    symdb_store_block(st, &copy, data, n);
    record->data = reinterpret_cast<const uint8_t*>(copy);
    record->length = n;
    record->address = first;
    record->access_class = value;
}

symdb_frame_record* symdb_add_frame_record(symdb_state& st, uint32_t first, uint32_t value, const uint8_t* data,
                                           int length) {
    // Tested before the program is looked up, so an empty description neither allocates nor takes
    // a reference number.
    if (length < 1) return nullptr;
    symdb_program& p = current(st);
    symdb_frame_record* f = symdb_new_frame_record(st, first, value, data, length);
    append_linked(p.frames, f);
    return f;
}

symdb_frame_record* symdb_frame_at(const symdb_state& st, uint32_t ref) {
    if (ref == 0 || ref > st.frame_refs.count) return nullptr;
    // References count from 1: reference 1 is items[0], and one equal to count is the last entry.
    return st.frame_refs.items[ref - 1];
}

symdb_import_record* symdb_add_import_record(symdb_state& st, const symdb_import_record& tmpl, const char* text,
                                             int length) {
    symdb_program& p = current(st);
    const uint16_t n = name_length_of(length);
    char* block = static_cast<char*>(symdb_alloc(st, sizeof(symdb_import_record) + n + 1));
    auto* r = reinterpret_cast<symdb_import_record*>(block);
    *r = tmpl;
    char* copy = block + sizeof(symdb_import_record);
    if (n) std::memcpy(copy, text, n);
    copy[n] = 0;
    r->text = copy;
    r->length = n;
    // Text, length and flag are set after the template copy and so override whatever the template
    // held.
    r->flag = 0;
    append_linked(p.imports, r);
    return r;
}

void symdb_add_load_range(symdb_state& st, uint32_t address, uint32_t access_class, uint32_t length) {
    symdb_program& p = current(st);
    if (st.load.no_map || length == 0) return;
    // Once the limit is reached nothing more is recorded, not even a range that would extend the
    // last one.
    if (!st.load.map_all && p.load_ranges.count >= 100) return;
    // The end is inclusive: 0x1000 with length 0x100 ends at 0x10FF, and a following range at
    // 0x1100 extends it. A zero length has no such end and was turned away above.
    const uint32_t end = address + length - 1;
    // The start test matters at address 0, where address - 1 wraps to 0xFFFFFFFF and a range
    // ending there would otherwise look adjacent. In space mode 0 the spaces are not compared.
    if (symdb_load_range* last = p.load_ranges.tail;
        last && (st.space.mode == 0 || last->space == access_class) && last->start < address &&
        last->end == address - 1) {
        last->end = end;
        return;
    }
    auto* r = static_cast<symdb_load_range*>(symdb_alloc(st, sizeof(symdb_load_range)));
    r->start = address;
    r->end = end;
    r->space = access_class;
    r->sequence = ++st.load_range_sequence;
    append_linked(p.load_ranges, r);
    if (!st.load.map_all && p.load_ranges.count == 100) {
        // The hundredth range marks that further ranges were not kept.
        r->start = r->end = 0;
        r->sequence = 0;
    }
}

// --- types and macros --------------------------------------------------------------------------

symdb_type* symdb_add_type(symdb_state& st, const symdb_type& header, const char* name, int length) {
    symdb_program& p = current(st);
    // The copy stops at the link member, so the template's list pointer is not taken over; link
    // and what follows it start as zero.
    symdb_type* t = new_named<symdb_type>(st, &header, offsetof(symdb_type, link), sizeof(symdb_type), name, length);
    append_linked(p.types, t);
    return t;
}

symdb_type* symdb_add_type_empty(symdb_state& st, const symdb_type& header) {
    return symdb_add_type(st, header, "", 0);
}

void symdb_set_record_text(symdb_state& st, symdb_type* type, const char* text, int length) {
    const uint16_t n = name_length_of(length);
    // The type's name is pointed at a fresh pool copy; the text stored behind the record stays in
    // its block, no longer referred to.
    symdb_store_block(st, &type->name, text, n);
    type->name_length = n;
}

symdb_macro* symdb_add_macro(symdb_state& st, const char* body, int body_length, const char* name, int name_length) {
    symdb_program& p = current(st);
    symdb_macro* m = new_named<symdb_macro>(st, nullptr, 0, sizeof(symdb_macro), name, name_length);
    // The body pointer is stored without a copy, so the bytes must live as long as the macro; the
    // name, in contrast, is copied behind the record.
    m->body = body;
    m->body_length = body_length;
    m->word = 0;
    append_linked(p.macros, m);
    return m;
}

void symdb_set_sorting(symdb_state& st, bool on) { st.sort.enabled = on; }

}  // namespace ksx
