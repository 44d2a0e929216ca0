/*
 * Loads an XCOFF file in steps: header, section headers, section contents, symbol table and line
 * numbers. The step and its position are kept in xcoff_state, so a call that runs out of time
 * returns 1 and the next one continues from there with a new reader. The order matters: relocation
 * fixes each section's delta before contents, symbols and lines use it, and line numbers find
 * their function through the index filled while symbols are read. Debug globals, static-block
 * symbols and functions without a body are settled only at the end, when the symbols have all been
 * read. Another loader can enter at the symbol step through xcoff_symbols_open and
 * xcoff_read_symbols.
 */
#include "loaders/xcoff_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/bytes.h"
#include "core/timing.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"
#include "symbols/function_frame.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_state.h"
#include "symbols/type_names.h"
#include "symbols/type_stage.h"

namespace ksx {

namespace {

// The sizes are those of the records in the file, whose fields are picked out by byte offset, so
// the layout of C++ structures plays no part.
enum : uint32_t {
    xcoff_magic = 0x01DF,
    xcoff_magic_swapped = 0xDF01,
    file_header_size = 20,
    aux_header_size = 72,
    section_header_size = 40,
    symbol_entry_size = 18,
    line_entry_size = 6,
    block_size = 4096,
    aux_max = 5,
    debug_name_max = 15999,
    string_name_max = 255,
};

// Section flags.
enum : uint32_t {
    styp_text = 0x20,
    styp_data = 0x40,
    styp_bss = 0x80,
    styp_debug = 0x2000,
    // The mask includes styp_debug, which is why section() looks for the debug names among the
    // sections that are not loaded.
    styp_not_loaded = 0x1E013,
};

// Storage classes.
enum : uint8_t {
    c_ext = 2,
    c_stat = 3,
    c_label = 5,     // ignored
    c_block = 100,
    c_fcn = 101,
    c_file = 103,
    c_hidext = 107,
    c_binclude = 108,
    c_eincl = 109,
    c_gsym = 128,
    c_stsym = 133,
    c_entry = 135,
    c_infunc = 136,
    c_decl = 140,
    c_fun = 142,
    c_bstat = 143,
    c_estat = 144,
    // Classes from 128 up have this bit, and read_entry takes their long names from the debug
    // section; lower classes use the string table.
    c_debug_bit = 0x80,
};

// Storage-mapping classes of csects.
enum : uint8_t {
    xmc_pr = 0,
    xmc_ro = 1,
    xmc_tc = 3,
    xmc_ua = 4,
    xmc_rw = 5,
    xmc_bs = 9,
};

// n_debug is the section number -2 read as an unsigned 16-bit value.
enum : uint16_t {
    n_debug = 0xFFFE,
    n_function_bit = 0x20,
};

// Symbol classes of the records made here.
enum : uint8_t {
    sc_global = 0x41,
    sc_static = 0x42,
    sc_static_local = 0x44,
    sc_register = 0x14,
    sc_parameter_bit = 0x80,
    sc_register_bit = 0x10,
    sc_frame_bit = 0x20,
};

// For symbols in s.csect_relative, access_class holds this bit and a symbol-table index until
// finish_symbols puts a real class there.
constexpr uint32_t csect_relative_bit = 0x80000000u;

// One symbol-table entry with its auxiliary entries.
struct entry {
    std::string name;
    uint32_t value = 0;
    uint16_t section = 0;
    uint16_t type = 0;
    uint8_t sclass = 0;
    uint8_t aux_count = 0;
    // Only the first aux_count rows belong to the current entry. symbols() uses one entry object
    // for the whole loop, so the other rows may hold bytes of earlier symbols.
    uint8_t aux[aux_max][symbol_entry_size] = {};
};

// Holds no state of its own besides the deadline; positions and partial results are kept in s, so
// that a new reader can continue.
struct reader {
    load_job& job;
    xcoff_state& s;
    symdb_state& st;
    uint32_t deadline;

    // The signed difference stays right when the millisecond clock wraps: a clock of 0xFFFFFFF0
    // and a deadline of 0x10 differ by -32, so there is time left.
    bool past() const { return int32_t(job.frame.clock_ms() - deadline) > 0; }
    uint64_t file_size() const { return file_get_size64(job.file); }
    symdb_program* program() const { return st.build.current; }

    void check_range(uint64_t offset, uint64_t size) {
        // Comparing size with the rest of the file avoids a sum that could overflow. In a file of
        // 1000 bytes, offset 900 with size 200 fails because only 100 bytes remain.
        if (offset > file_size() || size > file_size() - offset) load_error_wrong_item(job);
    }
    void seek(uint32_t offset) {
        if (uint32_t(file_seek(job.file, int32_t(offset))) != offset) load_error_seek(job);
    }
    // A negative result is a read error, a short count the end of the file; neither returns a
    // partly filled buffer to the caller.
    void read_exact(void* out, uint32_t n) {
        const int r = file_read(job.file, out, n);
        if (r < 0) load_abort(job);
        if (uint32_t(r) != n) load_error_eof(job);
    }
    void read_region(uint32_t offset, uint32_t size, std::vector<char>& out) {
        check_range(offset, size);
        // One zero byte more than the region is kept, so the usable length of such a table is
        // size() - 1, as string_name reckons.
        out.assign(size_t(size) + 1, 0);
        if (!size) return;
        const uint32_t back = file_tell(job.file);
        seek(offset);
        for (uint32_t done = 0; done < size;) {
            const uint32_t n = std::min<uint32_t>(block_size, size - done);
            read_exact(out.data() + done, n);
            done += n;
        }
        // The old position has to be restored: xcoff_symbols_open reads the strings while the file
        // stands at the first symbol, and the symbol step begins reading there without a seek.
        seek(back);
    }

    // --- header ----------------------------------------------------------------------------

    void header() {
        uint8_t h[file_header_size];
        if (file_size() < file_header_size) load_error_wrong_item(job);
        seek(0);
        read_exact(h, file_header_size);
        const uint16_t magic = get_u16be(h);
        // Either magic is accepted. The swapped one is only noted in the state; the header fields
        // below are read big-endian in both cases.
        if (magic == xcoff_magic_swapped) s.swapped = true;
        else if (magic != xcoff_magic) load_error_wrong_item(job);
        s.section_count = get_u16be(h + 2);
        s.symbol_position = get_u32be(h + 8);
        s.symbol_count = get_u32be(h + 12);
        // The section headers are looked for directly behind an auxiliary header of 72 bytes, so
        // another size cannot be accepted.
        if (get_u16be(h + 16) != aux_header_size) load_error_wrong_item(job);
        job.format_name = "XCOFF";
        // Checks all section headers at once, which is why section_headers reads them without
        // further range checks.
        check_range(file_header_size, aux_header_size + uint64_t(s.section_count) * section_header_size);
        if (s.symbol_count > xcoff_symbol_max) load_error(job, "#load_typeov");
        // Calculated in 64 bits, since the count times 18 added to the position can exceed 32
        // bits.
        const uint64_t table_end = uint64_t(s.symbol_position) + uint64_t(s.symbol_count) * symbol_entry_size;
        if (s.symbol_count && table_end > file_size()) load_error_wrong_item(job);
        // With a count of zero the symbol step still runs but finds nothing to read. It has to be
        // set before begin_symbols, which sizes the index by it.
        if (!job.settings.load_symbols) s.symbol_count = 0;
        begin_symbols();
        // Symbols refer to sections by numbers starting at 1, so element 0 stays unused and has no
        // record.
        s.sections.assign(size_t(s.section_count) + 1, xcoff_section_info{});
        s.section_index = 1;
        s.phase = xcoff_phase::section_headers;
    }

    // --- section headers -------------------------------------------------------------------

    void section(uint32_t number, const uint8_t* h) {
        // A name of eight characters has no terminating zero in the file; the ninth byte supplies
        // it.
        char name_text[9] = {};
        std::memcpy(name_text, h, 8);
        const std::string name = name_text;
        const uint32_t address = get_u32be(h + 12);
        const uint32_t size = get_u32be(h + 16);
        const uint32_t raw = get_u32be(h + 20);
        const uint32_t line_position = get_u32be(h + 28);
        const uint32_t line_count = get_u16be(h + 34);
        const uint32_t flags = get_u32be(h + 36);
        xcoff_section_info& info = s.sections[number];
        info.name = name;
        info.flags = flags;
        if (flags & styp_not_loaded) {
            // The debug section holds the names of the debug symbols.
            if ((flags & styp_debug) && name == ".debug" && job.settings.load_symbols)
                read_region(raw, size, s.debug_names);
            return;
        }
        symdb_section sec{};
        sec.start = address;
        // An empty section gets an end one below its start.
        sec.end = address + size - 1;
        const bool text = flags & styp_text;
        sec.kind = text ? 36 : (flags & styp_data) ? 0x23 : (flags & styp_bss) ? 0x13 : 255;
        sec.access_class = text ? job.classes.program : job.classes.data;
        // The flags and the raw-data offset; the line table's place stays
        // in the reader's section table.
        sec.loader[0] = flags;
        sec.loader[4] = raw;
        info.record = symdb_add_section(st, sec, name.c_str(), int(name.size()));
        // Only flags equal to styp_text count for the code range, the same test place_sections
        // makes. An empty section is left out because its end lies below its start.
        if (flags == styp_text && size) {
            s.text_start = std::min(s.text_start, sec.start);
            s.text_end = std::max(s.text_end, sec.end);
        }
        // Only text and data sections carry bytes for the target; other
        // sections (comments, information) are entered but not written.
        if (raw > 0 && size && (flags & (styp_text | styp_data))) {
            check_range(raw, size);
            // A raw position other than 0 is what tells loading() that the section has bytes to
            // copy.
            info.raw_position = raw;
            job.write_total += size;
        }
        if (text && line_count && job.settings.load_symbols) {
            check_range(line_position, uint64_t(line_count) * line_entry_size);
            // Stored only after the range check; a line_count left at 0 makes line_numbers pass
            // over the section.
            info.line_position = line_position;
            info.line_count = line_count;
        }
    }

    // Moves the requested sections. It has to finish before contents, symbols and lines are read,
    // because they all rely on the new start or on delta.
    void place_sections() {
        load_place_sections(
            1, uint32_t(s.sections.size()), s.reloc_requests, [&](uint32_t i) { return s.sections[i].record; },
            [&](uint32_t i) { return s.sections[i].placed; },
            [&](uint32_t i, uint32_t start) {
                xcoff_section_info& info = s.sections[i];
                symdb_section* sec = info.record;
                // delta and the new end both need the old start, so start is overwritten last. A
                // section 0x1000..0x1FFF placed at 0x3000 gets delta 0x2000 and end 0x3FFF.
                info.delta = int32_t(start - sec->start);
                sec->end += start - sec->start;
                sec->start = start;
                info.placed = true;
            });
        // The code range gathered from the headers holds the old addresses, so it is built anew
        // from the moved records.
        s.text_start = 0xFFFFFFFFu;
        s.text_end = 0;
        for (const xcoff_section_info& info : s.sections) {
            if (!info.record || info.flags != styp_text) continue;
            s.text_start = std::min(s.text_start, info.record->start);
            s.text_end = std::max(s.text_end, info.record->end);
        }
    }

    void section_headers() {
        uint8_t h[section_header_size];
        seek(file_header_size + aux_header_size + (s.section_index - 1) * section_header_size);
        while (s.section_index <= s.section_count) {
            read_exact(h, section_header_size);
            section(s.section_index++, h);
            // section() may read other parts of the file, so the place of the next header is
            // always set from its number.
            seek(file_header_size + aux_header_size + (s.section_index - 1) * section_header_size);
        }
        if (!s.reloc_requests.empty()) place_sections();
        // Without a code section the range is inverted and the program keeps the range it had.
        if (symdb_program* p = program(); p && s.text_start <= s.text_end) {
            p->start = s.text_start;
            p->end = s.text_end;
        }
        job.source_total = uint64_t(s.symbol_count) * symbol_entry_size;
        s.section_index = 1;
        s.copying = false;
        s.phase = xcoff_phase::loading;
    }

    // --- section contents ------------------------------------------------------------------

    uint32_t write_class(const symdb_section* sec) const {
        // A class in the upper half of the load address's mode goes before the section's own
        // class.
        return (job.address.mode >> 16) != 0 ? job.address.mode : sec->access_class;
    }

    // Copies section contents block by block. copying, copy_address and copy_left describe a
    // section in progress; after a pause the copy goes on from the current file position, without
    // a new seek.
    bool loading() {
        std::vector<uint8_t> buffer(block_size);
        int blocks = 0;
        while (job.settings.load_code) {
            if (!s.copying) {
                if (s.section_index >= s.sections.size()) break;
                const xcoff_section_info& info = s.sections[s.section_index];
                if (!info.record || !info.raw_position) {
                    ++s.section_index;
                    continue;
                }
                seek(info.raw_position);
                s.copy_address = info.record->start;
                // Address and length come from the record, so a relocated section is written to
                // its new place.
                s.copy_left = info.record->end - info.record->start + 1;
                s.copying = true;
            }
            const symdb_section* sec = s.sections[s.section_index].record;
            while (s.copy_left) {
                const uint32_t n = std::min<uint32_t>(s.copy_left, block_size);
                read_exact(buffer.data(), n);
                uint32_t a = s.copy_address, len = n;
                const uint8_t* data = buffer.data();
                // Clipping may change the address, length and data pointer for the write. The
                // counters below still advance by n, the bytes consumed from the file.
                if (job.services.clip_to_range(job, &a, &len, &data) && len) {
                    address_value at{};
                    at.offset = a;
                    at.mode = write_class(sec);
                    if (job.services.write_block(job, at, len, data) < 0) load_error_exit(job);
                }
                s.copy_address += n;
                s.copy_left -= n;
                job.bytes_done += n;
                // Checked after the counters have moved on, so the next call starts with the next
                // block.
                if (++blocks % 10 == 0 && past()) return false;
            }
            s.copying = false;
            ++s.section_index;
        }
        if (s.symbol_count) {
            // The string table begins where the symbol table ends and is read up to the end of the
            // file.
            const uint64_t table_end = uint64_t(s.symbol_position) + uint64_t(s.symbol_count) * symbol_entry_size;
            read_region(uint32_t(table_end), uint32_t(file_size() - table_end), s.strings);
            seek(s.symbol_position);
        }
        s.phase = xcoff_phase::symbols;
        return true;
    }

    // --- symbols ---------------------------------------------------------------------------

    void begin_symbols() {
        // Opens the diagnostic file at most once per load and offers it to the frame only if no
        // other file is set there. The handle stays in s, and whoever closes it must also clear
        // the frame's pointer.
        if (job.settings.diag && !s.diag) {
            file_handle* d = file_open("diagdbx.ksx", FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_TEXT);
            if (d != file_none) {
                s.diag = d;
                if (!job.frame.diag_file) job.frame.diag_file = d;
            }
        }
        xcoff_open_language(job);
        st.demangle.options = 0x70;
        st.settings.prefix = '.';
        // Slots are numbered like the raw symbol table, auxiliary entries included, because line
        // entries and static blocks refer to symbols by that number.
        s.index.assign(size_t(s.symbol_count) + 2, xcoff_index_slot{});
        xcoff_clear_types(job);
        if (!s.global_module) s.global_module = symdb_add_global_module(st);
        if (s.options.pack && !st.load_tables.type_hash.slots) {
            type_hash_create(st, s.symbol_count, type_hash_structure);
            // Types and symbols already in the database lie before the marks, so the first merge
            // does not treat them as new.
            pack_mark();
        }
        s.scopes.clear();
        s.symbol_index = 0;
    }

    std::string string_name(uint32_t offset, const std::vector<char>& table, size_t max) {
        // An offset equal to the table's length is refused too. The length given to strnlen keeps
        // the search inside the table when a name has no terminating zero.
        if (table.empty() || offset >= table.size() - 1) load_error_wrong_item(job);
        const char* p = table.data() + offset;
        return std::string(p, strnlen(p, std::min(max, table.size() - 1 - offset)));
    }

    void read_entry(entry& e) {
        uint8_t b[symbol_entry_size];
        read_exact(b, symbol_entry_size);
        e.value = get_u32be(b + 8);
        e.section = get_u16be(b + 12);
        e.type = get_u16be(b + 14);
        e.sclass = b[16];
        e.aux_count = b[17];
        // Has to come before the auxiliary entries are read into the fixed array of five.
        if (e.aux_count > aux_max) load_error_wrong_item(job);
        // The entry and its auxiliaries must end within the table: at index 98 of 100 one
        // auxiliary entry fits and two are an error.
        if (uint64_t(s.symbol_index) + 1 + e.aux_count > s.symbol_count) load_error_wrong_item(job);
        for (int i = 0; i < e.aux_count; ++i) read_exact(e.aux[i], symbol_entry_size);
        // A first byte other than 0 means the name itself lies in the eight bytes. Otherwise the
        // second word is an offset into a name table, and two zero words mean no name.
        if (b[0]) {
            char n[9] = {};
            std::memcpy(n, b, 8);
            e.name = n;
        } else {
            const uint32_t offset = get_u32be(b + 4);
            if (offset == 0 && get_u32be(b) == 0) e.name.clear();
            else if (e.sclass & c_debug_bit) e.name = string_name(offset, s.debug_names, debug_name_max);
            else e.name = string_name(offset, s.strings, string_name_max);
        }
        if (s.diag) {
            char head[48];
            std::snprintf(head, sizeof head, "%02x %08x %04x ", e.sclass, e.value, e.type);
            file_write_line(s.diag, (head + e.name).c_str());
        }
    }

    // The parent for a new local item: the innermost open scope, or the global module when none is
    // open.
    symdb_header* scope_top() const {
        if (s.scopes.empty()) return s.global_module;
        return s.scopes.back().symbol;
    }
    void push(symdb_header* h, int kind) {
        if (s.scopes.size() >= xcoff_scope_max) load_error_wrong_item(job);
        s.scopes.push_back({h, kind});
    }
    bool top_is(int kind) const { return !s.scopes.empty() && s.scopes.back().kind == kind; }
    // The whole stack is searched because the body and inner blocks lie above the function.
    bool in_function() const {
        for (const xcoff_scope& sc : s.scopes)
            if (sc.kind == xcoff_scope_function) return true;
        return false;
    }

    // True when only digits follow the last dot, and at least one: "x.12" matches, "x.1b" and "x."
    // do not.
    static bool numbered_name(const std::string& n) {
        const size_t dot = n.rfind('.');
        return dot != std::string::npos && dot + 1 < n.size() &&
               n.find_first_not_of("0123456789", dot + 1) == std::string::npos;
    }

    void make_function(const entry& e, uint32_t size) {
        symdb_symbol h{};
        h.kind = symk_function;
        h.flags = sc_global;
        h.start = e.value;
        // With size 0 the end is one below the start, so the function covers no bytes.
        h.end = e.value + size - 1;
        h.access_class = job.classes.program;
        h.parent = s.module ? static_cast<symdb_header*>(s.module) : s.global_module;
        h.type = s.function_type;
        function_frame frame{};
        frame.words[ffw_clear_mask] = 8191;
        frame.words[ffw_flags] = 512;
        h.location1 = symdb_add_function_frame(st, frame);
        symdb_symbol* f = symdb_add_symbol(st, h, e.name.c_str(), int(e.name.size()));
        s.function = f;
        // function_begin needs this index to enter the first line into the same slot.
        s.function_index = s.symbol_index;
        xcoff_index_slot& slot = s.index[s.symbol_index];
        slot.symbol = f;
        // line_numbers reads the source file from the slot, as s.source will have changed by then
        // if more files follow.
        slot.source = s.source;
        slot.function = true;
        s.module_low = std::min(s.module_low, h.start);
        // An empty function is left out because its end lies below its start and would wrap to
        // 0xFFFFFFFF at address 0.
        if (size) s.module_high = std::max(s.module_high, h.end);
    }

    void make_label(const entry& e, const std::string& name, uint8_t flags, symdb_header* parent) {
        // Symbols of the debug section have no address a label could stand for.
        if (e.section == n_debug) return;
        symdb_symbol h{};
        h.kind = symk_label;
        h.flags = flags;
        h.start = e.value;
        h.end = e.value - 1;
        h.access_class = e.section == 1 ? job.classes.program : job.classes.data;
        h.parent = parent;
        // Entered in the index so that finish_symbols can find the csect start for symbols of a
        // static block.
        s.index[s.symbol_index].symbol = symdb_add_symbol(st, h, name.c_str(), int(name.size()));
    }

    // Chooses between function, label and nothing for a linker symbol. The function bit of the
    // type decides first, then the csect data in the last auxiliary entry; a symbol without
    // auxiliary entries becomes a plain label.
    void external(const entry& e) {
        if (e.name.empty()) return;
        if (e.name == ".bb") {
            open_block(e);
            return;
        }
        const uint8_t flags = e.sclass == c_ext ? sc_global : sc_static;
        symdb_header* parent = e.sclass == c_ext || !s.module ? static_cast<symdb_header*>(s.global_module) : s.module;
        if ((e.type & n_function_bit) && e.aux_count) {
            make_function(e, get_u32be(e.aux[0] + 4));
            return;
        }
        if (e.aux_count) {
            const uint8_t* csect = e.aux[e.aux_count - 1];
            const uint8_t smtyp = csect[10] & 7;
            const uint8_t smclas = csect[11];
            // Type 0 is a reference to a symbol defined elsewhere, so there is nothing to enter.
            if (smtyp == 0) return;
            if (smtyp & 4) {
                make_label(e, e.name, flags, parent);
                return;
            }
            if (numbered_name(e.name)) return;
            switch (smclas) {
            case xmc_pr: {
                // A code csect: the function size of the first auxiliary
                // entry, else the csect's own length.
                uint32_t size = get_u32be(e.aux[0] + 4);
                // The first word is a length only for type 1, a csect definition.
                if (!size && smtyp == 1) size = get_u32be(csect);
                make_function(e, size);
                return;
            }
            case xmc_ro:
            case xmc_ua:
            case xmc_rw:
            case xmc_bs: make_label(e, e.name, flags, parent); return;
            // The "@" keeps a table-of-contents entry apart from the object of the same name;
            // otherwise resolve_pending could turn the entry's label into the variable.
            case xmc_tc: make_label(e, e.name + "@", flags, parent); return;
            default: return;
            }
        }
        make_label(e, e.name, flags, parent);
    }

    // Adds a local named "return" to the body, placed in registers, if the function's type has a
    // known return type.
    void add_return_local() {
        const symdb_type* ft = s.function ? s.function->type : nullptr;
        const symdb_type* r = ft ? static_cast<const symdb_type*>(ft->base) : nullptr;
        if (!r || r->code == 13 || r->code == 15) return;
        symdb_symbol v{};
        v.kind = symk_variable;
        v.flags = sc_register;
        v.start = r->code == 8 ? 33 : 3;
        v.access_class = 0;
        v.parent = s.body;
        v.type = const_cast<symdb_type*>(r);
        // A structure or union is not held in the registers itself, so the local becomes a 4-byte
        // reference to it.
        if (r->code == symt_struct || r->code == symt_union) {
            symdb_type rh{};
            rh.code = symt_reference;
            rh.base = const_cast<symdb_type*>(r);
            rh.size = 4;
            v.type = symdb_add_type_empty(st, rh);
        }
        const int32_t size = std::max<int32_t>(1, xcoff_type_size(v.type));
        // Start and end are register numbers, with four bytes to a register: 8 bytes from register
        // 3 on give 3 + 7 / 4, so the end is 4.
        v.end = v.start + uint32_t(size - 1) / 4;
        symdb_add_local_symbol(st, v, "return", 6);
    }

    void function_begin(const entry& e) {
        // A ".bf" needs a function made before it and no other body still open; function_end
        // clears s.body again.
        if (!s.function || s.body) load_error_inconsistent(job);
        push(s.function, xcoff_scope_function);
        xcoff_index_slot& slot = s.index[s.function_index];
        // Line entries count from this line, so line_numbers needs it to get absolute numbers.
        slot.bf_line = e.aux_count ? int32_t(get_u16be(e.aux[0] + 4)) : 0;
        slot.bf_address = e.value;
        symdb_program* prog = program();
        s.body_mark = prog ? prog->locals.tail : nullptr;
        symdb_symbol b{};
        b.kind = symk_block;
        b.flags = sc_global;
        b.start = e.value;
        b.end = e.value - 1;
        b.access_class = job.classes.program;
        b.parent = s.function;
        s.body = symdb_add_local_symbol(st, b, "", 0);
        // Function and body are pushed as two scopes, and function_end expects them on top in just
        // this order.
        push(s.body, xcoff_scope_body);
        // Called after s.body is set, because the new local takes it as its parent.
        add_return_local();
    }

    // The locals made behind a block become its own, parameters first in
    // the body, with the block's extent as live range.
    void finish_block(symdb_symbol* block, bool is_body) {
        // Relies on locals being appended in file order, so that what follows the block in the
        // list was made inside it. The block's end must be final before the call, as the live
        // ranges are taken from it.
        symdb_program* prog = program();
        if (!prog) return;
        if (is_body) {
            std::vector<symdb_header*> params, others;
            // Only variables still owned by the body itself and marked as parameters move to the
            // front; both groups keep their order.
            for (symdb_header* h = block->next; h; h = h->next)
                ((h->parent == block && (h->flags & sc_parameter_bit) && h->kind == symk_variable) ? params : others)
                    .push_back(h);
            if (!params.empty()) {
                symdb_header* prev = block;
                for (symdb_header* h : params) prev = prev->next = h;
                for (symdb_header* h : others) prev = prev->next = h;
                prev->next = nullptr;
                // The chain behind the block was rebuilt, so its last element may be a different
                // one and the tail has to follow.
                prog->locals.tail = static_cast<symdb_symbol*>(prev);
            }
        }
        // Stops at the first nested block, since close_block has already given that block its own
        // symbols.
        for (symdb_header* h = block->next; h && h->kind != symk_block; h = h->next) {
            h->parent = block;
            if (h->kind != symk_variable || !(h->flags & (sc_register_bit | sc_frame_bit))) continue;
            auto* v = static_cast<symdb_symbol*>(h);
            v->location1 = block->start;
            // The second location is the first address behind the block: 0x1000..0x10FF gives
            // 0x1000 and 0x1100.
            v->location2 = block->end + 1;
        }
    }

    void function_end(const entry& e) {
        // An inner block still open at ".ef" would be on top here, so it counts as an inconsistent
        // file.
        if (!top_is(xcoff_scope_body)) load_error_inconsistent(job);
        symdb_symbol* body = static_cast<symdb_symbol*>(s.scopes.back().symbol);
        body->end = e.value - 1;
        s.scopes.pop_back();
        if (!top_is(xcoff_scope_function)) load_error_inconsistent(job);
        s.scopes.pop_back();
        symdb_symbol* f = s.function;
        // Waits until ".ef", when body and function are known to be closed properly.
        symdb_add_function_range(st, *f);
        finish_block(body, true);
        s.body = nullptr;
    }

    // The end is provisional, one below the start, until close_block sets it. The parent is read
    // before push puts the new block on top.
    void open_block(const entry& e) {
        symdb_symbol h{};
        h.kind = symk_block;
        h.flags = sc_global;
        h.start = e.value;
        h.end = e.value - 1;
        h.access_class = job.classes.program;
        h.parent = scope_top();
        push(symdb_add_local_symbol(st, h, "", 0), xcoff_scope_block);
    }

    void close_block(const entry& e) {
        if (!top_is(xcoff_scope_block)) load_error_inconsistent(job);
        auto* b = static_cast<symdb_symbol*>(s.scopes.back().symbol);
        b->end = e.value - 1;
        finish_block(b, false);
        s.scopes.pop_back();
    }

    // --- PACK ------------------------------------------------------------------------------

    void pack_mark() {
        // Remembers the last record of each list. What is appended later belongs to the next
        // module, and a null mark means the list is taken from its head.
        symdb_program* p = program();
        s.pack_types = p ? p->types.tail : nullptr;
        s.pack_globals = p ? p->globals.tail : nullptr;
        s.pack_locals = p ? p->locals.tail : nullptr;
        s.pack_functions = p ? p->functions.tail : nullptr;
    }

    // The module's types that equal a type of an earlier module leave the
    // type list; every reference to them goes to the survivor.
    void pack_merge() {
        symdb_program* p = program();
        if (!p || !st.load_tables.type_hash.slots) return;
        std::vector<symdb_type*> fresh;
        for (symdb_type* t = s.pack_types ? s.pack_types->link.next : p->types.head; t; t = t->link.next)
            fresh.push_back(t);
        std::unordered_map<const symdb_type*, symdb_type*> merged;
        for (symdb_type* t : fresh) {
            if (t->code == 15) continue;   // placeholders stay
            // The first type of its kind goes into the free slot and is found by later equal ones,
            // so duplicates within one module merge as well. When no slot is free the type simply
            // stays unshared.
            symdb_type* e = type_hash_find(st, t);
            if (e && e != t) merged.emplace(t, e);
            else if (!e && st.load_tables.type_hash.free_slot >= 0)
                st.load_tables.type_hash.slots[st.load_tables.type_hash.free_slot] = t;
        }
        if (merged.empty()) return;
        // One lookup is enough, because a type entered in the table by this loop is not itself
        // merged.
        auto map = [&](symdb_type* t) {
            const auto it = merged.find(t);
            return it == merged.end() ? t : it->second;
        };
        // Relinking starts from the last older type. If the new ones are all merged away, that
        // type becomes the tail again.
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
        p->types.tail = prev;
        p->types.count -= removed;
        for (symdb_type* t : fresh) {
            // Only the kept types need their references changed, because the merged ones are no
            // longer in the list.
            if (merged.count(t)) continue;
            switch (t->code) {
            case symt_pointer:
            case symt_reference:
            case symt_function: t->base = map(static_cast<symdb_type*>(t->base)); break;
            case symt_array: symdb_array_of(t)->element = map(symdb_array_of(t)->element); break;
            case symt_struct:
            case symt_union:
                for (int32_t i = 0; i < t->count; ++i) symdb_members_of(t)[i].type = map(symdb_members_of(t)[i].type);
                break;
            default: break;
            }
        }
        // The table from type numbers to types must follow too, or symbols parsed later could take
        // a type that has left the list.
        for (symdb_type*& t : s.types)
            if (t) t = map(t);
        auto symbols = [&](symdb_header* mark, symdb_header* head) {
            for (symdb_header* h = mark ? mark->next : head; h; h = h->next)
                if ((h->kind == symk_function || h->kind == symk_variable) && h->form != symform_minimal)
                    static_cast<symdb_symbol*>(h)->type = map(static_cast<symdb_symbol*>(h)->type);
        };
        // Only symbols behind the marks are visited; earlier ones were handled when their own
        // module ended.
        symbols(s.pack_globals, p->globals.head);
        symbols(s.pack_locals, p->locals.head);
        symbols(s.pack_functions, p->functions.head);
    }

    void end_module() {
        // Done even without an open module, so types read before the first file entry are merged
        // too. The marks are set afterwards, because merging can change the tail of the type list.
        if (s.options.pack) {
            pack_merge();
            pack_mark();
        }
        if (!s.module) return;
        // A module without a function of its own keeps the range 0..0xFFFFFFFF given by file().
        if (s.module_low <= s.module_high) {
            s.module->start = s.module_low;
            s.module->end = s.module_high;
        }
        while (!s.scopes.empty() && s.scopes.back().kind == xcoff_scope_module) s.scopes.pop_back();
        s.module = nullptr;
    }

    static std::string translate(std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }

    // Begins a module for a source file. The previous one has to be closed first, since end_module
    // uses s.module, the function range and the type table that are replaced below.
    void file(const entry& e) {
        std::string name;
        if (e.aux_count) {
            const uint8_t* a = e.aux[0];
            // A zero first word with an offset behind it points into the string table; otherwise
            // up to 14 characters stand in the entry itself, perhaps without a terminating zero.
            if (get_u32be(a) == 0 && get_u32be(a + 4) != 0) {
                name = string_name(get_u32be(a + 4), s.strings, string_name_max);
            } else {
                char n[15] = {};
                std::memcpy(n, a, 14);
                name = n;
            }
        }
        // The entry's own name serves when the auxiliary one is empty, but ".file" is only a
        // marker, so such a file is called "unnamed1", "unnamed2" and so on.
        if (name.empty()) name = e.name == ".file" ? std::string() : e.name;
        if (name.empty()) name = "unnamed" + std::to_string(++s.unnamed_files);
        // Another entry for the current file continues its module.
        if (s.source && name == s.source_name) return;
        end_module();
        const std::string full = translate(name);
        const size_t slash = full.find_last_of('/');
        const std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
        std::string mname = base;
        const size_t dot = mname.rfind('.');
        // "/u/src/main.c" gives the source name "main.c" and the module "main". A dot in first
        // place is no extension, so ".x" stays whole.
        if (dot != std::string::npos && dot > 0) mname.resize(dot);
        symdb_module h{};
        h.kind = symk_module;
        h.flags = sc_global;
        h.start = 0;
        h.end = 0xFFFFFFFFu;
        h.access_class = job.classes.program;
        h.parent = program();
        s.module = symdb_add_module(st, h, mname.c_str(), int(mname.size()));
        symdb_header fh{};
        fh.kind = symk_source_file;
        fh.access_class = job.classes.program;
        fh.parent = s.module;
        s.source = symdb_find_or_add_source_file(st, fh, base.c_str(), full.c_str());
        s.source_name = name;
        s.module_low = 0xFFFFFFFFu;
        s.module_high = 0;
        push(s.module, xcoff_scope_module);
        // Type numbers are local to a source file, so the table must not carry over into the next
        // one.
        xcoff_clear_types(job);
    }

    void debug_symbol(const entry& e) {
        if (e.sclass == c_fun && !s.function) load_error_inconsistent(job);
        // A descriptor that cannot be parsed costs a warning and its symbol, not the whole load.
        if (xcoff_parse_symbol(job, e.value, e.name.data(), e.name.size()) < 0)
            load_warn_wrong_item(job);
    }

    void one(entry& e) {
        // Moves the address by the relocation of its section. The value of a c_bstat entry is a
        // symbol index and must stay unchanged, and section numbers outside the table, such as
        // n_debug, have no delta.
        if (e.sclass != c_bstat && e.section >= 1 && e.section <= s.section_count)
            e.value += uint32_t(s.sections[e.section].delta);
        switch (e.sclass) {
        case c_ext:
        case c_hidext: external(e); break;
        case c_stat:
            // Inside a function the symbol gets the class for static locals and belongs to the
            // innermost scope.
            make_label(e, e.name, in_function() ? sc_static_local : sc_static, scope_top());
            break;
        case c_fcn:
            if (e.name == ".bf") function_begin(e);
            else if (e.name == ".ef") function_end(e);
            break;
        case c_block:
            if (e.name == ".bb") open_block(e);
            else if (e.name == ".eb") close_block(e);
            break;
        case c_file: file(e); break;
        case c_decl:
        case c_fun: debug_symbol(e); break;
        case c_bstat:
            // Symbols up to the matching c_estat belong to the csect with this index. An index
            // outside the table is ignored.
            if (e.value < s.symbol_count) {
                s.in_static_block = true;
                s.static_csect = e.value;
            }
            break;
        case c_estat: s.in_static_block = false; break;
        case c_label:
        case c_binclude:
        case c_eincl:
        case c_entry:
        case c_infunc: break;
        default:
            // The classes from 128 to 133 all go to the debug parser; a class unknown here ends
            // the load.
            if (e.sclass >= c_gsym && e.sclass <= c_stsym) debug_symbol(e);
            else load_error_wrong_item(job);
        }
    }

    // Returns false when the time slice is used up.
    bool symbols() {
        entry e;
        int since = 0;
        while (s.symbol_index < s.symbol_count) {
            // Checked before the entry is read, so after a pause the file still stands at the
            // entry that symbol_index names.
            if (++since % 10 == 0 && past()) return false;
            read_entry(e);
            one(e);
            // Advanced only after one() has run, because the handlers use symbol_index as the
            // number of the current entry.
            s.symbol_index += 1u + e.aux_count;
            job.source_position = uint64_t(s.symbol_index) * symbol_entry_size;
        }
        end_module();
        for (const xcoff_scope& sc : s.scopes)
            if (sc.kind != xcoff_scope_module) {
                load_warn_wrong_item(job);
                break;
            }
        s.scopes.clear();
        s.line_section = 1;
        s.line_entry = 0;
        s.line_source = nullptr;
        s.phase = xcoff_phase::line_numbers;
        return true;
    }

    // --- line numbers ----------------------------------------------------------------------

    bool line_numbers() {
        uint8_t b[line_entry_size];
        int since = 0;
        while (s.line_section < s.sections.size()) {
            const xcoff_section_info& info = s.sections[s.line_section];
            // Only the start of a section needs a seek; after a pause within it the file already
            // stands at the next entry.
            if (s.line_entry == 0 && info.line_count) seek(info.line_position);
            while (s.line_entry < info.line_count) {
                if (++since % 100 == 0 && past()) return false;
                read_exact(b, line_entry_size);
                ++s.line_entry;
                const uint32_t first = get_u32be(b);
                const uint16_t line = get_u16be(b + 4);
                // A line of 0 introduces a function and first is its symbol index; in other
                // entries first is an address and line counts from the function's beginning.
                if (line == 0) {
                    if (first >= s.symbol_count || !s.index[first].function || !s.index[first].source)
                        load_error_inconsistent(job);
                    s.line_source = s.index[first].source;
                    s.line_base = s.index[first].bf_line - 1;
                    continue;
                }
                // Lines before the first function entry have no source file to belong to and are
                // dropped.
                if (!s.line_source) continue;
                symdb_line l{};
                l.start = first + uint32_t(info.delta);
                l.end = l.start - 1;
                l.own_end = l.end;
                l.line = s.line_base + line;
                l.file = s.line_source;
                l.space_key = job.classes.program;
                symdb_add_line_record(st, l);
            }
            ++s.line_section;
            s.line_entry = 0;
        }
        finish_symbols();
        s.phase = xcoff_phase::done;
        return true;
    }

    // Globals of the debug symbols take the place of the linker label of
    // their name: the label becomes the variable.
    void resolve_pending() {
        symdb_program* prog = program();
        if (!prog || s.pending.empty()) return;
        std::unordered_map<std::string, symdb_symbol*> labels;
        // emplace keeps the first label when several share a name.
        for (symdb_header* h = prog->globals.head; h; h = h->next)
            if (h->kind == symk_label)
                labels.emplace(std::string(h->name, h->name_length), static_cast<symdb_symbol*>(h));
        std::vector<symdb_header*> gone;
        for (symdb_symbol* v : s.pending) {
            const auto it = labels.find(std::string(v->name, v->name_length));
            // A variable without a usable label stays in the list as it was made.
            if (it == labels.end() || it->second->form == symform_minimal) continue;
            symdb_symbol* l = it->second;
            l->kind = symk_variable;
            l->type = v->type;
            l->flags = v->flags;
            l->parent = v->parent;
            const int32_t size = std::max<int32_t>(1, xcoff_type_size(v->type));
            // The label supplies the address and the variable the size: a start of 0x2000 with 8
            // bytes ends at 0x2007.
            l->end = l->start + uint32_t(size) - 1;
            gone.push_back(v);
        }
        // Sorted so that the walk below can find each list element by binary search.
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
        // prev is the last element kept, or null when the list has become empty.
        prog->globals.tail = static_cast<symdb_symbol*>(prev);
        prog->globals.count -= removed;
        s.pending.clear();
    }

    void finish_symbols() {
        // Comes first because resolve_pending works out the extent of variables from the size of
        // their types.
        symdb_complete_types(st, 0);
        resolve_pending();
        symdb_program* prog = program();
        if (prog) {
            // FUNCTION symbols that got no body become labels.
            std::vector<const symdb_header*> with_body;
            // A body is a block whose parent is a function, as function_begin makes it, so the
            // parents collected here are the functions that have one.
            for (const symdb_header* h = prog->locals.head; h; h = h->next)
                if (h->kind == symk_block && h->parent && h->parent->kind == symk_function) with_body.push_back(h->parent);
            std::sort(with_body.begin(), with_body.end());
            for (symdb_header* h = prog->globals.head; h; h = h->next)
                if (h->kind == symk_function && !std::binary_search(with_body.begin(), with_body.end(), h))
                    h->kind = symk_label;
        }
        // Symbols of static blocks move by their csect's start.
        for (symdb_symbol* v : s.csect_relative) {
            const uint32_t index = v->access_class & ~csect_relative_bit;
            const symdb_symbol* csect = index < s.index.size() ? s.index[index].symbol : nullptr;
            if (csect) {
                // The value was an offset into the csect: 0x10 in a csect at 0x2000 becomes
                // 0x2010. The csect's start already includes relocation.
                v->start += csect->start;
                v->end += csect->start;
                v->access_class = csect->access_class;
            } else {
                // Without a symbol for the csect the value stays as it is, but the index must
                // still give way to a real class.
                v->access_class = job.classes.data;
            }
        }
        s.csect_relative.clear();
        symdb_sort_lines(st, 0);
    }

    // Goes straight on to the next step while time is left. It returns 1 to be called again with
    // the state kept, and 0 when everything is done.
    int run() {
        for (;;) {
            switch (s.phase) {
            case xcoff_phase::header: header(); break;
            case xcoff_phase::section_headers: section_headers(); break;
            case xcoff_phase::loading:
                if (!loading()) return 1;
                break;
            case xcoff_phase::symbols:
                if (!symbols()) return 1;
                break;
            case xcoff_phase::line_numbers:
                if (!line_numbers()) return 1;
                break;
            case xcoff_phase::done: return 0;
            }
            if (s.phase == xcoff_phase::done) return 0;
            if (past()) return 1;
        }
    }
};

constexpr command_record xopt(cmd_names names, load_option_code code) {
    return cmd_command(names, nullptr).param(uint32_t(code));
}

void xcoff_option(load_job& job, uint32_t code) {
    xcoff_settings& o = job.xcoff.options;
    switch (code) {
    case lo_xcoff_cpp: o.cpp = true; break;
    case lo_xcoff_pack: o.pack = true; break;
    case lo_xcoff_reloc:
        // The requests are only collected here; place_sections carries them out once the section
        // headers are known.
        load_read_reloc_request(job, job.xcoff.reloc_requests, xcoff_reloc_max, int(xcoff_reloc_name_max));
        break;
    default: break;   // PUZZLED: accepted
    }
}

}  // namespace

constexpr command_record xcoff_option_table[] = {
    cmd_header(),
    xopt("CPP", lo_xcoff_cpp).label("   CPP   "),
    xopt({"P", "PUZZLED"}, lo_xcoff_puzzled).no_softkey(),
    xopt("PACK", lo_xcoff_pack).label("  PACK   "),
    xopt("RELOC", lo_xcoff_reloc).label("  RELOC  "),
    cmd_include(load_option_table),
    cmd_end(),
};

void xcoff_state_reset(xcoff_state& s) { s = xcoff_state{}; }

int xcoff_prepare(load_job& job) {
    // A file left open by an earlier load has to be closed before the reset, which would lose its
    // handle, and the frame must not keep pointing to it.
    if (job.xcoff.diag) {
        if (job.frame.diag_file == job.xcoff.diag) job.frame.diag_file = nullptr;
        file_close(job.xcoff.diag);
    }
    xcoff_state_reset(job.xcoff);
    return 0;
}

void xcoff_options(load_job& job) {
    load_parse_address_class_arg(job);
    load_parse_options(job, xcoff_option_table, xcoff_option);
}

int xcoff_read(load_job& job) {
    if (!job.symbols) load_error_wrong_item(job);
    reader r{job, job.xcoff, *job.symbols, job.frame.clock_ms() + job.time_slice_ms};
    return r.run();
}

// Prepares reading a symbol table that lies inside another file. The caller must have placed
// job.file at the first symbol, and string_offset says where the strings begin; they are read up
// to the end of the file.
void xcoff_symbols_open(load_job& job, uint32_t symbol_bytes, uint32_t string_offset) {
    if (!job.symbols) load_error_wrong_item(job);
    xcoff_state& s = job.xcoff;
    // The reader serves only for setup, so its deadline of 0 is never looked at.
    reader r{job, s, *job.symbols, 0};
    s.dbx_mode = true;
    s.symbol_count = symbol_bytes / symbol_entry_size;
    if (s.symbol_count > xcoff_symbol_max) load_error(job, "#load_typeov");
    s.symbol_position = file_tell(job.file);
    const uint64_t size = file_get_size64(job.file);
    if (string_offset > size) load_error_wrong_item(job);
    r.read_region(string_offset, uint32_t(size - string_offset), s.strings);
    // The debug names follow the string table's length word.
    if (s.strings.size() > 5) s.debug_names.assign(s.strings.begin() + 4, s.strings.end());
    r.begin_symbols();
    // Skips the header and section steps, so no section table is filled on this path and symbol
    // values are not moved by a section delta.
    s.phase = xcoff_phase::symbols;
}

int xcoff_read_symbols(load_job& job, bool swapped) {
    // Without a symbol database there is nothing to do, and 0 reports the reading as finished.
    if (!job.symbols) return 0;
    job.xcoff.swapped = swapped;
    reader r{job, job.xcoff, *job.symbols, job.frame.clock_ms() + job.time_slice_ms};
    return r.run();
}

void xcoff_finish(load_job& job) {
    xcoff_state& s = job.xcoff;
    if (job.symbols && s.options.pack) type_hash_release_quietly(*job.symbols);
    if (s.diag) {
        // The frame may share this handle, so its pointer is cleared before the file is closed.
        if (job.frame.diag_file == s.diag) job.frame.diag_file = nullptr;
        file_close(s.diag);
        s.diag = nullptr;
    }
    s.strings.clear();
    // clear() alone would keep the memory, and these tables can be as large as the symbol part of
    // the file.
    s.strings.shrink_to_fit();
    s.debug_names.clear();
    s.debug_names.shrink_to_fit();
    s.index.clear();
    s.index.shrink_to_fit();
    s.types.clear();
    s.pending.clear();
    s.csect_relative.clear();
    s.scopes.clear();
}

}  // namespace ksx
