// Record upload: the module memory image filled in blocks of 128 entries,
// and the second channel's cache of 512-record blocks expanded from
// compressed uploads.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/message.h"
#include "trace/analyzer/anahw.h"

namespace ksx {

namespace {

void show(anahw_state& a, int level, const char* text) {
    if (a.host.message) a.host.message(a.host.context, level, text);
}

// These bits share a parameter word with an entry number, which therefore has to stay below bit
// 24.
uint32_t header_bits(const anahw_state& a) {
    return (a.hw.record_format_code << 24) | (a.hw.depth > 65536 ? 0x20000000u : 0);
}

}  // namespace

// --- module memory image --------------------------------------------------------------

void trace_clear_loaded_flags(anahw_state& a) { std::fill(a.loaded.begin(), a.loaded.end(), 0); }

// Fills the 128 image entries around index from the module's memory. Image entries are numbered
// from the oldest record in FIFO mode and by memory position otherwise. Module 2 answers on its
// own channel and fills the upper 16 bytes of a 32-byte entry; the other values of `module` fill
// the entry from its start.
void trace_b_load_block(anahw_state& a, uint32_t index, int module) {
    const uint32_t depth = a.hw.depth;
    if (depth == 0 || a.image.empty()) return;
    const uint32_t first = index & ~127u;
    a.loaded[first / 128] = 1;
    uint32_t s = first;
    // In FIFO mode the oldest entry may lie anywhere in the ring. With a depth of 1024, 1024
    // entries counted and the last written at 99, image entry 0 comes from memory entry 100.
    if (a.settings.mode == anm_fifo)
        s = uint32_t((uint64_t(a.write_index) - a.count_at_prepare + depth + s + 1) % depth);
    const uint32_t stride = a.hw.entry_size;
    // Module A answers with its 5-byte entries, module B with 16 bytes.
    const uint32_t part = stride == 5 ? 5 : 16;
    const uint32_t half = module == 2 ? 16 : 0;
    uint32_t done = 0;
    while (done < 128) {
        const uint32_t chunk = std::min<uint32_t>(128 - done, 512);
        // An upload is named by its last entry and runs backwards, so the end is wrapped as well:
        // at depth 1024, a block starting at 1000 ends at 103.
        uint32_t end = s + chunk - 1;
        if (end >= depth) end -= depth;
        link_request& r = anahw_request(a, amr_upload);
        link_set_param(r, 1, end | header_bits(a));
        link_set_param(r, 2, chunk);
        anahw_send(a, r, 24, uint32_t(link_field::data + chunk * part), module == 2 ? anc_module2 : anc_module);
        const uint8_t* p = link_data(r);
        for (uint32_t i = 0; i < chunk; ++i) {
            const uint32_t entry = first + done + i;
            // The last block may reach past the image when the depth is no multiple of 128.
            if (entry >= depth) break;
            // The reply's last entry is the first wanted.
            std::memcpy(&a.image[size_t(entry) * stride + half], p + size_t(chunk - 1 - i) * part, part);
        }
        done += chunk;
        s += chunk;
        if (s >= depth) s -= depth;
    }
}

// --- module A: the record block cache ---------------------------------------------------

bool trace_cache_load_block(anahw_state& a, uint32_t index) {
    // Loads the cache block holding index and tells whether it succeeded. It serves only images of
    // module A's entry size; anything else is refused before a flag is touched.
    const uint32_t count = a.hw.depth;
    if (count == 0 || a.image.empty() || a.hw.entry_size != anahw_a_entry_size || index >= count) return false;
    // The mask finds the block's start only because anahw_cache_block is a power of two.
    const uint32_t first = index & ~(anahw_cache_block - 1);
    const uint32_t block = first / anahw_cache_block;
    a.loaded[block] = 1;
    // The block's first entry in the module's memory: once the memory has
    // wrapped, the oldest entry kept follows the write position.
    const bool wrapped = a.count_at_prepare >= count;
    // With the count equal to the depth this is write_index + 1 + first, taken round the ring.
    // Before a wrap, image and memory positions are the same.
    uint32_t s = wrapped ? uint32_t((uint64_t(a.write_index) + count - a.count_at_prepare + first + 1) % count) : first;
    for (uint32_t done = 0; done < anahw_cache_block;) {
        const uint32_t piece = std::min<uint32_t>(anahw_cache_block - done, anahw_a_piece_max);
        uint32_t last = s + piece - 1;
        if (last >= count) last -= count;
        link_request& r = anahw_request(a, amr_upload);
        link_set_param(r, 1, last);
        link_set_param(r, 2, piece);
        if (anahw_send(a, r, 24, uint32_t(link_field::data + piece * anahw_a_entry_size), anc_module) !=
            link_result_done) {
            // The flag was set before the transfer, so it has to be taken back: otherwise
            // trace_a_record would accept a block that is only partly filled. The next access then
            // loads the whole block again.
            a.loaded[block] = 0;
            return false;
        }
        // Newest first: the reply's last entry is the first wanted.
        const uint8_t* p = link_data(r);
        for (uint32_t i = 0; i < piece && first + done + i < count; ++i)
            std::memcpy(&a.image[size_t(first + done + i) * anahw_a_entry_size],
                        p + size_t(piece - 1 - i) * anahw_a_entry_size, anahw_a_entry_size);
        done += piece;
        s += piece;
        if (s >= count) s -= count;
    }
    return true;
}

// Gathers one 20-byte record from its consecutive 5-byte entries, loading blocks on demand. On a
// failed load `out` may already hold the first entries, so a caller must not use it after false.
bool trace_a_record(anahw_state& a, uint32_t record, uint8_t out[20]) {
    // Computed in 64 bits so that a large record number cannot wrap round and pass the depth
    // check.
    const uint64_t entry = uint64_t(record) * anahw_a_entries_per_record;
    if (a.image.empty() || entry + anahw_a_entries_per_record > a.hw.depth) return false;
    for (uint32_t e = 0; e < anahw_a_entries_per_record; ++e) {
        const uint32_t i = uint32_t(entry) + e;
        if (!a.loaded[i / anahw_cache_block] && !trace_cache_load_block(a, i)) return false;
        std::memcpy(out + anahw_a_entry_size * e, &a.image[size_t(i) * anahw_a_entry_size], anahw_a_entry_size);
    }
    return true;
}

// The pointer leads into a.image itself and lasts only as long as that vector is not resized or
// replaced. Null means no image or an index beyond the depth.
const uint8_t* trace_b_entry(anahw_state& a, uint32_t index) {
    if (a.image.empty() || index >= a.hw.depth) return nullptr;
    if (!a.loaded[index / 128]) trace_b_load_block(a, index, 0);
    return &a.image[size_t(index) * a.hw.entry_size];
}

bool trace_b2_entry(anahw_state& a, uint32_t index, uint8_t out[32]) {
    if (a.image.empty() || index >= a.hw.depth || a.hw.entry_size != 32) return false;
    // One flag covers both halves of the entry, and the first load already sets it. Both modules
    // must therefore be read together here, or the upper halves would stay unfilled.
    if (!a.loaded[index / 128]) {
        trace_b_load_block(a, index, 1);
        trace_b_load_block(a, index, 2);
    }
    std::memcpy(out, &a.image[size_t(index) * 32], 32);
    return true;
}

// Walks back from record n - 1 and lists selected record numbers in sel_index, newest first;
// returns how many. The current record is always b + d: d is the start of a group of eight, b the
// place inside it, and m the number of places still to visit. With n = 20 and a first b of 3, d is
// 16 and m is 4: records 19 to 16 are visited, then the group at 8 starts with 15.
uint32_t trace_a_selective_index(anahw_state& a, uint32_t n) {
    if (n == 0 || a.image.empty() || a.sel_index.empty()) return 0;
    // A record that is out of range or cannot be loaded reads as zeros, so the walk goes on
    // instead of ending.
    auto rec = [&](int64_t k, uint8_t out[20]) {
        std::memset(out, 0, 20);
        if (k >= 0 && !trace_a_record(a, uint32_t(k), out)) std::memset(out, 0, 20);
    };
    uint8_t r[20];
    rec(int64_t(n) - 1, r);
    int64_t b = r[19] & 7;
    int64_t d = int64_t(n) - b - 1;
    int m = int(b) + 1;
    uint8_t flags = 0;
    uint32_t i = 0;
    const size_t limit = a.sel_index.size();
    // d below 0 means the group would start before record 0. The second test keeps the write to
    // entry i + 1 inside the list.
    while (d >= 0 && i + 1 < limit) {
        // `flags` still belongs to the record visited before, the newer one: its bit 3 selects the
        // record now at b + d. In post_trace every visited record is listed.
        if ((flags & 8) || a.settings.post_trace) {
            a.sel_index[i] = int32_t(b + d);
            a.sel_next[i + 1] = -1;
            ++i;
        }
        rec(b + d, r);
        flags = r[9];
        const int x = r[19] & 15, y = r[14] & 15;
        // Bit 0 leaves this group at once and enters the one before at place y & 7. All eight
        // places are then visited as a ring: entering at 2 gives 2, 1, 0, 7, 6, 5, 4, 3.
        if (flags & 1) {
            d -= 8;
            b = y & 7;
            m = 8;
        } else if ((x == 8 && y == 7) || (x == 0 && y == 15)) {
            d -= 8;
            b = 7;
            m = 8;
        } else {
            // One place back, from 0 round to 7. When m runs out, the group before is entered at
            // its last place.
            b = b == 0 ? 7 : b - 1;
            if (--m == 0) {
                d -= 8;
                m = 8;
                b = 7;
            }
        }
    }
    return i;
}

// --- second channel ----------------------------------------------------------------------

void trace_aux_storage_alloc(anahw_state& a) {
    anahw_aux_storage& s = a.aux;
    // Rounded up, so a capacity that is no multiple of the block size gets a last, partly used
    // block.
    const uint32_t blocks = (s.capacity + anahw_block_records - 1) / anahw_block_records;
    s.blocks.assign(blocks, {});
    // The states of a block: 0 not here, 1 stored, 2 requested and still awaited.
    s.status.assign(blocks, 0);
    for (auto& slot : s.slots) {
        slot.block = -1;
        slot.valid = false;  // its buffer is made on first use
    }
    s.pool_used = 0;
    s.allocated = true;
}

void trace_aux_storage_reset(anahw_state& a) {
    anahw_aux_storage& s = a.aux;
    // A running stream is ended first; its blocks would otherwise stay in state 2 with nothing
    // left to fill them.
    if (s.outstanding) trace_aux_stream_received(a, nullptr, 0);
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    for (auto& b : s.blocks) std::vector<uint8_t>().swap(b);
    std::fill(s.status.begin(), s.status.end(), 0);
    for (auto& slot : s.slots) {
        slot.block = -1;
        slot.valid = false;
    }
    s.pool_used = 0;
}

// XORs the six-bit groups of x, the top two bits included, into a dictionary index of 0 to 63:
// 0x01 gives 1, while 0x41 gives 1 ^ 1 = 0. The compressing side must use the same function, since
// its codes name dictionary entries by this index.
uint8_t trace_aux_hash(uint32_t x) {
    uint32_t v = ((x & 0x3F000000u) ^ (x >> 6)) >> 6;
    v = (v ^ (x & 0xFC0000u)) >> 6;
    v = (v ^ (x & 0x3F000u)) >> 6;
    v = (v ^ (x & 0xFC0u)) >> 6;
    return uint8_t((v ^ (x & 0x3F)) & 63);
}

// Each code byte yields a record of three words and a time, or resets the state. Words and time
// carry over from record to record, so only changed bytes are sent and decoding cannot start in
// the middle. `out` needs room for `records` raw records; the return value is the number
// completed, fewer when the input ends early.
uint32_t trace_aux_decompress(uint8_t* out, const uint8_t* in, size_t length, uint32_t records) {
    uint32_t w[3] = {}, t = 0, h = 0;
    uint32_t dict[64][3] = {};
    size_t p = 0;
    uint32_t written = 0;
    auto avail = [&](size_t n) { return p + n <= length; };
    auto u32 = [&]() {
        const uint32_t v = get_u32le(in + p);
        p += 4;
        return v;
    };
    while (written < records && p < length) {
        const uint8_t c = in[p++];
        // A reset yields no record. It clears words, time and dictionary and brings a new h, whose
        // low 24 bits go into every record up to the next reset.
        if (c == 15) {
            if (!avail(4)) break;
            h = u32();
            w[0] = w[1] = w[2] = t = 0;
            std::memset(dict, 0, sizeof dict);
            continue;
        }
        // New words: three 4-bit masks name the bytes that follow, low byte first, and unnamed
        // bytes keep their value. From a cleared state, the input 13 00 41 05 (hex) sets w[0] to
        // 0x41 and the time to 5.
        if ((c & 3) == 3) {
            if (!avail(1)) break;
            const uint8_t c2 = in[p++];
            const uint8_t masks[3] = {uint8_t(c >> 4), uint8_t(c2 & 15), uint8_t(c2 >> 4)};
            bool short_input = false;
            for (int k = 0; k < 3 && !short_input; ++k)
                for (int b = 0; b < 4; ++b) {
                    if (!(masks[k] & (1 << b))) continue;
                    if (!avail(1)) {
                        short_input = true;
                        break;
                    }
                    w[k] = (w[k] & ~(0xFFu << (8 * b))) | (uint32_t(in[p++]) << (8 * b));
                }
            if (short_input) break;
            // Stored under the hash of the complete words, before the time is read, so later codes
            // can repeat the three words with a single byte.
            const uint8_t e = trace_aux_hash(w[0] ^ w[1] ^ w[2]);
            dict[e][0] = w[0];
            dict[e][1] = w[1];
            dict[e][2] = w[2];
            switch (c & 12) {
            case 4:
                if (!avail(2)) return written;
                // A short time replaces only the low bytes and does not carry: 0x12345678 followed
                // by the one byte 9A becomes 0x1234569A.
                t = (t & 0xFFFF0000u) | get_u16le(in + p);
                p += 2;
                break;
            case 8:
                if (!avail(4)) return written;
                t = u32();
                break;
            default:
                if (!avail(1)) return written;
                t = (t & 0xFFFFFF00u) | in[p++];
                break;
            }
        } else {
            // Repeated words: the upper six bits are the dictionary index and the lower two the
            // length of the time. After the example above, whose words hash to 0, the input 00 07
            // gives the same words with time 7.
            const uint32_t* e = dict[c / 4];
            w[0] = e[0];
            w[1] = e[1];
            w[2] = e[2];
            switch (c & 3) {
            case 0:
                if (!avail(1)) return written;
                t = (t & 0xFFFFFF00u) | in[p++];
                break;
            case 1:
                if (!avail(2)) return written;
                t = (t & 0xFFFF0000u) | get_u16le(in + p);
                p += 2;
                break;
            default:
                if (!avail(4)) return written;
                t = u32();
                break;
            }
        }
        uint8_t* o = out + size_t(written) * anahw_raw_record_size;
        put_u32le(o, w[0]);
        put_u32le(o + 4, w[1]);
        put_u32le(o + 8, w[2]);
        o[12] = 0;
        put_u32le(o + 13, t);
        o[17] = uint8_t(h);
        o[18] = uint8_t(h >> 8);
        o[19] = uint8_t(h >> 16);
        ++written;
    }
    return written;
}

// Zeroed first in both modes, so records missing from short data read as zeros. False reports such
// a block to the caller, but `out` can still be used.
bool trace_aux_expand_block(anahw_state& a, uint8_t* out, const uint8_t* data, size_t length) {
    if (a.aux.compression_mode == 0) {
        std::memset(out, 0, anahw_block_bytes);
        if (length) std::memcpy(out, data, std::min<size_t>(length, anahw_block_bytes));
        return length >= anahw_block_bytes;
    }
    std::memset(out, 0, anahw_block_bytes);
    const uint32_t n = trace_aux_decompress(out, data, length, anahw_block_records);
    // Exactly 512 records, and nothing left over.
    return n == anahw_block_records;
}

namespace {

void store_block(anahw_state& a, uint32_t block, const uint8_t* data, size_t length) {
    anahw_aux_storage& s = a.aux;
    if (block >= s.blocks.size()) return;
    // Blocks are not dropped singly: when the limit would be passed, everything goes, the expanded
    // slots included, and this block becomes the first of the new pool.
    if (s.pool_used + length > s.pool_limit) {
        // The pool is full: start over with this block.
        trace_aux_storage_reset(a);
    }
    s.blocks[block].assign(data, data + length);
    s.pool_used += length;
    // Set last, as state 1 promises that the block's data is there to be expanded.
    s.status[block] = 1;
}

}  // namespace

// Fetches one block and waits for the reply. Afterwards the block is in state 1, or back in state
// 0 when the request failed, so it can be asked for again.
void trace_aux_upload_block(anahw_state& a, uint32_t first) {
    link_request& r = anahw_request(a, aam_upload);
    link_set_request_option(r, uint8_t(a.aux.compression_mode));
    link_set_param(r, 1, first);
    link_set_param(r, 2, anahw_block_records);
    link_set_param(r, 3, 0);
    ++a.aux.uploads;
    const uint8_t result = anahw_send(a, r, 28, 28, anc_aux);
    const uint32_t block = first / anahw_block_records;
    if (result != link_result_done) {
        if (block < a.aux.status.size()) a.aux.status[block] = 0;
        return;
    }
    size_t length = (size_t(link_reply_data_length(r)) + 4) & ~size_t(3);
    // Keeps the copy inside the request's data area whatever length the reply reports.
    length = std::min(length, link_request_data_size);
    store_block(a, block, link_data(r), length);
}

// Takes one packet of a running stream: four bytes with the first record number, then the block's
// data. A null packet ends the stream early and puts the blocks still awaited back to state 0.
// Without a running stream the call does nothing.
void trace_aux_stream_received(anahw_state& a, const uint8_t* packet, size_t length) {
    anahw_aux_storage& s = a.aux;
    if (s.outstanding == 0) return;
    if (!packet) {
        for (uint32_t i = 0; i < s.cluster_size; ++i) {
            const uint32_t b = s.stream_start / anahw_block_records + i;
            if (b < s.status.size() && s.status[b] == 2) s.status[b] = 0;
        }
        s.outstanding = 0;
    } else {
        if (length >= 4) {
            const uint32_t block = get_u32le(packet) / anahw_block_records;
            // Only an awaited block is stored, so a repeated packet does not replace data. It
            // still counts as one of the cluster's packets below.
            if (block < s.status.size() && s.status[block] == 2)
                store_block(a, block, packet + 4, (length - 4) & ~size_t(3));
        }
        --s.outstanding;
    }
    // The callback is taken out as soon as nothing is awaited, because it holds a plain pointer to
    // the state.
    if (s.outstanding == 0 && a.probe.set_stream_callback)
        a.probe.set_stream_callback(a.probe.context, nullptr, nullptr);
}

namespace {

void stream_packet(void* owner, const uint8_t* packet, size_t length) {
    trace_aux_stream_received(*static_cast<anahw_state*>(owner), packet, length);
}

// Calls the pointer unchecked; trace_aux_ensure_block tests it before it gets here.
bool poll_stream(anahw_state& a) { return a.probe.stream_poll(a.probe.context); }

void request_stream(anahw_state& a, uint32_t block) {
    anahw_aux_storage& s = a.aux;
    const uint32_t cluster = s.cluster_size;
    // Streams start at a multiple of the cluster size, which must not be 0. With clusters of 4,
    // block 10 gives first block 8, and the last parameter becomes 4 + 256 * 2 = 516.
    const uint32_t first_block = block / cluster * cluster;
    link_request& r = anahw_request(a, aam_upload);
    link_set_request_option(r, uint8_t(s.compression_mode));
    link_set_param(r, 1, first_block * anahw_block_records);
    link_set_param(r, 2, anahw_block_records);
    link_set_param(r, 3, cluster + 256 * (block - first_block));
    // The start, the count and the states must be in place before the callback is set and the
    // request sent: a packet that finds nothing outstanding or awaited is ignored.
    s.stream_start = first_block * anahw_block_records;
    s.outstanding = cluster;
    for (uint32_t i = 0; i < cluster; ++i)
        if (first_block + i < s.status.size()) s.status[first_block + i] = 2;
    a.probe.set_stream_callback(a.probe.context, stream_packet, &a);
    // A refused request is treated as an ended stream, which frees its blocks and removes the
    // callback.
    if (anahw_send(a, r, 28, 28, anc_aux) != link_result_done) trace_aux_stream_received(a, nullptr, 0);
}

}  // namespace

// Tries to bring the block holding index into state 1, by stream where the probe offers it and
// otherwise by a single upload. It reports nothing, so the caller has to look at the state
// afterwards.
void trace_aux_ensure_block(anahw_state& a, uint32_t index) {
    anahw_aux_storage& s = a.aux;
    const uint32_t block = index / anahw_block_records;
    if (block >= s.status.size()) return;
    const bool streams = a.probe.stream_poll && a.probe.set_stream_callback;
    while (streams && s.stream_blocks && s.cluster_size) {
        bool failed = false;
        // There is one set of stream fields, so a stream for other blocks is drained before a new
        // one is requested. A block in state 2 is already on its way and is only waited for.
        if (s.status[block] == 0) {
            while (s.outstanding && !failed) failed = !poll_stream(a);
            if (!failed) request_stream(a, block);
        }
        while (!failed && s.status[block] == 2) failed = !poll_stream(a);
        if (!failed) {
            if (s.status[block] == 1) {
                ++s.ok_count;
                return;
            }
            continue;  // the stream ended without it: ask again
        }
        ++s.lost_count;
        // More than 10 losses and more than one per cent of the successes: after 500 good blocks
        // the 11th loss counts, after 2000 the 21st. The stream is then halved, or given up for
        // good at two blocks or fewer, and both counts start again.
        if (s.lost_count > 10 && s.lost_count > s.ok_count / 100) {
            if (s.stream_blocks <= 2) {
                s.stream_blocks = 0;
            } else {
                s.stream_blocks /= 2;
                s.cluster_size /= 2;
            }
            s.lost_count = 0;
            s.ok_count = 0;
        }
    }
    // Without streams: one block at a time. A stream still running is
    // ended first so that its packets do not land later.
    if (s.outstanding) trace_aux_stream_received(a, nullptr, 0);
    s.status[block] = 2;
    trace_aux_upload_block(a, block * anahw_block_records);
}

// Returns a pointer to one expanded 20-byte record, or null when the block cannot be had. Each
// block has one possible slot, so the pointer holds only until another block needs that slot or
// the buffer is expanded again.
const uint8_t* trace_aux_cached_record(anahw_state& a, uint32_t index, uint32_t flags) {
    anahw_aux_storage& s = a.aux;
    if (!s.allocated || index >= s.capacity) return nullptr;
    const uint32_t block = index / anahw_block_records;
    // Flag 0x2000 limits the lookup to the first eight slots: block 9 then uses slot 1, otherwise
    // slot 9.
    const uint32_t mask = (flags & 0x2000) ? 7 : 255;
    anahw_aux_storage::slot& slot = s.slots[block & mask];
    if (!(slot.valid && slot.block == int64_t(block))) {
        if (block >= s.status.size()) return nullptr;
        if (s.status[block] != 1) trace_aux_ensure_block(a, index);
        if (s.status[block] != 1) return nullptr;
        if (slot.buffer.size() != anahw_block_bytes) slot.buffer.assign(anahw_block_bytes, 0);
        // Filled in only after the upload, since storing a block can reset the pool and mark every
        // slot invalid.
        slot.block = block;
        slot.valid = true;
        const std::vector<uint8_t>& data = s.blocks[block];
        // The slot stays valid after a failed expansion, so the message appears once and not for
        // each of the block's records.
        if (!trace_aux_expand_block(a, slot.buffer.data(), data.data(), data.size()))
            show(a, 1, "!!internal decompression error");
    }
    return slot.buffer.data() + size_t(index & (anahw_block_records - 1)) * anahw_raw_record_size;
}

// Using the small slot range, these lookups leave the expanded blocks in the higher slots alone.
const uint8_t* trace_raw_record_lookup(anahw_state& a, uint32_t index) {
    return trace_aux_cached_record(a, index, 0x2000);
}

// Reads the second channel's record count and trigger position and returns byte 5 of the reply. A
// failed request returns 0 and leaves both outputs as they were.
int trace_aux_read_counter(anahw_state& a, uint32_t* count, int32_t* trigger) {
    link_request& r = anahw_request(a, aam_counter);
    const uint8_t result = anahw_send(a, r, 16, 160, anc_aux);
    if (result != link_result_done) return 0;
    const uint8_t* p = link_data(r);
    // A set byte 4 overrides the counter value: the count is then the full capacity.
    if (p[4]) {
        if (a.settings.mode == anm_fifo) a.snapshot_pc = -1;
        *count = a.aux.capacity;
    } else {
        *count = get_u32le(p);
    }
    *trigger = link_reply_data_length(r) >= 12 ? int32_t(get_u32le(p + 8)) : 0;
    return p[5];
}

int trace_hw_read_last_records(anahw_state& a, trace_record* out, uint32_t n) {
    // The depth is also the divisor for the write position below, so 0 has to be refused here.
    if (!a.hw.depth || n == 0 || n > 512) return 0;
    link_request& r = anahw_request(a, amr_upload);
    const uint32_t d = a.hw.depth;
    // P0 names the last entry wanted (the newest); the module answers from
    // there backwards, so record i (oldest first) is reply entry n - 1 - i.
    link_set_param(r, 1, (a.write_index % d) | header_bits(a));
    link_set_param(r, 2, n);
    anahw_send(a, r, 24, uint32_t(link_field::data + n * 16), anc_module);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = link_data(r) + size_t(n - 1 - i) * 16;
        trace_record& rec = out[i];
        trace_record_clear(rec);
        uint8_t* raw = anahw_raw(rec);
        std::memcpy(raw, e, 10);
        // Of the 16 bytes, 10 to 13 and the low three bits of 14 are not taken over; bytes 14 and
        // 15 move up behind the first ten.
        raw[10] = e[14] & 0xF8;
        raw[11] = e[15];
        ana_kind(rec) = 1;
        ana_status(rec) = 111;
        rec.program.access_class = trace_class_none;
        trace_bus_decode(a, int32_t(a.write_index), rec, nullptr, 0);
    }
    return 1;
}

int trace_aux_read_last_records(anahw_state& a, trace_record* out, uint32_t n) {
    // Refusing more records than were counted also keeps the unsigned start number below from
    // wrapping.
    if (n == 0 || n > 512 || a.count_at_prepare < n) return 0;
    link_request& r = anahw_request(a, aam_upload);
    // Option 0 asks for uncompressed records, so the loop can index the reply directly. They come
    // oldest first, unlike the trace module's replies.
    link_set_request_option(r, 0);
    link_set_param(r, 1, a.count_at_prepare - n);
    link_set_param(r, 2, n);
    link_set_param(r, 3, 0);
    anahw_send(a, r, 28, 28, anc_aux);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = link_data(r) + size_t(i) * anahw_raw_record_size;
        trace_record& rec = out[i];
        trace_record_clear(rec);
        std::memcpy(anahw_raw(rec), e, 12);
        rec.program.access_class = trace_class_none;
        trace_aux_decode(a, int32_t(a.count_at_prepare - n), rec, nullptr, 0);
    }
    return 1;
}

}  // namespace ksx

namespace ksx {

// Times the reading of 1,048,576 records and returns the rate as text. The replies are dropped, so
// neither the image nor the block cache changes.
std::string trace_upload_test(anahw_state& a) {
    const uint32_t t0 = a.host.ticks_ms ? a.host.ticks_ms(a.host.context) : 0;
    constexpr uint32_t total = 1'048'576;
    if (!a.hw.aux_probe) {
        // Without the second channel the records come from the trace
        // module: the same count is read in uploads of 512 entries, round
        // its memory (module A keeps four entries a record).
        const uint32_t depth = std::max<uint32_t>(a.hw.depth, 512);
        const uint32_t part = a.hw.module_b_code ? 16 : 5;
        const uint64_t entries = uint64_t(total) * (a.hw.module_b_code ? 1 : 4);
        uint32_t end = 511;
        for (uint64_t done = 0; done < entries; done += 512) {
            link_request& r = anahw_request(a, amr_upload);
            link_set_param(r, 1, end | header_bits(a));
            link_set_param(r, 2, 512);
            if (anahw_send(a, r, 24, uint32_t(link_field::data + 512 * part), anc_module) != link_result_done)
                raise_message("!!WARP packet missed");
            // Steps round the memory: at a depth of 1024 the uploads end at 511, 1023, 511 and so
            // on.
            end = (end + 512) % depth;
        }
    }
    // The link of this build completes every request at once: no streams,
    // single-block uploads of 512 records.
    for (uint32_t first = 0; a.hw.aux_probe && first < total; first += anahw_block_records) {
        link_request& r = anahw_request(a, aam_upload);
        link_set_request_option(r, uint8_t(a.aux.compression_mode));
        link_set_param(r, 1, first);
        link_set_param(r, 2, anahw_block_records);
        link_set_param(r, 3, 0);
        if (anahw_send(a, r, 28, 28, anc_aux) != link_result_done) raise_message("!!WARP packet missed");
    }
    const uint32_t t1 = a.host.ticks_ms ? a.host.ticks_ms(a.host.context) : 0;
    // At least 1 to avoid dividing by zero when the clock did not advance or the host has none.
    // The rate is the record count times 1000 over the milliseconds: 500 ms give 2,097,152
    // records/sec.
    const uint32_t ms = std::max<uint32_t>(1, t1 - t0);
    char text[64];
    std::snprintf(text, sizeof text, "%u msec, %u records/sec", unsigned(t1 - t0),
                  unsigned(uint64_t(1'048'576'000) / ms));
    return text;
}

}  // namespace ksx
