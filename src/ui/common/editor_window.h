// What the host's editor windows send to the core, toolkit-free: the line
// report of the caret's line (0x6211), the text sent back on the core's
// request (0x620D), and, for the headless view whose edit control is the
// model itself, typing a line into the model's text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ksx {

struct gui_side;

// Codes of a line report.
enum : uint16_t {
    editor_report_caret = 0x8000,    // the caret moved or the text changed
    editor_report_return = 0x8001,   // Return was pressed on the line
    editor_report_softkey = 0x8100,  // + n: softkey button n of the window's softkey line
};
// A reported line is cut to this many characters (and at a CR).
constexpr size_t editor_report_max = 4095;

// Whether window `window` is an editor that asks for line reports (the
// editor flag with 0x200).
bool editor_wants_reports(const gui_side& s, int window);

// Event 0x6211 for the line of `text` that holds the byte offset `caret`:
// the line's length, the caret column in it (0-based), the code, the line
// and its number (from 1; `text` begins with line `first_line`). Nothing
// for a window that does not ask for reports; returns the bytes posted.
size_t editor_report_line(gui_side& s, int window, const std::string& text, size_t caret, uint16_t code,
                          uint32_t first_line = 1);

// The open editor window created or raised last, or -1 when none is open.
int editor_top_window(const gui_side& s);

// Typing into the model's editor (kestrel-headless): line `line` (1-based)
// of window `window` becomes `text`, as if typed there, the text counts as
// changed and the caret's line is reported. False when the window is no
// open editor.
bool editor_model_type_line(gui_side& s, int window, int line, const std::string& text);

// A press of button `n` (from 0) of the editor's softkey line as the model
// shows it (kestrel-headless): the line report 0x8100 + n. False when the
// window is no open editor or its softkey line shows no button n.
bool editor_model_softkey(gui_side& s, int window, int n);
// The button of the window's softkey line with that label, or -1.
int editor_model_softkey_named(const gui_side& s, int window, const std::string& label);

// Message 40 for a view whose edit control is the model (kestrel-headless):
// the model already holds the text and caret; a finished transfer and a
// caret the core placed (kinds 4, 5) report the line, and kind 16 sends the text back at once as events 0x620D
// (unchanged text as one empty piece at offset -1).
void editor_model_operation(gui_side& s, int window, uint8_t kind);

}  // namespace ksx
