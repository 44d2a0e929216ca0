/*
 * Reads trace records out of a ring memory as two compressed streams and makes numbered samples of
 * them. dravonel_readout_reset sizes the buffers, then dravonel_timestamps walks from the newest
 * record to the oldest, fetching blocks as it goes, and fills the times, the sample index and the
 * trigger position. Only then do dravonel_record_range and dravonel_unpack_record have valid
 * numbers to work with. Within a block the time stream must be decoded before the data stream,
 * since both write byte 0 of a slot. The encoders produce the same two streams from raw records.
 */
#include "devices/dravonel/dravonel_decode.h"

#include <algorithm>
#include <cstring>

namespace ksx {

namespace {

uint32_t counter_of(const uint8_t* rec) { return uint32_t(rec[1]) | uint32_t(rec[2]) << 8 | uint32_t(rec[3]) << 16; }

// The 48-bit time sits low byte first in bytes 6 to 11, where other records hold channel data.
int64_t abs_time_of(const uint8_t* rec) {
    int64_t t = 0;
    for (int k = 5; k >= 0; --k) t = (t << 8) | rec[6 + k];
    return t;
}

uint8_t* slot(dravonel_readout& r, uint32_t i) { return &r.slots[size_t(i) * dravonel_slot_bytes]; }

}  // namespace

uint32_t dravonel_decode_time_stream(const uint8_t* in, size_t size, uint8_t* slots, uint32_t count) {
    // The counter starts from 0 on each call, so the input must begin where the encoder began a
    // stream.
    uint32_t v = 0;
    size_t p = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (p >= size) return i;
        const uint8_t a = in[p++];
        // Bits 4-5 tell how many bytes follow. They replace the counter from bit 4 up, and higher
        // bits keep their previous value. From 0x001200, the bytes 0x14 0x23 give 0x001234.
        const int more = (a >> 4) & 3;
        // A record cut off by the end of the input is not written; the return value counts the
        // complete ones.
        if (p + size_t(more) > size) return i;
        v = (v & ~0xFu) | (a & 0xFu);
        switch (more) {
        case 1: v = (v & ~0xFF0u) | uint32_t(in[p]) << 4; break;
        case 2: v = (v & ~0xFFFF0u) | (uint32_t(in[p]) | uint32_t(in[p + 1]) << 8) << 4; break;
        case 3: v = (uint32_t(in[p]) | uint32_t(in[p + 1]) << 8 | uint32_t(in[p + 2]) << 16) << 4 | (v & 0xF); break;
        default: break;
        }
        v &= 0xFFFFFF;
        p += size_t(more);
        uint8_t* s = slots + size_t(i) * dravonel_slot_bytes;
        // Bits 6-7 of the stream byte stay in place: bits 0-3 of byte 0 are
        // the kind, which the data stream ORs in.
        s[0] = uint8_t(a & drk_time_bits);
        s[1] = uint8_t(v);
        s[2] = uint8_t(v >> 8);
        s[3] = uint8_t(v >> 16);
    }
    return count;
}

uint32_t dravonel_decode_data_stream(const uint8_t* in, size_t size, uint8_t* slots, uint32_t count) {
    // Channels, both extra bytes and the kind carry over from record to record, so a lone flag
    // byte of 0 repeats the previous record's data.
    uint8_t ch[32] = {};
    uint8_t e4 = 0, e5 = 0, kind = 0;
    size_t p = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (p >= size) return i;
        const uint8_t f = in[p++];
        uint8_t masks[4] = {};
        // Bits 0-3 each announce a mask for eight channels, and the channel bytes come after all
        // masks and extra bytes. Flag 0x01 with mask 0x05 brings two bytes, for channels 0 and 2.
        for (int g = 0; g < 4; ++g)
            if (f & (1 << g)) {
                if (p >= size) return i;
                masks[g] = in[p++];
            }
        if (f & 0x10) {
            if (p >= size) return i;
            e4 = in[p++];
        }
        if (f & 0x20) {
            if (p >= size) return i;
            e5 = in[p++];
        }
        if (f & 0x40) {
            if (p >= size) return i;
            kind = in[p++];
        }
        for (int g = 0; g < 4; ++g)
            for (int b = 0; b < 8; ++b)
                if (masks[g] & (1 << b)) {
                    if (p >= size) return i;
                    ch[g * 8 + b] = in[p++];
                }
        uint8_t* s = slots + size_t(i) * dravonel_slot_bytes;
        s[4] = e4;
        s[5] = e5;
        // The kind is ORed in for unchanged records too, because the time stream left only its own
        // bits here.
        s[0] |= kind;
        std::memcpy(s + 6, ch, 32);
    }
    return count;
}

std::vector<uint8_t> dravonel_encode_time_stream(const uint8_t* records, uint32_t count) {
    std::vector<uint8_t> out;
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = records + size_t(i) * dravonel_record_bytes;
        const uint32_t c = counter_of(rec);
        int more = 3;
        // Picks the fewest bytes that cover the highest changed bit. The low four bits travel in
        // the first byte every time, so a change there alone needs no more.
        if ((c >> 4) == (v >> 4)) more = 0;
        else if ((c >> 12) == (v >> 12)) more = 1;
        else if ((c >> 20) == (v >> 20)) more = 2;
        out.push_back(uint8_t((c & 0xF) | uint32_t(more) << 4 | (rec[0] & drk_time_bits)));
        const uint32_t hi = c >> 4;
        for (int k = 0; k < more; ++k) out.push_back(uint8_t(hi >> (8 * k)));
        v = c;
    }
    return out;
}

std::vector<uint8_t> dravonel_encode_data_stream(const uint8_t* records, uint32_t count) {
    std::vector<uint8_t> out;
    uint8_t ch[32] = {};
    uint8_t e4 = 0, e5 = 0, kind = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = records + size_t(i) * dravonel_record_bytes;
        uint8_t masks[4] = {};
        for (int b = 0; b < 32; ++b)
            if (rec[6 + b] != ch[b]) masks[b / 8] |= uint8_t(1 << (b % 8));
        // The time bits travel in the time stream; left in here, they would count as changes of
        // the kind.
        const uint8_t k = rec[0] & uint8_t(~drk_time_bits);
        uint8_t f = 0;
        for (int g = 0; g < 4; ++g)
            if (masks[g]) f |= uint8_t(1 << g);
        if (rec[4] != e4) f |= 0x10;
        if (rec[5] != e5) f |= 0x20;
        if (k != kind) f |= 0x40;
        // The order of output from here on must match the order in which
        // dravonel_decode_data_stream reads.
        out.push_back(f);
        for (int g = 0; g < 4; ++g)
            if (masks[g]) out.push_back(masks[g]);
        if (f & 0x10) out.push_back(rec[4]);
        if (f & 0x20) out.push_back(rec[5]);
        if (f & 0x40) out.push_back(k);
        for (int b = 0; b < 32; ++b)
            if (masks[b / 8] & (1 << (b % 8))) out.push_back(rec[6 + b]);
        std::memcpy(ch, rec + 6, 32);
        e4 = rec[4];
        e5 = rec[5];
        kind = k;
    }
    return out;
}

void dravonel_readout_reset(dravonel_readout& r, uint32_t count) {
    r.count = count;
    const size_t blocks = (size_t(count) + dravonel_block_records - 1) / dravonel_block_records;
    // The spare run at the end is needed because times are decoded in whole runs, which can reach
    // past the last record.
    r.slots.assign((blocks * dravonel_block_records + dravonel_time_run_records) * dravonel_slot_bytes, 0);
    r.block_flags.assign(blocks + dravonel_time_run_records / dravonel_block_records, 0);
    r.sample_index.assign(count, 0);
    r.times.assign(count, 0);
    r.walk_position = 0;
    r.remaining = -1;
    r.trigger_position = -1;
    r.trigger_time = 0;
    r.trigger_time_valid = true;
    r.timestamp_error = false;
    r.check_error.clear();
    r.block_reads = 0;
}

namespace {

uint32_t memory_position(const dravonel_readout& r, uint32_t k) {
    const uint64_t d = r.depth ? r.depth : 1;
    // The oldest record lies count places before the write position. With depth 1000, write
    // position 100 and count 300, record 0 is at 800 and record 299 at 99. The added depths keep
    // the unsigned sum from going below zero.
    return uint32_t((uint64_t(r.write_position) + d + k + d - (r.count % d)) % d);
}

// Times are decoded ahead in runs of 2,048 records.
bool fetch_times(dravonel_readout& r, const dravonel_block_reader& reader, uint32_t k) {
    const uint32_t run = k & ~(dravonel_time_run_records - 1);
    const std::vector<uint8_t> t = reader.read(reader.context, dst_time, memory_position(r, run),
                                               dravonel_time_run_records);
    if (t.empty()) return false;
    dravonel_decode_time_stream(t.data(), t.size(), slot(r, run), dravonel_time_run_records);
    // Marks each block of the run, so that its neighbours do not decode the times again and wipe
    // kinds already merged in.
    for (uint32_t b = run / dravonel_block_records; b < (run + dravonel_time_run_records) / dravonel_block_records; ++b)
        if (b < r.block_flags.size()) r.block_flags[b] |= dbf_times;
    return true;
}

}  // namespace

bool dravonel_fetch_block(dravonel_readout& r, const dravonel_block_reader& reader, uint32_t i) {
    if (!reader.read || i >= r.count) return false;
    // The mask finds the start of the block and works only while the block size is a power of two.
    const uint32_t k = i & ~(dravonel_block_records - 1);
    uint8_t& flags = r.block_flags[k / dravonel_block_records];
    if ((flags & (dbf_data | dbf_times)) == (dbf_data | dbf_times)) return true;
    const uint32_t e = memory_position(r, k);
    if (r.diag == ddg_raw) {
        const std::vector<uint8_t> raw = reader.read(reader.context, dst_raw, e, dravonel_block_records);
        if (raw.empty()) return false;
        for (uint32_t j = 0; j < dravonel_block_records && (j + 1) * dravonel_record_bytes <= raw.size(); ++j)
            std::memcpy(slot(r, k + j), &raw[j * dravonel_record_bytes], dravonel_record_bytes);
        // A raw record holds times and data together, so both parts are done at once.
        flags |= dbf_data | dbf_times;
        return true;
    }
    if (!(flags & dbf_times) && !fetch_times(r, reader, k)) return false;
    // The data stream ORs its kind into byte 0: start from the time bits.
    for (uint32_t j = 0; j < dravonel_block_records; ++j) slot(r, k + j)[0] &= drk_time_bits;
    const std::vector<uint8_t> d = reader.read(reader.context, dst_data, e, dravonel_block_records);
    ++r.block_reads;
    if (d.empty()) return false;
    dravonel_decode_data_stream(d.data(), d.size(), slot(r, k), dravonel_block_records);
    flags |= dbf_data | dbf_times;
    // Reads the same block uncompressed and compares it. Only the first mismatch is kept, and the
    // block still counts as fetched.
    if (r.diag == ddg_check && r.check_error.empty()) {
        const std::vector<uint8_t> raw = reader.read(reader.context, dst_raw, e, dravonel_block_records);
        for (uint32_t j = 0; j < dravonel_block_records && (j + 1) * dravonel_record_bytes <= raw.size(); ++j)
            if (std::memcmp(slot(r, k + j), &raw[j * dravonel_record_bytes], dravonel_record_bytes) != 0) {
                r.check_error = "!!decompression error";
                break;
            }
    }
    return true;
}

bool dravonel_timestamps(dravonel_readout& r, const dravonel_block_reader& reader,
                         void (*poll)(void* context, int percent), void* poll_context) {
    const uint32_t n = r.count;
    r.walk_position = -1;
    r.remaining = int64_t(n) - 1;
    // An empty readout succeeds without any read; remaining is then -1 and the sample count 0.
    if (n == 0) return true;
    // The trigger's time from the end time and the trigger field.
    r.trigger_time = r.end_time - int64_t((r.trigger_field + 2048) * 2 / 5);
    // Counters are only relative, so the backward walk needs an absolute time in the newest record
    // to start from.
    if (!dravonel_fetch_block(r, reader, n - 1) || (slot(r, n - 1)[0] & drk_kind_mask) != drk_absolute_time) {
        r.timestamp_error = true;
        r.trigger_time_valid = false;
        return false;
    }
    int64_t ref_time = 0;
    int64_t ref_counter = 0;
    int64_t carry = 0;
    const int shift = r.double_rate ? 1 : 0;
    for (int64_t i = int64_t(n) - 1; i >= 0; --i) {
        const uint32_t idx = uint32_t(i);
        if ((idx & 4095) == 0 && poll) poll(poll_context, int((int64_t(n) - i - 1) * 200 / n));
        if (!(r.block_flags[idx / dravonel_block_records] & dbf_data)) dravonel_fetch_block(r, reader, idx);
        uint8_t* s = slot(r, idx);
        const uint8_t kind = s[0] & drk_kind_mask;
        const int64_t counter = counter_of(s);
        if (kind == drk_absolute_time) {
            ref_time = abs_time_of(s) * dravonel_abs_time_unit;
            ref_counter = counter;
            carry = 0;
        }
        // 51.2 ticks a count.
        r.times[idx] = ref_time - (ref_counter + carry * (int64_t(1) << 24) - counter) * 128 * 2 / 5;
        if (kind == drk_repeat_source && r.diag != ddg_timestamps) {
            // Copies this record's data and time into the newer records after it, up to one whose
            // bits 2-3 are 1 or 2. The walk has already passed those records. At double rate both
            // halves get the same 16 channels.
            for (uint32_t j = idx + 1; j < n; ++j) {
                uint8_t* t = slot(r, j);
                const uint8_t bits = (t[0] >> 2) & 3;
                if (bits == 1 || bits == 2) break;
                std::memcpy(t + 4, s + 4, dravonel_record_bytes - 4);
                if (r.double_rate) {
                    std::memcpy(t + 22, s + 6, 16);
                    t[5] = s[4];
                }
                r.times[j] = r.times[idx];
            }
        }
        // Comes after the time is set: the marked record already has the wrapped counter, and only
        // older ones need the carry.
        if (kind & drk_wrap) ++carry;
        if (r.trigger_position < 0 && r.times[idx] <= r.trigger_time) {
            // Counts the samples newer than this record, which is why its own index entry is made
            // later. At double rate each record counts twice, and a trigger in the later half
            // takes one off: three newer records give 6 or 5.
            int64_t c = (int64_t(n) - 1 - r.remaining) << shift;
            if (r.double_rate && r.trigger_time - r.times[idx] >= r.half_period) c -= 1;
            r.trigger_position = c;
        }
        // Fills the index from its end downwards, so the samples finish in time order at remaining
        // + 1. With 10 records of which 7 are samples, remaining ends at 2 and the oldest sample
        // is entry 3.
        if (kind & 0x0D) r.sample_index[size_t(r.remaining--)] = idx;
    }
    return true;
}

uint32_t dravonel_sample_count(const dravonel_readout& r) { return uint32_t(int64_t(r.count) - r.remaining - 1); }

void dravonel_record_range(const dravonel_readout& r, bool stack, int32_t* first, int32_t* last) {
    const int64_t b = int64_t(dravonel_sample_count(r)) << (r.double_rate ? 1 : 0);
    const int64_t c = r.trigger_position;
    // With the trigger inside, record 0 is the sample at the trigger: 100 samples with 30 after it
    // are numbered -69 to 30. Otherwise they run from 1 up for a stack, or end at -1.
    if (c > 0 && c < b) {
        *first = int32_t(c - b + 1);
        *last = int32_t(c);
    } else if (stack) {
        *first = 1;
        *last = int32_t(b);
    } else {
        *first = int32_t(-b);
        *last = -1;
    }
}

bool dravonel_unpack_record(dravonel_readout& r, const dravonel_block_reader& reader, int32_t first, int32_t number,
                            dravonel_sample& out) {
    out = dravonel_sample{};
    const int64_t c = int64_t(number) - first;
    const int64_t samples = dravonel_sample_count(r);
    const int64_t pos = r.double_rate ? c / 2 : c;
    // The test on c itself is needed because -1 / 2 is 0 and would pass as a valid position.
    if (c < 0 || pos >= samples) return false;
    const uint32_t d = r.sample_index[size_t(r.remaining + 1 + pos)];
    if (!(r.block_flags[d / dravonel_block_records] & dbf_data)) dravonel_fetch_block(r, reader, d);
    const uint8_t* s = slot(r, d);
    out.format = r.double_rate ? 37 : 5;
    out.time = r.times[d];
    if (r.double_rate) {
        // An even number is the earlier half of the record, with channels from byte 22 and its
        // extra in byte 5. An odd one is the later half, from byte 6 and byte 4, half a period on.
        // Number offset 7 is the later half of sample 3.
        const bool odd = (c & 1) != 0;
        std::memcpy(out.channels, s + (odd ? 6 : 22), 16);
        out.extra = odd ? s[4] : s[5];
        const uint8_t k = s[0] & drk_kind_mask;
        if (odd || k == 0 || k == 12) out.time += r.half_period;
    } else {
        std::memcpy(out.channels, s + 6, 32);
        out.extra = uint16_t(s[4] | s[5] << 8);
    }
    out.status = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
    out.event = s[3];
    out.flag_bits = s[0] >> 6;
    const uint8_t k = s[0] & drk_kind_mask;
    if (k == 0 || k == 12) out.kind = 11;
    out.flags = ((s[0] >> 2) & 3) == 1 ? dravonel_sample_flag : 0;
    return true;
}

}  // namespace ksx
