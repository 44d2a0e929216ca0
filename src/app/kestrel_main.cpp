// kestrel: the whole system with the Qt screen side.
#include <iostream>

#include "app/harness_options.h"
#include "app/program_entry.h"
#include "app/system_modules.h"
#include "platform/posix_signals.h"
#include "ui/qt/qt_modules.h"
#include "ui/qt/qt_side.h"

// Resets the modules before storing any option in the Qt side's state, then starts Qt, runs the
// system and ends Qt. The Qt side gets pointers to the streams in o, which therefore has to live
// until main returns.
int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    ksx::system_modules_reset();
    ksx::qt_modules_reset();
    ksx::harness_options o;
    if (const int rc = ksx::harness_options_read(argc, argv, "kestrel", ksx::qt_usage, o); rc >= 0) return rc;
    ksx::qt_side_state& q = ksx::qt_side();
    q.options.keys = o.keys;
    if (!o.trace_name.empty()) {
        q.options.trace_file = o.trace_name;
        q.trace = &o.trace;
    }
    if (!o.input_name.empty()) {
        q.options.input_file = o.input_name;
        q.input = &o.input;
    }
    // Qt is given the program name alone, so it cannot take words meant for the system's command
    // line.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    if (!ksx::qt_app_start(qt_argc, qt_argv)) {
        std::cerr << "kestrel: no display (DISPLAY or WAYLAND_DISPLAY); kestrel-headless runs without one\n";
        return 2;
    }
    ksx::posix_signals_install();
    const ksx::screen_side side{ksx::qt_screen_driver, ksx::qt_sound_driver, ksx::qt_install_hooks, true};
    const int rc = ksx::program_main(o.args, side);
    std::cout.flush();
    ksx::qt_app_end();
    // A signal's status replaces only a result of 0; an error code from the run is kept.
    if (const int ended = ksx::posix_signal_end_status(); ended && rc == 0) return ended;
    return rc;
}
