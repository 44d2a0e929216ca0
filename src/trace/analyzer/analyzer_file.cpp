// The analyser's file source over a loaded recording.
#include "trace/analyzer/analyzer_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ksx {

namespace {

// For records of format 7 these bits of the header's config word choose the port decoder. The
// first is tested before the second, so a file with both set goes to the first.
constexpr uint32_t config_first_port_decoder = 1u << 11;
constexpr uint32_t config_second_port_decoder = 1u << 12;
// Compared with a raw header byte before the header is parsed, because the parse has to be told
// the padding.
constexpr uint8_t format_onchip = 9;

// The file the hardware's decoders read neighbouring records from while
// one of its records is decoded.
struct reading_scope {
    anahw_state* hw;
    void* saved;
    // Keeps the former pointer instead of assuming null, so that a scope opened inside another
    // hands the outer file back when it ends. Without hardware state both ends do nothing.
    explicit reading_scope(analyzer_file& f) : hw(f.hw), saved(f.hw ? f.hw->file_reading : nullptr) {
        if (hw) hw->file_reading = &f;
    }
    ~reading_scope() {
        if (hw) hw->file_reading = saved;
    }
    // A copy would put the saved pointer back a second time, perhaps while a later scope is open.
    reading_scope(const reading_scope&) = delete;
    reading_scope& operator=(const reading_scope&) = delete;
};

// The record layout comes from the file's header, but hw_flags come from the present hardware
// state, or are 0 without one.
anahw_saved_header saved_header(const analyzer_file& f) {
    anahw_saved_header h;
    h.port_mode = f.layout.header.port_mode;
    h.time_stamps = f.layout.header.time_stamps;
    h.prestore = f.layout.header.prestore;
    h.hw_flags = f.hw ? f.hw->env.hw_flags : 0;
    return h;
}

// The stored bytes of record n: from the cache, reading its group when the
// slot holds another; null outside the recording.
const uint8_t* stored_record(analyzer_file& f, int32_t n) {
    // Computed in 64 bits: n = 2147483647 with first = -10 would overflow an int32.
    const int64_t i = int64_t(n) - f.first;
    if (!f.loaded || i < 0 || i >= int64_t(f.count)) return nullptr;
    // A group is 512 records and its slot is the low eight bits of its number. Record index 131072
    // is group 256, which takes slot 0 and evicts group 0.
    const int32_t g = int32_t(i >> 9);
    const int slot = g & (analyzer_file_slots - 1);
    uint8_t* area = f.cache.data() + size_t(slot) * trace_file_group_records * f.record_size;
    analyzer_file_slot& s = f.slots[slot];
    if (s.group != g || !s.loaded) {
        // The slot is claimed before the read, so a damaged group is read once and then served
        // from the cache like a good one.
        s.group = g;
        s.loaded = true;
        ++f.group_reads;
        const uint32_t got = trace_file_group_bytes(f.content, f.layout, uint32_t(g), area, f.scratch);
        // Records a damaged group does not hold read as zero bytes.
        const size_t have = size_t(got) * f.record_size, want = size_t(trace_file_group_records) * f.record_size;
        if (have < want) std::memset(area + have, 0, want - have);
    }
    // The pointer leads into the cache: its bytes hold until a record of another group with the
    // same slot is asked for.
    return area + size_t(i & 511) * f.record_size;
}

// Works only while a reading_scope is open, as the file is found through file_reading. It unpacks
// without decoding, so a decoder that asks for a neighbour does not start another decode.
bool read_raw(anahw_state& a, int32_t n, trace_record& out, int format) {
    trace_record_clear(out);
    if (!a.file_reading) return false;
    analyzer_file& f = *static_cast<analyzer_file*>(a.file_reading);
    const uint8_t* p = stored_record(f, n);
    if (!p) return false;
    return trace_saved_record_unpack(format, saved_header(f), p, f.record_size, out);
}

}  // namespace

// The first match wins: an emulator or simulator gives 1 even with an auxiliary probe set. Code 3
// is what remains, and analyzer_read_record handles it in its default branch.
uint8_t analyzer_file_format_code(const anahw_state& a) {
    if (a.env.hw_flags & (ahf_emulator | ahf_simulator)) return 1;
    if (a.hw.aux_probe) return 7;
    if (a.hw.module_pair == 2) return 5;
    if (a.hw.module_b_code) return 4;
    return 3;
}

// The source keeps pointers to members of f and to f itself, so f must stay at its address for as
// long as the source is used.
void analyzer_file_init(analyzer_file& f, anahw_state* hw, trace_source* live) {
    analyzer_file_unload(f);
    trace_source& s = f.source;
    s = trace_source{};
    s.live = 0;
    s.kind = tsk_analyzer;
    s.first = &f.first;
    s.last = &f.last;
    s.reference = &f.trigger;
    s.state = analyzer_file_state;
    s.read_record = analyzer_read_record;
    s.live_source = live;
    s.owner = &f;
    f.hw = hw;
    trace_flow_reader_use_installed(f.flow);
}

// Leaves the empty range 0 to -1. Every analyzer_file_take passes through here, so the load
// counter moves on even when the new file is then refused.
void analyzer_file_unload(analyzer_file& f) {
    f.content.clear();
    f.content.shrink_to_fit();
    f.layout = trace_file_layout{};
    f.loaded = false;
    f.first = 0;
    f.last = -1;
    f.trigger = 0;
    f.count = 0;
    f.record_size = 0;
    f.number_width = 0;
    f.cache.clear();
    f.cache.shrink_to_fit();
    for (analyzer_file_slot& s : f.slots) s = analyzer_file_slot{};
    trace_flow_reader_close(f.flow);
    f.scratch.clear();
    f.group_reads = 0;
    f.source.flags = 0;
    ++f.source.load_counter;
}

const char* trace_file_identify(const std::vector<uint8_t>& content) {
    static const char* const texts[] = {trace_file_analyzer_text, trace_file_kordian_text, trace_file_port2_text,
                                        trace_file_sornix_text, trace_file_onchip_text};
    // The comparison is given no length, so content shorter than the text has to be turned away
    // first.
    if (content.size() < trace_file_magic_size) return nullptr;
    for (const char* t : texts)
        if (trace_file_magic_is(content.data(), t)) return t;
    return nullptr;
}

const char* analyzer_file_take(analyzer_file& f, std::vector<uint8_t> bytes, bool diagnostic, uint8_t cpu,
                               bool* other_cpu) {
    // The old recording goes before the new bytes are checked, so each error return below leaves
    // the source unloaded. The new recording's values enter f after the last check has passed.
    analyzer_file_unload(f);
    if (other_cpu) *other_cpu = false;
    if (const char* key = trace_file_unwrap(bytes)) return key;
    const char* text = trace_file_analyzer_text;
    if (diagnostic && bytes.size() >= trace_file_magic_size && trace_file_magic_is(bytes.data(), trace_file_onchip_text))
        text = trace_file_onchip_text;
    // The size test has to come before the look at header byte 6, and both work on the unwrapped
    // bytes.
    size_t pad = 0;
    if (bytes.size() >= trace_file_magic_size + trace_file_header_size &&
        bytes[trace_file_magic_size + 6] == format_onchip)
        pad = trace_file_header_pad;
    trace_file_layout l;
    if (const char* key = trace_file_parse(bytes, pad, text, l)) return key;
    const trace_file_header& h = l.header;
    // A count with its top bit set is negative as an int32 and is taken as an empty recording.
    const uint32_t count = int32_t(h.count) < 0 ? 0 : h.count;
    // The file stores the last number and the count: last -1 with 1000 records gives first -1000.
    // The 64-bit result lets the next check see numbers that do not fit.
    const int64_t first = int64_t(h.last) - int64_t(count) + 1;
    if (!trace_record_numbers_fit(first, h.last)) return "#ana_invformat";
    if (other_cpu) *other_cpu = h.cpu != cpu;
    f.layout = std::move(l);
    f.content = std::move(bytes);
    f.count = count;
    f.record_size = h.record_size;
    f.last = count ? h.last : int32_t(first - 1);
    f.first = int32_t(first);
    f.trigger = h.trigger;
    // Taken in 64 bits because the magnitude of the lowest int32 does not fit an int32. Records
    // -1000 to -1 give 1000.
    f.number_width =
        uint32_t(std::max<int64_t>({int64_t(count), std::llabs(int64_t(f.first)), std::llabs(int64_t(f.last))}));
    f.source.source_word = h.config_word;
    f.source.mode_flags = (h.config_word & trace_file_config_multi_instruction) ? uint32_t(tmf_multi_instruction) : 0;
    f.source.time_stamps = h.time_stamps;
    trace_reset_time_cache(f.source);
    // In diagnostic mode the flow reader stays closed, as the unload left it, and the source is
    // not marked as carrying code.
    if (f.layout.flow && !diagnostic) {
        f.source.flags = tsf_carries_code;
        trace_flow_reader_open(f.flow, analyzer_file_slots);
    }
    // Room for 256 * 512 = 131072 records, so 16-byte records would take 2 MiB.
    if (f.record_size) f.cache.assign(size_t(analyzer_file_slots) * trace_file_group_records * f.record_size, 0);
    // Set last, since the record and state functions take this flag as leave to use the fields
    // above.
    f.loaded = true;
    return nullptr;
}

int analyzer_file_state(trace_source& s, int* argument) {
    const analyzer_file& f = *static_cast<analyzer_file*>(s.owner);
    if (argument) *argument = -1;
    return f.loaded ? tss_unchanged : tss_not_readable;
}

// The reader signature has no place for a format number, so each format has its own function and
// the decoder call picks the matching one.
bool trace_file_record_reader_1(anahw_state& a, int32_t n, trace_record& out) { return read_raw(a, n, out, 1); }
bool trace_file_record_reader_4(anahw_state& a, int32_t n, trace_record& out) { return read_raw(a, n, out, 4); }
bool trace_file_record_reader_5(anahw_state& a, int32_t n, trace_record& out) { return read_raw(a, n, out, 5); }
bool trace_file_record_reader_7(anahw_state& a, int32_t n, trace_record& out) { return read_raw(a, n, out, 7); }

// Fetches the stored bytes, unpacks them into out, lets the hardware decoder for the file's format
// refine out, then adds the flow data. A number outside the recording is decoded from zero bytes
// and still returns trr_ok.
int analyzer_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    analyzer_file& f = *static_cast<analyzer_file*>(s.owner);
    if (!f.loaded) return trr_ok;
    // Must stay open through the decoding below, because the neighbour readers find the file
    // through the hardware state.
    reading_scope scope(f);
    static const uint8_t zero_record[trace_file_zero_record_bytes] = {};
    const uint8_t* p = stored_record(f, n);
    const uint8_t* raw = p ? p : zero_record;
    const size_t length = p ? f.record_size : sizeof zero_record;
    const int format = f.layout.header.format_code;
    const anahw_saved_header h = saved_header(f);
    trace_record_clear(out);
    switch (format) {
    case 0:
        trace_saved_record_unpack(0, h, raw, length, out);
        break;
    case 1:
    case 2:
        trace_saved_record_unpack(1, h, raw, length, out);
        break;
    case 4:
        // Unpacking comes before decoding here and in the other formats: a decoder may fetch a
        // neighbour whose group evicts this one, and raw would then point at other bytes.
        trace_saved_record_unpack(4, h, raw, length, out);
        // A recording of the trace status port keeps the port's records.
        if (f.hw && (f.source.source_word & anahw_status_records_word)) trace_status_record_decode(*f.hw, out);
        else if (f.hw) trace_bus_decode(*f.hw, n, out, trace_file_record_reader_4, flags);
        break;
    case 5:
        trace_saved_record_unpack(5, h, raw, length, out);
        if (f.hw) trace_pair_decode(*f.hw, n, out, trace_file_record_reader_5, flags);
        break;
    case 7: {
        trace_saved_record_unpack(7, h, raw, length, out);
        if (!f.hw) break;
        // The two config bits describe the recording and are tested first; port_class, the next
        // choice, belongs to the present hardware state.
        const uint32_t config = f.layout.header.config_word;
        if (config & config_first_port_decoder) {
            // Records of the older flow form carry one status bit the decoder
            // would take for its own.
            if (f.layout.second_flow_form) anahw_raw(out)[0] &= uint8_t(~0x02);
            trace_aux_nexus_decode_a(*f.hw, n, out, trace_file_record_reader_7, flags);
        } else if (config & config_second_port_decoder) {
            trace_aux_nexus_decode_b(*f.hw, n, out, trace_file_record_reader_7, flags);
        } else if (f.hw->hw.port_class) {
            trace_bus_decode(*f.hw, n, out, trace_file_record_reader_7, flags);
        } else {
            trace_aux_decode(*f.hw, n, out, trace_file_record_reader_7, flags);
        }
        break;
    }
    default:
        trace_saved_record_unpack(format, h, raw, length, out);
        break;
    }
    // Added with OR after the decoding, which keeps the bits already in the field.
    out.format = uint8_t(out.format | tfc_from_file);
    // The flow reader counts from 0, so record -1000 of a recording that starts at -1000 is index
    // 0. The test of p also keeps a negative index from turning into a huge unsigned one.
    if (p) trace_flow_decode_record(f.flow, f.content, f.layout, uint64_t(int64_t(n) - f.first), out);
    return trr_ok;
}

}  // namespace ksx
