#include "ui/common/editor_window.h"

#include "proto/screen_model.h"
#include "ui/common/gui_side.h"
#include "ui/common/input_events.h"
#include "ui/common/ui_requests.h"

namespace ksx {

namespace {

bool editor_open(const gui_side& s, int window) {
    if (window < 0 || window >= proto::model_window_slots) return false;
    const proto::model_window& w = s.model.windows[window];
    return w.open && (w.desc.flags & proto::model_editor_flag);
}

}  // namespace

bool editor_wants_reports(const gui_side& s, int window) {
    return editor_open(s, window) && (s.model.windows[window].desc.flags & proto::model_editor_bar_flag);
}

size_t editor_report_line(gui_side& s, int window, const std::string& text, size_t caret, uint16_t code) {
    if (!editor_wants_reports(s, window)) return 0;
    const proto::editor_line l = proto::editor_line_of(text, caret);
    std::string line = text.substr(l.start, l.end - l.start);
    if (const size_t cr = line.find('\r'); cr != std::string::npos) line.resize(cr);
    if (line.size() > editor_report_max) line.resize(editor_report_max);
    const size_t at = caret < l.start ? 0 : caret - l.start;
    return event_dialog_text(s, window, uint16_t(at > 0xFFFF ? 0xFFFF : at), code, line);
}

int editor_top_window(const gui_side& s) {
    int best = -1;
    for (int i = 0; i < proto::model_window_slots; ++i) {
        if (!editor_open(s, i)) continue;
        if (best < 0 || s.model.windows[i].stacked > s.model.windows[best].stacked) best = i;
    }
    return best;
}

bool editor_model_type_line(gui_side& s, int window, int line, const std::string& text) {
    if (!editor_open(s, window)) return false;
    proto::model_window& w = s.model.windows[window];
    proto::editor_set_line(w.editor_text, w.editor_caret, line, text);
    w.editor_modified = true;
    editor_report_line(s, window, w.editor_text, w.editor_caret, editor_report_caret);
    return true;
}

void editor_model_operation(gui_side& s, int window, uint8_t kind) {
    if (!editor_open(s, window)) return;
    proto::model_window& w = s.model.windows[window];
    if (kind < proto::editor_caret && (kind & proto::editor_last)) {
        editor_report_line(s, window, w.editor_text, w.editor_caret, editor_report_caret);
    } else if (kind == proto::editor_close && w.editor_send_pending) {
        w.editor_send_pending = false;
        editor_send_text(s, window, w.editor_text, w.editor_modified);
        w.editor_modified = false;
    }
}

}  // namespace ksx
