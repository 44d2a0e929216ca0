// Time, waits, idle poll hooks and the user-break check.
//
// The process has one thread, so long operations keep the system responsive
// themselves: they call the user-break check regularly, which serves queued
// remote requests, polls the screen side for input about every 200 ms
// (showing the busy state) and tells the caller when the user asked to stop.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

// Time unit of the system: 1/12,800,000,000 s (12,800 per microsecond).
constexpr int64_t time_units_per_us = 12800;

using poll_hook_fn = int (*)(int flag);
constexpr int poll_hook_slots = 5;

struct timing_state {
    uint32_t break_due = 0;      // tick of the next screen poll
    uint32_t link_poll_due = 0;  // tick of the next throttled poll
    bool reference_set = false;
    uint32_t ref_us = 0, ref_us_high = 0, ref_ticks = 0;
    bool waiting = false;
    poll_hook_fn hooks[poll_hook_slots] = {};
    int current_hook = -1;
    std::string id_text;  // system identifier received at start-up
};

timing_state& timing();
void timing_reset();

uint32_t ticks_ms();
uint32_t time_us();
uint32_t time_reference_init();
int64_t time_elapsed_scaled();
void sleep_ms(int n);
void sleep_zero();
void delay_us(int n);

int wait_messages(int ms);
// The idle main loop's wait: 0 takes pending input without waiting.
int wait_input(int ms);
void waiting_clear();
int wait_messages_direct(int arg);

void break_interval_restart();
int check_user_break();
int check_user_break_quiet();
int check_user_break_noshow();
void link_poll_throttled();
void link_poll_after_5s();
void progress_show_and_poll(int percent, const char* text);
void ui_set_busy();
bool break_requested();
void print_interrupted();
void print_highlight(const char* text);
void poll_hooks_clear();
int poll_hook_add(poll_hook_fn fn);
int poll_hook_find(poll_hook_fn fn);
int poll_hook_remove(int slot);
int poll_hook_call(int slot);
int poll_hooks_run();
void poll_hook_remove_current();

int host_copy_id_text(char* buffer);
std::string host_get_time_text();

}  // namespace ksx
