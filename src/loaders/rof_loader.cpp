/*
 * Loads a module image, then its symbols from a ".stb" or ".map" file, then the types, functions,
 * variables and lines of a ".dbg" file into the symbol database. The work is cut into time slices:
 * each rof_read call builds a short-lived reader over the state in job.rof and carries one phase
 * forward, so whatever must outlive a slice is kept in that state. rof_prepare must come first,
 * because it resets the state that rof_parse_options fills; rof_read is then repeated until it
 * returns 0, and rof_finish drops the tables. The ".stb" header shifts the code and data bases,
 * which the labels and all debug addresses are then built on.
 */
#include "loaders/rof_loader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "debug/argument_reader.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "loaders/dwarf_type_codes.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"
#include "symbols/demangle.h"
#include "symbols/function_frame.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/type_names.h"

namespace ksx {

namespace {

// The ".stb" entries are read stb_chunk at a time, so the stack buffer in stb_entries is 200 * 10
// = 2000 bytes. The name and descriptor limits bound what a damaged file can make the reader
// collect.
enum : uint32_t {
    module_block = 4096,
    stb_header_size = 88,
    stb_directory_size = 14,
    stb_entry_size = 10,
    stb_chunk = 200,
    stb_name_max = 265,
    map_name_max = 128,
    dbg_magic = 0xBEEFCAFEu,
    dbg_magic_long = 0xCAFEBEEFu,
    symbol_name_max = 264,
    descriptor_max = 262143,
    frame_register = 1,
};

// tk_placeholder stands for a type number that was referred to before its definition came;
// parser::type later fills such an entry in place.
enum : uint8_t {
    tk_signed = 2,
    tk_unsigned = 3,
    tk_float = 8,
    tk_void = 13,
    tk_placeholder = 15,
    tk_unknown = 0,
};

// These values go into a symbol's flags. For a register symbol, start holds the register number
// instead of an address.
enum : uint8_t {
    sc_global = 0x41,
    sc_static = 0x42,
    sc_stack = 0x24,
    sc_parameter = 0xA4,
    sc_register = 0x14,
};

// Upper-case digits are refused, and *d stays untouched on failure; map_line treats that as a
// malformed line.
bool hex_lower(char c, uint32_t* d) {
    if (c >= '0' && c <= '9') *d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') *d = uint32_t(c - 'a' + 10);
    else return false;
    return true;
}

// Lives for one rof_read call. It holds two references and the deadline, so a new member here
// would be lost between slices; lasting state belongs in r.
struct rof_reader {
    load_job& job;
    rof_state& r;
    uint32_t deadline;

    symdb_state& st() { return *job.symbols; }
    symdb_program* program() { return st().build.current; }
    // The signed difference keeps the test right when the 32-bit millisecond clock wraps: with
    // deadline 5 and clock 0xFFFFFFFE it is -7, so the slice is still running.
    bool past() const { return int32_t(job.frame.clock_ms() - deadline) > 0; }
    [[noreturn]] void wrong() { load_error_wrong_item(job); }

    // A negative count is an error of the file layer, a short one an unexpected end of file; the
    // two are reported differently. Neither returns to the caller.
    void read_exact(void* to, uint32_t n) {
        const int got = file_read(job.file, to, n);
        if (got < 0) load_abort(job);
        if (uint32_t(got) != n) load_error_eof(job);
    }
    void seek(uint32_t at) {
        if (uint32_t(file_seek(job.file, int32_t(at))) != at) load_error_seek(job);
    }

    // --- side files ------------------------------------------------------------------------------

    // Opens a side file next to the loaded file, else in its "STB"
    // subdirectory; the file layer's error when neither is there.
    file_handle* open_side(const char* extension) {
        const std::string path = rof_side_path(r.module_path, extension);
        file_handle* h = file_open(path.c_str(), FILE_READ);
        if (h != file_none) {
            // file_name follows the file being read; run() puts the module's own path back when
            // the load is done.
            job.file_name = path;
            return h;
        }
        const size_t slash = path.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string sub = dir + "STB/" + name;
        h = file_open(sub.c_str(), FILE_READ);
        if (h != file_none) {
            job.file_name = sub;
            return h;
        }
        // Repeats the first open so that the error left behind belongs to the path beside the
        // module and not to the "STB" one tried last.
        file_open(path.c_str(), FILE_READ);
        job.file_name = path;
        load_abort(job);
    }

    // Feeds the progress total. A file that can't be opened counts as 0 here and doesn't stop the
    // load; open_side decides that when the phase for the file comes.
    uint64_t side_size(const char* extension) {
        const std::string path = rof_side_path(r.module_path, extension);
        file_handle* h = file_open(path.c_str(), FILE_READ);
        if (h == file_none) return 0;
        const uint64_t n = file_get_size64(h);
        file_close(h);
        return n;
    }

    // Takes over the handle and closes the previous one. Callers pass open_side(...) as the
    // argument, so the old file stays open until the new one has been found.
    void switch_to(file_handle* h) {
        if (job.file) file_close(job.file);
        job.file = h;
    }

    // The phase after the module (or at the start with NoMOD).
    void after_module(bool named_file_is_next) {
        // named_file_is_next means that the file already open in job.file is the one to read now,
        // as happens with NoMOD; then no side file is looked up.
        if (r.load_stb) {
            if (!named_file_is_next) switch_to(open_side(r.map ? ".map" : ".stb"));
            r.phase = r.map ? rof_phase::symbols_map : rof_phase::symbols_stb;
            r.entries_left = 0;
            r.entries_at = 0;
            r.empty_reads = 0;
            // The map is plain text without a header. For ".stb" the header read sets entries_at
            // and entries_left, so it must follow the zeroing above.
            if (!r.map) stb_header();
            return;
        }
        // The flag is passed on, so with both NoMOD and NoSTB the named file itself is read as the
        // debug file.
        after_symbols(named_file_is_next);
    }

    void after_symbols(bool named_file_is_next) {
        if (!r.load_dbg) {
            r.phase = rof_phase::done;
            return;
        }
        if (!named_file_is_next) switch_to(open_side(".dbg"));
        // Leaves the file at the first record, which is where debug_records expects to begin.
        dbg_header();
        r.phase = rof_phase::debug;
    }

    // --- the start and the module ---------------------------------------------------------------

    void start() {
        // All later steps store into the current program of the symbol database, so the load can't
        // start without one.
        if (!job.symbols || !program()) wrong();
        // Kept because open_side derives the side paths from it while job.file_name changes along
        // the way.
        r.module_path = job.file_name;
        r.buffer.assign(rof_buffer_initial, 0);
        r.global_module = symdb_add_global_module(st());
        st().settings.prefix = 0;
        job.source_total = side_size(".dbg") + side_size(r.map ? ".map" : ".stb");
        // Column display needs the columns of the line records, and line_record keeps those in
        // puzzled mode alone.
        if (job.settings.columns) r.puzzled = true;
        if (r.load_module) {
            symdb_program* p = program();
            // An end one below the start marks an empty range. module() sets the real end, and
            // close_module widens the range from the debug modules.
            p->start = r.code_base;
            p->end = r.code_base - 1;
            r.address = r.code_base;
            job.write_total = file_get_size64(job.file);
            r.phase = rof_phase::module;
            return;
        }
        after_module(true);
    }

    // Copies the image block by block and returns false when the slice is used up. r.address and
    // the file position then mark where the next call goes on.
    bool module() {
        int blocks = 0;
        for (;;) {
            const uint8_t* data = nullptr;
            const int got = file_read_direct(job.file, &data, module_block);
            if (got < 0) load_abort(job);
            if (got == 0) break;
            // Clipping may change address, length and data, so it works on copies; r.address below
            // must advance by the full block read, or later blocks would land too low.
            uint32_t address = r.address, length = uint32_t(got);
            if (job.settings.load_code && job.services.clip_to_range(job, &address, &length, &data) && length) {
                address_value at{};
                at.offset = address;
                at.mode = r.code_class;
                if (job.services.write_block(job, at, length, data) < 0) load_error_exit(job);
            }
            r.address += uint32_t(got);
            job.bytes_done += uint32_t(got);
            // The clock is read once in 16 blocks, which is 64 KiB when the blocks are full.
            if (++blocks % 16 == 0 && past()) return false;
        }
        // Ends are inclusive: 0x3000 bytes loaded at 0x1000 leave r.address at 0x4000 and the end
        // at 0x3FFF.
        program()->end = r.address - 1;
        return true;
    }

    // --- labels ----------------------------------------------------------------------------------

    void label(const std::string& name, char kind, uint32_t value) {
        symdb_symbol h{};
        h.kind = symk_label;
        h.flags = sc_global;
        // Code and data values are offsets from their bases, while an 'A' value is taken as it
        // stands, with class 0. Other letters count as data, so callers must map unknown classes
        // themselves.
        if (kind == 'C') {
            h.start = r.code_base + value;
            h.access_class = r.code_class;
        } else if (kind == 'A') {
            h.start = value;
            h.access_class = 0;
        } else {
            h.start = r.data_base + value;
            h.access_class = r.data_class;
        }
        // A label has no size, which is stored as an empty range: a label at 0x1000 ends at 0xFFF.
        h.end = h.start - 1;
        h.parent = r.global_module;
        symdb_add_symbol(st(), h, name.data(), int(name.size()));
    }

    // --- ".stb" ----------------------------------------------------------------------------------

    void stb_header() {
        uint8_t h[stb_header_size];
        read_exact(h, sizeof h);
        // Three big-endian fields of the header are used: the offset of the directory at 32, and
        // the amounts to add to the code and data bases at 68 and 72.
        const uint32_t directory = get_u32be(h + 32);
        // The bases are added to, not set, so this must run once per load. It comes after the
        // module phase, whose image was written at the unshifted base.
        r.code_base += get_u32be(h + 68);
        r.data_base += get_u32be(h + 72);
        seek(directory);
        uint8_t d[stb_directory_size];
        read_exact(d, sizeof d);
        // The directory gives the file offset of the entry table and the number of entries in it.
        r.entries_at = get_u32be(d + 6);
        r.entries_left = get_u32be(d + 10);
        const uint64_t size = file_get_size64(job.file);
        // The product is taken in 64 bits; in 32 bits a count of 0x1999999A times 10 would wrap to
        // 4 and pass the check.
        if (uint64_t(r.entries_left) * stb_entry_size > size) wrong();
    }

    // Reads a batch of entries, then the name of each, and returns false at a batch boundary when
    // time is up.
    bool stb_entries() {
        while (r.entries_left) {
            const uint32_t n = std::min<uint32_t>(r.entries_left, stb_chunk);
            uint8_t chunk[stb_chunk * stb_entry_size];
            // Reading the names moved the file position, so each batch seeks back to the entry
            // table.
            seek(r.entries_at);
            read_exact(chunk, n * stb_entry_size);
            // Not a real offset: it makes the first entry of the batch seek to its name.
            uint32_t name_at = 0xFFFFFFFFu;
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t* e = chunk + i * stb_entry_size;
                const uint32_t value = get_u32be(e);
                const uint8_t kind = e[5] & 7;
                const uint32_t at = get_u32be(e + 6);
                // Names stored one behind the other need no seek. A 4-character name at 100 ends
                // with its NUL at 104, so name_at becomes 105, and an entry pointing there reads
                // straight on.
                if (at != name_at) seek(at);
                char name[stb_name_max + 1];
                uint32_t len = 0;
                for (;;) {
                    uint8_t c = 0;
                    const int got = file_read(job.file, &c, 1);
                    if (got < 0) load_abort(job);
                    if (got == 0) load_error_eof(job);
                    if (c == 0) break;
                    if (len >= stb_name_max) wrong();
                    name[len++] = char(c);
                }
                name_at = at + len + 1;
                // The low three bits of the kind byte choose the base: 4 is code, 6 is absolute,
                // and the rest are treated as data.
                label(std::string(name, len), kind == 4 ? 'C' : kind == 6 ? 'A' : 'D', value);
            }
            // The position is saved before the clock is checked, so a slice that ends here resumes
            // with the next batch and adds no label twice.
            r.entries_at += n * stb_entry_size;
            r.entries_left -= n;
            job.source_position += n * stb_entry_size;
            if (past()) return false;
        }
        return true;
    }

    // --- ".map" ----------------------------------------------------------------------------------

    void map_line(const std::string& line) {
        // Symbol lines start with one space and the name; headings, lines marked " *" and empty
        // lines are skipped without an error.
        if (line.size() < 2 || line[0] != ' ' || line[1] == '*') return;
        size_t i = 1;
        std::string name;
        while (i < line.size() && line[i] != ' ') {
            if (name.size() >= map_name_max) wrong();
            name += line[i++];
        }
        while (i < line.size() && line[i] == ' ') ++i;
        if (name.empty() || i >= line.size()) wrong();
        const char cls = line[i];
        // The value is eight hex digits, four columns after the class letter: in " main  C
        // 00001234" the letter C is followed by three blanks, and the label goes to code_base +
        // 0x1234.
        i += 4;
        if (i + 8 > line.size()) wrong();
        uint32_t v = 0;
        for (size_t k = 0; k < 8; ++k) {
            uint32_t d = 0;
            if (!hex_lower(line[i + k], &d)) wrong();
            v = v << 4 | d;
        }
        // Class letters other than C and D are taken as absolute values.
        label(name, cls == 'C' ? 'C' : cls == 'D' ? 'D' : 'A', v);
    }

    // Reads bytes up to a line feed. It returns just after a whole line, so no partial line has to
    // be kept between slices.
    bool map_lines() {
        std::string line;
        for (;;) {
            line.clear();
            bool any = false;
            for (;;) {
                uint8_t c = 0;
                const int got = file_read(job.file, &c, 1);
                if (got < 0) load_abort(job);
                if (got == 0) break;
                any = true;
                if (c == '\n') break;
                // Carriage returns are dropped, and characters beyond 4096 are read but not
                // stored, so an overlong line is cut and the next one still starts in the right
                // place.
                if (c != '\r' && line.size() < 4096) line += char(c);
            }
            // No byte at all means end of file, while an empty line still delivers its line feed.
            // A last line without a line feed counts as a line. The eleventh empty read in a row
            // ends the phase.
            if (!any) {
                if (++r.empty_reads > 10) return true;
                continue;
            }
            r.empty_reads = 0;
            map_line(line);
            if (++r.lines_read % 100 == 0 && past()) return false;
        }
    }

    // --- ".dbg" ----------------------------------------------------------------------------------

    void dbg_header() {
        uint8_t h[10];
        read_exact(h, sizeof h);
        const uint32_t magic = get_u32be(h);
        // The long form of the magic has four more header bytes, which must be skipped for the
        // first record to line up.
        if (magic == dbg_magic_long) {
            uint8_t more[4];
            read_exact(more, sizeof more);
        } else if (magic != dbg_magic) {
            wrong();
        }
    }

    // The type table of the current version record.
    symdb_type* make_type(uint8_t code, int32_t size, const std::string& name, void* base = nullptr, int32_t count = 0) {
        // Adds a type record to the database. What base and count mean depends on the code: a
        // pointed-to type, an array body, or a member or enumerator list with its length.
        symdb_type h{};
        h.code = code;
        h.size = size;
        h.base = base;
        h.count = count;
        if (!name.empty()) h.flags = symtf_named;
        return symdb_add_type(st(), h, name.c_str(), int(name.size()));
    }

    // Returns the table entry for a type number and grows the table when needed: number 100 in a
    // table of 64 grows it to 200, up to rof_type_limit. Growth moves the entries, so the
    // reference must not be held across another call of slot().
    symdb_type*& slot(uint32_t n) {
        if (n >= rof_type_limit) load_error(job, "#load_typeov");
        if (n >= r.types.size()) r.types.resize(std::min<size_t>(std::max<size_t>(size_t(n) * 2, 64), rof_type_limit));
        return r.types[n];
    }

    // A number without a type yet gets a placeholder, so that a pointer or member can refer to it
    // now and see the definition later.
    symdb_type* type_number(uint32_t n) {
        symdb_type*& t = slot(n);
        if (!t) t = make_type(tk_placeholder, 0, "");
        return t;
    }

    // Starts a new numbering: the table is cleared and the built-in numbers 1 to 15 are set again,
    // so type numbers don't carry over from one version record to the next.
    void version(uint32_t v) {
        if (v != 2 && v != 261 && v != 262) wrong();
        r.version = v;
        r.types.clear();
        auto& t = r.types;
        t.resize(64, nullptr);
        t[1] = make_type(tk_signed, 4, "int");
        t[2] = make_type(tk_signed, 1, "char");
        t[3] = make_type(tk_signed, 4, "long");
        t[4] = make_type(tk_signed, 2, "short");
        t[5] = make_type(tk_unsigned, 1, "unsigned char");
        t[6] = make_type(tk_unsigned, 2, "unsigned short");
        t[7] = make_type(tk_unsigned, 4, "unsigned long");
        t[8] = make_type(tk_unsigned, 4, "unsigned int");
        t[9] = make_type(tk_float, 4, "float", nullptr, 1);
        t[10] = make_type(tk_float, 8, "double", nullptr, 2);
        t[11] = make_type(tk_void, 0, "void");
        t[12] = make_type(tk_unknown, 0, "???");
        t[13] = make_type(tk_signed, 8, "long long");
        t[14] = make_type(tk_unsigned, 8, "unsigned long long");
        // Numbers 12 and 15 share one type record.
        t[15] = t[12];
        const uint32_t word = r.fpu ? 33 : 1;
        symdb_loaded_file f{};
        f.language = 1;
        f.word = word;
        std::strncpy(f.name, "ULTRA-C", sizeof f.name - 1);
        symdb_add_loaded_file(st(), &f);
        // C++ programs register a second language entry beside the C one, and the demangler has to
        // be ready before that; failing to prepare it aborts the load as out of memory.
        if (r.cpp) {
            if (!demangler_prepare(st().demangle)) load_abort_out_of_memory(job);
            symdb_loaded_file g{};
            g.language = 2;
            g.word = word;
            std::strncpy(g.name, "ULTRA-C++", sizeof g.name - 1);
            symdb_add_loaded_file(st(), &g);
        }
    }

    // --- type strings ----------------------------------------------------------------------------

    struct parser {
        // Walks the descriptor text, which it doesn't own; the string must outlive the parser. A
        // NUL matches neither a digit nor an expected character, so these helpers stop at the end
        // of the text.
        rof_reader& rd;
        const char* p;

        [[noreturn]] void wrong() { rd.wrong(); }
        bool digit() const { return *p >= '0' && *p <= '9'; }
        // Large values stick at 4294967295 instead of overflowing. Callers that store into int32_t
        // see that as -1, which is how an enumerator written in unsigned form gets its negative
        // value.
        int64_t number() {
            bool minus = false;
            if (*p == '-') {
                minus = true;
                ++p;
            }
            if (!digit()) wrong();
            int64_t v = 0;
            while (digit()) {
                v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t(UINT32_MAX));
                ++p;
            }
            return minus ? -v : v;
        }
        void expect(char c) {
            if (*p != c) wrong();
            ++p;
        }

        // In C the keyword is part of the type name, as in "struct foo"; in C++ the bare name is
        // used, and an unnamed struct becomes "class".
        std::string tag(const char* word, const std::string& name) const {
            if (name.empty()) {
                if (std::strcmp(word, "struct") == 0 && rd.r.cpp) return "class";
                return word;
            }
            if (rd.r.cpp) return name;
            return std::string(word) + " " + name;
        }

        // A type: a number, optionally "=" and its definition; or a
        // parenthesised list of such items (the first is the result).
        symdb_type* type(const std::string& tag_name, int depth = 0) {
            // Bounds the recursion, as nesting is controlled by the file and a deep one would
            // exhaust the stack.
            if (depth > 64) wrong();
            if (*p == '(') {
                ++p;
                symdb_type* first = nullptr;
                for (;;) {
                    symdb_type* t = type(tag_name, depth + 1);
                    if (!first) first = t;
                    if (*p == ',') {
                        ++p;
                        continue;
                    }
                    expect(')');
                    return first;
                }
            }
            if (!digit()) wrong();
            const uint32_t n = uint32_t(number());
            if (*p != '=') return rd.type_number(n);
            ++p;
            symdb_type* made = definition(tag_name, depth + 1);
            // The entry is looked up after the definition has been parsed: nested types may have
            // grown the table or put a placeholder into this very entry.
            symdb_type*& s = rd.slot(n);
            // With "20=snext:21=*20,0,32;" the pointer 21 is made while 20 has no definition, so
            // it holds a placeholder. The finished struct is copied into that record, and the
            // pointer then leads to the struct.
            if (s && s != made && s->code == tk_placeholder) {
                // Complete the placeholder that earlier references hold.
                symdb_link<symdb_type> link = s->link;
                *s = *made;
                // The copy also overwrote the record's own link; putting it back keeps the record
                // at its place in the database's chain.
                s->link = link;
                made = s;
            } else {
                s = made;
            }
            return made;
        }

        symdb_type* definition(const std::string& tag_name, int depth) {
            if (depth > 64) wrong();
            const char c = *p;
            // A definition that is itself a number or a list makes this number another name for
            // that type; no new record is made.
            if (c == '(' || (c >= '0' && c <= '9')) return type(tag_name, depth);
            ++p;
            switch (c) {
            case '*': return rd.make_type(symt_pointer, 4, "", type("", depth));
            case '&': return rd.make_type(symt_reference, 4, "", type("", depth));
            // The return type is the base; the descriptor carries no parameter types.
            case 'f': return rd.make_type(symt_function, 0, "", type("", depth), 1);
            case 'c':
            // These two prefixes are dropped, and the inner type stands for the whole.
            case 'i': return type("", depth);
            case 'a': {
                // The form is lower bound, upper bound, element: "a,0;9;4" is ten elements of type
                // 4, a 2-byte short, so count is 10 and the size 20 bytes.
                expect(',');
                const int64_t lower = number();
                expect(';');
                const int64_t upper = number();
                if (*p == ';') ++p;
                symdb_type* element = type("", depth);
                auto* body = static_cast<symdb_array_body*>(symdb_alloc(rd.st(), sizeof(symdb_array_body)));
                *body = symdb_array_body{};
                body->lower = int32_t(lower);
                body->upper = int32_t(upper);
                body->element = element;
                const int64_t count = upper - lower + 1;
                // An upper bound below the lower one gives size 0, while both bounds are still
                // kept in the body.
                const int64_t size = count > 0 && element ? count * element->size : 0;
                return rd.make_type(symt_array, int32_t(std::clamp<int64_t>(size, 0, INT32_MAX)), "", body);
            }
            case 'e': {
                // Pairs of the form "name:value," up to a semicolon, as in "ered:0,green:1,;".
                // They are gathered in a vector first, since their number isn't known until the
                // end, and then copied into one block of database memory.
                std::vector<symdb_enumerator> values;
                while (*p && *p != ';') {
                    const char* colon = std::strchr(p, ':');
                    if (!colon) wrong();
                    symdb_enumerator e{};
                    symdb_store_block(rd.st(), &e.name, p, size_t(colon - p));
                    e.name_length = uint16_t(std::min<ptrdiff_t>(colon - p, 0xFFFF));
                    p = colon + 1;
                    e.value = int32_t(number());
                    expect(',');
                    if (values.size() >= 65535) wrong();
                    values.push_back(e);
                }
                expect(';');
                // Room for one entry is taken even for an empty list, so the request isn't zero
                // bytes.
                const size_t bytes = std::max<size_t>(1, values.size()) * sizeof(symdb_enumerator);
                void* mem = symdb_alloc(rd.st(), bytes);
                std::memset(mem, 0, bytes);
                if (!values.empty()) std::memcpy(mem, values.data(), values.size() * sizeof(symdb_enumerator));
                bool negative = false;
                for (const symdb_enumerator& e : values) negative |= e.value < 0;
                // The count shares its word with a flag at 0x2000000, set when no enumerator is
                // negative. The limit of 65535 entries keeps the count clear of that bit.
                return rd.make_type(symt_enum, 4, tag("enum", tag_name), mem,
                                    int32_t(values.size()) | (negative ? 0 : 0x2000000));
            }
            case 's':
            case 'C':
            case 'u': {
                // Each member reads "name:type,bit offset,bit size;". The loop stops at a comma, a
                // closing bracket, a semicolon or the end and leaves that character to the caller,
                // which lets a struct stand inside a list or another struct.
                std::vector<symdb_member> members;
                uint32_t bits = 0;
                while (*p && *p != ',' && *p != ')' && *p != ';') {
                    const char* colon = std::strchr(p, ':');
                    if (!colon) wrong();
                    symdb_member m{};
                    symdb_store_block(rd.st(), &m.name, p, size_t(colon - p));
                    m.name_length = uint16_t(std::min<ptrdiff_t>(colon - p, 0xFFFF));
                    p = colon + 1;
                    m.type = type("", depth);
                    expect(',');
                    m.bit_offset = uint32_t(number());
                    expect(',');
                    const uint32_t size = uint32_t(number());
                    expect(';');
                    // A width that differs from the type's own marks a bit field: an int member of
                    // size 3 is compared with 32, and 3 is kept in byte. Ordinary members leave
                    // byte at 0.
                    if (m.type && size != uint32_t(m.type->size) * 8) m.byte = uint8_t(size);
                    // Taking the furthest end instead of a sum suits unions too, whose members
                    // overlap.
                    bits = std::max<uint32_t>(bits, m.bit_offset + size);
                    if (members.size() >= 65535) wrong();
                    members.push_back(m);
                }
                const size_t bytes = std::max<size_t>(1, members.size()) * sizeof(symdb_member);
                auto* list = static_cast<symdb_member*>(symdb_alloc(rd.st(), bytes));
                std::memset(list, 0, bytes);
                if (!members.empty()) std::memcpy(list, members.data(), members.size() * sizeof(symdb_member));
                const bool is_union = c == 'u';
                // Bits are rounded up to whole bytes: a last member at bit 32 with 3 bits gives
                // 35, and (35 + 7) / 8 = 5 bytes.
                return rd.make_type(is_union ? symt_union : symt_struct, int32_t((bits + 7) / 8),
                                    tag(is_union ? "union" : "struct", tag_name), list, int32_t(members.size()));
            }
            default: wrong();
            }
        }
    };

    // --- scopes and lines ------------------------------------------------------------------------

    symdb_header* scope_top() {
        // New blocks and locals hang under the innermost open block; with none open, under the
        // module, and without a module under the global one.
        if (!r.scopes.empty()) return r.scopes.back();
        return r.module ? static_cast<symdb_header*>(r.module) : r.global_module;
    }

    // Takes the last address of the function, inclusive. It does nothing when no function is open,
    // so the several places that may end one can all call it.
    void close_function(uint32_t end) {
        if (!r.function) return;
        symdb_symbol* f = r.function;
        // The end is set just once, while the range is still empty as function() left it, and not
        // to an address before the start.
        if (f->end == f->start - 1 && end >= f->start) f->end = end;
        f->location2 = 0;
        symdb_add_function_range(st(), *f);
        r.module_high = std::max(r.module_high, f->end);
        r.function = nullptr;
        r.scopes.clear();
        r.body_open = false;
    }

    // end_candidate is the address behind the module, with 0 for unknown. The end chosen is the
    // highest of the candidate, the function ends and the last block end.
    void close_module(uint32_t end_candidate) {
        close_function(end_candidate ? end_candidate - 1 : 0);
        if (!r.module) return;
        uint32_t end = std::max(r.module_high, end_candidate ? end_candidate - 1 : 0);
        if (r.last_block_end) end = std::max(end, r.last_block_end);
        if (end >= r.module->start) r.module->end = end;
        symdb_program* p = program();
        if (r.module->start <= r.module->end) {
            // The first module replaces a program range that is still empty; later ones widen it
            // in both directions.
            if (p->start > p->end) {
                p->start = r.module->start;
                p->end = r.module->end;
            } else {
                p->start = std::min(p->start, r.module->start);
                p->end = std::max(p->end, r.module->end);
            }
        }
        // Clearing the line state lets the next module start with a low line number, which
        // line_record would otherwise drop.
        r.module = nullptr;
        r.source = nullptr;
        r.last_line = nullptr;
        r.last_line_number = 0;
    }

    void add_line(uint32_t address, int32_t line, int32_t column, int32_t first) {
        symdb_line l{};
        l.start = address;
        // The range stays empty until line_record learns where the next line begins.
        l.end = address - 1;
        l.own_end = l.end;
        l.line = line;
        l.column = column;
        l.cache_offset = -1;
        l.file = r.source;
        l.space_key = r.code_class;
        (void)first;
        r.last_line = symdb_add_line_record(st(), l);
        r.last_line_number = line;
    }

    void line_record(uint32_t n, uint32_t w) {
        // No source is set inside an included file unless Include is on, so the lines of such a
        // file are dropped here.
        if (!r.source) return;
        const uint32_t address = r.code_base + n;
        const int32_t line = int32_t(w >> 12);
        if (r.puzzled) {
            // Puzzled mode keeps the records as they come, even when line numbers go backwards.
            // The code between a function's start and its first record is given to that record's
            // line.
            if (r.function_pending && r.function_start < address) add_line(r.function_start, line, 1, line);
            r.function_pending = false;
            add_line(address, line, int32_t(w & 0xFFF) + 1, line);
            return;
        }
        // Two records at one address merge into one with the higher line number.
        if (r.last_line && r.last_line->start == address) {
            r.last_line->line = std::max(r.last_line->line, line);
            r.last_line_number = r.last_line->line;
            return;
        }
        if (r.last_line && line <= r.last_line_number) return;
        if (r.function_pending && r.function_start < address) {
            if (r.last_line) r.last_line->end = r.last_line->own_end = r.function_start - 1;
            add_line(r.function_start, line, 0, line);
            // last_line now means the record that add_line has just made, not the one closed
            // above.
            r.last_line->end = r.last_line->own_end = address - 1;
        } else if (r.last_line) {
            r.last_line->end = r.last_line->own_end = address - 1;
        }
        r.function_pending = false;
        add_line(address, line, 0, r.last_line ? r.last_line_number + 1 : 1);
    }

    void block_begin(uint32_t n) {
        const uint32_t address = r.code_base + n;
        if (!r.function) return;
        symdb_symbol h{};
        h.kind = symk_block;
        h.flags = sc_global;
        h.start = address;
        h.end = address - 1;
        h.access_class = r.code_class;
        // Taken before the block is pushed, since afterwards the block would be its own parent.
        h.parent = scope_top();
        symdb_symbol* b = symdb_add_local_symbol(st(), h, "", 0);
        // Bounds the nesting that a file can ask for.
        if (r.scopes.size() >= 400) wrong();
        const bool first = !r.body_open;
        r.scopes.push_back(b);
        r.body_open = true;
        if (first) {
            // The function's first block: its return value.
            const symdb_type* t = r.function_return;
            for (int i = 0; t && t->code == tk_placeholder && i < 1; ++i) break;
            // The return value is added as a register variable named "return" for types that fit
            // one: not for void, structs, unions or types still undefined.
            if (t && t->code != tk_void && t->code != symt_struct && t->code != symt_union && t->code != tk_placeholder) {
                symdb_symbol v{};
                v.kind = symk_variable;
                v.flags = sc_register;
                // A floating-point result is placed in register 33 with the FPU option; other
                // results, and floats without it, in register 3.
                v.start = t->code == tk_float && r.fpu ? 33 : 3;
                v.end = v.start - 1;
                v.type = r.function_return;
                v.parent = b;
                symdb_add_local_symbol(st(), v, "return", 6);
            }
        }
    }

    void block_end(uint32_t n) {
        const uint32_t address = r.code_base + n;
        // Recorded even when no function is open, because close_module uses it to find the
        // module's end. The given address is the one behind the block, hence the -1.
        r.last_block_end = std::max(r.last_block_end, address - 1);
        if (!r.function || r.scopes.empty()) return;
        auto* b = static_cast<symdb_symbol*>(r.scopes.back());
        b->end = address - 1;
        r.scopes.pop_back();
        // Closing the outermost block also closes the function, with the same end address.
        if (r.scopes.empty()) close_function(address - 1);
    }

    // Opens a module for a top-level source. When one is already open, the source counts as
    // included and changes the current file, not the module.
    void source_start(uint32_t n, const std::string& path) {
        const uint32_t address = r.code_base + n;
        std::string full = path;
        // One kind of separator lets the split below find the file name in paths written either
        // way.
        std::replace(full.begin(), full.end(), '\\', '/');
        if (full.size() >= symdb_path_max) full.resize(symdb_path_max - 1);
        const size_t slash = full.find_last_of('/');
        const std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
        if (r.module && !r.source_stack.empty()) {
            // An included source.
            r.source_stack.push_back(r.source);
            if (r.include) {
                symdb_header fh{};
                fh.kind = symk_source_file;
                fh.access_class = r.code_class;
                fh.parent = r.module;
                r.source = symdb_find_or_add_source_file(st(), fh, base.c_str(), full.c_str());
            } else {
                // Without the Include option a null source makes line_record skip the lines of the
                // included file until source_end restores the outer one.
                r.source = nullptr;
            }
            return;
        }
        if (r.module && r.include) {
            r.source_stack.push_back(r.source);
            return;
        }
        close_module(0);
        std::string name = base;
        const size_t dot = name.rfind('.');
        // "main.c" gives the module name "main"; a name whose sole dot comes first is kept whole.
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        symdb_module h{};
        h.kind = symk_module;
        h.flags = sc_global;
        h.start = address;
        h.end = address - 1;
        h.access_class = r.code_class;
        h.parent = program();
        r.module = symdb_add_module(st(), h, name.c_str(), int(name.size()));
        symdb_header fh{};
        fh.kind = symk_source_file;
        fh.access_class = r.code_class;
        fh.parent = r.module;
        r.source = symdb_find_or_add_source_file(st(), fh, base.c_str(), full.c_str());
        // The single null entry stands for the module's own source, so a stack larger than one
        // means that an include is open.
        r.source_stack.assign(1, nullptr);
        r.module_high = 0;
        r.last_block_end = 0;
        r.last_line = nullptr;
    }

    void source_end(uint32_t candidate) {
        // Returns from an included source to the one that included it. At the outermost level the
        // module is closed instead.
        if (r.source_stack.size() > 1) {
            r.source = r.source_stack.back();
            r.source_stack.pop_back();
            return;
        }
        r.source_stack.clear();
        uint32_t end = candidate ? r.code_base + candidate : 0;
        // Keeps the end from cutting off the last block: with last_block_end 0x1FFF, a lower end
        // is raised to 0x2000, the address behind it.
        if (end && r.last_block_end && end < r.last_block_end + 1) end = r.last_block_end + 1;
        close_module(end);
    }

    void function(char d, uint32_t n, symdb_type* ret, const std::string& name) {
        // A function still open ends just before this one begins. If its last block has closed, it
        // is closed already and nothing happens.
        close_function(r.code_base + n - 1);
        function_frame frame{};
        frame.words[ffw_clear_mask] = 8185;
        frame.words[ffw_flags] = 512;
        symdb_symbol h{};
        h.kind = symk_function;
        h.flags = d == 'F' ? sc_global : sc_static;
        h.start = r.code_base + n;
        h.end = h.start - 1;
        h.access_class = r.code_class;
        // 'F' functions go under the global module and 'f' functions under their own, or under the
        // global one when no module is open.
        h.parent = d == 'F' || !r.module ? static_cast<symdb_header*>(r.global_module) : r.module;
        h.type = make_type(symt_function, 0, "", ret, 1);
        h.location1 = symdb_add_function_frame(st(), frame);
        r.function = symdb_add_symbol(st(), h, name.data(), int(name.size()));
        r.function_return = ret;
        // Asks line_record to attach the entry code to the first line that follows.
        r.function_pending = true;
        r.function_start = h.start;
        r.scopes.clear();
        r.body_open = false;
    }

    void variable(char d, uint32_t n, symdb_type* t, const std::string& name) {
        symdb_symbol v{};
        v.kind = symk_variable;
        v.type = t;
        const int32_t size = t ? t->size : 0;
        switch (d) {
        case 'V':
        case 'v':
            v.flags = d == 'V' ? sc_global : sc_static;
            v.start = r.data_base + n;
            // Ends are inclusive and a size of 0, as for a type not yet defined, counts as one
            // byte: a 4-byte int at offset 0x10 covers data_base + 0x10 to + 0x13.
            v.end = v.start + uint32_t(std::max(size, 1)) - 1;
            v.access_class = r.data_class;
            v.parent = d == 'V' || !r.module ? static_cast<symdb_header*>(r.global_module) : r.module;
            symdb_add_symbol(st(), v, name.data(), int(name.size()));
            return;
        case 'R':
            v.flags = sc_register;
            // For registers n is the register number, and the range stays empty.
            v.start = n;
            v.end = n - 1;
            break;
        default:
            v.flags = d == 'p' ? sc_parameter : sc_stack;
            // Here n is an offset and not an address, which the frame_register access class tells
            // apart from the data class.
            v.start = n;
            v.end = n + uint32_t(std::max(size, 1)) - 1;
            v.access_class = frame_register;
            break;
        }
        v.parent = scope_top();
        symdb_add_local_symbol(st(), v, name.data(), int(name.size()));
    }

    void symbol_record(uint32_t n) {
        // The name up to ':', then the NUL-terminated descriptor.
        std::string name, descriptor;
        uint64_t consumed = 6;
        for (;;) {
            uint8_t c = 0;
            read_exact(&c, 1);
            ++consumed;
            if (c == ':') break;
            if (c == 0 || name.size() >= symbol_name_max) wrong();
            name += char(c);
        }
        for (;;) {
            uint8_t c = 0;
            read_exact(&c, 1);
            ++consumed;
            if (c == 0) break;
            if (descriptor.size() >= descriptor_max) wrong();
            descriptor += char(c);
        }
        // Records start at even offsets, so a descriptor ending at an odd one is followed by a
        // filler byte. Leaving it unread would shift all records behind it.
        if (file_tell64(job.file) & 1) {
            uint8_t pad = 0;
            read_exact(&pad, 1);
        }
        if (descriptor.empty()) wrong();
        const char d = descriptor[0];
        // With version 2 a function record carries four more bytes, which have to be consumed for
        // the next record to line up.
        if ((d == 'F' || d == 'f') && r.version != 261 && r.version != 262) {
            uint8_t extra[4];
            read_exact(extra, sizeof extra);
        }
        parser ps{*this, descriptor.c_str() + 1};
        switch (d) {
        case 'S':
            // "SC" starts a source and "SU" is accepted without effect; a second character other
            // than these is an error.
            if (descriptor.size() >= 2 && descriptor[1] == 'C') source_start(n, name);
            else if (descriptor.size() < 2 || descriptor[1] != 'U') wrong();
            return;
        case 'F':
        case 'f': function(d, n, ps.type(""), name); return;
        // Parsed for its effect on the type table: the name becomes the tag of the struct, union
        // or enum defined in the text.
        case 'T': ps.type(name); return;
        case 't': {
            // In C++ the typedef's name is also handed to the definition, so a struct defined in
            // place gets it; in C that struct stays unnamed.
            symdb_type* base = ps.type(r.cpp ? name : "");
            symdb_type* t = make_type(symt_indirect, base ? base->size : 0, name, base);
            (void)t;
            return;
        }
        case 'V':
        case 'v':
        case 'l':
        case 'p':
        case 's':
        case 'R': variable(d, n, ps.type(""), name); return;
        // The record has been read to its end by now, so an unknown letter costs a warning and
        // reading goes on.
        default: load_warn_wrong_item(job);
        }
    }

    // Reads records with a 6-byte head: the type in the second byte, then a 32-bit value. State
    // changes go into r, and the clock is checked between whole records, so a slice can end after
    // any of them.
    bool debug_records() {
        int count = 0;
        for (;;) {
            uint8_t h[6];
            const int got = file_read(job.file, h, sizeof h);
            if (got < 0) load_abort(job);
            // A short head is the end of the file: the last record of a
            // file may be an end-of-source record without the 4 bytes
            // behind it.
            if (got < 6) {
                if (got >= 4 && h[1] == 0) version(get_u16be(h + 2));
                else if (got >= 2 && h[1] == 5) source_end(0);
                return true;
            }
            const uint8_t type = h[1];
            const uint32_t n = get_u32be(h + 2);
            const uint32_t here = file_tell(job.file);
            switch (type) {
            case 0:
                version(n >> 16);
                // A version record is 4 bytes long, so 2 of the 6 bytes read belong to the next
                // record and are given back.
                seek(here - 2);
                break;
            case 1: {
                uint8_t w[4];
                read_exact(w, sizeof w);
                line_record(n, get_u32be(w));
                break;
            }
            case 2: symbol_record(n); break;
            case 3: block_begin(n); break;
            case 4: block_end(n); break;
            case 5:
                // An end-of-source record has just 2 bytes, so 4 are given back to the next
                // record.
                seek(here - 4);
                source_end(n);
                break;
            default: load_warn_wrong_item(job);
            }
            job.source_position = file_tell(job.file);
            if (++count % 50 == 0 && past()) return false;
        }
    }

    void finish_debug() {
        // A complete file has closed both by now; a function or module left open draws a warning
        // and is then closed with the ends known so far.
        if (r.function || r.module) load_warn_wrong_item(job);
        close_module(0);
        // Runs after the last definition, when no more placeholders can be filled in by the
        // parser.
        symdb_complete_types(st(), 0);
        if (r.puzzled) symdb_sort_lines(st(), job.settings.columns ? line_opt_columns : 0);
        else symdb_sort_lines(st(), 0);
    }

    // Does one step of the current phase and returns 1 while more calls are needed, 0 when the
    // load is finished. A step that runs out of time leaves the phase unchanged and is entered
    // again next time.
    int run() {
        switch (r.phase) {
        case rof_phase::start:
            start();
            return 1;
        case rof_phase::module:
            if (!module()) return 1;
            after_module(false);
            return 1;
        case rof_phase::symbols_stb:
            if (!stb_entries()) return 1;
            after_symbols(false);
            return 1;
        case rof_phase::symbols_map:
            if (!map_lines()) return 1;
            after_symbols(false);
            return 1;
        case rof_phase::debug:
            if (!debug_records()) return 1;
            finish_debug();
            r.phase = rof_phase::done;
            job.file_name = r.module_path;
            return 0;
        case rof_phase::done: job.file_name = r.module_path; return 0;
        }
        return 0;
    }
};

// Sets flags and does no work: they are read from start() onwards, so options have to be parsed
// before the first rof_read.
void rof_option(load_job& job, uint32_t code) {
    rof_state& r = job.rof;
    switch (code) {
    case lo_rof_nomod: r.load_module = false; break;
    case lo_rof_nostb: r.load_stb = false; break;
    case lo_rof_nodbg: r.load_dbg = false; break;
    case lo_rof_map: r.map = true; break;
    case lo_rof_puzzled: r.puzzled = true; break;
    case lo_rof_fpu: r.fpu = true; break;
    case lo_rof_include: r.include = true; break;
    case lo_rof_cpp: r.cpp = true; break;
    case lo_rof_cfront:
        // CFRONT implies both the C++ handling and the line records of included files.
        r.cfront = r.cpp = r.include = true;
        break;
    case lo_rof_turbopack: r.turbopack = true; break;
    default: break;
    }
}

// The option's code travels as the record's parameter, and no handler is attached to the record
// itself.
constexpr command_record ropt(cmd_names names, load_option_code code) {
    return cmd_command(names, nullptr).param(uint32_t(code));
}

// One optional address argument: offset and full class.
bool base_argument(load_job& job, uint32_t* offset, uint32_t* cls, uint32_t default_class) {
    if (!job.debugger) return false;
    // An empty argument is allowed and returns false, which leaves the caller's base and class as
    // rof_prepare set them.
    const uint32_t type = parse_argument(*job.debugger, tm_address | tm_empty | arg_slash_ends);
    if (type != tm_address) return false;
    // The class in the argument counts when the upper half of its mode is set; otherwise the
    // default class is used with the given offset.
    const address_value& a = par_result().value.adr;
    *offset = a.offset;
    *cls = (a.mode >> 16) != 0 ? a.mode : default_class;
    return true;
}

}  // namespace

// Replaces the extension, or appends one when the file name has none. A dot inside a directory
// name doesn't count: "/my.dir/prog" gives "/my.dir/prog.stb", and "/my.dir/prog.mod" gives the
// same.
std::string rof_side_path(const std::string& path, const char* extension) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(0, dot) + extension;
    return path + extension;
}

// The loader's own options come first, followed by the shared ones of load_option_table.
constexpr command_record rof_option_table[] = {
    cmd_header(),
    ropt({"NMOD", "NOMOD"}, lo_rof_nomod).label("  NoMOD  "),
    ropt({"NSTB", "NOSTB"}, lo_rof_nostb).label("  NoSTB  "),
    ropt({"NDBG", "NODBG"}, lo_rof_nodbg).label("  NoDBG  "),
    ropt("MAP", lo_rof_map).label("   MAP   "),
    ropt({"P", "PUZZLED"}, lo_rof_puzzled).label(" Puzzled "),
    ropt("FPU", lo_rof_fpu).label("   FPU   "),
    ropt({"I", "INCLUDE"}, lo_rof_include).label(" Include "),
    ropt("CPP", lo_rof_cpp).label("   CPP   "),
    ropt("CFRONT", lo_rof_cfront).label(" CFRONT  "),
    ropt("TURBOPACK", lo_rof_turbopack).label("TURBOPACK"),
    cmd_include(load_option_table),
    cmd_end(),
};

// Replacing the whole state keeps anything from an earlier load out of this one; the bases start
// from the defaults of rof_state and the classes from the job.
int rof_prepare(load_job& job) {
    job.rof = rof_state{};
    job.rof.code_class = job.classes.program;
    job.rof.data_class = job.classes.data;
    return 0;
}

void rof_parse_options(load_job& job) {
    rof_state& r = job.rof;
    // The two optional addresses are told apart by order alone: the first is the code base, the
    // second the data base. Both stand before the options.
    base_argument(job, &r.code_base, &r.code_class, job.classes.program);
    base_argument(job, &r.data_base, &r.data_class, job.classes.data);
    load_parse_options(job, rof_option_table, rof_option);
}

int rof_open(load_job& job) { return load_open_standard(job); }

int rof_read(load_job& job) {
    // The deadline is fixed at the start of the call, so the time allowance is renewed with each
    // slice.
    rof_reader rd{job, job.rof, job.frame.clock_ms() + job.time_slice_ms};
    return rd.run();
}

void rof_finish(load_job& job) {
    rof_state& r = job.rof;
    r.buffer.clear();
    // Clearing alone would keep the buffer's memory, so it is given back explicitly.
    r.buffer.shrink_to_fit();
    r.types.clear();
    r.scopes.clear();
    r.source_stack.clear();
    // Puts the module's name back even when the load stopped inside a side file; the path is empty
    // if the load never reached start().
    if (!r.module_path.empty()) job.file_name = r.module_path;
}

}  // namespace ksx
