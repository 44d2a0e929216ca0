// The main window's status bar: fields laid out from the core's widths in
// characters (field 0, the message line, takes the rest), colour codes,
// the progress display in field 0, a tip with field 0's whole text, and the
// size grip in the corner.
#pragma once
#include <QSizeGrip>
#include <QWidget>
#include <vector>

#include "ui/common/gui_side.h"
#include "ui/qt/qt_fonts.h"

namespace ksx {

// The text whose first n characters measure a field n characters wide.
inline constexpr const char* status_sample_text = "WWXXEEeeeeeejjjjjjjjjjjjjiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii";
constexpr int status_grip_width = 20;
constexpr int status_field_text_max = 255;

struct status_field_box {
    int left = 0, right = 0;
};

class qt_status_bar : public QWidget {
public:
    qt_status_bar(QWidget* parent, gui_side& s);
    // Places the fields for the current width (after a layout or resize).
    void layout_fields();
    const std::vector<status_field_box>& fields() const { return boxes_; }
    QSizeGrip* grip() const { return grip_; }
    void field_changed(int field);
protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
private:
    gui_side& s_;
    std::vector<status_field_box> boxes_;
    QSizeGrip* grip_;  // in the bottom right corner
};

// The fields' pixel boxes for a bar `width` pixels wide, given the widths
// of the fields 1.. in pixels (field 0 takes the rest).
std::vector<status_field_box> status_fields_layout(int width, const std::vector<int>& field_pixels);

}  // namespace ksx
