// The analyser's second-channel messages, the raw-record cache and the five
// alternative sources over it.
#include "trace/analyzer/anahw_messages.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace ksx {

namespace {

// Clears the header and the first 64 data bytes, so parameters of an earlier message do not leak
// into this one and parameters not set are zero. Data further back keeps its old content, so a
// caller must write all the data it sends there.
link_request& fresh(link_request& r, uint8_t code, uint8_t sub) {
    std::memset(r.bytes, 0, link_field::data + 64);
    link_set_request_code(r, code);
    link_set_request_option(r, sub);
    return r;
}

// The result is set to pending before sending, so an answer of the previous message in the same
// buffer cannot pass for the new one. Without a send hook the function returns 0 and the request
// stays pending.
uint8_t send(anahw_state& a, link_request& r, uint32_t length, uint32_t accept) {
    link_set_result(r, link_result_pending);
    if (!a.probe.send) return 0;
    a.probe.send(a.probe.context, r, request_length(length, accept), anc_aux);
    return link_result(r);
}

void report(anahw_state& a) {
    if (a.host.message) a.host.message(a.host.context, 1, "#emu_hwerr");
}

// A size setting of zero stands for the whole capacity.
uint32_t size_setting(const anahw_state& a, const anahw_upload& u) {
    return a.settings.size ? a.settings.size : u.capacity;
}

// At least 1, so that callers can divide by it without a test.
uint32_t divider(const anahw_upload& u) { return std::max<uint32_t>(1, u.options.record_divider); }

// A header word of the word code: big-endian in memory.
uint32_t be_word(uint32_t v) {
    uint8_t b[4];
    put_u32be(b, v);
    uint32_t w;
    std::memcpy(&w, b, 4);
    return w;
}
uint32_t from_be_word(uint32_t w) {
    uint8_t b[4];
    std::memcpy(b, &w, 4);
    return get_u32be(b);
}

// Rounded up, so a partly used last block has a flag of its own.
uint32_t cache_blocks(const anahw_upload& u) { return (u.cache_capacity + anahw_upload_records - 1) / anahw_upload_records; }
// The loaded flags, one byte per block, lie in the same vector behind the record area. Their place
// is computed from cache_capacity and unpacked_size, which must be the values the vector was sized
// with.
uint8_t* loaded_bytes(anahw_upload& u) {
    return u.cache.data() + size_t(u.cache_capacity + anahw_upload_records - 1) * u.unpacked_size;
}

// Keeps the cache while the capacity is unchanged. Otherwise the new buffer is all zero, which
// also marks every block as not loaded.
void ensure_cache(anahw_upload& u) {
    if (u.cache_capacity == u.capacity && !u.cache.empty()) return;
    u.cache_capacity = u.capacity;
    u.cache.assign(size_t(u.capacity + anahw_upload_records - 1) * u.unpacked_size + cache_blocks(u), 0);
}

// The source number of a descriptor: 0 A, 1 B, 2-4 the stubs.
int source_of(const anahw_upload& u, const trace_source& s) { return int(&s - u.sources.data()); }

// The reader returns trr_ok even for a number outside the recording and then leaves out untouched.
// A record that was unpacked has a nonzero status, so the status tells whether there was one; out
// must come in with status 0.
bool neighbour(anahw_upload& u, int32_t n, trace_record& out) {
    return anahw_read_record(u, n, out, 0) == 0 && out.status != 0;
}

}  // namespace

// The descriptors hold pointers into both objects, so neither may move afterwards. All of them
// share the same first, last and trigger record, which means that anahw_prepare for one source
// renumbers the others too.
void anahw_upload_init(anahw_upload& u, anahw_state& a) {
    u.owner = &a;
    a.upload = &u;
    for (trace_source& s : u.sources) {
        s = trace_source{};
        s.live = 1;
        s.kind = tsk_analyzer;
        s.first = &a.first_record;
        s.last = &a.last_record;
        s.reference = &a.trigger_record;
        s.capacity = &a.hw.capacity;
        s.owner = &u;
        s.state = [](trace_source& src, int* argument) {
            anahw_upload& v = *static_cast<anahw_upload*>(src.owner);
            if (argument) *argument = -1;
            return anahw_prepare(v, source_of(v, src));
        };
        s.read_record = [](trace_source& src, int32_t n, trace_record& out, uint32_t flags) {
            anahw_upload& v = *static_cast<anahw_upload*>(src.owner);
            return anahw_read_record(v, n, out, source_of(v, src), flags);
        };
    }
}

// --- messages ---------------------------------------------------------------------------

size_t anahw_setup_body(const anahw_state& a, anahw_upload& u, uint8_t mode_byte, uint8_t out[24]) {
    // Builds the body shared by the buffer-info and statistic messages, and leaves the clamped
    // delay in u.delay_count.
    const anahw_message_options& o = u.options;
    std::memset(out, 0, 24);
    out[0] = mode_byte;
    out[1] = (a.state == ans_arm || a.state == ans_trigger) ? 1 : 0;
    out[2] = a.settings.mode;
    out[3] = a.settings.slave ? 1 : 0;
    out[4] = o.option_20;
    out[5] = a.settings.trace_kind != ank_bustrace ? 1 : 0;
    out[6] = o.post_store ? 1 : 0;
    out[7] = a.settings.post_trace ? 1 : 0;
    out[8] = (o.auto_arm && a.state != ans_disable && o.auto_arm_permitted) ? 1 : 0;
    // Byte 9 (25 of the message), left open by the recorder's layout: the
    // HT mode the second channel's recorder keeps its HT recording by.
    out[9] = o.ht_mode;
    out[10] = a.state != ans_disable ? 1 : 0;
    const uint32_t d = divider(u);
    const uint32_t size = size_setting(a, u) / d;
    // Size and delay are sent in units of the divider. With a size of 1000, a delay of 103 and a
    // divider of 4 the probe gets 250 and 25. The delay must stay below the size, so 300 against
    // 250 becomes 249; a size of zero is handled apart because size - 1 would wrap.
    uint32_t delay = a.settings.tdelay / d * d / d;
    if (size == 0)
        delay = 0;
    else if (delay >= size)
        delay = size - 1;
    u.delay_count = delay;
    put_u32le(out + 12, size);
    put_u32le(out + 16, delay);
    std::memcpy(out + 20, o.options_36, 4);
    // All 24 bytes are filled in either case. With the short setup the caller sends only the first
    // 16, which end after the size, so the delay and the last four options stay behind.
    return (a.env.hw_flags & amf_short_setup) ? 16 : 24;
}

// Asks the probe for its capacity. If the request fails, an error is reported and buffer_known is
// left as it was. The capacity is copied to a.hw.capacity because the source descriptors point
// there.
void anahw_request_buffer_info(anahw_state& a, anahw_upload& u) {
    link_request& r = fresh(*a.request, aam_control, ams_buffer_info);
    uint8_t body[24];
    const size_t n = anahw_setup_body(a, u, 0, body);
    std::memcpy(r.bytes + 16, body, n);
    const uint8_t result = send(a, r, uint32_t(16 + n), uint32_t(anahw_buffer_length_flag >> 16));
    if (result != link_result_done) {
        report(a);  // the capacity stays
        return;
    }
    // A reply without data leaves the known capacity in force.
    if (r.bytes[link_field::reply_data_length] != 0) u.capacity = get_u32le(link_data(r));
    a.hw.capacity = u.capacity;
    u.raw_size = u.options.wide_records ? 40 : 32;
    u.buffer_known = true;
}

// Combines the port kind, its width bits and its options. Kind 1, extended, width 2 gives 0x3040;
// kind 2, width 3 with options 0 and 2 gives 0xD20. Other kinds give 0, whatever the width.
uint32_t anahw_compute_mode_flags(const anahw_message_options& o) {
    const auto width_bits = [](int w) -> uint32_t { return w == 3 ? 0x20 : w == 2 ? 0x40 : w == 1 ? 0 : 0x60; };
    if (o.port_kind == 1) return (o.port_extended ? 0x3000u : 0x1000u) | width_bits(o.port_width);
    if (o.port_kind == 2) {
        uint32_t f = 0x800u | width_bits(o.port_width);
        if (o.port_option[0]) f |= 0x100;
        if (o.port_option[1]) f |= 0x200;
        if (o.port_option[2]) f |= 0x400;
        return f;
    }
    return 0;
}

void anahw_send_statistic_setup(anahw_state& a, anahw_upload& u, uint8_t mode_byte) {
    u.mode_flags = anahw_compute_mode_flags(u.options);
    // This size fixes the record layout for the upload, the cache and anahw_unpack_record. A short
    // record is 24 bytes, a full one 32, and post store appends 8, so short records with post
    // store also take 32.
    u.unpacked_size = (u.options.short_records ? 24 : 32) + (u.options.post_store ? 8 : 0);
    link_request& r = fresh(*a.request, aam_control, ams_statistic);
    uint8_t body[24];
    const size_t n = anahw_setup_body(a, u, mode_byte, body);
    std::memcpy(r.bytes + 16, body, n);
    send(a, r, uint32_t(16 + n), uint32_t(16 + n));
}

// The start hook is called without a test, so u.second must be filled in before.
void anahw_start_second_interface(anahw_state& a, anahw_upload& u) {
    u.second.start(u.second.context, a.state == ans_arm, a.settings.mode, size_setting(a, u));
    u.transfer_size = anahw_upload_records;
}

// Each answer starts with the probe's record count in four bytes, followed by one packed block. On
// failure the function returns false, and records of earlier blocks can remain in out.
bool anahw_upload_ht(anahw_state& a, std::vector<std::array<uint8_t, 32>>& out) {
    out.clear();
    std::vector<uint8_t> block(size_t(anahw_upload_records) * 32);
    uint32_t stored = 0;
    // The count is known only after the first answer, so the first block is requested
    // unconditionally.
    for (uint32_t first = 0; first == 0 || first < stored; first += anahw_upload_records) {
        link_request& r = fresh(*a.request, aam_upload, ams_upload);
        link_set_param(r, 1, first);
        link_set_param(r, 2, anahw_upload_records);
        link_set_param(r, 3, aur_ht);
        if (send(a, r, 28, 28) != link_result_done) return false;
        const size_t length = std::min<size_t>(link_reply_data_length(r), link_request_data_size);
        if (length < 4) return false;
        // The probe's count is believed only up to the depth it can keep.
        stored = std::min(get_u32le(link_data(r)), anahw_ht_depth);
        if (stored == 0) break;
        if (!anahw_unpack_columns(link_data(r) + 4, length - 4, 32, anahw_upload_records, block.data())) return false;
        // A block is decoded in full, but only records below the stored count are handed on.
        for (uint32_t i = 0; i < anahw_upload_records && first + i < stored; ++i) {
            std::array<uint8_t, 32> rec;
            std::memcpy(rec.data(), &block[size_t(i) * 32], 32);
            out.push_back(rec);
        }
    }
    return true;
}

uint8_t anahw_query_count(anahw_state& a, anahw_upload& u, uint32_t* count) {
    // If the request fails, both the count and the return value are 0.
    link_request& r = fresh(*a.request, aam_counter, ams_plain);
    *count = 0;
    if (send(a, r, 16, 16) != link_result_done) return 0;
    const uint8_t* d = link_data(r);
    *count = d[4] ? u.capacity : get_u32le(d);
    // A nonzero fifth byte makes the count the full capacity, whatever the counter in the first
    // four bytes says. The sixth byte is the return value.
    return d[5];
}

// If the request fails, u.counters and *extra keep their previous values.
uint8_t anahw_read_statistic_counters(anahw_state& a, anahw_upload& u, uint32_t* extra) {
    link_request& r = fresh(*a.request, aam_statistic_counters, ams_plain);
    const uint8_t result = send(a, r, 16, 16);
    if (result != link_result_done) return result;
    u.counters = anahw_statistic_counters_of(link_data(r), u.options.wide_counters);
    if (extra) *extra = u.counters.extra;
    return result;
}

// The first two counters have 64 bits, low word first, in both layouts. The other two have 64 bits
// only in the wide layout; in the narrow one they shrink to 32 bits at 24 and 28, which moves
// extra from 40 to 32.
anahw_counter_table anahw_statistic_counters_of(const uint8_t* d, bool wide) {
    anahw_counter_table t;
    t.status_a = d[0];
    t.status_b = d[1];
    const auto u64 = [](const uint8_t* p) { return uint64_t(get_u32le(p)) | uint64_t(get_u32le(p + 4)) << 32; };
    t.counter[0] = u64(d + 8);
    t.counter[1] = u64(d + 16);
    if (wide) {
        t.counter[2] = u64(d + 24);
        t.counter[3] = u64(d + 32);
        t.extra = get_u32le(d + 40);
    } else {
        t.counter[2] = get_u32le(d + 24);
        t.counter[3] = get_u32le(d + 28);
        t.extra = get_u32le(d + 32);
    }
    return t;
}

// The return value depends on to_probe. With true it is the length, or -1 after a break or a
// failed piece. With false one parameter block is sent and the link result comes back, to be
// compared with link_result_done; a length other than anahw_params_block is returned without
// sending.
int anahw_download_table(anahw_state& a, anahw_upload& u, bool to_probe, const uint8_t* data, uint32_t length,
                         uint32_t table) {
    if (!to_probe) {
        if (length != anahw_params_block) return int(length);
        link_request& r = fresh(*a.request, aam_params, ams_plain);
        link_set_param(r, 3, anahw_params_block);
        std::memcpy(link_data(r), data, anahw_params_block);
        return send(a, r, uint32_t(link_field::data + anahw_params_block), 28);
    }
    // Two requests in flight: a slot is waited for and released before it
    // is used again, and both are drained at the end. The probe answers each
    // request as it is sent, so waiting is taking the answer.
    std::vector<uint32_t> words, coded;
    for (uint32_t offset = 0, k = 0; offset < length; offset += anahw_table_piece_max, ++k) {
        // Asked before each piece, so a break leaves the pieces already sent on the probe.
        if (a.host.user_break && a.host.user_break(a.host.context)) {
            if (a.host.message) a.host.message(a.host.context, 1, "#ana_tablebreak");
            return -1;
        }
        const uint32_t piece = std::min(anahw_table_piece_max, length - offset);
        link_request& r = fresh(*u.slots[k & 1], aam_table, ams_plain);
        link_set_param(r, 1, offset);
        link_set_param(r, 2, table);
        link_set_param(r, 3, piece);
        // Only whole 32-bit words are copied, so a table length should be a multiple of four.
        words.assign(piece / 4, 0);
        if (!words.empty()) std::memcpy(words.data(), data + offset, words.size() * 4);
        // Worst-case size of the coded piece. A run never takes more words than it replaces, so
        // the growth is the first header and one more for each 0x7FFF literals; the sum leaves one
        // word to spare.
        coded.assign(words.size() + words.size() / 0x7FFF + 2, 0);
        const size_t n = anahw_encode_words(words.data(), words.size(), coded.data());
        std::memcpy(link_data(r), coded.data(), n * 4);
        if (send(a, r, uint32_t(link_field::data + 4 * n), 28) != link_result_done) {
            if (a.host.message) a.host.message(a.host.context, 1, "#ana_tablefail");
            return -1;
        }
    }
    return int(length);
}

// Sends the header table, the images and the parameter block, in this order, and stops at the
// first failure. Parts sent before a failure are not taken back.
bool anahw_send_trigger_program(anahw_state& a, anahw_upload& u, const anahw_sim_trigger_unit& t) {
    const std::vector<uint32_t> header = anahw_trigger_header_table(t);
    const std::vector<uint32_t> images = anahw_trigger_image_table(t);
    const auto bytes = [](const std::vector<uint32_t>& w) { return reinterpret_cast<const uint8_t*>(w.data()); };
    if (anahw_download_table(a, u, true, bytes(header), uint32_t(header.size() * 4), apt_header) < 0) return false;
    // An empty image table is sent as one empty piece, so that the probe
    // lets the images of an earlier program go.
    if (images.empty()) {
        // Offset and length are not set because fresh has left them at zero.
        link_request& r = fresh(*u.slots[0], aam_table, ams_plain);
        link_set_param(r, 2, apt_images);
        if (send(a, r, uint32_t(link_field::data), 28) != link_result_done) {
            if (a.host.message) a.host.message(a.host.context, 1, "#ana_tablefail");
            return false;
        }
    } else if (anahw_download_table(a, u, true, bytes(images), uint32_t(images.size() * 4), apt_images) < 0) {
        return false;
    }
    // This call returns a link result, unlike the two table downloads, where a negative value
    // means failure.
    if (anahw_download_table(a, u, false, t.setup.data(), anahw_params_block) != link_result_done) {
        if (a.host.message) a.host.message(a.host.context, 1, "#ana_tablefail");
        return false;
    }
    return true;
}

// --- codes ---------------------------------------------------------------------------------

size_t anahw_encode_words(const uint32_t* in, size_t words, uint32_t* out) {
    // The output is a sequence of header words, each followed by its data: a count and that many
    // literals, or 0x8000 plus a count and the one word to repeat. The words 5, 5, 5, 7 become
    // 0x8003, 5, 1, 7. The caller must provide room for the worst case, as anahw_download_table
    // does.
    size_t o = 0;
    size_t header = o++;  // the slot in front of the literals collected
    uint32_t literals = 0;
    out[header] = 0;
    size_t i = 0;
    while (i < words) {
        size_t run = 1;
        while (i + run < words && in[i + run] == in[i] && run < 0x7FFF) ++run;
        // Two equal words stay literals, since a run costs a header and a value and would save
        // nothing.
        if (run >= 3) {
            if (literals == 0) {
                out[header] = be_word(0x8000u + uint32_t(run));
            } else {
                // The open header is closed with its literal count and the run gets a new slot.
                // Without literals the open slot itself becomes the run header.
                out[header] = be_word(literals);
                out[o++] = be_word(0x8000u + uint32_t(run));
            }
            out[o++] = in[i];
            i += run;
            // Opens the slot for whatever follows. If the input ends here it remains a zero
            // header, which the decoder reads as no literals: 5, 5, 5 becomes 0x8003, 5, 0.
            header = o++;
            out[header] = 0;
            literals = 0;
            continue;
        }
        // A literal count must stay below 0x8000, because that bit marks a run.
        if (literals == 0x7FFF) {
            out[header] = be_word(literals);
            header = o++;
            out[header] = 0;
            literals = 0;
        }
        out[o++] = in[i++];
        ++literals;
        // Updated with each literal, so the output is complete wherever the input ends.
        out[header] = be_word(literals);
    }
    return o;
}

// Appends to out without clearing it, and max_words limits the total including what was there
// before. On false, out may already hold part of the words.
bool anahw_decode_words(const uint32_t* in, size_t words, std::vector<uint32_t>& out, size_t max_words) {
    size_t i = 0;
    while (i < words) {
        const uint32_t h = from_be_word(in[i++]);
        if (h & 0x8000) {
            // The checks come before the value is read. Taking the smaller of max_words and the
            // size keeps the subtraction from wrapping when out is already longer than the limit.
            if (i >= words || h > 0xFFFF || (h & 0x7FFF) > max_words - std::min(max_words, out.size())) return false;
            out.insert(out.end(), h & 0x7FFF, in[i++]);
        } else {
            if (h > words - i || h > max_words - std::min(max_words, out.size())) return false;
            out.insert(out.end(), in + i, in + i + h);
            i += h;
        }
    }
    return true;
}

// The input holds byte 0 of all records, then byte 1 of all, and so on; the output is whole
// records again. Returns false if the input ends early, with the output filled up to that point.
// Input left over at the end is ignored.
bool anahw_unpack_columns(const uint8_t* in, size_t length, uint32_t n, uint32_t count, uint8_t* out) {
    size_t at = 0;
    // Carried from one column into the next, so a column may begin with a repeat of the last value
    // of the column before.
    uint8_t last = 0;
    for (uint32_t column = 0; column < n; ++column) {
        uint32_t row = 0;
        const auto put = [&](uint8_t v) {
            if (row < count) out[size_t(row) * n + column] = v;  // bounded to the column
            ++row;
            last = v;
        };
        while (row < count) {
            if (at >= length) return false;
            const uint8_t c = in[at++];
            // Codes below 0x80 announce c + 1 literal bytes: 0x02 is followed by three.
            if (c < 0x80) {
                for (uint32_t k = 0; k <= c; ++k) {
                    if (at >= length) return false;
                    put(in[at++]);
                }
            } else if (c >= 0xC0) {
                // The combined form has one to four literals, then the last of them repeated 1 to
                // 16 times. 0xC5 followed by a and b gives a, b, b, b.
                for (uint32_t k = 0; k <= (c & 3u); ++k) {
                    if (at >= length) return false;
                    put(in[at++]);
                }
                const uint8_t v = last;
                for (uint32_t k = 0; k <= ((c >> 2) & 0xFu); ++k) put(v);
            } else {
                // Codes 0x80 to 0xBF repeat the last value 1 to 64 times, so 0x81 adds it twice.
                const uint8_t v = last;
                for (uint32_t k = 0; k <= (c & 0x3Fu); ++k) put(v);
            }
        }
    }
    return true;
}

// Packs records for anahw_unpack_columns, using only the literal and the plain repeat codes. A
// single column 7, 7, 7, 9 becomes 00 07 81 00 09.
std::vector<uint8_t> anahw_pack_columns(const uint8_t* records, uint32_t n, uint32_t count) {
    std::vector<uint8_t> out;
    // The first byte is always written as a literal, since no value has gone before that a repeat
    // could refer to.
    bool have_last = false;
    uint8_t last = 0;
    for (uint32_t column = 0; column < n; ++column) {
        const auto at = [&](uint32_t row) { return records[size_t(row) * n + column]; };
        uint32_t row = 0;
        while (row < count) {
            if (have_last && at(row) == last) {
                uint32_t k = 0;
                while (row + k < count && at(row + k) == last && k < 64) ++k;
                // The loop stops at 64 repeats, so the code stays within 0x80 to 0xBF.
                out.push_back(uint8_t(0x80 + k - 1));
                row += k;
                continue;
            }
            // Literals until a value repeats the one before it (a run).
            uint32_t k = 0;
            while (row + k < count && k < 128 && !(k > 0 && at(row + k) == at(row + k - 1))) ++k;
            // The loop accepts its first value without a comparison, so k is at least 1 and each
            // pass advances; at most 128 values keep the code below 0x80.
            out.push_back(uint8_t(k - 1));
            for (uint32_t j = 0; j < k; ++j) out.push_back(at(row + j));
            last = at(row + k - 1);
            have_last = true;
            row += k;
        }
    }
    return out;
}

// --- records --------------------------------------------------------------------------------

void anahw_unpack_record(const anahw_upload& u, const uint8_t* raw, trace_record& out) {
    trace_record_clear(out);
    const uint64_t time = uint64_t(get_u32le(raw)) | uint64_t(get_u32le(raw + 4)) << 32;
    out.time = int64_t(time);
    std::memcpy(out.samples, raw, std::min<size_t>(u.unpacked_size, sizeof out.samples));  // the raw record, raw time first
    // The four data bytes are stored in reverse order, so raw[11] comes first.
    out.data[0] = raw[11];
    out.data[1] = raw[10];
    out.data[2] = raw[9];
    out.data[3] = raw[8];
    out.data_present = 0xF;
    out.sample_status = raw[12];
    out.level = uint8_t(raw[13] >> 6);
    out.address_word = get_u32le(raw + 14);
    out.address = {out.address_word, trace_class_program};
    out.extra[0] = uint32_t(raw[18]) | uint32_t(raw[19]) << 8 | uint32_t(raw[20]) << 16;
    const uint8_t cycle = raw[21];
    out.sub_kind = cycle;
    out.lanes = raw[22];
    out.bus_data[0] = uint8_t(raw[23] >> 5);
    // Start of the optional post-store part, which lies directly behind a short or a full record.
    // Its address counts only if the byte after it is nonzero.
    const uint32_t base = u.options.short_records ? 24 : 32;
    if (base == 32) {
        out.extra[1] = get_u32le(raw + 24);
        out.address_next = get_u32le(raw + 28);
    }
    out.second = {0, trace_class_none};
    if (u.options.post_store && raw[base + 4] != 0) out.second = {get_u32be(raw + base), trace_class_program};
    // Bits 2 to 4 of the cycle byte move to bits 4 to 6, above the 1 or 11: a cycle byte of 0x14
    // contributes 0x50. The sum is never zero, which neighbour relies on.
    out.status = uint8_t(((cycle & arc_second) ? 11 : 1) + ((cycle & 0x1C) << 2));
    // anahw_complete_record takes two bits of this up again: the cleared 0x2 of a second record
    // makes the cycle 0x104, and the cleared 0x4 of a read otherwise adds 4. A read turns 0x6F
    // into 0x2B.
    uint8_t cls = (cycle & arc_second) ? 0x6D : 0x6F;
    if (cycle & arc_read) cls &= uint8_t(~0x44);
    out.record_class = cls;
}

void anahw_complete_record(anahw_upload& u, int32_t n, trace_record& r, anahw_upload_neighbour read_neighbour,
                           uint32_t flags) {
    // Cycle byte and lane code are saved first, because lanes and cycle are replaced by their
    // final values further down.
    const uint8_t cycle = r.sub_kind;
    const uint32_t lane = r.lanes;
    // The lane offset of a byte-lane code: its low two bits.
    r.access = {(r.address_word & ~3u) + (lane & 3u), 0};
    if (cycle & arc_lane_byte) {
        r.width = 1;
    } else if (r.sample_status & 0x4) {
        r.width = (lane == 7 || lane == 13) ? 2 : (lane == 11 || lane == 14) ? 1 : 3;
        r.size = (lane == 11 || lane == 14) ? 1 : 2;
    } else {
        r.width = 4;
    }
    // The lanes the data column shows: the bytes accessed in the word.
    r.size = r.width;
    // One bit per byte accessed, moved up to the lane: width 2 at lane 2 gives 0xC. The shift is
    // limited so that the mask stays within four bits, so width 3 at lane 3 gives 0xE.
    r.lanes = ((1u << r.width) - 1) << std::min<uint32_t>(lane & 3u, 4 - r.width);
    const bool read = (cycle & arc_read) != 0;
    // With program flow on, every record is a data access and the special and data bits of the
    // cycle byte are not looked at.
    if (u.options.program_flow) {
        r.access.access_class = trace_class_data;
        r.cycle = read ? 0x2001 : 0x41;
    } else if (cycle & arc_special) {
        r.access.access_class = 0x3F100000u;
        r.cycle = read ? 0x100 : 0x140;
    } else if (cycle & arc_data) {
        r.access.access_class = trace_class_data;
        r.cycle = read ? tcy_read : tcy_write;
        // A split access: the address is in the record after it.
        if (r.status & 0x80) {
            trace_record next;
            if (read_neighbour(u, n + (u.options.halved ? 2 : 1), next)) r.access.offset = next.address_word;
        }
    } else {
        r.access.access_class = trace_class_program;
        r.cycle = tcy_fetch;
    }
    // Copied only now, when offset and class are final. The physical address equals this one
    // unless a translation succeeds below.
    r.address = r.access;
    r.physical = r.access;
    if (flags & 1) {
        // The physical address through the MMU, and the breakpoint marks
        // of the bytes accessed (Alpha, Beta, Charly as marks a, b, c).
        uint32_t physical = 0;
        if (u.target.translate && u.target.translate(u.target.context, r.access.offset, r.access.access_class, &physical))
            r.physical.offset = physical;
        // Runs after the translation because the marks are looked up by physical address. Bits 5
        // to 7 of the types land in bits 4 to 6 of the status.
        if (u.target.bp_types && r.width)
            r.status |= uint8_t((u.target.bp_types(u.target.context, r.physical.offset, r.width) >> 1) & 0x70);
    }
    // In halved mode two record numbers share one stored record, and the odd one shows no cycle.
    // Setting the class to 0x6F keeps the two tests that follow from changing that cycle.
    if (u.options.halved && (n & 1)) {
        r.cycle = tcy_no_cycle;
        r.record_class = 0x6F;
    }
    if (!(r.record_class & 0x2)) r.cycle = 0x104;
    else if (!(r.record_class & 0x4)) r.cycle += 4;
}

// Loads the whole group of blocks around the index, since neighbouring records are likely to be
// read next. Requests alternate between the two slots, and a slot's answer is taken before the
// slot is used again.
void anahw_load_blocks(anahw_state& a, anahw_upload& u, uint32_t index) {
    ensure_cache(u);
    const uint32_t start = index / anahw_upload_group * anahw_upload_group;
    const uint32_t n = u.unpacked_size;
    uint8_t* loaded = loaded_bytes(u);
    // First record of the request in each slot; -1 means that the slot is idle.
    int64_t pending[2] = {-1, -1};
    std::vector<uint8_t> block(size_t(anahw_upload_records) * n);
    // Waits for the request in a slot and decodes its answer into the cache.
    const auto take = [&](int slot) {
        if (pending[slot] < 0) return;
        const uint32_t first = uint32_t(pending[slot]);
        link_request& r = *u.slots[size_t(slot)];
        if (link_result(r) == link_result_done) {
            const size_t length = std::min<size_t>(link_reply_data_length(r), link_request_data_size);
            if (anahw_unpack_columns(link_data(r), length, n, anahw_upload_records, block.data())) {
                // The last block may reach beyond the capacity. It is decoded in full into the
                // scratch buffer and only the part inside the cache is copied.
                const uint32_t records = std::min(anahw_upload_records, u.cache_capacity - first);
                std::memcpy(u.cache.data() + size_t(first) * n, block.data(), size_t(records) * n);
            } else {
                u.upload_error = true;
            }
        }
        // Without the mark, each read of a record in a failed block would request the whole group
        // again. anahw_prepare clears the marks when new data arrives.
        loaded[first / anahw_upload_records] = 1;  // also after a failure: the block keeps what it held
        pending[slot] = -1;
    };
    for (uint32_t k = 0; k < anahw_upload_group / anahw_upload_records; ++k) {
        const uint32_t first = start + k * anahw_upload_records;
        if (first >= u.cache_capacity) break;
        const int slot = int(k & 1);
        take(slot);
        link_request& r = fresh(*u.slots[size_t(slot)], aam_upload, ams_upload);
        link_set_param(r, 1, first);
        link_set_param(r, 2, anahw_upload_records);
        link_set_param(r, 3, aur_analyzer);
        ++u.upload_requests;
        // The result is not needed here, as take reads it from the slot.
        send(a, r, 28, 28);
        pending[slot] = first;
    }
    take(0);
    take(1);
}

// Sets the record range from the analyser state and tells the caller whether the records were
// renumbered. Only the branch for new data makes earlier uploads invalid.
int anahw_prepare(anahw_upload& u, int source) {
    anahw_state& a = *u.owner;
    const uint32_t d = divider(u);
    const auto count = [&]() -> uint64_t {
        uint32_t c = 0;
        if (source == 0) {
            anahw_query_count(a, u, &c);
        } else if (source == 1) {
            u.second.prepare(u.second.context);
            c = u.second.count(u.second.context);
        }
        // The sources count stored units, so the divider turns the count back into records. The
        // stub sources count zero.
        return uint64_t(c) * d;
    };
    const uint64_t size = size_setting(a, u);
    if (a.state == ans_disable) {
        // First 0 and last -1 form an empty range.
        a.first_record = 0;
        a.last_record = -1;
        return tss_not_readable;
    }
    if (a.state == ans_arm) {
        // While armed the range grows with the count, although the records cannot be read yet.
        a.first_record = -int32_t(std::min(size, count()));
        a.last_record = -1;
        return tss_not_readable;
    }
    if (!u.new_data) return tss_unchanged;
    u.new_data = false;
    const uint64_t n = std::min(count(), size);
    // Only the flags are cleared; the old records stay until their blocks are loaded again.
    if (!u.cache.empty()) std::fill(loaded_bytes(u), loaded_bytes(u) + cache_blocks(u), 0);
    u.upload_error = false;
    // Stack mode numbers the records from 1 upwards, the others end at -1: 500 records are 1 to
    // 500 or -500 to -1.
    if (a.settings.mode == anm_stack) {
        a.first_record = 1;
        a.last_record = int32_t(n);
    } else {
        a.first_record = -int32_t(n);
        a.last_record = -1;
    }
    ++u.sources[size_t(std::clamp(source, 0, 4))].load_counter;
    return tss_renumbered;
}

// Returns trr_ok also when there is no such record, and out then stays as the caller passed it.
int anahw_read_record(anahw_upload& u, int32_t n, trace_record& out, int source, uint32_t flags) {
    if (source >= 2) return trr_ok;  // the stubs fill nothing
    anahw_state& a = *u.owner;
    // Turns the record number into an index: with the first record at -500, record -3 has index
    // 497. The 64-bit type keeps the subtraction from overflowing.
    int64_t i = int64_t(n) - a.first_record;
    if (u.options.halved) i /= 2;
    // The second record interface holds what it counts; the upload the
    // capacity the probe named.
    const int64_t limit = source == 1 ? int64_t(u.second.count(u.second.context)) : int64_t(u.capacity);
    if (i < 0 || i >= limit) return trr_ok;
    std::vector<uint8_t> raw(u.unpacked_size + 8, 0);
    if (source == 1) {
        if (!u.second.read(u.second.context, uint32_t(i), raw.data())) return trr_ok;
    } else {
        ensure_cache(u);
        // Blocks are loaded on first use. ensure_cache has just matched the cache to the capacity
        // that i was checked against, so both the flag and the record lie inside the buffer.
        if (!loaded_bytes(u)[i / anahw_upload_records]) anahw_load_blocks(a, u, uint32_t(i));
        std::memcpy(raw.data(), u.cache.data() + size_t(i) * u.unpacked_size, u.unpacked_size);
    }
    anahw_unpack_record(u, raw.data(), out);
    anahw_complete_record(u, n, out, neighbour, flags);
    return trr_ok;
}

}  // namespace ksx
