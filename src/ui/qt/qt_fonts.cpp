/*
 * Loads the program's font files, picks installed Japanese faces and makes fonts that match the
 * character cells of the screen. qt_fonts_load must run first, since it fills in the families the
 * other functions choose from. qt_cell_font then turns a settings entry and a size into a font and
 * remembers it in the set, while qt_fonts_check measures such fonts and rejects those that would
 * break the grid. Labels outside the grid take their fonts from qt_label_font.
 */
#include "ui/qt/qt_fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>
#include <cmath>
#include <cstdio>

#include "ui/common/screen_metrics.h"

namespace ksx {
namespace {

constexpr int cell_font_first_unused = 18;

// Installed CJK faces taken for the Japanese settings, best first.
constexpr const char* cjk_gothic_faces[] = {"IPAGothic", "Noto Sans Mono CJK JP", "VL Gothic", "TakaoGothic",
                                            "Noto Sans CJK JP"};
constexpr const char* cjk_mincho_faces[] = {"IPAMincho", "Noto Serif CJK JP", "TakaoMincho"};

// Adds a slash only where one is needed: "fonts" and "fonts/" give the same path, and an empty
// directory leaves the bare file name, relative to the working directory.
std::string join(const std::string& dir, const char* file) {
    return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + file;
}

// The search is pinned to position 0, so this tests for a prefix, and case matters.
bool builtin_face(const std::string& face) { return face.rfind("ksx", 0) == 0; }

// The order of names decides, not the order of the installed list. An empty string means none was
// found, and callers test for that.
QString first_installed(const QStringList& installed, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (installed.contains(QString::fromLatin1(names[i]), Qt::CaseInsensitive)) return QString::fromLatin1(names[i]);
    return QString();
}

cell_size cell_of(const gui_side& s, font_size size) {
    switch (size) {
        case font_size::small: return face_cell_small;
        case font_size::large: return face_cell_large;
        case font_size::normal: break;
    }
    return s.settings.cell;
}

// A scalable face in a cell: the largest pixel size whose line height
// fits, then stretched until its average width is the cell's.
QFont fitted(QFont font, cell_size cell) {
    // Starts at the cell's height and shrinks, because a face's line height is often more than its
    // pixel size. At 1 pixel it stops, fitting or not.
    int px = cell.height;
    font.setPixelSize(px);
    while (px > 1 && QFontMetrics(font).height() > cell.height) font.setPixelSize(--px);
    // The stretch from the exact advance, so that a full-width character
    // of a CJK face takes two cells as well.
    const qreal avg = QFontMetricsF(font).horizontalAdvance(QLatin1Char('X'));
    // A face without a measurable X cannot be scaled, and one that already fits is left
    // unstretched.
    if (avg <= 0 || std::abs(avg - cell.width) < 0.01) return font;
    // In percent: an advance of 9.6 in an 8-pixel cell gives 800 / 9.6, rounded to 83. The clamp
    // keeps the value within what setStretch accepts.
    int stretch = std::clamp(int(std::lround(100 * cell.width / avg)), 1, 4000);
    // The advance rounds to whole pixels: step to the first stretch that
    // gives the cell width.
    for (int tries = 0; tries < 40; ++tries) {
        font.setStretch(stretch);
        const int w = QFontMetrics(font).horizontalAdvance(QLatin1Char('X'));
        if (w == cell.width) break;
        // If no stretch gives the exact width, the steps swing back and forth around it; the limit
        // of 40 tries ends that, and the font may then miss the cell, which qt_fonts_check finds.
        stretch += w < cell.width ? 1 : -1;
        if (stretch < 1) break;
    }
    return font;
}

}  // namespace

int qt_max_advance(const QFont& font, int charset) {
    const QFontMetrics m(font);
    int max = 0;
    // Codes 0x7F to 0x9F are left out as control characters. The Shift-JIS kana are measured at
    // their Unicode places: byte 0xA1 is U+FF61 and 0xDF is U+FF9F.
    auto over = [&](int first, int last) {
        for (int c = first; c <= last; ++c) max = std::max(max, m.horizontalAdvance(QChar(ushort(c))));
    };
    over(0x20, 0x7E);
    // The other single-byte characters: Latin-1's, or the half-width kana
    // of Shift-JIS (0xA1-0xDF).
    if (charset == charset_shift_jis) over(0xFF61, 0xFF9F);
    else over(0xA0, 0xFF);
    return max;
}

bool qt_fonts_load(qt_font_set& f, const std::string& font_dir, std::string* missing) {
    for (int i = 0; i < font_file_count; ++i) {
        // A negative id means not loaded. Files already loaded are skipped, so a call after a
        // failure goes on with the file that was missing.
        if (f.ids[i] >= 0) continue;
        const std::string path = join(font_dir, font_files[i].name);
        f.ids[i] = QFontDatabase::addApplicationFont(QString::fromStdString(path));
        if (f.ids[i] < 0) {
            if (missing) *missing = path;
            return false;
        }
    }
    // The order of font_files matters: the first file names the fixed family and the last one the
    // serif family.
    const QStringList fixed = QFontDatabase::applicationFontFamilies(f.ids[0]);
    const QStringList serif = QFontDatabase::applicationFontFamilies(f.ids[font_file_count - 1]);
    f.family = fixed.isEmpty() ? QString("monospace") : fixed.first();
    f.serif_family = serif.isEmpty() ? QString("serif") : serif.first();
    const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
    f.cjk_gothic = first_installed(japanese, cjk_gothic_faces, std::size(cjk_gothic_faces));
    f.cjk_mincho = first_installed(japanese, cjk_mincho_faces, std::size(cjk_mincho_faces));
    // Mincho falls back to the gothic face; with neither installed both stay empty, and users of
    // the set must check for that.
    if (f.cjk_mincho.isEmpty()) f.cjk_mincho = f.cjk_gothic;
    // Remembered fonts may have been made from other families, and their key does not show it.
    f.made.clear();
    f.loaded = true;
    return true;
}

void qt_fonts_release(qt_font_set& f) {
    for (int& id : f.ids) {
        if (id >= 0) QFontDatabase::removeApplicationFont(id);
        // Marked as not loaded, so that qt_fonts_load adds the file again.
        id = -1;
    }
    f.made.clear();
    f.loaded = false;
}

QString qt_cell_family(const qt_font_set& f, const std::string& face) {
    if (face.empty() || builtin_face(face)) return f.family;
    if (face == face_gothic && !f.cjk_gothic.isEmpty()) return f.cjk_gothic;
    if (face == face_mincho && !f.cjk_mincho.isEmpty()) return f.cjk_mincho;
    // Any other name goes to Qt as it is. If it is not installed Qt substitutes a face, which
    // qt_fonts_check catches when its measurements do not fit.
    return QString::fromStdString(face);
}

cell_size qt_face_cell(const gui_side& s, const std::string& face, font_size size) {
    // Small and large are fixed cells, whatever cell the settings ask for.
    if (size != font_size::normal) return cell_of(s, size);
    // FONT=SMALL (7 × 13) takes the program's 6 × 12 strike.
    if ((face.empty() || builtin_face(face)) && s.settings.cell == small_font_cell) return face_cell_small;
    return s.settings.cell;
}

QFont qt_cell_font(const qt_font_set& f, const gui_side& s, int entry, font_size size) {
    // An entry out of range or without a face takes entry 0; if that has no face either, the
    // program's own family is used.
    if (entry < 0 || entry >= cell_font_count || s.settings.fonts[entry].face.empty()) entry = 0;
    const cell_font& cf = s.settings.fonts[entry];
    const cell_size cell = qt_face_cell(s, cf.face, size);
    // Keyed by look and not by entry, so entries with the same face, weight and cell share one
    // font and the costly fitting runs once.
    const auto key = std::make_tuple(cf.face, cf.bold, cell.width, cell.height);
    if (const auto it = f.made.find(key); it != f.made.end()) return it->second;
    QFont font(qt_cell_family(f, cf.face));
    font.setBold(cf.bold);
    font.setStyleHint(QFont::TypeWriter, QFont::NoAntialias);
    font.setFixedPitch(true);
    // Kerning would shift letter pairs off their cells.
    font.setKerning(false);
    // The program's own faces and those Qt cannot scale take the cell height as pixel size
    // directly; only scalable outside faces go through the fitting.
    if (builtin_face(cf.face) || cf.face.empty() || !QFontDatabase::isScalable(font.family()))
        font.setPixelSize(cell.height);
    else
        font = fitted(font, cell);
    f.made.emplace(key, font);
    return font;
}

bool qt_fonts_check(const qt_font_set& f, const gui_side& s, std::string* error) {
    auto misfit = [&](const cell_font& cf, const QFont& font, cell_size cell) {
        const QFontMetrics m(font);
        const int avg = m.horizontalAdvance(QLatin1Char('X'));
        const int max = qt_max_advance(font, cf.text_charset ? s.settings.text_charset : charset_ansi);
        const int height = m.height();
        // The widest character may take one cell or exactly two, as full-width ones do. In an 8 x
        // 16 cell a maximum of 8 or 16 passes and 9 does not.
        if (height == cell.height && avg == cell.width && (max == cell.width || max == 2 * cell.width)) return false;
        char text[512];
        std::snprintf(text, sizeof text,
                      "Fixed width font %s not found (got %s size %d/%d x %d),\nCheck font selection or install KSX Fonts.",
                      cf.face.c_str(), QFontInfo(font).family().toStdString().c_str(), avg, max, height);
        if (error) *error = text;
        return true;
    };
    // Entries from 18 on are never made as cell fonts (20 is the small cell's).
    for (int i = 0; i < cell_font_first_unused; ++i) {
        const cell_font& cf = s.settings.fonts[i];
        if (cf.face.empty()) continue;
        // The program's own faces in all three sizes (the windows' Small,
        // Medium and Large Font), any other face in the cell.
        for (const font_size size : {font_size::normal, font_size::small, font_size::large}) {
            // The normal size comes first in the list, so a face from outside is still checked
            // once before the loop ends.
            if (size != font_size::normal && !builtin_face(cf.face)) break;
            // The first misfit ends the check, so the error text names that face alone.
            if (misfit(cf, qt_cell_font(f, s, i, size), qt_face_cell(s, cf.face, size))) return false;
        }
    }
    return true;
}

bool qt_large_sizes() {
    const QFontMetrics menu(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    return menu.height() > large_menu_font_above;
}

font_cells qt_font_cells(const qt_font_set& f, const gui_side& s) {
    font_cells c;
    const QFontMetrics small(qt_cell_font(f, s, 0, font_size::small));
    // The cells are the settings' (the painters' grid); the small one is
    // what the small face measures.
    c.normal = s.settings.cell;
    // Measured from the font itself, so it follows entry 0's face even where that is not exactly
    // the nominal small cell.
    c.small = cell_size{small.horizontalAdvance(QLatin1Char('X')), small.height()};
    c.px16 = cell_size{normal_cell.width, normal_cell.height};
    c.command = c.normal;
    const QFontMetrics menu(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    c.menu_font_height = menu.height();
    return c;
}

QFont qt_label_font(const qt_font_set& f, const gui_side& s, label_font which) {
    const bool shift_jis = s.settings.ui_charset == charset_shift_jis;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (which == label_font::serif)
        font = QFont(shift_jis && !f.cjk_mincho.isEmpty() ? f.cjk_mincho : f.serif_family);
    else if (shift_jis && !f.cjk_gothic.isEmpty())
        font = QFont(f.cjk_gothic);
    // Set after the family is chosen, because each new QFont above starts with a default size of
    // its own.
    font.setPixelSize(label_font_size(which, qt_large_sizes(), shift_jis));
    if (which == label_font::bold || which == label_font::title) font.setBold(true);
    if (which == label_font::underlined) font.setUnderline(true);
    return font;
}

}  // namespace ksx
