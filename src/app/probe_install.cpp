// The probe link's host side: the POSIX sockets behind the Ethernet link,
// the user break and the link-error line, and the probe back-ends in their
// slots (the debug module's handlers, the monitor module's, the
// controller's, and the adapter's device list for the module scan), and
// the high-speed load channel's driver.
#include "app/probe_install.h"

#include "app/hiper_driver.h"
#include "app/system_record.h"

#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/driver.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/services.h"
#include "core/timing.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/probe_dispatch.h"
#include "link/probe_device_link.h"
#include "core/host.h"
#include "platform/posix_line.h"
#include "platform/posix_named_mutex.h"
#include "screen/screen_requests.h"

namespace ksx {
namespace {

int socket_open(int host_port, int buffer_size, int* bound_port, std::string* error) {
    return posix_udp_open(0, host_port, buffer_size, bound_port, error);
}
bool socket_resolve(const char* name, uint32_t* address, std::string* suffix) {
    return posix_resolve(name, address, suffix);
}
int socket_send(int fd, uint32_t address, int port, const uint8_t* data, int length) {
    return posix_udp_send(fd, address, port, data, length);
}
int socket_receive(int fd, uint8_t* buffer, int max, int timeout_ms) {
    return posix_udp_receive(fd, buffer, max, timeout_ms, nullptr, nullptr);
}
void socket_close(int fd) { posix_line_close(fd); }
void sleep_ms(int ms) { host().sleep_ms(ms); }
bool user_break() { return check_user_break_quiet() != 0; }
void link_error(const char* text) { msg_show_fatal(("LINK ERROR: " + std::string(text)).c_str()); }

void print_line(const char* text) { msg_show_info(text); }
// Broadcasts go to the limited broadcast address, or to the one
// KSX_PROBE_BROADCAST names (a loopback broadcast for the emulated probe).
bool socket_broadcast(int fd, uint32_t* address, std::string* suffix) {
    if (posix_udp_enable_broadcast(fd) != 0) {
        *suffix = posix_error_suffix(posix_line_last_errno());
        return false;
    }
    const char* to = std::getenv("KSX_PROBE_BROADCAST");
    if (!to || !*to) {
        *address = 0xFFFFFFFFu;
        return true;
    }
    return posix_resolve(to, address, suffix);
}
bool diag_open() { return posix_probe_diag_open(); }
void diag_write(const char* text) { posix_probe_diag_write(text); }
void diag_close() { posix_probe_diag_close(); }
// AUTOABORT: the program ends as QUIT ends it, with exit code 2.
void end_process(int code) { system_quit(code); }
// The link's question, asked in a box; unanswered after five minutes it
// counts as no answer.
constexpr uint32_t question_wait_ms = 300000;
int ask(const char* question) { return scr_question_wait(question, question_wait_ms); }
bool reserve_buffer(int fd, int bytes) { return posix_udp_receive_buffer(fd, bytes); }

constexpr probe_socket_services posix_probe_sockets{
    socket_open, socket_resolve, socket_send, socket_receive, socket_close, sleep_ms, user_break, link_error,
    print_line, socket_broadcast, diag_open, diag_write, diag_close, end_process, ask, reserve_buffer,
};

// The USB probe's pipes: on this machine a packet socket standing in for
// them, named by KSX_USB_PROBE (ksx-probe-emu --usb PATH listens there).
int pipe_open(uint32_t) {
    const char* path = std::getenv("KSX_USB_PROBE");
    return path && *path ? posix_packet_connect(path) : -1;
}
int pipe_write(int pipe, const uint8_t* data, int length, int timeout_ms) {
    return posix_line_write(pipe, data, length, timeout_ms);
}
int pipe_read(int pipe, uint8_t* buffer, int max, int timeout_ms) {
    return posix_line_read(pipe, buffer, max, timeout_ms);
}

constexpr probe_pipe_services posix_probe_pipes{pipe_open, pipe_write, pipe_read, socket_close};

// The probe's named mutexes: lock files in the temporary directory.
int mutex_open(const char* name, bool* existed) { return posix_named_mutex_open(config().temp_dir, name, existed); }
int mutex_wait(int handle, int timeout_ms) { return posix_named_mutex_wait(handle, timeout_ms, user_break); }
void mutex_release(int handle) { posix_named_mutex_release(handle); }
void mutex_close(int handle) { posix_named_mutex_close(handle); }

constexpr probe_mutex_services posix_probe_mutexes{mutex_open, mutex_wait, mutex_release, mutex_close};

// The link sampler's counters from the probe's statistics: RETRY with the
// host's repeated re-synchronisations, the request count of the link.
int link_stats_refresh(link_stats& stats) {
    uint32_t words[7];
    if (!probe_link_statistics_fetch(words)) return 0;
    for (int i = 0; i < 7; ++i) stats.stat[i] = words[i];
    stats.stat1_local = uint32_t(probe_device_counters().retries);
    stats.count = uint32_t(probe_device_counters().exchanges);
    return 1;
}

}  // namespace

void probe_sampler_install() { drivers().sampler.services.refresh = link_stats_refresh; }

void probe_install(debugger_state& d) {
    probe_device_install(posix_probe_sockets, posix_probe_pipes, posix_probe_mutexes);
    d.backend.slots[slot_probe_df7] = {probe_handler_df7, nullptr, nullptr, "probe_df7"};
    d.backend.slots[slot_probe_df8] = {probe_handler_df8, nullptr, nullptr, "probe_df8"};
    d.backend.slots[slot_zembal_monitor] = {zembal_request_probe, nullptr, nullptr, "zembal_monitor"};
    d.backend.controller_link = {zembal_request_controller, &d, nullptr, "controller"};
    d.services.adapter_device_list = probe_device_list;
    services().debugger.ifconfig_read = probe_ifconfig_read;
    services().debugger.link_counters = probe_link_counters_now;
    services().debugger.ifconfig_write = probe_ifconfig_write;
    services().debugger.iftest = probe_iftest;
    // HIPERLOAD's channel to the probe's node.
    system_state().load.hiper.driver = posix_hiper_driver();
}

}  // namespace ksx
