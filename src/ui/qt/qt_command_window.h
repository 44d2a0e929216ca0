// The command window: the device prompt, the one-line command line, the
// message line and the row of 50 main softkeys. It interprets nothing:
// every edit becomes event 0x6202 with the whole line, the caret and a
// sub-code, and the core answers with messages 36, 37 and 42.
#pragma once
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <string>

#include "ui/common/gui_side.h"
#include "ui/qt/qt_fonts.h"

namespace ksx {

constexpr int cmdline_row_height = 16;
constexpr int softkey_gap = 4;
constexpr int cmdline_max_lines = 10;
constexpr int cmdline_max_chars = 4095;

class qt_command_window;

class qt_command_edit : public QPlainTextEdit {
public:
    explicit qt_command_edit(qt_command_window* owner);
protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
private:
    qt_command_window* owner_;
};

class qt_prompt : public QWidget {
public:
    qt_prompt(QWidget* parent, const qt_font_set& fonts) : QWidget(parent), fonts_(fonts) {}
    void set_text(const QString& t);
    QString text() const { return text_; }
protected:
    void paintEvent(QPaintEvent*) override;
private:
    const qt_font_set& fonts_;
    QString text_;
};

class qt_message_line : public QWidget {
public:
    qt_message_line(QWidget* parent, gui_side& s, const qt_font_set& fonts) : QWidget(parent), s_(s), fonts_(fonts) {}
protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
private:
    gui_side& s_;
    const qt_font_set& fonts_;
};

class qt_command_window : public QWidget {
public:
    qt_command_window(QWidget* parent, gui_side& s, const qt_font_set& fonts);

    // The command line's rows and the softkey row.
    int area_height() const;
    int button_width() const;
    int button_height() const;
    int softkey_visible_count() const { return visible_softkeys_; }

    // Reads the line and posts event 0x6202 (at most 10 lines of at most
    // 4,095 characters; empty lines dropped from the end; several lines or
    // sub-code 1 empty the line first; one event a line).
    void cmdline_send(uint16_t sub);
    // Messages 36 (flags of proto::msg_command_line) and 42 (command_capture).
    void command_line_update(unsigned what);
    void message_line_update();
    void softkeys_update(int count);
    // Places the children for the current size.
    void layout_children();
    // Presses softkey n (0-49): help request in help-pick mode, else 256 + n.
    void softkey_pressed(int n);
    // Types text at the caret (the harness's @type).
    void type_text(const std::string& text);
    // Replaces the line without reporting it (the core set it, or the harness).
    void set_line(const std::string& text);
    void end_help_pick();

    qt_command_edit* edit() const { return edit_; }
    qt_prompt* prompt() const { return prompt_; }
    qt_message_line* message_line() const { return message_; }
    QPushButton* softkey(int n) const { return keys_[n]; }
    gui_side& side() const { return s_; }

    // State of the edit keys.
    long last_selection = -1;
    bool forward_next_char = false;
    bool programmatic = false;  // the line is being set by the program: no events

    long selection_word() const;
    void text_changed();

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    gui_side& s_;
    const qt_font_set& fonts_;
    qt_prompt* prompt_;
    qt_command_edit* edit_;
    qt_message_line* message_;
    QPushButton* keys_[softkey_buttons];
    int visible_softkeys_ = 0;
};

// The bar metrics of the side's fonts (large above a 13-pixel menu font).
bar_metrics qt_bar_metrics(const gui_side& s);

}  // namespace ksx
