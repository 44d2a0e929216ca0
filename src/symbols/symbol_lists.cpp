/*
 * Builds the rows of the symbol database's lists and shows them in windows or as plain text. A
 * kind selects the count, header and row builders, whose text holds columns split by one separator
 * character; the window's draw turns it into coloured cells, the text writer into bars. A command
 * parses its arguments and opens a window, whose state hangs in a pointer slot of the window
 * record until the close handler frees it. The refresh compares change counters, and the event
 * handler moves the selection and turns a double click into a command line.
 */
#include "symbols/symbol_lists.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <new>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "debug/address_menu.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "screen/local_menu.h"
#include "screen/window_marks.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/frame_rules.h"
#include "symbols/function_frame.h"
#include "symbols/keyword_table.h"
#include "files/file_layer.h"
#include "symbols/source_cache.h"
#include "symbols/source_path.h"
#include "symbols/source_search.h"
#include "symbols/symbol_browser.h"
#include "symbols/symbol_windows.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symtext.h"

namespace ksx {
namespace {

// The value lies below 32, so put_columns draws it as a glyph cell and not as a character.
constexpr char truncation_mark = char(29);
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_fixed = 0xC400;
constexpr window_cell attr_header = 0xC800;
constexpr window_cell attr_header_separator = 0xCC00;
constexpr window_cell attr_separator = 0x7E00;
constexpr window_cell attr_cursor = 0x0100;

// Must equal the number of labels in state_labels and of indexes state_value answers: the counts
// at 0 to 14, then the settings at 15 to 21.
constexpr int state_lines = 22;
// Both the row count of the builtin list and the bound for indexing a program's base_types.
constexpr int builtin_lines = 17;

// Splits columns inside a row's text. The builders insert it raw; put_columns and symbol_list_text
// find it again, so a name that held this character would start a new column.
const char sep = list_separator;

std::string hex8(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "%08X", v);
    return t;
}
std::string decimal(long long v) { return std::to_string(v); }
// Pads on the left and does not cut: "123" at width 5 gives two blanks and "123", while a longer
// text comes back whole and pushes later columns to the right.
std::string right(const std::string& t, int width) {
    return int(t.size()) >= width ? t : std::string(size_t(width) - t.size(), ' ') + t;
}

address_value std_address(uint32_t offset, uint32_t cls) {
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = offset;
    a.mode = cls;
    return a;
}

// A negative length from the formatter is clamped to 0, which gives an empty text and not a huge
// size_t.
std::string address_column(symdb_state& st, uint32_t offset, uint32_t cls) {
    address_settings as = symbol_list_address_settings(st);
    char t[address_text_max + 1] = {};
    const int n = format_address_column(as, t, std_address(offset, cls));
    return std::string(t, size_t(std::max(n, 0)));
}

// A range in the range column form; the start alone when it is empty.
std::string range_column(symdb_state& st, uint32_t start, uint32_t end, uint32_t cls) {
    address_settings as = symbol_list_address_settings(st);
    // Ranges are inclusive, so a start one above the end means empty: 0x1000 with 0xFFF shows
    // 0x1000 alone, padded to the width a full range would take so that the column stays aligned.
    if (start == end + 1) return right(address_column(st, start, cls), as.range_column_width);
    char t[address_text_max + 1] = {};
    const int n = format_address_range_column(as, t, std_address(start, cls), std_address(end, cls));
    return std::string(t, size_t(std::max(n, 0)));
}

std::string register_location(symdb_state& st, uint32_t word) {
    char t[symtext_register_location_max] = {};
    return std::string(t, size_t(std::max(format_register_location(st, t, word), 0)));
}

// The text is formatted into a scratch buffer with room beyond the longest path; a result of zero
// or less gives an empty string.
std::string symbol_path(symdb_state& st, const symdb_header* s) {
    std::vector<char> out(symtext_path_size + 64, 0);
    const int n = format_symbol_path(st, out.data(), s);
    return n > 0 ? std::string(out.data(), size_t(n)) : std::string();
}

// The length comes from the record, so the name needs no terminating zero. A null name gives an
// empty string.
std::string name_of(const char* name, uint16_t length) { return name ? std::string(name, length) : std::string(); }

// Prefers the demangled name and falls back to the raw one when the demangler writes nothing. A
// null or unnamed type gives an empty string, which leaves the name column blank.
std::string type_name(symdb_state& st, const symdb_type* t) {
    if (!t || !t->name) return {};
    std::vector<char> out(symtext_path_size + 64, 0);
    const int n = copy_name_demangled(st, out.data(), t->name, t->name_length);
    return n > 0 ? std::string(out.data(), size_t(n)) : name_of(t->name, t->name_length);
}

// Bounds-checked access to a table. A negative index or one at or past the count gives null; the
// row builders use this to leave a row empty, and to_next_range to notice the last record.
template <class R>
R* entry(const symtab_table& t, int i) {
    return i >= 0 && uint32_t(i) < t.count ? t.at<R>(uint32_t(i)) : nullptr;
}

// The program class of records without one.
uint32_t program_class(symdb_state& st) { return st.services.default_program_class(); }

// With address spaces kept (level 1 and up) the line record's own key counts. Below that the class
// comes from the line's file, or from the program's default when the line has no file.
uint32_t line_class(symdb_state& st, const symdb_line& l) {
    if (st.space.level >= 1) return l.space_key;
    if (l.file) return l.file->access_class;
    return program_class(st);
}

std::string line_text(symdb_state& st, const symdb_line& l) {
    std::string t = l.file ? symbol_path(st, l.file) : std::string();
    const bool columns = st.space.level >= 1;
    t += "\\" + decimal(l.line);
    if (columns && l.column_start != -1) t += "\\" + decimal(uint16_t(l.column_start));
    t += "--" + decimal(l.column);
    if (columns && l.column_end != -1) t += "\\" + decimal(uint16_t(l.column_end));
    return t;
}

// The module whose loaded file and sources describe a module line: its
// group head when it has one.
const symdb_module* group_head(const symdb_module* m) { return m->owner ? m->owner : m; }

// Scans the source table from the front and takes the first record whose parent is this scope, so
// when several sources share a scope the table's order decides. Returns null when none matches.
const symdb_source_file* source_of(symdb_state& st, const symdb_header* scope) {
    for (uint32_t i = 0; i < st.tables.sources.count; ++i) {
        const auto* f = st.tables.sources.at<symdb_source_file>(i);
        if (f->parent == scope) return f;
    }
    return nullptr;
}

// The module holds an index, not a pointer. An index outside the file list, or a list that is not
// allocated, gives null and leaves the caller's columns blank.
const symdb_loaded_file* loaded_file_of(symdb_state& st, const symdb_module* m) {
    if (!st.files.entries || m->loaded_file >= st.files.count) return nullptr;
    return &st.files.entries[m->loaded_file];
}

// An unset range is stored as start 0xFFFFFFFF together with end 0. Both must match: a record that
// starts at 0xFFFFFFFF with another end still counts as set.
bool range_set(const symdb_header& h) { return h.start != 0xFFFFFFFFu || h.end != 0; }

// Gives the module's own size and, when other members of its group have ranges, the group's total.
// A module at 0x1000--0x10FF grouped with one at 0x2000--0x207F shows "256. of 384.". The sums are
// 64 bits wide because the inclusive size of 0--0xFFFFFFFF does not fit in 32. An unset range
// gives an empty text.
std::string module_size_text(symdb_state& st, const symdb_module& m) {
    if (!range_set(m)) return {};
    const uint64_t own = uint64_t(m.end) - m.start + 1;
    const symdb_module* head = group_head(&m);
    uint64_t sum = 0;
    bool grouped = false;
    for (uint32_t i = 0; i < st.tables.modules.count; ++i) {
        const auto* o = st.tables.modules.at<symdb_module>(i);
        if ((o == head || o->owner == head) && (o->kind == symk_module || o->kind == symk_inc_module) &&
            range_set(*o)) {
            sum += uint64_t(o->end) - o->start + 1;
            // Set when a module other than this one added to the sum, so that a module on its own
            // shows no total.
            if (o != &m) grouped = true;
        }
    }
    std::string t = right(decimal((long long)own), 10) + ".";
    if (grouped && sum != own) t += " of " + decimal((long long)sum) + ".";
    return t;
}

// The range of a record that runs to the next record's start.
template <class R>
std::string to_next_range(symdb_state& st, const symtab_table& t, int i, uint32_t cls, bool last_to_end) {
    // The index must be valid, as the record is read without a null check; the callers test the
    // same entry first.
    const R* r = entry<R>(t, i);
    const R* next = entry<R>(t, i + 1);
    // Start from an empty range, which range_column shows as the start alone. That stays so for
    // the last record unless last_to_end is set. With a next record at 0x1010, a record at 0x1000
    // covers 0x1000--0x100F.
    uint32_t end = r->address - 1;
    if (next) end = next->address - 1;
    else if (last_to_end) end = 0xFFFFFFFFu;
    return range_column(st, r->address, end, cls);
}

std::string module_line(symdb_state& st, const symdb_module& m) {
    const int pw = st.settings.path_width, nw = st.settings.name_width;
    // The source, the compiler and the producer are looked up at the group head, so the members of
    // a group show the same values; the path and the size are the module's own.
    const symdb_module* head = group_head(&m);
    std::string t = list_fit_left(symbol_path(st, &m), pw) + sep;
    const symdb_source_file* f = source_of(st, head);
    t += list_fit(f ? name_of(f->name, f->name_length) : std::string(), nw) + sep;
    const symdb_loaded_file* lf = loaded_file_of(st, head);
    t += list_fit(lf ? std::string(lf->name) : std::string(), 10) + sep;
    t += list_fit(lf ? std::string(lf->name2) : std::string(), 20) + sep;
    t += module_size_text(st, m);
    return t;
}

// The counts stand centred in fields of 10 without separators, in the order of the header's
// titles. The line feed before the directory matches the one in the header; in the window
// put_columns draws it as a glyph, so the row stays on one line.
std::string program_line(const symdb_program& p) {
    std::string t = list_fit(name_of(p.name, p.name_length), 20) + sep + list_fit(p.format_name, 10) + sep;
    for (uint32_t n : {p.globals.count, p.functions.count, p.locals.count, p.modules.count, p.types.count,
                       p.sources.count, p.lines.count, p.sections.count, p.stacks.count, p.attributes.count})
        t += list_centre(decimal(n), 10);
    t += " " + hex8(p.driver_value) + " ";
    t += p.file_text ? std::string(p.file_text) : std::string();
    t += " \n ";
    t += p.directory ? std::string(p.directory) : std::string();
    return t;
}

// The low byte of loader[0] gives both flag columns. A value of 0x25 has bits 1, 4 and 0x20 set
// and shows as "R-X" and "L-". The physical range follows when its class is nonzero and the range
// is not the unset pair 0xFFFFFFFF and 0.
std::string section_line(symdb_state& st, const symdb_section& s) {
    std::string t = list_fit_left(symbol_path(st, &s), st.settings.path_width) + sep;
    const uint8_t f = uint8_t(s.loader[0]);
    t += std::string(f & 1 ? "R" : "-") + (f & 2 ? "W" : "-") + (f & 4 ? "X" : "-") + sep;
    t += std::string(f & 0x20 ? "L" : "-") + (f & 0x10 ? "0" : "-") + "  " + sep;
    // loader[1], [2], [3]: physical start, end and class.
    if (s.loader[3] && !(s.loader[1] == 0xFFFFFFFFu && s.loader[2] == 0))
        t += range_column(st, s.loader[1], s.loader[2], s.loader[3]);
    return t;
}

// A negative value means that no offset is recorded and leaves the column blank.
std::string stack_line(const symdb_stack_record& r) { return r.value < 0 ? std::string() : hex8(uint32_t(r.value)); }

// The registers the rules text leaves out: the stack pointer, the program
// counter, XSP and any register the name table calls "RES".
bool rule_shown(uint32_t reg) { return reg != 32 && reg != 33 && reg != 39; }

}  // namespace

// Built anew on each call from the database's space mode, so column widths taken from it follow
// that mode. The lists take both their widths and their address texts from here, which keeps the
// two in step.
address_settings symbol_list_address_settings(const symdb_state& st) {
    address_settings as{};
    address_space_mode_set(as, st.space.mode);
    return as;
}

// The width includes one cell for the separator after the address column, so users subtract 1 for
// the text itself. Zero means that the list has no such column.
int symbol_list_fixed_width(const symdb_state& st, int kind) {
    switch (kind) {
        case slk_source:
        case slk_import:
        case slk_macro:
        case slk_type:
        case slk_builtin:
        case slk_colordef: return 0;
        case slk_state: return 10;
        default: return symbol_list_address_settings(st).range_column_width + 1;
    }
}

// Returns exactly `width` characters, except that a short text stays short when `pad` is off. A
// longer text loses its end: at width 5 its first four characters and the truncation mark remain.
// A width of zero or less gives an empty string.
std::string list_fit(const std::string& text, int width, bool pad) {
    if (width <= 0) return {};
    std::string t = text;
    if (int(t.size()) > width) {
        t.resize(size_t(width));
        t.back() = truncation_mark;
    } else if (pad) {
        t.resize(size_t(width), ' ');
    }
    return t;
}

// Cuts at the front, because the end of a path tells more than its beginning. "\prog\module" at
// width 7 becomes the mark followed by "module". The result is `width` characters long, or empty
// for a width of zero or less.
std::string list_fit_left(const std::string& text, int width) {
    if (width <= 0) return {};
    if (int(text.size()) <= width) return text + std::string(size_t(width) - text.size(), ' ');
    return std::string(1, truncation_mark) + text.substr(text.size() - size_t(width - 1));
}

// An odd blank goes to the right: "42" at width 5 gets one blank before and two after. A text as
// wide as the field or wider is returned uncut.
std::string list_centre(const std::string& text, int width) {
    if (int(text.size()) >= width) return text;
    const size_t left = (size_t(width) - text.size()) / 2;
    return std::string(left, ' ') + text + std::string(size_t(width) - text.size() - left, ' ');
}

// The record's flags decide what start, end and access_class mean. For a register symbol in full
// form start is a register word; for a memory symbol the three give an address range; for a based
// symbol access_class is the base register word, and start and end are offsets from it.
std::string record_address_column(symdb_state& st, const symdb_header& s, int width) {
    const auto& sym = static_cast<const symdb_symbol&>(s);
    const bool full = s.form >= symform_full;
    if ((s.flags & symf_register) && full) return list_centre(register_location(st, s.start), width);
    if ((s.flags & symf_memory) || !(s.flags & symf_based)) {
        // The unset pair must be caught before the range is formatted, or it would be printed as
        // if it were an address range.
        if (s.start == 0xFFFFFFFFu && s.end == 0) return list_centre("none", width);
        if (s.start == s.end + 1) return right(address_column(st, s.start, s.access_class), width);
        return right(range_column(st, s.start, s.end, s.access_class), width);
    }
    // Frame-relative: the base register, then the offset range.
    const std::string base = register_location(st, s.access_class) + "+";
    auto offsets = [&](int digits) {
        char t[48];
        std::snprintf(t, sizeof t, "%0*X--%0*X", digits, s.start, digits, s.end);
        return std::string(t);
    };
    (void)sym;
    // Two offsets of 8 digits with "--" take 18 characters, and one more is kept free. With a base
    // text of 4 characters that needs a width of 23; at 22 the offsets drop to 4 digits. The digit
    // count is a minimum, so an offset above 0xFFFF still prints in full.
    const std::string text = base + offsets(width - int(base.size()) - 19 < 0 ? 4 : 8);
    return right(text, width);
}

// Values without a name give an empty text, so the row still appears with its range but without an
// info text.
std::string attribute_text(uint32_t value) {
    switch (value) {
        case 1: return "FLE";
        case 2: return "VLE";
        case 4: return "DATA";
        case 0x4A415641u: return "JAVA";
        default: return {};
    }
}

std::string frame_rules_text(const symdb_state& st, const frame_rule_set& r) {
    // The register formatter takes a non-const database, hence the cast; this function itself
    // changes nothing in it.
    auto& db = const_cast<symdb_state&>(st);
    // Offsets print as raw 32-bit words, so a CFA offset of -8 reads "+FFFFFFF8".
    std::string t = "RET:" + register_location(db, r.return_register) + " CFA:" +
                    register_location(db, r.cfa_register) + "+" + hex8(uint32_t(r.cfa_offset));
    if (r.sp_adjust != 0) t += " SP:+" + hex8(uint32_t(r.sp_adjust));
    // Walks the rules by register number and leaves out registers without a rule, then those
    // hidden by number, then the one hidden by name. The name test comes last because it needs the
    // formatted text.
    for (uint32_t reg = 0; reg < 256; ++reg) {
        const int32_t rule = r.rules[reg];
        if (rule == frame_rule_none || !rule_shown(reg)) continue;
        const std::string name = register_location(db, reg);
        if (name == "RES") continue;
        t += " " + name + ":";
        // The special values are compared first; what remains below frame_rule_register is an
        // offset from the CFA, and what lies at or above it is a register number after subtracting
        // that base. Testing the range first could print a special value as an offset or a
        // register.
        if (rule == frame_rule_used) t += "used";
        else if (rule == frame_rule_unchanged) t += "-";
        else if (rule < frame_rule_register) t += "CFA+" + hex8(uint32_t(rule));
        else t += register_location(db, uint32_t(rule - frame_rule_register));
    }
    return t;
}

// A position outside the table, a record without data and data that begins with zero all give an
// empty text. Otherwise the rules are worked out for this position into a fresh set and then
// written.
std::string frame_record_text(symdb_state& st, int32_t position) {
    const auto* r = entry<symdb_frame_record>(st.tables.frames, position);
    if (!r || !r->data || !r->data[0]) return {};
    frame_rule_set rules{};
    frame_rules_at_position(st, position, rules);
    return frame_rules_text(st, rules);
}

std::string frame_info_text(symdb_state& st, const function_frame& f) {
    const uint32_t flags = f.words[ffw_flags];
    std::string t;
    // The star marks a frame whose flag word lacks bit 0x4000.
    if (!(flags & 0x4000)) t += "* ";
    static constexpr struct {
        uint32_t bit;
        const char* text;
    } flag_texts[] = {{0x80, "GNU "},      {0x100, "MSVC "},  {0x200, "EABI "},     {0x400, "NOLRPUSH "},
                      {0x800, "GHILLS "}, {0x1000, "GAIO "}, {0x2000, "interrupt "}};
    for (const auto& ft : flag_texts)
        if (flags & ft.bit) t += ft.text;
    // Bit n of the mask stands for register n. A mask of 0x4010 lists registers 4 and 14,
    // separated by a comma; an empty mask gives "[]".
    auto set_text = [&](uint32_t mask) {
        std::string s = "[";
        bool first = true;
        for (uint32_t r = 0; r < 32; ++r) {
            if (!(mask & (1u << r))) continue;
            if (!first) s += ",";
            s += register_location(st, r);
            first = false;
        }
        return s + "]";
    };
    t += "size: " + decimal(f.words[ffw_frame_size]) + ". push: " + set_text(f.words[ffw_saved_mask]) +
         " use: " + set_text(f.words[ffw_clear_mask]);
    return t;
}

// Lets code that draws on the screen write into a string instead. The global output state is
// copied, pointed at a local buffer for the time of the call and put back afterwards. The buffer
// holds 2048 bytes and its last one is held back from the writer.
std::string capture_output(const std::function<void()>& draw) {
    win_output_state saved = output();
    std::vector<char> buffer(2048, 0);
    win_select_text_buffer(buffer.data(), int(buffer.size()) - 1);
    out_position(0, 0);
    out_attribute(0);
    draw();
    // The column reached is the length of the text. It must be read before the saved state
    // returns, since that overwrites it.
    const int n = std::min(output().column, int(buffer.size()) - 1);
    // The output state refers to the local buffer, so it has to be restored before the function
    // returns and the buffer is gone.
    output() = saved;
    std::string t(buffer.data(), size_t(std::max(n, 0)));
    // Positions the drawing skipped still hold zero bytes; as blanks they keep the spacing and do
    // not end the text early.
    std::replace(t.begin(), t.end(), '\0', ' ');
    return t;
}

// The type is described by the same service that draws it on the screen, with the output captured.
// Blanks at both ends are trimmed so that the definition starts right at its column. A null type
// gives an empty text.
std::string type_definition_text(symdb_state& st, symdb_type* type) {
    if (!type) return {};
    std::string t = capture_output([&] { st.services.put_type_description(type); });
    while (!t.empty() && t.back() == ' ') t.pop_back();
    size_t lead = 0;
    while (lead < t.size() && t[lead] == ' ') ++lead;
    return t.substr(lead);
}

// --- the lists ----------------------------------------------------------------------

int symbol_list_count(symbol_list_window& w) {
    symdb_state& st = *w.st;
    const symdb_tables& t = st.tables;
    switch (w.kind) {
        case slk_static:
        case slk_local:
        case slk_function:
        case slk_tree: return symbol_table_count(w);
        case slk_program: return int(st.programs.count);
        case slk_module: return int(t.modules.count);
        case slk_source: return int(t.sources.count);
        case slk_line: return int(t.lines.count);
        case slk_section: return int(t.sections.count);
        case slk_map: return int(t.maps.count);
        case slk_stack: return int(t.stacks.count);
        case slk_frame: return int(t.frames.count);
        case slk_attribute: return int(t.attribute.count);
        case slk_import: return int(t.imports.count);
        case slk_macro: return int(t.macros.count);
        // Without `unnamed` the list stops after the first named_types records, which relies on
        // the named types standing at the front of the table. The minimum keeps the count inside
        // the table.
        case slk_type: return int(w.unnamed ? t.types.count : std::min(t.named_types, t.types.count));
        case slk_builtin: return builtin_lines;
        // The keywords form a linked list without a stored count, so they are counted by walking
        // it.
        case slk_colordef: {
            int n = 0;
            for (const keyword_entry* k = st.keywords.first; k; k = k->next) ++n;
            return n;
        }
        case slk_state: return state_lines;
        default: return 0;
    }
}

// The titles are fitted to the same widths as the cells in symbol_list_row_at and its line
// builders, for example 40, 40, 12 and 9 for sources. A width changed in one place must change in
// the other, or the titles drift off their columns.
std::string symbol_list_header(symbol_list_window& w) {
    const symdb_state& st = *w.st;
    const std::string s(1, sep);
    const int pw = st.settings.path_width, nw = st.settings.name_width;
    switch (w.kind) {
        case slk_static:
        case slk_local:
        case slk_function:
        case slk_tree: return symbol_table_header(w);
        case slk_program:
            return "program             format      statics  functions  locals    modules    types    sources    lines"
                   "   sections   stacks    attribute  task   command \n sourcepath";
        case slk_module:
            return list_fit("path\\module", pw) + s + list_fit("source", nw) + s + list_fit("compiler", 10) + s +
                   list_fit("producer", 20) + s + "size";
        case slk_source:
            return list_fit("modul\\source", 40) + s + list_fit("file", 40) + s + list_fit("size", 12) + s +
                   list_fit("time", 9) + s + "state";
        case slk_line: return list_fit("source\\line", 40) + s + "offset    ";
        case slk_section:
            return list_fit("path\\section", pw) + s + "acc" + s + "init" + s + "physical";
        case slk_map: return "load order";
        case slk_stack: return "offset";
        case slk_frame: return "rules";
        case slk_attribute: return "info";
        case slk_import: return "import";
        case slk_macro: return list_fit("macro", 25) + s + "contents";
        case slk_type:
        case slk_builtin: return list_fit("type", nw) + s + "info";
        case slk_colordef: return list_fit("keyword", 25) + s + "class";
        default: return {};
    }
}

namespace {

// Gives the linked keywords an index. A row request builds the vector anew, so the work per row
// grows with the number of keywords.
std::vector<const keyword_entry*> keywords_in_order(const symdb_state& st) {
    std::vector<const keyword_entry*> out;
    for (const keyword_entry* k = st.keywords.first; k; k = k->next) out.push_back(k);
    return out;
}

// The order is shared with state_value: a label's position is the index under which its value is
// asked for.
const char* const state_labels[state_lines] = {
    "statics  ", "functions", "locals   ", "modules  ", "types    ", "macros   ", "sources  ", "lines    ",
    "stacks   ", "frames   ", "attribute", "maps     ", "sections ", "programs ", "compilers", "prefix   ",
    "postfix  ", "case     ", "strip    ", "frame    ", "static   ", "x-stack  ",
};

// The second character is looked at only when the first is set. With '_' and '.' the result is
// four blanks and "'_' '.'"; with no first character it is empty.
std::string fix_text(char first, char second) {
    if (!first) return {};
    std::string t = std::string("    '") + first + "'";
    if (second) t += std::string(" '") + second + "'";
    return t;
}

std::string state_value(symdb_state& st, int i) {
    const symdb_tables& t = st.tables;
    // Keep these 15 counts in the order of the first 15 labels, because the row index selects
    // both.
    const uint32_t counts[] = {t.statics.count, t.functions.count, t.locals.count, t.modules.count, t.types.count,
                               t.macros.count,  t.sources.count,   t.lines.count,  t.stacks.count,  t.frames.count,
                               t.attribute.count, t.maps.count,    t.sections.count, st.programs.count,
                               st.files.count};
    if (i < 15) return list_centre(decimal(counts[i]), 10);
    switch (i) {
        case 15: return fix_text(st.settings.prefix, st.settings.prefix2);
        case 16: return fix_text(st.settings.postfix, 0);
        case 17: return st.settings.case_sensitive ? "    ON" : "    OFF";
        case 18: return st.settings.strip ? "    " + decimal(st.settings.strip) : std::string();
        // A register number below zero means that no frame pointer is set and leaves the value
        // blank; the static base in the next case follows the same rule.
        case 19: return st.pointers.frame >= 0 ? "    " + register_location(st, uint32_t(st.pointers.frame)) : "";
        case 20:
            return st.pointers.static_base >= 0 ? "    " + register_location(st, uint32_t(st.pointers.static_base))
                                                : "";
        case 21:
            // -1 stands for no setting and shows nothing, 1 selects the first text, and any other
            // value the second.
            if (st.program_settings.xstack == -1) return {};
            return st.program_settings.xstack == 1 ? "GREENHILLS" : "  SYMBOLS";
        default: return {};
    }
}

}  // namespace

// Builds one row from the current tables, with nothing kept between calls. An index outside the
// list gives an empty row whose record stays unset. The record of a filled row points into the
// database and is no copy, so it must not be kept across a change of the tables.
symbol_list_row symbol_list_row_at(symbol_list_window& w, int i) {
    symdb_state& st = *w.st;
    const symdb_tables& t = st.tables;
    // Width of the address text without its separator. For the kinds without an address column it
    // becomes -1, and their cases do not use it.
    const int fw = symbol_list_fixed_width(st, w.kind) - 1;
    const std::string s(1, sep);
    symbol_list_row row;
    switch (w.kind) {
        case slk_static:
        case slk_local:
        case slk_function:
        case slk_tree: return symbol_table_row(w, i);
        case slk_program: {
            if (i < 0 || uint32_t(i) >= st.programs.count || !st.programs.items[i]) break;
            const symdb_program& p = *st.programs.items[i];
            row.fixed = record_address_column(st, p, fw);
            row.text = program_line(p);
            row.record = &p;
            break;
        }
        case slk_module:
            if (const auto* m = entry<symdb_module>(t.modules, i)) {
                row.fixed = record_address_column(st, *m, fw);
                row.text = module_line(st, *m);
                row.record = m;
            }
            break;
        case slk_source:
            if (const auto* f = entry<symdb_source_file>(t.sources, i)) {
                row.text = list_fit_left(f->parent ? symbol_path(st, f->parent) : std::string(), 40) + s;
                row.text += list_fit(name_of(f->name, f->name_length), 40) + s;
                // The size and time of the file found when its text was read.
                if (f->cache_state[0] >= 0 && source_file_length(f)) {
                    char time[16];
                    std::snprintf(time, sizeof time, "%08X", source_file_time(f));
                    row.text += right(decimal(source_file_length(f)) + ".", 12) + s + right(time, 9) + s;
                } else {
                    row.text += std::string(12, ' ') + s + std::string(9, ' ') + s;
                }
                // -1 is a text not read yet and shows blank, -2 one that could not be read, and
                // other values count as loaded. The texts have equal length.
                const int32_t state = f->cache_state[0];
                row.text += state == -1 ? "        " : state == -2 ? "error   " : "loaded  ";
                row.record = f;
            }
            break;
        case slk_line:
            if (const auto* l = entry<symdb_line>(t.lines, i)) {
                row.fixed = right(range_column(st, l->start, l->end, line_class(st, *l)), fw);
                row.text = list_fit(line_text(st, *l), 40) + s;
                // A deferred file comes first, as its line records are still preliminary.
                // Otherwise nothing shows while the text is unread (-1); after that the column
                // tells whether the file failed (-2), the line has no place in the text (offset
                // -1), or gives the offset. The texts are 10 characters wide, like the header's
                // title.
                if (l->file && l->file->deferred) row.text += "   prelim.";
                else if (l->file && l->file->cache_state[0] != -1) {
                    if (l->file->cache_state[0] == -2) row.text += "      n.f.";
                    else if (l->cache_offset == -1) row.text += "      n.d.";
                    else row.text += right(decimal(l->cache_offset), 10);
                }
                row.record = l;
            }
            break;
        case slk_section:
            if (const auto* sec = entry<symdb_section>(t.sections, i)) {
                row.fixed = record_address_column(st, *sec, fw);
                row.text = section_line(st, *sec);
                row.record = sec;
            }
            break;
        case slk_map:
            if (const auto* m = entry<symdb_load_range>(t.maps, i)) {
                row.fixed = right(range_column(st, m->start, m->end, m->space), fw);
                // A sequence of zero means that no load order was recorded for the range.
                row.text = m->sequence ? list_centre(decimal(m->sequence), 10) : "incomplete, use /MAP";
                row.record = m;
            }
            break;
        case slk_stack:
            if (const auto* r = entry<symdb_stack_record>(t.stacks, i)) {
                // The record's own class is used from level 1 on; below that the program's default
                // class stands in for it. Attribute records follow the same rule, while frame
                // records use their own class at any level.
                const uint32_t cls = st.space.level >= 1 ? r->access_class : program_class(st);
                row.fixed = right(to_next_range<symdb_stack_record>(st, t.stacks, i, cls, false), fw);
                row.text = stack_line(*r);
                row.record = r;
            }
            break;
        case slk_frame:
            if (const auto* r = entry<symdb_frame_record>(t.frames, i)) {
                row.fixed = right(to_next_range<symdb_frame_record>(st, t.frames, i, r->access_class, false), fw);
                row.text = frame_record_text(st, i);
                row.record = r;
            }
            break;
        case slk_attribute:
            if (const auto* r = entry<symdb_attribute_record>(t.attribute, i)) {
                const uint32_t cls = st.space.level >= 1 ? r->access_class : program_class(st);
                // The last attribute record applies up to 0xFFFFFFFF, hence the true. The stack
                // and frame lists pass false and show the start alone for their last record.
                row.fixed = right(to_next_range<symdb_attribute_record>(st, t.attribute, i, cls, true), fw);
                row.text = attribute_text(r->value);
                row.record = r;
            }
            break;
        case slk_import:
            if (const auto* r = entry<symdb_import_record>(t.imports, i)) {
                row.text = name_of(r->text, r->length);
                row.record = r;
            }
            break;
        case slk_macro:
            if (const auto* m = entry<symdb_macro>(t.macros, i)) {
                // A macro without a body shows an empty contents column, and a negative body
                // length is taken as zero.
                row.text = list_fit(name_of(m->name, m->name_length), 25) + s +
                           (m->body ? std::string(m->body, size_t(std::max(m->body_length, 0))) : std::string());
                row.record = m;
            }
            break;
        case slk_type:
            if (auto* ty = entry<symdb_type>(t.types, i)) {
                row.text = list_fit(type_name(st, ty), st.settings.name_width) + s + type_definition_text(st, ty);
                row.record = ty;
            }
            break;
        case slk_builtin: {
            // The base types come from the first program. A missing program or an unset slot
            // leaves the row empty, though the list still counts 17 lines.
            symdb_program* p = st.programs.count ? st.programs.items[0] : nullptr;
            symdb_type* ty = p && i >= 0 && i < builtin_lines ? p->base_types[i] : nullptr;
            if (ty) {
                row.text = list_fit(type_name(st, ty), st.settings.name_width) + s + type_definition_text(st, ty);
                row.record = ty;
            }
            break;
        }
        case slk_colordef: {
            const std::vector<const keyword_entry*> k = keywords_in_order(st);
            if (i >= 0 && size_t(i) < k.size()) {
                row.text = list_fit(std::string(k[size_t(i)]->name, size_t(k[size_t(i)]->length)), 25) + s +
                           decimal(k[size_t(i)]->value);
                row.record = k[size_t(i)];
            }
            break;
        }
        case slk_state:
            if (i >= 0 && i < state_lines) {
                row.fixed = state_labels[i];
                row.text = state_value(st, i);
            }
            break;
        default: break;
    }
    return row;
}

// Finds the first record, in table order, that starts at or after the address. With records at
// 0x1000 and 0x1010 the address 0x1004 gives row 1, not the row that covers it. When no record
// qualifies the result is the table's count, so callers must compare before using it as a row.
// Kinds without an address search give 0.
int symbol_list_first_line(symdb_state& st, int kind, const address_value& a) {
    const symdb_tables& t = st.tables;
    // The class takes part in the search of modules and lines only while the database keeps spaces
    // apart; otherwise the offset alone decides. Modules compare the whole class, lines just its
    // low 16 bits, which is what their key is matched against.
    const bool spaces = symdb_spaces_kept(st);
    auto first_not_below = [&](const symtab_table& table, auto start_of, auto matches) {
        for (uint32_t i = 0; i < table.count; ++i)
            if (start_of(i) >= a.offset && matches(i)) return int(i);
        return int(table.count);
    };
    auto any = [](uint32_t) { return true; };
    switch (kind) {
        case slk_static:
        case slk_local:
        case slk_function: return symbol_table_first_line(st, kind, a);
        case slk_module:
            return first_not_below(
                t.modules, [&](uint32_t i) { return t.modules.at<symdb_header>(i)->start; },
                [&](uint32_t i) { return !spaces || t.modules.at<symdb_header>(i)->access_class == a.mode; });
        case slk_line:
            return first_not_below(
                t.lines, [&](uint32_t i) { return t.lines.at<symdb_line>(i)->start; },
                [&](uint32_t i) { return !spaces || t.lines.at<symdb_line>(i)->space_key == (a.mode & 0xFFFF); });
        case slk_section:
            return first_not_below(t.sections, [&](uint32_t i) { return t.sections.at<symdb_header>(i)->start; }, any);
        case slk_map:
            return first_not_below(t.maps, [&](uint32_t i) { return t.maps.at<symdb_load_range>(i)->start; }, any);
        case slk_stack:
            return first_not_below(t.stacks, [&](uint32_t i) { return t.stacks.at<symdb_stack_record>(i)->address; },
                                   any);
        case slk_frame:
            return first_not_below(t.frames, [&](uint32_t i) { return t.frames.at<symdb_frame_record>(i)->address; },
                                   any);
        case slk_attribute:
            return first_not_below(
                t.attribute, [&](uint32_t i) { return t.attribute.at<symdb_attribute_record>(i)->address; }, any);
        default: return 0;
    }
}

namespace {

// The start and class of a line's record, for the selection and the
// double click; false when the line has no address.
bool row_address(symbol_list_window& w, int i, address_value& out) {
    symdb_state& st = *w.st;
    const symdb_tables& t = st.tables;
    switch (w.kind) {
        case slk_static:
        case slk_local:
        case slk_function:
        case slk_tree: {
            const symdb_header* h = symbol_table_record(w, i);
            // Register and frame-relative symbols keep a register word or an offset in start, so
            // without the memory flag there is no address to hand out.
            if (!h || !(h->flags & symf_memory)) return false;
            out = std_address(h->start, h->access_class);
            return true;
        }
        case slk_module:
        case slk_section:
            if (const auto* h = entry<symdb_header>(w.kind == slk_module ? t.modules : t.sections, i)) {
                out = std_address(h->start, h->access_class);
                return true;
            }
            return false;
        case slk_line:
            if (const auto* l = entry<symdb_line>(t.lines, i)) {
                out = std_address(l->start, line_class(st, *l));
                return true;
            }
            return false;
        case slk_map:
            if (const auto* m = entry<symdb_load_range>(t.maps, i)) {
                out = std_address(m->start, m->space);
                return true;
            }
            return false;
        case slk_stack:
            if (const auto* r = entry<symdb_stack_record>(t.stacks, i)) {
                out = std_address(r->address, st.space.level >= 1 ? r->access_class : program_class(st));
                return true;
            }
            return false;
        case slk_frame:
            if (const auto* r = entry<symdb_frame_record>(t.frames, i)) {
                out = std_address(r->address, r->access_class);
                return true;
            }
            return false;
        case slk_attribute:
            if (const auto* r = entry<symdb_attribute_record>(t.attribute, i)) {
                out = std_address(r->address, st.space.level >= 1 ? r->access_class : program_class(st));
                return true;
            }
            return false;
        default: return false;
    }
}

// The command line splits at blanks, so a path such as "my file.c" has to go in quotes to stay one
// argument.
std::string quoted_if_blank(const std::string& t) {
    return t.find(' ') == std::string::npos ? t : "\"" + t + "\"";
}

}  // namespace

// Returns the command a double click runs, without running it; symbol_list_event does that. An
// empty string means that the row has no action, either because the kind offers none or because
// the index or its address is not usable.
std::string symbol_list_double_click(symbol_list_window& w, int i) {
    symdb_state& st = *w.st;
    const symdb_tables& t = st.tables;
    address_value a{};
    switch (w.kind) {
        case slk_static:
        case slk_local:
        case slk_function:
        case slk_tree: {
            const symdb_header* h = symbol_table_record(w, i);
            return h ? symbol_view_command(st, *h, st.services.register_word(90) != 0) : std::string();
        }
        case slk_module:
            if (const auto* m = entry<symdb_header>(t.modules, i)) {
                std::vector<char> out(symtext_path_size + 64, 0);
                const int n = format_symbol_name_at_pc(st, out.data(), m);
                return "y " + std::string(out.data(), size_t(std::max(n, 0))) + "\\*";
            }
            return {};
        case slk_source:
            if (const auto* f = entry<symdb_source_file>(t.sources, i)) {
                // The path found when the text was read is preferred over the name in the record.
                // symbol_list_event therefore tries to load the text before it asks for this
                // command.
                const std::string file = f->path[0] ? std::string(f->path) : name_of(f->name, f->name_length);
                return "EDIT " + quoted_if_blank(file);
            }
            return {};
        case slk_type:
            if (const auto* ty = entry<symdb_type>(t.types, i)) return "v.type % %m %l %hi %sp " + type_name(st, ty);
            return {};
        case slk_line:
        case slk_section:
        case slk_map:
        case slk_stack:
        case slk_frame:
        case slk_attribute:
            if (row_address(w, i, a)) {
                address_settings as = symbol_list_address_settings(st);
                char text[address_text_max + 1] = {};
                const int n = format_address(as, text, a);
                return "Data.List " + std::string(text, size_t(std::max(n, 0)));
            }
            return {};
        default: return {};
    }
}

// Runs the same builders as the window on a local list state that belongs to no screen window. The
// first string is the header, and one string per row follows, with separators turned into "|" and
// trailing blanks removed.
std::vector<std::string> symbol_list_text(symdb_state& st, int kind, bool unnamed) {
    symbol_list_window w;
    w.st = &st;
    w.kind = kind;
    w.unnamed = unnamed;
    if (kind == slk_tree) init_tree_list(w.tree, tk_symbols, nullptr);
    auto bars = [](std::string t) {
        std::replace(t.begin(), t.end(), sep, '|');
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    };
    std::vector<std::string> out;
    const int fw = symbol_list_fixed_width(st, kind);
    // The address title is fitted to the column's width less one, and the bar takes the remaining
    // cell, as the separator does in the window.
    const std::string head = fw ? list_fit("   address   to", fw - 1) + "|" : std::string();
    out.push_back(bars(head + symbol_list_header(w)));
    const int n = symbol_list_count(w);
    for (int i = 0; i < n; ++i) {
        const symbol_list_row r = symbol_list_row_at(w, i);
        out.push_back(bars((fw ? list_fit(r.fixed, fw - 1) + "|" : std::string()) + r.text));
    }
    return out;
}

// --- the window -------------------------------------------------------------------------

symbol_list_window* symbol_list_of(window_record* w) {
    // The draw handler identifies the window's type before the private data is interpreted.
    // Windows of another type, and list windows whose handler is not installed yet, give null,
    // which callers take as "not ours".
    if (!w || w->on_draw != symbol_list_draw || !w->priv) return nullptr;
    return *static_cast<symbol_list_window**>(w->priv);
}

namespace {

void put_columns(const std::string& text, window_cell plain, window_cell separator) {
    size_t from = 0;
    // The condition allows `from` to equal the length, so that an empty text and an empty last
    // column still pass through once; the loop ends at the break when no separator is left.
    while (from <= text.size()) {
        const size_t at = text.find(sep, from);
        const size_t end = at == std::string::npos ? text.size() : at;
        out_attribute(plain);
        // Control characters show as their glyphs.
        for (size_t k = from; k < end; ++k) {
            // The cast to unsigned keeps characters above 127 from turning negative and being
            // taken for control characters.
            const uint8_t c = uint8_t(text[k]);
            if (c < 32) out_cell(plain | c);
            else out_char(c);
        }
        if (at == std::string::npos) break;
        out_attribute(separator);
        out_char(uint8_t(sep));
        from = at + 1;
    }
}

// The window owns its list state: the tree's entries are freed first, as they are reached through
// it. Clearing the slot makes symbol_list_of return null afterwards, so a late callback does
// nothing.
void symbol_list_close(window_record* w) {
    if (symbol_list_window* s = symbol_list_of(w)) {
        free_tree_entries(s->tree);
        delete s;
    }
    *static_cast<symbol_list_window**>(w->priv) = nullptr;
}

// The symbol windows' refresh: a change of the database redraws them whole.
void symbol_list_refresh(window_record* w) {
    symbol_list_window* s = symbol_list_of(w);
    if (!s) return;
    // Either counter may move by itself: one for the symbol tables, one for the source cache,
    // whose state shows in the source and line lists. The values are stored at once, so one change
    // asks for one full redraw.
    if (s->generation != s->st->generation || s->source_changes != s->st->source_cache.changes) {
        s->generation = s->st->generation;
        s->source_changes = s->st->source_cache.changes;
        w->update_flags |= wu_full_redraw;
    }
}

}  // namespace

void print_register_location(symdb_state& st, uint32_t word) {
    char text[symtext_register_location_max];
    // The length is held between 0 and 80, so a failed format prints nothing and a long one stays
    // within the field's limit.
    const int n = std::clamp(format_register_location(st, text, word), 0, 80);
    win_put_text_field(text, n);
}

// Draws the titles, then the visible rows from the scroll position, and clears what lies below the
// last row. Rows are built as they are drawn, so a long list costs only its visible part. Returns
// 1 when the end of the list was reached and 2 when more rows follow.
int symbol_list_draw(window_record* w) {
    symbol_list_window* sp = symbol_list_of(w);
    if (!sp) return 0;
    symbol_list_window& s = *sp;
    symdb_state& st = *s.st;
    const int fw = w->fixed_cols;
    win_select_region(region_whole);
    out_position(0, 0);
    if (fw > 0) {
        out_attribute(attr_header);
        const std::string head = s.kind == slk_state ? std::string() : list_fit("   address   to", fw - 1);
        out_text(head.data(), int(head.size()));
        win_goto_column(fw - 1);
        out_attribute(attr_header_separator);
        out_char(uint8_t(sep));
    }
    win_select_region(region_header_all);
    out_position(0, 0);
    put_columns(symbol_list_header(s), attr_header, attr_header_separator);
    win_clear_to_eol(attr_header | ' ');
    const int count = symbol_list_count(s);
    const int first = std::max(w->view.scroll_line, 0);
    const int rows = std::max(w->visible_rows(), 1);
    // Starts from the present content width, so scrolling past a long row widens the window's
    // content and scrolling away does not shrink it again.
    int widest = w->content_width;
    int y = first;
    for (; y < first + rows && y < count; ++y) {
        const symbol_list_row r = symbol_list_row_at(s, y);
        // The selected row is highlighted only while its window is the active one.
        const bool cursor = y == s.selected && w->active;
        if (fw > 0) {
            win_select_region(region_fixed_cols_all);
            out_position(0, y);
            out_attribute(s.kind == slk_state ? attr_fixed : attr_fixed);
            const std::string f = list_fit(r.fixed, fw - 1);
            out_text(f.data(), int(f.size()));
            out_attribute(attr_separator);
            out_char(uint8_t(sep));
        }
        win_select_region(region_scroll_all);
        out_position(0, y);
        put_columns(r.text, cursor ? attr_cursor : attr_plain, attr_separator);
        win_clear_to_eol((cursor ? attr_cursor : attr_plain) | ' ');
        widest = std::max(widest, int(r.text.size()));
    }
    // `y` still stands at the first row not drawn. The rest is cleared in both regions, so rows of
    // a longer earlier list do not stay on the screen; without an address column its region is
    // skipped.
    for (const int region : {region_fixed_cols_all, region_scroll_all}) {
        if (region == region_fixed_cols_all && fw == 0) continue;
        win_select_region(region);
        for (int k = y; k < first + rows; ++k) {
            out_position(0, k);
            win_clear_to_eol(attr_plain | ' ');
        }
    }
    (void)st;
    w->content_height = count;
    // These kinds have rows of widely varying length, so their width follows the rows seen. The
    // others keep the width set at opening.
    if (s.kind == slk_frame || s.kind == slk_macro || s.kind == slk_static || s.kind == slk_local ||
        s.kind == slk_function || s.kind == slk_tree)
        w->content_width = std::max(widest, 10);
    return y >= count ? 1 : 2;
}

bool symbol_list_row_address(symbol_list_window& w, int index, address_value& out) {
    return row_address(w, index, out);
}

// Browser windows answer first; for a list window the selected row supplies the address. With a
// debugger at hand the address also gets its space completed, since the tables hold just class and
// offset. False means no selection or a row without an address.
bool symbol_window_address(window_record* w, window_address* out) {
    if (browse_window_address(w, out)) return true;
    symbol_list_window* s = symbol_list_of(w);
    address_value a{};
    if (!s || s->selected < 0 || !row_address(*s, s->selected, a)) return false;
    *out = window_address{};
    out->present = true;
    out->start = a;
    if (s->d) complete_address_space(*s->d, out->start);
    return true;
}

namespace {

// The windows whose lines stand for addresses offer the address menu.
bool has_address_menu(int kind) {
    switch (kind) {
        case slk_static:
        case slk_local:
        case slk_function:
        case slk_tree:
        case slk_module:
        case slk_line:
        case slk_section:
        case slk_map:
        case slk_stack:
        case slk_frame:
        case slk_attribute: return true;
        default: return false;
    }
}

// Windows keep a pointer to this table, so it must have static lifetime. Its entries work on the
// menu that symbol_list_event builds from the debugger's state at event code 1.
constexpr local_menu_tables code_menu{{address_menu_table, address_menu_local_state}, {}, nullptr};

// The symbol tables' info line: the current symbol's address column, its
// full path and, for a variable or function, its storage text.
void symbol_table_status(window_record* w) {
    symbol_list_window* s = symbol_list_of(w);
    if (!s || s->selected < 0) return;
    const symdb_header* h = symbol_table_record(*s, s->selected);
    if (!h) return;
    symbol_write_info_line(*s->st, *h, false);
}

}  // namespace

void symbol_write_info_line(symdb_state& st, const symdb_header& h, bool raw_path) {
    // Uses the width of the static list whatever window asks, so a symbol reads the same in each
    // of them. Leading blanks from the right alignment are then skipped, as the info line has no
    // columns.
    const std::string column = record_address_column(st, h, symbol_list_fixed_width(st, slk_static) - 1);
    size_t from = 0;
    while (from < column.size() && column[from] == ' ') ++from;
    out_text(column.data() + from, int(column.size() - from));
    out_text("  ", 2);
    // Demangling is a setting of the whole database, so it is switched off just around the path
    // and put back before the storage text is written.
    const bool keep = st.demangle.enabled;
    if (raw_path) st.demangle.enabled = false;
    print_symbol_full_path(st, &h);
    st.demangle.enabled = keep;
    // The order of the tests matters: kind and form must show that the record really is a symbol
    // with a type field before the cast reads that field.
    if ((h.kind == symk_variable || h.kind == symk_function) && h.form >= symform_short &&
        static_cast<const symdb_symbol&>(h).type) {
        out_text("  ", 2);
        print_storage_text(st, static_cast<const symdb_symbol*>(&h));
    }
}

int symbol_list_event(window_record* w, int code) {
    symbol_list_window* s = symbol_list_of(w);
    if (!s) return 0;
    const window_ops_state& m = mouse();
    const int line = m.line - w->view.fixed_lines_shown + w->view.scroll_line;
    const bool on_line = line >= 0 && line < symbol_list_count(*s);
    switch (code) {
        case 1:
            if (!has_address_menu(s->kind) || !s->d) return 0;
            build_address_menu(*s->d, s->d->address_menu);
            return 1;
        case hook_select_outside: {
            address_value a{};
            if (!s->d || s->selected < 0 || !row_address(*s, s->selected, a)) return 0;
            // Both the tracking address and the last used address are set, so other windows and
            // commands can follow the selected row.
            remember_track_address(s->d->addresses, a);
            remember_last_address(s->d->addresses, a);
            return 1;
        }
        case 2:
            if (!on_line) return 0;
            // A press on a tree cell with 3 in its top byte only notes the row. The node changes
            // at code 102, which reads `selected`, so the row has to be stored here together with
            // the flag.
            if (s->kind == slk_tree && (m.cell >> 24) == 3) {
                s->toggle_pending = true;
                s->selected = line;
                return 1;
            }
            s->selected = line;
            // The window owns the cursor (and the info line) now.
            win_begin_with_cursor(w);
            w->update_flags |= wu_redraw;
            return 1;
        case 4: {
            if (!on_line) return 0;
            s->selected = line;
            if (s->kind == slk_source) {
                auto* f = entry<symdb_source_file>(s->st->tables.sources, line);
                // Deferred line records are loaded before the text is read, and both before the
                // command is built, because the command uses the path found on the way. A failed
                // read shows its error, yet the command still runs with the path or name the
                // record holds.
                if (f && (f->cache_state[0] == -1 || f->cache_state[0] == -2) && f->deferred)
                    lines_load_deferred(*s->st, f);
                // The text is read (along the search path) so that EDIT
                // opens the file found.
                if (f && f->cache_state[0] == source_text_unread && source_text_load(*s->st, f) < 0)
                    file_show_error();
            }
            // The command runs in the context of the window's device. An empty command returns 0,
            // which leaves the event unhandled.
            const std::string command = symbol_list_double_click(*s, line);
            if (command.empty()) return 0;
            cmd_execute_in_window_device(command.c_str());
            return 1;
        }
        case 102:
            if (s->kind != slk_tree || !s->toggle_pending) return 0;
            s->toggle_pending = false;
            toggle_tree_node(*s->st, s->tree, s->selected, 0);
            w->update_flags |= wu_full_redraw;
            return 1;
        default: return 0;
    }
}

namespace {

// Gives a starting width from the column widths plus their separators, before any row is built.
// For the kinds listed at the end of symbol_list_draw it is a lower bound that grows with the
// rows.
int initial_width(symdb_state& st, int kind) {
    const int pw = st.settings.path_width, nw = st.settings.name_width;
    const int aw = symbol_list_address_settings(st).column_width;
    switch (kind) {
        case slk_static:
        case slk_tree: return pw + 1 + nw + 1 + 18;
        case slk_local: return pw + 1 + nw + 1 + aw + 24;
        case slk_function: return pw + 1 + nw + 1 + 188;
        case slk_program: return 200;
        case slk_module: return pw + nw + 10 + 20 + 22;
        case slk_source: return 40 + 40 + 29;
        case slk_line: return 40 + 10;
        case slk_section: return 40 + aw + 10;
        case slk_macro: return 25;
        case slk_builtin: return 50;
        case slk_colordef: return 25 + 5;
        case slk_state: return 10;
        case slk_type: return nw + 40;
        default: return 10;
    }
}

}  // namespace

// Opens the window, hangs a new list state into its private slot and installs the handlers, after
// which the window owns the state and frees it on close. Returns null when no window could be
// opened, before anything is allocated. `at` is used only during the call; `d` is kept and must
// outlive the window.
window_record* symbol_list_open(symdb_state& st, int kind, bool unnamed, const address_value* at,
                                debugger_state* d) {
    const int fw = symbol_list_fixed_width(st, kind);
    // One header line: the address column's title beside the columns'.
    window_record* w = win_open(wo_text8, fw, 1, 0, 1, sizeof(symbol_list_window*));
    if (!w) return nullptr;
    auto* s = new symbol_list_window;
    s->st = &st;
    s->kind = kind;
    s->unnamed = unnamed;
    s->d = d;
    s->generation = st.generation;
    if (kind == slk_tree) init_tree_list(s->tree, tk_symbols, nullptr);
    *static_cast<symbol_list_window**>(w->priv) = s;
    w->content_width = initial_width(st, kind);
    w->content_height = symbol_list_count(*s);
    if (at) {
        // The line of the address at the top, as far as the list lets it scroll.
        const int first = symbol_list_first_line(st, kind, *at);
        const int count = symbol_list_count(*s);
        // The scroll position stops at the last full page. With 100 rows, 20 visible and the
        // address at row 95, the list scrolls to 80 and selects 95. An address past the last
        // record gives row 100: the view still goes to 80, but nothing is selected.
        w->view.scroll_line = std::max(0, std::min(first, count - std::max(w->visible_rows(), 1)));
        s->selected = first < count ? first : -1;
    }
    // Must be set before the first draw below, because symbol_list_of recognises the window by
    // this handler and the draw would otherwise return at once.
    w->on_draw = symbol_list_draw;
    w->on_prepare = symbol_list_refresh;
    w->on_window_event = symbol_list_event;
    w->on_close = symbol_list_close;
    if (d && has_address_menu(kind)) w->local_menu = &code_menu;
    // Depends on the order of the kinds: those up to slk_tree are taken as symbol tables, whose
    // rows symbol_table_record can look up.
    if (kind <= slk_tree) w->on_status_text = symbol_table_status;
    symbol_list_draw(w);
    win_output_done();
    return w;
}

// --- commands ------------------------------------------------------------------------------

void symbol_list_command(symdb_state& st, const cmd_call& call) {
    // The command table's value selects the list, so one function serves all these commands. The
    // kind also decides which arguments are read: none, the option for types, or an address that
    // may be left out.
    const int kind = int(call.rec.value);
    address_value a{};
    bool has_address = false;
    bool unnamed = false;
    if (kind == slk_colordef || kind == slk_import || kind == slk_program || kind == slk_source ||
        kind == slk_macro || kind == slk_builtin || kind == slk_tree) {
        // No address argument.
    } else if (kind == slk_type) {
        if (skip_blanks() == '/') {
            interp_state& is = interp();
            ++is.scan;
            std::string word;
            // Collects letters only and advances the shared scan position, so the text behind the
            // option is left for args_end to check.
            while (std::isalpha(static_cast<unsigned char>(is.buffer[is.scan])))
                word += char(std::toupper(static_cast<unsigned char>(is.buffer[is.scan++])));
            // Any leading part of the keyword is accepted: "/UN" matches, "/UNX" does not. A slash
            // with no letters is refused explicitly, because comparing zero characters would count
            // as a match.
            if (word.empty() || std::strncmp("UNNAMED", word.c_str(), word.size()) != 0)
                raise_cmd_error("##cbf_invkeyw");
            unnamed = true;
        }
    } else {
        const uint32_t type = args_value_checked(av_address);
        if (type == tm_address) {
            a = par_result().value.adr;
            // An address typed without the upper half of its class takes that half from the
            // program's default: 0x00000005 with a default of 0x00020000 becomes 0x00020005. The
            // class searches in symbol_list_first_line need it.
            if ((a.mode & 0xFFFF0000u) == 0) a.mode |= program_class(st) & 0xFFFF0000u;
            has_address = true;
        }
    }
    // Comes after the arguments are parsed, so a preview still reports errors in them but opens no
    // window.
    if (args_end() == exec_preview) return;
    symbol_list_open(st, kind, unnamed, has_address ? &a : nullptr, &debugger_for_call(call));
}

void symbol_state_command(symdb_state& st, const cmd_call& call) {
    // Takes no arguments, and as with the other lists a preview ends here without opening a
    // window.
    if (args_end() == exec_preview) return;
    symbol_list_open(st, slk_state, false, nullptr, &debugger_for_call(call));
}

}  // namespace ksx
