// The DORVAK recording file: what SAVE writes and LOAD reads back.
//
// Layout (words little-endian):
//   0   32  magic "kestrel dorvak data" blank-padded to 30, 0x1A, NUL
//   32  8   zero time of the recording
//   40  16  not used
//   56  4   record size in the low byte, the source word in the upper 24 bits
//   60  4   number of records
//   64  4   last record number
//   68  4   reference record number
//   72  8   not used
//   80      the records: u64 time, the levels of lines 0-15, the third data byte
// Packed and gzip-compressed files are read too.
#include <cstring>

#include "base/bytes.h"
#include "trace/dorvak/dorvak.h"
#include "trace/onchip_file.h"

namespace ksx {

namespace {

constexpr size_t magic_width = 30;
constexpr const char* key_magic = "#ana_invmagic";
constexpr const char* key_format = "#ana_invformat";

uint64_t get64(const uint8_t* p) { return uint64_t(get_u32le(p)) | uint64_t(get_u32le(p + 4)) << 32; }
void put64(uint8_t* p, uint64_t v) {
    put_u32le(p, uint32_t(v));
    put_u32le(p + 4, uint32_t(v >> 32));
}

}  // namespace

void dorvak_file_magic(uint8_t out[32]) {
    std::memset(out, ' ', magic_width);
    std::memcpy(out, dorvak_magic_text, std::strlen(dorvak_magic_text));
    out[magic_width] = 0x1A;
    out[magic_width + 1] = 0;
}

void dorvak_file_unload(dorvak_file_source& f) {
    f.image.clear();
    f.image.shrink_to_fit();
    f.loaded = false;
    f.count = 0;
    f.size_cell = 0;
    f.record_size = 0;
    f.first = 0;
    f.last = -1;
    f.reference = 0;
    ++f.source.load_counter;
}

const char* dorvak_file_take(dorvak_file_source& f, std::vector<uint8_t> bytes) {
    dorvak_file_unload(f);
    if (const char* key = recording_unpack(bytes)) return key;
    uint8_t magic[32];
    dorvak_file_magic(magic);
    // The magic compares as text: up to its NUL.
    if (bytes.size() < 32 || std::strncmp(reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<const char*>(magic), 32) != 0)
        return key_magic;
    if (bytes.size() < dorvak_file_header_size) return key_format;
    const uint32_t size_word = get_u32le(&bytes[56]);
    const uint32_t record_size = size_word & 0xFF;
    const uint32_t count = get_u32le(&bytes[60]);
    const int32_t last = int32_t(get_u32le(&bytes[64]));
    const int32_t reference = int32_t(get_u32le(&bytes[68]));
    const int64_t first = int64_t(last) - int64_t(count) + 1;
    // A record shorter than the fields read, numbers beyond the record range or
    // records past the end of the file make the file unusable.
    if (record_size < dorvak_file_record_size) return key_format;
    if (!trace_record_numbers_fit(first, last)) return key_format;
    if (dorvak_file_header_size + uint64_t(count) * record_size > bytes.size()) return key_format;
    f.source.zero_time = trace_time_bounded(int64_t(get64(&bytes[32])));
    f.source.source_word = size_word & ~0xFFu;
    f.image = std::move(bytes);
    f.loaded = true;
    f.record_size = record_size;
    f.count = count;
    f.size_cell = count;
    f.last = last;
    f.first = int32_t(first);
    f.reference = reference;
    ++f.source.load_counter;
    const int64_t zero = f.source.zero_time;
    trace_reset_time_cache(f.source);
    f.source.zero_time = zero;
    return nullptr;
}

int dorvak_file_state(trace_source& s, int* argument) {
    const dorvak_file_source& f = *static_cast<dorvak_file_source*>(s.owner);
    if (argument) *argument = -1;
    return f.loaded ? tss_renumbered : tss_not_readable;
}

int dorvak_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    dorvak_file_source& f = *static_cast<dorvak_file_source*>(s.owner);
    if (!f.loaded) return trr_ok;
    static constexpr uint8_t zero[dorvak_file_record_size] = {};
    const int64_t i = int64_t(n) - f.first;
    const uint8_t* p = zero;
    if (i >= 0 && i < int64_t(f.count)) p = f.image.data() + dorvak_file_header_size + uint64_t(i) * f.record_size;
    out.time = int64_t(get64(p));
    out.data[0] = p[8];
    out.data[1] = p[9];
    out.data[2] = p[10];
    out.flags = p[10];
    out.signals[32] = p[8];
    out.signals[33] = p[9];
    out.signals[34] = p[10];
    out.data_present |= 0x7;
    out.cycle = 0;
    out.status = trs_valid;
    out.record_class = dorvak_record_class;
    out.format = dorvak_format_file;
    return trr_ok;
}

std::vector<uint8_t> dorvak_file_build(trace_source& s, int32_t first, int32_t last) {
    const uint32_t count = last >= first ? uint32_t(int64_t(last) - first + 1) : 0;
    std::vector<uint8_t> b(dorvak_file_header_size + size_t(count) * dorvak_file_record_size, 0);
    dorvak_file_magic(b.data());
    put64(&b[32], uint64_t(s.zero_time));
    put_u32le(&b[56], (s.source_word & ~0xFFu) | dorvak_file_record_size);
    put_u32le(&b[60], count);
    put_u32le(&b[64], uint32_t(last));
    put_u32le(&b[68], uint32_t(trace_source_reference(s)));
    for (uint32_t k = 0; k < count; ++k) {
        trace_record r;
        trace_source_read(s, int32_t(int64_t(first) + k), r, trf_all);
        uint8_t* p = &b[dorvak_file_header_size + size_t(k) * dorvak_file_record_size];
        put64(p, uint64_t(r.time));
        p[8] = r.data[0];
        p[9] = r.data[1];
        p[10] = r.data[2];
    }
    return b;
}

}  // namespace ksx
