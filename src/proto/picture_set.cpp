// The built-in picture set: the 217 named icons and the letter font.
#include <cctype>

#include "proto/picture.h"

namespace ksx::proto {

namespace {

// The names in their fixed order: the first 89 (DUMP to VARDUMP) are also
// the window icons chosen by number.
constexpr const char* icon_names[] = {
    "DUMP", "LIST", "VIEW", "REG", "CONFIG", "PERF", "DDRAW", "ACHART",
    "ATIMING", "KSX", "EDIT", "PROGRAM", "COMPOUND", "TERM", "TEXT", "ALIST",
    "VAR", "KEYS", "CHIP", "ADRAW", "OBJECTS", "SYMBOLS", "MAP", "BREAK",
    "FLAG", "HELPW", "AVIEW", "VARFRAME", "MMU", "ACONFIG", "FPUREG", "MMUREG",
    "CACHE", "VARLOCAL", "VARREF", "LOAD", "VESK", "TRIGGER", "FLASH", "COVERAGE",
    "AREA", "VARWATCH", "ECONFIG", "TIME", "COLORS", "FIND", "PCONFIG", "PPERF",
    "CACHEREG", "EXIT", "IDUMP", "ILIST", "IVIEW", "VARCONFIG", "VDRAW", "TRONCHIP",
    "ALISTCTS", "ATRIGGER", "JUMPTO", "VARTAB", "VARCHAIN", "MAPNEW", "BREAKNEW", "VIEWCHAIN",
    "VIEWTAB", "PROFILE", "APROFILE", "WCONFIG", "IMAGE", "FLASHNEW", "COVERAGENEW", "SAVE",
    "NAME", "NAMENEW", "PRINTER", "VPUREG", "FDX", "AMEASURE", "POD", "GROUP",
    "NEWGROUP", "AFOCUS", "CTSCACHE", "CTSCONFIG", "BOOKMARK", "NEWBOOKMARK", "VARTREE", "VARPATTERN",
    "VARDUMP", "STOP", "STOPDIS", "STEP", "STEPBACK", "STEPOVER", "GONEXT", "GOTILL",
    "GORETURN", "GOUP", "GO", "BRK", "STEPC", "STEPBACKC", "STEPOVERC", "STEPBACKOVERC",
    "GONEXTC", "GOTILLC", "GOBACKTILLC", "GORETURNC", "GOBACKENTRYC", "GOUPC", "GOC", "BRKC",
    "MODE", "HELP", "HELPC", "RIGHT", "LEFT", "UP", "DOWN", "RIGHT3D",
    "LEFT3D", "UP3D", "DOWN3D", "FULLUP3D", "FULLDOWN3D", "RIGHTS", "LEFTS", "UPS",
    "DOWNS", "UPPAGE", "UPPAGE1", "UPPAGE2", "UPPAGEA1", "UPPAGEA2", "UPPAGEB1", "UPPAGEB2",
    "DOWNPAGE", "DOWNPAGE1", "DOWNPAGE2", "DOWNPAGEA1", "DOWNPAGEA2", "DOWNPAGEB1", "DOWNPAGEB2", "UPDOWNDRAG",
    "UPDOWNDRAGA1", "UPDOWNDRAGB1", "UPDOWNDRAG1", "UPDOWNDRAG2", "UPDOWNDRAG3", "UPDOWNDRAG4", "RIGHTPAGE", "RIGHTPAGE1",
    "RIGHTPAGE2", "LEFTPAGE", "LEFTPAGE1", "LEFTPAGE2", "RIGHTLEFTDRAG", "RIGHTLEFTDRAG1", "RIGHTLEFTDRAG2", "RIGHTLEFTDRAG3",
    "RIGHTLEFTDRAG4", "COMBOBOX", "ZOOMIN", "ZOOMOUT", "ZOOMFULL", "ZOOMINX", "ZOOMOUTX", "ZOOMFULLX",
    "BACKTREE", "DOWNTREE", "CORRELATE", "SETREF", "SETZERO", "RISINGEDGE", "FALLINGEDGE", "BOTHEDGE",
    "STATICHIGH", "STATICLOW", "PULSELOW", "PULSEHIGH", "PULSERECT", "REMOVE", "REMOVEALL", "INIT",
    "OFF", "ON", "HERE", "CTS", "CAMERA", "PASTE", "COPY", "CUT",
    "UNDO", "REDO", "WINCASCADE", "WINTILEHOR", "WINTILEVERT", "WINARRANGE", "COLORBLACK", "COLORRED",
    "COLORYELLOW", "VARWATCHEX", "VARVIEWEX", "VARSETEX", "VARMODIFYEX", "PSTEP", "PGO", "PSTOP",
    "PEND", "LISTORDUMP", "BREAKNEWADV", "ADVDOWN", "ADVUP", "FDXMETER", "INDEX", "TREE",
    "ABOOKMARK",
};
static_assert(sizeof icon_names / sizeof icon_names[0] == icon_count);

// The pictures of the icons, in the order of the names (drawn by
// tools/draw_icons.py).
constexpr const char* icon_rows[] = {
#include "proto/picture_icons.inc"
};
static_assert(sizeof icon_rows / sizeof icon_rows[0] == icon_count);

// A 5 × 7 dot font for the characters 0x20-0x7F: five columns, bit 0 the
// top row; drawn twice as high into the 8 × 16 glyph.
constexpr uint8_t font5x7[96][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x00, 0x08, 0x14, 0x22, 0x41}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x41, 0x22, 0x14, 0x08, 0x00}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x00, 0x7F, 0x41, 0x41},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x41, 0x41, 0x7F, 0x00, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x02, 0x01, 0x02, 0x04, 0x02}, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F},
};

std::string upper39(const std::string& name) {
    std::string n = name.substr(0, 39);
    for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
    return n;
}

int index_of(const std::string& name) {
    const std::string n = upper39(name);
    for (int i = 0; i < icon_count; ++i)
        if (n == icon_names[i]) return i;
    return -1;
}

// One glyph in a colour with its right edge at the column (rows 0-14).
void draw_glyph(picture& p, char c, uint8_t colour, int right_edge) {
    const glyph g = letter_glyph(c);
    for (int row = 0; row < 15; ++row)
        for (int col = 0; col < 8; ++col)
            if (g[size_t(row)] & (0x80 >> col)) {
                const int x = right_edge - 7 + col;
                if (x >= 0 && x < picture_size) p[size_t(row * picture_size + x)] = colour;
            }
}

}  // namespace

glyph letter_glyph(char c) {
    glyph g{};
    const unsigned u = static_cast<unsigned char>(c);
    const uint8_t* cols = font5x7[u >= 0x20 && u <= 0x7F ? u - 0x20 : 0];
    for (int r = 0; r < 7; ++r) {
        uint8_t bits = 0;
        for (int k = 0; k < 5; ++k)
            if (cols[k] >> r & 1) bits = uint8_t(bits | (0x40 >> k));  // glyph columns 1-5
        g[size_t(1 + 2 * r)] = bits;
        g[size_t(2 + 2 * r)] = bits;
    }
    return g;
}

const char* icon_name(int index) { return index >= 0 && index < icon_count ? icon_names[index] : nullptr; }

bool icon_is_named(const std::string& name) { return index_of(name) >= 0; }

bool icon_draw_named(picture& p, const std::string& name, bool window_icon) {
    const int i = index_of(name);
    if (i < 0) {
        p.fill(window_icon ? 0 : picture_background);
        return false;
    }
    icon_draw_rows(p, icon_rows[i], 0, 0, window_icon);
    return true;
}

void icon_draw_letters(picture& p, const std::string& text) {
    p.fill(picture_background);
    const size_t comma = text.find(',');
    uint8_t colour = 0;
    if (comma != std::string::npos) {
        const char c = comma + 1 < text.size() ? text[comma + 1] : ' ';
        colour = picture_colour_of(c, false);
        if (colour == picture_background && c != 'w') colour = 8;
        const size_t second = text.find(',', comma + 1);
        if (second != std::string::npos && second == comma + 2) {
            std::string backdrop = text.substr(second + 1);
            if (!backdrop.empty() && backdrop[0] == ':') backdrop.erase(0, 1);
            icon_draw_named(p, backdrop, false);
        }
    }
    const std::string letters = text.substr(0, std::min<size_t>(comma == std::string::npos ? text.size() : comma, 2));
    if (letters.size() == 1) draw_glyph(p, letters[0], colour, 11);
    if (letters.size() == 2) {
        draw_glyph(p, letters[0], colour, 7);
        draw_glyph(p, letters[1], colour, 15);
    }
}

void icon_draw_text(picture& p, const std::string& icon_text) {
    std::string t = icon_text;
    bool bracket = false;
    if (!t.empty() && t[0] == '[') {
        t.erase(0, 1);
        bracket = true;
    }
    if (!t.empty() && t.back() == ']') t.pop_back();
    if (!t.empty() && t[0] == '\n')
        icon_draw_rows(p, t.substr(1));
    else if (!t.empty() && t[0] == ':')
        icon_draw_named(p, t.substr(1), false);
    else if (!t.empty() && t[0] == '=')
        icon_draw_rows(p, icon_unpack(t.substr(1)));
    else if (bracket)
        icon_draw_rows(p, t);
    else if (icon_is_named(t))
        icon_draw_named(p, t, false);
    else
        icon_draw_letters(p, t);
}

window_icon icon_make_window_icon(const std::string& icon_text, bool no_bitmaps) {
    window_icon w;
    if (no_bitmaps) return w;
    std::string rows = icon_text;
    if (!rows.empty() && rows[0] == '=') {
        rows = icon_unpack(rows.substr(1));
    } else if (!rows.empty() && rows[0] == ':') {
        const int i = index_of(rows.substr(1));
        if (i < 0) return w;
        rows = icon_rows[i];
    }
    icon_draw_rows(w.colour, rows, 0, 0, true);
    w.mask = icon_mask_rows(rows);
    w.made = true;
    return w;
}

}  // namespace ksx::proto
