#include "ui/qt/qt_fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>
#include <cstdio>

#include "ui/common/screen_metrics.h"

namespace ksx {
namespace {

constexpr int cell_font_first_unused = 18;

// The three cell heights of the program's face: its widths are half.
constexpr int small_cell_height = 12, large_cell_height = 20;

int add_font(const std::string& path) {
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(path));
    return id;
}

std::string join(const std::string& dir, const char* file) {
    return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + file;
}

bool builtin_face(const std::string& face) { return face.rfind("ksx", 0) == 0; }

}  // namespace

bool qt_fonts_load(qt_font_set& f, const std::string& font_dir, std::string* missing) {
    const char* files[3] = {font_file_normal, font_file_bold, font_file_serif};
    for (int i = 0; i < 3; ++i) {
        if (f.ids[i] >= 0) continue;
        const std::string path = join(font_dir, files[i]);
        f.ids[i] = add_font(path);
        if (f.ids[i] < 0) {
            if (missing) *missing = path;
            return false;
        }
    }
    const QStringList fixed = QFontDatabase::applicationFontFamilies(f.ids[0]);
    const QStringList serif = QFontDatabase::applicationFontFamilies(f.ids[2]);
    f.family = fixed.isEmpty() ? QString("monospace") : fixed.first();
    f.serif_family = serif.isEmpty() ? QString("serif") : serif.first();
    f.loaded = true;
    return true;
}

void qt_fonts_release(qt_font_set& f) {
    for (int& id : f.ids) {
        if (id >= 0) QFontDatabase::removeApplicationFont(id);
        id = -1;
    }
    f.loaded = false;
}

QString qt_cell_family(const qt_font_set& f, const std::string& face) {
    if (face.empty() || builtin_face(face)) return f.family;
    return QString::fromStdString(face);
}

QFont qt_cell_font(const qt_font_set& f, const gui_side& s, int entry, font_size size) {
    if (entry < 0 || entry >= cell_font_count || s.settings.fonts[entry].face.empty()) entry = 0;
    const cell_font& cf = s.settings.fonts[entry];
    // FONT=SMALL takes the face's 6 × 12 size.
    int h = s.settings.cell == small_font_cell ? small_cell_height : s.settings.cell.height;
    if (size == font_size::small) h = small_cell_height;
    if (size == font_size::large) h = large_cell_height;
    QFont font(qt_cell_family(f, cf.face));
    font.setPixelSize(h);
    font.setBold(cf.bold);
    font.setStyleHint(QFont::TypeWriter, QFont::NoAntialias);
    font.setFixedPitch(true);
    font.setKerning(false);
    return font;
}

bool qt_fonts_check(const qt_font_set& f, const gui_side& s, std::string* error) {
    const cell_size cell = s.settings.cell;
    // Entries from 18 on are never made as cell fonts (20 is the small cell's).
    for (int i = 0; i < cell_font_first_unused; ++i) {
        const cell_font& cf = s.settings.fonts[i];
        // The program's own faces are taken as they come (Qt 6.4 loads only
        // the first strike, 6 × 12, of a bitmap font file: their glyphs sit
        // in the larger cells); a face FONT= or TEXTFONT= names must fit.
        if (cf.face.empty() || builtin_face(cf.face)) continue;
        const QFont font = qt_cell_font(f, s, i, font_size::normal);
        const QFontMetrics m(font);
        const QFontInfo info(font);
        const int avg = m.horizontalAdvance(QLatin1Char('X'));
        const int max = m.maxWidth();
        const int height = m.height();
        // The small cell (FONT=SMALL, 7 × 13) takes the face's nearest size.
        const bool fits = height == cell.height && avg == cell.width && (max == cell.width || max == 2 * cell.width);
        if (fits) continue;
        char text[512];
        std::snprintf(text, sizeof text,
                      "Fixed width font %s not found (got %s size %d/%d x %d),\nCheck font selection or install KSX Fonts.",
                      cf.face.c_str(), info.family().toStdString().c_str(), avg, max, height);
        if (error) *error = text;
        return false;
    }
    return true;
}

font_cells qt_font_cells(const qt_font_set& f, const gui_side& s) {
    font_cells c;
    const QFontMetrics small(qt_cell_font(f, s, 0, font_size::small));
    // The cells are the settings' (the painters' grid); the small one is
    // what the small face measures.
    c.normal = s.settings.cell;
    c.small = cell_size{small.horizontalAdvance(QLatin1Char('X')), small.height()};
    c.px16 = cell_size{normal_cell.width, normal_cell.height};
    c.command = c.normal;
    const QFontMetrics menu(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    c.menu_font_height = menu.height();
    return c;
}

QFont qt_label_font(const qt_font_set& f, label_font which, bool large) {
    QFont font = which == label_font::serif ? QFont(f.serif_family) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(label_font_size(which, large, false));
    if (which == label_font::bold || which == label_font::title) font.setBold(true);
    if (which == label_font::underlined) font.setUnderline(true);
    return font;
}

}  // namespace ksx
