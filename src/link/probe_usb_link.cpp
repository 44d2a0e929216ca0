/*
 * Runs request and reply exchanges with the probe over its USB pipes and brings that link up and
 * down. Opening takes the named mutexes, opens the pipe, settles the probe's start state, says
 * hello twice, reads the information texts and ends with an echo test. From the hello on, these
 * steps go through usb_link_exchange, which sends a frame, waits for a well-formed reply and
 * otherwise drains the pipe and sends the request again. The link structure carries the toggle,
 * the retransmission mark and the lost flag from one exchange to the next, so exchanges on one
 * link must run one after another.
 */
#include "link/probe_usb_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/bytes.h"

namespace ksx {
namespace {

constexpr int drain_wait_ms = 1000;
constexpr uint8_t status_in_progress = 12, status_sync = 13;
// With eight header bytes the first six sizes give frames just below, at and just above 64 and 512
// bytes; 56 makes 64, for instance, which probe_usb_frame_build pads to 65.
constexpr uint32_t usb_test_sizes[] = {55, 56, 57, 503, 504, 505, 4096, 15872, 15872, 15872, 15872};
constexpr uint32_t usb_test_block = 15872;

// A short write counts as a failure and leaves the counters alone. No reply is awaited, which lets
// the handshake and the goodbye send bare bytes outside a frame.
bool write_bytes(probe_usb_link& u, const uint8_t* data, size_t length) {
    const int n = u.pipes.write(u.pipe, data, int(length), usb_read_wait_ms);
    if (n != int(length)) return false;
    ++u.counters.datagrams_sent;
    u.counters.bytes_sent += length;
    return true;
}

int read_transfer(probe_usb_link& u, uint8_t* buffer, int max, int timeout_ms) {
    const int n = u.pipes.read(u.pipe, buffer, max, timeout_ms);
    if (n > 0) {
        ++u.counters.datagrams_received;
        u.counters.bytes_received += uint64_t(n);
    }
    return n;
}

// Re-synchronises until it succeeds or the probe is given up.
bool resync_until_settled(probe_usb_link& u) {
    // The first 20 failures are silent and the next ten only show the error; the 31st is the
    // eleventh shown and asks probe_link_round_failed whether to go on. failed is not reset, so a
    // later round is eleven shown attempts, the next one ending at the 42nd failure.
    int failed = 0, shown = 0;
    for (;;) {
        if (usb_link_resync(u) == 0) return true;
        ++failed;
        ++u.counters.retries;
        if (u.io.user_break()) return false;
        if (failed <= probe_silent_resyncs) continue;
        u.io.link_error("Communication with KESTREL failed, retrying...");
        if (++shown < probe_shown_resyncs) continue;
        if (!probe_link_round_failed(u.io, u.settings, &u.lost)) return false;
        shown = 0;
    }
}

// Brings a probe in an unknown start state to one where framed exchanges can begin. The first
// status byte chooses the way: ready needs nothing, 7 and 8 are answered with one byte, and the
// in-progress and sync states are cleared by re-synchronising.
std::string handshake(probe_usb_link& u) {
    uint8_t status[0x3F00];
    int n = read_transfer(u, status, int(sizeof status), usb_status_wait_ms);
    if (n <= 0) {
        const uint8_t reset[2] = {puc_reset, puc_reset};
        if (!write_bytes(u, reset, 2)) return "KESTREL communication error (not responding)";
        n = read_transfer(u, status, int(sizeof status), usb_status_wait_ms);
        if (n <= 0) return "KESTREL communication error (not responding after reset)";
    }
    // Another length may be left over from earlier traffic, so one more read of up to a second may
    // replace it. When nothing follows, the first length stands, and 3 or 7 still pass the check
    // below.
    if (n != 4 && n != 8) {
        const int again = read_transfer(u, status, int(sizeof status), drain_wait_ms);
        if (again > 0) n = again;
    }
    if (n != 3 && n != 4 && n != 7 && n != 8) return "KESTREL communication error (receiving garbage)";
    switch (status[0]) {
        case puc_status_ready: return "";
        case 7:
        case 8: {
            if (status[3] != 0) return "this KESTREL unit cannot work with host resident software";
            const uint8_t answer = status[0] == 7 ? puc_answer_7 : puc_start;
            if (!write_bytes(u, &answer, 1)) {
                char t[64];
                std::snprintf(t, sizeof t, "KESTREL communication error (%d,%d,%d)", status[0] == 7 ? 2 : 1, -1, 0);
                return t;
            }
            return "";
        }
        case status_in_progress:
        case status_sync: return resync_until_settled(u) ? "" : "KESTREL connection error";
        default: return "KESTREL connection error";
    }
}

void usb_hello_bytes(const probe_usb_link& u, uint8_t out[8]) {
    std::memset(out, 0, 8);
    const uint32_t use = u.settings.use_mask, core = u.settings.core;
    out[4] = uint8_t(use);
    out[5] = uint8_t(use >> 8);
    out[6] = uint8_t(use >> 16);
    // Bits 0 to 2 of the core number stay in place and bits 3 and 4 move up to 5 and 6. Core 10
    // gives 2 | 0x20 = 0x22; a number above 31 would lose its upper bits.
    out[7] = uint8_t((core & 7) | (((core >> 3) & 3) << 5));
}

bool multi_use(const probe_usb_link& u) { return u.settings.use_mask != 0xFFFFFFFFu || u.settings.core != 0; }

// Setting each handle to -1 makes a repeated call do nothing, so a failed open can call this with
// none, one or both mutexes opened.
void release_mutexes(probe_usb_link& u) {
    for (int* m : {&u.use_mutex, &u.device_mutex}) {
        if (*m < 0) continue;
        u.mutexes.release(*m);
        u.mutexes.close(*m);
        *m = -1;
    }
}

// The device's mutex, and the one of this use and core: "" when held.
std::string take_mutexes(probe_usb_link& u) {
    char name[80];
    bool existed = false;
    std::snprintf(name, sizeof name, "kestrel-icd-qxi-usb-%u-mutex", u.device_number);
    // The handle goes into the link at once, so an early return from here leaves it where
    // usb_link_open can find and close it.
    u.device_mutex = u.mutexes.open(name, &existed);
    if (u.device_mutex < 0) return "CANNOT ACCESS MUTEX";
    if (u.mutexes.wait(u.device_mutex, usb_device_mutex_wait_ms) != 1) return "KESTREL already in use by USB";
    // With the default mask and core the device mutex is the only one and stays held until the
    // link closes, which keeps the whole device to one user.
    if (!multi_use(u)) return "";
    // Another mask or core makes another name, so different uses of one device do not exclude each
    // other. Device 0 with all mask bits set and core 1 gives
    // kestrel-icd-qxi-usb-0-ffffffff-1-mutex.
    std::snprintf(name, sizeof name, "kestrel-icd-qxi-usb-%u-%08x-%u-mutex", u.device_number, u.settings.use_mask,
                  u.settings.core);
    u.use_mutex = u.mutexes.open(name, &existed);
    if (u.use_mutex < 0) return "CANNOT ACCESS MUTEX";
    if (u.mutexes.wait(u.use_mutex, usb_use_mutex_wait_ms) != 1) return "KESTREL already in use by USB";
    return "";
}

// Returns at the first failure with the pipe and mutexes as they stand; usb_link_open does the
// cleaning up.
std::string usb_open_steps(probe_usb_link& u) {
    if (std::string error = take_mutexes(u); !error.empty()) return error;
    if (u.settings.core >= 2 && u.instance == 0) return "cannot start slave before master of multicore setup";
    u.pipe = u.pipes.open(u.device_number);
    if (u.pipe < 0) return "KESTREL not connected";
    if (u.instance == 0) {
        const std::string error = handshake(u);
        if (!error.empty()) return error;
    }
    const uint8_t start = puc_start;
    if (!write_bytes(u, &start, 1)) return "KESTREL communication error (4,-1,0)";
    uint8_t buffer[probe_payload_max];
    uint8_t hello[8];
    usb_hello_bytes(u, hello);
    std::memcpy(buffer, hello, 8);
    long n = usb_link_exchange(u, pmm_control, probe_module_none, pcf_hello, buffer, 8, 0);
    if (n != 1 && n != 8) {
        char t[64];
        std::snprintf(t, sizeof t, "KESTREL communication error (5,%d,%ld)", n > 0 ? buffer[0] : 0, n);
        return t;
    }
    if ((buffer[0] & 0x0F) == 2) return "KESTREL device already in use.";
    if ((buffer[0] & 0x0F) != 1) return "controller firmware not found";
    // The reply overwrote the buffer, so the hello is copied in again before it goes out with a
    // ninth byte. This time 2 passes as well as 1, since an occupied device was already turned
    // away after the first hello.
    std::memcpy(buffer, hello, 8);
    buffer[8] = 0;
    n = usb_link_exchange(u, pmm_control, probe_module_none, pcf_hello, buffer, 9, 0);
    if (n != 1 && n != 8) return "synchronization problem 07a";
    if ((buffer[0] & 0x0F) != 1 && (buffer[0] & 0x0F) != 2) return "synchronization problem 07b";
    if (buffer[0] & 0x20) {
        u.high_speed = true;
        u.max_packet = 512;
    }
    buffer[0] = 0;
    n = usb_link_exchange(u, pmm_plain, probe_module_none, pcf_information, buffer, 1, 512);
    if (n < 0) return "KESTREL not connected";
    const char* text = reinterpret_cast<const char*>(buffer);
    // The reply holds two NUL-terminated texts. For AB, NUL, CD, NUL, n is 6, first is 2 and
    // second_at is 3, giving AB and CD on two lines; the minimum keeps second_at inside the reply
    // when the first text has no NUL.
    const size_t first = strnlen(text, size_t(n));
    const size_t second_at = std::min(size_t(n), first + 1);
    u.information = std::string(text, first) + "\n" +
                    std::string(text + second_at, strnlen(text + second_at, size_t(n) - second_at));
    return usb_link_test(u);
}

}  // namespace

std::string usb_link_open(probe_usb_link& u) {
    // Must be cleared before the steps run, because usb_link_exchange refuses to work on a lost
    // link.
    u.lost = false;
    u.toggle = false;
    u.retransmission = false;
    u.max_packet = 64;
    std::string error = usb_open_steps(u);
    if (!error.empty()) {
        if (u.pipe >= 0) u.pipes.close(u.pipe);
        u.pipe = -1;
        release_mutexes(u);
    } else if (u.use_mutex >= 0) {
        // Other uses of the device may open it now; this use stays held.
        u.mutexes.release(u.device_mutex);
    }
    return error;
}

void usb_link_close(probe_usb_link& u) {
    if (u.pipe >= 0) {
        // Sent as a bare write whose result is ignored; an exchange could get caught in
        // re-synchronisation with a probe that no longer answers.
        const uint8_t goodbye[2] = {puc_goodbye, uint8_t(u.instance + 1)};
        write_bytes(u, goodbye, 2);
        u.pipes.close(u.pipe);
        u.pipe = -1;
    }
    release_mutexes(u);
}

int usb_link_resync(probe_usb_link& u) {
    if (u.pipe < 0) return -1;
    // Drain: what is still in the pipe is stale; a failed pipe is gone.
    uint8_t d[probe_reply_area_size];
    // Reading until 100 ms pass quietly removes late replies that the next exchange could take for
    // its own. The read limit ends the drain even if data keeps coming, and the sync byte is then
    // still sent.
    for (int i = 0; i < usb_reads_max; ++i) {
        const int n = read_transfer(u, d, int(sizeof d), 100);
        if (n < 0) return -1;
        if (n == 0) break;
    }
    const uint8_t sync = puc_sync;
    return write_bytes(u, &sync, 1) ? 0 : -1;
}

// Repeats the request until a valid reply arrives or the link is given up. buffer serves for both
// request and reply and stays untouched until a reply is accepted, so a resend is built from the
// original bytes.
long usb_link_exchange(probe_usb_link& u, uint8_t mode, uint16_t module_address, uint8_t function, uint8_t* buffer,
                       uint32_t length, uint32_t max_reply) {
    if (u.pipe < 0 || u.lost) return -1;
    if (length > probe_payload_max) length = probe_payload_max;
    if (max_reply == 0) max_reply = usb_reply_max;
    ++u.counters.exchanges;
    std::vector<uint8_t> reply(probe_reply_area_size);
    for (;;) {
        probe_usb_frame_fields f;
        f.mode = mode;
        f.module_address = module_address;
        f.function = function;
        f.instance = u.instance;
        f.toggle = u.toggle;
        f.retransmission = u.retransmission;
        const std::vector<uint8_t> frame = probe_usb_frame_build(f, buffer, length);
        bool failed = !write_bytes(u, frame.data(), frame.size());
        // An accepted reply returns from inside the loop. Using up the reads on replies that only
        // say working therefore ends in the failure path too, although failed is still false.
        for (int reads = 0; !failed && reads < usb_reads_max; ++reads) {
            if (u.io.user_break()) return -1;
            const int n = read_transfer(u, reply.data(), int(reply.size()), usb_read_wait_ms);
            if (n <= 0) {
                failed = true;
                break;
            }
            if (reply[0] == puc_reply_working) continue;
            const uint16_t frame_length = n >= 3 ? get_u16le(reply.data() + 1) : 0;
            if (n == 3 && reply[0] == puc_reply && frame_length == 0 && u.retransmission) {
                // The probe never got the first copy: send the frame again.
                u.retransmission = false;
                failed = true;
                break;
            }
            // The length in the frame must equal the size of the transfer, which catches replies
            // that were cut short or joined.
            if (reply[0] == puc_reply && n > 7 && frame_length == uint32_t(n)) {
                // The toggle flips only on an accepted reply, so a resend carries the same value
                // as the first copy.
                u.toggle = !u.toggle;
                u.retransmission = false;
                const long payload = long(n) - long(probe_message_header_size);
                std::memcpy(buffer, reply.data() + probe_message_header_size,
                            std::min<size_t>(size_t(payload), std::min<size_t>(max_reply, probe_payload_max)));
                return payload;
            }
            failed = true;
        }
        ++u.counters.failures;
        u.retransmission = true;
        if (!resync_until_settled(u)) {
            u.lost = true;
            return -1;
        }
    }
}

std::string usb_link_test(probe_usb_link& u) {
    uint8_t buffer[probe_payload_max];
    buffer[0] = 0;
    const long n = usb_link_exchange(u, pmm_control, probe_module_none, pcf_echo, buffer, 1, 0);
    // An empty answer to the one-byte echo ends the test as passed, without the block rounds.
    if (n == 0) return "";
    if (n != 1 || buffer[0] != 0) return "packet transfer failed";
    auto round = [&](uint32_t size, int k, int fill) {
        // The counting pattern starts at k, so equal sizes in successive rounds carry different
        // data and a leftover block from the round before does not match. Values wrap at 256: with
        // k = 3, byte 254 is 257 and is sent as 1.
        for (uint32_t i = 0; i < size; ++i) buffer[i] = fill < 0 ? uint8_t(k + int(i)) : uint8_t(fill);
        if (usb_link_exchange(u, pmm_control, probe_module_none, pcf_echo, buffer, size, 0) != long(size)) return false;
        for (uint32_t i = 0; i < size; ++i)
            if (buffer[i] != (fill < 0 ? uint8_t(k + int(i)) : uint8_t(fill))) return false;
        return true;
    };
    int k = 0;
    for (uint32_t s : usb_test_sizes)
        if (!round(s, k++, -1)) return "packet transfer failed";
    if (!round(usb_test_block, 0, 0) || !round(usb_test_block, 0, 0xFF)) return "packet transfer failed";
    return "";
}

std::string usb_link_version_text(probe_usb_link& u) {
    uint8_t buffer[probe_payload_max];
    buffer[0] = 0;
    const long n = usb_link_exchange(u, pmm_control, probe_module_none, pcf_version_text, buffer, 1, 0);
    if (n <= 0) return "";
    return std::string(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), size_t(n)));
}

}  // namespace ksx
