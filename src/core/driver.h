// The driver table: the core reaches everything outside itself through host
// drivers, each a function that takes a request packet and fills a reply
// packet. All requests pass through one request area and one reply area.
//
// Caller form of a packet: u16 length (bytes after the length word), u8
// driver index, u8 operation, operands. Driver form (what a driver gets):
// u16 length (one less), u8 operation, operands. Reply: u16 length, data.
// Operation 0 starts a driver (reply data: an error text, empty on success),
// 1 closes it (one operand byte: the mode), 2 is a configuration line, 3
// asks for information; the other operations belong to each driver.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/link_sampler.h"

namespace ksx {

constexpr size_t driver_area_size = 16672;
constexpr size_t driver_area_offset = 10;
constexpr size_t driver_packet_max = driver_area_size - driver_area_offset;
constexpr int driver_slots = 16;

// Operations every driver knows.
enum : uint8_t {
    drv_op_start = 0,
    drv_op_close = 1,
    drv_op_config = 2,
    drv_op_info = 3,
};

// Operations of the host-services driver (slot 0) beyond the four every
// driver knows.
enum : uint8_t {
    host_op_exit = 4,            // u32 exit code: closes the drivers and ends the process
    host_op_run = 5,             // runs a shell command, or reads the next piece of its output
    host_op_time = 6,            // calendar time, local time fields and text
    host_op_exit_arm = 8,        // an exit request may follow
    host_op_exit_armed = 9,      // u32 exit code: exits after host_op_exit_arm
    host_op_args = 10,           // the program's arguments behind the start-up script
    host_op_env = 11,            // an environment variable's value
    host_op_ip = 12,             // the host's own IPv4 address (host order), or nothing
    host_op_adapter = 13,        // the network adapter's address
    host_op_versions = 14,       // the host's version texts
    host_op_node = 16,           // the text kept by the screen side (the node name)
    host_op_serial = 17,         // the serial-port service: open, transfer, close (platform/posix_serial_service.h)
    host_op_screen_poll = 32,    // polls the screen side for input items
    host_op_screen_poll_last = 33,  // as 32, with the last poll's four bytes
    host_op_remote_reply = 34,   // u16 code, data: the reply to a remote peer's request
    host_op_screen_packet = 35,  // a chain of screen messages for the screen driver
    host_op_link_status = 36,    // u8 status byte for the Ethernet link
    host_op_remote_reply_slot = 37,  // u8 peer slot, u16 code, data
    host_op_selftest = 255,
};

// host_op_run: the first operand byte is the mode; the modes that start a
// program follow it with the command line, NUL-ended. The reply to a start
// is host_run_reply_size bytes: byte 0 set, the interrupted byte set when a
// user break ended the program, the exit code (u32, -1 when the program
// could not be started) at host_run_exit_code. The reply to
// host_run_next_piece is {host_run_piece, bytes...}; one byte or none ends
// the output.
enum : uint8_t {
    host_run_next_piece = 0,  // the next piece of the collected output
    host_run_console = 1,     // on our console
    host_run_hidden = 2,      // its output collected for host_run_next_piece
};
constexpr size_t host_run_reply_size = 8;
constexpr size_t host_run_interrupted = 1;
constexpr size_t host_run_exit_code = 4;
constexpr uint8_t host_run_piece = 1;

// Operation 4: an input driver ('!' or '1') answers whether input waits
// (a non-empty reply); the information driver answers whether the user
// cancelled a start-up warning.
enum : uint8_t { drv_op_query = 4 };

// Operations of the screen driver (slot 4) of its own; the screen polls and
// screen packets reach it through the host-services driver.
enum : uint8_t {
    screen_op_startup_text = 254,  // a text for the start-up display (96 bytes)
    screen_op_startup_box = 255,   // a start-up message box text
};

// Static slots.
enum : int {
    drv_host = 0,
    drv_file = 3,
    drv_screen = 4,
    drv_null = 5,
    drv_info = 6,
    drv_sound = 7,
    drv_probe = 8,
    drv_netlink = 9,
};

// Operation of the sound driver (slot drv_sound): u8 sound code, 13 -> -.
constexpr uint8_t sound_op_beep = 16;

// A request in driver form.
struct driver_request {
    const uint8_t* bytes;  // the length word
    uint16_t length() const { return uint16_t(bytes[0] | (bytes[1] << 8)); }
    uint8_t op() const { return bytes[2]; }
    const uint8_t* operands() const { return bytes + 3; }
    size_t operand_size() const { return length() >= 1 ? length() - 1u : 0u; }
};

// A reply being filled by a driver.
struct driver_reply {
    uint8_t* bytes;  // the length word
    size_t capacity;  // bytes available after the length word
    uint16_t length() const { return uint16_t(bytes[0] | (bytes[1] << 8)); }
    void set_length(size_t n) {
        if (n > capacity) n = capacity;
        bytes[0] = uint8_t(n);
        bytes[1] = uint8_t(n >> 8);
    }
    uint8_t* data() { return bytes + 2; }
    const uint8_t* data() const { return bytes + 2; }
    void set_data(const void* p, size_t n);
    // An error or information text (with its terminating 0).
    void set_text(const char* s);
};

using driver_fn = void (*)(const driver_request& req, driver_reply& reply, uint32_t& state);

// Answers every request with an empty reply.
void empty_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

struct driver_state {
    driver_fn table[driver_slots] = {};
    uint32_t state[driver_slots] = {};
    int started = 0;         // drivers started, from slot 0 up
    int calling = -1;        // index of the driver being called
    uint32_t requests = 0;   // request counter
    uint8_t info_type[driver_slots] = {};
    int input_drivers[driver_slots] = {};  // drivers whose type byte is '!' or '1'
    int input_driver_count = 0;
    bool poll_pending = false;
    uint8_t* request_area = nullptr;
    uint8_t* reply_area = nullptr;
    // The link statistics sampler: runs before every request while a view
    // has a record registered.
    link_sampler sampler;
    // Remote mode: the REMOTE slot (-1: off) and the local drivers the
    // forwarding drivers stand in front of.
    int remote_slot = -1;
    driver_fn remote_local_host = nullptr;
    driver_fn remote_local_file = nullptr;
};

driver_state& drivers();
// Puts the static contents back: every slot 0-9 holds the empty driver,
// 10-15 none. The program then installs its drivers.
void driver_table_reset();
void driver_install(int slot, driver_fn fn);

// Allocates the request and reply areas (once).
void driver_areas_alloc();

// Sends a caller-form packet; the reply stays in the reply area until the
// next request.
void driver_request_send(const uint8_t* caller_packet);
// The request area at offset 10, for building a packet in place.
uint8_t* driver_request_area();
void driver_request_in_place();
// The reply of the last request (length word first).
const uint8_t* driver_reply_area();
uint16_t driver_reply_length();
// Copies reply data into buf: buf's first u16 is its capacity; stores the
// reply length there (-1 when longer than the capacity) and returns it.
int driver_reply_copy(uint8_t* buf);
void driver_dispatch(const uint8_t* caller_packet, uint8_t* reply);

// Convenience: sends {length, index, op, operands} and returns the reply
// length.
uint16_t driver_call(int index, uint8_t op, const void* operands, size_t n);

void drivers_start_all();
void drivers_close_all(uint8_t mode);
void startup_show(const char* text);
void startup_message_box(const char* text);
void startup_warning(const char* text);
int drivers_input_pending();
// Ends the start: closes the started drivers, shows the text and exits 2.
[[noreturn]] void startup_fatal(const char* text);
// Closes all drivers, shows the text and ends the process with the code.
[[noreturn]] void fatal_report_exit(const char* text, int code = 2);

// Remote mode (a REMOTE= section): the host-services and file-services
// slots get forwarding drivers. Operations 0-2 stay with the local driver,
// and so do the host-services operations that belong to this process (its
// screen and input paths, the replies to its peers, its exit, its
// arguments, the self test); everything else goes, in the caller form with
// its own driver index, to the driver of the REMOTE slot as a
// remote_op_forward request, and the remote host's reply becomes the reply.
constexpr uint8_t remote_op_forward = 8;
void driver_remote_mode_setup(int remote_slot);
bool driver_remote_mode();
// Whether a host-services operation stays local in remote mode.
bool host_op_stays_local(uint8_t op);
// Calls the driver of the REMOTE slot directly with its state word; the
// request is in driver form.
void driver_call_remote_slot(const uint8_t* request, driver_reply& reply);
// A slot whose section header said REMOTE: operations 0-2 answer empty,
// the rest are forwarded with the slot's index.
void driver_remote_slot_forward(const driver_request& req, driver_reply& reply, uint32_t& state);

}  // namespace ksx
