/*
 * Turns a rectangle of screen cells, each holding a character in its low byte and an attribute in
 * the next, into bytes for a printer or file: plain text, comma-separated fields, text with style
 * control codes, or PostScript. print_format_area picks the formatter from type_code; the
 * formatter walks the lines and sends its bytes through print_out_bytes to the job's callback. The
 * job carries state between calls, and its latch stops output. For PostScript, ps_document_start
 * comes first, each area then becomes one page, and ps_document_end writes the page count last.
 */
#include "print/print_format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace ksx {
namespace {

// Longest text print_out_line passes on, not counting the line end.
constexpr size_t out_line_max = 264;

// --- ASCII class tables ---------------------------------------------------------

enum : uint16_t {
    ac_underline = 0x0001,
    ac_blank_cell = 0x0008,
    ac_dot_unprintable = 0x0010,
    ac_blank_class = 0x0020,
    ac_box = 0x0040,
    ac_hash = 0x0080,
    ac_special = 0x0100,
    ac_never_hex = 0x0200,
};

// Maps an attribute to its ac_ bits. Attributes left at 0 get only the general treatment: control
// codes are mapped and other unprintable characters become a star.
constexpr std::array<uint16_t, 256> make_ascii_classes() {
    std::array<uint16_t, 256> t{};
    t[0x01] = ac_underline;
    t[0x0C] = ac_special;
    t[0x0D] = ac_special | ac_underline;
    t[0x12] = 0x0004;
    t[0x48] = ac_dot_unprintable;
    t[0x6E] = ac_blank_class;
    t[0xC0] = t[0xC1] = ac_hash;
    for (int a = 0xD4; a <= 0xDB; ++a) t[size_t(a)] = ac_never_hex;
    for (int a = 0xF0; a <= 0xFF; ++a) t[size_t(a)] = ac_hash;
    return t;
}
constexpr std::array<uint16_t, 256> ascii_classes = make_ascii_classes();

// Box characters (below 32) of the window character set as ASCII.
constexpr char box_table[] = "O+ + -    +-+   +-+ | | |X|||  v";
// Indexed by character codes 0 to 31, so it must keep 32 entries, all printable: code 5 gives '-',
// code 16 gives '|'.
constexpr char control_table[] = "O>v+<-++^+|+++++||||||. =| =>.^v";

// The special table hides what it covers (password-like fields).
uint8_t special_char(uint8_t) { return '*'; }

bool blank_class(uint8_t c) { return c == ' ' || c == 0 || c == 0xFF; }
bool printable(uint8_t c) { return c >= ' ' && c <= '~'; }

// --- pending empty lines ------------------------------------------------------

struct line_writer {
    print_format_job& j;
    // Empty lines seen since the last line with text; they are held back because only a later text
    // line, or finish, shows whether they are needed.
    int pending = 0;
    void line(const std::string& text) {
        if (text.empty()) {
            ++pending;
            return;
        }
        for (; pending > 0; --pending) print_out_line(j, "");
        print_out_line(j, text);
    }
    // Ends the area. With paging, the held empty lines are written plus five more, so 3 pending
    // give 8; without paging the held lines are dropped and top_margin empty lines follow instead.
    void finish() {
        const int n = j.paging ? pending + 5 : j.top_margin;
        for (int i = 0; i < n; ++i) print_out_line(j, "");
        pending = 0;
    }
};

// Only the first line begins at start_col; later lines begin at first_col, so a selection may
// start in the middle of a line.
int line_first(const print_cells& c, int y) { return y == c.first_line ? c.start_col : c.first_col; }
// Cells lie row after row, cells_per_line to a row. Nothing is checked here, so y and x must lie
// inside the array.
uint32_t cell_at(const print_cells& c, int y, int x) { return c.cells[size_t(y) * size_t(c.cells_per_line) + size_t(x)]; }

void trim_right(std::string& s, char ch) {
    while (!s.empty() && s.back() == ch) s.pop_back();
}

// --- WordStar ---------------------------------------------------------------

constexpr std::array<uint8_t, 256> make_wordstar_classes() {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = 1;
    // The low four bits choose the style character; the high bits choose how characters are
    // replaced: 0x10 dots for unprintable ones, 0x20 blanks, 0x40 the box table. Class 1 is
    // unstyled text and class 0 prints as blanks.
    t[0x01] = 4;
    t[0x02] = 5;
    t[0x60] = 0x41;
    t[0x64] = 0x21;
    t[0x70] = 0x11;
    for (int a = 0x84; a <= 0x87; ++a) t[size_t(a)] = 3;
    t[0xC8] = 2;
    for (int a = 0xF0; a <= 0xFF; ++a) t[size_t(a)] = 0;
    return t;
}
constexpr std::array<uint8_t, 256> wordstar_classes = make_wordstar_classes();
// Indexed by the low four bits of the class. The same character switches a style on and off, and 0
// means that none is written.
constexpr uint8_t wordstar_style_char[8] = {0, 0, 0x13, 0x18, 0x04, 0x02, 0x19, 0};
// Replaces codes below 32. Each value is itself below 32 or at least 128, so the formatter wraps
// all of them in the escape sequence.
constexpr uint8_t wordstar_cp437[32] = {0x04, 0x10, 0x1F, 0xDA, 0x11, 0xC4, 0xBF, 0xC2, 0x1E, 0xC0, 0xB3,
                                        0xC3, 0xD9, 0xC1, 0xB4, 0xC5, 0xC6, 0xD1, 0xB5, 0xE6, 0xD8, 0xD7,
                                        0xCE, 0xF1, 0xCD, 0xBA, 0xB0, 0xD6, 0x1D, 0x13, 0x18, 0xFB};
constexpr std::array<uint8_t, 32> make_wordstar_box() {
    std::array<uint8_t, 32> t{};
    for (int i = 0; i < 32; ++i) t[size_t(i)] = uint8_t(i);
    for (int i : {2, 4, 6, 7, 8, 9, 14, 15}) t[size_t(i)] = ' ';
    // The result still passes through wordstar_cp437, so 26 becomes 0x18 here and 0xCD there.
    for (int i : {26, 27, 28}) t[size_t(i)] = 0x18;
    return t;
}
constexpr std::array<uint8_t, 32> wordstar_box = make_wordstar_box();

// --- PostScript tables ----------------------------------------------------------

enum : uint8_t {
    // These bits sit in the high byte of the value from ps_char_entry; the low byte is the
    // character code.
    pk_clear_underline = 0x01,
    pk_clear_small = 0x02,
    pk_glyph = 0x04,  // drawn by the prolog (sg)
    pk_code = 0x08,   // shown by its two-character code (scg)
};
enum : uint8_t {
    st_underline = 0x01,
    // Mask of the bits that together select one font operator; it includes st_double.
    st_fonts = 0x5E,
    st_double = 0x08,
    st_inverse = 0x20,
    st_graphic = 0x80,
};

// The high byte is the table number for ps_char_entry and the low byte the st_ style. 0x0508 means
// table 5 in the double style.
constexpr std::array<uint16_t, 256> make_ps_attributes() {
    std::array<uint16_t, 256> t{};
    t[0x01] = 0x0001;
    t[0x02] = 0x0004;
    t[0x0C] = 0x0A00;
    t[0x48] = 0x0100;
    t[0x60] = 0x0700;
    t[0x64] = 0x0508;
    t[0x6E] = 0x0731;
    t[0xC0] = 0x0900;
    for (int a = 0xF0; a <= 0xFF; ++a) t[size_t(a)] = 0x0080;
    return t;
}
constexpr std::array<uint16_t, 256> ps_attributes = make_ps_attributes();

// Returns the code to print in the low byte and pk_ bits in the high byte. In table 1, code 0
// gives 0x0800, which ps_line writes as (NU) scg.
uint16_t ps_char_entry(int table, uint8_t c) {
    switch (table) {
        case 1:
            if (c < 32 || c >= 0x7F) return uint16_t((pk_code << 8) | c);
            return c;
        case 5:
            // Control and bracket characters blank.
            if (c < 32 || c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == '<' || c == '>')
                return ' ';
            return c;
        case 10:
            // Hidden text.
            return uint16_t(c == ' ' ? ' ' : '*');
        default:
            if (c < 32) {
                if (c == 0x13) return 'u';
                if (c == 0x1B) return '=';
                return uint16_t((pk_glyph << 8) | c);
            }
            if (c == 0x7F) return ' ';
            if (c == 0x80) return 0xB4;
            if (c == 0x81) return 0xCF;
            return c;
    }
}

constexpr const char* two_char_codes[32] = {"NU", "SH", "SX", "EX", "ET", "EQ", "AK", "BL", "BS", "HT", "LF",
                                            "VT", "FF", "CR", "SO", "SI", "DL", "T1", "T2", "T3", "T4", "NK",
                                            "SY", "TB", "CN", "EM", "SB", "SC", "FS", "GS", "RS", "US"};

std::string two_char(uint8_t c) {
    if (c < 32) return two_char_codes[c];
    // Two hexadecimal digits and the terminator: 0x7F becomes "7F".
    char b[3];
    std::snprintf(b, sizeof b, "%02X", c);
    return b;
}

void ps_line_out(print_format_job& j, const std::string& s) { print_out_line(j, s); }

// Ends the string being collected with its show operator. It does nothing when no string is open,
// so callers may use it freely before writing an operator.
void ps_close_string(print_format_job& j) {
    if (!j.ps_string_open) return;
    print_out_bytes(j, ") s", 3);
    print_out_bytes(j, j.out.line_end.data(), j.out.line_end.size());
    j.ps_string_open = false;
}

void ps_op(print_format_job& j, const std::string& op) {
    ps_close_string(j);
    ps_line_out(j, op);
}

// Writes a postponed column move. The column is read only now, so blanks skipped in the meantime
// cost a single move to the final column.
void ps_position(print_format_job& j) {
    if (!j.ps_position_pending) return;
    j.ps_position_pending = false;
    ps_op(j, std::to_string(j.ps_column) + " sc");
}

void ps_string_char(print_format_job& j, uint8_t c) {
    // The move must come before the string is opened, as an operator inside the parentheses would
    // be printed as text.
    ps_position(j);
    if (!j.ps_string_open) {
        print_out_bytes(j, "(", 1);
        j.ps_string_open = true;
    }
    // Parentheses and the backslash have a meaning inside a PostScript string and need a backslash
    // before them.
    if (c == '(' || c == ')' || c == '\\') print_out_bytes(j, "\\", 1);
    const char ch = char(c);
    print_out_bytes(j, &ch, 1);
}

// Writes operators only for the style bits that differ from the current ones. A pending move is
// written first, even when the style stays the same.
void ps_set_style(print_format_job& j, int style) {
    ps_position(j);
    if (style == j.ps_style) return;
    const int old = j.ps_style;
    j.ps_style = style;
    if ((old ^ style) & st_underline) ps_op(j, style & st_underline ? "u1" : "u0");
    if ((old ^ style) & st_inverse) ps_op(j, style & st_inverse ? "o1" : "o0");
    if ((old ^ style) & st_fonts) {
        // The font bits are taken as one number, so combinations have their own font: 0x40 with
        // 0x02 is 66 and selects f7.
        const int f = style & st_fonts;
        const char* op = "f";
        switch (f) {
            case 0: op = "f0"; break;
            case 2: op = "f1"; break;
            case 4: op = "f2"; break;
            case 6: op = "f3"; break;
            case 16: op = "f4"; break;
            case 64: op = "f5"; break;
            case 8: op = "f6"; break;
            case 66: op = "f7"; break;
            default: break;
        }
        ps_op(j, op);
    }
}

void ps_page_open(print_format_job& j) {
    j.ps_line_count = 0;
    ++j.ps_pages;
    const std::string n = std::to_string(j.ps_pages);
    ps_line_out(j, "");
    ps_line_out(j, "%%BeginSetup");
    ps_line_out(j, "%%EndSetup");
    ps_line_out(j, "%%Page: " + n + " " + n);
    // The save and the mark are undone by ps_page_close, so nothing a page changes reaches the
    // next one.
    ps_line_out(j, "/saveobj save def");
    ps_line_out(j, "mark");
    ps_line_out(j, n + " " + std::to_string(j.type_code & 31) + " printer");
    // All font bits set matches no font in use, so the first ps_set_style of the page must write a
    // font operator. For style 0 that is f0, with no u0 or o0.
    j.ps_style = 0x5E;
    j.ps_proportional = j.type_flags & type_flag_proportional;
}

void ps_page_close(print_format_job& j) {
    ps_close_string(j);
    const std::string n = std::to_string(j.ps_pages);
    ps_line_out(j, "");
    // Operands left above the mark are cleared before the restore, which fails if the stack still
    // holds composite objects newer than the save.
    ps_line_out(j, "cleartomark");
    ps_line_out(j, "showpage");
    ps_line_out(j, "saveobj restore");
    ps_line_out(j, "%%EndPage: " + n + " " + n);
}

// Notes a character to be printed over the graphics of this line. ps_end_line draws these after
// the cells; gaps are filled with blanks, which it skips.
void ps_overlay_put(print_format_job& j, uint8_t c) {
    // Columns beyond the overlay line have no place for their character.
    if (j.ps_column < 0 || j.ps_column >= 255) return;
    if (j.ps_overlay.size() <= size_t(j.ps_column)) j.ps_overlay.resize(size_t(j.ps_column) + 1, ' ');
    j.ps_overlay[size_t(j.ps_column)] = char(c);
}

void ps_graphic(print_format_job& j, const std::vector<uint8_t>& bytes, int width, int rows) {
    ps_position(j);
    ps_close_string(j);
    std::string line = "/Graphic <";
    for (uint8_t b : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", b);
        line += h;
    }
    line += "> def ";
    const std::string draw = std::to_string(width) + " " + std::to_string(rows) + " g";
    ps_line_out(j, line);
    ps_line_out(j, draw);
    // Kept with the line end between the two parts, so that ps_repeat_graphic can use both as one
    // loop body.
    j.ps_last_graphic = line + j.out.line_end + draw;
}

// 16-bit chart patterns by the position's layers 0-2.
constexpr uint16_t chart_normal[8] = {0x0000, 0x1000, 0x0004, 0x1FFC, 0x1554, 0x1F80, 0x00FC, 0x1004};
constexpr uint16_t chart_f1[4] = {0x0000, 0x0040, 0x1554, 0x1FFC};
constexpr uint16_t chart_odd[8] = {0x0000, 0x0040, 0x00A0, 0x1FFC, 0x1554, 0x00E0, 0x0000, 0x0000};

// Draws one chart cell as a bitmap of 16 rows and n columns. The cell must have 12 bytes, one per
// layer; each bit of a layer is one point across the cell. The layers set at a point choose a
// 16-bit vertical pattern, which becomes one column of the bitmap.
void ps_chart_cell(print_format_job& j, const uint8_t* cell, uint8_t attribute, int chart_rows) {
    uint32_t layers[12];
    int n;
    if (chart_rows >= 2) {
        n = std::min(chart_rows, 8);
        for (int i = 0; i < 12; ++i) layers[i] = cell[i];
    } else {
        n = std::clamp(j.ps_chart_dots, 1, 8);
        print_graphic_scale& s = j.scale;
        // The scale stays in the job and is rebuilt only when the dot count changes, not for each
        // cell.
        if (s.type.chart_dots != n || s.n != 1) {
            print_type_settings t;
            t.chart_dots = uint8_t(n);
            print_graphic_scale_build(s, t, 1, 1);
        }
        // With a single row the low bits of layers 0 to 3 form an index from 0 to 15 into the line
        // table, which supplies the points of layers 0 to 2.
        const int k = (cell[0] & 1) | (cell[1] & 1) << 1 | (cell[2] & 1) << 2 | (cell[3] & 1) << 3;
        for (int i = 0; i < 12; ++i) layers[i] = 0;
        for (int i = 0; i < 3; ++i) layers[i] = s.line_table[k][i];
        for (int i = 4; i < 7; ++i) layers[i] = cell[i] ? s.centre : 0;
        layers[7] = cell[7];
        for (int i = 8; i < 12; ++i) layers[i] = cell[i] ? s.centre : 0;
    }
    // Odd attributes use byte 7 as a further layer; even ones hold a character there, which goes
    // to the overlay.
    const bool odd = attribute & 1;
    const bool has_char = !odd && cell[7] && cell[7] != ' ';
    std::vector<uint8_t> bytes(16, 0);
    for (int p = 0; p < n; ++p) {
        // The leftmost point is the highest used bit: with n = 4, point 0 reads bit 3 and is drawn
        // at 0x80.
        const int bit = n - 1 - p;
        uint16_t word = 0;
        for (int l = 0; l < 12; ++l)
            if ((layers[l] >> bit) & 1) word |= uint16_t(1 << l);
        if (!odd) word &= uint16_t(~0x80);  // byte 7 is a character
        uint16_t pattern;
        // For example, an even attribute with layers 0 and 1 set has word 3 and pattern 0x1FFC,
        // which fills rows 2 to 12.
        if (attribute == 0xF1) pattern = chart_f1[word & 3];
        else if (odd) pattern = chart_odd[word & 7];
        else pattern = chart_normal[word & 7];
        if (!odd && cell[7]) pattern |= 0x1004;
        if (attribute == 0xF1) {
            if (word & 0x04) pattern |= 0x5500;
            if (word & 0x80) pattern |= 0x0055;
        }
        // The first match wins: layer 6 fills the column, then come layers 5, 8 and 9, then 4,
        // then 11. The weaker ones only add to the pattern.
        if (word & 0x40) pattern = 0xFFFF;
        else if (word & (0x20 | 0x100 | 0x200)) pattern |= 0xAAAA;
        else if (word & 0x10) pattern |= 0x2222;
        else if (word & 0x800) pattern |= 0x8000;
        // Turns the vertical pattern into rows: bit i of the pattern sets point p in byte i.
        for (int i = 0; i < 16; ++i)
            if ((pattern >> i) & 1) bytes[size_t(i)] |= uint8_t(0x80 >> p);
    }
    ps_graphic(j, bytes, n, 16);
    if (has_char) ps_overlay_put(j, cell[7]);
}

// Draws a bitmap cell in one colour by combining its planes with OR. Reads past length are
// skipped, so a short cell leaves its missing rows blank.
void ps_bitmap_cell(print_format_job& j, const uint8_t* data, size_t length, uint8_t plane_mask, int width, int rows) {
    rows = std::max(1, rows);
    width = std::clamp(width, 1, 8);
    std::vector<uint8_t> plane(size_t(rows), 0);
    int k = 0;
    for (int p = 0; p < 6; ++p) {
        if (!(plane_mask & (1 << p))) continue;
        for (int r = 0; r < rows; ++r) {
            // Only planes present in the mask take up space, so k counts these and not the plane
            // number.
            const size_t at = size_t(k) * size_t(rows) + size_t(r);
            // Moves the pixels to the top of the byte: a width of 6 shifts by 2.
            if (at < length) plane[size_t(r)] |= uint8_t(data[at] << (8 - width));
        }
        ++k;
    }
    ps_graphic(j, plane, width, rows);
    // The character follows the last stored plane. Mask 0x83 with 16 rows has two planes, so it is
    // at byte 32.
    const size_t char_at = size_t(k) * size_t(rows);
    if ((plane_mask & 0x80) && char_at < length && data[char_at] && data[char_at] != ' ') ps_overlay_put(j, data[char_at]);
}

void ps_repeat_graphic(print_format_job& j, int count) {
    // The last graphic's two lines become the body of a repeat.
    ps_line_out(j, std::to_string(count) + " { " + j.ps_last_graphic + " } r");
}

// Finishes a line: the overlay characters are drawn over the graphics, each with its own column
// move, and then the line feed is written.
void ps_end_line(print_format_job& j) {
    ps_close_string(j);
    if (j.ps_overlay.find_first_not_of(' ') != std::string::npos) {
        ps_set_style(j, 0x40);
        for (size_t x = 0; x < j.ps_overlay.size(); ++x) {
            if (j.ps_overlay[x] == ' ') continue;
            j.ps_column = int(x);
            j.ps_position_pending = true;
            ps_string_char(j, uint8_t(j.ps_overlay[x]));
            ps_close_string(j);
        }
    }
    j.ps_overlay.clear();
    // Must come before the style change, which would otherwise write the move left by trailing
    // blanks.
    j.ps_position_pending = false;  // nothing more on this line
    ps_set_style(j, 0);
    ps_op(j, "crlf");
    j.ps_column = 0;
    ++j.ps_line_count;
}

// Writes one line as runs of equal cells. ps_column follows the output column, left margin
// included, while x follows the cell.
void ps_line(print_format_job& j, const print_cells& c, int y) {
    j.ps_column = j.left_margin;
    j.ps_position_pending = true;
    const int last = c.last_col;
    int x = line_first(c, y);
    while (x <= last) {
        const uint32_t cell = cell_at(c, y, x);
        const uint8_t attr = uint8_t(cell >> 8), ch = uint8_t(cell);
        const uint16_t word = ps_attributes[attr];
        int n = 1;
        while (x + n <= last && cell_at(c, y, x + n) == cell) ++n;
        if (attr >= 0xF0) {
            ps_set_style(j, 0);
            // Each cell is drawn at its column; equal neighbours repeat.
            for (int i = 0; i < n;) {
                const uint8_t* data = c.graphic_data ? c.graphic_data + (size_t(y) * size_t(c.cells_per_line) +
                                                                          size_t(x + i)) * size_t(c.graphic_cell_size)
                                                     : nullptr;
                // Cells that look equal may still have different graphic data, so the run is split
                // again by comparing the data. Without data the whole run is alike.
                int k = 1;
                if (data)
                    while (i + k < n && std::memcmp(data, data + size_t(k) * size_t(c.graphic_cell_size),
                                                    size_t(c.graphic_cell_size)) == 0)
                        ++k;
                else
                    k = n - i;
                j.ps_position_pending = true;
                if (!data) {
                    // Without graphic data, twelve zero layers stand for the cell; two chart rows
                    // make ps_chart_cell read them directly instead of using the scale.
                    static const uint8_t empty[12] = {};
                    ps_chart_cell(j, empty, attr, 2);
                } else if (c.bitmap) {
                    ps_bitmap_cell(j, data, size_t(c.graphic_cell_size), c.plane_mask, c.graphic_px_width,
                                   c.graphic_px_height);
                } else {
                    ps_chart_cell(j, data, attr, c.chart_rows);
                }
                if (k > 1) {
                    // The first cell is already drawn, so k equal cells need k - 1 repeats.
                    ps_repeat_graphic(j, k - 1);
                    // The repeat covers only the graphic, so the overlay character is copied from
                    // column to column here.
                    for (int r = 1; r < k; ++r) {
                        if (!j.ps_overlay.empty() && size_t(j.ps_column) < j.ps_overlay.size()) {
                            const char oc = j.ps_overlay[size_t(j.ps_column)];
                            j.ps_column += 1;
                            ps_overlay_put(j, uint8_t(oc));
                            j.ps_column -= 1;
                        }
                        j.ps_column += 1;
                    }
                }
                j.ps_column += 1;
                i += k;
            }
            x += n;
            continue;
        }
        const uint16_t entry = ps_char_entry(word >> 8, ch);
        int style = word & 0xFF;
        if (style & st_double) {
            ps_set_style(j, style);
            // A double character covers two cells and the second is skipped. If the second has
            // another attribute, there is no room and one blank is written instead.
            const bool next_other = x + 1 <= last && uint8_t(cell_at(c, y, x + 1) >> 8) != attr;
            if (next_other) ps_string_char(j, ' ');
            else ps_string_char(j, uint8_t(entry));
            // In the last column only one cell is left, so the step is 1 and x cannot skip past
            // the end.
            const int used = next_other ? 1 : std::min(2, last - x + 1);
            j.ps_column += used;
            x += used;
            continue;
        }
        const uint8_t kind = uint8_t(entry >> 8), code = uint8_t(entry);
        if ((kind & (pk_clear_underline | pk_clear_small)) == (pk_clear_underline | pk_clear_small)) style &= ~0x31;
        else if (kind & pk_clear_underline) style &= ~st_underline;
        else if (kind & pk_clear_small) style &= ~0x10;
        // Adds the bits that select f7 for two-character codes.
        if (kind & pk_code) style |= 0x42;
        if (kind & pk_glyph) {
            ps_set_style(j, style);
            if (n > 1) ps_op(j, std::to_string(n) + " { " + std::to_string(code) + " sg } r");
            else ps_op(j, std::to_string(code) + " sg");
        } else if (kind & pk_code) {
            ps_set_style(j, style);
            if (n > 1) ps_op(j, std::to_string(n) + " { (" + two_char(code) + ") scg } r");
            else ps_op(j, "(" + two_char(code) + ") scg");
        } else if (code == ' ' && j.ps_proportional && !(style & 0xF1)) {
            // Blanks that show no style are replaced by a column move. In proportional type this
            // also brings the following text back to its column, since character widths vary.
            ps_close_string(j);
            j.ps_position_pending = true;
        } else if (code == ' ' && n >= 6 && !(style & 0xF1)) {
            // In fixed type the move is used only from six blanks on; shorter gaps stay in the
            // string. After "A" in column 0 and eight blanks, the next character is preceded by "9
            // sc".
            ps_close_string(j);
            j.ps_position_pending = true;
        } else {
            ps_set_style(j, style);
            for (int i = 0; i < n; ++i) ps_string_char(j, code);
        }
        j.ps_column += n;
        if (j.ps_position_pending) {
            // The position of what follows the skipped blanks.
        }
        x += n;
    }
}

}  // namespace

// All output goes through here, so setting the latch silences every formatter at once, even in the
// middle of an area.
void print_out_bytes(print_format_job& j, const void* data, size_t n) {
    if (j.latch || !j.out.bytes) return;
    j.out.bytes(static_cast<const char*>(data), n, j.out.context);
}

void print_out_line(print_format_job& j, const std::string& text) {
    const size_t n = std::min(text.size(), out_line_max);
    // The line end is added after the cut, so a shortened line is still terminated.
    std::string line = text.substr(0, n);
    line += j.out.line_end;
    print_out_bytes(j, line.data(), line.size());
}

uint16_t ascii_attribute_class(uint8_t attribute) { return ascii_classes[attribute]; }

// Plain text: graphic and certain other attributes, and unprintable characters, become stars, so
// columns keep their positions.
void fmt_ascii_area(print_format_job& j, const print_cells& c) {
    if (j.latch) return;
    line_writer lw{j};
    for (int y = c.first_line; y <= c.last_line; ++y) {
        std::string s;
        for (int x = line_first(c, y); x <= c.last_col; ++x) {
            const uint32_t cell = cell_at(c, y, x);
            const uint8_t a = uint8_t(cell >> 8), ch = uint8_t(cell);
            const bool star = a >= 0xF0 || (a >= 0xC0 && a <= 0xC3) || a == 0x0C || a == 0x0D || a == 0x56 ||
                              a == 0x57 || a == 0xCA || a == 0xCB || a == 0xDC || a == 0xDD || !printable(ch);
            s += star ? '*' : char(ch);
        }
        // A blank line must become empty for line_writer to hold it back; other lines keep their
        // trailing blanks unless packed is set.
        if (j.packed || s.find_first_not_of(' ') == std::string::npos) trim_right(s, ' ');
        lw.line(s);
    }
    lw.finish();
}

// Like the plain form, but with a replacement chosen by attribute class. The steps build on each
// other: hidden text is covered before control codes are mapped, and underlining looks at the
// character that results.
void fmt_ascii_enhanced_area(print_format_job& j, const print_cells& c) {
    if (j.latch) return;
    line_writer lw{j};
    for (int y = c.first_line; y <= c.last_line; ++y) {
        std::string s;
        for (int x = line_first(c, y); x <= c.last_col; ++x) {
            const uint32_t cell = cell_at(c, y, x);
            const uint8_t a = uint8_t(cell >> 8);
            uint8_t ch = uint8_t(cell);
            const uint16_t k = ascii_classes[a];
            if (k & ac_blank_cell) {
                s += ' ';
                continue;
            }
            if (k & ac_hash) {
                s += '#';
                continue;
            }
            if ((k & ac_dot_unprintable) && !printable(ch)) ch = '.';
            if ((k & ac_blank_class) && blank_class(ch)) ch = ' ';
            if ((k & ac_box) && ch < 32) ch = uint8_t(box_table[ch]);
            if (k & ac_special) ch = special_char(ch);
            if (ch < 32) ch = uint8_t(control_table[ch]);
            // Makes an underlined blank visible, as the text has no other way to show it.
            if ((k & ac_underline) && (ch == ' ' || ch == 0xFF)) ch = '_';
            if (!printable(ch)) ch = '*';
            s += char(ch);
        }
        if (!s.empty() && s.back() == '_') trim_right(s, '_');
        else trim_right(s, ' ');
        lw.line(s);
    }
    lw.finish();
}

// Splits each line into fields at blanks, commas and certain attributes. With hex_window off, MOV
// AX,1234 becomes "MOV","AX",1234.
void fmt_csv_area(print_format_job& j, const print_cells& c) {
    if (j.latch) return;
    for (int y = c.first_line; y <= c.last_line; ++y) {
        std::string line, field;
        bool any_field = false;
        uint16_t field_class = 0;
        auto end_field = [&] {
            // Neighbouring separators produce no empty columns.
            if (field.empty()) return;
            const char f = field[0];
            const bool hexletter = (f >= 'A' && f <= 'F') || (f >= 'a' && f <= 'f');
            // The first character decides. In a hexadecimal window a field starting with A to F
            // counts as a number too, unless its attribute class rules that out.
            const bool number = (f >= '0' && f <= '9') ||
                                (j.hex_window && hexletter && !(field_class & (ac_dot_unprintable | ac_never_hex)));
            std::string text;
            if (number) {
                // Digits and hexadecimal letters go on; from 'z' up the
                // number ends (the rest is dropped); other characters stay.
                std::string num;
                for (char ch : field) {
                    if (uint8_t(ch) >= 'z') break;
                    num += ch;
                }
                const bool has_prefix = num.size() > 1 && num[0] == '0' && (num[1] == 'x' || num[1] == 'X');
                // With hex_window set, 1F becomes 0x1F while 0x10 stays as it is.
                text = (j.hex_window && !has_prefix ? "0x" : "") + num;
            } else {
                text = "\"";
                for (char ch : field) {
                    // A quote inside a quoted field is doubled: a"b becomes "a""b".
                    if (ch == '"') text += '"';
                    text += ch;
                }
                text += '"';
            }
            line += text;
            line += ',';
            any_field = true;
            field.clear();
            field_class = 0;
        };
        for (int x = line_first(c, y); x <= c.last_col; ++x) {
            const uint32_t cell = cell_at(c, y, x);
            const uint8_t a = uint8_t(cell >> 8);
            uint8_t ch = uint8_t(cell);
            const uint16_t k = ascii_classes[a];
            bool ends = (k & (ac_blank_cell | ac_hash)) || ch == ' ' || ch == ',' || (k & (ac_blank_class | ac_special)) ||
                        ((k & ac_box) && ch < 32);
            if (!ends && (ch < '!' || ch > '~')) {
                // For this class an unprintable character stays in the field as a dot; elsewhere
                // it ends the field.
                if (k & ac_dot_unprintable) ch = '.';
                else ends = true;
            }
            if (ends) {
                end_field();
                continue;
            }
            if (field.empty()) field_class = k;
            field += char(ch);
        }
        // The last field may reach the edge of the area without a separator.
        end_field();
        // Each field adds a comma, so the last one is removed.
        if (any_field) line.pop_back();
        print_out_line(j, line);
    }
}

// Writes text with style control characters. Its lines end in CR LF whatever line_end says and are
// not cut to out_line_max.
void fmt_wordstar_area(print_format_job& j, const print_cells& c) {
    if (j.latch) return;
    const bool special = j.type_code == ptc_wordstar_special;
    if (special) print_out_bytes(j, "\x06<\r\n", 4);
    for (int y = c.first_line; y <= c.last_line; ++y) {
        std::string s;
        int prev_class = 1;
        auto style_of = [](int k) { return k & 0x0F; };
        for (int x = line_first(c, y); x <= c.last_col; ++x) {
            const uint32_t cell = cell_at(c, y, x);
            const uint8_t a = uint8_t(cell >> 8);
            uint8_t ch = uint8_t(cell);
            const int k = wordstar_classes[a];
            // The old style is switched off before the new one is switched on. Classes that have
            // no style character only change how characters are replaced.
            if (k != prev_class) {
                if (style_of(prev_class) > 1 && style_of(prev_class) < 8 && wordstar_style_char[style_of(prev_class)])
                    s += char(wordstar_style_char[style_of(prev_class)]);
                if (style_of(k) > 1 && style_of(k) < 8 && wordstar_style_char[style_of(k)])
                    s += char(wordstar_style_char[style_of(k)]);
                prev_class = k;
            }
            if (k == 0) ch = ' ';
            if ((k & 0x10) && !printable(ch)) ch = '.';
            if ((k & 0x20) && blank_class(ch)) ch = ' ';
            if ((k & 0x40) && ch < 32) ch = wordstar_box[ch];
            if (ch < 32) ch = wordstar_cp437[ch];
            if (ch < 32 || ch >= 128) {
                if (special && ch == 0xFF && k > 3) {
                    s += "\x1B\xB1\x1C";
                } else if (ch == 0xFF) {
                    s += ' ';
                } else {
                    // Codes below 32 or from 128 up are written between 0x1B and 0x1C; bare, the
                    // low ones would act as control characters.
                    s += '\x1B';
                    s += char(ch);
                    s += '\x1C';
                }
            } else if (ch == ' ' && special && k > 3) {
                s += "\x1B\xB1\x1C";
            } else {
                s += char(ch);
            }
        }
        // Switches off a style still on at the end of the line, because the next line starts again
        // with class 1.
        if (style_of(prev_class) > 1 && style_of(prev_class) < 8 && wordstar_style_char[style_of(prev_class)])
            s += char(wordstar_style_char[style_of(prev_class)]);
        trim_right(s, ' ');
        s += "\r\n";
        print_out_bytes(j, s.data(), s.size());
    }
    if (special) print_out_bytes(j, "\x06>\r\n\x1A", 5);
}

// Prints the area as exactly one page, however many lines it has; the top margin is made of empty
// line feeds.
void ps_area(print_format_job& j, const print_cells& c) {
    if (j.latch) return;
    ps_page_open(j);
    for (int i = 0; i < j.top_margin; ++i) ps_op(j, "crlf");
    for (int y = c.first_line; y <= c.last_line; ++y) {
        ps_line(j, c, y);
        ps_end_line(j);
    }
    ps_page_close(j);
}

// The class bits are tested in order, letter first. Letter codes without a formatter of their own
// fall back to plain text, and codes in neither class give PostScript.
void print_format_area(print_format_job& j, const print_cells& c) {
    if (j.latch) return;
    const uint8_t code = j.type_code;
    if (code & ptc_letter_class) {
        if (code == ptc_ascii_enhanced) fmt_ascii_enhanced_area(j, c);
        else if (code == ptc_csv) fmt_csv_area(j, c);
        else fmt_ascii_area(j, c);
    } else if (code & ptc_wordstar_class) {
        fmt_wordstar_area(j, c);
    } else {
        ps_area(j, c);
    }
}

// Resets the job's PostScript state, so a job can be used for another document, and writes the
// prolog unchanged, without the cut of print_out_line.
void ps_document_start(print_format_job& j, const std::string& prolog) {
    j.ps_pages = 0;
    j.ps_line_count = 0;
    j.ps_column = 0;
    j.ps_position_pending = false;
    j.ps_string_open = false;
    j.ps_style = 0;
    j.ps_overlay.clear();
    print_out_bytes(j, prolog.data(), prolog.size());
}

// Must follow the last area, because the page count written here is raised by ps_page_open.
void ps_document_end(print_format_job& j) {
    ps_close_string(j);
    ps_line_out(j, "");
    ps_line_out(j, "%%Trailer");
    ps_line_out(j, "%%Pages: " + std::to_string(j.ps_pages));
    ps_line_out(j, "%%EOF");
}

}  // namespace ksx
