// The cell fonts and interface fonts of the Qt screen side. The cell faces
// are the program's own font files in the system directory's font folder:
// Terminus in three cell sizes (6 × 12 small, 8 × 16 normal, 10 × 20 large),
// normal and bold, one size a file, added with
// QFontDatabase::addApplicationFont. A face that FONT= or TEXTFONT= names is
// taken from the system's fonts and fitted to the cell; the Japanese faces
// ("MS GOTHIC", "MS MINCHO") are the installed CJK fonts. Every face is
// measured against its cell before the main window opens.
#pragma once
#include <QFont>
#include <QString>
#include <map>
#include <string>
#include <tuple>

#include "ui/common/gui_side.h"
#include "ui/common/paint_list.h"

namespace ksx {

// Files of the program's faces in the font folder.
struct font_file {
    const char* name;
    bool bold;
    int pixels;  // the cell height (0: the serif label face)
};
inline constexpr font_file font_files[] = {
    {"terminus-normal-12.otb", false, 12}, {"terminus-normal-16.otb", false, 16}, {"terminus-normal-20.otb", false, 20},
    {"terminus-bold-12.otb", true, 12},    {"terminus-bold-16.otb", true, 16},    {"terminus-bold-20.otb", true, 20},
    {"DejaVuSerif.ttf", false, 0},
};
inline constexpr int font_file_count = int(sizeof font_files / sizeof font_files[0]);
// The file whose presence marks a font folder.
inline constexpr const char* font_file_probe = "terminus-normal-16.otb";

// The three cells of the program's faces.
inline constexpr cell_size face_cell_small{6, 12}, face_cell_normal{8, 16}, face_cell_large{10, 20};

// The Japanese cell faces' names in the settings.
inline constexpr const char* face_gothic = "MS GOTHIC";
inline constexpr const char* face_mincho = "MS MINCHO";

struct qt_font_set {
    QString family;        // the program's fixed-width family
    QString serif_family;  // the serif label face
    QString cjk_gothic;    // installed CJK faces for the Japanese settings
    QString cjk_mincho;    // (empty: none installed)
    bool loaded = false;
    int ids[font_file_count] = {-1, -1, -1, -1, -1, -1, -1};
    // Cell fonts made so far: (face, bold, cell width, cell height).
    mutable std::map<std::tuple<std::string, bool, int, int>, QFont> made;
};

// Adds the program's font files; on a missing or unreadable file returns
// false with its path in *missing.
bool qt_fonts_load(qt_font_set& f, const std::string& font_dir, std::string* missing);
void qt_fonts_release(qt_font_set& f);

// The family an entry of the cell-font table names: the program's own for
// its built-in names ("ksx..."), an installed CJK face for the Japanese
// names, else the named system face.
QString qt_cell_family(const qt_font_set& f, const std::string& face);
// The cell a face is made for in one of the three sizes: the program's
// own faces at their strikes (FONT=SMALL takes the 6 × 12 one), other
// faces at the settings' cell.
cell_size qt_face_cell(const gui_side& s, const std::string& face, font_size size);
// A cell font in one of the three sizes. The program's own faces are the
// strike of the cell's height; another face is fitted to the cell (the
// largest pixel size whose height fits, then stretched to the cell width).
QFont qt_cell_font(const qt_font_set& f, const gui_side& s, int entry, font_size size);
// The widest single-byte character of a character set (0x20-0x7E, then
// 0xA0-0xFF of Latin-1 or the half-width kana of Shift-JIS): the face's own
// maximum width (the toolkit's maxWidth adds the bearings of a bitmap
// strike).
int qt_max_advance(const QFont& font, int charset);
// Checks that every entry's face has its cell's size (height, average
// width, and a maximum width of one or two cells); on a misfit the text of
// the error box.
bool qt_fonts_check(const qt_font_set& f, const gui_side& s, std::string* error);
// The cells the fonts give (the screen side's font question).
font_cells qt_font_cells(const qt_font_set& f, const gui_side& s);
// Whether the system's menu font is taller than 13 pixels (the large label
// sizes and bar metrics).
bool qt_large_sizes();
// An interface font: the labels of softkeys and bars, at the sizes the
// menu font and the interface character set choose.
QFont qt_label_font(const qt_font_set& f, const gui_side& s, label_font which);

}  // namespace ksx
