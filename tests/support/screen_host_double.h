// A recording screen host for tests of the screen side: every notification
// is written to a log as one line ("window_created 3", "softkeys -1 2"), and
// the questions answer what the test sets.
#pragma once
#include <string>
#include <vector>

#include "ui/common/gui_side.h"

namespace ksx::test {

// Turns the calls a gui_side makes on its host and pump into data a test can compare. The
// callbacks capture nothing and find the recording through the side's untyped view pointer, so the
// view has to be set before the first call. Notifications become log lines, questions are answered
// from fields the test may change between calls, and the pump keeps delivered words and exit
// codes. recorded_side joins the pieces and resets the side, after which a test drives the side
// and reads the recording.
struct host_recording {
    std::vector<std::string> log;
    std::vector<layout_window> windows;
    frame_geometry frame = frame_geometry{10, 20, 980, 840, 960, 800, 20, 60, false};
    font_cells fonts;
    int box_answer = box_yes;
    std::vector<gui_box> boxes;
    std::vector<int> exits;
    std::vector<std::vector<uint16_t>> delivered;
    // Runs inside the next window_created (a window procedure that waits).
    void (*on_window_created)(gui_side& s) = nullptr;

    // Compares whole lines, so "window_created 3" does not match a logged "window_created 31"; for
    // order or repeats a test looks at the log itself.
    bool saw(const std::string& line) const {
        for (const std::string& l : log)
            if (l == line) return true;
        return false;
    }
};

// Thrown by the recording pump's exit.
struct exited {
    int code;
};

// The cast is unchecked: the view must point to a host_recording whenever one of these callbacks
// runs.
inline host_recording& rec(gui_side& s) { return *static_cast<host_recording*>(s.view); }
inline void note(gui_side& s, const std::string& l) { rec(s).log.push_back(l); }

inline screen_host recording_host() {
    screen_host h = screen_host_none;
    h.window_created = [](gui_side& s, int w) {
        note(s, "window_created " + std::to_string(w));
        // The line is logged first, so what the hook logs follows it. The hook is not cleared
        // here; one meant for a single window has to reset on_window_created itself.
        if (rec(s).on_window_created) rec(s).on_window_created(s);
    };
    h.window_changed = [](gui_side& s, int w, cell_rect r) {
        // Window 2 with left 0, top 1, right 79 and bottom 24 gives "window_changed 2 0,1-79,24".
        note(s, "window_changed " + std::to_string(w) + " " + std::to_string(r.left) + "," + std::to_string(r.top) +
                    "-" + std::to_string(r.right) + "," + std::to_string(r.bottom));
    };
    h.window_part_changed = [](gui_side& s, int w, window_part p) {
        note(s, "window_part " + std::to_string(w) + " " + std::to_string(int(p)));
    };
    h.window_destroyed = [](gui_side& s, int w) { note(s, "window_destroyed " + std::to_string(w)); };
    h.editor_operation = [](gui_side& s, const proto::msg_editor& m) {
        note(s, "editor " + std::to_string(m.window) + " " + std::to_string(m.kind));
    };
    h.frame_place = [](gui_side& s, const frame_placement& p) {
        note(s, "frame_place " + std::to_string(p.x) + "," + std::to_string(p.y) + " " + std::to_string(p.width) +
                    "x" + std::to_string(p.height) + " show " + std::to_string(p.show));
    };
    h.screen_changed = [](gui_side& s, screen_part p) { note(s, "screen " + std::to_string(int(p))); };
    h.busy_changed = [](gui_side& s) { note(s, "busy " + std::to_string(s.busy) + " cursor " + std::to_string(int(s.cursor))); };
    h.status_changed = [](gui_side& s, int f) { note(s, "status " + std::to_string(f)); };
    h.message_line_changed = [](gui_side& s) { note(s, "message_line"); };
    h.message_shown = [](gui_side& s, int c, const std::string& t) { note(s, "message " + std::to_string(c) + " " + t); };
    h.command_line_changed = [](gui_side& s, unsigned w) { note(s, "command_line " + std::to_string(w)); };
    h.softkeys_changed = [](gui_side& s, int w, int n) {
        note(s, "softkeys " + std::to_string(w) + " " + std::to_string(n));
    };
    h.menu_changed = [](gui_side& s, menu_part p) { note(s, "menu " + std::to_string(int(p))); };
    h.dialog_requested = [](gui_side& s) { note(s, "dialog"); };
    h.clipboard = [](gui_side& s, clip_part p) { note(s, "clipboard " + std::to_string(int(p))); };
    h.drag_started = [](gui_side& s, uint8_t m, const std::string& t) { note(s, "drag " + std::to_string(m) + " " + t); };
    h.beep = [](gui_side& s) { note(s, "beep"); };
    h.packet_dropped = [](gui_side& s, const proto::packet_result& r) { note(s, "dropped " + r.what); };
    h.log = [](gui_side& s, const std::string& l) { note(s, "log " + l); };
    h.window_layout = [](gui_side& s, std::vector<layout_window>& out) { out = rec(s).windows; };
    h.frame = [](gui_side& s) { return rec(s).frame; };
    h.fonts = [](gui_side& s) { return rec(s).fonts; };
    h.box = [](gui_side& s, const gui_box& b) {
        rec(s).boxes.push_back(b);
        return rec(s).box_answer;
    };
    return h;
}

inline gui_pump recording_pump() {
    gui_pump p = gui_pump_none;
    // The words are copied, so a test can read them after the caller's buffer is gone.
    p.deliver = [](gui_side& s, const uint16_t* w, size_t n) { rec(s).delivered.emplace_back(w, w + n); };
    p.close_drivers = [](gui_side& s) { note(s, "drivers closed"); };
    p.exit = [](gui_side& s, int code) -> void {
        // Recorded before the throw, so the code is in exits even if something on the way up
        // catches the exception.
        rec(s).exits.push_back(code);
        throw exited{code};
    };
    return p;
}

// A screen side with the recording host and pump.
struct recorded_side {
    // Declared before the side, so it is destroyed after it and the view stays valid for the
    // side's whole life.
    host_recording r;
    gui_side s;
    recorded_side() {
        // Host, pump and view are in place before the reset, so a notification sent during it
        // would already find the log.
        s.host = recording_host();
        s.pump = recording_pump();
        s.view = &r;
        gui_side_reset(s);
    }
};

}  // namespace ksx::test
