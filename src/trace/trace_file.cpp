// The trace recording file: header, record codec, writer and layout reader.
#include "trace/trace_file.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "codec/deflate.h"
#include "codec/inflate.h"
#include "codec/lzw.h"
#include "core/message.h"

namespace ksx {

namespace {

// The identification is this many characters plus the two closing bytes 0x1A and 0, so 32 bytes in
// all.
constexpr size_t magic_text_width = 30;
// The keys are what unwrap and parse return to name a failure; both return null on success.
constexpr const char* key_magic = "#ana_invmagic";
constexpr const char* key_format = "#ana_invformat";
constexpr const char* key_unpack = "#com_unpackf";
constexpr uint8_t gzip_magic[2] = {0x1F, 0x8B};
// Larger contents are refused (the reader holds the content in memory).
constexpr uint64_t content_max = uint64_t(1) << 30;

// The low two bits of a record's first byte. Values 0 to 2 are the time form of a dictionary hit,
// whose index fills the upper six bits. Value 3 marks a literal record, which carries its time
// form in bits 2-3 and the byte mask of `a` in bits 4-7.
constexpr uint8_t tag_form_mask = 0x03;
enum packed_form : uint8_t { pf_same = 0, pf_short = 1, pf_full = 2, pf_literal = 3 };

// A 20-byte record as five little-endian words. The words t0 and t1 are coded against the previous
// record by time form; a, b and c go through the dictionary together.
struct packed_words {
    uint32_t t0, t1, a, b, c;
};

// Folds the XOR of the three words into six bits. A literal record does not store its index, so
// packer and unpacker must both compute it here. Different contents can share an index: with b and
// c zero, a = 0x41 gives 0x41 ^ 0x01 = 0x40, whose low six bits are 0, the same slot as all zeros.
uint8_t dictionary_index(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t h = a ^ b ^ c;
    return uint8_t(((h) ^ (h >> 6) ^ (h >> 12) ^ (h >> 18) ^ (h >> 24) ^ (h >> 30)) & 63);
}

// Packer and unpacker start from this zeroed state and must change it in the same way for each
// record. An all-zero first record therefore already matches slot 0 and the zero times, and packs
// to the single byte 0.
struct codec_state {
    uint32_t dict[64][3] = {};
    packed_words prev{0, 0, 0, 0, 0};
};

// Writes the masked bytes of v, lowest first, and moves the caller's pointer past them. Mask 5 on
// 0x11223344 writes 0x44, 0x22.
void put_bytes_selected(uint8_t*& p, uint32_t v, uint8_t mask) {
    for (int i = 0; i < 4; ++i)
        if (mask & (1u << i)) *p++ = uint8_t(v >> (8 * i));
}

// Bit i is set where byte i differs: 0x11223344 against 0x11993344 gives 4.
uint8_t differing_bytes(uint32_t a, uint32_t b) {
    uint8_t m = 0;
    for (int i = 0; i < 4; ++i)
        if (((a ^ b) >> (8 * i)) & 0xFF) m |= uint8_t(1u << i);
    return m;
}

// Collects inflated data; `too_long` lets the caller refuse the content whatever the inflater
// itself returns.
struct vector_sink {
    std::vector<uint8_t>* out;
    bool too_long = false;
};

int sink_write(void* ctx, const uint8_t* data, size_t n) {
    vector_sink& s = *static_cast<vector_sink*>(ctx);
    // Checked before appending, so the output never grows past the limit.
    if (s.out->size() + n > content_max) {
        s.too_long = true;
        return 0;
    }
    s.out->insert(s.out->end(), data, data + n);
    return 1;
}

// Widened before multiplying, since the count comes from a file header and the product can exceed
// 32 bits.
uint64_t record_count_bytes(uint32_t count, uint32_t size) { return uint64_t(count) * size; }

}  // namespace

// --- identification text and header -----------------------------------------------------------

void trace_file_magic(const char* text, uint8_t out[trace_file_magic_size]) {
    // Blanks go in first so that a shorter text is padded; a longer one is cut to the width. No
    // terminator is copied.
    std::memset(out, ' ', magic_text_width);
    std::memcpy(out, text, std::min(std::strlen(text), magic_text_width));
    out[magic_text_width] = 0x1A;
    out[magic_text_width + 1] = 0;
}

bool trace_file_magic_is(const uint8_t* bytes, const char* text) {
    // The whole field is compared, padding and closing bytes included, so a text that merely
    // begins the same does not match.
    uint8_t m[trace_file_magic_size];
    trace_file_magic(text, m);
    return std::memcmp(bytes, m, trace_file_magic_size) == 0;
}

void trace_file_header_put(uint8_t out[trace_file_header_size], const trace_file_header& h) {
    out[0] = h.flags;
    out[1] = h.cpu;
    out[2] = h.time_stamps;
    out[3] = h.prestore;
    out[4] = h.trigger_unit;
    out[5] = h.port_mode;
    out[6] = h.format_code;
    out[7] = h.reserved;
    // The record size takes the low byte and the configuration word the upper 24 bits, so its own
    // top eight bits are not kept. Size 0x14 with configuration 0x1234 is stored as 0x00123414.
    put_u32le(out + 8, uint32_t(h.record_size) | (h.config_word << 8));
    put_u32le(out + 12, h.count);
    put_u32le(out + 16, uint32_t(h.last));
    put_u32le(out + 20, uint32_t(h.trigger));
}

trace_file_header trace_file_header_get(const uint8_t in[trace_file_header_size]) {
    trace_file_header h;
    h.flags = in[0];
    h.cpu = in[1];
    h.time_stamps = in[2];
    h.prestore = in[3];
    h.trigger_unit = in[4];
    h.port_mode = in[5];
    h.format_code = in[6];
    h.reserved = in[7];
    const uint32_t w = get_u32le(in + 8);
    h.record_size = uint8_t(w);
    h.config_word = w >> 8;
    h.count = get_u32le(in + 12);
    // Both record numbers are signed; the conversion brings back negative ones.
    h.last = int32_t(get_u32le(in + 16));
    h.trigger = int32_t(get_u32le(in + 20));
    return h;
}

// --- record codec ----------------------------------------------------------------------------

size_t trace_record_pack(uint8_t* out, const uint8_t* in, uint32_t count) {
    // Each call starts with a fresh state, which is what lets a reader unpack one group without
    // those before it. The caller's buffer must have room for 22 bytes a record: two tag bytes,
    // twelve changed bytes and eight of time.
    codec_state s;
    uint8_t* p = out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = in + size_t(i) * trace_file_packed_record_size;
        const packed_words w{get_u32le(r), get_u32le(r + 4), get_u32le(r + 8), get_u32le(r + 12), get_u32le(r + 16)};
        // The short form needs t1 and the upper half of t0 unchanged, because only 16 bits of
        // difference are stored. From 0x0001FFFF to 0x00020000 the difference is 1, yet the upper
        // half changes and the full form is used.
        uint8_t time_form = pf_full;
        if (w.t0 == s.prev.t0 && w.t1 == s.prev.t1)
            time_form = pf_same;
        else if (w.t1 == s.prev.t1 && (w.t0 >> 16) == (s.prev.t0 >> 16))
            time_form = pf_short;
        const uint8_t index = dictionary_index(w.a, w.b, w.c);
        uint32_t* entry = s.dict[index];
        // All three words are compared because different contents may share a slot.
        if (entry[0] == w.a && entry[1] == w.b && entry[2] == w.c) {
            *p++ = uint8_t(index << 2 | time_form);
        } else {
            // The masks are taken against the previous record, not against the dictionary entry
            // being replaced. With only the low byte of `a` changed and a full time, the first tag
            // byte is 3 | 2 << 2 | 1 << 4 = 0x1B.
            const uint8_t ma = differing_bytes(w.a, s.prev.a);
            const uint8_t mb = differing_bytes(w.b, s.prev.b);
            const uint8_t mc = differing_bytes(w.c, s.prev.c);
            *p++ = uint8_t(pf_literal | time_form << 2 | ma << 4);
            *p++ = uint8_t(mb | mc << 4);
            put_bytes_selected(p, w.a, ma);
            put_bytes_selected(p, w.b, mb);
            put_bytes_selected(p, w.c, mc);
            // The newest literal replaces whatever held the slot; the unpacker does the same after
            // it has rebuilt the words.
            entry[0] = w.a;
            entry[1] = w.b;
            entry[2] = w.c;
        }
        if (time_form == pf_short) {
            // Stored modulo 65536, so a time that steps back within the same upper half works too:
            // 0x0001000E after 0x00010010 stores 0xFFFE.
            put_u16le(p, uint16_t(w.t0 - s.prev.t0));
            p += 2;
        } else if (time_form == pf_full) {
            put_u32le(p, w.t0);
            put_u32le(p + 4, w.t1);
            p += 8;
        }
        // Dictionary hits also become the previous record, since the next literal's masks and the
        // next time form refer to it.
        s.prev = w;
    }
    return size_t(p - out);
}

// Rebuilds records until the input or the capacity is used up and returns how many were made. A
// record cut off by the end of the input is dropped, while the whole ones before it count. `out`
// needs 20 bytes for each record of the capacity.
uint32_t trace_record_unpack(uint8_t* out, uint32_t capacity, const uint8_t* in, size_t length) {
    codec_state s;
    size_t at = 0;
    uint32_t made = 0;
    while (at < length && made < capacity) {
        const uint8_t tag = in[at++];
        // Starting from the previous record supplies the bytes a mask leaves out and the times of
        // the same-time form.
        packed_words w = s.prev;
        uint8_t time_form;
        if ((tag & tag_form_mask) == pf_literal) {
            if (at >= length) break;
            const uint8_t second = in[at++];
            const uint8_t masks[3] = {uint8_t(tag >> 4), uint8_t(second & 15), uint8_t(second >> 4)};
            uint32_t* words[3] = {&w.a, &w.b, &w.c};
            // The break below leaves only the byte loop; this flag also ends the word loop and
            // then the record.
            bool whole = true;
            for (int k = 0; k < 3 && whole; ++k)
                for (int i = 0; i < 4; ++i) {
                    if (!(masks[k] & (1u << i))) continue;
                    if (at >= length) {
                        whole = false;
                        break;
                    }
                    *words[k] = (*words[k] & ~(0xFFu << (8 * i))) | uint32_t(in[at++]) << (8 * i);
                }
            if (!whole) break;
            time_form = (tag >> 2) & 3;
            // The index can only be computed once all three words are merged, and the entry must
            // be replaced before the next tag is read.
            uint32_t* entry = s.dict[dictionary_index(w.a, w.b, w.c)];
            entry[0] = w.a;
            entry[1] = w.b;
            entry[2] = w.c;
        } else {
            // Six bits of index cannot leave the table, and a slot not yet written yields zeros,
            // as it does in the packer.
            const uint32_t* entry = s.dict[tag >> 2];
            w.a = entry[0];
            w.b = entry[1];
            w.c = entry[2];
            time_form = tag & tag_form_mask;
        }
        if (time_form == pf_short) {
            if (at + 2 > length) break;
            const uint16_t d = get_u16le(in + at);
            at += 2;
            // The sum is kept to the low half and a carry is dropped: 0x00010010 plus 0xFFFE gives
            // 0x0001000E.
            w.t0 = (s.prev.t0 & 0xFFFF0000u) | ((s.prev.t0 + d) & 0xFFFFu);
        } else if (time_form == pf_full) {
            if (at + 8 > length) break;
            w.t0 = get_u32le(in + at);
            w.t1 = get_u32le(in + at + 4);
            at += 8;
        } else if (time_form != pf_same) {
            break;  // time form 3 is no form
        }
        uint8_t* r = out + size_t(made) * trace_file_packed_record_size;
        put_u32le(r, w.t0);
        put_u32le(r + 4, w.t1);
        put_u32le(r + 8, w.a);
        put_u32le(r + 12, w.b);
        put_u32le(r + 16, w.c);
        s.prev = w;
        ++made;
    }
    return made;
}

// --- wrapping --------------------------------------------------------------------------------

const char* trace_file_unwrap(std::vector<uint8_t>& bytes) {
    // Takes off at most one wrapping, recognised by its leading bytes. Content with neither mark
    // stays as it is and counts as success; whether it is a recording is decided by the parser.
    // The result is swapped in only after unpacking succeeded.
    std::vector<uint8_t> unpacked;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), packed_magic, 4) == 0) {
        if (!packed_unpack(bytes, unpacked, content_max)) return key_unpack;
        bytes.swap(unpacked);
    } else if (bytes.size() >= 2 && bytes[0] == gzip_magic[0] && bytes[1] == gzip_magic[1]) {
        vector_sink s{&unpacked};
        if (inflate_with_sink(bytes.data(), bytes.size(), inflate_sink{sink_write, &s}) != 1 || s.too_long)
            return key_format;
        bytes.swap(unpacked);
    }
    return nullptr;
}

std::vector<uint8_t> trace_file_wrap(const std::vector<uint8_t>& content, int compression) {
    std::vector<uint8_t> out;
    if (compression == tfz_gzip) {
        gzip_writer z;
        if (!gzip_begin(z, gzip_default_level)) raise_memory_overflow();
        // The stream comes in two pieces, from the write and from the end call, and both have to
        // be appended in this order.
        const codec_bytes a = gzip_write(z, content.data(), content.size());
        out.insert(out.end(), a.data, a.data + a.size);
        const codec_bytes e = gzip_end(z);
        out.insert(out.end(), e.data, e.data + e.size);
        return out;
    }
    // The container's encoder needs a first byte to start with, so empty content is returned
    // unwrapped, as is content with no compression asked for.
    if (compression != tfz_container || content.empty()) return content;
    // The encoder starts with the first content byte; the length word is
    // the whole content's.
    out.resize(packed_header_size + lzw_encode_bound(content.size()) + 8);
    // The encoder writes through bare pointers, so the buffer was sized to the upper bound first;
    // `n` follows the bytes really written and the buffer is cut to it at the end.
    packed_header_write(out.data(), uint32_t(content.size()));
    lzw_encoder e;
    if (!lzw_encode_init(e, content[0])) raise_memory_overflow();
    size_t n = packed_header_size;
    n += lzw_encode(e, content.data() + 1, out.data() + n, content.size() - 1);
    n += lzw_encode_finish(e, out.data() + n);
    out.resize(n);
    return out;
}

// --- writing ---------------------------------------------------------------------------------

trace_file_save_result trace_file_build(trace_source& s, int32_t first, int32_t last,
                                        const trace_file_save_request& q) {
    // Builds the file in memory: identification, optional block, room for the header, padding or
    // port map, record groups, their offset table if packed, and the flow section. The header is
    // filled in last because an interruption changes its count, last record and flags.
    trace_file_save_result res;
    // Computed in 64 bits because the distance between two 32-bit record numbers may not fit in
    // 32. For first 5 and last 3 the span is -1: nothing is written, and the header's count reads
    // back as negative, which the parser takes as empty.
    const int64_t span = int64_t(last) - int64_t(first) + 1;
    const uint32_t count = span > 0 ? uint32_t(span) : 0;
    // Called without a buffer or record, the callback only tells its record size.
    const size_t record_size = q.pack(q.context, nullptr, nullptr);
    // The codec knows only 20-byte records; with another size the request to pack is ignored and
    // the packed flag stays clear.
    const bool packing = q.packing && record_size == trace_file_packed_record_size;
    // Flow data needs the entry callback and either a source that has flow or a separate source
    // for it.
    const bool flow = q.flow_entry && ((s.flags & tsf_flow) || q.flow_source);
    trace_source& flow_records = q.flow_source ? *q.flow_source : s;
    trace_file_header h = q.header;
    h.flags = uint8_t((flow ? tff_flow : 0) | (packing ? tff_packed : 0));
    h.record_size = uint8_t(record_size);
    h.count = uint32_t(span);  // a range whose end precedes its start keeps its (negative) count
    h.last = last;
    h.trigger = trace_source_reference(s);

    std::vector<uint8_t>& b = res.bytes;
    b.resize(trace_file_magic_size);
    trace_file_magic(q.magic_text, b.data());
    if (q.kind == tsk_kordian && q.kordian_block)
        b.insert(b.end(), q.kordian_block, q.kordian_block + trace_file_kordian_block_size);
    // Kept as an offset, since the vector moves its storage as it grows.
    const size_t header_at = b.size();
    b.resize(header_at + trace_file_header_size);
    if (q.kind != tsk_analyzer) b.resize(b.size() + trace_file_header_pad, 0);
    // The parser expects a port map exactly when the header's `port_mode` is above 1, so a request
    // must set the two consistently.
    if (q.kind == tsk_analyzer && q.port_map)
        for (size_t i = 0; i < trace_file_port_map_entries; ++i) {
            b.push_back(uint8_t(q.port_map[i]));
            b.push_back(uint8_t(q.port_map[i] >> 8));
        }
    const size_t data_start = b.size();

    // Reports progress and returns true when the callback asks to stop. With 10000 records the
    // reported value rises by one every 50; the lower bound of 1 avoids dividing by zero for fewer
    // than 200.
    const auto step = [&](const char* text, uint32_t done) {
        return q.progress && q.progress(q.context, text, int(uint64_t(done) / std::max<uint32_t>(1, count / 200)));
    };
    std::vector<uint8_t> group(size_t(trace_file_group_records) * std::max<size_t>(record_size, 1));
    std::vector<uint8_t> packed(size_t(trace_file_group_records) * trace_file_packed_record_max);
    std::vector<uint32_t> table;
    trace_record r;
    uint32_t done = 0;
    for (uint32_t g0 = 0; g0 < count && !res.interrupted; g0 += trace_file_group_records) {
        const uint32_t n = std::min(trace_file_group_records, count - g0);
        uint32_t made = 0;
        for (; made < n; ++made) {
            trace_record_clear(r);
            // The record number is summed in 64 bits, since a negative `first` plus an unsigned
            // offset would otherwise be mixed arithmetic.
            trace_source_read(s, int32_t(int64_t(first) + g0 + made), r, trf_all);
            q.pack(q.context, group.data() + size_t(made) * record_size, &r);
            ++done;
            if (step("Saving Trace Data...", done)) {
                // The current record is already in the group, so it is counted before leaving the
                // loop. A stop asked for at the very last record leaves nothing out and is not an
                // interruption.
                res.interrupted = ++made < n || g0 + n < count;
                break;
            }
        }
        if (packing) {
            // The offset is noted before the group is appended and counts from the start of the
            // data, not of the file.
            table.push_back(uint32_t(b.size() - data_start));
            const size_t len = trace_record_pack(packed.data(), group.data(), made);
            b.insert(b.end(), packed.begin(), packed.begin() + ptrdiff_t(len));
        } else {
            b.insert(b.end(), group.begin(), group.begin() + ptrdiff_t(size_t(made) * record_size));
        }
        res.records = g0 + made;
    }
    if (res.interrupted) {
        // What was written says how many records it holds.
        h.count = res.records;
        // The last record number has to match the shortened count. With first 100 and 30 records
        // written it becomes 129.
        h.last = int32_t(int64_t(first) + res.records - 1);
        h.flags &= uint8_t(~tff_flow);
    }
    if (packing && count) {
        // One closing offset more than there are groups, so that group g spans entries g to g + 1.
        // An empty recording gets no table, and the parser looks for none.
        table.push_back(uint32_t(b.size() - data_start));
        for (uint32_t v : table) {
            uint8_t w[4];
            put_u32le(w, v);
            b.insert(b.end(), w, w + 4);
        }
    }
    if ((h.flags & tff_flow) && !res.interrupted) {
        // This size includes the group table, which the parser looks for at the end of the record
        // data.
        const size_t record_data_size = b.size() - data_start;
        const size_t flow_start = b.size();
        std::vector<uint32_t> flow_table;
        std::vector<uint8_t> entries;
        done = 0;
        for (uint32_t g0 = 0; g0 < count && !res.interrupted; g0 += trace_file_group_records) {
            const uint32_t n = std::min(trace_file_group_records, count - g0);
            entries.clear();
            for (uint32_t i = 0; i < n; ++i) {
                trace_record_clear(r);
                trace_source_read(flow_records, int32_t(int64_t(first) + g0 + i), r, trf_all);
                q.flow_entry(q.context, r, entries);
                if (step("Saving Flow Data...", ++done)) {
                    // Unlike in the record loop, a stop at any entry, even the last, gives up the
                    // whole flow section.
                    res.interrupted = true;
                    break;
                }
            }
            flow_table.push_back(uint32_t(b.size() - flow_start));
            if (packing) {
                // A packed group is preceded by the length of its entries before packing; without
                // a pack callback the entries follow unchanged.
                uint8_t w[4];
                put_u32le(w, uint32_t(entries.size()));
                b.insert(b.end(), w, w + 4);
                const std::vector<uint8_t> p =
                    q.flow_pack ? q.flow_pack(q.context, entries.data(), entries.size()) : entries;
                b.insert(b.end(), p.begin(), p.end());
            } else {
                b.insert(b.end(), entries.begin(), entries.end());
            }
        }
        if (!res.interrupted) {
            // The closing offset brings the table to groups + 1 entries, the number the parser
            // insists on.
            flow_table.push_back(uint32_t(b.size() - flow_start));
            for (uint32_t v : flow_table) {
                uint8_t w[4];
                put_u32le(w, v);
                b.insert(b.end(), w, w + 4);
            }
            // The trailer holds the size of the record data and the number of table entries. Its
            // fourth word must stay zero, because the parser tells this form from the older one by
            // it.
            uint8_t trailer[trace_file_flow_trailer_size] = {};
            put_u32le(trailer, uint32_t(record_data_size));
            put_u32le(trailer + 4, uint32_t(flow_table.size()));
            b.insert(b.end(), trailer, trailer + sizeof trailer);
            uint8_t m[trace_file_magic_size];
            trace_file_magic(q.magic_text, m);
            b.insert(b.end(), m, m + sizeof m);
        } else {
            // A flow section cut short cannot be read: the file keeps its records.
            b.resize(flow_start);
            // Count and last record stay, since all records were written before the flow section
            // began; the result is still marked interrupted.
            h.flags &= uint8_t(~tff_flow);
        }
    }
    trace_file_header_put(b.data() + header_at, h);
    b.insert(b.end(), q.tail.begin(), q.tail.end());
    if (q.compression != tfz_none) b = trace_file_wrap(b, q.compression);
    return res;
}

// --- reading ---------------------------------------------------------------------------------

const char* trace_file_parse(const std::vector<uint8_t>& content, size_t header_pad, const char* magic_text,
                             trace_file_layout& l) {
    // Checks the content and fills the layout with offsets into it, so that groups can later be
    // fetched without further checks of the tables. On failure the layout may be partly filled and
    // must not be used.
    l = trace_file_layout{};
    if (content.size() < trace_file_magic_size + trace_file_header_size) return key_magic;
    if (!trace_file_magic_is(content.data(), magic_text)) return key_magic;
    l.header = trace_file_header_get(content.data() + trace_file_magic_size);
    const trace_file_header& h = l.header;
    const uint64_t size = content.size();
    l.data_start = trace_file_magic_size + trace_file_header_size + header_pad;
    if (h.port_mode > 1) {
        l.port_map = true;
        l.data_start += trace_file_port_map_size;
    }
    if (l.data_start > size) return key_format;
    l.flow = h.flags & tff_flow;
    l.packed = h.flags & tff_packed;
    // A count of zero or one whose last record precedes its first (negative
    // counts) is an empty recording.
    const uint32_t count = int32_t(h.count) < 0 ? 0 : h.count;
    // A zero size would also make the group reader divide by zero.
    if (h.record_size == 0 && count) return key_format;
    if (l.packed && h.record_size != trace_file_packed_record_size) return key_format;
    // Rounded up, so one record beyond a full group makes two groups; 64 bits keep the addition
    // from wrapping.
    l.groups = uint32_t((uint64_t(count) + trace_file_group_records - 1) / trace_file_group_records);
    l.data_end = size;
    if (l.flow) {
        if (size < l.data_start + 48) return key_format;
        // The last 48 bytes are four words followed by a repeat of the identification.
        const uint8_t* t = content.data() + size - 48;
        if (!trace_file_magic_is(t + 16, magic_text)) return key_magic;
        const uint32_t w0 = get_u32le(t), w1 = get_u32le(t + 4), w3 = get_u32le(t + 12);
        if (w3 == 0) {
            const uint64_t table_end = size - 48;
            if (uint64_t(w1) * 4 > table_end || w1 != l.groups + 1) return key_format;
            const uint64_t table_start = table_end - uint64_t(w1) * 4;
            l.data_end = l.data_start + w0;
            // Done in 64 bits, so a huge size word cannot wrap round and pass.
            if (l.data_end > table_start) return key_format;
            l.flow_table.resize(w1);
            for (uint32_t i = 0; i < w1; ++i) l.flow_table[i] = get_u32le(content.data() + table_start + 4 * i);
            // Offsets must not decrease and must stay inside the flow data; this keeps every
            // group's length from being negative or running into the table.
            for (uint32_t i = 0; i < w1; ++i)
                if (l.flow_table[i] > table_start - l.data_end || (i && l.flow_table[i] < l.flow_table[i - 1]))
                    return key_format;
        } else {
            // The older form: unpacked records followed by their flow data,
            // one offset per 16 records before the length word.
            if (l.packed) return key_format;
            l.second_flow_form = true;
            // Only the length word and the identification, 4 + 32 bytes, follow this table.
            const uint64_t table_end = size - 36;
            if (uint64_t(w3) * 4 > table_end || uint64_t(w3) < (uint64_t(count) + 15) / 16) return key_format;
            const uint64_t table_start = table_end - uint64_t(w3) * 4;
            // This form stores no size for the record data, so its end follows from count and
            // record size.
            l.data_end = l.data_start + record_count_bytes(count, h.record_size);
            if (l.data_end > table_start) return key_format;
            // Takes every 32nd offset, that is one per 512 records, to get one entry a group as in
            // the newer form.
            for (uint32_t g = 0; g < l.groups; ++g)
                l.flow_table.push_back(get_u32le(content.data() + table_start + uint64_t(g) * 32 * 4));
            // The older table has no closing offset; the end of the flow data serves as one.
            l.flow_table.push_back(uint32_t(table_start - l.data_end));
            for (size_t i = 0; i < l.flow_table.size(); ++i)
                if (l.flow_table[i] > table_start - l.data_end || (i && l.flow_table[i] < l.flow_table[i - 1]))
                    return key_format;
        }
    }
    if (l.packed && count) {
        const uint64_t entries = uint64_t(l.groups) + 1;
        if (l.data_end < l.data_start + entries * 4) return key_format;
        // The table ends where the record data ends, which is before any flow section.
        const uint64_t table_start = l.data_end - entries * 4;
        l.group_table.resize(size_t(entries));
        for (uint64_t i = 0; i < entries; ++i) l.group_table[i] = get_u32le(content.data() + table_start + 4 * i);
        for (uint64_t i = 0; i < entries; ++i)
            if (l.group_table[i] > table_start - l.data_start || (i && l.group_table[i] < l.group_table[i - 1]))
                return key_format;
    } else if (!l.packed && l.data_start + record_count_bytes(count, h.record_size) > l.data_end) {
        return key_format;
    }
    return nullptr;
}

uint32_t trace_file_group_bytes(const std::vector<uint8_t>& content, const trace_file_layout& l, uint32_t g,
                                uint8_t* area, std::vector<uint8_t>& scratch) {
    // Puts one group's records into `area`, which must have room for a full group, and returns how
    // many are there. The layout must come from a successful parse of the same content.
    const uint32_t count = int32_t(l.header.count) < 0 ? 0 : l.header.count;
    if (g >= l.groups) return 0;
    // The last group may be shorter: it holds what the groups before it leave of the count.
    const uint32_t n = std::min(trace_file_group_records, count - g * trace_file_group_records);
    const uint32_t size = l.header.record_size;
    if (!l.packed) {
        const uint64_t at = l.data_start + uint64_t(g) * trace_file_group_records * size;
        const uint64_t len = std::min<uint64_t>(uint64_t(n) * size, l.data_end > at ? l.data_end - at : 0);
        if (len) std::memcpy(area, content.data() + at, size_t(len));
        return uint32_t(len / size);
    }
    // The closing offset makes g + 1 valid for the last group too. Damaged packed data can yield
    // fewer than n records.
    const uint64_t from = l.data_start + l.group_table[g], to = l.data_start + l.group_table[g + 1];
    scratch.assign(content.begin() + ptrdiff_t(from), content.begin() + ptrdiff_t(to));
    return trace_record_unpack(area, n, scratch.data(), scratch.size());
}

// --- export records --------------------------------------------------------------------------

namespace {
// Converts a time difference to nanoseconds, 64 units being 5 ns, and writes it as a 64-bit
// little-endian value. The shift comes first and drops the remainder: 128 units give 10 ns, 100
// units give 5.
void put_ns(uint8_t* p, int64_t time, int64_t zero_time) {
    const uint64_t ns = ((uint64_t(time) - uint64_t(zero_time)) >> 6) * 5;
    put_u32le(p, uint32_t(ns));
    put_u32le(p + 4, uint32_t(ns >> 32));
}
}  // namespace

// Writes one record in the short layout, whose time fills bytes 24-31, or in the long one, which
// adds status bytes, data and program address behind it. Clearing first leaves zeros in the bytes
// no field fills, such as 5-7.
void trace_file_export_record(uint8_t* out, const trace_record& r, int64_t zero_time, bool all,
                              bool program_address) {
    std::memset(out, 0, all ? trace_file_export_all_size : trace_file_export_record_size);
    put_u32le(out, r.cycle);
    // The byte lanes the access used, as the sub-entry records keep them:
    // an importer takes the access size and its data bytes from them.
    out[4] = uint8_t(r.lanes);
    put_u32le(out + 8, r.address.offset);
    put_u32le(out + 12, r.second.offset);
    put_u32le(out + 16, r.extra[0]);
    put_u32le(out + 20, r.extra[1]);
    put_ns(out + 24, r.time, zero_time);
    if (!all) return;
    const uint8_t status[6] = {r.status, r.record_class, r.flags, r.transfer, r.level, r.sub_kind};
    std::memcpy(out + 32, status, 6);
    std::memcpy(out + 38, r.data, 16);
    // Without a known or wanted program address, the offset is 0 and the class says none, so an
    // importer can tell this from a real address 0.
    const bool has = program_address && r.program.access_class != trace_class_none;
    put_u32le(out + 54, has ? r.program.offset : 0);
    put_u32le(out + 58, has ? r.program.access_class : trace_class_none);
}

// Uses the short record layout, with the data bytes where a whole record has its two extra words.
// At most 8 bytes are taken, and the lane mask has one bit for each: size 4 gives 0x0F. Without
// data the lanes are still marked and the bytes stay 0.
void trace_file_export_subentry(uint8_t* out, uint32_t cycle, uint32_t address, const uint8_t* data,
                                uint32_t size, int64_t time, int64_t zero_time) {
    std::memset(out, 0, trace_file_export_record_size);
    size = std::min<uint32_t>(size, 8);
    put_u32le(out, cycle);
    out[4] = uint8_t((1u << size) - 1);
    put_u32le(out + 8, address);
    if (data) std::memcpy(out + 16, data, size);
    put_ns(out + 24, time, zero_time);
}

}  // namespace ksx
