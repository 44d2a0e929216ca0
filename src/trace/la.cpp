// The LA method: state machine, live source, file source and run hooks.
#include "trace/la.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "core/message.h"
#include "files/file_layer.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

// Runs the logic-analyser method's off, arm and disable states and serves records from loaded
// files. Loading reads the whole file, checks its header in la_file_take and keeps the image, from
// which la_file_read_record unpacks one record at a time. The live source reports state and bare
// placeholder records, without sample data. State changes go through la_set_state, which also
// marks the views as changed, and the go, break, poll and view hooks build on the same arm and off
// steps.
constexpr size_t magic_text_width = 30;
constexpr const char* magic_texts[2] = {"kestrel LA data", "kestrel analyzer export data"};
constexpr const char* key_magic = "#ana_invmagic";
constexpr const char* key_format = "#ana_invformat";

la_method& la(trace_store& t) { return t.la; }
trace_store& store_of(trace_source& s) { return *static_cast<trace_store*>(s.owner); }

}  // namespace

// The live source's owner is the whole store, which store_of relies on, and the sources and cells
// point into it. The store must therefore stay at its address.
void la_method_init(trace_store& t) {
    la_method& m = la(t);
    trace_source& s = m.live;
    s = trace_source{};
    s.live = 1;
    s.kind = tsk_la;
    s.first = &m.first;
    s.last = &m.last;
    s.reference = &m.reference;
    s.state = la_source_state;
    s.read_record = la_read_record;
    s.owner = &t;
    la_file_init(m.file, &m.live);
    m.cells[tc_primary] = &m.live;
    m.cells[tc_ht] = nullptr;
    // The flow cell is the flow layer's, which the system puts in after this.
    m.cells[tc_flow] = nullptr;
    m.cells[tc_secondary] = &m.file.source;
    m.cells[tc_current] = &m.live;
}

void la_file_init(la_file_source& f, trace_source* live) {
    trace_source& fs = f.source;
    fs = trace_source{};
    fs.live = 0;
    fs.kind = tsk_la;
    fs.first = &f.first;
    fs.last = &f.last;
    fs.reference = &f.reference;
    fs.state = la_file_state;
    fs.read_record = la_file_read_record;
    // Here the owner is the file object itself, not the store; the file callbacks cast it back
    // accordingly.
    fs.owner = &f;
    fs.live_source = live;
}

void la_select_sources(trace_store& t) {
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &t.la.cells[i];
}

// --- state steps --------------------------------------------------------------------

void la_set_state(trace_store& t, int kind) {
    la_method& m = la(t);
    trace_mark_changed(t);
    m.live.format_word = 0;
    m.file.source.format_word = 0;
    if (kind == las_off || kind == las_arm || kind == las_disable) m.state = int8_t(kind);
}

void la_set_size(trace_store& t, uint32_t size) {
    la_method& m = la(t);
    m.size = size;
    m.buffer_slots = size ? size + 127 : 0;
    // One flag covers 128 records, rounded up: size 1000 gives 1127 slots and 8 flags.
    m.block_loaded.assign(size ? (size + 127) / 128 : 0, 0);
}

// With no buffer, off means disabled, so a method of size 0 cannot rest in the off state.
void la_off(trace_store& t) { la_set_state(t, la(t).size ? las_off : las_disable); }

void la_init(trace_store& t) {
    la_method& m = la(t);
    if (m.state == las_disable) return;
    trace_mark_changed(t);
    la_off(t);
    m.reread = 1;
    m.first = 0;
    m.last = -1;
    std::fill(m.block_loaded.begin(), m.block_loaded.end(), 0);
    la_set_state(t, -2);
}

void la_arm(trace_store& t) {
    la_method& m = la(t);
    if (m.size == 0) return;
    // Clearing comes before arming because la_init itself leaves the state off.
    if (m.auto_init) la_init(t);
    m.reread = 1;
    la_set_state(t, las_arm);
}

// A disabled method with a size is lifted to off by the first step and then armed. With size 0 it
// stays disabled and the later steps return early.
void la_test(trace_store& t) {
    if (la(t).state != las_off) la_off(t);
    la_init(t);
    la_arm(t);
}

void la_reset(trace_store& t) {
    la_method& m = la(t);
    m.auto_arm = 1;
    m.auto_init = 0;
    m.mode = lam_fifo;
    m.state = las_disable;
    la_set_size(t, 0);
    la_set_state(t, -1);
    // The state is disabled at this point, so this call returns at once; la_source_state empties
    // the range at its next query.
    la_init(t);
}

// --- the live source -----------------------------------------------------------------

int la_source_state(trace_source& s, int* argument) {
    la_method& m = la(store_of(s));
    if (argument) *argument = -1;
    if (m.state == las_arm || m.state == las_trigger) return tss_not_readable;
    if (m.state == las_off || m.state == las_break) {
        // No hardware answers the status query after a re-read request.
        return m.reread ? tss_not_readable : tss_unchanged;
    }
    m.first = 0;
    m.last = -1;
    return tss_not_readable;
}

int la_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    la_method& m = la(store_of(s));
    // Counts back from the newest record: with last -1, number -5 gives index 4. The 64-bit
    // difference cannot overflow.
    const int64_t index = int64_t(m.last) - n;
    if (m.buffer_slots != 0 && index >= 0 && index < int64_t(m.size)) {
        out.status = trs_valid;
        out.record_class = trace_class_method;
        out.format = uint8_t(tsk_la);
        out.physical = {0, trace_class_none};
        return trr_ok;
    }
    trace_record_clear(out);
    return trr_ok;
}

// --- files ------------------------------------------------------------------------------

void la_file_magic(int kind, uint8_t out[la_magic_size]) {
    const char* text = magic_texts[kind == laf_import ? 1 : 0];
    std::memset(out, ' ', magic_text_width);
    std::memcpy(out, text, std::strlen(text));
    out[30] = 0x1A;
    out[31] = 0;
}

void la_file_unload(la_file_source& f) {
    f.image.clear();
    f.image.shrink_to_fit();
    f.loaded = false;
    f.count = 0;
    f.first = 0;
    // Last below first is the empty range.
    f.last = -1;
    f.reference = 0;
    f.format_code = 0;
    f.mark_magnitude = 0;
    f.source.format_word = 0;
    f.source.marks.bits.clear();
    f.source.marks.bit_count = 0;
    f.source.marks.dirty = 0;
    f.source.marks.changed = 1;
    f.cache.clear();
    f.block_reads = 0;
    // The counters advance on unloading too, so emptying the file is also seen as a change.
    ++f.loads;
    ++f.source.load_counter;
}

// Returns null on success, otherwise the message key. The old file is unloaded first and the new
// image is moved in only after the last check, so a refused file leaves the source empty.
const char* la_file_take(la_file_source& f, int kind, std::vector<uint8_t> bytes) {
    la_file_unload(f);
    uint8_t magic[la_magic_size];
    la_file_magic(kind, magic);
    // The magic compares as text: up to its NUL.
    if (bytes.size() < la_magic_size ||
        std::strncmp(reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<const char*>(magic), la_magic_size) != 0)
        return key_magic;
    if (bytes.size() < la_data_start) return key_format;
    const uint32_t size_word = get_u32le(bytes.data() + 40);
    // The low byte is the record size and the upper 24 bits the format code: 0x0220 splits into 32
    // and 2.
    const uint32_t record_size = size_word & 0xFF;
    const uint32_t count = get_u32le(bytes.data() + 44);
    const int32_t last = int32_t(get_u32le(bytes.data() + 48));
    const int32_t reference = int32_t(get_u32le(bytes.data() + 52));
    // Only the last number is stored, so count 1000 and last -1 give first -1000. In 64 bits an
    // out-of-range result stays visible to the check below.
    const int64_t first = int64_t(last) - int64_t(count) + 1;
    // Records shorter than their read part, numbers beyond the record range and
    // records past the end of the file make the file unusable.
    if (record_size < la_record_min) return key_format;
    if (!trace_record_numbers_fit(first, last)) return key_format;
    // The product is formed in 64 bits, so a huge count cannot wrap round and pass.
    if (la_data_start + uint64_t(count) * record_size > bytes.size()) return key_format;
    f.image = std::move(bytes);
    f.loaded = true;
    f.record_size = record_size;
    f.format_code = kind == laf_import ? 0 : size_word >> 8;
    f.source.format_word = f.format_code;
    f.count = count;
    f.last = last;
    f.first = int32_t(first);
    f.reference = reference;
    // The largest distance among count, first and last: count 1000 with last 5000 gives first 4001
    // and magnitude 5000. Widening before abs keeps the lowest 32-bit number valid.
    f.mark_magnitude =
        std::max<uint64_t>({uint64_t(count), uint64_t(std::abs(int64_t(f.first))), uint64_t(std::abs(int64_t(f.last)))});
    trace_reset_time_cache(f.source);
    f.cache.assign(la_cache_slots, la_file_source::slot{});
    return nullptr;
}

void la_file_load(trace_store& t, int kind, const char* name) {
    la_set_state(t, -1);
    trace_mark_changed(t);
    la_file_source& f = t.la.file;
    la_file_unload(f);
    // An empty name is a plain unload, as the previous file is already gone by now.
    if (!name || !*name) return;
    file_handle* h = file_open(name, FILE_READ | FILE_ABORT_MASK);
    const uint64_t size = file_get_size64(h);
    // Checked before the buffer is sized, so an oversized file costs no memory. The handle is
    // closed before a message is raised, so these failure paths do not leave it open.
    if (size > la_file_max) {
        file_close(h);
        raise_message(key_format);
    }
    std::vector<uint8_t> bytes;
    bytes.resize(size_t(size));
    const int got = size ? file_read(h, bytes.data(), bytes.size()) : 0;
    file_close(h);
    // A short read is refused like a failed one, since the rest of the buffer would be zeros
    // posing as records.
    if (got < 0 || uint64_t(got) != size) raise_message(key_format);
    if (const char* key = la_file_take(f, kind, std::move(bytes))) raise_message(key);
}

int la_file_state(trace_source& s, int* argument) {
    const la_file_source& f = *static_cast<la_file_source*>(s.owner);
    if (argument) *argument = -1;
    return f.loaded ? tss_renumbered : tss_not_readable;
}

// raw must hold at least 32 bytes, as the time's upper word ends there.
void la_unpack_record(trace_record& out, const uint8_t* raw) {
    trace_record_clear(out);
    out.cycle = get_u32le(raw);
    out.lanes = raw[4];
    // Bit 15 of the cycle word moves to the top lane bit. The size below is counted from the raw
    // byte alone, so this bit does not enlarge it: lanes 0x0F give size 4.
    if (out.cycle & 0x8000) out.lanes |= 0x80000000u;
    out.size = uint8_t(std::popcount(unsigned(raw[4])));
    out.width = out.size;
    const uint32_t address = get_u32le(raw + 8);
    out.address = {address, la_address_class};
    out.address_word = address;
    out.access = out.address;
    out.extra[0] = get_u32le(raw + 16);
    out.extra[1] = get_u32le(raw + 20);
    std::memcpy(out.bus_data, raw + 16, 8);
    // Words A and B are the data lanes 0-7.
    std::memcpy(out.data, raw + 16, 8);
    out.data_present = 0xFF;
    const uint64_t units = uint64_t(get_u32le(raw + 24)) | uint64_t(get_u32le(raw + 28)) << 32;
    // One unit is 12.8 ticks, computed as 64/5, so 10 units give 128. Multiplying first keeps the
    // fraction until the final division.
    out.time = int64_t(units << 6) / 5;
    out.status = trs_valid;
    out.record_class = trace_class_method;
    out.format = la_file_format;
    out.physical = {0, trace_class_none};
}

int la_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    la_file_source& f = *static_cast<la_file_source*>(s.owner);
    if (!f.loaded) return trr_ok;
    static constexpr uint8_t zero[la_record_min] = {};
    const int64_t i = int64_t(n) - f.first;
    // A number outside the file unpacks this all-zero record and still comes back marked valid.
    const uint8_t* raw = zero;
    if (i >= 0 && i < int64_t(f.count)) {
        const uint32_t block = uint32_t(i / la_block_records);
        la_file_source::slot& slot = f.cache[block % la_cache_slots];
        // A slot remembers only which block it stands for; the bytes come from the image either
        // way. Blocks that are la_cache_slots apart share a slot and replace each other, which
        // block_reads counts as new reads.
        if (!slot.loaded || slot.block != int32_t(block)) {
            slot.block = int32_t(block);
            slot.loaded = true;
            ++f.block_reads;
        }
        raw = f.image.data() + la_data_start + uint64_t(i) * f.record_size;
    }
    la_unpack_record(out, raw);
    return trr_ok;
}

// --- hooks ---------------------------------------------------------------------------------

void la_go_hook(trace_store& t) {
    la_method& m = la(t);
    // A method already armed is skipped, so auto_init does not clear a running recording.
    if (m.auto_arm && m.state != las_disable && m.state != las_arm) la_arm(t);
}

void la_break_hook(trace_store& t) {
    la_method& m = la(t);
    // Without auto_arm a recording armed by hand stays armed across the break.
    if ((m.state == las_arm || m.state == las_trigger) && m.auto_arm) la_off(t);
}

void la_poll_hook(trace_store& t) {
    la_method& m = la(t);
    if (!la_polling(m)) return;
    --m.poll_countdown;
    // The countdown drops even when the test is skipped because a view is held or the method is
    // armed.
    if (m.auto_test == lat_on && t.view_hold_count == 0 && m.state != las_arm) la_test(t);
}

// The window flag is set and recording stopped only when the self-test was on; a repeated hold
// changes nothing more. A test that is off stays off here and in la_view_release.
void la_view_hold(trace_store& t, uint32_t* window_flags) {
    la_method& m = la(t);
    if (m.auto_test == lat_on) {
        if (window_flags) *window_flags |= la_view_hold_flag;
        la_off(t);
    }
    if (m.auto_test != lat_off) m.auto_test = lat_held;
}

void la_view_release(trace_store& t) {
    la_method& m = la(t);
    if (m.auto_test != lat_off) m.auto_test = lat_on;
}

}  // namespace ksx
