/*
 * Turns a live recording into a file image and reads such images back. Saving writes a header, a
 * channel table, 17-byte records and a settings text, packed if asked. LOAD and OPEN read the
 * whole file into memory, check it and keep the bytes per analyser copy; single records are
 * decoded from those bytes on request, which works only after a successful parse. The export walks
 * the live records and writes value changes as VHDL. The commands read their arguments first and
 * stop at args_end in a preview, before a file or a recording is touched.
 */
#include "sxprobe/views/sx_recording_file.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "codec/lzw.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "hostcmd/store.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/views/sx_items.h"
#include "sxprobe/views/sx_names.h"
#include "trace/trace_source.h"

namespace ksx {

namespace {

// sx_recording_build writes this text; the parser accepts it and the one below.
constexpr char magic_sornix[] = "kestrel sornix data";
constexpr char magic_port[] = "kestrel port analyzer2 data";
// Files above this are refused before anything is unpacked.
constexpr uint32_t file_max = 256u << 20;

struct copy_files {
    sx_file_recording opened, loaded;
};
// Keyed by the address of the copy. An entry appears on first access with both sources closed, and
// a reference to it stays valid while other copies are added, until sx_recording_files_reset
// clears the map.
std::map<const sx_copy*, copy_files> g_sx_recording_file;

// The 32-byte file mark: the text padded with blanks to 30 bytes, then 0x1A and 0. A text may have
// at most 30 characters; the 19 of the first one leave 11 blanks.
std::array<uint8_t, 32> magic_of(const char* text) {
    std::array<uint8_t, 32> m{};
    std::fill(m.begin(), m.begin() + 30, uint8_t(' '));
    std::memcpy(m.data(), text, std::strlen(text));
    m[30] = 0x1A;
    m[31] = 0;
    return m;
}

void put64(std::vector<uint8_t>& out, uint64_t v) {
    uint8_t b[8];
    put_u64le(b, v);
    out.insert(out.end(), b, b + 8);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    put_u32le(b, v);
    out.insert(out.end(), b, b + 4);
}

}  // namespace

sx_file_recording& sx_opened_file(const sx_copy& c) { return g_sx_recording_file[&c].opened; }
sx_file_recording& sx_loaded_file(const sx_copy& c) { return g_sx_recording_file[&c].loaded; }
void sx_recording_files_reset() { g_sx_recording_file.clear(); }

// Clears `out` first, so a failed parse leaves `open` false, though some header fields may already
// be filled. The packed form is undone before the mark is tested, because the mark is part of the
// packed contents.
const char* sx_recording_parse(const std::vector<uint8_t>& file, bool loaded, sx_file_recording& out) {
    out = sx_file_recording{};
    const std::vector<uint8_t>* data = &file;
    std::vector<uint8_t> unpacked;
    uint32_t packed_length = 0;
    if (file.size() >= packed_header_size && packed_header_read(file.data(), &packed_length)) {
        if (!packed_unpack(file, unpacked, file_max)) return "#com_unpackf";
        data = &unpacked;
    }
    const std::vector<uint8_t>& d = *data;
    const auto m1 = magic_of(magic_sornix), m2 = magic_of(magic_port);
    if (d.size() < 32 || (std::memcmp(d.data(), m1.data(), 32) != 0 && std::memcmp(d.data(), m2.data(), 32) != 0))
        return "#ana_invmagic";
    if (d.size() < sx_file_records_at) return "#ana_invformat";
    // Fixed offsets matching sx_recording_build. Bytes 40 to 55, where the builder puts the sample
    // period and a zero word, are not read.
    out.zero_time = int64_t(get_u64le(d.data() + 32));
    out.rate_mode = d[56];
    out.x2 = d[57];
    out.x4 = d[58];
    out.mux = d[59];
    out.record_size = get_u32le(d.data() + 64);
    out.count = get_u32le(d.data() + 68);
    out.last = int32_t(get_u32le(d.data() + 72));
    out.reference = int32_t(get_u32le(d.data() + 76));
    // A record must hold the 17 bytes this reader takes from it; the
    // records must lie inside the file.
    if (out.record_size < sx_file_record_size || out.record_size > 4096) return "#ana_invformat";
    // A 4x record holds four record numbers and a 2x record two, so the division rounds up: count
    // 5 with x4 needs (5 + 3) / 4 = 2 stored records. x4 is tested first here and in
    // sx_file_read_record, so the two agree on a header that sets both.
    const uint64_t records = out.x4 ? (uint64_t(out.count) + 3) / 4 : out.x2 ? (uint64_t(out.count) + 1) / 2 : out.count;
    // With those 2 records of 17 bytes the file needs at least 2192 + 34 = 2226 bytes. The sum is
    // made in 64 bits so that a huge count cannot wrap and pass.
    if (sx_file_records_at + records * out.record_size > d.size()) return "#ana_invformat";
    // The first number is derived, not stored: last 0 and count 100 give first -99. It is tested
    // in 64 bits before the cast below narrows it.
    if (!trace_record_numbers_fit(int64_t(out.last) - int64_t(out.count) + 1, out.last)) return "#ana_invformat";
    out.first = int32_t(int64_t(out.last) - int64_t(out.count) + 1);
    out.map.assign(sx_channels_max, -1);
    for (size_t ch = 0; ch < sx_channels_max; ++ch) {
        const uint16_t s = get_u16le(d.data() + sx_file_header_size + 2 * ch);
        // 0xFFFF marks a channel without a source; its map entry stays -1.
        if (s == 0xFFFF) continue;
        if (s >= 64 + 33 * 32) return "#ana_invformat";
        // The low three bits pick the bit and the rest the byte: 75 gives mask 1 << 3 = 8 in byte
        // 9.
        out.map[ch] = sx_map_entry(1 << (s & 7), s >> 3, s);
    }
    const bool mux = out.rate_mode == sx_rate_mux;
    // The loaded source uses the codes of the opened one plus 128, which keeps records of the two
    // apart.
    out.format = uint8_t(loaded ? (mux ? 166 : 134) : (mux ? 38 : 6));
    // An unpacked buffer is moved, so `d` must not be read after this point.
    if (data == &file) out.bytes = file;
    else out.bytes = std::move(unpacked);
    // Must precede the reads below, since sx_file_read_record refuses a closed source; the range,
    // format and bytes it uses are set by now too.
    out.open = true;
    static uint32_t parsed = 0;
    // Counted up only for a file that passed the checks; the first one gets 1, while a closed
    // source has 0.
    out.generation = ++parsed;
    sx_record r;
    if (sx_file_read_record(out, out.first, r)) out.first_time = r.time();
    if (sx_file_read_record(out, out.last, r)) out.last_time = r.time();
    if (sx_file_read_record(out, out.reference, r)) out.ref_time = r.time();
    // Record 0 is the trigger. If the range does not include it, the zero time stands in.
    out.trigger_time = sx_file_read_record(out, 0, r) ? r.time() : out.zero_time;
    return nullptr;
}

// Finds the stored record for n, copies its 8 data bytes and adjusts data and time when several
// record numbers share it. Returns false for a closed source or a number outside first to last.
bool sx_file_read_record(const sx_file_recording& f, int32_t n, sx_record& out) {
    if (!f.open || n < f.first || n > f.last) return false;
    const int64_t r = int64_t(n) - f.first;
    int64_t index = r;
    int sample = 0;
    // Within a stored record the highest number is sample 0. With x4, the sixth number (r = 5)
    // lies in stored record 1 as sample 3 - 1 = 2.
    if (f.x4) index = r >> 2, sample = int(3 - (r & 3));
    else if (f.x2) index = r >> 1, sample = int(1 - (r & 1));
    const uint64_t at = sx_file_records_at + uint64_t(index) * f.record_size;
    if (at + sx_file_record_size > f.bytes.size()) return false;
    const uint8_t* p = f.bytes.data() + at;
    out = sx_record{};
    std::copy(p + 8, p + 16, out.bytes.begin());
    int64_t time = int64_t(get_u64le(p));
    // A sample of a 2x/4x record: its part of the channel words moved to the front.
    if (f.x4 && sample) {
        // Width of one sample's part in bytes. Without mux, sample 3 takes bytes 6 and 7 of the
        // data and puts them over bytes 0 and 1; the other bytes stay as stored.
        const size_t w = f.mux ? 1 : 2;
        std::copy(p + 8 + w * size_t(sample), p + 8 + w * size_t(sample) + w, out.bytes.begin());
        // The stored time belongs to sample 0, and earlier samples lie 32 units apart: sample 3 is
        // 96 units before it. The 2x case below has one step of 64.
        time -= sample * 32;
    } else if (f.x2 && sample) {
        const size_t w = f.mux ? 2 : 4;
        std::copy(p + 8 + w, p + 8 + 2 * w, out.bytes.begin());
        time -= 64;
    }
    out.flags() = p[16];
    out.kind() = (p[16] & 2) ? 1 : 11;
    out.format() = f.format;
    out.set_time(time);
    // The frame is put together from stored records, so this works on the stored index and not on
    // the record number.
    if (f.rate_mode == sx_rate_mux) {
        // Skip continuation records, then channel word 1 of the frame fills words 1, 2, ...
        uint64_t i = uint64_t(index);
        const uint64_t records = (f.bytes.size() - sx_file_records_at) / f.record_size;
        while (i < records && (f.bytes[sx_file_records_at + i * f.record_size + 16] & 1)) ++i;
        // Word 1 comes from the frame's first record; the words after it need the continuation
        // bit, and the first record without it ends the frame. Word 33 ends exactly at byte 136.
        for (int word = 1; i < records && word <= 33; ++word, ++i) {
            const uint8_t* q = f.bytes.data() + sx_file_records_at + i * f.record_size;
            if (word > 1 && !(q[16] & 1)) break;
            const size_t to = size_t(word) * 4;
            if (to + 4 > 136) break;
            std::copy(q + 12, q + 16, out.bytes.begin() + long(to));
        }
    }
    return true;
}

// Builds the image in memory in the order the parser expects: 80 header bytes, the channel table,
// the records, then the settings. It changes the copy's rate mode while reading, so the header's
// mode bytes are written before that.
std::vector<uint8_t> sx_recording_build(sx_copy& c, int32_t first, int32_t last, bool pack) {
    std::vector<uint8_t> d;
    const auto m = magic_of(magic_sornix);
    d.insert(d.end(), m.begin(), m.end());
    put64(d, uint64_t(c.rec.zero_time));
    put64(d, uint64_t(c.set.sample_period));
    put64(d, 0);
    const uint8_t modes[8] = {c.d.effective_rate_mode, uint8_t(c.d.x2), uint8_t(c.d.x4),
                              uint8_t(c.id.multiplexer_present), 0, 0, 0, 0};
    d.insert(d.end(), modes, modes + 8);
    // An empty range, which live_range can leave, gives count 0 instead of a wrapped difference.
    const uint32_t count = last >= first ? uint32_t(int64_t(last) - first + 1) : 0;
    put32(d, uint32_t(sx_file_record_size));
    put32(d, count);
    put32(d, uint32_t(last));
    put32(d, uint32_t(c.rec.reference));
    for (size_t ch = 0; ch < sx_channels_max; ++ch) {
        const int32_t e = ch < c.display_map.size() ? c.display_map[ch] : -1;
        // The upper half of a map entry is what the file keeps; the parser rebuilds the entry from
        // it. Channels past the end of the map are stored as 0xFFFF.
        const uint16_t s = e == -1 ? 0xFFFF : uint16_t((uint32_t(e) >> 16) & 0xFFFF);
        d.push_back(uint8_t(s));
        d.push_back(uint8_t(s >> 8));
    }
    // Every record is read as a single record while saving.
    const uint8_t rate = c.d.effective_rate_mode;
    c.d.effective_rate_mode = sx_rate_fix;
    const int s = 1 << c.d.shift;
    int64_t done = 0;
    // Reads the last number of each group of s, the one the reader treats as sample 0. With shift
    // 2, first -7 and last 0 it reads -4 and 0.
    for (int64_t n = int64_t(first) + s - 1; n <= last; n += s, ++done) {
        if ((done & 0xFFF) == 0xFFF) progress_show_and_poll(int(200 * (n - first) / std::max<int64_t>(1, count)), "Saving Trace Data...");
        sx_record r;
        // An unreadable record is stored as an empty one and not left out, because the reader
        // finds records by position.
        if (!sx_live_read_record(c, int32_t(n), r)) r = sx_record{};
        put64(d, uint64_t(r.time()));
        d.insert(d.end(), r.bytes.begin(), r.bytes.begin() + 8);
        // The parser's side returns this byte as the record's flags.
        d.push_back(r.bytes[144]);
    }
    c.d.effective_rate_mode = rate;
    // The settings block: the analyser's and the names' STOre lines.
    std::string text;
    for (const std::string& l : sx_store_lines(c)) text += l + "\n";
    for (const std::string& l : sx_name_store_lines()) text += l + "\n";
    d.insert(d.end(), {'(', '(', '(', '('});
    d.insert(d.end(), text.begin(), text.end());
    // The length counts the text alone, without the brackets around it.
    put32(d, uint32_t(text.size()));
    d.insert(d.end(), {')', ')', ')', ')'});
    if (!pack) return d;
    // Packed: the header's length is that of the whole unpacked contents.
    std::vector<uint8_t> p(packed_header_size);
    packed_header_write(p.data(), uint32_t(d.size()));
    lzw_encoder e;
    // The first byte primes the encoder, so encoding goes on from the second with one byte less.
    if (!lzw_encode_init(e, d[0])) raise_message("memory overflow");
    std::vector<uint8_t> buf(lzw_encode_bound(d.size()) + 8);
    size_t k = lzw_encode(e, d.data() + 1, buf.data(), d.size() - 1);
    k += lzw_encode_finish(e, buf.data() + k);
    p.insert(p.end(), buf.begin(), buf.begin() + long(k));
    return p;
}

namespace {

// The live recording's range: the given one clamped, else the whole.
void live_range(sx_copy& c, int32_t& first, int32_t& last) {
    // A missing first number means the whole recording, a missing last one a single record. A
    // range outside the recording ends up empty: 50--60 in -99--0 becomes first 50, last 0.
    if (first == sx_no_record) first = c.rec.first, last = c.rec.last;
    if (last == sx_no_record) last = first;
    if (first > last) std::swap(first, last);
    first = std::max(first, c.rec.first);
    last = std::min(last, c.rec.last);
}

// Called before live_range by SAVE and EXPORT. A copy showing an opened file (sxs_file) is refused
// as well, as only off and break pass.
void need_stopped(sx_copy& c) {
    if (c.set.state != sxs_off && c.set.state != sxs_break) raise_cmd_error("#ana_isarmed");
    sx_live_source_state(c, false, nullptr);
}

void write_file(const std::string& name, const std::vector<uint8_t>& bytes, bool text) {
    file_handle* h = file_open(name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | (text ? FILE_TEXT : 0));
    if (h == file_none) {
        file_error_report(~0u, name.c_str());
        raise_quiet();
    }
    // Zero bytes skip the call and still count as complete. A short write is an error like a
    // failed one, raised after the handle is closed.
    const int n = bytes.empty() ? 0 : file_write(h, bytes.data(), bytes.size());
    file_close(h);
    if (n < 0 || size_t(n) != bytes.size()) {
        file_error_report(~0u, name.c_str());
        raise_quiet();
    }
}

}  // namespace

void sx_recording_run_settings(const sx_file_recording& f, const std::string& then) {
    if (const char* key = store_block_run_bytes(f.bytes.data(), f.bytes.size(), then)) raise_message(key);
}

namespace {

// Leaves both numbers at sx_no_record when nothing or an option follows, and sets only the first
// for a single number; live_range gives these cases their meaning.
void range_argument(int32_t& first, int32_t& last) {
    first = last = sx_no_record;
    const char ch = skip_blanks();
    if (!ch || ch == '/' || ch == '\n') return;
    const uint32_t type = args_value_checked(tm_int | tm_range | tm_empty | av_options);
    const expr_result& r = par_result();
    if (type == tm_range && r.value.r.elnumber >= 2) {
        first = int32_t(int64_t(r.value.r.elemente[0]));
        last = int32_t(int64_t(r.value.r.elemente[1]));
    } else if (type != tm_empty) {
        first = int32_t(args_value_number());
    }
}

enum file_option : uint32_t { fo_pack = 1, fo_config };
constexpr command_record save_options[] = {cmd_header(), cmd_value("PACK", fo_pack), cmd_end()};
constexpr command_record load_options[] = {cmd_header(), cmd_value("CONFIG", fo_config), cmd_end()};

// Tells that some option was given, not which one, so it suits only tables with a single keyword.
bool read_flag_options(const command_record* table) {
    bool any = false;
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(table);
        any = true;
    }
    return any;
}

void save_cmd(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_save);
    int32_t first, last;
    range_argument(first, last);
    const bool pack = read_flag_options(save_options);
    if (args_end() == exec_preview) return;
    sx_copy& c = sx_command_copy();
    need_stopped(c);
    live_range(c, first, last);
    write_file(name, sx_recording_build(c, first, last, pack), false);
}

// Shared by LOAD (value 0) and OPEN. The old source is closed before the name is looked at, so the
// command without a name just closes it, and a file that fails to open or parse leaves it closed.
void open_cmd(const cmd_call& call) {
    const bool loaded = call.rec.value == 0;
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    // CONFIG is the only option.
    const bool config = read_flag_options(load_options);
    if (args_end() == exec_preview) return;
    sx_copy& c = sx_command_copy();
    sx_set_refresh(c);
    sx_file_recording& f = loaded ? sx_loaded_file(c) : sx_opened_file(c);
    f = sx_file_recording{};
    if (!loaded && c.set.state == sxs_file) c.set.state = sxs_off;
    if (name.empty()) return;
    file_handle* h = file_open(name.c_str(), FILE_READ);
    if (h == file_none) {
        file_error_report(~0u, name.c_str());
        raise_quiet();
    }
    const uint32_t size = file_get_size(h);
    // Tested before the buffer is allocated.
    if (size > file_max) {
        file_close(h);
        raise_cmd_error("#ana_invformat");
    }
    std::vector<uint8_t> bytes(size);
    const int got = size ? file_read(h, bytes.data(), size) : 0;
    file_close(h);
    if (got < 0 || uint32_t(got) != size) {
        file_error_report(~0u, name.c_str());
        raise_quiet();
    }
    if (const char* key = sx_recording_parse(bytes, loaded, f)) {
        f = sx_file_recording{};
        raise_cmd_error(key);
    }
    // The debugger's copy runs the settings the recording was made with;
    // the device's takes the option without further effect. The settings
    // begin with the analyser's RESET, which closes an opened recording:
    // OPEN opens it again after them.
    if (config && !c.device_copy && !loaded) {
        // Moved to a local because the settings close the opened source while they run, and the
        // text being run must outlive that. The OPEN line added at the end has no CONFIG, so it
        // does not come back here.
        const sx_file_recording parsed = std::move(f);
        f = sx_file_recording{};
        sx_recording_run_settings(parsed, std::string(c.prefix) + "OPEN \"" + name + "\"");
        return;
    }
    // Set after the parse, which clears the whole structure.
    f.name = name;
    if (!loaded) c.set.state = sxs_file;
    if (config && !c.device_copy) sx_recording_run_settings(f);
}

// The VHDL name of a column: no leading blanks, '.' as '_', upper case.
std::string vhdl_name(const std::string& title) {
    std::string n;
    for (char ch : title) {
        if (ch == ' ' && n.empty()) continue;
        // The first blank after the name ends it: "  data.7 x" gives DATA_7.
        if (ch == ' ') break;
        n += ch == '.' ? '_' : char(std::toupper(static_cast<unsigned char>(ch)));
    }
    return n;
}

// Writes one port per column and one process that assigns a column when its value changes. Without
// columns on the command line the default ones are used.
void export_cmd(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_save);
    sx_copy& c = sx_command_copy();
    sx_item_list l;
    sx_list_begin(c, sxk_range, sxu_timing, l, 1200);
    if (args_end() == exec_preview) return;
    need_stopped(c);
    if (l.items.empty()) sx_default_analyzer_set(c, sxu_timing, l, 1200);
    int32_t first = l.first, last = l.last;
    live_range(c, first, last);
    // Columns: width in bytes (0 a single bit, -1 none).
    std::vector<int> widths;
    for (const sx_list_item& it : l.items)
        widths.push_back((it.flags & sxi_bit) ? 0 : (it.flags & sxi_word) ? std::clamp(int(it.byte_count), 1, 4) : -1);
    std::string out = "library ieee, std;\nuse std.textio.all;\nuse ieee.std_logic_1164.all;\n\nentity testbench is\n\tport(\n";
    std::vector<std::string> ports;
    for (size_t i = 0; i < l.items.size(); ++i) {
        if (widths[i] < 0) continue;
        std::string p = "\t" + vhdl_name(l.items[i].name);
        if (widths[i] == 0) p += " : out std_logic";
        else p += " : out std_logic_vector(" + std::to_string(widths[i] * 8 - 1) + " downto 0)";
        ports.push_back(p);
    }
    // VHDL puts semicolons between ports but none after the last, hence the separate list.
    for (size_t i = 0; i < ports.size(); ++i) out += ports[i] + (i + 1 < ports.size() ? ";\n" : "\n");
    out += "\t    );\nend testbench;\n\narchitecture test of testbench is\nbegin\n\n\tprocess\n\tbegin\n";
    // A start value wider than 32 bits, which no value that fits 32 bits can equal, so the first
    // readable record assigns its columns.
    std::vector<int64_t> previous(l.items.size(), 0x1234567812345678LL);
    bool have_time = false;
    int64_t previous_time = 0;
    sx_item_source src;
    src.copy = &c;
    src.map = &c.display_map;
    src.read = [&c](int32_t n, sx_record& r) { return sx_live_read_record(c, n, r); };
    int64_t done = 0;
    for (int32_t n = first; n <= last; ++n, ++done) {
        if ((done & 0xFFF) == 0xFFF) {
            progress_show_and_poll(int(200 * done / std::max<int64_t>(1, int64_t(last) - first + 1)), "Exporting Analyzer Data...");
            // Leaves before write_file, so an interrupted export does not touch the file.
            if (check_user_break_quiet()) {
                print_interrupted();
                return;
            }
        }
        sx_record r;
        // A skipped record loses no time: the next wait is measured from the last written change.
        if (!sx_live_read_record(c, n, r)) continue;
        sx_item_eval e;
        e.src = &src;
        e.number = n;
        e.record = &r;
        bool first_change = true;
        for (size_t i = 0; i < l.items.size(); ++i) {
            if (widths[i] < 0) continue;
            const int64_t v = sx_item_value_of(e, l.items[i]);
            if (v == previous[i]) continue;
            if (first_change) {
                first_change = false;
                // 1280 units are 100 ns. Absolute times are rounded, not differences, so errors do
                // not add up: 32, 64, 96 and 128 units become 2, 5, 7 and 10 ns.
                const int64_t t = r.time() * 100 / 1280;
                // One wait per record with changes, ahead of its first assignment, so the columns
                // that change together are assigned at the same time. The first such record has
                // none.
                if (have_time) out += "\t\twait for " + std::to_string(t - previous_time) + " ns;\n\n";
                previous_time = t;
                have_time = true;
            }
            const std::string nm = vhdl_name(l.items[i].name);
            if (widths[i] == 0) {
                out += "\t\t" + nm + " <= " + (v ? "'1';" : "'0';") + "\n";
            } else {
                std::string bits;
                // Highest bit first, to match "downto".
                for (int b = widths[i] * 8 - 1; b >= 0; --b) bits += ((uint64_t(v) >> b) & 1) ? '1' : '0';
                out += "\t\t" + nm + " <= \"" + bits + "\";\n";
            }
            previous[i] = v;
        }
    }
    out += "\tend process;\n\nend test;\n";
    write_file(name, std::vector<uint8_t>(out.begin(), out.end()), true);
}

constexpr command_record file_rows[] = {
    cmd_header(),
    cmd_command("SAVE", save_cmd, "sx:a.save"),
    cmd_command("LOAD", open_cmd, "sx:a.load").param(0),
    cmd_command("OPEN", open_cmd, "sx:a.open").param(1),
    cmd_command("EXPORT", export_cmd, "sx:a.export"),
    cmd_end(),
};

}  // namespace

const command_record* sx_file_rows() { return file_rows; }

}  // namespace ksx
