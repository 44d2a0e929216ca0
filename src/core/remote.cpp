/*
 * Serves requests from remote-control peers and messages from other running instances. The loop
 * takes an item's payload off the input queue, runs the request under a guard, then goes on to
 * remote items queued directly behind it until the pass deadline. Peer answers use an identifier
 * kept in the queue state; the first reply uses it up and later ones do nothing. InterCom messages
 * set no such identifier: they are dispatched by their first byte and answered through the service
 * table. Handlers, the wait flag and the count of running peer commands share one state object.
 */
#include "core/remote.h"

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/input_queue.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/services.h"
#include "core/timing.h"

namespace ksx {
namespace {

remote_state g_remote;

// The request being served: its class, argument, identifier and the payload
// bytes that actually arrived (never more than the code announces).
struct remote_request {
    uint8_t cls = 0;
    uint8_t payload[256] = {};
    int length = 0;
    // A payload too short for the argument or the identifier reads as 0 here, so callers that must
    // tell the two apart check the length.
    uint8_t arg() const { return length > 0 ? payload[0] : 0; }
    uint8_t id() const { return length > 1 ? payload[1] : 0; }
    // Text of `n` bytes from `from`, cut at the payload's end and at a NUL.
    std::string text(int from) const {
        std::string t;
        for (int i = from; i < length && payload[i]; ++i) t += char(payload[i]);
        return t;
    }
};

// Takes the current request's payload off the queue.
remote_request take_request() {
    remote_request rq;
    const uint16_t code = event_current();
    rq.cls = uint8_t(code >> 8);
    // A slot item carries no payload: its low byte is a slot number, which the code below would
    // take for a byte count.
    if (rq.cls == rq_slot) return rq;
    const int words = queue_current_payload_words();
    const int bytes = code & 0xFF;
    // Bounded both by the announced byte count and by the words present: code 0x7205 with three
    // words gives length 5, with only two words length 4.
    for (int i = 0; i < bytes && i / 2 < words; ++i) {
        const uint16_t w = queue().words[2 + i / 2];
        // The low byte of each word comes first: a first word of 0x4203 gives argument 0x03 and
        // identifier 0x42.
        rq.payload[i] = uint8_t(i % 2 == 0 ? w : w >> 8);
        rq.length = i + 1;
    }
    // Drops whole words, so the padding byte behind an odd-length payload goes too.
    queue_drop(words);
    return rq;
}

void reply(uint8_t status, const uint8_t* data = nullptr, int length = 0) { remote_reply(status, data, length); }

}  // namespace

void remote_reply(uint8_t status, const uint8_t* data, int length) {
    input_queue_state& q = queue();
    // A negative value means no request is open: it was answered already, or the item was an
    // InterCom message.
    if (q.pending_reply < 0) return;
    const uint16_t code = uint16_t((q.pending_reply & item_remote_class_mask) | status);
    // Cleared before the send, so that a second reply to the same request finds nothing to answer.
    q.pending_reply = -1;
    remote_reply_send(code, data, length);
}

void remote_channel_notify(int channel) {
    const uint8_t number = uint8_t(channel);
    driver_call(drv_host, host_op_link_status, &number, 1);
}

namespace {

void message_line_reply() {
    const message_state& m = msg_state();
    // Room for the text, its NUL and the four bytes of the message class; the loop relies on
    // cell_count staying within msg_max_cells. Ten cells make a reply of 15 bytes.
    uint8_t data[msg_max_cells + 1 + 4];
    int n = 0;
    for (int i = 0; i < m.cell_count; ++i) data[n++] = uint8_t(m.cells[i] & 0xFF);
    data[n++] = 0;
    put_u32le(data + n, uint32_t(m.klass));
    n += 4;
    reply(remote_done, data, n);
}

// Runs the command of a class 0x72 or 0x75 request and answers it.
void command_request(int kind, const std::string& text) {
    if (kind == 1) {
        // The peer hears that its request was taken before the system ends.
        reply(remote_done);
    }
    const int r = remote_command(kind, text.c_str());
    // Only kind 2 can report failure; the result of the other kinds is not looked at. For kind 1
    // this call would do nothing, since the reply above used up the identifier.
    reply(kind == 2 && !r ? remote_failed : remote_done);
}

void intercom_request(const remote_request& rq, int sender_bytes, bool with_slot) {
    // The sender block is 6 bytes (address, little-endian port) or 8 with a slot, where byte 6 is
    // the slot and byte 7 is not read. A payload of just that size passes on an empty message,
    // which the dispatcher drops.
    if (rq.length < sender_bytes) return;  // too short to name its sender
    intercom_sender from;
    std::memcpy(from.address, rq.payload, 4);
    from.port = get_u16le(rq.payload + 4);
    from.slot = with_slot ? rq.payload[6] : 0;
    intercom_message_dispatch(rq.payload + sender_bytes, rq.length - sender_bytes, from, with_slot ? from.slot : 0);
}

// Serves one request; returns the light-pass option as it stands after it.
int serve_one(const remote_request& rq, int light_pass) {
    input_queue_state& q = queue();
    const bool peer_request = rq.cls != rq_intercom && rq.cls != rq_intercom_slot;
    if (peer_request) {
        // Set before the length check, so that a request that is too short still gets its failure
        // reply; without an identifier byte it goes out under 0.
        q.pending_reply = rq.id() << 8;
        q.last_heartbeat = ticks_ms();
        // Every class of a peer needs its argument and identifier.
        if (rq.length < 2) {
            reply(remote_failed);
            return light_pass;
        }
    }
    switch (rq.cls) {
        case rq_nop: reply(remote_done); break;
        case rq_event:
            if (rq.arg()) {
                reply(devices_offer_event(rq.arg()) ? remote_done : remote_not_handled);
            } else {
                // Argument 0 offers no event: it removes the debug handler, and class 0x74
                // requests then get remote_no_handler.
                g_remote.debug_handler = nullptr;
                reply(remote_done);
            }
            break;
        case rq_command:
            // Kind 3 only asks whether a script runs and is answered with one byte, 1 or 0; it
            // never reaches remote_command.
            if (rq.arg() == 3) {
                const uint8_t running = services().script.running() ? 1 : 0;
                reply(remote_done, &running, 1);
            } else {
                command_request(rq.arg(), rq.text(2));
            }
            break;
        case rq_ping:
            msg_show_info("remote PING received");
            reply(remote_done);
            break;
        case rq_debug:
            if (!g_remote.debug_handler) {
                reply(remote_no_handler);
            } else if (g_remote.debug_handler(rq.payload, rq.length) == 1) {
                light_pass = 0;
            }
            break;
        case rq_command_ctx: {
            // The context is the four bytes at offsets 2 to 5, hence the minimum of 6. The text
            // starts at 10, so a payload of 6 to 10 bytes runs an empty command.
            if (rq.length < 6) {
                reply(remote_failed);
                break;
            }
            services().screen.remote_context(rq.payload + 2);
            const std::string text = rq.text(10);
            const uint8_t none[4] = {};
            // The context must not outlive the command, so it is set back to zeros on a throw as
            // well, whatever its type, before the throw goes on.
            try {
                command_request(rq.arg(), text);
            } catch (...) {
                services().screen.remote_context(none);
                throw;
            }
            services().screen.remote_context(none);
            break;
        }
        case rq_message: message_line_reply(); break;
        case rq_intercom_slot: intercom_request(rq, 8, true); break;
        case rq_intercom: intercom_request(rq, 6, false); break;
        default:
            // A class this system does not know still gets its one reply.
            reply(remote_no_handler);
            break;
    }
    return light_pass;
}

// Serves one request so that a raise inside it still answers the peer.
int serve_guarded(const remote_request& rq, int light_pass) {
    try {
        light_pass = serve_one(rq, light_pass);
    } catch (const command_abort&) {
        // Does nothing if the request was answered before the raise. The slot is cleared here
        // because the rethrow skips the clearing in the serving loop; the raise then goes on to
        // the next recovery point.
        reply(remote_failed);
        queue().pending_slot = -1;
        throw;
    }
    // Closes the request even when nothing answered it, so that no later reply can go out under
    // its identifier.
    queue().pending_reply = -1;
    return light_pass;
}

}  // namespace

remote_state& remote() { return g_remote; }
void remote_reset() { g_remote = remote_state{}; }

int remote_request_serve(int light_pass) {
    input_queue_state& q = queue();
    g_remote.wait = 0;
    for (;;) {
        remote_request rq = take_request();
        if (rq.cls == rq_slot) {
            // The replies of the request behind go to this peer slot; the
            // slot item itself is not answered.
            q.pending_slot = event_current() & 0xFF;
            if (queue_front_is_remote()) {
                event_take();
                rq = take_request();
            }
        }
        // A slot item with no request behind it serves nothing.
        if (rq.cls != rq_slot) light_pass = serve_guarded(rq, light_pass);
        q.pending_slot = -1;
        if (!queue_front_is_remote()) break;
        // The signed difference stays right when the tick counter wraps: a deadline of 0xFFFFFFF6
        // and a time of 5 give 15, so it has passed. Requests left in the queue stay there. While
        // a wait is pending the loop goes on regardless of the deadline.
        if (int32_t(ticks_ms() - mainloop().pass_deadline) >= 0 && !g_remote.wait) return 0;
        if (light_pass && !g_remote.wait) main_pass_light();
        event_take();
        break_interval_restart();
    }
    if (g_remote.wait) {
        // A flag still set after the wait means that the awaited answer did not come, hence the
        // time-out warning.
        const int r = wait_while_flag(&g_remote.wait, g_remote.wait, 0);
        if (g_remote.wait) msg_show_warning("#win_ictimeout");
        return r;
    }
    return 0;
}

int remote_command(int kind, const char* text) {
    switch (kind) {
        case 0: services().script.stop(); return 1;
        case 1:
            devices_broadcast_event(0);
            system_quit(0);
        case 2: return services().command.execute(text);
        default: return kind - 2;
    }
}

void remote_set_debug_handler(remote_debug_handler h) { g_remote.debug_handler = h; }

intercom_handler intercom_register(intercom_handler h) {
    device_record* d = device_current();
    // A device stores its slot as the complement, so -4 means slot 3. With no current device, or a
    // remote_slot of 0 or more, the slot is 0 and only the default handler can be set.
    const int slot = d && d->remote_slot < 0 ? ~d->remote_slot : 0;
    if (slot >= 1 && slot <= 15) {
        g_remote.slot_handlers[slot] = h;
        g_remote.slot_devices[slot] = d;
    }
    const intercom_handler previous = g_remote.slot_handlers[0];
    // The first handler registered stays the default; later ones do not replace it but get it back
    // as the result.
    if (!g_remote.slot_handlers[0]) g_remote.slot_handlers[0] = h;
    return previous;
}

void intercom_message_dispatch(const uint8_t* message, int length, const intercom_sender& from, int slot) {
    if (length < 1) return;
    // Makes the tables of the device that registered the slot current before its message is
    // handled.
    if (slot >= 1 && slot <= 15 && g_remote.slot_devices[slot]) device_activate_tables(g_remote.slot_devices[slot]);
    const intercom_services& ic = services().intercom;
    auto answer = [&](const uint8_t* data, int n) { ic.send(from, data, n); };
    std::string text;
    for (int i = 1; i < length && message[i]; ++i) text += char(message[i]);
    // A peer's command: its failure is answered to the peer and leaves the
    // script this instance is running alone.
    auto peer_execute = [](const std::string& line) {
        struct peer_scope {
            // Counted by a scope object, so that the count also drops when the command leaves by a
            // throw.
            peer_scope() { ++g_remote.peer_commands; }
            ~peer_scope() { --g_remote.peer_commands; }
        } scope;
        return services().command.execute(line.c_str());
    };
    switch (message[0]) {
        case 0: {
            msg_show_info("InterCom PING received");
            const uint8_t pong = 1;
            answer(&pong, 1);
            break;
        }
        case 1: ic.on_ping_reply(from); break;
        case 2: peer_execute(text); break;
        case 4: {
            // The text runs as the argument of an "e " command: "1+2" becomes "e 1+2". The answer
            // is type 5, a byte that is 0 on success, and the low 32 bits of the result, low byte
            // first.
            const int ok = peer_execute("e " + text);
            uint8_t r[6] = {5, uint8_t(ok ? 0 : 1)};
            put_u32le(r + 2, uint32_t(ic.eval_result()));
            answer(r, 6);
            break;
        }
        case 5: ic.on_evaluate_reply(message, length, from); break;
        case 3:
        case 9: ic.on_done(message, length, from); break;
        case 6:
            // Only an idle instance answers; a busy one stays silent.
            if (!services().script.running() && services().command.guard_depth() == 0) {
                const uint8_t idle = 7;
                answer(&idle, 1);
            }
            break;
        case 7: ic.on_idle_answer(); break;
        case 8: {
            const int ok = peer_execute(text);
            const uint8_t r[2] = {9, uint8_t(ok ? 0 : 1)};
            answer(r, 2);
            break;
        }
        default:
            if (message[0] >= 10) {
                // A slot outside 0 to 15 falls back to the default handler: 200 is served by slot
                // 0.
                const int s = slot >= 0 && slot <= 15 ? slot : 0;
                if (g_remote.slot_handlers[s]) g_remote.slot_handlers[s](message, length, from);
            }
            break;
    }
}

}  // namespace ksx
