/*
 * Sends target memory writes and fills to a receiver as messages of numbered records, and resends
 * a message until the receiver has acknowledged each number in it. hiper_start adjusts the job's
 * settings and sends the opening record, so it comes before hiper_write_data and hiper_fill;
 * hiper_finish releases the buffer. Both transfer calls cut their range into messages, build each
 * in the job's one shared buffer and hand it to the driver, whose reply comes back through
 * reply_routine. A failure sets the job's aborted flag, which stops later sends.
 */
#include "data/hiper_channel.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"

namespace ksx {

// The caller must provide room for header plus n bytes; the return value is that sum, by which it
// advances to the next record. The length field has 16 bits and counts the header too, so n plus
// the header must stay below 65,536.
uint32_t hiper_put_record(uint8_t* out, uint8_t type, uint32_t sequence, uint32_t address, const uint8_t* data,
                          uint32_t n) {
    put_u16be(out, uint16_t(n + hiper_header_size));
    out[2] = type;
    out[3] = 0;
    put_u32be(out + 4, sequence);
    put_u32be(out + 8, address);
    if (n) std::memcpy(out + hiper_header_size, data, n);
    return hiper_header_size + n;
}

bool hiper_message_records(const uint8_t* message, uint32_t length, std::vector<hiper_record>& out) {
    out.clear();
    uint32_t at = 0;
    for (;;) {
        // The subtraction cannot wrap: a record is accepted only if it fits in the remaining
        // bytes, so at never passes length.
        if (length - at < hiper_message_end_size) return false;
        const uint16_t n = get_u16be(message + at);
        // A zero length marks the end. It must sit exactly at the end of the message and follow at
        // least one record, so trailing bytes or an empty message are refused.
        if (n == 0) return at + hiper_message_end_size == length && message[at + 1] == 0 && !out.empty();
        hiper_record r;
        r.length = n;
        if (length - at < hiper_header_size) return false;
        r.type = message[at + 2];
        if (message[at + 3] != 0) return false;
        r.sequence = get_u32be(message + at + 4);
        r.address = get_u32be(message + at + 8);
        // The start record's length field counts 8, its address word is
        // there all the same.
        const uint32_t size = (r.type & ~hiper_type_last) == hiper_type_start ? hiper_header_size : n;
        // The minimum is tested first because size minus the header would wrap for a smaller
        // value.
        if (size < hiper_header_size || size - hiper_header_size > hiper_record_data_max || length - at < size)
            return false;
        // Points into the message without copying, so the message must outlive the records.
        r.data = message + at + hiper_header_size;
        r.data_length = size - hiper_header_size;
        out.push_back(r);
        at += size;
    }
}

bool hiper_reply_acknowledges(const uint8_t* reply, uint32_t length, uint32_t first, uint32_t last) {
    if (length < hiper_reply_list_at || reply[hiper_reply_status_at] != hiper_status_acknowledged) return false;
    // Leftover bytes that do not fill a word are ignored: 10 bytes of list give 2 words.
    const uint32_t words = (length - hiper_reply_list_at) / 4;
    // The end is tested by equality, after the lookup, so a range that wraps also works: first
    // 0xFFFFFFFF and last 0 checks exactly those two numbers. The acknowledged numbers may come in
    // any order.
    for (uint32_t s = first;; ++s) {
        bool found = false;
        for (uint32_t i = 0; i < words && !found; ++i)
            found = get_u32be(reply + hiper_reply_list_at + 4 * i) == s;
        if (!found) return false;
        if (s == last) return true;
    }
}

namespace {

enum reply_outcome : int {
    reply_none = 0,      // no reply came
    reply_done = 1,      // every record acknowledged
    reply_missing = 2,   // status 0, a short reply or a number missing
    reply_error = 3,     // the receiver's emulator error (already reported)
};

void reply_routine(void* user, const uint8_t* reply, uint32_t length) {
    load_job& job = *static_cast<load_job*>(user);
    hiper_channel& h = job.hiper;
    h.reply_outstanding = false;
    if (length >= hiper_reply_list_at && reply[hiper_reply_status_at] == hiper_status_acknowledged) {
        h.reply_outcome =
            hiper_reply_acknowledges(reply, length, h.first_sequence, h.last_sequence) ? reply_done : reply_missing;
        return;
    }
    // Needs only the status byte, so an error code counts even in a reply too short to hold the
    // list.
    if (length > hiper_reply_status_at && reply[hiper_reply_status_at] != hiper_status_none) {
        h.reply_outcome = reply_error;
        // An error arriving after an abort is not shown again.
        if (!job.settings.aborted) {
            job.with_warnings = true;
            emu_set_error(*job.debugger, reply[hiper_reply_status_at]);
            emu_error_show(*job.debugger);
        }
        job.settings.aborted = true;
        return;
    }
    h.reply_outcome = reply_missing;
}

// Warns only for the first failure of a job, and returns -1 so that callers can pass it straight
// on.
int channel_failed(load_job& job, const char* key) {
    if (!job.settings.aborted) load_warning(job, key);
    job.settings.aborted = true;
    return -1;
}

// Sends the message in the buffer, again while the receiver does not
// acknowledge every record, at most five times.
int send_message(load_job& job) {
    hiper_channel& h = job.hiper;
    h.retries = hiper_send_tries;
    while (h.retries > 0) {
        if (job.settings.aborted) return -1;
        --h.retries;
        h.reply_outstanding = true;
        // Cleared before each try, otherwise the outcome of the previous one could be taken for
        // this one's.
        h.reply_outcome = reply_none;
        // A send the driver refuses ends the job at once; only missing or incomplete
        // acknowledgements are retried, with the same buffer and the same sequence numbers.
        if (!h.driver.send(h.driver.self, h.buffer.data(), h.message_length, h.port, reply_routine, &job)) {
            h.reply_outstanding = false;
            return channel_failed(job, "#emu_hiperhost");
        }
        // The driver answers before it returns; no reply counts as a send
        // that was not acknowledged.
        h.reply_outstanding = false;
        if (h.reply_outcome == reply_done) return 1;
        if (h.reply_outcome == reply_error) return -1;
    }
    return channel_failed(job, "#emu_hiperfail");
}

// Builds one message from the records of [address, address + n) (the
// data, or the byte repeated when data is null) and sends it.
int send_records(load_job& job, uint32_t address, uint32_t n, const uint8_t* data, uint8_t byte) {
    hiper_channel& h = job.hiper;
    if (job.settings.aborted) return -1;
    // Upper bound for the message: n / max + 1 headers cover a partial last record, and leave one
    // header spare when n is an exact multiple (two full records reserve three).
    const size_t need = size_t(n) + (n / hiper_record_data_max + 1) * hiper_header_size + hiper_message_end_size;
    if (h.buffer.size() < need) h.buffer.resize(std::max<size_t>(need, job.block_size + hiper_buffer_extra));
    uint8_t run[hiper_record_data_max];
    if (!data) std::memset(run, byte, sizeof run);
    h.first_sequence = h.sequence;
    uint32_t at = 0, done = 0;
    while (done < n) {
        const uint32_t m = std::min(hiper_record_data_max, n - done);
        // Only the final record of the message carries the last flag. With n two full records plus
        // one byte, the third record has m = 1 and the flag.
        const uint8_t type = uint8_t(hiper_type_data | (done + m == n ? hiper_type_last : 0));
        h.last_sequence = h.sequence;
        // The number runs on from message to message. A fill sends the same run block in each
        // record.
        at += hiper_put_record(h.buffer.data() + at, type, h.sequence++, address + done, data ? data + done : run, m);
        done += m;
    }
    h.buffer[at] = h.buffer[at + 1] = 0;
    h.message_length = at + hiper_message_end_size;
    return send_message(job);
}

// Messages of at most the job's block size.
int send_range(load_job& job, uint32_t address, uint32_t length, const uint8_t* data, uint8_t byte) {
    // At least one full record per message, so a block size of 0 cannot leave the loop without
    // progress.
    const uint32_t most = std::max(job.block_size, hiper_record_data_max);
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(most, length - done);
        // Stops at the first failed message; those before it have already been sent.
        if (send_records(job, address + done, n, data ? data + done : nullptr, byte) < 0) return -1;
        done += n;
    }
    return 1;
}

}  // namespace

void hiper_start(load_job& job) {
    hiper_channel& h = job.hiper;
    if (h.driver.status(h.driver.self) == -1) load_error(job, "#emu_hiperhost");
    load_settings& s = job.settings;
    job.block_size = hiper_block_size;
    s.access_width = 1;
    s.split_factor = s.split_offset = 0;
    s.swap = false;
    s.verify = load_verify_off;
    s.partial_verify = 0;
    h.buffer.assign(job.block_size + hiper_buffer_extra, 0);
    h.first_sequence = h.last_sequence = h.sequence;
    const uint8_t none[4] = {};
    hiper_put_record(h.buffer.data(), hiper_type_last, h.sequence++, 0, none, 0);
    // Must follow hiper_put_record, which has just written the ordinary length here.
    put_u16be(h.buffer.data(), uint16_t(hiper_start_record_length));
    h.buffer[hiper_header_size] = h.buffer[hiper_header_size + 1] = 0;
    h.message_length = hiper_start_message_size;
    // The result is dropped because a failure remains visible in the job's aborted flag.
    send_message(job);
}

int hiper_write_data(load_job& job, uint32_t address, uint32_t length, const uint8_t* data) {
    // The fill byte is unused here as long as data is not null; a null pointer would send zeros
    // instead.
    return send_range(job, address, length, data, 0);
}

int hiper_fill(load_job& job, uint32_t address, uint32_t length, uint8_t byte) {
    return send_range(job, address, length, nullptr, byte);
}

// Leaves the sequence counter as it stands.
void hiper_finish(load_job& job) {
    hiper_channel& h = job.hiper;
    h.buffer.clear();
    h.buffer.shrink_to_fit();
    h.open = false;
    h.reply_outstanding = false;
    job.settings.hiperload = false;
}

}  // namespace ksx
