// The Qt screen side of kestrel: the shared screen side (src/ui/common)
// with a host record that maps the screen model to Qt widgets, a pump over
// Qt's event loop, the common dialogs, and the harness options that let
// tests type lines into the real command-line widget.
//
// The core keeps its main loop. Its wait is one processEvents with the
// wake-up timer running; its pump processEvents without waiting; exec() is
// never called. User actions become input events that go back to the core as
// replies to its next screen packet or poll, so no widget handler ever
// enters the core and no exception of the core crosses the event loop.
// While such events (or a harness line to type) wait, the core's host hook
// input_waiting says so, and a running target's poll gives way to them.
#pragma once
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "core/driver.h"
#include "ui/common/gui_side.h"
#include "ui/common/ui_requests.h"

namespace ksx {

class qt_frame;

struct qt_options {
    bool keys = false;        // message keys instead of texts on standard output
    std::string trace_file;   // every screen packet as a hex line
    std::string input_file;   // lines typed into the command line
};

struct qt_side_state {
    qt_options options;
    gui_side side;
    request_deferred deferred;
    qt_frame* frame = nullptr;
    // Harness input (--input): lines typed into the command-line widget.
    std::istream* input = nullptr;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    std::ostream* trace = nullptr;
    bool input_ended = false;
    bool quit_sent = false;
    // The id of the last timer that fired during a pump call (0: none).
    int fired_timer = 0;
    // A nested modal loop runs (a dialog of the pending-request runner).
    int modal_depth = 0;
    // Custom colours of the colour dialog, kept for the process.
    uint32_t custom_colours[16] = {};
    bool custom_colours_set = false;
    // The system directory's font folder.
    std::string font_dir;
};

qt_side_state& qt_side();
void qt_side_reset();

// QApplication (made before the system starts, ended after it).
// Chooses xcb when both X11 and Wayland are there and QT_QPA_PLATFORM is
// not set. False when no platform can be opened.
bool qt_app_start(int& argc, char** argv);
void qt_app_end();

// The driver of the screen slot and the core's host hooks.
void qt_screen_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
// The sound driver over the Qt side: operation 16 beeps.
void qt_sound_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
void qt_install_hooks();

// The records the side runs with (tests make frames with them too).
screen_host qt_host();
gui_pump qt_pump();
request_dialogs qt_dialogs();

// Makes the main window for the side (start-up: the fonts are checked and
// built first). Returns false after the error box when a font is missing.
bool qt_frame_make(qt_side_state& q);
void qt_frame_destroy(qt_side_state& q);

// The pending-request runner with the Qt dialogs (the guard keeps the core
// stepping through the idle timer while a dialog's loop runs).
void qt_run_pending_request(gui_side& s);

extern const char* const qt_usage;

}  // namespace ksx
