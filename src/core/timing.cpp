#include "core/timing.h"
#include "core/user_break.h"

#include <cstring>

#include "base/bytes.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/pass_clock.h"
#include "core/services.h"

namespace ksx {
namespace {

timing_state g_timing;

// The running passes and the tick the last of them began at.
struct timing_pass {
    int depth = 0;
    uint32_t tick = 0;
};
timing_pass g_timing_pass;

bool due(uint32_t deadline) { return int32_t(ticks_ms() - deadline) >= 0; }

// The shared body of the user-break checks.
int user_break_check(bool serve_remote, bool show_busy) {
    if (serve_remote) queue_serve_remote_now();
    if (due(g_timing.break_due)) {
        if (show_busy) ui_set_busy();
        g_timing.break_due = ticks_ms() + 200;
        screen_poll();
    }
    if (queue().break_requested) {
        queue_skip_text_events();
        services().script.stop();
        queue().break_requested = false;
        return 1;
    }
    return 0;
}

}  // namespace

timing_state& timing() { return g_timing; }
void timing_reset() {
    std::string id = g_timing.id_text;
    g_timing = timing_state{};
    g_timing.id_text = id;
    g_timing_pass = timing_pass{};
}

uint32_t pass_ticks_ms() { return g_timing_pass.depth > 0 ? g_timing_pass.tick : ticks_ms(); }

pass_clock_scope::pass_clock_scope(uint32_t now) {
    ++g_timing_pass.depth;
    g_timing_pass.tick = now;
}

pass_clock_scope::~pass_clock_scope() {
    // A reset inside the pass has already let it go.
    if (g_timing_pass.depth > 0) --g_timing_pass.depth;
}

void break_interval_restart_at(uint32_t now) { g_timing.break_due = now + 300; }

uint32_t ticks_ms() { return host().ticks_ms(); }
uint32_t time_us() { return host().time_us(nullptr); }

uint32_t time_reference_init() {
    if (!g_timing.reference_set) {
        do {
            g_timing.ref_us = host().time_us(&g_timing.ref_us_high);
            g_timing.ref_ticks = ticks_ms();
        } while (g_timing.ref_ticks == 0);
        g_timing.reference_set = true;
    }
    return g_timing.ref_ticks;
}

int64_t time_elapsed_scaled() {
    time_reference_init();
    uint32_t high = 0;
    const uint32_t low = host().time_us(&high);
    const uint64_t now = (uint64_t(high) << 32) | low;
    const uint64_t ref = (uint64_t(g_timing.ref_us_high) << 32) | g_timing.ref_us;
    return int64_t(now - ref) * time_units_per_us;
}

void sleep_ms(int n) { host().sleep_ms(n + 1); }
void sleep_zero() { host().sleep_ms(0); }

void delay_us(int n) {
    if (n <= 2) return;
    // A busy wait on the microsecond clock itself, so it needs no
    // calibration of a delay loop at start-up and the compiler cannot
    // remove it.
    uint32_t high = 0;
    const uint64_t start = (uint64_t(0) | host().time_us(&high)) | (uint64_t(high) << 32);
    const uint64_t target = start + uint64_t(n - 2);
    for (;;) {
        const uint32_t lo = host().time_us(&high);
        if (((uint64_t(high) << 32) | lo) >= target) break;
    }
}

namespace {
// One wait of the idle core: timers killed, a pending request run, the
// screen side's messages taken, the peers collected. `take_input` makes a
// wait of 0 ms still hand over what is there (see wait_input).
int idle_wait(int ms, bool take_input) {
    g_timing.waiting = true;
    host().kill_timers();
    host().run_pending_request();
    const int r = ms > 0 || take_input ? host().wait_message(ms > 0 ? ms : 0) : host().pump_messages();
    services().peer.collect();
    g_timing.waiting = false;
    return r;
}
}  // namespace

int wait_messages(int ms) { return idle_wait(ms, false); }

// The main loop's wait for input. Unlike wait_messages, a wait of 0 ms is
// still a wait of the idle core: the screen side hands over what is there
// (the next input line of the headless side, a key press) without waiting,
// so a main loop whose passes take longer than the update period still
// takes its input.
int wait_input(int ms) { return idle_wait(ms, true); }

void waiting_clear() { g_timing.waiting = false; }

int wait_messages_direct(int arg) {
    host().run_pending_request();
    return host().wait_message(arg);
}

void break_interval_restart() { break_interval_restart_at(ticks_ms()); }

int check_user_break() { return user_break_check(true, true); }
int check_user_break_quiet() { return user_break_check(false, true); }
int check_user_break_noshow() { return user_break_check(false, false); }

int check_user_break_unending() {
    // The screen side tells the user gone once every input line has been
    // read: lines behind the running command may still be meant for after
    // it (a step that ends by itself), so they are not read ahead here.
    if (queue().user_gone) queue().break_requested = true;
    return user_break_check(false, true);
}

void link_poll_throttled() {
    if (!due(g_timing.link_poll_due)) return;
    g_timing.link_poll_due = ticks_ms() + 200;
    ui_set_busy();
    screen_poll();
}

void link_poll_after_5s() {
    if (int32_t(ticks_ms() - g_timing.link_poll_due) <= 5000) return;
    g_timing.link_poll_due = ticks_ms() + 200;
    ui_set_busy();
    screen_poll();
}

void progress_show_and_poll(int percent, const char* text) {
    progress_show(percent, text);
    ui_set_busy();
    g_timing.break_due = ticks_ms() + 200;
    screen_poll();
}

void ui_set_busy() {
    services().screen.show_busy();
    services().system.long_operation();
}

bool break_requested() { return queue().break_requested; }
void print_interrupted() { msg_show_highlight("interrupted"); }
void print_highlight(const char* text) { msg_show_highlight(text); }

void poll_hooks_clear() {
    for (poll_hook_fn& h : g_timing.hooks) h = nullptr;
}

int poll_hook_add(poll_hook_fn fn) {
    for (int i = 0; i < poll_hook_slots; ++i) {
        if (!g_timing.hooks[i]) {
            g_timing.hooks[i] = fn;
            return i;
        }
    }
    return -1;
}

int poll_hook_find(poll_hook_fn fn) {
    for (int i = 0; i < poll_hook_slots; ++i)
        if (g_timing.hooks[i] == fn) return i;
    return -1;
}

int poll_hook_remove(int slot) {
    if (slot < 0 || slot >= poll_hook_slots) return -1;
    g_timing.hooks[slot] = nullptr;
    return slot;
}

int poll_hook_call(int slot) {
    if (slot < 0 || slot >= poll_hook_slots || !g_timing.hooks[slot]) return -1;
    g_timing.current_hook = slot;
    g_timing.hooks[slot](-1);
    return slot;
}

int poll_hooks_run() {
    const int flag = (queue_empty() || queue_front() == item_idle) ? 1 : 0;
    int more = 0;
    for (int i = 0; i < poll_hook_slots; ++i) {
        if (!g_timing.hooks[i]) continue;
        g_timing.current_hook = i;
        more |= g_timing.hooks[i](flag);
    }
    g_timing.current_hook = -1;
    return more;
}

void poll_hook_remove_current() {
    if (g_timing.current_hook >= 0) g_timing.hooks[g_timing.current_hook] = nullptr;
}

int host_copy_id_text(char* buffer) {
    const size_t n = g_timing.id_text.size() > 40 ? 40 : g_timing.id_text.size();
    std::memcpy(buffer, g_timing.id_text.data(), n);
    buffer[n] = 0;
    return int(n) + 1;
}

std::string host_get_time_text() {
    const uint16_t n = driver_call(drv_host, host_op_time, nullptr, 0);
    if (n < 22) return std::string();
    const char* text = reinterpret_cast<const char*>(driver_reply_area() + 2 + 22);
    return std::string(text, strnlen(text, size_t(n - 22)));
}

}  // namespace ksx
