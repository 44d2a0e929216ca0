// Requests of the core that need a modal loop or a finished screen (file,
// folder, colour and print dialogs, question boxes, redraws, focus), run at
// the next wait of the core rather than inside the screen packet that asked
// for them, and answered with input event 0x620C.
//
// The rules are here, toolkit-free: what a file request shows (directory,
// name, filters), which answer bytes each kind gives, the order in which the
// runner takes the pending request and the deferred actions, and the pieces
// in which an editor's text travels. A view fills `request_dialogs` with its
// own dialogs (Qt: QFileDialog, QMessageBox, QColorDialog, QPrintDialog);
// tests and scripted runs fill it with answers of their own.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "proto/screen_proto.h"

namespace ksx {

struct gui_side;

// Kinds of message 22 and of the answers (0x620C).
enum : uint8_t {
    request_none = 0,
    request_open = 1,
    request_save = 2,
    request_yes_no_cancel = 3,
    request_colour = 4,
    request_print = 5,
    request_yes_no = 6,
    request_warning = 7,
    request_folder = 8,
    request_open_alt = 17,
    request_save_alt = 18,
    request_folder_alt = 24,
};
// Answers of question boxes (answer kind 3).
enum : uint8_t { answer_cancel = 1, answer_no = 2, answer_yes = 3 };

// A file or folder request as a dialog shows it. The request's path is
// split at its last '/': a directory that is not absolute is taken from
// the working directory; the name is the initial file name. Filters are
// {label, pattern} pairs; the label holds the pattern in parentheses.
struct file_request {
    std::string title;
    std::string directory;
    std::string name;
    std::string default_extension;  // without its leading '.'
    std::vector<std::pair<std::string, std::string>> filters;
};
file_request file_request_of(const proto::msg_dialog_request& d, const std::string& working_dir);
// The filters as one "label;;label" text (the form Qt's file dialog takes).
std::string file_filter_text(const file_request& r);

// The kind a request is run as: 1 open, 2 save, 3/6/7 boxes, 4 colour,
// 5 print, 8 folder (17, 18, 24 are their other forms; unknown kinds open).
uint8_t request_run_kind(uint8_t mode);

// The answer events (0x620C) of each kind.
std::vector<uint16_t> answer_path(uint8_t run_kind, const std::string& path);  // 1, 2, 8; "" when cancelled
std::vector<uint16_t> answer_box(uint8_t box);                                  // 3: answer_yes/no/cancel
std::vector<uint16_t> answer_colour(uint8_t index, uint32_t rgb);              // 4: 13 bytes
std::vector<uint16_t> answer_print(bool ok, const uint8_t metrics[8]);        // 5: 1 + 8 bytes, or 0
// The answer of a question box of request kind 3, 6 or 7 to the pressed
// button (answer_yes/no/cancel; a box closed by its close box is Cancel).
uint8_t box_answer_for(uint8_t run_kind, uint8_t pressed);

// The printer's page in characters (the print dialog's answer bytes 2-9):
// columns and lines (each at most 255), then 24, 24, 24, 1, 24, 24.
void page_metrics_bytes(int columns, int lines, uint8_t out[8]);

// What the view shows for a request. Each returns whether the user
// accepted (OK, Open, Save, Choose); a box returns the pressed button.
struct request_dialogs {
    bool (*file)(gui_side& s, const file_request& r, bool save, std::string& path);
    bool (*folder)(gui_side& s, const file_request& r, std::string& path);
    // kind 3, 6 or 7; returns answer_yes, answer_no or answer_cancel.
    uint8_t (*box)(gui_side& s, uint8_t kind, const std::string& text, const std::string& caption);
    // has_initial: the palette entry's colour (index below 80).
    bool (*colour)(gui_side& s, int index, bool has_initial, uint32_t initial, uint32_t& rgb);
    bool (*print)(gui_side& s, uint8_t metrics[8]);
    // Deferred actions.
    void (*report_size)(gui_side& s);       // event 0x6206 with the view's metrics
    void (*redraw_all)(gui_side& s);        // the whole main window
    void (*focus_command_line)(gui_side& s);
    void (*editor_text)(gui_side& s, int window);  // editor_send_text with the view's control
    void (*idle_timer_stop)(gui_side& s);
};

// The deferred actions a screen packet leaves for the next wait.
enum : uint8_t { redraw_none = 0, redraw_size_only = 1, redraw_full = 2 };
struct request_deferred {
    uint8_t redraw = redraw_none;
    int editor_window = -1;
    bool focus_command_line = false;
    bool viewer_message_pending = false;
    std::string viewer_message;
};

// Runs the pending request or the deferred actions, in this order: the
// update acknowledgement (0x6217, not while the link is waited for), then
// the request of message 22 (it is taken away before its dialog runs),
// else the deferred actions (size report and redraw, editor text, focus,
// the help viewer's message 0x6222).
void gui_run_pending_request(gui_side& s, request_deferred& deferred, const request_dialogs& d);

// An editor's text as events 0x620D: unchanged → one empty piece at offset
// -1; else CR before LF dropped, pieces of 4,096 bytes, the remainder, then
// an empty piece at the total length.
void editor_send_text(gui_side& s, int window, const std::string& text, bool changed);
constexpr size_t editor_piece_bytes = 4096;

}  // namespace ksx
