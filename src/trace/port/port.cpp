// The PORT analyzer's states, live source, status and configuration.
#include "trace/port/port.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "trace/port/port_file.h"

namespace ksx {

namespace {

// Builds the value byte by byte, so the result does not depend on the host's byte order; the casts
// come before the shifts to keep a high top byte out of signed arithmetic. Bytes 80 F0 FA 02 give
// 0x02FAF080, which is 50,000,000.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

port_method& owner_of(trace_source& s) { return *static_cast<port_method*>(s.owner); }
// In fast mode one stored sample holds two records, so shifting left by this turns a sample count
// into a record count and shifting right turns it back.
int shift_of(const port_method& m) { return m.fast ? 1 : 0; }

// The code sits in byte 16, the same place where port_config_record puts pcc_configure, so both
// kinds of message are told apart by that byte.
void send_control(port_method& m, int code) {
    if (!m.services.control) return;
    uint8_t data[17] = {};
    data[16] = uint8_t(code);
    m.services.control(m.services.context, data, sizeof data);  // an unsuccessful answer changes nothing
}

bool is_mux(const port_method& m) { return m.rate_mode == prm_mux; }

uint8_t format_of(const port_method& m) {
    return uint8_t(1 | (m.fast ? port_format_fast : 0) | (is_mux(m) ? port_format_mux : 0));
}

// Reads sample `index` through the host cache, loading its block of 1,024
// samples when it is not there yet.
bool cached_sample(void* context, uint32_t index, uint8_t out[port_sample_size]) {
    port_method& m = *static_cast<port_method*>(context);
    // The cache is allocated in port_reset_defaults, and not for the simulator. Checking its size
    // here makes a read before that fail instead of indexing an empty vector.
    if (index >= m.capacity || m.cache.size() < size_t(m.capacity) * port_sample_size) return false;
    // The loaded flags cover port_request_records samples each, finer than the block that a miss
    // fetches.
    const uint32_t chunk = index / port_request_records;
    if (!m.loaded[chunk]) {
        if (!m.services.read_sample) return false;
        // Rounds down to the block start and clips the end to the capacity. With blocks of 1,024,
        // sample 1500 loads samples 1024 to 2047.
        const uint32_t start = index / port_block_records * port_block_records;
        const uint32_t end = std::min(start + port_block_records, m.capacity);
        for (uint32_t i = start; i < end; i += port_request_records) {
            // Parts of the block that an earlier, interrupted load completed are not fetched
            // again.
            if (m.loaded[i / port_request_records]) continue;
            const uint32_t stop = std::min(i + port_request_records, end);
            for (uint32_t k = i; k < stop; ++k)
                if (!m.services.read_sample(m.services.context, k, &m.cache[size_t(k) * port_sample_size])) return false;
            // Set only once the whole part has arrived. A failed read returns before this line, so
            // the part counts as missing and the next access tries it again.
            m.loaded[i / port_request_records] = 1;
        }
    }
    std::memcpy(out, &m.cache[size_t(index) * port_sample_size], port_sample_size);
    return true;
}

// A sample straight from the stand-in (no cache), within the stored count.
bool direct_sample(void* context, uint32_t index, uint8_t out[port_sample_size]) {
    port_method& m = *static_cast<port_method*>(context);
    // There is no index check here: the callback's answer alone decides whether the sample exists,
    // and a missing callback counts as a failed read.
    return m.services.read_sample && m.services.read_sample(m.services.context, index, out);
}

}  // namespace

// Decodes the fixed little-endian status layout without interpreting it. Turning the count into a
// usable number and accumulating the activity bits is left to port_status.
port_status_answer port_parse_status(const uint8_t data[port_status_size]) {
    port_status_answer a;
    a.count = get32(data);
    a.count_is_size = data[4] != 0;
    a.state = data[5];
    a.activity = data[6];
    a.strip_activity = data[7];
    a.levels = get64(data + 8);
    a.changes = get64(data + 16);
    a.counters[0] = get32(data + 24);
    a.counters[1] = get32(data + 28);
    a.time = int64_t(get64(data + 32));
    a.after_trigger = get32(data + 40);
    a.mux_word = get32(data + 44);
    return a;
}

// Both sources receive pointers to fields of m and to m itself, so m must stay at the same address
// after this call. A copied or moved object would leave its sources pointing at the old one.
void port_method_init(port_method& m) {
    trace_source& s = m.live;
    s = trace_source{};
    s.live = 1;
    s.kind = tsk_port;
    s.first = &m.first;
    s.last = &m.last;
    s.reference = &m.reference;
    s.state = port_state_callback;
    s.read_record = port_read_record;
    s.capacity = &m.capacity_cell;
    s.owner = &m;
    std::fill(std::begin(m.positions), std::end(m.positions), -1);
    std::fill(std::begin(m.mux_list), std::end(m.mux_list), port_no_key);
    port_file_source& f = m.file;
    // The file is unloaded before its source is overwritten below.
    port_file_unload(f);
    trace_source& fs = f.source;
    fs = trace_source{};
    fs.live = 0;
    fs.kind = tsk_port;
    fs.first = &f.first;
    fs.last = &f.last;
    fs.reference = &f.reference;
    fs.state = port_file_state;
    fs.read_record = port_file_read_record;
    fs.live_source = &m.live;
    fs.owner = &f;
}

// Compares in 64 bits, so a negative or very large request cannot wrap around to a listed rate. A
// rate that is not in the table gives 0.
uint32_t port_rate_from_number(int64_t rate) {
    for (uint32_t r : port_rates)
        if (int64_t(r) == rate) return r;
    return 0;
}

uint32_t port_rate_from_time(int64_t period) {
    // The sign test must come first, as a period of 0 would divide by zero. A period that does not
    // divide a second evenly has no whole-number rate and is refused.
    if (period <= 0 || trace_ticks_per_second % period != 0) return 0;
    return port_rate_from_number(trace_ticks_per_second / period);
}

// Takes a size in records, but the limits apply to samples. In fast mode 1 record is half a sample
// and too small; with a capacity of 1000 the largest size is 999 records, or 1998 in fast mode.
// Returns null when the size fits.
const char* port_size_check(const port_method& m, int64_t records) {
    const int s = shift_of(m);
    if ((records >> s) < 1) return "##cbf_valtoosmall";
    if (records > (int64_t(m.capacity) - 1) << s) return "##cbf_valtoolarge";
    return nullptr;
}

// Takes n stored samples, t of them after the trigger, and numbers the records so that the trigger
// falls on record 0. With n = 100 and t = 30 the range is -69 to 30; in fast mode it is -139 to
// 60. An untriggered recording becomes -100 to -1 in FIFO mode and 1 to 100 otherwise. With n = 0
// last is one below first, which means empty.
void port_number_records(port_method& m, uint32_t n, uint32_t t) {
    const int s = shift_of(m);
    const int64_t stored = int64_t(n) << s;
    // Without samples from before the trigger in the buffer (n not above t), the numbering falls
    // back to the untriggered forms.
    if (t != 0 && n > t) {
        m.last = int32_t(int64_t(t) << s);
        m.first = int32_t(m.last - stored + 1);
    } else if (m.buffer_mode == pbm_fifo) {
        m.first = int32_t(-stored);
        m.last = -1;
    } else {
        m.first = 1;
        m.last = int32_t(stored);
    }
}

// Returns the analyzer's state, or 0 when there is no service or it fails. In that case count is
// not written, so callers set it to 0 beforehand.
int port_status(port_method& m, uint32_t* count, port_status_answer* answer) {
    if (!m.services.status) return 0;
    uint8_t data[port_status_size] = {};
    if (!m.services.status(m.services.context, data)) return 0;
    const port_status_answer a = port_parse_status(data);
    if (count) *count = a.count_is_size ? m.size : a.count;
    // The activity and change bits are collected with OR, so a short pulse seen by one call is
    // still there when the display reads them later. The strip bits are cleared by
    // port_poll_state.
    m.activity |= a.activity;
    m.strip_activity |= a.strip_activity;
    m.line_changes |= a.changes;
    m.after_trigger = a.after_trigger;
    if (answer) *answer = a;
    return a.state;
}

// --- states ---------------------------------------------------------------------------

void port_set_state(port_method& m, int8_t state, int code) {
    m.state = state;
    send_control(m, code);
    ++m.changes;
}

// Empties the recording without leaving slave mode: in slave or absent state it does nothing.
void port_init(port_method& m) {
    if (m.state == pst_slave || m.state == pst_absent) return;
    // Relies on the numeric order of the states: pst_arm and whatever is numbered above it is
    // switched off before the init code is sent.
    if (m.state >= pst_arm) port_set_state(m, pst_off, pcc_off);
    // Makes the next port_state_callback in a stopped state fetch the count again and renumber the
    // records.
    m.changed = true;
    m.first = 0;
    m.last = -1;
    send_control(m, pcc_init);
    ++m.changes;
}

void port_off(port_method& m) {
    if (m.state == pst_absent) return;
    if (m.state == pst_slave) {
        // The state has to change before the two calls below: port_init returns at once in slave
        // state, and port_config_record would still send rate mode 0 instead of the chosen one.
        m.state = pst_off;
        port_init(m);
        port_apply_config(m, m.lookup, m.lookup_context);
        ++m.changes;
        return;
    }
    port_set_state(m, pst_off, pcc_off);
}

// Starts a new recording from any state but absent. Going through port_off first also brings a
// slave analyzer back to its full configuration.
void port_arm(port_method& m) {
    if (m.state == pst_absent) return;
    if (m.state != pst_off) port_off(m);
    m.first = 0;
    m.last = -1;
    // Stays set while the recording runs and is used up by port_state_callback once it has
    // stopped, which then numbers the finished recording.
    m.changed = true;
    port_set_state(m, pst_arm, pcc_arm);
}

// In absent state each of the calls returns without effect, so no check is needed here.
void port_test(port_method& m) {
    if (m.state != pst_off) port_off(m);
    port_init(m);
    if (m.state != pst_off) port_off(m);
    port_arm(m);
}

void port_slave(port_method& m) {
    if (m.state == pst_absent) return;
    if (m.state != pst_off) port_off(m);
    port_set_state(m, pst_slave, pcc_slave);
    // Must follow the state change, because the configuration record carries rate mode 0 only when
    // the state is already slave.
    port_apply_config(m, m.lookup, m.lookup_context);
}

void port_reset_defaults(port_method& m) {
    m.auto_test = 0;
    m.auto_arm = 1;
    m.buffer_mode = pbm_fifo;
    m.fast = m.latch = 0;
    m.enable = pen_always;
    m.rate_mode = prm_transient;
    m.rate = 50'000'000;
    // Holds for a method without an analyzer: the basic settings are in place, but the calls that
    // test for absent do nothing.
    m.state = pst_absent;
    if (!m.present) return;
    port_status(m, nullptr);
    // Allocated once and kept over later resets, which only clear the loaded flags.
    if (!m.simulator && m.cache.empty()) {
        m.cache.assign(size_t(m.capacity + port_cache_slack) * port_sample_size, 0);
        m.loaded.assign((m.capacity + port_cache_slack) / port_request_records + 1, 0);
    }
    m.trigger = port_trigger_settings{};
    m.size = m.capacity - 1;
    // Set before port_apply_config, which does nothing in absent state.
    m.state = pst_slave;
    m.first = 0;
    m.last = -1;
    m.changed = true;
    std::fill(m.loaded.begin(), m.loaded.end(), 0);
    port_apply_config(m, m.lookup, m.lookup_context);
    ++m.changes;
}

// --- the live source ---------------------------------------------------------------------

int port_state_callback(trace_source& s, int*) {
    // Returns -1 while there is no finished recording, 1 once when a new one is ready, and 0 while
    // nothing has changed. In slave and absent state the range is emptied as well.
    port_method& m = owner_of(s);
    if (m.state == pst_slave || m.state == pst_absent) {
        m.first = 0;
        m.last = -1;
        return -1;
    }
    if (m.state == pst_arm || m.state == pst_trigger) {
        uint32_t n = 0;
        port_status(m, &n);
        // While recording, the samples so far are numbered back from -1 whatever the buffer mode;
        // 100 samples in fast mode give -200 to -1. The final numbering waits until the recording
        // stops.
        m.first = int32_t(-(int64_t(n) << shift_of(m)));
        m.last = -1;
        return -1;
    }
    if (!m.changed) return 0;
    m.changed = false;
    uint32_t n = 0;
    // Has to run before port_number_records, since it also refreshes m.after_trigger, which is
    // passed there.
    port_status(m, &n);
    // The cache still holds samples of the previous recording under the same indices, so they must
    // all be fetched again.
    std::fill(m.loaded.begin(), m.loaded.end(), 0);
    port_number_records(m, n, m.after_trigger);
    ++s.load_counter;
    trace_reset_time_cache(s);
    return 1;
}

// Turns one stored sample into a record. In fast mode the sample holds two records, and odd
// selects the older one.
void port_fill_record(const uint8_t sample[port_sample_size], bool odd, uint8_t format, trace_record& out) {
    std::memcpy(out.data, sample, 8);
    if (format & port_format_fast) {
        // Lines 0-15 of the newer sample in bytes 0-1, of the older in 2-3.
        if (odd) {
            out.data[0] = sample[2];
            out.data[1] = sample[3];
        }
        // In fast mode these bytes belong to the other record of the pair.
        out.data[2] = out.data[3] = 0;
    }
    out.data_present = 0xFF;
    // The two sample words, as exports carry them.
    out.extra[0] = uint32_t(out.data[0]) | uint32_t(out.data[1]) << 8 | uint32_t(out.data[2]) << 16 |
                   uint32_t(out.data[3]) << 24;
    out.extra[1] = get32(sample + 4);
    std::memcpy(out.samples, sample, port_sample_size);
    out.flags = sample[15];
    int64_t time = 0;
    // The time is the seven bytes 8 to 14, least significant first, so it is built from the top
    // byte down; byte 15 holds the flags. Bytes 10 02 followed by zeros give 0x210, or 528. With
    // 56 bits the value cannot become negative.
    for (int i = 6; i >= 0; --i) time = time << 8 | sample[8 + i];
    out.time = odd ? time - port_fast_step : time;
    out.status = 1;
    out.record_class = port_record_class;
    out.format = format;
}

// Maps a channel key to its byte and bit in the signal area: keys 0-255 go to bytes 64-95, keys
// 256-511 to bytes 32-63. Key 37 gives byte 68 and mask 0x20, key 300 gives byte 37 and mask 0x10.
// For a key out of range the outputs are left unset.
bool port_key_byte(int key, unsigned* byte, uint8_t* mask) {
    if (key < 0 || key >= 512) return false;
    *byte = key < 256 ? 64u + unsigned(key) / 8 : 32u + unsigned(key - 256) / 8;
    *mask = uint8_t(1u << (key & 7));
    return true;
}

// For an unused position (-1) this gives 65535, which the callers' test against 64 rejects.
int port_position_bit(int32_t position) { return int((uint32_t(position) >> 16) & 0xFFFF); }

// Spreads the recorded bits from their sample positions to the places of their channel keys. The
// positions array must have 512 entries. The result is built in a zeroed buffer, so channels that
// were not recorded read as 0.
void port_place_channels(const int32_t* positions, trace_record& out) {
    uint8_t placed[trace_record_signal_bytes] = {};
    for (int key = 0; key < 512; ++key) {
        unsigned byte = 0;
        uint8_t mask = 0;
        if (positions[key] == -1 || !port_key_byte(key, &byte, &mask)) continue;
        const int bit = port_position_bit(positions[key]);
        if (bit >= 64) continue;
        // A key 37 recorded at bit 33 is read from data byte 4, bit 1, and sets mask 0x20 in
        // placed[36], as the signal area starts at byte 32.
        if ((out.data[bit / 8] >> (bit % 8)) & 1) placed[byte - 32] |= mask;
    }
    std::memcpy(out.signals, placed, sizeof placed);
}

// Collects the Mux words of the group that sample d belongs to, so that each record of the group
// shows them together. If the start of the group cannot be found, the record keeps the contents it
// had.
void port_mux_complete(port_sample_reader read, void* context, uint32_t d, trace_record& out) {
    uint8_t sample[port_sample_size];
    if (!read(context, d, sample)) return;
    // The group's first sample (flags 0); older samples have higher indices.
    // A group holds at most 32 samples: a damaged recording whose flags never
    // open a group ends the search there.
    uint64_t g = uint64_t(d) + (sample[15] & 0x1F);
    for (int steps = 0;; ++steps) {
        if (steps >= 32 || g > UINT32_MAX || !read(context, uint32_t(g), sample)) return;
        if (sample[15] == 0) break;
        ++g;
    }
    // Data word 0 holds the lines; the group's Mux words follow it.
    constexpr int words = trace_record_data_bytes / 4 - 1;
    for (int j = 0; j < words; ++j) {
        if (j > 0) {
            // Walks from the group's start towards newer samples, which have lower indices. It
            // ends at the newest sample, at a failed read, or at flags 0, where the next group
            // begins.
            if (g == 0 || !read(context, uint32_t(g - 1), sample) || sample[15] == 0) break;
            --g;
        }
        // From g = 12, samples 12, 11 and 10 fill data bytes 4-7, 8-11 and 12-15. Bytes 0-3 keep
        // the lines of the requested sample.
        std::memcpy(out.data + 4 + 4 * j, sample + 4, 4);
    }
    out.data_present = 0xFFFFFFFF;
}

int port_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    port_method& m = owner_of(s);
    // These values mark the record as missing until a sample has been read. The return value is 0
    // either way, so status is what tells a caller whether the record is there.
    out.status = 255;
    out.record_class = 0;
    // Samples are indexed back from the newest, which is 0. With last = -1, record -6 has distance
    // 5; in fast mode that is the older half of sample 2. A record after the last one has no
    // sample.
    const int64_t d = int64_t(m.last) - n;
    if (d < 0) return 0;
    const uint32_t index = uint32_t(m.fast ? d >> 1 : d);
    const port_sample_reader read = m.services.direct_samples ? direct_sample : cached_sample;
    uint8_t sample[port_sample_size];
    if (!read(&m, index, sample)) return 0;
    port_fill_record(sample, m.fast && (d & 1), format_of(m), out);
    // Must come before port_place_channels, which reads the selected channels from data bytes 4-7,
    // and these are replaced here by the group's first Mux word.
    if (is_mux(m) && m.mux_completion) port_mux_complete(read, &m, index, out);
    port_place_channels(m.positions, out);
    return 0;
}

// --- hooks ------------------------------------------------------------------------------

void port_before_go(port_method& m) {
    if (!m.auto_arm || (m.state != pst_off && m.state != pst_break)) return;
    if (m.state == pst_break) port_off(m);
    port_arm(m);
}

// Switching off ends the recording; the changed flag set by port_arm then makes the next
// port_state_callback number it.
void port_after_stop(port_method& m) {
    if (m.auto_arm && (m.state == pst_arm || m.state == pst_trigger)) port_off(m);
}

void port_bus_taken_away(port_method& m) {
    if (!m.owns_bus) return;
    m.owns_bus = false;
    // Counting is dropped before the configuration is sent again, so that the analyzer stops
    // counting too.
    m.trigger.counted = port_no_key;
    port_apply_config(m, m.lookup, m.lookup_context);
}

// Takes the new state from the upper four bits of the status byte. It is ignored unless a
// recording is running, so a late report cannot undo port_off.
void port_status_update(port_method& m, uint8_t status) {
    if (m.state != pst_arm && m.state != pst_trigger) return;
    const int8_t next = int8_t(status >> 4);
    if (next == m.state) return;
    m.state = next;
    ++m.changes;
    // No notice in automatic test mode, where recordings follow one another by themselves.
    if (m.auto_test == 0 && m.services.notice)
        m.services.notice(m.services.context,
                          next == pst_trigger ? "port analyzer triggered" : "port analyzer stopped");
}

void port_poll_state(port_method& m, bool views_updating, bool names_pending, uint32_t now_ms) {
    if (!port_polling(m)) return;
    // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFF00 to
    // 0x00000100 it is 512.
    if (now_ms - m.last_poll_ms >= 500) {
        m.last_poll_ms = now_ms;
        for (int lane = 0; lane < 8; ++lane) {
            char* p = &m.strip[size_t(lane) * 10];
            // Each lane is ten characters wide: it moves left by one and the newest column goes in
            // at index 9. Lane 0 is shown only while trigger patterns are set.
            std::memmove(p, p + 1, 9);
            const bool on = lane == 0 ? (m.strip_activity & 1) && !m.trigger.tsync.empty()
                                      : (m.strip_activity >> lane) & 1;
            p[9] = on ? char(0x05) : ' ';
        }
        // Starts collecting afresh, so a column shows only the activity gathered since the
        // previous one.
        m.strip_activity = 0;
    }
    if (m.cursor_valid_count > 0) --m.cursor_valid_count;
    // Re-arm once the recording has stopped (a recording that triggered is
    // still filling its post-trigger part).
    if (m.auto_test == 1 && !views_updating && !names_pending && m.state != pst_arm && m.state != pst_trigger)
        port_arm(m);
}

// Stops the automatic test so that a recording can be looked at. Value 2 remembers that it was on
// while keeping port_poll_state from arming again; port_view_release puts it back to 1, and a test
// that was off stays off.
void port_view_hold(port_method& m) {
    if (m.auto_test == 1) {
        port_off(m);
        m.auto_test = 2;
    }
}

void port_view_release(port_method& m) {
    if (m.auto_test != 0) m.auto_test = 1;
}

bool port_current_sample(port_method& m, trace_record& out) {
    if (is_mux(m)) return false;
    port_status_answer a;
    if (!m.services.status) return false;
    // Asks the service directly and not through port_status, so a look at the current levels
    // changes neither the collected activity nor the after-trigger count.
    uint8_t data[port_status_size] = {};
    if (!m.services.status(m.services.context, data)) return false;
    a = port_parse_status(data);
    out = trace_record{};
    put64(out.data, a.levels);
    out.data_present = 0xFF;
    out.status = 1;
    out.record_class = port_record_class;
    out.format = 1;
    return true;
}

// --- channels, triggers and configuration ----------------------------------------------------

namespace {

// Packs the bit mask into bits 0-7, the byte number into bits 8-15 and the position into bits
// 16-31. Byte 4, bit 1, position 33 gives 0x00210402.
int32_t position_word(int byte, int bit, int position) { return int32_t((1u << bit) | uint32_t(byte) << 8 | uint32_t(position) << 16); }
int position_bit(int32_t p) { return port_position_bit(p); }
bool positioned(const port_method& m, int key) { return key >= 0 && key < port_channel_keys && m.positions[key] != -1; }
bool has_edge(const port_method& m, int key) {
    for (const port_tsync_entry& e : m.trigger.tsync)
        if (e.key == key) return e.level == plv_falling || e.level == plv_rising;
    return false;
}

}  // namespace

// Rebuilds the sample positions from the selection: the direct lines start at 0, the selected
// channels at 32. It also edits the trigger settings, so it must run before port_config_record
// reads either.
void port_apply_positions(port_method& m) {
    std::fill(std::begin(m.positions), std::end(m.positions), -1);
    std::fill(std::begin(m.mux_list), std::end(m.mux_list), port_no_key);
    const int lines = (m.fast || m.latch) ? 16 : 32;
    for (int n = 0; n < lines; ++n) m.positions[n] = position_word(n / 8, n & 7, n);
    // Edge-triggered channels first, in TSYNC order; then the rest by the low
    // five bits of their key.
    std::vector<int> ordered;
    for (const port_tsync_entry& e : m.trigger.tsync)
        if (e.key >= 32 && has_edge(m, e.key) &&
            std::find(m.trigger.selection.begin(), m.trigger.selection.end(), e.key) != m.trigger.selection.end() &&
            std::find(ordered.begin(), ordered.end(), e.key) == ordered.end())
            ordered.push_back(e.key);
    std::vector<int> rest;
    for (int key : m.trigger.selection)
        if (std::find(ordered.begin(), ordered.end(), key) == ordered.end()) rest.push_back(key);
    // Being stable, the sort leaves channels with equal low bits in selection order: 70, 33, 97
    // become 33, 97, 70, with low bits 1, 1 and 6.
    std::stable_sort(rest.begin(), rest.end(), [](int a, int b) { return (a & 0x1F) < (b & 0x1F); });
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    std::vector<int> groups;
    for (size_t k = 0; k < ordered.size() && k < size_t(port_select_max); ++k) {
        const int key = ordered[k];
        m.mux_list[k] = key;
        // The tenth channel (k = 9) gets byte 5, bit 1, position 41.
        if (key >= 0 && key < port_channel_keys) m.positions[key] = position_word(4 + int(k) / 8, int(k) & 7, 32 + int(k));
        if (std::find(groups.begin(), groups.end(), key / 32) == groups.end()) groups.push_back(key / 32);
    }
    m.mux_count = int(groups.size());
    // What is no longer recorded can neither be counted nor trigger.
    int32_t& counted = m.trigger.counted;
    // The asynchronous source is not a channel and has no position, so it is exempt from the test.
    if (counted != port_no_key && counted != port_async_key && !positioned(m, counted)) counted = port_no_key;
    std::erase_if(m.trigger.tsync, [&](const port_tsync_entry& e) { return !positioned(m, e.key); });
}

// Returns 2 for a key below 32, by its number alone, 1 for a selected channel that has a position,
// and 0 otherwise.
int port_key_recorded(const port_method& m, int key) {
    if (key >= 0 && key < 32) return 2;
    if (key >= 0 && key < port_channel_keys && m.positions[key] != -1) return 1;
    return 0;
}

uint8_t port_key_tsync_level(const port_method& m, int key, bool word) {
    if (word) return plv_none;
    for (const port_tsync_entry& e : m.trigger.tsync)
        if (e.key == key) return e.level;
    return plv_none;
}

// Shows the group of 32 a key belongs to: a colon for every two groups, with a dot for the odd
// one. Keys 64-95 give ":", 96-127 ":.", and 128-159 "::".
std::string port_mux_marker(int key) {
    if (key < 64) return " ";
    const int a = (key - 32) / 32;
    std::string s(size_t((a + 1) / 2), ':');
    if (a % 2 == 0) s += '.';
    return s;
}

// False means only that the selection is full. Keys below 32 need no selection, and a key already
// selected takes no second slot. The positions do not change until port_apply_config runs.
bool port_select_add(port_method& m, int key) {
    if (key < 32) return true;
    std::vector<int>& sel = m.trigger.selection;
    if (std::find(sel.begin(), sel.end(), key) != sel.end()) return true;
    if (sel.size() >= size_t(port_select_max)) return false;
    sel.push_back(key);
    return true;
}

bool port_select_set(port_method& m, const std::vector<int>& keys) {
    // Counts the keys as given, before duplicates and direct lines are dropped, and leaves the old
    // selection alone when there are too many.
    if (keys.size() > size_t(port_select_max)) return false;
    std::vector<int> sel;
    for (int key : keys)
        if (key >= 32 && std::find(sel.begin(), sel.end(), key) == sel.end()) sel.push_back(key);
    m.trigger.selection = std::move(sel);
    return true;
}

bool port_tsync_set(port_method& m, const std::vector<port_tsync_entry>& entries, bool simple) {
    std::vector<port_tsync_entry> list;
    for (const port_tsync_entry& e : entries) {
        if (e.level > plv_rising) continue;  // no level given
        // A key given twice keeps its first place but takes the last level. The place matters,
        // since edge channels are positioned in this order.
        auto it = std::find_if(list.begin(), list.end(), [&](const port_tsync_entry& x) { return x.key == e.key; });
        if (it != list.end())
            it->level = e.level;
        else
            list.push_back(e);
    }
    // Kept so that the change is all or nothing: if one channel no longer fits, the selection is
    // restored and the old patterns stay.
    std::vector<int> selection = m.trigger.selection;
    for (const port_tsync_entry& e : list)
        if (!port_select_add(m, e.key)) {
            m.trigger.selection = std::move(selection);
            return false;
        }
    m.trigger.tsync = std::move(list);
    // Leaves the pattern as the sole trigger source, without width or count conditions and with
    // default delays.
    if (simple) {
        port_trigger_settings& t = m.trigger;
        t.tsync_enable = true;
        t.async_enable = false;
        std::fill(std::begin(t.in_bus), std::end(t.in_bus), false);
        t.in_trigger = t.in_break = false;
        t.pre_delay = t.delay = port_delay_default;
        t.pre_delay_time = t.delay_time = 0;
        t.width = 0;
        t.count = 0;
    }
    return true;
}

const char* port_delay_check(int64_t time) {
    if (time < 0) return "##cbf_valtoosmall";
    if (time / 1280 > INT32_MAX) return "##cbf_valtoolarge";
    return nullptr;
}

const char* port_width_check(int64_t time) {
    if (time < 0) return "##cbf_valtoosmall";
    if (time > port_width_max) return "##cbf_valtoolarge";
    return nullptr;
}

// Builds the configuration message; the offsets must match those port_apply_config reads back from
// the answer. The positions must be up to date, and bytes not written stay 0.
std::vector<uint8_t> port_config_record(const port_method& m, port_channel_lookup lookup, void* context) {
    std::vector<uint8_t> r(port_config_size, 0);
    const port_trigger_settings& t = m.trigger;
    r[16] = pcc_configure;
    r[17] = m.enable;
    r[18] = m.state == pst_slave ? 0 : m.rate_mode;
    r[19] = m.buffer_mode;
    put32(&r[20], m.rate);
    put32(&r[24], m.size);
    r[28] = m.fast;
    r[29] = m.latch;
    // The counted channel is sent as its bit number, 64 stands for the asynchronous source, and -1
    // (0xFF in the byte) for none.
    int counted = -1;
    if (t.counted == port_async_key)
        counted = 64;
    else if (positioned(m, t.counted))
        counted = position_bit(m.positions[t.counted]);
    r[30] = uint8_t(counted);
    r[32] = t.async_data_mask;
    r[33] = t.async_data;
    r[34] = t.async_clock_mask;
    r[35] = t.async_clock;
    r[36] = t.async_mode;
    r[37] = t.clock_pol_minus;
    r[38] = t.data_pol_minus;
    put64(&r[40], uint64_t(t.async_time));
    // Each pattern clears its don't-care bit; bit 0 of the level gives the value and bit 1 marks
    // an edge. A rising edge at position 33 sets bit 33 in both value and edge.
    uint64_t dont_care = ~uint64_t(0), value = 0, edge = 0;
    for (const port_tsync_entry& e : t.tsync) {
        if (!positioned(m, e.key)) continue;
        const int bit = position_bit(m.positions[e.key]);
        if (bit >= 64) continue;
        dont_care &= ~(uint64_t(1) << bit);
        if (e.level & 1) value |= uint64_t(1) << bit;
        if (e.level & 2) edge |= uint64_t(1) << bit;
    }
    put64(&r[48], dont_care);
    put64(&r[56], value);
    for (int i = 0; i < 4; ++i) r[64 + i] = t.in_bus[i];
    // With no patterns every bit is don't-care, so the trigger is enabled only when there is at
    // least one.
    r[68] = t.tsync_enable && !t.tsync.empty();
    r[69] = t.async_enable;
    r[70] = uint8_t(t.pre_delay >= 0 ? t.pre_delay : 0);
    int64_t delay_time = t.delay_time;
    // The default delay is a twentieth of the time the buffer covers: for a size of 1000 samples,
    // 50 sample periods.
    if (t.delay == port_delay_default) delay_time = int64_t(m.size) * port_sample_period(m.rate) / 20;
    put64(&r[72], uint64_t(delay_time));
    put64(&r[80], uint64_t(t.width));
    put32(&r[88], t.count);
    put64(&r[92], edge);
    put32(&r[100], uint32_t(t.delay >= 0 ? t.delay : -1));
    r[104] = t.in_trigger;
    r[105] = t.in_break;
    for (int i = 0; i < 4; ++i) r[106 + i] = t.out_bus[i];
    r[110] = t.out_trigger;
    for (int k = 0; k < port_select_max; ++k) {
        // Multiplexed channels are numbered from 0 in the message, so key 37 is sent as 5; unused
        // slots become 0xFFFF.
        const uint16_t v = m.mux_list[k] >= 32 ? uint16_t(m.mux_list[k] - 32) : 0xFFFF;
        r[144 + 2 * k] = uint8_t(v);
        r[145 + 2 * k] = uint8_t(v >> 8);
    }
    // Two words for the 64 positions. A bit is cleared where the lookup reports width code 3;
    // without a lookup all bits stay set.
    uint32_t masks[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    if (lookup) {
        auto clear = [&](int key) {
            if (!positioned(m, key) || lookup(context, key).width_code != 3) return;
            const int bit = position_bit(m.positions[key]);
            if (bit < 64) masks[bit / 32] &= ~(1u << (bit % 32));
        };
        for (int n = 0; n < 32; ++n) clear(n);
        for (int key : t.selection) clear(key);
    }
    put32(&r[208], masks[0]);
    put32(&r[212], masks[1]);
    return r;
}

void port_apply_config(port_method& m, port_channel_lookup lookup, void* context) {
    if (m.state == pst_absent) return;
    const int s = shift_of(m);
    // The source sees sizes in records, while the settings and the message use samples.
    m.size_cell = m.size << s;
    m.capacity_cell = (m.capacity - 1) << s;
    port_apply_positions(m);
    if (m.simulator) {
        // The simulator's port model reads the positions itself.
        ++m.changes;
        return;
    }
    std::vector<uint8_t> r = port_config_record(m, lookup, context);
    // The answer comes back in the same buffer. If the call fails, the settings stay as they were.
    if (m.services.control && m.services.control(m.services.context, r.data(), r.size())) {
        // The probe's adjusted values.
        port_trigger_settings& t = m.trigger;
        if (const uint32_t rate = get32(&r[20])) m.rate = rate;
        t.async_time = int64_t(get64(&r[40]));
        // A negative setting stands for a special choice and was sent as 0; reading it back would
        // turn that choice into 0%.
        if (t.pre_delay >= 0) t.pre_delay = r[70];
        if (t.delay >= 0) t.delay = int32_t(get32(&r[100]));
        // The default delay time is worked out again for each message from size and rate, so the
        // computed value is not stored as if it had been set.
        if (t.delay != port_delay_default) t.delay_time = int64_t(get64(&r[72]));
        t.width = int64_t(get64(&r[80]));
        t.count = get32(&r[88]);
    }
    ++m.changes;
}

namespace {

// A time as the command line reads it back, with its unit ("1.000us").
std::string time_text(int64_t ticks) {
    char buf[64] = {};
    format_time_compact(buf, ticks);
    return buf;
}

std::string mask_text(uint8_t value, uint8_t mask) {
    char buf[48] = {};
    format_binary_mask_0y(buf, value, mask);
    return buf;
}

std::string delay_line(const char* head, int32_t setting, int64_t time) {
    if (setting == port_delay_default) return std::string(head) + "DEFAULT";
    if (setting == port_delay_time) return head + time_text(time);
    return head + std::to_string(setting) + "%";
}

}  // namespace

// Writes the commands that set up this configuration again. The reset comes first so that the rest
// starts from the defaults; in absent state there is nothing to store.
std::vector<std::string> port_store_lines(const port_method& m, port_channel_name name, void* context) {
    std::vector<std::string> l;
    if (m.state == pst_absent) return l;
    const auto on_off = [](bool v) { return v ? " ON" : " OFF"; };
    const auto key_name = [&](int key) { return name ? name(context, key) : std::to_string(key); };
    const port_trigger_settings& t = m.trigger;
    l.push_back("PORT.RESET");
    l.push_back(std::string("PORT.AUTOTEST") + on_off(m.auto_test != 0));
    l.push_back(std::string("PORT.AUTOARM") + on_off(m.auto_arm));
    // Written in records: 1000 samples in fast mode are stored as 2000.
    l.push_back("PORT.SIZE " + std::to_string(m.size << (m.fast ? 1 : 0)) + ".");
    if (!m.simulator) {
        l.push_back("PORT.RATE " + std::to_string(m.rate) + ".");
        if (m.rate_mode == prm_transient) l.push_back("PORT.RATE TRANSIENT");
        if (m.rate_mode == prm_mux) l.push_back("PORT.RATE MUX");
    }
    l.push_back(m.buffer_mode == pbm_stack ? "PORT.MODE STACK" : "PORT.MODE FIFO");
    // The simulator's port model has no rate, line modes, trigger buses or
    // trigger timing of its own; it records the selected channels and keeps
    // the trigger patterns.
    const bool probe = !m.simulator;
    if (probe) {
        l.push_back(std::string("PORT.MODE.100MHZ") + on_off(m.fast));
        l.push_back(std::string("PORT.MODE.LATCH") + on_off(m.latch));
        l.push_back(std::string("PORT.ENABLE ") + (m.enable == pen_running ? "RUNNING" : "ALWAYS"));
    }
    std::string sel = "PORT.SELECT";
    // The selection goes before the counted channel and the patterns, because port_apply_positions
    // drops either when its channel is not recorded.
    for (int key : t.selection) sel += " " + key_name(key);
    l.push_back(sel);
    std::string counted = "PORT.CSELECT ";
    if (t.counted == port_async_key)
        counted += "ASYNC";
    else if (t.counted != port_no_key)
        counted += key_name(t.counted);
    l.push_back(counted);
    static constexpr const char* inputs[] = {"BUSA", "BUSB", "BUSC", "BUSD"};
    if (probe) {
        for (int i = 0; i < 4; ++i) l.push_back(std::string("PORT.TSELECT ") + inputs[i] + on_off(t.in_bus[i]));
        l.push_back(std::string("PORT.TSELECT TSYNC") + on_off(t.tsync_enable));
        l.push_back(std::string("PORT.TSELECT ASYNC") + on_off(t.async_enable));
        l.push_back(std::string("PORT.TSELECT TRIGGER") + on_off(t.in_trigger));
        l.push_back(std::string("PORT.TSELECT BREAK") + on_off(t.in_break));
        l.push_back(delay_line("PORT.TPREDELAY ", t.pre_delay, t.pre_delay_time));
        l.push_back("PORT.TWIDTH " + time_text(t.width));
        l.push_back("PORT.TCOUNT " + std::to_string(t.count) + ".");
        l.push_back(delay_line("PORT.TDELAY ", t.delay, t.delay_time));
    }
    static constexpr const char* levels[] = {" LOW", " HIGH", " FALLING", " RISING"};
    std::string ts = "PORT.TSYNC.SELECT";
    // The mask keeps the index within the four names, whose order matches the level bits: bit 0
    // high or rising, bit 1 edge.
    for (const port_tsync_entry& e : t.tsync) ts += " " + key_name(e.key) + levels[e.level & 3];
    l.push_back(ts);
    if (probe) {
        l.push_back(std::string("PORT.TOUT TRIGGER") + on_off(t.out_trigger));
        for (int i = 0; i < 4; ++i) l.push_back(std::string("PORT.TOUT ") + inputs[i] + on_off(t.out_bus[i]));
    }
    static constexpr const char* modes[] = {"DATA", "CLOCK", "SYNC", "LONGER", "SHORTER", "GLITCH+", "GLITCH-", "GLITCH"};
    l.push_back(std::string("PORT.ASYNC.MODE ") + modes[t.async_mode & 7]);
    l.push_back("PORT.ASYNC.TIME " + time_text(t.async_time));
    l.push_back("PORT.ASYNC.DATA " + mask_text(t.async_data, t.async_data_mask));
    l.push_back(t.data_pol_minus ? "PORT.ASYNC.DATAPOL - " : "PORT.ASYNC.DATAPOL + ");
    l.push_back("PORT.ASYNC.CLOCK " + mask_text(t.async_clock, t.async_clock_mask));
    l.push_back(t.clock_pol_minus ? "PORT.ASYNC.CLOCKPOL - " : "PORT.ASYNC.CLOCKPOL + ");
    l.push_back("");
    return l;
}

}  // namespace ksx
