/*
 * Reads a text symbol file and then the ".loc" file of each module, entering labels, modules, line
 * records, blocks and typed symbols in the symbol database. The loader calls sym_read repeatedly;
 * each call builds a short-lived sym_reader, and what must survive between calls lies in job.sym,
 * whose phase selects the step run() takes. A result of 1 asks for another call and 0 ends the
 * load. The symbol file has to come first, because the second part walks the module list it
 * produced. The load offset is added at the very end, since addresses in ".loc" files are formed
 * from module starts that have not been moved yet.
 */
#include "loaders/sym_loader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>
#include <string>

#include "files/file_layer.h"
#include "files/host_files.h"
#include "loaders/hex_common.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"
#include "loaders/srecord.h"
#include "loaders/stabs_reader.h"
#include "symbols/source_cache.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// Ten characters hold a class prefix and eight digits, as in "P:0012ABCD". The length is tested
// before appending, so an eleventh character is an error and is not cut off.
constexpr size_t value_max = 10;
constexpr size_t name_max = 4096;
constexpr size_t first_line_max = 200;
constexpr size_t loc_line_max = 3999;
constexpr uint32_t mode_mark_code = 0x4A415641u;   // '<': the code that follows is in the other mode
// Symbols without this flag do not hold a memory address in their start, so relocate() must leave
// them alone.
constexpr uint32_t relocatable_flag = symf_memory;
// The limit applies to the pending lines and to the highest line number stored, so the vector
// built by write_source_text never exceeds a million entries.
constexpr int32_t text_line_max = 1000000;   // lines of source text kept per ".loc" file

// The end of the file counts as a line end, so a last line without a line feed is still processed.
bool line_end(int c) { return c == '\r' || c == '\n' || c == hex_eof; }
bool blank(int c) { return c == ' ' || c == '\t'; }

// Holds only references and the deadline, so one can be made afresh for every call. A value needed
// by the next call belongs in y. st() dereferences job.symbols, which run() checks in the start
// phase before other steps use it.
struct sym_reader {
    load_job& job;
    sym_scratch& y;
    uint32_t deadline;

    symdb_state& st() { return *job.symbols; }
    symdb_program* program() { return st().build.current; }
    bool past() const { return hex_past(job, deadline); }

    // A negative code stands for no character and is reported as 0. Being noreturn, it lets the
    // parsing code go on without a return after the call.
    [[noreturn]] void wrong(int c) { load_error_wrong_char(job, uint8_t(c < 0 ? 0 : c)); }

    // Consumes the line feed of a CR LF pair after a line ended by `c`.
    void finish_line(int c) {
        if (c != '\r') return;
        const int d = hex_get(job);
        // A character other than the line feed belongs to the next line and goes back, so a CR
        // alone also ends a line.
        if (d != '\n') hex_unget(job, d);
    }

    // Hexadecimal value text, optional '$' first, digits of either case.
    static bool parse_hex(const std::string& t, uint32_t* out) {
        // Fails for an empty text and for a lone '$', leaving *out untouched. For "$1F" the digits
        // give 1, then 1 << 4 | 15, which is 0x1F.
        size_t i = t.size() && t[0] == '$' ? 1 : 0;
        if (i >= t.size()) return false;
        uint32_t v = 0;
        for (; i < t.size(); ++i) {
            const int d = hex_digit(static_cast<unsigned char>(t[i]), true);
            if (d < 0) return false;
            v = v << 4 | uint32_t(d);
        }
        *out = v;
        return true;
    }

    // --- phase 1 ---------------------------------------------------------------------------------

    // ' ' lines: "name value" pairs up to the line end.
    void pair_line() {
        for (;;) {
            int c = hex_get(job);
            while (blank(c)) c = hex_get(job);
            if (line_end(c)) return finish_line(c);
            std::string name;
            // Only a blank ends the name here; a tab inside it becomes part of the name.
            while (c != ' ') {
                if (line_end(c)) {
                    if (name.empty()) return finish_line(c);
                    wrong(c);
                }
                if (name.size() >= name_max) wrong(c);
                name += char(c);
                c = hex_get(job);
            }
            std::string value;
            c = hex_get(job);
            // An 'H' directly behind the digits ends the value and is consumed, so "1000H" and
            // "1000" both give 0x1000 and the loop goes on with the next pair.
            while (!blank(c) && !line_end(c) && c != 'H') {
                if (value.size() >= value_max) wrong(c);
                value += char(c);
                c = hex_get(job);
            }
            uint32_t v = 0;
            if (!parse_hex(value, &v)) wrong(c);
            // The label is passed with job.hex.module, while value_line and begin_block pass no
            // module.
            hex_add_label(job, job.hex.module, name, v, job.classes.program);
            if (line_end(c)) return finish_line(c);
        }
    }

    // '$$' lines: module boundaries (the first of the file is skipped).
    void dollar_line() {
        // symbol_file has already consumed the first '$'; the second must follow at once.
        if (const int c = hex_need(job); c != '$') wrong(c);
        if (job.hex.skip_first_dollar) {
            job.hex.skip_first_dollar = false;
            hex_skip_line(job, false);
            return;
        }
        int c = hex_get(job);
        // "$$" alone on a line neither opens nor closes a module.
        if (line_end(c)) return finish_line(c);
        if (c != ' ') wrong(c);
        std::string name;
        c = hex_get(job);
        while (!line_end(c) && c != ' ') {
            if (name.size() >= name_max) wrong(c);
            name += char(c);
            c = hex_get(job);
        }
        // A name followed by a blank opens nothing: "$$ MAIN" opens MAIN, while "$$ MAIN X" is
        // skipped to its end.
        if (c == ' ') {
            hex_skip_line(job, false);
            return;
        }
        finish_line(c);
        if (!name.empty()) hex_open_module(job, name);
    }

    // Finds the module or adds one with the inverted range 0xFFFFFFFF..0, which marks it as having
    // no addresses yet: merge_range ignores such a module and relocate() does not shift it.
    // Callers make sure that program() is not null.
    symdb_module* module_named(const std::string& name) {
        if (symdb_module* m = symdb_find_module(st(), name.data(), int(name.size()))) return m;
        symdb_module m{};
        m.start = 0xFFFFFFFFu;
        m.end = 0;
        m.access_class = job.classes.program;
        m.kind = symk_module;
        m.flags = symf_global | symf_memory;
        m.parent = program();
        m.loader_word = 0;   // the module's data base
        return symdb_add_module(st(), m, name.data(), int(name.size()));
    }

    // '[' and ']' lines: the module's start, end or data base.
    void scope_line(const std::string& text, uint32_t value) {
        // value_line calls this only for a name that begins with '[' or ']', so text has at least
        // one character. A '\'' after the bracket is dropped, and a '"' selects the data base
        // instead of the code range.
        const char which = text[0];
        size_t i = 1;
        bool data_base = false;
        if (i < text.size() && text[i] == '\'') ++i;
        else if (i < text.size() && text[i] == '"') {
            data_base = true;
            ++i;
        }
        // Set even when there is no program to enter the module in, since end_of_symbol_file
        // decides by it whether ".loc" files are read.
        y.blocks_seen = true;
        if (!program()) return;
        symdb_module* m = module_named(text.substr(i));
        if (which == '[') {
            if (data_base) {
                m->loader_word = value;
            } else {
                m->start = value;
                // An end of 0 means no ']' line has come yet, so the range is made empty for now:
                // '[' at 0x1000 gives 0x1000..0xFFF. An end read earlier is kept.
                if (m->end == 0) m->end = value - 1;
            }
        } else if (!data_base) {
            // The value of a ']' line is the first address behind the module, so 0x1200 makes
            // 0x11FF the last one. With a '"' the line changes nothing.
            m->end = value - 1;
        }
    }

    // A line beginning with a value: "value name" pairs, "BEGIN", or scope lines.
    void value_line(int c) {
        for (;;) {
            std::string value;
            while (!blank(c) && !line_end(c)) {
                if (value.size() >= value_max) wrong(c);
                value += char(c);
                c = hex_get(job);
            }
            if (line_end(c)) {
                // "BEGIN" counts only when the line ends right behind it. With a blank after it,
                // it is parsed as a value and fails at the 'G'.
                if (value == "BEGIN") {
                    finish_line(c);
                    y.phase = sym_phase::begin;
                    return;
                }
                wrong(c);
            }
            uint32_t cls = job.classes.program;
            std::string digits = value;
            // "D:1F00" selects the data class and leaves "1F00" to parse; "P:" keeps the program
            // class. Another character before the colon is an error.
            if (digits.size() >= 2 && digits[1] == ':') {
                const char p = char(std::toupper(static_cast<unsigned char>(digits[0])));
                if (p == 'D') cls = job.classes.data;
                else if (p != 'P') wrong(digits[0]);
                digits.erase(0, 2);
            }
            uint32_t v = 0;
            if (digits.empty()) wrong(c);
            for (char d : digits) {
                const int h = hex_digit(static_cast<unsigned char>(d), true);
                if (h < 0) wrong(d);
                v = v << 4 | uint32_t(h);
            }
            while (blank(c)) c = hex_get(job);
            std::string name;
            while (c > ' ') {
                if (name.size() >= name_max) wrong(c);
                name += char(c);
                c = hex_get(job);
            }
            if (name.empty()) wrong(c);
            if (name[0] == '[' || name[0] == ']') scope_line(name, v);
            else hex_add_label(job, nullptr, name, v, cls);
            while (blank(c)) c = hex_get(job);
            // A control character also ends the pairs, and the rest of its line is dropped.
            // finish_line then does nothing, because c is not a CR.
            if (line_end(c) || c < ' ') {
                if (!line_end(c)) hex_skip_line(job, false);
                return finish_line(c);
            }
        }
    }

    // --- phase 3 ---------------------------------------------------------------------------------

    // The BEGIN block: "name value" entries to the end of the file.
    bool begin_block() {
        // Returns false when the time is used up. run() leaves the phase as it is, so the next
        // call resumes here; that works without saved state because the pause falls between two
        // entries.
        int entries = 0;
        for (;;) {
            int c = hex_get(job);
            while (c != hex_eof && c != hex_ctrl_z && (c <= ' ' || c > 0x7F)) c = hex_get(job);
            if (c == hex_eof || c == hex_ctrl_z) return true;
            std::string name;
            while (c != hex_eof && ((c > ' ' && c <= 0x7F) || c == '\r' || c == '\n')) {
                if (c != '\r' && c != '\n') {
                    if (name.size() >= name_max) wrong(c);
                    name += char(c);
                } else if (!name.empty()) {
                    break;
                }
                c = hex_get(job);
            }
            if (c == hex_eof) wrong(c);
            while (blank(c) || c == '\r' || c == '\n') c = hex_get(job);
            // Line ends were skipped along with the blanks, so a value may stand on the line after
            // its name.
            std::string value;
            while (c != hex_eof && c > ' ') {
                if (value.size() >= value_max) wrong(c);
                value += char(c);
                c = hex_get(job);
            }
            uint32_t v = 0;
            // parse_hex would accept a leading '$', which is not allowed in this block. The test
            // of value[0] comes second because only a successful parse shows that the value is not
            // empty.
            if (!parse_hex(value, &v) || value[0] == '$') wrong(c);
            hex_add_label(job, nullptr, name, v, job.classes.program);
            if (c == hex_eof) return true;
            if (++entries % 100 == 0 && past()) return false;
        }
    }

    // --- the end of the symbol file --------------------------------------------------------------

    void loc_symbols() {
        // Takes module ranges from global labels when the symbol file had no scope lines. "_P"
        // plus a module name gives its start, "_Q" the address behind its end and "_D" its data
        // base. "_Pmain" at 0x1000 and "_Qmain" at 0x1200 make main 0x1000..0x11FF.
        symdb_program* p = program();
        if (!p) return;
        // Gather first: module_named adds modules, not symbols, but keeps
        // the walk independent of the lists it changes.
        struct mark {
            char kind;
            std::string module;
            uint32_t address;
        };
        std::vector<mark> marks;
        for (const symdb_header* h = p->globals.head; h; h = h->next) {
            if (h->name_length < 2 || h->name[0] != '_') continue;
            const char k = h->name[1];
            if (k != 'P' && k != 'Q' && k != 'D') continue;
            std::string rest(h->name + 2, h->name_length - 2);
            // A bare "_P", "_Q" or "_D" refers to a module with the program's own name.
            if (rest.empty()) rest = std::string(p->name, p->name_length);
            marks.push_back({k, rest, h->start});
        }
        for (const mark& m : marks) {
            if (m.module.empty()) continue;
            symdb_module* mod = module_named(m.module);
            if (m.kind == 'P') mod->start = m.address;
            else if (m.kind == 'Q') mod->end = m.address - 1;
            else mod->loader_word = m.address;
        }
    }

    // Must run once per load, as each run adds the offset again. It is reached either from
    // end_of_symbol_file, when no ".loc" files are to be read, or from loc_file after the last
    // module.
    void relocate() {
        symdb_program* p = program();
        const uint32_t offset = job.address_given ? job.address.offset : 0;
        if (!p || offset == 0) return;
        auto shift = [&](symdb_header* h) {
            // An unset range stays as it is; shifted, it would no longer be recognisable as empty.
            if (h->start == 0xFFFFFFFFu && h->end == 0) return;
            h->start += offset;
            h->end += offset;
        };
        for (symdb_header* h = p->globals.head; h; h = h->next)
            if (h->flags & relocatable_flag) shift(h);
        for (symdb_header* h = p->locals.head; h; h = h->next)
            if (h->flags & relocatable_flag) shift(h);
        for (symdb_header* h = p->modules.head; h; h = h->next) shift(h);
        for (symdb_line* l = p->lines.head; l; l = l->next) {
            l->start += offset;
            l->end += offset;
            l->own_end += offset;
        }
        for (symdb_attribute_record* a = p->attributes.head; a; a = a->link.next) a->address += offset;
        // Likewise, a program range with start above end is empty and is not moved.
        if (p->start <= p->end) {
            p->start += offset;
            p->end += offset;
        }
    }

    // Decides whether ".loc" files follow. With scope lines they do unless NOLOC was given.
    // Without them only LOC asks for the files, and the module ranges then have to come from
    // loc_symbols. In the remaining cases the load is finished here.
    int end_of_symbol_file() {
        hex_close_module(job);
        job.hex.module = nullptr;
        if (y.blocks_seen && y.loc_mode != sym_loc_off) {
            y.phase = sym_phase::loc_files;
            return 1;
        }
        if (y.loc_mode == sym_loc_on) {
            loc_symbols();
            y.phase = sym_phase::loc_files;
            return 1;
        }
        relocate();
        return 0;
    }

    int symbol_file() {
        for (;;) {
            const int c = hex_get(job);
            if (c == hex_eof || c == hex_ctrl_z) return end_of_symbol_file();
            if (c == '\t' || c == '\r' || c == '\n') {
                // The clock is looked at only between lines, where nothing half-parsed could be
                // lost by returning.
                if (past()) {
                    hex_note_progress(job);
                    return 1;
                }
                continue;
            }
            if (c == ' ') {
                const int d = hex_get(job);
                if (d != ' ') hex_unget(job, d);
                pair_line();
            } else if (c == '$') {
                dollar_line();
            } else {
                value_line(c);
                // run() picks the step by phase, so the BEGIN block is read by the next call.
                if (y.phase == sym_phase::begin) return 1;
            }
        }
    }

    // --- phase 2: the ".loc" files ----------------------------------------------------------------

    void merge_range(const symdb_module* m) {
        symdb_program* p = program();
        if (!p || m->start > m->end) return;
        // An empty program range is replaced and not merged, since min and max could let one of
        // its meaningless bounds survive.
        if (p->start > p->end) {
            p->start = m->start;
            p->end = m->end;
            return;
        }
        p->start = std::min(p->start, m->start);
        p->end = std::max(p->end, m->end);
    }

    // The ".loc" file of a module path: the extension replaced.
    static std::string loc_path(const std::string& path) {
        // A dot counts only behind the last slash: "src/main.c" gives "src/main.loc", while
        // "a.b/main" gives "a.b/main.loc".
        const size_t slash = path.find_last_of('/');
        const size_t dot = path.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(0, dot) + ".loc";
        return path + ".loc";
    }

    // Opens the ".loc" file: as named, then in the symbol file's directory,
    // then in the source directory of the load. Null when not found.
    file_handle* open_loc(const std::string& path) {
        std::vector<std::string> tries{path};
        // An absolute path is tried only as it stands.
        if (path.empty() || path[0] != '/') {
            const size_t slash = y.symbol_file.find_last_of('/');
            if (slash != std::string::npos) tries.push_back(y.symbol_file.substr(0, slash + 1) + path);
            if (!job.settings.source_dir.empty()) {
                std::string d = job.settings.source_dir;
                if (d.back() != '/') d += '/';
                tries.push_back(d + path);
            }
        }
        for (const std::string& t : tries) {
            file_handle* h = file_open(t.c_str(), FILE_READ | FILE_TEXT);
            if (h != file_none) {
                // Errors found while reading should name this file. When nothing is found,
                // loc_file puts the symbol file's name back.
                job.file_name = t;
                return h;
            }
            const uint32_t e = file_error_code();
            // Only a file that does not exist leads to the next candidate; another error goes to
            // load_abort under the name of the file that caused it.
            if (!(e & FILE_ERR_NOT_FOUND)) {
                job.file_name = t;
                load_abort(job);
            }
        }
        return nullptr;
    }

    // One line of at most `max` characters; false at the end of the file.
    bool read_line(std::string& out, size_t max) {
        // An empty line returns true with an empty text. A last line without a line feed is
        // returned too, and the call after it reports the end.
        out.clear();
        int c = hex_get(job);
        if (c == hex_eof) return false;
        while (!line_end(c)) {
            if (out.size() >= max) wrong(c);
            out += char(c);
            c = hex_get(job);
        }
        finish_line(c);
        return true;
    }

    // Lives for one call of loc_file, so a ".loc" file is read completely in that call, without
    // looking at the clock.
    struct loc_module {
        symdb_module* module;
        symdb_source_file* source;
        symdb_line* last_line;
        std::vector<std::string> pending;          // text lines since the last line record
        std::map<int32_t, std::string> text;       // the source text by line number
    };

    // Parses the first line, ":extension language dialect:". From ":src pearl:" it takes the
    // extension "src" and the language "PEARL", with no dialect, and sets y.pearl, which changes
    // how symbol_entry finds the end of a name.
    void source_language(loc_module& lm, const std::string& first) {
        if (first.empty() || first[0] != ':') wrong(first.empty() ? '\n' : first[0]);
        size_t i = 1;
        std::string ext, language, dialect;
        while (i < first.size() && first[i] != ' ') ext += first[i++];
        if (i < first.size()) ++i;
        while (i < first.size() && first[i] != ' ' && first[i] != ':') language += first[i++];
        if (i < first.size() && first[i] == ' ') {
            ++i;
            while (i < first.size() && first[i] != ':') dialect += first[i++];
        }
        for (char& ch : language) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        for (char& ch : dialect) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        std::string name(lm.module->name, lm.module->name_length);
        // loc_file has already cut the module name down to its base name, so main with the
        // extension "c" gives "main.c".
        if (!ext.empty()) name += "." + ext;
        symdb_header fh{};
        fh.kind = symk_source_file;
        fh.access_class = job.classes.program;
        fh.parent = lm.module;
        lm.source = symdb_find_or_add_source_file(st(), fh, name.c_str(), name.c_str());
        stabs_set_language(job, language.c_str(), dialect.c_str());
        y.pearl = language == "PEARL";
    }

    void loc_entry(loc_module& lm, const std::string& line) {
        size_t i = 0;
        uint32_t address = 0;
        bool any = false;
        while (i < line.size()) {
            const int d = hex_digit(static_cast<unsigned char>(line[i]), false);
            if (d < 0) break;
            address = address << 4 | uint32_t(d);
            any = true;
            ++i;
        }
        if (!any || i >= line.size()) wrong(i < line.size() ? line[i] : '\n');
        const char end = line[i++];
        // A '"' makes the number relative to the data base, a '\'' to the module start, and a
        // blank leaves it absolute.
        if (end == '"') address += lm.module->loader_word;
        else if (end == '\'') address += lm.module->start;
        else if (end != ' ') wrong(end);
        while (i < line.size() && blank(line[i])) ++i;
        const std::string rest = line.substr(i);
        if (rest.empty()) wrong('\n');
        if (std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
            // Nine digits reach at most 999999999, which fits an int32_t; a tenth might not.
            if (rest.size() > 9) wrong(rest[9]);
            line_record(lm, address, int32_t(std::stol(rest)));
        } else if (rest == "{") {
            stabs_open_block(job, address);
        } else if (rest == "}") {
            stabs_close_block(job, address);
        } else if (rest == "<" || rest == ">") {
            symdb_attribute_record a{};
            a.address = address;
            a.value = rest == "<" ? mode_mark_code : 0;
            a.access_class = job.classes.program;
            symdb_add_address_record(st(), a);
        } else {
            symbol_entry(lm, address, rest);
        }
    }

    void line_record(loc_module& lm, uint32_t address, int32_t number) {
        // The first line number given for an address wins.
        if (lm.last_line && lm.last_line->start == address) return;
        // The end of a line is known only when the next one starts: records at 0x1000 and 0x1008
        // make the first cover 0x1000..0x1007. The last record of a file keeps the single address
        // it was made with.
        if (lm.last_line) lm.last_line->end = lm.last_line->own_end = address - 1;
        symdb_line l{};
        l.start = address;
        l.end = address;
        l.own_end = address;
        l.line = number;
        l.column = 0;
        l.cache_offset = -1;
        l.file = lm.source;
        l.space_key = job.classes.program;
        lm.last_line = symdb_add_line_record(st(), l);
        // The text lines read since the last record are the lines from
        // this one on.
        for (size_t i = 0; i < lm.pending.size() && number > 0 && int64_t(number) + int64_t(i) <= text_line_max; ++i)
            lm.text[int32_t(number + int32_t(i))] = std::move(lm.pending[i]);
        lm.pending.clear();
    }

    // The source text of the ".loc" file into the symbol database's source
    // archive, each text at its line; the views copy it into the source
    // text cache from there.
    void write_source_text(loc_module& lm) {
        if (lm.text.empty() || !lm.source) return;
        std::vector<std::string> lines;
        for (auto& [line, text] : lm.text) {
            if (line < 1) continue;
            if (lines.size() < size_t(line - 1)) lines.resize(size_t(line - 1));
            lines.push_back(std::move(text));
        }
        // Failure to store the text costs only a warning; the symbols stay loaded.
        if (!source_archive_store(st(), lm.source, lines)) load_warn_file_error(job);
    }

    // Splits "name:descriptor" at the first colon. In PEARL a colon inside parentheses belongs to
    // the name, so "A(1:5):x" is split behind the ')'.
    void symbol_entry(loc_module& lm, uint32_t address, const std::string& text) {
        size_t colon = std::string::npos;
        int depth = 0;
        for (size_t k = 0; k < text.size(); ++k) {
            if (y.pearl && text[k] == '(') ++depth;
            else if (y.pearl && text[k] == ')') --depth;
            else if (text[k] == ':' && depth <= 0) {
                colon = k;
                break;
            }
        }
        const std::string name = text.substr(0, colon);
        if (name.size() > name_max) wrong(name[name_max]);
        if (colon != std::string::npos && colon + 1 < text.size()) {
            const std::string descriptor = text.substr(colon + 1);
            if (stabs_parse_symbol(job, address, descriptor.c_str(), name.data(), int(name.size()))) return;
        }
        symdb_symbol s{};
        s.start = address;
        // An end one below the start makes the label cover no bytes. This point is reached when
        // there is no descriptor or stabs_parse_symbol did not take it.
        s.end = address - 1;
        s.access_class = job.classes.program;
        s.kind = symk_label;
        s.flags = symf_static | symf_memory;
        s.parent = lm.module;
        symdb_add_symbol(st(), s, name.data(), int(name.size()));
    }

    int loc_file() {
        // A null next_module also means the end of the list, so a separate flag has to tell the
        // first call.
        if (!y.modules_started) {
            y.modules_started = true;
            y.next_module = program() ? program()->modules.head : nullptr;
        }
        symdb_module* m = y.next_module;
        if (!m) {
            stabs_finish_passes(job);
            job.file_name = y.symbol_file;
            relocate();
            return 0;
        }
        // Advanced before the work, so a module without a ".loc" file is not tried again.
        y.next_module = static_cast<symdb_module*>(m->next);
        merge_range(m);
        std::string path(m->name, m->name_length);
        std::replace(path.begin(), path.end(), '\\', '/');
        const size_t slash = path.find_last_of('/');
        const size_t base = slash == std::string::npos ? 0 : slash + 1;
        const size_t dot = path.find('.', base);
        const size_t cut = (dot == std::string::npos ? path.size() : dot) - base;
        if (cut && (base || cut < m->name_length)) {
            // The name pointer moves forward inside the same text: "src\main.c" has base 4 and cut
            // 4, which leaves "main". The local path keeps the directories, since open_loc still
            // needs them.
            m->name += base;
            m->name_length = uint16_t(cut);
        }
        file_handle* h = open_loc(loc_path(path));
        // A missing ".loc" file is no error; the next call goes on with the next module.
        if (!h) {
            job.file_name = y.symbol_file;
            return 1;
        }
        if (job.file) file_close(job.file);
        job.file = h;
        // A character pushed back from the previous file must not turn up as the first one of this
        // file.
        job.hex.pushback = -1;
        loc_module lm{m, nullptr, nullptr, {}, {}};
        std::string line;
        if (!read_line(line, first_line_max)) wrong('\n');
        source_language(lm, line);
        // Comes after source_language, which sets lm.source, and before the entries, whose blocks
        // and symbols belong to this scope.
        stabs_begin_module_scope(job, m, lm.source);
        bool bare_semicolon = false;
        while (read_line(line, loc_line_max)) {
            if (line.empty()) continue;
            if (line[0] == ';') {
                // Source text: "; text", or ";text" once a line of ';'
                // alone showed that no blank follows the ';'.
                // A line of ';' alone is an empty text line written
                // without the blank.
                if (line == ";") bare_semicolon = true;
                // "; a" gives "a", but after a line of ';' alone the same text gives " a".
                const size_t from = !bare_semicolon && line.size() > 1 && line[1] == ' ' ? 2 : 1;
                if (lm.pending.size() < size_t(text_line_max)) lm.pending.push_back(line.substr(from));
                continue;
            }
            loc_entry(lm, line);
        }
        write_source_text(lm);
        stabs_end_module_scope(job);
        return 1;
    }

    int run() {
        switch (y.phase) {
        case sym_phase::start:
            if (!job.symbols || !program()) load_error_wrong_item(job);
            // Saved because open_loc overwrites job.file_name with the ".loc" paths, and needed
            // there for the directory of the symbol file.
            y.symbol_file = job.file_name;
            stabs_open(job, 0, uint32_t(file_tell(job.file)));
            // Taken over after stabs_open, so that plain labels and stabs symbols share one global
            // module.
            job.hex.global_module = job.stabs.global_module;
            hex_start_progress(job);
            y.phase = sym_phase::symbols;
            return 1;
        case sym_phase::symbols: return symbol_file();
        case sym_phase::begin:
            if (!begin_block()) return 1;
            return end_of_symbol_file();
        case sym_phase::loc_files: return loc_file();
        }
        return 0;
    }
};

void sym_option(load_job& job, uint32_t code) {
    if (code == lo_sym_loc) job.sym.loc_mode = sym_loc_on;
    else if (code == lo_sym_noloc) job.sym.loc_mode = sym_loc_off;
}

constexpr command_record sopt(cmd_names names, load_option_code code) {
    return cmd_command(names, nullptr).param(uint32_t(code));
}

}  // namespace

// Lies outside the unnamed namespace because sym_loader.h declares it extern.
constexpr command_record sym_option_table[] = {
    cmd_header(),
    sopt("LOC", lo_sym_loc).label("   LOC   "),
    sopt("NOLOC", lo_sym_noloc).label("  NOLOC  "),
    cmd_include(load_option_table),
    cmd_end(),
};

// Has to run before sym_load_options, as the reset would wipe out a LOC or NOLOC stored in
// loc_mode.
int sym_prepare(load_job& job) {
    job.sym = sym_scratch{};
    return srec_prepare(job);
}

void sym_load_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, sym_option_table, sym_option);
}

int sym_read(load_job& job) {
    sym_reader r{job, job.sym, hex_deadline(job)};
    const int more = r.run();
    // While ".loc" files are read, job.file is no longer the symbol file, so its position says
    // nothing about the progress.
    if (job.file && job.sym.phase != sym_phase::loc_files) hex_note_progress(job);
    return more;
}

}  // namespace ksx
