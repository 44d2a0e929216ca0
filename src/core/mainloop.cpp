/*
 * Brings the core up and then runs pass after pass, leaving only by an exception. core_start
 * raises the pending flags for menu and script, runs the start-up steps under a recovery point of
 * their own, and then enters a loop that consumes each flag once before it settles into
 * main_loop_pass. A pass does the housekeeping, gives idle hooks a turn, waits for input and hands
 * one queue item to event_dispatch. A command_abort from any of this unwinds to core_start, which
 * settles the open command and any owed remote reply and loops again. The flags, time marks and
 * update words in g_mainloop connect the steps.
 */
#include "core/mainloop.h"

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "core/config.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/pass_clock.h"
#include "core/recovery.h"
#include "core/remote.h"
#include "core/screen_state.h"
#include "core/services.h"
#include "core/timing.h"
#include "proto/menu_wire.h"

namespace ksx {
namespace {

mainloop_state g_mainloop;

// The longest idle wait for messages while the update rate is unlimited
// (period 0) or a time below zero was given: the wait still ends at the
// next message, but the loop never spins without waiting.
constexpr int unlimited_rate_wait_ms = 10;

// An abort in here skips all the remaining steps, so devices_started stays false unless
// devices_start has returned.
void run_startup_steps() {
    // Steps guarded by the start-up recovery point.
    driver_areas_alloc();
    const int v = host_query_version();
    // A reply too short to hold a version counts as 0 and switches both off; version 19 gives
    // script arguments only, 20 gives both.
    g_mainloop.script_args = v >= 19;
    g_mainloop.extended_host = v >= 20;
    services().file.layer_init();
    // The window system asks the screen side for its description, then the
    // screen side is polled until idle and the core announces itself.
    services().screen.windows_init();
    // Message area 0 takes its size from the screen just described.
    services().screen.areas_reset();
    host_poll_until_idle();
    services().screen.startup_request();
    progress_show_and_poll(-1, "Starting up system...");
    startup_show("Starting up system...");
    // Start-up event loop: only window items other than 0x6217 run now.
    for (;;) {
        host_poll_until_idle();
        // Handling an item can queue further ones, so the loop ends only when a fresh poll leaves
        // the queue empty.
        if (queue_empty()) break;
        while (!queue_empty()) {
            event_take();
            const uint16_t c = event_current();
            if (c >= item_window_first && c <= item_window_last && c != item_update_done) {
                services().window_event.dispatch();
            } else {
                // The payload goes with its item; left behind, its words would be taken for items.
                queue_drop(queue_current_payload_words());
            }
            services().screen.update();
        }
    }
    progress_show(0, nullptr);
    services().screen.reset_sent_state();
    services().screen.update();
    ui_set_busy();
    services().help.init();
    services().command.init();
    devices_start();
    g_mainloop.devices_started = true;
    // An error still showing from start-up holds back the script, while the default menu is loaded
    // all the same.
    if (msg_state().klass & msg_error_showing) g_mainloop.script_pending = false;
}

// Runs after an abort has unwound to the main loop. A peer still waiting gets a reply with the
// high byte of its code kept and the low byte set to 0xFF, so 0x1234 is answered as 0x12FF. A
// negative pending_reply means that none is owed.
void at_main_recovery() {
    services().command.finish(0);
    waiting_clear();
    if (queue().pending_reply >= 0) {
        remote_reply_send(uint16_t((queue().pending_reply & 0xFF00) | 0xFF), nullptr, 0);
        queue().pending_reply = -1;
        queue().pending_slot = -1;
    }
}

}  // namespace

mainloop_state& mainloop() { return g_mainloop; }
void mainloop_reset() { g_mainloop = mainloop_state{}; }

void system_quit(int code) {
    // A peer whose request ends the system still gets its one reply.
    if (queue().pending_reply >= 0) {
        const uint16_t reply = uint16_t(queue().pending_reply & item_remote_class_mask);
        // Cleared before the send, so that code reached from the send finds no reply owed and
        // cannot answer twice. The send itself comes before drivers_close_all, while the drivers
        // are still open.
        queue().pending_reply = -1;
        remote_reply_send(reply, nullptr, 0);
    }
    services().system.quit(code);
    devices_exit();
    drivers_close_all(0);
    throw process_exit{code};
}

void core_entry() {
    device_registry_setup();
    temp_list_reset();
    core_start();
}

void core_start() {
    g_mainloop.menu_pending = true;
    g_mainloop.script_pending = true;
    g_mainloop.script_args = false;
    if (device_os()) device_activate_tables(device_os());
    try {
        run_startup_steps();
    } catch (const command_abort&) {
        msg_show_fatal("CRITICAL SYSTEM ERROR (check AREA window)");
        // The loop below still runs after a failed start, but with neither menu nor script.
        g_mainloop.menu_pending = false;
        g_mainloop.script_pending = false;
    }
    // With a remote host the files go there, and this host's temporary
    // folder is not among them: it is not looked for through it.
    if (!driver_remote_mode() &&
        (config().temp_dir.empty() || !services().file.is_directory(config().temp_dir.c_str()))) {
        msg_show_fatal("KSXTMP directory not accessible");
        g_mainloop.script_pending = false;
    }
    for (;;) {
        try {
            if (g_mainloop.menu_pending) {
                // Cleared before the work: if loading aborts, the catch below leads back here, and
                // a flag still set would repeat the failing load without end. The next round then
                // goes on to the script.
                g_mainloop.menu_pending = false;
                link_poll_throttled();
                progress_show_and_poll(-1, "Loading default menu...");
                menu_load_default();
                progress_show(0, nullptr);
            }
            if (g_mainloop.script_pending) {
                g_mainloop.script_pending = false;
                link_poll_throttled();
                progress_show_and_poll(-1, "Executing startup script...");
                progress_show(0, nullptr);
                startup_script_run(g_mainloop.script_args);
            }
            // Only an exception leaves this loop, so the pending flags are looked at again only
            // after an abort.
            for (;;) main_loop_pass();
        } catch (const command_abort&) {
            at_main_recovery();
        }
    }
}

void main_loop_pass() {
    if (services().script.running()) services().script.step();
    main_pass_step(0);
    if (queue_empty()) wait_for_replies();
    const uint32_t t0 = ticks_ms();
    g_mainloop.slice_start = t0;
    // queue_serve_remote_until_deadline reads this mark: before it, remote items are pulled to the
    // front; after it, only those already in front are served.
    g_mainloop.pass_deadline = t0 + 500;
    if (queue_empty() && !queue().window_event_pending) {
        while (poll_hooks_run()) {
            // During a long run of hooks, replies and the screen get a turn about every 50 ms. The
            // signed difference holds across a wrap of the tick counter: from 0xFFFFFFF0 to 0x30
            // it gives 64.
            if (int32_t(ticks_ms() - g_mainloop.last_idle_poll) > 50) {
                wait_for_replies();
                screen_poll();
                g_mainloop.last_idle_poll = ticks_ms();
            }
            // Input that waits (a typed line) ends the hooks' turn: they are
            // called again from the next pass.
            if (int32_t(ticks_ms() - t0) > 500 || !queue_empty() || main_loop_input_waiting()) break;
        }
    }
    wait_for_replies();
    if (queue_empty() && !queue().window_event_pending) {
        const script_services& script = services().script;
        // An event that was taken ends the pass before the wait for input, and so does a time
        // event.
        if (script.event("ALWAYS")) return;
        if (script.time_event()) return;
    }
    break_interval_restart();
    if (services().script.running()) return;
    if (queue_empty()) {
        const int period = screen().refresh_interval > 0 ? screen().refresh_interval : unlimited_rate_wait_ms;
        // The rest of the update period: with the last update at 1000 and a period of 100, the
        // wait is 70 at tick 1030, and at tick 1150 the result of -50 becomes 0.
        int ms = int(int32_t(screen().last_update + uint32_t(period) - ticks_ms()));
        if (ms < 0) ms = 0;
        // A refresh asked for comes before the next input; otherwise the
        // input is taken even when the pass used up the update period (a
        // busy target poll), so that a slow pass never starves it.
        if (screen().refresh_now) wait_messages(0);
        else wait_input(ms);
        break_interval_restart();
    }
    // Asked again after the wait: when a script is running by now, the item stays queued.
    if (services().script.running()) return;
    queue().break_requested = false;
    event_take();
    event_dispatch();
    if (services().script.running()) return;
    break_interval_restart();
    wait_messages(0);
}

void main_pass_step(int refresh_arg) {
    // The one clock read of the pass: the devices' polls and the live
    // windows' budget take this tick.
    const uint32_t now = ticks_ms();
    const pass_clock_scope clock(now);
    break_interval_restart_at(now);
    screen().refresh_now = false;
    g_mainloop.refresh_arg = refresh_arg;
    devices_pass_begin();
    services().screen.windows_refresh(refresh_arg);
    services().screen.update();
    // Comes after the refresh and the update, so temporary blocks made while drawing last until
    // the drawing is done.
    mem_free_temp_all();
    services().file.pass_end();
    // Bits collected in update_word_next become visible here and stay for one round: the next call
    // replaces them, so the window refresh of the next pass still sees them.
    g_mainloop.update_word = g_mainloop.update_word_next;
    g_mainloop.update_word_next = 0;
    msg_pass_advance();
    devices_pass_end(1);
}

bool main_loop_input_waiting() {
    if (services().script.running()) return false;
    return !queue_empty() || queue().window_event_pending || host().input_waiting();
}

// The housekeeping without window refresh, screen update or script. It leaves the update words and
// the message's error flags as they are, so those advance only with main_pass_step.
void main_pass_light() {
    const pass_clock_scope clock(ticks_ms());
    g_mainloop.refresh_arg = -1;
    devices_pass_begin();
    mem_free_temp_all();
    services().file.pass_end();
    devices_pass_end(0);
}

// Offers the current item to its takers in a fixed order: remote requests, then the windows, then
// the fixed codes, the menu ranges and last the script's KEY events. An item nobody takes ends in
// an error that aborts to the main loop.
void event_dispatch() {
    const uint16_t code = event_current();
    const service_set& s = services();
    if ((code == 0 || code == item_idle) && !queue().window_event_pending) {
        if (int32_t(ticks_ms() - g_mainloop.last_tick) >= 1000) {
            g_mainloop.last_tick = ticks_ms();
            s.system.tick();
        }
    }
    if (code >= item_remote_first && code <= item_remote_last) {
        remote_request_serve(1);
        return;
    }
    if (s.window_event.dispatch()) return;
    if (code == 0 || code == item_idle || code == item_handled) return;
    switch (code) {
        // raise_message leaves by an exception, so this case does not run into the next.
        case item_overflow: raise_message("#win_queueover");
        case item_hardcopy: s.print.hardcopy(); return;
        case item_script_step: s.script.single_step(); return;
        case item_user_break: s.script.stop(); return;
        case item_user_gone: return;
        case item_abort: s.debugger.abort_command(0); return;
        case item_abort_ignored: return;
        default: break;
    }
    // Menu items: the recent list, then the command items.
    constexpr int recent_first = proto::menu_event_base + proto::cmd_recent_first;
    constexpr int item_first = proto::menu_event_base + proto::cmd_item_first;
    constexpr int item_last = proto::menu_event_base + proto::cmd_item_last;
    if (code >= recent_first && code < item_first) {
        // The list index counts from 0: the code recent_first + 2 runs entry 2.
        s.session.run_recent(code - recent_first);
        return;
    }
    if (code >= item_first && code <= item_last) {
        s.help.menu_command_item(code);
        return;
    }
    char digits[8];
    // A 16-bit code fills exactly four digits, so 0x1B becomes the event name "KEY 001B".
    std::snprintf(digits, sizeof digits, "%04X", unsigned(code));
    const std::string name = std::string("KEY ") + digits;
    if (s.script.event(name.c_str())) return;
    msg_set_param(0, digits);
    raise_message("#win_illegalchar");
}

void events_drain() {
    while (!queue_empty()) {
        wait_messages(0);
        event_take();
        event_dispatch();
        wait_messages(0);
    }
}

// Returns the flag as last read, so nonzero means that the time ran out. The time is checked only
// between rounds, and one long dispatch can exceed it; with a timeout of 0 nothing is polled. The
// flag is read again before each item, so the item that clears it is the last one handled.
int wait_while_flag(volatile int* flag, int timeout_ms, int full) {
    const uint32_t start = ticks_ms();
    while (*flag && int32_t(ticks_ms() - start) < timeout_ms) {
        screen_poll();
        if (full) {
            while (*flag && !queue_empty()) {
                event_take();
                event_dispatch();
            }
        } else {
            queue_promote_remote();
            // Without full, only remote requests are served; local input stays queued for the main
            // loop.
            while (*flag && !queue_empty() && queue_front() >= item_remote_first && queue_front() <= item_remote_last) {
                event_take();
                remote_request_serve(0);
            }
        }
        if (*flag) sleep_ms(10);
    }
    return *flag;
}

void queue_serve_remote_until_deadline() {
    while (!queue_empty()) {
        if (int32_t(ticks_ms() - g_mainloop.pass_deadline) < 0 && !queue_front_is_remote()) queue_promote_remote();
        if (!queue_front_is_remote()) return;
        event_take();
        remote_request_serve(1);
    }
}

void queue_serve_remote_now() {
    // There is room for one owed reply only, so no further request is taken until it has been
    // sent.
    if (queue().pending_reply >= 0) return;
    queue_promote_remote();
    while (queue_front_is_remote()) {
        event_take();
        remote_request_serve(1);
        queue_promote_remote();
    }
}

int host_query_version() {
    const uint8_t one = 1;
    const uint16_t n = driver_call(drv_host, drv_op_info, &one, 1);
    constexpr size_t cap = 319;
    uint8_t buf[2 + cap] = {};
    put_u16le(buf, cap);
    driver_reply_copy(buf);
    if (n < 2) return 0;
    // Offsets count from the start of the reply packet (its length word).
    // A longer reply was cut to the buffer: the name ends there at most.
    const size_t copied = n < cap ? n : cap;
    // Payload byte i lies at buf[2 + i]; the check for two bytes above covers this one.
    g_mainloop.host_version = buf[3];
    if (copied > 66) {
        const char* name = reinterpret_cast<const char*>(buf + 68);
        // The name starts at payload byte 66 and need not end in a zero: a reply of 80 bytes
        // leaves at most 14 for it.
        g_mainloop.host_name.assign(name, strnlen(name, copied - 66));
    }
    return g_mainloop.host_version;
}

int startup_args_append(std::string& line) {
    const uint16_t n = driver_call(drv_host, host_op_args, nullptr, 0);
    if (n < 2) return 0;
    uint8_t buf[2 + 198] = {};
    put_u16le(buf, 198);
    driver_reply_copy(buf);
    const int count = get_u16le(buf + 2);
    size_t pos = 4;
    // The end counts the two length bytes: a 10-byte reply ends at 12, a 300-byte one at 200, the
    // size of the buffer. It bounds the loop even when the announced count is larger.
    const size_t end = size_t(2 + (n < 198 ? n : 198));
    for (int i = 0; i < count && pos < end; ++i) {
        const char* s = reinterpret_cast<const char*>(buf + pos);
        const size_t len = strnlen(s, end - pos);
        line += ' ';
        line.append(s, len);
        pos += len + 1;
    }
    return count;
}

void menu_load_default() {
    if (!services().file.is_file("~~/ksx.men")) return;
    if (devreg().last_shown) device_activate_tables(devreg().last_shown);
    services().help.menu_load_file();
}

// A script named on the command line is used without a check that it exists. Otherwise the current
// folder is tried before the system folder, and finding none is no error.
void startup_script_run(bool with_args) {
    std::string script = g_mainloop.startup_script;
    if (script.empty()) {
        const file_services& files = services().file;
        std::string path;
        if (files.is_file("ksx.cmm"))
            script = "ksx.cmm";
        else if (files.is_file("~~/ksx.cmm") && files.resolve_system(path, "ksx.cmm"))
            script = path;
    }
    if (script.empty()) return;
    std::string line = "do ";
    // A name with a space is quoted, so that it stays one argument of the command.
    line += script.find(' ') != std::string::npos ? "\"" + script + "\"" : script;
    if (with_args) startup_args_append(line);
    services().command.execute(line.c_str());
}

}  // namespace ksx
