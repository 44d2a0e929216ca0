// SNOOPer and ART recording files.
#include "trace/method_file.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "codec/lzw.h"
#include "core/message.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "trace/onchip_file.h"
#include "trace/trace_file.h"
#include "trace/trace_file_flow.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

// Reads and writes recordings made of a fixed header followed by records of equal size, numbered
// up to a last number kept in the header. Loading runs from method_file_load through
// method_file_read to method_file_take, which checks the whole image before the source accepts it;
// the read functions then decode single records out of that image. Saving goes the other way:
// method_file_build asks a converter for each record, fills in the header and optionally packs the
// result, and method_file_write stores it. The save and read functions for a record kind share
// their byte offsets and must change together.
constexpr size_t magic_text_width = 30;
constexpr const char* key_magic = "#ana_invmagic";
constexpr const char* key_format = "#ana_invformat";

void put_time(uint8_t* p, int64_t t) {
    put_u32le(p, uint32_t(uint64_t(t)));
    put_u32le(p + 4, uint32_t(uint64_t(t) >> 32));
}
// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
int64_t get_time(const uint8_t* p) { return int64_t(uint64_t(get_u32le(p)) | uint64_t(get_u32le(p + 4)) << 32); }

// Record numbers may be negative, so the index is counted from f.first: with first -1000, record
// -1000 is index 0 and record -1 is index 999. The step is the file's own record size, which may
// exceed what the reader knows. The caller must have checked that n is in range.
const uint8_t* record_at(const method_file_source& f, int32_t n) {
    return f.image.data() + method_file_data_start + uint64_t(int64_t(n) - f.first) * f.record_size;
}

}  // namespace

// The text is padded with blanks to 30 bytes, or cut there, then closed by 0x1A and a zero. The 19
// characters of the logger's text are thus followed by 11 blanks.
void method_file_magic(const char* text, uint8_t out[method_file_magic_size]) {
    std::memset(out, ' ', magic_text_width);
    std::memcpy(out, text, std::min(std::strlen(text), magic_text_width));
    out[magic_text_width] = 0x1A;
    out[magic_text_width + 1] = 0;
}

bool method_file_magic_matches(const char* text, const uint8_t* bytes) {
    uint8_t magic[method_file_magic_size];
    method_file_magic(text, magic);
    for (size_t i = 0; i < method_file_magic_size; ++i) {
        if (bytes[i] != magic[i]) return false;
        // Comparison ends with the closing zero; bytes of the local array past it were never set
        // and must not be looked at.
        if (magic[i] == 0) return true;
    }
    return true;
}

// Bytes 4 to 7, 14 and 15 stay zero here, and the logger's packer relies on them being free. Only
// the low eight bits of the lanes are kept.
void snoop_save_record(uint8_t out[snoop_record_size], const trace_record& r) {
    std::memset(out, 0, snoop_record_size);
    put_u32le(out, r.address.offset);
    put_u32le(out + 8, r.address.access_class);
    out[12] = uint8_t(r.lanes);
    out[13] = r.width;
    std::memcpy(out + 16, r.data, 8);
    put_time(out + 24, r.time);
}

// Differs from the SNOOPer layout from byte 14 on: the transfer byte and the cycle word are stored
// too, which moves the data to 24 and the time to 32.
void art_save_record(uint8_t out[art_record_size], const trace_record& r, const uint32_t* registers) {
    std::memset(out, 0, art_record_size);
    put_u32le(out, r.address.offset);
    put_u32le(out + 8, r.address.access_class);
    out[12] = uint8_t(r.lanes);
    out[13] = r.width;
    out[14] = r.transfer;
    put_u32le(out + 16, r.cycle);
    std::memcpy(out + 24, r.data, 8);
    put_time(out + 32, r.time);
    // Without registers their words remain zero from the clearing above, so the record size is the
    // same either way.
    if (registers)
        for (int i = 0; i < art_register_words; ++i) put_u32le(out + 40 + 4 * i, registers[i]);
}

void export_record(uint8_t out[export_record_size], const trace_record& r, int64_t zero_time) {
    std::memset(out, 0, export_record_size);
    out[4] = uint8_t(r.lanes);
    put_u32le(out + 8, r.address.offset);
    std::memcpy(out + 16, r.data, 8);
    // 64 time units make 5 ns, and a remainder below 64 is dropped: a difference of 12800 gives
    // 200, then 1000 ns. Dividing before multiplying keeps large times from overflowing.
    const uint64_t ns = ((uint64_t(r.time) - uint64_t(zero_time)) >> 6) * 5;
    put_time(out + 24, int64_t(ns));
}

// The source keeps pointers to the bounds, the reference and the object itself, so f must stay at
// its place in memory after this call. Unloading comes first, while the old flow reader can still
// be closed.
void method_file_init(method_file_source& f, int32_t kind, trace_read_fn read, trace_source* live) {
    method_file_unload(f);
    trace_source& s = f.source;
    s = trace_source{};
    s.live = 0;
    s.kind = kind;
    s.first = &f.first;
    s.last = &f.last;
    s.reference = &f.reference;
    s.state = method_file_state;
    s.read_record = read;
    s.live_source = live;
    s.owner = &f;
    trace_flow_reader_use_installed(f.flow);
}

// Leaves an empty range, 0 to -1, and also clears the flags that only a flow recording sets.
// Raising the load counter lets holders of the old content notice the change.
void method_file_unload(method_file_source& f) {
    f.image.clear();
    f.image.shrink_to_fit();
    f.layout = trace_file_layout{};
    trace_flow_reader_close(f.flow);
    f.source.flags = 0;
    f.source.mode_flags = 0;
    f.loaded = false;
    f.count = 0;
    f.record_size = 0;
    f.first = 0;
    f.last = -1;
    f.reference = 0;
    ++f.source.load_counter;
}

// Returns null on success, else the key of the message to show. The old recording is dropped
// before any check, so a refused file leaves the source empty.
const char* method_file_take(method_file_source& f, std::vector<uint8_t> bytes, const char* magic_text,
                             uint32_t least_record_size) {
    method_file_unload(f);
    if (const char* key = recording_unpack(bytes)) return key;
    // The length test comes first because the comparison and the header reads below need the full
    // header to be present.
    if (bytes.size() < method_file_data_start || !method_file_magic_matches(magic_text, bytes.data()))
        return key_magic;
    const uint32_t record_size = get_u32le(bytes.data() + 40);
    const uint32_t count = get_u32le(bytes.data() + 44);
    const int32_t last = int32_t(get_u32le(bytes.data() + 48));
    const int32_t reference = int32_t(get_u32le(bytes.data() + 52));
    // A longer record carries more than this reader knows; a shorter one
    // lacks fields it reads.
    if (record_size < least_record_size) return key_format;
    // The header stores only the last number and the count: last -1 with 1000 records gives first
    // -1000, and no records gives 0. A 32-bit result could overflow with a large count.
    const int64_t first = int64_t(last) - int64_t(count) + 1;
    // Both ends must lie in the record range (an empty recording ending at
    // its largest number would begin past it).
    if (!trace_record_numbers_fit(first, last)) return key_format;
    // A flow section follows the records: read where it lies when the source
    // decodes it (the records then end where it begins).
    trace_file_layout layout;
    uint64_t data_end = bytes.size();
    // A source that does not read flow ignores the flag and treats the file as plain records.
    const bool flow = f.reads_flow && (bytes[method_file_magic_size] & tff_flow);
    if (flow) {
        if (const char* key = trace_file_parse(bytes, trace_file_header_pad, magic_text, layout)) return key;
        // The header's own size byte must be the record size; its records
        // are never packed.
        if (layout.header.record_size != record_size || layout.packed || layout.data_start != method_file_data_start)
            return key_format;
        data_end = layout.data_end;
    }
    // The product of two 32-bit values fits in 64 bits, so an exaggerated count cannot wrap past
    // this test. Extra bytes behind the records are accepted.
    if (method_file_data_start + uint64_t(count) * record_size > data_end) return key_format;
    if (flow) {
        f.layout = std::move(layout);
        trace_flow_reader_open(f.flow, method_file_flow_slots);
        f.source.flags = tsf_carries_code;
        // Each record of the flow source stands for a run of instructions.
        f.source.mode_flags = tmf_multi_instruction;
    }
    // From here on nothing can be refused, so the fields are filled in together and loaded is
    // never true for a half-checked image.
    f.image = std::move(bytes);
    f.loaded = true;
    f.record_size = record_size;
    f.count = count;
    f.last = last;
    f.first = int32_t(first);
    f.reference = reference;
    trace_reset_time_cache(f.source);
    return nullptr;
}

bool method_file_flow_decode(method_file_source& f, int32_t n, trace_record& out) {
    // The flow reader counts from zero, hence the range check and the subtraction of f.first
    // below.
    if (!f.loaded || n < f.first || n > f.last) return false;
    return trace_flow_decode_record(f.flow, f.image, f.layout, uint64_t(int64_t(n) - f.first), out);
}

// A loaded file does not change by itself, so the answer is either unchanged or not readable; the
// argument, if wanted, is set to -1.
int method_file_state(trace_source& s, int* argument) {
    const method_file_source& f = *static_cast<method_file_source*>(s.owner);
    if (argument) *argument = -1;
    return f.loaded ? tss_unchanged : tss_not_readable;
}

int snoop_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    method_file_source& f = *static_cast<method_file_source*>(s.owner);
    // The result is trr_ok here too, but out is left as the caller passed it; a number outside the
    // range gives a cleared record instead.
    if (!f.loaded) return trr_ok;
    trace_record_clear(out);
    if (n < f.first || n > f.last) return trr_ok;
    const uint8_t* p = record_at(f, n);
    out.address = {get_u32le(p), get_u32le(p + 8)};
    out.lanes = p[12];
    out.width = p[13];
    out.size = p[13];
    std::memcpy(out.data, p + 16, 8);
    out.data_present = 0xFF;
    out.time = get_time(p + 24);
    out.address_word = out.address.offset;
    out.access = out.address;
    // The stored layout has no place for a cycle kind, so a data cycle is assumed for every
    // record.
    out.cycle = tcy_data;
    out.status = 0;
    out.record_class = trace_class_method;
    out.format = uint8_t(tfc_from_file | uint32_t(tsk_snooper));
    out.cycle_source = tcs_snoop;
    return trr_ok;
}

int art_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    method_file_source& f = *static_cast<method_file_source*>(s.owner);
    if (!f.loaded) return trr_ok;
    trace_record_clear(out);
    if (n < f.first || n > f.last) return trr_ok;
    const uint8_t* p = record_at(f, n);
    out.address = {get_u32le(p), get_u32le(p + 8)};
    out.lanes = p[12];
    out.width = p[13];
    out.size = p[13];
    out.transfer = p[14];
    out.sub_kind = 0;
    // Unlike in a SNOOPer file, the cycle kind is stored and taken from the record.
    out.cycle = get_u32le(p + 16);
    std::memcpy(out.data, p + 24, 8);
    out.data_present = 0xFF;
    out.time = get_time(p + 32);
    out.status = trs_valid;
    out.record_class = trace_class_method;
    out.format = uint8_t(tfc_from_file | uint32_t(tsk_art));
    out.second = {0, trace_class_none};
    out.address_word = out.address.offset;
    out.access = out.address;
    out.cycle_source = tcs_art;
    return trr_ok;
}

std::vector<uint8_t> method_file_build(trace_source& s, int32_t first, int32_t last, const method_save_request& q,
                                       bool* interrupted) {
    *interrupted = false;
    // A reversed range such as 0 to -1 yields a file with a header and no records.
    const uint32_t count = last >= first ? uint32_t(int64_t(last) - first + 1) : 0;
    std::vector<uint8_t> b(method_file_data_start + uint64_t(count) * q.record_size, 0);
    method_file_magic(q.magic_text, b.data());
    b[34] = 1;
    b[38] = q.format_code;
    put_u32le(b.data() + 40, q.record_size);
    uint32_t written = 0;
    for (; written < count; ++written) {
        q.convert(q.context, s, int32_t(int64_t(first) + written),
                  b.data() + method_file_data_start + uint64_t(written) * q.record_size);
        // Progress is reported in steps up to 200, so 500 of 1000 records give 100. A nonzero
        // answer asks to stop.
        if (q.progress && q.progress(q.context, int(uint64_t(written + 1) * 200 / count))) {
            // The current record is already converted and has to be counted. A stop after the last
            // one is therefore not an interruption.
            ++written;
            *interrupted = written < count;
            break;
        }
    }
    // A file cut short by a break holds what was written, and says so.
    b.resize(method_file_data_start + uint64_t(written) * q.record_size);
    put_u32le(b.data() + 44, written);
    // Computed from what was written: starting at -1000 with 400 records gives last -601, from
    // which the reader gets back first -1000. An empty file stores -1, which reads back as the
    // range 0 to -1.
    put_u32le(b.data() + 48, uint32_t(written ? int32_t(int64_t(first) + written - 1) : -1));
    put_u32le(b.data() + 52, uint32_t(trace_source_reference(s)));
    if (!q.packed) return b;
    std::vector<uint8_t> out(packed_header_size + lzw_encode_bound(b.size()) + 8);
    packed_header_write(out.data(), uint32_t(b.size()));
    lzw_encoder e;
    // The first byte primes the encoder and the rest is encoded below. b always holds at least the
    // header, so b[0] exists.
    if (!lzw_encode_init(e, b[0])) raise_memory_overflow();
    size_t n = packed_header_size;
    n += lzw_encode(e, b.data() + 1, out.data() + n, b.size() - 1);
    n += lzw_encode_finish(e, out.data() + n);
    out.resize(n);
    return out;
}

void method_file_load(trace_store& t, method_file_source& f, const char* name, const char* magic_text,
                      uint32_t least_record_size) {
    trace_mark_changed(t);
    method_file_unload(f);
    // Tested after the unload, so that calling with an empty name is the way to drop a recording.
    if (!name || !*name) return;
    std::vector<uint8_t> bytes = method_file_read(name);
    if (const char* key = method_file_take(f, std::move(bytes), magic_text, least_record_size)) raise_message(key);
}

std::vector<uint8_t> method_file_read(const char* name) {
    file_handle* h = file_open(name, FILE_READ | FILE_ABORT_MASK);
    const uint64_t size = file_get_size64(h);
    // Checked before the buffer is allocated, and the file is closed first because raising the
    // message leaves this function.
    if (size > method_file_max) {
        file_close(h);
        raise_message(key_format);
    }
    std::vector<uint8_t> bytes(size_t(size), 0);
    const int got = size ? file_read(h, bytes.data(), bytes.size()) : 0;
    file_close(h);
    // A short read is reported as a bad format, so no partly filled buffer reaches the parser.
    if (got < 0 || uint64_t(got) != size) raise_message(key_format);
    return bytes;
}

namespace {

enum method_save_option : uint32_t { mso_pack = 1 };
constexpr command_record method_save_options[] = {
    cmd_header(),
    cmd_value("PACK", mso_pack),
    cmd_end(),
};

}  // namespace

bool method_save_arguments_read(const cmd_call& call, method_save_arguments& a) {
    args_file_name(a.name, file_kind_trace | fname_optional | fname_save);
    skip_blanks();
    interp_state& in = call.interp;
    // A value is parsed only if something other than an option follows; with neither, the range in
    // a keeps what the caller put there.
    if (in.buffer[in.scan] && in.buffer[in.scan] != '/') {
        const uint32_t type = args_value_checked(tm_range | tm_integer | tm_hex | tm_empty);
        const expr_result& r = par_result();
        if (type == tm_range && r.value.r.elnumber >= 2) {
            a.first = int32_t(int64_t(r.value.r.elemente[0]));
            a.last = int32_t(int64_t(r.value.r.elemente[1]));
        } else if (type != tm_empty) {
            // A single number selects just that record, so 5 means 5 to 5.
            a.first = a.last = int32_t(args_value_number());
        }
    }
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(method_save_options);
        if (cmd_last_match()->value == mso_pack) a.packed = true;
    }
    // False means a preview run, and the caller must then not save anything, although a has been
    // filled in.
    return args_end() != exec_preview;
}

void method_file_write(const char* name, const std::vector<uint8_t>& bytes, uint32_t flags) {
    file_handle* h = file_open(name, FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK | flags);
    const int wrote = bytes.empty() ? 0 : file_write(h, bytes.data(), bytes.size());
    // Closing is checked as well as writing, since it can fail on its own. It is done even after a
    // failed write, so the handle is released before the error is reported.
    const int closed = file_close(h);
    if (wrote < 0 || closed < 0) file_error_report(FILE_ABORT_MASK, name);
}

}  // namespace ksx
