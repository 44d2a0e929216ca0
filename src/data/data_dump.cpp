/*
 * Opens memory dump windows and runs them: data_dump_open parses the address and the options for
 * the data, APU or variable form, and dump_window_open builds the window's state and installs its
 * hooks. From then on the prepare hook follows tracking and symbols, the scroll and event hooks
 * move the top line or the cursor, and dump_draw reads the visible bytes and paints them. The
 * state of each window is owned by the data state, while the cursor and selection are shared
 * between its dumps. A layout must exist before drawing, since line addresses are derived from
 * bytes_per_line.
 */
#include "data/data_dump.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "data/data_state.h"
#include "data/dump_dialog.h"
#include "data/range_access.h"
#include "debug/bp_query.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/argument_reader.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"
#include "core/screen_state.h"
#include "core/services.h"
#include "screen/local_menu.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "symbols/symdb_state.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"

namespace ksx {

// A row gives the first byte index, the index that ends the walk, the step and the unit size. Rows
// 0 to 6 walk upwards (big endian); rows 7 to 11 repeat word, long, quad, 3-byte and 6-byte units
// backwards. Row 0 is the dump without a unit part: it walks no byte but still counts one byte per
// unit, so line arithmetic never divides by zero.
const dump_layout_row dump_width_layout[12] = {
    {0, 0, 0, 1},  {0, 1, 1, 1},   {0, 2, 1, 2},   {0, 4, 1, 4},   {0, 8, 1, 8},   {0, 3, 1, 3},
    {0, 6, 1, 6},  {1, -1, -1, 2}, {3, -1, -1, 4}, {7, -1, -1, 8}, {2, -1, -1, 3}, {5, -1, -1, 6},
};

namespace {

constexpr uint64_t address_last = 0xFFFFFFFFu;
// The size of the arrays in screen_bytes and of the spotlight history. dump_draw refuses a screen
// that needs more before it fills any of them.
constexpr int screen_bytes_max = 8192;
constexpr int read_piece_max = 4096;

// Cell attributes.
constexpr window_cell attr_plain = 0;
constexpr window_cell attr_address = 0xc400;
constexpr window_cell attr_address_outside = 0xce00;
constexpr window_cell attr_separator = 0xc410;
constexpr window_cell attr_header = 0xcc00;
constexpr window_cell attr_header_separator = 0xcc10;
constexpr window_cell attr_invalid_step = 0x7e00;
constexpr window_cell attr_mark_step = 0x200;
constexpr window_cell attr_selected = 0x100;
constexpr window_cell attr_variable = 0x200;
// Indexed by a byte's spotlight age: 4 is a change just seen, 0 is no highlight. The step is added
// to the plain attribute.
constexpr window_cell spot_steps[5] = {0, 0x5800, 0x5a00, 0x5c00, 0x5e00};

// Scroll codes the core passes for home and end.
constexpr int32_t scroll_home = int32_t(0xeffff000u);
// The negative of scroll_home. dump_scroll compares both codes before it multiplies a line count
// by the bytes per line, so they are not taken for huge distances.
constexpr int32_t scroll_end = 0x10001000;

// Values from opt_unit upwards carry a width index in their low part: read_options subtracts 0x100
// to get it. Plain options must therefore stay below 0x100.
enum dump_option : uint32_t {
    opt_nohex = 1, opt_decimal, opt_decimalu, opt_hex, opt_be, opt_le, opt_ascii, opt_noascii, opt_mark, opt_track,
    opt_width, opt_orient, opt_noorient, opt_flag, opt_dialog, opt_spotlight, opt_nospotlight,
    opt_coverage, opt_cts, opt_icache, opt_dcache, opt_l2cache, opt_ichits, opt_dchits,
    opt_unit = 0x100,  // + width index
};

// The first match wins, so the order matters where abbreviations collide: "D" selects DECIMAL, and
// DOWN needs at least "DO", which is no beginning of DECIMAL.
constexpr command_record dump_option_table[] = {
    cmd_header(),
    cmd_value({"NH", "NOHEX"}, opt_nohex),
    cmd_value({"D", "DECIMAL"}, opt_decimal),
    cmd_value({"DU", "DECIMALU"}, opt_decimalu),
    cmd_value({"H", "HEX"}, opt_hex),
    cmd_value({"B", "BYTE"}, uint32_t(opt_unit) + uint32_t(dw_byte)),
    cmd_value({"W", "WORD"}, uint32_t(opt_unit) + uint32_t(dw_word)),
    cmd_value({"L", "LONG"}, uint32_t(opt_unit) + uint32_t(dw_long)),
    cmd_value({"Q", "QUAD"}, uint32_t(opt_unit) + uint32_t(dw_quad)),
    cmd_value({"TB", "TBYTE"}, uint32_t(opt_unit) + uint32_t(dw_tbyte)),
    cmd_value({"TW", "TWORD"}, uint32_t(opt_unit) + uint32_t(dw_tword)),
    cmd_value("BE", opt_be),
    cmd_value({"U", "UP"}, opt_be).no_softkey(),
    cmd_value("LE", opt_le),
    cmd_value({"D", "DOWN"}, opt_le).no_softkey(),
    cmd_value({"A", "ASCII"}, opt_ascii),
    cmd_value({"NA", "NOASCII"}, opt_noascii),
    cmd_value({"M", "MARK"}, opt_mark),
    cmd_value({"T", "TRACK"}, opt_track),
    cmd_value("WIDTH", opt_width),
    cmd_value({"O", "ORIENT"}, opt_orient),
    cmd_value({"NO", "NOORIENT"}, opt_noorient),
    cmd_value({"COV", "COVERAGE"}, opt_coverage),
    cmd_value("CTS", opt_cts),
    cmd_value("ICACHE", opt_icache),
    cmd_value("DCACHE", opt_dcache),
    cmd_value("L2CACHE", opt_l2cache),
    cmd_value({"ICH", "ICACHEHITS"}, opt_ichits),
    cmd_value({"DCH", "DCACHEHITS"}, opt_dchits),
    cmd_value({"F", "FLAG"}, opt_flag),
    cmd_value("DIALOG", opt_dialog),
    cmd_value({"SL", "SPOTLIGHT"}, opt_spotlight),
    cmd_value({"NSL", "NOSPOTLIGHT"}, opt_nospotlight),
    cmd_end(),
};

// The kinds of /MARK and of /FLAG.
struct mark_keyword {
    const char* abbrev;
    const char* full;
    uint32_t bits;
};
constexpr mark_keyword mark_keywords[] = {
    {"P", "PROGRAM", mark_program}, {"R", "READ", mark_read},     {"W", "WRITE", mark_write},
    {"A", "ALPHA", mark_alpha},     {"B", "BETA", mark_beta},     {"C", "CHARLY", mark_charly},
    {"D", "DELTA", mark_delta},     {"E", "ECHO", mark_echo},
};
// The negative kinds set a bit in the upper half as well as in the lower one; highlighted() uses
// the upper half to invert the test of the lower.
constexpr mark_keyword flag_keywords[] = {
    {"R", "READ", mark_flag_read},
    {"W", "WRITE", mark_flag_written},
    {"NR", "NOREAD", 0x1000100},
    {"NW", "NOWRITE", 0x2000200},
};

char cur() { return interp().buffer[interp().scan]; }

// A keyword names a record by its abbreviation or by a beginning of its
// full name that holds the abbreviation's letters in order.
bool names(const std::string& word, const char* abbrev, const char* full) {
    // The abbreviation is compared separately because it need not be a beginning of the full name:
    // "NH" is not one of "NOHEX".
    if (word == abbrev) return true;
    const size_t n = word.size();
    if (n == 0 || n > std::strlen(full) || word.compare(0, n, full, n) != 0) return false;
    const char* a = abbrev;
    // For NH and NOHEX the word "NOH" matches N, passes over O and matches H, so it is accepted.
    // "NO" leaves H unmatched and is refused, which lets it reach NOORIENT further down the table.
    for (char c : word)
        if (*a && c == *a) ++a;
    return *a == 0;
}

// Advances the scan past the word and returns it in upper case. At any other character the result
// is empty, which names() refuses. The casts keep characters above 127 from reaching the character
// functions as negative values.
std::string read_word() {
    interp_state& ip = interp();
    std::string word;
    while (std::isalnum(static_cast<unsigned char>(cur())) || cur() == '_')
        word += char(std::toupper(static_cast<unsigned char>(ip.buffer[ip.scan++])));
    return word;
}

// A list of kinds up to the end of the line or the next '/'.
template <size_t n>
uint32_t read_kinds(const mark_keyword (&table)[n]) {
    // Each pass either consumes a matching word or raises, because an empty word matches no
    // record; so the loop cannot stand still. An empty list gives mask 0.
    interp_state& ip = interp();
    uint32_t mask = 0;
    for (;;) {
        skip_blanks();
        if (cur() == 0 || cur() == '/') return mask;
        const int start = ip.scan;
        const std::string word = read_word();
        const mark_keyword* k = nullptr;
        for (const mark_keyword& m : table)
            if (names(word, m.abbrev, m.full)) {
                k = &m;
                break;
            }
        if (!k) {
            // Puts the scan back to the start of the word, so that the error marks the word and
            // not what follows it.
            ip.scan = start;
            raise_cmd_error("##cbf_invkeyw");
        }
        mask |= k->bits;
    }
}

// The default stands for DCACHEHITS. A new column option needs its own case here, or it would
// silently show the data cache hits.
const mark_column* cache_column(uint32_t v) {
    switch (v) {
        case opt_coverage: return &coverage_mark_column;
        case opt_cts: return &cts_mark_column;
        case opt_icache: return &icache_mark_column;
        case opt_dcache: return &dcache_mark_column;
        case opt_l2cache: return &l2cache_mark_column;
        case opt_ichits: return &ic_hits_mark_column;
        default: return &dc_hits_mark_column;
    }
}

// Unchecked access for a window known to be a dump with a live state. Hooks that may run on a
// closed or foreign window go through dump_state_of instead.
dump_window_state& st_of(window_record* w) { return **static_cast<dump_window_state**>(w->priv); }

// While the view has no usable width yet, the buffer width less the fixed columns stands in, so
// that a first layout is possible.
int visible_width(const window_record* w) {
    const int shown = w->view.width - w->view.fixed_cols_shown;
    return shown > 0 ? shown : w->buf_width - w->fixed_cols;
}

// At least 1, also while the window shows no rows, so a screen always has a line to read and to
// centre on.
int visible_lines(const window_record* w) {
    const int rows = w->visible_rows();
    return rows > 0 ? rows : 1;
}

// The distance between a big-endian row and its reversed twin is 5: a long is row 3, and in little
// endian row 8, which walks bytes 3, 2, 1, 0. Bytes and the character-only dump have no order and
// keep their row.
int layout_index(const dump_window_state& s) {
    return s.width_index + ((s.little_endian && s.width_index >= dw_word) ? 5 : 0);
}

// The digits of the largest unsigned value of each size: 255 has 3, 65535 has 5, 16777215 has 8,
// 4294967295 has 10, and the largest 6-byte value has 15. Eight bytes take 20.
int decimal_digits(int unit_size) {
    switch (unit_size) {
        case 1: return 3;
        case 2: return 5;
        case 3: return 8;
        case 4: return 10;
        case 6: return 15;
        default: return 20;
    }
}

// Sixteen hexadecimal bytes with characters take 16 * 3 + 1 + 16 = 65 columns. The single column
// between the parts exists only when both are shown, and the mouse and cursor arithmetic below
// relies on the same sum.
int line_columns(const dump_window_state& s, int units) {
    int c = s.width_index ? units * s.cell_width : 0;
    if (s.ascii) c += (s.width_index ? 1 : 0) + units * s.unit_size;
    return c;
}

// Takes a signed value so that a move above address 0 arrives as a negative number and stops at 0,
// where an unsigned one would wrap round to the far end.
uint64_t clamp_position(int64_t v) {
    if (v < 0) return 0;
    if (uint64_t(v) > address_last) return address_last;
    return uint64_t(v);
}

// The top keeps the wanted address while first_line is what gets drawn: with 16 bytes per line and
// orient set, top 0x1234 gives first_line 0x1230. Because top is not rounded here, a later change
// of the line length can align from the original address again. bytes_per_line must not be zero.
void align_first_line(dump_window_state& s) {
    s.top = std::min<uint64_t>(s.top, address_last);
    s.first_line = s.orient ? s.top - s.top % uint64_t(s.bytes_per_line) : s.top;
}

// Keeps the class and the other parts of the base and replaces the offset. Offsets above 32 bits
// are cut, so a caller has to test against address_last first where wrapping would matter.
address_value at_offset(const address_value& base, uint64_t offset) {
    address_value a = base;
    a.offset = uint32_t(offset);
    return a;
}

// The value of a unit: its bytes assembled in the layout's order.
uint64_t unit_value(const uint8_t* bytes, int layout) {
    // Bytes 12 34 read as a word give 0x1234 with the upward row and 0x3412 with the reversed one.
    // Row 0 has nothing to walk and gives 0.
    const dump_layout_row& r = dump_width_layout[layout];
    uint64_t v = 0;
    for (int i = r.first; i != r.end; i += r.step) v = v << 8 | bytes[i];
    return v;
}

// Places the top so that the address is in the middle line.
void centre_on(window_record* w, dump_window_state& s, uint64_t address) {
    // With 21 visible lines of 16 bytes the top lies 10 * 16 = 160 bytes before the address. The
    // sum is signed, so an address close to 0 gives a negative top that is clamped, and the
    // address then sits above the middle.
    const int64_t top = int64_t(address) - int64_t(visible_lines(w) / 2) * s.bytes_per_line;
    s.top = clamp_position(top);
    if (s.orient) s.top -= s.top % uint64_t(s.bytes_per_line);
    align_first_line(s);
}

// --- argument ---------------------------------------------------------------------------

void take_argument(dump_window_state& s, uint32_t type, const expr_value& v) {
    // A range needs both of its elements. With any other type the state stays as it was.
    if (type == tm_addressrange && v.adrr.elnumber >= 2) {
        s.base = v.adrr.elemente[0];
        s.range_start = v.adrr.elemente[0];
        s.range_end = v.adrr.elemente[1];
        s.range_mode = 1;
    } else if (type == tm_address) {
        s.base = v.adr;
        s.range_mode = 0;
    }
}

// Evaluates the stored argument text again. When that fails it returns false before anything in
// the state is changed, and dump_draw marks the window invalid.
bool reparse(dump_window_state& s) {
    debugger_state& d = *s.debugger;
    if (!parse_argument_from_text(d, s.argument_text.c_str(), tm_address | tm_addressrange | arg_data_space))
        return false;
    // The reader leaves the result's type as a mask.
    const expr_value v = par_result().value;
    const uint32_t type = par_result().type == tm_addressrange ? tm_addressrange : tm_address;
    // The top bit of the base's mode belongs to the window and not to the argument, so it is saved
    // before take_argument overwrites the base and put back afterwards. Other places that replace
    // the base do the same.
    const uint32_t keep = s.base.mode & 0x80000000u;
    take_argument(s, type, v);
    s.base.mode |= keep;
    return true;
}

// --- drawing ---------------------------------------------------------------------------------

// What a byte on screen carries besides its value: it is in the range of a
// drag selection, or a further variable of a variable dump starts there.
enum screen_byte_flag : uint8_t { sb_selected = 0x1, sb_variable = 0x2 };

// All four arrays are indexed by the distance from first_line. A status of 1 means that the byte
// was read; anything else is shown as question marks. Together they take 8192 * 7 = 57344 bytes,
// which is a lot for a stack frame, and dump_draw keeps one static copy.
struct screen_bytes {
    uint8_t data[screen_bytes_max];
    uint8_t status[screen_bytes_max];
    uint32_t marks[screen_bytes_max];
    uint8_t flags[screen_bytes_max];
};

// The attribute bits a byte's flags add to its cells.
window_cell flag_attributes(uint8_t flags) {
    return ((flags & sb_selected) ? attr_selected : 0) | ((flags & sb_variable) ? attr_variable : 0);
}

// Both ends belong to the range, and without range mode every address counts as inside.
bool in_range(const dump_window_state& s, uint64_t a) {
    return !s.range_mode || (a >= s.range_start.offset && a <= s.range_end.offset);
}

void draw_header(window_record* w, const dump_window_state& s) {
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    out_text(s.marks->title, mark_cell_width);
    out_cstring("    address");
    win_goto_column(w->fixed_cols - 1);
    out_cell(attr_header_separator);
}

void draw_ruler(const dump_window_state& s) {
    win_select_region(region_header_all);
    out_attribute(attr_header);
    out_position(0, 0);
    static constexpr char digits[] = "0123456789ABCDEF";
    if (s.width_index) {
        // The digit stands over the byte with the lowest address in the unit. In a big-endian
        // hexadecimal cell that byte is printed first, right after the blank; in a little-endian
        // cell it is printed last. Decimal cells are right-justified, so the digit goes to the end
        // there too.
        const bool at_end = s.little_endian || s.number_mode != dn_hex;
        for (int u = 0; u < s.hex_units; ++u) {
            std::string cell(size_t(s.cell_width), ' ');
            // Counted from the start of the line, not from its address: longs show 0, 4, 8, C even
            // when the first line is not aligned.
            const char digit = digits[(u * s.unit_size) & 0xF];
            cell[at_end ? size_t(s.cell_width - 1) : 1] = digit;
            out_text(cell.data(), int(cell.size()));
        }
    }
    if (s.ascii) {
        if (s.width_index) out_char(' ');
        for (int i = 0; i < s.bytes_per_line; ++i) out_char(uint8_t(digits[i & 0xF]));
    }
    win_clear_to_eol(attr_header | ' ');
}

// The first matching slot decides the colour, so the order of the slots is their priority when a
// line carries marks of several kinds. Without any of these bits the plain separator is used.
window_cell separator_for(uint32_t any) {
    static constexpr struct { uint32_t bits; window_cell attr; } slots[] = {
        {0x880000, 0xc110}, {0x110000, 0xc210}, {0x440000, 0xc310}, {0x220000, 0xc510}};
    for (const auto& slot : slots)
        if (any & slot.bits) return slot.attr;
    return attr_separator;
}

void draw_fixed(window_record* w, dump_window_state& s, int y, int line, uint64_t address, const uint32_t* marks,
                bool valid_line) {
    win_select_region(region_fixed_cols_all);
    out_attribute(attr_plain);
    out_position(0, line);
    if (!valid_line) {
        win_clear_to_eol(' ');
        return;
    }
    debugger_state& d = *s.debugger;
    const int address_width = d.addresses.column_width;
    const int shown = w->view.fixed_cols_shown > 0 ? w->view.fixed_cols_shown : w->fixed_cols;
    // The mark cells are left out when the view is too narrow for them, unless a mark mask asks
    // for them. mark_column_event repeats this condition to know what lies under the mouse, so the
    // two have to change together.
    if (shown > address_width + 2 || s.mark_mask) {
        char cell[mark_cell_width];
        uint32_t attribute = attr_plain;
        s.marks->write_cells(&attribute, s.bytes_per_line, marks, cell);
        out_attribute(attribute);
        out_text(cell, mark_cell_width);
        out_attribute(attr_plain);
        out_char(' ');
    }
    out_attribute(in_range(s, address) || !s.range_mode ? attr_address : attr_address_outside);
    if (s.range_mode && !in_range(s, address) && !in_range(s, address + uint64_t(s.bytes_per_line) - 1) &&
        !(address < s.range_start.offset && address + uint64_t(s.bytes_per_line) > s.range_end.offset))
        out_attribute(attr_address_outside);
    else
        out_attribute(attr_address);
    if (s.kind == dump_apu && s.data->apu.print_address) s.data->apu.print_address(at_offset(s.base, address));
    else print_address_column(d.addresses, at_offset(s.base, address));
    out_attribute(attr_plain);
    // The group marker; a blank while there are no groups.
    uint32_t group = 0;
    // The callback is optional, and it may decline the address. Either way one cell is written,
    // which keeps the separator after it in its column.
    if (s.data->group_cell && s.data->group_cell(at_offset(s.base, address), &group)) out_cell(group);
    else out_char(' ');
    out_cell(separator_for(or_of_words(marks, s.bytes_per_line)));
    (void)y;
}

// The upper half of the mask inverts the bits of the lower half. For 0x1000100 the shifted mask is
// 0x100: a word of 0 gives 0x100 and is highlighted, while a word of 0x100 gives 0 and is not. A
// mask of 0 highlights nothing.
bool highlighted(uint32_t mask, uint32_t word) { return (mask & ((mask >> 16) ^ word)) != 0; }

// The character cells of a line: its bytes, and in a multi-byte mode the
// rest of a character that begins on the line (from the bytes of the next
// line, up to `total` bytes read).
int character_count(const dump_window_state& s, const screen_bytes& b, size_t at, size_t total) {
    const int n = s.bytes_per_line;
    if (!windows().utf8_display && !(windows().char_display_flags & chd_double_byte)) return n;
    int i = 0;
    // A 3-byte character that begins at byte 15 of a 16-byte line makes the count 18, so it is not
    // cut at the line end. A byte that was not read advances by one cell, and total - k keeps the
    // length test within the bytes of this screen.
    while (i < n) {
        const size_t k = at + size_t(i);
        i += b.status[k] == 1 ? text_character_length(b.data + k, total - k) : 1;
    }
    return i;
}

// The selection's cells are the unit cells when the cursor covers units,
// else the characters; a further variable marks its unit cell when the
// hexadecimal part is shown, else its character.
void draw_cells(dump_window_state& s, int line, uint64_t address, const screen_bytes& b, size_t at, size_t total,
                bool valid_line) {
    // The same condition decides in draw_cursor whether the cursor covers a unit cell or a
    // character, so selection and cursor appear in the same part of the line.
    const bool selection_on_units = s.width_index && s.cursor_on_unit;
    const uint8_t units_take = uint8_t((selection_on_units ? sb_selected : 0) | sb_variable);
    const uint8_t characters_take =
        uint8_t((selection_on_units ? 0 : sb_selected) | (s.width_index ? 0 : sb_variable));
    win_select_region(region_scroll_all);
    out_attribute(attr_plain);
    out_position(0, line);
    if (!valid_line) {
        win_clear_to_eol(' ');
        return;
    }
    const int layout = layout_index(s);
    const dump_layout_row& r = dump_width_layout[layout];
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int u = 0; u < s.hex_units; ++u) {
        const size_t first = at + size_t(u * s.unit_size);
        const uint64_t unit_address = address + uint64_t(u * s.unit_size);
        out_attribute(attr_plain);
        out_char(' ');
        bool outside = false;
        // One byte outside the range, or past the last address, blanks the whole unit, because a
        // value made of only some of its bytes would mislead.
        for (int k = 0; k < s.unit_size; ++k)
            if (!in_range(s, unit_address + uint64_t(k)) || unit_address + uint64_t(k) > address_last) outside = true;
        if (outside) {
            // The leading blank is already out, so one column less is filled; a full cell_width
            // would shift the rest of the line.
            win_fill_chars(' ', s.cell_width - 1);
            continue;
        }
        uint8_t unit_flags = 0;
        for (int k = 0; k < s.unit_size; ++k) unit_flags |= b.flags[first + size_t(k)];
        const window_cell extra = flag_attributes(unit_flags & units_take);
        if (s.number_mode == dn_hex) {
            int age = 0;
            // The youngest change in a unit colours all of its digits. Spotlight state 2 means the
            // history arrays are filled; before that spot_age may be empty and must not be
            // indexed.
            for (int k = 0; k < s.unit_size; ++k)
                if (s.spotlight == 2) age = std::max<int>(age, s.spot_age[first + size_t(k)]);
            // Follows the layout row, so the digits read as the unit's value in the chosen byte
            // order, while k still points at the true byte for its status and mark. Validity is
            // judged byte by byte: one unreadable byte leaves the others legible.
            for (int i = r.first; i != r.end; i += r.step) {
                const size_t k = first + size_t(i);
                window_cell a = attr_plain;
                // A recent change takes precedence over a mark. With both, the mark's colour
                // returns once the age has run down to 0.
                if (age) a += spot_steps[age];
                else if (highlighted(s.mark_mask, b.marks[k])) a += attr_mark_step;
                if (b.status[k] != 1) {
                    out_attribute((a + attr_invalid_step) | extra);
                    out_text("??", 2);
                    continue;
                }
                out_attribute(a | extra);
                out_char(uint8_t(hex[b.data[k] >> 4]));
                out_char(uint8_t(hex[b.data[k] & 0xF]));
            }
        } else {
            bool valid = true;
            // A decimal number needs all of its bytes, so a single unreadable one replaces the
            // whole value with question marks. The string holds 21 of them, enough for the widest
            // cell, a signed 8-byte one with 22 columns of which the first is the blank.
            for (int k = 0; k < s.unit_size; ++k) valid = valid && b.status[first + size_t(k)] == 1;
            const std::string text = valid ? dump_decimal_text(b.data + first, layout, s.number_mode, s.cell_width)
                                           : std::string("?????????????????????").substr(0, size_t(s.cell_width - 1));
            out_attribute((valid ? attr_plain : attr_plain + attr_invalid_step) | extra);
            out_text(text.data(), int(text.size()));
        }
    }
    if (s.ascii) {
        out_attribute(attr_plain);
        if (s.width_index) out_char(' ');
        window_cell cells[screen_bytes_max / 2];
        // In a multi-byte mode the count can exceed the bytes of the line, so it is limited to the
        // size of the cell array.
        const int n = std::min(character_count(s, b, at, total), int(sizeof cells / sizeof cells[0]));
        const uint8_t* glyphs = windows().char_display;
        for (int i = 0; i < n; ++i) {
            const size_t k = at + size_t(i);
            const uint64_t a = address + uint64_t(i);
            // The blank keeps the following characters in their columns when a range begins or
            // ends in the middle of the line.
            if (!in_range(s, a) || a > address_last) cells[i] = ' ';
            else if (b.status[k] != 1) cells[i] = 0x7400 | '?';
            else if (highlighted(s.mark_mask, b.marks[k])) cells[i] = 0x7200 | glyphs[b.data[k]];
            else cells[i] = 0x7000 | glyphs[b.data[k]];
            if (in_range(s, a) && a <= address_last) cells[i] |= flag_attributes(b.flags[k] & characters_take);
        }
        out_cells(cells, n);
    }
    out_attribute(attr_plain);
    win_clear_to_eol(' ');
}

// Sets the window's cursor on the cursor unit when it is on screen.
void draw_cursor(window_record* w, dump_window_state& s, int lines) {
    // The cursor is shared, so it is drawn only when its address class fits this dump: the modes
    // are compared without their two top bits. Another dump of the same class that shows the
    // address draws it as well.
    const dump_shared& sh = s.data->dump;
    if (sh.cursor_state != 1 || (sh.cursor.mode & 0x3FFFFFFFu) != (s.base.mode & 0x3FFFFFFFu)) return;
    const uint64_t a = sh.cursor.offset;
    if (a < s.first_line || a >= s.first_line + uint64_t(lines) * uint64_t(s.bytes_per_line)) return;
    const int line = int((a - s.first_line) / uint64_t(s.bytes_per_line)) + w->view.scroll_line;
    const int in_line = int((a - s.first_line) % uint64_t(s.bytes_per_line));
    if (s.width_index && s.cursor_on_unit) {
        const int u = in_line / s.unit_size;
        // Leaves out the blank in front of the cell: unit 2 with byte cells of 3 columns covers
        // columns 7 and 8.
        win_set_cursor(w, s.cell_width * u + 1, s.cell_width * (u + 1) - 1, line);
    } else {
        const int col = s.hex_units * s.cell_width + (s.width_index ? 1 : 0) + in_line;
        win_set_cursor(w, col, col, line);
    }
}

// Reads the lines on screen (range mode: what of them lies in the range),
// in pieces of at most 4,096 bytes; false when a request failed.
bool read_screen(dump_window_state& s, uint64_t total, screen_bytes& b) {
    // Cleared first, so bytes that are not requested, outside the range or past the last address,
    // keep status 0 and cannot show the values of an earlier draw.
    std::memset(b.status, 0, size_t(total));
    std::memset(b.data, 0, size_t(total));
    uint64_t from = s.first_line, to = std::min<uint64_t>(s.first_line + total - 1, address_last);
    if (s.range_mode) {
        from = std::max<uint64_t>(from, s.range_start.offset);
        to = std::min<uint64_t>(to, s.range_end.offset);
    }
    debugger_state& d = *s.debugger;
    // When the range lies wholly off the screen, from is above to and no request is made; the
    // result is still true.
    while (from <= to) {
        const uint32_t n = uint32_t(std::min<uint64_t>(to - from + 1, read_piece_max));
        const address_value a = at_offset(s.base, from);
        // The access uses the unit's width only when start and length are whole multiples of it,
        // else single bytes. A full piece of 4096 bytes is no multiple of 3 or 6, so such pieces
        // are read bytewise.
        const int width = (from % uint64_t(s.unit_size) || n % uint32_t(s.unit_size)) ? 1 : s.unit_size;
        const size_t at = size_t(from - s.first_line);
        if (s.kind == dump_apu) {
            // The APU answers all bytes or none.
            const int rc = s.data->apu.read(a, n, width, b.data + at);
            if (rc != 1) {
                emu_set_error(d, rc);
                return false;
            }
            // The APU read delivers no status per byte, so success marks the whole piece as read.
            std::memset(b.status + at, 1, n);
        } else if (mem_read_with_status(d, a, n, width, b.data + at, b.status + at) != link_result_done) {
            return false;
        }
        from += n;
    }
    return true;
}

// The flags of the bytes on screen: the drag selection while it runs, and
// the first byte of every further variable of a variable dump.
void mark_screen_flags(const dump_window_state& s, uint64_t total, screen_bytes& b) {
    std::memset(b.flags, 0, size_t(total));
    const dump_shared& sh = s.data->dump;
    const uint64_t last = s.first_line + total - 1;
    // State 3 is set by a drag in this window. Other dumps share the selection but do not pass
    // this test, so the highlight stays where it was made.
    if (s.window_state == 3 && sh.cursor_state == 2 &&
        (sh.selection_start.mode & 0x3FFFFFFFu) == (s.base.mode & 0x3FFFFFFFu)) {
        const uint64_t from = std::max<uint64_t>(sh.selection_start.offset, s.first_line);
        const uint64_t to = std::min<uint64_t>(sh.selection_end.offset, last);
        // Start and end are limited to the screen first, which keeps the index within the arrays.
        // A selection that ends above the screen gives from above to, and nothing is marked.
        for (uint64_t a = from; a <= to && from <= to; ++a) b.flags[a - s.first_line] |= sb_selected;
    }
    // Starts at 1 because word 0 is the base, where the dump begins anyway.
    for (size_t i = 1; i < s.variable_words.size(); ++i) {
        const uint32_t a = s.variable_words[i];
        // 0xFFFFFFFF is the filler refresh_variables puts in before the evaluation, so an entry
        // left untouched is passed over.
        if (a == 0xFFFFFFFFu || a < s.first_line || a > last) continue;
        b.flags[a - s.first_line] |= sb_variable;
    }
}

// A variable dump's addresses evaluated again: the first expression's is
// the base. False when the draw stops (the window is invalid).
bool refresh_variables(window_record* w, dump_window_state& s) {
    address_value first = s.base;
    // Sized to the number of expressions before the callback gets the bare pointer, since the
    // callback has no other room to write to.
    s.variable_words.assign(size_t(s.variable_count), 0xFFFFFFFFu);
    const int r = s.data->variables.refresh(s.variables.get(), &first, s.variable_words.data());
    if (r != 1) {
        // A result above emu_ok has an error text to show in the window; the other failures stop
        // the draw without one.
        if (r > emu_ok) emu_show_error_message(*s.debugger, w);
        return false;
    }
    const uint32_t keep = s.base.mode & 0x80000000u;
    const uint32_t old = s.base.offset;
    s.base = first;
    s.base.mode = (first.mode & 0x7FFFFFFFu) | keep;
    // The top follows only when the base has really moved. Otherwise each redraw would undo the
    // user's scrolling.
    if (s.base.offset != old) {
        s.top = s.base.offset;
        align_first_line(s);
    }
    return true;
}

}  // namespace

// An argument names a symbol when it holds a word that is neither a number
// nor a class prefix: it is parsed again before each draw.
bool dump_argument_is_symbolic(const std::string& t) {
    // "D:0x1000" is not symbolic: "D" is followed by a colon, and "0x1000" is consumed as one
    // number because it begins with a digit. "main+4" and "D:main" are. A bare "FF" also counts as
    // a word, which merely costs a new evaluation before each draw.
    for (size_t i = 0; i < t.size();) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (std::isdigit(c)) {
            while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '.')) ++i;
            continue;
        }
        if (std::isalpha(c) || c == '_') {
            size_t j = i;
            while (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '_')) ++j;
            // A colon right after the word makes it a class prefix, and the scan goes on behind
            // it. Any other word settles the answer.
            if (j >= t.size() || t[j] != ':') return true;
            i = j + 1;
            continue;
        }
        ++i;
    }
    return false;
}

int dump_no_variables(void (*)(void*), void*, std::shared_ptr<void>*, address_value*) { raise_not_implemented(); }

int dump_no_variable_refresh(void*, address_value*, uint32_t*) { return -1; }

void dump_spotlight_update(dump_window_state& s, const uint8_t* data, const uint8_t* status, uint64_t total) {
    if (!s.spotlight) return;
    const uint32_t cycle = s.data->dump.refresh_cycle;
    // No comparison is possible on the first draw (state 1) or after the first line has moved,
    // because index i then stands for another address. The screen is stored as the new reference
    // and nothing is highlighted this time.
    if (s.spotlight == 1 || s.spot_first != s.first_line || s.spot_previous.size() < total) {
        s.spot_previous.assign(screen_bytes_max, 0);
        s.spot_age.assign(screen_bytes_max, 0);
        // Copies into buffers of screen_bytes_max, so total must not exceed that; dump_draw has
        // tested it before the call.
        std::memcpy(s.spot_previous.data(), data, size_t(total));
        s.spot_first = s.first_line;
        s.spot_cycle = cycle;
        s.spotlight = 2;
        return;
    }
    // Ages run down once per refresh cycle. A redraw within the same cycle, for a cursor move for
    // instance, leaves them alone, so moving about does not make highlights fade sooner.
    const bool new_cycle = cycle != s.spot_cycle;
    s.spot_cycle = cycle;
    for (size_t i = 0; i < total; ++i) {
        // An unreadable byte keeps its stored value and its age, so a failed read is not taken for
        // a change.
        if (status[i] != 1) continue;
        if (data[i] == s.spot_previous[i]) {
            if (new_cycle && s.spot_age[i]) --s.spot_age[i];
        } else {
            // A change sets age 4. If the byte then stays the same, the next four cycles give 3,
            // 2, 1 and 0, each with its own colour step.
            s.spot_age[i] = 4;
            s.spot_previous[i] = data[i];
        }
    }
}

namespace {

void close_dump(window_record* w) {
    dump_window_state** slot = static_cast<dump_window_state**>(w->priv);
    // The pointer is taken out of the slot before the state is released, so dump_state_of returns
    // null for this window from here on instead of a dangling pointer.
    dump_window_state* s = *slot;
    *slot = nullptr;
    if (!s) return;
    data_window_release(s->data->dump_windows, s);
}

// The unit under the mouse: false when the mouse is off the cells.
bool unit_at_mouse(window_record* w, dump_window_state& s, uint64_t* address, bool* on_unit) {
    // Converts the mouse position to an address. The outputs count only when the result is true.
    // The vertical scroll position is not added, because first_line already is the address of the
    // top visible line, whereas columns do scroll.
    const window_ops_state& m = mouse();
    const int line = m.line - w->view.fixed_lines_shown;
    const int col = m.column - w->view.fixed_cols_shown + w->view.scroll_col;
    if (line < 0 || col < 0) return false;
    const uint64_t line_address = s.first_line + uint64_t(line) * uint64_t(s.bytes_per_line);
    const int hex_columns = s.hex_units * s.cell_width;
    if (s.width_index && col < hex_columns) {
        *address = line_address + uint64_t(col / s.cell_width * s.unit_size);
        *on_unit = true;
    } else {
        // Characters start one column after the units: with sixteen byte cells, 48 columns, column
        // 49 is character 0, and the gap at column 48 gives -1 and is refused.
        const int x = col - hex_columns - (s.width_index ? 1 : 0);
        if (!s.ascii || x < 0 || x >= s.bytes_per_line) return false;
        *address = line_address + uint64_t(x);
        *on_unit = false;
    }
    return *address <= address_last;
}

void read_cursor_value(dump_window_state& s) {
    // Stays false when the read fails, so the tip is not opened on a value left from an earlier
    // position.
    s.value_read = false;
    const int n = s.cursor_on_unit && s.width_index ? s.unit_size : 1;
    uint8_t bytes[8] = {};
    if (s.kind == dump_apu) {
        if (s.data->apu.read(s.data->dump.cursor, uint32_t(n), n, bytes) != 1) return;
    } else if (mem_read(*s.debugger, s.data->dump.cursor, uint32_t(n), n, bytes) != link_result_done) {
        return;
    }
    // A single byte always uses the byte row: under the character cursor the dump's own layout
    // would combine bytes that were not read, and in a dump without units it would give 0.
    s.cursor_value = unit_value(bytes, n == 1 ? dw_byte : layout_index(s));
    s.value_read = true;
}

// The shared cursor and cursor_on_unit have to be set before read_cursor_value, which takes the
// address and the size from them. The state becomes 1 for a single unit and replaces any
// selection.
void place_cursor(window_record* w, dump_window_state& s, uint64_t address, bool on_unit) {
    dump_shared& sh = s.data->dump;
    sh.cursor_state = 1;
    sh.cursor = at_offset(s.base, address);
    s.cursor_on_unit = on_unit ? 1 : 0;
    s.window_state = 2;
    read_cursor_value(s);
    w->update_flags |= wu_redraw;
}

// The tracking address a cursor move sets (not for APU dumps).
void publish_cursor(dump_window_state& s) {
    if (s.kind == dump_apu) return;
    address_settings& as = s.debugger->addresses;
    // The changed flags are cleared after the address is stored: while they are set,
    // dump_track_hook would centre a tracking dump on the cell just picked.
    remember_track_address(as, s.data->dump.cursor);
    remember_last_address(as, s.data->dump.cursor);
    as.track_program_changed = false;
    as.track_data_changed = false;
}

// The value of the cursor unit as the tip over its cell (columns and line
// of the data area).
void show_tip(window_record* w, dump_window_state& s) {
    // Uses the same column arithmetic as draw_cursor, relative to the first visible line. A cursor
    // above the screen leaves line and columns at 0.
    const dump_shared& sh = s.data->dump;
    const uint64_t a = sh.cursor.offset;
    const bool on_unit = s.cursor_on_unit && s.width_index;
    const int size = on_unit ? s.unit_size : 1;
    int line = 0, first = 0, last = 0;
    if (a >= s.first_line) {
        const uint64_t in = a - s.first_line;
        line = int(in / uint64_t(s.bytes_per_line));
        const int offset = int(in % uint64_t(s.bytes_per_line));
        if (on_unit) {
            first = offset / s.unit_size * s.cell_width + 1;
            // The cell less its leading blank: a byte cell of 3 columns starting at 7 ends at 8.
            last = first + s.cell_width - 2;
        } else {
            first = last = s.hex_units * s.cell_width + (s.width_index ? 1 : 0) + offset;
        }
    }
    win_edit_begin(w, value_tip_text(s.cursor_value, size), 0, first, line, last, line);
}

void toggle_breakpoint(window_record* w, dump_window_state& s, const address_value& a);

// A click in the fixed columns puts the cursor on the line under the mouse;
// a double click in the breakpoint column toggles the line's breakpoint.
// False when the mouse is not over the fixed columns of a line.
bool mark_column_event(window_record* w, dump_window_state& s, bool toggle) {
    const window_ops_state& m = mouse();
    const int line = m.line - w->view.fixed_lines_shown;
    if (m.window != w || line < 0 || m.column < 0 || m.column >= w->view.fixed_cols_shown) return false;
    const uint64_t a = s.first_line + uint64_t(line) * uint64_t(s.bytes_per_line);
    if (a > address_last) return false;
    const bool mark_cells = w->view.fixed_cols_shown > s.debugger->addresses.column_width + 2 || s.mark_mask;
    // A double click over the fixed columns is consumed even where it toggles nothing, so it does
    // not go on to open the set command.
    if (toggle) {
        if (s.marks == &bp_mark_column && mark_cells && m.column < mark_cell_width)
            toggle_breakpoint(w, s, at_offset(s.base, a));
        if (s.kind == dump_apu && s.marks == &apu_mark_column && mark_cells && m.column < mark_cell_width) {
            windows().current = w;
            s.data->apu.toggle_breakpoint(at_offset(s.base, a));
            w->update_flags |= wu_redraw;
        }
        return true;
    }
    // Without a unit part the cursor goes to the first character of the line.
    place_cursor(w, s, a, s.width_index != dw_none);
    publish_cursor(s);
    return true;
}

// A double click in the breakpoint column: a program breakpoint at the
// line's address is deleted, a disabled one enabled, else one is set.
void toggle_breakpoint(window_record* w, dump_window_state& s, const address_value& a) {
    // A window_address of one single address, start and end alike, from which the command text is
    // built. An empty text means there is nothing to do, and the window is then not redrawn.
    window_address at;
    at.present = true;
    at.start = at.end = a;
    const std::string text = list_breakpoint_toggle_command_at(*s.debugger, at, ltm_enable);
    if (text.empty()) return;
    windows().current = w;
    services().command.execute_in_window(text.c_str());
    w->update_flags |= wu_redraw;
}

// "Set here ...": the Data.Set command of the cursor or the selection with
// the current values, offered in the command line.
void set_here_handler(const cmd_call&) {
    window_record* w = windows().current;
    dump_window_state* s = dump_state_of(w);
    if (!s || s->kind == dump_apu) return;
    int cursor = -1;
    // Asks for the values as well; a double click in the cells calls the same function without
    // them, for a command the user completes.
    const std::string text = dump_set_command(w, true, &cursor);
    if (!text.empty()) win_execute_command("D.S ", text.c_str(), cursor);
}

constexpr command_record set_here_table[] = {
    cmd_header(),
    cmd_menu("Set here ...", "", set_here_handler),
    cmd_end(),
};

// APU dumps have no "Set here ...".
uint32_t set_here_state(window_record* w, const command_record&) {
    const dump_window_state* s = dump_state_of(w);
    return !s || s->kind == dump_apu ? uint32_t(lm_left_out) : 0u;
}

// The dump's local menu: the shared address menu, the menu files'
// "EMU:DATA" menu, then "Set here ...".
constexpr local_menu_tables dump_menu{
    {address_menu_table, address_menu_local_state},
    {set_here_table, set_here_state},
    "EMU:DATA",
};

}  // namespace

std::string dump_decimal_text(const uint8_t* bytes, int layout, int number_mode, int cell_width) {
    // Turns one unit into right-justified text that fills a cell less its blank. All bytes of the
    // unit must have been read, as the caller checks.
    const int size = dump_width_layout[layout].unit_size;
    uint64_t v = unit_value(bytes, layout);
    char text[32];
    if (number_mode == dn_signed) {
        int64_t sv;
        if (size >= 8) sv = int64_t(v);
        else {
            const int bits = size * 8;
            const uint64_t sign = uint64_t(1) << (bits - 1);
            // Sign extension without shifts: for the word 0xFFFE the exclusive-or with 0x8000
            // gives 0x7FFE, and subtracting 0x8000 leaves -2. A positive value passes unchanged.
            sv = int64_t((v ^ sign) - sign);
        }
        std::snprintf(text, sizeof text, "%21lld", static_cast<long long>(sv));
    } else {
        std::snprintf(text, sizeof text, "%20llu", static_cast<unsigned long long>(v));
    }
    const std::string t(text);
    // The text is printed at full width and cut from the left. A signed word has a cell of 7
    // columns, so the last 6 are kept: four blanks and "-2", or exactly "-32768".
    const size_t keep = size_t(std::max(cell_width - 1, 0));
    return t.size() > keep ? t.substr(t.size() - keep) : t;
}

void dump_shared_reset(dump_shared& s) { s = dump_shared{}; }

void dump_options_reset(const dump_shared& s, int byte_order, dump_options& o) {
    // Returns every option to its declared default, then puts the data state's defaults and the
    // target's byte order on top. It runs before the options are read, which then override single
    // fields.
    o = dump_options{};
    o.width_index = s.default_width;
    o.ascii = s.default_ascii;
    o.orient = s.default_orient;
    o.spotlight = s.default_spotlight;
    o.little_endian = byte_order;
}

namespace {
// The options of an APU dump: the formats, WIDTH, Orient, NoOrient, DIALOG,
// SpotLight and NoSpotLight.
bool apu_option(uint32_t v) {
    // An option not listed is refused for APU dumps, so a new one needs an entry here if they
    // should take it. The character options, the mark columns and Track are refused; unit widths
    // pass through the default case.
    switch (v) {
        case opt_nohex: case opt_decimal: case opt_decimalu: case opt_hex: case opt_be: case opt_le:
        case opt_width: case opt_orient: case opt_noorient: case opt_dialog: case opt_spotlight:
        case opt_nospotlight: return true;
        default: return v >= opt_unit;
    }
}
// The options of the unit views: the mark columns and Track.
bool view_option(uint32_t v) {
    switch (v) {
        case opt_mark: case opt_track: case opt_coverage: case opt_cts: case opt_flag: case opt_icache:
        case opt_dcache: case opt_l2cache: case opt_ichits: case opt_dchits: return true;
        default: return false;
    }
}
enum option_set : int { os_dump, os_apu, os_view };
void read_options(dump_options& o, int set);
}  // namespace

void dump_read_options(dump_options& o, bool apu) { read_options(o, apu ? os_apu : os_dump); }
void view_read_options(dump_options& o) { read_options(o, os_view); }

namespace {
void read_options(dump_options& o, int set) {
    interp_state& ip = interp();
    // A double slash ends the options and is left unread for whoever scans on.
    while (cur() == '/' && ip.buffer[ip.scan + 1] != '/') {
        ++ip.scan;
        skip_blanks();
        const int start = ip.scan;
        const std::string word = read_word();
        const command_record* rec = nullptr;
        for (const command_record* r = dump_option_table; !r->at_end(); ++r) {
            if (r->kind() != ck_value) continue;
            // A record may have just one of its two names; that one then serves for both
            // comparisons.
            const char* abbrev = r->abbrev ? r->abbrev : r->full_name;
            const char* full = r->full_name ? r->full_name : r->abbrev;
            if (abbrev && full && names(word, abbrev, full)) {
                rec = r;
                break;
            }
        }
        // A keyword that exists but is not allowed in this set gives the same error, at the same
        // place, as an unknown one.
        if (!rec || (set == os_apu && !apu_option(rec->value)) || (set == os_view && !view_option(rec->value))) {
            ip.scan = start;
            raise_cmd_error("##cbf_invkeyw");
        }
        skip_blanks();
        const uint32_t v = rec->value;
        if (v >= opt_unit) {
            o.width_index = int(v - opt_unit);
            o.width_given = true;
            continue;
        }
        switch (v) {
            case opt_nohex: o.width_index = dw_none; o.width_given = true; break;
            case opt_decimal: o.number_mode = dn_signed; break;
            case opt_decimalu: o.number_mode = dn_unsigned; break;
            case opt_hex: o.number_mode = dn_hex; break;
            case opt_be: o.little_endian = 0; break;
            case opt_le: o.little_endian = 1; break;
            case opt_ascii: o.ascii = 1; break;
            case opt_noascii: o.ascii = 0; break;
            // Reads on up to the next slash or the end of the line, so the loop finds the
            // following option right at the scan position.
            case opt_mark: o.mark_mask = read_kinds(mark_keywords); break;
            case opt_flag:
                o.marks = &flag_mark_column;
                // Column and mask are set together and replace what an earlier option chose. Among
                // several options that set them, the last one decides.
                o.mark_mask = read_kinds(flag_keywords);
                break;
            case opt_track: o.track = true; break;
            case opt_width: {
                const uint32_t t = args_value_typed(tm_int | tm_empty, " <width> ");
                // An empty width gives 0, which dump_layout takes as "fit to the window", as it
                // does the clamped -1 for negative numbers. The upper clamp keeps the conversion
                // to int in range.
                o.requested_units = t == tm_empty ? 0 : int(std::clamp<int64_t>(par_result().value.i, -1, 0x7fffffff));
                skip_blanks();
                break;
            }
            case opt_orient: o.orient = 1; break;
            case opt_noorient: o.orient = 0; break;
            case opt_dialog: o.dialog = true; break;
            case opt_spotlight: o.spotlight = 1; break;
            case opt_nospotlight: o.spotlight = 0; break;
            case opt_ichits:
            case opt_dchits:
                o.marks = cache_column(v);
                // This and the mask of the cache columns are written over the kinds of an earlier
                // /MARK; a /MARK that follows replaces them in turn.
                o.mark_mask = 0x20000000;
                break;
            default:
                o.marks = cache_column(v);
                o.mark_mask = 0x400;
                break;
        }
    }
}

}  // namespace

dump_window_state* dump_state_of(window_record* w) {
    // The draw hook identifies the window: priv is interpreted as a dump's slot only when it
    // matches. The result is also null after close_dump has emptied the slot, and the hooks depend
    // on that test.
    if (!w || w->on_draw != dump_draw || !w->priv) return nullptr;
    return *static_cast<dump_window_state**>(w->priv);
}

void dump_layout(window_record* w, int visible) {
    dump_window_state& s = st_of(w);
    s.unit_size = dump_width_layout[s.width_index].unit_size;
    // A hex cell: a blank and two digits per byte; a decimal cell: the
    // digits and a blank, one more for the sign.
    if (s.width_index == dw_none) s.cell_width = 0;
    else if (s.number_mode == dn_hex) s.cell_width = 2 * s.unit_size + 1;
    else s.cell_width = decimal_digits(s.unit_size) + (s.number_mode == dn_signed ? 2 : 1);
    int units = s.requested_units;
    // A requested width holds only if the line stays within 256 bytes and below 255 columns;
    // otherwise the units are fitted to the window. dump_draw tests the same limits to decide
    // whether a resize needs a new layout.
    if (units <= 0 || units * s.unit_size > 256 || line_columns(s, units) >= 255) {
        const bool halve = s.orient || s.layout_width < 0;
        units = 512;
        // With 70 visible columns and bytes plus characters, halving passes 32 units (129 columns)
        // and stops at 16 (65 columns). Counting down by one stops at 17 (69 columns). Halving
        // keeps the number of units a power of two, as an oriented dump wants. One unit is
        // accepted even if it does not fit.
        while (units > 1 && (line_columns(s, units) > visible || line_columns(s, units) >= 255))
            units = halve ? units / 2 : units - 1;
    }
    s.units = units;
    s.layout_width = visible;
    s.bytes_per_line = s.unit_size * units;
    s.hex_units = s.width_index ? units : 0;
    w->content_width = line_columns(s, units);
    // The line length has changed, so first_line must be derived again; with orient it would
    // otherwise keep the old alignment.
    align_first_line(s);
}

int dump_draw(window_record* w) {
    dump_window_state* sp = dump_state_of(w);
    if (!sp) return 0;
    dump_window_state& s = *sp;
    debugger_state& d = *s.debugger;
    if (s.dialog_panel) panel_serialize_state(w);
    const int visible = visible_width(w);
    // A width fitted to the window is computed again when the visible columns change. A valid
    // requested width is left alone.
    if (s.requested_units <= 0 || s.requested_units * s.unit_size > 256 || line_columns(s, s.requested_units) >= 255) {
        if (visible != s.layout_width) dump_layout(w, visible);
    }
    // One line more than fits. It also supplies the bytes into which a multi-byte character on the
    // last full line may run.
    const int lines = visible_lines(w) + 1;
    const uint64_t total = uint64_t(s.bytes_per_line) * uint64_t(lines);
    // Must stay ahead of every use of the screen arrays, which are indexed up to total without
    // further tests.
    if (total > screen_bytes_max) {
        win_show_message("too large");
        return 1;
    }
    if (s.kind == dump_variable) {
        // A tracking dump takes its base from the tracking address, so its expressions are not
        // evaluated again.
        if (s.reevaluate && s.track_mode == 0 && s.variables && !refresh_variables(w, s)) {
            s.invalid = true;
            return 1;
        }
    } else if (s.reevaluate && s.track_mode == 0) {
        const uint64_t old = s.base.offset;
        if (!reparse(s)) {
            s.invalid = true;
            return 1;
        }
        // Value 2 asks for a single evaluation and is cleared only after success, so a failed one
        // is tried again at the next draw. Value 1 stays and repeats it before each draw.
        if (s.reevaluate == 2) s.reevaluate = 0;
        // As long as the symbol stays at its address, the scroll position is kept.
        if (s.base.offset != old) {
            s.top = s.base.offset;
            align_first_line(s);
        }
    }
    // Centring waits for the draw because it needs the final line length and the number of visible
    // lines, and it must happen once, or scrolling would be undone.
    if (s.centre_on_open) {
        centre_on(w, s, s.base.offset);
        s.centre_on_open = 0;
    }
    // Shared by all dumps and filled anew on each draw, so nothing may be kept in it between
    // calls.
    static screen_bytes b;
    if (!read_screen(s, total, b)) {
        emu_show_error_message(d, w);
        s.invalid = true;
        return 1;
    }
    s.invalid = false;
    mark_screen_flags(s, total, b);
    // Needs the bytes of this draw and must come before the cells are painted, since draw_cells
    // reads the ages it sets.
    dump_spotlight_update(s, b.data, b.status, total);
    s.marks->read(d, at_offset(s.base, s.first_line), uint32_t(total), b.marks, -1);
    // Cells past the last address are blank, so marks reported for wrapped offsets must not colour
    // the line's separator.
    for (uint64_t i = 0; i < total; ++i)
        if (s.first_line + i > address_last) b.marks[i] = 0;

    // Range mode: the scroll bar spans the range's lines.
    if (s.range_mode) {
        // For the range 0x104 to 0x13F with oriented lines of 16 bytes, first is 0x100 and count
        // is 0x3F / 16 + 1 = 4 lines. The rounding has to match align_first_line, or the scroll
        // bar would be off by a line.
        const uint64_t first =
            s.range_start.offset - (s.orient ? s.range_start.offset % uint64_t(s.bytes_per_line) : 0);
        const uint64_t count = (uint64_t(s.range_end.offset) - first) / uint64_t(s.bytes_per_line) + 1;
        w->content_height = int(std::min<uint64_t>(count, 0x7fffffff));
        const int64_t line = (int64_t(s.first_line) - int64_t(first)) / s.bytes_per_line;
        w->view.scroll_line = int(std::clamp<int64_t>(line, 0, 0x7fffffff));
    } else {
        // Without a range the content is just the screen and the scroll position stays 0: moving
        // through memory happens in top, not in the window's own scrolling.
        w->content_height = lines;
        w->view.scroll_line = 0;
    }
    draw_header(w, s);
    if (w->update_flags & (wu_full_redraw | wu_redraw)) draw_ruler(s);
    for (int y = 0; y < lines; ++y) {
        const uint64_t address = s.first_line + uint64_t(y) * uint64_t(s.bytes_per_line);
        const bool valid_line = address <= address_last;
        const size_t at = size_t(y) * size_t(s.bytes_per_line);
        // Output positions count in content lines, so the scroll position is added; without a
        // range it is 0.
        const int line = w->view.scroll_line + y;
        draw_fixed(w, s, y, line, address, b.marks + at, valid_line);
        draw_cells(s, line, address, b, at, size_t(total), valid_line);
    }
    draw_cursor(w, s, lines);
    return 1;
}

int dump_scroll(window_record* w) {
    dump_window_state* sp = dump_state_of(w);
    if (!sp) return win_scroll_by(w);
    dump_window_state& s = *sp;
    // The vertical distance is taken over and cleared, so the window core does not scroll the
    // picture as well. Only the horizontal part is left to it.
    const int32_t dy = w->scroll_dy;
    w->scroll_dy = 0;
    const int h = win_clamp_hscroll(w);
    const uint64_t before = s.first_line;
    if (dy == scroll_home) {
        // Home and end have a meaning only within a range; a plain dump stays where it is. The
        // start is rounded down to a whole unit.
        if (s.range_mode) s.top = s.range_start.offset - s.range_start.offset % uint64_t(s.unit_size);
    } else if (dy == scroll_end) {
        // Puts the end of the range on the last visible line: for end 0x1FF and 16 lines of 16
        // bytes the top is 0x1FF - 0xF0 = 0x10F, which orient rounds to 0x100, and the last line
        // is 0x1F0.
        if (s.range_mode)
            s.top = clamp_position(int64_t(s.range_end.offset) -
                                   int64_t(visible_lines(w) - 1) * int64_t(s.bytes_per_line));
    } else if (dy) {
        // A scroll up that would pass address 0 stops at the first line.
        s.top = clamp_position(int64_t(s.top) + int64_t(dy) * int64_t(s.bytes_per_line));
    }
    align_first_line(s);
    // Clamping can cancel a move at either end of memory; then nothing is redrawn and the result
    // is 1 instead of 2.
    if (s.first_line != before || h) {
        w->update_flags |= wu_redraw;
        w->active = 1;
    }
    return s.first_line != before ? 2 : 1;
}

void dump_track_hook(window_record* w) {
    dump_window_state* sp = dump_state_of(w);
    if (!sp) return;
    dump_window_state& s = *sp;
    // The contents follow the target: redrawn when the screen has time.
    w->update_flags |= wu_live;
    // A new refresh cycle asks for a redraw even if no byte changed, because the highlights have
    // to fade one step.
    if (s.spotlight && s.spot_cycle != s.data->dump.refresh_cycle) w->update_flags |= wu_redraw;
    // New symbols: an argument that was not symbolic is parsed once more.
    if (const symdb_state* sym = s.data->symbols; sym && sym->generation != s.symbol_generation) {
        s.symbol_generation = sym->generation;
        // Value 2 makes the next draw evaluate the argument once; a dump that evaluates before
        // each draw keeps its 1.
        if (s.reevaluate == 0 && !s.argument_text.empty()) s.reevaluate = 2;
        w->update_flags |= wu_redraw;
    }
    if (!s.track_mode || s.kind == dump_apu) return;
    address_settings& as = s.debugger->addresses;
    if (!as.track_program_changed && !as.track_data_changed) return;
    // The program address wins when both have changed. It is copied before the flags are cleared,
    // and clearing them keeps the next prepare from centring again.
    address_value a = as.track_program_changed ? as.track_program : as.track_data;
    as.track_program_changed = false;
    as.track_data_changed = false;
    const uint32_t keep = s.base.mode & 0x80000000u;
    resolve_data_class(a, s.debugger->registers.words[regw::program_class],
                       s.debugger->registers.words[regw::data_class]);
    // The class has been resolved for data access first, so the base, the cursor and the reads
    // that follow agree on it.
    s.base = a;
    s.base.mode = (a.mode & 0x7FFFFFFFu) | keep;
    dump_shared& sh = s.data->dump;
    sh.cursor_state = 1;
    sh.cursor = s.base;
    s.cursor_on_unit = 1;
    centre_on(w, s, a.offset);
    s.window_state = 2;
    w->update_flags |= wu_redraw;
}

int dump_event(window_record* w, int code) {
    dump_window_state* sp = dump_state_of(w);
    if (!sp) return 0;
    dump_window_state& s = *sp;
    dump_shared& sh = s.data->dump;
    // The event before this one tells a click in the cells (2) followed by 3 from a choice in the
    // panel; last_event is therefore updated before any return.
    const int previous = s.last_event;
    s.last_event = code;
    // The panel's own events come first: a choice item (3 not following a
    // click in the cells) names one of its elements.
    if (s.dialog_panel && (code == hook_choice_keys || (code == hook_choice && previous != 2)) &&
        panel_on_event(w, code))
        return 1;
    switch (code) {
        case 3:
            // The tip shows cursor_value, so it needs a single cursor whose value was read.
            // Otherwise the event is reported as not handled.
            if (sh.cursor_state != 1 || !s.value_read) return 0;
            show_tip(w, s);
            return 1;
        case hook_double_outside:
        case hook_up_outside: return mark_column_event(w, s, code == hook_double_outside) ? 1 : 0;
        case 2: {
            if (mark_column_event(w, s, false)) return 1;
            uint64_t a = 0;
            bool on_unit = false;
            if (!unit_at_mouse(w, s, &a, &on_unit)) return 1;
            // The fixed end of a drag; event 8 measures from it, so it is set even if no drag
            // follows.
            s.anchor = at_offset(s.base, a);
            place_cursor(w, s, a, on_unit);
            return 1;
        }
        case 4: {
            // The tip is closed first, since it may lie over the cell that is being clicked.
            win_edit_end();
            if (mark_column_event(w, s, true)) return 1;
            if (s.kind == dump_apu) return 1;
            int cursor = -1;
            const std::string text = dump_set_command(w, false, &cursor);
            if (!text.empty()) win_execute_command("D.S ", text.c_str(), cursor);
            return 1;
        }
        case 8: {
            uint64_t a = 0;
            bool on_unit = false;
            if (!unit_at_mouse(w, s, &a, &on_unit)) return 1;
            uint64_t lo = std::min<uint64_t>(a, s.anchor.offset), hi = std::max<uint64_t>(a, s.anchor.offset);
            // Both ends are the starts of units, so the upper one is extended to its last byte:
            // with longs, an anchor at 0x10 and the mouse at 0x18 select 0x10 to 0x1B. Taking the
            // smaller and the larger first makes dragging upwards work as well.
            hi = std::min<uint64_t>(hi + uint64_t(on_unit ? s.unit_size : 1) - 1, address_last);
            sh.cursor_state = 2;
            sh.selection_start = at_offset(s.base, lo);
            sh.selection_end = at_offset(s.base, hi);
            s.window_state = 3;
            w->update_flags |= wu_redraw;
            return 1;
        }
        case 513:
        case 514:
        case 516:
        case 520: {
            if (sh.cursor_state != 1) return 0;
            // Sideways moves go by one unit, or by one byte among the characters; the other two
            // codes move by a whole line.
            const int64_t step = s.cursor_on_unit && s.width_index ? s.unit_size : 1;
            int64_t a = sh.cursor.offset;
            if (code == 513) a += step;
            else if (code == 516) a -= step;
            else if (code == 514) a += s.bytes_per_line;
            else a -= s.bytes_per_line;
            place_cursor(w, s, clamp_position(a), s.cursor_on_unit != 0);
            // Keep the cursor on screen.
            const uint64_t end = s.first_line + uint64_t(visible_lines(w)) * uint64_t(s.bytes_per_line);
            // Tests the unclamped position: a value below 0 becomes huge when converted, exceeds
            // end and so also leads to centring, at the clamped address 0.
            if (uint64_t(a) < s.first_line || uint64_t(a) >= end) centre_on(w, s, clamp_position(a));
            publish_cursor(s);
            if (s.value_read) show_tip(w, s);
            return 1;
        }
        case 100:
            if (sh.cursor_state == 1) publish_cursor(s);
            return 1;
        case 106: {
            const std::string& text = windows().event_text;
            address_value a{};
            // The text ":A:" that event 107 hands out stands for the tracked program address. Any
            // other text is parsed as an address, and one that fails to parse leaves the dump as
            // it was.
            if (text.size() >= 3 && text[0] == ':' && (text[1] == 'A' || text[2] == 'A')) {
                a = s.debugger->addresses.track_program;
            } else {
                if (!parse_argument_from_text(*s.debugger, text.c_str(), tm_address | arg_data_space)) return 1;
                a = par_result().value.adr;
            }
            const uint32_t keep = s.base.mode & 0x80000000u;
            s.base = a;
            s.base.mode = (a.mode & 0x7FFFFFFFu) | keep;
            // The new address may lie outside the old range, and its cells would then be blank, so
            // the range is given up.
            s.range_mode = 0;
            s.top = a.offset;
            align_first_line(s);
            place_cursor(w, s, a.offset, true);
            return 1;
        }
        case 107:
            if (sh.cursor_state == 1) windows().event_text = ":A:";
            return 1;
        case 1:
            // The menu opens on the cursor or the selection; an APU dump's
            // on the unit's address there.
            if (s.kind == dump_apu && s.data->apu.menu) {
                if (sh.cursor_state == 1) s.data->apu.track(sh.cursor);
                else if (sh.cursor_state == 2) s.data->apu.track(sh.selection_start);
                return 1;
            }
            build_address_menu(*s.debugger, s.debugger->address_menu);
            // The menu is built from the shared cursor or selection, so this event itself moves
            // neither.
            return 1;
        default: return 0;
    }
}

// Hands the cursor or the selection to the commands that work on a window's address. On a dump
// without either the result is false and the output is left cleared, with present not set.
bool dump_window_address(window_record* w, window_address* out) {
    const dump_window_state* s = dump_state_of(w);
    if (!s) return false;
    const dump_shared& sh = s->data->dump;
    *out = window_address{};
    if (sh.cursor_state == 1) {
        out->start = out->end = sh.cursor;
    } else if (sh.cursor_state == 2) {
        out->range = true;
        out->start = sh.selection_start;
        out->end = sh.selection_end;
    } else {
        return false;
    }
    out->present = true;
    return true;
}

void dump_info_line(window_record* w) {
    dump_window_state* sp = dump_state_of(w);
    if (!sp) return;
    dump_window_state& s = *sp;
    const dump_shared& sh = s.data->dump;
    address_settings& as = s.debugger->addresses;
    std::string symbol;
    // A selection prints its range and the symbol of its start; a cursor prints its own. The
    // symbol is left out when none is found.
    if (sh.cursor_state == 2) {
        print_address_range_column(as, sh.selection_start, sh.selection_end);
        out_cstring("  ");
        if (as.symbols.name_at(as.symbols.symbols, sh.selection_start, symbol)) out_cstring(symbol.c_str());
    } else if (sh.cursor_state == 1 && s.kind == dump_apu && s.data->apu.print_address) {
        s.data->apu.print_address(sh.cursor);
    } else if (sh.cursor_state == 1) {
        print_address_column(as, sh.cursor);
        out_cstring("  ");
        if (as.symbols.name_at(as.symbols.symbols, sh.cursor, symbol)) out_cstring(symbol.c_str());
    }
}

std::string dump_set_command(window_record* w, bool with_value, int* cursor) {
    dump_window_state* sp = dump_state_of(w);
    // -1 tells the caller that the text has no preferred cursor position; it stays so unless an
    // open character string is built further down.
    if (cursor) *cursor = -1;
    if (!sp) return {};
    dump_window_state& s = *sp;
    const dump_shared& sh = s.data->dump;
    // Without a cursor or a selection there is no address to name, and the empty result keeps the
    // callers from opening a command line.
    if (sh.cursor_state == 0) return {};
    address_settings& as = s.debugger->addresses;
    char text[address_text_max * 2 + 8];
    address_value start = sh.cursor, end = sh.cursor;
    if (sh.cursor_state == 2) {
        start = sh.selection_start;
        end = sh.selection_end;
        format_address_range(as, text, start, end);
    } else {
        format_address(as, text, start);
        // A single cursor holds one unit.
        if (s.width_index && s.cursor_on_unit) end.offset = uint32_t(std::min<uint64_t>(
                                                   uint64_t(start.offset) + uint64_t(s.unit_size) - 1, address_last));
    }
    std::string t = text;
    static constexpr const char* formats[12] = {
        "", "", " %BE %WORD", " %BE %LONG", " %BE %QUAD", " %BE %TBYTE", " %BE %TWORD",
        " %LE %WORD", " %LE %LONG", " %LE %QUAD", " %LE %TBYTE", " %LE %TWORD",
    };
    // The table runs parallel to dump_width_layout: the same index must name the width and byte
    // order in which unit_value assembles the values below.
    t += formats[layout_index(s)];
    t += ' ';
    if (!with_value) {
        if (!s.width_index) t += "\"\" ";
        return t;
    }
    // The end belongs to the selection, hence the 1. The cap bounds the read, however large the
    // selection is.
    const uint32_t length = uint32_t(std::min<uint64_t>(uint64_t(end.offset) - start.offset + 1, 4076));
    std::vector<uint8_t> bytes(length);
    // When memory cannot be read, the command is offered with address and format but without
    // values.
    if (mem_read(*s.debugger, start, length, 1, bytes.data()) != link_result_done) return t;
    if (s.width_index) {
        const int column = as.column_width;
        const uint32_t max_units = uint32_t((4076 - column) / (s.unit_size * 4));
        // Limited so that the address and all values fit the text, but at least one unit. A
        // selection of 7 bytes with word units gives 3 values, and the loop's second test keeps
        // the last one from reading past the buffer.
        const uint32_t units = std::max<uint32_t>(1, std::min(length / uint32_t(s.unit_size), max_units));
        char cell[32];
        for (uint32_t u = 0; u < units && (u + 1) * uint32_t(s.unit_size) <= length; ++u) {
            const uint64_t v = unit_value(bytes.data() + u * uint32_t(s.unit_size), layout_index(s));
            // A signed dump offers the unsigned value too: the word shown as -2 becomes "65534. ",
            // with the point that marks a decimal number.
            if (s.number_mode == dn_hex) std::snprintf(cell, sizeof cell, "0x%llX ", static_cast<unsigned long long>(v));
            else std::snprintf(cell, sizeof cell, "%llu. ", static_cast<unsigned long long>(v));
            t += cell;
        }
    } else {
        t += '"';
        // Just behind the opening quote, so that typing starts inside the string.
        if (cursor) *cursor = int(t.size());
        const size_t max = size_t(4076 - as.column_width);
        for (size_t i = 0; i < bytes.size() && i < max; ++i) {
            // The string ends at the first byte that is not printable ASCII, and at a quote, which
            // would close it early. The command may therefore cover less than the selection.
            if (bytes[i] < 32 || bytes[i] > 126 || bytes[i] == '"') break;
            t += char(bytes[i]);
        }
        t += "\" ";
    }
    return t;
}

namespace {

void read_options_into(void* o) { dump_read_options(*static_cast<dump_options*>(o)); }

// The variable dump: the expressions, then the options.
int variable_dump_open(data_state& st, debugger_state& d, dump_options& o) {
    interp_state& ip = interp();
    skip_blanks();
    const int arg_start = ip.scan;
    std::shared_ptr<void> list;
    address_value address{};
    const int count = st.variables.parse(read_options_into, &o, &list, &address);
    // The parser also reads the options through the callback, so `o` is complete when it returns.
    // A negative count stops here without a window.
    if (count < 0) return 0;
    if (count == 0 && !o.track) {
        dump_dialog_open(st, d, dump_variable);
        return 0;
    }
    // The expressions as typed, for the window's command line.
    int arg_end = arg_start;
    // Finds the end of the last word before the options: from "a, b  /Hex" the text "a, b"
    // remains. Without a word it is empty.
    for (int i = arg_start; ip.buffer[i] && ip.buffer[i] != '/'; ++i)
        if (ip.buffer[i] != ' ') arg_end = i + 1;
    const std::string argument(ip.buffer + arg_start, size_t(arg_end - arg_start));
    window_record* w = dump_window_open(st, d, dump_variable, o, count ? &address : nullptr, nullptr,
                                        count ? argument.c_str() : nullptr, std::move(list), count);
    return w ? 1 : 0;
}

}  // namespace

// A size without a case of its own, 6 included, falls back to bytes, so the result is always a
// valid width index.
int dump_width_of_size(int size) {
    switch (size) {
        case 2: return dw_word;
        case 3: return dw_tbyte;
        case 4: return dw_long;
        case 8: return dw_quad;
        default: return dw_byte;
    }
}

namespace {

// APU.Data.dump: the address counts in the class's addressing units; the
// byte order and the width come from the APU unless the options name them.
int apu_dump_open(data_state& st, debugger_state& d, dump_options& o) {
    const dump_apu_services& apu = st.apu;
    interp_state& ip = interp();
    skip_blanks();
    const int arg_start = ip.scan;
    const uint32_t type = parse_argument(d, tm_address | tm_addressrange | tm_hex | tm_empty | arg_slash_ends);
    // A copy, because reading the options evaluates further arguments and overwrites the shared
    // result.
    const expr_value value = par_result().value;
    int arg_end = ip.scan;
    while (arg_end > arg_start && (ip.buffer[arg_end - 1] == ' ' || ip.buffer[arg_end - 1] == '/')) --arg_end;
    // The trimming before this line drops blanks and a slash the parser has passed, so the stored
    // text holds the address alone. The lower limit of 0 covers an empty argument.
    const std::string argument(ip.buffer + arg_start, size_t(std::max(arg_end - arg_start, 0)));
    address_value start{}, end{};
    bool range = false;
    const bool given = type != tm_empty;
    if (type == tm_addressrange && value.adrr.elnumber >= 2) {
        start = value.adrr.elemente[0];
        end = value.adrr.elemente[1];
        range = true;
    } else if (type == tm_address) {
        start = value.adr;
    } else if (type == tm_hex) {
        // A bare number has no class or kind yet; it becomes a standard address here and gets the
        // default class below.
        start.kind = adr_kind_std;
        start.offset = uint32_t(value.i);
    }
    // The runtime bit alone does not count as a class, so an address that carries only this bit
    // still gets the default.
    if (given && !(start.mode & ~acc_runtime)) start.mode |= dump_apu_default_class;
    if (range && !(end.mode & ~acc_runtime)) end.mode |= dump_apu_default_class;
    o.little_endian = apu.byte_order ? apu.byte_order() : 0;
    o.marks = &apu_mark_column;
    o.width_index = dw_byte;
    const int unit = apu.class_unit_size(start.mode);
    if (unit > 1) {
        start.offset *= uint32_t(unit);
        // With units of 2 bytes, 0x100 to 0x10F becomes 0x200 to 0x21F: the end is scaled as the
        // start of the following unit, less 1, so the last unit is covered in full.
        if (range) end.offset = (end.offset + 1) * uint32_t(unit) - 1;
        o.width_index = dump_width_of_size(unit);
    } else {
        o.width_index = dump_width_of_size(apu.class_data_size(start.mode));
    }
    // Comes after the byte order, column and width taken from the APU, so that typed options
    // override them.
    dump_read_options(o, true);
    if (args_end() == exec_preview) return 0;
    // Tested after the preview has returned, so a preview works without an APU, and before a
    // dialog or a window is opened.
    if (const int rc = apu.present(); rc != 1) emu_raise_error(d, rc);
    if (!given && !o.track) {
        dump_dialog_open(st, d, dump_apu);
        return 0;
    }
    window_record* w = dump_window_open(st, d, dump_apu, o, given ? &start : nullptr, range ? &end : nullptr,
                                        given ? argument.c_str() : nullptr);
    return w ? 1 : 0;
}

}  // namespace

int dump_no_apu() { return dump_apu_absent; }

int data_dump_open(data_state& st, debugger_state& d, int kind) {
    dump_options o;
    dump_options_reset(st.dump, target_byte_order(d), o);
    if (kind == dump_variable) return variable_dump_open(st, d, o);
    if (kind == dump_apu) return apu_dump_open(st, d, o);
    interp_state& ip = interp();
    skip_blanks();
    const int arg_start = ip.scan;
    const uint32_t type =
        parse_argument(d, tm_address | tm_addressrange | tm_empty | arg_slash_ends | arg_data_space);
    // Copied before dump_read_options, whose /WIDTH evaluates another argument into the same
    // result.
    const expr_value value = par_result().value;
    int arg_end = ip.scan;
    while (arg_end > arg_start && (ip.buffer[arg_end - 1] == ' ' || ip.buffer[arg_end - 1] == '/')) --arg_end;
    const std::string argument(ip.buffer + arg_start, size_t(std::max(arg_end - arg_start, 0)));
    const bool given = type == tm_address || type == tm_addressrange;
    if (given) {
        const uint32_t space = (type == tm_address ? value.adr.mode : value.adrr.elemente[0].mode) & acc_class_part;
        // These two classes start with longs. It is set before the options are read, so a width
        // typed on the line still wins.
        if (space == class_spr || space == class_dcr) o.width_index = dw_long;
    }
    dump_read_options(o);
    if (args_end() == exec_preview) return 0;
    // Tracking is the one case that needs no address: the window then opens on the current
    // tracking address.
    if (!given && !o.track) {
        // The dialog builds the command.
        dump_dialog_open(st, d, kind);
        return 0;
    }
    const address_value* end = nullptr;
    address_value start{};
    if (type == tm_addressrange && value.adrr.elnumber >= 2) {
        start = value.adrr.elemente[0];
        end = &value.adrr.elemente[1];
    } else if (type == tm_address) {
        start = value.adr;
    }
    // A cache column shows the addresses of its cache.
    address_value end_value = end ? *end : start;
    cache_view_address_class(o.marks, start, end_value);
    // The pointer is redirected to the adjusted copy, but only for a range; for a single address
    // it must stay null, since a non-null end switches range mode on.
    if (end) end = &end_value;
    window_record* w =
        dump_window_open(st, d, kind, o, given ? &start : nullptr, end, given ? argument.c_str() : nullptr);
    return w ? 1 : 0;
}

window_record* dump_window_open(data_state& st, debugger_state& d, int kind, const dump_options& o,
                                const address_value* start, const address_value* end, const char* argument,
                                std::shared_ptr<void> variables, int variable_count) {
    const bool given = start != nullptr;
    const int fixed = d.addresses.column_width + 13;
    window_record* w = win_open(wo_text8 | wo_reuse | (o.dialog ? uint32_t(wo_panel) : 0u), fixed, 1, 0, 1,
                                sizeof(dump_window_state*));
    // Nothing has been allocated so far, so a refused window leaves no state behind.
    if (!w) return nullptr;
    // The data state owns the window's state: it outlives a window system
    // reset that frees records without closing them.
    st.dump_windows.push_back(std::make_unique<dump_window_state>());
    dump_window_state* sp = st.dump_windows.back().get();
    *static_cast<dump_window_state**>(w->priv) = sp;
    dump_window_state& s = *sp;
    s.data = &st;
    s.debugger = &d;
    s.kind = kind;
    s.track_mode = o.track ? 1 : 0;
    s.requested_units = o.requested_units;
    s.ascii = o.ascii;
    s.little_endian = o.little_endian;
    s.width_index = o.width_index;
    s.previous_width_index = o.width_index ? o.width_index : dw_byte;
    s.number_mode = o.number_mode;
    s.mark_mask = o.mark_mask;
    s.marks = o.marks;
    s.orient = o.orient;
    // State 1 means that no reference screen is stored yet; dump_spotlight_update moves it to 2 at
    // the first draw.
    s.spotlight = o.spotlight ? 1 : 0;
    s.dialog_panel = o.dialog;
    s.argument_text = argument ? argument : "";
    s.unit_size = dump_width_layout[s.width_index].unit_size;
    // align_first_line divides by this, so it has a non-zero value even before dump_layout
    // computes the real one.
    s.bytes_per_line = s.unit_size;
    if (start) s.base = *start;
    if (start && end) {
        s.range_start = *start;
        s.range_end = *end;
        s.range_mode = 1;
    }
    // An APU address is not read again: its units were scaled at the open.
    s.reevaluate = argument && dump_argument_is_symbolic(argument) && kind != dump_apu ? 1 : 0;
    if (kind == dump_variable) {
        // The expressions' addresses are evaluated again before each draw.
        s.variables = std::move(variables);
        s.variable_count = s.variables ? variable_count : 0;
        // Decided by the expressions and not by the argument text. Without any, there is nothing
        // to refresh.
        s.reevaluate = s.variable_count ? 1 : 0;
    }
    dump_shared& sh = st.dump;
    if (o.track) {
        if (given) {
            s.centre_on_open = 1;
        } else {
            // The window opens on the current tracking address.
            address_value a = d.addresses.track_program;
            // A program address without a mode has not been set yet, so the data address is taken
            // instead.
            if (!a.mode) a = d.addresses.track_data;
            resolve_data_class(a, d.registers.words[regw::program_class], d.registers.words[regw::data_class]);
            s.base = a;
            s.centre_on_open = 1;
        }
        sh.cursor_state = 1;
        sh.cursor = s.base;
        s.cursor_on_unit = 1;
        s.window_state = 2;
        // Cleared because the window already stands on its address; a flag left set would make the
        // first prepare jump.
        d.addresses.track_program_changed = false;
        d.addresses.track_data_changed = false;
    }
    // Must precede dump_layout, which derives the first line from top.
    s.top = s.range_mode ? s.range_start.offset : s.base.offset;
    // Set before anything below draws or lays out: dump_state_of recognises the window by this
    // hook, and without it dump_draw would return at once.
    w->on_draw = dump_draw;
    w->on_scroll = dump_scroll;
    w->on_prepare = dump_track_hook;
    w->on_window_event = dump_event;
    w->local_menu = s.kind == dump_apu && s.data->apu.menu ? s.data->apu.menu : &dump_menu;
    w->on_close = close_dump;
    w->on_status_text = dump_info_line;
    if (o.dialog) {
        w->view.panel_list = dump_panel;
        w->view.panel_mode = 1;
        // Measured before the layout, because the panel takes its lines from the same window.
        w->panel_header_height = int16_t(panel_measure_height(w));
    }
    // Records the symbols known at the open, so the first prepare does not take them for new ones
    // and evaluate the argument again.
    if (st.symbols) s.symbol_generation = st.symbols->generation;
    draw_header(w, s);
    // The layout comes before the first draw, which needs the line length and the number of units
    // to size its read.
    dump_layout(w, visible_width(w));
    dump_draw(w);
    win_output_done();
    return w;
}

void data_dump_command(data_state& st, const cmd_call& call) { data_dump_open(st, range_debugger(call), dump_data); }

void apu_dump_command(data_state& st, const cmd_call& call) { data_dump_open(st, range_debugger(call), dump_apu); }

void setup_dump_command(data_state& st, const cmd_call& call) {
    debugger_state* d = debugger_of(call.device);
    // A call without a debugger of its own uses the current debugger device; if that has none
    // either, byte order 0 serves.
    if (!d) d = debugger_of(debugger_device());
    dump_options o;
    // Starts from the present defaults, so a setting not named on the line keeps its value.
    dump_options_reset(st.dump, d ? target_byte_order(*d) : 0, o);
    dump_read_options(o);
    if (args_end() == exec_preview) return;
    // Orient, characters and width are stored as defaults for dumps opened later; windows already
    // open keep their own copies. The other options are parsed but not stored.
    st.dump.default_orient = o.orient;
    st.dump.default_ascii = o.ascii;
    st.dump.default_width = o.width_index;
}

}  // namespace ksx
