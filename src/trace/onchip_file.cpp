// ONCHIP recording files: the record layout, the reader of the file source
// and the writer SAVE uses.
#include "trace/onchip_file.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "codec/deflate.h"
#include "codec/inflate.h"
#include "codec/lzw.h"
#include "core/message.h"
#include "files/file_layer.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

// The 19 characters are padded with blanks to 30 and followed by 0x1A and a zero, so the magic
// fills bytes 0 to 31 and the flag byte comes right after it, at 32.
constexpr char magic_text[] = "kestrel onchip data";
constexpr size_t magic_text_width = 30;
constexpr uint8_t gzip_magic[2] = {0x1F, 0x8B};

uint32_t word_at(const std::vector<uint8_t>& b, uint64_t at) { return get_u32le(b.data() + at); }

// Keys of what can be wrong with a file.
constexpr const char* key_magic = "#ana_invmagic";
constexpr const char* key_format = "#ana_invformat";

// Collects inflated data under the size limit. The limit has its own flag so that unpack_gzip can
// reject an oversized result whatever the inflater reports after a refused chunk.
struct vector_sink {
    std::vector<uint8_t>* out;
    bool too_long = false;
};

int sink_write(void* ctx, const uint8_t* data, size_t n) {
    vector_sink& s = *static_cast<vector_sink*>(ctx);
    // Tested before the insert, so the output never grows past onchip_file_max; a result of
    // exactly that size is still accepted.
    if (s.out->size() + n > onchip_file_max) {
        s.too_long = true;
        return 0;
    }
    s.out->insert(s.out->end(), data, data + n);
    return 1;
}

bool unpack_gzip(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    out.clear();
    vector_sink s{&out};
    return inflate_with_sink(in.data(), in.size(), inflate_sink{sink_write, &s}) == 1 && !s.too_long;
}

// The slots hold data cut from the current image by means of the index, so cache, index and base
// have to go together whenever the image does.
void clear_cache(onchip_file_source& f) {
    f.flow_cache.reset();
    f.block_index.clear();
    f.flow_base = 0;
    f.blocks_loaded = 0;
}

// Loads block b of the flow data into its cache slot: entry k starts where
// entry k - 1 ends; entries past the block's data stay absent.
void flow_block_load(onchip_file_source& f, onchip_flow_slot& slot, uint32_t block) {
    // The slot is tagged before any check below can return. A block with bad bounds is therefore
    // remembered as having no entries instead of being tried again on each lookup.
    slot.block = int32_t(block);
    slot.loaded = true;
    std::fill(std::begin(slot.entry), std::end(slot.entry), -1);
    ++f.blocks_loaded;
    // Block b ends where block b + 1 starts, so the last index value serves as an end mark: an
    // index of 3 values describes blocks 0 and 1.
    if (block + 1 >= f.block_index.size()) return;
    const uint64_t index_start = f.image.size() - onchip_trailer_size - 4 * uint64_t(f.block_index.size());
    const uint64_t from = f.flow_base + f.block_index[block];
    const uint64_t to = f.flow_base + f.block_index[block + 1];
    // The index values come straight from the file and onchip_file_take does not check them one by
    // one. The flow data has to end before the index, which itself ends at the trailer.
    if (from > to || to > index_start) return;
    slot.buffer.assign(f.image.begin() + ptrdiff_t(from), f.image.begin() + ptrdiff_t(to));
    size_t at = 0;
    for (uint32_t k = 0; k < onchip_flow_block_records; ++k) {
        if (at + 2 > slot.buffer.size()) break;
        const uint16_t length = get_u16le(slot.buffer.data() + at);
        // The length counts its own two bytes, so lengths 6, 2 and 10 put entries at 0, 6 and 8. A
        // value below 2 cannot be an entry, and zero would keep the walk in place.
        if (length < 2 || at + length > slot.buffer.size()) break;
        slot.entry[k] = int32_t(at);
        at += length;
    }
}

}  // namespace

void onchip_file_magic(uint8_t out[onchip_magic_size]) {
    std::memset(out, ' ', magic_text_width);
    std::memcpy(out, magic_text, sizeof magic_text - 1);
    out[magic_text_width] = 0x1A;
    out[magic_text_width + 1] = 0;
}

bool onchip_magic_matches(const uint8_t* bytes) {
    uint8_t magic[onchip_magic_size];
    onchip_file_magic(magic);
    // As NUL-terminated texts.
    for (size_t i = 0; i < onchip_magic_size; ++i) {
        if (bytes[i] != magic[i]) return false;
        // The first zero of the magic is at index 31, behind the 0x1A, so the blanks and the 0x1A
        // have to match as well as the text.
        if (magic[i] == 0) return true;
    }
    return true;
}

// Multi-byte fields are little-endian at fixed offsets that onchip_unpack_record mirrors; change
// both together. Byte 15 is unused and stays zero from the memset. Presence of the data bytes is
// not stored.
void onchip_pack_record(uint8_t out[onchip_record_size], const trace_record& r) {
    std::memset(out, 0, onchip_record_size);
    put_u32le(out + 0, r.address.offset);
    // The cycle kind and width, so that a loaded record lists as the live
    // one did (a file without them holds zero there).
    put_u32le(out + 4, r.cycle);
    put_u32le(out + 8, r.address.access_class);
    out[12] = uint8_t(r.lanes);
    out[13] = r.size;
    out[14] = r.width;
    put_u32le(out + 16, r.extra[0]);
    put_u32le(out + 20, r.extra[1]);
    // The time is split low word first. Going through uint64_t keeps the bits of a negative time:
    // -2 is stored as 0xFFFFFFFE, then 0xFFFFFFFF.
    put_u32le(out + 24, uint32_t(uint64_t(r.time)));
    put_u32le(out + 28, uint32_t(uint64_t(r.time) >> 32));
    std::memcpy(out + 32, r.data, 12);
    out[44] = r.status;
    out[45] = r.record_class;
    out[46] = r.transfer;
    out[47] = r.level;
}

// Sets just the fields the file holds and leaves the others alone, so the caller clears the record
// beforehand.
void onchip_unpack_record(trace_record& r, const uint8_t in[onchip_record_size]) {
    r.address.offset = get_u32le(in + 0);
    r.cycle = get_u32le(in + 4);
    r.address.access_class = get_u32le(in + 8);
    r.lanes = in[12];
    r.size = in[13];
    r.width = in[14];
    r.extra[0] = get_u32le(in + 16);
    r.extra[1] = get_u32le(in + 20);
    r.time = int64_t(uint64_t(get_u32le(in + 24)) | uint64_t(get_u32le(in + 28)) << 32);
    std::memcpy(r.data, in + 32, 12);
    // One bit for each of the twelve data bytes: the file does not say which were present, so all
    // are marked.
    r.data_present = 0xFFF;
    r.status = in[44];
    r.record_class = in[45];
    r.transfer = in[46];
    r.level = in[47];
}

// The source points back into f for its range, reference and owner. A later load thus shows
// through without touching these pointers, but f has to stay at the same address while the source
// is in use.
void onchip_file_init(onchip_file_source& f, trace_source* live) {
    onchip_file_unload(f);
    trace_source& s = f.source;
    s = trace_source{};
    s.live = 0;
    s.kind = tsk_onchip;
    s.first = &f.first;
    s.last = &f.last;
    s.reference = &f.reference;
    s.state = onchip_file_state;
    s.read_record = onchip_file_read_record;
    s.live_source = live;
    s.owner = &f;
}

void onchip_file_unload(onchip_file_source& f) {
    f.image.clear();
    f.image.shrink_to_fit();
    f.loaded = false;
    f.count = 0;
    // First 0 with last -1 is the empty range, so every record number falls outside it.
    f.first = 0;
    f.last = -1;
    f.reference = 0;
    f.flag_byte = 0;
    f.format_code = 0;
    f.mark_magnitude = 0;
    clear_cache(f);
    ++f.source.load_counter;
}

// Recognises a packed or gzip image by its leading bytes and replaces it with the unpacked one.
// Other data passes through unchanged with a null result, and one layer at most is removed. On
// failure the error key is returned.
const char* recording_unpack(std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> unpacked;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), packed_magic, 4) == 0) {
        if (!packed_unpack(bytes, unpacked, onchip_file_max)) return key_format;
        bytes.swap(unpacked);
    } else if (bytes.size() >= 2 && bytes[0] == gzip_magic[0] && bytes[1] == gzip_magic[1]) {
        if (!unpack_gzip(bytes, unpacked)) return key_format;
        bytes.swap(unpacked);
    }
    return nullptr;
}

// Returns null on success or the key of the error. The header is read into locals and f is filled
// after the last check, so a rejected image leaves f unloaded, with the previous recording gone.
const char* onchip_file_take(onchip_file_source& f, std::vector<uint8_t> bytes) {
    onchip_file_unload(f);
    if (const char* key = recording_unpack(bytes)) return key;
    if (bytes.size() < onchip_data_start || !onchip_magic_matches(bytes.data())) return key_magic;
    const uint8_t flags = bytes[32];
    // The low byte is the record size and the upper 24 bits are the format code: 0x530 means
    // 48-byte records and format 5.
    const uint32_t size_word = word_at(bytes, 40);
    const uint32_t record_size = size_word & 0xFF;
    const uint32_t count = word_at(bytes, 44);
    const int32_t last = int32_t(word_at(bytes, 48));
    const int32_t reference = int32_t(word_at(bytes, 52));
    // Every record must be whole and inside the file, and the numbers must
    // stay within the record range.
    const int64_t first = int64_t(last) - int64_t(count) + 1;
    // Larger records are accepted: reading steps by the file's own record size and ignores the
    // extra bytes at the end of each.
    if (record_size < onchip_record_size) return key_format;
    if (!trace_record_numbers_fit(first, last)) return key_format;
    const uint64_t records_end = onchip_data_start + uint64_t(count) * record_size;
    if (records_end > bytes.size()) return key_format;
    uint64_t flow_base = 0;
    std::vector<uint32_t> index;
    if (flags & off_flow) {
        if (bytes.size() < records_end + onchip_trailer_size) return key_magic;
        const uint64_t trailer = bytes.size() - onchip_trailer_size;
        // The trailer repeats the magic from its byte 16 on; the flow offset and the number of
        // index values stand at its start.
        if (!onchip_magic_matches(bytes.data() + trailer + 16)) return key_magic;
        const uint32_t flow_offset = word_at(bytes, trailer);
        const uint32_t n = word_at(bytes, trailer + 4);
        // Has to precede the subtraction below, which would wrap around for an index larger than
        // the space before the trailer.
        if (uint64_t(n) * 4 > trailer) return key_format;
        const uint64_t index_start = trailer - uint64_t(n) * 4;
        // The stored offset counts from the start of the record data, not from the start of the
        // file.
        flow_base = onchip_data_start + uint64_t(flow_offset);
        if (flow_base > index_start) return key_format;
        index.resize(n);
        for (uint32_t i = 0; i < n; ++i) index[i] = word_at(bytes, index_start + 4 * uint64_t(i));
    }
    f.image = std::move(bytes);
    f.loaded = true;
    f.record_size = record_size;
    f.count = count;
    f.last = last;
    f.first = int32_t(first);
    f.reference = reference;
    f.flag_byte = (flags & off_flow) ? 8 : 0;
    f.format_code = size_word >> 8;
    f.source.flags = f.flag_byte;
    f.source.format_word = f.format_code;
    // Largest of count and the two end numbers without sign: records -100 to -1 give 100. Widening
    // before abs keeps the lowest 32-bit value defined.
    f.mark_magnitude = std::max<uint64_t>(
        {uint64_t(count), uint64_t(std::abs(int64_t(f.first))), uint64_t(std::abs(int64_t(f.last)))});
    trace_reset_time_cache(f.source);
    if (flags & off_flow) {
        f.flow_base = flow_base;
        f.block_index = std::move(index);
        // Allocated just for files with flow data; onchip_file_flow_entry takes a null cache to
        // mean there is none.
        f.flow_cache.reset(new onchip_flow_slot[onchip_flow_cache_slots]);
    }
    return nullptr;
}

// An empty or null name simply unloads. The old recording is dropped before the file is opened, so
// a failed load leaves nothing loaded.
void onchip_file_load(trace_store& t, const char* name) {
    trace_mark_changed(t);
    onchip_file_source& f = t.onchip_file;
    onchip_file_unload(f);
    if (!name || !*name) return;
    file_handle* h = file_open(name, FILE_READ | FILE_ABORT_MASK);
    std::vector<uint8_t> bytes;
    const uint64_t size = file_get_size64(h);
    // Limits the memory taken for the file as stored; recording_unpack applies the same limit to
    // the unpacked size. The handle is closed before the message is raised.
    if (size > onchip_file_max) {
        file_close(h);
        raise_message(key_format);
    }
    bytes.resize(size_t(size));
    const int got = size ? file_read(h, bytes.data(), bytes.size()) : 0;
    file_close(h);
    // A short read counts as a failure. An empty file gets past this test and is then refused by
    // onchip_file_take for lack of a header.
    if (got < 0 || uint64_t(got) != size) raise_message(key_format);
    if (const char* key = onchip_file_take(f, std::move(bytes))) raise_message(key);
}

int onchip_file_state(trace_source& s, int* argument) {
    const onchip_file_source& f = *static_cast<onchip_file_source*>(s.owner);
    if (argument) *argument = -1;
    return f.loaded ? tss_renumbered : tss_not_readable;
}

int onchip_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    onchip_file_source& f = *static_cast<onchip_file_source*>(s.owner);
    if (!f.loaded) return trr_ok;
    // Needed because unpacking does not touch every field, and out may still hold an earlier
    // record.
    trace_record_clear(out);
    // A number outside the recording is not an error: it reads as a valid record without an
    // access.
    if (n < f.first || n > f.last) {
        out.status = trs_valid;
        out.cycle = tcy_no_access;
        return trr_ok;
    }
    // With first -100 and 48-byte records, record -98 lies 96 bytes into the record data.
    const uint64_t at = onchip_data_start + uint64_t(int64_t(n) - f.first) * f.record_size;
    onchip_unpack_record(out, f.image.data() + at);
    // These are not stored separately in the file, so both are derived from the record's address.
    out.address_word = out.address.offset;
    out.access = out.address;
    // Files written before the cycle word was kept hold 0 there.
    if (out.cycle == 0) out.cycle = tcy_no_cycle;
    out.format = uint8_t(tfc_from_file | uint32_t(tsk_onchip));
    return trr_ok;
}

// Returns the entry's bytes without the length prefix, or null with length 0. The pointer leads
// into a cache slot: it holds until another block is loaded into that slot or the file is
// unloaded.
const uint8_t* onchip_file_flow_entry(onchip_file_source& f, int32_t n, size_t* length) {
    *length = 0;
    if (!f.loaded || !f.flow_cache || n < f.first || n > f.last) return nullptr;
    const uint32_t i = uint32_t(int64_t(n) - f.first);
    const uint32_t block = i / onchip_flow_block_records;
    // Each block has one possible slot, so blocks that differ by a multiple of the slot count
    // displace each other.
    onchip_flow_slot& slot = f.flow_cache[block % onchip_flow_cache_slots];
    if (!slot.loaded || slot.block != int32_t(block)) flow_block_load(f, slot, block);
    const int32_t e = slot.entry[i % onchip_flow_block_records];
    if (e < 0) return nullptr;
    const uint16_t l = get_u16le(slot.buffer.data() + e);
    *length = size_t(l) - 2;
    return slot.buffer.data() + e + 2;
}

// --- the writer --------------------------------------------------------------------

std::vector<uint8_t> onchip_file_build(trace_source& s, int32_t first, int32_t last, const onchip_save_options& o) {
    // An inverted range gives an empty recording; first -100 to last -1 gives 100.
    const uint32_t count = last >= first ? uint32_t(int64_t(last) - first + 1) : 0;
    std::vector<uint8_t> b(onchip_data_start + uint64_t(count) * onchip_record_size, 0);
    onchip_file_magic(b.data());
    // No flow flag, so a saved file has no index or trailer and onchip_file_take looks for none.
    b[32] = 0;
    b[33] = o.cpu_code;
    b[38] = onchip_option_byte_6;
    put_u32le(b.data() + 40, uint32_t(onchip_record_size) | (s.format_word << 8));
    put_u32le(b.data() + 44, count);
    // An empty recording stores -1, from which the reader derives first 0 and so the empty range
    // again.
    put_u32le(b.data() + 48, uint32_t(count ? last : -1));
    put_u32le(b.data() + 52, uint32_t(trace_source_reference(s)));
    trace_record r;
    for (uint32_t i = 0; i < count; ++i) {
        trace_record_clear(r);
        trace_source_read(s, int32_t(int64_t(first) + i), r, trf_all);
        onchip_pack_record(b.data() + onchip_data_start + uint64_t(i) * onchip_record_size, r);
    }
    // Gzip wins if both kinds of packing are requested.
    if (o.gzip) {
        gzip_writer z;
        if (!gzip_begin(z, gzip_default_level)) raise_message("#ana_nomem");
        std::vector<uint8_t> out;
        const codec_bytes a = gzip_write(z, b.data(), b.size());
        out.insert(out.end(), a.data, a.data + a.size);
        const codec_bytes e = gzip_end(z);
        out.insert(out.end(), e.data, e.data + e.size);
        return out;
    }
    if (o.packed && !b.empty()) {
        // Sized for the encoder's bound and cut to the length really used at the end.
        std::vector<uint8_t> out(packed_header_size + lzw_encode_bound(b.size()) + 8);
        packed_header_write(out.data(), uint32_t(b.size()));
        lzw_encoder e;
        // The first byte goes in when the encoder is set up, so encoding continues at b[1] with
        // one byte less. This is why an empty image must not get here.
        if (!lzw_encode_init(e, b[0])) raise_message("#ana_nomem");
        size_t n = packed_header_size;
        n += lzw_encode(e, b.data() + 1, out.data() + n, b.size() - 1);
        n += lzw_encode_finish(e, out.data() + n);
        out.resize(n);
        return out;
    }
    return b;
}

void onchip_file_save(trace_source& s, const char* name, int32_t first, int32_t last, const onchip_save_options& o) {
    // The whole image is built before the file is opened, since opening truncates it: a message
    // raised while building leaves an existing file as it was.
    const std::vector<uint8_t> b = onchip_file_build(s, first, last, o);
    file_handle* h = file_open(name, FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
    const int wrote = b.empty() ? 0 : file_write(h, b.data(), b.size());
    // Closing can fail as well, so its result is checked along with that of the write, after the
    // handle has been given back.
    const int closed = file_close(h);
    if (wrote < 0 || closed < 0) file_error_report(FILE_ABORT_MASK, name);
}

}  // namespace ksx
