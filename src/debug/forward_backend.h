// The forwarding back-end: an instance without a probe of its own sends its
// target requests to another running instance over InterCom, and that
// instance answers them from its own back-end (its simulator). The QXI=
// line "IC host:port" selects it.
//
// A request travels as one InterCom debugger message (a frame): the leading
// bytes of the request record with byte 0 the debugger message tag (16) and
// byte 1 the unit (3 request, 4 answer); byte 8 the request code, byte 12
// the result in the answer. Memory transfers go in pieces of at most 192
// bytes: a 32-byte frame with the address (u32 at 16) and the piece length
// (u32 at 24), a write's data from 32; a read's answer carries the data
// from 16. A state poll's answer carries the status word at 16, a register
// read's answer 192 bytes of the register image from 16.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/remote.h"
#include "debug/link_request.h"
#include "proto/intercom_datagram.h"

namespace ksx {

struct debugger_state;

namespace forward_field {
inline constexpr size_t tag = 0;
inline constexpr size_t unit = 1;
inline constexpr size_t code = link_field::request_code;
inline constexpr size_t result = link_field::result_code;
inline constexpr size_t address = link_field::param1;
inline constexpr size_t length = link_field::param3;
inline constexpr size_t write_data = 32;
inline constexpr size_t answer_data = 16;
}  // namespace forward_field

inline constexpr uint8_t forward_tag = 16;
inline constexpr uint8_t forward_unit_request = 3;
inline constexpr uint8_t forward_unit_answer = 4;
// One frame is one InterCom message, so it holds what an input item holds.
inline constexpr size_t forward_frame_max = intercom_message_max;
inline constexpr size_t forward_memory_header = 32;
inline constexpr size_t forward_piece_max = 192;
inline constexpr size_t forward_register_bytes = 192;
inline constexpr size_t forward_status_bytes = 2;
inline constexpr int forward_wait_ms = 10000;

struct forward_state {
    debugger_state* debugger = nullptr;
    std::string peer_text;  // host:port
    intercom_sender peer;
    bool resolved = false;
    uint32_t connected = 0;
    // The frame that waits for its answer, and the flag the receiver clears.
    uint8_t* waiting_frame = nullptr;
    size_t waiting_capacity = 0;
    size_t answer_length = 0;
    volatile int waiting = 0;
    // Frames sent and answers taken, for the tests' view of the traffic.
    uint32_t frames_sent = 0;
};

// The back-end handler (installed in the forwarding slot).
int forward_request_handler(void* backend, link_request& record, request_length_word length, uint32_t module_address);
// The request codes the peer serves; the rest are not sent.
bool forward_serves(void* backend, uint8_t code);
// Stores the peer's address text; returns its length + 1.
int forward_peer_set(forward_state& s, const char* text);
// The InterCom receiver of unit 4: the answer to the waiting frame.
void forward_reply_receive(forward_state& s, const uint8_t* message, int length, const intercom_sender& from);
// Sends the frame and waits for its answer (copied over the frame): 0, or
// nonzero when none came in time (result 151 stored in the frame).
int forward_exchange(forward_state& s, uint8_t* frame, size_t length, size_t capacity);

// The serving end (InterCom receiver of unit 3): answers a forwarded
// request from this instance's own back-end and sends the answer back to
// its sender.
void forward_serve(debugger_state& d, const uint8_t* message, int length, const intercom_sender& from);
// The same without sending: builds the answer frame; its length (0 when
// the message is no request frame).
size_t forward_serve_frame(debugger_state& d, const uint8_t* message, size_t length, uint8_t* answer,
                           size_t capacity);

}  // namespace ksx
