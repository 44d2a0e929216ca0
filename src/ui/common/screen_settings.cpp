#include "ui/common/screen_settings.h"

#include <cstring>

#include "base/bytes.h"
#include "core/config.h"

namespace ksx {
namespace {

// ---------------------------------------------------------------------------
// Palette defaults: a system colour, or red, green, blue.
struct palette_default {
    int16_t system;
    uint8_t r, g, b;
};
constexpr palette_default S(int n) { return {int16_t(n), 0, 0, 0}; }
constexpr palette_default C(int r, int g, int b) { return {-1, uint8_t(r), uint8_t(g), uint8_t(b)}; }

constexpr palette_default palette_defaults[palette_size] = {
    S(sc_window_text), S(sc_window), S(sc_button_face), C(128, 128, 128),          // 0-3
    C(55, 136, 136), C(160, 0, 0), C(160, 0, 0), C(255, 255, 160),                // 4-7
    C(0, 0, 128), C(0, 0, 128), C(64, 64, 128), C(0, 0, 128),                     // 8-11
    C(0, 0, 128), C(128, 128, 0), S(sc_window_text), C(255, 255, 255),            // 12-15
    S(sc_button_shadow), C(160, 160, 96), S(sc_button_shadow), S(sc_highlight_text),  // 16-19
    S(sc_highlight_text), S(sc_highlight_text), S(sc_highlight_text), S(sc_highlight_text),  // 20-23
    C(128, 0, 0), S(sc_highlight_text), S(sc_highlight_text), C(192, 192, 192),  // 24-27
    S(sc_highlight_text), S(sc_highlight), S(sc_highlight), S(sc_highlight_text),  // 28-31
    C(230, 230, 172), C(234, 211, 123), C(240, 177, 60), C(255, 128, 0),          // 32-35
    C(255, 0, 160), C(64, 64, 255), C(0, 128, 0), C(128, 0, 96),                  // 36-39
    C(0, 128, 0), C(155, 193, 193), S(sc_window_text), S(sc_window_text),         // 40-43
    S(sc_window_text), S(sc_window_text), S(sc_window_text), S(sc_window_text),   // 44-47
    S(sc_window_text), C(128, 96, 0), S(sc_window_text), S(sc_window_text),       // 48-51
    S(sc_window_text), S(sc_window_text), S(sc_window_text), S(sc_window_text),   // 52-55
    S(sc_window_text), S(sc_window_text), S(sc_window_text), S(sc_window_text),   // 56-59
    S(sc_window_text), S(sc_window_text), S(sc_window_text), S(sc_window_text),   // 60-63
    // 64-79: the 16 standard colours.
    C(0, 0, 0), C(128, 0, 0), C(0, 128, 0), C(128, 128, 0),
    C(0, 0, 128), C(128, 0, 128), C(0, 128, 128), C(128, 128, 128),
    C(192, 192, 192), C(255, 0, 0), C(0, 255, 0), C(255, 255, 0),
    C(0, 0, 255), C(255, 0, 255), C(0, 255, 255), C(255, 255, 255),
};

// One channel of a derived colour: from + (to - from) * num / den, the
// division truncating toward zero.
int blend(int from, int to, int num, int den) { return from + (to - from) * num / den; }
uint32_t blend(uint32_t from, uint32_t to, int num, int den) {
    return rgb(blend(red_of(from), red_of(to), num, den), blend(green_of(from), green_of(to), num, den),
               blend(blue_of(from), blue_of(to), num, den));
}

// ---------------------------------------------------------------------------
// Attribute defaults: the even entries that differ from entry 0; every odd
// entry is the selected form of the even one before it.
struct attribute_default {
    int index;
    uint32_t word;
};
constexpr uint32_t attr_plain = 0x01800000;  // window text on window, system font
constexpr attribute_default attribute_defaults[] = {
    {0, attr_plain},
    {2, 0x078E0A00},   // 14 on 7, bold system font
    {4, 0x21850000},   // 5 on 33: a highlighted cell (an uncovered coverage cell, a marked name)
    {8, 0x02080D00},   // 8 on 2, HLL font
    {12, 0x02000024},  // widget cells on colour 2
    {48, 0x1B248D03},  // 36 on 27, HLL font, shading bit 15, drawing bits 0 and 1
    // Graphic cells (attribute bytes 0xF0-0xFF): window text on window in
    // the graphic modes of the core's graphic windows. Small-cell windows
    // draw line features, bitmap windows planes or colour pixels; a mode of
    // another family draws as its window's family does.
    {0xF0, 0x01000080},  // line features: timing chart (mode 6)
    {0xF2, 0x010000A0},  // line features: levels (mode 7)
    {0xF4, 0x010000A8},  // line features: waveform (mode 8)
    {0xF6, 0x010000A4},  // line features: waveform (mode 9)
    {0xF8, 0x01000060},  // planes, standard colours (mode 3)
    {0xFA, 0x01000068},  // planes, on black (mode 4)
    {0xFC, 0x01000064},  // colour pixels (mode 1)
    {0xFE, 0x0100006C},  // eight planes through the window's colour table (mode 5)
};
// Highlight text on highlight, pressed; the font and the other drawing bits
// are kept. Bit 23 is set as in the built-in words (it is not read).
uint32_t selected_form(uint32_t normal) {
    return (normal & 0x0000FFFFu) | uint32_t(attr_selected_background) << attr_background_shift |
           (0x80u | attr_selected_foreground) << attr_foreground_shift | attr_pressed;
}

// ---------------------------------------------------------------------------
struct cell_font_default {
    int index;
    const char* face;
    font_kind kind;
    bool bold, text_charset;
};
constexpr cell_font_default cell_font_defaults[] = {
    {cf_system, "ksxsys", font_kind::system, false, false},
    {cf_code, "ksxcod", font_kind::code, false, false},
    {cf_text, "ksxsys", font_kind::text, false, true},
    {cf_system2, "ksxsys", font_kind::system, false, false},
    {cf_system_bold, "ksxsysb", font_kind::system, true, false},
    {cf_hll, "ksxhll", font_kind::system, false, true},
    {cf_hll_bold, "ksxhllb", font_kind::system, true, true},
    {cf_code_bold, "ksxcodb", font_kind::code, true, false},
    {cf_small, "ksxssys", font_kind::system, false, false},
};

std::string face_of(const std::string& s) { return s.substr(0, cell_font_face_max); }

// ---------------------------------------------------------------------------
// Setting lines.

bool starts_with(const std::string& line, const char* key) { return line.rfind(key, 0) == 0; }
unsigned uint_after(const std::string& line, const char* key) {
    return unsigned(parse_uint_text(line.c_str() + std::strlen(key)));
}

setting_result syntax_error(size_t column) { return setting_result{false, uint16_t(column), 0}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ' ' || c == ','; }

// Decimal digits at pos (none read as 0); stops at the first other byte.
unsigned read_decimal(const std::string& line, size_t& pos) {
    unsigned v = 0;
    while (pos < line.size() && is_digit(line[pos])) {
        v = v * 10 + unsigned(line[pos] - '0');
        if (v > 0xFFFFFF) v = 0xFFFFFF;  // far beyond every range checked
        ++pos;
    }
    return v;
}

// "n = " behind a prefix: the number, then " =" (pos is left at the blank
// behind the equals sign). False when the form is not there.
bool read_index(const std::string& line, size_t& pos, unsigned& n) {
    const size_t digits = pos;
    n = read_decimal(line, pos);
    if (pos == digits) return false;
    if (line.compare(pos, 2, " =") != 0) return false;
    pos += 2;
    return true;
}

// ATTR n = v: n 0-255, v decimal.
setting_result set_attribute(screen_settings& s, const std::string& line) {
    size_t pos = 5;  // "ATTR "
    unsigned n = 0;
    if (!read_index(line, pos, n) || pos >= line.size() || line[pos] != ' ') return syntax_error(pos);
    ++pos;
    if (n >= unsigned(attribute_settable)) return syntax_error(pos);
    const size_t digits = pos;
    uint64_t v = 0;
    while (pos < line.size() && is_digit(line[pos])) {
        v = v * 10 + unsigned(line[pos] - '0');
        if (v > 0xFFFFFFFFu) return syntax_error(digits);
        ++pos;
    }
    if (pos == digits || pos != line.size()) return syntax_error(pos);
    s.attributes[n] = uint32_t(v);
    return {};
}

// PALETTE n = r g b [r g b ...]: every value after exactly one blank or
// comma; an empty value reads as 0. The last blue value may end the line;
// a separator behind a blue value starts the next entry.
setting_result set_palette(screen_settings& s, const std::string& line) {
    size_t pos = 8;  // "PALETTE "
    unsigned n = 0;
    if (!read_index(line, pos, n)) return syntax_error(pos);
    if (n >= unsigned(palette_settable)) return syntax_error(pos);
    // Read everything first: a line that fails changes nothing.
    palette_entry set[palette_settable];
    unsigned count = 0;
    for (;;) {
        if (n + count >= unsigned(palette_settable)) return syntax_error(pos);
        unsigned rgb_values[3];
        for (int k = 0; k < 3; ++k) {
            if (pos >= line.size() || !is_separator(line[pos])) return syntax_error(pos);
            ++pos;
            rgb_values[k] = read_decimal(line, pos) % 256;
            const bool last_blue = k == 2 && pos == line.size();
            if (!last_blue && (pos >= line.size() || !is_separator(line[pos]))) return syntax_error(pos);
        }
        palette_entry& e = set[count++];
        e.system = -1;
        e.r = uint8_t(rgb_values[0]);
        e.g = uint8_t(rgb_values[1]);
        e.b = uint8_t(rgb_values[2]);
        e.colour = rgb(e.r, e.g, e.b);
        if (pos == line.size()) break;
    }
    for (unsigned i = 0; i < count; ++i) s.palette.entries[n + i] = set[i];
    return {true, 0, setting_changed_palette};
}

void japanese_fonts(screen_settings& s) {
    for (int i : {int(cf_system), int(cf_system2), int(cf_system_bold)}) {
        s.fonts[i].face = "MS GOTHIC";
        s.fonts[i].text_charset = true;
    }
    s.fonts[cf_text].face = "MS GOTHIC";
    s.fonts[cf_hll].face = "MS MINCHO";
    s.fonts[cf_hll_bold].face = "MS MINCHO";
    s.text_charset = s.ui_charset = charset_shift_jis;
    s.language = "JP";
}

}  // namespace

void palette_reset(screen_palette& p) {
    for (int i = 0; i < palette_size; ++i) {
        const palette_default& d = palette_defaults[i];
        p.entries[i] = palette_entry{d.system, d.r, d.g, d.b, rgb(d.r, d.g, d.b)};
    }
}

void palette_resolve(screen_palette& p, const system_colours& sys) {
    auto system = [&](int n) { return n >= 0 && n < system_colour_count ? sys.colour[n] : 0u; };
    for (palette_entry& e : p.entries) e.colour = e.system >= 0 ? system(e.system) : rgb(e.r, e.g, e.b);
    const uint32_t face = system(sc_button_face), text = system(sc_window_text), window = system(sc_window);
    auto derive = [&](int i, uint32_t c) {
        if (p.entries[i].system >= 0) p.entries[i].colour = c;
    };
    derive(42, blend(face, text, 15, 100));
    derive(43, blend(face, text, 30, 100));
    derive(44, blend(face, text, 45, 100));
    derive(45, blend(face, text, 60, 100));
    derive(46, text);
    derive(47, blend(window, p.entries[8].colour, 1, 20));
    derive(48, blend(window, p.entries[3].colour, 1, 5));
}

// The line marker (the program counter's row of the code lists, the
// current line of other lists) swaps the attributes of its row's cells
// into these ranges. Their words are those of the unmarked attributes
// (colour and font) on light yellow (palette entry 7), so the row stands
// out; with the table's plain words the marked row looked like any other.
struct marker_range {
    int unmarked, marked, count;
};
// 0xD8-0xDD are the marked forms of both 0x08-0x0D and 0xC8-0xCD: the HLL
// text's (later in the list) win.
constexpr marker_range marker_ranges[] = {{0xC4, 0xD4, 12}, {0x04, 0xB4, 4}, {0x08, 0xD8, 6}, {0x10, 0xE0, 16}};
constexpr uint32_t marker_background = 7;

void attributes_reset(uint32_t (&table)[attribute_count]) {
    for (uint32_t& a : table) a = attr_plain;
    for (const attribute_default& d : attribute_defaults) table[d.index] = d.word;
    for (const marker_range& r : marker_ranges)
        for (int i = 0; i < r.count; i += 2)
            table[r.marked + i] = (table[r.unmarked + i] & 0x00FFFFFFu) | marker_background << attr_background_shift;
    for (int i = 1; i < attribute_count; i += 2) table[i] = selected_form(table[i - 1]);
}

void cell_fonts_reset(cell_font (&table)[cell_font_count]) {
    for (cell_font& f : table) f = cell_font{"", font_kind::text, false, false};
    for (const cell_font_default& d : cell_font_defaults)
        table[d.index] = cell_font{d.face, d.kind, d.bold, d.text_charset};
}

void screen_settings_reset(screen_settings& s) {
    s = screen_settings{};
    cell_fonts_reset(s.fonts);
    attributes_reset(s.attributes);
    palette_reset(s.palette);
}

setting_result screen_setting(screen_settings& s, const std::string& line) {
    if (starts_with(line, "COLUMNS=")) {
        s.columns = int((uint_after(line, "COLUMNS=") + 3) % 256 & ~3u);
    } else if (starts_with(line, "LINES=")) {
        s.lines = int(uint_after(line, "LINES=") % 256);
    } else if (starts_with(line, "VCOLUMNS=")) {
        s.visible_columns = int(uint_after(line, "VCOLUMNS=") & 0xFFFF);
    } else if (starts_with(line, "VLINES=")) {
        s.visible_lines = int(uint_after(line, "VLINES=") & 0xFFFF);
    } else if (line == "VICON") {
        s.window_state |= 1;
    } else if (line == "VFULL") {
        s.window_state |= 2;
    } else if (starts_with(line, "HEADER=")) {
        s.header = line.substr(7, 255);
        return {true, 0, setting_changed_caption};
    } else if (starts_with(line, "PDFVIEWER=")) {
        s.pdf_viewer = line.substr(10);
    } else if (line == "FONT=SMALL") {
        s.cell = small_font_cell;
    } else if (starts_with(line, "FONT=") && line.size() > 5) {
        for (cell_font& f : s.fonts)
            if (!f.face.empty()) f.face = face_of(line.substr(5));
    } else if (starts_with(line, "TEXTFONT=") && line.size() > 9) {
        for (int i : {int(cf_text), int(cf_hll), int(cf_hll_bold)}) s.fonts[i].face = face_of(line.substr(9));
    } else if (line == "MINCHO" || line == "LANGUAGE=JP") {
        japanese_fonts(s);
    } else if (starts_with(line, "LOCALE=") || starts_with(line, "FONTSIZE=")) {
        // Accepted for configurations written for other hosts; no effect.
    } else if (starts_with(line, "CHARSET=")) {
        s.text_charset = s.ui_charset = int(uint_after(line, "CHARSET=") & 0xFF);
    } else if (line == "MWI") {
        s.mdi = false;
    } else if (line == "MDI") {
        s.mdi = true;
    } else if (line == "NOESCAPE") {
        s.no_escape = true;
    } else if (line == "NOBITMAP") {
        s.no_bitmap = true;
    } else if (line == "NOGRADIENT") {
        s.no_gradient = true;
    } else if (line == "NORICHEDIT") {
        s.no_richedit = true;
    } else if (line == "NONCPAINTFIX") {
        s.nc_paint_fix = false;
    } else if (line == "NCPAINTFIX") {
        s.nc_paint_fix = true;
    } else if (starts_with(line, "ATTR ")) {
        return set_attribute(s, line);
    } else if (line == "PALETTE") {
        palette_reset(s.palette);
        return {true, 0, setting_changed_palette};
    } else if (starts_with(line, "PALETTE ")) {
        return set_palette(s, line);
    } else {
        return syntax_error(0);
    }
    return {};
}

size_t setting_reply(const setting_result& r, uint8_t (&out)[setting_error_reply_size]) {
    if (r.ok) return 0;
    std::memset(out, 0, sizeof out);
    put_u16le(out, r.column);
    static const char text[] = "syntax error";
    std::memcpy(out + 2, text, sizeof text);
    return setting_error_reply_size;
}

}  // namespace ksx
