// The message pump of the screen side: the only place where the view's
// messages are taken, the main window's timers, the dispatch state that
// tells input events when the core can take them, and the orderly end.
//
// The core runs on the one thread and enters the screen side only when it
// waits (its main loop, user-break checks, the link's wait) and when it
// sends a packet. While it waits, the view's window procedures run inside
// the pump calls below and turn user actions into input events; while a
// packet runs they may run too (window creation sends messages). The
// dispatch state guards the road: 0 the core runs (events are dropped), 1 the
// core waits, 2 a packet runs or an event was delivered.
//
// Each view fills a `gui_pump` record with its own primitives (block for a
// message, take one, sleep, timers, the quit message, the road of input
// events to the core); the rules of the waits are here, the same for every
// view.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ksx {

struct gui_side;

// The main window's timers; the ids are fixed.
enum gui_timer : int {
    timer_idle = 0x101,    // a menu or modal loop runs: each expiry runs one core step
    timer_wakeup = 0x102,  // ends a wait; nothing else
    timer_repeat = 0x103,  // auto-repeat of a scroll button
    timer_window = 0x104,  // data windows and dialogs (handled by them)
    timer_drag = 0x105,    // a drag loop runs: as the idle timer
};
constexpr int gui_timer_first = timer_idle;
constexpr int gui_timer_count = 5;
// The first interval, until a wait gives another.
constexpr int gui_timer_interval_default = 100;

enum class gui_message_kind : uint8_t {
    none,   // the queue was empty
    other,  // a message was dispatched
    timer,  // a timer message was dispatched (code: its id)
    quit,   // the quit message (code: the exit code); not dispatched
};
struct gui_message {
    gui_message_kind kind = gui_message_kind::none;
    int code = 0;
};

// Dispatch states.
enum : int {
    dispatch_core_runs = 0,
    dispatch_core_waits = 1,
    dispatch_in_packet = 2,  // also: an event was delivered
};

struct gui_state {
    int dispatch_state = dispatch_core_runs;
    // Takes the last non-zero interval given to a wait.
    int timer_interval = gui_timer_interval_default;
    bool timer_running[gui_timer_count] = {};
    // The quit message of views without a message queue of their own.
    bool quit_posted = false;
    int quit_code = 0;
};

struct gui_pump {
    // Blocks until the next message arrives and dispatches it.
    gui_message (*wait_one)(gui_side& s);
    // Removes one pending message and dispatches it; none when the queue is
    // empty. A view dispatches its timer messages by calling gui_on_timer.
    gui_message (*take_one)(gui_side& s);
    // Blocks until a message is queued, without removing it.
    void (*sleep_until_message)(gui_side& s);
    void (*timer_start)(gui_side& s, int id, int ms);
    void (*timer_stop)(gui_side& s, int id);
    // Queues the quit message with an exit code.
    void (*post_quit)(gui_side& s, int code);
    // Hands an input event (words, code first; n = 0 is the empty event) to
    // the core: as the reply to the next packet (input_deliver_as_reply) or
    // into the core's queue at once (input_deliver_to_queue).
    void (*deliver)(gui_side& s, const uint16_t* words, size_t n);
    // Closes the host drivers (mode 0) before the process ends.
    void (*close_drivers)(gui_side& s);
    // The process ends with the code: the view releases what it added to
    // the system (its font file) first. Does not return.
    void (*exit)(gui_side& s, int code);
};

// Defaults: a view with no messages of its own. Waits return at once, the
// quit message is kept in gui_state, timers are only recorded, events go out
// as packet replies, the drivers are the core's, the end throws the core's
// process_exit to the program's entry.
gui_message pump_no_message(gui_side& s);
gui_message pump_posted_quit(gui_side& s);
void pump_no_sleep(gui_side& s);
void pump_no_timer_start(gui_side& s, int id, int ms);
void pump_no_timer_stop(gui_side& s, int id);
void pump_keep_quit(gui_side& s, int code);
void pump_close_core_drivers(gui_side& s);
[[noreturn]] void pump_exit_to_entry(gui_side& s, int code);
// (input_events.h)
void input_deliver_as_reply(gui_side& s, const uint16_t* words, size_t n);

inline constexpr gui_pump gui_pump_none = {
    .wait_one = pump_no_message,
    .take_one = pump_posted_quit,
    .sleep_until_message = pump_no_sleep,
    .timer_start = pump_no_timer_start,
    .timer_stop = pump_no_timer_stop,
    .post_quit = pump_keep_quit,
    .deliver = input_deliver_as_reply,
    .close_drivers = pump_close_core_drivers,
    .exit = pump_exit_to_entry,
};

// --- timers -------------------------------------------------------------
bool gui_timer_running(const gui_side& s, int id);
void gui_timer_start(gui_side& s, int id, int ms);
void gui_timer_stop(gui_side& s, int id);
// Stops the wake-up timer and the drag timer if they run.
void gui_kill_timers(gui_side& s);
// The main window's handling of a timer message: the idle and drag timers
// run one core step (an empty event), the repeat timer repeats the last
// scroll event, the wake-up timer only ended a wait.
void gui_on_timer(gui_side& s, int id);

// --- waits ----------------------------------------------------------------
// A non-zero interval becomes the timer interval and starts the wake-up
// timer (the idle timer stops); then blocks for the next message and
// dispatches it. Returns 1.
int gui_wait_message(gui_side& s, int interval_ms);
// Returns 1 at once while the dispatch state is not 0 (a packet runs);
// otherwise as gui_wait_message but sleeps without taking the message.
int gui_idle_wait(gui_side& s, int interval_ms);
// One pending message: 1 when one was handled, 0 when the queue was empty.
int gui_pump_one(gui_side& s);
// Pending messages until the queue is empty (returns 0) or a timer message
// was dispatched (returns its id).
int gui_pump_messages(gui_side& s);

// --- the core's wait (the host hooks a view installs) ---------------------------
// The dispatch state is 1 while the core waits: the timers are stopped, the
// pending user-interface request runs, then the wait with the core's time-out
// (gui_wait_message), or the pump without one (gui_pump_messages); the state
// is 0 afterwards. The idle wait runs the pending request and gui_idle_wait.
int gui_core_wait(gui_side& s, int timeout_ms);
int gui_core_idle_wait(gui_side& s, int interval_ms);

// --- the end ------------------------------------------------------------------
// The process ends with the code (the view's exit).
[[noreturn]] void gui_exit(gui_side& s, int code);
// The orderly end the core asks for: the quit message is posted and the
// pending messages pumped, so the quit closes the drivers and ends with the
// code; when the pump returns without reaching it, the drivers are closed
// and the process ends with 0.
[[noreturn]] void gui_quit(gui_side& s, int code);

// --- boxes ----------------------------------------------------------------------
void gui_warning_box(gui_side& s, const std::string& text);
// OK or Cancel; Cancel asks the help viewer for the installation manual.
void gui_config_error_box(gui_side& s, const std::string& text);
void gui_assert_box(gui_side& s, const std::string& text, const std::string& file, int line);
// Yes or No (No the default); 1 for Yes.
int gui_confirm_box(gui_side& s, const std::string& text);

}  // namespace ksx
