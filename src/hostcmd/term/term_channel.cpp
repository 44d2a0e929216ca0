// Terminal channels and the service loop.
//
// Every terminal moves bytes between target and host over one channel,
// chosen by its transport flags and method word in this order: the probe's
// data channel, a host serial port, a simulator model port, a virtual I/O
// peer, system-call stops, otherwise two mailboxes in target memory:
//
//   offset 0     1 byte   0 empty; single methods: the character;
//                         buffered methods: the number of data bytes
//   offset 1     3 bytes  not used
//   offset 4     data     up to 255 bytes (receive) or 252 (send)
//
// The target fills the receive mailbox (data first, then byte 0) and waits
// until the host clears byte 0; the host fills the send mailbox only while
// its byte 0 is 0 and the target empties it by writing 0.
#include <algorithm>
#include <cstring>

#include "core/message.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/term/term.h"
#include "screen/screen_update.h"

namespace ksx {

namespace {

// Register-file words of a system-call stop.
enum syscall_word : int {
    // Word numbers for register_word and set_register_word. At a system-call stop, word 10 selects
    // the call, word 4 holds the address of the target's buffer and word 5 the length of a write.
    // Word 89 supplies the access class that goes into address_value.mode.
    rw_stop_flags = 50,
    rw_gpr4 = 4,
    rw_gpr5 = 5,
    rw_gpr10 = 10,
    rw_data_class = 89,
};
// This bit in word 50 says that a system call is waiting. It is cleared once the call is taken, so
// a later pass over the same stop does not serve it twice.
constexpr uint32_t syscall_marker = 0x40000;
enum syscall_call : uint32_t { sc_write = 22, sc_read = 23 };
// A write call with a larger length is passed over with its marker still set, so it does not count
// as served.
constexpr int syscall_write_max = 256;

// --- default services: no target behind the terminals -------------------------------

int no_read_u8(void*, const address_value&, uint32_t*) { return -1; }
int no_write_u8(void*, const address_value&, uint32_t) { return -1; }
int no_read_block(void*, const address_value&, uint8_t*, uint32_t) { return -1; }
int no_write_block(void*, const address_value&, const uint8_t*, uint32_t) { return -1; }
void no_report(void*) {}
uint32_t no_flags(void*) { return 0; }
bool answer_false(void*) { return false; }
void keep_class(void*, address_value&) {}
std::string plain_address(void*, const address_value& a) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%X", a.offset);
    return text;
}
bool answer_true(void*) { return true; }
int64_t no_runtime(void*) { return 0; }
uint32_t no_pc(void*) { return 0; }
void no_restart(void*) {}
uint32_t no_register(void*, int) { return 0; }
void no_set_register(void*, int, uint32_t) {}
int no_channel_open(void*, const term_record&, int) { return -1; }
int no_channel_transfer(void*, const term_record&, const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t*) {
    return -1;
}
// An empty reply is shorter than the two length bytes channel_transfer needs, so without a driver
// a serial transfer ends as -1.
std::vector<uint8_t> no_serial(void*, const std::vector<uint8_t>&) { return {}; }
void no_sim_send(void*, uint32_t, int) {}

// Microsecond deadlines: the tick clock may stand still while work runs.
struct deadline {
    uint32_t start = time_us();
    uint32_t limit_us;
    // The product is 32 bits wide, so a limit above 4294967 ms would wrap. The longest one used
    // here is 1000 ms.
    explicit deadline(uint32_t ms) : limit_us(ms * 1000) {}
    // Unsigned subtraction stays right when the counter wraps: a start of 0xFFFFFFF0 and a present
    // time of 0x10 give 32 us. A limit of 0 has passed at the first check, which term_poll uses to
    // run exactly one round.
    bool passed() const { return time_us() - start >= limit_us; }
};

// Works on a copy, so the terminal's own address stays as it was opened. plus is 0 for the state
// byte and 4 for the data; the run-time class bit is added here so that reads and writes of E
// methods both carry it.
address_value mailbox(const term_record& t, const address_value& a, uint32_t plus) {
    address_value m = a;
    m.offset += plus;
    if (t.method & tmb_runtime) m.mode |= term_runtime_class;
    return m;
}

bool buffered(const term_record& t) { return t.method & tmb_buffered; }

void report(term_state& s) { s.services.report_error(s.services.context); }

// One transfer of the probe channel or the serial port: sends n bytes,
// receives up to max; the bytes received or -1.
int channel_transfer(term_state& s, term_record& t, const uint8_t* data, int n, uint8_t* in, int max) {
    max = std::min(max, term_transfer_max);
    if (t.via_serial) {
        const std::vector<uint8_t> r =
            s.services.serial_request(s.services.context, term_com_transfer_packet(t.channel_handle, t.method, data, n, max));
        // Too short to hold even the length field: this is the failure case. A reply that has a
        // length but no complete header counts as a successful transfer of nothing, with no room
        // to send.
        if (r.size() < 2) return -1;
        // The length is little-endian and counts what follows its own two bytes: four header
        // bytes, then the data. A length of 7 therefore means 3 data bytes, starting at index 6 of
        // a 9-byte reply.
        const int length = r[0] | (r[1] << 8);
        if (length < 4 || r.size() < 6) {
            t.channel_free = 0;
            return 0;
        }
        t.channel_free = r[4] | (r[5] << 8);
        // The stated length, the bytes really present and the caller's room each limit the copy,
        // so a length larger than the reply cannot read past its end.
        const int got = std::min({length - 4, int(r.size()) - 6, max});
        if (in && got > 0) std::memcpy(in, r.data() + 6, size_t(got));
        return std::max(got, 0);
    }
    uint32_t free = 0;
    const int got = s.services.channel_transfer(s.services.context, t, data, uint32_t(n), in, uint32_t(max), &free);
    if (got < 0) return -1;
    // Taken over only after a good transfer. After a failure the old count stays, which is why
    // term_send sets it to 0 before it calls.
    t.channel_free = free;
    return std::min(got, max);
}

// Both tests are needed: word 10 is an ordinary register and says something about a call only
// while the marker is set.
bool syscall_stop_in(term_state& s, uint32_t call) {
    void* c = s.services.context;
    return (s.services.register_word(c, rw_stop_flags) & syscall_marker) && s.services.register_word(c, rw_gpr10) == call;
}

void clear_syscall_marker(term_state& s) {
    void* c = s.services.context;
    // Read, change, write back: the other stop flags in the word must survive.
    s.services.set_register_word(c, rw_stop_flags, s.services.register_word(c, rw_stop_flags) & ~syscall_marker);
}

// The next bytes of the input file: bytes in RAW and HEX mode, else lines
// with one CR as their end.
int read_input_file(term_record& t, uint8_t* out, int max, std::string& pending) {
    // Raw bytes go straight to the caller's buffer; pending is used for the line modes only.
    if (t.mode == tdm_raw || t.mode == tdm_hex) {
        const int got = file_read(t.input_file, out, size_t(max));
        return got;
    }
    // A new line is read only when the previous one has been handed out completely. The rest lives
    // in the terminal's input_line between calls, so with room for one byte the line "AB" leaves
    // as A, B and CR over three calls.
    if (pending.empty()) {
        char line[term_transfer_max + 1];
        const int r = file_read_line(t.input_file, line, term_transfer_max);
        if (r < 0) return -1;
        if (r == 0) return 0;
        // r is compared with the text length because a count larger than the text means that more
        // than the text was consumed. An empty line with r = 1 thus still yields a lone CR.
        const bool ended = r > int(std::strlen(line)) || r == term_transfer_max + 1;
        pending.assign(line);
        // The CR is held back only for a piece of exactly term_transfer_max characters with no
        // sign of a line end; it is treated as the first part of a longer line.
        if (ended || r != term_transfer_max) pending += '\r';
    }
    const int n = std::min(max, int(pending.size()));
    std::memcpy(out, pending.data(), size_t(n));
    pending.erase(0, size_t(n));
    return n;
}

void close_input_file(term_record& t) {
    if (t.input_file && t.input_file != file_none) file_close(t.input_file);
    // term_poll takes its input-file branch while this pointer is set, so clearing it lets the
    // input pipe have its turn.
    t.input_file = nullptr;
}

// RAW and HEX log the bytes unchanged. The other modes log lines: LF is dropped and CR ends the
// line, so "Hi", CR, LF writes one line "Hi". Text without a CR waits in log_pending, so a line
// may arrive over several calls.
void log_write(term_record& t, const uint8_t* bytes, int n) {
    if (!t.log_file || t.log_file == file_none) return;
    int r = 0;
    if (t.mode == tdm_raw || t.mode == tdm_hex) {
        r = file_write(t.log_file, bytes, size_t(n));
    } else {
        for (int i = 0; i < n && r >= 0; ++i) {
            if (bytes[i] == 10) continue;
            if (bytes[i] == 13) {
                r = file_write_line(t.log_file, t.log_pending.c_str());
                t.log_pending.clear();
            } else {
                t.log_pending += char(bytes[i]);
            }
        }
    }
    // A failed log is closed and detached, so the error is shown once and the terminal goes on
    // without a log.
    if (r < 0) {
        file_show_error();
        file_close(t.log_file);
        t.log_file = nullptr;
    }
}

}  // namespace

// The initialisers are matched by position with the members of term_services. Several neighbours
// have the same function type, so a wrong order may compile without complaint: a new member must
// be added at the same place in both. The defaults report a stopped, little-endian target whose
// memory accesses fail.
const term_services term_default_services{
    nullptr,       no_read_u8,   no_write_u8,      no_read_block,  no_write_block,      no_report,
    no_flags,      answer_false, answer_false,    keep_class,       plain_address,  answer_true,         answer_false,
    no_runtime,    answer_true,  no_pc,            no_restart,     no_register,         no_set_register,
    no_channel_open, no_channel_transfer, no_serial, no_sim_send,
};

std::vector<uint8_t> term_com_open_packet(const term_serial& serial, int mode, int handle) {
    const std::string name = serial.device.substr(0, 31);
    // Counts the bytes after the length field: 12 fixed bytes, the name and its closing zero.
    // "COM1" gives 17, in a packet of 19 bytes.
    const size_t length = name.size() + 13;
    std::vector<uint8_t> p;
    p.push_back(uint8_t(length & 0xFF));
    p.push_back(uint8_t(length >> 8));
    p.push_back(0);   // driver 0
    p.push_back(17);  // serial ports
    p.push_back(uint8_t(mode));
    p.push_back(uint8_t(handle));
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(serial.baud >> (8 * i)));
    p.push_back(serial.data_bits);
    // The packet has the stop bits before the parity, unlike the order of the members in
    // term_serial.
    p.push_back(serial.stop_bits);
    p.push_back(serial.parity);
    p.push_back(serial.handshake);
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
    return p;
}

std::vector<uint8_t> term_com_transfer_packet(int handle, uint32_t method, const uint8_t* data, int n, int max) {
    // 12 is the header after the length field: driver, operation, sub-function, handle, four
    // method bytes, the send count and the receive limit. Three data bytes give a length of 15 and
    // a packet of 17 bytes.
    const size_t length = size_t(n) + 12;
    std::vector<uint8_t> p;
    p.push_back(uint8_t(length & 0xFF));
    p.push_back(uint8_t(length >> 8));
    p.push_back(0);
    p.push_back(17);
    p.push_back(0);  // sub-function: transfer
    p.push_back(uint8_t(handle));
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(method >> (8 * i)));
    p.push_back(uint8_t(n & 0xFF));
    p.push_back(uint8_t(n >> 8));
    const int m = std::min(max, term_transfer_max);
    p.push_back(uint8_t(m & 0xFF));
    p.push_back(uint8_t(m >> 8));
    if (n > 0) p.insert(p.end(), data, data + n);
    return p;
}

// Tells how many bytes term_send can take now: 0 means try again later, -1 that the channel
// failed. Callers ask this first and pass no more than the answer, since several branches of
// term_send take just the first byte or cut the rest off.
int term_send_capacity(term_state& s, term_record& t) {
    // While line input is active the bytes go to the line and not to the channel, so the room left
    // in the line counts.
    if (t.line_active) return t.line_max - t.line_pos;
    void* c = s.services.context;
    if (t.via_probe || t.via_serial) {
        // The free count is remembered from the last transfer. When it is 0, an empty transfer
        // fetches a new one; its receive limit of 0 leaves incoming data for term_receive.
        if (t.channel_free == 0) {
            uint8_t in[term_transfer_max];
            const int got = channel_transfer(s, t, nullptr, 0, in, 0);
            if (got < 0) return -1;
        }
        return int(std::min<uint32_t>(t.channel_free, 256));
    }
    // sim_in is a one-place slot with -1 for empty. The simulator methods keep a character in it,
    // the virtual I/O methods a byte count.
    if (t.via_sim) return t.sim_in == -1 ? 1 : 0;
    if (t.via_virtio) return t.sim_in == -1 ? 256 : 0;
    if (t.via_syscall) return s.services.target_stopped(c) && syscall_stop_in(s, sc_read) ? 1 : 0;
    uint32_t byte0 = 0;
    if (s.services.read_u8(c, mailbox(t, t.send, 0), &byte0) != 1) {
        report(s);
        return -1;
    }
    // The target has not yet taken the previous transfer; writing now would overwrite it.
    if (byte0 != 0) return 0;
    return buffered(t) ? term_send_mailbox_max : 1;
}

int term_send(term_state& s, term_record& t, const uint8_t* bytes, int n) {
    if (n <= 0) return 1;
    // Comes before the local echo, so characters for line input are not echoed by the branch
    // below.
    if (t.line_active) return term_line_input(s, t, bytes, n);
    if (t.local_echo) term_display_write(t, bytes, n);
    void* c = s.services.context;
    if (t.via_probe || t.via_serial) {
        // Forget the old count first: if the transfer fails, term_send_capacity has to ask again
        // instead of relying on outdated room.
        t.channel_free = 0;
        uint8_t in[term_transfer_max];
        const int got = channel_transfer(s, t, bytes, n, in, 0);
        return got < 0 ? -1 : 1;
    }
    if (t.via_sim) {
        t.sim_in = bytes[0];
        s.services.sim_send(c, t.send.offset, bytes[0]);
        return 1;
    }
    if (t.via_virtio) {
        n = std::min(n, 256);
        if (t.io.size() < size_t(n)) t.io.resize(size_t(n));
        // term_poll reads its input straight into io and passes that pointer on, in which case the
        // data is already in place. io has to stay untouched until term_virtio_get collects it;
        // the occupied sim_in slot makes the capacity 0 until then.
        if (bytes != t.io.data()) std::memmove(t.io.data(), bytes, size_t(n));
        t.sim_in = n;
        return 1;
    }
    if (t.via_syscall) {
        address_value a{};
        a.offset = s.services.register_word(c, rw_gpr4);
        a.mode = s.services.register_word(c, rw_data_class);
        if (s.services.write_u8(c, a, bytes[0]) != 1) {
            report(s);
            return -1;
        }
        // The marker goes only after the character is stored, so a failed write leaves the read
        // call waiting. It must also be gone before the target runs again.
        clear_syscall_marker(s);
        if (t.restart) s.services.restart(c);
        return 1;
    }
    if (buffered(t)) {
        n = std::min(n, term_send_mailbox_max);
        // The data goes first and the count in byte 0 last. A running target polls byte 0, so the
        // reverse order could let it read data that has not arrived.
        if (s.services.write_block(c, mailbox(t, t.send, 4), bytes, uint32_t(n)) != 1 ||
            s.services.write_u8(c, mailbox(t, t.send, 0), uint32_t(n)) != 1) {
            report(s);
            return -1;
        }
    } else if (s.services.write_u8(c, mailbox(t, t.send, 0), bytes[0]) != 1) {
        report(s);
        return -1;
    }
    // restart is the flag left by the last term_stop_service call; without it the target stays
    // stopped after the transfer.
    if ((t.method & tmb_stop_c) && t.restart) s.services.restart(c);
    return 1;
}

int term_receive(term_state& s, term_record& t, uint8_t* buffer, int max) {
    void* c = s.services.context;
    if (t.via_probe || t.via_serial) {
        // A failed transfer is returned as 0 here, so a caller cannot tell it from a quiet
        // channel.
        const int got = channel_transfer(s, t, nullptr, 0, buffer, std::min(max, int(t.buffer_size)));
        return std::max(got, 0);
    }
    if (t.via_sim) {
        if (t.sim_out < 0 || max < 1) return 0;
        buffer[0] = uint8_t(t.sim_out);
        // Emptying the slot is what lets the next term_sim_put succeed.
        t.sim_out = -1;
        return 1;
    }
    if (t.via_virtio) {
        if (t.sim_out < 0) return 0;
        const int n = std::min({t.sim_out, max, int(t.vio.size())});
        std::memcpy(buffer, t.vio.data(), size_t(n));
        t.sim_out = -1;
        return n;
    }
    if (t.via_syscall) return 0;  // system-call methods receive in the stop service
    uint32_t byte0 = 0;
    if (s.services.read_u8(c, mailbox(t, t.receive, 0), &byte0) != 1) {
        report(s);
        return 0;
    }
    if (byte0 == 0) return 0;
    int n = 1;
    if (buffered(t)) {
        // Byte 0 is at most 255 and the callers here offer at least 256 bytes, so a full mailbox
        // fits. If the block read fails, byte 0 is left alone and the same data is tried again at
        // the next poll.
        n = std::min({int(byte0), 256, max});
        if (s.services.read_block(c, mailbox(t, t.receive, 4), buffer, uint32_t(n)) != 1) {
            report(s);
            return 0;
        }
    } else {
        buffer[0] = uint8_t(byte0);
    }
    // Clearing byte 0 hands the mailbox back to the target, so it must follow the copy. If the
    // write fails, the bytes already read are still returned.
    if (s.services.write_u8(c, mailbox(t, t.receive, 0), 0) != 1) report(s);
    return n;
}

bool term_deliver(term_state& s, term_record& t, const uint8_t* bytes, int n) {
    if (n <= 0) return true;
    // The decoder, the log and the pipe get the same received bytes, so the log and pipe of a
    // framed terminal contain the frames as well.
    term_frame_input(s, t, bytes, n);
    log_write(t, bytes, n);
    if (t.output_pipe >= 0 && pipe_write(t.output_pipe, bytes, n) < 0) {
        msg_show_warning("!!terminal pipe failed");
        return false;
    }
    return true;
}

// Runs rounds of one receive and one send until nothing moves, an error occurs or the slice is
// over. Each round sends from one source only: a queued reply first, then the input file, then the
// input pipe. Returns whether something moved, also when a later step failed.
bool term_poll(term_state& s, term_record& t, uint32_t slice_ms) {
    const deadline until(slice_ms);
    bool moved = false;
    if (t.io.size() < term_transfer_max) t.io.resize(term_transfer_max);
    // Kept between 256 and 4096 bytes: a buffer setting of 100 gives 256, one of 10000 gives 4096.
    // The lower bound keeps a full receive mailbox from being cut.
    std::vector<uint8_t> in(std::min<uint32_t>(std::max<uint32_t>(t.buffer_size, 256), term_transfer_max));
    for (;;) {
        const int got = term_receive(s, t, in.data(), int(in.size()));
        if (got > 0) {
            moved = true;
            if (!term_deliver(s, t, in.data(), got)) break;
        }
        bool pending = false;
        int sent = 0;
        if (t.reply_sent < t.reply_length) {
            pending = true;
            const int cap = term_send_capacity(s, t);
            if (cap < 0) break;
            if (cap > 0) {
                const int n = std::min(cap, t.reply_length - t.reply_sent);
                if (term_send(s, t, t.reply + t.reply_sent, n) < 0) break;
                t.reply_sent += n;
                sent = n;
                // Both counters return to 0 together, which marks the queue as empty and opens the
                // way to the file and the pipe.
                if (t.reply_sent >= t.reply_length) t.reply_sent = t.reply_length = 0;
            }
        } else if (t.input_file) {
            pending = true;
            // Room is asked for before reading, because bytes taken from the file could not be put
            // back if the channel refused them.
            const int cap = term_send_capacity(s, t);
            if (cap < 0) break;
            if (cap > 0) {
                uint8_t* buffer = t.io.data();
                const int n = read_input_file(t, buffer, std::min(cap, term_transfer_max), t.input_line);
                if (n < 0) {
                    file_show_error();
                    close_input_file(t);
                } else if (n == 0) {
                    close_input_file(t);
                } else {
                    if (term_send(s, t, buffer, n) < 0) break;
                    sent = n;
                }
            }
        } else if (t.input_pipe >= 0) {
            pending = true;
            const int cap = term_send_capacity(s, t);
            if (cap < 0) break;
            if (cap > 0) {
                const int n = host_pipe_read(t.input_pipe, t.io.data(), std::min(cap, term_transfer_max));
                if (n < 0) {
                    msg_show_warning("!!terminal pipe failed");
                    break;
                }
                if (n > 0) {
                    if (term_send(s, t, t.io.data(), n) < 0) break;
                    sent = n;
                }
            }
        }
        if (sent > 0) moved = true;
        // With no source waiting, the loop goes on only as long as the target keeps sending.
        if (got <= 0 && !pending) break;
        // Nothing could move this round: the next poll tries again.
        if (got <= 0 && sent == 0) break;
        // Tested at the end of the round, so a slice of 0 still receives and sends once.
        if (until.passed()) break;
    }
    if (moved) term_mark_changed(t);
    return moved;
}

int term_poll_hook(int) {
    term_state& s = term();
    const deadline until(50);
    for (int i = 0; i < s.slot_count; ++i) {
        // The 50 ms limit is checked between terminals, while each poll has its own 50 ms. If the
        // first terminal takes 49 ms, the second can still use its full slice.
        if (term_record* t = s.slots[size_t(i)].get()) term_poll(s, *t, 50);
        if (until.passed()) break;
    }
    // With no terminal open the hook takes itself out of the poll list, and clearing the flag
    // records that it is no longer installed.
    if (s.open_count == 0) {
        const int slot = poll_hook_find(term_poll_hook);
        if (slot >= 0) poll_hook_remove(slot);
        s.hook_installed = false;
    }
    return 0;
}

int term_stop_service(term_state& s, int stop, int restart) {
    if (s.open_count == 0) return 0;
    void* c = s.services.context;
    bool served = false;
    for (int i = 0; i < s.slot_count; ++i) {
        term_record* t = s.slots[size_t(i)].get();
        if (!t) continue;
        // Stored before the method test, so terminals not served by this stop get the new value
        // too; term_send reads it later.
        t->restart = restart != 0;
        if (!stop || !(t->method & (tmb_stop_c | tmb_syscall))) continue;
        std::vector<uint8_t> bytes;
        if (t->method & tmb_syscall) {
            if (!(s.services.register_word(c, rw_stop_flags) & syscall_marker)) continue;
            // For a read call bytes stays empty and the marker stays set. The term_poll below then
            // finds room for one character and term_send completes the call.
            if (s.services.register_word(c, rw_gpr10) == sc_write) {
                const int32_t length = int32_t(s.services.register_word(c, rw_gpr5));
                // The length is taken as signed, so 0xFFFFFFFF is -1 and is passed over like one
                // above 256.
                if (length < 0 || length > syscall_write_max) continue;
                // Cleared before the memory is read: a write whose buffer cannot be read is
                // reported once and then counts as served.
                clear_syscall_marker(s);
                bytes.resize(size_t(length));
                address_value a{};
                a.offset = s.services.register_word(c, rw_gpr4);
                a.mode = s.services.register_word(c, rw_data_class);
                if (length > 0 && s.services.read_block(c, a, bytes.data(), uint32_t(length)) != 1) {
                    report(s);
                    bytes.clear();
                }
            }
        } else {
            // Several C terminals may be open; only those whose stop address is the present PC
            // have a transfer to make.
            if (s.services.stop_pc(c) != t->stop_address) continue;
            if (t->io.size() < term_transfer_max) t->io.resize(term_transfer_max);
            const int got = term_receive(s, *t, t->io.data(), term_transfer_max);
            bytes.assign(t->io.begin(), t->io.begin() + std::max(got, 0));
        }
        served = true;
        term_deliver(s, *t, bytes.data(), int(bytes.size()));
        // A short poll after the delivery, so that a reply the frame decoder has just queued can
        // go out during the same stop.
        term_poll(s, *t, 2);
        term_mark_changed(*t);
    }
    return served ? 1 : 0;
}

int term_serve_stop_based(term_state& s) {
    if (!s.stop_based) return s.services.target_stopped(s.services.context) ? 1 : 0;
    // restart is passed as 0, so term_send does not set the target running; the state returned
    // below is asked for after the service.
    term_stop_service(s, 1, 0);
    return s.services.target_stopped(s.services.context) ? 1 : 0;
}

int term_mailbox_list(const term_state& s, uint32_t* out, int max_words) {
    int n = 0;
    for (int i = 0; i < s.slot_count; ++i) {
        const term_record* t = s.slots[size_t(i)].get();
        // Methods on the probe's data channel are left out even if another of the bits is set.
        if (!t || !(t->method & (tmb_stop_c | tmb_stop_s | tmb_runtime)) || (t->method & tmb_probe)) continue;
        // Addresses are stored in pairs, send before receive, and a pair is not split: room for 5
        // words takes two pairs and returns 4.
        if (n + 2 > max_words) break;
        out[n++] = t->send.offset;
        out[n++] = t->receive.offset;
    }
    return n;
}

namespace {
term_record* sim_terminal(term_state& s, uint32_t port) {
    for (int i = 0; i < s.slot_count; ++i) {
        term_record* t = s.slots[size_t(i)].get();
        // The receive port identifies the terminal for input and status as well. The send port is
        // used only for the sim_send callback.
        if (t && t->via_sim && t->receive.offset == port) return t;
    }
    return nullptr;
}
}  // namespace

int term_sim_put(term_state& s, uint32_t port, int ch) {
    term_record* t = sim_terminal(s, port);
    // The previous character has not been taken yet; the simulator gets -1 and has to offer this
    // one again.
    if (!t || t->sim_out != -1) return -1;
    t->sim_out = ch & 0xFF;
    // One round at once, which normally moves the character to the screen and frees the slot
    // before the simulator continues.
    term_poll(s, *t, 0);
    return ch & 0xFF;
}

int term_sim_get(term_state& s, uint32_t port) {
    term_record* t = sim_terminal(s, port);
    if (!t) return -1;
    // Polling first lets a queued reply, the input file or the pipe fill the slot, so their data
    // can be returned by this same call. -1 means that nothing was waiting.
    term_poll(s, *t, 0);
    const int ch = t->sim_in;
    t->sim_in = -1;
    return ch;
}

int term_sim_status(term_state& s, uint32_t port) {
    term_record* t = sim_terminal(s, port);
    if (!t) return 16;
    term_poll(s, *t, 0);
    // Bit 1 says that a character can be put, bit 0 that one can be fetched: an idle terminal
    // gives 2, one with input waiting gives 3. The 16 above stands for no terminal at this port.
    return (t->sim_out == -1 ? 2 : 0) | (t->sim_in != -1 ? 1 : 0);
}

namespace {
term_record* virtio_terminal(term_state& s) {
    for (int i = 0; i < s.slot_count; ++i) {
        term_record* t = s.slots[size_t(i)].get();
        // Requests of the peer name no port, so the first open virtual I/O terminal serves them.
        if (t && t->via_virtio) return t;
    }
    return nullptr;
}
}  // namespace

int term_virtio_put(term_state& s, const uint8_t* data, int n) {
    term_record* t = virtio_terminal(s);
    if (!t || t->sim_out != -1 || n < 0) return -1;
    // Longer data is cut and the shortened count returned, so the peer must look at the result to
    // know what was accepted.
    n = std::min(n, int(std::max<uint32_t>(t->buffer_size, 256)));
    t->vio.assign(data, data + n);
    t->sim_out = n;
    term_poll(s, *t, 0);
    return n;
}

int term_virtio_get(term_state& s, uint8_t* out) {
    term_record* t = virtio_terminal(s);
    if (!t) return -1;
    if (t->sim_in != -1) {
        const int n = t->sim_in;
        // out must have room for 256 bytes, the most that term_send stores for this method.
        std::memcpy(out, t->io.data(), size_t(n));
        t->sim_in = -1;
        return n;
    }
    // A peer that finds nothing starts a line input of up to 256 characters and gets -1, so it has
    // to ask again. The test keeps repeated calls from restarting a line already begun.
    if (!t->line_active) term_line_start(*t, 256);
    return -1;
}

bool term_send_all(term_state& s, term_record& t, const uint8_t* bytes, int n) {
    const deadline until(1000);
    int done = 0;
    if (t.io.size() < term_transfer_max) t.io.resize(term_transfer_max);
    while (done < n) {
        // Stopping here keeps typed bytes from landing in the middle of a framed reply.
        if (t.reply_sent < t.reply_length) break;  // the file service's reply goes first
        const int cap = term_send_capacity(s, t);
        if (cap < 0) break;
        if (cap == 0) {
            // Serves the open terminals while waiting, this one included, so the target's output
            // keeps flowing while its send side is full.
            term_poll_hook(0);
            if (until.passed()) break;
            continue;
        }
        const int k = std::min(cap, n - done);
        if (term_send(s, t, bytes + done, k) < 0) break;
        done += k;
        // Picks up what the target answers to this piece, such as an echo, before the next piece
        // goes out.
        term_poll(s, t, 5);
        if (done < n && until.passed()) break;
    }
    t.changed = true;
    // The caller learns only that some bytes were not sent, not how many; the ones before them
    // have already gone out.
    if (done < n) host_sound(term_sound_undeliverable);
    return done >= n;
}

}  // namespace ksx
