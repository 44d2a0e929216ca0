// PORT analyzer recording files.
#include "trace/port/port_file.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "codec/lzw.h"
#include "core/message.h"
#include "trace/method_file.h"
#include "trace/onchip_file.h"

namespace ksx {

namespace {

// Writes PORT recordings and reads them back. port_file_build lays out a header and channel table,
// then copies the live source into 17-byte stored records, optionally LZW-packed. port_file_take
// checks such bytes and hands them to a port_file_source, which keeps the image and expands a
// record on demand in port_file_read_record. Stored records run oldest first, whereas Mux
// completion asks for samples counted back from the newest.
constexpr const char* port_key_magic = "#ana_invmagic";
constexpr const char* port_key_format = "#ana_invformat";

// Packs the mask within the byte, the byte index (from bit 8) and the bit number (from bit 16):
// bit 34 gives mask 4 in byte 4, so 0x220404.
int32_t port_position_of_bit(int bit) { return int32_t((1u << (bit & 7)) | uint32_t(bit / 8) << 8 | uint32_t(bit) << 16); }

// The 16-byte sample of a stored record.
void port_stored_sample(const uint8_t* record, uint8_t sample[port_sample_size]) {
    // A stored record begins with the time stamp, a sample with the two data words, so they swap
    // places. Sample byte 15 holds the flags, which leaves room for seven time bytes; record[7] is
    // dropped.
    std::memcpy(sample, record + 8, 8);
    std::memcpy(sample + 8, record, 7);
    sample[15] = record[16];
}

struct port_file_samples {
    const port_file_source* f;
};

// Sample j counted from the newest (the file's last record) back, as the
// live samples are.
bool port_file_sample(void* context, uint32_t j, uint8_t out[port_sample_size]) {
    const port_file_source& f = *static_cast<const port_file_samples*>(context)->f;
    if (j >= f.count) return false;
    port_stored_sample(f.image.data() + port_file_data_start + uint64_t(f.count - 1 - j) * f.record_size, out);
    return true;
}

}  // namespace

std::vector<uint8_t> port_file_build(port_method& m, int32_t first, int32_t last, bool packed,
                                     bool (*progress)(void* context, int value), void* context, bool* interrupted) {
    *interrupted = false;
    const bool fast = m.fast != 0;
    // In 100 MHz mode a stored record holds a newer sample (an even distance
    // from the live source's last record) and the older one below it.
    int64_t start = first;
    // With a live last record of 100 and first = 37 the distance 63 is odd, so reading starts at
    // 38 and goes on with 40, 42 up to 100.
    if (fast && ((int64_t(m.last) - first) & 1)) ++start;
    const int step = fast ? 2 : 1;
    const int64_t span = int64_t(last) - start;
    // Records 38 to 100 in steps of two give 62 / 2 + 1 = 32. The sign test is needed because -1 /
    // 2 truncates to 0 and would count one record for an empty range.
    const uint32_t count = span >= 0 ? uint32_t(span / step + 1) : 0;
    std::vector<uint8_t> b(port_file_data_start + uint64_t(count) * port_file_record_size, 0);
    method_file_magic(port_file_magic_text, b.data());
    const int64_t zero = trace_time_valid(m.live.zero_time) ? m.live.zero_time : 0;
    put_u64le(&b[32], uint64_t(zero));
    put_u64le(&b[40], uint64_t(port_sample_period(m.rate)));
    b[56] = m.rate_mode;
    b[57] = m.fast;
    b[58] = m.latch;
    put_u32le(&b[64], port_file_record_size);
    for (int key = 0; key < port_channel_keys; ++key) {
        const int32_t p = m.positions[key];
        put_u16le(&b[port_file_table_start + 2 * size_t(key)], p == -1 ? 0xFFFF : uint16_t(port_position_bit(p)));
    }
    // The stored records as the probe gave them: no Mux completion.
    const bool completion = m.mux_completion;
    m.mux_completion = false;
    uint32_t written = 0;
    trace_record r;
    for (; written < count; ++written) {
        trace_record_clear(r);
        const int32_t n = int32_t(start + int64_t(written) * step);
        trace_source_read(m.live, n, r, trf_all);
        uint8_t* out = &b[port_file_data_start + uint64_t(written) * port_file_record_size];
        std::memcpy(out, r.samples + 8, 7);
        std::memcpy(out + 8, r.samples, 8);
        out[16] = r.samples[15];
        if (progress && progress(context, int(uint64_t(written + 1) * 200 / count))) {
            // The break skips the loop's increment, so the record just stored is counted here. A
            // stop asked for after the final record is not an interruption.
            ++written;
            *interrupted = written < count;
            break;
        }
    }
    m.mux_completion = completion;
    // An interrupted recording stays readable: the buffer is cut to what was written, and the
    // count and last record number are filled in only now.
    b.resize(port_file_data_start + uint64_t(written) * port_file_record_size);
    put_u32le(&b[68], written);
    // In 100 MHz mode this is the newer sample of the last pair. port_file_take works back from
    // it: last = 100 with 32 stored records gives first = 100 - 64 + 1 = 37.
    const int64_t saved_last = written ? start + int64_t(written - 1) * step : -1;
    put_u32le(&b[72], uint32_t(int32_t(saved_last)));
    put_u32le(&b[76], uint32_t(trace_source_reference(m.live)));
    if (!packed) return b;
    std::vector<uint8_t> out(packed_header_size + lzw_encode_bound(b.size()) + 8);
    packed_header_write(out.data(), uint32_t(b.size()));
    lzw_encoder e;
    if (!lzw_encode_init(e, b[0])) raise_memory_overflow();
    size_t n = packed_header_size;
    n += lzw_encode(e, b.data() + 1, out.data() + n, b.size() - 1);
    n += lzw_encode_finish(e, out.data() + n);
    out.resize(n);
    return out;
}

void port_file_unload(port_file_source& f) {
    f.image.clear();
    f.image.shrink_to_fit();
    f.loaded = false;
    f.count = 0;
    f.record_size = 0;
    f.first = 0;
    f.last = -1;
    f.reference = 0;
    f.format = 1;
    std::fill(std::begin(f.positions), std::end(f.positions), -1);
    // Results cached under the old load_counter, such as decoded protocol events, no longer match
    // after this.
    ++f.source.load_counter;
}

const char* port_file_take(port_file_source& f, std::vector<uint8_t> bytes) {
    // The old recording goes first, and no field of the new one is stored until the last check has
    // passed, so an early return leaves the source empty.
    port_file_unload(f);
    if (const char* key = recording_unpack(bytes)) return key;
    if (bytes.size() < method_file_magic_size || !method_file_magic_matches(port_file_magic_text, bytes.data()))
        return port_key_magic;
    if (bytes.size() < port_file_data_start) return port_key_format;
    const uint32_t record_size = get_u32le(&bytes[64]);
    const uint32_t count = get_u32le(&bytes[68]);
    const int32_t last = int32_t(get_u32le(&bytes[72]));
    const int32_t reference = int32_t(get_u32le(&bytes[76]));
    // A shorter record lacks fields this reader takes; a longer one carries
    // more than it knows.
    if (record_size < port_file_record_size) return port_key_format;
    const bool fast = bytes[57] != 0;
    const int64_t records = int64_t(count) << (fast ? 1 : 0);
    const int64_t first = int64_t(last) - records + 1;
    if (!trace_record_numbers_fit(first, last)) return port_key_format;
    if (port_file_data_start + uint64_t(count) * record_size > bytes.size()) return port_key_format;
    for (int key = 0; key < port_channel_keys; ++key) {
        const uint16_t bit = get_u16le(&bytes[port_file_table_start + 2 * size_t(key)]);
        f.positions[key] = bit < 64 ? port_position_of_bit(bit) : -1;
    }
    f.format = uint8_t(1 | (fast ? port_format_fast : 0) | (bytes[56] == prm_mux ? port_format_mux : 0));
    f.source.zero_time = trace_time_bounded(int64_t(get_u64le(&bytes[32])));
    f.image = std::move(bytes);
    f.loaded = true;
    f.record_size = record_size;
    f.count = count;
    f.last = last;
    f.first = int32_t(first);
    f.reference = reference;
    // Kept across trace_reset_time_cache so that the file's zero time is in place afterwards,
    // whatever the reset does to it.
    const int64_t zero = f.source.zero_time;
    trace_reset_time_cache(f.source);
    f.source.zero_time = zero;
    return nullptr;
}

int port_file_state(trace_source& s, int* argument) {
    const port_file_source& f = *static_cast<port_file_source*>(s.owner);
    if (argument) *argument = -1;
    return f.loaded ? tss_unchanged : tss_not_readable;
}

int port_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    const port_file_source& f = *static_cast<port_file_source*>(s.owner);
    if (!f.loaded) return trr_ok;
    trace_record_clear(out);
    if (n < f.first || n > f.last) {
        // Beside the recording: a record of zero bytes.
        static constexpr uint8_t zero[port_sample_size] = {};
        port_fill_record(zero, false, f.format, out);
        return trr_ok;
    }
    const bool fast = (f.format & port_format_fast) != 0;
    const uint64_t d = uint64_t(int64_t(n) - f.first);
    // In 100 MHz mode with first = 37, record 40 has distance 3: it lies in stored record 1 and,
    // the distance being odd, is the newer sample of the pair.
    const uint32_t i = uint32_t(fast ? d >> 1 : d);
    // Of a 100 MHz pair the lower record number is the older sample.
    const bool older = fast && (d & 1) == 0;
    uint8_t sample[port_sample_size];
    port_stored_sample(f.image.data() + port_file_data_start + uint64_t(i) * f.record_size, sample);
    port_fill_record(sample, older, f.format, out);
    if (f.format & port_format_mux) {
        port_file_samples c{&f};
        // Stored record i counted back from the newest, the order port_file_sample expects.
        port_mux_complete(port_file_sample, &c, f.count - 1 - i, out);
    }
    port_place_channels(f.positions, out);
    return trr_ok;
}

}  // namespace ksx
