// The serial monitor client back-end.
#include "debug/serial_monitor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "debug/debugger_state.h"

namespace ksx {

namespace {

// Result codes that answer() stores in the request. 6 stands both for an exchange that broke down
// and, through the table below, for a status of 0x10, so only the reply length shows whether
// diagnostic items came with it.
enum monitor_result : uint8_t {
    mon_result_done = link_result_done,
    mon_result_exchange = 6,      // the exchange failed; items in the reply
    mon_result_unknown = 26,      // a failure status without its own code
    mon_result_open = 149,        // text in the data area
    mon_result_not_served = link_result_not_served,
};

// Failure statuses (high nibble) and their result codes.
struct status_result {
    // Compared with the high nibble alone; the low nibble of the monitor's status is masked away
    // before the lookup.
    uint8_t status;
    uint8_t result;
};
constexpr status_result status_results[] = {
    {0x10, 6}, {0x20, 25}, {0x30, 23}, {0x40, 24}, {0x50, 29}, {0x60, 30},
};
// Compared as a whole byte in status_poll, before the table is asked: 0x10 there means the target
// stopped, while 0x12 is looked up and gives result 6.
constexpr uint8_t mon_status_stopped = 0x10;
// The bits of the access class's third byte that the monitor takes.
constexpr uint8_t mon_class_byte_mask = 0x8F;

// Lengths of the replies as handed back to the caller. They count from the start of the request
// record, not from its data area; the two *_base values are the fixed part to which the items or
// the terminal bytes are added.
constexpr int reply_bare = 16;
constexpr int reply_text = 200;
constexpr int reply_running = 145;
constexpr int reply_stopped = 150;
constexpr int reply_stop_items = 760;
constexpr int reply_items_base = 162;
constexpr int reply_terminal_base = 152;
constexpr int max_transfer = 4096;
constexpr int terminal_max = 16384;
constexpr int connection_text_max = 1024;

// Time-outs of the exchange (ms).
constexpr int t_first_answer = 100, t_after_ff = 10, t_ack = 500, t_ack_next = 50, t_header = 50, t_data = 10,
              t_drain = 10, t_poll_wait = 50;
// Upper bound of a scaled serial wait, so a large SETUP.TIMEOUT factor cannot stretch a single
// read without end.
constexpr int read_timeout_cap_ms = 3000;
// Whole exchanges tried before giving up. Within one pass the reply alone may be asked for again
// max_reasks times, so at most 11 replies are read per pass.
constexpr int passes = 3;
constexpr int max_reasks = 10;
// Bounds the skipping of unexpected bytes, so a line that never falls silent cannot hold the
// client in a drain loop.
constexpr int drain_max = 300;
constexpr int resync_bytes = 256;
constexpr int reset_pulse_ms = 200, break_pulse_ms = 10;

// serial_monitor_serves answers from this list, whereas serve() switches on the code itself: a new
// code has to be added in both places.
constexpr uint8_t codes_served[] = {
    link_code_system_mode, link_code_status,         link_code_run_options,     link_code_read_memory,
    link_code_write_memory, link_code_monitor_status, link_code_read_stop_registers, link_code_read_registers,
    link_code_write_register, link_code_mode_state,  link_code_single_step,     link_code_go,
    link_code_break,       link_code_data_channel,
};

// --- the line -----------------------------------------------------------------

int scaled(const serial_monitor& m, int ms) {
    // Datagrams ignore the factor and only get a floor of 10 ms. On a serial line a factor of 4
    // makes 50 ms into 200, a factor of 10 makes 500 ms into 5000 and the cap cuts it to 3000; a
    // factor of 0 counts as 1.
    if (m.datagram) return std::max(ms, 10);
    return std::min(ms * std::max(1, m.timeout_factor), read_timeout_cap_ms);
}

// Returns the next byte, or -1 for a closed line, a time-out, an error or a spent deadline alike.
// The time-out applies only when the buffer is empty and has to be refilled; buffered bytes come
// back at once. `received`, when given, counts the bytes, which ask_with_reasks needs to tell a
// broken reply from silence.
int read_byte(serial_monitor& m, int timeout_ms, int* received) {
    if (m.in_pos >= m.in_len) {
        m.in_pos = m.in_len = 0;
        if (m.line < 0) return -1;
        const int wait = m.deadline.left(timeout_ms);
        // No time left in the request. A caller that passed 0 only wants to look, so it still gets
        // its read.
        if (wait == 0 && timeout_ms > 0) return -1;
        const int n = m.datagram ? m.lines.receive(m.line, m.in, int(sizeof m.in), wait)
                                 : m.lines.read(m.line, m.in, int(sizeof m.in), wait);
        if (n <= 0) return -1;
        m.in_len = n;
    }
    if (received) ++*received;
    return m.in[m.in_pos++];
}

// True only when all n bytes went out; a partial write counts as a failure. The serial limit grows
// with the length: at 1200 baud char_timeout is 8, so 256 bytes get 200 + 2048 ms.
bool send_bytes(serial_monitor& m, const uint8_t* b, int n) {
    if (m.line < 0) return false;
    if (m.datagram) return m.lines.send(m.line, b, n) == n;
    return m.lines.write(m.line, b, n, 200 + m.char_timeout * n) == n;
}

// Items are kind and value pairs. A pair that no longer fits is dropped whole, so the list never
// ends in half an item and never exceeds mon_items_max.
void item(serial_monitor& m, uint8_t kind, uint8_t value) {
    if (m.item_bytes + 2 > mon_items_max) return;
    m.items[m.item_bytes++] = kind;
    m.items[m.item_bytes++] = value;
}

// The bytes after an unexpected one, as kind-0 items, until 0x20.
void dump(serial_monitor& m, int* received) {
    // Ends after drain_max bytes, at a full item list, at silence or at the ready byte, which is
    // consumed but not recorded.
    for (int i = 0; i < drain_max && m.item_bytes + 2 <= mon_items_max; ++i) {
        const int b = read_byte(m, scaled(m, t_drain), received);
        if (b < 0 || b == mon_byte_ready) return;
        item(m, mon_item_byte, uint8_t(b));
    }
}

// May be called with no line open. Emptying the buffer matters as much as the close: otherwise
// bytes of the old line would be read as answers on the next one.
void close_line(serial_monitor& m) {
    if (m.line >= 0) m.lines.close(m.line);
    m.line = -1;
    m.in_pos = m.in_len = 0;
}

// --- the exchange ----------------------------------------------------------------

enum step_outcome : int { step_ok = 0, step_retry = 1, step_failure_status = 2, step_transmit = -2 };

// Step 1: gets the monitor's attention and expects its ask byte. One resync byte ahead of the
// answer is skipped with a short further wait. Silence or another byte is noted as an item and
// leads to a new pass; a failed send does not, since exchange() gives up on it.
int wait_ready(serial_monitor& m, int* received) {
    const uint8_t attention[2] = {mon_byte_null, mon_byte_ready};
    if (!send_bytes(m, attention, 2)) return step_transmit;
    int b = read_byte(m, scaled(m, t_first_answer), received);
    if (b == mon_byte_resync) b = read_byte(m, scaled(m, t_after_ff), received);
    if (b < 0) {
        item(m, mon_item_timeout, 0);
        return step_retry;
    }
    if (b != mon_byte_ask) {
        item(m, mon_item_not_ready, uint8_t(b));
        dump(m, received);
        return step_retry;
    }
    return step_ok;
}

// Step 2: frames the packet as length, a zero byte, the packet and a 16-bit check with the high
// byte first, then waits for the acknowledgement. The length travels in one byte and the frame is
// sized for it, so n must not exceed 255.
int send_packet(serial_monitor& m, const uint8_t* pkt, int n, int* received) {
    uint8_t frame[2 + 255 + 2];
    frame[0] = uint8_t(n);
    frame[1] = 0;
    std::memcpy(frame + 2, pkt, size_t(n));
    // The check starts from the length and adds each packet byte: a packet F0 20 gives 2 + 0xF0 +
    // 0x20 = 0x112, sent as 01 12.
    uint16_t check = uint16_t(n);
    for (int i = 0; i < n; ++i) check = uint16_t(check + pkt[i]);
    frame[2 + n] = uint8_t(check >> 8);
    frame[3 + n] = uint8_t(check);
    if (!send_bytes(m, frame, n + 4)) return step_transmit;
    int b = read_byte(m, scaled(m, t_ack), received);
    // One null byte may come before the acknowledgement; it earns a single further wait.
    if (b == mon_byte_null) b = read_byte(m, scaled(m, t_ack_next), received);
    if (b < 0) {
        item(m, mon_item_timeout, 0);
        return step_retry;
    }
    if (b != mon_byte_ready) {
        item(m, mon_item_not_acked, uint8_t(b));
        dump(m, received);
        return step_retry;
    }
    return step_ok;
}

// Asks for the reply and reads it.
int read_reply(serial_monitor& m, uint8_t* reply, int reply_max, int* reply_len, uint8_t* status, int* received,
               bool ask = true) {
    if (ask) {
        const uint8_t q = mon_byte_ask;
        if (!send_bytes(m, &q, 1)) return step_transmit;
    }
    const int len = read_byte(m, scaled(m, t_header), received);
    const int st = len < 0 ? -1 : read_byte(m, scaled(m, t_header), received);
    if (len < 0 || st < 0) {
        item(m, mon_item_timeout, 0);
        return step_retry;
    }
    // The length is one byte, so 255 data bytes at most arrive here. They are read in full even
    // when the caller takes fewer, which keeps the line in step with the reply.
    uint8_t data[256];
    uint16_t check = uint16_t(len + st);
    int got = 0;
    for (; got < len; ++got) {
        const int b = read_byte(m, scaled(m, t_data), received);
        if (b < 0) break;
        data[got] = uint8_t(b);
        check = uint16_t(check + b);
    }
    // A reply cut short makes c1 and c2 -1 without waiting again; the time-out is reported only
    // after the status has been judged.
    const int c1 = got < len ? -1 : read_byte(m, scaled(m, t_header), received);
    const int c2 = c1 < 0 ? -1 : read_byte(m, scaled(m, t_header), received);
    *status = uint8_t(st);
    // Judged before the length and the check, so a failure status counts even if the rest of the
    // reply was damaged. High nibbles 1 to 6 are the ones status_results knows: 0x25 is a failure,
    // 0x05 falls through to the protocol case below.
    if (st >> 4 != 0 && st >> 4 <= 6) {
        item(m, mon_item_failure, uint8_t(st));
        return step_failure_status;
    }
    if (st & 0x0F) {
        item(m, mon_item_protocol, uint8_t(st));
        return step_retry;
    }
    // Writes pass a reply_max of 0, so a reply to a write that carries data is refused here. The
    // test also guards the copy into the caller's buffer.
    if (len > reply_max) {
        item(m, mon_item_too_long, uint8_t(len));
        return step_retry;
    }
    if (c1 < 0 || c2 < 0) {
        item(m, mon_item_timeout, 0);
        return step_retry;
    }
    const uint16_t sent = uint16_t(c1 << 8 | c2);
    if (sent != 0 && sent != check) {
        item(m, mon_item_check, uint8_t(sent));
        return step_retry;
    }
    std::memcpy(reply, data, size_t(len));
    *reply_len = len;
    return step_ok;
}

// What the re-ask loop does after a failed step 3.
int ask_with_reasks(serial_monitor& m, uint8_t* reply, int reply_max, int* reply_len, uint8_t* status, bool ask_first) {
    // Repeats only the asking, not the packet. Success, a failure status and a failed send leave
    // at once.
    for (int reasks = 0;; ++reasks) {
        int received = 0;
        const int s = read_reply(m, reply, reply_max, reply_len, status, &received, ask_first || reasks > 0);
        if (s != step_retry) return s;
        // Nothing at all received means the monitor is not answering, so asking again is pointless
        // and the next pass has to resynchronise first.
        if (received == 0 || reasks >= max_reasks) return step_retry;
        // Drop what is left of the broken reply, up to the monitor's 0x20.
        for (int i = 0; i < drain_max; ++i) {
            const int b = read_byte(m, scaled(m, t_drain), nullptr);
            if (b < 0 || b == mon_byte_ready) break;
        }
    }
}

// With ex_failed the item list already says why; with ex_failure_status the status byte is the
// answer.
enum exchange_outcome : int { ex_ok = 0, ex_failure_status = 1, ex_failed = -1 };

// Runs the three steps for one packet: attention, packet, reply. A failure status ends the passes
// because the monitor did answer; only a broken or missing answer is worth a further pass, and
// that pass sends the whole packet again.
int exchange(serial_monitor& m, const uint8_t* pkt, int n, uint8_t* reply, int reply_max, int* reply_len,
             uint8_t* status) {
    *reply_len = 0;
    *status = 0;
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0) {
            // From the second pass on the monitor may be stuck in the middle of a frame, so a run
            // of resync bytes goes out before the attention bytes.
            uint8_t ff[resync_bytes];
            std::memset(ff, mon_byte_resync, sizeof ff);
            if (!send_bytes(m, ff, int(sizeof ff))) {
                item(m, mon_item_transmit, 0);
                return ex_failed;
            }
        }
        int received = 0;
        int s = wait_ready(m, &received);
        if (s == step_ok) s = send_packet(m, pkt, n, &received);
        if (s == step_ok) s = ask_with_reasks(m, reply, reply_max, reply_len, status, true);
        if (s == step_ok) return ex_ok;
        if (s == step_failure_status) return ex_failure_status;
        if (s == step_transmit) {
            item(m, mon_item_transmit, 0);
            return ex_failed;
        }
    }
    item(m, mon_item_exhausted, 0);
    return ex_failed;
}

// --- replies -------------------------------------------------------------------------

int answer(link_request& r, uint8_t result, int length) {
    // Stores the result and hands the length back, so that every path of a request can end in one
    // return.
    link_set_result(r, result);
    return length;
}

// The items 16 bytes into the data area.
int put_items(serial_monitor& m, link_request& r) {
    link_set_u16(r, link_field::diag_length, uint16_t(m.item_bytes));
    std::memcpy(r.bytes + link_field::diag_items, m.items, size_t(m.item_bytes));
    return reply_items_base + m.item_bytes;
}

// The reply for ex_failed: result 6 with the recorded items, at least reply_items_base long even
// when there are none.
int answer_failed(serial_monitor& m, link_request& r) {
    const int length = put_items(m, r);
    return answer(r, mon_result_exchange, length);
}

// One packet: header (command, class, width, address, count, check) and
// the data bytes; go, step and status without data are the command byte
// alone. `count` is the header's count: the bytes asked for by a read, the
// bytes carried by a write.
int build_packet(uint8_t* pkt, uint8_t command, uint8_t class_byte, uint8_t width, uint32_t address, int count,
                 const uint8_t* data, int data_bytes) {
    // Bytes 0 to 7 must be in place before the check in byte 8 is formed. The count has one byte,
    // which the 240-byte pieces fit; `data` is not touched when data_bytes is 0.
    pkt[0] = command;
    pkt[1] = class_byte;
    pkt[2] = width;
    put_u32be(pkt + 3, address);
    pkt[7] = uint8_t(count);
    pkt[8] = monitor_header_check(pkt, mon_header_size + data_bytes);
    if (data_bytes) std::memcpy(pkt + mon_header_size, data, size_t(data_bytes));
    return mon_header_size + data_bytes;
}

// Reads (commands 1, 3) or writes (2, 4) in pieces of at most 240 bytes.
int block_request(serial_monitor& m, link_request& r, uint8_t command, bool reading) {
    // More than 4096 bytes is refused before anything is sent; a length of 0 is answered as done
    // without traffic. 500 bytes go as 240, 240 and 20, each piece a full exchange at its own
    // address. A failure ends the request, but the pieces before it have already been transferred.
    const uint32_t len = link_length(r);
    if (len > max_transfer) return answer(r, mon_result_not_served, reply_bare);
    const bool memory = command == mon_read_memory || command == mon_write_memory;
    // Takes bits 16 to 23 of the access class and drops the bits outside the mask: 0x00F50000
    // gives 0xF5 & 0x8F = 0x85. Register transfers send class and width as 0.
    const uint8_t class_byte = memory ? uint8_t((link_access_class(r) >> 16) & mon_class_byte_mask) : 0;
    const uint8_t width = memory ? uint8_t(link_width(r)) : 0;
    uint8_t* data = link_data(r);
    uint32_t off = 0;
    while (off < len) {
        const int piece = int(std::min<uint32_t>(mon_max_data, len - off));
        uint8_t pkt[mon_header_size + mon_max_data];
        const int sent = build_packet(pkt, command, class_byte, width, link_address(r) + off, piece, data + off,
                                      reading ? 0 : piece);
        uint8_t reply[256];
        int reply_len = 0;
        uint8_t status = 0;
        const int e = exchange(m, pkt, sent, reply, reading ? piece : 0, &reply_len, &status);
        if (e == ex_failed) return answer_failed(m, r);
        if (e == ex_failure_status) return answer(r, monitor_status_result(status), reply_bare);
        if (reading) {
            // A read must bring exactly the bytes asked for. A shorter reply is sound as a frame
            // but useless here, so it gives result 6 without items.
            if (reply_len != piece) return answer(r, mon_result_exchange, reply_bare);
            std::memcpy(data + off, reply, size_t(piece));
        }
        off += uint32_t(piece);
    }
    return answer(r, mon_result_done, reading ? int(link_field::data + len) : reply_bare);
}

// Go and step. The low byte of parameter 1 says how many data bytes accompany the command, cut to
// 240; with 0 the packet is the command byte alone, without a header. Data in the monitor's reply
// is accepted and dropped.
int run_request(serial_monitor& m, link_request& r, uint8_t command) {
    const int count = int(link_param(r, 1) & 0xFF);
    const int n = std::min(count, mon_max_data);
    uint8_t pkt[mon_header_size + mon_max_data];
    pkt[0] = command;
    const int len = n > 0 ? build_packet(pkt, command, 0, 0, 0, n, link_data(r), n) : 1;
    uint8_t reply[256];
    int reply_len = 0;
    uint8_t status = 0;
    const int e = exchange(m, pkt, len, reply, int(sizeof reply), &reply_len, &status);
    if (e == ex_failed) return answer_failed(m, r);
    if (e == ex_failure_status) return answer(r, monitor_status_result(status), reply_bare);
    return answer(r, mon_result_done, reply_bare);
}

// Only shows that the monitor answers: neither its status nor its data is copied into the request.
int status_command(serial_monitor& m, link_request& r) {
    const uint8_t pkt = mon_status;
    uint8_t reply[256];
    int reply_len = 0;
    uint8_t status = 0;
    const int e = exchange(m, &pkt, 1, reply, int(sizeof reply), &reply_len, &status);
    if (e == ex_failed) return answer_failed(m, r);
    if (e == ex_failure_status) return answer(r, monitor_status_result(status), reply_bare);
    return answer(r, mon_result_done, reply_bare);
}

// Sends nothing while the target runs: it looks for a byte the monitor sends of its own accord.
// Silence or a null byte means running. A ready byte means there is something to report, and the
// reply is then asked for as in step 3 of an exchange.
int status_poll(serial_monitor& m, link_request& r) {
    uint8_t* data = link_data(r);
    // With the option set the poll waits up to the scaled 50 ms for that byte; without it, it
    // takes only what has already arrived.
    const int b = read_byte(m, link_request_option(r) ? scaled(m, t_poll_wait) : 0, nullptr);
    if (b < 0 || b == mon_byte_null) {
        data[0] = 1;
        return answer(r, mon_result_done, reply_running);
    }
    uint8_t reply[256];
    int reply_len = 0;
    uint8_t status = 0;
    int s;
    if (b == mon_byte_ready) {
        s = ask_with_reasks(m, reply, int(sizeof reply), &reply_len, &status, true);
    } else {
        // Another byte first: the re-ask rules as for a broken reply.
        item(m, mon_item_not_ready, uint8_t(b));
        dump(m, nullptr);
        s = ask_with_reasks(m, reply, int(sizeof reply), &reply_len, &status, true);
    }
    // data[0] tells the two states apart: 1 running, 0 no longer running.
    data[0] = data[1] = data[4] = data[5] = 0;
    const bool answered = s == step_ok || s == step_failure_status;
    // The stop status 0x10 arrives as step_failure_status because its high nibble is 1; here it is
    // the good answer. The failure item recorded for it is not passed on.
    if (answered && status == mon_status_stopped) return answer(r, mon_result_done, reply_stopped);
    if (!answered) item(m, mon_item_exhausted, 0);
    // Status 0 and a failed exchange count as 26. A full item list is
    // longer than the stopped reply: the reply grows to hold it.
    const uint8_t result = answered ? monitor_status_result(status) : uint8_t(mon_result_unknown);
    // The items end beyond 760 once they take more than 598 bytes, since 162 + 598 = 760.
    return answer(r, result, std::max(reply_stop_items, put_items(m, r)));
}

// Passes terminal bytes between the request and the line without any framing. With the option set
// nothing is transferred and the request is simply answered as done.
int terminal_transfer(serial_monitor& m, link_request& r) {
    if (link_request_option(r) != 0) return answer(r, mon_result_done, reply_bare);
    const int count = int(link_param(r, 2) & 0xFFFF);
    if (count > terminal_max) return answer(r, mon_result_not_served, reply_bare);
    uint8_t* data = link_data(r);
    // At most one byte is sent per request. It sits in data[0] and must go out before the reply
    // header overwrites that place.
    if (link_param(r, 1) & 0xFF) send_bytes(m, data, 1);
    int got = 0;
    while (got < count) {
        // Time-out 0: takes what is there and never waits, so fewer bytes than asked for, or none,
        // is a normal result.
        const int b = read_byte(m, 0, nullptr);
        if (b < 0) break;
        data[8 + got++] = uint8_t(b);
    }
    // Header of 8 bytes ahead of the received ones, with the count low byte first: 300 bytes give
    // 0x2C in data[4] and 0x01 in data[5].
    data[0] = 1;
    data[1] = data[2] = data[3] = 0;
    data[4] = uint8_t(got);
    data[5] = uint8_t(got >> 8);
    data[6] = data[7] = 0;
    return answer(r, mon_result_done, reply_terminal_base + got);
}

// --- modem lines ----------------------------------------------------------------------

// Asserts (or releases) the function of a configuration byte on its lines.
void line_function(serial_monitor& m, uint8_t config, bool asserted) {
    // Datagram links have no modem lines, and a configuration of 0 names none.
    if (m.datagram || m.line < 0 || !config) return;
    // The line is on when asserted and active high agree: asserting an active-low function
    // switches the line off, releasing it switches the line on.
    const bool level = asserted == bool(config & mon_line_active_high);
    int mask = 0;
    // A line under hardware handshake belongs to the port driver and is left alone, even if the
    // configuration names it.
    if ((config & mon_line_rts) && !m.rts_handshake) mask |= line_modem_rts;
    if ((config & mon_line_dtr) && !m.dtr_handshake) mask |= line_modem_dtr;
    if (mask) m.lines.modem_set(m.line, mask, level ? mask : 0);
}

void sleep_ms(serial_monitor& m, int ms) {
    // Without a debugger attached there is no wait, and a pulse then has no defined width.
    if (m.debugger) m.debugger->services.sleep_ms(ms);
}

// Leaves the function released, the same level lines_inactive sets at open.
void pulse(serial_monitor& m, uint8_t config, int ms) {
    line_function(m, config, true);
    sleep_ms(m, ms);  // the service sleeps ms + 1
    line_function(m, config, false);
}

// The inactive levels at open: the reset line, then the break line (which
// decides when both name the same line); lines named by neither are off.
void lines_inactive(serial_monitor& m) {
    // Only lines that neither configuration names are switched off here; the named ones need the
    // level that is inactive for their polarity, which line_function works out.
    const uint8_t named = uint8_t((m.reset_config | m.break_config) & (mon_line_rts | mon_line_dtr));
    int off = 0;
    if (!(named & mon_line_rts) && !m.rts_handshake) off |= line_modem_rts;
    if (!(named & mon_line_dtr) && !m.dtr_handshake) off |= line_modem_dtr;
    if (off && m.line >= 0 && !m.datagram) m.lines.modem_set(m.line, off, 0);
    line_function(m, m.reset_config, false);
    line_function(m, m.break_config, false);
}

// --- open ---------------------------------------------------------------------------

bool word_nocase(const std::string& a, const char* b) {
    // Only `a` is raised to upper case, so `b` has to be given in capitals.
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// "dtr=on" / "rts=hs" ...: whether the settings text leaves the line
// enabled (it is then put under hardware handshake); later words win.
bool line_enabled(const std::string& text, const char* key) {
    bool on = false;
    size_t p = 0;
    const size_t klen = std::strlen(key);
    while ((p = text.find('=', p)) != std::string::npos) {
        // The key must stand directly before the '=' and begin the text or follow a blank:
        // "xdtr=on" and "dtr =on" do not match DTR.
        if (p >= klen && (p == klen || text[p - klen - 1] == ' ' || text[p - klen - 1] == '\t') &&
            word_nocase(text.substr(p - klen, klen), key)) {
            // Two characters decide: "on" and "hs" enable the line, "off" is seen as "of" and
            // disables it.
            const std::string v = text.substr(p + 1, 2);
            on = word_nocase(v, "ON") || word_nocase(v, "HS");
        }
        ++p;
    }
    return on;
}

// Returns an empty string on success, otherwise the error text. The first word selects the link:
// NET with host and optional port opens a datagram link, another word is the name of a serial port
// and the rest its settings.
std::string open_line(serial_monitor& m, const std::string& connection) {
    size_t p = 0;
    while (p < connection.size() && connection[p] != ' ' && connection[p] != '\t') ++p;
    const std::string word = connection.substr(0, p);
    while (p < connection.size() && (connection[p] == ' ' || connection[p] == '\t')) ++p;
    const std::string rest = connection.substr(p);
    // The old line goes first, so a failed open leaves no line at all rather than the previous
    // one.
    close_line(m);
    std::string error;
    if (word_nocase(word, "NET")) {
        std::string host = rest.substr(0, rest.find_first_of(" \t"));
        int port = mon_default_port;
        const size_t colon = host.find(':');
        if (colon != std::string::npos) {
            port = 0;
            for (size_t i = colon + 1; i < host.size(); ++i) {
                // The range test comes before the multiplication, so a long row of digits cannot
                // overflow the int.
                if (host[i] < '0' || host[i] > '9' || port > 65535) return "cannot bind socket";
                port = port * 10 + (host[i] - '0');
            }
            host.resize(colon);
        }
        m.line = m.lines.open_datagram(host.c_str(), port, 6000, &error);
        if (m.line < 0) return error;
        m.datagram = true;
        return "";
    }
    m.datagram = false;
    // Settled before the control text is built: the defaults stand ahead of the user's words and
    // the handshake words after them, so each later setting overrides the earlier one.
    m.dtr_handshake = line_enabled(rest, "DTR");
    m.rts_handshake = line_enabled(rest, "RTS");
    // The modem lines are ours (reset and break), unless handed to the
    // handshake above.
    const std::string control = "baud=9600 parity=N data=8 stop=1 dtr=off rts=off " + rest +
                                (m.dtr_handshake ? " dtr=hs" : "") + (m.rts_handshake ? " rts=hs" : "");
    int baud = 0;
    m.line = m.lines.open(word.c_str(), control.c_str(), &baud, &error);
    if (m.line < 0) return error.empty() ? "Cannot open communication port" : error;
    // Milliseconds per character of ten bits (start, 8 data, stop): 9600 baud gives 1, 1200 gives
    // 8, 300 gives 33. An unknown rate counts as 1.
    m.char_timeout = baud > 0 ? std::max(1, 10000 / baud) : 1;
    lines_inactive(m);
    return "";
}

int mode_request(serial_monitor& m, link_request& r) {
    // Option 0 closes the link; another value opens it with the connection text from the data
    // area.
    if (link_request_option(r) == 0) {
        close_line(m);
        return answer(r, mon_result_done, reply_bare);
    }
    // Byte 0 configures the reset line, byte 1 the break line. Both must be set before open_line,
    // which puts the lines at their inactive levels from them.
    m.reset_config = uint8_t(link_param(r, 1));
    m.break_config = uint8_t(link_param(r, 1) >> 8);
    const char* text = reinterpret_cast<const char*>(link_data(r));
    // The text need not be terminated: it is read up to 1024 characters. It is copied out here,
    // before an error text may overwrite the same data area.
    const std::string error = open_line(m, std::string(text, strnlen(text, connection_text_max)));
    if (!error.empty()) {
        // Cleared first and filled to one byte less than its size, so the error text always ends
        // in a zero.
        std::memset(link_data(r), 0, reply_text - link_field::data);
        std::memcpy(link_data(r), error.data(), std::min<size_t>(error.size(), reply_text - link_field::data - 1));
        return answer(r, mon_result_open, reply_text);
    }
    // Only once the line is open and idle, so that the pulse starts from the inactive level.
    if (m.reset_config) pulse(m, m.reset_config, reset_pulse_ms);
    return answer(r, mon_result_done, reply_bare);
}

// Pulses the break line where one is configured on a serial link; otherwise a null byte asks the
// monitor to break. Neither waits for the stop, which a later status_poll finds.
int break_request(serial_monitor& m, link_request& r) {
    if (m.break_config && !m.datagram) {
        pulse(m, m.break_config, break_pulse_ms);
        return answer(r, mon_result_done, reply_bare);
    }
    const uint8_t b = mon_byte_null;
    return answer(r, send_bytes(m, &b, 1) ? mon_result_done : mon_result_exchange, reply_bare);
}

int serve(serial_monitor& m, link_request& r) {
    // The items describe one request only; leftovers would appear in the next failure reply.
    m.item_bytes = 0;
    switch (link_request_code(r)) {
        case link_code_system_mode: return mode_request(m, r);
        case link_code_status: return status_poll(m, r);
        // Answered as done without any traffic on the line.
        case link_code_run_options:
        case link_code_monitor_status: return answer(r, mon_result_done, reply_bare);
        case link_code_read_memory: return block_request(m, r, mon_read_memory, true);
        case link_code_write_memory: return block_request(m, r, mon_write_memory, false);
        case link_code_read_stop_registers:
        case link_code_read_registers: return block_request(m, r, mon_read_registers, true);
        case link_code_write_register: return block_request(m, r, mon_write_registers, false);
        case link_code_mode_state: return status_command(m, r);
        case link_code_single_step: return run_request(m, r, mon_step);
        case link_code_go: return run_request(m, r, mon_go);
        case link_code_break: return break_request(m, r);
        case link_code_data_channel: return terminal_transfer(m, r);
        default: return answer(r, mon_result_not_served, reply_bare);
    }
}

}  // namespace

// Low byte of the total packet length plus header bytes 0 to 7; the check byte itself is left out.
// Bytes 01 00 04 00 00 10 00 20 with a total of 9 give 0x3E.
uint8_t monitor_header_check(const uint8_t* header, int total_length) {
    unsigned sum = unsigned(total_length);
    for (int i = 0; i < 8; ++i) sum += header[i];
    return uint8_t(sum);
}

// 0x35 is found as 0x30 and gives 23; 0x00 and 0x70 are not in the table and give 26.
uint8_t monitor_status_result(uint8_t status) {
    for (const auto& s : status_results)
        if ((status & 0xF0) == s.status) return s.result;
    return mon_result_unknown;
}

// Back to the defaults, keeping only the debugger and the line services. The line must be closed
// first, because the assignment would lose its handle.
void serial_monitor_reset(serial_monitor& m) {
    close_line(m);
    debugger_state* d = m.debugger;
    const host_line_services lines = m.lines;
    m = serial_monitor{};
    m.debugger = d;
    m.lines = lines;
}

// Needs no back-end state, so the answer is the same whether or not a line is open.
bool serial_monitor_serves(void*, uint8_t code) {
    return std::find(std::begin(codes_served), std::end(codes_served), code) != std::end(codes_served);
}

// Entry for each request; `backend` must point to a serial_monitor. The deadline started here is
// shared by all passes, re-asks and pieces of the request through read_byte, and it is stopped
// again before the length is returned.
int serial_monitor_request(void* backend, link_request& r, request_length_word, uint32_t) {
    serial_monitor& m = *static_cast<serial_monitor*>(backend);
    // SETUP.TIMEOUT as it stands now.
    if (m.debugger) m.timeout_factor = int(m.debugger->setup.timeout_factor);
    // However the monitor answers, one request ends within its limit.
    m.deadline.start(peer_request_limit_ms * std::max(1, m.timeout_factor));
    const int length = serve(m, r);
    m.deadline.stop();
    return length;
}

}  // namespace ksx
