/*
 * Converts Dravonel recordings between samples in memory and the stored file layout, and prepares
 * level rows for the sample-point focus. Building writes a header, fixed-size records, then
 * settings text; taking a file checks the header first, and later reads rely on the count and
 * record size it accepted. Record reads go through a block cache in the loaded file, so they
 * change that object. The focus part is separate: rows are stored one by one, then marking
 * rewrites them in place.
 */
#include "devices/dravonel/dravonel_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"

namespace ksx {

namespace {

void put_le(uint8_t* p, uint64_t v, int n) {
    for (int k = 0; k < n; ++k) p[k] = uint8_t(v >> (8 * k));
}

}  // namespace

void dravonel_file_put_header(uint8_t out[dravonel_file_header_size], const dravonel_file_header& h) {
    std::memset(out, 0, dravonel_file_header_size);
    const size_t n = std::strlen(dravonel_file_magic_text);
    std::memcpy(out, dravonel_file_magic_text, n);
    out[n] = 0x1A;
    put_le(out + 32, uint64_t(h.trigger_time), 8);
    out[54] = dravonel_file_kind;
    out[55] = h.double_rate ? 1 : 0;
    // Only the low 24 bits of the flag word survive the shift: size 43 with flag word 0x200000 is
    // stored as 0x2000002B.
    put_le(out + 56, (h.record_size & 0xFF) | (h.flag_word << 8), 4);
    put_le(out + 60, h.count, 4);
    put_le(out + 64, uint32_t(h.last), 4);
    put_le(out + 68, uint32_t(h.reference), 4);
}

std::string dravonel_file_get_header(const uint8_t* b, size_t size, dravonel_file_header& h) {
    if (size < 32) return "#ana_invmagic";
    // The magic as a NUL-terminated text.
    // The text up to 0x1A: "kestrel dravonel data", then blanks (one, or
    // the shared SAVE's padding to 30 characters).
    char magic[33] = {};
    // The 33rd byte stays zero, so the text is terminated even when all 32 bytes are filled; 0x1A
    // must be the last byte before the first NUL.
    std::memcpy(magic, b, 32);
    std::string text = magic;
    if (text.empty() || text.back() != '\x1A') return "#ana_invmagic";
    text.pop_back();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text != "kestrel dravonel data") return "#ana_invmagic";
    if (size < dravonel_file_header_size) return "#ana_invformat";
    h.trigger_time = int64_t(get_uint(b + 32, 8, true));
    h.double_rate = b[55] != 0;
    const uint32_t w = uint32_t(get_uint(b + 56, 4, true));
    h.record_size = w & 0xFF;
    h.flag_word = w >> 8;
    h.count = uint32_t(get_uint(b + 60, 4, true));
    h.last = int32_t(uint32_t(get_uint(b + 64, 4, true)));
    h.reference = int32_t(uint32_t(get_uint(b + 68, 4, true)));
    const uint32_t need = h.double_rate ? dravonel_file_record_double : dravonel_file_record_single;
    if (h.record_size != need) return "#ana_invformat";
    // The size check above keeps the subtraction from wrapping, the 64-bit product a huge count.
    // Extra bytes are allowed, since settings text may follow.
    if (uint64_t(h.count) * h.record_size > size - dravonel_file_header_size) return "#ana_invformat";
    // The first record number must not run below the 32-bit range.
    if (int64_t(h.last) - int64_t(h.count) + 1 < INT32_MIN) return "#ana_invformat";
    return "";
}

// The caller provides room for 43 or 26 bytes. Only time, channels, extra bits and the event are
// stored; at double rate the upper eight extra channels are dropped.
size_t dravonel_file_pack(uint8_t* out, const dravonel_sample& s, bool double_rate) {
    put_le(out, uint64_t(s.time), 8);
    if (double_rate) {
        std::memcpy(out + 8, s.channels, 16);
        out[24] = uint8_t(s.extra);
        out[25] = s.event;
        return dravonel_file_record_double;
    }
    std::memcpy(out + 8, s.channels, 32);
    put_le(out + 40, s.extra, 2);
    out[42] = s.event;
    return dravonel_file_record_single;
}

void dravonel_file_unpack(const uint8_t* in, bool double_rate, dravonel_sample& out) {
    out = dravonel_sample{};
    out.time = int64_t(get_uint(in, 8, true));
    if (double_rate) {
        out.format = dravonel_file_format_double;
        std::memcpy(out.channels, in + 8, 16);
        out.extra = in[24];
        out.event = in[25];
    } else {
        out.format = dravonel_file_format_single;
        std::memcpy(out.channels, in + 8, 32);
        out.extra = uint16_t(get_uint(in + 40, 2, true));
        out.event = in[42];
    }
    // Only the event byte of the status word was stored, so status bytes 0-2 read back as zero.
    out.status = uint32_t(out.event) << 24;
}

void dravonel_file_unload(dravonel_loaded_file& f) {
    f.bytes.clear();
    f.cache.clear();
    f.header = dravonel_file_header{};
    f.header.count = 0;
    f.header.last = -1;
    f.header.reference = 0;
    f.first = 0;
    f.loaded = false;
    // Also advances when a new file is taken, even a refused one, because taking unloads first.
    ++f.changes;
}

std::string dravonel_file_take(dravonel_loaded_file& f, std::vector<uint8_t> bytes) {
    dravonel_file_unload(f);
    dravonel_file_header h;
    std::string key = dravonel_file_get_header(bytes.data(), bytes.size(), h);
    if (!key.empty()) return key;
    f.bytes = std::move(bytes);
    f.header = h;
    // With last -1 and count 1000 the first record is -1000. The header check has already ruled
    // out a result below the 32-bit range.
    f.first = int32_t(int64_t(h.last) - int64_t(h.count) + 1);
    f.cache.assign(dravonel_file_cache_blocks, {});
    f.block_reads = 0;
    f.loaded = true;
    return "";
}

bool dravonel_file_read(dravonel_loaded_file& f, int32_t r, dravonel_sample& out) {
    out = dravonel_sample{};
    out.format = f.header.double_rate ? dravonel_file_format_double : dravonel_file_format_single;
    if (!f.loaded) return false;
    const int64_t i = int64_t(r) - f.first;
    if (i < 0 || i >= int64_t(f.header.count)) return false;
    const int64_t block = i / dravonel_file_block_records;
    // Direct-mapped: blocks 0 and 256 share an entry and evict each other. With first -1000,
    // record -1 is index 999, hence block 1, record 487 within it.
    dravonel_loaded_file::cache_entry& e = f.cache[size_t(block % dravonel_file_cache_blocks)];
    const size_t size = f.header.record_size;
    if (!e.valid || e.block != block) {
        const size_t from = dravonel_file_header_size + size_t(block) * dravonel_file_block_records * size;
        // The last block may run short of 512 records or take in settings bytes; the index check
        // above keeps those from being read as records.
        const size_t to = std::min(f.bytes.size(), from + dravonel_file_block_records * size);
        e.data.assign(f.bytes.begin() + long(from), f.bytes.begin() + long(to));
        e.data.resize(dravonel_file_block_records * size, 0);
        e.block = block;
        e.valid = true;
        ++f.block_reads;
    }
    dravonel_file_unpack(&e.data[size_t(i % dravonel_file_block_records) * size], f.header.double_rate, out);
    return true;
}

std::vector<std::string> dravonel_file_settings_lines(const dravonel_loaded_file& f) {
    std::vector<std::string> lines;
    if (!f.loaded) return lines;
    const size_t from = dravonel_file_header_size + size_t(f.header.count) * f.header.record_size;
    std::string cur;
    for (size_t p = from; p < f.bytes.size(); ++p) {
        const char c = char(f.bytes[p]);
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    // A final line without a newline is kept, while a closing newline adds no empty line.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::vector<uint8_t> dravonel_file_build(const dravonel_file_header& h0, const std::vector<dravonel_sample>& records,
                                         const std::vector<std::string>& settings) {
    dravonel_file_header h = h0;
    h.record_size = h.double_rate ? dravonel_file_record_double : dravonel_file_record_single;
    // Record size and count follow from the arguments, overriding the caller's; last and reference
    // are taken as given, so last must match the records.
    h.count = uint32_t(records.size());
    std::vector<uint8_t> out(dravonel_file_header_size + records.size() * h.record_size);
    dravonel_file_put_header(out.data(), h);
    for (size_t k = 0; k < records.size(); ++k)
        dravonel_file_pack(&out[dravonel_file_header_size + k * h.record_size], records[k], h.double_rate);
    for (const std::string& l : settings) {
        out.insert(out.end(), l.begin(), l.end());
        out.push_back('\n');
    }
    return out;
}

// --- focus ---------------------------------------------------------------------------------

void dravonel_focus_store_row(dravonel_focus& f, int n, const uint8_t channels[32], uint16_t extra) {
    if (n < 0 || n >= dravonel_focus_row_count) return;
    std::memset(f.level[n], 0, dravonel_focus_row_bytes);
    std::memcpy(f.level[n], channels, 32);
    f.level[n][32] = uint8_t(extra);
    f.level[n][33] = uint8_t(extra >> 8);
    std::memset(f.stability[n], 0, dravonel_focus_row_bytes);
}

// This is a quarter clock period in 250 ps points: 100 MHz gives 4000 / 400 = 10. Division
// truncates, so above 1000 MHz the margin is 0.
int dravonel_focus_margin(int mhz) { return mhz > 0 ? 4000 / (4 * mhz) : 0; }

void dravonel_focus_mark(dravonel_focus& f, int m) {
    constexpr int points = dravonel_sample_points;
    for (int c = 0; c < dravonel_channels; ++c) {
        const int byte = c / 8, bit = c & 7;
        bool low[points] = {};
        for (int n = 0; n < points; ++n) low[n] = !((f.level[n][byte] >> bit) & 1);
        bool marked[points] = {};
        int prev_end = -1;
        for (int a = 0; a < points;) {
            int b = a;
            while (b + 1 < points && low[b + 1] == low[a]) ++b;
            if (low[a]) {
                // With margin 10 and low runs at 5-6 and 12-13, the first is widened to 0-6 and
                // the second to 7-13: the end of the previous run limits it, not 12 - 10 = 2.
                const int from = std::max({a - m, prev_end + 1, 0});
                for (int k = from; k <= b; ++k) marked[k] = true;
                prev_end = b;
            }
            a = b + 1;
        }
        for (int n = 0; n < points; ++n) {
            if (marked[n]) f.level[n][byte] = uint8_t(f.level[n][byte] & ~(1 << bit));
            else f.level[n][byte] = uint8_t(f.level[n][byte] | (1 << bit));
        }
    }
}

std::vector<int> dravonel_autofocus_order() {
    std::vector<int> o;
    // Halving truncates, so k = 0 and k = 1 both give 12, k = 2 gives 13 and k = 23 gives 1. Point
    // 0 is not tried.
    for (int k = 0; k < 24; ++k) o.push_back(k % 2 == 0 ? 12 + k / 2 : 12 - k / 2);
    for (int p = 24; p <= 36; ++p) o.push_back(p);
    return o;
}

std::string dravonel_sample_text(int ps) {
    const int a = ps < 0 ? -ps : ps;
    char b[16];
    // The sign is written separately because -250 has no whole nanoseconds to carry it. Only one
    // nanosecond digit is kept, so the magnitude must stay below 10000 ps.
    std::snprintf(b, sizeof b, "%c%d.%03d", ps < 0 ? '-' : '+', (a / 1000) % 10, a % 1000);
    return b;
}

}  // namespace ksx
