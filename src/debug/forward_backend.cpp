/*
 * Carries target requests to a peer instance and, at the serving end, runs such requests on the
 * installed back-end. On the asking side the handler copies the front of the request record into a
 * frame, forward_exchange sends it and waits, and forward_reply_receive copies the answer over
 * that frame during the wait. Result and data then go back into the record. The state holds a
 * single waiting frame, so exchanges run one after another. A system-mode request with a nonzero
 * option must succeed before status polls and memory transfers go out; until then they are
 * answered locally with the reset error.
 */
#include "debug/forward_backend.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/services.h"
#include "core/timing.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"

namespace ksx {
namespace {

namespace ff = forward_field;

// Reply lengths of the handler, by request.
constexpr int reply_bare = 16;
constexpr int reply_status = 148;
constexpr int reply_registers = 400;

// The requests the peer serves; every other code is answered "not served".
constexpr uint8_t forwarded_codes[] = {
    link_code_system_mode, link_code_status,          link_code_read_memory, link_code_write_memory,
    link_code_read_stop_registers, link_code_read_registers, link_code_write_register, link_code_single_step,
    link_code_go,          link_code_break,
};

// Both ends ask this: the asking side through forward_serves, the serving end before it calls its
// handler. A code added to the list also needs a case in forward_request_handler, whose default
// answers "not served".
bool forwarded(uint8_t code) {
    return std::find(std::begin(forwarded_codes), std::end(forwarded_codes), code) != std::end(forwarded_codes);
}

bool same_sender(const intercom_sender& a, const intercom_sender& b) {
    return std::memcmp(a.address, b.address, sizeof a.address) == 0 && a.port == b.port;
}

// The leading bytes of the record as a frame: the bytes the request sends,
// at least the 16-byte header, at most one frame.
size_t whole_record_frame(const link_request& r, request_length_word length, uint8_t* frame) {
    const size_t n = std::clamp<size_t>(request_send_length(length), reply_bare, forward_frame_max);
    std::memcpy(frame, r.bytes, n);
    return n;
}

// One exchange of a frame copied from the record; false when no usable
// answer came (the result is then in the record).
bool exchange_record(forward_state& s, link_request& r, uint8_t* frame, size_t n, size_t answer_min) {
    // The frame must be a buffer of forward_frame_max bytes, however small n is, because the
    // answer is copied over it up to that capacity. After a timeout its result byte holds the
    // communication error, so one check covers both failures.
    forward_exchange(s, frame, n, forward_frame_max);
    uint8_t result = frame[ff::result];
    // A peer's answer shorter than its request's data is a failed transfer.
    if (result == link_result_done && s.answer_length < answer_min) result = emu_err_monitor_communication;
    link_set_result(r, result);
    return result == link_result_done;
}

void resolve_peer(forward_state& s) {
    if (s.resolved) return;
    // A text set by forward_peer_set wins over the back-end's setup. Once taken from the setup,
    // the text stays in peer_text, so a later change of the setup alone is not noticed.
    if (s.peer_text.empty() && s.debugger) s.peer_text = s.debugger->backend.forward_setup;
    if (!services().intercom.resolve(s.peer_text.c_str(), &s.peer)) raise_message("#win_icnnf");
    s.resolved = true;
}

// Reads in pieces and returns the reply length up to the last good piece. A read of 500 bytes asks
// for 192, 192 and 116 at offsets 0, 192 and 384; if the second fails, the reply holds 192 data
// bytes and the record has that failure's result. A zero length sends nothing and reports done.
int read_memory(forward_state& s, link_request& r) {
    const uint32_t address = link_address(r);
    const size_t length = std::min<size_t>(get_u16le(r.bytes + ff::length), link_request_data_size);
    link_set_result(r, link_result_done);
    size_t done = 0;
    uint8_t frame[forward_frame_max];
    while (done < length) {
        const size_t piece = std::min(length - done, forward_piece_max);
        // The header is copied afresh for each piece, since the previous answer has overwritten
        // the frame.
        std::memcpy(frame, r.bytes, forward_memory_header);
        put_u32le(frame + ff::address, address + uint32_t(done));
        put_u32le(frame + ff::length, uint32_t(piece));
        if (!exchange_record(s, r, frame, forward_memory_header, ff::answer_data + piece)) break;
        std::memcpy(link_data(r) + done, frame + ff::answer_data, piece);
        done += piece;
    }
    return int(link_field::data + done);
}

// Pieces written before a failure stay written at the peer, and the bare reply does not tell how
// many there were. The record's data survives the exchanges because answers land only in the local
// frame.
int write_memory(forward_state& s, link_request& r) {
    const uint32_t address = link_address(r);
    const size_t length = std::min<size_t>(get_u16le(r.bytes + ff::length), link_request_data_size);
    link_set_result(r, link_result_done);
    uint8_t frame[forward_frame_max];
    for (size_t done = 0; done < length;) {
        const size_t piece = std::min(length - done, forward_piece_max);
        std::memcpy(frame, r.bytes, forward_memory_header);
        put_u32le(frame + ff::address, address + uint32_t(done));
        put_u32le(frame + ff::length, uint32_t(piece));
        std::memcpy(frame + ff::write_data, link_data(r) + done, piece);
        if (!exchange_record(s, r, frame, ff::write_data + piece, reply_bare)) break;
        done += piece;
    }
    return reply_bare;
}

}  // namespace

int forward_peer_set(forward_state& s, const char* text) {
    s.peer_text = text;
    s.resolved = false;
    return int(s.peer_text.size()) + 1;
}

bool forward_serves(void*, uint8_t code) { return forwarded(code); }

int forward_exchange(forward_state& s, uint8_t* frame, size_t length, size_t capacity) {
    frame[ff::tag] = forward_tag;
    frame[ff::unit] = forward_unit_request;
    // The waiting fields are set before the send, so that an answer finds them ready as soon as it
    // can arrive.
    s.waiting_frame = frame;
    s.waiting_capacity = capacity;
    s.answer_length = 0;
    s.waiting = 1;
    ++s.frames_sent;
    services().intercom.send(s.peer, frame, int(length));
    // The wait serves InterCom and remote requests (the answer among them)
    // and ends at a user break as at the deadline.
    const uint32_t start = ticks_ms();
    // The signed difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 it gives
    // 32 ms.
    while (s.waiting && int32_t(ticks_ms() - start) < forward_wait_ms) {
        wait_while_flag(&s.waiting, 100, 0);
        if (s.waiting && check_user_break_noshow()) break;
    }
    // A user break leaves the flag set, so it is reported with the same error as the deadline.
    const int timed_out = s.waiting;
    if (timed_out) frame[ff::result] = emu_err_monitor_communication;
    s.waiting = 0;
    // The frame usually lives on the caller's stack; without this pointer a late answer has
    // nowhere to be written.
    s.waiting_frame = nullptr;
    return timed_out;
}

void forward_reply_receive(forward_state& s, const uint8_t* message, int length, const intercom_sender& from) {
    // Only the peer asked answers the waiting frame.
    if (!s.waiting || !s.waiting_frame || length < int(reply_bare) || !same_sender(from, s.peer)) return;
    // A late answer to an earlier frame is not this frame's answer.
    if (message[ff::code] != s.waiting_frame[ff::code]) return;
    const size_t n = std::min(size_t(length), s.waiting_capacity);
    std::memcpy(s.waiting_frame, message, n);
    s.answer_length = n;
    // Cleared last, because it ends the wait in forward_exchange, which needs the frame and its
    // length complete.
    s.waiting = 0;
}

int forward_request_handler(void* backend, link_request& r, request_length_word length, uint32_t) {
    forward_state& s = *static_cast<forward_state*>(backend);
    uint8_t frame[forward_frame_max];
    const uint8_t code = link_request_code(r);
    const bool not_connected = !s.connected;
    switch (code) {
        case link_code_system_mode:
            if (link_request_option(r) == 0) {
                // Down is answered here: the peer's target stays as it is.
                s.connected = 0;
                link_set_result(r, link_result_done);
                return reply_bare;
            }
            resolve_peer(s);
            // A failed exchange leaves the connected flag as it was. This is also the one request
            // that resolves the peer address; the others use what it stored.
            if (exchange_record(s, r, frame, whole_record_frame(r, length, frame), reply_bare)) s.connected = 1;
            return reply_bare;
        case link_code_status:
            if (not_connected) {
                link_set_result(r, emu_err_reset);
                return reply_status;
            }
            if (exchange_record(s, r, frame, whole_record_frame(r, length, frame), ff::answer_data + forward_status_bytes))
                std::memcpy(link_data(r), frame + ff::answer_data, forward_status_bytes);
            return reply_status;
        case link_code_read_memory:
            if (not_connected) {
                link_set_result(r, emu_err_reset);
                return int(link_field::data);
            }
            return read_memory(s, r);
        case link_code_write_memory:
            if (not_connected) {
                link_set_result(r, emu_err_reset);
                return reply_bare;
            }
            return write_memory(s, r);
        case link_code_read_stop_registers:
            // Answered here without a frame, and the record's data is left untouched.
            link_set_result(r, link_result_done);
            return reply_bare;
        case link_code_read_registers:
            if (exchange_record(s, r, frame, whole_record_frame(r, length, frame), ff::answer_data + forward_register_bytes))
                std::memcpy(link_data(r), frame + ff::answer_data, forward_register_bytes);
            return reply_registers;
        case link_code_write_register:
        case link_code_single_step:
        case link_code_go:
        case link_code_break:
            exchange_record(s, r, frame, whole_record_frame(r, length, frame), reply_bare);
            return reply_bare;
        default:
            link_set_result(r, link_result_not_served);
            return reply_bare;
    }
}

// --- the serving end -----------------------------------------------------------------------

size_t forward_serve_frame(debugger_state& d, const uint8_t* m, size_t n, uint8_t* answer, size_t capacity) {
    if (n < size_t(reply_bare) || n > forward_frame_max || capacity < forward_frame_max) return 0;
    if (m[ff::tag] != forward_tag || m[ff::unit] != forward_unit_request) return 0;
    // The record is large; one is kept for the serving end.
    static std::unique_ptr<link_request> record(new link_request);
    // Each call reuses this record, so one call must finish before the next begins.
    link_request& r = *record;
    // Clears the front part only, so that data of an earlier request cannot show up in an answer
    // whose handler writes less than is sent.
    std::memset(r.bytes, 0, link_field::data + forward_piece_max + forward_register_bytes);
    const uint8_t code = m[ff::code];
    const bool memory = code == link_code_read_memory || code == link_code_write_memory;
    size_t piece = 0;
    bool fits = true;
    if (memory) {
        fits = n >= forward_memory_header;
        if (fits) {
            std::memcpy(r.bytes, m, forward_memory_header);
            piece = get_u32le(m + ff::length);
            // A write must bring all its data: a piece of 100 bytes needs a message of at least
            // 132. A piece that does not fit is answered "not served" rather than dropped.
            fits = piece <= forward_piece_max && (code == link_code_read_memory || n >= ff::write_data + piece);
        }
        if (fits && code == link_code_write_memory) std::memcpy(link_data(r), m + ff::write_data, piece);
    } else {
        std::memcpy(r.bytes, m, n);
    }
    // The tag and unit are no option bytes of the request; the slot and the
    // result are ours.
    r.bytes[ff::tag] = r.bytes[ff::unit] = 0;
    link_set_slot_byte(r, 0);
    link_set_result(r, link_result_pending);
    const target_handler& h = d.backend.installed;
    // A forwarding instance does not pass requests on again.
    if (!fits || !forwarded(code) || h.fn == forward_request_handler || !backend_serves(d, code)) {
        link_set_result(r, link_result_not_served);
    } else {
        // Memory requests are measured in the record's layout, where data starts at
        // link_field::data, not in the frame's; a read sends no data.
        const uint32_t send = memory ? uint32_t(link_field::data + (code == link_code_write_memory ? piece : 0))
                                     : uint32_t(std::max<size_t>(n, reply_bare));
        h.fn(h.backend, r, request_length(send, link_request_size), d.backend.module_address);
    }
    std::memcpy(answer, r.bytes, reply_bare);
    answer[ff::tag] = forward_tag;
    answer[ff::unit] = forward_unit_answer;
    // The code comes from the message, since forward_reply_receive matches the answer by it.
    answer[ff::code] = code;
    size_t extra = 0;
    // Data follows only a successful result: a 100-byte read answers with 116 bytes, a failed one
    // with the bare 16.
    if (link_result(r) == link_result_done) {
        if (code == link_code_status) extra = forward_status_bytes;
        else if (code == link_code_read_registers) extra = forward_register_bytes;
        else if (code == link_code_read_memory) extra = piece;
    }
    std::memcpy(answer + ff::answer_data, link_data(r), extra);
    return ff::answer_data + extra;
}

void forward_serve(debugger_state& d, const uint8_t* message, int length, const intercom_sender& from) {
    if (length <= 0) return;
    uint8_t answer[forward_frame_max];
    const size_t n = forward_serve_frame(d, message, size_t(length), answer, sizeof answer);
    if (n) services().intercom.send(from, answer, int(n));
}

}  // namespace ksx
