// Remote-peer requests and InterCom messages. A remote-control peer sends
// requests (execute a command line, ping, quit, read the message line or the
// script state) that the host-services driver turns into input items of the
// classes 0x70-0x7F; other running instances send InterCom messages as items
// of the classes 0x7E and 0x7F. Every request of a peer gets exactly one
// reply {identifier, status}; while a long request runs the input queue sends
// a heartbeat. Requests are served promptly even inside long commands: the
// main loop and the user-break check move queued requests to the front.
//
// Item layout: code 0x7Cnn (C the class, nn the payload length in bytes);
// payload byte 0 the argument, byte 1 the request identifier, the rest by
// class. Class 0x77 has no payload: its low byte names a peer slot.
#pragma once
#include <cstdint>

namespace ksx {

struct device_record;

// Reply statuses.
enum : uint8_t {
    remote_done = 0,
    remote_not_handled = 2,   // no device took the event
    remote_no_handler = 3,    // nothing registered for the request
    remote_working = 0xFE,    // heartbeat of a long request
    remote_failed = 0xFF,
};

// Request classes (the high byte of the item code).
enum : uint8_t {
    rq_first = 0x70,
    rq_nop = 0x70,
    rq_event = 0x71,
    rq_command = 0x72,
    rq_ping = 0x73,
    rq_debug = 0x74,
    rq_command_ctx = 0x75,
    rq_message = 0x76,
    rq_slot = 0x77,
    rq_intercom_slot = 0x7E,
    rq_intercom = 0x7F,
};

// The item code of a request of class `klass` with `bytes` payload bytes
// (class rq_slot: the peer slot).
constexpr uint16_t remote_item(uint8_t klass, uint8_t bytes) { return uint16_t(klass << 8 | bytes); }

// The sender of an InterCom message: address, port and (class 0x7E) slot.
struct intercom_sender {
    uint8_t address[4] = {};
    uint16_t port = 0;
    uint8_t slot = 0;
};

// A class-0x74 handler (the debugger's remote control) gets the payload and
// sends its own reply; returning 1 clears the light-pass option.
using remote_debug_handler = int (*)(const uint8_t* payload, int length);
// A handler for InterCom message types 10-255 of one slot.
using intercom_handler = void (*)(const uint8_t* message, int length, const intercom_sender& from);

struct remote_state {
    // Time-out in ms while a request waits for a peer's answer; 0 none.
    volatile int wait = 0;
    remote_debug_handler debug_handler = nullptr;
    intercom_handler slot_handlers[16] = {};
    device_record* slot_devices[16] = {};
    // Commands an InterCom peer sent, running now: their errors are the
    // peer's (answered to it), not the running script's.
    int peer_commands = 0;
};

remote_state& remote();
void remote_reset();

// Serves the current request and every request that follows it directly in
// the queue; returns 0, or the result of the final wait.
int remote_request_serve(int light_pass);
// Classes 0x72 and 0x75: 0 stops the running script, 1 quits, 2 executes the
// text (returns the command's result, non-zero on success); other kinds
// return kind - 2.
int remote_command(int kind, const char* text);
void remote_set_debug_handler(remote_debug_handler h);
// The one reply to the request being served (class 0x74 handlers send
// their own): status and data; nothing once the request was answered.
void remote_reply(uint8_t status, const uint8_t* data = nullptr, int length = 0);
// Tells the peer on a remote channel that the target started or stopped
// (the host-services notice, operation 36, with the channel's number).
void remote_channel_notify(int channel);
// Registers a handler for the current device's slot; returns the previous
// default handler (slot 0).
intercom_handler intercom_register(intercom_handler h);
void intercom_message_dispatch(const uint8_t* message, int length, const intercom_sender& from, int slot);

}  // namespace ksx
