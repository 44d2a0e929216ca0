/*
 * Turns the text of a PERF program, with one range per line, into entries of the table.
 * perf_program_compile first parses the whole text into a local list and raises a message for the
 * first bad line, so a faulty text is found before the table is set up anew. The parser reaches
 * symbols and expressions only through the callbacks of a perf_resolver, here system_resolve and
 * system_space. Text and name are kept after a compile so that perf_program_recompile can run the
 * same program again.
 */
#include "perf/perf_program.h"

#include <cctype>
#include <cstdio>

#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "expr/evaluator.h"
#include "hostcmd/prog_loader.h"
#include "perf/perf_measure.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symref.h"

namespace ksx {

namespace {

// The carriage return counts as blank, so text with CRLF line ends parses like any other.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool comment_at(const std::string& s, size_t i) {
    // A single slash does not start a comment, and the size check keeps the look at the next
    // character inside the string.
    return s[i] == ';' || (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/');
}

std::string line3(int n) {
    char t[16];
    std::snprintf(t, sizeof t, "%3d", n);
    return t;
}

// Tells a bare name from an expression: "main" passes, while "0x1000" fails by its first digit and
// "a+4" by its operator. The casts are needed because the ctype functions do not accept negative
// char values.
bool name_like(const std::string& a) {
    if (a.empty() || std::isdigit(static_cast<unsigned char>(a[0]))) return false;
    for (char c : a)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '\\' && c != '`' && c != '.' && c != '$')
            return false;
    return true;
}

// The system's resolver: a symbol reference (its range, or its source
// line's), else an expression read as an address range.
perf_resolve_result system_resolve(void* context, const std::string& argument, perf_program_range& out,
                                   std::string& error_key) {
    perf_state& p = *static_cast<perf_state*>(context);
    if (p.symbols) {
        symdb_state& st = *p.symbols;
        // Cleared first, so that a line found after the call comes from this reference and not
        // from an earlier one.
        st.symref.line = nullptr;
        if (const symdb_header* h = resolve_symbol_reference(st, argument.c_str())) {
            // Ends are inclusive, so a start of 0x100 with an end of 0xFF is an empty range and is
            // refused, as is a start of 0xFFFFFFFF.
            if (h->start == 0xFFFFFFFFu || h->start == uint32_t(h->end + 1)) {
                error_key = "##PERF_ADR_FAT";
                return prr_error;
            }
            out.start = h->start;
            out.end = h->end;
            out.start_class = out.end_class = h->access_class;
            return prr_range;
        }
        if (const symdb_line* l = st.symref.line) {
            st.symref.line = nullptr;
            if (uint32_t(l->end + 1) <= l->start) {
                error_key = "##PERF_ADR_FAT";
                return prr_error;
            }
            out.start = l->start;
            out.end = l->end;
            out.start_class = out.end_class = l->file ? l->file->access_class : 0;
            return prr_range;
        }
    }
    // A plain name that is neither a symbol nor a line has no range.
    if (name_like(argument)) {
        error_key = "##PERF_ADR_FAT";
        return prr_error;
    }
    if (!p.debugger) return prr_none;
    // Cleared so that a key found after a failed parse belongs to this argument; if the parse
    // leaves none, the general key is used.
    msg_state().last_key.clear();
    if (!parse_argument_from_text(*p.debugger, argument.c_str(), tm_address | tm_addressrange)) {
        error_key = msg_state().last_key.empty() ? "##PERF_ADR_FAT" : msg_state().last_key;
        return prr_error;
    }
    const expr_result& r = par_result();
    // A single address is not a range. It gives prr_none, and the parser skips the line without an
    // error.
    if (r.type != tm_addressrange) return prr_none;
    out.start = r.value.adrr.elemente[0].offset;
    out.start_class = r.value.adrr.elemente[0].mode;
    out.end = r.value.adrr.elemente[1].offset;
    out.end_class = r.value.adrr.elemente[1].mode;
    // Ends without a class take the program class of the CPU's mode.
    if (out.start_class == 0) out.start_class = class_p;
    // Must follow the default for the start, so that an end without a class gets the start's final
    // one.
    if (out.end_class == 0) out.end_class = out.start_class;
    return prr_range;
}

uint32_t system_space(void* context, uint32_t offset, uint32_t access_class) {
    perf_state& p = *static_cast<perf_state*>(context);
    return p.symbols ? canonical_symbol_space(*p.symbols, offset, access_class) : access_class;
}

}  // namespace

// Cuts at a comment or the line end, then trims blanks: "main ; entry" gives "main". The parser
// hands this text to the resolver, so the limit of perf_name_max applies to what is resolved as
// well as to what is shown.
std::string perf_program_label(const std::string& line, size_t from) {
    size_t end = from;
    while (end < line.size() && line[end] != '\n' && !comment_at(line, end)) ++end;
    while (end > from && blank(line[end - 1])) --end;
    std::string label = line.substr(from, end - from);
    if (label.size() > perf_name_max) label.resize(perf_name_max);
    return label;
}

// Stops at the first error, with `out` holding the ranges found before it. The error's offset
// points into the whole text, at the first character of the line that is not blank.
bool perf_program_parse(const std::string& text, const perf_resolver& resolver, bool mmuspaces,
                        std::vector<perf_program_range>& out, perf_program_error& error) {
    out.clear();
    error = perf_program_error{};
    size_t at = 0;
    int line = 1;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        const std::string l = text.substr(at, eol - at);
        const size_t line_start = at;
        at = eol + 1;
        const int number = line++;
        size_t i = 0;
        while (i < l.size() && blank(l[i])) ++i;
        if (i == l.size()) continue;
        if (out.size() >= perf_program_max_ranges) {
            error.key = "##PERF_OVFL";
            error.line = number;
            error.offset = line_start + i;
            return false;
        }
        if (comment_at(l, i)) continue;
        perf_program_range r;
        r.line = number;
        r.label = perf_program_label(l, i);
        std::string key;
        const perf_resolve_result kind =
            resolver.resolve ? resolver.resolve(resolver.context, r.label, r, key) : prr_none;
        if (kind == prr_error) {
            error.key = key;
            error.params[0] = r.label;
            error.line = number;
            error.offset = line_start + i;
            return false;
        }
        if (kind != prr_range) continue;
        // Classes are brought to their canonical form before the overlap test, which compares them
        // for equality.
        if (mmuspaces && resolver.space_of) {
            r.start_class = resolver.space_of(resolver.context, r.start, r.start_class);
            r.end_class = resolver.space_of(resolver.context, r.end, r.end_class);
        }
        for (const perf_program_range& o : out) {
            if (mmuspaces && o.start_class != r.start_class) continue;
            // Both ends belong to the range, so 0x100 to 0x1FF overlaps one that starts at 0x1FF
            // but not one that starts at 0x200. With mmuspaces the same addresses may appear again
            // under another class.
            if (r.start <= o.end && r.end >= o.start) {
                error.key = "##PERF_OVL_AR";
                error.params[0] = r.label;
                // The second parameter names the line of the earlier range, padded to three
                // places, while error.line is that of the later one.
                error.params[1] = line3(o.line);
                error.line = number;
                error.offset = line_start + i;
                return false;
            }
        }
        out.push_back(std::move(r));
    }
    return true;
}

std::string perf_program_to_text(const perf_state& p) {
    std::string text;
    const perf_table& t = p.table;
    for (uint32_t pos = 0; pos < t.count; ++pos) {
        const uint32_t i = t.order[pos];
        const perf_entry& e = t.entries[i];
        // Entry 0 holds no range of its own, and entries without a class are left out as well. The
        // others follow in display order, by path where they have one.
        if (i == 0 || e.start_class == 0) continue;
        text += (e.path.empty() ? e.name : e.path) + "\n";
    }
    return text;
}

void perf_program_compile(perf_state& p, const std::string& text, const std::string& name) {
    const perf_resolver resolver{system_resolve, system_space, &p};
    std::vector<perf_program_range> ranges;
    perf_program_error error;
    if (!perf_program_parse(text, resolver, p.settings.mmuspaces != 0, ranges, error)) {
        msg_set_param(0, error.params[0]);
        msg_set_param(1, error.params[1]);
        if (error.line) prog_note_line(error.line);
        raise_message(error.key.c_str());
    }
    if (p.has_table) p.table.program_name.clear();
    perf_setup(p, pm_program, p.settings.method);
    perf_table& t = p.table;
    for (const perf_program_range& r : ranges) {
        // If the table cannot grow, the remaining ranges are dropped and the program goes on with
        // those defined so far.
        if (t.count >= t.capacity && !perf_table_grow(p, t.count + 1)) break;
        // The entry is defined and put in the display order at index count before the count is
        // raised to include it.
        perf_entry_define(p, t.count, r.start, r.start_class, r.end, r.end_class, r.label, "");
        t.order[t.count] = t.count;
        ++t.count;
    }
    perf_commit(p);
    p.program_text = text;
    p.program_kept = true;
    t.program_name = name.size() > 511 ? name.substr(0, 511) : name;
    perf_counters_reset(p);
}

void perf_program_recompile(perf_state& p) {
    if (!p.has_table || p.table.program_name.empty() || !p.program_kept) return;
    // Copies are needed because perf_program_compile takes references and clears the table's
    // program_name before it reads the name it was given.
    const std::string name = p.table.program_name;
    const std::string text = p.program_text;
    p.table.program_name.clear();
    perf_program_compile(p, text, name);
}

void perf_program_text_free(perf_state& p) {
    p.program_text.clear();
    // With this flag off, perf_program_recompile does nothing until a program is compiled again.
    p.program_kept = false;
}

}  // namespace ksx
