/*
 * Turns what happens in an editor window into events for the core. The functions look the window
 * up in the model, do nothing unless it is an open editor, and mostly end in editor_report_line.
 * That function checks for itself whether the window wants reports, so callers may change the
 * model's text first and then report without asking.
 */
#include "ui/common/editor_window.h"

#include "proto/screen_model.h"
#include "ui/common/gui_side.h"
#include "ui/common/input_events.h"
#include "ui/common/ui_requests.h"

namespace ksx {

namespace {

// The range check comes before the slot is indexed, so the -1 that editor_top_window returns for
// no editor can be passed in and simply gives false.
bool editor_open(const gui_side& s, int window) {
    if (window < 0 || window >= proto::model_window_slots) return false;
    const proto::model_window& w = s.model.windows[window];
    return w.open && (w.desc.flags & proto::model_editor_flag);
}

}  // namespace

bool editor_wants_reports(const gui_side& s, int window) {
    return editor_open(s, window) && (s.model.windows[window].desc.flags & proto::model_editor_bar_flag);
}

size_t editor_report_line(gui_side& s, int window, const std::string& text, size_t caret, uint16_t code,
                          uint32_t first_line) {
    if (!editor_wants_reports(s, window)) return 0;
    const proto::editor_line l = proto::editor_line_of(text, caret);
    std::string line = text.substr(l.start, l.end - l.start);
    // A CR (or a 0, which would end the text early) cuts the line.
    if (const size_t cut = line.find_first_of(std::string("\r\0", 2)); cut != std::string::npos) line.resize(cut);
    if (line.size() > editor_report_max) line.resize(editor_report_max);
    // The column counts from the line's start, so caret 4 in a line starting at 3 gives 1. A caret
    // before the start gives 0, as the unsigned subtraction would wrap. The cuts above do not move
    // the column, so it can lie beyond the reported text.
    const size_t at = caret < l.start ? 0 : caret - l.start;
    const uint32_t number = first_line - 1 + uint32_t(l.number);
    return event_editor_line(s, window, uint16_t(at > 0xFFFF ? 0xFFFF : at), code, number, line);
}

int editor_top_window(const gui_side& s) {
    int best = -1;
    for (int i = 0; i < proto::model_window_slots; ++i) {
        if (!editor_open(s, i)) continue;
        // The comparison is strict, so of two windows with equal stacked values the lower slot
        // wins.
        if (best < 0 || s.model.windows[i].stacked > s.model.windows[best].stacked) best = i;
    }
    return best;
}

bool editor_model_type_line(gui_side& s, int window, int line, const std::string& text) {
    if (!editor_open(s, window)) return false;
    proto::model_window& w = s.model.windows[window];
    proto::editor_set_line(w.editor_text, w.editor_caret, line, text);
    w.editor_modified = true;
    // Reported after the line is replaced, so the event carries the new text. The result is
    // ignored: typing succeeds even in a window that wants no reports.
    editor_report_line(s, window, w.editor_text, w.editor_caret, editor_report_caret);
    return true;
}

bool editor_model_softkey(gui_side& s, int window, int n) {
    if (!editor_open(s, window)) return false;
    proto::model_window& w = s.model.windows[window];
    // Buttons count only while editor_line_mode is 1. Button 2 is then reported as 0x8102.
    if (w.editor_line_mode != 1 || n < 0 || n >= int(w.softkeys.size())) return false;
    editor_report_line(s, window, w.editor_text, w.editor_caret, uint16_t(editor_report_softkey + n));
    return true;
}

int editor_model_softkey_named(const gui_side& s, int window, const std::string& label) {
    if (!editor_open(s, window)) return -1;
    const proto::model_window& w = s.model.windows[window];
    if (w.editor_line_mode != 1) return -1;
    for (size_t i = 0; i < w.softkeys.size(); ++i)
        if (w.softkeys[i].text == label) return int(i);
    return -1;
}

void editor_model_operation(gui_side& s, int window, uint8_t kind) {
    if (!editor_open(s, window)) return;
    proto::model_window& w = s.model.windows[window];
    // Below editor_caret the kind is read as bits, and only a part with editor_last reports, so a
    // transfer in several parts gives one report. The caret kinds are compared as whole values.
    if ((kind < proto::editor_caret && (kind & proto::editor_last)) || kind == proto::editor_caret ||
        kind == proto::editor_caret_select) {
        editor_report_line(s, window, w.editor_text, w.editor_caret, editor_report_caret);
    } else if (kind == proto::editor_close && w.editor_send_pending) {
        // Clearing the request before sending means that a second close finds nothing pending and
        // sends nothing.
        w.editor_send_pending = false;
        editor_send_text(s, window, w.editor_text, w.editor_modified);
        w.editor_modified = false;
    }
}

}  // namespace ksx
