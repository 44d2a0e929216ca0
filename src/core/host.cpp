/*
 * Keeps one process-wide table of host functions, filled with defaults that need no window system,
 * and hands it out by reference so that a caller can overwrite single entries. Defaults that have
 * nothing to work on return a fixed answer or do nothing, and host_reset drops all installed
 * entries at once.
 */
#include "core/host.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace ksx {
namespace {

using steady = std::chrono::steady_clock;

uint32_t default_ticks() {
    // Set by the first call, which therefore returns about 1000; the 32-bit result wraps after
    // roughly 49.7 days.
    static const steady::time_point start = steady::now();
    // Start above 0: code that takes a reference tick treats 0 as unset.
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count() + 1000);
}

uint32_t default_time_us(uint32_t* high) {
    static const steady::time_point start = steady::now();
    uint64_t us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - start).count());
    // A count of 2^32 + 5 microseconds stores 1 here and returns 5.
    if (high) *high = uint32_t(us >> 32);
    return uint32_t(us);
}

void default_sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 ? 0 : ms)); }
int default_wait(int ms) {
    if (ms > 0) default_sleep(ms);
    return 1;
}
int default_pump() { return 1; }
void noop() {}
int default_run(const char* const*, bool, int*) { return -1; }
std::string default_program() { return "kestrel"; }
void default_box(const char* text) { std::fprintf(stderr, "%s\n", text); }
void default_area_line(const char*, const char*, int, int) {}
void default_remote_reply(int, uint16_t, const uint8_t*, size_t) {}
bool default_exists(const char*) { return false; }
bool default_is_dir(const char*) { return true; }
const char* default_path_problem(const char*) { return nullptr; }
// Without the host's file system nothing counts as the user's own file.
int default_file_private(const char*) { return 0; }
bool default_input_waiting() { return false; }

// The order must follow the members of host_interface: neighbours such as file_exists and
// is_directory share a signature, so swapping them would still compile.
constexpr host_interface host_defaults = {
    default_wait, default_pump, noop, noop, default_ticks, default_time_us, default_sleep,
    default_run, default_program, default_box, default_box, default_exists, default_is_dir, default_path_problem, default_area_line,
    default_remote_reply, default_file_private, default_input_waiting,
};

host_interface g_host = host_defaults;

}  // namespace

host_interface& host() { return g_host; }
void host_reset() { g_host = host_defaults; }

}  // namespace ksx
