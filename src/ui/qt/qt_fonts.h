// The cell fonts and interface fonts of the Qt screen side. The cell faces
// are the program's own font files in the system directory's font folder
// (Terminus: 8 × 16 normal, 6 × 12 small, 10 × 20 large, bold forms for
// the bold entries), added with QFontDatabase::addApplicationFont; a face
// that FONT= or TEXTFONT= names is taken from the system's fonts and
// measured against the cell like the program's own.
#pragma once
#include <QFont>
#include <QString>
#include <string>

#include "ui/common/gui_side.h"
#include "ui/common/paint_list.h"

namespace ksx {

// Files of the program's faces in the font folder.
inline constexpr const char* font_file_normal = "terminus-normal.otb";
inline constexpr const char* font_file_bold = "terminus-bold.otb";
inline constexpr const char* font_file_serif = "DejaVuSerif.ttf";

struct qt_font_set {
    QString family;        // the program's fixed-width family
    QString serif_family;  // the serif label face
    bool loaded = false;
    int ids[3] = {-1, -1, -1};
};

// Adds the program's font files; on a missing or unreadable file returns
// false with its path in *missing.
bool qt_fonts_load(qt_font_set& f, const std::string& font_dir, std::string* missing);
void qt_fonts_release(qt_font_set& f);

// The face an entry of the cell-font table names: the program's own for
// its built-in names ("ksx..."), else the named system face.
QString qt_cell_family(const qt_font_set& f, const std::string& face);
// A cell font in one of the three sizes (normal: the settings' cell).
QFont qt_cell_font(const qt_font_set& f, const gui_side& s, int entry, font_size size);
// Checks that every entry's face has the cell's size; on a misfit the text
// of the error box.
bool qt_fonts_check(const qt_font_set& f, const gui_side& s, std::string* error);
// The cells the fonts give (the screen side's font question).
font_cells qt_font_cells(const qt_font_set& f, const gui_side& s);
// An interface font: the labels of softkeys and bars.
QFont qt_label_font(const qt_font_set& f, label_font which, bool large);

}  // namespace ksx
