// The USB probe link, host side: the probe's two bulk pipes (here one
// packet connection standing in for them: each write is one transfer, each
// read one reply), the reset handshake, and request/reply exchanges in the
// USB link's own frames with the toggle and retransmission bits and the
// re-synchronisation of the pipes.
//
// The pipe calls come from the host through `probe_pipe_services`; the
// defaults answer that no USB probe is connected. As over Ethernet, every
// wait is bounded: an exchange whose re-synchronisation keeps failing gives
// the probe up (-1).
#pragma once
#include <cstdint>
#include <string>

#include "link/probe_eth_link.h"

namespace ksx {

struct probe_pipe_services {
    // Opens the probe's pipes (device number): the handle, or -1.
    int (*open)(uint32_t device_number);
    // One transfer out: length written, or -1.
    int (*write)(int pipe, const uint8_t* data, int length, int timeout_ms);
    // One transfer in: its length, 0 when nothing came in time, -1 when the
    // pipe failed.
    int (*read)(int pipe, uint8_t* buffer, int max, int timeout_ms);
    void (*close)(int pipe);
};

namespace probe_pipe_none {
inline int open(uint32_t) { return -1; }
inline int write(int, const uint8_t*, int, int) { return -1; }
inline int read(int, uint8_t*, int, int) { return -1; }
inline void close(int) {}
}  // namespace probe_pipe_none

inline constexpr probe_pipe_services probe_pipe_services_default{
    probe_pipe_none::open, probe_pipe_none::write, probe_pipe_none::read, probe_pipe_none::close,
};

// Named mutexes between the instances on one machine (the host's: lock
// files in the temporary directory). The defaults have none: opening fails.
struct probe_mutex_services {
    // The handle of the named mutex, or -1; *existed when another
    // instance has it open.
    int (*open)(const char* name, bool* existed);
    // 1 owned within timeout_ms, 0 not (a user break ends the wait).
    int (*wait)(int handle, int timeout_ms);
    void (*release)(int handle);
    void (*close)(int handle);
};

namespace probe_mutex_none {
inline int open(const char*, bool*) { return -1; }
inline int wait(int, int) { return 0; }
inline void release(int) {}
inline void close(int) {}
}  // namespace probe_mutex_none

inline constexpr probe_mutex_services probe_mutex_services_default{
    probe_mutex_none::open, probe_mutex_none::wait, probe_mutex_none::release, probe_mutex_none::close,
};

struct probe_usb_link {
    probe_pipe_services pipes = probe_pipe_services_default;
    probe_socket_services io = probe_socket_services_default;  // user break, link errors
    probe_mutex_services mutexes = probe_mutex_services_default;
    probe_eth_settings settings;  // use mask, core, block size
    uint32_t device_number = 0;
    uint32_t instance = 0;
    int pipe = -1;
    bool toggle = false;
    bool retransmission = false;
    uint32_t max_packet = 64;
    bool high_speed = false;
    bool lost = false;
    probe_link_counters counters;
    std::string information;
    // The USB mutexes: the device's, and with USE= or CORE= the one of this
    // use and core, which stays held while the link is open (the device's
    // is then released); -1 when not open.
    int device_mutex = -1, use_mutex = -1;
};

inline constexpr int usb_read_wait_ms = 10000;
inline constexpr int usb_device_mutex_wait_ms = 5000;
inline constexpr int usb_use_mutex_wait_ms = 500;
inline constexpr int usb_status_wait_ms = 5000;
inline constexpr int usb_reads_max = 2000;
inline constexpr uint32_t usb_reply_max = 16128;

// "" on success, else the failure text (the pipes are closed again).
std::string usb_link_open(probe_usb_link& u);
void usb_link_close(probe_usb_link& u);
// The reply's payload length (copied into buffer; max_reply 0 means
// 16,128), or -1 when the probe is lost.
long usb_link_exchange(probe_usb_link& u, uint8_t mode, uint16_t module_address, uint8_t function, uint8_t* buffer,
                       uint32_t length, uint32_t max_reply);
// 0 the pipes are settled and the sync byte written, -1 not.
int usb_link_resync(probe_usb_link& u);
std::string usb_link_test(probe_usb_link& u);
std::string usb_link_version_text(probe_usb_link& u);

}  // namespace ksx
