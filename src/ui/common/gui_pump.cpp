/*
 * Runs the message loop and the timers while the core waits, and handles the end of the process
 * and the message boxes. The platform's part is reached through the calls in s.pump and s.host,
 * and some simple pump functions are defined here as well. Messages taken from the pump go through
 * handled, where a quit closes the drivers and does not return. dispatch_state records whether the
 * core runs or waits, and gui_core_wait switches it around each wait.
 */
#include "ui/common/gui_pump.h"

#include "core/driver.h"
#include "core/recovery.h"
#include "proto/screen_proto.h"
#include "ui/common/gui_side.h"
#include "ui/common/gui_start.h"
#include "ui/common/input_events.h"

namespace ksx {
namespace {

int timer_slot(int id) { return id - gui_timer_first; }
bool timer_known(int id) { return timer_slot(id) >= 0 && timer_slot(id) < gui_timer_count; }

// The quit message closes the drivers and ends the process with its code.
[[noreturn]] void on_quit(gui_side& s, int code) {
    s.pump.close_drivers(s);
    gui_exit(s, code);
}

// Dispatches what a pump primitive took; the quit message ends here.
int handled(gui_side& s, const gui_message& m) {
    if (m.kind == gui_message_kind::quit) on_quit(s, m.code);
    return m.kind == gui_message_kind::none ? 0 : 1;
}

// A non-zero interval becomes the timer interval; the wake-up timer runs and
// the idle timer stops for the wait.
void wait_timers(gui_side& s, int interval_ms) {
    // An interval of 0 leaves the timers alone. A wake-up timer that already runs is not
    // restarted, so it keeps its old interval although timer_interval takes the new one.
    if (interval_ms == 0) return;
    s.gui.timer_interval = interval_ms;
    if (!gui_timer_running(s, timer_wakeup)) gui_timer_start(s, timer_wakeup, interval_ms);
    gui_timer_stop(s, timer_idle);
}

}  // namespace

gui_message pump_no_message(gui_side& s) { return pump_posted_quit(s); }
gui_message pump_posted_quit(gui_side& s) {
    if (!s.gui.quit_posted) return {};
    // Cleared on taking, so a posted quit is delivered once.
    s.gui.quit_posted = false;
    return gui_message{gui_message_kind::quit, s.gui.quit_code};
}
void pump_no_sleep(gui_side&) {}
void pump_no_timer_start(gui_side&, int, int) {}
void pump_no_timer_stop(gui_side&, int) {}
void pump_keep_quit(gui_side& s, int code) {
    s.gui.quit_posted = true;
    s.gui.quit_code = code;
}
void pump_close_core_drivers(gui_side&) { drivers_close_all(0); }
void pump_exit_to_entry(gui_side&, int code) { throw process_exit{code}; }

// An unknown id counts as not running, which also makes gui_timer_stop ignore it.
bool gui_timer_running(const gui_side& s, int id) { return timer_known(id) && s.gui.timer_running[timer_slot(id)]; }

void gui_timer_start(gui_side& s, int id, int ms) {
    if (!timer_known(id)) return;
    s.gui.timer_running[timer_slot(id)] = true;
    s.pump.timer_start(s, id, ms);
}

void gui_timer_stop(gui_side& s, int id) {
    // Stopping a timer twice reaches the pump only once.
    if (!gui_timer_running(s, id)) return;
    s.gui.timer_running[timer_slot(id)] = false;
    s.pump.timer_stop(s, id);
}

void gui_kill_timers(gui_side& s) {
    gui_timer_stop(s, timer_wakeup);
    gui_timer_stop(s, timer_drag);
}

// The idle and drag timers post an empty input.
void gui_on_timer(gui_side& s, int id) {
    switch (id) {
        case timer_idle:
        case timer_drag: input_post(s, {}); break;
        case timer_repeat: scroll_repeat_tick(s); break;
        default: break;  // the wake-up timer only ended a wait
    }
}

int gui_wait_message(gui_side& s, int interval_ms) {
    wait_timers(s, interval_ms);
    handled(s, s.pump.wait_one(s));
    return 1;
}

// Only sleeps until a message is there and takes none, so a later pump call must fetch it. It
// returns at once unless the core is marked as running.
int gui_idle_wait(gui_side& s, int interval_ms) {
    if (s.gui.dispatch_state != dispatch_core_runs) return 1;
    wait_timers(s, interval_ms);
    s.pump.sleep_until_message(s);
    return 1;
}

int gui_pump_one(gui_side& s) { return handled(s, s.pump.take_one(s)); }

int gui_pump_messages(gui_side& s) {
    for (;;) {
        const gui_message m = s.pump.take_one(s);
        handled(s, m);
        if (m.kind == gui_message_kind::none) return 0;
        // A timer message ends the loop early and its code is returned, leaving later messages for
        // the next call. An empty queue gives 0.
        if (m.kind == gui_message_kind::timer) return m.code;
    }
}

int gui_core_wait(gui_side& s, int timeout_ms) {
    // The state is switched before the pending request runs, so that request already sees the core
    // as waiting. A timeout of 0 takes the messages that are there without sleeping.
    s.gui.dispatch_state = dispatch_core_waits;
    gui_kill_timers(s);
    s.host.run_pending_request(s);
    const int r = timeout_ms ? gui_wait_message(s, timeout_ms) : gui_pump_messages(s);
    s.gui.dispatch_state = dispatch_core_runs;
    return r;
}

int gui_core_idle_wait(gui_side& s, int interval_ms) {
    s.host.run_pending_request(s);
    return gui_idle_wait(s, interval_ms);
}

void gui_exit(gui_side& s, int code) {
    s.pump.exit(s, code);
    // Makes sure that control never comes back, which on_quit relies on as a [[noreturn]]
    // function.
    throw process_exit{code};  // an exit that returned
}

void gui_quit(gui_side& s, int code) {
    s.gui.dispatch_state = dispatch_core_waits;
    s.pump.post_quit(s, code);
    // Normally the posted quit is taken here and ends the process with its code. The lines below
    // run only if the pump stops before it, for instance at a timer message, and then the exit
    // code is 0.
    gui_pump_messages(s);
    s.pump.close_drivers(s);
    gui_exit(s, 0);
}

void gui_warning_box(gui_side& s, const std::string& text) { s.host.box(s, gui_box{box_kind::warning, text, ""}); }

void gui_config_error_box(gui_side& s, const std::string& text) {
    const std::string full = gui_config_error_text(text, s.config_name, s.system_dir);
    // The detail is what follows the message and one separating character: for a text of 5
    // characters it starts at index 6. This needs the full text to begin with the message.
    gui_box b{box_kind::config_error, text, full.substr(text.size() + 1)};
    if (s.host.box(s, b) == box_no) {
        // Cancel: the installation manual in the help viewer.
        const std::string doc = s.system_dir + (s.system_dir.empty() || s.system_dir.back() == '/' ? "" : "/") +
                                "pdf/installation.pdf";
        s.host.help_viewer(s, proto::op_viewer_start, std::vector<uint8_t>(doc.begin(), doc.end()));
    }
}

void gui_assert_box(gui_side& s, const std::string& text, const std::string& file, int line) {
    s.host.box(s, gui_box{box_kind::assertion, gui_assert_text(text, file, line), ""});
}

int gui_confirm_box(gui_side& s, const std::string& text) {
    // Any answer other than yes counts as a refusal.
    return s.host.box(s, gui_box{box_kind::confirm, text, ""}) == box_yes ? 1 : 0;
}

}  // namespace ksx
