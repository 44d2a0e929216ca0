/*
 * Turns an assembler listing into cached source text and line records for one module. The command
 * resolves its arguments, then passes each listing line to the parser of its dialect, which
 * handles markers first, then collects text, then opens or extends an address record. Cache
 * positions are counted from the cache's size before reading, and the text is appended in one
 * write after the last line, so nothing else may write to the cache in between. While this runs,
 * the program's lists and the current program are replaced; both the normal and the failing path
 * put them back.
 */
#include "symbols/listing_loader.h"

#include <cctype>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "symbols/source_cache.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symref.h"
#include "symbols/symtab.h"
#include "core/timing.h"

namespace ksx {

namespace {

constexpr int name_max = 255;

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The address field at `at`: at most max_digits hexadecimal digits, ended
// by the end of the line or a blank; anything else is malformed.
bool address_field(const std::string& line, size_t at, int max_digits, uint32_t* out) {
    uint32_t v = 0;
    int n = 0;
    while (at < line.size() && !blank(line[at]) && n < max_digits) {
        const int h = hex_value(line[at]);
        if (h < 0) return false;
        v = (v << 4) | uint32_t(h);
        ++at;
        ++n;
    }
    // No digit at all, because the column is blank or past the end of the line, is malformed too.
    if (n == 0) return false;
    *out = v;
    return true;
}

// The decimal number that holds column `col`, read from the blank before it.
bool number_at(const std::string& line, size_t col, int32_t* out) {
    if (col >= line.size() || !digit(line[col])) return false;
    // The run of digits is widened to the left and then read to its end, so column 4 of "  123"
    // gives 123.
    size_t from = col;
    while (from > 0 && digit(line[from - 1])) --from;
    int64_t v = 0;
    for (size_t i = from; i < line.size() && digit(line[i]); ++i) {
        v = v * 10 + (line[i] - '0');
        if (v > 0x7fffffff) return false;
    }
    *out = int32_t(v);
    return true;
}

// Only the first marker character of the line is looked at, and the keyword must follow it
// directly. KSX-ORG forgets the current record without closing it, so the next address neither
// extends that record nor sets its end.
void markers(listing_parser& p, const std::string& line, char marker) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) return;
    const char* rest = line.c_str() + at + 1;
    if (std::strncmp(rest, "KSX-OFF", 7) == 0) p.on = false;
    else if (std::strncmp(rest, "KSX-ON", 6) == 0) p.on = true;
    else if (std::strncmp(rest, "KSX-ORG", 7) == 0) p.current = -1;
}

bool numbered_by_pending(const listing_parser& p) { return p.format == lst_iar || p.format == lst_ghills; }

void write_text(listing_parser& p, const std::string& text, int32_t n) {
    // The first text line since the last record fixes where the next record's source text begins;
    // later lines leave it alone.
    if (p.pending_offset < 0) {
        p.pending_offset = int64_t(p.position);
        if (numbered_by_pending(p)) p.pending_first = n;
    }
    if (n >= 1 && n <= 10000000) {
        if (p.line_positions.size() < size_t(n)) p.line_positions.resize(size_t(n), p.position);
        p.line_positions[size_t(n - 1)] = p.position;
    }
    p.text += text;
    p.text += '\n';
    p.position += text.size() + 1;
}

// Text must be written before its address is recorded, since the new record takes its cache offset
// from the pending text. The addition wraps at 32 bits.
void record(listing_parser& p, uint32_t field, int32_t n) {
    const uint32_t address = field + p.base;
    if (p.current >= 0) {
        listing_record& c = p.records[size_t(p.current)];
        // Several listing lines at one address form one record, which only grows: its last line
        // moves up to n, and the text pending since then counts as part of it.
        if (c.start == address) {
            if (n > c.column) {
                c.column = n;
                p.pending_offset = -1;
            }
            return;
        }
        // A higher address closes the record just before itself. A lower one leaves it with end =
        // start - 1 and simply begins a new record.
        if (c.start < address) c.end = address - 1;
    }
    listing_record r;
    r.start = address;
    r.end = address - 1;
    r.column = n;
    r.cache_offset = p.pending_offset;
    if (numbered_by_pending(p)) r.line = p.pending_first;
    else r.line = p.current >= 0 ? p.records[size_t(p.current)].column + 1 : 1;
    p.records.push_back(r);
    p.current = int(p.records.size() - 1);
    p.pending_offset = -1;
    if (numbered_by_pending(p)) p.pending_first = n;
}

int parse_hpasm(listing_parser& p, const std::string& line) {
    if (line.empty() || !blank(line[0])) return 0;
    int indent = 0;
    size_t i = 0;
    // A tab moves to the next multiple of 8, so three blanks and a tab make an indent of 8. The
    // indent decides below which fields the line has.
    for (; i < line.size() && blank(line[i]); ++i) indent = line[i] == '\t' ? (indent / 8 + 1) * 8 : indent + 1;
    const size_t first_field = i;
    if (indent < 20) {
        // The first group of fields: printable runs joined by single blanks.
        while (i < line.size() && !blank(line[i])) {
            while (i < line.size() && !blank(line[i])) ++i;
            // A single blank continues the group, while two blanks or a tab end it. In "    0010
            // B601   12 lda x" the group is "0010 B601", the line number 12 and the text "lda x".
            if (i + 1 < line.size() && line[i] == ' ' && !blank(line[i + 1])) ++i;
        }
    }
    while (i < line.size() && blank(line[i])) ++i;
    if (i < line.size() && line[i] == '+') return 0;
    if (i >= line.size() || !digit(line[i])) return -1;
    int64_t n = 0;
    while (i < line.size() && digit(line[i])) {
        n = n * 10 + (line[i++] - '0');
        if (n > 0x7fffffff) return -1;
    }
    if (i >= line.size() || !blank(line[i])) return -1;
    const std::string text = line.substr(i + 1);
    // Markers come before the test of `on`, so a line with KSX-ON is itself taken and one with
    // KSX-OFF is itself dropped.
    markers(p, text, ';');
    if (!p.on) return 0;
    write_text(p, text, int32_t(n));
    // Only an indent below 8 means that the first field is an address; lines indented further add
    // text but no record.
    if (indent < 8) {
        uint32_t field = 0;
        if (!address_field(line, first_field, 4, &field)) return -1;
        record(p, field, int32_t(n));
    }
    return 0;
}

int parse_hpasm2(listing_parser& p, const std::string& line) {
    if (line.empty() || !digit(line[0])) return 0;
    size_t i = 0;
    int64_t n = 0;
    while (i < line.size() && digit(line[i])) {
        n = n * 10 + (line[i++] - '0');
        if (n > 0x7fffffff) return -1;
    }
    if (i >= line.size() || !blank(line[i])) return -1;
    // The first line with a ';' fixes the text column for the rest of the listing. Until then the
    // column is 0 and whole lines are taken as text.
    if (p.text_column == 0) {
        const size_t semi = line.find(';');
        if (semi != std::string::npos) p.text_column = semi;
    }
    markers(p, line, ';');
    if (!p.on) return 0;
    write_text(p, p.text_column < line.size() ? line.substr(p.text_column) : std::string(), int32_t(n));
    // A character in column 8 tells that the line has an address, which is then read from the
    // first field after the line number.
    if (line.size() > 8 && !blank(line[8])) {
        size_t a = i + 1;
        while (a < line.size() && blank(line[a])) ++a;
        uint32_t field = 0;
        if (!address_field(line, a, 4, &field)) return -1;
        record(p, field, int32_t(n));
    }
    return 0;
}

int parse_iar(listing_parser& p, const std::string& line) {
    // Lines without a digit in column 4, or too short to reach the text column once that is known,
    // are skipped and not treated as malformed.
    if (line.size() < 5 || line[0] != ' ' || !digit(line[4]) || line.size() < p.text_column) return 0;
    int32_t n = 0;
    if (!number_at(line, 4, &n)) return -1;
    if (p.text_column == 0) {
        const size_t star = line.find('*');
        if (star != std::string::npos) p.text_column = star;
    }
    markers(p, line, '*');
    // Text is written even while reading is switched off; `on` holds back only the address records
    // here.
    write_text(p, line.substr(std::min(p.text_column, line.size())), n);
    if (p.on && line.size() > 7 && !blank(line[7])) {
        uint32_t field = 0;
        if (!address_field(line, 7, 4, &field)) return -1;
        record(p, field, n);
    }
    return 0;
}

int parse_ghills(listing_parser& p, const std::string& line) {
    if (line.size() < 30 || (line[0] != ' ' && line[0] != '0') || !digit(line[29]) || line.size() < p.text_column)
        return 0;
    int32_t n = 0;
    if (!number_at(line, 29, &n)) return -1;
    // Lines numbered 0 are not source text. They serve only to find the text column, by their
    // first '#', before a ';' on a numbered line does so.
    if (n == 0) {
        if (p.text_column == 0) {
            const size_t hash = line.find('#');
            if (hash != std::string::npos) p.text_column = hash;
        }
        return 0;
    }
    if (p.text_column == 0) {
        const size_t semi = line.find(';');
        if (semi != std::string::npos) p.text_column = semi;
    }
    markers(p, line, ';');
    write_text(p, line.substr(std::min(p.text_column, line.size())), n);
    // Column 0 is a blank or '0' at this point, so a '0' marks an address of up to 8 digits
    // starting there. As in the IAR dialect, `on` affects only the records.
    if (p.on && line[0] != ' ') {
        uint32_t field = 0;
        if (!address_field(line, 0, 8, &field)) return -1;
        record(p, field, n);
    }
    return 0;
}

}  // namespace

int listing_parse_line(listing_parser& p, const std::string& raw) {
    std::string line = raw;
    // Listings with CR LF line ends would otherwise carry the CR into the cached text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    switch (p.format) {
        case lst_hpasm: return parse_hpasm(p, line);
        case lst_hpasm2: return parse_hpasm2(p, line);
        case lst_iar: return parse_iar(p, line);
        case lst_ghills: return parse_ghills(p, line);
    }
    return 0;
}

std::string listing_source_name(const std::string& listing, const char* extension) {
    std::string base = listing;
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base = base.substr(0, dot);
    return base + extension;
}

namespace {

symdb_program* program_of(const symdb_header* h) {
    while (h && h->kind != symk_program) h = h->parent;
    return static_cast<symdb_program*>(const_cast<symdb_header*>(h));
}

// Hands the chunks allocated while the listing was read to the program.
void hand_back_pool(symdb_state& st, symdb_program* p) {
    // The new chunks go in front of the program's own chain. Clearing the build list afterwards
    // leaves each chunk with one owner.
    if (!st.build.pool_chunks || !p) return;
    pool_chunk* last = st.build.pool_chunks;
    while (last->next) last = last->next;
    last->next = p->pool_chunks;
    p->pool_chunks = st.build.pool_chunks;
    st.build.pool_chunks = nullptr;
}

}  // namespace

void symbol_lstload_command(symdb_state& st, const cmd_call& call) {
    const auto format = listing_format(call.rec.value);
    // The module (or program) and the listing file.
    if (!args_word(" <modul> ", name_max, &st.commands.name_arg)) raise_cmd_error("##sym_notmodul");
    const std::string word = args_token();
    symdb_header* h = const_cast<symdb_header*>(resolve_symbol_reference(st, word.c_str()));
    if (!h) raise_cmd_error_at_element(st.symref.error_key ? st.symref.error_key : "##sym_notfnd");
    if (h->kind != symk_module && h->kind != symk_program) raise_cmd_error_at_element("##sym_notmodul");
    std::string file;
    args_file_name(file, 0);
    // Without an address argument the listing's addresses are relative to the start of the module
    // or program; a given address replaces that base, and its access class if it has one.
    uint32_t base = h->start, access_class = h->access_class;
    const uint32_t t = args_value_checked(av_address | tm_empty);
    if (t == tm_address) {
        const expr_value& v = par_result().value;
        base = uint32_t(v.adr.offset);
        if (v.adr.mode) access_class = v.adr.mode;
    }
    // In preview the arguments have been parsed and resolved, but no file is opened and the
    // database is not changed.
    if (args_end() == exec_preview) return;
    if (file.empty()) raise_message("#load_nofile");

    file_handle* listing = file_open(file.c_str(), FILE_READ | FILE_TEXT | FILE_ABORT_MASK);
    file_handle* cache = source_cache_open(st);
    if (!cache) {
        // The try block below is not entered yet, so the listing has to be closed by hand before
        // each error raised here.
        file_close(listing);
        file_error_report(FILE_ABORT_ALL, "source cache");
    }
    symdb_program* p = h->kind == symk_program ? static_cast<symdb_program*>(h) : program_of(h);
    if (!p) {
        file_close(listing);
        raise_cmd_error("##sym_notmodul");
    }
    symdb_program* was_current = st.build.current;
    st.build.current = p;
    // The program's lists start empty; their counts are added back at the end.
    const auto saved_modules = p->modules;
    const auto saved_sources = p->sources;
    const auto saved_lines = p->lines;
    p->modules = {};
    p->sources = {};
    p->lines = {};
    // Must run exactly once on each path, since it adds the saved counts: the catch block calls it
    // before rethrowing, the normal path after the block.
    auto restore = [&]() {
        p->modules.count += saved_modules.count;
        p->sources.count += saved_sources.count;
        p->lines.count += saved_lines.count;
        hand_back_pool(st, p);
        st.build.current = was_current;
    };
    listing_parser parser;
    parser.format = format;
    parser.base = base;
    try {
        symdb_header* module = h;
        if (h->kind == symk_program) {
            std::string name = file;
            const size_t slash = name.find_last_of('/');
            if (slash != std::string::npos) name = name.substr(slash + 1);
            // The module name ends at the first dot, the source name at the last: "a.b.lst" gives
            // module "a" but source "a.b.s" or "a.b.src".
            const size_t dot = name.find('.');
            if (dot != std::string::npos) name = name.substr(0, dot);
            symdb_module m{};
            m.start = base;
            // The range starts empty, with end = start - 1; that state is recognised after the
            // records are added and filled in from them.
            m.end = base - 1;
            m.access_class = access_class;
            m.kind = symk_module;
            m.parent = p;
            module = symdb_add_module(st, m, name.c_str(), int(name.size()));
        }
        symdb_source_file* source = module_source_file(st, module);
        if (!source)
            for (symdb_source_file* f = p->sources.head; f; f = static_cast<symdb_source_file*>(f->next))
                if (f->parent == module) source = f;
        const char* extension = format == lst_hpasm || format == lst_hpasm2 ? ".s" : ".src";
        if (!source) {
            symdb_header fh{};
            fh.start = base;
            fh.end = base - 1;
            fh.access_class = access_class;
            fh.kind = symk_source_file;
            fh.parent = module;
            const std::string name = listing_source_name(file, extension);
            source = symdb_add_source_file(st, fh, name.c_str(), int(name.size()));
        } else {
            source->path[0] = 0;
        }
        // The source stays marked busy until its text and line positions are both in place.
        source->cache_state[0] = source_text_busy;
        // The listing is read line by line into the parser.
        file_seek(cache, int32_t(file_get_size(cache)));
        parser.position = file_get_size(cache);
        const uint64_t first_position = parser.position;
        char buffer[1001];
        for (;;) {
            // A user break leaves through the catch block like other errors, so the listing is
            // closed and the program restored.
            if (check_user_break()) raise_abort();
            const int r = file_read_line(listing, buffer, 1000);
            if (r < 0) file_error_report(FILE_ABORT_ALL, file.c_str());
            if (r == 0) break;
            std::string line(buffer);
            // The rest of a line longer than the reader takes is dropped.
            if (r == 1000 && int(line.size()) == 1000) {
                char rest[1001];
                int more;
                do more = file_read_line(listing, rest, 1000);
                while (more == 1000 && std::strlen(rest) == 1000);
            }
            if (listing_parse_line(parser, line) < 0) raise_message("#load_wrongitem");
        }
        file_close(listing);
        listing = nullptr;
        // As the text is written only now, a malformed line ends the load before anything has
        // reached the cache file.
        if (!parser.text.empty() && file_write(cache, parser.text.data(), parser.text.size()) < 0)
            file_error_report(FILE_ABORT_ALL, "source cache");
        (void)first_position;
        // The line records.
        symdb_line* last = nullptr;
        for (const listing_record& r : parser.records) {
            symdb_line l{};
            l.start = r.start;
            l.end = r.end;
            l.line = r.line;
            // `column` carries the last source line covered, not a text column; the real column
            // fields are set to -1 below.
            l.column = r.column;
            l.cache_offset = int32_t(r.cache_offset);
            l.file = source;
            l.space_key = source->access_class;
            l.column_start = -1;
            l.column_end = -1;
            last = symdb_add_line_record(st, l);
        }
        // A module that already had a range keeps it; only an empty one takes its range from the
        // listing.
        if (module->end == module->start - 1 && last) {
            module->start = base;
            module->end = last->end;
        }
        source->state_words[source_word_lines] = int32_t(parser.line_positions.size() + 1);
        auto& positions = st.source_cache.positions[source];
        positions.clear();
        for (uint64_t at : parser.line_positions) positions.push_back(uint32_t(at));
        source->cache_state[0] = source_text_cached;
        // The finishing steps of modules, sources and line records.
        symtab_merge_modules(st, p);
        symtab_merge_sources(st, p);
        symtab_merge_lines(st, p);
    } catch (...) {
        // The pointer is null once the loop has closed the listing, so an error in the later steps
        // does not close it twice.
        if (listing && listing != file_none && file_is_open(listing)) file_close(listing);
        restore();
        throw;
    }
    restore();
    // Reached only after a successful load: earlier lookup results may not know the new module,
    // source and lines.
    ++st.generation;
    symdb_reset_lookup_caches(st);
    symdb_choose_current_language(st);
    st.services.symbols_changed();
    const std::string result = "file '" + file + "' (ASM) loaded.";
    msg_show_notice(result.c_str());
}

}  // namespace ksx
