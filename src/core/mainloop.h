// Start-up of the core and the main loop. After the host side has read the
// configuration and started the drivers, the core sets up the devices, runs
// the default menu and the start-up script and then loops until the program
// ends: per-pass hooks, window refresh and screen update, idle polling, the
// script's ON events, the wait for window messages, and the dispatch of one
// input item per pass. A recovery point guards all of it.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct mainloop_state {
    bool menu_pending = false;
    bool script_pending = false;
    bool script_args = false;
    bool extended_host = false;
    int host_version = 0;
    std::string host_name;
    uint32_t slice_start = 0;
    uint32_t pass_deadline = 0;
    uint32_t last_idle_poll = 0;
    uint32_t last_tick = 0;
    int refresh_arg = 0;
    // Update word of the pass (uw_* bits) and the value queued for the
    // next pass.
    uint32_t update_word = 0;
    uint32_t update_word_next = 0;
    // The start-up script named on the program's command line.
    std::string startup_script;
    // Set once the devices have started.
    bool devices_started = false;
};

// Bits of the update word: what changed in this pass, for the windows.
enum : uint32_t {
    uw_zero_point = 0x08,  // the time zero point moved (ZERO)
};

mainloop_state& mainloop();
void mainloop_reset();

void core_entry();
[[noreturn]] void core_start();
// One pass of the main loop (start-up done); returns after the pass.
void main_loop_pass();
void main_pass_step(int refresh_arg);
void main_pass_light();
// Whether the main loop has input to take at its next wait: no script
// runs, and items are queued or the screen side holds input. A pass that
// polls a running target keeps that poll short then, and the idle hooks
// and PERF's sampling slices give way, so that the input is not held up
// by the target's or the samplers' share of the pass.
bool main_loop_input_waiting();
void event_dispatch();
void events_drain();
int wait_while_flag(volatile int* flag, int timeout_ms, int full);
void queue_serve_remote_until_deadline();
void queue_serve_remote_now();
int host_query_version();
int startup_args_append(std::string& line);
void menu_load_default();
void startup_script_run(bool with_args);

// Ends the system as QUIT does: exit hooks, drivers closed, exit code.
[[noreturn]] void system_quit(int code);

}  // namespace ksx
