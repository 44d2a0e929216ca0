/*
 * Shows target memory, and registers for one window kind, as lines of address, data, value and
 * symbol. The command handlers turn their arguments into view_field records, runs of equal units,
 * and open_view puts these with the cursor and marks into a view_window_state that the window
 * reaches through a pointer in its private data. On a redraw, view_draw brings the fields up to
 * date, maps content lines to fields and has view_put_line read and print each unit. Scrolling,
 * tracking and mouse handlers change that state and request a redraw; they print no lines
 * themselves. They find the unit under the mouse through the rows recorded by the last draw, so
 * those must match what is on screen.
 */
#include "data/data_view.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/services.h"
#include "data/data_dump.h"
#include "data/data_state.h"
#include "data/range_access.h"
#include "data/view_format.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/argument_reader.h"
#include "debug/bp_query.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "expr/evaluator.h"
#include "screen/local_menu.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/symdb_state.h"
#include "symbols/symtext.h"

namespace ksx {
namespace {

// Last offset of the 32-bit address space. Ends are computed in 64 bits and clamped to this, so a
// unit at the top of memory doesn't wrap round to 0.
constexpr uint64_t address_last = 0xFFFFFFFFu;
// Stands in the text where a field was cut: in front of a symbol shortened at the left, and behind
// data bytes that didn't fit.
constexpr char continuation_mark = 29;

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_address = 0xc400;
constexpr window_cell attr_separator = 0xc410;
constexpr window_cell attr_header = 0xcc00;
constexpr window_cell attr_header_separator = 0xcc10;
constexpr window_cell attr_error = 0x4400;
// A flag, not a full colour: it is ORed to the address attribute, and used alone for values and
// bytes because the plain attribute is 0.
constexpr window_cell attr_selected = 0x100;

// Scroll codes the core passes for home and end.
constexpr int32_t scroll_home = int32_t(0xeffff000u);
constexpr int32_t scroll_end = 0x10001000;

// Pads on the right but never cuts, so a text longer than the width pushes the following columns
// to the right.
std::string padded(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// A text wider than the field is cut at the left and marked.
std::string fitted_left(const std::string& s, size_t width) {
    // The mark takes one column of the width: "abcdefgh" in 5 columns becomes the mark and "efgh",
    // 5 characters again. Width 0 means no limit.
    if (s.size() <= width || width == 0) return s;
    return continuation_mark + s.substr(s.size() - width + 1);
}

// The order of the slots is a priority: with 0x880000 and 0x110000 bits both set, the first slot
// decides the colour. A line without these bits gets the ordinary separator.
window_cell separator_for(uint32_t any) {
    static constexpr struct { uint32_t bits; window_cell attr; } slots[] = {
        {0x880000, 0xc110}, {0x110000, 0xc210}, {0x440000, 0xc310}, {0x220000, 0xc510}};
    for (const auto& slot : slots)
        if (any & slot.bits) return slot.attr;
    return attr_separator;
}

// The symbolic text of an address (empty without symbols or without a
// symbol before it).
std::string symbolic(data_state& st, const address_value& a) {
    if (!st.symbols) return {};
    // The buffer is shared by successive calls, so the result is copied into a string before
    // returning. This also means the function must not run in two threads at once.
    static char text[symtext_path_size];
    const int n = format_address_symbolic(*st.symbols, text, a.offset, a.mode);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// The address a sYmbol value points to (register spaces count words).
address_value pointed_address(const address_value& line, uint64_t value) {
    // Mode and the other parts come from the line, and only the offset is replaced. In the SPR and
    // DCR classes a value of 0x10 gives offset 0x40; elsewhere it stays 0x10. The result is cut to
    // 32 bits.
    address_value a = line;
    const uint32_t part = class_part_of(line.mode);
    a.offset = uint32_t(part == class_spr || part == class_dcr ? value * 4 : value);
    return a;
}

// The Var format's value: the variable item at the address.
std::string variable_text(data_state& st, const address_value& a) {
    char text[view_variable_text_max + 1];
    // The returned length is clamped to the buffer, so a negative or too large count can't build a
    // string past its end.
    const int n = st.view_variables.text_at(a, text, view_variable_text_max);
    return std::string(text, size_t(std::clamp(n, 0, view_variable_text_max)));
}

}  // namespace

// --- the line writer --------------------------------------------------------------------

int view_no_references(debugger_state&, const address_value&, const uint8_t*, int, view_reference*, int) { return 0; }

// Leaves an empty string in `out`, so the buffer needs room for at least the terminator.
int view_no_variable(const address_value&, char* out, int) {
    out[0] = 0;
    return 0;
}

view_line view_line_of(data_state& st, debugger_state& d, const view_field& f, uint64_t line, uint32_t base) {
    view_line v;
    address_value a = f.start;
    a.offset = uint32_t(uint64_t(base) + f.start.offset + line * uint64_t(uint32_t(f.unit)));
    v.address = a;
    const int size = std::min(f.unit, 16);
    uint8_t bytes[16] = {}, status[16] = {};
    if (f.reg >= 0) {
        // A register line: its name and current value.
        v.address_text = f.reg_name;
        // An index past the register file reads as 0 instead of running off the array.
        const uint32_t word = f.reg < register_file_words ? d.registers.words[f.reg] : 0;
        // Storing and formatting both use byte order 0, so a register's value doesn't depend on
        // the target's byte order.
        store_value(bytes, word, 4, 0);
        for (int i = 0; i < 4; ++i) status[i] = emu_ok;
        v.cells = "";
        for (int i = 0; i < 4; ++i) v.cells += " " + hex_digits(bytes[i], 2);
        v.value = view_value_text(vf_hex | 0x4000, bytes, 4, 0, status);
        return v;
    }
    mem_read_with_status(d, a, uint32_t(size), 0, bytes, status);
    char column[address_text_max + 1] = {};
    // Only this copy goes to display units; `a` must stay unconverted because the variable and
    // symbol lookups below use it.
    address_value shown = a;
    address_to_display_units(shown);
    format_address_column(d.addresses, column, shown);
    v.address_text = column;
    // A byte takes three columns and one more is kept for the mark. 16 bytes need 49 columns; in a
    // field of 25 only (25 - 1) / 3 = 8 are shown, followed by the mark. The value column still
    // uses the whole unit.
    const int fit = 3 * size + 1 > f.data_width ? (f.data_width - 1) / 3 : size;
    for (int i = 0; i < fit; ++i) v.cells += status[i] == emu_ok ? " " + hex_digits(bytes[i], 2) : " ??";
    if (fit < size) v.cells += continuation_mark;
    for (int i = 0; i < size; ++i)
        if (status[i] != emu_ok) v.failed = true;
    // The same order serves the value text and the pointer of the symbol format, so both columns
    // agree about the number in the bytes.
    const int order = target_byte_order(d);
    v.value = view_value_text(f.format, bytes, size, order, status);
    // The variable text replaces the formatted value only when the whole unit could be read;
    // otherwise the value built from the status bytes stays.
    if (view_format_code(f.format) == vf_var && !v.failed) v.value = variable_text(st, a);
    // In the symbol format the last column names the target of the pointer in memory, not the
    // line's own address. After a failed read the bytes hold no usable pointer, so it falls back
    // to the line's address.
    if (view_format_code(f.format) == vf_symbol && !v.failed)
        v.symbol = symbolic(st, pointed_address(a, bytes_value(bytes, size, order)));
    else
        v.symbol = symbolic(st, a);
    v.symbol = fitted_left(v.symbol, view_symbol_width);
    return v;
}

namespace {
// Uses the column widths and order of the window, without the mark cell and separator, and drops
// trailing blanks so that a line without a symbol ends at its value.
std::string joined(const debugger_state& d, const view_field& f, const view_line& v) {
    std::string s = padded(v.address_text, size_t(d.addresses.column_width)) + " ";
    s += padded(v.cells, size_t(f.data_width)) + " ";
    s += padded(v.value, view_value_width) + " " + v.symbol;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
}  // namespace

std::string view_line_text(data_state& st, debugger_state& d, const view_field& f, uint32_t line, uint32_t base) {
    return joined(d, f, view_line_of(st, d, f, line, base));
}

// For callers without a data_state: a newly built one stands in, so symbols and variable texts
// come from its defaults and not from the session's.
std::string view_line_text(debugger_state& d, const view_field& f, uint32_t line, uint32_t base) {
    data_state none;
    return joined(d, f, view_line_of(none, d, f, line, base));
}

// Must use the same widths and single blanks as the line output, or the titles stand over the
// wrong columns. With a data width of 0 the data title is left out but its separating blank stays.
std::string view_header_text(int data_width) {
    return padded(data_width > 0 ? " data" : "", size_t(data_width)) + " " + padded("value", view_value_width) + " " +
           "symbol";
}

// The sum of what view_put_line prints there: mark cell, blank, address, group marker, separator.
// A change to that output needs the same change here, because the window is opened with this
// width.
int view_fixed_columns(const debugger_state& d) { return mark_cell_width + 1 + d.addresses.column_width + 2; }

// Goes through two regions: the whole window for the titles of the fixed columns, then the header
// region for the titles of the scrolling part. The separator is put into the last fixed column,
// directly above those of the lines.
void view_put_header(window_record* w, const view_marks& m, int data_width) {
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    out_text(m.column->title, mark_cell_width);
    out_cstring("     address");
    win_goto_column(w->fixed_cols - 1);
    out_cell(attr_header_separator);
    win_select_region(region_header_all);
    out_attribute(attr_header);
    out_position(0, 0);
    const std::string h = view_header_text(data_width);
    out_text(h.data(), int(h.size()));
    win_clear_to_eol(attr_header | ' ');
}

// Reads and prints one unit in both window regions at row `y`. `selected_byte` of -1 highlights
// the value; 0 or more highlights that byte in the data column instead. The result is emu_ok or
// the error of the unit's first byte, which view_draw uses to decide on a message.
int view_put_line(data_state& st, debugger_state& d, const view_marks& m, const view_field& f, uint64_t line,
                  uint32_t base, int y, bool selected, int selected_byte) {
    const view_line v = view_line_of(st, d, f, line, base);
    // The fixed columns.
    win_select_region(region_fixed_cols_all);
    out_attribute(attr_plain);
    out_position(0, y);
    uint32_t words[16] = {};
    const int size = std::min(f.unit, 16);
    // The words are read even when the mark mask is 0, since the separator colour further down
    // needs them too. A register line has no address to look up and keeps zero words.
    if (f.reg < 0) m.column->read(d, v.address, uint32_t(size), words, -1);
    char cell[mark_cell_width];
    uint32_t attribute = attr_plain;
    // write_cells may also replace the attribute, so the cell must be formatted before
    // out_attribute is called.
    if (m.mask && f.reg < 0) m.column->write_cells(&attribute, size, words, cell);
    else std::memset(cell, ' ', sizeof cell);
    out_attribute(attribute);
    out_text(cell, mark_cell_width);
    out_attribute(attr_plain);
    out_char(' ');
    out_attribute(attr_address | (selected ? attr_selected : 0));
    const std::string address = padded(v.address_text, size_t(d.addresses.column_width));
    out_text(address.data(), int(address.size()));
    out_attribute(attr_plain);
    out_char(' ');  // group marker: no groups
    // The words of the unit's bytes are ORed together, so a mark on one byte is enough to colour
    // the separator of the line.
    out_cell(separator_for(f.reg < 0 ? or_of_words(words, size) : 0));
    // The data, value and symbol columns.
    win_select_region(region_scroll_all);
    out_position(0, y);
    for (size_t i = 0; i < v.cells.size(); ++i) {
        // Byte n occupies characters 3n to 3n + 2, a blank and two digits. For byte 2 these are 6
        // to 8, and only 7 and 8 are highlighted because the remainder 0 is the blank.
        const bool mark = selected && selected_byte >= 0 && int(i / 3) == selected_byte && i % 3 != 0;
        out_attribute(mark ? attr_selected : attr_plain);
        out_char(uint8_t(v.cells[i]));
    }
    out_attribute(attr_plain);
    // Fills the data field and one column more, the gap before the value, with plain blanks over
    // whatever an earlier draw left there.
    for (int i = int(v.cells.size()); i < f.data_width + 1; ++i) out_char(' ');
    // An error colour wins over the selection. The value is highlighted only when the unit as a
    // whole is selected, not when a single byte is.
    out_attribute(v.failed ? attr_error : (selected && selected_byte < 0 ? attr_selected : attr_plain));
    const std::string value = padded(v.value, view_value_width);
    out_text(value.data(), int(value.size()));
    out_attribute(attr_plain);
    out_char(' ');
    out_text(v.symbol.data(), int(v.symbol.size()));
    win_clear_to_eol(attr_plain | ' ');
    if (f.reg >= 0 || !v.failed) return emu_ok;
    uint8_t b = 0, s = 0;
    mem_read_with_status(d, v.address, 1, 0, &b, &s);
    return s;
}

// --- fields -------------------------------------------------------------------------------

view_field view_field_of(const address_value& start, const address_value* end, uint32_t format) {
    // Without an end the field is one unit long, and callers set open_ended themselves if the
    // window may run on from there. With an end the length is rounded up to whole units.
    view_field f;
    f.format = format;
    f.unit = view_unit_size(format);
    f.start = start;
    if (!end) {
        f.end = start;
        f.end.offset = uint32_t(std::min<uint64_t>(uint64_t(start.offset) + uint32_t(f.unit) - 1, address_last));
        f.lines = 1;
        return f;
    }
    // An end before the start counts as a length of 1, so there is at least one line. The sum is
    // 64 bits wide because the full range 0 to 0xFFFFFFFF has 0x100000000 bytes.
    const uint64_t length = end->offset >= start.offset ? uint64_t(end->offset) - start.offset + 1 : 1;
    // Rounds up: 0x1000 to 0x1005 with a unit of 4 is 6 bytes, (6 + 3) / 4 = 2 units, and the end
    // moves to 0x1007.
    const uint64_t units = (length + uint32_t(f.unit) - 1) / uint32_t(f.unit);
    f.end = *end;
    f.end.offset = uint32_t(std::min<uint64_t>(start.offset + units * uint32_t(f.unit) - 1, address_last));
    // A full address range in units of one byte would be one line too many for 32 bits, so the
    // count is capped.
    f.lines = uint32_t(std::min<uint64_t>(units, address_last));
    return f;
}

namespace {

// An optional "%" format at the scan position.
bool read_format(uint32_t* format) {
    interp_state& ip = interp();
    // Without a "%" neither the scan position nor `format` changes, so a caller's earlier format
    // or default stays in force.
    if (scan_char() != '%') return false;
    const int at = ip.scan;
    const int used = view_parse_format(ip.buffer + ip.scan + 1, false, format);
    if (used < 0) {
        // Puts the scan position on the text after the "%" before the error is raised. The
        // negative `used` must not reach the advance below.
        ip.scan = at + 1;
        raise_cmd_error("##cbf_invkeyw");
    }
    // The 1 is for the "%", which `used` doesn't count since parsing began after it.
    ip.scan += 1 + used;
    skip_blanks();
    return true;
}

}  // namespace

// Reads arguments up to the end or a "/" option. `format` lives outside the loop, so a "%" format
// holds for the arguments after it until another one replaces it.
std::vector<view_field> read_view_fields(debugger_state& d) {
    uint32_t format = view_format_default;
    std::vector<view_field> fields;
    while (scan_char() != 0 && scan_char() != '/') {
        read_format(&format);
        // A format with nothing after it ends the list without adding a field.
        if (scan_char() == 0 || scan_char() == '/') break;
        // Remembered before parsing so that the argument's own text can be cut out of the command
        // buffer and evaluated again later.
        const int from = interp().scan;
        const uint32_t type = parse_argument(d, tm_address | tm_addressrange | arg_slash_ends | arg_data_space |
                                                    arg_format_prefix);
        const expr_value where = par_result().value;
        std::string argument(interp().buffer + from, size_t(std::max(interp().scan - from, 0)));
        while (!argument.empty() && argument.back() == ' ') argument.pop_back();
        if (type == tm_addressrange) {
            // The elements are start and end pairs, and each pair becomes its own field: four
            // elements give two fields. An unpaired last element is ignored.
            for (int i = 0; i + 1 < where.adrr.elnumber; i += 2) {
                address_value s = where.adrr.elemente[i], e = where.adrr.elemente[i + 1];
                resolve_data_address(d, s);
                resolve_data_address(d, e);
                fields.push_back(view_field_of(s, &e, format));
                // The text is kept only when it stands for a single range. One that gave several
                // fields can't be assigned to one of them, and reparse_print_fields takes just the
                // first pair of a range.
                if (where.adrr.elnumber == 2) fields.back().argument = argument;
            }
        } else {
            address_value a = where.adr;
            resolve_data_address(d, a);
            fields.push_back(view_field_of(a, nullptr, format));
            fields.back().argument = argument;
        }
        // Checked once per argument, after its fields were added, so one argument with many ranges
        // can exceed the limit for a moment before the error.
        if (fields.size() > size_t(view_fields_max)) raise_cmd_error("##cbf_nomorearg");
    }
    return fields;
}

// --- the window ---------------------------------------------------------------------------

struct view_window_state {
    // `st` and `d` are borrowed and must outlive the window; the handlers use them without a
    // check.
    data_state* st = nullptr;
    debugger_state* d = nullptr;
    int kind = vk_view;
    std::vector<view_field> fields;
    view_marks marks;
    int track_mode = 0;  // 0 off, 1 /Track
    // The argument of Data.View, parsed again when the symbols change.
    std::string argument_text;
    // 0 keeps the addresses as parsed, 1 evaluates the argument again on each draw, 2 does so
    // until it succeeds once and then returns to 0.
    int reevaluate = 0;
    // The symbol generation last seen; view_track_hook compares it to notice that symbols changed.
    uint32_t symbol_generation = 0;
    // Data.View of a single address: the first address shown.
    uint64_t top = 0;
    // A request to bring the cursor to the middle of the window. The next draw that gets as far as
    // placing the lines fulfils it and clears it.
    bool centre = false;
    // Says whether `cursor` holds an address. It is false while a register line is chosen, which
    // is then known by `cursor_field` alone.
    bool cursor_set = false;
    address_value cursor{};
    // Index into `fields`. Fields can be added and dropped later, so users check it against the
    // size first.
    int cursor_field = 0;
    int cursor_byte = -1;  // a byte clicked in the data column
    bool set_tracking = false;
    bool invalid = false;
    // Per visible line of the last draw: the field and the line in it.
    struct row {
        int field = -1;
        uint64_t line = 0;
        address_value address{};
    };
    // Index 0 is the first line below the header. It is empty after a draw that stopped with "too
    // large", so clicks then find no line.
    std::vector<row> rows;
    // Data.REF: the program counter last read, the access class bit of the
    // command, and whether it follows the tracking address.
    bool ref_read = false;
    uint32_t ref_address = 0;
    uint32_t ref_class = 0;
    bool ref_track = false;
};

namespace {

// At least 1, so a window without room for lines still gives usable numbers for centring and
// scroll limits.
int visible_lines(const window_record* w) { return std::max(w->visible_rows(), 1); }

// The line count of the fields (an open-ended field: one window's worth).
uint64_t total_lines(const view_window_state& v) {
    uint64_t n = 0;
    for (const view_field& f : v.fields) n += f.lines;
    return n;
}

// The field and line of content line `at` (false past the end).
bool locate(const view_window_state& v, uint64_t at, int* field, uint64_t* line) {
    for (size_t i = 0; i < v.fields.size(); ++i) {
        if (at < v.fields[i].lines) {
            *field = int(i);
            *line = at;
            return true;
        }
        at -= v.fields[i].lines;
    }
    return false;
}

// The content line of the unit that holds an address (false when no field
// holds it).
bool line_of(const view_window_state& v, const address_value& a, uint64_t* out) {
    uint64_t before = 0;
    for (const view_field& f : v.fields) {
        // Compares offsets only, not access classes, and the first matching field wins. Register
        // fields are passed over but their lines still count. For a field at 0x1000 with unit 4
        // behind 3 other lines, 0x1009 gives 3 + 9 / 4 = 5.
        if (f.reg < 0 && a.offset >= f.start.offset && a.offset <= f.end.offset) {
            *out = before + (a.offset - f.start.offset) / uint32_t(f.unit);
            return true;
        }
        before += f.lines;
    }
    return false;
}

// Such a window has no fixed extent: its position is the address in `top`, while other windows use
// the scroll line. Only a Data.View qualifies, and its first field decides.
bool open_ended(const view_window_state& v) { return v.kind == vk_view && !v.fields.empty() && v.fields[0].open_ended; }

// The Data.REF list: the accesses of the instructions at the program
// counter (or the tracking address), new ones put in front.
void refresh_references(view_window_state& v) {
    debugger_state& d = *v.d;
    address_value at{};
    if (v.ref_track) {
        // A fresh data access is preferred; otherwise the program address is taken if there is
        // one. A mode of 0 means that none is recorded.
        at = d.addresses.track_data_changed || !d.addresses.track_program.mode ? d.addresses.track_data
                                                                               : d.addresses.track_program;
    } else {
        at.offset = d.registers.words[regw::pc];
        at.mode = d.registers.words[regw::program_class];
    }
    // Redraws at an unchanged address add nothing, so the list grows only when the program counter
    // or tracking address has moved.
    if (v.ref_read && at.offset == v.ref_address) return;
    uint8_t code[32] = {};
    address_value aligned = at;
    // The code is read in words from a word boundary, so 0x1002 starts at 0x1000. The unaligned
    // address is still what is remembered for the comparison above.
    aligned.offset &= ~3u;
    // Leaves before the address is marked as read, so after a failed read the next draw tries
    // again.
    if (mem_read(d, aligned, sizeof code, 4, code) != link_result_done) return;
    v.ref_read = true;
    v.ref_address = at.offset;
    view_reference refs[32];
    const int n = v.st->references.accesses(d, aligned, code, int(sizeof code), refs, 32);
    // Runs backwards because each new entry goes to the front; the references then stand in the
    // order in which they were reported.
    for (int i = n - 1; i >= 0; --i) {
        const view_reference& r = refs[i];
        view_field f;
        // Class 0 denotes a register, and `value` is then its number; for other classes `value` is
        // an address.
        if (r.access_class == 0) {
            f.reg = int(r.value);
            f.reg_name = "R" + std::to_string(r.value);
            f.format = vf_hex | 0x4000;
            f.unit = 4;
            f.lines = 1;
        } else {
            address_value s{};
            s.offset = r.value;
            s.mode = r.access_class;
            resolve_data_address(d, s);
            // Added after the address is resolved, so the class bit given with the command applies
            // on top of the resolved class.
            s.mode |= v.ref_class;
            const uint32_t size = std::max<uint32_t>(r.size, 1);
            address_value e = s;
            e.offset = uint32_t(std::min<uint64_t>(uint64_t(r.value) + size - 1, address_last));
            // The unit size goes into the format from bit 12 on: size 4 gives 0x4000. It is capped
            // at 8, so a 16 byte access becomes two lines of 8. Single bytes are shown as ASCII.
            f = view_field_of(s, &e, size == 1 ? vf_ascii | 0x1000 : vf_hex | (std::min<uint32_t>(size, 8) << 12));
        }
        // Registers are compared by number, memory by start, class and unit. The end isn't
        // compared, so accesses of 8 and 16 bytes at one address count as the same entry.
        const auto same = [&](const view_field& g) {
            return g.reg == f.reg && (f.reg >= 0 || (g.start.offset == f.start.offset &&
                                                       g.start.mode == f.start.mode && g.unit == f.unit));
        };
        // A reference already listed keeps its place instead of moving to the front.
        if (std::any_of(v.fields.begin(), v.fields.end(), same)) continue;
        v.fields.insert(v.fields.begin(), f);
        // The list is full, so the entry at the back, which has been there longest, makes room.
        if (v.fields.size() > size_t(view_fields_max)) v.fields.pop_back();
    }
}

// Evaluates the argument of Data.View again and rebuilds its single field. Returns false, with the
// field untouched, when the text no longer evaluates. The caller makes sure that there is a field.
bool reparse(view_window_state& v) {
    debugger_state& d = *v.d;
    if (!parse_argument_from_text(d, v.argument_text.c_str(), tm_address | tm_addressrange | arg_data_space))
        return false;
    const expr_value e = par_result().value;
    view_field& f = v.fields.front();
    // Saved first because the assignments below replace the whole field, and the format isn't part
    // of the argument text.
    const uint32_t format = f.format;
    address_value s = par_result().type == tm_addressrange ? e.adrr.elemente[0] : e.adr;
    resolve_data_address(d, s);
    if (par_result().type == tm_addressrange) {
        address_value end = e.adrr.elemente[1];
        resolve_data_address(d, end);
        f = view_field_of(s, &end, format);
    } else {
        if (s.offset != f.start.offset) v.top = s.offset;
        f = view_field_of(s, nullptr, format);
        // view_field_of returns a field of one line, so the flag must be set again or the window
        // would shrink to that line.
        f.open_ended = true;
    }
    return true;
}

// Tells view_track_hook whether new symbols can move a field of a Data.Print window at all; purely
// numeric arguments needn't be evaluated again.
bool print_fields_symbolic(const view_window_state& v) {
    return std::any_of(v.fields.begin(), v.fields.end(),
                       [](const view_field& f) { return !f.argument.empty() && dump_argument_is_symbolic(f.argument); });
}

// Data.Print: the fields whose argument names a symbol follow it to its
// new address; false when one no longer evaluates.
bool reparse_print_fields(view_window_state& v) {
    debugger_state& d = *v.d;
    for (view_field& f : v.fields) {
        // Fields without a stored text, or with a numeric one, keep their addresses.
        if (f.argument.empty() || !dump_argument_is_symbolic(f.argument)) continue;
        // On a failure the fields before this one have already moved, while this one and those
        // after it keep their old addresses.
        if (!parse_argument_from_text(d, f.argument.c_str(), tm_address | tm_addressrange | arg_data_space))
            return false;
        const expr_value e = par_result().value;
        const bool range = par_result().type == tm_addressrange;
        address_value s = range ? e.adrr.elemente[0] : e.adr;
        resolve_data_address(d, s);
        view_field g;
        if (range) {
            address_value end = e.adrr.elemente[1];
            resolve_data_address(d, end);
            g = view_field_of(s, &end, f.format);
        } else {
            g = view_field_of(s, nullptr, f.format);
        }
        // The rebuilt field needs the text too, or the next change of symbols could no longer move
        // it.
        g.argument = std::move(f.argument);
        f = std::move(g);
    }
    return true;
}

// The window holds only a pointer to the state, which st.unit_windows owns. The pointer is cleared
// first, so view_state_of returns null from then on, and `v` must not be used after the release. A
// second call finds null and does nothing.
void close_view(window_record* w) {
    auto** slot = static_cast<view_window_state**>(w->priv);
    view_window_state* v = *slot;
    *slot = nullptr;
    if (!v) return;
    data_window_release(v->st->unit_windows, v);
}

// Makes the cursor the tracking and last used address for other windows. Both change flags are
// cleared at the end, so view_track_hook doesn't take this window's own cursor for a tracking move
// and recentre on it.
void publish_cursor(view_window_state& v) {
    address_settings& as = v.d->addresses;
    remember_track_address(as, v.cursor);
    remember_last_address(as, v.cursor);
    as.track_program_changed = false;
    as.track_data_changed = false;
}

void set_here_handler(const cmd_call&) {
    window_record* w = windows().current;
    const std::string text = view_set_here_command(w);
    // An empty text means that nothing is selected; the length test keeps it, and texts with
    // nothing after the first four characters, from being executed.
    if (text.size() > 4) win_execute_command(text.substr(0, 4).c_str(), text.substr(4).c_str(), -1);
}

constexpr command_record set_here_table[] = {
    cmd_header(),
    cmd_menu("Set here ...", "", set_here_handler),
    cmd_end(),
};

// Leaves the entry out of the menu while no address is selected, since there is then no address to
// set.
uint32_t set_here_state(window_record* w, const command_record&) {
    const view_window_state* v = view_state_of(w);
    return !v || !v->cursor_set ? uint32_t(lm_left_out) : 0u;
}

constexpr local_menu_tables view_menu{
    {address_menu_table, address_menu_local_state},
    {set_here_table, set_here_state},
    "EMU:DATA",
};

// Data.REF's register lines: the indirect views of the register.
void register_entry_handler(const cmd_call& call) {
    window_record* w = windows().current;
    if (view_window_state* v = view_state_of(w)) run_address_menu_entry(*v->d, address_menu_entry(call.rec.value));
}

// The entries share one handler; the parameter in the record tells it which address menu action to
// run for the register.
constexpr command_record register_line_table[] = {
    cmd_header(),
    cmd_menu_title("Register"),
    cmd_menu("[:ilist]Indirect List", "", register_entry_handler).param(ame_register_list),
    cmd_menu("[:iview]Indirect View", "", register_entry_handler).param(ame_register_view),
    cmd_menu("[:idump]&Indirect Dump", "", register_entry_handler).param(ame_register_dump),
    cmd_end(),
};

constexpr local_menu_tables view_register_menu{{register_line_table}, {}, nullptr};

}  // namespace

namespace {

// The fixed columns of a line: a mouse-up puts the cursor on the line's
// unit; a double click in the breakpoint column's cells toggles the
// program breakpoint at the line's address (set, enabled, deleted). False
// when the mouse is not over the fixed columns of an address line.
bool view_mark_column_event(window_record* w, view_window_state& v, const view_window_state::row* r, bool toggle) {
    const window_ops_state& m = mouse();
    if (!r || m.window != w || m.column < 0 || m.column >= w->view.fixed_cols_shown) return false;
    // False here lets view_event go on with its own treatment of register lines, as they have no
    // address for a cursor or breakpoint.
    if (v.fields[size_t(r->field)].reg >= 0) return false;
    if (toggle) {
        // A double click elsewhere in the fixed columns counts as handled though nothing happens;
        // otherwise view_event would go on and start the set command.
        if (v.marks.column != &bp_mark_column || m.column >= mark_cell_width) return true;
        window_address at;
        at.present = true;
        at.start = at.end = r->address;
        const std::string text = list_breakpoint_toggle_command_at(*v.d, at, ltm_enable);
        if (text.empty()) return true;
        // The command is executed in the current window, so this window has to be made current
        // first.
        windows().current = w;
        services().command.execute_in_window(text.c_str());
        w->update_flags |= wu_redraw;
        return true;
    }
    v.cursor = r->address;
    v.cursor_field = r->field;
    v.cursor_byte = -1;
    v.cursor_set = true;
    // Unlike a click in the data part, which only moves the cursor, this one passes the address on
    // to other windows at once.
    publish_cursor(v);
    w->update_flags |= wu_redraw;
    return true;
}

}  // namespace

view_window_state* view_state_of(window_record* w) {
    // A window is recognised by its draw callback, so `priv` is not interpreted for windows of
    // other kinds. Null comes back for these and for a view that is already closed; callers have
    // to check.
    if (!w || w->on_draw != view_draw || !w->priv) return nullptr;
    return *static_cast<view_window_state**>(w->priv);
}

int view_draw(window_record* w) {
    view_window_state* vp = view_state_of(w);
    if (!vp) return 0;
    view_window_state& v = *vp;
    debugger_state& d = *v.d;
    // Comes first because it can add and drop fields, and the steps below depend on their number
    // and order.
    if (v.kind == vk_ref) refresh_references(v);
    if (v.reevaluate && !v.fields.empty()) {
        // When the argument no longer evaluates, the draw ends before printing, and `reevaluate`
        // keeps its value so that the next draw tries again.
        if (!(v.kind == vk_print ? reparse_print_fields(v) : reparse(v))) {
            v.invalid = true;
            return 1;
        }
        if (v.reevaluate == 2) v.reevaluate = 0;
    }
    const int rows = visible_lines(w);
    view_put_header(w, v.marks);
    v.rows.clear();
    uint64_t first = 0, count = 0;
    if (open_ended(v)) {
        view_field& f = v.fields[0];
        if (v.centre && v.cursor_set) {
            // Half a window above the cursor: 20 rows, unit 4 and cursor 0x1000 give 0x1000 - 10 *
            // 4 = 0xFD8. Signed 64-bit arithmetic lets the result go below 0 before it is clamped.
            const int64_t top = int64_t(v.cursor.offset) - int64_t(rows / 2) * f.unit;
            v.top = uint64_t(std::clamp<int64_t>(top, 0, int64_t(address_last)));
            v.centre = false;
        }
        f.start.offset = uint32_t(v.top);
        // Near the end of memory there are fewer lines than rows: from 0xFFFFFFF0 with unit 4 it
        // is 0xF / 4 + 1 = 4. The field is cut to what is visible, so the code below treats it
        // like a fixed one.
        f.lines = uint32_t(std::min<uint64_t>(uint64_t(rows), (address_last - v.top) / uint32_t(f.unit) + 1));
        f.end.offset = uint32_t(std::min<uint64_t>(v.top + uint64_t(f.lines) * uint32_t(f.unit) - 1, address_last));
        w->content_height = int(f.lines);
        // The position is in `top`, so the window's own scroll line must stay 0 or the offset
        // would count twice.
        w->view.scroll_line = 0;
        count = f.lines;
    } else {
        const uint64_t total = total_lines(v);
        w->content_height = int(std::min<uint64_t>(total, 0x7fffffff));
        uint64_t cursor_line = 0;
        if (v.centre && v.cursor_set && line_of(v, v.cursor, &cursor_line)) {
            const int64_t top = int64_t(cursor_line) - rows / 2;
            w->view.scroll_line = int(std::clamp<int64_t>(top, 0, std::max<int64_t>(int64_t(total) - rows, 0)));
        }
        v.centre = false;
        first = uint64_t(std::max(w->view.scroll_line, 0));
        // A scroll line beyond a list that has become shorter gives 0 lines here instead of a
        // wrapped difference.
        count = first < total ? std::min<uint64_t>(uint64_t(rows), total - first) : 0;
    }
    w->content_width = view_data_width + 1 + view_value_width + 1 + view_symbol_width;
    // More than 4,096 bytes on screen: nothing is read.
    uint64_t bytes = 0;
    // Adds up the units before anything is read, so that the limit can stop the draw without
    // touching the target's memory.
    for (uint64_t i = 0; i < count; ++i) {
        int field = 0;
        uint64_t line = 0;
        if (locate(v, first + i, &field, &line)) bytes += uint32_t(v.fields[size_t(field)].unit);
    }
    win_select_region(region_scroll_all);
    if (bytes > view_bytes_max) {
        out_attribute(attr_plain);
        out_position(0, int(first));
        out_cstring("too large");
        win_clear_to_region_bottom();
        win_show_message("too large");
        return 1;
    }
    v.invalid = false;
    for (uint64_t i = 0; i < count; ++i) {
        int field = 0;
        uint64_t line = 0;
        if (!locate(v, first + i, &field, &line)) break;
        const view_field& f = v.fields[size_t(field)];
        address_value a = f.start;
        a.offset = uint32_t(f.start.offset + line * uint32_t(f.unit));
        // The cursor may lie inside a unit, as after a click on a byte: 0x1006 selects the 4 byte
        // unit at 0x1004, with byte 2. The field is compared too, since fields may overlap.
        const bool selected = v.cursor_set && field == v.cursor_field && f.reg < 0 && v.cursor.offset >= a.offset &&
                              v.cursor.offset - a.offset < uint32_t(f.unit);
        const int byte = selected && v.cursor_byte >= 0 ? int(v.cursor.offset - a.offset) : -1;
        const int status = view_put_line(*v.st, d, v.marks, f, line, 0, int(first + i), selected, byte);
        if (status != emu_ok && status != emu_err_bus_error && status != emu_err_dtack && status != 37) {
            v.invalid = true;
            emu_show_error_message(d, w);
        }
        // One entry per printed line in screen order; view_event uses the line below the header as
        // index.
        v.rows.push_back({field, line, a});
    }
    // Both regions are cleared below the last line, or remains of a longer earlier draw would stay
    // in one of them.
    for (const int region : {region_fixed_cols_all, region_scroll_all}) {
        win_select_region(region);
        out_attribute(attr_plain);
        out_position(0, int(first + count));
        win_clear_to_region_bottom();
    }
    return 1;
}

// Returns 2 when the content moved and 1 when it didn't. Only Data.View is handled here; the other
// kinds use the general scrolling, where home and end aren't filtered out.
int view_scroll(window_record* w) {
    view_window_state* vp = view_state_of(w);
    if (!vp) return win_scroll_by(w);
    view_window_state& v = *vp;
    if (!open_ended(v) && v.kind != vk_view) return win_scroll_by(w);
    const int32_t dy = w->scroll_dy;
    // The request is taken over here, so it must be cleared or it would be applied again.
    w->scroll_dy = 0;
    const int h = win_clamp_hscroll(w);
    // The home and end codes do nothing in Data.View.
    if (dy == scroll_home || dy == scroll_end) return 1;
    if (!open_ended(v)) {
        const int64_t total = int64_t(total_lines(v));
        // The last page stays full: the first line is at most the total less the visible lines, or
        // 0 for a short list.
        const int64_t line = std::clamp<int64_t>(int64_t(w->view.scroll_line) + dy, 0,
                                                 std::max<int64_t>(total - visible_lines(w), 0));
        const bool moved = line != w->view.scroll_line;
        w->view.scroll_line = int(line);
        if (moved || h) w->update_flags |= wu_redraw;
        return moved ? 2 : 1;
    }
    const uint64_t before = v.top;
    // One line is one unit: 3 lines down with unit 4 adds 12 to the address. Small steps keep the
    // alignment of the start, while the clamp below may end at an address that isn't a multiple of
    // the unit.
    const int64_t top = int64_t(v.top) + int64_t(dy) * v.fields[0].unit;
    v.top = uint64_t(std::clamp<int64_t>(top, 0, int64_t(address_last)));
    if (v.top != before || h) w->update_flags |= wu_redraw;
    return v.top != before ? 2 : 1;
}

// Runs as the window's prepare callback, ahead of drawing, and turns outside changes into state
// that view_draw then acts on. The live flag is set again on each call.
void view_track_hook(window_record* w) {
    view_window_state* vp = view_state_of(w);
    if (!vp) return;
    view_window_state& v = *vp;
    w->update_flags |= wu_live;
    if (const symdb_state* sym = v.st->symbols; sym && sym->generation != v.symbol_generation) {
        v.symbol_generation = sym->generation;
        // Only a window with a symbolic argument needs new addresses, and a Data.View in mode 1
        // evaluates on each draw anyway. The redraw below is requested in either case, since the
        // symbol column may read differently.
        if (v.reevaluate == 0 && (v.kind == vk_print ? print_fields_symbolic(v) : !v.argument_text.empty() &&
                                                           dump_argument_is_symbolic(v.argument_text)))
            v.reevaluate = 2;
        w->update_flags |= wu_redraw;
    }
    if (!v.track_mode) return;
    address_settings& as = v.d->addresses;
    if (!as.track_program_changed && !as.track_data_changed) return;
    // The tracking address, else the last accessed one.
    address_value a = as.track_program_changed ? as.track_program : as.track_data;
    // The change is used up here, so one move of the tracking address recentres once and later
    // scrolling by hand isn't undone.
    as.track_program_changed = false;
    as.track_data_changed = false;
    resolve_data_address(*v.d, a);
    v.cursor = a;
    v.cursor_set = true;
    v.cursor_byte = -1;
    v.cursor_field = 0;
    v.centre = true;
    w->update_flags |= wu_redraw;
}

int view_event(window_record* w, int code) {
    view_window_state* vp = view_state_of(w);
    if (!vp) return 0;
    view_window_state& v = *vp;
    const window_ops_state& m = mouse();
    // Counts from the line below the header; a position on the header is negative and gives no
    // row.
    const int y = m.line - w->view.fixed_lines_shown;
    const view_window_state::row* r = y >= 0 && size_t(y) < v.rows.size() ? &v.rows[size_t(y)] : nullptr;
    switch (code) {
        case 1:
            // A register line has no address: its menu is the register one.
            if (r && v.fields[size_t(r->field)].reg >= 0) {
                // Clearing the cursor while keeping the field marks a register line as chosen.
                // view_window_address then reports no address, and view_window_register_name
                // delivers the name.
                v.cursor_set = false;
                v.cursor_field = r->field;
                w->local_menu = &view_register_menu;
                return 1;
            }
            // Set on each request because an earlier one on a register line may have left the
            // register menu in place.
            w->local_menu = &view_menu;
            // The menu acts on the line asked on.
            if (r) {
                v.cursor = r->address;
                v.cursor_field = r->field;
                v.cursor_byte = -1;
                v.cursor_set = true;
                w->update_flags |= wu_redraw;
            }
            build_address_menu(*v.d, v.d->address_menu);
            return 1;
        case hook_double_outside:
        // 0 hands the event back when the mouse is not over the fixed columns of an address line.
        case hook_up_outside: return view_mark_column_event(w, v, r, code == hook_double_outside) ? 1 : 0;
        case 2: {
            if (!r) return 1;
            const view_field& f = v.fields[size_t(r->field)];
            if (f.reg >= 0) {
                v.cursor_set = false;
                v.cursor_field = r->field;
                w->update_flags |= wu_redraw;
                return 1;
            }
            v.cursor = r->address;
            v.cursor_field = r->field;
            v.cursor_byte = -1;
            v.cursor_set = true;
            // A click in the data column: the byte under the mouse (none
            // beyond the unit's bytes).
            const int col = m.column - w->view.fixed_cols_shown + w->view.scroll_col;
            // Three columns per byte: column 7 is 7 / 3 = byte 2. The second test keeps clicks in
            // the empty part of the field from selecting bytes that the unit doesn't have.
            if (m.column >= w->view.fixed_cols_shown && col >= 0 && col < f.data_width) {
                const int byte = col / 3;
                if (byte < std::min(f.unit, 16) && byte < (f.data_width - 1) / 3 + 1) {
                    // The cursor then addresses the byte itself, so Set here and the info line
                    // work on it and not on the start of the unit.
                    v.cursor.offset += uint32_t(byte);
                    v.cursor_byte = byte;
                }
            }
            w->update_flags |= wu_redraw;
            return 1;
        }
        case 4: {
            // An edit still open is ended first, before the double click starts a command of its
            // own.
            win_edit_end();
            if (view_mark_column_event(w, v, r, true)) return 1;
            const std::string text = view_set_here_command(w);
            if (text.size() > 4) win_execute_command(text.substr(0, 4).c_str(), text.substr(4).c_str(), -1);
            return 1;
        }
        case 100:
            // A click in the data part sets the cursor without telling other windows; this event
            // passes it on.
            if (v.cursor_set) publish_cursor(v);
            return 1;
        default: return 0;
    }
}

// Builds the start of a command for the user to complete. Registers come first, as they have no
// address, then the variable format, then a single byte, and last the unit in its own format. An
// empty string means that nothing is chosen.
std::string view_set_here_command(window_record* w) {
    view_window_state* vp = view_state_of(w);
    if (!vp) return {};
    view_window_state& v = *vp;
    // The field list may have changed since the cursor was set, so the index is checked again.
    if (v.cursor_field < 0 || size_t(v.cursor_field) >= v.fields.size()) return {};
    const view_field& f = v.fields[size_t(v.cursor_field)];
    if (f.reg >= 0) return "R.S " + f.reg_name + " ";
    if (!v.cursor_set) return {};
    const std::string address = address_text(*v.d, v.cursor);
    if (view_format_code(f.format) == vf_var) return "V " + address + " ";
    if (v.cursor_byte >= 0) return "D.S " + address + " ";
    return view_set_here_text(f.format, address);
}

void view_info_line(window_record* w) {
    view_window_state* vp = view_state_of(w);
    if (!vp || !vp->cursor_set) return;
    address_settings& as = vp->d->addresses;
    print_address_column(as, vp->cursor);
    out_cstring("  ");
    const std::string s = symbolic(*vp->st, vp->cursor);
    out_cstring(s.c_str());
}

bool view_window_register_name(window_record* w, std::string* name) {
    view_window_state* v = view_state_of(w);
    if (!v || v->cursor_field < 0 || size_t(v->cursor_field) >= v->fields.size()) return false;
    const view_field& f = v->fields[size_t(v->cursor_field)];
    if (f.reg < 0) return false;
    *name = f.reg_name;
    return true;
}

bool view_window_address(window_record* w, window_address* out) {
    view_window_state* v = view_state_of(w);
    // Refuses register lines as well, because choosing one clears `cursor_set`.
    if (!v || !v->cursor_set) return false;
    *out = window_address{};
    out->present = true;
    out->start = out->end = v->cursor;
    return true;
}

std::vector<address_value> view_drawn_addresses(window_record* w) {
    std::vector<address_value> out;
    // Reports what the last draw recorded, not what a new one would show; after a close or a draw
    // stopped as too large the list is empty.
    if (view_window_state* v = view_state_of(w))
        for (const auto& r : v->rows) out.push_back(r.address);
    return out;
}

namespace {

// Creates the window and its state, connects the callbacks and draws once. `fields` may be empty
// only for kinds other than Data.View, whose tracking setup reads the first one. Returns null when
// no window could be opened.
window_record* open_view(data_state& st, debugger_state& d, int kind, std::vector<view_field> fields,
                         const dump_options& o, const std::string& argument) {
    window_record* w = win_open(wo_text8, view_fixed_columns(d), 1, 0, 1, sizeof(view_window_state*));
    if (!w) return nullptr;
    auto owned = std::make_shared<view_window_state>();
    // The list in `st` keeps the state alive until close_view releases it; the window's private
    // data has room for just the raw pointer.
    st.unit_windows.push_back(owned);
    view_window_state& v = *owned;
    *static_cast<view_window_state**>(w->priv) = &v;
    v.st = &st;
    v.d = &d;
    v.kind = kind;
    v.fields = std::move(fields);
    v.marks = {o.marks, o.mark_mask};
    v.track_mode = o.track ? 1 : 0;
    v.argument_text = argument;
    // A Data.View with a symbolic argument evaluates it on each draw, so it follows values that
    // change. Data.Print waits for new symbols instead.
    v.reevaluate = kind == vk_view && dump_argument_is_symbolic(argument) ? 1 : 0;
    if (st.symbols) v.symbol_generation = st.symbols->generation;
    // Needs the kind and the fields set above, since open_ended looks at both.
    if (open_ended(v)) v.top = v.fields[0].start.offset;
    if (o.track && kind == vk_view) {
        v.cursor = v.fields[0].start;
        v.cursor_set = true;
        v.centre = true;
        // Older tracking changes are dropped, so the window begins at its own start address and
        // moves with the next change.
        d.addresses.track_program_changed = false;
        d.addresses.track_data_changed = false;
    }
    // Must be set before the first draw: view_state_of recognises the window by this callback, and
    // without it view_draw would return at once.
    w->on_draw = view_draw;
    w->on_scroll = view_scroll;
    w->on_prepare = view_track_hook;
    w->on_window_event = view_event;
    w->on_close = close_view;
    w->on_status_text = view_info_line;
    w->local_menu = &view_menu;
    w->update_flags |= wu_live;
    view_draw(w);
    win_output_done();
    return w;
}

// The argument text of the command line from `from` to the scan position.
std::string text_from(int from) {
    const interp_state& ip = interp();
    std::string t(ip.buffer + from, size_t(std::max(ip.scan - from, 0)));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

}  // namespace

// Opens a window on one range, or an open-ended one from an address. Without an argument it begins
// at the tracked address if /Track is given, else at offset 0.
void data_view_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    uint32_t format = view_format_default;
    read_format(&format);
    const int from = interp().scan;
    const uint32_t type =
        parse_argument(d, tm_address | tm_addressrange | tm_empty | arg_slash_ends | arg_data_space | arg_format_prefix);
    const expr_value where = par_result().value;
    const std::string argument = text_from(from);
    // A format may also follow the address and then replaces the one before it. With no address
    // such a second format is an error.
    if (read_format(&format) && type == tm_empty) raise_cmd_error("##cbf_nomorearg");
    dump_options o;
    view_read_options(o);
    // Tracking moves the start of the window, which a fixed range doesn't allow.
    if (o.track && type == tm_addressrange) raise_cmd_error("#cbf_optconf");
    // A preview run ends here, after the whole line was checked but before anything is opened.
    if (args_end() == exec_preview) return;
    std::vector<view_field> fields;
    if (type == tm_addressrange && where.adrr.elnumber >= 2) {
        address_value s = where.adrr.elemente[0], e = where.adrr.elemente[1];
        resolve_data_address(d, s);
        resolve_data_address(d, e);
        fields.push_back(view_field_of(s, &e, format));
    } else {
        address_value a{};
        if (type == tm_address) {
            a = where.adr;
            resolve_data_address(d, a);
        } else if (o.track) {
            // Prefers the last data address; a mode of 0 means that there is none, and the program
            // address is used.
            a = d.addresses.track_data.mode ? d.addresses.track_data : d.addresses.track_program;
            resolve_data_address(d, a);
        }
        view_field f = view_field_of(a, nullptr, format);
        f.open_ended = true;
        fields.push_back(f);
    }
    open_view(st, d, vk_view, std::move(fields), o, type == tm_empty ? std::string() : argument);
}

void data_print_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    std::vector<view_field> fields = read_view_fields(d);
    dump_options o;
    view_read_options(o);
    if (args_end() == exec_preview || fields.empty()) return;
    // No common argument text is passed, because the fields carry their own for evaluation after
    // symbol changes.
    open_view(st, d, vk_print, std::move(fields), o, {});
}

void data_ref_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    uint32_t access_class = 0;
    if (scan_char() != 0 && scan_char() != '/') {
        // An access class alone ("D:"): its class bits go to every memory
        // reference.
        const uint32_t type = parse_argument(d, tm_address | arg_slash_ends | arg_data_space);
        if (type == tm_address) access_class = par_result().value.adr.mode;
    }
    dump_options o;
    view_read_options(o);
    if (args_end() == exec_preview) return;
    window_record* w = open_view(st, d, vk_ref, {}, o, {});
    // Also covers a failed open: view_state_of returns null for a null window, and nothing is set.
    if (view_window_state* v = view_state_of(w)) {
        // Only the top bit of the access class is kept; refresh_references adds it to the class of
        // memory references.
        v->ref_class = access_class & 0x80000000u;
        v->ref_track = o.track;
        // Tracking works here through `ref_track`, which picks the address whose accesses are
        // listed. With `track_mode` on, view_track_hook would move the cursor as well.
        v->track_mode = 0;
        view_draw(w);
    }
}

}  // namespace ksx
